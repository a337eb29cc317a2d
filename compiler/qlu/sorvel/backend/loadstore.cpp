/*
 * Load and store lowering. Instruction selection leaves ILD, IST and IMEMATOM in a general form:
 * a 64-bit base, a dynamic offset, a burst of X bytes by Y rows a stride apart, optional range
 * checks and flat addresses. The data-transfer unit executes less: bounded bursts, range checks
 * only against uniform buffers, flat addresses as plain integers. These steps close the gap, late
 * enough that nothing reshapes the accesses afterwards:
 *  - IMKFLATADDR into integer arithmetic;
 *  - bursts beyond the hardware's limits split into rows or byte runs behind a run-time test that
 *    keeps the common case one access;
 *  - flat accesses told which memory their address points to;
 *  - unread trailing load destinations dropped, range checks made explicit as predicates;
 *  - immediate dynamic offsets folded into the static offset.
 */
#include "backend/loadstore.h"

#include "backend/backend.h"
#include "cfg/cfg.h"
#include "check.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "usedef.h"

namespace {

/* Split rows are at most this long, so that a row always fits one access. */
const uint32_t SPLIT_ROW_BYTES = KVT_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE;
// 1 << 11 is 2048, so a shift by 11 turns a byte count into full rows and a mask of 2047 leaves
// the remainder. SplitMemBurstBytes uses both forms, so the shift and the row size must change
// together.
const uint32_t SPLIT_ROW_SHIFT = 11u;
static_assert((1u << SPLIT_ROW_SHIFT) == SPLIT_ROW_BYTES, "the row split shifts by the row size");
/* Up to this many rows are unrolled; more rows become a loop. */
const uint32_t UNROLLED_ROWS_MAX = 8u;
const uint32_t BYTES_PER_REGISTER = 4u;
/* A memory atomic with this many sources has no range check the lowering could make explicit. */
const uint32_t MEMATOM_UNCHECKABLE_SOURCE_COUNT = 5u;

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

// Tells loads from stores for the burst helpers below. A memory atomic is not a load here, so it
// must not be passed to a helper that treats everything else as a store.
bool IsLoad(const INST *psInst)
{
    return psInst->eOpcode == ILD || psInst->eOpcode == ILDFLAT;
}

// The flag decides what source 7 means: an offset added to the address when set, the distance
// between rows when clear. Code that rewrites source 7 must keep the flag in step with it.
bool HasStaticOffset(const INST *psInst)
{
    return psInst->u.psLdSt->abFlags[LDST_STATIC_OFFSET_FLAG] != 0;
}

bool IsPredicated(const INST *psInst)
{
    uint32_t uPredicate;
    bool bNegate;
    GetInstPredicate(psInst, &uPredicate, &bNegate);
    return uPredicate != QLU_UNDEF;
}

// Shared registers count as uniform by their type alone; every other argument depends on what
// IsUniformRegister says of it.
bool ArgIsUniform(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_SHARED || IsUniformRegister(psArg);
}

/* A new temporary written by a two-source instruction before psBefore (or at the end of
 * psBlock), uniform when both sources are. */
ARG Emit2(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, INST *psBefore,
          uint32_t eOpcode, const ARG *psA, const ARG *psB)
{
    // The uniform mark matters to later steps: MakeRangeCheckExplicit leaves a check alone when
    // its start and size are uniform. A result is marked only when both sources are uniform, since
    // one varying source makes the result vary.
    ARG sResult = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, psModel, psBefore, eOpcode, &sResult, psA, psB);
    if (ArgIsUniform(psA) && ArgIsUniform(psB))
        SetRegisterUniform(psState, sResult.uType, sResult.uNumber);
    return sResult;
}

/* psA op uB, folded when psA is an immediate. */
ARG EmitImm(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, INST *psBefore,
            uint32_t eOpcode, const ARG *psA, uint32_t uB)
{
    // Folding happens only for the four opcodes listed, in unsigned 32-bit arithmetic that wraps
    // as uint32_t does. For example, ISHR of 5000 by 11 gives the immediate 2 and no instruction.
    // Any other opcode, or a psA that is not an immediate, ends in an emitted instruction.
    uint32_t uA;
    if (IsImmediateSrc(psState, psA, &uA)) {
        switch (eOpcode) {
        case IUADD32:
            return Imm(psState, uA + uB);
        case IUMUL32:
            return Imm(psState, uA * uB);
        case ISHR:
            return Imm(psState, uA >> uB);
        case IAND:
            return Imm(psState, uA & uB);
        default:
            break;
        }
    }
    ARG sB = Imm(psState, uB);
    return Emit2(psState, psBlock, psModel, psBefore, eOpcode, psA, &sB);
}

/* A 64-bit pair plus a 32-bit value into a new pair. */
void EmitAdd6432(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG asPair[2],
                 const ARG *psValue, ARG asResult[2])
{
    // The high half depends on the carry out of the low half, so both result halves are marked
    // uniform together, and only when all three inputs are.
    asResult[0] = MakeNewTempArg(psState);
    asResult[1] = MakeNewTempArg(psState);
    InsertADD6432Inst(psState, psBlock, psBefore, asResult, psValue, asPair, false);
    if (ArgIsUniform(&asPair[0]) && ArgIsUniform(&asPair[1]) && ArgIsUniform(psValue)) {
        SetRegisterUniform(psState, asResult[0].uType, asResult[0].uNumber);
        SetRegisterUniform(psState, asResult[1].uType, asResult[1].uNumber);
    }
}

} // namespace

/* ------------------------------------------------------------------------------------------ */
/* Comparison builders                                                                        */
/* ------------------------------------------------------------------------------------------ */

ARG EmitPredicatedCompare64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                            const ARG asA[2], const ARG asB[2], uint32_t eTestType,
                            const ARG *psPrevPred, bool bPrevNegate)
{
    // With a previous predicate the compare runs only where that predicate lets it, and elsewhere
    // the result takes the previous predicate's value. Without negation this chains as AND: a
    // false predecessor stays false. With bPrevNegate it chains as OR: a true predecessor stays
    // true, which suits an instruction that runs when its predicate is false.
    ARG sPred = MakeNewPredicateArg(psState);
    INST *psTest = AllocInst(psState, psBefore);
    SetOpcodeAndDestCount(psState, psTest, IUCOMP64_PRED, 1);
    SetDestFromArg(psState, psTest, 0, &sPred);
    SetSrcFromArg(psState, psTest, 0, &asA[0]);
    SetSrcFromArg(psState, psTest, 1, &asA[1]);
    SetSrcFromArg(psState, psTest, 2, &asB[0]);
    SetSrcFromArg(psState, psTest, 3, &asB[1]);
    SetInstTestType(psState, psTest, eTestType);
    if (psPrevPred != NULL) {
        SetInstPredicate(psState, psTest, psPrevPred, bPrevNegate);
        SetOldDest(psState, psTest, 0, psPrevPred);
    }
    InsertInstBefore(psState, psBlock, psTest, psBefore);
    return sPred;
}

