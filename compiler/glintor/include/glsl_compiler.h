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

/*
 * The eight layout words of a compile: the stage layout results the layout
 * checks leave in the limits from GLSL_LIMIT_GEOMETRY_INPUT_VERTICES on
 * (input vertices, maximum output vertices, invocations, the work-group
 * size x, y and z, the geometry input and output primitives), copied into
 * the parse context once the checks finish and on into the translation.
 */
#define GLSL_LAYOUT_WORD_FIRST_LIMIT GLSL_LIMIT_GEOMETRY_INPUT_VERTICES
#define GLSL_LAYOUT_WORD_COUNT       8u

	/* printf-like output callback. */
	typedef void (*PFN_GLSL_PRINT)(void *pvUserData, const char *pszFormat, ...);

	struct GLSLCompilerPrivateState;

	/*
 * Owned, allocated and filled by the caller; the library never frees it.
 * The library writes the layout results of aiBuiltInLimits and
 * bInitialised; a "#version 100" line in a desktop compile switches
 * eLanguage to GLSL ES while that compile runs and no longer.
 */
	typedef struct GLSLCompilerContext
	{
		uint8_t bInitialised; /* 1 once GLSLInitCompiler succeeded */
		GLSLBuiltInPrecisions sBuiltInPrecisions;
		GLSLPrecisionSettings sPrecisionSettings;
		GLSLBuiltInLimits aiBuiltInLimits;
		struct GLSLCompilerPrivateState *psPrivateState;
		uint32_t ui32ContextVersion; /* deprecated features stay accepted below their deprecating version */
		uint32_t eLanguage;          /* GLSL_LANGUAGE_* */
		uint8_t bCompatibilityProfile;
		uint32_t ui32MinLanguageVersion;     /* lowest desktop version compiled; 0: no limit */
		uint32_t ui32MaxLanguageVersion;     /* highest desktop version compiled; 0: no limit */
		uint32_t aui32ExcludedExtensions[4]; /* bit n: extension n is not offered */
		uint32_t ui32Buffer0Value;           /* not 0: buffer 0 is a whole buffer, value - 1 goes to the back end */
		uint8_t bRelaxedVersionRules;        /* conversions, array types and float suffixes from version 110 */
		PFN_GLSL_PRINT pfnDefaultPrint;      /* back-end output when pfnPrint is NULL */
		PFN_GLSL_PRINT pfnPreprocessedSourcePrint; /* with its data: receives every preprocessed unit */
		void *pvPreprocessedSourceData;
		uint32_t ui32CompileSettingA; /* copied into every compile */
		uint8_t ui8CompileSettingB;   /* copied into every compile */
		PFN_GLSL_PRINT pfnPrint;      /* dump texts and back-end output; may be NULL */
		void *pvPrintUserData;
		uint32_t ui32Flags; /* GLSL_CONTEXT_FLAG_* */
		/* Target tuning of the translator; 0: not given (the machine's values). */
		uint32_t ui32TargetMode;
		uint32_t ui32TargetCount;
		uint32_t ui32TargetSlotCount; /* entries of the program's per-slot table; 0: none */
	} GLSLCompilerContext;

	/*
 * A big-endian byte stream over a buffer (NULL: a sizing pass that only
 * counts), with sticky error flags and, while reading, the blocks a decode
 * allocated. Callers' container callbacks read and write through it, so
 * its field order is fixed.
 */
	typedef struct ByteStream
	{
		uint8_t *pui8Buffer;
		uint32_t ui32Position;
		uint32_t ui32Capacity;
		uint8_t ui8Overflow;
		uint8_t ui8RangeError;
		void **ppvTracked;
		uint32_t ui32TrackedCount;
		uint32_t ui32TrackedCapacity;
		void *(*pfnArrayAlloc)(uint32_t ui32Size);
		void *(*pfnAlloc)(uint32_t ui32Size);
		void *(*pfnRealloc)(void *pvBlock, uint32_t ui32Size);
		void (*pfnFree)(void *pvBlock);
	} ByteStream;

	/* A stored GLSL intermediate: a shader's checked token stream with its
 * version and extension state, from which a later compile can start. */
	typedef struct GLSLIntermediate GLSLIntermediate;

	/* One entry of the collected-output list of a tessellation-evaluation shader. */
	typedef struct GLSLCollectedOutput
	{
		char *pszName;         /* owned by the list */
		uint32_t ui32Location; /* running number from 1 */
		uint32_t ui32Components;
	} GLSLCollectedOutput;

	struct GLSLProgramInterfaceInfo;
	struct _UNIFLEX_INPUT_INST;
	struct _UNIFLEX_SA_OFFSETS;

	/* A caller-built vertex prologue: its instructions, linked by their next
 * pointers, and two words handed on to the back end. */
	typedef struct GLSLPrependedVertexProgram
	{
		struct _UNIFLEX_INPUT_INST *psInstructions;
		uint32_t ui32InstructionCount;
		uint64_t aui64Words[2];
	} GLSLPrependedVertexProgram;

	/* A caller-built fragment program run after the shader's own code. */
	typedef struct GLSLAppendedFragmentProgram
	{
		struct _UNIFLEX_INPUT_INST *psInsert; /* placed at the start of main */
		uint32_t ui32InsertCount;
		struct _UNIFLEX_INPUT_INST *psBody; /* linked after its own label */
		uint32_t ui32ConstantCount;
		const uint32_t *pui32Constants;
		const uint32_t *pui32ConstantKnownBits;
		uint8_t bUsesSampleMask;
		uint32_t ui32SampleMaskRegister;
		uint8_t bFlagA; /* flags 1 bit 0x8000000 of the hardware compile */
		uint8_t bFlagB; /* flags 1 bit 0x4000000 */
		uint32_t aui32SampleRate[2];
	} GLSLAppendedFragmentProgram;

	/* One iteration of a linked fragment program. */
	typedef struct GLSLLinkedIteration
	{
		uint32_t ui32Kind;
		uint32_t ui32Reserved;
		uint32_t ui32FirstRegister;
		uint32_t ui32RegisterCount;
	} GLSLLinkedIteration;

	/*
 * The shader to compile, owned by the caller, in record order. Fields
 * described only as "for the translator" are copied into the compile's
 * settings unchanged.
 */
	typedef struct GLSLShaderCompileInfo
	{
		GLSLCompilerContext *psCompilerContext;
		uint32_t ui32UnitCount;                 /* compilation units */
		const uint32_t *pui32StringCounts;      /* source strings per unit */
		const char *const *const *pppszStrings; /* per unit, its strings (a NULL string is empty) */
		uint32_t eShaderKind;                   /* GLSL_SHADER_* */
		uint8_t bProgramChecks;                 /* run the whole-program checks */
		uint8_t bParseOnly;                     /* stop before translation */
		uint32_t ui32CompileOptions;            /* bit 0 derivative warning, bit 1 uninitialised-use warnings */
		uint8_t bPerSample;                     /* every fragment input runs per sample */
		uint8_t bOutputMemoryMode;              /* vertex outputs laid out as one linear component image */
		uint8_t bTranslatorFlag0;               /* for the translator */
		uint32_t ui32OutputExtent;              /* last output component + 1; rewritten by the compile */
		uint32_t ui32TranslatorValue0;          /* for the translator */
		const void *pvTranslatorList0;          /* for the translator */
		uint32_t ui32CollectedOutputCount;
		GLSLCollectedOutput *psCollectedOutputs; /* filled when bCollectOutputs is set */
		uint32_t ui32TranslatorCount1;           /* for the translator */
		const void *pvTranslatorList1;
		uint32_t ui32TranslatorValue1; /* for the translator */
		uint8_t bTranslatorFlag1;
		uint8_t bPrimitiveIdPassThrough;
		uint8_t bCollectOutputs;       /* tessellation evaluation: list the outputs */
		uint8_t abTranslatorFlags2[4]; /* for the translator */
		uint8_t bTransformFeedbackPointSize;
		uint32_t ui32SampleRate; /* fragment: 0 or the sample-rate shift + 1 */
		uint8_t abTranslatorFlags3[2];
		uint8_t bResultFlagOption; /* sets result flag 0x100000 */
		uint8_t bTranslatorFlag4;
		uint32_t aui32TranslatorCounts5[3]; /* three count-and-list pairs for the translator */
		const void *apvTranslatorLists5[3];
		const int32_t *pi32VaryingLocations; /* 120 output registers by slot (-1: unused), or NULL */
		const GLSLPrependedVertexProgram *psPrependedVertexProgram;
		const GLSLAppendedFragmentProgram *psAppendedFragmentProgram;
		uint32_t aui32TranslatorCounts6[2]; /* two count-and-list pairs for the translator */
		const void *apvTranslatorLists6[2];
		uint32_t ui32FlagWord;          /* bit 3: the exact output extent */
		uint32_t ui32SourceInformation; /* scan the source even when an intermediate is supplied */
		uint8_t bIntermediateSupplied;
		const GLSLIntermediate *psIntermediate; /* read only when bIntermediateSupplied */
		uint32_t aui32TranslatorValues7[2];
		uint8_t bTranslatorFlag8;
		uint32_t ui32TranslatorValue8;
		uint8_t bSamplerClassPromotion;
		uint8_t bTranslatorFlag9;
		uint32_t ui32TranslatorCount9;
		const void *pvTranslatorList9;
		uint8_t bTranslatorFlag10;
		uint32_t ui32PassThroughRepeatCount; /* tessellation control: copies of the inputs */
		uint32_t ui32PassThroughVec4Count;   /* four-component values per copy */
		uint8_t bLinkedFragmentCheck;        /* vertex */
		uint32_t ui32LinkedIterationCount;
		const GLSLLinkedIteration *psLinkedIterations;
		const struct GLSLProgramInterfaceInfo *psLinkedProgramInfo;
		uint32_t ui32LinkedCheckOverride; /* not 0: no linked-fragment check */
	} GLSLShaderCompileInfo;

