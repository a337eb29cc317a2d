/*
 * Instruction assembly of the fixed-function interfaces: pixel-output writes with or without
 * blending (ISA_PSB_WR), pixel-output reads (ISA_PIXOUT), depth, stencil and coverage feedback
 * (ISA_FEEDBACK), and coefficient iteration (ISA_ITR). The vertex stages' feedback writes are
 * asm_vertex.cpp's.
 */
#include "backend/asm_emit.h"

#include "cfg/cfg.h"
#include "check.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/insttab.h"
#include "opt/reorder.h"

/* Words of the longest instruction group. */
#define KVT_QLUINST_MAX_INSTRUCTIONGROUP_SIZE 4u

/* ISA_PSB_WR fields. */
#define PSB_WR_CTRL0_BLEND 0u
#define PSB_WR_CTRL0_WRITE 1u
#define PSB_WR_FMT_F16 2u
#define PSB_WR_FMT_UNORM8 0u
// A plain write puts these two codes in CTRL3, the field where a blend stores its channel count
// minus one, so 1 and 3 are also what a blend of two and of four channels writes there.
#define PSB_WR_ONE_REGISTER 1u
#define PSB_WR_TWO_REGISTERS 3u

/* ISA_FEEDBACK operations. */
#define FEEDBACK_OP_READ_STENCIL 12u
#define FEEDBACK_OP_READ_DEPTH 13u

/* IFITERATION sources: the sample mask and the sample-coverage registers. */
#define ITERATION_SAMPLEMASK_ARGINDEX 0u
#define ITERATION_FSC_ARGINDEX 1u
// Only IFITERATIONP has an argument at this index. EncodeCoeffArg checks the argument count before
// it reads it.
#define ITERATIONP_COEFF_ARGINDEX 5u

