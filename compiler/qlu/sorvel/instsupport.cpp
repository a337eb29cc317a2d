/* Support routines of the later phases that the instruction services call. */
#include "instsupport.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "compiler_state.h"
#include "dgraph.h"
#include "dwarf/dbgdata.h"
#include "inst.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/inthw.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "qlu.h"
#include "qlu_pipeline.h"
#include "usedef.h"

// Two cases are recognised: psInst has no predicate, so it covers whatever psOther has, or both
// predicates are equal. False means that coverage is not shown, not that the two exclude each
// other.
bool PredicateContains(COMPILER_STATE *, const INST *psInst, const INST *psOther)
{
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
        return true;
    return EqualPredicates(psInst, psOther);
}

/*
 * PHI arguments and new predecessor blocks: the edits the control-flow
 * passes make when edges come and go.
 */

void RemovePHIArgument(COMPILER_STATE *psState, INST *psPhi, uint32_t uArg,
                       WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psPhi->eOpcode == IPHI);
    uint32_t uCount = GetArgumentCount(psPhi);
    QLU_ASSERT(psState, uArg < uCount);
    // Ascending order matters, because each source moves into the slot that was removed or has
    // just been vacated. With four arguments and uArg 1, argument 2 goes to slot 1 and argument 3
    // to slot 2, and the count then drops to 3.
    for (uint32_t uLater = uArg + 1; uLater < uCount; uLater++)
        MoveSrc(psState, psPhi, uLater - 1, psPhi, uLater);
    SetArgumentCount(psState, psPhi, uCount - 1);
    // A PHI with two or more arguments left stays a PHI, and so does one whose last argument was
    // just removed.
    if (uCount - 1 != 1)
        return;

    /* One value is left: a move after the block's PHIs takes the PHI's place. */
    CODEBLOCK *psBlock = psPhi->psBlock;
    INST *psMove = CreateMoveTakingDest(psState, &psPhi->asArg[0], psPhi);
    // PHIs must stay in one run at the head of the block, since the walks here stop at the first
    // other instruction. The move therefore goes behind all of them. If the block holds nothing
    // but PHIs, psAfterPhis ends as NULL and the move goes to the block's end.
    INST *psAfterPhis = GetFirstInst(psBlock);
    while (psAfterPhis != NULL && psAfterPhis->eOpcode == IPHI)
        psAfterPhis = GetNextInst(psAfterPhis);
    InsertInstBefore(psState, psBlock, psMove, psAfterPhis);
    // psPhi is gone after this call. A caller that walks the PHIs must have fetched the next
    // instruction beforehand.
    RemoveAndFreeInst(psState, psPhi);
    if (psWorkList != NULL)
        AddToArithSimpWorkList(psState, psWorkList, psMove);
}

void RemovePHIPredecessorArgs(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPred,
                              WEAK_REF_LIST *psWorkList)
{
    INST *psNext;
    for (INST *psPhi = GetFirstInst(psBlock); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = psNext) {
        // The successor is read first because RemovePHIArgument may free psPhi. If psPhi is the
        // last PHI, psNext is already the instruction after the run, so a newly inserted move is
        // not visited.
        psNext = GetNextInst(psPhi);
        QLU_ASSERT(psState, psPhi->psBlock == psBlock);
        // The argument count must still match the predecessor count, so this has to run before the
        // predecessor entry itself is taken out of the block.
        QLU_ASSERT(psState, GetArgumentCount(psPhi) == psBlock->uNumPreds);
        RemovePHIArgument(psState, psPhi, uPred, psWorkList);
    }
}

