/*
 * Setting up Clang for OpenCL C: the instance and its diagnostics, the
 * invocation from the checked option words, the language settings, and the
 * qlu target with its extensions and features. Both the library's
 * compilations and the build step that precompiles the built-in
 * declarations use these, so a precompiled image always matches the
 * compilations that load it.
 */
#include "opencl/clang_frontend.h"

#include <mutex>
#include <new>
#include <stdexcept>

#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Basic/LangStandard.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/Frontend/Utils.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <llvm/ADT/Triple.h>
#include <llvm/Support/CrashRecoveryContext.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/PrettyStackTrace.h>
#include <llvm/Support/raw_ostream.h>

#include "opencl/qlu_target_info.h"

const char *const OCL_BUILTIN_IMAGE_NAME = "OCLBuiltins.h.pch";
const char *const OCL_FRONT_END_CRASH_LINE = "error: the OpenCL C front end failed on this source\n";

namespace
{

/* The extensions every compilation declares supported and defines as
 * macros. */
const char *const OCL_EXTENSIONS[] = {
	"cl_khr_3d_image_writes",
	"cl_khr_depth_images",
	"cl_khr_fp16",
	"cl_khr_icd",
	"cl_khr_mipmap_image",
	"cl_khr_mipmap_image_writes",
	"cl_khr_subgroups",
	"cl_khr_subgroup_extended_types",
	"cl_khr_subgroup_non_uniform_vote",
	"cl_khr_subgroup_ballot",
	"cl_khr_subgroup_non_uniform_arithmetic",
	"cl_khr_subgroup_shuffle",
	"cl_khr_subgroup_shuffle_relative",
	"cl_khr_subgroup_clustered_reduce",
	"cl_khr_subgroup_rotate",
	"__opencl_c_integer_dot_product_input_4x8bit",
	"__opencl_c_integer_dot_product_input_4x8bit_packed",
};

/* The OpenCL C 3.0 features; __opencl_c_fp64 joins them with double
 * precision. */
const char *const OCL_FEATURES_3_0[] = {
	"__opencl_c_images",
	"__opencl_c_int64",
	"__opencl_c_3d_image_writes",
	"__opencl_c_work_group_collective_functions",
	"__opencl_c_subgroups",
	"__opencl_c_read_write_images",
	"__opencl_c_program_scope_global_variables",
	"__opencl_c_pipes",
	"__opencl_c_generic_address_space",
	"__opencl_c_device_enqueue",
	"__opencl_c_atomic_scope_all_devices",
	"__opencl_c_atomic_scope_device",
	"__opencl_c_atomic_order_seq_cst",
	"__opencl_c_atomic_order_acq_rel",
	"__opencl_c_integer_dot_product_input_4x8bit",
	"__opencl_c_integer_dot_product_input_4x8bit_packed",
};

const char *const OCL_FP64_FEATURE = "__opencl_c_fp64";

bool IsIntegerDotProduct(llvm::StringRef word)
{
	return word.startswith("__opencl_c_integer_dot_product_input_4x8bit");
}

clang::LangStandard::Kind LanguageStandard(uint32_t version)
{
	switch (version)
	{
	case 100:
		return clang::LangStandard::lang_opencl10;
	case 110:
		return clang::LangStandard::lang_opencl11;
	case 120:
		return clang::LangStandard::lang_opencl12;
	case 200:
		return clang::LangStandard::lang_opencl20;
	default:
		return clang::LangStandard::lang_opencl30;
	}
}

/* The driver's own language settings, over Clang's OpenCL C defaults. */
void SetOpenCLLanguage(clang::LangOptions &lang, const OCLLanguage &language)
{
	std::vector<std::string> defaultIncludes;
	clang::CompilerInvocation::setLangDefaults(lang, clang::InputKind(clang::Language::OpenCL),
	                                           llvm::Triple(language.Triple()), defaultIncludes,
	                                           LanguageStandard(language.version));
	lang.OpenCL = 1;
	lang.OpenCLVersion = language.version;
	lang.C99 = 1;
	lang.Bool = 1;
	lang.Digraphs = 1;
	lang.HexFloats = 1;
	lang.GNUKeywords = 1;
	lang.NativeHalfType = 1;
	lang.AltiVec = 1;
	lang.NoBuiltin = 1;
	lang.Optimize = 1;
	/* Unsuffixed literals are float whether or not double exists. */
	lang.SinglePrecisionConstants = 1;
	lang.Trigraphs = 0;
	lang.CXXOperatorNames = 0;
	lang.setLaxVectorConversions(clang::LangOptions::LaxVectorConversionKind::None);
	lang.setDefaultFPContractMode(clang::LangOptions::FPM_Fast);
	lang.Blocks = language.version > 199;
	/* The standard built-ins beyond the ones our header declares come from
	 * Clang's own table: a stock Clang refuses a call to an undeclared
	 * function in OpenCL C. */
	lang.DeclareOpenCLBuiltins = 1;
}

[[noreturn]] void ThrowFatalError(void *, const char *reason, bool)
{
	throw std::runtime_error(reason != nullptr ? reason : "fatal error");
}

[[noreturn]] void ThrowBadAlloc(void *, const char *, bool)
{
	throw std::bad_alloc();
}

void InstallErrorHandlers()
{
	llvm::install_fatal_error_handler(ThrowFatalError, nullptr);
	llvm::install_bad_alloc_error_handler(ThrowBadAlloc, nullptr);
}

} // namespace

