/* Spilling: what colouring asks of it before it runs. */
#ifndef QLU_REGALLOC_SPILL_H
#define QLU_REGALLOC_SPILL_H

#include <stdint.h>

typedef struct _REGALLOC_STATE REGALLOC_STATE;

/* Whether the node's value may be stored to memory and reloaded (bSplit:
 * split into ranges instead). */
bool IsNodeSpillable(REGALLOC_STATE *psRegState, uint32_t uNode, bool bSplit);
/* Whether the node's value is cheaper to compute again than to reload. */
bool IsRematerialisable(REGALLOC_STATE *psRegState, uint32_t uNode);

#endif /* QLU_REGALLOC_SPILL_H */