// Tests psArg <= uValue, with the limit itself passing. Given a previous predicate, the test runs
// only where that one is true and otherwise keeps its false value, so a chain of calls yields true
// only when every test in it passed.
ARG EmitCompareToImmediate(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                           const ARG *psArg, uint32_t uValue, const ARG *psPrevPred)
{
    ARG sPred, sValue = Imm(psState, uValue);
    INST *psTest = EmitTestToNewPredicate(psState, psBlock, psBefore, psBefore, &sPred, IUCOMP32,
                                          TEST_TYPE_LE, psArg, &sValue);
    if (psPrevPred != NULL) {
        SetInstPredicate(psState, psTest, psPrevPred, false);
        SetOldDest(psState, psTest, 0, psPrevPred);
    }
    return sPred;
}

/* ------------------------------------------------------------------------------------------ */
/* Flat addresses                                                                             */
/* ------------------------------------------------------------------------------------------ */

/* A copy of psMake's predicate writing its destination uDest, which moves over with its old
 * value. */
static INST *NewFlatAddressInst(COMPILER_STATE *psState, INST *psMake, uint32_t uDest,
                                uint32_t eOpcode)
{
    // The instruction is returned outside any block and without sources: the caller sets these and
    // inserts it. Moving the destination takes it away from psMake, so each uDest can be moved
    // just once and psMake has to be removed afterwards.
    INST *psNew = AllocInst(psState, psMake);
    SetOpcodeAndDestCount(psState, psNew, eOpcode, 1);
    MoveDestWithOldDest(psState, psNew, 0, psMake, uDest);
    CopyInstPredicate(psState, psNew, psMake);
    return psNew;
}

// Replaces the instruction by an OR for the low word and a move for the high word, both carrying
// the local memory tag. The byte address inside local memory is worked out first, as an immediate
// where possible. Only arrays placed in local memory are accepted.
void LowerMakeFlatAddress(COMPILER_STATE *psState, INST *psMake, void *)
{
    QLU_ASSERT(psState, psMake->eOpcode == IMKFLATADDR && psMake->uDestCount == 2);
    const ARG *psArray = &psMake->asArg[MKFLATADRS_ARRAYID_SRCIDX];
    QLU_ASSERT(psState, psArray->uType == QLU_REGTYPE_REGARRAY);
    QLU_ASSERT(psState, psArray->uNumber < psState->uNumVecArrayRegs);
    const VEC_ARRAY_REG *psArrayReg = psState->apsVecArrayReg[psArray->uNumber];
    QLU_ASSERT(psState, psArrayReg != NULL && psArrayReg->uRegType == QLU_REGTYPE_LOCAL_MEM);
    QLU_ASSERT(psState,
               IsImmediateSrcOfValue(psState, &psMake->asArg[MKFLATADRS_ADRSMEMTYPE_SRCIDX],
                                     ISA_FLAT_ADRS_MEM_TYPE_LOCAL));

    /* The offset is counted in bytes, as the input program gives it, whether it is known now or
     * only when the program runs. */
    uint32_t uElementBytes = (psArrayReg->uBaseReg + psArray->uArrayOffset) * BYTES_PER_REGISTER;
    const ARG *psOffset = &psMake->asArg[MKFLATADRS_ARRAYOFFSET_SRCIDX];
    CODEBLOCK *psBlock = psMake->psBlock;
    ARG sByteAddress;
    uint32_t uOffset;
    if (IsImmediateSrc(psState, psOffset, &uOffset)) {
        sByteAddress = Imm(psState, uElementBytes + uOffset);
    } else {
        ARG sElement = Imm(psState, uElementBytes);
        sByteAddress = MakeNewTempArg(psState);
        INST *psAdd = EmitInst2Src(psState, psBlock, psMake, psMake, IUADD32, &sByteAddress,
                                   psOffset, &sElement);
        // The sum carries the same predicate as the OR that reads it. No old value is needed,
        // because where the predicate fails nothing reads the temporary.
        CopyInstPredicate(psState, psAdd, psMake);
        if (ArgIsUniform(psOffset))
            SetRegisterUniform(psState, sByteAddress.uType, sByteAddress.uNumber);
    }

    const uint32_t uTag = ISA_FLAT_ADRS_MEM_TYPE_LOCAL << FLAT_ADRS_MEM_TYPE_SHIFT;
    INST *psLow = NewFlatAddressInst(psState, psMake, 0, IOR);
    SetSrc(psState, psLow, 0, QLU_REGTYPE_IMMEDIATE, uTag);
    SetSrcFromArg(psState, psLow, 1, &sByteAddress);
    InsertInstBefore(psState, psBlock, psLow, psMake);
    INST *psHigh = NewFlatAddressInst(psState, psMake, 1, IMOV);
    SetSrc(psState, psHigh, 0, QLU_REGTYPE_IMMEDIATE, uTag);
    InsertInstBefore(psState, psBlock, psHigh, psMake);
    // The old instruction goes last: its predicate, destinations and offset source are all read
    // from it while the replacements are built.
    RemoveAndFreeInst(psState, psMake);
}

// Gives a flat access a predicate source that is true when the high word of its address is at
// least FLAT_ADRS_GLOBAL_HIGH_WORD. The source must still be unused on entry, so the step can run
// only once for each access.
void AddFlatAddressPredicate(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == ILDFLAT || psInst->eOpcode == ISTFLAT);
    QLU_ASSERT(psState, GetArgumentCount(psInst) > MEM_FLAT_PREDICATE_SOURCE);
    QLU_ASSERT(psState, psInst->asArg[MEM_FLAT_PREDICATE_SOURCE].uType == QLU_REGTYPE_UNUSEDSOURCE);
    // The base address is a pair of arguments with the high word second, and the high word alone
    // decides the test.
    const ARG *psHigh = &psInst->asArg[GetMemBaseAddrArgIndex(psInst) + 1];
    ARG sPred, sGlobal = Imm(psState, FLAT_ADRS_GLOBAL_HIGH_WORD);
    EmitTestToNewPredicate(psState, psInst->psBlock, psInst, psInst, &sPred, IUCOMP32, TEST_TYPE_GE,
                           psHigh, &sGlobal);
    SetSrcFromArg(psState, psInst, MEM_FLAT_PREDICATE_SOURCE, &sPred);
}

