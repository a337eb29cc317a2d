/* Inlining of called functions. */
#ifndef QLU_CFG_INLINE_H
#define QLU_CFG_INLINE_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

void InlineFunctions(COMPILER_STATE *psState, uint32_t uPass);

#endif /* QLU_CFG_INLINE_H */
