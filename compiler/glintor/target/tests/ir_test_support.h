/*
 * Small helpers for tests over LLVM IR: parse a module from text, run a pass
 * pipeline over it, and a fixture that prints the whole module when a test
 * fails.
 */
#ifndef GLINTOR_TARGET_TESTS_IR_TEST_SUPPORT_H
#define GLINTOR_TARGET_TESTS_IR_TEST_SUPPORT_H

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

inline std::string PrintIR(const llvm::Module &module)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	module.print(stream, nullptr);
	return stream.str();
}

template <typename T>
std::string PrintIR(const T *value)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	value->print(stream);
	return stream.str();
}

class IRTest : public ::testing::Test
{
  protected:
	void TearDown() override
	{
		if (HasFailure() && module)
		{
			std::fprintf(stderr, "--- module at the failure ---\n%s\n", PrintIR(*module).c_str());
		}
	}

	/* Parses the text into `module`; a parse error fails the test. */
	void Parse(const char *text)
	{
		llvm::SMDiagnostic error;
		module = llvm::parseAssemblyString(text, error, context);
		if (!module)
		{
			std::string message;
			llvm::raw_string_ostream stream(message);
			error.print("fixture", stream);
			FAIL() << stream.str();
		}
	}

	/* Runs a new-pass-manager pipeline, such as "early-cse" or "licm". */
	void RunPasses(const char *pipeline)
	{
		llvm::PassBuilder builder;
		llvm::LoopAnalysisManager loops;
		llvm::FunctionAnalysisManager functions;
		llvm::CGSCCAnalysisManager sccs;
		llvm::ModuleAnalysisManager modules;
		builder.registerModuleAnalyses(modules);
		builder.registerCGSCCAnalyses(sccs);
		builder.registerFunctionAnalyses(functions);
		builder.registerLoopAnalyses(loops);
		builder.crossRegisterProxies(loops, functions, sccs, modules);
		llvm::ModulePassManager passes;
		if (llvm::Error error = builder.parsePassPipeline(passes, pipeline))
		{
			FAIL() << llvm::toString(std::move(error));
		}
		passes.run(*module, modules);
	}

	void ExpectValid()
	{
		std::string problems;
		llvm::raw_string_ostream stream(problems);
		EXPECT_FALSE(llvm::verifyModule(*module, &stream)) << stream.str();
	}

	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
};

#endif /* GLINTOR_TARGET_TESTS_IR_TEST_SUPPORT_H */
