/*
 * The services behind the OpenCL entry points: the one compile driver in
 * its three modes, code generation and kernel recompilation, kernel
 * compilation to hardware code, and what they share for reading the
 * caller's modules.
 */
#ifndef GLINTOR_OPENCL_DRIVER_H
#define GLINTOR_OPENCL_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

#include "opencl_interface.h"
#include "qlu.h"

struct GlintorProgramOutput;

namespace llvm
{
class LLVMContext;
class Module;
} // namespace llvm

struct OCLBuildOptions;

/* compile_driver.cpp: compile (no, no), build (yes, no), link (yes, yes). */
int RunCompileDriver(OCLCompileRequest &request, bool generateCode, bool linkInputs);

/* The build settings of the program record (compiler-flag words, limits,
 * program flags) from the request and the options. */
void WriteBuildSettings(OCLProgram &program, const OCLCompileRequest &request, const OCLBuildOptions &options);

/* Where the driver copies the stored bitcode; the tests replace it to see
 * a failed copy. Null restores malloc. */
using BitcodeAllocator = void *(*)(size_t size);
void SetBitcodeAllocatorForTesting(BitcodeAllocator allocator);

/* module_input.cpp: the caller's modules are untrusted. A module read here
 * has passed LLVM's verifier; on failure the answer is null with the
 * parser's or the verifier's first message in *message. Fatal errors of
 * the reader are caught. */
std::unique_ptr<llvm::Module> ReadOCLModule(const void *bytes, size_t size, llvm::LLVMContext &context,
                                            std::string *message);
/* SPIR-V through the translator (request's specialization values); null
 * for words the translator cannot take or a module the verifier refuses. */
std::unique_ptr<llvm::Module> ReadOCLSpirvModule(const OCLCompileRequest &request, llvm::LLVMContext &context,
                                                 std::string *message);
/* LLVM's verifier under the fatal-error guard: false with its first
 * message. */
bool VerifyOCLModule(llvm::Module &module, std::string *message);
/* A read-only stream over the caller's memory, without a copy. It seeks
 * within that memory: the translator's decoder seeks back over some
 * instructions and asserts (ending the process) when the stream fails. */
class MemoryStreamBuffer : public std::streambuf
{
  public:
	MemoryStreamBuffer(const char *data, size_t size)
	{
		char *begin = const_cast<char *>(data);
		setg(begin, begin, begin + size);
	}

  protected:
	pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override
	{
		const off_type size = egptr() - eback();
		const off_type from = direction == std::ios_base::beg   ? 0
		                      : direction == std::ios_base::cur ? gptr() - eback()
		                                                        : size;
		if ((which & std::ios_base::in) == 0 || offset < -from || offset > size - from)
		{
			return pos_type(off_type(-1));
		}
		setg(eback(), eback() + from + offset, egptr());
		return pos_type(from + offset);
	}
	pos_type seekpos(pos_type position, std::ios_base::openmode which) override
	{
		return seekoff(off_type(position), std::ios_base::beg, which);
	}
};
/* Whether our own reader accepts the words in full, in host byte order:
 * the translator ends the process on a module it cannot decode. */
bool IsReadableSpirv(const void *data, uint32_t size);

/* code_generation.cpp: the executable's kernels through the OpenCL pass
 * pipeline into the program record; true when every kernel got a Uniflex
 * program. Failures the pipeline recorded go to *log. */
bool GenerateKernelCode(llvm::Module &module, OCLCompileRequest &request, const OCLBuildOptions &options,
                        const OCLRecompileRequest *recompile, std::string *log);

/* recompile.cpp */
int RecompileKernel(OCLCompileRequest &request, OCLRecompileRequest *recompile);

/* kernel_compile.cpp */
int FinaliseKernel(OCLProgram &program, uint32_t kernelIndex);

/* While it lives, the writer may compile records of `output` to hardware
 * code on demand (a kernel that asks where a child kernel's values are),
 * with the build settings of `program`. Scopes nest; they belong to the
 * thread that runs the pipeline. */
class ChildKernelCompileScope
{
  public:
	ChildKernelCompileScope(const GlintorProgramOutput &output, const OCLProgram &program);
	~ChildKernelCompileScope();
	ChildKernelCompileScope(const ChildKernelCompileScope &) = delete;
	ChildKernelCompileScope &operator=(const ChildKernelCompileScope &) = delete;

	const ChildKernelCompileScope *const outer;
	const GlintorProgramOutput &output;
	const OCLProgram &program;
};

/* The three back-end calls of kernel finalisation; the tests put a
 * recording stand-in in their place. Null restores the back end. */
struct KernelBackEnd
{
	UNIFLEX_CONTEXT *(*createContext)(void *userData, PFN_UNIFLEX_ALLOC allocate, PFN_UNIFLEX_FREE release,
	                                  void *printData, PFN_UNIFLEX_PRINT print, void *callerData0, void *callerData1,
	                                  void *callerData2);
	uint32_t (*compile)(UNIFLEX_CONTEXT *context, const UNIFLEX_INPUT_INST *program,
	                    const UNIFLEX_STATIC_CONST_MAP *constants, const UNIFLEX_SA_OFFSETS *request,
	                    UNIFLEX_HW *compiled);
	void (*destroyContext)(UNIFLEX_CONTEXT *context);
	/* Releases a program compile filled; null where compile allocates nothing. */
	void (*releaseCompiled)(UNIFLEX_CONTEXT *context, UNIFLEX_HW *compiled);
};
void SetKernelBackEndForTesting(const KernelBackEnd *backEnd);

/* The data-source table allocation; the tests replace it to see a failed
 * allocation. Null restores calloc. */
using DataSourceAllocator = void *(*)(size_t count, size_t size);
void SetDataSourceAllocatorForTesting(DataSourceAllocator allocator);

/* Sets the program's log to "internal error: " + text + "\n" (heap memory
 * the caller frees; what the field held before is the caller's, as with
 * every log the library writes). */
void SetInternalErrorLog(OCLProgram *program, const char *text);

/* Replaces the program's log by a heap copy of the text; an empty text
 * leaves the log alone. */
void StoreProgramLog(OCLProgram *program, const std::string &text);

#endif /* GLINTOR_OPENCL_DRIVER_H */
