/*
 * Expansion of the integer divides left after the divides by constants.
 *
 * 32 bits: the default form estimates 2^32 / d from the float reciprocal of d (made slightly too
 * small, so the estimate never overshoots) and corrects the quotient with two multiply-highs and
 * at most two conditional steps. When the divisor is uniform and the secondary program exists,
 * the reciprocal is computed there once, in fixed point by Newton steps, into a shared temporary
 * that every divide by the same argument reuses (the cache below, one balanced-tree lookup a
 * divide); each instance then needs one multiply-high, one multiply-add and two corrections,
 * behind branches for a zero divisor and a dividend below the divisor.
 *
 * 8 and 16 bits: the float quotient of the two values, moved a little away from zero so that an
 * exact quotient does not truncate to one below, packed towards zero.
 *
 * 64 bits: a zero test, a small-dividend test, a normalising shift, one conditional subtraction
 * and a shift-and-subtract loop that runs once per remaining quotient bit. Signed divides of 32
 * and 64 bits divide the magnitudes and fix the signs.
 *
 * A zero divisor gives all ones (unsigned), 0x7FFFFFFF or 0x80000001 by the dividend's sign (32-bit
 * signed), (1, 0) for a negative 64-bit signed dividend, and the type's largest value for the
 * narrow divides, as the constant folds do.
 *
 * Blocks are split after a divide that needs control flow, the divides of a kind taken last
 * first, and the graphs' block arrays are given room ahead; every touched graph is cleaned once
 * at the end, so that the cost stays linear in the number of divides.
 */
#include "opt/intdiv.h"

#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "frontend/icvt.h"
#include "frontend/int64emit.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/regpack.h"
#include "qlu_pipeline.h"

namespace {

const uint32_t FLOAT_ONE_HUNDREDTH = 0x3C23D70Au;
const uint32_t FLOAT_MINUS_ONE_HUNDREDTH = 0xBC23D70Au;
const uint32_t FLOAT_MINUS_ONE = 0xBF800000u;
const uint32_t FLOAT_ZERO = 0;
/* Added to a float's bits: 32 more in the exponent, two units less in the last place. */
const uint32_t RECIPROCAL_SCALE_BITS = 0x0FFFFFFEu;
const uint32_t NEWTON_ROUNDS = 4;

/* A divisor argument and the shared temporary holding its reciprocal. A signed divide's is the
 * reciprocal of the divisor's magnitude, so the signedness is part of the key. */
struct RECIPROCAL_ENTRY {
    ARG sKey;
    bool bSigned;
    uint32_t uTemp;
};

int32_t CompareReciprocalEntries(void *, const void *pvA, const void *pvB)
{
    const RECIPROCAL_ENTRY *psA = static_cast<const RECIPROCAL_ENTRY *>(pvA);
    const RECIPROCAL_ENTRY *psB = static_cast<const RECIPROCAL_ENTRY *>(pvB);
    if (psA->bSigned != psB->bSigned)
        return psA->bSigned ? 1 : -1;
    return CompareArgs(&psA->sKey, &psB->sKey);
}

struct EXPAND_STATE {
    RBTREE *psCache;
    std::vector<CFG *> apsTouched;
};

void Touch(EXPAND_STATE *psExpand, CFG *psCfg)
{
    for (CFG *ps : psExpand->apsTouched)
        if (ps == psCfg)
            return;
    psExpand->apsTouched.push_back(psCfg);
}

/* Emits into one block, before psBefore (at the end when NULL), with the divide's source
 * position and, where asked, a predicate and old value. */
struct Emitter {
    COMPILER_STATE *psState;
    const INST *psModel;
    CODEBLOCK *psBlock;
    INST *psBefore;

    ARG Imm(uint32_t uValue) const { return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue); }
    ARG New() const { return MakeNewTempArg(psState); }
    INST *To1(uint32_t eOpcode, const ARG &sDest, const ARG &sA) const
    {
        return EmitInst1Src(psState, psBlock, psModel, psBefore, eOpcode, &sDest, &sA);
    }
    INST *To2(uint32_t eOpcode, const ARG &sDest, const ARG &sA, const ARG &sB) const
    {
        return EmitInst2Src(psState, psBlock, psModel, psBefore, eOpcode, &sDest, &sA, &sB);
    }
    ARG Op1(uint32_t eOpcode, const ARG &sA) const
    {
        ARG sDest = New();
        To1(eOpcode, sDest, sA);
        return sDest;
    }
    ARG Op2(uint32_t eOpcode, const ARG &sA, const ARG &sB) const
    {
        ARG sDest = New();
        To2(eOpcode, sDest, sA, sB);
        return sDest;
    }
    /* sA - sB, 32 bits. */
    ARG Sub(const ARG &sA, const ARG &sB) const
    {
        ARG sDest = New();
        SetSourceNegate(psState, To2(IUADD32, sDest, sA, sB), 1, true);
        return sDest;
    }
    /* sN - sQ x sD, 32 bits. */
    ARG MulSub(uint32_t eMad, const ARG &sD, const ARG &sQ, const ARG &sN) const
    {
        ARG sDest = New();
        INST *psMad =
            EmitInst3Src(psState, psBlock, psModel, psBefore, eMad, &sDest, &sD, &sQ, &sN);
        SetSourceNegate(psState, psMad, 1, true);
        return sDest;
    }
    ARG High(const ARG &sA, const ARG &sB) const
    {
        ARG sDest = New();
        EmitMulHighInst(psState, psBlock, psModel, psBefore, false, &sDest, &sA, &sB);
        return sDest;
    }
    ARG Compare(uint32_t eOpcode, uint32_t eTest, const ARG &sA, const ARG &sB) const
    {
        ARG sPred;
        EmitTestToNewPredicate(psState, psBlock, psModel, psBefore, &sPred, eOpcode, eTest, &sA,
                               &sB);
        return sPred;
    }
    /* sDest = (sA eTest sB) ? sIfTrue : sIfFalse */
    INST *Select(uint32_t eOpcode, const ARG *psDest, const ARG &sA, const ARG &sB, uint32_t eTest,
                 const ARG &sIfTrue, const ARG &sIfFalse) const
    {
        INST *psSel = EmitInst4Src(psState, psBlock, psModel, psBefore, eOpcode, psDest, &sA, &sB,
                                   &sIfTrue, &sIfFalse);
        SetInstTestType(psState, psSel, eTest);
        return psSel;
    }
    /* Where sPred holds, psInst runs; elsewhere its destination keeps sOld. */
    void Under(INST *psInst, const ARG &sPred, const ARG &sOld) const
    {
        SetInstPredicate(psState, psInst, &sPred, false);
        SetOldDest(psState, psInst, 0, &sOld);
    }
    /* A 64-bit add of pairs, with a negate or absolute flag on the first pair. */
    void Add64(const ARG asDest[2], const ARG asA[2], const ARG asB[2], bool bNegateA,
               bool bAbsoluteA) const
    {
        const ARG asSrc[4] = {asA[0], asA[1], asB[0], asB[1]};
        SOURCE_MODIFIER asMod[4] = {};
        asMod[0].bNegate = bNegateA;
        asMod[0].bAbsolute = bAbsoluteA;
        INST *psAdd = EmitInt64ArithInst(psState, psBlock, IADD64, asDest, asSrc, 4, asMod);
        if (psBefore != NULL) {
            RemoveInstFromBlock(psState, psBlock, psAdd);
            InsertInstBefore(psState, psBlock, psAdd, psBefore);
        }
    }
    void Shift64(uint32_t eMain, const ARG asDest[2], const ARG asSrc[2], const ARG &sAmount) const
    {
        EmitShift64(psState, psBlock, psBefore, NULL, eMain, eMain == ISHL ? ISHR : ISHL,
                    &asDest[0], &asDest[1], &asSrc[0], &asSrc[1], &sAmount);
    }
    /* A predicate that holds where asA eTest asB, unsigned 64-bit. */
    ARG Compare64(uint32_t eTest, const ARG asA[2], const ARG asB[2]) const
    {
        ARG sMask = New();
        EmitCompare64Mask(psState, psBlock, psBefore, &sMask, asA, asB, eTest, false);
        return Compare(IUCOMP32, TEST_TYPE_NEQ, sMask, Imm(0));
    }
};

