/* The GLSL compile driver, its result record and the hardware compile, on
 * scripted front ends and hand-made writer programs. */
#include "compile_driver_fixture.h"

#include <cstring>

#include "api/hardware_compile.h"
#include "api/program_interface.h"

namespace
{

std::string Repeat(const char *pszFormat, uint32_t ui32Count)
{
	std::string sText;
	char acLine[128];
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		snprintf(acLine, sizeof(acLine), pszFormat, i);
		sText += acLine;
	}
	return sText;
}

TEST_F(GLSLCompileDriverTest, InfoLogsAreExact)
{
	const struct
	{
		uint32_t ui32Errors, ui32Warnings, ui32Internal;
		bool bSuccess;
		std::string sLog;
	} kCases[] = {
		{0, 0, 0, true, ""},
		{0, 3, 0, true, Repeat("WARNING: 'w%u' : warning text\n", 3) + "3 compilation warnings.\n\n"},
		{2, 1, 0, false,
	     "Compile failed.\n" + Repeat("ERROR: 'e%u' : error text\n", 2) + "WARNING: 'w0' : warning text\n" +
	         "1 compilation warnings.\n\n2 compilation errors. No code generated.\n\n"},
		{100, 0, 0, false,
	     "Compile failed.\n" + Repeat("ERROR: 'e%u' : error text\n", 100) +
	         "100 compilation errors. No code generated.\n\n"},
		{150, 0, 0, false,
	     "Compile failed.\n" + Repeat("ERROR: 'e%u' : error text\n", 100) +
	         "150 compilation errors (only first 100 errors reported). No code generated.\n\n"},
		{0, 0, 1, false, "Compile failed.\n"},
	};
	for (const auto &sCase : kCases)
	{
		sScript = FrontEndScript{sCase.ui32Errors, sCase.ui32Warnings, sCase.ui32Internal, true};
		Compile();
		EXPECT_EQ(psResult->bSuccess, sCase.bSuccess ? 1 : 0) << sCase.ui32Errors;
		EXPECT_EQ(Log(), sCase.sLog);
		EXPECT_EQ(psResult->ui32InfoLogSize, sCase.sLog.size() + 1);
		/* A failed front end reaches neither finalisation nor the back end. */
		EXPECT_EQ(sBackEnd.ui32Calls, sCase.bSuccess ? 1u : 0u);
		EXPECT_EQ(psResult->psProgram != nullptr, sCase.bSuccess);
	}
}

TEST_F(GLSLCompileDriverTest, MessagesAndPerformanceLineOnRequest)
{
	sScript.ui32Warnings = 2;
	sRequest.ui32OutputOptions = GLSL_OUTPUT_MESSAGES | GLSL_OUTPUT_PERFORMANCE_LINE;
	Compile();
	ASSERT_EQ(psResult->ui32MessageCount, 3u);
	EXPECT_EQ(psResult->asMessages[0].eKind, GLSL_MESSAGE_PERFORMANCE);
	EXPECT_STREQ(psResult->asMessages[0].pszText,
	             "Estimated Instruction Cycle Count (lower is better): average case: 0.0f, worst case: 0.0f");
	EXPECT_EQ(psResult->asMessages[1].eKind, GLSL_MESSAGE_WARNING);
	EXPECT_STREQ(psResult->asMessages[1].pszText, "WARNING: 'w0' : warning text\n");
	EXPECT_EQ(psResult->ui32WarningEntries, 2u);
	EXPECT_EQ(psResult->ui32ErrorEntries, 0u);

	/* 150 errors: the copied list stops at 100 entries. */
	sScript = FrontEndScript{150, 0, 0, true};
	sRequest.ui32OutputOptions = GLSL_OUTPUT_MESSAGES;
	Compile();
	EXPECT_EQ(psResult->ui32MessageCount, 100u);
	EXPECT_EQ(psResult->ui32ErrorEntries, 100u);

	/* Without the option no message is copied, and the performance line
	 * only comes with a successful compile. */
	sScript = FrontEndScript{1, 0, 0, true};
	sRequest.ui32OutputOptions = GLSL_OUTPUT_PERFORMANCE_LINE;
	Compile();
	EXPECT_EQ(psResult->ui32MessageCount, 0u);
}

TEST_F(GLSLCompileDriverTest, EveryBackEndCompileNeedsParameters)
{
	/* Flags 0 and 6 reach the back end as 2 and 4 do: without parameters
	 * they fail before it, with nothing but the failure line. */
	sRequest.ppsHardwareParameters = nullptr;
	for (uint32_t ui32Flags : {0u, 2u, 4u, 6u})
	{
		sRequest.ui32RequestFlags = ui32Flags;
		Compile();
		EXPECT_EQ(psResult->bSuccess, 0) << ui32Flags;
		EXPECT_EQ(Log(), "Compile failed.\n");
		EXPECT_EQ(psResult->psProgram, nullptr);
		EXPECT_EQ(sBackEnd.ui32Calls, 0u);
	}
	UNIFLEX_SA_OFFSETS *apsNone[1] = {nullptr};
	sRequest.ppsHardwareParameters = apsNone;
	sRequest.ui32RequestFlags = 0;
	Compile();
	EXPECT_EQ(psResult->bSuccess, 0);

	/* Finalise only: no parameters needed, no back end. */
	sRequest.ppsHardwareParameters = nullptr;
	sRequest.ui32RequestFlags = GLSL_REQUEST_NO_HARDWARE_CODE;
	Compile();
	EXPECT_EQ(psResult->bSuccess, 1) << Log();
	ASSERT_NE(psResult->psProgram, nullptr);
	EXPECT_EQ(psResult->psProgram->hardwareProgram, nullptr);
	EXPECT_NE(psResult->psInfo, nullptr);
	EXPECT_EQ(sBackEnd.ui32Calls, 0u);
	EXPECT_EQ(psResult->aui64Request[0], uint64_t{GLSL_REQUEST_NO_HARDWARE_CODE});
	EXPECT_EQ(psResult->aui64Request[2], reinterpret_cast<uintptr_t>(&sShader));
	/* The instruction array and the placement tables end with the compile:
	 * the result keeps no pointer into them. */
	EXPECT_EQ(psResult->psProgram->instructions, nullptr);
	EXPECT_EQ(psResult->psProgram->staticConstBits, nullptr);
	EXPECT_EQ(psResult->psProgram->samplerSlots, nullptr);
	for (const GLSLRangeList &sList : psResult->psProgram->bufferRanges)
	{
		EXPECT_EQ(sList.pairs, nullptr);
	}
}

