/* Texture sampling, image stores and the texture passes. */
#ifndef QLU_TEXTURE_QLUTEXTURE_H
#define QLU_TEXTURE_QLUTEXTURE_H

#include "compiler_state.h"

typedef struct _INPUT_CONV_CONTEXT INPUT_CONV_CONTEXT;

/* A sample opcode converted; its results are the temporaries from *puFirstResult on (4, 5 with
 * the extra result, 14 for LDLOD). Returns the block where conversion continues. */
CODEBLOCK *ConvertSampleInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, CODEBLOCK *psBlock,
                             const UNIFLEX_INPUT_INST *psInputInst, uint32_t *puFirstResult);
/* Image and texture queries, writing their destinations. */
void ConvertTextureDimensions(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                              const UNIFLEX_INPUT_INST *psInputInst);
void ConvertImageStateQuery(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                            const UNIFLEX_INPUT_INST *psInputInst);
void ConvertSamplerMinMaxQuery(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                               const UNIFLEX_INPUT_INST *psInputInst);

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

/* Extracts the bit field (uFieldPos, uFieldMask) of the state-word pair into psDest, before
 * psBefore or, when it is NULL, at the end of psBlock. */
void EmitExtractStateField(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                           const ARG *psDest, const ARG asStateWords[2], uint32_t uFieldPos,
                           uint32_t uFieldMask);

/* Sampling and image passes of the compile pipeline. */
/* Projective samples whose divide folds into the sample. */
void FoldProjectionIntoSamples(COMPILER_STATE *psState);
/* Checks the sampling instructions one by one. */
void CheckSampleInstructions(COMPILER_STATE *psState);
/* OpenCL image instructions: their image state. */
void ProcessImageInstructions(COMPILER_STATE *psState);
/* Sampling state of programs that neither read nor write images. */
void SetSampleStateWithoutImages(COMPILER_STATE *psState);
/* Image state over all blocks (8 values per block), and its result applied. */
void SolveImageStateDataflow(COMPILER_STATE *psState);
/* The last rewrite of ISMP and the three further sampling opcodes. */
void FinishSampleInstructions(COMPILER_STATE *psState);

#endif /* QLU_TEXTURE_QLUTEXTURE_H */
