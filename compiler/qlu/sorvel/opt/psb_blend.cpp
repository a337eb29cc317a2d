/*
 * Blend recognition and formation. A pixel program that blends in its own arithmetic computes,
 * per colour channel, source x factor combined with destination x factor, where the destination
 * is the output register's value at shader start. Starting from the write of an output register,
 * the packing of F16 channels is followed back to the IFOPs computing each channel, each is
 * recorded as an operation and four terms, and when the blend unit can run the whole equation
 * one IPSB_BLEND takes the place of the write and the arithmetic it folds.
 */
#include "opt/psb_blend.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/packsimp.h"
#include "opt/psb.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "usedef.h"

#include <string.h>

namespace {

const uint32_t F32_ONE = 0x3F800000u;
// The two F16 elements of a 32-bit register: element 0 is the low half and element 1 the high
// half.
const uint32_t F16_LOW_MASK = 0x0000FFFFu;
const uint32_t F16_HIGH_MASK = 0xFFFF0000u;

bool HasPredicate(const INST *psInst)
{
    // An instruction without a predicate holds the dummy register type in this field.
    return psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY;
}

ARG UnusedArg(COMPILER_STATE *psState)
{
    return MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
}

// An F32 value fills its register, so its element is 0; EqualTerms compares elements too and
// relies on this being uniform.
void SetImmediateTerm(COMPILER_STATE *psState, PSB_BLEND_TERM *psTerm, uint32_t uValue)
{
    psTerm->sArg = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
    psTerm->eFmt = FLOAT_FMT_F32;
    psTerm->uElement = 0;
    psTerm->bComplement = false;
}

// Stands for the destination value of a channel that has none, such as the copy built by
// InitCopyChannel, where the factor beside it is 0.
void SetEmptyTerm(COMPILER_STATE *psState, PSB_BLEND_TERM *psTerm)
{
    psTerm->sArg = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
    psTerm->eFmt = FLOAT_FMT_F32;
    psTerm->uElement = QLU_UNDEF;
    psTerm->bComplement = false;
}

bool IsF32Immediate(COMPILER_STATE *psState, const PSB_BLEND_TERM *psTerm, uint32_t uValue)
{
    // A complemented term means 1 - value, so a complemented 1.0 is 0 and must not be taken for
    // 1.0.
    return psTerm->eFmt == FLOAT_FMT_F32 && !psTerm->bComplement &&
           IsImmediateSrcOfValue(psState, &psTerm->sArg, uValue);
}

/* The constant zero: the immediate 0 or the hardware constant 0, type and number together. */
bool IsConstantZero(COMPILER_STATE *psState, const PSB_BLEND_TERM *psTerm)
{
    return !psTerm->bComplement && IsImmediateSrcOfValue(psState, &psTerm->sArg, 0);
}

bool IsImmediateOrHwConst(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE || psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT;
}

/* The term that reads the own-channel destination value of channel uChan. */
bool IsOwnDestTerm(const PSB_BLEND_TERM *psTerm, uint32_t uChan)
{
    // Meaningful once IsDestPixelRead has rewritten the term, because from then on uElement is a
    // channel from 0 to 3 instead of a half of a register.
    return psTerm->sArg.uType == QLU_REGTYPE_PIXEL_OUTPUT && psTerm->uElement == uChan &&
           !psTerm->bComplement;
}

bool EqualTerms(const PSB_BLEND_TERM *psA, const PSB_BLEND_TERM *psB)
{
    return EqualArgs(&psA->sArg, &psB->sArg) && psA->eFmt == psB->eFmt &&
           psA->uElement == psB->uElement && psA->bComplement == psB->bComplement;
}

/* Source uSrc (0 to 2) of an IFOP, read for destination element uElement. */
void GetFOPTerm(COMPILER_STATE *psState, const INST *psFOP, uint32_t uSrc, uint32_t uElement,
                PSB_BLEND_TERM *psTerm)
{
    const FOP_SOURCE *psMod = &psFOP->u.psFOP->asSrcMod[uSrc];
    // IsBlendableFOP has already turned these modifiers away, as a term has no field for them.
    // Negation has none either: it is dropped here, and the caller has to read it with
    // IsFOPSrcNegated and put it into the channel's operation.
    QLU_ASSERT(psState, !psMod->sMod.sMod.bAbsolute && !psMod->sMod.sMod.bFlr);
    psTerm->sArg = psFOP->asArg[uSrc];
    psTerm->eFmt = psMod->sMod.eFmt;
    psTerm->bComplement = false;
    // An F16 source without an element of its own reads the half that is being written: for a
    // two-channel multiply, the term for element 1 reads the high half. A source that names an
    // element keeps it for both.
    if (psMod->sMod.eFmt != FLOAT_FMT_F16)
        psTerm->uElement = 0;
    else
        psTerm->uElement = psMod->uElement == QLU_UNDEF ? uElement : psMod->uElement;
}

bool IsFOPSrcNegated(COMPILER_STATE *psState, const INST *psFOPInst, uint32_t uSrc)
{
    QLU_ASSERT(psState, psFOPInst->eOpcode == IFOP);
    QLU_ASSERT(psState, uSrc < FOP_ALU_SOURCE_COUNT);
    return psFOPInst->u.psFOP->asSrcMod[uSrc].sMod.sMod.bNegate != 0;
}

// The gate for anything folded into a blend: an unpredicated IFOP whose main result is the value
// in question, doing an operation that the four terms can express.
bool IsBlendableFOP(COMPILER_STATE *psState, const INST *psDef, uint32_t uDestIdx)
{
    if (psDef == NULL || HasPredicate(psDef) || psDef->eOpcode != IFOP || uDestIdx != 0)
        return false;
    // A mask or predicate result would have no producer left once the instruction is folded away.
    if (FOP_WritesMaskDest(psState, psDef) || FOP_WritesPredicate(psState, psDef))
        return false;
    const FOP_PARAMS *psParams = psDef->u.psFOP;
    switch (psParams->eOp) {
    case FOP_OP_FMAD:
    case FOP_OP_FMUL:
    case FOP_OP_FADD:
    case FOP_OP_MOVC_PRED:
    case FOP_OP_MOVC:
        // Arithmetic qualifies when it is marked as allowed to run at low precision. A plain move
        // computes nothing, so FOP_OP_FMOV below is accepted without the flag.
        if (!GetBit(psDef->auFlag, INST_LOWP))
            return false;
        break;
    case FOP_OP_FMOV:
        break;
    default:
        return false;
    }
    for (uint32_t uSrc = 0; uSrc < FOP_ALU_SOURCE_COUNT; uSrc++) {
        if (psDef->asArg[uSrc].uType == QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        const FOP_SOURCE *psMod = &psParams->asSrcMod[uSrc];
        if (psMod->sMod.eFmt != FLOAT_FMT_F16 && psMod->sMod.eFmt != FLOAT_FMT_F32)
            return false;
        // Neither a term nor a channel can record these source modifiers, so folding would lose
        // them.
        if (psMod->sMod.sMod.bAbsolute || psMod->sMod.sMod.bFlr || psMod->sMod.sMod.bClamp)
            return false;
        // When the instruction writes one named element, an F16 source must say which half it
        // reads; GetFOPTerm would otherwise fill in the element being written.
        if (psParams->uDestElement != QLU_UNDEF && psMod->sMod.eFmt == FLOAT_FMT_F16 &&
            psMod->uElement == QLU_UNDEF)
            return false;
    }
    return true;
}

/* The same-predicate definition of a term's temporary when it is a blendable, non-saturating
 * IFOP of operation eOp writing the term's format and element. */
INST *GetFoldableFOPDef(COMPILER_STATE *psState, INST *psUser, const PSB_BLEND_TERM *psTerm,
                        uint32_t eOp)
{
    if (psTerm->sArg.uType != QLU_REGTYPE_TEMP)
        return NULL;
    uint32_t uDestIdx;
    INST *psDef = GetArgDefInstSamePredicate(psState, psUser, &psTerm->sArg, &uDestIdx);
    if (!IsBlendableFOP(psState, psDef, uDestIdx))
        return NULL;
    const FOP_PARAMS *psParams = psDef->u.psFOP;
    // A clamp in the middle of the equation cannot be kept, since the blend clamps its final
    // result alone. The formats must agree because the user would otherwise be reading the bits as
    // another type.
    if (psParams->eOp != eOp || psParams->bSaturate || psParams->eDestFormat != psTerm->eFmt)
        return NULL;
    // If the definition writes the other half, the half read here comes from its merge source and
    // not from this operation.
    if (psTerm->eFmt == FLOAT_FMT_F16 && psParams->uDestElement != QLU_UNDEF &&
        psParams->uDestElement != psTerm->uElement)
        return NULL;
    return psDef;
}

bool AddFoldInst(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, INST *psInst)
{
    // One instruction may feed several channels, or several terms of one channel, and is recorded
    // once.
    for (uint32_t uIdx = 0; uIdx < psBlend->uFoldInstCount; uIdx++)
        if (psBlend->apsFoldInst[uIdx] == psInst)
            return true;
    (void)psState;
    if (psBlend->uFoldInstCount == PSB_BLEND_MAX_FOLD_INSTS) {
        // Some callers ignore the return value, so the overflow is also remembered in psBlend;
        // CollectPixelOutputBlend refuses the blend on it at the end.
        psBlend->bFoldOverflow = true;
        return false;
    }
    psBlend->apsFoldInst[psBlend->uFoldInstCount++] = psInst;
    return true;
}

// Describes a plain copy as 1.0 x value + 0 x nothing, so that later steps see the same four-term
// form as for real arithmetic.
void InitCopyChannel(COMPILER_STATE *psState, PSB_BLEND_CHAN *psChan, const ARG *psArg,
                     uint32_t eFmt, uint32_t uElement)
{
    psChan->eOp = QLU_ALPHA_BLEND_OPERATION_ADD;
    psChan->bSaturate = false;
    SetImmediateTerm(psState, &psChan->asTerm[PSB_TERM_SRC_FACTOR], F32_ONE);
    PSB_BLEND_TERM *psValue = &psChan->asTerm[PSB_TERM_SRC_VALUE];
    psValue->sArg = *psArg;
    psValue->eFmt = eFmt;
    psValue->uElement = uElement;
    psValue->bComplement = false;
    SetImmediateTerm(psState, &psChan->asTerm[PSB_TERM_DEST_FACTOR], 0);
    SetEmptyTerm(psState, &psChan->asTerm[PSB_TERM_DEST_VALUE]);
}

// Minimum and maximum compare sources 0 and 2 of the selection, each with a factor of 1.0. The
// operation already says which one is chosen, so there is no place left for a negated source and
// it is refused.
bool SetMinMaxTerms(COMPILER_STATE *psState, const INST *psFOP, uint32_t uElement,
                    PSB_BLEND_CHAN *psChan)
{
    if (IsFOPSrcNegated(psState, psFOP, 0) || IsFOPSrcNegated(psState, psFOP, 2))
        return false;
    SetImmediateTerm(psState, &psChan->asTerm[PSB_TERM_SRC_FACTOR], F32_ONE);
    GetFOPTerm(psState, psFOP, 0, uElement, &psChan->asTerm[PSB_TERM_SRC_VALUE]);
    SetImmediateTerm(psState, &psChan->asTerm[PSB_TERM_DEST_FACTOR], F32_ONE);
    GetFOPTerm(psState, psFOP, 2, uElement, &psChan->asTerm[PSB_TERM_DEST_VALUE]);
    return true;
}

/* The addend of an FMAD: a separate product folds in as the second product; else the
 * interpolation form a * (x - c) + c; else 1.0 x the addend. */
bool SetMadAddendTerms(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, INST *psFOP,
                       uint32_t uElement, PSB_BLEND_CHAN *psChan)
{
    PSB_BLEND_TERM sAddend;
    GetFOPTerm(psState, psFOP, 2, uElement, &sAddend);
    bool bAddendNeg = IsFOPSrcNegated(psState, psFOP, 2);
    INST *psMul = GetFoldableFOPDef(psState, psFOP, &sAddend, FOP_OP_FMUL);
    // With RSUB the first product is already the subtracted one, so a second product's sign could
    // not be added; such a case goes on to the forms below.
    if (psMul != NULL && psChan->eOp != QLU_ALPHA_BLEND_OPERATION_RSUB) {
        uint32_t uMulElement = sAddend.uElement;
        GetFOPTerm(psState, psMul, 0, uMulElement, &psChan->asTerm[PSB_TERM_DEST_FACTOR]);
        GetFOPTerm(psState, psMul, 1, uMulElement, &psChan->asTerm[PSB_TERM_DEST_VALUE]);
        // The signs of the addend and of both multiplicands are combined by parity. A negated
        // addend alone counts 1 and gives SUB; a negated addend with one negated multiplicand
        // counts 2 and stays ADD.
        uint32_t uNegs = (bAddendNeg ? 1u : 0u) + (IsFOPSrcNegated(psState, psMul, 0) ? 1u : 0u) +
                         (IsFOPSrcNegated(psState, psMul, 1) ? 1u : 0u);
        if ((uNegs % 2) != 0)
            psChan->eOp = psChan->eOp == QLU_ALPHA_BLEND_OPERATION_ADD
                              ? QLU_ALPHA_BLEND_OPERATION_SUB
                              : QLU_ALPHA_BLEND_OPERATION_ADD;
        return AddFoldInst(psState, psBlend, psMul);
    }

    /* a * (x - c) + c, with the subtraction in either multiplicand. */
    bool bFirstNeg = psChan->eOp == QLU_ALPHA_BLEND_OPERATION_RSUB;
    for (uint32_t uMulSrc = 0; uMulSrc < 2; uMulSrc++) {
        PSB_BLEND_TERM *psMulTerm = &psChan->asTerm[uMulSrc];
        INST *psAdd = GetFoldableFOPDef(psState, psFOP, psMulTerm, FOP_OP_FADD);
        if (psAdd == NULL)
            continue;
        QLU_ASSERT(psState, psChan->eOp == QLU_ALPHA_BLEND_OPERATION_ADD ||
                                psChan->eOp == QLU_ALPHA_BLEND_OPERATION_RSUB);
        uint32_t uAddElement = psMulTerm->uElement;
        // An FADD has its operands in sources 0 and 2, so the step of 2 tries both as c, and 2 -
        // uCSrc is then x.
        for (uint32_t uCSrc = 0; uCSrc <= 2; uCSrc += 2) {
            PSB_BLEND_TERM sC, sX;
            GetFOPTerm(psState, psAdd, uCSrc, uAddElement, &sC);
            if (!EqualTerms(&sC, &sAddend))
                continue;
            uint32_t uXSrc = 2 - uCSrc;
            GetFOPTerm(psState, psAdd, uXSrc, uAddElement, &sX);
            bool bCNeg = IsFOPSrcNegated(psState, psAdd, uCSrc);
            bool bXNeg = IsFOPSrcNegated(psState, psAdd, uXSrc);
            /* The c inside the product carries, with the product's sign, the opposite sign of
             * the addend: a * (x - c) + c. */
            if ((bCNeg != bFirstNeg) == bAddendNeg)
                continue;
            // Saved first, because the factor sits in one of the slots that are overwritten next.
            PSB_BLEND_TERM sA = psChan->asTerm[1 - uMulSrc];
            psChan->asTerm[PSB_TERM_SRC_FACTOR] = sA;
            psChan->asTerm[PSB_TERM_SRC_VALUE] = sX;
            psChan->asTerm[PSB_TERM_DEST_FACTOR] = sA;
            psChan->asTerm[PSB_TERM_DEST_FACTOR].bComplement = true;
            // The result is a * x + (1 - a) * c. With a = 0.25, x = 8 and c = 4, the original form
            // gives 0.25 * 4 + 4 = 5 and the new one 2 + 3 = 5.
            psChan->asTerm[PSB_TERM_DEST_VALUE] = sAddend;
            // x counts as negative when exactly one of its own sign and the product's sign is
            // negative. For -a * (c - x) + c both are set, they cancel, and the operation is ADD.
            psChan->eOp = (bXNeg != bFirstNeg) ? QLU_ALPHA_BLEND_OPERATION_RSUB
                                               : QLU_ALPHA_BLEND_OPERATION_ADD;
            // A negative addend turns a * (x + c) - c into a * x - (1 - a) * c, which is SUB. If x
            // is negative as well, both products would be subtracted, and no operation does that.
            if (bAddendNeg) {
                if (psChan->eOp == QLU_ALPHA_BLEND_OPERATION_RSUB)
                    return false;
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_SUB;
            }
            return AddFoldInst(psState, psBlend, psAdd);
        }
    }

    SetImmediateTerm(psState, &psChan->asTerm[PSB_TERM_DEST_FACTOR], F32_ONE);
    psChan->asTerm[PSB_TERM_DEST_VALUE] = sAddend;
    // Product minus addend is SUB. With a negative product too, the sum would be -p - c, which no
    // operation expresses.
    if (bAddendNeg) {
        if (psChan->eOp == QLU_ALPHA_BLEND_OPERATION_RSUB)
            return false;
        QLU_ASSERT(psState, psChan->eOp == QLU_ALPHA_BLEND_OPERATION_ADD);
        psChan->eOp = QLU_ALPHA_BLEND_OPERATION_SUB;
    }
    return true;
}

/* The rewrites after a channel's terms are set: complements found in 1 - x additions, a
 * canonical order of 1 x Y + (1 - Y) x X, subtraction of a shared-register product turned into
 * a complement, and constants first in each product. */
void CanonicaliseChannel(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, INST *psUser,
                         PSB_BLEND_CHAN *psChan)
{
    // A term computed as 1.0 - x by a separate addition becomes x with the complement set, which
    // lets the addition be folded.
    for (PSB_BLEND_TERM &sTerm : psChan->asTerm) {
        INST *psAdd = GetFoldableFOPDef(psState, psUser, &sTerm, FOP_OP_FADD);
        if (psAdd == NULL)
            continue;
        /* 1.0 - x, with the 1.0 in either addend. */
        uint32_t uValueSrc = QLU_UNDEF;
        // The FADD operands are sources 0 and 2. One has to be a plain F32 1.0 and the other has
        // to be negated; that other source is the x.
        for (uint32_t uOne = 0; uOne <= 2; uOne += 2) {
            const FOP_SOURCE *psOne = &psAdd->u.psFOP->asSrcMod[uOne];
            if (psOne->sMod.eFmt == FLOAT_FMT_F32 && !IsFOPSrcNegated(psState, psAdd, uOne) &&
                IsImmediateSrcOfValue(psState, &psAdd->asArg[uOne], F32_ONE) &&
                IsFOPSrcNegated(psState, psAdd, 2 - uOne))
                uValueSrc = 2 - uOne;
        }
        if (uValueSrc == QLU_UNDEF)
            continue;
        // Taken before GetFOPTerm resets the field. Flipping instead of setting it handles a term
        // that was complemented already: 1 - (1 - x) is x again.
        bool bComplement = !sTerm.bComplement;
        GetFOPTerm(psState, psAdd, uValueSrc, sTerm.uElement, &sTerm);
        sTerm.bComplement = bComplement;
        AddFoldInst(psState, psBlend, psAdd);
    }

    PSB_BLEND_TERM *asT = psChan->asTerm;
    if (psChan->eOp == QLU_ALPHA_BLEND_OPERATION_ADD) {
        // Looks for 1 x X beside (1 - X) x Y with the products in either order. Both spellings
        // equal X + Y - X * Y: for X = 0.5 and Y = 0.25, 0.5 + 0.5 * 0.25 and 0.25 + 0.75 * 0.5
        // are both 0.625.
        for (uint32_t uFirst = 0; uFirst <= 2; uFirst += 2) {
            PSB_BLEND_TERM *psOne = &asT[uFirst];
            PSB_BLEND_TERM *psX = &asT[uFirst + 1];
            PSB_BLEND_TERM *psCompl = &asT[2 - uFirst];
            PSB_BLEND_TERM *psY = &asT[3 - uFirst];
            if (!IsF32Immediate(psState, psOne, F32_ONE) || psX->bComplement || psY->bComplement)
                continue;
            // EqualTerms compares the complement flag as well, so the comparison with X uses a
            // copy without it.
            PSB_BLEND_TERM sPlainCompl = *psCompl;
            sPlainCompl.bComplement = false;
            if (!psCompl->bComplement || !EqualTerms(&sPlainCompl, psX))
                continue;
            // Choosing the order by CompareArgs gives channels that spell the same sum differently
            // one common form. If X already sorts before Y, nothing is changed.
            if (CompareArgs(&psX->sArg, &psY->sArg) < 0)
                continue;
            /* 1 x X + (1 - X) x Y becomes 1 x Y + (1 - Y) x X. */
            PSB_BLEND_TERM sX = *psX;
            *psX = *psY;
            *psY = sX;
            *psCompl = *psX;
            psCompl->bComplement = true;
            break;
        }
    } else if (psChan->eOp == QLU_ALPHA_BLEND_OPERATION_SUB ||
               psChan->eOp == QLU_ALPHA_BLEND_OPERATION_RSUB) {
        // uFrom is the product that is subtracted from and uSub the one taken away. The rewrite is
        // Z - Z * W = Z * (1 - W): with Z = 0.8 and W = 0.25, both sides are 0.6.
        uint32_t uFrom = psChan->eOp == QLU_ALPHA_BLEND_OPERATION_SUB ? 0u : 2u;
        uint32_t uSub = 2 - uFrom;
        PSB_BLEND_TERM *psZ = &asT[uFrom + 1];
        if (IsF32Immediate(psState, &asT[uFrom], F32_ONE) && !psZ->bComplement) {
            // uZ is the slot of the subtracted product that holds Z; the other slot is W, which
            // must live in a shared hardware register for the rewrite.
            for (uint32_t uZ = 0; uZ < 2; uZ++) {
                const PSB_BLEND_TERM *psW = &asT[uSub + 1 - uZ];
                if (!EqualTerms(&asT[uSub + uZ], psZ) || psW->bComplement)
                    continue;
                HW_REGISTER sHw = GetHWRegisterType(psState, &psW->sArg);
                if (sHw.eType != QLU_REGTYPE_SHARED)
                    continue;
                PSB_BLEND_TERM sZ = *psZ, sW = *psW;
                asT[0] = sZ;
                asT[1] = sW;
                asT[1].bComplement = true;
                // The second product is folded into the complement, so it becomes 0 x 0, and the
                // operation changes to ADD to match.
                SetImmediateTerm(psState, &asT[2], 0);
                SetImmediateTerm(psState, &asT[3], 0);
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_ADD;
                break;
            }
        }
    }

    // Multiplication commutes, so a constant standing second is swapped into the factor slot. If
    // both or neither are constants, the order stays.
    for (uint32_t uFirst = 0; uFirst <= 2; uFirst += 2) {
        if (!IsImmediateOrHwConst(&asT[uFirst].sArg) &&
            IsImmediateOrHwConst(&asT[uFirst + 1].sArg)) {
            PSB_BLEND_TERM sTerm = asT[uFirst];
            asT[uFirst] = asT[uFirst + 1];
            asT[uFirst + 1] = sTerm;
        }
    }
}

// Declared ahead because the analysis is recursive: for an IOR it calls AnalyseArgDefinition,
// which comes back here with the definition it found.
bool AnalyseBlendTermSource(COMPILER_STATE *psState, INST *psDef, uint32_t uDestIdx,
                            uint32_t uElementWanted, PSB_BLEND_INFO *psBlend, uint32_t uFirstChan,
                            ARG *psOtherSrc, uint32_t *puOtherElement);

/* Analyses the definition of psArg (read by psUser) for element uElement of channel uFirstChan
 * onwards. */
bool AnalyseArgDefinition(COMPILER_STATE *psState, INST *psUser, const ARG *psArg,
                          uint32_t uElement, PSB_BLEND_INFO *psBlend, uint32_t uFirstChan)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    uint32_t uDestIdx;
    INST *psDef = GetArgDefInstSamePredicate(psState, psUser, psArg, &uDestIdx);
    if (psDef == NULL)
        return false;
    // The two NULLs mean that this caller does not want to hear about the half that the definition
    // leaves to another source.
    return AnalyseBlendTermSource(psState, psDef, uDestIdx, uElement, psBlend, uFirstChan, NULL,
                                  NULL);
}

// Fills asChan[uFirstChan + element] from one defining instruction. uElementWanted picks the half,
// or is QLU_UNDEF to take what the instruction writes. When it describes one half, psOtherSrc and
// puOtherElement name where the other half comes from, for the caller to follow. On false,
// channels may be partly filled.
bool AnalyseBlendTermSource(COMPILER_STATE *psState, INST *psDef, uint32_t uDestIdx,
                            uint32_t uElementWanted, PSB_BLEND_INFO *psBlend, uint32_t uFirstChan,
                            ARG *psOtherSrc, uint32_t *puOtherElement)
{
    if (psOtherSrc != NULL)
        psOtherSrc->uType = QLU_REGTYPE_UNUSEDSOURCE;
    switch (psDef->eOpcode) {
    case IELEMMOV: {
        // The byte mask tells which half is taken from source 0: bytes 0 and 1 (0x3) are element
        // 0, bytes 2 and 3 (0xC) are element 1. The remaining half comes from source 1.
        uint32_t uMask = GetElemMovByteMask(psState, psDef);
        uint32_t uElement;
        if (uMask == 0x3u)
            uElement = 0;
        else if (uMask == 0xCu)
            uElement = 1;
        else
            return false;
        if (uElementWanted != QLU_UNDEF && uElementWanted != uElement)
            return false;
        PSB_BLEND_CHAN *psChan = &psBlend->asChan[uFirstChan + uElement];
        // A channel that already has an operation was described by another path; writing it twice
        // would mix two equations.
        if (psChan->eOp != PSB_BLEND_OP_UNKNOWN)
            return false;
        InitCopyChannel(psState, psChan, &psDef->asArg[0], FLOAT_FMT_F16, uElement);
        if (psOtherSrc != NULL && GetArgumentCount(psDef) > 1) {
            *psOtherSrc = psDef->asArg[1];
            *puOtherElement = 1 - uElement;
        }
        return true;
    }
    case IAND: {
        QLU_ASSERT(psState, uDestIdx == 0);
        // An AND with a half mask leaves zero in the other half, so it describes a copy only when
        // the caller names the half it needs.
        if (uElementWanted == QLU_UNDEF)
            return false;
        uint32_t uMask = uElementWanted == 0 ? F16_LOW_MASK : F16_HIGH_MASK;
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
            if (!IsImmediateSrcOfValue(psState, &psDef->asArg[uSrc], uMask))
                continue;
            PSB_BLEND_CHAN *psChan = &psBlend->asChan[uFirstChan + uElementWanted];
            if (psChan->eOp != PSB_BLEND_OP_UNKNOWN)
                return false;
            InitCopyChannel(psState, psChan, &psDef->asArg[1 - uSrc], FLOAT_FMT_F16,
                            uElementWanted);
            return true;
        }
        return false;
    }
    // Two halves merged as (a & 0x0000FFFF) | (b & 0xFFFF0000), in either order. The ANDs are
    // sorted by mask, so that apsAnd[0] supplies element 0 and apsAnd[1] element 1; two equal
    // masks are refused.
    case IOR: {
        INST *apsAnd[2] = {NULL, NULL};
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
            if (psDef->asArg[uSrc].uType != QLU_REGTYPE_TEMP)
                return false;
            uint32_t uAndDest;
            INST *psAnd =
                GetArgDefInstSamePredicate(psState, psDef, &psDef->asArg[uSrc], &uAndDest);
            if (psAnd == NULL || psAnd->eOpcode != IAND)
                return false;
            uint32_t uImm;
            int32_t iImmSrc = FindFirstImmediateSrc(psState, psAnd, &uImm);
            if (iImmSrc < 0)
                return false;
            QLU_ASSERT(psState, iImmSrc < 2);
            if (uImm == F16_LOW_MASK && apsAnd[0] == NULL)
                apsAnd[0] = psAnd;
            else if (uImm == F16_HIGH_MASK && apsAnd[1] == NULL)
                apsAnd[1] = psAnd;
            else
                return false;
        }
        // With no half asked for, element 0 is analysed here and the high half is handed back
        // through psOtherSrc.
        uint32_t uElement = uElementWanted == QLU_UNDEF ? 0u : uElementWanted;
        INST *psAnd = apsAnd[uElement];
        uint32_t uImm;
        int32_t iImmSrc = FindFirstImmediateSrc(psState, psAnd, &uImm);
        const ARG *psValue = &psAnd->asArg[1 - iImmSrc];
        // If the masked value is computed by something that cannot be folded, it is still usable
        // as a plain copy, provided the failed attempt did not start to fill the channel.
        if (!AnalyseArgDefinition(psState, psAnd, psValue, uElement, psBlend, uFirstChan)) {
            PSB_BLEND_CHAN *psChan = &psBlend->asChan[uFirstChan + uElement];
            if (psChan->eOp != PSB_BLEND_OP_UNKNOWN)
                return false;
            InitCopyChannel(psState, psChan, psValue, FLOAT_FMT_F16, uElement);
        }
        if (psOtherSrc != NULL) {
            INST *psOther = apsAnd[1 - uElement];
            int32_t iOtherImm = FindFirstImmediateSrc(psState, psOther, &uImm);
            *psOtherSrc = psOther->asArg[1 - iOtherImm];
            *puOtherElement = 1 - uElement;
        }
        return true;
    }
    case IFOP:
        break;
    default:
        return false;
    }

    if (!IsBlendableFOP(psState, psDef, uDestIdx))
        return false;
    const FOP_PARAMS *psParams = psDef->u.psFOP;
    // Channels are F16 halves of a register here, so a result in another format cannot be one.
    if (psParams->eDestFormat != FLOAT_FMT_F16)
        return false;
    uint32_t uFirstElem, uLastElem;
    // Three cases: an instruction that names its element fills that one channel; one that writes
    // both halves fills two channels when no half was asked for, and just the wanted one
    // otherwise.
    if (psParams->uDestElement != QLU_UNDEF) {
        QLU_ASSERT(psState, psParams->uDestElement < F16_PER_REGISTER);
        if (uElementWanted != QLU_UNDEF && uElementWanted != psParams->uDestElement)
            return false;
        uFirstElem = uLastElem = psParams->uDestElement;
    } else if (uElementWanted == QLU_UNDEF) {
        uFirstElem = 0;
        uLastElem = 1;
    } else {
        uFirstElem = uLastElem = uElementWanted;
    }

    for (uint32_t uElement = uFirstElem; uElement <= uLastElem; uElement++) {
        // An instruction that writes both halves could run past the last channel when uFirstChan
        // is the last one.
        if (uFirstChan + uElement >= PSB_BLEND_CHANNELS)
            return false;
        PSB_BLEND_CHAN *psChan = &psBlend->asChan[uFirstChan + uElement];
        if (psChan->eOp != PSB_BLEND_OP_UNKNOWN)
            return false;
        psChan->eOp = QLU_ALPHA_BLEND_OPERATION_ADD;
        psChan->bSaturate = psParams->bSaturate != 0;
        PSB_BLEND_TERM *asT = psChan->asTerm;
        switch (psParams->eOp) {
        case FOP_OP_FMUL:
        case FOP_OP_FMAD: {
            GetFOPTerm(psState, psDef, 0, uElement, &asT[0]);
            GetFOPTerm(psState, psDef, 1, uElement, &asT[1]);
            // One negated multiplicand makes the product negative, which is RSUB: 0 - a * b for a
            // multiply, addend - a * b for a multiply-add. Two negations cancel and leave ADD.
            if (IsFOPSrcNegated(psState, psDef, 0) != IsFOPSrcNegated(psState, psDef, 1))
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_RSUB;
            if (psParams->eOp == FOP_OP_FMUL) {
                SetImmediateTerm(psState, &asT[2], 0);
                SetImmediateTerm(psState, &asT[3], 0);
            } else if (!SetMadAddendTerms(psState, psBlend, psDef, uElement, psChan)) {
                return false;
            }
            break;
        }
        case FOP_OP_FADD: {
            bool bNeg0 = IsFOPSrcNegated(psState, psDef, 0);
            bool bNeg2 = IsFOPSrcNegated(psState, psDef, 2);
            // Becomes 1.0 x a + 1.0 x b. One negated operand picks RSUB or SUB, but -a - b has no
            // operation.
            if (bNeg0 && bNeg2)
                return false;
            SetImmediateTerm(psState, &asT[0], F32_ONE);
            GetFOPTerm(psState, psDef, 0, uElement, &asT[1]);
            SetImmediateTerm(psState, &asT[2], F32_ONE);
            GetFOPTerm(psState, psDef, 2, uElement, &asT[3]);
            if (bNeg0)
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_RSUB;
            else if (bNeg2)
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_SUB;
            break;
        }
        case FOP_OP_FMOV: {
            SetImmediateTerm(psState, &asT[0], F32_ONE);
            // The value moved is in source 2. A negated move is expressed as 0 - 1.0 x value
            // through RSUB.
            GetFOPTerm(psState, psDef, 2, uElement, &asT[1]);
            SetImmediateTerm(psState, &asT[2], 0);
            SetEmptyTerm(psState, &asT[3]);
            if (IsFOPSrcNegated(psState, psDef, 2))
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_RSUB;
            break;
        }
        // A selection steered by a predicate is a minimum or maximum when the predicate comes from
        // a comparison of the same two values. The comparison is found through the predicate
        // source and must also be marked INST_LOWP.
        case FOP_OP_MOVC_PRED: {
            QLU_ASSERT(psState, psParams->uDestElement != QLU_UNDEF);
            const ARG *psPred = &psDef->asArg[FOP_PREDICATE_SOURCE_IDX];
            if (psPred->uType != QLU_REGTYPE_PREDICATE)
                return false;
            uint32_t uPredDest;
            INST *psComp = GetArgDefInst(psState, psPred, &uPredDest);
            if (psComp == NULL || psComp->eOpcode != IFOP || uPredDest != FOP_PREDICATE_DEST_IDX ||
                !GetBit(psComp->auFlag, INST_LOWP))
                return false;
            const FOP_PARAMS *psComp_ = psComp->u.psFOP;
            if (psComp_->eOp != FOP_OP_FCOMP ||
                (psComp_->eTestOp0 != FOP_TEST_MAX && psComp_->eTestOp0 != FOP_TEST_MIN) ||
                psComp_->eTestOp1 != ISA_FOP_TST_OP1_TST)
                return false;
            /* The comparison's sources 2 and 0 are the selection's sources 0 and 2. */
            const uint32_t auPair[2][2] = {{2, 0}, {0, 2}};
            for (const auto &auMap : auPair) {
                const FOP_SOURCE *psA = &psComp_->asSrcMod[auMap[0]];
                const FOP_SOURCE *psB = &psParams->asSrcMod[auMap[1]];
                // The register, format, element and modifiers must all agree; a comparison of
                // another half or of a negated value would select by something other than the two
                // values themselves.
                if (!EqualArgs(&psComp->asArg[auMap[0]], &psDef->asArg[auMap[1]]) ||
                    psA->sMod.eFmt != psB->sMod.eFmt || psA->uElement != psB->uElement ||
                    memcmp(&psA->sMod.sMod, &psB->sMod.sMod, sizeof(SOURCE_MODIFIER)) != 0)
                    return false;
            }
            psChan->eOp = psComp_->eTestOp0 == FOP_TEST_MAX ? QLU_ALPHA_BLEND_OPERATION_MAX
                                                            : QLU_ALPHA_BLEND_OPERATION_MIN;
            if (!SetMinMaxTerms(psState, psDef, uElement, psChan))
                return false;
            break;
        }
        // Here the test and the selection are one instruction, so the test type gives the
        // operation directly.
        case FOP_OP_MOVC: {
            if (psParams->uDestElement == QLU_UNDEF)
                return false;
            if (psParams->eTestOp0 == FOP_TEST_MAX)
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_MAX;
            else if (psParams->eTestOp0 == FOP_TEST_MIN)
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_MIN;
            else
                return false;
            if (psParams->eMovc != FOP_MOVC_SELECT)
                return false;
            if (!SetMinMaxTerms(psState, psDef, uElement, psChan))
                return false;
            break;
        }
        default:
            return false;
        }
        // Done per channel after the terms are complete, because the rewrites look at both
        // products together.
        CanonicaliseChannel(psState, psBlend, psDef, psChan);
    }

    // An instruction that writes one named half takes the other from its mask-destination source,
    // which the caller then analyses as a channel of its own.
    if (psOtherSrc != NULL && psParams->uDestElement != QLU_UNDEF &&
        psDef->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE) {
        *psOtherSrc = psDef->asArg[FOP_MASKDEST_SOURCE_IDX];
        *puOtherElement = 1 - psParams->uDestElement;
    }
    return AddFoldInst(psState, psBlend, psDef);
}

