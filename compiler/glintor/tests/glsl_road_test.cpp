/*
 * The project's own corpus of whole shaders (tests/glsl_road/, one folder
 * per feature group) through the road an API driver takes:
 * GLSLCompileToUniflex to a Uniflex program with no error, the whole
 * compile to hardware code, the shader binary and a recompile from the
 * stored intermediate. Where the back end does not compile a shader yet,
 * tests/glsl_road/ends.txt records where it stops (the pass not built, or
 * the internal check); when a pass lands, the shaders that stopped there
 * move on and the table is written again with GLSL_ROAD_WRITE_ENDS=1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "api/program_finalisation.h"
#include "bench/glsl_bench_compile.h"
#include "compute_kernel_record.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "road_compute_run.h"
#include "tests/glsl_road_driver.h"

namespace
{

const std::string kCorpus = std::string(KT4N_TEST_SOURCE_DIR) + "/tests/glsl_road";
const std::string kEnds = kCorpus + "/ends.txt";

struct CorpusShader
{
	std::string sPath; /* below the corpus folder: group/name.stage */
	uint32_t eStage = 0;
};

void PrintTo(const CorpusShader &sShader, std::ostream *psOut)
{
	*psOut << sShader.sPath;
}

std::vector<std::string> Entries(const std::string &sFolder)
{
	std::vector<std::string> asNames;
	if (DIR *psDir = opendir(sFolder.c_str()))
	{
		while (const dirent *psEntry = readdir(psDir))
		{
			if (psEntry->d_name[0] != '.')
			{
				asNames.push_back(psEntry->d_name);
			}
		}
		closedir(psDir);
	}
	std::sort(asNames.begin(), asNames.end());
	return asNames;
}

std::vector<CorpusShader> Corpus()
{
	std::vector<CorpusShader> asShaders;
	for (const std::string &sGroup : Entries(kCorpus))
	{
		struct stat sStat;
		if (stat((kCorpus + "/" + sGroup).c_str(), &sStat) != 0 || !S_ISDIR(sStat.st_mode))
		{
			continue;
		}
		for (const std::string &sName : Entries(kCorpus + "/" + sGroup))
		{
			CorpusShader sShader;
			sShader.sPath = sGroup + "/" + sName;
			if (StageOfFile(sName, &sShader.eStage))
			{
				asShaders.push_back(sShader);
			}
		}
	}
	return asShaders;
}

std::string ReadFile(const std::string &sPath)
{
	std::ifstream sFile(sPath);
	std::stringstream sText;
	sText << sFile.rdbuf();
	return sText.str();
}

/* path -> recorded end. */
std::map<std::string, std::string> RecordedEnds()
{
	std::map<std::string, std::string> sEnds;
	std::istringstream sFile(ReadFile(kEnds));
	std::string sLine;
	while (std::getline(sFile, sLine))
	{
		if (sLine.empty() || sLine[0] == '#')
		{
			continue;
		}
		const size_t uSpace = sLine.find(' ');
		if (uSpace != std::string::npos)
		{
			sEnds[sLine.substr(0, uSpace)] = sLine.substr(uSpace + 1);
		}
	}
	return sEnds;
}

/* One driver for the program, and each shader's road run once. */
glsl_road::Driver &RoadDriver()
{
	static glsl_road::Driver *psDriver = new glsl_road::Driver();
	return *psDriver;
}

std::map<std::string, glsl_road::RoadOutcome> &Outcomes()
{
	static auto *psOutcomes = new std::map<std::string, glsl_road::RoadOutcome>();
	return *psOutcomes;
}

const glsl_road::RoadOutcome &OutcomeOf(const CorpusShader &sShader)
{
	auto sFound = Outcomes().find(sShader.sPath);
	if (sFound == Outcomes().end())
	{
		sFound = Outcomes()
		             .emplace(sShader.sPath, RoadDriver().Run(sShader.eStage, ReadFile(kCorpus + "/" + sShader.sPath)))
		             .first;
	}
	return sFound->second;
}

class GLSLRoad : public ::testing::TestWithParam<CorpusShader>
{
  protected:
	void SetUp() override { ASSERT_TRUE(RoadDriver().Ready()); }
};

/* The recorded end of a shader: "compiles" when the table does not list
 * it. */
std::string RecordedEnd(const CorpusShader &sShader)
{
	const auto sEnds = RecordedEnds();
	const auto sRecorded = sEnds.find(sShader.sPath);
	return sRecorded != sEnds.end() ? sRecorded->second : "compiles";
}

/* A refusal the table records as a limit of the front library: "front:"
 * and the text of its first error. */
constexpr char kFrontEndLimit[] = "front:";

std::string FirstError(const std::string &sLog)
{
	const size_t uAt = sLog.find("ERROR: ");
	if (uAt == std::string::npos)
	{
		return sLog.substr(0, sLog.find('\n'));
	}
	std::string sLine = sLog.substr(uAt + 7, sLog.find('\n', uAt) - uAt - 7);
	/* Without its position, which says nothing of the fault. */
	const size_t uColon = sLine.find(": ", sLine.find(':') + 1);
	return uColon != std::string::npos && sLine.compare(0, 2, "0:") == 0 ? sLine.substr(uColon + 2) : sLine;
}

/* The front end, the translation, the pipelines and the writer take the
 * shader whole: a Uniflex program and interface information, no error;
 * or the table records a limit of the front library it meets. */
TEST_P(GLSLRoad, ReachesUniflex)
{
	const glsl_road::RoadOutcome &sOutcome = OutcomeOf(GetParam());
	const std::string sEnd = RecordedEnd(GetParam());
	if (sEnd.rfind(kFrontEndLimit, 0) == 0)
	{
		EXPECT_FALSE(sOutcome.bFrontEnd) << "the limit is gone: update the table";
		EXPECT_EQ(FirstError(sOutcome.sFrontEndLog), sEnd.substr(sizeof(kFrontEndLimit) - 1)) << sOutcome.sFrontEndLog;
		return;
	}
	EXPECT_TRUE(sOutcome.bFrontEnd) << sOutcome.sFrontEndLog;
	EXPECT_EQ(sOutcome.sFrontEndLog.find("internal error"), std::string::npos) << sOutcome.sFrontEndLog;
}

