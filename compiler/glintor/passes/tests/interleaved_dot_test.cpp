/*
 * ReplaceMatmulByBuiltinPass: which fma chain pairs become the interleaved
 * dot-product built-in, and that the kernel's results stay those of the
 * chains when the built-in is a host dot product in long double.
 */
#include "passes/interleaved_dot.h"

#include <cmath>
#include <random>
#include <regex>

#include <llvm/IR/Instructions.h>

#include "passes/tests/host_run_support.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Describes one kernel for ChainKernel. The cases fill it by position, so the order of the fields
// matters; a field left out keeps its default.
struct ChainShape
{
	unsigned terms = 8;
	unsigned brokenTerm = 0; /* 0: none; else chain A's local operand is off by two there */
	// Chain B then ends one term early, so eight terms make 8 + 7 = 15 calls.
	bool lastPartnerMissing = false;
	bool partnerSwapped = false; /* chain B takes x as its second multiplicand */
	// Address space number written into the type of the local pointer and its loads.
	unsigned localSpace = 3;
};

/* Two chains over streamed lanes of one global vector and consecutive
 * local floats; the results go to out[0] and out[1]. */
std::string ChainKernel(const ChainShape &shape)
{
	// Builds the text of f: term k multiplies lane k of the global vector by local element 2k for
	// chain A and 2k + 1 for chain B, and each call takes the previous result of its chain as the
	// addend.
	const unsigned n = shape.terms;
	const std::string lanes = "<" + std::to_string(n) + " x float>";
	const std::string local = "float addrspace(" + std::to_string(shape.localSpace) + ")*";
	std::string text = "declare float @_Z3fmafff(float, float, float)\n"
	                   "define void @f(" +
	                   lanes + " addrspace(1)* %xp, " + local +
	                   " %lp, float %acc0, float %acc1, float* %out) {\nentry:\n"
	                   "  %xv = load " +
	                   lanes + ", " + lanes + " addrspace(1)* %xp\n";
	// Two elements more than the 2n of unbroken chains, since a break in the last term reads
	// element 2(n - 1) + 2 = 2n. Without them that text would use an undefined value.
	for (unsigned j = 0; j < 2 * n + 2; ++j)
	{
		const std::string index = std::to_string(j);
		text += "  %g" + index + " = getelementptr float, " + local + " %lp, i32 " + index + "\n";
		text += "  %l" + index + " = load float, " + local + " %g" + index + "\n";
	}
	// Names of the latest value of each chain, starting from the accumulators; after the loop they
	// name what is stored.
	std::string a = "%acc0", b = "%acc1";
	for (unsigned k = 0; k < n; ++k)
	{
		const std::string term = std::to_string(k);
		const std::string x = "%x" + term;
		text += "  " + x + " = extractelement " + lanes + " %xv, i32 " + term + "\n";
		// With brokenTerm 3, chain A reads element 8 instead of 6, so it is no longer next to
		// chain B's element 7. Term 0 can't be broken, as 0 means none.
		const unsigned aLocal = 2 * k + (shape.brokenTerm != 0 && k == shape.brokenTerm ? 2 : 0);
		text += "  %a" + term + " = call float @_Z3fmafff(float " + x + ", float %l" + std::to_string(aLocal) +
		        ", float " + a + ")\n";
		a = "%a" + term;
		// b keeps the name from the term before, so the store still uses a defined value.
		if (shape.lastPartnerMissing && k + 1 == n)
			continue;
		const std::string l = "%l" + std::to_string(2 * k + 1);
		text += "  %b" + term + " = call float @_Z3fmafff(float " +
		        (shape.partnerSwapped ? l + ", float " + x : x + ", float " + l) + ", float " + b + ")\n";
		b = "%b" + term;
	}
	text += "  store float " + a +
	        ", float* %out\n  %o1 = getelementptr float, float* %out, i32 1\n"
	        "  store float " +
	        b + ", float* %o1\n  ret void\n}\n!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
	return text;
}

