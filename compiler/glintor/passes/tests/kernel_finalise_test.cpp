/*
 * The finaliser's print callback and descriptor fills, as tables of entries.
 */
#include <gtest/gtest.h>

#include <vector>

#include "passes/kernel_finalise.h"

namespace
{

// Runs the descriptor fillers and the kernel context callbacks on small hand-written inputs and
// checks each outcome field by field. Every descriptor table starts as copies of this one
// sentinel, so a value of 5 or a flag of 9 in an expectation means the filler left that field
// alone. The last number of a source entry picks the slot it fills. The range table further down
// serves both the register and the buffer range tests, so each of them also meets ranges it must
// pass over.
const ConstantMapDescriptor UNTOUCHED = {77, 5, 9, 3};

std::vector<ConstantMapDescriptor> Table(size_t size)
{
	return std::vector<ConstantMapDescriptor>(size, UNTOUCHED);
}

void ExpectDescriptor(const ConstantMapDescriptor &d, uint32_t kind, uint32_t value, uint32_t flag, const char *what)
{
	EXPECT_EQ(kind, d.kind) << what;
	EXPECT_EQ(value, d.value) << what;
	EXPECT_EQ(flag, d.flag) << what;
	// The reserved field has to keep the sentinel's 3 in every slot checked, filled or not.
	EXPECT_EQ(UNTOUCHED.reserved, d.reserved) << what;
}

TEST(KernelContextCallbacks, PrintCollectsLinesAndGrowsScratch)
{
	KernelMessageCollector collector;
	KernelContextPrint(&collector, "first %d", 1);
	// Seven characters of "first 1" plus the terminator make 8; the longer message below has 28
	// characters and so needs 29.
	EXPECT_EQ(8u, collector.scratchCapacity);
	KernelContextPrint(&collector, "%s", "a much longer second message");
	EXPECT_EQ("first 1\na much longer second message\n", collector.log);
	EXPECT_EQ(29u, collector.scratchCapacity);
	KernelContextPrint(&collector, "x");
	EXPECT_EQ(29u, collector.scratchCapacity) << "never shrinks";
	// Nothing is asserted here: a null collector only has to be survived.
	KernelContextPrint(nullptr, "ignored");

	auto *block = static_cast<unsigned char *>(KernelContextAllocate(nullptr, 64));
	ASSERT_NE(nullptr, block);
	// The block must come back zeroed, so all 64 bytes are read.
	for (int i = 0; i < 64; ++i)
		EXPECT_EQ(0, block[i]);
	KernelContextFree(nullptr, block);
}

TEST(KernelDescriptors, ByKind)
{
	const FinaliseSizeRecord sizes[] = {{4, 1}, {8, 0}, {16, 1}};
	const FinaliseSourceEntry entries[] = {
		{1, 42, 0, 0}, {2, 3, 0, 1},  {2, 0, 5, 2}, {3, 0, 1, 3},
		{9, 0, 0, 4},  {10, 0, 0, 5}, {6, 0, 0, 6}, {1, 1, 0, 100}, /* outside the table: passed over */
	};
	auto table = Table(8);
	// Sizes are added to what the slot already holds: slot 1 starts at 5 and gains 4 and 16, while
	// 8 is left out because its record's second field is 0, giving 25.
	FillDescriptorsByKind(sizes, entries, table);
	ExpectDescriptor(table[0], 2, 42, 9, "literal");
	ExpectDescriptor(table[1], 9, 5 + 4 + 16, 1, "sized over the counted records");
	ExpectDescriptor(table[2], 9, 5, 0, "count 0 keeps the value");
	ExpectDescriptor(table[3], 7, 5, 0, "kind 3");
	ExpectDescriptor(table[4], 10, 25, 9, "kind 9");
	ExpectDescriptor(table[5], 8, 5, 1, "kind 10");
	ExpectDescriptor(table[6], 10, 26, 9, "other");
	ExpectDescriptor(table[7], 77, 5, 9, "not named");
}

TEST(KernelDescriptors, Literals)
{
	const uint32_t values[] = {100, 200, 300};
	const FinaliseSourceEntry entries[] = {{1, 7, 0, 0}, {0, 0x10002, 0, 1}, {0, 9, 0, 2}};
	auto table = Table(3);
	// Only kind and value are written, so the flag stays 9 in all three slots. The middle entry's
	// 0x10002 is cut to 2, which selects 300.
	FillLiteralDescriptors(values, entries, table);
	ExpectDescriptor(table[0], 2, 7, 9, "direct");
	ExpectDescriptor(table[1], 2, 300, 9, "from the value table by the low 16 bits");
	ExpectDescriptor(table[2], 2, 0, 9, "past the value table");
}

// The first number counts groups of four registers: 2 with length 8 covers 8 to 15, and 10 with
// length 4 covers 40 to 43.
const FinaliseRangeRecord RANGES[] = {
	{0, 4, 0, 0, 0},  /* not valid */
	{2, 8, 1, 1, 3},  /* registers 8..15, swapped */
	{10, 4, 0, 1, 6}, /* buffer range 40..43 */
	{20, 8, 0, 1, 1}, /* registers 80..87 */
};

TEST(KernelDescriptors, Registers)
{
	// Pairs lie four words apart, so 51 is the second half of the pair starting at 50, whose index
	// is 1.
	const uint32_t pairs[] = {30, 0, 0, 0, 50, 0, 0, 0};
	const uint32_t registers[] = {60, 61};
	// Kernel 0 is left empty, so the results below can only come from record 1.
	const FinaliseKernelRecord kernels[] = {{}, {pairs, 70, registers, RANGES}};
	FinaliseProgramRecord program{1, kernels};
	const FinaliseSourceEntry entries[] = {
		{0, 30, 0, 0}, {0, 51, 0, 1}, {0, 70, 0, 2}, {0, 71, 0, 3}, {0, 61, 0, 4},       {0, 8, 0, 5},
		{0, 9, 0, 6},  {0, 10, 0, 7}, {0, 83, 0, 8}, {0, 41, 0, 9}, {0, 0x1001E, 0, 10},
	};
	auto table = Table(11);
	ASSERT_TRUE(FillRegisterDescriptors(program, 1, entries, table));
	ExpectDescriptor(table[0], 6, 0, 1, "pair start");
	ExpectDescriptor(table[1], 6, 1, 0, "pair second half");
	ExpectDescriptor(table[2], 12, 1, 9, "special register");
	ExpectDescriptor(table[3], 12, 0, 9, "special register + 1");
	ExpectDescriptor(table[4], 4, 1, 9, "register list");
	ExpectDescriptor(table[5], 3, 1, 1, "swapped range start");
	ExpectDescriptor(table[6], 3, 1, 0, "swapped range start + 1");
	ExpectDescriptor(table[7], 3, 1, 2, "swapped range start + 2");
	ExpectDescriptor(table[8], 3, 3, 3, "second register range");
	// Register 41 does lie in a valid range, but one of the other sort, so the search must end
	// without a hit.
	ExpectDescriptor(table[9], 3, NO_RANGE, 0, "a buffer range is no register range");
	ExpectDescriptor(table[10], 6, 0, 1, "only the low 16 bits count");

	program.specialRegisterFlag = 0;
	const FinaliseSourceEntry special[] = {{0, 70, 0, 0}};
	FillRegisterDescriptors(program, 1, special, table);
	ExpectDescriptor(table[0], 3, NO_RANGE, 0, "without the flag the special register is searched in the ranges");

	auto untouched = Table(1);
	// There are two kernels, so index 2 is refused, and the slot must be left as it was.
	EXPECT_FALSE(FillRegisterDescriptors(program, 2, entries, untouched));
	ExpectDescriptor(untouched[0], 77, 5, 9, "no such kernel");
}

TEST(KernelDescriptors, BufferRanges)
{
	const FinaliseSourceEntry entries[] = {{0, 42, 0, 0}, {0, 44, 0, 1}, {0, 9, 0, 2}};
	auto table = Table(3);
	FillBufferRangeDescriptors(RANGES, entries, table);
	// The value is the position in the range table, 2, and the flag is the offset 42 - 40 = 2.
	ExpectDescriptor(table[0], 1, 2, 2, "in the buffer range");
	ExpectDescriptor(table[1], 1, NO_RANGE, 0, "one past the end of the last range");
	ExpectDescriptor(table[2], 1, NO_RANGE, 0, "a register range is no buffer range");
}

} // namespace
