/*
 * Cost of the front library's scan, preprocess and parse steps as a shader
 * grows: one generated shape per row, 1,000 to 256,000 lines, each size run
 * in a child process of its own so that its peak memory is its own. Every
 * shape should grow linearly: the fitted exponent over 4,000 to 256,000
 * lines should stay near 1.
 *
 * front_end_bench [shape] [largest size]
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front_end_fixture.h"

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

/* Macros defined in terms of the one before, and the last one used. */
std::string MacroChain(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\n#define M0 1\n";
	for (uint32_t i = 1; i < ui32Lines; i++)
	{
		sSource += "#define M" + std::to_string(i) + " (M" + std::to_string(i - 1) + ")\n";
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

struct Result
{
	double dSeconds;
	int iResult;
};

/* Runs one size in a child; its time comes back through a pipe, its peak memory from wait4. */
bool Measure(const Shape &sShape, uint32_t ui32Lines, double *pdSeconds, long *plPeakKiB, int *piResult)
{
	int aiPipe[2];
	if (pipe(aiPipe) != 0)
	{
		return false;
	}
	const pid_t iChild = fork();
	if (iChild == 0)
	{
		close(aiPipe[0]);
		const std::string sSource = sShape.pfnGenerate(ui32Lines);
		const auto sStart = std::chrono::steady_clock::now();
		FrontEndRun sRun({sSource.c_str()});
		Result sResult{0.0, sRun.bPreprocessed ? sRun.Parse(GLSL_SHADER_FRAGMENT) : -1};
		sResult.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sStart).count();
		const bool bWritten = write(aiPipe[1], &sResult, sizeof(sResult)) == static_cast<ssize_t>(sizeof(sResult));
		_exit(bWritten ? 0 : 1);
	}
	close(aiPipe[1]);
	Result sResult{};
	const bool bRead =
		iChild > 0 && read(aiPipe[0], &sResult, sizeof(sResult)) == static_cast<ssize_t>(sizeof(sResult));
	close(aiPipe[0]);
	int iStatus = 0;
	rusage sUsage{};
	if (iChild <= 0 || wait4(iChild, &iStatus, 0, &sUsage) != iChild || !bRead)
	{
		return false;
	}
	*pdSeconds = sResult.dSeconds;
	*piResult = sResult.iResult;
	*plPeakKiB = sUsage.ru_maxrss;
	return true;
}

/* Least-squares slope of log(time) against log(size). */
double Exponent(const std::vector<double> &adSizes, const std::vector<double> &adSeconds)
{
	double dX = 0, dY = 0, dXX = 0, dXY = 0;
	const double dCount = static_cast<double>(adSizes.size());
	for (size_t i = 0; i < adSizes.size(); i++)
	{
		const double dLogX = std::log(adSizes[i]);
		const double dLogY = std::log(adSeconds[i]);
		dX += dLogX;
		dY += dLogY;
		dXX += dLogX * dLogX;
		dXY += dLogX * dLogY;
	}
	return (dCount * dXY - dX * dY) / (dCount * dXX - dX * dX);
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
		std::vector<double> adSizes, adSeconds;
		for (uint32_t ui32Lines = 1000; ui32Lines <= ui32Largest; ui32Lines *= 2)
		{
			double dSeconds = 0;
			long lPeakKiB = 0;
			int iResult = 0;
			if (!Measure(sShape, ui32Lines, &dSeconds, &lPeakKiB, &iResult))
			{
				std::printf("%-18s %7u lines: the run failed\n", sShape.pszName, ui32Lines);
				break;
			}
			std::printf("%-18s %7u lines: %8.3f s (%7.2f us per line), peak %8.1f MiB%s\n", sShape.pszName, ui32Lines,
			            dSeconds, dSeconds * 1e6 / ui32Lines, lPeakKiB / 1024.0, iResult == 0 ? "" : ", not accepted");
			std::fflush(stdout);
			if (ui32Lines >= 4000)
			{
				adSizes.push_back(ui32Lines);
				adSeconds.push_back(dSeconds);
			}
		}
		if (adSizes.size() >= 2)
		{
			std::printf("%-18s exponent over %.0f to %.0f lines: %.2f\n", sShape.pszName, adSizes.front(),
			            adSizes.back(), Exponent(adSizes, adSeconds));
		}
	}
	return 0;
}
