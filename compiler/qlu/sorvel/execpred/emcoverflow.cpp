/*
 * The execution-mask counter holds counts up to 2047. Each function of a
 * program kind gets, per block, an upper bound of the counter at the
 * block's entry and exit (relative to the function, and including what
 * its callers may have raised it to). Where a bound passes the limit, the
 * smallest structured region around the first offending block is wrapped
 * in a save (IRESETEMC: the count goes to a temporary and the counter
 * drops to the disabled count) and a restore (IRESTOREEMC), and the bounds
 * are computed again. Breaks and returns that leave a wrapped region
 * arrive at the restore with their own marker counts, which the restore
 * turns back into what they still had to unwind.
 */
#include "execpred/emcoverflow.h"

#include <map>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "execpred/execpred.h"
#include "inst.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "usedef.h"

namespace {

// ExpandResetEMC hands this count to the instances whose counter was above 0 when the save ran;
// the others start the region at 0. It differs from both markers below, which the restore compares
// the arriving count with.
const uint32_t EMC_DISABLED_COUNT = 2;
// The two markers are what a leaving jump must still have on its counter when it arrives at the
// restore. AdjustRegionJumps adds them to the levels the jump closes inside the region: a break
// that closes 3 levels first is given 3 + 3 = 6, a return 3 + 4 = 7.
const uint32_t EMC_BREAK_COUNT = 3;
const uint32_t EMC_RETURN_COUNT = 4;

/* Operands of IRESETEMC and IRESTOREEMC. */
const uint32_t RESETEMC_DEST_SAVED = 1;
const uint32_t RESETEMC_SRC_DISABLED = 1;
// Both instructions have the counter as source 0 and destination 0. Sources 2 to 5 here, and 5 to
// 8 of the restore, carry the same reserved temporaries, which the expansions use as scratch
// registers.
const uint32_t RESETEMC_SRC_TEMPS = 2;
const uint32_t RESETEMC_SRC_COUNT = 6;
const uint32_t RESTOREEMC_SRC_SAVED = 1;
const uint32_t RESTOREEMC_SRC_DISABLED = 2;
// What the restore writes for an instance that arrives with the break marker, and the next operand
// does the same for the return marker. It is 0 when no such jump leaves the region.
const uint32_t RESTOREEMC_SRC_BREAK = 3;
const uint32_t RESTOREEMC_SRC_RETURN = 4;
const uint32_t RESTOREEMC_SRC_TEMPS = 5;
const uint32_t RESTOREEMC_SRC_COUNT = 9;

// Three upper bounds of the same counter. The local ones start from 0 at the function's entry,
// while uGlobal starts from the callers' bound and is the one compared with the limits.
struct EMC_DATA {
    uint32_t uLocal;
    // Leaves out what breaks and returns raise the counter to. After a break with an adjust of 5
    // at depth 3, uLocal is 5 and this stays 3, so the difference between two blocks is the number
    // of levels that lie between them.
    uint32_t uLocalNesting;
    uint32_t uGlobal;
};

// An undefined exit bound also serves as the "not computed yet" mark while ComputeFunctionBounds
// walks the blocks.
const EMC_DATA UNDEF_EMC = {QLU_UNDEF, QLU_UNDEF, QLU_UNDEF};

// Stored at the index of the block's uIdx, so the array has to be rebuilt when blocks are added.
struct BLOCK_EMC_DATA {
    CODEBLOCK *psBlock;
    EMC_DATA sEntry;
    EMC_DATA sExit;
};

/* A save and its restore, with the set-mask adjusts the pair rewrote and the values they had. */
struct EMC_PAIR {
    // ApplyInst takes the entry bound of the block holding this instruction as the count before
    // the save. That works because the save is put in a block without other instructions.
    INST *psReset;
    INST *psRestore;
    // The values are those the jumps had just before this pair was made. For a jump that leaves
    // two nested regions, the later pair therefore records the value the earlier one wrote.
    std::vector<std::pair<INST *, uint32_t>> asRewritten;
};

struct FUNC_EMC_DATA {
    FUNC *psFunc;
    // Number of blocks the bounds were last sized for. Blocks inserted after that have no bounds
    // until the function is computed again with bRecompute set, and GetBlockEMCData asserts on
    // them.
    uint32_t uOrgNumBlocks;
    std::vector<BLOCK_EMC_DATA> asBlocks;
    uint32_t uMaxGlobal;
    // Highest uGlobal at the entry of the blocks that call this function, or 0 without callers. It
    // is the value uGlobal starts from at the function's entry.
    uint32_t uCallerGlobal;
    // In order of insertion; UnwrapPairsInside relies on that order to undo the newest first.
    std::vector<EMC_PAIR> asPairs;
};

/* An overflow temporary and the bindings that pin it. */
struct EMC_OVERFLOW_TEMP {
    QLU_LIST_ENTRY sLink;
    uint32_t eProgram;
    ARG sTemp;
    // Both stay NULL until AssignEMCOverflowTempRegisters gives the temporary its hardware
    // register.
    FIXED_REG *psInput;
    FIXED_REG *psOutput;
};

EMC_OVERFLOW_TEMP *TempFromEntry(QLU_LIST_ENTRY *psEntry)
{
    return QLU_CONTAINER_OF(psEntry, EMC_OVERFLOW_TEMP, sLink);
}

ARG AllocEMCOverflowTemp(COMPILER_STATE *psState, uint32_t eProgram)
{
    // The entry belongs to the list in the compiler state and stays there until
    // ReleaseEMCOverflowTemp or FreeEMCOverflowTemps takes it out. uNumEMCOverflowTemps has to
    // follow the list's length, since the final free asserts that it ends at 0.
    EMC_OVERFLOW_TEMP *psTemp = (EMC_OVERFLOW_TEMP *)PoolAlloc(psState, sizeof(EMC_OVERFLOW_TEMP));
    psTemp->eProgram = eProgram;
    psTemp->sTemp = MakeNewTempArg(psState);
    psTemp->psInput = psTemp->psOutput = NULL;
    ListAppend(&psState->sOverflowTempList, &psTemp->sLink);
    psState->uNumEMCOverflowTemps++;
    return psTemp->sTemp;
}

void ReleaseEMCOverflowTemp(COMPILER_STATE *psState, uint32_t eProgram, const ARG *psTemp)
{
    // The program and the argument must both match. Releasing a temporary that is not listed is an
    // error, so it may be released once and no more.
    QLU_LIST_ENTRY *psListEntry = psState->sOverflowTempList.psHead;
    while (psListEntry != NULL && (TempFromEntry(psListEntry)->eProgram != eProgram ||
                                   !EqualArgs(&TempFromEntry(psListEntry)->sTemp, psTemp)))
        psListEntry = psListEntry->psNext;
    QLU_ASSERT(psState, psListEntry != NULL);
    ListRemove(&psState->sOverflowTempList, psListEntry);
    EMC_OVERFLOW_TEMP *psEntry = TempFromEntry(psListEntry);
    PoolFree(psState, &psEntry, sizeof(EMC_OVERFLOW_TEMP));
    psState->uNumEMCOverflowTemps--;
}

bool IsCndOpcode(uint32_t eOpcode)
{
    // The list includes instructions that have no adjust operand, such as ICLEAREMC and the save
    // and restore. Code that wants an adjust must look at the opcode first, because AdjustSource
    // asserts on those.
    switch (eOpcode) {
    case ICLEAREMC:
    case IRESETEMC:
    case IRESTOREEMC:
    case ICNDST:
    case ICNDEF:
    case ICNDSM:
    case ICNDLT:
    case ICNDEND:
    case ICNDSETLSWITCH:
    case ICNDLPCSWITCH:
    case ICNDSTSWITCH:
    case ICNDSMSWITCH:
    case ICNDENDSWITCH:
    case ICNDSTLOOP:
    case ICNDEFLOOP:
    case ICNDENDFUNC:
    case ICNDSMDISCARD:
    case ICNDSMDISCARD_INIT:
        return true;
    default:
        return false;
    }
}

bool InstAdjustsEMC(const INST *psInst)
{
    // NULL is accepted so that the last instruction of an empty block can be passed straight in.
    // An instruction flagged INST_NOEMIT is not counted as moving the counter, so the bounds skip
    // it.
    return psInst != NULL && IsCndOpcode(psInst->eOpcode) && !GetBit(psInst->auFlag, INST_NOEMIT);
}

uint32_t AdjustSource(COMPILER_STATE *psState, const INST *psInst)
{
    // The instructions that end a construct, and ICNDSETLSWITCH, keep the adjust at another
    // operand index than those that start one or set the mask. A new counter opcode needs a place
    // here as well as in IsCndOpcode.
    switch (psInst->eOpcode) {
    case ICNDEND:
    case ICNDENDSWITCH:
    case ICNDENDFUNC:
    case ICNDSETLSWITCH:
        return CNDEND_SRC_ADJUST;
    case ICNDST:
    case ICNDSTSWITCH:
    case ICNDSTLOOP:
    case ICNDEF:
    case ICNDEFLOOP:
    case ICNDSM:
    case ICNDSMSWITCH:
    case ICNDLT:
    case ICNDSMDISCARD:
    case ICNDSMDISCARD_INIT:
        return CND_SRC_ADJUST;
    default:
        QLU_ASSERT(psState, false);
        return 0;
    }
}

uint32_t GetInstEMCAdjustValue(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, InstAdjustsEMC(psInst));
    // This opcode moves the counter by a fixed 2 that is not held in an operand, which is why
    // SetInstEMCAdjustValue refuses it.
    if (psInst->eOpcode == ICNDLPCSWITCH)
        return 2;
    const ARG *psAdjust = &psInst->asArg[AdjustSource(psState, psInst)];
    QLU_ASSERT(psState, psAdjust->uType == QLU_REGTYPE_IMMEDIATE);
    return psAdjust->uNumber;
}

