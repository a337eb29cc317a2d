/*
 * Variable queries, usage trees, the location walker and the variable
 * utilities, on shaders of each stage compiled at test time.
 */
#include "reader_fixture.h"

namespace
{

// Tests either read a compiled shader into the fixture's module m and look variables up by name
// with Var, or build types and variables straight into m with its Create functions. Positions is
// the helper that turns a walk over a variable into a list that can be compared in one
// expectation.
class SpirvVariableTest : public SpirvReaderTest
{
  protected:
	/* Positions the walker stops at, as "position" per word. */
	std::vector<int32_t> Positions(const BILVariable *variable)
	{
		std::vector<int32_t> positions;
		// The end is tested before the first position is read, so a variable that gives the walker
		// nowhere to stop yields an empty list.
		for (BILLocationWalker walker(variable); !walker.AtEnd(); walker.Next())
		{
			positions.push_back(walker.Position());
		}
		return positions;
	}
};

TEST_F(SpirvVariableTest, InterfaceKeysIdentifyVariablesAcrossStages)
{
	std::vector<uint32_t> words = Assembly(R"(
               OpCapability Shader
               OpCapability Geometry
               OpMemoryModel Logical GLSL450
               OpEntryPoint Geometry %main "main" %a %b %layer %prim %none
               OpName %a "a"
               OpName %b "b"
               OpName %layer "layer"
               OpName %prim "prim"
               OpName %none "none"
               OpDecorate %a Location 3
               OpDecorate %a Component 2
               OpDecorate %b Location 300
               OpDecorate %layer BuiltIn Layer
               OpDecorate %prim BuiltIn PrimitiveId
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
      %float = OpTypeFloat 32
        %int = OpTypeInt 32 1
     %pout_f = OpTypePointer Output %float
      %pin_f = OpTypePointer Input %float
     %pout_i = OpTypePointer Output %int
      %pin_i = OpTypePointer Input %int
          %a = OpVariable %pout_f Output
          %b = OpVariable %pin_f Input
      %layer = OpVariable %pout_i Output
       %prim = OpVariable %pin_i Input
       %none = OpVariable %pout_f Output
       %main = OpFunction %void None %fn
      %entry = OpLabel
               OpReturn
               OpFunctionEnd
)",
	                                       false);
	ASSERT_TRUE(Read(words));
	// The low bits hold four times the Location plus the Component: 3 * 4 + 2 = 14 = 0xE. The top
	// bit is set for the three outputs here and clear for the two inputs.
	EXPECT_EQ(Var("a")->InterfaceKey(), 0x9000100Eu);
	// Location 300 gives 300 * 4 = 1200 = 0x4B0, so the location part of the key has to be wider
	// than eight bits.
	EXPECT_EQ(Var("b")->InterfaceKey(), 0x100004B0u);
	EXPECT_EQ(Var("layer")->InterfaceKey(), 0xC0000004u);
	EXPECT_EQ(Var("prim")->InterfaceKey(), 7u);
	EXPECT_EQ(Var("none")->InterfaceKey(), 0xA0000000u);
	/* In a geometry shader an unused variable is live exactly when it has
	 * no Location. */
	EXPECT_FALSE(Var("a")->IsLive());
	// With neither a Location nor a BuiltIn, this output still counts as live, until the excluded
	// flag below overrides that.
	EXPECT_TRUE(Var("none")->IsLive());
	Var("none")->excluded = 1;
	EXPECT_FALSE(Var("none")->IsLive());
}

