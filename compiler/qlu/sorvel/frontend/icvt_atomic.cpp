/*
 * Memory atomics. An atomic on a memory buffer or an image is one IMEMATOM
 * (or its 64-bit form) whose operation word, dependency list and ordering
 * say what it does to which buffer. When atomics must also be atomic across
 * cores, the hardware gives no such guarantee by itself: the atomic is
 * bracketed by a lock of mutex 0, with data fences so that no access of the
 * buffer moves into or out of the locked stretch.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

/* Data sources of the 32-bit and 64-bit forms: the value, then the compare
 * value of a compare-exchange. */
const uint32_t MEMATOM_ADDRESS2_SOURCE = 2u;
// For a 64-bit atomic the data fills two sources from here, 3 and 4, which is why the 64-bit
// compare value has a constant of its own.
const uint32_t MEMATOM_DATA_SOURCE = 3u;
const uint32_t MEMATOM_COMPARE_SOURCE = 4u;
// Source count of a range-checked 32-bit atomic. Address, second address, data and compare take
// sources 0 to 4, and the two words of the start address and the buffer size make it 8.
const uint32_t MEMATOM_RANGE_SOURCE_COUNT = 8u;
const uint32_t MEMATOM64_COMPARE_SOURCE = 5u;
// With two data words (3 and 4) and two compare words (5 and 6), the three range-check sources
// bring the count to 10.
const uint32_t MEMATOM64_RANGE_SOURCE_COUNT = 10u;

/* The mutex that serialises atomics across cores. */
const uint32_t MULTICORE_ATOMICS_MUTEX = 0u;
/* The ordering of the fence that publishes a multicore atomic's result. */
const uint32_t MULTICORE_ATOMICS_FENCE_LEVEL = 5u;
const uint32_t MULTICORE_ATOMICS_FENCE_SCOPE = 5u;

/* A data fence on every access of one buffer type. */
INST *AppendDataFence(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                      uint32_t eBufferType)
{
    // The fence takes no result, and its sources are filled with immediate zeros however many the
    // opcode has. It is returned after it has been appended, so that a caller can still set an
    // ordering on it, as the multicore path of EmitMemAtomicInst does.
    INST *psFence = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psFence, IIDF, 0);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psFence); uArg++)
        SetSrc(psState, psFence, uArg, QLU_REGTYPE_IMMEDIATE, 0);
    AppendInst(psState, psBlock, psFence);
    AddInstMemDepWholeBuffer(psState, psFence, eBufferType);
    return psFence;
}

// A null psDest means that no word of the result is wanted. It is tested first because the second
// test indexes the array.
bool IsUnusedDest(const ARG *psDest, uint32_t uWord)
{
    return psDest == NULL || psDest[uWord].uType == QLU_REGTYPE_UNUSEDDEST;
}

/* Sets uCount sources from uFirst to the ARGs given, or unused when none. */
void SetSrcRun(COMPILER_STATE *psState, INST *psInst, uint32_t uFirst, uint32_t uCount,
               const ARG *asArgs)
{
    // With a null asArgs the sources are still set, to unused, so that an operand which the
    // operation does not need is marked as such and not left as allocated.
    for (uint32_t u = 0; u < uCount; u++) {
        if (asArgs != NULL)
            SetSrcFromArg(psState, psInst, uFirst + u, &asArgs[u]);
        else
            SetSrcUnused(psState, psInst, uFirst + u);
    }
}

} // namespace

// Appends one atomic to psBlock, with its lock and fences if needed, and returns the block where
// code must continue. psDest may be null or hold unused words. With b64Bit, psDest, psData and
// psCompare are arrays of two words, low index first; otherwise one ARG each is enough. psCompare
// is required for a compare-exchange and is not read for other operations. asStartAddress and
// psBufferSize are required when bRangeCheck is set.
CODEBLOCK *EmitMemAtomicInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                             uint32_t eOperation, const ATOMIC_MODS *psAtomicMods,
                             const ARG *psDest, const ARG asAddress[2], const ARG *psAddressSrc2,
                             const ARG *psCompare, const ARG *psData, bool bRangeCheck, bool b64Bit,
                             const ARG asStartAddress[2], const ARG *psBufferSize)
{
    bool bMulticore = (psState->uCompilerFlags & UF_MULTICORE_ATOMICS) != 0;
    uint32_t uWords = b64Bit ? 2u : 1u;
    // SUB_PRE returns the value after the subtraction. It is built from a plain SUB and a 32-bit
    // add at the end of this function, which is why the 64-bit form is refused.
    bool bSubPre = eOperation == ATOMIC_OP_SUB_PRE;
    if (bSubPre)
        QLU_ASSERT(psState, b64Bit == ZUL_FALSE);
    bool bCmpXchg = eOperation == ATOMIC_OP_CMPXCHG;
    if (bCmpXchg)
        QLU_ASSERT(psState, psCompare != NULL);
    QLU_ASSERT(psState, psData != NULL);

    // The mutex is taken before the fence, so the fence already lies inside the locked stretch.
    // Swapping the two would let accesses of the buffer fall between fence and lock.
    if (bMulticore) {
        EmitMutexInst(psState, psBlock, psModel, true, MULTICORE_ATOMICS_MUTEX);
        AppendDataFence(psState, psBlock, psModel, psAtomicMods->eBufferType);
    }

    INST *psAtom = AllocInst(psState, psModel);
    SetOpcode(psState, psAtom, b64Bit ? IOPCODE_216 : IMEMATOM);
    SetDestCount(psState, psAtom, uWords);
    // The instruction is given SUB in place of SUB_PRE; the difference is made up after the
    // atomic.
    psAtom->u.psMemAtomic->eOperation = bSubPre ? (uint32_t)ATOMIC_OP_SUB : eOperation;

    /* The old value of a subtraction that returns the new one is only a
     * step on the way: it goes to a temporary of its own. */
    bool bDestUsed = !IsUnusedDest(psDest, 0);
    // A word that nobody wants still gets a fresh temporary, so the atomic has a register for each
    // destination. A SUB_PRE gets one too, even when its result is wanted, because psDest must
    // receive the new value and not the old one.
    for (uint32_t uWord = 0; uWord < uWords; uWord++) {
        ARG sDest =
            IsUnusedDest(psDest, uWord) || bSubPre ? MakeNewTempArg(psState) : psDest[uWord];
        SetDestFromArg(psState, psAtom, uWord, &sDest);
    }

    SetMemBaseAddrArgs(psState, psAtom, asAddress);
    // Without a second address the source is an immediate 0, not an unused source.
    if (psAddressSrc2 != NULL)
        SetSrcFromArg(psState, psAtom, MEMATOM_ADDRESS2_SOURCE, psAddressSrc2);
    else
        SetSrc(psState, psAtom, MEMATOM_ADDRESS2_SOURCE, QLU_REGTYPE_IMMEDIATE, 0);
    SetSrcRun(psState, psAtom, MEMATOM_DATA_SOURCE, uWords, psData);
    // The source run is set for other operations as well, but to unused. For a 32-bit atomic it is
    // source 4; for a 64-bit one it is sources 5 and 6, after the data in 3 and 4.
    SetSrcRun(psState, psAtom, b64Bit ? MEMATOM64_COMPARE_SOURCE : MEMATOM_COMPARE_SOURCE, uWords,
              bCmpXchg ? psCompare : NULL);

    if (bRangeCheck) {
        QLU_ASSERT(psState, asStartAddress != NULL && psBufferSize != NULL);
        // The argument count must be raised before the start address and the size are set, since
        // they go into the sources that this adds.
        SetArgumentCount(psState, psAtom,
                         b64Bit ? MEMATOM64_RANGE_SOURCE_COUNT : MEMATOM_RANGE_SOURCE_COUNT);
        psAtom->u.psMemAtomic->bRangeChecked = 1;
        SetMemStartAddrArgs(psState, psAtom, asStartAddress);
        SetMemBufferSizeArg(psState, psAtom, psBufferSize);
    }

    // The dependency covers the whole buffer type whatever uBufferIndex the caller put into the
    // modifiers; that field is not read in this function.
    AddInstMemDepWholeBuffer(psState, psAtom, psAtomicMods->eBufferType);
    // The level and scope go into the details record of the opcode just set, so this has to follow
    // SetOpcode.
    MEM_ACCESS_DETAILS *psDetails = GetMemDetails(psState, psAtom->eOpcode, psAtom->u.pvNULL);
    psDetails->eLevel = psAtomicMods->eLevel;
    psDetails->eScope = psAtomicMods->eScope;
    psAtom->u.psMemAtomic->bFlag = psAtomicMods->bMemDetails;
    AppendInst(psState, psBlock, psAtom);

    if (bMulticore) {
        // Two fences follow the atomic: the first mirrors the one before it, and the second
        // carries the ordering set below. Both have to come before the release, or another core
        // could take the mutex before the result is published.
        AppendDataFence(psState, psBlock, psModel, psAtomicMods->eBufferType);
        INST *psPublish = AppendDataFence(psState, psBlock, psModel, psAtomicMods->eBufferType);
        MEM_ORDERING *psOrdering = GetMemOrdering(psState, psPublish);
        psOrdering->eLevel = MULTICORE_ATOMICS_FENCE_LEVEL;
        psOrdering->eScope = MULTICORE_ATOMICS_FENCE_SCOPE;
        EmitMutexInst(psState, psBlock, psModel, false, MULTICORE_ATOMICS_MUTEX);
    }

    // The atomic left the old value in a temporary, so the new one is computed again from it: with
    // 10 in memory and data 3, the atomic returns 10 and 10 + (-3) gives 7. This works on
    // registers alone and can therefore stand after the mutex release. If the result is unused,
    // the add is left out.
    if (bSubPre && bDestUsed) {
        INST *psNew = EmitInst2Src(psState, psBlock, psModel, NULL, IUADD32, psDest,
                                   &psAtom->asDest[0], psData);
        GetSourceModifier(psState, psNew, 1)->bNegate = 1;
    }
    // No block is created here, so this is the block passed in. Callers still continue from the
    // returned block and do not rely on that.
    return psBlock;
}

