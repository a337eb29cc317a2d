/* Texture sampling, image stores and the texture passes. */
#ifndef QLU_TEXTURE_QLUTEXTURE_H
#define QLU_TEXTURE_QLUTEXTURE_H

#include "compiler_state.h"

/* Out-of-range samples of Vulkan images replaced by the sampling record's
 * replacement value. */
void InsertSampleRangeChecks(COMPILER_STATE *psState);

/* The texel address pair and, when psPred is not QLU_REGTYPE_DUMMY, the
 * out-of-bounds predicate. */
void EmitTexelAddress(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                      const UNIFLEX_REGISTER *psStateSrc, const UNIFLEX_REGISTER *psSampleSrc,
                      ARG asAddr[2], ARG *psPred);
void EmitStoreTexel(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                    const ARG asAddr[2], const ARG asData[4], const ARG *psPred, bool bNegate);

#endif /* QLU_TEXTURE_QLUTEXTURE_H */
