/* Register arrays to SSA form: the services the conversion offers. */
#ifndef QLU_OPT_ARRAY_SSA_H
#define QLU_OPT_ARRAY_SSA_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _USEDEF USEDEF;

/* A definition then writes an unused destination, a use reads the immediate 0. */
void ReplaceUseDefWithNeutralArg(COMPILER_STATE *psState, USEDEF *psUseDef);
/* The element of its array a use-def record of a register array refers to. */
uint32_t GetUseDefArrayElement(COMPILER_STATE *psState, const USEDEF *psUseDef);

#endif /* QLU_OPT_ARRAY_SSA_H */
