/*
 * GLSL side of the front compiler library: the compiler context that an API
 * driver owns and fills, and the entry points that set it up and tear it down.
 *
 * The layout of GLSLCompilerContext is shared by the driver and the library;
 * both must be built against this header.
 */
#ifndef GLSL_COMPILER_H
#define GLSL_COMPILER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GLINTOR_EXPORT __attribute__((visibility("default")))

/* Shader stages, as used by requests, results and the binary container. */
#define GLSL_SHADER_VERTEX                  0u
#define GLSL_SHADER_FRAGMENT                1u
#define GLSL_SHADER_COMPUTE                 2u
#define GLSL_SHADER_GEOMETRY                3u
#define GLSL_SHADER_TESSELLATION_CONTROL    4u
#define GLSL_SHADER_TESSELLATION_EVALUATION 5u

/* Precisions. */
#define GLSL_PRECISION_NONE   0u
#define GLSL_PRECISION_LOW    1u
#define GLSL_PRECISION_MEDIUM 2u
#define GLSL_PRECISION_HIGH   3u

/* Languages. */
#define GLSL_LANGUAGE_DESKTOP 0u
#define GLSL_LANGUAGE_ES      1u

/* GLSLCompilerContext.ui32Flags */
#define GLSL_CONTEXT_FLAG_ALTERNATE_ALLOCATOR   0x1u /* selects the second allocator pair */
#define GLSL_CONTEXT_FLAG_UNIFORM_BLOCK_RANGES  0x2u /* describe uniform blocks by used ranges */

/* Default precisions given by the driver. */
typedef struct GLSLBuiltInPrecisions
{
	/* Stage defaults of the shader's own declarations. */
	uint32_t eVertexFloat;
	uint32_t eVertexInt;
	uint32_t eVertexSampler;
	uint32_t eFragmentFloat;
	uint32_t eFragmentInt;
	uint32_t eFragmentSampler;
	uint32_t eAtomicUint;
	/* Precisions of the built-in variables and constants, by category. */
	uint32_t eUniformState;
	uint32_t eInteger;
	uint32_t eAttribute;
	uint32_t eVarying;
	uint32_t eFragmentOutput;   /* 0: the language's default */
	uint32_t ePosition;         /* 0: highp */
	uint32_t ePointSize;        /* 0: the language's default */
	uint32_t ePointCoord;
	uint32_t eDepthRange;
	uint32_t eSamplePosition;
} GLSLBuiltInPrecisions;

/* Precisions that the driver forces on declarations; 0 means not set. */
typedef struct GLSLPrecisionSettings
{
	/* By type category. */
	uint32_t eFloatTypes;       /* float and matrix types */
	uint32_t eIntegerTypes;
	uint32_t eSamplerTypes;
	uint32_t eImageTypes;
	/* By storage group. */
	uint32_t eInputs;
	uint32_t eOutputs;
	uint32_t eFragmentInOut;
	uint32_t eUniforms;
	uint32_t eBuffers;
	uint32_t eShared;
	uint32_t eNoStorage;
	/* Overrides all of the above. */
	uint32_t eOverride;
} GLSLPrecisionSettings;

/*
 * Resource limits, read by entry. The driver fills the limits; the entries
 * from GLSL_LIMIT_GEOMETRY_INPUT_VERTICES on (apart from the work-group size
 * and the blend mask) are layout results that the library writes while it
 * compiles a shader.
 */
