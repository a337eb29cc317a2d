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

/* The one predecessor of a loop header outside its loop; NULL when there are none or several. */
CODEBLOCK *GetLoopPreheader(const CODEBLOCK *psHeader);

/* Whether psInstBlock, inside the loop of psLoopHeader, runs on every iteration that reaches the
 * loop's test block psTest: every block on its dominator chain up to the header or the test hands
 * control on unconditionally. */
bool ExecutesEveryIteration(COMPILER_STATE *psState, const CODEBLOCK *psInstBlock,
                            const CODEBLOCK *psTest, const CODEBLOCK *psLoopHeader);

/* A block callback: the conditional block testing a counter the loop steps by -1 becomes a
 * CBTYPE_BRLT block whose branch steps and tests the counter itself; sets *(bool *)pvChanged
 * when it converts the block. Loop information must be current. */
void ConvertBlockToBRLT(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvChanged);
/* ConvertBlockToBRLT over every block of every function: the last step of the preparation for
 * register allocation. */
void ConvertLoopBranches(COMPILER_STATE *psState);

#endif /* QLU_BACKEND_BRLT_H */
