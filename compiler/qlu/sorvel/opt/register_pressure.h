/* Register-pressure reduction of one block, and the saved block orders of the scheduler. */
#ifndef QLU_OPT_REGISTER_PRESSURE_H
#define QLU_OPT_REGISTER_PRESSURE_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _REGISTER_LIVESET REGISTER_LIVESET;
typedef struct _LIVENESS_INFO LIVENESS_INFO;

typedef struct _REGISTER_PRESSURE_PARAMS {
    uint32_t uTieLimit;                     /* two pressures both at most this count as equal */
    const REGISTER_LIVESET *psPermanentSet; /* always live, never counted; may be none */
    uint32_t uMaxTemps;                     /* the program's measured maxima */
    uint32_t uMaxPreds;
    uint32_t *puPressure; /* the highest temporary pressure seen, only grows; may be none */
    LIVENESS_INFO *psLiveness;
} REGISTER_PRESSURE_PARAMS;

/* Block callback (pvParams: REGISTER_PRESSURE_PARAMS): reorders the block bottom-up so that
 * fewer registers are live at once, or keeps its order when that would need more than the
 * program's worst case. */
void ReduceRegisterPressureInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvParams);

/* The block's instructions in order (pool memory, *puCount of them). */
INST **GetBlockInstArray(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t *puCount);
/* The same, handing each instruction and its place to pfnVisit as the walk reaches it: a pass that
 * reads every instruction before it starts does so while the walk has the instruction at hand,
 * instead of in a second walk that finds it gone from the caches. */
typedef void (*PFN_BLOCK_INST_VISIT)(void *pvContext, INST *psInst, uint32_t uPlace);
INST **GetBlockInstArrayVisiting(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t *puCount,
                                 PFN_BLOCK_INST_VISIT pfnVisit, void *pvContext);
/* Puts the block back into the saved order, unless it holds an instruction the saved order
 * does not know (one without a graph position) other than an IKEEPALIVE; the IKEEPALIVEs are
 * freed. */
void RestoreBlockOrder(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST **apsInsts,
                       uint32_t uCount);

#endif /* QLU_OPT_REGISTER_PRESSURE_H */
