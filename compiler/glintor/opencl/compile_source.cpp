/*
 * One OpenCL C compilation: the request's source and headers in memory, the
 * built-in declarations (a precompiled image for 1.2, 2.0 and 3.0; for the
 * older versions the header text, reduced by a parse-only pass to the
 * built-ins the source calls), and Clang's code generation into the
 * caller's LLVM context.
 */
#include <cstring>

#include <clang/Basic/DiagnosticSema.h>
#include <clang/CodeGen/CodeGenAction.h>
#include <clang/Frontend/FrontendActions.h>
#include <clang/Lex/PPCallbacks.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <llvm/ADT/StringExtras.h>
#include <llvm/Support/MemoryBuffer.h>

#include "opencl/builtin_images.h"
#include "opencl/clang_frontend.h"
#include "opencl/driver.h"

namespace
{

const char *const OCL_INPUT_NAME = "BuildGroup_0";
const char *const OCL_PARSE_INPUT_NAME = "ParseInput";

/* Notes "#pragma OPENCL FP_CONTRACT OFF": Clang 14 keeps the pragma's state
 * per statement and reports nothing at the end, so the driver reads the
 * directive itself. Any OFF in the source disallows contraction for the
 * build: the safe side when a later ON follows. */
class ContractionWatch : public clang::PPCallbacks
{
  public:
	ContractionWatch(clang::SourceManager &sources, bool *contractionOff)
		: sources(sources), contractionOff(contractionOff)
	{
	}

	void PragmaDirective(clang::SourceLocation location, clang::PragmaIntroducerKind) override
	{
		bool invalid = false;
		const char *text = sources.getCharacterData(location, &invalid);
		if (invalid || text == nullptr)
		{
			return;
		}
		const llvm::StringRef buffer = sources.getBufferData(sources.getFileID(location), &invalid);
		if (invalid)
		{
			return;
		}
		const size_t offset = static_cast<size_t>(text - buffer.data());
		const llvm::StringRef line = buffer.substr(offset).take_until([](char c) { return c == '\n' || c == '\r'; });
		llvm::SmallVector<llvm::StringRef, 8> words;
		llvm::SplitString(line, words);
		const llvm::StringRef expected[] = {"pragma", "OPENCL", "FP_CONTRACT", "OFF"};
		size_t first = !words.empty() && words[0] == "#" ? 1 : 0;
		if (!words.empty() && words[0] == "#pragma")
		{
			words[0] = "pragma";
		}
		if (words.size() - first < 4)
		{
			return;
		}
		for (size_t i = 0; i < 4; ++i)
		{
			if (words[first + i] != expected[i])
			{
				return;
			}
		}
		*contractionOff = true;
	}

  private:
	clang::SourceManager &sources;
	bool *contractionOff;
};

class ContractionWatchAction : public clang::EmitLLVMOnlyAction
{
  public:
	ContractionWatchAction(llvm::LLVMContext *context, bool *contractionOff)
		: clang::EmitLLVMOnlyAction(context), contractionOff(contractionOff)
	{
	}

  protected:
	bool BeginSourceFileAction(clang::CompilerInstance &instance) override
	{
		instance.getPreprocessor().addPPCallbacks(
			std::make_unique<ContractionWatch>(instance.getSourceManager(), contractionOff));
		return clang::EmitLLVMOnlyAction::BeginSourceFileAction(instance);
	}

  private:
	bool *contractionOff;
};

/* Collects the functions the parse-only pass declared implicitly: the
 * built-ins the source calls undeclared. Clang 14 keeps those declarations
 * out of the unit's list of declarations but reports each one, once, where
 * it is first called, which gives the names in source order. */
class ImplicitCallsCollector : public clang::DiagnosticConsumer
{
  public:
	explicit ImplicitCallsCollector(std::vector<std::string> *names) : names(names) {}