CODEBLOCK *InsertPredecessorBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eMode,
                                  INST *psInst)
{
    QLU_ASSERT(psState, eMode <= INSERT_PRED_MOVE_ALL);
    CFG *psCfg = psBlock->psOwner;
    QLU_ASSERT(psState, psCfg != NULL);

    /* Only a loop header names itself as the header of other blocks; asking first keeps a split
     * of an ordinary block from walking every block of the graph. */
    bool bMayHeadLoop = IsLoopHeader(psState, psBlock);
    CODEBLOCK *psNew = AllocateBlock(psState, psCfg);
    // From here on psBlock has lost its incoming edges and psNew has them. The entry, loop header
    // and instruction updates below bring the rest of the graph in line with that.
    MovePredecessorEdges(psState, psBlock, psNew);
    /* A block before the entry is entered first. */
    if (psCfg->psEntry == psBlock) {
        psCfg->psEntry = psNew;
        psCfg->bStructureChanged = 1;
        psCfg->bDominatorsChanged = 1;
    }
    psNew->bUniformPred = psBlock->bUniformPred;
    // psNew takes the header psBlock had so far. If psBlock turns out to head a loop itself, its
    // own field is changed further down to name psNew, which makes it a member of the loop that
    // psNew now heads.
    psNew->psLoopHeader = psBlock->psLoopHeader;

    /* The new block is entered first: it heads the block's loop. */
    bool bWasHeader = false;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
        if (psBlock->asSuccs[uSucc].psDest == psNew)
            bWasHeader = true; /* a self-loop, now through the new block */
    // The walk over all blocks is skipped when psBlock heads no loop. Otherwise each member that
    // named psBlock as its header is pointed at psNew.
    for (uint32_t uIdx = 0; bMayHeadLoop && uIdx < psCfg->uNumBlocks; uIdx++) {
        CODEBLOCK *psMember = psCfg->apsAllBlocks[uIdx];
        if (psMember->psLoopHeader == psBlock) {
            psMember->psLoopHeader = psNew;
            bWasHeader = true;
        }
    }
    if (bWasHeader)
        psBlock->psLoopHeader = psNew;

    // In the two modes that stop at psInst, an instruction of another block would never be met and
    // the loop below would empty psBlock. A NULL psInst has that same effect in these modes and is
    // let through.
    if (psInst != NULL && eMode != INSERT_PRED_MOVE_PHIS && eMode != INSERT_PRED_MOVE_ALL)
        QLU_ASSERT(psState, psInst->psBlock == psBlock);
    INST *psMoved;
    // The first instruction is taken each time and appended to psNew, so the order is kept. The
    // loop ends at the mode's stopping point or when psBlock is empty.
    while ((psMoved = GetFirstInst(psBlock)) != NULL) {
        bool bMove;
        switch (eMode) {
        case INSERT_PRED_MOVE_PHIS:
            bMove = psMoved->eOpcode == IPHI;
            break;
        case INSERT_PRED_MOVE_BEFORE:
            // psInst itself stays behind and becomes the first instruction of psBlock.
            bMove = psMoved != psInst;
            break;
        case INSERT_PRED_MOVE_THROUGH:
            bMove = true;
            break;
        default:
            bMove = true;
            break;
        }
        if (!bMove)
            break;
        RemoveInstFromBlock(psState, psBlock, psMoved);
        AppendInst(psState, psNew, psMoved);
        // The test comes after the move, so psInst is the last instruction to go across.
        if (eMode == INSERT_PRED_MOVE_THROUGH && psMoved == psInst)
            break;
    }
    return psNew;
}

/*
 * Instruction order, predicates, source walks and the small edits that
 * several later phases share.
 */

bool InstIsBefore(COMPILER_STATE *psState, const INST *psEarlierInst, const INST *psLaterInst)
{
    QLU_ASSERT(psState, psEarlierInst->psBlock == psLaterInst->psBlock);
    // The two positions are ranked relative to the list's base order instead of being compared
    // directly, and the list is not walked. That makes sense only within one list, hence the
    // assertion on the block.
    return GetListEntryOrder(psEarlierInst->psBlock->sInstList.uBaseOrder,
                             psEarlierInst->sBlockListLink.uPosition,
                             psLaterInst->sBlockListLink.uPosition) < 0;
}

bool InstIsBeforeOrSame(COMPILER_STATE *psState, const INST *psEarlierInst, const INST *psLaterInst)
{
    QLU_ASSERT(psState, psEarlierInst->psBlock == psLaterInst->psBlock);
    return psEarlierInst == psLaterInst || InstIsBefore(psState, psEarlierInst, psLaterInst);
}

bool IsEffectivePredicate(const INST *psInst)
{
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);
    if (uPredNum == QLU_UNDEF)
        return false;
    const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
    // These two kinds count as effective whatever their destinations are, so they are settled
    // before the old destinations are looked at.
    if ((psDesc->uFlags & DESC_FLAGS_SIDEEFFECTS) != 0 ||
        (psDesc->uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES) != 0)
        return true;
    // An old destination holds the value that remains when the predicate fails, so the predicate
    // then chooses between two results. Both the array and its single entries may be NULL.
    for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount; uDest++)
        if (psInst->apsOldDest[uDest] != NULL)
            return true;
    return false;
}

