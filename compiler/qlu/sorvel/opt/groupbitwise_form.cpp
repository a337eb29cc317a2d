/*
 * Forming bitwise groups. The bitwise pipeline computes, in one instruction,
 * a truth table over four inputs (a mask stage, a shift stage, a direct
 * input and slot 0), a count of the shift stage's value and a final shift of
 * the table's result by slot 0. Late in the pipeline each logic, shift, mask
 * and count instruction of a block becomes a group, which then swallows the
 * single-use logic instructions that compute its sources and takes a left
 * shift of its result into its shift stage. The former works on a copy of
 * the group whose stage fields name candidate sources; only when every
 * candidate has found a slot (a maximum-weight matching over the slots that
 * may read it) is the instruction rewritten, so a group that does not fit
 * leaves the block as it was.
 */
#include "opt/groupbitwise.h"

#include <string.h>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instbank.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/inthw.h"
#include "opt/matching.h"
#include "opt/regpack.h"
#include "usedef.h"

namespace {

/* Register types from this one on do not name a bank. */
const uint32_t kFirstNonBankType = 29;

bool IsUnusedArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_UNUSEDSOURCE;
}

bool IsImmediateArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE;
}

ARG UnusedArg()
{
    ARG s;
    InitArg(&s);
    s.uType = QLU_REGTYPE_UNUSEDSOURCE;
    return s;
}

bool CountStageActive(const BITWISE_GROUP_PARAMS *psParams)
{
    return psParams->eCountOp < BITWISE_COUNT_IDLE;
}

bool FinalShiftInUse(const BITWISE_GROUP_PARAMS *psParams)
{
    return psParams->eShiftOp != BITWISE_FINAL_SHIFT_NONE;
}

/* The shift stage's input 1 is not free for a table source: the stage computes, or its bypassed
 * value is what the count stage counts. */
bool ShiftStageReserved(const BITWISE_GROUP_PARAMS *psParams)
{
    if (psParams->eSH_OP < ISA_BIT_SH_OP_BYP)
        return true;
    return psParams->eSH_OP == ISA_BIT_SH_OP_BYP && CountStageActive(psParams);
}

/* A record with every stage idle, no table input and no final shift. */
void InitIdleParams(BITWISE_GROUP_PARAMS *psParams)
{
    memset(psParams, 0, sizeof(*psParams));
    psParams->sMSK_MLB_A = {QLU_UNDEF, 0};
    psParams->sMSK_MLB_B = {QLU_UNDEF, 0};
    psParams->eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_ECOUNT;
    psParams->sSH_C = {QLU_UNDEF, 0};
    psParams->sSH_E = {QLU_UNDEF, 0};
    psParams->eSH_OP = ISA_BIT_SH_OP_ECOUNT;
    psParams->uLUT_F = QLU_UNDEF;
    psParams->eCNT_G = ISA_BIT_CNT_G_SH;
    psParams->eCountOp = BITWISE_COUNT_IDLE;
    psParams->eShiftOp = BITWISE_FINAL_SHIFT_NONE;
}

void InitEmptyState(BITWISE_GROUP_STATE *psGroup)
{
    for (uint32_t u = 0; u < PIP_ALU_SOURCE_COUNT; u++) {
        psGroup->asSrcs[u].sArg = UnusedArg();
        psGroup->asSrcs[u].eInput = LUT_INPUT_UNDEF;
        psGroup->auSrcRemap[u] = u;
    }
    for (uint32_t &uMap : psGroup->auLUTMap)
        uMap = QLU_UNDEF;
    InitIdleParams(&psGroup->sParams);
}

/* Candidate u holds nothing and nothing reads it: a placeholder waiting for a substitution has
 * a table input, a stage operand a stage field. */
bool IsFreeCandidate(const BITWISE_GROUP_STATE *psGroup, uint32_t u)
{
    const BITWISE_GROUP_PARAMS *psParams = &psGroup->sParams;
    const BITWISE_GROUP_SOURCE *psSrc = &psGroup->asSrcs[u];
    bool bStageReads = psParams->sMSK_MLB_A.uSrc == u || psParams->sMSK_MLB_B.uSrc == u ||
                       psParams->sSH_C.uSrc == u || psParams->sSH_E.uSrc == u ||
                       psParams->uLUT_F == u;
    return IsUnusedArg(&psSrc->sArg) && psSrc->eInput == LUT_INPUT_UNDEF && !bStageReads;
}

/* Makes candidate uCand feed input eInput directly, through the stage that input names. */
void WireInput(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t uCand,
               uint32_t eInput)
{
    BITWISE_GROUP_PARAMS *psParams = &psGroup->sParams;
    QLU_ASSERT(psState, psGroup->auLUTMap[eInput] == QLU_UNDEF);
    psGroup->auLUTMap[eInput] = uCand;
    psGroup->asSrcs[uCand].eInput = eInput;
    switch (eInput) {
    case LUT_INPUT_MSK:
        psParams->sMSK_MLB_B = {uCand, 0};
        psParams->eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_BYP;
        break;
    case LUT_INPUT_SH:
        psParams->sSH_E = {uCand, 0};
        psParams->eSH_OP = ISA_BIT_SH_OP_BYP;
        break;
    case LUT_INPUT_F:
        psParams->uLUT_F = uCand;
        break;
    default:
        QLU_ASSERT(psState, eInput == LUT_INPUT_S0 && uCand == 0);
        break;
    }
}

/* Frees input eInput and the stage that only passed its source on; IASRMLB's top bit keeps the
 * mask stage's first input. */
void UnwireInput(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t eInput)
{
    BITWISE_GROUP_PARAMS *psParams = &psGroup->sParams;
    uint32_t uCand = psGroup->auLUTMap[eInput];
    if (uCand < PIP_ALU_SOURCE_COUNT)
        psGroup->asSrcs[uCand].eInput = LUT_INPUT_UNDEF;
    psGroup->auLUTMap[eInput] = QLU_UNDEF;
    if (eInput == LUT_INPUT_SH) {
        psParams->eSH_OP = ISA_BIT_SH_OP_ECOUNT;
        psParams->sSH_E = {QLU_UNDEF, 0};
    } else if (eInput == LUT_INPUT_MSK) {
        QLU_ASSERT(psState, psParams->eMSK_MLB_OP == ISA_BIT_MSK_MLB_OP_BYP);
        psParams->sMSK_MLB_B = {QLU_UNDEF, 0};
        if (psParams->sMSK_MLB_A.uSrc == QLU_UNDEF)
            psParams->eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_ECOUNT;
    } else if (eInput == LUT_INPUT_F) {
        psParams->uLUT_F = QLU_UNDEF;
    }
}

/* Whether the candidate's argument could be read by the group in uSlot: immediates and unused
 * candidates anywhere, registers where a bank they may take is readable. */
bool CandidateFitsSlot(COMPILER_STATE *psState, INST *psGroupInst, const ARG *psArg, uint32_t uSlot)
{
    if (IsUnusedArg(psArg) || IsImmediateArg(psArg))
        return true;
    uint32_t uNumber;
    uint32_t uTypeMask = GetArgRegisterTypeMask(psState, psArg, &uNumber);
    for (uint32_t eType = 0; eType < kFirstNonBankType; eType++) {
        if ((uTypeMask & (1u << eType)) != 0 &&
            CanUseSrc(psState, psGroupInst, uSlot, eType, uNumber))
            return true;
    }
    return false;
}

/* The one place candidate uCand is read at, when that place is its table input. */
bool FeedsOnlyItsInput(const BITWISE_GROUP_STATE *psGroup, uint32_t uCand)
{
    uint32_t eInput;
    return GetSingleBitwisePipelineInput(&psGroup->sParams, uCand, &eInput) &&
           eInput == psGroup->asSrcs[uCand].eInput && psGroup->auLUTMap[eInput] == uCand;
}

/* The instruction's sources are values no instruction between it and the group changes; a
 * swallowed instruction must write SSA data too, as it goes. */
bool ReadsOnlySSAData(COMPILER_STATE *psState, const INST *psInst, bool bWhole)
{
    if (bWhole)
        return !IsInstReferencingNonSSAData(psState, psInst);
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        if (IsNonSSAArg(psState, psInst, &psInst->asArg[uSrc]))
            return false;
    }
    return true;
}

/* The value the substituted operation computes from its operands' bits. */
uint32_t EvalLogicBit(COMPILER_STATE *psState, uint32_t eOpcode, uint32_t uA, uint32_t uB)
{
    switch (eOpcode) {
    case IMOV:
        return uA;
    case IAND:
        return uA & uB;
    case IXOR:
        return uA ^ uB;
    case IOR:
        return uA | uB;
    case INOT:
        return uA ^ 1u;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "eOpcode is a logic operation");
    }
}

