/*
 * Indexed accesses to registers that live in hardware banks, and the bank
 * repair of one instruction's address, indexed and destination operands.
 *
 * An indexed access whose array operand names a register its slot cannot
 * reach by number is rewritten to name register 0 of the bank (or the
 * array's element there) and to add the register's offset, in index units,
 * to its index. When the offset is not a whole number of units, a single
 * register travels through a new temporary instead.
 */
#include <vector>

#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"
#include "regalloc/regstate.h"

namespace {

/* Sources of the indexed register access: the array or value, the index, the added index. */
const uint32_t IDXRW_ARRAY_SRC = 0;
const uint32_t IDXRW_INDEX_SRC = 1;
const uint32_t IDXRW_ADDEND_SRC = 2;
/* IMOVHW: the index source and the first data source. */
const uint32_t MOVHW_INDEX_SRC_ARG = 1;
const uint32_t MOVHW_DATA_START_ARGINDEX = 3;
/* ILMATOM: the local-memory word is destination 0 and source 0, indexed by source 1. */
const uint32_t LMATOM_DESTLM_DESTIDX = 0;
const uint32_t LMATOM_SRCLM_SRCIDX = 0;
const uint32_t LMATOM_INDEX_SRC = 1;
/* Loads and stores index their registers in bytes. */
const uint32_t LDST_INDEX_UNIT_BYTES = 1;
const uint32_t LMATOM_INDEX_UNIT_BYTES = 4;
const uint32_t BYTES_PER_REGISTER = 4;

/* The run of registers an indexed access reaches through its index. */
struct INDEXED_ACCESS {
    bool bArrayIsDest;
    uint32_t uArrayStart;
    uint32_t uArrayCount;
    uint32_t uIndexArg;
    uint32_t uIndexUnitInBytes;
};

bool DestLegal(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest)
{
    return CanUseDestArg(psState, psInst, uDest, &psInst->asDest[uDest]);
}

bool SrcLegal(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    return CanUseSrcArg(psState, psInst, uArg, &psInst->asArg[uArg]);
}

uint32_t IdxRWIndexUnit(COMPILER_STATE *psState, const INST *psInst)
{
    uint32_t uMultiplier = psInst->u.psIdxRW->uIndexAlignment;
    return GetIdxRWCopySize(psState, psInst) * (uMultiplier == 0 ? 1 : uMultiplier);
}

/* The access's run when it still needs a rewrite; false when the opcode has no indexed run or the
 * run is already legal. */
bool GetIllegalIndexedAccess(COMPILER_STATE *psState, const INST *psInst, INDEXED_ACCESS *psAccess)
{
    const uint32_t uArgCount = GetArgumentCount(psInst);
    switch (psInst->eOpcode) {
    case IIDXLOAD:
        *psAccess = {false, IDXRW_ARRAY_SRC, 1, IDXRW_INDEX_SRC, IdxRWIndexUnit(psState, psInst)};
        return !SrcLegal(psState, psInst, IDXRW_ARRAY_SRC);
    case IIDXSTORE:
        *psAccess = {true, 0, 1, IDXRW_INDEX_SRC, IdxRWIndexUnit(psState, psInst)};
        return !DestLegal(psState, psInst, 0);
    case ILD: {
        uint32_t uCount = IsWholeArrayLoad(psState, psInst) ? 1 : psInst->uDestCount;
        *psAccess = {true, 0, uCount, MEM_INDEX_SOURCE, LDST_INDEX_UNIT_BYTES};
        return uCount > 0 && !DestLegal(psState, psInst, 0);
    }
    case IST: {
        QLU_ASSERT(psState, uArgCount >= MEMSTORE_SOURCE_INDEX);
        *psAccess = {false, MEMSTORE_SOURCE_INDEX, uArgCount - MEMSTORE_SOURCE_INDEX,
                     MEM_INDEX_SOURCE, LDST_INDEX_UNIT_BYTES};
        return psAccess->uArrayCount > 0 && GetArgValidity(psState, psInst, MEMSTORE_SOURCE_INDEX,
                                                           false) == ARG_STATUS_WRONG_NUMBER;
    }
    case IMOVHW: {
        const MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
        QLU_ASSERT(psState, uArgCount >= MOVHW_DATA_START_ARGINDEX);
        bool bDest;
        if (psMovHw->eIndexType == MOVHW_INDEX_DST) {
            bDest = true;
        } else if (psMovHw->eIndexType == MOVHW_INDEX_SRC) {
            bDest = false;
        } else {
            bDest = psInst->uDestCount > 0 && !DestLegal(psState, psInst, 0);
        }
        /* Without an index, a virtual temporary the move cannot reach is bound to a bank (an
         * output binding): it is named by no register number to index from, and the destination
         * and source moves copy it through a temporary instead. */
        const ARG *psFirst = bDest ? &psInst->asDest[0] : &psInst->asArg[MOVHW_DATA_START_ARGINDEX];
        if (psMovHw->eIndexType == MOVHW_INDEX_NONE && psFirst->uType == QLU_REGTYPE_TEMP)
            return false;
        uint32_t uUnit = psMovHw->uIndexedCopySizeInBytes;
        uint32_t uMultiplier = psMovHw->uIndexAlignment;
        if (uUnit != QLU_UNDEF && uMultiplier != QLU_UNDEF && uMultiplier != 0)
            uUnit *= uMultiplier;
        if (bDest) {
            *psAccess = {true, 0, psInst->uDestCount, MOVHW_INDEX_SRC_ARG, uUnit};
            return psInst->uDestCount > 0 && !DestLegal(psState, psInst, 0);
        }
        *psAccess = {false, MOVHW_DATA_START_ARGINDEX, uArgCount - MOVHW_DATA_START_ARGINDEX,
                     MOVHW_INDEX_SRC_ARG, uUnit};
        return psAccess->uArrayCount > 0 && !SrcLegal(psState, psInst, MOVHW_DATA_START_ARGINDEX);
    }
    case ILMATOM:
    case ILMATOM_BARRIER:
        QLU_ASSERT(psState, EqualArgs(&psInst->asDest[LMATOM_DESTLM_DESTIDX],
                                      &psInst->asArg[LMATOM_SRCLM_SRCIDX]));
        *psAccess = {true, LMATOM_DESTLM_DESTIDX, 1, LMATOM_INDEX_SRC, LMATOM_INDEX_UNIT_BYTES};
        return !DestLegal(psState, psInst, LMATOM_DESTLM_DESTIDX);
    default:
        return false;
    }
}

/* An index operation folded into an indexed register access becomes an add in front of it, so
 * that the access only indexes. */
void SplitFoldedIndexOperation(COMPILER_STATE *psState, INST *psInst)
{
    if (g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_IDXRW)
        return;
    IDXRW_PARAMS *psIdxRW = psInst->u.psIdxRW;
    /* No producer of folded index tests exists yet; the split of one is not built. */
    if (psIdxRW->eTestOperation != ISA_MOV_TST_OP_ECOUNT)
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a folded index test cannot be split in this build");
    if (psIdxRW->eIdxOperation == ISA_MOV_IDX_OP_NONE)
        return;
    QLU_ASSERT(psState, psInst->u.psIdxRW->eIdxOperation == ISA_MOV_IDX_OP_ADD);
    const ARG *psIndex = &psInst->asArg[IDXRW_INDEX_SRC];
    ARG sSum;
    MakeNewTempArgSameUniformity(psState, psIndex, &sSum);
    EmitInst2Src(psState, psInst->psBlock, psInst, psInst, IUADD16, &sSum, psIndex,
                 &psInst->asArg[IDXRW_ADDEND_SRC]);
    SetSrcFromArg(psState, psInst, IDXRW_INDEX_SRC, &sSum);
    SetSrcUnused(psState, psInst, IDXRW_ADDEND_SRC);
    psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_NONE;
}

/* Adds uUnits to the index operand. */
void AddToIndex(COMPILER_STATE *psState, INST *psInst, uint32_t uIndexArg, uint32_t uUnits)
{
    const ARG *psIndex = &psInst->asArg[uIndexArg];
    if (psIndex->uType == QLU_REGTYPE_UNUSEDSOURCE) {
        SetSrcImmediateValue(psState, psInst, uIndexArg, uUnits);
    } else if (psIndex->uType == QLU_REGTYPE_IMMEDIATE) {
        SetSrcImmediateValue(psState, psInst, uIndexArg, psIndex->uNumber + uUnits);
    } else if (uUnits != 0) {
        ARG sSum;
        MakeNewTempArgSameUniformity(psState, psIndex, &sSum);
        INST *psAdd = EmitInst2Src(psState, psInst->psBlock, psInst, psInst, IUADD16, &sSum,
                                   psIndex, nullptr);
        SetSrcImmediateValue(psState, psAdd, 1, uUnits);
        SetSrcFromArg(psState, psInst, uIndexArg, &sSum);
    }
}

/* The access through a new temporary, for a single register that cannot be reached by index. */
void AccessThroughTemporary(COMPILER_STATE *psState, INST *psInst, const INDEXED_ACCESS *psAccess)
{
    const uint32_t uArrayArgCount = psAccess->uArrayCount;
    QLU_ASSERT(psState, uArrayArgCount == 1);
    const uint32_t uIndexArg = psAccess->uIndexArg;
    QLU_ASSERT(psState, psInst->asArg[uIndexArg].uType == QLU_REGTYPE_UNUSEDSOURCE);
    const uint32_t uArg = psAccess->uArrayStart;
    ARG sTemp = MakeNewTempArg(psState);
    if (!psAccess->bArrayIsDest) {
        ARG sSrc = psInst->asArg[uArg];
        EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &sTemp, &sSrc);
        SetSrcFromArg(psState, psInst, uArg, &sTemp);
        return;
    }
    ARG sDest = psInst->asDest[uArg];
    SetDestFromArg(psState, psInst, uArg, &sTemp);
    EmitDestBankMove(psState, psInst->psBlock, psInst, GetNextInst(psInst), &sDest, &sTemp);
}