/* Whether a term reads the blend's own destination value; if so it is rewritten to name the
 * channel of the destination it reads. */
bool IsDestPixelRead(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, PSB_BLEND_TERM *psTerm)
{
    ARG sRead;
    uint32_t uChan;
    uint32_t uDestIdx = 0;
    // There is no defining instruction when the term is the output register itself or a temporary
    // bound to the register's value at shader start; both are handled by the first branch.
    INST *psDef = psTerm->sArg.uType == QLU_REGTYPE_TEMP
                      ? GetArgDefInst(psState, &psTerm->sArg, &uDestIdx)
                      : NULL;
    uint32_t uRegNum;
    if (psDef == NULL) {
        /* The register itself: the value the shader received in it. */
        if (psTerm->sArg.uType == QLU_REGTYPE_PIXEL_OUTPUT) {
            QLU_ASSERT(psState, !GetHWRegisterType(psState, &psTerm->sArg).bAnyRegNumber);
        } else if (psTerm->sArg.uType != QLU_REGTYPE_TEMP ||
                   !GetPixelOutputDestRegNum(psState, &psTerm->sArg, &uRegNum)) {
            return false;
        }
        // The term has to read the register in the format the blend writes it; otherwise its
        // element would not correspond to a channel.
        if (psTerm->eFmt != psBlend->ePOutFmt)
            return false;
        sRead = psTerm->sArg;
        uChan = psTerm->uElement;
    } else {
        if (HasPredicate(psDef))
            return false;
        if (psDef->eOpcode == IOPCODE_3) {
            if (psTerm->eFmt != FLOAT_FMT_F16 || psBlend->ePOutFmt != FLOAT_FMT_F16)
                return false;
            sRead = psDef->asArg[0];
            uChan = psTerm->uElement;
        } else if (psDef->eOpcode == IUNORM8_TO_F16) {
            if (!GetPixelOutputDestRegNum(psState, &psDef->asArg[0], &uRegNum))
                return false;
            if (psBlend->ePOutFmt != FLOAT_FMT_UNORM8 || psTerm->eFmt != FLOAT_FMT_F16)
                return false;
            sRead = psDef->asArg[0];
            // The unpack delivers its four channels as two registers of two halves, so destination
            // 1, element 1 is 1 + 2 * 1 = channel 3.
            uChan = psTerm->uElement + 2 * uDestIdx;
        } else {
            return false;
        }
    }
    if (!GetPixelOutputDestRegNum(psState, &sRead, &uRegNum))
        return false;
    const FIXED_REG *psPOutReg = psState->sShader.psPS->psOutAccumBufferFixedReg;
    // The first output register this blend covers. A read of a lower register belongs to a
    // different output, and testing for it also keeps the unsigned subtraction below from
    // wrapping.
    uint32_t uFirst = psPOutReg->sPReg.uNumber + psBlend->uFirstReg;
    if (psTerm->uElement == QLU_UNDEF || uRegNum < uFirst)
        return false;
    uint32_t uPOut = uRegNum - uFirst;
    if (psBlend->ePOutFmt == FLOAT_FMT_F16) {
        // F16 outputs spread four channels over two registers: element 0 of the second register is
        // channel 2. A UNORM8 output keeps its channels in one register, so there the register
        // offset has to be 0.
        uChan += F16_PER_REGISTER * uPOut;
        if (uChan > 3 || uPOut >= 2)
            return false;
    } else {
        QLU_ASSERT(psState, psBlend->ePOutFmt == FLOAT_FMT_UNORM8);
        if (uPOut != 0)
            return false;
    }
    // From here on the term names the destination by channel, independent of the register it was
    // read from, so equal reads in different channels can be compared. The real register survives
    // in asPOut.
    psTerm->sArg = MakeArg(psState, QLU_REGTYPE_PIXEL_OUTPUT, 0);
    psTerm->eFmt = psBlend->ePOutFmt;
    psTerm->uElement = uChan;
    psTerm->bComplement = false;
    psBlend->asPOut[uPOut] = sRead;
    return true;
}

