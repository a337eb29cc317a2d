/*
 * Lists whose numbers the outside world fixes (version rows, token codes,
 * extensions) write each number once, beside its name, in a .def file; the
 * enum and the table are both expanded from it. The check below proves at
 * build time that a list runs without gaps or reordering, so that a row's
 * position in its table is its number.
 */
#ifndef GLINTOR_GLSL_FIXED_NUMBERING_H
#define GLINTOR_GLSL_FIXED_NUMBERING_H

#include <cstddef>
#include <cstdint>

/* True when the numbers run first, first + 1, ... with no gap. */
template <size_t N>
constexpr bool IsNumberedInOrder(const uint32_t (&aui32Numbers)[N], uint32_t ui32First)
{
	for (size_t i = 0; i < N; i++)
	{
		if (aui32Numbers[i] != ui32First + i)
		{
			return false;
		}
	}
	return true;
}

#endif /* GLINTOR_GLSL_FIXED_NUMBERING_H */
