/*
 * The built-in property table: what the call checks know of a built-in
 * function by id. Written as ranges of named ids, which is how the
 * properties fall.
 */
#include "glsl/builtin_decls/builtin_function_ids.h"

// Computes four independent flags for a function id by comparing it with spans of named ids, so
// nothing is stored between calls. The result rests on the numeric order of the ids: renumbering
// one, or inserting one inside a span, changes its flags without any edit here. Both ends of a
// span count as inside, and a span whose first id exceeds its last matches nothing.
static bool InRange(uint32_t ui32Id, uint32_t ui32First, uint32_t ui32Last)
{
	return ui32Id >= ui32First && ui32Id <= ui32Last;
}

// An id that no span or single test names is not an error; it gets false for all four flags.
GLSLBuiltInProperties BuiltInProperties(uint32_t ui32Id)
{
	GLSLBuiltInProperties sProperties{};
	// The flags may overlap: GLSL_BUILTIN_FWIDTH closes a span here and one for bNeedsDerivatives,
	// so both are true for it.
	sProperties.bFoldable = InRange(ui32Id, GLSL_BUILTIN_RADIANS, GLSL_BUILTIN_NORMALIZE) ||
	                        InRange(ui32Id, GLSL_BUILTIN_FACEFORWARD, GLSL_BUILTIN_NOT) ||
	                        InRange(ui32Id, GLSL_BUILTIN_DFDX, GLSL_BUILTIN_FWIDTH) ||
	                        InRange(ui32Id, GLSL_BUILTIN_ISNAN, GLSL_BUILTIN_ROUND_EVEN) ||
	                        InRange(ui32Id, GLSL_BUILTIN_SINH, GLSL_BUILTIN_ATANH) ||
	                        InRange(ui32Id, GLSL_BUILTIN_ARRAY_LENGTH, GLSL_BUILTIN_UNPACK_HALF_2X16) ||
	                        InRange(ui32Id, GLSL_BUILTIN_GAMMACOMP, GLSL_BUILTIN_GAMMAEXP) ||
	                        InRange(ui32Id, GLSL_BUILTIN_BITFIELD_EXTRACT, GLSL_BUILTIN_FIND_MSB_UINT) ||
	                        InRange(ui32Id, GLSL_BUILTIN_PACK_SNORM_4X8, GLSL_BUILTIN_MATRIX_LENGTH) ||
	                        InRange(ui32Id, GLSL_BUILTIN_RGB_2_YUV, GLSL_BUILTIN_YUV_2_RGB);
	// Ids tested singly keep their numeric neighbours out unless another term covers them.
	sProperties.bNeedsDerivatives =
		InRange(ui32Id, GLSL_BUILTIN_TEXTURE_CLAMP, GLSL_BUILTIN_TEXTURE_PROJ) ||
		InRange(ui32Id, GLSL_BUILTIN_TEXTURE_2D, GLSL_BUILTIN_FWIDTH) || ui32Id == GLSL_BUILTIN_TEXTURE_OFFSET ||
		ui32Id == GLSL_BUILTIN_TEXTURE_PROJ_OFFSET ||
		InRange(ui32Id, GLSL_BUILTIN_TEXTURE_PROJ_LOD_OFFSET, GLSL_BUILTIN_TEXTURE_PROJ_GRAD_OFFSET) ||
		ui32Id == GLSL_BUILTIN_TEXTURE || ui32Id == GLSL_BUILTIN_TEXTURE_QUERY_LOD ||
		InRange(ui32Id, GLSL_BUILTIN_INTERPOLATE_AT_CENTROID, GLSL_BUILTIN_INTERPOLATE_AT_OFFSET);
	// GLSL_BUILTIN_TEXTURE_PROJ_OFFSET and GLSL_BUILTIN_TEXTURE, single ids above, open whole
	// spans here, so the two lists can't be merged.
	sProperties.bOpaquePrecision =
		InRange(ui32Id, GLSL_BUILTIN_TEXTURE_CLAMP, GLSL_BUILTIN_TEXTURE_2D_PROJ) ||
		ui32Id == GLSL_BUILTIN_TEXTURE_OFFSET ||
		InRange(ui32Id, GLSL_BUILTIN_TEXTURE_PROJ_OFFSET, GLSL_BUILTIN_LAST_SAMPLER_PRECISION) ||
		InRange(ui32Id, GLSL_BUILTIN_TEXTURE, GLSL_BUILTIN_IMAGE_STORE);
	// The gamma span matches the one in bFoldable exactly, so those ids carry both flags.
	sProperties.bHighPrecision = ui32Id == GLSL_BUILTIN_FTRANSFORM ||
	                             InRange(ui32Id, GLSL_BUILTIN_FLOAT_BITS_TO_INT, GLSL_BUILTIN_UNPACK_HALF_2X16) ||
	                             InRange(ui32Id, GLSL_BUILTIN_GAMMACOMP, GLSL_BUILTIN_GAMMAEXP) ||
	                             InRange(ui32Id, GLSL_BUILTIN_IMAGE_ATOMIC_ADD, GLSL_BUILTIN_IMAGE_ATOMIC_COMP_SWAP) ||
	                             ui32Id == GLSL_BUILTIN_BITFIELD_REVERSE ||
	                             InRange(ui32Id, GLSL_BUILTIN_FIND_LSB, GLSL_BUILTIN_FIND_MSB) ||
	                             InRange(ui32Id, GLSL_BUILTIN_UADD_CARRY, GLSL_BUILTIN_IMUL_EXTENDED) ||
	                             InRange(ui32Id, GLSL_BUILTIN_PACK_SNORM_4X8, GLSL_BUILTIN_UNPACK_UNORM_4X8);
	return sProperties;
}
