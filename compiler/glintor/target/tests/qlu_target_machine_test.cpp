/*
 * Tests how the qlu targets are registered and what a machine made from them reports. MakeMachine
 * is the common path: it registers the targets, looks one up by name and creates a machine from a
 * triple and a feature string. The tests then read the machine's data layout, tuning defaults,
 * relocation and code models, subtarget and instruction costs. The layout strings are also parsed
 * on their own, to check pointer and index widths for each address space.
 */
#include "target/qlu_target_machine.h"

#include <gtest/gtest.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace
{

// Returns null after recording a failure when the lookup fails, so callers must check the result
// before use. Registration is repeated on each call, which lets a test run alone or in any order.
std::unique_ptr<QluTargetMachine> MakeMachine(const char *targetName, const char *triple, const char *features)
{
	RegisterQluTargets();
	std::string error;
	const llvm::Target *target = LookupQluTarget(targetName, error);
	if (!target)
	{
		// The ASSERT macros return without a value and so cannot be used in a function that
		// returns a pointer.
		ADD_FAILURE() << error;
		return nullptr;
	}
	// Asks for PIC and the large code model, which differ from what the machine is expected to
	// report. StartsWithTheDefaultOptions relies on that difference.
	llvm::TargetMachine *machine = target->createTargetMachine(triple, "", features, llvm::TargetOptions(),
	                                                           llvm::Reloc::PIC_, llvm::CodeModel::Large);
	// LLVM hands back an owning raw pointer of the base type. The cast holds as long as the qlu
	// targets create a QluTargetMachine.
	return std::unique_ptr<QluTargetMachine>(static_cast<QluTargetMachine *>(machine));
}

TEST(QluTargets, RegisteredOnceAndFoundOnlyByName)
{
	RegisterQluTargets();
	// The second call must change nothing; the loop below counts registry entries, so a double
	// registration would show as 2.
	RegisterQluTargets();
	unsigned qlu = 0, qlu64 = 0;
	for (const llvm::Target &target : llvm::TargetRegistry::targets())
	{
		if (llvm::StringRef(target.getName()) == "qlu")
		{
			++qlu;
			EXPECT_STREQ(target.getShortDescription(), "Glintor");
		}
		if (llvm::StringRef(target.getName()) == "qlu64")
		{
			++qlu64;
			EXPECT_STREQ(target.getShortDescription(), "Glintor 64bit");
		}
	}
	EXPECT_EQ(qlu, 1u);
	EXPECT_EQ(qlu64, 1u);

	std::string error;
	EXPECT_NE(LookupQluTarget("qlu64", error), nullptr);
	EXPECT_EQ(LookupQluTarget("qlu128", error), nullptr);
	// A failed lookup must also say why, since MakeMachine prints this text.
	EXPECT_FALSE(error.empty());
	/* A triple alone finds no qlu target: they claim no architecture. */
	EXPECT_EQ(llvm::TargetRegistry::lookupTarget("qlu64-unknown-unknown", error), nullptr);
}

// Inputs to MakeMachine and the layout string they must lead to.
struct LayoutCase
{
	const char *target;
	const char *triple;
	const char *features;
	const char *layout;
};

TEST(QluTargetMachine, FeaturesAndTripleChooseTheDataLayout)
{
	// The feature string must be exactly VK: a longer word, lower case or a leading plus sign does
	// not select the VK layout. When it does match, it wins over both a 32-bit and a 64-bit
	// triple. In the rows without it, the target's width and the triple's width agree, so either
	// fits the expected layout.
	const LayoutCase cases[] = {
		{"qlu64", "qlu64", "", QLU_DATA_LAYOUT_64},
		{"qlu", "qlu", "", QLU_DATA_LAYOUT_32},
		{"qlu", "qlu", "VK", QLU_DATA_LAYOUT_VK},
		{"qlu", "qlu64", "VK", QLU_DATA_LAYOUT_VK},
		{"qlu64", "qlu64", "VKx", QLU_DATA_LAYOUT_64},
		{"qlu64", "qlu64", "vk", QLU_DATA_LAYOUT_64},
		{"qlu", "qlu", "+VK", QLU_DATA_LAYOUT_32},
		{"qlu", "spir-unknown-unknown", "", QLU_DATA_LAYOUT_32},
		{"qlu64", "x86_64-unknown-linux", "", QLU_DATA_LAYOUT_64},
	};
	for (const LayoutCase &c : cases)
	{
		SCOPED_TRACE(std::string(c.triple) + " features \"" + c.features + "\"");
		std::unique_ptr<QluTargetMachine> machine = MakeMachine(c.target, c.triple, c.features);
		ASSERT_NE(machine, nullptr);
		EXPECT_EQ(machine->createDataLayout().getStringRepresentation(), c.layout);
		// The triple is kept as it was given, even when it names a foreign architecture.
		EXPECT_EQ(machine->getTargetTriple().str(), c.triple);
	}
}

TEST(QluTargetMachine, LayoutsSayWhatTheGraphicsPathNeeds)
{
	const llvm::DataLayout vk(QLU_DATA_LAYOUT_VK), wide(QLU_DATA_LAYOUT_64), narrow(QLU_DATA_LAYOUT_32);
	EXPECT_EQ(vk.getPointerSizeInBits(31), 32u);
	// A pointer in space 33 takes 160 bits, but its index is 32 bits wide, so address arithmetic
	// on it is done in 32 bits.
	EXPECT_EQ(vk.getPointerSizeInBits(33), 160u);
	EXPECT_EQ(vk.getIndexSizeInBits(33), 32u);
	EXPECT_EQ(vk.getPointerSizeInBits(0), 64u);
	EXPECT_EQ(wide.getPointerSizeInBits(0), 64u);
	// Pointers are 64 bits wide here while offsets are computed in 32, so the two sizes must not
	// be taken for one another.
	EXPECT_EQ(wide.getIndexSizeInBits(0), 32u);
	EXPECT_TRUE(wide.isLegalInteger(64));
	EXPECT_EQ(narrow.getPointerSizeInBits(0), 32u);
	EXPECT_FALSE(narrow.isLegalInteger(64));
}

TEST(QluTargetMachine, StartsWithTheDefaultOptions)
{
	// Uses the VK feature on purpose: featureByte is expected to stay 0 even then.
	std::unique_ptr<QluTargetMachine> machine = MakeMachine("qlu64", "qlu64", "VK");
	ASSERT_NE(machine, nullptr);
	const QluTuningOptions &tuning = machine->tuning;
	EXPECT_EQ(tuning.unrollThreshold, 500u);
	EXPECT_EQ(tuning.partialUnrollThreshold, 350u);
	EXPECT_EQ(tuning.thirdTuningValue, 50u);
	EXPECT_EQ(tuning.fourthTuningValue, 45u);
	EXPECT_EQ(tuning.fifthTuningValue, 1u);
	EXPECT_EQ(tuning.featureByte, 0);
	EXPECT_EQ(tuning.forceMediumPrecision, 0);
	EXPECT_EQ(tuning.detailedCost, 0);
	EXPECT_EQ(machine->writerOptions.output, nullptr);
	EXPECT_EQ(machine->writerOptions.programGlobalCount, 0u);
	/* Whatever the caller asks for. */
	EXPECT_EQ(machine->getRelocationModel(), llvm::Reloc::Static);
	// MakeMachine asked for the large model and for PIC, so these two checks show that the request
	// is overridden.
	EXPECT_EQ(machine->getCodeModel(), llvm::CodeModel::Small);
}

TEST(QluTargetMachine, GivesASubtargetAndTargetIndependentCosts)
{
	std::unique_ptr<QluTargetMachine> machine = MakeMachine("qlu64", "qlu64", "");
	ASSERT_NE(machine, nullptr);
	llvm::LLVMContext context;
	llvm::Module module("costs", context);
	// The cost code takes type sizes from the module's layout, so it must match the machine's
	// before any cost is asked for.
	module.setDataLayout(machine->createDataLayout());
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Function *function = llvm::Function::Create(llvm::FunctionType::get(i32, {i32, i32}, false),
	                                                  llvm::GlobalValue::ExternalLinkage, "f", module);
	llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "", function));
	llvm::Value *sum = builder.CreateAdd(function->getArg(0), function->getArg(1));
	builder.CreateRet(sum);

	const llvm::TargetSubtargetInfo *subtarget = machine->getSubtargetImpl(*function);
	ASSERT_NE(subtarget, nullptr);
	EXPECT_NE(subtarget->getTargetLowering(), nullptr);
	llvm::TargetTransformInfo costs = machine->getTargetTransformInfo(*function);
	// The cost is an optional value that is empty for an invalid cost; reading it directly
	// presumes that a plain i32 add has one.
	EXPECT_EQ(
		*costs.getInstructionCost(llvm::cast<llvm::Instruction>(sum), llvm::TargetTransformInfo::TCK_RecipThroughput)
			 .getValue(),
		1);
}

} // namespace