bool NextInstSourceReg(COMPILER_STATE *psState, const INST *psInst,
                       INST_SOURCE_REG_ITERATOR *psIter)
{
    const uint32_t uSrcCount = GetArgumentCount(psInst);
    const uint32_t uOldDestEnd = uSrcCount + psInst->uDestCount;
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);

    // One counter runs over all three groups. With three sources and one destination, steps 0 to 2
    // are the sources, step 3 the old destination and step 4 the predicate. Slots without an old
    // destination still use up a step. The caller starts with uStep at 0 and must not change the
    // source or destination count between calls.
    for (; psIter->uStep <= uOldDestEnd; psIter->uStep++) {
        const ARG *psArg;
        if (psIter->uStep < uSrcCount)
            psArg = &psInst->asArg[psIter->uStep];
        else if (psIter->uStep < uOldDestEnd)
            psArg =
                psInst->apsOldDest != NULL ? psInst->apsOldDest[psIter->uStep - uSrcCount] : NULL;
        else
            psArg = uPredNum != QLU_UNDEF ? &psInst->sPredSrc : NULL;
        if (psArg != NULL && psIter->pfnTest(psState, psInst, psArg, psIter->pvData)) {
            psIter->psCurrent = psArg;
            // The step moves past the accepted register before returning, otherwise the next call
            // would find the same one again. Once the steps are used up, further calls keep
            // returning false.
            psIter->uStep++;
            return true;
        }
    }
    psIter->psCurrent = NULL;
    return false;
}

void CopyOneDestAndPredicate(COMPILER_STATE *psState, INST *psToInst, const INST *psFromInst,
                             uint32_t uFromDest)
{
    QLU_ASSERT(psState, uFromDest < psFromInst->uDestCount);
    SetDestFromArg(psState, psToInst, 0, &psFromInst->asDest[uFromDest]);
    // The old value goes along with the predicate copied below: without it, psToInst would have
    // nothing defined to keep when the predicate fails.
    if (psFromInst->apsOldDest != NULL && psFromInst->apsOldDest[uFromDest] != NULL)
        SetOldDest(psState, psToInst, 0, psFromInst->apsOldDest[uFromDest]);
    CopyInstPredicate(psState, psToInst, psFromInst);
}

void SetOpcodeWithSrcAndImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode,
                                  const ARG *psSrc0, uint32_t uValue)
{
    SetOpcode(psState, psInst, eOpcode);
    SetSrcFromArg(psState, psInst, 0, psSrc0);
    SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uValue);
}

uint32_t HalfBitsToFloatBits(uint32_t uHalf)
{
    // The sign moves from bit 15 to bit 31 and is kept in each result below, so negative zero
    // stays negative.
    const uint32_t uSign = (uHalf & 0x8000u) << 16;
    uint32_t uExponent = (uHalf >> 10) & 0x1Fu;
    uint32_t uMantissa = uHalf & 0x3FFu;
    // The largest 5-bit exponent becomes the largest 8-bit one, and the 10 mantissa bits move to
    // the top of the 23-bit field. For example, 0x7C00 gives 0x7F800000 and 0x7E00 gives
    // 0x7FC00000.
    if (uExponent == 0x1Fu) /* infinities and NaNs keep their payload */
        return uSign | 0x7F800000u | (uMantissa << 13);
    if (uExponent == 0) {
        if (uMantissa == 0)
            return uSign;
        /* A denormal becomes a normal number: shift until the hidden bit appears. */
        uExponent = 1;
        // Each shift doubles the mantissa and lowers the exponent by one. For 0x0001 ten shifts
        // give 0x400 and an exponent of 1 - 10, which wraps as unsigned; adding 112 brings it back
        // to 103, so the result is 0x33800000, or 2^-24. The zero mantissa has to be handled
        // before this, as the loop would not end for it.
        while ((uMantissa & 0x400u) == 0) {
            uMantissa <<= 1;
            uExponent--;
        }
        uMantissa &= 0x3FFu;
        return uSign | ((uExponent + 112u) << 23) | (uMantissa << 13);
    }
    // The exponent bias changes from 15 to 127, a difference of 112. For 0x3C00 the exponent 15
    // becomes 127 and the result is 0x3F800000, which is 1.0.
    return uSign | ((uExponent + 112u) << 23) | (uMantissa << 13);
}

