/*
 * Subgroup shuffle lowering. The hardware has no general cross-instance
 * read: an instance can take the value one instance broadcasts, or a value
 * of its group of four. An ISHUFFLE becomes a direct quad exchange, one
 * broadcast, a compare-and-select ladder over the quad, or a loop over the
 * instances of the slot that broadcasts each in turn.
 */
#include "opt/iselect.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

#define KVT_INSTANCES_PER_SLOT 128u
/* The special register holding the instance's index within its slot. */
#define SHUFFLE_LANE_SPECIAL_REG 14u
/* The register type of the accumulator's value before any instance matched. */
#define SHUFFLE_UNDEFINED_REGTYPE 20u
/* Instances broadcast per iteration of the general loop. */
#define SHUFFLE_UNROLL 16u

/* ISHUFFLE's sources and modes. */
#define SHUFFLE_VALUE_SRC 0u
#define SHUFFLE_SELECTOR_SRC 1u
#define SHUFFLE_SIZE_SRC 2u
#define SHUFFLE_MODE_INDEX 1u
#define SHUFFLE_MODE_DOWN 2u
#define SHUFFLE_MODE_UP 3u
#define SHUFFLE_MODE_XOR 4u

static bool IsPower2(uint32_t u)
{
    return u != 0 && (u & (u - 1)) == 0;
}

static uint32_t Log2(uint32_t u)
{
    uint32_t uLog = 0;
    while ((1u << uLog) < u)
        uLog++;
    return uLog;
}

static ARG Emit2(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psModel, INST *psBefore,
                 uint32_t eOpcode, const ARG *psA, const ARG *psB)
{
    ARG sDest = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, psModel, psBefore, eOpcode, &sDest, psA, psB);
    return sDest;
}

static ARG Emit1(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psModel, INST *psBefore,
                 uint32_t eOpcode, const ARG *psA)
{
    ARG sDest = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, psModel, psBefore, eOpcode, &sDest, psA);
    return sDest;
}

static ARG Equal(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psModel, INST *psBefore,
                 const ARG *psA, const ARG *psB)
{
    ARG sPred;
    EmitTestToNewPredicate(psState, psBlock, psModel, psBefore, &sPred, IUCOMP32, TEST_TYPE_EQ, psA,
                           psB);
    return sPred;
}

/* The value of the instance for which psPred holds. */
static ARG Broadcast(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psModel, INST *psBefore,
                     const ARG *psValue, const ARG *psPred)
{
    ARG sDest = MakeNewTempArg(psState), sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    EmitInst3Src(psState, psBlock, psModel, psBefore, IBROADCAST_SAFE, &sDest, psValue, psPred,
                 &sZero);
    return sDest;
}

static ARG Select(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psModel, INST *psBefore,
                  const ARG *psPred, const ARG *psIfTrue, const ARG *psIfFalse)
{
    ARG sDest = MakeNewTempArg(psState);
    EmitInst3Src(psState, psBlock, psModel, psBefore, IMOVC_PRED, &sDest, psPred, psIfTrue,
                 psIfFalse);
    return sDest;
}

/* A move of psValue that takes over the shuffle's destination, old destination and predicate. */
static void FinishShuffle(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psShuffle,
                          INST *psBefore, uint32_t eOpcode, const ARG *psValue)
{
    INST *psMove = AllocInst(psState, psShuffle);
    SetOpcode(psState, psMove, eOpcode);
    SetSrcFromArg(psState, psMove, 0, psValue);
    MoveDestWithOldDest(psState, psMove, 0, psShuffle, 0);
    CopyInstPredicate(psState, psMove, psShuffle);
    if (psBefore != NULL)
        InsertInstBefore(psState, psBlock, psMove, psBefore);
    else
        AppendInst(psState, psBlock, psMove);
}

INST *BuildCountedLoopHead(COMPILER_STATE *psState, CODEBLOCK *psPredBlock,
                           CODEBLOCK **ppsLoopBlock, ARG *psCounter, ARG *psNextCounter,
                           ARG *psInitial)
{
    *psCounter = MakeNewTempArg(psState);
    *psNextCounter = MakeNewTempArg(psState);
    *psInitial = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    CODEBLOCK *psLoop = AllocateBlock(psState, psPredBlock->psOwner);
    SetBlockUncond(psState, psPredBlock, psLoop);
    INST *psPhi = InsertPhiInst(psState, psLoop, NULL, psCounter);
    SetPhiSourceForEdge(psState, psPhi, psPredBlock, 0, psInitial);
    *ppsLoopBlock = psLoop;
    return psPhi;
}

