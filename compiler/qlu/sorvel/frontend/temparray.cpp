/*
 * Indexable temporary arrays: every access of the Uniflex program becomes an
 * array load or store on a per-array record, so that the pipeline can later
 * decide, array by array, between constants, registers and scratch memory,
 * and lower the accesses to match.
 *
 * Scratch memory is shared by every instance of a core, so a computed index
 * is clamped into its array before it forms an address: an index beyond the
 * array would otherwise reach another instance's slots.
 */
#include <stdlib.h>

#include <initializer_list>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/optpasses.h"
#include "opt/regpack.h"
#include "pool.h"
#include "regalloc/regalloc.h"

// An access is recorded in two places: a lazily made TEMP_VEC_ARRAY keeps the counts and flags for
// the whole array, and an ILDARR or ISTARR appended to the block keeps the offset, stride and
// index of this one access. The placement functions below read the first to choose a home for the
// array, and the lowering functions rewrite the second to match. psData is an output: it receives
// a fresh temporary, the destination of a load or the data source of a store.
void ConvertTempArrayAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bLoad,
                            const UNIFLEX_REGISTER *psReg, uint32_t uChan, ARG *psData)
{
    psState->uFlags |= QLU_FLAGS_INDEXABLE_TEMPS_ACCESSED;
    const UNIFLEX_INDEXABLE_TEMP_SIZE *asSizes = psState->psSAOffsets->psIndexableTempArraySize;
    // The position found in the size table becomes the array number, which also indexes
    // apsTempVecArray and is stored in the instruction. A tag that has no entry stops at the
    // assertion.
    uint32_t uArrayNum = 0;
    while (uArrayNum < psState->uIndexableTempArrayCount &&
           asSizes[uArrayNum].uTag != psReg->uArrayTag)
        uArrayNum++;
    QLU_ASSERT(psState, uArrayNum < psState->uIndexableTempArrayCount);

    ARG sIndex;
    uint32_t uDynOffsetStrideInBytes = 0;
    bool bDynamic = psReg->eRelativeIndex != UFREG_RELATIVEINDEX_NONE;
    if (bDynamic) {
        ConvertRelativeIndex(psState, psBlock, psReg, &sIndex, &uDynOffsetStrideInBytes);
        // The stride is kept in dword components below, so a byte stride with a remainder would be
        // silently truncated by that division.
        QLU_ASSERT(psState, (uDynOffsetStrideInBytes % LONG_SIZE) == 0);
    } else {
        sIndex = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    }

    TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArrayNum];
    // The first access to an array creates its record, so an array the program declares but does
    // not access keeps a NULL slot, and later loops over the slots must test for it.
    if (psArray == NULL) {
        psArray = (TEMP_VEC_ARRAY *)PoolAlloc(psState, sizeof(TEMP_VEC_ARRAY));
        psArray->uTag = asSizes[uArrayNum].uTag;
        psArray->uSize = asSizes[uArrayNum].uSize;
        psArray->uRegCount = psArray->uSize;
        psArray->uLoads = 0;
        psArray->uStores = 0;
        // QLU_UNDEF marks an array without a register array; FreeTempArray tests for it before
        // releasing one.
        psArray->uRegArray = QLU_UNDEF;
        psArray->bStaticIndex = 1;
        psArray->bInRegs = 0;
        psArray->uScratchOffset = 0;
        psArray->uBlockSizeInDwords = VECTOR_LENGTH;
        psState->apsTempVecArray[uArrayNum] = psArray;
    }
    if (bLoad)
        psArray->uLoads++;
    else
        psArray->uStores++;
    // One computed index is enough to clear the flag for the whole array.
    // PlaceTempArraysInRegisters works it out again once constant indices have been folded.
    if (bDynamic)
        psArray->bStaticIndex = 0;

    *psData = MakeNewTempArg(psState);
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, bLoad ? ILDARR : ISTARR);
    // The static part counts components, not registers: with four channels per register, channel 2
    // of register 3 is component 3 * 4 + 2 = 14.
    psInst->u.psLdStArray->uStaticOffset = VECTOR_LENGTH * psReg->uNum + uChan;
    psInst->u.psLdStArray->uArrayNum = uArrayNum;
    // The index is multiplied by this stride, in components: a 16-byte stride with 4-byte dwords
    // gives 4. Without a relative index both the stride and the index operand are 0.
    psInst->u.psLdStArray->uRelativeStrideInComponents =
        bDynamic ? uDynOffsetStrideInBytes / LONG_SIZE : 0;
    SetSrcFromArg(psState, psInst, 0, &sIndex);
    if (bLoad)
        SetDestFromArg(psState, psInst, 0, psData);
    else
        SetSrcFromArg(psState, psInst, 1, psData);
    AppendInst(psState, psBlock, psInst);
}