/* Bits of GLSLCompileRequest.ui32RequestFlags. */
#define GLSL_REQUEST_NO_HARDWARE_CODE 0x1u /* finalise only */

/* Bits of GLSLCompileRequest.ui32OutputOptions. */
#define GLSL_OUTPUT_MESSAGES         0x1u /* copy the messages into the result */
#define GLSL_OUTPUT_PERFORMANCE_LINE 0x2u

	typedef struct GLSLCompileRequest
	{
		uint32_t ui32RequestFlags;
		uint32_t ui32Reserved;
		struct _UNIFLEX_SA_OFFSETS **ppsHardwareParameters; /* only the first is used; may be NULL */
		GLSLShaderCompileInfo *psShader;
		uint32_t ui32OutputOptions;
	} GLSLCompileRequest;

	/* One output slot of the shader. */
	typedef struct GLSLVaryingSlot
	{
		uint32_t ui32Size;   /* components used */
		int32_t i32Register; /* output register of the first component, -1 when unused */
		uint32_t ui32Reserved;
		uint16_t ui16Flags; /* the slot's kind, or its interpolation class */
		uint32_t ui32Slot;
	} GLSLVaryingSlot;

	typedef struct GLSLVaryingSlotMap
	{
		uint32_t ui32Count;
		GLSLVaryingSlot *psSlots; /* owned; NULL when the count is 0 */
	} GLSLVaryingSlotMap;

