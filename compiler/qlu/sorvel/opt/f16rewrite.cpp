/*
 * F16 replacement: instruction rewriting.
 *
 * Each queued instruction is visited twice: first only to say whether it can
 * read and write the halves of the set's packed registers, then, once every
 * instruction has agreed, to rewrite it. A condition the first visit checked
 * is an internal check on the second.
 */
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "frontend/icvt.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/f16replace.h"
#include "opt/fop.h"
#include "opt/reggroup.h"
#include "usedef.h"

namespace {

// Looks at destination 0 alone. NULL stands both for an instruction without destinations and for a
// destination outside the set, so callers can treat the two alike: there is nothing to convert.
F16_REPLACE_REG *DestReg(F16_REPLACE_SET *psSet, const INST *psInst)
{
    return psInst->uDestCount > 0 ? F16Replace_LookupArg(psSet, &psInst->asDest[0]) : NULL;
}

// Takes NULL so that the result of DestReg can be passed straight in; a destination outside the
// set counts as not chained.
bool InMaskChain(const F16_REPLACE_REG *psReg)
{
    return psReg != NULL && psReg->sMaskChainListEntry.bInChain;
}

// The half as an index, 0 or 1. It may be asked only after a half has been chosen:
// VF16_ANY_ELEMENT is -2 and fails the check instead of turning into a huge unsigned shift or
// mask.
uint32_t Half(COMPILER_STATE *psState, const F16_REPLACE_REG *psReg)
{
    QLU_ASSERT(psState,
               psReg->uReplaceElement >= 0 && psReg->uReplaceElement < (int32_t)F16_PER_REGISTER);
    return (uint32_t)psReg->uReplaceElement;
}

/* Source uSrc reads its replacement when it is a register of the set; its half, or none. */
bool ReplaceSrcHalf(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst, uint32_t uSrc,
                    uint32_t *puHalf)
{
    // The signed half stays local because -1 marks a source outside the set. In that case *puHalf
    // is left as it was, so a caller that reads it regardless has to give it a value beforehand.
    int32_t iHalf;
    if (!F16Replace_ReplaceSrc(psState, psSet, psInst, uSrc, &iHalf))
        return false;
    QLU_ASSERT(psState, iHalf >= 0 && iHalf < (int32_t)F16_PER_REGISTER);
    *puHalf = (uint32_t)iHalf;
    return true;
}

/* The rewrite runs each chain from its earliest definition, before the later partial writes
 * that keep its other half are rewritten: every byte stays live. */
void MarkDestFullyLive(COMPILER_STATE *psState, INST *psInst)
{
    F16Replace_MarkDestFullyLive(psState, psInst, NULL, true);
}

/* The replacement of destination 0's partial-write source, as the rewrite of a result in eFormat
 * gives it: false when there is none (an F32 constant cannot become part of a result computed in
 * F16). */
bool PartialWriteReplacement(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                             const F16_REPLACE_REG *psReg, const ARG *psOld, uint32_t eFormat,
                             ARG *psNew, int32_t *piElement)
{
    // A constant is read in the format the register had before the rewrite, whatever format the
    // result gets. An F32 immediate is accepted just when eFormat is F32, so the same old value
    // can be fine for a move and refused for a float operation.
    return F16Replace_GetSrcReplacement(psState, psSet, psOld, psReg->eOriginalFormat,
                                        psReg->uOriginalElement, eFormat == FLOAT_FMT_F32, true, 0,
                                        psNew, piElement);
}

/* Whether the rewrite of destination 0 in eFormat finds a replacement for its partial-write
 * source. The set accepts every constant there, so the checking pass has to ask before the rewrite
 * relies on it. */
bool CanReplacePartialWrite(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const INST *psInst,
                            uint32_t eFormat)
{
    // Answers true when there is nothing to replace: destination 0 is outside the set, or it keeps
    // no old value. Otherwise it makes the same call as F16Replace_ReplaceDest and drops the
    // outputs, so the two cannot disagree as long as the caller passes both the same eFormat.
    const F16_REPLACE_REG *psReg = DestReg(psSet, psInst);
    const ARG *psOld = F16Replace_PartialWriteSource(psInst, 0);
    ARG sNew;
    int32_t iElement;
    return psReg == NULL || psOld == NULL ||
           PartialWriteReplacement(psState, psSet, psReg, psOld, eFormat, &sNew, &iElement);
}

// Points destination 0 at its packed register and gives its half. The record is fetched first,
// because afterwards the instruction no longer names the old temporary by which the set finds it.
// On false, *puElement is untouched and the instruction unchanged, which callers use to keep the
// old format fields.
bool F16Replace_ReplaceDest(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                            uint32_t eFormat, uint32_t *puElement)
{
    F16_REPLACE_REG *psReg = DestReg(psSet, psInst);
    if (psReg == NULL)
        return false;
    const uint32_t uHalf = Half(psState, psReg);
    QLU_ASSERT(psState, psReg->sReplaceArg.uType == QLU_REGTYPE_TEMP);
    SetDestFromArg(psState, psInst, 0, &psReg->sReplaceArg);
    const uint32_t eType = F16Replace_InstType(psInst);
    // For these kinds the live bytes become those of the written half alone. A caller whose
    // register is filled by more than this one write has to widen the mask afterwards, as
    // ReplaceFOP and ReplaceFunction do with MarkDestFullyLive; widening before this call would be
    // undone here.
    if (eType == QLU_INST_TYPE_SINCOS || eType == QLU_INST_TYPE_AF32 ||
        eType == QLU_INST_TYPE_FOP || psInst->eOpcode == IMOV || psInst->eOpcode == IMOV_BIT)
        SetLiveBytesInDest(psState, psInst, 0,
                           FOP_GetFormatByteMask(psState, FLOAT_FMT_F16, uHalf));
    /* The variables the old result held are not held as F32 values any more. */
    ClearInstSrcDefSets(psState, psInst);
    const ARG *psOld = F16Replace_PartialWriteSource(psInst, 0);
    if (psOld != NULL) {
        ARG sNew;
        int32_t iElement;
        // The call inside the check fills sNew and iElement, which the next lines use.
        // CanReplacePartialWrite exists to refuse, during the checking pass, the old values that
        // would fail here.
        QLU_ASSERT(psState, PartialWriteReplacement(psState, psSet, psReg, psOld, eFormat, &sNew,
                                                    &iElement));
        // The kept value must lie in the half being written, or be one that fits either. A value
        // in the opposite half would be kept in the wrong place when the write does not happen.
        QLU_ASSERT(psState, iElement == VF16_ANY_ELEMENT || iElement == (int32_t)uHalf);
        SetOldDest(psState, psInst, 0, &sNew);
    }
    *puElement = uHalf;
    return true;
}

/*
 * A reader the later definition does not dominate keeps the earlier packed register; inside a
 * range of registers an access reads as one unit, that register would break the range.
 */
bool ReadInRangeBeforeLaterDefinition(COMPILER_STATE *psState, const F16_REPLACE_REG *psMember)
{
    // The member must have a later neighbour. That holds for the caller, which starts at the chain
    // head's psNext and so never passes the head itself.
    const INST *psLater = psMember->sMaskChainListEntry.psPrev->psDefInst;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psMember->sReg.uType, psMember->sReg.uNumber);
    // A use counts when three things hold: it is a source operand, the later definition does not
    // dominate its reader, and the operand belongs to a register group. A reader that the later
    // definition dominates can move to the later register and does no harm.
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse))
        if (psUse->eType == USE_TYPE_SRC && !InstDominates(psState, psLater, psUse->u.psInst) &&
            SrcInRegisterGroup(psState, psUse->u.psInst, psUse->uLocation, 1))
            return true;
    return false;
}