namespace {

/* Instances of a core whose private scratch slots lie side by side. */
const uint32_t SCRATCH_INSTANCES_PER_CORE = 16384;
// Works as a mask because the instance count is a power of two: 16384 - 1 keeps the low 14 bits.
const uint32_t SCRATCH_INSTANCE_MASK = SCRATCH_INSTANCES_PER_CORE - 1;

// Hardware constants count as constant too, so the number in the operand must be read through
// ConstantIndexValue: for them uNumber selects the constant and is not its value.
bool IsConstantIndex(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE || psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT;
}

uint32_t ConstantIndexValue(COMPILER_STATE *psState, const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE
               ? psArg->uNumber
               : GetHardwareConstantValue(psState, psArg->uNumber);
}

// Stricter than IsConstantIndex: a hardware constant whose value is 0 does not pass until
// FoldTempArrayConstOffset has replaced it with an immediate 0.
bool IsZeroIndex(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE && psArg->uNumber == 0;
}

/* Every array access, in a list that stays valid while accesses are freed. */
template <typename F> void ForEachArrayAccess(COMPILER_STATE *psState, F fn)
{
    // Loads are visited before stores, not in program order, so a callback must not draw
    // conclusions from the order in which it sees the accesses.
    for (uint32_t eOpcode : {(uint32_t)ILDARR, (uint32_t)ISTARR}) {
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            INST *psInst = OpcodeInstIterator_Current(&sIter);
            if (psInst != NULL)
                fn(psInst);
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
}

// The result is NULL once FreeTempArray has released the array, even though accesses naming it may
// remain in the program.
TEMP_VEC_ARRAY *GetAccessedArray(COMPILER_STATE *psState, const INST *psInst)
{
    uint32_t uArrayNum = psInst->u.psLdStArray->uArrayNum;
    QLU_ASSERT(psState, uArrayNum < psState->uIndexableTempArrayCount);
    return psState->apsTempVecArray[uArrayNum];
}

// Moves a constant index into the static offset: offset 6, index 3 and stride 4 become offset 18
// and index 0. The unsigned arithmetic wraps, so index -1 gives 6 - 4 = 2. Later steps can then
// treat an index of immediate 0 as the mark of a fixed element.
void FoldTempArrayConstOffset(COMPILER_STATE *psState, INST *psInst)
{
    if (!IsConstantIndex(&psInst->asArg[0]) || IsZeroIndex(&psInst->asArg[0]))
        return;
    LDSTARRAY_PARAMS *psParams = psInst->u.psLdStArray;
    psParams->uStaticOffset +=
        ConstantIndexValue(psState, &psInst->asArg[0]) * psParams->uRelativeStrideInComponents;
    SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 0);
}

// Only clears the flag, so the caller has to set it to 1 on the accessed arrays beforehand.
void MarkDynamicTempArrayAccess(COMPILER_STATE *psState, INST *psInst)
{
    TEMP_VEC_ARRAY *psArray = GetAccessedArray(psState, psInst);
    QLU_ASSERT(psState, psArray != NULL);
    if (!IsConstantIndex(&psInst->asArg[0]))
        psArray->bStaticIndex = 0;
}

struct TEMP_ARRAY_USE {
    uint32_t uAccesses;
    uint32_t uArrayNum;
    uint32_t uRegCount;
};

// Puts the most accessed arrays first, so they get the first claim on the register budget. Ties go
// to the lower array number, because qsort promises no order for equal elements and the placement
// would otherwise not be reproducible.
int CompareTempArrayUse(const void *pvA, const void *pvB)
{
    const TEMP_ARRAY_USE *psA = (const TEMP_ARRAY_USE *)pvA, *psB = (const TEMP_ARRAY_USE *)pvB;
    if (psA->uAccesses != psB->uAccesses)
        return psA->uAccesses > psB->uAccesses ? -1 : 1;
    return psA->uArrayNum < psB->uArrayNum ? -1 : psA->uArrayNum > psB->uArrayNum ? 1 : 0;
}

/* out = (4 * B) * (instance among the core's scratch slots) + core index *
 * per-core size + base, at the start of the main program. */
void EmitScratchArrayBaseAddress(COMPILER_STATE *psState, ARG asOut[2], const ARG asBase[2],
                                 uint32_t uBlockSize)
{
    QLU_ASSERT(psState, psState->psPerCoreScratchAreaSizeInBytes != NULL);
    CODEBLOCK *psBlock = psState->psMainFirstFragment->sCfg.psEntry;
    // Everything is inserted before this one instruction, so the sequence keeps the order in which
    // it is emitted and the finished base is ready before the code that was already in the block.
    INST *psFirst = GetFirstInst(psBlock);
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    // The vertex, geometry, hull and domain stages read the core index from a different special
    // register than the other stages do.
    bool bVertexStage = eShaderType == QLU_SHADERTYPE_VERTEX ||
                        eShaderType == QLU_SHADERTYPE_GEOMETRY ||
                        eShaderType == QLU_SHADERTYPE_HULL || eShaderType == QLU_SHADERTYPE_DOMAIN;
    ARG sCore;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER,
                               bVertexStage ? SPECIAL_REG_CORE_INDEX_VERTEX_STAGES
                                            : SPECIAL_REG_CORE_INDEX,
                               PROGRAM_SECONDARY, &sCore, false);
    ARG asCoreBase[2];
    MakeNewTempArgPair(psState, asCoreBase);
    // First step of the address: core index times the per-core area size, added to the base in 64
    // bits.
    InsertInt64MADD(psState, psBlock, psFirst, asCoreBase, &sCore,
                    psState->psPerCoreScratchAreaSizeInBytes, asBase, false);

