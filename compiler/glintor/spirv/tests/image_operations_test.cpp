/*
 * Passes markOpSampleImageAsRelaxed, boundsCheckImageOps,
 * rewriteImageQuerySize and addPtrCheckForTexelPointers on shaders
 * compiled at test time.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_image_operations.h"

namespace
{

// Runs the image passes on small shaders and then walks the changed instructions to check their
// shape. A module is read first, the client's flags are set next and the pass runs last, since the
// flags decide whether it adds guards. Passes change the module in place, so the tests with
// several cases read a fresh module for each, while the others share the fixture's m. The guard
// tests follow the same path: from the guarded instruction to the block after it, to the phi
// there, and back to the conditional branch and its condition.
class ImageOperationsTest : public SpirvReaderTest
{
  protected:
	/* The decoration the pass left on the module's only sample: "relaxed",
	 * "maybe" or "none". */
	std::string SampleMark() const
	{
		std::vector<BILInstruction *> samples;
		// The sample may be found under either opcode, so both lists are joined before counting.
		for (uint32_t opcode : {BILOpImageSampleImplicitLod, BILOpImageSampleExplicitLod})
		{
			for (BILInstruction *sample : m.InstructionsWithOpcode(opcode))
			{
				samples.push_back(sample);
			}
		}
		// ASSERT_EQ cannot be used in a function that returns a value, so the count is only
		// expected and the empty list is handled below. The empty text returned there matches none
		// of the marks.
		EXPECT_EQ(samples.size(), 1u);
		if (samples.empty())
		{
			return "";
		}
		// The relaxed decoration is looked for first, so it wins if a sample carries both.
		if (samples[0]->decorations.Find(BILDecorationRelaxedPrecision))
		{
			return "relaxed";
		}
		return samples[0]->decorations.Find(BILDecorationOwnMaybeRelaxed) ? "maybe" : "none";
	}
};

TEST_F(ImageOperationsTest, SamplesTakeThePrecisionOfWhatTheyMeet)
{
	// The samplers in the shared text below are declared highp, so a relaxed mark comes from what
	// the sample meets and not from the sampler. A direct store into a relaxed output gives the
	// firm mark, while an addition in between gives just the weaker one.
	const struct
	{
		const char *name;
		const char *declarations;
		const char *body;
		const char *mark;
	} cases[] = {
		{"stored into a relaxed output", "layout(location = 0) out mediump vec4 c;\n", "c = texture(t, vec2(0.5));",
	     "relaxed"},
		{"added to a relaxed value, then stored relaxed",
	     "layout(location = 0) out mediump vec4 c;\nlayout(location = 0) in mediump vec4 k;\n",
	     "c = texture(t, vec2(0.5)) + k;", "maybe"},
		{"stored at full precision", "layout(location = 0) out highp vec4 c;\n", "c = texture(t, vec2(0.5));", "none"},
		{"an integer sample is never relaxed", "layout(location = 0) out mediump ivec4 c;\n",
	     "c = texture(it, vec2(0.5));", "none"},
	};
	for (const auto &row : cases)
	{
		SCOPED_TRACE(row.name);
		// Each row needs a module of its own, because the decorations left by one row would
		// otherwise be found by the next.
		BILModule fresh;
		fresh.client = &client;
		std::string text = std::string("#version 450\nprecision mediump float;\n"
		                               "layout(set = 0, binding = 0) uniform highp sampler2D t;\n"
		                               "layout(set = 0, binding = 1) uniform highp isampler2D it;\n") +
		                   row.declarations + "void main() { " + row.body + " }\n";
		std::vector<uint32_t> words = Glsl("frag", text);
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		bool changed = markOpSampleImageAsRelaxed(&fresh);
		std::vector<BILInstruction *> samples;
		for (uint32_t opcode : {BILOpImageSampleImplicitLod, BILOpImageSampleExplicitLod})
		{
			for (BILInstruction *sample : fresh.InstructionsWithOpcode(opcode))
			{
				samples.push_back(sample);
			}
		}
		ASSERT_EQ(samples.size(), 1u);
		// The order of the tests matches SampleMark, which reads m and so cannot be used on this
		// module.
		std::string mark = samples[0]->decorations.Find(BILDecorationRelaxedPrecision)  ? "relaxed"
		                   : samples[0]->decorations.Find(BILDecorationOwnMaybeRelaxed) ? "maybe"
		                                                                                : "none";
		EXPECT_EQ(mark, row.mark);
		// The pass reports a change for the weaker mark as well as the firm one, and none when it
		// leaves the sample alone.
		EXPECT_EQ(changed, mark != "none");
	}
}

