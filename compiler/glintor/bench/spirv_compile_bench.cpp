/*
 * Cost of the compile driver's steps as modules grow: a module of two
 * compute entry points, each a chain of access chains into a private
 * struct, loads and integer additions, is read, narrowed to one entry
 * point, named, run through every entry of the pass list, and has the used
 * parts of its variables marked. Each step is one pass over the nodes (the
 * pass list: one per pass), so between the smallest and the largest module
 * every step's growth exponent should stay near 1 (at most 1.15). Each
 * step is timed with cold caches.
 *
 * The translation into LLVM IR is timed on modules of what it translates
 * so far, in three shapes: straight-line code (a chain of blocks, each
 * with a phi), many small functions (a branch and a phi each), and deep
 * control flow (loops nested one in another). Its growth exponent per
 * shape should stay at most 1.15 as well.
 *
 * Last, the driver's module (straight-line arithmetic: access chains,
 * loads and additions) goes through the whole end of a compile: the
 * translation, then the shared shader pipeline with the Uniflex writer on
 * the qlu64 machine. The compile time per module and its growth exponent
 * (at most 1.15) are printed; passes of the pipeline that other issues
 * still build record themselves as pending and do nothing.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bil_compile_driver.h"
#include "bil_function.h"
#include "bil_local_client.h"
#include "bil_module.h"
#include "bil_pass_list.h"
#include "bil_reader.h"
#include "compute_kernel_record.h"
#include "translate/bil_translator.h"
#include "llvm/IR/LLVMContext.h"

namespace
{

uint32_t Op(uint32_t opcode, uint32_t wordCount)
{
	return opcode | (wordCount << 16);
}

void Emit(std::vector<uint32_t> &words, std::initializer_list<uint32_t> instruction)
{
	words.insert(words.end(), instruction);
}

/* Ids: 1 void, 2 function type, 3 int, 4 and 5 the entry points, 6 and 7
 * their labels, 8 the constant 1, 9 the struct {int, int}, 10 its private
 * pointer, 11 the variable, 12 the int pointer, 13 the constant 0, then
 * three results per step. */
std::vector<uint32_t> Module(uint32_t steps)
{
	const uint32_t first = 14;
	uint32_t bound = first + 2 * 3 * steps;
	std::vector<uint32_t> words = {BILSpirvMagic, 0x10300, 0, bound, 0};
	Emit(words, {Op(BILOpCapability, 2), BILCapabilityShader});
	Emit(words, {Op(BILOpMemoryModel, 3), BILAddressingLogical, 1});
	Emit(words, {Op(BILOpEntryPoint, 4), BILModelGLCompute, 4, 'a'});
	Emit(words, {Op(BILOpEntryPoint, 4), BILModelGLCompute, 5, 'b'});
	Emit(words, {Op(BILOpExecutionMode, 6), 4, BILModeLocalSize, 1, 1, 1});
	Emit(words, {Op(BILOpExecutionMode, 6), 5, BILModeLocalSize, 1, 1, 1});
	Emit(words, {Op(BILOpTypeVoid, 2), 1});
	Emit(words, {Op(BILOpTypeFunction, 3), 2, 1});
	Emit(words, {Op(BILOpTypeInt, 4), 3, 32, 1});
	Emit(words, {Op(BILOpConstant, 4), 3, 8, 1});
	Emit(words, {Op(BILOpConstant, 4), 3, 13, 0});
	Emit(words, {Op(BILOpTypeStruct, 4), 9, 3, 3});
	Emit(words, {Op(BILOpTypePointer, 4), 10, BILStoragePrivate, 9});
	Emit(words, {Op(BILOpTypePointer, 4), 12, BILStoragePrivate, 3});
	Emit(words, {Op(BILOpVariable, 4), 10, 11, BILStoragePrivate});
	for (uint32_t f = 0; f < 2; f++)
	{
		Emit(words, {Op(BILOpFunction, 5), 1, 4 + f, 0, 2});
		Emit(words, {Op(BILOpLabel, 2), 6 + f});
		uint32_t previous = 8;
		for (uint32_t i = 0; i < steps; i++)
		{
			uint32_t chain = first + 3 * (f * steps + i);
			Emit(words, {Op(BILOpAccessChain, 5), 12, chain, 11, (i & 1) != 0 ? 8u : 13u});
			Emit(words, {Op(BILOpLoad, 4), 3, chain + 1, chain});
			Emit(words, {Op(BILOpIAdd, 5), 3, chain + 2, previous, chain + 1});
			previous = chain + 2;
		}
		Emit(words, {Op(BILOpReturn, 1)});
		Emit(words, {Op(BILOpFunctionEnd, 1)});
	}
	return words;
}