TEST_F(SpirvVariableTest, StorageBuffersAndResourceClasses)
{
	ReadGlsl("frag", R"(#version 450
layout(set = 0, binding = 0) buffer Data { float values[]; } buffers[2];
layout(set = 0, binding = 1) uniform Params { vec4 tint; } params;
layout(set = 0, binding = 2) uniform sampler2D tex;
layout(set = 0, binding = 3) uniform sampler samp;
layout(set = 0, binding = 4, rgba8) uniform readonly image2D img;
layout(push_constant) uniform Push { float scale; } push;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main()
{
	color = texture(tex, uv) * params.tint * buffers[1].values[0] * push.scale + imageLoad(img, ivec2(0));
}
)");
	struct Case
	{
		const char *name;
		bool storageBuffer;
		uint32_t resourceClass;
	};
	// The expected classes separate a sampler, an image and a combined sampler (1, 2 and 3), while
	// the uniform block and the push constant block share 4. Inputs give 16 and outputs 32. The
	// array of two buffers shows that both queries look through the array at the block inside.
	const Case cases[] = {
		{"buffers", true, 0}, {"params", false, 4}, {"tex", false, 3}, {"samp", false, 1},
		{"img", false, 2},    {"push", false, 4},   {"uv", false, 16}, {"color", false, 32},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		BILVariable *variable = Var(c.name);
		// The assertion ends the test when a name is not found, before the pointer is used below.
		ASSERT_NE(variable, nullptr);
		EXPECT_EQ(variable->IsStorageBuffer(), c.storageBuffer);
		EXPECT_EQ(variable->ResourceClass(), c.resourceClass);
	}
	/* The older form: a Uniform array of structs decorated BufferBlock. */
	BILDecorationMap bufferBlock;
	bufferBlock.Set(BILDecorationBufferBlock, BILOperandList());
	// The decoration sits on the struct, which is then wrapped in an array of two. The query
	// therefore has to go from the variable's pointer through the array to the struct, because the
	// storage class alone says Uniform.
	BILType *block = m.CreateStructType({Float()}, {""}, {BILDecorationMap()}, bufferBlock);
	BILType *blocks = m.CreateArrayType(m.GetUint32Constant(2), block);
	BILVariable *old = m.CreateVariable("old", BILStorageUniform, blocks, nullptr, nullptr, BILDecorationMap());
	EXPECT_TRUE(old->IsStorageBuffer());
	// A uniform block counts as interface storage here but a push constant block does not,
	// although both have resource class 4 above.
	EXPECT_TRUE(BILVariable::IsInterfaceStorageClass(Var("params")->storageClass));
	EXPECT_FALSE(BILVariable::IsInterfaceStorageClass(Var("push")->storageClass));
	/* The test client answers 0 for every binding count: a variable count. */
	EXPECT_TRUE(Var("tex")->HasVariableDescriptorCount());
	// uv is a stage input with no descriptor binding, so the zero count that the client answers
	// must not be taken for a variable count.
	EXPECT_FALSE(Var("uv")->HasVariableDescriptorCount());
}