/*
 * Destination 0 of the chain's last definition: the earlier definitions are converted with it.
 * Gives the argument that supplies the other half when the definition writes only its own.
 */
bool F16Replace_ProcessMaskChainDest(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                     F16_REPLACE_REG *psDestReg, bool bCheckOnly, bool *pbPartial,
                                     ARG *psPartialArg)
{
    *pbPartial = false;
    // The output is a dummy argument unless a partial source is found below, so the caller never
    // holds an uninitialized one. *pbPartial tells whether it means anything.
    InitArg(psPartialArg);
    psPartialArg->uType = QLU_REGTYPE_DUMMY;
    // An unchained destination, or one outside the set, has no other half to preserve, so this
    // succeeds without a partial argument.
    if (!InMaskChain(psDestReg))
        return true;
    QLU_ASSERT(psState, !psDestReg->bIgnoreDef);
    auto &sEntry = psDestReg->sMaskChainListEntry;
    // A missing psPrev marks the last definition, and that one drives the chain. The earlier
    // members reach this function too, through F16Replace_ReplaceInst, but they have a psPrev and
    // skip the loop, so the recursion stays one level deep and each member is visited once per
    // walk.
    if (sEntry.psPrev == NULL) {
        F16_REPLACEMENT *psHead = psDestReg->psReplace->psMaskChainHead;
        QLU_ASSERT(psState, psHead != NULL && psHead->sMaskChainList.psHead == psDestReg);
        for (F16_REPLACE_REG *psMember = sEntry.psNext; psMember != NULL;
             psMember = psMember->sMaskChainListEntry.psNext) {
            const bool bOk =
                F16Replace_ReplaceInst(psState, psSet, psMember->psDefInst, bCheckOnly) &&
                /* Rewriting follows a check that has passed. */
                !(bCheckOnly && ReadInRangeBeforeLaterDefinition(psState, psMember));
            if (!bOk) {
                QLU_ASSERT(psState, bCheckOnly);
                return false;
            }
            // Set in the checking pass as well as in the rewrite. From here on
            // F16Replace_GetPairReplacementArgs hands readers the register of the last definition,
            // since an earlier one holds just part of the packed value.
            psMember->psReplace->bNeedPartial = true;
        }
    }
    // Copied by value, so the caller's argument does not depend on the list entry while
    // instructions are being rewritten.
    if (sEntry.psPartialArg != NULL) {
        *psPartialArg = *sEntry.psPartialArg;
        *pbPartial = true;
    }
    return true;
}

// One condition for both passes: the checking pass refuses the set, while the rewrite stops on an
// internal check. The expression is evaluated once in either pass. Since a refusal must leave the
// program as it was, nothing before a FAIL_UNLESS may change an instruction while bCheckOnly is
// set. It needs psState and bCheckOnly in scope.
#define FAIL_UNLESS(expr)                                                                          \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            QLU_ASSERT(psState, bCheckOnly);                                                       \
            return false;                                                                          \
        }                                                                                          \
    } while (0)

/* The other half of psReg's register when the two are one chain of two definitions. */
F16_REPLACE_REG *F16Replace_GetMaskChainPartner(COMPILER_STATE *psState,
                                                const F16_REPLACE_REG *psReg)
{
    F16_REPLACE_REG *psOther;
    return F16Replace_GetOtherReg(psState, psReg, &psOther) ? psOther : NULL;
}

/* Whether psInst reads the result of psDef. */
bool ReadsResultOf(const INST *psInst, const INST *psDef)
{
    // Unused destinations are passed over by the register type test, so two unused operands never
    // count as a match.
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
        for (uint32_t uDest = 0; uDest < psDef->uDestCount; uDest++)
            if (psDef->asDest[uDest].uType == QLU_REGTYPE_TEMP &&
                EqualArgs(&psInst->asArg[uSrc], &psDef->asDest[uDest]))
                return true;
    return false;
}

/* Whether an instruction of psInst's block at or after psPoint defines what psInst reads: a
 * source, its old value or its predicate. */
bool ReadsDefinitionFrom(COMPILER_STATE *psState, INST *psInst, INST *psPoint)
{
    // NULL is accepted because the old value may be absent. Constants and other register types
    // have no definition that could lie between the two points.
    auto DefinedFrom = [&](const ARG *psArg) {
        if (psArg == NULL ||
            (psArg->uType != QLU_REGTYPE_TEMP && psArg->uType != QLU_REGTYPE_PREDICATE))
            return false;
        uint32_t uDest;
        INST *psDef = GetArgDefInst(psState, psArg, &uDest);
        // A definition in another block cannot stand between psPoint and psInst, so moving psInst
        // within its block does not affect it.
        if (psDef == NULL || psDef->psBlock != psInst->psBlock)
            return false;
        // The walk includes psPoint and stops before psInst. If psPoint itself defines an operand,
        // psInst cannot be placed in front of it.
        for (INST *ps = psPoint; ps != NULL && ps != psInst; ps = GetNextInst(ps))
            if (ps == psDef)
                return true;
        return false;
    };
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
        if (DefinedFrom(&psInst->asArg[uSrc]))
            return true;
    return DefinedFrom(F16Replace_PartialWriteSource(psInst, 0)) ||
           (F16Replace_IsPredicated(psInst) && DefinedFrom(&psInst->sPredSrc));
}

/* Two iterations writing the two halves of one register become one iteration of both sets,
 * placed before the first reader of either result. */
