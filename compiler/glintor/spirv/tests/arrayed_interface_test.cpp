/*
 * Pass rewriteArrayedInputsAndOutputs on tessellation and geometry shaders
 * compiled and assembled at test time, run after the interface passes
 * before it in the pass list, with the stages' reads set per case.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_arrayed_interface.h"
#include "spirv/passes/bil_builtin_varyings.h"
#include "spirv/passes/bil_interface_blocks.h"

namespace
{

// The client's stage mask has one bit per execution model, numbered by the model.
const uint32_t evaluationBit = 1u << BILModelTessellationEvaluation, fragmentBit = 1u << BILModelFragment;

// A case sets stageMask and the reads of each stage, runs the pass and checks where accesses land
// in the packed per-vertex record. The record has room only for words that some mask marks as
// read, so the masks decide every expected offset and size.
class ArrayedInterfaceTest : public SpirvReaderTest
{
  protected:
	void SetUp() override
	{
		// The built-in per-vertex varyings get locations 256 to 258, clear of those the compiled
		// shaders declare and under the limit of 278 checked below. Input and output of a pair
		// share a location, so that two stages agree on it.
		client.varyingSlots = {{BILOwnPerVertexAIn, 256},  {BILOwnPerVertexAOut, 256}, {BILOwnPerVertexBIn, 257},
		                       {BILOwnPerVertexBOut, 257}, {BILOwnPerVertexCIn, 258},  {BILOwnPerVertexCOut, 258}};
	}
	/* Reads the module and runs the passes up to this one. */
	bool Run(const std::vector<uint32_t> &words)
	{
		EXPECT_TRUE(Read(words));
		flattenInputOutputBlocks(&m);
		rewriteVertexBuiltinsAsVaryings(&m);
		// Checked before the pass under test, so an error from the two earlier passes is not
		// blamed on it. The result returned is that of the last pass alone.
		EXPECT_FALSE(m.HasErrors());
		return rewriteArrayedInputsAndOutputs(&m);
	}
	// Entry n of the list is the component mask of location n, with bit 0 for x. {0, 0, 0x1} says
	// that only x of location 2 is read. Locations past the end of the list keep what they had.
	void Reads(uint32_t stage, std::vector<uint32_t> masks)
	{
		for (uint32_t location = 0; location < masks.size(); location++)
		{
			client.inputMasks[{stage, location, 0}] = masks[location];
		}
	}
	/* The word offsets of the accesses through the named base function, in
	 * module order of the calls. */
	std::vector<uint32_t> Offsets(const std::string &base) const
	{
		std::vector<uint32_t> offsets;
		// An access is a pointer chain whose base is the call of the base function and whose next
		// operand is the word offset into the record.
		for (BILInstruction *chain : m.InstructionsWithOpcode(BILOpPtrAccessChain))
		{
			BILInstruction *call = static_cast<BILInstruction *>(chain->OperandNode(0));
			if (call->opcode == BILOpFunctionCall && call->OperandNode(0)->name == base)
			{
				BILNode *offset = chain->OperandNode(1);
				// 0xFFFFFFFF stands for an offset computed at run time, so a dynamic access still
				// counts and cannot be confused with a small constant.
				offsets.push_back(offset->kind == BILKindIntConstant
				                      ? static_cast<uint32_t>(static_cast<BILIntConstant *>(offset)->bits)
				                      : 0xFFFFFFFFu);
			}
		}
		return offsets;
	}
};

TEST_F(ArrayedInterfaceTest, TessellationControlReadsAndWritesThePackedVertexRecords)
{
	client.stageMask = evaluationBit | fragmentBit;
	// All four components of locations 0 to 2 are read, so location 2 starts after 2 * 4 = 8 words
	// and v occupies words 8 to 11.
	Reads(BILModelTessellationControl, {0xF, 0xF, 0xF});
	// Only x and y of location 0 are wanted downstream, which leaves two of the four stores to o.
	Reads(BILModelTessellationEvaluation, {0x3});
	std::vector<uint32_t> words = Glsl("tesc", "#version 450\nlayout(vertices = 3) out;\n"
	                                           "layout(location = 2) in vec4 v[];\nlayout(location = 0) out vec4 o[];\n"
	                                           "void main() { o[gl_InvocationID] = v[gl_InvocationID]; }\n");
	ASSERT_TRUE(Run(words));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_EQ(Offsets("ZUL::GETICPBASE"), (std::vector<uint32_t>{8, 9, 10, 11}));
	EXPECT_EQ(Offsets("ZUL::GETOCPBASE"), (std::vector<uint32_t>{0, 1})) << "z and w are read by no later stage";
	// Gathers the four separately loaded words back into the vec4 that the shader used.
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpCompositeConstruct).size(), 1u);
	// Four loads and two stores, each converted between float and uint.
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpBitcast).size(), 6u) << "float words through uint pointers";
	EXPECT_FALSE(Var("v")->HasOperandUse());
	EXPECT_FALSE(Var("o")->HasOperandUse());
	using Mark = std::tuple<uint32_t, uint32_t, uint8_t>;
	EXPECT_EQ(client.markedInputs, (std::vector<Mark>{Mark{2, 0, 0}, Mark{2, 1, 0}, Mark{2, 2, 0}, Mark{2, 3, 0}}))
		<< "the unused built-in inputs became Private and are not reported";
	// 3 locations * 4 words * 4 bytes. The size follows the masks, so locations 0 and 1 count
	// although this shader declares neither.
	EXPECT_EQ(m.perVertexInputBytes, 48u);
	EXPECT_EQ(m.perVertexOutputBytes, 8u);
}

