/*
 * Block transfers between memory and a program's local storage: the
 * two-dimensional DMA of compute programs (X bytes, Y times, rows a stride
 * apart) and the context-switch transfers of shared registers. Each becomes
 * one load or store whose local side names the region or shared registers
 * it covers, so that later passes see what the transfer touches.
 *
 * The transfers use the load and store source layout: burst X and Y, the
 * address pair and a zero offset where every access keeps them. The local
 * side of a store sits in the index slot, and the row stride in the stride
 * slot, where the burst lowering and the assembler read it.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

const uint32_t DMA_LOCAL_DATA_SOURCE = MEM_INDEX_SOURCE;
const uint32_t DMA_STRIDE_SOURCE = MEM_STRIDE_OR_STATIC_OFFSET_SOURCE;
const uint32_t DMA_STORE_SOURCE_COUNT = MEMSTORE_SOURCE_INDEX + 2;
const uint32_t DMA_STORE_SHELL_BURST_BYTES = 8u;
/* What a transfer out of local storage depends on: the whole of buffer 2. */
const uint32_t LDST_BUFFER_TYPE_DMA_STORE = 2u;
const uint32_t WORDS_PER_REGISTER = 4u;
/* Uniflex sources of a transfer: the address (high word first), then for
 * the two-dimensional form the burst X, the count Y and the stride. */
const uint32_t DMA_SRC_ADDRESS_HIGH = 0, DMA_SRC_ADDRESS_LOW = 1;
const uint32_t DMA_SRC_BURST_X = 2, DMA_SRC_BURST_Y = 3, DMA_SRC_STRIDE = 4;
const uint32_t DMA_SRC_2D_LAST = 5;
const uint32_t CS_SRC_BYTES = 2, CS_SRC_LOCAL = 3;

struct DMA_TRANSFER {
    ARG asAddr[2];
    ARG sBurstX, sBurstY, sStride;
};

ARG ReadX(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSource)
{
    ARG sArg;
    ConvertSourceChannel(psState, psBlock, psSource, 0, &sArg, false, NULL, false);
    return sArg;
}

/* The transfer's memory side. A context-switch transfer is one row of the
 * byte count its source 2 gives. */
void ReadTransfer(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                  const UNIFLEX_INPUT_INST *psInputInst, bool bTwoDimensional,
                  DMA_TRANSFER *psTransfer)
{
    const UNIFLEX_REGISTER *asSrc = psInputInst->asSrc;
    psTransfer->asAddr[0] = ReadX(psState, psBlock, &asSrc[DMA_SRC_ADDRESS_LOW]);
    psTransfer->asAddr[1] = ReadX(psState, psBlock, &asSrc[DMA_SRC_ADDRESS_HIGH]);
    if (!bTwoDimensional) {
        psTransfer->sBurstX = ReadX(psState, psBlock, &asSrc[CS_SRC_BYTES]);
        psTransfer->sBurstY = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
        psTransfer->sStride = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        return;
    }
    psTransfer->sBurstX = ReadX(psState, psBlock, &asSrc[DMA_SRC_BURST_X]);
    psTransfer->sBurstY = ReadX(psState, psBlock, &asSrc[DMA_SRC_BURST_Y]);
    psTransfer->sStride = ReadX(psState, psBlock, &asSrc[DMA_SRC_STRIDE]);
}

uint32_t FirstChannel(const UNIFLEX_REGISTER *psReg, bool bDest)
{
    if (!bDest)
        return UFREG_SWIZ_SELECT(psReg->u.uSwiz, 0);
    for (uint32_t uChan = 0; uChan < WORDS_PER_REGISTER; uChan++)
        if ((psReg->u.byMask & (1u << uChan)) != 0)
            return uChan;
    return 0;
}

/* The local side of a transfer: element uWord of the region a local operand
 * names, or shared register uWord. */
ARG LocalElement(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psLocal, uint32_t uWord)
{
    if (psLocal->eType == UFREG_TYPE_SHARED) {
        if (uWord >= QLU_SHARED_REGISTER_COUNT)
            QLU_ABORT(psState, UF_ERR_INVALID_PROG,
                      "A block transfer names shared registers beyond the last one");
        return MakeArg(psState, QLU_REGTYPE_SHARED, uWord);
    }
    uint32_t uArray = GetLocalMemoryRegion(psState, psLocal);
    if (uWord >= psState->apsVecArrayReg[uArray]->uNumRegs)
        QLU_ABORT(psState, UF_ERR_INVALID_PROG,
                  "A block transfer names local memory beyond its region");
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sElement.uArrayOffset = uWord;
    return sElement;
}