bool MergeIterationPair(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                        F16_REPLACE_REG *psReg, bool bCheckOnly)
{
    // psInst survives and takes over the partner's work; the partner is killed at the end. The
    // checking pass tests the pairing and records where the merged iteration goes, and the rewrite
    // relies on that record without searching again.
    F16_REPLACE_REG *psOther = F16Replace_GetMaskChainPartner(psState, psReg);
    INST *psPartner = psOther != NULL ? psOther->psDefInst : NULL;
    // Both halves must already be chosen and must differ, because the merged iteration writes one
    // set into each half. The partner may have no second result, as it is about to disappear.
    FAIL_UNLESS(psPartner != NULL && psPartner->eOpcode == psInst->eOpcode &&
                psPartner->uDestCount == 1 && psOther->uDefDestIdx == 0 &&
                psReg->uReplaceElement >= 0 && psOther->uReplaceElement >= 0 &&
                psReg->uReplaceElement != psOther->uReplaceElement);
    // Low and high follow the chosen halves, not program order. Whichever of the two psInst is, it
    // remains the instruction that is kept.
    INST *psLow = psReg->uReplaceElement == F16_ELEMENT_LOW ? psInst : psPartner;
    INST *psHigh = psLow == psInst ? psPartner : psInst;
    FAIL_UNLESS(TryGroupIterationPair(psState, psLow, psHigh));
    if (bCheckOnly) {
        INST *psPoint = psInst;
        // When the partner directly follows psInst, the merged iteration can stay where psInst is.
        // Otherwise both must be in one block, and the search begins after the partner. For the
        // order partner, A, B, C, psInst, where B is the first to read the partner's result, the
        // point becomes B and psInst has to move up in front of it.
        if (GetNextInst(psInst) != psPartner) {
            FAIL_UNLESS(psPartner->psBlock == psInst->psBlock);
            for (INST *ps = GetNextInst(psPartner); ps != NULL && ps != psInst;
                 ps = GetNextInst(ps))
                if (ReadsResultOf(ps, psPartner)) {
                    psPoint = ps;
                    break;
                }
            // Moving up is possible only if nothing from the point onward defines what psInst
            // reads. In the order above, a source of psInst defined by B or C would be read before
            // it exists.
            if (psPoint != psInst && ReadsDefinitionFrom(psState, psInst, psPoint))
                return false;
        }
        (*psSet->psInsertPoints)[psInst] = psPoint;
        return true;
    }
    // at() throws when there is no entry, so the checking pass must have accepted this same
    // instruction before.
    INST *psPoint = psSet->psInsertPoints->at(psInst);
    const ARG *psOldLow = F16Replace_PartialWriteSource(psLow, 0);
    const ARG *psOldHigh = F16Replace_PartialWriteSource(psHigh, 0);
    ARG sMergedOld;
    bool bMergedOld = false;
    // Two constant old values become one packed immediate, low half in bits 0 to 15 and high half
    // in bits 16 to 31: 0x4000 low and 0x3C00 high give 0x3C004000. This is worked out before the
    // instructions are combined and the partner killed, while each still carries its own old
    // value.
    if ((psOldLow != NULL && F16Replace_IsConstantArg(psOldLow)) ||
        (psOldHigh != NULL && F16Replace_IsConstantArg(psOldHigh))) {
        uint32_t uLow = 0, uHigh = 0;
        // A constant in one half and a register in the other could not be expressed by one
        // immediate, so each old value has to be constant or absent here.
        for (const ARG *psOld : {psOldLow, psOldHigh})
            QLU_ASSERT(psState, psOld == NULL || F16Replace_IsConstantArg(psOld));
        F16Replace_GetImmediateF16(psState, psOldLow, psReg->eOriginalFormat,
                                   psReg->uOriginalElement, &uLow);
        F16Replace_GetImmediateF16(psState, psOldHigh, psReg->eOriginalFormat,
                                   psReg->uOriginalElement, &uHigh);
        InitArg(&sMergedOld);
        sMergedOld.uType = QLU_REGTYPE_IMMEDIATE;
        sMergedOld.uNumber = uHigh << 16 | uLow;
        bMergedOld = true;
    }
    CombineLowHighIterations(psState, psInst, psLow, psHigh);
    // The merged iteration has to stand before the first reader of the partner's result, because
    // that reader will now take its value from the instruction psInst.
    if (psPoint != psInst) {
        CODEBLOCK *psBlock = psInst->psBlock;
        RemoveInstFromBlock(psState, psBlock, psInst);
        InsertInstBefore(psState, psBlock, psInst, psPoint);
    }
    F16Replace_KillInst(psState, psSet, psPartner);
    psInst->u.psIteration->bF16Dest = 1;
    uint32_t uHalf;
    const uint32_t eFormat = psReg->eOriginalFormat;
    QLU_ASSERT(psState, F16Replace_ReplaceDest(psState, psSet, psInst, eFormat, &uHalf));
    // Must follow F16Replace_ReplaceDest, which sets an old value made from psInst's half alone.
    // The merged immediate overrides it with both halves.
    if (bMergedOld)
        SetOldDest(psState, psInst, 0, &sMergedOld);
    return true;
}

bool ReplaceIteration(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                      bool bCheckOnly)
{
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    // During the rewrite a queued iteration may have lost its result, which leaves nothing to
    // convert. The checking pass must not meet one.
    if (psInst->asDest[0].uType == QLU_REGTYPE_UNUSEDDEST) {
        QLU_ASSERT(psState, !bCheckOnly);
        return true;
    }
    F16_REPLACE_REG *psReg = DestReg(psSet, psInst);
    QLU_ASSERT(psState, psReg != NULL);
    // Taken before bF16Dest is set further down. It describes the result as it was, and so decides
    // whether an F32 constant is acceptable as the old value.
    const uint32_t eFormat = psInst->u.psIteration->bF16Dest ? FLOAT_FMT_F16 : FLOAT_FMT_F32;
    if (InMaskChain(psReg))
        return MergeIterationPair(psState, psSet, psInst, psReg, bCheckOnly);
    // An iteration on its own delivers its F16 result in the low half, so an open choice is
    // settled as low. This happens even while checking, and it goes through the linked set so that
    // every register tied to this one gets the same half. A half already fixed as high is refused
    // just below.
    if (psReg->uReplaceElement == VF16_ANY_ELEMENT)
        VF16_LinkedSet_SetElement(psState, psSet, &psReg->uReplaceElement, &psReg->psLinkedElement,
                                  F16_ELEMENT_LOW);
    FAIL_UNLESS(psReg->uReplaceElement != F16_ELEMENT_HIGH);
    if (bCheckOnly)
        return true;
    psInst->u.psIteration->bF16Dest = 1;
    uint32_t uHalf;
    QLU_ASSERT(psState, F16Replace_ReplaceDest(psState, psSet, psInst, eFormat, &uHalf));
    return true;
}

