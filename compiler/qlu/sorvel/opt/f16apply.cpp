/*
 * F16 replacement: analysis and apply.
 *
 * A set grows from its candidates over every definition and use of each
 * register until it holds the whole connected group; registers that share a
 * packed register and are written by different instructions are ordered into
 * a mask chain, each definition keeping the other half from the one before.
 * Every queued instruction is then asked, without changing anything, whether
 * it can work on the halves; only when all agree are the new temporaries made
 * and the instructions rewritten. A refusal leaves the program as it was.
 */
#include <algorithm>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/f16replace.h"
#include "opt/fop.h"
#include "opt/lowp.h"
#include "usedef.h"

namespace {

// A copy changes neither format nor half. When a set reaches one, F16Replace_AddMove hands the
// format, element and half of the register on one side to the register on the other.
bool IsMove(const INST *psInst)
{
    return psInst->eOpcode == IMOV || psInst->eOpcode == IMOV_BIT;
}

// Without a table of low-precision uses nothing counts as marked. An F32 definition then needs
// INST_LOWP on its own instruction to be accepted, and an unpacked F32 sample, which looks at the
// marks alone, is refused.
bool IsLowpMarked(COMPILER_STATE *psState, const F16_REPLACE_SET *psSet, const ARG *psArg)
{
    return psSet->psLowpUses != NULL && LowpUses_IsLowpReg(psState, psSet->psLowpUses, psArg);
}

// True when the register has a replacement and no partner in it. Definitions that can fill one
// half but not both at once, such as an unpack or an AF32, ask this before they agree.
bool AloneInReplacement(const F16_REPLACE_REG *psReg)
{
    return psReg->psReplace != NULL && psReg->psReplace->uUsedCount == 1;
}

// The instruction must still be queued: taking it off twice, or taking off one that was never
// queued, trips the assertion. InsertIntoMaskChain uses this to leave a chain represented by its
// last definition.
void TakeOffConversionList(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst)
{
    /* The list keeps its entry; walks skip instructions no longer in the set. */
    QLU_ASSERT(psState, psSet->psConvertIds->erase(psInst) == 1);
}

// Membership is decided by psConvertIds, not by papsConvertInsts: the vector gives the order of
// conversion and may still name instructions that were taken off.
bool IsQueued(const F16_REPLACE_SET *psSet, const INST *psInst)
{
    return psSet->psConvertIds->count(psInst) != 0;
}

// Adds the result and the sources of a PHI under one format and element, with the half left open,
// and links each source to the result so that they settle on the same half. A value then stays in
// place when control enters the block. The first refusal ends the walk, before the PHI is queued.
bool F16Replace_AddPhi(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, uint32_t eFormat,
                       uint32_t uElement, INST *psInst)
{
    QLU_ASSERT(psState,
               F16Replace_InstType(psInst) == QLU_INST_TYPE_PHI && psInst->uDestCount == 1);
    const ARG *psDest = &psInst->asDest[0];
    QLU_ASSERT(psState, psDest->uType == QLU_REGTYPE_TEMP);
    if (!F16Replace_AddArg(psState, psSet, psDest, eFormat, uElement, VF16_ANY_ELEMENT))
        return false;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        const ARG *psSrc = &psInst->asArg[uSrc];
        // An uninitialized source names no register, so it puts no demand on format or half and
        // has nothing to link.
        if (psSrc->uType == QLU_REGTYPE_UNINITIALIZED)
            continue;
        if (!F16Replace_AddArg(psState, psSet, psSrc, eFormat, uElement, VF16_ANY_ELEMENT) ||
            !VF16_LinkedSet_Link(psState, psSet, psDest, psSrc))
            return false;
    }
    F16Replace_AddConvertInst(psState, psSet, psInst);
    return true;
}

// Spreads the set across a copy. Reached through its result (bFromDefinition), the move adds its
// source; reached through its source, it adds its result. The other side takes over the format,
// the original element and the half already chosen for psReg, which may still be open.
bool F16Replace_AddMove(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, F16_REPLACE_REG *psReg,
                        INST *psInst, bool bFromDefinition)
{
    QLU_ASSERT(psState, IsMove(psInst));
    const ARG *psOther = bFromDefinition ? &psInst->asArg[0] : &psInst->asDest[0];
    if (!F16Replace_AddArg(psState, psSet, psOther, psReg->eOriginalFormat, psReg->uOriginalElement,
                           psReg->uReplaceElement))
        return false;
    // Linking needs a register on both sides. A move from an immediate or another register type is
    // queued without a link, provided F16Replace_AddArg accepted that operand.
    if (psInst->asDest[0].uType == QLU_REGTYPE_TEMP && psInst->asArg[0].uType == QLU_REGTYPE_TEMP &&
        !VF16_LinkedSet_Link(psState, psSet, &psInst->asDest[0], &psInst->asArg[0]))
        return false;
    F16Replace_AddConvertInst(psState, psSet, psInst);
    return true;
}

/* A sample that reads the value at full precision: its coordinates stay F32. */
bool IsPlainSampleUse(const INST *psInst)
{
    return F16Replace_InstType(psInst) == QLU_INST_TYPE_SMP && !psInst->u.psSmp->bExtraResult;
}

// Tells ExamineDefinition that an F32 iteration serves as a sample coordinate and should keep its
// precision. Two shapes count: a plain sample reading the value directly, and an FADD reading it
// as F32 in source 0 or 2 whose result goes to such a sample. Longer paths are not followed, and a
// register without a chain feeds nothing.
bool F16Replace_FeedsSampler(COMPILER_STATE *psState, const ARG *psArg)
{
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return false;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        INST *psInst = psUse->u.psInst;
        if (IsPlainSampleUse(psInst))
            return true;
        if (psInst->eOpcode != IFOP || psInst->u.psFOP->eOp != FOP_OP_FADD ||
            (psUse->uLocation != 0 && psUse->uLocation != 2) ||
            psInst->u.psFOP->asSrcMod[psUse->uLocation].sMod.eFmt != FLOAT_FMT_F32)
            continue;
        const ARG *psDest = &psInst->asDest[FOP_DST0_DEST_IDX];
        if (psDest->uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_CHAIN *psDestChain = UseDefGetChain(psState, psDest->uType, psDest->uNumber);
        USEDEF *psFirst = psDestChain != NULL ? UseDefChainFirst(psDestChain) : NULL;
        // The chain may begin with the definition, so records that are not uses are passed over.
        // The first use of the sum alone decides: if it is no sample, later uses are not looked
        // at.
        while (psFirst != NULL && !UseDefIsUse(psFirst))
            psFirst = UseDefChainNext(psFirst);
        if (psFirst != NULL && psFirst->eType == USE_TYPE_SRC &&
            IsPlainSampleUse(psFirst->u.psInst) && psFirst->u.psInst->u.psSmp->bFloatResult)
            return true;
    }
    return false;
}

