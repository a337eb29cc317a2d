/*
 * Image reads, writes, queries, texel pointers and image atomics as
 * built-in calls: the name says which memory operands apply, a store
 * carries its pack format and store mode, reads carry the unfiltered
 * sampler, and queries name the image they ask about.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "qlu.h"
#include "spirv/passes/bil_extra_hw_symbols.h"
#include "spirv/passes/bil_image_operations.h"
#include "translator_fixture.h"

namespace
{

class ImageAccessTest : public SpirvTranslateTest
{
  protected:
	void TearDown() override
	{
		BILSetInitSetting(0);
		SpirvTranslateTest::TearDown();
	}

	/* The calls of built-ins whose name holds one of the words, in order. */
	std::vector<llvm::CallInst *> CallsOf(std::initializer_list<const char *> words) const
	{
		std::vector<llvm::CallInst *> calls;
		for (llvm::Function &function : *out)
		{
			for (llvm::Instruction &instruction : llvm::instructions(function))
			{
				auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
				llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
				for (const char *word : words)
				{
					if (callee != nullptr && callee->getName().contains(word))
					{
						calls.push_back(call);
						break;
					}
				}
			}
		}
		return calls;
	}
	/* A call as its callee and its arguments: constants by value, others
	 * by type. */
	static std::string Describe(llvm::CallInst *call)
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		stream << call->getCalledFunction()->getName() << "(";
		const char *separator = "";
		for (llvm::Value *argument : call->args())
		{
			stream << separator;
			separator = ", ";
			if (auto *constant = llvm::dyn_cast<llvm::ConstantInt>(argument))
			{
				stream << constant->getZExtValue();
			}
			else if (auto *vector = llvm::dyn_cast<llvm::ConstantDataVector>(argument);
			         vector != nullptr && vector->getElementType()->isIntegerTy())
			{
				stream << "<";
				for (unsigned i = 0; i < vector->getNumElements(); i++)
				{
					stream << (i != 0 ? ", " : "") << vector->getElementAsInteger(i);
				}
				stream << ">";
			}
			else if (auto *real = llvm::dyn_cast<llvm::ConstantFP>(argument))
			{
				stream << real->getValueAPF().convertToFloat();
			}
			else
			{
				argument->getType()->print(stream, false, true);
			}
		}
		stream << ")";
		return stream.str();
	}
	std::vector<std::string> Described(std::initializer_list<const char *> words) const
	{
		std::vector<std::string> calls;
		for (llvm::CallInst *call : CallsOf(words))
		{
			calls.push_back(Describe(call));
		}
		return calls;
	}
	/* The constant at index 1 of the image local a store passes. */
	static uint64_t PackFormatOf(llvm::CallInst *store)
	{
		auto *insert = llvm::dyn_cast<llvm::InsertValueInst>(store->getArgOperand(0));
		if (insert == nullptr || insert->getIndices() != llvm::ArrayRef<unsigned>{1})
		{
			ADD_FAILURE() << "the store's image local does not get its pack format last";
			return ~0ull;
		}
		return llvm::cast<llvm::ConstantInt>(insert->getInsertedValueOperand())->getZExtValue();
	}
	/* The sampler word a read's pair carries. */
	static uint64_t SamplerWordOf(llvm::CallInst *read)
	{
		auto *pair = llvm::dyn_cast<llvm::InsertValueInst>(read->getArgOperand(0));
		auto *sampler = pair != nullptr ? llvm::dyn_cast<llvm::Constant>(pair->getInsertedValueOperand()) : nullptr;
		auto *word =
			sampler != nullptr ? llvm::dyn_cast<llvm::ConstantExpr>(sampler->getAggregateElement(0u)) : nullptr;
		if (word == nullptr || word->getOpcode() != llvm::Instruction::IntToPtr)
		{
			ADD_FAILURE() << "the read's pair does not carry a constant sampler";
			return ~0ull;
		}
		return llvm::cast<llvm::ConstantInt>(word->getOperand(0))->getZExtValue();
	}
};

