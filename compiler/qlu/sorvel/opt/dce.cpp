/*
 * Dead-code elimination: deletes what liveness left unmarked.
 *
 * Instructions nobody reads and without side effects go, unread
 * destinations become unused, conditional branches that no live code
 * depends on become jumps to the nearest post-dominator worth reaching,
 * and subroutine inputs and outputs that no call needs are dropped. The
 * run before SSA construction also reports (or zero-initialises)
 * temporaries read before any write and outputs never written.
 */
#include "opt/dce.h"

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "compiler_flags.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"

// Decides whether single destinations may be marked unused; RemoveDeadInstsInBlock asks it before
// its per-destination loop. A true answer protects only the destinations of an instruction that
// stays: one that InstIsNeeded rejects is deleted whole before this is asked.
bool InstRequiresAllDests(COMPILER_STATE *, const INST *psInst)
{
    /* A sample writes its channels to consecutive registers from its first destination, so an
     * unread first channel still needs its register. */
    if (InstKeepsUnusedDests(psInst))
        return true;
    // The descriptor flag covers whole classes of opcodes, so an opcode carrying it needs no case
    // in the switch below.
    if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MULTIREGDEST) != 0)
        return true;
    switch (psInst->eOpcode) {
    case IINTHW:
    case IUNORM8_TO_F16:
        /* Their parameter blocks may tie the destinations together; keeping
         * them all is always safe. */
        return true;
    default:
        return false;
    }
}

// Frees the instruction, so the pointer is dead on return and a caller walking the block must
// already hold the next one.
static void DeleteInst(COMPILER_STATE *psState, INST *psInst)
{
    /* Only debug information gives destinations source-variable records. */
    if (InstHasDestDbgData(psInst))
        ClearInstSrcDefSets(psState, psInst);
    RemoveAndFreeInst(psState, psInst);
}

// Walks the block forwards, relying on the liveness pass for what is needed: InstIsNeeded judges
// whole instructions and abDestLive single destinations. An instruction that survives the deletion
// tests may still lose some of its destinations.
void RemoveDeadInstsInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, LIVENESS_INFO *psLiveness)
{
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        // Fetched before any test, because each deletion below frees psInst and its link to the
        // next instruction with it.
        psNext = GetNextInst(psInst);
        // Calls are judged by CallIsLive against what is live out of the block, not by
        // InstIsNeeded. A call that stays keeps even its unread destinations here: their count
        // must match the subroutine's outputs, so RemoveDeadFunctionArgs drops them at all call
        // sites together.
        if (psInst->eOpcode == ICALL) {
            if (!CallIsLive(psState, psLiveness, psInst,
                            LookupBlockLiveSet(psState, psLiveness, psBlock, BLOCK_LIVE_OUT)))
                DeleteInst(psState, psInst);
            continue;
        }
        if (!InstIsNeeded(psState, psInst)) {
            DeleteInst(psState, psInst);
            continue;
        }
        // An unpredicated move of a register onto itself changes nothing, even when its result is
        // read, so liveness alone would not remove it. A predicated one is left in place.
        if (psInst->eOpcode == IMOV && psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY &&
            EqualArgs(&psInst->asDest[0], &psInst->asArg[0])) {
            DeleteInst(psState, psInst);
            continue;
        }
        if (InstRequiresAllDests(psState, psInst))
            continue;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            if (!psInst->abDestLive[uDest] && psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
                SetDestUnused(psState, psInst, uDest);
        }
    }
}