void SetInstEMCAdjustValue(COMPILER_STATE *psState, INST *psInst, uint32_t uValue)
{
    QLU_ASSERT(psState, psInst->eOpcode != ICNDLPCSWITCH);
    uint32_t uSrc = AdjustSource(psState, psInst);
    // The operand must already be an immediate, so this changes an amount and cannot turn another
    // kind of operand into one.
    QLU_ASSERT(psState, psInst->asArg[uSrc].uType == QLU_REGTYPE_IMMEDIATE);
    SetSrc(psState, psInst, uSrc, QLU_REGTYPE_IMMEDIATE, uValue);
}

uint32_t ImmediateSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc)
{
    QLU_ASSERT(psState, psInst->asArg[uSrc].uType == QLU_REGTYPE_IMMEDIATE);
    return psInst->asArg[uSrc].uNumber;
}

uint32_t LastOpcode(const CODEBLOCK *psBlock)
{
    INST *psLast = GetLastInst(psBlock);
    // An empty block yields IINVALID, which lets callers compare the result with an opcode without
    // a test for NULL.
    return psLast != NULL ? psLast->eOpcode : (uint32_t)IINVALID;
}

BLOCK_EMC_DATA *GetBlockEMCData(COMPILER_STATE *psState, FUNC_EMC_DATA *psFuncEMCData,
                                const CODEBLOCK *psBlock)
{
    // Bounds are looked up by index alone, so a block of another function would silently give the
    // wrong numbers; the two asserts catch that and blocks newer than the last computation.
    QLU_ASSERT(psState, psBlock->psOwner == &psFuncEMCData->psFunc->sCfg);
    QLU_ASSERT(psState, psBlock->uIdx < psFuncEMCData->uOrgNumBlocks);
    return &psFuncEMCData->asBlocks[psBlock->uIdx];
}

EMC_DATA *GetBlockEntryEMCData(COMPILER_STATE *psState, FUNC_EMC_DATA *psFuncEMCData,
                               const CODEBLOCK *psBlock)
{
    return &GetBlockEMCData(psState, psFuncEMCData, psBlock)->sEntry;
}

EMC_DATA *GetBlockExitEMCData(COMPILER_STATE *psState, FUNC_EMC_DATA *psFuncEMCData,
                              const CODEBLOCK *psBlock)
{
    return &GetBlockEMCData(psState, psFuncEMCData, psBlock)->sExit;
}

/* A block ending in a break or return: its set-mask jumps to a break
 * target or to the function's end. */
bool IsBreakOrReturnBlock(const CODEBLOCK *psBlock)
{
    // In a block that ends in a set-mask with its own jump, successor 0 is the fall-through and
    // successor 1 the jump's target.
    if (LastOpcode(psBlock) != ICNDSM || psBlock->eType != CBTYPE_EXECPRED_COND)
        return false;
    // A continue has the same shape as a break or a return. What tells them apart is the last
    // instruction of the target block, so that instruction must stay last there when blocks are
    // split.
    uint32_t eTarget = LastOpcode(psBlock->asSuccs[1].psDest);
    return eTarget == ICNDBREAKTARGET || eTarget == ICNDENDFUNC;
}

struct OVERFLOW_STATE {
    uint32_t eProgram;
    ARG sEMC;
    // One set of scratch temporaries shared by all saves and restores of the program, while each
    // save also gets a temporary of its own for the count it keeps.
    ARG asReserved[QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT];
    std::vector<FUNC_EMC_DATA> asFuncs; /* the program's functions, oldest first */
    // Holds positions rather than pointers, because asFuncs still grows while the map is filled.
    std::map<const FUNC *, size_t> sFuncIndex;
    // Set once a pair has been inserted. FixCounter then keeps the reserved temporaries, since the
    // inserted instructions name them as operands.
    bool bFixed = false;
};

FUNC_EMC_DATA *FindFuncData(OVERFLOW_STATE &s, const FUNC *psFunc)
{
    // The pointer returned goes into asFuncs and holds as long as that vector does not grow;
    // FixCounter fills it completely before the first bounds are computed.
    auto it = s.sFuncIndex.find(psFunc);
    return it == s.sFuncIndex.end() ? NULL : &s.asFuncs[it->second];
}

void ApplyInst(COMPILER_STATE *psState, FUNC_EMC_DATA *psData, CODEBLOCK *psBlock, INST *psInst,
               EMC_DATA *psRun)
{
    // Moves the running bounds over one instruction, in block order. The references write straight
    // into the caller's running value, so an early return means that the instruction leaves the
    // bounds as they were.
    uint32_t &L = psRun->uLocal, &N = psRun->uLocalNesting, &G = psRun->uGlobal;
    switch (psInst->eOpcode) {
    case ICLEAREMC:
        L = N = G = 0;
        return;
    case IRESETEMC:
        // Inside the region the counter starts again from the disabled count. A bound of 900
        // before the save is 2 after it, which is what brings deep code back under the limit.
        L = N = G = ImmediateSrc(psState, psInst, RESETEMC_SRC_DISABLED);
        return;
    case IRESTOREEMC: {
        INST *psResetInst = NULL;
        // The pair gives the way from a restore to its save. The save's block must have been
        // computed before this block, or its bound would still be undefined and the assert below
        // would fire.
        for (const EMC_PAIR &sPair : psData->asPairs)
            if (sPair.psRestore == psInst)
                psResetInst = sPair.psReset;
        QLU_ASSERT(psState, psResetInst != NULL);
        const EMC_DATA *psR = GetBlockEntryEMCData(psState, psData, psResetInst->psBlock);
        QLU_ASSERT(psState, psR->uLocal != QLU_UNDEF);
        uint32_t uBreak = ImmediateSrc(psState, psInst, RESTOREEMC_SRC_BREAK);
        uint32_t uReturn = ImmediateSrc(psState, psInst, RESTOREEMC_SRC_RETURN);
        // After the restore an instance has its saved count, or what a leaving break or return
        // still has to unwind, so the bound is the highest of them. With 5 before the save, a
        // break amount of 12 and a return amount of 0, uLocal becomes 12.
        L = std::max(psR->uLocal, std::max(uBreak, uReturn));
        // The nesting depth is the one before the save, since pending breaks and returns are not
        // levels of nesting.
        N = psR->uLocalNesting;
        G = std::max(psR->uGlobal, std::max(uBreak, uReturn));
        return;
    }
    case ICNDST:
    case ICNDSTSWITCH:
    case ICNDSTLOOP: {
        const CND_PARAMS *psCnd = psInst->u.psCnd;
        // A start that carries a limit does not raise the bound once uGlobal is above that limit.
        // With uWord at 10, a bound of 10 is still raised and one of 11 is left alone.
        if (psCnd->abFlags[CND_FLAG_SRC_LIMIT_SET] != 0 && G > psCnd->uWord)
            return;
        uint32_t A = GetInstEMCAdjustValue(psState, psInst);
        L += A;
        N += A;
        G += A;
        return;
    }
    case ICNDSM:
    case ICNDSMSWITCH:
    case ICNDEF:
    case ICNDEFLOOP: {
        uint32_t A = GetInstEMCAdjustValue(psState, psInst);
        // A set-mask puts the counter at its adjust instead of adding to it, so the bound changes
        // only when the adjust is the higher of the two. The comparison uses uGlobal even though
        // the local bounds are set along with it.
        if (A <= G)
            return;
        L = G = A;
        // Breaks and returns are kept out of the nesting depth, because AdjustRegionJumps reads
        // the depth at the exit of the very block that ends in the jump.
        if (!(psInst->eOpcode == ICNDSM && IsBreakOrReturnBlock(psBlock)))
            N = A;
        return;
    }
    case ICNDLT:
    case ICNDEND:
    case ICNDENDSWITCH:
    case ICNDENDFUNC: {
        uint32_t A = GetInstEMCAdjustValue(psState, psInst);
        // The subtraction stops at 0 rather than wrapping round: a bound of 5 with an adjust of 7
        // gives 0.
        L = A >= L ? 0 : L - A;
        N = A >= N ? 0 : N - A;
        G = A >= G ? 0 : G - A;
        return;
    }
    case ICNDSMDISCARD:
        // The adjust of a discard depends on the finished bounds and is filled in by
        // SetDiscardAdjusts. Computing bounds after that step would trip this assert.
        QLU_ASSERT(psState, GetInstEMCAdjustValue(psState, psInst) == QLU_UNDEF);
        return;
    default:
        return;
    }
}

/* An ordered list of blocks in which a block appears at most once:
 * appending a listed block moves it to the tail. */
struct EMC_WORK_LIST {
    std::vector<uint32_t> auPrev, auNext;
    std::vector<bool> abListed;
    // uNodeCount is the number of different blocks ever listed, as nothing is taken off for good.
    // ComputeFunctionBounds uses it at the end to check that the whole function was reached.
    uint32_t uHead = QLU_UNDEF, uTail = QLU_UNDEF, uNodeCount = 0;