/* ------------------------------------------------------------------------------------------ */
/* Immediate offsets                                                                          */
/* ------------------------------------------------------------------------------------------ */

bool FoldMemAccessImmediateOffset(COMPILER_STATE *psState, INST *psInst)
{
    // Returns true only when the instruction was changed. Flat accesses and atomics are refused,
    // and so is a dynamic offset that is already zero, as there is nothing to move.
    if (psInst->eOpcode != ILD && psInst->eOpcode != IST)
        return false;
    uint32_t uOffsetArg = GetMemOffsetArgIndex(psInst);
    uint32_t uDynamic;
    if (!IsImmediateSrc(psState, &psInst->asArg[uOffsetArg], &uDynamic) || uDynamic == 0)
        return false;
    const ARG *psStatic = &psInst->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE];
    // The sum is kept in 64 bits so that two large 32-bit offsets cannot wrap round to a small
    // value and pass the limit test. 0xFFFFFFFF plus 2 stays 0x100000001 here, where 32 bits would
    // give 1.
    uint64_t uSum = uDynamic;
    if (HasStaticOffset(psInst)) {
        uint32_t uStatic;
        if (!IsImmediateSrc(psState, psStatic, &uStatic))
            return false;
        uSum += uStatic;
    }
    if (uSum > KVT_DMA_MAXIMUM_STATIC_OFFSET)
        return false;
    /* Source 7 of a burst of several rows is its stride: it can only take the offset when it
     * holds that value already. */
    if (!IsImmediateSrcOfValue(psState, &psInst->asArg[GetMemBurstLengthYArgIndex(psInst)], 1) &&
        !IsImmediateSrcOfValue(psState, psStatic, (uint32_t)uSum))
        return false;
    // For several rows this writes back the value source 7 already holds, so a stride of 64 with a
    // dynamic offset of 64 can fold while an offset of 32 cannot. Only a first fold can succeed
    // for such a burst: an existing static offset plus a nonzero dynamic one no longer equals
    // source 7.
    SetSrc(psState, psInst, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE, QLU_REGTYPE_IMMEDIATE,
           (uint32_t)uSum);
    // The dynamic offset has to become zero once it is part of source 7, or it would be added to
    // the address twice.
    SetSrc(psState, psInst, uOffsetArg, QLU_REGTYPE_IMMEDIATE, 0);
    psInst->u.psLdSt->abFlags[LDST_STATIC_OFFSET_FLAG] = 1;
    return true;
}

// Adapts the fold to the instruction walk; whether an access changed does not matter there, so the
// result is dropped.
static void FoldOffsetCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    FoldMemAccessImmediateOffset(psState, psInst);
}

void FoldMemAccessImmediateOffsets(COMPILER_STATE *psState)
{
    ForEachInstWithOpcode(psState, ILD, FoldOffsetCallback, NULL);
    ForEachInstWithOpcode(psState, IST, FoldOffsetCallback, NULL);
}

/* ------------------------------------------------------------------------------------------ */
/* Bursts                                                                                     */
/* ------------------------------------------------------------------------------------------ */

namespace {

/* The first data argument: a load's first destination, a store's first data source. */
const ARG *FirstDataArg(const INST *psInst)
{
    // NULL means that the access has no data argument. Callers have to test for it before they
    // look at the register type.
    if (IsLoad(psInst))
        return psInst->uDestCount > 0 ? &psInst->asDest[0] : NULL;
    return GetArgumentCount(psInst) > MEMSTORE_SOURCE_INDEX ? &psInst->asArg[MEMSTORE_SOURCE_INDEX]
                                                            : NULL;
}

bool IsWholeArrayAccess(COMPILER_STATE *psState, const INST *psInst)
{
    return IsLoad(psInst) ? IsWholeArrayLoad(psState, psInst) : IsWholeArrayStore(psState, psInst);
}

/* A new block of psLike's graph, with no successors. */
CODEBLOCK *NewBlock(COMPILER_STATE *psState, const CODEBLOCK *psLike)
{
    // The loop header is taken over so that blocks made while splitting an access inside a loop
    // still count as part of that loop. The caller has to link the block in and give it its
    // successors.
    CODEBLOCK *psBlock = AllocateBlock(psState, psLike->psOwner);
    psBlock->bUniformPred = psLike->bUniformPred;
    psBlock->psLoopHeader = psLike->psLoopHeader;
    return psBlock;
}

/* A copy of psAccess at the end of psBlock. */
INST *CopyAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psAccess)
{
    // The copy keeps the original's address, data, predicate source arguments and shape until the
    // caller changes them, so a piece needs to rewrite only what differs. psAccess itself is left
    // untouched and can serve as the template for further pieces.
    INST *psCopy = DuplicateInstWithDests(psState, psAccess);
    InsertInstBefore(psState, psBlock, psCopy, NULL);
    return psCopy;
}

/* The copy's data as a register array from the access's first element on, so that the data
 * offset places each piece. */
void UseDataArray(COMPILER_STATE *psState, INST *psCopy)
{
    // A whole-array access already names the array, so there is nothing to convert. Otherwise the
    // data must be in a register array: the row number may be known only at run time, and a fixed
    // list of separate registers cannot be indexed by it.
    if (IsWholeArrayAccess(psState, psCopy))
        return;
    const ARG *psFirst = FirstDataArg(psCopy);
    if (psFirst == NULL || psFirst->uType != QLU_REGTYPE_REGARRAY)
        QLU_ABORT(psState, UF_ERR_INTERNAL,
                  "a memory burst split into pieces whose data is not in a register array");
    // Both values are copied out first because psFirst points into the instruction that the calls
    // below change.
    uint32_t uArray = psFirst->uNumber, uOffset = psFirst->uArrayOffset;
    if (IsLoad(psCopy))
        SetLoadDestArray(psState, psCopy, uArray, uOffset);
    else
        SetStoreSourceArray(psState, psCopy, uArray, uOffset);
}

