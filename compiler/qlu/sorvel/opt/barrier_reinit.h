/* Barrier re-initialisation flags of compute programs. */
#ifndef QLU_OPT_BARRIER_REINIT_H
#define QLU_OPT_BARRIER_REINIT_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _ARG ARG;

/* Keeps bReinitBarrier only on the local-memory atomic barriers that another flagged barrier of
 * the same atomic can follow. */
void ClearFinalBarrierReinits(COMPILER_STATE *psState);
/* An immediate truth value becomes the float 1.0 or 0.0 (inverted when *pbInvert is set); any
 * other argument is left as it is. */
void ConvertBoolImmediateToFloat(COMPILER_STATE *psState, uint8_t *pbInvert, ARG *psArg);

#endif /* QLU_OPT_BARRIER_REINIT_H */
