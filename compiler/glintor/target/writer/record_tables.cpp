/*
 * The tables of a compute-kernel record that tell a driver how to prepare
 * memory and registers before the program runs: private and local memory,
 * where the work-item values and the barrier counter go, the static
 * constant words, the components each constant buffer occupies, the
 * initial data of constant-buffer globals and the sampler values. Each is
 * built once, from the writer's state after the entry function's body has
 * been translated.
 *
 * A position is a component position: register number × 4 plus the start
 * channel. Nothing here writes outside a table it sized itself: a register
 * that would land past its table fails the record instead.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/compile_failure.h"
#include "passes/pointer_info.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"
#include "target/writer/record_tables.h"

namespace
{

/* The auxiliary local globals of the function conversion share this
 * prefix; they live in one area the driver lays out. */
const char *const AUXILIARY_LOCAL_PREFIX = "::ZUL::LOCAL::";
const char *const WORK_GROUP_IDS_NAME = "::ZUL::LOCAL::WORKGROUP_IDS";
/* The local size field keeps 30 bits. */
constexpr uint32_t LOCAL_SIZE_MASK = 0x3FFFFFFF;
/* The sampler value of a constant sampler carries this bit. */
constexpr uint32_t SAMPLER_CONSTANT_BIT = 0x80000000u;
/* The channel a several-channel sampler register is read from. */
constexpr uint32_t SAMPLER_DEFAULT_CHANNEL = 2;

// The low three bits of the swizzle select the channel that the first component is read from.
uint32_t StartChannel(const UniflexRegisterDesc &desc)
{
	return desc.swizzle & 7u;
}

// Register 5 starting at channel 2 gives 5 * 4 + 2 = 22. The product is formed in 64 bits, so a
// large register number cannot wrap before callers compare it with a limit.
uint64_t ComponentPosition(const UniflexRegisterDesc &desc)
{
	return (uint64_t)desc.regNumber * 4 + StartChannel(desc);
}

// Rounds up to a multiple, so 10 with multiple 4 gives 12. A multiple of zero is taken as 1, which
// leaves the value unchanged and avoids a division by zero.
uint64_t RoundUp64(uint64_t value, uint64_t multiple)
{
	multiple = std::max<uint64_t>(multiple, 1);
	return (value + multiple - 1) / multiple * multiple;
}

/* The word offset of a local block in the auxiliary area, 0 for a block
 * that has none. */
uint64_t BlockOffset(const ComputeKernelRecord &record, uint32_t block)
{
	// Works from the table in the record, so the local memory table has to be built before
	// positions are asked for; without it every block counts as offset 0.
	for (uint32_t i = 0; record.psLocalMemory != nullptr && i < record.ui32LocalMemoryCount; ++i)
	{
		const LocalMemoryEntry &entry = record.psLocalMemory[i];
		if (entry.ui32BlockNumber == block)
		{
			return entry.ui32OffsetInWords == KERNEL_RECORD_NO_POSITION ? 0 : entry.ui32OffsetInWords;
		}
	}
	return 0;
}

// A register in local memory is numbered from the start of its own block, so the block's offset is
// added: register 2, channel 1 in a block at word 8 gives 9 + 8 = 17. Other register types keep
// their plain component position.
uint64_t PositionWithBlock(const ComputeKernelRecord &record, const UniflexRegisterDesc &desc)
{
	uint64_t position = ComponentPosition(desc);
	if (desc.regType == UFREG_TYPE_LOCAL)
	{
		position += BlockOffset(record, desc.arrayTag);
	}
	return position;
}

/* The constant words a table is written into, bounded: a word past the
 * end marks the cursor as overrun instead of being written. */
struct WordCursor
{
	uint32_t *words;
	uint64_t position;
	uint64_t end;
	bool overrun;

	void Write(uint32_t word)
	{
		if (position < end)
		{
			words[position] = word;
		}
		else
		{
			overrun = true;
		}
		// Advances even when nothing was stored, so the position keeps counting the words the
		// constant needs.
		++position;
	}
};