enum GLSLBuiltInLimitEntry
{
	GLSL_LIMIT_MAX_VERTEX_ATTRIBS = 0,
	GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS = 1,
	GLSL_LIMIT_MAX_DRAW_BUFFERS = 2,
	GLSL_LIMIT_MAX_VERTEX_TEXTURE_IMAGE_UNITS = 3,
	GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS = 4,
	GLSL_LIMIT_MAX_LOCATIONS = 5,
	GLSL_LIMIT_MAX_VERTEX_UNIFORM_VECTORS = 6,
	GLSL_LIMIT_MAX_VARYING_VECTORS = 7,
	GLSL_LIMIT_MAX_FRAGMENT_UNIFORM_VECTORS = 8,
	GLSL_LIMIT_MAX_VERTEX_OUTPUT_VECTORS = 9,
	GLSL_LIMIT_MAX_FRAGMENT_INPUT_VECTORS = 10,
	GLSL_LIMIT_MIN_PROGRAM_TEXEL_OFFSET = 11,
	GLSL_LIMIT_MAX_PROGRAM_TEXEL_OFFSET = 12,
	GLSL_LIMIT_MAX_VARYING_COMPONENTS = 13,
	GLSL_LIMIT_MAX_LIGHTS = 14,
	GLSL_LIMIT_MAX_CLIP_DISTANCES = 15,     /* -1 leaves gl_ClipDistance unsized */
	GLSL_LIMIT_MAX_TEXTURE_UNITS = 16,
	GLSL_LIMIT_MAX_TEXTURE_COORDS = 17,
	GLSL_LIMIT_MAX_VERTEX_UNIFORM_COMPONENTS = 18,
	GLSL_LIMIT_MAX_FRAGMENT_UNIFORM_COMPONENTS = 19,
	GLSL_LIMIT_MAX_GEOMETRY_INPUT_COMPONENTS = 20,
	GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_COMPONENTS = 21,
	GLSL_LIMIT_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS = 22,
	GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_VERTICES = 23,
	GLSL_LIMIT_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS = 24,
	GLSL_LIMIT_MAX_GEOMETRY_UNIFORM_COMPONENTS = 25,
	GLSL_LIMIT_MAX_GEOMETRY_VARYING_COMPONENTS = 26,
	GLSL_LIMIT_MAX_VERTEX_ATOMIC_COUNTERS = 27,
	GLSL_LIMIT_MAX_FRAGMENT_ATOMIC_COUNTERS = 28,
	GLSL_LIMIT_MAX_COMPUTE_ATOMIC_COUNTERS = 29,
	GLSL_LIMIT_MAX_GEOMETRY_ATOMIC_COUNTERS = 30,
	GLSL_LIMIT_MAX_TESS_CONTROL_ATOMIC_COUNTERS = 31,
	GLSL_LIMIT_MAX_TESS_EVALUATION_ATOMIC_COUNTERS = 32,
	GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTERS = 33,
	GLSL_LIMIT_MAX_VERTEX_ATOMIC_COUNTER_BUFFERS = 34,
	GLSL_LIMIT_MAX_FRAGMENT_ATOMIC_COUNTER_BUFFERS = 35,
	GLSL_LIMIT_MAX_COMPUTE_ATOMIC_COUNTER_BUFFERS = 36,
	GLSL_LIMIT_MAX_GEOMETRY_ATOMIC_COUNTER_BUFFERS = 37,
	GLSL_LIMIT_MAX_TESS_CONTROL_ATOMIC_COUNTER_BUFFERS = 38,
	GLSL_LIMIT_MAX_TESS_EVALUATION_ATOMIC_COUNTER_BUFFERS = 39,
	GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTER_BUFFERS = 40,
	GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS = 41,
	GLSL_LIMIT_MAX_ATOMIC_COUNTER_BUFFER_SIZE = 42,
	GLSL_LIMIT_MAX_GEOMETRY_SHADER_INVOCATIONS = 43,
	GLSL_LIMIT_MAX_VERTEX_STREAMS = 44,
	GLSL_LIMIT_MAX_IMAGE_UNITS = 45,
	GLSL_LIMIT_MAX_COMBINED_SHADER_OUTPUT_RESOURCES = 46,
	GLSL_LIMIT_MAX_IMAGE_SAMPLES = 47,
	GLSL_LIMIT_MAX_VERTEX_IMAGE_UNIFORMS = 48,
	GLSL_LIMIT_MAX_TESS_CONTROL_IMAGE_UNIFORMS = 49,
	GLSL_LIMIT_MAX_TESS_EVALUATION_IMAGE_UNIFORMS = 50,
	GLSL_LIMIT_MAX_GEOMETRY_IMAGE_UNIFORMS = 51,
	GLSL_LIMIT_MAX_FRAGMENT_IMAGE_UNIFORMS = 52,
	GLSL_LIMIT_MAX_COMPUTE_IMAGE_UNIFORMS = 53,
	GLSL_LIMIT_MAX_COMBINED_IMAGE_UNIFORMS = 54,
	GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_COUNT = 55,      /* three entries: x, y, z */
	GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE = 58,       /* three entries: x, y, z */
	GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS = 61,
	GLSL_LIMIT_MAX_COMPUTE_UNIFORM_COMPONENTS = 62,
	GLSL_LIMIT_MAX_COMPUTE_TEXTURE_IMAGE_UNITS = 63,
	GLSL_LIMIT_MAX_VIEWPORTS = 64,
	GLSL_LIMIT_MAX_SAMPLES = 65,
	GLSL_LIMIT_MAX_PIXEL_LOCAL_STORAGE_FAST_SIZE = 66,
	GLSL_LIMIT_MAX_PIXEL_LOCAL_STORAGE_SIZE = 67,
	GLSL_LIMIT_MAX_COMBINED_LOCAL_STORAGE_FAST_SIZE = 68,
	GLSL_LIMIT_MAX_COMBINED_LOCAL_STORAGE_SIZE = 69,
	GLSL_LIMIT_MAX_TESS_CONTROL_INPUT_COMPONENTS = 70,
	GLSL_LIMIT_MAX_TESS_CONTROL_OUTPUT_COMPONENTS = 71,
	GLSL_LIMIT_MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS = 72,
	GLSL_LIMIT_MAX_TESS_CONTROL_UNIFORM_COMPONENTS = 73,
	GLSL_LIMIT_MAX_TESS_CONTROL_TOTAL_OUTPUT_COMPONENTS = 74,
	GLSL_LIMIT_MAX_TESS_EVALUATION_INPUT_COMPONENTS = 75,
	GLSL_LIMIT_MAX_TESS_EVALUATION_OUTPUT_COMPONENTS = 76,
	GLSL_LIMIT_MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS = 77,
	GLSL_LIMIT_MAX_TESS_EVALUATION_UNIFORM_COMPONENTS = 78,
	GLSL_LIMIT_MAX_TESS_PATCH_COMPONENTS = 79,
	GLSL_LIMIT_MAX_PATCH_VERTICES = 80,
	GLSL_LIMIT_MAX_TESS_GEN_LEVEL = 81,
	GLSL_LIMIT_MAX_VIEWS = 82,
	GLSL_LIMIT_SUBGROUP_SIZE = 83,
	GLSL_LIMIT_MAX_CONSTANT_RANGES = 90,
	GLSL_LIMIT_MAX_UNIFORM_BUFFER_BINDINGS = 91,
	GLSL_LIMIT_MAX_SHADER_STORAGE_BUFFER_BINDINGS = 92,
	/* Layout results of the shader being compiled. */
	GLSL_LIMIT_GEOMETRY_INPUT_VERTICES = 94,
	GLSL_LIMIT_MAX_OUTPUT_VERTICES = 95,               /* also the tessellation output vertex count */
	GLSL_LIMIT_INVOCATIONS = 96,
	GLSL_LIMIT_WORK_GROUP_SIZE = 97,                   /* three entries: x, y, z */
	GLSL_LIMIT_GEOMETRY_INPUT_PRIMITIVE = 100,
	GLSL_LIMIT_GEOMETRY_OUTPUT_PRIMITIVE = 101,
	GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES = 102,
	GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES_FIXED = 103,
	GLSL_LIMIT_TESS_INPUT_SIZE = 104,
	GLSL_LIMIT_TESS_PRIMITIVE_MODE = 106,
	GLSL_LIMIT_TESS_SPACING = 107,
	GLSL_LIMIT_TESS_VERTEX_ORDER = 108,
	GLSL_LIMIT_TESS_POINT_MODE = 109,
	GLSL_LIMIT_ADVANCED_BLEND_SUPPORT = 110,           /* mask every compile starts from */
	GLSL_LIMIT_NUM_VIEWS = 112,
	GLSL_BUILT_IN_LIMIT_COUNT = 128
};