/* Storage images in a compute shader: loads and stores in three format
 * classes, a multisampled load, atomics on a coherent counter image, and the
 * size and sample queries. */
TEST_F(ImageAccessTest, RoadSpirvStorageImagesBecomeImageCallsWithFormatsAndModes)
{
	std::vector<uint32_t> words = Glsl("comp", R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, rgba8) uniform image2D colour;
layout(set = 0, binding = 1, r32f) uniform image2D single;
layout(set = 0, binding = 2) uniform writeonly image2D anyFormat;
layout(set = 0, binding = 3, r32ui) uniform coherent uimage2D counters;
layout(set = 0, binding = 4, rgba32i) uniform readonly iimage2DMS multi;
void main()
{
	vec4 c = imageLoad(colour, ivec2(1));
	imageStore(colour, ivec2(2), c);
	imageStore(single, ivec2(0), vec4(imageLoad(single, ivec2(3)).x));
	imageStore(anyFormat, ivec2(0), c);
	uint old = imageAtomicAdd(counters, ivec2(1), 5u);
	old += imageAtomicCompSwap(counters, ivec2(1), 1u, 2u);
	ivec4 m = imageLoad(multi, ivec2(0), 3);
	imageStore(colour, imageSize(colour) - ivec2(1), vec4(m) + vec4(imageSamples(multi) + int(old)));
}
)");
	ASSERT_FALSE(words.empty());
	args.samplerCount = 7;
	/* The size query reaches the translation as the size-query pass leaves
	 * it in graphics shaders. */
	prepare = [](BILModule *module) { rewriteImageQuerySize(module); };
	ASSERT_TRUE(Translate(words, "main", 5)) << error;
	const std::vector<std::string> expected = {
		"_Z9imageLoadPU4AS329image_I2dDv2_i.Dv4_f(%samplerImagePairLocal_I2d, <1, 1>)",
		"_Z10imageStorePU4AS329image_I2dDv2_iDv4_fj(%imageLocal_I2d, <2, 2>, <4 x float>, 1)",
		"_Z9imageLoadPU4AS329image_I2dDv2_i.Dv4_f(%samplerImagePairLocal_I2d, <3, 3>)",
		"_Z10imageStorePU4AS329image_I2dDv2_iDv4_fj(%imageLocal_I2d, <2 x i32>, <4 x float>, 1)",
		/* An image of unknown format is stored with the texel's own bits. */
		"_Z10imageStorePU4AS329image_I2dDv2_iDv4_fj(%imageLocal_I2d, <2 x i32>, <4 x float>, 2)",
		/* Texel atomics: the address (sample 0, no bounds check asked), then
		 * the pointer, the operands (comparator before value), scope and
		 * semantics. */
		"_Z25ZUL::GetImageTexelAddressPU4AS3210image_uI2dDv2_ijj.PU8CLglobalj(%imageLocal_uI2d, <1, 1>, 0, 0)",
		"_Z27ZUL::TexelAtomicAddCoherentPU8CLglobaljjjj(i32 addrspace(1)*, 5, 1, 0)",
		"_Z25ZUL::GetImageTexelAddressPU4AS3210image_uI2dDv2_ijj.PU8CLglobalj(%imageLocal_uI2d, <1, 1>, 0, 0)",
		"_Z32ZUL::TexelAtomicCompSwapCoherentPU8CLglobaljjjjj(i32 addrspace(1)*, 1, 2, 1, 0)",
		/* A sample index reads through texelFetch at level 0. */
		"_Z10texelFetchPU4AS3212image_iI2dMSDv2_ifi.Dv4_j(%samplerImagePairLocal_iI2dMS, <2 x i32>, 0.000000e+00, 3)",
		/* The size query the pass made: lod 0, a storage image. */
		"_Z14ZUL::SampleDimPU4AS329image_I2djh.Dv2_j(%imageLocal_I2d, 0, 1)",
		"ZUL::ImageSamples.PU4AS3212image_iI2dMS(%imageLocal_iI2dMS)",
		"_Z10imageStorePU4AS329image_I2dDv2_iDv4_fj(%imageLocal_I2d, <2 x i32>, <4 x float>, 1)",
	};
	EXPECT_EQ(Described({"image", "Texel", "texel", "SampleDim"}), expected);
	std::vector<llvm::CallInst *> stores = CallsOf({"imageStore"});
	ASSERT_EQ(stores.size(), 4u);
	EXPECT_EQ(PackFormatOf(stores[0]), QTSUniFlexPixToPackFormat(32, 0));
	EXPECT_EQ(PackFormatOf(stores[1]), QTSUniFlexPixToPackFormat(53, 0));
	EXPECT_EQ(PackFormatOf(stores[2]), QTSUniFlexPixToPackFormat(0, 0));
	/* Reads carry the client's unfiltered sampler. */
	for (llvm::CallInst *read : CallsOf({"imageLoad", "texelFetch"}))
	{
		EXPECT_EQ(SamplerWordOf(read), 7u);
	}
}

