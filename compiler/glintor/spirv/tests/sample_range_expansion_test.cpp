/*
 * Pass sampleRangeExpansion, and through it the companion values that
 * follow sampler handles, on fragment shaders compiled at test time.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_sample_range_expansion.h"

namespace
{

// Checks that a sample is followed by a subtraction and a select, and that the select's condition
// comes from a boolean companion of the sampler that was sampled. The client's samplerKinds, keyed
// by variable name, must be filled before the pass runs, since it decides which companions start
// as true. ExpansionOf checks the shape and hands back the condition, from which the tests walk to
// the companion: a global, an array element, a function parameter or a local variable. One module
// holds a handle that cannot be traced, and there the pass has to throw.
class SampleRangeExpansionTest : public SpirvReaderTest
{
  protected:
	// Gives null both for a null node and for one that is not an instruction, so a test can pass
	// on any result and needs just one null check before it reads the opcode.
	static const BILInstruction *Op(const BILNode *node)
	{
		return node != nullptr && node->kind == BILKindInstruction ? static_cast<const BILInstruction *>(node)
		                                                           : nullptr;
	}
	/* The select that took the place of a sample, checked for its shape;
	 * its condition is returned. */
	const BILNode *ExpansionOf(const BILInstruction *sample)
	{
		// The check relies on position: the subtraction must come directly after the sample and
		// the select directly after the subtraction.
		const BILInstruction *expanded = sample->next;
		EXPECT_TRUE(expanded != nullptr && expanded->opcode == BILOpFSub);
		// The condition is tested again because EXPECT_TRUE lets the function run on, and the
		// ASSERT macros cannot be used in a function that returns a value.
		if (expanded == nullptr || expanded->opcode != BILOpFSub)
		{
			return nullptr;
		}
		EXPECT_EQ(expanded->OperandNode(0), sample);
		const BILNode *offset = expanded->OperandNode(1);
		EXPECT_EQ(offset->kind, BILKindCompositeConstant);
		std::vector<float> values;
		for (const BILNode *element : static_cast<const BILCompositeConstant *>(offset)->constituents)
		{
			values.push_back(static_cast<const BILFloatConstant *>(element)->ValueAsFloat());
		}
		// Only the first and third components are shifted: a sample of (0.75, 0.2, 0.5, 1) becomes
		// (0.25, 0.2, 0, 1).
		EXPECT_EQ(values, (std::vector<float>{0.5f, 0.0f, 0.5f, 0.0f}));
		const BILInstruction *chosen = expanded->next;
		EXPECT_TRUE(chosen != nullptr && chosen->opcode == BILOpSelect);
		if (chosen == nullptr || chosen->opcode != BILOpSelect)
		{
			return nullptr;
		}
		// Operand 1 is the value for a true condition, so true gives the shifted colour and false
		// the sample as it was.
		EXPECT_EQ(chosen->OperandNode(1), expanded);
		EXPECT_EQ(chosen->OperandNode(2), sample);
		/* Every other use of the sample reads the select. */
		for (BILUse *use : sample->OperandUses())
		{
			EXPECT_TRUE(use->owner == expanded || use->owner == chosen);
		}
		return chosen->OperandNode(0);
	}
};

} // namespace

