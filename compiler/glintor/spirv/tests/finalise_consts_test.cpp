/*
 * Pass finaliseConsts: specialisation-constant operations of assembled and
 * compiled modules folded to plain constants, checked against values
 * worked out on the host; the folded FMod against the translator's
 * handler run on the host; operations that cannot be folded refused.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "spirv/passes/bil_finalise_consts.h"
#include "translator_fixture.h"

namespace
{

// Gives the IEEE pattern of the float in the low 32 bits, with the upper half zero: 1.0f gives
// 0x3F800000. Comparing patterns instead of values lets the tables tell -0.0 from +0.0, which
// compare equal as floats. The memcpy is the copy that breaks no aliasing rule.
uint64_t FloatBits(float value)
{
	uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// The inverse of FloatBits: it keeps the low 32 bits and drops the rest, so it only suits the bits
// of a 32-bit float constant, not those of a half or a double.
float BitsFloat(uint64_t bits)
{
	uint32_t word = static_cast<uint32_t>(bits);
	float value = 0;
	std::memcpy(&value, &word, sizeof value);
	return value;
}

/* One folded operation: its result type, the operation and operands as
 * OpSpecConstantOp writes them, and the bits of the folded constant. */
struct FoldRow
{
	const char *type;
	const char *operation;
	// Compared as a whole 64-bit word, so a negative signed result has to be written
	// sign-extended: -21 is static_cast<uint64_t>(-21), not 0xFFFFFFEB. Unsigned results are
	// zero-extended, booleans are 0 or 1, and floats hold their own pattern in the low bits.
	uint64_t bits;
};

// The operands are all specialisation constants or composites of them, named for their values:
// %im7 is -7, %um1 the largest uint. ModuleOf looks for the text "%void = OpTypeVoid" in here, so
// that line has to stay the first declaration and keep its spelling.
const char *const shaderHeader = R"(
OpCapability Shader
OpCapability Int64
OpCapability Int16
OpCapability Float16
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%bool = OpTypeBool
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%long = OpTypeInt 64 1
%short = OpTypeInt 16 1
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%v2int = OpTypeVector %int 2
%v3int = OpTypeVector %int 3
%pair = OpTypeStruct %int %float
%i0 = OpSpecConstant %int 0
%i1 = OpSpecConstant %int 1
%i3 = OpSpecConstant %int 3
%i4 = OpSpecConstant %int 4
%i9 = OpSpecConstant %int 9
%i40 = OpSpecConstant %int 40
%im7 = OpSpecConstant %int -7
%u7 = OpSpecConstant %uint 7
%um1 = OpSpecConstant %uint 4294967295
%sm1 = OpSpecConstant %short -1
%yes = OpSpecConstantTrue %bool
%no = OpSpecConstantFalse %bool
%tiny = OpSpecConstant %float 1e-05
%huge = OpSpecConstant %float -70000
%over = OpSpecConstant %float 65504.5
%near1 = OpSpecConstant %float 0x1.00001p+0
%negzero = OpSpecConstant %float -0.0
%fone = OpSpecConstant %float 1
%va = OpSpecConstantComposite %v2int %i1 %i3
%vb = OpSpecConstantComposite %v2int %i4 %i9
%sc = OpSpecConstantComposite %pair %i3 %fone
)";

// SPIR-V allows float arithmetic in OpSpecConstantOp only with the Kernel capability, so those
// rows need this header. Its integer types have signedness 0, as kernels require, and %int is
// therefore unsigned here although it is signed in the shader header.
const char *const kernelHeader = R"(
OpCapability Addresses
OpCapability Kernel
OpCapability Int64
OpCapability Float64
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 0
%long = OpTypeInt 64 0
%float = OpTypeFloat 32
%double = OpTypeFloat 64
%fm55 = OpSpecConstant %float -5.5
%f55 = OpSpecConstant %float 5.5
%f2 = OpSpecConstant %float 2
%fm2 = OpSpecConstant %float -2
%fm4 = OpSpecConstant %float -4
%f0 = OpSpecConstant %float 0
%f1 = OpSpecConstant %float 1
%f275 = OpSpecConstant %float 2.75
%f225 = OpSpecConstant %float 2.25
%f15 = OpSpecConstant %float 1.5
%nanbits = OpSpecConstant %int 2143289344
%i7 = OpSpecConstant %int 7
)";

