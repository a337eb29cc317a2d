/*
 * Holds the tables of built-in constants and the functions that read them. A caller fetches a
 * group with GetBuiltInConstants and finds in each entry a gate, a further gate that must be open
 * as well, and the source of the value. IsEmptyGate tells whether the further gate can be passed
 * over; BuiltInConstantValue and BuiltInConstantPrecision then supply what the declaration needs.
 * Most values come from the caller's limits, while the shading-rate flags carry their own. The
 * tables are constant, so the functions share no changing state and can be called in any order.
 */
#include "glsl/builtin_decls/builtin_limits.h"

#include "glsl/extensions.h"
#include "glsl/sema/types.h"
#include "glsl/version_gating.h"

// The limit tables keep one entry a line.
// clang-format off
#define ANY GLSL_GATE_ANY_LANGUAGE
// These two restrict a gate to one language; the gate macros below that take a row leave the
// language open.
#define DESKTOP GLSL_LANGUAGE_DESKTOP
#define ES GLSL_LANGUAGE_ES
// Marks a gate that no version opens.
#define NO_ROW GLSL_GATE_NO_ROW

/* Gates, by the row and extensions that open them. */
#define ROW(row) {row, ANY, 0, {0, 0, 0}}
// The count has to match the number of extensions given. The zeros after them only fill the array
// and are not extensions to test.
#define ROW_EXT1(row, a) {row, ANY, 1, {a, 0, 0}}
#define ROW_EXT2(row, a, b) {row, ANY, 2, {a, b, 0}}
#define ROW_EXT3(row, a, b, c) {row, ANY, 3, {a, b, c}}
// The filler for an absent further gate. IsEmptyGate recognises exactly this combination of no
// row, no extension and any language, so the two must change together.
#define NONE {NO_ROW, ANY, 0, {0, 0, 0}}

// Either the version row or one of the listed extensions is enough. Naming the gate once keeps the
// constants of a feature appearing and disappearing together.
#define GEOMETRY_GATE ROW_EXT2(GLSL_ROW_GEOMETRY_SHADER, GLSL_EXT_EXT_GEOMETRY_SHADER, GLSL_EXT_OES_GEOMETRY_SHADER)
#define COMPUTE_GATE ROW_EXT1(GLSL_ROW_COMPUTE_SHADER, GLSL_EXT_ARB_COMPUTE_SHADER)
#define TESSELLATION_GATE \
	ROW_EXT3(GLSL_ROW_TESSELLATION_SHADER, GLSL_EXT_ARB_TESSELLATION_SHADER, GLSL_EXT_EXT_TESSELLATION_SHADER, GLSL_EXT_OES_TESSELLATION_SHADER)
#define IMAGE_GATE ROW_EXT1(GLSL_ROW_IMAGES, GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE)
#define ATOMIC_GATE ROW_EXT1(GLSL_ROW_ATOMIC_COUNTERS, GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS)

// Precision 0 leaves the choice to the driver's integer precision, and the fixed value of 0 is not
// read because the entry names a limit.
#define INT(name, entry, gate) {name, entry, 0, GLSL_TYPE_INT, 0, gate, NONE}
// As INT, but with a precision that overrides the driver's.
#define INT_P(name, entry, precision, gate) {name, entry, 0, GLSL_TYPE_INT, precision, gate, NONE}