double Seconds(const std::function<void()> &step);

/* The growth exponent between the first and the last of a series of
 * (instructions, seconds) points. */
struct Growth
{
	double first = 0;
	double last = 0;
	double firstCount = 0;
	double lastCount = 0;
	void Add(double count, double seconds)
	{
		if (first == 0)
		{
			first = seconds;
			firstCount = count;
		}
		last = seconds;
		lastCount = count;
	}
	double Exponent() const { return std::log(last / first) / std::log(lastCount / firstCount); }
};

/* Ids common to the translation shapes: 1 void, 2 void(), 3 int, 4 bool,
 * 5 true, 6 the constant 1, 7 the constant 2, 8 the entry point, 9 int(),
 * 10 the entry point's first block; the shape's own from 11. */
std::vector<uint32_t> TranslationModule(uint32_t bound, const std::vector<uint32_t> &decorations)
{
	std::vector<uint32_t> words = {BILSpirvMagic, 0x10300, 0, bound, 0};
	Emit(words, {Op(BILOpCapability, 2), BILCapabilityShader});
	Emit(words, {Op(BILOpCapability, 2), BILCapabilityLinkage});
	Emit(words, {Op(BILOpMemoryModel, 3), BILAddressingLogical, 1});
	Emit(words, {Op(BILOpEntryPoint, 4), BILModelGLCompute, 8, 'm'});
	Emit(words, {Op(BILOpExecutionMode, 6), 8, BILModeLocalSize, 1, 1, 1});
	words.insert(words.end(), decorations.begin(), decorations.end());
	Emit(words, {Op(BILOpTypeVoid, 2), 1});
	Emit(words, {Op(BILOpTypeFunction, 3), 2, 1});
	Emit(words, {Op(BILOpTypeInt, 4), 3, 32, 1});
	Emit(words, {Op(BILOpTypeBool, 2), 4});
	Emit(words, {Op(BILOpConstantTrue, 3), 4, 5});
	Emit(words, {Op(BILOpConstant, 4), 3, 6, 1});
	Emit(words, {Op(BILOpConstant, 4), 3, 7, 2});
	Emit(words, {Op(BILOpTypeFunction, 3), 9, 3});
	Emit(words, {Op(BILOpFunction, 5), 1, 8, 0, 2});
	Emit(words, {Op(BILOpLabel, 2), 10});
	return words;
}

/* A chain of blocks, each taking the previous block's phi in a phi of its
 * own: three instructions a step. */
std::vector<uint32_t> StraightLine(uint32_t steps)
{
	std::vector<uint32_t> words = TranslationModule(12 + 2 * steps, {});
	uint32_t previousBlock = 10;
	uint32_t previousValue = 6;
	for (uint32_t i = 0; i < steps; i++)
	{
		uint32_t block = 11 + 2 * i;
		Emit(words, {Op(BILOpBranch, 2), block});
		Emit(words, {Op(BILOpLabel, 2), block});
		Emit(words, {Op(BILOpPhi, 5), 3, block + 1, previousValue, previousBlock});
		previousBlock = block;
		previousValue = block + 1;
	}
	Emit(words, {Op(BILOpReturn, 1)});
	Emit(words, {Op(BILOpFunctionEnd, 1)});
	return words;
}