    explicit EMC_WORK_LIST(uint32_t uCount)
        : auPrev(uCount, QLU_UNDEF), auNext(uCount, QLU_UNDEF), abListed(uCount, false)
    {
    }
    void Unlink(uint32_t u)
    {
        // A block without a predecessor is the head and one without a successor is the tail, so
        // the list's ends are moved in those cases.
        if (auPrev[u] != QLU_UNDEF)
            auNext[auPrev[u]] = auNext[u];
        else
            uHead = auNext[u];
        if (auNext[u] != QLU_UNDEF)
            auPrev[auNext[u]] = auPrev[u];
        else
            uTail = auPrev[u];
        auPrev[u] = auNext[u] = QLU_UNDEF;
    }
    void Append(uint32_t u)
    {
        // Moving a listed block to the tail is what gets a block looked at again: one passed over
        // because a predecessor was not ready is appended once more when that predecessor is done.
        if (abListed[u])
            Unlink(u);
        else
            uNodeCount++;
        abListed[u] = true;
        auPrev[u] = uTail;
        if (uTail != QLU_UNDEF)
            auNext[uTail] = u;
        else
            uHead = u;
        uTail = u;
    }
};

void ComputeFunctionBounds(COMPILER_STATE *psState, OVERFLOW_STATE &s, FUNC_EMC_DATA *psData,
                           bool bRecompute)
{
    CFG *psCfg = &psData->psFunc->sCfg;
    // Inserted blocks change the number of blocks, so the arrays are sized again and the old
    // maximum is dropped. On the first call FixCounter has already set both up.
    if (bRecompute) {
        psData->uOrgNumBlocks = psCfg->uNumBlocks;
        psData->asBlocks.assign(psCfg->uNumBlocks, BLOCK_EMC_DATA{});
        psData->uMaxGlobal = 0;
    }
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
        psData->asBlocks[uIdx] = {psCfg->apsAllBlocks[uIdx], UNDEF_EMC, UNDEF_EMC};

    psData->uCallerGlobal = 0;
    // The callers' bounds must be up to date here. Functions are therefore computed from the
    // oldest on, and a change in one is followed by computing it and all later ones again.
    for (INST *psCall = psData->psFunc->psCallSiteHead; psCall != NULL;
         psCall = psCall->u.psCall->psNextCallSite) {
        FUNC_EMC_DATA *psCallingFuncEMCData =
            FindFuncData(s, GetBlockFunc(psState, psCall->psBlock));
        QLU_ASSERT(psState, psCallingFuncEMCData != NULL);
        uint32_t uCaller =
            GetBlockEntryEMCData(psState, psCallingFuncEMCData, psCall->psBlock)->uGlobal;
        // The bound at the entry of the calling block is used. A block whose bound is not known is
        // left out of the maximum.
        if (uCaller != QLU_UNDEF)
            psData->uCallerGlobal = std::max(psData->uCallerGlobal, uCaller);
    }

    // Inserted blocks change the graph, so dominators and loops are computed before the walk. The
    // region search that follows depends on the same results.
    UpdateDominators(psState, psCfg);
    ComputeLoopInfo(psState, psCfg);

    EMC_WORK_LIST sList(psCfg->uNumBlocks);
    sList.Append(psCfg->psEntry->uIdx);
    for (uint32_t uCur = sList.uHead; uCur != QLU_UNDEF;) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uCur];
        BLOCK_EMC_DATA *psB = &psData->asBlocks[uCur];
        // A block can be met again after it has been computed; its bounds are then final and it is
        // passed over.
        if (psB->sExit.uGlobal != QLU_UNDEF) {
            uCur = sList.auNext[uCur];
            continue;
        }
        QLU_ASSERT(psState, psB->sEntry.uLocal == QLU_UNDEF);
        // Only the function's entry block starts from the callers' bound. The others begin at 0
        // and take the maximum over their predecessors, so predecessors with 3 and 4 give 4.
        EMC_DATA sEntry = {0, 0, psData->uCallerGlobal};
        if (psBlock != psCfg->psEntry) {
            bool bReady = true;
            uint32_t uPredCount = 0;
            sEntry = {0, 0, 0};
            for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
                CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
                // A predecessor inside the loop that this block heads is a back edge, and its exit
                // bound depends on this very block. Waiting for it would never end, so the header
                // takes just the adjust of the loop's closing instruction into its maximum.
                if (BlockInLoop(psPred, psBlock)) {
                    uint32_t eLast = LastOpcode(psPred);
                    if (eLast == ICNDLT || eLast == ICNDLPCSWITCH) {
                        uint32_t A = GetInstEMCAdjustValue(psState, GetLastInst(psPred));
                        sEntry.uLocal = std::max(sEntry.uLocal, A);
                        sEntry.uLocalNesting = std::max(sEntry.uLocalNesting, A);
                        sEntry.uGlobal = std::max(sEntry.uGlobal, A);
                    }
                    continue;
                }
                // An edge taken by a jump on the mask adds nothing; the bound comes from paths
                // that fall through. The assert on uPredCount requires at least one such path into
                // the block.
                if (psPred->eType == CBTYPE_EXECPRED_COND && psPred->asSuccs[0].psDest != psBlock)
                    continue;
                const EMC_DATA *psExit = &psData->asBlocks[psPred->uIdx].sExit;
                // One predecessor without bounds is enough to put the block off. It is appended
                // again when that predecessor has been computed.
                if (psExit->uLocal == QLU_UNDEF) {
                    bReady = false;
                    break;
                }
                uPredCount++;
                sEntry.uLocal = std::max(sEntry.uLocal, psExit->uLocal);
                sEntry.uLocalNesting = std::max(sEntry.uLocalNesting, psExit->uLocalNesting);
                sEntry.uGlobal = std::max(sEntry.uGlobal, psExit->uGlobal);
            }
            if (!bReady) {
                uCur = sList.auNext[uCur];
                continue;
            }
            QLU_ASSERT(psState, uPredCount > 0);
        }
        psB->sEntry = sEntry;
        psB->sExit = sEntry;
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
            if (InstAdjustsEMC(psInst))
                ApplyInst(psState, psData, psBlock, psInst, &psB->sExit);
        // The maximum is taken from block boundaries, and FixFirstOverflow compares it with the
        // limit to decide whether the function needs work.
        psData->uMaxGlobal =
            std::max(psData->uMaxGlobal, std::max(psB->sEntry.uGlobal, psB->sExit.uGlobal));
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
            // Back edges are not followed, since the header was computed before the loop's body.
            if (BlockInLoop(psBlock, psSucc) && IsLoopHeader(psState, psSucc))
                continue;
            // The target of a jump on the mask is not listed from here, matching the predecessors
            // left out above; the fall-through path lists it.
            if (psBlock->eType == CBTYPE_EXECPRED_COND && uSucc == 1)
                continue;
            if (psData->asBlocks[psSucc->uIdx].sExit.uGlobal != QLU_UNDEF)
                continue;
            sList.Append(psSucc->uIdx);
        }
        uCur = sList.auNext[uCur];
    }
    // A lower count means that some block was never listed. The next two asserts check that the
    // function leaves the counter, in its own share, at the 0 it started from.
    QLU_ASSERT(psState, sList.uNodeCount == psCfg->uNumBlocks);
    QLU_ASSERT(psState, GetBlockEntryEMCData(psState, psData, psCfg->psEntry)->uLocal == 0);
    QLU_ASSERT(psState, GetBlockExitEMCData(psState, psData, psCfg->psExit)->uLocal == 0);
}

} // namespace

void AbortTooDeep(COMPILER_STATE *psState)
{
    QLU_ABORT(psState, UF_ERR_GENERIC,
              "The nesting of control flow is too deep for the execution mask counter");
}

