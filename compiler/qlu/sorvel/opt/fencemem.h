/* Fence and memory-access services of the finalisation and of memory-burst combining. */
#ifndef QLU_OPT_FENCEMEM_H
#define QLU_OPT_FENCEMEM_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _MEM_BURST_STATE MEM_BURST_STATE;

/* Block callback run after fence placement: a texture sample keeps its
 * wait flag only when nothing later in its block waits on its fence. */
void ClearSampleFenceWaits(COMPILER_STATE *psState, CODEBLOCK *psBlock);

/* The distinct range-check values of the accesses a burst combines. */
#define RANGE_CHECK_VALUES_MAX 4u
typedef struct _RANGE_CHECK_VALUES {
    uint32_t uCount;
    uint32_t auValues[RANGE_CHECK_VALUES_MAX];
} RANGE_CHECK_VALUES;

/* No range check (GetLdStRangeCheckValue). */
#define LDST_NO_RANGE_CHECK 0xFFFFFFFFu

/* The immediate range-check value of a load or store, or LDST_NO_RANGE_CHECK. */
uint32_t GetLdStRangeCheckValue(const INST *psInst);
/* Records the instruction's range-check value in the list (while it has
 * room) and returns it. */
uint32_t AddRangeCheckValue(RANGE_CHECK_VALUES *psValues, const INST *psInst);

/* The two factors of an address multiply, in an order independent of the
 * multiply's source order. */
typedef struct _ADDRESS_PAIR {
    ARG *psFactor;
    ARG *psIndex;
} ADDRESS_PAIR;
void OrderAddressPair(ADDRESS_PAIR *psPair, ARG *asMulSrcs);

/* The dependency rule burst combining gives the dependency-graph builder:
 * true when B need not be ordered after A (neither is an atomic access, both
 * have the same decomposed address and their byte ranges do not overlap).
 * uUnused is the builder's callback slot. */
bool MemAccessesIndependent(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst, INST *psA,
                            uint32_t uUnused, INST *psB);

#endif /* QLU_OPT_FENCEMEM_H */
