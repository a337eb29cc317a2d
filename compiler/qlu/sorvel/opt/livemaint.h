/* Keeping a liveness record valid across small edits of the program. */
#ifndef QLU_OPT_LIVEMAINT_H
#define QLU_OPT_LIVEMAINT_H

#include <stdint.h>

#include "opt/liveset.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _LIVENESS_INFO LIVENESS_INFO;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _FIXED_REG FIXED_REG;

/* psSucc has one predecessor, with one successor: both get their sets again. */
void UpdateLivenessForSplitEdge(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                CODEBLOCK *psSucc);
/* Appends an instruction to a block, moving a call or an instruction that
 * must stay alone into a new predecessor first; keeps both records (the
 * second may be NULL) valid. */
void AppendInstKeepLiveness(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                            LIVENESS_INFO *psSecondLiveness, CODEBLOCK *psBlock, INST *psInst);
/* Gives each listed call or alone-instruction block with several
 * predecessors an empty predecessor (live as the block's entry). */
void UpdateLivenessForInsertedPredecessors(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                           CODEBLOCK *const *apsBlocks, uint32_t uCount);
/* Where the old register is live, the new one is live instead. */
void RenameRegisterInLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                             REGISTER_LIVESET *psSet, const ARG *psOld, const ARG *psNew);
/* The same for a caller that has just read the set: psOld is live in it, and bNewLive says
 * whether psNew (without array offset) is. */
void RenameLiveRegisterInLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                 REGISTER_LIVESET *psSet, const ARG *psOld, const ARG *psNew,
                                 bool bNewLive);
void RenameRegisterInBlockLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                  CODEBLOCK *psBlock, uint32_t uWhich, const ARG *psOld,
                                  const ARG *psNew);
void RenameRegisterInAllLiveSets(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                 const ARG *psOld, const ARG *psNew);
/* Fixed-register callback: its virtual registers join the set (pvSet). */
void SetFixedRegVRegsLive(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *pvSet);

/* The most temporaries and predicates live at once, outside psExcluded
 * (NULL: none excluded). */
typedef struct _LIVE_PRESSURE {
    LIVENESS_INFO *psLiveness;
    const REGISTER_LIVESET *psExcluded;
    uint32_t uMaxLiveTemps;
    uint32_t uMaxLivePredicates;
} LIVE_PRESSURE;
void ComputeMaxLiveCounts(COMPILER_STATE *psState, CODEBLOCK *psBlock, LIVE_PRESSURE *psPressure);

#endif /* QLU_OPT_LIVEMAINT_H */
