/*
 * GLSLCompileToUniflex with its steps replaced: a scripted front end that
 * reports messages and hands over an empty translation, finalisation of a
 * hand-made writer program, and a back end that records what it is given.
 */
#ifndef GLINTOR_TESTS_COMPILE_DRIVER_FIXTURE_H
#define GLINTOR_TESTS_COMPILE_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "api/compile_driver.h"
#include "api/compiled_program.h"
#include "api/compiler_private_state.h"
#include "api/program_finalisation.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/glsl_pipeline.h"

/* What the scripted front end reports and returns. */
struct FrontEndScript
{
	uint32_t ui32Errors = 0;
	uint32_t ui32Warnings = 0;
	/* Added to the list's internal error count without any text, so the compile fails with no
	   message to show for it. */
	uint32_t ui32InternalErrors = 0;
	/* Independent of the error counts: with errors scripted, a translation is still handed over
	   although the front end reports failure. */
	bool bTranslate = true; /* hand over a translation */
};

/* What the recording back end saw. */
struct BackEndRecord
{
	/* Zero after a compile shows that it ended before the back end was reached. */
	uint32_t ui32Calls = 0;
	std::vector<uint32_t> aui32Opcodes;
	/* Copies of the instructions. Their psPrev and psNext still point into the compiled program,
	   so read the fields but do not follow the links. */
	std::vector<UNIFLEX_INPUT_INST> asInstructions;
	/* A shallow copy: pointers in it may refer to data that lasts only for the back end's call,
	   which is why the set-up and ranges are copied out separately. */
	UNIFLEX_SA_OFFSETS sParameters{};
	uint32_t ui32ConstantCount = 0;
	/* One bit for each constant, 32 to a word. */
	std::vector<uint32_t> aui32KnownBits;
	std::vector<uint32_t> aui32Values;
	const UNIFLEX_INPUT_INST *psFirst = nullptr;
	/* The program's length when the compile released the translation,
	 * after the back end had returned. */
	uint32_t ui32LengthAfter = 0;
	/* The render-target set-up the back end was given, while it lived: target count, output
	 * registers and the first target's place (0 without a set-up). */
	uint32_t ui32SetupTargets = 0;
	uint32_t ui32SetupOutputRegisters = 0;
	uint32_t eFirstTargetDest = 0;
	/* The buffer ranges a run-time buffer index may select among. */
	std::vector<UNIFLEX_RANGE> asConstRanges;
};

class GLSLCompileDriverTest : public ::testing::Test
{
  public:
	/* The scripted front end, for steps that wrap it. */
	static bool ScriptedFrontEndForTests(GLSLShaderCompileInfo *psInfo, GLSLTranslationResult **ppsResult,
	                                     uint32_t *pui32Flags, GLSLMessageList *psList)
	{
		return ScriptedFrontEnd(psInfo, ppsResult, pui32Flags, psList);
	}
	/* Counts the program from its first instruction into ui32LengthAfter. */
	static void NoteProgram(const UNIFLEX_INPUT_INST *psFirst)
	{
		BackEndRecord &sRecord = Current()->sBackEnd;
		/* Starts from zero, unlike MeasuringRelease, so the count stands by itself even when the
		   back end never ran and psFirst is null. */
		sRecord.ui32LengthAfter = 0;
		for (const UNIFLEX_INPUT_INST *psInst = psFirst; psInst != nullptr; psInst = psInst->psNext)
		{
			sRecord.ui32LengthAfter++;
		}
	}
	static void ReleaseForTests(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult)
	{
		/* Goes straight to the saved step. MeasuringRelease would add its own count on top of the
		   one from NoteProgram. */
		Current()->pfnRealRelease(psState, psResult);
	}

  protected:
	/* The compile steps are plain function pointers without a user argument, so they reach the
	   running test through this static. It is valid from SetUp until the end of TearDown, for one
	   test at a time. */
	static GLSLCompileDriverTest *&Current()
	{
		static GLSLCompileDriverTest *psCurrent = nullptr;
		return psCurrent;
	}

