/*
 * Sampler and image classification: the suffix map, classes of struct
 * types, flag decoding, result types and the value tests by source kind.
 */
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/sampler_image.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Checks how struct type names are turned into sampler and image classes, flags, dimensions and
// result types. SetUp parses a module that holds type declarations only, Named fetches those types
// by name, and the tests wrap them in pointers or arrays before handing them to the classifiers.
// The last test parses a second module that has a function, because the value queries take
// arguments rather than bare types.
class SamplerImageTest : public IRTest
{
  protected:
	void SetUp() override
	{
		// The bodies matter as much as the names: some types are opaque and others have members,
		// and the class can turn on that difference.
		Parse("%sampler = type opaque\n%sampler_s2d = type opaque\n%sampledImage_s2d = type opaque\n"
		      "%sampledImage_s2dA = type { i32 }\n%image_I2d = type opaque\n%image_uI2dMSA = type opaque\n"
		      "%sampler_s2dS = type opaque\n%samplerLocal_s2d_x = type { i32 }\n%imageLocal_I2dA = type { i32 }\n"
		      "%samplerImagePair_s2d = type { i32, i32 }\n%samplerImagePairLocal_s2d = type { i32 }\n"
		      "%wrap = type { %sampler_s2d*, i32 }\n%image_Qzz = type opaque\n%mat = type { i32 }\n");
	}

	// The lookup gives null for a name the context does not hold, so a name used in a test must
	// first appear in the text parsed by SetUp.
	llvm::Type *Named(const char *name) { return llvm::StructType::getTypeByName(context, name); }
	llvm::Type *PointerTo(llvm::Type *type) { return llvm::PointerType::get(type, 0); }
};

TEST_F(SamplerImageTest, SuffixMapHoldsEveryRow)
{
	const SamplerSuffixMap &map = GetSamplerSuffixMap();
	// Pins the number of rows, so adding or removing a suffix means changing this count too.
	EXPECT_EQ(map.size(), 84u);
	// A cube array image is described as 2D with both arrayed and cubeArray set, whereas the _scAS
	// sampler row below keeps the cube dimension.
	const SamplerSuffixInfo &cubeArray = map.at("_uIcA");
	EXPECT_EQ(cubeArray.componentType, SAMPLER_COMPONENT_UINT);
	EXPECT_TRUE(cubeArray.arrayed && cubeArray.cubeArray);
	EXPECT_EQ(cubeArray.dimension, SAMPLER_DIM_2D);
	EXPECT_EQ(map.at("_s2dRS").sizeComponents, 3u);
	EXPECT_EQ(map.at("_isb2d").sizeComponents, 1u);
	EXPECT_EQ(map.at("_scAS").dimension, SAMPLER_DIM_CUBE);
}

struct ClassCase
{
	const char *name;
	// Whether the type is wrapped in a pointer before it is classified.
	bool pointer;
	uint32_t expected;
};

TEST_F(SamplerImageTest, ClassesByStemAndBody)
{
	// The two sampledImage rows share a stem but not a class: the first is opaque and seen through
	// a pointer, the second has an i32 body and is passed as it is.
	const ClassCase cases[] = {
		{"sampler_s2d", true, SAMPLER_IMAGE_CLASS_SAMPLER},
		{"sampledImage_s2d", true, SAMPLER_IMAGE_CLASS_SAMPLER},
		{"sampledImage_s2dA", false, SAMPLER_IMAGE_CLASS_SAMPLED_IMAGE_STRUCT},
		{"image_I2d", false, SAMPLER_IMAGE_CLASS_IMAGE},
		{"samplerLocal_s2d_x", false, SAMPLER_IMAGE_CLASS_SAMPLER_LOCAL},
		{"imageLocal_I2dA", false, SAMPLER_IMAGE_CLASS_IMAGE_LOCAL},
		{"samplerImagePair_s2d", false, SAMPLER_IMAGE_CLASS_PAIR},
		{"samplerImagePairLocal_s2d", false, SAMPLER_IMAGE_CLASS_PAIR_LOCAL},
		{"mat", false, SAMPLER_IMAGE_CLASS_NONE},
	};
	for (const ClassCase &row : cases)
	{
		llvm::Type *type = Named(row.name);
		EXPECT_EQ(ClassifySamplerImageType(row.pointer ? PointerTo(type) : type), row.expected) << row.name;
	}
	/* Arrays: of opaque images behind a pointer, of a wrapper whose first
	 * member is a sampler; a literal struct is nothing. */
	EXPECT_EQ(ClassifySamplerImageType(PointerTo(llvm::ArrayType::get(Named("image_I2d"), 4))),
	          SAMPLER_IMAGE_CLASS_IMAGE);
	// The first member of wrap is itself a pointer, so the sampler is reached through the array,
	// the struct and that pointer.
	EXPECT_EQ(ClassifySamplerImageType(llvm::ArrayType::get(Named("wrap"), 2)), SAMPLER_IMAGE_CLASS_SAMPLER);
	EXPECT_EQ(
		ClassifySamplerImageType(llvm::StructType::get(context, llvm::ArrayRef<llvm::Type *>(Named("image_I2d")))),
		SAMPLER_IMAGE_CLASS_NONE);
	EXPECT_TRUE(IsMatrixStructType(Named("mat")));
	EXPECT_FALSE(IsMatrixStructType(Named("wrap")));
}

