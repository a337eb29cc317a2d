/*
 * Keeping a liveness record valid across small edits: split edges, new
 * predecessor blocks, an instruction appended to a block, renamed
 * registers; and the register-pressure walk over a block.
 *
 * A call block's live-in cannot be recomputed from its own instructions
 * (the callee's reads are in the callee); when one is left as the
 * predecessor of an edit, the registers that became live after it are
 * added to its live-in instead, which can only over-approximate.
 */
#include "opt/livemaint.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "opt/liveness.h"
#include "opt/renameindex.h"

// Updates a solved liveness record in place after an edit, so the program need not be solved
// again. The structural edits change the graph or a block first, then derive sets backwards from a
// live-out that still holds; appending to a block that must stay alone ends in the split-edge
// update. The renames change only set membership, finding the sets through the record's rename
// index where it covers the register, and enter newly live temporaries in that index. The pressure
// walk only reads the record and steps a working copy back through one block.
void UpdateLivenessForSplitEdge(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                CODEBLOCK *psSucc)
{
    QLU_ASSERT(psState, psSucc->uNumPreds == 1);
    CODEBLOCK *psPred = psSucc->asPreds[0].psDest;
    // With a single successor, the predecessor's live-out is exactly that successor's live-in, so
    // a copy is enough; several successors would need a union.
    QLU_ASSERT(psState, psPred->uNumSuccs == 1);
    // The successor goes first: its live-in comes from its own live-out, which the edit left
    // alone, and the predecessor's sets then follow from it.
    RecomputeBlockLiveIn(psState, psLiveness, psSucc);
    const REGISTER_LIVESET *psSuccIn =
        LookupBlockLiveSet(psState, psLiveness, psSucc, BLOCK_LIVE_IN);
    BLOCK_LIVE_INOUT *psPredSets = GetBlockLiveInOutRecord(psState, psLiveness, psPred, true);
    if (!IsCall(psState, psPred, NULL)) {
        LiveSet_CopyTypes(psState, psSuccIn, &psPredSets->sLiveOut);
        RecomputeBlockLiveIn(psState, psLiveness, psPred);
        return;
    }
    REGISTER_LIVESET sNewlyLive;
    LiveSet_InitTypes(psState, &sNewlyLive);
    LiveSet_CopyTypes(psState, psSuccIn, &sNewlyLive);
    // The difference must be taken before the old live-out is overwritten. With old live-out {r1,
    // r2} and successor live-in {r2, r3}, only r3 is new: it joins the call's live-in, while r1
    // stays there even if nothing needs it any more.
    LiveSet_Combine(psState, &sNewlyLive, &psPredSets->sLiveOut, LIVESET_OP_DIFFERENCE);
    LiveSet_Union(psState, &psPredSets->sLiveIn, &sNewlyLive);
    LiveSet_CopyTypes(psState, psSuccIn, &psPredSets->sLiveOut);
    LiveSet_DeinitTypes(psState, &sNewlyLive);
}

