/*
 * Passes rewritePatchConstantAccesses and initTessLevels on tessellation
 * shaders compiled at test time and on small modules.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_patch_constants.h"

namespace
{

// Packs the patch variables of tessellation shaders into one record and checks the record's member
// order, offsets and byte total. A test first sets client.stageMask, and for control shaders
// client.inputMasks, because the pass decides by them what another stage reads; then it reads or
// builds a module and runs the pass. initTessLevels comes second, since it has to leave alone the
// levels that were packed. The fixture's helpers read the record and the added stores back from
// the module.
const uint32_t evaluationBit = 1u << BILModelTessellationEvaluation;

class PatchConstantsTest : public SpirvReaderTest
{
  protected:
	// Returns null when the pass made no record, so callers assert on it before they use the
	// members. The cast is unchecked and relies on the variable pointing to a struct.
	const BILStructType *Record() const
	{
		BILVariable *record = Var("ZUL::TessConstIn");
		return record != nullptr ? static_cast<const BILStructType *>(record->PointeeType()) : nullptr;
	}
	static std::vector<uint32_t> Offsets(const BILStructType *record)
	{
		std::vector<uint32_t> offsets;
		for (const BILDecorationMap &member : record->memberDecorations)
		{
			// Stays in the list when a member has no Offset decoration, so a missing offset cannot
			// pass for offset 0.
			uint32_t offset = 0xFFFFFFFFu;
			member.FindLiteral(BILDecorationOffset, &offset);
			offsets.push_back(offset);
		}
		return offsets;
	}
	/* A used patch output of a control shader the evaluation stage reads. */
	BILVariable *PatchOutput(const std::string &name, int32_t location)
	{
		BILVariable *variable = Variable(Float(), BILStorageOutput);
		variable->name = name;
		variable->SetDecoration(BILDecorationPatch, {});
		// A negative location leaves out both the Location decoration and the client's mask. The
		// ordering test uses that to get several variables with equal sort keys.
		if (location >= 0)
		{
			variable->SetDecoration(BILDecorationLocation, {BILOperand::Literal(static_cast<uint32_t>(location))});
			// The mask has one bit per component, so 0x1 says that the evaluation stage reads the
			// single float; a vec3 would need 0x7.
			client.inputMasks[{BILModelTessellationEvaluation, static_cast<uint32_t>(location), 1}] = 0x1;
		}
		// Without this load the variable would count as unused, and the pass would make it Private
		// instead of packing it.
		m.CreateInstruction(BILOpLoad, Float(), {BILOperand::Node(variable)});
		return variable;
	}
	/* The (index, value) pairs of the zero stores at the entry. */
	std::vector<std::pair<uint32_t, BILVariable *>> LevelStores() const
	{
		std::vector<std::pair<uint32_t, BILVariable *>> stores;
		for (BILInstruction *i = m.entryPoints[0]->blocks[0]->firstInstruction; i != nullptr; i = i->next)
		{
			// The accesses of the GLSL source are plain OpAccessChain instructions, so the
			// in-bounds form picks out the ones that initTessLevels added.
			if (i->opcode == BILOpInBoundsAccessChain)
			{
				// Operand 0 is the level array and operand 1 the element index. Both casts are
				// unchecked and rely on a constant index into a variable.
				stores.emplace_back(static_cast<uint32_t>(static_cast<BILIntConstant *>(i->OperandNode(1))->bits),
				                    static_cast<BILVariable *>(i->OperandNode(0)));
				EXPECT_EQ(i->next->opcode, BILOpStore);
			}
		}
		return stores;
	}
};

// The outer levels take 16 bytes at 0, the inner ones 8 at 16, and the vec3 12 at 24. That ends at
// 36, which rounds up to 48, the next multiple of 16.
TEST_F(PatchConstantsTest, AControlShadersPatchOutputsArePackedInKeyOrder)
{
	client.stageMask = evaluationBit;
	client.inputMasks[{BILModelTessellationEvaluation, 0, 1}] = 0x7;
	ReadGlsl("tesc", "#version 450\nlayout(vertices = 3) out;\nlayout(location = 0) patch out vec3 p;\n"
	                 "void main() { gl_TessLevelOuter[0] = 1.0; gl_TessLevelInner[0] = 2.0; p = vec3(3.0); }\n");
	// Fetched before the pass runs, because packing takes the levels out of the BuiltIn index and
	// a later lookup finds nothing.
	std::vector<BILVariable *> packed = {m.FindBuiltInVariable(BILBuiltInTessLevelOuter),
	                                     m.FindBuiltInVariable(BILBuiltInTessLevelInner), Var("p")};
	for (BILVariable *variable : packed)
	{
		ASSERT_NE(variable, nullptr);
	}
	EXPECT_TRUE(rewritePatchConstantAccesses(&m));
	const BILStructType *record = Record();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(Var("ZUL::TessConstIn")->storageClass, BILStorageOutput);
	EXPECT_TRUE(Var("ZUL::TessConstIn")->decorations.Find(BILDecorationPatch));
	EXPECT_EQ(record->memberNames, (std::vector<std::string>{packed[0]->name, packed[1]->name, "p"}));
	EXPECT_EQ(Offsets(record), (std::vector<uint32_t>{0, 16, 24}));
	EXPECT_EQ(m.patchConstantBytes, 48u);
	for (BILVariable *variable : packed)
	{
		EXPECT_TRUE(variable->excluded);
		EXPECT_FALSE(variable->HasOperandUse());
	}
	EXPECT_EQ(m.FindBuiltInVariable(BILBuiltInTessLevelOuter), nullptr) << "out of the BuiltIn index";
	EXPECT_FALSE(initTessLevels(&m));
	EXPECT_TRUE(LevelStores().empty()) << "packed levels are not initialised";
}