// Writes a constant as a run of 32-bit words, low word first, and calls itself for the parts of
// aggregates, initializers and expressions. The order of the tests matters: a global without an
// initializer has to be caught by the zero case before the later case asks for its initializer.
void WriteWords(WordCursor &cursor, const llvm::Constant *constant, const AddressSpaceInfo &info)
{
	llvm::Type *type = constant->getType();
	if (auto *integer = llvm::dyn_cast<llvm::ConstantInt>(constant))
	{
		uint64_t value = integer->getValue().getLimitedValue();
		// getLimitedValue saturates when a wide integer does not fit in 64 bits, so the low bits
		// are taken by truncation instead.
		if (integer->getBitWidth() > 64)
		{
			value = integer->getValue().trunc(64).getZExtValue();
		}
		cursor.Write((uint32_t)value);
		// A 64-bit value such as 0x1122334455667788 becomes 0x55667788 followed by 0x11223344.
		// Narrow integers fill a whole word, so an i8 also moves the cursor by one.
		if (integer->getBitWidth() == 64)
		{
			cursor.Write((uint32_t)(value >> 32));
		}
		return;
	}
	if (auto *real = llvm::dyn_cast<llvm::ConstantFP>(constant))
	{
		uint64_t bits = real->getValueAPF().bitcastToAPInt().getZExtValue();
		cursor.Write((uint32_t)bits);
		// A double takes two words, low half first: 1.0 gives 0 and then 0x3FF00000. A float or
		// half stays in the one word written above.
		if (type->isDoubleTy())
		{
			cursor.Write((uint32_t)(bits >> 32));
		}
		return;
	}
	if (auto *null = llvm::dyn_cast<llvm::ConstantPointerNull>(constant))
	{
		unsigned space = null->getType()->getAddressSpace();
		/* No private or local object sits at all-ones: that is their null. */
		uint32_t word = space == QLU_AS_PRIVATE || space == QLU_AS_LOCAL ? 0xFFFFFFFFu : 0;
		// The pointer width depends on the address space, so a two-word pointer repeats the same
		// null word.
		for (uint32_t i = 0; i < info.GetPointerSizeInDwords(space); ++i)
		{
			cursor.Write(word);
		}
		return;
	}
	auto *global = llvm::dyn_cast<llvm::GlobalVariable>(constant);
	if (llvm::isa<llvm::UndefValue>(constant) || llvm::isa<llvm::ConstantAggregateZero>(constant) ||
	    (global != nullptr && !global->hasInitializer()))
	{
		// For a global the size comes from the type it holds, not from its pointer type. The zeros
		// are written out rather than skipped so that whatever follows in an aggregate lands at
		// its proper word.
		llvm::Type *sized = global != nullptr ? global->getValueType() : type;
		uint32_t words = sized->isSized() ? info.GetTypeSizeInDwords(sized) : 0;
		for (uint32_t i = 0; i < words; ++i)
		{
			cursor.Write(0);
		}
		return;
	}
	if (auto *sequence = llvm::dyn_cast<llvm::ConstantDataSequential>(constant))
	{
		for (unsigned i = 0; i < sequence->getNumElements(); ++i)
		{
			WriteWords(cursor, sequence->getElementAsConstant(i), info);
		}
		return;
	}
	if (llvm::isa<llvm::ConstantAggregate>(constant))
	{
		for (const llvm::Use &operand : constant->operands())
		{
			WriteWords(cursor, llvm::cast<llvm::Constant>(operand.get()), info);
		}
		return;
	}
	if (global != nullptr)
	{
		WriteWords(cursor, global->getInitializer(), info);
		return;
	}
	if (llvm::isa<llvm::ConstantExpr>(constant) && constant->getNumOperands() > 0)
	{
		// An expression is represented by its first operand, so a cast of a global ends up writing
		// the words of that global's initializer.
		WriteWords(cursor, llvm::cast<llvm::Constant>(constant->getOperand(0)), info);
		return;
	}
	/* A constant kind that holds no data the driver could write. */
	cursor.overrun = true;
}

