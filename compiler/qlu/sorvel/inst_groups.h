/*
 * Which arguments of an instruction must sit in consecutive registers (runs
 * of sources or destinations, per opcode), which arguments reach a range of
 * registers through an index, and whether two such references may share a
 * register: the overlap test that the dependency checks build on.
 *
 * The runs are ARGUMENT_RUN records: REGISTER_GROUP already names the
 * allocator's group nodes (opt/reggroup.h).
 */
#ifndef QLU_INST_GROUPS_H
#define QLU_INST_GROUPS_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _USEDEF USEDEF;

#define QLU_MAXIMUM_REGISTER_GROUP_COUNT 11u
/* IPROGPACK: source 0 is the pack control, the data follows. */
#define PROGPACK_DATA_START_ARG 1u

/* A run of consecutive arguments (source or destination indices). */
typedef struct _ARGUMENT_RUN {
    uint32_t uStart;
    uint32_t uCount;
    /* In shared registers the first register number is a multiple of 2^uSHAlignLog2. */
    uint32_t uSHAlignLog2;
} ARGUMENT_RUN;

/* The caller's record; nothing in it is allocated. */
typedef struct _ARGUMENT_RUNS {
    uint32_t uCount;
    ARGUMENT_RUN asGroups[QLU_MAXIMUM_REGISTER_GROUP_COUNT];
} ARGUMENT_RUNS;

/* How an argument reaches its registers; unindexed: none, 4, 1, 1. */
typedef struct _INDEX_DETAILS {
    const ARG *psBaseArg;
    const ARG *psDynIndex;
    uint32_t uUnitSizeInBytes;
    uint32_t uIndexMultiplier;
    uint32_t uUnitCount;
} INDEX_DETAILS;

void GetDestRegisterGroups(COMPILER_STATE *psState, const INST *psInst, ARGUMENT_RUNS *psGroups);
void GetSrcRegisterGroups(COMPILER_STATE *psState, const INST *psInst, ARGUMENT_RUNS *psGroups);

/* Whether source uSrc lies inside one of the instruction's source runs of at least uMinCount
 * arguments: a register read as part of a unit of consecutive registers. */
bool SrcInRegisterGroup(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc,
                        uint32_t uMinCount);

typedef void (*PFN_ARGUMENT_RUN)(COMPILER_STATE *psState, const INST *psInst, bool bDest,
                                 const ARGUMENT_RUN *psGroup, void *pvUserData);
/* One call per run; without runs, one per argument as a run of one. */
void ForEachDestRegisterGroup(COMPILER_STATE *psState, const INST *psInst,
                              PFN_ARGUMENT_RUN pfCallback, void *pvUserData);
void ForEachSrcRegisterGroup(COMPILER_STATE *psState, const INST *psInst,
                             PFN_ARGUMENT_RUN pfCallback, void *pvUserData);

void GetSrcIndexDetails(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx,
                        INDEX_DETAILS *psDetails);
void GetDestIndexDetails(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx,
                         INDEX_DETAILS *psDetails);
bool IsSrcIndexed(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx);
bool IsDestIndexed(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx);
bool IsUseDefIndexed(COMPILER_STATE *psState, const USEDEF *psUseDef);

/* Whether the two references may share a register. */
bool ArgRefsOverlap(COMPILER_STATE *psState, const INDEX_DETAILS *psDetails1,
                    const INDEX_DETAILS *psDetails2);
bool InstDestOverlapsArgRef(COMPILER_STATE *psState, const INST *psInst,
                            const INDEX_DETAILS *psDetails);
/* Whether psUseInst reads (sources, old destinations unless skipped, predicate) what psDefInst
 * writes. */
bool InstReferencesDestsOf(COMPILER_STATE *psState, const INST *psDefInst, const INST *psUseInst,
                           bool bSkipOldDests);

#endif /* QLU_INST_GROUPS_H */