TEST_F(GLSLCompileDriverTest, ParseOnlyStopsAfterTheFrontEnd)
{
	sShader.bParseOnly = 1;
	sScript.ui32Warnings = 1;
	Compile();
	EXPECT_EQ(psResult->bSuccess, 1);
	EXPECT_EQ(psResult->psProgram, nullptr);
	EXPECT_EQ(psResult->psInfo, nullptr);
	EXPECT_EQ(sBackEnd.ui32Calls, 0u);
	EXPECT_EQ(Log(), "WARNING: 'w0' : warning text\n1 compilation warnings.\n\n");
}

TEST_F(GLSLCompileDriverTest, FreeingResultsOfEveryShape)
{
	GLSLFreeCompiledUniflexProgram(&sContext, nullptr);
	/* No request, or a shader without a context: a failed result. */
	GLSLShaderCompileInfo sOrphan{};
	GLSLCompileRequest sOrphanRequest{};
	const GLSLCompileRequest *const apsRequests[] = {nullptr, &sOrphanRequest};
	for (const GLSLCompileRequest *psRequest : apsRequests)
	{
		sOrphanRequest.psShader = psRequest != nullptr ? &sOrphan : nullptr;
		GLSLCompiledUniflexProgram *psOrphan = GLSLCompileToUniflex(psRequest);
		ASSERT_NE(psOrphan, nullptr);
		EXPECT_EQ(psOrphan->bSuccess, 0);
		EXPECT_STREQ(psOrphan->pszInfoLog, "Compile failed.\n");
		GLSLFreeCompiledUniflexProgram(nullptr, psOrphan);
	}
	/* A failed compile with messages, and a successful one with its
	 * descriptor, interface record, slots and hardware program. */
	sScript.ui32Errors = 2;
	sRequest.ui32OutputOptions = GLSL_OUTPUT_MESSAGES;
	Compile();
	EXPECT_EQ(psResult->ui32MessageCount, 2u);
	sScript = FrontEndScript{};
	Compile();
	ASSERT_NE(psResult->psProgram, nullptr);
	EXPECT_NE(psResult->psProgram->hardwareProgram, nullptr);
	EXPECT_EQ(psResult->sVaryingSlots.ui32Count, 1u);
	/* TearDown frees the last; the sanitiser builds check for leaks. */
}

TEST_F(GLSLCompileDriverTest, AppendedFragmentProgramIsSplicedAroundMain)
{
	sShader.eShaderKind = GLSL_SHADER_FRAGMENT;
	UNIFLEX_INPUT_INST asInsert[2], asBody[2];
	for (uint32_t i = 0; i < 2; i++)
	{
		QTSUniFlexInitInst(nullptr, &asInsert[i]);
		asInsert[i].eOpCode = UFOP_NOP;
		QTSUniFlexInitInst(nullptr, &asBody[i]);
		asBody[i].eOpCode = UFOP_ADD;
	}
	asInsert[0].psNext = &asInsert[1];
	asBody[0].psNext = &asBody[1];
	asBody[1].psPrev = &asBody[0];
	const uint32_t aui32Constants[3] = {7, 8, 9};
	const uint32_t ui32Known = 0x5;
	GLSLAppendedFragmentProgram sAppended{};
	sAppended.psInsert = asInsert;
	sAppended.ui32InsertCount = 2;
	sAppended.psBody = asBody;
	sAppended.ui32ConstantCount = 3;
	sAppended.pui32Constants = aui32Constants;
	sAppended.pui32ConstantKnownBits = &ui32Known;
	sShader.psAppendedFragmentProgram = &sAppended;
	const uint32_t aui32Writer[2] = {1, 2};
	const uint32_t ui32WriterKnown = 0x3;
	sSource.staticConstWordCount = 2;
	sSource.staticConstValues = aui32Writer;
	sSource.staticConstBits = &ui32WriterKnown;
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	/* [label -1] [insert] [main up to its end] CALL -2 [end] LABEL -2 [body] */
	const std::vector<uint32_t> aui32Expected = {UFOP_LABEL, UFOP_NOP, UFOP_NOP,   UFOP_MOV, UFOP_MOV, UFOP_MOV,
	                                             UFOP_CALL,  UFOP_RET, UFOP_LABEL, UFOP_ADD, UFOP_ADD};
	EXPECT_EQ(sBackEnd.aui32Opcodes, aui32Expected);
	EXPECT_EQ(sBackEnd.asInstructions[6].asSrc[0].uNum, 0xFFFFFFFEu);
	EXPECT_EQ(sBackEnd.asInstructions[8].asSrc[0].uNum, 0xFFFFFFFEu);
	/* The writer's constants fill a whole vec4, the appended ones follow. */
	EXPECT_EQ(sBackEnd.ui32ConstantCount, 7u);
	EXPECT_EQ(sBackEnd.aui32KnownBits[0], 0x3u | (0x5u << 4));
	EXPECT_EQ(sBackEnd.aui32Values, (std::vector<uint32_t>{1, 2, 0, 0, 7, 8, 9}));
	EXPECT_EQ(psResult->aui32FragmentWords[1], 1u);
	EXPECT_EQ(sBackEnd.sParameters.uCompilerFlags & 0x40001000u, 0x40001000u);
	/* With an appended program the written-before-outputs rule is the
	 * program's; no fragment in/out entry asks for flags 1 bit 0x400. */
	EXPECT_EQ(sBackEnd.sParameters.uCompilerFlags & 0x20000u, 0u);
	EXPECT_NE(sBackEnd.sParameters.uCompilerFlags2 & 0x400u, 0u);
	sShader.psAppendedFragmentProgram = nullptr;
}