/* The substitution on the working copy; the instruction is rewritten by the caller. */
bool SubstituteIntoState(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t eOpcode,
                         INST *psDefInst, uint32_t uCand, bool bSwallowed, INST **apsNotInsts)
{
    BITWISE_GROUP_PARAMS *psParams = &psGroup->sParams;
    uint32_t eSubstInput = psGroup->asSrcs[uCand].eInput;
    QLU_ASSERT(psState, eSubstInput < LUT_INPUT_COUNT);
    if (!ReadsOnlySSAData(psState, psDefInst, bSwallowed))
        return false;
    uint32_t uSubstArgCount = eOpcode == IMOV || eOpcode == INOT ? 1 : 2;
    BITWISE_GROUP_SOURCE asNewSrcs[2];
    QLU_ASSERT(psState, uSubstArgCount <= ARRAY_SIZE(asNewSrcs));
    /* A shift substitutes its value, its first source, as a move. */
    if (psDefInst->eOpcode == eOpcode)
        QLU_ASSERT(psState, GetArgumentCount(psDefInst) <= ARRAY_SIZE(asNewSrcs));
    QLU_ASSERT(psState, g_psInstDesc[eOpcode].uDefaultArgumentCount == uSubstArgCount);

    /* The slot's source goes, and with it the stage that only passed it on. */
    psGroup->asSrcs[uCand].sArg = UnusedArg();
    UnwireInput(psState, psGroup, eSubstInput);

    uint32_t auNewCand[2], auNewInput[2];
    bool abNegate[2] = {};
    for (uint32_t uSrc = 0; uSrc < uSubstArgCount; uSrc++) {
        if (!AddDefSourceToGroup(psState, psGroup, psDefInst, uSrc, true, &auNewCand[uSrc],
                                 &abNegate[uSrc]))
            return false;
        BITWISE_GROUP_SOURCE *psNew = &psGroup->asSrcs[auNewCand[uSrc]];
        if (psNew->eInput == LUT_INPUT_UNDEF) {
            /* The count stage's bypassed value is not a free table input. */
            uint32_t eUnusedInput = LUT_INPUT_UNDEF;
            for (uint32_t eIn = 0; eIn < LUT_INPUT_COUNT; eIn++) {
                if (psGroup->auLUTMap[eIn] == QLU_UNDEF &&
                    !(eIn == LUT_INPUT_SH && ShiftStageReserved(psParams))) {
                    eUnusedInput = eIn;
                    break;
                }
            }
            if (eUnusedInput == LUT_INPUT_UNDEF)
                return false;
            psGroup->auLUTMap[eUnusedInput] = auNewCand[uSrc];
            psNew->eInput = eUnusedInput;
        }
        auNewInput[uSrc] = psNew->eInput;
        if (apsNotInsts != NULL && abNegate[uSrc] && !IsImmediateArg(&psDefInst->asArg[uSrc]))
            apsNotInsts[uSrc] = GetArgDefInst(psState, &psDefInst->asArg[uSrc], NULL);
    }

    uint32_t uNewLUT = 0;
    for (uint32_t uRow = 0; uRow < (1u << LUT_INPUT_COUNT); uRow++) {
        uint32_t auBit[2] = {};
        for (uint32_t uSrc = 0; uSrc < uSubstArgCount; uSrc++)
            auBit[uSrc] = ((uRow >> auNewInput[uSrc]) & 1u) ^ (abNegate[uSrc] ? 1u : 0u);
        uint32_t uValue = EvalLogicBit(psState, eOpcode, auBit[0], auBit[1]);
        uint32_t uOldRow = (uRow & ~(1u << eSubstInput)) | (uValue << eSubstInput);
        uNewLUT |= ((psParams->uLUT >> uOldRow) & 1u) << uRow;
    }
    psParams->uLUT = uNewLUT;
    return true;
}

/* Deletes an instruction whose results nothing reads any more. */
void FreeIfUnused(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst == NULL || psInst->psBlock == NULL)
        return;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType != QLU_REGTYPE_UNUSEDDEST &&
            (psDest->uType != QLU_REGTYPE_TEMP || RegisterHasUses(psState, psDest)))
            return;
    }
    RemoveAndFreeInst(psState, psInst);
}

bool IsLogicalClass(uint32_t eOpcode)
{
    return eOpcode == IAND || eOpcode == IXOR || eOpcode == IOR || eOpcode == INOT;
}

/* The final shift a shift-class opcode becomes, or BITWISE_FINAL_SHIFT_NONE. */
uint32_t FinalShiftOf(uint32_t eOpcode)
{
    switch (eOpcode) {
    case ISHL:
        return 1;
    case ISHR:
        return 2;
    case IASR:
        return 3;
    case IASR16:
        return 4;
    case IASRMLB:
        return 5;
    case IROL32:
        return 6;
    default:
        return BITWISE_FINAL_SHIFT_NONE;
    }
}

/* The count operation of a count-class opcode, or BITWISE_COUNT_IDLE. */
uint32_t CountOpOf(uint32_t eOpcode)
{
    switch (eOpcode) {
    case ILASTSETBIT_FROM_MSB:
        return 3;
    case ILASTSETBIT_S:
        return 2;
    case ILASTSETBIT:
        return 1;
    case ICOUNTBITS:
        return 0;
    default:
        return BITWISE_COUNT_IDLE;
    }
}

/* The shift stage's operation for an opcode it can take, or ISA_BIT_SH_OP_ECOUNT. */
uint32_t ShiftStageOpOf(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IBITINTERLEAVE:
        return 0;
    case IREV:
        return 1;
    case ISHL:
        return ISA_BIT_SH_OP_SHL;
    default:
        return ISA_BIT_SH_OP_ECOUNT;
    }
}

/* Gives psDefInst's operation to the shift stage: its value into sSH_E, its second operand (if
 * any) into sSH_C. */
bool TakeShiftStage(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, INST *psDefInst)
{
    BITWISE_GROUP_PARAMS *psParams = &psGroup->sParams;
    uint32_t uValue = FindOrAddGroupSource(psState, psGroup, &psDefInst->asArg[0], NULL, NULL);
    if (uValue == QLU_UNDEF)
        return false;
    psParams->sSH_E = {uValue, 0};
    psParams->sSH_C = {QLU_UNDEF, 0};
    if (GetArgumentCount(psDefInst) > 1) {
        uint32_t uCount = FindOrAddGroupSource(psState, psGroup, &psDefInst->asArg[1], NULL, NULL);
        if (uCount == QLU_UNDEF)
            return false;
        psParams->sSH_C = {uCount, 0};
    }
    psParams->eSH_OP = ShiftStageOpOf(psDefInst->eOpcode);
    return true;
}

/* A fresh group in place of psInst, or NULL when its class has none or it does not fit. */
INST *CreateGroup(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    if ((g_psInstDesc[eOpcode].uFlags2 & DESC_FLAGS2_BITWISE) == 0 || psInst->uDestCount != 1)
        return NULL;
    uint32_t eFinalShift = FinalShiftOf(eOpcode);
    uint32_t eCountOp = CountOpOf(eOpcode);
    bool bLogical = IsLogicalClass(eOpcode);
    if (eFinalShift == BITWISE_FINAL_SHIFT_NONE && eCountOp == BITWISE_COUNT_IDLE && !bLogical &&
        eOpcode != IREV && eOpcode != IOPCODE_140)
        return NULL;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        uint32_t eType = psInst->asArg[uSrc].uType;
        if (eType == QLU_REGTYPE_REGARRAY || eType == QLU_REGTYPE_WHOLEARRAY)
            return NULL;
    }

    BITWISE_GROUP_STATE sGroup;
    InitEmptyState(&sGroup);
    BITWISE_GROUP_PARAMS *psParams = &sGroup.sParams;
    INST *psShiftDef = NULL;
    INST *apsNotInsts[2] = {};
    bool bOk = true;
    if (eFinalShift != BITWISE_FINAL_SHIFT_NONE || bLogical) {
        uint32_t uFirstFree = 0;
        if (!bLogical) {
            /* The count in slot 0; IASRMLB's top bit goes to the mask stage's first input. */
            uint32_t uCountSrc = eOpcode == IASRMLB ? 2 : 1;
            sGroup.asSrcs[0].sArg = psInst->asArg[uCountSrc];
            uFirstFree = 1;
            if (eOpcode == IASRMLB) {
                sGroup.asSrcs[1].sArg = psInst->asArg[1];
                psParams->sMSK_MLB_A = {1, 0};
                uFirstFree = 2;
            }
            psParams->eShiftOp = eFinalShift;
        }
        /* A placeholder in the first free slot feeds input 0; the value is substituted into it. */
        WireInput(psState, &sGroup, uFirstFree, LUT_INPUT_MSK);
        psParams->uLUT = 0xAAAA;
        bOk = SubstituteIntoState(psState, &sGroup, bLogical ? eOpcode : (uint32_t)IMOV, psInst,
                                  uFirstFree, false, apsNotInsts);
    } else if (eOpcode == IREV) {
        sGroup.asSrcs[0].sArg = psInst->asArg[0];
        psParams->sSH_E = {0, 0};
        psParams->eSH_OP = 1;
        psParams->uLUT = 0xCCCC;
        sGroup.auLUTMap[LUT_INPUT_SH] = LUT_MAP_OPERATION;
    } else if (eCountOp != BITWISE_COUNT_IDLE) {
        psParams->eCountOp = eCountOp;
        psParams->eCNT_G = ISA_BIT_CNT_G_SH;
        uint32_t uDefDest;
        INST *psDef = GetSrcSingleUseDefInstSamePredicate(psState, psInst, 0, &uDefDest);
        if (psDef != NULL && uDefDest == 0 && psDef->uDestCount == 1 &&
            ShiftStageOpOf(psDef->eOpcode) != ISA_BIT_SH_OP_ECOUNT &&
            ReadsOnlySSAData(psState, psDef, true) && TakeShiftStage(psState, &sGroup, psDef)) {
            psShiftDef = psDef;
        } else {
            InitEmptyState(&sGroup);
            psParams->eCountOp = eCountOp;
            psParams->eCNT_G = ISA_BIT_CNT_G_SH;
            sGroup.asSrcs[0].sArg = psInst->asArg[0];
            psParams->sSH_E = {0, 0};
            psParams->eSH_OP = ISA_BIT_SH_OP_BYP;
        }
    } else {
        QLU_ASSERT(psState, eOpcode == IOPCODE_140);
        bOk = SetMaskStageSources(psState, &sGroup, IOPCODE_140, &psInst->asArg[0],
                                  &psInst->asArg[1]);
        psParams->uLUT = 0xAAAA;
        sGroup.auLUTMap[LUT_INPUT_MSK] = LUT_MAP_OPERATION;
    }
    if (!bOk)
        return NULL;

    INST *psGroupInst = AllocInst(psState, psInst);
    SetOpcodeAndDestCount(psState, psGroupInst, IGROUPBITWISE, 3);
    for (uint32_t uSlot = 0; uSlot < GetArgumentCount(psGroupInst); uSlot++)
        SetSrcUnused(psState, psGroupInst, uSlot);
    SetDestUnused(psState, psGroupInst, 0);
    SetDestUnused(psState, psGroupInst, 1);
    SetDestUnused(psState, psGroupInst, 2);
    CopyInstPredicate(psState, psGroupInst, psInst);
    InsertInstBefore(psState, psInst->psBlock, psGroupInst, psInst);
    if (!AssignGroupSources(psState, &sGroup, psGroupInst)) {
        RemoveAndFreeInst(psState, psGroupInst);
        return NULL;
    }
    SetDestFromInstDest(psState, psGroupInst, eCountOp != BITWISE_COUNT_IDLE ? 1 : 0, psInst, 0);
    RemoveAndFreeInst(psState, psInst);
    if (psShiftDef != NULL)
        RemoveAndFreeInst(psState, psShiftDef);
    for (INST *psNot : apsNotInsts)
        FreeIfUnused(psState, psNot);
    return psGroupInst;
}