// Asks whether the instruction reading psReg in source uSrc could read a half instead. Operands
// that have to change together with it join the set here, which may put further registers on the
// work list. PHIs and moves return through their own helpers, which queue them; the other accepted
// kinds are queued at the end. One false refuses the whole set.
bool ExamineSourceUse(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, F16_REPLACE_REG *psReg,
                      INST *psInst, uint32_t uSrc)
{
    switch (F16Replace_InstType(psInst)) {
    case QLU_INST_TYPE_SMP: {
        const uint32_t uCoords = GetSmpCoordinateCount(psState, psInst);
        // Unpacked coordinates can be replaced only together, so the whole coordinate list joins
        // as pairs. Sources from uCoords on are no coordinates and refuse. Packed coordinates
        // already hold two per register: three coordinates occupy (3 + 1) / 2 = 2 registers, so
        // sources 0 and 1 qualify, and then only if the F16 value stays in the half it already
        // has.
        if (!psInst->u.psSmp->bPackedCoords) {
            if (uSrc >= uCoords ||
                !F16Replace_AddRegisterPairs(psState, psSet, psInst->asArg, uCoords, false))
                return false;
        } else if (uSrc >= (uCoords + 1) / 2 || psReg->eOriginalFormat != FLOAT_FMT_F16 ||
                   (int32_t)psReg->uOriginalElement != psReg->uReplaceElement) {
            return false;
        }
        break;
    }
    case QLU_INST_TYPE_PSB_BLEND:
        // A blend is accepted only when the value is F16 already and keeps its half, so that just
        // the register changes. An element still open does not equal the original one and refuses
        // too.
        if (psReg->eOriginalFormat != FLOAT_FMT_F16 ||
            (int32_t)psReg->uOriginalElement != psReg->uReplaceElement)
            return false;
        break;
    case QLU_INST_TYPE_PCKTO: {
        const PCKTO_PARAMS *psPck = psInst->u.psPckTo;
        if (psPck->eDestFormat == UF_PCK_FORMAT_U8888 && psPck->uChanCount != 4)
            return false;
        // With as many arguments as channels, each source is a channel and the whole list can be
        // paired up. A differing count refuses before anything is paired.
        if (GetArgumentCount(psInst) != psPck->uChanCount ||
            !F16Replace_AddRegisterPairs(psState, psSet, psInst->asArg, psPck->uChanCount, false))
            return false;
        break;
    }
    case QLU_INST_TYPE_PHI:
        return F16Replace_AddPhi(psState, psSet, psReg->eOriginalFormat, psReg->uOriginalElement,
                                 psInst);
    case QLU_INST_TYPE_SINCOS:
    case QLU_INST_TYPE_AF32:
        // Source 0 is the operand of the function and has to match the format the instruction
        // reads. A register found in another source refuses the set.
        if (uSrc != 0 || psReg->eOriginalFormat != GetAF32SrcFormat(psState, psInst))
            return false;
        break;
    case QLU_INST_TYPE_FOP:
        // When the mask result is written, eMaskMode is compared with the source number: the
        // source the mask is taken from passes on its full bits, so it cannot become a half. With
        // mask mode 1, source 1 refuses while source 0 is still accepted.
        if (FOP_WritesMaskDest(psState, psInst) && uSrc == psInst->u.psFOP->eMaskMode)
            return false;
        break;
    default:
        if (!IsMove(psInst))
            return false;
        QLU_ASSERT(psState, uSrc == 0);
        return F16Replace_AddMove(psState, psSet, psReg, psInst, false);
    }
    F16Replace_AddConvertInst(psState, psSet, psInst);
    return true;
}

// Asks whether the instruction writing psReg in destination uDest could write a half instead. F32
// results need a licence to lose precision: INST_LOWP on the instruction, a mark on the register,
// or for some kinds one of these alone. As with sources, dependent registers join the set and a
// single false refuses it.
bool ExamineDefinition(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, F16_REPLACE_REG *psReg,
                       INST *psInst, uint32_t uDest)
{
    // A conditional write leaves the old value in place when it does not happen. Old and new value
    // therefore have to sit in the same half with the same format, so the old one joins the set
    // and is linked to the new one.
    const ARG *psPartial = F16Replace_PartialWriteSource(psInst, uDest);
    if (psPartial != NULL && (!F16Replace_AddArg(psState, psSet, psPartial, psReg->eOriginalFormat,
                                                 psReg->uOriginalElement, psReg->uReplaceElement) ||
                              !VF16_LinkedSet_Link(psState, psSet, psPartial, &psReg->sReg)))
        return false;
    const bool bLowp = GetBit(psInst->auFlag, INST_LOWP) != 0;
    switch (F16Replace_InstType(psInst)) {
    case QLU_INST_TYPE_SMP: {
        const SMP_PARAMS *psSmp = psInst->u.psSmp;
        if (psSmp->eReturnData != 0 || psSmp->bPackedF16Result)
            return false;
        // A sample changes its result format as a whole, so each temporary it writes needs the
        // low-precision mark, not just the register that led here. INST_LOWP on the sample does
        // not stand in for the marks.
        if (!psSmp->bF16Result) {
            for (uint32_t uIdx = 0; uIdx < psInst->uDestCount; uIdx++)
                if (psInst->asDest[uIdx].uType == QLU_REGTYPE_TEMP &&
                    !IsLowpMarked(psState, psSet, &psInst->asDest[uIdx]))
                    return false;
        }
        // Results are taken two at a time, the even one for the low half and the odd one for the
        // high half. With three results, the first round pairs 0 with 1 and the second offers 2
        // with no partner, because index 3 is outside uDestCount.
        for (uint32_t uPair = 0; 2 * uPair < psInst->uDestCount; uPair++) {
            const ARG *apsPair[2] = {NULL, NULL};
            const ARG *apsOld[2] = {NULL, NULL};
            for (uint32_t uHalf = 0; uHalf < 2 && 2 * uPair + uHalf < psInst->uDestCount; uHalf++) {
                const uint32_t uIdx = 2 * uPair + uHalf;
                if (psInst->asDest[uIdx].uType == QLU_REGTYPE_TEMP)
                    apsPair[uHalf] = &psInst->asDest[uIdx];
                apsOld[uHalf] = F16Replace_PartialWriteSource(psInst, uIdx);
            }
            // A predicated sample keeps old values, which must be packed in the same pairing as
            // its new results. Two constants need no register and skip this step; with one
            // temporary and one constant, the constant is dropped and the temporary is offered
            // alone.
            if (F16Replace_IsPredicated(psInst) &&
                !(apsOld[0] != NULL && apsOld[1] != NULL && F16Replace_IsConstantArg(apsOld[0]) &&
                  F16Replace_IsConstantArg(apsOld[1]))) {
                for (const ARG *&psOld : apsOld)
                    if (psOld != NULL && psOld->uType != QLU_REGTYPE_TEMP)
                        psOld = NULL;
                if (!F16Replace_AddRegisterPair(psState, psSet, apsOld[0], apsOld[1], FLOAT_FMT_F32,
                                                0, FLOAT_FMT_F32, 0, false))
                    return false;
            }
            if (!F16Replace_AddRegisterPair(psState, psSet, apsPair[0], apsPair[1], FLOAT_FMT_F32,
                                            0, FLOAT_FMT_F32, 0, true))
                return false;
        }
        break;
    }
    case QLU_INST_TYPE_UNPCK: {
        QLU_ASSERT(psState, uDest == 0);
        const UNPCK_PARAMS *psUnpck = psInst->u.psUnpck;
        // The component's parity picks the half: component 2 gives 2 % 2 = 0, the low half, and
        // component 3 gives 1, the high half. A register already bound to the opposite half is
        // refused, and an open one is bound to this half below.
        const uint32_t uHalf = psUnpck->uComponent % 2;
        if (psUnpck->eSrcFormat != UF_PCK_FORMAT_U8888 || !psUnpck->bScale ||
            psUnpck->bRoundToZero || psReg->eOriginalFormat != FLOAT_FMT_F32 ||
            !AloneInReplacement(psReg) ||
            (psReg->uReplaceElement != VF16_ANY_ELEMENT &&
             psReg->uReplaceElement != (int32_t)uHalf) ||
            (!bLowp && !IsLowpMarked(psState, psSet, &psReg->sReg)))
            return false;
        if (psReg->uReplaceElement == VF16_ANY_ELEMENT)
            VF16_LinkedSet_SetElement(psState, psSet, &psReg->uReplaceElement,
                                      &psReg->psLinkedElement, uHalf);
        break;
    }
    case QLU_INST_TYPE_PHI:
        return F16Replace_AddPhi(psState, psSet, psReg->eOriginalFormat, psReg->uOriginalElement,
                                 psInst);
    case QLU_INST_TYPE_ITERATION: {
        const ITERATION_PARAMS *psItr = psInst->u.psIteration;
        if (psItr->uRepeat != 1)
            return false;
        // A register that holds F16 must come from an iteration that already writes F16. An F32
        // one can be narrowed if it is low precision and feeds no sampler, and an open half is
        // then settled as the low one.
        if (psReg->eOriginalFormat == FLOAT_FMT_F16) {
            if (!psItr->bF16Dest)
                return false;
        } else {
            QLU_ASSERT(psState, psReg->eOriginalFormat == FLOAT_FMT_F32);
            if (psItr->bF16Dest || F16Replace_FeedsSampler(psState, &psReg->sReg) ||
                (!bLowp && !IsLowpMarked(psState, psSet, &psReg->sReg)))
                return false;
            if (psReg->uReplaceElement == VF16_ANY_ELEMENT)
                VF16_LinkedSet_SetElement(psState, psSet, &psReg->uReplaceElement,
                                          &psReg->psLinkedElement, F16_ELEMENT_LOW);
        }
        break;
    }
    case QLU_INST_TYPE_SINCOS:
    case QLU_INST_TYPE_AF32: {
        QLU_ASSERT(psState, uDest == 0);
        const AF32_PARAMS *psAF32 = GetAF32ParamsConst(psState, psInst);
        // auFormat[1] is compared with the format of the register written here. The result must
        // have its replacement to itself, and an F32 result also needs a low-precision licence.
        if (psAF32->auFormat[1] != psReg->eOriginalFormat || !AloneInReplacement(psReg) ||
            (psReg->eOriginalFormat == FLOAT_FMT_F32 && !bLowp &&
             !IsLowpMarked(psState, psSet, &psReg->sReg)))
            return false;
        break;
    }
    case QLU_INST_TYPE_FOP: {
        const FOP_PARAMS *psFOP = psInst->u.psFOP;
        // Only the first result can move to a half. An FOP whose mask result is taken from the ALU
        // result is refused, since narrowing would change the mask bits as well, and a precise
        // instruction may not lose accuracy.
        if (uDest != FOP_DST0_DEST_IDX ||
            (psFOP->eMaskMode == FOP_MASK_FROM_ALU_RESULT && FOP_WritesMaskDest(psState, psInst)) ||
            psFOP->eDestFormat != psReg->eOriginalFormat || InstIsPrecise(psInst))
            return false;
        // For an F32 result without INST_LOWP, a mark on the register is enough for most
        // operations, but not for FMAD and FMUL: these need the flag on the instruction itself.
        if (psFOP->eDestFormat == FLOAT_FMT_F32 && !bLowp &&
            (!IsLowpMarked(psState, psSet, &psReg->sReg) || psFOP->eOp == FOP_OP_FMAD ||
             psFOP->eOp == FOP_OP_FMUL))
            return false;
        break;
    }
    default:
        if (!IsMove(psInst))
            return false;
        QLU_ASSERT(psState, uDest == 0);
        return F16Replace_AddMove(psState, psSet, psReg, psInst, true);
    }
    F16Replace_AddConvertInst(psState, psSet, psInst);
    return true;
}

