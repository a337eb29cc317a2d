/*
 * Cost of extracting an entry point and writing it back as modules grow:
 * a module of two compute entry points, each a chain of integer additions
 * with names, is cut down to one of them through BILExtractEntryPoint
 * (read, import, write). Every step is one pass over the nodes, so the
 * growth exponent between the smallest and the largest module should stay
 * near 1 (at most 1.15).
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bil_entry_points.h"
#include "bil_reader.h"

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

/* Ids: 1 void, 2 function type, 3 int, 4 and 5 the entry points ("a",
 * "b"), 6 and 7 their labels, 8 the constant 1, then the results. */
std::vector<uint32_t> Module(uint32_t count)
{
	uint32_t bound = 9 + 2 * count;
	std::vector<uint32_t> words = {BILSpirvMagic, 0x10300, 0, bound, 0};
	Emit(words, {Op(BILOpCapability, 2), BILCapabilityShader});
	Emit(words, {Op(BILOpMemoryModel, 3), BILAddressingLogical, 1});
	Emit(words, {Op(BILOpEntryPoint, 4), BILModelGLCompute, 4, 'a'});
	Emit(words, {Op(BILOpEntryPoint, 4), BILModelGLCompute, 5, 'b'});
	Emit(words, {Op(BILOpExecutionMode, 6), 4, 17, 1, 1, 1});
	Emit(words, {Op(BILOpExecutionMode, 6), 5, 17, 1, 1, 1});
	for (uint32_t i = 0; i < 2 * count; i++)
	{
		Emit(words, {Op(BILOpName, 4), 9 + i, 0x76, 0});
	}
	Emit(words, {Op(BILOpTypeVoid, 2), 1});
	Emit(words, {Op(BILOpTypeFunction, 3), 2, 1});
	Emit(words, {Op(BILOpTypeInt, 4), 3, 32, 1});
	Emit(words, {Op(BILOpConstant, 4), 3, 8, 1});
	for (uint32_t f = 0; f < 2; f++)
	{
		Emit(words, {Op(BILOpFunction, 5), 1, 4 + f, 0, 2});
		Emit(words, {Op(BILOpLabel, 2), 6 + f});
		uint32_t previous = 8;
		for (uint32_t i = 0; i < count; i++)
		{
			uint32_t result = 9 + f * count + i;
			Emit(words, {Op(BILOpIAdd, 5), 3, result, previous, 8});
			previous = result;
		}
		Emit(words, {Op(BILOpReturn, 1)});
		Emit(words, {Op(BILOpFunctionEnd, 1)});
	}
	return words;
}

void *Allocate(void *, size_t size)
{
	return std::malloc(size);
}

/* Seconds of the best of five runs; the output's word count in *written. */
double Extract(const std::vector<uint32_t> &words, uint32_t *written)
{
	double best = 1e9;
	for (int run = 0; run < 5; run++)
	{
		BILExtractArgs args{};
		args.allocate = Allocate;
		args.entryPoint = "a";
		args.stage = 5;
		args.words = words.data();
		args.wordCount = static_cast<uint32_t>(words.size());
		auto start = std::chrono::steady_clock::now();
		uint32_t result = BILExtractEntryPoint(&args);
		double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		if (result != 1 || args.outputWords == nullptr)
		{
			std::printf("extraction failed\n");
		}
		*written = args.outputWordCount;
		std::free(args.outputWords);
		best = std::min(best, seconds);
	}
	return best;
}

} // namespace

int main()
{
	std::printf("%12s %12s %12s %12s\n", "words", "written", "ms", "ns/word");
	double firstWords = 0;
	double firstSeconds = 0;
	double lastWords = 0;
	double lastSeconds = 0;
	/* 16,000 to 6.4 million words. */
	for (uint32_t count : {890u, 3560u, 14220u, 56900u, 142200u, 355560u})
	{
		std::vector<uint32_t> words = Module(count);
		uint32_t written = 0;
		double seconds = Extract(words, &written);
		std::printf("%12zu %12u %12.2f %12.1f\n", words.size(), written, seconds * 1e3, seconds * 1e9 / words.size());
		if (firstWords == 0)
		{
			firstWords = static_cast<double>(words.size());
			firstSeconds = seconds;
		}
		lastWords = static_cast<double>(words.size());
		lastSeconds = seconds;
	}
	std::printf("growth exponent %.3f\n", std::log(lastSeconds / firstSeconds) / std::log(lastWords / firstWords));
	return 0;
}
