/*
 * The colour-conversion matrices between YUV and RGB, one table for the
 * constant folder and the translator.
 */
#ifndef GLINTOR_API_YUV_COEFFICIENTS_H
#define GLINTOR_API_YUV_COEFFICIENTS_H

#include <cstdint>

/* Conversion kinds. */
enum GLSLYUVConversionKind : uint32_t
{
	GLSL_YUV_TO_RGB_601 = 1,
	GLSL_YUV_TO_RGB_601_FULL = 2,
	GLSL_YUV_TO_RGB_709 = 3,
	GLSL_YUV_TO_RGB_709_FULL = 4,
	GLSL_YUV_TO_RGB_2020 = 5,
	GLSL_YUV_TO_RGB_2020_FULL = 6,
	GLSL_RGB_TO_YUV_601 = 7,
	GLSL_RGB_TO_YUV_601_FULL = 8,
	GLSL_RGB_TO_YUV_709 = 9,
};

/* Fills the 3 x 4 matrix in column order (columns for input components 0,
 * 1 and 2, then the constant column) and returns pfMatrix. Any kind outside
 * 1 to 9 gives kind 1. */
float *GetYUVConversionCoefficients(float *pfMatrix, uint32_t eKind);

#endif /* GLINTOR_API_YUV_COEFFICIENTS_H */
