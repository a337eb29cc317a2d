/*
 * Operand and cast semantics of the built-in writer, as (expression,
 * expected IR) rows over one probe function's arguments.
 */
#include "builtins/tests/writer_test_support.h"

namespace
{

/* _Z5probeijlmfdsDv4_f: a (i32, signed), b (i32, unsigned), c (i64,
 * signed), d (i64, unsigned), x (float), y (double), h (i16, signed),
 * v (<4 x float>). */
struct Args
{
	// The indices must follow the parameter list that Check declares. Naming the arguments puts %a
	// or %x into the printed IR, so the expected strings can be read without counting parameters.
	explicit Args(ProbeWriter &w)
		: a(w.NamedArgument(0, "a")), b(w.NamedArgument(1, "b")), c(w.NamedArgument(2, "c")),
		  d(w.NamedArgument(3, "d")), x(w.NamedArgument(4, "x")), y(w.NamedArgument(5, "y")),
		  h(w.NamedArgument(6, "h")), v(w.NamedArgument(7, "v"))
	{
	}
	BuiltinExpr a, b, c, d, x, y, h, v;
};

// One case: build makes an expression, expected is the printed text of the value it returns, and
// isSigned is the flag it must carry. Only that last value is printed, but unnamed values are
// numbered in order, so "%1 = sub" also tells that one instruction, here a truncation, came before
// it.
struct ExprRow
{
	const char *what;
	std::function<BuiltinExpr(ProbeWriter &, Args &)> build;
	const char *expected;
	bool isSigned;
};

class ExprTest : public WriterTest
{
  protected:
	// The base set-up runs first because the next statement already uses the module. The metadata
	// has to be there before a body is written; otherwise operations could print with a contract
	// flag, as the call in the CallsTest cases does.
	void SetUp() override
	{
		WriterTest::SetUp();
		/* Without contraction the rows show only the operation. */
		module->getOrInsertNamedMetadata("gpu.disablefpcontract");
	}

