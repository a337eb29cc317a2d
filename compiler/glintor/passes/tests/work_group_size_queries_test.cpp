/*
 * Work-group size query folding, the narrowing of work-size arithmetic and
 * the cache-configured access lowering.
 */
#include "passes/api_info.h"
#include "passes/cache_config_access.h"
#include "passes/compile_failure.h"
#include "passes/tests/pass_test_support.h"
#include "passes/work_group_size_queries.h"

namespace
{

// The tests read results through stores: each query's value is stored to a global of its own, so
// the answer can still be found by that global's name after the query call has been folded away.
class WorkGroupSizeTest : public NamedIRTest
{
  protected:
	// Runs the pass with fresh analysis managers, so no result cached by an earlier run can hide a
	// change. The preserved set goes back to the caller because some tests check it as well as the
	// IR.
	llvm::PreservedAnalyses Expand()
	{
		TargetAnalysisManagers analyses;
		llvm::PreservedAnalyses preserved = ExpandWorkGroupSizeQueriesPass().run(*module, analyses.modules);
		ExpectValid();
		return preserved;
	}
	/* What the named value became: its printed operand, or "range a-b". */
	std::string Answer(const char *function, const char *name)
	{
		auto *ret = llvm::cast<llvm::ReturnInst>(&module->getFunction(function)->back().back());
		(void)ret;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
		{
			// The first store to the named global decides. The search goes by the store and not by
			// the call, since a folded query leaves no call behind.
			auto *user = llvm::dyn_cast<llvm::StoreInst>(&instruction);
			if (user == nullptr || user->getPointerOperand()->getName() != name)
				continue;
			llvm::Value *value = user->getValueOperand();
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(value))
			{
				llvm::MDNode *range = call->getMetadata(llvm::LLVMContext::MD_range);
				// A call left without a range gets an answer of its own, so a failed expectation
				// shows that the query survived unbounded.
				if (range == nullptr)
					return "call";
				// Range metadata is a half-open pair: "range 0-16" allows 0 to 15.
				auto bound = [&](unsigned i) {
					return std::to_string(
						llvm::mdconst::extract<llvm::ConstantInt>(range->getOperand(i))->getZExtValue());
				};
				return "range " + bound(0) + "-" + bound(1);
			}
			std::string text;
			llvm::raw_string_ostream stream(text);
			// With the type left out, a folded i32 16 reads as "16".
			value->printAsOperand(stream, false);
			return stream.str();
		}
		return "missing";
	}
};

// Builds a module whose queries all sit in @helper while the attributes go on the kernel @k,
// between its signature and its body. A fixed size therefore reaches the queries only if the pass
// follows the call. The operand %d stands for a dimension unknown at compile time. Node !1 is
// present in every module but has an effect only when the attributes refer to it.
std::string QueryKernel(const char *attributes)
{
	return std::string("declare i32 @llvm.qlu.ugetlocalid(i32)\n"
	                   "declare i32 @\"_Z26::ZUL:GetEnqueuedLocalSizej\"(i32)\n"
	                   "@id0 = global i32 0\n@id1 = global i32 0\n@id5 = global i32 0\n@idn = global i32 0\n"
	                   "@size0 = global i32 0\n@size1 = global i32 0\n@size7 = global i32 0\n@sizen = global i32 0\n"
	                   "define void @helper(i32 %d) {\n"
	                   "  %a = call i32 @llvm.qlu.ugetlocalid(i32 0)\n  store i32 %a, i32* @id0\n"
	                   "  %b = call i32 @llvm.qlu.ugetlocalid(i32 1)\n  store i32 %b, i32* @id1\n"
	                   "  %c = call i32 @llvm.qlu.ugetlocalid(i32 5)\n  store i32 %c, i32* @id5\n"
	                   "  %e = call i32 @llvm.qlu.ugetlocalid(i32 %d)\n  store i32 %e, i32* @idn\n"
	                   "  %f = call i32 @\"_Z26::ZUL:GetEnqueuedLocalSizej\"(i32 0)\n  store i32 %f, i32* @size0\n"
	                   "  %g = call i32 @\"_Z26::ZUL:GetEnqueuedLocalSizej\"(i32 1)\n  store i32 %g, i32* @size1\n"
	                   "  %h = call i32 @\"_Z26::ZUL:GetEnqueuedLocalSizej\"(i32 7)\n  store i32 %h, i32* @size7\n"
	                   "  %i = call i32 @\"_Z26::ZUL:GetEnqueuedLocalSizej\"(i32 %d)\n  store i32 %i, i32* @sizen\n"
	                   "  ret void\n}\n"
	                   "define spir_kernel void @k(i32 %d) ") +
	       attributes +
	       " {\n  call void @helper(i32 %d)\n  ret void\n}\n"
	       "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n!1 = !{i32 16, i32 1, i32 1}\n";
}