Emitter At(COMPILER_STATE *psState, const INST *psDivide, CODEBLOCK *psBlock)
{
    return Emitter{psState, psDivide, psBlock, NULL};
}
Emitter BeforeDivide(COMPILER_STATE *psState, INST *psDivide)
{
    return Emitter{psState, psDivide, psDivide->psBlock, psDivide};
}

bool NoPredicate(COMPILER_STATE *, const INST *psInst)
{
    return psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY;
}

bool DestUsed(const INST *psInst, uint32_t uDest)
{
    return uDest < psInst->uDestCount && psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST;
}

/* An instruction before the divide takes over destination uDest of it, with its old value and
 * predicate. */
void TakeOverDest(COMPILER_STATE *psState, INST *psInst, INST *psDivide, uint32_t uDest)
{
    MoveDestWithOldDest(psState, psInst, 0, psDivide, uDest);
    CopyInstPredicate(psState, psInst, psDivide);
}

/* A new block of the divide's graph. The array of blocks is grown a half at a time while the
 * pass runs and trimmed to its exact size at the end. */
CODEBLOCK *NewBlock(COMPILER_STATE *psState, EXPAND_STATE *psExpand, const INST *psDivide)
{
    CFG *psCfg = psDivide->psBlock->psOwner;
    Touch(psExpand, psCfg);
    if (psCfg->uNumBlocks == psCfg->uNumBlocksAllocated) {
        const uint32_t MIN_RESERVE = 16;
        ReserveBlockCapacity(psState, psCfg,
                             psCfg->uNumBlocks / 2 > MIN_RESERVE ? psCfg->uNumBlocks / 2
                                                                 : MIN_RESERVE);
    }
    CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
    psBlock->bUniformPred = psDivide->psBlock->bUniformPred;
    psBlock->psLoopHeader = psDivide->psBlock->psLoopHeader;
    return psBlock;
}

/*
 * Splits the divide's block after the divide: a new block takes over the instructions after it
 * and the block's successors (their PHIs keep their arguments), and is returned as the join of
 * the expansion; the divide's block keeps its predecessors and its place in the loops. Divides
 * are expanded last first, so that what moves is only what lies between two of them.
 */
CODEBLOCK *SplitAfterDivide(COMPILER_STATE *psState, EXPAND_STATE *psExpand, INST *psDivide)
{
    CODEBLOCK *psBlock = psDivide->psBlock;
    CODEBLOCK *psJoin = NewBlock(psState, psExpand, psDivide);
    if (psBlock->eType == CBTYPE_EXIT) {
        ReleaseBlockTypeData(psState, psBlock);
        psBlock->eType = CBTYPE_UNDEFINED;
        SetCFGExit(psState, psJoin);
    } else {
        std::vector<CODEBLOCK *> apsSuccs;
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
            apsSuccs.push_back(psBlock->asSuccs[uSucc].psDest);
        CopyBlockTerminator(psState, psJoin, psBlock, apsSuccs.data());
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
            CopyPHIArgsForNewEdge(psState, apsSuccs[uSucc], &psBlock->asSuccs[uSucc],
                                  &psJoin->asSuccs[uSucc]);
        ReleaseBlockTypeData(psState, psBlock);
        RemoveSuccessorEdges(psState, psBlock, NULL);
        psBlock->eType = CBTYPE_UNDEFINED;
    }
    if (psState->psPreFeedbackBlock == psBlock) {
        psState->psPreFeedbackBlock = psJoin;
        psJoin->uFlags |= psBlock->uFlags & QLU_BLOCK_FLAG_PRE_FEEDBACK;
        psBlock->uFlags &= ~QLU_BLOCK_FLAG_PRE_FEEDBACK;
    }
    INST *psMoved;
    while ((psMoved = GetNextInst(psDivide)) != NULL) {
        RemoveInstFromBlock(psState, psBlock, psMoved);
        AppendInst(psState, psJoin, psMoved);
    }
    return psJoin;
}

