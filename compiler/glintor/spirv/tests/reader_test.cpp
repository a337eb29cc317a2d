/*
 * The declaration reader on SPIR-V made at test time: GLSL through
 * glslangValidator and hand-written assembly through spirv-as, in both byte
 * orders, and malformed streams that must be refused cleanly.
 */
#include <cstring>

#include "bil_decode.h"
#include "reader_fixture.h"

namespace
{

// Feeds SPIR-V words to BILReadStream and checks either the node graph it builds or the message it
// refuses them with. Valid modules come from the fixture's Glsl and Assembly helpers, which also
// keep the source and tool output for a failing test, and are mostly read into m. Malformed ones
// are put together word by word, or made by damaging a valid module, and go into a new BILModule
// whose client is set before reading. This shader is shared by several tests, one of which relies
// on its line numbers, so adding or removing a line here affects them.
const char *const vertexSource = R"(#version 450
layout(location = 0) in vec4 inPos;
layout(location = 1) in vec2 inUV;
layout(location = 0) out vec2 outUV;
layout(set = 0, binding = 1) uniform Globals { mat4 mvp; float scale; } globals;
void main()
{
	outUV = inUV * globals.scale;
	gl_Position = globals.mvp * inPos;
}
)";

/* One line per node in id order: what the reader made, independent of
 * serials and addresses. */
std::string Summary(const BILModule &module)
{
	std::vector<const BILNode *> nodes(module.nodeSet.begin(), module.nodeSet.end());
	// Sorting by result id gives two separately read modules the same line order, so their
	// summaries can be compared as plain text.
	std::sort(nodes.begin(), nodes.end(), [](const BILNode *a, const BILNode *b) { return a->resultId < b->resultId; });
	std::ostringstream out;
	for (const BILNode *node : nodes)
	{
		out << node->resultId << " k" << node->kind << " '" << node->name << "' d" << node->decorations.size();
		if (node->kind == BILKindString)
		{
			out << " \"" << static_cast<const BILString *>(node)->text << "\"";
		}
		// The use count makes the summary sensitive to operands: a reference lost in one of the
		// two modules changes a line even when both hold the same nodes.
		out << " uses " << node->UseCount() << "\n";
	}
	return out.str();
}

TEST_F(SpirvReaderTest, VertexShaderReadsWithItsDeclarations)
{
	ReadGlsl("vert", vertexSource);
	// An ASSERT inside ReadGlsl returns from that helper only, so this check is what keeps
	// entryPoints[0] from being reached after a failed read.
	ASSERT_EQ(m.entryPoints.size(), 1u);
	BILEntryPoint *entryPoint = m.entryPoints[0];
	EXPECT_EQ(entryPoint->name, "main");
	EXPECT_EQ(entryPoint->executionModel, BILModelVertex);
	EXPECT_NE(entryPoint->functionType, nullptr);
	// The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15, so
	// 0x10300 is SPIR-V 1.3.
	EXPECT_EQ(m.version, 0x10300u);
	EXPECT_EQ(m.sourceLanguage, 2u);
	EXPECT_EQ(m.sourceVersion, 450u);
	EXPECT_EQ(m.memoryModel, 1u);
	EXPECT_EQ(std::count(m.capabilities.begin(), m.capabilities.end(), BILCapabilityShader), 1);

	BILVariable *inPos = Var("inPos");
	BILVariable *outUV = Var("outUV");
	ASSERT_NE(inPos, nullptr);
	ASSERT_NE(outUV, nullptr);
	EXPECT_EQ(inPos->storageClass, BILStorageInput);
	EXPECT_EQ(outUV->storageClass, BILStorageOutput);
	// Starting from 99, a value no decoration here has, makes a literal that was never written
	// show up as a mismatch. The set and binding below need the same, as the expected set is 0.
	uint32_t location = 99;
	EXPECT_TRUE(Var("inUV")->decorations.FindLiteral(BILDecorationLocation, &location));
	EXPECT_EQ(location, 1u);
	EXPECT_NE(std::find(entryPoint->interface.begin(), entryPoint->interface.end(), inPos),
	          entryPoint->interface.end());
	EXPECT_NE(std::find(entryPoint->interface.begin(), entryPoint->interface.end(), outUV),
	          entryPoint->interface.end());

	BILVariable *globals = Var("globals");
	ASSERT_NE(globals, nullptr);
	uint32_t set = 99;
	uint32_t binding = 99;
	EXPECT_TRUE(globals->decorations.FindLiteral(BILDecorationDescriptorSet, &set));
	EXPECT_TRUE(globals->decorations.FindLiteral(BILDecorationBinding, &binding));
	EXPECT_EQ(set, 0u);
	EXPECT_EQ(binding, 1u);
	// The type of a variable is a pointer, so the block is reached through its pointee. The kind
	// is asserted before the cast to the struct type.
	BILType *block = globals->PointeeType();
	ASSERT_EQ(block->kind, BILKindStructType);
	BILStructType *structType = static_cast<BILStructType *>(block);
	EXPECT_EQ(structType->name, "Globals");
	ASSERT_EQ(structType->SubTypeCount(), 2u);
	EXPECT_EQ(structType->memberNames[0], "mvp");
	EXPECT_EQ(structType->memberNames[1], "scale");
	uint32_t offset = 0;
	EXPECT_TRUE(structType->memberDecorations[1].FindLiteral(BILDecorationOffset, &offset));
	// The mat4 before it takes four columns of 16 bytes each, which puts scale at byte 64.
	EXPECT_EQ(offset, 64u);
	EXPECT_EQ(structType->MemberType(0)->kind, BILKindMatrixType);

	/* The function body: one block ending in a return, with loads that
	 * refer to the variables. */
	ASSERT_EQ(entryPoint->blocks.size(), 1u);
	EXPECT_EQ(entryPoint->blocks[0]->lastInstruction->opcode, BILOpReturn);
	// The load in the body has to be registered as a use on the variable itself, not just held as
	// an operand of the load.
	EXPECT_TRUE(inPos->HasOperandUse());
}