// Recognises a blend that merely writes its source, such as the ones made by
// ConvertUNORM8PixelOutputWrite. A complemented ZERO factor is 1, so source x 1 + destination x 0
// is the source itself. Alpha may instead have the two factors exchanged, which keeps the
// destination's alpha and is reported in pbKeepsDestAlpha.
bool IsPassThroughBlend(const PSB_BLEND_PARAMS *psParams, bool *pbKeepsDestAlpha)
{
    const PIXEL_BLEND *psB = &psParams->sBlend;
    auto Is = [](const BLEND_FACTOR &s, uint32_t eType, bool bComplement) {
        return s.eType == eType && (s.bComplement != 0) == bComplement;
    };
    if (!Is(psB->sSrcColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, true) ||
        !Is(psB->sDestColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, false) ||
        psB->eColourOperation != QLU_ALPHA_BLEND_OPERATION_ADD ||
        psB->eAlphaOperation != QLU_ALPHA_BLEND_OPERATION_ADD)
        return false;
    if (Is(psB->sSrcAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, true) &&
        Is(psB->sDestAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, false)) {
        *pbKeepsDestAlpha = false;
        return true;
    }
    if (Is(psB->sSrcAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, false) &&
        Is(psB->sDestAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, true)) {
        *pbKeepsDestAlpha = true;
        return true;
    }
    return false;
}