    ARG sInstanceReg, sInstance = MakeNewTempArg(psState);
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_SCRATCH_INSTANCE,
                               PROGRAM_MAIN, &sInstanceReg, false);
    // Limits the instance number to 0..16383, so the slot offset added below stays within one row
    // of slots.
    ARG sMask = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, SCRATCH_INSTANCE_MASK);
    EmitInst2Src(psState, psBlock, NULL, psFirst, IAND, &sInstance, &sInstanceReg, &sMask);
    // Neighbouring instances lie one block apart: 16 bytes for four-dword blocks and 4 bytes for
    // one-dword blocks. The base therefore fits only arrays of the block size it was made for.
    ARG sSlotSize = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, LONG_SIZE * uBlockSize);
    MakeNewTempArgPair(psState, asOut);
    InsertInt64MADD(psState, psBlock, psFirst, asOut, &sInstance, &sSlotSize, asCoreBase, false);
}

/*
 * A computed index limited to the last element the access can reach inside
 * its array (unsigned, so a negative index clamps as well).
 */
ARG ClampArrayIndex(COMPILER_STATE *psState, INST *psAccess, const TEMP_VEC_ARRAY *psArray)
{
    const LDSTARRAY_PARAMS *psParams = psAccess->u.psLdStArray;
    uint32_t uStride = psParams->uRelativeStrideInComponents;
    uint32_t uMaxIndex = 0;
    // The test prevents a division by a zero stride and an unsigned wrap in the subtraction when
    // the static offset lies past the end. In both cases the limit stays 0.
    if (uStride != 0 && psParams->uStaticOffset < psArray->uSize)
        uMaxIndex = (psArray->uSize - 1 - psParams->uStaticOffset) / uStride;
    ARG sClamped = MakeNewTempArg(psState);
    ARG sMax = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uMaxIndex);
    EmitInst2Src(psState, psAccess->psBlock, NULL, psAccess, IUMIN32, &sClamped,
                 &psAccess->asArg[0], &sMax);
    return sClamped;
}

// Replaces one access with a memory load or store relative to the base built for the array's block
// size. The access itself serves as insertion point and model, so it is freed only after its
// operands have moved to the new instruction.
void LowerTempArrayAccessToScratch(COMPILER_STATE *psState, INST *psAccess,
                                   const TEMP_VEC_ARRAY *psArray, const ARG asBase[2])
{
    const LDSTARRAY_PARAMS *psParams = psAccess->u.psLdStArray;
    bool bLoad = psAccess->eOpcode == ILDARR;
    // An array of size 0 has no element to address: a load turns into an instruction with an
    // uninitialised result, and a store is dropped.
    if (psArray->uSize == 0) {
        if (bLoad) {
            SetOpcode(psState, psAccess, IUNINIT);
        } else {
            QLU_ASSERT(psState, psAccess->eOpcode == ISTARR);
            RemoveAndFreeInst(psState, psAccess);
        }
        return;
    }
    uint32_t uBlock = psArray->uBlockSizeInDwords;
    uint32_t uDword = psArray->uScratchOffset + psParams->uStaticOffset;
    // Each block of B dwords is repeated for all 16384 instances before the next block starts. For
    // B = 4, dword 6 is word 2 of block 1, at 1 * 4 * 16384 + 2 = 65538 dwords, or 262152 bytes,
    // before the reserved area is added. The instance's own share is already in asBase.
    uint32_t uStaticOffset =
        LONG_SIZE * (uDword / uBlock * uBlock * SCRATCH_INSTANCES_PER_CORE + uDword % uBlock +
                     psState->uReservedScratchOffsetInDwords);
    ARG sDynOffset;
    const ARG *psDynOffset = NULL;
    if (!IsZeroIndex(&psAccess->asArg[0])) {
        // The computed part can only step over whole blocks. A stride of 2 in four-dword blocks
        // would have to move inside a block for one index and across blocks for the next, which
        // one multiplication cannot express.
        QLU_ASSERT(psState, (psAccess->u.psLdStArray->uRelativeStrideInComponents % uBlock) == 0);
        ARG sIndex = ClampArrayIndex(psState, psAccess, psArray);
        sDynOffset = MakeNewTempArg(psState);
        ARG sInstances = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, SCRATCH_INSTANCES_PER_CORE);
        // One index step has to pass the slots of all instances, so the index is scaled by 16384
        // here and by the byte stride in the memory instruction. With stride 4 a step covers 4 *
        // 16384 dwords, exactly one row of four-dword blocks.
        EmitInst2Src(psState, psAccess->psBlock, NULL, psAccess, IUMUL32, &sDynOffset, &sIndex,
                     &sInstances);
        psDynOffset = &sDynOffset;
    }
    INST *psMem = EmitLoadStoreInst(psState, psAccess->psBlock, psAccess, psAccess, bLoad, false, 1,
                                    LONG_SIZE, asBase, uStaticOffset, QLU_SIGNEDNESS_NON_NEGATIVE,
                                    psDynOffset, LONG_SIZE * psParams->uRelativeStrideInComponents,
                                    QLU_SIGNEDNESS_UNSIGNED);
    if (bLoad) {
        /* The access still defines its destination: in SSA form a second
         * definition beside it is refused, so the definition moves. */
        MoveDest(psState, psMem, 0, psAccess, 0);
    } else {
        ARG sValue = psAccess->asArg[1];
        SetSrcFromArg(psState, psMem, GetMemStoreDataArgIndex(psMem), &sValue);
    }
    // Records that the instruction touches private scratch memory and which array it belongs to,
    // since the address alone no longer shows that.
    AddInstMemDep(psState, psMem, LDST_BUFFER_TYPE_PRIVATE_SCRATCH, psParams->uArrayNum);
    RemoveAndFreeInst(psState, psAccess);
}