TEST_F(SpirvReaderTest, EitherByteOrderReadsTheSame)
{
	std::vector<uint32_t> words = Glsl("vert", vertexSource);
	ASSERT_TRUE(Read(words));
	// The second module needs its own client, because the fixture sets up only m.
	BILModule swapped;
	swapped.client = &client;
	std::vector<uint32_t> other = SpirvByteSwapped(words);
	ASSERT_TRUE(BILReadStream(&swapped, other.data(), static_cast<uint32_t>(other.size()))) << DumpModule(swapped);
	EXPECT_EQ(Summary(m), Summary(swapped));
	// Strings depend on byte order too: SPIR-V packs characters from the low byte of each word up,
	// so they come out right only if the words are swapped back before the characters are taken.
	EXPECT_EQ(swapped.entryPoints[0]->name, "main");
}

// Built to refer ahead wherever SPIR-V allows it: the entry point, names and decorations precede
// what they describe, and the first block branches to a label further down. The three constants
// cover a 64-bit float, a negative 64-bit integer and a 32-bit integer, and the image type leaves
// out its access qualifier. The truncation and corruption tests reuse it as their valid input.
const char *const forwardModule = R"(
               OpCapability Shader
               OpCapability Float64
               OpCapability Int64
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %main "main" %out %in
               OpExecutionMode %main OriginUpperLeft
               OpName %main "renamed"
               OpName %S "S"
               OpMemberName %S 0 "a"
               OpMemberName %S 1 "b"
               OpName %next "next"
               OpDecorate %out Location 2
               OpDecorate %in Location 1
               OpMemberDecorate %S 0 Offset 0
               OpMemberDecorate %S 1 Offset 16
               OpDecorate %S Block
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
      %float = OpTypeFloat 32
     %double = OpTypeFloat 64
       %long = OpTypeInt 64 1
        %int = OpTypeInt 32 1
         %v4 = OpTypeVector %float 4
          %S = OpTypeStruct %float %v4
       %pout = OpTypePointer Output %v4
        %pin = OpTypePointer Input %v4
       %pcon = OpTypePointer PushConstant %S
        %out = OpVariable %pout Output
         %in = OpVariable %pin Input
         %pc = OpVariable %pcon PushConstant
        %dpi = OpConstant %double 3.14159265358979
       %big = OpConstant %long -2
     %answer = OpConstant %int 42
      %image = OpTypeImage %float 2D 0 0 0 1 Unknown
       %main = OpFunction %void None %fn
      %entry = OpLabel
               OpBranch %next
       %next = OpLabel
          %x = OpLoad %v4 %in
               OpStore %out %x
               OpReturn
               OpFunctionEnd
)";

