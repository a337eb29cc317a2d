/*
 * Release of the arrays of a compiled program.
 */
#include <stddef.h>

#include "qlu.h"

// Takes the pointer by reference so that the caller's own field becomes null along with the
// release; a second cleanup of the same program then finds null and skips the callback.
template <typename T> static void FreeBlock(const UNIFLEX_CONTEXT *psContext, T *&psBlock)
{
    if (psBlock != nullptr)
        psContext->pfnFree(psContext->pvUserData, (void *)psBlock);
    psBlock = nullptr;
}

// Releases what psHw points to and zeroes the matching counts, but leaves the structure itself to
// the caller.
void QTSCleanupUniflexHw(UNIFLEX_CONTEXT *psContext, UNIFLEX_HW *psHw)
{
    if (psContext == NULL || psContext->pfnFree == NULL || psHw == NULL)
        return;

    FreeBlock(psContext, psHw->psIterationList);
    psHw->uIterationCount = 0;
    psHw->uNumConstantEntries = 0;

    // The buffer maps hold blocks of their own, so they are released while the table array and its
    // count are still intact.
    if (psHw->psConstantTables != NULL) {
        for (uint32_t uTable = 0; uTable < psHw->uNumConstantTables; uTable++) {
            for (UNIFLEX_CONSTANT_BUFFER_MAP &sMap : psHw->psConstantTables[uTable].asBufferMap) {
                FreeBlock(psContext, sMap.psMemoryConstants);
                FreeBlock(psContext, sMap.psRegisterConstants);
                sMap.uNumMemoryConstants = 0;
                sMap.uNumRegisterConstants = 0;
            }
        }
    }
    FreeBlock(psContext, psHw->psConstantTables);
    psHw->uNumConstantTables = 0;

    FreeBlock(psContext, psHw->puSecondaryCode);
    psHw->uSecondaryCodeSize = 0;
    psHw->auCodeInfo[0] = 0;
    FreeBlock(psContext, psHw->puMainCode);
    psHw->uMainCodeSize = 0;
    psHw->auMainCodeInfo[0] = 0;

    FreeBlock(psContext, psHw->puWordArray);
    psHw->uWordArrayCount = 0;
    FreeBlock(psContext, psHw->pvExtraBlock);
    while (psHw->psLineList != NULL) {
        // The link is read before its record goes. For A then B: B is saved, A is freed, B becomes
        // the head, and B's null link ends the loop.
        UNIFLEX_HW_LINE_RECORD *psNext = psHw->psLineList->psNext;
        FreeBlock(psContext, psHw->psLineList);
        psHw->psLineList = psNext;
    }
    psHw->uLineListCount = 0;
    FreeBlock(psContext, psHw->puByteArray);
    psHw->uByteArrayCount = 0;
    FreeBlock(psContext, psHw->psPairArray);
    psHw->uPairArrayCount = 0;
}