/* The edge index from psFrom to psTo. */
uint32_t EdgeTo(COMPILER_STATE *psState, const CODEBLOCK *psFrom, const CODEBLOCK *psTo)
{
    for (uint32_t uSucc = 0; uSucc < psFrom->uNumSuccs; uSucc++)
        if (psFrom->asSuccs[uSucc].psDest == psTo)
            return uSucc;
    QLU_ABORT(psState, UF_ERR_INTERNAL, "an edge of the expanded divide");
}

void SetPhiFrom(COMPILER_STATE *psState, INST *psPhi, CODEBLOCK *psFrom, const ARG &sArg)
{
    SetPhiSourceForEdge(psState, psPhi, psFrom, EdgeTo(psState, psFrom, psPhi->psBlock), &sArg);
}

/* ---- 32 bits ---- */

/* Appends the Newton iteration towards 2^32 / |K| to the secondary program, into sZ. */
void EmitSharedReciprocal(COMPILER_STATE *psState, const INST *psDivide, CODEBLOCK *psExit,
                          const ARG &sKey, const ARG &sZ, bool bSigned)
{
    QLU_ASSERT(psState, sZ.uType == QLU_REGTYPE_TEMP);
    const Emitter e = At(psState, psDivide, psExit);
    const ARG sA = e.New();
    INST *psMove = e.To1(IIMOV32, sA, sKey);
    if (bSigned)
        SetSourceAbsolute(psState, psMove, 0, true);
    /* 2^(31 - p) for the highest set bit p: a power of two above half of 2^32 / a. */
    const ARG sS = e.Op1(ILASTSETBIT_FROM_MSB, sA);
    ARG sE = e.Op2(ISHL, e.Imm(1), sS);
    const ARG sNegA = e.Sub(e.Imm(0), sA);
    /* e += e x (2^32 - a e) / 2^32 */
    ARG sF = e.Op2(IUMUL32, sNegA, sE);
    ARG sG = e.High(sE, sF);
    for (uint32_t uRound = 0; uRound < NEWTON_ROUNDS; uRound++) {
        sE = e.Op2(IUADD32, sG, sE);
        sF = e.Op2(IUMUL32, sNegA, sE);
        sG = e.High(sE, sF);
    }
    e.To2(IUADD32, sZ, sG, sE);
}

/* The shared temporary holding the reciprocal of psKey, made when it is new; false when the
 * shared form does not apply. */
