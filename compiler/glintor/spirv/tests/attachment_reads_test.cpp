/*
 * Passes rewriteInputAttachmentReads, on fragment shaders reading subpass
 * inputs, and rewriteDepthAttachmentReads, on fragment shaders reading
 * their depth and stencil attachments. The assembler at hand does not know
 * the tile image reads, so those modules carry OpUndef where they stand
 * and the test puts the reads' opcodes in their place.
 */
#include <llvm/IR/Instructions.h>

#include "spirv/passes/bil_attachment_reads.h"
#include "translator_fixture.h"

namespace
{

// The tests run two rewriting passes over small fragment shaders and check that reads of
// attachments have become calls of named functions, placed directly or in the blocks of a switch
// that meet at a phi. The passes learn about the framebuffer from the client the module points to,
// so its formats, indices and slots must be set before a pass runs. Since a pass changes its
// module in place, a further case gets a freshly read one. This text keeps the depth placeholder
// ahead of the stencil one, an order the opcode list in Reads depends on.
const char *s_depthAndStencil = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %c
OpExecutionMode %main OriginUpperLeft
OpDecorate %c Location 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%uint = OpTypeInt 32 0
%pf = OpTypePointer Output %float
%c = OpVariable %pf Output
%main = OpFunction %void None %fn
%l = OpLabel
%d = OpUndef %float
%s = OpUndef %uint
%sf = OpConvertUToF %float %s
%sum = OpFAdd %float %d %sf
OpStore %c %sum
OpReturn
OpFunctionEnd
)";

/* The words with the n-th OpUndef given the n-th opcode. */
std::vector<uint32_t> WithOpcodes(std::vector<uint32_t> words, const std::vector<uint32_t> &opcodes)
{
	size_t next = 0;
	// The walk starts behind the five header words of a SPIR-V module and ends early once the
	// opcodes are used up; placeholders beyond them stay OpUndef.
	for (size_t at = 5; at < words.size() && next < opcodes.size();)
	{
		// The first word of an instruction has its length in words in the upper half and its
		// opcode in the lower.
		uint32_t count = words[at] >> 16;
		if ((words[at] & 0xFFFF) == BILOpUndef)
		{
			// The length is kept. OpUndef is three words, the opcode word, the result type and the
			// result id, and that is also the form of a read without operands, so nothing has to
			// move.
			words[at] = (count << 16) | opcodes[next++];
		}
		// A length of zero would leave the walk on the same word for ever, so it moves on by one
		// instead.
		at += count != 0 ? count : 1;
	}
	return words;
}

class AttachmentReadsTest : public SpirvTranslateTest
{
  protected:
	std::vector<uint32_t> Reads()
	{
		// The opcodes pair up with the placeholders by position: the float %d becomes the depth
		// read and the integer %s the stencil read.
		return WithOpcodes(Assembly(s_depthAndStencil, false),
		                   {BILOpDepthAttachmentReadEXT, BILOpStencilAttachmentReadEXT});
	}
};

} // namespace