TEST_F(GLSLCompileDriverTest, PrependedVertexProgramFollowsTheMainLabel)
{
	UNIFLEX_INPUT_INST asPrologue[1];
	QTSUniFlexInitInst(nullptr, &asPrologue[0]);
	asPrologue[0].eOpCode = UFOP_NOP;
	GLSLPrependedVertexProgram sPrologue{asPrologue, 1, {0, 0}};
	sShader.psPrependedVertexProgram = &sPrologue;
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(sBackEnd.aui32Opcodes,
	          (std::vector<uint32_t>{UFOP_LABEL, UFOP_NOP, UFOP_MOV, UFOP_MOV, UFOP_MOV, UFOP_RET}));
	EXPECT_NE(sBackEnd.sParameters.uCompilerFlags2 & 0x100000u, 0u);
	EXPECT_EQ(sBackEnd.sParameters.eShaderType, 1u);
	/* A vertex program without gl_Position still has slot 0. */
	ASSERT_EQ(psResult->sVaryingSlots.ui32Count, 1u);
	const GLSLVaryingSlot &sSlot = psResult->sVaryingSlots.psSlots[0];
	EXPECT_EQ(sSlot.ui32Size, 4u);
	EXPECT_EQ(sSlot.i32Register, 0);
	EXPECT_EQ(sSlot.ui16Flags, 8u);
	EXPECT_EQ(psResult->ui32NumViews, 1u);
	EXPECT_EQ(sBackEnd.sParameters.auUsedOutputMask[0], 0xFu);
	sShader.psPrependedVertexProgram = nullptr;
}

/* A program given as one block is kept as the program only when nothing
 * is spliced into it; around a prepended or appended program finalisation
 * still builds a new array, and the given block goes back to the caller. */
TEST_F(GLSLCompileDriverTest, AGivenProgramIsKeptOnlyWhenNothingIsSplicedIn)
{
	UNIFLEX_INPUT_INST asExtra[2];
	for (UNIFLEX_INPUT_INST &sInst : asExtra)
	{
		QTSUniFlexInitInst(nullptr, &sInst);
		sInst.eOpCode = UFOP_NOP;
	}
	asExtra[0].psNext = &asExtra[1];
	GLSLPrependedVertexProgram sPrologue{asExtra, 1, {0, 0}};
	GLSLAppendedFragmentProgram sAppended{};
	sAppended.psInsert = asExtra;
	sAppended.ui32InsertCount = 1;
	const struct
	{
		const char *pszName;
		uint32_t eStage;
		bool bPrepend;
		bool bAppend;
		std::vector<uint32_t> aui32Opcodes;
		bool bTaken;
	} kCases[] = {
		{"nothing spliced", GLSL_SHADER_VERTEX, false, false, {UFOP_LABEL, UFOP_MOV, UFOP_MOV, UFOP_RET}, true},
		{"a prepended program",
	     GLSL_SHADER_VERTEX,
	     true,
	     false,
	     {UFOP_LABEL, UFOP_NOP, UFOP_MOV, UFOP_MOV, UFOP_RET},
	     false},
		{"an appended program",
	     GLSL_SHADER_FRAGMENT,
	     false,
	     true,
	     {UFOP_LABEL, UFOP_NOP, UFOP_MOV, UFOP_MOV, UFOP_CALL, UFOP_RET, UFOP_LABEL},
	     false},
	};
	MainProgram(2);
	bGiveInstructions = true;
	for (const auto &sCase : kCases)
	{
		SCOPED_TRACE(sCase.pszName);
		sShader.eShaderKind = sCase.eStage;
		sShader.psPrependedVertexProgram = sCase.bPrepend ? &sPrologue : nullptr;
		sShader.psAppendedFragmentProgram = sCase.bAppend ? &sAppended : nullptr;
		Compile();
		ASSERT_EQ(psResult->bSuccess, 1) << Log();
		EXPECT_EQ(sBackEnd.aui32Opcodes, sCase.aui32Opcodes);
		EXPECT_EQ(bInstructionsTaken, sCase.bTaken);
	}
	sShader.psPrependedVertexProgram = nullptr;
	sShader.psAppendedFragmentProgram = nullptr;
}

TEST_F(GLSLCompileDriverTest, PassThroughControlPointsAreLinkedOnlyForTheBackEnd)
{
	sShader.eShaderKind = GLSL_SHADER_TESSELLATION_CONTROL;
	sShader.ui32PassThroughRepeatCount = 3;
	sShader.ui32PassThroughVec4Count = 2;
	MainProgram(3); /* five instructions */
	for (uint32_t ui32Result : {uint32_t{UF_OK}, 1u})
	{
		ui32BackEndResult = ui32Result;
		sPrinted.clear();
		Compile();
		ASSERT_EQ(sBackEnd.aui32Opcodes.size(), 19u);
		const std::vector<uint32_t> aui32Nest(sBackEnd.aui32Opcodes.begin() + 4, sBackEnd.aui32Opcodes.end() - 1);
		EXPECT_EQ(aui32Nest, (std::vector<uint32_t>{UFOP_MOV, UFOP_GLSLLOOP, UFOP_BREAKC, UFOP_MOV, UFOP_GLSLLOOP,
		                                            UFOP_BREAKC, UFOP_GETICP, UFOP_SETOCP, UFOP_GLSLLOOPTAIL, UFOP_ADD,
		                                            UFOP_GLSLENDLOOP, UFOP_GLSLLOOPTAIL, UFOP_ADD, UFOP_GLSLENDLOOP}));
		EXPECT_EQ(sBackEnd.aui32Opcodes.back(), uint32_t{UFOP_RET});
		EXPECT_EQ(sBackEnd.asInstructions[6].asSrc[2].uNum, 3u);
		EXPECT_EQ(sBackEnd.asInstructions[9].asSrc[2].uNum, 2u);
		EXPECT_EQ(sBackEnd.asInstructions[10].asSrc[0].eRelativeIndex, UFREG_RELATIVEINDEX_REGISTER);
		EXPECT_EQ(sBackEnd.asInstructions[10].asSrc[0].uIndexRegNum, 4096u);
		EXPECT_EQ(sBackEnd.asInstructions[10].asSrc[1].uIndexRegNum, 4097u);
		/* The stored program, success or not, has its five again. */
		EXPECT_EQ(sBackEnd.ui32LengthAfter, 5u);
		EXPECT_EQ(psResult->bSuccess, ui32Result == UF_OK ? 1 : 0) << Log();
		EXPECT_EQ(sPrinted, "[Dump QLU Code]\n[Generate pass-through control points: 3 times of 2 vec4]\n"
		                    "[DumpEnd]\n");
		EXPECT_EQ(psResult->aui32TessControlWords[0], 8u);
		if (ui32Result == UF_OK)
		{
			ASSERT_NE(psResult->psProgram, nullptr);
			EXPECT_NE(psResult->psProgram->hardwareProgram, nullptr);
		}
		else
		{
			EXPECT_EQ(psResult->psProgram, nullptr);
			EXPECT_EQ(Log(), "Compile failed.\nERROR: internal error: the hardware compile failed with "
			                 "UF_ERR_INVALID_OPCODE (1)\n1 compilation errors. No code generated.\n\n");
		}
	}
}

