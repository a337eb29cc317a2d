/*
 * Checks helpers that work on LLVM names and IR: reading base names out of mangled symbols,
 * finding calls and stores by pattern, and reading or writing the fast-math flags together with
 * the medium-precision mark. The name table runs on plain strings; the other tests parse a small
 * IR module through the fixture and look values up by name. The two precision tests repeat their
 * checks with the mark held as metadata and then carried in the flags, since callers must get the
 * same answer either way.
 */
#include "glsl/irgen/shared_ir_helpers.h"

#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/ValueSymbolTable.h>

#include "target/medium_precision.h"
#include "target/tests/ir_test_support.h"

namespace
{

// One input with the expected outputs. With `keepRest` the text behind the counted name stays on
// the result, so `_Z3fooi` gives `fooi` instead of `foo`. `scopePrefix` is the expected
// out-parameter, true when the name starts with two colons.
struct BaseNameCase
{
	const char *name;
	bool keepRest;
	const char *base;
	bool scopePrefix;
};

TEST(DemangledBaseName, ReadsTheLengthPrefixedName)
{
	// The length counts the colons too: in `_Z9::abc:defi` the 9 covers `::abc:def`, and the
	// leading pair is then dropped, leaving `abc:def`. A name that cannot be split comes back
	// whole, and for `_Z1::x` the scope flag is still set.
	const BaseNameCase cases[] = {
		{"_Z3fooi", false, "foo", false},
		{"_Z3fooi", true, "fooi", false},
		{"_Z3foo", false, "foo", false},
		{"_Z9::abc:defi", false, "abc:def", true},
		{"_Z9::abc:defi", true, "abc:defi", true},
		{"_Z99ab", false, "ab", false},         /* clamped to the name */
		{"_Z123", false, "_Z123", false},       /* digits to the end */
		{"_ZL3fooi", false, "_ZL3fooi", false}, /* no internal-linkage letter here */
		{"_ZN3fooE", false, "_ZN3fooE", false}, /* nested names are taken whole */
		{"_Z1::x", false, "_Z1::x", true},      /* a length that only covers the colons */
		{"_Z", false, "_Z", false},
		{"foo", false, "foo", false},
	};
	for (const BaseNameCase &c : cases)
	{
		SCOPED_TRACE(std::string(c.name) + (c.keepRest ? " keeping the rest" : ""));
		// Starts as the opposite of the expected value, so a helper that forgets to write the flag
		// fails in both directions.
		bool scope = !c.scopePrefix;
		EXPECT_EQ(GetDemangledBaseName(c.name, c.keepRest, &scope), c.base);
		EXPECT_EQ(scope, c.scopePrefix);
	}
}

class SharedIRHelpersTest : public IRTest
{
};

// Unlike the base-name helper above, this parser accepts the `L` after `_Z`, so `_ZL3fooi` yields
// `foo` here.
TEST_F(SharedIRHelpersTest, ParsedNamesKnowWhereTheBaseNameEnds)
{
	Parse(R"(
declare void @_ZL3fooi(i32)
declare void @_Z123()
declare void @bar()
declare void @_Zx()
)");
	struct
	{
		const char *name;
		const char *base;
		// Offset in the full symbol just past the base name. For `_ZL3fooi` that is three
		// characters of prefix, one digit and three letters, so 7; a name taken whole gives 0, and
		// `_Zx`, which has no length, stops right after the prefix at 2.
		uint64_t end;
	} cases[] = {{"_ZL3fooi", "foo", 7}, {"_Z123", "_Z123", 0}, {"bar", "bar", 0}, {"_Zx", "", 2}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		MangledNameInfo info;
		// A leftover entry, to show that parsing empties the list; it stays empty even for the
		// function that takes an i32.
		info.parameters.push_back({});
		ParseMangledName(info, module->getFunction(c.name));
		EXPECT_EQ(info.module, module.get());
		EXPECT_EQ(info.name, c.name);
		EXPECT_EQ(info.baseName, c.base);
		EXPECT_EQ(info.baseNameEnd, c.end);
		EXPECT_TRUE(info.parameters.empty());
	}
}

TEST_F(SharedIRHelpersTest, PatternsOverCallsAndAddresses)
{
	Parse(R"(
declare <4 x float> @"ZUL::Sample."(i32)
declare <4 x float> @"ZUL::SampleDim."(i32)
declare <4 x float> @"_Z13ZUL::Sample.xf"(float)
declare i32 @three(i32, i32, i32)

define void @f(i32 %a, float %x) {
  %s1 = call <4 x float> @"ZUL::Sample."(i32 %a)
  %s2 = call <4 x float> @"ZUL::SampleDim."(i32 %a)
  %s3 = call <4 x float> @"_Z13ZUL::Sample.xf"(float %x)
  %slot = alloca [4 x i32]
  %element = getelementptr [4 x i32], [4 x i32]* %slot, i32 0, i32 1
  %bytes = bitcast i32* %element to i8*
  store i8 0, i8* %bytes
  %other = alloca i32
  %read = load i32, i32* %other
  %call = call i32 @three(i32 %a, i32 %read, i32 7)
  %at2 = insertvalue { i32, i32, i32 } undef, i32 %call, 2
  %at1 = insertvalue { i32, i32, i32 } undef, i32 %call, 1
  ret void
}
)");
	// `s2` must be left out: the dot belongs to the match, so `SampleDim.` does not count as
	// `Sample.`. `s3` is found through its mangled name, where 13 covers `ZUL::Sample.x`.
	llvm::SmallVector<llvm::User *, 4> calls;
	CollectSampleIntrinsicCalls(*module, calls);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0]->getName(), "s1");
	EXPECT_EQ(calls[1]->getName(), "s3");

	llvm::Function *f = module->getFunction("f");
	auto named = [&](const char *name) { return f->getValueSymbolTable()->lookup(name); };
	// The store is reached from the alloca through a getelementptr and then a bitcast, so its
	// pointer operand is `bytes` and not the slot itself. `other` is only loaded from, which gives
	// null.
	llvm::StoreInst *store = FindStoreThroughAddressCasts(named("slot"));
	ASSERT_NE(store, nullptr);
	EXPECT_EQ(store->getPointerOperand(), named("bytes"));
	EXPECT_EQ(FindStoreThroughAddressCasts(named("other")), nullptr);

	// Begins as a function argument, neither null nor a constant, so the checks below can tell
	// that the helper really wrote it: first the call's third operand, the constant 7, then null
	// when the insertion is at index 1.
	llvm::Value *third = named("a");
	EXPECT_EQ(GetInsertedCallAtIndex2(named("at2"), third), named("call"));
	ASSERT_NE(third, nullptr);
	EXPECT_TRUE(llvm::isa<llvm::ConstantInt>(third));
	EXPECT_EQ(GetInsertedCallAtIndex2(named("at1"), third), nullptr);
	EXPECT_EQ(third, nullptr);
}