// Works in three steps: the ALU sources, then the operand that supplies the other half of the
// result, then the destination with its chain. The sources raise no refusal here, so the checking
// pass skips them and tests the other two.
bool ReplaceFOP(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst, bool bCheckOnly)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFOP);
    FOP_PARAMS *psFOP = psInst->u.psFOP;
    if (!bCheckOnly) {
        for (uint32_t uSrc = 0; uSrc < FOP_ALU_SOURCE_COUNT; uSrc++) {
            FOP_SOURCE *psMod = &psFOP->asSrcMod[uSrc];
            const ARG *psSrc = &psInst->asArg[uSrc];
            F16_REPLACE_REG *psReg = F16Replace_LookupArg(psSet, psSrc);
            // An F16 source without a chosen element does not read one particular half, so there
            // is no half to redirect. It must not be a register of the set and is left alone.
            if (psMod->sMod.eFmt == FLOAT_FMT_F16 && psMod->uElement == QLU_UNDEF) {
                QLU_ASSERT(psState, psReg == NULL);
                continue;
            }
            ARG sNew;
            int32_t iHalf;
            // An F32 source is looked up with element 0, an F16 source with the half it reads now.
            // When no replacement is found, the source keeps its register, format and element. An
            // F32 immediate is not accepted, so such a constant stays as it is.
            if (!F16Replace_GetSrcReplacement(psState, psSet, psSrc, psMod->sMod.eFmt,
                                              psMod->sMod.eFmt == FLOAT_FMT_F16 ? psMod->uElement
                                                                                : 0,
                                              false, false, 0, &sNew, &iHalf))
                continue;
            SetSrcFromArg(psState, psInst, uSrc, &sNew);
            psMod->sMod.eFmt = FLOAT_FMT_F16;
            // A negative half means that the replacement is not tied to one, so the low half is
            // read.
            psMod->uElement = iHalf < 0 ? 0u : (uint32_t)iHalf;
        }
    }
    F16_REPLACE_REG *psMaskReg =
        F16Replace_LookupArg(psSet, &psInst->asArg[FOP_MASKDEST_SOURCE_IDX]);
    if (psMaskReg != NULL) {
        /* Refused rather than trusted: an F32 result keeps no bytes of its old value. */
        FAIL_UNLESS(psFOP->eDestFormat == FLOAT_FMT_F16);
        // The operand supplies the half that this instruction does not write: if it writes element
        // 0, the old value must sit in element 1. This compares with the element from before the
        // rewrite, so it has to run before uDestElement is updated below.
        FAIL_UNLESS(psMaskReg->uReplaceElement == (int32_t)(1 - psFOP->uDestElement));
        if (!bCheckOnly) {
            uint32_t uHalf;
            ReplaceSrcHalf(psState, psSet, psInst, FOP_MASKDEST_SOURCE_IDX, &uHalf);
        }
    }
    F16_REPLACE_REG *psDestReg = DestReg(psSet, psInst);
    bool bPartial;
    ARG sPartial;
    // The earlier definitions of the chain are checked or converted here, before this
    // instruction's own destination changes. A refusal by one of them refuses this instruction
    // too.
    FAIL_UNLESS(F16Replace_ProcessMaskChainDest(psState, psSet, psDestReg, bCheckOnly, &bPartial,
                                                &sPartial));
    // Passing F16 means that an F32 constant as old value is refused. The test finds the record
    // through the old destination, so it must come before F16Replace_ReplaceDest.
    FAIL_UNLESS(CanReplacePartialWrite(psState, psSet, psInst, FLOAT_FMT_F16));
    if (bCheckOnly)
        return true;
    uint32_t uHalf;
    // Format and element change just when the destination is in the set. An instruction that is
    // here because of its sources alone keeps its result format.
    if (F16Replace_ReplaceDest(psState, psSet, psInst, FLOAT_FMT_F16, &uHalf)) {
        psFOP->eDestFormat = FLOAT_FMT_F16;
        psFOP->uDestElement = uHalf;
    }
    // Undoes the narrowing that F16Replace_ReplaceDest did to the written half, because the other
    // half of the register is in use as well.
    MarkDestFullyLive(psState, psInst);
    if (!bPartial)
        return true;
    const bool bPredicated = F16Replace_IsPredicated(psInst);
    // When the predicate is false neither half is written, so the whole packed value from before
    // has to be the one kept.
    if (bPredicated)
        SetOldDest(psState, psInst, 0, &sPartial);
    F16_REPLACE_REG *psPrev = psDestReg->sMaskChainListEntry.psPrev;
    // If the later definition writes the other half of the same replacement under an equal
    // predicate, this instruction need not carry that half over. With this one writing half 0, the
    // later one must write half 1 whenever this one runs, so the operand for the other half stays
    // free.
    if (bPredicated && psPrev != NULL && psPrev->psReplace == psDestReg->psReplace &&
        EqualPredicates(psPrev->psDefInst, psInst)) {
        QLU_ASSERT(psState, psPrev->uReplaceElement == (int32_t)(1 - uHalf));
        return true;
    }
    // The slot must still be empty, otherwise the value already supplying the other half would be
    // lost.
    QLU_ASSERT(psState, psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType == QLU_REGTYPE_UNUSEDSOURCE);
    SetSrcFromArg(psState, psInst, FOP_MASKDEST_SOURCE_IDX, &sPartial);
    return true;
}

/* The bits of one half of source 0 into the same half of the destination, the other half from
 * psKept: an integer move of 16 bits whose other bits come from the bypass slot. */
void MakeHalfMerge(COMPILER_STATE *psState, INST *psInst, uint32_t uHalf, const ARG *psKept)
{
    const uint32_t uKeptSlot = 3;
    // Copied before the opcode changes, because the loop below clears every source.
    const ARG sMoved = psInst->asArg[0];
    SetOpcode(psState, psInst, IINTHW);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        SetSrcUnused(psState, psInst, uArg);
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    psParams->eOp = INTHW_OPCODE_MOV;
    psParams->eResultFormat = INTHW_FORMAT_U16;
    // One bit per half: half 0 gives mask 1 and half 1 gives mask 2. The half left out of the mask
    // is filled from the bypass slot.
    psParams->uWriteMask = 1u << uHalf;
    SetSrcFromArg(psState, psInst, 0, &sMoved);
    psParams->asSrcMod[0].eFormat = INTHW_FORMAT_U16;
    psParams->asSrcMod[0].uElement = uHalf;
    SetSrcFromArg(psState, psInst, uKeptSlot, psKept);
    // The kept value is read as a full 32-bit register. The half that is not written passes
    // through in place, without a shift.
    psParams->asSrcMod[uKeptSlot].eFormat = INTHW_FORMAT_U32;
    psParams->uBypass0 = uKeptSlot;
}

// Ends in one of four forms: a merge of one half for a partial bit move, an unchanged bit move of
// the whole register, a move of a packed immediate, or a float move between formats and halves.
// The checking pass decides nothing about the form; it tests just the chain and the operands of a
// bit move.
bool ReplaceMove(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst, bool bCheckOnly)
{
    F16_REPLACE_REG *psDestReg = DestReg(psSet, psInst);
    bool bPartial;
    ARG sPartial;
    FAIL_UNLESS(F16Replace_ProcessMaskChainDest(psState, psSet, psDestReg, bCheckOnly, &bPartial,
                                                &sPartial));
    /* A bit move only moves a half of the set into the same half. */
    FAIL_UNLESS(psInst->eOpcode != IMOV_BIT ||
                (psDestReg != NULL && F16Replace_LookupArg(psSet, &psInst->asArg[0]) != NULL));
    if (bCheckOnly)
        return true;
    QLU_ASSERT(psState, psInst->asDest[0].uType == QLU_REGTYPE_TEMP && psDestReg != NULL);
    uint32_t uDestHalf = 0, uSrcHalf = 0;
    // The source as it was. It is replaced further down, but the test for an immediate needs the
    // original constant.
    const ARG sOldSrc = psInst->asArg[0];
    const bool bDestReplaced =
        F16Replace_ReplaceDest(psState, psSet, psInst, FLOAT_FMT_F32, &uDestHalf);
    // A predicated definition that is not the chain's last keeps the partial argument when its
    // predicate is false, in place of the old value F16Replace_ReplaceDest gave it. The last
    // definition keeps what that call set.
    if (bDestReplaced && bPartial && F16Replace_IsPredicated(psInst) &&
        psDestReg->sMaskChainListEntry.psPrev != NULL)
        SetOldDest(psState, psInst, 0, &sPartial);
    const bool bSrcReplaced = ReplaceSrcHalf(psState, psSet, psInst, 0, &uSrcHalf);
    // A bit move cannot convert or shift, so both operands must be in the set and in the same
    // half. Without a partial argument, copying the whole register is enough, because the half
    // that matters arrives in its place.
    if (psInst->eOpcode == IMOV_BIT) {
        QLU_ASSERT(psState, bDestReplaced && bSrcReplaced && uSrcHalf == uDestHalf);
        /* The integer move writes its whole destination and keeps no live-byte mask. */
        if (bPartial)
            MakeHalfMerge(psState, psInst, uDestHalf, &sPartial);
        else
            MarkDestFullyLive(psState, psInst);
        return true;
    }
    uint32_t uImmediate;
    // A constant is converted now and shifted into its half: 0x3C00 for half 1 becomes the
    // immediate 0x3C000000. This clears the other half, which is why it is not done for a partial
    // write.
    if (bDestReplaced && !bSrcReplaced && !bPartial &&
        F16Replace_GetImmediateF16(psState, &sOldSrc, psDestReg->eOriginalFormat,
                                   psDestReg->uOriginalElement, &uImmediate)) {
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uImmediate << (16 * uDestHalf));
        return true;
    }
    /* Otherwise a float move between the halves. */
    const ARG sSrc = psInst->asArg[0];
    // A source outside the set is read as the destination was before, so an F32 value is converted
    // to F16 by the float move itself. A source in the set is read as F16 from its new half.
    const uint32_t eSrcFormat = bSrcReplaced ? FLOAT_FMT_F16 : psDestReg->eOriginalFormat;
    const uint32_t uSrcElement = bSrcReplaced ? uSrcHalf : psDestReg->uOriginalElement;
    SetOpcode(psState, psInst, IFOP);
    FOP_PARAMS *psFOP = psInst->u.psFOP;
    psFOP->eOp = FOP_OP_FMOV;
    // Every source is cleared after the change of opcode, and the saved value then goes into
    // source 2, the slot whose modifiers are set for the move.
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        SetSrcUnused(psState, psInst, uArg);
    SetSrcFromArg(psState, psInst, 2, &sSrc);
    psFOP->asSrcMod[2].sMod.eFmt = eSrcFormat;
    psFOP->asSrcMod[2].uElement = eSrcFormat == FLOAT_FMT_F16 ? uSrcElement : 0;
    SetBit(psInst->auFlag, INST_LOWP, true);
    psFOP->eDestFormat = bDestReplaced ? FLOAT_FMT_F16 : FLOAT_FMT_F32;
    psFOP->uDestElement = bDestReplaced ? uDestHalf : 0;
    SetLiveBytesInDest(psState, psInst, 0,
                       bDestReplaced ? FOP_GetFormatByteMask(psState, FLOAT_FMT_F16, uDestHalf)
                                     : 0xFu);
    // Has to come after the live bytes were set to the written half: with the other half passed
    // through, the whole register is live again.
    if (bPartial) {
        SetSrcFromArg(psState, psInst, FOP_MASKDEST_SOURCE_IDX, &sPartial);
        MarkDestFullyLive(psState, psInst);
    }
    return true;
}

