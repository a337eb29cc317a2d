/*
 * Memory instructions: source layout, memory dependencies, access details.
 */
#include "inst_mem.h"

#include <stddef.h>

#include "ir/instbank.h"
#include "opt/reggroup.h"

// Maps memory opcodes to the positions of their sources and to the records that hold their buffer
// dependencies, access details and ordering. The position getters switch on the opcode and return
// MEM_NO_ARG where an instruction has no such source; the argument and immediate readers and the
// setters build on them, so a layout is stated in one place. The dependency and ordering getters
// switch on the descriptor's instruction type instead, because the parameters sit in a union and
// that type decides which member is valid. GetInstMemKinds combines opcode, descriptor flags and
// ordering level to tell whether an instruction reads or writes memory.
#define MEMATOM_RANGE_START_SOURCE 5u
// The range start takes two sources, since SetMemStartAddrArgs writes the index and the one after
// it: 5 and 6 here, so the size follows at 7. The IOPCODE_216 layout below is the same with 7, 8
// and 9.
#define MEMATOM_RANGE_SIZE_SOURCE 7u
#define MEMATOM64_RANGE_START_SOURCE 7u
#define MEMATOM64_RANGE_SIZE_SOURCE 9u
#define MEMATOM_DATA_SOURCE 3u
// Bytes accessed, returned by GetMemLoadStoreDataSize: atomics take a fixed size from the opcode
// rather than from a burst length.
#define MEMATOM_DATA_SIZE 4u
#define MEMATOM64_DATA_SIZE 8u

/* ---- Source positions ---- */

uint32_t GetMemBaseAddrArgIndex(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case IST:
    case ISTFLAT:
    case ISTTILED:
        return MEMSTORE_BASE_ADDR_SOURCE;
    case ILD:
    case ILDFLAT:
    case IMEMATOM:
    case IOPCODE_216:
        return MEMLOAD_BASE_ADDR_SOURCE;
    default:
        return MEM_NO_ARG;
    }
}

// Points at the first of two consecutive sources; the second address half is the next array
// element, as SetMemBaseAddrArgs writes it. NULL when the opcode has no base address.
ARG *GetMemBaseAddrArgs(const INST *psInst)
{
    uint32_t uArg = GetMemBaseAddrArgIndex(psInst);
    return uArg != MEM_NO_ARG ? &psInst->asArg[uArg] : NULL;
}

// Covers fewer opcodes than the base address: ISTTILED has a base but yields MEM_NO_ARG here, so a
// caller must test the two indices separately.
uint32_t GetMemOffsetArgIndex(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case IST:
    case ISTFLAT:
        return MEMSTORE_OFFSET_SOURCE;
    case ILD:
    case ILDFLAT:
    case IMEMATOM:
    case IOPCODE_216:
        return MEMLOAD_OFFSET_SOURCE;
    default:
        return MEM_NO_ARG;
    }
}

// For stores this is where the data begins, not necessarily the whole of it: a whole-array store
// has two data sources from this index on.
uint32_t GetMemStoreDataArgIndex(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case IST:
    case ISTFLAT:
        return MEMSTORE_SOURCE_INDEX;
    case IMEMATOM:
    case IOPCODE_216:
        return MEMATOM_DATA_SOURCE;
    default:
        return MEM_NO_ARG;
    }
}

// Answers for ILD and IST alone. The flat forms yield MEM_NO_ARG, which makes
// GetMemBurstLengthXImmediate return QLU_UNDEF for them.
uint32_t GetMemBurstLengthXArgIndex(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case ILD:
        return MEMLOAD_BURST_X_SOURCE;
    case IST:
        return MEMSTORE_BURST_X_SOURCE;
    default:
        return MEM_NO_ARG;
    }
}

uint32_t GetMemBurstLengthYArgIndex(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case ILD:
        return MEMLOAD_BURST_Y_SOURCE;
    case IST:
        return MEMSTORE_BURST_Y_SOURCE;
    default:
        return MEM_NO_ARG;
    }
}

