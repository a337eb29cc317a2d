/*
 * Extraction and writing of SPIR-V modules made at test time: every output
 * is checked with spirv-val and read back; on failure the test prints the
 * input, the tools' output and the disassembly of what was written.
 */
#ifndef GLINTOR_SPIRV_TESTS_EXTRACTION_FIXTURE_H
#define GLINTOR_SPIRV_TESTS_EXTRACTION_FIXTURE_H

#include <cstdlib>

#include "bil_entry_points.h"
#include "bil_writer.h"
#include "reader_fixture.h"

inline void *MallocForTest(void *, size_t size)
{
	return std::malloc(size);
}

/* The disassembly of words (empty with the tool's output in log when it
 * fails); with validate, spirv-val's verdict in *valid. */
inline std::string SpirvDisassemble(const std::vector<uint32_t> &words, std::string &log, bool *valid = nullptr)
{
	SpirvScratchDir dir;
	std::string file = dir.path + "/out.spv";
	{
		std::ofstream out(file, std::ios::binary);
		out.write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(words.size() * 4));
	}
	if (valid != nullptr)
	{
		*valid = SpirvRun("spirv-val '" + file + "'", log);
	}
	std::string text;
	if (!SpirvRun("spirv-dis --raw-id '" + file + "'", text))
	{
		log += text;
		return "";
	}
	return text;
}

class SpirvExtractionTest : public SpirvReaderTest
{
  protected:
	std::string written;

	void TearDown() override
	{
		if (HasFailure() && !written.empty())
		{
			std::cerr << "written:\n" << written << "\n";
		}
		SpirvReaderTest::TearDown();
	}

	/* Extracts through the entry point; the output words (empty when there
	 * are none) and the call's result in *result. */
	std::vector<uint32_t> Extract(const std::vector<uint32_t> &words, const char *name, uint32_t stage,
	                              bool strip = false, BILExtractArgs *out = nullptr)
	{
		BILExtractArgs args{};
		args.allocate = MallocForTest;
		args.entryPoint = name;
		args.stage = stage;
		args.stripDebug = strip;
		args.words = words.data();
		args.wordCount = static_cast<uint32_t>(words.size());
		uint32_t result = BILExtractEntryPoint(&args);
		std::vector<uint32_t> output;
		if (args.outputWords != nullptr)
		{
			output.assign(args.outputWords, args.outputWords + args.outputWordCount);
			std::free(args.outputWords);
		}
		if (out != nullptr)
		{
			*out = args;
			out->outputWords = nullptr;
		}
		EXPECT_EQ(result, 1u);
		return output;
	}

	/* Validates the words, reads them back, writes the module again and
	 * reads and writes once more: the two later outputs must be equal and
	 * the two read modules must hold as many nodes. */
	void CheckRoundTrip(const std::vector<uint32_t> &words)
	{
		bool valid = false;
		written = SpirvDisassemble(words, log, &valid);
		EXPECT_TRUE(valid) << log;
		TestClient client;
		BILModule first;
		first.client = &client;
		ASSERT_TRUE(BILReadStream(&first, words.data(), static_cast<uint32_t>(words.size()))) << DumpModule(first);
		BILWriter writer(false);
		writer.Write(first);
		BILModule second;
		second.client = &client;
		ASSERT_TRUE(BILReadStream(&second, writer.words.data(), static_cast<uint32_t>(writer.words.size())))
			<< DumpModule(second);
		BILWriter again(false);
		again.Write(second);
		EXPECT_EQ(first.nodeSet.size(), second.nodeSet.size());
		EXPECT_EQ(writer.words, again.words);
	}

	/* Opcodes of the words, in order. */
	static std::vector<uint32_t> Opcodes(const std::vector<uint32_t> &words)
	{
		std::vector<uint32_t> opcodes;
		for (size_t i = BILSpirvHeaderWords; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16)
		{
			opcodes.push_back(words[i] & 0xffff);
		}
		return opcodes;
	}
	static size_t CountOpcode(const std::vector<uint32_t> &words, uint32_t opcode)
	{
		std::vector<uint32_t> opcodes = Opcodes(words);
		return static_cast<size_t>(std::count(opcodes.begin(), opcodes.end(), opcode));
	}
};

#endif /* GLINTOR_SPIRV_TESTS_EXTRACTION_FIXTURE_H */
