/*
 * The built-in constants that tell a shader the resource limits of the
 * driver compiling it (gl_Max* and a few others). No value is fixed in the
 * compiler: each constant names the entry of the caller's GLSLBuiltInLimits
 * (glsl_compiler.h) that it is read from when the built-ins are declared,
 * with its type, precision and the gate that makes it exist.
 */
#ifndef GLINTOR_GLSL_BUILTIN_LIMITS_H
#define GLINTOR_GLSL_BUILTIN_LIMITS_H

#include <cstdint>

#include "glsl_compiler.h"

/* A gate: a version-gating row and up to three extensions, any of which
 * opens it (with neither, the gate is open), in one language only when
 * ui8Language is not "any". */
#define GLSL_GATE_NO_ROW 0xFFFFu
#define GLSL_GATE_ANY_LANGUAGE 0xFFu

struct GLSLBuiltInGate
{
	uint16_t ui16Row;               /* GLSL_GATE_NO_ROW: only the extensions open it */
	uint8_t ui8Language;            /* GLSL_LANGUAGE_* or GLSL_GATE_ANY_LANGUAGE */
	uint8_t ui8ExtensionCount;
	uint8_t aui8Extensions[3];
};

/* Where a constant's value comes from. */
#define GLSL_CONSTANT_FIXED_VALUE 0xFFFFFFFFu

struct GLSLBuiltInConstant
{
	const char *pszName;
	uint32_t ui32LimitEntry;        /* GLSLBuiltInLimitEntry, or GLSL_CONSTANT_FIXED_VALUE */
	int32_t i32FixedValue;          /* the value when it is fixed */
	uint32_t eTypeSpecifier;        /* int, ivec3 or uvec3 */
	uint32_t ePrecision;            /* 0: the driver's integer precision */
	GLSLBuiltInGate sGate;
	GLSLBuiltInGate sFurtherGate;   /* must be open too; no row and no extension: none */
};

/* The groups, each declared at its own point of the built-in declarations. */
enum GLSLBuiltInConstantGroup : uint32_t
{
	GLSL_CONSTANTS_EVERY_STAGE = 0,  /* after the stage's own variables */
	GLSL_CONSTANTS_SHADING_RATE,     /* fixed values, after the group above */
	GLSL_CONSTANTS_GEOMETRY,         /* inside the geometry stage's block */
	GLSL_CONSTANTS_COMPUTE,          /* inside the compute stage's block; declared even when not named */
	GLSL_CONSTANTS_IMAGE,            /* with the image functions */
	GLSL_CONSTANTS_ATOMIC_COUNTER,   /* with the atomic-counter functions */
	GLSL_CONSTANT_GROUP_COUNT
};

/* The constants of a group, in declaration order. */
const GLSLBuiltInConstant *GetBuiltInConstants(uint32_t eGroup, uint32_t *pui32Count);

/* True when the gate has nothing to test (a further gate left empty). */
bool IsEmptyGate(const GLSLBuiltInGate *psGate);

/* The value to copy into the constant (ui32ValueSize bytes) and its precision. */
const int32_t *BuiltInConstantValue(const GLSLBuiltInConstant *psConstant, const GLSLBuiltInLimits aiLimits,
                                    uint32_t *pui32ValueSize);
uint32_t BuiltInConstantPrecision(const GLSLBuiltInConstant *psConstant, const GLSLBuiltInPrecisions *psPrecisions);

#endif /* GLINTOR_GLSL_BUILTIN_LIMITS_H */