/* The value of an immediate source, or QLU_UNDEF. */
static uint32_t ImmediateSourceValue(const INST *psInst, uint32_t uArg)
{
    // The index is checked against MEM_NO_ARG and the argument count before the array is read, so
    // an opcode without the source and an instruction with too few sources both give QLU_UNDEF, as
    // does a source held in a register.
    if (uArg == MEM_NO_ARG || uArg >= GetArgumentCount(psInst) ||
        psInst->asArg[uArg].uType != QLU_REGTYPE_IMMEDIATE)
        return QLU_UNDEF;
    return psInst->asArg[uArg].uNumber;
}

uint32_t GetMemBurstLengthXImmediate(const INST *psInst)
{
    return ImmediateSourceValue(psInst, GetMemBurstLengthXArgIndex(psInst));
}

uint32_t GetMemBurstLengthYImmediate(const INST *psInst)
{
    return ImmediateSourceValue(psInst, GetMemBurstLengthYArgIndex(psInst));
}

static bool IsPlainLoadOrStore(const INST *psInst)
{
    return psInst->eOpcode == ILD || psInst->eOpcode == IST;
}

// The opcode test comes first because MEM_RANGE_IMMEDIATE_SOURCE is a position in the ILD and IST
// layout; in another opcode the same index could hold an unrelated immediate.
uint32_t GetMemRangeCheckImmediate(const INST *psInst)
{
    return IsPlainLoadOrStore(psInst) ? ImmediateSourceValue(psInst, MEM_RANGE_IMMEDIATE_SOURCE)
                                      : QLU_UNDEF;
}

static uint32_t GetMemStartAddrArgIndex(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case ILD:
    case IST:
        return MEM_RANGE_START_SOURCE;
    case IMEMATOM:
        return MEMATOM_RANGE_START_SOURCE;
    case IOPCODE_216:
        return MEMATOM64_RANGE_START_SOURCE;
    default:
        return MEM_NO_ARG;
    }
}

static uint32_t GetMemBufferSizeArgIndex(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case ILD:
    case IST:
        return MEM_RANGE_SIZE_SOURCE;
    case IMEMATOM:
        return MEMATOM_RANGE_SIZE_SOURCE;
    case IOPCODE_216:
        return MEMATOM64_RANGE_SIZE_SOURCE;
    default:
        return MEM_NO_ARG;
    }
}

// Turns a position into a pointer and also checks that the instruction really has that many
// sources, so instructions built without the trailing range sources give NULL.
static ARG *SourceOrNone(const INST *psInst, uint32_t uArg)
{
    return uArg != MEM_NO_ARG && uArg < GetArgumentCount(psInst) ? &psInst->asArg[uArg] : NULL;
}

ARG *GetMemStartAddrArg(const INST *psInst)
{
    return SourceOrNone(psInst, GetMemStartAddrArgIndex(psInst));
}

ARG *GetMemBufferSizeArg(const INST *psInst)
{
    return SourceOrNone(psInst, GetMemBufferSizeArgIndex(psInst));
}

// Atomics carry an explicit flag in their parameters. Plain loads and stores have none: they count
// as checked when the range start source exists and is not marked unused, so filling in that
// source is what turns the check on here.
bool IsMemAccessRangeChecked(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case IMEMATOM:
    case IOPCODE_216:
        return psInst->u.psMemAtomic->bRangeChecked != 0;
    case ILD:
    case IST: {
        const ARG *psStart = SourceOrNone(psInst, MEM_RANGE_START_SOURCE);
        return psStart != NULL && psStart->uType != QLU_REGTYPE_UNUSEDSOURCE;
    }
    default:
        return false;
    }
}

// The size in bytes. For load/store types it is the recorded burst length, which is itself
// QLU_UNDEF for some whole-array accesses, so that result does not prove that the instruction
// leaves memory alone.
uint32_t GetMemLoadStoreDataSize(const INST *psInst)
{
    if (psInst->eOpcode >= IOPCODE_MAX)
        return QLU_UNDEF;
    if (g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_LDST)
        return psInst->u.psLdSt->uBurstLengthInBytes;
    if (psInst->eOpcode == IMEMATOM)
        return MEMATOM_DATA_SIZE;
    if (psInst->eOpcode == IOPCODE_216)
        return MEMATOM64_DATA_SIZE;
    return QLU_UNDEF;
}

/* ---- Setters ---- */

