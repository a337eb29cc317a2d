/*
 * Executing written bodies on the host with LLVM's ORC JIT. A test writes
 * its functions, names the host functions that stand in for body-less
 * callees (back-end "::ZUL:" functions, or target intrinsics renamed in the
 * printed module), compiles once and looks its functions up.
 */
#ifndef GLINTOR_BUILTINS_TESTS_HOST_JIT_SUPPORT_H
#define GLINTOR_BUILTINS_TESTS_HOST_JIT_SUPPORT_H

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/Support/TargetSelect.h>

#include "builtins/builtins_writer_pass.h"
#include "builtins/tests/writer_test_support.h"
#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

class HostTest : public WriterTest
{
  protected:
	/* Binds a module symbol to a host function. */
	template <typename Function>
	void Bind(const std::string &symbol, Function *host)
	{
		hostSymbols[symbol] = reinterpret_cast<void *>(host);
	}

	/* Replaces every occurrence of `from` in the printed module before it
	 * is compiled: target intrinsics the host cannot compile become calls
	 * of bound host functions. */
	void Rename(std::string from, std::string to) { renames.emplace_back(std::move(from), std::move(to)); }

	/* Parses the text as the module and runs the built-in writer over it
	 * (with the system's registry unless given another), with the system's
	 * analyses, as the pipelines do. */
	void ParseAndWriteBuiltins(const std::string &text, const BuiltinsWriterOptions &options = {},
	                           const BuiltinRegistry *registry = nullptr)
	{
		Parse(text.c_str());
		ASSERT_TRUE(module);
		TargetAnalysisManagers analyses;
		ASSERT_TRUE(analyses.target);
		BuiltinsWriterPass(options, registry).run(*module, analyses.modules);
		EXPECT_FALSE(FlushCompileFailures(*module)) << GetCompileFailures(*module).front();
		EXPECT_TRUE(GetPendingPasses(*module).empty()) << GetPendingPasses(*module).front();
	}

	/* The text of every instruction of a written function, one per line. */
	std::string Body(const char *name)
	{
		llvm::Function *function = module->getFunction(name);
		if (function == nullptr || function->isDeclaration())
		{
			ADD_FAILURE() << name << " was not written";
			return "";
		}
		return BodyText(function);
	}

	/* Compiles the whole module once; then Lookup finds its functions. */
	bool Compile()
	{
		for (llvm::Function &function : *module)
		{
			ExpectVerifies(&function);
		}
		HostBindings bindings;
		bindings.symbols = hostSymbols;
		bindings.renames = renames;
		jit = CompileOnHost(*module, bindings, &printed);
		return jit != nullptr;
	}

	template <typename Signature>
	Signature *Lookup(const char *name)
	{
		auto symbol = jit->lookup(name);
		if (!symbol)
		{
			ADD_FAILURE() << llvm::toString(symbol.takeError());
			return nullptr;
		}
		return llvm::jitTargetAddressToPointer<Signature *>(symbol->getAddress());
	}

	std::unique_ptr<llvm::orc::LLJIT> jit;
	std::string printed;
	std::map<std::string, void *> hostSymbols;
	std::vector<std::pair<std::string, std::string>> renames;
};

/* The API metadata of a module's text. */
const char *const kOpenCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
const char *const kGLSL = "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n";
const char *const kSPIRV = "!SPV.API.tholm = !{}\n";

/* A module calling each declaration once from @user with undef operands. */
inline std::string CallingModule(std::initializer_list<const char *> declarations, const char *api)
{
	std::string text;
	std::string body;
	for (const char *declaration : declarations)
	{
		text += std::string("declare ") + declaration + "\n";
		const std::string signature(declaration);
		const size_t at = signature.find('@');
		const size_t open = signature.find('(', at);
		const std::string result = signature.substr(0, at - 1);
		std::string operands;
		size_t from = open + 1;
		while (from < signature.size() - 1)
		{
			size_t comma = signature.find(", ", from);
			if (comma == std::string::npos)
			{
				comma = signature.size() - 1;
			}
			operands += (operands.empty() ? "" : ", ") + signature.substr(from, comma - from) + " undef";
			from = comma + 2;
		}
		body += "  call " + result + " " + signature.substr(at, open - at) + "(" + operands + ")\n";
	}
	return text + "define void @user() {\n" + body + "  ret void\n}\n" + api;
}

template <typename To, typename From>
To BitsOf(From value)
{
	static_assert(sizeof(To) == sizeof(From), "same width");
	To bits;
	std::memcpy(&bits, &value, sizeof(bits));
	return bits;
}

#endif /* GLINTOR_BUILTINS_TESTS_HOST_JIT_SUPPORT_H */
