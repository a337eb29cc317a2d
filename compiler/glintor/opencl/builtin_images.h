/*
 * The built-in declarations the library carries: the header text in its two
 * variants and the twelve precompiled images made from it when the library
 * is built (OpenCL C 1.2, 2.0 and 3.0, without and with double precision,
 * for qlu and qlu64).
 */
#ifndef GLINTOR_OPENCL_BUILTIN_IMAGES_H
#define GLINTOR_OPENCL_BUILTIN_IMAGES_H

#include <cstddef>

#include <llvm/ADT/StringRef.h>

struct OCLLanguage;

struct OCLEmbeddedBytes
{
	const char *data;
	size_t size;
};

/* Written by the library's build (builtin_images_tool.cpp). */
extern const OCLEmbeddedBytes OCL_BUILTIN_HEADER_TEXTS[2]; /* [doublePrecision] */
/* [1.2, 2.0, 3.0][doublePrecision][qlu64, qlu] */
extern const OCLEmbeddedBytes OCL_BUILTIN_IMAGES[3][2][2];
extern const unsigned OCL_BUILTIN_IMAGE_VERSIONS[3];

/* The header text (zero-terminated, the zero not counted). */
llvm::StringRef BuiltinHeaderText(bool doublePrecision);

/* The precompiled image for the language: versions below 200 take the 1.2
 * image, 200 to 299 the 2.0 image, the rest the 3.0 image. */
llvm::StringRef BuiltinImage(const OCLLanguage &language);

/* The version whose image a version uses: 120, 200 or 300. */
unsigned BuiltinImageVersion(unsigned version);

#endif /* GLINTOR_OPENCL_BUILTIN_IMAGES_H */
