/* Cross-module matching and the instruction services beside it. */
#include "bil_matcher.h"
#include "extraction_fixture.h"

namespace
{

// Holds two modules: the fixture's m is the target in which counterparts are looked up, and other
// supplies the nodes to be matched. Each has its own client, and otherClient is declared first so
// that it outlives the module pointing to it.
class MatcherTest : public SpirvReaderTest
{
  protected:
	TestClient otherClient;
	BILModule other;

	void SetUp() override { other.client = &otherClient; }

	/* Reads the GLSL into the fixture's module and `source` into the other. */
	void ReadBoth(const char *stage, const std::string &target, const std::string &sourceText)
	{
		ReadGlsl(stage, target);
		std::vector<uint32_t> words = Glsl(stage, sourceText);
		ASSERT_TRUE(BILReadStream(&other, words.data(), static_cast<uint32_t>(words.size()))) << DumpModule(other);
	}
	static BILVariable *Named(const BILModule &module, const std::string &name)
	{
		for (BILVariable *variable : module.globalVariables)
		{
			if (variable->name == name)
			{
				return variable;
			}
		}
		return nullptr;
	}
};

TEST_F(MatcherTest, VariablesMatchByBindingTypeAndDecorations)
{
	ReadBoth("comp", R"(#version 450
layout(std430, set = 0, binding = 1) buffer Data { float values[4]; } data;
layout(set = 0, binding = 2) uniform Other { vec4 v; } other;
void main() { data.values[0] = other.v.x; })",
	         R"(#version 450
layout(std140, set = 0, binding = 1) buffer Data { float values[4]; } data;
layout(set = 0, binding = 3) uniform Other { vec4 v; } other;
float hidden;
void main() { hidden = 1.0; data.values[0] = other.v.x + hidden; })");
	BILMatcher matcher(&m);
	/* Only the array strides differ: the variable matches in relaxed mode,
	 * but the type alone does not. */
	BILVariable *data = Named(other, "data");
	ASSERT_NE(data, nullptr);
	// The float array has a stride of 4 under std430 and 16 under std140, so the two array types
	// are different nodes.
	EXPECT_EQ(matcher.Match(data), Named(m, "data"));
	EXPECT_EQ(matcher.Match(data->type), nullptr);
	/* Another binding, and a private variable without decorations. */
	EXPECT_EQ(matcher.Match(Named(other, "other")), nullptr);
	// The first module has no private variable at all, so there is nothing this one could be
	// paired with.
	EXPECT_EQ(matcher.Match(Named(other, "hidden")), nullptr);
	/* Equal constants and types are found; nodes of other kinds have no
	 * counterpart, a placeholder included. */
	BILType *uintType = other.GetIntType(32, 0);
	EXPECT_EQ(matcher.Match(uintType), m.GetIntType(32, 0));
	BILNode *seven = other.GetIntType(32, 1)->GetIntConstant(7);
	// This call must come before the next line, which creates the constant in the target. The
	// first Match finds nothing and the second finds the new node, so a miss must not be
	// remembered as an answer.
	BILNode *matched = matcher.Match(seven);
	BILNode *expected = m.GetIntType(32, 1)->GetIntConstant(7);
	EXPECT_EQ(matched, nullptr) << "the target's constant did not exist yet";
	EXPECT_EQ(matcher.Match(seven), expected);
	BILForwardReference placeholder;
	EXPECT_EQ(matcher.Match(&placeholder), nullptr);
	EXPECT_EQ(matcher.Match(other.entryPoints[0]), nullptr);
	/* The memo is read first. */
	matcher.memo[other.entryPoints[0]] = m.entryPoints[0];
	// The same node gave null just above, so this result can only come from the memo, which is
	// consulted before the node's kind is considered.
	EXPECT_EQ(matcher.Match(other.entryPoints[0]), m.entryPoints[0]);
}

// The struct's first member points back to the struct, so comparing member by member would never
// end unless the matcher notices a type it is already comparing. Both modules are read from the
// same words, so a counterpart is sure to exist.
TEST_F(MatcherTest, RecursiveStructsMatchWithoutEndlessRecursion)
{
	std::vector<uint32_t> words = Assembly(R"(
OpCapability Shader
OpCapability PhysicalStorageBufferAddresses
OpExtension "SPV_KHR_physical_storage_buffer"
OpMemoryModel PhysicalStorageBuffer64 GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpMemberDecorate %node 0 Offset 0
OpMemberDecorate %node 1 Offset 8
OpTypeForwardPointer %pnode PhysicalStorageBuffer
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%float = OpTypeFloat 32
%node = OpTypeStruct %pnode %float
%pnode = OpTypePointer PhysicalStorageBuffer %node
%main = OpFunction %void None %fnvoid
%l = OpLabel
OpReturn
OpFunctionEnd
)");
	ASSERT_TRUE(Read(words));
	ASSERT_TRUE(BILReadStream(&other, words.data(), static_cast<uint32_t>(words.size())));
	BILMatcher matcher(&m);
	for (BILType *type : other.types)
	{
		if (type->kind == BILKindStructType)
		{
			BILType *found = matcher.Match(type) != nullptr ? static_cast<BILType *>(matcher.Match(type)) : nullptr;
			ASSERT_NE(found, nullptr);
			EXPECT_EQ(found->kind, BILKindStructType);
			// The result has to be the target's node and not the one passed in.
			EXPECT_EQ(found->module, &m);
		}
	}
}