/* The memory operands, extension, 2D views of 3D images, texel buffers read
 * as 2D, the generator's store mode and the level queries, each on a small
 * module. */
TEST_F(ImageAccessTest, ImageOperandsAndModesShapeTheCall)
{
	const struct
	{
		const char *what;
		const char *body;
		const char *expected;
		uint32_t generator = 0; /* written into the header when not 0 */
		uint8_t zSliceMode = 0;
		uint32_t initSetting = 0;
	} rows[] = {
		{"texels made visible to the device", "%r = OpImageRead %v4 %ca %c MakeTexelVisible %dev",
	     "_Z17imageLoadCoherentPU4AS329image_I2dDv2_i.Dv4_f(%samplerImagePairLocal_I2d, <1, 2>)"},
		{"texels made visible to the subgroup only", "%r = OpImageRead %v4 %ca %c MakeTexelVisible %sub",
	     "_Z9imageLoadPU4AS329image_I2dDv2_i.Dv4_f(%samplerImagePairLocal_I2d, <1, 2>)"},
		{"non-private volatile texels", "%r = OpImageRead %v4 %ca %c NonPrivateTexel|VolatileTexel",
	     "_Z25imageLoadCoherentVolatilePU4AS329image_I2dDv2_i.Dv4_f(%samplerImagePairLocal_I2d, <1, 2>)"},
		{"a signed image read zero-extended", "%r = OpImageRead %v4i %sa %c ZeroExtend",
	     "_Z9imageLoadPU4AS3210image_uI2dDv2_i.Dv4_j(%samplerImagePairLocal_uI2d, <1, 2>)"},
		{"a 2D view of a 3D image", "%r = OpImageRead %v4 %ca %c",
	     "_Z9imageLoadPU4AS329image_I3dDv2_i.Dv4_f(%samplerImagePairLocal_I3d, <1, 2>)", 0, 1},
		{"a texel buffer read as 2D", "%r = OpImageRead %v4 %ba %big",
	     "_Z9imageLoadPU4AS3210image_Ib2dDv2_i.Dv4_f(%samplerImagePairLocal_Ib2d, <1808, 1>)", 0, 0, 1},
		{"a 32-bit float store of generator 14", "OpImageWrite %fa %c %colour",
	     "_Z10imageStorePU4AS329image_I2dDv2_iDv4_fj(%imageLocal_I2d, <1, 2>, <4 x float>, 2)", 14u << 16},
		{"an 8-bit store of generator 14", "OpImageWrite %ca %c %colour",
	     "_Z10imageStorePU4AS329image_I2dDv2_iDv4_fj(%imageLocal_I2d, <1, 2>, <4 x float>, 1)", 14u << 16},
		{"a 32-bit float store of another generator", "OpImageWrite %fa %c %colour",
	     "_Z10imageStorePU4AS329image_I2dDv2_iDv4_fj(%imageLocal_I2d, <1, 2>, <4 x float>, 1)", 8u << 16},
		/* The layer of an arrayed image takes no part: it is 0. */
		{"the level of detail of an arrayed image", "%r = OpImageQueryLod %v2 %pa %uv",
	     "ZUL::SampleLOD.17sampledImage_s2dADv3_f(%samplerImagePairLocal_s2dA, <3 x float>)"},
		{"the level count", "%img = OpImage %layers %pa\n%r = OpImageQueryLevels %int %img",
	     "ZUL::ImageLevels.PU4AS3210image_s2dA(%imageLocal_s2dA)"},
		{"a sparse read", "%r = OpImageSparseRead %sparse %ca %c",
	     "_Z15sparseImageLoadPU4AS329image_I2dDv2_iDv4_f.j(%samplerImagePairLocal_I2d, <1, 2>, <4 x float>*)"},
		{"the residency of a code", "%r = OpImageSparseTexelsResident %bool %one", "_Z20sparseTexelsResidenti(1)"},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.what);
		std::string text = std::string(R"(OpCapability Shader
OpCapability ImageQuery
OpCapability SparseResidency
OpCapability VulkanMemoryModel
OpCapability SampledBuffer
OpCapability ImageBuffer
OpMemoryModel Logical Vulkan
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%f = OpTypeFloat 32
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%v2 = OpTypeVector %f 2
%v4 = OpTypeVector %f 4
%v2i = OpTypeVector %int 2
%v4i = OpTypeVector %int 4
%sparse = OpTypeStruct %int %v4
%rgba8 = OpTypeImage %f 2D 0 0 0 2 Rgba8
%r32f = OpTypeImage %f 2D 0 0 0 2 R32f
%r32i = OpTypeImage %int 2D 0 0 0 2 R32i
%buffer = OpTypeImage %f Buffer 0 0 0 2 R32f
%layers = OpTypeImage %f 2D 0 1 0 1 Unknown
%pairs = OpTypeSampledImage %layers
%prgba8 = OpTypePointer UniformConstant %rgba8
%pr32f = OpTypePointer UniformConstant %r32f
%pr32i = OpTypePointer UniformConstant %r32i
%pbuffer = OpTypePointer UniformConstant %buffer
%ppairs = OpTypePointer UniformConstant %pairs
%cv = OpVariable %prgba8 UniformConstant
%fv = OpVariable %pr32f UniformConstant
%sv = OpVariable %pr32i UniformConstant
%bv = OpVariable %pbuffer UniformConstant
%pv = OpVariable %ppairs UniformConstant
%one = OpConstant %int 1
%two = OpConstant %int 2
%big = OpConstant %int 10000
%dev = OpConstant %uint 1
%sub = OpConstant %uint 3
%c = OpConstantComposite %v2i %one %two
%half = OpConstant %f 0.5
%uv = OpConstantComposite %v2 %half %half
%colour = OpConstantComposite %v4 %half %half %half %half
%main = OpFunction %void None %fn
%entry = OpLabel
%ca = OpLoad %rgba8 %cv
%fa = OpLoad %r32f %fv
%sa = OpLoad %r32i %sv
%ba = OpLoad %buffer %bv
%pa = OpLoad %pairs %pv
)") + row.body + "\nOpReturn\nOpFunctionEnd\n";
		std::vector<uint32_t> words = SpirvFromAssembly(text, log, false, "spv1.5", "spv1.5");
		ASSERT_FALSE(words.empty()) << log;
		if (row.generator != 0)
		{
			words[2] = row.generator;
		}
		args.zSliceMode = row.zSliceMode;
		BILSetInitSetting(row.initSetting);
		ASSERT_TRUE(Translate(words)) << error;
		std::vector<std::string> calls = Described({"image", "SampleLOD", "ImageLevels", "sparse"});
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0], row.expected);
	}
}

