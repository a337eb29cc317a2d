/* Gathers built from four point samples of a 2 x 2 block of texels. */
#ifndef QLU_TEXTURE_BUILDGATHER4_H
#define QLU_TEXTURE_BUILDGATHER4_H

#include "compiler_state.h"
#include "inst.h"

/* Finds the three samples that with psSmpInst (the top-left) read a 2 x 2 block of texels in its
 * block and makes one gather of them; *pbChanged says whether it did. */
void BuildGather4(COMPILER_STATE *psState, INST *psSmpInst, bool *pbChanged);
/* Whether two samples differ at most in their coordinates and texel offsets. */
bool IsGatherCompatible(COMPILER_STATE *psState, INST *psInst1, INST *psInst2);
/* BuildGather4 over every ISMPREPLACE; true when it changed something. */
bool BuildGather4s(COMPILER_STATE *psState);

#endif /* QLU_TEXTURE_BUILDGATHER4_H */
