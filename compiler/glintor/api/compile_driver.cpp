/*
 * Takes one compile request through the front end, finalisation and the optional hardware compile,
 * and returns a result record that carries an info log even when the compile fails. The stages
 * share the compiler's private state: it is reset first, filled as the stages run, and then either
 * handed to the result or freed. Messages gather in a list local to the compile, which the private
 * state points at only while the compile runs. The log and the message copies are therefore made
 * last, just before that list is released. Front end, finalisation and translation release are
 * called through a replaceable table.
 */
#include "api/compile_driver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/compiled_program.h"
#include "api/compiler_private_state.h"
#include "api/hardware_compile.h"
#include "api/info_log.h"
#include "api/program_finalisation.h"
#include "glsl/diagnostics.h"
#include "glsl/driver/front_end.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/sema/symbol_table.h"
#include "passes/compile_stack.h"

namespace
{

// Finalisation is followed by an early call to this, and ReleaseTranslation calls it again.
// Clearing the pointer makes the second call do nothing. The table leaves the private state's list
// before it is destroyed, so the list never holds a dead entry.
void ReleaseTranslationSymbols(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult)
{
	if (psResult->symbolTable != nullptr)
	{
		DetachSymbolTable(psState->sSymbols.psSymbolTableList, psResult->symbolTable);
		DestroySymbolTable(psResult->symbolTable);
		psResult->symbolTable = nullptr;
	}
}

void ReleaseTranslation(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult)
{
	ReleaseTranslationSymbols(psState, psResult);
	DestroyCompileHolder(psResult->holder);
	free(psResult);
}

UNIFLEX_HW *AllocateHardwareProgram()
{
	return static_cast<UNIFLEX_HW *>(calloc(1, sizeof(UNIFLEX_HW)));
}

// The entries are positional and must keep the member order of GLSLCompileSteps.
const GLSLCompileSteps kRealSteps = {RunGLSLFrontEnd, FinaliseUniflexProgram, QTSUniFlexCompileToHw,
                                     AllocateHardwareProgram, ReleaseTranslation};
// Holds only a pointer, so a table passed to SetGLSLCompileSteps must stay alive until it has been
// replaced and no compile still uses it.
std::atomic<const GLSLCompileSteps *> g_psSteps{&kRealSteps};

/* Resets what the front end and the translator leave for this compile. */
void ResetCompileState(GLSLCompilerPrivateState *psState, GLSLShaderCompileInfo *psShader, GLSLMessageList *psList)
{
	GLSLCompilerContext *psContext = psState->psCompilerContext;
	int32_t *pi32Limits = psContext->aiBuiltInLimits;
	psState->psMessageList = psList;
	GLSLCompileDriverState &sDriver = psState->sDriver;
	// Must come before the whole structure is overwritten, which would lose the pointer. It is
	// usually null here, because a compile hands its block to the result.
	free(sDriver.pvTranslatorBlock);
	sDriver = GLSLCompileDriverState{};
	sDriver.psShader = psShader;

	GLSLLayoutResults &sLayout = psState->sLayout;
	sLayout = GLSLLayoutResults{};
	// The defaults come from the context's limits, so the layout results start with usable values
	// before the front end runs.
	for (uint32_t i = 0; i < 3; i++)
	{
		sLayout.aui32WorkGroupSize[i] = static_cast<uint32_t>(pi32Limits[GLSL_LIMIT_WORK_GROUP_SIZE + i]);
	}
	sLayout.ui32AdvancedBlendSupport = static_cast<uint32_t>(pi32Limits[GLSL_LIMIT_ADVANCED_BLEND_SUPPORT]);
	sLayout.ui8OutputMemoryMode = psShader->bOutputMemoryMode;

	// The limits belong to the context and outlive a compile. Those a shader of this stage can
	// change are set back here, or one shader's layout would carry over into the next.
	switch (psShader->eShaderKind)
	{
	case GLSL_SHADER_VERTEX:
		pi32Limits[GLSL_LIMIT_NUM_VIEWS] = -1;
		break;
	case GLSL_SHADER_GEOMETRY:
		pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_VERTICES] = 3;
		// RecordGeometryLayout copies this value as it is, so -1 reaches the result if nothing
		// replaces it.
		pi32Limits[GLSL_LIMIT_MAX_OUTPUT_VERTICES] = -1;
		pi32Limits[GLSL_LIMIT_INVOCATIONS] = 1;
		pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_PRIMITIVE] = 0;
		pi32Limits[GLSL_LIMIT_GEOMETRY_OUTPUT_PRIMITIVE] = 0;
		break;
	case GLSL_SHADER_TESSELLATION_CONTROL:
		pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_VERTICES] = 32;
		pi32Limits[GLSL_LIMIT_MAX_OUTPUT_VERTICES] = 32;
		pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES] = 0;
		pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES_FIXED] = 0;
		break;
	case GLSL_SHADER_TESSELLATION_EVALUATION:
		pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_VERTICES] = 32;
		pi32Limits[GLSL_LIMIT_MAX_OUTPUT_VERTICES] = 32;
		pi32Limits[GLSL_LIMIT_TESS_PRIMITIVE_MODE] = 0;
		pi32Limits[GLSL_LIMIT_TESS_SPACING] = 0;
		pi32Limits[GLSL_LIMIT_TESS_VERTEX_ORDER] = 0;
		pi32Limits[GLSL_LIMIT_TESS_POINT_MODE] = 0;
		break;
	default:
		break;
	}
}