/* A constant index beyond a register array reads and writes element 0. */
void CheckTempArrayBounds(COMPILER_STATE *psState, INST *psAccess, const TEMP_VEC_ARRAY *psArray)
{
    QLU_ASSERT(psState, psArray->bInRegs);
    uint32_t uRegArrayNum = psArray->uRegArray;
    QLU_ASSERT(psState, uRegArrayNum < psState->uNumVecArrayRegs);
    if (!IsConstantIndex(&psAccess->asArg[0]))
        return;
    LDSTARRAY_PARAMS *psParams = psAccess->u.psLdStArray;
    // With 16 registers, static offset 2, stride 4 and index 5 the position is 22 and is out of
    // range. The sum is unsigned, so a position below zero becomes a large number and fails the
    // same comparison.
    uint32_t uOffset =
        psParams->uStaticOffset +
        psParams->uRelativeStrideInComponents * ConstantIndexValue(psState, &psAccess->asArg[0]);
    if (uOffset < psState->apsVecArrayReg[uRegArrayNum]->uNumRegs)
        return;
    EmitWarning(psState,
                "array out-of-bounds access (at offset %d) for array %d, setting offset to 0",
                (int)uOffset, (int)psParams->uArrayNum);
    // Offset and index are both reset: an index left in place would be multiplied by the stride
    // and added again during lowering.
    psParams->uStaticOffset = 0;
    SetSrc(psState, psAccess, 0, QLU_REGTYPE_IMMEDIATE, 0);
}

// A constant index names one fixed register, so a plain move is enough; a computed one needs an
// indexed copy. CheckTempArrayBounds must run first, because the constant position is used here
// without a further test.
void LowerTempArrayAccessToRegs(COMPILER_STATE *psState, INST *psAccess,
                                const TEMP_VEC_ARRAY *psArray)
{
    const LDSTARRAY_PARAMS *psParams = psAccess->u.psLdStArray;
    bool bLoad = psAccess->eOpcode == ILDARR;
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, psArray->uRegArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, psArray->uRegArray);
    // Copied before the destination is marked unused below, as the access no longer holds it
    // afterwards.
    ARG sValue = bLoad ? psAccess->asDest[0] : psAccess->asArg[1];
    /* The copy takes over the loaded value's definition, which in SSA form a register has
     * only once. */
    if (bLoad)
        SetDestUnused(psState, psAccess, 0);
    if (IsConstantIndex(&psAccess->asArg[0])) {
        sElement.uArrayOffset =
            psParams->uStaticOffset + psParams->uRelativeStrideInComponents *
                                          ConstantIndexValue(psState, &psAccess->asArg[0]);
        INST *psMove = bLoad ? CreateMoveInst(psState, &sValue, &sElement, psAccess)
                             : CreateMoveInst(psState, &sElement, &sValue, psAccess);
        InsertInstBefore(psState, psAccess->psBlock, psMove, psAccess);
    } else {
        sElement.uArrayOffset = psParams->uStaticOffset;
        ARG sIndex = psAccess->asArg[0];
        EmitArrayElementCopy(psState, psAccess->psBlock, psAccess, psAccess, &sValue, &sElement,
                             &sIndex, psParams->uRelativeStrideInComponents, bLoad);
    }
    RemoveAndFreeInst(psState, psAccess);
}

} // namespace

