/* OpenCL build-option strings through the option parser, the Clang
 * allow-list and, when they pass, a compilation of a small kernel through
 * Clang. The first byte gives the request's flags-1 byte; the rest, up to a
 * NUL byte, is the option string. */
#include <cstdint>
#include <cstdlib>
#include <string>

#include <llvm/IR/LLVMContext.h>

#include "crashed_compile_leaks.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize == 0 || uSize > 16 * 1024)
	{
		return 0;
	}
	const std::string sOptions(reinterpret_cast<const char *>(pui8Data + 1), uSize - 1);
	OCLCompileRequest sRequest = {};
	sRequest.flags1 = pui8Data[0];
	sRequest.options = sOptions.c_str();
	OCLBuildOptions sOptionsRecord;
	ParseBuildOptions(sRequest, sOptionsRecord);
	for (const std::string &sWord : CheckClangOptions(sOptionsRecord))
	{
		/* Every word handed on is one allow-listed option with its value. */
		if (sWord.empty() || sWord[0] != '-' || sWord.find_first_of(" \t\n\v\f\r") != std::string::npos)
		{
			__builtin_trap();
		}
	}
	if (!sOptionsRecord.error)
	{
		static const char KERNEL[] = "__kernel void k(__global int *p) { *p = 1; }\n";
		OCLProgram sProgram = {};
		sRequest.input = KERNEL;
		sRequest.inputSize = sizeof(KERNEL) - 1;
		sRequest.program = &sProgram;
		llvm::LLVMContext sContext;
		int iResult = 0;
		bool bModule = false;
		/* A -D word can make a source that Clang crashes on. */
		crashed_compile_leaks::Run(
			[&] { bModule = CompileOpenCLSource(sRequest, sOptionsRecord, sContext, &sProgram, &iResult) != nullptr; },
			&sProgram.log);
		free(sProgram.log);
		if (bModule != (iResult == OCL_RESULT_SUCCESS))
		{
			__builtin_trap();
		}
	}
	return 0;
}