TEST_F(ImageOperationsTest, AnArrayOfImagesKeepsAnAddedSampleAtFullPrecision)
{
	// This is the shader of the "maybe" case above with one difference: the sampler is an element
	// of an array. That alone takes the mark away.
	ReadGlsl("frag", "#version 450\nprecision mediump float;\n"
	                 "layout(set = 0, binding = 0) uniform highp sampler2D t[2];\n"
	                 "layout(location = 0) out mediump vec4 c;\nlayout(location = 0) in mediump vec4 k;\n"
	                 "void main() { c = texture(t[1], vec2(0.5)) + k; }\n");
	EXPECT_FALSE(markOpSampleImageAsRelaxed(&m));
	EXPECT_EQ(SampleMark(), "none");
}

TEST_F(ImageOperationsTest, MultisampledFetchesRunOnlyInsideTheImageAndItsSamples)
{
	ReadGlsl("frag", "#version 450\nlayout(set = 0, binding = 0) uniform sampler2DMSArray t;\n"
	                 "layout(set = 0, binding = 1, rgba8) uniform readonly image2D plain;\n"
	                 "layout(location = 0) flat in ivec3 p;\nlayout(location = 1) flat in int s;\n"
	                 "layout(location = 0) out vec4 c;\n"
	                 "void main() { c = texelFetch(t, p, s) + imageLoad(plain, p.xy); }\n");
	// The first run changes nothing, so the same module can be used again once the flag is set.
	EXPECT_FALSE(boundsCheckImageOps(&m)) << "only where the client asks for it";
	client.boundsChecks = 1;
	EXPECT_TRUE(boundsCheckImageOps(&m));
	// The message reads errors[0] just when the assertion fails, that is, when there is at least
	// one error.
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	const std::vector<BILInstruction *> &fetches = m.InstructionsWithOpcode(BILOpImageFetch);
	ASSERT_EQ(fetches.size(), 1u);
	BILInstruction *fetch = fetches[0];
	/* The fetch has a block of its own, entered when the condition holds. */
	EXPECT_EQ(fetch->prev, nullptr);
	ASSERT_NE(fetch->next, nullptr);
	EXPECT_EQ(fetch->next->opcode, BILOpBranch);
	// The first operand of an unconditional branch is its target, here the block where both paths
	// meet again.
	const BILBlock *rest = static_cast<const BILBlock *>(fetch->next->OperandNode(0));
	const BILInstruction *phi = rest->firstInstruction;
	ASSERT_EQ(phi->opcode, BILOpPhi);
	// Phi operands come in pairs of a value and the block it arrives from. Operands 0 and 1 belong
	// to the path through the fetch, 2 and 3 to the path around it.
	EXPECT_EQ(phi->OperandNode(0), fetch);
	EXPECT_EQ(phi->OperandNode(1), fetch->block);
	// The phi is the one user the fetch may keep. Any other use would sit in a block that can also
	// be reached without running the fetch.
	EXPECT_FALSE(fetch->HasOperandUse() && fetch->OperandUses().size() > 1) << "its uses read the phi";
	// The path around the fetch starts in the block that decides, so that block's last instruction
	// is the conditional branch.
	const BILInstruction *branch = static_cast<const BILBlock *>(phi->OperandNode(3))->lastInstruction;
	ASSERT_EQ(branch->opcode, BILOpBranchConditional);
	// Both halves must hold: all the coordinates are inside, and the sample index is below the
	// sample count.
	const BILInstruction *both = static_cast<const BILInstruction *>(branch->OperandNode(0));
	ASSERT_EQ(both->opcode, BILOpLogicalAnd);
	EXPECT_EQ(static_cast<const BILInstruction *>(both->OperandNode(0))->opcode, BILOpAll);
	const BILInstruction *sample = static_cast<const BILInstruction *>(both->OperandNode(1));
	// An unsigned comparison covers negative indices too: with 4 samples, index 4 fails, and -1
	// read as 4294967295 fails as well.
	EXPECT_EQ(sample->opcode, BILOpULessThan);
	EXPECT_EQ(static_cast<const BILInstruction *>(sample->OperandNode(1))->opcode, BILOpImageQuerySamples);
	std::vector<BILInstruction *> sizes = CallsOf("ZUL::SpvSampleDim");
	// One call for two image accesses shows that the size is asked for the multisampled fetch
	// alone.
	ASSERT_EQ(sizes.size(), 1u);
	EXPECT_EQ(sizes[0]->resultType->ElementCount(), 3u) << "two dimensions and the layer";
	EXPECT_TRUE(m.HasCapability(50));
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpImageRead).size(), 1u);
	EXPECT_NE(m.InstructionsWithOpcode(BILOpImageRead)[0]->prev, nullptr)
		<< "a single-sampled read is left to the hardware's clamping";
}