TEST_F(GLSLCompileDriverTest, PassThroughBlockIsRemovedFromTheProgram)
{
	MainProgram(3);
	UNIFLEX_INPUT_INST *psFirst = &asWriter.front();
	UNIFLEX_INPUT_INST *psBlock = InsertPassThroughBlock(psFirst, 1, 1);
	ASSERT_NE(psBlock, nullptr);
	EXPECT_EQ(asWriter[3].psNext, psBlock);
	EXPECT_EQ(asWriter[4].psPrev, &psBlock[GLSL_PASS_THROUGH_INSTRUCTIONS - 1]);
	RemovePassThroughBlock(psBlock);
	EXPECT_EQ(asWriter[3].psNext, &asWriter[4]);
	EXPECT_EQ(asWriter[4].psPrev, &asWriter[3]);
	/* A one-instruction program gets none. */
	asWriter.front().psNext = nullptr;
	EXPECT_EQ(InsertPassThroughBlock(psFirst, 1, 1), nullptr);
}

TEST_F(GLSLCompileDriverTest, ComputeLocalSizeSelectsTheWideDispatchFlag)
{
	sShader.eShaderKind = GLSL_SHADER_COMPUTE;
	const struct
	{
		uint32_t x, y, z;
		bool bWide;
	} kCases[] = {{16, 8, 1, true}, {8, 8, 1, false}, {128, 3, 1, true}, {100, 1, 1, false}};
	for (const auto &sCase : kCases)
	{
		sContext.aiBuiltInLimits[GLSL_LIMIT_WORK_GROUP_SIZE] = static_cast<int32_t>(sCase.x);
		sContext.aiBuiltInLimits[GLSL_LIMIT_WORK_GROUP_SIZE + 1] = static_cast<int32_t>(sCase.y);
		sContext.aiBuiltInLimits[GLSL_LIMIT_WORK_GROUP_SIZE + 2] = static_cast<int32_t>(sCase.z);
		sParameters = UNIFLEX_SA_OFFSETS{};
		Compile();
		ASSERT_EQ(psResult->bSuccess, 1) << Log();
		EXPECT_EQ((sBackEnd.sParameters.uCompilerFlags & 0x10000u) != 0, sCase.bWide) << sCase.x << "x" << sCase.y;
		EXPECT_EQ(psResult->aui32ComputeLocalSize[0], sCase.x);
		EXPECT_EQ(sBackEnd.sParameters.eShaderType, 3u);
		EXPECT_EQ(sBackEnd.sParameters.auUsedOutputMask[1], 0xFFFFFFFFu);
		EXPECT_EQ(sBackEnd.sParameters.auUsedOutputMask[2], 0u);
		EXPECT_EQ(psResult->i32ComputeWord, -1);
	}
}

TEST_F(GLSLCompileDriverTest, SampleRateModes)
{
	sShader.eShaderKind = GLSL_SHADER_FRAGMENT;
	const struct
	{
		uint32_t ui32Setting;
		uint32_t ui32Mode, ui32Factor;
		bool bFlag;
	} kCases[] = {{0, 1, 1, false}, {1, 3, 2, true}, {3, 3, 8, true}};
	for (const auto &sCase : kCases)
	{
		sShader.ui32SampleRate = sCase.ui32Setting;
		sParameters = UNIFLEX_SA_OFFSETS{};
		Compile();
		ASSERT_EQ(psResult->bSuccess, 1) << Log();
		EXPECT_EQ(sBackEnd.sParameters.eMSAAMode, sCase.ui32Mode);
		EXPECT_EQ(sBackEnd.sParameters.uMSAAFactor, sCase.ui32Factor);
		EXPECT_EQ((sBackEnd.sParameters.uCompilerFlags & 0x400000u) != 0, sCase.bFlag);
	}
}

/* Flat fragment inputs in low and high slots, and output slots whose
 * registers lie beyond the 256-bit sets. */
void FlatAndFarSlots(GLSLUniflexProgramDesc &sDesc, GLSLVaryingSlotMap &sSlots)
{
	for (uint32_t k : {5u, 70u, 119u})
	{
		sDesc.usedSlots[(k + 1) / 32] |= 1u << ((k + 1) % 32);
		sDesc.bit2Slots[k / 32] |= 1u << (k % 32);
	}
	sDesc.usedSlots[9 / 32] |= 1u << 9; /* slot 8, smooth */
	free(sSlots.psSlots);
	sSlots.psSlots = static_cast<GLSLVaryingSlot *>(calloc(2, sizeof(GLSLVaryingSlot)));
	sSlots.ui32Count = 2;
	sSlots.psSlots[0] = GLSLVaryingSlot{4, 252, 0, 17, 63};
	sSlots.psSlots[1] = GLSLVaryingSlot{4, 560, 0, 17, 140};
}

TEST_F(GLSLCompileDriverTest, FlatSlotsAboveSixtyThreeAndFarRegistersStayInBounds)
{
	pfnAdjust = FlatAndFarSlots;
	sShader.eShaderKind = GLSL_SHADER_FRAGMENT;
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(psResult->aui32FlatSlots[0], 1u << 5);
	EXPECT_EQ(psResult->aui32FlatSlots[1], 0u);
	EXPECT_EQ(psResult->aui32HighFlatSlots[0], 1u << (70 - 64));
	EXPECT_EQ(psResult->aui32HighFlatSlots[1], 1u << (119 - 96));
	EXPECT_EQ(sBackEnd.sParameters.auOutputKind[5], 0x41u);
	EXPECT_EQ(sBackEnd.sParameters.auOutputKind[119], 0x41u);
	EXPECT_EQ(sBackEnd.sParameters.auOutputKind[8], 0x11u);

	/* A vertex program whose slots name registers 252 to 255 and 560 to
	 * 563: the first set gets the top four bits, nothing beyond it. */
	sShader.eShaderKind = GLSL_SHADER_VERTEX;
	sParameters = UNIFLEX_SA_OFFSETS{};
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(sBackEnd.sParameters.auUsedOutputMask[7], 0xF0000000u);
	for (uint32_t ui32Word : sBackEnd.sParameters.auUsedInputMask)
	{
		EXPECT_EQ(ui32Word, 0u);
	}
	EXPECT_EQ(sBackEnd.sParameters.auOutputKind[0], 0u);
}