/* The local operand of a store or of a context-switch transfer: local
 * memory in compute programs, shared registers in context-switch programs. */
void CheckLocalSide(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psLocal,
                    const char *pszInvalidType)
{
    if (psLocal->eType == UFREG_TYPE_LOCAL)
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE);
    else if (psLocal->eType == UFREG_TYPE_SHARED)
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_CTXSWITCH);
    else
        QLU_ABORT(psState, UF_ERR_GENERIC, pszInvalidType);
}

void SetTransferSources(COMPILER_STATE *psState, INST *psInst, const DMA_TRANSFER *psTransfer,
                        bool bLoad)
{
    SetSrcFromArg(psState, psInst, bLoad ? MEMLOAD_BURST_X_SOURCE : MEMSTORE_BURST_X_SOURCE,
                  &psTransfer->sBurstX);
    SetSrcFromArg(psState, psInst, bLoad ? MEMLOAD_BURST_Y_SOURCE : MEMSTORE_BURST_Y_SOURCE,
                  &psTransfer->sBurstY);
    SetMemBaseAddrArgs(psState, psInst, psTransfer->asAddr);
    SetSrcFromArg(psState, psInst, DMA_STRIDE_SOURCE, &psTransfer->sStride);
}

/* X x Y bytes when both are known, else unknown. */
uint32_t TransferBytes(const DMA_TRANSFER *psTransfer)
{
    if (psTransfer->sBurstX.uType != QLU_REGTYPE_IMMEDIATE ||
        psTransfer->sBurstY.uType != QLU_REGTYPE_IMMEDIATE)
        return QLU_UNDEF;
    uint64_t uBytes = (uint64_t)psTransfer->sBurstX.uNumber * psTransfer->sBurstY.uNumber;
    return uBytes < QLU_UNDEF ? (uint32_t)uBytes : QLU_UNDEF;
}

/* A load's destinations must each be written; a transfer of more than a
 * register file's worth of words is not a program this stage can take. */
const uint32_t DMA_MAX_DEST_WORDS = 256u;

uint32_t CheckedDestWords(COMPILER_STATE *psState, uint64_t uWords)
{
    if (uWords == 0 || uWords > DMA_MAX_DEST_WORDS)
        QLU_ABORT(psState, UF_ERR_INVALID_PROG,
                  "A block transfer into registers must write between 1 and 256 words");
    return (uint32_t)uWords;
}

/* A load of the transfer into local storage from uWord on: word by word
 * when bByWord and the size is known, else the region's array from uWord on
 * as a whole. */
INST *EmitLocalLoad(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                    const UNIFLEX_INPUT_INST *psInputInst, const UNIFLEX_REGISTER *psLocal,
                    uint32_t uWord, const DMA_TRANSFER *psTransfer, bool bByWord)
{
    INST *psLoad = CreateMemoryInst(psState, NULL, ILD);
    SetArgumentCount(psState, psLoad, MEM_FIXED_SOURCE_COUNT);
    for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
        SetSrcUnused(psState, psLoad, uArg);
    SetSrc(psState, psLoad, MEMLOAD_OFFSET_SOURCE, QLU_REGTYPE_IMMEDIATE, 0);
    SetTransferSources(psState, psLoad, psTransfer, true);
    uint32_t uBytes = TransferBytes(psTransfer);
    if (psLocal->eType == UFREG_TYPE_SHARED || (bByWord && uBytes != QLU_UNDEF)) {
        /* Shared registers are no array: their count must be known. */
        QLU_ASSERT(psState, uBytes != QLU_UNDEF);
        uint32_t uWords = CheckedDestWords(psState, ((uint64_t)uBytes + LONG_SIZE - 1) / LONG_SIZE);
        SetDestCount(psState, psLoad, uWords);
        for (uint32_t uDest = 0; uDest < uWords; uDest++) {
            ARG sElement = LocalElement(psState, psLocal, uWord + uDest);
            SetDestFromArg(psState, psLoad, uDest, &sElement);
        }
    } else {
        ARG sFirst = LocalElement(psState, psLocal, uWord);
        SetLoadDestArray(psState, psLoad, sFirst.uNumber, uWord);
    }
    psLoad->u.psLdSt->uBurstLengthInBytes = uBytes;
    SetMemAccessAttributes(psState, psInputInst, psLoad);
    SetInstPredicateFromInput(psState, psLoad, psInputInst->uPredicate, 0);
    AppendInst(psState, psBlock, psLoad);
    return psLoad;
}

