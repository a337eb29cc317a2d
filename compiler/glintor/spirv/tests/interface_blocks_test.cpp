/*
 * Passes flattenInputOutputBlocks, splitOutputs and padInputOutputVariables
 * on shaders compiled and assembled at test time, with the next stage's
 * reads set per case.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_interface_blocks.h"

namespace
{

// Each case runs an interface pass on a module and then inspects what the pass left there:
// variables looked up by name, their decorations, use counts and recorded errors. Flattening turns
// block members into variables of their own, splitting turns partly read vertex outputs into
// scalars, and padding lays types out in sixteen-byte steps. The splitting cases flatten first and
// set the client's stage mask and input masks before the pass consults them. The padding cases
// build their variables directly instead of reading a shader. A stage mask holds one bit per
// execution model, so this one names the fragment stage alone.
const uint32_t fragmentNext = 1u << BILModelFragment;

class InterfaceBlocksTest : public SpirvReaderTest
{
  protected:
	// The assertion returns from this helper only, not from the test that called it. After a
	// failed read the test body goes on, so its own checks must cope with a module that was not
	// filled.
	void ReadAssembly(const std::string &text)
	{
		std::vector<uint32_t> words = Assembly(text);
		ASSERT_TRUE(Read(words));
	}
	static uint32_t Literal(const BILDecorationMap &decorations, uint32_t decoration)
	{
		// The all-ones start value stands for an absent decoration. Tests compare against it to
		// require that a decoration is missing, which a start value of 0 would confuse with a real
		// location or component 0.
		uint32_t value = 0xFFFFFFFFu;
		decorations.FindLiteral(decoration, &value);
		return value;
	}
	static uint32_t Literal(const BILNode *node, uint32_t decoration) { return Literal(node->decorations, decoration); }
	/* The opcodes of the entry point's instructions, in order. */
	std::vector<uint32_t> Opcodes(const BILBlock *block) const
	{
		std::vector<uint32_t> opcodes;
		for (const BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
		{
			opcodes.push_back(i->opcode);
		}
		return opcodes;
	}
	// An access chain counts as one use of its variable, however many loads or stores go through
	// the chain.
	size_t UsesOf(const BILNode *node) const { return node->OperandUses().size(); }
};

TEST_F(InterfaceBlocksTest, BlockMembersBecomeVariablesAtTheirLocations)
{
	ReadGlsl("vert", "#version 450\nlayout(location = 0) out B { vec4 a; layout(location = 5) vec4 b; vec2 c; } o;\n"
	                 "void main() { o.a = vec4(1.0); o.b = vec4(2.0); o.c = vec2(3.0); gl_Position = vec4(0.0); }\n");
	BILVariable *block = Var("o");
	ASSERT_NE(block, nullptr);
	EXPECT_TRUE(flattenInputOutputBlocks(&m));
	EXPECT_TRUE(block->excluded);
	// Member a takes the block's location 0 and b has its own location 5. c has none, so it
	// continues after b, a vec4 that fills one location: 5 + 1 = 6.
	const struct
	{
		const char *name;
		uint32_t location;
	} rows[] = {{"o.flat.a", 0}, {"o.flat.b", 5}, {"o.flat.c", 6}};
	for (const auto &row : rows)
	{
		BILVariable *member = Var(row.name);
		ASSERT_NE(member, nullptr) << row.name;
		EXPECT_EQ(member->storageClass, BILStorageOutput);
		EXPECT_EQ(Literal(member, BILDecorationLocation), row.location) << row.name;
		EXPECT_EQ(UsesOf(member), 1u) << "the store reaches the member variable itself";
	}
	BILVariable *position = m.FindBuiltInVariable(BILOwnPositionOut);
	ASSERT_NE(position, nullptr) << "the built-in member enters the BuiltIn map under its own variable";
	// The built-in block has no instance name, so the part before .flat is empty.
	EXPECT_EQ(position->name, ".flat.gl_Position");
	EXPECT_EQ(UsesOf(block), 0u);
	EXPECT_FALSE(flattenInputOutputBlocks(&m)) << "nothing left to flatten";
}