/* A failed back end leaves no program the caller could take for output,
 * and the log names the back end's result. */
TEST_F(GLSLCompileDriverTest, FailedBackEndLeavesNoProgramAndNamesItsResult)
{
	const struct
	{
		uint32_t ui32Result;
		const char *pszName;
	} kCases[] = {{UF_ERR_INVALID_SRC_REG, "UF_ERR_INVALID_SRC_REG (3)"},
	              {UF_ERR_INTERNAL, "UF_ERR_INTERNAL (8)"},
	              {12, "Unknown Error (12)"}};
	for (const auto &sCase : kCases)
	{
		ui32BackEndResult = sCase.ui32Result;
		sRequest.ui32OutputOptions = GLSL_OUTPUT_PERFORMANCE_LINE | GLSL_OUTPUT_MESSAGES;
		Compile();
		const std::string sText = std::string("internal error: the hardware compile failed with ") + sCase.pszName;
		EXPECT_EQ(sBackEnd.ui32Calls, 1u);
		EXPECT_EQ(psResult->bSuccess, 0);
		EXPECT_EQ(psResult->psProgram, nullptr);
		EXPECT_EQ(psResult->psInfo, nullptr);
		EXPECT_EQ(psResult->sVaryingSlots.psSlots, nullptr);
		EXPECT_EQ(psResult->sVaryingSlots.ui32Count, 0u);
		EXPECT_EQ(Log().rfind("Compile failed.\n", 0), 0u) << Log();
		EXPECT_NE(Log().find(sText + "\n"), std::string::npos) << Log();
		/* The one error message, and no performance line on a failure. */
		ASSERT_EQ(psResult->ui32MessageCount, 1u);
		EXPECT_EQ(psResult->asMessages[0].eKind, GLSL_MESSAGE_ERROR);
		EXPECT_NE(std::string(psResult->asMessages[0].pszText).find(sText), std::string::npos);
	}
}

/* The translator's surfaces, as a translation with pixel local storage leaves them. */
const UNIFLEX_MRT_DESC *g_psSurface = nullptr;

TEST_F(GLSLCompileDriverTest, RenderTargetSetUpIsMadeFromTheSurfaces)
{
	sShader.eShaderKind = GLSL_SHADER_FRAGMENT;
	static UNIFLEX_MRT_DESC sSurface{};
	ASSERT_TRUE(QTSUniFlexCreateMRTDesc(0, 8, 4, 1, 2, &sSurface));
	g_psSurface = &sSurface;
	sSteps.finalise = [](GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult,
	                     GLSLProgramInterfaceInfo **ppsInfo, GLSLVaryingSlotMap *psSlots)
	{
		psState->sDriver.aui32SurfaceCounts[1] = 1;
		psState->sDriver.apsSurfaces[1] = g_psSurface;
		return HandMadeFinalise(psState, psResult, ppsInfo, psSlots);
	};
	SetGLSLCompileSteps(&sSteps);
	Compile();
	EXPECT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(sBackEnd.ui32Calls, 1u);
	EXPECT_EQ(sBackEnd.ui32SetupTargets, 1u);
	EXPECT_EQ(sBackEnd.ui32SetupOutputRegisters, 2u);
	EXPECT_EQ(sBackEnd.eFirstTargetDest, (uint32_t)UF_RT_REGISTERS);

	/* A surface the set-up refuses fails the compile before the back end. */
	sSurface.ui32IntermediateSizeInBytes = 0xFFFFFFF0;
	sBackEnd = BackEndRecord{};
	Compile();
	EXPECT_EQ(psResult->bSuccess, 0);
	EXPECT_EQ(sBackEnd.ui32Calls, 0u);
	EXPECT_NE(Log().find("render-target set-up could not be made"), std::string::npos) << Log();
}

TEST_F(GLSLCompileDriverTest, GeometryLayoutAndStreams)
{
	sShader.eShaderKind = GLSL_SHADER_GEOMETRY;
	/* The layout the front end records is reset per compile; a scripted
	 * front end writes it as the layout checks would. */
	sSteps.runFrontEnd = [](GLSLShaderCompileInfo *psInfo, GLSLTranslationResult **ppsResult, uint32_t *pui32Flags,
	                        GLSLMessageList *psList)
	{
		int32_t *pi32Limits = psInfo->psCompilerContext->aiBuiltInLimits;
		pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_PRIMITIVE] = GLSL_LAYOUT_TRIANGLES_ADJACENCY;
		pi32Limits[GLSL_LIMIT_GEOMETRY_OUTPUT_PRIMITIVE] = GLSL_LAYOUT_LINE_STRIP;
		pi32Limits[GLSL_LIMIT_MAX_OUTPUT_VERTICES] = 12;
		return ScriptedFrontEnd(psInfo, ppsResult, pui32Flags, psList);
	};
	SetGLSLCompileSteps(&sSteps);
	asWriter.clear();
	Append(UFOP_LABEL, UFREG_TYPE_LABEL, 0xFFFFFFFFu);
	Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, 0);
	asWriter.back().sDest.eType = UFREG_TYPE_OUTPUT;
	asWriter.back().sDest.uNum = 4;
	asWriter.back().sDest.u.byMask = 0x3;
	Append(UFOP_EMIT_STREAM, UFREG_TYPE_IMMEDIATE, 1);
	Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, 0);
	asWriter.back().sDest.eType = UFREG_TYPE_OUTPUT;
	asWriter.back().sDest.uNum = 300; /* beyond the set */
	asWriter.back().sDest.u.byMask = 0xF;
	Append(UFOP_EMIT_STREAM, UFREG_TYPE_IMMEDIATE, 0);
	Append(UFOP_RET, UFREG_TYPE_TEMP, 0);
	sSource.endOfMainIndex = 6;
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(psResult->ui32GeometryInputVertices, 6u);
	EXPECT_EQ(psResult->ui32GeometryOutputPrimitive, 2u);
	EXPECT_EQ(psResult->i32GeometryMaxVertices, 12);
	EXPECT_EQ(psResult->ui32GeometryInvocations, 1u);
	EXPECT_EQ(sBackEnd.sParameters.eShaderType, 2u);
	EXPECT_EQ(sBackEnd.sParameters.auStreamUsedOutputMask[0][0], 0x30u);
	EXPECT_EQ(sBackEnd.sParameters.abStreamEnabled[1], 1u);
	EXPECT_EQ(sBackEnd.sParameters.abStreamEnabled[0], 1u);
	EXPECT_EQ(sBackEnd.sParameters.auUsedOutputMask[0], 0u);
}

} // namespace

