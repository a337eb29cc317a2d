/*
 * Memory simplifiers: constant loads the compile already knows become
 * constants, and loads and stores with a constant byte offset or a known
 * burst size name their registers directly.
 */
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/packsimp.h"
#include "opt/simplifiers.h"
#include "regalloc/regalloc.h"

namespace {

/* The constant buffer whose values the input conversion records in the static constant map. */
const uint32_t STATIC_CONSTANT_BUFFER = 18u;
/* The load or store source that adds a byte count below one register to the data registers. */
const uint32_t MEM_BYTE_OFFSET_ARGINDEX = 5u;
/* Where a store's data registers start. */
const uint32_t MEM_STORE_DATA_ARGINDEX = 12u;
const uint32_t BYTES_PER_REGISTER = 4u;

// Replaces the load by a move of the value it would fetch. A test that fails, or a channel for
// which GetStaticConstantValue gives no value, leaves the load as it is.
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
    // The static offset counts 32-bit channels while the stride is in bytes, hence the division.
    // Static 5, dynamic 2 and stride 16 give 5 + 2 * 4 = 13, which is vector 3, channel 1. The sum
    // is formed in 64 bits because the product can pass 2^32.
    uint64_t uChannel =
        (uint64_t)uStatic + (uint64_t)uDynamic * (psParams->uStride / BYTES_PER_REGISTER);
    // The vector index must fit 32 bits, or the cast would cut it down and name an unrelated
    // constant.
    if (uChannel / 4 > UINT32_MAX || !GetStaticConstantValue(psState, (uint32_t)(uChannel / 4),
                                                             (uint32_t)(uChannel % 4), &uValue))
        return;
    BecomeMoveOfImmediate(psState, psInst, uValue);
    AddToArithSimpWorkList(psState, psWorkList, psInst);
}