/* Kinds of GLSLCompiledMessage. */
#define GLSL_MESSAGE_ERROR        0u
#define GLSL_MESSAGE_WARNING      1u
#define GLSL_MESSAGE_PERFORMANCE  2u
#define GLSL_RESULT_MESSAGE_LIMIT 100u

	typedef struct GLSLCompiledMessage
	{
		char *pszText; /* owned */
		uint32_t eKind;
	} GLSLCompiledMessage;

	struct GLSLUniflexProgramDesc;

	/* The result of one compile; freed with GLSLFreeCompiledUniflexProgram. */
	typedef struct GLSLCompiledUniflexProgram
	{
		uint32_t eShaderKind;
		uint32_t ui32Flags;
		uint32_t ui32TranslatorValue;
		uint8_t bSuccess;
		uint8_t bSeparateShaderObjects;
		uint32_t ui32AdvancedBlendSupport;
		char *pszInfoLog;                         /* owned, or NULL */
		uint32_t ui32InfoLogSize;                 /* length + 1; 0 without a log */
		void *pvTranslatorBlock;                  /* owned */
		struct GLSLUniflexProgramDesc *psProgram; /* owned; holds the hardware program */
		GLSLIntermediate *psIntermediate;         /* owned; NULL when the caller supplied one */
		struct GLSLProgramInterfaceInfo *psInfo;  /* owned */
		uint64_t aui64Request[4];                 /* the request as laid out in four words */
		GLSLVaryingSlotMap sVaryingSlots;
		/* Fragment: bit k for every flat input slot k below 64; slots 64 to 119
	 * are in aui32HighFlatSlots. */
		uint32_t aui32FlatSlots[2];
		uint32_t aui32PositionPattern[8];
		uint8_t bRenderTargetSurfaces;
		uint8_t bPixelLocalStorage2;
		uint8_t bPixelLocalStorageWrittenFirst;
		uint32_t ui32TileMaximum;
		uint32_t ui32TileTotal;
		uint32_t ui32OutputExtentWord;
		uint32_t aui32ComputeLocalSize[3];
		uint32_t ui32GeometryInputVertices;
		uint32_t ui32GeometryOutputPrimitive;
		int32_t i32GeometryMaxVertices;
		uint32_t ui32GeometryInvocations;
		uint32_t aui32TessControlWords[3];
		uint32_t aui32TessEvaluationWords[3];
		uint8_t bTessPointMode;
		uint8_t bWorkGroupSizeDeclared;
		uint8_t abPerSample[2];
		uint8_t bFragmentShadingRate;
		uint8_t bComputeByte;
		int32_t i32ComputeWord;
		uint32_t ui32NumViews;
		uint8_t abSubgroupUse[2];
		uint32_t aui32FragmentWords[4];
		uint8_t bEarlyFragmentTests;
		uint8_t bPrimitiveIdRead;
		GLSLCompiledMessage asMessages[GLSL_RESULT_MESSAGE_LIMIT];
		uint32_t ui32ErrorEntries;
		uint32_t ui32WarningEntries;
		uint32_t ui32MessageCount;
		uint32_t aui32HighFlatSlots[2]; /* fragment: bit k - 64 for flat input slot k of 64 to 119 */
	} GLSLCompiledUniflexProgram;

	/*
 * GLSL intermediates. Results: 0 success, 2 exhausted memory, a read past
 * the end or a damaged record, 3 a value the byte form cannot hold.
 */
	/* Writes the byte form (or, for a serialised record, its bytes as they
 * are); the names of the compiled program's interface entries are written
 * as their indexes. psProgram may be NULL. */
	GLINTOR_EXPORT uint32_t GLSLWriteIntermediate(ByteStream *psStream, const GLSLIntermediate *psIntermediate,
	                                              const GLSLCompiledUniflexProgram *psProgram);
	/* Reads ui32Length bytes into a new record in serialised form. */
	GLINTOR_EXPORT uint32_t GLSLReadIntermediate(ByteStream *psStream, uint32_t ui32Length,
	                                             GLSLIntermediate **ppsIntermediate);
	/* Decodes the byte form the stream reads; a failed decode leaves the
 * record serialised. */
	GLINTOR_EXPORT uint32_t GLSLDecodeIntermediate(ByteStream *psStream, const GLSLCompiledUniflexProgram *psProgram,
	                                               GLSLIntermediate *psIntermediate);
	/* Frees the record and clears *ppsIntermediate; NULL is ignored. */
	GLINTOR_EXPORT void GLSLFreeIntermediate(GLSLIntermediate **ppsIntermediate);
	/* A decoded copy (no serialised bytes), or NULL. */
	GLINTOR_EXPORT GLSLIntermediate *CopyGLSLIntermediate(const GLSLIntermediate *psIntermediate);

	/* Compiles one shader. Returns NULL only when the result cannot be
 * allocated; otherwise bSuccess tells the outcome and the info log why. */
	GLINTOR_EXPORT GLSLCompiledUniflexProgram *GLSLCompileToUniflex(const GLSLCompileRequest *psRequest);

	/* Frees a result and everything it owns; NULL is ignored. */
	GLINTOR_EXPORT void GLSLFreeCompiledUniflexProgram(GLSLCompilerContext *psContext,
	                                                   GLSLCompiledUniflexProgram *psProgram);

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