/* Remembers that it was told the constants are final. */
struct ToldClient : TestClient
{
	// Stays false until the pass calls back, so a test can see that the notice came from the one
	// call of finaliseConsts it made.
	bool told = false;
	void ConstantsFinalised() override { told = true; }
};

// A test passes its rows through ModuleOf and Words, reads the result into m, runs finaliseConsts
// on m and then looks up each row's constant with Folded. The row index ties the steps together:
// row 3 is the operation %r3, the copy %c3 and the name "c3".
class FinaliseConstsTest : public SpirvTranslateTest
{
  protected:
	/* The module of the header with one operation per row, each copied in
	 * main so that its folded constant can be found as %c<row>. */
	static std::string ModuleOf(const char *header, const std::vector<FoldRow> &rows, const char *modes = "")
	{
		// Three texts are gathered because SPIR-V fixes the order of a module's sections: names
		// come before types, constants after the types they use, and copies inside a function.
		std::string constants;
		std::string copies;
		std::string names;
		for (size_t i = 0; i < rows.size(); i++)
		{
			std::string n = std::to_string(i);
			// Row 0 of {"%int", "IAdd %i3 %i4", 7} becomes "%r0 = OpSpecConstantOp %int IAdd %i3
			// %i4". Rows are written in order, so a later row may use the result of an earlier one
			// as an operand, but not the other way round.
			constants += "%r" + n + " = OpSpecConstantOp " + rows[i].type + " " + rows[i].operation + "\n";
			copies += "%c" + n + " = OpCopyObject " + rows[i].type + " %r" + n + "\n";
			names += "OpName %c" + n + " \"c" + n + "\"\n";
		}
		std::string text = header;
		// Names must stand before the first type declaration, which is %void in both headers. If
		// the text were not found, the insert below would throw std::out_of_range.
		size_t types = text.find("%void = OpTypeVoid");
		text.insert(types, names + modes);
		return text + constants + "%main = OpFunction %void None %fnvoid\n%entry = OpLabel\n" + copies +
		       "OpReturn\nOpFunctionEnd\n";
	}

	/* The constant the copy %c<row> reads after the pass. */
	BILConstant *Folded(size_t row)
	{
		// The lookup goes through the copy, not through %r<row>, because the pass puts another
		// node in the place of the operation; the copy stays and its operand shows what its users
		// now read.
		BILNode *copy = SpirvReaderTest::Named("c" + std::to_string(row), BILKindInstruction);
		if (copy == nullptr)
		{
			ADD_FAILURE() << "no copy c" << row;
			return nullptr;
		}
		BILNode *value = static_cast<BILInstruction *>(copy)->OperandNode(0);
		// Excluding BILKindSpecConstantOp makes an operation left in place fail here instead of
		// being handed on as a value. It is an EXPECT because the ASSERT macros return without a
		// value and cannot be used in a function that returns a pointer.
		EXPECT_TRUE(value != nullptr && BILIsConstantKind(value->kind) && value->kind != BILKindSpecConstantOp);
		return static_cast<BILConstant *>(value);
	}
	// Brings the three scalar kinds to one 64-bit form that can be compared with FoldRow::bits. A
	// composite has no single pattern and ends in the default branch as a failure; its elements
	// have to be read one at a time.
	static uint64_t Bits(const BILConstant *constant)
	{
		switch (constant->kind)
		{
		case BILKindBoolConstant:
			return static_cast<const BILBoolConstant *>(constant)->value;
		case BILKindIntConstant:
			return static_cast<const BILIntConstant *>(constant)->bits;
		case BILKindFloatConstant:
			return static_cast<const BILFloatConstant *>(constant)->bits;
		default:
			ADD_FAILURE() << "constant of kind " << constant->kind;
			return 0;
		}
	}
	// Row i is checked against %c<i>, so the rows must be those given to ModuleOf, in the same
	// order. The table may be shorter than the module's, which lets a test add rows at the end and
	// check them by other means.
	void CheckRows(const std::vector<FoldRow> &rows)
	{
		for (size_t i = 0; i < rows.size(); i++)
		{
			BILConstant *constant = Folded(i);
			// A failed ASSERT leaves only this function, not the test that called it; it keeps
			// Bits from reading a null constant.
			ASSERT_NE(constant, nullptr);
			EXPECT_EQ(Bits(constant), rows[i].bits) << rows[i].operation;
		}
	}
	/* Validated for the SPIR-V version whose OpSpecConstantOp takes every
	 * operation the table folds, in the environment of kernels and shaders. */
	std::vector<uint32_t> Words(const std::string &text)
	{
		source = text;
		std::vector<uint32_t> words = SpirvFromAssembly(text, log, true, "spv1.4", "spv1.4");
		// No words means that the text did not assemble or validate; the log then says why. The
		// empty vector is still returned, and the test stops at its ASSERT on Read.
		EXPECT_FALSE(words.empty()) << log;
		return words;
	}
	// Counts over the module's own list of constants, so it also finds operations that no copy in
	// main reads and that Folded would miss.
	size_t SpecOperationsLeft() const
	{
		return static_cast<size_t>(std::count_if(m.constants.begin(), m.constants.end(),
		                                         [](BILConstant *c) { return c->kind == BILKindSpecConstantOp; }));
	}
};