// Location 300 goes before location 0, and variables without a location go last. The three without
// one compare equal, so the sort has to be stable to keep them in order of creation.
TEST_F(PatchConstantsTest, HighLocationsSortFirstAndEqualKeysKeepTheirOrder)
{
	client.stageMask = evaluationBit;
	Stage(BILModelTessellationControl);
	BILVariable *low = PatchOutput("low", 0);
	BILVariable *high = PatchOutput("high", 300);
	BILVariable *first = PatchOutput("first", -1);
	BILVariable *second = PatchOutput("second", -1);
	BILVariable *third = PatchOutput("third", -1);
	(void)low, (void)high, (void)first, (void)second, (void)third;
	EXPECT_TRUE(rewritePatchConstantAccesses(&m));
	ASSERT_NE(Record(), nullptr);
	EXPECT_EQ(Record()->memberNames, (std::vector<std::string>{"high", "low", "first", "second", "third"}));
	EXPECT_EQ(m.patchConstantBytes, 32u) << "five floats, 20 bytes, rounded up to 16";
}

TEST_F(PatchConstantsTest, AnEvaluationShaderReadsTheRecordAndTellsTheClient)
{
	client.stageMask = 1u << BILModelFragment;
	ReadGlsl("tese", "#version 450\nlayout(triangles) in;\nlayout(location = 1) patch in vec2 a;\n"
	                 "layout(location = 3) patch in float b;\nvoid main() { gl_Position = vec4(a, b, 1.0); }\n");
	EXPECT_TRUE(rewritePatchConstantAccesses(&m));
	ASSERT_NE(Record(), nullptr);
	EXPECT_EQ(Var("ZUL::TessConstIn")->storageClass, BILStorageInput);
	using Mark = std::tuple<uint32_t, uint32_t, uint8_t>;
	// The client is told component by component: the vec2 at location 1 gives two marks, for
	// components 0 and 1, and the float at location 3 gives one.
	EXPECT_EQ(client.markedInputs, (std::vector<Mark>{Mark{1, 0, 1}, Mark{1, 1, 1}, Mark{3, 0, 1}}));
	// The vec2 and the float take 8 + 4 = 12 bytes, rounded up to 16.
	EXPECT_EQ(m.patchConstantBytes, 16u);
	EXPECT_FALSE(initTessLevels(&m));
}

TEST_F(PatchConstantsTest, OnePatchVariableKeepsItsStorage)
{
	client.stageMask = evaluationBit;
	Stage(BILModelTessellationControl);
	// A value that a size rounded to 16 can never have, so finding it again proves that the pass
	// did not write the field.
	m.patchConstantBytes = 7;
	BILVariable *only = PatchOutput("only", 0);
	// Declared but not loaded, so it does not count towards the two variables that make a record
	// worthwhile.
	BILVariable *unused = Variable(Float(), BILStorageOutput);
	unused->SetDecoration(BILDecorationPatch, {});
	unused->SetDecoration(BILDecorationLocation, {BILOperand::Literal(1)});
	EXPECT_FALSE(rewritePatchConstantAccesses(&m));
	EXPECT_EQ(only->storageClass, BILStorageOutput);
	EXPECT_EQ(unused->storageClass, BILStoragePrivate) << "an unused one is made Private";
	EXPECT_EQ(m.patchConstantBytes, 7u);
}

TEST_F(PatchConstantsTest, ALocationPastTheSlotsIsRefusedBeforeTheClientIsTold)
{
	client.stageMask = 1u << BILModelFragment;
	ReadGlsl("tese", "#version 450\nlayout(triangles) in;\nlayout(location = 1) patch in float a;\n"
	                 "layout(location = 2) patch in float b;\nvoid main() { gl_Position = vec4(a, b, 0.0, 1.0); }\n");
	// Changed after the shader was read, so the compiler front end sees an ordinary location.
	// Valid ones run from 0 to 277, which makes 278 the first to be refused.
	Var("b")->SetDecoration(BILDecorationLocation, {BILOperand::Literal(278)});
	rewritePatchConstantAccesses(&m);
	ASSERT_EQ(m.errors.size(), 1u);
	EXPECT_NE(m.errors[0].find("Location 278 of b is past the 278 interface locations"), std::string::npos)
		<< m.errors[0];
	// Not even a, whose location is valid, may be reported once the compile is refused.
	EXPECT_TRUE(client.markedInputs.empty());
}

TEST_F(PatchConstantsTest, UnpackedLevelsAreZeroedAtTheStart)
{
	client.stageMask = evaluationBit;
	ReadGlsl("tesc", "#version 450\nlayout(vertices = 2) out;\n"
	                 "void main() { gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 8.0; }\n");
	EXPECT_FALSE(rewritePatchConstantAccesses(&m)) << "the only patch variable";
	// The result is false although two stores are added, so the test judges the pass by the
	// stores.
	EXPECT_FALSE(initTessLevels(&m));
	BILVariable *outer = m.FindBuiltInVariable(BILBuiltInTessLevelOuter);
	auto stores = LevelStores();
	ASSERT_EQ(stores.size(), 2u);
	// The shader writes elements 0 and 1 itself. The two it leaves out, 2 and 3, get the zero
	// stores.
	EXPECT_EQ(stores[0], std::make_pair(2u, outer));
	EXPECT_EQ(stores[1], std::make_pair(3u, outer));
}

} // namespace
