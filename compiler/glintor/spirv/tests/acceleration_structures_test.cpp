/*
 * Pass rewriteAccelerationStructureVars on ray-tracing shaders compiled at
 * test time and on assembled edge cases.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_acceleration_structures.h"

namespace
{

// Helpers for reading back what the pass builds. A test starts at a trace's structure operand,
// walks to the fetch call with FetchBehind, goes through the call's first extract to the
// reference, and compares a constant reference with Words.
class AccelerationStructuresTest : public SpirvReaderTest
{
  protected:
	// Yields an empty list for a node that is not a composite constant, so a caller can probe a
	// reference that turns out to be a parameter. The constituents are cast unchecked, so the
	// composite must hold integer constants; each is cut to 32 bits.
	static std::vector<uint32_t> Words(const BILNode *node)
	{
		std::vector<uint32_t> words;
		if (node->kind != BILKindCompositeConstant)
		{
			return words;
		}
		for (const BILNode *element : static_cast<const BILCompositeConstant *>(node)->constituents)
		{
			words.push_back(static_cast<uint32_t>(static_cast<const BILIntConstant *>(element)->bits));
		}
		return words;
	}
	/* The handle the fetch makes: the call's result widened, shifted by 8
	 * and converted; returns the call. */
	static const BILInstruction *FetchBehind(const BILNode *handle)
	{
		const BILInstruction *convert = static_cast<const BILInstruction *>(handle);
		// A mismatch is recorded but does not stop the walk, so when several of these checks fail,
		// the first one names the step that differs.
		EXPECT_EQ(convert->opcode, BILOpConvertUToAccelerationStructureKHR);
		const BILInstruction *shift = static_cast<const BILInstruction *>(convert->OperandNode(0));
		EXPECT_EQ(shift->opcode, BILOpShiftLeftLogical);
		// The widening has to come before this shift: a result of 0x12 becomes 0x1200, but shifted
		// at its narrower width it would lose its top eight bits.
		EXPECT_EQ(static_cast<const BILIntConstant *>(shift->OperandNode(1))->bits, 8u);
		const BILInstruction *wide = static_cast<const BILInstruction *>(shift->OperandNode(0));
		EXPECT_EQ(wide->opcode, BILOpUConvert);
		EXPECT_EQ(static_cast<const BILIntType *>(wide->resultType)->width, 64u);
		return static_cast<const BILInstruction *>(wide->OperandNode(0));
	}
};

const char *const s_rayGeneration =
	"#version 460\n#extension GL_EXT_ray_tracing : require\n"
	"layout(set = 1, binding = 3) uniform accelerationStructureEXT tlas;\n"
	"layout(set = 0, binding = 0) uniform accelerationStructureEXT many[2];\n"
	"layout(location = 0) rayPayloadEXT vec4 payload;\n"
	"layout(push_constant) uniform P { int i; } pc;\n"
	"void trace(accelerationStructureEXT a) {"
	" traceRayEXT(a, 0, 0xff, 0, 0, 0, vec3(0), 0.0, vec3(0, 0, 1), 1.0, 0); }\n"
	"void main() { traceRayEXT(tlas, 0, 0xff, 0, 0, 0, vec3(0), 0.0, vec3(0, 0, 1), 1.0, 0);"
	" trace(many[pc.i]); }\n";