/* The shape of one piece: X bytes in one row, or rows of X a stride apart. */
void SetPieceShape(COMPILER_STATE *psState, INST *psCopy, const ARG *psX, const ARG *psY,
                   const ARG *psStride)
{
    SetSrcFromArg(psState, psCopy, GetMemBurstLengthXArgIndex(psCopy), psX);
    SetSrcFromArg(psState, psCopy, GetMemBurstLengthYArgIndex(psCopy), psY);
    if (psStride != NULL)
        SetSrcFromArg(psState, psCopy, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE, psStride);
    else
        SetSrcUnused(psState, psCopy, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE);
    // The recorded length is X * Y only when both are immediates, for example 2048 * 2 = 4096, and
    // QLU_UNDEF otherwise. uY starts at 1 because the second test is skipped when X is not an
    // immediate.
    uint32_t uX, uY = 1;
    bool bKnown = IsImmediateSrc(psState, psX, &uX) && IsImmediateSrc(psState, psY, &uY);
    psCopy->u.psLdSt->uBurstLengthInBytes = bKnown ? uX * uY : QLU_UNDEF;
}

/* The data offset (bytes) of a piece uSkip bytes into the access. */
void AdvanceDataOffset(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psCopy, const ARG *psSkip)
{
    // Shifts where a piece's data starts in the register array, to match the shift of its memory
    // address. An unused data offset counts as zero, so the skip alone becomes the offset. Any
    // addition is placed before psCopy, which reads it.
    const ARG *psOld = &psCopy->asArg[MEM_INDEX_SOURCE];
    ARG sNew;
    uint32_t uSkip;
    if (psOld->uType == QLU_REGTYPE_UNUSEDSOURCE)
        sNew = *psSkip;
    else if (IsImmediateSrc(psState, psSkip, &uSkip))
        sNew = EmitImm(psState, psBlock, psCopy, psCopy, IUADD32, psOld, uSkip);
    else
        sNew = Emit2(psState, psBlock, psCopy, psCopy, IUADD32, psOld, psSkip);
    SetSrcFromArg(psState, psCopy, MEM_INDEX_SOURCE, &sNew);
}

/*
 * The access as byte runs at the end of psBlock: rows of 2048 bytes, then the remainder, behind
 * a test for a run short enough to be one access when bTestShort. Returns the block, without
 * successors, where the code goes on.
 */
CODEBLOCK *SplitMemBurstBytes(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psAccess,
                              bool bTestShort)
{
    // Treats the access as X * Y adjacent bytes, so it is valid only when rows follow each other
    // without gaps. For 5000 bytes it emits 2 rows of 2048 and then a remainder of 904 bytes that
    // starts 4096 bytes in. psAccess is only a template here and remains the caller's to free.
    const ARG *psX = &psAccess->asArg[GetMemBurstLengthXArgIndex(psAccess)];
    const ARG *psY = &psAccess->asArg[GetMemBurstLengthYArgIndex(psAccess)];
    ARG sOne = Imm(psState, 1);
    ARG sLength;
    uint32_t uY;
    if (IsImmediateSrcOfValue(psState, psY, 1))
        sLength = *psX;
    else if (IsImmediateSrc(psState, psY, &uY))
        sLength = EmitImm(psState, psBlock, psAccess, NULL, IUMUL32, psX, uY);
    else
        sLength = Emit2(psState, psBlock, psAccess, NULL, IUMUL32, psX, psY);

    // Without the short test the long path starts directly in psBlock, and the join block is made
    // further down.
    CODEBLOCK *psLong = psBlock, *psJoin = NULL;
    // A length of at most 2048 goes to its own block as a single row of that length. This matters
    // for small totals: 1200 >> 11 is 0, so the long path would ask for a burst of zero rows.
    if (bTestShort) {
        ARG sShort =
            EmitCompareToImmediate(psState, psBlock, NULL, &sLength, SPLIT_ROW_BYTES, NULL);
        CODEBLOCK *psShort = NewBlock(psState, psBlock);
        psLong = NewBlock(psState, psBlock);
        psJoin = NewBlock(psState, psBlock);
        SetBlockConditional(psState, psBlock, &sShort, psShort, psLong, false);
        SetBlockUncond(psState, psShort, psJoin);
        INST *psOne = CopyAccess(psState, psShort, psAccess);
        SetPieceShape(psState, psOne, &sLength, &sOne, NULL);
        UseDataArray(psState, psOne);
    }

    // The row count is the length divided by 2048, rounded down. Row length and stride are both
    // 2048 below, so the rows touch and cover the first part of the run without gaps.
    ARG sRows = EmitImm(psState, psLong, psAccess, NULL, ISHR, &sLength, SPLIT_ROW_SHIFT);
    ARG sRowBytes = Imm(psState, SPLIT_ROW_BYTES);
    INST *psRows = CopyAccess(psState, psLong, psAccess);
    SetPieceShape(psState, psRows, &sRowBytes, &sRows, &sRowBytes);
    UseDataArray(psState, psRows);

    // The two masks split the length in two: 5000 & 2047 is 904, the bytes left over, and 5000 &
    // ~2047 is 4096, the bytes the rows cover. Both are computed in the long block so that the
    // test and the remainder block can use them.
    ARG sRest = EmitImm(psState, psLong, psAccess, NULL, IAND, &sLength, SPLIT_ROW_BYTES - 1);
    ARG sDone = EmitImm(psState, psLong, psAccess, NULL, IAND, &sLength, ~(SPLIT_ROW_BYTES - 1));
    ARG sHasRest, sZero = Imm(psState, 0);
    EmitTestToNewPredicate(psState, psLong, psAccess, NULL, &sHasRest, IUCOMP32, TEST_TYPE_GT,
                           &sRest, &sZero);
    CODEBLOCK *psRestBlock = NewBlock(psState, psLong);
    if (psJoin == NULL)
        psJoin = NewBlock(psState, psLong);
    // When the length is a multiple of 2048 the remainder is 0, and the branch goes straight to
    // the join instead of issuing an empty burst.
    SetBlockConditional(psState, psLong, &sHasRest, psRestBlock, psJoin, false);
    SetBlockUncond(psState, psRestBlock, psJoin);

    INST *psRestCopy = CopyAccess(psState, psRestBlock, psAccess);
    SetPieceShape(psState, psRestCopy, &sRest, &sOne, NULL);
    uint32_t uOffsetArg = GetMemOffsetArgIndex(psRestCopy);
    // The remainder starts after the full rows both in memory and in the data, so the same byte
    // count is added to the dynamic offset here and to the data offset below. Changing one without
    // the other would pair the wrong bytes.
    ARG sOffset = Emit2(psState, psRestBlock, psAccess, psRestCopy, IUADD32,
                        &psRestCopy->asArg[uOffsetArg], &sDone);
    SetSrcFromArg(psState, psRestCopy, uOffsetArg, &sOffset);
    AdvanceDataOffset(psState, psRestBlock, psRestCopy, &sDone);
    UseDataArray(psState, psRestCopy);
    return psJoin;
}