void SetMemBaseAddrArgs(COMPILER_STATE *psState, INST *psInst, const ARG asAddr[2])
{
    uint32_t uArg = GetMemBaseAddrArgIndex(psInst);
    // Opcodes without a base address are left unchanged, without an assertion.
    if (uArg == MEM_NO_ARG)
        return;
    SetSrcFromArg(psState, psInst, uArg, &asAddr[0]);
    SetSrcFromArg(psState, psInst, uArg + 1, &asAddr[1]);
}

// Writes both halves of the range start into consecutive sources. Once the first is something
// other than an unused source, IsMemAccessRangeChecked reports true for ILD and IST; for atomics
// the flag in the parameters still decides.
void SetMemStartAddrArgs(COMPILER_STATE *psState, INST *psInst, const ARG asAddr[2])
{
    uint32_t uStartAddrArgIdx = GetMemStartAddrArgIndex(psInst);
    QLU_ASSERT(psState, uStartAddrArgIdx != QLU_UNDEF);
    SetSrcFromArg(psState, psInst, uStartAddrArgIdx, &asAddr[0]);
    SetSrcFromArg(psState, psInst, uStartAddrArgIdx + 1, &asAddr[1]);
}

void SetMemBufferSizeArg(COMPILER_STATE *psState, INST *psInst, const ARG *psArg)
{
    uint32_t uBufferSizeArgIdx = GetMemBufferSizeArgIndex(psInst);
    QLU_ASSERT(psState, uBufferSizeArgIdx != QLU_UNDEF);
    SetSrcFromArg(psState, psInst, uBufferSizeArgIdx, psArg);
}

static void SetSrcImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, uint32_t uValue)
{
    ARG sImmediate = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
    SetSrcFromArg(psState, psInst, uArg, &sImmediate);
}

// Returns false and leaves the instruction untouched unless it is ILD or IST, so the caller can
// tell whether the value was stored.
bool SetMemRangeCheckImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uValue)
{
    if (!IsPlainLoadOrStore(psInst))
        return false;
    SetSrcImmediate(psState, psInst, MEM_RANGE_IMMEDIATE_SOURCE, uValue);
    return true;
}

// Changes the Y source alone; uBurstLengthInBytes keeps its value. SetMemBurstLength is the one
// that updates the recorded length and both sources together.
void SetMemBurstLengthYImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uValue)
{
    QLU_ASSERT(psState, (psInst->eOpcode == ILD) || (psInst->eOpcode == IST));
    SetSrcImmediate(psState, psInst, GetMemBurstLengthYArgIndex(psInst), uValue);
}

// Records the total length in bytes and splits it into X and Y immediates whose product is that
// length. It selects the layout by descriptor flag, not by opcode, so it accepts more instructions
// than the burst index getters do.
void SetMemBurstLength(COMPILER_STATE *psState, INST *psInst, uint32_t uBurstLengthInBytes)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_LDST);

    uint32_t uBurstLengthXSrc;
    if (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMLOAD) {
        uBurstLengthXSrc = MEMLOAD_BURST_X_SOURCE;
    } else {
        QLU_ASSERT(psState, (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMSTORE) != 0);
        uBurstLengthXSrc = MEMSTORE_BURST_X_SOURCE;
    }
    // Relies on the Y source directly following the X source in both layouts.
    uint32_t uBurstLengthYSrc = uBurstLengthXSrc + 1;

    psInst->u.psLdSt->uBurstLengthInBytes = uBurstLengthInBytes;

    uint32_t uX, uY;
    // A length up to the maximum goes entirely into X with Y = 1. A longer one becomes rows of the
    // maximum size: three times the maximum gives X = maximum and Y = 3.
    if (uBurstLengthInBytes > KVT_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) {
        // Without an exact multiple the division below would round down and the transfer would
        // lose its last bytes.
        QLU_ASSERT(psState, (uBurstLengthInBytes % KVT_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) == 0);
        uX = KVT_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE;
        uY = uBurstLengthInBytes / KVT_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE;
    } else {
        uX = uBurstLengthInBytes;
        uY = 1;
    }

    // The sources are written first because the assertions that follow test the stored arguments:
    // they confirm that each immediate can be used in its position.
    SetSrcImmediate(psState, psInst, uBurstLengthXSrc, uX);
    SetSrcImmediate(psState, psInst, uBurstLengthYSrc, uY);
    QLU_ASSERT(psState,
               CanUseSrcArg(psState, psInst, uBurstLengthXSrc, &psInst->asArg[uBurstLengthXSrc]));
    QLU_ASSERT(psState,
               CanUseSrcArg(psState, psInst, uBurstLengthYSrc, &psInst->asArg[uBurstLengthYSrc]));
}

