/*
 * Helpers of the pass tests: .ll fixtures read from the fixtures folder, a
 * qlu64 target machine, and a fixture that prints the module on failure.
 */
#ifndef GLINTOR_PASSES_TESTS_PASS_TEST_SUPPORT_H
#define GLINTOR_PASSES_TESTS_PASS_TEST_SUPPORT_H

#include <fstream>
#include <sstream>

#include <llvm/IR/InstIterator.h>

#include "passes/pipeline.h"
#include "target/qlu_target_machine.h"
#include "target/tests/ir_test_support.h"

inline std::unique_ptr<QluTargetMachine> MakeQlu64Machine(const char *features = "")
{
	RegisterQluTargets();
	std::string error;
	const llvm::Target *target = LookupQluTarget(QLU64_TARGET_NAME, error);
	if (target == nullptr)
	{
		ADD_FAILURE() << error;
		return nullptr;
	}
	llvm::TargetMachine *machine =
		target->createTargetMachine("qlu64", "", features, llvm::TargetOptions(), llvm::None, llvm::None);
	return std::unique_ptr<QluTargetMachine>(static_cast<QluTargetMachine *>(machine));
}

/* The analysis managers of a qlu64 pipeline, with the system's analyses
 * registered ahead of LLVM's. */
struct TargetAnalysisManagers
{
	TargetAnalysisManagers() : target(MakeQlu64Machine()), builder(target.get())
	{
		RegisterTargetAnalyses(*target, modules, functions);
		builder.registerModuleAnalyses(modules);
		builder.registerCGSCCAnalyses(sccs);
		builder.registerFunctionAnalyses(functions);
		builder.registerLoopAnalyses(loops);
		builder.crossRegisterProxies(loops, functions, sccs, modules);
	}
	~TargetAnalysisManagers() { Clear(); }

	/* Drops every cached result: a test that parses a new module may get
	 * the old one's addresses again. */
	void Clear()
	{
		loops.clear();
		functions.clear();
		sccs.clear();
		modules.clear();
	}

	std::unique_ptr<QluTargetMachine> target;
	llvm::PassBuilder builder;
	llvm::LoopAnalysisManager loops;
	llvm::FunctionAnalysisManager functions;
	llvm::CGSCCAnalysisManager sccs;
	llvm::ModuleAnalysisManager modules;
};

/* IR tests that pick instructions by their names. */
class NamedIRTest : public IRTest
{
  protected:
	/* The instruction named in the function, or null. */
	llvm::Instruction *Named(const char *function, const char *name)
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (instruction.getName() == name)
				return &instruction;
		return nullptr;
	}
};

class PassTest : public NamedIRTest
{
  protected:
	/* Parses passes/tests/fixtures/<name>. */
	void ParseFixture(const char *name)
	{
		std::ifstream file(std::string(KT4N_TEST_SOURCE_DIR) + "/passes/tests/fixtures/" + name);
		ASSERT_TRUE(file.good()) << name;
		std::stringstream text;
		text << file.rdbuf();
		fixtureText = text.str();
		Parse(fixtureText.c_str());
	}

	/* Runs one module pass with the system's analyses registered ahead of
	 * LLVM's, as the pipelines do, verifies the module and returns what the
	 * pass reported preserved. */
	template <typename Pass>
	llvm::PreservedAnalyses RunWithTargetAnalyses(Pass pass)
	{
		llvm::PreservedAnalyses preserved = pass.run(*module, analyses.modules);
		ExpectValid();
		analyses.Clear();
		return preserved;
	}

	/* The same for a function pass, over the named function. */
	template <typename Pass>
	llvm::PreservedAnalyses RunOnFunctionWithTargetAnalyses(Pass pass, const char *functionName)
	{
		llvm::PreservedAnalyses preserved = pass.run(*module->getFunction(functionName), analyses.functions);
		ExpectValid();
		analyses.Clear();
		return preserved;
	}

	/* Declared after the module's context, destroyed before it. */
	TargetAnalysisManagers analyses;
	std::string fixtureText;
};

#endif /* GLINTOR_PASSES_TESTS_PASS_TEST_SUPPORT_H */