TEST_F(SamplerImageTest, FlagsAndResultTypes)
{
	const SamplerSuffixInfo *plain = LookupSamplerSuffixInfo(PointerTo(Named("sampler")));
	ASSERT_NE(plain, nullptr);
	// Compared by address: a bare sampler without a suffix resolves to the _sE row, and the lookup
	// returns a pointer into the shared map, not a copy.
	EXPECT_EQ(plain, &GetSamplerSuffixMap().at("_sE"));

	uint32_t sizeComponents = 0;
	// Both flags start as the opposite of the expected result, so a decoder that left them
	// unwritten would fail the checks.
	bool isSigned = true, arrayed = false;
	ASSERT_TRUE(DecodeImageTypeInfo(PointerTo(Named("image_uI2dMSA")), sizeComponents, isSigned, arrayed));
	// Two coordinates for 2D and one for the array layer.
	EXPECT_EQ(sizeComponents, 3u);
	EXPECT_FALSE(isSigned);
	EXPECT_TRUE(arrayed);
	bool multisample = false, isInteger = false, shadow = false, buffer = false;
	ASSERT_TRUE(DecodeSamplerImageFlags(PointerTo(Named("image_uI2dMSA")), multisample, arrayed, isSigned, isInteger,
	                                    shadow, buffer));
	EXPECT_TRUE(multisample && isInteger);
	// The sampler-only decoder refuses the very image type that DecodeSamplerImageFlags has just
	// accepted.
	EXPECT_FALSE(DecodeSamplerTypeFlags(PointerTo(Named("image_uI2dMSA")), multisample, arrayed, isSigned, isInteger,
	                                    shadow, buffer));
	EXPECT_EQ(GetSamplerSuffixDimension(PointerTo(Named("image_uI2dMSA"))), SAMPLER_DIM_2D);

	llvm::Type *shadowSampler = PointerTo(Named("sampler_s2dS"));
	// The same shadow sampler gives a scalar float or a vector of four floats, depending on the
	// first flag.
	EXPECT_TRUE(GetSamplerResultType(shadowSampler, false, false)->isFloatTy());
	EXPECT_EQ(GetSamplerResultType(shadowSampler, true, false),
	          llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 4));
	EXPECT_EQ(GetSamplerResultType(PointerTo(Named("image_uI2dMSA")), false, true),
	          llvm::FixedVectorType::get(llvm::Type::getInt16Ty(context), 4));
}

TEST_F(SamplerImageTest, UnknownSuffixHasNoDescriptor)
{
	/* SPIR-V type names come from outside: no throw, no descriptor. */
	llvm::Type *unknown = PointerTo(Named("image_Qzz"));
	// The stem alone settles the class, so an image with an unknown suffix still counts as an
	// image while every lookup that needs the suffix fails.
	EXPECT_EQ(ClassifySamplerImageType(unknown), SAMPLER_IMAGE_CLASS_IMAGE);
	EXPECT_EQ(LookupSamplerSuffixInfo(unknown), nullptr);
	// 7 is a marker: a failed decode has to leave the caller's value untouched.
	uint32_t sizeComponents = 7;
	bool isSigned = false, arrayed = false;
	EXPECT_FALSE(DecodeImageTypeInfo(unknown, sizeComponents, isSigned, arrayed));
	EXPECT_EQ(sizeComponents, 7u);
	// Callers get null here, not a default type, and have to test for it.
	EXPECT_EQ(GetSamplerResultType(unknown, true, false), nullptr);
}

TEST_F(SamplerImageTest, ValueTestsBySourceKind)
{
	Parse("%sampler_s2d = type opaque\n%image_I2dA = type opaque\n%opencl.image3d_t = type opaque\n"
	      "define void @f(%sampler_s2d* %s, %image_I2dA* %i, %opencl.image3d_t addrspace(1)* %cl) {\n"
	      "  ret void\n}\n");
	llvm::Function *function = module->getFunction("f");
	const llvm::Value *sampler = function->getArg(0);
	const llvm::Value *image = function->getArg(1);
	const llvm::Value *openCLImage = function->getArg(2);
	EXPECT_TRUE(IsSamplerValue(API_KIND_SPIRV, sampler));
	EXPECT_TRUE(IsImageValue(API_KIND_GLSL, image));
	// 2D plus the array layer makes 3; the OpenCL image below reaches 3 through its three
	// dimensions instead.
	EXPECT_EQ(GetImageDimensionCount(API_KIND_GLSL, image), 3u);
	EXPECT_TRUE(IsArrayedImageValue(API_KIND_GLSL, image));
	EXPECT_TRUE(IsImageValue(API_KIND_OPENCL, openCLImage));
	EXPECT_EQ(GetImageDimensionCount(API_KIND_OPENCL, openCLImage), 3u);
	// The source kind selects the naming scheme, so a type that is an image under GLSL is none
	// under OpenCL.
	EXPECT_FALSE(IsImageValue(API_KIND_OPENCL, image));
	// These queries take no source kind and work from the value alone.
	EXPECT_TRUE(IsImageKind(image));
	EXPECT_TRUE(IsSamplerKind(sampler));
	EXPECT_EQ(GetImageQueryValue(image), 3u);
	EXPECT_TRUE(GetImageQueryFlag(image));

	// Cleared first, so that the failure flushed below can only come from the call with
	// API_KIND_NONE, which answers false and records it.
	ClearCompileFailures();
	EXPECT_FALSE(IsImageValue(API_KIND_NONE, image));
	EXPECT_TRUE(FlushCompileFailures(*module));
}

} // namespace