/* The packed replacement of each pair of asArgs; false when none of them is in the set. */
bool F16Replace_GetPairReplacementArgs(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                       const ARG *asArgs, uint32_t uCount, bool bOwnRegister,
                                       ARG *asOut)
{
    bool bAny = false;
    // One register of the set is enough to commit to packing. Without any, asOut is not written
    // and the caller keeps its operands.
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
        bAny = bAny || F16Replace_LookupArg(psSet, &asArgs[uIdx]) != NULL;
    if (!bAny)
        return false;
    // Writes (uCount + 1) / 2 results. With three arguments, the first pair is 0 and 1 and the
    // second holds argument 2 alone.
    for (uint32_t uPair = 0; 2 * uPair < uCount; uPair++) {
        F16_REPLACE_REG *apsRegs[2] = {NULL, NULL};
        F16_REPLACEMENT *psReplace = NULL;
        for (uint32_t uHalf = 0; uHalf < 2 && 2 * uPair + uHalf < uCount; uHalf++) {
            const ARG *psArg = &asArgs[2 * uPair + uHalf];
            if (psArg->uType == QLU_REGTYPE_UNUSEDDEST || psArg->uType == QLU_REGTYPE_UNUSEDSOURCE)
                continue;
            F16_REPLACE_REG *psReg = F16Replace_LookupArg(psSet, psArg);
            // Once one argument is in the set, each used one has to be. Even positions must sit in
            // the low half and odd positions in the high half, and both members of a pair must
            // belong to the same replacement.
            QLU_ASSERT(psState, psReg != NULL && psReg->uReplaceElement == (int32_t)uHalf &&
                                    psReg->sReplaceArg.uType == QLU_REGTYPE_TEMP);
            QLU_ASSERT(psState, psReplace == NULL || psReplace == psReg->psReplace);
            psReplace = psReg->psReplace;
            apsRegs[uHalf] = psReg;
        }
        ARG *psOut = &asOut[uPair];
        InitArg(psOut);
        psOut->uType = QLU_REGTYPE_UNUSEDSOURCE;
        // Either member names the shared register, so one unused half does not matter. If both are
        // unused, the result stays marked as unused.
        F16_REPLACE_REG *psFirst = apsRegs[0] != NULL ? apsRegs[0] : apsRegs[1];
        if (psFirst == NULL)
            continue;
        // A destination needs the register this instruction itself writes, hence bOwnRegister. A
        // reader of a value built by partial writes needs the register of the last definition, as
        // no earlier one holds both halves.
        if (bOwnRegister || !psReplace->bNeedPartial)
            *psOut = psFirst->sReplaceArg;
        else
            *psOut = psReplace->apsSourceRegs[psReplace->uLastDefIdx]->sReplaceArg;
    }
    return true;
}

/* Whether the results of a sample can be packed: at most as many as the rewrite handles, and
 * when the sample is predicated, no pair keeping a constant in one half and a register in the
 * other (one immediate could not keep the register). */
bool CanPackSampleResults(F16_REPLACE_SET *psSet, const INST *psInst)
{
    bool bAny = false;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        bAny = bAny || F16Replace_LookupArg(psSet, &psInst->asDest[uDest]) != NULL;
    if (!bAny)
        return true;
    // The limit is the size of the arrays that ReplaceSample keeps on the stack for the packed
    // results and their old values.
    if (psInst->uDestCount > 2 * VECTOR_LENGTH)
        return false;
    if (!F16Replace_IsPredicated(psInst))
        return true;
    // Runs over complete pairs; an odd last result has no partner to conflict with. An absent old
    // value goes with a constant as well as with a register, so only a constant beside a register
    // is refused.
    for (uint32_t uPair = 0; 2 * uPair + 1 < psInst->uDestCount; uPair++) {
        const ARG *psLow = F16Replace_PartialWriteSource(psInst, 2 * uPair);
        const ARG *psHigh = F16Replace_PartialWriteSource(psInst, 2 * uPair + 1);
        const bool bLowConst = psLow != NULL && F16Replace_IsConstantArg(psLow);
        const bool bHighConst = psHigh != NULL && F16Replace_IsConstantArg(psHigh);
        if ((bLowConst && psHigh != NULL && !bHighConst) ||
            (bHighConst && psLow != NULL && !bLowConst))
            return false;
    }
    return true;
}

