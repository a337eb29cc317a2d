/*
 * How often the front end agrees with a public shader suite: each file of
 * a list (one path per line, the stage from its extension) whose "[config]"
 * header says "expect_result: pass" or "expect_result: fail" is compiled
 * through RunGLSLFrontEnd, parse only and without the whole-program
 * checks (the suite's compile tests are single units that need not link),
 * and its result compared with that expectation. GLSL ES is chosen by the
 * header's "glsl_version" (1.00, 3.00, 3.10, 3.20 or one ending in "es").
 * Prints how many agree; with --list also each file that does not, with
 * its expectation and first message. A measure for later work, not a test:
 * built by default, never run by CI.
 *
 * glintor_suite_agreement <file list> [--list]
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "glsl_bench_compile.h"

namespace
{

/* The value of a "name: value" header line, or "" without one. */
std::string HeaderValue(const std::string &sSource, const char *pszName)
{
	const size_t uAt = sSource.find(pszName);
	if (uAt == std::string::npos)
	{
		return "";
	}
	const size_t uStart = sSource.find_first_not_of(" \t", uAt + strlen(pszName));
	const size_t uEnd = sSource.find_first_of("\r\n", uAt);
	return uStart == std::string::npos || uStart >= uEnd ? "" : sSource.substr(uStart, uEnd - uStart);
}

bool IsESVersion(const std::string &sVersion)
{
	return sVersion == "1.00" || sVersion == "3.00" || sVersion == "3.10" || sVersion == "3.20" ||
	       (sVersion.size() >= 2 && sVersion.compare(sVersion.size() - 2, 2, "es") == 0);
}

/* One compile on a fresh context with round limits and high default
 * precisions; the first message goes to *psFirst. */
bool Compile(uint32_t eLanguage, uint32_t eStage, const std::string &sSource, std::string *psFirst)
{
	GLSLCompilerContext sContext{};
	SetBenchContext(&sContext, eLanguage);
	if (GLSLInitCompiler(&sContext) != 1)
	{
		*psFirst = "(the compiler context could not be made)";
		return false;
	}
	GLSLMessageList sList{};
	const bool bResult = RunParseOnly(&sContext, eStage, sSource, false, &sList);
	const GLSLMessage *psMessage = sList.ui32MessageCount != 0 ? GetRecordedMessage(&sList, 0) : nullptr;
	*psFirst = psMessage != nullptr && psMessage->sText.pszText != nullptr ? psMessage->sText.pszText : "";
	ReleaseMessageListTexts(&sList);
	GLSLShutDownCompiler(&sContext);
	return bResult;
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
	if (iArgs < 2)
	{
		std::fprintf(stderr, "usage: %s <file list> [--list]\n", ppszArgs[0]);
		return 2;
	}
	const bool bList = iArgs > 2 && strcmp(ppszArgs[2], "--list") == 0;
	std::ifstream sPaths(ppszArgs[1]);
	std::string sPath;
	uint32_t ui32Total = 0, ui32Agreeing = 0;
	while (std::getline(sPaths, sPath))
	{
		uint32_t eStage = 0;
		std::ifstream sFile(sPath);
		if (!StageOfFile(sPath, &eStage) || !sFile)
		{
			continue;
		}
		std::stringstream sText;
		sText << sFile.rdbuf();
		const std::string sSource = sText.str();
		const std::string sExpected = HeaderValue(sSource, "expect_result:");
		if (sExpected != "pass" && sExpected != "fail")
		{
			continue;
		}
		const uint32_t eLanguage =
			IsESVersion(HeaderValue(sSource, "glsl_version:")) ? GLSL_LANGUAGE_ES : GLSL_LANGUAGE_DESKTOP;
		std::string sFirst;
		const bool bAccepted = Compile(eLanguage, eStage, sSource, &sFirst);
		ui32Total++;
		if (bAccepted == (sExpected == "pass"))
		{
			ui32Agreeing++;
		}
		else if (bList)
		{
			if (!sFirst.empty() && sFirst.back() == '\n')
			{
				sFirst.pop_back();
			}
			std::printf("%s\texpected %s\t%s\n", sPath.c_str(), sExpected.c_str(), sFirst.c_str());
		}
	}
	std::printf("%u of %u files agree with their expected result (%.1f%%)\n", ui32Agreeing, ui32Total,
	            ui32Total != 0 ? 100.0 * ui32Agreeing / ui32Total : 0.0);
	return 0;
}