TEST_F(SpirvVariableTest, PatchAndPerVertexInTessellation)
{
	// The three inputs declared here cover an array with one element per vertex, a single patch
	// value and a patch block. gl_in adds the built-in per-vertex block.
	ReadGlsl("tese", R"(#version 450
layout(triangles) in;
layout(location = 0) in vec4 perVertex[];
layout(location = 1) patch in vec4 perPatch;
layout(location = 2) patch in PatchBlock { vec4 first; vec4 second; } patchBlock;
void main()
{
	gl_Position = perVertex[0] * gl_TessCoord.x + perPatch + patchBlock.second + gl_in[1].gl_Position;
}
)");
	EXPECT_TRUE(Var("perVertex")->IsPerVertexInput());
	EXPECT_FALSE(Var("perVertex")->IsPatch());
	EXPECT_TRUE(Var("perPatch")->IsPatch());
	EXPECT_FALSE(Var("perPatch")->IsPerVertexInput());
	EXPECT_TRUE(Var("patchBlock")->IsPatch());
	EXPECT_TRUE(Var("gl_in")->IsPerVertexInput());
	BILVariable *tessCoord = Var("gl_TessCoord");
	ASSERT_NE(tessCoord, nullptr);
	// The decoration is added by hand to check that Patch alone is not enough: gl_TessCoord is
	// still not reported as a patch variable.
	tessCoord->SetDecoration(BILDecorationPatch, BILOperandList());
	EXPECT_FALSE(tessCoord->IsPatch());
	/* A per-vertex input is walked through its per-vertex array. */
	EXPECT_EQ(Positions(Var("perVertex")), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(SpirvVariableTest, TessControlOutputsPerVertexAndPerPatch)
{
	ReadGlsl("tesc", R"(#version 450
layout(vertices = 3) out;
layout(location = 0) out vec4 perVertex[];
layout(location = 1) patch out vec4 perPatch;
void main()
{
	perVertex[gl_InvocationID] = vec4(1.0);
	perPatch = vec4(2.0);
	gl_TessLevelOuter[0] = 1.0;
}
)");
	EXPECT_TRUE(Var("perVertex")->IsPerVertexTessControlOutput());
	EXPECT_FALSE(Var("perPatch")->IsPerVertexTessControlOutput());
	// Location 1 starts at position 1 * 4 = 4, and the four floats of the vec4 end at 7.
	EXPECT_EQ(Positions(Var("perPatch")), (std::vector<int32_t>{4, 5, 6, 7}));
}

TEST_F(SpirvVariableTest, TransformFeedbackCapture)
{
	ReadGlsl("geom", R"(#version 450
layout(points) in;
layout(points, max_vertices = 1) out;
layout(location = 0, xfb_buffer = 0, xfb_offset = 0) out vec4 captured;
layout(location = 1) out vec4 notCaptured;
layout(location = 2, xfb_buffer = 1, xfb_stride = 16) out Block { layout(xfb_offset = 0) vec4 member; } block;
void main()
{
	captured = vec4(1.0);
	notCaptured = vec4(2.0);
	block.member = vec4(3.0);
	EmitVertex();
}
)");
	EXPECT_TRUE(Var("captured")->IsXfbCaptured());
	EXPECT_FALSE(Var("notCaptured")->IsXfbCaptured());
	// The block has its xfb_offset on the member and not on the variable, so the query must also
	// find a capture that is described on members.
	EXPECT_TRUE(Var("block")->IsXfbCaptured());
	/* Without the Xfb execution mode nothing is captured. */
	m.entryPoints[0]->executionModes.erase(BILModeXfb);
	EXPECT_FALSE(Var("captured")->IsXfbCaptured());
}

TEST_F(SpirvVariableTest, SubpassInputsNameTheirAttachments)
{
	ReadGlsl("frag", R"(#version 450
layout(input_attachment_index = 2, set = 0, binding = 0) uniform subpassInput single;
layout(input_attachment_index = 1, set = 0, binding = 1) uniform subpassInput several[3];
layout(set = 0, binding = 2) uniform sampler2D notAnAttachment;
layout(location = 0) out vec4 color;
void main()
{
	color = subpassLoad(single) + subpassLoad(several[2]) + texture(notAnAttachment, vec2(0.0));
}
)");
	// The upper 32 bits hold the number of attachments and the lower 32 bits the first index. Here
	// that is one attachment at index 2, and the array below gives three starting at index 1.
	EXPECT_EQ(Var("single")->InputAttachmentInfo(), (1ull << 32) | 2);
	EXPECT_EQ(Var("several")->InputAttachmentInfo(), (3ull << 32) | 1);
	// A variable without an attachment index gives a count of zero and all ones in the lower half,
	// which cannot be confused with attachment 0.
	EXPECT_EQ(Var("notAnAttachment")->InputAttachmentInfo(), 0xFFFFFFFFull);
}

TEST_F(SpirvVariableTest, UsageTreesFollowAccessChains)
{
	BILType *f = Float();
	BILType *element =
		m.CreateStructType({f, Vec(4, f)}, {"", ""}, {BILDecorationMap(), BILDecorationMap()}, BILDecorationMap());
	BILType *nine = m.CreateArrayType(m.GetUint32Constant(9), element);
	BILType *eight = m.CreateArrayType(m.GetUint32Constant(8), element);
	BILUsageTree *wide = nine->BuildUsageTree();
	BILUsageTree *narrow = eight->BuildUsageTree();
	// Nine elements share a single child, while eight get a child each. Code that walks a tree
	// must not use an array index as a child index without allowing for the shared form.
	EXPECT_EQ(wide->children.size(), 1u);
	ASSERT_EQ(narrow->children.size(), 8u);
	EXPECT_EQ(narrow->children[0]->children.size(), 2u);
	EXPECT_EQ(narrow->children[0]->children[1]->children.size(), 4u);

	/* [3].1 marks one element's vector; [i].0 marks member 0 of every
	 * element. */
	narrow->MarkPath({m.GetUint32Constant(3), m.GetUint32Constant(1)});
	EXPECT_TRUE(narrow->used);
	EXPECT_TRUE(narrow->children[3]->children[1]->children[2]->used);
	EXPECT_FALSE(narrow->children[3]->children[0]->used);
	EXPECT_FALSE(narrow->children[2]->used);
	// A variable serves as the index because it is not a constant: the element cannot be known, so
	// the mark has to go to each of the eight.
	BILVariable *index = m.CreateVariable("i", BILStorageFunction, Int(), nullptr, nullptr, BILDecorationMap());
	narrow->MarkPath({index, m.GetUint32Constant(0)});
	for (BILUsageTree *child : narrow->children)
	{
		EXPECT_TRUE(child->children[0]->used);
	}
	// Element 5 was reached only through the dynamic index, and that path named member 0, so its
	// vector stays unmarked.
	EXPECT_FALSE(narrow->children[5]->children[1]->used);
	/* An index past the children marks nothing below. */
	narrow->MarkPath({m.GetUint32Constant(12)});
	// The test owns the trees that BuildUsageTree returned and releases each through its root.
	BILUsageTree::Free(wide);
	BILUsageTree::Free(narrow);
}

TEST_F(SpirvVariableTest, WalkerStopsAtEveryWordOfEveryLocation)
{
	Stage(BILModelVertex);
	BILType *f = Float();
	BILType *dvec3 = Vec(3, Float(64));
	BILType *wide =
		m.CreateStructType({dvec3, f}, {"", ""}, {BILDecorationMap(), BILDecorationMap()}, BILDecorationMap());
	BILVariable *a = m.CreateVariable("a", BILStorageOutput, wide, nullptr, nullptr, With(BILDecorationLocation, {0}));
	/* dvec3: key 0, 2 and 4 with two words each; the float two locations
	 * later, at key 8. */
	EXPECT_EQ(Positions(a), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 8}));

	BILType *located = m.CreateStructType({f, f, f}, {"", "", ""},
	                                      {BILDecorationMap(), With(BILDecorationLocation, {5}), BILDecorationMap()},
	                                      BILDecorationMap());
	BILVariable *b =
		m.CreateVariable("b", BILStorageOutput, located, nullptr, nullptr, With(BILDecorationLocation, {1}));
	/* The member with its own Location uses it; the one after continues
	 * from the parent's running key. */
	EXPECT_EQ(Positions(b), (std::vector<int32_t>{4, 20, 12}));

	BILVariable *none = m.CreateVariable("none", BILStorageOutput, Vec(4, f), nullptr, nullptr, BILDecorationMap());
	// Without a Location there is no key to start from, so the walk is over before its first stop.
	EXPECT_TRUE(Positions(none).empty());
}

