/*
 * Memory instructions: where loads, stores and memory atomics keep their
 * address, offset, burst length, range check and data among their sources;
 * the list of buffers an instruction may touch (memory dependencies); and
 * the ordering, cache and access-mode details of an access.
 */
#ifndef QLU_INST_MEM_H
#define QLU_INST_MEM_H

#include <stdint.h>

#include "inst.h"
#include "ir/insttab.h"

/* Source layout of ILD and IST. */
#define MEM_NO_ARG QLU_UNDEF
#define MEMLOAD_BASE_ADDR_SOURCE 0u
#define MEMLOAD_OFFSET_SOURCE 2u
#define MEMLOAD_BURST_X_SOURCE 3u
#define MEMLOAD_BURST_Y_SOURCE 4u
#define MEMSTORE_BURST_X_SOURCE 0u
#define MEMSTORE_BURST_Y_SOURCE 1u
#define MEMSTORE_BASE_ADDR_SOURCE 2u
#define MEMSTORE_OFFSET_SOURCE 4u
#define MEM_INDEX_SOURCE 5u
/* Of a flat access: the predicate that says its address is global. */
#define MEM_FLAT_PREDICATE_SOURCE 6u
/* The row stride of a burst of several rows, or the static offset under LDST_STATIC_OFFSET_FLAG. */
#define MEM_STRIDE_OR_STATIC_OFFSET_SOURCE 7u
#define MEM_RANGE_START_SOURCE 8u
#define MEM_RANGE_SIZE_SOURCE 10u
#define MEM_RANGE_IMMEDIATE_SOURCE 11u
#define MEMSTORE_SOURCE_INDEX 12u
/* The flag of LDST_PARAMS::abFlags that makes source 7 a static offset. */
#define LDST_STATIC_OFFSET_FLAG 0u
/* Sources of a load or store that are not data. */
#define MEM_FIXED_SOURCE_COUNT 12u

/* The hardware burst: X bytes, repeated Y times. */
#define KVT_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE 2048u

/* Buffer types of memory dependencies. */
#define LDST_BUFFER_TYPE_MEMORY 6u
#define LDST_BUFFER_TYPE_IMAGE 7u

/* The operation word of an atomic instruction (memory or local memory). */
enum {
    ATOMIC_OP_ADD = 1,
    ATOMIC_OP_SUB = 2,
    ATOMIC_OP_XCHG = 3,
    ATOMIC_OP_UMIN = 4,
    ATOMIC_OP_IMIN = 5,
    ATOMIC_OP_UMAX = 6,
    ATOMIC_OP_IMAX = 7,
    ATOMIC_OP_AND = 8,
    ATOMIC_OP_OR = 9,
    ATOMIC_OP_XOR = 10,
    ATOMIC_OP_CMPXCHG = 11,
    /* A subtraction whose result is the new value: the hardware returns the
     * old one, so the conversion subtracts once more. */
    ATOMIC_OP_SUB_PRE = 12,
    ATOMIC_OP_AND_NR = 13,
    ATOMIC_OP_OR_NR = 14,
    ATOMIC_OP_XOR_NR = 15,
    ATOMIC_OP_INC_BARRIER = 16, /* on local memory, the increment without operand */
    ATOMIC_OP_DEC = 17,         /* on local memory, the decrement without operand */
};

/* The operand of a local-memory atomic (ILMATOM). */
#define LMATOM_PARAM_SRCIDX 2u

#define LDST_C11ATOMIC_LEVEL_NONE 0u
#define LDST_C11ATOMIC_SCOPE_NONE 0u
#define LDST_CACHE_PERSIST_PRIORITY_3 4u

