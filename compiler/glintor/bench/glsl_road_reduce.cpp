/*
 * A developer's aid for faults the GLSL road finds in the back end: one GLSL
 * file goes through the road driver, and the Uniflex program the writer
 * hands the back end is cut down, an instruction at a time, to a smaller one
 * that still stops where the whole one does (the text given, else the first
 * 300 characters of what the back end printed). It prints the smaller
 * program twice, as the road tests' text and with every register field, and
 * the compile parameters it was compiled with, so that the fault can be
 * written again as a small back-end test. With KT4N_NO_REDUCE set in the
 * environment the whole program is printed instead.
 *
 * glintor_glsl_road_reduce <stage: vert|frag|comp|geom|tesc|tese> <file> [stop text]
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/glsl_bench_compile.h"
#include "tests/glsl_road_driver.h"

namespace
{

glsl_road::Driver *g_psDriver = nullptr;
std::string g_sStop;

/* The kept instructions, linked in order. */
std::vector<UNIFLEX_INPUT_INST> Kept(const std::vector<UNIFLEX_INPUT_INST> &asAll, const std::vector<bool> &abKeep)
{
	std::vector<UNIFLEX_INPUT_INST> asKept;
	for (size_t i = 0; i < asAll.size(); i++)
	{
		if (abKeep[i])
		{
			asKept.push_back(asAll[i]);
		}
	}
	for (size_t i = 0; i < asKept.size(); i++)
	{
		asKept[i].psPrev = i > 0 ? &asKept[i - 1] : nullptr;
		asKept[i].psNext = i + 1 < asKept.size() ? &asKept[i + 1] : nullptr;
	}
	return asKept;
}

/* What the back end printed compiling the kept instructions. */
std::string Printed(UNIFLEX_CONTEXT *psContext, const std::vector<UNIFLEX_INPUT_INST> &asAll,
                    const std::vector<bool> &abKeep, const UNIFLEX_STATIC_CONST_MAP *psConstants,
                    const UNIFLEX_SA_OFFSETS *psParameters)
{
	std::vector<UNIFLEX_INPUT_INST> asKept = Kept(asAll, abKeep);
	g_psDriver->sPrinted.clear();
	UNIFLEX_HW sHw{};
	if (QTSUniFlexCompileToHw(psContext, asKept.empty() ? nullptr : asKept.data(), psConstants, psParameters, &sHw) ==
	    UF_OK)
	{
		QTSCleanupUniflexHw(psContext, &sHw);
	}
	return g_psDriver->sPrinted;
}

void PrintRegister(const UNIFLEX_REGISTER &sRegister, bool bDestination)
{
	std::printf(" {type %u, num %u, format %u, %s %u, mod %u", sRegister.eType, sRegister.uNum, sRegister.eFormat,
	            bDestination ? "mask" : "swizzle", bDestination ? sRegister.u.byMask : sRegister.u.uSwiz,
	            sRegister.byMod);
	if (sRegister.eRelativeIndex != 0)
	{
		std::printf(", index mode %u by %u:%u.%u, stride %u", sRegister.eRelativeIndex, sRegister.eIndexRegType,
		            sRegister.uIndexRegNum, sRegister.byIndexRegChan, sRegister.uIndexStride);
	}
	if (sRegister.uArrayTag != 0)
	{
		std::printf(", tag %u", sRegister.uArrayTag);
	}
	std::printf("}");
}

void PrintProgram(const std::vector<UNIFLEX_INPUT_INST> &asProgram)
{
	std::printf("%s", glsl_road::UniflexText(asProgram.empty() ? nullptr : asProgram.data()).c_str());
	std::printf("with every field:\n");
	for (const UNIFLEX_INPUT_INST &sInst : asProgram)
	{
		const UNIFLEX_INPUT_INST_DESC *psDesc = QTSUniFlexGetInputInstDesc(sInst.eOpCode);
		if (psDesc == nullptr)
		{
			std::printf("opcode %u\n", static_cast<unsigned>(sInst.eOpCode));
			continue;
		}
		std::printf("%s", psDesc->pszName);
		if (psDesc->uNumDests > 0)
		{
			PrintRegister(sInst.sDest, true);
		}
		if (psDesc->uNumDests > 1)
		{
			PrintRegister(sInst.sDest2, true);
		}
		std::printf(" <-");
		for (uint32_t i = 0; i < psDesc->uNumSrcArgs && i < UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT; i++)
		{
			PrintRegister(sInst.asSrc[i], false);
		}
		if (sInst.uPredicate != 0)
		{
			std::printf(" predicate %#x", sInst.uPredicate);
		}
		if (sInst.uFlags != 0 || sInst.uFlags2 != 0)
		{
			std::printf(" flags %#x/%#x", sInst.uFlags, sInst.uFlags2);
		}
		std::printf("\n");
	}
}