	// Gives the row a function of its own, so that value numbers start again at %0, and runs the
	// comparisons inside the body callback while the expression is at hand.
	void Check(const ExprRow &row)
	{
		// The mangled name and the type list must agree. The IR type of a and b is i32 in both
		// cases, so the letters i and j are what sets signed apart from unsigned.
		llvm::Function *function =
			Declare("_Z5probeijlmfdsDv4_f", Void(),
		            {I32(), I32(), I64(), I64(), F32(), F64(), I16(), llvm::FixedVectorType::get(F32(), 4)});
		Write(function,
		      [&](ProbeWriter &w)
		      {
				  Args args(w);
				  const BuiltinExpr result = row.build(w, args);
				  EXPECT_EQ(ValueText(result.Value()), row.expected) << row.what;
				  EXPECT_EQ(result.isSigned, row.isSigned) << row.what;
				  w.ReturnVoid();
			  });
		// The return written above ends the block, without which the function would not verify.
		// Erasing the function afterwards frees its name for the next row.
		ExpectVerifies(function);
		function->eraseFromParent();
	}
};

TEST_F(ExprTest, ConstantsAreOneBitPatternSeenTwoWays)
{
	// Double literals pass through single precision: 1.0e-50 is below the smallest float and
	// becomes zero, and 0.1 against a double keeps the rounding of the float. For -1 against an
	// i64 the flag of the left operand decides: unsigned gives 4294967295, signed gives -1.
	const ExprRow rows[] = {
		{"integer 1 in a float context is the smallest denormal", [](ProbeWriter &, Args &r) { return r.x + 1u; },
	     "%0 = fadd float %x, 0x36A0000000000000", true},
		{"1.0 is one", [](ProbeWriter &, Args &r) { return r.x + 1.0; }, "%0 = fadd float %x, 1.000000e+00", true},
		{"float infinity bits against a double", [](ProbeWriter &, Args &r) { return r.y + 0x7F800000u; },
	     "%0 = fadd double %y, 0x7FF0000000000000", true},
		{"float quiet NaN bits against a double", [](ProbeWriter &, Args &r) { return r.y + 0x7FC00000u; },
	     "%0 = fadd double %y, 0x7FF8000000000000", true},
		{"double infinity bits against a double",
	     [](ProbeWriter &, Args &r) { return r.y + uint64_t(0x7FF0000000000000ull); },
	     "%0 = fadd double %y, 0x7FF0000000000000", true},
		{"double infinity bits against an i64",
	     [](ProbeWriter &, Args &r) { return r.d + uint64_t(0x7FF0000000000000ull); },
	     "%0 = add i64 %d, 9218868437227405312", false},
		{"1.0 against an i32 is its single bits", [](ProbeWriter &, Args &r) { return r.a + 1.0; },
	     "%0 = add nsw i32 %a, 1065353216", true},
		{"1.0 against an i64 is its single bits", [](ProbeWriter &, Args &r) { return r.c + 1.0; },
	     "%0 = add nsw i64 %c, 1065353216", true},
		{"-1 meeting an unsigned i64 is zero-extended", [](ProbeWriter &, Args &r) { return r.d + int32_t(-1); },
	     "%0 = add i64 %d, 4294967295", false},
		{"-1 meeting a signed i64 is sign-extended", [](ProbeWriter &, Args &r) { return r.c + int32_t(-1); },
	     "%0 = add nsw i64 %c, -1", true},
		{"a double literal is held in single precision",
	     [](ProbeWriter &w, Args &) { return w.FloatConstant(1.0e-50); }, "float 0.000000e+00", true},
		{"0.1 as a double operand is the single 0.1", [](ProbeWriter &, Args &r) { return r.y * 0.1; },
	     "%0 = fmul double %y, 0x3FB99999A0000000", true},
		{"a scalar constant splats over a vector", [](ProbeWriter &, Args &r) { return r.v + 1.0; },
	     "%0 = fadd <4 x float> %v, <float 1.000000e+00, float 1.000000e+00, float 1.000000e+00, float "
	     "1.000000e+00>",
	     true},
		{"writer constants", [](ProbeWriter &w, Args &) { return w.Uint64Constant(5); }, "i64 5", false},
	};
	for (const ExprRow &row : rows)
	{
		Check(row);
	}
}

// The left operand rules in arithmetic: the right one is converted to its type, and its flag picks
// the signed or unsigned instruction. So a / b is sdiv although b is unsigned, and swapping the
// two gives udiv.
TEST_F(ExprTest, OperatorsTakeTheLeftOperandsTypeAndFlag)
{
	// The shift operator ignores the flag: -1 >> 31 gives 1, while AShr gives -1. In the float
	// rows == is ordered and != unordered, so with a NaN the first is false and the second true.
	// Masking with all ones emits nothing and returns the operand itself. Integer negation has no
	// nsw, so negating the smallest value wraps instead of giving poison. The sign bit is taken
	// from the bitcast float; -2147483648 is 0x80000000.
	const ExprRow rows[] = {
		{"the right side is cut to the left type", [](ProbeWriter &, Args &r) { return r.a - r.d; },
	     "%1 = sub nsw i32 %a, %0", true},
		{"unsigned left operand: no nsw", [](ProbeWriter &, Args &r) { return r.b * r.a; }, "%0 = mul i32 %b, %a",
	     false},
		{"shift right is logical for signed values", [](ProbeWriter &, Args &r) { return r.a >> 31; },
	     "%0 = lshr i32 %a, 31", true},
		{"AShr is arithmetic", [](ProbeWriter &w, Args &r) { return w.AShr(r.a, 31); }, "%0 = ashr i32 %a, 31", true},
		{"signed division", [](ProbeWriter &, Args &r) { return r.a / r.b; }, "%0 = sdiv i32 %a, %b", true},
		{"unsigned division clears the flag", [](ProbeWriter &, Args &r) { return r.b / r.a; }, "%0 = udiv i32 %b, %a",
	     false},
		{"unsigned remainder", [](ProbeWriter &, Args &r) { return r.b % 3u; }, "%0 = urem i32 %b, 3", false},
		{"floating remainder", [](ProbeWriter &, Args &r) { return r.x % 2.0; }, "%0 = frem float %x, 2.000000e+00",
	     true},
		{"x & all ones is x", [](ProbeWriter &, Args &r) { return r.b & BuiltinValue::AllOnes32(); }, "i32 %b", false},
		{"negation of an integer has no flags", [](ProbeWriter &, Args &r) { return -r.a; }, "%0 = sub i32 0, %a",
	     true},
		{"negation of a float", [](ProbeWriter &, Args &r) { return -r.x; }, "%0 = fneg float %x", true},
		{"complement", [](ProbeWriter &, Args &r) { return ~r.b; }, "%0 = xor i32 %b, -1", false},
		{"a constant minus an expression", [](ProbeWriter &, Args &r) { return 1.0 - r.x; },
	     "%0 = fsub float 1.000000e+00, %x", true},
		{"signed compare", [](ProbeWriter &, Args &r) { return BuiltinExpr(r.a < r.b); }, "%0 = icmp slt i32 %a, %b",
	     true},
		{"unsigned compare", [](ProbeWriter &, Args &r) { return BuiltinExpr(r.b >= r.a); }, "%0 = icmp uge i32 %b, %a",
	     true},
		{"floating equality is ordered", [](ProbeWriter &, Args &r) { return BuiltinExpr(r.x == r.x); },
	     "%0 = fcmp oeq float %x, %x", true},
		{"floating inequality is unordered", [](ProbeWriter &, Args &r) { return BuiltinExpr(r.x != r.y); },
	     "%1 = fcmp une float %x, %0", true},
		{"floating order", [](ProbeWriter &, Args &r) { return BuiltinExpr(r.x > 0.0); },
	     "%0 = fcmp ogt float %x, 0.000000e+00", true},
		{"a float as a condition", [](ProbeWriter &, Args &r) { return BuiltinExpr(BuiltinCondition(r.x)); },
	     "%0 = fcmp une float %x, 0.000000e+00", true},
		{"an integer as a condition", [](ProbeWriter &, Args &r) { return BuiltinExpr(BuiltinCondition(r.b)); },
	     "%0 = icmp ne i32 %b, 0", true},
		{"select takes the wrapped operand's type",
	     [](ProbeWriter &w, Args &r) { return BuildSelect(w, BuiltinCondition(r.a), 1.0, r.x); },
	     "%1 = select i1 %0, float 1.000000e+00, float %x", true},
		{"sign bit", [](ProbeWriter &w, Args &r) { return w.SignBit(r.x); }, "%1 = and i32 %0, -2147483648", false},
	};
	for (const ExprRow &row : rows)
	{
		Check(row);
	}
}

// CastTo between a float and an integer of the same size keeps the bits, while ConvertTo keeps the
// numeric value: for 1.0 the first gives 1065353216 and the second 1.
TEST_F(ExprTest, CastsAndConversions)
{
	// The flag given to ConvertTo picks fptosi or fptoui, but when the source is an integer its
	// own flag decides how it is extended. Widen likewise extends by the flag of the source, and
	// its argument only sets the flag of the result. Replacing the exponent field with 127 means
	// or-ing in 127 << 23, which is 1065353216.
	const ExprRow rows[] = {
		{"a true scalar becomes 1",
	     [](ProbeWriter &w, Args &)
	     { return BuiltinExpr(&w, false, w.builder.getTrue()).CastTo(w.builder.getInt32Ty(), false); },
	     "i32 1", false},
		{"a true lane becomes all ones",
	     [](ProbeWriter &w, Args &)
	     {
			 // Booleans follow the OpenCL rule for comparison results: 1 for a scalar, -1 in the
			 // lanes of a vector. The input is a constant, so the result folds to a constant and
			 // no instruction is printed.
			 return BuiltinExpr(&w, false, w.builder.getTrue())
		         .CastTo(llvm::FixedVectorType::get(w.builder.getInt32Ty(), 4), true);
		 },
	     "<4 x i32> <i32 -1, i32 -1, i32 -1, i32 -1>", true},
		{"a scalar splats with one insert per lane",
	     [](ProbeWriter &w, Args &r)
	     { return r.a.CastTo(llvm::FixedVectorType::get(w.builder.getInt32Ty(), 4), true); },
	     "%3 = insertelement <4 x i32> %2, i32 %a, i32 3", true},
		{"CastTo float to i32 reinterprets",
	     [](ProbeWriter &w, Args &r) { return r.x.CastTo(w.builder.getInt32Ty(), false); },
	     "%0 = bitcast float %x to i32", false},
		{"ConvertTo float to signed i32",
	     [](ProbeWriter &w, Args &r) { return r.x.ConvertTo(w.builder.getInt32Ty(), true); },
	     "%0 = fptosi float %x to i32", true},
		{"ConvertTo float to unsigned i32 still carries the flag",
	     [](ProbeWriter &w, Args &r) { return r.x.ConvertTo(w.builder.getInt32Ty(), false); },
	     "%0 = fptoui float %x to i32", true},
		{"ConvertTo of a signed i16 sign-extends whatever it is asked",
	     [](ProbeWriter &w, Args &r) { return r.h.ConvertTo(w.builder.getInt32Ty(), false); },
	     "%0 = sext i16 %h to i32", true},
		{"unsigned integer to float",
	     [](ProbeWriter &w, Args &r) { return r.b.ConvertTo(w.builder.getFloatTy(), false); },
	     "%0 = uitofp i32 %b to float", true},
		{"double to float narrows", [](ProbeWriter &w, Args &r) { return r.y.CastTo(w.builder.getFloatTy(), true); },
	     "%0 = fptrunc double %y to float", true},
		{"an unsigned widen", [](ProbeWriter &, Args &r) { return r.b.Widen(true); }, "%0 = zext i32 %b to i64", true},
		{"a signed widen", [](ProbeWriter &, Args &r) { return r.a.Widen(false); }, "%0 = sext i32 %a to i64", false},
		{"bits of a float", [](ProbeWriter &, Args &r) { return r.y.BitcastToInt(true); },
	     "%0 = bitcast double %y to i64", true},
		{"a float from bits", [](ProbeWriter &, Args &r) { return r.d.BitcastToFloat(); },
	     "%0 = bitcast i64 %d to double", true},
		{"half promotes to float",
	     [](ProbeWriter &w, Args &r) { return w.PromoteHalfToFloat(r.x.CastTo(w.builder.getHalfTy(), true)); },
	     "%1 = fpext half %0 to float", true},
		{"other types stay", [](ProbeWriter &w, Args &r) { return w.PromoteHalfToFloat(r.b); }, "i32 %b", true},
		{"a float's exponent field replaced", [](ProbeWriter &w, Args &r) { return w.ReplaceExponentField(r.x, 127); },
	     "%2 = or i32 %1, 1065353216", false},
		{"a size mismatch fails the compile with a valid value",
	     [](ProbeWriter &w, Args &r) { return r.x.CastTo(w.builder.getInt64Ty(), true); }, "i64 undef", true},
	};
	for (const ExprRow &row : rows)
	{
		Check(row);
	}
	// The size mismatch in the last row, a 32-bit float cast to i64, does not stop the writer: it
	// yields undef so that the function still verifies, and it records a failure. That failure has
	// to be reported here, after the rows have run.
	EXPECT_TRUE(FlushCompileFailures(*module));
}

} // namespace

