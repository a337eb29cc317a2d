/*
 * Program-scope global layout. Globals go into one image in order of
 * decreasing alignment (or, on a recompile, in the order the first compile
 * chose, so that the driver's placement stays valid). Initialisers are
 * written little-endian with no padding between structure members; an
 * address inside an initialiser becomes a relocation slot holding the
 * target's offset in the image, patched once every global has its offset.
 */
#include "target/writer/program_globals.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "passes/address_space_info.h"
#include "target/qlu_target_machine.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"

// Only a starting reservation in bytes; the image grows past it as needed.
constexpr size_t INITIAL_DATA_BLOCK = 1024;

// Takes the larger of the global's explicit alignment, which LLVM gives as 0 when none is set, and
// the ABI alignment of its value type.
static uint64_t GlobalAlignment(const llvm::GlobalVariable &global)
{
	const llvm::DataLayout &layout = global.getParent()->getDataLayout();
	return std::max<uint64_t>(global.getAlignment(), layout.getABITypeAlignment(global.getValueType()));
}

// Sorts larger alignments first. Equal alignments compare false both ways, which a sort requires
// and which lets the stable sort keep module order among them.
bool CompareGlobalAlignment(const llvm::GlobalVariable *a, const llvm::GlobalVariable *b)
{
	return GlobalAlignment(*a) > GlobalAlignment(*b);
}

namespace
{

// A growing byte buffer with a list of the address slots inside it. The offsets map must be set
// before a constant holding an address is written, ApplyFixUps must wait until every global has
// its offset, and TakeData must come last because it copies the bytes as they stand.
class ProgramImage
{
  public:
	ProgramImage(const llvm::DataLayout &layout, uint32_t pointerSize) : layout(layout), pointerSize(pointerSize)
	{
		bytes.reserve(INITIAL_DATA_BLOCK);
	}

	void Align(uint64_t alignment)
	{
		alignment = std::max<uint64_t>(alignment, 1);
		// The outer remainder keeps an aligned position in place. At position 10 with alignment 8
		// this adds (8 - 2) % 8 = 6 zeros; at position 16 it adds 8 % 8 = 0.
		Zeros((alignment - bytes.size() % alignment) % alignment);
	}
	size_t Position() const { return bytes.size(); }
	void Zeros(uint64_t count) { bytes.resize(bytes.size() + (size_t)count, 0); }
	void Write(uint64_t value, uint32_t count)
	{
		for (uint32_t i = 0; i < count; ++i)
		{
			// Bytes past the eighth are written as zero, since shifting a 64-bit value by 64 or
			// more is undefined.
			bytes.push_back(i < 8 ? (uint8_t)(value >> (8 * i)) : 0);
		}
	}
	/* The image in a block of the C allocator, which the output owns. */
	uint8_t *TakeData() const
	{
		auto *data = AllocateZeroedOrDie<uint8_t>(bytes.size());
		if (!bytes.empty())
		{
			std::memcpy(data, bytes.data(), bytes.size());
		}
		return data;
	}
	void WriteConstant(const llvm::Constant *constant);
	void ApplyFixUps(const std::map<const llvm::GlobalVariable *, uint32_t> &offsets);

	// Byte position in the image of each address slot, in the order written.
	std::vector<uint32_t> relocations;
	// Borrowed from the caller, which adds each global as it is placed, so lookups see the globals
	// laid out so far.
	std::map<const llvm::GlobalVariable *, uint32_t> *offsets = nullptr;

  private:
	uint64_t AddressValue(const llvm::Constant *constant);
	void WriteAddress(const llvm::Constant *constant);

	const llvm::DataLayout &layout;
	uint32_t pointerSize;
	std::vector<uint8_t> bytes;
	/* Address slots whose global had no offset yet, by relocation index. */
	std::vector<std::pair<const llvm::GlobalVariable *, size_t>> fixUps;
};

} // namespace

