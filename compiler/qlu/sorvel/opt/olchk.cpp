/*
 * Overlap checks. A pixel shader may touch depth, stencil, coverage
 * feedback and the pixel output registers only once overlapping work on the
 * same pixels is done: an IOLCHK waits for that. Each instruction that needs
 * a wait gets one in front of it, moved out of any loop to the end of the
 * loop's dominating block; a wait already placed that dominates a new one
 * and covers it makes the new one redundant, and a new one that dominates
 * and covers placed ones replaces them.
 */
#include "opt/olchk.h"

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"

namespace {

/* What the argument test answers: no wait, a plain pixel-shader wait, or a register number. */
const int32_t ARG_NEEDS_NOTHING = -2;
// Both sentinels are negative, so every value from 0 up is free to be a register number;
// AddArgWait relies on this when it tests for iNeeds >= 0.
const int32_t ARG_NEEDS_PS = -1;

/* The registers that need a user-mask check: the compile driver rejects that mode. */
const uint32_t USER_MASK_CHECK_REGISTERS = 0;

// Classifies one operand. A pixel output register is settled by its own number alone and never
// reaches the input-register test; every other operand is judged by its input register number.
// bSource matters only for the user-mask test, which destinations skip.
int32_t ArgNeedsCheck(COMPILER_STATE *psState, const ARG *psArg, bool bSource)
{
    HW_REGISTER sHw = GetHWRegisterType(psState, psArg);
    if (sHw.eType == QLU_REGTYPE_PIXEL_OUTPUT) {
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
        QLU_ASSERT(psState, !sHw.bAnyRegNumber && sHw.uNumber != ANY_REG_NUMBER);
        QLU_ASSERT(psState, sHw.uNumber < KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL);
        // The number becomes a shift count here, so the assertions above must first rule out an
        // unassigned or out-of-range register.
        if ((psState->sShader.psPS->uOutputRegMask & (1u << sHw.uNumber)) != 0)
            return ARG_NEEDS_PS;
        if (bSource && (USER_MASK_CHECK_REGISTERS & (1u << sHw.uNumber)) != 0)
            return (int32_t)sHw.uNumber;
        return ARG_NEEDS_NOTHING;
    }
    uint32_t uInput = GetArgInputRegisterNumber(psState, psArg);
    // Both ranges include their ends: input 24 needs the wait, 25 does not, and 38 needs it again.
    if ((uInput >= OLCHK_INPUT_REG_FIRST_A && uInput <= OLCHK_INPUT_REG_LAST_A) ||
        (uInput >= OLCHK_INPUT_REG_FIRST_B && uInput <= OLCHK_INPUT_REG_LAST_B))
        return ARG_NEEDS_PS;
    return ARG_NEEDS_NOTHING;
}

// Only ever sets bits, so calling it for each operand in turn gathers the union of their waits.
// ARG_NEEDS_NOTHING matches neither test and leaves the record as it was.
void AddArgWait(INST_OLCHK *psOLChk, int32_t iNeeds)
{
    if (iNeeds == ARG_NEEDS_PS) {
        psOLChk->bWaitPS = 1;
    } else if (iNeeds >= 0) {
        psOLChk->bWaitPSUMask = 1;
        psOLChk->uPSUMask |= 1u << iNeeds;
    }
}

/* Every mask wait becomes a plain pixel-shader wait: the hardware has no other. */
void WidenToPSWait(INST_OLCHK *psOLChk)
{
    // An ISP-only or empty record passes through untouched. Otherwise the mask is cleared along
    // with its flag, because a non-zero mask word in an IOLCHK would itself mean a mask wait.
    if (psOLChk->bWaitPS || psOLChk->bWaitPSUMask) {
        psOLChk->bWaitPS = 1;
        psOLChk->bWaitPSUMask = 0;
        psOLChk->uPSUMask = 0;
    }
}

bool IsEmpty(const INST_OLCHK &sOLChk)
{
    return !sOLChk.bWaitISP && !sOLChk.bWaitPS && !sOLChk.bWaitPSUMask;
}

/* Whether waiting for A is enough for B. */
bool Covers(const INST_OLCHK &sA, const INST_OLCHK &sB)
{
    // The ISP wait is independent of the pixel-shader waits, so no pixel-shader wait can make up
    // for a missing one.
    if (!sA.bWaitISP && sB.bWaitISP)
        return false;
    if (sA.bWaitPS)
        return true;
    if (sB.bWaitPS)
        return false;
    // The mask of B must be a subset of A's. With A = 0x6, B = 0x2 is covered, but B = 0x3 is not,
    // since 0x3 & ~0x6 leaves 0x1.
    if (sB.bWaitPSUMask)
        return sA.bWaitPSUMask && (sB.uPSUMask & ~sA.uPSUMask) == 0;
    // B asks for no pixel-shader wait at this point, so even an empty A covers an empty B. Callers
    // therefore test IsEmpty separately.
    return true;
}

// A wait that has been decided on but not yet inserted: where it goes and what it waits for. The
// nodes come from the pool and belong to the list until RemoveCheckPoint frees them.
typedef struct _OLCHK_CHECK_POINT {
    CFG_POINT sPoint;
    INST_OLCHK sOLChk;
    struct _OLCHK_CHECK_POINT *psPrev;
    struct _OLCHK_CHECK_POINT *psNext;
} OLCHK_CHECK_POINT;

typedef struct _OLCHK_CHECK_LIST {
    OLCHK_CHECK_POINT *psHead;
    OLCHK_CHECK_POINT *psTail;
} OLCHK_CHECK_LIST;

// Walks the list first to assert that the node is on it, then unlinks and frees it. The caller's
// pointer is stale afterwards, so its psNext must be read before the call.
void RemoveCheckPoint(COMPILER_STATE *psState, OLCHK_CHECK_LIST *psList,
                      OLCHK_CHECK_POINT *psCheckPoint)
{
    bool bOnList = false;
    for (OLCHK_CHECK_POINT *psAt = psList->psHead; psAt != nullptr && !bOnList; psAt = psAt->psNext)
        bOnList = psAt == psCheckPoint;
    QLU_ASSERT(psState, bOnList);
    (psCheckPoint->psPrev != nullptr ? psCheckPoint->psPrev->psNext : psList->psHead) =
        psCheckPoint->psNext;
    (psCheckPoint->psNext != nullptr ? psCheckPoint->psNext->psPrev : psList->psTail) =
        psCheckPoint->psPrev;
    PoolFree(psState, &psCheckPoint, sizeof(OLCHK_CHECK_POINT));
}

} // namespace