TEST_F(FinaliseConstsTest, IntegerBoolAndHalfOperationsFold)
{
	// Division truncates: -7 / 3 is -2. SRem takes the dividend's sign, giving -1, and SMod the
	// divisor's, giving 2; 4 mod -7 is 4 - 7 = -3. Shifting -7 right by one keeps the sign and
	// gives -4. UConvert of the short -1 widens its 16 bits with zeros to 0xFFFF. QuantizeToF16
	// gives infinity for 65504.5, though the largest half, 65504, is nearer, and 1 + 2^-20 loses
	// the bit a half cannot hold.
	const std::vector<FoldRow> rows = {
		{"%int", "IAdd %i3 %i4", 7},
		{"%int", "ISub %i3 %i4", static_cast<uint64_t>(-1)},
		{"%int", "IMul %im7 %i3", static_cast<uint64_t>(-21)},
		{"%int", "SDiv %im7 %i3", static_cast<uint64_t>(-2)},
		{"%uint", "UDiv %u7 %u7", 1},
		{"%int", "SMod %im7 %i3", 2},
		{"%int", "SRem %im7 %i3", static_cast<uint64_t>(-1)},
		{"%int", "SMod %i4 %im7", static_cast<uint64_t>(-3)},
		{"%uint", "UMod %um1 %u7", 4294967295u % 7u},
		/* Undefined in LLVM (poison): folded to zero. */
		{"%int", "SDiv %i3 %i0", 0},
		{"%int", "UMod %i3 %i0", 0},
		{"%int", "ShiftLeftLogical %i1 %i40", 0},
		{"%int", "ShiftLeftLogical %i3 %i4", 48},
		{"%int", "ShiftRightArithmetic %im7 %i1", static_cast<uint64_t>(-4)},
		{"%uint", "ShiftRightLogical %um1 %i4", 0x0FFFFFFFu},
		{"%int", "SNegate %im7", 7},
		{"%int", "Not %i0", static_cast<uint64_t>(-1)},
		{"%int", "BitwiseAnd %i9 %i3", 1},
		{"%int", "BitwiseOr %i9 %i4", 13},
		{"%int", "BitwiseXor %i9 %i3", 10},
		{"%bool", "LogicalAnd %yes %no", 0},
		{"%bool", "LogicalOr %yes %no", 1},
		{"%bool", "LogicalNot %no", 1},
		{"%bool", "LogicalEqual %no %no", 1},
		{"%bool", "LogicalNotEqual %yes %no", 1},
		{"%int", "Select %no %i3 %i4", 4},
		{"%bool", "SLessThan %im7 %i0", 1},
		{"%bool", "ULessThan %um1 %u7", 0},
		{"%bool", "IEqual %i3 %i3", 1},
		{"%bool", "SGreaterThanEqual %im7 %i0", 0},
		/* Signed results keep the 64-bit sign extension. */
		{"%long", "SConvert %sm1", static_cast<uint64_t>(-1)},
		{"%long", "SConvert %im7", static_cast<uint64_t>(-7)},
		{"%uint", "UConvert %sm1", 0xFFFFu},
		{"%int", "CompositeExtract %vb 1", 9},
		/* 1.0e-5 is below the smallest normal half: +0.0. */
		{"%float", "QuantizeToF16 %tiny", FloatBits(0.0f)},
		{"%float", "QuantizeToF16 %huge", FloatBits(-INFINITY)},
		{"%float", "QuantizeToF16 %over", FloatBits(INFINITY)},
		{"%float", "QuantizeToF16 %near1", FloatBits(1.0f)},
		{"%float", "QuantizeToF16 %negzero", FloatBits(-0.0f)},
	};
	ASSERT_TRUE(Read(Words(ModuleOf(shaderHeader, rows))));
	// The client is a local object, so m gets the fixture's client back straight after the pass,
	// before the first ASSERT that could leave the test with m pointing at a dead object.
	ToldClient hooked;
	m.client = &hooked;
	// The result says whether the pass changed the module; a module without operations gives
	// false, as WithoutOperationsNothingChangesAndTheClientIsStillTold checks.
	EXPECT_TRUE(finaliseConsts(&m));
	m.client = &client;
	// The streamed message is evaluated only when the assertion fails, so errors[0] is read only
	// if there is an error to read.
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_TRUE(hooked.told);
	EXPECT_EQ(SpecOperationsLeft(), 0u);
	CheckRows(rows);
}

