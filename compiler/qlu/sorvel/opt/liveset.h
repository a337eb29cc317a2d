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

#endif /* QLU_OPT_LIVESET_H */
