/*
 * The record that the driver, the translator and the GLSL passes of one
 * compile share, and the names of its flag bits. A bit position is written
 * here and nowhere else; add a bit beside its neighbours when a step starts
 * to set or read it.
 */
#ifndef GLINTOR_GLSL_IRGEN_TRANSLATION_OPTIONS_H
#define GLINTOR_GLSL_IRGEN_TRANSLATION_OPTIONS_H

#include <cstdint>

/* Name of the entry function every GLSL module is built around. */
extern const char *const GLSL_ENTRY_FUNCTION_NAME; /* "glsl_main" */

/* Bits of TranslationOptions::featureFlags. */
enum GLSLFeatureFlag : uint32_t
{
	GLSL_FEATURE_FRAGMENT_STAGE = 0x1,               /* the compile is a fragment shader */
	GLSL_FEATURE_IMAGE_STORE = 0x2,                  /* imageStore is called */
	GLSL_FEATURE_IMAGE_ATOMIC = 0x4,                 /* an image atomic is called */
	GLSL_FEATURE_BUFFER_ATOMIC = 0x8,                /* an atomic works on buffer memory */
	GLSL_FEATURE_ATOMIC_COUNTER = 0x10,              /* an atomic counter is changed or read */
	GLSL_FEATURE_SIDE_EFFECTS = 0x80,                /* images or atomic counters are written */
	GLSL_FEATURE_IMAGE_STORE_OFF_INVOCATION = 0x100, /* a compute image store is not at the global invocation id */
	GLSL_FEATURE_POSITION_W_ONE = 0x200,             /* every store to gl_Position has 1.0 in w */
	GLSL_FEATURE_TEXTURE_CALL = 0x400,               /* a texture, image or query built-in is called */
	GLSL_FEATURE_IMAGE_WRITE = 0x800,                /* an image is written */
	GLSL_FEATURE_ATOMIC_OPERATION = 0x1000,          /* some atomic operation is called */
	GLSL_FEATURE_UNIFORMS = 0x2000,                  /* a uniform is declared */
	GLSL_FEATURE_BUFFERS = 0x8000,                   /* a buffer is declared */
	GLSL_FEATURE_FRAG_COORD = 0x10000,               /* a fragment shader reads gl_FragCoord */
	GLSL_FEATURE_SAMPLE_DIM = 0x20000,               /* "ZUL::SampleDim" is used */
	GLSL_FEATURE_SHADOW_SAMPLER = 0x40000            /* a shadow sampler is sampled */
};

/* Bits of TranslationOptions::pipelineFlags. */
enum GLSLPipelineFlag : uint32_t
{
	GLSL_PIPELINE_ARG_COPY_PROP = 0x4,       /* asks for the target tuning below */
	GLSL_PIPELINE_LOOPS = 0x10,              /* the module has loops */
	GLSL_PIPELINE_EXPAND_BUILTINS = 0x40,    /* the module calls built-ins the expansion implements */
	GLSL_PIPELINE_DOUBLE_PRECISION = 0x80,   /* double-precision values are used */
	GLSL_PIPELINE_THRESHOLD_INLINER = 0x100, /* inline by the tuned thresholds */
	GLSL_PIPELINE_DISCARD = 0x1000,          /* the shader discards */
	GLSL_PIPELINE_LOW_NORMALIZE = 0x2000,    /* a fragment shader normalizes a vec3 at low precision inline */
	GLSL_PIPELINE_ENTRY_ALLOCAS = 0x40000,   /* the translator put variables in entry-block allocas */
};

struct TranslationOptions
{
	uint32_t reservedTemps = 0;
	uint32_t featureFlags = 0; /* GLSLFeatureFlag bits */
	const char *entryFunction = GLSL_ENTRY_FUNCTION_NAME;
	uint32_t pipelineFlags = 0; /* GLSLPipelineFlag bits */
};

#endif /* GLINTOR_GLSL_IRGEN_TRANSLATION_OPTIONS_H */
