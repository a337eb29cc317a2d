/*
 * Updates the interface entries in place, by stage: a geometry program gets its first gl_Layer
 * output tagged, a fragment program its first gl_Layer input, and other stages are left alone. For
 * fragment programs a version row then decides whether the user outputs are checked as well. That
 * check makes two passes over the entries: the first counts the outputs and looks for missing
 * locations, the second claims locations in a byte map to find overflow and overlap.
 */
#include "api/output_checks.h"

#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "api/program_interface.h"
#include "glsl/diagnostics.h"
#include "glsl/version_gating.h"

namespace
{

const uint32_t kStorageVertexOut = 10;
const uint32_t kStorageFragmentIn = 11;
const uint32_t kStorageFragmentOut = 12;
const uint32_t kStorageFragmentInOut = 20;
const int32_t kBuiltInLayer = 123;

void MarkLayer(GLSLProgramInterfaceInfo *psInfo, uint32_t eStorage)
{
	for (uint32_t i = 0; i < psInfo->ui32EntryCount; i++)
	{
		GLSLInterfaceEntry &sEntry = psInfo->psEntries[i];
		if (sEntry.storage == eStorage && sEntry.pszName != nullptr && strcmp(sEntry.pszName, "gl_Layer") == 0)
		{
			sEntry.builtinId = kBuiltInLayer;
			return;
		}
	}
}

// A builtinId of 0 separates declared outputs from built-in ones, so entries with a built-in ID
// take no part in the count or the location map.
bool IsUserFragmentOutput(const GLSLInterfaceEntry &sEntry)
{
	return (sEntry.storage == kStorageFragmentOut || sEntry.storage == kStorageFragmentInOut) && sEntry.builtinId == 0;
}

bool HasLocation(const GLSLInterfaceEntry &sEntry)
{
	return sEntry.layoutCount != 0 && sEntry.layouts != nullptr && sEntry.layouts[0].set != 0;
}

/* The locations an output takes: its used outer size times every inner
 * declared size. */
int64_t LocationCount(const GLSLInterfaceEntry &sEntry)
{
	// Dimension 0 is skipped because arraySize stands in for it, and an inner dimension of 0 or
	// less counts as 1. An arraySize of 2 with dimensions {4, 3} gives 2 * 3 = 6.
	int64_t i64Count = sEntry.arraySize;
	for (uint32_t d = 1; d < sEntry.arrayDimCount && sEntry.arrayDims != nullptr; d++)
	{
		i64Count *= sEntry.arrayDims[d] > 0 ? sEntry.arrayDims[d] : 1;
	}
	return i64Count;
}

void CheckFragmentOutputs(GLSLCompilerPrivateState *psState, GLSLProgramInterfaceInfo *psInfo)
{
	GLSLMessageList *psList = CompileMessageList(psState);
	uint32_t ui32Outputs = 0;
	GLSLInterfaceEntry *psFirst = nullptr;
	bool bMissing = false;
	for (uint32_t i = 0; i < psInfo->ui32EntryCount; i++)
	{
		GLSLInterfaceEntry &sEntry = psInfo->psEntries[i];
		if (!IsUserFragmentOutput(sEntry))
		{
			continue;
		}
		psFirst = psFirst != nullptr ? psFirst : &sEntry;
		ui32Outputs++;
		bMissing = bMissing || !HasLocation(sEntry);
	}
	if (ui32Outputs == 0)
	{
		return;
	}
	if (bMissing)
	{
		if (ui32Outputs > 1)
		{
			ReportErrorNoLocation(psList, "Fragment shader has multiple outputs but missing layout for some outputs\n");
			return;
		}
		/* Its location entry is the first of its layout list; a lone output
		 * without one cannot be given a location to check. */
		if (psFirst->layoutCount == 0 || psFirst->layouts == nullptr)
		{
			return;
		}
		// Setting the entry itself makes HasLocation true for it, so the second pass checks the
		// lone output like one with a declared location.
		psFirst->layouts[0].set = 1;
		psFirst->layouts[0].value = 0;
	}
	const int32_t i32DrawBuffers = psState->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_DRAW_BUFFERS];
	const size_t uMapSize = i32DrawBuffers > 0 ? static_cast<size_t>(i32DrawBuffers) : 0;
	// The extra byte keeps the request above zero: calloc may return null for zero bytes, which
	// would be taken for a failed allocation.
	auto *pui8Used = static_cast<uint8_t *>(calloc(uMapSize + 1, 1));
	if (pui8Used == nullptr)
	{
		CountInternalError(psState);
		return;
	}
	for (uint32_t i = 0; i < psInfo->ui32EntryCount; i++)
	{
		const GLSLInterfaceEntry &sEntry = psInfo->psEntries[i];
		if (!IsUserFragmentOutput(sEntry) || !HasLocation(sEntry))
		{
			continue;
		}
		const int32_t i32Location = sEntry.layouts[0].value;
		const int64_t i64Count = LocationCount(sEntry);
		// This test must come before the map is touched, as it keeps the indices below the map
		// size. With 4 draw buffers, location 3 and a count of 2 give 5 and are reported, while
		// location 2 gives 4 and passes.
		if (i32Location < 0 || int64_t{i32Location} + i64Count > i32DrawBuffers)
		{
			ReportErrorNoLocation(
				psList,
				"Fragment shader output %s at location %d with array size %d uses locations greater than the "
				"MAX_DRAW_BUFFERS (%d).\n",
				sEntry.pszName, i32Location, static_cast<int32_t>(sEntry.arraySize), i32DrawBuffers);
			break;
		}
		bool bCollision = false;
		// Claims persist from one output to the next: one at location 0 with a count of 2 sets
		// bytes 0 and 1, so a later one at location 1 collides.
		for (int64_t l = i32Location; l < i32Location + i64Count && !bCollision; l++)
		{
			bCollision = pui8Used[l] != 0;
			pui8Used[l] = 1;
		}
		if (bCollision)
		{
			ReportErrorNoLocation(psList,
			                      "Fragment output %s at location %d with array size %d has location collision.\n",
			                      sEntry.pszName, i32Location, static_cast<int32_t>(sEntry.arraySize));
			break;
		}
	}
	free(pui8Used);
}

} // namespace

void CheckProgramOutputs(GLSLCompilerPrivateState *psState, uint32_t eStage, GLSLProgramInterfaceInfo *psInfo)
{
	if (psInfo == nullptr || psInfo->psEntries == nullptr)
	{
		return;
	}
	if (eStage == GLSL_SHADER_GEOMETRY)
	{
		MarkLayer(psInfo, kStorageVertexOut);
		return;
	}
	if (eStage != GLSL_SHADER_FRAGMENT)
	{
		return;
	}
	const GLSLCompilerContext *psContext = psState->psCompilerContext;
	const bool bChecked = IsVersionRowAvailableFor(psContext->eLanguage, psState->sLanguage.ui32Version,
	                                               psContext->ui32ContextVersion, GLSL_ROW_UNNAMED_218);
	MarkLayer(psInfo, kStorageFragmentIn);
	if (bChecked)
	{
		CheckFragmentOutputs(psState, psInfo);
	}
}