namespace {

/* The register field of an argument, or no register for an unused one. */
ISA_REGISTER ArgOrNone(COMPILER_STATE *psState, const INST *psIn, uint32_t uArg)
{
    // Starting from the empty register gives the field a defined value even when the argument is
    // unused and EncodeArg is skipped.
    ISA_REGISTER sReg = IsaNoRegister();
    if (ArgIsUsed(psIn, uArg))
        EncodeArg(psState, psIn, uArg, &sReg);
    return sReg;
}

uint32_t PsbFormatCode(COMPILER_STATE *psState, uint32_t eFormat)
{
    if (eFormat == FLOAT_FMT_F16)
        return PSB_WR_FMT_F16;
    QLU_ASSERT(psState, eFormat == FLOAT_FMT_UNORM8);
    return PSB_WR_FMT_UNORM8;
}

// The flag is compared as a truth value, so any nonzero bComplement counts. A ZERO factor with the
// complement set stands for one, which is how the copy test in AssemblePSBBlend recognises a
// source factor of one.
bool IsFactor(const BLEND_FACTOR *psFactor, uint32_t eType, bool bComplement)
{
    return psFactor->eType == eType && (psFactor->bComplement != 0) == bComplement;
}

/* BLEND2/BLEND3: the code of a colour factor. */
uint32_t ColourFactorCode(COMPILER_STATE *psState, const BLEND_FACTOR *psFactor)
{
    // Rows are indexed by the factor type's numeric value, and the second column holds the
    // complemented form, so the table depends on the order of the enumeration. Type 3 gives 7
    // plain and 8 complemented. Code 6 is left out because the saturating source-alpha factor
    // takes it below.
    static const uint32_t auCodes[][2] = {{0, 1},  {2, 3},   {4, 5},  {7, 8},
                                          {9, 10}, {11, 12}, {13, 14}};
    bool bComplement = psFactor->bComplement != 0;
    if (psFactor->eType < ARRAY_SIZE(auCodes))
        return auCodes[psFactor->eType][bComplement ? 1 : 0];
    // Types past the table have no complemented code. An absent factor shares code 0 with the
    // plain form of type 0.
    QLU_ASSERT(psState, psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT ||
                            psFactor->eType == PSB_BLEND_FACTOR_NONE);
    QLU_ASSERT(psState, !psFactor->bComplement);
    return psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT ? 6u : 0u;
}

/* BLEND4/BLEND5: the code of an alpha factor, where colour and alpha of a kind are one. */
uint32_t AlphaFactorCode(COMPILER_STATE *psState, const BLEND_FACTOR *psFactor)
{
    // Types 1 and 2 share a row, as do 3 and 4, and 5 and 6. The codes therefore differ from the
    // colour table: type 5 complemented is 8 here but 12 there. Code 4 is the gap filled by the
    // saturating factor.
    static const uint32_t auCodes[][2] = {{0, 1}, {2, 3}, {2, 3}, {5, 6}, {5, 6}, {7, 8}, {7, 8}};
    bool bComplement = psFactor->bComplement != 0;
    if (psFactor->eType < ARRAY_SIZE(auCodes))
        return auCodes[psFactor->eType][bComplement ? 1 : 0];
    QLU_ASSERT(psState, psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT ||
                            psFactor->eType == PSB_BLEND_FACTOR_NONE);
    QLU_ASSERT(psState, !psFactor->bComplement);
    return psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT ? 4u : 0u;
}

uint32_t BlendOperationCode(COMPILER_STATE *psState, uint32_t eOp)
{
    // An absent operation is encoded as 0 and any other passes through unchanged, so the
    // enumeration's values are themselves the field's codes.
    if (eOp == PSB_BLEND_OP_ABSENT)
        return 0;
    QLU_ASSERT(psState, eOp <= QLU_ALPHA_BLEND_OPERATION_MAX);
    return eOp;
}

/* The length of a copy of the record with FLAG1 as given. */
uint32_t PsbWriteLength(COMPILER_STATE *psState, const HW_INST *psOut, bool bFlag1)
{
    // The trial encoding works on a copy, so the caller's record keeps its own FLAG1. The words
    // produced are thrown away and only their count is used.
    HW_INST sCopy = *psOut;
    sCopy.sInst.u.sPSBWRInst.FLAG1 = bFlag1 ? 1 : 0;
    uint32_t auWords[ISA_MAX_INST_WORDS];
    uint32_t uError = TARNIKASM_ERROR_SUCCESS;
    uint32_t uSize = EncodeHwInst(&sCopy, auWords, &uError);
    QLU_ASSERT(psState, uError == TARNIKASM_ERROR_SUCCESS);
    // A failed encoding becomes length 0, which GetPsbWriteMaxLength rejects with its lower bound.
    if (uSize == ISA_ENCODE_FAILED)
        uSize = 0;
    return uSize;
}

void AssemblePOutWrite(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    /* The record has no execution condition: a predicated write would write always. */
    QLU_ASSERT(psState, NoPredicate(psState, psIn));
    BeginRecordAlwaysExecuted(psState, psIn, psHwInst, ISA_PSB_WR);
    ISA_INST_PSB_WR *psWr = &psHwInst->sInst.u.sPSBWRInst;
    psWr->CTRL0 = PSB_WR_CTRL0_WRITE;
    EncodeArg(psState, psIn, 0, &psWr->SRC0_REG);
    // The second source field stays empty even for a two-register write, because the pair is
    // expressed through FLAG0 and CTRL3 instead.
    psWr->SRC1_REG = IsaNoRegister();
    QLU_ASSERT(psState, psIn->uDestCount >= 1);
    QLU_ASSERT(psState, psIn->asDest[0].uType == QLU_REGTYPE_PIXEL_OUTPUT);
    EncodeDest(psState, psIn, 0, &psWr->POUT_REG);
    // Only the first register of each pair is encoded, so the second must be the next number up.
    // Outputs 4 and 5 written from registers 10 and 11 are recorded as 4 and 10. The output pair
    // must start on an even number, while the source pair has no such rule.
    if (psIn->uDestCount == 2) {
        psWr->FLAG0 = 1;
        QLU_ASSERT(psState, psIn->asDest[1].uType == QLU_REGTYPE_PIXEL_OUTPUT);
        QLU_ASSERT(psState, psIn->asDest[1].uNumber == (psIn->asDest[0].uNumber + 1));
        QLU_ASSERT(psState, (psIn->asDest[0].uNumber % 2) == 0);
        QLU_ASSERT(psState, GetArgumentCount(psIn) >= 2);
        QLU_ASSERT(psState, psIn->asArg[1].uType == psIn->asArg[0].uType);
        QLU_ASSERT(psState, psIn->asArg[1].uNumber == (psIn->asArg[0].uNumber + 1));
        psWr->CTRL3 = PSB_WR_TWO_REGISTERS;
    } else {
        QLU_ASSERT(psState, psIn->uDestCount == 1);
        QLU_ASSERT(psState,
                   GetArgumentCount(psIn) == 1 || psIn->asArg[1].uType == QLU_REGTYPE_UNUSEDSOURCE);
        psWr->FLAG0 = 0;
        psWr->CTRL3 = PSB_WR_ONE_REGISTER;
    }
    // Both formats are fixed to F16 here, whereas a blend takes CTRL2 from the format of its
    // output.
    psWr->CTRL1 = PSB_WR_FMT_F16;
    psWr->CTRL2 = PSB_WR_FMT_F16;
    bool bLast = psIn->u.psPOutWrite->bLast != 0;
    psWr->FLAG1 = bLast ? 1 : 0;
    // When the end flag is withheld, the last write reserves the longer of its two encodings, so
    // the length holds for either value of FLAG1. This has to come after the other fields are
    // filled in, since the length is measured by encoding the record as it stands.
    if ((psState->uCompilerFlags & UF_NOENDFLAG) != 0 && bLast)
        psHwInst->uMinLength = GetPsbWriteMaxLength(psState, psHwInst);
}

void AssemblePSBBlend(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    BeginRecord(psState, psIn, psHwInst, ISA_PSB_WR, false);
    ISA_INST_PSB_WR *psWr = &psHwInst->sInst.u.sPSBWRInst;
    const PSB_BLEND_PARAMS *psParams = psIn->u.psPsbBlend;
    const PIXEL_BLEND *psBlend = &psParams->sBlend;
    psWr->CTRL0 = PSB_WR_CTRL0_BLEND;
    // Arguments 0 and 2 supply the two register fields. Arguments 1 and 3 are never encoded; their
    // presence only shows in FLAG0 below.
    psWr->SRC0_REG = ArgOrNone(psState, psIn, 0);
    psWr->SRC1_REG = ArgOrNone(psState, psIn, 2);
    QLU_ASSERT(psState, psIn->uDestCount >= 1);
    EncodeDest(psState, psIn, 0, &psWr->POUT_REG);
    psWr->FLAG0 = ArgIsUsed(psIn, 1) || ArgIsUsed(psIn, 3) ? 1 : 0;
    /* The blend reads its sources as F16 halves. */
    psWr->CTRL1 = PSB_WR_FMT_F16;
    psWr->CTRL2 = PsbFormatCode(psState, psParams->ePOutFmt);
    // The field holds the count minus one, so one to four channels become 0 to 3. A count of zero
    // would wrap around, hence the lower bound.
    QLU_ASSERT(psState, psParams->uChanCount >= 1 && psParams->uChanCount <= 4);
    psWr->CTRL3 = psParams->uChanCount - 1;
    psWr->FLAG3 = 0;

    // The blend is a plain copy when it computes source * (1 - 0) + destination * 0, which is just
    // the source. Colour and alpha are tested separately because each has its own operation and
    // factors.
    bool bSaturate = psParams->bFlag != 0;
    bool bColourCopies =
        psBlend->eColourOperation == QLU_ALPHA_BLEND_OPERATION_ADD &&
        IsFactor(&psBlend->sSrcColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, true) &&
        IsFactor(&psBlend->sDestColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, false);
    // With fewer than four channels the alpha equation cannot prevent the copy form, so its
    // factors are not looked at.
    bool bAlphaCopies =
        psParams->uChanCount < 4 ||
        (psBlend->eAlphaOperation == QLU_ALPHA_BLEND_OPERATION_ADD &&
         IsFactor(&psBlend->sSrcAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, true) &&
         IsFactor(&psBlend->sDestAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, false));
    // Saturation rules out the copy form even when the factors amount to a copy, because FLAG2 is
    // set only on the blend path.
    if (bColourCopies && bAlphaCopies && !bSaturate) {
        /* A plain write reads no constant colour, and the record may not name one. */
        psWr->CTRL0 = PSB_WR_CTRL0_WRITE;
        psWr->SRC1_REG = IsaNoRegister();
        // Leaving here skips the BLEND fields and FLAG2, while the formats, the channel count and
        // FLAG0 set above stay in force for the write.
        return;
    }
    psWr->BLEND0 = BlendOperationCode(psState, psBlend->eColourOperation);
    psWr->BLEND1 = BlendOperationCode(psState, psBlend->eAlphaOperation);
    // Colour and alpha factors need their own encoders. A source factor of type 3 with a
    // complemented destination factor of type 3 gives 7 and 8 for colour, but 5 and 6 for alpha.
    psWr->BLEND2 = ColourFactorCode(psState, &psBlend->sSrcColourFactor);
    psWr->BLEND3 = ColourFactorCode(psState, &psBlend->sDestColourFactor);
    psWr->BLEND4 = AlphaFactorCode(psState, &psBlend->sSrcAlphaFactor);
    psWr->BLEND5 = AlphaFactorCode(psState, &psBlend->sDestAlphaFactor);
    psWr->FLAG2 = bSaturate ? 1 : 0;
}

void AssemblePOutRead(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    BeginRecord(psState, psIn, psHwInst, ISA_PIXOUT, false);
    ISA_INST_PIXOUT *psRd = &psHwInst->sInst.u.sPIXOUTInst;
    QLU_ASSERT(psState, GetArgumentCount(psIn) >= 1);
    QLU_ASSERT(psState, psIn->asArg[0].uType == QLU_REGTYPE_PIXEL_OUTPUT);
    EncodeArg(psState, psIn, 0, &psRd->POUT_REG);
    QLU_ASSERT(psState, psIn->uDestCount >= 1);
    EncodeDest(psState, psIn, 0, &psRd->DST0_REG);
    // The pair rule mirrors the write: reading outputs 2 and 3 into registers 7 and 8 encodes only
    // 2 and 7, with FLAG0 implying the rest. Here the even start applies to the argument, which is
    // the pixel output.
    if (psIn->uDestCount == 2) {
        psRd->FLAG0 = 1;
        QLU_ASSERT(psState, GetArgumentCount(psIn) == 2);
        QLU_ASSERT(psState, psIn->asArg[1].uType == QLU_REGTYPE_PIXEL_OUTPUT);
        QLU_ASSERT(psState, psIn->asArg[1].uNumber == (psIn->asArg[0].uNumber + 1));
        QLU_ASSERT(psState, (psIn->asArg[0].uNumber % 2) == 0);
        QLU_ASSERT(psState, psIn->asDest[1].uType == psIn->asDest[0].uType);
        QLU_ASSERT(psState, psIn->asDest[1].uNumber == (psIn->asDest[0].uNumber + 1));
    } else {
        QLU_ASSERT(psState, psIn->uDestCount == 1);
        QLU_ASSERT(psState, GetArgumentCount(psIn) == 1);
        psRd->FLAG0 = 0;
    }
}

// Clears the three register fields so that a caller fills in just those its operation uses. A
// caller passing bAlways must first make sure the instruction has no predicate, since the record
// then carries no condition.
ISA_INST_FEEDBACK *BeginFeedback(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst,
                                 bool bAlways)
{
    if (bAlways)
        BeginRecordAlwaysExecuted(psState, psIn, psHwInst, ISA_FEEDBACK);
    else
        BeginRecord(psState, psIn, psHwInst, ISA_FEEDBACK, false);
    ISA_INST_FEEDBACK *psFb = &psHwInst->sInst.u.sFEEDBACKInst;
    psFb->SRC0_REG = IsaNoRegister();
    psFb->SRC1_REG = IsaNoRegister();
    psFb->SRC2_REG = IsaNoRegister();
    return psFb;
}

void AssembleIspFeedback(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, psIn->eOpcode == IISPFEEDBACK || psIn->eOpcode == IISPCFB);
    QLU_ASSERT(psState, NoPredicate(psState, psIn));
    ISA_INST_FEEDBACK *psFb = BeginFeedback(psState, psIn, psHwInst, true);
    const ISPFEEDBACK_PARAMS *psParams = psIn->u.psISPFeedback;
    uint32_t uCoverage = psParams->bCoverage ? 1u : 0u;
    // The operation code is built from what is fed back. Stencil gives 8 to 11, adding 1 for
    // coverage and 2 for depth, so all three together give 8 + 1 + 2 = 11. Depth without stencil
    // gives 6 or 7.
    if (psParams->bStencil) {
        QLU_ASSERT(psState, psIn->eOpcode == IISPFEEDBACK);
        psFb->OP = 8 + uCoverage + (psParams->bDepth ? 2u : 0u);
    } else if (psParams->bDepth) {
        QLU_ASSERT(psState, psIn->eOpcode == IISPFEEDBACK);
        psFb->OP = 6 + uCoverage;
    } else {
        psFb->OP = uCoverage;
        // With neither depth nor stencil, bFlag4 leaves the code at 0 or 1. Otherwise IISPFEEDBACK
        // gives 4 or 5 and IISPCFB gives 2 or 3, the higher of each pair being the one with
        // coverage.
        if (!psParams->bFlag4)
            psFb->OP += psIn->eOpcode == IISPFEEDBACK ? 4u : 2u;
    }
    // The argument order is crossed: argument 2 goes to SRC1 and argument 1 to SRC0. Stencil and
    // coverage share argument 1, so one encoding serves either or both.
    if (psParams->bDepth)
        EncodeArg(psState, psIn, 2, &psFb->SRC1_REG);
    if (psParams->bStencil || psParams->bCoverage)
        EncodeArg(psState, psIn, 1, &psFb->SRC0_REG);
    // The predicate argument has no field in the record, so it can only be hardware predicate 0.
    // Any other number would be lost without a trace.
    QLU_ASSERT(psState,
               psIn->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX].uType == QLU_REGTYPE_HWPREDICATE);
    QLU_ASSERT(psState, psIn->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX].uNumber == 0);
    psFb->FLAG0 = psParams->bFlag5 ? 1 : 0;
}

