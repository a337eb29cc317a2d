/* Inlining of called functions. */
#ifndef QLU_CFG_INLINE_H
#define QLU_CFG_INLINE_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _FUNC FUNC;
typedef struct _INST INST;
typedef struct _CFG CFG;

/* Inlines the calls the compile's strategy chooses. Mode 0 (the early
 * passes) sets the strategy's parameters and growth limit for the compile;
 * modes 1 to 3 (the main pipeline) use them. */
void InlineCallSites(COMPILER_STATE *psState, uint32_t uMode);

/* The pipeline's name for InlineCallSites. */
void InlineFunctions(COMPILER_STATE *psState, uint32_t uPass);

/* Gives the inlined copy of psCallee (blocks from uFirstBlock of psCaller)
 * its debug-information entries; only compiles with a debug state call it. */
void CloneInlinedVariables(COMPILER_STATE *psState, FUNC *psCallee, INST *psCall, CFG *psCaller,
                           uint32_t uFirstBlock);

#endif /* QLU_CFG_INLINE_H */