void BuildCountedLoopLatch(COMPILER_STATE *psState, CODEBLOCK *psLoopHead, CODEBLOCK *psLatch,
                           const ARG *psCounter, const ARG *psNextCounter, uint32_t uStep,
                           uint32_t uLimit, INST *psCounterPhi, CODEBLOCK **ppsExit)
{
    ARG sStep = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStep),
        sLimit = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uLimit), sPred;
    EmitInst2Src(psState, psLatch, NULL, NULL, IUADD32, psNextCounter, psCounter, &sStep);
    EmitTestToNewPredicate(psState, psLatch, NULL, NULL, &sPred, IUCOMP32, TEST_TYPE_LT,
                           psNextCounter, &sLimit);
    CODEBLOCK *psExit = AllocateBlock(psState, psLatch->psOwner);
    SetBlockConditional(psState, psLatch, &sPred, psLoopHead, psExit, false);
    SetPhiSourceForEdge(psState, psCounterPhi, psLatch, 0, psNextCounter);
    *ppsExit = psExit;
}

/* The instructions before psInst go to a new block in front of psInst's. */
static CODEBLOCK *SplitBefore(COMPILER_STATE *psState, INST *psInst)
{
    return InsertPredecessorBlock(psState, psInst->psBlock, INSERT_PRED_MOVE_BEFORE, psInst);
}

/* An index shuffle by a uniform index within subgroups smaller than the slot: a loop over the
 * groups broadcasts, for the group whose turn it is, the value of its indexed instance. */
static void LowerUniformGroupIndex(COMPILER_STATE *psState, INST *psInst, const ARG *psTarget,
                                   const ARG *psGroup, uint32_t uLog2Size)
{
    CODEBLOCK *psBlock = psInst->psBlock;
    CODEBLOCK *psPre = SplitBefore(psState, psInst);
    CODEBLOCK *psHead;
    ARG sCounter, sNext, sInitial;
    INST *psPhi = BuildCountedLoopHead(psState, psPre, &psHead, &sCounter, &sNext, &sInitial);
    ARG sLane;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SHUFFLE_LANE_SPECIAL_REG,
                               PROGRAM_MAIN, &sLane, false);
    ARG sTurn = Equal(psState, psHead, psInst, NULL, &sCounter, psGroup);
    CODEBLOCK *psSend = AllocateBlock(psState, psBlock->psOwner);
    CODEBLOCK *psLatch = AllocateBlock(psState, psBlock->psOwner);
    SetBlockConditional(psState, psHead, &sTurn, psSend, psLatch, false);
    ARG sIsSource = Equal(psState, psSend, psInst, NULL, psTarget, &sLane);
    ARG sValue =
        Broadcast(psState, psSend, psInst, NULL, &psInst->asArg[SHUFFLE_VALUE_SRC], &sIsSource);
    FinishShuffle(psState, psSend, psInst, NULL, IMOV, &sValue);
    SetBlockUncond(psState, psSend, psLatch);
    CODEBLOCK *psExit;
    BuildCountedLoopLatch(psState, psHead, psLatch, &sCounter, &sNext, 1,
                          KVT_INSTANCES_PER_SLOT >> uLog2Size, psPhi, &psExit);
    SetBlockUncond(psState, psExit, psBlock);
}

/* Any target lane: a loop of 8 iterations broadcasts 16 instances each, and every instance keeps
 * the value of the one it targets. */