/* ---- Whole-array loads and stores ---- */

static bool IsWholeArrayPair(const ARG *psElement, const ARG *psWhole)
{
    return psElement->uType == QLU_REGTYPE_REGARRAY && psWhole->uType == QLU_REGTYPE_WHOLEARRAY;
}

// A load of an entire register array has two destinations, the array element reference and then
// the whole-array reference. The form alone is enough for true, whatever the burst length.
bool IsWholeArrayLoad(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst->eOpcode != ILD)
        return false;
    bool bForm = (psInst->uDestCount == 2) && IsWholeArrayPair(&psInst->asDest[0], &psInst->asDest[1]);
    // An undefined burst length is reserved for whole-array loads, so here the two-destination
    // form is a requirement and not a question; the assertion catches an ordinary load whose
    // length was never set.
    if (psInst->u.psLdSt->uBurstLengthInBytes == QLU_UNDEF) {
        QLU_ASSERT(psState, (psInst->uDestCount == 2) &&
                                (psInst->asDest[0].uType == QLU_REGTYPE_REGARRAY) &&
                                (psInst->asDest[1].uType == QLU_REGTYPE_WHOLEARRAY));
        return true;
    }
    return bForm;
}

// The store counterpart of IsWholeArrayLoad: the same pair is looked for among the data sources,
// which run from MEMSTORE_SOURCE_INDEX to the end of the argument list.
bool IsWholeArrayStore(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst->eOpcode != IST)
        return false;
    // The count is unsigned, so with fewer sources the subtraction below would wrap to a huge
    // number.
    QLU_ASSERT(psState, GetArgumentCount(psInst) >= MEMSTORE_SOURCE_INDEX);
    uint32_t uDataArgCount = GetArgumentCount(psInst) - MEMSTORE_SOURCE_INDEX;
    const ARG *asData = &psInst->asArg[MEMSTORE_SOURCE_INDEX];
    bool bForm = uDataArgCount == 2 && IsWholeArrayPair(&asData[0], &asData[1]);
    if (psInst->u.psLdSt->uBurstLengthInBytes == QLU_UNDEF) {
        QLU_ASSERT(psState, (uDataArgCount == 2) && (asData[0].uType == QLU_REGTYPE_REGARRAY) &&
                                (asData[1].uType == QLU_REGTYPE_WHOLEARRAY));
        return true;
    }
    return bForm;
}

/* ---- Memory dependencies ---- */

const MEM_DEPS *GetInstMemDepsConst(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    // Each case must name the union member that belongs to its type; a wrong one would read
    // another record's bytes as a list. A new instruction type with dependencies needs a case
    // here, or the other functions will treat it as having none.
    switch (g_psInstDesc[psInst->eOpcode].eType) {
    case QLU_INST_TYPE_SMP:
        return &psInst->u.psSmp->sMemDeps;
    case QLU_INST_TYPE_LDST:
        return &psInst->u.psLdSt->sMemDeps;
    case QLU_INST_TYPE_MOVHW:
        return &psInst->u.psMovHw->sMemDeps;
    case QLU_INST_TYPE_DEPFLAG:
        return &psInst->u.psDepFlag->sMemDeps;
    case QLU_INST_TYPE_IDF:
        return &psInst->u.psIdf->sMemDeps;
    case QLU_INST_TYPE_MEMATOMIC:
        return &psInst->u.psMemAtomic->sMemDeps;
    case QLU_INST_TYPE_IDXRW:
        return &psInst->u.psIdxRW->sMemDeps;
    case QLU_INST_TYPE_LMREADWRITE:
        return &psInst->u.psMemDepsOnly->sMemDeps;
    case QLU_INST_TYPE_LMATOM:
        return &psInst->u.psLMAtom->sMemDeps;
    case QLU_INST_TYPE_MEMBARRIER:
        return &psInst->u.psMemBarrier->sMemDeps;
    case QLU_INST_TYPE_DOT_INTRIN:
    case QLU_INST_TYPE_DOT_F16:
        return &psInst->u.psDot_Intrin->sMemDeps;
    default:
        return NULL;
    }
}

