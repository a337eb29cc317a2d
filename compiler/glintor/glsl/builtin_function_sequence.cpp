/*
 * The order in which constructors and built-in functions are declared, with
 * the gate of each group. The texture and image functions live in a file of
 * their own.
 */
#include <cstdio>

#include "../api/compiler_private_state.h"
#include "builtin_function_rows.h"
#include "builtin_limits.h"
#include "extensions.h"
#include "types.h"
#include "version_gating.h"

namespace
{

// X and S keep the rows short. With X = vec3, S becomes float; for the scalar entry of a set, X
// and S are the same type.
#define X BT_X
#define S BT_SCALAR

// Each row over kGenType gives four overloads, from float to vec4. The two atan rows share id 7
// and differ in their parameter count.
const GLSLFunctionRow kAngleFunctions[] = {
	{0, "radians", kGenType, X, {X}, {"degrees"}},
	{1, "degrees", kGenType, X, {X}, {"radians"}},
	{2, "sin", kGenType, X, {X}, {"angle"}},
	{3, "cos", kGenType, X, {X}, {"angle"}},
	{4, "tan", kGenType, X, {X}, {"angle"}},
	{5, "asin", kGenType, X, {X}, {"x"}},
	{6, "acos", kGenType, X, {X}, {"x"}},
	{7, "atan", kGenType, X, {X}, {"y_over_x"}},
	{7, "atan", kGenType, X, {X, X}, {"y", "x"}},
};

// Separate from the angle functions because DeclareBuiltInFunctions puts this table behind the
// version 130 row.
const GLSLFunctionRow kHyperbolicFunctions[] = {
	{71, "sinh", kGenType, X, {X}, {"x"}},  {72, "cosh", kGenType, X, {X}, {"x"}},
	{73, "tanh", kGenType, X, {X}, {"x"}},  {74, "asinh", kGenType, X, {X}, {"x"}},
	{75, "acosh", kGenType, X, {X}, {"x"}}, {76, "atanh", kGenType, X, {X}, {"x"}},
};

const GLSLFunctionRow kExponentialFunctions[] = {
	{8, "pow", kGenType, X, {X, X}, {"x", "y"}}, {9, "exp", kGenType, X, {X}, {"x"}},
	{10, "log", kGenType, X, {X}, {"x"}},        {11, "exp2", kGenType, X, {X}, {"x"}},
	{12, "log2", kGenType, X, {X}, {"x"}},       {13, "sqrt", kGenType, X, {X}, {"x"}},
	{14, "inversesqrt", kGenType, X, {X}, {"x"}},
};

// Reuses ids 13 and 14 of the float rows, so these add overloads to the same functions instead of
// new functions.
const GLSLFunctionRow kDoubleRoots[] = {
	{13, "sqrt", kGenDType, X, {X}, {"x"}},
	{14, "inversesqrt", kGenDType, X, {X}, {"x"}},
};

/* The common functions over one scalar family: gen is the generic set, vec
 * the vector set of the same family. */
#define COMMON_ROWS(gen, vec)                                                                   \
	{20, "mod", gen, X, {X, S}, {"x", "y"}}, {20, "mod", vec, X, {X, X}, {"x", "y"}},            \
	{21, "min", gen, X, {X, S}, {"x", "y"}}, {21, "min", vec, X, {X, X}, {"x", "y"}},            \
	{22, "max", gen, X, {X, S}, {"x", "y"}}, {22, "max", vec, X, {X, X}, {"x", "y"}},            \
	{23, "clamp", vec, X, {X, X, X}, {"x", "minVal", "maxVal"}},                                 \
	{23, "clamp", gen, X, {X, S, S}, {"x", "minVal", "maxVal"}}

// The scalar and vector sets are split to avoid duplicates. The min row {X, S} over kGenType
// already gives min(float, float), so the {X, X} row runs over kVec only; together they make 4 + 3
// = 7 overloads. Using kGenType in both would declare the scalar form twice. The mix, step and
// smoothstep rows follow the same rule.
const GLSLFunctionRow kCommonFunctions[] = {
	{15, "abs", kGenType, X, {X}, {"x"}},
	{16, "sign", kGenType, X, {X}, {"x"}},
	{17, "floor", kGenType, X, {X}, {"x"}},
	{18, "ceil", kGenType, X, {X}, {"x"}},
	{19, "fract", kGenType, X, {X}, {"x"}},
	COMMON_ROWS(kGenType, kVec),
	{24, "mix", kVec, X, {X, X, X}, {"x", "y", "a"}},
	{24, "mix", kGenType, X, {X, X, S}, {"x", "y", "a"}},
	{25, "step", kVec, X, {X, X}, {"edge", "x"}},
	{25, "step", kGenType, X, {S, X}, {"edge", "x"}},
	{26, "smoothstep", kVec, X, {X, X, X}, {"edge0", "edge1", "x"}},
	{26, "smoothstep", kGenType, X, {S, S, X}, {"edge0", "edge1", "x"}},
};

// Adds int and uint overloads under the ids of the float functions, again with the scalar form in
// just one row of each pair. The mix row takes a bool selector per component: for vec3 it is
// mix(vec3, vec3, bvec3), and for float the selector is a plain bool, which keeps it distinct from
// the interpolating mix.
const GLSLFunctionRow kCommonFunctions130[] = {
	{15, "abs", kGenIType, X, {X}, {"x"}},
	{16, "sign", kGenIType, X, {X}, {"x"}},
	{67, "trunc", kGenType, X, {X}, {"x"}},
	{68, "round", kGenType, X, {X}, {"x"}},
	{69, "roundEven", kGenType, X, {X}, {"x"}},
	{70, "modf", kGenType, X, {X, BT_OUT(X)}, {"x", "i"}},
	{21, "min", kGenIType, X, {X, S}, {"x", "y"}},
	{21, "min", kIVec, X, {X, X}, {"x", "y"}},
	{21, "min", kGenUType, X, {X, S}, {"x", "y"}},
	{21, "min", kUVec, X, {X, X}, {"x", "y"}},
	{22, "max", kGenIType, X, {X, S}, {"x", "y"}},
	{22, "max", kIVec, X, {X, X}, {"x", "y"}},
	{22, "max", kGenUType, X, {X, S}, {"x", "y"}},
	{22, "max", kUVec, X, {X, X}, {"x", "y"}},
	{23, "clamp", kIVec, X, {X, X, X}, {"x", "minVal", "maxVal"}},
	{23, "clamp", kGenIType, X, {X, S, S}, {"x", "minVal", "maxVal"}},
	{23, "clamp", kUVec, X, {X, X, X}, {"x", "minVal", "maxVal"}},
	{23, "clamp", kGenUType, X, {X, S, S}, {"x", "minVal", "maxVal"}},
	{24, "mix", kGenType, X, {X, X, BT_BVEC}, {"x", "y", "a"}},
	{65, "isnan", kGenType, BT_BVEC, {X}, {"x"}},
	{66, "isinf", kGenType, BT_BVEC, {X}, {"x"}},
};

// The double counterparts of both common tables in one list, since a single fp64 gate covers them.
// Ids match the float rows; a new double overload must take over the id of its float function.
const GLSLFunctionRow kDoubleCommonFunctions[] = {
	{15, "abs", kGenDType, X, {X}, {"x"}},
	{16, "sign", kGenDType, X, {X}, {"x"}},
	{17, "floor", kGenDType, X, {X}, {"x"}},
	{67, "trunc", kGenDType, X, {X}, {"x"}},
	{68, "round", kGenDType, X, {X}, {"x"}},
	{69, "roundEven", kGenDType, X, {X}, {"x"}},
	{18, "ceil", kGenDType, X, {X}, {"x"}},
	{19, "fract", kGenDType, X, {X}, {"x"}},
	{20, "mod", kGenDType, X, {X, S}, {"x", "y"}},
	{20, "mod", kDVec, X, {X, X}, {"x", "y"}},
	{70, "modf", kGenDType, X, {X, BT_OUT(X)}, {"x", "i"}},
	{21, "min", kGenDType, X, {X, S}, {"x", "y"}},
	{21, "min", kDVec, X, {X, X}, {"x", "y"}},
	{22, "max", kGenDType, X, {X, S}, {"x", "y"}},
	{22, "max", kDVec, X, {X, X}, {"x", "y"}},
	{23, "clamp", kDVec, X, {X, X, X}, {"x", "minVal", "maxVal"}},
	{23, "clamp", kGenDType, X, {X, S, S}, {"x", "minVal", "maxVal"}},
	{24, "mix", kDVec, X, {X, X, X}, {"x", "y", "a"}},
	{24, "mix", kGenDType, X, {X, X, S}, {"x", "y", "a"}},
	{24, "mix", kGenDType, X, {X, X, BT_BVEC}, {"x", "y", "a"}},
	{25, "step", kDVec, X, {X, X}, {"edge", "x"}},
	{25, "step", kGenDType, X, {S, X}, {"edge", "x"}},
	{26, "smoothstep", kDVec, X, {X, X, X}, {"edge0", "edge1", "x"}},
	{26, "smoothstep", kGenDType, X, {S, S, X}, {"edge0", "edge1", "x"}},
	{65, "isnan", kGenDType, BT_BVEC, {X}, {"x"}},
	{66, "isinf", kGenDType, BT_BVEC, {X}, {"x"}},
};

// The result changes family but keeps the component count: floatBitsToInt(vec3) returns ivec3, and
// intBitsToFloat(ivec3) returns vec3.
const GLSLFunctionRow kBitEncodingFunctions[] = {
	{91, "floatBitsToInt", kGenType, BT_IVEC, {X}, {"value"}},
	{92, "floatBitsToUint", kGenType, BT_UVEC, {X}, {"value"}},
	{93, "intBitsToFloat", kGenIType, BT_VEC, {X}, {"value"}},
	{94, "uintBitsToFloat", kGenUType, BT_VEC, {X}, {"value"}},
};

const GLSLFunctionRow kGammaFunctions[] = {
	{107, "gammacomp", kGenType, X, {X}, {"value"}},
	{108, "gammaexp", kGenType, X, {X}, {"value"}},
};

// kNoSet holds a single entry of type 0, so such a row expands exactly once. Its codes must
// therefore be concrete types, never X or S, which would have no real type to stand for.
const GLSLFunctionRow kPack2x16Functions[] = {
	{97, "packSnorm2x16", kNoSet, BT_UINT, {BT_VEC2}, {"v"}},
	{98, "unpackSnorm2x16", kNoSet, BT_VEC2, {BT_UINT}, {"p"}},
	{99, "packUnorm2x16", kNoSet, BT_UINT, {BT_VEC2}, {"v"}},
	{100, "unpackUnorm2x16", kNoSet, BT_VEC2, {BT_UINT}, {"p"}},
};

// Not merged with the 2x16 table because the half-float pair is tested against a version row of
// its own.
const GLSLFunctionRow kPackHalfFunctions[] = {
	{101, "packHalf2x16", kNoSet, BT_UINT, {BT_VEC2}, {"v"}},
	{102, "unpackHalf2x16", kNoSet, BT_VEC2, {BT_UINT}, {"p"}},
};

// cross exists for three components only, so it cannot run over the generic set and takes its
// concrete type as the second macro argument. The S returns reduce a vector to its component type:
// dot(dvec3, dvec3) gives double.
#define GEOMETRIC_ROWS(gen, vec3)                                                   \
	{27, "length", gen, S, {X}, {"x"}}, {28, "distance", gen, S, {X, X}, {"p0", "p1"}}, \
	{29, "dot", gen, S, {X, X}, {"x", "y"}},                                         \
	{30, "cross", kNoSet, vec3, {vec3, vec3}, {"x", "y"}},                           \
	{31, "normalize", gen, X, {X}, {"x"}},                                           \
	{33, "faceforward", gen, X, {X, X, X}, {"N", "I", "Nref"}},                      \
	{34, "reflect", gen, X, {X, X}, {"I", "N"}},                                     \
	{35, "refract", gen, X, {X, X, S}, {"I", "N", "eta"}}

const GLSLFunctionRow kGeometricFunctions[] = {GEOMETRIC_ROWS(kGenType, BT_VEC3)};
const GLSLFunctionRow kDoubleGeometricFunctions[] = {GEOMETRIC_ROWS(kGenDType, BT_DVEC3)};

// Takes a vector set, not a generic one, because scalars are compared with operators in GLSL. The
// result has one bool per component, so lessThan(uvec3, uvec3) returns bvec3.
#define RELATIONAL_ROWS(vec)                                                       \
	{39, "lessThan", vec, BT_BVEC, {X, X}, {"x", "y"}},                              \
	{40, "lessThanEqual", vec, BT_BVEC, {X, X}, {"x", "y"}},                         \
	{41, "greaterThan", vec, BT_BVEC, {X, X}, {"x", "y"}},                           \
	{42, "greaterThanEqual", vec, BT_BVEC, {X, X}, {"x", "y"}},                      \
	{43, "equal", vec, BT_BVEC, {X, X}, {"x", "y"}}, {44, "notEqual", vec, BT_BVEC, {X, X}, {"x", "y"}}

// Float and int rows are interleaved per function, which fixes the overload order. Bool vectors
// appear for equal and notEqual but not for the ordering comparisons, and any, all and not take
// bool vectors alone.
const GLSLFunctionRow kRelationalFunctions[] = {
	{39, "lessThan", kVec, BT_BVEC, {X, X}, {"x", "y"}},
	{39, "lessThan", kIVec, BT_BVEC, {X, X}, {"x", "y"}},
	{40, "lessThanEqual", kVec, BT_BVEC, {X, X}, {"x", "y"}},
	{40, "lessThanEqual", kIVec, BT_BVEC, {X, X}, {"x", "y"}},
	{41, "greaterThan", kVec, BT_BVEC, {X, X}, {"x", "y"}},
	{41, "greaterThan", kIVec, BT_BVEC, {X, X}, {"x", "y"}},
	{42, "greaterThanEqual", kVec, BT_BVEC, {X, X}, {"x", "y"}},
	{42, "greaterThanEqual", kIVec, BT_BVEC, {X, X}, {"x", "y"}},
	{43, "equal", kVec, BT_BVEC, {X, X}, {"x", "y"}},
	{43, "equal", kIVec, BT_BVEC, {X, X}, {"x", "y"}},
	{43, "equal", kBVec, BT_BVEC, {X, X}, {"x", "y"}},
	{44, "notEqual", kVec, BT_BVEC, {X, X}, {"x", "y"}},
	{44, "notEqual", kIVec, BT_BVEC, {X, X}, {"x", "y"}},
	{44, "notEqual", kBVec, BT_BVEC, {X, X}, {"x", "y"}},
	{45, "any", kBVec, BT_BOOL, {X}, {"x"}},
	{46, "all", kBVec, BT_BOOL, {X}, {"x"}},
	{47, "not", kBVec, X, {X}, {"x"}},
};
const GLSLFunctionRow kUnsignedRelationalFunctions[] = {RELATIONAL_ROWS(kUVec)};
const GLSLFunctionRow kDoubleRelationalFunctions[] = {RELATIONAL_ROWS(kDVec)};

const GLSLFunctionRow kDerivativeFunctions[] = {
	{58, "dFdx", kGenType, X, {X}, {"p"}},
	{59, "dFdy", kGenType, X, {X}, {"p"}},
	{60, "fwidth", kGenType, X, {X}, {"p"}},
};

const GLSLFunctionRow kGroupVoteFunctions[] = {
	{169, "anyInvocationEXT", kNoSet, BT_BOOL, {BT_BOOL}, {"value"}},
	{170, "allInvocationsEXT", kNoSet, BT_BOOL, {BT_BOOL}, {"value"}},
	{171, "allInvocationsEqualEXT", kNoSet, BT_BOOL, {BT_BOOL}, {"value"}},
};

// The exponent is an int type as wide as the value, also for doubles: frexp(dvec2, out ivec2)
// returns dvec2.
#define FREXP_ROWS(gen)                                                  \
	{143, "frexp", gen, X, {X, BT_OUT(BT_IVEC)}, {"x", "exp"}},           \
	{144, "ldexp", gen, X, {X, BT_IVEC}, {"x", "exp"}}

const GLSLFunctionRow kFrexpFunctions[] = {FREXP_ROWS(kGenType)};
// Carries the double fma as well, so it needs only the fp64 gate; the float fma has its own gate
// and the same id 142.
const GLSLFunctionRow kDoubleFmaFrexpFunctions[] = {
	{142, "fma", kGenDType, X, {X, X, X}, {"a", "b", "c"}},
	FREXP_ROWS(kGenDType),
};

const GLSLFunctionRow kPack4x8Functions[] = {
	{161, "packSnorm4x8", kNoSet, BT_UINT, {BT_VEC4}, {"v"}},
	{162, "unpackSnorm4x8", kNoSet, BT_VEC4, {BT_UINT}, {"p"}},
	{163, "packUnorm4x8", kNoSet, BT_UINT, {BT_VEC4}, {"v"}},
	{164, "unpackUnorm4x8", kNoSet, BT_VEC4, {BT_UINT}, {"p"}},
};

// Signed and unsigned overloads normally share an id, but findMSB uses 150 for int and 151 for
// uint, and the extended multiplications are likewise 154 and 155. Keep these pairs apart when
// editing. The counting and searching functions return int types even for uint input:
// bitCount(uvec2) gives ivec2.
const GLSLFunctionRow kIntegerFunctions[] = {
	{145, "bitfieldExtract", kGenIType, X, {X, BT_INT, BT_INT}, {"value", "offset", "bits"}},
	{145, "bitfieldExtract", kGenUType, X, {X, BT_INT, BT_INT}, {"value", "offset", "bits"}},
	{146, "bitfieldInsert", kGenIType, X, {X, X, BT_INT, BT_INT}, {"value", "insert", "offset", "bits"}},
	{146, "bitfieldInsert", kGenUType, X, {X, X, BT_INT, BT_INT}, {"value", "insert", "offset", "bits"}},
	{147, "bitfieldReverse", kGenIType, X, {X}, {"value"}},
	{147, "bitfieldReverse", kGenUType, X, {X}, {"value"}},
	{148, "bitCount", kGenIType, BT_IVEC, {X}, {"value"}},
	{148, "bitCount", kGenUType, BT_IVEC, {X}, {"value"}},
	{149, "findLSB", kGenIType, BT_IVEC, {X}, {"value"}},
	{149, "findLSB", kGenUType, BT_IVEC, {X}, {"value"}},
	{150, "findMSB", kGenIType, BT_IVEC, {X}, {"value"}},
	{151, "findMSB", kGenUType, BT_IVEC, {X}, {"value"}},
	{152, "uaddCarry", kGenUType, X, {X, X, BT_OUT(X)}, {"x", "y", "carry"}},
	{153, "usubBorrow", kGenUType, X, {X, X, BT_OUT(X)}, {"x", "y", "borrow"}},
	{154, "umulExtended", kGenUType, BT_VOID, {X, X, BT_OUT(X), BT_OUT(X)}, {"x", "y", "msb", "lsb"}},
	{155, "imulExtended", kGenIType, BT_VOID, {X, X, BT_OUT(X), BT_OUT(X)}, {"x", "y", "msb", "lsb"}},
};

// The offset is a vec2 whatever the width of the interpolant, so it is a concrete type and not a
// placeholder.
const GLSLFunctionRow kInterpolationFunctions[] = {
	{156, "interpolateAtCentroid", kGenType, X, {X}, {"interpolant"}},
	{157, "interpolateAtSample", kGenType, X, {X, BT_INT}, {"interpolant", "sample"}},
	{158, "interpolateAtOffset", kGenType, X, {X, BT_VEC2}, {"interpolant", "offset"}},
};

// The result width comes from the function name and not from the argument: noise3(float) and
// noise3(vec4) both return vec3.
const GLSLFunctionRow kNoiseFunctions[] = {
	{61, "noise1", kGenType, BT_FLOAT, {X}, {"x"}},
	{62, "noise2", kGenType, BT_VEC2, {X}, {"x"}},
	{63, "noise3", kGenType, BT_VEC3, {X}, {"x"}},
	{64, "noise4", kGenType, BT_VEC4, {X}, {"x"}},
};

// memoryBarrier, id 125, is missing here because it is declared apart, under the image gate, and
// so can exist without compute support.
const GLSLFunctionRow kComputeBarriers[] = {
	{126, "memoryBarrierAtomicCounter", kNoSet, BT_VOID, {}, {}},
	{127, "memoryBarrierBuffer", kNoSet, BT_VOID, {}, {}},
	{128, "memoryBarrierImage", kNoSet, BT_VOID, {}, {}},
	{129, "memoryBarrierShared", kNoSet, BT_VOID, {}, {}},
	{130, "groupMemoryBarrier", kNoSet, BT_VOID, {}, {}},
};

// Overloads are declared in set order, so uint comes before int here, unlike in the integer tables
// above.
constexpr GLSLTypeSet kAtomicTypes = {2, {BT_UINT, BT_INT}};
// The first parameter is inout because the functions modify memory in place; the GLSL result is
// the value held before the operation. In atomicCompSwap the compare value comes before the new
// data.
const GLSLFunctionRow kAtomicFunctions[] = {
	{134, "atomicAdd", kAtomicTypes, X, {BT_INOUT(X), X}, {"mem", "data"}},
	{135, "atomicMin", kAtomicTypes, X, {BT_INOUT(X), X}, {"mem", "data"}},
	{136, "atomicMax", kAtomicTypes, X, {BT_INOUT(X), X}, {"mem", "data"}},
	{137, "atomicAnd", kAtomicTypes, X, {BT_INOUT(X), X}, {"mem", "data"}},
	{138, "atomicOr", kAtomicTypes, X, {BT_INOUT(X), X}, {"mem", "data"}},
	{139, "atomicXor", kAtomicTypes, X, {BT_INOUT(X), X}, {"mem", "data"}},
	{140, "atomicExchange", kAtomicTypes, X, {BT_INOUT(X), X}, {"mem", "data"}},
	{141, "atomicCompSwap", kAtomicTypes, X, {BT_INOUT(X), X, X}, {"mem", "compare", "data"}},
};

const GLSLFunctionRow kAtomicCounterFunctions[] = {
	{131, "atomicCounterIncrement", kNoSet, BT_UINT, {BT_ATOMIC_UINT}, {"counter"}},
	{132, "atomicCounterDecrement", kNoSet, BT_UINT, {BT_ATOMIC_UINT}, {"counter"}},
	{133, "atomicCounter", kNoSet, BT_UINT, {BT_ATOMIC_UINT}, {"counter"}},
};

const GLSLFunctionRow kDoublePackFunctions[] = {
	{95, "packDouble2x32", kNoSet, BT_DOUBLE, {BT_UVEC2}, {"v"}},
	{96, "unpackDouble2x32", kNoSet, BT_UVEC2, {BT_DOUBLE}, {"v"}},
};

const GLSLFunctionRow kYuvFunctions[] = {
	{172, "rgb_2_yuv", kNoSet, BT_VEC3, {BT_VEC3, BT_YUV_CSC_STANDARD}, {"rgb", "conv_standard"}},
	{173, "yuv_2_rgb", kNoSet, BT_VEC3, {BT_VEC3, BT_YUV_CSC_STANDARD}, {"yuv", "conv_standard"}},
};

// Extends the bool-selected mix to int, uint and bool values under id 24, for instance mix(bvec2,
// bvec2, bvec2). It has a separate gate because the float form comes with the version 130
// functions.
const GLSLFunctionRow kIntegerMixFunctions[] = {
	{24, "mix", kGenIType, X, {X, X, BT_BVEC}, {"x", "y", "a"}},
	{24, "mix", kGenUType, X, {X, X, BT_BVEC}, {"x", "y", "a"}},
	{24, "mix", kGenBType, X, {X, X, BT_BVEC}, {"x", "y", "a"}},
};

/* Subgroup functions: the type families they are declared over. */
const GLSLTypeSet kAllFamilies[] = {kGenType, kGenIType, kGenUType, kGenBType, kGenDType};
// Leaves out bool, which has no add, multiply, min or max.
const GLSLTypeSet kArithmeticFamilies[] = {kGenType, kGenIType, kGenUType, kGenDType};
// Leaves out float and double, which have no bitwise operations.
const GLSLTypeSet kBitwiseFamilies[] = {kGenIType, kGenUType, kGenBType};

/* One row per family, in the order of the families. */
template <size_t N>
void DeclareOverFamilies(GLSLBuiltInBuilder *psBuilder, const GLSLTypeSet (&asFamilies)[N], uint32_t ui32Id,
                         const char *pszName, uint32_t ui32Return, uint32_t ui32Second, const char *pszSecond)
{
	for (size_t i = 0; i < N; i++)
	{
		// A ui32Second of 0 ends the parameter list, so the row then has one parameter and
		// pszSecond may be null. With BT_UINT, subgroupShuffle over kGenType becomes float(float
		// value, uint id) up to vec4(vec4 value, uint id).
		GLSLFunctionRow sRow = {static_cast<uint16_t>(ui32Id), pszName, asFamilies[i], ui32Return, {X, ui32Second},
		                        {"value", pszSecond}};
		DeclareFunctionRow(psBuilder, sRow);
	}
}

// The caller has already tested the subgroup gate, so the basic functions are declared without a
// further test. The later groups look at their own extension bit directly, with no version row
// involved.
void DeclareSubgroupFunctions(GLSLBuiltInBuilder *psBuilder)
{
	GLSLCompilerPrivateState *psPrivate = psBuilder->psPrivate;
	const uint32_t *pui32Enabled = psPrivate->sExtensionState.sSets.aui32Enabled;
	// Id 177 is left out: DeclareSubgroupVariables declares subgroupMemoryBarrierShared under it
	// for compute shaders.
	const GLSLFunctionRow kBasic[] = {
		{174, "subgroupBarrier", kNoSet, BT_VOID, {}, {}},
		{175, "subgroupMemoryBarrier", kNoSet, BT_VOID, {}, {}},
		{176, "subgroupMemoryBarrierBuffer", kNoSet, BT_VOID, {}, {}},
		{178, "subgroupMemoryBarrierImage", kNoSet, BT_VOID, {}, {}},
		{179, "subgroupElect", kNoSet, BT_BOOL, {}, {}},
	};
	DeclareFunctionRows(psBuilder, kBasic);

	if (IsExtensionBitSet(pui32Enabled, GLSL_EXT_KHR_SHADER_SUBGROUP_VOTE))
	{
		const GLSLFunctionRow kVote[] = {
			{180, "subgroupAll", kNoSet, BT_BOOL, {BT_BOOL}, {"value"}},
			{181, "subgroupAny", kNoSet, BT_BOOL, {BT_BOOL}, {"value"}},
		};
		DeclareFunctionRows(psBuilder, kVote);
		// One bool for the whole value, whatever its component count, so the return is BT_BOOL and
		// not BT_BVEC.
		DeclareOverFamilies(psBuilder, kAllFamilies, 182, "subgroupAllEqual", BT_BOOL, 0, nullptr);
	}
	if (IsExtensionBitSet(pui32Enabled, GLSL_EXT_KHR_SHADER_SUBGROUP_BALLOT))
	{
		DeclareOverFamilies(psBuilder, kAllFamilies, 183, "subgroupBroadcast", X, BT_UINT, "id");
		DeclareOverFamilies(psBuilder, kAllFamilies, 184, "subgroupBroadcastFirst", X, 0, nullptr);
		// A ballot is always a uvec4 bit mask here, so these rows have concrete types and need no
		// families.
		const GLSLFunctionRow kBallot[] = {
			{185, "subgroupBallot", kNoSet, BT_UVEC4, {BT_BOOL}, {"value"}},
			{186, "subgroupInverseBallot", kNoSet, BT_BOOL, {BT_UVEC4}, {"value"}},
			{187, "subgroupBallotBitExtract", kNoSet, BT_BOOL, {BT_UVEC4, BT_UINT}, {"value", "index"}},
			{188, "subgroupBallotBitCount", kNoSet, BT_UINT, {BT_UVEC4}, {"value"}},
			{189, "subgroupBallotInclusiveBitCount", kNoSet, BT_UINT, {BT_UVEC4}, {"value"}},
			{190, "subgroupBallotExclusiveBitCount", kNoSet, BT_UINT, {BT_UVEC4}, {"value"}},
			{191, "subgroupBallotFindLSB", kNoSet, BT_UINT, {BT_UVEC4}, {"value"}},
			{192, "subgroupBallotFindMSB", kNoSet, BT_UINT, {BT_UVEC4}, {"value"}},
		};
		DeclareFunctionRows(psBuilder, kBallot);
	}
	if (IsExtensionBitSet(pui32Enabled, GLSL_EXT_KHR_SHADER_SUBGROUP_SHUFFLE))
	{
		DeclareOverFamilies(psBuilder, kAllFamilies, 193, "subgroupShuffle", X, BT_UINT, "id");
		DeclareOverFamilies(psBuilder, kAllFamilies, 194, "subgroupShuffleXor", X, BT_UINT, "mask");
	}
	if (IsExtensionBitSet(pui32Enabled, GLSL_EXT_KHR_SHADER_SUBGROUP_SHUFFLE_RELATIVE))
	{
		DeclareOverFamilies(psBuilder, kAllFamilies, 195, "subgroupShuffleUp", X, BT_UINT, "delta");
		DeclareOverFamilies(psBuilder, kAllFamilies, 196, "subgroupShuffleDown", X, BT_UINT, "delta");
	}
	// Order matters twice: the position is part of the function id, and the first four names are
	// treated as arithmetic, the last three as bitwise.
	static const char *const apszOperations[] = {"Add", "Mul", "Min", "Max", "And", "Or", "Xor"};
	static const char *const apszScans[] = {"subgroup", "subgroupInclusive", "subgroupExclusive"};
	if (IsExtensionBitSet(pui32Enabled, GLSL_EXT_KHR_SHADER_SUBGROUP_ARITHMETIC))
	{
		for (uint32_t ui32Scan = 0; ui32Scan < 3; ui32Scan++)
		{
			for (uint32_t ui32Op = 0; ui32Op < 7; ui32Op++)
			{
				char acName[40];
				// The longest names, such as subgroupInclusiveAdd, have 20 characters and fit with
				// their terminator. The buffer lasts for one iteration only.
				snprintf(acName, sizeof(acName), "%s%s", apszScans[ui32Scan], apszOperations[ui32Op]);
				// Seven ids per scan, from 197 to 217. subgroupInclusiveMin (scan 1, operation 2)
				// gets 197 + 7 + 2 = 206. The clustered functions start at 218, right after this
				// block, so an eighth operation would collide with them.
				const uint32_t ui32Id = 197 + ui32Scan * 7 + ui32Op;
				if (ui32Op < 4)
				{
					DeclareOverFamilies(psBuilder, kArithmeticFamilies, ui32Id, acName, X, 0, nullptr);
				}
				else
				{
					DeclareOverFamilies(psBuilder, kBitwiseFamilies, ui32Id, acName, X, 0, nullptr);
				}
			}
		}
	}
	if (IsExtensionBitSet(pui32Enabled, GLSL_EXT_KHR_SHADER_SUBGROUP_CLUSTERED))
	{
		// Ids 218 to 224, directly before the quad functions at 225. These forms take an extra
		// uint cluster size, but split into arithmetic and bitwise families at the same index as
		// the scans.
		for (uint32_t ui32Op = 0; ui32Op < 7; ui32Op++)
		{
			char acName[40];
			snprintf(acName, sizeof(acName), "subgroupClustered%s", apszOperations[ui32Op]);
			if (ui32Op < 4)
			{
				DeclareOverFamilies(psBuilder, kArithmeticFamilies, 218 + ui32Op, acName, X, BT_UINT, "clusterSize");
			}
			else
			{
				DeclareOverFamilies(psBuilder, kBitwiseFamilies, 218 + ui32Op, acName, X, BT_UINT, "clusterSize");
			}
		}
	}
	if (IsExtensionBitSet(pui32Enabled, GLSL_EXT_KHR_SHADER_SUBGROUP_QUAD))
	{
		DeclareOverFamilies(psBuilder, kAllFamilies, 225, "subgroupQuadBroadcast", X, BT_UINT, "id");
		DeclareOverFamilies(psBuilder, kAllFamilies, 226, "subgroupQuadSwapHorizontal", X, 0, nullptr);
		DeclareOverFamilies(psBuilder, kAllFamilies, 227, "subgroupQuadSwapVertical", X, 0, nullptr);
		DeclareOverFamilies(psBuilder, kAllFamilies, 228, "subgroupQuadSwapDiagonal", X, 0, nullptr);
	}
}

// The single test for double support, by version row or by ARB_gpu_shader_fp64. All double
// overloads in this sequence go through it, which keeps the types and their functions available
// together.
bool IsFp64Available(GLSLBuiltInBuilder *psBuilder)
{
	return IsBuiltInAvailable(psBuilder->psPrivate, GLSL_ROW_DOUBLES, {GLSL_EXT_ARB_GPU_SHADER_FP64});
}

// Scalars and vectors come first, family by family, then the float matrices and last the double
// matrices.
void DeclareConstructors(GLSLBuiltInBuilder *psBuilder)
{
	GLSLCompilerPrivateState *psPrivate = psBuilder->psPrivate;
	GLSLSymbolTable *psTable = psBuilder->psTable;
	struct Group
	{
		uint32_t ui32Row;   /* 0: the fp64 gate */
		uint32_t eFirst;
	};
	static const Group asVectorGroups[] = {
		{0, BT_DOUBLE},
		{GLSL_ROW_FLOAT_VECTOR_CONSTRUCTORS, BT_FLOAT},
		{GLSL_ROW_INT_VECTOR_CONSTRUCTORS, BT_INT},
		{GLSL_ROW_UINT_VECTOR_CONSTRUCTORS, BT_UINT},
		{GLSL_ROW_BOOL_VECTOR_CONSTRUCTORS, BT_BOOL},
	};
	for (const Group &sGroup : asVectorGroups)
	{
		// Row 0 is a marker and is not looked up as a row. It sends the double group to the fp64
		// test, which also accepts the extension.
		const bool bOpen =
			sGroup.ui32Row == 0 ? IsFp64Available(psBuilder) : IsBuiltInAvailable(psPrivate, sGroup.ui32Row);
		for (uint32_t i = 0; bOpen && i < 4; i++)
		{
			// Relies on a scalar and its vectors having consecutive type specifiers: BT_INT = 10
			// gives 10, 11, 12 and 13 for int to ivec4.
			DeclareBuiltInConstructor(psPrivate, psTable, sGroup.eFirst + i);
		}
	}
	for (uint32_t i = 0; i < 9; i++)
	{
		// Row and type advance together, so the nine matrix rows must stay in the order of the
		// matrix types. Each float matrix is gated separately, while the double matrices below
		// share one gate.
		if (IsBuiltInAvailable(psPrivate, GLSL_ROW_FIRST_MATRIX_CONSTRUCTOR + i))
		{
			DeclareBuiltInConstructor(psPrivate, psTable, GLSL_TYPE_FIRST_MAT + i);
		}
	}
	if (IsFp64Available(psBuilder))
	{
		for (uint32_t i = 0; i < 9; i++)
		{
			DeclareBuiltInConstructor(psPrivate, psTable, GLSL_TYPE_FIRST_DMAT + i);
		}
	}
}

/* outerProduct: matNxM(vecM c, vecN r), one declaration per N with M = 2, 3, 4. */
void DeclareOuterProducts(GLSLBuiltInBuilder *psBuilder, uint32_t eFirstMatrix, uint32_t eFirstVector)
{
	for (uint32_t ui32Columns = 2; ui32Columns <= 4; ui32Columns++)
	{
		// Only the id, the name and the parameter names of this row are used. A single placeholder
		// cannot describe two vectors of independent size, so the types are built below and passed
		// to DeclareBuiltInFunction directly.
		GLSLFunctionRow sRow = {38, "outerProduct", {3, {0, 0, 0}}, X, {}, {"c", "r"}};
		uint32_t aui32Returns[3];
		uint32_t aui32C[3];
		uint32_t aui32R[3];
		for (uint32_t ui32Rows = 2; ui32Rows <= 4; ui32Rows++)
		{
			// Matrix types are numbered by columns, then rows. For 3 columns and 2 rows the offset
			// is 1 * 3 + 0 = 3, that is mat3x2. With BT_FLOAT = 6, c becomes 6 + 2 - 1 = 7 (vec2)
			// and r becomes 6 + 3 - 1 = 8 (vec3).
			aui32Returns[ui32Rows - 2] = eFirstMatrix + (ui32Columns - 2) * 3 + (ui32Rows - 2);
			aui32C[ui32Rows - 2] = eFirstVector + ui32Rows - 1;
			aui32R[ui32Rows - 2] = eFirstVector + ui32Columns - 1;
		}
		// Types are passed per parameter and not per overload: entry k of each array, together
		// with entry k of the returns, forms overload k. The 3 and 2 in the call are the overload
		// and parameter counts.
		const uint32_t *apui32Parameters[2] = {aui32C, aui32R};
		DeclareBuiltInFunction(psBuilder->psPrivate, psBuilder->psTable, psBuilder->psNames, sRow.ui16Id,
		                       GLSL_METHOD_NONE, sRow.pszName, sRow.apszNames, 3, 2, aui32Returns, apui32Parameters);
	}
}

// With bPerTypeGate each matrix type is tested with the row of its constructor, so matrixCompMult
// appears exactly for the float matrices that can be constructed. Pass false when the caller has
// already opened the gate, as for doubles.
void DeclareMatrixFunctions(GLSLBuiltInBuilder *psBuilder, uint32_t eFirstMatrix, bool bPerTypeGate)
{
	for (uint32_t i = 0; i < 9; i++)
	{
		if (!bPerTypeGate || IsBuiltInAvailable(psBuilder->psPrivate, GLSL_ROW_FIRST_MATRIX_CONSTRUCTOR + i))
		{
			const GLSLFunctionRow sRow = {36, "matrixCompMult", OneType(eFirstMatrix + i), X, {X, X}, {"x", "y"}};
			DeclareFunctionRow(psBuilder, sRow);
		}
	}
}

// The return type is derived per matrix, so transpose(mat2x3) returns mat3x2. The gate is left to
// the caller.
void DeclareTransposes(GLSLBuiltInBuilder *psBuilder, uint32_t eFirstMatrix)
{
	for (uint32_t i = 0; i < 9; i++)
	{
		const GLSLFunctionRow sRow = {37, "transpose", OneType(eFirstMatrix + i), BT_TRANSPOSE, {X}, {"m"}};
		DeclareFunctionRow(psBuilder, sRow);
	}
}

// Positions of the 2x2, 3x3 and 4x4 types among the nine: for 3x3 the offset is (3 - 2) * 3 + (3 -
// 2) = 4.
const uint32_t kSquareMatrixOffsets[] = {0, 4, 8};

// Declares either inverse or determinant for the square matrices. A ui32Row of 0 means that the
// caller has done the gating. The id must fit the flag: 89 with false for inverse, 90 with true
// for determinant, which returns the component type.
void DeclareInverses(GLSLBuiltInBuilder *psBuilder, uint32_t eFirstMatrix, uint32_t ui32Row, uint32_t ui32Id,
                     bool bDeterminant)
{
	if (ui32Row != 0 && !IsBuiltInAvailable(psBuilder->psPrivate, ui32Row))
	{
		return;
	}
	for (uint32_t ui32Offset : kSquareMatrixOffsets)
	{
		const GLSLFunctionRow sRow = {static_cast<uint16_t>(ui32Id), bDeterminant ? "determinant" : "inverse",
		                              OneType(eFirstMatrix + ui32Offset), bDeterminant ? BT_SCALAR : X, {X}, {"m"}};
		DeclareFunctionRow(psBuilder, sRow);
	}
}

// Without subgroup support this returns quietly and the stage counts as valid. pbStageValid is
// only ever cleared, so the caller must set it to true beforehand.
void DeclareSubgroupSection(GLSLBuiltInBuilder *psBuilder, bool *pbStageValid)
{
	GLSLCompilerPrivateState *psPrivate = psBuilder->psPrivate;
	if (!IsBuiltInAvailable(psPrivate, GLSL_ROW_EXTENSION_ONLY,
	                        {GLSL_EXT_KHR_SHADER_SUBGROUP_BASIC, GLSL_EXT_KHR_SHADER_SUBGROUP_VOTE, GLSL_EXT_KHR_SHADER_SUBGROUP_ARITHMETIC,
	                         GLSL_EXT_KHR_SHADER_SUBGROUP_BALLOT, GLSL_EXT_KHR_SHADER_SUBGROUP_SHUFFLE, GLSL_EXT_KHR_SHADER_SUBGROUP_SHUFFLE_RELATIVE,
	                         GLSL_EXT_KHR_SHADER_SUBGROUP_CLUSTERED, GLSL_EXT_KHR_SHADER_SUBGROUP_QUAD}))
	{
		return;
	}
	if (!DeclareSubgroupVariables(psBuilder, false))
	{
		*pbStageValid = false;
		return;
	}
	// The masks need the ballot extension in addition to the section gate. They are declared
	// before the functions, and a stage failure here skips all functions of
	// DeclareSubgroupFunctions.
	if (IsExtensionBitSet(psPrivate->sExtensionState.sSets.aui32Enabled, GLSL_EXT_KHR_SHADER_SUBGROUP_BALLOT) &&
	    !DeclareSubgroupVariables(psBuilder, true))
	{
		*pbStageValid = false;
		return;
	}
	DeclareSubgroupFunctions(psBuilder);
}

} /* namespace */

