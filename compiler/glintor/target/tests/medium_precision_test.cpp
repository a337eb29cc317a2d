/*
 * The "mediumPrecision" mark through LLVM's scalar passes: each case marks
 * the module's operations, carries the marks in the flags, runs one pass,
 * turns the flags back and checks which operations are marked.
 */
#include "target/medium_precision.h"

#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "ir_test_support.h"

namespace
{

class MediumPrecisionTest : public IRTest
{
  protected:
	/* Parses the text with MARK replaced by the mark, or by nothing. */
	void ParseMarked(std::string text, bool marked)
	{
		for (size_t at; (at = text.find("MARK")) != std::string::npos;)
		{
			text.replace(at, 4, marked ? ", !mediumPrecision !0" : "");
		}
		Parse((text + "\n!0 = !{}\n").c_str());
	}

	void RunWithCarriedMarks(const char *pipeline)
	{
		ASSERT_NE(module, nullptr);
		EXPECT_TRUE(CarryMediumPrecisionInFlags(*module));
		RunPasses(pipeline);
		EXPECT_TRUE(RestoreMediumPrecisionMarks(*module));
		EXPECT_FALSE(IsMediumPrecisionInFlags(*module));
		ExpectValid();
	}

	std::vector<llvm::Instruction *> Find(unsigned opcode)
	{
		std::vector<llvm::Instruction *> found;
		for (llvm::Function &function : *module)
		{
			for (llvm::Instruction &instruction : llvm::instructions(function))
			{
				if (instruction.getOpcode() == opcode)
				{
					found.push_back(&instruction);
				}
			}
		}
		return found;
	}
};

const char kTwins[] = R"(
define void @twins(float %a, float %b, float* %p, float* %q) {
  %first = fmul fast float %a, %b FIRST
  %second = fmul fast float %a, %b SECOND
  store float %first, float* %p
  store float %second, float* %q
  ret void
}
)";

struct TwinCase
{
	const char *pipeline;
	bool firstMarked;
	bool secondMarked;
	bool survivorMarked;
};

/* Twins merge; a marked and an unmarked twin end unmarked, so that an
 * unmarked computation is never done at medium precision. */
TEST_F(MediumPrecisionTest, MergedTwinsKeepTheMarkOnlyWhenBothHadIt)
{
	const TwinCase cases[] = {
		{"early-cse", true, false, false},  {"early-cse", false, true, false}, {"early-cse", true, true, true},
		{"gvn", true, false, false},        {"gvn", false, true, false},       {"gvn", true, true, true},
		{"early-cse", false, false, false},
	};
	for (const TwinCase &c : cases)
	{
		SCOPED_TRACE(std::string(c.pipeline) + (c.firstMarked ? " marked" : " unmarked") +
		             (c.secondMarked ? "/marked" : "/unmarked"));
		std::string text = kTwins;
		text.replace(text.find("FIRST"), 5, c.firstMarked ? ", !mediumPrecision !0" : "");
		text.replace(text.find("SECOND"), 6, c.secondMarked ? ", !mediumPrecision !0" : "");
		ParseMarked(text, false);
		RunWithCarriedMarks(c.pipeline);
		const std::vector<llvm::Instruction *> multiplies = Find(llvm::Instruction::FMul);
		ASSERT_EQ(multiplies.size(), 1u);
		EXPECT_EQ(HasMediumPrecision(*multiplies[0]), c.survivorMarked);
		EXPECT_TRUE(multiplies[0]->isFast());
	}
}

TEST_F(MediumPrecisionTest, HoistingOutOfAConditionalBlockKeepsTheMark)
{
	ParseMarked(R"(
define void @hoist(float %a, float %b, i1 %c, float* %p, i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %latch ]
  br i1 %c, label %then, label %latch
then:
  %d = fdiv fast float %a, %b, !fpmath !1 MARK
  store volatile float %d, float* %p
  br label %latch
latch:
  %i.next = add i32 %i, 1
  %done = icmp eq i32 %i.next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret void
}
!1 = !{float 2.5}
)",
	            true);
	RunWithCarriedMarks("licm");
	const std::vector<llvm::Instruction *> divisions = Find(llvm::Instruction::FDiv);
	ASSERT_EQ(divisions.size(), 1u);
	EXPECT_EQ(divisions[0]->getParent()->getName(), "entry");
	EXPECT_EQ(divisions[0]->getMetadata(llvm::LLVMContext::MD_fpmath), nullptr);
	EXPECT_TRUE(HasMediumPrecision(*divisions[0]));
}

TEST_F(MediumPrecisionTest, ReassociatedChainsKeepTheirPrecision)
{
	for (bool marked : {true, false})
	{
		SCOPED_TRACE(marked ? "marked" : "unmarked");
		ParseMarked(R"(
define float @chain(float %a, float %b) {
  %t1 = fadd fast float %a, 1.0 MARK
  %t2 = fadd fast float %t1, %b MARK
  %t3 = fadd fast float %t2, 2.0 MARK
  ret float %t3
}
)",
		            marked);
		RunWithCarriedMarks("reassociate");
		const std::vector<llvm::Instruction *> adds = Find(llvm::Instruction::FAdd);
		/* A marked chain is rebuilt as (a + 3.0) + b. An unmarked one lacks
		 * afn while the marks travel, so LLVM 14's Reassociate, which takes
		 * only "fast" operations, leaves it as it was. */
		ASSERT_EQ(adds.size(), marked ? 2u : 3u);
		if (marked)
		{
			const auto *sum = llvm::dyn_cast<llvm::ConstantFP>(adds[0]->getOperand(1));
			ASSERT_NE(sum, nullptr);
			EXPECT_TRUE(sum->isExactlyValue(3.0));
		}
		for (llvm::Instruction *add : adds)
		{
			EXPECT_EQ(HasMediumPrecision(*add), marked) << PrintIR(add);
			EXPECT_TRUE(GetSourceFastMathFlags(*add).isFast()) << PrintIR(add);
		}
	}
}