TEST_F(ImageOperationsTest, SizeQueriesBecomeCallsOfTheSizeFunction)
{
	ReadGlsl("frag", "#version 450\nlayout(set = 0, binding = 0) uniform sampler2D t;\n"
	                 "layout(set = 0, binding = 1, rgba8) uniform readonly image2D img;\n"
	                 "layout(location = 0) out vec4 c;\n"
	                 "void main() { c = vec4(textureSize(t, 2), imageSize(img)); }\n");
	EXPECT_TRUE(rewriteImageQuerySize(&m));
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpImageQuerySizeLod).empty());
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpImageQuerySize).empty());
	std::vector<BILInstruction *> calls = CallsOf("ZUL::SpvSampleDim");
	ASSERT_EQ(calls.size(), 2u);
	std::vector<uint8_t> storage;
	for (BILInstruction *call : calls)
	{
		// The operands are the function, the image, the lod and the storage flag.
		ASSERT_EQ(call->operandCount, 4u);
		// The pure control declares the function free of side effects.
		EXPECT_EQ(static_cast<BILFunction *>(call->OperandNode(0))->control, static_cast<uint32_t>(BILFunctionPure));
		// The sampled texture is passed as an image as well, not as the sampled image that the
		// shader declares.
		EXPECT_EQ(call->OperandNode(1)->GetType()->kind, BILKindImageType);
		storage.push_back(static_cast<BILBoolConstant *>(call->OperandNode(3))->value);
		EXPECT_TRUE(call->HasOperandUse()) << "the query's uses read the call";
	}
	/* The sampled texture passes its lod; the storage image 0 and its flag. */
	std::sort(storage.begin(), storage.end());
	EXPECT_EQ(storage, (std::vector<uint8_t>{0, 1}));
	for (BILInstruction *call : calls)
	{
		const BILNode *lod = call->OperandNode(2);
		if (static_cast<BILBoolConstant *>(call->OperandNode(3))->value == 1)
		{
			EXPECT_EQ(static_cast<const BILIntConstant *>(lod)->bits, 0u);
		}
		else
		{
			// The shader asks for lod 2, so a null constant here would mean that its level had
			// been lost.
			EXPECT_NE(lod->kind, BILKindNullConstant);
		}
	}
}