// Declares the functions tied to one stage; stages without a case add nothing. The stream
// functions sit inside the geometry case because they need both that stage and their own gate.
void DeclareStageFunctions(GLSLBuiltInBuilder *psBuilder)
{
	switch (psBuilder->eStage)
	{
	case GLSL_SHADER_GEOMETRY:
	{
		const GLSLFunctionRow kGeometry[] = {
			{103, "EmitVertex", kNoSet, BT_VOID, {}, {}},
			{104, "EndPrimitive", kNoSet, BT_VOID, {}, {}},
		};
		DeclareFunctionRows(psBuilder, kGeometry);
		if (IsBuiltInAvailable(psBuilder->psPrivate, GLSL_ROW_STREAMS, {GLSL_EXT_ARB_GPU_SHADER5}))
		{
			const GLSLFunctionRow kStreams[] = {
				{159, "EmitStreamVertex", kNoSet, BT_VOID, {BT_INT}, {"stream"}},
				{160, "EndStreamPrimitive", kNoSet, BT_VOID, {BT_INT}, {"stream"}},
			};
			DeclareFunctionRows(psBuilder, kStreams);
		}
		break;
	}
	// Both stages share one barrier declaration with id 105.
	case GLSL_SHADER_COMPUTE:
	case GLSL_SHADER_TESSELLATION_CONTROL:
	{
		const GLSLFunctionRow sBarrier = {105, "barrier", kNoSet, BT_VOID, {}, {}};
		DeclareFunctionRow(psBuilder, sBarrier);
		break;
	}
	default:
		break;
	}
}