ARG *AccessArg(INST *psInst, const INDEXED_ACCESS *psAccess, uint32_t uPos)
{
    return psAccess->bArrayIsDest ? &psInst->asDest[psAccess->uArrayStart + uPos]
                                  : &psInst->asArg[psAccess->uArrayStart + uPos];
}

} // namespace

void LegaliseIndexedAccess(COMPILER_STATE *psState, INST *psInst)
{
    INDEXED_ACCESS sAccess;
    if (!GetIllegalIndexedAccess(psState, psInst, &sAccess))
        return;
    SplitFoldedIndexOperation(psState, psInst);

    const ARG sFirst = *AccessArg(psInst, &sAccess, 0);
    HW_REGISTER sHwReg = GetHWRegisterType(psState, &sFirst);
    QLU_ASSERT(psState, !sHwReg.bAnyRegNumber && sHwReg.uNumber != ANY_REG_NUMBER);
    const uint32_t uOffsetValueInDwords = sHwReg.uNumber;

    /* The register the bank's indexing starts from: element or register 0 of the bank. */
    ARG sReplaceArg = sFirst;
    if (sReplaceArg.uType == QLU_REGTYPE_REGARRAY) {
        QLU_ASSERT(psState, sReplaceArg.uArrayOffset >= uOffsetValueInDwords);
        sReplaceArg.uArrayOffset -= uOffsetValueInDwords;
    } else {
        QLU_ASSERT(psState, sReplaceArg.uNumber == uOffsetValueInDwords);
        sReplaceArg.uNumber = 0;
    }

    const uint32_t uIndexUnitsInBytes = sAccess.uIndexUnitInBytes;
    if (psInst->eOpcode == IMOVHW) {
        QLU_ASSERT(psState, uIndexUnitsInBytes != QLU_UNDEF);
        QLU_ASSERT(psState, sHwReg.eType != QLU_REGTYPE_COEFFICIENT);
    }
    QLU_ASSERT(psState, uIndexUnitsInBytes != 0);
    const uint64_t uByteOffset = (uint64_t)uOffsetValueInDwords * BYTES_PER_REGISTER;
    if (uByteOffset % uIndexUnitsInBytes != 0) {
        AccessThroughTemporary(psState, psInst, &sAccess);
        return;
    }
    AddToIndex(psState, psInst, sAccess.uIndexArg, (uint32_t)(uByteOffset / uIndexUnitsInBytes));

    for (uint32_t uPos = 0; uPos < sAccess.uArrayCount; uPos++) {
        ARG sReg = sReplaceArg;
        if (sReg.uType == QLU_REGTYPE_REGARRAY)
            sReg.uArrayOffset += uPos;
        else
            sReg.uNumber += uPos;
        const uint32_t uIdx = sAccess.uArrayStart + uPos;
        if (sAccess.bArrayIsDest) {
            const ARG *psOldDest = psInst->apsOldDest[uIdx];
            if (psOldDest != nullptr) {
                QLU_ASSERT(psState, EqualArgs(psInst->apsOldDest[uIdx], &psInst->asDest[uIdx]));
                SetOldDest(psState, psInst, uIdx, &sReg);
            }
            SetDestFromArg(psState, psInst, uIdx, &sReg);
        } else {
            SetSrcFromArg(psState, psInst, uIdx, &sReg);
        }
    }

    if (psInst->eOpcode == ILMATOM || psInst->eOpcode == ILMATOM_BARRIER) {
        const bool bArrayIsDest = sAccess.bArrayIsDest;
        const uint32_t uArrayArgCount = sAccess.uArrayCount;
        QLU_ASSERT(psState, bArrayIsDest);
        QLU_ASSERT(psState, uArrayArgCount == 1);
        SetSrcFromArg(psState, psInst, LMATOM_SRCLM_SRCIDX, &sReplaceArg);
    } else if (psInst->eOpcode == IMOVHW) {
        psInst->u.psMovHw->eIndexType = sAccess.bArrayIsDest ? MOVHW_INDEX_DST : MOVHW_INDEX_SRC;
    }
}

