/* Services of the counted-loop branch conversion. */
#ifndef QLU_BACKEND_BRLT_H
#define QLU_BACKEND_BRLT_H

#include <stdint.h>

typedef struct _ARG ARG;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _COMPILER_STATE COMPILER_STATE;

/* Whether temporary uTemp is bound to a shared register that the driver
 * loads with a literal constant; its value goes to *puValue when so. */
bool GetConstInputValue(COMPILER_STATE *psState, uint32_t uTemp, uint32_t *puValue);

/* Rewrites the loop headed by psHeader that counts up from 0 by 1 to a uniform limit into one
 * that counts a uniform register down to 0; true when it did. Loop information must be current. */
bool ConvertLoopToCountdown(COMPILER_STATE *psState, CODEBLOCK *psHeader);

/* The single IINTHW inside the loop of psBlock that adds a constant to the counter psArg and
 * writes it back (the loop branch's step), with the step in *piStep; NULL when there is none or
 * more than one. psInst is the branch's test. */
INST *FindBrltCounterUpdate(COMPILER_STATE *psState, const INST *psInst, const ARG *psArg,
                            const CODEBLOCK *psBlock, int32_t *piStep);

#endif /* QLU_BACKEND_BRLT_H */