/* The store of a transfer out of local storage, its local side at uWord. */
void EmitLocalStore(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                    const UNIFLEX_INPUT_INST *psInputInst, const UNIFLEX_REGISTER *psLocal,
                    uint32_t uWord, const DMA_TRANSFER *psTransfer)
{
    INST *psStore = CreateDmaStoreInst(psState, psInputInst);
    SetTransferSources(psState, psStore, psTransfer, false);
    SetSrc(psState, psStore, MEMSTORE_OFFSET_SOURCE, QLU_REGTYPE_IMMEDIATE, 0);
    ARG sLocal = LocalElement(psState, psLocal, uWord);
    SetSrcFromArg(psState, psStore, DMA_LOCAL_DATA_SOURCE, &sLocal);
    SetInstMemDep(psState, psStore, LDST_BUFFER_TYPE_DMA_STORE);
    SetInstPredicateFromInput(psState, psStore, psInputInst->uPredicate, 0);
    AppendInst(psState, psBlock, psStore);
}

/* A two-dimensional load into registers: word k of the X x Y bytes goes to
 * channel (c + k) mod 4 of register uNum + (c + k) / 4. */
void Emit2DLoadToRegisters(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                           const UNIFLEX_INPUT_INST *psInputInst, const DMA_TRANSFER *psTransfer,
                           uint32_t eBufferType)
{
    const ARG *psXBurstLength = &psTransfer->sBurstX, *psYBurstLength = &psTransfer->sBurstY;
    QLU_ASSERT(psState, psXBurstLength->uType == QLU_REGTYPE_IMMEDIATE &&
                            psYBurstLength->uType == QLU_REGTYPE_IMMEDIATE);
    QLU_ASSERT(psState, psXBurstLength->uNumber % LONG_SIZE == 0);
    uint32_t uWords = CheckedDestWords(psState, (uint64_t)psXBurstLength->uNumber / LONG_SIZE *
                                                    psYBurstLength->uNumber);
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    uint32_t uFirst = FirstChannel(psDest, true);
    INST *psLoad = EmitLoadStoreInst(psState, psCtx->psBlock, NULL, NULL, true, false, uWords,
                                     LONG_SIZE, psTransfer->asAddr, 0, QLU_SIGNEDNESS_NON_NEGATIVE,
                                     NULL, 0, QLU_SIGNEDNESS_UNKNOWN);
    SetTransferSources(psState, psLoad, psTransfer, true);
    psLoad->u.psLdSt->uBurstLengthInBytes = uWords * LONG_SIZE;
    for (uint32_t uWord = 0; uWord < uWords; uWord++) {
        UNIFLEX_REGISTER sReg = *psDest;
        sReg.uNum += (uFirst + uWord) / WORDS_PER_REGISTER;
        ARG sArg;
        ConvertDestChannel(psState, psCtx, &sReg, (uFirst + uWord) % WORDS_PER_REGISTER, &sArg);
        SetDestFromArg(psState, psLoad, uWord, &sArg);
    }
    AddInstMemDepWholeBuffer(psState, psLoad, eBufferType);
    SetMemAccessAttributes(psState, psInputInst, psLoad);
    SetInstPredicateFromInput(psState, psLoad, psInputInst->uPredicate, 0);
}

} // namespace

INST *CreateDmaStoreInst(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst)
{
    INST *psStore = CreateMemoryInst(psState, NULL, IST);
    SetArgumentCount(psState, psStore, DMA_STORE_SOURCE_COUNT);
    for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < DMA_STORE_SOURCE_COUNT; uArg++)
        SetSrcUnused(psState, psStore, uArg);
    SetMemBurstLength(psState, psStore, DMA_STORE_SHELL_BURST_BYTES);
    SetMemAccessAttributes(psState, psInputInst, psStore);
    return psStore;
}