/* ---- Local-memory atomics, mutexes and the conversion of the atomic opcodes ---- */

namespace {

/* ILMATOM and ILMATOM_BARRIER: destination 0 and source 0 the local-memory
 * word, source 1 its index, destination 1 the old value, source 2 the data,
 * source 3 the compare value. */
const uint32_t LMATOM_WORD_DEST = 0u;
const uint32_t LMATOM_RESULT_DEST = 1u;
const uint32_t LMATOM_WORD_SOURCE = 0u;
const uint32_t LMATOM_INDEX_SOURCE = 1u;
const uint32_t LMATOM_DATA_SOURCE = 2u;
const uint32_t LMATOM_COMPARE_SOURCE = 3u;

/* The range-check flag of a memory or texel atomic. */
const uint32_t UF_ATOMIC_RANGE_CHECK_FLAG = 1u << 25;

/* Mutexes a program may name. */
const uint32_t KVT_QLU_MUTEX_COUNT = 16u;

/* Bits 16-17 of a generic address's high word: which memory it names. */
const uint32_t FLAT_ADDRESS_SPACE_MASK = 0x30000u;
// Within the mask this is bit 17 set and bit 16 clear. ConvertFlatAtomic sends the other three
// values of the field to the global path.
const uint32_t FLAT_ADDRESS_SPACE_LOCAL = 0x20000u;

// Used for input programs that break a rule of the opcode, as opposed to the internal error raised
// for an opcode that should not arrive here. It does not return, so callers need no else branch
// after it.
[[noreturn]] void RefuseAtomic(COMPILER_STATE *psState, const char *pszMessage)
{
    QLU_ABORT(psState, UF_ERR_GENERIC, pszMessage);
}

// Clearing the lowest set bit leaves zero when there was just one: 0x4 & 0x3 is 0, while 0x6 & 0x5
// is 0x4. An empty mask would pass that test too, so it is excluded first.
bool HasOneChannel(uint32_t uMask)
{
    return uMask != 0 && (uMask & (uMask - 1)) == 0;
}

uint32_t SwizzledChannel(const UNIFLEX_REGISTER *psReg, uint32_t uChan)
{
    return UFREG_SWIZ_SELECT(psReg->u.uSwiz, uChan);
}

// Lists the 64-bit opcodes beside the 32-bit ones, so it can be asked before Narrow64 is applied.
// A new compare-exchange opcode has to be added here, or its compare value would be read as its
// data.
bool IsCmpXchg(UFOP eOpCode)
{
    return eOpCode == UFOP_IMAGE_ATOMIC_CMPXCHG || eOpCode == UFOP_MEM_CMPXCHG ||
           eOpCode == UFOP_MEM_CMPXCHG64 || eOpCode == UFOP_ATOM_CMPXCHG ||
           eOpCode == UFOP_ATOM_FLAT_CMPXCHG || eOpCode == UFOP_TEXEL_ATOMIC_CMPXCHG ||
           eOpCode == UFOP_TEXEL_ATOMIC_CMPXCHG64;
}

/* The 32-bit opcode of a 64-bit memory or texel atomic, so that one table
 * serves both widths. */
UFOP Narrow64(UFOP eOpCode)
{
    // Subtracts the distance between the two ranges, so MEM_ADD64 becomes MEM_ADD. This is right
    // as long as the 64-bit opcodes stand in the same order as their 32-bit counterparts. Opcodes
    // outside both 64-bit ranges come back unchanged.
    if (eOpCode >= UFOP_MEM_ADD64 && eOpCode <= UFOP_MEM_CMPXCHG64)
        return (UFOP)(eOpCode - (UFOP_MEM_ADD64 - UFOP_MEM_ADD));
    if (eOpCode >= UFOP_TEXEL_ATOMIC_ADD64 && eOpCode <= UFOP_TEXEL_ATOMIC_CMPXCHG64)
        return (UFOP)(eOpCode - (UFOP_TEXEL_ATOMIC_ADD64 - UFOP_TEXEL_ATOMIC_ADD));
    return eOpCode;
}

/* Destination channel arguments of a 32-bit (one channel) or 64-bit (X and Y) atomic. */
void GetAtomicDests(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInst, bool b64Bit, ARG asDest[2])
{
    // A 64-bit result sits in X and Y whatever the mask says, so callers check for mask 0x3
    // beforehand. A 32-bit result goes to the one channel in the mask, and just asDest[0] is
    // written, which lets 32-bit callers pass the address of a single ARG.
    if (b64Bit) {
        ConvertDestChannel(psState, psCtx, &psInst->sDest, 0, &asDest[0]);
        ConvertDestChannel(psState, psCtx, &psInst->sDest, 1, &asDest[1]);
    } else {
        uint32_t uChan = MaskToChannel(psState, psInst->sDest.u.byMask);
        ConvertDestChannel(psState, psCtx, &psInst->sDest, uChan, &asDest[0]);
    }
}

/* Data and compare values of a memory, texel or flat atomic from source uFirst on, through
 * the integer source conversion; returns the next source. */
uint32_t GetAtomicData(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                       const UNIFLEX_INPUT_INST *psInst, uint32_t uFirst, bool bCmpXchg,
                       bool b64Bit, ARG asData[2], ARG asCompare[2])
{
    // In the input the compare value comes before the data, the reverse of their order in the
    // emitted instruction. With uFirst 2, a compare-exchange reads its compare value from source 2
    // and its data from source 3 and returns 4; another atomic reads its data from source 2 and
    // returns 3. asCompare is left unset when bCmpXchg is false.
    uint32_t uWords = b64Bit ? 2u : 1u;
    uint32_t uSrc = uFirst;
    if (bCmpXchg) {
        for (uint32_t uWord = 0; uWord < uWords; uWord++)
            ConvertIntSourceChannel(psState, psBlock, &psInst->asSrc[uSrc], uWord,
                                    &asCompare[uWord], psInst->asSrc[uSrc].eFormat);
        uSrc++;
    }
    for (uint32_t uWord = 0; uWord < uWords; uWord++)
        ConvertIntSourceChannel(psState, psBlock, &psInst->asSrc[uSrc], uWord, &asData[uWord],
                                psInst->asSrc[uSrc].eFormat);
    return uSrc + 1;
}

// A 64-bit atomic needs exactly X and Y, mask 0x3; a 32-bit one needs a single channel, whichever
// it is. GetAtomicDests relies on this having been checked.
void CheckAtomicMask(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst, bool b64Bit,
                     const char *psz64BitMessage, const char *psz32BitMessage)
{
    uint32_t uMask = psInst->sDest.u.byMask;
    if (b64Bit) {
        if (uMask != 0x3u)
            RefuseAtomic(psState, psz64BitMessage);
    } else if (!HasOneChannel(uMask)) {
        RefuseAtomic(psState, psz32BitMessage);
    }
}

// Level and scope start as none and are then handed to GetC11AtomicOrder to be filled from the
// instruction. The last field ends up as the flag of the memory atomic in EmitMemAtomicInst.
ATOMIC_MODS MemoryAtomicMods(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst)
{
    ATOMIC_MODS sMods = {LDST_BUFFER_TYPE_MEMORY, MEMDEP_WHOLE_BUFFER, LDST_C11ATOMIC_LEVEL_NONE,
                         LDST_C11ATOMIC_SCOPE_NONE, 1};
    GetC11AtomicOrder(psState, psInst, &sMods.eLevel, &sMods.eScope);
    return sMods;
}

void ConvertMemAtomic(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInst)
{
    // This tests the lower bound alone; the upper one is kept by ConvertAtomicInst, which sends no
    // opcode past MEM_CMPXCHG64 here.
    bool b64Bit = psInst->eOpCode >= UFOP_MEM_ADD64;
    CheckAtomicMask(psState, psInst, b64Bit,
                    "dest write-mask must have only X/Y companents for 64-bit atomic",
                    "dest write-mask must have one component for 32-bit atomic");
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asAddress[2];
    GetMemAtomicAddress(psState, psBlock, psInst, asAddress);
    bool bCmpXchg = IsCmpXchg(psInst->eOpCode);
    ARG asData[2], asCompare[2];
    // Sources 0 and 1 belong to the address, so data starts at 2. uNext is the first source after
    // it, where the range-check operands begin.
    uint32_t uNext =
        GetAtomicData(psState, psBlock, psInst, 2, bCmpXchg, b64Bit, asData, asCompare);
    bool bRangeCheck = (psInst->uFlags & UF_ATOMIC_RANGE_CHECK_FLAG) != 0;
    ARG asStart[2], sSize;
    // The buffer start is X and Y of one source and the size is X of the next. A plain atomic has
    // them in sources 3 and 4, a compare-exchange in 4 and 5.
    if (bRangeCheck) {
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[uNext], 0, &asStart[0], false, NULL,
                             false);
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[uNext], 1, &asStart[1], false, NULL,
                             false);
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[uNext + 1], 0, &sSize, false, NULL,
                             false);
    }
    ARG asDest[2];
    GetAtomicDests(psState, psCtx, psInst, b64Bit, asDest);
    ATOMIC_MODS sMods = MemoryAtomicMods(psState, psInst);
    // For a compare-exchange source 2 is the compare value and not the data, but
    // GetAtomicOperation does not look at the format for that operation. For the others source 2
    // is the data, whose format decides between signed and unsigned minimum and maximum.
    uint32_t eOperation =
        GetAtomicOperation(psState, Narrow64(psInst->eOpCode), psInst->asSrc[2].eFormat);
    // Operands that were not converted are passed as null and not as unset ARGs.
    psCtx->psBlock =
        EmitMemAtomicInst(psState, psBlock, NULL, eOperation, &sMods, asDest, asAddress, NULL,
                          bCmpXchg ? asCompare : NULL, asData, bRangeCheck, b64Bit,
                          bRangeCheck ? asStart : NULL, bRangeCheck ? &sSize : NULL);
}