bool SharedReciprocal(COMPILER_STATE *psState, EXPAND_STATE *psExpand, const INST *psDivide,
                      const ARG *psKey, bool bSigned, ARG *psZ)
{
    if ((psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0)
        return false;
    FUNC *psFunc = GetBlockFunc(psState, psDivide->psBlock);
    FUNC *psSecondary = GetProgramFunction(psState, PROGRAM_SECONDARY);
    if (psFunc == NULL || psFunc->eProgram == PROGRAM_SECONDARY || psSecondary == NULL ||
        psSecondary->sCfg.psExit == NULL || !IsSecondaryProgramArg(psState, psKey))
        return false;
    RECIPROCAL_ENTRY sEntry;
    sEntry.sKey = *psKey;
    sEntry.bSigned = bSigned;
    const RECIPROCAL_ENTRY *psFound =
        static_cast<const RECIPROCAL_ENTRY *>(RBTree_Find(psExpand->psCache, &sEntry));
    if (psFound != NULL) {
        *psZ = MakeArg(psState, QLU_REGTYPE_TEMP, psFound->uTemp);
        return true;
    }
    if (!TryAllocSharedTemp(psState, psZ))
        return false;
    EmitSharedReciprocal(psState, psDivide, psSecondary->sCfg.psExit, *psKey, *psZ, bSigned);
    sEntry.uTemp = psZ->uNumber;
    RBTree_Insert(psState, psExpand->psCache, &sEntry);
    return true;
}

/* The default form, straight-line before the divide: Tq and Tr (either may be unused). */
void EmitDefaultDivide32(COMPILER_STATE *psState, INST *psDivide, const ARG *psTq, const ARG *psTr,
                         uint32_t uZeroValue, bool bSigned)
{
    const Emitter e = BeforeDivide(psState, psDivide);
    const ARG sN = psDivide->asArg[0], sD = psDivide->asArg[1];
    const ARG sDf = e.New();
    /* Its own parameters: U32, rounded to nearest, not scaled. */
    e.To1(IUNPCK, sDf, sD)->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_U32;
    const ARG sU = e.Op2(IUADD32, e.Imm(1), sDf);
    const ARG sRc = e.Op1(IFRCP, sU);
    const ARG sV = e.Op2(IUADD32, e.Imm(RECIPROCAL_SCALE_BITS), sRc);
    const ARG sM = e.New();
    INST *psPack = e.To1(IPCK, sM, sV);
    psPack->u.psPckTo->eDestFormat = UF_PCK_FORMAT_U32;
    psPack->u.psPckTo->uChanCount = 1;
    psPack->u.psPckTo->eRoundMode = UF_PCK_ARG3_RND_TO_ZERO;
    psPack->u.psPckTo->bScale = 0;

    const ARG sQ1 = e.High(sM, sN);
    const ARG sR1 = e.MulSub(IUMAD32, sD, sQ1, sN);
    const ARG sQ2 = e.High(sM, sR1);
    const ARG sQ3 = e.Op2(IUADD32, sQ1, sQ2);
    const ARG sR2 = e.MulSub(IUMAD32, sD, sQ3, sN);
    const ARG sP1 = e.Compare(IUCOMP32, TEST_TYPE_GE, sR2, sD);
    const ARG sQ4 = e.New(), sR3 = e.New();
    e.Under(e.To2(IUADD32, sQ4, sQ3, e.Imm(1)), sP1, sQ3);
    INST *psR3 = e.To2(IUADD32, sR3, sR2, sD);
    SetSourceNegate(psState, psR3, 1, true);
    e.Under(psR3, sP1, sR2);
    ARG sQ5 = sQ4, sR5 = sR3;
    if (!bSigned) {
        const ARG sP2 = MakeNewPredicateArg(psState);
        INST *psP2 = e.To2(IUCOMP32, sP2, sR3, sD);
        SetInstTestType(psState, psP2, TEST_TYPE_GE);
        e.Under(psP2, sP1, sP1);
        sQ5 = e.New();
        sR5 = e.New();
        e.Under(e.To2(IUADD32, sQ5, sQ4, e.Imm(1)), sP2, sQ4);
        INST *psR5 = e.To2(IUADD32, sR5, sR3, sD);
        SetSourceNegate(psState, psR5, 1, true);
        e.Under(psR5, sP2, sR3);
    }
    if (psTq != NULL)
        e.Select(IMOVC_U32, psTq, sD, e.Imm(0), TEST_TYPE_EQ, e.Imm(uZeroValue), sQ5);
    if (psTr != NULL)
        e.Select(IMOVC_U32, psTr, sD, e.Imm(0), TEST_TYPE_EQ, e.Imm(uZeroValue), sR5);
}

/* The shared form: branches for a zero divisor and a small dividend around the multiply by the
 * shared reciprocal sZ. */
void EmitSharedDivide32(COMPILER_STATE *psState, EXPAND_STATE *psExpand, INST *psDivide,
                        const ARG *psTq, const ARG *psTr, uint32_t uZeroValue, const ARG &sZ)
{
    const ARG sN = psDivide->asArg[0], sD = psDivide->asArg[1];
    CODEBLOCK *psA = psDivide->psBlock;
    CODEBLOCK *psE = SplitAfterDivide(psState, psExpand, psDivide);
    CODEBLOCK *psG = NewBlock(psState, psExpand, psDivide);
    CODEBLOCK *psX = NewBlock(psState, psExpand, psDivide);

    /* A zero divisor, then a dividend below the divisor, go straight to the join. */
    const Emitter a = At(psState, psDivide, psA);
    const ARG sP0 = a.Compare(IUCOMP32, TEST_TYPE_EQ, sD, a.Imm(0));
    SetBlockConditional(psState, psA, &sP0, psE, psG, false);
    const Emitter g = At(psState, psDivide, psG);
    const ARG sP1 = g.Compare(IUCOMP32, TEST_TYPE_LT, sN, sD);
    SetBlockConditional(psState, psG, &sP1, psE, psX, false);

    const Emitter x = At(psState, psDivide, psX);
    ARG sQ = x.High(sN, sZ);
    ARG sR = x.MulSub(IUMAD32, sD, sQ, sN);
    for (uint32_t uStep = 0; uStep < 2; uStep++) {
        const ARG sP = x.Compare(IUCOMP32, TEST_TYPE_GE, sR, sD);
        const ARG sT = x.Sub(sR, sD);
        const ARG sS = x.Op2(IUADD32, sQ, x.Imm(1));
        const ARG sNextR = x.New(), sNextQ = x.New();
        EmitInst3Src(psState, psX, psDivide, NULL, IMOVC_PRED, &sNextR, &sP, &sT, &sR);
        EmitInst3Src(psState, psX, psDivide, NULL, IMOVC_PRED, &sNextQ, &sP, &sS, &sQ);
        sR = sNextR;
        sQ = sNextQ;
    }
    SetBlockUncond(psState, psX, psE);

    const ARG sZero = a.Imm(uZeroValue);
    if (psTq != NULL) {
        INST *psPhi = InsertPhiInst(psState, psE, psDivide, psTq);
        SetPhiFrom(psState, psPhi, psA, sZero);
        SetPhiFrom(psState, psPhi, psG, a.Imm(0));
        SetPhiFrom(psState, psPhi, psX, sQ);
    }
    if (psTr != NULL) {
        INST *psPhi = InsertPhiInst(psState, psE, psDivide, psTr);
        SetPhiFrom(psState, psPhi, psA, sZero);
        SetPhiFrom(psState, psPhi, psG, sN);
        SetPhiFrom(psState, psPhi, psX, sR);
    }
}

/* Expands an IUDIV32 in place. psKey is the argument the shared reciprocal is cached under and
 * computed from: the divisor itself, or for a signed divide the signed divisor (bSigned). */
void ExpandDivide32(COMPILER_STATE *psState, INST *psDivide, const ARG *psKey,
                    EXPAND_STATE *psExpand, uint32_t uZeroValue, bool bSigned)
{
    QLU_ASSERT(psState, NoPredicate(psState, psDivide));
    QLU_ASSERT(psState, psDivide->uDestCount <= 2);
    /* Unpredicated: the last instructions of either form write the results themselves. */
    INTDIV_DESTS sDests;
    SaveDivideDests(psState, psDivide, &sDests);
    const ARG *psTq = sDests.abUsed[0] ? &sDests.asDest[0] : NULL;
    const ARG *psTr = sDests.abUsed[1] ? &sDests.asDest[1] : NULL;
    ARG sZ;
    if (psTq == NULL && psTr == NULL)
        ; /* nothing to compute */
    else if (SharedReciprocal(psState, psExpand, psDivide, psKey, bSigned, &sZ))
        EmitSharedDivide32(psState, psExpand, psDivide, psTq, psTr, uZeroValue, sZ);
    else
        EmitDefaultDivide32(psState, psDivide, psTq, psTr, uZeroValue, bSigned);
    FinishDivideDests(psState, psDivide, &sDests);
    RemoveAndFreeInst(psState, psDivide);
}

void ExpandUDIV32(COMPILER_STATE *psState, INST *psDivide, void *pvExpand)
{
    const ARG sKey = psDivide->asArg[1];
    ExpandDivide32(psState, psDivide, &sKey, static_cast<EXPAND_STATE *>(pvExpand), 0xFFFFFFFFu,
                   false);
}

/* psDest = psSign >= 0 ? psValue : -psValue, before the divide with its predicate. */
void EmitNegateSelect32(COMPILER_STATE *psState, INST *psDivide, const ARG &sDest, const ARG &sSign,
                        const ARG &sValue)
{
    const Emitter e = BeforeDivide(psState, psDivide);
    const ARG sNegated = e.New();
    INST *psNeg = e.To1(IIMOV32, sNegated, sValue);
    SetSourceNegate(psState, psNeg, 0, true);
    CopyInstPredicate(psState, psNeg, psDivide);
    INST *psSel = e.Select(IMOVC_I32, &sDest, sSign, e.Imm(0), TEST_TYPE_GE, sValue, sNegated);
    CopyInstPredicate(psState, psSel, psDivide);
}

void ExpandIDIV32(COMPILER_STATE *psState, INST *psDivide, void *pvExpand)
{
    QLU_ASSERT(psState, NoPredicate(psState, psDivide));
    QLU_ASSERT(psState, psDivide->uDestCount <= 2);
    const Emitter e = BeforeDivide(psState, psDivide);
    const ARG sN = psDivide->asArg[0], sD = psDivide->asArg[1];
    INTDIV_DESTS sDests;
    SaveDivideDests(psState, psDivide, &sDests);
    const ARG sAn = e.New(), sAd = e.New();
    SetSourceAbsolute(psState, e.To1(IIMOV32, sAn, sN), 0, true);
    SetSourceAbsolute(psState, e.To1(IIMOV32, sAd, sD), 0, true);
    INST *psUnsigned = AllocInst(psState, psDivide);
    SetOpcodeAndDestCount(psState, psUnsigned, IUDIV32, 2);
    const ARG sUq = e.New(), sUr = e.New();
    SetDestFromArg(psState, psUnsigned, 0, &sUq);
    SetDestFromArg(psState, psUnsigned, 1, &sUr);
    SetSrcFromArg(psState, psUnsigned, 0, &sAn);
    SetSrcFromArg(psState, psUnsigned, 1, &sAd);
    CopyInstPredicate(psState, psUnsigned, psDivide);
    InsertInstBefore(psState, psDivide->psBlock, psUnsigned, psDivide);
    if (sDests.abUsed[0])
        EmitNegateSelect32(psState, psDivide, sDests.asDest[0], e.Op2(IXOR, sN, sD), sUq);
    if (sDests.abUsed[1])
        EmitNegateSelect32(psState, psDivide, sDests.asDest[1], sN, sUr);
    FinishDivideDests(psState, psDivide, &sDests);
    RemoveAndFreeInst(psState, psDivide);
    ExpandDivide32(psState, psUnsigned, &sD, static_cast<EXPAND_STATE *>(pvExpand), 0x7FFFFFFFu,
                   true);
}

/* ---- 8 and 16 bits ---- */

struct NARROW_ROW {
    uint32_t eOpcode;
    uint32_t ePackFormat;
    uint32_t eMad;
    uint32_t eCompareMask;
    uint32_t uLargest; /* both results of a zero divisor */
};
const NARROW_ROW g_asNarrowRows[] = {
    {IUDIV8, UF_PCK_FORMAT_U8888, IUMAD8, IUCOMPMASK8, 0xFFu},
    {IIDIV8, UF_PCK_FORMAT_S8888, IIMAD8, IICOMPMASK8, 0x7Fu},
    {IUDIV16, UF_PCK_FORMAT_U1616, IUMAD16, IUCOMPMASK16, 0xFFFFu},
    {IIDIV16, UF_PCK_FORMAT_S1616, IIMAD16, IICOMPMASK16, 0x7FFFu},
};

void ExpandNarrowDivide(COMPILER_STATE *psState, INST *psDivide, void *)
{
    const NARROW_ROW *psRow = NULL;
    for (const NARROW_ROW &sRow : g_asNarrowRows)
        if (sRow.eOpcode == psDivide->eOpcode)
            psRow = &sRow;
    if (psRow == NULL)
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an 8- or 16-bit divide");
    const bool bSigned = (psRow->ePackFormat & 1) != 0;
    const Emitter e = BeforeDivide(psState, psDivide);
    const ARG sN = psDivide->asArg[0], sD = psDivide->asArg[1];

    const ARG sZero = e.New();
    SetInstTestType(psState, e.To2(psRow->eCompareMask, sZero, sD, e.Imm(0)), TEST_TYPE_EQ);
    const ARG sNf = e.New(), sDf = e.New();
    e.To1(IUNPCK, sNf, sN)->u.psUnpck->eSrcFormat = psRow->ePackFormat;
    e.To1(IUNPCK, sDf, sD)->u.psUnpck->eSrcFormat = psRow->ePackFormat;
    const ARG sRc = e.Op1(IFRCP, sDf);
    /* The dividend a hundredth further from zero: an exact quotient stays whole. */
    ARG sNn;
    if (!bSigned) {
        sNn = e.Op2(IFADD, sNf, e.Imm(FLOAT_ONE_HUNDREDTH));
    } else {
        const ARG sK0 = e.New(), sK1 = e.New();
        INST *psK0 = e.To2(IFADD, sK0, sNf, e.Imm(FLOAT_ONE_HUNDREDTH));
        SetSourceAbsolute(psState, psK0, 0, true);
        INST *psK1 = e.To2(IFADD, sK1, sNf, e.Imm(FLOAT_MINUS_ONE_HUNDREDTH));
        SetSourceAbsolute(psState, psK1, 0, true);
        SetSourceNegate(psState, psK1, 0, true);
        sNn = e.New();
        e.Select(IMOVC_I32, &sNn, sNf, e.Imm(0), TEST_TYPE_GE, sK0, sK1);
    }
    const ARG sQf = e.Op2(IFMUL, sRc, sNn);
    const ARG sQ = e.New();
    INST *psPack = e.To1(IPCK, sQ, sQf);
    psPack->u.psPckTo->eDestFormat = psRow->ePackFormat;
    psPack->u.psPckTo->uChanCount = 1;
    psPack->u.psPckTo->eRoundMode = UF_PCK_ARG3_RND_TO_ZERO;
    psPack->u.psPckTo->bScale = 0;

    /* A zero divisor gives the type's largest value in both results, as the constant fold
     * does, rather than whatever packing an infinity gives. */
    const ARG sLargest = e.Imm(psRow->uLargest);
    if (DestUsed(psDivide, 1)) {
        const ARG sR = e.MulSub(psRow->eMad, sD, sQ, sN);
        INST *psSel = e.Select(IMOVC_I32, NULL, sZero, e.Imm(0), TEST_TYPE_NEQ, sLargest, sR);
        TakeOverDest(psState, psSel, psDivide, 1);
    }
    if (DestUsed(psDivide, 0)) {
        INST *psSel = e.Select(IMOVC_I32, NULL, sZero, e.Imm(0), TEST_TYPE_NEQ, sLargest, sQ);
        TakeOverDest(psState, psSel, psDivide, 0);
    }
    RemoveAndFreeInst(psState, psDivide);
}

/* ---- 64 bits ---- */

/* Pairs (low, high). */
struct PAIR {
    ARG as[2];
};
PAIR NewPair(COMPILER_STATE *psState)
{
    return PAIR{{MakeNewTempArg(psState), MakeNewTempArg(psState)}};
}
PAIR ImmPair(COMPILER_STATE *psState, uint64_t uValue)
{
    return PAIR{{MakeArg(psState, QLU_REGTYPE_IMMEDIATE, (uint32_t)uValue),
                 MakeArg(psState, QLU_REGTYPE_IMMEDIATE, (uint32_t)(uValue >> 32))}};
}

/* Gives a PHI in psBlock for each of the four results whose argument is not NULL. */
void PhisFor(COMPILER_STATE *psState, const INST *psDivide, CODEBLOCK *psBlock,
             const ARG *const apsDest[4], INST *apsPhi[4])
{
    for (uint32_t uDest = 0; uDest < 4; uDest++)
        apsPhi[uDest] = apsDest[uDest] != NULL
                            ? InsertPhiInst(psState, psBlock, psDivide, apsDest[uDest])
                            : NULL;
}
void SetPhisFrom(COMPILER_STATE *psState, INST *const apsPhi[4], CODEBLOCK *psFrom,
                 const PAIR &sQuotient, const PAIR &sRemainder)
{
    for (uint32_t uDest = 0; uDest < 4; uDest++)
        if (apsPhi[uDest] != NULL)
            SetPhiFrom(psState, apsPhi[uDest], psFrom,
                       uDest < 2 ? sQuotient.as[uDest] : sRemainder.as[uDest - 2]);
}

void ExpandUDIV64(COMPILER_STATE *psState, INST *psDivide, void *pvExpand)
{
    EXPAND_STATE *psExpand = static_cast<EXPAND_STATE *>(pvExpand);
    QLU_ASSERT(psState, NoPredicate(psState, psDivide));
    QLU_ASSERT(psState, psDivide->uDestCount <= 4);
    const PAIR sN{{psDivide->asArg[0], psDivide->asArg[1]}};
    const PAIR sD{{psDivide->asArg[2], psDivide->asArg[3]}};
    INTDIV_DESTS sDests;
    SaveDivideDests(psState, psDivide, &sDests);
    const bool bQuotientHigh = sDests.abUsed[1];
    const bool bQuotient = sDests.abUsed[0] || bQuotientHigh;
    if (!bQuotient && !sDests.abUsed[2] && !sDests.abUsed[3]) {
        RemoveAndFreeInst(psState, psDivide);
        return;
    }

    CODEBLOCK *psA = psDivide->psBlock;
    CODEBLOCK *psE = SplitAfterDivide(psState, psExpand, psDivide);
    const ARG *apsDest[4];
    for (uint32_t uDest = 0; uDest < 4; uDest++)
        apsDest[uDest] = sDests.abUsed[uDest] ? &sDests.asDest[uDest] : NULL;
    INST *apsJoin[4];
    PhisFor(psState, psDivide, psE, apsDest, apsJoin);

    /* A zero divisor goes straight to the join. */
    CODEBLOCK *psF = NewBlock(psState, psExpand, psDivide);
    const Emitter a = At(psState, psDivide, psA);
    const ARG sP0 = a.Compare(IUCOMP32, TEST_TYPE_EQ, a.Op2(IOR, sD.as[0], sD.as[1]), a.Imm(0));
    SetBlockConditional(psState, psA, &sP0, psE, psF, false);
    const PAIR sAllOnes = ImmPair(psState, ~(uint64_t)0);
    SetPhisFrom(psState, apsJoin, psA, sAllOnes, sAllOnes);

    /* So does a dividend below the divisor. */
    CODEBLOCK *psG = NewBlock(psState, psExpand, psDivide);
    const Emitter f = At(psState, psDivide, psF);
    const ARG sP1 = f.Compare64(TEST_TYPE_LT, sN.as, sD.as);
    SetBlockConditional(psState, psF, &sP1, psE, psG, false);
    SetPhisFrom(psState, apsJoin, psF, ImmPair(psState, 0), sN);

    /* The divisor shifted up to the dividend's highest set bit, k places; one subtraction there
     * when it fits. */
    const Emitter g = At(psState, psDivide, psG);
    const ARG sMsbN = g.New(), sMsbD = g.New();
    EmitFindTopBit64(psState, psG, NULL, &sMsbN, &sN.as[0], &sN.as[1]);
    EmitFindTopBit64(psState, psG, NULL, &sMsbD, &sD.as[0], &sD.as[1]);
    const ARG sK = g.Sub(sMsbN, sMsbD);
    const PAIR sDd = NewPair(psState);
    g.Shift64(ISHL, sDd.as, sD.as, sK);
    ARG sFits = g.New();
    EmitCompare64Mask(psState, psG, NULL, &sFits, sN.as, sDd.as, TEST_TYPE_GE, false);
    const ARG sP2 = g.Compare(IUCOMP32, TEST_TYPE_EQ, sFits, g.Imm(0));
    CODEBLOCK *psS = NewBlock(psState, psExpand, psDivide);
    CODEBLOCK *psH = NewBlock(psState, psExpand, psDivide);
    SetBlockConditional(psState, psG, &sP2, psH, psS, false);
    const Emitter s = At(psState, psDivide, psS);
    const PAIR sRS = NewPair(psState), sQS = NewPair(psState);
    EmitSub64(psState, psS, NULL, sRS.as, sN.as, sDd.as);
    s.Shift64(ISHL, sQS.as, ImmPair(psState, 1).as, sK);
    SetBlockUncond(psState, psS, psH);
    const PAIR sR0 = NewPair(psState), sQ0 = NewPair(psState);
    for (uint32_t uWord = 0; uWord < 2; uWord++) {
        INST *psR = InsertPhiInst(psState, psH, psDivide, &sR0.as[uWord]);
        SetPhiFrom(psState, psR, psG, sN.as[uWord]);
        SetPhiFrom(psState, psR, psS, sRS.as[uWord]);
        INST *psQ = InsertPhiInst(psState, psH, psDivide, &sQ0.as[uWord]);
        SetPhiFrom(psState, psQ, psG, g.Imm(0));
        SetPhiFrom(psState, psQ, psS, sQS.as[uWord]);
    }

    /* The remaining k quotient bits, one a round. */
    CODEBLOCK *psK = NewBlock(psState, psExpand, psDivide);
    CODEBLOCK *psX = NewBlock(psState, psExpand, psDivide);
    const Emitter h = At(psState, psDivide, psH);
    const ARG sP3 = h.Compare(IUCOMP32, TEST_TYPE_NEQ, sK, h.Imm(0));
    SetBlockConditional(psState, psH, &sP3, psK, psX, false);
    const Emitter k = At(psState, psDivide, psK);
    const PAIR sD1 = NewPair(psState), sDouble = NewPair(psState), sM = NewPair(psState);
    k.Shift64(ISHR, sD1.as, sDd.as, k.Imm(1));
    const ARG sCount = k.New();
    k.To1(IUNPCK, sCount, sK)->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_U32;
    EmitMul64(psState, psK, NULL, sDouble.as, sD1.as, ImmPair(psState, 2).as);
    EmitSub64(psState, psK, NULL, sM.as, sDouble.as, ImmPair(psState, 1).as);
    CODEBLOCK *psLoop = NewBlock(psState, psExpand, psDivide);
    CODEBLOCK *psY = NewBlock(psState, psExpand, psDivide);
    SetBlockUncond(psState, psK, psLoop);

    const Emitter lp = At(psState, psDivide, psLoop);
    const PAIR sR = NewPair(psState), sRNext = NewPair(psState), sShifted = NewPair(psState);
    const ARG sCnt = lp.New();
    INST *apsRPhi[2] = {InsertPhiInst(psState, psLoop, psDivide, &sR.as[0]),
                        InsertPhiInst(psState, psLoop, psDivide, &sR.as[1])};
    INST *psCntPhi = InsertPhiInst(psState, psLoop, psDivide, &sCnt);
    /* r >= d1: shift r up, subtract d1 and set the new low bit, in one subtraction of dd - 1. */
    ARG sGe = lp.New();
    EmitCompare64Mask(psState, psLoop, NULL, &sGe, sR.as, sD1.as, TEST_TYPE_GE, false);
    PAIR sSub;
    for (uint32_t uWord = 0; uWord < 2; uWord++) {
        sSub.as[uWord] = lp.New();
        lp.Select(IMOVC_I32, &sSub.as[uWord], sGe, lp.Imm(0), TEST_TYPE_NEQ, sM.as[uWord],
                  lp.Imm(0));
    }
    EmitMul64(psState, psLoop, NULL, sShifted.as, sR.as, ImmPair(psState, 2).as);
    EmitSub64(psState, psLoop, NULL, sRNext.as, sShifted.as, sSub.as);
    const ARG sCntNext = lp.Op2(IFADD, sCnt, lp.Imm(FLOAT_MINUS_ONE));
    const ARG sFloatZero = lp.Imm(FLOAT_ZERO);
    ARG sP4;
    EmitTestToNewPredicate(psState, psLoop, psDivide, NULL, &sP4, IFCOMP, TEST_TYPE_EQ, &sFloatZero,
                           &sCntNext);
    SetBlockConditional(psState, psLoop, &sP4, psY, psLoop, false);
    for (uint32_t uWord = 0; uWord < 2; uWord++) {
        SetPhiFrom(psState, apsRPhi[uWord], psK, sR0.as[uWord]);
        SetPhiSourceForEdge(psState, apsRPhi[uWord], psLoop, 1, &sRNext.as[uWord]);
    }
    SetPhiFrom(psState, psCntPhi, psK, sCount);
    SetPhiSourceForEdge(psState, psCntPhi, psLoop, 1, &sCntNext);

    /* The bits above k are the remainder, those below the rest of the quotient. */
    const Emitter y = At(psState, psDivide, psY);
    const PAIR sRem = NewPair(psState), sRemUp = NewPair(psState);
    y.Shift64(ISHR, sRem.as, sRNext.as, sK);
    y.Shift64(ISHL, sRemUp.as, sRem.as, sK);
    PAIR sQ = NewPair(psState);
    if (bQuotientHigh) {
        const PAIR sSum = NewPair(psState);
        y.Add64(sSum.as, sQ0.as, sRNext.as, false, false);
        EmitSub64(psState, psY, NULL, sQ.as, sSum.as, sRemUp.as);
    } else if (bQuotient) {
        sQ.as[0] = y.Sub(y.Op2(IUADD32, sQ0.as[0], sRNext.as[0]), sRemUp.as[0]);
    }
    SetBlockUncond(psState, psY, psX);

    /* Both ends of the loop meet, then the early results. */
    const ARG *apsInner[4];
    PAIR sInnerQ = NewPair(psState), sInnerR = NewPair(psState);
    for (uint32_t uDest = 0; uDest < 4; uDest++)
        apsInner[uDest] = apsJoin[uDest] != NULL
                              ? (uDest < 2 ? &sInnerQ.as[uDest] : &sInnerR.as[uDest - 2])
                              : NULL;
    INST *apsInnerPhi[4];
    PhisFor(psState, psDivide, psX, apsInner, apsInnerPhi);
    SetPhisFrom(psState, apsInnerPhi, psY, sQ, sRem);
    SetPhisFrom(psState, apsInnerPhi, psH, sQ0, sR0);
    SetBlockUncond(psState, psX, psE);
    SetPhisFrom(psState, apsJoin, psX, sInnerQ, sInnerR);

    FinishDivideDests(psState, psDivide, &sDests);
    RemoveAndFreeInst(psState, psDivide);
}

/* The used ones of (psDestLow, psDestHigh) = psSign >= 0 ? v : -v. */
void EmitNegateSelect64(COMPILER_STATE *psState, INST *psDivide, const ARG *psDestLow,
                        const ARG *psDestHigh, const ARG &sSign, const PAIR &sValue)
{
    const Emitter e = BeforeDivide(psState, psDivide);
    if (psDestHigh != NULL) {
        const PAIR sNegated = NewPair(psState);
        e.Add64(sNegated.as, sValue.as, ImmPair(psState, 0).as, true, false);
        if (psDestLow != NULL)
            CopyInstPredicate(psState,
                              e.Select(IMOVC_I32, psDestLow, sSign, e.Imm(0), TEST_TYPE_GE,
                                       sValue.as[0], sNegated.as[0]),
                              psDivide);
        CopyInstPredicate(psState,
                          e.Select(IMOVC_I32, psDestHigh, sSign, e.Imm(0), TEST_TYPE_GE,
                                   sValue.as[1], sNegated.as[1]),
                          psDivide);
        return;
    }
    const ARG sNegated = e.New();
    SetSourceNegate(psState, e.To1(IIMOV32, sNegated, sValue.as[0]), 0, true);
    CopyInstPredicate(
        psState,
        e.Select(IMOVC_I32, psDestLow, sSign, e.Imm(0), TEST_TYPE_GE, sValue.as[0], sNegated),
        psDivide);
}

void ExpandSDIV64(COMPILER_STATE *psState, INST *psDivide, void *pvExpand)
{
    QLU_ASSERT(psState, NoPredicate(psState, psDivide));
    QLU_ASSERT(psState, psDivide->uDestCount <= 4);
    const Emitter e = BeforeDivide(psState, psDivide);
    const PAIR sN{{psDivide->asArg[0], psDivide->asArg[1]}};
    const PAIR sD{{psDivide->asArg[2], psDivide->asArg[3]}};
    INTDIV_DESTS sDests;
    SaveDivideDests(psState, psDivide, &sDests);
    const PAIR sAn = NewPair(psState), sAd = NewPair(psState);
    e.Add64(sAn.as, sN.as, ImmPair(psState, 0).as, false, true);
    e.Add64(sAd.as, sD.as, ImmPair(psState, 0).as, false, true);

    /* The low word of a result is computed whenever its high word is used. */
    INST *psUnsigned = AllocInst(psState, psDivide);
    SetOpcodeAndDestCount(psState, psUnsigned, IUDIV64, 4);
    PAIR sUq, sUr;
    for (uint32_t uDest = 0; uDest < 4; uDest++) {
        ARG &sArg = uDest < 2 ? sUq.as[uDest] : sUr.as[uDest - 2];
        sArg = e.New();
        const bool bNeeded = sDests.abUsed[uDest] || (uDest % 2 == 0 && sDests.abUsed[uDest + 1]);
        if (bNeeded)
            SetDestFromArg(psState, psUnsigned, uDest, &sArg);
        else
            SetDestUnused(psState, psUnsigned, uDest);
    }
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        SetSrcFromArg(psState, psUnsigned, uSrc, &sAn.as[uSrc]);
        SetSrcFromArg(psState, psUnsigned, 2 + uSrc, &sAd.as[uSrc]);
    }
    CopyInstPredicate(psState, psUnsigned, psDivide);
    InsertInstBefore(psState, psDivide->psBlock, psUnsigned, psDivide);

    /* The quotient is negative where the signs differ, the remainder where the dividend is. */
    if (sDests.abUsed[0] || sDests.abUsed[1]) {
        const ARG sSign = e.Op2(IXOR, sN.as[1], sD.as[1]);
        EmitNegateSelect64(psState, psDivide, sDests.abUsed[0] ? &sDests.asDest[0] : NULL,
                           sDests.abUsed[1] ? &sDests.asDest[1] : NULL, sSign, sUq);
    }
    if (sDests.abUsed[2] || sDests.abUsed[3])
        EmitNegateSelect64(psState, psDivide, sDests.abUsed[2] ? &sDests.asDest[2] : NULL,
                           sDests.abUsed[3] ? &sDests.asDest[3] : NULL, sN.as[1], sUr);
    FinishDivideDests(psState, psDivide, &sDests);
    RemoveAndFreeInst(psState, psDivide);
    ExpandUDIV64(psState, psUnsigned, pvExpand);
}