TEST_F(SharedIRHelpersTest, PrecisionStateIsReadWhereverTheMarkTravels)
{
	Parse(R"(
define float @g(float %a, float %b) {
  %marked = fadd fast float %a, %b, !mediumPrecision !0
  %plain = fadd nnan float %marked, %b
  ret float %plain
}
!0 = !{}
)");
	llvm::Function *g = module->getFunction("g");
	llvm::Value *marked = g->getValueSymbolTable()->lookup("marked");
	llvm::Value *plain = g->getValueSymbolTable()->lookup("plain");
	// The order matters: both passes share one module, and the second converts its marks in place.
	for (bool carried : {false, true})
	{
		SCOPED_TRACE(carried ? "marks carried in the flags" : "marks as metadata");
		if (carried)
		{
			CarryMediumPrecisionInFlags(*module);
		}
		EXPECT_TRUE(GetFPMathAndPrecision(marked).mediumPrecision);
		EXPECT_TRUE(GetFPMathAndPrecision(marked).fastMath.isFast());
		EXPECT_FALSE(GetFPMathAndPrecision(plain).mediumPrecision);
		EXPECT_TRUE(GetFPMathAndPrecision(plain).fastMath.noNaNs());
		EXPECT_FALSE(GetFPMathAndPrecision(plain).fastMath.approxFunc());
	}
	// A function argument and a null pointer are accepted too and read as having no mark or no
	// flags.
	EXPECT_FALSE(GetFPMathAndPrecision(g->getArg(0)).mediumPrecision);
	EXPECT_FALSE(GetFPMathAndPrecision(nullptr).fastMath.any());
}

TEST_F(SharedIRHelpersTest, PrecisionStateIsWrittenWhereverTheMarkTravels)
{
	const char *const ir = R"(
define float @g(float %a, float %b) {
  %op = fadd fast float %a, %b, !mediumPrecision !0
  %copy = fadd float %op, %b
  ret float %copy
}
!0 = !{}
)";
	for (bool carried : {false, true})
	{
		SCOPED_TRACE(carried ? "marks carried in the flags" : "marks as metadata");
		// Parsed afresh on each pass, because the writes below change both instructions.
		Parse(ir);
		if (carried)
		{
			CarryMediumPrecisionInFlags(*module);
		}
		llvm::Function *g = module->getFunction("g");
		auto *op = llvm::cast<llvm::Instruction>(g->getValueSymbolTable()->lookup("op"));
		auto *copy = llvm::cast<llvm::Instruction>(g->getValueSymbolTable()->lookup("copy"));
		FPMathAndPrecision state = GetFPMathAndPrecision(op);
		// `copy` starts with neither flags nor mark, so all that is read back from it was put
		// there by this call.
		SetFPMathAndPrecision(state, copy);
		EXPECT_TRUE(GetFPMathAndPrecision(copy).mediumPrecision);
		EXPECT_TRUE(GetFPMathAndPrecision(copy).fastMath.isFast());

		/* Flags not in the state are cleared; a clear mark is removed. */
		state.fastMath = llvm::FastMathFlags();
		state.fastMath.setNoNaNs();
		state.mediumPrecision = false;
		SetFPMathAndPrecision(state, op);
		EXPECT_FALSE(GetFPMathAndPrecision(op).mediumPrecision);
		EXPECT_TRUE(GetFPMathAndPrecision(op).fastMath.noNaNs());
		EXPECT_FALSE(GetFPMathAndPrecision(op).fastMath.allowContract());
		EXPECT_FALSE(GetFPMathAndPrecision(op).fastMath.approxFunc());

		// Runs in both modes: marks that are already metadata must survive it, and carried ones
		// must turn back into metadata without costing `copy` any of its fast flags.
		RestoreMediumPrecisionMarks(*module);
		EXPECT_EQ(op->getMetadata(MEDIUM_PRECISION_KIND_NAME), nullptr);
		EXPECT_NE(copy->getMetadata(MEDIUM_PRECISION_KIND_NAME), nullptr);
		EXPECT_TRUE(copy->isFast());
	}
}

} // namespace
