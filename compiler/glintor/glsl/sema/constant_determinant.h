/*
 * The determinant of a constant float or double matrix, evaluated in one fixed order
 * with fused multiply-adds, so that a folded determinant and a folded
 * inverse of the same matrix agree bit for bit on every host.
 */
#ifndef GLINTOR_GLSL_CONSTANT_DETERMINANT_H
#define GLINTOR_GLSL_CONSTANT_DETERMINANT_H

#include <cstdint>

/* pfMatrix: column-major entries of a mat2, mat3 or mat4; 0 for any other type. */
float ConstantDeterminant(const float *pfMatrix, uint32_t eTypeSpecifier);
/* pdMatrix: column-major entries of a dmat2, dmat3 or dmat4; 0 for any other type. */
double ConstantDeterminant(const double *pdMatrix, uint32_t eTypeSpecifier);

#endif /* GLINTOR_GLSL_CONSTANT_DETERMINANT_H */