void AssembleDepthStencilRead(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, NoPredicate(psState, psIn));
    // The record executes unconditionally, so besides having no predicate of its own the read must
    // sit in a block marked bUniformPred.
    QLU_ASSERT(psState, psIn->psBlock != NULL);
    QLU_ASSERT(psState, psIn->psBlock->bUniformPred);
    ISA_INST_FEEDBACK *psFb = BeginFeedback(psState, psIn, psHwInst, true);
    psFb->OP =
        psIn->eOpcode == IISP_READ_STENCIL ? FEEDBACK_OP_READ_STENCIL : FEEDBACK_OP_READ_DEPTH;
    // The result register goes in SRC2_REG, although the field is named as a source.
    EncodeDest(psState, psIn, 0, &psFb->SRC2_REG);
}

// Passes the argument's type and number straight to EncodeCoeffSet instead of going through
// EncodeArg, and checks the index first because the argument count varies between instructions.
void EncodeCoeffArg(COMPILER_STATE *psState, const INST *psIn, uint32_t uArg, ISA_REGISTER *psOut)
{
    QLU_ASSERT(psState, uArg < GetArgumentCount(psIn));
    EncodeCoeffSet(psState, psIn->asArg[uArg].uType, psIn->asArg[uArg].uNumber, psOut);
}