/* The row stride of an access: its source 7 for several rows, else the row length. */
const ARG *RowStride(COMPILER_STATE *psState, const INST *psAccess)
{
    // When source 7 holds a static offset or is unused it gives no row distance, and the rows are
    // taken to follow each other. With a single row the distance has no effect, so the row length
    // serves there too.
    const ARG *psStride = &psAccess->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE];
    if (HasStaticOffset(psAccess) || psStride->uType == QLU_REGTYPE_UNUSEDSOURCE ||
        IsImmediateSrcOfValue(psState, &psAccess->asArg[GetMemBurstLengthYArgIndex(psAccess)], 1))
        return &psAccess->asArg[GetMemBurstLengthXArgIndex(psAccess)];
    return psStride;
}

/* Row psRow of psAccess at the end of psBlock; returns where the code goes on. */
CODEBLOCK *EmitMemBurstRow(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psAccess,
                           const ARG *psRow, bool bSplitBytes)
{
    // Data is packed while memory rows are a stride apart, so the two advance by different
    // amounts. With X = 100 and a stride of 256, row 3 reads or writes its data 300 bytes in and
    // memory 768 bytes past the base. psX and psStride point into psAccess, which must stay
    // unchanged and alive throughout.
    const ARG *psX = &psAccess->asArg[GetMemBurstLengthXArgIndex(psAccess)];
    const ARG *psStride = RowStride(psState, psAccess);
    INST *psCopy = CopyAccess(psState, psBlock, psAccess);

    uint32_t uRow;
    // Only an immediate row number of 0 can skip the address arithmetic. In the loop form the row
    // is a register, so even its first pass computes the offsets.
    bool bFirstRow = IsImmediateSrc(psState, psRow, &uRow) && uRow == 0;
    if (!bFirstRow) {
        uint32_t uX;
        ARG sSkip = IsImmediateSrc(psState, psX, &uX) && IsImmediateSrc(psState, psRow, &uRow)
                        ? Imm(psState, uRow * uX)
                        : Emit2(psState, psBlock, psAccess, psCopy, IUMUL32, psRow, psX);
        AdvanceDataOffset(psState, psBlock, psCopy, &sSkip);
        ARG asBase[2];
        const ARG *asOld = GetMemBaseAddrArgs(psCopy);
        asBase[0] = MakeNewTempArg(psState);
        asBase[1] = MakeNewTempArg(psState);
        // Computes row * stride + base in 64 bits. The new base goes into fresh temporaries, as
        // the old pair is still shared with psAccess and with the other rows.
        InsertInt64MADD(psState, psBlock, psCopy, asBase, psRow, psStride, asOld, false);
        SetMemBaseAddrArgs(psState, psCopy, asBase);
    }
    ARG sOne = Imm(psState, 1);
    SetPieceShape(psState, psCopy, psX, &sOne, &sOne);
    // Source 7 now holds the stride of a one-row piece, so the flag has to be cleared or that
    // value would be added to the address. An access with a static offset must therefore have it
    // moved into the dynamic offset before it is split into rows.
    psCopy->u.psLdSt->abFlags[LDST_STATIC_OFFSET_FLAG] = 0;
    UseDataArray(psState, psCopy);

    uint32_t uX;
    // The row can stay one access when the caller asked for no byte split or when X is an
    // immediate below the limit. An X known only at run time goes on to the split, whose short
    // test then decides while the program runs.
    if (!bSplitBytes || (IsImmediateSrc(psState, psX, &uX) && uX < KVT_DMA_MAXIMUM_X_BURST_SIZE))
        return psBlock;
    SetSrcUnused(psState, psCopy, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE);
    // The copy becomes a mere template: it leaves the block, its pieces are emitted in its place
    // and it is freed after them. The offset and base computed for it stay in psBlock, ahead of
    // every piece that reads them.
    RemoveInstFromBlock(psState, psBlock, psCopy);
    CODEBLOCK *psNext = SplitMemBurstBytes(psState, psBlock, psCopy, true);
    FreeInst(psState, psCopy);
    return psNext;
}

} // namespace