/* Image operands an access cannot take, scopes that are not constants and
 * input attachments read without a window position refuse the compile. */
TEST_F(ImageAccessTest, MalformedImageAccessesAreRefused)
{
	const struct
	{
		const char *body;
		const char *message;
	} rows[] = {
		{"%r = OpImageRead %v4 %ca %c Bias %half", "that an image access does not take"},
		{"%s = OpLoad %uint %scope\n%r = OpImageRead %v4 %ca %c MakeTexelVisible %s", "scope is not a constant"},
		{"%r = OpImageRead %v4 %input %c", "without the fragment's position"},
		{"%r = OpImageRead %v4 %c %c", "of something that is not an image"},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.body);
		std::string text = std::string(R"(OpCapability Shader
OpCapability InputAttachment
OpCapability VulkanMemoryModel
OpMemoryModel Logical Vulkan
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f = OpTypeFloat 32
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%v4 = OpTypeVector %f 4
%v2i = OpTypeVector %int 2
%rgba8 = OpTypeImage %f 2D 0 0 0 2 Rgba8
%subpass = OpTypeImage %f SubpassData 0 0 0 2 Unknown
%prgba8 = OpTypePointer UniformConstant %rgba8
%psubpass = OpTypePointer UniformConstant %subpass
%puint = OpTypePointer Private %uint
%cv = OpVariable %prgba8 UniformConstant
%iv = OpVariable %psubpass UniformConstant
%scope = OpVariable %puint Private
%one = OpConstant %int 1
%half = OpConstant %f 0.5
%c = OpConstantComposite %v2i %one %one
%main = OpFunction %void None %fn
%entry = OpLabel
%ca = OpLoad %rgba8 %cv
%input = OpLoad %subpass %iv
)") + row.body + "\nOpReturn\nOpFunctionEnd\n";
		std::vector<uint32_t> words = Assembly(text, false);
		ASSERT_FALSE(words.empty());
		EXPECT_FALSE(Translate(words, "main", 4));
		EXPECT_NE(error.find(row.message), std::string::npos) << error;
	}
}

