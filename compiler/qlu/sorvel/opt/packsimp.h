/* Data movement, packing and memory simplification services. */
#ifndef QLU_OPT_PACKSIMP_H
#define QLU_OPT_PACKSIMP_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Dot-product sources uStart.. that are loads of consecutive register-array
 * elements read the elements directly. */
void FoldDotSourcesFromArray(COMPILER_STATE *psState, INST *psDotInst, uint32_t uCount,
                             uint32_t uStart);

#endif /* QLU_OPT_PACKSIMP_H */