// Results and coordinates are handled separately, so a sample may have just one of them in the
// set. Each part is left alone when none of its registers belongs to the set.
bool ReplaceSample(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst, bool bCheckOnly)
{
    FAIL_UNLESS(CanPackSampleResults(psSet, psInst));
    if (bCheckOnly)
        return true;
    SMP_PARAMS *psSmp = psInst->u.psSmp;
    const uint32_t uDests = psInst->uDestCount;
    ARG asPacked[2 * VECTOR_LENGTH];
    if (uDests <= 2 * VECTOR_LENGTH &&
        F16Replace_GetPairReplacementArgs(psState, psSet, psInst->asDest, uDests, true, asPacked)) {
        const uint32_t uPairs = (uDests + 1) / 2;
        ARG asOld[2 * VECTOR_LENGTH];
        uint8_t abLive[2 * VECTOR_LENGTH];
        // Old values and live bytes are gathered for all pairs before the destination count
        // shrinks, since afterwards the original positions are no longer there to be read. Five
        // results make three pairs, the last from result 4 alone.
        for (uint32_t uPair = 0; uPair < uPairs; uPair++) {
            const ARG *apsOld[2] = {F16Replace_PartialWriteSource(psInst, 2 * uPair),
                                    2 * uPair + 1 < uDests
                                        ? F16Replace_PartialWriteSource(psInst, 2 * uPair + 1)
                                        : NULL};
            InitArg(&asOld[uPair]);
            asOld[uPair].uType = QLU_REGTYPE_UNUSEDSOURCE;
            // The two halves form one immediate, low half first: 0x4000 for the low result and
            // 0x3C00 for the high one give 0x3C004000.
            if ((apsOld[0] != NULL && F16Replace_IsConstantArg(apsOld[0])) ||
                (apsOld[1] != NULL && F16Replace_IsConstantArg(apsOld[1]))) {
                uint32_t uLow = 0, uHigh = 0;
                F16Replace_GetImmediateF16(psState, apsOld[0], FLOAT_FMT_F32, 0, &uLow);
                F16Replace_GetImmediateF16(psState, apsOld[1], FLOAT_FMT_F32, 0, &uHigh);
                asOld[uPair].uType = QLU_REGTYPE_IMMEDIATE;
                asOld[uPair].uNumber = uLow | uHigh << 16;
            } else if (apsOld[0] != NULL || apsOld[1] != NULL) {
                ARG asOldIn[2];
                for (uint32_t uHalf = 0; uHalf < 2; uHalf++) {
                    InitArg(&asOldIn[uHalf]);
                    asOldIn[uHalf].uType = QLU_REGTYPE_UNUSEDSOURCE;
                    if (apsOld[uHalf] != NULL)
                        asOldIn[uHalf] = *apsOld[uHalf];
                }
                // The old value is something this instruction reads, so bOwnRegister is false and
                // a value built by partial writes is taken from its last definition.
                QLU_ASSERT(psState, F16Replace_GetPairReplacementArgs(psState, psSet, asOldIn, 2,
                                                                      false, &asOld[uPair]));
            }
            // The packed result is as live as its two parts together, so their byte masks are
            // joined.
            abLive[uPair] =
                psInst->abDestLive != NULL
                    ? (uint8_t)(psInst->abDestLive[2 * uPair] |
                                (2 * uPair + 1 < uDests ? psInst->abDestLive[2 * uPair + 1] : 0))
                    : 0;
        }
        SetDestCount(psState, psInst, uPairs);
        for (uint32_t uPair = 0; uPair < uPairs; uPair++) {
            if (asPacked[uPair].uType == QLU_REGTYPE_UNUSEDSOURCE)
                SetDestUnused(psState, psInst, uPair);
            else
                SetDestFromArg(psState, psInst, uPair, &asPacked[uPair]);
            // NULL clears the old value that this position had before packing. Without it, a pair
            // could keep the old value of an unrelated single result.
            SetOldDest(psState, psInst, uPair,
                       asOld[uPair].uType == QLU_REGTYPE_UNUSEDSOURCE ? NULL : &asOld[uPair]);
            if (psInst->abDestLive != NULL)
                psInst->abDestLive[uPair] = abLive[uPair];
        }
        psSmp->bPackedF16Result = 1;
        if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0 && uPairs > 1)
            MakeRegisterGroupFromArgs(psState, psInst->asDest, uPairs, REG_GROUP_PRI_MANDATORY, 0);
    }
    const uint32_t uCoords = GetSmpCoordinateCount(psState, psInst);
    if (!psSmp->bPackedCoords) {
        QLU_ASSERT(psState, uCoords <= VECTOR_LENGTH);
        ARG asPairs[VECTOR_LENGTH];
        if (F16Replace_GetPairReplacementArgs(psState, psSet, psInst->asArg, uCoords, false,
                                              asPairs))
            F16Replace_PackSmpCoordinates(psState, psInst, asPairs);
        return true;
    }
    // For coordinates that are already packed, only the last register of an odd count may belong
    // to the set, as it carries a single value. With three coordinates there are two packed
    // registers, and just the second may be replaced, in the low half.
    const uint32_t uPacked = (uCoords + 1) / 2;
    for (uint32_t uSrc = 0; uSrc < uPacked; uSrc++) {
        F16_REPLACE_REG *psReg = F16Replace_LookupArg(psSet, &psInst->asArg[uSrc]);
        if (psReg == NULL)
            continue;
        QLU_ASSERT(psState, uSrc == uPacked - 1 && uCoords % 2 == 1 &&
                                psReg->uReplaceElement == F16_ELEMENT_LOW);
        uint32_t uHalf;
        ReplaceSrcHalf(psState, psSet, psInst, uSrc, &uHalf);
    }
    return true;
}

bool ReplaceUnpack(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst, bool bCheckOnly)
{
    if (bCheckOnly)
        return true;
    const UNPCK_PARAMS *psUnpck = psInst->u.psUnpck;
    QLU_ASSERT(psState, psUnpck->eSrcFormat == UF_PCK_FORMAT_U8888 && psUnpck->bScale &&
                            !psUnpck->bRoundToZero);
    QLU_ASSERT(psState, F16Replace_LookupArg(psSet, &psInst->asArg[0]) == NULL);
    // Read before the opcode changes below, because the parameters belong to the old opcode.
    const uint32_t uComponent = psUnpck->uComponent;
    uint32_t uHalf;
    QLU_ASSERT(psState, F16Replace_ReplaceDest(psState, psSet, psInst, FLOAT_FMT_F32, &uHalf));
    // The half is fixed by the component: 0 and 2 go to the low half, 1 and 3 to the high half.
    // The set must have chosen the same.
    QLU_ASSERT(psState, uHalf == uComponent % 2);
    const ARG sSrc = psInst->asArg[0];
    // Holds the finished destination, with its old value, while psInst changes from one
    // destination to two. It is never put into a block and is freed once the destination has moved
    // back.
    INST *psHolder = AllocInst(psState, psInst);
    SetOpcodeAndDestCount(psState, psHolder, IMOV, 1);
    MoveDestWithOldDest(psState, psHolder, 0, psInst, 0);
    SetOpcodeAndDestCount(psState, psInst, IUNORM8_TO_F16, 2);
    SetSrcFromArg(psState, psInst, 0, &sSrc);
    // Each destination takes two components. Component 3, for example, comes out in destination 1,
    // in the high half, since 3 % 2 is 1. The other destination is marked unused.
    const uint32_t uDest = uComponent < 2 ? 0u : 1u;
    SetDestUnused(psState, psInst, 1 - uDest);
    MoveDestWithOldDest(psState, psInst, uDest, psHolder, 0);
    FreeInst(psState, psHolder);
    return true;
}