// The liveness flags of psInst's destinations must be right by the time live-ins are recomputed:
// an instruction with no live destination and no side effects adds none of its sources.
void AppendInstKeepLiveness(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                            LIVENESS_INFO *psSecondLiveness, CODEBLOCK *psBlock, INST *psInst)
{
    LIVENESS_INFO *apsRecords[] = {psLiveness, psSecondLiveness};
    if (!BlockIsCallOrSpecial(psState, psBlock)) {
        AppendInst(psState, psBlock, psInst);
        // Appending leaves the block's live-out as it was, so only the live-in is rebuilt.
        for (LIVENESS_INFO *psRecord : apsRecords)
            if (psRecord != NULL)
                RecomputeBlockLiveIn(psState, psRecord, psBlock);
        return;
    }
    /* The block's instructions move to a new predecessor, which lives
     * exactly as the block did; the block keeps only the new instruction. */
    CODEBLOCK *psPred = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_ALL, NULL);
    SetBlockUncond(psState, psPred, psBlock);
    for (LIVENESS_INFO *psRecord : apsRecords) {
        if (psRecord == NULL)
            continue;
        // Creating the second record may reallocate the table, but the table holds pointers to
        // separately allocated records, so psOld stays valid.
        BLOCK_LIVE_INOUT *psOld = GetBlockLiveInOutRecord(psState, psRecord, psBlock, false);
        BLOCK_LIVE_INOUT *psNew = GetBlockLiveInOutRecord(psState, psRecord, psPred, true);
        LiveSet_CopyTypes(psState, &psOld->sLiveIn, &psNew->sLiveIn);
        // This live-out is provisional: the split-edge update compares against it when the moved
        // instruction is a call, then replaces it.
        LiveSet_CopyTypes(psState, &psOld->sLiveOut, &psNew->sLiveOut);
    }
    AppendInst(psState, psBlock, psInst);
    // This has to follow the append, since psBlock's live-in is now computed from the new
    // instruction alone. If that writes r5 and reads r3, r5 leaves the set and r3 joins it.
    for (LIVENESS_INFO *psRecord : apsRecords)
        if (psRecord != NULL)
            UpdateLivenessForSplitEdge(psState, psRecord, psBlock);
}

void UpdateLivenessForInsertedPredecessors(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                           CODEBLOCK *const *apsBlocks, uint32_t uCount)
{
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        CODEBLOCK *psBlock = apsBlocks[uIdx];
        if (!BlockIsCallOrSpecial(psState, psBlock) || psBlock->uNumPreds <= 1)
            continue;
        CODEBLOCK *psPred = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_PHIS, NULL);
        SetBlockUncond(psState, psPred, psBlock);
        // The block is inserted even when there is no record to maintain.
        if (psLiveness == NULL)
            continue;
        const REGISTER_LIVESET *psLiveIn =
            LookupBlockLiveSet(psState, psLiveness, psBlock, BLOCK_LIVE_IN);
        BLOCK_LIVE_INOUT *psNew = GetBlockLiveInOutRecord(psState, psLiveness, psPred, true);
        // The new block holds at most PHIs, which the backward walks skip: their destinations
        // count as live at the entry of the block that holds them. One set therefore serves both
        // ends.
        LiveSet_CopyTypes(psState, psLiveIn, &psNew->sLiveIn);
        LiveSet_CopyTypes(psState, psLiveIn, &psNew->sLiveOut);
    }
}

void RenameRegisterInLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                             REGISTER_LIVESET *psSet, const ARG *psOld, const ARG *psNew)
{
    if (!LiveSet_CheckRegister(psState, psSet, psOld->uType, psOld->uNumber, psOld->uArrayOffset))
        return;
    bool bNewLive = psNew->uType == QLU_REGTYPE_TEMP &&
                    LiveSet_CheckRegister(psState, psSet, psNew->uType, psNew->uNumber, 0);
    RenameLiveRegisterInLiveSet(psState, psLiveness, psSet, psOld, psNew, bNewLive);
}

void RenameLiveRegisterInLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                 REGISTER_LIVESET *psSet, const ARG *psOld, const ARG *psNew,
                                 bool bNewLive)
{
    // The index must learn of a set that gains this temporary, or a later rename of it through the
    // index would miss the set.
    if (psNew->uType == QLU_REGTYPE_TEMP && !bNewLive)
        RenameIndexAdd(psState, psLiveness, psNew->uNumber, psSet);
    // Clearing before setting keeps the register live when both arguments name the same one.
    LiveSet_ClearRegister(psState, psSet, psOld->uType, psOld->uNumber, psOld->uArrayOffset);
    LiveSet_SetRegister(psState, psSet, psNew->uType, psNew->uNumber, psNew->uArrayOffset);
}

void RenameRegisterInBlockLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                  CODEBLOCK *psBlock, uint32_t uWhich, const ARG *psOld,
                                  const ARG *psNew)
{
    RenameRegisterInLiveSet(psState, psLiveness,
                            LookupBlockLiveSet(psState, psLiveness, psBlock, uWhich), psOld, psNew);
}