// The order here is the order of declaration. Some constants are second names for one limit:
// gl_MaxVaryingFloats reads the entry of gl_MaxVaryingComponents, and gl_MaxClipPlanes that of
// gl_MaxClipDistances, each under its own version row. The local-storage sizes have no row, so
// only their extension opens them. gl_MaxGeometryVaryingComponents has a further gate that limits
// it to desktop GLSL, and the two ivec3 work-group limits each take three consecutive entries.
static const GLSLBuiltInConstant kasEveryStage[] = {
    INT("gl_MaxVertexAttribs", GLSL_LIMIT_MAX_VERTEX_ATTRIBS, ROW(GLSL_ROW_MAX_VERTEX_ATTRIBS)),
    INT("gl_MaxTextureImageUnits", GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS, ROW(GLSL_ROW_MAX_TEXTURE_IMAGE_UNITS)),
    INT("gl_MaxDrawBuffers", GLSL_LIMIT_MAX_DRAW_BUFFERS, ROW(GLSL_ROW_MAX_DRAW_BUFFERS)),
    INT("gl_MaxVertexTextureImageUnits", GLSL_LIMIT_MAX_VERTEX_TEXTURE_IMAGE_UNITS, ROW(GLSL_ROW_MAX_VERTEX_TEXTURE_IMAGE_UNITS)),
    INT("gl_MaxCombinedTextureImageUnits", GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS, ROW(GLSL_ROW_MAX_COMBINED_TEXTURE_IMAGE_UNITS)),
    INT("gl_MaxVertexUniformVectors", GLSL_LIMIT_MAX_VERTEX_UNIFORM_VECTORS, ROW(GLSL_ROW_MAX_VERTEX_UNIFORM_VECTORS)),
    INT("gl_MaxVaryingVectors", GLSL_LIMIT_MAX_VARYING_VECTORS, ROW(GLSL_ROW_MAX_VARYING_VECTORS)),
    INT("gl_MaxFragmentUniformVectors", GLSL_LIMIT_MAX_FRAGMENT_UNIFORM_VECTORS, ROW(GLSL_ROW_MAX_FRAGMENT_UNIFORM_VECTORS)),
    INT("gl_MaxTextureUnits", GLSL_LIMIT_MAX_TEXTURE_UNITS, ROW(GLSL_ROW_MAX_TEXTURE_UNITS)),
    INT("gl_MaxVertexUniformComponents", GLSL_LIMIT_MAX_VERTEX_UNIFORM_COMPONENTS, ROW(GLSL_ROW_MAX_VERTEX_UNIFORM_COMPONENTS)),
    INT("gl_MaxFragmentUniformComponents", GLSL_LIMIT_MAX_FRAGMENT_UNIFORM_COMPONENTS, ROW(GLSL_ROW_MAX_FRAGMENT_UNIFORM_COMPONENTS)),
    INT("gl_MaxClipDistances", GLSL_LIMIT_MAX_CLIP_DISTANCES, ROW(GLSL_ROW_MAX_CLIP_DISTANCES)),
    INT("gl_MaxVaryingComponents", GLSL_LIMIT_MAX_VARYING_COMPONENTS, ROW(GLSL_ROW_MAX_VARYING_COMPONENTS)),
    INT("gl_MaxLights", GLSL_LIMIT_MAX_LIGHTS, ROW(GLSL_ROW_MAX_LIGHTS)),
    INT("gl_MaxVaryingFloats", GLSL_LIMIT_MAX_VARYING_COMPONENTS, ROW(GLSL_ROW_MAX_VARYING_FLOATS)),
    INT("gl_MaxClipPlanes", GLSL_LIMIT_MAX_CLIP_DISTANCES, ROW(GLSL_ROW_MAX_CLIP_PLANES)),
    INT("gl_MaxTextureCoords", GLSL_LIMIT_MAX_TEXTURE_COORDS, ROW(GLSL_ROW_MAX_TEXTURE_COORDS)),
    INT("gl_MaxVertexOutputVectors", GLSL_LIMIT_MAX_VERTEX_OUTPUT_VECTORS, ROW(GLSL_ROW_MAX_VERTEX_OUTPUT_VECTORS)),
    INT("gl_MaxFragmentInputVectors", GLSL_LIMIT_MAX_FRAGMENT_INPUT_VECTORS, ROW(GLSL_ROW_MAX_FRAGMENT_INPUT_VECTORS)),
    INT("gl_MaxSamples", GLSL_LIMIT_MAX_SAMPLES, ROW_EXT1(GLSL_ROW_MAX_SAMPLES, GLSL_EXT_OES_SAMPLE_VARIABLES)),
    INT("gl_MinProgramTexelOffset", GLSL_LIMIT_MIN_PROGRAM_TEXEL_OFFSET,
        ROW_EXT1(GLSL_ROW_PROGRAM_TEXEL_OFFSET, GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK)),
    INT("gl_MaxProgramTexelOffset", GLSL_LIMIT_MAX_PROGRAM_TEXEL_OFFSET,
        ROW_EXT1(GLSL_ROW_PROGRAM_TEXEL_OFFSET, GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK)),
    INT_P("gl_MaxShaderPixelLocalStorageFastSizeEXT", GLSL_LIMIT_MAX_PIXEL_LOCAL_STORAGE_FAST_SIZE, 2,
          ROW_EXT1(NO_ROW, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE)),
    INT_P("gl_MaxShaderPixelLocalStorageSizeEXT", GLSL_LIMIT_MAX_PIXEL_LOCAL_STORAGE_SIZE, 2,
          ROW_EXT1(NO_ROW, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE)),
    INT_P("gl_MaxShaderCombinedLocalStorageFastSizeEXT", GLSL_LIMIT_MAX_COMBINED_LOCAL_STORAGE_FAST_SIZE, 2,
          ROW_EXT1(NO_ROW, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2)),
    INT_P("gl_MaxShaderCombinedLocalStorageSizeEXT", GLSL_LIMIT_MAX_COMBINED_LOCAL_STORAGE_SIZE, 2,
          ROW_EXT1(NO_ROW, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2)),
    INT("gl_MaxGeometryInputComponents", GLSL_LIMIT_MAX_GEOMETRY_INPUT_COMPONENTS, GEOMETRY_GATE),
    INT("gl_MaxGeometryOutputComponents", GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_COMPONENTS, GEOMETRY_GATE),
    INT("gl_MaxGeometryTextureImageUnits", GLSL_LIMIT_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS, GEOMETRY_GATE),
    INT("gl_MaxGeometryOutputVertices", GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_VERTICES, GEOMETRY_GATE),
    INT("gl_MaxGeometryTotalOutputComponents", GLSL_LIMIT_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, GEOMETRY_GATE),
    INT("gl_MaxGeometryUniformComponents", GLSL_LIMIT_MAX_GEOMETRY_UNIFORM_COMPONENTS, GEOMETRY_GATE),
    {"gl_MaxGeometryVaryingComponents", GLSL_LIMIT_MAX_GEOMETRY_VARYING_COMPONENTS, 0, GLSL_TYPE_INT, 0,
     GEOMETRY_GATE, {NO_ROW, DESKTOP, 0, {0, 0, 0}}},
    {"gl_MaxComputeWorkGroupCount", GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_COUNT, 0, GLSL_TYPE_IVEC3, 0,
     COMPUTE_GATE, NONE},
    {"gl_MaxComputeWorkGroupSize", GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE, 0, GLSL_TYPE_IVEC3, 0, COMPUTE_GATE,
     NONE},
    INT("gl_MaxComputeUniformComponents", GLSL_LIMIT_MAX_COMPUTE_UNIFORM_COMPONENTS, COMPUTE_GATE),
    INT("gl_MaxComputeTextureImageUnits", GLSL_LIMIT_MAX_COMPUTE_TEXTURE_IMAGE_UNITS, COMPUTE_GATE),
    INT("gl_MaxTessControlInputComponents", GLSL_LIMIT_MAX_TESS_CONTROL_INPUT_COMPONENTS, TESSELLATION_GATE),
    INT("gl_MaxTessControlOutputComponents", GLSL_LIMIT_MAX_TESS_CONTROL_OUTPUT_COMPONENTS, TESSELLATION_GATE),
    INT("gl_MaxTessControlTextureImageUnits", GLSL_LIMIT_MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS, TESSELLATION_GATE),
    INT("gl_MaxTessControlUniformComponents", GLSL_LIMIT_MAX_TESS_CONTROL_UNIFORM_COMPONENTS, TESSELLATION_GATE),
    INT("gl_MaxTessControlTotalOutputComponents", GLSL_LIMIT_MAX_TESS_CONTROL_TOTAL_OUTPUT_COMPONENTS,
        TESSELLATION_GATE),
    INT("gl_MaxTessEvaluationInputComponents", GLSL_LIMIT_MAX_TESS_EVALUATION_INPUT_COMPONENTS, TESSELLATION_GATE),
    INT("gl_MaxTessEvaluationOutputComponents", GLSL_LIMIT_MAX_TESS_EVALUATION_OUTPUT_COMPONENTS, TESSELLATION_GATE),
    INT("gl_MaxTessEvaluationTextureImageUnits", GLSL_LIMIT_MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS,
        TESSELLATION_GATE),
    INT("gl_MaxTessEvaluationUniformComponents", GLSL_LIMIT_MAX_TESS_EVALUATION_UNIFORM_COMPONENTS,
        TESSELLATION_GATE),
    INT("gl_MaxTessPatchComponents", GLSL_LIMIT_MAX_TESS_PATCH_COMPONENTS, TESSELLATION_GATE),
    INT("gl_MaxPatchVertices", GLSL_LIMIT_MAX_PATCH_VERTICES, TESSELLATION_GATE),
    INT("gl_MaxTessGenLevel", GLSL_LIMIT_MAX_TESS_GEN_LEVEL, TESSELLATION_GATE),
};