namespace
{

/* Hand-made programs of each stage through the real back end. */
TEST_F(GLSLCompileDriverTest, RoadGLSLCompileHandMadeProgramsThroughTheBackEnd)
{
	sSteps.compileToHw = QTSUniFlexCompileToHw;
	SetGLSLCompileSteps(&sSteps);
	for (uint32_t eStage : {GLSL_SHADER_VERTEX, GLSL_SHADER_COMPUTE, GLSL_SHADER_TESSELLATION_CONTROL})
	{
		sShader.eShaderKind = eStage;
		sShader.ui32PassThroughRepeatCount = 2;
		sShader.ui32PassThroughVec4Count = 1;
		sParameters = UNIFLEX_SA_OFFSETS{};
		sParameters.uNumAvailableTemporaries = 100;
		UNIFLEX_TESS_DESC sTess{};
		sTess.eDomain = UNIFLEX_TESS_DOMAIN_TRIANGLE;
		sParameters.psTessDesc = &sTess;
		asWriter.clear();
		Append(UFOP_LABEL, UFREG_TYPE_LABEL, 0xFFFFFFFFu);
		Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, 0x3F800000u);
		asWriter.back().sDest.eType = eStage == GLSL_SHADER_VERTEX ? UFREG_TYPE_OUTPUT : UFREG_TYPE_TEMP;
		asWriter.back().sDest.u.byMask = 0xF;
		Append(UFOP_RET, UFREG_TYPE_TEMP, 0);
		sSource.endOfMainIndex = 3;
		sPrinted.clear();
		Compile();
		/* The back end ends at its own stand-ins today; either way the
		 * result is whole and the dump markers frame its output. */
		if (psResult->bSuccess)
		{
			ASSERT_NE(psResult->psProgram, nullptr);
			EXPECT_NE(psResult->psProgram->hardwareProgram, nullptr);
		}
		else
		{
			EXPECT_NE(Log().find("internal error: the hardware compile failed with "), std::string::npos)
				<< Log() << sPrinted;
			EXPECT_EQ(psResult->psProgram, nullptr);
		}
		EXPECT_EQ(sPrinted.rfind("[Dump QLU Code]\n", 0), 0u) << sPrinted;
		/* The back end's input conversion takes every instruction made
		 * here, the pass-through loop nest included. */
		EXPECT_EQ(sPrinted.find("icvt_"), std::string::npos) << sPrinted;
		EXPECT_NE(sPrinted.find("[DumpEnd]\n"), std::string::npos);
		RecordProperty(std::string("stage") + std::to_string(eStage), psResult->bSuccess ? "compiled" : sPrinted);
		if (eStage == GLSL_SHADER_TESSELLATION_CONTROL)
		{
			/* Factor locations 0 to 5, the output and patch sizes. */
			EXPECT_EQ(sTess.auInnerFactorLocation[1], 5u);
			EXPECT_EQ(sTess.uOutputControlPointStride, 0u);
			EXPECT_EQ(sTess.uInputControlPointSize, 8u);
		}
		sParameters.psTessDesc = nullptr;
	}
}

} // namespace

namespace
{

/* Ranges of buffers 0 and 1 and of the const-storage buffer, as the
 * translation leaves them. */
void BufferRanges(GLSLUniflexProgramDesc &sDesc, GLSLVaryingSlotMap &)
{
	static uint32_t aui32Buffer0[2][2] = {{0, 8}, {16, 20}};
	static uint32_t aui32Static[1][2] = {{4, 12}};
	sDesc.bufferRanges[0] = GLSLRangeList{2, aui32Buffer0};
	sDesc.constRanges = GLSLRangeList{1, aui32Static};
}

TEST_F(GLSLCompileDriverTest, ConstantBufferDescriptorsLastOnlyForTheBackEnd)
{
	pfnAdjust = BufferRanges;
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	const UNIFLEX_SA_OFFSETS &sSeen = sBackEnd.sParameters;
	EXPECT_NE(sSeen.uCompilerFlags & 0x8u, 0u);
	EXPECT_NE(sSeen.uCompilerFlags2 & 0x10u, 0u);
	EXPECT_EQ(sSeen.asConstBuffDesc[0].uStaticRangeCount, 2u);
	EXPECT_EQ(sSeen.asConstBuffDesc[UF_CONSTBUFFERID_STATIC_CONSTANTS].uStaticRangeCount, 1u);
	EXPECT_EQ(sSeen.asConstBuffDesc[1].uStaticRangeCount, 0u);
	/* The caller's record keeps no pointer into the finished compile. */
	EXPECT_EQ(sParameters.asConstBuffDesc[0].psStaticRanges, nullptr);
	EXPECT_EQ(sParameters.asConstBuffDesc[UF_CONSTBUFFERID_STATIC_CONSTANTS].uStaticRangeCount, 0u);

	/* With the context's buffer-0 value, buffer 0 is a whole buffer. */
	sContext.ui32Buffer0Value = 5;
	Compile();
	EXPECT_EQ(sBackEnd.sParameters.asConstBuffDesc[0].uStaticRangeCount, 0u);
	EXPECT_EQ(sBackEnd.sParameters.asConstBuffDesc[0].uBufferValue, 4u);
	sContext.ui32Buffer0Value = 0;
}

/* The writer's constant tables, which a run-time index may walk, are
 * declared to the back end as ranges of the static-constant buffer. */
TEST_F(GLSLCompileDriverTest, WriterConstantTablesAreRangesOfTheStaticConstants)
{
	static const uint32_t aui32Tables[2][2] = {{0, 8}, {12, 16}};
	sSource.writerConstRangeCount = 2;
	sSource.writerConstRanges = aui32Tables;
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_NE(sBackEnd.sParameters.uCompilerFlags & 0x8u, 0u);
	EXPECT_EQ(sBackEnd.sParameters.asConstBuffDesc[UF_CONSTBUFFERID_STATIC_CONSTANTS].uStaticRangeCount, 2u);
}

/* Uniform-block arrays: {first buffer, instance count, active instances,
 * indexed at run time}, pushed on the program's block list. */
void BlockArrays(GLSLProgramInterfaceInfo &sInfo)
{
	static const struct
	{
		int32_t i32Buffer, i32Instances, i32Active;
		uint8_t ui8Indexed;
	} kBlocks[] = {
		{2, 4, 3, 1},  /* indexed: its active buffers 2 to 4 */
		{8, 2, 2, 0},  /* only constant indices */
		{10, 1, 1, 1}, /* no array */
	};
	for (const auto &sBlock : kBlocks)
	{
		auto *psEntry = static_cast<GLSLInterfaceEntry *>(calloc(1, sizeof(GLSLInterfaceEntry)));
		psEntry->storage = 7;
		auto *psNode = static_cast<GLSLInterfaceBlockNode *>(calloc(1, sizeof(GLSLInterfaceBlockNode)));
		psNode->entry = psEntry;
		psNode->bufferIndex = sBlock.i32Buffer;
		psNode->instanceDims = sBlock.i32Instances > 1 ? sBlock.i32Instances : 0;
		psNode->instanceCount = sBlock.i32Instances;
		psNode->activeInstances = sBlock.i32Active;
		psNode->indexedAccess = sBlock.ui8Indexed;
		psNode->next = sInfo.blocks;
		sInfo.blocks = psNode;
	}
}

TEST_F(GLSLCompileDriverTest, RunTimeIndexedBlockArraysAreTheBuffersABufferIndexSelectsAmong)
{
	pfnAdjustInfo = BlockArrays;
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	ASSERT_EQ(sBackEnd.asConstRanges.size(), 1u);
	EXPECT_EQ(sBackEnd.asConstRanges[0].uRangeStart, 2u);
	EXPECT_EQ(sBackEnd.asConstRanges[0].uRangeEnd, 5u);
	/* The list lives for the back end's call only. */
	EXPECT_EQ(sParameters.uConstRangeCount, 0u);
	EXPECT_EQ(sParameters.psConstRanges, nullptr);
}

} // namespace

