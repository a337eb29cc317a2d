/*
 * Compact rows of built-in function overloads. One row names a function and
 * a set of types; the row is expanded into one overload per type of the set,
 * with the placeholders of its return and parameter codes replaced by that
 * type or a type derived from it. This keeps the several thousand overloads
 * as a few hundred rows.
 */
#ifndef GLINTOR_GLSL_BUILTIN_FUNCTION_ROWS_H
#define GLINTOR_GLSL_BUILTIN_FUNCTION_ROWS_H

#include <cstddef>
#include <cstdint>

#include "builtin_declarations.h"

/* Placeholders, in the type byte of a code (type specifiers end at 122). */
enum : uint32_t
{
	BT_X = 200,       /* the type of the set */
	BT_SCALAR,        /* its component type */
	BT_BVEC,          /* the bool, int, uint, float and double types with */
	BT_IVEC,          /* as many components */
	BT_UVEC,
	BT_VEC,
	BT_DVEC,
	BT_TEXEL,         /* vec4, ivec4 or uvec4 by the kind of a sampler or image */
	BT_TEXEL_SCALAR,  /* float, int or uint by that kind */
	BT_TRANSPOSE,     /* the transposed matrix type */
};

/* Numbers of the extensions that gate built-ins (rows of the extension table). */
enum : uint32_t
{
	EXT_ARB_TEXTURE_RECTANGLE = 0,
	EXT_ARB_DRAW_INSTANCED = 2,
	EXT_ARB_GEOMETRY_SHADER4 = 3,
	EXT_ARB_SHADER_BIT_ENCODING = 8,
	EXT_ARB_TEXTURE_CUBE_MAP_ARRAY = 9,
	EXT_ARB_TEXTURE_QUERY_LOD = 10,
	EXT_ARB_SHADER_TEXTURE_LOD = 11,
	EXT_ARB_TEXTURE_GATHER = 12,
	EXT_ARB_GPU_SHADER5 = 13,
	EXT_ARB_GPU_SHADER_FP64 = 14,
	EXT_ARB_SHADER_IMAGE_LOAD_STORE = 17,
	EXT_ARB_SHADER_ATOMIC_COUNTERS = 18,
	EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT = 19,
	EXT_ARB_SAMPLE_SHADING = 22,
	EXT_ARB_SHADER_IMAGE_SIZE = 23,
	EXT_ARB_SHADING_LANGUAGE_420PACK = 24,
	EXT_ARB_COMPUTE_SHADER = 25,
	EXT_ARB_TESSELLATION_SHADER = 26,
	EXT_ARB_VIEWPORT_ARRAY = 27,
	EXT_KHR_SUBGROUP_BASIC = 32,
	EXT_KHR_SUBGROUP_VOTE = 33,
	EXT_KHR_SUBGROUP_ARITHMETIC = 34,
	EXT_KHR_SUBGROUP_BALLOT = 35,
	EXT_KHR_SUBGROUP_SHUFFLE = 36,
	EXT_KHR_SUBGROUP_SHUFFLE_RELATIVE = 37,
	EXT_KHR_SUBGROUP_CLUSTERED = 38,
	EXT_KHR_SUBGROUP_QUAD = 39,
	EXT_OES_GEOMETRY_SHADER = 40,
	EXT_OES_SHADER_IMAGE_ATOMIC = 43,
	EXT_OES_SAMPLE_VARIABLES = 44,
	EXT_OES_SHADER_MULTISAMPLE_INTERPOLATION = 46,
	EXT_OES_TEXTURE_CUBE_MAP_ARRAY = 47,
	EXT_OES_SHADER_IO_BLOCKS = 48,
	EXT_OES_TEXTURE_BUFFER = 49,
	EXT_OES_GPU_SHADER5 = 50,
	EXT_OES_TESSELLATION_SHADER = 51,
	EXT_OES_TEXTURE_3D = 53,
	EXT_EXT_SHADER_TEXTURE_LOD = 54,
	EXT_EXT_TEXTURE_ARRAY = 55,
	EXT_EXT_SHADOW_SAMPLERS = 58,
	EXT_EXT_SHADER_IO_BLOCKS = 59,
	EXT_EXT_TEXTURE_CUBE_MAP_ARRAY = 60,
	EXT_EXT_GEOMETRY_SHADER = 61,
	EXT_EXT_TESSELLATION_SHADER = 63,
	EXT_EXT_GPU_SHADER5 = 65,
	EXT_EXT_TEXTURE_BUFFER = 66,
	EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE = 67,
	EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2 = 68,
	EXT_EXT_PRIMITIVE_BOUNDING_BOX = 69,
	EXT_EXT_YUV_TARGET = 71,
	EXT_EXT_SHADER_GROUP_VOTE = 72,
	EXT_EXT_TEXTURE_SHADOW_LOD = 76,
	EXT_EXT_SHADER_INTEGER_MIX = 77,
	EXT_EXT_FRAGMENT_SHADING_RATE = 78,
	EXT_OES_STANDARD_DERIVATIVES = 79,
	EXT_OES_EGL_IMAGE_EXTERNAL = 81,
	EXT_OES_EGL_IMAGE_EXTERNAL_ESSL3 = 82,
	EXT_OES_VIEWPORT_ARRAY = 83,
	EXT_ZUL_SHADER_GAMMA = 85,
	EXT_OVR_MULTIVIEW = 87,
	EXT_OVR_MULTIVIEW2 = 88,
	EXT_ARM_FRAMEBUFFER_FETCH_DEPTH_STENCIL = 89,
	EXT_ZUL_TILE_REGION_PROTECTION = 90,
	EXT_NV_DRAW_INSTANCED = 91,
	EXT_ARB_SHADER_TEXTURE_IMAGE_SAMPLES = 92,
	EXT_ARB_TEXTURE_QUERY_LEVELS = 93,
	EXT_ARB_SPARSE_TEXTURE2 = 94,
	EXT_ARB_SPARSE_TEXTURE_CLAMP = 95,
	EXT_EXT_GPU_SHADER4 = 96,
};

