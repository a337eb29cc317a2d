/*
 * The driver's own option parser. It takes out of the build's option string
 * everything the driver acts on, records it in OCLBuildOptions, and leaves
 * the rest for Clang. Malformed options never stop the parse: every message
 * is written and the error flag decides.
 *
 * Every occurrence of an option is handled (the last value wins), so a
 * repeated option never slips through to Clang unseen.
 */
#ifndef GLINTOR_OPENCL_BUILD_OPTIONS_H
#define GLINTOR_OPENCL_BUILD_OPTIONS_H

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "opencl_interface.h"

enum OCLInputKind : uint32_t
{
	OCL_INPUT_OPENCL_C = 0,
	OCL_INPUT_SPIR = 1,
	OCL_INPUT_SPIRV = 2,
};

enum OCLBuiltinHeaderMode : uint32_t
{
	OCL_BUILTIN_HEADER_TEXTUAL = 1,
	OCL_BUILTIN_HEADER_PRECOMPILED = 2,
};

struct OCLVersion
{
	uint32_t major;
	uint32_t minor;

	/* 100 x major + minor: 100, 110, 120, 200 or 300. */
	uint32_t Number() const { return 100 * major + minor; }
};

struct OCLBuildOptions
{
	std::string remaining;
	std::ostringstream messages;
	bool error = false;
	uint32_t inputKind = OCL_INPUT_OPENCL_C;
	OCLVersion openclVersion = {1, 20};
	OCLVersion spirVersion = {1, 20};
	uint32_t builtinHeaderMode = OCL_BUILTIN_HEADER_PRECOMPILED;
	bool debugInfo = false;
	bool lineTablesOnly = false;
	bool uniformWorkGroups = true;
	bool createLibrary = false;
	bool optDisabled = false;
	bool noInfinities = false;
	bool noNaNs = false;
	bool unsafeMath = false;
	bool contractionAllowed = true;
	bool doublePrecision = false;
	int32_t unrollThreshold = 0;
	int32_t sharedRegs = 0;
	int32_t tempRegs = 0;
	int32_t localMemoryAlignment = 1;
};

/* Fills options from the request's option string and default fields; ORs
 * the memory-access bits of the "-dma-*" options into the request. */
void ParseBuildOptions(OCLCompileRequest &request, OCLBuildOptions &options);

/* Splits what the parser left into the words handed to Clang, refusing
 * every word outside the allow-list (clang_options.def) with an
 * "unsupported option" line and the error flag. -I names a folder of the
 * program's embedded headers only: absolute paths and ".." are refused. */
std::vector<std::string> CheckClangOptions(OCLBuildOptions &options);

#endif /* GLINTOR_OPENCL_BUILD_OPTIONS_H */
