/*
 * LOCALCOPY: a run of elements moved between registers and compute local
 * memory, in either direction. Local memory is a register array of 32-bit
 * words; each indexed read or write moves one word, which holds 4 / element
 * size Uniflex elements, so a copy of n elements is ceil(n / per word)
 * indexed accesses at a dynamic byte offset turned into a word index.
 */
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"

namespace {

// Lowers one copy instruction into indexed accesses to a register array, one for each word-sized
// group of elements. ConvertLocalCopy checks the operands, takes the direction from which side is
// local memory, and reduces the operands to an array element, an index and an immediate count. The
// helpers above it pick channels, build the index and record what each access must stay in order
// with. A store that carries a memory order leaves this path early and becomes a single atomic
// exchange.
const uint32_t WORD_BYTES = 4u;

[[noreturn]] void Refuse(COMPILER_STATE *psState, const char *pszMessage)
{
    QLU_ABORT(psState, UF_ERR_GENERIC, pszMessage);
}

// uMask must not be zero, since __builtin_ctz has no defined result for it. A mask of 0b1100 gives
// 2, the Z channel.
uint32_t LowestSetBit(uint32_t uMask)
{
    return (uint32_t)__builtin_ctz(uMask);
}

uint32_t SwizzleX(const UNIFLEX_REGISTER *psSource)
{
    // The lowest three bits hold the selector for X, which is where the run starts on the side
    // that is read.
    return psSource->u.uSwiz & 7u;
}

/* Channel uChannel of a register operand counted on from its register:
 * after W comes X of the next register. */
UNIFLEX_REGISTER RegisterAtChannel(const UNIFLEX_REGISTER *psReg, uint32_t uChannel)
{
    // Only the register number moves here, so the caller must still pass uChannel % 4 as the
    // channel. Channel 5 gives the next register, where the caller then uses channel 1, its Y.
    UNIFLEX_REGISTER sReg = *psReg;
    sReg.uNum += uChannel / 4;
    return sReg;
}

/* The dynamic byte offset as an index of words. */
ARG EmitWordIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psOffset,
                  uint32_t uIndexCopySizeInBytes)
{
    if (psOffset->eFormat != UF_REGFORMAT_U32 && psOffset->eFormat != UF_REGFORMAT_I32)
        Refuse(psState, "UFOP_LOCALCOPY: Offset source eFormat must be UF_REGFORMAT_U32/I32");
    ARG sOffset;
    ConvertSourceChannel(psState, psBlock, psOffset, 0, &sOffset, false, NULL, false);
    ARG sIndex = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sIndex, &sOffset);
    // The shift follows the element size, so the index counts units of that size: a byte offset of
    // 12 gives 12 for 1-byte elements, 6 for 2-byte ones and 3 for 4-byte ones.
    if (uIndexCopySizeInBytes == 1)
        return sIndex;
    QLU_ASSERT(psState, (uIndexCopySizeInBytes == 2) || (uIndexCopySizeInBytes == 4));
    ARG sShift = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uIndexCopySizeInBytes == 2 ? 1 : 2);
    ARG sWordIndex = MakeNewTempArg(psState);
    // The shift is arithmetic, so a negative signed offset stays negative: -8 with 4-byte elements
    // becomes -2.
    EmitInst2Src(psState, psBlock, NULL, NULL, IASR, &sWordIndex, &sIndex, &sShift);
    return sWordIndex;
}

// An access with a memory order depends on the whole of local memory, memory and images, because
// its order also covers accesses of other kinds. A plain access depends on local memory alone,
// narrowed by the tag of its region. Ordered stores never get here, so an ordered access is a
// load.
void SetLocalAccessDependencies(COMPILER_STATE *psState, INST *psAccess, uint32_t eLevel,
                                uint32_t eScope, const UNIFLEX_REGISTER *psLocal)
{
    MEM_ORDERING *psOrdering = GetMemOrdering(psState, psAccess);
    psOrdering->eLevel = eLevel;
    psOrdering->eScope = eScope;
    if (eLevel != LDST_C11ATOMIC_LEVEL_NONE) {
        AddInstMemDepWholeBuffer(psState, psAccess, LDST_BUFFER_TYPE_LOCALM);
        AddInstMemDepWholeBuffer(psState, psAccess, LDST_BUFFER_TYPE_MEMORY);
        AddInstMemDepWholeBuffer(psState, psAccess, LDST_BUFFER_TYPE_IMAGE);
        return;
    }
    uint32_t uTag = psState->psSAOffsets->uLocalMemoryCount > 0 ? psLocal->uArrayTag : 0;
    AddInstMemDep(psState, psAccess, LDST_BUFFER_TYPE_LOCALM, uTag);
}

} // namespace