void PrintParameters(const UNIFLEX_SA_OFFSETS &sParameters)
{
	std::printf("parameters: shader type %u, flags %#x/%#x/%#x, temporaries %u, in-register constants %u from %u\n",
	            sParameters.eShaderType, sParameters.uCompilerFlags, sParameters.uCompilerFlags2,
	            sParameters.uCompilerFlags3, sParameters.uNumAvailableTemporaries, sParameters.uInRegisterConstantLimit,
	            sParameters.uInRegisterConstantOffset);
	for (uint32_t i = 0; i < sParameters.uIndexableTempArrayCount; i++)
	{
		std::printf("  indexable array tag %u, %u components\n", sParameters.psIndexableTempArraySize[i].uTag,
		            sParameters.psIndexableTempArraySize[i].uSize);
	}
	for (uint32_t i = 0; i < sParameters.uLocalMemoryCount; i++)
	{
		const UNIFLEX_LOCAL_MEMORY_REGION &sRegion = sParameters.asLocalMem[i];
		std::printf("  local region tag %u, %u words, fixed at %u, in memory %u, zeroed %u\n", sRegion.uTag,
		            sRegion.uSizeInDwords, sRegion.uFixedCoeff, sRegion.bInMemory, sRegion.bZeroInit);
	}
	for (uint32_t i = 0; i < sParameters.uConstRangeCount; i++)
	{
		std::printf("  buffers [%u, %u) selected at run time\n", sParameters.psConstRanges[i].uRangeStart,
		            sParameters.psConstRanges[i].uRangeEnd);
	}
	for (uint32_t i = 0; i < UF_CONSTBUFFERID_COUNT; i++)
	{
		const UNIFLEX_CONST_BUFF_DESC &sBuffer = sParameters.asConstBuffDesc[i];
		if (sBuffer.uGenericAccess == 0 && sBuffer.uSizeInDwords == 0 && sBuffer.uStaticRangeCount == 0 &&
		    sBuffer.uBufferValue == 0 && sBuffer.bExplicitBaseRange == 0 && sBuffer.bNoRemap == 0)
		{
			continue;
		}
		std::printf("  buffer %u: generic %u, %u words, value %llu, no remap %u, ranges", i, sBuffer.uGenericAccess,
		            sBuffer.uSizeInDwords, static_cast<unsigned long long>(sBuffer.uBufferValue), sBuffer.bNoRemap);
		for (uint32_t r = 0; r < sBuffer.uStaticRangeCount; r++)
		{
			std::printf(" %u+%u", sBuffer.psStaticRanges[r].uStart, sBuffer.psStaticRanges[r].uCount);
		}
		std::printf("\n");
	}
}

/* The back end's step: reduce, print, then compile the whole program as
 * the road would. */
uint32_t ReduceAndCompile(UNIFLEX_CONTEXT *psContext, const UNIFLEX_INPUT_INST *psFirst,
                          const UNIFLEX_STATIC_CONST_MAP *psConstants, const UNIFLEX_SA_OFFSETS *psParameters,
                          UNIFLEX_HW *psHw)
{
	std::vector<UNIFLEX_INPUT_INST> asAll;
	for (const UNIFLEX_INPUT_INST *psInst = psFirst; psInst != nullptr; psInst = psInst->psNext)
	{
		asAll.push_back(*psInst);
	}
	std::vector<bool> abKeep(asAll.size(), true);
	const std::string sWhole = Printed(psContext, asAll, abKeep, psConstants, psParameters);
	std::printf("the whole program (%zu instructions) printed:\n%s\n", asAll.size(), sWhole.c_str());
	const std::string sStop = g_sStop.empty() ? sWhole.substr(0, 300) : g_sStop;
	auto Stops = [&](const std::vector<bool> &abTry)
	{ return Printed(psContext, asAll, abTry, psConstants, psParameters).find(sStop) != std::string::npos; };
	if (std::getenv("KT4N_NO_REDUCE") == nullptr && !sStop.empty() && Stops(abKeep))
	{
		/* Runs of instructions, halved until single ones, are left out while
		 * the program still stops where it did. */
		for (size_t uRun = asAll.size() / 2; uRun >= 1; uRun /= 2)
		{
			for (bool bAny = true; bAny;)
			{
				bAny = false;
				for (size_t i = 0; i < asAll.size(); i += uRun)
				{
					std::vector<bool> abTry = abKeep;
					bool bChanged = false;
					for (size_t j = i; j < i + uRun && j < asAll.size(); j++)
					{
						bChanged = bChanged || abTry[j];
						abTry[j] = false;
					}
					if (bChanged && Stops(abTry))
					{
						abKeep = abTry;
						bAny = true;
					}
				}
			}
		}
	}
	const std::vector<UNIFLEX_INPUT_INST> asKept = Kept(asAll, abKeep);
	std::printf("the program cut down to %zu instructions:\n", asKept.size());
	PrintProgram(asKept);
	PrintParameters(*psParameters);
	return QTSUniFlexCompileToHw(psContext, psFirst, psConstants, psParameters, psHw);
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
	uint32_t eStage = 0;
	if (iArgs < 3 || iArgs > 4 || !StageOfFile(std::string("x.") + ppszArgs[1], &eStage))
	{
		std::fprintf(stderr, "usage: %s <vert|frag|comp|geom|tesc|tese> <file> [stop text]\n", ppszArgs[0]);
		return 2;
	}
	g_sStop = iArgs == 4 ? ppszArgs[3] : "";
	std::ifstream sFile(ppszArgs[2]);
	if (!sFile)
	{
		std::fprintf(stderr, "%s: cannot read %s\n", ppszArgs[0], ppszArgs[2]);
		return 2;
	}
	std::stringstream sText;
	sText << sFile.rdbuf();
	glsl_road::Driver sDriver;
	if (!sDriver.Ready())
	{
		std::fprintf(stderr, "%s: the compiler contexts could not be made\n", ppszArgs[0]);
		return 1;
	}
	g_psDriver = &sDriver;
	/* In place of the driver's own step, which only keeps the program. */
	GLSLCompileSteps sSteps = GetGLSLCompileSteps();
	sSteps.compileToHw = ReduceAndCompile;
	SetGLSLCompileSteps(&sSteps);
	GLSLCompiledUniflexProgram *psResult = sDriver.Compile(eStage, sText.str(), 0);
	std::printf("info log:\n%s", psResult != nullptr && psResult->pszInfoLog != nullptr ? psResult->pszInfoLog : "");
	sDriver.Free(psResult);
	return 0;
}