/*
 * A value the secondary program hands over through a shared register: one more shared
 * register is reserved for its packed form. A value loaded for the secondary program needs
 * constant calculations extracted; a value it computes must be one of its results.
 */
bool ExamineSecondaryValue(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, F16_REPLACE_REG *psReg,
                           const USEDEF *psRecord)
{
    // Fixed registers of any other program belong to an interface that expects the full 32-bit
    // value, so they refuse the set.
    if (psRecord->u.psFixedReg->eProgram != PROGRAM_SECONDARY)
        return false;
    if (psRecord->eType == DEF_TYPE_FIXEDREG
            ? (psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0
            : FindResultForOutput(psState, psRecord->u.psFixedReg) == NULL)
        return false;
    // The chain of one register can hold several fixed-register records. The flag keeps the
    // reservation at one; the packed register itself is handed out later by GiveSharedRegisters,
    // and only if the set is applied.
    if (psReg->bReservedSharedRegister)
        return true;
    if (!SHAdd_CanAdd(psState, &psSet->sExtraSH))
        return false;
    SHAdd_Add(psState, &psSet->sExtraSH);
    psReg->bReservedSharedRegister = true;
    return true;
}

// Walks the definition and the uses of one register and lets each decide. Accepting a record may
// add registers to the work list, which is how F16Replace_Apply reaches the whole connected group.
// The first refusal ends the walk and with it the attempt.
bool ExamineRegister(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, F16_REPLACE_REG *psReg)
{
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psReg->sReg.uType, psReg->sReg.uNumber);
    QLU_ASSERT(psState, psChain != NULL);
    if (psReg->eOriginalFormat != FLOAT_FMT_F32) {
        // A register that already holds F16 is tracked by one of its halves. If bytes outside that
        // half are still read, moving the tracked half alone would lose them, so the set is
        // refused.
        const uint32_t uHalfMask =
            FOP_GetFormatByteMask(psState, FLOAT_FMT_F16, psReg->uOriginalElement);
        if ((UseDefChainGetLiveChanMask(psState, psChain) & ~uHalfMask) != 0)
            return false;
    }
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psRecord = sIter.psCurrent;
        switch (psRecord->eType) {
        case USE_TYPE_OLDDEST: {
            INST *psInst = psRecord->u.psInst;
            // This register is the old value that a conditional write keeps. The result of that
            // write joins the set, and its defining instruction is judged when the result is
            // examined in its own right.
            if (!F16Replace_AddArg(psState, psSet, &psInst->asDest[psRecord->uLocation],
                                   psReg->eOriginalFormat, psReg->uOriginalElement,
                                   VF16_ANY_ELEMENT))
                return false;
            break;
        }
        case USE_TYPE_SRC:
            if (!ExamineSourceUse(psState, psSet, psReg, psRecord->u.psInst, psRecord->uLocation))
                return false;
            break;
        case DEF_TYPE_INST:
            // With bIgnoreDef the caller takes care of the definition, as
            // F16Replace_ReplaceIterationPair does for its two iterations, and only the uses have
            // to agree.
            if (!psReg->bIgnoreDef &&
                !ExamineDefinition(psState, psSet, psReg, psRecord->u.psInst, psRecord->uLocation))
                return false;
            break;
        case USE_TYPE_FIXEDREG:
        case DEF_TYPE_FIXEDREG:
            if (psRecord->eType == DEF_TYPE_FIXEDREG && psReg->bIgnoreDef)
                break;
            if (!ExamineSecondaryValue(psState, psSet, psReg, psRecord))
                return false;
            break;
        default:
            /* Function boundaries and branches read or write all 32 bits. */
            if (UseDefIsDef(psRecord) && psReg->bIgnoreDef)
                break;
            return false;
        }
    }
    return true;
}

/* Another IPHI of psPhi's block that reads the other register of psReg's full replacement
 * as the same source, or defines it. */
