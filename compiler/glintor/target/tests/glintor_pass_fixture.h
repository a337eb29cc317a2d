/*
 * GlintorPass over a whole module: a fixture that runs the pass into a
 * program output and releases it, and a terse printer of the Uniflex
 * program a record holds.
 */
#ifndef GLINTOR_TARGET_TESTS_GLINTOR_PASS_FIXTURE_H
#define GLINTOR_TARGET_TESTS_GLINTOR_PASS_FIXTURE_H

#include <fstream>
#include <sstream>
#include <string>

#include "compute_kernel_record.h"
#include "passes/tests/pass_test_support.h"
#include "target/qlu_target_machine.h"
#include "target/tests/writer_test_support.h"
#include "target/writer/glintor_pass.h"
#include "target/writer/kernel_record.h"

inline std::string PrintChannels(uint16_t swizzle)
{
	std::string text;
	for (uint32_t channel = 0; channel < 4; ++channel)
	{
		text += "xyzw????"[UFREG_SWIZ_SELECT(swizzle, channel)];
	}
	return text;
}

/* One line per input instruction: "MOV r5.m15 <- r7.yzww". Sources are
 * printed up to the first unused slot (type and number both zero). */
inline std::string PrintProgram(const UNIFLEX_INPUT_INST *inst)
{
	std::string text;
	for (; inst != nullptr; inst = inst->psNext)
	{
		text += OpcodeName(inst->eOpCode);
		if (inst->sDest.u.byMask != 0)
		{
			text += " r" + std::to_string(inst->sDest.uNum) + ".m" + std::to_string(inst->sDest.u.byMask) + " <-";
		}
		for (uint32_t i = 0; i < UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT; ++i)
		{
			const UNIFLEX_REGISTER &source = inst->asSrc[i];
			if (source.eType == UFREG_TYPE_TEMP && source.uNum == 0)
			{
				break;
			}
			text += " t" + std::to_string(source.eType) + ":" + std::to_string(source.uNum) + "." +
			        PrintChannels(source.u.uSwiz);
		}
		text += "\n";
	}
	return text;
}

/* Runs GlintorPass over the parsed module into `output`. */
class GlintorPassTest : public PassTest
{
  protected:
	void TearDown() override
	{
		ReleaseOutput();
		PassTest::TearDown();
	}

	void ReleaseOutput()
	{
		ReleaseProgramOutput(output, openCL);
		analyses.modules.clear();
	}

	void Run(const char *text, bool isOpenCL = true)
	{
		openCL = isOpenCL;
		Parse(text);
		analyses.target->writerOptions.output = &output;
		RunWithTargetAnalyses(GlintorPass(*analyses.target));
	}

	/* Runs the pass over target/tests/kernels/<name>.ll, an OpenCL C kernel
	 * that clang-14 compiled for SPIR (see the folder's regenerate script),
	 * retargeted to qlu (32-bit addressing) or qlu64. */
	void RunKernelFile(const char *name, bool addressing32Bit = false)
	{
		std::ifstream file(std::string(KT4N_TEST_SOURCE_DIR) + "/target/tests/kernels/" + name + ".ll");
		ASSERT_TRUE(file.good()) << name;
		std::stringstream text;
		text << file.rdbuf();
		fixtureText = text.str();
		openCL = true;
		Parse(fixtureText.c_str());
		ASSERT_TRUE(module != nullptr);
		module->setTargetTriple(addressing32Bit ? "qlu" : "qlu64");
		module->setDataLayout(addressing32Bit ? QLU_DATA_LAYOUT_32 : QLU_DATA_LAYOUT_64);
		analyses.target->writerOptions.addressing32Bit = addressing32Bit ? 1 : 0;
		analyses.target->writerOptions.output = &output;
		RunWithTargetAnalyses(GlintorPass(*analyses.target));
	}

	/* The record of the named function, or null. */
	const ComputeKernelRecord *RecordNamed(const char *name) const
	{
		for (uint32_t i = 0; output.psRecords != nullptr && i < output.ui32RecordCount; ++i)
		{
			const ComputeKernelRecord &record = output.psRecords[i];
			if (record.pszName != nullptr && std::string(record.pszName) == name)
			{
				return &record;
			}
		}
		return nullptr;
	}

	/* The function took its record, and the record holds nothing. */
	void ExpectOneEmptyRecord()
	{
		ASSERT_EQ(output.ui32RecordCount, 1u);
		EXPECT_EQ(output.psRecords[0].psProgram, nullptr);
		EXPECT_EQ(output.psRecords[0].pszName, nullptr);
		EXPECT_EQ(output.psRecords[0].psPrivateMemory, nullptr);
	}

	GlintorProgramOutput output = {};
	bool openCL = true;
};

#endif /* GLINTOR_TARGET_TESTS_GLINTOR_PASS_FIXTURE_H */