TEST_F(MediumPrecisionTest, FoldedConstantsMarkTheNewProductOnlyWhenBothFactorsWereMarked)
{
	struct
	{
		bool xMarked, yMarked;
	} cases[] = {{true, true}, {true, false}, {false, true}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.xMarked) + "/" + std::to_string(c.yMarked));
		std::string text = R"(
define float @fold(float %x, float %y) {
  %x2 = fmul fast float %x, 2.0 XMARK
  %y4 = fmul fast float %y, 4.0 YMARK
  %r = fmul fast float %x2, %y4 MARK
  ret float %r
}
)";
		text.replace(text.find("XMARK"), 5, c.xMarked ? "MARK" : "");
		text.replace(text.find("YMARK"), 5, c.yMarked ? "MARK" : "");
		ParseMarked(text, true);
		RunWithCarriedMarks("instcombine");
		llvm::Instruction *product = nullptr;
		for (llvm::Instruction *multiply : Find(llvm::Instruction::FMul))
		{
			if (!llvm::isa<llvm::Constant>(multiply->getOperand(1)))
			{
				product = multiply;
			}
		}
		ASSERT_NE(product, nullptr);
		EXPECT_EQ(HasMediumPrecision(*product), c.xMarked && c.yMarked);
	}
}

TEST_F(MediumPrecisionTest, FlagsAndMarksComeBackAfterTheRun)
{
	ParseMarked(R"(
define float @flags(float %a, float %b, float* %p) {
  %fast = fadd fast float %a, %b MARK
  %few = fadd nnan afn float %fast, %b
  %loaded = load float, float* %p MARK
  %sum = fadd float %few, %loaded
  %unmarked = fadd fast float %sum, %b
  ret float %unmarked
}
)",
	            true);
	ASSERT_NE(module, nullptr);
	llvm::Function *function = module->getFunction("flags");
	auto named = [&](const char *name)
	{
		for (llvm::Instruction &instruction : llvm::instructions(*function))
		{
			if (instruction.getName() == name)
			{
				return &instruction;
			}
		}
		return static_cast<llvm::Instruction *>(nullptr);
	};
	llvm::Instruction *fast = named("fast"), *few = named("few"), *loaded = named("loaded"), *sum = named("sum");
	llvm::Instruction *unmarked = named("unmarked");
	/* The flags and the mark asked together answer as each asked alone. */
	auto expectJointAnswers = [&]()
	{
		for (llvm::Instruction &instruction : llvm::instructions(*function))
		{
			bool marked = !HasMediumPrecision(instruction);
			EXPECT_FALSE(GetSourceFastMathFlagsAndMark(instruction, &marked) != GetSourceFastMathFlags(instruction))
				<< instruction.getName().str();
			EXPECT_EQ(marked, HasMediumPrecision(instruction)) << instruction.getName().str();
		}
	};
	expectJointAnswers();
	EXPECT_TRUE(CarryMediumPrecisionInFlags(*module));
	EXPECT_FALSE(CarryMediumPrecisionInFlags(*module));
	/* During the run: the mark is afn, the flags read as the source had them. */
	EXPECT_TRUE(fast->hasApproxFunc());
	EXPECT_EQ(fast->getMetadata(GetMediumPrecisionKind(context)), nullptr);
	EXPECT_FALSE(few->hasApproxFunc());
	EXPECT_TRUE(GetSourceFastMathFlags(*fast).isFast());
	EXPECT_FALSE(GetSourceFastMathFlags(*few).approxFunc());
	/* Fast without the mark reads as fast too (a flag set made bit by bit
	 * once did not). */
	EXPECT_FALSE(unmarked->hasApproxFunc());
	EXPECT_TRUE(GetSourceFastMathFlags(*unmarked).isFast());
	EXPECT_TRUE(HasMediumPrecision(*fast));
	EXPECT_TRUE(HasMediumPrecision(*loaded));
	SetMediumPrecision(*sum, true);
	EXPECT_TRUE(sum->hasApproxFunc());
	expectJointAnswers();

	EXPECT_TRUE(RestoreMediumPrecisionMarks(*module));
	EXPECT_FALSE(RestoreMediumPrecisionMarks(*module));
	EXPECT_TRUE(fast->isFast());
	EXPECT_NE(fast->getMetadata(GetMediumPrecisionKind(context)), nullptr);
	/* afn is given back only where every other flag says "fast". */
	EXPECT_FALSE(few->hasApproxFunc());
	EXPECT_TRUE(few->hasNoNaNs());
	EXPECT_FALSE(HasMediumPrecision(*few));
	EXPECT_TRUE(HasMediumPrecision(*loaded));
	EXPECT_TRUE(HasMediumPrecision(*sum));
	EXPECT_FALSE(sum->hasApproxFunc());
	ExpectValid();
}

} // namespace