// For an immediate of 0x3C000000 with bHalf set, half 1 is 0x3C00 and gives the bits of 1.0, while
// half 0 gives zero. Just the lowest bit of uHalfSelect counts. Source modifiers are not applied,
// since the argument alone does not carry them, and *puBits is left untouched on false.
bool GetArgConstAsF32(COMPILER_STATE *psState, const ARG *psArg, bool bHalf, uint32_t uHalfSelect,
                      uint32_t *puBits)
{
    uint32_t uValue;
    if (!IsImmediateSrc(psState, psArg, &uValue))
        return false;
    *puBits = bHalf ? HalfBitsToFloatBits((uValue >> (16 * (uHalfSelect & 1u))) & 0xFFFFu) : uValue;
    return true;
}

INST *LaterDefInstInBlock(COMPILER_STATE *psState, CODEBLOCK **ppsBlock, const ARG *psArg,
                          INST *psCurrent)
{
    uint32_t uDestIdx;
    INST *psDef = GetArgDefInst(psState, psArg, &uDestIdx);
    // An argument without a definition, or with one in another block, leaves the running result as
    // it is. Starting with NULL and calling this for each source in turn thus yields the last
    // definition in the block, or NULL if none lies there. A psCurrent that is not NULL must
    // itself be in *ppsBlock.
    if (psDef == NULL || psDef->psBlock != *ppsBlock)
        return psCurrent;
    if (psCurrent == NULL)
        return psDef;
    return InstIsBefore(psState, psCurrent, psDef) ? psDef : psCurrent;
}

/* The simple float operations are exactly those with a low-precision form. */
bool IsSimpleFloatOpcode(uint32_t eOpcode)
{
    return OperationSupportsLowP(eOpcode);
}

bool GetMemAccessStaticOffset(COMPILER_STATE *psState, const INST *psInst, uint32_t *puOffset)
{
    uint32_t uOffsetSrc;
    switch (psInst->eOpcode) {
    case ILD:
    case ILDFLAT:
    case IMEMATOM:
    case IOPCODE_216:
        uOffsetSrc = 2;
        break;
    case IST:
    case ISTFLAT:
        uOffsetSrc = 4;
        break;
    default:
        return false;
    }
    // The count is tested first, so that an instruction with fewer sources is not read beyond its
    // array.
    return uOffsetSrc < GetArgumentCount(psInst) &&
           IsImmediateSrc(psState, &psInst->asArg[uOffsetSrc], puOffset);
}

void TransferDestSrcDefSetToSrcDef(COMPILER_STATE *psState, INST *psInst, INST *psUseInst,
                                   uint32_t uSrcIdx)
{
    uint32_t uDefDest;
    // The entries leave destination 0 of psInst but may arrive at another destination of the
    // defining instruction, namely the one that the source reads.
    INST *psDefInst = GetSrcDefInst(psState, psUseInst, uSrcIdx, &uDefDest);
    if (psDefInst != NULL)
        MoveDestSrcDefSet(psState, psDefInst, uDefDest, psInst, 0);
    else
        ClearInstSrcDefSets(psState, psInst);
}

INST *EmitInstWithLegalSources(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                               INST *psBefore, uint32_t eOpcode, const ARG *psDest,
                               uint32_t uSrcCount, const ARG *asSrcs)
{
    INST *psInst = AllocInst(psState, psModel);
    SetOpcode(psState, psInst, eOpcode);
    if (psDest != NULL)
        SetDestFromArg(psState, psInst, 0, psDest);
    // The argument count has to be right before the loop below writes slots 0 to uSrcCount - 1.
    if (uSrcCount != GetArgumentCount(psInst))
        SetArgumentCount(psState, psInst, uSrcCount);
    for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++)
        SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);

    InsertInstBefore(psState, psBlock, psInst, psBefore);
    if ((psState->uFlags & QLU_FLAGS_HARDWARE_INSTS) != 0) {
        /* The conversion replaces the instruction in place; the bank moves go before the new one.
         */
        psInst = ConvertIntegerInstToINTHW(psState, psInst);
        // The pointer returned by the conversion is the one to use from here on, and the source
        // count is read anew because the hardware form need not have uSrcCount sources.
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
            const ARG *psSrc = &psInst->asArg[uSrc];
            if (psSrc->uType == QLU_REGTYPE_UNUSEDSOURCE ||
                CanUseSrcArg(psState, psInst, uSrc, psSrc))
                continue;
            ARG sTemp = MakeNewTempArg(psState);
            // The old source is copied by value, so the bank move does not depend on the
            // instruction's own slot, which is overwritten right after.
            ARG sOld = *psSrc;
            EmitSrcBankMove(psState, psBlock, psInst, psInst, &sTemp, &sOld);
            SetSrcFromArg(psState, psInst, uSrc, &sTemp);
        }
    }
    return psInst;
}

