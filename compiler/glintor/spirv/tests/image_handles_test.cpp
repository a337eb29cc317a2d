/*
 * Samplers, images and sampled images as LLVM types: the named handle
 * structs and their address spaces in shaders, OpenCL's forms in kernels,
 * arrays of handles, handles passed to functions, and OpSampledImage and
 * OpImage building and taking apart the pair.
 */
#include <map>

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "spirv/bil_types.h"
#include "translator_fixture.h"

namespace
{

// Translates small SPIR-V modules, built from GLSL or assembly, and compares the LLVM types and
// instructions that come out with expected text. A test first runs a translation, which must
// succeed, because the checks after it read the state it leaves behind: the LLVM module in out,
// the SPIR-V nodes in module, and the translator, which can still be asked for types. Pointee
// looks among the LLVM globals and Type among the SPIR-V nodes, and both answers are compared as
// text through TypeText. The last test turns this round and expects the translation to fail with a
// certain message.
class ImageHandlesTest : public SpirvTranslateTest
{
  protected:
	/* The value type of the global that a SPIR-V variable became (its name
	 * is mangled around the variable's). */
	std::string Pointee(const std::string &name) const
	{
		for (llvm::GlobalVariable &global : out->globals())
		{
			// Matching the end of the name skips whatever mangling comes before it. The first
			// match wins, so a test's variable names must not end in one another.
			if (global.getName().endswith(name))
			{
				return TypeText(global.getValueType());
			}
		}
		// A missing global gives a text that equals no type, so the caller's comparison fails and
		// prints the name that was looked for.
		return "<no global " + name + ">";
	}
	/* Assembly checked in the universal environment: kernels and arrays of
	 * undecorated descriptors are beyond Vulkan's rules. */
	bool TranslateUniversal(const std::string &text, bool validate = true)
	{
		source = text;
		// The validate flag is passed on so that a test can hand the translator a module on
		// purpose that it must refuse itself.
		std::vector<uint32_t> words = SpirvFromAssembly(text, log, validate, "spv1.3", "spv1.3");
		EXPECT_FALSE(words.empty()) << log;
		// With no words the translation is skipped; the expectation above has already recorded the
		// failure together with the assembler's log.
		return !words.empty() && Translate(words);
	}
	/* The SPIR-V array type of that name, and its LLVM type. */
	BILType *Type(const std::string &name) const
	{
		for (BILNode *node : module->nodeSet)
		{
			// The kind is checked as well as the name, because other nodes may carry the same name
			// and the cast below holds only for a type. Runtime arrays are found here too, as the
			// lookup of "samplers" shows.
			if (node->name == name && node->kind == BILKindArrayType)
			{
				return static_cast<BILType *>(node);
			}
		}
		// ADD_FAILURE marks the test as failed but does not leave the function, so a non-null type
		// still has to be returned for the caller to go on with.
		ADD_FAILURE() << "no type " << name;
		return module->GetSamplerType();
	}
	std::string TypeOf(const std::string &name) const { return TypeText(translator->GetLLVMType(Type(name))); }
	static std::string TypeText(llvm::Type *type)
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		// LLVM prints a named struct at the top level with its body, as in "%sampler = type { i32
		// }", but a pointer to it with the name alone. The expected texts therefore show a
		// definition for pairs and just a name for single handles.
		type->print(stream);
		// str() flushes the stream into text before returning it; reading text directly could miss
		// buffered output.
		return stream.str();
	}
};

/* A fragment shader with a handle of each kind: its handles are typed,
 * loaded and paired. */