TEST_F(SpirvReaderTest, NamesDecorationsAndUsesBeforeTheirDeclarationReachTheNode)
{
	std::vector<uint32_t> words = Assembly(forwardModule);
	ASSERT_TRUE(Read(words));
	ASSERT_EQ(m.entryPoints.size(), 1u);
	BILEntryPoint *entryPoint = m.entryPoints[0];
	/* OpName on the entry point's function leaves the entry-point name. */
	EXPECT_EQ(entryPoint->name, "main");
	/* Interface in OpEntryPoint order, though declared later. */
	ASSERT_EQ(entryPoint->interface.size(), 2u);
	BILNode *out = entryPoint->interface[0];
	BILNode *in = entryPoint->interface[1];
	uint32_t location = 0;
	EXPECT_TRUE(out->decorations.FindLiteral(BILDecorationLocation, &location));
	EXPECT_EQ(location, 2u);
	// The variable still holds 2 from the output, so reading 1 shows that the second lookup really
	// wrote it.
	EXPECT_TRUE(in->decorations.FindLiteral(BILDecorationLocation, &location));
	EXPECT_EQ(location, 1u);

	BILStructType *structType = static_cast<BILStructType *>(Named("S", BILKindStructType));
	ASSERT_NE(structType, nullptr);
	EXPECT_EQ(structType->memberNames, (std::vector<std::string>{"a", "b"}));
	uint32_t offset = 0;
	EXPECT_TRUE(structType->memberDecorations[1].FindLiteral(BILDecorationOffset, &offset));
	EXPECT_EQ(offset, 16u);
	// Decoration 2 is Block in the SPIR-V numbering, set on the struct itself and not on one of
	// its members.
	EXPECT_TRUE(structType->decorations.Find(2));

	/* The forward branch points at the block its OpLabel made. */
	ASSERT_EQ(entryPoint->blocks.size(), 2u);
	BILInstruction *branch = entryPoint->blocks[0]->lastInstruction;
	ASSERT_EQ(branch->opcode, BILOpBranch);
	// Comparing with the node itself shows that the operand was bound to the real block once its
	// label was read, and no placeholder stayed behind.
	EXPECT_EQ(branch->OperandNode(0), Named("next", BILKindBlock));

	/* Constants hold their bits: 64-bit values from two words, low first. */
	bool sawDouble = false;
	bool sawLong = false;
	bool sawInt = false;
	for (BILConstant *constant : m.constants)
	{
		if (constant->kind == BILKindFloatConstant)
		{
			double value = 3.14159265358979;
			uint64_t bits;
			// Copying the bytes is the well-defined way to get at the bits of a double; a pointer
			// cast would break the aliasing rules.
			std::memcpy(&bits, &value, sizeof(bits));
			EXPECT_EQ(static_cast<BILFloatConstant *>(constant)->bits, bits);
			sawDouble = true;
		}
		else if (constant->kind == BILKindIntConstant)
		{
			uint64_t bits = static_cast<BILIntConstant *>(constant)->bits;
			if (BILScalarWidth(constant->type) == 64)
			{
				// The assembler writes -2 as the words 0xfffffffe and 0xffffffff. Joined low word
				// first they give 0xfffffffffffffffe; the wrong order would give
				// 0xfffffffffffffffe's halves exchanged.
				EXPECT_EQ(bits, 0xfffffffffffffffeull);
				sawLong = true;
			}
			else
			{
				EXPECT_EQ(bits, 42u);
				sawInt = true;
			}
		}
	}
	// Without the flags, a reader that recorded no constants at all would pass the loop above.
	EXPECT_TRUE(sawDouble && sawLong && sawInt);

	/* An image without an access qualifier is read-write. */
	bool sawImage = false;
	for (BILType *type : m.types)
	{
		if (type->kind == BILKindImageType)
		{
			EXPECT_EQ(static_cast<BILImageType *>(type)->access, BILAccessReadWrite);
			sawImage = true;
		}
	}
	EXPECT_TRUE(sawImage);
}

// The struct holds a pointer to itself, so neither type can be fully declared first.
// OpTypeForwardPointer announces the pointer's id, the struct uses it, and the later OpTypePointer
// supplies the real type.
TEST_F(SpirvReaderTest, ForwardPointerIsReplacedByItsPointer)
{
	std::vector<uint32_t> words = Assembly(R"(
               OpCapability Shader
               OpCapability PhysicalStorageBufferAddresses
               OpExtension "SPV_KHR_physical_storage_buffer"
               OpMemoryModel PhysicalStorageBuffer64 GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
               OpName %Node "Node"
               OpMemberName %Node 0 "next"
               OpMemberDecorate %Node 0 Offset 0
               OpMemberDecorate %Node 1 Offset 8
               OpDecorate %Node Block
               OpTypeForwardPointer %pnode PhysicalStorageBuffer
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
        %int = OpTypeInt 32 1
       %Node = OpTypeStruct %pnode %int
      %pnode = OpTypePointer PhysicalStorageBuffer %Node
       %main = OpFunction %void None %fn
      %entry = OpLabel
               OpReturn
               OpFunctionEnd
)");
	ASSERT_TRUE(Read(words));
	BILStructType *node = static_cast<BILStructType *>(Named("Node", BILKindStructType));
	ASSERT_NE(node, nullptr);
	BILType *member = node->MemberType(0);
	ASSERT_EQ(member->kind, BILKindPointerType);
	// The cycle has to close on the same node: struct to pointer and back to that struct, not to a
	// copy of it.
	EXPECT_EQ(static_cast<BILPointerType *>(member)->Pointee(), node);
	EXPECT_EQ(node->memberNames[0], "next");
	for (BILType *type : m.types)
	{
		EXPECT_NE(type->kind, BILKindForwardPointerType);
	}
}