bool GetRegisterGroupDistance(COMPILER_STATE *psState, const ARG *psArg1, const ARG *psArg2,
                              int32_t *piOut)
{
    if (psArg1->uType == QLU_REGTYPE_REGARRAY || psArg2->uType == QLU_REGTYPE_REGARRAY) {
        // Elements of different arrays, or an array element and a temporary, have no distance.
        // Within one array, offsets 2 and 5 give 3, and 5 and 2 give -3 because the unsigned
        // difference is read as signed.
        if (psArg1->uType != psArg2->uType || psArg1->uNumber != psArg2->uNumber)
            return false;
        *piOut = (int32_t)(psArg2->uArrayOffset - psArg1->uArrayOffset);
        return true;
    }
    QLU_ASSERT(psState, psArg1->uType == QLU_REGTYPE_TEMP);
    QLU_ASSERT(psState, psArg2->uType == QLU_REGTYPE_TEMP);
    const REGISTER_GROUP *psNode1 = FindRegisterGroup(psState, psArg1->uNumber);
    const REGISTER_GROUP *psNode2 = FindRegisterGroup(psState, psArg2->uNumber);
    if (psNode1 == NULL || psNode2 == NULL)
        return false;
    // Just the direct neighbours in the group are tested. Two temporaries that lie two links apart
    // give false although they share a group.
    if (psNode1->psNext == psNode2) {
        *piOut = 1;
        return true;
    }
    if (psNode1->psPrev == psNode2) {
        *piOut = -1;
        return true;
    }
    return false;
}

void CopyPhiArgsForNewPred(COMPILER_STATE *psState, CODEBLOCK *psDupBlock,
                           const CODEBLOCK_EDGE *psOldSucc, const CODEBLOCK_EDGE *psNewSucc)
{
    QLU_ASSERT(psState, psOldSucc->psDest == psDupBlock);
    QLU_ASSERT(psState, psNewSucc->psDest == psDupBlock);
    const uint32_t uOldPredIdx = psOldSucc->uDestIdx;
    const uint32_t uNewPredIdx = psNewSucc->uDestIdx;
    QLU_ASSERT(psState, uOldPredIdx < psDupBlock->uNumPreds && uNewPredIdx < psDupBlock->uNumPreds);
    for (INST *psPHIInst = GetFirstInst(psDupBlock);
         psPHIInst != NULL && psPHIInst->eOpcode == IPHI; psPHIInst = GetNextInst(psPHIInst)) {
        QLU_ASSERT(psState, psPHIInst->eOpcode == IPHI);
        // The new edge is already in the block's predecessor list, but the PHIs may not have grown
        // yet. If a slot exists for it, it must still be a placeholder, so that no real argument
        // is overwritten.
        if (uNewPredIdx < GetArgumentCount(psPHIInst))
            QLU_ASSERT(psState, psPHIInst->asArg[uNewPredIdx].uType == QLU_REGTYPE_DUMMY);
        SetArgumentCount(psState, psPHIInst, psDupBlock->uNumPreds);
        // The argument is read after the resize and copied by value. With a third predecessor
        // added at index 2 and the old one at index 1, the PHI grows to three arguments and slot 2
        // receives what slot 1 holds.
        ARG sOldArg = psPHIInst->asArg[uOldPredIdx];
        SetSrcFromArg(psState, psPHIInst, uNewPredIdx, &sOldArg);
    }
}