/* Texel pointers give the texel's address through the image's local form;
 * atomics on them call the texel built-ins named by operation and by the
 * image variable's decorations, with barriers for other memory as on any
 * atomic. */
TEST_F(ImageAccessTest, TexelAtomicsCallTheTexelBuiltInsOnTheTexelsAddress)
{
	const struct
	{
		const char *what;
		const char *image;
		const char *body;
		std::vector<std::string> expected;
		uint8_t zSliceMode = 0;
		uint32_t initSetting = 0;
		uint8_t boundsChecks = 0;
	} rows[] = {
		{"a load of a volatile image's texel",
	     "%img = OpTypeImage %uint 2D 0 0 0 2 R32ui\nOpDecorate %v Volatile\n",
	     "%r = OpAtomicLoad %uint %t %dev %none",
	     {"_Z25ZUL::GetImageTexelAddressPU4AS3210image_uI2dDv2_iii.PU8CLglobalj(%imageLocal_uI2d, <1, 2>, 0, 0)",
	      "_Z26ZUL::TexelAtomicOrVolatilePU8CLglobaljjjj(i32 addrspace(1)*, 0, 1, 0)"}},
		{"a store, with the bounds check asked for",
	     "%img = OpTypeImage %uint 2D 0 0 0 2 R32ui\n",
	     "OpAtomicStore %t %dev %none %one",
	     {"_Z25ZUL::GetImageTexelAddressPU4AS3210image_uI2dDv2_iii.PU8CLglobalj(%imageLocal_uI2d, <1, 2>, 0, 1)",
	      "_Z15ZUL::TexelStorePU8CLglobaljjjj(i32 addrspace(1)*, 1, 1, 0)"},
	     0,
	     0,
	     1},
		{"an increment in a 2D view of a 3D image",
	     "%img = OpTypeImage %uint 2D 0 0 0 2 R32ui\n",
	     "%r = OpAtomicIIncrement %uint %t %dev %none",
	     {"_Z25ZUL::GetImageTexelAddressPU4AS3210image_uI3dDv2_iii.PU8CLglobalj(%imageLocal_uI3d, <1, 2>, 0, 0)",
	      "_Z19ZUL::TexelAtomicAddPU8CLglobaljjjj(i32 addrspace(1)*, 1, 1, 0)"},
	     1},
		{"a signed minimum in a texel buffer read as 2D",
	     "%img = OpTypeImage %int Buffer 0 0 0 2 R32i\n",
	     "%r = OpAtomicSMin %int %t %dev %none %big",
	     {"_Z25ZUL::GetImageTexelAddressPU4AS3211image_iIb2dDv2_iii.PU8CLglobalj(%imageLocal_iIb2d, <3616, 2>, 0, 0)",
	      "_Z19ZUL::TexelAtomicMinPU8CLglobaliijj(i32 addrspace(1)*, 20000, 1, 0)"},
	     0,
	     1},
		/* Semantics that order workgroup memory too: barriers around it. */
		{"an exchange ordering workgroup memory",
	     "%img = OpTypeImage %uint 2D 0 0 0 2 R32ui\n",
	     "%r = OpAtomicExchange %uint %t %dev %acqrelwg %one",
	     {"_Z25ZUL::GetImageTexelAddressPU4AS3210image_uI2dDv2_iii.PU8CLglobalj(%imageLocal_uI2d, <1, 2>, 0, 0)",
	      "_Z15ZUL::SPVBarrierjjj(4, 1, 2312)",
	      "_Z24ZUL::TexelAtomicExchangePU8CLglobaljjjj(i32 addrspace(1)*, 1, 1, 264)",
	      "_Z15ZUL::SPVBarrierjjj(4, 1, 2312)"}},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.what);
		const bool buffer = std::string(row.image).find("Buffer") != std::string::npos;
		std::string text =
			std::string("OpCapability Shader\nOpCapability ImageBuffer\nOpMemoryModel Logical GLSL450\n"
		                "OpEntryPoint GLCompute %main \"main\"\nOpExecutionMode %main LocalSize 1 1 1\n"
		                "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n"
		                "%int = OpTypeInt 32 1\n%v2i = OpTypeVector %int 2\n"
		                "%dev = OpConstant %uint 1\n%none = OpConstant %uint 0\n"
		                "%acqrelwg = OpConstant %uint 264\n%one = OpConstant %uint 1\n"
		                "%big = OpConstant %int 20000\n%zero = OpConstant %int 0\n"
		                "%x = OpConstant %int 1\n%y = OpConstant %int 2\n"
		                "%c = OpConstantComposite %v2i %x %y\n") +
			row.image + "%pi = OpTypePointer UniformConstant %img\n%v = OpVariable %pi UniformConstant\n" +
			(buffer ? "%pt = OpTypePointer Image %int\n" : "%pt = OpTypePointer Image %uint\n") +
			"%main = OpFunction %void None %fn\n%l = OpLabel\n" +
			(buffer ? "%t = OpImageTexelPointer %pt %v %big %zero\n" : "%t = OpImageTexelPointer %pt %v %c %zero\n") +
			row.body + "\nOpReturn\nOpFunctionEnd\n";
		std::vector<uint32_t> words = Assembly(text, false);
		ASSERT_FALSE(words.empty());
		args.zSliceMode = row.zSliceMode;
		args.imageBoundsChecks = row.boundsChecks;
		BILSetInitSetting(row.initSetting);
		ASSERT_TRUE(Translate(words)) << error;
		EXPECT_EQ(Described({"Texel", "SPVBarrier"}), row.expected);
	}
}