TEST_F(SampleRangeExpansionTest, ASamplerThatAsksForItExpandsItsSamplesButNotItsFetches)
{
	// The answer 2 makes the companion true; the array test below shows that 1 makes it false.
	client.samplerKinds["t"] = {2};
	ReadGlsl("frag", "#version 450\nlayout(set = 0, binding = 0) uniform sampler2D t;\n"
	                 "layout(location = 0) out vec4 c;\n"
	                 "void main() { c = texture(t, vec2(0.5)) + texelFetch(t, ivec2(0), 0); }\n");
	EXPECT_TRUE(sampleRangeExpansion(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	// The companion's name is the sampler's name with the suffix put straight behind it, with no
	// separator.
	BILVariable *companion = Var("tmodelConversionNeeded");
	ASSERT_NE(companion, nullptr);
	EXPECT_EQ(companion->storageClass, static_cast<uint32_t>(BILStoragePrivate));
	ASSERT_NE(companion->initializer, nullptr);
	EXPECT_EQ(companion->initializer->kind, BILKindBoolConstant);
	EXPECT_TRUE(static_cast<const BILBoolConstant *>(companion->initializer)->value);
	const std::vector<BILInstruction *> &samples = m.InstructionsWithOpcode(BILOpImageSampleImplicitLod);
	ASSERT_EQ(samples.size(), 1u);
	const BILInstruction *condition = Op(ExpansionOf(samples[0]));
	ASSERT_NE(condition, nullptr);
	EXPECT_EQ(condition->opcode, BILOpLoad);
	// A single sampler needs no access chain, so the load reads the companion variable itself.
	EXPECT_EQ(condition->OperandNode(0), companion);
	const std::vector<BILInstruction *> &fetches = m.InstructionsWithOpcode(BILOpImageFetch);
	ASSERT_EQ(fetches.size(), 1u);
	// A fetch cannot end a block, so there is always a next instruction to look at.
	EXPECT_NE(fetches[0]->next->opcode, BILOpFSub) << "fetches are not expanded";
}

TEST_F(SampleRangeExpansionTest, SamplersThatDoNotAskLeaveTheModuleAlone)
{
	// Both elements answer 1, so whatever k is at run time, no sample can need the expansion.
	client.samplerKinds["t"] = {1, 1};
	ReadGlsl("frag", "#version 450\nlayout(set = 0, binding = 0) uniform sampler2D t[2];\n"
	                 "layout(location = 0) flat in int k;\nlayout(location = 0) out vec4 c;\n"
	                 "void main() { c = texture(t[k], vec2(0.5)); }\n");
	EXPECT_FALSE(sampleRangeExpansion(&m));
	EXPECT_EQ(Var("tmodelConversionNeeded"), nullptr);
	// The shader has no conditional expression of its own, so a select could only come from the
	// pass.
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpSelect).empty());
}

/* An array of samplers indexed at run time: the companion array holds each
 * element's answer and is indexed by the same index; a sampler handed to a
 * function brings its companion as a new parameter. */
