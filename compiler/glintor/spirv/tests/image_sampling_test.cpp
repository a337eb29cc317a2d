/*
 * Image samples as built-in calls: the name says which operands come, the
 * pair goes first, a depth reference is merged into the coordinate where
 * it fits, and the image operands follow in their fixed order.
 */
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "translator_fixture.h"

namespace
{

class ImageSamplingTest : public SpirvTranslateTest
{
  protected:
	/* The calls of sampling built-ins, in order. */
	std::vector<llvm::CallInst *> SampleCalls() const
	{
		std::vector<llvm::CallInst *> calls;
		for (llvm::Function &function : *out)
		{
			for (llvm::BasicBlock &block : function)
			{
				for (llvm::Instruction &instruction : block)
				{
					auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
					llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
					if (callee != nullptr &&
					    (callee->getName().contains("texture") || callee->getName().contains("texel") ||
					     callee->getName().contains("sparse")))
					{
						calls.push_back(call);
					}
				}
			}
		}
		return calls;
	}
	/* Each of them as its callee, attributes and argument types. */
	std::vector<std::string> Samples() const
	{
		std::vector<std::string> calls;
		for (llvm::CallInst *call : SampleCalls())
		{
			std::string text;
			llvm::raw_string_ostream stream(text);
			stream << call->getCalledFunction()->getName() << " #"
				   << call->getCalledFunction()->getAttributes().getFnAttrs().getAsString() << " (";
			for (llvm::Value *argument : call->args())
			{
				stream << " ";
				argument->getType()->print(stream);
			}
			stream << " )";
			calls.push_back(stream.str());
		}
		return calls;
	}
};

TEST_F(ImageSamplingTest, SamplesBecomeTextureCallsWithTheirOperandsInOrder)
{
	std::vector<uint32_t> words = Glsl("frag", R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D colour;
layout(set = 0, binding = 1) uniform sampler2DShadow depth;
layout(set = 0, binding = 2) uniform samplerCubeArrayShadow cubes;
layout(set = 0, binding = 3) uniform sampler1DShadow line;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 result;
void main()
{
	result = texture(colour, uv);
	result += texture(colour, uv, 1.5);
	result += textureLod(colour, uv, 2.0);
	result += textureGradOffset(colour, uv, vec2(0.1), vec2(0.2), ivec2(1, -1));
	result.x += texture(depth, vec3(uv, 0.5));
	result.x += textureLod(depth, vec3(uv, 0.5), 0.0);
	result.x += texture(cubes, vec4(uv, 1.0, 2.0), 0.25);
	result.x += texture(line, vec3(uv.x, 0.0, 0.75));
}
)");
	ASSERT_FALSE(words.empty());
	ASSERT_TRUE(Translate(words, "main", 4)) << error;
	const std::string pair2d = "%samplerImagePairLocal_s2d = type { %imageLocal_s2d, %samplerLocal }";
	const std::string pairDepth = "%samplerImagePairLocal_s2dS = type { %imageLocal_s2dS, %samplerLocal }";
	const std::string implicit = " #convergent nounwind readonly ( ";
	const std::string explicitLod = " #nounwind readonly ( ";
	const std::vector<std::string> expected = {
		"_Z7texture16sampledImage_s2dDv2_f" + implicit + pair2d + " <2 x float> )",
		/* Bias comes last and adds nothing to the name. */
		"_Z7texture16sampledImage_s2dDv2_ff" + implicit + pair2d + " <2 x float> float )",
		"_Z10textureLod16sampledImage_s2dDv2_ff" + explicitLod + pair2d + " <2 x float> float )",
		"_Z17textureGradOffset16sampledImage_s2dDv2_fDv2_fDv2_fDv2_i" + explicitLod + pair2d +
			" <2 x float> <2 x float> <2 x float> <2 x i32> )",
		/* The reference is merged into the coordinate: (s, t, Dref). */
		"_Z7texture17sampledImage_s2dSDv3_f" + implicit + pairDepth + " <3 x float> )",
		"_Z10textureLod17sampledImage_s2dSDv3_ff" + explicitLod + pairDepth + " <3 x float> float )",
		/* A cube array has no room left: the reference stays an argument. */
		"_Z7texture17sampledImage_scASDv4_ff" + implicit +
			"%samplerImagePairLocal_scAS = type { %imageLocal_scAS, %samplerLocal } <4 x float> float )",
		"_Z7texture17sampledImage_s1dSDv2_f" + implicit +
			"%samplerImagePairLocal_s1dS = type { %imageLocal_s1dS, %samplerLocal } <2 x float> )",
	};
	EXPECT_EQ(Samples(), expected);
	/* The merged reference is the sample's Dref, at the place after the
	 * coordinate's own components. */
	std::vector<llvm::CallInst *> calls = SampleCalls();
	ASSERT_EQ(calls.size(), expected.size());
	auto *insert = llvm::dyn_cast<llvm::InsertElementInst>(calls[4]->getArgOperand(1));
	ASSERT_NE(insert, nullptr);
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(insert->getOperand(2))->getZExtValue(), 2u);
	auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(insert->getOperand(0));
	ASSERT_NE(shuffle, nullptr);
	EXPECT_EQ(shuffle->getShuffleMask(), (llvm::ArrayRef<int>{0, 1, 3}));
}