/* Behind the bounds-check pass the address comes with its in-bounds flag,
 * and the atomic takes the address out of it. */
TEST_F(ImageAccessTest, CheckedTexelPointersGiveTheAddressWithItsFlag)
{
	std::vector<uint32_t> words = Glsl("comp", R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, r32i) uniform coherent iimage2D counts;
void main()
{
	imageAtomicMax(counts, ivec2(1, 2), 3);
}
)");
	ASSERT_FALSE(words.empty());
	args.bufferRangeChecks = 1;
	prepare = [](BILModule *module) { addPtrCheckForTexelPointers(module); };
	ASSERT_TRUE(Translate(words, "main", 5)) << error;
	std::vector<llvm::CallInst *> addresses = CallsOf({"GetImageTexelAddress"});
	std::vector<llvm::CallInst *> atomics = CallsOf({"TexelAtomic"});
	ASSERT_EQ(addresses.size(), 1u);
	ASSERT_EQ(atomics.size(), 1u);
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(addresses[0]->getArgOperand(3))->getZExtValue(), 1u);
	auto *checked = llvm::dyn_cast<llvm::StructType>(addresses[0]->getType());
	ASSERT_NE(checked, nullptr);
	ASSERT_EQ(checked->getNumElements(), 2u);
	EXPECT_TRUE(checked->getElementType(0)->isPointerTy());
	auto *address = llvm::dyn_cast<llvm::ExtractValueInst>(atomics[0]->getArgOperand(0));
	ASSERT_NE(address, nullptr);
	EXPECT_EQ(address->getAggregateOperand(), addresses[0]);
	EXPECT_EQ(atomics[0]->getCalledFunction()->getName().str(), "_Z27ZUL::TexelAtomicMaxCoherentPU8CLglobaliijj");
}

