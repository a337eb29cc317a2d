/*
 * Cost of the front library's scan, preprocess and parse steps as a shader
 * grows: one generated shape per row, 1,000 to 256,000 lines, each size run
 * in a child process of its own so that its peak memory is its own. Every
 * shape should grow linearly: the fitted exponent over 4,000 to 256,000
 * lines should stay near 1.
 *
 * front_end_bench [shape] [largest size]
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "front_end_fixture.h"
#include "growth_bench.h"

namespace
{

/* Many small functions, each calling the one before. */
std::string ManyFunctions(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\nfloat f0(float x) { return x; }\n";
	for (uint32_t i = 1; i < ui32Lines; i++)
	{
		sSource += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) + "(x) + 1.0; }\n";
	}
	return sSource + "void main() { }\n";
}

/* Global declarations, each reading one declared halfway back. */
std::string ManyDeclarations(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\nfloat v0 = 1.0;\n";
	for (uint32_t i = 1; i < ui32Lines; i++)
	{
		sSource += "float v" + std::to_string(i) + " = v" + std::to_string(i / 2) + " + 1.0;\n";
	}
	return sSource + "void main() { }\n";
}

/* Macros defined in terms of the one before, and the last one used: its
 * expansion is as many levels deep as the file has lines. */
std::string MacroChain(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\n#define M0 1.0\n";
	for (uint32_t i = 1; i < ui32Lines; i++)
	{
		sSource += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " + 1.0\n";
	}
	return sSource + "float v = M" + std::to_string(ui32Lines - 1) + ";\nvoid main() { }\n";
}

/* Statements whose expressions nest 8 brackets deep. */
std::string NestedExpressions(uint32_t ui32Lines)
{
	std::string sLine = "  v = " + std::string(8, '(') + "v";
	for (int i = 0; i < 8; i++)
	{
		sLine += " + 1.0)";
	}
	sLine += ";\n";
	std::string sSource = "#version 330\nvoid main()\n{\n  float v = 0.0;\n";
	for (uint32_t i = 0; i < ui32Lines; i++)
	{
		sSource += sLine;
	}
	return sSource + "}\n";
}

/* One expression spread over every line. */
std::string LongExpression(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\nvoid main()\n{\n  float v = 1.0\n";
	for (uint32_t i = 0; i < ui32Lines; i++)
	{
		sSource += "    + 1.0\n";
	}
	return sSource + "  ;\n}\n";
}

struct Shape
{
	const char *pszName;
	std::string (*pfnGenerate)(uint32_t);
};

const Shape kShapes[] = {
	{"functions", ManyFunctions},        {"declarations", ManyDeclarations},
	{"macro-chain", MacroChain},         {"nested-expressions", NestedExpressions},
	{"long-expression", LongExpression},
};

/* Scans, preprocesses and parses the shape at one size, as the front-end driver runs those steps. */
GrowthSample RunFrontEnd(const Shape &sShape, uint32_t ui32Lines)
{
	const std::string sSource = sShape.pfnGenerate(ui32Lines);
	const auto sStart = std::chrono::steady_clock::now();
	FrontEndRun sRun({sSource.c_str()});
	const bool bAccepted = sRun.bPreprocessed && sRun.Parse(GLSL_SHADER_FRAGMENT) == 0;
	return GrowthSample{SecondsSince(sStart), bAccepted};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
	const char *pszOnly = iArgs > 1 ? ppszArgs[1] : nullptr;
	const uint32_t ui32Largest = iArgs > 2 ? static_cast<uint32_t>(strtoul(ppszArgs[2], nullptr, 10)) : 256000;
	for (const Shape &sShape : kShapes)
	{
		if (pszOnly != nullptr && strcmp(pszOnly, sShape.pszName) != 0 && strcmp(pszOnly, "all") != 0)
		{
			continue;
		}
		RunGrowthSeries(sShape.pszName, "lines", 1000, ui32Largest,
		                [&](uint32_t ui32Lines) { return RunFrontEnd(sShape, ui32Lines); });
	}
	return 0;
}