/* Swallows the single-use logic instructions that compute the group's sources. */
void GrowGroup(COMPILER_STATE *psState, INST *psGroupInst)
{
    bool bChanged = true;
    while (bChanged) {
        bChanged = false;
        for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT && !bChanged; uSlot++) {
            uint32_t uDefDest;
            INST *psDef =
                GetSrcSingleUseDefInstSamePredicate(psState, psGroupInst, uSlot, &uDefDest);
            if (psDef == NULL || uDefDest != 0 || psDef->uDestCount != 1 ||
                !IsLogicalClass(psDef->eOpcode) || !EqualPredicates(psDef, psGroupInst))
                continue;
            if (SubstituteIntoGroup(psState, psGroupInst, psDef->eOpcode, psDef, uSlot)) {
                RemoveAndFreeInst(psState, psDef);
                bChanged = true;
            }
        }
    }
}

/* Moves the source that feeds input eInput alone to an unused input (its wiring is settled by the
 * assignment); false when none is free or the source feeds more. */
bool MoveOffInput(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t eInput)
{
    uint32_t uCand = psGroup->auLUTMap[eInput];
    if (uCand >= PIP_ALU_SOURCE_COUNT || !FeedsOnlyItsInput(psGroup, uCand) ||
        CountStageActive(&psGroup->sParams))
        return false;
    for (uint32_t eFree = LUT_INPUT_F; eFree < LUT_INPUT_COUNT; eFree++) {
        if (psGroup->auLUTMap[eFree] != QLU_UNDEF)
            continue;
        BITWISE_GROUP_PARAMS *psParams = &psGroup->sParams;
        UnwireInput(psState, psGroup, eInput);
        psGroup->auLUTMap[eFree] = uCand;
        psGroup->asSrcs[uCand].eInput = eFree;
        psParams->uLUT = SwapLUTInputs(psState, psParams->uLUT, eInput, eFree);
        return true;
    }
    return false;
}

/* The table input eInput, read from source slot uSlot, is taken at the stage's input eStage,
 * which now computes the value: the table reads it there and the slot's old source goes. */
void ReadInputFromStage(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t eStage,
                        uint32_t eInput, uint32_t uSlot)
{
    if (eInput != eStage) {
        SwapLUTInputSource(psState, psGroup, eStage, eInput, uSlot);
        psGroup->sParams.uLUT = SwapLUTInputs(psState, psGroup->sParams.uLUT, eStage, eInput);
    }
    psGroup->asSrcs[uSlot].sArg = UnusedArg();
    UnwireInput(psState, psGroup, eStage);
    psGroup->auLUTMap[eStage] = LUT_MAP_OPERATION;
}

/* Gives the instruction computing a source that feeds one table input to the shift stage (a
 * left shift, a bit interleave or a reversal) or to the mask stage (a bit mask), when that stage
 * passes at most this source through. */
bool TakeDefIntoStage(COMPILER_STATE *psState, INST *psGroupInst, bool bShiftStage)
{
    const uint32_t eStageInput = bShiftStage ? LUT_INPUT_SH : LUT_INPUT_MSK;
    for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
        BITWISE_GROUP_STATE sGroup;
        LoadBitwiseGroupState(psState, psGroupInst, &sGroup);
        BITWISE_GROUP_PARAMS *psParams = &sGroup.sParams;
        if (bShiftStage) {
            if (psParams->eSH_OP < ISA_BIT_SH_OP_BYP || psParams->eCNT_G == ISA_BIT_CNT_G_E)
                continue;
            /* Another source passing through the stage moves to a free input first; the
             * assignment below refuses what does not fit. */
            if (psParams->eSH_OP == ISA_BIT_SH_OP_BYP && psParams->sSH_E.uSrc != uSlot &&
                !MoveOffInput(psState, &sGroup, LUT_INPUT_SH))
                continue;
        } else if (psParams->eMSK_MLB_OP == 0 || psParams->eShiftOp == 5 ||
                   (psParams->eMSK_MLB_OP == ISA_BIT_MSK_MLB_OP_BYP &&
                    psParams->sMSK_MLB_B.uSrc != uSlot)) {
            continue;
        }
        uint32_t eInput, uDefDest;
        if (!GetSingleBitwisePipelineInput(psParams, uSlot, &eInput) ||
            sGroup.auLUTMap[eInput] != uSlot)
            continue;
        INST *psDef = GetSrcSingleUseDefInstSamePredicate(psState, psGroupInst, uSlot, &uDefDest);
        if (psDef == NULL || uDefDest != 0 || psDef->uDestCount != 1 ||
            !EqualPredicates(psDef, psGroupInst) || !ReadsOnlySSAData(psState, psDef, true))
            continue;
        bool bFits = bShiftStage ? ShiftStageOpOf(psDef->eOpcode) != ISA_BIT_SH_OP_ECOUNT
                                 : psDef->eOpcode == IOPCODE_140;
        if (!bFits)
            continue;
        ReadInputFromStage(psState, &sGroup, eStageInput, eInput, uSlot);
        bool bOk = bShiftStage ? TakeShiftStage(psState, &sGroup, psDef)
                               : SetMaskStageSources(psState, &sGroup, IOPCODE_140,
                                                     &psDef->asArg[0], &psDef->asArg[1]);
        if (bOk && AssignGroupSources(psState, &sGroup, psGroupInst)) {
            RemoveAndFreeInst(psState, psDef);
            return true;
        }
    }
    return false;
}

/* Where a 5-bit value the mask or shift stage needs is read: a candidate and its byte. */
struct STAGE_VALUE {
    uint32_t uValue;
    BITWISE_STAGE_SOURCE sAt;
};

/* The byte of uWord whose low five bits are uValue, or QLU_UNDEF. */
uint32_t FindValueByte(uint32_t uWord, uint32_t uValue)
{
    for (uint32_t uByte = 0; uByte < 4; uByte++) {
        if (((uWord >> (8 * uByte)) & 31u) == uValue)
            return uByte;
    }
    return QLU_UNDEF;
}

uint32_t CountImmediates(const BITWISE_GROUP_STATE *psGroup)
{
    uint32_t uCount = 0;
    for (const BITWISE_GROUP_SOURCE &sSrc : psGroup->asSrcs)
        uCount += IsImmediateArg(&sSrc.sArg) ? 1 : 0;
    return uCount;
}

/* The candidates FindOrAddGroupSource could still give an argument. */
uint32_t CountFreeCandidates(const BITWISE_GROUP_STATE *psGroup)
{
    uint32_t uFree = 0;
    for (uint32_t u = 0; u < PIP_ALU_SOURCE_COUNT; u++)
        uFree += IsFreeCandidate(psGroup, u) ? 1 : 0;
    return uFree;
}

/* Finds every value in a byte of a source: the group's immediates first, then hardware
 * constants (the one supplying most of what is missing, again while any supplies some), and
 * last a new immediate holding the rest, one per byte. */