bool ReplacePack(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst, bool bCheckOnly)
{
    const PCKTO_PARAMS *psPck = psInst->u.psPckTo;
    // Tested before the format, so it applies to both forms handled below.
    FAIL_UNLESS(!F16Replace_IsPredicated(psInst) &&
                (psPck->eRoundMode == 0 || psPck->eRoundMode == 2));
    const uint32_t uCount = GetArgumentCount(psInst);
    if (psPck->eDestFormat == UF_PCK_FORMAT_U8888 && psPck->bScale) {
        // Packing to bytes from half-precision values is accepted only when the instruction itself
        // is marked as low precision.
        FAIL_UNLESS(GetBit(psInst->auFlag, INST_LOWP) != 0);
        if (bCheckOnly)
            return true;
        QLU_ASSERT(psState, psPck->uChanCount <= VECTOR_LENGTH && psPck->uChanCount == uCount);
        ARG asPairs[VECTOR_LENGTH];
        QLU_ASSERT(psState, F16Replace_GetPairReplacementArgs(psState, psSet, psInst->asArg, uCount,
                                                              false, asPairs));
        const uint32_t uPairs = (uCount + 1) / 2;
        SetOpcode(psState, psInst, IPCKU8F16);
        // The packed registers fill the first sources and an immediate zero the remaining ones.
        // Three channels use two registers, the second holding one value in its low half.
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
            if (uArg < uPairs)
                SetSrcFromArg(psState, psInst, uArg, &asPairs[uArg]);
            else
                SetSrc(psState, psInst, uArg, QLU_REGTYPE_IMMEDIATE, 0);
        }
        return true;
    }
    FAIL_UNLESS(psPck->eDestFormat == UF_PCK_FORMAT_F16F16);
    if (bCheckOnly)
        return true;
    ARG asPairs[VECTOR_LENGTH];
    QLU_ASSERT(psState, uCount <= VECTOR_LENGTH &&
                            F16Replace_GetPairReplacementArgs(psState, psSet, psInst->asArg, uCount,
                                                              false, asPairs));
    const uint32_t uPairs = (uCount + 1) / 2;
    QLU_ASSERT(psState, psInst->uDestCount == uPairs);
    // The set's registers already have the layout that this pack produces, so each result becomes
    // a plain copy of one packed register. The pack must have exactly one result for each pair.
    for (uint32_t uPair = 0; uPair < uPairs; uPair++) {
        QLU_ASSERT(psState, F16Replace_LookupArg(psSet, &psInst->asDest[uPair]) == NULL);
        INST *psNew = AllocInst(psState, psInst);
        // With an odd count the last register carries a single value in its low half. The mask
        // 0xFFFF clears the upper half, which a plain move would copy with whatever it contains.
        const bool bLastSingle = uPair == uPairs - 1 && uCount % 2 == 1;
        SetOpcodeAndDestCount(psState, psNew, bLastSingle ? IAND : IMOV, 1);
        SetSrcFromArg(psState, psNew, 0, &asPairs[uPair]);
        if (bLastSingle)
            SetSrc(psState, psNew, 1, QLU_REGTYPE_IMMEDIATE, 0xFFFFu);
        CopyInstPredicate(psState, psNew, psInst);
        MoveDestWithOldDest(psState, psNew, 0, psInst, uPair);
        InsertInstBefore(psState, psInst->psBlock, psNew, psInst);
    }
    // Killed after the loop, since the new instructions take their destinations from it and are
    // inserted in front of it.
    F16Replace_KillInst(psState, psSet, psInst);
    return true;
}

/* The register holding a replacement's complete packed value. */
const ARG *PackedArg(COMPILER_STATE *psState, const F16_REPLACEMENT *psReplace)
{
    // For a replacement that heads a mask chain, the last definition has the complete value.
    // Otherwise there is a single register, or both members must already share the same one.
    if (psReplace->psMaskChainHead == psReplace)
        return &psReplace->apsSourceRegs[psReplace->uLastDefIdx]->sReplaceArg;
    const ARG *psFirst = &psReplace->apsSourceRegs[0]->sReplaceArg;
    QLU_ASSERT(psState, psReplace->uUsedCount == 1 ||
                            EqualArgs(psFirst, &psReplace->apsSourceRegs[1]->sReplaceArg));
    return psFirst;
}

/* One incoming value of a merged PHI as it reads in its own half. */
ARG PhiSide(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *psSrc,
            const F16_REPLACE_REG *psDest)
{
    // Nothing is needed from this side, so the argument is passed on and MergePhiPair takes the
    // other side.
    if (psSrc->uType == QLU_REGTYPE_UNINITIALIZED)
        return *psSrc;
    ARG sSide;
    InitArg(&sSide);
    if (F16Replace_IsConstantArg(psSrc)) {
        uint32_t uValue;
        F16Replace_GetImmediateF16(psState, psSrc, psDest->eOriginalFormat,
                                   psDest->uOriginalElement, &uValue);
        sSide.uType = QLU_REGTYPE_IMMEDIATE;
        // The constant is shifted into the destination's half with the rest zero, so that two
        // constant sides can be joined by OR.
        sSide.uNumber = uValue << (16 * Half(psState, psDest));
        return sSide;
    }
    F16_REPLACE_REG *psReg = F16Replace_LookupArg(psSet, psSrc);
    QLU_ASSERT(psState, psReg != NULL);
    // A register gives the whole packed value, not one half. Both sides of a valid pair therefore
    // return the same argument.
    return *PackedArg(psState, psReg->psReplace);
}

/* Two PHIs of one block writing the two halves of one register become one PHI of the packed
 * incoming values. */
bool MergePhiPair(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                  F16_REPLACE_REG *psReg, bool bCheckOnly)
{
    F16_REPLACE_REG *psOther = F16Replace_GetMaskChainPartner(psState, psReg);
    INST *psPartner = psOther != NULL ? psOther->psDefInst : NULL;
    // Without a partner to merge with, a chained PHI cannot be converted.
    if (psPartner == NULL)
        return false;
    FAIL_UNLESS(psPartner->eOpcode == psInst->eOpcode && psPartner->uDestCount == 1 &&
                psOther->uDefDestIdx == 0 && psPartner->psBlock == psInst->psBlock &&
                GetArgumentCount(psPartner) == GetArgumentCount(psInst));
    QLU_ASSERT(psState, psReg->uReplaceElement >= 0 && psReg->uReplaceElement < 2 &&
                            psOther->uReplaceElement >= 0 && psOther->uReplaceElement < 2);
    // Each incoming edge must allow one packed value: one side uninitialized, both constant, or
    // both registers the two halves of one replacement. A constant beside a register is refused,
    // because the edge would need an instruction to combine them.
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        const ARG *psA = &psInst->asArg[uSrc], *psB = &psPartner->asArg[uSrc];
        if (psA->uType == QLU_REGTYPE_UNINITIALIZED || psB->uType == QLU_REGTYPE_UNINITIALIZED)
            continue;
        if (F16Replace_IsConstantArg(psA) && F16Replace_IsConstantArg(psB))
            continue;
        F16_REPLACE_REG *psRegA = F16Replace_LookupArg(psSet, psA);
        F16_REPLACE_REG *psRegB = F16Replace_LookupArg(psSet, psB);
        FAIL_UNLESS(psRegA != NULL && psRegB != NULL && psRegA != psRegB &&
                    psRegA->psReplace == psRegB->psReplace);
    }
    if (bCheckOnly)
        return true;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        const ARG sA = PhiSide(psState, psSet, &psInst->asArg[uSrc], psReg);
        const ARG sB = PhiSide(psState, psSet, &psPartner->asArg[uSrc], psOther);
        ARG sMerged = sA;
        if (sA.uType == QLU_REGTYPE_UNINITIALIZED) {
            sMerged = sB;
        } else if (sB.uType == QLU_REGTYPE_UNINITIALIZED) {
            sMerged = sA;
        } else if (sA.uType == QLU_REGTYPE_IMMEDIATE && sB.uType == QLU_REGTYPE_IMMEDIATE) {
            // The sides occupy separate bits, so OR packs them: 0x00004000 and 0x3C000000 give
            // 0x3C004000.
            sMerged.uNumber = sA.uNumber | sB.uNumber;
        } else {
            QLU_ASSERT(psState, EqualArgs(&sA, &sB));
        }
        SetSrcFromArg(psState, psInst, uSrc, &sMerged);
    }
    F16Replace_KillInst(psState, psSet, psPartner);
    return true;
}

void ReplacePhiSources(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                       F16_REPLACE_REG *psReg);

