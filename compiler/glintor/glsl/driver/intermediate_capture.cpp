/*
 * Keeps a translated shader's surviving tokens, with the extension state
 * they were read under, as the GLSL intermediate, so that a later compile
 * can start from the tokens. The texts are copied into the record's own
 * pool, so the record does not depend on the compile's string pools.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "api/glsl_intermediate.h"
#include "glsl/driver/front_end.h"
#include "glsl/extensions.h"
#include "glsl/scan/token.h"

/* The index of a snapshot (by the address a marker pair carries) in the
 * units' snapshots taken in order, or -1. */
static int64_t SnapshotIndex(const GLSLCaptureSource &sSource, const void *pvSnapshot)
{
	int64_t i64Index = 0;
	for (uint32_t u = 0; u < sSource.ui32UnitCount; u++)
	{
		const GLSLExtensionState *psUnit = sSource.ppsUnits[u];
		for (uint32_t i = 0; i < psUnit->ui32SnapshotCount; i++, i64Index++)
		{
			if (psUnit->ppui32Snapshots[i] == pvSnapshot)
			{
				return i64Index;
			}
		}
	}
	return -1;
}

static bool Capture(GLSLCompilerPrivateState *psPrivate, const GLSLCaptureSource &sSource, GLSLIntermediate *psRecord)
{
	uint32_t ui32Snapshots = 0;
	for (uint32_t u = 0; u < sSource.ui32UnitCount; u++)
	{
		ui32Snapshots += sSource.ppsUnits[u]->ui32SnapshotCount;
	}
	if (ui32Snapshots != 0)
	{
		psRecord->paui32Snapshots = static_cast<uint32_t(*)[4]>(calloc(ui32Snapshots, sizeof(uint32_t[4])));
		if (psRecord->paui32Snapshots == nullptr)
		{
			return false;
		}
		psRecord->ui32SnapshotCount = ui32Snapshots;
		uint32_t ui32Next = 0;
		for (uint32_t u = 0; u < sSource.ui32UnitCount; u++)
		{
			const GLSLExtensionState *psUnit = sSource.ppsUnits[u];
			for (uint32_t i = 0; i < psUnit->ui32SnapshotCount; i++)
			{
				memcpy(psRecord->paui32Snapshots[ui32Next++], psUnit->ppui32Snapshots[i], sizeof(uint32_t[4]));
			}
		}
	}
	if (sSource.ui32TokenCount != 0)
	{
		psRecord->psTokens =
			static_cast<GLSLIntermediateToken *>(calloc(sSource.ui32TokenCount, sizeof(GLSLIntermediateToken)));
		if (psRecord->psTokens == nullptr)
		{
			return false;
		}
		psRecord->ui32TokenCount = sSource.ui32TokenCount;
	}
	char acIndex[16];
	for (uint32_t i = 0; i < sSource.ui32TokenCount; i++)
	{
		const GLSLToken &sToken = sSource.psTokens[i];
		const char *pszText = sToken.pszText != nullptr ? sToken.pszText : "";
		if (sToken.eKind == GLSL_TOKEN_INTCONSTANT && i > 0 &&
		    sSource.psTokens[i - 1].eKind == GLSL_TOKEN_EXTENSION_STATE_MARKER)
		{
			const int64_t i64Index = SnapshotIndex(sSource, sToken.pszLineStart);
			if (i64Index < 0)
			{
				return false;
			}
			snprintf(acIndex, sizeof(acIndex), "%d", static_cast<int>(i64Index));
			pszText = acIndex;
		}
		const char *pszCopy = CopyIntermediatePoolText(&psRecord->psTextPool, pszText);
		if (pszCopy == nullptr)
		{
			return false;
		}
		psRecord->psTokens[i].eKind = sToken.eKind;
		psRecord->psTokens[i].pszText = pszCopy;
	}
	psRecord->ui32Version = psPrivate->sLanguage.ui32Version;
	const GLSLExtensionSets &sSets = psPrivate->sExtensions.sUnit.sSets;
	memcpy(psRecord->aui32EnabledExtensions, sSets.aui32Enabled, sizeof(psRecord->aui32EnabledExtensions));
	memcpy(psRecord->aui32WarnExtensions, sSets.aui32Warn, sizeof(psRecord->aui32WarnExtensions));
	return true;
}

bool CaptureGLSLIntermediate(GLSLCompilerPrivateState *psPrivate, const GLSLCaptureSource &sSource)
{
	GLSLIntermediate *&psRecord = psPrivate->sFrontEnd.psCaptured;
	GLSLFreeIntermediate(&psRecord);
	psRecord = static_cast<GLSLIntermediate *>(calloc(1, sizeof(GLSLIntermediate)));
	if (psRecord == nullptr || !Capture(psPrivate, sSource, psRecord))
	{
		GLSLFreeIntermediate(&psRecord);
		return false;
	}
	/* The translation this compile saved travels with its intermediate. */
	GLSLPipelineSettings &sPipeline = psPrivate->sPipeline;
	if (!sPipeline.ui8CompileFromIntermediate && sPipeline.psIntermediate != nullptr)
	{
		psRecord->pui8Attached = sPipeline.psIntermediate->pui8Attached;
		psRecord->ui32AttachedSize = sPipeline.psIntermediate->ui32AttachedSize;
		sPipeline.psIntermediate->pui8Attached = nullptr;
		sPipeline.psIntermediate->ui32AttachedSize = 0;
		GLSLFreeIntermediate(&sPipeline.psIntermediate);
	}
	return true;
}