TEST_F(AttachmentReadsTest, DepthAndStencilReadsBecomeCallsWithTheFormatsCode)
{
	const struct
	{
		uint32_t format;
		// The constant the depth call should pass for the client's format. Zero is a real code
		// here, so the presence of the argument is checked separately through the operand count.
		uint64_t code;
	} formats[] = {{10, 0}, {12, 72}, {2, 93}};
	for (const auto &row : formats)
	{
		SCOPED_TRACE("format " + std::to_string(row.format));
		BILModule fresh;
		fresh.client = &client;
		// The client is shared by the rows while the module is not. The format has to be in place
		// before the pass below looks at it.
		client.depthFormat = row.format;
		std::vector<uint32_t> words = Reads();
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		// The result says whether the module was changed.
		EXPECT_TRUE(rewriteDepthAttachmentReads(&fresh));
		ASSERT_FALSE(fresh.HasErrors()) << fresh.errors[0];
		EXPECT_TRUE(fresh.InstructionsWithOpcode(BILOpDepthAttachmentReadEXT).empty());
		EXPECT_TRUE(fresh.InstructionsWithOpcode(BILOpStencilAttachmentReadEXT).empty());
		const std::vector<BILInstruction *> &calls = fresh.InstructionsWithOpcode(BILOpFunctionCall);
		ASSERT_EQ(calls.size(), 2u);
		// Operand 0 of a call is the callee and the arguments follow, so an operand count of 2
		// means one argument and a count of 1 means none.
		const BILFunction *depth = static_cast<const BILFunction *>(calls[0]->OperandNode(0));
		EXPECT_EQ(depth->name, "ZUL::GetLastFragDepth");
		EXPECT_EQ(depth->linkName, "ZUL::GetLastFragDepth") << "named by its own symbol";
		// A pure function has no side effects but may depend on memory, which suits a value taken
		// from the framebuffer.
		EXPECT_EQ(depth->control, static_cast<uint32_t>(BILFunctionPure));
		ASSERT_EQ(calls[0]->operandCount, 2u);
		EXPECT_EQ(static_cast<const BILIntConstant *>(calls[0]->OperandNode(1))->bits, row.code);
		EXPECT_EQ(calls[0]->resultType->kind, BILKindFloatType);
		const BILFunction *stencil = static_cast<const BILFunction *>(calls[1]->OperandNode(0));
		EXPECT_EQ(stencil->name, "ZUL::GetLastFragStencil");
		EXPECT_EQ(calls[1]->operandCount, 1u) << "no argument";
		EXPECT_EQ(calls[1]->resultType->kind, BILKindIntType);
		// The first addend was the depth read itself. The stencil read reaches the sum through a
		// conversion, so it is not an operand to compare here.
		const BILInstruction *sum = fresh.InstructionsWithOpcode(BILOpFAdd)[0];
		EXPECT_EQ(sum->OperandNode(0), calls[0]) << "the read's uses take the call";
	}
}

TEST_F(AttachmentReadsTest, AFormatWithoutACodeIsRefusedAndModulesWithoutReadsUntouched)
{
	client.depthFormat = 7;
	ASSERT_TRUE(Read(Reads()));
	// This pass reports an unsupported format by returning false and recording an error in the
	// module; it does not throw.
	EXPECT_FALSE(rewriteDepthAttachmentReads(&m));
	// One error is expected although the module holds both a depth and a stencil read.
	ASSERT_EQ(m.errors.size(), 1u);
	EXPECT_NE(m.errors[0].find("depth attachment format 7"), std::string::npos) << m.errors[0];

	BILModule plain;
	plain.client = &client;
	// Without WithOpcodes the placeholders stay OpUndef, so there is nothing to rewrite. The
	// client still has the unsupported format 7, which must then go unnoticed.
	std::vector<uint32_t> words = Assembly(s_depthAndStencil, false);
	ASSERT_TRUE(BILReadStream(&plain, words.data(), static_cast<uint32_t>(words.size())));
	EXPECT_FALSE(rewriteDepthAttachmentReads(&plain));
	EXPECT_FALSE(plain.HasErrors()) << "no read asks for the format";
}

/* Translated, the calls keep the exact names the later stages look for. */
TEST_F(AttachmentReadsTest, TheCallsTranslateUnderTheirOwnNames)
{
	// The format goes in through the translation arguments here, not the fixture's client. Format
	// 12 must again lead to the code 72, now as an LLVM constant.
	args.depthAttachmentFormat = 12;
	prepare = [](BILModule *module) { rewriteDepthAttachmentReads(module); };
	ASSERT_TRUE(Translate(Reads(), "main", BILModelFragment, {"c"})) << error;
	llvm::Function *depth = out->getFunction("ZUL::GetLastFragDepth");
	ASSERT_NE(depth, nullptr);
	EXPECT_TRUE(depth->getReturnType()->isFloatTy());
	ASSERT_EQ(depth->arg_size(), 1u);
	// A single use lets user_back stand for the one call of the function.
	ASSERT_EQ(depth->getNumUses(), 1u);
	auto *call = llvm::cast<llvm::CallInst>(depth->user_back());
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(call->getArgOperand(0))->getZExtValue(), 72u);
	llvm::Function *stencil = out->getFunction("ZUL::GetLastFragStencil");
	ASSERT_NE(stencil, nullptr);
	EXPECT_TRUE(stencil->getReturnType()->isIntegerTy(32));
	EXPECT_EQ(stencil->arg_size(), 0u);
}