/* Geometry layout results as the result records them. */
void RecordGeometryLayout(const int32_t *pi32Limits, GLSLCompiledUniflexProgram *psProgram)
{
	/* By layout id of the primitive: points, lines, lines_adjacency,
	 * triangles, triangles_adjacency. */
	switch (pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_PRIMITIVE])
	{
	case GLSL_LAYOUT_POINTS:
		psProgram->ui32GeometryInputVertices = 1;
		break;
	case GLSL_LAYOUT_LINES:
		psProgram->ui32GeometryInputVertices = 2;
		break;
	// Each of the line's two ends has one adjacent vertex, which makes four; a triangle with
	// adjacency likewise has 3 + 3 = 6.
	case GLSL_LAYOUT_LINES_ADJACENCY:
		psProgram->ui32GeometryInputVertices = 4;
		break;
	case GLSL_LAYOUT_TRIANGLES:
		psProgram->ui32GeometryInputVertices = 3;
		break;
	case GLSL_LAYOUT_TRIANGLES_ADJACENCY:
		psProgram->ui32GeometryInputVertices = 6;
		break;
	default:
		psProgram->ui32GeometryInputVertices = 0;
		break;
	}
	// The result uses its own small codes here, not layout ids; 0 means none of the three output
	// primitives was found.
	switch (pi32Limits[GLSL_LIMIT_GEOMETRY_OUTPUT_PRIMITIVE])
	{
	case GLSL_LAYOUT_POINTS:
		psProgram->ui32GeometryOutputPrimitive = 1;
		break;
	case GLSL_LAYOUT_LINE_STRIP:
		psProgram->ui32GeometryOutputPrimitive = 2;
		break;
	case GLSL_LAYOUT_TRIANGLE_STRIP:
		psProgram->ui32GeometryOutputPrimitive = 3;
		break;
	default:
		psProgram->ui32GeometryOutputPrimitive = 0;
		break;
	}
	psProgram->i32GeometryMaxVertices = pi32Limits[GLSL_LIMIT_MAX_OUTPUT_VERTICES];
	psProgram->ui32GeometryInvocations = static_cast<uint32_t>(pi32Limits[GLSL_LIMIT_INVOCATIONS]);
}

/* The messages of one severity, in list order, appended to the log. */
void AppendMessages(InfoLog *psLog, const GLSLMessageList *psList, uint32_t eSeverity)
{
	for (uint32_t i = 0; i < psList->ui32MessageCount; i++)
	{
		const GLSLMessage *psMessage = GetRecordedMessage(psList, i);
		if (psMessage->eSeverity == eSeverity && psMessage->sText.pszText != nullptr)
		{
			// The text goes in as an argument, not as the format, so a percent sign in a message
			// is printed as it stands.
			InfoLogPrintf(psLog, "%s", psMessage->sText.pszText);
		}
	}
}

