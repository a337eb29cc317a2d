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
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

/* Data sources of the 32-bit and 64-bit forms: the value, then the compare
 * value of a compare-exchange. */
const uint32_t MEMATOM_ADDRESS2_SOURCE = 2u;
const uint32_t MEMATOM_DATA_SOURCE = 3u;
const uint32_t MEMATOM_COMPARE_SOURCE = 4u;
const uint32_t MEMATOM_RANGE_SOURCE_COUNT = 8u;
const uint32_t MEMATOM64_COMPARE_SOURCE = 5u;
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
    INST *psFence = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psFence, IIDF, 0);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psFence); uArg++)
        SetSrc(psState, psFence, uArg, QLU_REGTYPE_IMMEDIATE, 0);
    AppendInst(psState, psBlock, psFence);
    AddInstMemDepWholeBuffer(psState, psFence, eBufferType);
    return psFence;
}

bool IsUnusedDest(const ARG *psDest, uint32_t uWord)
{
    return psDest == NULL || psDest[uWord].uType == QLU_REGTYPE_UNUSEDDEST;
}

/* Sets uCount sources from uFirst to the ARGs given, or unused when none. */
void SetSrcRun(COMPILER_STATE *psState, INST *psInst, uint32_t uFirst, uint32_t uCount,
               const ARG *asArgs)
{
    for (uint32_t u = 0; u < uCount; u++) {
        if (asArgs != NULL)
            SetSrcFromArg(psState, psInst, uFirst + u, &asArgs[u]);
        else
            SetSrcUnused(psState, psInst, uFirst + u);
    }
}

} // namespace

CODEBLOCK *EmitMemAtomicInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                             uint32_t eOperation, const ATOMIC_MODS *psAtomicMods,
                             const ARG *psDest, const ARG asAddress[2], const ARG *psAddressSrc2,
                             const ARG *psCompare, const ARG *psData, bool bRangeCheck, bool b64Bit,
                             const ARG asStartAddress[2], const ARG *psBufferSize)
{
    bool bMulticore = (psState->uCompilerFlags & UF_MULTICORE_ATOMICS) != 0;
    uint32_t uWords = b64Bit ? 2u : 1u;
    bool bSubPre = eOperation == ATOMIC_OP_SUB_PRE;
    if (bSubPre)
        QLU_ASSERT(psState, b64Bit == ZUL_FALSE);
    bool bCmpXchg = eOperation == ATOMIC_OP_CMPXCHG;
    if (bCmpXchg)
        QLU_ASSERT(psState, psCompare != NULL);
    QLU_ASSERT(psState, psData != NULL);

    if (bMulticore) {
        EmitMutexInst(psState, psBlock, psModel, true, MULTICORE_ATOMICS_MUTEX);
        AppendDataFence(psState, psBlock, psModel, psAtomicMods->eBufferType);
    }

    INST *psAtom = AllocInst(psState, psModel);
    SetOpcode(psState, psAtom, b64Bit ? IOPCODE_216 : IMEMATOM);
    SetDestCount(psState, psAtom, uWords);
    psAtom->u.psMemAtomic->eOperation = bSubPre ? (uint32_t)ATOMIC_OP_SUB : eOperation;

    /* The old value of a subtraction that returns the new one is only a
     * step on the way: it goes to a temporary of its own. */
    bool bDestUsed = !IsUnusedDest(psDest, 0);
    for (uint32_t uWord = 0; uWord < uWords; uWord++) {
        ARG sDest =
            IsUnusedDest(psDest, uWord) || bSubPre ? MakeNewTempArg(psState) : psDest[uWord];
        SetDestFromArg(psState, psAtom, uWord, &sDest);
    }

    SetMemBaseAddrArgs(psState, psAtom, asAddress);
    if (psAddressSrc2 != NULL)
        SetSrcFromArg(psState, psAtom, MEMATOM_ADDRESS2_SOURCE, psAddressSrc2);
    else
        SetSrc(psState, psAtom, MEMATOM_ADDRESS2_SOURCE, QLU_REGTYPE_IMMEDIATE, 0);
    SetSrcRun(psState, psAtom, MEMATOM_DATA_SOURCE, uWords, psData);
    SetSrcRun(psState, psAtom, b64Bit ? MEMATOM64_COMPARE_SOURCE : MEMATOM_COMPARE_SOURCE, uWords,
              bCmpXchg ? psCompare : NULL);

    if (bRangeCheck) {
        QLU_ASSERT(psState, asStartAddress != NULL && psBufferSize != NULL);
        SetArgumentCount(psState, psAtom,
                         b64Bit ? MEMATOM64_RANGE_SOURCE_COUNT : MEMATOM_RANGE_SOURCE_COUNT);
        psAtom->u.psMemAtomic->bRangeChecked = 1;
        SetMemStartAddrArgs(psState, psAtom, asStartAddress);
        SetMemBufferSizeArg(psState, psAtom, psBufferSize);
    }

    AddInstMemDepWholeBuffer(psState, psAtom, psAtomicMods->eBufferType);
    MEM_ACCESS_DETAILS *psDetails = GetMemDetails(psState, psAtom->eOpcode, psAtom->u.pvNULL);
    psDetails->eLevel = psAtomicMods->eLevel;
    psDetails->eScope = psAtomicMods->eScope;
    psAtom->u.psMemAtomic->bFlag = psAtomicMods->bMemDetails;
    AppendInst(psState, psBlock, psAtom);

    if (bMulticore) {
        AppendDataFence(psState, psBlock, psModel, psAtomicMods->eBufferType);
        INST *psPublish = AppendDataFence(psState, psBlock, psModel, psAtomicMods->eBufferType);
        MEM_ORDERING *psOrdering = GetMemOrdering(psState, psPublish);
        psOrdering->eLevel = MULTICORE_ATOMICS_FENCE_LEVEL;
        psOrdering->eScope = MULTICORE_ATOMICS_FENCE_SCOPE;
        EmitMutexInst(psState, psBlock, psModel, false, MULTICORE_ATOMICS_MUTEX);
    }

    if (bSubPre && bDestUsed) {
        INST *psNew = EmitInst2Src(psState, psBlock, psModel, NULL, IUADD32, psDest,
                                   &psAtom->asDest[0], psData);
        GetSourceModifier(psState, psNew, 1)->bNegate = 1;
    }
    return psBlock;
}