TEST_F(ImageOperationsTest, KernelsKeepTheirSizeQueries)
{
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Addresses
OpCapability Kernel
OpCapability ImageBasic
OpCapability ImageQuery
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
%void = OpTypeVoid
%uint = OpTypeInt 32 0
%v2 = OpTypeVector %uint 2
%img = OpTypeImage %void 2D 0 0 0 0 Unknown ReadOnly
%fn = OpTypeFunction %void %img
%main = OpFunction %void None %fn
%i = OpFunctionParameter %img
%l = OpLabel
%s = OpImageQuerySize %v2 %i
OpReturn
OpFunctionEnd
)",
	                          false)));
	// The opcode is the same one the test above sees replaced, so it is the kernel that makes the
	// pass leave it alone.
	EXPECT_FALSE(rewriteImageQuerySize(&m));
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpImageQuerySize).size(), 1u);
}

/* With a bounds check, each image atomic runs in a block of its own entered
 * when its texel pointer says the texel is inside; an atomic with a result
 * gives zero otherwise, one without needs no phi. */
TEST_F(ImageOperationsTest, ImageAtomicsRunOnlyWhenTheirTexelIsInside)
{
	// The add returns a value that the shader uses and the store returns nothing, which covers the
	// guard with a phi and the one without.
	const char *text = "#version 450\n#extension GL_KHR_memory_scope_semantics : require\n"
					   "layout(local_size_x = 1) in;\n"
					   "layout(set = 0, binding = 0, r32ui) uniform uimage2D img;\n"
					   "layout(std430, set = 0, binding = 2) buffer B { uint v; } b;\n"
					   "void main() { uint old = imageAtomicAdd(img, ivec2(1, 2), 5u);"
					   " imageAtomicStore(img, ivec2(4), 7u, gl_ScopeDevice, gl_StorageSemanticsImage,"
					   " gl_SemanticsRelaxed); b.v = old + 1u; }\n";
	// Option 0 sets neither flag, 1 the range checks and 2 the bounds checks. Either flag alone is
	// enough to get the guards.
	for (int option : {0, 1, 2})
	{
		SCOPED_TRACE("option " + std::to_string(option));
		BILModule fresh;
		fresh.client = &client;
		// Both flags are written on every round because the client outlives the round; otherwise
		// the setting of option 1 would still hold in option 2.
		client.rangeChecks = option == 1 ? 1 : 0;
		client.boundsChecks = option == 2 ? 1 : 0;
		std::vector<uint32_t> words = Glsl("comp", text);
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		bool changed = addPtrCheckForTexelPointers(&fresh);
		ASSERT_FALSE(fresh.HasErrors()) << fresh.errors[0];
		const std::vector<BILInstruction *> &pointers = fresh.InstructionsWithOpcode(BILOpImageTexelPointer);
		ASSERT_EQ(pointers.size(), 2u);
		if (option == 0)
		{
			EXPECT_FALSE(changed);
			EXPECT_EQ(pointers[0]->resultType->kind, BILKindPointerType) << "unchanged without a bounds check";
			continue;
		}
		EXPECT_TRUE(changed);
		for (BILInstruction *pointer : pointers)
		{
			// The texel pointer now yields a struct of the pointer and a flag saying whether the
			// texel is inside, so its users must take out the member they need.
			ASSERT_EQ(pointer->resultType->kind, BILKindStructType);
			EXPECT_EQ(pointer->resultType->SubType(0)->kind, BILKindPointerType);
			EXPECT_EQ(pointer->resultType->SubType(1)->kind, BILKindBoolType);
		}
		for (uint32_t opcode : {BILOpAtomicIAdd, BILOpAtomicStore})
		{
			ASSERT_EQ(fresh.InstructionsWithOpcode(opcode).size(), 1u);
			BILInstruction *atomic = fresh.InstructionsWithOpcode(opcode)[0];
			// The atomic's first operand is its pointer, which must now come from member 0 of that
			// struct.
			const BILInstruction *address = static_cast<const BILInstruction *>(atomic->OperandNode(0));
			ASSERT_EQ(address->opcode, BILOpCompositeExtract);
			EXPECT_EQ(address->Operand(1).value, 0u) << "member varPtr";
			ASSERT_EQ(atomic->next->opcode, BILOpBranch);
			const BILBlock *rest = static_cast<const BILBlock *>(atomic->next->OperandNode(0));
			const BILInstruction *phi = rest->firstInstruction;
			if (opcode == BILOpAtomicIAdd)
			{
				ASSERT_EQ(phi->opcode, BILOpPhi);
				EXPECT_EQ(phi->OperandNode(0), atomic);
				// Operand 2 is the value for the path around the atomic. The zero may be a null
				// constant or an integer constant, and both are accepted. When the texel is
				// outside, old is 0 and the shader stores 0 + 1 = 1 into b.v.
				const BILNode *outside = phi->OperandNode(2);
				EXPECT_TRUE(
					outside->kind == BILKindNullConstant ||
					(outside->kind == BILKindIntConstant && static_cast<const BILIntConstant *>(outside)->bits == 0))
					<< "zero when outside";
				// The addition that read the atomic must have moved to the phi, which leaves the
				// phi as the atomic's one user.
				EXPECT_EQ(atomic->OperandUses().size(), 1u) << "its uses read the phi";
				const BILBlock *before = static_cast<const BILBlock *>(phi->OperandNode(3));
				const BILInstruction *branch = before->lastInstruction;
				ASSERT_EQ(branch->opcode, BILOpBranchConditional);
				// The branch condition is the flag from the struct. Operand 1 is the block taken
				// when it is true and operand 2 the one taken when it is false.
				const BILInstruction *inside = static_cast<const BILInstruction *>(branch->OperandNode(0));
				ASSERT_EQ(inside->opcode, BILOpCompositeExtract);
				EXPECT_EQ(inside->Operand(1).value, 1u) << "member isInBounds";
				EXPECT_EQ(branch->OperandNode(1), atomic->block);
				EXPECT_EQ(branch->OperandNode(2), rest);
			}
			else
			{
				EXPECT_NE(phi->opcode, BILOpPhi) << "a store has no result to merge";
			}
		}
	}
}

