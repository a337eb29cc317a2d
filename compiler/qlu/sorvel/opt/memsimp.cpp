/*
 * Memory simplifiers: constant loads the compile already knows become
 * constants, and loads and stores with a constant byte offset or a known
 * burst size name their registers directly.
 */
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/packsimp.h"
#include "opt/simplifiers.h"

namespace {

/* The constant buffer whose values the input conversion records in the static constant map. */
const uint32_t STATIC_CONSTANT_BUFFER = 18u;
/* The load or store source that adds a byte count below one register to the data registers. */
const uint32_t MEM_BYTE_OFFSET_ARGINDEX = 5u;
/* Where a store's data registers start. */
const uint32_t MEM_STORE_DATA_ARGINDEX = 12u;
const uint32_t BYTES_PER_REGISTER = 4u;

void SimplifyLoadConst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    const LOADCONST_PARAMS *psParams = psInst->u.psLoadConst;
    uint32_t uBuffer, uStatic, uDynamic, uValue;
    if ((psParams->uStride % BYTES_PER_REGISTER) != 0 ||
        !IsImmediateSrc(psState, &psInst->asArg[0], &uBuffer) ||
        psInst->asArg[0].uType != QLU_REGTYPE_IMMEDIATE || uBuffer != STATIC_CONSTANT_BUFFER ||
        !IsImmediateSrc(psState, &psInst->asArg[1], &uStatic) ||
        !IsImmediateSrc(psState, &psInst->asArg[2], &uDynamic))
        return;
    uint64_t uChannel =
        (uint64_t)uStatic + (uint64_t)uDynamic * (psParams->uStride / BYTES_PER_REGISTER);
    if (uChannel / 4 > UINT32_MAX || !GetStaticConstantValue(psState, (uint32_t)(uChannel / 4),
                                                             (uint32_t)(uChannel % 4), &uValue))
        return;
    BecomeMoveOfImmediate(psState, psInst, uValue);
    AddToArithSimpWorkList(psState, psWorkList, psInst);
}

/* A data register moved on by whole registers. */
void MoveDataRegister(COMPILER_STATE *psState, ARG *psArg, uint32_t uRegisters)
{
    if (psArg->uType == QLU_REGTYPE_REGARRAY)
        psArg->uArrayOffset += uRegisters;
    else if (psArg->uType != QLU_REGTYPE_WHOLEARRAY)
        *psArg = MakeArg(psState, psArg->uType, psArg->uNumber + uRegisters);
}

/* The data registers of a load or store read or write a constant number of bytes further on. */
void FoldConstantByteOffset(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uBytes;
    if (!IsImmediateSrc(psState, &psInst->asArg[MEM_BYTE_OFFSET_ARGINDEX], &uBytes))
        return;
    if (uBytes >= BYTES_PER_REGISTER) {
        uint32_t uRegisters = uBytes / BYTES_PER_REGISTER;
        if (psInst->eOpcode == ILD) {
            bool bWholeArray = IsWholeArrayLoad(psState, psInst);
            QLU_ASSERT(psState, !bWholeArray || psInst->uDestCount == 2);
            uint32_t uDataDests = bWholeArray ? 1 : psInst->uDestCount;
            for (uint32_t uDest = 0; uDest < uDataDests; uDest++) {
                ARG sDest = psInst->asDest[uDest];
                MoveDataRegister(psState, &sDest, uRegisters);
                SetDestFromArg(psState, psInst, uDest, &sDest);
            }
        } else {
            for (uint32_t uSrc = MEM_STORE_DATA_ARGINDEX; uSrc < GetArgumentCount(psInst); uSrc++) {
                ARG sSrc = psInst->asArg[uSrc];
                MoveDataRegister(psState, &sSrc, uRegisters);
                SetSrcFromArg(psState, psInst, uSrc, &sSrc);
            }
        }
    }
    uint32_t uRemainder = uBytes % BYTES_PER_REGISTER;
    if (uRemainder == 0)
        SetSrcUnused(psState, psInst, MEM_BYTE_OFFSET_ARGINDEX);
    else
        SetSrc(psState, psInst, MEM_BYTE_OFFSET_ARGINDEX, QLU_REGTYPE_IMMEDIATE, uRemainder);
}

/* The access size in bytes, worked out from constant burst lengths where it is not known yet. */
uint32_t GetKnownAccessSize(COMPILER_STATE *psState, INST *psInst)
{
    LDST_PARAMS *psParams = psInst->u.psLdSt;
    uint32_t uX, uY;
    if (psParams->uBurstLengthInBytes == QLU_UNDEF &&
        IsImmediateSrc(psState, &psInst->asArg[GetMemBurstLengthXArgIndex(psInst)], &uX) &&
        IsImmediateSrc(psState, &psInst->asArg[GetMemBurstLengthYArgIndex(psInst)], &uY) &&
        (uint64_t)uX * uY < QLU_UNDEF)
        psParams->uBurstLengthInBytes = uX * uY;
    return psParams->uBurstLengthInBytes;
}

/* A whole-array access names each register it covers. */
void ExpandWholeArrayAccess(COMPILER_STATE *psState, INST *psInst, uint32_t uRegisters)
{
    if (psInst->eOpcode == ILD && IsWholeArrayLoad(psState, psInst)) {
        ARG sFirst = psInst->asDest[0];
        QLU_ASSERT(psState, sFirst.uType == QLU_REGTYPE_REGARRAY);
        SetDestCount(psState, psInst, uRegisters);
        for (uint32_t uDest = 1; uDest < uRegisters; uDest++) {
            ARG sDest = sFirst;
            sDest.uArrayOffset += uDest;
            SetDestFromArg(psState, psInst, uDest, &sDest);
        }
    } else if (psInst->eOpcode == IST && IsWholeArrayStore(psState, psInst)) {
        ARG sFirst = psInst->asArg[MEM_STORE_DATA_ARGINDEX];
        QLU_ASSERT(psState, sFirst.uType == QLU_REGTYPE_REGARRAY);
        SetArgumentCount(psState, psInst, MEM_STORE_DATA_ARGINDEX + uRegisters);
        for (uint32_t uReg = 1; uReg < uRegisters; uReg++) {
            ARG sSrc = sFirst;
            sSrc.uArrayOffset += uReg;
            SetSrcFromArg(psState, psInst, MEM_STORE_DATA_ARGINDEX + uReg, &sSrc);
        }
    }
}

void SimplifyLoadStore(COMPILER_STATE *psState, INST *psInst)
{
    FoldConstantByteOffset(psState, psInst);
    uint32_t uSize = GetKnownAccessSize(psState, psInst);
    if (uSize == QLU_UNDEF || (uSize % BYTES_PER_REGISTER) != 0 ||
        psInst->asArg[MEM_BYTE_OFFSET_ARGINDEX].uType != QLU_REGTYPE_UNUSEDSOURCE)
        return;
    ExpandWholeArrayAccess(psState, psInst, uSize / BYTES_PER_REGISTER);
}

} // namespace

void SimplifyMemAccess(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    switch (psInst->eOpcode) {
    case ILOADCONST:
        SimplifyLoadConst(psState, psInst, psWorkList);
        return;
    case ILD:
    case IST:
        SimplifyLoadStore(psState, psInst);
        return;
    default:
        SimplifyIndexedRegisterAccess(psState, psInst, psWorkList);
        return;
    }
}