/* The whole compile gives a hardware program, or stops where the table
 * says the back end stops; a front-end failure is never an expected end. */
TEST_P(GLSLRoad, EndsWhereRecorded)
{
	const glsl_road::RoadOutcome &sOutcome = OutcomeOf(GetParam());
	const std::string sExpected = RecordedEnd(GetParam());
	if (sExpected.rfind(kFrontEndLimit, 0) == 0)
	{
		GTEST_SKIP() << "a limit of the front library";
	}
	EXPECT_EQ(sOutcome.sEnd, sExpected) << "log:\n" << sOutcome.sLog << "printed:\n" << sOutcome.sPrinted;
	if (!sOutcome.bHardware)
	{
		/* The failure is the back end's, after a whole Uniflex program. */
		EXPECT_NE(sOutcome.sLog.find("internal error: the hardware compile failed with UF_ERR_"), std::string::npos)
			<< sOutcome.sLog;
	}
}

/* Packed into a binary that validates, and unpacked into the same
 * hardware bytes, interface information and varying slots. Until the
 * back end compiles the shader, the finalised program makes the trip. */
TEST_P(GLSLRoad, SurvivesTheShaderBinary)
{
	const glsl_road::RoadOutcome &sOutcome = OutcomeOf(GetParam());
	if (!sOutcome.bFrontEnd)
	{
		GTEST_SKIP() << "no program to pack";
	}
	EXPECT_EQ(sOutcome.sBinaryFault, "");
}

/* A compile from the stored intermediate restores the saved translation
 * and gives the same Uniflex program (and hardware program, once there
 * is one). */
TEST_P(GLSLRoad, RecompilesFromTheIntermediate)
{
	const glsl_road::RoadOutcome &sOutcome = OutcomeOf(GetParam());
	if (!sOutcome.bFrontEnd)
	{
		GTEST_SKIP() << "no program to compare";
	}
	EXPECT_EQ(sOutcome.sRecompileFault, "") << "first program:\n" << sOutcome.sUniflex;
}

/* Every shader of the corpus is real GLSL: the reference validator
 * accepts it (files marked "// unchecked:" use what it does not
 * implement). */
TEST_P(GLSLRoad, IsAcceptedByTheReferenceValidator)
{
	if (system("command -v glslangValidator >/dev/null 2>&1") != 0)
	{
		GTEST_SKIP() << "glslangValidator is not installed";
	}
	const std::string sPath = kCorpus + "/" + GetParam().sPath;
	if (ReadFile(sPath).find("\n// unchecked:") != std::string::npos)
	{
		GTEST_SKIP() << "marked unchecked";
	}
	const std::string sCommand = "glslangValidator '" + sPath + "' >/dev/null 2>&1";
	EXPECT_EQ(system(sCommand.c_str()), 0) << sCommand;
}