namespace
{

/* The front end lists a tessellation-evaluation shader's outputs when asked;
 * the list is the driver's to free once the front end succeeded. */
bool CollectingFrontEnd(GLSLShaderCompileInfo *psInfo, GLSLTranslationResult **ppsResult, uint32_t *pui32Flags,
                        GLSLMessageList *psList)
{
	psInfo->psCollectedOutputs = static_cast<GLSLCollectedOutput *>(calloc(2, sizeof(GLSLCollectedOutput)));
	psInfo->psCollectedOutputs[0] = GLSLCollectedOutput{strdup("a"), 1, 4};
	psInfo->psCollectedOutputs[1] = GLSLCollectedOutput{strdup("b"), 2, 4};
	psInfo->ui32CollectedOutputCount = 2;
	return GLSLCompileDriverTest::ScriptedFrontEndForTests(psInfo, ppsResult, pui32Flags, psList);
}

TEST_F(GLSLCompileDriverTest, CollectedOutputsAndTessellationEvaluationDefaults)
{
	sShader.eShaderKind = GLSL_SHADER_TESSELLATION_EVALUATION;
	sShader.bCollectOutputs = 1;
	sSteps.runFrontEnd = CollectingFrontEnd;
	SetGLSLCompileSteps(&sSteps);
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(sShader.psCollectedOutputs, nullptr);
	EXPECT_EQ(sShader.ui32CollectedOutputCount, 0u);
	/* Spacing and vertex order not declared: equal_spacing and ccw. */
	EXPECT_EQ(psResult->aui32TessEvaluationWords[1], 14u);
	EXPECT_EQ(psResult->aui32TessEvaluationWords[2], 18u);
	EXPECT_EQ(sBackEnd.sParameters.eShaderType, 5u);

	/* A failed front end leaves the list with the caller. */
	sScript.ui32Errors = 1;
	Compile();
	ASSERT_NE(sShader.psCollectedOutputs, nullptr);
	EXPECT_EQ(sShader.ui32CollectedOutputCount, 2u);
	for (uint32_t i = 0; i < sShader.ui32CollectedOutputCount; i++)
	{
		free(sShader.psCollectedOutputs[i].pszName);
	}
	free(sShader.psCollectedOutputs);
	sShader.psCollectedOutputs = nullptr;
}

} // namespace

namespace
{

/* No hardware program record can be had; the program as the back end
 * would have seen it is noted for the length check. */
UNIFLEX_HW *NoHardwareProgram()
{
	return nullptr;
}

TEST_F(GLSLCompileDriverTest, FailedHardwareRecordUnlinksThePassThroughBlock)
{
	sShader.eShaderKind = GLSL_SHADER_TESSELLATION_CONTROL;
	sShader.ui32PassThroughRepeatCount = 3;
	sShader.ui32PassThroughVec4Count = 2;
	sSteps.allocateHardwareProgram = NoHardwareProgram;
	SetGLSLCompileSteps(&sSteps);
	sSteps.releaseTranslation = [](GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult)
	{
		GLSLCompileDriverTest::NoteProgram(psState->sDriver.psInstructionArray);
		GLSLCompileDriverTest::ReleaseForTests(psState, psResult);
	};
	SetGLSLCompileSteps(&sSteps);
	Compile();
	EXPECT_EQ(psResult->bSuccess, 0);
	EXPECT_EQ(Log(), "Compile failed.\n");
	EXPECT_EQ(sBackEnd.ui32Calls, 0u);
	/* The finalised program is five instructions again, the block gone,
	 * and the failed compile hands none back. */
	EXPECT_EQ(sBackEnd.ui32LengthAfter, 5u);
	EXPECT_EQ(psResult->psProgram, nullptr);
}

} // namespace