/* The built-in as the host computes it: both sums in long double. */
std::string HostBuiltin(unsigned n)
{
	// Result lane s is acc[s] plus the sum of x[k] * l[2k + s]; for n = 2, lane 1 is acc1 + x0*l1
	// + x1*l3. The type x86_fp80 ties this to an x86 host.
	const std::string lanes = "<" + std::to_string(n) + " x float>";
	std::string text = "define <2 x float> @__builtin_ZUL_interleavedDotF" + std::to_string(n) + "(" + lanes +
	                   " %x, float* %l, <2 x float> %acc) {\n";
	for (unsigned side = 0; side < 2; ++side)
	{
		// The side is part of each value name because both sums live in one function, where a name
		// may be defined once.
		const std::string s = std::to_string(side);
		text += "  %p" + s + "_0 = extractelement <2 x float> %acc, i32 " + s + "\n";
		text += "  %s" + s + "_0 = fpext float %p" + s + "_0 to x86_fp80\n";
		for (unsigned k = 0; k < n; ++k)
		{
			// The running sum goes from %s<side>_k to %s<side>_k+1, so after n terms the total is
			// in %s<side>_n.
			const std::string at = s + "_" + std::to_string(k), next = s + "_" + std::to_string(k + 1);
			text += "  %x" + at + " = extractelement " + lanes + " %x, i32 " + std::to_string(k) + "\n";
			text += "  %xe" + at + " = fpext float %x" + at + " to x86_fp80\n";
			text += "  %g" + at + " = getelementptr float, float* %l, i32 " + std::to_string(2 * k + side) + "\n";
			text += "  %l" + at + " = load float, float* %g" + at + "\n";
			text += "  %le" + at + " = fpext float %l" + at + " to x86_fp80\n";
			// A product of two floats needs at most 48 significant bits and so is exact in the 64
			// of x86_fp80; only the additions round.
			text += "  %m" + at + " = fmul x86_fp80 %xe" + at + ", %le" + at + "\n";
			text += "  %s" + next + " = fadd x86_fp80 %s" + at + ", %m" + at + "\n";
		}
		// The one rounding to float. The fma chain rounds at each call instead, which is why the
		// results are compared with a tolerance.
		text += "  %r" + s + " = fptrunc x86_fp80 %s" + s + "_" + std::to_string(n) + " to float\n";
	}
	text += "  %v0 = insertelement <2 x float> undef, float %r0, i32 0\n"
			"  %v1 = insertelement <2 x float> %v0, float %r1, i32 1\n  ret <2 x float> %v1\n}\n";
	return text;
}

/* A kernel's start for two-term pairs: x0 and x1 are lanes of one global
 * vector. */
std::string TwoLaneKernelHead()
{
	// Leaves the body open: the caller appends the local loads, the calls, the stores, the return
	// and the version metadata.
	return "declare float @_Z3fmafff(float, float, float)\n"
		   "define void @f(<2 x float> addrspace(1)* %xp, float addrspace(3)* %lp, float %acc0, "
		   "float %acc1, float* %out) {\nentry:\n"
		   "  %xv = load <2 x float>, <2 x float> addrspace(1)* %xp\n"
		   "  %x0 = extractelement <2 x float> %xv, i32 0\n"
		   "  %x1 = extractelement <2 x float> %xv, i32 1\n";
}

// Fixture for comparing a kernel with its rewritten form: it lists the calls left in f and
// compiles printed IR for the host.
class InterleavedDotTest : public PassTest
{
  protected:
	using Kernel = void (*)(const float *, const float *, float, float, float *);

