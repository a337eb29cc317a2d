/*
 * The stage wiring of IGROUPBITWISE. A group routes its four source slots
 * into a mask stage, a shift stage, a direct table input and slot 0's table
 * input, and shifts the result by slot 0; the register-bank code restricts
 * which slot a source may take by the places that read it, and only a slot
 * feeding one table input directly may be exchanged freely. A stage whose
 * operation is outside its range reads nothing, so a record the grouping has
 * not yet filled reports no uses.
 */
#include "opt/groupbitwise.h"

#include "check.h"
#include "ir/insttab.h"

namespace {

// Answers which stages of a bitwise group read a source slot, and rewrites the slot wiring and the
// lookup table to match a change of sources. GetBitwisePipelineInputUses collects a slot's readers
// as a mask, and GetSingleBitwisePipelineInput turns that mask into a table input when the slot
// has one direct use. InvertBitwisePipelineInput relies on that answer to absorb an inversion into
// the table. RemapLUT does the table rewriting for both inversion and input swaps, while
// RemapGroupBitwiseSources moves the sources together with the fields that name them.
bool MaskStageActive(const BITWISE_GROUP_PARAMS *psParams)
{
    return psParams->eMSK_MLB_OP < ISA_BIT_MSK_MLB_OP_ECOUNT;
}

bool ShiftStageActive(const BITWISE_GROUP_PARAMS *psParams)
{
    return psParams->eSH_OP < ISA_BIT_SH_OP_ECOUNT;
}

bool FinalShiftActive(const BITWISE_GROUP_PARAMS *psParams)
{
    return psParams->eShiftOp != BITWISE_FINAL_SHIFT_NONE &&
           psParams->eShiftOp <= BITWISE_FINAL_SHIFT_LAST;
}

/* The count stage reads the shift stage's value, through the stage or straight from sSH_E. */
bool CountStageReadsShiftValue(const BITWISE_GROUP_PARAMS *psParams)
{
    // The comparison relies on enum order: each eCNT_G value up to ISA_BIT_CNT_G_E counts as a
    // read of the shift value.
    return psParams->eCountOp < BITWISE_COUNT_IDLE && psParams->eCNT_G <= ISA_BIT_CNT_G_E;
}

bool DestUsed(const INST *psInst, uint32_t uDest)
{
    return uDest < psInst->uDestCount && psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST;
}

bool TestedResultUsed(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest,
                      uint32_t uTestEnable)
{
    if (psInst->eOpcode != IGROUPBITWISE) {
        QLU_ASSERT(psState, DestUsed(psInst, uDest));
        return true;
    }
    // Destination 2 keeps a result alive even when that result's own destination is unused,
    // provided uTestEnable selects it. With destinations 0 and 1 unused, destination 2 used and
    // uTestEnable 1, D0 counts as used and D1 does not.
    return DestUsed(psInst, uDest) ||
           (DestUsed(psInst, 2) && psInst->u.psGroupBitwise->uTestEnable == uTestEnable);
}

// An undefined slot stays undefined, and a slot whose map entry is QLU_UNDEF becomes undefined.
void RemapSlot(COMPILER_STATE *psState, uint32_t *puSlot, const uint32_t *auMap)
{
    if (*puSlot == QLU_UNDEF)
        return;
    QLU_ASSERT(psState, *puSlot < PIP_ALU_SOURCE_COUNT);
    *puSlot = auMap[*puSlot];
}

} // namespace

void GetBitwisePipelineInputUses(const BITWISE_GROUP_PARAMS *psParams, uint32_t uSlot,
                                 uint32_t *puMask)
{
    uint32_t uMask = 0;
    // The final shift and the S0 table input have no slot field of their own; they are tied to
    // slot 0.
    if (uSlot == 0 && FinalShiftActive(psParams))
        uMask |= BITWISE_USE_FINAL_SHIFT;
    if (MaskStageActive(psParams)) {
        if (psParams->sMSK_MLB_A.uSrc == uSlot)
            uMask |= BITWISE_USE_MSK_A;
        if (psParams->sMSK_MLB_B.uSrc == uSlot)
            uMask |= BITWISE_USE_MSK_B;
    }
    if (ShiftStageActive(psParams)) {
        if (psParams->sSH_C.uSrc == uSlot)
            uMask |= BITWISE_USE_SH_C;
        if (psParams->sSH_E.uSrc == uSlot)
            uMask |= BITWISE_USE_SH_E;
    }
    if (psParams->uLUT_F == uSlot)
        uMask |= BITWISE_USE_LUT_F;
    if (uSlot == 0 && psParams->abLUTInputUsed[LUT_INPUT_S0])
        uMask |= BITWISE_USE_LUT_S0;
    *puMask = uMask;
}