/* The private object's own type and element count. */
uint64_t PrivateObjectWords(const llvm::Value *object, const AddressSpaceInfo &info)
{
	llvm::Type *type = nullptr;
	uint64_t count = 1;
	if (auto *alloca = llvm::dyn_cast<llvm::AllocaInst>(object))
	{
		type = alloca->getAllocatedType();
		// An array size that is not a constant leaves the count at 1, so the result then covers a
		// single element.
		if (auto *size = llvm::dyn_cast<llvm::ConstantInt>(alloca->getArraySize()))
		{
			count = size->getLimitedValue();
		}
	}
	else if (auto *global = llvm::dyn_cast<llvm::GlobalVariable>(object))
	{
		type = global->getValueType();
	}
	else if (object->getType()->isPointerTy())
	{
		type = object->getType()->getPointerElementType();
	}
	if (type == nullptr || !type->isSized())
	{
		return 0;
	}
	// The rounding to words is done per element, before the multiplication: three elements of 5
	// bytes take 3 * 2 = 6 words, not the 4 that 15 bytes would need.
	return count * ((info.GetTypeAllocSize(type) + 3) / 4);
}

} // namespace

// Runs the same word writer without a bound, since the end is set to UINT64_MAX; the caller must
// provide room for the whole constant. The returned pointer is just past the last word, ready for
// the next constant.
uint32_t *WriteConstantWords(uint32_t *cursor, const llvm::Constant *constant, const AddressSpaceInfo &info)
{
	WordCursor bounded = {cursor, 0, UINT64_MAX, false};
	WriteWords(bounded, constant, info);
	return cursor + bounded.position;
}

// Entry 0 holds the total for the entry function and the private globals, and entries 1 onward
// hold one private object each, stored at the object's own number. Sizes are capped at the 32-bit
// maximum, and any capped size fails the record at the end.
void BuildPrivateMemoryTable(GlintorWriter &writer, ComputeKernelRecord &record)
{
	const auto &objects = writer.PrivateObjectNumbers();
	size_t count = objects.size();
	/* The spare entry after the last stays zero. */
	auto *table = AllocateZeroedOrDie<PrivateMemoryEntry>(count + 2);
	uint64_t entryWords = (uint64_t)writer.Pointers().GetPrivateMemorySizeInDwords(writer.CurrentFunction()) +
	                      writer.PrivateGlobalWords();
	table[0] = {0, (uint32_t)std::min<uint64_t>(entryWords, UINT32_MAX)};
	bool fits = entryWords <= UINT32_MAX;
	for (const auto &entry : objects)
	{
		uint32_t number = entry.second;
		// Valid numbers run from 1 to the object count. Zero would overwrite the total in entry 0,
		// and a larger number would fall outside the object entries, so both fail the record.
		if (number == 0 || number > count)
		{
			fits = false;
			continue;
		}
		uint64_t words = PrivateObjectWords(entry.first, writer.SpaceInfo());
		fits = fits && words <= UINT32_MAX;
		table[number] = {number, (uint32_t)std::min<uint64_t>(words, UINT32_MAX)};
	}
	record.psPrivateMemory = table;
	// Counts the total and the objects but not the spare entry.
	record.ui32PrivateMemoryCount = (uint32_t)count + 1;
	if (!fits)
	{
		writer.ClearEmitFlag();
	}
}