typedef int32_t GLSLBuiltInLimits[GLSL_BUILT_IN_LIMIT_COUNT];

/* printf-like output callback. */
typedef void (*PFN_GLSL_PRINT)(void *pvUserData, const char *pszFormat, ...);

struct GLSLCompilerPrivateState;

/*
 * Owned, allocated and filled by the caller; the library never frees it.
 * The library writes the layout results of aiBuiltInLimits, bInitialised
 * and eLanguage (a "#version 100" line in a desktop compile switches it to
 * GLSL ES for good).
 */
typedef struct GLSLCompilerContext
{
	uint8_t bInitialised;                       /* 1 once GLSLInitCompiler succeeded */
	GLSLBuiltInPrecisions sBuiltInPrecisions;
	GLSLPrecisionSettings sPrecisionSettings;
	GLSLBuiltInLimits aiBuiltInLimits;
	struct GLSLCompilerPrivateState *psPrivateState;
	uint32_t ui32ContextVersion;                /* deprecated features stay accepted below their deprecating version */
	uint32_t eLanguage;                         /* GLSL_LANGUAGE_* */
	uint8_t bCompatibilityProfile;
	uint32_t ui32MinLanguageVersion;            /* lowest desktop version compiled; 0: no limit */
	uint32_t ui32MaxLanguageVersion;            /* highest desktop version compiled; 0: no limit */
	uint32_t aui32ExcludedExtensions[4];        /* bit n: extension n is not offered */
	uint32_t ui32Buffer0Value;                  /* not 0: buffer 0 is a whole buffer, value - 1 goes to the back end */
	uint8_t bRelaxedVersionRules;               /* conversions, array types and float suffixes from version 110 */
	PFN_GLSL_PRINT pfnDefaultPrint;             /* back-end output when pfnPrint is NULL */
	PFN_GLSL_PRINT pfnPreprocessedSourcePrint;  /* with its data: receives every preprocessed unit */
	void *pvPreprocessedSourceData;
	uint32_t ui32CompileSettingA;               /* copied into every compile */
	uint8_t ui8CompileSettingB;                 /* copied into every compile */
	PFN_GLSL_PRINT pfnPrint;                    /* dump texts and back-end output; may be NULL */
	void *pvPrintUserData;
	uint32_t ui32Flags;                         /* GLSL_CONTEXT_FLAG_* */
} GLSLCompilerContext;

/* Sets up the library's state behind psContext: 1 on success, 0 on failure. */
GLINTOR_EXPORT uint32_t GLSLInitCompiler(GLSLCompilerContext *psContext);

/* Releases what GLSLInitCompiler set up; returns 1. bInitialised is left as
 * it is, so a context must be initialised again before it is reused. */
GLINTOR_EXPORT uint32_t GLSLShutDownCompiler(GLSLCompilerContext *psContext);

/* Stores the address of the 0-terminated list of desktop language versions
 * that may be compiled, newest first; returns 1, or 0 for a NULL argument. */
GLINTOR_EXPORT uint32_t GLSLGetSupportedLanguageVersions(const uint32_t **ppui32Versions);

/* Kept for drivers that call it; there are no metrics to display. */
GLINTOR_EXPORT void GLSLDisplayMetrics(void);

#ifdef __cplusplus
}
#endif

#endif /* GLSL_COMPILER_H */