bool GetSingleBitwisePipelineInput(const BITWISE_GROUP_PARAMS *psParams, uint32_t uSlot,
                                   uint32_t *peInput)
{
    uint32_t uMask;
    GetBitwisePipelineInputUses(psParams, uSlot, &uMask);
    // The whole mask is compared, so a slot with two uses falls to the default. A slot read as
    // both SH_E and LUT_F, for instance, has two bits set and is refused, as is a slot with no
    // use. MSK_A and SH_C are refused even as the sole use.
    switch (uMask) {
    case BITWISE_USE_MSK_B:
        if (psParams->eMSK_MLB_OP != ISA_BIT_MSK_MLB_OP_BYP)
            return false;
        *peInput = LUT_INPUT_MSK;
        return true;
    case BITWISE_USE_SH_E:
        // Even with the shift stage in BYP, a count stage reading the same value would see a
        // change that the table cannot make up for.
        if (psParams->eSH_OP != ISA_BIT_SH_OP_BYP || CountStageReadsShiftValue(psParams))
            return false;
        *peInput = LUT_INPUT_SH;
        return true;
    case BITWISE_USE_LUT_F:
        *peInput = LUT_INPUT_F;
        return true;
    case BITWISE_USE_LUT_S0:
        *peInput = LUT_INPUT_S0;
        return true;
    default:
        return false;
    }
}

// Rewrites the table so that it gives the same result once the slot's source is inverted. A table
// that follows input 0 alone, 0xAAAA, becomes 0x5555 when that input is negated. With bCheckOnly,
// or when false is returned, the record is left unchanged.
bool InvertBitwisePipelineInput(COMPILER_STATE *psState, BITWISE_GROUP_PARAMS *psParams,
                                uint32_t uSlot, bool bCheckOnly)
{
    uint32_t eInput;
    if (!GetSingleBitwisePipelineInput(psParams, uSlot, &eInput))
        return false;
    if (bCheckOnly)
        return true;
    const uint32_t aeSame[LUT_INPUT_COUNT] = {LUT_INPUT_MSK, LUT_INPUT_SH, LUT_INPUT_F,
                                              LUT_INPUT_S0};
    bool abNegate[LUT_INPUT_COUNT] = {};
    abNegate[eInput] = true;
    psParams->uLUT = RemapLUT(psState, psParams->uLUT, aeSame, abNegate);
    return true;
}

bool IsBitwiseD0Used(COMPILER_STATE *psState, const INST *psInst)
{
    return TestedResultUsed(psState, psInst, 0, 1);
}

bool IsBitwiseD1Used(COMPILER_STATE *psState, const INST *psInst)
{
    return TestedResultUsed(psState, psInst, 1, 0);
}

void RemapGroupParamSources(COMPILER_STATE *psState, BITWISE_GROUP_PARAMS *psParams,
                            const uint32_t auMap[PIP_ALU_SOURCE_COUNT])
{
    uint32_t uSlot0Uses;
    GetBitwisePipelineInputUses(psParams, 0, &uSlot0Uses);
    // These uses cannot be redirected by changing a field, so a slot 0 they read has to stay where
    // it is.
    if ((uSlot0Uses & (BITWISE_USE_FINAL_SHIFT | BITWISE_USE_LUT_S0)) != 0)
        QLU_ASSERT(psState, auMap[0] == 0);
    // The fields are remapped whether or not their stage is active, so each must hold QLU_UNDEF or
    // a valid slot even in an idle stage.
    RemapSlot(psState, &psParams->sMSK_MLB_A.uSrc, auMap);
    RemapSlot(psState, &psParams->sMSK_MLB_B.uSrc, auMap);
    RemapSlot(psState, &psParams->sSH_C.uSrc, auMap);
    RemapSlot(psState, &psParams->sSH_E.uSrc, auMap);
    RemapSlot(psState, &psParams->uLUT_F, auMap);
}

