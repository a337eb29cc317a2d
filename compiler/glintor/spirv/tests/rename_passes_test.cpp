/*
 * The first five passes of the list: the forced float-control mode, the
 * removal of non-semantic instructions and the three fixed names, on
 * modules compiled and assembled at test time.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_rename_passes.h"

namespace
{

// Each test prepares a module, runs a pass from bil_rename_passes.h straight on it and compares
// both the returned flag and what is left in the module. Modules come from SPIR-V assembly, from
// GLSL source or from nodes built by hand. Passes that depend on the client read its answers while
// they run, so a test sets them before the call. The flag and the effect are checked apart because
// a pass can return true without changing anything.
class RenamePassesTest : public SpirvReaderTest
{
  protected:
	void ReadAssembly(const std::string &text, bool validate = true)
	{
		std::vector<uint32_t> words = Assembly(text, validate);
		ASSERT_TRUE(Read(words));
	}
	// Collects the operand words of one execution mode of the first entry point, so the module
	// must have one. A mode that is not there gives an empty vector.
	std::vector<uint32_t> ModeWords(uint32_t mode) const
	{
		std::vector<uint32_t> words;
		const BILOperandList *operands = m.entryPoints[0]->FindExecutionMode(mode);
		for (size_t i = 0; operands != nullptr && i < operands->size(); i++)
		{
			words.push_back((*operands)[i].Word());
		}
		return words;
	}
	// Counts the extended instructions of every set, so the GLSL.std.450 ones are included.
	size_t ExtInstCount() const { return m.InstructionsWithOpcode(BILOpExtInst).size(); }
};

const char *const preserveHeader = R"(
OpCapability Shader
OpCapability SignedZeroInfNanPreserve
OpExtension "SPV_KHR_float_controls"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
)";
const char *const preserveBody = R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%main = OpFunction %void None %fn
%l = OpLabel
OpReturn
OpFunctionEnd
)";

TEST_F(RenamePassesTest, ForcedPreservationAppendsEveryWidthAfterTheShadersOwn)
{
	// The mode line goes between the two halves because SPIR-V wants execution modes before the
	// type declarations that open the body.
	ReadAssembly(std::string(preserveHeader) + "OpExecutionMode %main SignedZeroInfNanPreserve 32\n" + preserveBody);
	EXPECT_FALSE(forceSignedZeroInfNanPreserve(&m)) << "the client does not ask for it";
	EXPECT_EQ(ModeWords(BILModeSignedZeroInfNanPreserve), std::vector<uint32_t>({32}));
	client.forcePreserve = 1;
	EXPECT_TRUE(forceSignedZeroInfNanPreserve(&m));
	// The shader's own 32 stays in front and the pass adds 16, 32 and 64 without looking for
	// duplicates, so 32 appears twice.
	EXPECT_EQ(ModeWords(BILModeSignedZeroInfNanPreserve), std::vector<uint32_t>({32, 16, 32, 64}));
}

TEST_F(RenamePassesTest, ForcedPreservationCreatesTheModeWhereItIsMissing)
{
	ReadAssembly(std::string(preserveHeader) + preserveBody);
	client.forcePreserve = 1;
	EXPECT_TRUE(forceSignedZeroInfNanPreserve(&m));
	EXPECT_EQ(ModeWords(BILModeSignedZeroInfNanPreserve), std::vector<uint32_t>({16, 32, 64}));
}

/* The non-semantic instructions %a, %b, %c form a chain whose order in the
 * module is reversed against their uses; GLSL.std.450 stays. */
const char *const nonSemanticChain = R"(
OpCapability Shader
OpExtension "SPV_KHR_non_semantic_info"
%ns = OpExtInstImport "NonSemantic.Test.Chain"
%std = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%pout = OpTypePointer Output %float
%out = OpVariable %pout Output
%one = OpConstant %float 1
%main = OpFunction %void None %fn
%l = OpLabel
%a = OpExtInst %void %ns 1 %one
%b = OpExtInst %void %ns 2 %a
%c = OpExtInst %void %ns 3 %b
%s = OpExtInst %float %std Sqrt %one
OpStore %out %s
OpReturn
OpFunctionEnd
)";

TEST_F(RenamePassesTest, NonSemanticChainsGoWhateverTheirOrderAndOtherSetsStay)
{
	ReadAssembly(nonSemanticChain);
	ASSERT_EQ(ExtInstCount(), 4u);
	EXPECT_TRUE(removeNonSemanticInsts(&m));
	// At first only %c has no user. Erasing it frees %b, and erasing that frees %a, so the count
	// falls from 4 to 1 only if the pass looks again after each removal.
	ASSERT_EQ(ExtInstCount(), 1u);
	// Operand 1 is the instruction number inside the imported set, and 31 is Sqrt in GLSL.std.450.
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpExtInst)[0]->Operand(1).Word(), 31u) << "Sqrt";
	EXPECT_FALSE(removeNonSemanticInsts(&m)) << "nothing left to remove";
}

/* Two listed instructions that use each other are never free: a sweep
 * that erases nothing ends the pass, and the two stay. */
