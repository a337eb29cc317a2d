/*
 * What the stage translators and the stage lowering read of the caller's
 * description of the draw a shader is compiled for (the private state's
 * sStages): view and clip-plane counts, blending, output packing, the
 * input substitutions and the fragment-coordinate and per-sample settings.
 * The compile driver copies them from the request; every pointer is the
 * caller's and lives as long as the compile.
 */
#ifndef GLINTOR_GLSL_STAGES_STAGE_SETTINGS_H
#define GLINTOR_GLSL_STAGES_STAGE_SETTINGS_H

#include <cstdint>

/* The blend mode word that drops stores to unread fragment outputs. */
#define GLSL_BLEND_MODE_DROP_UNREAD_OUTPUTS 140u

struct GLSLBlendDescription
{
	const uint32_t *pui32BlendMode; /* read only when outputs are redirected */
	const void *pvBlendState;       /* non-null: the blending is integrated */
	uint32_t ui32RenderTargetCount;
	uint8_t ui8KeepBlendConstant;
	uint32_t ui32BlendConstantOffsetLimit; /* 0: the blend constant stays where it is */
};

/* Kinds of a substitution entry; any other kind only marks the variable. */
enum GLSLSubstitutionKind : uint32_t
{
	GLSL_SUBSTITUTE_CONSTANT = 6,
	GLSL_SUBSTITUTE_UNIFORM = 7,
};

/* The identity swizzle: x, y, z, w at 3 bits each. */
#define GLSL_SWIZZLE_IDENTITY 0x688u

struct GLSLInputSubstitution
{
	const char *pszName;       /* the shader variable replaced */
	uint32_t ui32Kind;         /* GLSLSubstitutionKind */
	const char *pszSubstitute; /* uniform: the substitute's name */
	uint32_t ui32Swizzle;      /* uniform: 3 bits per destination component */
	uint32_t ui32Value;        /* constant: the number of values; uniform: its type-record word */
	const void *pvValues;      /* constant: 32-bit slots (two per double) */
};

/* Bits of GLSLStageSettings.ui32SettingsFlags. */
#define GLSL_STAGE_SETTING_PACKED_OUTPUTS 0x8u /* fragment outputs may be packed to halves */

/* Bits of GLSLStageSettings.ui32ESFragCoordFlags (0 adjusts both). */
#define GLSL_ES_FRAG_COORD_ADJUST_X 0x4u
#define GLSL_ES_FRAG_COORD_ADJUST_Y 0x10u

/* One 32-bit word of pixel-local storage, as reported to the driver: kind
 * 4, both words -1 for a word the shader transfers and 0 for one only
 * reserved, and the slot (16 minus the descriptor's position). */
struct GLSLPixelLocalStorageDescriptor
{
	uint32_t ui32Kind;
	uint32_t ui32Padding0;
	uint64_t ui64FirstWord;
	uint64_t ui64SecondWord;
	uint32_t ui32Slot;
	uint32_t ui32Padding1;
};
static_assert(sizeof(GLSLPixelLocalStorageDescriptor) == 32, "32-byte descriptor records");

/* Descriptor records of each direction. */
#define GLSL_PIXEL_LOCAL_DESCRIPTOR_COUNT 16u

/* Bits of the compute rewrite request and capability words. */
#define GLSL_COMPUTE_REWRITE_RETILE_8X8     0x1u /* dispatched as 8 by 8 by 1 work-groups */
#define GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP 0x2u /* each invocation loops over 256 work-items along x */

/* The API driver's description of the vertex inputs it feeds: attribute
 * names with their locations, the input registers they take, and the
 * input slots of gl_VertexID, gl_KVTInstanceID and the incoming primitive
 * id. */
struct GLSLVertexInputDescription
{
	uint32_t ui32AttributeCount;
	const char *const *ppszAttributeNames;
	const uint32_t *pui32AttributeLocations;
	uint32_t ui32InputRegisters;
	uint32_t aui32Slots[3]; /* vertex id, instance id, primitive id */
};

/* The caller's facts about the textures bound to named sampler uniforms of
 * a fragment shader (texture-state specialisation). Names are the
 * samplers' own; every record is caller-owned. */
struct GLSLConstantTextureEntry
{
	const char *pszSamplerName;
	uint32_t aui32Texel[4];    /* the constant texel, components 0 to 3 */
	uint8_t ui8ComponentMask;  /* bit i: component i is constant */
	uint32_t ui32DepthCompare; /* GLSLDepthCompare; 0: no depth compare */
	uint8_t ui8ClampReference; /* the depth reference is clamped to 0..1 first */
	uint8_t aui8Unused[7];
};
static_assert(sizeof(GLSLConstantTextureEntry) == 40, "40-byte constant-texture records");