/* A texel pointer reaching anything but an atomic's pointer operand is
 * refused, not guarded as if it were one. */
TEST_F(ImageOperationsTest, ATexelPointerUsedOtherwiseIsRefused)
{
	// %t is used twice, and neither use is an atomic's pointer operand. The atomic add takes it as
	// the value to add, in last place, so looking at the user's opcode alone would wrongly accept
	// it; the copy is not an atomic at all.
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%v2 = OpTypeVector %int 2
%img = OpTypeImage %uint 2D 0 0 0 2 R32ui
%pimg = OpTypePointer UniformConstant %img
%ptex = OpTypePointer Image %uint
%fn = OpTypeFunction %void
%i0 = OpConstant %int 0
%c = OpConstantComposite %v2 %i0 %i0
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%var = OpVariable %pimg UniformConstant
%main = OpFunction %void None %fn
%l = OpLabel
%t = OpImageTexelPointer %ptex %var %c %u0
%a = OpAtomicIAdd %uint %u1 %u1 %u0 %t
%s = OpCopyObject %ptex %t
OpReturn
OpFunctionEnd
)",
	                          false)));
	client.boundsChecks = 1;
	EXPECT_FALSE(addPtrCheckForTexelPointers(&m));
	// Two uses are wrong but one error is recorded.
	ASSERT_EQ(m.errors.size(), 1u);
	EXPECT_NE(m.errors[0].find("other than an atomic"), std::string::npos) << m.errors[0];
	// The result is still a plain pointer, so a refused texel pointer is not left half converted
	// to the struct form.
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpImageTexelPointer)[0]->resultType->kind, BILKindPointerType);
}

} // namespace
