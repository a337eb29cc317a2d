/*
 * Turns an image format layout qualifier into its pixel format and numeric class by a linear
 * search of a table generated from image_formats.def; an unlisted id gives ImageFormat's defaults.
 */
#include "glsl/irgen/image_formats.h"

#include "glsl/sema/layout_qualifiers.h"

namespace
{

struct ImageFormatRow
{
	uint32_t layoutId;
	ImageFormat format;
};

constexpr ImageFormatRow kImageFormats[] = {
#define IMAGE_FORMAT(layout, pixel, numeric) {layout, {pixel, IMAGE_CLASS_##numeric}},
#include "glsl/irgen/image_formats.def"
#undef IMAGE_FORMAT
};

} // namespace

ImageFormat MapImageFormatQualifier(uint32_t layoutId)
{
	for (const ImageFormatRow &row : kImageFormats)
	{
		if (row.layoutId == layoutId)
		{
			return row.format;
		}
	}
	return ImageFormat();
}