/* A shared register, or no register for an unused source. */
ISA_REGISTER SharedOrNone(COMPILER_STATE *psState, const INST *psIn, uint32_t uArg)
{
    // Unlike ArgOrNone, this tests for the shared type, so any other kind of register would
    // silently become no register. AssembleIterate therefore asserts that a source which is not
    // shared is unused.
    ISA_REGISTER sReg = IsaNoRegister();
    if (psIn->asArg[uArg].uType == QLU_REGTYPE_SHARED)
        EncodeArg(psState, psIn, uArg, &sReg);
    return sReg;
}

void AssembleIterate(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, psIn->eOpcode == IFITERATION || psIn->eOpcode == IFITERATIONP);
    BeginRecord(psState, psIn, psHwInst, ISA_ITR, false);
    ISA_INST_ITR *psItr = &psHwInst->sInst.u.sITRInst;
    const ITERATION_PARAMS *psParams = psIn->u.psIteration;
    EncodeCoeffArg(psState, psIn, FITERATION_COEFF_ARG_START, &psItr->COEFF0_REG);
    psItr->SRC0_REG = ArgOrNone(psState, psIn, FITERATION_INDEX_ARG);
    psItr->SRC1_REG = IsaNoRegister();
    // The projected form's CTRL0 is 1 to 3, which leaves 0 to mark an iteration without a second
    // coefficient set. COEFF1 is still given coefficient 0 in that case, so the field is never
    // left unset.
    if (psIn->eOpcode == IFITERATIONP) {
        EncodeCoeffArg(psState, psIn, ITERATIONP_COEFF_ARGINDEX, &psItr->COEFF1_REG);
        QLU_ASSERT(psState, psParams->uWord >= 1 && psParams->uWord <= 3);
        psItr->CTRL0 = psParams->uWord;
    } else {
        EncodeCoeffSet(psState, QLU_REGTYPE_COEFFICIENT, 0, &psItr->COEFF1_REG);
        psItr->CTRL0 = 0;
    }
    QLU_ASSERT(psState, psIn->uDestCount >= 1);
    QLU_ASSERT(psState, psIn->asDest[0].uType == QLU_REGTYPE_HWTEMP);
    EncodeDest(psState, psIn, 0, &psItr->DST0_REG);
    QLU_ASSERT(psState, psParams->uMode <= 2);
    psItr->CTRL1 = psParams->uMode;
    psItr->FLAG1 = psParams->abFlags[0] ? 1 : 0;
    psItr->CTRL2 = 0;
    // The largest repeat count is stored as 0 and smaller ones as themselves. A real count of 0
    // must be refused here, or it would be encoded as the maximum. Counts above the maximum are
    // refused by the next check.
    QLU_ASSERT(psState, psIn->u.psIteration->uRepeat > 0);
    if (psParams->uRepeat >= KVT_MAX_ITERATION_REPEAT_COUNT)
        QLU_ASSERT(psState, psIn->u.psIteration->uRepeat == KVT_MAX_ITERATION_REPEAT_COUNT);
    psItr->REPEAT = psParams->uRepeat == KVT_MAX_ITERATION_REPEAT_COUNT ? 0 : psParams->uRepeat;
    const ARG *psSampleMaskIn = &psIn->asArg[ITERATION_SAMPLEMASK_ARGINDEX];
    if (psSampleMaskIn->uType != QLU_REGTYPE_SHARED)
        QLU_ASSERT(psState, psSampleMaskIn->uType == QLU_REGTYPE_UNUSEDSOURCE);
    psItr->SAMPLEMASK_REG = SharedOrNone(psState, psIn, ITERATION_SAMPLEMASK_ARGINDEX);
    const ARG *psFSCIn = &psIn->asArg[ITERATION_FSC_ARGINDEX];
    if (psFSCIn->uType != QLU_REGTYPE_SHARED)
        QLU_ASSERT(psState, psFSCIn->uType == QLU_REGTYPE_UNUSEDSOURCE);
    psItr->FSC_REG = SharedOrNone(psState, psIn, ITERATION_FSC_ARGINDEX);
    psItr->FLAG0 = psParams->bF16Dest ? 1 : 0;
}

} // namespace