bool PlaceStageValues(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, STAGE_VALUE *asValues,
                      uint32_t uCount)
{
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        asValues[uIdx].sAt = {QLU_UNDEF, 0};
        for (uint32_t uCand = 0; uCand < PIP_ALU_SOURCE_COUNT; uCand++) {
            const ARG *psArg = &psGroup->asSrcs[uCand].sArg;
            uint32_t uByte = IsImmediateArg(psArg)
                                 ? FindValueByte(psArg->uNumber, asValues[uIdx].uValue)
                                 : QLU_UNDEF;
            if (uByte != QLU_UNDEF) {
                asValues[uIdx].sAt = {uCand, (int32_t)uByte};
                break;
            }
        }
    }
    auto fnMissing = [&](uint32_t uWord) {
        uint32_t uFound = 0;
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
            if (asValues[uIdx].sAt.uSrc == QLU_UNDEF &&
                FindValueByte(uWord, asValues[uIdx].uValue) != QLU_UNDEF)
                uFound++;
        }
        return uFound;
    };
    auto fnTake = [&](const ARG *psArg, uint32_t uWord) {
        uint32_t uCand = FindOrAddGroupSource(psState, psGroup, psArg, NULL, NULL);
        if (uCand == QLU_UNDEF)
            return false;
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
            uint32_t uByte = FindValueByte(uWord, asValues[uIdx].uValue);
            if (asValues[uIdx].sAt.uSrc == QLU_UNDEF && uByte != QLU_UNDEF)
                asValues[uIdx].sAt = {uCand, (int32_t)uByte};
        }
        return true;
    };
    for (;;) {
        uint32_t uMissing = 0;
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
            uMissing += asValues[uIdx].sAt.uSrc == QLU_UNDEF ? 1 : 0;
        if (uMissing == 0)
            return true;
        uint32_t uBest = QLU_UNDEF, uBestFound = 0;
        for (uint32_t uConst = 0; uConst < ISA_C_ECOUNT && uBestFound < uMissing; uConst++) {
            uint32_t uFound = fnMissing(GetHardwareConstantValue(psState, uConst));
            if (uFound > uBestFound) {
                uBest = uConst;
                uBestFound = uFound;
            }
        }
        /* With one candidate left, a constant must supply everything, else the new immediate
         * takes it. */
        if (uBest == QLU_UNDEF || (uBestFound < uMissing && CountFreeCandidates(psGroup) < 2))
            break;
        ARG sConst;
        InitArg(&sConst);
        sConst.uType = QLU_REGTYPE_SPECIAL_CONSTANT;
        sConst.uNumber = uBest;
        if (!fnTake(&sConst, GetHardwareConstantValue(psState, uBest)))
            return false;
    }
    uint32_t uPacked = 0, uByte = 0;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        if (asValues[uIdx].sAt.uSrc == QLU_UNDEF &&
            FindValueByte(uPacked, asValues[uIdx].uValue) == QLU_UNDEF)
            uPacked |= asValues[uIdx].uValue << (8 * uByte++);
    }
    ARG sImm = UnusedArg();
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    sImm.uNumber = uPacked;
    return fnTake(&sImm, uPacked);
}

/* An immediate that is a run of ones, which no hardware constant holds, becomes the mask stage's
 * work from a length and a start; a left shift by an immediate count takes its count from where
 * those are. Kept only when the group reads fewer immediates after. */
bool MakeMaskFromConstant(COMPILER_STATE *psState, INST *psGroupInst)
{
    BITWISE_GROUP_STATE sLoaded;
    LoadBitwiseGroupState(psState, psGroupInst, &sLoaded);
    const BITWISE_GROUP_PARAMS *psLoaded = &sLoaded.sParams;
    if (psLoaded->eMSK_MLB_OP == 0 || psLoaded->eShiftOp == 5)
        return false;
    uint32_t uImmBefore = CountImmediates(&sLoaded);
    for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
        const ARG *psArg = &sLoaded.asSrcs[uSlot].sArg;
        uint32_t eInput;
        if (!IsImmediateArg(psArg) || psArg->uNumber == 0 ||
            FindHardwareConstant(psState, psArg->uNumber) != QLU_UNDEF ||
            !GetSingleBitwisePipelineInput(psLoaded, uSlot, &eInput) ||
            sLoaded.auLUTMap[eInput] != uSlot)
            continue;
        uint32_t uValue = psArg->uNumber, uStart = (uint32_t)__builtin_ctz(uValue);
        uint32_t uRun = uValue >> uStart;
        if ((uRun & (uRun + 1)) != 0 || uRun == UINT32_MAX)
            continue;
        uint32_t uLength = (uint32_t)__builtin_popcount(uRun);

        BITWISE_GROUP_STATE sGroup = sLoaded;
        BITWISE_GROUP_PARAMS *psParams = &sGroup.sParams;
        if (psParams->eMSK_MLB_OP == ISA_BIT_MSK_MLB_OP_BYP &&
            sGroup.auLUTMap[LUT_INPUT_MSK] != uSlot &&
            !MoveOffInput(psState, &sGroup, LUT_INPUT_MSK))
            continue;
        ReadInputFromStage(psState, &sGroup, LUT_INPUT_MSK, eInput, uSlot);

        STAGE_VALUE asValues[3] = {{uLength, {}}, {uStart, {}}, {0, {}}};
        uint32_t uValues = 2;
        /* A left shift's count from an immediate read nowhere else. */
        uint32_t uCountCand = psParams->sSH_C.uSrc, uUses = 0;
        if (psParams->eSH_OP == ISA_BIT_SH_OP_SHL && uCountCand < PIP_ALU_SOURCE_COUNT)
            GetBitwisePipelineInputUses(psParams, uCountCand, &uUses);
        if (uUses == BITWISE_USE_SH_C && IsImmediateArg(&sGroup.asSrcs[uCountCand].sArg)) {
            uint32_t uImm = sGroup.asSrcs[uCountCand].sArg.uNumber;
            asValues[uValues++].uValue = (uImm >> (8 * psParams->sSH_C.iByte)) & 31u;
            sGroup.asSrcs[uCountCand].sArg = UnusedArg();
            psParams->sSH_C = {QLU_UNDEF, 0};
        } else {
            uCountCand = QLU_UNDEF;
        }
        if (!PlaceStageValues(psState, &sGroup, asValues, uValues))
            continue;
        psParams->sMSK_MLB_A = asValues[0].sAt;
        psParams->sMSK_MLB_B = asValues[1].sAt;
        psParams->eMSK_MLB_OP = 0;
        if (uCountCand != QLU_UNDEF)
            psParams->sSH_C = asValues[2].sAt;
        if (CountImmediates(&sGroup) < uImmBefore &&
            AssignGroupSources(psState, &sGroup, psGroupInst))
            return true;
    }
    return false;
}

/* A value shifted left and passed through the table unchanged is the shift stage's work, which
 * frees slot 0 and the final shift. */
void SimplifyGroup(COMPILER_STATE *psState, INST *psGroupInst)
{
    BITWISE_GROUP_STATE sGroup;
    LoadBitwiseGroupState(psState, psGroupInst, &sGroup);
    BITWISE_GROUP_PARAMS *psParams = &sGroup.sParams;
    if (psParams->eShiftOp != 1 || psParams->uLUT != 0xAAAA ||
        psParams->eMSK_MLB_OP != ISA_BIT_MSK_MLB_OP_BYP || psParams->sMSK_MLB_A.uSrc != QLU_UNDEF ||
        psParams->eSH_OP != ISA_BIT_SH_OP_ECOUNT || CountStageActive(psParams))
        return;
    uint32_t uValue = psParams->sMSK_MLB_B.uSrc;
    sGroup.asSrcs[uValue].eInput = LUT_INPUT_UNDEF;
    sGroup.auLUTMap[LUT_INPUT_MSK] = QLU_UNDEF;
    sGroup.auLUTMap[LUT_INPUT_SH] = LUT_MAP_OPERATION;
    psParams->eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_ECOUNT;
    psParams->sMSK_MLB_B = {QLU_UNDEF, 0};
    psParams->eSH_OP = ISA_BIT_SH_OP_SHL;
    psParams->sSH_C = {0, 0};
    psParams->sSH_E = {uValue, 0};
    psParams->eShiftOp = BITWISE_FINAL_SHIFT_NONE;
    psParams->uLUT = SwapLUTInputs(psState, psParams->uLUT, LUT_INPUT_MSK, LUT_INPUT_SH);
    AssignGroupSources(psState, &sGroup, psGroupInst);
}

/* Whether psArg holds zero: the immediate or the hardware constant. */
bool IsZeroArg(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT)
        return GetHardwareConstantValue(psState, psArg->uNumber) == 0;
    return IsZeroImmediateSrc(psState, psArg);
}

/* A comparison of psArg with zero for equality or inequality: its test and the destination of
 * its predicate. The integer pipeline's is a move of the value tested against zero, writing only
 * its predicate, that combines the result with no other predicate. */
