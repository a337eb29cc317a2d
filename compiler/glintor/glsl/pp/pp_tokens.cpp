/*
 * Manages the memory of preprocessor tokens and offers helpers to walk a token list and copy it
 * out. New tokens come from a free list first, then from a block allocated up front, then from
 * single heap allocations. Released tokens return to the free list, and memory goes back to the
 * system only when the whole pool is released.
 */
#include <cstdlib>
#include <cstring>

#include "glsl/pp/preprocessor.h"

bool InitPPTokenPool(GLSLPPTokenPool *psPool, uint32_t ui32Elements)
{
	memset(psPool, 0, sizeof(*psPool));
	psPool->ui32ElementSize = sizeof(GLSLPPToken);
	const uint32_t ui32Count = ui32Elements != 0 ? ui32Elements : 1;
	psPool->psBlockStart = static_cast<GLSLPPToken *>(malloc(static_cast<size_t>(ui32Count) * sizeof(GLSLPPToken)));
	if (psPool->psBlockStart == nullptr)
	{
		return false;
	}
	psPool->psBump = psPool->psBlockStart;
	psPool->psBlockEnd = psPool->psBlockStart + ui32Count;
	return true;
}

GLSLPPToken *AllocPPToken(GLSLPPTokenPool *psPool)
{
	GLSLPPToken *psToken;
	bool bHeap = false;
	if (psPool->psFreeList != nullptr)
	{
		psToken = psPool->psFreeList;
		psPool->psFreeList = psToken->psNext;
		bHeap = psToken->ui8HeapNode != 0;
	}
	else if (psPool->psBump != nullptr && psPool->psBump < psPool->psBlockEnd)
	{
		psToken = psPool->psBump++;
	}
	else
	{
		psToken = static_cast<GLSLPPToken *>(malloc(sizeof(GLSLPPToken)));
		if (psToken == nullptr)
		{
			return nullptr;
		}
		bHeap = true;
		/* Heap nodes are chained once, so the release of the pool finds every one. */
		psToken->psNextHeapNode = psPool->psHeapNodes;
		psPool->psHeapNodes = psToken;
	}
	// The heap link is saved across the clearing. A reused heap node is still in the middle of
	// that chain, and losing its link would cut the nodes behind it off from ReleasePPTokenPool.
	GLSLPPToken *psNextHeap = bHeap ? psToken->psNextHeapNode : nullptr;
	memset(psToken, 0, sizeof(*psToken));
	psToken->ui8HeapNode = bHeap ? 1 : 0;
	psToken->psNextHeapNode = psNextHeap;
	return psToken;
}

void ReleasePPToken(GLSLPPTokenPool *psPool, GLSLPPToken *psToken)
{
	psToken->psNext = psPool->psFreeList;
	psToken->psPrevious = nullptr;
	psPool->psFreeList = psToken;
}

// Accepts any token of a chain and rewinds to its start, so a part of a list must be unlinked
// first or the whole list is released.
void ReleasePPTokenChain(GLSLPPTokenPool *psPool, GLSLPPToken *psToken)
{
	if (psToken == nullptr)
	{
		return;
	}
	while (psToken->psPrevious != nullptr)
	{
		psToken = psToken->psPrevious;
	}
	while (psToken != nullptr)
	{
		// Read first, because releasing the token reuses its link for the free list.
		GLSLPPToken *psNext = psToken->psNext;
		ReleasePPToken(psPool, psToken);
		psToken = psNext;
	}
}

void ReleasePPTokenPool(GLSLPPTokenPool *psPool)
{
	while (psPool->psHeapNodes != nullptr)
	{
		GLSLPPToken *psNext = psPool->psHeapNodes->psNextHeapNode;
		free(psPool->psHeapNodes);
		psPool->psHeapNodes = psNext;
	}
	free(psPool->psBlockStart);
	memset(psPool, 0, sizeof(*psPool));
}

// The search begins behind psToken and stops before psEnd; a null psEnd means the rest of the
// list.
GLSLPPToken *NextSignificantToken(GLSLPPToken *psToken, GLSLPPToken *psEnd)
{
	for (GLSLPPToken *psNext = psToken != nullptr ? psToken->psNext : nullptr; psNext != nullptr && psNext != psEnd;
	     psNext = psNext->psNext)
	{
		const uint32_t eKind = psNext->sToken.eKind;
		if (eKind != GLSL_TOKEN_WHITESPACE && eKind != GLSL_TOKEN_LINE_END && eKind != GLSL_TOKEN_BACKSLASH &&
		    eKind != GLSL_TOKEN_END_OF_INPUT && !IsPPMarkerKind(eKind))
		{
			return psNext;
		}
	}
	return nullptr;
}

bool CollectPreprocessedTokens(const GLSLPPToken *psFirst, GLSLToken **ppsTokens, uint32_t *pui32Count)
{
	uint32_t ui32Count = 0;
	for (const GLSLPPToken *psToken = psFirst; psToken != nullptr; psToken = psToken->psNext)
	{
		ui32Count += psToken->ui8Skip == 0;
	}
	// At least one element is requested, so that an empty result is not mistaken for a failure.
	// The caller owns the array.
	GLSLToken *psTokens = static_cast<GLSLToken *>(malloc((ui32Count != 0 ? ui32Count : 1) * sizeof(GLSLToken)));
	if (psTokens == nullptr)
	{
		return false;
	}
	uint32_t i = 0;
	for (const GLSLPPToken *psToken = psFirst; psToken != nullptr; psToken = psToken->psNext)
	{
		if (psToken->ui8Skip == 0)
		{
			psTokens[i++] = psToken->sToken;
		}
	}
	*ppsTokens = psTokens;
	*pui32Count = ui32Count;
	return true;
}