/* Projective samples move q to the fourth component, fetches read at a
 * float level with the unfiltered sampler, gathers pass their component or
 * reference, and sparse samples return the code with the texel. */
TEST_F(ImageSamplingTest, FetchesGathersProjectiveAndSparseSamplesTakeTheirOwnForms)
{
	std::vector<uint32_t> words = Glsl("frag", R"(#version 450
#extension GL_ARB_sparse_texture2 : require
layout(set = 0, binding = 0) uniform sampler2D colour;
layout(set = 0, binding = 1) uniform sampler2DShadow depth;
layout(set = 0, binding = 2) uniform samplerBuffer texels;
layout(location = 0) in vec3 stq;
layout(location = 0) out vec4 result;
void main()
{
	result = textureProj(colour, stq);
	result.x += textureProj(depth, vec4(stq.xy, 0.5, stq.z));
	result += texelFetch(colour, ivec2(1), 2);
	result += texelFetch(texels, 3);
	result += textureGather(colour, stq.xy, 1);
	result += textureGather(depth, stq.xy, 0.5);
	vec4 texel;
	int code = sparseTextureARB(colour, stq.xy, texel);
	result += texel * float(sparseTexelsResidentARB(code));
}
)");
	ASSERT_FALSE(words.empty());
	args.samplerCount = 5;
	ASSERT_TRUE(Translate(words, "main", 4)) << error;
	const std::string pair2d = "%samplerImagePairLocal_s2d = type { %imageLocal_s2d, %samplerLocal }";
	const std::string pairDepth = "%samplerImagePairLocal_s2dS = type { %imageLocal_s2dS, %samplerLocal }";
	const std::string implicit = " #convergent nounwind readonly ( ";
	const std::string explicitLod = " #nounwind readonly ( ";
	const std::vector<std::string> expected = {
		"_Z11textureProj16sampledImage_s2dDv4_f" + implicit + pair2d + " <4 x float> )",
		"_Z11textureProj17sampledImage_s2dSDv4_f" + implicit + pairDepth + " <4 x float> )",
		/* A fetch names no Lod but always passes one, as a float. */
		"_Z10texelFetchPU4AS329image_s2dDv2_if.Dv4_f" + explicitLod + pair2d + " <2 x i32> float )",
		"_Z10texelFetchPU4AS328image_sbif.Dv4_f" + explicitLod +
			"%samplerImagePairLocal_sb = type { %imageLocal_sb, %samplerLocal } i32 float )",
		"_Z13textureGather16sampledImage_s2dDv2_fi" + explicitLod + pair2d + " <2 x float> i32 )",
		/* The reference is merged and passed again. */
		"_Z13textureGather17sampledImage_s2dSDv3_ff" + explicitLod + pairDepth + " <3 x float> float )",
		"_Z13sparseTexture16sampledImage_s2dDv2_fDv4_f" + implicit + pair2d + " <2 x float> <4 x float>* )",
		"_Z20sparseTexelsResidenti #nounwind readonly ( i32 )",
	};
	EXPECT_EQ(Samples(), expected);
	std::vector<llvm::CallInst *> calls = SampleCalls();
	ASSERT_EQ(calls.size(), expected.size());
	auto mask = [](llvm::Value *value)
	{
		auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(value);
		return shuffle != nullptr ? shuffle->getShuffleMask().vec() : std::vector<int>{};
	};
	/* (s, t, q) becomes (s, t, q, q). */
	EXPECT_EQ(mask(calls[0]->getArgOperand(1)), (std::vector<int>{0, 1, 2, 2}));
	/* (s, t, Dref, q): the reference at index 2, q kept fourth. */
	auto *insert = llvm::dyn_cast<llvm::InsertElementInst>(calls[1]->getArgOperand(1));
	ASSERT_NE(insert, nullptr);
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(insert->getOperand(2))->getZExtValue(), 2u);
	EXPECT_EQ(mask(insert->getOperand(0)), (std::vector<int>{0, 1, 4, 3}));
	/* Level 2 as 2.0, and 0.0 without a level. */
	EXPECT_EQ(llvm::cast<llvm::ConstantFP>(calls[2]->getArgOperand(2))->getValueAPF().convertToFloat(), 2.0f);
	EXPECT_EQ(llvm::cast<llvm::ConstantFP>(calls[3]->getArgOperand(2))->getValueAPF().convertToFloat(), 0.0f);
	/* The fetch's pair carries the client's sampler word. */
	auto *pair = llvm::dyn_cast<llvm::InsertValueInst>(calls[2]->getArgOperand(0));
	ASSERT_NE(pair, nullptr);
	auto *sampler = llvm::dyn_cast<llvm::Constant>(pair->getInsertedValueOperand());
	ASSERT_NE(sampler, nullptr);
	auto *word = llvm::dyn_cast<llvm::ConstantExpr>(sampler->getAggregateElement(0u));
	ASSERT_NE(word, nullptr);
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(word->getOperand(0))->getZExtValue(), 5u);
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(calls[4]->getArgOperand(2))->getZExtValue(), 1u);
	/* The sparse texel comes back through its slot, made in the entry. */
	auto *slot = llvm::dyn_cast<llvm::AllocaInst>(calls[6]->getArgOperand(2));
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(slot->getParent(), &slot->getFunction()->getEntryBlock());
}