	/* The builtins the function calls, by name. */
	std::vector<std::string> Builtins()
	{
		// Kept in instruction order and with repeats, so two calls of the same built-in give two
		// entries. The calls in f must be direct, as the called function is used without a null
		// check.
		std::vector<std::string> names;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				if (call->getCalledFunction()->getName().startswith("__builtin_ZUL_interleavedDotF"))
					names.push_back(call->getCalledFunction()->getName().str());
		return names;
	}
	size_t FmaCalls()
	{
		// Adds each comparison as 0 or 1.
		size_t count = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				count += call->getCalledFunction()->getName() == "_Z3fmafff";
		return count;
	}
	// Makes host code of the IR text. builtins lists each term count the text calls, once: a count
	// given twice would define the same function twice.
	Kernel CompileKernel(const std::string &text, const std::vector<unsigned> &builtins)
	{
		// Renames the declaration and the calls alike, so the chains run as LLVM's fused
		// multiply-add, with one rounding per call.
		std::string host = std::regex_replace(text, std::regex("_Z3fmafff"), "llvm.fma.f32");
		// A declaration and a definition of the same name can't stand in one module's text, so the
		// pass's declarations go before HostBuiltin's definitions are added.
		host = std::regex_replace(host, std::regex("declare <2 x float> @__builtin_ZUL_interleavedDotF[^\n]*\n"), "");
		for (unsigned n : builtins)
			host += HostBuiltin(n);
		return runner.Compile<void(const float *, const float *, float, float, float *)>(host, "f");
	}

	// Compiles both the kernel from before the pass and the one from after; the first is still
	// called once the second has been compiled.
	HostRunner runner;
};

TEST_F(InterleavedDotTest, ChainPairsBecomeOneBuiltinCall)
{
	struct Case
	{
		const char *name;
		ChainShape shape;
		// Names of the calls expected after the pass, in order. An empty list also means that the
		// pass must report all analyses as preserved.
		std::vector<std::string> builtins;
		// fma calls that remain. A break at term 3 leaves terms 0 to 2 for the built-in, so 16 - 6
		// = 10 stay; of twenty terms sixteen go, so 40 - 32 = 8 stay. A last call without a
		// partner keeps all 15.
		size_t fmaLeft;
	} cases[] = {
		{"eight terms", {}, {"__builtin_ZUL_interleavedDotF8"}, 0},
		{"the partner takes x second", {8, 0, false, true}, {"__builtin_ZUL_interleavedDotF8"}, 0},
		{"one term", {1}, {}, 2},
		{"broken at term 3", {8, 3}, {"__builtin_ZUL_interleavedDotF3"}, 10},
		{"the last call has no partner", {8, 0, true}, {}, 15},
		{"twenty terms", {20}, {"__builtin_ZUL_interleavedDotF16"}, 8},
		{"local operands in constant memory", {8, 0, false, false, 2}, {}, 16},
		{"local operands in generic memory", {8, 0, false, false, 4}, {}, 16},
	};
	// The fixed seed gives the same operands on each run, so a failure can be repeated.
	std::mt19937 random(7);
	std::uniform_real_distribution<float> values(-2.0f, 2.0f);
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.name);
		const std::string text = ChainKernel(test.shape);
		Parse(text.c_str());
		// Printed and compiled before the pass runs, since the pass rewrites this module. No
		// built-in is called yet, hence the empty list.
		Kernel before = CompileKernel(PrintIR(*module), {});
		llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(ReplaceMatmulByBuiltinPass());
		EXPECT_EQ(preserved.areAllPreserved(), test.builtins.empty());
		EXPECT_EQ(Builtins(), test.builtins);
		EXPECT_EQ(FmaCalls(), test.fmaLeft);
		std::vector<unsigned> counts;
		// Takes the digits after "DotF": the name ending in DotF16 gives 16, the size of the host
		// definition to add.
		for (const std::string &name : test.builtins)
			counts.push_back(std::stoul(name.substr(name.find("DotF") + 4)));
		Kernel after = CompileKernel(PrintIR(*module), counts);
		// Leaves the whole test, not only this case, because the calls below would go through a
		// null pointer.
		ASSERT_TRUE(before && after);
		for (int round = 0; round < 20; ++round)
		{
			/* Vector loads of the streamed values take their natural alignment. */
			alignas(128) float x[32];
			// 42 is 2 * 20 + 2, the number of local loads in the kernel of twenty terms, the
			// longest case.
			float l[42], expected[2], got[2], scale = 0;
			for (float &value : x)
				value = values(random);
			for (float &value : l)
				value = values(random);
			const float acc0 = values(random), acc1 = values(random);
			before(x, l, acc0, acc1, expected);
			after(x, l, acc0, acc1, got);
			// Sums the sizes of the products, not the products themselves: where large terms
			// cancel, the result is small but the rounding error still follows the terms.
			for (unsigned k = 0; k < test.shape.terms; ++k)
				scale += std::fabs(x[k] * l[2 * k]) + std::fabs(x[k] * l[2 * k + 1]);
			// A few float rounding steps relative to those sizes; the last summand keeps the
			// tolerance above zero. For eight terms scale is at most 16 * 4 = 64, so with both
			// accumulators the bound stays below 3e-5.
			const float tolerance = 4e-7f * (scale + std::fabs(acc0) + std::fabs(acc1)) + 1e-30f;
			EXPECT_NEAR(expected[0], got[0], tolerance);
			EXPECT_NEAR(expected[1], got[1], tolerance);
		}
	}
}

