/*
 * The common functions as the system's registry writes them: the
 * instructions chosen under each fast-math setting and API, and the
 * results executed on the host, compared bit for bit with the same
 * functions computed in C++ (signed zeros, NaN, integer extremes, the
 * edges of step and smoothstep).
 */
#include <cmath>
#include <limits>

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

#include "builtins/tests/host_jit_support.h"

namespace
{

// Tests the bodies that ParseAndWriteBuiltins writes for max, min, clamp, mix, step, smoothstep,
// sign, radians and degrees. Three tests write a module of declarations, then search the printed
// body for instruction text or take one call through FirstCall and read its fast-math flags. The
// last test writes a module of wrapper functions, compiles it and calls the wrappers through host
// function pointers. All of them work on the fixture's module, so the writing step has to come
// before a search, a rename or a lookup.
constexpr uint32_t kNoNaNs = 0x2;

// FirstCall walks the instructions in body order and expects a function that the module holds,
// whose calls name their callee directly. It returns null when nothing matches, so callers assert
// on the result before reading flags or operands.
class CommonBuiltinsTest : public HostTest
{
  protected:
	/* The first call of the named callee (a prefix of its name) in the
	 * function, or null. */
	llvm::CallInst *FirstCall(const char *function, const char *callee)
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
			// A prefix match lets one name cover the type suffix of an overloaded intrinsic:
			// "llvm.maxnum" finds both llvm.maxnum.f32 and llvm.maxnum.v2f32.
			if (call != nullptr && call->getCalledFunction()->getName().startswith(callee))
			{
				return call;
			}
		}
		return nullptr;
	}
};