const char *OCLLanguage::BuiltinHeaderName() const
{
	return doublePrecision ? "OCLBuiltinsHaveFP64.h" : "OCLBuiltins.h";
}

std::unique_ptr<clang::CompilerInstance> SetUpClangInstance(std::string *log,
                                                            llvm::IntrusiveRefCntPtr<llvm::vfs::FileSystem> fileSystem)
{
	auto instance = std::make_unique<clang::CompilerInstance>();
	clang::DiagnosticOptions &diagnosticOptions = instance->getInvocation().getDiagnosticOpts();
	clang::DiagnosticConsumer *consumer = nullptr;
	if (log != nullptr)
	{
		auto *stream = new llvm::raw_string_ostream(*log);
		stream->SetUnbuffered();
		consumer = new clang::TextDiagnosticPrinter(*stream, &diagnosticOptions, /*OwnsOutputStream*/ true);
	}
	else
	{
		consumer = new clang::IgnoringDiagConsumer();
	}
	instance->createDiagnostics(consumer, /*ShouldOwnClient*/ true);
	instance->createFileManager(std::move(fileSystem));
	instance->createSourceManager(instance->getFileManager());
	return instance;
}

bool CreateClangInvocation(clang::CompilerInstance &instance, const std::vector<std::string> &words,
                           const OCLLanguage &language)
{
	std::vector<const char *> arguments;
	for (const std::string &word : words)
	{
		arguments.push_back(word.c_str());
	}
	arguments.push_back("-fno-spell-checking");
	clang::CompilerInvocation &invocation = instance.getInvocation();
	clang::DiagnosticsEngine &diagnostics = instance.getDiagnostics();
	if (!clang::CompilerInvocation::CreateFromArgs(invocation, arguments, diagnostics))
	{
		return false;
	}
	/* The words may have set warning options; the text stays plain. */
	clang::DiagnosticOptions &diagnosticOptions = invocation.getDiagnosticOpts();
	diagnosticOptions.ShowCarets = 0;
	diagnosticOptions.ShowColors = 0;
	diagnosticOptions.MessageLength = 255;
	clang::ProcessWarningOptions(diagnostics, diagnosticOptions, /*ReportDiags*/ false);

	SetOpenCLLanguage(*invocation.getLangOpts(), language);

	/* Nothing outside the in-memory file system: no resource or system
	 * folders. */
	clang::HeaderSearchOptions &search = invocation.getHeaderSearchOpts();
	search.UseBuiltinIncludes = false;
	search.UseStandardSystemIncludes = false;
	search.UseStandardCXXIncludes = false;
	search.ResourceDir.clear();

	clang::CodeGenOptions &codeGen = invocation.getCodeGenOpts();
	codeGen.EmitOpenCLArgMetadata = 1;
	codeGen.DisableLLVMPasses = 1;
	/* -O0 would mark every function optnone and noinline, which the
	 * library's own pipeline must not inherit. */
	codeGen.DisableO0ImplyOptNone = 1;
	codeGen.setInlining(clang::CodeGenOptions::NormalInlining);
	return !diagnostics.hasErrorOccurred();
}