// Gives each test an empty block in the fixture's module, into which it emits instructions by
// hand.
class InstructionServicesTest : public SpirvReaderTest
{
  protected:
	BILFunction *function = nullptr;
	BILBlock *block = nullptr;
	void SetUp() override
	{
		function = Function();
		block = Block(function);
	}
};

TEST_F(InstructionServicesTest, ImageOperandsAreTakenInBitOrder)
{
	BILVariable *image = Variable(Float(), BILStoragePrivate);
	BILNode *coord = Float()->GetFloatConstant(0.5);
	BILNode *lod = Float()->GetFloatConstant(2.0);
	BILNode *offset = Int()->GetIntConstant(1);
	BILNode *dx = Float()->GetFloatConstant(3.0);
	BILNode *dy = Float()->GetFloatConstant(4.0);
	// The operands after the mask follow its bits from lowest to highest: 0x2 takes lod, then 0x8
	// takes offset. Plain constants and a private variable serve as operands, since only their
	// positions matter here.
	BILInstruction *sample =
		Emit(block, BILOpImageSampleExplicitLod, Float(), Ops({N(image), N(coord), L(0x2 | 0x8), N(lod), N(offset)}));
	BILImageOperands operands(sample);
	EXPECT_EQ(operands.lod, lod);
	EXPECT_EQ(operands.constOffset, offset);
	EXPECT_EQ(operands.bias, nullptr);
	/* Grad takes two operands; the flags come from the high bits; a mask
	 * asking for more than the instruction holds leaves the rest none. */
	BILInstruction *gather = Emit(block, BILOpImageDrefGather, Float(),
	                              Ops({N(image), N(coord), N(coord), L(0x4 | 0x40 | 0x400 | 0x2000), N(dx), N(dy)}));
	BILImageOperands more(gather);
	EXPECT_EQ(more.gradX, dx);
	EXPECT_EQ(more.gradY, dy);
	// Bit 0x4 has used up dx and dy, so 0x40 finds no operand left and its field stays null. The
	// two high bits carry no operand and are read from the mask alone.
	EXPECT_EQ(more.sample, nullptr);
	EXPECT_TRUE(more.nonPrivateTexel);
	EXPECT_TRUE(more.zeroExtend);
	EXPECT_FALSE(more.signExtend);

	// The index is where the mask stands: 2 after image and coordinate, 3 when a depth reference
	// or a texel comes between. An opcode without image operands gives -1.
	const struct
	{
		uint32_t opcode;
		int32_t index;
	} rows[] = {{BILOpImageSampleImplicitLod, 2},
	            {BILOpImageFetch, 2},
	            {BILOpImageSparseRead, 2},
	            {BILOpImageSampleDrefImplicitLod, 3},
	            {BILOpImageWrite, 3},
	            {BILOpImageSparseDrefGather, 3},
	            {BILOpLoad, -1}};
	for (const auto &row : rows)
	{
		EXPECT_EQ(ImageOperandsIndex(row.opcode), row.index) << row.opcode;
	}
}

TEST_F(InstructionServicesTest, IntegerConversionsAreChosenByType)
{
	BILVariable *scratch = Variable(Float(), BILStoragePrivate);
	// The target's signedness picks the widening, not the source's: signed 16 to unsigned 32 is
	// UConvert, and unsigned 16 to signed 32 is SConvert. At equal width only the sign differs and
	// a bitcast is enough.
	const struct
	{
		BILType *from;
		BILType *to;
		uint32_t opcode;
	} rows[] = {
		{Float(), Int(32, 1), BILOpConvertFToS}, {Float(), Int(32, 0), BILOpConvertFToU},
		{Int(32, 0), Int(32, 1), BILOpBitcast},  {Int(16, 1), Int(32, 0), BILOpUConvert},
		{Int(16, 0), Int(32, 1), BILOpSConvert}, {Int(64, 1), Int(32, 1), BILOpSConvert},
	};
	for (const auto &row : rows)
	{
		BILInstruction *value = Emit(block, BILOpLoad, row.from, Ops({N(scratch)}));
		BILNode *converted = BILNode::InsertConvertToInt(row.to, value);
		ASSERT_EQ(converted->kind, BILKindInstruction);
		BILInstruction *conversion = static_cast<BILInstruction *>(converted);
		EXPECT_EQ(conversion->opcode, row.opcode);
		EXPECT_EQ(conversion->resultType, row.to);
		// The conversion stands directly behind the value, so it comes before any later use in the
		// block.
		EXPECT_EQ(conversion->prev, value);
		EXPECT_EQ(conversion->OperandNode(0), value);
	}
	BILInstruction *same = Emit(block, BILOpLoad, Int(), Ops({N(scratch)}));
	// With equal types no instruction is added and the value itself comes back, so callers may not
	// assume they got a new node.
	EXPECT_EQ(BILNode::InsertConvertToInt(Int(), same), same);
}

