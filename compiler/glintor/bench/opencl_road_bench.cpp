/*
 * Cost of building OpenCL C programs through the exported entry, against
 * clang-14 on the same sources.
 *
 * First the road corpus (the .cl files of opencl/tests/kernels/road): each
 * file is built with OCLBuildProgram and each of its kernels finalised, and
 * the same file goes through clang-14 -emit-llvm -O2 (its compiler proper,
 * so a file costs one process start) with the library's own built-in
 * header, under the file's own -cl-std. Per file the ratio of our time to clang's is printed,
 * then the median ratio, which should stay at most 5: our figure includes
 * code generation towards hardware code (as far as the back end goes
 * today), clang's stops at LLVM IR. Each time is the least of three runs.
 *
 * Then the growth of build time on generated kernels of 1,000 to 64,000
 * IR instructions, in two shapes: straight-line arithmetic and loop-heavy
 * code. The exponent should stay at most 1.15. A size whose build fails, or
 * leaves a kernel that does not finalise, is marked as not accepted.
 * With GLINTOR_BENCH_SHOW set, each corpus file's kernel count and a hash
 * of their hardware code are printed, to show that a change kept the code,
 * and each generated size's build time without the finalisation and the
 * hash of its hardware code.
 *
 *   glintor_opencl_road_bench [CORPUS]
 *   glintor_opencl_road_bench --shape NAME [FIRST [LAST]]   (the growth of
 *   the generated shape whose name contains NAME, alone)
 */
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compute_kernel_record.h"
#include "growth_bench.h"
#include "opencl/builtin_images.h"
#include "opencl/tests/program_release.h"
#include "opencl_interface.h"

