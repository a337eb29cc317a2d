/*
 * One GLSL file through the road the road tests take (the shared driver
 * set-up): prints one line, "<outcome> <reason>", for the piglit script to
 * count. Outcomes: "refused" (the front end or the finalisation did not
 * give a Uniflex program; the reason is the first line of the info log),
 * "stopped" (a Uniflex program that the back end does not compile yet; the
 * reason names where it stops), "fault" (the binary or the recompile did
 * not give back what went in) and "binary" (a hardware program that went
 * through the shader binary).
 *
 * glintor_glsl_road_run <stage: vert|frag|comp|geom|tesc|tese> <file>
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/glsl_bench_compile.h"
#include "tests/glsl_road_driver.h"

int main(int iArgs, char **ppszArgs)
{
	uint32_t eStage = 0;
	if (iArgs != 3 || !StageOfFile(std::string("x.") + ppszArgs[1], &eStage))
	{
		std::fprintf(stderr, "usage: %s <vert|frag|comp|geom|tesc|tese> <file>\n", ppszArgs[0]);
		return 2;
	}
	std::ifstream sFile(ppszArgs[2]);
	if (!sFile)
	{
		std::fprintf(stderr, "%s: cannot read %s\n", ppszArgs[0], ppszArgs[2]);
		return 2;
	}
	std::stringstream sText;
	sText << sFile.rdbuf();
	glsl_road::Driver sDriver;
	if (!sDriver.Ready())
	{
		std::printf("refused (the compiler contexts could not be made)\n");
		return 0;
	}
	const glsl_road::RoadOutcome sOutcome = sDriver.Run(eStage, sText.str());
	if (!sOutcome.bFrontEnd)
	{
		/* The first message, without its position. */
		std::string sReason = sOutcome.sFrontEndLog;
		if (sReason.rfind("Compile failed.\n", 0) == 0)
		{
			sReason = sReason.substr(16);
		}
		sReason = sReason.substr(0, sReason.find('\n'));
		const size_t uQuote = sReason.find('\'');
		std::printf("refused %s\n", uQuote == std::string::npos ? sReason.c_str() : sReason.c_str() + uQuote);
	}
	else if (!sOutcome.sBinaryFault.empty() || !sOutcome.sRecompileFault.empty())
	{
		const std::string sFault = sOutcome.sBinaryFault.empty() ? sOutcome.sRecompileFault : sOutcome.sBinaryFault;
		std::printf("fault %s\n", sFault.substr(0, sFault.find('\n')).c_str());
	}
	else if (!sOutcome.bHardware)
	{
		std::printf("stopped %s\n", sOutcome.sEnd.c_str());
	}
	else
	{
		std::printf("binary\n");
	}
	return 0;
}