INST *FindPartnerPhi(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psPhi,
                     F16_REPLACE_REG **ppsPartnerReg, F16_REPLACE_REG **ppsOwnReg)
{
    F16_REPLACE_REG *psDest = F16Replace_LookupArg(psSet, &psPhi->asDest[0]);
    QLU_ASSERT(psState, psDest != NULL);
    // Gives the register in the opposite half, or NULL while the replacement has a free half or
    // does not exist yet.
    auto Other = [](F16_REPLACE_REG *psReg) {
        F16_REPLACEMENT *psReplace = psReg->psReplace;
        if (psReplace == NULL || psReplace->uUsedCount != F16_PER_REGISTER)
            return (F16_REPLACE_REG *)NULL;
        return psReplace->apsSourceRegs[0] == psReg ? psReplace->apsSourceRegs[1]
                                                    : psReplace->apsSourceRegs[0];
    };
    // Once the PHI's result has a partner, that partner settles the matter: either another IPHI of
    // the same block defines it, or there is no partner PHI. The sources are not consulted in that
    // case.
    if (F16_REPLACE_REG *psOther = Other(psDest)) {
        INST *psDef = psOther->psDefInst;
        if (psDef != NULL && psDef != psPhi && psDef->eOpcode == IPHI &&
            psDef->psBlock == psPhi->psBlock) {
            *ppsPartnerReg = psOther;
            *ppsOwnReg = psDest;
            return psDef;
        }
        return NULL;
    }
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psPhi); uSrc++) {
        F16_REPLACE_REG *psSrc = F16Replace_LookupArg(psSet, &psPhi->asArg[uSrc]);
        F16_REPLACE_REG *psOther = psSrc != NULL ? Other(psSrc) : NULL;
        if (psOther == NULL)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, psOther->sReg.uType, psOther->sReg.uNumber);
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            // The source position must match as well as the block. Source n of both PHIs then
            // arrives over the same edge, so the two values can travel in one register.
            if (psUse->eType == USE_TYPE_SRC && psUse->uLocation == uSrc &&
                psUse->u.psInst != psPhi && psUse->u.psInst->eOpcode == IPHI &&
                psUse->u.psInst->psBlock == psPhi->psBlock) {
                *ppsPartnerReg = psOther;
                *ppsOwnReg = psSrc;
                return psUse->u.psInst;
            }
        }
    }
    return NULL;
}

void PairPhis(COMPILER_STATE *psState, F16_REPLACE_SET *psSet)
{
    // The walk runs over a copy, so additions to the set's own vector while pairs are formed
    // cannot invalidate it.
    const std::vector<INST *> apsList = *psSet->papsConvertInsts;
    for (INST *psPhi : apsList) {
        if (!IsQueued(psSet, psPhi) || psPhi->eOpcode != IPHI)
            continue;
        F16_REPLACE_REG *psDest = F16Replace_LookupArg(psSet, &psPhi->asDest[0]);
        QLU_ASSERT(psState, psDest != NULL);
        F16_REPLACE_REG *psPartnerReg = NULL, *psOwnReg = NULL;
        INST *psPartner = FindPartnerPhi(psState, psSet, psPhi, &psPartnerReg, &psOwnReg);
        if (psPartner == NULL)
            continue;
        INST *psLow, *psHigh;
        // The half of the partner register found decides which PHI is low, and the same order then
        // holds for the results and for every source. If the partner register sits in the low
        // half, psPartner supplies the low operands throughout.
        if (psPartnerReg->uReplaceElement == F16_ELEMENT_LOW) {
            psLow = psPartner;
            psHigh = psPhi;
        } else {
            QLU_ASSERT(psState, psPartnerReg->uReplaceElement == F16_ELEMENT_HIGH);
            psLow = psPhi;
            psHigh = psPartner;
        }
        // Failing to pair the results is no refusal: the two PHIs go on as separate candidates,
        // and the check in F16Replace_Apply still has the last word.
        if (GetArgumentCount(psLow) != GetArgumentCount(psHigh) ||
            !F16Replace_AddRegisterPair(psState, psSet, &psLow->asDest[0], &psHigh->asDest[0],
                                        psDest->eOriginalFormat, psDest->uOriginalElement,
                                        psDest->eOriginalFormat, psDest->uOriginalElement, true))
            continue;
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psLow); uSrc++) {
            const ARG *psA = &psLow->asArg[uSrc], *psB = &psHigh->asArg[uSrc];
            // Two constants can be combined without a register, and a position where either side
            // is uninitialized needs no pairing. A temporary facing a constant, or a pair that is
            // turned down, ends the pairing of the remaining sources.
            if (psA->uType == QLU_REGTYPE_UNINITIALIZED ||
                psB->uType == QLU_REGTYPE_UNINITIALIZED ||
                (F16Replace_IsConstantArg(psA) && F16Replace_IsConstantArg(psB)))
                continue;
            if (psA->uType != QLU_REGTYPE_TEMP || psB->uType != QLU_REGTYPE_TEMP ||
                !F16Replace_AddRegisterPair(psState, psSet, psA, psB, psDest->eOriginalFormat,
                                            psDest->uOriginalElement, psDest->eOriginalFormat,
                                            psDest->uOriginalElement, false))
                break;
        }
    }
}

/* Puts psReg into the chain in dominance order; false when its definition and a member's are
 * not ordered. */
bool InsertIntoMaskChain(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                         F16_REPLACEMENT *psReplace, F16_REPLACE_REG *psReg)
{
    // The list runs from the last definition at the head to the first at the tail. To insert D2
    // into D3, D1: D3 does not dominate D2 but D2 dominates D3, so the walk moves on; D1 dominates
    // D2, so it stops there and the order becomes D3, D2, D1. Two definitions on separate branches
    // have no order and refuse.
    auto &sList = psReplace->sMaskChainList;
    F16_REPLACE_REG *psBefore = sList.psHead;
    while (psBefore != NULL) {
        QLU_ASSERT(psState, psBefore->psDefInst != psReg->psDefInst);
        if (InstDominates(psState, psBefore->psDefInst, psReg->psDefInst))
            break;
        if (!InstDominates(psState, psReg->psDefInst, psBefore->psDefInst))
            return false;
        psBefore = psBefore->sMaskChainListEntry.psNext;
    }
    auto &sEntry = psReg->sMaskChainListEntry;
    sEntry.bInChain = true;
    sEntry.psNext = psBefore;
    sEntry.psPrev = psBefore != NULL ? psBefore->sMaskChainListEntry.psPrev : sList.psTail;
    if (sEntry.psPrev != NULL)
        sEntry.psPrev->sMaskChainListEntry.psNext = psReg;
    else
        sList.psHead = psReg;
    if (psBefore != NULL)
        psBefore->sMaskChainListEntry.psPrev = psReg;
    else
        sList.psTail = psReg;
    /* Only the chain's last definition stays queued: converting it converts the rest. */
    if (sList.psHead == psReg && sEntry.psNext != NULL)
        TakeOffConversionList(psState, psSet, sEntry.psNext->psDefInst);
    else if (sList.psHead != psReg)
        TakeOffConversionList(psState, psSet, psReg->psDefInst);
    // The replacement whose list holds the chain is its owner, and its own psMaskChainHead points
    // to itself. GivePartialSources and RedirectPartialReads recognise owners by that.
    psReg->psReplace->psMaskChainHead = psReplace;
    return true;
}

/* Whether the register of psOld is kept as an old value by psReg's definition alone. */
bool OnlyKeptByOwnDefinition(COMPILER_STATE *psState, const ARG *psOld,
                             const F16_REPLACE_REG *psReg)
{
    // Plain reads do not count, just uses as a kept old value. A second definition keeping the
    // same register would have to follow it as well, and the chain is a single line in which each
    // member has one successor.
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psOld->uType, psOld->uNumber);
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse))
        if (psUse->eType == USE_TYPE_OLDDEST &&
            (psUse->u.psInst != psReg->psDefInst || psUse->uLocation != psReg->uDefDestIdx))
            return false;
    return true;
}