TEST_F(AccelerationStructuresTest, VariablesAndParametersBecomeDescriptorReferences)
{
	// GL_EXT_ray_tracing compiles to SPV_KHR_ray_tracing, which needs SPIR-V 1.4, hence the
	// explicit target.
	ASSERT_TRUE(Read(Glsl("rgen", s_rayGeneration, "--target-env spirv1.4")));
	// With a count of 1 the first word of a reference is expected to be the plain set number; the
	// test with a count of 0 expects bit 31 set as well.
	client.bindingCount = 1;
	EXPECT_TRUE(rewriteAccelerationStructureVars(&m));
	// The streamed message is evaluated only when the assertion fails, so errors[0] is not touched
	// while the list is empty.
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_EQ(Var("tlas")->excluded, 1);
	EXPECT_EQ(Var("many")->excluded, 1);
	EXPECT_FALSE(Var("tlas")->HasOperandUse());

	std::vector<BILInstruction *> traces(m.InstructionsWithOpcode(BILOpTraceRayKHR).begin(),
	                                     m.InstructionsWithOpcode(BILOpTraceRayKHR).end());
	ASSERT_EQ(traces.size(), 2u);
	std::vector<BILInstruction *> fetches = CallsOf("ZUL::LoadAccelerationStructureBaseAddress");
	// One fetch for each trace: main's, fed by a constant, and the one inside trace, fed by its
	// parameter.
	ASSERT_EQ(fetches.size(), 2u);
	for (BILInstruction *fetch : fetches)
	{
		EXPECT_EQ(static_cast<BILFunction *>(fetch->OperandNode(0))->control, static_cast<uint32_t>(BILFunctionConst));
		// Operand 0 is the callee and the other three are the words of the reference, which is why
		// the loop reads operand i + 1. Extract i must take member i, or set, offset and element
		// index would reach the fetch in the wrong order.
		ASSERT_EQ(fetch->operandCount, 4u);
		for (uint32_t i = 0; i < 3; i++)
		{
			const BILInstruction *extract = static_cast<const BILInstruction *>(fetch->OperandNode(i + 1));
			EXPECT_EQ(extract->opcode, BILOpCompositeExtract);
			EXPECT_EQ(extract->Operand(1).Word(), i);
		}
	}
	// The two traces are told apart by the kind of function that holds them, so the test does not
	// depend on the order in which the module lists them. With two traces, both pointers being set
	// means one in each function.
	BILInstruction *inMain = nullptr;
	BILInstruction *inTrace = nullptr;
	for (BILInstruction *trace : traces)
	{
		(trace->block->function->kind == BILKindEntryPoint ? inMain : inTrace) = trace;
	}
	ASSERT_TRUE(inMain != nullptr && inTrace != nullptr);
	/* main's structure: the constant {set 1, the binding's offset, 0}. */
	const BILInstruction *fetch = FetchBehind(inMain->OperandNode(0));
	// Operand 0 of an extract is the composite it reads, so the first extract is enough to reach
	// the whole reference.
	const BILNode *reference = static_cast<const BILInstruction *>(fetch->OperandNode(1))->OperandNode(0);
	EXPECT_EQ(Words(reference), (std::vector<uint32_t>{1, client.BindingOffset(1, 3), 0}));

	/* trace's parameter is the reference by value; the function is
	 * inlined; the call passes the reference with the element index. */
	fetch = FetchBehind(inTrace->OperandNode(0));
	BILFunction *callee = inTrace->block->function;
	const BILNode *parameter = static_cast<const BILInstruction *>(fetch->OperandNode(1))->OperandNode(0);
	// The parameter node itself must be what the extracts read, with its type changed from the
	// opaque handle to the three-word struct.
	EXPECT_EQ(parameter, callee->parameters[0]);
	EXPECT_EQ(callee->parameters[0]->type->kind, BILKindStructType);
	EXPECT_EQ(static_cast<const BILStructType *>(callee->parameters[0]->type)->memberNames,
	          (std::vector<std::string>{".bufferNum", ".bufferOffset", ".idx"}));
	// Inline and DontInline contradict each other, so setting the first is only half of the
	// change; the second has to be clear.
	EXPECT_NE(callee->control & BILFunctionInline, 0u);
	EXPECT_EQ(callee->control & BILFunctionDontInline, 0u);
	// The name is taken from the callee and not written out, because the compiler may add the
	// parameter types to a function's name.
	std::vector<BILInstruction *> calls = CallsOf(callee->name);
	ASSERT_EQ(calls.size(), 1u);
	// Operand 0 of the call is the callee, so operand 1 is trace's only argument.
	const BILInstruction *insert = static_cast<const BILInstruction *>(calls[0]->OperandNode(1));
	ASSERT_EQ(insert->opcode, BILOpCompositeInsert);
	// The operands of an insert are the new value, the composite and the literal position. Here
	// many's constant {0, offset, 0} gets pc.i in member 2, so set and offset stay constant and
	// only the element word is dynamic.
	EXPECT_EQ(insert->Operand(2).Word(), 2u);
	EXPECT_EQ(Words(insert->OperandNode(1)), (std::vector<uint32_t>{0, client.BindingOffset(0, 0), 0}));
	const BILInstruction *index = static_cast<const BILInstruction *>(insert->OperandNode(0));
	EXPECT_EQ(index->opcode, BILOpBitcast) << "the signed index as the unsigned element word";
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpAccessChain).size() == 1u) << "only the push-constant chain is left";
}