TEST_F(ImageHandlesTest, RoadSpirvHandleTypesOfASamplingShaderAreNamedByTheirGlslType)
{
	// main uses every handle declared here. The separate texture and sampler are joined in the
	// shader by sampler2D(plain, nearest), while the combined ones arrive as pairs.
	std::vector<uint32_t> words = Glsl("frag", R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D colour;
layout(set = 0, binding = 1) uniform sampler2DShadow depth;
layout(set = 0, binding = 2) uniform isampler2DArray layers;
layout(set = 0, binding = 3) uniform texture2D plain;
layout(set = 0, binding = 4) uniform sampler nearest;
layout(set = 0, binding = 5, rgba8) uniform readonly image2D storage;
layout(set = 0, binding = 6) uniform usampler3D volume;
layout(set = 0, binding = 7) uniform sampler2D many[4];
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 result;
void main()
{
	result = texture(sampler2D(plain, nearest), uv) + texture(colour, uv) + texture(depth, vec3(uv, 0.5))
	       + vec4(texture(layers, vec3(uv, 1.0))) + imageLoad(storage, ivec2(0)) + vec4(texture(volume, vec3(uv, 0.0)))
	       + texture(many[1], uv);
}
)");
	ASSERT_FALSE(words.empty());
	ASSERT_TRUE(Translate(words, "main", 4)) << error;
	// A lone handle is a pointer to its struct, in address space 32 for images and 31 for
	// samplers. A combined sampler is a struct of two such pointers, image first. For an array the
	// pointers stay two and the arrays move behind them: many[4] is one pointer to four images and
	// one to four samplers, with the length in the struct's name, which LLVM quotes because of the
	// brackets.
	const struct
	{
		const char *global;
		const char *type;
	} rows[] = {
		{"colour", "%sampledImage_s2d = type { %image_s2d addrspace(32)*, %sampler addrspace(31)* }"},
		{"depth", "%sampledImage_s2dS = type { %image_s2dS addrspace(32)*, %sampler addrspace(31)* }"},
		{"layers", "%sampledImage_is2dA = type { %image_is2dA addrspace(32)*, %sampler addrspace(31)* }"},
		{"plain", "%image_s2d addrspace(32)*"},
		{"nearest", "%sampler addrspace(31)*"},
		{"storage", "%image_I2d addrspace(32)*"},
		/* Unsigned sampled images of these shapes share the signed type. */
		{"volume", "%sampledImage_is3d = type { %image_is3d addrspace(32)*, %sampler addrspace(31)* }"},
		{"many", "%\"sampledImage_s2d[4]\" = type { [4 x %image_s2d] addrspace(32)*, [4 x %sampler] addrspace(31)* }"},
	};
	for (const auto &row : rows)
	{
		// The trace adds the variable's name to a failure, since the rows share one expectation.
		SCOPED_TRACE(row.global);
		EXPECT_EQ(Pointee(row.global), row.type);
	}
	/* One struct per name: the separate texture and the combined sampler
	 * share the image struct. */
	llvm::StructType *image = llvm::StructType::getTypeByName(context, "image_s2d");
	// This stops the test if the struct is missing, because TypeText dereferences its argument.
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(TypeText(image), "%image_s2d = type { i32, i32 }");
	EXPECT_EQ(TypeText(llvm::StructType::getTypeByName(context, "sampler")), "%sampler = type { i32 }");
	// LLVM makes struct names unique within a context by appending a number when a name is taken.
	// A second struct made for the same image would have become "image_s2d.0", so its absence
	// shows that the first one was reused.
	EXPECT_EQ(llvm::StructType::getTypeByName(context, "image_s2d.0"), nullptr);
}