void ConvertImageAtomic(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInst)
{
    if (psInst->uPredicate != UF_PRED_NONE)
        RefuseAtomic(psState, "IMAGE_ATOMIC cannot be predicated");
    if (!HasOneChannel(psInst->sDest.u.byMask))
        RefuseAtomic(psState, "IMAGE_ATOMIC dest write-mask must have one component");
    CODEBLOCK *psBlock = psCtx->psBlock;
    bool bCmpXchg = psInst->eOpCode == UFOP_IMAGE_ATOMIC_CMPXCHG;
    ARG sData, sCompare;
    // Sources 2 and 3 feed the texel address, so the values start at 4. This is a 32-bit atomic,
    // so one ARG for each value suffices.
    GetAtomicData(psState, psBlock, psInst, 4, bCmpXchg, false, &sData, &sCompare);
    // A compare-exchange has its compare value in source 4, which moves the data to 5.
    const UNIFLEX_REGISTER *psDataSrc = &psInst->asSrc[bCmpXchg ? 5 : 4];

    ARG asAddress[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    // EmitTexelAddress receives this predicate along with the address, and EmitAtomicWithOOBCheck
    // then branches past the atomic where it is true.
    ARG sOOB = MakeNewPredicateArg(psState);
    EmitTexelAddress(psState, psBlock, psInst, &psInst->asSrc[2], &psInst->asSrc[3], asAddress,
                     &sOOB);
    ARG sDest;
    GetAtomicDests(psState, psCtx, psInst, false, &sDest);
    uint32_t eOperation = GetAtomicOperation(psState, psInst->eOpCode, psDataSrc->eFormat);
    // The out-of-bounds check splits the block, so conversion has to go on in the join block that
    // comes back.
    psCtx->psBlock = EmitAtomicWithOOBCheck(psState, psBlock, eOperation, &sDest, asAddress, &sData,
                                            bCmpXchg ? &sCompare : NULL, &sOOB, true, false);
}

void ConvertMutex(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInst)
{
    const UNIFLEX_REGISTER *psMutex = &psInst->asSrc[0];
    // The mutex number is encoded in the instruction as an immediate, so it must be known here,
    // and it must lie in 0 to 15. EmitMutexInst does not check it again.
    QLU_ASSERT(psState, psInst->asSrc[0].eType == UFREG_TYPE_IMMEDIATE);
    QLU_ASSERT(psState, psInst->asSrc[0].uNum < KVT_QLU_MUTEX_COUNT);
    bool bLock = psInst->eOpCode == UFOP_LOCK || psInst->eOpCode == UFOP_LOCK_GLOBAL;
    INST *psMutexInst = EmitMutexInst(psState, psCtx->psBlock, NULL, bLock, psMutex->uNum);
    // The non-global forms differ from the global ones in this flag alone. It is set through the
    // returned pointer, after the instruction has been appended. The mutex around a multicore
    // atomic does not pass through here and keeps the flag as allocated.
    if (psInst->eOpCode == UFOP_LOCK || psInst->eOpCode == UFOP_RELEASE)
        psMutexInst->u.psFlag->bFlag = 1;
}

void ConvertBarrier(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInst)
{
    ARG sElement, sIndex;
    // Channel 0 is looked up through the swizzle of the source, which names the local-memory word
    // that the barrier counts in.
    GetLocalMemAtomicAddress(psState, psCtx->psBlock, &psInst->asSrc[0], 0, true, &sElement,
                             &sIndex);
    INST *psBarrier = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psBarrier, ILMATOM_BARRIER, 2);
    // The word is both destination 0 and source 0, because the instruction reads and writes it.
    // The old value, data and compare operands have no use here and are marked unused.
    SetDestFromArg(psState, psBarrier, LMATOM_WORD_DEST, &sElement);
    SetDestUnused(psState, psBarrier, LMATOM_RESULT_DEST);
    SetSrcFromArg(psState, psBarrier, LMATOM_WORD_SOURCE, &sElement);
    SetSrcFromArg(psState, psBarrier, LMATOM_INDEX_SOURCE, &sIndex);
    SetSrcUnused(psState, psBarrier, LMATOM_DATA_SOURCE);
    SetSrcUnused(psState, psBarrier, LMATOM_COMPARE_SOURCE);
    psBarrier->u.psLMAtom->uWord = ATOMIC_OP_INC_BARRIER;
    psBarrier->u.psLMAtom->bFlag = 1;
    /* The barrier orders every local, buffer and image access of the work-group around it
     * (acquire-release at work-group scope); a local atomic has no ordering record of its own,
     * so the whole-buffer dependencies on all three say it. */
    AddInstMemDepWholeBuffer(psState, psBarrier, LDST_BUFFER_TYPE_LOCALM);
    AddInstMemDepWholeBuffer(psState, psBarrier, LDST_BUFFER_TYPE_MEMORY);
    AddInstMemDepWholeBuffer(psState, psBarrier, LDST_BUFFER_TYPE_IMAGE);
    AppendInst(psState, psCtx->psBlock, psBarrier);
}