namespace {

/* The first block, from psBlock to psEnd, where the bound passes the
 * limit, or none. Each branch of a conditional is searched up to the
 * conditional's join, in successor order, before the search goes on from
 * the join; the branches being searched are kept here rather than on the
 * caller's stack, since they nest as deep as the program does. */
CODEBLOCK *FindOverflowBlock(COMPILER_STATE *psState, FUNC_EMC_DATA *psData, CODEBLOCK *psBlock,
                             CODEBLOCK *psEnd, std::vector<bool> &abVisited)
{
    /* One search: where it is, where it stops, and while it waits for its
     * conditional's branches, the join and the next branch in apsSuccs
     * (its branches run from uFirstSucc to the top of apsSuccs). */
    struct SEARCH {
        // psCondEnd is NULL while the search is moving through blocks and set while it waits for
        // its branches.
        CODEBLOCK *psBlock, *psEnd, *psCondEnd;
        size_t uFirstSucc, uNextSucc;
    };
    std::vector<SEARCH> asSearches;
    std::vector<CODEBLOCK *> apsSuccs;
    asSearches.reserve(16);
    apsSuccs.reserve(16);
    asSearches.push_back({psBlock, psEnd, NULL, 0, 0});
    while (!asSearches.empty()) {
        // A push onto asSearches may move its elements and leave this reference dangling. That is
        // why the join is copied before the push below and the loop starts over right after it.
        SEARCH &sSearch = asSearches.back();
        if (sSearch.psCondEnd != NULL) {
            // Searches started for the branches have cut apsSuccs back to where they found it, so
            // its end is again the end of this conditional's own branches.
            if (sSearch.uNextSucc < apsSuccs.size()) {
                CODEBLOCK *psSucc = apsSuccs[sSearch.uNextSucc++];
                CODEBLOCK *psCondEnd = sSearch.psCondEnd;
                asSearches.push_back({psSucc, psCondEnd, NULL, 0, 0});
                continue;
            }
            // The branches are done: their entries are dropped and the search goes on from the
            // join.
            apsSuccs.resize(sSearch.uFirstSucc);
            sSearch.psBlock = sSearch.psCondEnd;
            sSearch.psCondEnd = NULL;
        }
        bool bBranches = false;
        while (!bBranches && sSearch.psBlock != sSearch.psEnd &&
               !abVisited[sSearch.psBlock->uIdx]) {
            CODEBLOCK *psCur = sSearch.psBlock;
            abVisited[psCur->uIdx] = true;
            const EMC_DATA *psEntry = GetBlockEntryEMCData(psState, psData, psCur);
            const EMC_DATA *psExit = GetBlockExitEMCData(psState, psData, psCur);
            // The block wanted is the one that takes the bound over the limit, with its entry
            // still within it. A block ending in a restore is passed over, since its high exit is
            // the outer count coming back.
            if (psEntry->uGlobal <= EMC_LIMIT) {
                if (psExit->uGlobal > EMC_LIMIT && LastOpcode(psCur) != IRESTOREEMC)
                    return psCur;
                QLU_ASSERT(psState, GetLastInst(psCur) != NULL || psExit->uGlobal <= EMC_LIMIT);
            } else if (IsLoopHeader(psState, psCur)) {
                return psCur;
            }
            /* Past the range where no region can be chosen (a function entered
             * from callers already deep in their own nests). */
            if (psEntry->uGlobal > EMC_ABSOLUTE_LIMIT || psExit->uGlobal > EMC_ABSOLUTE_LIMIT)
                AbortTooDeep(psState);
            switch (psCur->eType) {
            case CBTYPE_UNCOND:
            // For a jump on the mask only the fall-through is followed, the same path the bounds
            // were computed along.
            case CBTYPE_EXECPRED_COND:
                sSearch.psBlock = psCur->asSuccs[0].psDest;
                break;
            case CBTYPE_EXIT:
                /* This search ends; the one it branched from goes on. */
                sSearch.psBlock = sSearch.psEnd;
                break;
            case CBTYPE_COND:
            case CBTYPE_SWITCH: {
                CODEBLOCK *psCondEnd = NULL;
                size_t uFirst = apsSuccs.size();
                for (uint32_t uSucc = 0; uSucc < psCur->uNumSuccs; uSucc++) {
                    CODEBLOCK *psSucc = psCur->asSuccs[uSucc].psDest;
                    // Back edges are left out of the branches. At the end of a loop this may leave
                    // a single branch, which is then its own join: its search ends at once and the
                    // waiting one goes on from there.
                    if (BlockInLoop(psCur, psSucc) && IsLoopHeader(psState, psSucc))
                        continue;
                    apsSuccs.push_back(psSucc);
                    psCondEnd = psCondEnd == NULL
                                    ? psSucc
                                    : NearestCommonDominator(psState, psCondEnd, psSucc, true);
                }
                QLU_ASSERT(psState, psCondEnd != NULL);
                sSearch.psCondEnd = psCondEnd;
                sSearch.uFirstSucc = sSearch.uNextSucc = uFirst;
                bBranches = true;
                break;
            }
            default:
                QLU_ASSERT(psState, false);
                return NULL;
            }
        }
        if (!bBranches)
            asSearches.pop_back();
    }
    return NULL;
}

struct EMC_REGION {
    // psStart and psEnd bound the set of blocks, while the two blocks below tell where the save
    // and restore go. They can differ: a loop's save may go to the block before psStart.
    CODEBLOCK *psStart = NULL;
    CODEBLOCK *psEnd = NULL;
    CODEBLOCK *psSaveBlock = NULL;
    // When true the instruction goes in front of the block's own instructions, otherwise after
    // them; bRestoreAtEntry means the same for the restore.
    bool bSaveAtEntry = false;
    CODEBLOCK *psRestoreBlock = NULL;
    bool bRestoreAtEntry = false;
    // Indexed by uIdx and sized when the region is collected, so it fits the function only until
    // blocks are inserted.
    std::vector<bool> abBlocks;
};

/* S, and every block from which E is reached backwards without passing
 * a block already in the set. */
void CollectRegionBlocks(CODEBLOCK *psStart, CODEBLOCK *psEnd, std::vector<bool> &abSet)
{
    abSet.assign(psStart->psOwner->uNumBlocks, false);
    // Marking the start first is what stops the backward walk there. The start has to dominate the
    // end, or the walk would run past it towards the function's entry.
    abSet[psStart->uIdx] = true;
    std::vector<CODEBLOCK *> apsStack{psEnd};
    while (!apsStack.empty()) {
        CODEBLOCK *psBlock = apsStack.back();
        apsStack.pop_back();
        if (abSet[psBlock->uIdx])
            continue;
        abSet[psBlock->uIdx] = true;
        for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++)
            apsStack.push_back(psBlock->asPreds[uPred].psDest);
    }
}

CODEBLOCK *GetLoopEndBlock(COMPILER_STATE *psState, CODEBLOCK *psHeader, CODEBLOCK **ppsPreheader)
{
    // The header must have one way in from outside and one back edge. The outside one is handed
    // back as the preheader and the other is the loop's end.
    QLU_ASSERT(psState, psHeader->uNumPreds == 2);
    bool bIn0 = BlockInLoop(psHeader->asPreds[0].psDest, psHeader);
    bool bIn1 = BlockInLoop(psHeader->asPreds[1].psDest, psHeader);
    QLU_ASSERT(psState, bIn0 != bIn1);
    *ppsPreheader = psHeader->asPreds[bIn0 ? 1 : 0].psDest;
    return psHeader->asPreds[bIn0 ? 0 : 1].psDest;
}

CODEBLOCK *GetLoopRestoreBlock(COMPILER_STATE *psState, CODEBLOCK *psLoopEnd)
{
    QLU_ASSERT(psState,
               psLoopEnd->eType == CBTYPE_COND || psLoopEnd->eType == CBTYPE_EXECPRED_COND);
    // Successor 1 of the loop's end is the way out, and that is where the restore for a wrapped
    // loop goes.
    return psLoopEnd->asSuccs[1].psDest;
}

void LoopRegion(COMPILER_STATE *psState, CODEBLOCK *psHeader, EMC_REGION *psRegion)
{
    CODEBLOCK *psPreheader;
    CODEBLOCK *psLoopEnd = GetLoopEndBlock(psState, psHeader, &psPreheader);
    psRegion->psStart = psHeader;
    psRegion->psEnd = psLoopEnd;
    psRegion->psSaveBlock = psPreheader;
    /* The restore sits where the loop's test has dropped the counter again, so the save goes
     * where the loop's start has not raised it yet: saved after the start, an instance that was
     * off before the loop would come back that many levels deeper than it left. */
    psRegion->bSaveAtEntry = LastOpcode(psPreheader) == ICNDSTLOOP;
    if (psRegion->bSaveAtEntry)
        for (INST *psInst = GetFirstInst(psPreheader); psInst != GetLastInst(psPreheader);
             psInst = GetNextInst(psInst))
            QLU_ASSERT(psState, !InstAdjustsEMC(psInst));
    // The restore is placed in front of what the exit block does, so that the block's own counter
    // moves work on the restored count.
    psRegion->psRestoreBlock = GetLoopRestoreBlock(psState, psLoopEnd);
    psRegion->bRestoreAtEntry = true;
    CollectRegionBlocks(psHeader, psLoopEnd, psRegion->abBlocks);
}

bool ConditionalRegion(COMPILER_STATE *psState, CODEBLOCK *psBlock, EMC_REGION *psRegion)
{
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_COND || psBlock->eType == CBTYPE_EXECPRED_COND);
    CODEBLOCK *psEnd = psBlock->asSuccs[1].psDest;
    // With an else part, successor 1 of the start leads to the ICNDEF block, and the end of the
    // conditional is one step further along its own jump.
    if (LastOpcode(psEnd) == ICNDEF) {
        QLU_ASSERT(psState, psEnd->uNumSuccs >= 2);
        psEnd = psEnd->asSuccs[1].psDest;
    }
    uint32_t eLast = LastOpcode(psEnd);
    QLU_ASSERT(psState, eLast == ICNDEND || eLast == ICNDEND_NOEMIT);
    // The conditional has no emitted end of its own after which the counter would be back at the
    // start's depth, so there is no place for a restore. The caller then tries an enclosing
    // region.
    if (eLast == ICNDEND_NOEMIT)
        return false;
    psRegion->psStart = psBlock;
    psRegion->psEnd = psEnd;
    psRegion->psSaveBlock = psBlock;
    // Saved before the start raises the counter and restored after the end lowers it: both places
    // are at the same depth.
    psRegion->bSaveAtEntry = true;
    psRegion->psRestoreBlock = psEnd;
    psRegion->bRestoreAtEntry = false;
    CollectRegionBlocks(psBlock, psEnd, psRegion->abBlocks);
    return true;
}

void SwitchRegion(COMPILER_STATE *psState, CODEBLOCK *psBlock, EMC_REGION *psRegion)
{
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_UNCOND);
    // A switch is built as a loop that follows its start block. The region reaches from that block
    // to the one after the loop, whose ICNDENDSWITCH undoes the switch's own raise, with the
    // restore behind it.
    CODEBLOCK *psHeader = psBlock->asSuccs[0].psDest;
    CODEBLOCK *psPreheader;
    CODEBLOCK *psRestore =
        GetLoopRestoreBlock(psState, GetLoopEndBlock(psState, psHeader, &psPreheader));
    QLU_ASSERT(psState, LastOpcode(psRestore) == ICNDENDSWITCH);
    psRegion->psStart = psBlock;
    psRegion->psEnd = psRestore;
    psRegion->psSaveBlock = psBlock;
    psRegion->bSaveAtEntry = true;
    psRegion->psRestoreBlock = psRestore;
    psRegion->bRestoreAtEntry = false;
    CollectRegionBlocks(psBlock, psRestore, psRegion->abBlocks);
}

