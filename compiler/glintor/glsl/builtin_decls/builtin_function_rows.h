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

#include "glsl/builtin_decls/builtin_declarations.h"
#include "glsl/extensions.h"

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