/* A data register moved on by whole registers. */
void MoveDataRegister(COMPILER_STATE *psState, ARG *psArg, uint32_t uRegisters)
{
    // An array element moves by its offset and keeps its array number; a whole-array operand is
    // left alone.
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
    // Whole registers are taken out of the byte count and put into the register names. An offset
    // of 10 moves the data registers on by 2 and leaves 2 as the byte offset; an offset of 3 moves
    // nothing and stays 3.
    if (uBytes >= BYTES_PER_REGISTER) {
        uint32_t uRegisters = uBytes / BYTES_PER_REGISTER;
        if (psInst->eOpcode == ILD) {
            bool bWholeArray = IsWholeArrayLoad(psState, psInst);
            QLU_ASSERT(psState, !bWholeArray || psInst->uDestCount == 2);
            // A whole-array load has two destinations, of which just the first is a data register
            // to move.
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
    // The computed size is kept in the instruction's parameters for later callers. The product is
    // taken in 64 bits and must stay below QLU_UNDEF: 65536 times 65536 would otherwise wrap to 0,
    // and a product equal to QLU_UNDEF would read as unknown.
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
    // The operand list grows to one entry per register, and entry k gets the first element's
    // offset plus k. With offset 2 and 3 registers the elements are 2, 3 and 4.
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
    // Folding comes first because it may clear the byte-offset source, which the test below needs.
    // Expansion wants a known size in whole registers and no byte offset left, since each expanded
    // operand stands for one full register.
    FoldConstantByteOffset(psState, psInst);
    uint32_t uSize = GetKnownAccessSize(psState, psInst);
    if (uSize == QLU_UNDEF || (uSize % BYTES_PER_REGISTER) != 0 ||
        psInst->asArg[MEM_BYTE_OFFSET_ARGINDEX].uType != QLU_REGTYPE_UNUSEDSOURCE)
        return;
    ExpandWholeArrayAccess(psState, psInst, uSize / BYTES_PER_REGISTER);
}

/* An index update that adds nothing is a copy of the index into destination 1. */
void SplitIndexUpdate(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    IDXRW_PARAMS *psParams = psInst->u.psIdxRW;
    // Adding zero leaves the index as it was, so an IMOV of the index can write destination 1 and
    // the access can drop its index operation.
    if (psParams->eIdxOperation == ISA_MOV_IDX_OP_NONE ||
        psParams->eTestOperation != ISA_MOV_TST_OP_ECOUNT || psInst->uDestCount < 2 ||
        !IsZeroImmediateSrc(psState, &psInst->asArg[IDXRW_INDEX_MOD_ARGINDEX]))
        return;
    INST *psCopy = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, NULL,
                                &psInst->asArg[IDXRW_INDEX_ADDR_ARGINDEX]);
    // The copy was emitted in front of the access; it is unlinked here, given the predicate and
    // destination 1 of the access, and put back behind it.
    RemoveInstFromBlock(psState, psInst->psBlock, psCopy);
    CopyInstPredicate(psState, psCopy, psInst);
    MoveDest(psState, psCopy, 0, psInst, 1);
    InsertInstAfter(psState, psInst->psBlock, psCopy, psInst);
    SetDestUnused(psState, psInst, 1);
    SetSrcUnused(psState, psInst, IDXRW_INDEX_MOD_ARGINDEX);
    psParams->eIdxOperation = ISA_MOV_IDX_OP_NONE;
    if (psWorkList != NULL)
        AddToArithSimpWorkList(psState, psWorkList, psCopy);
}

/* The move that replaces an access at a constant index; ends the compile for a size it cannot
 * copy, and gives none where the access must stay. */
uint32_t ConstantIndexMoveOpcode(COMPILER_STATE *psState, const INST *psInst, const ARG *psIndexed)
{
    const IDXRW_PARAMS *psParams = psInst->u.psIdxRW;
    bool bLoad = psInst->eOpcode == IIDXLOAD;
    if (psIndexed->uType == QLU_REGTYPE_REGARRAY) {
        QLU_ASSERT(psState, psIndexed->uNumber < psState->uNumVecArrayRegs);
        if (psState->apsVecArrayReg[psIndexed->uNumber]->uRegType == QLU_REGTYPE_LOCAL_MEM) {
            if (psParams->uCopySizeInBytes != LONG_SIZE || psParams->uElementCount != 1)
                return QLU_UNDEF;
            return bLoad ? ILMREAD : ILMWRITE;
        }
    }
    if (psParams->uElementCount != 1)
        return QLU_UNDEF;
    // A store narrower than LONG_SIZE keeps its indexed form, because an IMOV would overwrite the
    // rest of the register. A narrow load has IUMOV8 or IUMOV16 to pick its bytes.
    if (!bLoad)
        return psParams->uCopySizeInBytes == LONG_SIZE ? (uint32_t)IMOV : QLU_UNDEF;
    switch (psParams->uCopySizeInBytes) {
    case 1:
        return IUMOV8;
    case 2:
        return IUMOV16;
    case LONG_SIZE:
        return IMOV;
    default:
        QLU_ASSERT(psState, !"unsupported indexed load element size");
        return QLU_UNDEF;
    }
}

// Swaps an access at a constant index for a direct move whose indexed operand is advanced by that
// index. On success the access is freed, so psInst must not be used afterwards.
void ResolveConstantIndex(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    uint32_t uIndex;
    if (!IsImmediateSrc(psState, &psInst->asArg[IDXRW_INDEX_ADDR_ARGINDEX], &uIndex))
        return;
    bool bLoad = psInst->eOpcode == IIDXLOAD;
    uint32_t eMove =
        ConstantIndexMoveOpcode(psState, psInst, bLoad ? &psInst->asArg[0] : &psInst->asDest[0]);
    if (eMove == QLU_UNDEF)
        return;
    // A copy size of 2 and an index of 5 give 10 bytes: the operand moves on by 2 registers and
    // byte 2 is selected within it. The 64-bit product keeps a large index from wrapping before
    // the range is asserted.
    uint64_t u64Bytes = (uint64_t)GetIdxRWCopySize(psState, psInst) * uIndex;
    QLU_ASSERT(psState, u64Bytes / BYTES_PER_REGISTER <= UINT32_MAX);
    uint32_t uRegisters = (uint32_t)(u64Bytes / BYTES_PER_REGISTER);
    uint32_t uByteInRegister = (uint32_t)(u64Bytes % BYTES_PER_REGISTER);

    INST *psMove =
        EmitInst1Src(psState, psInst->psBlock, psInst, psInst, eMove, NULL, &psInst->asArg[0]);
    CopyInstPredicate(psState, psMove, psInst);
    MoveDest(psState, psMove, 0, psInst, 0);
    // Moves to and from local memory are still memory accesses, so they take over the ordering
    // dependencies of the access they replace.
    if (eMove == ILMREAD || eMove == ILMWRITE)
        CopyInstMemDeps(psState, psInst, psMove);
    // The indexed side is the source of a load but the destination of a store.
    ARG *psIndexed = bLoad ? &psMove->asArg[0] : &psMove->asDest[0];
    ARG sMoved = *psIndexed;
    MoveDataRegister(psState, &sMoved, uRegisters);
    if (bLoad)
        SetSrcFromArg(psState, psMove, 0, &sMoved);
    else
        SetDestFromArg(psState, psMove, 0, &sMoved);
    if (uByteInRegister != 0) {
        QLU_ASSERT(psState, eMove == IUMOV8 || eMove == IUMOV16);
        SetComponentSelect(psState, psMove, 0, uByteInRegister);
    }
    RemoveAndFreeInst(psState, psInst);
    if (eMove == IMOV)
        EliminateMoveInst(psState, psMove, psWorkList);
    else if (psWorkList != NULL)
        AddToArithSimpWorkList(psState, psWorkList, psMove);
}

} // namespace

void SimplifyIndexedRegisterAccess(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IIDXLOAD || psInst->eOpcode == IIDXSTORE);
    // The split has to come first: the move built by ResolveConstantIndex takes over destination 0
    // alone, so a copy of the index in destination 1 needs its own instruction before the access
    // is freed.
    SplitIndexUpdate(psState, psInst, psWorkList);
    ResolveConstantIndex(psState, psInst, psWorkList);
}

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
    // Other opcodes land here too and trip the assertion in SimplifyIndexedRegisterAccess unless
    // they are IIDXLOAD or IIDXSTORE.
    default:
        SimplifyIndexedRegisterAccess(psState, psInst, psWorkList);
        return;
    }
}

