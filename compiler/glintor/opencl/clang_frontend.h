/*
 * OpenCL C through Clang: one compiler instance per compilation, with the
 * qlu target, the driver's OpenCL C language settings, its extensions and
 * features, and the built-in declarations either precompiled or reduced to
 * what the source calls.
 *
 * Clang sees only an in-memory file system over an empty base: the source,
 * the request's headers and the built-in declarations. No option, #include
 * or -I can make it read or write a host file.
 */
#ifndef GLINTOR_OPENCL_CLANG_FRONTEND_H
#define GLINTOR_OPENCL_CLANG_FRONTEND_H

#include <memory>
#include <string>
#include <vector>

#include <clang/Frontend/CompilerInstance.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/VirtualFileSystem.h>

#include "opencl/build_options.h"

/* What fixes the language of a compilation, shared by the library's
 * compilations and the build step that precompiles the built-ins. */
struct OCLLanguage
{
	uint32_t version;     /* 100 x major + minor */
	bool doublePrecision; /* double is binary64; cl_khr_fp64 */
	bool target32Bit;     /* "qlu", else "qlu64" */

	const char *Triple() const { return target32Bit ? "qlu" : "qlu64"; }
	/* "OCLBuiltins.h" or "OCLBuiltinsHaveFP64.h". */
	const char *BuiltinHeaderName() const;
};

/* The name of every precompiled image, whichever it is. */
extern const char *const OCL_BUILTIN_IMAGE_NAME;

/* An instance whose diagnostics go as text into *log, or nowhere when log is
 * null, reading files only from fileSystem. */
std::unique_ptr<clang::CompilerInstance> SetUpClangInstance(std::string *log,
                                                            llvm::IntrusiveRefCntPtr<llvm::vfs::FileSystem> fileSystem);

/* Builds the instance's invocation from the checked words (CheckClangOptions)
 * and the language; false when Clang rejects the words. Sets the OpenCL C
 * language options after Clang's own defaults. */
bool CreateClangInvocation(clang::CompilerInstance &instance, const std::vector<std::string> &words,
                           const OCLLanguage &language);

/* Creates and installs the qlu target with the extension and feature lists;
 * false when no target fits. */
bool ConfigureClangTarget(clang::CompilerInstance &instance, const OCLLanguage &language);

/* How a Clang action ended. */
enum class ClangActionEnd
{
	Done,    /* no error reported */
	Errors,  /* Clang reported errors */
	Crashed, /* Clang crashed and the crash was contained: the instance is
	          * released (null afterwards) and must not be used again */
};

/* Runs an action the way Clang's own ExecuteAction does, minus the target
 * creation that would refuse the qlu triple. A crash inside Clang ends only
 * the action: its instance is given up without being torn down, and the
 * memory Clang held is not returned. */
ClangActionEnd RunClangAction(std::unique_ptr<clang::CompilerInstance> &instance, clang::FrontendAction &action);

/* The build log's line for a compile that Clang crashed in, at the start of
 * a line of its own (no diagnostic of Clang's has that form). */
extern const char *const OCL_FRONT_END_CRASH_LINE;

/* Runs body with Clang's and LLVM's fatal errors and allocation failures
 * turned into a false result instead of the end of the process; what they
 * said goes to *reason. */
bool RunWithoutProcessExit(const std::function<void()> &body, std::string *reason);

/* Compiles the request's OpenCL C source to a module for the request's
 * triple, writing Clang's diagnostics to the program's log. On failure
 * returns null with *result OCL_RESULT_INVALID_OPTIONS (the words were
 * rejected) or OCL_RESULT_COMPILE_FAILED. Clears options.contractionAllowed
 * when the source turns contraction off. */
std::unique_ptr<llvm::Module> CompileOpenCLSource(const OCLCompileRequest &request, OCLBuildOptions &options,
                                                  llvm::LLVMContext &context, OCLProgram *program, int *result);

#endif /* GLINTOR_OPENCL_CLANG_FRONTEND_H */
