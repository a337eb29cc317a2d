/*
 * The rename index of a liveness record: for every temporary, the block
 * live sets that hold it, so that renaming a temporary (register
 * allocation does it often) touches only those sets instead of every
 * block's. Lists may keep a set the temporary has since left; users check
 * membership before acting. Everything lives in the compile's pool.
 */
#include "opt/renameindex.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "opt/liveness.h"

// A table maps the number of a temporary to a growing array of live set pointers; it does not own
// the sets. BuildRenameIndex attaches the table to psLiveness->psRenameMap and walks the blocks of
// each function, where IndexSet enumerates a set and IndexTemp passes each temporary on to
// RenameIndexAdd. RenameIndexSets hands out the list of one temporary, and FreeRenameIndex returns
// the memory to the pool. Without a table, adding and freeing do nothing and a query reports an
// empty list.
typedef struct _RENAME_LIST {
    REGISTER_LIVESET **apsSets;
    uint32_t uCount;
    uint32_t uCapacity;
} RENAME_LIST;

struct _LIVESET_RENAME_INDEX {
    // Fixed when the table is built: temporaries numbered from here on are not indexed, and
    // RenameIndexAdd ignores them silently.
    uint32_t uNumRegs;
    RENAME_LIST *asLists; /* by temporary number */
};

void RenameIndexAdd(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, uint32_t uTemp,
                    REGISTER_LIVESET *psSet)
{
    LIVESET_RENAME_INDEX *psIndex = psLiveness->psRenameMap;
    if (psIndex == NULL || uTemp >= psIndex->uNumRegs)
        return;
    RENAME_LIST *psList = &psIndex->asLists[uTemp];
    if (psList->uCount == psList->uCapacity) {
        // The capacity runs 0, 4, 8, 16, so the fifth set of a temporary grows its list from 4 to
        // 8. uCapacity changes only after PoolRealloc, which needs the old size as well.
        uint32_t uNewCapacity = psList->uCapacity == 0 ? 4 : psList->uCapacity * 2;
        psList->apsSets = static_cast<REGISTER_LIVESET **>(PoolRealloc(
            psState, psList->apsSets, psList->uCapacity * (uint32_t)sizeof(REGISTER_LIVESET *),
            uNewCapacity * (uint32_t)sizeof(REGISTER_LIVESET *)));
        psList->uCapacity = uNewCapacity;
    }
    // Nothing checks for duplicates, so a set added twice for one temporary appears twice in its
    // list.
    psList->apsSets[psList->uCount++] = psSet;
}

struct INDEX_SET_CONTEXT {
    COMPILER_STATE *psState;
    LIVENESS_INFO *psLiveness;
    REGISTER_LIVESET *psSet;
};

static void IndexTemp(void *pvContext, uint32_t uTemp)
{
    INDEX_SET_CONTEXT *psContext = static_cast<INDEX_SET_CONTEXT *>(pvContext);
    RenameIndexAdd(psContext->psState, psContext->psLiveness, uTemp, psContext->psSet);
}

/* The hand-over is live nearly everywhere in the other programs: it is taken out a word at a
 * time rather than asked about register by register. */
static void IndexSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, REGISTER_LIVESET *psSet,
                     const REGISTER_LIVESET *psLeaveOut)
{
    INDEX_SET_CONTEXT sContext = {psState, psLiveness, psSet};
    LiveSet_ForEachInDifference(psState, psSet, psLeaveOut, QLU_REGTYPE_TEMP, IndexTemp, &sContext);
}

const REGISTER_LIVESET *LookupHandedOverSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness)
{
    FUNC *psSecondary = GetProgramFunction(psState, PROGRAM_SECONDARY);
    // Without a secondary program, or a liveness record for its exit block, there is no hand-over
    // and BuildRenameIndex leaves nothing out.
    if (psSecondary == NULL || FindBlockLiveInOut(psLiveness, psSecondary->sCfg.psExit) == NULL)
        return NULL;
    return LookupBlockLiveSet(psState, psLiveness, psSecondary->sCfg.psExit, BLOCK_LIVE_OUT);
}