/* Kernels read, write, sample and measure images through OpenCL's image
 * built-ins: the suffix follows the texel, and a size has one component per
 * dimension and then the layer count. */
TEST_F(ImageAccessTest, KernelImagesUseTheOpenClImageBuiltIns)
{
	std::string text = R"(OpCapability Addresses
OpCapability Kernel
OpCapability ImageBasic
OpCapability LiteralSampler
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
%void = OpTypeVoid
%f = OpTypeFloat 32
%uint = OpTypeInt 32 0
%v2f = OpTypeVector %f 2
%v4f = OpTypeVector %f 4
%v2u = OpTypeVector %uint 2
%v3u = OpTypeVector %uint 3
%v4u = OpTypeVector %uint 4
%ro = OpTypeImage %void 2D 0 0 0 0 Unknown ReadOnly
%wo = OpTypeImage %void 2D 0 1 0 0 Unknown WriteOnly
%si = OpTypeSampledImage %ro
%samp = OpTypeSampler
%fn = OpTypeFunction %void %ro %wo
%one = OpConstant %uint 1
%c = OpConstantComposite %v2u %one %one
%c3 = OpConstantComposite %v3u %one %one %one
%zero = OpConstant %f 0
%uv = OpConstantComposite %v2f %zero %zero
%nearest = OpConstantSampler %samp None 0 Nearest
%main = OpFunction %void None %fn
%a = OpFunctionParameter %ro
%b = OpFunctionParameter %wo
%l = OpLabel
%pair = OpSampledImage %si %a %nearest
%r = OpImageSampleExplicitLod %v4f %pair %uv Lod %zero
%q = OpImageRead %v4u %a %c
OpImageWrite %b %c3 %r
%s = OpImageQuerySize %v3u %b
OpReturn
OpFunctionEnd
)";
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, false, "spv1.2", "spv1.2");
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Translate(words, "main", 14)) << error;
	std::vector<std::string> names;
	for (llvm::CallInst *call : CallsOf({"image"}))
	{
		names.push_back(call->getCalledFunction()->getName().str());
	}
	const std::vector<std::string> expected = {
		/* The literal sampler is the sampler word. */
		"_Z11read_imagefPU8CLglobal16opencl.image2d_tjDv2_f.Dv4_f",
		"_Z12read_imageuiPU8CLglobal16opencl.image2d_tDv2_j.Dv4_j",
		"_Z12write_imagefPU8CLglobal22opencl.image2d_array_tDv3_jDv4_f",
		"_Z15get_image_widthPU8CLglobal22opencl.image2d_array_t.j",
		"_Z16get_image_heightPU8CLglobal22opencl.image2d_array_t.j",
		"_Z20get_image_array_sizePU8CLglobal22opencl.image2d_array_t.j",
	};
	EXPECT_EQ(names, expected);
}

