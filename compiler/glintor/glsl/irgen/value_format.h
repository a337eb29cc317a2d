/*
 * Value-format codes: how a declared value is stored between stages, from
 * its precision and type. The front end compares the codes of the members of
 * one structure; the program interface uses them as slot formats.
 */
#ifndef GLINTOR_GLSL_IRGEN_VALUE_FORMAT_H
#define GLINTOR_GLSL_IRGEN_VALUE_FORMAT_H

#include <cstdint>

struct GLSLCompilerPrivateState;

/* Codes: 17 full precision, 18 reduced precision, 65 and 66 their forms for
 * values with the auxiliary type bit (bit 2 of the type's auxiliary word). */
uint16_t GetValueFormatCode(const GLSLCompilerPrivateState *psPrivate, uint32_t ePrecision, bool bAuxiliaryBit,
                            bool bInteger);

/* The value-format setting of the compile in progress
 * (GLSLCompilerPrivateState::sValueFormat). */
struct GLSLValueFormatSettings
{
	uint8_t ui8ForceHighPrecision; /* every value is stored at full precision */
};

#endif /* GLINTOR_GLSL_IRGEN_VALUE_FORMAT_H */