static void LowerGeneral(COMPILER_STATE *psState, INST *psInst, const ARG *psTarget)
{
    CODEBLOCK *psBlock = psInst->psBlock;
    CODEBLOCK *psPre = SplitBefore(psState, psInst);
    CODEBLOCK *psHead;
    ARG sCounter, sNext, sInitial;
    INST *psPhi = BuildCountedLoopHead(psState, psPre, &psHead, &sCounter, &sNext, &sInitial);
    ARG sAccIn = MakeNewTempArg(psState);
    INST *psAccPhi = InsertPhiInst(psState, psHead, NULL, &sAccIn);
    ARG sUndefined = MakeArg(psState, SHUFFLE_UNDEFINED_REGTYPE, 0);
    SetPhiSourceForEdge(psState, psAccPhi, psPre, 0, &sUndefined);
    ARG sLane;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SHUFFLE_LANE_SPECIAL_REG,
                               PROGRAM_MAIN, &sLane, false);
    ARG sAcc = sAccIn;
    for (uint32_t uStep = 0; uStep < SHUFFLE_UNROLL; uStep++) {
        ARG sOffset = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStep);
        ARG sLaneI = uStep == 0
                         ? sCounter
                         : Emit2(psState, psHead, psInst, NULL, IUADD32, &sCounter, &sOffset);
        ARG sIsSource = Equal(psState, psHead, psInst, NULL, &sLaneI, &sLane);
        ARG sValue =
            Broadcast(psState, psHead, psInst, NULL, &psInst->asArg[SHUFFLE_VALUE_SRC], &sIsSource);
        ARG sWanted = Equal(psState, psHead, psInst, NULL, psTarget, &sLaneI);
        sAcc = Select(psState, psHead, psInst, NULL, &sWanted, &sValue, &sAcc);
    }
    CODEBLOCK *psExit;
    BuildCountedLoopLatch(psState, psHead, psHead, &sCounter, &sNext, SHUFFLE_UNROLL,
                          KVT_INSTANCES_PER_SLOT, psPhi, &psExit);
    CODEBLOCK *psLoopBlock = psHead;
    QLU_ASSERT(psState, psLoopBlock->asSuccs[0].psDest == psLoopBlock);
    SetPhiSourceForEdge(psState, psAccPhi, psHead, 0, &sAcc);
    SetBlockUncond(psState, psExit, psBlock);
    FinishShuffle(psState, psExit, psInst, NULL, IMOV, &sAcc);
}

/* The exchange with the instance whose lane differs by an XOR mask of 0, 1 or 2. */
static const uint32_t g_aeDirectExchange[] = {IMOV, IQUADXOR1, IQUADXOR2};

/* Whether the selector is the instance's own lane XOR an immediate mask (how a quad swap gives its
 * index), and which mask. */