// Copies errors and warnings, in list order, into the result's fixed array and skips other
// severities. The copies belong to the result, because the list's own texts are released at the
// end of the compile. Copying stops at GLSL_RESULT_MESSAGE_LIMIT, counting entries that are
// already there.
void CopyMessages(const GLSLMessageList *psList, GLSLCompiledUniflexProgram *psProgram)
{
	for (uint32_t i = 0; i < psList->ui32MessageCount && psProgram->ui32MessageCount < GLSL_RESULT_MESSAGE_LIMIT; i++)
	{
		const GLSLMessage *psMessage = GetRecordedMessage(psList, i);
		uint32_t eKind;
		if (psMessage->eSeverity == GLSL_SEVERITY_ERROR)
		{
			eKind = GLSL_MESSAGE_ERROR;
		}
		else if (psMessage->eSeverity == GLSL_SEVERITY_WARNING)
		{
			eKind = GLSL_MESSAGE_WARNING;
		}
		else
		{
			continue;
		}
		// A message without text is kept as an empty string, whereas the info log leaves it out.
		char *pszCopy = strdup(psMessage->sText.pszText != nullptr ? psMessage->sText.pszText : "");
		if (pszCopy == nullptr)
		{
			// When memory runs out, the entries copied so far stay valid and counted.
			return;
		}
		psProgram->asMessages[psProgram->ui32MessageCount++] = GLSLCompiledMessage{pszCopy, eKind};
		(eKind == GLSL_MESSAGE_ERROR ? psProgram->ui32ErrorEntries : psProgram->ui32WarningEntries)++;
	}
}

void AddPerformanceLine(GLSLMessageList *psList, GLSLCompiledUniflexProgram *psProgram)
{
	const char *pszFormat =
		"Estimated Instruction Cycle Count (lower is better): average case: %.1ff, worst case: %.1ff";
	const int i32Length = snprintf(nullptr, 0, pszFormat, 0.0, 0.0);
	char *pszText = i32Length >= 0 ? static_cast<char *>(malloc(static_cast<size_t>(i32Length) + 1)) : nullptr;
	if (pszText != nullptr && psProgram->ui32MessageCount < GLSL_RESULT_MESSAGE_LIMIT)
	{
		snprintf(pszText, static_cast<size_t>(i32Length) + 1, pszFormat, 0.0, 0.0);
		psProgram->asMessages[psProgram->ui32MessageCount++] = GLSLCompiledMessage{pszText, GLSL_MESSAGE_PERFORMANCE};
		return;
	}
	free(pszText);
	ReportWarningNoLocation(psList, "Failed to log performance estimate");
}

/* The request as four 64-bit words: the two 32-bit words share the first. */
void CopyRequestWords(const GLSLCompileRequest *psRequest, uint64_t aui64Words[4])
{
	// The flags take the low half: flags 5 and reserved 1 give 0x0000000100000005.
	aui64Words[0] =
		static_cast<uint64_t>(psRequest->ui32RequestFlags) | (static_cast<uint64_t>(psRequest->ui32Reserved) << 32);
	aui64Words[1] = reinterpret_cast<uintptr_t>(psRequest->ppsHardwareParameters);
	aui64Words[2] = reinterpret_cast<uintptr_t>(psRequest->psShader);
	aui64Words[3] = psRequest->ui32OutputOptions;
}

// Internal errors count as well, although the log's summary mentions only ordinary errors and
// warnings.
bool HasErrors(const GLSLMessageList &sList)
{
	return sList.ui32ErrorCount != 0 || sList.ui32InternalErrorCount != 0;
}

} // namespace

void SetGLSLCompileSteps(const GLSLCompileSteps *psSteps)
{
	g_psSteps.store(psSteps != nullptr ? psSteps : &kRealSteps);
}

const GLSLCompileSteps &GetGLSLCompileSteps()
{
	return *g_psSteps.load();
}