bool EnclosingRegion(COMPILER_STATE *psState, CODEBLOCK *psBlock, EMC_REGION *psRegion)
{
    // Dominators are tried from the nearest outwards, so the first match is the innermost region.
    for (CODEBLOCK *psDom = psBlock->sDom.psParent; psDom != NULL; psDom = psDom->sDom.psParent) {
        EMC_REGION sCandidate;
        bool bFound = false;
        if (psDom == psBlock->psLoopHeader && IsLoopHeader(psState, psDom)) {
            LoopRegion(psState, psDom, &sCandidate);
            bFound = true;
        } else if (LastOpcode(psDom) == ICNDST) {
            bFound = ConditionalRegion(psState, psDom, &sCandidate);
        } else if (LastOpcode(psDom) == ICNDSTSWITCH) {
            SwitchRegion(psState, psDom, &sCandidate);
            bFound = true;
        }
        // Dominating a block is not the same as enclosing it: a conditional that has already been
        // closed still dominates the code after its join. The block must be in the region's own
        // set.
        if (bFound && sCandidate.abBlocks[psBlock->uIdx]) {
            *psRegion = sCandidate;
            return true;
        }
    }
    return false;
}

void ChooseRegion(COMPILER_STATE *psState, FUNC_EMC_DATA *psData, CODEBLOCK *psBlock,
                  EMC_REGION *psRegion)
{
    const EMC_DATA *psEntryEMCData = GetBlockEntryEMCData(psState, psData, psBlock);
    const EMC_DATA *psExitEMCData = GetBlockExitEMCData(psState, psData, psBlock);
    QLU_ASSERT(psState,
               (psEntryEMCData->uGlobal > EMC_LIMIT) || (psExitEMCData->uGlobal > EMC_LIMIT));
    bool bFound = false;
    if (psEntryEMCData->uGlobal > EMC_LIMIT) {
        // FindOverflowBlock returns a block with a high entry only if it is a loop header, so the
        // loop is the region here.
        QLU_ASSERT(psState, IsLoopHeader(psState, psBlock) && psExitEMCData->uGlobal > EMC_LIMIT);
        LoopRegion(psState, psBlock, psRegion);
        bFound = true;
    } else {
        switch (LastOpcode(psBlock)) {
        case ICNDST:
            // The conditional's own region is preferred. If its end is not emitted, the nearest
            // enclosing one is used.
            bFound = ConditionalRegion(psState, psBlock, psRegion) ||
                     EnclosingRegion(psState, psBlock, psRegion);
            break;
        case ICNDSTSWITCH:
            SwitchRegion(psState, psBlock, psRegion);
            bFound = true;
            break;
        case ICNDSM:
            // A set-mask opens no construct that could be wrapped, so the one around it has to be.
            bFound = EnclosingRegion(psState, psBlock, psRegion);
            break;
        case ICNDSTLOOP: {
            CODEBLOCK *psHeader = psBlock;
            // A loop may have several start blocks in a row in front of its header, and each is
            // passed on the way to it.
            while (!IsLoopHeader(psState, psHeader)) {
                QLU_ASSERT(psState, LastOpcode(psHeader) == ICNDSTLOOP);
                psHeader = psHeader->asSuccs[0].psDest;
            }
            CODEBLOCK *psPreheader;
            CODEBLOCK *psLoopEnd = GetLoopEndBlock(psState, psHeader, &psPreheader);
            // If the block found is the last start, the region begins at the header. Otherwise it
            // begins at this block, so that the later starts fall inside the region. In both cases
            // the save goes in front of the start that passed the limit.
            if (psBlock->asSuccs[0].psDest == psHeader) {
                psRegion->psStart = psHeader;
                psRegion->psSaveBlock = psPreheader;
            } else {
                psRegion->psStart = psBlock;
                psRegion->psSaveBlock = psBlock;
            }
            psRegion->psEnd = psLoopEnd;
            psRegion->psRestoreBlock = GetLoopRestoreBlock(psState, psLoopEnd);
            psRegion->bSaveAtEntry = psRegion->bRestoreAtEntry = true;
            CollectRegionBlocks(psRegion->psStart, psLoopEnd, psRegion->abBlocks);
            bFound = true;
            break;
        }
        default:
            break;
        }
    }
    QLU_ASSERT(psState, bFound == ZUL_TRUE);
}

/* A continue that leaves the region keeps its own count, since the
 * restore keeps every count but the two markers: one that would arrive
 * with a marker's count would be taken for a break or a return. */
void CheckLeavingContinue(COMPILER_STATE *psState, FUNC_EMC_DATA *psData,
                          const EMC_REGION *psRegion, CODEBLOCK *psK, uint32_t uRestoreEntryEMC)
{
    if (LastOpcode(psK) != ICNDSM || psK->eType != CBTYPE_EXECPRED_COND)
        return;
    // A jump to the restore block counts as leaving, even though that block can be part of the
    // set.
    CODEBLOCK *psD = psK->asSuccs[1].psDest;
    if (psD != psRegion->psRestoreBlock && psRegion->abBlocks[psD->uIdx])
        return;
    // Example: at depth 6, with the restore at depth 2, the continue closes 6 - 2 = 4 levels on
    // its way. An adjust of 7 arrives as 3, the break marker, and the compilation stops; an adjust
    // of 9 arrives as 5 and is kept by the restore.
    uint32_t uLevels = GetBlockEntryEMCData(psState, psData, psK)->uLocalNesting;
    QLU_ASSERT(psState, uLevels >= uRestoreEntryEMC);
    uint32_t uAdjust = GetInstEMCAdjustValue(psState, GetLastInst(psK));
    uint32_t uClosed = uLevels - uRestoreEntryEMC;
    uint32_t uArrival = uAdjust > uClosed ? uAdjust - uClosed : 0;
    if (uArrival == EMC_BREAK_COUNT || uArrival == EMC_RETURN_COUNT)
        QLU_ABORT(psState, UF_ERR_GENERIC,
                  "A continue leaves a region whose execution mask counter is saved at a depth "
                  "the restore cannot tell from a break or a return");
}

/* Breaks and returns leaving the region arrive at the restore with their
 * marker counts; the restore hands them what they had left to unwind. */
void AdjustRegionJumps(COMPILER_STATE *psState, FUNC_EMC_DATA *psData, const EMC_REGION *psRegion,
                       uint32_t *puBreakRestoreEMC, uint32_t *puRetRestoreEMC,
                       std::vector<std::pair<INST *, uint32_t>> *pasRewritten)
{
    // The depth is read at the point where the restore will stand: the block's entry if it goes in
    // front, the exit if it goes after the block's instructions.
    const EMC_DATA *psX = psRegion->bRestoreAtEntry
                              ? GetBlockEntryEMCData(psState, psData, psRegion->psRestoreBlock)
                              : GetBlockExitEMCData(psState, psData, psRegion->psRestoreBlock);
    uint32_t uRestoreEntryEMC = psX->uLocalNesting;
    uint32_t uBreakRestoreEMC = QLU_UNDEF, uRetRestoreEMC = QLU_UNDEF;
    CFG *psCfg = &psData->psFunc->sCfg;
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        CODEBLOCK *psK = psCfg->apsAllBlocks[uIdx];
        if (!psRegion->abBlocks[uIdx])
            continue;
        if (!IsBreakOrReturnBlock(psK)) {
            CheckLeavingContinue(psState, psData, psRegion, psK, uRestoreEntryEMC);
            continue;
        }
        CODEBLOCK *psD = psK->asSuccs[1].psDest;
        if (psD != psRegion->psRestoreBlock && psRegion->abBlocks[psD->uIdx])
            continue;
        INST *psSetMask = GetLastInst(psK);
        uint32_t uBreakRetMaxExitEMC = GetBlockExitEMCData(psState, psData, psK)->uLocalNesting;
        QLU_ASSERT(psState, uBreakRetMaxExitEMC >= uRestoreEntryEMC);
        // Example: a break at depth 5 with an adjust of 7 and a restore at depth 2 closes 3 levels
        // up to the restore. That leaves 7 - 3 = 4, which the restore will write, and the jump's
        // adjust becomes 3 + 3 = 6.
        uint32_t uEMCToReachRestore = uBreakRetMaxExitEMC - uRestoreEntryEMC;
        uint32_t uOrgBreakRetEMC = GetInstEMCAdjustValue(psState, psSetMask);
        QLU_ASSERT(psState, uOrgBreakRetEMC >= uEMCToReachRestore);
        uint32_t uEMCToRestore = uOrgBreakRetEMC - uEMCToReachRestore;
        // The old value is noted before it is overwritten, so that taking the pair out can put it
        // back.
        pasRewritten->push_back({psSetMask, uOrgBreakRetEMC});
        if (LastOpcode(psD) == ICNDBREAKTARGET) {
            SetInstEMCAdjustValue(psState, psSetMask, uEMCToReachRestore + EMC_BREAK_COUNT);
            // The restore has one amount for breaks and one for returns, so all breaks that leave
            // the region must have the same remainder, and likewise all returns.
            QLU_ASSERT(psState,
                       (uBreakRestoreEMC == QLU_UNDEF) || (uBreakRestoreEMC == uEMCToRestore));
            uBreakRestoreEMC = uEMCToRestore;
        } else {
            SetInstEMCAdjustValue(psState, psSetMask, uEMCToReachRestore + EMC_RETURN_COUNT);
            QLU_ASSERT(psState, (uRetRestoreEMC == QLU_UNDEF) || (uRetRestoreEMC == uEMCToRestore));
            uRetRestoreEMC = uEMCToRestore;
        }
    }
    *puBreakRestoreEMC = uBreakRestoreEMC == QLU_UNDEF ? 0 : uBreakRestoreEMC;
    *puRetRestoreEMC = uRetRestoreEMC == QLU_UNDEF ? 0 : uRetRestoreEMC;
}