/* Two pairs over the same streamed values and local elements, from
 * exchanged accumulators: each pair is rewritten whole, and no call serves
 * both (with the first rewritten pair's calls left in place, the second
 * pair's first term took the first pair's partner and its own partner
 * chain stayed). */
TEST_F(InterleavedDotTest, PairsSharingTheirOperandsAreEachRewrittenWhole)
{
	std::string text = TwoLaneKernelHead();
	// Four loads serve both pairs, so rewriting the first must leave them for the second.
	for (int j = 0; j < 4; ++j)
		text += "  %g" + std::to_string(j) + " = getelementptr float, float addrspace(3)* %lp, i32 " +
		        std::to_string(j) + "\n  %l" + std::to_string(j) + " = load float, float addrspace(3)* %g" +
		        std::to_string(j) + "\n";
	// The exchange makes the pairs differ in their start values only, so a call taken from the
	// wrong pair changes a result.
	const char *const accumulators[2][2] = {{"%acc0", "%acc1"}, {"%acc1", "%acc0"}};
	for (int pair = 0; pair < 2; ++pair)
	{
		const std::string p = std::to_string(pair);
		// The names read chain, pair, term: %a10 is chain A of pair 1 at term 0. A pair's calls
		// alternate between its chains.
		text += "  %a" + p + "0 = call float @_Z3fmafff(float %x0, float %l0, float " + accumulators[pair][0] +
		        ")\n  %b" + p + "0 = call float @_Z3fmafff(float %x0, float %l1, float " + accumulators[pair][1] +
		        ")\n  %a" + p + "1 = call float @_Z3fmafff(float %x1, float %l2, float %a" + p + "0)\n  %b" + p +
		        "1 = call float @_Z3fmafff(float %x1, float %l3, float %b" + p + "0)\n";
	}
	// Stores %a01, %b01, %a11 and %b11 in that order.
	for (int k = 0; k < 4; ++k)
		text += "  %o" + std::to_string(k) + " = getelementptr float, float* %out, i32 " + std::to_string(k) +
		        "\n  store float %" + (k % 2 == 0 ? "a" : "b") + std::to_string(k / 2) + "1, float* %o" +
		        std::to_string(k) + "\n";
	text += "  ret void\n}\n!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
	Parse(text.c_str());
	Kernel before = CompileKernel(PrintIR(*module), {});
	RunWithTargetAnalyses(ReplaceMatmulByBuiltinPass());
	EXPECT_EQ(Builtins(),
	          (std::vector<std::string>{"__builtin_ZUL_interleavedDotF2", "__builtin_ZUL_interleavedDotF2"}));
	EXPECT_EQ(FmaCalls(), 0u);
	// Two calls, but one definition of the two-term built-in.
	Kernel after = CompileKernel(PrintIR(*module), {2});
	ASSERT_TRUE(before && after);
	alignas(8) const float x[2] = {1.5f, -0.25f};
	const float l[4] = {2.0f, -3.0f, 0.5f, 4.0f};
	float expected[4], got[4];
	// The values are exact in binary, so both kernels should give 3.625, -6.75, 1.625 and -4.75.
	// The first is 0.75 + 1.5 * 2 - 0.25 * 0.5.
	before(x, l, 0.75f, -1.25f, expected);
	after(x, l, 0.75f, -1.25f, got);
	for (int k = 0; k < 4; ++k)
		EXPECT_FLOAT_EQ(expected[k], got[k]) << k;
}