	static bool ScriptedFrontEnd(GLSLShaderCompileInfo *psInfo, GLSLTranslationResult **ppsResult, uint32_t *,
	                             GLSLMessageList *psList)
	{
		const FrontEndScript &sScript = Current()->sScript;
		for (uint32_t i = 0; i < sScript.ui32Errors; i++)
		{
			ReportErrorNoLocation(psList, "'e%u' : error text\n", i);
		}
		for (uint32_t i = 0; i < sScript.ui32Warnings; i++)
		{
			ReportWarningNoLocation(psList, "'w%u' : warning text\n", i);
		}
		psList->ui32InternalErrorCount += sScript.ui32InternalErrors;
		*ppsResult = nullptr;
		if (sScript.bTranslate && !psInfo->bParseOnly)
		{
			/* Zeroed memory from the C allocator, passed on through ppsResult; the release step
			   later receives it. */
			auto *psResult = static_cast<GLSLTranslationResult *>(calloc(1, sizeof(GLSLTranslationResult)));
			psResult->shaderKind = psInfo->eShaderKind;
			*ppsResult = psResult;
		}
		return psList->ui32ErrorCount == 0 && psList->ui32InternalErrorCount == 0;
	}

	/* Runs the real FinaliseProgramSource; what is hand-made is the source description it is
	   given. */
	static GLSLUniflexProgramDesc *HandMadeFinalise(GLSLCompilerPrivateState *psState, GLSLTranslationResult *,
	                                                GLSLProgramInterfaceInfo **ppsInfo, GLSLVaryingSlotMap *psSlots)
	{
		GLSLCompileDriverTest &sTest = *Current();
		sTest.sSource.instructions = sTest.asWriter.empty() ? nullptr : &sTest.asWriter.front();
		/* A given program is one block from the C allocator, as the
		 * writer's is. */
		UNIFLEX_INPUT_INST *psGiven = nullptr;
		if (sTest.bGiveInstructions && !sTest.asWriter.empty())
		{
			const size_t uCount = sTest.asWriter.size();
			psGiven = static_cast<UNIFLEX_INPUT_INST *>(calloc(uCount, sizeof(UNIFLEX_INPUT_INST)));
			for (size_t i = 0; i < uCount; i++)
			{
				/* The struct copy brings along links into asWriter, so both are rewritten to
				   neighbours within the block. */
				psGiven[i] = sTest.asWriter[i];
				psGiven[i].psPrev = i > 0 ? &psGiven[i - 1] : nullptr;
				psGiven[i].psNext = i + 1 < uCount ? &psGiven[i + 1] : nullptr;
			}
			sTest.sSource.instructions = psGiven;
		}
		sTest.sSource.instructionsGiven = psGiven != nullptr;
		GLSLUniflexProgramDesc *psDesc = FinaliseProgramSource(psState, sTest.sSource, ppsInfo, psSlots);
		/* Finalisation kept the block if the driver state's instruction array is that same
		   pointer. Otherwise it still belongs to this function and is freed below. */
		sTest.bInstructionsTaken = psGiven != nullptr && psState->sDriver.psInstructionArray == psGiven;
		if (!sTest.bInstructionsTaken)
		{
			free(psGiven);
		}
		/* The hooks run after finalisation has succeeded and before the driver sees its results,
		   so a test can plant slots, ranges or blocks there. */
		if (psDesc != nullptr && sTest.pfnAdjust != nullptr)
		{
			sTest.pfnAdjust(*psDesc, *psSlots);
		}
		if (psDesc != nullptr && *ppsInfo != nullptr && sTest.pfnAdjustInfo != nullptr)
		{
			sTest.pfnAdjustInfo(**ppsInfo);
		}
		return psDesc;
	}

	static void MeasuringRelease(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult)
	{
		BackEndRecord &sRecord = Current()->sBackEnd;
		/* Counts before the real release, while the instructions can still be read. It adds to
		   ui32LengthAfter without clearing it, relying on Compile to have reset the record. */
		for (const UNIFLEX_INPUT_INST *psInst = sRecord.psFirst; psInst != nullptr; psInst = psInst->psNext)
		{
			sRecord.ui32LengthAfter++;
		}
		Current()->pfnRealRelease(psState, psResult);
	}