/* OpSampledImage pairs its operands, OpImage gives back the image. */
TEST_F(ImageHandlesTest, SampledImagesArePairedAndTakenApart)
{
	// The image taken back out of the pair is stored into a local variable, which gives the
	// extract a user that can be checked at the end.
	ASSERT_TRUE(TranslateAssembly(R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %tex DescriptorSet 0
OpDecorate %tex Binding 0
OpDecorate %smp DescriptorSet 0
OpDecorate %smp Binding 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%img = OpTypeImage %float 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%s = OpTypeSampler
%pimg = OpTypePointer UniformConstant %img
%ps = OpTypePointer UniformConstant %s
%tex = OpVariable %pimg UniformConstant
%smp = OpVariable %ps UniformConstant
%pf = OpTypePointer Function %img
%main = OpFunction %void None %fn
%l = OpLabel
%keep = OpVariable %pf Function
%t = OpLoad %img %tex
%m = OpLoad %s %smp
%pair = OpSampledImage %si %t %m
%back = OpImage %img %pair
OpStore %keep %back
OpReturn
OpFunctionEnd
)")) << error;
	std::vector<llvm::InsertValueInst *> inserts;
	llvm::ExtractValueInst *extract = nullptr;
	llvm::StoreInst *store = nullptr;
	for (llvm::Function &function : *out)
	{
		for (llvm::BasicBlock &block : function)
		{
			for (llvm::Instruction &instruction : block)
			{
				if (auto *insert = llvm::dyn_cast<llvm::InsertValueInst>(&instruction))
				{
					inserts.push_back(insert);
				}
				// The first extract and the first store are kept and later ones ignored, while the
				// inserts are all collected in program order.
				extract = extract != nullptr ? extract : llvm::dyn_cast<llvm::ExtractValueInst>(&instruction);
				store = store != nullptr ? store : llvm::dyn_cast<llvm::StoreInst>(&instruction);
			}
		}
	}
	// Building the pair takes one insert per member: index 0 for the image, then index 1 for the
	// sampler. The type checks below confirm that the operands were not swapped.
	ASSERT_EQ(inserts.size(), 2u);
	EXPECT_EQ(inserts[1]->getType()->getStructName(), "sampledImage_s2d");
	EXPECT_EQ(inserts[0]->getIndices()[0], 0u);
	EXPECT_EQ(inserts[1]->getIndices()[0], 1u);
	EXPECT_EQ(TypeText(inserts[0]->getInsertedValueOperand()->getType()), "%image_s2d addrspace(32)*");
	EXPECT_EQ(TypeText(inserts[1]->getInsertedValueOperand()->getType()), "%sampler addrspace(31)*");
	ASSERT_NE(extract, nullptr);
	// The extract must read the second insert, because only that value holds both members.
	EXPECT_EQ(extract->getAggregateOperand(), inserts[1]);
	ASSERT_NE(store, nullptr);
	// The handle goes into the variable exactly as extracted, with no load or conversion in
	// between.
	EXPECT_EQ(store->getValueOperand(), extract);
}

/* A client that keeps arrays of handle pointers. */
class PointerArraysClient : public BILLocalClient
{
  public:
	using BILLocalClient::BILLocalClient;
	// A nonzero answer turns a pointer to an array of handles into an array of handle pointers;
	// the end of the next test compares the two forms.
	uint8_t OpaqueArraysAsPointers() override { return 1; }
};

/* Arrays of handles keep their lengths, inner lengths first in the names;
 * functions take handles as themselves. */
TEST_F(ImageHandlesTest, ArraysOfHandlesAndHandleParameters)
{
	// The names are put on the array types and not on the variables, because Type finds a type by
	// its own name. The function takes one pointer to a single image and one to the whole grid.
	ASSERT_TRUE(TranslateUniversal(R"(OpCapability Shader
OpCapability RuntimeDescriptorArray
OpExtension "SPV_EXT_descriptor_indexing"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %a23 "grid"
OpName %sa23 "pairs"
OpName %rs "samplers"
OpName %use "use"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%uint = OpTypeInt 32 0
%u2 = OpConstant %uint 2
%u3 = OpConstant %uint 3
%img = OpTypeImage %float 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%s = OpTypeSampler
%a3 = OpTypeArray %img %u3
%a23 = OpTypeArray %a3 %u2
%sa3 = OpTypeArray %si %u3
%sa23 = OpTypeArray %sa3 %u2
%rs = OpTypeRuntimeArray %s
%pgrid = OpTypePointer UniformConstant %a23
%ppairs = OpTypePointer UniformConstant %sa23
%psamplers = OpTypePointer UniformConstant %rs
%grid = OpVariable %pgrid UniformConstant
%pairs = OpVariable %ppairs UniformConstant
%samplers = OpVariable %psamplers UniformConstant
%pimg = OpTypePointer UniformConstant %img
%single = OpVariable %pimg UniformConstant
%fnuse = OpTypeFunction %void %pimg %pgrid
%main = OpFunction %void None %fn
%l = OpLabel
%r = OpFunctionCall %void %use %single %grid
OpReturn
OpFunctionEnd
%use = OpFunction %void None %fnuse
%one = OpFunctionParameter %pimg
%all = OpFunctionParameter %pgrid
%ul = OpLabel
OpReturn
OpFunctionEnd
)")) << error;
	// %a3 is three images and %a23 is two of those, so LLVM nests them as [2 x [3 x ...]]. The
	// struct name of the pairs lists the same lengths from the inside out, as [3][2].
	EXPECT_EQ(TypeOf("grid"), "[2 x [3 x %image_s2d]] addrspace(32)*");
	EXPECT_EQ(TypeOf("pairs"), "%\"sampledImage_s2d[3][2]\" = type { [2 x [3 x %image_s2d]] addrspace(32)*, [2 x [3 "
	                           "x %sampler]] addrspace(31)* }");
	// A runtime array has no length in SPIR-V; here it gets 4294967295, the largest 32-bit
	// unsigned value.
	EXPECT_EQ(TypeOf("samplers"), "[4294967295 x %sampler] addrspace(31)*");
	llvm::Function *use = nullptr;
	for (llvm::Function &function : *out)
	{
		// The function's name is mangled with its length, 3, in front. Matching the prefix leaves
		// the parameter suffix out of the test.
		use = function.getName().startswith("_Z3use") ? &function : use;
	}
	ASSERT_NE(use, nullptr);
	ASSERT_EQ(use->arg_size(), 2u);
	// The SPIR-V parameter is a pointer to an image, yet the argument is the handle itself and not
	// a pointer to a handle.
	EXPECT_EQ(TypeText(use->getArg(0)->getType()), "%image_s2d addrspace(32)*");
	EXPECT_EQ(TypeText(use->getArg(1)->getType()), "[2 x [3 x %image_s2d]] addrspace(32)*");

	/* The local forms the image operations pass by value. */
	BILType *image = static_cast<BILArrayType *>(Type("grid"))->ElementType()->SubType(0);
	EXPECT_EQ(TypeText(translator->GetLocalImageType(image)),
	          "%imageLocal_s2d = type { %image_s2d addrspace(32)*, i32 }");
	// The local pair nests the local image and the local sampler, so it must change together with
	// either of them.
	EXPECT_EQ(TypeText(translator->GetLocalImageType(module->GetSampledImageType(image))),
	          "%samplerImagePairLocal_s2d = type { %imageLocal_s2d, %samplerLocal }");
	EXPECT_EQ(translator->ParameterTypeSuffix({}), "");
	BILType *sampled = module->GetSampledImageType(image);
	// An undefined value will do as the operand, because only the type of the result is checked.
	llvm::Value *byValue = translator->MakeLocalImage(sampled, llvm::UndefValue::get(translator->GetLLVMType(sampled)));
	EXPECT_EQ(byValue->getType()->getStructName(), "samplerImagePairLocal_s2d");
	/* An operand that is not the handle its type names is refused. */
	EXPECT_THROW(translator->MakeLocalImage(sampled, llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 1)),
	             BILInternalError);
	EXPECT_THROW(translator->MakeLocalImage(image, llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 1)),
	             BILInternalError);

	/* A client that keeps arrays of handle pointers. */
	PointerArraysClient pointers(&args, &options);
	// The client is swapped after the translation, so the types asked for below follow the new
	// answer while the module translated above stays as it was.
	translator->client = &pointers;
	EXPECT_EQ(TypeText(translator->GetImageHandleType(Type("grid"))), "[2 x [3 x %image_s2d addrspace(32)*]]");
	// Pairs already hold pointers, so their array simply repeats the pair struct and needs no
	// pointer around the element.
	EXPECT_EQ(TypeText(translator->GetImageHandleType(Type("pairs"))), "[2 x [3 x %sampledImage_s2d]]");
	EXPECT_EQ(TypeText(translator->GetImageHandleType(Type("samplers"))), "[4294967295 x %sampler addrspace(31)*]");
	// The replacement client lives on this test's stack, so the translator must get the fixture's
	// client back before the test returns and leaves it with a dangling pointer.
	translator->client = local.get();
}

