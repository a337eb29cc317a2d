/*
 * The finaliser's context callbacks and descriptor fills.
 */
#include "passes/kernel_finalise.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

/* Source entry kinds of FillDescriptorsByKind. */
enum : uint32_t
{
	ENTRY_LITERAL = 1,
	ENTRY_SIZED = 2,
	ENTRY_KIND_3 = 3,
	ENTRY_KIND_9 = 9,
	ENTRY_KIND_10 = 10,
};
/* Values of the unsupported-kind descriptors. */
static const uint32_t UNSUPPORTED_KIND_9_VALUE = 25;
static const uint32_t UNSUPPORTED_OTHER_VALUE = 26;
/* Range classes: at most this for registers, above it for buffers. */
static const uint32_t LAST_REGISTER_RANGE_CLASS = 5;
// Range starts count in steps of four, whereas range lengths and the numbers looked up count
// single places.
static const uint32_t RANGE_UNIT = 4;
// Numbers and table indices are the low 16 bits of an entry's value; the upper bits are ignored.
static const uint32_t NUMBER_MASK = 0xFFFF;
// Words per pair record. Only the first is read here, and an incomplete record at the end is left
// out.
static const unsigned REGISTER_PAIR_WORDS = 4;

KernelMessageCollector::~KernelMessageCollector()
{
	// The buffer comes from realloc, or is null if nothing was printed, which free accepts.
	std::free(scratch);
}

void *KernelContextAllocate(void *, uint64_t size)
{
	// A 64-bit request may exceed what size_t holds on a 32-bit host; the cast below would then
	// allocate too little.
	if (size > SIZE_MAX)
		return nullptr;
	/* calloc of 0 may answer null; a block of one byte keeps "no block" meaning failure. */
	return std::calloc(1, size != 0 ? static_cast<size_t>(size) : 1);
}

void KernelContextFree(void *, void *block)
{
	std::free(block);
}

const char *KernelContextPrintV(KernelMessageCollector &collector, const char *format, va_list arguments)
{
	va_list measure;
	// Formatting runs twice, first to measure and then to write, and each run uses up its argument
	// list, so the measuring run gets a copy.
	va_copy(measure, arguments);
	int length = std::vsnprintf(nullptr, 0, format, measure);
	va_end(measure);
	if (length < 0)
		return nullptr;
	uint64_t needed = uint64_t(length) + 1;
	if (needed > collector.scratchCapacity)
	{
		if (needed > UINT32_MAX)
			return nullptr;
		auto *grown = static_cast<char *>(std::realloc(collector.scratch, static_cast<size_t>(needed)));
		// A failed realloc leaves the old block valid, so scratch and its capacity change only
		// after success. The buffer never shrinks and serves shorter messages as it is.
		if (grown == nullptr)
			return nullptr;
		collector.scratch = grown;
		collector.scratchCapacity = static_cast<uint32_t>(needed);
	}
	std::vsnprintf(collector.scratch, collector.scratchCapacity, format, arguments);
	collector.log.append(collector.scratch, static_cast<size_t>(length));
	collector.log.push_back('\n');
	// Points at the whole log, not just this message, and may become invalid when the next message
	// makes the log grow.
	return collector.log.c_str();
}

void KernelContextPrint(void *collector, const char *format, ...)
{
	if (collector == nullptr)
		return;
	va_list arguments;
	va_start(arguments, format);
	// The result is dropped, so a message that cannot be formatted goes missing without notice to
	// the caller.
	KernelContextPrintV(*static_cast<KernelMessageCollector *>(collector), format, arguments);
	va_end(arguments);
}

static ConstantMapDescriptor *At(llvm::MutableArrayRef<ConstantMapDescriptor> table, const FinaliseSourceEntry &entry)
{
	// A position outside the table gives null, and the fill functions then skip that entry.
	return entry.position < table.size() ? &table[entry.position] : nullptr;
}

static uint32_t FlagFromWord(uint32_t word)
{
	// Inverts the word: 0 gives 1, any other value gives 0.
	return word == 0 ? 1 : 0;
}

void FillDescriptorsByKind(llvm::ArrayRef<FinaliseSizeRecord> sizes, llvm::ArrayRef<FinaliseSourceEntry> entries,
                           llvm::MutableArrayRef<ConstantMapDescriptor> table)
{
	for (const FinaliseSourceEntry &entry : entries)
	{
		ConstantMapDescriptor *descriptor = At(table, entry);
		if (descriptor == nullptr)
			continue;
		switch (entry.kind)
		{
		case ENTRY_LITERAL:
			descriptor->kind = CONSTANT_MAP_LITERAL;
			descriptor->value = entry.value;
			break;
		case ENTRY_SIZED:
		{
			descriptor->kind = CONSTANT_MAP_SIZED;
			// The entry's value says how many leading size records to look at, capped at those
			// present. With a value of 3 and sizes 16 counted, 8 not counted and 4 counted, the
			// sum is 20. It is added to what the descriptor already holds, so the table must start
			// zeroed.
			size_t count = std::min<size_t>(entry.value, sizes.size());
			for (size_t i = 0; i < count; ++i)
				if (sizes[i].counted != 0)
					descriptor->value += sizes[i].size;
			descriptor->flag = FlagFromWord(entry.flag);
			break;
		}
		// Sets kind and flag only; the descriptor's value stays as it was.
		case ENTRY_KIND_3:
			descriptor->kind = CONSTANT_MAP_KIND_3;
			descriptor->flag = FlagFromWord(entry.flag);
			break;
		case ENTRY_KIND_9:
			descriptor->kind = CONSTANT_MAP_UNSUPPORTED;
			descriptor->value = UNSUPPORTED_KIND_9_VALUE;
			break;
		case ENTRY_KIND_10:
			descriptor->kind = CONSTANT_MAP_KIND_10;
			descriptor->flag = FlagFromWord(entry.flag);
			break;
		default:
			descriptor->kind = CONSTANT_MAP_UNSUPPORTED;
			descriptor->value = UNSUPPORTED_OTHER_VALUE;
			break;
		}
	}
}