// Expects the block's dead instructions to be gone already, since leftover PHIs at the target
// would block the change. On success the block jumps straight to a post-dominator, which every
// path from it reaches anyway.
bool RemoveDeadBranch(COMPILER_STATE *psState, CODEBLOCK *psBlock, LIVENESS_INFO *psLiveness)
{
    // With fewer than two successors there is no decision to remove; blocks of the
    // execution-predicate kind keep their branch whatever liveness says.
    if (psBlock->uNumSuccs < 2 || psBlock->eType == CBTYPE_EXECPRED_COND)
        return false;
    if (GetBlockLiveInOutRecord(psState, psLiveness, psBlock, true)->bTerminatorLive)
        return false;
    CODEBLOCK *psPostDom = psBlock->sPostDom.psParent;
    // Climbs the post-dominator tree past blocks that have several successors and no live code.
    // For example, if A branches to B and C, both meet in D, and D holds nothing live and branches
    // again before meeting in exit block E, then A jumps directly to E. The exit ends the climb,
    // so running out of parents means a broken tree.
    for (;;) {
        QLU_ASSERT(psState, psPostDom != NULL);
        if (psPostDom->eType == CBTYPE_EXIT || psPostDom->uNumSuccs == 1 ||
            GetBlockLiveInOutRecord(psState, psLiveness, psPostDom, true)->bHasLiveCode)
            break;
        psPostDom = psPostDom->sPostDom.psParent;
    }
    /* The dead PHIs are gone by now; a PHI still at the target chooses
     * between the edges, so the branch stays. */
    if (!ListIsEmpty(&psPostDom->sPHIInstList))
        return false;
    SetBlockUncond(psState, psBlock, psPostDom);
    return true;
}

/* Inputs not live at the subroutine's entry, and outputs no call reads. */
static void RemoveDeadFunctionArgs(COMPILER_STATE *psState, FUNC *psFunc, LIVENESS_INFO *psLiveness)
{
    // The removal masks built below are indexed by position and apply to the function and its
    // calls alike, so each call must agree with the function on both counts before anything is
    // dropped.
    for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
         psCall = psCall->u.psCall->psNextCallSite) {
        QLU_ASSERT(psState, psCall->u.psCall->psTarget == psFunc);
        QLU_ASSERT(psState, GetArgumentCount(psCall) == psFunc->sIn.uCount);
        QLU_ASSERT(psState, psCall->uDestCount == psFunc->sOut.uCount);
    }

    // One byte mask serves inputs first and outputs afterwards, so it takes the larger count: 3
    // inputs and 5 outputs need 5 bytes. The same size is handed back to PoolFree.
    uint32_t uMax =
        psFunc->sIn.uCount > psFunc->sOut.uCount ? psFunc->sIn.uCount : psFunc->sOut.uCount;
    if (uMax == 0)
        return;
    uint8_t *abRemove = static_cast<uint8_t *>(PoolAlloc(psState, uMax));

    const REGISTER_LIVESET *psEntryLive =
        LookupBlockLiveSet(psState, psLiveness, psFunc->sCfg.psEntry, BLOCK_LIVE_IN);
    bool bAny = false;
    for (uint32_t uIn = 0; uIn < psFunc->sIn.uCount; uIn++) {
        const FUNC_INOUT_ENTRY *psIn = &psFunc->sIn.asArray[uIn];
        // An input that is not live on entry is never read by the body, so its argument can go
        // from the calls too.
        abRemove[uIn] = !LiveSet_CheckRegister(psState, psEntryLive, psIn->uType, psIn->uNumber,
                                               psIn->uArrayOffset);
        bAny |= abRemove[uIn] != 0;
    }
    if (bAny)
        RemoveFunctionArgs(psState, psFunc, true, abRemove);

    bAny = false;
    for (uint32_t uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
        // Starts as removable and is cleared by the first call that reads the output. With two
        // calls whose live flags are {1,0} and {0,0}, output 0 stays and output 1 goes. A
        // subroutine without call sites loses all its outputs.
        abRemove[uOut] = true;
        for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite) {
            if (psCall->abDestLive[uOut])
                abRemove[uOut] = false;
        }
        bAny |= abRemove[uOut] != 0;
    }
    if (bAny)
        RemoveFunctionArgs(psState, psFunc, false, abRemove);
    PoolFree(psState, &abRemove, uMax);
}

/* Prefixes of the input register types in the diagnostics. */
static const char *const g_apszInputRegPrefix[] = {
    "r",   "tc",  "c",   "h",   "MC",   "LI", "LO",  "m",     "cop",       "L",  "p",
    "vi",  "vo",  "a",   "x",   "I",    "s",  "cf",  "mode_", "g",         "lc", "pc",
    "ctp", "ctd", "dim", "mem", "memc", "sh", "sel", "ray",   "rayAttrib",
};

// Index of "MC" in the prefix table above; the two must change together.
#define INPUT_REG_TYPE_MISC_CONST 4u