/* Elements of arrays of handles, indexed by constants and at run time: the
 * array handle is loaded from its variable and indexed; a sampled image's
 * pair of arrays is indexed member by member and paired again. */
TEST_F(ImageHandlesTest, AccessChainsIntoArraysOfHandlesGiveTheElementsHandle)
{
	// The three samples cover an index known only at run time, a constant index, and a two-level
	// array that mixes both.
	std::vector<uint32_t> words = Glsl("frag", "#version 450\n"
	                                           "layout(set = 0, binding = 0) uniform sampler2D combined[4];\n"
	                                           "layout(set = 0, binding = 1) uniform texture2D plain[3];\n"
	                                           "layout(set = 0, binding = 2) uniform sampler nearest;\n"
	                                           "layout(set = 0, binding = 3) uniform sampler2D grid[2][3];\n"
	                                           "layout(location = 0) flat in int k;\n"
	                                           "layout(location = 1) in vec2 uv;\n"
	                                           "layout(location = 0) out vec4 c;\n"
	                                           "void main() { c = texture(combined[k], uv)"
	                                           " + texture(sampler2D(plain[1], nearest), uv)"
	                                           " + texture(grid[1][k], uv); }\n");
	ASSERT_TRUE(Translate(words, "main", 4, {"c"})) << error;
	std::map<std::string, int> elements;
	bool pairedAgain = false;
	for (llvm::Function &function : *out)
	{
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			if (auto *gep = llvm::dyn_cast<llvm::GetElementPtrInst>(&instruction))
			{
				// Counting by result type keeps unrelated address computations apart: they land
				// under other keys, which nothing reads.
				elements[TypeText(gep->getType())]++;
				/* The images of combined[k]: member 0 of the loaded pair,
				 * at element {0, k}. */
				auto *member = llvm::dyn_cast<llvm::ExtractValueInst>(gep->getPointerOperand());
				// The lookup goes backwards from the address to the extracted member and then to
				// the loaded pair. Any other shape leaves load null and is passed over.
				auto *load =
					member != nullptr ? llvm::dyn_cast<llvm::LoadInst>(member->getAggregateOperand()) : nullptr;
				if (load != nullptr && load->getPointerOperand()->getName().contains("combined"))
				{
					// Index 0 steps through the pointer to the array and k picks the element.
					// Operand 0 is the base pointer, so k is operand 2.
					EXPECT_EQ(gep->getNumIndices(), 2u);
					EXPECT_FALSE(llvm::isa<llvm::Constant>(gep->getOperand(2))) << "indexed at run time";
				}
			}
			if (auto *insert = llvm::dyn_cast<llvm::InsertValueInst>(&instruction))
			{
				// The struct name has no length in it, which tells a pair for one element from the
				// pair of whole arrays, "sampledImage_s2d[4]".
				pairedAgain = pairedAgain || insert->getType()->getStructName() == "sampledImage_s2d";
			}
		}
	}
	/* combined[k], plain[1] and grid[1][k] reach their images; combined[k]
	 * and grid[1][k] their samplers too. */
	EXPECT_EQ(elements["%image_s2d addrspace(32)*"], 3);
	// nearest is a single sampler, not an array element, so it adds nothing to this count.
	EXPECT_EQ(elements["%sampler addrspace(31)*"], 2);
	EXPECT_TRUE(pairedAgain);
}