// An evaluation shader reads through the same base function that the control shader writes
// through; a geometry shader has one of its own.
TEST_F(ArrayedInterfaceTest, EachStageReadsThroughItsBaseFunction)
{
	const struct
	{
		const char *stage;
		const char *text;
		const char *base;
	} rows[] = {
		{"tese",
	     "#version 450\nlayout(triangles) in;\nlayout(location = 1) in float f[];\n"
	     "void main() { gl_Position = vec4(f[2]); }\n",
	     "ZUL::GETOCPBASE"},
		{"geom",
	     "#version 450\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
	     "layout(location = 1) in float f[];\nvoid main() { gl_Position = vec4(f[2]); EmitVertex(); }\n",
	     "ZUL::GetGeomBase"},
	};
	client.stageMask = fragmentBit;
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.stage);
		Reads(BILModelTessellationEvaluation, {0x1, 0x1});
		Reads(BILModelGeometry, {0x1, 0x1});
		// A new module for each stage, so calls and sizes of one row do not add to the next.
		std::unique_ptr<BILModule> module(new BILModule());
		module->client = &client;
		std::vector<uint32_t> words = Glsl(row.stage, row.text);
		ASSERT_TRUE(BILReadStream(module.get(), words.data(), static_cast<uint32_t>(words.size())));
		EXPECT_TRUE(rewriteArrayedInputsAndOutputs(module.get()));
		ASSERT_FALSE(module->HasErrors()) << module->errors[0];
		size_t calls = 0;
		for (BILInstruction *call : module->InstructionsWithOpcode(BILOpFunctionCall))
		{
			// The comparison adds 1 for a match and 0 otherwise; f[2] is read once, so the total
			// must be 1.
			calls += call->OperandNode(0)->name == row.base;
		}
		EXPECT_EQ(calls, 1u);
		// x of locations 0 and 1 is read: two words of 4 bytes.
		EXPECT_EQ(module->perVertexInputBytes, 8u);
	}
}

TEST_F(ArrayedInterfaceTest, ADynamicIndexAddsItsStrideInReadWords)
{
	client.stageMask = fragmentBit;
	// Each of the three array elements takes a location of its own with one component read, so
	// they lie one word apart in the record instead of four.
	Reads(BILModelGeometry, {0x1, 0x1, 0x1});
	std::vector<uint32_t> words =
		Glsl("geom", "#version 450\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
	                 "layout(location = 0) in float f[][3];\n"
	                 "void main() { gl_Position = vec4(f[1][gl_PrimitiveIDIn]); EmitVertex(); }\n");
	ASSERT_TRUE(Run(words));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	const std::vector<BILInstruction *> &multiplies = m.InstructionsWithOpcode(BILOpIMul);
	// The stride is multiplied in even when it is 1. The vertex index 1 adds nothing to the
	// offset, which counts words within one vertex's record.
	ASSERT_EQ(multiplies.size(), 1u);
	BILNode *stride = multiplies[0]->OperandNode(0);
	ASSERT_EQ(stride->kind, BILKindIntConstant);
	EXPECT_EQ(static_cast<BILIntConstant *>(stride)->bits, 1u) << "one read word per element";
	EXPECT_EQ(Offsets("ZUL::GetGeomBase"), std::vector<uint32_t>{0xFFFFFFFFu}) << "0 + index * 1";
}

TEST_F(ArrayedInterfaceTest, AnUnusedArrayedInputBecomesPrivateAndIsNotReported)
{
	client.stageMask = fragmentBit;
	std::vector<uint32_t> words =
		Glsl("geom", "#version 450\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
	                 "layout(location = 3) in vec4 unused[];\nvoid main() { EmitVertex(); }\n");
	// False although the variable changes its storage class: no access was rewritten.
	EXPECT_FALSE(Run(words));
	EXPECT_EQ(Var("unused")->storageClass, BILStoragePrivate);
	EXPECT_TRUE(client.markedInputs.empty());
	EXPECT_EQ(m.perVertexInputBytes, 0u) << "not written when no candidate is used";
}

TEST_F(ArrayedInterfaceTest, VertexAndFragmentShadersAreLeftAlone)
{
	ReadGlsl("vert", "#version 450\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n");
	EXPECT_FALSE(rewriteArrayedInputsAndOutputs(&m));
}