TEST_F(InterfaceBlocksTest, PerVertexInputBlocksBecomeOneArrayPerMember)
{
	ReadGlsl("geom", "#version 450\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
	                 "layout(location = 0) in V { float f; } v[];\n"
	                 "void main() { gl_Position = gl_in[1].gl_Position * v[2].f; EmitVertex(); }\n");
	// An access [block, vertex, member] loses its member index, since the member is now the
	// variable: v[2].f becomes the chain [v.flat.f, 2]. The vertex index stays because each new
	// variable is still an array over the vertices, three of them for triangles.
	EXPECT_TRUE(flattenInputOutputBlocks(&m));
	BILVariable *position = Var("gl_in.flat.gl_Position");
	BILVariable *f = Var("v.flat.f");
	ASSERT_NE(position, nullptr);
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(f->PointeeType()->kind, BILKindArrayType);
	EXPECT_EQ(f->PointeeType()->ElementCount(), 3u);
	EXPECT_EQ(Literal(f, BILDecorationLocation), 0u);
	for (BILVariable *member : {position, f})
	{
		std::vector<BILUse *> uses = member->OperandUses();
		ASSERT_EQ(uses.size(), 1u) << member->name;
		BILInstruction *chain = static_cast<BILInstruction *>(uses[0]->owner);
		EXPECT_EQ(chain->opcode, BILOpAccessChain);
		EXPECT_EQ(chain->operandCount, 2u) << "[member, vertex index]";
	}
}

/* Whole-block loads and stores: the value goes member by member through the
 * flattened variables instead of being lost with the block. */
const char *const wholeBlocks = R"(
OpCapability Shader
OpCapability Geometry
OpMemoryModel Logical GLSL450
OpEntryPoint Geometry %main "main" %in %out
OpExecutionMode %main Triangles
OpExecutionMode %main Invocations 1
OpExecutionMode %main OutputPoints
OpExecutionMode %main OutputVertices 1
OpName %in "in"
OpName %out "out"
OpMemberName %B 0 "x"
OpMemberName %B 1 "y"
OpDecorate %B Block
OpDecorate %in Location 0
OpDecorate %out Location 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v2 = OpTypeVector %float 2
%B = OpTypeStruct %float %v2
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%three = OpConstant %uint 3
%one = OpConstant %int 1
%Barr = OpTypeArray %B %three
%pin = OpTypePointer Input %Barr
%pinB = OpTypePointer Input %B
%pout = OpTypePointer Output %B
%in = OpVariable %pin Input
%out = OpVariable %pout Output
%main = OpFunction %void None %fn
%l = OpLabel
%all = OpLoad %Barr %in
%first = OpCompositeExtract %B %all 0
%second = OpAccessChain %pinB %in %one
%value = OpLoad %B %second
OpStore %out %value
OpEmitVertex
OpStore %out %first
%again = OpLoad %B %out
OpStore %out %again
OpEmitVertex
OpReturn
OpFunctionEnd
)";

TEST_F(InterfaceBlocksTest, WholeBlockLoadsAndStoresGoMemberByMember)
{
	ReadAssembly(wholeBlocks);
	EXPECT_TRUE(flattenInputOutputBlocks(&m));
	// The message is evaluated only when the assertion fails, so an empty error list is not
	// indexed here.
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	BILVariable *inX = Var("in.flat.x");
	BILVariable *inY = Var("in.flat.y");
	BILVariable *outX = Var("out.flat.x");
	BILVariable *outY = Var("out.flat.y");
	ASSERT_TRUE(inX != nullptr && inY != nullptr && outX != nullptr && outY != nullptr);
	/* The whole array: three chains per member; the one block: one more. */
	EXPECT_EQ(UsesOf(inX), 4u);
	EXPECT_EQ(UsesOf(inY), 4u);
	/* Each of the three whole-block stores becomes one store per member,
	 * the load of the plain block one load per member. */
	EXPECT_EQ(UsesOf(outX), 4u);
	EXPECT_EQ(UsesOf(outY), 4u);
	// The old block variables can still be looked up by name after the pass; what matters is that
	// no instruction refers to them any more.
	EXPECT_EQ(UsesOf(Var("in")), 0u);
	EXPECT_EQ(UsesOf(Var("out")), 0u);
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpCompositeConstruct).size(), 6u)
		<< "three blocks and the array for the array load, one block each for the element and output loads";
	// Three block stores times two members make six, so no store of a whole block is left among
	// them.
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpStore).size(), 6u);
}