bool IsSharedRegInSecondaryScope(COMPILER_STATE *psState, const INST *psScopeInst, uint32_t eType,
                                 uint32_t uNumber)
{
    if (eType == QLU_REGTYPE_REGARRAY) {
        QLU_ASSERT(psState, uNumber < psState->uNumVecArrayRegs);
        /* Kinds 1 and 8 to 11 have no names of their own yet. */
        switch (psState->apsVecArrayReg[uNumber]->eArrayType) {
        case ARRAY_TYPE_NORMAL:
        case ARRAY_TYPE_VERTEX_OUTPUT:
        case ARRAY_TYPE_LOCAL_MEMORY:
        case 9:
        case ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT:
            return true;
        case 1:
        case ARRAY_TYPE_COEFFICIENTS:
        case ARRAY_TYPE_VERTEX_INPUT:
        case ARRAY_TYPE_CONST_RANGE:
        case ARRAY_TYPE_EXPLICIT_SECATTR:
        case 8:
        case 10:
        case 11:
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "register array of an unknown kind");
        }
    }
    QLU_ASSERT(psState, psScopeInst->psBlock != NULL);
    const CFG *psOwner = psScopeInst->psBlock->psOwner;
    // The test of psFunc against NULL matters: without it, a graph that belongs to no function
    // would match while psSecAttrProg is still NULL.
    return eType == QLU_REGTYPE_SHARED && psOwner != NULL && psOwner->psFunc != NULL &&
           psOwner->psFunc == psState->psSecAttrProg;
}

/* ---- Pattern tests of single passes ---- */

#define FLOAT32_ONE 0x3F800000u

bool FindUnmodifiedOneSource(COMPILER_STATE *psState, const INST *psInst, uint32_t *puOther)
{
    if (GetArgumentCount(psInst) < 2)
        return false;
    /* Source 1 is tried first. */
    for (uint32_t uOther = 0; uOther < 2; uOther++) {
        // For sources (x, 1.0) the first round finds the constant in source 1 and reports 0. If
        // both are 1.0 the answer is also 0. The immediate must have exactly the bits of 1.0, so
        // -1.0 does not match.
        const uint32_t uOne = 1 - uOther;
        if (IsImmediateSrcOfValue(psState, &psInst->asArg[uOne], FLOAT32_ONE) &&
            !HasAnySourceModifier(psState, psInst, uOne) &&
            !HasAnySourceModifier(psState, psInst, uOther)) {
            *puOther = uOther;
            return true;
        }
    }
    return false;
}

bool ArgsEqualOrFollow(COMPILER_STATE *psState, const ARG *psA, const ARG *psB, uint32_t uRegCount,
                       bool bSingle)
{
    if (bSingle)
        return EqualArgs(psA, psB);
    QLU_ASSERT(psState, uRegCount > 0);
    // sLast is a local copy that is advanced from the first to the last register of the group; psA
    // is not changed. With uRegCount 4 it moves three places, by links for temporaries, by offset
    // for arrays and by number for other types.
    ARG sLast = *psA;
    if (sLast.uType == QLU_REGTYPE_TEMP) {
        const REGISTER_GROUP *psNode = FindRegisterGroup(psState, sLast.uNumber);
        for (uint32_t uStep = 1; uStep < uRegCount; uStep++) {
            // A chain that ends before uRegCount registers cannot be the assumed group. With
            // uRegCount 1 this loop does not run, so a temporary outside any group is still
            // accepted as its own last register.
            if (psNode == NULL || psNode->psNext == NULL)
                return false;
            psNode = psNode->psNext;
        }
        if (psNode != NULL)
            sLast.uNumber = psNode->uRegister;
    } else if (sLast.uType == QLU_REGTYPE_REGARRAY) {
        sLast.uArrayOffset += uRegCount - 1;
    } else {
        sLast.uNumber += uRegCount - 1;
    }
    return RegistersAreConsecutive(psState, &sLast, psB, REG_GROUP_PRI_MANDATORY);
}

bool IsUnpredicatedCopyOf(COMPILER_STATE *psState, const ARG *psArg, const ARG *psReg)
{
    uint32_t uDestIdx;
    const INST *psDef = GetArgDefInst(psState, psReg, &uDestIdx);
    // A predicated move does not count, because psReg would not hold psArg's value where the
    // predicate fails.
    return psDef != NULL && psDef->eOpcode == IMOV && psDef->sPredSrc.uType == QLU_REGTYPE_DUMMY &&
           EqualArgs(&psDef->asArg[0], psArg);
}

/* ---- Blocks that can be merged ---- */