TEST_F(SampleRangeExpansionTest, CompanionsFollowArrayIndexesAndFunctionParameters)
{
	client.samplerKinds["t"] = {1, 2, 1, 2};
	ReadGlsl("frag", "#version 450\nlayout(set = 0, binding = 0) uniform sampler2D t[4];\n"
	                 "layout(location = 0) flat in int k;\nlayout(location = 0) out vec4 c;\n"
	                 "vec4 take(sampler2D s) { return texture(s, vec2(0.5)); }\n"
	                 "void main() { c = texture(t[k], vec2(0.5)) + take(t[1]) + take(t[2]); }\n");
	EXPECT_TRUE(sampleRangeExpansion(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	BILVariable *companion = Var("tmodelConversionNeeded");
	ASSERT_NE(companion, nullptr);
	ASSERT_EQ(companion->initializer->kind, BILKindCompositeConstant);
	std::vector<uint8_t> answers;
	for (const BILNode *element : static_cast<const BILCompositeConstant *>(companion->initializer)->constituents)
	{
		answers.push_back(static_cast<const BILBoolConstant *>(element)->value);
	}
	// Each element is translated on its own: the answers 1, 2, 1, 2 become false, true, false,
	// true.
	EXPECT_EQ(answers, (std::vector<uint8_t>{0, 1, 0, 1}));

	const std::vector<BILInstruction *> &samples = m.InstructionsWithOpcode(BILOpImageSampleImplicitLod);
	// One sample is in main and one in take, which both calls share.
	ASSERT_EQ(samples.size(), 2u);
	for (const BILInstruction *sample : samples)
	{
		const BILInstruction *condition = Op(ExpansionOf(sample));
		ASSERT_NE(condition, nullptr);
		ASSERT_EQ(condition->opcode, BILOpLoad);
		const BILNode *place = condition->OperandNode(0);
		// The sample's first operand is the loaded handle, and the first operand of that load is
		// the place it came from. This place tells the two samples apart, so the loop does not
		// depend on their order.
		const BILInstruction *handle = Op(sample->OperandNode(0));
		ASSERT_NE(handle, nullptr);
		const BILNode *handlePlace = handle->OperandNode(0);
		if (handlePlace->kind == BILKindParameter)
		{
			/* In the function: the companion parameter. */
			const BILParameter *parameter = static_cast<const BILParameter *>(place);
			// The cast above is harmless until the pointer is read, and this check comes before
			// the first read.
			ASSERT_EQ(place->kind, BILKindParameter);
			EXPECT_EQ(parameter->name, static_cast<const BILParameter *>(handlePlace)->name + "modelConversionNeeded");
			EXPECT_EQ(parameter->function->parameters.size(), 2u);
			// The argument is a pointer into the Private companion array, and in SPIR-V the
			// parameter's pointer type must have the same storage class.
			EXPECT_EQ(static_cast<const BILPointerType *>(parameter->GetType())->storageClass,
			          static_cast<uint32_t>(BILStoragePrivate));
			continue;
		}
		/* In main: a chain into the companion array with the sampler's index. */
		const BILInstruction *chain = Op(place);
		const BILInstruction *samplerChain = Op(handlePlace);
		ASSERT_NE(chain, nullptr);
		ASSERT_NE(samplerChain, nullptr);
		EXPECT_EQ(chain->opcode, BILOpInBoundsAccessChain);
		EXPECT_EQ(chain->OperandNode(0), companion);
		// This compares nodes and not values: the companion's chain has to reuse the very index
		// node of the sampler's chain.
		EXPECT_EQ(chain->OperandNode(1), samplerChain->OperandNode(1));
	}
	/* Both calls pass the chain into the companion array for their element. */
	const std::vector<BILInstruction *> &calls = m.InstructionsWithOpcode(BILOpFunctionCall);
	ASSERT_EQ(calls.size(), 2u);
	for (const BILInstruction *call : calls)
	{
		// The three operands are the called function, the sampler and the companion added by the
		// pass.
		ASSERT_EQ(call->operandCount, 3u);
		const BILInstruction *passed = Op(call->OperandNode(2));
		ASSERT_NE(passed, nullptr);
		EXPECT_EQ(passed->opcode, BILOpInBoundsAccessChain);
		EXPECT_EQ(passed->OperandNode(0), companion);
		// The call with t[1] passes element 1, which is true, and the call with t[2] passes
		// element 2, which is false, so one function body serves both.
		EXPECT_EQ(passed->OperandNode(1), Op(call->OperandNode(1))->OperandNode(1));
	}
}

/* A handle chosen by a select goes where the companions cannot follow:
 * the compile is refused with a message instead of guessing. */
TEST_F(SampleRangeExpansionTest, AHandleTheCompanionsCannotFollowIsRefused)
{
	// The sampler b has no entry, so the client answers 0 for it. One sampler that asks is enough
	// to set the pass to work.
	client.samplerKinds["a"] = {2};
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %c
OpExecutionMode %main OriginUpperLeft
OpName %a "a"
OpName %b "b"
OpDecorate %a DescriptorSet 0
OpDecorate %a Binding 0
OpDecorate %b DescriptorSet 0
OpDecorate %b Binding 1
OpDecorate %c Location 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v2 = OpTypeVector %float 2
%v4 = OpTypeVector %float 4
%bool = OpTypeBool
%yes = OpConstantTrue %bool
%img = OpTypeImage %float 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%psi = OpTypePointer UniformConstant %si
%a = OpVariable %psi UniformConstant
%b = OpVariable %psi UniformConstant
%pout = OpTypePointer Output %v4
%c = OpVariable %pout Output
%half = OpConstant %float 0.5
%uv = OpConstantComposite %v2 %half %half
%main = OpFunction %void None %fn
%l = OpLabel
%la = OpLoad %si %a
%lb = OpLoad %si %b
%h = OpSelect %si %yes %la %lb
%s = OpImageSampleImplicitLod %v4 %h %uv
OpStore %c %s
OpReturn
OpFunctionEnd
)",
	                          false)));
	try
	{
		sampleRangeExpansion(&m);
		// This is reached only if the pass returns normally, so silence counts as a failure too.
		ADD_FAILURE() << "the select of handles was followed";
	}
	catch (const BILInternalError &rejection)
	{
		// Only a part of the message is compared, which leaves the rest of its wording free to
		// change.
		EXPECT_NE(std::string(rejection.what()).find("cannot follow"), std::string::npos) << rejection.what();
	}
}

