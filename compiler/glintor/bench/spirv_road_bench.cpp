/*
 * Cost of a whole SPIR-V compile through BILParseStream, as a driver calls
 * it, against SPIRV-Tools' optimizer running its performance passes (what
 * spirv-opt -O runs) on the same module, in process. Each module of the
 * road corpus (tests/road, compiled with glslangValidator -V) is compiled
 * by both, several times (ours within its pipeline, as the road test does); the median time of each and their ratio are
 * printed with a hash of our program, then the median of the ratios (ours
 * / the optimizer's), which should stay at most 3.
 *
 * Then generated modules of 4,000 to 256,000 instructions in three shapes
 * (straight-line arithmetic in one function, many small functions called
 * in a chain, and many interface variables written by a vertex shader)
 * go through BILParseStream, and the growth exponent of the compile time
 * (at each size the median of three turns taken in rotation with the
 * other sizes, each turn the median of compiles repeated for at least
 * 0.4 s)
 * between the smallest and the largest is printed per shape (with each
 * size's program hash, which a change that keeps the output must keep):
 * it should stay at most 1.15.
 *
 *   spirv_road_bench [--shape NAME [SIZE...]]   (NAME: the generated shape
 *   whose name contains it, alone, at the sizes given)
 *
 * With QLU_BENCH_ONE_RUN set, each module and each generated size is
 * compiled once, in one turn: for an instruction counter, whose counts do
 * not drift and which makes every compile slow, and for a quick look at the
 * hashes.
 */
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <spirv-tools/optimizer.hpp>
#include <string>
#include <vector>

#include "bil_interface.h"
#include "spirv_road.h"
#include "spirv_tools.h"

