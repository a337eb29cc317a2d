/*
 * The whole GLSL road per shader (the driver set-up of the road tests,
 * compiler contexts made once): GLSLCompileToUniflex with its hardware
 * compile, and the shader binary of the program when there is one.
 *
 * 1. Every file given (the road corpus when none is), best of three, against
 *    "glslangValidator -V" (its relaxed rules, bindings and locations given
 *    out) followed by "spirv-opt -O" on the same file, run as processes
 *    with the start of an empty process subtracted (best of three too);
 *    prints each ratio and their median over the files both sides compile
 *    (a file we give no binary for, or the reference refuses, is listed
 *    without a ratio).
 * 2. Generated shapes of 1,000 to 64,000 lines (straight-line arithmetic,
 *    many small functions, a long loop body, many uniforms): the compile
 *    time per size, the growth exponent between the smallest and the
 *    largest size, and the peak memory of a child process that compiles
 *    one shader of that size.
 *
 * glintor_glsl_road_bench [files...]
 * glintor_glsl_road_bench --ratio [files...]   (part 1 alone)
 * glintor_glsl_road_bench --shape NAME [LINES...]   (part 2 alone, for one
 *   shape whose name contains NAME, at the sizes given)
 *
 * With QLU_BENCH_SHOW set, each file and each generated size also prints a
 * hash of its shader binary, which a change that keeps the output must keep
 * (and each size the bytes of its main program's code); with
 * QLU_BENCH_ONE_RUN set, each size compiles once (for a profiler's count).
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/glsl_bench_compile.h"
#include "growth_bench.h"
#include "tests/glsl_road_driver.h"

namespace
{

double Seconds(const std::function<void()> &fnWork)
{
	double fBest = 1e30;
	for (int i = 0; i < 3; i++)
	{
		const auto sStart = std::chrono::steady_clock::now();
		fnWork();
		const auto sEnd = std::chrono::steady_clock::now();
		fBest = std::min(fBest, std::chrono::duration<double>(sEnd - sStart).count());
	}
	return fBest;
}

/* One whole road: the compile and, with a hardware program, its binary;
 * true when a binary came out, whose hash goes to *pui64Hash and the size of
 * whose main code goes to *pui32CodeBytes when given. */
bool CompileOnce(glsl_road::Driver &sDriver, uint32_t eStage, const std::string &sSource, uint64_t *pui64Hash = nullptr,
                 uint32_t *pui32CodeBytes = nullptr)
{
	GLSLCompiledUniflexProgram *psResult = sDriver.Compile(eStage, sSource, 0);
	bool bBinary = false;
	if (psResult != nullptr && psResult->bSuccess != 0)
	{
		if (pui32CodeBytes != nullptr && psResult->psProgram != nullptr &&
		    psResult->psProgram->hardwareProgram != nullptr)
		{
			*pui32CodeBytes = psResult->psProgram->hardwareProgram->uMainCodeSize;
		}
		std::vector<uint8_t> aui8Binary;
		bBinary = glsl_road::Driver::Pack(psResult, &aui8Binary) == KVTBS_RESULT_SUCCESS;
		if (bBinary && pui64Hash != nullptr)
		{
			*pui64Hash = BenchHashBytes(kBenchHashStart, aui8Binary.data(), aui8Binary.size());
		}
	}
	sDriver.Free(psResult);
	return bBinary;
}

std::string ReadFile(const std::string &sPath)
{
	std::ifstream sFile(sPath);
	std::stringstream sText;
	sText << sFile.rdbuf();
	return sText.str();
}

std::vector<std::string> CorpusFiles()
{
	std::vector<std::string> asFiles;
	const std::string sRoot = std::string(GLSL_ROAD_CORPUS);
	if (DIR *psRoot = opendir(sRoot.c_str()))
	{
		while (const dirent *psGroup = readdir(psRoot))
		{
			if (psGroup->d_name[0] == '.')
			{
				continue;
			}
			const std::string sGroup = sRoot + "/" + psGroup->d_name;
			if (DIR *psDir = opendir(sGroup.c_str()))
			{
				while (const dirent *psEntry = readdir(psDir))
				{
					uint32_t eStage = 0;
					if (StageOfFile(psEntry->d_name, &eStage))
					{
						asFiles.push_back(sGroup + "/" + psEntry->d_name);
					}
				}
				closedir(psDir);
			}
		}
		closedir(psRoot);
	}
	std::sort(asFiles.begin(), asFiles.end());
	return asFiles;
}

