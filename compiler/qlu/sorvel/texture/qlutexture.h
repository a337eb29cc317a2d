/*
 * Texture sampling, texture and sampler state words, image stores and the
 * texture passes of the compile pipeline.
 */
#ifndef QLU_TEXTURE_QLUTEXTURE_H
#define QLU_TEXTURE_QLUTEXTURE_H

#include "compiler_state.h"
#include "inst.h"

typedef struct _INPUT_CONV_CONTEXT INPUT_CONV_CONTEXT;

/* Argument layout of the sampling instructions (ISMP, ISMPBIAS, ISMPREPLACE, ISMPGRAD). */
#define SMP_DATA_ARG_START 0u
#define SMP_MAX_DATA_ARGS 14u
#define SMP_TEXTURE_ARGINDEX 14u
#define SMP_TEXTURE_OFFSET_ARGINDEX 15u
#define SMP_SAMPLER_ARGINDEX 16u
#define SMP_SAMPLER_OFFSET_ARGINDEX 17u
#define SMP_LOD_ARGINDEX 18u
#define SMP_ARGUMENT_COUNT 19u

/* SMP_PARAMS::eReturnData. */
#define SMP_RETURNDATA_NORMAL 0u
#define SMP_RETURNDATA_SAMPLEINFO 1u
#define SMP_RETURNDATA_SAMPLES 2u
#define SMP_RETURNDATA_BOTH 3u
#define SMP_RETURNDATA_GATHER 4u

/* SMP_PARAMS::eFilterMode. Conversion writes NONE for an ordinary sample (one filtered texel);
 * the texels-and-weights forms ask for one level (BILINEAR) or two (TRILINEAR). DEFAULT is what a
 * fresh sampling instruction holds, and samples exactly as NONE does. */
#define HARDWARE_FILTER_MODE_NONE 0u
#define HARDWARE_FILTER_MODE_BILINEAR 1u
#define HARDWARE_FILTER_MODE_TRILINEAR 2u
#define HARDWARE_FILTER_MODE_DEFAULT 3u

/* Results of a level-of-detail query per mip level. */
#define KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT 7u

/* Kinds of data argument, in the order they follow the coordinates. */
#define SAMPLE_DATA_TYPE_COORDINATES 0u
#define SAMPLE_DATA_TYPE_PROJECTION 1u
#define SAMPLE_DATA_TYPE_ARRAYINDEX 2u
#define SAMPLE_DATA_TYPE_PCF 3u
#define SAMPLE_DATA_TYPE_LOD 4u
#define SAMPLE_DATA_TYPE_GRADIENTS 5u
#define SAMPLE_DATA_TYPE_LOOKUP_OPTIONS 6u
#define SAMPLE_DATA_TYPE_MINLOD 7u
#define SAMPLE_DATA_TYPE_COUNT 8u

/* How a sample chooses its level of detail (picks the opcode). */
#define LOD_MODE_NONE 0u
#define LOD_MODE_BIAS 1u
#define LOD_MODE_REPLACE 2u
#define LOD_MODE_GRADIENTS 3u

/* Memory-dependency class of the loads of texture and sampler state words. */
#define LDST_BUFFER_TYPE_STATE_WORDS 1u

/* One sampling operation under construction. */
typedef struct _SAMPLE_PARAMS {
    uint32_t eLODMode;
    ARG sTextureState;
    ARG sSamplerState;
    uint32_t uDimensionality;
    uint32_t uCoordCount;
    int32_t iTextureIndex;
    uint8_t bUnnormalisedCoords;
    uint8_t bIntCoord;
    ARG asCoord[3];
    uint8_t bArray;
    ARG sArrayIndex;
    uint8_t bOffsets;
    uint8_t bOffsetsInRegisters;
    uint32_t uImmediateOffsets;
    ARG asOffset[3];
    uint8_t bLOD;
    ARG sLOD;
    uint8_t bMinLOD;
    ARG sMinLOD;
    uint32_t uGradientCount;
    ARG asGradient[3][2]; /* per coordinate: d/dx, d/dy */
    uint8_t bProjected;
    ARG sProjection;
    uint8_t bSampleIdx;
    ARG sSampleIdx; /* already shifted left by 16 */
    uint8_t bFloatResult;
    uint8_t abAccess[3];
    uint8_t bPCF;
    ARG sPCFReference;
    uint32_t eLevel;
    uint32_t eScope;
    uint8_t bF16Result;
    uint8_t bF16Coords;
    uint32_t uCachePolicy;
    uint8_t bPassFlag18;
    uint8_t bLinearFilterEmulation;
    uint8_t bReductionFilterEmulation;
    uint8_t bExtraResult;
    int32_t iGatherChannel;
    uint8_t bPassFlag30;
} SAMPLE_PARAMS;

/* The helper function turning cube-map gradients into face space: its inputs are, per
 * coordinate component, the value, its d/dx and its d/dy; its outputs ds/dx, ds/dy, dt/dx and
 * dt/dy. */