void ConvertLocalAtomic(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    const UNIFLEX_REGISTER *psLocal = &psInst->asSrc[0];
    // The modifiers carry the region of the local register and the ordering; EmitLocalMemAtomic
    // turns them into memory dependencies.
    ATOMIC_MODS sMods = GetLocalMemAtomicMods(psState, psInst, psLocal);
    ARG sElement, sIndex;
    GetLocalMemAtomicAddress(psState, psBlock, psLocal, 0, true, &sElement, &sIndex);
    // These three opcodes have no result, so their write-mask is not checked and sResult stays
    // unset; null is passed in its place.
    bool bNoResult = psInst->eOpCode == UFOP_ATOM_ANDNR || psInst->eOpCode == UFOP_ATOM_ORNR ||
                     psInst->eOpCode == UFOP_ATOM_XORNR;
    bool bCmpXchg = psInst->eOpCode == UFOP_ATOM_CMPXCHG;
    ARG sData, sCompare;
    // The local variable is source 0 and supplies the whole address, so values start at 1, not at
    // 2 as in buffer atomics. A compare-exchange has its compare value in 1 and its data in 2.
    GetAtomicData(psState, psBlock, psInst, 1, bCmpXchg, false, &sData, &sCompare);
    const UNIFLEX_REGISTER *psDataSrc = &psInst->asSrc[bCmpXchg ? 2 : 1];
    ARG sResult;
    if (!bNoResult) {
        if (!HasOneChannel(psInst->sDest.u.byMask))
            RefuseAtomic(psState, "UF_ATOM_X dest write-mask must have one component");
        GetAtomicDests(psState, psCtx, psInst, false, &sResult);
    }
    uint32_t eOperation = GetAtomicOperation(psState, psInst->eOpCode, psDataSrc->eFormat);
    // This appends straight to the current block without branching, so psCtx->psBlock needs no
    // update.
    EmitLocalMemAtomic(psState, psBlock, eOperation, &sMods, bNoResult ? NULL : &sResult, &sElement,
                       &sIndex, &sData, bCmpXchg ? &sCompare : NULL);
}