	static uint32_t RecordingBackEnd(UNIFLEX_CONTEXT *, const UNIFLEX_INPUT_INST *psFirst,
	                                 const UNIFLEX_STATIC_CONST_MAP *psConstants,
	                                 const UNIFLEX_SA_OFFSETS *psParameters, UNIFLEX_HW *psHw)
	{
		BackEndRecord &sRecord = Current()->sBackEnd;
		sRecord.ui32Calls++;
		sRecord.psFirst = psFirst;
		sRecord.aui32Opcodes.clear();
		sRecord.asInstructions.clear();
		for (const UNIFLEX_INPUT_INST *psInst = psFirst; psInst != nullptr; psInst = psInst->psNext)
		{
			sRecord.aui32Opcodes.push_back(static_cast<uint32_t>(psInst->eOpCode));
			sRecord.asInstructions.push_back(*psInst);
		}
		sRecord.sParameters = *psParameters;
		/* Copied element by element because the list is not kept after the back end returns. */
		sRecord.asConstRanges.assign(psParameters->psConstRanges,
		                             psParameters->psConstRanges + psParameters->uConstRangeCount);
		if (const UNIFLEX_RENDER_TARGET_SETUP *psSetup = psParameters->psMRTSetup)
		{
			sRecord.ui32SetupTargets = psSetup->ui32NumRenderTargets;
			sRecord.ui32SetupOutputRegisters = psSetup->ui32NumOutputRegisters;
			sRecord.eFirstTargetDest =
				psSetup->ui32NumRenderTargets > 0 ? psSetup->psMRTResource[0].eRenderTargetDest : 0;
		}
		sRecord.ui32ConstantCount = psConstants->uCount;
		/* Rounds up to whole words: 7 constants take (7 + 31) / 32 = 1 word, 33 take 2. */
		sRecord.aui32KnownBits.assign(psConstants->puConstStaticFlags,
		                              psConstants->puConstStaticFlags + (psConstants->uCount + 31) / 32);
		sRecord.aui32Values.assign(psConstants->puConstStaticValues,
		                           psConstants->puConstStaticValues + psConstants->uCount);
		psHw->uHwFlags = Current()->ui32HwFlags;
		return Current()->ui32BackEndResult;
	}

	void SetUp() override
	{
		Current() = this;
		sContext.eLanguage = GLSL_LANGUAGE_ES;
		sContext.pfnPrint = Print;
		sContext.pvPrintUserData = &sPrinted;
		ASSERT_EQ(GLSLInitCompiler(&sContext), 1u);
		sShader.psCompilerContext = &sContext;
		sShader.eShaderKind = GLSL_SHADER_VERTEX;
		sRequest.psShader = &sShader;
		sRequest.ppsHardwareParameters = apsParameters;
		/* Starts from the current steps and replaces some, so the others stay real. The release
		   step must be saved before it is overwritten, as MeasuringRelease ends by calling it. */
		sSteps = GetGLSLCompileSteps();
		sSteps.runFrontEnd = ScriptedFrontEnd;
		sSteps.finalise = HandMadeFinalise;
		sSteps.compileToHw = RecordingBackEnd;
		pfnRealRelease = sSteps.releaseTranslation;
		sSteps.releaseTranslation = MeasuringRelease;
		SetGLSLCompileSteps(&sSteps);
		MainProgram(3);
		/* The record is zero-initialised, so these entries need setting by hand; a test that
		   assigns a new sSource has to repeat this. */
		for (uint16_t &ui16Register : sSource.workGroupRegisters)
		{
			ui16Register = 0xFFFF;
		}
	}

	void TearDown() override
	{
		/* The result is freed while its context is still initialised, and Current is cleared last. */
		GLSLFreeCompiledUniflexProgram(&sContext, psResult);
		SetGLSLCompileSteps(nullptr);
		GLSLShutDownCompiler(&sContext);
		Current() = nullptr;
	}