// The marker in place of a limit entry makes BuiltInConstantValue return the value stored in the
// constant itself. The row is one that no version opens, which leaves the extension to decide.
#define SHADING_RATE(name, value) \
	{name, GLSL_CONSTANT_FIXED_VALUE, value, GLSL_TYPE_INT, 0, \
	 ROW_EXT1(GLSL_ROW_EXTENSION_ONLY, GLSL_EXT_EXT_FRAGMENT_SHADING_RATE), NONE}

// Each flag is a separate bit, so a vertical and a horizontal rate combine by OR: 2 vertical and 2
// horizontal pixels give 1 | 4 = 5.
static const GLSLBuiltInConstant kasShadingRate[] = {
    SHADING_RATE("gl_ShadingRateFlag2VerticalPixelsEXT", 1),
    SHADING_RATE("gl_ShadingRateFlag4VerticalPixelsEXT", 2),
    SHADING_RATE("gl_ShadingRateFlag2HorizontalPixelsEXT", 4),
    SHADING_RATE("gl_ShadingRateFlag4HorizontalPixelsEXT", 8),
};

// The gate of gl_VerticesIn has neither row nor extension, so the language alone decides: it
// exists in every desktop version and never in ES.
static const GLSLBuiltInConstant kasGeometry[] = {
    {"gl_VerticesIn", GLSL_LIMIT_GEOMETRY_INPUT_VERTICES, 0, GLSL_TYPE_INT, 0, {NO_ROW, DESKTOP, 0, {0, 0, 0}}, NONE},
    INT("gl_MaxViewports", GLSL_LIMIT_MAX_VIEWPORTS,
        ROW_EXT2(GLSL_ROW_VIEWPORT_INDEX, GLSL_EXT_ARB_VIEWPORT_ARRAY, GLSL_EXT_OES_VIEWPORT_ARRAY)),
};