/* A sample of an image declared without depth but comparing takes the
 * depth image's name; RelaxedPrecision asks for the low-precision form. */
TEST_F(ImageSamplingTest, ComparingSamplesTakeTheDepthNameAndRelaxedOnesTheLowForm)
{
	const std::string head = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
OpDecorate %t DescriptorSet 0
OpDecorate %t Binding 0
OpDecorate %r RelaxedPrecision
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f = OpTypeFloat 32
%v2 = OpTypeVector %f 2
%v4 = OpTypeVector %f 4
%img = OpTypeImage %f 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%psi = OpTypePointer UniformConstant %si
%t = OpVariable %psi UniformConstant
%half = OpConstant %f 0.5
%uv = OpConstantComposite %v2 %half %half
%main = OpFunction %void None %fn
%entry = OpLabel
%pair = OpLoad %si %t
%d = OpImageSampleDrefExplicitLod %f %pair %uv %half Lod %half
%r = OpImageSampleImplicitLod %v4 %pair %uv
OpReturn
OpFunctionEnd
)";
	ASSERT_TRUE(TranslateAssembly(head, "main", 4)) << error;
	std::vector<std::string> calls = Samples();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].substr(0, calls[0].find(' ')), "_Z10textureLod17sampledImage_s2dSDv3_ff");
	EXPECT_EQ(calls[1].substr(0, calls[1].find(' ')), "_Z9l:texture16sampledImage_s2dDv2_f");
}

/* Gradients, a constant offset and a minimum level name themselves in
 * that order, with the front end's relaxed-precision mark before the
 * minimum level, and pass their operands after the coordinate in it. */