static bool IsLaneXorImmediate(COMPILER_STATE *psState, const ARG *psSelector, const ARG *psLane,
                               uint32_t *puMask)
{
    uint32_t uDest = 0;
    const INST *psDef = GetArgDefInst(psState, psSelector, &uDest);
    if (psDef == NULL || psDef->eOpcode != IXOR || uDest != 0 ||
        psDef->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return false;
    for (uint32_t uArg = 0; uArg < 2; uArg++)
        if (EqualArgs(&psDef->asArg[uArg], psLane) &&
            IsImmediateSrc(psState, &psDef->asArg[1 - uArg], puMask))
            return true;
    return false;
}

void LowerShuffle(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == ISHUFFLE);
    CODEBLOCK *psBlock = psInst->psBlock;
    FUNC *psFunc = psBlock->psOwner->psFunc;
    ARG sLane;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SHUFFLE_LANE_SPECIAL_REG,
                               PROGRAM_MAIN, &sLane, false);
    const ARG *psValue = &psInst->asArg[SHUFFLE_VALUE_SRC];
    const ARG *psSelector = &psInst->asArg[SHUFFLE_SELECTOR_SRC];
    uint32_t eMode = psInst->u.psWord->uWord;
    ARG sTarget;
    bool bIndexMode = false;
    uint32_t uSubgroupSize = 0, uLog2Size = 0;
    ARG sGroup;
    uint32_t uMask;
    if (eMode == SHUFFLE_MODE_DOWN) {
        sTarget = MakeNewTempArg(psState);
        INST *psAdd =
            EmitInst2Src(psState, psBlock, psInst, psInst, IUADD32, &sTarget, &sLane, psSelector);
        SetSourceNegateIfPresent(psState, psAdd, 1, true);
    } else if (eMode == SHUFFLE_MODE_UP) {
        sTarget = Emit2(psState, psBlock, psInst, psInst, IUADD32, &sLane, psSelector);
    } else if (eMode == SHUFFLE_MODE_XOR && IsImmediateSrc(psState, psSelector, &uMask) &&
               uMask <= 2) {
        FinishShuffle(psState, psBlock, psInst, psInst, g_aeDirectExchange[uMask], psValue);
        RemoveAndFreeInst(psState, psInst);
        return;
    } else if (eMode == SHUFFLE_MODE_XOR) {
        sTarget = Emit2(psState, psBlock, psInst, psInst, IXOR, &sLane, psSelector);
    } else {
        bIndexMode = true;
        QLU_ASSERT(psState,
                   IsImmediateSrc(psState, &psInst->asArg[SHUFFLE_SIZE_SRC], &uSubgroupSize));
        /* Size 0 names no cluster: the index is a lane of the whole slot, as a quad swap's
         * computed target is, and as a broadcast or a reduction reads cluster size 0. */
        if (uSubgroupSize == 0)
            uSubgroupSize = KVT_INSTANCES_PER_SLOT;
        QLU_ASSERT(psState, IsPower2(uSubgroupSize));
        QLU_ASSERT(psState, uSubgroupSize <= KVT_INSTANCES_PER_SLOT);
        uLog2Size = Log2(uSubgroupSize);
        ARG sShift = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uLog2Size);
        sGroup = Emit2(psState, psBlock, psInst, psInst, IASR, &sLane, &sShift);
    }

    if (bIndexMode) {
        ARG sSize = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uSubgroupSize);
        if (IsUniformRegister(psSelector)) {
            if (uSubgroupSize == KVT_INSTANCES_PER_SLOT) {
                ARG sIsSource = Equal(psState, psBlock, psInst, psInst, psSelector, &sLane);
                ARG sResult = Broadcast(psState, psBlock, psInst, psInst, psValue, &sIsSource);
                FinishShuffle(psState, psBlock, psInst, psInst, IMOV, &sResult);
            } else {
                ARG sTargetLane = MakeNewTempArg(psState);
                EmitInst3Src(psState, psBlock, psInst, psInst, IUMAD32, &sTargetLane, &sGroup,
                             &sSize, psSelector);
                LowerUniformGroupIndex(psState, psInst, &sTargetLane, &sGroup, uLog2Size);
            }
            RemoveAndFreeInst(psState, psInst);
            if (psFunc->sCfg.bDominatorsChanged)
                UpdateDominators(psState, &psFunc->sCfg);
            return;
        }
        /* A lane of the slot picked as the own lane XOR 0, 1 or 2 is the direct exchange the
         * XOR mode takes, not a loop over the slot. */
        if (uSubgroupSize >= KVT_INSTANCES_PER_SLOT &&
            IsLaneXorImmediate(psState, psSelector, &sLane, &uMask) && uMask <= 2) {
            FinishShuffle(psState, psBlock, psInst, psInst, g_aeDirectExchange[uMask], psValue);
            RemoveAndFreeInst(psState, psInst);
            return;
        }
        if (uSubgroupSize >= KVT_INSTANCES_PER_SLOT) {
            sTarget = Emit1(psState, psBlock, psInst, psInst, IMOV, psSelector);
        } else {
            sTarget = MakeNewTempArg(psState);
            EmitInst3Src(psState, psBlock, psInst, psInst, IUMAD32, &sTarget, &sGroup, &sSize,
                         psSelector);
        }
        if (uSubgroupSize == 4) {
            /* the quad: pick among the three neighbours by how the target lane differs */
            ARG sDiff = Emit2(psState, psBlock, psInst, psInst, IXOR, &sLane, &sTarget);
            ARG sSel = Emit1(psState, psBlock, psInst, psInst, IMOV, psValue);
            static const uint32_t aeExchange[] = {IQUADXOR1, IQUADXOR2, IQUADXOR3};
            for (uint32_t uBits = 1; uBits <= 3; uBits++) {
                ARG sNeighbour =
                    Emit1(psState, psBlock, psInst, psInst, aeExchange[uBits - 1], psValue);
                ARG sBits = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uBits);
                ARG sIs = Equal(psState, psBlock, psInst, psInst, &sDiff, &sBits);
                sSel = Select(psState, psBlock, psInst, psInst, &sIs, &sNeighbour, &sSel);
            }
            FinishShuffle(psState, psBlock, psInst, psInst, IMOV, &sSel);
            RemoveAndFreeInst(psState, psInst);
            return;
        }
    }
    LowerGeneral(psState, psInst, &sTarget);
    RemoveAndFreeInst(psState, psInst);
    if (psFunc->sCfg.bDominatorsChanged)
        UpdateDominators(psState, &psFunc->sCfg);
}