/* Whether a finite F32 immediate product lies in [0, 1]. */
bool ProductInUnitRange(COMPILER_STATE *psState, const PSB_BLEND_TERM *psA,
                        const PSB_BLEND_TERM *psB)
{
    uint32_t uA, uB;
    if (psA->bComplement || psB->bComplement || psA->eFmt != FLOAT_FMT_F32 ||
        psB->eFmt != FLOAT_FMT_F32 || !IsImmediateSrc(psState, &psA->sArg, &uA) ||
        !IsImmediateSrc(psState, &psB->sArg, &uB))
        return false;
    float fA, fB;
    memcpy(&fA, &uA, sizeof(fA));
    memcpy(&fB, &uB, sizeof(fB));
    float fProduct = fA * fB;
    // 0.5 x 2.0 = 1.0 is accepted, since both ends belong to the range. A NaN product fails both
    // comparisons and is rejected.
    return fProduct >= 0.0f && fProduct <= 1.0f;
}

/* The product of a term read through a separate FMUL: 1.0 x t becomes the multiplicands. */
void SplitUnitProduct(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, INST *psUser,
                      PSB_BLEND_CHAN *psChan)
{
    // Terms 0 and 1 form the first product and terms 2 and 3 the second; within each, the 1.0 may
    // stand on either side.
    for (uint32_t uFirst = 0; uFirst <= 2; uFirst += 2) {
        for (uint32_t uOne = 0; uOne < 2; uOne++) {
            if (!IsF32Immediate(psState, &psChan->asTerm[uFirst + uOne], F32_ONE))
                continue;
            PSB_BLEND_TERM *psOther = &psChan->asTerm[uFirst + 1 - uOne];
            if (psOther->bComplement)
                continue;
            INST *psMul = GetFoldableFOPDef(psState, psUser, psOther, FOP_OP_FMUL);
            // The channel's operation is already fixed, so a sign inside the multiply could not be
            // carried over.
            if (psMul == NULL || IsFOPSrcNegated(psState, psMul, 0) ||
                IsFOPSrcNegated(psState, psMul, 1))
                continue;
            // Read before the terms are replaced, because psOther points at one of the two slots
            // written next.
            uint32_t uElement = psOther->uElement;
            GetFOPTerm(psState, psMul, 0, uElement, &psChan->asTerm[uFirst]);
            GetFOPTerm(psState, psMul, 1, uElement, &psChan->asTerm[uFirst + 1]);
            AddFoldInst(psState, psBlend, psMul);
            break;
        }
    }
    // The new multiplicands may themselves be 1 - x additions, constants in second place or
    // destination reads, so both steps are applied again.
    CanonicaliseChannel(psState, psBlend, psUser, psChan);
    for (PSB_BLEND_TERM &sTerm : psChan->asTerm)
        IsDestPixelRead(psState, psBlend, &sTerm);
}