bool GetZeroTest(COMPILER_STATE *psState, INST *psTest, const ARG *psArg, uint32_t *peTest,
                 uint32_t *puPredDest)
{
    if (psTest->eOpcode == IUCOMP32 || psTest->eOpcode == IICOMP32) {
        if (psTest->uDestCount != 1 || !EqualArgs(&psTest->asArg[0], psArg) ||
            !IsZeroArg(psState, &psTest->asArg[1]))
            return false;
        *peTest = GetInstTestType(psState, psTest);
        *puPredDest = 0;
    } else if (psTest->eOpcode == IINTHW) {
        const INTHW_PARAMS *psInt = psTest->u.psIntHw;
        bool bUnsigned = psInt->eResultFormat == INTHW_FORMAT_U32;
        if (psTest->uDestCount != 3 || psTest->asDest[0].uType != QLU_REGTYPE_UNUSEDDEST ||
            psTest->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST || psInt->eOp != INTHW_OPCODE_MOV ||
            psInt->uTestRHS != QLU_UNDEF || psInt->bFlag || psInt->ePredCombine != 0 ||
            psInt->eMOVC != ISA_INT_MOVC_NONE ||
            (!bUnsigned && psInt->eResultFormat != INTHW_FORMAT_S32) ||
            psInt->asSrcMod[0].eFormat != psInt->eResultFormat ||
            !EqualArgs(&psTest->asArg[0], psArg))
            return false;
        if (psInt->eTestOp == INTHW_TEST_EQZ)
            *peTest = TEST_TYPE_EQ;
        else if (psInt->eTestOp == INTHW_TEST_GTZ && bUnsigned)
            *peTest = TEST_TYPE_NEQ;
        else
            return false;
        *puPredDest = 2;
    } else {
        return false;
    }
    return psTest->asDest[*puPredDest].uType == QLU_REGTYPE_PREDICATE &&
           (*peTest == TEST_TYPE_EQ || *peTest == TEST_TYPE_NEQ);
}

/* A comparison of the group's table result with zero becomes the group's predicate result. The
 * group takes the comparison's predicate only when nothing else reads its result, so that no
 * other reader loses it. */
void FoldTestIntoGroup(COMPILER_STATE *psState, INST *psGroupInst)
{
    BITWISE_GROUP_PARAMS *psParams = psGroupInst->u.psGroupBitwise;
    const ARG *psD0 = &psGroupInst->asDest[0];
    if (psD0->uType != QLU_REGTYPE_TEMP || psGroupInst->asDest[2].uType != QLU_REGTYPE_UNUSEDDEST ||
        IsInstReferencingNonSSAData(psState, psGroupInst))
        return;
    uint32_t eUseType = 0, uLocation = 0, eTest = 0, uPredDest = 0;
    INST *psTest = GetOnlyInstUse(psState, psD0, &eUseType, &uLocation);
    bool bOnlyUse = psTest != NULL;
    if (psTest == NULL) {
        /* Other readers keep D0; the comparison must then run under the group's predicate. */
        USEDEF_ITERATOR sIter;
        RegUseDefIterator_Init(psState, psD0, &sIter);
        for (; sIter.psCurrent != NULL && psTest == NULL; UseDefIteratorNext(&sIter)) {
            USEDEF *psUse = sIter.psCurrent;
            INST *psUser = psUse->eType == USE_TYPE_SRC ? psUse->u.psInst : NULL;
            if (psUser != NULL && EqualPredicates(psUser, psGroupInst) &&
                GetZeroTest(psState, psUser, psD0, &eTest, &uPredDest))
                psTest = psUser;
        }
    }
    if (psTest == NULL ||
        (bOnlyUse &&
         (eUseType != USE_TYPE_SRC || !GetZeroTest(psState, psTest, psD0, &eTest, &uPredDest))) ||
        psTest->psBlock != psGroupInst->psBlock || !PredicateContains(psState, psGroupInst, psTest))
        return;
    CFG_POINT sPoint = GetFoldPosition(psState, psGroupInst, psTest);
    if (sPoint.eType == CFG_POINT_TYPE_NONE)
        return;
    psParams->uTestKind = eTest == TEST_TYPE_EQ ? 0 : 1;
    psParams->uTestEnable = 1;
    psParams->ePredCombine = 0;
    MoveInstToPoint(psState, psGroupInst, &sPoint);
    SetDestFromInstDest(psState, psGroupInst, 2, psTest, uPredDest);
    if (bOnlyUse)
        CopyInstPredicate(psState, psGroupInst, psTest);
    RemoveAndFreeInst(psState, psTest);
    if (bOnlyUse)
        SetDestUnused(psState, psGroupInst, 0);
}

/* The highest set bit of a non-zero value. */
uint32_t HighestSetBit(uint32_t uValue)
{
    uint32_t uBit = 0;
    while ((uValue >> uBit) > 1)
        uBit++;
    return uBit;
}

/* (x >> s) op k becomes (x op (k << s)) >> s, so that the group computes the logic before its
 * final shift; an IAND of a right shift then shifted back left by t <= s needs no right shift
 * of s at all. The two instructions change roles where they stand. */
void ReorderLogicOverShift(COMPILER_STATE *psState, INST *psLogic)
{
    uint32_t eOpcode = psLogic->eOpcode;
    if ((eOpcode != IAND && eOpcode != IXOR && eOpcode != IOR) || psLogic->uDestCount != 1 ||
        psLogic->asDest[0].uType != QLU_REGTYPE_TEMP)
        return;
    uint32_t eUseType = 0, uLocation = 0;
    INST *psUser = GetOnlyInstUse(psState, &psLogic->asDest[0], &eUseType, &uLocation);
    if (psUser != NULL && IsLogicalClass(psUser->eOpcode))
        return;
    uint32_t uImm = 0, uK = 0;
    if (!IsImmediateSrc(psState, &psLogic->asArg[0], &uK)) {
        uImm = 1;
        if (!IsImmediateSrc(psState, &psLogic->asArg[1], &uK))
            return;
    }
    uint32_t uShiftDest;
    INST *psShift = GetSrcSingleUseDefInst(psState, psLogic, 1 - uImm, &uShiftDest);
    uint32_t uS;
    if (psShift == NULL || uShiftDest != 0 || psShift->psBlock != psLogic->psBlock ||
        (psShift->eOpcode != ISHR && psShift->eOpcode != IASR) || psShift->uDestCount != 1 ||
        !PredicateContains(psState, psShift, psLogic) ||
        !IsImmediateSrc(psState, &psShift->asArg[1], &uS) ||
        IsNonSSAArg(psState, psShift, &psShift->asArg[0]) ||
        psShift->asArg[0].uType == QLU_REGTYPE_REGARRAY)
        return;
    uS &= 31;
    /* The bits k keeps above the shifted value, and the sign, must not change. */
    if ((psShift->eOpcode == IASR || eOpcode != IAND) && uK != 0 && HighestSetBit(uK) + uS > 30)
        return;
    uint32_t eShiftOpcode = psShift->eOpcode;
    ARG sX = psShift->asArg[0];
    SetOpcode(psState, psShift, eOpcode);
    SetSrcFromArg(psState, psShift, 0, &sX);
    SetSrc(psState, psShift, 1, QLU_REGTYPE_IMMEDIATE, uK << uS);
    ARG sLogicResult = psShift->asDest[0];
    SetOpcode(psState, psLogic, eShiftOpcode);
    SetSrcFromArg(psState, psLogic, 0, &sLogicResult);
    SetSrc(psState, psLogic, 1, QLU_REGTYPE_IMMEDIATE, uS);

    /* ((x & m) >> s) << t with t <= s: one right shift by s - t, or none. */
    if (eOpcode != IAND || eShiftOpcode != ISHR)
        return;
    uint32_t uUserSrc;
    INST *psShl =
        GetSingleUseSrcInstSamePredicate(psState, psLogic, &psLogic->asDest[0], &uUserSrc);
    uint32_t uT;
    if (psShl == NULL || psShl->eOpcode != ISHL || uUserSrc != 0 ||
        !EqualPredicates(psShl, psLogic) || !IsImmediateSrc(psState, &psShl->asArg[1], &uT))
        return;
    uT &= 31;
    uint32_t uLowBits = uT == 0 ? 0 : ((1u << uT) - 1) << (uS - uT);
    if (uT > uS || ((uK << uS) & uLowBits) != 0)
        return;
    SetSrcFromArg(psState, psShl, 0, &sLogicResult);
    if (uT == uS) {
        SetOpcode(psState, psShl, IMOV);
    } else {
        SetOpcode(psState, psShl, ISHR);
        SetSrc(psState, psShl, 1, QLU_REGTYPE_IMMEDIATE, uS - uT);
    }
    RemoveAndFreeInst(psState, psLogic);
}

/* How far after a group its partner may stand. */
const uint32_t kPairingWindow = 50;

bool WritesPredicate(const INST *psGroupInst)
{
    return psGroupInst->asDest[2].uType != QLU_REGTYPE_UNUSEDDEST;
}

/* Which one result a group is for: 0 for D0, 1 for D1, QLU_UNDEF for both or none. */
uint32_t OnlyResultUsed(COMPILER_STATE *psState, const INST *psGroupInst)
{
    bool bD0 = IsBitwiseD0Used(psState, psGroupInst), bD1 = IsBitwiseD1Used(psState, psGroupInst);
    if (bD0 == bD1)
        return QLU_UNDEF;
    return bD0 ? 0 : 1;
}