bool ReplacePhi(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst, bool bCheckOnly)
{
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    if (psInst->asDest[0].uType == QLU_REGTYPE_UNUSEDDEST) {
        QLU_ASSERT(psState, !bCheckOnly);
        return true;
    }
    F16_REPLACE_REG *psReg = DestReg(psSet, psInst);
    QLU_ASSERT(psState, psReg != NULL);
    // A chained PHI writes one half and must be merged with the PHI for the other half. An
    // unchained one keeps its place and needs just its sources changed.
    if (InMaskChain(psReg)) {
        if (!MergePhiPair(psState, psSet, psInst, psReg, bCheckOnly))
            return false;
    } else if (!bCheckOnly) {
        ReplacePhiSources(psState, psSet, psInst, psReg);
    }
    if (bCheckOnly)
        return true;
    uint32_t uDestHalf;
    // Done last, because the handling of the sources takes format and half from the record found
    // through the old destination.
    QLU_ASSERT(psState, F16Replace_ReplaceDest(psState, psSet, psInst, FLOAT_FMT_F32, &uDestHalf));
    // With a single member, just its half of the register carries a value. With two members both
    // halves arrive through this PHI.
    psInst->u.psPhi->uLiveBytes = psReg->psReplace->uUsedCount == 1
                                      ? FOP_GetFormatByteMask(psState, FLOAT_FMT_F16, uDestHalf)
                                      : 0xFu;
    return true;
}

void ReplacePhiSources(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                       F16_REPLACE_REG *psReg)
{
    const uint32_t uHalf = Half(psState, psReg);
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        const ARG sSrc = psInst->asArg[uSrc];
        // An uninitialized incoming value has no half to match and stays as it is.
        if (sSrc.uType == QLU_REGTYPE_UNINITIALIZED)
            continue;
        ARG sNew;
        int32_t iHalf;
        // Constants, F32 ones included, are placed in the destination's half. A register must
        // already be in that half, because a PHI selects a value and cannot move bits from one
        // half to the other.
        QLU_ASSERT(psState, F16Replace_GetSrcReplacement(
                                psState, psSet, &sSrc, psReg->eOriginalFormat,
                                psReg->uOriginalElement, true, false, uHalf, &sNew, &iHalf));
        QLU_ASSERT(psState, iHalf == (int32_t)uHalf);
        SetSrcFromArg(psState, psInst, uSrc, &sNew);
    }
}

bool ReplaceFunction(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst, bool bCheckOnly)
{
    AF32_PARAMS *psAF32 = GetAF32Params(psState, psInst);
    const uint32_t uMaskSrc = 1;
    F16_REPLACE_REG *psMaskReg = GetArgumentCount(psInst) > uMaskSrc
                                     ? F16Replace_LookupArg(psSet, &psInst->asArg[uMaskSrc])
                                     : NULL;
    // Source 1 supplies the half of the result that is not written. This makes sense only for an
    // F16 result, and the value must be in the opposite half: a result in word 0 needs it in half
    // 1. The test uses uWord from before the rewrite, which the destination step below replaces.
    if (psMaskReg != NULL) {
        FAIL_UNLESS(psAF32->auFormat[1] == FLOAT_FMT_F16);
        FAIL_UNLESS(psMaskReg->uReplaceElement == (int32_t)(1 - psAF32->uWord));
        if (!bCheckOnly) {
            uint32_t uHalf;
            ReplaceSrcHalf(psState, psSet, psInst, uMaskSrc, &uHalf);
        }
    }
    bool bPartial;
    ARG sPartial;
    FAIL_UNLESS(F16Replace_ProcessMaskChainDest(psState, psSet, DestReg(psSet, psInst), bCheckOnly,
                                                &bPartial, &sPartial));
    FAIL_UNLESS(CanReplacePartialWrite(psState, psSet, psInst, FLOAT_FMT_F16));
    if (bCheckOnly)
        return true;
    uint32_t uHalf;
    if (F16Replace_ReplaceDest(psState, psSet, psInst, FLOAT_FMT_F16, &uHalf)) {
        psAF32->auFormat[1] = FLOAT_FMT_F16;
        psAF32->uWord = uHalf;
    }
    MarkDestFullyLive(psState, psInst);
    if (bPartial) {
        // A predicated instruction takes the other half as its old value. One without a predicate
        // takes it through source 1, which must still be free.
        if (F16Replace_IsPredicated(psInst)) {
            SetOldDest(psState, psInst, 0, &sPartial);
        } else {
            QLU_ASSERT(psState, psInst->asArg[uMaskSrc].uType == QLU_REGTYPE_UNUSEDSOURCE);
            SetSrcFromArg(psState, psInst, uMaskSrc, &sPartial);
        }
    }
    uint32_t uSrcHalf;
    // Comes after source 1 is settled and concerns the input alone. The component is twice the
    // half, so half 0 is read from component 0 and half 1 from component 2.
    if (ReplaceSrcHalf(psState, psSet, psInst, 0, &uSrcHalf)) {
        psAF32->auFormat[0] = FLOAT_FMT_F16;
        psAF32->sSrcMod.uComponent = 2 * uSrcHalf;
    }
    return true;
}

/* A blend reads its halves where they already are: the sources take their new registers, which
 * also take the old ones' places in the register groups. */
void ReplaceBlendSources(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst)
{
    const bool bGroups = (psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        // Copied because the replacement overwrites the operand, while the group update needs the
        // old register to find the place to take over.
        const ARG sOld = psInst->asArg[uSrc];
        uint32_t uHalf;
        if (!ReplaceSrcHalf(psState, psSet, psInst, uSrc, &uHalf))
            continue;
        const ARG *psNew = &psInst->asArg[uSrc];
        // When two sources share one packed register, the first gives it a group and the second
        // finds it already there. The second is therefore not put in another old register's place.
        if (bGroups && !EqualArgs(&sOld, psNew) &&
            FindRegisterGroup(psState, psNew->uNumber) == NULL)
            ReplaceRegisterInGroup(psState, &sOld, psNew);
    }
}

} // namespace

// Sends the instruction to the function for its kind, which handles both passes. Iterations, float
// operations and moves come first, because they accept a destination in a mask chain; the
// remaining kinds are refused if chained, except PHIs.
bool F16Replace_ReplaceInst(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                            bool bCheckOnly)
{
    const uint32_t eType = F16Replace_InstType(psInst);
    if (eType == QLU_INST_TYPE_ITERATION)
        return ReplaceIteration(psState, psSet, psInst, bCheckOnly);
    if (eType == QLU_INST_TYPE_FOP)
        return ReplaceFOP(psState, psSet, psInst, bCheckOnly);
    if (psInst->eOpcode == IMOV || psInst->eOpcode == IMOV_BIT)
        return ReplaceMove(psState, psSet, psInst, bCheckOnly);
    /* Merged PHIs are the one other kind of chained definition. */
    FAIL_UNLESS(eType == QLU_INST_TYPE_PHI || !InMaskChain(DestReg(psSet, psInst)));
    switch (eType) {
    case QLU_INST_TYPE_SMP:
        return ReplaceSample(psState, psSet, psInst, bCheckOnly);
    case QLU_INST_TYPE_UNPCK:
        return ReplaceUnpack(psState, psSet, psInst, bCheckOnly);
    case QLU_INST_TYPE_PCKTO:
        return ReplacePack(psState, psSet, psInst, bCheckOnly);
    case QLU_INST_TYPE_PHI:
        return ReplacePhi(psState, psSet, psInst, bCheckOnly);
    case QLU_INST_TYPE_SINCOS:
    case QLU_INST_TYPE_AF32:
        return ReplaceFunction(psState, psSet, psInst, bCheckOnly);
    // A blend has no condition of its own, so the checking pass accepts it as it is.
    case QLU_INST_TYPE_PSB_BLEND:
        if (!bCheckOnly)
            ReplaceBlendSources(psState, psSet, psInst);
        return true;
    // An instruction of any other kind must not be queued for conversion.
    default:
        QLU_ASSERT(psState, false);
        return false;
    }
}