/* Pairs one after another, each over local elements of its own, so that
 * rewriting one erases its loads and element addresses too: the walk over
 * the fma calls steps past exactly the calls that go and meets every other
 * pair. */
TEST_F(InterleavedDotTest, EveryPairOfAFunctionIsRewritten)
{
	// Three pairs share the streamed lanes and accumulators but not their local elements: pair 2
	// reads elements 8 to 11. Each load then has a single user, and goes when its pair is
	// rewritten.
	std::string text = TwoLaneKernelHead();
	for (int pair = 0; pair < 3; ++pair)
	{
		const std::string p = std::to_string(pair);
		for (int j = 0; j < 4; ++j)
		{
			const std::string at = p + "_" + std::to_string(j);
			text += "  %g" + at + " = getelementptr float, float addrspace(3)* %lp, i32 " +
			        std::to_string(4 * pair + j) + "\n  %l" + at + " = load float, float addrspace(3)* %g" + at + "\n";
		}
		text += "  %a" + p + "0 = call float @_Z3fmafff(float %x0, float %l" + p + "_0, float %acc0)\n  %b" + p +
		        "0 = call float @_Z3fmafff(float %x0, float %l" + p + "_1, float %acc1)\n  %a" + p +
		        "1 = call float @_Z3fmafff(float %x1, float %l" + p + "_2, float %a" + p + "0)\n  %b" + p +
		        "1 = call float @_Z3fmafff(float %x1, float %l" + p + "_3, float %b" + p + "0)\n";
		// Each pair's two results go to out[2 * pair] and the float after it, so both chains have
		// a use.
		text += "  %o" + p + " = getelementptr float, float* %out, i32 " + std::to_string(2 * pair) +
		        "\n  store float %a" + p + "1, float* %o" + p + "\n  %q" + p + " = getelementptr float, float* %o" + p +
		        ", i32 1\n  store float %b" + p + "1, float* %q" + p + "\n";
	}
	text += "  ret void\n}\n!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
	Parse(text.c_str());
	RunWithTargetAnalyses(ReplaceMatmulByBuiltinPass());
	// One entry per pair; a skipped pair would shorten the list and leave its four fma calls to be
	// counted below.
	EXPECT_EQ(Builtins(), std::vector<std::string>(3, "__builtin_ZUL_interleavedDotF2"));
	EXPECT_EQ(FmaCalls(), 0u);
}

TEST_F(InterleavedDotTest, TheCallAfterTheLimitStartsFromTheBuiltinsResult)
{
	// Twenty terms pass the limit of sixteen: %a0 to %a15 go into the built-in, and %a16, which
	// added to %a15, is the first call left of chain A.
	Parse(ChainKernel({20}).c_str());
	RunWithTargetAnalyses(ReplaceMatmulByBuiltinPass());
	auto *next = llvm::cast<llvm::CallInst>(Named("f", "a16"));
	// Argument 2 is the addend. Lane 0 of the built-in's result holds chain A's sum, so the chain
	// must go on from there.
	auto *element = llvm::dyn_cast<llvm::ExtractElementInst>(next->getArgOperand(2));
	ASSERT_NE(element, nullptr);
	EXPECT_TRUE(llvm::cast<llvm::ConstantInt>(element->getIndexOperand())->isZero());
}