/* The table group psTable takes the count of psCount: its shift stage, freed of what it passed
 * on, becomes the count's. The result is written into psInto (one of the two), or nothing
 * changes. */
bool MergeCountIntoGroup(COMPILER_STATE *psState, INST *psTable, INST *psCount, INST *psInto)
{
    BITWISE_GROUP_STATE sGroup;
    LoadBitwiseGroupState(psState, psTable, &sGroup);
    BITWISE_GROUP_PARAMS *psParams = &sGroup.sParams;
    if (psParams->eSH_OP == ISA_BIT_SH_OP_BYP) {
        uint32_t uCand = sGroup.auLUTMap[LUT_INPUT_SH];
        if (uCand >= PIP_ALU_SOURCE_COUNT || !FeedsOnlyItsInput(&sGroup, uCand))
            return false;
        /* Input 3 is slot 0, which the final shift's count holds. */
        bool bMoved = false;
        for (uint32_t eFree = LUT_INPUT_F; eFree < LUT_INPUT_COUNT && !bMoved; eFree++) {
            if (sGroup.auLUTMap[eFree] != QLU_UNDEF ||
                (eFree == LUT_INPUT_S0 && FinalShiftInUse(psParams)))
                continue;
            UnwireInput(psState, &sGroup, LUT_INPUT_SH);
            sGroup.auLUTMap[eFree] = uCand;
            sGroup.asSrcs[uCand].eInput = eFree;
            psParams->uLUT = SwapLUTInputs(psState, psParams->uLUT, LUT_INPUT_SH, eFree);
            bMoved = true;
        }
        if (!bMoved)
            return false;
    } else if (psParams->eSH_OP != ISA_BIT_SH_OP_ECOUNT) {
        return false;
    }
    const BITWISE_GROUP_PARAMS *psCountParams = psCount->u.psGroupBitwise;
    uint32_t auMap[PIP_ALU_SOURCE_COUNT];
    for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
        auMap[uSlot] = QLU_UNDEF;
        if (psCount->asArg[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        auMap[uSlot] = FindOrAddGroupSource(psState, &sGroup, &psCount->asArg[uSlot], NULL, NULL);
        if (auMap[uSlot] == QLU_UNDEF)
            return false;
    }
    auto fnMapped = [&](const BITWISE_STAGE_SOURCE &sSrc) {
        BITWISE_STAGE_SOURCE sNew = sSrc;
        if (sSrc.uSrc != QLU_UNDEF)
            sNew.uSrc = auMap[sSrc.uSrc];
        return sNew;
    };
    psParams->eCountOp = psCountParams->eCountOp;
    psParams->eCNT_G = psCountParams->eCNT_G;
    psParams->eSH_OP = psCountParams->eSH_OP;
    psParams->sSH_C = fnMapped(psCountParams->sSH_C);
    psParams->sSH_E = fnMapped(psCountParams->sSH_E);
    if (psParams->eSH_OP != ISA_BIT_SH_OP_BYP)
        sGroup.auLUTMap[LUT_INPUT_SH] = LUT_MAP_OPERATION;
    if (WritesPredicate(psCount)) {
        psParams->uTestEnable = psCountParams->uTestEnable;
        psParams->uTestKind = psCountParams->uTestKind;
        psParams->ePredCombine = psCountParams->ePredCombine;
    }
    if (!AssignGroupSources(psState, &sGroup, psInto))
        return false;
    INST *psOther = psInto == psTable ? psCount : psTable;
    uint32_t uMoved = psInto == psTable ? 1 : 0;
    SetDestFromInstDest(psState, psInto, uMoved, psOther, uMoved);
    if (WritesPredicate(psOther))
        SetDestFromInstDest(psState, psInto, 2, psOther, 2);
    return true;
}

/* Whether psS can be computed where psR stands, at most kPairingWindow instructions earlier:
 * nothing it reads is written from psR on and what it writes is SSA data, which only later
 * instructions read. */
bool CanComputeAt(COMPILER_STATE *psState, INST *psR, INST *psS)
{
    INST *apsWindow[kPairingWindow + 1];
    uint32_t uWindow = 0;
    for (INST *ps = psR; ps != psS; ps = GetNextInst(ps)) {
        QLU_ASSERT(psState, ps != NULL && uWindow <= kPairingWindow);
        apsWindow[uWindow++] = ps;
    }
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psS); uSrc++) {
        const ARG *psArg = &psS->asArg[uSrc];
        if (psArg->uType == QLU_REGTYPE_UNUSEDSOURCE || psArg->uType == QLU_REGTYPE_IMMEDIATE)
            continue;
        if (IsNonSSAArg(psState, psS, psArg) || psArg->uType == QLU_REGTYPE_REGARRAY ||
            psArg->uType == QLU_REGTYPE_WHOLEARRAY)
            return false;
        if (psArg->uType != QLU_REGTYPE_TEMP && psArg->uType != QLU_REGTYPE_PREDICATE)
            continue;
        INST *psDef = GetArgDefInst(psState, psArg, NULL);
        for (uint32_t u = 0; u < uWindow; u++) {
            if (apsWindow[u] == psDef)
                return false;
        }
    }
    for (uint32_t uDest = 0; uDest < psS->uDestCount; uDest++) {
        uint32_t eType = psS->asDest[uDest].uType;
        if (eType != QLU_REGTYPE_UNUSEDDEST && eType != QLU_REGTYPE_TEMP &&
            eType != QLU_REGTYPE_PREDICATE)
            return false;
    }
    return true;
}

/* Two independent groups of one predicate, one for its table result and one for its count,
 * become one instruction with both results where the earlier one stands. Independence is
 * judged within the window from the later group's sources, so the cost stays linear in the
 * block where a whole-block dependency closure would not. */
void PairGroups(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    bool abSeen[2] = {};
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (psInst->eOpcode != IGROUPBITWISE)
            continue;
        abSeen[0] = abSeen[0] || IsBitwiseD0Used(psState, psInst);
        abSeen[1] = abSeen[1] || IsBitwiseD1Used(psState, psInst);
    }
    if (!abSeen[0] || !abSeen[1])
        return;
    for (INST *psR = GetFirstInst(psBlock); psR != NULL; psR = GetNextInst(psR)) {
        if (psR->eOpcode != IGROUPBITWISE)
            continue;
        uint32_t uResult = OnlyResultUsed(psState, psR);
        if (uResult == QLU_UNDEF ||
            (uResult == 0 && psR->u.psGroupBitwise->eSH_OP < ISA_BIT_SH_OP_BYP))
            continue;
        uint32_t uDistance = 0;
        for (INST *psS = GetNextInst(psR); psS != NULL && uDistance < kPairingWindow;
             psS = GetNextInst(psS), uDistance++) {
            if (psS->eOpcode != IGROUPBITWISE || OnlyResultUsed(psState, psS) != 1 - uResult ||
                !EqualPredicates(psR, psS) || (WritesPredicate(psR) && WritesPredicate(psS)) ||
                psR->asArg[4].uType != QLU_REGTYPE_UNUSEDSOURCE ||
                psS->asArg[4].uType != QLU_REGTYPE_UNUSEDSOURCE || !CanComputeAt(psState, psR, psS))
                continue;
            INST *psTable = uResult == 0 ? psR : psS;
            INST *psCount = uResult == 0 ? psS : psR;
            if (!MergeCountIntoGroup(psState, psTable, psCount, psR))
                continue;
            RemoveAndFreeInst(psState, psS);
            break;
        }
    }
}

void FormGroupsInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    FormBitwiseGroups(psState, psBlock);
}

} // namespace

void LoadBitwiseGroupState(COMPILER_STATE *psState, const INST *psGroupInst,
                           BITWISE_GROUP_STATE *psGroup)
{
    QLU_ASSERT(psState, psGroupInst->eOpcode == IGROUPBITWISE);
    const BITWISE_GROUP_PARAMS *psParams = psGroupInst->u.psGroupBitwise;
    for (uint32_t u = 0; u < PIP_ALU_SOURCE_COUNT; u++) {
        psGroup->asSrcs[u].sArg = psGroupInst->asArg[u];
        psGroup->asSrcs[u].eInput = LUT_INPUT_UNDEF;
        psGroup->auSrcRemap[u] = u;
    }
    psGroup->sParams = *psParams;
    for (uint32_t eInput = 0; eInput < LUT_INPUT_COUNT; eInput++) {
        uint32_t uMap = QLU_UNDEF;
        if (psParams->abLUTInputUsed[eInput]) {
            switch (eInput) {
            case LUT_INPUT_MSK:
                uMap = psParams->eMSK_MLB_OP == ISA_BIT_MSK_MLB_OP_BYP ? psParams->sMSK_MLB_B.uSrc
                                                                       : LUT_MAP_OPERATION;
                break;
            case LUT_INPUT_SH:
                uMap = psParams->eSH_OP == ISA_BIT_SH_OP_BYP ? psParams->sSH_E.uSrc
                                                             : LUT_MAP_OPERATION;
                break;
            case LUT_INPUT_F:
                uMap = psParams->uLUT_F;
                break;
            default:
                uMap = 0;
                break;
            }
        }
        psGroup->auLUTMap[eInput] = uMap;
        if (uMap < PIP_ALU_SOURCE_COUNT)
            psGroup->asSrcs[uMap].eInput = eInput;
    }
}