TEST_F(SpirvReaderTest, ModuleLevelDetailsAndRepeatedCapabilities)
{
	/* Not validated: repeated capabilities, member names past the struct's
	 * members and a module-level non-semantic instruction are what the
	 * reader must cope with, not what a validator wants. */
	std::vector<uint32_t> words = Assembly(R"(
               OpCapability Shader
               OpCapability Shader
               OpExtension "SPV_KHR_non_semantic_info"
        %dbg = OpExtInstImport "NonSemantic.Test"
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 8 4 1
               OpMemberName %S 0 "a"
               OpMemberName %S 3 "d"
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
      %float = OpTypeFloat 32
          %S = OpTypeStruct %float %float
       %note = OpExtInst %void %dbg 1 %S
       %main = OpFunction %void None %fn
      %entry = OpLabel
               OpReturn
               OpFunctionEnd
)",
	                                       false);
	ASSERT_TRUE(Read(words));
	// Shader is declared twice in the assembly, but the list keeps it once.
	EXPECT_EQ(m.capabilities, std::vector<uint32_t>{BILCapabilityShader});
	EXPECT_EQ(m.extensions, std::vector<std::string>{"SPV_KHR_non_semantic_info"});
	ASSERT_EQ(m.extInstSets.size(), 1u);
	EXPECT_TRUE(m.extInstSets[0]->isNonSemantic);
	// The instruction at module level belongs to a non-semantic set, so it is dropped and does not
	// appear in the list by opcode.
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpExtInst).empty());
	BILStructType *structType = nullptr;
	for (BILType *type : m.types)
	{
		if (type->kind == BILKindStructType)
		{
			// The struct has no OpName, so it cannot be looked up by name. It is the only struct
			// in the module, and its kind is enough.
			structType = static_cast<BILStructType *>(type);
		}
	}
	ASSERT_NE(structType, nullptr);
	// Names are fitted to the struct's two members: "a" stays at 0, member 1 gets an empty name,
	// and "d" for member 3 is dropped. Decorations get one slot per member even though none are
	// given.
	EXPECT_EQ(structType->memberNames, (std::vector<std::string>{"a", ""}));
	EXPECT_EQ(structType->memberDecorations.size(), 2u);
	// Execution mode 17 is LocalSize in the SPIR-V numbering, and its operands are the x, y and z
	// sizes.
	const BILOperandList *localSize = m.EntryPointExecutionMode(17);
	ASSERT_NE(localSize, nullptr);
	ASSERT_EQ(localSize->size(), 3u);
	EXPECT_EQ((*localSize)[0].Word(), 8u);
	EXPECT_EQ((*localSize)[1].Word(), 4u);
}

