/*
 * Checks how constants are built, shared, compared and tracked in a module, and how half and
 * single float patterns convert. Most tests ask a type for a constant and then look at the node's
 * kind, its stored bits or its identity, since equal requests are expected to give the same
 * pointer. Later tests change operand lists and follow the use counts, which must match the
 * operands held at that moment.
 */
#include <cmath>
#include <cstring>

#include "spirv_fixture.h"

TEST_F(SpirvModuleTest, SplatConstantsAreUnique)
{
	BILType *vec3 = Vec(3, Float());
	BILConstant *splat = vec3->GetConstant(1);
	ASSERT_NE(splat, nullptr);
	ASSERT_EQ(splat->kind, BILKindCompositeConstant);
	const auto &parts = static_cast<BILCompositeConstant *>(splat)->constituents;
	ASSERT_EQ(parts.size(), 3u);
	// Equal elements share one node, so the three constituents are one pointer repeated.
	EXPECT_EQ(parts[0], parts[2]);
	EXPECT_EQ(static_cast<BILFloatConstant *>(parts[0])->bits, 0x3f800000u);
	EXPECT_EQ(vec3->GetConstant(1), splat);
	EXPECT_EQ(splat->name, "Const-" + std::to_string(splat->resultId));

	// A pointer's null value is a null constant node, while a struct's is a composite with a zero
	// constant for each member.
	BILConstant *nullPointer = Ptr(Int(), BILStoragePrivate)->GetNullValue();
	EXPECT_EQ(nullPointer->kind, BILKindNullConstant);
	BILConstant *zeroStruct = m.CreateStructType({Int(), Float()}, {}, {}, {})->GetNullValue();
	ASSERT_EQ(zeroStruct->kind, BILKindCompositeConstant);
	EXPECT_EQ(static_cast<BILCompositeConstant *>(zeroStruct)->constituents[1]->kind, BILKindFloatConstant);
}

TEST_F(SpirvModuleTest, Uint32ConstantsMatchTheReadersButSignExtendedOnesDoNot)
{
	BILIntConstant *seven = ReaderConstant(Uint(), 7);
	EXPECT_EQ(m.GetUint32Constant(7), seven);
	EXPECT_EQ(m.GetUint32Constant(8), m.GetUint32Constant(8));
	BILIntConstant *allOnes = ReaderConstant(Uint(), 0xffffffffu);
	// The signed argument is widened to 64 bits, so -1 is stored as 64 one bits, while the
	// reader's 0xffffffff keeps its upper half zero. The bits differ, so these are two nodes
	// although the type is 32 bits wide.
	BILConstant *minusOne = Uint()->GetConstant(-1);
	EXPECT_NE(minusOne, allOnes);
	EXPECT_EQ(static_cast<BILIntConstant *>(minusOne)->bits, ~0ull);
	EXPECT_EQ(m.GetUint32Constant(0xffffffffu), allOnes);
}

TEST_F(SpirvModuleTest, ConstantsDifferByDecorationsAndSpecFlag)
{
	BILConstant *a = Int()->GetIntConstant(3);
	BILConstant *b = Int()->GetIntConstant(4);
	BILCompositeConstant x(Vec(2, Int()), {a, b}, 0);
	BILCompositeConstant y(Vec(2, Int()), {a, b}, 0);
	EXPECT_TRUE(x.Equals(y));
	y.SetDecoration(BILDecorationSpecId, {L(1)});
	EXPECT_FALSE(x.Equals(y));
	// Type and value match `a`; the spec flag alone makes them unequal.
	BILIntConstant spec(Int(), 3, 1);
	EXPECT_FALSE(spec.Equals(*a));
}

/* A double constant of 1 must read back as 1.0, not as the single pattern
 * in the 64-bit field; a half constant holds the half pattern. */
TEST_F(SpirvModuleTest, FloatConstantsHoldThePatternOfTheirWidth)
{
	BILFloatConstant *d = static_cast<BILFloatConstant *>(Float(64)->GetConstant(1));
	double value;
	std::memcpy(&value, &d->bits, sizeof(value));
	EXPECT_EQ(value, 1.0);
	// -2.5 is -1.25 * 2^1: sign and exponent give 0xc00, and the fraction .25 gives the next
	// digit, 4.
	EXPECT_EQ(static_cast<BILFloatConstant *>(Float(64)->GetFloatConstant(-2.5))->bits, 0xc004000000000000ull);
	BILFloatConstant *h = static_cast<BILFloatConstant *>(Float(16)->GetConstant(1));
	EXPECT_EQ(h->bits, 0x3c00u);
	EXPECT_EQ(h->ValueAsFloat(), 1.0f);
	EXPECT_EQ(static_cast<BILFloatConstant *>(Float()->GetFloatConstant(0.5))->bits, 0x3f000000u);
}