/* Depth compare functions of a constant-texture entry. */
enum GLSLDepthCompare : uint32_t
{
	GLSL_DEPTH_COMPARE_NONE = 0,
	GLSL_DEPTH_COMPARE_GREATER = 1,
	GLSL_DEPTH_COMPARE_EQUAL = 2,
	GLSL_DEPTH_COMPARE_GREATER_EQUAL = 3,
	GLSL_DEPTH_COMPARE_LESS = 4,
	GLSL_DEPTH_COMPARE_NOT_EQUAL = 5,
	GLSL_DEPTH_COMPARE_LESS_EQUAL = 6,
	GLSL_DEPTH_COMPARE_NEVER = 7,
	GLSL_DEPTH_COMPARE_ALWAYS = 8,
};

/* A texture read from the tile's pixel-local storage instead of memory. */
struct GLSLAutoPixelLocalMapping
{
	const char *pszSamplerName;
	uint32_t ui32StorageWord;
	uint32_t ui32StorageFormat; /* 1 to 16; any other code unpacks as class 0, unsigned */
};
static_assert(sizeof(GLSLAutoPixelLocalMapping) == 16, "16-byte mapping records");

/* Bits of GLSLStageSettings.ui32ModuleFlags. */
#define GLSL_MODULE_FLAG_PACKED_VERTEX_OUTPUT 0x8u

struct GLSLStageSettings
{
	int32_t i32ViewCount;       /* multiview views; -1 or 0: not set, one view */
	uint32_t ui32MaxClipPlanes; /* planes when gl_ClipDistance is not sized by the shader */
	uint32_t ui32SettingsFlags;
	const GLSLBlendDescription *psBlend; /* null without blending */
	uint8_t ui8PackOutput;               /* written by the lowering: outputs are packed */
	uint32_t ui32SubstitutionCount;
	const GLSLInputSubstitution *psSubstitutions;
	uint32_t ui32ESFragCoordFlags;
	uint8_t ui8PerSampleIteration;
	uint32_t ui32PerSampleValue;
	/* Compute: in, the rewrites the caller allows; out, the one applied. The
	 * capability word accumulates the rewrites found legal. */
	uint32_t ui32ComputeRewriteRequest;
	uint32_t ui32ComputeRewriteCapability;
	/* Vertex, geometry and tessellation outputs: whether they are packed
	 * into one block (and, then, whether their locations are left as they
	 * are), and whose point size the hardware takes. */
	uint8_t ui8PackedVertexOutput;
	uint8_t ui8KeepVertexOutputLocations;
	uint8_t ui8DriverPointSize;                       /* the driver's point size unless the shader enables its own */
	uint8_t ui8TessellationPointSize;                 /* tessellation shaders write a point size */
	int32_t i32GeometryMaxVertices;                   /* -1 when not declared */
	const GLSLVertexInputDescription *psVertexInputs; /* null when the driver gives none */
	/* Desktop packed vertex output: the driver's output names in location
	 * order. */
	uint32_t ui32OutputOrderCount;
	const char *const *ppszOutputOrder;
	uint32_t ui32ModuleFlags; /* written by the lowering: GLSL_MODULE_FLAG_* */
	/* Geometry: the vertices of the input primitive (gl_in's size; 0 when
	 * not known). Tessellation control: the output patch size, which the
	 * stage translator takes from the shader's "vertices" layout. */
	uint32_t ui32GeometryInputVertices;
	uint32_t ui32OutputPatchSize;
	/* Fragment: the pixel-local-storage words read and written. */
	GLSLPixelLocalStorageDescriptor asPixelLocalInputs[GLSL_PIXEL_LOCAL_DESCRIPTOR_COUNT];
	uint32_t ui32PixelLocalInputCount;
	GLSLPixelLocalStorageDescriptor asPixelLocalOutputs[GLSL_PIXEL_LOCAL_DESCRIPTOR_COUNT];
	uint32_t ui32PixelLocalOutputCount;
	/* Fragment: texture-state specialisation tables; a count without its
	 * array is the caller's error. */
	uint32_t ui32ConstantTextureCount;
	const GLSLConstantTextureEntry *psConstantTextures;
	uint32_t ui32AutoPixelLocalCount;
	const GLSLAutoPixelLocalMapping *psAutoPixelLocal;
	uint32_t ui32ScreenSpaceSamplerCount;
	const char *const *ppszScreenSpaceSamplers;
};

#endif /* GLINTOR_GLSL_STAGES_STAGE_SETTINGS_H */