// The value is a uvec3 read from three consecutive limits, and its precision is high whatever the
// driver's integer precision is.
static const GLSLBuiltInConstant kasCompute[] = {
    {"gl_WorkGroupSize", GLSL_LIMIT_WORK_GROUP_SIZE, 0, GLSL_TYPE_UVEC3, GLSL_PRECISION_HIGH, COMPUTE_GATE, NONE},
};

// The last two entries are one limit under two names. Their further gates name different
// languages, so a shader sees gl_MaxCombinedShaderOutputResources in ES or
// gl_MaxCombinedImageUnitsAndFragmentOutputs on desktop, but not both.
static const GLSLBuiltInConstant kasImage[] = {
    INT("gl_MaxImageUnits", GLSL_LIMIT_MAX_IMAGE_UNITS, IMAGE_GATE),
    INT("gl_MaxImageSamples", GLSL_LIMIT_MAX_IMAGE_SAMPLES, IMAGE_GATE),
    INT("gl_MaxVertexImageUniforms", GLSL_LIMIT_MAX_VERTEX_IMAGE_UNIFORMS, IMAGE_GATE),
    INT("gl_MaxFragmentImageUniforms", GLSL_LIMIT_MAX_FRAGMENT_IMAGE_UNIFORMS, IMAGE_GATE),
    INT("gl_MaxComputeImageUniforms", GLSL_LIMIT_MAX_COMPUTE_IMAGE_UNIFORMS, IMAGE_GATE),
    INT("gl_MaxGeometryImageUniforms", GLSL_LIMIT_MAX_GEOMETRY_IMAGE_UNIFORMS, IMAGE_GATE),
    INT("gl_MaxTessControlImageUniforms", GLSL_LIMIT_MAX_TESS_CONTROL_IMAGE_UNIFORMS, IMAGE_GATE),
    INT("gl_MaxTessEvaluationImageUniforms", GLSL_LIMIT_MAX_TESS_EVALUATION_IMAGE_UNIFORMS, IMAGE_GATE),
    INT("gl_MaxCombinedImageUniforms", GLSL_LIMIT_MAX_COMBINED_IMAGE_UNIFORMS, IMAGE_GATE),
    {"gl_MaxCombinedShaderOutputResources", GLSL_LIMIT_MAX_COMBINED_SHADER_OUTPUT_RESOURCES, 0, GLSL_TYPE_INT, 0,
     IMAGE_GATE, {NO_ROW, ES, 0, {0, 0, 0}}},
    {"gl_MaxCombinedImageUnitsAndFragmentOutputs", GLSL_LIMIT_MAX_COMBINED_SHADER_OUTPUT_RESOURCES, 0, GLSL_TYPE_INT,
     0, IMAGE_GATE, {NO_ROW, DESKTOP, 0, {0, 0, 0}}},
};

