/*
 * Running a pass's output on the host with LLVM's ORC JIT: the module is
 * printed and read back into a context of its own (so the test keeps its
 * module), declarations are bound to host functions, and names the host
 * cannot compile (target intrinsics) are renamed in the text first.
 */
#ifndef GLINTOR_PASSES_TESTS_HOST_JIT_H
#define GLINTOR_PASSES_TESTS_HOST_JIT_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <llvm/AsmParser/Parser.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/TargetSelect.h>

#include "target/tests/ir_test_support.h"

struct HostBindings
{
	std::map<std::string, void *> symbols;
	std::vector<std::pair<std::string, std::string>> renames;

	template <typename Function>
	HostBindings &Bind(const std::string &symbol, Function *host)
	{
		symbols[symbol] = reinterpret_cast<void *>(host);
		return *this;
	}
	HostBindings &Rename(std::string from, std::string to)
	{
		renames.emplace_back(std::move(from), std::move(to));
		return *this;
	}
};

/* Null (with a test failure) when the module does not compile. The text
 * compiled, after the renames, is left in `printed` when asked for. */
inline std::unique_ptr<llvm::orc::LLJIT> CompileOnHost(const llvm::Module &module, const HostBindings &bindings = {},
                                                       std::string *printed = nullptr)
{
	llvm::InitializeNativeTarget();
	llvm::InitializeNativeTargetAsmPrinter();
	std::string text = PrintIR(module);
	for (const auto &[from, to] : bindings.renames)
		for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
			text.replace(at, from.size(), to);
	if (printed != nullptr)
		*printed = text;
	auto context = std::make_unique<llvm::LLVMContext>();
	llvm::SMDiagnostic error;
	std::unique_ptr<llvm::Module> copy = llvm::parseAssemblyString(text, error, *context);
	if (!copy)
	{
		std::string message;
		llvm::raw_string_ostream stream(message);
		error.print("compiled", stream);
		ADD_FAILURE() << "the module does not read back: " << stream.str();
		return nullptr;
	}
	auto built = llvm::orc::LLJITBuilder().create();
	if (!built)
	{
		ADD_FAILURE() << llvm::toString(built.takeError());
		return nullptr;
	}
	std::unique_ptr<llvm::orc::LLJIT> jit = std::move(*built);
	llvm::orc::SymbolMap references;
	for (const auto &[name, host] : bindings.symbols)
		references[jit->mangleAndIntern(name)] =
			llvm::JITEvaluatedSymbol(llvm::pointerToJITTargetAddress(host), llvm::JITSymbolFlags::Exported);
	if (!references.empty())
		llvm::cantFail(jit->getMainJITDylib().define(llvm::orc::absoluteSymbols(references)));
	llvm::cantFail(jit->addIRModule(llvm::orc::ThreadSafeModule(std::move(copy), std::move(context))));
	return jit;
}

/* The address of a compiled symbol, as the pointer type asked for. */
template <typename Pointer>
Pointer LookupOnHost(llvm::orc::LLJIT &jit, const char *name)
{
	return reinterpret_cast<Pointer>(llvm::cantFail(jit.lookup(name)).getAddress());
}

#endif /* GLINTOR_PASSES_TESTS_HOST_JIT_H */