/* A block handed on as a whole pointer cannot be followed: refused. */
const char *const blockToCall = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main" %out
OpName %out "out"
OpDecorate %B Block
OpDecorate %out Location 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%B = OpTypeStruct %float
%pout = OpTypePointer Output %B
%fnb = OpTypeFunction %void %pout
%out = OpVariable %pout Output
%f = OpFunction %void None %fnb
%p = OpFunctionParameter %pout
%lf = OpLabel
OpReturn
OpFunctionEnd
%main = OpFunction %void None %fn
%l = OpLabel
%r = OpFunctionCall %void %f %out
OpReturn
OpFunctionEnd
)";

TEST_F(InterfaceBlocksTest, ABlockUsedOtherwiseAsAWholeIsRefused)
{
	std::vector<uint32_t> words = Assembly(blockToCall, false);
	ASSERT_TRUE(Read(words));
	// The result is not checked here, because the refusal shows in the module's error list.
	flattenInputOutputBlocks(&m);
	ASSERT_EQ(m.errors.size(), 1u);
	EXPECT_NE(m.errors[0].find("interface block out is used as a whole"), std::string::npos) << m.errors[0];
}

const char *const partlyReadVertex =
	"#version 450\nlayout(location = 1) out vec4 color;\nlayout(location = 2) out vec2 uv;\n"
	"void main() { color = vec4(1.0, 2.0, 3.0, 4.0); uv = vec2(5.0); gl_Position = vec4(0.0); }\n";

TEST_F(InterfaceBlocksTest, PartlyReadOutputsAreCopiedIntoScalarOutputsAtEveryReturn)
{
	ReadGlsl("vert", partlyReadVertex);
	client.stageMask = fragmentNext;
	client.inputMasks[{BILModelFragment, 1, 0}] = 0x3; /* color.xy */
	client.inputMasks[{BILModelFragment, 2, 0}] = 0x3; /* all of uv */
	// Flattening has work to do although color and uv are plain variables, because gl_Position
	// sits in a built-in block.
	ASSERT_TRUE(flattenInputOutputBlocks(&m));
	EXPECT_TRUE(splitOutputs(&m));
	BILVariable *color = Var("color");
	// The shader body keeps writing all four components to color, which is now private and no
	// longer part of the interface. Only the components that are read are copied out.
	EXPECT_EQ(color->storageClass, BILStoragePrivate);
	EXPECT_EQ(Var("uv")->storageClass, BILStorageOutput) << "matches what the next stage reads";
	EXPECT_EQ(Var("color.output.6"), nullptr) << "z is not read";
	const struct
	{
		const char *name;
		uint32_t location;
		// The number in the name is four times the location plus the component: location 1 gives 4
		// for x, 5 for y and 6 for z. Component 0 is left undecorated, hence the all-ones value in
		// the first row.
		uint32_t component;
	} rows[] = {{"color.output.4", 1, 0xFFFFFFFFu}, {"color.output.5", 1, 1}};
	for (const auto &row : rows)
	{
		BILVariable *output = Var(row.name);
		ASSERT_NE(output, nullptr) << row.name;
		EXPECT_EQ(output->storageClass, BILStorageOutput);
		EXPECT_EQ(output->PointeeType(), Float());
		EXPECT_EQ(Literal(output, BILDecorationLocation), row.location);
		EXPECT_EQ(Literal(output, BILDecorationComponent), row.component);
		ASSERT_EQ(UsesOf(output), 1u);
		BILInstruction *store = static_cast<BILInstruction *>(output->OperandUses()[0]->owner);
		EXPECT_EQ(store->opcode, BILOpStore);
		// Copying just ahead of the return lets the scalar output take the final value of color,
		// after the body's own stores.
		EXPECT_EQ(store->block->lastInstruction->opcode, BILOpReturn) << "copied in the returning block";
	}
}

