/*
 * How often the front end agrees with a public shader suite: each file of
 * a list (one path per line, the stage from its extension) whose "[config]"
 * header says "expect_result: pass" or "expect_result: fail" is compiled
 * through RunGLSLFrontEnd, parse only with the whole-program checks, and
 * its result compared with that expectation. GLSL ES is chosen by the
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

#include "glsl/diagnostics.h"
#include "glsl/driver/front_end.h"
#include "glsl/sema/symbol_table.h"
#include "glsl_compiler.h"

namespace
{

bool StageOfFile(const std::string &sName, uint32_t *peStage)
{
	static const struct
	{
		const char *pszExtension;
		uint32_t eStage;
	} kStages[] = {{".vert", GLSL_SHADER_VERTEX},
	               {".frag", GLSL_SHADER_FRAGMENT},
	               {".geom", GLSL_SHADER_GEOMETRY},
	               {".tesc", GLSL_SHADER_TESSELLATION_CONTROL},
	               {".tese", GLSL_SHADER_TESSELLATION_EVALUATION},
	               {".comp", GLSL_SHADER_COMPUTE}};
	for (const auto &sStage : kStages)
	{
		const size_t uLength = strlen(sStage.pszExtension);
		if (sName.size() > uLength && sName.compare(sName.size() - uLength, uLength, sStage.pszExtension) == 0)
		{
			*peStage = sStage.eStage;
			return true;
		}
	}
	return false;
}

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
	sContext.eLanguage = eLanguage;
	const struct
	{
		uint32_t eEntry;
		int32_t i32Value;
	} kLimits[] = {{GLSL_LIMIT_MAX_VERTEX_ATTRIBS, 16},
	               {GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS, 16},
	               {GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 48},
	               {GLSL_LIMIT_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 16},
	               {GLSL_LIMIT_MAX_TEXTURE_COORDS, 8},
	               {GLSL_LIMIT_MAX_CLIP_DISTANCES, 8},
	               {GLSL_LIMIT_MAX_DRAW_BUFFERS, 8},
	               {GLSL_LIMIT_MAX_LIGHTS, 8},
	               {GLSL_LIMIT_MAX_TEXTURE_UNITS, 8},
	               {GLSL_LIMIT_MAX_LOCATIONS, 16},
	               {GLSL_LIMIT_MAX_VARYING_COMPONENTS, 64},
	               {GLSL_LIMIT_MAX_VARYING_VECTORS, 16},
	               {GLSL_LIMIT_MAX_VERTEX_UNIFORM_VECTORS, 1024},
	               {GLSL_LIMIT_MAX_FRAGMENT_UNIFORM_VECTORS, 1024},
	               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE, 1024},
	               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 1, 1024},
	               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 2, 64},
	               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, 1024}};
	for (const auto &sLimit : kLimits)
	{
		sContext.aiBuiltInLimits[sLimit.eEntry] = sLimit.i32Value;
	}
	GLSLBuiltInPrecisions &sP = sContext.sBuiltInPrecisions;
	sP.eVertexFloat = sP.eVertexInt = sP.eVertexSampler = GLSL_PRECISION_HIGH;
	sP.eFragmentFloat = sP.eFragmentInt = sP.eFragmentSampler = GLSL_PRECISION_HIGH;
	sP.eAtomicUint = GLSL_PRECISION_HIGH;
	if (GLSLInitCompiler(&sContext) != 1)
	{
		*psFirst = "(the compiler context could not be made)";
		return false;
	}
	const char *pszSource = sSource.c_str();
	const char *const *ppszStrings = &pszSource;
	const uint32_t ui32Strings = 1;
	GLSLShaderCompileInfo sInfo{};
	sInfo.psCompilerContext = &sContext;
	sInfo.ui32UnitCount = 1;
	sInfo.pui32StringCounts = &ui32Strings;
	sInfo.pppszStrings = &ppszStrings;
	sInfo.eShaderKind = eStage;
	sInfo.bProgramChecks = 0;
	sInfo.bParseOnly = 1;
	GLSLMessageList sList{};
	GLSLTranslationResult *psResult = nullptr;
	uint32_t ui32Flags = 0;
	const bool bResult = RunGLSLFrontEnd(&sInfo, &psResult, &ui32Flags, &sList);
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