// Medium precision is set here explicitly, so the driver's integer precision does not apply to the
// atomic-counter limits.
#define ATOMIC(name, entry) {name, entry, 0, GLSL_TYPE_INT, GLSL_PRECISION_MEDIUM, ATOMIC_GATE, NONE}
// For limits that belong to two features at once. Atomic counters must be available and the
// further gate must be open too.
#define ATOMIC_GATED(name, entry, further) \
	{name, entry, 0, GLSL_TYPE_INT, GLSL_PRECISION_MEDIUM, ATOMIC_GATE, further}
// Differs from GEOMETRY_GATE in also accepting the ARB geometry extension.
#define ATOMIC_GEOMETRY_GATE \
	ROW_EXT3(GLSL_ROW_GEOMETRY_SHADER, GLSL_EXT_ARB_GEOMETRY_SHADER4, GLSL_EXT_EXT_GEOMETRY_SHADER, GLSL_EXT_OES_GEOMETRY_SHADER)

// The geometry and tessellation entries come last and need their stage as well. With atomic
// counters available but no tessellation, gl_MaxVertexAtomicCounters exists and
// gl_MaxTessControlAtomicCounters does not.
static const GLSLBuiltInConstant kasAtomicCounter[] = {
    ATOMIC("gl_MaxVertexAtomicCounters", GLSL_LIMIT_MAX_VERTEX_ATOMIC_COUNTERS),
    ATOMIC("gl_MaxFragmentAtomicCounters", GLSL_LIMIT_MAX_FRAGMENT_ATOMIC_COUNTERS),
    ATOMIC("gl_MaxComputeAtomicCounters", GLSL_LIMIT_MAX_COMPUTE_ATOMIC_COUNTERS),
    ATOMIC("gl_MaxCombinedAtomicCounters", GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTERS),
    ATOMIC("gl_MaxVertexAtomicCounterBuffers", GLSL_LIMIT_MAX_VERTEX_ATOMIC_COUNTER_BUFFERS),
    ATOMIC("gl_MaxFragmentAtomicCounterBuffers", GLSL_LIMIT_MAX_FRAGMENT_ATOMIC_COUNTER_BUFFERS),
    ATOMIC("gl_MaxComputeAtomicCounterBuffers", GLSL_LIMIT_MAX_COMPUTE_ATOMIC_COUNTER_BUFFERS),
    ATOMIC("gl_MaxCombinedAtomicCounterBuffers", GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTER_BUFFERS),
    ATOMIC("gl_MaxAtomicCounterBindings", GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS),
    ATOMIC("gl_MaxAtomicCounterBufferSize", GLSL_LIMIT_MAX_ATOMIC_COUNTER_BUFFER_SIZE),
    ATOMIC_GATED("gl_MaxGeometryAtomicCounters", GLSL_LIMIT_MAX_GEOMETRY_ATOMIC_COUNTERS, ATOMIC_GEOMETRY_GATE),
    ATOMIC_GATED("gl_MaxGeometryAtomicCounterBuffers", GLSL_LIMIT_MAX_GEOMETRY_ATOMIC_COUNTER_BUFFERS,
                 ATOMIC_GEOMETRY_GATE),
    ATOMIC_GATED("gl_MaxTessControlAtomicCounters", GLSL_LIMIT_MAX_TESS_CONTROL_ATOMIC_COUNTERS, TESSELLATION_GATE),
    ATOMIC_GATED("gl_MaxTessEvaluationAtomicCounters", GLSL_LIMIT_MAX_TESS_EVALUATION_ATOMIC_COUNTERS,
                 TESSELLATION_GATE),
    ATOMIC_GATED("gl_MaxTessControlAtomicCounterBuffers", GLSL_LIMIT_MAX_TESS_CONTROL_ATOMIC_COUNTER_BUFFERS,
                 TESSELLATION_GATE),
    ATOMIC_GATED("gl_MaxTessEvaluationAtomicCounterBuffers", GLSL_LIMIT_MAX_TESS_EVALUATION_ATOMIC_COUNTER_BUFFERS,
                 TESSELLATION_GATE),
};

