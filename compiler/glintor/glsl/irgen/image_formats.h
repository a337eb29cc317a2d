/*
 * Image format layout qualifiers as the pixel format and numeric class the
 * back end's pack-format lookup takes (image_formats.def).
 */
#ifndef GLINTOR_GLSL_IRGEN_IMAGE_FORMATS_H
#define GLINTOR_GLSL_IRGEN_IMAGE_FORMATS_H

#include <cstdint>

/* Numeric classes of an image format's channels. */
enum ImageNumericClass : int32_t
{
	IMAGE_CLASS_NONE = -1,
	IMAGE_CLASS_FLOATING = 0, /* floating or normalised */
	IMAGE_CLASS_SIGNED = 4,
	IMAGE_CLASS_UNSIGNED = 5,
};

struct ImageFormat
{
	uint32_t pixelFormat = 0;
	int32_t numericClass = IMAGE_CLASS_NONE;
};

/* (0, IMAGE_CLASS_NONE) for a qualifier that names no image format. */
ImageFormat MapImageFormatQualifier(uint32_t layoutId);

#endif /* GLINTOR_GLSL_IRGEN_IMAGE_FORMATS_H */