INSTANTIATE_TEST_SUITE_P(Corpus, GLSLRoad, ::testing::ValuesIn(Corpus()),
                         [](const ::testing::TestParamInfo<CorpusShader> &sInfo)
                         {
							 std::string sName = sInfo.param.sPath;
							 std::replace_if(
								 sName.begin(), sName.end(),
								 [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
							 return sName;
						 });

/* A loop body of a few thousand dependent statements, compiled by a caller
 * whose thread has a small stack: LLVM's loop passes recurse once per value
 * of the chain, and the compile must not take its depth from the caller's
 * stack (it ended the process at 256 KiB with 2,000 statements). */
TEST(GLSLRoadStack, ALongLoopBodyCompilesOnACallersSmallStack)
{
	ASSERT_TRUE(RoadDriver().Ready());
	std::ostringstream sSource;
	sSource << "#version 310 es\nin vec4 position;\nuniform int n;\nvoid main()\n{\n\tvec4 x = position;\n"
			   "\tfor (int i = 0; i < n; i++)\n\t{\n";
	for (uint32_t i = 0; i < 2000; i++)
	{
		sSource << "\t\tx = x * 0.999 + vec4(float(" << i << "), " << (i % 13) << ".0, x.z, 1.0);\n";
	}
	sSource << "\t}\n\tgl_Position = x;\n}\n";
	const std::string sText = sSource.str();
	glsl_road::RoadOutcome sOutcome;
	const std::function<void()> fnCompile = [&] { sOutcome = RoadDriver().Run(GLSL_SHADER_VERTEX, sText); };
	pthread_attr_t sAttributes;
	ASSERT_EQ(pthread_attr_init(&sAttributes), 0);
	ASSERT_EQ(pthread_attr_setstacksize(&sAttributes, 256 * 1024), 0);
	pthread_t hThread;
	ASSERT_EQ(pthread_create(
				  &hThread, &sAttributes,
				  [](void *pvBody) -> void *
				  {
					  (*static_cast<const std::function<void()> *>(pvBody))();
					  return nullptr;
				  },
				  const_cast<std::function<void()> *>(&fnCompile)),
	          0);
	pthread_join(hThread, nullptr);
	pthread_attr_destroy(&sAttributes);
	EXPECT_TRUE(sOutcome.bFrontEnd) << sOutcome.sFrontEndLog;
	EXPECT_TRUE(sOutcome.bHardware) << sOutcome.sEnd;
}

/* What each finalisation of the test below found: the writer's program as
 * text, and whether the writer still held it once finalisation returned;
 * with a hardware compile, whether the translation still held its symbols
 * when the back end ran. */
struct FinalisationNote
{
	std::string sWritten;
	bool bWriterKept = true;
	bool bBackEndRan = false;
	bool bSymbolsKept = true;
};

std::vector<FinalisationNote> &FinalisationNotes()
{
	static auto *pasNotes = new std::vector<FinalisationNote>();
	return *pasNotes;
}

/* The translation of the compile under way, and the back-end step the
 * noting one wraps. */
GLSLTranslationResult *g_psNotedTranslation = nullptr;
GLSLCompileSteps g_sWrappedSteps{};

GLSLUniflexProgramDesc *NotingFinalise(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult,
                                       GLSLProgramInterfaceInfo **ppsInfo, GLSLVaryingSlotMap *psSlots)
{
	ComputeKernelRecord &sRecord = psResult->holder->writerOutput->psRecords[0];
	FinalisationNote sNote;
	sNote.sWritten = glsl_road::UniflexText(sRecord.psProgram);
	GLSLUniflexProgramDesc *psDesc = g_sWrappedSteps.finalise(psState, psResult, ppsInfo, psSlots);
	sNote.bWriterKept = sRecord.psProgram != nullptr;
	FinalisationNotes().push_back(sNote);
	g_psNotedTranslation = psResult;
	return psDesc;
}

uint32_t NotingCompileToHw(UNIFLEX_CONTEXT *psContext, const UNIFLEX_INPUT_INST *psFirst,
                           const UNIFLEX_STATIC_CONST_MAP *psConstants, const UNIFLEX_SA_OFFSETS *psParameters,
                           UNIFLEX_HW *psHw)
{
	FinalisationNotes().back().bBackEndRan = true;
	FinalisationNotes().back().bSymbolsKept = g_psNotedTranslation->symbolTable != nullptr;
	return g_sWrappedSteps.compileToHw(psContext, psFirst, psConstants, psParameters, psHw);
}

/* The back end compiles the writer's program, whose array the program took
 * from the writer's record at finalisation: kept there as well, it stayed
 * with the translation through the hardware compile, some 380 MB at 64,000
 * lines of straight-line code beside the back end's memory. The program's
 * symbols, a temporary for every checked expression, go before the back
 * end runs too. Every compile of the road (whole, Uniflex only, and from
 * the intermediate) does so. */
TEST(GLSLRoadMemory, TheBackEndGetsTheWritersProgramWhichTheTranslationNoLongerHolds)
{
	ASSERT_TRUE(RoadDriver().Ready());
	const GLSLCompileSteps *psBefore = &GetGLSLCompileSteps();
	g_sWrappedSteps = *psBefore;
	GLSLCompileSteps sSteps = *psBefore;
	sSteps.finalise = NotingFinalise;
	sSteps.compileToHw = NotingCompileToHw;
	SetGLSLCompileSteps(&sSteps);
	FinalisationNotes().clear();
	const glsl_road::RoadOutcome sOutcome =
		RoadDriver().Run(GLSL_SHADER_VERTEX, "#version 310 es\nin vec4 position;\nuniform vec4 scale;\n"
	                                         "void main() { gl_Position = position * scale + position.wzyx; }\n");
	SetGLSLCompileSteps(psBefore);
	EXPECT_TRUE(sOutcome.bFrontEnd) << sOutcome.sFrontEndLog;
	EXPECT_TRUE(sOutcome.bHardware) << sOutcome.sEnd;
	EXPECT_EQ(sOutcome.sRecompileFault, "");
	ASSERT_EQ(FinalisationNotes().size(), 3u);
	uint32_t ui32BackEndRuns = 0;
	for (const FinalisationNote &sNote : FinalisationNotes())
	{
		EXPECT_FALSE(sNote.bWriterKept);
		EXPECT_EQ(sNote.sWritten, sOutcome.sUniflex);
		ui32BackEndRuns += sNote.bBackEndRan ? 1 : 0;
		EXPECT_FALSE(sNote.bBackEndRan && sNote.bSymbolsKept);
	}
	/* The whole compile and the one from the intermediate. */
	EXPECT_EQ(ui32BackEndRuns, 2u);
}

/* textureQueryLevels asks each sampler's image for its level count: one
 * level query per call in the Uniflex program, not a call the writer
 * cannot write. */
TEST(GLSLRoadQueries, TextureQueryLevelsBecomesALevelQueryPerSampler)
{
	ASSERT_TRUE(RoadDriver().Ready());
	const CorpusShader sShader{"textures/query_levels.frag", GLSL_SHADER_FRAGMENT};
	const glsl_road::RoadOutcome &sOutcome = OutcomeOf(sShader);
	ASSERT_TRUE(sOutcome.bFrontEnd) << sOutcome.sFrontEndLog;
	size_t uQueries = 0;
	for (size_t uAt = sOutcome.sUniflex.find("IMAGELEVELS"); uAt != std::string::npos;
	     uAt = sOutcome.sUniflex.find("IMAGELEVELS", uAt + 1))
	{
		uQueries++;
	}
	EXPECT_EQ(uQueries, 2u) << sOutcome.sUniflex;
}

/* versions/es310.comp over fixed buffers: the storage block's base address is words 0 and 1
 * of constant buffer 25 (the default place of the program's first memory buffer), the uniform timeStep word 0 of
 * constant buffer 0; two work-groups of 32 particles. */
struct ParticleDispatch
{
	static constexpr uint64_t kParticles = 0x100002000ull;
	static constexpr uint32_t kGroups = 2, kGroupSize = 32, kWordsEach = 8;
	static constexpr float kTimeStep = 0.5f;

	static uint32_t Bits(float f)
	{
		uint32_t u;
		std::memcpy(&u, &f, 4);
		return u;
	}
	/* Particle i's position and velocity, in quarters so that the steps round the same on
	 * every side. */
	static float Start(uint32_t i, uint32_t uWord)
	{
		const float afWords[kWordsEach] = {0.25f * i,      -0.5f * i,        1.0f,  0.5f,
		                                   0.5f * (i % 5), 2.0f - 0.25f * i, -1.0f, 0.0f};
		return afWords[uWord];
	}

	ROAD_COMPUTE_DISPATCH Dispatch() const
	{
		ROAD_COMPUTE_DISPATCH sDispatch;
		sDispatch.uGroupSize = kGroupSize;
		sDispatch.uGroupCount = kGroups;
		sDispatch.constants[static_cast<uint64_t>(25) << 32] = static_cast<uint32_t>(kParticles);
		sDispatch.constants[static_cast<uint64_t>(25) << 32 | 1] = static_cast<uint32_t>(kParticles >> 32);
		sDispatch.constants[0] = Bits(kTimeStep);
		for (uint32_t i = 0; i < kGroups * kGroupSize; i++)
		{
			for (uint32_t uWord = 0; uWord < kWordsEach; uWord++)
			{
				sDispatch.memory[kParticles + 4 * (kWordsEach * i + uWord)] = Bits(Start(i, uWord));
			}
		}
		return sDispatch;
	}

	/* The particles after one step, on the host. */
	std::map<uint64_t, uint32_t> Expected() const
	{
		std::map<uint64_t, uint32_t> sMemory;
		for (uint32_t i = 0; i < kGroups * kGroupSize; i++)
		{
			float afP[kWordsEach];
			for (uint32_t uWord = 0; uWord < kWordsEach; uWord++)
			{
				afP[uWord] = Start(i, uWord);
			}
			afP[5] -= 9.81f * kTimeStep;
			for (uint32_t c = 0; c < 4; c++)
			{
				afP[c] += afP[4 + c] * kTimeStep;
			}
			for (uint32_t uWord = 0; uWord < kWordsEach; uWord++)
			{
				sMemory[kParticles + 4 * (kWordsEach * i + uWord)] = Bits(afP[uWord]);
			}
		}
		return sMemory;
	}
};

/* A corpus compute shader compiled on the road and, while the back end's program is there, run
 * over the dispatch as its Uniflex program and as its hardware code with the back end's road
 * runner: each must leave in memory what the host computes. */
void ExpectComputeShaderLeaves(const std::string &sPath, const ROAD_COMPUTE_DISPATCH &sDispatch,
                               const std::map<uint64_t, uint32_t> &sExpected)
{
	ASSERT_TRUE(RoadDriver().Ready());
	bool bRan = false;
	RoadDriver().fnCompiled =
		[&](const UNIFLEX_INPUT_INST *psFirst, const UNIFLEX_SA_OFFSETS *psParameters, const UNIFLEX_HW *psHw)
	{
		bRan = true;
		/* The driver loads the compile-time constants as constant buffer 18. */
		ROAD_COMPUTE_DISPATCH sLoaded = sDispatch;
		const UNIFLEX_STATIC_CONST_MAP *psStatic = RoadDriver().psStaticConstants;
		for (uint32_t u = 0; psStatic != nullptr && u < psStatic->uCount; u++)
		{
			if ((psStatic->puConstStaticFlags[u / 32] >> (u % 32) & 1u) != 0)
			{
				sLoaded.constants[static_cast<uint64_t>(18) << 32 | u] = psStatic->puConstStaticValues[u];
			}
		}
		ROAD_COMPUTE_RUN sRun = RunRoadComputeProgram(
			psFirst, *psParameters, RoadCodeWords(psHw->puMainCode, psHw->uMainCodeSize), RoadRegisterConstants(*psHw),
			sLoaded, RoadCodeWords(psHw->puSecondaryCode, psHw->uSecondaryCodeSize));
		const std::string sListing = "Uniflex program:\n" + UfProgramText(psFirst);
		EXPECT_EQ(sRun.sUfSkip, "") << sListing;
		EXPECT_EQ(sRun.sHwSkip, "") << sListing;
		EXPECT_EQ(RoadMemoryDifferences(sRun.ufMemory, sExpected, false), "") << "(\"hw\" is the host's result)\n"
																			  << sListing;
		EXPECT_EQ(RoadMemoryDifferences(sRun.hwMemory, sExpected, false), "")
			<< "(\"uniflex\" is the hardware code's result)\n"
			<< sListing;
	};
	RoadDriver().Run(GLSL_SHADER_COMPUTE, ReadFile(kCorpus + "/" + sPath));
	RoadDriver().fnCompiled = nullptr;
	EXPECT_TRUE(bRan) << sPath << " did not compile to hardware code";
}

/* versions/es310.comp steps particles as the host steps them. */
TEST(GLSLRoadCompute, ParticlesStepAsTheHostStepsThem)
{
	ParticleDispatch sParticles;
	ExpectComputeShaderLeaves("versions/es310.comp", sParticles.Dispatch(), sParticles.Expected());
}

/* blocks/std430.comp over a std430 block (the program's only memory buffer, so its base address
 * is words 0 and 1 of constant buffer 25): the count at byte 0, the two vec3 bounds at 16 and
 * 32, the items (a vec2 and a uint, 16 bytes each) from 48; 40 items for 48 instances, so that
 * the instances past the count return early. */
TEST(GLSLRoadCompute, Std430ItemsAreClampedAndMarked)
{
	const uint64_t uBlock = 0x100005000ull;
	const uint32_t uCount = 40;
	auto Bits = [](float f) { return ParticleDispatch::Bits(f); };
	auto At = [](uint32_t i, uint32_t c) { return 0.5f * static_cast<float>(i % 11) - 2.0f + static_cast<float>(c); };
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = 16;
	sDispatch.uGroupCount = 3;
	sDispatch.constants[static_cast<uint64_t>(25) << 32] = static_cast<uint32_t>(uBlock);
	sDispatch.constants[static_cast<uint64_t>(25) << 32 | 1] = static_cast<uint32_t>(uBlock >> 32);
	const float afBounds[2][3] = {{-1.0f, -0.5f, 9.0f}, {1.5f, 2.0f, 9.0f}};
	sDispatch.memory[uBlock] = uCount;
	for (uint32_t b = 0; b < 2; b++)
	{
		for (uint32_t c = 0; c < 4; c++)
		{
			sDispatch.memory[uBlock + 16 + 16 * b + 4 * c] = c < 3 ? Bits(afBounds[b][c]) : 0;
		}
	}
	for (uint32_t i = 0; i < sDispatch.uGroupSize * sDispatch.uGroupCount; i++)
	{
		const uint64_t uItem = uBlock + 48 + 16 * i;
		sDispatch.memory[uItem] = Bits(At(i, 0));
		sDispatch.memory[uItem + 4] = Bits(At(i, 1));
		sDispatch.memory[uItem + 8] = 2 * i;
		sDispatch.memory[uItem + 12] = 0;
	}
	std::map<uint64_t, uint32_t> sExpected = sDispatch.memory;
	for (uint32_t i = 0; i < uCount; i++)
	{
		const uint64_t uItem = uBlock + 48 + 16 * i;
		for (uint32_t c = 0; c < 2; c++)
		{
			sExpected[uItem + 4 * c] = Bits(std::min(std::max(At(i, c), afBounds[0][c]), afBounds[1][c]));
		}
		sExpected[uItem + 8] = 2 * i | 1u;
	}
	ExpectComputeShaderLeaves("blocks/std430.comp", sDispatch, sExpected);
}

/* stages/grid.comp: work-groups of 8 x 8 along x over a 12 x 6 grid (the uniform size in words
 * 0 and 1 of constant buffer 0); each instance inside the grid writes x ^ y into its cell and
 * counts itself with an atomic add, the others return. The cells and the counter are the first
 * and second memory buffers (constant buffer 25, words 0-1 and 2-3). */
TEST(GLSLRoadCompute, GridCellsAndTheirCountAreWritten)
{
	const uint64_t uCells = 0x100006000ull, uCounter = 0x100008000ull;
	const uint32_t uWidth = 12, uHeight = 6;
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = 64;
	sDispatch.uGroupWidth = 8;
	sDispatch.uGroupCount = 2;
	const uint64_t auBase[2] = {uCells, uCounter};
	for (uint32_t k = 0; k < 2; k++)
	{
		sDispatch.constants[static_cast<uint64_t>(25) << 32 | (2 * k)] = static_cast<uint32_t>(auBase[k]);
		sDispatch.constants[static_cast<uint64_t>(25) << 32 | (2 * k + 1)] = static_cast<uint32_t>(auBase[k] >> 32);
	}
	sDispatch.constants[0] = uWidth;
	sDispatch.constants[1] = uHeight;
	sDispatch.memory[uCounter] = 5;
	std::map<uint64_t, uint32_t> sExpected = sDispatch.memory;
	for (uint32_t y = 0; y < uHeight; y++)
	{
		for (uint32_t x = 0; x < uWidth; x++)
		{
			sExpected[uCells + 4 * (y * uWidth + x)] = x ^ y;
		}
	}
	sExpected[uCounter] = 5 + uWidth * uHeight;
	ExpectComputeShaderLeaves("stages/grid.comp", sDispatch, sExpected);
}

/* functions/recursion_free.comp: one instance per work-group, each writing what its calls
 * compute for its index into the program's one memory buffer. */
TEST(GLSLRoadCompute, CallsComputeWhatTheHostComputes)
{
	const uint64_t uResults = 0x100009000ull;
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = 1;
	sDispatch.uGroupCount = 12;
	sDispatch.constants[static_cast<uint64_t>(25) << 32] = static_cast<uint32_t>(uResults);
	sDispatch.constants[static_cast<uint64_t>(25) << 32 | 1] = static_cast<uint32_t>(uResults >> 32);
	auto Square = [](int32_t x) { return x * x; };
	auto Cube = [&](int32_t x) { return Square(x) * x; };
	auto Sign = [](int32_t x) { return x > 0 ? 1 : x < 0 ? -1 : 0; };
	auto Combine = [&](int32_t a, int32_t b) { return Cube(a) + Square(b) * Sign(a - b); };
	std::map<uint64_t, uint32_t> sExpected;
	for (int32_t i = 0; i < 12; i++)
	{
		sExpected[uResults + 4 * static_cast<uint64_t>(i)] =
			static_cast<uint32_t>(Combine(i, 3) + Combine(2, i) + Cube(4));
	}
	ExpectComputeShaderLeaves("functions/recursion_free.comp", sDispatch, sExpected);
}

/* builtins/integer.comp: one work-group of 8, each instance reading its uvec4 and ivec4 of the
 * program's one memory buffer (std430: the 8 uvec4 from byte 0, the 8 ivec4 from byte 128) and
 * writing back what the integer built-ins make of them. The words cover carries and borrows,
 * zeros, all ones and negative values. */
TEST(GLSLRoadCompute, IntegerBuiltInsComputeWhatTheHostComputes)
{
	const uint64_t uBlock = 0x10000a000ull;
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = 8;
	sDispatch.uGroupCount = 1;
	sDispatch.constants[static_cast<uint64_t>(25) << 32] = static_cast<uint32_t>(uBlock);
	sDispatch.constants[static_cast<uint64_t>(25) << 32 | 1] = static_cast<uint32_t>(uBlock >> 32);
	const uint32_t auSpecial[] = {0u, 0xFFFFFFFFu, 0x80000000u, 1u, 0x7FFFFFFFu, 0xF0F00F0Fu};
	uint32_t auU[8][4], auI[8][4];
	uint32_t uHash = 0x9E3779B9u;
	for (uint32_t k = 0; k < 8; k++)
	{
		for (uint32_t c = 0; c < 4; c++)
		{
			uHash = uHash * 1664525u + 1013904223u;
			auU[k][c] = (k + c) % 5 == 0 ? auSpecial[(k + c) % 6] : uHash;
			uHash = uHash * 1664525u + 1013904223u;
			auI[k][c] = (k * 3 + c) % 4 == 0 ? auSpecial[(k * 3 + c) % 6] : uHash;
			sDispatch.memory[uBlock + 16 * k + 4 * c] = auU[k][c];
			sDispatch.memory[uBlock + 128 + 16 * k + 4 * c] = auI[k][c];
		}
	}
	auto Reverse = [](uint32_t x)
	{
		uint32_t r = 0;
		for (uint32_t b = 0; b < 32; b++)
		{
			r |= ((x >> b) & 1u) << (31 - b);
		}
		return r;
	};
	auto Count = [](uint32_t x) { return static_cast<uint32_t>(__builtin_popcount(x)); };
	auto Lsb = [](uint32_t x) { return x == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(__builtin_ctz(x)); };
	auto Msb = [](uint32_t x) { return x == 0 ? 0xFFFFFFFFu : 31u - static_cast<uint32_t>(__builtin_clz(x)); };
	/* For a signed value: the highest bit that differs from the sign. */
	auto SignedMsb = [&](uint32_t x) { return Msb(static_cast<int32_t>(x) < 0 ? ~x : x); };
	std::map<uint64_t, uint32_t> sExpected;
	for (uint32_t k = 0; k < 8; k++)
	{
		for (uint32_t c = 0; c < 4; c++)
		{
			const uint32_t *a = auU[k], *b = auI[k];
			uint32_t x = a[c], y = a[(c + 1) % 4];
			uint32_t uSum = x + y, uCarry = uSum < x ? 1u : 0u;
			uint32_t w = a[(c + 3) % 4];
			uint32_t uDifference = x - w, uBorrow = x < w ? 1u : 0u;
			uint64_t uProduct = static_cast<uint64_t>(x) * a[(c + 2) % 4];
			uint32_t uExtract = (x >> 3) & 31u;
			uint32_t uInsert = (x & ~(0xFFu << 4)) | ((a[0] & 0xFFu) << 4);
			sExpected[uBlock + 16 * k + 4 * c] =
				uSum + uCarry + uDifference + uBorrow + static_cast<uint32_t>(uProduct >> 32) +
				static_cast<uint32_t>(uProduct) + uExtract + uInsert + Reverse(x) + Count(x) + Lsb(x) + Msb(x);
			static const uint32_t auYxwz[4] = {1, 0, 3, 2};
			int64_t iProduct = static_cast<int64_t>(static_cast<int32_t>(b[c])) * static_cast<int32_t>(b[auYxwz[c]]);
			uint32_t uField = (b[c] >> 1) & 0x7Fu;
			uint32_t uSignedField = (uField & 0x40u) != 0 ? uField | ~0x7Fu : uField;
			sExpected[uBlock + 128 + 16 * k + 4 * c] = static_cast<uint32_t>(static_cast<uint64_t>(iProduct) >> 32) +
			                                           static_cast<uint32_t>(iProduct) + uSignedField + Count(b[c]) +
			                                           SignedMsb(b[c]) + Lsb(b[c]) + Reverse(b[c]);
		}
	}
	ExpectComputeShaderLeaves("builtins/integer.comp", sDispatch, sExpected);
}

/* stages/reduce.comp: two work-groups of 64 sum their inputs through shared memory, halving the
 * active instances between barriers, and the first instance of each stores its group's sum. The
 * inputs and the sums are the first and second memory buffers (constant buffer 25, words 0-1 and
 * 2-3); the inputs are small integers, so every order of the additions gives the same sum. */
TEST(GLSLRoadCompute, SharedMemorySumsOfEachGroup)
{
	const uint64_t uInputs = 0x10000a000ull, uSums = 0x10000c000ull;
	const uint32_t uGroups = 2, uGroupSize = 64;
	auto Input = [](uint32_t i) { return static_cast<float>(static_cast<int32_t>(i % 13) - 4); };
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = uGroupSize;
	sDispatch.uGroupCount = uGroups;
	const uint64_t auBase[2] = {uInputs, uSums};
	for (uint32_t k = 0; k < 2; k++)
	{
		sDispatch.constants[static_cast<uint64_t>(25) << 32 | (2 * k)] = static_cast<uint32_t>(auBase[k]);
		sDispatch.constants[static_cast<uint64_t>(25) << 32 | (2 * k + 1)] = static_cast<uint32_t>(auBase[k] >> 32);
	}
	std::map<uint64_t, uint32_t> sExpected;
	RoadGroupSums(uInputs, uSums, Input, &sDispatch, &sExpected);
	ExpectComputeShaderLeaves("stages/reduce.comp", sDispatch, sExpected);
}

/* versions/gl430.comp: one work-group of 16 x 4 copies its 64 vec4s into a shared tile, waits,
 * and writes each back from the mirrored place of the tile, so the buffer (the program's one
 * memory buffer, constant buffer 25 words 0-1, its length in bytes in word 2) ends reversed. */
TEST(GLSLRoadCompute, SharedTileReversesTheBuffer)
{
	const uint64_t uValues = 0x10000e000ull;
	const uint32_t uCount = 64;
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = uCount;
	sDispatch.uGroupWidth = 16;
	sDispatch.constants[static_cast<uint64_t>(25) << 32] = static_cast<uint32_t>(uValues);
	sDispatch.constants[static_cast<uint64_t>(25) << 32 | 1] = static_cast<uint32_t>(uValues >> 32);
	sDispatch.constants[static_cast<uint64_t>(25) << 32 | 2] = 16 * uCount;
	auto Word = [](uint32_t i, uint32_t c) { return 100 * i + c; };
	for (uint32_t i = 0; i < uCount; i++)
	{
		for (uint32_t c = 0; c < 4; c++)
		{
			sDispatch.memory[uValues + 16 * i + 4 * c] = Word(i, c);
		}
	}
	std::map<uint64_t, uint32_t> sExpected;
	for (uint32_t i = 0; i < uCount; i++)
	{
		for (uint32_t c = 0; c < 4; c++)
		{
			sExpected[uValues + 16 * i + 4 * c] = Word(uCount - 1 - i, c);
		}
	}
	ExpectComputeShaderLeaves("versions/gl430.comp", sDispatch, sExpected);
}

/* blocks/struct_values.comp: one work-group of 4 over the program's one memory buffer (std430:
 * the 4 structs { float; vec3 } of 32 bytes from byte 0, the 12 vec4 results from byte 128).
 * The even instances' structs equal what they build, the odd ones' differ in f. */
TEST(GLSLRoadCompute, StructValuesAndScalarByMatrixQuotients)
{
	const uint64_t uBlock = 0x100010000ull;
	auto Bits = [](float f) { return ParticleDispatch::Bits(f); };
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = 4;
	sDispatch.constants[static_cast<uint64_t>(25) << 32] = static_cast<uint32_t>(uBlock);
	sDispatch.constants[static_cast<uint64_t>(25) << 32 | 1] = static_cast<uint32_t>(uBlock >> 32);
	for (uint32_t i = 0; i < 4; i++)
	{
		const float afStruct[8] = {static_cast<float>(i) + (i % 2 == 0 ? 0.0f : 0.25f),
		                           0.0f,
		                           0.0f,
		                           0.0f,
		                           static_cast<float>(i + 1),
		                           0.5f,
		                           -1.0f,
		                           0.0f};
		for (uint32_t w = 0; w < 8; w++)
		{
			sDispatch.memory[uBlock + 32 * i + 4 * w] = Bits(afStruct[w]);
		}
	}
	std::map<uint64_t, uint32_t> sExpected = sDispatch.memory;
	for (uint32_t i = 0; i < 4; i++)
	{
		const float afResults[12] = {
			2.0f, 3.0f, 4.0f, 5.0f, i % 2 == 0 ? 1.0f : 0.0f, 1.0f, 0.0f, 0.0f, 8.0f / static_cast<float>(1u << i),
			4.0f, 2.0f, 1.0f};
		for (uint32_t w = 0; w < 12; w++)
		{
			sExpected[uBlock + 128 + 48 * i + 4 * w] = Bits(afResults[w]);
		}
	}
	ExpectComputeShaderLeaves("blocks/struct_values.comp", sDispatch, sExpected);
}

/* images/es_images.comp: one work-group of 4 x 4 over three road images, the rgba8 source (4 x 4)
 * and target (3 x 3) and the r32ui counter. Each instance copies its texel of the source to the
 * target with the channels in the order b, g, r, a, and sets its bit of the counter; the stores
 * of the last row and column fall outside the target and store nothing. The driver gives each
 * image uniform two words of constant buffer 1, where the uniform layout places them: a word the
 * program passes as the sampler state or the store's pack selector, then the image-state word,
 * which names the road image (binding N, image N). */
TEST(GLSLRoadCompute, ImagesAreLoadedStoredAndOredInto)
{
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = 16;
	sDispatch.uGroupWidth = 4;
	ROAD_IMAGE sSource, sTarget, sCounter;
	sSource.eFormat = sTarget.eFormat = RoadImageFormat::RGBA8;
	sCounter.eFormat = RoadImageFormat::R32UI;
	sSource.uWidth = sSource.uHeight = 4;
	sTarget.uWidth = sTarget.uHeight = 3;
	sSource.uBase = 0x20000;
	sTarget.uBase = 0x21000;
	sCounter.uBase = 0x22000;
	sDispatch.images = {sSource, sTarget, sCounter};
	const uint64_t uUniforms = static_cast<uint64_t>(1) << 32;
	sDispatch.constants[uUniforms | 46] = RoadImageStateWord(0);
	sDispatch.constants[uUniforms | 48] = RoadImageSelector(RoadImageFormat::RGBA8);
	sDispatch.constants[uUniforms | 49] = RoadImageStateWord(1);
	sDispatch.constants[uUniforms | 51] = RoadImageStateWord(2);
	/* Channel c of source texel i is the byte 16 i + 60 c + 3. */
	auto Byte = [](uint32_t i, uint32_t c) { return (16 * i + 60 * c + 3) & 0xFF; };
	RoadImageFill(sDispatch.images, &sDispatch.memory,
	              [&](uint32_t uImage, uint32_t uX, uint32_t uY, uint32_t, uint32_t auData[4])
	              {
					  for (uint32_t c = 0; c < 4; c++)
					  {
						  auData[c] = uImage == 0
			                              ? ParticleDispatch::Bits(static_cast<float>(Byte(4 * uY + uX, c)) / 255.0f)
			                              : 0u;
					  }
					  if (uImage == 2)
					  {
						  auData[0] = 0x80000000u;
					  }
				  });
	std::map<uint64_t, uint32_t> sExpected = sDispatch.memory;
	for (uint32_t i = 0; i < 9; i++)
	{
		const uint32_t auOrder[4] = {2, 1, 0, 3};
		uint32_t uWord = 0;
		for (uint32_t c = 0; c < 4; c++)
		{
			uWord |= Byte(4 * (i / 3) + i % 3, auOrder[c]) << (8 * c);
		}
		sExpected[RoadImageAddress(sTarget) + 4 * i] = uWord;
	}
	sExpected[RoadImageAddress(sCounter)] = 0x8000FFFFu;
	ExpectComputeShaderLeaves("images/es_images.comp", sDispatch, sExpected);
}

/* images/images.comp: one work-group of 8 x 8 over six road images (bindings 0-5: the rgba32f
 * source, the rgba8 target, the r32ui counts, the r32i volume, the rgba16f layers and the r32f
 * table). The source is 6 x 1, so only the instances of row 0 and columns 0-5 pass its size
 * test; each stores half its source texel into the target, adds 1 to its count, raises its
 * volume texel to 100 times the texel's red, swaps 7 into the count at half its place where that
 * count is 0, copies layer 0 of its layers texel to layer 1, and stores into the table at its
 * column the count it swaps 3 out of at (x + 1, 1). Every texel one instance writes, or whose
 * writes give the same result in any order (the counts of row 0 start at all ones, so each is 0
 * after its add, before any swap reads it): both interpreters and the host agree. The driver
 * gives each image uniform two words of constant buffer 1, a pack selector and then the
 * image-state word (binding N, image N). */
TEST(GLSLRoadCompute, ImageSizesBoundTheLoadsStoresAndAtomics)
{
	ROAD_COMPUTE_DISPATCH sDispatch;
	sDispatch.uGroupSize = 64;
	sDispatch.uGroupWidth = 8;
	const RoadImageFormat aeFormats[6] = {RoadImageFormat::RGBA32F, RoadImageFormat::RGBA8,   RoadImageFormat::R32UI,
	                                      RoadImageFormat::R32I,    RoadImageFormat::RGBA16F, RoadImageFormat::R32F};
	const uint32_t auSize[6][4] = {{6, 1, 1, 2}, {8, 1, 1, 2}, {8, 2, 1, 2}, {8, 1, 1, 3}, {8, 1, 2, 3}, {8, 1, 1, 1}};
	const uint32_t auStateWord[6] = {46, 49, 51, 53, 55, 57};
	const uint64_t uUniforms = static_cast<uint64_t>(1) << 32;
	for (uint32_t k = 0; k < 6; k++)
	{
		ROAD_IMAGE sImage;
		sImage.eFormat = aeFormats[k];
		sImage.uWidth = auSize[k][0];
		sImage.uHeight = auSize[k][1];
		sImage.uDepth = auSize[k][2];
		sImage.uCoords = auSize[k][3];
		sImage.uBase = 0x20000 + 0x1000 * k;
		sDispatch.images.push_back(sImage);
		sDispatch.constants[uUniforms | auStateWord[k]] = RoadImageStateWord(k);
		sDispatch.constants[uUniforms | (auStateWord[k] - 1)] = RoadImageSelector(aeFormats[k]);
	}
	auto Bits = [](float f) { return ParticleDispatch::Bits(f); };
	auto Source = [](uint32_t x, uint32_t c)
	{
		const float afChannels[4] = {0.25f * static_cast<float>(x), 0.5f, 1.0f, 0.75f};
		return afChannels[c];
	};
	auto Layer = [](uint32_t x, uint32_t c) { return static_cast<float>(x) - 0.5f * static_cast<float>(c); };
	RoadImageFill(sDispatch.images, &sDispatch.memory,
	              [&](uint32_t uImage, uint32_t uX, uint32_t uY, uint32_t uZ, uint32_t auData[4])
	              {
					  for (uint32_t c = 0; c < 4; c++)
					  {
						  auData[c] = 0;
						  if (uImage == 0)
						  {
							  auData[c] = Bits(Source(uX, c));
						  }
						  if (uImage == 4)
						  {
							  auData[c] = Bits(uZ == 0 ? Layer(uX, c) : -1.0f);
						  }
					  }
					  if (uImage == 2)
					  {
						  auData[0] = uY == 0 ? 0xFFFFFFFFu : 10 + uX;
					  }
					  if (uImage == 3)
					  {
						  auData[0] = 50;
					  }
					  if (uImage == 5)
					  {
						  auData[0] = Bits(-1.0f);
					  }
				  });
	std::map<uint64_t, uint32_t> sExpected = sDispatch.memory;
	auto Texel = [&](uint32_t uImage, uint32_t uX, uint32_t uY, uint32_t uZ)
	{
		uint64_t uAddress = 0;
		EXPECT_TRUE(RoadImageTexelAddress(sDispatch.images[uImage], static_cast<int32_t>(uX), static_cast<int32_t>(uY),
		                                  static_cast<int32_t>(uZ), &uAddress));
		return uAddress;
	};
	for (uint32_t x = 0; x < 6; x++)
	{
		uint32_t auHalf[4], auWords[4];
		for (uint32_t c = 0; c < 4; c++)
		{
			auHalf[c] = Bits(0.5f * Source(x, c));
		}
		RoadImageEncode(RoadImageFormat::RGBA8, auHalf, auWords);
		sExpected[Texel(1, x, 0, 0)] = auWords[0];
		sExpected[Texel(2, x, 0, 0)] = x <= 2 ? 7u : 0u;
		sExpected[Texel(2, x + 1, 1, 0)] = 3;
		sExpected[Texel(3, x, 0, 0)] = std::max(50u, 25 * x);
		for (uint32_t c = 0; c < 4; c++)
		{
			auHalf[c] = Bits(Layer(x, c));
		}
		RoadImageEncode(RoadImageFormat::RGBA16F, auHalf, auWords);
		sExpected[Texel(4, x, 0, 1)] = auWords[0];
		sExpected[Texel(4, x, 0, 1) + 4] = auWords[1];
		sExpected[Texel(5, x, 0, 0)] = Bits(static_cast<float>(11 + x));
	}
	ExpectComputeShaderLeaves("images/images.comp", sDispatch, sExpected);
}

/* The corpus covers what the road must take: every stage, every language
 * version the library offers, and each feature group. */
TEST(GLSLRoadCorpus, CoversEveryStageVersionAndGroup)
{
	std::map<uint32_t, uint32_t> sStages;
	std::map<std::string, uint32_t> sVersions;
	std::map<std::string, uint32_t> sGroups;
	for (const CorpusShader &sShader : Corpus())
	{
		sStages[sShader.eStage]++;
		sGroups[sShader.sPath.substr(0, sShader.sPath.find('/'))]++;
		const std::string sSource = ReadFile(kCorpus + "/" + sShader.sPath);
		std::istringstream sLine(sSource.substr(sSource.find("#version") + 8));
		std::string sVersion, sProfile;
		sLine >> sVersion;
		std::getline(sLine, sProfile);
		sVersions[sVersion + (sProfile.find("es") != std::string::npos ? " es" : "")]++;
	}
	for (uint32_t eStage = GLSL_SHADER_VERTEX; eStage <= GLSL_SHADER_TESSELLATION_EVALUATION; eStage++)
	{
		EXPECT_GE(sStages[eStage], 2u) << "stage " << eStage;
	}
	for (const char *pszVersion :
	     {"100", "300 es", "310 es", "320 es", "110", "120", "130", "140", "150", "330", "400", "410", "420", "430"})
	{
		EXPECT_GE(sVersions[pszVersion], 1u) << pszVersion;
	}
	for (const char *pszGroup :
	     {"stages", "versions", "blocks", "textures", "images", "control", "functions", "builtins"})
	{
		EXPECT_GE(sGroups[pszGroup], 3u) << pszGroup;
	}
}

/* With GLSL_ROAD_WRITE_ENDS set, writes the table of ends from what the
 * corpus does now, instead of checking it; and always prints the road's
 * share of shaders that reach Uniflex and that compile. */
TEST(GLSLRoadCorpus, EndsTableAndShares)
{
	ASSERT_TRUE(RoadDriver().Ready());
	std::map<std::string, uint32_t> sCounts;
	uint32_t ui32Uniflex = 0, ui32Hardware = 0, ui32Total = 0;
	std::ostringstream sTable;
	sTable << "# Where each corpus shader's compile ends today: the back end's pass not yet\n"
		   << "# built, \"check:\" and the internal check it stops at, or \"front:\" and the\n"
		   << "# first error of a limit of the front library. A shader not listed compiles\n"
		   << "# to a hardware program. Written by GLSL_ROAD_WRITE_ENDS=1.\n";
	for (const CorpusShader &sShader : Corpus())
	{
		const glsl_road::RoadOutcome &sOutcome = OutcomeOf(sShader);
		ui32Total++;
		ui32Uniflex += sOutcome.bFrontEnd ? 1 : 0;
		ui32Hardware += sOutcome.bHardware ? 1 : 0;
		if (!sOutcome.bFrontEnd)
		{
			const std::string sEnd = kFrontEndLimit + FirstError(sOutcome.sFrontEndLog);
			sTable << sShader.sPath << " " << sEnd << "\n";
			sCounts[sEnd]++;
		}
		else if (!sOutcome.bHardware)
		{
			sTable << sShader.sPath << " " << sOutcome.sEnd << "\n";
			sCounts[sOutcome.sEnd]++;
		}
	}
	printf("GLSL road: %u shaders, %u reach Uniflex, %u compile to hardware programs\n", ui32Total, ui32Uniflex,
	       ui32Hardware);
	for (const auto &sCount : sCounts)
	{
		printf("  %3u stop at %s\n", sCount.second, sCount.first.c_str());
	}
	if (getenv("GLSL_ROAD_WRITE_ENDS") != nullptr)
	{
		std::ofstream(kEnds) << sTable.str();
	}
	EXPECT_GT(ui32Total, 0u);
}

} // namespace