// The summary is composed first, since its length is needed to size the log, but it is printed
// last. The caller owns the returned text. The size includes the terminating zero and stays 0 when
// no log can be made.
char *BuildCompileInfoLog(const GLSLMessageList *psList, bool bFailed, uint32_t *pui32Size)
{
	*pui32Size = 0;
	std::string sSummary;
	char acLine[400];
	if (psList->ui32WarningCount != 0)
	{
		snprintf(acLine, sizeof(acLine), "%d compilation warnings.\n\n", static_cast<int>(psList->ui32WarningCount));
		sSummary += acLine;
	}
	if (psList->ui32ErrorCount != 0)
	{
		// The error count can run past the number of recorded messages; the added words tell the
		// reader that the list above is cut.
		snprintf(acLine, sizeof(acLine), "%d compilation errors%s. No code generated.\n\n",
		         static_cast<int>(psList->ui32ErrorCount),
		         psList->ui32ErrorCount > GLSL_MAX_RECORDED_ERRORS ? " (only first 100 errors reported)" : "");
		sSummary += acLine;
	}
	// The 20 leaves room for the failure line, which is 16 characters long. The texts counted
	// below must be the same ones AppendMessages prints, or the log would be sized wrongly.
	uint64_t ui64Size = 20 + sSummary.size();
	for (uint32_t i = 0; i < psList->ui32MessageCount; i++)
	{
		const GLSLMessage *psMessage = GetRecordedMessage(psList, i);
		if ((psMessage->eSeverity == GLSL_SEVERITY_ERROR || psMessage->eSeverity == GLSL_SEVERITY_WARNING) &&
		    psMessage->sText.pszText != nullptr)
		{
			ui64Size += strlen(psMessage->sText.pszText);
		}
	}
	InfoLog sLog{};
	if (!InfoLogInit(&sLog, ui64Size + 1))
	{
		return nullptr;
	}
	if (bFailed)
	{
		InfoLogPrintf(&sLog, "%s", "Compile failed.\n");
	}
	AppendMessages(&sLog, psList, GLSL_SEVERITY_ERROR);
	AppendMessages(&sLog, psList, GLSL_SEVERITY_WARNING);
	InfoLogPrintf(&sLog, "%s", sSummary.c_str());
	*pui32Size = static_cast<uint32_t>(sLog.ui64WritePos) + 1;
	return sLog.pszText;
}

