/* The rename index of a liveness record (see renameindex.cpp). */
#ifndef QLU_OPT_RENAMEINDEX_H
#define QLU_OPT_RENAMEINDEX_H

#include <stdint.h>

#include "opt/liveset.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _LIVENESS_INFO LIVENESS_INFO;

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