/* The divides and their expansions, in the order they run. */
struct DIVIDE_EXPANDER {
    uint32_t eOpcode;
    PFN_INST_CALLBACK pfnExpand;
};
const DIVIDE_EXPANDER g_asDivideExpanders[] = {
    {IUDIV64, ExpandUDIV64},       {ISDIV64, ExpandSDIV64},       {IUDIV32, ExpandUDIV32},
    {IIDIV32, ExpandIDIV32},       {IUDIV8, ExpandNarrowDivide},  {IIDIV8, ExpandNarrowDivide},
    {IUDIV16, ExpandNarrowDivide}, {IIDIV16, ExpandNarrowDivide},
};

void CollectDivide(COMPILER_STATE *, INST *psInst, void *pvList)
{
    static_cast<std::vector<INST *> *>(pvList)->push_back(psInst);
}

} // namespace

void ExpandIntegerDivides(COMPILER_STATE *psState)
{
    EXPAND_STATE sExpand;
    sExpand.psCache =
        RBTree_Create(psState, sizeof(RECIPROCAL_ENTRY), CompareReciprocalEntries, NULL);
    std::vector<INST *> apsDivides;
    for (const DIVIDE_EXPANDER &sRow : g_asDivideExpanders) {
        apsDivides.clear();
        ForEachInstWithOpcode(psState, sRow.eOpcode, CollectDivide, &apsDivides);
        /* Last first: a block split after a divide moves only what lies before the next. */
        for (auto it = apsDivides.rbegin(); it != apsDivides.rend(); ++it)
            sRow.pfnExpand(psState, *it, &sExpand);
    }
    RBTree_Destroy(psState, sExpand.psCache);
    for (CFG *psCfg : sExpand.apsTouched) {
        CleanupCFG(psState, psCfg, NULL, NULL);
        TrimBlockCapacity(psState, psCfg);
    }
}