MEM_DEPS *GetInstMemDeps(COMPILER_STATE *psState, INST *psInst)
{
    return const_cast<MEM_DEPS *>(GetInstMemDepsConst(psState, psInst));
}

// Adds the pair unless the same pair is already listed. Only exact matches are dropped: a
// whole-buffer entry does not absorb an indexed entry of the same type, and both then stay in the
// list. The instruction must be of a type that has a list.
void AddInstMemDep(COMPILER_STATE *psState, INST *psInst, uint32_t eBufferType, uint32_t uIndex)
{
    MEM_DEPS *psMemDeps = GetInstMemDeps(psState, psInst);
    QLU_ASSERT(psState, psMemDeps != NULL);
    for (uint32_t uDep = 0; uDep < psMemDeps->uCount; uDep++) {
        const MEM_DEP *psDep = &psMemDeps->asBuffers[uDep];
        if (psDep->eBufferType == eBufferType && psDep->uIndex == uIndex)
            return;
    }
    MemDepsAdd(psState, psMemDeps, eBufferType, uIndex);
}

void AddInstMemDepWholeBuffer(COMPILER_STATE *psState, INST *psInst, uint32_t eBufferType)
{
    AddInstMemDep(psState, psInst, eBufferType, MEMDEP_WHOLE_BUFFER);
}

// Replaces the list instead of extending it: the old entries are freed first, leaving one
// whole-buffer entry.
void SetInstMemDep(COMPILER_STATE *psState, INST *psInst, uint32_t eBufferType)
{
    MEM_DEPS *psMemDeps = GetInstMemDeps(psState, psInst);
    QLU_ASSERT(psState, psMemDeps != NULL);
    MemDepsFree(psState, psMemDeps);
    MemDepsAdd(psState, psMemDeps, eBufferType, MEMDEP_WHOLE_BUFFER);
}

// Makes the instruction depend on all of local memory, memory and images, so DepListsOverlap
// reports a conflict with any list that has an entry of one of these types. Existing entries are
// kept.
void AddOrderedAccessMemDeps(COMPILER_STATE *psState, INST *psInst)
{
    AddInstMemDepWholeBuffer(psState, psInst, LDST_BUFFER_TYPE_LOCALM);
    AddInstMemDepWholeBuffer(psState, psInst, LDST_BUFFER_TYPE_MEMORY);
    AddInstMemDepWholeBuffer(psState, psInst, LDST_BUFFER_TYPE_IMAGE);
}

void CopyInstMemDeps(COMPILER_STATE *psState, const INST *psSrcInst, INST *psDestInst)
{
    MEM_DEPS *psDestMemDeps = GetInstMemDeps(psState, psDestInst);
    QLU_ASSERT(psState, psDestMemDeps != NULL);
    const MEM_DEPS *psSrcMemDeps = GetInstMemDepsConst(psState, psSrcInst);
    // Copying an instruction onto itself must stop here, since the free below would destroy the
    // list before it is copied.
    if (psSrcMemDeps == psDestMemDeps)
        return;
    MemDepsFree(psState, psDestMemDeps);
    // A source type without a list leaves the destination with its old entries released and
    // nothing added.
    if (psSrcMemDeps != NULL)
        MemDepsCopy(psState, psDestMemDeps, psSrcMemDeps);
}

// Looks for an LDST_BUFFER_TYPE_IMAGE entry. The instruction must have a list, unlike in
// MemDepsHaveOtherBufferTypes, which answers false without one.
bool MemDepsHaveBufferType7(COMPILER_STATE *psState, const INST *psInst)
{
    const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psInst);
    QLU_ASSERT(psState, psMemDeps != NULL);
    for (uint32_t uDep = 0; uDep < psMemDeps->uCount; uDep++)
        if (psMemDeps->asBuffers[uDep].eBufferType == LDST_BUFFER_TYPE_IMAGE)
            return true;
    return false;
}

