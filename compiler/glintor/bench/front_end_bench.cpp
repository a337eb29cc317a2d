/*
 * Cost of the GLSL front end, through RunGLSLFrontEnd with the whole-program
 * checks and parse only, as the compile driver calls it.
 *
 * Shapes: one generated shape per row, 1,000 to 256,000 lines, each size run
 * in a child process of its own so that its peak memory is its own. Every
 * shape should grow linearly: the fitted exponent over 4,000 to 256,000
 * lines should stay near 1.
 *
 * Corpus: every shader of a folder (the stage from its file extension:
 * .vert .frag .geom .tesc .tese .comp), each compiled in a child process of
 * its own, beside glslangValidator on the same file when it is installed.
 * Our time runs from the call to the return and our peak memory is what the
 * child held above its size before the compile; glslangValidator's time is
 * its marginal cost of one compile, (T_K - T_1) / (K - 1) for the file given
 * once and K times, so that its process start and tables stay out as our
 * library load does, and its peak memory is its whole run's.
 *
 * front_end_bench [shape|all] [largest size]
 * front_end_bench --corpus <folder> [K]
 * front_end_bench --corpus-loop <folder> [rounds]  (in one process, for a profiler)
 * With FRONT_END_BENCH_MESSAGES set, a refused compile prints its first
 * messages.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "glsl/sema/symbol_table.h"
#include "glsl_bench_compile.h"
#include "growth_bench.h"

namespace
{

/* Many small functions, each calling one defined halfway back (so that
 * calls nest no deeper than the call-depth check allows). */
std::string ManyFunctions(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\nfloat f0(float x) { return x; }\n";
	for (uint32_t i = 1; i < ui32Lines; i++)
	{
		sSource += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i / 2) + "(x) + 1.0; }\n";
	}
	return sSource + "out vec4 c;\nvoid main() { c = vec4(f" + std::to_string(ui32Lines - 1) + "(1.0)); }\n";
}

/* Global declarations with distinct names, each reading one declared halfway back. */
std::string ManyDeclarations(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\nconst float v0 = 1.0;\n";
	for (uint32_t i = 1; i < ui32Lines; i++)
	{
		sSource += "const float v" + std::to_string(i) + " = v" + std::to_string(i / 2) + " + 1.0;\n";
	}
	return sSource + "out vec4 c;\nvoid main() { c = vec4(v" + std::to_string(ui32Lines - 1) + "); }\n";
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
	std::string sSource = "#version 330\nout vec4 c;\nvoid main()\n{\n  float v = 0.0;\n";
	for (uint32_t i = 0; i < ui32Lines; i++)
	{
		sSource += sLine;
	}
	return sSource + "  c = vec4(v);\n}\n";
}