// Declared ahead because it and ChainThroughKeptValues call each other: each step back through
// kept values may uncover another pair of definitions to order.
bool F16Replace_BuildMaskChain(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                               F16_REPLACEMENT *psReplace, bool bForce);

/*
 * Both definitions keep temporaries: those form the replacement before, whose chain this one
 * continues.
 */
bool ChainThroughKeptValues(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                            F16_REPLACEMENT *psReplace, F16_REPLACE_REG *psEarlier,
                            F16_REPLACE_REG *psLater, const ARG *psOldEarlier,
                            const ARG *psOldLater)
{
    if (!OnlyKeptByOwnDefinition(psState, psOldEarlier, psEarlier) ||
        !OnlyKeptByOwnDefinition(psState, psOldLater, psLater))
        return false;
    // The kept values go into the same halves as the values that replace them. If the earlier
    // definition writes the high half, its old value is passed second, as the high one.
    const bool bEarlierLow = psEarlier->uReplaceElement == F16_ELEMENT_LOW;
    if (!F16Replace_AddRegisterPair(psState, psSet, bEarlierLow ? psOldEarlier : psOldLater,
                                    bEarlierLow ? psOldLater : psOldEarlier,
                                    psEarlier->eOriginalFormat, psEarlier->uOriginalElement,
                                    psEarlier->eOriginalFormat, psEarlier->uOriginalElement, false))
        return false;
    F16_REPLACE_REG *psKept = F16Replace_LookupArg(psSet, psOldEarlier);
    QLU_ASSERT(psState, psKept != NULL && psKept->psReplace != NULL);
    F16_REPLACEMENT *psTaken = psKept->psReplace;
    if (!F16Replace_BuildMaskChain(psState, psSet, psTaken, true))
        return false;
    // No chain exists when, for example, one instruction wrote both kept halves: its result is
    // complete already and there is nothing to take over. A chain that already belongs to
    // psReplace needs no move either.
    F16_REPLACEMENT *psTakenHead = psTaken->psMaskChainHead;
    if (psTakenHead == NULL || psTakenHead == psReplace)
        return true;
    /* The members of the earlier chain now belong to this one. */
    for (F16_REPLACE_REG *psMember = psTakenHead->sMaskChainList.psHead; psMember != NULL;
         psMember = psMember->sMaskChainListEntry.psNext) {
        QLU_ASSERT(psState, psMember->psReplace->psMaskChainHead == psTakenHead ||
                                psMember->psReplace->psMaskChainHead == psReplace);
        psMember->psReplace->psMaskChainHead = psReplace;
    }
    // The whole list moves and the former owner is left empty, so its members are not walked
    // twice. The caller then adds its own two definitions, so a taken chain D2, D1 grows to D4,
    // D3, D2, D1.
    psReplace->sMaskChainList = psTakenHead->sMaskChainList;
    psTakenHead->sMaskChainList.psHead = psTakenHead->sMaskChainList.psTail = NULL;
    return true;
}

/*
 * Orders the registers of a replacement, and of the replacements whose values their
 * definitions keep, by the dominance of their definitions.
 */
bool F16Replace_BuildMaskChain(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                               F16_REPLACEMENT *psReplace, bool bForce)
{
    // True means that the chain was built or that none is needed; false means that the halves
    // cannot be written one after the other and the set must be given up. bForce lets the routine
    // look at a replacement with a free half, which is otherwise passed over.
    QLU_ASSERT(psState, psReplace->uUsedCount <= F16_PER_REGISTER);
    if (!bForce && psReplace->uUsedCount < F16_PER_REGISTER)
        return true;
    F16_REPLACE_REG *psA = psReplace->apsSourceRegs[0], *psB = psReplace->apsSourceRegs[1];
    if (psA != NULL && psB != NULL)
        QLU_ASSERT(psState, psA->bIgnoreDef == psB->bIgnoreDef);
    // Definitions that the caller handles are not ordered here, and a replacement that is already
    // in a chain is left alone. The second test also stops the recursion from building a chain
    // twice.
    if ((psA != NULL && psA->bIgnoreDef) || psReplace->psMaskChainHead != NULL)
        return true;
    // Ordering rests on dominance between instructions. A register without a single defining
    // instruction has no place in the order, so the set is refused.
    for (F16_REPLACE_REG *psReg : {psA, psB})
        if (psReg != NULL && psReg->psDefInst == NULL)
            return false;
    // One instruction writing both halves, such as a sample, produces the complete register at
    // once and needs no masked second write.
    if (psA == NULL || psB == NULL || psA->psDefInst == psB->psDefInst)
        return true;
    F16_REPLACE_REG *psEarlier, *psLater;
    if (InstDominates(psState, psA->psDefInst, psB->psDefInst)) {
        psEarlier = psA;
        psLater = psB;
    } else if (InstDominates(psState, psB->psDefInst, psA->psDefInst)) {
        psEarlier = psB;
        psLater = psA;
    } else {
        return false;
    }
    const ARG *psOldEarlier =
        F16Replace_PartialWriteSource(psEarlier->psDefInst, psEarlier->uDefDestIdx);
    const ARG *psOldLater = F16Replace_PartialWriteSource(psLater->psDefInst, psLater->uDefDestIdx);
    // Either both definitions keep an old value or neither does. With one conditional and one
    // unconditional write, the halves would not have matching values to fall back on.
    if ((psOldEarlier == NULL) != (psOldLater == NULL))
        return false;
    // Two constant old values need no earlier link: GivePartialSources folds them into one
    // immediate. A constant beside a temporary fits neither case and refuses.
    if (psOldEarlier != NULL &&
        !(F16Replace_IsConstantArg(psOldEarlier) && F16Replace_IsConstantArg(psOldLater))) {
        if (psOldEarlier->uType != QLU_REGTYPE_TEMP || psOldLater->uType != QLU_REGTYPE_TEMP ||
            !ChainThroughKeptValues(psState, psSet, psReplace, psEarlier, psLater, psOldEarlier,
                                    psOldLater))
            return false;
    }
    if (!InsertIntoMaskChain(psState, psSet, psReplace, psEarlier) ||
        !InsertIntoMaskChain(psState, psSet, psReplace, psLater))
        return false;
    // Records which half is written last: 0 when the later definition is the register in slot 0,
    // otherwise 1.
    psReplace->uLastDefIdx = psReplace->apsSourceRegs[0] == psLater ? 0u : 1u;
    return true;
}

F16_REPLACE_REG *OtherRegister(const F16_REPLACE_REG *psReg)
{
    const F16_REPLACEMENT *psReplace = psReg->psReplace;
    return psReplace->apsSourceRegs[0] == psReg ? psReplace->apsSourceRegs[1]
                                                : psReplace->apsSourceRegs[0];
}