namespace
{

class InputAttachmentsTest : public SpirvReaderTest
{
  protected:
	void SetUp() override
	{
		SpirvReaderTest::SetUp();
		// Indices beyond those the shaders declare, so that an attachment counts as depth or
		// stencil only in tests that say so.
		client.depthIndex = 100;
		client.stencilIndex = 101;
	}
	/* The switch that replaced the only read, with each of its cases'
	 * call: the callee's name and its constant argument (-1 for none),
	 * the default's last. */
	static std::vector<std::pair<std::string, int64_t>> SwitchCalls(const BILModule &module,
	                                                                const BILInstruction **phiOut = nullptr)
	{
		std::vector<std::pair<std::string, int64_t>> calls;
		const std::vector<BILInstruction *> &switches = module.InstructionsWithOpcode(BILOpSwitch);
		// The helper returns a value, and an ASSERT macro works only in void functions. It
		// therefore records the failure and returns an empty list itself.
		EXPECT_EQ(switches.size(), 1u);
		if (switches.size() != 1)
		{
			return calls;
		}
		const BILInstruction *branch = switches[0];
		std::vector<const BILBlock *> targets;
		// A switch has its selector, its default block and then pairs of literal and block. The
		// case blocks are thus operands 3, 5 and so on, and the default is operand 1.
		for (uint32_t i = 3; i < branch->operandCount; i += 2)
		{
			targets.push_back(static_cast<const BILBlock *>(branch->OperandNode(i)));
		}
		targets.push_back(static_cast<const BILBlock *>(branch->OperandNode(1)));
		for (const BILBlock *target : targets)
		{
			const BILInstruction *call = target->firstInstruction;
			if (call->opcode != BILOpFunctionCall)
			{
				// A block that does not begin with a call still holds the original read or
				// something unexpected. It is listed under a plain word and leaves phiOut alone.
				calls.emplace_back(call->opcode == BILOpImageRead ? "read" : "other", -1);
				continue;
			}
			int64_t argument =
				call->operandCount > 1
					? static_cast<int64_t>(static_cast<const BILIntConstant *>(call->OperandNode(1))->bits)
					: -1;
			calls.emplace_back(static_cast<const BILFunction *>(call->OperandNode(0))->name, argument);
			// The call must be followed directly by the branch to the merge block, whose first
			// instruction is taken as the phi. With several calls, the one listed last decides
			// phiOut.
			const BILInstruction *exit = call->next;
			EXPECT_EQ(exit->opcode, BILOpBranch);
			if (phiOut != nullptr)
			{
				*phiOut = static_cast<const BILBlock *>(exit->OperandNode(0))->firstInstruction;
			}
		}
		return calls;
	}
};

} // namespace