/* One expression spread over every line. */
std::string LongExpression(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\nout vec4 c;\nvoid main()\n{\n  float v = 1.0\n";
	for (uint32_t i = 0; i < ui32Lines; i++)
	{
		sSource += "    + 1.0\n";
	}
	return sSource + "  ;\n  c = vec4(v);\n}\n";
}

/* Uniform blocks of one member each, every one named apart. */
std::string ManyUniformBlocks(uint32_t ui32Lines)
{
	std::string sSource = "#version 330\n";
	for (uint32_t i = 0; i < ui32Lines; i++)
	{
		sSource += "uniform B" + std::to_string(i) + " { vec4 u" + std::to_string(i) + "; };\n";
	}
	return sSource + "out vec4 c;\nvoid main() { c = u0 + u" + std::to_string(ui32Lines - 1) + "; }\n";
}

struct Shape
{
	const char *pszName;
	std::string (*pfnGenerate)(uint32_t);
};

const Shape kShapes[] = {
	{"functions", ManyFunctions},        {"declarations", ManyDeclarations},
	{"macro-chain", MacroChain},         {"nested-expressions", NestedExpressions},
	{"long-expression", LongExpression}, {"uniform-blocks", ManyUniformBlocks},
};

/* A compiler context with round limits and high default precisions. */
struct Compiler
{
	GLSLCompilerContext sContext{};

	explicit Compiler(uint32_t eLanguage)
	{
		SetBenchContext(&sContext, eLanguage);
		GLSLInitCompiler(&sContext);
	}
	~Compiler() { GLSLShutDownCompiler(&sContext); }
	Compiler(const Compiler &) = delete;
	Compiler &operator=(const Compiler &) = delete;

	/* One compile, parse only, with the whole-program checks. */
	bool Compile(uint32_t eStage, const std::string &sSource)
	{
		GLSLMessageList sList{};
		DestroyBuiltInSymbolTable(&sContext);
		const bool bResult = RunParseOnly(&sContext, eStage, sSource, true, &sList);
		if (!bResult && getenv("FRONT_END_BENCH_MESSAGES") != nullptr)
		{
			for (uint32_t i = 0; i < sList.ui32MessageCount && i < 5; i++)
			{
				const GLSLMessage *psMessage = GetRecordedMessage(&sList, i);
				std::fputs(psMessage != nullptr && psMessage->sText.pszText != nullptr ? psMessage->sText.pszText : "",
				           stderr);
			}
		}
		ReleaseMessageListTexts(&sList);
		return bResult;
	}
};

/* Scans, preprocesses, parses and checks the shape at one size. */
GrowthSample RunShape(const Shape &sShape, uint32_t ui32Lines)
{
	const std::string sSource = sShape.pfnGenerate(ui32Lines);
	Compiler sCompiler(GLSL_LANGUAGE_DESKTOP);
	const auto sStart = std::chrono::steady_clock::now();
	const bool bAccepted = sCompiler.Compile(GLSL_SHADER_FRAGMENT, sSource);
	return GrowthSample{SecondsSince(sStart), bAccepted};
}

/* A figure of /proc/self/status, in KiB. */
long StatusKiB(const char *pszField)
{
	std::ifstream sStatus("/proc/self/status");
	std::string sLine;
	const size_t uLength = strlen(pszField);
	while (std::getline(sStatus, sLine))
	{
		if (sLine.compare(0, uLength, pszField) == 0)
		{
			return strtol(sLine.c_str() + uLength, nullptr, 10);
		}
	}
	return 0;
}

/* What one compile of a corpus file measured in its child. */
struct CorpusSample
{
	double dSeconds;
	long lPeakKiB; /* above what the child held before the compile */
	bool bAccepted;
};

bool CompileInChild(uint32_t eLanguage, uint32_t eStage, const std::string &sSource, CorpusSample *psSample)
{
	rusage sUsage{};
	return RunInChild<CorpusSample>(
		[&]()
		{
			/* The peak starts again from what the child holds now. */
			const int iClear = open("/proc/self/clear_refs", O_WRONLY);
			if (iClear >= 0)
			{
				const bool bReset = write(iClear, "5", 1) == 1;
				close(iClear);
				(void)bReset;
			}
			Compiler sCompiler(eLanguage);
			const long lBefore = StatusKiB("VmRSS:");
			const auto sStart = std::chrono::steady_clock::now();
			CorpusSample sSample{};
			sSample.bAccepted = sCompiler.Compile(eStage, sSource);
			sSample.dSeconds = SecondsSince(sStart);
			sSample.lPeakKiB = StatusKiB("VmHWM:") - lBefore;
			return sSample;
		},
		psSample, &sUsage);
}

/* Runs glslangValidator on the file given ui32Copies times; its time and
 * whole peak memory, and whether it accepted every copy. */
bool RunValidator(const std::string &sPath, uint32_t ui32Copies, double *pdSeconds, long *plPeakKiB)
{
	const auto sStart = std::chrono::steady_clock::now();
	const pid_t iChild = fork();
	if (iChild == 0)
	{
		const int iNull = open("/dev/null", O_WRONLY);
		if (iNull >= 0)
		{
			dup2(iNull, 1);
			dup2(iNull, 2);
		}
		std::vector<char *> apszArgs;
		apszArgs.push_back(const_cast<char *>("glslangValidator"));
		for (uint32_t i = 0; i < ui32Copies; i++)
		{
			apszArgs.push_back(const_cast<char *>(sPath.c_str()));
		}
		apszArgs.push_back(nullptr);
		execvp("glslangValidator", apszArgs.data());
		_exit(127);
	}
	int iStatus = 0;
	rusage sUsage{};
	if (iChild <= 0 || wait4(iChild, &iStatus, 0, &sUsage) != iChild)
	{
		return false;
	}
	*pdSeconds = SecondsSince(sStart);
	*plPeakKiB = sUsage.ru_maxrss;
	return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

bool IsValidatorInstalled()
{
	const char *pszPath = getenv("PATH");
	std::stringstream sDirectories(pszPath != nullptr ? pszPath : "");
	std::string sDirectory;
	while (std::getline(sDirectories, sDirectory, ':'))
	{
		if (access((sDirectory + "/glslangValidator").c_str(), X_OK) == 0)
		{
			return true;
		}
	}
	return false;
}

/* ES when the version line says so (or names 100). */
uint32_t LanguageOfSource(const std::string &sSource)
{
	const size_t uVersion = sSource.find("#version");
	if (uVersion == std::string::npos)
	{
		return GLSL_LANGUAGE_DESKTOP;
	}
	const std::string sLine = sSource.substr(uVersion, sSource.find('\n', uVersion) - uVersion);
	const bool bES = sLine.find(" es") != std::string::npos || atoi(sLine.c_str() + 8) == 100;
	return bES ? GLSL_LANGUAGE_ES : GLSL_LANGUAGE_DESKTOP;
}

double Median(std::vector<double> adValues)
{
	if (adValues.empty())
	{
		return 0;
	}
	std::sort(adValues.begin(), adValues.end());
	const size_t uMiddle = adValues.size() / 2;
	return adValues.size() % 2 != 0 ? adValues[uMiddle] : (adValues[uMiddle - 1] + adValues[uMiddle]) / 2;
}

/* Repeats a measurement and keeps its smallest time, against the machine's noise. */
const int kRepeats = 3;

/* The shader files of the folder (by their extensions), sorted. */
bool ListShaders(const char *pszFolder, std::vector<std::string> *pasNames)
{
	DIR *psFolder = opendir(pszFolder);
	if (psFolder == nullptr)
	{
		std::printf("cannot open %s\n", pszFolder);
		return false;
	}
	for (const dirent *psEntry = readdir(psFolder); psEntry != nullptr; psEntry = readdir(psFolder))
	{
		uint32_t eStage = 0;
		if (StageOfFile(psEntry->d_name, &eStage))
		{
			pasNames->push_back(psEntry->d_name);
		}
	}
	closedir(psFolder);
	std::sort(pasNames->begin(), pasNames->end());
	return true;
}

std::string ReadFile(const std::string &sPath)
{
	std::ifstream sFile(sPath);
	std::stringstream sText;
	sText << sFile.rdbuf();
	return sText.str();
}

int RunCorpus(const char *pszFolder, uint32_t ui32Copies)
{
	std::vector<std::string> asNames;
	if (!ListShaders(pszFolder, &asNames))
	{
		return 1;
	}
	const bool bValidator = IsValidatorInstalled();
	if (!bValidator)
	{
		std::printf("glslangValidator is not installed: our figures alone\n");
	}
	std::vector<double> adTimeRatios, adMemoryRatios, adOurSeconds, adOurKiB;
	for (const std::string &sName : asNames)
	{
		const std::string sPath = std::string(pszFolder) + "/" + sName;
		const std::string sSource = ReadFile(sPath);
		uint32_t eStage = 0;
		StageOfFile(sName, &eStage);
		CorpusSample sOurs{1e9, 0, false};
		bool bRan = false;
		for (int r = 0; r < kRepeats; r++)
		{
			CorpusSample sSample{};
			if (CompileInChild(LanguageOfSource(sSource), eStage, sSource, &sSample))
			{
				bRan = true;
				sOurs.dSeconds = std::min(sOurs.dSeconds, sSample.dSeconds);
				sOurs.lPeakKiB = sSample.lPeakKiB;
				sOurs.bAccepted = sSample.bAccepted;
			}
		}
		if (!bRan || !sOurs.bAccepted)
		{
			std::printf("%-48s %s\n", sName.c_str(), bRan ? "not accepted: left out" : "the run failed");
			continue;
		}
		adOurSeconds.push_back(sOurs.dSeconds);
		adOurKiB.push_back(static_cast<double>(sOurs.lPeakKiB));
		if (!bValidator)
		{
			std::printf("%-48s ours %8.3f ms %7.1f MiB\n", sName.c_str(), sOurs.dSeconds * 1e3,
			            sOurs.lPeakKiB / 1024.0);
			continue;
		}
		double dOnce = 1e9, dMany = 1e9;
		long lPeakKiB = 0;
		bool bAccepted = true;
		for (int r = 0; r < kRepeats && bAccepted; r++)
		{
			double dSeconds = 0;
			long lKiB = 0;
			bAccepted = RunValidator(sPath, 1, &dSeconds, &lKiB);
			dOnce = std::min(dOnce, dSeconds);
			lPeakKiB = std::max(lPeakKiB, lKiB);
			bAccepted = bAccepted && RunValidator(sPath, ui32Copies, &dSeconds, &lKiB);
			dMany = std::min(dMany, dSeconds);
		}
		if (!bAccepted)
		{
			std::printf("%-48s ours %8.3f ms %7.1f MiB; glslangValidator refuses it: left out\n", sName.c_str(),
			            sOurs.dSeconds * 1e3, sOurs.lPeakKiB / 1024.0);
			continue;
		}
		const double dTheirs = std::max(dMany - dOnce, 1e-7) / (ui32Copies - 1);
		adTimeRatios.push_back(sOurs.dSeconds / dTheirs);
		adMemoryRatios.push_back(static_cast<double>(sOurs.lPeakKiB) / static_cast<double>(lPeakKiB));
		std::printf("%-48s ours %8.3f ms %7.1f MiB, glslangValidator %8.3f ms %7.1f MiB: time x%.2f, memory x%.2f\n",
		            sName.c_str(), sOurs.dSeconds * 1e3, sOurs.lPeakKiB / 1024.0, dTheirs * 1e3, lPeakKiB / 1024.0,
		            adTimeRatios.back(), adMemoryRatios.back());
		std::fflush(stdout);
	}
	std::printf("%zu files: our median %.3f ms, %.1f MiB\n", adOurSeconds.size(), Median(adOurSeconds) * 1e3,
	            Median(adOurKiB) / 1024.0);
	if (!adTimeRatios.empty())
	{
		std::printf("%zu files beside glslangValidator: median time ratio %.2f, median memory ratio %.2f\n",
		            adTimeRatios.size(), Median(adTimeRatios), Median(adMemoryRatios));
	}
	return 0;
}

/* Compiles every file of the folder ui32Rounds times in this one process,
 * for a profiler to watch the compiles alone. */
int RunCorpusLoop(const char *pszFolder, uint32_t ui32Rounds)
{
	std::vector<std::string> asNames;
	if (!ListShaders(pszFolder, &asNames))
	{
		return 1;
	}
	std::vector<std::pair<uint32_t, std::string>> asSources;
	for (const std::string &sName : asNames)
	{
		uint32_t eStage = 0;
		StageOfFile(sName, &eStage);
		asSources.emplace_back(eStage, ReadFile(std::string(pszFolder) + "/" + sName));
	}
	const auto sStart = std::chrono::steady_clock::now();
	uint32_t ui32Accepted = 0;
	for (uint32_t r = 0; r < ui32Rounds; r++)
	{
		for (const auto &sSource : asSources)
		{
			Compiler sCompiler(LanguageOfSource(sSource.second));
			ui32Accepted += sCompiler.Compile(sSource.first, sSource.second) ? 1u : 0u;
		}
	}
	std::printf("%u compiles (%u accepted) in %.3f s\n", ui32Rounds * static_cast<uint32_t>(asSources.size()),
	            ui32Accepted, SecondsSince(sStart));
	return 0;
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
	if (iArgs > 2 && strcmp(ppszArgs[1], "--corpus") == 0)
	{
		const uint32_t ui32Copies = iArgs > 3 ? static_cast<uint32_t>(strtoul(ppszArgs[3], nullptr, 10)) : 20;
		return RunCorpus(ppszArgs[2], std::max(ui32Copies, 2u));
	}
	if (iArgs > 2 && strcmp(ppszArgs[1], "--corpus-loop") == 0)
	{
		return RunCorpusLoop(ppszArgs[2], iArgs > 3 ? static_cast<uint32_t>(strtoul(ppszArgs[3], nullptr, 10)) : 10);
	}
	const char *pszOnly = iArgs > 1 ? ppszArgs[1] : nullptr;
	const uint32_t ui32Largest = iArgs > 2 ? static_cast<uint32_t>(strtoul(ppszArgs[2], nullptr, 10)) : 256000;
	for (const Shape &sShape : kShapes)
	{
		if (pszOnly != nullptr && strcmp(pszOnly, sShape.pszName) != 0 && strcmp(pszOnly, "all") != 0)
		{
			continue;
		}
		RunGrowthSeries(sShape.pszName, "lines", 1000, ui32Largest,
		                [&](uint32_t ui32Lines) { return RunShape(sShape, ui32Lines); });
	}
	return 0;
}