namespace
{

/* The writer's memory tables: an indexed private array (tag 1) and, for a
 * compute shader, a local block (tag 1) holding the work-group IDs. */
const UNIFLEX_INDEXABLE_TEMP_SIZE kPrivateMemory[2] = {{0, 0}, {1, 8}};
const UNIFLEX_LOCAL_MEMORY_REGION kLocalMemory[2] = {{0, 4, 0xFFFFFFFFu, 0, 0}, {1, 4, 0, 0, 0}};

void GiveWriterMemoryTables(GLSLFinalisationSource *psSource)
{
	psSource->privateMemoryCount = 2;
	psSource->privateMemory = kPrivateMemory;
	psSource->localMemoryCount = 2;
	psSource->localMemory = kLocalMemory;
	psSource->workGroupIdBlock = 1;
	psSource->workGroupIdPositions[0] = 0;
	psSource->workGroupIdPositions[1] = 1;
	psSource->workGroupIdPositions[2] = 2;
}

/* The back end sees the writer's tables, whose tags the program's registers
 * carry; local memory only in a compute shader. The caller's record comes
 * back as it was given. */
TEST_F(GLSLCompileDriverTest, WriterMemoryTablesReachTheBackEndOnly)
{
	GiveWriterMemoryTables(&sSource);
	for (uint32_t eStage : {GLSL_SHADER_COMPUTE, GLSL_SHADER_FRAGMENT})
	{
		SCOPED_TRACE(eStage);
		sShader.eShaderKind = eStage;
		sParameters = UNIFLEX_SA_OFFSETS{};
		sParameters.uWorkGroupValueRegion = 0xFFFFFFFFu;
		Compile();
		ASSERT_EQ(psResult->bSuccess, 1) << Log();
		const UNIFLEX_SA_OFFSETS &sSeen = sBackEnd.sParameters;
		EXPECT_EQ(sSeen.uIndexableTempArrayCount, 2u);
		EXPECT_EQ(sSeen.psIndexableTempArraySize, kPrivateMemory);
		const bool bCompute = eStage == GLSL_SHADER_COMPUTE;
		EXPECT_EQ(sSeen.uLocalMemoryCount, bCompute ? 2u : 0u);
		EXPECT_EQ(sSeen.asLocalMem, bCompute ? kLocalMemory : nullptr);
		EXPECT_EQ(sSeen.uWorkGroupValueRegion, bCompute ? 1u : 0xFFFFFFFFu);
		EXPECT_EQ(sSeen.auWorkGroupValueOffset[2], bCompute ? 2u : 0u);
		EXPECT_EQ(sParameters.uIndexableTempArrayCount, 0u);
		EXPECT_EQ(sParameters.psIndexableTempArraySize, nullptr);
		EXPECT_EQ(sParameters.uLocalMemoryCount, 0u);
		EXPECT_EQ(sParameters.asLocalMem, nullptr);
		EXPECT_EQ(sParameters.uWorkGroupValueRegion, 0xFFFFFFFFu);
	}
	/* Without writer tables the caller's stay. */
	sSource = GLSLFinalisationSource{};
	for (uint16_t &ui16Register : sSource.workGroupRegisters)
	{
		ui16Register = 0xFFFF;
	}
	const UNIFLEX_INDEXABLE_TEMP_SIZE asCallers[1] = {{3, 4}};
	sParameters = UNIFLEX_SA_OFFSETS{};
	sParameters.uIndexableTempArrayCount = 1;
	sParameters.psIndexableTempArraySize = asCallers;
	Compile();
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(sBackEnd.sParameters.psIndexableTempArraySize, asCallers);
}

/* A compute shader whose registers name the writer's private array and
 * local block by tag compiles through the real back end, which without the
 * writer's tables stops at its checks on those tags. */
TEST_F(GLSLCompileDriverTest, RoadGLSLCompileTaggedMemoryThroughTheBackEnd)
{
	sSteps.compileToHw = QTSUniFlexCompileToHw;
	SetGLSLCompileSteps(&sSteps);
	sShader.eShaderKind = GLSL_SHADER_COMPUTE;
	GiveWriterMemoryTables(&sSource);
	sSource.workGroupIdBlock = 0xFFFFFFFFu;
	auto Register = [](UFREG_TYPE eType, uint32_t ui32Num, uint32_t ui32Tag)
	{
		UNIFLEX_REGISTER sRegister{};
		sRegister.eType = eType;
		sRegister.uNum = ui32Num;
		sRegister.eFormat = UF_REGFORMAT_U32;
		sRegister.uArrayTag = ui32Tag;
		return sRegister;
	};
	auto Indexed = [](UNIFLEX_REGISTER sRegister)
	{
		sRegister.eRelativeIndex = UFREG_RELATIVEINDEX_REGISTER;
		sRegister.eIndexRegType = UFREG_TYPE_TEMP;
		sRegister.uIndexRegNum = 1;
		sRegister.uIndexStride = 4;
		return sRegister;
	};
	asWriter.clear();
	Append(UFOP_LABEL, UFREG_TYPE_LABEL, 0xFFFFFFFFu);
	/* r1.x = 1; private[r1].x = 7; r2.x = private[r1].x; local[0].x = r2.x */
	Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, 1);
	asWriter.back().asSrc[0].eFormat = UF_REGFORMAT_U32;
	asWriter.back().sDest = Register(UFREG_TYPE_TEMP, 1, 0);
	asWriter.back().sDest.u.byMask = 1;
	Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, 7);
	asWriter.back().asSrc[0].eFormat = UF_REGFORMAT_U32;
	asWriter.back().sDest = Indexed(Register(UFREG_TYPE_INDEXABLETEMP, 0, 1));
	asWriter.back().sDest.u.byMask = 1;
	Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, 0);
	asWriter.back().asSrc[0] = Indexed(Register(UFREG_TYPE_INDEXABLETEMP, 0, 1));
	asWriter.back().sDest = Register(UFREG_TYPE_TEMP, 2, 0);
	asWriter.back().sDest.u.byMask = 1;
	Append(UFOP_MOV, UFREG_TYPE_TEMP, 2);
	asWriter.back().asSrc[0].eFormat = UF_REGFORMAT_U32;
	asWriter.back().sDest = Register(UFREG_TYPE_LOCAL, 0, 1);
	asWriter.back().sDest.u.byMask = 1;
	Append(UFOP_RET, UFREG_TYPE_TEMP, 0);
	sSource.endOfMainIndex = static_cast<uint32_t>(asWriter.size());
	sParameters = UNIFLEX_SA_OFFSETS{};
	sParameters.uNumAvailableTemporaries = 100;
	sParameters.uWorkGroupValueRegion = 0xFFFFFFFFu;
	sPrinted.clear();
	Compile();
	EXPECT_EQ(sPrinted.find("uArrayTag == 0"), std::string::npos) << sPrinted;
	EXPECT_EQ(sPrinted.find("uIndexableTempArrayCount"), std::string::npos) << sPrinted;
	ASSERT_EQ(psResult->bSuccess, 1) << Log() << sPrinted;
	EXPECT_NE(psResult->psProgram->hardwareProgram, nullptr);
}

} // namespace