// Fills in what each definition of a chain reads for the half it does not write. It needs the
// chains finished and the halves chosen, and it runs before the check, because the instructions
// are asked with these sources in place.
void GivePartialSources(COMPILER_STATE *psState, F16_REPLACE_SET *psSet)
{
    for (F16_REPLACEMENT *psReplace = psSet->sReplacements.psHead; psReplace != NULL;
         psReplace = psReplace->sListEntry.psNext) {
        if (psReplace->psMaskChainHead != psReplace)
            continue;
        for (F16_REPLACE_REG *psReg = psReplace->sMaskChainList.psHead; psReg != NULL;
             psReg = psReg->sMaskChainListEntry.psNext) {
            auto &sEntry = psReg->sMaskChainListEntry;
            if (sEntry.psNext != NULL) {
                // This stores the address of the earlier member's sReplaceArg, not its contents.
                // The argument is filled in later, by GiveSharedRegisters or MakeNewTemporaries,
                // and the pointer then shows the new register.
                sEntry.psPartialArg = &sEntry.psNext->sReplaceArg;
                /* Below a definition that keeps nothing of its own half, the other half is
                 * overwritten before anything reads it. */
                if (F16Replace_PartialWriteSource(psReg->psDefInst, psReg->uDefDestIdx) == NULL)
                    break;
                continue;
            }
            /* The first definition keeps what the last one's old value holds. */
            F16_REPLACE_REG *psOther = OtherRegister(psReg);
            const ARG *psOtherOld =
                F16Replace_PartialWriteSource(psOther->psDefInst, psOther->uDefDestIdx);
            // If the other half's first write is unconditional, nothing from before the chain can
            // survive in it, and the first definition is given no partial source.
            if (psOtherOld == NULL)
                break;
            // A temporary kept here would have been pulled into the chain by
            // ChainThroughKeptValues, so the end of the chain can only meet constants.
            QLU_ASSERT(psState, F16Replace_IsConstantArg(psOtherOld));
            uint32_t uOther, uOwn = 0;
            F16Replace_GetImmediateF16(psState, psOtherOld, psOther->eOriginalFormat,
                                       psOther->uOriginalElement, &uOther);
            const ARG *psOwnOld =
                F16Replace_PartialWriteSource(psReg->psDefInst, psReg->uDefDestIdx);
            if (psOwnOld != NULL) {
                QLU_ASSERT(psState, F16Replace_IsConstantArg(psOwnOld));
                F16Replace_GetImmediateF16(psState, psOwnOld, psReg->eOriginalFormat,
                                           psReg->uOriginalElement, &uOwn);
            }
            QLU_ASSERT(psState, psOther->uReplaceElement >= 0 && psReg->uReplaceElement >= 0);
            InitArg(&sEntry.sPartialImmediate);
            sEntry.sPartialImmediate.uType = QLU_REGTYPE_IMMEDIATE;
            // Builds the packed constant that stands before the first write. If the other register
            // sits in the high half with old value 1.0, F16 0x3C00, and this one keeps nothing,
            // the result is (0x3C00 << 16) | 0 = 0x3C000000. Both halves must be settled by now,
            // as the assertion requires: they are the shift counts.
            sEntry.sPartialImmediate.uNumber = (uOther << (16 * psOther->uReplaceElement)) |
                                               (uOwn << (16 * psReg->uReplaceElement));
            sEntry.psPartialArg = &sEntry.sPartialImmediate;
        }
    }
}

void MakeNewTemporaries(COMPILER_STATE *psState, F16_REPLACE_SET *psSet)
{
    for (F16_REPLACE_REG *psReg : *psSet->pasExamined) {
        // Registers whose replacement was given by the caller, by GiveSharedRegisters or through
        // their partner a few lines below are left as they are.
        if (psReg->sReplaceArg.uType != QLU_REGTYPE_DUMMY)
            continue;
        ARG sNew = MakeNewTempArg(psState);
        VREGISTER *psOld = GetVRegister(psState, psReg->sReg.uType, psReg->sReg.uNumber);
        VREGISTER *psNewReg = GetVRegister(psState, sNew.uType, sNew.uNumber);
        QLU_ASSERT(psState, psOld != NULL && psNewReg != NULL);
        psNewReg->sValidHwRegisterMask = psOld->sValidHwRegisterMask;
        F16_REPLACEMENT *psReplace = psReg->psReplace;
        QLU_ASSERT(psState, psReplace != NULL);
        // The packed register is uniform only if every value placed in it is; one varying half
        // makes the whole register vary.
        bool bUniform = true;
        for (uint32_t uIdx = 0; uIdx < psReplace->uUsedCount; uIdx++)
            bUniform = bUniform && IsUniformRegister(&psReplace->apsSourceRegs[uIdx]->sReg);
        if (bUniform)
            SetArgUniform(&sNew);
        psReg->sReplaceArg = sNew;
        // Without partial writes, both halves share the one new register. With them, each
        // definition gets a temporary of its own, holding the packed value as it stands after that
        // write, and the partner is served when its own turn comes.
        if (!psReplace->bNeedPartial)
            for (uint32_t uIdx = 0; uIdx < psReplace->uUsedCount; uIdx++) {
                /* Both halves live in the one register: it takes the banks both allow. */
                F16_REPLACE_REG *psOther = psReplace->apsSourceRegs[uIdx];
                VREGISTER *psOtherOld =
                    GetVRegister(psState, psOther->sReg.uType, psOther->sReg.uNumber);
                QLU_ASSERT(psState, psOtherOld != NULL);
                psNewReg->sValidHwRegisterMask &= psOtherOld->sValidHwRegisterMask;
                psOther->sReplaceArg = sNew;
            }
    }
    // Whatever no definition, use or link has bound by now goes to the low half. Conversion
    // follows directly and needs a definite half for every register.
    for (F16_REPLACE_REG *psReg : *psSet->pasExamined)
        if (psReg->uReplaceElement == VF16_ANY_ELEMENT)
            VF16_LinkedSet_SetElement(psState, psSet, &psReg->uReplaceElement,
                                      &psReg->psLinkedElement, F16_ELEMENT_LOW);
}

/* The packed forms of values the secondary program hands over are its results too; a value
 * loaded for it is moved into its half as the secondary program starts. */
void GiveSharedRegisters(COMPILER_STATE *psState, F16_REPLACE_SET *psSet)
{
    for (F16_REPLACE_REG *psReg : *psSet->pasExamined) {
        if (!psReg->bReservedSharedRegister)
            continue;
        // A register without a packed form gets a new shared temporary; one that already has a
        // temporary has it added to the results of the secondary program instead.
        if (psReg->sReplaceArg.uType != QLU_REGTYPE_TEMP)
            SHAdd_NewSharedTemp(psState, &psSet->sExtraSH, &psReg->sReplaceArg);
        else
            SHAdd_AddResult(psState, &psSet->sExtraSH, &psReg->sReplaceArg);
    }
    // Every reservation made by ExamineSecondaryValue must have been used up by exactly one of the
    // two calls above. A remainder would mean that the counts and the registers handed out
    // disagree.
    QLU_ASSERT(psState, psSet->sExtraSH.uNewSHCount == 0 && psSet->sExtraSH.uNewCCResultCount == 0);
    /* A computed value's old result now has no definition: its packed form is the result. */
    for (F16_REPLACE_REG *psReg : *psSet->pasExamined) {
        // A value loaded for the secondary program has no defining instruction and keeps its old
        // entry, because the move made further down still reads it.
        if (!psReg->bReservedSharedRegister || psReg->psDefInst == NULL)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, psReg->sReg.uType, psReg->sReg.uNumber);
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL;
             UseDefIteratorNext(&sIter)) {
            if (sIter.psCurrent->eType != USE_TYPE_FIXEDREG)
                continue;
            SAPROG_RESULT *psResult = FindResultForOutput(psState, sIter.psCurrent->u.psFixedReg);
            QLU_ASSERT(psState, psResult != NULL);
            DropConstCalcResult(psState, psResult);
        }
    }
    for (F16_REPLACE_REG *psReg : *psSet->pasExamined) {
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, psReg->sReg.uType, psReg->sReg.uNumber);
        USEDEF *psDef = UseDefChainDefinition(psChain);
        if (psReg->bIgnoreDef || psDef == NULL || psDef->eType != DEF_TYPE_FIXEDREG)
            continue;
        QLU_ASSERT(psState, psDef->u.psFixedReg->eProgram == PROGRAM_SECONDARY &&
                                psReg->bReservedSharedRegister);
        if (psReg->uReplaceElement == VF16_ANY_ELEMENT)
            VF16_LinkedSet_SetElement(psState, psSet, &psReg->uReplaceElement,
                                      &psReg->psLinkedElement, F16_ELEMENT_LOW);
        QLU_ASSERT(psState, psReg->sReplaceArg.uType == QLU_REGTYPE_TEMP &&
                                psReg->psReplace->uUsedCount == 1 &&
                                !psReg->psReplace->bNeedPartial);
        // The loaded value is still full F32 in its old register. This move narrows it into the
        // chosen half, which is why the half is settled just above, and it goes to the front of
        // the entry block so that the packed form exists before other code of the secondary
        // program can read it.
        INST *psMove =
            CreateFOPMove(psState, NULL, &psReg->sReplaceArg, (uint32_t)psReg->uReplaceElement,
                          &psReg->sReg, FLOAT_FMT_F32, F32_ELEMENT_SELECT);
        FUNC *psSecondary = GetProgramFunction(psState, PROGRAM_SECONDARY);
        QLU_ASSERT(psState, psSecondary != NULL);
        PrependInst(psState, psSecondary->sCfg.psEntry, psMove);
    }
}

