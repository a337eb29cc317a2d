/* The rename index of a liveness record (see renameindex.cpp). */
#ifndef QLU_OPT_RENAMEINDEX_H
#define QLU_OPT_RENAMEINDEX_H

#include <stdint.h>

#include "opt/liveset.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _LIVENESS_INFO LIVENESS_INFO;

typedef struct _FUNC FUNC;

/* What the secondary program hands over in the record (the live-out set of its exit), or NULL;
 * and whether the sets of a function's blocks leave it out of an index: it stays live across
 * the programs that read it as a whole. */
const REGISTER_LIVESET *LookupHandedOverSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness);
bool ReadsHandOverWhole(const FUNC *psFunc);
/* Indexes every block set of the record under the temporaries it holds. */
void BuildRenameIndex(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness);
void FreeRenameIndex(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness);
/* Records that psSet holds temporary uTemp (nothing without an index or
 * for a temporary past its limit). */
void RenameIndexAdd(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, uint32_t uTemp,
                    REGISTER_LIVESET *psSet);
/* The sets recorded for uTemp; some may no longer hold it. */
REGISTER_LIVESET *const *RenameIndexSets(const LIVENESS_INFO *psLiveness, uint32_t uTemp,
                                         uint32_t *puCount);

#endif /* QLU_OPT_RENAMEINDEX_H */