/* The best of three runs of a shell command; negative when a run fails. */
double ProcessSeconds(const std::string &sCommand)
{
	bool bFailed = false;
	const double fBest = Seconds([&] { bFailed = system(sCommand.c_str()) != 0 || bFailed; });
	return bFailed ? -1.0 : fBest;
}

std::string Shape(int iShape, uint32_t ui32Lines)
{
	std::ostringstream sOut;
	sOut << "#version 430\nin vec4 position;\n";
	switch (iShape)
	{
	case 0: /* straight-line arithmetic */
		sOut << "void main()\n{\n\tvec4 x = position;\n";
		for (uint32_t i = 0; i < ui32Lines; i++)
		{
			sOut << "\tx = x * 1.0001 + vec4(" << (i % 97) << ".0, x.x, x.y, 0.5);\n";
		}
		sOut << "\tgl_Position = x;\n}\n";
		break;
	case 1: /* many small functions */
		for (uint32_t i = 0; i < ui32Lines / 4; i++)
		{
			sOut << "vec4 f" << i << "(vec4 x)\n{\n\treturn x * " << (i % 89 + 1) << ".0 + "
				 << "x.yzwx;\n}\n";
		}
		sOut << "void main()\n{\n\tvec4 x = position;\n";
		for (uint32_t i = 0; i < ui32Lines / 4; i++)
		{
			sOut << "\tx = f" << i << "(x);\n";
		}
		sOut << "\tgl_Position = x;\n}\n";
		break;
	case 2: /* a long loop body */
		sOut << "uniform int n;\nvoid main()\n{\n\tvec4 x = position;\n\tfor (int i = 0; i < n; i++)\n\t{\n";
		for (uint32_t i = 0; i < ui32Lines; i++)
		{
			sOut << "\t\tx = x * 0.999 + vec4(float(i), " << (i % 13) << ".0, x.z, 1.0);\n";
		}
		sOut << "\t}\n\tgl_Position = x;\n}\n";
		break;
	default: /* many uniforms: as many as the limits take, then their uses */
	{
		const uint32_t ui32Uniforms = std::min<uint32_t>(ui32Lines / 2, 1000);
		for (uint32_t i = 0; i < ui32Uniforms; i++)
		{
			sOut << "uniform vec4 u" << i << ";\n";
		}
		sOut << "out vec4 v0;\nout vec4 v1;\nvoid main()\n{\n\tvec4 x = position;\n";
		for (uint32_t i = 0; i < ui32Lines - ui32Uniforms; i++)
		{
			sOut << "\tx += u" << (i % ui32Uniforms) << " * x.w;\n";
		}
		sOut << "\tv0 = x;\n\tv1 = x.wzyx;\n\tgl_Position = x;\n}\n";
	}
	}
	return sOut.str();
}

/* One shape in a child process, so that a compile that ends the process
 * ends only that measurement: its best time of `runs` in seconds (negative:
 * the signal that ended it), its peak resident size in KiB, the hash of its
 * binary (0 without one) and the bytes of its main code. */