/* Exported functions of a conditional branch joined by a phi: twelve
 * instructions, their decoration included, a function. */
std::vector<uint32_t> ManyFunctions(uint32_t functions)
{
	const char hex[] = "0123456789abcdef";
	std::vector<uint32_t> decorations;
	for (uint32_t f = 0; f < functions; f++)
	{
		/* LinkageAttributes "f" and four hex digits, Export. */
		uint32_t first = 'f' | static_cast<uint32_t>(hex[(f >> 12) & 15]) << 8 |
		                 static_cast<uint32_t>(hex[(f >> 8) & 15]) << 16 |
		                 static_cast<uint32_t>(hex[(f >> 4) & 15]) << 24;
		Emit(decorations, {Op(BILOpDecorate, 6), 11 + 6 * f, BILDecorationLinkageAttributes, first,
		                   static_cast<uint32_t>(hex[f & 15]), BILLinkageExport});
	}
	std::vector<uint32_t> words = TranslationModule(11 + 6 * functions, decorations);
	Emit(words, {Op(BILOpReturn, 1)});
	Emit(words, {Op(BILOpFunctionEnd, 1)});
	for (uint32_t f = 0; f < functions; f++)
	{
		uint32_t id = 11 + 6 * f;
		Emit(words, {Op(BILOpFunction, 5), 3, id, 0, 9});
		Emit(words, {Op(BILOpLabel, 2), id + 1});
		Emit(words, {Op(BILOpBranchConditional, 4), 5, id + 2, id + 3});
		Emit(words, {Op(BILOpLabel, 2), id + 2});
		Emit(words, {Op(BILOpBranch, 2), id + 4});
		Emit(words, {Op(BILOpLabel, 2), id + 3});
		Emit(words, {Op(BILOpBranch, 2), id + 4});
		Emit(words, {Op(BILOpLabel, 2), id + 4});
		Emit(words, {Op(BILOpPhi, 7), 3, id + 5, 6, id + 2, 7, id + 3});
		Emit(words, {Op(BILOpReturnValue, 2), id + 5});
		Emit(words, {Op(BILOpFunctionEnd, 1)});
	}
	return words;
}

/* Loops nested one in another, each of a header with its merge
 * instruction, a body, a continue block and a merge block: nine
 * instructions a level. */
std::vector<uint32_t> DeepLoops(uint32_t levels)
{
	std::vector<uint32_t> words = TranslationModule(12 + 4 * levels, {});
	auto header = [](uint32_t i) { return 11 + 4 * i; };
	uint32_t exit = 11 + 4 * levels;
	Emit(words, {Op(BILOpBranch, 2), header(0)});
	for (uint32_t i = 0; i < levels; i++)
	{
		uint32_t h = header(i);
		Emit(words, {Op(BILOpLabel, 2), h});
		Emit(words, {Op(BILOpLoopMerge, 4), h + 3, h + 2, 0});
		Emit(words, {Op(BILOpBranchConditional, 4), 5, h + 1, h + 3});
		Emit(words, {Op(BILOpLabel, 2), h + 1});
		Emit(words, {Op(BILOpBranch, 2), i + 1 < levels ? header(i + 1) : h + 2});
	}
	for (uint32_t i = levels; i-- > 0;)
	{
		uint32_t h = header(i);
		Emit(words, {Op(BILOpLabel, 2), h + 2});
		Emit(words, {Op(BILOpBranch, 2), h});
		Emit(words, {Op(BILOpLabel, 2), h + 3});
		Emit(words, {Op(BILOpBranch, 2), i > 0 ? header(i - 1) + 2 : exit});
	}
	Emit(words, {Op(BILOpLabel, 2), exit});
	Emit(words, {Op(BILOpReturn, 1)});
	Emit(words, {Op(BILOpFunctionEnd, 1)});
	return words;
}

