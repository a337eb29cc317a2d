/*
 * Running a module on the host with LLVM's ORC JIT, for tests that compare
 * a function before and after a pass over the same inputs. Host pointers
 * stand in for every address space: the printed module is flattened
 * (address spaces dropped, address-space casts become bit-casts) before it
 * is compiled.
 */
#ifndef GLINTOR_PASSES_TESTS_HOST_RUN_SUPPORT_H
#define GLINTOR_PASSES_TESTS_HOST_RUN_SUPPORT_H

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/TargetSelect.h>

class HostRunner
{
  public:
	/* Compiles the module text; null (with a test failure) when it cannot. */
	template <typename Signature>
	Signature *Compile(const std::string &text, const char *function)
	{
		llvm::InitializeNativeTarget();
		llvm::InitializeNativeTargetAsmPrinter();
		auto built = llvm::orc::LLJITBuilder().create();
		if (!built)
		{
			ADD_FAILURE() << llvm::toString(built.takeError());
			return nullptr;
		}
		jits.push_back(std::move(*built));
		auto context = std::make_unique<llvm::LLVMContext>();
		llvm::SMDiagnostic error;
		const std::string flat = Flatten(text);
		std::unique_ptr<llvm::Module> copy = llvm::parseAssemblyString(flat, error, *context);
		if (!copy)
		{
			ADD_FAILURE() << "does not read back: " << error.getMessage().str() << "\n" << flat;
			return nullptr;
		}
		llvm::cantFail(jits.back()->addIRModule(llvm::orc::ThreadSafeModule(std::move(copy), std::move(context))));
		auto symbol = jits.back()->lookup(function);
		if (!symbol)
		{
			ADD_FAILURE() << llvm::toString(symbol.takeError());
			return nullptr;
		}
		return llvm::jitTargetAddressToPointer<Signature *>(symbol->getAddress());
	}

	static std::string Flatten(const std::string &text)
	{
		std::string flat = std::regex_replace(text, std::regex(" addrspace\\([0-9]+\\)"), "");
		return std::regex_replace(flat, std::regex("addrspacecast"), "bitcast");
	}

  private:
	std::vector<std::unique_ptr<llvm::orc::LLJIT>> jits;
};

#endif /* GLINTOR_PASSES_TESTS_HOST_RUN_SUPPORT_H */