// Looks for each row's texts in the printed body, in order, so a row fixes the instructions and
// their sequence but lets others stand between them.
TEST_F(CommonBuiltinsTest, InstructionsChosenPerTypeAndApi)
{
	struct Row
	{
		const char *function;
		// Value numbers such as %0 are part of the text, so an extra unnamed value ahead of a
		// listed instruction makes that row fail.
		std::vector<const char *> expected; /* in this order in the body */
	};
	const Row rows[] = {
		/* Split per lane; each lane calls the scalar form, written with a
		 * signed or an unsigned compare. */
		{"_Z3maxDv4_iS_",
	     {"extractelement <4 x i32> %0, i32 0", "call i32 @_Z3maxii", "extractelement <4 x i32> %0, i32 3",
	      "call i32 @_Z3maxii"}},
		{"_Z3maxii", {"icmp slt i32 %src0, %src1", "select i1 %0, i32 %src1, i32 %src0"}},
		{"_Z3minjj", {"icmp ult i32 %src0, %src1", "select i1 %0, i32 %src0, i32 %src1"}},
		/* Scalar bounds splat; maxnum then minnum on the whole vector. */
		{"_Z5clampDv4_fff",
	     {"insertelement <4 x float> undef, float %min", "@llvm.maxnum.v4f32(<4 x float> %value",
	      "insertelement <4 x float> undef, float %max", "@llvm.minnum.v4f32"}},
		/* An integer clamp calls max and min by name. */
		{"_Z5clampiii", {"call i32 @_Z3maxii(i32 %value, i32 %min)", "call i32 @_Z3minii"}},
		{"_Z3mixfff", {"fsub contract float %Y, %X", "@llvm.fma.f32(float %0, float %A, float %X)"}},
		{"_Z4stepff",
	     {"fcmp contract olt float %Y, %X", "select contract i1 %0, float 0.000000e+00, float 1.000000e+00"}},
		{"_Z10smoothstepDhDhDh",
	     {"fpext half %start to float", "fpext half %end to float", "fpext half %X to float",
	      "fsub contract float %2, %0", "@llvm.qlu.recip.f32", "@_Z5clampfff(", "fmul", "@llvm.fma.f32",
	      "fptrunc float"}},
		{"_Z4signf",
	     {"fcmp contract oeq float %src, 0.0", "fcmp contract ogt float %src", "fcmp contract olt float %src"}},
		{"_Z7radiansd", {"fmul contract double %X, 0x3F91DF46A2529D39"}},
		{"_Z7degreesf", {"fmul contract float %X, 0x404CA5DC20000000"}},
	};
	// The caller does not list _Z3maxii, yet the table reads its body. It gets there because the
	// bodies written for the vector max and the integer clamp call it by name, so the writer has
	// to fill in functions that its own output needs.
	ParseAndWriteBuiltins(
		CallingModule({"<4 x i32> @_Z3maxDv4_iS_(<4 x i32>, <4 x i32>)", "i32 @_Z3minjj(i32, i32)",
	                   "<4 x float> @_Z5clampDv4_fff(<4 x float>, float, float)", "i32 @_Z5clampiii(i32, i32, i32)",
	                   "float @_Z3mixfff(float, float, float)", "float @_Z4stepff(float, float)",
	                   "half @_Z10smoothstepDhDhDh(half, half, half)", "float @_Z4signf(float)",
	                   "double @_Z7radiansd(double)", "float @_Z7degreesf(float)"},
	                  kOpenCL));
	for (const Row &row : rows)
	{
		const std::string body = Body(row.function);
		size_t at = 0;
		for (const char *text : row.expected)
		{
			const size_t found = body.find(text, at);
			EXPECT_NE(found, std::string::npos) << row.function << ": " << text << " after offset " << at << "\n"
												<< body;
			// The next search starts one past this hit, so a text listed twice has to occur twice:
			// the vector max row needs a second "call i32 @_Z3maxii" after lane 3 is extracted.
			// After a miss the offset stays where it was, and the remaining texts are still
			// checked from the last hit.
			at = found == std::string::npos ? at : found + 1;
		}
	}
	// The inner find gives the first fptrunc and the outer one searches from the character after
	// it, so npos means there is no second. That there is a first one is checked by the smoothstep
	// row above.
	EXPECT_EQ(Body("_Z10smoothstepDhDhDh").find("fptrunc", Body("_Z10smoothstepDhDhDh").find("fptrunc") + 1),
	          std::string::npos)
		<< "the float result is converted to half once";
	// The two checks form a pair: step is marked to be inlined always, while mix, written by the
	// same run, is not.
	EXPECT_TRUE(module->getFunction("_Z4stepff")->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_FALSE(module->getFunction("_Z3mixfff")->hasFnAttribute(llvm::Attribute::AlwaysInline));
}

// nmax and max both become llvm.maxnum, so the flags on the call are what tells them apart. The n
// forms promise a result when an operand is NaN, and a no-NaNs flag on their call would let the
// optimizer drop that promise.
TEST_F(CommonBuiltinsTest, NaNFormsIgnoreTheNoNaNsOption)
{
	BuiltinsWriterOptions options;
	// 0x19 does not contain the 0x2 bit, so it is added here, giving 0x1B. Without it the check
	// that max does carry the flag would fail.
	options.fastMathFlags = 0x19 | kNoNaNs;
	ParseAndWriteBuiltins(CallingModule({"float @_Z4nmaxff(float, float)", "float @_Z3maxff(float, float)",
	                                     "<2 x float> @_Z6nclampDv2_fS_S_(<2 x float>, <2 x float>, <2 x float>)",
	                                     "float @_Z4signf(float)"},
	                                    kGLSL),
	                      options);
	llvm::CallInst *nmax = FirstCall("_Z4nmaxff", "llvm.maxnum");
	llvm::CallInst *max = FirstCall("_Z3maxff", "llvm.maxnum");
	// clamp applies maxnum first and minnum second, so this takes the outer call of nclamp.
	llvm::CallInst *nclamp = FirstCall("_Z6nclampDv2_fS_S_", "llvm.minnum");
	// Stops the test here if a call is absent, since the checks below dereference all three
	// pointers.
	ASSERT_TRUE(nmax && max && nclamp);
	EXPECT_FALSE(nmax->hasNoNaNs());
	EXPECT_FALSE(nclamp->hasNoNaNs());
	EXPECT_TRUE(max->hasNoNaNs());
	EXPECT_TRUE(nmax->hasAllowReassoc()) << "only the no-NaNs flag is cleared";
	/* Under no-NaNs, sign does not test for zero to catch a NaN. */
	EXPECT_EQ(Body("_Z4signf").find("oeq"), std::string::npos);
}

// The callee chosen for mix depends on the name and the flags: under 0x19 the plain name gives
// llvm.qlu.lrp, while the "l:" name gives llvm.fma. The two l:smoothstep rows differ only in API,
// and the medium precision mark is expected under GLSL but not under SPIR-V.
TEST_F(CommonBuiltinsTest, ShaderMixAndSmoothstepFollowPrecision)
{
	struct Row
	{
		const char *api;
		// Copied unchanged into the writer's options. The scalar mix row sets all 32 bits and
		// expects fma under the plain name, where the first row expects lrp.
		uint32_t flags;
		const char *declaration;
		const char *function;
		const char *callee;     /* the call the body makes */
		bool reassocOrContract; /* on that call */
		bool mediumPrecision;   /* anywhere in the body */
	};
	const Row rows[] = {
		{kGLSL, 0x19, "<2 x float> @_Z3mixDv2_fS_S_(<2 x float>, <2 x float>, <2 x float>)", "_Z3mixDv2_fS_S_",
	     "llvm.qlu.lrp", false, false},
		{kGLSL, 0x19, "<2 x float> @\"_Z5l:mixDv2_fS_S_\"(<2 x float>, <2 x float>, <2 x float>)", "_Z5l:mixDv2_fS_S_",
	     "llvm.fma", true, true},
		{kGLSL, 0xFFFFFFFFu, "float @_Z3mixfff(float, float, float)", "_Z3mixfff", "llvm.fma", true, false},
		{kGLSL, 0x19, "float @\"_Z12l:smoothstepfff\"(float, float, float)", "_Z12l:smoothstepfff", "llvm.fma", true,
	     true},
		{kSPIRV, 0x19, "float @\"_Z12l:smoothstepfff\"(float, float, float)", "_Z12l:smoothstepfff", "llvm.fma", true,
	     false},
	};
	for (const Row &row : rows)
	{
		// The framework has already run SetUp once for the test. Running it again for each row
		// keeps functions and options of the previous row out of the next one.
		SetUp();
		BuiltinsWriterOptions options;
		options.fastMathFlags = row.flags;
		ParseAndWriteBuiltins(CallingModule({row.declaration}, row.api), options);
		llvm::CallInst *call = FirstCall(row.function, row.callee);
		ASSERT_NE(call, nullptr) << row.function << "\n" << Body(row.function);
		// Either flag is enough for a true row, but a false row demands that both are absent, as
		// on the lrp call.
		EXPECT_EQ(call->hasAllowReassoc() || call->hasAllowContract(), row.reassocOrContract) << row.function;
		// The mark may show in the function's own text or as a metadata name elsewhere in the
		// module, so both are searched. A false row requires that neither has it.
		EXPECT_EQ(Body(row.function).find("mediumPrecision") != std::string::npos ||
		              PrintIR(*module).find("!mediumPrecision") != std::string::npos,
		          row.mediumPrecision)
			<< row.function;
		// The std::string makes this a comparison of characters; two const char pointers would be
		// compared by address. Operand order matters for lrp because it is reversed against mix:
		// for x = 1, y = 3, a = 0.25 it computes 3 * 0.25 + 1 * 0.75 = 1.5.
		if (std::string(row.callee) == "llvm.qlu.lrp")
		{
			/* lrp(a, b, t) = a t + b (1 - t): mix(x, y, a) passes (y, x, a). */
			EXPECT_EQ(call->getArgOperand(0)->getName(), "Y");
			EXPECT_EQ(call->getArgOperand(1)->getName(), "X");
			EXPECT_EQ(call->getArgOperand(2)->getName(), "A");
		}
	}
}

/* The target's reciprocal, as the host computes it. */
float HostRecip(float x)
{
	// The smoothstep cases below have edge distances of 1 and 2, whose reciprocals 1 and 0.5 are
	// exact, so their results can be compared without a tolerance.
	return 1.0f / x;
}

/* Host wrappers around each built-in; vectors go through memory. */
const char *const kExecutedModule = R"(
declare i32 @_Z3maxii(i32, i32)
declare i32 @_Z3minjj(i32, i32)
declare float @_Z3maxff(float, float)
declare <4 x i32> @_Z3maxDv4_iS_(<4 x i32>, <4 x i32>)
declare float @_Z5clampfff(float, float, float)
declare i32 @_Z5clampiii(i32, i32, i32)
declare float @_Z3mixfff(float, float, float)
declare <2 x float> @_Z3mixDv2_fS_f(<2 x float>, <2 x float>, float)
declare float @_Z4stepff(float, float)
declare float @_Z10smoothstepfff(float, float, float)
declare float @_Z4signf(float)
declare i32 @_Z4signi(i32)
declare float @_Z7radiansf(float)
declare double @_Z7radiansd(double)
declare float @_Z7degreesf(float)

define i32 @max_i(i32 %a, i32 %b) {
  %r = call i32 @_Z3maxii(i32 %a, i32 %b)
  ret i32 %r
}
define i32 @min_u(i32 %a, i32 %b) {
  %r = call i32 @_Z3minjj(i32 %a, i32 %b)
  ret i32 %r
}
define float @max_f(float %a, float %b) {
  %r = call float @_Z3maxff(float %a, float %b)
  ret float %r
}
define void @max_v4(<4 x i32>* %a, <4 x i32>* %b, <4 x i32>* %out) {
  %x = load <4 x i32>, <4 x i32>* %a
  %y = load <4 x i32>, <4 x i32>* %b
  %r = call <4 x i32> @_Z3maxDv4_iS_(<4 x i32> %x, <4 x i32> %y)
  store <4 x i32> %r, <4 x i32>* %out
  ret void
}
define float @clamp_f(float %x, float %lo, float %hi) {
  %r = call float @_Z5clampfff(float %x, float %lo, float %hi)
  ret float %r
}
define i32 @clamp_i(i32 %x, i32 %lo, i32 %hi) {
  %r = call i32 @_Z5clampiii(i32 %x, i32 %lo, i32 %hi)
  ret i32 %r
}
define float @mix_f(float %x, float %y, float %a) {
  %r = call float @_Z3mixfff(float %x, float %y, float %a)
  ret float %r
}
define void @mix_v2(<2 x float>* %x, <2 x float>* %y, float %a, <2 x float>* %out) {
  %vx = load <2 x float>, <2 x float>* %x
  %vy = load <2 x float>, <2 x float>* %y
  %r = call <2 x float> @_Z3mixDv2_fS_f(<2 x float> %vx, <2 x float> %vy, float %a)
  store <2 x float> %r, <2 x float>* %out
  ret void
}
define float @step_f(float %edge, float %x) {
  %r = call float @_Z4stepff(float %edge, float %x)
  ret float %r
}
define float @smoothstep_f(float %a, float %b, float %x) {
  %r = call float @_Z10smoothstepfff(float %a, float %b, float %x)
  ret float %r
}
define float @sign_f(float %x) {
  %r = call float @_Z4signf(float %x)
  ret float %r
}
define i32 @sign_i(i32 %x) {
  %r = call i32 @_Z4signi(i32 %x)
  ret i32 %r
}
define float @radians_f(float %x) {
  %r = call float @_Z7radiansf(float %x)
  ret float %r
}
define double @radians_d(double %x) {
  %r = call double @_Z7radiansd(double %x)
  ret double %r
}
define float @degrees_f(float %x) {
  %r = call float @_Z7degreesf(float %x)
  ret float %r
}
)";