TEST_F(SpirvReaderTest, SpecializationConstantsKeepTheirIdsAndOperations)
{
	ReadGlsl("comp", R"(#version 450
layout(local_size_x_id = 0, local_size_y = 2) in;
layout(constant_id = 3) const int count = 4;
layout(constant_id = 4) const bool enabled = true;
layout(constant_id = 5) const double scale = 0.5;
const int twice = count * 2;
layout(set = 0, binding = 0) buffer Out { float values[twice]; } result;
void main()
{
	if (enabled)
	{
		result.values[gl_LocalInvocationID.x] = float(scale);
	}
}
)");
	BILNode *count = nullptr;
	BILNode *enabled = nullptr;
	BILNode *scale = nullptr;
	BILSpecConstantOp *twice = nullptr;
	for (BILConstant *constant : m.constants)
	{
		uint32_t specId = 99;
		// Constants are told apart by SpecId, which the shader fixes through constant_id, and not
		// by name or position. The constant for the workgroup's x size has SpecId 0; it passes the
		// isSpec check and is then left aside.
		if (constant->decorations.FindLiteral(BILDecorationSpecId, &specId))
		{
			EXPECT_TRUE(constant->isSpec);
			if (specId == 3)
			{
				count = constant;
			}
			else if (specId == 4)
			{
				enabled = constant;
			}
			else if (specId == 5)
			{
				scale = constant;
			}
		}
		// The multiplication has no SpecId of its own, so it is recognised by its operation. The
		// opcode is a separate field, which leaves count and the literal 2 as the two operands
		// checked below.
		if (constant->kind == BILKindSpecConstantOp && static_cast<BILSpecConstantOp *>(constant)->opcode == BILOpIMul)
		{
			twice = static_cast<BILSpecConstantOp *>(constant);
		}
	}
	ASSERT_NE(count, nullptr);
	ASSERT_NE(enabled, nullptr);
	ASSERT_NE(scale, nullptr);
	EXPECT_EQ(static_cast<BILIntConstant *>(count)->bits, 4u);
	EXPECT_EQ(enabled->kind, BILKindBoolConstant);
	EXPECT_EQ(static_cast<BILBoolConstant *>(enabled)->value, 1);
	// This is 0.5 as a 64-bit float: the biased exponent 1022 is 0x3fe and the fraction is zero.
	EXPECT_EQ(static_cast<BILFloatConstant *>(scale)->bits, 0x3fe0000000000000u);
	ASSERT_NE(twice, nullptr);
	ASSERT_EQ(twice->operands.size(), 2u);
	EXPECT_EQ(twice->operands[0].GetNode(), count);
	/* The buffer's array is sized by a specialization-constant operation. */
	BILType *block = Pointee("result");
	ASSERT_NE(block, nullptr);
	// The length stays an operation node and is not folded to 4 * 2 = 8, because specialising
	// count would change it.
	EXPECT_EQ(static_cast<BILArrayType *>(block->SubType(0))->length->kind, BILKindSpecConstantOp);
	/* The workgroup size: a spec constant and two literals. */
	const BILOperandList *localSize = m.EntryPointExecutionMode(17);
	ASSERT_NE(localSize, nullptr);
	EXPECT_EQ((*localSize)[1].Word(), 2u);
}