/* The best time of translating the module, read, named and marked as the
 * driver does before. */
double TranslationSeconds(BILLocalClient &client, const std::vector<uint32_t> &words, uint32_t runs)
{
	double best = 1e9;
	for (uint32_t run = 0; run < runs; run++)
	{
		std::unique_ptr<BILModule> module(new BILModule());
		module->client = &client;
		if (!BILReadStream(module.get(), words.data(), static_cast<uint32_t>(words.size())))
		{
			std::printf("the generated module does not read: %s\n", module->errors[0].c_str());
			return 0;
		}
		BILNameUnnamedNodes(module.get());
		BILMarkComponentUses(module.get());
		llvm::LLVMContext context;
		BILToLLVMTranslator translator(module.get(), &context);
		best = std::min(best, Seconds([&] { translator.TranslateModule(); }));
	}
	return best;
}

void TranslationTable(BILLocalClient &client)
{
	struct Shape
	{
		const char *name;
		std::vector<uint32_t> (*make)(uint32_t);
		uint32_t perStep;
		uint32_t fixed;
	} shapes[] = {
		{"straight", &StraightLine, 3, 18}, {"functions", &ManyFunctions, 12, 18}, {"deep", &DeepLoops, 9, 21}};
	std::printf("\ntranslation (ms, best of the runs; per instruction in ns)\n");
	for (const Shape &shape : shapes)
	{
		Growth growth;
		std::printf("%10s", shape.name);
		for (uint32_t instructions : {4000u, 16000u, 64000u, 256000u})
		{
			uint32_t steps = (instructions - shape.fixed) / shape.perStep;
			double count = static_cast<double>(steps) * shape.perStep + shape.fixed;
			double seconds = TranslationSeconds(client, shape.make(steps), std::max(3u, 64000u / instructions));
			std::printf("  %6.0f: %8.2f (%5.0f)", count, seconds * 1e3, seconds * 1e9 / count);
			growth.Add(count, seconds);
		}
		std::printf("  growth exponent %.3f\n", growth.Exponent());
	}
}

struct Stage
{
	const char *name;
	double first = 0;
	double last = 0;
};

/* Every step starts with the caches holding other data, as it does in a
 * driver between compiles: otherwise a small module, just read, is timed
 * warm and a large one cold, and the growth measures the caches. */
void EvictCaches()
{
	static std::vector<uint8_t> other(64u << 20);
	for (size_t i = 0; i < other.size(); i += 64)
	{
		other[i]++;
	}
}

double Seconds(const std::function<void()> &step)
{
	EvictCaches();
	auto start = std::chrono::steady_clock::now();
	step();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* Translation and pipeline of the driver's module, narrowed to one entry
 * point as the driver does. */
void PipelineTable(BILLocalClient &client)
{
	std::printf("\nwhole end of the compile (ms, best of the runs: translation, pipeline, total per module)\n");
	Growth growth;
	/* 4,000 to 256,000 instructions in the entry point kept. */
	for (uint32_t steps : {1334u, 5334u, 21334u, 85334u})
	{
		std::vector<uint32_t> words = Module(steps);
		double instructions = 3.0 * steps + 3 + 14;
		double bestTranslation = 1e9;
		double bestPipeline = 1e9;
		std::string stop;
		for (uint32_t run = 0, runs = std::max(2u, 8000u / steps); run < runs; run++)
		{
			std::unique_ptr<BILModule> read(new BILModule());
			read->client = &client;
			BILReadStream(read.get(), words.data(), static_cast<uint32_t>(words.size()));
			std::unique_ptr<BILModule> module(read->ExtractEntryPoint(read->entryPoints[0]));
			BILNameUnnamedNodes(module.get());
			BILMarkComponentUses(module.get());
			llvm::LLVMContext context;
			BILToLLVMTranslator translator(module.get(), &context);
			bestTranslation = std::min(bestTranslation, Seconds([&] { translator.TranslateModule(); }));
			client.module = module.get();
			ComputeKernelRecord *record = nullptr;
			bestPipeline = std::min(bestPipeline, Seconds([&] { record = BILRunLLVMPipeline(&client, translator); }));
			GLSLFreeComputeKernel(nullptr, record);
			stop = record != nullptr ? "a program" : module->errors.empty() ? "no program" : module->errors[0];
			client.module = nullptr;
		}
		double total = bestTranslation + bestPipeline;
		std::printf("%12.0f %10.2f %10.2f %10.2f   (%s)\n", instructions, bestTranslation * 1e3, bestPipeline * 1e3,
		            total * 1e3, stop.c_str());
		growth.Add(instructions, total);
	}
	std::printf("growth exponent %.3f\n", growth.Exponent());
}

} // namespace