namespace {

/* A load of one whole register-array element that a dot product can read in place. */
bool IsFoldableElementLoad(const INST *psLoad)
{
    if (psLoad->eOpcode == IIDXLOAD) {
        const IDXRW_PARAMS *psParams = psLoad->u.psIdxRW;
        // The dot product reads the element and nothing more, so a load that also updates its
        // index, or copies another size than one register, cannot be folded.
        if (psParams->eIdxOperation != ISA_MOV_IDX_OP_NONE ||
            psParams->eTestOperation != ISA_MOV_TST_OP_ECOUNT ||
            psParams->uCopySizeInBytes != BYTES_PER_REGISTER)
            return false;
    } else if (psLoad->eOpcode != ILMREAD) {
        return false;
    }
    return psLoad->asArg[0].uType == QLU_REGTYPE_REGARRAY;
}

/* Whether anything from psFirst up to (not including) psLast may change array uArray. */
bool ArrayMayChangeBetween(const INST *psFirst, const INST *psLast, uint32_t uArray)
{
    // psLast must follow psFirst in the same block, as the walk has no other end. A call counts as
    // a change to the array, and so does a write to any element of it, whatever the offset.
    for (const INST *psAt = psFirst; psAt != psLast; psAt = GetNextInst(psAt)) {
        if (psAt->eOpcode == ICALL)
            return true;
        for (uint32_t uDest = 0; uDest < psAt->uDestCount; uDest++) {
            const ARG *psDest = &psAt->asDest[uDest];
            if ((psDest->uType == QLU_REGTYPE_REGARRAY ||
                 psDest->uType == QLU_REGTYPE_WHOLEARRAY) &&
                psDest->uNumber == uArray)
                return true;
        }
    }
    return false;
}

} // namespace

void FoldDotSourcesFromArray(COMPILER_STATE *psState, INST *psDotInst, uint32_t uCount,
                             uint32_t uStart)
{
    // Every test runs before the first operand is changed, so an early return leaves the dot
    // product untouched.
    QLU_ASSERT(psState, uCount != 0);
    QLU_ASSERT(psState, uStart + uCount <= GetArgumentCount(psDotInst));
    INST *psFirst = NULL;
    INST *psEarliest = NULL;
    for (uint32_t uSrc = 0; uSrc < uCount; uSrc++) {
        INST *psLoad =
            GetArgDefInstSamePredicate(psState, psDotInst, &psDotInst->asArg[uStart + uSrc], NULL);
        if (psLoad == NULL || !IsFoldableElementLoad(psLoad))
            return;
        /* The dot product reads the elements later than the loads did: only where nothing can
         * write the array in between, which one block shows. */
        if (psLoad->psBlock != psDotInst->psBlock)
            return;
        if (psEarliest == NULL || InstIsBefore(psState, psLoad, psEarliest))
            psEarliest = psLoad;
        // psFirst is the load behind the first source and sets the pattern for the others.
        // psEarliest is the load that stands first in the block, possibly a different one, and the
        // search for writes must begin there.
        if (psFirst == NULL) {
            psFirst = psLoad;
            continue;
        }
        // With a first offset of 4 and three sources, the loads must read offsets 4, 5 and 6 of
        // one array, in source order.
        const ARG *psElem = &psLoad->asArg[0];
        const ARG *psFirstElem = &psFirst->asArg[0];
        if (psLoad->eOpcode != psFirst->eOpcode || psElem->uNumber != psFirstElem->uNumber ||
            psElem->uArrayOffset != psFirstElem->uArrayOffset + uSrc)
            return;
        // Indexed loads must also share their index, since the dot product receives a single one,
        // in source 0.
        if (psLoad->eOpcode == IIDXLOAD && !EqualArgs(&psLoad->asArg[IDXRW_INDEX_ADDR_ARGINDEX],
                                                      &psFirst->asArg[IDXRW_INDEX_ADDR_ARGINDEX]))
            return;
    }
    if (ArrayMayChangeBetween(psEarliest, psDotInst, psFirst->asArg[0].uNumber))
        return;
    ARG sFirstElem = psFirst->asArg[0];
    ARG sIndex = psFirst->asArg[IDXRW_INDEX_ADDR_ARGINDEX];
    bool bIndexed = psFirst->eOpcode == IIDXLOAD;
    for (uint32_t uSrc = 0; uSrc < uCount; uSrc++) {
        ARG sElem = sFirstElem;
        sElem.uArrayOffset += uSrc;
        SetSrcFromArg(psState, psDotInst, uStart + uSrc, &sElem);
    }
    if (bIndexed)
        SetSrcFromArg(psState, psDotInst, 0, &sIndex);
    CopyInstMemDeps(psState, psFirst, psDotInst);
}