void ConvertAtomLoad(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInst)
{
    if (!HasOneChannel(psInst->sDest.u.byMask))
        RefuseAtomic(psState, "ATOM_LOAD dest write-mask must have one component");
    ARG sValue;
    // Remembered so that an instruction emitted by the source conversion can be told apart from
    // one that was already last in the block.
    INST *psBefore = GetLastInst(psCtx->psBlock);
    ConvertSourceChannel(psState, psCtx->psBlock, &psInst->asSrc[0], 0, &sValue, false, NULL,
                         false);
    INST *psRead = GetLastInst(psCtx->psBlock);
    // The load has no atomic instruction of its own: the ordering is attached to the read that the
    // conversion emitted. That is done if the last instruction is new and has memory dependencies;
    // without these tests an unrelated earlier instruction could be given the dependency.
    if (psRead != NULL && psRead != psBefore && GetInstMemDepsConst(psState, psRead) != NULL) {
        uint32_t eLevel, eScope;
        GetC11AtomicOrder(psState, psInst, &eLevel, &eScope);
        // The same rule as in GetLocalMemAtomicMods: the array tag names a region if regions are
        // declared, otherwise the region is 0.
        uint32_t uRegion =
            psState->psSAOffsets->uLocalMemoryCount > 0 ? psInst->asSrc[0].uArrayTag : 0;
        AddLocalMemDependency(psState, psRead, eLevel, uRegion);
    }
    ARG sDest;
    GetAtomicDests(psState, psCtx, psInst, false, &sDest);
    EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &sValue);
}

void ConvertAtomStore(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInst)
{
    if (!HasOneChannel(psInst->sDest.u.byMask))
        RefuseAtomic(psState, "ATOM_STORE dest write-mask must have one component");
    CODEBLOCK *psBlock = psCtx->psBlock;
    // A store names its memory location in the destination register, not in a source.
    const UNIFLEX_REGISTER *psLocal = &psInst->sDest;
    ATOMIC_MODS sMods = GetLocalMemAtomicMods(psState, psInst, psLocal);
    ARG sElement, sIndex, sData;
    // The channel comes from the write-mask and is already final, so the swizzle is not applied to
    // it.
    GetLocalMemAtomicAddress(psState, psBlock, psLocal, MaskToChannel(psState, psLocal->u.byMask),
                             false, &sElement, &sIndex);
    ConvertIntSourceChannel(psState, psBlock, &psInst->asSrc[0], 0, &sData,
                            psInst->asSrc[0].eFormat);
    // A store is an exchange whose old value is dropped, hence the null result.
    EmitLocalMemAtomic(psState, psBlock, ATOMIC_OP_XCHG, &sMods, NULL, &sElement, &sIndex, &sData,
                       NULL);
}

void ConvertFlatAtomic(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInst)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE);
    if (!HasOneChannel(psInst->sDest.u.byMask))
        RefuseAtomic(psState, "dest write-mask must have one component");
    CODEBLOCK *psBlock = psCtx->psBlock;
    CFG *psCfg = &psCtx->psFunc->sCfg;
    ARG asAddress[2];
    // Element 0 is the low word of the address and element 1 the high word, which holds the
    // address space.
    GetMemAtomicAddress(psState, psBlock, psInst, asAddress);
    bool bCmpXchg = psInst->eOpCode == UFOP_ATOM_FLAT_CMPXCHG;
    ARG sData, sCompare;
    GetAtomicData(psState, psBlock, psInst, 2, bCmpXchg, false, &sData, &sCompare);
    const UNIFLEX_REGISTER *psDataSrc = &psInst->asSrc[bCmpXchg ? 3 : 2];
    uint32_t eOperation = GetAtomicOperation(psState, psInst->eOpCode, psDataSrc->eFormat);

    /* The address space travels in bits 16-17 of the high word; neither memory wants them. */
    ARG sSpace = MakeNewTempArg(psState), sHigh = MakeNewTempArg(psState),
        sLocalIndex = MakeNewTempArg(psState);
    ARG sSpaceMask = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, FLAT_ADDRESS_SPACE_MASK);
    ARG sKeepMask = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, ~FLAT_ADDRESS_SPACE_MASK);
    ARG sLocalSpace = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, FLAT_ADDRESS_SPACE_LOCAL);
    // For a high word of 0x20005 the first AND gives 0x20000, which equals the local space, so the
    // local path is taken. For 0x10005 it gives 0x10000, the global path is taken, and the second
    // AND hands it 0x5 as the high word.
    EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &sSpace, &asAddress[1], &sSpaceMask);
    EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &sHigh, &asAddress[1], &sKeepMask);
    EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &sLocalIndex, &asAddress[0], &sKeepMask);
    ARG sIsLocal;
    EmitTestToNewPredicate(psState, psBlock, NULL, NULL, &sIsLocal, IICOMP32, TEST_TYPE_EQ, &sSpace,
                           &sLocalSpace);

    ARG sDest;
    // Converted once, before the branch, so that both paths write the same destination and the
    // join block finds the result there whichever ran.
    GetAtomicDests(psState, psCtx, psInst, false, &sDest);
    CODEBLOCK *psLocalBlock = AllocateBlock(psState, psCfg);
    CODEBLOCK *psGlobalBlock = AllocateBlock(psState, psCfg);
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    // The predicate is true for a local address, so the local block is the first successor and the
    // global block the second.
    SetBlockConditional(psState, psBlock, &sIsLocal, psLocalBlock, psGlobalBlock, false);

    // A flat address may point anywhere in local memory, so the dependency index covers the whole
    // buffer and not one region.
    ATOMIC_MODS sLocalMods = {LDST_BUFFER_TYPE_LOCALM, MEMDEP_WHOLE_BUFFER,
                              LDST_C11ATOMIC_LEVEL_NONE, LDST_C11ATOMIC_SCOPE_NONE, 0};
    GetC11AtomicOrder(psState, psInst, &sLocalMods.eLevel, &sLocalMods.eScope);
    // There is no declared variable behind a flat address, so the word operand is local memory at
    // 0 and the index alone selects the location.
    ARG sLocalWord = MakeArg(psState, QLU_REGTYPE_LOCAL_MEM, 0);
    INST *psLocalAtom =
        EmitLocalMemAtomic(psState, psLocalBlock, eOperation, &sLocalMods, &sDest, &sLocalWord,
                           &sLocalIndex, &sData, bCmpXchg ? &sCompare : NULL);
    // The flag below goes through a union member, which is valid just for an instruction of this
    // type.
    QLU_ASSERT(psState, g_psInstDesc[psLocalAtom->eOpcode].eType == QLU_INST_TYPE_LMATOM);
    /* The index is a byte address of the whole local memory, not a word of one region. */
    psLocalAtom->u.psLMAtom->bFlag = 1;
    SetBlockUncond(psState, psLocalBlock, psJoin);

    ATOMIC_MODS sMods = MemoryAtomicMods(psState, psInst);
    // The global path uses the high word without the space bits; the low word goes in unchanged.
    ARG asGlobalAddress[2] = {asAddress[0], sHigh};
    CODEBLOCK *psGlobalEnd =
        EmitMemAtomicInst(psState, psGlobalBlock, NULL, eOperation, &sMods, &sDest, asGlobalAddress,
                          NULL, bCmpXchg ? &sCompare : NULL, &sData, false, false, NULL, NULL);
    // The jump is set on the block returned by EmitMemAtomicInst, which is where its code ends.
    SetBlockUncond(psState, psGlobalEnd, psJoin);
    // Later instructions must go into the join block; the old block already ends in the branch.
    psCtx->psBlock = psJoin;
}

