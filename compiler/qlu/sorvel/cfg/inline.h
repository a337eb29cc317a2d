/* Inlining of called functions. */
#ifndef QLU_CFG_INLINE_H
#define QLU_CFG_INLINE_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _FUNC FUNC;

/* Inlines the calls the compile's strategy chooses. Mode 0 (the early
 * passes) sets the strategy's parameters and growth limit for the compile;
 * modes 1 to 3 (the main pipeline) use them. */
void InlineCallSites(COMPILER_STATE *psState, uint32_t uMode);

/* The pipeline's name for InlineCallSites. */
void InlineFunctions(COMPILER_STATE *psState, uint32_t uPass);

#endif /* QLU_CFG_INLINE_H */