int main()
{
	BILParseArgs args{};
	uint32_t options = 0x1C3;
	BILLocalClient client(&args, &options);
	Stage stages[] = {{"read"}, {"narrow"}, {"names"}, {"passes"}, {"marking"}};
	const size_t stageCount = sizeof(stages) / sizeof(stages[0]);
	std::printf("%12s", "instructions");
	for (const Stage &stage : stages)
	{
		std::printf(" %10s", stage.name);
	}
	std::printf("   (ms, best of the runs)\n");
	double firstCount = 0;
	double lastCount = 0;
	/* 4,000 to 256,000 instructions. */
	for (uint32_t steps : {667u, 2667u, 10667u, 42667u})
	{
		std::vector<uint32_t> words = Module(steps);
		double instructions = 2.0 * (3 * steps + 3) + 14;
		double best[stageCount];
		std::fill(best, best + stageCount, 1e9);
		/* Small modules run more often: a best of few runs of a millisecond
		 * is mostly noise on a busy machine. */
		uint32_t runs = std::max(5u, 20000u / steps);
		for (uint32_t run = 0; run < runs; run++)
		{
			std::unique_ptr<BILModule> module(new BILModule());
			module->client = &client;
			double times[stageCount];
			times[0] = Seconds([&] { BILReadStream(module.get(), words.data(), static_cast<uint32_t>(words.size())); });
			times[1] = Seconds([&] { module.reset(module->ExtractEntryPoint(module->entryPoints[0])); });
			times[2] = Seconds(
				[&]
				{
					std::vector<BILNode *> nodes(module->nodeSet.begin(), module->nodeSet.end());
					std::sort(nodes.begin(), nodes.end(), BILNodeBySerial());
					for (BILNode *node : nodes)
					{
						node->AssignDefaultName();
					}
				});
			/* Every entry runs, past the stand-ins that reject. */
			times[3] = Seconds(
				[&]
				{
					for (const BILPassEntry &entry : BILPassList)
					{
						entry.run(module.get());
						module->errors.clear();
					}
				});
			times[4] = Seconds([&] { BILMarkComponentUses(module.get()); });
			for (size_t s = 0; s < stageCount; s++)
			{
				best[s] = std::min(best[s], times[s]);
			}
		}
		std::printf("%12.0f", instructions);
		for (size_t s = 0; s < stageCount; s++)
		{
			std::printf(" %10.2f", best[s] * 1e3);
			if (firstCount == 0)
			{
				stages[s].first = best[s];
			}
			stages[s].last = best[s];
		}
		std::printf("\n");
		if (firstCount == 0)
		{
			firstCount = instructions;
		}
		lastCount = instructions;
	}
	std::printf("growth exponent:");
	for (const Stage &stage : stages)
	{
		std::printf(" %s %.3f", stage.name, std::log(stage.last / stage.first) / std::log(lastCount / firstCount));
	}
	std::printf("\n");
	TranslationTable(client);
	PipelineTable(client);
	return 0;
}