void ConvertTexelAtomic(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInst)
{
    bool b64Bit = psInst->eOpCode >= UFOP_TEXEL_ATOMIC_ADD64;
    CheckAtomicMask(psState, psInst, b64Bit,
                    "64-bit TEXEL_ATOMIC dest write-mask must have only X/Y companents",
                    "32-bit TEXEL_ATOMIC dest write-mask must have one component");
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asAddress[2];
    // The address comes in two scalar sources, the low word in source 0 and the high word in
    // source 1. Buffer atomics with an address in registers have it the other way round.
    ConvertSourceChannel(psState, psBlock, &psInst->asSrc[0], 0, &asAddress[0], false, NULL, false);
    ConvertSourceChannel(psState, psBlock, &psInst->asSrc[1], 0, &asAddress[1], false, NULL, false);
    bool bCmpXchg = IsCmpXchg(psInst->eOpCode);
    ARG asData[2], asCompare[2];
    GetAtomicData(psState, psBlock, psInst, 2, bCmpXchg, b64Bit, asData, asCompare);
    const UNIFLEX_REGISTER *psDataSrc = &psInst->asSrc[bCmpXchg ? 3 : 2];

    // The dummy type marks that no condition has been chosen. If it is still there at the end,
    // null is passed and the atomic is emitted without a branch.
    ARG sSkip = MakeArg(psState, QLU_REGTYPE_DUMMY, 0);
    bool bSkipWhenTrue = true;
    if (psInst->uPredicate != UF_PRED_NONE) {
        /* The atomic runs where the Uniflex predicate holds: skip where it fails. */
        bool bNegate;
        // A negated predicate lets the atomic run where the register is false, so it must be
        // skipped where it is true; that makes bNegate the wanted value of bSkipWhenTrue as it
        // stands. Without negation the atomic is skipped where the register is false.
        GetInputPredicateArg(psState, psInst->uPredicate, 0, &sSkip, &bNegate);
        bSkipWhenTrue = bNegate;
    } else if ((psInst->uFlags & UF_ATOMIC_RANGE_CHECK_FLAG) != 0) {
        /* A null address performs no access. */
        EmitNullAddressTest(psState, psBlock, asAddress, &sSkip);
    }
    ARG asDest[2];
    GetAtomicDests(psState, psCtx, psInst, b64Bit, asDest);
    uint32_t eOperation =
        GetAtomicOperation(psState, Narrow64(psInst->eOpCode), psDataSrc->eFormat);
    // Takes the same path as image atomics, so it gets image-buffer dependencies and no ordering.
    // The returned block is the join block when there is a skip condition.
    psCtx->psBlock = EmitAtomicWithOOBCheck(
        psState, psBlock, eOperation, asDest, asAddress, asData, bCmpXchg ? asCompare : NULL,
        sSkip.uType == QLU_REGTYPE_DUMMY ? NULL : &sSkip, bSkipWhenTrue, b64Bit);
}

} // namespace

// Maps the 32-bit opcodes of the five atomic families to one operation. The 64-bit ones are absent
// from the switch and must go through Narrow64 first, or they reach the abort. The data format
// matters in two ways: it picks the signed or unsigned minimum and maximum, and it is asserted to
// be a 32-bit integer for add and subtract.
uint32_t GetAtomicOperation(COMPILER_STATE *psState, UFOP eOpCode, UF_REGFORMAT eDataFmt)
{
    switch (eOpCode) {
    case UFOP_IMAGE_ATOMIC_ADD:
    case UFOP_MEM_ADD:
    case UFOP_ATOM_ADD:
    case UFOP_ATOM_FLAT_ADD:
    case UFOP_TEXEL_ATOMIC_ADD:
        QLU_ASSERT(psState, eDataFmt == UF_REGFORMAT_I32 || eDataFmt == UF_REGFORMAT_U32);
        return ATOMIC_OP_ADD;
    case UFOP_IMAGE_ATOMIC_SUB:
    case UFOP_MEM_SUB:
    case UFOP_ATOM_SUB:
    case UFOP_ATOM_FLAT_SUB:
    case UFOP_TEXEL_ATOMIC_SUB:
        QLU_ASSERT(psState, eDataFmt == UF_REGFORMAT_I32 || eDataFmt == UF_REGFORMAT_U32);
        return ATOMIC_OP_SUB;
    // Kept apart from SUB because it returns the new value; EmitMemAtomicInst lowers it to SUB and
    // a following add.
    case UFOP_MEM_SUB_PRE:
        QLU_ASSERT(psState, eDataFmt == UF_REGFORMAT_I32 || eDataFmt == UF_REGFORMAT_U32);
        return ATOMIC_OP_SUB_PRE;
    case UFOP_IMAGE_ATOMIC_XCHG:
    case UFOP_MEM_XCHG:
    case UFOP_ATOM_XCHG:
    case UFOP_ATOM_STORE:
    case UFOP_ATOM_FLAT_XCHG:
    case UFOP_TEXEL_ATOMIC_XCHG:
        // No format check: the bits are swapped as they are. The bitwise operations and the
        // compare-exchange below do without one for the same reason.
        return ATOMIC_OP_XCHG;
    case UFOP_IMAGE_ATOMIC_MIN:
    case UFOP_MEM_MIN:
    case UFOP_ATOM_MIN:
    case UFOP_ATOM_FLAT_MIN:
    case UFOP_TEXEL_ATOMIC_MIN:
        // Signedness changes the result: 0xFFFFFFFF is the largest unsigned value but is -1 when
        // signed, so the minimum of it and 1 is 1 for U32 and 0xFFFFFFFF for I32.
        if (eDataFmt == UF_REGFORMAT_U32)
            return ATOMIC_OP_UMIN;
        QLU_ASSERT(psState, eDataFmt == UF_REGFORMAT_I32);
        return ATOMIC_OP_IMIN;
    case UFOP_IMAGE_ATOMIC_MAX:
    case UFOP_MEM_MAX:
    case UFOP_ATOM_MAX:
    case UFOP_ATOM_FLAT_MAX:
    case UFOP_TEXEL_ATOMIC_MAX:
        if (eDataFmt == UF_REGFORMAT_U32)
            return ATOMIC_OP_UMAX;
        QLU_ASSERT(psState, eDataFmt == UF_REGFORMAT_I32);
        return ATOMIC_OP_IMAX;
    case UFOP_IMAGE_ATOMIC_AND:
    case UFOP_MEM_AND:
    case UFOP_ATOM_AND:
    case UFOP_ATOM_FLAT_AND:
    case UFOP_TEXEL_ATOMIC_AND:
        return ATOMIC_OP_AND;
    case UFOP_IMAGE_ATOMIC_OR:
    case UFOP_MEM_OR:
    case UFOP_ATOM_OR:
    case UFOP_ATOM_FLAT_OR:
    case UFOP_TEXEL_ATOMIC_OR:
        return ATOMIC_OP_OR;
    case UFOP_IMAGE_ATOMIC_XOR:
    case UFOP_MEM_XOR:
    case UFOP_ATOM_XOR:
    case UFOP_ATOM_FLAT_XOR:
    case UFOP_TEXEL_ATOMIC_XOR:
        return ATOMIC_OP_XOR;
    case UFOP_IMAGE_ATOMIC_CMPXCHG:
    case UFOP_MEM_CMPXCHG:
    case UFOP_ATOM_CMPXCHG:
    case UFOP_ATOM_FLAT_CMPXCHG:
    case UFOP_TEXEL_ATOMIC_CMPXCHG:
        return ATOMIC_OP_CMPXCHG;
    case UFOP_ATOM_ANDNR:
        return ATOMIC_OP_AND_NR;
    case UFOP_ATOM_ORNR:
        return ATOMIC_OP_OR_NR;
    case UFOP_ATOM_XORNR:
        return ATOMIC_OP_XOR_NR;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an atomic opcode");
    }
}