// Emits the access one row at a time and returns the block where code continues, which may differ
// from psBlock. An immediate Y of up to 8 is unrolled, and 0 emits nothing. psAccess is a template
// that must already be out of the way; the caller frees it or places it elsewhere.
CODEBLOCK *SplitMemBurstRows(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psAccess,
                             bool bSplitBytes)
{
    const ARG *psY = &psAccess->asArg[GetMemBurstLengthYArgIndex(psAccess)];
    uint32_t uY;
    if (IsImmediateSrc(psState, psY, &uY) && uY <= UNROLLED_ROWS_MAX) {
        for (uint32_t uRow = 0; uRow < uY; uRow++) {
            ARG sRow = Imm(psState, uRow);
            psBlock = EmitMemBurstRow(psState, psBlock, psAccess, &sRow, bSplitBytes);
        }
        return psBlock;
    }

    /* A loop over the rows: the counter starts at 0 and goes round while below Y. */
    CODEBLOCK *psLoop = NewBlock(psState, psBlock);
    SetBlockUncond(psState, psBlock, psLoop);
    ARG sRow = MakeNewTempArg(psState);
    // In SSA form the counter needs a phi that merges the start value with the incremented one.
    // Outside it, one register is set to 0 before the loop and incremented in place, which is why
    // sNext is then sRow itself.
    bool bSSA = (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0;
    INST *psPhi = NULL;
    if (bSSA) {
        psPhi = InsertPhiInst(psState, psLoop, psAccess, &sRow);
        SetArgumentCount(psState, psPhi, 2);
    } else {
        ARG sZero = Imm(psState, 0);
        EmitInst1Src(psState, psBlock, psAccess, NULL, IMOV, &sRow, &sZero);
    }
    // A row that is split into byte runs spans several blocks, so the increment, the test and the
    // back edge belong in the returned block and not in psLoop.
    CODEBLOCK *psEnd = EmitMemBurstRow(psState, psLoop, psAccess, &sRow, bSplitBytes);
    ARG sNext = bSSA ? MakeNewTempArg(psState) : sRow;
    ARG sOne = Imm(psState, 1), sMore;
    EmitInst2Src(psState, psEnd, psAccess, NULL, IUADD32, &sNext, &sRow, &sOne);
    // The test sits at the bottom and compares the incremented counter. With Y = 10 the rows 0 to
    // 9 are emitted, and the loop ends when the counter reaches 10. The body runs before the first
    // test, so this form takes Y to be at least 1.
    EmitTestToNewPredicate(psState, psEnd, psAccess, NULL, &sMore, IUCOMP32, TEST_TYPE_LT, &sNext,
                           psY);
    CODEBLOCK *psExit = NewBlock(psState, psBlock);
    SetBlockConditional(psState, psEnd, &sMore, psLoop, psExit, false);
    // The phi sources are tied to edges, so they are filled in only after both edges into psLoop
    // exist: 0 on the way in from psBlock, the incremented counter on the way round from psEnd.
    if (psPhi != NULL) {
        ARG sZero = Imm(psState, 0);
        SetPhiSourceForEdge(psState, psPhi, psBlock, 0, &sZero);
        SetPhiSourceForEdge(psState, psPhi, psEnd, 0, &sNext);
    }
    return psExit;
}

namespace {

/* Burst sources that are hardware constants become immediates. */
void MakeBurstImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uArg)
{
    uint32_t uValue;
    if (psInst->asArg[uArg].uType == QLU_REGTYPE_SPECIAL_CONSTANT &&
        IsImmediateSrc(psState, &psInst->asArg[uArg], &uValue))
        SetSrc(psState, psInst, uArg, QLU_REGTYPE_IMMEDIATE, uValue);
}

// A value that is not known at compile time gives false, so callers treat it as not fitting and
// fall back on a run-time test.
bool ImmediateAtMost(COMPILER_STATE *psState, const ARG *psArg, uint32_t uLimit)
{
    uint32_t uValue;
    return IsImmediateSrc(psState, psArg, &uValue) && uValue <= uLimit;
}

/* A static offset becomes part of the dynamic offset, so that the pieces of a split access
 * can use source 7 as their stride. */
void UnfoldStaticOffset(COMPILER_STATE *psState, INST *psInst)
{
    if (!HasStaticOffset(psInst))
        return;
    uint32_t uOffsetArg = GetMemOffsetArgIndex(psInst);
    ARG sSum = Emit2(psState, psInst->psBlock, psInst, psInst, IUADD32, &psInst->asArg[uOffsetArg],
                     &psInst->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE]);
    SetSrcFromArg(psState, psInst, uOffsetArg, &sSum);
    SetSrcUnused(psState, psInst, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE);
    psInst->u.psLdSt->abFlags[LDST_STATIC_OFFSET_FLAG] = 0;
}

// Leaves the access alone when its shape is known to fit or its data placement calls for no split.
// Otherwise it builds a diamond: a head block tests the limits, a fast block keeps the original
// access, a slow block holds the pieces, and both lead to the rest of the block.
void LegaliseMemBurst(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uXArg = GetMemBurstLengthXArgIndex(psInst), uYArg = GetMemBurstLengthYArgIndex(psInst);
    MakeBurstImmediate(psState, psInst, uXArg);
    MakeBurstImmediate(psState, psInst, uYArg);
    // The burst lengths are turned into immediates before this, so that a constant Y of 1 is
    // recognised. One row has no stride, and dropping a leftover one keeps it from counting
    // against the stride limit below.
    bool bSingleRow = IsImmediateSrcOfValue(psState, &psInst->asArg[uYArg], 1);
    if (bSingleRow && !HasStaticOffset(psInst))
        SetSrcUnused(psState, psInst, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE);

    const ARG *psX = &psInst->asArg[uXArg], *psY = &psInst->asArg[uYArg];
    const ARG *psStride = &psInst->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE];
    // Source 7 is measured against the same limit whether it holds a stride or a static offset. A
    // register or an unused source gives false, so a burst of several rows without an immediate
    // stride does not leave at the next test.
    bool bStrideFits = ImmediateAtMost(psState, psStride, KVT_DMA_MAXIMUM_ROW_STRIDE);
    if (ImmediateAtMost(psState, psX, KVT_DMA_MAXIMUM_X_BURST_SIZE) &&
        ImmediateAtMost(psState, psY, KVT_DMA_MAXIMUM_Y_BURST_SIZE) &&
        ((bSingleRow && !HasStaticOffset(psInst)) || bStrideFits))
        return;

    // Rows have gaps, or overlap, only when there is a real stride that differs from the row
    // length. X = 64 with a stride of 64 is one run of bytes; X = 64 with a stride of 256 is not.
    bool bNonContiguous = !bSingleRow && !HasStaticOffset(psInst) &&
                          psStride->uType != QLU_REGTYPE_UNUSEDSOURCE && !EqualArgs(psStride, psX);
    const ARG *psData = FirstDataArg(psInst);
    bool bInTemps = psData != NULL && psData->uType == QLU_REGTYPE_TEMP;
    bool bInPlainArray = psData != NULL && psData->uType == QLU_REGTYPE_REGARRAY &&
                         psData->uNumber < psState->uNumVecArrayRegs &&
                         psState->apsVecArrayReg[psData->uNumber] != NULL &&
                         psState->apsVecArrayReg[psData->uNumber]->eArrayType == ARRAY_TYPE_NORMAL;
    // Data in temporaries or in a normal array goes on only if its rows are apart by a stride that
    // is not known to fit. Everything else that gets here has its data in some other place, where
    // the lengths alone can force a split.
    if ((bInTemps || bInPlainArray) && (!bNonContiguous || bStrideFits))
        return;

    /* Cut the block before the access: the head tests whether the access fits the hardware. */
    CODEBLOCK *psRest = psInst->psBlock;
    CODEBLOCK *psHead = InsertPredecessorBlock(psState, psRest, INSERT_PRED_MOVE_BEFORE, psInst);
    ARG sFits =
        EmitCompareToImmediate(psState, psHead, NULL, psX, KVT_DMA_MAXIMUM_X_BURST_SIZE, NULL);
    // An immediate Y below the limit cannot fail, so its test is left out. The result is used
    // again below, where it decides whether the byte split needs a short test of its own.
    bool bYTested = !ImmediateAtMost(psState, psY, KVT_DMA_MAXIMUM_Y_BURST_SIZE - 1);
    if (bYTested)
        sFits = EmitCompareToImmediate(psState, psHead, NULL, psY, KVT_DMA_MAXIMUM_Y_BURST_SIZE,
                                       &sFits);
    // The stride is tested only where it has a meaning, that is for rows apart. Each test is
    // guarded by the one before, so sFits is true only when all limits hold.
    if (bNonContiguous && !bStrideFits)
        sFits = EmitCompareToImmediate(psState, psHead, NULL, psStride, KVT_DMA_MAXIMUM_ROW_STRIDE,
                                       &sFits);
    CODEBLOCK *psFast = NewBlock(psState, psRest);
    CODEBLOCK *psSlow = NewBlock(psState, psRest);
    SetBlockConditional(psState, psHead, &sFits, psFast, psSlow, false);
    SetBlockUncond(psState, psFast, psRest);

    // The instruction is detached but not freed, so psX, psY and psStride, which point into it,
    // stay valid while the slow path is built.
    RemoveInstFromBlock(psState, psRest, psInst);
    CODEBLOCK *psSlowEnd;
    // Rows with gaps have to be addressed one by one. Splitting each row further into byte runs is
    // asked for only when the data is neither in temporaries nor in a normal array.
    if (bNonContiguous) {
        psSlowEnd = SplitMemBurstRows(psState, psSlow, psInst, !bInTemps && !bInPlainArray);
    } else {
        /* Rows that follow each other are one run of bytes. */
        INST *psRun = DuplicateInstWithDests(psState, psInst);
        UnfoldStaticOffset(psState, psRun);
        // When Y was tested at run time, the slow path can be reached by many short rows whose
        // total is small, such as 300 rows of 4 bytes, or 1200 bytes. The byte split then needs
        // its short test.
        psSlowEnd = SplitMemBurstBytes(psState, psSlow, psRun, bYTested);
        FreeInst(psState, psRun);
    }
    // The split may have ended in a new block, so the edge to the rest leaves from the block it
    // returned and not from psSlow.
    SetBlockUncond(psState, psSlowEnd, psRest);
    // The original access moves into the fast block unchanged and remains the single burst for the
    // case where every limit holds.
    InsertInstBefore(psState, psFast, psInst, NULL);
}

} // namespace