CODEBLOCK *GetMergeableSuccessor(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    const CFG *psCfg = psBlock->psOwner;
    // The exit block is kept as it is, and so is an entry block that other blocks branch back to.
    // The block must also have a single way out, and its successor, tested below, a single way in.
    if (psBlock == psCfg->psExit || (psBlock == psCfg->psEntry && psBlock->uNumPreds > 0) ||
        psBlock->uNumSuccs != 1)
        return NULL;
    CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
    if (psSucc->uNumPreds != 1 || BlockIsCallOrSpecial(psState, psSucc))
        return NULL;
    return psSucc;
}

CODEBLOCK *GetMergeablePredecessor(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    if (psBlock->uNumPreds == 0)
        return NULL;
    // In a predecessor entry psDest names the block at the other end, here the predecessor. Entry
    // 0 alone is examined, so a caller that needs it to be the sole predecessor has to check
    // uNumPreds itself.
    CODEBLOCK *psPred = psBlock->asPreds[0].psDest;
    if (BlockIsCallOrSpecial(psState, psPred) || psPred->uNumSuccs != 1)
        return NULL;
    return psPred;
}

bool AllPredsDominatedOrLoopBack(COMPILER_STATE *psState, const CODEBLOCK *psA,
                                 const CODEBLOCK *psB)
{
    // A block without predecessors passes, since there is nothing to contradict the condition.
    for (uint32_t uPred = 0; uPred < psB->uNumPreds; uPred++) {
        const CODEBLOCK *psPred = psB->asPreds[uPred].psDest;
        /* A predecessor that psB dominates reaches psB only back over a loop edge. */
        if (!Dominates(psState, psA, psPred) && !Dominates(psState, psB, psPred))
            return false;
    }
    return true;
}

/* ---- Iteration definitions in a block's dependency graph ---- */

bool IterationDefIsBlocked(COMPILER_STATE *psState, DEP_STATE *psDepState, uint32_t uTemp)
{
    const INST *psDefInst = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, uTemp, NULL);
    if (psDefInst == NULL || g_psInstDesc[psDefInst->eOpcode].eType != QLU_INST_TYPE_ITERATION)
        return false;
    if (psDefInst->psBlock == NULL)
        return true;
    /* A definition in another block, or one already taken out of the graph, has run. */
    const uint32_t uId = psDefInst->uId;
    // The bound is tested before the number is used as an index. The pointer is compared as well,
    // because an instruction of another block can carry the same number as one in this graph.
    if (uId >= psDepState->uBlockInstructionCount || DGraph_InstAt(psDepState, uId) != psDefInst)
        return false;
    // Incoming edges are dependencies that have not been taken out of the graph yet, so the
    // definition is blocked until the last of them is gone.
    return DAGraph_IncomingEdgeCount(psDepState->psGraph, uId) != 0;
}

void GroupNeighboursBlocked(COMPILER_STATE *psState, DEP_STATE *psDepState, uint32_t uReg,
                            bool abOut[2])
{
    const REGISTER_GROUP *psNode = FindRegisterGroup(psState, uReg);
    const REGISTER_GROUP *apsNeighbours[2] = {psNode != NULL ? psNode->psPrev : NULL,
                                              psNode != NULL ? psNode->psNext : NULL};
    for (uint32_t uSide = 0; uSide < 2; uSide++)
        abOut[uSide] = apsNeighbours[uSide] != NULL &&
                       IterationDefIsBlocked(psState, psDepState, apsNeighbours[uSide]->uRegister);
}

/* ---- Render targets of the tile-buffer setup ---- */

int CompareRenderTargetEntries(const void *ppsA, const void *ppsB)
{
    // The array elements are themselves pointers, so qsort passes pointers to pointers. Keys are
    // compared rather than subtracted, which avoids wrap-around. The final comparison by address
    // keeps distinct entries from ranking as equal, whose order qsort would leave open.
    const UNIFLEX_MRT_RESOURCE *psA = *static_cast<const UNIFLEX_MRT_RESOURCE *const *>(ppsA);
    const UNIFLEX_MRT_RESOURCE *psB = *static_cast<const UNIFLEX_MRT_RESOURCE *const *>(ppsB);
    if (psA->sMRTDesc.ui32SortKey != psB->sMRTDesc.ui32SortKey)
        return psA->sMRTDesc.ui32SortKey > psB->sMRTDesc.ui32SortKey ? -1 : 1;
    if (psA->ui32IntermediateSizeInBytes != psB->ui32IntermediateSizeInBytes)
        return psA->ui32IntermediateSizeInBytes > psB->ui32IntermediateSizeInBytes ? -1 : 1;
    return psA < psB ? -1 : (psA > psB ? 1 : 0);
}