typedef struct _CUBE_GRADIENT_HELPER {
    FUNC *psFunc;
    ARG asIn[9];
    ARG asOut[4];
} CUBE_GRADIENT_HELPER;

/* ---- qlutexture.cpp: sampling conversion ---- */

/* Releases what the texture conversion keeps for the whole compile. */
void FreeTextureConversionState(COMPILER_STATE *psState);

/* A sample opcode converted; its results are the temporaries from *puFirstResult on (4, 5 with
 * the extra result, 14 for LDLOD). Returns the block where conversion continues. */
CODEBLOCK *ConvertSampleInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, CODEBLOCK *psBlock,
                             const UNIFLEX_INPUT_INST *psInputInst, uint32_t *puFirstResult);
/* The sampling instruction of psParams appended to psBlock, writing asDest. */
INST *EmitSampleInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uDestCount,
                     const ARG *asDest, uint32_t uChannelCount, uint32_t eReturnData,
                     const SAMPLE_PARAMS *psParams);
/* A plain sample into the temporaries uFirstTemp on (4, 5 with the extra result). */
INST *EmitSampleToNewTemps(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                           const SAMPLE_PARAMS *psParams, uint32_t uFirstTemp);
/* A sample into the temporaries uFirstTemp .. uFirstTemp + uCount - 1; a level-of-detail query
 * (eReturnData 1) has its results rescaled in place. Returns the last instruction emitted. */
INST *EmitSampleInfoResults(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uCount,
                            uint32_t uFirstTemp, uint32_t uChannelCount, uint32_t eReturnData,
                            const SAMPLE_PARAMS *psParams);
CODEBLOCK *EmitSampleToTempRunInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uCount,
                                      uint32_t uFirstTemp, uint32_t uChannelCount,
                                      uint32_t eReturnData, const SAMPLE_PARAMS *psParams);

/* The operand giving the image's dimensionality, and what it says. */
uint32_t GetDimensionalitySourceIndex(COMPILER_STATE *psState, UFOP eOpcode);
void DecodeDimensionality(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                          uint32_t *puDimensionality, bool *pbArray, bool *pbMultisample);
uint32_t DimensionalityCoordCount(uint32_t uDimensionality);
/* Texture state into asState[0], sampler state into asState[1]; an absent source (NULL) gives
 * QLU_REGTYPE_DUMMY. */
void ConvertStateSources(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_REGISTER *psSamplerSrc, const UNIFLEX_REGISTER *psTextureSrc,
                         ARG asState[2]);
void ConvertArrayIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                       const UNIFLEX_INPUT_INST *psInputInst, uint32_t uDimensionality,
                       uint32_t uCoordCount, bool bArray, SAMPLE_PARAMS *psParams);

/* ---- qlutexture_state.cpp: state words and image queries ---- */

/* Bit fields of the texture state, numbered within 64-bit pairs of state words. */
#define TEXSTATE_PAIR_TYPE 0u
#define TEXSTATE_TYPE_FIRST_BIT 0u
#define TEXSTATE_TYPE_BITS 3u
#define TEXSTATE_TYPE_WIDTH_IN_PAIR2 5u
#define TEXSTATE_FORMAT_FIRST_BIT 15u
#define TEXSTATE_FORMAT_BITS 8u
#define TEXSTATE_WIDTH_FIRST_BIT 27u
#define TEXSTATE_WIDTH_BITS 15u
#define TEXSTATE_HEIGHT_FIRST_BIT 42u
#define TEXSTATE_HEIGHT_BITS 15u
#define TEXSTATE_PAIR_DEPTH 1u
#define TEXSTATE_DEPTH_FIRST_BIT 48u
#define TEXSTATE_DEPTH_BITS 11u
#define TEXSTATE_PAIR_LEVELS 2u
#define TEXSTATE_BASE_LEVEL_FIRST_BIT 0u
#define TEXSTATE_BASE_LEVEL_BITS 4u
#define TEXSTATE_LOG2_SAMPLES_FIRST_BIT 6u
#define TEXSTATE_LOG2_SAMPLES_BITS 2u
#define TEXSTATE_LEVEL_COUNT_FIRST_BIT 10u
#define TEXSTATE_LEVEL_COUNT_BITS 4u
#define TEXSTATE_BUFFER_SIZE_FIRST_BIT 14u
#define TEXSTATE_BUFFER_SIZE_BITS 45u
#define TEXSTATE_TYPE5_WIDTH_FIRST_BIT 42u
#define TEXSTATE_TYPE5_WIDTH_BITS 22u
#define TEXSTATE_WORD_COUNT 8u