void FillLiteralDescriptors(llvm::ArrayRef<uint32_t> values, llvm::ArrayRef<FinaliseSourceEntry> entries,
                            llvm::MutableArrayRef<ConstantMapDescriptor> table)
{
	for (const FinaliseSourceEntry &entry : entries)
	{
		ConstantMapDescriptor *descriptor = At(table, entry);
		if (descriptor == nullptr)
			continue;
		descriptor->kind = CONSTANT_MAP_LITERAL;
		// Here kind is only tested for zero, not compared with the entry kinds above. Nonzero
		// takes the value as it stands; zero makes its low 16 bits an index, so 0x10002 reads
		// values[2].
		if (entry.kind != 0)
			descriptor->value = entry.value;
		else
		{
			uint32_t index = entry.value & NUMBER_MASK;
			/* An index past the table reads nothing: zero. */
			descriptor->value = index < values.size() ? values[index] : 0;
		}
	}
}

/* The range containing c among the records of the wanted classes: its index
 * and c's place in it (0 and 1 exchanged for swapped records). */
static void FindRange(llvm::ArrayRef<FinaliseRangeRecord> ranges, bool bufferClasses, uint32_t c,
                      ConstantMapDescriptor &descriptor)
{
	for (size_t i = 0; i < ranges.size(); ++i)
	{
		const FinaliseRangeRecord &range = ranges[i];
		bool isBuffer = range.rangeClass > LAST_REGISTER_RANGE_CLASS;
		// Computed in 64 bits, as a large start times four would wrap in 32.
		uint64_t first = uint64_t(range.start) * RANGE_UNIT;
		// The end is exclusive: start 2 and length 6 cover 8 to 13. For c = 9 the offset is 1, or
		// 0 in a swapped record.
		if (range.valid == 0 || isBuffer != bufferClasses || c < first || c >= first + range.length)
			continue;
		uint32_t offset = static_cast<uint32_t>(c - first);
		if ((range.swap & 1) != 0 && offset <= 1)
			offset ^= 1;
		// The index counts all records, including those skipped as invalid or of the other class.
		// If ranges overlap, the first match wins.
		descriptor.value = static_cast<uint32_t>(i);
		descriptor.flag = offset;
		return;
	}
	descriptor.value = NO_RANGE;
	descriptor.flag = 0;
}

bool FillRegisterDescriptors(const FinaliseProgramRecord &program, uint32_t kernel,
                             llvm::ArrayRef<FinaliseSourceEntry> entries,
                             llvm::MutableArrayRef<ConstantMapDescriptor> table)
{
	// The only case that answers false, and it leaves the table untouched. A number found nowhere
	// still counts as success and shows up as NO_RANGE.
	if (kernel >= program.kernels.size())
		return false;
	const FinaliseKernelRecord &record = program.kernels[kernel];
	size_t pairCount = record.registerPairs.size() / REGISTER_PAIR_WORDS;
	for (const FinaliseSourceEntry &entry : entries)
	{
		ConstantMapDescriptor *descriptor = At(table, entry);
		if (descriptor == nullptr)
			continue;
		uint32_t c = entry.value & NUMBER_MASK;
		bool done = false;
		// The lookups run in a fixed order, pairs, special register, single registers, then
		// ranges, and the first hit settles the kind.
		for (size_t j = 0; j < pairCount && !done; ++j)
		{
			// Held in 64 bits so that r + 1 cannot wrap round to 0. With r = 20, numbers 20 and 21
			// both give this pair's index, with flag 1 and 0.
			uint64_t r = record.registerPairs[j * REGISTER_PAIR_WORDS];
			if (c == r || c == r + 1)
			{
				descriptor->kind = CONSTANT_MAP_REGISTER_PAIR;
				descriptor->value = static_cast<uint32_t>(j);
				descriptor->flag = c == r ? 1 : 0;
				done = true;
			}
		}
		uint64_t s = record.specialRegister;
		if (!done && program.specialRegisterFlag != 0 && (c == s || c == s + 1))
		{
			descriptor->kind = CONSTANT_MAP_SPECIAL_REGISTER;
			// Which half was meant goes into value here, not into flag as it does for the pairs.
			descriptor->value = c == s ? 1 : 0;
			done = true;
		}
		for (size_t j = 0; j < record.registers.size() && !done; ++j)
		{
			if (record.registers[j] == c)
			{
				descriptor->kind = CONSTANT_MAP_REGISTER;
				descriptor->value = static_cast<uint32_t>(j);
				done = true;
			}
		}
		if (!done)
		{
			descriptor->kind = CONSTANT_MAP_RANGE;
			FindRange(record.ranges, false, c, *descriptor);
		}
	}
	return true;
}

void FillBufferRangeDescriptors(llvm::ArrayRef<FinaliseRangeRecord> ranges, llvm::ArrayRef<FinaliseSourceEntry> entries,
                                llvm::MutableArrayRef<ConstantMapDescriptor> table)
{
	for (const FinaliseSourceEntry &entry : entries)
	{
		ConstantMapDescriptor *descriptor = At(table, entry);
		if (descriptor == nullptr)
			continue;
		// Set even when no range matches; value is then NO_RANGE. Only records above the last
		// register class are considered.
		descriptor->kind = CONSTANT_MAP_BUFFER_RANGE;
		FindRange(ranges, true, entry.value & NUMBER_MASK, *descriptor);
	}
}