void Convert2DLoad(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst)
{
    DMA_TRANSFER sTransfer;
    ReadTransfer(psState, psCtx->psBlock, psInputInst, true, &sTransfer);
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    switch (psDest->eType) {
    case UFREG_TYPE_LOCAL:
        if (eShaderType != QLU_SHADERTYPE_COMPUTE)
            QLU_ABORT(psState, UF_ERR_INVALID_PROG,
                      "Only compute programs can write to local memory");
        break;
    case UFREG_TYPE_SHARED:
        if (eShaderType != QLU_SHADERTYPE_CTXSWITCH)
            QLU_ABORT(psState, UF_ERR_INVALID_PROG,
                      "Only context switch programs can write to shared registers");
        break;
    case UFREG_TYPE_TEMP:
        if (psDest->eFormat != UF_REGFORMAT_F32 && psDest->eFormat != UF_REGFORMAT_I32 &&
            psDest->eFormat != UF_REGFORMAT_U32 && psDest->eFormat != UF_REGFORMAT_UNTYPED)
            QLU_ABORT(psState, UF_ERR_INVALID_PROG,
                      "only 32 bit destination types are accepted 2d dma");
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INVALID_DST_REG,
                  "Invalid destination register type for a 2DLOAD instruction");
    }
    uint32_t eBufferType = GetMemBufferType(psState, &psInputInst->asSrc[DMA_SRC_2D_LAST]);
    if (psDest->eType == UFREG_TYPE_TEMP) {
        Emit2DLoadToRegisters(psState, psCtx, psInputInst, &sTransfer, eBufferType);
        return;
    }
    uint32_t uWord = WORDS_PER_REGISTER * psDest->uNum + FirstChannel(psDest, true);
    INST *psLoad =
        EmitLocalLoad(psState, psCtx->psBlock, psInputInst, psDest, uWord, &sTransfer, false);
    AddInstMemDepWholeBuffer(psState, psLoad, eBufferType);
}

void Convert2DStore(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst)
{
    DMA_TRANSFER sTransfer;
    ReadTransfer(psState, psCtx->psBlock, psInputInst, true, &sTransfer);
    const UNIFLEX_REGISTER *psLocal = &psInputInst->asSrc[DMA_SRC_2D_LAST];
    CheckLocalSide(psState, psLocal, "Invalid source register type for a 2DSTORE instruction");
    uint32_t uWord = WORDS_PER_REGISTER * psLocal->uNum + FirstChannel(psLocal, false);
    EmitLocalStore(psState, psCtx->psBlock, psInputInst, psLocal, uWord, &sTransfer);
}

void ConvertCSLoadStore(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInputInst)
{
    bool bLoad = psInputInst->eOpCode == UFOP_CSLOAD;
    QLU_ASSERT(psState, bLoad || psInputInst->eOpCode == UFOP_CSSTORE);
    DMA_TRANSFER sTransfer;
    ReadTransfer(psState, psCtx->psBlock, psInputInst, false, &sTransfer);
    const UNIFLEX_REGISTER *psLocal =
        bLoad ? &psInputInst->sDest : &psInputInst->asSrc[CS_SRC_LOCAL];
    CheckLocalSide(psState, psLocal,
                   "Invalid source register type for a CSLOAD or CSSTORE instruction");
    /* A shared register is one word; a local operand starts a region's
     * register of four words. */
    uint32_t uWord = psLocal->eType == UFREG_TYPE_SHARED
                         ? psLocal->uNum
                         : WORDS_PER_REGISTER * psLocal->uNum + FirstChannel(psLocal, bLoad);
    if (bLoad) {
        INST *psLoad =
            EmitLocalLoad(psState, psCtx->psBlock, psInputInst, psLocal, uWord, &sTransfer, true);
        AddInstMemDepWholeBuffer(psState, psLoad, LDST_BUFFER_TYPE_MEMORY);
    } else {
        EmitLocalStore(psState, psCtx->psBlock, psInputInst, psLocal, uWord, &sTransfer);
    }
}