	void HandleDiagnostic(clang::DiagnosticsEngine::Level level, const clang::Diagnostic &info) override
	{
		clang::DiagnosticConsumer::HandleDiagnostic(level, info);
		if (info.getID() == clang::diag::err_opencl_implicit_function_decl && info.getNumArgs() > 0 &&
		    info.getArgKind(0) == clang::DiagnosticsEngine::ak_identifierinfo && info.getArgIdentifier(0) != nullptr)
		{
			names->push_back(info.getArgIdentifier(0)->getName().str());
		}
	}

  private:
	std::vector<std::string> *names;
};

/* The files Clang may read: the source under its input name, the built-in
 * header, the precompiled image when one is used, and the request's
 * headers. Ours go in first, so a request header of the same name is
 * refused and can never stand in for the source, the declarations or an
 * image that Clang would load unchecked. */
llvm::IntrusiveRefCntPtr<llvm::vfs::InMemoryFileSystem>
MakeFileSystem(const OCLCompileRequest &request, const OCLLanguage &language, const char *inputName, bool precompiled)
{
	llvm::IntrusiveRefCntPtr<llvm::vfs::InMemoryFileSystem> files(new llvm::vfs::InMemoryFileSystem());
	files->setCurrentWorkingDirectory("/");
	const char *bytes = static_cast<const char *>(request.input);
	const llvm::StringRef source = bytes != nullptr ? llvm::StringRef(bytes, request.inputSize) : llvm::StringRef();
	files->addFile(inputName, 0, llvm::MemoryBuffer::getMemBufferCopy(source, inputName));
	const char *headerName = language.BuiltinHeaderName();
	files->addFile(headerName, 0,
	               llvm::MemoryBuffer::getMemBuffer(BuiltinHeaderText(language.doublePrecision), headerName));
	if (precompiled)
	{
		files->addFile(OCL_BUILTIN_IMAGE_NAME, 0,
		               llvm::MemoryBuffer::getMemBuffer(BuiltinImage(language), OCL_BUILTIN_IMAGE_NAME,
		                                                /*RequiresNullTerminator*/ false));
	}
	for (uint32_t i = 0; i < request.headerCount && request.headerTexts != nullptr; ++i)
	{
		const char *name =
			request.headerNames != nullptr && request.headerNames[i] != nullptr ? request.headerNames[i] : "";
		const char *text = request.headerTexts[i] != nullptr ? request.headerTexts[i] : "";
		const size_t size =
			request.headerSizes != nullptr && request.headerTexts[i] != nullptr ? request.headerSizes[i] : 0;
		if (*name != '\0')
		{
			files->addFile(name, 0, llvm::MemoryBuffer::getMemBufferCopy(llvm::StringRef(text, size), name));
		}
	}
	return files;
}

void SetInput(clang::CompilerInstance &instance, const char *name)
{
	clang::FrontendOptions &frontend = instance.getFrontendOpts();
	frontend.Inputs.clear();
	frontend.Inputs.emplace_back(name, clang::InputKind(clang::Language::OpenCL));
	instance.getCodeGenOpts().MainFileName = name;
}

/* The textual mode's parse-only pass: the built-ins the source calls,
 * with everything the pass reports dropped (the calls are undeclared on
 * purpose). *crashed tells whether Clang crashed on the source. */
std::vector<std::string> CalledBuiltins(const OCLCompileRequest &request, const std::vector<std::string> &words,
                                        const OCLLanguage &language, bool *crashed)
{
	std::vector<std::string> names;
	auto files = MakeFileSystem(request, language, OCL_PARSE_INPUT_NAME, false);
	std::unique_ptr<clang::CompilerInstance> instance = SetUpClangInstance(nullptr, files);
	if (!CreateClangInvocation(*instance, words, language) || !ConfigureClangTarget(*instance, language))
	{
		return names;
	}
	/* Without Clang's built-in table every call of a built-in is an
	 * implicit declaration, which is what the pass looks for. */
	instance->getLangOpts().DeclareOpenCLBuiltins = 0;
	instance->getFrontendOpts().ProgramAction = clang::frontend::ParseSyntaxOnly;
	instance->getPreprocessorOpts().Includes.push_back(language.BuiltinHeaderName());
	SetInput(*instance, OCL_PARSE_INPUT_NAME);
	instance->getDiagnostics().setClient(new ImplicitCallsCollector(&names), /*ShouldOwnClient*/ true);
	clang::SyntaxOnlyAction action;
	*crashed = RunClangAction(instance, action) == ClangActionEnd::Crashed;
	return names;
}

} // namespace