/* With bAtEntry, a new empty block in front of psBlock; otherwise
 * psBlock's instructions move to a new block in front of it, and psBlock,
 * now empty, is returned. */
CODEBLOCK *InsertEMCBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bAtEntry)
{
    CFG *psCfg = psBlock->psOwner;
    CODEBLOCK *psNew = AllocateBlock(psState, psCfg);
    // The new block joins the loop of the block it is placed in front of.
    psNew->psLoopHeader = psBlock->psLoopHeader;
    // All incoming edges, jumps included, now enter the new block, so no path gets round what is
    // put there. A new block in front of the function's first one has to become the entry.
    MovePredecessorEdges(psState, psBlock, psNew);
    SetBlockUncond(psState, psNew, psBlock);
    if (psCfg->psEntry == psBlock)
        psCfg->psEntry = psNew;
    if (bAtEntry)
        return psNew;
    psNew->sDebugPos = psBlock->sDebugPos;
    // psBlock keeps its outgoing edges while its instructions move. Jumps to it now lead to the
    // new block, so a search that looks at a target's last instruction, such as ICNDEND, still
    // finds it.
    MoveBlockInsts(psState, psBlock, psNew);
    return psBlock;
}

void InsertSaveRestore(COMPILER_STATE *psState, OVERFLOW_STATE &s, FUNC_EMC_DATA *psData,
                       EMC_REGION *psRegion)
{
    uint32_t uBreak = 0, uReturn = 0;
    std::vector<std::pair<INST *, uint32_t>> asRewritten;
    // This must come before blocks are inserted, as it reads bounds and the region's set by block
    // index. The set is cleared afterwards because it no longer fits the function.
    AdjustRegionJumps(psState, psData, psRegion, &uBreak, &uReturn, &asRewritten);
    psRegion->abBlocks.clear();

    CODEBLOCK *psSave = InsertEMCBlock(psState, psRegion->psSaveBlock, psRegion->bSaveAtEntry);
    // Every pair needs its own temporary for the saved count, since one region can lie inside
    // another.
    ARG sSaved = AllocEMCOverflowTemp(psState, psData->psFunc->eProgram);
    INST *psReset = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psReset, IRESETEMC, 2);
    SetArgumentCount(psState, psReset, RESETEMC_SRC_COUNT);
    SetDestFromArg(psState, psReset, 0, &s.sEMC);
    SetDestFromArg(psState, psReset, RESETEMC_DEST_SAVED, &sSaved);
    SetSrcFromArg(psState, psReset, 0, &s.sEMC);
    SetSrc(psState, psReset, RESETEMC_SRC_DISABLED, QLU_REGTYPE_IMMEDIATE, EMC_DISABLED_COUNT);
    for (uint32_t uTemp = 0; uTemp < QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT; uTemp++)
        SetSrcFromArg(psState, psReset, RESETEMC_SRC_TEMPS + uTemp, &s.asReserved[uTemp]);
    AppendInst(psState, psSave, psReset);

    // The restore block is split after the save block. Both calls work on the blocks named in the
    // region, which keep their identity when split.
    CODEBLOCK *psRestoreBlock =
        InsertEMCBlock(psState, psRegion->psRestoreBlock, psRegion->bRestoreAtEntry);
    INST *psRestore = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psRestore, IRESTOREEMC, 1);
    SetArgumentCount(psState, psRestore, RESTOREEMC_SRC_COUNT);
    SetDestFromArg(psState, psRestore, 0, &s.sEMC);
    SetSrcFromArg(psState, psRestore, 0, &s.sEMC);
    SetSrcFromArg(psState, psRestore, RESTOREEMC_SRC_SAVED, &sSaved);
    SetSrc(psState, psRestore, RESTOREEMC_SRC_DISABLED, QLU_REGTYPE_IMMEDIATE, EMC_DISABLED_COUNT);
    // The amounts found by AdjustRegionJumps become part of the instruction, and both ApplyInst
    // and ExpandRestoreEMC read them from there.
    SetSrc(psState, psRestore, RESTOREEMC_SRC_BREAK, QLU_REGTYPE_IMMEDIATE, uBreak);
    SetSrc(psState, psRestore, RESTOREEMC_SRC_RETURN, QLU_REGTYPE_IMMEDIATE, uReturn);
    for (uint32_t uTemp = 0; uTemp < QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT; uTemp++)
        SetSrcFromArg(psState, psRestore, RESTOREEMC_SRC_TEMPS + uTemp, &s.asReserved[uTemp]);
    AppendInst(psState, psRestoreBlock, psRestore);

    psData->asPairs.push_back({psReset, psRestore, asRewritten});
    s.bFixed = true;
}

/*
 * The bounds inside a wrapped region count from its save, so the jumps of a region that a new
 * one would enclose cannot be measured against the new one's restore. Such pairs are taken out
 * first (their jumps get their adjusts back) and the bounds computed again; wrapping inside
 * the new region, where they are still needed, puts them back. True when a pair was taken out.
 */
bool UnwrapPairsInside(COMPILER_STATE *psState, OVERFLOW_STATE &s, size_t uFunc,
                       const EMC_REGION *psRegion)
{
    FUNC_EMC_DATA *psData = &s.asFuncs[uFunc];
    bool bUnwrapped = false;
    /* The newest first, so that a jump two pairs rewrote ends with its first value. */
    for (size_t uPair = psData->asPairs.size(); uPair-- > 0;) {
        EMC_PAIR &sPair = psData->asPairs[uPair];
        // Both ends must lie in the new region. A pair that surrounds it, or lies outside, stays.
        if (!psRegion->abBlocks[sPair.psReset->psBlock->uIdx] ||
            !psRegion->abBlocks[sPair.psRestore->psBlock->uIdx])
            continue;
        for (size_t uJump = sPair.asRewritten.size(); uJump-- > 0;)
            SetInstEMCAdjustValue(psState, sPair.asRewritten[uJump].first,
                                  sPair.asRewritten[uJump].second);
        // Copied first, because the instruction that holds it is freed before the temporary is
        // released.
        ARG sSaved = sPair.psReset->asDest[RESETEMC_DEST_SAVED];
        // Only the instructions go; their blocks stay behind empty. The block indexes do not
        // change, so the region chosen by the caller is still valid.
        RemoveAndFreeInst(psState, sPair.psReset);
        RemoveAndFreeInst(psState, sPair.psRestore);
        ReleaseEMCOverflowTemp(psState, s.eProgram, &sSaved);
        psData->asPairs.erase(psData->asPairs.begin() + (std::ptrdiff_t)uPair);
        bUnwrapped = true;
    }
    // Without the saves the bounds rise again, and InsertSaveRestore must measure its jumps
    // against the new values.
    if (bUnwrapped)
        for (size_t uLater = uFunc; uLater < s.asFuncs.size(); uLater++)
            ComputeFunctionBounds(psState, s, &s.asFuncs[uLater], true);
    return bUnwrapped;
}

/* One pass over the functions: wraps the first overflow found; true when
 * it wrapped one. */
bool FixFirstOverflow(COMPILER_STATE *psState, OVERFLOW_STATE &s)
{
    for (size_t uFunc = 0; uFunc < s.asFuncs.size(); uFunc++) {
        FUNC_EMC_DATA *psData = &s.asFuncs[uFunc];
        // EMC_ABSOLUTE_LIMIT decides whether a function needs work, while the search below looks
        // for the block that passes EMC_LIMIT.
        if (psData->uMaxGlobal <= EMC_ABSOLUTE_LIMIT)
            continue;
        CFG *psCfg = &psData->psFunc->sCfg;
        std::vector<bool> abVisited(psCfg->uNumBlocks, false);
        CODEBLOCK *psOverflow =
            FindOverflowBlock(psState, psData, psCfg->psEntry, psCfg->psExit, abVisited);
        /* Left as it is, the counter would wrap on the hardware. */
        if (psOverflow == NULL)
            AbortTooDeep(psState);
        EMC_REGION sRegion;
        ChooseRegion(psState, psData, psOverflow, &sRegion);
        UnwrapPairsInside(psState, s, uFunc, &sRegion);
        InsertSaveRestore(psState, s, psData, &sRegion);
        // The later functions are computed again too, since a wrapped call lowers the count their
        // callers pass on.
        for (size_t uLater = uFunc; uLater < s.asFuncs.size(); uLater++)
            ComputeFunctionBounds(psState, s, &s.asFuncs[uLater], true);
        return true;
    }
    return false;
}

/* A break or return out of more levels than one counter move covers:
 * the innermost region around it is wrapped, so that the jump only has to
 * reach the restore, which hands it the rest. True when it wrapped one. */
