#include "glsl/sema/constant_determinant.h"

#include <cmath>

#include "glsl/sema/types.h"

namespace
{

/* One Leibniz term of the 4 x 4 expansion: its entries in increasing order. */
struct Term
{
	uint8_t a, b, c, d;
};

// clang-format off
const Term kasAdded[] = {
	{0, 5, 10, 15}, {0, 7, 9, 14}, {1, 4, 11, 14}, {1, 6, 8, 15}, {1, 7, 10, 12}, {2, 4, 9, 15},
	{2, 5, 11, 12}, {2, 7, 8, 13}, {3, 4, 10, 13}, {3, 5, 8, 14}, {3, 6, 9, 12},
};
const Term kasSubtracted[] = {
	{0, 5, 11, 14}, {0, 6, 9, 15}, {0, 7, 10, 13}, {1, 4, 10, 15}, {1, 6, 11, 12}, {1, 7, 8, 14},
	{2, 4, 11, 13}, {2, 5, 8, 15}, {2, 7, 9, 12}, {3, 4, 9, 14}, {3, 5, 10, 12}, {3, 6, 8, 13},
};
// clang-format on

} // namespace

/* The expansion for an n x n matrix, n 2 to 4; 0 for any other n. */
template <typename T>
static T Determinant(const T *m, uint32_t ui32Size)
{
	switch (ui32Size)
	{
	case 2:
		return std::fma(m[0], m[3], -(m[1] * m[2]));
	case 3:
	{
		T f = m[1] * m[5] * m[6];
		f = std::fma(m[0] * m[4], m[8], f);
		f = std::fma(m[2] * m[3], m[7], f);
		f = std::fma(-(m[0] * m[5]), m[7], f);
		f = std::fma(-(m[1] * m[3]), m[8], f);
		f = std::fma(-(m[2] * m[4]), m[6], f);
		return f;
	}
	case 4:
	{
		T f = m[0] * m[6] * m[11] * m[13];
		for (const Term &t : kasAdded)
		{
			f = std::fma(m[t.a] * m[t.b] * m[t.c], m[t.d], f);
		}
		for (const Term &t : kasSubtracted)
		{
			f = std::fma(-(m[t.a] * m[t.b] * m[t.c]), m[t.d], f);
		}
		return f;
	}
	default:
		return T(0);
	}
}

/* The size of a square matrix type of the given base type; 0 for any other type. */
static uint32_t SquareSize(uint32_t eTypeSpecifier, uint32_t eBaseType)
{
	const uint32_t ui32Columns = ShapeColumns(eTypeSpecifier);
	const bool bSquare = ui32Columns >= 2 && ShapeRows(eTypeSpecifier) == ui32Columns;
	return bSquare && TypeInfo(eTypeSpecifier).eBaseType == eBaseType ? ui32Columns : 0u;
}

float ConstantDeterminant(const float *m, uint32_t eTypeSpecifier)
{
	return Determinant(m, SquareSize(eTypeSpecifier, GLSL_TYPE_FLOAT));
}

double ConstantDeterminant(const double *m, uint32_t eTypeSpecifier)
{
	return Determinant(m, SquareSize(eTypeSpecifier, GLSL_TYPE_DOUBLE));
}