/* A later definition in a chain holds the complete packed value from its own point on: the
 * readers it dominates move to it. */
void RedirectPartialReads(COMPILER_STATE *psState, F16_REPLACE_SET *psSet)
{
    for (F16_REPLACEMENT *psReplace = psSet->sReplacements.psHead; psReplace != NULL;
         psReplace = psReplace->sListEntry.psNext) {
        if (psReplace->psMaskChainHead != psReplace || !psReplace->bNeedPartial)
            continue;
        for (F16_REPLACE_REG *psReg = psReplace->sMaskChainList.psHead; psReg != NULL;
             psReg = psReg->sMaskChainListEntry.psNext) {
            F16_REPLACE_REG *psNext = psReg->sMaskChainListEntry.psNext;
            if (psNext == NULL)
                break;
            // psNext is the write just before psReg in program order, because the list runs
            // backwards. Its packed register lacks the half that psReg adds, so readers after
            // psReg are moved to the later register; readers before it, or on paths around it,
            // stay.
            const ARG *psFrom = &psNext->sReplaceArg;
            if (psFrom->uType != QLU_REGTYPE_TEMP || EqualArgs(psFrom, &psReg->sReplaceArg))
                continue;
            INST *psDef = psReg->psDefInst;
            USEDEF_CHAIN *psChain = UseDefGetChain(psState, psFrom->uType, psFrom->uNumber);
            USEDEF_ITERATOR sIter;
            for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL;
                 UseDefIteratorNext(&sIter)) {
                USEDEF *psUse = sIter.psCurrent;
                if (psUse->eType < USE_TYPE_FIRSTINSTUSE || psUse->eType > USE_TYPE_LASTINSTUSE)
                    continue;
                INST *psUser = psUse->u.psInst;
                // The later definition itself must go on reading the earlier register: that read
                // supplies the half it keeps.
                if (psUser == psDef || !InstDominates(psState, psDef, psUser))
                    continue;
                UseDefReplaceRegister(psState, psUse, &psReg->sReplaceArg);
            }
        }
    }
}

} // namespace

// Takes a set with its first candidates and carries it through to the rewrite. With bCheckOnly,
// true means that every queued instruction agreed and the program is untouched. The set itself is
// used up in either case: the callers here clear or release it before another attempt.
bool F16Replace_Apply(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, bool bCheckOnly)
{
    /* 1. Grow the set over every definition and use. */
    while (psSet->sWorkList.psHead != NULL) {
        // Each register leaves the work list before it is examined, since examining it may add
        // more. The loop ends when no accepted instruction brings in a new register.
        F16_REPLACE_REG *psReg = psSet->sWorkList.psHead;
        QLU_ASSERT(psState, psReg->bInWorkList);
        IntrusiveListRemove(psSet->sWorkList.psHead, psSet->sWorkList.psTail, psReg,
                            &F16_REPLACE_REG::sWorkListEntry);
        psReg->bInWorkList = false;
        psSet->pasExamined->push_back(psReg);
        if (!ExamineRegister(psState, psSet, psReg))
            return false;
    }
    /* 2 and 3. Pair PHIs, then order the partial writes. */
    PairPhis(psState, psSet);
    for (F16_REPLACEMENT *psReplace = psSet->sReplacements.psHead; psReplace != NULL;
         psReplace = psReplace->sListEntry.psNext)
        if (!F16Replace_BuildMaskChain(psState, psSet, psReplace, false))
            return false;
    /* Pairing may only have joined registers of the set. */
    QLU_ASSERT(psState, psSet->sWorkList.psHead == NULL);
    /* A value handed over between the programs keeps a register of its own: the other half's
     * register would not be shared. */
    for (F16_REPLACE_REG *psReg : *psSet->pasExamined)
        if (psReg->bReservedSharedRegister && psReg->psReplace->uUsedCount != 1)
            return false;
    GivePartialSources(psState, psSet);

    /* 5. Every queued instruction must agree before anything changes. */
    const std::vector<INST *> apsCheck = *psSet->papsConvertInsts;
    // The last argument asks for an opinion without a change. All answers are collected before the
    // first rewrite, so a refusal late in the list leaves no half-converted group behind.
    for (INST *psInst : apsCheck)
        if (IsQueued(psSet, psInst) && !F16Replace_ReplaceInst(psState, psSet, psInst, true))
            return false;
    if (bCheckOnly)
        return true;

    /* 6 and 7. Values of the secondary program, then 8. */
    GiveSharedRegisters(psState, psSet);
    // This comes after the shared registers were handed out, so registers that received one there
    // are skipped and keep it.
    MakeNewTemporaries(psState, psSet);

    /* 9. Convert. */
    const std::vector<INST *> apsConvert = *psSet->papsConvertInsts;
    for (INST *psInst : apsConvert) {
        /* A rewrite may have merged a later instruction of the list into its own. */
        if (IsQueued(psSet, psInst) &&
            std::find(psSet->papsKilled->begin(), psSet->papsKilled->end(), psInst) ==
                psSet->papsKilled->end())
            F16Replace_ReplaceInst(psState, psSet, psInst, false);
    }
    psSet->papsConvertInsts->clear();
    psSet->psConvertIds->clear();
    // Freeing waits until the conversion loop is over: apsConvert and papsKilled still hold these
    // pointers, and the loop compares them.
    for (INST *psInst : *psSet->papsKilled)
        RemoveAndFreeInst(psState, psInst);
    psSet->papsKilled->clear();

    /* 10. */
    RedirectPartialReads(psState, psSet);
    return true;
}

void F16Replace_KillInst(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst)
{
    /* Emptied at once, so that the rewrites still to come no longer see it read or write the
     * set's registers; freed once they are done. */
    if (psInst->uDestCount == 1)
        F16Replace_RetireInst(psState, psInst);
    // Callers must not free the instruction themselves; F16Replace_Apply does that once the
    // conversions are finished.
    psSet->papsKilled->push_back(psInst);
}

// Tries to narrow the first destination of psInst from F32, in whichever half suits the group.
// False covers an instruction without destinations, a register that is not accepted, and a refusal
// anywhere in the connected group.
bool F16Replace_TryReplaceDest(COMPILER_STATE *psState, LOWP_USES *psLowpUses, INST *psInst)
{
    F16_REPLACE_SET sSet{};
    F16Replace_InitSet(psState, &sSet, NULL, psLowpUses);
    bool bDone = false;
    if (psInst->uDestCount > 0 &&
        F16Replace_AddArg(psState, &sSet, &psInst->asDest[0], FLOAT_FMT_F32, F32_ELEMENT_SELECT,
                          VF16_ANY_ELEMENT))
        bDone = F16Replace_Apply(psState, &sSet, false);
    F16Replace_DeinitSet(psState, &sSet);
    return bDone;
}

