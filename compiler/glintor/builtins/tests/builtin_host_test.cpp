/*
 * Bodies written by the writer, executed on the host with LLVM's ORC JIT:
 * the counted loops and branches of the leading-zero counts, the compare
 * semantics with NaN, and a call of a body-less ZUL:: name bound to a
 * reference function.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "builtins/tests/host_jit_support.h"

namespace
{

// Stands behind the ZUL::Reference call. The caller multiplies by three first, so an input of 5
// must give 5 * 3 - 1 = 14, which shows that both the operand and the result got through.
int32_t ReferenceMinusOne(int32_t value)
{
	return value - 1;
}

TEST_F(HostTest, LeadingZeroCountsLoopAndBranchCorrectly)
{
	Write(Declare("clz32", llvm::Type::getInt8Ty(context), {I32()}),
	      [](ProbeWriter &w)
	      {
			  const BuiltinExpr x(&w, false, w.function->getArg(0));
			  w.Return(w.CountLeadingZeros32(x));
		  });
	Write(Declare("clz64", llvm::Type::getInt8Ty(context), {I64()}),
	      [](ProbeWriter &w)
	      {
			  const BuiltinExpr x(&w, false, w.function->getArg(0));
			  w.Return(w.CountLeadingZeros64(x));
		  });
	// The bodies must be written before the module is compiled, and compiled before the functions
	// are looked up.
	ASSERT_TRUE(Compile());
	auto *clz32 = Lookup<int8_t(uint32_t)>("clz32");
	auto *clz64 = Lookup<int8_t(uint64_t)>("clz64");
	ASSERT_NE(clz32, nullptr);
	ASSERT_NE(clz64, nullptr);
	const uint32_t inputs32[] = {0u, 1u, 2u, 0x80000000u, 0x00010000u, 0xFFFFFFFFu, 0x7FFFFFFFu};
	for (uint32_t x : inputs32)
	{
		// Zero needs its own answer, -1, because __builtin_clz is undefined for it; the
		// conditional keeps the reference from being called with zero.
		EXPECT_EQ(clz32(x), x == 0 ? -1 : __builtin_clz(x)) << x;
	}
	// The values fall on both sides of the 32-bit boundary: 0x100000000 has 31 leading zeros and
	// 0xFFFF has 48, so both the upper and the lower word are searched.
	const uint64_t inputs64[] = {0ull, 1ull, 0x100000000ull, 0x8000000000000000ull, 0xFFFFull, 0x00000001FFFFFFFFull};
	for (uint64_t x : inputs64)
	{
		EXPECT_EQ(clz64(x), x == 0 ? -1 : __builtin_clzll(x)) << x;
	}
}

TEST_F(HostTest, ComparesWithNaNDeterminantsAndCallsOfReferenceFunctions)
{
	/* Bit 0: a != b, 1: a == b, 2: a < b, 3: a >= b. */
	Write(Declare("compare", I32(), {F32(), F32()}),
	      [](ProbeWriter &w)
	      {
			  const BuiltinExpr a = w.NamedArgument(0, "a");
			  const BuiltinExpr b = w.NamedArgument(1, "b");
			  BuiltinVariable bits = w.DeclareUint32Variable("bits");
			  bits = 0u;
			  w.If(a != b);
			  bits |= 1u;
			  w.EndIf();
			  w.If(a == b);
			  bits |= 2u;
			  w.EndIf();
			  w.If(a < b);
			  bits |= 4u;
			  w.Else();
			  // Nested in the else branch and tested on its own, not assumed: with a NaN both a <
			  // b and a >= b are false, so neither bit may be set.
			  w.If(a >= b);
			  bits |= 8u;
			  w.EndIf();
			  w.EndIf();
			  w.Return(bits);
		  });
	Write(Declare("det3", F32(), std::vector<llvm::Type *>(9, F32())),
	      [](ProbeWriter &w)
	      {
			  w.Return(w.Determinant3(w.Argument(0), w.Argument(1), w.Argument(2), w.Argument(3), w.Argument(4),
		                              w.Argument(5), w.Argument(6), w.Argument(7), w.Argument(8)));
		  });
	Write(Declare("_Z4calli", I32(), {I32()}),
	      [](ProbeWriter &w)
	      {
			  const BuiltinValue operands[] = {w.Argument(0) * 3};
			  w.Return(w.CallBuiltin("ZUL::Reference", operands, w.builder.getInt32Ty()));
		  });
	// The name must match what CallBuiltin produces: 14 is the length of "ZUL::Reference" and i is
	// its one int operand.
	Bind("_Z14ZUL::Referencei", &ReferenceMinusOne);
	ASSERT_TRUE(Compile());
	auto *compare = Lookup<uint32_t(float, float)>("compare");
	auto *call = Lookup<int32_t(int32_t)>("_Z4calli");
	auto *det3 = Lookup<float(float, float, float, float, float, float, float, float, float)>("det3");
	ASSERT_NE(det3, nullptr);
	// The diagonal gives 2 * 3 * 4 = 24. The second matrix gives 1 * (50 - 48) - 2 * (40 - 42) + 3
	// * (32 - 35) = -3. Floats hold these small integers exactly, so plain equality is enough.
	EXPECT_EQ(det3(2, 0, 0, 0, 3, 0, 0, 0, 4), 24.0f);
	EXPECT_EQ(det3(1, 2, 3, 4, 5, 6, 7, 8, 10), -3.0f);
	ASSERT_NE(compare, nullptr);
	ASSERT_NE(call, nullptr);
	EXPECT_EQ(call(5), 14);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// With a NaN on either side only the inequality holds, so the result is bit 0 alone.
	EXPECT_EQ(compare(nan, 1.0f), 1u);
	EXPECT_EQ(compare(1.0f, nan), 1u);
	EXPECT_EQ(compare(1.0f, 1.0f), 2u | 8u);
	EXPECT_EQ(compare(1.0f, 2.0f), 1u | 4u);
	EXPECT_EQ(compare(2.0f, 1.0f), 1u | 8u);
}

} // namespace