TEST_F(InputAttachmentsTest, ASubpassReadBecomesTheCallOfItsAttachment)
{
	const struct
	{
		const char *what;
		const char *declaration;
		uint32_t depthIndex;
		uint32_t stencilIndex;
		std::pair<std::string, int64_t> call;
		// The colour slots the module should report as read, one bit per slot. Index 1 lies in
		// slot 3, giving 8; depth and stencil reads set no bit.
		uint32_t mask;
	} rows[] = {
		{"a colour attachment",
	     "layout(input_attachment_index = 1, set = 0, binding = 0) uniform subpassInput a;\n",
	     100,
	     101,
	     {"ZUL::SpvAttachmentReadf", 3},
	     1u << 3},
		{"the depth attachment",
	     "layout(input_attachment_index = 1, set = 0, binding = 0) uniform subpassInput a;\n",
	     1,
	     101,
	     {"ZUL::GetLastFragDepthf", 72},
	     0},
		{"the stencil attachment",
	     "layout(input_attachment_index = 1, set = 0, binding = 0) uniform usubpassInput a;\n",
	     100,
	     1,
	     {"ZUL::GetLastFragStencilu", -1},
	     0},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.what);
		BILModule fresh;
		fresh.client = &client;
		client.depthIndex = row.depthIndex;
		client.stencilIndex = row.stencilIndex;
		client.depthFormat = 12;
		// Index 1 has a colour slot in all the rows, so the depth and stencil rows also show that
		// a match with those indices takes precedence over it.
		client.attachmentSlots = {{1, 3}};
		// The shader's output has to have the same component type as the subpass input, or the
		// assignment would not compile.
		bool integer = std::string(row.declaration).find("usubpass") != std::string::npos;
		std::vector<uint32_t> words =
			Glsl("frag", std::string("#version 450\n") + row.declaration +
		                     (integer ? "layout(location = 0) out uvec4 c;\n" : "layout(location = 0) out vec4 c;\n") +
		                     "void main() { c = subpassLoad(a); }\n");
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		EXPECT_TRUE(rewriteInputAttachmentReads(&fresh));
		ASSERT_FALSE(fresh.HasErrors()) << fresh.errors[0];
		EXPECT_TRUE(fresh.InstructionsWithOpcode(BILOpImageRead).empty()) << "the read is gone";
		const BILInstruction *phi = nullptr;
		// A single attachment needs no case literals, so the switch is left with its default
		// block.
		EXPECT_EQ(SwitchCalls(fresh, &phi), (std::vector<std::pair<std::string, int64_t>>{row.call}))
			<< "only a default";
		ASSERT_NE(phi, nullptr);
		EXPECT_EQ(phi->opcode, BILOpPhi);
		EXPECT_TRUE(phi->HasOperandUse()) << "the read's uses take the phi";
		EXPECT_EQ(fresh.attachmentMask, row.mask);
		const BILInstruction *selector =
			static_cast<const BILInstruction *>(fresh.InstructionsWithOpcode(BILOpSwitch)[0]->OperandNode(0));
		ASSERT_EQ(selector->opcode, BILOpLoad);
		// The companion variable is named by appending to the name of the attachment variable,
		// here "a".
		EXPECT_EQ(selector->OperandNode(0)->name, "ainputAttachmentIndex");
	}
}

/* A read of the depth attachment in a format without a depth-read code
 * refuses the compile with the format's message, said once. */
TEST_F(InputAttachmentsTest, ADepthReadInAFormatWithoutACodeIsRefusedWithItsMessage)
{
	BILModule fresh;
	fresh.client = &client;
	client.depthIndex = 1;
	client.stencilIndex = 101;
	// The depth index matches the one the shader declares, so the read needs a depth code, and
	// format 7 has none. That the index also has a colour slot must not rescue it.
	client.depthFormat = 7;
	client.attachmentSlots = {{1, 3}};
	std::vector<uint32_t> words =
		Glsl("frag", "#version 450\nlayout(input_attachment_index = 1, set = 0, binding = 0) uniform subpassInput a;\n"
	                 "layout(location = 0) out vec4 c;\nvoid main() { c = subpassLoad(a); }\n");
	ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
	// Unlike rewriteDepthAttachmentReads, this pass throws. The exception is caught by hand so
	// that its whole text can be compared, which also fails if the message were repeated.
	try
	{
		rewriteInputAttachmentReads(&fresh);
		ADD_FAILURE() << "the read was rewritten";
	}
	catch (const BILInternalError &error)
	{
		EXPECT_EQ(std::string(error.what()), "internal error: depth attachment format 7 has no depth-read code");
	}
}

/* A dynamically indexed array: a case per attachment and the last as the
 * default; an index the client cannot place leaves the read on the
 * default path, where the phi takes it. */