namespace
{

constexpr uint32_t kSharedRegisters = 2048;
constexpr uint32_t kKeepBackEndMessages = 0x80;

struct Source
{
	std::string name;
	std::string text;
	std::string options;
	bool fp64 = false;
	std::vector<std::pair<std::string, std::string>> headers;
};

std::string ReadText(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

std::string Directive(const std::string &text, const std::string &key)
{
	const std::string marker = "// " + key + ": ";
	const size_t at = text.find(marker);
	if (at == std::string::npos)
	{
		return "";
	}
	const size_t start = at + marker.size();
	return text.substr(start, text.find('\n', start) - start);
}

std::vector<Source> ReadCorpus(const std::string &folder)
{
	std::vector<std::string> names;
	if (DIR *dir = opendir(folder.c_str()))
	{
		while (dirent *entry = readdir(dir))
		{
			const std::string name = entry->d_name;
			if (name.size() > 3 && name.compare(name.size() - 3, 3, ".cl") == 0)
			{
				names.push_back(name);
			}
		}
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	std::vector<Source> sources;
	for (const std::string &name : names)
	{
		Source source;
		source.name = name;
		source.text = ReadText(folder + "/" + name);
		source.options = Directive(source.text, "OPTIONS");
		source.fp64 = source.text.find("\n// FP64\n") != std::string::npos;
		const std::string header = Directive(source.text, "HEADER");
		if (!header.empty())
		{
			const size_t blank = header.find(' ');
			source.headers.emplace_back(header.substr(0, blank), ReadText(folder + "/" + header.substr(blank + 1)));
		}
		sources.push_back(source);
	}
	return sources;
}

/* What one build gave: the build's result, how many kernels it made and how many of them
 * finalised, and a hash of their hardware code. */
struct BuildOutcome
{
	int result = 0;
	uint32_t kernels = 0;
	uint32_t finalised = 0;
	uint64_t codeHash = kBenchHashStart;
	std::string log;
	double buildSeconds = 0;

	/* A build that reports success with no kernel, or with a kernel that did not
	 * finalise, has not done the work that was timed. */
	bool Complete() const { return result == 0 && kernels > 0 && finalised == kernels; }
};

/* One build and the finalisation of every kernel. */
BuildOutcome BuildAndFinalise(const Source &source, double *seconds)
{
	std::vector<const char *> names, texts;
	std::vector<uint32_t> sizes;
	for (const auto &header : source.headers)
	{
		names.push_back(header.first.c_str());
		texts.push_back(header.second.c_str());
		sizes.push_back(static_cast<uint32_t>(header.second.size()));
	}
	OCLProgram program = {};
	OCLCompileRequest request = {};
	request.input = source.text.c_str();
	request.inputSize = static_cast<uint32_t>(source.text.size());
	request.options = source.options.c_str();
	request.flags2 = source.fp64 ? OCL_FLAGS2_FP64 : 0;
	request.headerCount = static_cast<uint32_t>(names.size());
	request.headerNames = names.data();
	request.headerTexts = texts.data();
	request.headerSizes = sizes.data();
	request.program = &program;
	/* The road tests' device: without shared registers the back end cannot place a kernel. */
	request.defaultSharedRegs = kSharedRegisters;
	request.diagnosticFlags = kKeepBackEndMessages;
	BuildOutcome outcome;
	const auto start = std::chrono::steady_clock::now();
	outcome.result = OCLBuildProgram(&request);
	outcome.buildSeconds = SecondsSince(start);
	for (uint32_t i = 0; i < program.kernelCount; ++i)
	{
		outcome.finalised += OCLFinaliseKernel(&program, i) == OCL_RESULT_SUCCESS ? 1 : 0;
	}
	*seconds = SecondsSince(start);
	outcome.kernels = program.kernelCount;
	for (uint32_t i = 0; i < program.kernelCount && outcome.log.empty(); ++i)
	{
		const char *log = program.kernels[i].pszKernelLog;
		outcome.log = log != nullptr ? std::string(log).substr(0, 160) : "";
	}
	for (uint32_t i = 0; i < program.kernelCount; ++i)
	{
		const UNIFLEX_HW &hw = program.kernels[i].uCompiledProgram.sHw;
		outcome.codeHash = BenchHashBytes(outcome.codeHash, hw.puMainCode, hw.uMainCodeSize);
		outcome.codeHash = BenchHashBytes(outcome.codeHash, hw.puSecondaryCode, hw.uSecondaryCodeSize);
	}
	ReleaseOCLProgram(program);
	return outcome;
}

/* clang-14 on the same file, with the library's built-in header in place
 * of clang's own (clang's when a file needs the qlu target's own macros,
 * the sampler constants among them); the least of three runs of the whole
 * command. *own tells which header it took. */
double ClangSeconds(const Source &source, const std::string &folder, const std::string &headerPath, bool *own)
{
	std::string std = "CL1.2";
	const size_t at = source.options.find("-cl-std=");
	if (at != std::string::npos)
	{
		std = source.options.substr(at + 8, 5);
	}
	std::string macros;
	std::istringstream words(source.options);
	for (std::string word; words >> word;)
	{
		macros += word.rfind("-D", 0) == 0 ? " " + word : "";
	}
	const std::string base = "clang-14 -cc1 -triple spir64 -cl-std=" + std + macros + " -I" + folder +
	                         " -emit-llvm -O2 -o /dev/null " + folder + "/" + source.name + " 2>/dev/null";
	const std::string ours = base + " -fdeclare-opencl-builtins -D__ALLB -include " + headerPath;
	*own = std::system(ours.c_str()) == 0;
	const std::string command = *own ? ours : base + " -finclude-default-header";
	double best = -1;
	for (int run = 0; run < 3; ++run)
	{
		const auto start = std::chrono::steady_clock::now();
		if (std::system(command.c_str()) != 0)
		{
			return -1;
		}
		const double seconds = SecondsSince(start);
		best = best < 0 ? seconds : std::min(best, seconds);
	}
	return best;
}

void CompareWithClang(const std::string &folder, bool show)
{
	const std::string headerPath = "/tmp/glintor_road_bench_" + std::to_string(getpid()) + ".h";
	std::ofstream(headerPath) << BuiltinHeaderText(false).str();
	const std::string fp64Path = "/tmp/glintor_road_bench_" + std::to_string(getpid()) + "_fp64.h";
	std::ofstream(fp64Path) << BuiltinHeaderText(true).str();
	std::vector<double> ratios;
	std::printf("%-22s %10s %10s %7s %s\n", "file", "ours (s)", "clang (s)", "ratio", "build result");
	std::fflush(stdout);
	for (const Source &source : ReadCorpus(folder))
	{
		double ours = 0, best = -1;
		BuildOutcome outcome;
		for (int run = 0; run < 3; ++run)
		{
			outcome = BuildAndFinalise(source, &ours);
			best = best < 0 ? ours : std::min(best, ours);
		}
		const int result = outcome.result;
		if (show)
		{
			std::printf("%-22s kernels %u, finalised %u, code %016llx\n", source.name.c_str(), outcome.kernels,
			            outcome.finalised, static_cast<unsigned long long>(outcome.codeHash));
		}
		if (result != OCL_RESULT_SUCCESS || outcome.finalised != outcome.kernels)
		{
			/* A build that stops early (a kernel that needs another file to
			 * link with) has not done the work a ratio compares. */
			std::printf("%-22s %10.4f %10s %7s %d (not built whole: no ratio)\n", source.name.c_str(), best, "-", "-",
			            result);
			continue;
		}
		bool own = false;
		const double clang = ClangSeconds(source, folder, source.fp64 ? fp64Path : headerPath, &own);
		if (clang <= 0)
		{
			std::printf("%-22s %10.4f %10s %7s %d\n", source.name.c_str(), best, "refused", "-", result);
			continue;
		}
		ratios.push_back(best / clang);
		std::printf("%-22s %10.4f %10.4f %7.2f %d%s\n", source.name.c_str(), best, clang, best / clang, result,
		            own ? "" : " (clang's header)");
	}
	std::remove(headerPath.c_str());
	std::remove(fp64Path.c_str());
	if (!ratios.empty())
	{
		std::sort(ratios.begin(), ratios.end());
		std::printf("median ratio over %zu files: %.2f (at most 5)\n", ratios.size(), ratios[ratios.size() / 2]);
	}
}

/* About n IR instructions of straight-line float arithmetic: each
 * statement is a multiply and an add of values the kernel loaded. */
std::string StraightLineKernel(uint32_t n)
{
	std::string text = "__kernel void k(__global float *p, float a, float b)\n{\n\tfloat x = p[get_global_id(0)];\n";
	for (uint32_t i = 0; i < n / 2; ++i)
	{
		text += "\tx = x * a + " + std::to_string(i % 97 + 1) + ".0f;\n";
		if (i % 64 == 63)
		{
			text += "\tp[" + std::to_string(i % 31) + "] = x;\n";
		}
	}
	return text + "\tp[get_global_id(0)] = x;\n}\n";
}

/* About n IR instructions in loops: each loop of about 16 instructions
 * (compare, branch, index, load, arithmetic, store, increment). */
std::string LoopKernel(uint32_t n)
{
	std::string text = "__kernel void k(__global float *p, int m)\n{\n\tfloat x = 0.0f;\n";
	for (uint32_t i = 0; i < n / 16; ++i)
	{
		text += "\tfor (int i = 0; i < m; ++i) { x += p[i + " + std::to_string(i % 53) + "] * " +
		        std::to_string(i % 13 + 2) + ".0f; p[i] = x; }\n";
	}
	return text + "\tp[get_global_id(0)] = x;\n}\n";
}

GrowthSample TimeGenerated(uint32_t size, const std::string &text)
{
	Source source;
	source.name = "generated";
	source.text = text;
	source.options = "-cl-std=CL2.0";
	double seconds = 0;
	const BuildOutcome outcome = BuildAndFinalise(source, &seconds);
	if (!outcome.Complete())
	{
		std::printf("size %u: build result %d, kernels %u, finalised %u: %s\n", size, outcome.result, outcome.kernels,
		            outcome.finalised, outcome.log.c_str());
		std::fflush(stdout);
	}
	if (std::getenv("GLINTOR_BENCH_SHOW") != nullptr)
	{
		std::printf("size %u: the build alone %.3f s, code %016llx\n", size, outcome.buildSeconds,
		            static_cast<unsigned long long>(outcome.codeHash));
		std::fflush(stdout);
	}
	return {seconds, outcome.Complete()};
}

} // namespace

int main(int argc, char **argv)
{
	const bool oneShape = argc > 2 && std::string(argv[1]) == "--shape";
	const std::string only = oneShape ? argv[2] : "";
	const uint32_t first = oneShape && argc > 3 ? uint32_t(std::stoul(argv[3])) : 1000;
	const uint32_t last = oneShape && argc > 4 ? uint32_t(std::stoul(argv[4])) : 64000;
	if (!oneShape)
		CompareWithClang(argc > 1 ? argv[1] : KT4N_OPENCL_ROAD_CORPUS, std::getenv("GLINTOR_BENCH_SHOW") != nullptr);
	/* Each size runs in a child, which would print again what is still buffered here. */
	std::fflush(stdout);
	const std::pair<const char *, std::string (*)(uint32_t)> shapes[] = {{"straight-line", StraightLineKernel},
	                                                                     {"loop-heavy", LoopKernel}};
	for (const auto &[name, make] : shapes)
		if (std::string(name).find(only) != std::string::npos)
			RunGrowthSeries(name, "instructions", first, last,
			                [make = make](uint32_t n) { return TimeGenerated(n, make(n)); });
	return 0;
}