void RenameRegisterInAllLiveSets(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                 const ARG *psOld, const ARG *psNew)
{
    // The index covers only temporaries below its limit; other registers, or a record without an
    // index, take the scan over every function's blocks.
    if (psLiveness->psRenameMap != NULL && psOld->uType == QLU_REGTYPE_TEMP &&
        psOld->uNumber < psLiveness->uRenameRegLimit) {
        uint32_t uCount;
        REGISTER_LIVESET *const *apsSets = RenameIndexSets(psLiveness, psOld->uNumber, &uCount);
        // An indexed set may have lost the register since it was entered, as renaming away from it
        // removes no entry here, so each set is checked again.
        for (uint32_t uSet = 0; uSet < uCount; uSet++)
            RenameRegisterInLiveSet(psState, psLiveness, apsSets[uSet], psOld, psNew);
        return;
    }
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            BLOCK_LIVE_INOUT *psSets =
                FindBlockLiveInOut(psLiveness, psFunc->sCfg.apsAllBlocks[uBlock]);
            // A block without a record has no sets to rename, and none is created.
            if (psSets == NULL)
                continue;
            RenameRegisterInLiveSet(psState, psLiveness, &psSets->sLiveIn, psOld, psNew);
            RenameRegisterInLiveSet(psState, psLiveness, &psSets->sLiveOut, psOld, psNew);
        }
    }
}

void SetFixedRegVRegsLive(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *pvSet)
{
    REGISTER_LIVESET *psSet = static_cast<REGISTER_LIVESET *>(pvSet);
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
        LiveSet_SetRegister(psState, psSet, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], 0);
}

// Maxima only rise, so one LIVE_PRESSURE can gather several blocks if the caller initialises the
// counts. With {r1, r2, r3} live and r2 excluded the count is 2, which leaves an earlier maximum
// of 3 alone.
static void RaiseMaxLiveCounts(COMPILER_STATE *psState, LIVE_PRESSURE *psPressure,
                               const REGISTER_LIVESET *psLive, const REGISTER_LIVESET *psExcluded)
{
    uint32_t uTemps = LiveSet_CountDifference(psState, psLive, psExcluded, QLU_REGTYPE_TEMP);
    uint32_t uPredicates =
        LiveSet_CountDifference(psState, psLive, psExcluded, QLU_REGTYPE_PREDICATE);
    if (uTemps > psPressure->uMaxLiveTemps)
        psPressure->uMaxLiveTemps = uTemps;
    if (uPredicates > psPressure->uMaxLivePredicates)
        psPressure->uMaxLivePredicates = uPredicates;
}

void ComputeMaxLiveCounts(COMPILER_STATE *psState, CODEBLOCK *psBlock, LIVE_PRESSURE *psPressure)
{
    REGISTER_LIVESET sLive, sNothing;
    LiveSet_InitTypes(psState, &sLive);
    LiveSet_InitTypes(psState, &sNothing);
    const REGISTER_LIVESET *psExcluded =
        psPressure->psExcluded != NULL ? psPressure->psExcluded : &sNothing;
    GetBlockEndLiveSet(psState, psPressure->psLiveness, psBlock, &sLive);
    // The block's end is counted before any step, terminator reads included, so an empty block
    // still contributes.
    RaiseMaxLiveCounts(psState, psPressure, &sLive, psExcluded);
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        // PHI destinations stay in the set, as they are all live together at the block's entry.
        if (psInst->eOpcode == IPHI)
            continue;
        LiveSetStepBackOverInst(psState, psInst, &sLive);
        // Stepping back over a needed r2 = r3 + r4 with {r1, r2} live gives {r1, r3, r4}, raising
        // the count from 2 to 3.
        RaiseMaxLiveCounts(psState, psPressure, &sLive, psExcluded);
    }
    LiveSet_DeinitTypes(psState, &sNothing);
    LiveSet_DeinitTypes(psState, &sLive);
}