const char *const geometryInput = R"(
OpCapability Shader
OpCapability Geometry
OpMemoryModel Logical GLSL450
OpEntryPoint Geometry %main "main" %in
OpExecutionMode %main Triangles
OpExecutionMode %main Invocations 1
OpExecutionMode %main OutputPoints
OpExecutionMode %main OutputVertices 1
OpName %in "in"
LOCATION
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%uint = OpTypeInt 32 0
%three = OpConstant %uint 3
%arr = OpTypeArray %float %three
%pin = OpTypePointer Input %arr
%pinf = OpTypePointer Input %float
%pfloat = OpTypePointer Private %float
%parr = OpTypePointer Private %arr
%in = OpVariable %pin Input
%keep = OpVariable %pfloat Private
%copy = OpVariable %parr Private
%main = OpFunction %void None %fn
%l = OpLabel
%all = OpLoad %arr %in
USE
OpReturn
OpFunctionEnd
)";

// Fills in the two placeholders; 8 and 3 are their lengths. An empty location simply removes the
// line, which gives the case of an input without a Location.
std::string GeometryInput(const std::string &location, const std::string &use)
{
	std::string text = geometryInput;
	text.replace(text.find("LOCATION"), 8, location);
	text.replace(text.find("USE"), 3, use);
	return text;
}

TEST_F(ArrayedInterfaceTest, WholeLoadsAreReadThroughTheirExtracts)
{
	client.stageMask = fragmentBit;
	// Locations 0 and 1 have empty masks and take no room, so location 2 begins at word 0.
	Reads(BILModelGeometry, {0, 0, 0x1});
	std::vector<uint32_t> words =
		Assembly(GeometryInput("OpDecorate %in Location 2", "%e = OpCompositeExtract %float %all 2\nOpStore %keep %e"));
	ASSERT_TRUE(Run(words));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_EQ(Offsets("ZUL::GetGeomBase"), std::vector<uint32_t>{0});
	// The extract picked vertex 2 out of the loaded array. It must be gone, replaced by a load
	// through the base function, or the whole-array load would still be needed.
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpCompositeExtract).empty());
}

/* The refusals: what the pass cannot follow, and locations that would
 * index the client's masks or the packed records out of range. */
TEST_F(ArrayedInterfaceTest, WhatCannotBeRewrittenIsRefusedWithAMessage)
{
	// 278 is the first location refused, as valid ones run from 0 to 277, and 4000 lies far
	// outside. The flag in each row turns validation off for modules that the validator would
	// reject before the pass could see them.
	const struct
	{
		std::string location;
		std::string use;
		bool validate;
		const char *message;
	} rows[] = {
		{"OpDecorate %in Location 2", "OpStore %copy %all", true, "a whole-variable load used other than"},
		{"OpDecorate %in Location 278", "%e = OpCompositeExtract %float %all 0\nOpStore %keep %e", true,
	     "Location 278 of in is past the 278 interface locations"},
		{"OpDecorate %in Location 4000", "%e = OpCompositeExtract %float %all 0\nOpStore %keep %e", true,
	     "Location 4000 of in is past"},
		{"", "%e = OpCompositeExtract %float %all 0\nOpStore %keep %e", false, "interface variable in has no Location"},
		/* A chain among its own indices is a use of itself: followed, it
		 * would be rewritten for ever. */
		{"OpDecorate %in Location 2", "%p = OpAccessChain %pinf %in %p\n%v = OpLoad %float %p\nOpStore %keep %v", false,
	     "a pointer used other than as the address of a load, store or access chain of in"},
		{"OpDecorate %in Location 2", "%p = OpAccessChain %pinf %in %three %three\n%v = OpLoad %float %p", false,
	     "an index past the type it indexes of in"},
	};
	client.stageMask = fragmentBit;
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.location + " / " + row.use);
		// The client is shared by all rows, so marks left by one would fail the emptiness check of
		// the next.
		client.markedInputs.clear();
		std::unique_ptr<BILModule> module(new BILModule());
		module->client = &client;
		std::vector<uint32_t> words = Assembly(GeometryInput(row.location, row.use), row.validate);
		ASSERT_TRUE(BILReadStream(module.get(), words.data(), static_cast<uint32_t>(words.size())));
		rewriteArrayedInputsAndOutputs(module.get());
		// Exactly one message: the pass reports the first problem and does not add others for the
		// same variable.
		ASSERT_EQ(module->errors.size(), 1u);
		EXPECT_NE(module->errors[0].find(row.message), std::string::npos) << module->errors[0];
		// The remaining rows have a good location and are refused for how %in is used, so nothing
		// is claimed about their marks.
		if (row.location != "OpDecorate %in Location 2")
		{
			EXPECT_TRUE(client.markedInputs.empty()) << "the client is told nothing of a bad location";
		}
		// A refused module keeps the size at zero, so no size is recorded for a record that was
		// not built.
		EXPECT_EQ(module->perVertexInputBytes, 0u);
	}
}

} // namespace