void ConvertLocalCopy(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInst)
{
    const UNIFLEX_REGISTER *psDest = &psInst->sDest;
    const UNIFLEX_REGISTER *psSrc0 = &psInst->asSrc[0];
    if (psDest->eRelativeIndex != UFREG_RELATIVEINDEX_NONE ||
        psSrc0->eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
        Refuse(psState, "UFOP_LOCALCOPY: neither dest or src0 can use relative addressing");
    // An empty mask writes nothing, so no code is emitted. This return must stay ahead of the
    // LowestSetBit calls below, which need a set bit.
    if (psDest->u.byMask == 0)
        return;
    if (psDest->byMod != 0)
        Refuse(psState, "UFOP_LOCALCOPY: dest cannot have any modifiers");
    if (psSrc0->byMod != 0)
        Refuse(psState, "UFOP_LOCALCOPY: src0 cannot have any modifiers");

    uint32_t eLevel, eScope;
    GetC11AtomicOrder(psState, psInst, &eLevel, &eScope);

    bool bDestLocal = psDest->eType == UFREG_TYPE_LOCAL,
         bSrcLocal = psSrc0->eType == UFREG_TYPE_LOCAL;
    if (bDestLocal == bSrcLocal)
        Refuse(psState,
               "UFOP_LOCALCOPY: either dest or src0 must be UFREG_TYPE_LOCAL, but not both");
    bool bLoad = bSrcLocal;
    int32_t iElementSize = GetLocalCopyElementSize(psState, psInst);
    // The size is tested while still signed, so a negative result is refused before the cast could
    // turn it into a huge unsigned one.
    if (iElementSize != 1 && iElementSize != 2 && iElementSize != 4)
        Refuse(psState, "UFOP_LOCALCOPY: Unsupported dest register format");
    uint32_t uElementSize = (uint32_t)iElementSize;

    const UNIFLEX_REGISTER *psLocal = bLoad ? psSrc0 : psDest;
    const UNIFLEX_REGISTER *psRegister = bLoad ? psDest : psSrc0;
    // The written side starts at the lowest channel of its mask and the read side at its X
    // selector, so the two formulas swap with the direction.
    uint32_t uLocalChan = bLoad ? SwizzleX(psSrc0) : LowestSetBit(psDest->u.byMask);
    uint32_t uRegChan = bLoad ? LowestSetBit(psDest->u.byMask) : SwizzleX(psSrc0);

    uint32_t uArray = GetLocalMemoryRegion(psState, psLocal);
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    // The array is addressed by channel, four to a register: local register 3 at channel Z gives 4
    // * 3 + 2 = 14.
    sElement.uArrayOffset = 4 * psLocal->uNum + uLocalChan;
    if (psState->apsInputRegisterMap != NULL)
        RecordInputRegisterMapping(psState, psLocal, uLocalChan, &sElement, !bLoad);

    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sIndex = EmitWordIndex(psState, psBlock, &psInst->asSrc[1], uElementSize);
    ARG sCount;
    ConvertSourceChannel(psState, psBlock, &psInst->asSrc[2], 0, &sCount, false, NULL, false);
    uint32_t uCount;
    // The accesses are unrolled by the loop below, so the count has to be known during conversion.
    if (!IsImmediateSrc(psState, &sCount, &uCount))
        Refuse(psState,
               "UFOP_LOCALCOPY: Element count source for LOCALCOPYx must be immediate type");

    // An ordered store is done as an atomic exchange of one whole word, hence the demand for one
    // element of 4 bytes. Ordered loads go on to the loop.
    if (!bLoad && eLevel != LDST_C11ATOMIC_LEVEL_NONE) {
        if (uCount != 1)
            Refuse(psState, "UFOP_LOCALCOPY: Element count for a LOCALCOPY with attached memory "
                            "order must be 1");
        if (uElementSize != WORD_BYTES)
            Refuse(psState, "UFOP_LOCALCOPY: Element size for a LOCALCOPY with attached memory "
                            "order must be 4");
        ARG sValue;
        UNIFLEX_REGISTER sSource = RegisterAtChannel(psRegister, uRegChan);
        ConvertSourceRegisterChannel(psState, psBlock, &sSource, uRegChan % 4, &sValue);
        ATOMIC_MODS sMods = GetLocalMemAtomicMods(psState, psInst, psLocal);
        EmitLocalMemAtomic(psState, psBlock, ATOMIC_OP_XCHG, &sMods, NULL, &sElement, &sIndex,
                           &sValue, NULL);
        return;
    }

    uint32_t uPerWord = WORD_BYTES / uElementSize;
    // Five 1-byte elements give uPerWord 4 and two accesses, at uFirst 0 and 4. A count of 0 emits
    // nothing.
    for (uint32_t uFirst = 0; uFirst < uCount; uFirst += uPerWord) {
        UNIFLEX_REGISTER sReg = RegisterAtChannel(psRegister, uRegChan);
        uint32_t uChan = uRegChan % 4;
        INST *psAccess;
        if (bLoad) {
            ARG sDestArg;
            ConvertDestChannel(psState, psCtx, &sReg, uChan, &sDestArg);
            psAccess = InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXLOAD, &sDestArg, &sElement,
                                       &sIndex);
        } else {
            ARG sValue;
            ConvertSourceRegisterChannel(psState, psBlock, &sReg, uChan, &sValue);
            psAccess = InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXSTORE, &sElement, &sValue,
                                       &sIndex);
        }
        IDXRW_PARAMS *psParams = psAccess->u.psIdxRW;
        psParams->uCopySizeInBytes = uElementSize;
        // The last access may cover less than a word: with five 1-byte elements the first moves 4
        // units and the second 1.
        psParams->uIndexUnits = uCount - uFirst < uPerWord ? uCount - uFirst : uPerWord;
        SetInstPredicateFromInput(psState, psAccess, psInst->uPredicate, 0);
        SetLocalAccessDependencies(psState, psAccess, eLevel, eScope, psLocal);
        // The index stays the same for the whole run, so the register channel and the fixed array
        // offset move on by one word together.
        uRegChan++;
        sElement.uArrayOffset++;
    }
}