/* Type specifiers named by the rows. */
enum : uint32_t
{
	BT_VOID = 1, BT_DOUBLE = 2, BT_DVEC2, BT_DVEC3, BT_DVEC4,
	BT_FLOAT = 6, BT_VEC2, BT_VEC3, BT_VEC4,
	BT_INT = 10, BT_IVEC2, BT_IVEC3, BT_IVEC4,
	BT_UINT = 14, BT_UVEC2, BT_UVEC3, BT_UVEC4,
	BT_BOOL = 18, BT_BVEC2, BT_BVEC3, BT_BVEC4,
	BT_ATOMIC_UINT = 119, BT_THIS = 120,
	BT_YUV_CSC_STANDARD = 85,
};

#define BT_OUT(code) GLSL_PARAMETER_OUT(code)
#define BT_INOUT(code) GLSL_PARAMETER_INOUT(code)

#define GLSL_BUILT_IN_MAX_PARAMETERS 8u
#define GLSL_BUILT_IN_MAX_SET 11u

struct GLSLTypeSet
{
	uint8_t ui8Count;
	uint8_t aui8Types[GLSL_BUILT_IN_MAX_SET];
};

struct GLSLFunctionRow
{
	uint16_t ui16Id;
	const char *pszName;
	GLSLTypeSet sSet;
	uint32_t ui32Return;
	uint32_t aui32Parameters[GLSL_BUILT_IN_MAX_PARAMETERS];     /* a 0 code ends the list */
	const char *apszNames[GLSL_BUILT_IN_MAX_PARAMETERS];
};

/* Type sets of the non-opaque functions. */
constexpr GLSLTypeSet kGenType = {4, {6, 7, 8, 9}};
constexpr GLSLTypeSet kGenDType = {4, {2, 3, 4, 5}};
constexpr GLSLTypeSet kGenIType = {4, {10, 11, 12, 13}};
constexpr GLSLTypeSet kGenUType = {4, {14, 15, 16, 17}};
constexpr GLSLTypeSet kGenBType = {4, {18, 19, 20, 21}};
constexpr GLSLTypeSet kVec = {3, {7, 8, 9}};
constexpr GLSLTypeSet kDVec = {3, {3, 4, 5}};
constexpr GLSLTypeSet kIVec = {3, {11, 12, 13}};
constexpr GLSLTypeSet kUVec = {3, {15, 16, 17}};
constexpr GLSLTypeSet kBVec = {3, {19, 20, 21}};
constexpr GLSLTypeSet kNoSet = {1, {0}};

inline constexpr GLSLTypeSet OneType(uint32_t eType)
{
	return GLSLTypeSet{1, {static_cast<uint8_t>(eType)}};
}

/* Declares one row (overloads in the order of its set). */
void DeclareFunctionRow(GLSLBuiltInBuilder *psBuilder, const GLSLFunctionRow &sRow,
                        uint32_t eMethodKind = GLSL_METHOD_NONE);

template <size_t N>
void DeclareFunctionRows(GLSLBuiltInBuilder *psBuilder, const GLSLFunctionRow (&asRows)[N])
{
	for (size_t i = 0; i < N; i++)
	{
		DeclareFunctionRow(psBuilder, asRows[i]);
	}
}

/* An enabled extension alone (a gate that no version opens). */
bool IsBuiltInExtensionEnabled(GLSLBuiltInBuilder *psBuilder, uint32_t ui32Extension);

#endif /* GLINTOR_GLSL_BUILTIN_FUNCTION_ROWS_H */
