/*
 * The seven clean-up steps, each on small functions: a table of inputs with
 * what the function must and must not hold afterwards, and the shift pairs
 * executed on the host before and after.
 */
#include <random>

#include "builtins/tests/host_jit_support.h"
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/spurious_opts.h"

namespace
{

// Runs EliminateSpuriousOptsPass on small functions and judges it both by the resulting text and
// by the values computed. Clean works on one named function of the current module, so Parse has to
// come first, and it validates the module before returning what the pass preserved. The table test
// then searches the printed function for text that must be present or absent. The last test
// compiles and runs its functions, cleans them in place, compiles again and compares the results.
class SpuriousOptsTest : public HostTest
{
  protected:
	llvm::PreservedAnalyses Clean(const char *function = "f")
	{
		// New managers for each call, so that no analysis cached for an earlier module or an
		// earlier state of the function can reach the pass.
		TargetAnalysisManagers analyses;
		llvm::PreservedAnalyses preserved =
			EliminateSpuriousOptsPass().run(*module->getFunction(function), analyses.functions);
		ExpectValid();
		return preserved;
	}
	// Prints the function alone. Declarations of conversion builtins stay in the module after
	// their calls are gone, and printing the whole module would make the checks for absent names
	// fail.
	std::string Text(const char *function = "f") { return PrintIR(module->getFunction(function)); }
};

struct CleanupCase
{
	// Shown when a check fails, to tell which row it was.
	const char *name;
	const char *input; /* the module */
	// Value names are part of the match: finding ret i32 %b shows that the second call is still
	// the one returned. Renaming a value in the input means changing this text as well.
	const char *holds; /* text the function holds afterwards */
	// Left empty when the row has nothing to exclude.
	const char *lacks; /* text it no longer holds */
};

const char *const OPENCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

// Rewrites are listed beside near misses that must stay. Shifting an i32 left and then
// arithmetically right by 16 sign-extends its low half, hence sext i16, while a logical right
// shift would zero-extend. For ((x << 32) + y) >> 32 the low half of the shifted x is zero, so no
// carry leaves the low half, and the upper half is a 32-bit add of x's low word and y's high word.
// A shift by 40 does not line up with a word and is left alone.
TEST_F(SpuriousOptsTest, EachStepRewritesItsPatternOnly)
{
	const std::string ocl = OPENCL;
	// A conversion round trip may go only if the middle type holds every source value. A float has
	// 24 significant bits, so each i16 survives, but the i32 16777217 would come back as 16777216.
	// In the mangled names i is int and j is unsigned int, so convert_uintj is an identity and
	// convert_intj a change of signedness. A mask on an i32 shift amount goes only if its low five
	// bits are all set, as in 31 or 63 but not 15. An extern_weak global may resolve to null,
	// unlike an alloca, so its comparison stays.
	const CleanupCase cases[] = {
		{"sign extension by shifts",
	     "define i32 @f(i32 %x) {\n  %s = shl i32 %x, 16\n  %r = ashr i32 %s, 16\n"
	     "  ret i32 %r\n}\n",
	     "sext i16", "ashr"},
		{"64-bit shift pair of 16 stays",
	     "define i64 @f(i64 %x) {\n  %s = shl i64 %x, 16\n  %r = ashr i64 %s, 16\n"
	     "  ret i64 %r\n}\n",
	     "ashr i64 %s, 16", "sext"},
		{"logical pair stays",
	     "define i32 @f(i32 %x) {\n  %s = shl i32 %x, 16\n  %r = lshr i32 %s, 16\n  ret i32 %r\n}\n", "lshr i32 %s, 16",
	     "sext"},
		{"64-bit add of a 32 shift narrows",
	     "define i64 @f(i64 %x, i64 %y) {\n  %s = shl i64 %x, 32\n"
	     "  %a = add i64 %s, %y\n  %r = ashr i64 %a, 32\n  ret i64 %r\n}\n",
	     "add i32", "ashr i64 %a"},
		{"64-bit add of a 40 shift stays",
	     "define i64 @f(i64 %x, i64 %y) {\n  %s = shl i64 %x, 40\n"
	     "  %a = add i64 %s, %y\n  %r = ashr i64 %a, 40\n  ret i64 %r\n}\n",
	     "ashr i64 %a, 40", "add i32"},
		{"lane round trip",
	     "define float @f(<4 x float> %v, float %e) {\n"
	     "  %i = insertelement <4 x float> %v, float %e, i32 2\n"
	     "  %x = extractelement <4 x float> %i, i32 2\n  ret float %x\n}\n",
	     "ret float %e", "extractelement"},
		{"other lane stays",
	     "define float @f(<4 x float> %v, float %e) {\n"
	     "  %i = insertelement <4 x float> %v, float %e, i32 2\n"
	     "  %x = extractelement <4 x float> %i, i32 1\n  ret float %x\n}\n",
	     "extractelement <4 x float> %i, i32 1", ""},
		{"overwritten lane",
	     "define <4 x float> @f(<4 x float> %v, float %e, float %g) {\n"
	     "  %i = insertelement <4 x float> %v, float %e, i32 2\n"
	     "  %j = insertelement <4 x float> %i, float %g, i32 2\n  ret <4 x float> %j\n}\n",
	     "insertelement <4 x float> %v, float %g", "%i ="},
		{"short through float",
	     "declare float @_Z13convert_floats(i16)\ndeclare i16 @_Z13convert_shortf(float)\n"
	     "define i16 @f(i16 %s) {\n  %a = call float @_Z13convert_floats(i16 %s)\n"
	     "  %b = call i16 @_Z13convert_shortf(float %a)\n  ret i16 %b\n}\n",
	     "ret i16 %s", "convert_short"},
		{"int through float stays",
	     "declare float @_Z13convert_floati(i32)\ndeclare i32 @_Z11convert_intf(float)\n"
	     "define i32 @f(i32 %s) {\n  %a = call float @_Z13convert_floati(i32 %s)\n"
	     "  %b = call i32 @_Z11convert_intf(float %a)\n  ret i32 %b\n}\n",
	     "ret i32 %b", ""},
		{"int through char stays",
	     "declare i8 @_Z12convert_chari(i32)\ndeclare i32 @_Z11convert_intc(i8)\n"
	     "define i32 @f(i32 %s) {\n  %a = call i8 @_Z12convert_chari(i32 %s)\n"
	     "  %b = call i32 @_Z11convert_intc(i8 %a)\n  ret i32 %b\n}\n",
	     "ret i32 %b", ""},
		{"char through int",
	     "declare i32 @_Z11convert_intc(i8)\ndeclare i8 @_Z12convert_chari(i32)\n"
	     "define i8 @f(i8 %s) {\n  %a = call i32 @_Z11convert_intc(i8 %s)\n"
	     "  %b = call i8 @_Z12convert_chari(i32 %a)\n  ret i8 %b\n}\n",
	     "ret i8 %s", ""},
		{"float through short stays",
	     "declare i16 @_Z13convert_shortf(float)\ndeclare float @_Z13convert_floats(i16)\n"
	     "define float @f(float %s) {\n  %a = call i16 @_Z13convert_shortf(float %s)\n"
	     "  %b = call float @_Z13convert_floats(i16 %a)\n  ret float %b\n}\n",
	     "ret float %b", ""},
		{"saturating trip stays",
	     "declare i32 @_Z11convert_intc(i8)\ndeclare i8 @_Z16convert_char_sati(i32)\n"
	     "define i8 @f(i8 %s) {\n  %a = call i32 @_Z11convert_intc(i8 %s)\n"
	     "  %b = call i8 @_Z16convert_char_sati(i32 %a)\n  ret i8 %b\n}\n",
	     "ret i8 %b", ""},
		{"same-signedness identity",
	     "declare i32 @_Z12convert_uintj(i32)\n"
	     "define i32 @f(i32 %u) {\n  %a = call i32 @_Z12convert_uintj(i32 %u)\n"
	     "  ret i32 %a\n}\n",
	     "ret i32 %u", "call"},
		{"signedness change stays",
	     "declare i32 @_Z11convert_intj(i32)\n"
	     "define i32 @f(i32 %u) {\n  %a = call i32 @_Z11convert_intj(i32 %u)\n"
	     "  ret i32 %a\n}\n",
	     "ret i32 %a", ""},
		{"conversion chain",
	     "define float @f(float %x) {\n  %i = fptosi float %x to i32\n"
	     "  %d = sitofp i32 %i to float\n  %i2 = fptosi float %d to i32\n"
	     "  %d2 = sitofp i32 %i2 to float\n  %s = fadd float %d, %d2\n  ret float %s\n}\n",
	     "fadd float %d, %d\n", "%i2"},
		{"mask of a shift amount",
	     "define i32 @f(i32 %x, i32 %y) {\n  %m = and i32 %y, 31\n  %r = shl i32 %x, %m\n"
	     "  ret i32 %r\n}\n",
	     "shl i32 %x, %y", ""},
		{"narrower mask stays",
	     "define i32 @f(i32 %x, i32 %y) {\n  %m = and i32 %y, 15\n  %r = shl i32 %x, %m\n"
	     "  ret i32 %r\n}\n",
	     "shl i32 %x, %m", ""},
		{"16-bit mask stays",
	     "define i16 @f(i16 %x, i16 %y) {\n  %m = and i16 %y, 31\n  %r = shl i16 %x, %m\n"
	     "  ret i16 %r\n}\n",
	     "shl i16 %x, %m", ""},
		{"vector mask",
	     "define <2 x i32> @f(<2 x i32> %x, <2 x i32> %y) {\n  %m = and <2 x i32> %y, <i32 63, i32 31>\n"
	     "  %r = lshr <2 x i32> %x, %m\n  ret <2 x i32> %r\n}\n",
	     "lshr <2 x i32> %x, %y", ""},
		{"null compare of a local",
	     "define i1 @f() {\n  %a = alloca i32\n  %c = icmp eq i32* %a, null\n  ret i1 %c\n}\n", "ret i1 false", "icmp"},
		{"null above a global", "@g = global i32 0\ndefine i1 @f() {\n  %c = icmp ugt i32* null, @g\n  ret i1 %c\n}\n",
	     "ret i1 false", "icmp"},
		{"null compare of a weak global stays",
	     "@g = extern_weak global i32\ndefine i1 @f() {\n  %c = icmp ne i32* @g, null\n  ret i1 %c\n}\n", "icmp ne",
	     ""},
		{"null compare of a loaded pointer stays",
	     "define i1 @f(i32** %p) {\n  %q = load i32*, i32** %p\n  %c = icmp eq i32* %q, null\n  ret i1 %c\n}\n",
	     "icmp eq", ""},
		{"dot product accumulation",
	     "declare i32 @\"_Z10ZUL::DotU8jjj\"(i32, i32, i32)\n"
	     "define i32 @f(i32 %a, i32 %b, i32 %z) {\n"
	     "  %d = call i32 @\"_Z10ZUL::DotU8jjj\"(i32 %a, i32 %b, i32 0)\n"
	     "  %s = add i32 %d, %z\n  ret i32 %s\n}\n",
	     "(i32 %a, i32 %b, i32 %z)", "add"},
		{"only an add accumulates",
	     "declare i32 @\"_Z10ZUL::DotU8jjj\"(i32, i32, i32)\n"
	     "define i32 @f(i32 %a, i32 %b, i32 %z) {\n"
	     "  %d = call i32 @\"_Z10ZUL::DotU8jjj\"(i32 %a, i32 %b, i32 0)\n"
	     "  %s = xor i32 %d, %z\n  ret i32 %s\n}\n",
	     "xor i32 %d, %z", ""},
	};
	for (const CleanupCase &row : cases)
	{
		// Each row defines its own @f, the default name for Clean and Text, so each row needs a
		// fresh module.
		Parse(row.input);
		ASSERT_TRUE(module) << row.name;
		Clean();
		std::string text = Text();
		EXPECT_NE(text.find(row.holds), std::string::npos) << row.name << "\n" << text;
		// An empty string is found in any text, so the search for absent text would always fail
		// for rows that leave this field empty.
		if (*row.lacks != '\0')
		{
			EXPECT_EQ(text.find(row.lacks), std::string::npos) << row.name << "\n" << text;
		}
	}
}

TEST_F(SpuriousOptsTest, CacheConfiguredBuiltinsOnlyInOpenCL)
{
	// The same body is used twice, first without the OpenCL version metadata and then with it, so
	// the metadata alone accounts for the different outcome.
	const char *body = "declare i32 @_Z25__builtin_ZUL_global_loadPU3AS1iii(i32 addrspace(1)*, i32, i32)\n"
					   "declare void @_Z26__builtin_ZUL_global_storePU3AS1iiii(i32 addrspace(1)*, i32, i32, i32)\n"
					   "define void @f(i32 addrspace(1)* %p) {\n"
					   "  %v = call i32 @_Z25__builtin_ZUL_global_loadPU3AS1iii(i32 addrspace(1)* %p, i32 1, i32 2)\n"
					   "  call void @_Z26__builtin_ZUL_global_storePU3AS1iiii(i32 addrspace(1)* %p, i32 %v, i32 0, "
					   "i32 4)\n  ret void\n}\n";
	Parse(body);
	// Outside OpenCL the builtin calls stay as they are, and the pass reports no change.
	EXPECT_TRUE(Clean().areAllPreserved());
	Parse((std::string(body) + OPENCL).c_str());
	llvm::PreservedAnalyses preserved = Clean();
	// A call is replaced by a load or store in the same block, so the control flow and the
	// dominator tree stay valid.
	EXPECT_TRUE(preserved.getChecker<llvm::DominatorTreeAnalysis>().preserved());
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	std::string text = Text();
	EXPECT_NE(text.find("load i32, i32 addrspace(1)* %p, align 4, !gpuCacheCfg"), std::string::npos) << text;
	// The new load does not take over the name %v. The unnamed entry block prints as %0, so the
	// load is %1, and the store must use it.
	EXPECT_NE(text.find("store i32 %1, i32 addrspace(1)* %p, align 4, !gpuCacheCfg"), std::string::npos) << text;
}

/* ((x << C) + y) >> C and ashr(shl) pairs on the host, over edge and random
 * inputs, before and after. */
TEST_F(SpuriousOptsTest, ShiftPairsComputeTheSameValues)
{
	// wide_a and wide_l cover both operand orders of the add and both kinds of right shift, and
	// wide_40 is the near miss that must stay. All the functions take two i64 and return one, even
	// where %y is unused, so that a single function type can call them all.
	const char *text = "define i64 @wide_a(i64 %x, i64 %y) {\n  %s = shl i64 %x, 32\n  %a = add i64 %s, %y\n"
					   "  %r = ashr i64 %a, 32\n  ret i64 %r\n}\n"
					   "define i64 @wide_l(i64 %x, i64 %y) {\n  %s = shl i64 %x, 32\n  %a = add i64 %y, %s\n"
					   "  %r = lshr i64 %a, 32\n  ret i64 %r\n}\n"
					   "define i64 @wide_40(i64 %x, i64 %y) {\n  %s = shl i64 %x, 40\n  %a = add i64 %s, %y\n"
					   "  %r = ashr i64 %a, 40\n  ret i64 %r\n}\n"
					   "define i64 @pair(i64 %x, i64 %y) {\n  %s = shl i64 %x, 32\n  %r = ashr i64 %s, 32\n"
					   "  ret i64 %r\n}\n"
					   "define i64 @pair16(i64 %x, i64 %y) {\n  %t = trunc i64 %x to i32\n  %s = shl i32 %t, 16\n"
					   "  %r = ashr i32 %s, 16\n  %e = sext i32 %r to i64\n  ret i64 %e\n}\n";
	const char *names[] = {"wide_a", "wide_l", "wide_40", "pair", "pair16"};
	// These pairs aim at carries and sign bits. With x = 0xFFFFFFFF and y = 0x100000000, x << 32
	// is 0xFFFFFFFF00000000 and adding y wraps to 0; the narrowed add gives 0xFFFFFFFF + 1 = 0 as
	// well. The second pair sums to 0xFFFFFFFEFFFFFFFF, whose upper half is sign-extended by
	// wide_a and zero-extended by wide_l.
	std::vector<std::pair<uint64_t, uint64_t>> inputs = {{0, 0},
	                                                     {~0ull, ~0ull},
	                                                     {0x80000000ull, 0x7FFFFFFFFFFFFFFFull},
	                                                     {0xFFFFFFFFull, 0x100000000ull},
	                                                     {0x12345678ull, 0xFFFFFFFF00000000ull}};
	// The fixed seed makes a failure repeatable.
	std::mt19937_64 random(99);
	for (int i = 0; i < 200; ++i)
		inputs.emplace_back(random(), random());
	using Function = uint64_t(uint64_t, uint64_t);
	auto runAll = [&]()
	{
		// Filled in the order of names and then of inputs, five functions by 205 pairs, so equal
		// positions in the two runs belong to the same call.
		std::vector<uint64_t> results;
		for (const char *name : names)
		{
			// Looked up again on every run, so the second run does not call through pointers
			// obtained before the second Compile.
			Function *function = Lookup<Function>(name);
			for (auto &[x, y] : inputs)
				results.push_back(function(x, y));
		}
		return results;
	};
	Parse(text);
	// The results to compare against have to be taken before Clean changes the functions.
	ASSERT_TRUE(Compile());
	std::vector<uint64_t> before = runAll();
	for (const char *name : names)
		Clean(name);
	// Without this check the comparison would also succeed if the pass had done nothing.
	EXPECT_EQ(Text("wide_a").find("ashr"), std::string::npos) << Text("wide_a");
	// Compiling again is what brings the cleaned functions into the second run.
	ASSERT_TRUE(Compile());
	EXPECT_EQ(before, runAll());
}

} // namespace