TEST_F(SpirvVariableTest, OutputsNeedSpaceOnlyWhereTheNextStageReads)
{
	Stage(BILModelVertex);
	BILType *vec4 = Vec(4, Float());
	BILVariable *out =
		m.CreateVariable("out", BILStorageOutput, vec4, nullptr, nullptr, With(BILDecorationLocation, {2}));
	/* The created variable has the unique pointer type and a fresh id. */
	EXPECT_EQ(out->type, vec4->GetPointerType(BILStorageOutput));
	EXPECT_NE(out->resultId, 0u);

	client.stageMask = (1u << BILModelVertex) | (1u << BILModelFragment);
	EXPECT_FALSE(out->NeedsOutputAllocation());

	client.stageMask = (1u << BILModelVertex) | (1u << BILModelTessellationControl);
	// The next stage being tessellation control is not enough. Its input mask for the location
	// must also be non-zero, and the client has no entry for it yet.
	EXPECT_FALSE(out->NeedsOutputAllocation());
	// The entry is filed under the reading stage and Location 2, the one that out was given above.
	client.inputMasks[std::make_tuple(BILModelTessellationControl, 2u, uint8_t(0))] = 0x4;
	EXPECT_TRUE(out->NeedsOutputAllocation());

	BILVariable *rate = m.CreateVariable("rate", BILStorageOutput, Int(), nullptr, nullptr,
	                                     With(BILDecorationBuiltIn, {BILBuiltInPrimitiveShadingRateKHR}));
	client.stageMask = (1u << BILModelVertex) | (1u << BILModelGeometry);
	EXPECT_FALSE(rate->NeedsOutputAllocation());
	client.stageMask = 1u << BILModelVertex;
	// With the vertex stage alone there is no reader to ask about, and membership in the kept set
	// makes the output need space.
	m.keptInterfaceVariables.insert(rate);
	EXPECT_TRUE(rate->NeedsOutputAllocation());
	// Exclusion wins over the kept set, in which the variable still is.
	rate->excluded = 1;
	EXPECT_FALSE(rate->NeedsOutputAllocation());
}