void FreePairedArrays(COMPILER_STATE *psState, PAIRED_ARRAYS *psRecord, uint32_t uCount)
{
    // The freed sizes are computed from uCount, so it must be the count the arrays were allocated
    // with: for 3 elements, 48 bytes here and 3 bytes for the flags. Either array may be missing.
    if (psRecord->asEntries != NULL)
        PoolFree(psState, &psRecord->asEntries, uCount * (uint32_t)sizeof(PAIRED_ENTRY));
    if (psRecord->abFlags != NULL)
        PoolFree(psState, &psRecord->abFlags, uCount);
}

void CreatePerInstanceLoop(COMPILER_STATE *psState, INST *psInst, PER_INSTANCE_LOOP *psLoop)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0);
    CODEBLOCK *psBlock = psInst->psBlock;
    QLU_ASSERT(psState, psBlock != NULL);
    uint8_t bUniformPred = psBlock->bUniformPred;
    psLoop->psExit = psBlock;
    // The order of the two splits matters. This one takes the incoming edges and everything ahead
    // of psInst, leaving psInst first in psBlock. The second split then moves psInst alone into
    // the body, and psBlock keeps the rest and its successors as the exit.
    psLoop->psPreLoop = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_BEFORE, psInst);
    psLoop->psBody = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_THROUGH, psInst);
    psLoop->psHeader = AllocateBlock(psState, psBlock->psOwner);
    psLoop->psLatch = AllocateBlock(psState, psBlock->psOwner);
    psLoop->psHeader->bUniformPred = bUniformPred;
    psLoop->psLatch->bUniformPred = bUniformPred;
    // The split copied psBlock's flag to the body. It is cleared because the header lets in just
    // the instance whose turn it is, so instances no longer go the same way there.
    psLoop->psBody->bUniformPred = 0;

    // sCount is the counter of the current round and is read by the test and the addition before
    // its PHI is made at the end; sNext is the value the latch hands to the next round.
    ARG sCount = MakeNewUniformTempArg(psState), sNext = MakeNewUniformTempArg(psState);
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
    ARG sRounds = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, PER_INSTANCE_LOOP_COUNT);
    ARG sInstance, sTurn, sMore;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_INSTANCE_NUMBER,
                               PROGRAM_MAIN, &sInstance, false);
    EmitTestToNewPredicate(psState, psLoop->psHeader, psInst, NULL, &sTurn, IICOMP32, TEST_TYPE_EQ,
                           &sInstance, &sCount);
    EmitInst2Src(psState, psLoop->psLatch, psInst, NULL, IUADD32, &sNext, &sCount, &sOne);
    // The incremented count is tested, so the round with counter 127 computes 128, fails the test
    // and leaves the loop after 128 rounds. An instance numbered 128 or higher would never get a
    // turn.
    EmitTestToNewPredicate(psState, psLoop->psLatch, psInst, NULL, &sMore, IUCOMP32, TEST_TYPE_LT,
                           &sNext, &sRounds);

    SetBlockUncond(psState, psLoop->psPreLoop, psLoop->psHeader);
    // Instances whose turn it is not go straight to the latch, where the body ends up too. Each
    // instance therefore counts every round and they leave the loop together.
    SetBlockConditional(psState, psLoop->psHeader, &sTurn, psLoop->psBody, psLoop->psLatch, false);
    SetBlockUncond(psState, psLoop->psBody, psLoop->psLatch);
    SetBlockConditional(psState, psLoop->psLatch, &sMore, psLoop->psHeader, psLoop->psExit, false);

    // The PHI comes after the branches because its two sources are assigned by edge, and the edges
    // from the pre-loop block and the latch must exist by then. It starts at 0 and takes sNext on
    // each return from the latch.
    INST *psCounter = InsertPhiInst(psState, psLoop->psHeader, psInst, &sCount);
    SetArgumentCount(psState, psCounter, 2);
    SetPhiSourceForEdge(psState, psCounter, psLoop->psPreLoop, 0, &sZero);
    SetPhiSourceForEdge(psState, psCounter, psLoop->psLatch, 0, &sNext);
}