void GetInstOLChk(COMPILER_STATE *psState, const INST *psInst, const INST_OLCHK *asLabelOLChk,
                  INST_OLCHK *psOLChk)
{
    *psOLChk = INST_OLCHK{};
    uint32_t eType = g_psInstDesc[psInst->eOpcode].eType;
    if (eType == QLU_INST_TYPE_ISPFEEDBACK) {
        const ISPFEEDBACK_PARAMS *psFeedback = psInst->u.psISPFeedback;
        // Without the flag, every feedback instruction waits for the ISP; with it, only one that
        // feeds back depth or stencil does.
        if ((psState->uCompilerFlags2 & UF2_DISCARD_INHIBIT_FEEDBACK) == 0 || psFeedback->bDepth ||
            psFeedback->bStencil)
            psOLChk->bWaitISP = 1;
    }
    if (psInst->eOpcode == IISP_READ_STENCIL || psInst->eOpcode == IISP_READ_DEPTH)
        psOLChk->bWaitISP = 1;
    // The callee's record replaces the whole result instead of being merged, so this has to come
    // before the operand loops, which then add the call's own needs.
    if (psInst->eOpcode == ICALL) {
        uint32_t uLabel = psInst->u.psCall->psTarget->uLabel;
        QLU_ASSERT(psState, uLabel < psState->uMaxLabel);
        QLU_ASSERT(psState, asLabelOLChk != nullptr);
        *psOLChk = asLabelOLChk[uLabel];
    }
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
        AddArgWait(psOLChk, ArgNeedsCheck(psState, &psInst->asArg[uArg], true));
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        AddArgWait(psOLChk, ArgNeedsCheck(psState, &psInst->asDest[uDest], false));
    WidenToPSWait(psOLChk);
}