TEST_F(AccelerationStructuresTest, AVariableCountBindingIsReadFromTheDescriptorTable)
{
	ASSERT_TRUE(Read(Glsl("rgen", s_rayGeneration, "--target-env spirv1.4")));
	// The count of 0 stands for a binding of variable size, and the expected sign of it is bit 31
	// in the reference's first word.
	client.bindingCount = 0;
	EXPECT_TRUE(rewriteAccelerationStructureVars(&m));
	std::vector<BILInstruction *> fetches = CallsOf("ZUL::LoadAccelerationStructureBaseAddress");
	ASSERT_FALSE(fetches.empty());
	bool sawSet = false;
	for (BILInstruction *fetch : fetches)
	{
		const BILNode *base = static_cast<const BILInstruction *>(fetch->OperandNode(1))->OperandNode(0);
		std::vector<uint32_t> words = Words(base);
		// The reference inside trace is a parameter, so Words gives an empty list and the
		// emptiness test must come before any indexing. Masking off bit 31 finds set 1 with or
		// without the flag (0x80000001 & 0x7FFFFFFF is 1), which leaves the flag itself to the
		// check below.
		if (!words.empty() && words[2] == 0 && (words[0] & 0x7FFFFFFFu) == 1u)
		{
			EXPECT_EQ(words[0], 0x80000001u);
			sawSet = true;
		}
	}
	// Without this the loop would pass when no constant reference to set 1 was found at all.
	EXPECT_TRUE(sawSet);
}

/* An acceleration-structure array of arrays, a local acceleration
 * structure and an unused one; the body goes in main. */
std::string AccelerationModule(const std::string &body)
{
	// The body is spliced in after %local because SPIR-V wants Function variables at the start of
	// the entry block. An empty body leaves a main that touches neither %grid nor %unused.
	return R"(
OpCapability RayTracingKHR
OpExtension "SPV_KHR_ray_tracing"
OpMemoryModel Logical GLSL450
OpEntryPoint RayGenerationKHR %main "main"
OpName %grid "grid"
OpName %unused "unused"
OpDecorate %grid DescriptorSet 0
OpDecorate %grid Binding 1
OpDecorate %unused DescriptorSet 0
OpDecorate %unused Binding 2
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%uint = OpTypeInt 32 0
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%u2 = OpConstant %uint 2
%as = OpTypeAccelerationStructureKHR
%row = OpTypeArray %as %u2
%rows = OpTypeArray %row %u2
%pas = OpTypePointer UniformConstant %as
%prow = OpTypePointer UniformConstant %row
%prows = OpTypePointer UniformConstant %rows
%flocal = OpTypePointer Function %as
%grid = OpVariable %prows UniformConstant
%unused = OpVariable %pas UniformConstant
%main = OpFunction %void None %fnvoid
%entry = OpLabel
%local = OpVariable %flocal Function
)" + body + "OpReturn\nOpFunctionEnd\n";
}

TEST_F(AccelerationStructuresTest, AnUnusedVariableIsRemovedWithoutAReference)
{
	ASSERT_TRUE(Read(Assembly(AccelerationModule(""), false)));
	// Counted before the pass so that a reference built for a variable nobody reads would show up
	// as an extra constant.
	size_t constants = m.constants.size();
	EXPECT_TRUE(rewriteAccelerationStructureVars(&m));
	EXPECT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_EQ(Var("unused")->excluded, 1);
	EXPECT_EQ(m.constants.size(), constants) << "no reference is made for it";
}

TEST_F(AccelerationStructuresTest, WhatAReferenceCannotNameIsRefused)
{
	// A reference has a single element word, so an array of arrays indexed twice does not fit,
	// whether the indices come in one chain or in two. A local variable has no set and binding to
	// build a reference from.
	const struct
	{
		const char *name;
		const char *body;
	} cases[] = {
		{"two indices at once", "%p = OpAccessChain %pas %grid %u1 %u0\n%h = OpLoad %as %p\n"},
		{"one index after another", "%r = OpAccessChain %prow %grid %u1\n%p = OpAccessChain %pas %r %u0\n"
	                                "%h = OpLoad %as %p\n"},
		{"a local variable", "%p = OpAccessChain %pas %grid %u1\n%h = OpLoad %as %local\nOpStore %local %h\n"},
	};
	for (const auto &row : cases)
	{
		SCOPED_TRACE(row.name);
		// Errors collect in the module, so each case gets a new one; otherwise the first refusal
		// would satisfy the check for all later cases.
		BILModule fresh;
		fresh.client = &client;
		/* The validator refuses acceleration structures in Function memory. */
		std::vector<uint32_t> words = Assembly(AccelerationModule(row.body), false);
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		// The result is ignored on purpose: a refusal is judged by the recorded error alone.
		rewriteAccelerationStructureVars(&fresh);
		EXPECT_TRUE(fresh.HasErrors());
	}
}

TEST_F(AccelerationStructuresTest, AModuleWithoutAccelerationStructuresIsLeftAlone)
{
	ReadGlsl("comp", "#version 450\nlayout(local_size_x = 1) in;\nvoid main() { }\n");
	// False reports that nothing was changed.
	EXPECT_FALSE(rewriteAccelerationStructureVars(&m));
}

} // namespace