	static void Print(void *pvData, const char *pszFormat, ...)
	{
		char acText[512];
		va_list vaArgs;
		va_start(vaArgs, pszFormat);
		/* Output is cut at 511 characters per call; successive calls are joined in sPrinted. */
		vsnprintf(acText, sizeof(acText), pszFormat, vaArgs);
		va_end(vaArgs);
		*static_cast<std::string *>(pvData) += acText;
	}

	/* A writer program: LABEL -1, then MOVs, then RET. */
	void MainProgram(uint32_t ui32Body)
	{
		asWriter.clear();
		Append(UFOP_LABEL, UFREG_TYPE_LABEL, 0xFFFFFFFFu);
		for (uint32_t i = 0; i < ui32Body; i++)
		{
			Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, i);
		}
		Append(UFOP_RET, UFREG_TYPE_TEMP, 0);
		/* One past the RET: with a body of 3 the program has 1 + 3 + 1 = 5 instructions and the
		   index is 5. */
		sSource.endOfMainIndex = static_cast<uint32_t>(asWriter.size());
	}

	void Append(UFOP eOpCode, UFREG_TYPE eSourceType, uint32_t ui32Source)
	{
		UNIFLEX_INPUT_INST sInst;
		QTSUniFlexInitInst(nullptr, &sInst);
		sInst.eOpCode = eOpCode;
		sInst.asSrc[0].eType = eSourceType;
		sInst.asSrc[0].uNum = ui32Source;
		asWriter.push_back(sInst);
		if (asWriter.size() > 1)
		{
			/* Linking by address works because a deque does not move its elements on push_back; a
			   vector could reallocate and leave the earlier links dangling. */
			asWriter[asWriter.size() - 2].psNext = &asWriter.back();
			asWriter.back().psPrev = &asWriter[asWriter.size() - 2];
		}
	}

	void Compile()
	{
		/* Frees the previous result first, so a test may compile repeatedly and TearDown has just
		   the last one to free. */
		GLSLFreeCompiledUniflexProgram(&sContext, psResult);
		sSource.shaderKind = sShader.eShaderKind;
		/* Clears counts and pointers of the previous compile, including psFirst, whose program is
		   gone by now. */
		sBackEnd = BackEndRecord{};
		psResult = GLSLCompileToUniflex(&sRequest);
		ASSERT_NE(psResult, nullptr);
	}

	std::string Log() const
	{
		/* "(none)" keeps a missing log apart from an empty one. */
		return psResult->pszInfoLog != nullptr ? std::string(psResult->pszInfoLog) : std::string("(none)");
	}

	GLSLCompilerContext sContext{};
	GLSLShaderCompileInfo sShader{};
	UNIFLEX_SA_OFFSETS sParameters{};
	/* Points at sParameters, so a test changes the request's parameters by assigning to that
	   member. */
	UNIFLEX_SA_OFFSETS *apsParameters[1] = {&sParameters};
	GLSLCompileRequest sRequest{};
	GLSLCompileSteps sSteps{};
	void (*pfnRealRelease)(GLSLCompilerPrivateState *, GLSLTranslationResult *) = nullptr;
	FrontEndScript sScript;
	GLSLFinalisationSource sSource{};
	std::deque<UNIFLEX_INPUT_INST> asWriter;
	/* Finalisation is given asWriter as one block it may keep, and kept it. */
	bool bGiveInstructions = false;
	bool bInstructionsTaken = false;
	void (*pfnAdjust)(GLSLUniflexProgramDesc &, GLSLVaryingSlotMap &) = nullptr;
	void (*pfnAdjustInfo)(GLSLProgramInterfaceInfo &) = nullptr;
	BackEndRecord sBackEnd;
	uint32_t ui32BackEndResult = UF_OK;
	uint32_t ui32HwFlags = 0;
	std::string sPrinted;
	GLSLCompiledUniflexProgram *psResult = nullptr;
};

#endif /* GLINTOR_TESTS_COMPILE_DRIVER_FIXTURE_H */