// True as soon as one entry has a type outside the four listed in the switch. A missing or empty
// list gives false, as does one made up of those four types alone.
bool MemDepsHaveOtherBufferTypes(COMPILER_STATE *psState, const INST *psInst)
{
    const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psInst);
    if (psMemDeps == NULL)
        return false;
    for (uint32_t uDep = 0; uDep < psMemDeps->uCount; uDep++) {
        switch (psMemDeps->asBuffers[uDep].eBufferType) {
        case 1:
        case 4:
        case LDST_BUFFER_TYPE_SAMPLER:
        case 10:
            break;
        default:
            return true;
        }
    }
    return false;
}

// Two entries conflict when their types match and their indices are equal or either one is
// MEMDEP_WHOLE_BUFFER. Memory index 3 overlaps memory index 3 or the whole of memory, but not
// memory index 4, nor image index 3. An empty list overlaps nothing; neither pointer may be NULL.
bool DepListsOverlap(const MEM_DEPS *psMemDeps1, const MEM_DEPS *psMemDeps2)
{
    for (uint32_t u1 = 0; u1 < psMemDeps1->uCount; u1++) {
        const MEM_DEP *psDep1 = &psMemDeps1->asBuffers[u1];
        for (uint32_t u2 = 0; u2 < psMemDeps2->uCount; u2++) {
            const MEM_DEP *psDep2 = &psMemDeps2->asBuffers[u2];
            if (psDep1->eBufferType != psDep2->eBufferType)
                continue;
            if (psDep1->uIndex == psDep2->uIndex || psDep1->uIndex == MEMDEP_WHOLE_BUFFER ||
                psDep2->uIndex == MEMDEP_WHOLE_BUFFER)
                return true;
        }
    }
    return false;
}

/* ---- Access details ---- */

const MEM_ACCESS_DETAILS *GetMemDetailsConst(COMPILER_STATE *psState, uint32_t eOpcode,
                                             const void *pvParams)
{
    QLU_ASSERT(psState, eOpcode < IOPCODE_MAX);
    switch (g_psInstDesc[eOpcode].eType) {
    case QLU_INST_TYPE_SMP:
        return &((const SMP_PARAMS *)pvParams)->sDetails;
    case QLU_INST_TYPE_LDST:
        return &((const LDST_PARAMS *)pvParams)->sDetails;
    case QLU_INST_TYPE_MEMATOMIC:
        return &((const MEMATOMIC_PARAMS *)pvParams)->sDetails;
    default:
        return NULL;
    }
}

// For callers that need a record to write to: a type without details is an internal error here,
// where the const form just returns NULL. Casting const away is valid because the caller passed a
// writable record.
MEM_ACCESS_DETAILS *GetMemDetails(COMPILER_STATE *psState, uint32_t eOpcode, void *pvParams)
{
    const MEM_ACCESS_DETAILS *psDetails = GetMemDetailsConst(psState, eOpcode, pvParams);
    if (psDetails == NULL)
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    return const_cast<MEM_ACCESS_DETAILS *>(psDetails);
}

uint32_t GetMemAccessMode(COMPILER_STATE *psState, const INST *psInst)
{
    const MEM_ACCESS_DETAILS *psDetails = GetMemDetailsConst(psState, psInst->eOpcode, psInst->u.pvNULL);
    QLU_ASSERT(psState, psDetails != NULL);
    return psDetails->eAccessMode;
}

void SetMemAccessMode(COMPILER_STATE *psState, INST *psInst, uint32_t uMode)
{
    GetMemDetails(psState, psInst->eOpcode, psInst->u.pvNULL)->eAccessMode = uMode;
}

/* The details record starts with the ordering pair. */
static_assert(offsetof(MEM_ACCESS_DETAILS, eLevel) == offsetof(MEM_ORDERING, eLevel) &&
                  offsetof(MEM_ACCESS_DETAILS, eScope) == offsetof(MEM_ORDERING, eScope),
              "ordering pair layout");