TEST_F(FinaliseConstsTest, NestedShuffledAndInsertedCompositesFold)
{
	// With %va = (1, 3) and %vb = (4, 9), the shuffle picks from 1, 3, 4, 9: index 0 gives 1,
	// index 3 gives 9, and 4294967295 marks a lane with no source. The bits of the three composite
	// rows are not compared; their elements are checked below instead.
	const std::vector<FoldRow> rows = {
		{"%int", "IAdd %i3 %i4", 7},
		{"%int", "IMul %r0 %i3", 21},
		{"%v3int", "VectorShuffle %va %vb 0 4294967295 3", 0},
		{"%pair", "CompositeInsert %i4 %sc 0", 0},
		{"%v2int", "IAdd %va %vb", 0},
	};
	ASSERT_TRUE(Read(Words(ModuleOf(shaderHeader, rows))));
	EXPECT_TRUE(finaliseConsts(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_EQ(Bits(Folded(1)), 21u) << "the outer operation sees the inner one's value";

	// Collects the bits of each constituent in order. A row that did not fold to a composite
	// records a failure and yields an empty vector, so the comparison that follows fails as well
	// instead of casting a node of another kind.
	auto elements = [this](size_t row)
	{
		std::vector<uint64_t> values;
		BILConstant *folded = Folded(row);
		if (folded == nullptr || folded->kind != BILKindCompositeConstant)
		{
			ADD_FAILURE() << "row " << row << " is no composite";
			return values;
		}
		for (BILNode *element : static_cast<BILCompositeConstant *>(folded)->constituents)
		{
			values.push_back(Bits(static_cast<BILConstant *>(element)));
		}
		return values;
	};
	/* The undefined lane becomes a zero. */
	EXPECT_EQ(elements(2), (std::vector<uint64_t>{1, 0, 9}));
	// CompositeInsert replaces member 0 of %sc = (3, 1.0) by 4 and must carry member 1 over
	// unchanged, here a float beside an int.
	EXPECT_EQ(elements(3), (std::vector<uint64_t>{4, FloatBits(1.0f)}));
	// An operation on vectors folds lane by lane: 1 + 4 = 5 and 3 + 9 = 12.
	EXPECT_EQ(elements(4), (std::vector<uint64_t>{5, 12}));
	BILConstant *inserted = Folded(3);
	// Compares nodes, not values: the element equals %i4 in value but has to be a different node.
	EXPECT_NE(static_cast<BILCompositeConstant *>(inserted)->constituents[0],
	          SpirvReaderTest::Named("i4", BILKindIntConstant))
		<< "the folded struct has elements of its own";
}

TEST_F(FinaliseConstsTest, FloatOperationsOfKernelsFold)
{
	// FMod follows from the remainder: -5.5 rem 2 is -1.5, and adding the divisor gives 0.5; 5.5
	// rem -2 is 1.5, which becomes -0.5. For -4 mod 2 the bit comparison would reject -0.0.
	// ConvertFToU cuts 2.75 to 2, and 2.75 as a double is 1.375 * 2, hence 0x4006 at the top.
	const std::vector<FoldRow> rows = {
		{"%float", "FAdd %f15 %f225", FloatBits(3.75f)},
		{"%float", "FSub %f15 %f225", FloatBits(-0.75f)},
		{"%float", "FMul %f15 %fm2", FloatBits(-3.0f)},
		{"%float", "FDiv %f1 %f0", FloatBits(INFINITY)},
		{"%float", "FRem %fm55 %f2", FloatBits(-1.5f)},
		/* The remainder takes the divisor's sign; a zero one is +0.0. */
		{"%float", "FMod %fm55 %f2", FloatBits(0.5f)},
		{"%float", "FMod %f55 %fm2", FloatBits(-0.5f)},
		{"%float", "FMod %fm4 %f2", FloatBits(0.0f)},
		{"%float", "FNegate %f15", FloatBits(-1.5f)},
		{"%int", "ConvertFToU %f275", 2},
		{"%float", "ConvertUToF %i7", FloatBits(7.0f)},
		{"%int", "Bitcast %f1", 0x3F800000u},
		{"%double", "FConvert %f275", 0x4006000000000000u},
		{"%float", "Bitcast %nanbits", 0x7FC00000u},
	};
	// The sum with a NaN gets a row of its own, outside the table CheckRows sees, because only
	// being NaN is required of it and not one exact pattern. %r13 is the Bitcast of %nanbits, the
	// last of the rows above: adding or moving rows means changing that number.
	std::vector<FoldRow> withNaN = rows;
	withNaN.push_back({"%float", "FAdd %r13 %f1", 0});
	ASSERT_TRUE(Read(Words(ModuleOf(kernelHeader, withNaN))));
	EXPECT_TRUE(finaliseConsts(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	CheckRows(rows);
	// rows.size() is the index of the row appended to withNaN, one past the last row CheckRows has
	// compared.
	EXPECT_TRUE(std::isnan(BitsFloat(Bits(Folded(rows.size())))));
}

TEST_F(FinaliseConstsTest, NarrowingUnderRoundTowardZero)
{
	// Capabilities and extensions must come before OpMemoryModel, and the execution mode after the
	// entry point but before names and types, so each text is inserted at its own place in the
	// header.
	const char *modes = "OpCapability RoundingModeRTZ\nOpExtension \"SPV_KHR_float_controls\"\n";
	std::string header = kernelHeader;
	header.insert(header.find("OpMemoryModel"), modes);
	header.insert(header.find("%void"), "OpExecutionMode %main RoundingModeRTZ 16\n");
	// These lines go to the end because they use %float and %double, which the header declares
	// further up. 0x1.006p+0 is 1 + 2^-10 + 2^-11, halfway between two halves, so the rounding
	// mode alone decides the result.
	header += "%half = OpTypeFloat 16\n%fmid = OpSpecConstant %float 0x1.006p+0\n"
			  "%fbig = OpSpecConstant %float 1.0e6\n%dsmall = OpSpecConstant %double 0x1.fffffffp-3\n";
	header.insert(header.find("OpCapability Int64"), "OpCapability Float16\n");
	/* 1 + 2^-10 + 2^-11 rounds to nearest even upwards, toward zero down;
	 * a finite value too large for a half gives the largest half. */
	const std::vector<FoldRow> rows = {
		{"%half", "FConvert %fmid", 0x3C01u},
		{"%half", "FConvert %fbig", 0x7BFFu},
		{"%float", "FConvert %dsmall", FloatBits(0x1.fffffep-3f)},
		{"%double", "FConvert %f275", 0x4006000000000000u},
	};
	ASSERT_TRUE(Read(Words(ModuleOf(header.c_str(), rows))));
	EXPECT_TRUE(finaliseConsts(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	// Nearest-even would give 0x3C02 for %fmid and infinity for %fbig. The double row expects
	// truncation too: 0x1.fffffffp-3 keeps 23 fraction bits and gives 0x1.fffffep-3, where
	// rounding to nearest would give 0.25. Widening 2.75 is exact in either mode.
	CheckRows(rows);
}

TEST_F(FinaliseConstsTest, WithoutOperationsNothingChangesAndTheClientIsStillTold)
{
	// With no rows the module still has the header's specialisation constants, but no
	// OpSpecConstantOp and so nothing to fold.
	ASSERT_TRUE(Read(Words(ModuleOf(shaderHeader, {}))));
	size_t constants = m.constants.size();
	ToldClient hooked;
	m.client = &hooked;
	EXPECT_FALSE(finaliseConsts(&m));
	m.client = &client;
	EXPECT_TRUE(hooked.told);
	EXPECT_EQ(m.constants.size(), constants);
}

TEST_F(FinaliseConstsTest, SpecialisedGlslArraySizesFold)
{
	ASSERT_TRUE(Read(Glsl("comp", "#version 450\nlayout(local_size_x = 1) in;\n"
	                              "layout(constant_id = 3) const int n = 2;\n"
	                              "layout(constant_id = 4) const uint s = 1u;\n"
	                              "const int total = n * 3 + 1;\n"
	                              "const uint shifted = (s << 4u) | 2u;\n"
	                              "layout(set = 0, binding = 0) buffer B { int v[total]; uint w; } b;\n"
	                              "void main() { b.v[0] = total; b.w = shifted; }\n")));
	// Only id 3 gets a value; s keeps its default of 1. The expected results are then total = 5 *
	// 3 + 1 = 16 and shifted = (1 << 4) | 2 = 18.
	client.specValues[3] = {5};
	// Has to run before finaliseConsts, which folds with the values it finds: with the default n =
	// 2 the array length would be folded to 7.
	specialiseConsts(&m);
	EXPECT_TRUE(finaliseConsts(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_EQ(SpecOperationsLeft(), 0u);
	const BILType *block = Pointee("b");
	ASSERT_NE(block, nullptr);
	// Types refer to constants as well as instructions do, so the array length must point at the
	// folded constant, not at the operation that stood there.
	const BILNode *length = static_cast<const BILArrayType *>(block->SubType(0))->length;
	ASSERT_EQ(length->kind, BILKindIntConstant);
	EXPECT_EQ(static_cast<const BILIntConstant *>(length)->bits, 16u);
	bool sawShifted = false;
	for (BILInstruction *store : m.InstructionsWithOpcode(BILOpStore))
	{
		// Operand 0 of a store is the pointer and operand 1 the value. The store of total writes
		// 16, so only the one of shifted can match 18.
		BILNode *value = store->OperandNode(1);
		if (value->kind == BILKindIntConstant && static_cast<BILIntConstant *>(value)->bits == 18u)
		{
			sawShifted = true;
		}
	}
	EXPECT_TRUE(sawShifted);
}

TEST_F(FinaliseConstsTest, OperationsThatCannotBeFoldedAreRefused)
{
	const struct
	{
		const char *name;
		const char *module;
	} cases[] = {
		/* An access chain gives a pointer, which is no plain value. */
		{"pointer", R"(
OpCapability Addresses
OpCapability Kernel
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 0
%i0 = OpConstant %int 0
%ptr = OpTypePointer CrossWorkgroup %int
%null = OpConstantNull %ptr
%chain = OpSpecConstantOp %ptr InBoundsPtrAccessChain %null %i0
%main = OpFunction %void None %fnvoid
%entry = OpLabel
OpReturn
OpFunctionEnd
)"},
		/* Operands of two widths: the validator would refuse it. */
		{"mixed widths", R"(
OpCapability Shader
OpCapability Int64
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 1
%long = OpTypeInt 64 1
%a = OpSpecConstant %int 1
%b = OpSpecConstant %long 2
%sum = OpSpecConstantOp %int IAdd %a %b
%main = OpFunction %void None %fnvoid
%entry = OpLabel
OpReturn
OpFunctionEnd
)"},
		/* A float operation on integers. */
		{"float on integers", R"(
OpCapability Kernel
OpCapability Addresses
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 0
%a = OpSpecConstant %int 1
%sum = OpSpecConstantOp %int FAdd %a %a
%main = OpFunction %void None %fnvoid
%entry = OpLabel
OpReturn
OpFunctionEnd
)"},
		/* An index past the struct's members. */
		{"extract past the end", R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 1
%pair = OpTypeStruct %int %int
%a = OpSpecConstant %int 1
%p = OpSpecConstantComposite %pair %a %a
%x = OpSpecConstantOp %int CompositeExtract %p 5
%main = OpFunction %void None %fnvoid
%entry = OpLabel
OpReturn
OpFunctionEnd
)"},
	};
	for (const auto &row : cases)
	{
		SCOPED_TRACE(row.name);
		// Each case gets a module of its own; errors kept from an earlier case would let a later
		// one pass without being refused.
		BILModule fresh;
		fresh.client = &client;
		std::vector<uint32_t> words = Assembly(row.module, false);
		// Reading must succeed, so that the error checked below comes from the pass and not from
		// the reader.
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		// The result is left aside: whether the module changed says nothing about refusal, which
		// shows only in the module's errors.
		finaliseConsts(&fresh);
		EXPECT_TRUE(fresh.HasErrors());
	}
}

/* The folded FMod and the translator's handler agree over a table of
 * operands. The specialisation-constant FMod is an operation of kernels to
 * the validator, so this shader is assembled without validation. */
TEST_F(FinaliseConstsTest, FoldedFModAgreesWithTheTranslatedOne)
{
	// Covers the four sign combinations, exact multiples whose remainder is a signed zero, a
	// dividend of -0.0, a divisor far larger than the dividend, and a tiny negative dividend that
	// must move up close to the divisor.
	const float pairs[][2] = {{-5.5f, 2.0f}, {5.5f, -2.0f}, {5.5f, 2.0f},  {-5.5f, -2.0f}, {-4.0f, 2.0f},
	                          {4.0f, -2.0f}, {-0.0f, 3.0f}, {1.0f, 1e30f}, {7.25f, 0.5f},  {-1e-3f, 8.0f}};
	std::string text = "OpCapability Shader\nOpCapability Linkage\nOpMemoryModel Logical GLSL450\n"
					   "OpEntryPoint GLCompute %main \"main\"\nOpExecutionMode %main LocalSize 1 1 1\n"
					   "OpDecorate %fmod LinkageAttributes \"fmodulo\" Export\n";
	std::string constants;
	std::string copies;
	for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; i++)
	{
		std::string n = std::to_string(i);
		text += "OpName %c" + n + " \"c" + n + "\"\n";
		char operands[128];
		// Nine significant digits are enough to bring any 32-bit float back exactly, so the module
		// holds the same operands as the table the host function is called with.
		std::snprintf(operands, sizeof operands,
		              "%%a%zu = OpSpecConstant %%float %.9g\n%%b%zu = OpSpecConstant %%float %.9g\n", i,
		              static_cast<double>(pairs[i][0]), i, static_cast<double>(pairs[i][1]));
		constants += operands;
		constants += "%r" + n + " = OpSpecConstantOp %float FMod %a" + n + " %b" + n + "\n";
		copies += "%c" + n + " = OpCopyObject %float %r" + n + "\n";
	}
	text += "%void = OpTypeVoid\n%fnvoid = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
	        "%fnff = OpTypeFunction %float %float %float\n" +
	        constants +
	        "%fmod = OpFunction %float None %fnff\n%x = OpFunctionParameter %float\n%y = OpFunctionParameter %float\n"
	        "%lf = OpLabel\n%r = OpFMod %float %x %y\nOpReturnValue %r\nOpFunctionEnd\n"
	        "%main = OpFunction %void None %fnvoid\n%entry = OpLabel\n" +
	        copies + "OpReturn\nOpFunctionEnd\n";
	std::vector<uint32_t> words = Assembly(text, false);
	std::vector<uint64_t> folded;
	// Translate runs this on the module, so the folding happens before translation and the values
	// are taken while the nodes exist. pairs appears only inside sizeof and needs no capture.
	prepare = [&folded](BILModule *module)
	{
		// A failed ASSERT returns from the lambda only. The list then stays short, and the size
		// check after Translate reports it.
		ASSERT_TRUE(finaliseConsts(module));
		ASSERT_FALSE(module->HasErrors()) << module->errors[0];
		// Searching once per index puts the values in table order whatever order nodeSet has, so
		// that folded[i] belongs to pairs[i].
		for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; i++)
		{
			for (BILNode *node : module->nodeSet)
			{
				if (node->kind == BILKindInstruction && node->name == "c" + std::to_string(i))
				{
					folded.push_back(
						static_cast<BILFloatConstant *>(static_cast<BILInstruction *>(node)->OperandNode(0))->bits);
				}
			}
		}
	};
	ASSERT_TRUE(Translate(words)) << error;
	ASSERT_EQ(folded.size(), sizeof pairs / sizeof pairs[0]);
	// %fmod is exported under the name "fmodulo", which is how the compiled function is found and
	// called on the host.
	ASSERT_TRUE(CompileForHost());
	auto fmod = Lookup<float(float, float)>("fmodulo");
	ASSERT_TRUE(fmod);
	for (size_t i = 0; i < folded.size(); i++)
	{
		// Bits are compared rather than floats, so the two must agree on the sign of a zero and on
		// the last digit.
		EXPECT_EQ(folded[i], FloatBits(fmod(pairs[i][0], pairs[i][1])))
			<< pairs[i][0] << " mod " << pairs[i][1] << " folds to " << BitsFloat(folded[i]);
	}
}

} // namespace