// Translates an intermediate register back to the input register it came from, so the warning uses
// a name the program's author knows. The register must have an entry in the map.
static void PrintRegister(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber,
                          const char *pszMessage)
{
    const INPUT_REGISTER_MAP_ENTRY *psEntry = NULL;
    if (psState->apsInputRegisterMap != NULL && uType < INPUT_REGISTER_MAP_COUNT)
        psEntry = static_cast<const INPUT_REGISTER_MAP_ENTRY *>(
            IntermediateRegisterMapGet(psState->apsInputRegisterMap[uType], uNumber));
    QLU_ASSERT(psState, psEntry != NULL);
    uint32_t eInputType = psEntry->sInputRegister.eType;
    QLU_ASSERT(psState,
               eInputType < sizeof(g_apszInputRegPrefix) / sizeof(g_apszInputRegPrefix[0]));
    // These constants are named by dword, counted from one: channel 0 prints as "dword 1". Other
    // registers get a channel letter, so type 0, number 3, channel 1 prints as "r3.g".
    if (eInputType == INPUT_REG_TYPE_MISC_CONST)
        EmitWarning(psState, "  %s %s%d dword %d", pszMessage, g_apszInputRegPrefix[eInputType],
                    (int)psEntry->sInputRegister.uNum, (int)psEntry->uChan + 1);
    else
        EmitWarning(psState, "  %s %s%d.%c", pszMessage, g_apszInputRegPrefix[eInputType],
                    (int)psEntry->sInputRegister.uNum, "rgba"[psEntry->uChan & 3]);
}

// Handles each register of the set according to the flags: zeroing adds a move at the main
// program's entry, and a warning is printed unless zeroing is on while the check for uninitialised
// temporaries is off. The set itself is left unchanged.
void ReportRegisters(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, const char *pszMessage)
{
    bool bInitToZero = (psState->uCompilerFlags3 & UF3_INIT_UNINITIALISED_TEMPS_TO_ZERO) != 0;
    bool bPrint =
        !bInitToZero || (psState->uCompilerFlags2 & UF2_ERRORCHECK_UNINITIALISED_TEMPS) != 0;
    CODEBLOCK *psEntry = GetProgramFunction(psState, PROGRAM_MAIN)->sCfg.psEntry;
    LIVESET_ITERATOR sIter;
    for (LiveSetIterator_Init(psState, psSet, &sIter); LiveSetIterator_Continue(&sIter);
         LiveSetIterator_Next(&sIter)) {
        uint32_t uType = LiveSetIterator_CurrentType(&sIter);
        uint32_t uNumber = LiveSetIterator_CurrentNumber(&sIter);
        if (bInitToZero) {
            ARG sDest = MakeArg(psState, uType, uNumber);
            ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
            // Prepending to the entry block puts the zero ahead of every existing instruction,
            // hence before the first read.
            PrependInst(psState, psEntry, CreateMoveInst(psState, &sDest, &sZero, NULL));
        }
        if (bPrint)
            PrintRegister(psState, uType, uNumber, pszMessage);
    }
}

// Callback for ForAllFixedRegs. Input registers hold values before the first instruction runs, so
// being live at entry is normal for them.
static void ClearInputFixedRegVRegs(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *pvSet)
{
    if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT)
        LiveSet_ClearRegisterList(psState, psFixedReg, static_cast<REGISTER_LIVESET *>(pvSet));
}

static bool LiveSetIsEmpty(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    LIVESET_ITERATOR sIter;
    LiveSetIterator_Init(psState, psSet, &sIter);
    return !LiveSetIterator_Continue(&sIter);
}

// A predicated write keeps the old value when its predicate is false, so it does not end the
// register's liveness and the register can appear live at entry though the program does write it.
// Any register with such a write, in any function, leaves the set.
static void RemovePredicatedDests(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
            for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;
                 psInst = GetNextInst(psInst)) {
                if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
                    continue;
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                    const ARG *psDest = &psInst->asDest[uDest];
                    LiveSet_ClearRegister(psState, psSet, psDest->uType, psDest->uNumber,
                                          psDest->uArrayOffset);
                }
            }
        }
    }
}