/* A channel that copies a value the clamp would leave as it is. */
bool IsSaturatedCopy(COMPILER_STATE *psState, INST *psW, const PSB_BLEND_CHAN *psChan)
{
    const PSB_BLEND_TERM *psValue = &psChan->asTerm[PSB_TERM_SRC_VALUE];
    return psChan->eOp == QLU_ALPHA_BLEND_OPERATION_ADD &&
           IsF32Immediate(psState, &psChan->asTerm[PSB_TERM_SRC_FACTOR], F32_ONE) &&
           !psChan->asTerm[PSB_TERM_SRC_FACTOR].bComplement && !psValue->bComplement &&
           IsF32Immediate(psState, &psChan->asTerm[PSB_TERM_DEST_FACTOR], 0) &&
           IsSaturatedValue(psState, psW, &psValue->sArg, psValue->eFmt, psValue->uElement);
}

/* An instruction that writes both F16 halves of an output register itself. */
bool IsImplicitF16Write(COMPILER_STATE *psState, const INST *psW)
{
    if (psW->eOpcode == IOR || psW->eOpcode == IELEMMOV)
        return true;
    if (psW->eOpcode != IFOP)
        return false;
    const FOP_PARAMS *psParams = psW->u.psFOP;
    if (psParams->eDestFormat != FLOAT_FMT_F16)
        return false;
    // An IFOP covers both halves either by writing them together or by writing one and taking the
    // other from its mask-destination source.
    return psParams->uDestElement == QLU_UNDEF ||
           psW->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE;
    (void)psState;
}

} // namespace