bool F16Replace_ReplaceIterationPair(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                     INST *psKeepInst, INST *psChangeInst, bool bCheckOnly,
                                     const ARG *psReplaceArg)
{
    // The two iterations have to write different temporaries. Anything else is a plain no while
    // checking, but must not occur when applying: the caller is expected to have checked the pair
    // first.
    const ARG *psKeep = &psKeepInst->asDest[0], *psChange = &psChangeInst->asDest[0];
    if (psKeep->uType != QLU_REGTYPE_TEMP || psChange->uType != QLU_REGTYPE_TEMP ||
        psKeep->uNumber == psChange->uNumber) {
        QLU_ASSERT(psState, bCheckOnly);
        return false;
    }
    /* One set serves a whole block of trials: each starts from an empty one. */
    void *pvCallerData = psSet->pvCallerData;
    LOWP_USES *psLowpUses = psSet->psLowpUses;
    F16Replace_DeinitSet(psState, psSet);
    F16Replace_InitSet(psState, psSet, pvCallerData, psLowpUses);

    // The replacement is built by hand with both halves fixed: psKeepInst's result becomes half 0
    // and psChangeInst's half 1. Both are entered as F16 in their low element, and bIgnoreDef
    // leaves the iterations themselves to the caller, so what is tested is whether every reader
    // can follow.
    F16_REPLACEMENT *psReplace = F16Replace_NewReplacement(psState, psSet);
    const ARG *apsArgs[] = {psKeep, psChange};
    for (uint32_t uHalf = 0; uHalf < F16_PER_REGISTER; uHalf++) {
        F16_REPLACE_REG *psReg =
            F16Replace_NewReg(psState, psSet, apsArgs[uHalf], FLOAT_FMT_F16, F16_ELEMENT_LOW);
        psReg->bIgnoreDef = true;
        psReg->uReplaceElement = (int32_t)uHalf;
        psReg->psReplace = psReplace;
        psReplace->apsSourceRegs[psReplace->uUsedCount++] = psReg;
        // A register supplied by the caller is entered for both halves, and MakeNewTemporaries
        // then creates none.
        if (psReplaceArg != NULL)
            psReg->sReplaceArg = *psReplaceArg;
    }
    return F16Replace_Apply(psState, psSet, bCheckOnly);
}

// Tries to move F16 element uElement of psArg into half uDestElement, with element uOtherElement
// of psOther filling the opposite half if there is one. It works without low-precision marks, as
// the offered values are F16 already.
bool TryF16ElementReplacement(COMPILER_STATE *psState, const ARG *psArg, uint32_t uElement,
                              const ARG *psOther, uint32_t uOtherElement, uint32_t uDestElement)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    F16_REPLACE_SET sSet{};
    F16Replace_InitSet(psState, &sSet, NULL, NULL);
    const bool bAlone = psOther == NULL || psOther->uType == QLU_REGTYPE_UNUSEDSOURCE ||
                        psOther->uType == QLU_REGTYPE_UNINITIALIZED;
    bool bAdded;
    if (bAlone) {
        bAdded = F16Replace_AddArg(psState, &sSet, psArg, FLOAT_FMT_F16, uElement,
                                   (int32_t)uDestElement);
    } else {
        // The pair is passed low half first. For a high destination the operands and their
        // elements swap together: psOther with uOtherElement goes first, psArg with uElement
        // second. The other operand must be a different temporary; a constant there refuses.
        const bool bLow = uDestElement == F16_ELEMENT_LOW;
        bAdded = psOther->uType == QLU_REGTYPE_TEMP && psOther->uNumber != psArg->uNumber &&
                 F16Replace_AddRegisterPair(psState, &sSet, bLow ? psArg : psOther,
                                            bLow ? psOther : psArg, FLOAT_FMT_F16,
                                            bLow ? uElement : uOtherElement, FLOAT_FMT_F16,
                                            bLow ? uOtherElement : uElement, false);
    }
    const bool bDone = bAdded && F16Replace_Apply(psState, &sSet, false);
    F16Replace_DeinitSet(psState, &sSet);
    return bDone;
}

namespace {

void PairIterationsInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvLowpUses)
{
    // One set serves all trials of the block. F16Replace_ReplaceIterationPair empties it before
    // each trial, and the low-precision table survives that.
    F16_REPLACE_SET sSet{};
    F16Replace_InitSet(psState, &sSet, NULL, static_cast<LOWP_USES *>(pvLowpUses));
    PairF16Iterations(psState, psBlock, &sSet);
    F16Replace_DeinitSet(psState, &sSet);
}

/* Offers one register to a fresh set and applies it when the register was accepted. */
bool ReplaceArgs(COMPILER_STATE *psState, LOWP_USES *psLowpUses, const ARG *asArgs, uint32_t uCount)
{
    F16_REPLACE_SET sSet{};
    F16Replace_InitSet(psState, &sSet, NULL, psLowpUses);
    bool bAccepted = true;
    // The uCount registers form one set and stand or fall together: the first that is not accepted
    // stops the loop, and nothing is applied.
    for (uint32_t uIdx = 0; uIdx < uCount && bAccepted; uIdx++)
        bAccepted = F16Replace_AddArg(psState, &sSet, &asArgs[uIdx], FLOAT_FMT_F32,
                                      F32_ELEMENT_SELECT, VF16_ANY_ELEMENT);
    const bool bDone = bAccepted && F16Replace_Apply(psState, &sSet, false);
    F16Replace_DeinitSet(psState, &sSet);
    return bDone;
}

} // namespace

void PairLowpIterations(COMPILER_STATE *psState, LOWP_USES *psLowpUses)
{
    ForEachBlockInProgram(psState, NULL, PairIterationsInBlock, false, psLowpUses);
}

// Tries to make a conversion between F32 and F16 unnecessary by narrowing its 32-bit side: the
// result when it widens, source 2 when it narrows. Moves with equal formats are left alone, as are
// instructions outside a block or in the secondary program. The outcome is not reported, since a
// refusal simply leaves the conversion in place.
void F16ReplaceFOPConversion(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses)
{
    const FOP_PARAMS *psFOP = psInst->u.psFOP;
    if (psFOP->eOp != FOP_OP_FMOV || psInst->psBlock == NULL ||
        psInst->psBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY)
        return;
    const uint32_t eSrcFormat = psFOP->asSrcMod[2].sMod.eFmt;
    const ARG *psOffer;
    if (psFOP->eDestFormat == FLOAT_FMT_F32 && eSrcFormat == FLOAT_FMT_F16)
        psOffer = &psInst->asDest[FOP_DST0_DEST_IDX];
    else if (psFOP->eDestFormat == FLOAT_FMT_F16 && eSrcFormat == FLOAT_FMT_F32)
        psOffer = &psInst->asArg[2];
    else
        return;
    ReplaceArgs(psState, static_cast<LOWP_USES *>(pvLowpUses), psOffer, 1);
}

// Offers the sources of an F16F16 pack together as F32 values, so that they can be produced as
// halves from the start. Rounding modes other than 0 and 2 are left alone, as is a pack to another
// format.
void F16ReplacePack(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses)
{
    const PCKTO_PARAMS *psPck = psInst->u.psPckTo;
    if (psPck->eDestFormat != UF_PCK_FORMAT_F16F16 ||
        (psPck->eRoundMode != 0 && psPck->eRoundMode != 2))
        return;
    ReplaceArgs(psState, static_cast<LOWP_USES *>(pvLowpUses), psInst->asArg,
                GetArgumentCount(psInst));
}