/* A client whose first input attachment must be read dependently. */
class DependentAttachmentClient : public BILLocalClient
{
  public:
	using BILLocalClient::BILLocalClient;
	uint8_t IsISPDependentAttachment(uint32_t index) override { return index == 0; }
};

/* Input attachments the attachment passes leave are read at the fragment's
 * window position with the unfiltered sampler; a multisampled one reads its
 * sample, and under multiview the position gains the view as its layer. */
TEST_F(ImageAccessTest, InputAttachmentsAreReadAtTheFragmentsPosition)
{
	std::vector<uint32_t> words = Glsl("frag", R"(#version 450
layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput colourIn;
layout(input_attachment_index = 1, set = 0, binding = 1) uniform subpassInputMS samplesIn;
layout(location = 0) out vec4 result;
void main()
{
	result = subpassLoad(colourIn) + subpassLoad(samplesIn, 2);
}
)");
	ASSERT_FALSE(words.empty());
	prepare = [](BILModule *module) { addExtraHWSymbols(module); };
	/* Input attachments share the names of 2D images. The position's
	 * type says two floats, whatever it holds. */
	for (uint8_t multiview : {0, 1})
	{
		SCOPED_TRACE(multiview);
		args.multiview = multiview;
		ASSERT_TRUE(Translate(words, "main", 4)) << error;
		const std::string position = multiview != 0 ? "<3 x float>" : "<2 x float>";
		const std::vector<std::string> expected = {
			"_Z7texturePU4AS329image_s2dDv2_f.Dv4_f(%samplerImagePairLocal_s2d, " + position + ")",
			"_Z10texelFetchPU4AS3211image_s2dMSDv2_ffi.Dv4_f(%samplerImagePairLocal_s2dMS, " + position +
				", 0.000000e+00, 2)",
		};
		EXPECT_EQ(Described({"texture", "texelFetch"}), expected);
		if (multiview != 0)
		{
			/* The view's number as the third coordinate. */
			std::vector<llvm::CallInst *> reads = CallsOf({"texture"});
			ASSERT_EQ(reads.size(), 1u);
			auto *insert = llvm::dyn_cast<llvm::InsertElementInst>(reads[0]->getArgOperand(1));
			ASSERT_NE(insert, nullptr);
			EXPECT_TRUE(llvm::isa<llvm::UIToFPInst>(insert->getOperand(1)));
			EXPECT_EQ(llvm::cast<llvm::ConstantInt>(insert->getOperand(2))->getZExtValue(), 2u);
		}
	}
	/* The attachment the client names dependent is read the dependent way;
	 * the multisampled one reads its sample as before. */
	args.multiview = 0;
	DependentAttachmentClient dependent(&args, &options);
	prepare = [&dependent](BILModule *module)
	{
		addExtraHWSymbols(module);
		module->client = &dependent;
	};
	ASSERT_TRUE(Translate(words, "main", 4)) << error;
	std::vector<llvm::CallInst *> reads = CallsOf({"texture", "texelFetch"});
	ASSERT_EQ(reads.size(), 2u);
	EXPECT_EQ(reads[0]->getCalledFunction()->getName().str(), "_Z13textureISPDepPU4AS329image_s2dDv2_f.Dv4_f");
	EXPECT_EQ(reads[1]->getCalledFunction()->getName().str(), "_Z10texelFetchPU4AS3211image_s2dMSDv2_ffi.Dv4_f");
	/* The module still belongs to the fixture's client. */
	module->client = local.get();
}
} // namespace
