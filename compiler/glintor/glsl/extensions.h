/*
 * GLSL extensions: the table of extensions the compiler knows, the per-unit
 * record of which ones a shader enabled, relied upon and enabled with "warn",
 * and the #extension behaviours with the extensions that imply or exclude
 * one another.
 */
#ifndef GLINTOR_GLSL_EXTENSIONS_H
#define GLINTOR_GLSL_EXTENSIONS_H

#include <cstdint>

struct GLSLToken;
struct GLSLParseContext;
struct GLSLCompilerPrivateState;

#define GLSL_EXTENSION_COUNT 98u
#define GLSL_EXTENSION_WORDS 4u

/* Extensions that the library's own code names. */
enum GLSLExtension : uint32_t
{
	GLSL_EXT_ARB_GEOMETRY_SHADER4 = 3,
	GLSL_EXT_ARB_EXPLICIT_ATTRIB_LOCATION = 5,
	GLSL_EXT_ARB_EXPLICIT_UNIFORM_LOCATION = 6,
	GLSL_EXT_ARB_GPU_SHADER5 = 13,
	GLSL_EXT_ARB_GPU_SHADER_FP64 = 14,
	GLSL_EXT_ARB_VERTEX_ATTRIB_64BIT = 15,
	GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE = 17,
	GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS = 18,
	GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT = 19,
	GLSL_EXT_ARB_SHADER_IMAGE_SIZE = 23,
	GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK = 24,
	GLSL_EXT_ARB_COMPUTE_SHADER = 25,
	GLSL_EXT_ARB_TESSELLATION_SHADER = 26,
	GLSL_EXT_ARB_VIEWPORT_ARRAY = 27,
	GLSL_EXT_ARB_SEPARATE_SHADER_OBJECTS = 28,
	GLSL_EXT_ARB_ARRAYS_OF_ARRAYS = 29,
	GLSL_EXT_KHR_BLEND_EQUATION_ADVANCED = 31,
	GLSL_EXT_OES_GEOMETRY_SHADER = 40,
	GLSL_EXT_OES_SAMPLE_VARIABLES = 44,
	GLSL_EXT_OES_SHADER_IO_BLOCKS = 48,
	GLSL_EXT_OES_TESSELLATION_SHADER = 51,
	GLSL_EXT_OES_TEXTURE_3D = 53,
	GLSL_EXT_EXT_SHADER_FRAMEBUFFER_FETCH = 56,
	GLSL_EXT_EXT_SEPARATE_SHADER_OBJECTS = 57,
	GLSL_EXT_EXT_SHADER_IO_BLOCKS = 59,
	GLSL_EXT_EXT_GEOMETRY_SHADER = 61,
	GLSL_EXT_EXT_TESSELLATION_SHADER = 63,
	GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE = 67,
	GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2 = 68,
	GLSL_EXT_EXT_DRAW_BUFFERS = 70,
	GLSL_EXT_EXT_YUV_TARGET = 71,
	GLSL_EXT_EXT_SHADER_IMPLICIT_CONVERSIONS = 75,
	GLSL_EXT_EXT_FRAGMENT_SHADING_RATE = 78,
	GLSL_EXT_INVARIANT_ALL = 80,     /* internal: the STDGL invariant pragma with "all" */
	GLSL_EXT_OES_EGL_IMAGE_EXTERNAL = 81,
	GLSL_EXT_OES_EGL_IMAGE_EXTERNAL_ESSL3 = 82,
	GLSL_EXT_OES_VIEWPORT_ARRAY = 83,
	GLSL_EXT_ZUL_PRECISION = 84,
	GLSL_EXT_ANDROID_EXTENSION_PACK_ES31A = 86,
	GLSL_EXT_OVR_MULTIVIEW = 87,
	GLSL_EXT_OVR_MULTIVIEW2 = 88,
	GLSL_EXT_ARB_ENHANCED_LAYOUTS = 97,
};

struct GLSLExtensionInfo
{
	uint32_t ui32Number;     /* equal to the row */
	const char *pszName;     /* case-sensitive */
	uint32_t ui32Desktop;    /* packed version word */
	uint32_t ui32ES;
};

extern const GLSLExtensionInfo g_asGLSLExtensions[GLSL_EXTENSION_COUNT];

/* Bit n of word n / 32 stands for extension n. */
struct GLSLExtensionSets
{
	uint32_t aui32Enabled[GLSL_EXTENSION_WORDS];
	uint32_t aui32Used[GLSL_EXTENSION_WORDS];   /* enabled ones a check relied upon */
	uint32_t aui32Warn[GLSL_EXTENSION_WORDS];   /* enabled with "warn" */
};

/* One per compilation unit. */
struct GLSLExtensionState
{
	GLSLExtensionSets sSets;
	uint32_t ui32Version;                       /* set by #version */
	uint32_t ui32SnapshotCount;
	uint32_t **ppui32Snapshots;                 /* enabled words after each #extension */
	char **ppszExtensionTexts;                  /* "#extension %s : %s", when directives are recorded */
	char *pszVersionText;                       /* the recorded #version line */
	uint32_t ui32ExtensionTextCount;
	uint32_t ui32PragmaTextCount;
	char **ppszPragmaTexts;
	uint32_t ui32RecordFailed;                  /* 1 when recording ran out of memory */
};

/* Frees the snapshots and recorded texts of the state and clears their counts. */
void FreeExtensionStateRecords(GLSLExtensionState *psState);

inline bool IsExtensionBitSet(const uint32_t *pui32Words, uint32_t ui32Extension)
{
	return (pui32Words[ui32Extension / 32] >> (ui32Extension % 32)) & 1u;
}

/* True when the extension is enabled; it is then marked used. */
bool TestAndMarkExtension(uint32_t ui32Extension, GLSLExtensionSets *psSets);

/* True with the number in *pui32Number when pszName names an extension that
 * exists for the compile and is not excluded by the driver. */
bool LookupExtension(uint32_t eLanguage, uint32_t ui32Version, uint32_t ui32ContextVersion,
                     const uint32_t *pui32ExclusionMask, const char *pszName, uint32_t *pui32Number);

/*
 * The behaviour part of an #extension directive whose name and behaviour
 * tokens the caller has found: applies it to psState with the implied and
 * excluded extensions, reports at the behaviour token, copies the warn words
 * into the private state, appends a snapshot of the enabled words (returned
 * through ppui32Snapshot for the token stream) and, with bRecord, the
 * directive's text. False when the directive failed.
 */
bool ApplyExtensionDirective(GLSLCompilerPrivateState *psPrivate, GLSLExtensionState *psState,
                             const GLSLToken *psNameToken, const GLSLToken *psBehaviourToken, bool bRecord,
                             uint32_t **ppui32Snapshot);

/* Silent pass over a scanned line from psFirst to psLast (inclusive): when it
 * is a well-formed #extension line, applies it to the private state's
 * extension state. True when the state changed. */
bool ScanExtensionDirective(GLSLCompilerPrivateState *psPrivate, const GLSLToken *psFirst, const GLSLToken *psLast,
                            uint32_t eLanguage, uint32_t ui32Version);

bool IsDoubleSupported(GLSLParseContext *psContext);
bool IsDoubleAttributeSupported(GLSLParseContext *psContext);
/* False after reporting when a sampler type needs a missing extension or version. */
bool CheckSamplerTypeAvailable(GLSLParseContext *psContext, const GLSLToken *psToken, uint32_t eTypeSpecifier);

#endif /* GLINTOR_GLSL_EXTENSIONS_H */