// Emits the indexed move between a data operand and a register array element, before psBefore, and
// returns it. The index is given in units of uStride and is turned into registers first, so
// callers pass it unscaled.
INST *EmitArrayElementCopy(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                           INST *psBefore, const ARG *psData, const ARG *psElement,
                           const ARG *psIndex, uint32_t uStride, bool bLoad)
{
    ARG sIndex = *psIndex;
    if (uStride > 1) {
        sIndex = MakeNewTempArg(psState);
        ARG sStride = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStride);
        EmitInst2Src(psState, psBlock, NULL, psBefore, IUMUL32, &sIndex, psIndex, &sStride);
    }
    /* A static part at or past the array's end, which a negative index brings back into it,
     * would name a register beyond the array that the move's register field need not reach:
     * the index carries it, from the array's first register. */
    ARG sElement = *psElement;
    // A stride of 0 or 1 counts as 1, which keeps the modulo below from dividing by zero.
    const uint32_t uAligned = uStride > 1 ? uStride : 1;
    // Example: in an array of 8 registers, static offset 12 with stride 4 and index -2 means
    // element 4. The index becomes -8 + 12 = 4 and the static offset 0. The offset must be a
    // multiple of the stride, or the sum would break the alignment recorded on the copy.
    if (sElement.uType == QLU_REGTYPE_REGARRAY && sElement.uNumber < psState->uNumVecArrayRegs &&
        psState->apsVecArrayReg[sElement.uNumber] != NULL &&
        sElement.uArrayOffset >= psState->apsVecArrayReg[sElement.uNumber]->uNumRegs &&
        sElement.uArrayOffset % uAligned == 0) {
        ARG sSum = MakeNewTempArg(psState);
        ARG sOffset = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, sElement.uArrayOffset);
        EmitInst2Src(psState, psBlock, NULL, psBefore, IIADD32, &sSum, &sIndex, &sOffset);
        sIndex = sSum;
        sElement.uArrayOffset = 0;
    }
    INST *psCopy = bLoad ? InsertIDXRWInst(psState, psBlock, psModel, psBefore, IIDXLOAD, psData,
                                           &sElement, &sIndex)
                         : InsertIDXRWInst(psState, psBlock, psModel, psBefore, IIDXSTORE,
                                           &sElement, psData, &sIndex);
    psCopy->u.psIdxRW->uIndexAlignment = uStride;
    return psCopy;
}

// Releases the register array, if there is one, and then the record. The NULL slot marks the array
// as gone. Accesses are not touched: the caller removes them itself or leaves them to
// RemoveDeadTempArrayAccesses.
void FreeTempArray(COMPILER_STATE *psState, uint32_t uArray)
{
    QLU_ASSERT(psState, uArray < psState->uIndexableTempArrayCount);
    TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
    if (psArray == NULL)
        return;
    if (psArray->uRegArray != QLU_UNDEF) {
        QLU_ASSERT(psState, psArray->uRegArray < psState->uNumVecArrayRegs);
        FreeVecArrayReg(psState, psArray->uRegArray);
    }
    PoolFree(psState, &psArray, sizeof(*psArray));
    psState->apsTempVecArray[uArray] = NULL;
}

void RemoveTempArrayStores(COMPILER_STATE *psState, uint32_t uArray)
{
    ForEachArrayAccess(psState, [&](INST *psInst) {
        if (psInst->eOpcode == ISTARR && psInst->u.psLdStArray->uArrayNum == uArray)
            RemoveAndFreeInst(psState, psInst);
    });
}

// Turns each load of the array into a read of uRegArray, moved by uDisplacement: with displacement
// 8, a load at static offset 5 reads element 13. The record is not used, but the loads still need
// their array number to be found, so this comes before anything that changes it.
void RedirectTempArrayLoads(COMPILER_STATE *psState, uint32_t uArray, uint32_t uRegArray,
                            uint32_t uDisplacement)
{
    ForEachArrayAccess(psState, [&](INST *psInst) {
        if (psInst->eOpcode != ILDARR || psInst->u.psLdStArray->uArrayNum != uArray)
            return;
        const LDSTARRAY_PARAMS *psParams = psInst->u.psLdStArray;
        ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uRegArray);
        sElement.psRegister = GetVecArrayRegUseDef(psState, uRegArray);
        sElement.uArrayOffset = uDisplacement + psParams->uStaticOffset;
        ARG sValue = psInst->asDest[0];
        /* The copy takes over the loaded value's definition, which in SSA form a register has
         * only once. */
        SetDestUnused(psState, psInst, 0);
        // Only an immediate 0 gives a plain move. A constant index that has not been folded takes
        // the indexed path, which still adds its scaled value.
        if (IsZeroIndex(&psInst->asArg[0])) {
            InsertInstBefore(psState, psInst->psBlock,
                             CreateMoveInst(psState, &sValue, &sElement, psInst), psInst);
        } else {
            ARG sIndex = psInst->asArg[0];
            EmitArrayElementCopy(psState, psInst->psBlock, psInst, psInst, &sValue, &sElement,
                                 &sIndex, psParams->uRelativeStrideInComponents, true);
        }
        RemoveAndFreeInst(psState, psInst);
    });
}