TEST_F(SpirvVariableTest, AModuleStartsFromAnotherModulesHeader)
{
	ReadGlsl("comp", R"(#version 450
#extension GL_EXT_shader_explicit_arithmetic_types : require
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { float16_t value; } result;
void main() { result.value = float16_t(1.0); }
)");
	// The 16-bit float in the shader makes Float16 one of the capabilities that must arrive in the
	// copy. The client is shared by pointer, not duplicated.
	BILModule merged;
	merged.CopyHeaderFrom(m);
	EXPECT_EQ(merged.client, &client);
	EXPECT_EQ(merged.version, m.version);
	EXPECT_EQ(merged.generator, m.generator);
	EXPECT_EQ(merged.sourceLanguage, m.sourceLanguage);
	EXPECT_EQ(merged.capabilities, m.capabilities);
	EXPECT_TRUE(merged.HasCapability(BILCapabilityFloat16));
	EXPECT_EQ(merged.extensions, m.extensions);
	EXPECT_EQ(merged.memoryModel, m.memoryModel);
	// Only the header is taken over. Ids start again at 1, and the entry points and types of the
	// source module stay behind.
	EXPECT_EQ(merged.nextResultId, 1u);
	EXPECT_TRUE(merged.entryPoints.empty());
	EXPECT_TRUE(merged.types.empty());
}

TEST_F(SpirvVariableTest, DerivedBuiltInsKnowTheirSources)
{
	const BILBuiltInSourceRow *row = BILFindBuiltInSources(BILBuiltInGlobalInvocationId);
	ASSERT_NE(row, nullptr);
	// The global id is the workgroup id times the workgroup size plus the local id, so these two
	// built-ins are what it is derived from.
	ASSERT_EQ(row->sourceCount, 2u);
	EXPECT_EQ(row->sources[0], BILBuiltInLocalInvocationId);
	EXPECT_EQ(row->sources[1], BILBuiltInWorkgroupId);
	EXPECT_EQ(BILFindBuiltInSources(BILBuiltInSubgroupEqMask)->sources[0], BILOwnInstanceNum);
	// A built-in without a row gives null, so a caller has to test the result before it reads the
	// sources.
	EXPECT_EQ(BILFindBuiltInSources(BILBuiltInPosition), nullptr);
}

} // namespace