void AddLocalMemDependency(COMPILER_STATE *psState, INST *psInst, uint32_t eLevel, uint32_t uRegion)
{
    // The dependencies widen with the level. At level 1 with region 3 the instruction depends on
    // region 3 alone; at levels 2 to 4 it depends on the whole of local memory; from level 5 on
    // also on all memory buffers. The thresholds compare raw numbers, so they rest on the
    // numbering of the ordering levels.
    if (eLevel < 2) {
        AddInstMemDep(psState, psInst, LDST_BUFFER_TYPE_LOCALM, uRegion);
        return;
    }
    AddInstMemDepWholeBuffer(psState, psInst, LDST_BUFFER_TYPE_LOCALM);
    if (eLevel > 4)
        AddInstMemDepWholeBuffer(psState, psInst, LDST_BUFFER_TYPE_MEMORY);
}

// Appends one local-memory atomic and returns it, so that a caller can still set its flag, as
// ConvertFlatAtomic does. A null psResult drops the old value. Of the ordering just the level is
// used, to choose the dependencies; the scope is not read.
INST *EmitLocalMemAtomic(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOperation,
                         const ATOMIC_MODS *psAtomicMods, const ARG *psResult, const ARG *psElement,
                         const ARG *psIndex, const ARG *psData, const ARG *psCompare)
{
    QLU_ASSERT(psState, psAtomicMods->eBufferType == LDST_BUFFER_TYPE_LOCALM);
    /* The forms without a result are the plain operations whose result nobody reads. */
    if (eOperation == ATOMIC_OP_AND_NR || eOperation == ATOMIC_OP_OR_NR ||
        eOperation == ATOMIC_OP_XOR_NR) {
        // Keeps the offset from AND_NR and applies it to AND, so OR_NR, one past AND_NR, becomes
        // the operation one past AND. Both groups must therefore list AND, OR and XOR
        // consecutively in the same order.
        eOperation = ATOMIC_OP_AND + (eOperation - ATOMIC_OP_AND_NR);
        psResult = NULL;
    }
    INST *psAtom = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psAtom, ILMATOM, 2);
    // The same word is given as destination here and as source below, because the atomic both
    // reads and writes it.
    SetDestFromArg(psState, psAtom, LMATOM_WORD_DEST, psElement);
    if (psResult != NULL)
        SetDestFromArg(psState, psAtom, LMATOM_RESULT_DEST, psResult);
    else
        SetDestUnused(psState, psAtom, LMATOM_RESULT_DEST);
    SetSrcFromArg(psState, psAtom, LMATOM_WORD_SOURCE, psElement);
    SetSrcFromArg(psState, psAtom, LMATOM_INDEX_SOURCE, psIndex);
    SetSrcFromArg(psState, psAtom, LMATOM_DATA_SOURCE, psData);
    if (eOperation == ATOMIC_OP_CMPXCHG) {
        QLU_ASSERT(psState, psCompare != NULL);
        SetSrcFromArg(psState, psAtom, LMATOM_COMPARE_SOURCE, psCompare);
    } else {
        SetSrcUnused(psState, psAtom, LMATOM_COMPARE_SOURCE);
    }
    psAtom->u.psLMAtom->uWord = eOperation;
    // In these modifiers uBufferIndex holds the local-memory region, or the whole-buffer value for
    // a flat atomic.
    AddLocalMemDependency(psState, psAtom, psAtomicMods->eLevel, psAtomicMods->uBufferIndex);
    AppendInst(psState, psBlock, psAtom);
    return psAtom;
}

// psLMArg is the register that names the local memory: a source for most atomics, the destination
// for a store.
ATOMIC_MODS GetLocalMemAtomicMods(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst,
                                  const UNIFLEX_REGISTER *psLMArg)
{
    QLU_ASSERT(psState, psLMArg->eType == UFREG_TYPE_LOCAL);
    /* Without declared regions all local memory is one region, 0. */
    uint32_t uRegion = psState->psSAOffsets->uLocalMemoryCount > 0 ? psLMArg->uArrayTag : 0;
    ATOMIC_MODS sMods = {LDST_BUFFER_TYPE_LOCALM, uRegion, LDST_C11ATOMIC_LEVEL_NONE,
                         LDST_C11ATOMIC_SCOPE_NONE, 0};
    GetC11AtomicOrder(psState, psInst, &sMods.eLevel, &sMods.eScope);
    return sMods;
}