TEST_F(InputAttachmentsTest, AnArrayReadSwitchesOverItsAttachments)
{
	// The array begins at input attachment 0 and has three elements, so it covers attachments 0 to
	// 2. The index k is a shader input and unknown when the pass runs.
	const char *text = "#version 450\n"
					   "layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput a[3];\n"
					   "layout(location = 0) flat in int k;\nlayout(location = 0) out vec4 c;\n"
					   "void main() { c = subpassLoad(a[k]); }\n";
	client.attachmentSlots = {{0, 4}, {1, 5}, {2, 6}};
	ReadGlsl("frag", text);
	EXPECT_TRUE(rewriteInputAttachmentReads(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	const BILInstruction *phi = nullptr;
	EXPECT_EQ(SwitchCalls(m, &phi),
	          (std::vector<std::pair<std::string, int64_t>>{
				  {"ZUL::SpvAttachmentReadf", 4}, {"ZUL::SpvAttachmentReadf", 5}, {"ZUL::SpvAttachmentReadf", 6}}));
	const BILInstruction *branch = m.InstructionsWithOpcode(BILOpSwitch)[0];
	// Selector and default make two operands, and two cases of a literal and a block add four.
	EXPECT_EQ(branch->operandCount, 6u) << "cases 0 and 1, and the default";
	EXPECT_EQ(branch->Operand(2).value, 0u);
	EXPECT_EQ(branch->Operand(4).value, 1u);
	ASSERT_NE(phi, nullptr);
	// A phi holds pairs of value and predecessor block, and three blocks lead into it.
	EXPECT_EQ(phi->operandCount, 6u);
	// Slots 4, 5 and 6 give 0x10 + 0x20 + 0x40.
	EXPECT_EQ(m.attachmentMask, 0x70u);
	/* The companion array holds the indexes and is read at the handle's
	 * own index. */
	const BILInstruction *selector = static_cast<const BILInstruction *>(branch->OperandNode(0));
	// For an array the selector's load goes through an access chain, where a lone attachment loads
	// the companion variable directly.
	const BILInstruction *chain = static_cast<const BILInstruction *>(selector->OperandNode(0));
	ASSERT_EQ(chain->opcode, BILOpInBoundsAccessChain);
	const BILVariable *companion = static_cast<const BILVariable *>(chain->OperandNode(0));
	EXPECT_EQ(companion->name, "ainputAttachmentIndex");
	ASSERT_EQ(companion->initializer->kind, BILKindCompositeConstant);
	EXPECT_EQ(static_cast<const BILCompositeConstant *>(companion->initializer)->constituents.size(), 3u);

	BILModule fresh;
	fresh.client = &client;
	// Index 1 now has no slot. Attachments 0 and 2 both become cases, and the default is left to
	// the read itself.
	client.attachmentSlots = {{0, 4}, {2, 6}};
	std::vector<uint32_t> words = Glsl("frag", text);
	ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
	EXPECT_TRUE(rewriteInputAttachmentReads(&fresh));
	ASSERT_FALSE(fresh.HasErrors()) << fresh.errors[0];
	EXPECT_EQ(SwitchCalls(fresh, &phi),
	          (std::vector<std::pair<std::string, int64_t>>{
				  {"ZUL::SpvAttachmentReadf", 4}, {"ZUL::SpvAttachmentReadf", 6}, {"read", -1}}));
	ASSERT_EQ(fresh.InstructionsWithOpcode(BILOpImageRead).size(), 1u) << "the read stays on the default path";
	BILInstruction *read = fresh.InstructionsWithOpcode(BILOpImageRead)[0];
	ASSERT_NE(phi, nullptr);
	bool fromRead = false;
	for (uint32_t i = 0; i + 1 < phi->operandCount; i += 2)
	{
		// Value and block are compared as a pair: the read must arrive from the block it stands
		// in, not merely appear somewhere in the phi.
		fromRead = fromRead || (phi->OperandNode(i) == read && phi->OperandNode(i + 1) == read->block);
	}
	EXPECT_TRUE(fromRead);
	// Slots 4 and 6 alone give 0x10 + 0x40; the read that stayed adds no bit.
	EXPECT_EQ(fresh.attachmentMask, 0x50u);
}

TEST_F(InputAttachmentsTest, MultiviewMakesTheAttachmentImagesArrayed)
{
	client.multiview = 1;
	client.attachmentSlots = {{1, 3}};
	ReadGlsl("frag", "#version 450\n"
	                 "layout(input_attachment_index = 1, set = 0, binding = 0) uniform subpassInput a;\n"
	                 "layout(location = 0) out vec4 c;\nvoid main() { c = subpassLoad(a); }\n");
	EXPECT_TRUE(rewriteInputAttachmentReads(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	bool arrayed = false;
	for (BILVariable *variable : m.globalVariables)
	{
		BILType *type = BILType::FindImageOrSamplerType(variable);
		// The name is compared in full because the companion variable's name also begins with "a".
		// Variables without an image or sampler have no such type, hence the null test.
		if (variable->name == "a" && type != nullptr)
		{
			arrayed = type->ImageType()->arrayed != 0;
		}
	}
	EXPECT_TRUE(arrayed);
}