namespace {

bool IsInMainProgram(COMPILER_STATE *psState, const INST *psInst)
{
    return GetFuncProgram(psState, psInst->psBlock->psOwner->psFunc) == PROGRAM_MAIN;
}

/* The position a store with a constant index writes; false for a computed index. */
bool GetConstantStorePosition(COMPILER_STATE *psState, const INST *psStore, uint32_t *puPosition)
{
    if (!IsConstantIndex(&psStore->asArg[0]))
        return false;
    const LDSTARRAY_PARAMS *psParams = psStore->u.psLdStArray;
    *puPosition =
        ConstantIndexValue(psState, &psStore->asArg[0]) * psParams->uRelativeStrideInComponents +
        psParams->uStaticOffset;
    return true;
}

/*
 * The array is only ever filled from one constant register array at a fixed
 * displacement: its loads can read that register array directly.
 */
bool ReplaceAliasedTempArray(COMPILER_STATE *psState, uint32_t uArray,
                             const TEMP_VEC_ARRAY *psArray)
{
    bool bOk = true, bAnyInside = false;
    uint32_t uRegArray = QLU_UNDEF, uDisplacement = 0;
    // This pass only collects facts. The program is changed after every store has been accepted,
    // so a refusal leaves the array as it was for ReplaceConstantTempArray to try.
    ForEachArrayAccess(psState, [&](INST *psInst) {
        if (!bOk || psInst->eOpcode != ISTARR || psInst->u.psLdStArray->uArrayNum != uArray)
            return;
        uint32_t uPosition;
        if (!IsInMainProgram(psState, psInst) ||
            !GetConstantStorePosition(psState, psInst, &uPosition)) {
            bOk = false;
            return;
        }
        // A store past the end fills no element, so it neither blocks the replacement nor counts
        // as a source.
        if (uPosition >= psArray->uSize)
            return;
        const ARG *psStoreData = &psInst->asArg[1];
        if (psStoreData->uType != QLU_REGTYPE_REGARRAY) {
            bOk = false;
            return;
        }
        QLU_ASSERT(psState, psStoreData->uNumber < psState->uNumVecArrayRegs);
        uint32_t eKind = psState->apsVecArrayReg[psStoreData->uNumber]->eArrayType;
        // Both the kind of source and the direction matter: the displacement is unsigned, so a
        // source element that lies before the written position cannot be expressed.
        if ((eKind != ARRAY_TYPE_CONST_RANGE && eKind != ARRAY_TYPE_EXPLICIT_SECATTR) ||
            psStoreData->uArrayOffset < uPosition) {
            bOk = false;
            return;
        }
        // Position 3 filled from element 11 gives displacement 8, and position 4 must then come
        // from element 12 of the same register array. Element 13 would give 9 and end the attempt.
        uint32_t uThisDisplacement = psStoreData->uArrayOffset - uPosition;
        if (bAnyInside &&
            (psStoreData->uNumber != uRegArray || uThisDisplacement != uDisplacement)) {
            bOk = false;
            return;
        }
        bAnyInside = true;
        uRegArray = psStoreData->uNumber;
        uDisplacement = uThisDisplacement;
    });
    if (!bOk || !bAnyInside)
        return false;
    RemoveTempArrayStores(psState, uArray);
    RedirectTempArrayLoads(psState, uArray, uRegArray, uDisplacement);
    FreeTempArray(psState, uArray);
    return true;
}

/* Every store writes a known constant once: the array becomes a range of
 * constants, unwritten positions reading 0. */
void ReplaceConstantTempArray(COMPILER_STATE *psState, uint32_t uArray,
                              const TEMP_VEC_ARRAY *psArray)
{
    // The constants need shared registers, one per component, so without room for them the array
    // is left unchanged before anything is allocated.
    uint32_t uSize = psArray->uSize;
    if (!CanAddSharedRegs(psState, uSize, NULL))
        return;
    uint32_t uBytes = uSize * (uint32_t)sizeof(uint32_t);
    uint32_t *auValues = (uint32_t *)PoolAlloc(psState, uBytes);
    uint32_t *auWritten = AllocBitArray(psState, uSize);
    for (uint32_t u = 0; u < uSize; u++)
        auValues[u] = 0;
    bool bOk = true;
    ForEachArrayAccess(psState, [&](INST *psInst) {
        if (!bOk || psInst->eOpcode != ISTARR || psInst->u.psLdStArray->uArrayNum != uArray)
            return;
        uint32_t uPosition;
        if (!IsInMainProgram(psState, psInst) ||
            !GetConstantStorePosition(psState, psInst, &uPosition) ||
            psInst->asArg[1].uType != QLU_REGTYPE_IMMEDIATE) {
            bOk = false;
            return;
        }
        if (uPosition >= uSize)
            return;
        // A second store to the same position is refused, even with an equal value: the visiting
        // order is not program order, so which value a load would see is unknown.
        if (GetBit(auWritten, uPosition)) {
            bOk = false;
            return;
        }
        SetBit(auWritten, uPosition, true);
        auValues[uPosition] = psInst->asArg[1].uNumber;
    });
    if (bOk) {
        uint32_t uRegArray = FindOrCreateConstRange(psState, uSize, auValues);
        RemoveTempArrayStores(psState, uArray);
        // Loads at a fixed position need no register array at all and receive the value as an
        // immediate, or 0 past the end. They must be handled before RedirectTempArrayLoads, which
        // would turn them into register reads.
        ForEachArrayAccess(psState, [&](INST *psInst) {
            if (psInst->eOpcode != ILDARR || psInst->u.psLdStArray->uArrayNum != uArray ||
                !IsZeroIndex(&psInst->asArg[0]))
                return;
            uint32_t uWord = psInst->u.psLdStArray->uStaticOffset;
            ARG sValue =
                MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uWord < uSize ? auValues[uWord] : 0);
            ARG sDest = psInst->asDest[0];
            SetDestUnused(psState, psInst, 0);
            InsertInstBefore(psState, psInst->psBlock,
                             CreateMoveInst(psState, &sDest, &sValue, psInst), psInst);
            RemoveAndFreeInst(psState, psInst);
        });
        RedirectTempArrayLoads(psState, uArray, uRegArray, 0);
        FreeTempArray(psState, uArray);
    }
    PoolFree(psState, &auValues, uBytes);
    // The pool wants the size that was allocated: one bit per component, rounded up to whole
    // words, so 40 components take 2 words.
    PoolFree(psState, &auWritten, ((uSize + 31) / 32) * (uint32_t)sizeof(uint32_t));
}

} // namespace