bool FixFirstDeepJump(COMPILER_STATE *psState, OVERFLOW_STATE &s)
{
    for (size_t uFunc = 0; uFunc < s.asFuncs.size(); uFunc++) {
        FUNC_EMC_DATA *psData = &s.asFuncs[uFunc];
        CFG *psCfg = &psData->psFunc->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            CODEBLOCK *psK = psCfg->apsAllBlocks[uIdx];
            INST *psSetMask = GetLastInst(psK);
            // The opcode is tested before the adjust is read, because not every counter
            // instruction has one.
            if (!InstAdjustsEMC(psSetMask) || psSetMask->eOpcode != ICNDSM ||
                GetInstEMCAdjustValue(psState, psSetMask) <= KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE)
                continue;
            if (!IsBreakOrReturnBlock(psK))
                QLU_ABORT(psState, UF_ERR_GENERIC,
                          "A continue leaves more nesting levels than the execution mask "
                          "counter moves by at once");
            EMC_REGION sRegion;
            if (!EnclosingRegion(psState, psK, &sRegion))
                AbortTooDeep(psState);
            UnwrapPairsInside(psState, s, uFunc, &sRegion);
            // Read after the unwrapping, which may have given the jump back a larger adjust, so
            // that the comparison shows what this one wrapping gained. A smaller adjust that is
            // still too large is left for the next step.
            uint32_t uBefore = GetInstEMCAdjustValue(psState, psSetMask);
            InsertSaveRestore(psState, s, psData, &sRegion);
            /* A region no shallower than the jump (a nest folded into one
             * end) gains nothing by being wrapped again. */
            uint32_t uAfter = GetInstEMCAdjustValue(psState, psSetMask);
            if (uAfter > KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE && uAfter >= uBefore)
                AbortTooDeep(psState);
            for (size_t uLater = uFunc; uLater < s.asFuncs.size(); uLater++)
                ComputeFunctionBounds(psState, s, &s.asFuncs[uLater], true);
            return true;
        }
    }
    return false;
}

void SetDiscardAdjusts(COMPILER_STATE *psState, OVERFLOW_STATE &s)
{
    // Runs once the bounds no longer change, as ApplyInst asserts that a discard's adjust is still
    // undefined.
    if (!ProgramHasOpcode(psState, ICNDSMDISCARD))
        return;
    for (FUNC_EMC_DATA &sData : s.asFuncs) {
        CFG *psCfg = &sData.psFunc->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
            for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;
                 psInst = GetNextInst(psInst)) {
                if (psInst->eOpcode != ICNDSMDISCARD || GetBit(psInst->auFlag, INST_NOEMIT))
                    continue;
                QLU_ASSERT(psState, GetInstEMCAdjustValue(psState, psInst) == QLU_UNDEF);
                uint32_t uGlobal = GetBlockEntryEMCData(psState, &sData, psBlock)->uGlobal;
                // Being strictly below the difference keeps the sum under EMC_ABSOLUTE_LIMIT. The
                // bound at the block's entry stands for the count at the discard.
                QLU_ASSERT(psState, uGlobal < EMC_ABSOLUTE_LIMIT - EMC_OVERFLOW_DISCARD_EMC);
                SetInstEMCAdjustValue(psState, psInst, uGlobal + EMC_OVERFLOW_DISCARD_EMC);
            }
        }
    }
}

void AppendExpansion(COMPILER_STATE *psState, INST *psAt, INST *psInst)
{
    // Placing each new instruction in front of the one being expanded makes the sequence come out
    // in the order of the calls.
    InsertInstBefore(psState, psAt->psBlock, psInst, psAt);
}

INST *NewInstAt(COMPILER_STATE *psState, INST *psAt, uint32_t eOpcode)
{
    INST *psInst = AllocInst(psState, psAt);
    SetOpcode(psState, psInst, eOpcode);
    AppendExpansion(psState, psAt, psInst);
    return psInst;
}

ARG HwConst(COMPILER_STATE *psState, uint32_t uValue)
{
    ARG sArg;
    MakeSpecialConstArg(psState, uValue, &sArg);
    return sArg;
}

INST *CounterEnd(COMPILER_STATE *psState, INST *psAt, const ARG *psEMC)
{
    INST *psEnd = NewInstAt(psState, psAt, ICNDEND);
    SetDestFromArg(psState, psEnd, 0, psEMC);
    SetArgumentCount(psState, psEnd, CNDEND_SRC_COUNT);
    SetSrcFromArg(psState, psEnd, CND_SRC_EMC, psEMC);
    // An adjust of 0 lowers no count. Both expansions put this instruction right after the one
    // that writes the counter.
    SetSrc(psState, psEnd, CNDEND_SRC_ADJUST, QLU_REGTYPE_IMMEDIATE, 0);
    return psEnd;
}

bool ProgramHasDeepJump(COMPILER_STATE *psState, uint32_t eProgram)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc->eProgram != eProgram)
            continue;
        const CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            // Looks at last instructions, as FixFirstDeepJump does, so a program without such a
            // jump avoids the cost of computing bounds.
            INST *psLast = GetLastInst(psCfg->apsAllBlocks[uIdx]);
            if (InstAdjustsEMC(psLast) && psLast->eOpcode == ICNDSM &&
                GetInstEMCAdjustValue(psState, psLast) > KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE)
                return true;
        }
    }
    return false;
}

void FixCounter(COMPILER_STATE *psState, uint32_t eProgram, const ARG *psEMC, bool bOverflow)
{
    OVERFLOW_STATE s;
    s.eProgram = eProgram;
    s.sEMC = *psEMC;
    // Allocated before it is known whether they are needed; the end of the function gives them
    // back if no pair was inserted.
    for (uint32_t uTemp = 0; uTemp < QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT; uTemp++)
        s.asReserved[uTemp] = AllocEMCOverflowTemp(psState, eProgram);
    /* From the oldest function (the list's tail): callers come before the
     * functions they call, so their bounds exist when a callee's start. */
    for (FUNC *psFunc = psState->psFnListTail; psFunc != NULL; psFunc = psFunc->psPrevFunc) {
        if (psFunc->eProgram != eProgram)
            continue;
        s.sFuncIndex[psFunc] = s.asFuncs.size();
        FUNC_EMC_DATA sData;
        sData.psFunc = psFunc;
        sData.uOrgNumBlocks = psFunc->sCfg.uNumBlocks;
        // The data of all functions is set up before any bounds are computed, because a callee
        // looks up its callers through sFuncIndex.
        sData.asBlocks.assign(psFunc->sCfg.uNumBlocks, BLOCK_EMC_DATA{});
        sData.uMaxGlobal = 0;
        sData.uCallerGlobal = 0;
        s.asFuncs.push_back(sData);
    }
    for (FUNC_EMC_DATA &sData : s.asFuncs)
        ComputeFunctionBounds(psState, s, &sData, false);
    /* Unwrapping pairs inside a new region wraps them again within it, which ends once the
     * outermost regions are in place; a bound on the steps keeps a fault from looping. */
    const uint32_t uMaxSteps = 1024;
    // Overflows are cleared first, and a deep jump is handled only when a pass finds none. Steps 0
    // to 1023 may each wrap a region; one more success, at step 1024, ends the compilation.
    for (uint32_t uStep = 0;
         (bOverflow && FixFirstOverflow(psState, s)) || FixFirstDeepJump(psState, s); uStep++)
        if (uStep == uMaxSteps)
            AbortTooDeep(psState);
    if (bOverflow)
        SetDiscardAdjusts(psState, s);
    if (!s.bFixed)
        for (uint32_t uTemp = 0; uTemp < QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT; uTemp++)
            ReleaseEMCOverflowTemp(psState, eProgram, &s.asReserved[uTemp]);
}

} // namespace

void FixEMCOverflow(COMPILER_STATE *psState, uint32_t eProgram, const ARG *psEMC)
{
    FixCounter(psState, eProgram, psEMC, true);
}

void FixDeepEMCJumps(COMPILER_STATE *psState, uint32_t eProgram, const ARG *psEMC)
{
    // Bounds are not checked against the limit on this path, and discards keep their undefined
    // adjust.
    if (ProgramHasDeepJump(psState, eProgram))
        FixCounter(psState, eProgram, psEMC, false);
}

void AssignEMCOverflowTempRegisters(COMPILER_STATE *psState)
{
    uint32_t auNext[PROGRAM_MAX] = {0, 0, 0, 0};
    // The main program of a pixel shader starts after the input link's registers, four temporaries
    // for each: with a count of 2 its first overflow temporary gets register 8. The other programs
    // start at 0.
    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL)
        auNext[PROGRAM_MAIN] = 4 * psState->uInputLinkInOutRegisterCount;
    for (QLU_LIST_ENTRY *psListEntry = psState->sOverflowTempList.psHead; psListEntry != NULL;
         psListEntry = psListEntry->psNext) {
        EMC_OVERFLOW_TEMP *psTemp = TempFromEntry(psListEntry);
        uint32_t eProgram = psTemp->eProgram;
        QLU_ASSERT(psState, eProgram < PROGRAM_MAX);
        // Numbers are handed out per program in list order, so they depend on the order in which
        // the temporaries were allocated.
        uint32_t uHWRegNum = auNext[eProgram]++;
        QLU_ASSERT(psState, uHWRegNum < psState->psSAOffsets->uNumAvailableTemporaries);
        FIXED_REG *apsRegs[2];
        const uint32_t aeLocation[2] = {FIXED_REG_LOCATION_INPUT, FIXED_REG_LOCATION_OUTPUT};
        for (uint32_t u = 0; u < 2; u++) {
            apsRegs[u] =
                AddFixedReg(psState, eProgram, aeLocation[u], QLU_REGTYPE_HWTEMP, uHWRegNum, 1);
            apsRegs[u]->uVRegType = QLU_REGTYPE_TEMP;
            apsRegs[u]->auVRegNum[0] = psTemp->sTemp.uNumber;
        }
        // Defined at the program's input and used at its output under the same register number,
        // the temporary is live from start to end, and no other value can share its register.
        UseDefAddFixedRegDef(psState, apsRegs[0], 0);
        UseDefAddFixedRegUse(psState, apsRegs[1], 0);
        psTemp->psInput = apsRegs[0];
        psTemp->psOutput = apsRegs[1];
    }
}