uint32_t FindOrAddGroupSource(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup,
                              const ARG *psArg, const ARG *psNegArg, bool *pbNegate)
{
    (void)psState;
    if (pbNegate != NULL)
        *pbNegate = false;
    for (uint32_t u = 0; u < PIP_ALU_SOURCE_COUNT; u++) {
        if (!IsUnusedArg(&psGroup->asSrcs[u].sArg) && EqualArgs(&psGroup->asSrcs[u].sArg, psArg))
            return u;
    }
    if (psNegArg != NULL) {
        for (uint32_t u = 0; u < PIP_ALU_SOURCE_COUNT; u++) {
            if (!IsUnusedArg(&psGroup->asSrcs[u].sArg) &&
                EqualArgs(&psGroup->asSrcs[u].sArg, psNegArg)) {
                *pbNegate = true;
                return u;
            }
        }
    }
    for (uint32_t u = 0; u < PIP_ALU_SOURCE_COUNT; u++) {
        BITWISE_GROUP_SOURCE *psSrc = &psGroup->asSrcs[u];
        if (!IsFreeCandidate(psGroup, u))
            continue;
        if (psNegArg != NULL && !IsImmediateArg(psNegArg)) {
            psSrc->sArg = *psNegArg;
            *pbNegate = true;
        } else {
            psSrc->sArg = *psArg;
        }
        return u;
    }
    return QLU_UNDEF;
}

bool AddDefSourceToGroup(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, INST *psInst,
                         uint32_t uSrc, bool bAllowNegate, uint32_t *puCandidate, bool *pbNegate)
{
    const ARG *psArg = &psInst->asArg[uSrc];
    ARG sNegArg;
    const ARG *psNegArg = NULL;
    if (bAllowNegate) {
        if (IsImmediateArg(psArg)) {
            sNegArg = *psArg;
            sNegArg.uNumber = ~psArg->uNumber;
            psNegArg = &sNegArg;
        } else if (psArg->uType == QLU_REGTYPE_TEMP) {
            INST *psNot = GetArgDefInst(psState, psArg, NULL);
            if (psNot != NULL && psNot->eOpcode == INOT && psNot->uDestCount == 1 &&
                psNot->psBlock != NULL && EqualPredicates(psNot, psInst) &&
                ReadsOnlySSAData(psState, psNot, true)) {
                sNegArg = psNot->asArg[0];
                psNegArg = &sNegArg;
            }
        }
    }
    uint32_t uCand = FindOrAddGroupSource(psState, psGroup, psArg, psNegArg, pbNegate);
    if (uCand == QLU_UNDEF)
        return false;
    *puCandidate = uCand;
    return true;
}

bool SetMaskStageSources(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t eOpcode,
                         const ARG *psA, const ARG *psB)
{
    BITWISE_GROUP_PARAMS *psParams = &psGroup->sParams;
    if (eOpcode == IMOV)
        psParams->eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_BYP;
    else if (eOpcode == IOPCODE_140)
        psParams->eMSK_MLB_OP = 0;
    else
        QLU_ABORT(psState, UF_ERR_INTERNAL, "eOpcode == IMOV || eOpcode == IBITMASK");
    psParams->sMSK_MLB_A = {QLU_UNDEF, 0};
    if (psA != NULL) {
        uint32_t uA = FindOrAddGroupSource(psState, psGroup, psA, NULL, NULL);
        if (uA == QLU_UNDEF)
            return false;
        psParams->sMSK_MLB_A = {uA, 0};
    }
    uint32_t uB = FindOrAddGroupSource(psState, psGroup, psB, NULL, NULL);
    if (uB == QLU_UNDEF)
        return false;
    psParams->sMSK_MLB_B = {uB, 0};
    return true;
}

void SwapLUTInputSource(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t eA,
                        uint32_t eB, uint32_t uSlot)
{
    QLU_ASSERT(psState, eA < LUT_INPUT_COUNT && eB < LUT_INPUT_COUNT);
    QLU_ASSERT(psState, psGroup->auLUTMap[eB] == uSlot);
    BITWISE_GROUP_PARAMS *psParams = &psGroup->sParams;
    UnwireInput(psState, psGroup, eB);
    if (eA == LUT_INPUT_S0 && uSlot != 0) {
        /* Slot 0 is input 3: the source changes places with slot 0's. */
        BITWISE_GROUP_SOURCE sTmp = psGroup->asSrcs[0];
        psGroup->asSrcs[0] = psGroup->asSrcs[uSlot];
        psGroup->asSrcs[uSlot] = sTmp;
        uint32_t auMap[PIP_ALU_SOURCE_COUNT] = {0, 1, 2, 3};
        auMap[0] = uSlot;
        auMap[uSlot] = 0;
        for (uint32_t &uMap : psGroup->auLUTMap) {
            if (uMap < PIP_ALU_SOURCE_COUNT)
                uMap = auMap[uMap];
        }
        uint32_t uSaved = psParams->eShiftOp;
        psParams->eShiftOp = BITWISE_FINAL_SHIFT_NONE;
        RemapGroupParamSources(psState, psParams, auMap);
        psParams->eShiftOp = uSaved;
        uSlot = 0;
    }
    WireInput(psState, psGroup, uSlot, eA);
}