TEST_F(SpirvReaderTest, DebugInformationGivesSourcePositions)
{
	/* -g: OpString, OpSource with file and text, OpLine before
	 * instructions, OpModuleProcessed. */
	std::vector<uint32_t> words = Glsl("vert", vertexSource, "-g");
	ASSERT_TRUE(Read(words));
	ASSERT_NE(m.sourceFile, nullptr);
	// A substring search accepts a path in front of the file name.
	EXPECT_NE(m.sourceFile->text.find("shader.vert"), std::string::npos);
	ASSERT_FALSE(m.sourceTexts.empty());
	EXPECT_NE(m.sourceTexts[0].find("gl_Position = globals.mvp * inPos;"), std::string::npos);
	ASSERT_EQ(m.entryPoints.size(), 1u);
	bool positioned = false;
	for (BILBlock *block : m.entryPoints[0]->blocks)
	{
		for (BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
		{
			positioned |= i->opcode == BILOpStore && i->instLineFile == m.sourceFile && i->instLine == 9;
		}
	}
	EXPECT_TRUE(positioned);
}

TEST_F(SpirvReaderTest, NonSemanticDebugInstructionsAtModuleLevelAreDropped)
{
	/* -gV: debug instructions of a non-semantic set at module level, and
	 * inside the function ones that name them. */
	std::vector<uint32_t> words = Glsl("vert", vertexSource, "-gV");
	ASSERT_TRUE(Read(words));
	size_t inFunctions = m.InstructionsWithOpcode(BILOpExtInst).size();
	// The shader itself calls no extended instruction, so those found are debug ones. Requiring at
	// least one keeps the loop below from passing on an empty list.
	EXPECT_GT(inFunctions, 0u);
	for (BILInstruction *instruction : m.InstructionsWithOpcode(BILOpExtInst))
	{
		// An instruction without a block would be one kept from module level.
		EXPECT_NE(instruction->block, nullptr);
	}
}

/* ---- malformed streams ------------------------------------------------------ */

const uint32_t header[] = {BILSpirvMagic, 0x10300, 0, 100, 0};

// The first word of an instruction holds the opcode in its low 16 bits and the word count, this
// word included, in the high 16. A two-word OpTypeVoid, opcode 19, is 0x00020013.
uint32_t Op(uint32_t opcode, uint32_t wordCount)
{
	return opcode | (wordCount << 16);
}

// The header takes words 0 to 4, so the body starts at word 5, the position many expected messages
// name. Its id bound is 100; ids used in a body should stay below that, or the case may fail for
// another reason than the one meant.
std::vector<uint32_t> Stream(std::initializer_list<uint32_t> body)
{
	std::vector<uint32_t> words(std::begin(header), std::end(header));
	words.insert(words.end(), body);
	return words;
}

// One refused stream: what labels the case in the test output, and message is a part of the first
// error expected.
struct Malformed
{
	const char *what;
	std::vector<uint32_t> words;
	const char *message;
};

TEST_F(SpirvReaderTest, MalformedStreamsAreRefusedWithAMessage)
{
	// OpTypeFloat declaring id 1 with 32 bits, kept as separate words so that cases can splice it
	// into their bodies.
	const uint32_t float32[] = {Op(BILOpTypeFloat, 3), 1, 32};
	// Each stream should break the one rule its label names, since only the first error is
	// compared. Where a message gives a position, it counts words from the start of the stream:
	// for the id declared twice, 5 header words and a two-word OpTypeVoid put the second
	// declaration at word 7.
	const Malformed cases[] = {
		{"empty", {}, "shorter than the SPIR-V header"},
		{"header cut short", {BILSpirvMagic, 0x10300}, "shorter than the SPIR-V header"},
		{"magic in neither byte order", {0x12345678, 0x10300, 0, 10, 0}, "magic number"},
		{"zero word count", Stream({Op(BILOpCapability, 0), 1}), "word count of 0 (opcode 17 at word 5)"},
		{"instruction past the end", Stream({Op(BILOpCapability, 4), 1}), "past the end of the stream"},
		{"operand past the word count", Stream({Op(BILOpTypeVector, 3), 2, 1}), "past the end of the instruction"},
		{"unknown opcode", Stream({Op(9999, 1)}), "unknown opcode (opcode 9999 at word 5)"},
		{"result type that is a constant",
	     Stream({float32[0], float32[1], float32[2], Op(BILOpConstant, 4), 1, 2, 0x3f800000, Op(BILOpConstant, 4), 2, 3,
	             0}),
	     "is not a type"},
		{"vector of a constant",
	     Stream({float32[0], float32[1], float32[2], Op(BILOpConstant, 4), 1, 2, 0, Op(BILOpTypeVector, 4), 3, 2, 4}),
	     "is not a type"},
		{"undeclared result type", Stream({Op(BILOpConstant, 4), 7, 2, 0}), "not declared"},
		{"constant of a non-scalar type", Stream({Op(BILOpTypeVoid, 2), 1, Op(BILOpConstant, 4), 1, 2, 0}),
	     "not an integer or float"},
		{"struct of a void member", Stream({Op(BILOpTypeVoid, 2), 1, Op(BILOpTypeStruct, 3), 2, 1}),
	     "void or function type"},
		{"variable of a function type",
	     Stream({Op(BILOpTypeVoid, 2), 1, Op(BILOpTypeFunction, 3), 2, 1, Op(BILOpTypePointer, 4), 3, BILStoragePrivate,
	             2, Op(BILOpVariable, 4), 3, 4, BILStoragePrivate}),
	     "variable of a void or function type"},
		{"function-local variable outside a function",
	     Stream({Op(BILOpTypeFloat, 3), 1, 32, Op(BILOpTypePointer, 4), 2, BILStorageFunction, 1, Op(BILOpVariable, 4),
	             2, 3, BILStorageFunction}),
	     "Function storage class outside a function"},
		{"null constant of a function type",
	     Stream({Op(BILOpTypeVoid, 2), 1, Op(BILOpTypeFunction, 3), 2, 1, Op(BILOpConstantNull, 3), 2, 3}),
	     "OpConstantNull of a void or function type"},
		{"integer of width 0", Stream({Op(BILOpTypeInt, 4), 1, 0, 0}), "width 0"},
		{"string without a terminating zero", Stream({Op(BILOpExtension, 3), 0x61616161, 0x61616161}),
	     "terminating zero"},
		{"nested OpSpecConstantOp",
	     Stream({Op(BILOpTypeInt, 4), 1, 32, 0, Op(BILOpSpecConstantOp, 5), 1, 2, BILOpSpecConstantOp, 52}),
	     "cannot be decoded"},
		{"member decoration past the struct's members",
	     Stream({float32[0], float32[1], float32[2], Op(BILOpTypeStruct, 3), 2, 1, Op(BILOpMemberDecorate, 5), 2, 1,
	             BILDecorationOffset, 0}),
	     "member 1 of a struct with 1 members"},
		{"member name far past any struct", Stream({Op(BILOpMemberName, 4), 5, 0xffffffff, 0x61}), "which no struct"},
		{"id declared twice", Stream({Op(BILOpTypeVoid, 2), 1, Op(BILOpTypeBool, 2), 1}),
	     "declared twice (opcode 20 at word 7)"},
		{"use never declared",
	     Stream({Op(BILOpTypeVoid, 2), 1, Op(BILOpTypeFunction, 3), 2, 1, Op(BILOpFunction, 5), 1, 3, 0, 2,
	             Op(BILOpLabel, 2), 4, Op(BILOpBranch, 2), 9, Op(BILOpFunctionEnd, 1)}),
	     "never declared"},
		{"use never declared beside a forward reference later declared",
	     Stream({Op(BILOpTypeVoid, 2), 1, Op(BILOpTypeFunction, 3), 2, 1, Op(BILOpFunction, 5), 1, 3, 0, 2,
	             Op(BILOpLabel, 2), 4, Op(BILOpBranch, 2), 5, Op(BILOpLabel, 2), 5, Op(BILOpBranch, 2), 9,
	             Op(BILOpFunctionEnd, 1)}),
	     "never declared"},
		{"instruction outside a block", Stream({Op(BILOpTypeBool, 2), 1, Op(BILOpLogicalNot, 4), 1, 2, 3}),
	     "outside a block"},
		{"label outside a function", Stream({Op(BILOpLabel, 2), 1}), "outside a function"},
		{"entry point without its function", Stream({Op(BILOpEntryPoint, 5), 0, 1, 0x6e69616d, 0}),
	     "without its OpFunction"},
		{"interface that is not a variable",
	     Stream({Op(BILOpTypeVoid, 2), 1, Op(BILOpTypeFunction, 3), 2, 1, Op(BILOpEntryPoint, 6), 0, 3, 0x6e69616d, 0,
	             1, Op(BILOpFunction, 5), 1, 3, 0, 2, Op(BILOpFunctionEnd, 1)}),
	     "wrong kind"},
		{"switch on a float",
	     Stream({float32[0], float32[1], float32[2], Op(BILOpConstant, 4), 1, 2, 0, Op(BILOpSwitch, 3), 2, 5}),
	     "not a scalar integer"},
		{"operands on an opcode without any", Stream({Op(BILOpReturn, 2), 7}), "cannot decode"},
		{"two entry points of one function",
	     Stream({Op(BILOpEntryPoint, 5), 0, 1, 0x6e69616d, 0, Op(BILOpEntryPoint, 5), 4, 1, 0x6e69616d, 0}),
	     "declared twice"},
		{"result id 0", Stream({Op(BILOpTypeVoid, 2), 0}), "result id 0 (opcode 19 at word 5)"},
	};
	for (const Malformed &c : cases)
	{
		SCOPED_TRACE(c.what);
		// A new module per case keeps errors and nodes of earlier streams out of the one being
		// checked.
		BILModule module;
		module.client = &client;
		// For the empty case the data pointer may be null, so the length has to be looked at
		// before any word is.
		EXPECT_FALSE(BILReadStream(&module, c.words.data(), static_cast<uint32_t>(c.words.size())));
		ASSERT_FALSE(module.errors.empty());
		EXPECT_NE(module.errors[0].find(c.message), std::string::npos) << module.errors[0];
	}
}

/* Ids past what the stream's length can declare, under a bound of 2^32 - 1:
 * the table of ids must not be sized by the bound, and such an id must be
 * found, declared before or after its use, as a small one is. */
TEST_F(SpirvReaderTest, IdsFarPastTheStreamLengthAreFoundLikeSmallOnes)
{
	// The bound in the stream below is 0xffffffff, so far + 14 = 0xfffffffe is the highest id it
	// admits.
	const uint32_t far = 0xfffffff0u;
	// Builds one function of two blocks. Its function type has the id far and is declared before
	// use, while the branch target is used before its label, so both orders are covered. Passing
	// different values for target and label leaves the target undeclared.
	auto stream = [](uint32_t branchTarget, uint32_t label)
	{
		return std::vector<uint32_t>{BILSpirvMagic,
		                             0x10300,
		                             0,
		                             0xffffffffu,
		                             0,
		                             Op(BILOpTypeVoid, 2),
		                             1,
		                             Op(BILOpTypeFunction, 3),
		                             far,
		                             1,
		                             Op(BILOpFunction, 5),
		                             1,
		                             3,
		                             0,
		                             far,
		                             Op(BILOpLabel, 2),
		                             4,
		                             Op(BILOpBranch, 2),
		                             branchTarget,
		                             Op(BILOpLabel, 2),
		                             label,
		                             Op(BILOpReturn, 1),
		                             Op(BILOpFunctionEnd, 1)};
	};
	std::vector<uint32_t> words = stream(far + 14, far + 14);
	ASSERT_TRUE(Read(words)) << (m.errors.empty() ? "" : m.errors[0]);
	BILFunction *function = m.functions.at(0);
	EXPECT_EQ(function->functionType->resultId, far);
	BILInstruction *branch = function->blocks.at(0)->lastInstruction;
	ASSERT_NE(branch->OperandNode(0), nullptr);
	EXPECT_EQ(branch->OperandNode(0)->resultId, far + 14);
	// The branch must hold the very block that the far label opened, not merely a node with the
	// same id.
	EXPECT_EQ(branch->OperandNode(0), function->blocks.at(1));

	/* Two targets never declared, a far one and a small one: the message
	 * names the lowest, whatever the order of use. */
	std::vector<uint32_t> broken = stream(far + 14, 5);
	// The last two words are the one-word OpReturn and OpFunctionEnd, so both insertions land just
	// before the return. Block 5 then ends in a branch to 9, and a new block 6 holds the return,
	// which keeps the block structure intact.
	broken.insert(broken.end() - 2, {Op(BILOpBranch, 2), 9});
	broken.insert(broken.end() - 2, {Op(BILOpLabel, 2), 6});
	BILModule other;
	other.client = &client;
	EXPECT_FALSE(BILReadStream(&other, broken.data(), static_cast<uint32_t>(broken.size())));
	ASSERT_FALSE(other.errors.empty());
	// The far target is used first and 9 after it, so this passes only if the undeclared ids are
	// compared by value.
	EXPECT_NE(other.errors[0].find("id 9 is used but never declared"), std::string::npos) << other.errors[0];
}

TEST_F(SpirvReaderTest, EveryTruncationOfAValidModuleIsRefusedOrReadWithoutHarm)
{
	/* Cutting a valid module at every word either leaves a shorter valid
	 * stream or one the reader refuses; neither may read past the end. */
	std::vector<uint32_t> words = Assembly(forwardModule);
	ASSERT_FALSE(words.empty());
	for (size_t cut = 0; cut < words.size(); cut++)
	{
		// The copy holds exactly the words up to the cut, so a read beyond them leaves the
		// allocation, where an address sanitizer can notice it. A slice of the full vector would
		// hide it.
		std::vector<uint32_t> prefix(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(cut));
		BILModule module;
		module.client = &client;
		// Success is not an error here, since some cuts leave a complete stream. Only a refusal
		// without a message fails.
		if (!BILReadStream(&module, prefix.data(), static_cast<uint32_t>(prefix.size())))
		{
			EXPECT_FALSE(module.errors.empty()) << "cut at " << cut;
		}
	}
}

TEST_F(SpirvReaderTest, CorruptedModulesAreReadOrRefusedWithoutHarm)
{
	/* Every word of valid modules replaced in turn by values that break
	 * counts, ids and opcodes, and then single bits flipped: each stream is
	 * read or refused, never a crash (under the address sanitizer, never
	 * an out-of-bounds read). */
	std::vector<std::vector<uint32_t>> modules = {Glsl("vert", vertexSource), Assembly(forwardModule)};
	// As the first word of an instruction, 0, 1 and 0x0000ffff give a word count of 0, 0x00010000
	// gives a count of 1 with opcode 0, and the others give counts far beyond the stream. As an
	// operand, the same values act as very small or very large ids and numbers.
	const uint32_t replacements[] = {0, 1, 0xffffffff, 0x0000ffff, 0xffff0000, 0x00010000, 0x7fffffff};
	size_t refused = 0;
	auto attempt = [&](const std::vector<uint32_t> &corrupt)
	{
		BILModule module;
		module.client = &client;
		if (!BILReadStream(&module, corrupt.data(), static_cast<uint32_t>(corrupt.size())))
		{
			EXPECT_FALSE(module.errors.empty());
			refused++;
		}
	};
	for (const std::vector<uint32_t> &words : modules)
	{
		ASSERT_FALSE(words.empty());
		// Corruption starts after the five header words, so the magic number stays valid and the
		// damage reaches the instruction decoding.
		for (size_t at = 5; at < words.size(); at++)
		{
			for (uint32_t replacement : replacements)
			{
				// The copy is taken from the valid words every time, so each stream differs from
				// them in one word at most.
				std::vector<uint32_t> corrupt = words;
				corrupt[at] = replacement;
				attempt(corrupt);
			}
			// Steps of three flip bits 0, 3 and so on up to 30, which is 11 streams per word and
			// touches both the opcode half and the word count half.
			for (uint32_t bit = 0; bit < 32; bit += 3)
			{
				std::vector<uint32_t> corrupt = words;
				corrupt[at] ^= 1u << bit;
				attempt(corrupt);
			}
		}
	}
	// One refusal is all that is asked for, because some changes leave a readable stream: a word
	// that is already 0 and is replaced by 0 is not changed at all. The check shows that the
	// corruption had an effect.
	EXPECT_GT(refused, 0u);
}

} // namespace