// Entry 0 describes the shared local block and the entries after it the blocks with a tag of their
// own, in rising tag order. It also rounds the writer's local byte count, and the offsets it
// stores are read later when work-item and barrier positions are computed.
void BuildLocalMemoryTable(GlintorWriter &writer, ComputeKernelRecord &record)
{
	uint32_t granularity = std::max(writer.Settings().localMemoryGranularity, 1u);
	std::vector<std::pair<uint32_t, llvm::Value *>> blocks;
	for (const auto &entry : writer.MemoryObjectRegisters())
	{
		// Tag 0 is the shared block, which entry 0 covers as a whole, so its objects get no entry.
		if (entry.second->arrayTag != 0)
		{
			blocks.emplace_back(entry.second->arrayTag, entry.first);
		}
	}
	std::stable_sort(blocks.begin(), blocks.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
	auto *table = AllocateZeroedOrDie<LocalMemoryEntry>(blocks.size() + 1);
	record.psLocalMemory = table;
	record.ui32LocalMemoryCount = (uint32_t)blocks.size() + 1;

	writer.RoundRegisterClassCounter(REGCLASS_LOCAL, granularity);
	// The granularity is in words, hence the factor 4: 10 bytes with a granularity of 4 words
	// become 16 bytes, or 4 words.
	uint64_t sharedBytes = RoundUp64(writer.localByteCount, 4ull * granularity);
	if (sharedBytes > UINT32_MAX)
	{
		writer.ClearEmitFlag();
		sharedBytes = 0;
	}
	writer.localByteCount = (uint32_t)sharedBytes;
	LocalMemoryEntry &shared = table[0];
	shared.ui32BlockNumber = 0;
	shared.ui32OffsetInWords = KERNEL_RECORD_NO_POSITION;
	if (writer.localPointerArgumentUsed)
	{
		/* The host adds its buffers, so it sets the size at launch. */
		shared.ui32SizeInWords = KERNEL_RECORD_NO_POSITION;
		// The words the program itself needs are kept apart here, because the size field no longer
		// carries them.
		record.ui32DynamicLocalWords = (uint32_t)(sharedBytes / 4);
		shared.bDriverSized = writer.Settings().reserveLocalMemory ? 1 : 0;
	}
	else
	{
		// After the check above the byte count is at most 0xFFFFFFFF, so the word count is at most
		// 0x3FFFFFFF and the mask loses nothing.
		shared.ui32SizeInWords = (uint32_t)(sharedBytes / 4) & LOCAL_SIZE_MASK;
	}

	uint64_t auxiliaryOffset = 0;
	uint64_t totalWords = 0;
	for (size_t i = 0; i < blocks.size(); ++i)
	{
		LocalMemoryEntry &entry = table[i + 1];
		auto *global = llvm::dyn_cast_or_null<llvm::GlobalVariable>(blocks[i].second);
		entry.ui32BlockNumber = blocks[i].first;
		entry.ui32OffsetInWords = KERNEL_RECORD_NO_POSITION;
		if (global == nullptr)
		{
			/* Only globals have blocks of their own. */
			writer.ClearEmitFlag();
			continue;
		}
		llvm::Type *type = global->getValueType();
		uint64_t bytes = type->isSized() ? writer.SpaceInfo().GetTypeStoreSize(type) : 0;
		// Each block is rounded up on its own to the same granularity as the shared one; an
		// unsized type gives a block of zero words.
		uint64_t words = RoundUp64(bytes, 4ull * granularity) / 4;
		entry.ui32SizeInWords = (uint32_t)std::min<uint64_t>(words, UINT32_MAX);
		totalWords += words;
		if (global->getName().startswith(AUXILIARY_LOCAL_PREFIX))
		{
			if (global->getName() == WORK_GROUP_IDS_NAME)
			{
				// Positions are counted in registers of four components, so this block has to
				// start on a register boundary: an offset of 5 moves to 8.
				auxiliaryOffset = RoundUp64(auxiliaryOffset, 4);
			}
			// Capped one below the 32-bit maximum so that an offset never becomes all ones. The
			// running sum stays in 64 bits and is checked after the loop.
			entry.ui32OffsetInWords = (uint32_t)std::min<uint64_t>(auxiliaryOffset, UINT32_MAX - 1);
			auxiliaryOffset += words;
		}
		else if (global->hasInitializer())
		{
			entry.bZeroInitialised = global->getInitializer()->isNullValue() ? 1 : 0;
		}
	}
	if (totalWords > UINT32_MAX || auxiliaryOffset > UINT32_MAX)
	{
		writer.ClearEmitFlag();
	}
	// Sums the separately tagged blocks, auxiliary ones included; the shared block is not part of
	// it.
	record.ui32LocalWords = (uint32_t)std::min<uint64_t>(totalWords, UINT32_MAX);
}

// Records where the work-item values, the group IDs and the barrier counter live. Every position
// is first set to its "none" value, so a value the program does not use stays marked as absent.
// Local positions need the block offsets, so the local memory table must already be in the record.
void BuildWorkItemPositions(GlintorWriter &writer, ComputeKernelRecord &record)
{
	for (uint16_t &position : record.aui16WorkItemPositions)
	{
		position = 0xFFFF;
	}
	record.ui32WorkGroupIdBlock = KERNEL_RECORD_NO_POSITION;
	for (uint32_t &position : record.aui32WorkGroupIdPositions)
	{
		position = KERNEL_RECORD_NO_POSITION;
	}
	for (uint32_t i = 0; i < KERNEL_RECORD_WORK_ITEM_POSITIONS; ++i)
	{
		const UniflexRegisterDesc *desc = writer.WorkItemSlotRegister(WORK_ITEM_SLOT_LOCAL_ID + i);
		// A temporary or an immediate is not a place the driver could fill, so its position stays
		// 0xFFFF.
		if (desc == nullptr || desc->regType == UFREG_TYPE_TEMP || desc->regType == UFREG_TYPE_IMMEDIATE)
		{
			continue;
		}
		uint64_t position = PositionWithBlock(record, *desc);
		// 0xFFFF itself is refused as well, since it already means "no position": the last usable
		// place is register 16383, channel 2, which is 65534.
		if (position >= 0xFFFF)
		{
			/* Past what the 16-bit field can say. */
			writer.ClearEmitFlag();
			continue;
		}
		record.aui16WorkItemPositions[i] = (uint16_t)position;
	}
	for (uint32_t i = 0; i < 3; ++i)
	{
		const UniflexRegisterDesc *id = writer.WorkItemSlotRegister(WORK_ITEM_SLOT_GROUP_ID + i);
		if (id == nullptr)
		{
			continue;
		}
		// The block comes from the first group ID found, and the positions below are relative to
		// that block. The block offset is therefore not added here, unlike for the work-item
		// values.
		if (record.ui32WorkGroupIdBlock == KERNEL_RECORD_NO_POSITION)
		{
			record.ui32WorkGroupIdBlock = id->arrayTag;
		}
		record.aui32WorkGroupIdPositions[i] = (uint32_t)std::min<uint64_t>(ComponentPosition(*id), UINT32_MAX - 1);
	}
	/* Local IDs y and z arrive in one register. */
	const uint32_t localIdY = WORK_ITEM_SLOT_LOCAL_ID + 1 - WORK_ITEM_SLOT_LOCAL_ID;
	// Must follow the loop above, which also fills the z entry; the copy replaces it with the
	// position found for y, or with 0xFFFF when y is absent.
	record.aui16WorkItemPositions[localIdY + 1] = record.aui16WorkItemPositions[localIdY];

	record.ui32BarrierCounterPosition = KERNEL_RECORD_NO_POSITION;
	record.ui32HasBarrierCounter = 0;
	if (llvm::GlobalVariable *counter = writer.BarrierCounter())
	{
		const UniflexRegisterDesc *desc = writer.MemoryObjectRegisters().lookup(counter);
		if (desc != nullptr)
		{
			// The position includes the block offset and is capped so that all ones cannot appear
			// for a counter that exists.
			record.ui32BarrierCounterPosition =
				(uint32_t)std::min<uint64_t>(PositionWithBlock(record, *desc), UINT32_MAX - 1);
			record.ui32HasBarrierCounter = 1;
		}
	}
}

// Fills the static constant words with their mask, then the component ranges per constant buffer,
// then, for OpenCL, the initial data of constant globals. The constant registers are used up on
// the way, so a second call would find none.
void BuildStaticConstants(GlintorWriter &writer, ComputeKernelRecord &record)
{
	const AddressSpaceInfo &info = writer.SpaceInfo();
	// Rounded to whole registers: a counter of 5 gives 8 words. With no constants the arrays are
	// not allocated, and the range check in the loop keeps registers from reaching them.
	uint64_t words = RoundUp64(writer.RegisterClassCounter(REGCLASS_CONSTANT_DATA), 4);
	if (words > 0)
	{
		record.ui32StaticConstWordCount = (uint32_t)words;
		// One bit per word, so 40 words need (40 + 31) / 32 = 2 mask words.
		record.pui32StaticConstMask = AllocateWordsOrDie((size_t)((words + 31) / 32));
		record.pui32StaticConstWords = AllocateWordsOrDie((size_t)words);
	}
	const auto &constants = writer.ConstantRegisters();
	// Walks the list from its end, so if two registers share a word, the one nearer the front of
	// the list is written last and keeps it.
	for (auto it = constants.rbegin(); it != constants.rend(); ++it)
	{
		const UniflexRegisterDesc &desc = **it;
		auto *constant = llvm::dyn_cast_or_null<llvm::Constant>(desc.value);
		uint64_t position = ComponentPosition(desc);
		if (constant == nullptr || position + desc.componentCount > words)
		{
			writer.ClearEmitFlag();
			continue;
		}
		// The cursor starts at the register's position but ends at the table's end, so a write
		// past the array is turned into an overrun.
		WordCursor cursor = {record.pui32StaticConstWords, position, words, false};
		WriteWords(cursor, constant, info);
		if (cursor.overrun)
		{
			writer.ClearEmitFlag();
		}
		for (uint64_t bit = position; bit < position + desc.componentCount; ++bit)
		{
			// Position 37 sets bit 5 of mask word 1. Only the register's declared components are
			// marked as present.
			record.pui32StaticConstMask[bit / 32] |= 1u << (bit % 32);
		}
	}
	writer.ClearConstantRegisters();

	std::vector<const UniflexRegisterDesc *> buffers;
	for (const auto &entry : writer.GlobalDataRegisters())
	{
		if (entry.second->regType == UFREG_TYPE_CONST)
		{
			buffers.push_back(entry.second);
		}
	}
	// Sorted once by register number; the pass per buffer below keeps this order, so each buffer's
	// ranges come out in rising register order.
	std::stable_sort(buffers.begin(), buffers.end(),
	                 [](const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
	                 { return a->regNumber < b->regNumber; });
	if (!buffers.empty())
	{
		// One array serves all buffers, each slot pointing at its own stretch of it. A register
		// has a single buffer tag and so adds at most one range, which keeps the index within the
		// array. The slots' pointers must not be freed one by one.
		auto *ranges = AllocateZeroedOrDie<ConstantRange>(buffers.size());
		size_t next = 0;
		for (uint32_t buffer = 0; buffer < UF_CONSTBUFFERID_COUNT; ++buffer)
		{
			ConstantBufferRanges &slot = record.asConstantBufferRanges[buffer];
			for (const UniflexRegisterDesc *desc : buffers)
			{
				if (desc->arrayTag != buffer)
				{
					continue;
				}
				uint64_t start = ComponentPosition(*desc);
				// The end is exclusive: register 2 from channel 1 with two components gives 9 to
				// 11.
				uint64_t end = start + desc->componentCount;
				if (slot.psRanges == nullptr)
				{
					// Set at the first range only. Because all ranges of one buffer are added in
					// the same pass, they lie next to each other from this point on.
					slot.psRanges = &ranges[next];
				}
				ranges[next++] = {(uint32_t)std::min<uint64_t>(start, UINT32_MAX),
				                  (uint32_t)std::min<uint64_t>(end, UINT32_MAX)};
				++slot.ui32RangeCount;
			}
		}
		for (const UniflexRegisterDesc *desc : buffers)
		{
			if (desc->arrayTag >= UF_CONSTBUFFERID_COUNT)
			{
				/* The record has no range list for that buffer. */
				writer.ClearEmitFlag();
			}
		}
		// No slot points into the array in this case, so it is released here; otherwise the record
		// keeps it through the slots.
		if (next == 0)
		{
			std::free(ranges);
		}
	}

	if (writer.Settings().apiKind == API_KIND_OPENCL)
	{
		if (writer.Settings().allWorkItemIds)
		{
			record.ui32AllWorkItemIdsMarker = KERNEL_RECORD_ALL_WORK_ITEM_IDS;
		}
		const auto &data = writer.ConstantGlobalData();
		if (!data.empty())
		{
			auto *entries = AllocateZeroedOrDie<ConstantDataEntry>(data.size());
			record.psConstantData = entries;
			record.ui32ConstantDataCount = (uint32_t)data.size();
			for (size_t i = 0; i < data.size(); ++i)
			{
				llvm::Constant *constant = data[i].second;
				uint64_t bytes = constant->getType()->isSized() ? info.GetTypeAllocSize(constant->getType()) : 0;
				// The entry stays zeroed and is skipped, but the count above still includes it;
				// the cleared emit flag rejects the record.
				if (bytes > UINT32_MAX)
				{
					writer.ClearEmitFlag();
					continue;
				}
				entries[i].ui32ComponentPosition = data[i].first->regNumber * 4;
				entries[i].ui32SizeInBytes = (uint32_t)bytes;
				// Starts out zeroed, so bytes that flattening does not touch, such as padding,
				// read as zero.
				auto *buffer = AllocateZeroedOrDie<uint8_t>((size_t)bytes);
				entries[i].pvData = buffer;
				FlattenConstantElements(constant, buffer, info);
			}
		}
	}
	if (const UniflexRegisterDesc *base = writer.GlobalDataBase())
	{
		record.ui32GlobalDataBasePosition = base->regNumber * 4;
	}
}

// Gives each sampler a register position and a value that says where its state comes from: a
// kernel argument number, a constant word with the top bit set, or the "none" marker. The image
// and sampler counts are stored even when no table is built.
void BuildSamplerTable(GlintorWriter &writer, ComputeKernelRecord &record)
{
	const auto &samplers = writer.samplerTable;
	record.ui32ImageCount = (uint32_t)writer.imageTable.size();
	record.ui32SamplerCount = (uint32_t)samplers.size();
	uint32_t apiKind = writer.Settings().apiKind;
	if (apiKind == API_KIND_GLSL || apiKind == API_KIND_SPIRV || samplers.empty())
	{
		return;
	}
	size_t count = samplers.size();
	// Both arrays share one allocation, values in the first half and positions in the second, so
	// only the values pointer may be freed.
	uint32_t *block = AllocateWordsOrDie(2 * count);
	record.pui32SamplerValues = block;
	record.pui32SamplerPositions = block + count;
	llvm::Function *kernel = writer.CurrentFunction();
	for (size_t i = 0; i < count; ++i)
	{
		const GlintorWriter::SamplerEntry &entry = samplers[i];
		uint32_t channel = SAMPLER_DEFAULT_CHANNEL;
		// Only a swizzle that repeats one channel names the sampler's channel; any other pattern
		// keeps the default, channel 2.
		switch (entry.desc->swizzle)
		{
		case SWIZZLE_XXXX:
			channel = 0;
			break;
		case SWIZZLE_YYYY:
			channel = 1;
			break;
		case SWIZZLE_ZZZZ:
			channel = 2;
			break;
		case SWIZZLE_WWWW:
			channel = 3;
			break;
		default:
			break;
		}
		// Register 3 with the YYYY swizzle gives 3 * 4 + 1 = 13.
		record.pui32SamplerPositions[i] = entry.desc->regNumber * 4 + channel;
		uint32_t &value = record.pui32SamplerValues[i];
		if (entry.value == nullptr)
		{
			value = KERNEL_RECORD_NO_POSITION;
			continue;
		}
		if (auto *argument = llvm::dyn_cast<llvm::Argument>(entry.value))
		{
			if (apiKind != API_KIND_OPENCL)
			{
				ReportCompileFailure("Function not implemented for this API");
				writer.ClearEmitFlag();
				continue;
			}
			// Argument numbers mean something only for the kernel this record describes, so an
			// argument of another function is rejected.
			if (argument->getParent() != kernel)
			{
				ReportCompileFailure("Value is not an argument to the current kernel");
				writer.ClearEmitFlag();
				continue;
			}
			value = argument->getArgNo();
			continue;
		}
		uint32_t word = 0;
		auto *constant = llvm::dyn_cast<llvm::Constant>(entry.value);
		if (constant == nullptr || !GetConstantWord(constant, word))
		{
			/* Neither an argument nor a constant sampler. */
			ReportCompileFailure("Value is not an argument to the current kernel");
			writer.ClearEmitFlag();
			continue;
		}
		// The top bit tells a constant from an argument number: the constant word 0x12 is stored
		// as 0x80000012, while argument 2 is stored as plain 2.
		value = word | SAMPLER_CONSTANT_BIT;
	}
}
