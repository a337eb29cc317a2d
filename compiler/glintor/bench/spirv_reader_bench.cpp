/*
 * Cost of reading SPIR-V as a module grows: a stream of N instructions
 * (a chain of integer additions over constants, with names and decorations
 * that come before their ids) is read in host byte order and byte-swapped.
 * Reading is one pass without a copy of the stream, so the time per word
 * should stay flat as N grows; the swapped stream pays one swap per word.
 */
#include <chrono>
#include <cstdio>
#include <vector>

#include "bil_module.h"
#include "bil_reader.h"

namespace
{

double Seconds(std::chrono::steady_clock::time_point from)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

uint32_t Op(uint32_t opcode, uint32_t wordCount)
{
	return opcode | (wordCount << 16);
}

void Emit(std::vector<uint32_t> &words, std::initializer_list<uint32_t> instruction)
{
	words.insert(words.end(), instruction);
}

/* Ids: 1 void, 2 function type, 3 int, 4 main, 5 label, 6.. constants and
 * results. */
std::vector<uint32_t> Module(uint32_t count)
{
	uint32_t bound = 6 + 2 * count;
	std::vector<uint32_t> words = {BILSpirvMagic, 0x10300, 0, bound, 0};
	Emit(words, {Op(BILOpCapability, 2), BILCapabilityShader});
	Emit(words, {Op(BILOpMemoryModel, 3), BILAddressingLogical, 1});
	Emit(words, {Op(BILOpEntryPoint, 5), BILModelGLCompute, 4, 0x6e69616d, 0});
	Emit(words, {Op(BILOpExecutionMode, 6), 4, 17, 1, 1, 1});
	for (uint32_t i = 0; i < count; i++)
	{
		/* "v" plus a number, and a decoration, before the id is declared. */
		Emit(words, {Op(BILOpName, 4), 6 + count + i, 0x76, 0});
		Emit(words, {Op(BILOpDecorate, 3), 6 + count + i, 0 /* RelaxedPrecision */});
	}
	Emit(words, {Op(BILOpTypeVoid, 2), 1});
	Emit(words, {Op(BILOpTypeFunction, 3), 2, 1});
	Emit(words, {Op(BILOpTypeInt, 4), 3, 32, 1});
	for (uint32_t i = 0; i < count; i++)
	{
		Emit(words, {Op(BILOpConstant, 4), 3, 6 + i, i});
	}
	Emit(words, {Op(BILOpFunction, 5), 1, 4, 0, 2});
	Emit(words, {Op(BILOpLabel, 2), 5});
	uint32_t previous = 6;
	for (uint32_t i = 0; i < count; i++)
	{
		uint32_t result = 6 + count + i;
		Emit(words, {Op(BILOpIAdd, 5), 3, result, previous, 6 + i});
		previous = result;
	}
	Emit(words, {Op(BILOpReturn, 1)});
	Emit(words, {Op(BILOpFunctionEnd, 1)});
	return words;
}

std::vector<uint32_t> Swapped(const std::vector<uint32_t> &words)
{
	std::vector<uint32_t> swapped(words.size());
	for (size_t i = 0; i < words.size(); i++)
	{
		uint32_t w = words[i];
		swapped[i] = (w >> 24) | ((w >> 8) & 0xff00) | ((w << 8) & 0xff0000) | (w << 24);
	}
	return swapped;
}

double Read(const std::vector<uint32_t> &words)
{
	auto start = std::chrono::steady_clock::now();
	BILModule *module = new BILModule();
	if (!BILReadStream(module, words.data(), static_cast<uint32_t>(words.size())))
	{
		std::printf("read failed: %s\n", module->errors.empty() ? "?" : module->errors[0].c_str());
	}
	double seconds = Seconds(start);
	delete module;
	return seconds;
}

} // namespace

int main()
{
	std::printf("%10s %10s %14s %14s %14s\n", "instrs", "words", "read ms", "ns/word", "swapped ns/word");
	for (uint32_t count : {1000u, 10000u, 100000u, 400000u})
	{
		std::vector<uint32_t> words = Module(count);
		std::vector<uint32_t> swapped = Swapped(words);
		double host = Read(words);
		double other = Read(swapped);
		std::printf("%10u %10zu %14.2f %14.1f %14.1f\n", count, words.size(), host * 1e3, host * 1e9 / words.size(),
		            other * 1e9 / words.size());
	}
	return 0;
}