// Declares into the builder's table in a fixed order, each group behind its gate. False is
// returned only for a stage that the subgroup section rejects; what was declared before that point
// stays in the table.
bool DeclareBuiltInFunctions(GLSLBuiltInBuilder *psBuilder)
{
	GLSLCompilerPrivateState *psPrivate = psBuilder->psPrivate;
	bool bStageValid = true;

	DeclareConstructors(psBuilder);
	DeclareFunctionRows(psBuilder, kAngleFunctions);
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_VERSION_130_FUNCTIONS))
	{
		DeclareFunctionRows(psBuilder, kHyperbolicFunctions);
	}
	DeclareFunctionRows(psBuilder, kExponentialFunctions);
	if (IsFp64Available(psBuilder))
	{
		DeclareFunctionRows(psBuilder, kDoubleRoots);
	}
	DeclareFunctionRows(psBuilder, kCommonFunctions);
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_VERSION_130_FUNCTIONS))
	{
		DeclareFunctionRows(psBuilder, kCommonFunctions130);
	}
	if (IsFp64Available(psBuilder))
	{
		DeclareFunctionRows(psBuilder, kDoubleCommonFunctions);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_FLOAT_BIT_ENCODING, {GLSL_EXT_ARB_SHADER_BIT_ENCODING, GLSL_EXT_ARB_GPU_SHADER5}))
	{
		DeclareFunctionRows(psBuilder, kBitEncodingFunctions);
	}
	if (IsBuiltInExtensionEnabled(psBuilder, GLSL_EXT_ZUL_SHADER_GAMMA))
	{
		DeclareFunctionRows(psBuilder, kGammaFunctions);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_PACK_2X16))
	{
		DeclareFunctionRows(psBuilder, kPack2x16Functions);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_PACK_HALF))
	{
		DeclareFunctionRows(psBuilder, kPackHalfFunctions);
	}
	DeclareFunctionRows(psBuilder, kGeometricFunctions);
	if (IsFp64Available(psBuilder))
	{
		DeclareFunctionRows(psBuilder, kDoubleGeometricFunctions);
	}
	// Needs both the vertex stage and its version row. It takes no parameters, so there is a
	// single overload.
	if (psBuilder->eStage == GLSL_SHADER_VERTEX && IsBuiltInAvailable(psPrivate, GLSL_ROW_FTRANSFORM))
	{
		const GLSLFunctionRow sFtransform = {32, "ftransform", kNoSet, BT_VEC4, {}, {}};
		DeclareFunctionRow(psBuilder, sFtransform);
	}
	// Float matrices are tested type by type, since some shaders have only part of the nine.
	DeclareMatrixFunctions(psBuilder, GLSL_TYPE_FIRST_MAT, true);
	if (IsFp64Available(psBuilder))
	{
		DeclareMatrixFunctions(psBuilder, GLSL_TYPE_FIRST_DMAT, false);
		DeclareOuterProducts(psBuilder, GLSL_TYPE_FIRST_DMAT, BT_DOUBLE);
		DeclareTransposes(psBuilder, GLSL_TYPE_FIRST_DMAT);
		// Row 0 skips the test inside DeclareInverses, because the enclosing fp64 test has already
		// been passed.
		DeclareInverses(psBuilder, GLSL_TYPE_FIRST_DMAT, 0, 89, false);
		DeclareInverses(psBuilder, GLSL_TYPE_FIRST_DMAT, 0, 90, true);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_MATRIX_TRANSPOSE_OUTER_PRODUCT))
	{
		DeclareTransposes(psBuilder, GLSL_TYPE_FIRST_MAT);
		DeclareOuterProducts(psBuilder, GLSL_TYPE_FIRST_MAT, BT_FLOAT);
	}
	// inverse and determinant are tested against different rows, so one can be present without the
	// other.
	DeclareInverses(psBuilder, GLSL_TYPE_FIRST_MAT, GLSL_ROW_MATRIX_INVERSE, 89, false);
	DeclareInverses(psBuilder, GLSL_TYPE_FIRST_MAT, GLSL_ROW_MATRIX_TRANSPOSE_INVERSE, 90, true);
	DeclareFunctionRows(psBuilder, kRelationalFunctions);
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_VERSION_130_FUNCTIONS))
	{
		DeclareFunctionRows(psBuilder, kUnsignedRelationalFunctions);
	}
	if (IsFp64Available(psBuilder))
	{
		DeclareFunctionRows(psBuilder, kDoubleRelationalFunctions);
	}

	// Texture functions come between the relational and derivative groups; moving the call changes
	// the declaration order.
	DeclareTextureFunctions(psBuilder);

	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_DERIVATIVES, {GLSL_EXT_OES_STANDARD_DERIVATIVES}))
	{
		DeclareFunctionRows(psBuilder, kDerivativeFunctions);
	}
	// The float overloads only. The double ones come with kDoubleFmaFrexpFunctions under the fp64
	// gate, so the two sets can be open independently.
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_FMA, {GLSL_EXT_ARB_GPU_SHADER5, GLSL_EXT_EXT_GPU_SHADER5, GLSL_EXT_OES_GPU_SHADER5}))
	{
		const GLSLFunctionRow sFma = {142, "fma", kGenType, X, {X, X, X}, {"a", "b", "c"}};
		DeclareFunctionRow(psBuilder, sFma);
	}
	if (IsBuiltInExtensionEnabled(psBuilder, GLSL_EXT_EXT_SHADER_GROUP_VOTE))
	{
		DeclareFunctionRows(psBuilder, kGroupVoteFunctions);
	}
	/* The GLSL ES 3.10 set below repeats these names; whichever gate opens
	 * first declares them, so that an overload is never declared twice. */
	const bool bFrexp = IsBuiltInAvailable(psPrivate, GLSL_ROW_FREXP_LDEXP, {GLSL_EXT_ARB_GPU_SHADER5});
	if (bFrexp)
	{
		DeclareFunctionRows(psBuilder, kFrexpFunctions);
	}
	// The result is kept for the ES 3.10 block, which must know whether these tables have been
	// declared. It stands for the 4x8 packing functions as well as the integer functions.
	const bool bIntegers = IsBuiltInAvailable(psPrivate, GLSL_ROW_INTEGER_FUNCTIONS, {GLSL_EXT_ARB_GPU_SHADER5});
	if (bIntegers)
	{
		DeclareFunctionRows(psBuilder, kIntegerFunctions);
		DeclareFunctionRows(psBuilder, kPack4x8Functions);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_INTERPOLATION_FUNCTIONS, {GLSL_EXT_ARB_GPU_SHADER5, GLSL_EXT_OES_SHADER_MULTISAMPLE_INTERPOLATION}))
	{
		DeclareFunctionRows(psBuilder, kInterpolationFunctions);
	}
	if (IsFp64Available(psBuilder))
	{
		DeclareFunctionRows(psBuilder, kDoubleFmaFrexpFunctions);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_NOISE))
	{
		DeclareFunctionRows(psBuilder, kNoiseFunctions);
	}

	// Image functions come before the sparse texture functions and before the memory barriers
	// declared next.
	DeclareImageFunctions(psBuilder);
	DeclareSparseTextureFunctions(psBuilder);

	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_IMAGES, {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT}))
	{
		const GLSLFunctionRow sBarrier = {125, "memoryBarrier", kNoSet, BT_VOID, {}, {}};
		DeclareFunctionRow(psBuilder, sBarrier);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_COMPUTE_SHADER, {GLSL_EXT_ARB_COMPUTE_SHADER}))
	{
		DeclareFunctionRows(psBuilder, kComputeBarriers);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_BLOCK_BINDING, {GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT, GLSL_EXT_ARB_COMPUTE_SHADER}))
	{
		DeclareFunctionRows(psBuilder, kAtomicFunctions);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_ATOMIC_COUNTERS, {GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS}))
	{
		DeclareFunctionRows(psBuilder, kAtomicCounterFunctions);
		// The atomic counter limits share the gate of the functions. They go through the name
		// filter, so only constants whose names are in the set are added when there is one.
		DeclareBuiltInConstantGroup(psBuilder, GLSL_CONSTANTS_ATOMIC_COUNTER);
	}
	// The two tests below are independent: if an extension has opened the frexp gate but not the
	// integer one, only the integer and packing tables are added here.
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_ES310_FUNCTIONS))
	{
		/* The GLSL ES 3.10 set, with the ids of the desktop functions. */
		if (!bFrexp)
		{
			DeclareFunctionRows(psBuilder, kFrexpFunctions);
		}
		if (!bIntegers)
		{
			DeclareFunctionRows(psBuilder, kPack4x8Functions);
			DeclareFunctionRows(psBuilder, kIntegerFunctions);
		}
	}
	DeclareSubgroupSection(psBuilder, &bStageValid);
	// Stops here, so the double packing, YUV, integer mix and length groups below are not declared
	// for a rejected stage.
	if (!bStageValid)
	{
		return false;
	}
	if (IsFp64Available(psBuilder))
	{
		// Kept out of the other pack tables because both functions involve a double and need the
		// fp64 gate.
		DeclareFunctionRows(psBuilder, kDoublePackFunctions);
	}
	if (IsBuiltInExtensionEnabled(psBuilder, GLSL_EXT_EXT_YUV_TARGET))
	{
		DeclareExternalY2YFunctions(psBuilder);
		DeclareFunctionRows(psBuilder, kYuvFunctions);
	}
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_INTEGER_MIX, {GLSL_EXT_EXT_SHADER_INTEGER_MIX}))
	{
		DeclareFunctionRows(psBuilder, kIntegerMixFunctions);
	}
	// Outer condition for all length methods. For vectors and matrices the 420pack extension is
	// therefore not enough on its own; this row has to be open too.
	if (IsBuiltInAvailable(psPrivate, GLSL_ROW_LENGTH_METHODS))
	{
		if (IsBuiltInAvailable(psPrivate, GLSL_ROW_ARRAY_LENGTH_METHOD))
		{
			const GLSLFunctionRow sLength = {88, "length", kNoSet, BT_INT, {BT_THIS}, {"this"}};
			// The three length rows have the same name, return and BT_THIS parameter. The method
			// kind and the id (88, 165 or 166) are what tell the array, vector and matrix forms
			// apart, so the kind must not be left at its default.
			DeclareFunctionRow(psBuilder, sLength, GLSL_METHOD_ARRAY);
		}
		if (IsBuiltInAvailable(psPrivate, GLSL_ROW_VECTOR_LENGTH_METHOD, {GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK}))
		{
			const GLSLFunctionRow sVectorLength = {165, "length", kNoSet, BT_INT, {BT_THIS}, {"this"}};
			const GLSLFunctionRow sMatrixLength = {166, "length", kNoSet, BT_INT, {BT_THIS}, {"this"}};
			DeclareFunctionRow(psBuilder, sVectorLength, GLSL_METHOD_VECTOR);
			DeclareFunctionRow(psBuilder, sMatrixLength, GLSL_METHOD_MATRIX);
		}
	}
	return true;
}