INST *GetPOutRegDefInst(COMPILER_STATE *psState, FIXED_REG *psPOutReg, uint32_t uRegOffset,
                        uint32_t *puDestIdx)
{
    QLU_ASSERT(psState, psPOutReg->uVRegType == QLU_REGTYPE_TEMP);
    USEDEF_CHAIN *psRegUses =
        UseDefGetChain(psState, psPOutReg->uVRegType, psPOutReg->auVRegNum[uRegOffset]);
    QLU_ASSERT(psState, psRegUses != NULL);
    const USEDEF *psDef = UseDefChainDefinition(psRegUses);
    // The register may be defined by something other than an instruction, or by nothing; then
    // there is no write to work on and puDestIdx stays unset.
    if (psDef == NULL || psDef->eType != DEF_TYPE_INST)
        return NULL;
    *puDestIdx = psDef->uLocation;
    return psDef->u.psInst;
}

// Appends the channels of one output register to psBlend, and can be called again for the next
// register of the same blend. On false psBlend may be partly filled, so a caller that still needs
// the earlier state must pass a copy, as TryFormPixelOutputBlend does.
bool CollectPixelOutputBlend(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, FIXED_REG *psPOutReg,
                             uint32_t uRegOffset)
{
    uint32_t uDestIdx = 0;
    INST *psW = GetPOutRegDefInst(psState, psPOutReg, uRegOffset, &uDestIdx);
    if (psW == NULL || HasPredicate(psW) || IsInstReferencingNonSSAData(psState, psW) ||
        uDestIdx != 0 || psW->uDestCount != 1)
        return false;
    /* Moves into the output registers are gone by now: the output register is then written by
     * the instruction that computes its F16 channels, which stands for its own write. */
    bool bImplicitWrite = IsImplicitF16Write(psState, psW);
    if (psW->eOpcode != IPOUTWRITE && psW->eOpcode != IPSB_BLEND && !bImplicitWrite)
        return false;
    uint32_t uRegNum;
    if (!GetPixelOutputDestRegNum(psState, &psW->asDest[0], &uRegNum))
        return false;

    uint32_t ePOutFmt;
    uint32_t uNewChans;
    bool bKeepsDestAlpha = false;
    if (psW->eOpcode == IPSB_BLEND) {
        const PSB_BLEND_PARAMS *psParams = psW->u.psPsbBlend;
        // An existing blend is taken apart only if it passes its source through; one with a real
        // equation would have to be combined with the arithmetic before it.
        if (!IsPassThroughBlend(psParams, &bKeepsDestAlpha))
            return false;
        ePOutFmt = psParams->ePOutFmt;
        uNewChans = psParams->uChanCount;
    } else {
        ePOutFmt = FLOAT_FMT_F16;
        // The channel mask counts bytes, so 0x3 is one F16 channel in the low half; other masks
        // count as two channels.
        uNewChans = GetFixedRegChanMask(psPOutReg, uRegOffset) == 0x3u ? 1u : 2u;
    }
    uint32_t uFirstChan = psBlend->uChanCount;
    if (uFirstChan + uNewChans > PSB_BLEND_CHANNELS)
        return false;
    // One blend writes its registers in a single format, so a second register has to match the
    // first.
    if (uFirstChan != 0 && ePOutFmt != psBlend->ePOutFmt)
        return false;
    psBlend->ePOutFmt = ePOutFmt;

    // Two channels come from each source register, rounded up: 1 or 2 channels need one source, 3
    // or 4 need two.
    uint32_t uSrcCount = (uNewChans + 1) / F16_PER_REGISTER;
    for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++) {
        uint32_t uChan = uFirstChan + F16_PER_REGISTER * uSrc;
        uint32_t uDefDest = 0;
        // An implicit write is its own computation. Otherwise the source's definition must have
        // this write as its single user, because the blend is meant to absorb it.
        INST *psDef = bImplicitWrite
                          ? psW
                          : GetSrcSingleUseDefInstSamePredicate(psState, psW, uSrc, &uDefDest);
        if (psDef == NULL)
            return false;
        ARG sOther;
        uint32_t uOtherElement = QLU_UNDEF;
        if (!AnalyseBlendTermSource(psState, psDef, uDefDest, QLU_UNDEF, psBlend, uChan, &sOther,
                                    &uOtherElement))
            return false;
        uint32_t uOtherChan = uChan + uOtherElement;
        // The other half is followed when it was reported, belongs to this register's channels and
        // has not been described yet. This also filters out an undefined uOtherElement, for which
        // uOtherChan has no meaning.
        if (sOther.uType != QLU_REGTYPE_UNUSEDSOURCE && uOtherElement != QLU_UNDEF &&
            uOtherChan < uFirstChan + uNewChans &&
            psBlend->asChan[uOtherChan].eOp == PSB_BLEND_OP_UNKNOWN) {
            if (bKeepsDestAlpha && uOtherChan == 3) {
                /* The alpha stays the destination's. */
                uint32_t uDestSrc =
                    ePOutFmt == FLOAT_FMT_F16 ? PSB_BLEND_ARG_POUT + 1 : PSB_BLEND_ARG_POUT;
                // Destination alpha is channel 3: the high half of the second register in F16, and
                // element 3 of the one register in UNORM8.
                uint32_t uElem = ePOutFmt == FLOAT_FMT_F16 ? 1u : 3u;
                if (uDestSrc >= GetArgumentCount(psW))
                    return false;
                InitCopyChannel(psState, &psBlend->asChan[uOtherChan], &psW->asArg[uDestSrc],
                                ePOutFmt, uElem);
            } else if (!AnalyseArgDefinition(psState, psDef, &sOther, uOtherElement, psBlend,
                                             uChan)) {
                // As for an IOR half, a value that cannot be analysed falls back to a plain copy,
                // unless the attempt already touched the channel.
                if (psBlend->asChan[uOtherChan].eOp != PSB_BLEND_OP_UNKNOWN)
                    return false;
                InitCopyChannel(psState, &psBlend->asChan[uOtherChan], &sOther, FLOAT_FMT_F16,
                                uOtherElement);
            }
        }
    }
    for (uint32_t uChan = uFirstChan; uChan < uFirstChan + uNewChans; uChan++)
        if (psBlend->asChan[uChan].eOp == PSB_BLEND_OP_UNKNOWN)
            return false;

    /* Saturation: the blend unit clamps every channel or none. */
    bool bAnySat = false;
    for (uint32_t uChan = uFirstChan; uChan < uFirstChan + uNewChans; uChan++)
        bAnySat |= psBlend->asChan[uChan].bSaturate;
    // The first register decides whether the blend clamps. A second register must then agree, and
    // a clamped one added to an unclamped blend is refused below.
    if (uFirstChan == 0)
        psBlend->bSaturate = bAnySat;
    if (psBlend->bSaturate) {
        for (uint32_t uChan = uFirstChan; uChan < uFirstChan + uNewChans; uChan++) {
            PSB_BLEND_CHAN *psChan = &psBlend->asChan[uChan];
            if (psChan->bSaturate)
                continue;
            // A channel that was not clamped may join a clamped blend if clamping leaves it
            // unchanged: either a constant product such as 0.5 x 1.0, or a copy of a value that is
            // already saturated.
            const bool bUnitConstant =
                psChan->eOp == QLU_ALPHA_BLEND_OPERATION_ADD &&
                IsF32Immediate(psState, &psChan->asTerm[2], 0) &&
                ProductInUnitRange(psState, &psChan->asTerm[0], &psChan->asTerm[1]);
            if (!bUnitConstant && !IsSaturatedCopy(psState, psW, psChan))
                return false;
            psChan->bSaturate = true;
        }
    } else if (bAnySat) {
        return false;
    }

    /* Destination reads. */
    bool bOwnDest = false, bFirstZero = false;
    for (uint32_t uChan = uFirstChan; uChan < uFirstChan + uNewChans; uChan++) {
        PSB_BLEND_CHAN *psChan = &psBlend->asChan[uChan];
        for (uint32_t uTerm = 0; uTerm < 4; uTerm++) {
            PSB_BLEND_TERM *psTerm = &psChan->asTerm[uTerm];
            // Rewrites destination reads in place; the result is not needed because the terms are
            // inspected directly afterwards.
            IsDestPixelRead(psState, psBlend, psTerm);
            bOwnDest |= IsOwnDestTerm(psTerm, uChan);
            if (uChan == uFirstChan && IsConstantZero(psState, psTerm))
                bFirstZero = true;
        }
    }
    // With no read of the channel's own destination and no zero in the first channel, the factors
    // may still be hidden in a separate multiply, so terms of the form 1.0 x t are opened up to
    // look for them.
    if (!bOwnDest && !bFirstZero)
        for (uint32_t uChan = uFirstChan; uChan < uFirstChan + uNewChans; uChan++)
            SplitUnitProduct(psState, psBlend, psW, &psBlend->asChan[uChan]);
    /* Only a register the program reads back as F16 halves, and computes in F16 arithmetic, is
     * known to hold them: bits merely moved might be integers. */
    if (bImplicitWrite) {
        if (psBlend->uFoldInstCount == 0)
            return false;
        bool bReadsDest = false;
        for (uint32_t uChan = uFirstChan; uChan < uFirstChan + uNewChans; uChan++)
            for (const PSB_BLEND_TERM &sTerm : psBlend->asChan[uChan].asTerm)
                bReadsDest |= sTerm.sArg.uType == QLU_REGTYPE_PIXEL_OUTPUT;
        if (!bReadsDest)
            return false;
    }

    // Tested after SplitUnitProduct, whose additions to the fold list can overflow as well.
    if (psBlend->bFoldOverflow)
        return false;
    QLU_ASSERT(psState, psBlend->uPOutInstCount < PSB_BLEND_MAX_POUT_INSTS);
    /* The blend goes where the last of its writes was: every value it reads is there. */
    if (psBlend->uPOutInstCount == 0) {
        psBlend->sInsertPoint.psBlock = psW->psBlock;
        psBlend->sInsertPoint.eType = CFG_POINT_TYPE_MIDDLE;
        psBlend->sInsertPoint.psInst = psW;
        psBlend->sInsertPoint.uSubPos = CFG_POINT_SUBPOS_SOURCES;
    } else {
        INST *psPrev = psBlend->sInsertPoint.psInst;
        // Two writes can share one blend only within a block, where InstIsBefore can order them
        // and the later one becomes the insertion point.
        if (psPrev == NULL || psPrev->psBlock != psW->psBlock)
            return false;
        if (InstIsBefore(psState, psPrev, psW))
            psBlend->sInsertPoint.psInst = psW;
    }
    psBlend->apsPOutInst[psBlend->uPOutInstCount++] = psW;
    // The channel count grows as the last step, so the next call starts at the first free channel:
    // after a full F16 register, at channel 2.
    psBlend->uChanCount = uFirstChan + uNewChans;
    return true;
}