void RemapGroupBitwiseSources(COMPILER_STATE *psState, INST *psInst,
                              const uint32_t auMap[PIP_ALU_SOURCE_COUNT])
{
    QLU_ASSERT(psState, psInst->eOpcode == IGROUPBITWISE);
    RemapGroupParamSources(psState, psInst->u.psGroupBitwise, auMap);
    ARG asOld[PIP_ALU_SOURCE_COUNT];
    // All sources are copied out and cleared before any is written back, since old and new slots
    // overlap. With the map {0, 2, 1, 3}, writing slot 1 into slot 2 directly would lose the old
    // slot 2.
    for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
        asOld[uSlot] = psInst->asArg[uSlot];
        SetSrcUnused(psState, psInst, uSlot);
    }
    for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
        // A source without a new slot is dropped. If two old slots map to one new slot, the later
        // one wins, so they should hold the same source.
        if (auMap[uSlot] == QLU_UNDEF)
            continue;
        QLU_ASSERT(psState, auMap[uSlot] < PIP_ALU_SOURCE_COUNT);
        SetSrcFromArg(psState, psInst, auMap[uSlot], &asOld[uSlot]);
    }
}

// aeInputMap gives, for each old input, the new input that now carries its value. Two old inputs
// may share one new input: 0x8888, the AND of inputs 0 and 1, becomes 0xAAAA when both map to
// input 0 and the others keep their places.
uint32_t RemapLUT(COMPILER_STATE *psState, uint32_t uLUT,
                  const uint32_t aeInputMap[LUT_INPUT_COUNT], const bool abNegate[LUT_INPUT_COUNT])
{
    const uint32_t uRows = 1u << LUT_INPUT_COUNT;
    for (uint32_t uOld = 0; uOld < LUT_INPUT_COUNT; uOld++) {
        uint32_t eRemapInput = aeInputMap[uOld];
        if (eRemapInput != LUT_INPUT_UNDEF)
            QLU_ASSERT(psState, eRemapInput < LUT_INPUT_COUNT);
    }
    uint32_t uNewLUT = 0;
    // Works backwards from each new row to the old row that the same input values would have
    // selected, then copies that row's bit. Swapping inputs 0 and 1 of table 0x0002 makes new row
    // 2 look up old row 1, giving 0x0004.
    for (uint32_t uRow = 0; uRow < uRows; uRow++) {
        uint32_t uOldRow = 0;
        for (uint32_t uOld = 0; uOld < LUT_INPUT_COUNT; uOld++) {
            // An unmapped old input reads as 0 and its negate flag is ignored, so only the rows
            // where it is 0 survive.
            if (aeInputMap[uOld] == LUT_INPUT_UNDEF)
                continue;
            uint32_t uBit = (uRow >> aeInputMap[uOld]) & 1u;
            if (abNegate[uOld])
                uBit ^= 1u;
            uOldRow |= uBit << uOld;
        }
        uNewLUT |= ((uLUT >> uOldRow) & 1u) << uRow;
    }
    return uNewLUT;
}

// Changes the table alone; whatever feeds the two inputs must be exchanged as well to keep the
// result. With eA equal to eB the map stays the identity.
uint32_t SwapLUTInputs(COMPILER_STATE *psState, uint32_t uLUT, uint32_t eA, uint32_t eB)
{
    QLU_ASSERT(psState, eA < LUT_INPUT_COUNT && eB < LUT_INPUT_COUNT);
    uint32_t aeMap[LUT_INPUT_COUNT] = {0, 1, 2, 3};
    aeMap[eA] = eB;
    aeMap[eB] = eA;
    const bool abNegate[LUT_INPUT_COUNT] = {};
    return RemapLUT(psState, uLUT, aeMap, abNegate);
}