namespace
{

void *Allocate(void *user, size_t size)
{
	void *block = std::calloc(1, size);
	static_cast<std::vector<void *> *>(user)->push_back(block);
	return block;
}

bool OneRun()
{
	return std::getenv("QLU_BENCH_ONE_RUN") != nullptr;
}

double Seconds(const std::function<void()> &run)
{
	auto start = std::chrono::steady_clock::now();
	run();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values.empty() ? 0.0 : values[values.size() / 2];
}

uint64_t HashWord(uint64_t hash, uint64_t word)
{
	for (int i = 0; i < 8; i++)
	{
		hash = (hash ^ ((word >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
	}
	return hash;
}

/* Field by field, so that padding and the links between records, which
 * differ from one compile to the next, stay out of it. */
uint64_t HashRegister(uint64_t hash, const UNIFLEX_REGISTER &reg)
{
	const uint64_t fields[] = {reg.uNum,
	                           static_cast<uint64_t>(reg.eType),
	                           static_cast<uint64_t>(reg.eFormat),
	                           reg.u.uSwiz,
	                           reg.byMod,
	                           static_cast<uint64_t>(reg.eRelativeIndex),
	                           reg.eIndexRegType,
	                           reg.uIndexRegNum,
	                           reg.byIndexRegChan,
	                           reg.uArrayTag,
	                           reg.uIndexStride,
	                           reg.bPrecise,
	                           reg.bPrecise2};
	for (uint64_t field : fields)
	{
		hash = HashWord(hash, field);
	}
	return hash;
}

/* The Uniflex program and its static constants: what a change to the
 * front end must leave as it was. */
uint64_t HashProgram(const BILProgram &program)
{
	uint64_t hash = 0xcbf29ce484222325ull;
	for (const UNIFLEX_INPUT_INST *inst = program.program; inst != nullptr; inst = inst->psNext)
	{
		hash = HashWord(hash, static_cast<uint64_t>(inst->eOpCode));
		hash = HashRegister(hash, inst->sDest);
		hash = HashRegister(hash, inst->sDest2);
		for (const UNIFLEX_REGISTER &source : inst->asSrc)
		{
			hash = HashRegister(hash, source);
		}
		const uint64_t fields[] = {inst->uPredicate, inst->uFlags, inst->uFlags2, inst->uSrcLine};
		for (uint64_t field : fields)
		{
			hash = HashWord(hash, field);
		}
	}
	hash = HashWord(hash, program.instructionCount);
	hash = HashWord(hash, program.staticConstantCount);
	return hash;
}

/* One compile of stages[compiled] through the export, the pipeline's
 * other stages telling it what they read; the hash of its program, 0 when
 * it gave no record. */
uint64_t Compile(const std::vector<SpirvRoadStage> &stages, size_t compiled)
{
	std::vector<void *> blocks;
	SpirvRoadInputs inputs(stages, compiled, {}, Allocate, &blocks);
	BILStreamDesc stream = inputs.Stream(stages[compiled]);
	BILProgram *program = BILParseStream(&stream, &inputs.args);
	uint64_t hash = program != nullptr ? HashProgram(*program) : 0;
	BILDestroy(program);
	for (void *block : blocks)
	{
		std::free(block);
	}
	return hash;
}

/* The hash is timed with the compile: one walk of the program, small
 * beside it. */
double TimeCompile(const std::vector<SpirvRoadStage> &stages, size_t compiled, int runs, uint64_t *hash)
{
	std::vector<double> times;
	for (int i = 0; i < runs; i++)
	{
		times.push_back(Seconds([&] { *hash = Compile(stages, compiled); }));
	}
	return Median(times);
}

/* The median of compiles repeated until they have taken at least the
 * given time together: a small module's single compile lasts a few tens of
 * milliseconds, in which one interruption on a shared machine moves the
 * growth exponent by several hundredths. */
double TimeCompileAtLeast(const std::vector<SpirvRoadStage> &stages, size_t compiled, double seconds, uint64_t *hash)
{
	std::vector<double> times;
	double total = 0;
	while (total < seconds)
	{
		times.push_back(Seconds([&] { *hash = Compile(stages, compiled); }));
		total += times.back();
	}
	return Median(times);
}

double TimeOptimizer(const std::vector<uint32_t> &words, int runs)
{
	std::vector<double> times;
	for (int i = 0; i < runs; i++)
	{
		spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
		optimizer.RegisterPerformancePasses();
		std::vector<uint32_t> out;
		times.push_back(Seconds([&] { optimizer.Run(words.data(), words.size(), &out); }));
	}
	return Median(times);
}

const char *const kExtensions[] = {"vert", "tesc", "tese", "geom", "frag", "comp"};

void CompareWithTheOptimizer()
{
	std::printf("corpus module           ours (ms)  optimizer (ms)  ratio\n");
	std::vector<double> ratios;
	DIR *dir = opendir(GLINTOR_SPIRV_ROAD_CORPUS);
	std::vector<std::string> files;
	if (dir != nullptr)
	{
		while (dirent *entry = readdir(dir))
		{
			files.push_back(entry->d_name);
		}
		closedir(dir);
	}
	std::sort(files.begin(), files.end());
	/* Files with the same base name form one pipeline, in stage order. */
	std::map<std::string, std::vector<std::pair<std::string, SpirvRoadStage>>> pipelines;
	for (const std::string &file : files)
	{
		size_t dot = file.rfind('.');
		std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
		auto known = std::find(std::begin(kExtensions), std::end(kExtensions), extension);
		if (known == std::end(kExtensions))
		{
			continue;
		}
		std::ifstream in(std::string(GLINTOR_SPIRV_ROAD_CORPUS) + "/" + file);
		std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::string log;
		SpirvRoadStage stage;
		stage.stage = static_cast<uint32_t>(known - std::begin(kExtensions));
		stage.words = SpirvFromGlsl(extension, source, log);
		if (stage.words.empty())
		{
			std::printf("%-22s  glslang refused it\n", file.c_str());
			continue;
		}
		pipelines[file.substr(0, dot)].push_back({file, stage});
	}
	for (auto &pipeline : pipelines)
	{
		std::sort(pipeline.second.begin(), pipeline.second.end(),
		          [](const auto &a, const auto &b) { return a.second.stage < b.second.stage; });
		std::vector<SpirvRoadStage> stages;
		for (const auto &module : pipeline.second)
		{
			stages.push_back(module.second);
		}
		for (size_t i = 0; i < stages.size(); i++)
		{
			uint64_t hash = 0;
			const int runs = OneRun() ? 1 : 7;
			double ours = TimeCompile(stages, i, runs, &hash);
			double theirs = TimeOptimizer(stages[i].words, runs);
			double ratio = ours / theirs;
			std::printf("%-22s  %9.3f  %14.3f  %5.2f  %016llx%s\n", pipeline.second[i].first.c_str(), 1e3 * ours,
			            1e3 * theirs, ratio, static_cast<unsigned long long>(hash),
			            hash != 0 ? "" : "  (no record: the compile stops early)");
			if (hash != 0)
			{
				ratios.push_back(ratio);
			}
		}
	}
	std::printf("median ratio over %zu modules that compile: %.2f (at most 3)\n\n", ratios.size(), Median(ratios));
}

/* Modules of about n instructions, as SPIR-V assembly. */
std::string StraightLine(uint32_t n)
{
	std::string text = "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
					   "OpExecutionMode %main LocalSize 1 1 1\nOpDecorate %B Block\nOpMemberDecorate %B 0 Offset 0\n"
					   "OpDecorate %buf DescriptorSet 0\nOpDecorate %buf Binding 0\n"
					   "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
					   "%int = OpTypeInt 32 1\n%B = OpTypeStruct %float\n%pB = OpTypePointer StorageBuffer %B\n"
					   "%pf = OpTypePointer StorageBuffer %float\n%buf = OpVariable %pB StorageBuffer\n"
					   "%c0 = OpConstant %int 0\n%k = OpConstant %float 1.5\n"
					   "%main = OpFunction %void None %fn\n%entry = OpLabel\n%p = OpAccessChain %pf %buf %c0\n"
					   "%v0 = OpLoad %float %p\n";
	for (uint32_t i = 1; i < n; i++)
	{
		text += "%v" + std::to_string(i) + (i % 2 != 0 ? " = OpFAdd" : " = OpFMul") + " %float %v" +
		        std::to_string(i - 1) + (i % 3 == 0 ? " %v" + std::to_string(i / 2) : std::string(" %k")) + "\n";
	}
	return text + "OpStore %p %v" + std::to_string(n - 1) + "\nOpReturn\nOpFunctionEnd\n";
}

std::string ManyFunctions(uint32_t n)
{
	uint32_t functions = std::max(n / 6, 1u);
	std::string text = "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
					   "OpExecutionMode %main LocalSize 1 1 1\nOpDecorate %B Block\nOpMemberDecorate %B 0 Offset 0\n"
					   "OpDecorate %buf DescriptorSet 0\nOpDecorate %buf Binding 0\n"
					   "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
					   "%ff = OpTypeFunction %float %float\n%int = OpTypeInt 32 1\n%B = OpTypeStruct %float\n"
					   "%pB = OpTypePointer StorageBuffer %B\n%pf = OpTypePointer StorageBuffer %float\n"
					   "%buf = OpVariable %pB StorageBuffer\n%c0 = OpConstant %int 0\n%k = OpConstant %float 1.5\n";
	for (uint32_t i = 0; i < functions; i++)
	{
		std::string f = std::to_string(i);
		text += "%f" + f + " = OpFunction %float None %ff\n%x" + f + " = OpFunctionParameter %float\n%b" + f +
		        " = OpLabel\n%m" + f + " = OpFMul %float %x" + f + " %k\n%a" + f + " = OpFAdd %float %m" + f + " %x" +
		        f + "\nOpReturnValue %a" + f + "\nOpFunctionEnd\n";
	}
	text += "%main = OpFunction %void None %fn\n%entry = OpLabel\n%p = OpAccessChain %pf %buf %c0\n"
			"%r = OpLoad %float %p\n";
	std::string last = "%r";
	for (uint32_t i = 0; i < functions; i++)
	{
		std::string call = "%call" + std::to_string(i);
		text += call + " = OpFunctionCall %float %f" + std::to_string(i) + " " + last + "\n";
		last = call;
	}
	return text + "OpStore %p " + last + "\nOpReturn\nOpFunctionEnd\n";
}

/* A vertex shader writing many output components: the interface holds up
 * to 64 locations of four components each, so beyond that the module grows
 * by storing each of them again from longer arithmetic. */
std::string ManyInterfaceVariables(uint32_t n)
{
	const uint32_t outputs = 64;
	uint32_t rounds = std::max(n / (2 * outputs), 1u);
	std::string text = "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint Vertex %main \"main\" %in";
	for (uint32_t i = 0; i < outputs; i++)
	{
		text += " %o" + std::to_string(i);
	}
	text += "\nOpDecorate %in Location 0\n";
	for (uint32_t i = 0; i < outputs; i++)
	{
		text += "OpDecorate %o" + std::to_string(i) + " Location " + std::to_string(i) + "\n";
	}
	text += "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n%v4 = OpTypeVector %float 4\n"
			"%pi = OpTypePointer Input %v4\n%po = OpTypePointer Output %v4\n%in = OpVariable %pi Input\n";
	for (uint32_t i = 0; i < outputs; i++)
	{
		text += "%o" + std::to_string(i) + " = OpVariable %po Output\n";
	}
	text += "%main = OpFunction %void None %fn\n%entry = OpLabel\n%x = OpLoad %v4 %in\n";
	std::string last = "%x";
	for (uint32_t r = 0; r < rounds; r++)
	{
		for (uint32_t i = 0; i < outputs; i++)
		{
			std::string value = "%s" + std::to_string(r) + "_" + std::to_string(i);
			text += value + " = OpFAdd %v4 " + last + " %x\nOpStore %o" + std::to_string(i) + " " + value + "\n";
			last = value;
		}
	}
	return text + "OpReturn\nOpFunctionEnd\n";
}

/* The sizes are timed in turns, each turn a short stretch of every size:
 * a shared machine's load moves over seconds, and timing each size in one
 * stretch of its own let that drift land between the smallest and the
 * largest. */
const int TURNS = 3;
const double MIN_SECONDS_PER_TURN = 0.4;

void Growth(const char *shape, uint32_t stage, std::string (*make)(uint32_t),
            const std::vector<uint32_t> &sizes = {4000, 16000, 64000, 256000})
{
	std::printf("%s:\n", shape);
	std::vector<SpirvRoadStage> modules;
	for (uint32_t n : sizes)
	{
		std::string log;
		SpirvRoadStage module;
		module.stage = stage;
		module.words = SpirvFromAssembly(make(n), log, false);
		if (module.words.empty())
		{
			std::printf("  %u instructions: spirv-as refused the module: %s\n", n, log.c_str());
			return;
		}
		modules.push_back(module);
	}
	const bool oneRun = OneRun();
	std::vector<std::vector<double>> turns(sizes.size());
	std::vector<uint64_t> hashes(sizes.size());
	for (int turn = 0; turn < (oneRun ? 1 : TURNS); turn++)
	{
		for (size_t i = 0; i < sizes.size(); i++)
		{
			turns[i].push_back(oneRun ? TimeCompile({modules[i]}, 0, 1, &hashes[i])
			                          : TimeCompileAtLeast({modules[i]}, 0, MIN_SECONDS_PER_TURN, &hashes[i]));
		}
	}
	std::vector<double> times;
	for (size_t i = 0; i < sizes.size(); i++)
	{
		times.push_back(Median(turns[i]));
		std::printf("  %6u instructions (%7zu words): %9.1f ms  program %016llx%s\n", sizes[i], modules[i].words.size(),
		            1e3 * times[i], static_cast<unsigned long long>(hashes[i]),
		            hashes[i] != 0 ? "" : "  (no record: the compile stops early)");
	}
	std::printf("  growth exponent %.3f (at most 1.15)\n",
	            std::log(times.back() / times.front()) / std::log(double(sizes.back()) / sizes.front()));
}

} // namespace

int main(int argc, char **argv)
{
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	const struct
	{
		const char *name;
		uint32_t stage;
		std::string (*make)(uint32_t);
	} shapes[] = {{"straight-line arithmetic", 5, StraightLine},
	              {"many functions", 5, ManyFunctions},
	              {"many interface variables", 0, ManyInterfaceVariables}};
	if (argc > 2 && std::string(argv[1]) == "--shape")
	{
		std::vector<uint32_t> sizes;
		for (int i = 3; i < argc; i++)
		{
			sizes.push_back(static_cast<uint32_t>(std::stoul(argv[i])));
		}
		for (const auto &shape : shapes)
		{
			if (std::string(shape.name).find(argv[2]) != std::string::npos)
			{
				if (sizes.empty())
				{
					Growth(shape.name, shape.stage, shape.make);
				}
				else
				{
					Growth(shape.name, shape.stage, shape.make, sizes);
				}
			}
		}
		return 0;
	}
	CompareWithTheOptimizer();
	for (const auto &shape : shapes)
	{
		Growth(shape.name, shape.stage, shape.make);
	}
	return 0;
}
