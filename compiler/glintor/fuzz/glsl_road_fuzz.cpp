/* GLSL text through the whole road, as an API driver drives it: the first
 * byte picks the stage (its value modulo 6), the rest is the shader's one
 * source string. Every input that compiles to a Uniflex program is packed
 * into a shader binary, validated and unpacked, and must come back as it
 * was written; so must the hardware program of a whole compile that gives
 * one. A crash, a sanitizer report, a hang past the run's time-out or an
 * exit through LLVM's fatal-error path is a fault as well. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/glsl_road_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	/* Larger inputs only repeat what the limits tests cover, slowly. */
	if (uSize == 0 || uSize > 16 * 1024)
	{
		return 0;
	}
	static glsl_road::Driver *psDriver = new glsl_road::Driver();
	if (!psDriver->Ready())
	{
		fprintf(stderr, "glsl_road_fuzz: the compiler contexts could not be made\n");
		abort();
	}
	const uint32_t eStage = pui8Data[0] % 6u;
	const std::string sSource(reinterpret_cast<const char *>(pui8Data) + 1, uSize - 1);
	const std::string sFault = psDriver->Fuzz(eStage, sSource);
	if (!sFault.empty())
	{
		fprintf(stderr, "glsl_road_fuzz: %s\n", sFault.c_str());
		abort();
	}
	return 0;
}