// Runs the written bodies as host code. The order is fixed: write the bodies, replace the target's
// reciprocal, compile, then look up the wrappers.
TEST_F(CommonBuiltinsTest, ResultsMatchTheHostBitForBit)
{
	ParseAndWriteBuiltins(std::string(kExecutedModule) + kOpenCL);
	Bind("host_recip.f32", &HostRecip);
	// Only the front of the name changes, so llvm.qlu.recip.f32 becomes host_recip.f32, the name
	// bound above. It has to follow the writing step, which creates the call, and precede Compile,
	// because the host has no code for the target's own intrinsic.
	Rename("llvm.qlu.recip", "host_recip");
	ASSERT_TRUE(Compile());
	auto *maxI = Lookup<int32_t(int32_t, int32_t)>("max_i");
	auto *minU = Lookup<uint32_t(uint32_t, uint32_t)>("min_u");
	auto *maxF = Lookup<float(float, float)>("max_f");
	auto *maxV4 = Lookup<void(const int32_t *, const int32_t *, int32_t *)>("max_v4");
	auto *clampF = Lookup<float(float, float, float)>("clamp_f");
	auto *clampI = Lookup<int32_t(int32_t, int32_t, int32_t)>("clamp_i");
	auto *mixF = Lookup<float(float, float, float)>("mix_f");
	auto *mixV2 = Lookup<void(const float *, const float *, float, float *)>("mix_v2");
	auto *stepF = Lookup<float(float, float)>("step_f");
	auto *smoothstepF = Lookup<float(float, float, float)>("smoothstep_f");
	auto *signF = Lookup<float(float)>("sign_f");
	auto *signI = Lookup<int32_t(int32_t)>("sign_i");
	auto *radiansF = Lookup<float(float)>("radians_f");
	auto *radiansD = Lookup<double(double)>("radians_d");
	auto *degreesF = Lookup<float(float)>("degrees_f");
	// One assertion covers all lookups, so a wrapper that was not found ends the test before a
	// null pointer is called.
	ASSERT_TRUE(maxI && minU && maxF && maxV4 && clampF && clampI && mixF && mixV2 && stepF && smoothstepF && signF &&
	            signI && radiansF && radiansD && degreesF);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Operator == takes -0.0 and 0.0 as equal and NaN as unequal to itself. Comparing the bits
	// tells the zeros apart and makes the check exact.
	auto same = [](float a, float b) { return BitsOf<uint32_t>(a) == BitsOf<uint32_t>(b); };

	const int32_t intMin = std::numeric_limits<int32_t>::min();
	const int32_t intMax = std::numeric_limits<int32_t>::max();
	EXPECT_EQ(maxI(intMin, intMax), intMax);
	// An unsigned compare would read -1 as 0xFFFFFFFF and pick it, so this case shows that the
	// signed form is used.
	EXPECT_EQ(maxI(-1, 0), 0);
	EXPECT_EQ(minU(0xFFFFFFFFu, 1u), 1u) << "unsigned compare";
	// llvm.maxnum returns the other operand when one is a quiet NaN.
	EXPECT_EQ(maxF(nan, 2.0f), 2.0f);
	EXPECT_EQ(maxF(-inf, -3.0f), -3.0f);
	// The larger value is in b, a, a, b for lanes 0 to 3, so a mixed-up lane or one choice made
	// for the whole vector changes the result.
	const int32_t a[4] = {1, -5, intMax, intMin};
	const int32_t b[4] = {2, -6, 0, intMin + 1};
	int32_t lanes[4] = {};
	maxV4(a, b, lanes);
	EXPECT_EQ(std::vector<int32_t>(lanes, lanes + 4), (std::vector<int32_t>{2, -5, intMax, intMin + 1}));

	EXPECT_EQ(clampF(2.0f, 0.0f, 1.0f), 1.0f);
	EXPECT_EQ(clampF(-2.0f, 0.0f, 1.0f), 0.0f);
	// maxnum(NaN, 0) gives 0, then minnum(0, 1) keeps 0. With minnum first the result would be 1.
	EXPECT_EQ(clampF(nan, 0.0f, 1.0f), 0.0f) << "maxnum drops the NaN";
	EXPECT_EQ(clampI(intMin, -7, 7), -7);
	EXPECT_EQ(clampI(intMax, -7, 7), 7);

	// The second row gives +0, not -0: 0 - (-0) is +0, and adding -0 to +0 * 0.5 leaves +0. The
	// last row has weight 1, where the rounded difference 0.7 - 0.1 need not lead back to exactly
	// 0.7, so the formula is the reference and not y.
	const float mixes[][3] = {{1.0f, 3.0f, 0.25f}, {-0.0f, 0.0f, 0.5f}, {1e30f, -1e30f, 0.75f}, {0.1f, 0.7f, 1.0f}};
	for (const auto &m : mixes)
	{
		// The reference has the same shape as the written body, one subtraction and one fused
		// multiply-add. A separate multiply and add would round twice and could differ in the last
		// bit.
		EXPECT_TRUE(same(mixF(m[0], m[1], m[2]), std::fma(m[1] - m[0], m[2], m[0]))) << m[0] << " " << m[1];
	}
	const float x2[2] = {1.0f, 10.0f};
	const float y2[2] = {2.0f, 20.0f};
	float mixed[2] = {};
	mixV2(x2, y2, 0.5f, mixed);
	EXPECT_EQ(mixed[0], 1.5f);
	EXPECT_EQ(mixed[1], 15.0f) << "the scalar weight applies to every lane";

	// The body yields 0 when x < edge under an ordered compare, and 1 otherwise. Equal inputs,
	// zeros of either sign and a NaN on either side all fail that compare and give 1.
	EXPECT_EQ(stepF(1.0f, 1.0f), 1.0f);
	EXPECT_EQ(stepF(nan, 1.0f), 1.0f);
	EXPECT_EQ(stepF(1.0f, nan), 1.0f);
	EXPECT_EQ(stepF(2.0f, 1.0f), 0.0f);
	EXPECT_EQ(stepF(-0.0f, 0.0f), 1.0f);

	// The position between the edges is clamped to 0..1 and put through t * t * (3 - 2t): t = 0.5
	// gives 0.25 * 2 = 0.5.
	EXPECT_EQ(smoothstepF(0.0f, 1.0f, 0.5f), 0.5f);
	EXPECT_EQ(smoothstepF(0.0f, 1.0f, -1.0f), 0.0f);
	EXPECT_EQ(smoothstepF(0.0f, 1.0f, 0.0f), 0.0f);
	EXPECT_EQ(smoothstepF(0.0f, 1.0f, 1.0f), 1.0f);
	EXPECT_EQ(smoothstepF(0.0f, 1.0f, 7.0f), 1.0f);
	// Edges that do not start at 0 show the offset and the scale: (3 - 2) * (1 / 2) = 0.5, which
	// the curve maps to 0.5.
	EXPECT_EQ(smoothstepF(2.0f, 4.0f, 3.0f), 0.5f);

	// -0.0 compares equal to 0.0, so the zero case has to hand back a zero with the sign of the
	// input.
	EXPECT_TRUE(same(signF(-0.0f), -0.0f));
	EXPECT_TRUE(same(signF(0.0f), 0.0f));
	// A NaN fails all three ordered compares and is left with +0.
	EXPECT_TRUE(same(signF(nan), 0.0f));
	EXPECT_EQ(signF(-inf), -1.0f);
	// If the denormal were flushed to zero, it would take the zero case and return 0.
	EXPECT_EQ(signF(1e-45f), 1.0f) << "a denormal has a sign";
	EXPECT_EQ(signI(-3), -1);
	// The smallest integer has no positive counterpart, so this would catch a form that relies on
	// negating the input.
	EXPECT_EQ(signI(intMin), -1);
	EXPECT_EQ(signI(0), 0);
	EXPECT_EQ(signI(intMax), 1);

	// These are the bits of the float nearest to pi, the same value as the 3.14159274f used for
	// degrees below.
	EXPECT_EQ(BitsOf<uint32_t>(radiansF(180.0f)), 0x40490FDBu);
	EXPECT_EQ(radiansD(180.0), 3.141592653589793);
	const float pi = 3.14159274f;
	// 0x42652EE1 is the single precision form of the 0x404CA5DC20000000 in the instruction table,
	// since LLVM prints float constants with the bits of a double. The expected value is therefore
	// the same single multiplication done on the host.
	EXPECT_TRUE(same(degreesF(pi), pi * BitsOf<float>(0x42652EE1u)));
}

} // namespace