namespace
{

// Every path after the state reset must clear psMessageList before returning, because it points at
// a local of this function. Failures past the front end do not return early: they clear bSuccess
// and fall through to the common cleanup, which also builds the log.
GLSLCompiledUniflexProgram *CompileToUniflex(const GLSLCompileRequest *psRequest)
{
	GLSLShaderCompileInfo *psShader = psRequest != nullptr ? psRequest->psShader : nullptr;
	GLSLCompilerContext *psContext = psShader != nullptr ? psShader->psCompilerContext : nullptr;
	GLSLCompilerPrivateState *psState = psContext != nullptr ? psContext->psPrivateState : nullptr;
	if (psState == nullptr || !psContext->bInitialised)
	{
		/* No compiler to report through: an empty failed result. */
		auto *psProgram = static_cast<GLSLCompiledUniflexProgram *>(calloc(1, sizeof(GLSLCompiledUniflexProgram)));
		if (psProgram != nullptr)
		{
			psProgram->pszInfoLog = strdup("Compile failed.\n");
			// The line has 16 characters, and the terminating zero makes 17, counted as
			// BuildCompileInfoLog does.
			psProgram->ui32InfoLogSize = psProgram->pszInfoLog != nullptr ? 17 : 0;
		}
		return psProgram;
	}
	const GLSLCompileSteps &sSteps = GetGLSLCompileSteps();
	GLSLMessageList sList{};
	ResetCompileState(psState, psShader, &sList);
	GLSLCompileDriverState &sDriver = psState->sDriver;

	auto *psProgram = static_cast<GLSLCompiledUniflexProgram *>(calloc(1, sizeof(GLSLCompiledUniflexProgram)));
	if (psProgram == nullptr)
	{
		// The reset has already installed the message list, so the error can be counted; the
		// pointer is then cleared because the list goes away with this call.
		CountInternalError(psState);
		psState->psMessageList = nullptr;
		return nullptr;
	}
	psProgram->eShaderKind = psShader->eShaderKind;
	psProgram->ui32Flags = psRequest->ui32RequestFlags;
	// Cleared before the front end runs, so that the value copied into the result below belongs to
	// this shader alone.
	psState->sVariableUse.ui8PrimitiveIdRead = 0;

	GLSLTranslationResult *psTranslation = nullptr;
	// The front end gets the result's copy of the flags and may change it. The decisions below
	// read the request's flags, which stay as the caller gave them.
	const bool bFrontEnd = sSteps.runFrontEnd(psShader, &psTranslation, &psProgram->ui32Flags, &sList);
	/* The front end may have been left with the list; it is ours again. */
	psState->psMessageList = &sList;
	sDriver.sExtensions = psState->sExtensions.sUnit.sSets;

	// The captured intermediate moves to the result, and the state's pointer is cleared so that it
	// has one owner. If the caller supplied the intermediate, nothing is handed over.
	if (!psShader->bIntermediateSupplied)
	{
		psProgram->psIntermediate = psState->sFrontEnd.psCaptured;
		psState->sFrontEnd.psCaptured = nullptr;
	}
	// Ownership moves here too; a pointer left behind would be freed by the next compile's reset
	// while the result still uses it.
	psProgram->pvTranslatorBlock = sDriver.pvTranslatorBlock;
	sDriver.pvTranslatorBlock = nullptr;
	psProgram->bPrimitiveIdRead = psState->sVariableUse.ui8PrimitiveIdRead;

	bool bSuccess = bFrontEnd;
	// A parse-only compile skips all of this, and its success is the front end's answer alone.
	if (!psShader->bParseOnly)
	{
		if (bFrontEnd)
		{
			CopyRequestWords(psRequest, psProgram->aui64Request);
			psProgram->sVaryingSlots = GLSLVaryingSlotMap{};
			const bool bNoHardware = (psRequest->ui32RequestFlags & GLSL_REQUEST_NO_HARDWARE_CODE) != 0;
			const bool bHasParameters =
				psRequest->ppsHardwareParameters != nullptr && psRequest->ppsHardwareParameters[0] != nullptr;
			/* Every compile that reaches the back end reads the first
			 * parameter record, whatever its flag value. */
			if (!bNoHardware && !bHasParameters)
			{
				CountInternalError(psState);
				ReleaseProgramContents(psState, psProgram);
				bSuccess = false;
			}
			else
			{
				// Reads the limits after the front end has had its chance to replace the defaults
				// set by the reset.
				if (psShader->eShaderKind == GLSL_SHADER_GEOMETRY)
				{
					RecordGeometryLayout(psContext->aiBuiltInLimits, psProgram);
				}
				GLSLProgramInterfaceInfo *psInfo = nullptr;
				psProgram->psProgram = sSteps.finalise(psState, psTranslation, &psInfo, &psProgram->sVaryingSlots);
				psProgram->psInfo = psInfo;
				/* Finalisation is the last reader of the program's symbols;
				 * with a temporary for every checked expression they are a
				 * large part of what the front library holds, and need not
				 * stay through the hardware compile. */
				if (psTranslation != nullptr)
				{
					ReleaseTranslationSymbols(psState, psTranslation);
				}
				// Both the program and its interface info are needed; either one missing counts as
				// an internal error.
				if (psProgram->psProgram == nullptr || psInfo == nullptr)
				{
					CountInternalError(psState);
					ReleaseProgramContents(psState, psProgram);
					bSuccess = false;
				}
				else
				{
					// The length is that of the destination, so optionBlock must hold at least as
					// many bytes.
					memcpy(psProgram->aui32PositionPattern, psProgram->psProgram->optionBlock,
					       sizeof(psProgram->aui32PositionPattern));
					// Finalisation can hand back a program and still have recorded errors; no
					// hardware compile is made then.
					if (HasErrors(sList))
					{
						ReleaseProgramContents(psState, psProgram);
						bSuccess = false;
					}
					else
					{
						// Only the symbols have been released so far, so the translation can still
						// be read. It may be null when replaced steps supply none.
						psProgram->ui32TranslatorValue = psTranslation != nullptr ? psTranslation->barrierCount : 0;
						psProgram->bSeparateShaderObjects =
							TestAndMarkExtension(GLSL_EXT_EXT_SEPARATE_SHADER_OBJECTS, &sDriver.sExtensions);
						psProgram->bPixelLocalStorage2 =
							TestAndMarkExtension(GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2, &sDriver.sExtensions);
						if (!bNoHardware)
						{
							// The first parameter record is known to be present here, since a
							// request that wants hardware code without one was turned away above.
							bSuccess = RunHardwareCompile(psState, psRequest->ppsHardwareParameters[0], psProgram);
						}
						else
						{
							/* The instruction array and the placement tables
							 * the descriptor points at go with this compile,
							 * as after a hardware compile: the caller keeps
							 * no pointer into them. */
							ReleaseUniflexProgramDesc(psState->psUniflexContext, psProgram->psProgram, false);
						}
					}
				}
			}
			/* A failed front end leaves a collected-output list with the
			 * caller. */
			if (psShader->bCollectOutputs && psShader->psCollectedOutputs != nullptr)
			{
				// The names are freed before the array that holds them, and the caller's fields
				// are then cleared so that it sees an empty list. This happens whether or not the
				// later stages succeeded.
				for (uint32_t i = 0; i < psShader->ui32CollectedOutputCount; i++)
				{
					free(psShader->psCollectedOutputs[i].pszName);
				}
				free(psShader->psCollectedOutputs);
				psShader->psCollectedOutputs = nullptr;
				psShader->ui32CollectedOutputCount = 0;
			}
			// Catches errors that were recorded by a stage which nevertheless reported success.
			if (HasErrors(sList))
			{
				bSuccess = false;
			}
			/* A failed compile hands back no program the caller could take
			 * for its output; the log says why. */
			if (!bSuccess)
			{
				// Some failing branches above have already released the contents, so
				// ReleaseProgramContents must accept a program it has emptied before.
				ReleaseProgramContents(psState, psProgram);
			}
			else if ((psRequest->ui32OutputOptions & GLSL_OUTPUT_PERFORMANCE_LINE) != 0 && bSuccess)
			{
				AddPerformanceLine(&sList, psProgram);
			}
		}
	}

	if (psTranslation != nullptr)
	{
		// Comes after the last use of the translation, which the stages above read from and borrow
		// tables of.
		sSteps.releaseTranslation(psState, psTranslation);
	}
	// The next reset overwrites these pointers without freeing them, so they have to be released
	// here on every path, a failed front end included.
	free(sDriver.psInstructionArray);
	sDriver.psInstructionArray = nullptr;
	free(sDriver.pui32StaticConstBits);
	sDriver.pui32StaticConstBits = nullptr;
	FreePlacementTables(psState);
	DestroyBuiltInSymbolTable(psContext);

	// Built once no stage can add another message, and before the texts are released below.
	psProgram->pszInfoLog = BuildCompileInfoLog(&sList, !bSuccess, &psProgram->ui32InfoLogSize);
	if ((psRequest->ui32OutputOptions & GLSL_OUTPUT_MESSAGES) != 0)
	{
		// A performance line, if there is one, already holds the first entry, so it comes before
		// the errors and warnings and uses up one place of the limit.
		CopyMessages(&sList, psProgram);
	}
	ReleaseMessageListTexts(&sList);
	psState->psMessageList = nullptr;
	// The shader record belongs to the caller and may be gone after this call, so the state keeps
	// no pointer to it.
	sDriver.psShader = nullptr;
	psProgram->bSuccess = bSuccess ? 1 : 0;
	return psProgram;
}

} // namespace

// The whole compile, including its local message list, runs inside OnCompileStack. A null request
// is accepted and yields the empty failed result, or null if even that cannot be allocated.
GLSLCompiledUniflexProgram *GLSLCompileToUniflex(const GLSLCompileRequest *psRequest)
{
	return OnCompileStack<GLSLCompiledUniflexProgram *>([&] { return CompileToUniflex(psRequest); });
}