// Works in two stages: the walk over the blocks only collects and prunes check points, and the
// waits are inserted once it has ended, so the instruction lists do not change under the walk.
// Dominators and loop information are computed first because both hoisting and pruning query them.
bool InsertOverlapChecks(COMPILER_STATE *psState, FUNC *psFunc, const INST_OLCHK *psRequested,
                         const INST_OLCHK *asLabelOLChk, bool *pbCoversExit)
{
    CFG *psCfg = &psFunc->sCfg;
    *pbCoversExit = false;
    if (psCfg->uNumBlocks == 0 || psCfg->psEntry == nullptr)
        return false;
    UpdateDominators(psState, psCfg);
    ComputeLoopInfo(psState, psCfg);

    OLCHK_CHECK_LIST sList = {nullptr, nullptr};
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            INST_OLCHK sNeeds;
            GetInstOLChk(psState, psInst, asLabelOLChk, &sNeeds);
            // GetInstOLChk has already widened mask waits to bWaitPS, so it is the request's
            // bWaitPS that decides whether they survive.
            sNeeds.bWaitISP &= psRequested->bWaitISP;
            sNeeds.bWaitPS &= psRequested->bWaitPS;
            sNeeds.bWaitPSUMask &= psRequested->bWaitPSUMask;
            if (!sNeeds.bWaitPSUMask)
                sNeeds.uPSUMask = 0;
            WidenToPSWait(&sNeeds);
            if (IsEmpty(sNeeds))
                continue;

            /* Never inside a loop: the loop's dominating block waits once instead. */
            CFG_POINT sCandidate = {psBlock, CFG_POINT_TYPE_MIDDLE, psInst, 0};
            // One step may land in the same loop or an enclosing one, so the climb repeats until
            // the depth is 0. Each immediate dominator still lies on every path to the
            // instruction, so the wait cannot be bypassed.
            while (GetLoopNestingDepth(psState, sCandidate.psBlock) != 0) {
                CODEBLOCK *psIDom = sCandidate.psBlock->sDom.psParent;
                QLU_ASSERT(psState, psIDom != nullptr);
                sCandidate = CFG_POINT{psIDom, CFG_POINT_TYPE_END, nullptr, 0};
            }

            bool bDropped = false;
            OLCHK_CHECK_POINT *psNext;
            // Entries where neither wait both dominates and covers the other stay side by side. If
            // the new wait is dropped after it has removed an entry, that entry is still served:
            // the wait that covers and dominates the new one does the same for it.
            for (OLCHK_CHECK_POINT *psPending = sList.psHead; psPending != nullptr && !bDropped;
                 psPending = psNext) {
                psNext = psPending->psNext;
                if (!IsEmpty(psPending->sOLChk) && Covers(psPending->sOLChk, sNeeds) &&
                    CFGPointDominates(psState, &psPending->sPoint, &sCandidate)) {
                    bDropped = true;
                } else if ((IsEmpty(psPending->sOLChk) || Covers(sNeeds, psPending->sOLChk)) &&
                           CFGPointDominates(psState, &sCandidate, &psPending->sPoint)) {
                    // For example, a placed PS-only wait does not cover a new ISP and PS wait, but
                    // the new one covers it and replaces it if its point dominates.
                    RemoveCheckPoint(psState, &sList, psPending);
                }
            }
            if (bDropped)
                continue;
            OLCHK_CHECK_POINT *psNew =
                static_cast<OLCHK_CHECK_POINT *>(PoolAlloc(psState, sizeof(OLCHK_CHECK_POINT)));
            QLU_ASSERT(psState, psNew != nullptr);
            psNew->sPoint = sCandidate;
            psNew->sOLChk = sNeeds;
            psNew->psNext = nullptr;
            psNew->psPrev = sList.psTail;
            (sList.psTail != nullptr ? sList.psTail->psNext : sList.psHead) = psNew;
            sList.psTail = psNew;
        }
    }

    bool bInserted = false;
    CFG_POINT sExitEnd = {psCfg->psExit, CFG_POINT_TYPE_END, nullptr, 0};
    while (sList.psHead != nullptr) {
        OLCHK_CHECK_POINT *psCheckPoint = sList.psHead;
        // psInst is null for a wait hoisted to the end of a block.
        INST *psWait = AllocInst(psState, psCheckPoint->sPoint.psInst);
        SetOpcodeAndDestCount(psState, psWait, IOLCHK, 0);
        PAIR_FLAGS_PARAMS *psParams = psWait->u.psPairFlags;
        psParams->abFlags[WAIT_ISP_FLAG] = psCheckPoint->sOLChk.bWaitISP;
        psParams->abFlags[WAIT_PS_FLAG] = psCheckPoint->sOLChk.bWaitPS;
        psParams->auWord[WAIT_PSUMASK_WORD] =
            psCheckPoint->sOLChk.bWaitPSUMask ? psCheckPoint->sOLChk.uPSUMask : 0;
        InsertInstAtCFGPoint(psState, &psCheckPoint->sPoint, psWait);
        bInserted = true;
        // One dominating wait is enough to set the result. The test needs sPoint, so it precedes
        // the removal that frees it.
        if (psCfg->psExit != nullptr &&
            CFGPointDominates(psState, &psCheckPoint->sPoint, &sExitEnd))
            *pbCoversExit = true;
        RemoveCheckPoint(psState, &sList, psCheckPoint);
    }
    return bInserted;
}