// Splits the address into a fixed word inside the region's register array and a run-time index.
// With bUseSwizzle, uChan is a position in the swizzle; without it, uChan is the channel itself.
void GetLocalMemAtomicAddress(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                              const UNIFLEX_REGISTER *psAtomVar, uint32_t uChan, bool bUseSwizzle,
                              ARG *psElement, ARG *psIndex)
{
    QLU_ASSERT(psState, psAtomVar->eType == UFREG_TYPE_LOCAL);
    if (bUseSwizzle)
        uChan = SwizzledChannel(psAtomVar, uChan);
    uint32_t uArray = GetLocalMemoryRegion(psState, psAtomVar);
    *psElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    psElement->psRegister = GetVecArrayRegUseDef(psState, uArray);
    // Counted in channels, four to a register: register 3, channel Z (2) gives 4 * 3 + 2 = 14.
    psElement->uArrayOffset = 4 * psAtomVar->uNum + uChan;
    // The index operand is required by the instruction, so without relative addressing it is an
    // immediate 0 and not left unset.
    if (psAtomVar->eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
        GetScaledRelativeIndex(psState, psBlock, psAtomVar, psIndex);
    else
        *psIndex = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
}

// Produces the two-word address, low word first, from either of two input forms. If source 0 is no
// memory buffer, the address is in registers: low word in source 1, high word in source 0. If it
// is one, the base is loaded by its tag, the offset is built from the register number, swizzle and
// relative index, and source 1 is not read. Either way the callers find the data from source 2 on.
void GetMemAtomicAddress(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_INPUT_INST *psInst, ARG asAddress[2])
{
    const UNIFLEX_REGISTER *psBuffer = &psInst->asSrc[0];
    if (psBuffer->eType != UFREG_TYPE_MEMORY_BUFFER &&
        psBuffer->eType != UFREG_TYPE_MEMORY_BUFFER_COHERENT) {
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[1], 0, &asAddress[0], false, NULL,
                             false);
        ConvertSourceChannel(psState, psBlock, psBuffer, 0, &asAddress[1], false, NULL, false);
        return;
    }
    ARG asBase[2];
    LoadMemoryBufferBase(psState, psBlock, psBuffer->uArrayTag, asBase);
    // The offset is in bytes: four channels to a register and four bytes to a channel. Register 2
    // with Y (1) selected gives 4 * (1 + 4 * 2) = 36.
    uint32_t uOffset = 4 * (SwizzledChannel(psBuffer, 0) + 4 * psBuffer->uNum);
    ARG sOffset = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uOffset);
    if (psBuffer->eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        ARG sIndex;
        uint32_t uStrideInBytes;
        ConvertRelativeIndex(psState, psBlock, psBuffer, &sIndex, &uStrideInBytes);
        ARG sStride = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStrideInBytes);
        // The constant part is copied before sOffset is replaced by a temporary, since the
        // multiply-add needs both. With index 3, stride 16 and constant 36 the offset becomes 3 *
        // 16 + 36 = 84.
        ARG sImmOffset = sOffset;
        sOffset = MakeNewTempArg(psState);
        EmitInst3Src(psState, psBlock, NULL, NULL, IUMAD32, &sOffset, &sIndex, &sStride,
                     &sImmOffset);
    }
    // The sum goes to new temporaries, so the registers of the loaded base are not overwritten.
    asAddress[0] = MakeNewTempArg(psState);
    asAddress[1] = MakeNewTempArg(psState);
    InsertADD6432Inst(psState, psBlock, NULL, asAddress, &sOffset, asBase, true);
}

// Emits an atomic that can be skipped. psOOBPredicate may be null, and then the atomic goes
// straight into psBlock; otherwise psBlock ends in a branch and the atomic gets a block of its
// own. Code must continue in the returned block. Nothing on the skipping path writes psDest.
CODEBLOCK *EmitAtomicWithOOBCheck(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOperation,
                                  const ARG *psDest, const ARG asAddress[2], const ARG *psData,
                                  const ARG *psCompare, const ARG *psOOBPredicate,
                                  bool bSkipWhenTrue, bool b64Bit)
{
    ATOMIC_MODS sMods = {LDST_BUFFER_TYPE_IMAGE, MEMDEP_WHOLE_BUFFER, LDST_C11ATOMIC_LEVEL_NONE,
                         LDST_C11ATOMIC_SCOPE_NONE, 1};
    if (psOOBPredicate == NULL)
        return EmitMemAtomicInst(psState, psBlock, NULL, eOperation, &sMods, psDest, asAddress,
                                 NULL, psCompare, psData, false, b64Bit, NULL, NULL);
    QLU_ASSERT(psState, psOOBPredicate->uType == QLU_REGTYPE_PREDICATE);
    CFG *psCfg = psBlock->psOwner;
    CODEBLOCK *psAtomBlock = AllocateBlock(psState, psCfg);
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    // bSkipWhenTrue swaps the two successors, so a predicate of either sense can be used without
    // an instruction to invert it.
    if (bSkipWhenTrue)
        SetBlockConditional(psState, psBlock, psOOBPredicate, psJoin, psAtomBlock, false);
    else
        SetBlockConditional(psState, psBlock, psOOBPredicate, psAtomBlock, psJoin, false);
    CODEBLOCK *psEnd =
        EmitMemAtomicInst(psState, psAtomBlock, NULL, eOperation, &sMods, psDest, asAddress, NULL,
                          psCompare, psData, false, b64Bit, NULL, NULL);
    // The atomic's block must reach the join explicitly; the skipping path already leads there
    // from the branch.
    SetBlockUncond(psState, psEnd, psJoin);
    return psJoin;
}

// Locks or releases the mutex uMutex, which is written into the instruction as an immediate. Each
// lock needs a release of the same number from the caller; nothing here pairs them.
INST *EmitMutexInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, bool bLock,
                    uint32_t uMutex)
{
    INST *psMutex = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psMutex, bLock ? IMUTEX_LOCK : IMUTEX_RELEASE, 0);
    SetSrc(psState, psMutex, 0, QLU_REGTYPE_IMMEDIATE, uMutex);
    AppendInst(psState, psBlock, psMutex);
    return psMutex;
}

// Sends the instruction to the converter of its family. Most tests are ranges over the opcode
// numbering, so a new atomic opcode must be placed inside the range of its family, and the
// converters count on seeing no opcode from outside it.
void ConvertAtomicInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInst)
{
    UFOP eOpCode = psInst->eOpCode;
    if (eOpCode >= UFOP_IMAGE_ATOMIC_ADD && eOpCode <= UFOP_IMAGE_ATOMIC_CMPXCHG) {
        ConvertImageAtomic(psState, psCtx, psInst);
    } else if (eOpCode >= UFOP_LOCK && eOpCode <= UFOP_RELEASE_GLOBAL) {
        ConvertMutex(psState, psCtx, psInst);
    } else if (eOpCode == UFOP_BARRIER) {
        ConvertBarrier(psState, psCtx, psInst);
    } else if (eOpCode >= UFOP_MEM_ADD && eOpCode <= UFOP_MEM_CMPXCHG64) {
        // Buffer atomics are not converted directly: ConvertMemAtomic is passed as a callback to
        // ConvertPixelMasked, with the context and instruction it needs.
        ConvertPixelMasked(psState, ConvertMemAtomic, psCtx, psInst);
    } else if (eOpCode >= UFOP_ATOM_ADD && eOpCode <= UFOP_ATOM_CMPXCHG) {
        ConvertLocalAtomic(psState, psCtx, psInst);
    } else if (eOpCode == UFOP_ATOM_LOAD) {
        ConvertAtomLoad(psState, psCtx, psInst);
    } else if (eOpCode == UFOP_ATOM_STORE) {
        ConvertAtomStore(psState, psCtx, psInst);
    } else if (eOpCode >= UFOP_ATOM_FLAT_ADD && eOpCode <= UFOP_ATOM_FLAT_CMPXCHG) {
        ConvertFlatAtomic(psState, psCtx, psInst);
    } else if (eOpCode >= UFOP_TEXEL_ATOMIC_ADD && eOpCode <= UFOP_TEXEL_ATOMIC_CMPXCHG64) {
        ConvertTexelAtomic(psState, psCtx, psInst);
    } else {
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an atomic opcode");
    }
}