TEST_F(WorkGroupSizeTest, AFixedSizeFoldsAndBoundsTheQueriesOfEveryFunctionItReaches)
{
	Parse(QueryKernel("!reqd_work_group_size !1").c_str());
	llvm::PreservedAnalyses preserved = Expand();
	// Changing query calls must not cost the API information, although the module as a whole no
	// longer counts as untouched.
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_EQ(Answer("helper", "id0"), "range 0-16");
	// Dimension 1 has size 1, so 0 is the only possible id and the query becomes a constant
	// instead of a range.
	EXPECT_EQ(Answer("helper", "id1"), "0");
	/* Outside dimensions 0 to 2 OpenCL answers 0 for the id, 1 for the size. */
	EXPECT_EQ(Answer("helper", "id5"), "0");
	// The bound has to hold for whichever dimension %d names, so it is 16, the largest of 16, 1
	// and 1.
	EXPECT_EQ(Answer("helper", "idn"), "range 0-16");
	EXPECT_EQ(Answer("helper", "size0"), "16");
	EXPECT_EQ(Answer("helper", "size1"), "1");
	EXPECT_EQ(Answer("helper", "size7"), "1");
	// A size in an unknown dimension is neither a constant nor a call, so the test walks back from
	// the global through its single store to the select. Its true arm has to read one element of a
	// vector.
	llvm::Instruction *stored = llvm::cast<llvm::StoreInst>(module->getNamedGlobal("sizen")->user_back());
	auto *select = llvm::dyn_cast<llvm::SelectInst>(llvm::cast<llvm::StoreInst>(stored)->getValueOperand());
	ASSERT_NE(select, nullptr);
	auto *extract = llvm::dyn_cast<llvm::ExtractElementInst>(select->getTrueValue());
	ASSERT_NE(extract, nullptr);
	EXPECT_EQ(extract->getName(), "GetLocalSize");
}

TEST_F(WorkGroupSizeTest, WithoutAFixedSizeEveryQueryGetsTheGeneralRange)
{
	// Without the attribute even dimensions 5 and 7 keep their calls. The ranges are half-open, so
	// ids run from 0 to 1023 and sizes from 1 to 1024.
	Parse(QueryKernel("").c_str());
	Expand();
	for (const char *id : {"id0", "id1", "id5", "idn"})
		EXPECT_EQ(Answer("helper", id), "range 0-1024") << id;
	for (const char *size : {"size0", "size1", "size7", "sizen"})
		EXPECT_EQ(Answer("helper", size), "range 1-1025") << size;
}

TEST_F(WorkGroupSizeTest, ModulesWithoutQueriesKeepEverything)
{
	Parse("define spir_kernel void @k() {\n  ret void\n}\n!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n");
	EXPECT_TRUE(Expand().areAllPreserved());
}