bool IsSaturatedValue(COMPILER_STATE *psState, INST *psInst, const ARG *psArg, uint32_t eFmt,
                      uint32_t uElement)
{
    // Walks back through merge sources. If an IFOP writes the element in question, its clamp
    // decides; if it writes the other half, the search goes on with the register that supplies
    // this one. Reaching something that is not a temporary gives no proof, so the answer is false.
    while (psArg->uType == QLU_REGTYPE_TEMP) {
        uint32_t uDestIdx;
        INST *psDef = GetArgDefInstSamePredicate(psState, psInst, psArg, &uDestIdx);
        /* The iteration record carries no clamp: no iteration result is known to be in range. */
        if (psDef == NULL || psDef->eOpcode != IFOP || uDestIdx != 0)
            return false;
        const FOP_PARAMS *psParams = psDef->u.psFOP;
        if (psParams->eDestFormat != eFmt)
            return false;
        if (eFmt == FLOAT_FMT_F32 || psParams->uDestElement == QLU_UNDEF ||
            psParams->uDestElement == uElement)
            return psParams->bSaturate != 0;
        /* The element it does not write is its merge source's. */
        psInst = psDef;
        psArg = &psDef->asArg[FOP_MASKDEST_SOURCE_IDX];
    }
    return false;
}

bool TryFormPixelOutputBlend(COMPILER_STATE *psState, FIXED_REG *psPOutReg, uint32_t uRegOffset)
{
    PSB_BLEND_INFO sBlend;
    memset(&sBlend, 0, sizeof(sBlend));
    sBlend.asPOut[0] = sBlend.asPOut[1] = UnusedArg(psState);
    for (uint32_t uReg = 0; uReg < 2; uReg++)
        sBlend.sSrc.asF16Regs[uReg] = sBlend.sConst.asF16Regs[uReg] = UnusedArg(psState);
    // CollectPixelOutputBlend and its helpers take this value as a free channel, and zeroed memory
    // is not relied on for it.
    for (PSB_BLEND_CHAN &sChan : sBlend.asChan)
        sChan.eOp = PSB_BLEND_OP_UNKNOWN;
    sBlend.uFirstReg = uRegOffset;
    sBlend.sInsertPoint.eType = CFG_POINT_TYPE_NONE;

    if (!CollectPixelOutputBlend(psState, &sBlend, psPOutReg, uRegOffset))
        return false;

    bool bFormed = false;
    // The second register is tried on a copy. If collecting it or forming the pair fails, sBlend
    // still describes the first register alone and is used below.
    PSB_BLEND_INFO sPair = sBlend;
    // Two F16 registers make one four-channel blend when the first has an even offset and the
    // binding has a register after it.
    if ((uRegOffset % 2) == 0 && sBlend.ePOutFmt == FLOAT_FMT_F16 &&
        uRegOffset + 1 < psPOutReg->uConsecutiveRegsCount &&
        CollectPixelOutputBlend(psState, &sPair, psPOutReg, uRegOffset + 1))
        bFormed = FormBlendInstruction(psState, psPOutReg, uRegOffset, &sPair);
    if (!bFormed)
        bFormed = FormBlendInstruction(psState, psPOutReg, uRegOffset, &sBlend);
    return bFormed;
}

namespace {

/* Whether the argument is the value register r of the output binding held at shader start. */
bool IsInputPixelValue(COMPILER_STATE *psState, const ARG *psArg, uint32_t uRegNum)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    QLU_ASSERT(psState, psChain != NULL);
    const USEDEF *psDef = UseDefChainDefinition(psChain);
    uint32_t uInputNum;
    // The value must be defined by a fixed register, not computed, and be bound to the same output
    // register. Another register's input value would bring in the wrong alpha.
    return psDef != NULL && psDef->eType == DEF_TYPE_FIXEDREG &&
           GetPixelOutputDestRegNum(psState, psArg, &uInputNum) && uInputNum == uRegNum;
}

/* The IAND source that is not the immediate mask uMask, when the IAND has that mask. */
const ARG *MaskedValue(COMPILER_STATE *psState, INST *psUser, const ARG *psArg, uint32_t uMask,
                       INST **ppsAnd)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return NULL;
    uint32_t uDestIdx;
    INST *psAnd = GetArgDefInstSamePredicate(psState, psUser, psArg, &uDestIdx);
    if (psAnd == NULL || psAnd->eOpcode != IAND || uDestIdx != 0)
        return NULL;
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        if (IsImmediateSrcOfValue(psState, &psAnd->asArg[uSrc], uMask)) {
            *ppsAnd = psAnd;
            // The pointer refers to the AND's own argument array; FindUNORM8Pack relies on that
            // when it turns it back into a source index by subtraction.
            return &psAnd->asArg[1 - uSrc];
        }
    }
    return NULL;
}

