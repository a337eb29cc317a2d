/*
 * Memory burst combining: the candidate accesses of one block with their
 * decomposed addresses, looked up by the instruction's place in the block,
 * as the memory-independence rule (MemAccessesIndependent) reads them. The
 * combining itself keeps a smaller record of its own, each address once.
 */
#ifndef QLU_OPT_DMABURST_H
#define QLU_OPT_DMABURST_H

#include <stdint.h>

#include <vector>

#include "inst.h"

/* A load or store whose address is base + factor * index + constant; an
 * access without an index has the immediate 0 as factor and index. */
typedef struct _MEM_BURST_CANDIDATE {
    uint32_t uInstId; /* the instruction's uId, its place in the block: the key */
    uint32_t eOpcode; /* the instruction's, kept here with the key for the partner search */
    INST *psInst;
    ARG asBaseAddr[2]; /* the 64-bit base, low then high */
    ARG sFactor;
    ARG sIndex;
    uint32_t uConstOffset; /* bytes */
    uint32_t uDataSize;    /* bytes */
} MEM_BURST_CANDIDATE;

/*
 * The candidate records of one block. The records lie in one array in the
 * order they were added and are found through a dense table by place, so
 * that the graph builder's questions about a pair of accesses cost two
 * array reads instead of two searches of a tree as large as the block.
 */
typedef struct _MEM_BURST_STATE {
    std::vector<MEM_BURST_CANDIDATE> asCandidates;
    std::vector<uint32_t> auByPlace; /* index into asCandidates, or none */
} MEM_BURST_STATE;

/* uExpected records at most are added: the records then stay where they are. */
void InitMemBurstState(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst, uint32_t uExpected = 0);
void FreeMemBurstState(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst);
/* Records a candidate under its instruction's uId, which must be the instruction's place in its
 * block as the dependency graph numbers it; returns the stored record, which stays where it is
 * while no more records are added than InitMemBurstState expected. */
MEM_BURST_CANDIDATE *AddMemBurstCandidate(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst,
                                          const MEM_BURST_CANDIDATE *psCandidate);
/* The instruction's candidate, or NULL. */
MEM_BURST_CANDIDATE *FindMemBurstCandidate(MEM_BURST_STATE *psBurst, const INST *psInst);
/* Orders decomposed addresses: base pair, factor, then index; 0 when equal. */
int32_t CompareMemAddress(const MEM_BURST_CANDIDATE *psA, const MEM_BURST_CANDIDATE *psB);

/* An ILD or IST with an immediate X length and a Y length of 1, whose data is no whole register
 * array and whose one buffer is of a type whose accesses can be merged. */
bool IsBurstCandidate(COMPILER_STATE *psState, INST *psInst);
/* Splits psOffset into factor * index + constant; false when it has no such form. */
bool DecomposeMemOffset(COMPILER_STATE *psState, INST *psInst, const ARG *psOffset, bool bNested,
                        MEM_BURST_CANDIDATE *psCandidate);
/* The order of a burst group: offset, then the immediate range-check value (-1 for none), then
 * block order. */
int32_t CompareBurstCandidates(const MEM_BURST_CANDIDATE *psA, const MEM_BURST_CANDIDATE *psB);
/* The block callback: merges the block's loads and stores at neighbouring offsets of one address
 * into bursts. */
void CombineMemoryBursts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* CombineMemoryBursts on every block of the program. */
void CombineLoadStores(COMPILER_STATE *psState);

#endif /* QLU_OPT_DMABURST_H */