// Only arrays with at least one computed load are considered. When all loads have constant
// indices, the array can be split into single registers later and gains nothing from a constant
// range.
void ReplaceConstTempArrays(COMPILER_STATE *psState)
{
    for (uint32_t uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++) {
        const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
        if (psArray == NULL || psArray->uSize == 0)
            continue;
        bool bComputedLoad = false;
        ForEachArrayAccess(psState, [&](INST *psInst) {
            if (psInst->eOpcode == ILDARR && psInst->u.psLdStArray->uArrayNum == uArray &&
                !IsConstantIndex(&psInst->asArg[0]))
                bComputedLoad = true;
        });
        if (!bComputedLoad)
            continue;
        // The alias attempt comes first because it needs no new registers. When it succeeds it has
        // freed psArray, so the record must not be used again in this iteration.
        if (!ReplaceAliasedTempArray(psState, uArray, psArray))
            ReplaceConstantTempArray(psState, uArray, psArray);
    }
}

// Decides which arrays live in registers; the rest keep bInRegs at 0 and go to scratch memory. It
// asserts that every remaining access has a record, so arrays freed earlier must already have lost
// their accesses.
void PlaceTempArraysInRegisters(COMPILER_STATE *psState)
{
    ForEachArrayAccess(psState, [&](INST *psInst) { FoldTempArrayConstOffset(psState, psInst); });
    // Setting and clearing the flag need separate passes: in a single pass, a later access with a
    // constant index would undo the mark left by an earlier computed one.
    ForEachArrayAccess(psState, [&](INST *psInst) {
        TEMP_VEC_ARRAY *psArray = GetAccessedArray(psState, psInst);
        if (psArray != NULL)
            psArray->bStaticIndex = 1;
    });
    ForEachArrayAccess(psState, [&](INST *psInst) { MarkDynamicTempArrayAccess(psState, psInst); });

    uint32_t uBudget = psState->uTempArrayRegisterLimit;
    // With no budget nothing goes to registers, not even arrays with constant indices, and arrays
    // without loads keep their records.
    if (uBudget == 0)
        return;
    uint32_t uCount = psState->uIndexableTempArrayCount;
    uint32_t uUseBytes = uCount * (uint32_t)sizeof(TEMP_ARRAY_USE);
    TEMP_ARRAY_USE *asUse = (TEMP_ARRAY_USE *)PoolAlloc(psState, uUseBytes);
    uint32_t uCandidates = 0;
    for (uint32_t uCtr = 0; uCtr < uCount; uCtr++) {
        TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uCtr];
        if (psArray == NULL || psArray->uSize == 0)
            continue;
        // Nobody reads the array, so its record goes now. Its stores stay in the program with a
        // NULL slot until RemoveDeadTempArrayAccesses removes them.
        if (psArray->uLoads == 0) {
            FreeTempArray(psState, uCtr);
            QLU_ASSERT(psState, psState->apsTempVecArray[uCtr] == NULL);
            continue;
        }
        // Arrays with only constant indices qualify at any size; the others must fit into the full
        // budget to be worth sorting.
        if (psArray->bStaticIndex || psArray->uRegCount <= uBudget)
            asUse[uCandidates++] = {psArray->uLoads + psArray->uStores, uCtr, psArray->uRegCount};
    }
    if (uCandidates > 1)
        qsort(asUse, uCandidates, sizeof(*asUse), CompareTempArrayUse);
    for (uint32_t uCand = 0; uCand < uCandidates; uCand++) {
        TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[asUse[uCand].uArrayNum];
        // Tested again against what is left. With a budget of 32 and computed arrays of 20, 16 and
        // 12 registers in that order, the first leaves 12, the second is passed over and the third
        // still fits.
        if (!psArray->bStaticIndex && asUse[uCand].uRegCount > uBudget)
            continue;
        psArray->uRegArray =
            AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, (int32_t)asUse[uCand].uArrayNum,
                           QLU_REGTYPE_TEMP, asUse[uCand].uRegCount);
        psArray->bInRegs = 1;
        // Only arrays with a computed index use up budget, since they need a block of consecutive
        // registers; the others can be split by ConvertForcedTempArraysToSSA.
        if (!psArray->bStaticIndex)
            uBudget -= asUse[uCand].uRegCount;
    }
    PoolFree(psState, &asUse, uUseBytes);
}

