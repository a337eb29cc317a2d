/* Which bytes of its arguments an instruction reads and which bytes of a destination's old value it keeps. */
#ifndef QLU_OPT_LIVESET_H
#define QLU_OPT_LIVESET_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

uint32_t GetLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc);
/* The channels of a source register that the instruction reads; empty when none. */
uint32_t GetSourceChanMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx);
uint32_t GetOldDestLiveBytes(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx);

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _LIVENESS_INFO LIVENESS_INFO;
typedef struct _REGISTER_LIVESET REGISTER_LIVESET;

/* The block's live-in and live-out sets in a liveness result (made when
 * bCreate is set and they are missing). */
void GetBlockLiveInOut(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, CODEBLOCK *psBlock,
                       bool bCreate, REGISTER_LIVESET **ppsLiveIn, REGISTER_LIVESET **ppsLiveOut);
/* Whether a register (type, number, array offset) is in a live set. */
bool LiveSet_CheckRegister(COMPILER_STATE *psState, const REGISTER_LIVESET *psLiveSet,
                           uint32_t uType, uint32_t uNumber, uint32_t uArrayOffset);
/* Makes psDest a copy of psSource; nothing when either is NULL. */
void LiveSet_Copy(COMPILER_STATE *psState, const REGISTER_LIVESET *psSource,
                  REGISTER_LIVESET *psDest);

#endif /* QLU_OPT_LIVESET_H */