// After member 0 of a uniform block has been moved to a variable of its own, loads through the old
// chains must reach that variable while chains to the other member stay as they are.
TEST_F(InstructionServicesTest, AccessChainsToASplitMemberAreRedirected)
{
	BILType *vec4 = Vec(4, Float());
	BILType *block4 =
		m.CreateStructType({vec4, Float()}, {"a", "b"}, {BILDecorationMap(), BILDecorationMap()}, BILDecorationMap());
	BILVariable *whole = Variable(block4, BILStorageUniform);
	BILVariable *splitA = Variable(vec4, BILStorageUniform);
	BILVariable *scratch = Variable(Float(), BILStoragePrivate);
	BILNode *zero = Int()->GetIntConstant(0);
	BILNode *one = Int()->GetIntConstant(1);
	BILNode *two = Int()->GetIntConstant(2);
	/* whole.a, whole.a[2], whole.b */
	BILInstruction *toA = Emit(block, BILOpAccessChain, Ptr(vec4, BILStorageUniform), Ops({N(whole), N(zero)}));
	BILInstruction *loadA = Emit(block, BILOpLoad, vec4, Ops({N(toA)}));
	BILInstruction *toA2 =
		Emit(block, BILOpAccessChain, Ptr(Float(), BILStorageUniform), Ops({N(whole), N(zero), N(two)}));
	BILInstruction *loadA2 = Emit(block, BILOpLoad, Float(), Ops({N(toA2)}));
	BILInstruction *toB = Emit(block, BILOpAccessChain, Ptr(Float(), BILStorageUniform), Ops({N(whole), N(one)}));
	Emit(block, BILOpStore, nullptr, Ops({N(scratch), N(toB)}));

	std::vector<BILNode *> path;
	std::vector<BILNode *> replaced;
	// The list {0} is the index path of the split member. The path vector is scratch space for the
	// walk and has to be empty again at the end; replaced collects the chains that lost their
	// users.
	whole->RedirectAccessChains(path, splitA, {0}, replaced);
	EXPECT_TRUE(path.empty());
	EXPECT_EQ(replaced, (std::vector<BILNode *>{toA, toA2}));
	// The chain led exactly to the split member, so no index is left and the load takes the
	// variable directly.
	EXPECT_EQ(loadA->OperandNode(0), splitA);
	BILNode *rebuilt = loadA2->OperandNode(0);
	ASSERT_NE(rebuilt, toA2);
	ASSERT_EQ(rebuilt->kind, BILKindInstruction);
	BILInstruction *chain = static_cast<BILInstruction *>(rebuilt);
	EXPECT_EQ(chain->opcode, BILOpAccessChain);
	// The leading 0 is dropped and the 2 kept: whole.a[2] becomes splitA[2].
	ASSERT_EQ(chain->operandCount, 2u);
	EXPECT_EQ(chain->OperandNode(0), splitA);
	EXPECT_EQ(chain->OperandNode(1), two);
	// The new chain is put right behind the old one, which is still in the block; being listed in
	// replaced does not remove it.
	EXPECT_EQ(chain->prev, toA2);
	/* whole.b is left alone. */
	EXPECT_EQ(toB->OperandNode(0), whole);
}

TEST(LayoutSections, OpcodesFallIntoTheirSections)
{
	// Section numbers rise in the order in which SPIR-V wants a module's instructions. Types,
	// constants and global variables share section 11 because they may be mixed, and instructions
	// of function bodies get 1000, which sorts after all the others.
	const struct
	{
		uint32_t opcode;
		uint32_t section;
	} rows[] = {
		{BILOpCapability, 1},
		{BILOpExtension, 2},
		{BILOpExtInstImport, 3},
		{BILOpMemoryModel, 4},
		{BILOpEntryPoint, 5},
		{BILOpExecutionModeId, 6},
		{BILOpString, 7},
		{BILOpMemberName, 8},
		{BILOpModuleProcessed, 9},
		{BILOpDecorateString, 10},
		{BILOpTypeForwardPointer, 11},
		{BILOpSpecConstantOp, 11},
		{BILOpVariable, 11},
		{BILOpNoLine, 12},
		{BILOpExtInst, 13},
		{BILOpLoad, 1000},
		{BILOpLabel, 1000},
	};
	for (const auto &row : rows)
	{
		EXPECT_EQ(LayoutSection(row.opcode), row.section) << row.opcode;
	}
}

} // namespace
