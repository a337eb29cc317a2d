/*
 * Choosing among the built-in declarations the build embedded.
 */
#include "opencl/builtin_images.h"

#include "opencl/clang_frontend.h"

// Selects embedded header text or a precompiled image by language version, double precision and
// target width, returning views into the embedded arrays without copying.
llvm::StringRef BuiltinHeaderText(bool doublePrecision)
{
	const OCLEmbeddedBytes &text = OCL_BUILTIN_HEADER_TEXTS[doublePrecision ? 1 : 0];
	return llvm::StringRef(text.data, text.size);
}

unsigned BuiltinImageVersion(unsigned version)
{
	return version < 200 ? 120 : version < 300 ? 200 : 300;
}

llvm::StringRef BuiltinImage(const OCLLanguage &language)
{
	const unsigned version = BuiltinImageVersion(language.version);
	size_t index = 0;
	// Stops only on a match, so the table must list every value BuiltinImageVersion returns; 110
	// maps to 120, index 0.
	while (OCL_BUILTIN_IMAGE_VERSIONS[index] != version)
	{
		++index;
	}
	const OCLEmbeddedBytes &image =
		OCL_BUILTIN_IMAGES[index][language.doublePrecision ? 1 : 0][language.target32Bit ? 1 : 0];
	return llvm::StringRef(image.data, image.size);
}