TEST_F(ImageSamplingTest, GradientOffsetAndMinimumLevelComeInTheirOrder)
{
	prepare = [](BILModule *module)
	{
		for (BILInstruction *sample : module->InstructionsWithOpcode(BILOpImageSampleExplicitLod))
		{
			sample->SetDecoration(4470, {});
		}
	};
	ASSERT_TRUE(TranslateAssembly(R"(OpCapability Shader
OpCapability MinLod
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
OpDecorate %t DescriptorSet 0
OpDecorate %t Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f = OpTypeFloat 32
%int = OpTypeInt 32 1
%v2 = OpTypeVector %f 2
%v2i = OpTypeVector %int 2
%v4 = OpTypeVector %f 4
%img = OpTypeImage %f 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%psi = OpTypePointer UniformConstant %si
%t = OpVariable %psi UniformConstant
%half = OpConstant %f 0.5
%quarter = OpConstant %f 0.25
%one = OpConstant %int 1
%uv = OpConstantComposite %v2 %half %half
%dx = OpConstantComposite %v2 %quarter %half
%off = OpConstantComposite %v2i %one %one
%main = OpFunction %void None %fn
%entry = OpLabel
%pair = OpLoad %si %t
%r = OpImageSampleExplicitLod %v4 %pair %uv Grad|ConstOffset|MinLod %dx %uv %off %quarter
OpReturn
OpFunctionEnd
)",
	                              "main", 4))
		<< error;
	std::vector<llvm::CallInst *> calls = SampleCalls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0]->getCalledFunction()->getName().str(),
	          "_Z34textureGradOffsetMaybeRelaxedClamp16sampledImage_s2dDv2_fDv2_fDv2_fDv2_if");
	ASSERT_EQ(calls[0]->arg_size(), 6u);
	auto first = [&](unsigned argument)
	{
		auto *constant = llvm::cast<llvm::Constant>(calls[0]->getArgOperand(argument));
		llvm::Constant *element = constant->getType()->isVectorTy() ? constant->getAggregateElement(0u) : constant;
		return llvm::cast<llvm::ConstantFP>(element)->getValueAPF().convertToFloat();
	};
	/* dx (0.25, 0.5), dy (0.5, 0.5), then the minimum level 0.25. */
	EXPECT_EQ(first(2), 0.25f);
	EXPECT_EQ(first(3), 0.5f);
	EXPECT_EQ(first(5), 0.25f);
}

/* Image operands that the instruction does not carry (the reader's
 * refusal), or that a sample cannot take, and a sample of something that is
 * not a sampled image refuse the compile with a message. */
TEST_F(ImageSamplingTest, MalformedImageOperandsAreRefused)
{
	const struct
	{
		const char *sample;
		uint32_t mask; /* written over the assembled mask when not 0 */
		const char *message;
	} rows[] = {
		{"%r = OpImageSampleExplicitLod %v4 %pair %uv Lod %half", 0x3, "operand past the end of the instruction"},
		{"%r = OpImageSampleExplicitLod %v4 %pair %uv Lod %half", 0x8000, "that a sample does not take"},
		{"%r = OpImageSampleImplicitLod %v4 %pair %uv MakeTexelVisible %half", 0, "that a sample does not take"},
		{"%r = OpImageSampleImplicitLod %v4 %uv %uv", 0, "not a sampled image and a coordinate"},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.sample);
		std::string text = std::string(R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
OpDecorate %t DescriptorSet 0
OpDecorate %t Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f = OpTypeFloat 32
%v2 = OpTypeVector %f 2
%v4 = OpTypeVector %f 4
%img = OpTypeImage %f 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%psi = OpTypePointer UniformConstant %si
%t = OpVariable %psi UniformConstant
%half = OpConstant %f 0.5
%uv = OpConstantComposite %v2 %half %half
%main = OpFunction %void None %fn
%entry = OpLabel
%pair = OpLoad %si %t
)") + row.sample + "\nOpReturn\nOpFunctionEnd\n";
		std::vector<uint32_t> words = SpirvFromAssembly(text, log, false, "spv1.3", "spv1.3");
		ASSERT_FALSE(words.empty()) << log;
		for (size_t i = 5; row.mask != 0 && i < words.size(); i += words[i] >> 16)
		{
			if ((words[i] & 0xFFFF) == 88) /* OpImageSampleExplicitLod: the mask is its sixth word */
			{
				words[i + 5] = row.mask;
			}
		}
		EXPECT_FALSE(Translate(words, "main", 4));
		EXPECT_NE(error.find(row.message), std::string::npos) << error;
	}
}

} // namespace