// Pairs a table with its length, since the tables differ in size and the pointer alone does not
// carry it.
struct ConstantGroup
{
	const GLSLBuiltInConstant *psEntries;
	uint32_t ui32Count;
};

// The argument must be the array itself; with a pointer, sizeof would measure the pointer and the
// count would be wrong.
#define GROUP(array) {array, sizeof(array) / sizeof(array[0])}

// Indexed by GLSLBuiltInConstantGroup, so the tables must stand in the order of that enumeration:
// index 4, GLSL_CONSTANTS_IMAGE, has to be kasImage. A group added to the enumeration without a
// table here still compiles and gets a null pointer and a count of 0.
static const ConstantGroup kasGroups[GLSL_CONSTANT_GROUP_COUNT] = {
    GROUP(kasEveryStage), GROUP(kasShadingRate), GROUP(kasGeometry),
    GROUP(kasCompute),    GROUP(kasImage),       GROUP(kasAtomicCounter),
};

// The result points into static tables, so it stays valid for the whole run and is not to be
// freed.
const GLSLBuiltInConstant *GetBuiltInConstants(uint32_t eGroup, uint32_t *pui32Count)
{
	// An unknown group yields null together with a count of 0, so a caller that loops by the count
	// does nothing.
	if (eGroup >= GLSL_CONSTANT_GROUP_COUNT)
	{
		*pui32Count = 0;
		return nullptr;
	}
	*pui32Count = kasGroups[eGroup].ui32Count;
	return kasGroups[eGroup].psEntries;
}
// clang-format on

bool IsEmptyGate(const GLSLBuiltInGate *psGate)
{
	// The language is tested too, because a gate may consist of it alone. The further gate of
	// gl_MaxGeometryVaryingComponents has no row and no extension, yet it is not empty since it
	// names desktop.
	return psGate->ui16Row == GLSL_GATE_NO_ROW && psGate->ui8ExtensionCount == 0 &&
	       psGate->ui8Language == GLSL_GATE_ANY_LANGUAGE;
}

// Returns a pointer instead of a value so that scalars and vectors are handled alike: 4 bytes for
// an int, 12 for any other type. For gl_MaxComputeWorkGroupCount the caller reads three integers,
// beginning at the named entry. The pointer leads into the caller's limits or into a static table,
// so it must not be used after the limits are gone.
const int32_t *BuiltInConstantValue(const GLSLBuiltInConstant *psConstant, const GLSLBuiltInLimits aiLimits,
                                    uint32_t *pui32ValueSize)
{
	*pui32ValueSize = psConstant->eTypeSpecifier == GLSL_TYPE_INT ? 4u : 12u;
	// Tested before the array is indexed, because the marker 0xFFFFFFFF is no position in the
	// limits.
	if (psConstant->ui32LimitEntry == GLSL_CONSTANT_FIXED_VALUE)
	{
		// There is room for a single integer here, so a constant with a fixed value has to be of
		// type int.
		return &psConstant->i32FixedValue;
	}
	// A vector's three components must be neighbours in the limits, in component order.
	return &aiLimits[psConstant->ui32LimitEntry];
}

uint32_t BuiltInConstantPrecision(const GLSLBuiltInConstant *psConstant, const GLSLBuiltInPrecisions *psPrecisions)
{
	// An entry's own precision wins and 0 means none was given. Constants made with INT thus
	// follow the driver, while those made with ATOMIC stay at medium.
	return psConstant->ePrecision != 0 ? psConstant->ePrecision : psPrecisions->eInteger;
}