/* A local variable holding a handle, stored twice: its companion is a
 * local of its own, stored right after each of the handle's stores. */
TEST_F(SampleRangeExpansionTest, ALocalHandleVariableGetsALocalCompanionStoredWithIt)
{
	client.samplerKinds["a"] = {2};
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %c
OpExecutionMode %main OriginUpperLeft
OpName %a "a"
OpName %b "b"
OpName %local "local"
OpDecorate %a DescriptorSet 0
OpDecorate %a Binding 0
OpDecorate %b DescriptorSet 0
OpDecorate %b Binding 1
OpDecorate %c Location 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v2 = OpTypeVector %float 2
%v4 = OpTypeVector %float 4
%img = OpTypeImage %float 2D 0 0 0 1 Unknown
%si = OpTypeSampledImage %img
%psi = OpTypePointer UniformConstant %si
%fsi = OpTypePointer Function %si
%a = OpVariable %psi UniformConstant
%b = OpVariable %psi UniformConstant
%pout = OpTypePointer Output %v4
%c = OpVariable %pout Output
%half = OpConstant %float 0.5
%uv = OpConstantComposite %v2 %half %half
%main = OpFunction %void None %fn
%l = OpLabel
%local = OpVariable %fsi Function
%la = OpLoad %si %a
OpStore %local %la
%lb = OpLoad %si %b
OpStore %local %lb
%h = OpLoad %si %local
%s = OpImageSampleImplicitLod %v4 %h %uv
OpStore %c %s
OpReturn
OpFunctionEnd
)",
	                          false)));
	EXPECT_TRUE(sampleRangeExpansion(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	BILVariable *companion = Var("localmodelConversionNeeded");
	ASSERT_NE(companion, nullptr);
	// The companion has the storage class of the variable it accompanies; for a sampler declared
	// globally it is Private instead.
	EXPECT_EQ(companion->storageClass, static_cast<uint32_t>(BILStorageFunction));
	std::vector<const BILInstruction *> mirrored;
	// The module's own stores are two to the local and one to the output. Only the first two may
	// gain a companion store, hence the count of 2 below.
	for (BILInstruction *store : m.InstructionsWithOpcode(BILOpStore))
	{
		if (store->OperandNode(0) == companion)
		{
			mirrored.push_back(store);
			// The neighbour is checked because the flag has to change together with the handle: a
			// companion store placed later could leave a load with the new handle and the old
			// flag.
			ASSERT_NE(store->prev, nullptr);
			EXPECT_EQ(store->prev->opcode, BILOpStore) << "right after the handle's store";
			EXPECT_EQ(store->prev->OperandNode(0)->name, "local");
		}
	}
	EXPECT_EQ(mirrored.size(), 2u);
	const BILInstruction *condition = Op(ExpansionOf(m.InstructionsWithOpcode(BILOpImageSampleImplicitLod)[0]));
	ASSERT_NE(condition, nullptr);
	// The condition reads the local companion, not the global one of a, because which handle the
	// local holds depends on the last store.
	EXPECT_EQ(condition->OperandNode(0), companion);
}