// Works out what an address slot holds by walking through casts and constant GEPs down to a global
// or an integer. Other constants count as 0.
uint64_t ProgramImage::AddressValue(const llvm::Constant *constant)
{
	if (auto *global = llvm::dyn_cast<llvm::GlobalVariable>(constant))
	{
		auto found = offsets->find(global);
		if (found != offsets->end())
		{
			return found->second;
		}
		// The last relocation is the slot being written, because WriteAddress records it before
		// calling here. The 0 returned stands in for the global's offset until ApplyFixUps adds
		// it.
		fixUps.emplace_back(global, relocations.size() - 1);
		return 0;
	}
	if (auto *integer = llvm::dyn_cast<llvm::ConstantInt>(constant))
	{
		return integer->getZExtValue();
	}
	auto *expression = llvm::dyn_cast<llvm::ConstantExpr>(constant);
	if (expression == nullptr)
	{
		return 0;
	}
	if (expression->isCast())
	{
		return AddressValue(expression->getOperand(0));
	}
	if (auto *element = llvm::dyn_cast<llvm::GEPOperator>(expression))
	{
		llvm::APInt offset(64, 0);
		uint64_t base = AddressValue(llvm::cast<llvm::Constant>(element->getPointerOperand()));
		if (element->accumulateConstantOffset(layout, offset))
		{
			// With a global not yet placed, base is 0 and the slot holds just the constant offset.
			// A member 8 bytes into a global later placed at 64 starts as 8 and is fixed up to 72.
			return base + offset.getZExtValue();
		}
		return base;
	}
	return 0;
}

void ProgramImage::WriteAddress(const llvm::Constant *constant)
{
	// The position must be recorded before the value is worked out and written: AddressValue
	// refers to this entry, and it has to name the slot's first byte.
	relocations.push_back((uint32_t)bytes.size());
	Write(AddressValue(constant), pointerSize);
}

// Appends a constant by recursing through aggregates to scalars. Whatever no case recognises, such
// as a global or a constant expression, is taken as an address and gets a relocation.
void ProgramImage::WriteConstant(const llvm::Constant *constant)
{
	llvm::Type *type = constant->getType();
	if (auto *sequence = llvm::dyn_cast<llvm::ConstantDataSequential>(constant))
	{
		unsigned count = sequence->getNumElements();
		for (unsigned i = 0; i < count; ++i)
		{
			WriteConstant(sequence->getElementAsConstant(i));
		}
		// A three-element vector occupies four elements, so the first is repeated as filler: {1,
		// 2, 3} is written as 1, 2, 3, 1. Leaving it out would shift everything after it.
		if (type->isVectorTy() && count == 3)
		{
			WriteConstant(sequence->getElementAsConstant(0));
		}
		return;
	}
	if (llvm::isa<llvm::ConstantVector>(constant) || llvm::isa<llvm::ConstantArray>(constant) ||
	    llvm::isa<llvm::ConstantStruct>(constant))
	{
		unsigned count = constant->getNumOperands();
		for (unsigned i = 0; i < count; ++i)
		{
			WriteConstant(llvm::cast<llvm::Constant>(constant->getOperand(i)));
		}
		// The same filler for vectors held as separate operands, for instance those with an
		// undefined element.
		if (llvm::isa<llvm::ConstantVector>(constant) && count == 3)
		{
			WriteConstant(llvm::cast<llvm::Constant>(constant->getOperand(0)));
		}
		return;
	}
	if (llvm::isa<llvm::UndefValue>(constant) || llvm::isa<llvm::ConstantAggregateZero>(constant) ||
	    llvm::isa<llvm::ConstantPointerNull>(constant))
	{
		Zeros(layout.getTypeAllocSize(type).getFixedSize());
		return;
	}
	if (auto *integer = llvm::dyn_cast<llvm::ConstantInt>(constant))
	{
		unsigned width = integer->getBitWidth();
		// A one-bit integer takes a whole word. Other widths round up to bytes, so 16 bits give
		// (16 + 7) / 8 = 2.
		uint32_t bytes = width == 1 ? 4 : std::max(1u, (width + 7) / 8);
		Write(integer->getValue().getLimitedValue(), std::min(bytes, 8u));
		return;
	}
	if (auto *real = llvm::dyn_cast<llvm::ConstantFP>(constant))
	{
		// The bit pattern is stored unchanged: a float 1.0 is 0x3F800000 and goes out as 00 00 80
		// 3F.
		llvm::APInt bits = real->getValueAPF().bitcastToAPInt();
		Write(bits.getZExtValue(), bits.getBitWidth() / 8);
		return;
	}
	WriteAddress(constant);
}