bool AssignGroupSources(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, INST *psGroupInst)
{
    QLU_ASSERT(psState, psGroupInst->eOpcode == IGROUPBITWISE);
    BITWISE_GROUP_PARAMS sParams = psGroup->sParams;
    const uint32_t uCands = PIP_ALU_SOURCE_COUNT;
    bool bShiftReserved = ShiftStageReserved(&sParams);
    uint32_t uCountValue = sParams.eSH_OP == ISA_BIT_SH_OP_BYP && CountStageActive(&sParams)
                               ? sParams.sSH_E.uSrc
                               : QLU_UNDEF;

    uint32_t uUsedInputs = 0;
    bool abDirect[PIP_ALU_SOURCE_COUNT] = {};
    for (uint32_t u = 0; u < uCands; u++) {
        abDirect[u] = psGroup->asSrcs[u].eInput != LUT_INPUT_UNDEF;
        QLU_ASSERT(psState, !abDirect[u] || !IsUnusedArg(&psGroup->asSrcs[u].sArg));
    }
    for (uint32_t uMap : psGroup->auLUTMap)
        uUsedInputs += uMap != QLU_UNDEF ? 1 : 0;
    uint32_t uAvailable = PIP_ALU_SOURCE_COUNT;
    if (CountStageActive(&sParams) &&
        !(uCountValue != QLU_UNDEF && uCountValue < uCands && abDirect[uCountValue]))
        uAvailable = 3;

    /* 1: the slots each candidate may take. */
    uint32_t auWeight[PIP_ALU_SOURCE_COUNT * PIP_ALU_SOURCE_COUNT];
    for (uint32_t u = 0; u < uCands; u++) {
        for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
            bool bFits = CandidateFitsSlot(psState, psGroupInst, &psGroup->asSrcs[u].sArg, uSlot);
            if (u == 0 && FinalShiftInUse(&sParams) && uSlot != 0)
                bFits = false;
            if (u != 0 && FinalShiftInUse(&sParams) && uSlot == 0)
                bFits = false;
            auWeight[u * PIP_ALU_SOURCE_COUNT + uSlot] = bFits ? 1 : 0;
        }
    }
    auto fnRestrict = [&](uint32_t uCand, uint32_t uSlotMask) {
        for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
            if ((uSlotMask & (1u << uSlot)) == 0)
                auWeight[uCand * PIP_ALU_SOURCE_COUNT + uSlot] = 0;
        }
    };
    auto fnMay = [&](uint32_t uCand, uint32_t uSlot) {
        return auWeight[uCand * PIP_ALU_SOURCE_COUNT + uSlot] != 0;
    };

    /* 2: with every input taken, one direct candidate must come in through slot 0. */
    uint32_t uSlot0Cand = QLU_UNDEF;
    bool bAllDirect = true;
    for (uint32_t u = 0; u < uCands; u++) {
        if (!IsUnusedArg(&psGroup->asSrcs[u].sArg) && !abDirect[u])
            bAllDirect = false;
    }
    if (uUsedInputs >= uAvailable && !bAllDirect) {
        for (uint32_t u = 0; u < uCands && uSlot0Cand == QLU_UNDEF; u++) {
            if (abDirect[u] && u != uCountValue && fnMay(u, 0))
                uSlot0Cand = u;
        }
        if (uSlot0Cand == QLU_UNDEF)
            return false;
        fnRestrict(uSlot0Cand, 1u << 0);
    }

    /* 3: with all but one input taken, one comes in through the direct input. */
    uint32_t uDirectCount012 =
        (abDirect[0] ? 1 : 0) + (abDirect[1] ? 1 : 0) + (abDirect[2] ? 1 : 0);
    if (uUsedInputs + 1 >= uAvailable && uUsedInputs >= 2 &&
        (!abDirect[3] || uDirectCount012 <= 1)) {
        const uint32_t uF = (1u << 2) | (1u << 3);
        uint32_t uFCand = QLU_UNDEF;
        for (uint32_t u = 0; u < uCands && uFCand == QLU_UNDEF; u++) {
            if (abDirect[u] && u != uSlot0Cand && u != uCountValue && fnMay(u, 2) && fnMay(u, 3))
                uFCand = u;
        }
        for (uint32_t u = uCands; u-- > 0 && uFCand == QLU_UNDEF;) {
            if (abDirect[u] && u != uSlot0Cand && u != uCountValue && (fnMay(u, 2) || fnMay(u, 3)))
                uFCand = u;
        }
        if (uFCand == QLU_UNDEF)
            return false;
        fnRestrict(uFCand, uF);
    }

    /* 4: candidates onto slots. */
    MATCHING_GRAPH sGraph = {PIP_ALU_SOURCE_COUNT, auWeight};
    uint32_t auRemap[PIP_ALU_SOURCE_COUNT];
    FindMaximumWeightMatching(psState, &sGraph, auRemap);
    for (uint32_t u = 0; u < uCands; u++) {
        if (auRemap[u] == QLU_UNDEF)
            return false;
    }

    /* 5: the table inputs again, for the slots the candidates took. */
    uint32_t auNewMap[LUT_INPUT_COUNT] = {QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF};
    if (sParams.eMSK_MLB_OP == 0)
        auNewMap[LUT_INPUT_MSK] = LUT_MAP_OPERATION;
    if (bShiftReserved)
        auNewMap[LUT_INPUT_SH] = LUT_MAP_OPERATION;
    bool bMaskWired = sParams.eMSK_MLB_OP == 0;
    uint32_t uKeptMaskA = sParams.sMSK_MLB_A.uSrc;
    if (!bMaskWired)
        sParams.sMSK_MLB_B = {QLU_UNDEF, 0};
    if (!bShiftReserved && sParams.eSH_OP == ISA_BIT_SH_OP_BYP) {
        sParams.eSH_OP = ISA_BIT_SH_OP_ECOUNT;
        sParams.sSH_E = {QLU_UNDEF, 0};
    }
    sParams.uLUT_F = QLU_UNDEF;
    uint32_t aeNewInput[PIP_ALU_SOURCE_COUNT] = {LUT_INPUT_UNDEF, LUT_INPUT_UNDEF, LUT_INPUT_UNDEF,
                                                 LUT_INPUT_UNDEF};
    bool bWideTable = uUsedInputs >= 3 || (uAvailable == 3 && uUsedInputs >= 2);
    for (uint32_t u = 0; u < uCands; u++) {
        if (!abDirect[u])
            continue;
        uint32_t uSlot = auRemap[u];
        uint32_t eInput;
        if (u == uCountValue) {
            eInput = LUT_INPUT_SH;
        } else if (uSlot == 0 && uUsedInputs >= uAvailable) {
            eInput = LUT_INPUT_S0;
        } else if (bWideTable && (uSlot == 2 || uSlot == 3) && auNewMap[LUT_INPUT_F] == QLU_UNDEF) {
            eInput = LUT_INPUT_F;
            sParams.uLUT_F = u;
        } else if (auNewMap[LUT_INPUT_MSK] == QLU_UNDEF) {
            eInput = LUT_INPUT_MSK;
            sParams.sMSK_MLB_B = {u, 0};
            sParams.eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_BYP;
        } else if (auNewMap[LUT_INPUT_SH] == QLU_UNDEF) {
            eInput = LUT_INPUT_SH;
            sParams.sSH_E = {u, 0};
            sParams.eSH_OP = ISA_BIT_SH_OP_BYP;
        } else {
            /* No input left for it: the group does not fit. */
            return false;
        }
        if (u != uCountValue)
            QLU_ASSERT(psState, auNewMap[eInput] == QLU_UNDEF);
        auNewMap[eInput] = u;
        aeNewInput[u] = eInput;
    }
    if (auNewMap[LUT_INPUT_MSK] == QLU_UNDEF) {
        /* An idle mask stage, unless IASRMLB's top bit still needs its first input. */
        if (uKeptMaskA != QLU_UNDEF && sParams.eMSK_MLB_OP != ISA_BIT_MSK_MLB_OP_ECOUNT) {
            sParams.eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_BYP;
            sParams.sMSK_MLB_B = {uKeptMaskA, 0};
        } else {
            sParams.eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_ECOUNT;
            sParams.sMSK_MLB_A = {QLU_UNDEF, 0};
            sParams.sMSK_MLB_B = {QLU_UNDEF, 0};
        }
    }

    /* 6: the table over the new inputs, the stage fields onto slots. */
    uint32_t aeInputMap[LUT_INPUT_COUNT];
    for (uint32_t eIn = 0; eIn < LUT_INPUT_COUNT; eIn++) {
        uint32_t uOld = psGroup->auLUTMap[eIn];
        if (uOld == LUT_MAP_OPERATION)
            aeInputMap[eIn] = eIn;
        else if (uOld < uCands)
            aeInputMap[eIn] = aeNewInput[uOld];
        else
            aeInputMap[eIn] = LUT_INPUT_UNDEF;
    }
    const bool abNoNegate[LUT_INPUT_COUNT] = {};
    sParams.uLUT = RemapLUT(psState, sParams.uLUT, aeInputMap, abNoNegate);
    for (uint32_t eIn = 0; eIn < LUT_INPUT_COUNT; eIn++)
        sParams.abLUTInputUsed[eIn] = 0;
    uint32_t uSavedShift = sParams.eShiftOp;
    sParams.eShiftOp = BITWISE_FINAL_SHIFT_NONE;
    RemapGroupParamSources(psState, &sParams, auRemap);
    sParams.eShiftOp = uSavedShift;
    for (uint32_t eIn = 0; eIn < LUT_INPUT_COUNT; eIn++)
        sParams.abLUTInputUsed[eIn] = auNewMap[eIn] != QLU_UNDEF ? 1 : 0;
    /* The count stage alone reads an otherwise unwired shift value. */
    if (uCountValue != QLU_UNDEF && (uCountValue >= uCands || !abDirect[uCountValue]))
        sParams.abLUTInputUsed[LUT_INPUT_SH] = 0;
    sParams.uFlags = 0;

    *psGroupInst->u.psGroupBitwise = sParams;
    for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++)
        SetSrcUnused(psState, psGroupInst, uSlot);
    for (uint32_t u = 0; u < uCands; u++) {
        if (!IsUnusedArg(&psGroup->asSrcs[u].sArg))
            SetSrcFromArg(psState, psGroupInst, auRemap[u], &psGroup->asSrcs[u].sArg);
    }
    for (uint32_t u = 0; u < uCands; u++)
        psGroup->auSrcRemap[u] = auRemap[u];
    return true;
}

bool SubstituteIntoGroup(COMPILER_STATE *psState, INST *psGroupInst, uint32_t eOpcode,
                         INST *psDefInst, uint32_t uSlot)
{
    QLU_ASSERT(psState, psGroupInst->eOpcode == IGROUPBITWISE);
    BITWISE_GROUP_STATE sGroup;
    LoadBitwiseGroupState(psState, psGroupInst, &sGroup);
    if (!FeedsOnlyItsInput(&sGroup, uSlot))
        return false;
    INST *apsNotInsts[2] = {};
    if (!SubstituteIntoState(psState, &sGroup, eOpcode, psDefInst, uSlot, true, apsNotInsts))
        return false;
    if (!AssignGroupSources(psState, &sGroup, psGroupInst))
        return false;
    /* The defining instruction's sources are the group's now; a NOT that only fed it goes. */
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psDefInst); uSrc++)
        SetSrcUnused(psState, psDefInst, uSrc);
    for (INST *psNot : apsNotInsts)
        FreeIfUnused(psState, psNot);
    return true;
}

void FormBitwiseGroups(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;) {
        INST *psNext = GetNextInst(psInst);
        ReorderLogicOverShift(psState, psInst);
        psInst = psNext;
    }

    INST *psInst = GetLastInst(psBlock);
    while (psInst != NULL) {
        INST *psPrev = GetPrevInst(psInst);
        bool bGrows = IsLogicalClass(psInst->eOpcode) ||
                      FinalShiftOf(psInst->eOpcode) != BITWISE_FINAL_SHIFT_NONE;
        INST *psGroupInst = CreateGroup(psState, psInst);
        if (psGroupInst != NULL) {
            if (bGrows)
                GrowGroup(psState, psGroupInst);
            while (TakeDefIntoStage(psState, psGroupInst, true) ||
                   TakeDefIntoStage(psState, psGroupInst, false)) {
            }
            MakeMaskFromConstant(psState, psGroupInst);
            FoldTestIntoGroup(psState, psGroupInst);
            SimplifyGroup(psState, psGroupInst);
            psPrev = GetPrevInst(psGroupInst);
        }
        psInst = psPrev;
    }
    PairGroups(psState, psBlock);
}

void FormBitwiseGroupsInProgram(COMPILER_STATE *psState)
{
    ForEachBlockInProgram(psState, NULL, FormGroupsInBlock, false, NULL);
}
