/* Loop-invariant code motion and float induction-variable strength reduction. */
#ifndef QLU_OPT_LICM_H
#define QLU_OPT_LICM_H

#include <stdint.h>

#include "inst.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _ARG ARG;

void LoopInvariantCodeMotion(COMPILER_STATE *psState);
/* Whether the argument holds the same value on every iteration of the loop psLoopHeader heads. */
bool IsArgLoopInvariant(COMPILER_STATE *psState, CODEBLOCK *psLoopHeader, const ARG *psArg);
/* Whether every source, old destination and the predicate of the instruction are. */
bool AreInstArgsLoopInvariant(COMPILER_STATE *psState, CODEBLOCK *psLoopHeader, const INST *psInst);

/* The stores to the tessellation patch-constant buffer of one part of a hull shader: all at one
 * base address, each at an immediate offset; an entry whose store is cleared names an offset
 * written more than once. */
typedef struct _PATCH_CONST_STORE {
    INST *psStore;
    uint32_t uOffset;
    struct _PATCH_CONST_STORE *psNext;
} PATCH_CONST_STORE;

typedef struct _PATCH_CONST_STORE_TRACKER {
    bool bFirstStore;
    ARG asBaseAddr[2];
    PATCH_CONST_STORE *psFirst;
    PATCH_CONST_STORE *psLast;
} PATCH_CONST_STORE_TRACKER;

void InitPatchConstantStoreTracker(PATCH_CONST_STORE_TRACKER *psTracker);
/* Whether the store was tracked. With bReplace a second store to an offset removes the first
 * (and sets *pbReplaced); without it the offset's store is cleared. */
bool TrackPatchConstantStore(COMPILER_STATE *psState, PATCH_CONST_STORE_TRACKER *psTracker,
                             INST *psStore, bool bReplace, bool *pbReplaced);
void FreePatchConstantStores(COMPILER_STATE *psState, PATCH_CONST_STORE_TRACKER *psTracker);
/* Whether the instruction may access the tessellation patch-constant buffer. */
bool IsPatchConstantAccess(COMPILER_STATE *psState, const INST *psInst);

#endif /* QLU_OPT_LICM_H */