// Adds each late global's offset to the constant offset already in its slot. The list is not
// cleared, so a second call would add the offsets twice.
void ProgramImage::ApplyFixUps(const std::map<const llvm::GlobalVariable *, uint32_t> &laidOut)
{
	for (const auto &fixUp : fixUps)
	{
		auto found = laidOut.find(fixUp.first);
		if (found == laidOut.end())
		{
			continue;
		}
		uint8_t *slot = bytes.data() + relocations[fixUp.second];
		// Starts at zero because only pointerSize bytes are copied in, which leaves the upper half
		// undefined with 4-byte pointers.
		uint64_t value = 0;
		std::memcpy(&value, slot, pointerSize);
		value += found->second;
		std::memcpy(slot, &value, pointerSize);
	}
}

/* The globals of the image, in layout order. */
static std::vector<llvm::GlobalVariable *> ChooseGlobals(llvm::Module &module, const QluWriterOptions &options)
{
	std::vector<llvm::GlobalVariable *> chosen;
	// A given order is followed as it stands, with no sorting and no test of address space or use.
	// The flag passed to the name lookup lets it find globals with internal linkage too.
	if (options.programGlobalOrder != nullptr && options.programGlobalCount != 0)
	{
		/* A name that matches no global is passed over. */
		for (uint32_t i = 0; i < options.programGlobalCount; ++i)
		{
			const char *name = options.programGlobalOrder[i];
			llvm::GlobalVariable *global = name != nullptr ? module.getGlobalVariable(name, true) : nullptr;
			if (global != nullptr)
			{
				chosen.push_back(global);
			}
		}
		return chosen;
	}
	for (llvm::GlobalVariable &global : module.globals())
	{
		// Unused globals take no space in the image.
		if (global.getAddressSpace() == QLU_AS_GLOBAL && !global.use_empty())
		{
			chosen.push_back(&global);
		}
	}
	std::stable_sort(chosen.begin(), chosen.end(), CompareGlobalAlignment);
	return chosen;
}

// Places the chosen globals one after another, then patches addresses and fills in the output.
// With no globals to place it returns early and leaves both the writer and the output untouched.
void LayOutProgramScopeGlobals(GlintorWriter &writer, llvm::Module &module, const QluWriterOptions &options,
                               GlintorProgramOutput &output)
{
	std::vector<llvm::GlobalVariable *> chosen = ChooseGlobals(module, options);
	if (chosen.empty())
	{
		return;
	}
	const llvm::DataLayout &layout = module.getDataLayout();
	auto *entries = AllocateZeroedOrDie<ProgramGlobalEntry>(chosen.size());
	std::map<const llvm::GlobalVariable *, uint32_t> offsets;
	ProgramImage image(layout, options.addressing32Bit != 0 ? 4 : 8);
	image.offsets = &offsets;
	for (size_t i = 0; i < chosen.size(); ++i)
	{
		llvm::GlobalVariable &global = *chosen[i];
		uint64_t alignment = GlobalAlignment(global);
		image.Align(alignment);
		uint32_t offset = (uint32_t)image.Position();
		// Recorded before the initialiser is written, so a global that holds its own address finds
		// its offset at once and needs no fix-up.
		offsets[&global] = offset;
		// The store size can be smaller than what the initialiser writes: a vector of three 32-bit
		// integers reports 12 but fills 16 bytes. The next global is therefore placed from the
		// image's position, not from this size.
		uint64_t size = layout.getTypeStoreSize(global.getValueType()).getFixedSize();
		if (global.hasInitializer())
		{
			image.WriteConstant(global.getInitializer());
		}
		else
		{
			image.Zeros(size);
		}
		entries[i].pszName = CopyNameOrDie(global.getName().data(), global.getName().size());
		entries[i].ui32Size = (uint32_t)size;
		entries[i].ui32Alignment = (uint32_t)alignment;
		entries[i].ui32Offset = offset;
	}
	image.ApplyFixUps(offsets);
	writer.programGlobalOffsets = offsets;
	output.ui32ProgramGlobalCount = (uint32_t)chosen.size();
	output.psProgramGlobals = entries;
	output.ui32InitialDataSize = (uint32_t)image.Position();
	output.ui32RelocationCount = (uint32_t)image.relocations.size();
	output.pui32Relocations = AllocateWordsOrDie(image.relocations.size());
	if (!image.relocations.empty())
	{
		std::memcpy(output.pui32Relocations, image.relocations.data(), image.relocations.size() * sizeof(uint32_t));
	}
	output.pui8InitialData = image.TakeData();
}