// Has to run between PlaceTempArraysInRegisters and ConvertTempArraysToMemory, which asserts that
// each access it meets has a record.
void RemoveDeadTempArrayAccesses(COMPILER_STATE *psState)
{
    ForEachArrayAccess(psState, [&](INST *psInst) {
        if (GetAccessedArray(psState, psInst) == NULL)
            RemoveAndFreeInst(psState, psInst);
    });
}

// Works in a fixed order: choose a block size for each scratch array, assign offsets, emit the
// base addresses, then lower the accesses. Each step needs the complete result of the one before,
// because a single access can change the block size of its whole array.
void ConvertTempArraysToMemory(COMPILER_STATE *psState)
{
    uint32_t uCount = psState->uIndexableTempArrayCount;
    bool abBlockSizeUsed[VECTOR_LENGTH + 1] = {};
    bool bAnyScratch = false;
    for (uint32_t uCtr = 0; uCtr < uCount; uCtr++) {
        TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uCtr];
        if (psArray != NULL && !psArray->bInRegs) {
            psArray->uBlockSizeInDwords = VECTOR_LENGTH;
            bAnyScratch = true;
        }
    }
    // Indexed by block size, so only entries 1 and VECTOR_LENGTH are ever filled, and only if an
    // array uses that size.
    ARG aasBase[VECTOR_LENGTH + 1][2];
    if (bAnyScratch) {
        /* A stride that is not a whole number of vec4s cannot step through
         * four-dword blocks. */
        ForEachArrayAccess(psState, [&](INST *psInst) {
            TEMP_VEC_ARRAY *psArray = GetAccessedArray(psState, psInst);
            if (psArray != NULL && !psArray->bInRegs && !IsZeroIndex(&psInst->asArg[0]) &&
                psInst->u.psLdStArray->uRelativeStrideInComponents % VECTOR_LENGTH != 0)
                psArray->uBlockSizeInDwords = 1;
        });
        for (uint32_t uCtr = 0; uCtr < uCount; uCtr++) {
            TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uCtr];
            if (psArray == NULL || psArray->bInRegs)
                continue;
            uint32_t uSize = psArray->uSize;
            // Four consecutive dwords from a multiple of 4 occupy the same 4 * 16384 dwords in
            // either layout, but divide them among the instances differently. Rounding start and
            // size, such as 10 to 12 and 5 to 8, keeps a one-dword array from sharing such a group
            // with a neighbour, where one instance's slots would overlap another's.
            if (psArray->uBlockSizeInDwords == 1) {
                psState->uPrivateScratchAreaSizeInDwords =
                    (psState->uPrivateScratchAreaSizeInDwords + 3) & ~3u;
                uSize = (uSize + 3) & ~3u;
            }
            // The offset is the running total before this array is added, so arrays follow each
            // other in order of their number and the total ends as the scratch size of one
            // instance.
            psArray->uScratchOffset = psState->uPrivateScratchAreaSizeInDwords;
            psState->uPrivateScratchAreaSizeInDwords += uSize;
            abBlockSizeUsed[psArray->uBlockSizeInDwords] = true;
        }
        for (uint32_t uBlockSize : {(uint32_t)VECTOR_LENGTH, 1u})
            if (abBlockSizeUsed[uBlockSize])
                EmitScratchArrayBaseAddress(psState, aasBase[uBlockSize],
                                            psState->psPrivateScratchBase, uBlockSize);
    }

    ForEachArrayAccess(psState, [&](INST *psInst) {
        const TEMP_VEC_ARRAY *psArray = GetAccessedArray(psState, psInst);
        QLU_ASSERT(psState, psArray != NULL);
        if (!psArray->bInRegs) {
            LowerTempArrayAccessToScratch(psState, psInst, psArray,
                                          aasBase[psArray->uBlockSizeInDwords]);
            return;
        }
        // The bounds check may rewrite the offset and index, so it must come before the lowering
        // that reads them and frees the access.
        CheckTempArrayBounds(psState, psInst, psArray);
        LowerTempArrayAccessToRegs(psState, psInst, psArray);
    });
}

// Arrays in registers that are only accessed at constant positions need no indexing, so each
// element can become a register of its own. Run it after placement, which sets both flags and
// uRegArray. The result tells the caller whether any array was converted.
bool ConvertForcedTempArraysToSSA(COMPILER_STATE *psState)
{
    bool bAny = false;
    for (uint32_t uCtr = 0; uCtr < psState->uIndexableTempArrayCount; uCtr++) {
        const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uCtr];
        if (psArray == NULL || !psArray->bInRegs || !psArray->bStaticIndex)
            continue;
        ConvertRegisterArrayToSSA(psState, psArray->uRegArray);
        bAny = true;
    }
    return bAny;
}