namespace
{

/* The helpers the integer, atomic and math expansions share. */
TEST_F(ExprTest, ExpressionBuilderHelpers)
{
	// The exponent is placed just above the fraction bits: for a float 1 << 23 is 8388608, for a
	// half 1 << 10 is 1024. The fraction of 1.0 is zero, so in the constant rows only the exponent
	// is left.
	const ExprRow rows[] = {
		{"an atomic maximum returns the old value with the pointer's signedness",
	     [](ProbeWriter &w, Args &)
	     {
			 // A stack slot gives the atomic an address without another parameter. The result
			 // takes its flag from this pointer expression, so it is signed although the operand
			 // 5u is not.
			 const BuiltinExpr pointer(&w, true, w.builder.CreateAlloca(w.builder.getInt32Ty()));
			 return w.AtomicRMW(llvm::AtomicRMWInst::Max, pointer, 5u);
		 },
	     "%1 = atomicrmw max i32* %0, i32 5 monotonic, align 4", true},
		{"an atomic exchange converts its operand to the pointee",
	     [](ProbeWriter &w, Args &r)
	     {
			 // The slot is %0 and the i32 argument widened to i64 is %1, which makes the exchange
			 // %2. Its alignment of 8 comes from the i64 it points to.
			 const BuiltinExpr pointer(&w, false, w.builder.CreateAlloca(w.builder.getInt64Ty()));
			 return w.AtomicRMW(llvm::AtomicRMWInst::Xchg, pointer, r.a);
		 },
	     "%2 = atomicrmw xchg i64* %0, i64 %1 monotonic, align 8", false},
		{"the fraction of 1.0 is zero", [](ProbeWriter &w, Args &) { return w.MantissaBits(w.FloatConstant(1.0f), 0); },
	     "i32 0", false},
		{"the fraction of 1.0 with the smallest normal exponent",
	     [](ProbeWriter &w, Args &) { return w.MantissaBits(w.FloatConstant(1.0f), 1); }, "i32 8388608", false},
		{"a half's fraction field and exponent at bit 10",
	     [](ProbeWriter &w, Args &r) { return w.MantissaBits(r.x.CastTo(w.builder.getHalfTy(), true), 1); },
	     "%3 = or i16 %2, 1024", false},
		{"another type gives the exponent unshifted", [](ProbeWriter &w, Args &r) { return w.MantissaBits(r.y, 1); },
	     "%2 = or i64 %1, 1", false},
	};
	for (const ExprRow &row : rows)
	{
		Check(row);
	}
}

} // namespace