void LegaliseMemBursts(COMPILER_STATE *psState)
{
    static const uint32_t aeOpcodes[] = {ILD, IST};
    for (uint32_t eOpcode : aeOpcodes) {
        /* From the last access back, so that the accesses a split creates are not visited. */
        INST *psInst = NULL;
        OPCODE_INST_ITERATOR sIter;
        uint32_t uCount = 0;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter))
            uCount++;
        OpcodeInstIterator_Finalise(&sIter);
        if (uCount == 0)
            continue;
        // The accesses are gathered in an array before any is touched, because legalising one
        // adds, moves and removes instructions of the very opcode being walked. Both walks must
        // see the same instructions, as the first only counts the slots that the second fills.
        INST **apsInsts = (INST **)PoolAlloc(psState, uCount * (uint32_t)sizeof(INST *));
        uint32_t uIdx = 0;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter))
            apsInsts[uIdx++] = OpcodeInstIterator_Current(&sIter);
        OpcodeInstIterator_Finalise(&sIter);
        while (uIdx > 0) {
            psInst = apsInsts[--uIdx];
            LegaliseMemBurst(psState, psInst);
        }
        PoolFree(psState, &apsInsts, uCount * (uint32_t)sizeof(INST *));
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Unread destinations and range checks                                                       */
/* ------------------------------------------------------------------------------------------ */

namespace {

/* Drops the trailing destinations nothing reads; true when the load went altogether. */
bool ShortenLoad(COMPILER_STATE *psState, INST *psLoad)
{
    // Works only when X is an immediate equal to the whole data size, which leaves out bursts of
    // several rows, and when that size is whole registers. Whole-array loads have no separate
    // destinations to drop. On true the load has been freed and must not be used again.
    if (IsWholeArrayLoad(psState, psLoad) || psLoad->uDestCount == 0)
        return false;
    uint32_t uSize = GetMemLoadStoreDataSize(psLoad), uX;
    if (uSize == QLU_UNDEF || (uSize % BYTES_PER_REGISTER) != 0 ||
        !IsImmediateSrc(psState, &psLoad->asArg[MEMLOAD_BURST_X_SOURCE], &uX) || uX != uSize)
        return false;
    uint32_t uCount = psLoad->uDestCount;
    if (GetRegisterUsesChanMask(psState, &psLoad->asDest[uCount - 1]) != 0)
        return false;
    QLU_ASSERT(psState, uSize == BYTES_PER_REGISTER * uCount);
    // Stops at the last destination that is read, so gaps before it remain. If four registers are
    // loaded and only the first two are read, the count falls from 4 to 2 and the burst from 16
    // bytes to 8. If only the last is read, nothing changes.
    while (uCount > 0 && GetRegisterUsesChanMask(psState, &psLoad->asDest[uCount - 1]) == 0)
        ClearDestSrcDefSet(psState, psLoad, --uCount);
    if (uCount == 0) {
        RemoveAndFreeInst(psState, psLoad);
        return true;
    }
    SetMemBurstLength(psState, psLoad, BYTES_PER_REGISTER * uCount);
    SetDestCount(psState, psLoad, uCount);
    return false;
}

/* What a skipped access leaves in its destinations: zero. */
void ZeroSkippedDests(COMPILER_STATE *psState, INST *psInst)
{
    // Must run before the range check replaces the instruction's predicate, since both the test
    // here and the moves rely on the former one.
    bool bPredicated = IsPredicated(psInst);
    ARG sZero = Imm(psState, 0);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        const ARG *psOld = psInst->apsOldDest != NULL ? psInst->apsOldDest[uDest] : NULL;
        // With no former predicate, or no former old value to keep, zero can be the old value
        // directly.
        if (!bPredicated || psOld == NULL) {
            SetOldDest(psState, psInst, uDest, &sZero);
            continue;
        }
        /* Where the former predicate fails, the destination keeps its former old value. */
        ARG sTemp = MakeNewTempArg(psState);
        // The temporary is zero where the former predicate holds and the former old value where it
        // fails. As the access's new old value it covers both ways of being skipped: out of range
        // gives zero, and a failed former predicate leaves the value as it was.
        INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sTemp, &sZero);
        CopyInstPredicate(psState, psMove, psInst);
        SetOldDest(psState, psMove, 0, psOld);
        SetOldDest(psState, psInst, uDest, &sTemp);
    }
}

