/*
 * Translates SPIR-V made at test time as the compile driver does (read,
 * narrowed to the entry point, reserved names dropped, default names, the
 * used parts of variables marked, translated), leaving out the pass list,
 * whose stand-ins reject every module until the passes are built. Checks
 * that LLVM's verifier accepts the result, runs translated functions on
 * the host, and prints the LLVM module when a test fails.
 */
#ifndef GLINTOR_SPIRV_TESTS_TRANSLATOR_FIXTURE_H
#define GLINTOR_SPIRV_TESTS_TRANSLATOR_FIXTURE_H

#include <functional>
#include <regex>

#include <llvm/AsmParser/Parser.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

#include "bil_compile_driver.h"
#include "bil_entry_points.h"
#include "bil_local_client.h"
#include "builtins/builtins_writer_pass.h"
#include "passes/tests/pass_test_support.h"
#include "reader_fixture.h"
#include "translate/bil_translator.h"

class SpirvTranslateTest : public SpirvReaderTest
{
  protected:
	BILParseArgs args{};
	uint32_t options = BILParseOptionsWord;
	std::unique_ptr<BILLocalClient> local;
	llvm::LLVMContext context;
	std::unique_ptr<BILToLLVMTranslator> translator;
	llvm::Module *out = nullptr;
	BILModule *module = nullptr;
	std::string error;
	std::unique_ptr<llvm::orc::LLJIT> jit;
	/* Runs after reading, where the passes would: adds what they add. */
	std::function<void(BILModule *)> prepare;

	void SetUp() override { args.samplerCount = -1; }

	void TearDown() override
	{
		if (HasFailure() && out != nullptr)
		{
			std::string text;
			llvm::raw_string_ostream stream(text);
			out->print(stream, nullptr);
			std::cerr << "LLVM module at failure:\n" << stream.str() << "\n";
		}
		if (HasFailure() && !error.empty())
		{
			std::cerr << "rejected: " << error << "\n";
		}
		SpirvReaderTest::TearDown();
	}

	/* Translates the words; false, with the message in `error`, when the
	 * module is rejected. `keep` lists variables the passes would keep. */
	bool Translate(const std::vector<uint32_t> &words, const char *entry = nullptr, uint32_t stage = 5,
	               const std::vector<std::string> &keep = {})
	{
		error.clear();
		out = nullptr;
		local.reset(new BILLocalClient(&args, &options));
		local->args = &args;
		local->optionsWord = &options;
		BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), nullptr, entry, stage};
		local->module = BILReadStreamForCompile(local.get(), stream);
		module = local->module;
		if (module->HasErrors())
		{
			error = module->errors[0];
			return false;
		}
		BILDropReservedNames(module);
		BILNameUnnamedNodes(module);
		if (prepare)
		{
			prepare(module);
		}
		for (BILVariable *variable : module->globalVariables)
		{
			if (std::find(keep.begin(), keep.end(), variable->name) != keep.end())
			{
				module->keptInterfaceVariables.insert(variable);
			}
		}
		BILMarkComponentUses(module);
		translator.reset(new BILToLLVMTranslator(module, &context));
		try
		{
			translator->TranslateModule();
		}
		catch (const BILInternalError &rejection)
		{
			error = rejection.what();
			out = translator->llvmModule.get();
			return false;
		}
		out = translator->llvmModule.get();
		std::string problems;
		llvm::raw_string_ostream verifierOutput(problems);
		EXPECT_FALSE(llvm::verifyModule(*out, &verifierOutput)) << verifierOutput.str();
		return true;
	}

	bool TranslateAssembly(const std::string &text, const char *entry = nullptr, uint32_t stage = 5,
	                       const std::vector<std::string> &keep = {})
	{
		std::vector<uint32_t> words = Assembly(text);
		return !words.empty() && Translate(words, entry, stage, keep);
	}

	/* The operands of a named metadata node; empty when it is missing. */
	std::vector<llvm::MDNode *> Named(const std::string &name) const
	{
		std::vector<llvm::MDNode *> operands;
		if (llvm::NamedMDNode *node = out->getNamedMetadata(name))
		{
			for (llvm::MDNode *operand : node->operands())
			{
				operands.push_back(operand);
			}
		}
		return operands;
	}
	static std::string Text(const llvm::Metadata *metadata)
	{
		const llvm::MDString *text = llvm::dyn_cast_or_null<llvm::MDString>(metadata);
		return text != nullptr ? text->getString().str() : "<not a string>";
	}

	/* Compiles the translated module for the host (its address spaces
	 * mapped to 0) so its functions can run; the built-ins it calls ("mod"
	 * for FMod and the like) are expanded first, as the pipeline does. */
	bool CompileForHost()
	{
		{
			TargetAnalysisManagers analyses;
			BuiltinsWriterPass(BuiltinsWriterOptions(), nullptr).run(*out, analyses.modules);
		}
		llvm::InitializeNativeTarget();
		llvm::InitializeNativeTargetAsmPrinter();
		std::string text;
		llvm::raw_string_ostream stream(text);
		out->print(stream, nullptr);
		text = std::regex_replace(stream.str(), std::regex(" addrspace\\([0-9]+\\)"), "");
		text = std::regex_replace(text, std::regex("target (datalayout|triple) = \"[^\"]*\"\n"), "");
		auto ownContext = std::make_unique<llvm::LLVMContext>();
		llvm::SMDiagnostic diagnostic;
		std::unique_ptr<llvm::Module> copy = llvm::parseAssemblyString(text, diagnostic, *ownContext);
		if (!copy)
		{
			ADD_FAILURE() << "the translated module does not read back: " << diagnostic.getMessage().str();
			return false;
		}
		auto built = llvm::orc::LLJITBuilder().create();
		if (!built)
		{
			ADD_FAILURE() << llvm::toString(built.takeError());
			return false;
		}
		jit = std::move(*built);
		/* Calls LLVM makes of the C library (fmodf for frem) resolve in
		 * this process. */
		jit->getMainJITDylib().addGenerator(llvm::cantFail(
			llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(jit->getDataLayout().getGlobalPrefix())));
		copy->setDataLayout(jit->getDataLayout());
		copy->setTargetTriple(llvm::sys::getProcessTriple());
		llvm::cantFail(jit->addIRModule(llvm::orc::ThreadSafeModule(std::move(copy), std::move(ownContext))));
		return true;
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
};

#endif /* GLINTOR_SPIRV_TESTS_TRANSLATOR_FIXTURE_H */