/* Source positions (MEM_NO_ARG, or none, outside the opcode's family). */
uint32_t GetMemBaseAddrArgIndex(const INST *psInst);
ARG *GetMemBaseAddrArgs(const INST *psInst);
uint32_t GetMemOffsetArgIndex(const INST *psInst);
uint32_t GetMemStoreDataArgIndex(const INST *psInst);
uint32_t GetMemBurstLengthXArgIndex(const INST *psInst);
uint32_t GetMemBurstLengthYArgIndex(const INST *psInst);
uint32_t GetMemBurstLengthXImmediate(const INST *psInst);
uint32_t GetMemBurstLengthYImmediate(const INST *psInst);
uint32_t GetMemRangeCheckImmediate(const INST *psInst);
ARG *GetMemStartAddrArg(const INST *psInst);
ARG *GetMemBufferSizeArg(const INST *psInst);
bool IsMemAccessRangeChecked(const INST *psInst);
uint32_t GetMemLoadStoreDataSize(const INST *psInst);

/* Setters; the sources change through SetSrcFromArg. */
void SetMemBaseAddrArgs(COMPILER_STATE *psState, INST *psInst, const ARG asAddr[2]);
void SetMemStartAddrArgs(COMPILER_STATE *psState, INST *psInst, const ARG asAddr[2]);
void SetMemBufferSizeArg(COMPILER_STATE *psState, INST *psInst, const ARG *psArg);
bool SetMemRangeCheckImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uValue);
void SetMemBurstLengthYImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uValue);
void SetMemBurstLength(COMPILER_STATE *psState, INST *psInst, uint32_t uBurstLengthInBytes);

/* A load or store of a whole register array. */
bool IsWholeArrayLoad(COMPILER_STATE *psState, const INST *psInst);
bool IsWholeArrayStore(COMPILER_STATE *psState, const INST *psInst);

/* Memory dependencies: none for instruction types without a list. */
MEM_DEPS *GetInstMemDeps(COMPILER_STATE *psState, INST *psInst);
const MEM_DEPS *GetInstMemDepsConst(COMPILER_STATE *psState, const INST *psInst);
void AddInstMemDep(COMPILER_STATE *psState, INST *psInst, uint32_t eBufferType, uint32_t uIndex);
void AddInstMemDepWholeBuffer(COMPILER_STATE *psState, INST *psInst, uint32_t eBufferType);
void SetInstMemDep(COMPILER_STATE *psState, INST *psInst, uint32_t eBufferType);
void AddOrderedAccessMemDeps(COMPILER_STATE *psState, INST *psInst);
void CopyInstMemDeps(COMPILER_STATE *psState, const INST *psSrcInst, INST *psDestInst);
inline void FreeMemDepList(COMPILER_STATE *psState, MEM_DEPS *psMemDeps)
{
    MemDepsFree(psState, psMemDeps);
}
inline void DuplicateMemDepList(COMPILER_STATE *psState, MEM_DEPS *psDestMemDeps,
                                const MEM_DEPS *psSrcMemDeps)
{
    MemDepsCopy(psState, psDestMemDeps, psSrcMemDeps);
}
bool MemDepsHaveBufferType7(COMPILER_STATE *psState, const INST *psInst);
bool MemDepsHaveOtherBufferTypes(COMPILER_STATE *psState, const INST *psInst);
bool DepListsOverlap(const MEM_DEPS *psMemDeps1, const MEM_DEPS *psMemDeps2);

/* Access details of the parameter block pvParams of an instruction of that
 * opcode: the const form gives none for types without a record. */
MEM_ACCESS_DETAILS *GetMemDetails(COMPILER_STATE *psState, uint32_t eOpcode, void *pvParams);
const MEM_ACCESS_DETAILS *GetMemDetailsConst(COMPILER_STATE *psState, uint32_t eOpcode,
                                             const void *pvParams);
uint32_t GetMemAccessMode(COMPILER_STATE *psState, const INST *psInst);
void SetMemAccessMode(COMPILER_STATE *psState, INST *psInst, uint32_t uMode);
MEM_ORDERING *GetMemOrdering(COMPILER_STATE *psState, INST *psInst);
const MEM_ORDERING *GetMemOrderingConst(COMPILER_STATE *psState, const INST *psInst);
uint32_t GetMemOrderLevel(COMPILER_STATE *psState, const INST *psInst);

/* Whether the instruction reads and whether it writes memory. */
void GetInstMemKinds(COMPILER_STATE *psState, const INST *psInst, bool *pbReads, bool *pbWrites);

#endif /* QLU_INST_MEM_H */