void ReportUninitialisedRegisters(COMPILER_STATE *psState, const REGISTER_LIVESET *psEntryLiveIn)
{
    bool bCheckTemps = (psState->uCompilerFlags2 & UF2_ERRORCHECK_UNINITIALISED_TEMPS) != 0;
    bool bCheckOutputs = (psState->uCompilerFlags2 & UF2_ERRORCHECK_UNWRITTEN_OUTPUTS) != 0;
    bool bInitToZero = (psState->uCompilerFlags3 & UF3_INIT_UNINITIALISED_TEMPS_TO_ZERO) != 0;
    if (!bCheckTemps && !bCheckOutputs && !bInitToZero)
        return;
    // EliminateDeadCode calls this on each run that finds a main program; the flag confines the
    // work to runs before SSA conversion.
    if ((psState->uFlags2 & QLU_FLAGS2_SSA_CONVERTED) != 0)
        return;

    REGISTER_LIVESET sUnwritten, sOutputs;
    LiveSet_InitTypes(psState, &sUnwritten);
    LiveSet_InitTypes(psState, &sOutputs);
    // Works on a copy, as the entry set belongs to the liveness information, which may still be
    // handed to the caller.
    LiveSet_CopyTypes(psState, psEntryLiveIn, &sUnwritten);
    ForAllFixedRegs(psState, ClearInputFixedRegVRegs, &sUnwritten);
    // The walk over the whole program is worth making only if something is left to clear.
    if (!LiveSetIsEmpty(psState, &sUnwritten))
        RemovePredicatedDests(psState, &sUnwritten);

    if (bCheckTemps || bInitToZero) {
        REGISTER_LIVESET sUninitialised;
        LiveSet_InitTypes(psState, &sUninitialised);
        SetLiveFixedRegs(psState, &sOutputs, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT);
        LiveSet_CopyTypes(psState, &sUnwritten, &sUninitialised);
        // Splits the set in two. If r0 is an input, r1 an output and r2 a temporary, all live at
        // entry, sUnwritten holds {r1, r2} by now; taking the outputs away leaves {r2} to report,
        // and the second difference below leaves {r1}.
        LiveSet_Combine(psState, &sUninitialised, &sOutputs, LIVESET_OP_DIFFERENCE);
        ReportRegisters(psState, &sUninitialised, "Uninitialised temporary");
        LiveSet_Combine(psState, &sUnwritten, &sUninitialised, LIVESET_OP_DIFFERENCE);
        LiveSet_DeinitTypes(psState, &sUninitialised);
    }
    if (bCheckOutputs)
        ReportRegisters(psState, &sUnwritten, "Unwritten output");
    LiveSet_DeinitTypes(psState, &sOutputs);
    LiveSet_DeinitTypes(psState, &sUnwritten);
}

// Liveness is computed once for the whole program and shared by every step. Within a function the
// order matters: instructions go first, so that dead PHIs no longer hold branches in place, then
// branches, then subroutine arguments, and the graph is cleaned up last.
void EliminateDeadCode(COMPILER_STATE *psState, LIVENESS_INFO *psLivenessOut)
{
    LIVENESS_INFO sLiveness;
    ComputeLiveness(psState, &sLiveness, true, false);

    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
            RemoveDeadInstsInBlock(psState, psCfg->apsAllBlocks[uBlock], &sLiveness);
        /* Post-dominators are current: liveness brought them up to date. */
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
            RemoveDeadBranch(psState, psCfg->apsAllBlocks[uBlock], &sLiveness);
        if (IsSubroutine(psState, psFunc))
            RemoveDeadFunctionArgs(psState, psFunc, &sLiveness);
        CleanupCFG(psState, psCfg, NULL, &sLiveness);
    }

    FUNC *psMain = GetProgramFunction(psState, PROGRAM_MAIN);
    if (psMain != NULL)
        ReportUninitialisedRegisters(
            psState, LookupBlockLiveSet(psState, &sLiveness, psMain->sCfg.psEntry, BLOCK_LIVE_IN));

    // The structure is copied, not its contents, so ownership passes to the caller, who must free
    // it; freeing it here as well would leave the caller with dangling sets.
    if (psLivenessOut != NULL)
        *psLivenessOut = sLiveness;
    else
        FreeLiveness(psState, &sLiveness);
}

void EliminateDeadCode(COMPILER_STATE *psState)
{
    EliminateDeadCode(psState, NULL);
}