const char *const nonSemanticCycle = R"(
OpCapability Shader
OpExtension "SPV_KHR_non_semantic_info"
%ns = OpExtInstImport "NonSemantic.Test.Cycle"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%main = OpFunction %void None %fn
%l = OpLabel
%a = OpExtInst %void %ns 1 %b
%b = OpExtInst %void %ns 2 %a
%free = OpExtInst %void %ns 3
OpReturn
OpFunctionEnd
)";

TEST_F(RenamePassesTest, NonSemanticInstructionsThatUseEachOtherEndThePassAndStay)
{
	/* spirv-val refuses the forward reference; the reader takes it. */
	ReadAssembly(nonSemanticCycle, false);
	ASSERT_EQ(ExtInstCount(), 3u);
	EXPECT_TRUE(removeNonSemanticInsts(&m));
	EXPECT_EQ(ExtInstCount(), 2u) << "only the free one goes";
	// The result is true although the count stays at 2, so it tells that listed instructions were
	// found, not that the module changed.
	EXPECT_TRUE(removeNonSemanticInsts(&m)) << "the pair is found again and kept again";
	EXPECT_EQ(ExtInstCount(), 2u);
}

TEST_F(RenamePassesTest, PushConstantAndShaderRecordGetTheirFixedNamesAndSymbols)
{
	Stage(BILModelGLCompute);
	// No variable of either storage class exists yet, so both passes have nothing to rename and
	// return false.
	EXPECT_FALSE(renamePushConstant(&m));
	EXPECT_FALSE(renameShaderRecord(&m));
	BILVariable *push = Variable(Int(), BILStoragePushConstant);
	BILVariable *second = Variable(Int(), BILStoragePushConstant);
	// The name is set by hand so that an unwanted rename would show.
	second->name = "second";
	BILVariable *record = Variable(Int(), BILStorageShaderRecordBufferKHR);
	EXPECT_TRUE(renamePushConstant(&m));
	EXPECT_TRUE(renameShaderRecord(&m));
	EXPECT_EQ(push->name, "::ZUL::PushConstant");
	// The number in the symbol is the length of the name that follows: 2 + 3 + 2 + 12 = 19 here,
	// and 3 + 2 + 12 = 17 for the record, whose name has no leading colons.
	EXPECT_EQ(push->linkName, "_I19::ZUL::PushConstant");
	EXPECT_EQ(second->name, "second") << "only the first is renamed";
	EXPECT_EQ(record->name, "ZUL::ShaderRecord");
	EXPECT_EQ(record->linkName, "_I17ZUL::ShaderRecord");
}

TEST_F(RenamePassesTest, PushConstantBlockOfAShaderIsRenamed)
{
	ReadGlsl("frag", "#version 450\nlayout(push_constant) uniform P { vec4 c; } p;\n"
	                 "layout(location = 0) out vec4 o;\nvoid main() { o = p.c; }\n");
	EXPECT_TRUE(renamePushConstant(&m));
	// The lookup goes by storage class because the pass has just replaced the name.
	EXPECT_EQ(m.FindVariableByStorageClass(BILStoragePushConstant)->name, "::ZUL::PushConstant");
}

TEST_F(RenamePassesTest, TheInvocationIdIsRenamedInTessellationControlOnly)
{
	ReadGlsl("tesc", "#version 450\nlayout(vertices = 3) out;\nlayout(location = 0) out int o[];\n"
	                 "void main() { o[gl_InvocationID] = gl_InvocationID; }\n");
	// The variable is found by its decoration before the pass runs; the rename happens in place,
	// so the pointer stays good for the checks after it.
	BILVariable *id = m.FindBuiltInVariable(BILBuiltInInvocationId);
	ASSERT_NE(id, nullptr);
	EXPECT_TRUE(renameTessControlInvocationId(&m));
	EXPECT_EQ(id->name, "ZUL::InvocationId");
	EXPECT_TRUE(id->linkName.empty()) << "the symbol name is left to the translation";

	for (uint32_t model : {BILModelVertex, BILModelTessellationEvaluation, BILModelGeometry})
	{
		// Each model gets a module of its own, freed at the end of the round, because the
		// fixture's module already holds the tessellation control shader. The fixture's helpers
		// add to that module, so the nodes are built by hand here.
		std::unique_ptr<BILModule> other(new BILModule());
		other->client = &client;
		other->AddNode(new BILEntryPoint(other->GetVoidType()->GetFunctionType({}), 0, model), 0);
		BILType *type = other->GetIntType(32, 1);
		BILVariable *variable =
			new BILVariable(type->GetPointerType(BILStorageInput), BILStorageInput, nullptr, nullptr);
		// The variable carries the same built-in decoration as in the first half, so only the
		// execution model can make the pass refuse it.
		variable->SetDecoration(BILDecorationBuiltIn, {BILOperand::Literal(BILBuiltInInvocationId)});
		variable->name = "gl_InvocationID";
		other->AddNode(variable, 0);
		EXPECT_FALSE(renameTessControlInvocationId(other.get())) << model;
		EXPECT_EQ(variable->name, "gl_InvocationID");
	}
}

} // namespace