// Replaces the range operands by a predicate made of at most two 64-bit compares. The access then
// runs only when its first byte is not below the start and its last byte is below the limit. The
// order matters: skipped destinations are settled first, and the operands are cleared last.
void MakeRangeCheckExplicit(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->eOpcode == IMEMATOM && GetArgumentCount(psInst) == MEMATOM_UNCHECKABLE_SOURCE_COUNT)
        return;
    ARG *psStart = GetMemStartAddrArg(psInst);
    ARG *psSize = GetMemBufferSizeArg(psInst);
    QLU_ASSERT(psState, psStart != NULL && psSize != NULL);
    // Start and size are copied by value, as the pointers refer to sources that are marked unused
    // at the end.
    ARG asStart[2] = {psStart[0], psStart[1]};
    ARG sSize = *psSize;
    // With a uniform start and size the access keeps its range operands, since the hardware can
    // check those itself.
    if (ArgIsUniform(&asStart[0]) && ArgIsUniform(&asStart[1]) && ArgIsUniform(&sSize))
        return;
    uint32_t uDataSize = GetMemLoadStoreDataSize(psInst);
    // The size has to be known and nonzero because the last byte is found by adding size - 1; a
    // size of 0 would turn that into 0xFFFFFFFF.
    QLU_ASSERT(psState, uDataSize != QLU_UNDEF && uDataSize != 0);

    CODEBLOCK *psBlock = psInst->psBlock;
    // A store has no destinations to settle; loads and atomics do.
    if (psInst->eOpcode != IST)
        ZeroSkippedDests(psState, psInst);

    bool bPredicated = IsPredicated(psInst);
    bool bNegate = bPredicated && GetBit(psInst->auFlag, INST_PRED_NEG);
    // The former predicate is saved by value because it feeds the first compare, and
    // SetInstPredicate later overwrites it in the instruction.
    ARG sFormer = psInst->sPredSrc;

    const ARG *asBase = GetMemBaseAddrArgs(psInst);
    ARG asBaseCopy[2] = {asBase[0], asBase[1]};
    const ARG *psOffset = &psInst->asArg[GetMemOffsetArgIndex(psInst)];
    ARG asAddress[2] = {asBaseCopy[0], asBaseCopy[1]};
    if (!IsZeroImmediateSrc(psState, psOffset))
        EmitAdd6432(psState, psBlock, psInst, asBaseCopy, psOffset, asAddress);
    // Take a start of 0x1000, a size of 64 and a 4-byte access. At offset 60 its last byte is
    // 0x103F, below the limit 0x1040, and it runs. At offset 61 the last byte is 0x1040 and it is
    // skipped. Comparing the last byte also catches accesses that begin inside the buffer but end
    // beyond it.
    ARG sLast = Imm(psState, uDataSize - 1), asEnd[2], asLimit[2];
    EmitAdd6432(psState, psBlock, psInst, asAddress, &sLast, asEnd);
    EmitAdd6432(psState, psBlock, psInst, asStart, &sSize, asLimit);

    /* The access runs when the former predicate holds and [A, E] lies in [start, limit). */
    ARG sPred;
    const ARG *psPrev = bPredicated ? &sFormer : NULL;
    // The lower bound is tested only when the base differs from the buffer's start. When they are
    // the same pair, the address is the start plus the offset and the compare is left out.
    if (!EqualArgs(&asStart[0], &asBaseCopy[0]) || !EqualArgs(&asStart[1], &asBaseCopy[1])) {
        sPred = EmitPredicatedCompare64(psState, psBlock, psInst, asAddress, asStart,
                                        bNegate ? TEST_TYPE_LT : TEST_TYPE_GE, psPrev, bNegate);
        psPrev = &sPred;
    }
    // With a negated predicate the compares are inverted, so that true means skip: the former
    // predicate was true, or the address is below the start, or the end is at or past the limit.
    // The access keeps the same negation and runs when the result is false.
    ARG sInside = EmitPredicatedCompare64(psState, psBlock, psInst, asEnd, asLimit,
                                          bNegate ? TEST_TYPE_GE : TEST_TYPE_LT, psPrev, bNegate);
    SetInstPredicate(psState, psInst, &sInside, bNegate);

    // The check now lives in the predicate, so the operands that described the buffer are
    // released. The index is recovered from the pointer because start and size sit at different
    // places in different opcodes.
    ARG *psStartArg = GetMemStartAddrArg(psInst);
    uint32_t uStartArg = (uint32_t)(psStartArg - psInst->asArg);
    SetSrcUnused(psState, psInst, uStartArg);
    SetSrcUnused(psState, psInst, uStartArg + 1);
    uint32_t uSizeArg = (uint32_t)(GetMemBufferSizeArg(psInst) - psInst->asArg);
    SetSrcUnused(psState, psInst, uSizeArg);
    if (psInst->eOpcode == ILD || psInst->eOpcode == IST)
        SetSrcUnused(psState, psInst, MEM_RANGE_IMMEDIATE_SOURCE);
    else
        psInst->u.psMemAtomic->bRangeChecked = 0;
}

} // namespace

// Loads are shortened before their range check is lowered, so the check covers only the bytes
// still being loaded. An access without a range check keeps its predicate and operands.
void LowerMemRangeChecks(COMPILER_STATE *psState)
{
    static const uint32_t aeOpcodes[] = {ILD, IST, IMEMATOM};
    for (uint32_t eOpcode : aeOpcodes) {
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            INST *psInst = OpcodeInstIterator_Current(&sIter);
            // A true result means the load no longer exists, so the range check must not look at
            // it.
            if (eOpcode == ILD && ShortenLoad(psState, psInst))
                continue;
            if (IsMemAccessRangeChecked(psInst))
                MakeRangeCheckExplicit(psState, psInst);
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* The pipeline's steps                                                                       */
/* ------------------------------------------------------------------------------------------ */

void PlaceLoadStores(COMPILER_STATE *psState)
{
    // Range checks come after the burst split, so that they work on the pieces, each with its own
    // offset and length, and add their compares to the blocks where the pieces ended up. Immediate
    // offsets are not folded here; FoldMemAccessImmediateOffsets is a separate step.
    ForEachInstWithOpcode(psState, IMKFLATADDR, LowerMakeFlatAddress, NULL);
    LegaliseMemBursts(psState);
    static const uint32_t aeFlatOpcodes[] = {ILDFLAT, ISTFLAT};
    ForEachInstWithOpcodes(psState, 2, aeFlatOpcodes, AddFlatAddressPredicate, NULL);
    LowerMemRangeChecks(psState);
}