double MeasureInChild(uint32_t eStage, const std::string &sSource, int iRuns, long *plPeakKiB, uint64_t *pui64Hash,
                      uint32_t *pui32CodeBytes)
{
	int aiPipe[2];
	if (pipe(aiPipe) != 0)
	{
		return 0.0;
	}
	const pid_t iChild = fork();
	if (iChild == 0)
	{
		close(aiPipe[0]);
		glsl_road::Driver sDriver;
		double fBest = 1e30;
		uint64_t ui64Hash = 0;
		uint32_t ui32CodeBytes = 0;
		for (int i = 0; i < iRuns; i++)
		{
			const auto sStart = std::chrono::steady_clock::now();
			CompileOnce(sDriver, eStage, sSource, &ui64Hash, &ui32CodeBytes);
			fBest = std::min(fBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - sStart).count());
		}
		if (write(aiPipe[1], &fBest, sizeof(fBest)) != static_cast<ssize_t>(sizeof(fBest)) ||
		    write(aiPipe[1], &ui64Hash, sizeof(ui64Hash)) != static_cast<ssize_t>(sizeof(ui64Hash)) ||
		    write(aiPipe[1], &ui32CodeBytes, sizeof(ui32CodeBytes)) != static_cast<ssize_t>(sizeof(ui32CodeBytes)))
		{
			_exit(1);
		}
		_exit(0);
	}
	close(aiPipe[1]);
	double fBest = 0.0;
	*pui64Hash = 0;
	*pui32CodeBytes = 0;
	const bool bRead =
		read(aiPipe[0], &fBest, sizeof(fBest)) == static_cast<ssize_t>(sizeof(fBest)) &&
		read(aiPipe[0], pui64Hash, sizeof(*pui64Hash)) == static_cast<ssize_t>(sizeof(*pui64Hash)) &&
		read(aiPipe[0], pui32CodeBytes, sizeof(*pui32CodeBytes)) == static_cast<ssize_t>(sizeof(*pui32CodeBytes));
	close(aiPipe[0]);
	int iStatus = 0;
	struct rusage sUsage
	{
	};
	wait4(iChild, &iStatus, 0, &sUsage);
	*plPeakKiB = sUsage.ru_maxrss;
	if (WIFSIGNALED(iStatus))
	{
		return -static_cast<double>(WTERMSIG(iStatus));
	}
	return bRead ? fBest : 0.0;
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
	/* Each figure shows as it is measured, also through a pipe. */
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	std::vector<std::string> asFiles(ppszArgs + 1, ppszArgs + iArgs);
	std::string sOnlyShape;
	bool bRatioOnly = false;
	if (!asFiles.empty() && asFiles[0] == "--ratio")
	{
		bRatioOnly = true;
		asFiles.erase(asFiles.begin());
	}
	std::vector<uint32_t> aui32Sizes = {1000, 4000, 16000, 64000};
	if (!asFiles.empty() && asFiles[0] == "--shape" && asFiles.size() >= 2)
	{
		sOnlyShape = asFiles[1];
		if (asFiles.size() > 2)
		{
			aui32Sizes.clear();
			for (size_t i = 2; i < asFiles.size(); i++)
			{
				aui32Sizes.push_back(static_cast<uint32_t>(std::stoul(asFiles[i])));
			}
		}
		asFiles.clear();
	}
	if (asFiles.empty() && sOnlyShape.empty())
	{
		asFiles = CorpusFiles();
	}
	const bool bShow = getenv("QLU_BENCH_SHOW") != nullptr;
	glsl_road::Driver sDriver;
	if (!sDriver.Ready())
	{
		std::fprintf(stderr, "the compiler contexts could not be made\n");
		return 1;
	}
	if (sOnlyShape.empty())
	{
		const bool bReference = system("command -v glslangValidator >/dev/null 2>&1 && "
		                               "command -v spirv-opt >/dev/null 2>&1") == 0;
		const double fProcessStart = bReference ? ProcessSeconds("true") : 0.0;
		const std::string sSpirv = "/tmp/glsl_road_bench_" + std::to_string(getpid());
		std::vector<double> afRatios;
		uint32_t ui32NoBinary = 0, ui32Refused = 0;
		std::printf("%-48s %12s %12s %8s\n", "shader", "road ms", "reference ms", "ratio");
		for (const std::string &sFile : asFiles)
		{
			uint32_t eStage = 0;
			if (!StageOfFile(sFile, &eStage))
			{
				continue;
			}
			const std::string sSource = ReadFile(sFile);
			bool bBinary = false;
			uint64_t ui64Hash = 0;
			const double fOurs = Seconds([&] { bBinary = CompileOnce(sDriver, eStage, sSource, &ui64Hash); });
			double fTheirs = -1.0;
			if (bReference)
			{
				/* Vulkan's rules relaxed as far as glslang goes (default
				 * uniforms, bindings and locations given out), so that an
				 * OpenGL shader without them is compiled rather than refused
				 * early: a refusal's time says nothing of a compile's. */
				const std::string sCommand = "glslangValidator -V -R --amb --aml -o " + sSpirv + ".spv '" + sFile +
				                             "' >/dev/null 2>&1 && spirv-opt -O " + sSpirv + ".spv -o " + sSpirv +
				                             ".opt.spv >/dev/null 2>&1";
				fTheirs = ProcessSeconds(sCommand);
			}
			const std::string sName = sFile.size() > 48 ? sFile.substr(sFile.size() - 48) : sFile;
			if (bShow && bBinary)
			{
				std::printf("%-48s hash %016llx\n", sName.c_str(), static_cast<unsigned long long>(ui64Hash));
			}
			if (!bBinary || fTheirs < 0.0)
			{
				ui32NoBinary += bBinary ? 0 : 1;
				ui32Refused += bReference && fTheirs < 0.0 ? 1 : 0;
				std::printf("%-48s %12.3f %12s %8s\n", sName.c_str(), fOurs * 1e3,
				            !bReference     ? "-"
				            : fTheirs < 0.0 ? "refused"
				                            : "",
				            bBinary ? "-" : "no binary");
				continue;
			}
			/* Two processes: two process starts to subtract. */
			fTheirs = std::max(fTheirs - 2 * fProcessStart, 1e-6);
			afRatios.push_back(fOurs / fTheirs);
			std::printf("%-48s %12.3f %12.3f %8.2f\n", sName.c_str(), fOurs * 1e3, fTheirs * 1e3, fOurs / fTheirs);
		}
		std::remove((sSpirv + ".spv").c_str());
		std::remove((sSpirv + ".opt.spv").c_str());
		std::printf("%u shaders gave no binary, the reference refused %u: no ratio for them\n", ui32NoBinary,
		            ui32Refused);
		if (!afRatios.empty())
		{
			std::sort(afRatios.begin(), afRatios.end());
			std::printf("median ratio over %zu shaders both compile: %.2f\n", afRatios.size(),
			            afRatios[afRatios.size() / 2]);
		}
		else
		{
			std::printf("no reference tools: no ratio\n");
		}
	}

	if (bRatioOnly)
	{
		return 0;
	}
	const bool bOneRun = getenv("QLU_BENCH_ONE_RUN") != nullptr;
	static const char *const kShapes[] = {"straight-line arithmetic", "many small functions", "long loop body",
	                                      "many uniforms"};
	for (int iShape = 0; iShape < 4; iShape++)
	{
		if (std::string(kShapes[iShape]).find(sOnlyShape) == std::string::npos)
		{
			continue;
		}
		std::printf("%s:\n", kShapes[iShape]);
		double fFirst = 0.0, fLast = 0.0;
		uint32_t ui32LastLines = 0;
		for (uint32_t ui32Lines : aui32Sizes)
		{
			long lPeak = 0;
			uint64_t ui64Hash = 0;
			uint32_t ui32CodeBytes = 0;
			/* Best of three, but one run at the largest size: it alone takes
			 * long. */
			const double fBest =
				MeasureInChild(GLSL_SHADER_VERTEX, Shape(iShape, ui32Lines), ui32Lines < 64000 && !bOneRun ? 3 : 1,
			                   &lPeak, &ui64Hash, &ui32CodeBytes);
			if (fBest < 0.0)
			{
				std::printf("  %6u lines: the compile ended the process (signal %d)\n", ui32Lines,
				            static_cast<int>(-fBest));
				break;
			}
			fFirst = ui32Lines == aui32Sizes[0] ? fBest : fFirst;
			fLast = fBest;
			ui32LastLines = ui32Lines;
			std::printf("  %6u lines %10.1f ms %10ld KiB peak\n", ui32Lines, fBest * 1e3, lPeak);
			if (bShow)
			{
				std::printf("  %6u lines hash %016llx\n", ui32Lines, static_cast<unsigned long long>(ui64Hash));
				std::printf("  %6u lines code %u bytes\n", ui32Lines, ui32CodeBytes);
			}
		}
		if (ui32LastLines > aui32Sizes[0] && fFirst > 0.0)
		{
			std::printf("  growth exponent %.2f (%u to %u lines)\n",
			            std::log(fLast / fFirst) / std::log(static_cast<double>(ui32LastLines) / aui32Sizes[0]),
			            aui32Sizes[0], ui32LastLines);
		}
	}
	return 0;
}
