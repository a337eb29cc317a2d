/*
 * Operand decoding: each row gives an instruction's operand words and the
 * operands they decode to, written as text (i<id>, l<word>, w<width>:<hex>,
 * "string").
 */
#include "bil_decode.h"
#include "spirv_fixture.h"

namespace
{

// Prints the operands in list order, so one string comparison checks kinds, values and order
// together. A kind other than the three named below is printed as quoted text. A node 5 followed
// by literals 2 and 16 becomes "i5 l2 l16".
std::string Describe(const BILOperandList &operands)
{
	std::ostringstream out;
	for (const BILOperand &operand : operands)
	{
		// Testing what has been written so far puts a space between operands but none in front,
		// and an empty list yields an empty string.
		if (!out.str().empty())
		{
			out << " ";
		}
		switch (operand.kind)
		{
		case BILOperandNode:
			out << "i" << operand.Word();
			break;
		case BILOperandLiteral:
			out << "l" << operand.Word();
			break;
		case BILOperandWideLiteral:
			// The high word is widened before the shift so that it moves up in 64-bit arithmetic.
			// High 0x01234567 and low 0x89abcdef print as 123456789abcdef, without the leading
			// zero. std::hex stays in force on a stream, so std::dec must follow or later ids and
			// literals would print in hexadecimal.
			out << "w" << operand.Wide()->width << ":" << std::hex
				<< ((static_cast<uint64_t>(operand.Wide()->high) << 32) | operand.Wide()->low) << std::dec;
			break;
		default:
			out << '"' << operand.Text() << '"';
			break;
		}
	}
	return out.str();
}

// One row for either test below; the second test reads neither `expected` nor `consumed`.
struct DecodeCase
{
	const char *what;
	uint32_t opcode;
	/* 0: none, else the width of an integer result type */
	uint32_t resultWidth;
	std::vector<uint32_t> words;
	const char *expected;
	// How many of `words` the decoder takes, which may be fewer than the row supplies: {2, 2, 77}
	// consumes 2.
	uint32_t consumed;
};

TEST_F(SpirvModuleTest, OperandWordsDecodeByTheirOpcodesShape)
{
	// In the rows with a mask, its bits decide what follows. 0x18 has two bits set and takes the
	// literals 9 and 10, while the single bit 0x4 of the Grad row takes two ids. In the CopyMemory
	// row the first mask takes a literal and the second, 0x8, takes an id.
	const DecodeCase cases[] = {
		{"64-bit constant, low word first", BILOpConstant, 64, {0x89abcdef, 0x01234567}, "w64:123456789abcdef", 2},
		{"32-bit constant", BILOpConstant, 32, {7}, "w32:7", 1},
		{"spec-constant IAdd", BILOpSpecConstantOp, 32, {BILOpIAdd, 5, 6}, "l128 i5 i6", 3},
		{"loop control 0x18 takes two literals", BILOpLoopMerge, 0, {3, 4, 0x18, 9, 10}, "i3 i4 l24 l9 l10", 5},
		{"decorate BuiltIn", BILOpDecorate, 0, {2, BILDecorationBuiltIn, 0}, "i2 l11 l0", 3},
		{"decorate LinkageAttributes",
	     BILOpDecorate,
	     0,
	     {2, BILDecorationLinkageAttributes, 0x636e7566, 0, BILLinkageImport},
	     "i2 l41 \"func\" l1",
	     5},
		{"decoration without parameters leaves words undecoded", BILOpDecorate, 0, {2, 2, 77}, "i2 l2", 2},
		{"four-byte string takes two words", BILOpExtension, 0, {0x64636261, 0}, "\"abcd\"", 2},
		{"load with aligned memory operand", BILOpLoad, 0, {5, 0x2, 16}, "i5 l2 l16", 3},
		{"load without memory operands", BILOpLoad, 0, {5}, "i5", 1},
		{"copy memory with two operand groups", BILOpCopyMemory, 0, {1, 2, 0x2, 4, 0x8, 9}, "i1 i2 l2 l4 l8 i9", 6},
		{"sample with Grad", BILOpImageSampleExplicitLod, 0, {1, 2, 0x4, 3, 4}, "i1 i2 l4 i3 i4", 5},
		{"execution mode LocalSize", BILOpExecutionMode, 0, {1, 17, 8, 4, 1}, "i1 l17 l8 l4 l1", 5},
		{"execution mode LocalSizeId", BILOpExecutionModeId, 0, {1, 38, 5, 6, 7}, "i1 l38 i5 i6 i7", 5},
		{"group member decorate pairs", BILOpGroupMemberDecorate, 0, {1, 2, 0, 3, 1}, "i1 i2 l0 i3 l1", 5},
		{"phi pairs", BILOpPhi, 0, {1, 2, 3, 4}, "i1 i2 i3 i4", 4},
		{"switch through spec-constant op pairs",
	     BILOpSpecConstantOp,
	     32,
	     {BILOpSwitch, 1, 2, 5, 3},
	     "l251 i1 i2 l5 i3",
	     5},
		{"image type without access qualifier", BILOpTypeImage, 0, {1, 1, 0, 0, 0, 1, 0}, "i1 l1 l0 l0 l0 l1 l0", 7},
		{"float type ignores further words", BILOpTypeFloat, 0, {32, 0}, "l32", 1},
	};
	for (const DecodeCase &c : cases)
	{
		SCOPED_TRACE(c.what);
		// Only the constant and spec-constant rows have a result type; the others pass null.
		BILType *resultType = c.resultWidth != 0 ? Int(c.resultWidth) : nullptr;
		BILOperandList operands;
		std::string error;
		uint32_t consumed = BILDecodeOperands(c.opcode, resultType, static_cast<uint32_t>(c.words.size()),
		                                      c.words.data(), operands, error);
		EXPECT_EQ(error, "");
		EXPECT_EQ(Describe(operands), c.expected);
		// Compared apart from the text because decoding may stop early without an error: the float
		// row {32, 0} gives "l32" and reports 1, not 2.
		EXPECT_EQ(consumed, c.consumed);
	}
}

TEST_F(SpirvModuleTest, DecodingNeverReadsPastTheWordCount)
{
	/* Each case is cut one word short of what its masks and shape need. */
	const DecodeCase cases[] = {
		{"aligned without its literal", BILOpLoad, 0, {5, 0x2}, "", 0},
		{"grad with one id", BILOpImageSampleExplicitLod, 0, {1, 2, 0x4, 3}, "", 0},
		{"64-bit constant from one word", BILOpConstant, 64, {1}, "", 0},
		{"decoration without its parameter", BILOpDecorate, 0, {2, BILDecorationLocation}, "", 0},
		{"string without terminator", BILOpExtension, 0, {0x64636261}, "", 0},
		{"pair cut in half", BILOpPhi, 0, {1, 2, 3}, "", 0},
		{"loop control without its literals", BILOpLoopMerge, 0, {3, 4, 0x18, 9}, "", 0},
		{"spec-constant op of an unknown opcode", BILOpSpecConstantOp, 32, {9999, 1}, "", 0},
	};
	for (const DecodeCase &c : cases)
	{
		SCOPED_TRACE(c.what);
		BILType *resultType = c.resultWidth != 0 ? Int(c.resultWidth) : nullptr;
		/* The words live in a buffer exactly as long as the count, so an
		 * over-read shows under the address sanitizer. */
		std::unique_ptr<uint32_t[]> words(new uint32_t[c.words.size()]);
		std::copy(c.words.begin(), c.words.end(), words.get());
		BILOperandList operands;
		std::string error;
		// The returned count is dropped here, since the rule under test is only that such input
		// leaves a message in `error`.
		BILDecodeOperands(c.opcode, resultType, static_cast<uint32_t>(c.words.size()), words.get(), operands, error);
		EXPECT_NE(error, "");
	}
}

} // namespace