TEST(BILHalfFloat, ExactConversions)
{
	static const struct
	{
		uint32_t half, single;
	} rows[] = {
		{0x0000, 0x00000000}, {0x8000, 0x80000000}, {0x3c00, 0x3f800000}, {0x7c00, 0x7f800000}, {0xfc00, 0xff800000},
		{0x0001, 0x33800000}, {0x03ff, 0x387fc000}, {0x7e01, 0x7fc02000}, {0x7bff, 0x477fe000},
	};
	for (const auto &row : rows)
	{
		EXPECT_EQ(HalfToFloatBits(row.half), row.single) << std::hex << row.half;
		float f;
		std::memcpy(&f, &row.single, sizeof(f));
		// The NaN row is checked from half to single only; the other rows must convert back
		// exactly.
		if (!std::isnan(f))
		{
			EXPECT_EQ(FloatToHalfBits(f), row.half) << std::hex << row.single;
		}
	}
	float smallest;
	uint32_t bits = HalfToFloatBits(1);
	std::memcpy(&smallest, &bits, sizeof(smallest));
	EXPECT_EQ(smallest, std::ldexp(1.0f, -24));
	// 65520 lies midway between the largest half, 65504, and 65536, so it rounds up to infinity.
	EXPECT_EQ(FloatToHalfBits(65520.0f), 0x7c00u);
	// A tie between 1 and the next half, 1 + 2^-10, goes to the even pattern, 1.0.
	EXPECT_EQ(FloatToHalfBits(1.0f + std::ldexp(1.0f, -11)), 0x3c00u);
}

/* A splat of a type without elements came from the application's types:
 * none with an error, not an exit. */
TEST_F(SpirvModuleTest, ConstantsOfTypesWithoutElementsAreErrors)
{
	EXPECT_EQ(Ptr(Int(), BILStoragePrivate)->GetConstant(1), nullptr);
	EXPECT_EQ(m.errors.size(), 1u);
	BILType *withPointer = m.CreateStructType({Int(), Ptr(Int(), BILStorageFunction)}, {}, {}, {});
	EXPECT_EQ(withPointer->GetNullValue(), nullptr);
	EXPECT_EQ(m.CreateArrayType(nullptr, Int())->GetConstant(0), nullptr);
	EXPECT_EQ(Void()->GetConstant(0), nullptr);
	// The three failures after the first add three errors in total.
	EXPECT_EQ(m.errors.size(), 4u);
}

TEST_F(SpirvModuleTest, CompositeAndSpecOperationRecords)
{
	BILConstant *a = Int()->GetIntConstant(1);
	BILConstant *b = Int()->GetIntConstant(2);
	BILCompositeConstant *c = new BILCompositeConstant(Vec(2, Int()), {a, b}, 0);
	m.AddNode(c, 0);
	// Replacing the list must release the old uses: `b` falls to 0, and `a` is counted once, not
	// twice.
	c->SetConstituents({a});
	EXPECT_EQ(b->UseCount(), 0u);
	EXPECT_EQ(a->UseCount(), 1u);
	c->SetConstituent(0, b);
	EXPECT_EQ(a->UseCount(), 0u);
	EXPECT_EQ(b->UseCount(), 1u);

	BILSpecConstantOp *op = new BILSpecConstantOp(Int(), BILOpIAdd, {N(a), N(b)});
	m.AddNode(op, 0);
	EXPECT_EQ(a->UseCount(), 1u);
	size_t intUses = Int()->UseCount();
	// Neither a literal nor a type operand adds to a use count, so Int() stays where it was.
	op->SetOperands({L(5), N(Int())});
	EXPECT_EQ(a->UseCount(), 0u);
	EXPECT_EQ(Int()->UseCount(), intUses);
	op->SetOperands({N(a), N(a)});
	a->ReplaceAllUsesWith(b);
	EXPECT_EQ(op->operands[1].GetNode(), b);
	// One use comes from the composite `c` and two from `op`, whose operands both named `a` before
	// the replacement.
	EXPECT_EQ(b->UseCount(), 3u);
}

TEST_F(SpirvModuleTest, ConstantsThroughCopiesAndImports)
{
	BILConstant *null = Int()->GetNullConstant();
	BILFunction *f = Function();
	BILBlock *block = Block(f);
	BILInstruction *copy1 = Emit(block, BILOpCopyObject, Int(), {N(null)});
	BILInstruction *copy2 = Emit(block, BILOpCopyObject, Int(), {N(copy1)});
	BILInstruction *load = Emit(block, BILOpLoad, Int(), {N(Variable(Int(), BILStoragePrivate))});
	// The search goes from copy2 through copy1 to the null constant; a load is not a copy, so it
	// ends the search with nothing.
	EXPECT_EQ(FindConstantThroughCopies(copy2), null);
	EXPECT_EQ(FindConstantThroughCopies(load), nullptr);

	EXPECT_EQ(BILExtInstSet("GLSL.std.450").set, 1u);
	EXPECT_EQ(BILExtInstSet("OpenCL.std").set, 2u);
	BILExtInstSet nonSemantic("NonSemantic.Shader.DebugInfo");
	EXPECT_EQ(nonSemantic.set, 0u);
	EXPECT_EQ(nonSemantic.isNonSemantic, 1u);
}