// Encodes the record once with FLAG1 set and once with it clear, and returns the larger size:
// sizes of 3 and 4 words would give 4. Each must lie between 1 and 4 words, where 0 would mean
// that the encoding failed. The record itself is not changed.
uint32_t GetPsbWriteMaxLength(COMPILER_STATE *psState, const HW_INST *psOut)
{
    QLU_ASSERT(psState, psOut->sInst.uInstType == ISA_PSB_WR);
    uint32_t uLastTrueSize = PsbWriteLength(psState, psOut, true);
    QLU_ASSERT(psState,
               uLastTrueSize > 0 && uLastTrueSize <= KVT_QLUINST_MAX_INSTRUCTIONGROUP_SIZE);
    uint32_t uLastFalseSize = PsbWriteLength(psState, psOut, false);
    QLU_ASSERT(psState,
               uLastFalseSize > 0 && uLastFalseSize <= KVT_QLUINST_MAX_INSTRUCTIONGROUP_SIZE);
    return uLastTrueSize > uLastFalseSize ? uLastTrueSize : uLastFalseSize;
}

// Chooses the assembler by opcode. Opcodes that share a case are told apart again inside their
// handler, so adding one to a group means extending that handler's own opcode tests as well.
void AssemblePixelInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    switch (psIn->eOpcode) {
    case IPOUTWRITE:
        AssemblePOutWrite(psState, psIn, psHwInst);
        return;
    case IPSB_BLEND:
        AssemblePSBBlend(psState, psIn, psHwInst);
        return;
    // This opcode is the pixel-output read, the counterpart of IPOUTWRITE.
    case IOPCODE_3:
        AssemblePOutRead(psState, psIn, psHwInst);
        return;
    case IISPFEEDBACK:
    case IISPCFB:
        AssembleIspFeedback(psState, psIn, psHwInst);
        return;
    case IISP_READ_STENCIL:
    case IISP_READ_DEPTH:
        AssembleDepthStencilRead(psState, psIn, psHwInst);
        return;
    case IFITERATION:
    case IFITERATIONP:
        AssembleIterate(psState, psIn, psHwInst);
        return;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL,
                  "not a pixel-output, ISP feedback or iteration instruction");
    }
}