void FreeEMCOverflowTemps(COMPILER_STATE *psState)
{
    // Taking the head each time avoids stepping through an entry that has been freed. The fixed
    // registers the entries point to are not freed here.
    while (psState->sOverflowTempList.psHead != NULL) {
        QLU_LIST_ENTRY *psListEntry = psState->sOverflowTempList.psHead;
        ListRemove(&psState->sOverflowTempList, psListEntry);
        EMC_OVERFLOW_TEMP *psEntry = TempFromEntry(psListEntry);
        PoolFree(psState, &psEntry, sizeof(EMC_OVERFLOW_TEMP));
        psState->uNumEMCOverflowTemps--;
    }
    QLU_ASSERT(psState, (psState->uNumEMCOverflowTemps == 0) &&
                            (ListIsEmpty(&psState->sOverflowTempList) == ZUL_TRUE));
}

void ExpandResetEMC(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->asArg[RESETEMC_SRC_DISABLED].uType == QLU_REGTYPE_IMMEDIATE);
    QLU_ASSERT(psState, GetArgumentCount(psInst) == RESETEMC_SRC_COUNT);
    // The operands are copied because they are used while new instructions are built, and the
    // expanded instruction is removed at the end.
    const ARG sNewEMC = psInst->asDest[0];
    const ARG *psCurrEMC = &psInst->asArg[0];
    QLU_ASSERT(psState, EqualArgs(&sNewEMC, psCurrEMC));
    const ARG sSaved = psInst->asDest[RESETEMC_DEST_SAVED];
    const ARG sT0 = psInst->asArg[RESETEMC_SRC_TEMPS];
    uint32_t uDisabled = psInst->asArg[RESETEMC_SRC_DISABLED].uNumber;

    // The count has to be read before the clear wipes it. The clear in turn comes before the
    // select, so that instances that were off compute their new count as well.
    INST *psFrom = NewInstAt(psState, psInst, IMOVFROMEMC);
    SetDestFromArg(psState, psFrom, 0, &sSaved);
    SetSrcFromArg(psState, psFrom, 0, &sNewEMC);
    INST *psClear = NewInstAt(psState, psInst, ICLEAREMC);
    SetDestFromArg(psState, psClear, 0, &sNewEMC);
    // Selects saved > 0 ? disabled count : 0. An instance saved with 7 enters the region with 2,
    // one saved with 0 enters with 0.
    INST *psMovc = NewInstAt(psState, psInst, IMOVC_U32);
    SetDestFromArg(psState, psMovc, 0, &sT0);
    SetSrcFromArg(psState, psMovc, 0, &sSaved);
    ARG sZero = HwConst(psState, 0), sDisabled = HwConst(psState, uDisabled);
    SetSrcFromArg(psState, psMovc, 1, &sZero);
    SetSrcFromArg(psState, psMovc, 2, &sDisabled);
    SetSrcFromArg(psState, psMovc, 3, &sZero);
    SetInstTestType(psState, psMovc, TEST_TYPE_GT);
    INST *psTo = NewInstAt(psState, psInst, IMOVTOEMC);
    SetDestFromArg(psState, psTo, 0, &sNewEMC);
    SetSrcFromArg(psState, psTo, 0, &sT0);
    CounterEnd(psState, psInst, &sNewEMC);
    RemoveAndFreeInst(psState, psInst);
}

void ExpandRestoreEMC(COMPILER_STATE *psState, INST *psInst, void *)
{
    // The markers themselves are not operands. They come from the constants that AdjustRegionJumps
    // used, so the two places have to agree.
    for (uint32_t uSrc : {RESTOREEMC_SRC_DISABLED, RESTOREEMC_SRC_BREAK, RESTOREEMC_SRC_RETURN})
        QLU_ASSERT(psState, psInst->asArg[uSrc].uType == QLU_REGTYPE_IMMEDIATE);
    QLU_ASSERT(psState, GetArgumentCount(psInst) == RESTOREEMC_SRC_COUNT);
    const ARG sEMC = psInst->asDest[0];
    QLU_ASSERT(psState, EqualArgs(&sEMC, &psInst->asArg[0]));
    const ARG sSaved = psInst->asArg[RESTOREEMC_SRC_SAVED];
    ARG asT[QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT];
    for (uint32_t u = 0; u < QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT; u++)
        asT[u] = psInst->asArg[RESTOREEMC_SRC_TEMPS + u];
    uint32_t uBreak = psInst->asArg[RESTOREEMC_SRC_BREAK].uNumber;
    uint32_t uReturn = psInst->asArg[RESTOREEMC_SRC_RETURN].uNumber;
    ARG sP = MakeArg(psState, QLU_REGTYPE_HWPREDICATE, 0);
    ARG sSlot = MakeArg(psState, QLU_REGTYPE_SLOT, 0);
    ARG sZero = HwConst(psState, 0), sOne = HwConst(psState, 1);

    // Temporary 1 keeps the arriving count unchanged for the comparisons below, while temporary 0
    // collects the result.
    INST *ps = NewInstAt(psState, psInst, IMOVFROMEMC);
    SetDestFromArg(psState, ps, 0, &asT[1]);
    SetSrcFromArg(psState, ps, 0, &sEMC);
    ps = NewInstAt(psState, psInst, ICLEAREMC);
    SetDestFromArg(psState, ps, 0, &sEMC);
    // The slot register and the predicate are borrowed, so their values are put aside first. A
    // predicate cannot be moved like a register and is kept as 1 or 0.
    ps = NewInstAt(psState, psInst, IMOV);
    SetDestFromArg(psState, ps, 0, &asT[2]);
    SetSrcFromArg(psState, ps, 0, &sSlot);
    ps = NewInstAt(psState, psInst, ICPS);
    SetDestFromArg(psState, ps, 0, &asT[3]);
    SetSrcFromArg(psState, ps, 0, &sOne);
    SetSrcFromArg(psState, ps, 1, &sZero);
    SetSrcFromArg(psState, ps, 2, &sP);
    // The arriving count is the default result. It covers the instance that reaches the restore
    // normally with 0 and the continue that still has levels to close.
    ps = NewInstAt(psState, psInst, IMOV);
    SetDestFromArg(psState, ps, 0, &asT[0]);
    SetSrcFromArg(psState, ps, 0, &asT[1]);
    // The predicate is true for instances that were running at the save; only for these does the
    // arriving count mean anything.
    ps = NewInstAt(psState, psInst, IUCOMP32);
    SetDestFromArg(psState, ps, 0, &sP);
    SetSrcFromArg(psState, ps, 0, &sSaved);
    SetSrcFromArg(psState, ps, 1, &sZero);
    SetInstTestType(psState, ps, TEST_TYPE_EQ);
    const uint32_t auAmount[2] = {uBreak, uReturn};
    const uint32_t auMarker[2] = {EMC_BREAK_COUNT, EMC_RETURN_COUNT};
    for (uint32_t u = 0; u < 2; u++) {
        // The amount goes through the slot register, which is why that register had to be put
        // aside.
        ps = NewInstAt(psState, psInst, ILOADIMM);
        SetDestFromArg(psState, ps, 0, &sSlot);
        SetSrc(psState, ps, 0, QLU_REGTYPE_IMMEDIATE, auAmount[u]);
        // The comparison reads the arriving count, not the result so far. With a break amount of
        // 4, an instance arriving with 3 gets 4 in the first pass, and the second pass still sees
        // 3 and does not take that 4 for the return marker.
        ps = NewInstAt(psState, psInst, IMOVC_U32);
        SetDestFromArg(psState, ps, 0, &asT[0]);
        // The write is predicated, so the old value is named as well: where the predicate is
        // false, the temporary keeps it.
        SetOldDest(psState, ps, 0, &asT[0]);
        SetInstPredicate(psState, ps, &sP, false);
        ARG sMarker = HwConst(psState, auMarker[u]);
        SetSrcFromArg(psState, ps, 0, &asT[1]);
        SetSrcFromArg(psState, ps, 1, &sMarker);
        SetSrcFromArg(psState, ps, 2, &asT[0]);
        SetSrcFromArg(psState, ps, 3, &sSlot);
        SetInstTestType(psState, ps, TEST_TYPE_NEQ);
    }
    // Instances that were off at the save get their old count back whatever happened inside the
    // region: one saved with 7 leaves with 7.
    ps = NewInstAt(psState, psInst, IMOV);
    SetDestFromArg(psState, ps, 0, &asT[0]);
    SetOldDest(psState, ps, 0, &asT[0]);
    SetInstPredicate(psState, ps, &sP, true);
    SetSrcFromArg(psState, ps, 0, &sSaved);
    /* The slot register and the predicate get their values back while every instance still
     * runs: after the counter's restore only the instances it leaves running would write them,
     * none at all when every instance is off, and the slot register would keep the amount. */
    ps = NewInstAt(psState, psInst, IMOV);
    SetDestFromArg(psState, ps, 0, &sSlot);
    SetSrcFromArg(psState, ps, 0, &asT[2]);
    ps = NewInstAt(psState, psInst, IUCOMP32);
    SetDestFromArg(psState, ps, 0, &sP);
    SetSrcFromArg(psState, ps, 0, &asT[3]);
    SetSrcFromArg(psState, ps, 1, &sZero);
    SetInstTestType(psState, ps, TEST_TYPE_NEQ);
    ps = NewInstAt(psState, psInst, IMOVTOEMC);
    SetDestFromArg(psState, ps, 0, &sEMC);
    SetSrcFromArg(psState, ps, 0, &asT[0]);
    CounterEnd(psState, psInst, &sEMC);
    RemoveAndFreeInst(psState, psInst);
}
