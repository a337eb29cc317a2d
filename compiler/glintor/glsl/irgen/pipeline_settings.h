/*
 * What the GLSL pipeline driver reads of the compile's private state: whether
 * the compile starts from a GLSL intermediate, and the switches the caller
 * copies in before each compile.
 */
#ifndef GLINTOR_GLSL_IRGEN_PIPELINE_SETTINGS_H
#define GLINTOR_GLSL_IRGEN_PIPELINE_SETTINGS_H

#include <cstdint>

struct GLSLIntermediate;

/* Bits of GLSLCompilerContext.ui32Flags that code generation reads. The
 * public header names only the bits its callers set directly. */
enum GLSLCodeGenContextFlag : uint32_t
{
	GLSL_CONTEXT_FLAG_FORCE_MEDIUMP = 0x10,      /* restored translations run at medium precision */
	GLSL_CONTEXT_FLAG_INIT_PRIVATE_VARS = 0x800, /* zero private variables before use */
	GLSL_CONTEXT_FLAG_ASSUME_NO_NANS = 0x1000,   /* floating-point code may assume no NaNs */
	GLSL_CONTEXT_FLAG_ASSUME_NO_INFS = 0x2000,   /* vertex-like stages may assume no infinities */
};

/* GLSLPipelineSettings.ui32InliningMode: what happens to user functions
 * that no other rule forces inline. */
enum GLSLInliningMode : uint32_t
{
	GLSL_INLINING_DEFAULT = 0, /* the pass pipeline decides */
	GLSL_INLINING_ALWAYS = 1,
	GLSL_INLINING_NEVER = 2,
};

/* The subgroup mode from which the hardware instance number must still be
 * reduced modulo the subgroup size. */
#define GLSL_SUBGROUP_MODE_REDUCE_INSTANCE 2u

/* One row of the caller's image-format list. */
struct GLSLImageFormatEntry
{
	const char *pszImageName;
	uint32_t ui32FormatQualifier; /* a format layout qualifier id (rgba32f and on) */
};

struct GLSLPipelineSettings
{
	uint8_t ui8CompileFromIntermediate; /* psIntermediate came from the caller */
	uint8_t ui8ForceTranslation;        /* translate from the tree even when a saved translation exists */
	uint8_t ui8SamplerIndexPropagation;
	uint32_t ui32TuningOption;        /* small integer; the target's first tuning value is ten times it */
	GLSLIntermediate *psIntermediate; /* given by the caller, or saved by this compile */
	/* Code generation settings the compile driver copies in. */
	uint32_t ui32InliningMode;       /* GLSLInliningMode */
	uint32_t ui32ParameterSizeLimit; /* 32-bit words; a longer parameter list is inlined */
	uint32_t ui32SubgroupSize;       /* 0 when the target gives none */
	uint32_t ui32SubgroupMode;       /* see GLSL_SUBGROUP_MODE_REDUCE_INSTANCE */
	/* Tessellation evaluation: the caller's input map, which becomes the
	 * constant contents of gl_KVTTessEvalInputMap, and the input patch size,
	 * which becomes gl_KVTTessInCPSize's (0: not known, left to the program). */
	uint32_t ui32TessEvalInputMapCount;
	const uint32_t *pui32TessEvalInputMap; /* caller-owned, ui32TessEvalInputMapCount words */
	uint32_t ui32TessInputControlPointCount;
	/* Texture-state specialisation: the two texture-offset words the module
	 * carries to the writer, the samplers whose filtering is emulated (or
	 * every sampling call), and the formats the driver converts images
	 * through. The arrays are caller-owned. */
	uint32_t aui32TextureOffsets[2];
	uint32_t ui32FilterEmulationSamplerCount;
	const char *const *ppszFilterEmulationSamplers;
	uint8_t ui8EmulateEverySample;
	uint32_t ui32ImageFormatCount;
	const GLSLImageFormatEntry *psImageFormats;
	/* What the compile-context pipeline reports back. */
	uint8_t ui8StoresToGlobalMemory; /* a global of address space 1 is stored to */
	uint8_t aui8ResultFlags[6];      /* featureFlags bits 7, 1, 8, 2, 3 and 4, in that order */
};

#endif /* GLINTOR_GLSL_IRGEN_PIPELINE_SETTINGS_H */