bool ReadsHandOverWhole(const FUNC *psFunc)
{
    return psFunc->eProgram == PROGRAM_MAIN || psFunc->eProgram == PROGRAM_MAIN_SAMPLERATE ||
           psFunc->eProgram == PROGRAM_LOCAL_MEMORY_UPDATE;
}

void BuildRenameIndex(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness)
{
    QLU_ASSERT(psState, psLiveness->psRenameMap == NULL);
    uint32_t uNumRegs = psState->uNumRegisters;
    LIVESET_RENAME_INDEX *psIndex =
        static_cast<LIVESET_RENAME_INDEX *>(PoolAlloc(psState, sizeof(LIVESET_RENAME_INDEX)));
    psIndex->uNumRegs = uNumRegs;
    psIndex->asLists = NULL;
    if (uNumRegs > 0) {
        psIndex->asLists = static_cast<RENAME_LIST *>(
            PoolAlloc(psState, uNumRegs * (uint32_t)sizeof(RENAME_LIST)));
        for (uint32_t uTemp = 0; uTemp < uNumRegs; uTemp++)
            psIndex->asLists[uTemp] = RENAME_LIST{NULL, 0, 0};
    }
    // The table must be attached before the sets are walked, because RenameIndexAdd finds it
    // through psLiveness and drops the entry when it is NULL.
    psLiveness->psRenameMap = psIndex;
    psLiveness->uRenameRegLimit = uNumRegs;

    const REGISTER_LIVESET *psHandedOver = LookupHandedOverSet(psState, psLiveness);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        bool bLeaveOut = ReadsHandOverWhole(psFunc);
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            BLOCK_LIVE_INOUT *psSets =
                FindBlockLiveInOut(psLiveness, psFunc->sCfg.apsAllBlocks[uBlock]);
            if (psSets == NULL)
                continue;
            // In the functions chosen by ReadsHandOverWhole, sets holding a handed-over temporary
            // are not listed under it, so its list alone does not name every set it is in. Other
            // functions are indexed in full.
            IndexSet(psState, psLiveness, &psSets->sLiveIn, bLeaveOut ? psHandedOver : NULL);
            IndexSet(psState, psLiveness, &psSets->sLiveOut, bLeaveOut ? psHandedOver : NULL);
        }
    }
}

void FreeRenameIndex(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness)
{
    LIVESET_RENAME_INDEX *psIndex = psLiveness->psRenameMap;
    if (psIndex == NULL)
        return;
    for (uint32_t uTemp = 0; uTemp < psIndex->uNumRegs; uTemp++) {
        RENAME_LIST *psList = &psIndex->asLists[uTemp];
        // The size given back is that of the capacity, not the count: a list of 5 sets has room
        // for 8.
        if (psList->apsSets != NULL)
            PoolFree(psState, &psList->apsSets,
                     psList->uCapacity * (uint32_t)sizeof(REGISTER_LIVESET *));
    }
    if (psIndex->asLists != NULL)
        PoolFree(psState, &psIndex->asLists, psIndex->uNumRegs * (uint32_t)sizeof(RENAME_LIST));
    // The header goes last, since the loop and the size of the list table are read from it.
    // Clearing psRenameMap then lets BuildRenameIndex pass its assertion again.
    PoolFree(psState, &psIndex, sizeof(LIVESET_RENAME_INDEX));
    psLiveness->psRenameMap = NULL;
    psLiveness->uRenameRegLimit = 0;
}

REGISTER_LIVESET *const *RenameIndexSets(const LIVENESS_INFO *psLiveness, uint32_t uTemp,
                                         uint32_t *puCount)
{
    const LIVESET_RENAME_INDEX *psIndex = psLiveness->psRenameMap;
    if (psIndex == NULL || uTemp >= psIndex->uNumRegs) {
        *puCount = 0;
        return NULL;
    }
    *puCount = psIndex->asLists[uTemp].uCount;
    // The caller gets the list's own storage, which a later RenameIndexAdd for the same temporary
    // may move, so the pointer must not be kept across one. It is NULL with a count of 0 when no
    // set was added.
    return psIndex->asLists[uTemp].apsSets;
}