/* Kernels use OpenCL's images and integer samplers; the dimension alone
 * names the image. */
TEST_F(ImageHandlesTest, KernelImagesAreOpenClImages)
{
	ASSERT_TRUE(TranslateUniversal(R"(OpCapability Addresses
OpCapability Kernel
OpCapability ImageBasic
OpCapability Sampled1D
OpCapability SampledBuffer
OpCapability Image1D
OpCapability ImageBuffer
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %k "k"
OpName %k "k"
%void = OpTypeVoid
%vol = OpTypeImage %void 3D 0 0 0 0 Unknown ReadOnly
%buf = OpTypeImage %void Buffer 0 0 0 0 Unknown WriteOnly
%lines = OpTypeImage %void 1D 0 1 0 0 Unknown ReadOnly
%s = OpTypeSampler
%si = OpTypeSampledImage %vol
%fn = OpTypeFunction %void %vol %buf %lines %s
%k = OpFunction %void None %fn
%a = OpFunctionParameter %vol
%b = OpFunctionParameter %buf
%c = OpFunctionParameter %lines
%d = OpFunctionParameter %s
%l = OpLabel
%pair = OpSampledImage %si %a %d
%back = OpImage %vol %pair
OpReturn
OpFunctionEnd
)")) << error;
	// The kernel is found by its plain name, unlike the shader function above, which needed a
	// mangled prefix.
	llvm::Function *kernel = out->getFunction("k");
	ASSERT_NE(kernel, nullptr);
	ASSERT_EQ(kernel->arg_size(), 4u);
	EXPECT_EQ(TypeText(kernel->getArg(0)->getType()), "%opencl.image2d_t addrspace(1)*");
	// The access qualifier leaves no trace in the type: this image is write-only and the next one
	// read-only, but both are plain OpenCL types in address space 1.
	EXPECT_EQ(TypeText(kernel->getArg(1)->getType()), "%opencl.image1d_buffer_t addrspace(1)*");
	EXPECT_EQ(TypeText(kernel->getArg(2)->getType()), "%opencl.image1d_array_t addrspace(1)*");
	EXPECT_EQ(TypeText(kernel->getArg(3)->getType()), "i32");
}

/* Image types no GLSL type stands for are refused, not named. */
TEST_F(ImageHandlesTest, ImagesWithoutAGlslTypeAreRefused)
{
	// The numbers after the dimension are depth, arrayed, multisampled and sampled. So "2D 1 0 1
	// 1" is a depth image with several samples per texel, and the last row's final 2 makes it a
	// storage image.
	const struct
	{
		const char *what;
		const char *image;
	} rows[] = {
		{"a multisampled depth image", "%img = OpTypeImage %float 2D 1 0 1 1 Unknown\n"},
		{"an arrayed rectangle", "%img = OpTypeImage %float Rect 0 1 0 1 Unknown\n"},
		{"a storage image of bools", "%img = OpTypeImage %bool 2D 0 0 0 2 Unknown\n"},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.what);
		// The row's type goes in after %float and %bool, which it may refer to, and before the
		// pointer type that refers to it. The variable and the load make the module use the image.
		std::string text = std::string("OpCapability Shader\nOpCapability ImageMSArray\nOpCapability SampledRect\n"
		                               "OpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
		                               "OpExecutionMode %main LocalSize 1 1 1\nOpName %img \"img\"\n"
		                               "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
		                               "%bool = OpTypeBool\n") +
		                   row.image +
		                   "%p = OpTypePointer UniformConstant %img\n%v = OpVariable %p UniformConstant\n"
		                   "%main = OpFunction %void None %fn\n%l = OpLabel\n%t = OpLoad %img %v\nOpReturn\n"
		                   "OpFunctionEnd\n";
		// Validation is off so that the refusal has to come from the translator and not from an
		// earlier check of the module.
		EXPECT_FALSE(TranslateUniversal(text, false));
		// The message is checked too, because a translation that failed for some other reason
		// would also return false.
		EXPECT_NE(error.find("has no sampler or image type of its own"), std::string::npos) << error;
	}
}

} // namespace