TEST_F(WorkGroupSizeTest, OnlyExactNarrowingsAreMade)
{
	// Each result is stored to %out, which keeps it in use. The cases are two zero extensions, two
	// sign extensions, a mixed pair, a sign-extended query and a truncated extension.
	Parse("declare i32 @llvm.qlu.ugetlocalid(i32)\n"
	      "define void @f(i32 %a, i32 %b, i64* %out) {\n"
	      "  %za = zext i32 %a to i64\n  %zb = zext i32 %b to i64\n"
	      "  %q = udiv i64 %za, %zb\n  store i64 %q, i64* %out\n"
	      "  %sa = sext i32 %a to i64\n  %sb = sext i32 %b to i64\n"
	      "  %w = udiv i64 %sa, %sb\n  store i64 %w, i64* %out\n"
	      "  %m = srem i64 %sa, %zb\n  store i64 %m, i64* %out\n"
	      "  %id = call i32 @llvm.qlu.ugetlocalid(i32 0)\n  %sid = sext i32 %id to i64\n"
	      "  %r = urem i64 %sid, %zb\n  store i64 %r, i64* %out\n"
	      "  %t = trunc i64 %za to i32\n  %back = zext i32 %t to i64\n  store i64 %back, i64* %out\n"
	      "  ret void\n}\n");
	EXPECT_TRUE(NarrowWorkSizeArithmetic(*module->getFunction("f")));
	ExpectValid();
	/* The zero-extended division is 32-bit, cast back. */
	std::string text = PrintIR(module->getFunction("f"));
	// The 32-bit division must use %a and %b themselves. It is exact because a quotient of two
	// zero-extended values is never larger than the dividend, so it fits in 32 bits.
	EXPECT_NE(text.find("udiv i32 %a, %b"), std::string::npos) << text;
	EXPECT_NE(text.find("urem i32 %id, %b"), std::string::npos) << text;
	EXPECT_NE(Named("f", "castRevert"), nullptr);
	/* Sign extensions of other values stay wide: narrowing would change
	 * an unsigned division of negative values. */
	EXPECT_NE(Named("f", "w"), nullptr);
	// With %a = -7 and %b = 0xFFFFFFFF the wide remainder is -7, but a 32-bit srem would read %b
	// as -1 and give 0.
	EXPECT_NE(Named("f", "m"), nullptr);
	/* The work-size query's extension is a zero extension, and its
	 * remainder narrows. */
	EXPECT_EQ(Named("f", "sid"), nullptr);
	EXPECT_EQ(Named("f", "r"), nullptr);
	/* trunc of an extension reads the source. */
	EXPECT_EQ(Named("f", "t"), nullptr);
}

TEST_F(WorkGroupSizeTest, CacheConfiguredCallsBecomeAnnotatedAccesses)
{
	// The last call takes its final setting from %s, which is not a constant, so it must be
	// refused and left in place.
	Parse("declare i32 @load(i32 addrspace(1)*, i32, i32)\n"
	      "declare void @store(i32 addrspace(1)*, i32, i32, i32)\n"
	      "define void @f(i32 addrspace(1)* %p, i32 %s) {\n"
	      "  %a = call i32 @load(i32 addrspace(1)* %p, i32 1, i32 2)\n"
	      "  call void @store(i32 addrspace(1)* %p, i32 %a, i32 0, i32 4)\n"
	      "  %b = call i32 @load(i32 addrspace(1)* %p, i32 1, i32 7)\n"
	      "  %c = call i32 @load(i32 addrspace(1)* %p, i32 0, i32 %s)\n"
	      "  ret void\n}\n");
	// Row i belongs to the i-th call in program order. The word of a refused call is not compared.
	struct Row
	{
		CacheConfigAccessMode mode;
		bool replaced;
		uint64_t word;
	} rows[] = {{CACHE_CONFIG_LOAD, true, 32770},
	            {CACHE_CONFIG_STORE, true, 131072},
	            {CACHE_CONFIG_LOAD, true, 2},
	            {CACHE_CONFIG_LOAD, false, 0}};
	// The calls are gathered before any lowering, because replacing them during the walk would
	// disturb the iteration.
	std::vector<llvm::CallInst *> calls;
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			calls.push_back(call);
	ASSERT_EQ(calls.size(), 4u);
	llvm::IRBuilder<> builder(context);
	for (size_t i = 0; i < calls.size(); ++i)
	{
		// The predecessor is read before the lowering, while the call still has a place in the
		// block, and the access is then expected right behind it. Reading it anew in each turn
		// yields the access that took the previous call's place.
		llvm::Instruction *before = calls[i]->getPrevNode();
		ASSERT_EQ(LowerCacheConfigAccess(builder, calls[i], builder.getInt32Ty(), rows[i].mode), rows[i].replaced);
		if (!rows[i].replaced)
			continue;
		llvm::Instruction *access =
			before == nullptr ? &module->getFunction("f")->front().front() : before->getNextNode();
		llvm::MDNode *word = access->getMetadata(CACHE_CONFIG_METADATA);
		ASSERT_NE(word, nullptr) << i;
		EXPECT_EQ(llvm::mdconst::extract<llvm::ConstantInt>(word->getOperand(0))->getZExtValue(), rows[i].word);
	}
	ExpectValid();
}

} // namespace