// Some types hold an ordering record of their own. The rest fall to the default case, where the
// level and scope at the start of the access details are viewed as a MEM_ORDERING; this depends on
// the layout asserted above. A type with neither gives NULL, which passes through the cast
// unchanged.
const MEM_ORDERING *GetMemOrderingConst(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    switch (g_psInstDesc[psInst->eOpcode].eType) {
    case QLU_INST_TYPE_MOVHW:
        return &psInst->u.psMovHw->sOrdering;
    case QLU_INST_TYPE_IDF:
        return &psInst->u.psIdf->sOrdering;
    case QLU_INST_TYPE_IDXRW:
        return &psInst->u.psIdxRW->sOrdering;
    case QLU_INST_TYPE_MEMBARRIER:
        return &psInst->u.psMemBarrier->sOrdering;
    case QLU_INST_TYPE_DOT_INTRIN:
    case QLU_INST_TYPE_DOT_F16:
        return &psInst->u.psDot_Intrin->sOrdering;
    default: {
        const MEM_ACCESS_DETAILS *psDetails =
            GetMemDetailsConst(psState, psInst->eOpcode, psInst->u.pvNULL);
        return reinterpret_cast<const MEM_ORDERING *>(psDetails);
    }
    }
}

MEM_ORDERING *GetMemOrdering(COMPILER_STATE *psState, INST *psInst)
{
    const MEM_ORDERING *psOrdering = GetMemOrderingConst(psState, psInst);
    if (psOrdering == NULL)
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    return const_cast<MEM_ORDERING *>(psOrdering);
}

// Accepts any valid opcode: an instruction without ordering information counts as
// LDST_C11ATOMIC_LEVEL_NONE, which lets GetInstMemKinds call it without checking the type.
uint32_t GetMemOrderLevel(COMPILER_STATE *psState, const INST *psInst)
{
    const MEM_ORDERING *psOrdering = GetMemOrderingConst(psState, psInst);
    return psOrdering != NULL ? psOrdering->eLevel : LDST_C11ATOMIC_LEVEL_NONE;
}

/* ---- Access classification ---- */

#define MOVHW_DATA_SOURCE 3u

// Sorts an instruction into read, write or both; the first matching test decides, so their order
// matters. The caller must pass a memory instruction, since anything that reaches the end
// unrecognised fails the assertion.
void GetInstMemKinds(COMPILER_STATE *psState, const INST *psInst, bool *pbReads, bool *pbWrites)
{
    *pbReads = false;
    *pbWrites = false;
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];

    // The opcode says nothing about memory here, so the operands decide: a local memory
    // destination is a write and a local memory data source is a read. Both results stay false
    // when neither is local memory. The count is compared before source 3 is read.
    if (psInst->eOpcode == IMOVHW) {
        *pbWrites = psInst->uDestCount > 0 &&
                    GetHWRegisterType(psState, &psInst->asDest[0]).eType == QLU_REGTYPE_LOCAL_MEM;
        *pbReads = GetArgumentCount(psInst) > MOVHW_DATA_SOURCE &&
                   GetHWRegisterType(psState, &psInst->asArg[MOVHW_DATA_SOURCE]).eType ==
                       QLU_REGTYPE_LOCAL_MEM;
        return;
    }
    // Atomics, fences and strongly ordered accesses count as both. This has to precede the store
    // test: a store with an ordering level above 1 must report a read as well, or other accesses
    // could be moved across it as if it were a plain write.
    if ((psDesc->uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0 || psInst->eOpcode == IOPCODE_97 ||
        psInst->eOpcode == ILFENCE || psInst->eOpcode == IOPCODE_247 || psInst->eOpcode == ILMATOM ||
        psInst->eOpcode == ILMATOM_BARRIER || GetMemOrderLevel(psState, psInst) > 1) {
        *pbReads = true;
        *pbWrites = true;
        return;
    }
    if ((psDesc->uFlags & (DESC_FLAGS_MEMSTORE | DESC_FLAGS_TEXEL_STORE)) != 0 ||
        psInst->eOpcode == ILMWRITE || psInst->eOpcode == IIDXSTORE) {
        *pbWrites = true;
        return;
    }
    // What remains must be a known kind of read. A new memory opcode has to be added to one of the
    // tests above or to this list, otherwise it stops here instead of being silently taken for a
    // load.
    QLU_ASSERT(psState,
               (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMLOAD) != 0 ||
                   (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_TEXTURESAMPLE) != 0 ||
                   psInst->eOpcode == IIDF || psInst->eOpcode == IIDXLOAD ||
                   psInst->eOpcode == ILMREAD || psInst->eOpcode == IDOT_INTRIN ||
                   psInst->eOpcode == IDOTF16_M2K4N4_ACCF32);
    *pbReads = true;
}