TEST(InterleavedDotDistance, ElementDistancesThroughIndexArithmetic)
{
	// Declared before the module so that it is destroyed after it; a module must not outlive its
	// context.
	llvm::LLVMContext context;
	llvm::SMDiagnostic error;
	std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(
		"define void @f(float addrspace(3)* %p, i32 %i, i32 %j) {\n"
		"  %i1 = add i32 %i, 1\n  %i2 = add i32 %i1, 1\n  %j3 = add i32 %i, 3\n  %j5 = add i32 %i, 5\n"
		"  %jv = add i32 %i, %j\n  %z = zext i32 %i to i64\n  %z1 = zext i32 %i1 to i64\n"
		"  %g0 = getelementptr float, float addrspace(3)* %p, i32 %i\n"
		"  %g1 = getelementptr float, float addrspace(3)* %p, i32 %i1\n"
		"  %g2 = getelementptr float, float addrspace(3)* %p, i32 %i2\n"
		"  %g3 = getelementptr float, float addrspace(3)* %p, i32 %j3\n"
		"  %g5 = getelementptr float, float addrspace(3)* %p, i32 %j5\n"
		"  %gv = getelementptr float, float addrspace(3)* %p, i32 %jv\n"
		"  %gz = getelementptr float, float addrspace(3)* %p, i64 %z\n"
		"  %gz1 = getelementptr float, float addrspace(3)* %p, i64 %z1\n"
		"  %q = getelementptr float, float addrspace(3)* %p, i32 1\n"
		"  %g7 = getelementptr float, float addrspace(3)* %q, i32 %i1\n  ret void\n}\n",
		error, context);
	ASSERT_TRUE(module);
	// Builds the descriptor of a named address, moved on by offset elements. A name that f doesn't
	// hold would leave the base unset.
	auto at = [&](const char *name, int32_t offset = 0)
	{
		FmaOperandDescriptor descriptor;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
			if (instruction.getName() == name)
				descriptor.base = &instruction;
		descriptor.offset = offset;
		return descriptor;
	};
	const llvm::DataLayout &layout = module->getDataLayout();
	struct
	{
		const char *a;
		const char *b;
		// Asks whether b lies exactly this many elements after a. %g3 and %g5 have indices i + 3
		// and i + 5, so 2 holds and 1 doesn't. The direction counts: from %g1 back to %g0 is not
		// 1. %gv adds the unknown %j, and %g7 is at p + 1 + (i + 1), two elements past %g0.
		int64_t distance;
		bool expected;
	} rows[] = {
		{"g0", "g1", 1, true},  {"g0", "g3", 3, true},  {"g0", "g1", 2, false}, {"g1", "g2", 1, true},
		{"g3", "g5", 2, true},  {"g3", "g5", 1, false}, {"g3", "gv", 1, false}, {"gz", "gz1", 1, true},
		{"g0", "g7", 1, false}, {"g1", "g0", 1, false},
	};
	for (const auto &row : rows)
		EXPECT_EQ(IsAtElementDistance(at(row.a), at(row.b), row.distance, layout), row.expected)
			<< row.a << " " << row.b << " " << row.distance;
	/* One base, lanes apart; and no base at all. */
	EXPECT_TRUE(IsAtElementDistance(at("g0", 1), at("g0", 3), 2, layout));
	// Without bases only the offsets are compared, here 5 - 2 = 3.
	EXPECT_TRUE(
		IsAtElementDistance(FmaOperandDescriptor{nullptr, 2, true}, FmaOperandDescriptor{nullptr, 5, true}, 3, layout));
	// A base on one side only never matches, even at distance 0.
	EXPECT_FALSE(IsAtElementDistance(at("g0"), FmaOperandDescriptor{}, 0, layout));
}

} // namespace