TEST_F(InterfaceBlocksTest, OutputsThatMatchTheReadsOrAreNotVertexOutputsStay)
{
	ReadGlsl("vert", partlyReadVertex);
	client.stageMask = fragmentNext;
	// All four components of color are read now, so both masks equal what the shader declares and
	// there is nothing to split.
	client.inputMasks[{BILModelFragment, 1, 0}] = 0xF;
	client.inputMasks[{BILModelFragment, 2, 0}] = 0x3;
	ASSERT_TRUE(flattenInputOutputBlocks(&m));
	size_t before = m.globalVariables.size();
	EXPECT_FALSE(splitOutputs(&m));
	EXPECT_EQ(m.globalVariables.size(), before);

	// The fixture's module already holds the vertex shader, so the fragment shader gets a module
	// of its own. It shares the client, so the stage mask set above still applies, and the
	// shader's own stage must keep the pass from splitting.
	std::unique_ptr<BILModule> fragment(new BILModule());
	fragment->client = &client;
	std::vector<uint32_t> words = Glsl("frag", "#version 450\nlayout(location = 0) out vec4 c;\n"
	                                           "void main() { c = vec4(1.0); }\n");
	ASSERT_TRUE(BILReadStream(fragment.get(), words.data(), static_cast<uint32_t>(words.size())));
	EXPECT_FALSE(splitOutputs(fragment.get()));
}

TEST_F(InterfaceBlocksTest, VertexInputsAndFragmentOutputsGetTheSixteenByteLayout)
{
	Stage(BILModelVertex);
	BILType *record = m.CreateStructType({Float(), Vec(3, Float())}, {"a", "b"}, {}, BILDecorationMap());
	BILVariable *structInput = Variable(record, BILStorageInput);
	BILVariable *arrayInput = Variable(Float()->GetArrayTypeOfLength(3), BILStorageInput);
	BILVariable *vectorInput = Variable(Vec(4, Float()), BILStorageInput);
	BILVariable *clip = Variable(Float()->GetArrayTypeOfLength(2), BILStorageInput, BILBuiltInClipDistance);
	// This asks for the same array type as arrayInput. If the two share one type object, a stride
	// written into it in place would show up on this output too.
	BILVariable *output = Variable(Float()->GetArrayTypeOfLength(3), BILStorageOutput);
	EXPECT_TRUE(padInputOutputVariables(&m));
	const BILStructType *padded = static_cast<const BILStructType *>(structInput->PointeeType());
	// The variable must receive a new struct type carrying the offsets, not the one it was created
	// with.
	ASSERT_NE(padded, record);
	EXPECT_EQ(Literal(padded->memberDecorations[0], BILDecorationOffset), 0u);
	// Member a fills bytes 0 to 3, and b starts at the next multiple of 16 instead of directly
	// after it at 4.
	EXPECT_EQ(Literal(padded->memberDecorations[1], BILDecorationOffset), 16u);
	EXPECT_EQ(padded->memberNames, (std::vector<std::string>{"a", "b"}));
	// Tightly packed floats would have a stride of 4; here each element takes a full sixteen
	// bytes.
	EXPECT_EQ(Literal(arrayInput->PointeeType(), BILDecorationArrayStride), 16u);
	// Four floats already fill sixteen bytes, so the type stays as it is.
	EXPECT_EQ(vectorInput->PointeeType(), Vec(4, Float()));
	EXPECT_FALSE(clip->PointeeType()->decorations.Find(BILDecorationArrayStride)) << "clip distances are skipped";
	EXPECT_FALSE(output->PointeeType()->decorations.Find(BILDecorationArrayStride)) << "vertex outputs are not padded";
	EXPECT_FALSE(padInputOutputVariables(&m)) << "padding twice changes nothing";
}

TEST_F(InterfaceBlocksTest, PaddingAnOpaqueInterfaceTypeIsRefused)
{
	Stage(BILModelFragment);
	Variable(m.GetSamplerType(), BILStorageOutput);
	// False is also the answer when there is nothing to pad, so only the recorded error tells a
	// refusal from an unchanged module.
	EXPECT_FALSE(padInputOutputVariables(&m));
	ASSERT_EQ(m.errors.size(), 1u);
}

} // namespace