/* Bit fields of pair 0 of the sampler state. */
#define SAMPLERSTATE_MIN_LOD_FIRST_BIT 13u
#define SAMPLERSTATE_MAX_LOD_FIRST_BIT 25u
#define SAMPLERSTATE_LOD_BITS 12u
#define SAMPLERSTATE_MAG_FILTER_FIRST_BIT 40u
#define SAMPLERSTATE_MIN_FILTER_FIRST_BIT 42u
#define SAMPLERSTATE_FILTER_BITS 2u
#define SAMPLERSTATE_MIP_FILTER_BIT 44u
#define SAMPLERSTATE_MINMAX_ENABLE_BIT 61u
#define SAMPLERSTATE_REDUCE_MAX_BIT 62u
#define SAMPLERSTATE_WORD_COUNT 4u

/* The size of a texture: width, height, depth and layer count. */
typedef struct _TEXTURE_SIZE {
    ARG sWidth;
    ARG sHeight;
    ARG sDepth;
    ARG sLayers;
} TEXTURE_SIZE;

/* uCount (4 or 8) state words of the texture or sampler psIndex names, before psBefore or, when
 * it is NULL, at the end of psBlock. */
void EmitLoadStateWords(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                        const ARG *psIndex, ARG *asWords, uint32_t uCount);
void EmitLoadSamplerStateWords(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psIndex,
                               ARG asWords[SAMPLERSTATE_WORD_COUNT]);
/* psDest = the field of state-word pair uPair whose bits are the zero bits of the 64-bit mask
 * uMask, starting at uFirstBit (plus one with bAddOne). */
void EmitBitfieldExtract64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                           const ARG *psDest, const ARG *asWords, uint32_t uPair,
                           uint32_t uFirstBit, uint64_t uMask, bool bAddOne);
/* The 64-bit mask whose zero bits are the uBits bits from uFirstBit. */
uint64_t StateFieldMask(uint32_t uFirstBit, uint32_t uBits);
/* Extracts the bit field of the state-word pair starting at uFieldPos whose value bits are
 * uFieldMask (the field's mask after shifting it down) into psDest, before psBefore or, when it
 * is NULL, at the end of psBlock. */
void EmitExtractStateField(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                           const ARG *psDest, const ARG asStateWords[2], uint32_t uFieldPos,
                           uint32_t uFieldMask);
/* The size of the texture psTextureState names; with psBaseLevel its base level too. Returns the
 * block where code continues. */
CODEBLOCK *GetTextureSize(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psTextureState,
                          uint32_t uDimensionality, bool bBuffer, TEXTURE_SIZE *psSize,
                          ARG *psBaseLevel);
/* psOut = max(size >> level, 1). */
void EmitSizeAtLevel(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psSize,
                     const ARG *psLevel, const ARG *psOut);
/* Image and texture queries, writing their destinations. */
void ConvertTextureDimensions(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                              const UNIFLEX_INPUT_INST *psInputInst);
void ConvertImageStateQuery(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                            const UNIFLEX_INPUT_INST *psInputInst);
void ConvertSamplerMinMaxQuery(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                               const UNIFLEX_INPUT_INST *psInputInst);

/* qlutexture_range.cpp: every fetch by integer coordinates (ISMPREPLACE) not yet checked
 * fetches texel 0 of the base level instead when its coordinates, level, layer or sample lie
 * outside the image. */
void InsertSampleRangeChecks(COMPILER_STATE *psState);

/* The texel address pair and, when psPred is not QLU_REGTYPE_DUMMY, the
 * out-of-bounds predicate. */
void EmitTexelAddress(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                      const UNIFLEX_REGISTER *psStateSrc, const UNIFLEX_REGISTER *psSampleSrc,
                      ARG asAddr[2], ARG *psPred);
void EmitStoreTexel(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                    const ARG asAddr[2], const ARG asData[4], const ARG *psPred, bool bNegate);

/* Ends psBlock in a switch over the format code of a texel address (the address's second word)
 * that sets psSelector to the packing selector of that image format for data of eDataFormat
 * (F32, U32 or I32) and goes on to the returned block, where the data is packed and stored. A
 * code of no format goes to psNoStore: nothing is written for an image format the data cannot
 * be packed into. */
CODEBLOCK *EmitImageFormatSelector(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                   const ARG *psAddrHigh, UF_REGFORMAT eDataFormat,
                                   const ARG *psSelector, CODEBLOCK *psNoStore);

/* ---- qlutexture_passes.cpp: sample-instruction services and passes ---- */

/* The first data argument of a kind (SAMPLE_DATA_TYPE_*). */
uint32_t GetSampleDataArgument(COMPILER_STATE *psState, const INST *psSmpInst, uint32_t eKind);
/* 1 when the sample has a lookup-options argument, else 0. */
uint32_t GetLookupOptionsCount(COMPILER_STATE *psState, const INST *psSmpInst);
/* Argument uArg of the sample reads source uSrcIdx of psJ, through a modifying move before the
 * sample when that source carries a modifier. */
void ReplaceSampleArgument(COMPILER_STATE *psState, INST *psSmpInst, uint32_t uArg, INST *psJ,
                           uint32_t uSrcIdx);
/* Drops the result channels of a sample that nothing reads. */
void ShrinkSampleResults(COMPILER_STATE *psState, INST *psSmpInst);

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