namespace {

/* Writes destination uDest to a new temporary and copies it out after the instruction. */
void MoveDestThroughTemporary(COMPILER_STATE *psState, INST *psInst, uint32_t uDest)
{
    ARG sDest = psInst->asDest[uDest];
    ARG sTemp;
    MakeNewTempArgSameUniformity(psState, &sDest, &sTemp);
    SetDestFromArg(psState, psInst, uDest, &sTemp);
    EmitDestBankMove(psState, psInst->psBlock, psInst, GetNextInst(psInst), &sDest, &sTemp);
}

/* Reads the uCount address sources from uFirst out of new temporaries when the slots cannot read
 * any of them; a 64-bit address keeps its two halves together. */
void MoveAddressThroughTemporaries(COMPILER_STATE *psState, INST *psInst, uint32_t uFirst,
                                   uint32_t uCount)
{
    if (uFirst == MEM_NO_ARG || uFirst + uCount > GetArgumentCount(psInst))
        return;
    bool bLegal = true;
    for (uint32_t uArg = uFirst; uArg < uFirst + uCount; uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (psArg->uType != QLU_REGTYPE_UNUSEDSOURCE && !SrcLegal(psState, psInst, uArg))
            bLegal = false;
    }
    if (bLegal)
        return;
    ARG asTemps[2];
    QLU_ASSERT(psState, uCount <= 2);
    if (uCount == 2)
        MakeNewTempArgPair(psState, asTemps);
    else
        asTemps[0] = MakeNewTempArg(psState);
    for (uint32_t uPos = 0; uPos < uCount; uPos++) {
        ARG sSrc = psInst->asArg[uFirst + uPos];
        if (sSrc.uType == QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &asTemps[uPos], &sSrc);
        SetSrcFromArg(psState, psInst, uFirst + uPos, &asTemps[uPos]);
    }
}

const uint32_t MEM_BASE_ADDR_ARG_COUNT = 2;

} // namespace

void FixInstBanks(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->psBlock != nullptr);
    LegaliseIndexedAccess(psState, psInst);

    if (psInst->eOpcode == ILD || psInst->eOpcode == IST) {
        MoveAddressThroughTemporaries(psState, psInst, GetMemBaseAddrArgIndex(psInst),
                                      MEM_BASE_ADDR_ARG_COUNT);
        MoveAddressThroughTemporaries(psState, psInst, GetMemOffsetArgIndex(psInst), 1);
    }

    std::vector<bool> abMoved(psInst->uDestCount, false);
    bool bAnyMoved = false;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType == QLU_REGTYPE_UNUSEDDEST || IsDestIndexed(psState, psInst, uDest))
            continue;
        if (!DestLegal(psState, psInst, uDest)) {
            MoveDestThroughTemporary(psState, psInst, uDest);
            abMoved[uDest] = bAnyMoved = true;
        }
    }
    /* Destinations written as one run (a burst move) stay consecutive in their new registers. */
    if (bAnyMoved && (psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0)
        RegroupInstArgs(psState, psInst, abMoved, std::vector<bool>());
}
