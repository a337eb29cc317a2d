/*
 * Modules nested deeper than a recursion per level could walk on a small
 * thread stack: read and translated on such a thread, in a death test's
 * child so that an overflow shows as a failure rather than ending the run.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "deep_modules.h"
#include "translator_fixture.h"

namespace
{

/* A thread's stack the translator walks a call chain of the longest
 * accepted length on. */
constexpr size_t kSmallStack = 256u << 10;

class DeepNestingTest : public SpirvTranslateTest
{
  protected:
	/* Exits 0 when the words translate on a small stack and `check` holds
	 * for the result, 1 or 2 otherwise. */
	void TranslateOnSmallStack(const std::vector<uint32_t> &words, const std::function<bool()> &check)
	{
		bool translated = false;
		bool ran = deep_modules::RunOnStack(kSmallStack, [&] { translated = Translate(words); });
		if (!ran || !translated)
		{
			std::fprintf(stderr, "not translated: %s\n", error.c_str());
			std::_Exit(1);
		}
		std::_Exit(check() ? 0 : 2);
	}
};

TEST_F(DeepNestingTest, ACallChainTranslatesEachBodyCallingTheNext)
{
	/* main and the chain: as long as a chain may be. */
	const uint32_t depth = BILToLLVMTranslator::kMaxCallDepth - 1;
	std::vector<uint32_t> words = Assembly(deep_modules::CallChain(depth));
	ASSERT_FALSE(words.empty());
	auto check = [&]
	{
		/* The entry point and then the functions in the order of their
		 * first calls, each calling the one after it. */
		std::vector<const llvm::Function *> defined;
		for (const llvm::Function &function : *out)
		{
			if (!function.isDeclaration())
			{
				defined.push_back(&function);
			}
		}
		if (defined.size() != depth + 1)
		{
			std::fprintf(stderr, "%zu functions defined\n", defined.size());
			return false;
		}
		for (size_t i = 0; i < defined.size(); i++)
		{
			const llvm::Function *callee = nullptr;
			for (const llvm::Instruction &instruction : defined[i]->getEntryBlock())
			{
				const auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
				if (call != nullptr && !call->getCalledFunction()->isDeclaration())
				{
					callee = call->getCalledFunction();
				}
			}
			if (callee != (i + 1 < defined.size() ? defined[i + 1] : nullptr))
			{
				std::fprintf(stderr, "function %zu does not call the one after it\n", i);
				return false;
			}
		}
		return true;
	};
	EXPECT_EXIT(TranslateOnSmallStack(words, check), ::testing::ExitedWithCode(0), "");
}

TEST_F(DeepNestingTest, ACallChainPastTheBoundIsRefusedWithTheBound)
{
	/* The second form's chain is seen only past each body's first block,
	 * after a call of a function whose depth is known by then. */
	for (bool throughLeaf : {false, true})
	{
		SCOPED_TRACE(throughLeaf ? "through second blocks" : "one block each");
		ASSERT_FALSE(TranslateAssembly(deep_modules::CallChain(BILToLLVMTranslator::kMaxCallDepth, throughLeaf)));
		EXPECT_NE(error.find("nested more than 1000 deep"), std::string::npos) << error;
	}
}

/* Types nest at most 256 deep (a scalar is 1 deep; each array, struct or
 * pointer adds one), counted as the module is read: the walks over types
 * recurse per level, and before the bound a struct nested 10,000 deep
 * overflowed a 1 MiB stack. */
TEST_F(DeepNestingTest, TypesNestedPastTheBoundAreRefusedAsTheyAreRead)
{
	const struct
	{
		const char *label;
		std::string deepest; /* 256 deep */
		std::string tooDeep; /* 257 deep */
	} cases[] = {
		{"pointers", deep_modules::PointerChain(255), deep_modules::PointerChain(256)},
		/* The function variable's pointer is the outermost level. */
		{"structs", deep_modules::NestedAggregate(254, false), deep_modules::NestedAggregate(255, false)},
		{"arrays", deep_modules::NestedAggregate(254, true), deep_modules::NestedAggregate(255, true)},
	};
	for (const auto &row : cases)
	{
		EXPECT_TRUE(TranslateAssembly(row.deepest)) << row.label << ": " << error;
		EXPECT_FALSE(TranslateAssembly(row.tooDeep)) << row.label;
		EXPECT_NE(error.find("types nested more than 256 deep"), std::string::npos) << row.label << ": " << error;
	}
}

} // namespace