std::unique_ptr<llvm::Module> CompileOpenCLSource(const OCLCompileRequest &request, OCLBuildOptions &options,
                                                  llvm::LLVMContext &context, OCLProgram *program, int *result)
{
	*result = OCL_RESULT_COMPILE_FAILED;
	const std::vector<std::string> words = CheckClangOptions(options);
	if (options.error)
	{
		*result = OCL_RESULT_INVALID_OPTIONS;
		StoreProgramLog(program, options.messages.str());
		return nullptr;
	}
	const OCLLanguage language = {options.openclVersion.Number(), options.doublePrecision,
	                              (request.flags1 & OCL_FLAGS1_TARGET_32BIT) != 0};
	std::string log;
	std::unique_ptr<llvm::Module> module;
	std::string fatal;
	bool crashed = false;
	const bool survived = RunWithoutProcessExit(
		[&]
		{
			const bool precompiled = options.builtinHeaderMode == OCL_BUILTIN_HEADER_PRECOMPILED;
			auto files = MakeFileSystem(request, language, OCL_INPUT_NAME, precompiled);
			std::unique_ptr<clang::CompilerInstance> instance = SetUpClangInstance(&log, files);
			if (!CreateClangInvocation(*instance, words, language))
			{
				*result = OCL_RESULT_INVALID_OPTIONS;
				return;
			}
			clang::CodeGenOptions &codeGen = instance->getCodeGenOpts();
			if (options.lineTablesOnly)
			{
				codeGen.setDebugInfo(clang::codegenoptions::DebugLineTablesOnly);
			}
			else if (options.debugInfo)
			{
				codeGen.setDebugInfo(clang::codegenoptions::FullDebugInfo);
			}
			clang::LangOptions &lang = instance->getLangOpts();
			lang.NoHonorInfs = options.noInfinities;
			lang.NoHonorNaNs = options.noNaNs;
			lang.UnsafeFPMath = options.unsafeMath;
			instance->getFrontendOpts().ProgramAction = clang::frontend::EmitLLVMOnly;
			if (!ConfigureClangTarget(*instance, language))
			{
				return;
			}
			clang::PreprocessorOptions &preprocessor = instance->getPreprocessorOpts();
			if (precompiled)
			{
				preprocessor.ImplicitPCHInclude = OCL_BUILTIN_IMAGE_NAME;
				preprocessor.DisablePCHOrModuleValidation = clang::DisableValidationForModuleKind::All;
				preprocessor.AllowPCHWithCompilerErrors = true;
			}
			else
			{
				for (const std::string &name : CalledBuiltins(request, words, language, &crashed))
				{
					preprocessor.addMacroDef("__BI" + name);
				}
				if (crashed)
				{
					return;
				}
				preprocessor.Includes.push_back(language.BuiltinHeaderName());
			}
			SetInput(*instance, OCL_INPUT_NAME);
			bool contractionOff = false;
			ContractionWatchAction action(&context, &contractionOff);
			const ClangActionEnd end = RunClangAction(instance, action);
			crashed = end == ClangActionEnd::Crashed;
			if (end == ClangActionEnd::Done)
			{
				module = action.takeModule();
				if (contractionOff)
				{
					options.contractionAllowed = false;
				}
			}
		},
		&fatal);
	if (!survived)
	{
		module.reset();
		log += "error: " + fatal + "\n";
	}
	else if (crashed)
	{
		if (!log.empty() && log.back() != '\n')
		{
			log += '\n';
		}
		log += OCL_FRONT_END_CRASH_LINE;
	}
	if (module == nullptr && *result != OCL_RESULT_INVALID_OPTIONS)
	{
		*result = OCL_RESULT_COMPILE_FAILED;
	}
	else if (module != nullptr)
	{
		*result = OCL_RESULT_SUCCESS;
	}
	StoreProgramLog(program, log);
	return module;
}
