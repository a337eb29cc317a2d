/*
 * Releases the result of a compile: the program descriptor, the interface record with its nested
 * entries and block list, and then the result record itself. GLSLFreeCompiledUniflexProgram goes
 * through ReleaseProgramContents, which can also empty a result while keeping the record. Pointers
 * into the translation are cleared without being freed, while the hardware program is cleaned up
 * by the back end before its memory is freed.
 */
#include "api/compiled_program.h"

#include <cstdlib>

#include "api/compiler_private_state.h"
#include "api/program_interface.h"

namespace
{

void ClearRangeArray(GLSLRangeList &sList)
{
	// The count is left as it was, so a non-zero count does not prove that the pairs are still
	// there.
	if (sList.count != 0)
	{
		sList.pairs = nullptr;
	}
}

void ClearRangeList(GLSLRangeList &sList)
{
	// Unlike ClearRangeArray, this resets the count together with the pointer.
	if (sList.count != 0)
	{
		sList = GLSLRangeList{};
	}
}

} // namespace

void ReleaseUniflexProgramDesc(UNIFLEX_CONTEXT *psContext, GLSLUniflexProgramDesc *psDesc, bool bFree)
{
	if (psDesc == nullptr)
	{
		return;
	}
	/* These arrays belong to the translation, which the compile releases
	 * on its own. */
	psDesc->instructions = nullptr;
	for (uint32_t i = 0; i < 16; i++)
	{
		ClearRangeArray(psDesc->bufferRanges[i]);
		psDesc->bufferRangeBytes[i] = nullptr;
	}
	ClearRangeArray(psDesc->constRanges);
	ClearRangeArray(psDesc->fragmentInputRanges);
	ClearRangeArray(psDesc->register6Ranges);
	ClearRangeList(psDesc->fourthRanges);
	ClearRangeList(psDesc->register11Ranges);
	psDesc->staticConstBits = nullptr;
	psDesc->register14Ranges = nullptr;
	psDesc->samplerSlots = nullptr;
	psDesc->samplerShadow = nullptr;
	// With bFree false the descriptor and its hardware program stay allocated for the caller.
	if (!bFree)
	{
		return;
	}
	if (psDesc->hardwareProgram != nullptr)
	{
		QTSCleanupUniflexHw(psContext, psDesc->hardwareProgram);
		free(psDesc->hardwareProgram);
	}
	free(psDesc);
}

namespace
{

void FreeEntryContents(GLSLInterfaceEntry &sEntry)
{
	free(sEntry.pszName);
	free(sEntry.pszTypeName);
	free(sEntry.layouts);
	free(sEntry.arrayDims);
	// Members are entries themselves, so their contents go first, recursively, and then the array
	// that holds them.
	for (uint32_t i = 0; i < sEntry.memberCount && sEntry.members != nullptr; i++)
	{
		FreeEntryContents(sEntry.members[i]);
	}
	free(sEntry.members);
	free(sEntry.subroutines);
	free(sEntry.symbolString);
}

} // namespace

void FreeProgramInterfaceInfo(GLSLProgramInterfaceInfo *psInfo)
{
	if (psInfo == nullptr)
	{
		return;
	}
	for (uint32_t i = 0; i < psInfo->ui32EntryCount && psInfo->psEntries != nullptr; i++)
	{
		FreeEntryContents(psInfo->psEntries[i]);
	}
	free(psInfo->psEntries);
	free(psInfo->writerBits);
	free(psInfo->constantImage);
	free(psInfo->defaultImage);
	free(psInfo->staticConstImage);
	for (GLSLInterfaceBlockNode *psNode = psInfo->blocks; psNode != nullptr;)
	{
		// The link is read before the node is freed, since it is gone afterwards.
		GLSLInterfaceBlockNode *psNext = psNode->next;
		/* A block without an instance name owns the entry describing it. */
		if (!psNode->entryIsListed && psNode->entry != nullptr)
		{
			FreeEntryContents(*psNode->entry);
			free(psNode->entry);
		}
		free(psNode);
		psNode = psNext;
	}
	free(psInfo);
}

void ReleaseProgramContents(GLSLCompilerPrivateState *psState, GLSLCompiledUniflexProgram *psProgram)
{
	UNIFLEX_CONTEXT *psContext = psState != nullptr ? psState->psUniflexContext : nullptr;
	ReleaseUniflexProgramDesc(psContext, psProgram->psProgram, true);
	FreeProgramInterfaceInfo(psProgram->psInfo);
	psProgram->psInfo = nullptr;
	free(psProgram->pvTranslatorBlock);
	// Cleared pointers let the record go through a later release without freeing these blocks
	// twice.
	psProgram->psProgram = nullptr;
	psProgram->pvTranslatorBlock = nullptr;
	free(psProgram->sVaryingSlots.psSlots);
	psProgram->sVaryingSlots = GLSLVaryingSlotMap{};
	GLSLFreeIntermediate(&psProgram->psIntermediate);
}

void GLSLFreeCompiledUniflexProgram(GLSLCompilerContext *psContext, GLSLCompiledUniflexProgram *psProgram)
{
	if (psProgram == nullptr)
	{
		return;
	}
	ReleaseProgramContents(psContext != nullptr ? psContext->psPrivateState : nullptr, psProgram);
	free(psProgram->pszInfoLog);
	// The limit bounds the walk even if the count is larger.
	for (uint32_t i = 0; i < psProgram->ui32MessageCount && i < GLSL_RESULT_MESSAGE_LIMIT; i++)
	{
		free(psProgram->asMessages[i].pszText);
	}
	free(psProgram);
}