bool ConfigureClangTarget(clang::CompilerInstance &instance, const OCLLanguage &language)
{
	clang::CompilerInvocation &invocation = instance.getInvocation();
	clang::TargetOptions &targetOptions = invocation.getTargetOpts();
	clang::PreprocessorOptions &preprocessor = invocation.getPreprocessorOpts();
	targetOptions.Triple = language.Triple();
	/* Clang 14 keeps supported extensions and features in one map filled
	 * from the list as written; the 3.0 features there are what allows
	 * generic pointers, pipes and device enqueue. */
	for (const char *extension : OCL_EXTENSIONS)
	{
		targetOptions.OpenCLExtensionsAsWritten.push_back(std::string("+") + extension);
		preprocessor.addMacroDef(extension);
		if (IsIntegerDotProduct(extension))
		{
			preprocessor.addMacroDef("cl_khr_integer_dot_product");
		}
	}
	if (language.version >= 300)
	{
		std::vector<const char *> features(std::begin(OCL_FEATURES_3_0), std::end(OCL_FEATURES_3_0));
		if (language.doublePrecision)
		{
			features.push_back(OCL_FP64_FEATURE);
		}
		for (const char *feature : features)
		{
			targetOptions.OpenCLExtensionsAsWritten.push_back(std::string("+") + feature);
			preprocessor.addMacroDef(feature);
		}
	}
	clang::TargetInfo *target =
		CreateQluTargetInfo(instance.getDiagnostics(), invocation.TargetOpts, language.doublePrecision);
	if (target == nullptr)
	{
		return false;
	}
	instance.setTarget(target);
	clang::LangOptions &lang = *invocation.getLangOpts();
	target->adjust(instance.getDiagnostics(), lang);
	target->adjustTargetOptions(invocation.getCodeGenOpts(), targetOptions);
	return target->validateOpenCLTarget(lang, instance.getDiagnostics());
}

ClangActionEnd RunClangAction(std::unique_ptr<clang::CompilerInstance> &instance, clang::FrontendAction &action)
{
	/* Clang itself crashes on some malformed sources (a segmentation
	 * fault in its semantic analysis, for one). It runs in the caller's
	 * process, so such a crash must end only this compile: the action runs
	 * under a crash recovery context, as Clang's own driver runs an
	 * in-process compile. Enabled once for the process: the handlers are
	 * process-wide, and a signal outside every recovery context goes on to
	 * the handler that was there before. */
	static std::once_flag enabled;
	std::call_once(enabled, [] { llvm::CrashRecoveryContext::Enable(); });
	const void *prettyStack = llvm::SavePrettyStackState();
	clang::DiagnosticsEngine &diagnostics = instance->getDiagnostics();
	llvm::CrashRecoveryContext recovery;
	const bool ran = recovery.RunSafely(
		[&]
		{
			for (const clang::FrontendInputFile &input : instance->getFrontendOpts().Inputs)
			{
				if (action.BeginSourceFile(*instance, input))
				{
					if (llvm::Error error = action.Execute())
					{
						llvm::consumeError(std::move(error));
					}
					action.EndSourceFile();
				}
			}
			diagnostics.getClient()->finish();
		});
	if (!ran)
	{
		/* The crash left the instance half-way through its work, with
		 * frames of its own abandoned: tearing it down could crash again.
		 * It is given up, and the memory it holds stays with the process. */
		llvm::RestorePrettyStackState(prettyStack);
		(void)instance.release();
		return ClangActionEnd::Crashed;
	}
	return diagnostics.hasErrorOccurred() ? ClangActionEnd::Errors : ClangActionEnd::Done;
}

bool RunWithoutProcessExit(const std::function<void()> &body, std::string *reason)
{
	/* LLVM ends the process after a fatal error unless its handler leaves;
	 * ours leaves by an exception, caught here. Installed once for the
	 * process: the handlers are process-wide, and compilations may run on
	 * several threads at once. */
	static std::once_flag installed;
	std::call_once(installed, InstallErrorHandlers);
	try
	{
		body();
		return true;
	}
	catch (const std::bad_alloc &)
	{
		*reason = "out of memory";
	}
	catch (const std::exception &error)
	{
		*reason = error.what();
	}
	return false;
}
