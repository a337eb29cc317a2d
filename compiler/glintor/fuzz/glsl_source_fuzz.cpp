/* GLSL source through the front library's driver steps: scanning,
 * preprocessing, keyword classification and parsing with its declarations.
 * The first byte picks the language and the stage; the rest is the source,
 * cut into up to three strings at NUL bytes as a caller's string array. */
#include <cstdint>
#include <string>
#include <vector>

#include "front_end_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize == 0 || uSize > 64 * 1024)
	{
		return 0;
	}
	const uint32_t eLanguage = (pui8Data[0] & 1) ? GLSL_LANGUAGE_ES : GLSL_LANGUAGE_DESKTOP;
	const uint32_t eStage = (pui8Data[0] & 2) ? GLSL_SHADER_FRAGMENT : GLSL_SHADER_VERTEX;
	std::vector<std::string> asStrings(1);
	for (size_t i = 1; i < uSize; i++)
	{
		if (pui8Data[i] == 0 && asStrings.size() < 3)
		{
			asStrings.emplace_back();
		}
		else
		{
			asStrings.back() += static_cast<char>(pui8Data[i]);
		}
	}
	std::vector<const char *> apszStrings;
	for (const std::string &sString : asStrings)
	{
		apszStrings.push_back(sString.c_str());
	}
	FrontEndRun sRun(apszStrings, eLanguage);
	if (sRun.bScanned && sRun.bPreprocessed)
	{
		sRun.Parse(eStage);
	}
	return 0;
}