/* The pack P of a UNORM8 output write W whose source is psValue: P directly (alpha replaced
 * too), or P's colour bytes merged with the destination's alpha byte. */
INST *FindUNORM8Pack(COMPILER_STATE *psState, INST *psW, const ARG *psValue, uint32_t uRegNum,
                     ARG *psKeptAlpha, INST **apsMerge)
{
    // Cleared first, so that after a direct match the caller sees no kept alpha and no merge
    // instructions to remove.
    psKeptAlpha->uType = QLU_REGTYPE_UNUSEDSOURCE;
    apsMerge[0] = apsMerge[1] = apsMerge[2] = NULL;
    INST *psDef = psW;
    if (psValue != NULL) {
        if (psValue->uType != QLU_REGTYPE_TEMP)
            return NULL;
        uint32_t uDestIdx;
        psDef = GetArgDefInstSamePredicate(psState, psW, psValue, &uDestIdx);
        if (psDef == NULL)
            return NULL;
    }
    /* Everything folded into the blend must be read by it alone. */
    if (psDef != psW && !IsSingleUseInSrc(psState, psW, 0, &psDef->asDest[0]))
        return NULL;
    // The pack supplies all the bytes itself, alpha included, so nothing is kept from the
    // destination.
    if (psDef->eOpcode == IPCKU8F16)
        return psDef;
    if (psDef->eOpcode != IOR)
        return NULL;
    // The colour may be in either source of the IOR. The mask 0x00FFFFFF keeps the three low bytes
    // from the pack and 0xFF000000 the top byte from the destination.
    for (uint32_t uColour = 0; uColour < 2; uColour++) {
        INST *psColourAnd = NULL, *psAlphaAnd = NULL;
        const ARG *psColour =
            MaskedValue(psState, psDef, &psDef->asArg[uColour], 0x00FFFFFFu, &psColourAnd);
        const ARG *psAlpha =
            MaskedValue(psState, psDef, &psDef->asArg[1 - uColour], 0xFF000000u, &psAlphaAnd);
        // Besides the masks, alpha has to be this register's own starting value, and neither AND
        // may have another reader, since both are removed by the caller.
        if (psColour == NULL || psAlpha == NULL || !IsInputPixelValue(psState, psAlpha, uRegNum) ||
            !IsSingleUseInSrc(psState, psDef, uColour, &psColourAnd->asDest[0]) ||
            !IsSingleUseInSrc(psState, psDef, 1 - uColour, &psAlphaAnd->asDest[0]))
            continue;
        uint32_t uDestIdx;
        INST *psPack = psColour->uType == QLU_REGTYPE_TEMP
                           ? GetArgDefInstSamePredicate(psState, psColourAnd, psColour, &uDestIdx)
                           : NULL;
        if (psPack == NULL || psPack->eOpcode != IPCKU8F16 ||
            !IsSingleUseInSrc(psState, psColourAnd, (uint32_t)(psColour - psColourAnd->asArg),
                              &psPack->asDest[0]))
            return NULL;
        *psKeptAlpha = *psAlpha;
        apsMerge[0] = psColourAnd;
        apsMerge[1] = psAlphaAnd;
        // If the IOR writes the output register itself, it is the instruction that becomes the
        // blend and must not be listed for removal.
        apsMerge[2] = psDef == psW ? NULL : psDef;
        return psPack;
    }
    return NULL;
}

} // namespace

// Turns a UNORM8 output write into an IPSB_BLEND that passes the pack's F16 sources through.
// CollectPixelOutputBlend recognises that form through IsPassThroughBlend. Nothing is modified
// before the last return of false.
bool ConvertUNORM8PixelOutputWrite(COMPILER_STATE *psState, FIXED_REG *psPOutReg,
                                   uint32_t uRegOffset)
{
    uint32_t uDestIdx = 0;
    INST *psW = GetPOutRegDefInst(psState, psPOutReg, uRegOffset, &uDestIdx);
    if (psW == NULL || uDestIdx != 0 || HasPredicate(psW) || psW->uDestCount != 1)
        return false;
    uint32_t uRegNum;
    if (!GetPixelOutputDestRegNum(psState, &psW->asDest[0], &uRegNum))
        return false;
    /* An IPOUTWRITE of the pack, or, once the moves into the outputs are gone, the pack (or the
     * merge of its colour with the destination's alpha) writing the register itself. */
    const ARG *psValue = psW->eOpcode == IPOUTWRITE ? &psW->asArg[0] : NULL;
    ARG sKeptAlpha;
    INST *apsMerge[3];
    INST *psPack = FindUNORM8Pack(psState, psW, psValue, uRegNum, &sKeptAlpha, apsMerge);
    if (psPack == NULL || IsInstReferencingNonSSAData(psState, psPack) || HasPredicate(psPack))
        return false;

    USEDEF_CHAIN *psOutChain =
        UseDefGetChain(psState, psW->asDest[0].uType, psW->asDest[0].uNumber);
    uint32_t uLive = psOutChain != NULL ? UseDefChainGetLiveChanMask(psState, psOutChain) : 0;
    // The count runs up to the highest live channel, so gaps are included: live channels 0 and 2
    // (mask 0x5) give a count of 3.
    uint32_t uChannelCount = QLU_UNDEF;
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        if ((uLive & (1u << uChan)) != 0)
            uChannelCount = uChan + 1;
    /* A register no channel of which is read keeps its write. */
    if (uChannelCount == QLU_UNDEF)
        return false;

    // Copied now, because the pack is freed below or, when it is the write itself, has its
    // arguments replaced.
    ARG asSrc[2] = {psPack->asArg[0], psPack->asArg[1]};
    bool bKeepAlpha = sKeptAlpha.uType != QLU_REGTYPE_UNUSEDSOURCE;
    for (INST *psMerge : apsMerge)
        if (psMerge != NULL)
            RemoveAndFreeInst(psState, psMerge);
    if (psPack != psW)
        RemoveAndFreeInst(psState, psPack);

    // The write is changed in place, which keeps its destination and its position in the block.
    SetOpcode(psState, psW, IPSB_BLEND);
    PSB_BLEND_PARAMS *psParams = psW->u.psPsbBlend;
    memset(psParams, 0, sizeof(*psParams));
    psParams->ePOutFmt = FLOAT_FMT_UNORM8;
    PIXEL_BLEND *psB = &psParams->sBlend;
    psB->eColourOperation = psB->eAlphaOperation = QLU_ALPHA_BLEND_OPERATION_ADD;
    // ZERO with the complement set stands for 1, so colour is source x 1 + destination x 0. For
    // alpha the two complements are exchanged when the destination's alpha is kept.
    psB->sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    psB->sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
    psB->sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, (uint8_t)(bKeepAlpha ? 0 : 1)};
    psB->sDestAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, (uint8_t)(bKeepAlpha ? 1 : 0)};
    psParams->uChanCount = uChannelCount;
    // The argument list is resized for the new opcode and every slot is set to unused, so the ones
    // not filled below do not keep old sources.
    SetArgumentCount(psState, psW, PSB_BLEND_ARG_POUT_OUTDEP + 1);
    for (uint32_t uArg = 0; uArg <= PSB_BLEND_ARG_POUT_OUTDEP; uArg++)
        SetSrcUnused(psState, psW, uArg);
    // Each source register holds two F16 channels, so a second one is needed from three channels
    // on.
    uint32_t uSrcCount = uChannelCount > 2 ? 2u : 1u;
    // The two sources are read as one pair of consecutive registers. If other constraints on them
    // rule that out, fresh temporaries are filled by moves placed before the blend and take their
    // place.
    if (uSrcCount == 2 &&
        !RegistersAreConsecutive(psState, &asSrc[0], &asSrc[1], REG_GROUP_PRI_MANDATORY)) {
        for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++) {
            ARG sCopy = MakeNewTempArg(psState);
            EmitInst1Src(psState, psW->psBlock, psW, psW, IMOV, &sCopy, &asSrc[uSrc]);
            asSrc[uSrc] = sCopy;
        }
    }
    for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++)
        SetSrcFromArg(psState, psW, PSB_BLEND_ARG_SRC + uSrc, &asSrc[uSrc]);
    if (bKeepAlpha)
        SetSrcFromArg(psState, psW, PSB_BLEND_ARG_POUT, &sKeptAlpha);
    // Being able to be consecutive is not enough; this records the demand for the register
    // allocator, with the same mandatory priority that was tested above.
    if (uSrcCount == 2)
        MakeRegisterGroupFromArgs(psState, &psW->asArg[PSB_BLEND_ARG_SRC], uSrcCount,
                                  REG_GROUP_PRI_MANDATORY, 0);
    RestrictOperandHwRegMask(psState, psW, false, PSB_BLEND_ARG_SRC, uSrcCount);
    return true;
}
