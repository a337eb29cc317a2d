/* OpenCL build-option strings through the option parser and the Clang
 * allow-list. The first byte gives the request's flags-1 byte; the rest, up
 * to a NUL byte, is the option string. */
#include <cstdint>
#include <string>

#include "opencl/build_options.h"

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
	return 0;
}
