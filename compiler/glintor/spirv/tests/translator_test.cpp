/*
 * The translation into LLVM IR: whole modules made at test time, their
 * control flow run on the host, the module metadata, global names and
 * order, constants, type layout, built-in calls, loads and stores, float
 * controls, and the modules that are rejected with a message.
 */
#include <cmath>
#include <set>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Instructions.h>

#include "bil_memory_access.h"
#include "target/medium_precision.h"
#include "target/qlu_target_machine.h"
#include "translator_fixture.h"

namespace
{

/* Exported functions whose bodies are only control flow: a bool phi, a
 * switch with two cases to one block, a switch on a 64-bit selector, and
 * a loop driven by phis through a switch, with loop controls. */
const char *const controlFlowModule = R"(
OpCapability Shader
OpCapability Linkage
OpCapability Int64
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%file = OpString "flow.comp"
OpSource GLSL 450 %file "// control flow only"
OpDecorate %pick LinkageAttributes "pick" Export
OpDecorate %negate LinkageAttributes "negate" Export
OpDecorate %classify LinkageAttributes "classify" Export
OpDecorate %classify64 LinkageAttributes "classify64" Export
OpDecorate %walk LinkageAttributes "walk" Export
%void = OpTypeVoid
%bool = OpTypeBool
%int = OpTypeInt 32 1
%long = OpTypeInt 64 1
%fnvoid = OpTypeFunction %void
%fnpick = OpTypeFunction %int %bool
%fnnot = OpTypeFunction %bool %bool
%fnint = OpTypeFunction %int %int
%fnlong = OpTypeFunction %int %long
%true = OpConstantTrue %bool
%false = OpConstantFalse %bool
%cm1 = OpConstant %int -1
%c0 = OpConstant %int 0
%c1 = OpConstant %int 1
%c2 = OpConstant %int 2
%c7 = OpConstant %int 7
%c10 = OpConstant %int 10
%c20 = OpConstant %int 20
%c100 = OpConstant %int 100
%c200 = OpConstant %int 200
%c300 = OpConstant %int 300
%main = OpFunction %void None %fnvoid
%m0 = OpLabel
OpReturn
OpFunctionEnd
%pick = OpFunction %int None %fnpick
%b = OpFunctionParameter %bool
%p0 = OpLabel
OpSelectionMerge %p3 None
OpBranchConditional %b %p1 %p2 3 1
%p1 = OpLabel
OpBranch %p3
%p2 = OpLabel
OpBranch %p3
%p3 = OpLabel
%pr = OpPhi %int %c10 %p1 %c20 %p2
OpReturnValue %pr
OpFunctionEnd
%negate = OpFunction %bool None %fnnot
%nb = OpFunctionParameter %bool
%n0 = OpLabel
OpSelectionMerge %n3 None
OpBranchConditional %nb %n1 %n2
%n1 = OpLabel
OpBranch %n3
%n2 = OpLabel
OpBranch %n3
%n3 = OpLabel
%nr = OpPhi %bool %false %n1 %true %n2
OpReturnValue %nr
OpFunctionEnd
%classify = OpFunction %int None %fnint
%x = OpFunctionParameter %int
%s0 = OpLabel
OpSelectionMerge %s9 None
OpSwitch %x %sd 1 %s1 2 %s2 3 %s3 4 %s3
%s1 = OpLabel
OpBranch %s9
%s2 = OpLabel
OpBranch %s9
%s3 = OpLabel
OpBranch %s9
%sd = OpLabel
OpBranch %s9
%s9 = OpLabel
%sr = OpPhi %int %c100 %s1 %c200 %s2 %c300 %s3 %cm1 %sd
OpReturnValue %sr
OpFunctionEnd
%classify64 = OpFunction %int None %fnlong
%y = OpFunctionParameter %long
%t0 = OpLabel
OpSelectionMerge %t9 None
OpSwitch %y %td 4294967296 %t1 5 %t2
%t1 = OpLabel
OpBranch %t9
%t2 = OpLabel
OpBranch %t9
%td = OpLabel
OpBranch %t9
%t9 = OpLabel
%tr = OpPhi %int %c1 %t1 %c2 %t2 %c0 %td
OpReturnValue %tr
OpFunctionEnd
%walk = OpFunction %int None %fnint
%start = OpFunctionParameter %int
%w0 = OpLabel
OpBranch %wh
%wh = OpLabel
%s = OpPhi %int %start %w0 %next %wc
%seen = OpPhi %bool %false %w0 %seenNext %wc
OpLoopMerge %wm %wc Unroll|PartialCount 4
OpBranch %wb
%wb = OpLabel
OpSelectionMerge %ws None
OpSwitch %s %wx 0 %a0 1 %a1 2 %a2 3 %a3
%a0 = OpLabel
OpBranch %ws
%a1 = OpLabel
OpBranch %ws
%a2 = OpLabel
OpBranch %ws
%a3 = OpLabel
OpBranch %ws
%wx = OpLabel
OpBranch %ws
%ws = OpLabel
%next = OpPhi %int %c1 %a0 %c2 %a1 %c200 %a2 %c300 %a3 %cm1 %wx
%seenNext = OpPhi %bool %seen %a0 %true %a1 %seen %a2 %seen %a3 %seen %wx
%more = OpPhi %bool %true %a0 %true %a1 %false %a2 %false %a3 %false %wx
OpBranch %wc
%wc = OpLabel
OpBranchConditional %more %wh %wm
%wm = OpLabel
OpSelectionMerge %wz None
OpBranchConditional %seenNext %wy %wz
%wy = OpLabel
OpBranch %wz
%wz = OpLabel
%res = OpPhi %int %c7 %wy %next %wm
OpReturnValue %res
OpFunctionEnd
)";

/* A module of the given execution model whose entry point's body is the
 * text; nothing validated, for instructions the translation rejects. */
std::string ShaderWithBody(const std::string &declarations, const std::string &body,
                           const std::string &capabilities = "OpCapability Shader\n")
{
	// The pieces are joined in the order SPIR-V demands. Capabilities and any OpExtension go
	// before the memory model, and the declarations follow %int, %uint and %float, so they may use
	// those three but must not declare them again. Decorations have to stand before the types, so
	// they cannot be passed in here, and a test that needs them spells out its whole module. The
	// body starts inside block %entry and must end with a block still open, because the closing
	// OpReturn is appended to it: a body ending in "%merge = OpLabel" gives a %merge that returns.
	return capabilities +
	       "OpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
	       "OpExecutionMode %main LocalSize 1 1 1\n%void = OpTypeVoid\n%fnvoid = OpTypeFunction %void\n"
	       "%int = OpTypeInt 32 1\n%uint = OpTypeInt 32 0\n%float = OpTypeFloat 32\n" +
	       declarations + "%main = OpFunction %void None %fnvoid\n%entry = OpLabel\n" + body +
	       "OpReturn\nOpFunctionEnd\n";
}

// Lookups into the result of the last Translate call. They read `module`, `translator` and `out`,
// so they work only after a translation has been made, and a pointer they gave goes stale at the
// next Translate, which replaces the client and the translator that own the objects.
class TranslatorTest : public SpirvTranslateTest
{
  protected:
	// Searches by name and kind together, since nodes of different kinds may share a name, as a
	// kernel and a global both called "k" do below. The first match wins, so a test should ask for
	// a name that is unique within its kind.
	BILNode *Node(const std::string &name, uint32_t kind) const
	{
		for (BILNode *node : module->nodeSet)
		{
			if (node->name == name && node->kind == kind)
			{
				return node;
			}
		}
		// ADD_FAILURE marks the test as failed but does not leave it, so the caller goes on with a
		// null node.
		ADD_FAILURE() << "no node " << name;
		return nullptr;
	}
	// Goes from the SPIR-V name to the node and from there to its LLVM value, which avoids
	// depending on the mangled LLVM name. Null means that the node exists but was given no value;
	// the check on "unused" below relies on that answer. Looking it up with find keeps a missing
	// value apart from a stored one.
	llvm::Value *ValueOfNode(const std::string &name, uint32_t kind) const
	{
		auto found = translator->valueMap.find(Node(name, kind));
		return found != translator->valueMap.end() ? found->second : nullptr;
	}
	// The entry point itself is the key into valueMap. The fixture narrows the module to one entry
	// point while reading, so index 0 is the one asked for. Null means it was not translated; a
	// value that is not a function would trip the cast.
	llvm::Function *EntryFunction() const
	{
		auto found = translator->valueMap.find(module->entryPoints[0]);
		return found != translator->valueMap.end() ? llvm::cast<llvm::Function>(found->second) : nullptr;
	}
	// Lists the variables in the order the LLVM module holds them, so comparing the whole list
	// checks names, order and the absence of further globals at once. Functions are not part of
	// globals().
	std::vector<std::string> GlobalNames() const
	{
		std::vector<std::string> names;
		for (const llvm::GlobalVariable &global : out->globals())
		{
			names.push_back(global.getName().str());
		}
		return names;
	}
};

/* A translator over the fixture's hand-built module, with an LLVM
 * function to emit into. */
class TranslatorUnitTest : public SpirvReaderTest
{
  protected:
	// Declared ahead of the translator on purpose: members are destroyed in reverse order, and the
	// translator's LLVM module has to go before the context its types and constants live in.
	llvm::LLVMContext context;
	std::unique_ptr<BILToLLVMTranslator> translator;
	// Owned by the translator's LLVM module, so it must not be deleted here. It is null until
	// Start has run.
	llvm::Function *function = nullptr;

	// Has to be the first call of a test that uses the translator, which is null before it. The
	// execution model is set on the hand-built module before the translator is made over it, and
	// the model matters to results: storage buffers get address space 1 under GLCompute and 33
	// under Fragment in the tests below.
	void Start(uint32_t model)
	{
		Stage(model);
		translator.reset(new BILToLLVMTranslator(&m, &context));
		translator->SetUpModule();
		translator->CreateAttributeSets();
		// The emitting helpers need an insertion point, so they get a void function with one
		// block. That block is never given a terminator, which is acceptable because these tests
		// look at single instructions and do not hand the module to LLVM's verifier.
		function = llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), false),
		                                  llvm::GlobalValue::ExternalLinkage, "f", translator->llvmModule.get());
		translator->builder.SetInsertPoint(llvm::BasicBlock::Create(context, "entry", function));
	}
	void TearDown() override
	{
		// A test can fail before Start has made a translator or an LLVM module, so both are tested
		// before printing. The base class is torn down last, after the module has been printed.
		if (HasFailure() && translator != nullptr && translator->llvmModule != nullptr)
		{
			std::string text;
			llvm::raw_string_ostream stream(text);
			translator->llvmModule->print(stream, nullptr);
			std::cerr << "LLVM module at failure:\n" << stream.str() << "\n";
		}
		SpirvReaderTest::TearDown();
	}
	// Gives a constant. LLVM's builder folds operations on constants, so a result made from these
	// may itself be a constant and not an instruction; use FloatArgument where the test must
	// inspect an instruction.
	llvm::Value *FloatValue(double value) { return llvm::ConstantFP::get(llvm::Type::getFloatTy(context), value); }
	// Gives a float the builder cannot fold, so an operation on it stays an instruction whose
	// flags and metadata can be read. The argument belongs to a function of its own, not to the
	// one being emitted into; building allows that, though a verifier would not. Calling it twice
	// makes two functions, and LLVM gives the second a different name.
	llvm::Argument *FloatArgument()
	{
		llvm::Function *holder = llvm::Function::Create(
			llvm::FunctionType::get(llvm::Type::getVoidTy(context), {llvm::Type::getFloatTy(context)}, false),
			llvm::GlobalValue::ExternalLinkage, "holder", translator->llvmModule.get());
		return holder->getArg(0);
	}
};

} // namespace

// Translates the five exported functions, runs them through the JIT, and then inspects the LLVM
// module. CompileForHost links a copy that it prints and parses again, so `out` is still there for
// the later checks, but the built-in expansion has already run on `out` itself.
TEST_F(TranslatorTest, RoadSpirvTranslateControlFlowRunsOnTheHost)
{
	// Version 1.4 is needed because the loop in %walk uses PartialCount, a loop control that
	// SPIR-V gained with that version.
	std::vector<uint32_t> words = SpirvFromAssembly(controlFlowModule, log, true, "spv1.4", "spv1.4");
	source = controlFlowModule;
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Translate(words)) << error;
	ASSERT_TRUE(CompileForHost());

	// The signatures have to match what the translator emits, since Lookup casts the address
	// without any check. A SPIR-V bool is passed and returned as a byte, hence uint8_t for
	// OpTypeBool, and the selector of classify64 is a full int64_t.
	auto pick = Lookup<int32_t(uint8_t)>("pick");
	auto negate = Lookup<uint8_t(uint8_t)>("negate");
	auto classify = Lookup<int32_t(int32_t)>("classify");
	auto classify64 = Lookup<int32_t(int64_t)>("classify64");
	auto walk = Lookup<int32_t(int32_t)>("walk");
	// Lookup reports a missing symbol and returns null. The test must stop here in that case,
	// before it calls through a null pointer.
	ASSERT_TRUE(pick && negate && classify && classify64 && walk);
	// For 1 the branch goes to %p1 and the phi yields 10; for 0 it goes to %p2 and yields 20.
	EXPECT_EQ(pick(1), 10);
	EXPECT_EQ(pick(0), 20);
	/* A boolean in memory is any non-zero byte. */
	EXPECT_EQ(pick(2), 10);
	// The result comes from a phi of two bool constants, so it has to be exactly 0 or 1 and not
	// merely zero or non-zero.
	EXPECT_EQ(negate(0), 1);
	EXPECT_EQ(negate(1), 0);
	const struct
	{
		int32_t input;
		int32_t classified;
		// What %walk returns. From 0 the loop goes 0, 1, 2, and in state 2 `next` becomes 200 and
		// `more` false; it passed state 1, so `seenNext` is true and the result is 7. Starting at
		// 2 it never meets state 1, so the last `next`, 200, is returned. An input of 4 or more,
		// or below 0, takes the default and gives -1 after one round.
		int32_t walked;
	} rows[] = {{0, -1, 7}, {1, 100, 7}, {2, 200, 200}, {3, 300, 300}, {4, 300, -1}, {9, -1, -1}, {-5, -1, -1}};
	// Inputs 3 and 4 both classify as 300, as the switch sends both cases to the block %s3, while
	// walk tells them apart: 3 has a case of its own there and 4 has none.
	for (const auto &row : rows)
	{
		EXPECT_EQ(classify(row.input), row.classified) << row.input;
		EXPECT_EQ(walk(row.input), row.walked) << row.input;
	}
	// The case value 4294967296 is 2^32, stored as two literal words of which the low one is 0.
	// The translator has to join both words to build the case.
	EXPECT_EQ(classify64(4294967296LL), 1);
	EXPECT_EQ(classify64(5), 2);
	// 4294967301 is 2^32 + 5. A switch that compared just the low words would take it for case 5
	// and return 2.
	EXPECT_EQ(classify64(4294967301LL), 0) << "the high word of the case value counts";
	// The counterpart: the low word of 2^32 is 0, so a truncated case value would match this input
	// and return 1 instead of the default 0.
	EXPECT_EQ(classify64(0), 0);

	/* The loop's exit branch carries the loop controls; the branches that
	 * stay inside the loop carry none. */
	llvm::Function *walkFunction = out->getFunction("walk");
	ASSERT_NE(walkFunction, nullptr);
	std::vector<llvm::MDNode *> loops;
	// Loop metadata hangs on block terminators in LLVM, so the terminator of each block is looked
	// at.
	for (llvm::BasicBlock &block : *walkFunction)
	{
		if (llvm::MDNode *loop = block.getTerminator()->getMetadata(llvm::LLVMContext::MD_loop))
		{
			loops.push_back(loop);
		}
	}
	// One is right for this loop: %wh leaves by a plain branch to %wb, so the conditional branch
	// in %wc is both the back edge and the sole way out. The loops in the next test have two exits
	// and carry the metadata twice.
	ASSERT_EQ(loops.size(), 1u);
	llvm::MDNode *loop = loops[0];
	ASSERT_EQ(loop->getNumOperands(), 3u);
	// LLVM wants a loop node to name itself as its first operand, which keeps it distinct from
	// other loops with the same hints. The real hints therefore start at operand 1.
	EXPECT_EQ(loop->getOperand(0), loop);
	EXPECT_EQ(Text(llvm::cast<llvm::MDNode>(loop->getOperand(1))->getOperand(0)), "llvm.loop.unroll.enable");
	llvm::MDNode *count = llvm::cast<llvm::MDNode>(loop->getOperand(2));
	EXPECT_EQ(Text(count->getOperand(0)), "llvm.loop.unroll.count");
	// The literal 4 after PartialCount in the module text, carried as a constant beside the name
	// of the hint.
	EXPECT_EQ(llvm::mdconst::extract<llvm::ConstantInt>(count->getOperand(1))->getZExtValue(), 4u);

	/* Branch weights, linkage and the request flags. */
	llvm::Function *pickFunction = out->getFunction("pick");
	// The weights 3 and 1 at the end of the OpBranchConditional in %pick are what give this branch
	// its profile metadata.
	EXPECT_NE(pickFunction->getEntryBlock().getTerminator()->getMetadata(llvm::LLVMContext::MD_prof), nullptr);
	EXPECT_TRUE(pickFunction->hasExternalLinkage());
	EXPECT_TRUE(pickFunction->hasFnAttribute(llvm::Attribute::NoUnwind));
	// Masking with the same value that is compared means that all these bits must be set, while
	// other bits in the flags are left open.
	EXPECT_EQ(translator->flags & 0x28114u, 0x28114u);

	/* The source text gives debug information: parameters are described
	 * by their SPIR-V types. */
	llvm::DISubprogram *subprogram = out->getFunction("classify64")->getSubprogram();
	ASSERT_NE(subprogram, nullptr);
	EXPECT_EQ(subprogram->getFile()->getFilename(), "flow.comp");
	llvm::DITypeRefArray types = subprogram->getType()->getTypeArray();
	// In LLVM's function type array entry 0 is the return type and the parameters follow, so one
	// parameter makes a size of 2 and its type sits at index 1.
	ASSERT_EQ(types.size(), 2u);
	llvm::DIBasicType *parameter = llvm::cast<llvm::DIBasicType>(types[1]);
	EXPECT_EQ(parameter->getName(), "int64_t");
	EXPECT_EQ(parameter->getSizeInBits(), 64u);
	EXPECT_EQ(parameter->getEncoding(), llvm::dwarf::DW_ATE_signed);
	EXPECT_EQ(llvm::cast<llvm::DIBasicType>(out->getFunction("pick")->getSubprogram()->getType()->getTypeArray()[1])
	              ->getName(),
	          "bool");
	EXPECT_TRUE(out->getFunction("pick")->getSubprogram()->isDefinition());
}

// Each row is a loop whose header and continue block both branch conditionally to the merge block,
// so it has two exits. The test reads the loop metadata from them and compares the hints with the
// loop control of that row.
TEST_F(TranslatorTest, LoopControlsGiveTheirLoopMetadata)
{
	// The rules the rows fix: DontUnroll wins when Unroll is set as well; a partial count of 0
	// gives no hint; a loop without hints still gets its node, holding just the reference to
	// itself. With MinIterations and PartialCount together the literals 2 and 6 belong to the
	// controls in that order, so the count has to be 6; a reader that did not step over the first
	// literal would report 2.
	const struct
	{
		const char *control;
		std::vector<std::string> hints;
		// The number expected beside the hint; 0 says that the row has no count to compare.
		int64_t count;
	} rows[] = {
		{"None", {}, 0},
		{"DontUnroll", {"llvm.loop.unroll.disable"}, 0},
		{"Unroll|DontUnroll", {"llvm.loop.unroll.disable"}, 0},
		{"PartialCount 4", {"llvm.loop.unroll.count"}, 4},
		{"PartialCount 0", {}, 0},
		{"MinIterations|PartialCount 2 6", {"llvm.loop.unroll.count"}, 6},
	};
	for (const auto &row : rows)
	{
		// The body text ends with the label of %merge, leaving that block open for the OpReturn
		// that ShaderWithBody appends.
		std::string text =
			ShaderWithBody("%bool = OpTypeBool\n%cond = OpConstantTrue %bool\n",
		                   "OpBranch %head\n%head = OpLabel\nOpLoopMerge %merge %cont " + std::string(row.control) +
		                       "\nOpBranchConditional %cond %body %merge\n%body = OpLabel\n"
		                       "OpBranch %cont\n%cont = OpLabel\nOpBranchConditional %cond %head "
		                       "%merge\n%merge = OpLabel\n");
		std::vector<uint32_t> words = SpirvFromAssembly(text, log, false, "spv1.4");
		source = text;
		ASSERT_FALSE(words.empty()) << log;
		ASSERT_TRUE(Translate(words)) << error;
		std::vector<llvm::MDNode *> loops;
		ASSERT_NE(EntryFunction(), nullptr);
		for (llvm::BasicBlock &block : *EntryFunction())
		{
			if (llvm::MDNode *loop = block.getTerminator()->getMetadata(llvm::LLVMContext::MD_loop))
			{
				loops.push_back(loop);
			}
		}
		/* Both exits of the loop share one node. */
		ASSERT_EQ(loops.size(), 2u) << row.control;
		EXPECT_EQ(loops[0], loops[1]) << row.control;
		// One more than the hints, for the self reference in operand 0.
		ASSERT_EQ(loops[0]->getNumOperands(), 1 + row.hints.size()) << row.control;
		for (size_t i = 0; i < row.hints.size(); i++)
		{
			llvm::MDNode *hint = llvm::cast<llvm::MDNode>(loops[0]->getOperand(1 + i));
			EXPECT_EQ(Text(hint->getOperand(0)), row.hints[i]) << row.control;
			// A disable hint consists of its name alone, so operand 1 may be read only in rows
			// that expect a count.
			if (row.count != 0)
			{
				EXPECT_EQ(llvm::mdconst::extract<llvm::ConstantInt>(hint->getOperand(1))->getSExtValue(), row.count);
			}
		}
	}
}

// Follows one fragment shader with an empty main through its whole output: module identity, shader
// metadata, the three globals and their information nodes, the layout of the uniform block, and
// the debug information.
TEST_F(TranslatorTest, RoadSpirvTranslateFragmentShaderMetadataAndDebugInformation)
{
	// Compiled with -g so that the SPIR-V carries the source; the debug information checked at the
	// end is made from it.
	std::vector<uint32_t> words = Glsl("frag", R"(#version 450
layout(location = 1) in vec4 inColor;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 2) uniform Block { vec4 tint; mat3 m; } block;
void main() { }
)",
	                                   "-g");
	ASSERT_FALSE(words.empty());
	// Nothing in main uses the three variables, so they are named here as kept, which makes the
	// fixture put them among the module's kept interface variables. The names are compared with
	// the SPIR-V names, so the uniform block is listed under its instance name, "block", and not
	// under its type name.
	ASSERT_TRUE(Translate(words, "main", 4, {"inColor", "color", "block"})) << error;

	EXPECT_EQ(out->getName(), "SpvModule");
	EXPECT_EQ(out->getDataLayoutStr(), QLU_DATA_LAYOUT_VK);
	EXPECT_EQ(out->getTargetTriple(), "qlu64");
	EXPECT_NE(out->getNamedMetadata("SPV.API.tholm"), nullptr);
	std::vector<llvm::MDNode *> entries = Named("SPV.EntryPoints");
	ASSERT_EQ(entries.size(), 1u);
	// Operand 0 is the LLVM function itself wrapped as metadata, not its name, so it stays right
	// if the function is renamed.
	EXPECT_EQ(llvm::cast<llvm::ValueAsMetadata>(entries[0]->getOperand(0))->getValue(), EntryFunction());
	llvm::MDNode *model = llvm::cast<llvm::MDNode>(entries[0]->getOperand(1));
	EXPECT_EQ(Text(model->getOperand(0)), "ExeModel");
	EXPECT_EQ(Text(model->getOperand(1)), "Fragment");
	std::vector<llvm::MDNode *> size = Named("GLSL.API.work_group_size");
	ASSERT_EQ(size.size(), 1u);
	// The numbers in these nodes are decimal strings, which is why they are read with Text. A work
	// group size is written for a fragment shader as well, as 1.
	EXPECT_EQ(Text(size[0]->getOperand(0)), "1");
	ASSERT_EQ(Named("SPV.API.point_sampler").size(), 1u);
	EXPECT_EQ(Text(Named("SPV.API.point_sampler")[0]->getOperand(0)), "0");
	EXPECT_EQ(Text(Named("pack_mediump_vertexoutput")[0]->getOperand(0)), "0");
	ASSERT_EQ(Named("StaticConst.reserved").size(), 1u);
	// Unlike its neighbours this node holds an integer constant, so it is extracted as one and not
	// read as text.
	EXPECT_EQ(
		llvm::mdconst::extract<llvm::ConstantInt>(Named("StaticConst.reserved")[0]->getOperand(0))->getZExtValue(),
		32u);
	// getNamedMetadata returns null for a node that does not exist. The patch size belongs to
	// tessellation control shaders, which the stage test below checks from the other side.
	EXPECT_EQ(out->getNamedMetadata("SPV.API.output_patch_size"), nullptr);
	EXPECT_EQ(out->getNamedMetadata("Temporaries.reserved"), nullptr);

	/* Globals: inputs before outputs; names made from the source name and
	 * the type's mangling. */
	EXPECT_EQ(GlobalNames(), (std::vector<std::string>{"_I5block5Block", "_I7inColorDv4_f", "_I5colorDv4_f"}));
	// The name is "_I", the length of the source name, the name, and then the type as C++ mangles
	// it: 7 and inColor, then Dv4_f for a vector of four floats. A block's type is spelled by its
	// struct name with a length, as in 5Block.
	llvm::GlobalVariable *input = out->getNamedGlobal("_I7inColorDv4_f");
	ASSERT_NE(input, nullptr);
	EXPECT_EQ(input->getAddressSpace(), 14u);
	// A shader cannot write its inputs, and the global is marked constant to say so.
	EXPECT_TRUE(input->isConstant());
	EXPECT_EQ(out->getNamedGlobal("_I5colorDv4_f")->getAddressSpace(), 15u);
	EXPECT_EQ(out->getNamedGlobal("_I5block5Block")->getAddressSpace(), 10u);

	/* One information node per global, keyed by its source name. */
	auto info = [this](const std::string &name)
	{
		std::map<std::string, std::string> keys;
		std::vector<llvm::MDNode *> node = Named(name);
		EXPECT_EQ(node.size(), 1u) << name;
		if (node.size() == 1 && node[0]->getOperand(2) != nullptr)
		{
			for (const llvm::MDOperand &entry : llvm::cast<llvm::MDNode>(node[0]->getOperand(2))->operands())
			{
				llvm::MDNode *tuple = llvm::cast<llvm::MDNode>(entry);
				EXPECT_EQ(Text(tuple->getOperand(2)), "1");
				keys[Text(tuple->getOperand(0))] = Text(tuple->getOperand(1));
			}
		}
		return keys;
	};
	std::map<std::string, std::string> colorKeys = info("color");
	// The lookup uses operator[], so a key that is absent reads as an empty string and fails the
	// comparison instead of ending the test.
	EXPECT_EQ(colorKeys["7"], "0");
	EXPECT_EQ(colorKeys["63"], "0");
	EXPECT_EQ(info("inColor")["7"], "1");
	std::map<std::string, std::string> blockKeys = info("block");
	// The value is the binding = 2 of the shader text, written as a decimal string.
	EXPECT_EQ(blockKeys["9"], "2");
	EXPECT_EQ(blockKeys["12"], "0");
	EXPECT_EQ(blockKeys.count("63"), 1u);
	// Operand 1 holds the SPIR-V result id as text, so "0" would mean that none was recorded.
	EXPECT_NE(Text(Named("block")[0]->getOperand(1)), "0") << "a block's result id is recorded";
	EXPECT_EQ(translator->variablesByName.count("color"), 1u);

	/* The Block struct keeps its member offsets: vec4 at 0, then the
	 * matrix at 16. */
	llvm::StructType *blockType = llvm::StructType::getTypeByName(context, "Block");
	ASSERT_NE(blockType, nullptr);
	// The SPIR-V member number cannot index the LLVM struct directly, because padding elements may
	// sit between the members. memberRemap gives the LLVM element for member 1, the matrix, and
	// the vec4 before it fills bytes 0 to 15.
	EXPECT_EQ(out->getDataLayout().getStructLayout(blockType)->getElementOffset(translator->memberRemap[blockType][1]),
	          16u);

	/* Debug information from the source text. */
	llvm::Function *main = EntryFunction();
	ASSERT_NE(main->getSubprogram(), nullptr);
	EXPECT_EQ(main->getSubprogram()->getName(), "main");
	llvm::DICompileUnit *unit = main->getSubprogram()->getUnit();
	ASSERT_NE(unit, nullptr);
	EXPECT_EQ(unit->getProducer(), "spvcompiler");
	EXPECT_EQ(unit->getSourceLanguage(), llvm::dwarf::DW_LANG_C);
	// An empty main still has at least the terminator of its entry block, so the loop has
	// something to check.
	for (llvm::Instruction &instruction : main->getEntryBlock())
	{
		EXPECT_TRUE(instruction.getDebugLoc()) << "every instruction carries a location";
	}
}

// Translates the smallest shader of each of the six graphics and compute stages, selecting it by
// name and stage number, and checks the execution model written for it and the metadata that two
// of the stages add.
TEST_F(TranslatorTest, RoadSpirvTranslateEveryStageTranslatesItsEmptyShader)
{
	const struct
	{
		const char *stage;
		uint32_t index;
		const char *text;
		const char *model;
	} rows[] = {
		{"vert", 0, "#version 450\nvoid main() { }\n", "Vertex"},
		{"tesc", 1, "#version 450\nlayout(vertices = 3) out;\nvoid main() { }\n", "TessellationControl"},
		{"tese", 2, "#version 450\nlayout(triangles) in;\nvoid main() { }\n", "TessellationEvaluation"},
		{"geom", 3, "#version 450\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nvoid main() { }\n",
	     "Geometry"},
		{"frag", 4, "#version 450\nvoid main() { }\n", "Fragment"},
		{"comp", 5, "#version 450\nlayout(local_size_x = 8, local_size_y = 2) in;\nvoid main() { }\n", "GLCompute"},
	};
	// The translator and the client are made anew in each round by Translate, while the LLVM
	// context is shared by all six modules.
	for (const auto &row : rows)
	{
		std::vector<uint32_t> words = Glsl(row.stage, row.text);
		ASSERT_TRUE(Translate(words, "main", row.index)) << row.stage << ": " << error;
		std::vector<llvm::MDNode *> entries = Named("SPV.EntryPoints");
		ASSERT_EQ(entries.size(), 1u) << row.stage;
		EXPECT_EQ(Text(llvm::cast<llvm::MDNode>(entries[0]->getOperand(1))->getOperand(1)), row.model);
		EXPECT_EQ(EntryFunction() != nullptr, true) << row.stage;
		if (std::string(row.stage) == "tesc")
		{
			// The 3 of layout(vertices = 3). An entry point that does not state the number is
			// covered by a test of its own further down.
			EXPECT_EQ(Text(Named("SPV.API.output_patch_size")[0]->getOperand(0)), "3");
			EXPECT_TRUE(translator->flags & BILPipelineTessControl);
		}
		if (std::string(row.stage) == "comp")
		{
			// The x and y sizes, 8 and 2, sit in separate string operands in that order.
			EXPECT_EQ(Text(Named("GLSL.API.work_group_size")[0]->getOperand(0)), "8");
			EXPECT_EQ(Text(Named("GLSL.API.work_group_size")[0]->getOperand(1)), "2");
		}
	}
}

// Main has two OpReturns, one in %a and one in %m. The translation has to turn both into branches
// to one shared last block, which writes the final outputs and holds the function's single return.
TEST_F(TranslatorTest, TheEpilogWritesTheFinalOutputsOnEveryReturnPath)
{
	const std::string text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %depth
OpExecutionMode %main OriginUpperLeft
OpExecutionMode %main DepthReplacing
OpName %depth "depth"
OpDecorate %depth BuiltIn FragDepth
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%bool = OpTypeBool
%t = OpConstantTrue %bool
%float = OpTypeFloat 32
%pf = OpTypePointer Output %float
%depth = OpVariable %pf Output
%main = OpFunction %void None %fnvoid
%e = OpLabel
OpSelectionMerge %m None
OpBranchConditional %t %a %m
%a = OpLabel
OpReturn
%m = OpLabel
OpReturn
OpFunctionEnd
)";
	/* The passes add the point-size and sample-mask outputs. */
	prepare = [](BILModule *m)
	{
		// These outputs are made by hand because the fixture leaves out the pass list that would
		// add them. The sample mask is an array of one int, and its single element is what the
		// call ending in "Maski" takes.
		BILType *f32 = m->GetFloatType(32);
		BILType *i32 = m->GetIntType(32, 1);
		m->CreateBuiltInVariable(BILOwnPointSizeOut, "gl_KVTPointSize", BILStorageOutput, f32, nullptr,
		                         BILDecorationMap());
		m->CreateBuiltInVariable(BILOwnSampleMaskOut, "gl_KVTSampleMask", BILStorageOutput,
		                         m->CreateArrayType(m->GetUint32Constant(1), i32), nullptr, BILDecorationMap());
	};
	ASSERT_TRUE(TranslateAssembly(text, "main", 4, {"depth"})) << error;
	llvm::Function *main = EntryFunction();
	// The block is expected to come last in the function, so the name is checked before anything
	// in it is examined.
	llvm::BasicBlock *epilog = &main->back();
	ASSERT_EQ(epilog->getName(), "Epilog");
	size_t branches = 0;
	for (llvm::BasicBlock &block : *main)
	{
		if (&block != epilog)
		{
			// A return outside the Epilog would skip the writes on that path, so no other block
			// may end in one.
			EXPECT_FALSE(llvm::isa<llvm::ReturnInst>(block.getTerminator())) << block.getName().str();
			llvm::BranchInst *branch = llvm::dyn_cast<llvm::BranchInst>(block.getTerminator());
			// The entry block ends in a conditional branch, which isUnconditional filters out.
			// What is left are the branches that replaced the two returns.
			branches += branch != nullptr && branch->isUnconditional() && branch->getSuccessor(0) == epilog;
		}
	}
	EXPECT_EQ(branches, 2u);
	std::vector<std::string> callees;
	size_t clamps = 0;
	for (llvm::Instruction &instruction : *epilog)
	{
		// The names are gathered in program order, so the comparison below fixes the order of the
		// writes as well: the per-pixel sample mask call first, then the mask output, then the
		// depth.
		if (llvm::CallInst *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
		{
			callees.push_back(call->getCalledFunction()->getName().str());
		}
		if (llvm::FCmpInst *compare = llvm::dyn_cast<llvm::FCmpInst>(&instruction))
		{
			// Counts ordered greater-than compares against the constant 511.0. The operand is cast
			// only once the predicate has matched, so a compare of another kind may have a right
			// side that is not a constant. This part of the Epilog makes no call, so the list of
			// callees would not show it.
			clamps += compare->getPredicate() == llvm::CmpInst::FCMP_OGT &&
			          llvm::cast<llvm::ConstantFP>(compare->getOperand(1))->isExactlyValue(511.0);
		}
	}
	EXPECT_EQ(clamps, 1u);
	EXPECT_EQ(callees, (std::vector<std::string>{"ZUL::SaveSampleMask.PixelRate", "_Z26ZUL::SaveLinkOutSampleMaski",
	                                             "_Z25ZUL::SaveLinkOutFragDepthf"}));
	EXPECT_TRUE(llvm::isa<llvm::ReturnInst>(epilog->getTerminator()));

	/* With early fragment tests the depth is not written at the end: with
	 * nothing else to write, no Epilog remains. */
	prepare = nullptr;
	// prepare is cleared first: the added point size and sample mask would otherwise still have to
	// be written and the Epilog would stay. Swapping the execution mode in the text then leaves
	// the depth as the one output that could need it.
	std::string early = text;
	early.replace(early.find("DepthReplacing"), std::string("DepthReplacing").size(), "EarlyFragmentTests");
	// A second translation frees the first LLVM module, so `main` and `epilog` from above no
	// longer point to anything, and the function is fetched again.
	ASSERT_TRUE(TranslateAssembly(early, "main", 4, {"depth"})) << error;
	for (llvm::BasicBlock &block : *EntryFunction())
	{
		EXPECT_NE(block.getName(), "Epilog");
	}
}

// Checks the information nodes of two variables in one shader: an output with location, component
// and index, and a Private variable that has none of these.
TEST_F(TranslatorTest, DualSourceOutputsAndVariablesWithoutInformation)
{
	const std::string text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %o
OpExecutionMode %main OriginUpperLeft
OpName %o "o"
OpName %priv "priv"
OpDecorate %o Location 1
OpDecorate %o Component 2
OpDecorate %o Index 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v2 = OpTypeVector %float 2
%po = OpTypePointer Output %v2
%o = OpVariable %po Output
%pp = OpTypePointer Private %float
%priv = OpVariable %pp Private
%main = OpFunction %void None %fn
%l = OpLabel
OpReturn
OpFunctionEnd
)";
	// Set before Translate, because the client made there is given a pointer to args.
	args.passValueA = 4; /* the dual-source location offset */
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, false);
	source = text;
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Translate(words, "main", 4, {"o", "priv"})) << error;
	std::vector<llvm::MDNode *> output = Named("o");
	ASSERT_EQ(output.size(), 1u);
	std::map<std::string, std::string> keys;
	for (const llvm::MDOperand &entry : llvm::cast<llvm::MDNode>(output[0]->getOperand(2))->operands())
	{
		keys[Text(llvm::cast<llvm::MDNode>(entry)->getOperand(0))] =
			Text(llvm::cast<llvm::MDNode>(entry)->getOperand(1));
	}
	// Location 1 is first moved by the offset 4 from passValueA to location 5. A location holds
	// four components, so this is component 20, and Component 2 makes it 22.
	EXPECT_EQ(keys["63"], "22") << "(1 + 4) * 4 + 2";
	EXPECT_EQ(keys["8"], "1");
	std::vector<llvm::MDNode *> priv = Named("priv");
	ASSERT_EQ(priv.size(), 1u);
	// The variable still gets its node, but the list of keys is null and not an empty tuple, so
	// whoever reads such a node has to test operand 2 first.
	EXPECT_EQ(priv[0]->getOperand(2), nullptr);
}

// Parameter attributes reach LLVM from decorations on two different ids: those on %arg go to
// parameter 0, and Zext on the function %f goes to its return value. %arg carries two
// FuncParamAttr decorations, and both have to survive; keeping the last one alone would lose
// ByVal.
TEST_F(TranslatorTest, ByValueParametersCarryTheirPointeeType)
{
	const std::string text = R"(
OpCapability Kernel
OpCapability Addresses
OpCapability Linkage
OpCapability Int8
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %k "k"
OpDecorate %f LinkageAttributes "f" Export
OpDecorate %arg FuncParamAttr ByVal
OpDecorate %arg FuncParamAttr NoCapture
OpDecorate %f FuncParamAttr Zext
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%uint = OpTypeInt 32 0
%uchar = OpTypeInt 8 0
%S = OpTypeStruct %uint %uint
%pS = OpTypePointer Function %S
%fnf = OpTypeFunction %uchar %pS
%c = OpConstant %uchar 1
%k = OpFunction %void None %fnvoid
%l = OpLabel
OpReturn
OpFunctionEnd
%f = OpFunction %uchar None %fnf
%arg = OpFunctionParameter %pS
%fl = OpLabel
OpReturnValue %c
OpFunctionEnd
)";
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, true, "spv1.3", "spv1.3");
	source = text;
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Translate(words)) << error;
	llvm::Function *function = out->getFunction("f");
	ASSERT_NE(function, nullptr);
	// LLVM's byval attribute carries the type that is copied. Here that is the struct %S behind
	// the pointer and not the pointer, so its absence has to stop the test before the type is
	// used.
	ASSERT_NE(function->getParamByValType(0), nullptr);
	EXPECT_TRUE(function->getParamByValType(0)->isStructTy());
	EXPECT_TRUE(function->hasParamAttribute(0, llvm::Attribute::NoCapture));
	EXPECT_TRUE(function->hasRetAttribute(llvm::Attribute::ZExt));
}

// Covers contradictory function controls, an imported function without a body, and two functions
// of one name that nothing calls.
TEST_F(TranslatorTest, FunctionControlsAndNamesOfFunctions)
{
	const std::string text = R"(
OpCapability Shader
OpCapability Linkage
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %foo "foo"
OpName %foo2 "foo"
OpDecorate %both LinkageAttributes "both" Export
OpDecorate %import LinkageAttributes "import" Import
%void = OpTypeVoid
%fn = OpTypeFunction %void
%main = OpFunction %void None %fn
%l = OpLabel
OpReturn
OpFunctionEnd
%both = OpFunction %void Inline|DontInline|Pure|Const %fn
%bl = OpLabel
OpReturn
OpFunctionEnd
%import = OpFunction %void None %fn
OpFunctionEnd
%foo = OpFunction %void None %fn
%fl = OpLabel
OpReturn
OpFunctionEnd
%foo2 = OpFunction %void None %fn
%f2l = OpLabel
OpReturn
OpFunctionEnd
)";
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, false);
	source = text;
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Translate(words)) << error;
	llvm::Function *both = out->getFunction("both");
	ASSERT_NE(both, nullptr);
	// Inline and DontInline are both set on this function, and DontInline wins.
	EXPECT_TRUE(both->hasFnAttribute(llvm::Attribute::NoInline));
	EXPECT_FALSE(both->hasFnAttribute(llvm::Attribute::AlwaysInline));
	// Pure and Const are both set as well. The weaker promise is kept: the function may read
	// memory, so it becomes readonly and not readnone.
	EXPECT_TRUE(both->hasFnAttribute(llvm::Attribute::ReadOnly));
	EXPECT_FALSE(both->hasFnAttribute(llvm::Attribute::ReadNone));
	EXPECT_TRUE(both->hasExternalLinkage());
	/* A function without blocks is a declaration. */
	llvm::Function *import = out->getFunction("import");
	// Nothing calls the import, so it may be left out of the LLVM module altogether; if it is
	// there, it must have no body.
	EXPECT_TRUE(import == nullptr || import->isDeclaration());
	/* Functions only called are named, and translated with their first
	 * call: two of one name get the mangled names of foo and foo_0. */
	std::set<std::string> names;
	for (BILFunction *function : module->functions)
	{
		// Both functions still have "foo" as their SPIR-V name; what sets them apart is linkName.
		// The names are read from the SPIR-V module because neither function is in the LLVM one.
		if (function->name == "foo")
		{
			names.insert(function->linkName);
		}
	}
	// The number in a mangled name is the length of what follows, so the suffix that makes the
	// second name unique counts too: foo is 3 and foo_0 is 5.
	EXPECT_EQ(names, (std::set<std::string>{"_Z3foo", "_Z5foo_0"}));
	EXPECT_EQ(out->getFunction("_Z3foo"), nullptr);
}

// The entry point has no OutputVertices mode, and the patch size is then written as 2^32 - 1, in
// decimal and unsigned. No entry name is passed, and the default stage number does not keep this
// tessellation shader from being taken.
TEST_F(TranslatorTest, TessellationControlWithoutOutputVerticesWritesAllOnes)
{
	ASSERT_TRUE(TranslateAssembly(R"(
OpCapability Tessellation
OpMemoryModel Logical GLSL450
OpEntryPoint TessellationControl %main "main"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%main = OpFunction %void None %fn
%l = OpLabel
OpReturn
OpFunctionEnd
)")) << error;
	EXPECT_EQ(Text(Named("SPV.API.output_patch_size")[0]->getOperand(0)), "4294967295");
}

// Puts constants of many types into variables as initialisers and reads them back from the LLVM
// globals, which shows both how a constant is translated and what each storage class does with an
// initialiser.
TEST_F(TranslatorTest, RoadSpirvTranslateConstantsOfEveryKindAndVariablesOfEveryStorageClass)
{
	const std::string text = R"(
OpCapability Shader
OpCapability Float16
OpCapability Float64
OpCapability Int16
OpCapability Int64
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %pb "pb"
OpName %ps "ps"
OpName %pa "pa"
OpName %pm "pm"
OpName %pv "pv"
OpName %pn "pn"
OpName %pu "pu"
OpName %wg "wg"
OpName %wgn "wgn"
OpName %ph "ph"
OpName %pd "pd"
OpName %pl "pl"
OpName %pt "pt"
OpDecorate %spec SpecId 3
OpMemberDecorate %S 0 Offset 0
OpMemberDecorate %S 1 Offset 16
OpMemberDecorate %S 2 Offset 32
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%bool = OpTypeBool
%short = OpTypeInt 16 1
%int = OpTypeInt 32 1
%ulong = OpTypeInt 64 0
%half = OpTypeFloat 16
%float = OpTypeFloat 32
%double = OpTypeFloat 64
%v2bool = OpTypeVector %bool 2
%v3float = OpTypeVector %float 3
%mat2 = OpTypeMatrix %v3float 2
%c2 = OpConstant %int 2
%arr = OpTypeArray %int %c2
%S = OpTypeStruct %float %v3float %bool
%true = OpConstantTrue %bool
%false = OpConstantFalse %bool
%spec = OpSpecConstant %int 5
%s16 = OpConstant %short -3
%u64 = OpConstant %ulong 0x100000001
%h = OpConstant %half 1.5
%f = OpConstant %float 2.5
%d = OpConstant %double -0.125
%f1 = OpConstant %float 1
%vb = OpConstantComposite %v2bool %true %false
%vf = OpConstantComposite %v3float %f %f1 %f
%m = OpConstantComposite %mat2 %vf %vf
%a = OpConstantComposite %arr %spec %c2
%st = OpConstantComposite %S %f %vf %true
%null = OpConstantNull %S
%u = OpUndef %v3float
%sop = OpSpecConstantOp %int IAdd %spec %c2
%ptrb = OpTypePointer Private %v2bool
%ptrs = OpTypePointer Private %S
%ptra = OpTypePointer Private %arr
%ptrm = OpTypePointer Private %mat2
%ptrv = OpTypePointer Private %v3float
%ptrshort = OpTypePointer Private %short
%ptrwg = OpTypePointer Workgroup %S
%ptrh = OpTypePointer Private %half
%ptrd = OpTypePointer Private %double
%ptrl = OpTypePointer Private %ulong
%pb = OpVariable %ptrb Private %vb
%ps = OpVariable %ptrs Private %st
%pa = OpVariable %ptra Private %a
%pm = OpVariable %ptrm Private %m
%pv = OpVariable %ptrv Private %vf
%pn = OpVariable %ptrs Private %null
%pt = OpVariable %ptrshort Private %s16
%wg = OpVariable %ptrwg Workgroup %st
%wgn = OpVariable %ptrwg Workgroup %null
%ph = OpVariable %ptrh Private %h
%pd = OpVariable %ptrd Private %d
%pl = OpVariable %ptrl Private %u64
%pu = OpVariable %ptrv Private
%main = OpFunction %void None %fnvoid
%entry = OpLabel
OpReturn
OpFunctionEnd
)";
	/* Vulkan allows only null initialisers in Workgroup memory; SPIR-V
	 * itself allows any constant. */
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, true, "spv1.3", "spv1.3");
	// The checks below find these variables by their SPIR-V names, so every variable in the text
	// has an OpName.
	source = text;
	ASSERT_FALSE(words.empty()) << log;
	// Main is empty and uses none of the variables, so each one has to be listed to be kept.
	ASSERT_TRUE(
		Translate(words, "main", 5, {"pb", "ps", "pa", "pm", "pv", "pn", "pu", "wg", "wgn", "ph", "pd", "pl", "pt"}))
		<< error;
	// Returns null in two cases: the global was not found, which is also reported as a failure, or
	// it has no initialiser, which is a valid answer and what the check on "wg" expects.
	auto initial = [this](const char *name)
	{
		llvm::GlobalVariable *global = llvm::dyn_cast_or_null<llvm::GlobalVariable>(ValueOfNode(name, BILKindVariable));
		EXPECT_NE(global, nullptr) << name;
		return global != nullptr && global->hasInitializer() ? global->getInitializer() : nullptr;
	};
	/* Booleans are bytes. */
	llvm::Constant *bools = initial("pb");
	ASSERT_NE(bools, nullptr);
	// The scalar type of a vector is its element type, so this asks for a vector of i8, not of i1.
	EXPECT_TRUE(bools->getType()->getScalarType()->isIntegerTy(8));
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(bools->getAggregateElement(0u))->getZExtValue(), 1u);
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(bools->getAggregateElement(1u))->getZExtValue(), 0u);
	/* The struct {float @0, vec3 @16, bool @32}: padded members, the
	 * constituents at their remapped places. */
	llvm::Constant *structure = initial("ps");
	ASSERT_NE(structure, nullptr);
	llvm::StructType *structType = llvm::cast<llvm::StructType>(structure->getType());
	// The float is element 0 and takes bytes 0 to 3; three i32 fill 4 to 15 as elements 1 to 3;
	// the vec3 is element 4 at 16 to 27; one i32 fills 28 to 31 as element 5; the bool is element
	// 6 at 32.
	EXPECT_EQ(translator->memberRemap[structType], (std::vector<int32_t>{0, 4, 6}));
	EXPECT_EQ(structType->getNumElements(), 7u) << "float, three i32 of padding, vec3, i32 of padding, bool";
	// The bool ends at byte 33, and the size is rounded up to the struct's alignment of 4.
	EXPECT_EQ(out->getDataLayout().getTypeAllocSize(structType), 36u);
	EXPECT_TRUE(llvm::isa<llvm::ConstantFP>(structure->getAggregateElement(0u)));
	// Padding elements are filled with zeros, so no byte in the gap is left undefined.
	EXPECT_TRUE(llvm::cast<llvm::ConstantInt>(structure->getAggregateElement(1u))->isZero());
	EXPECT_EQ(structure->getAggregateElement(4u)->getType(),
	          llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 3));
	/* The specialisation constant keeps its default. */
	llvm::Constant *array = initial("pa");
	ASSERT_NE(array, nullptr);
	// %spec has SpecId 3 and the default 5. Nothing in this test overrides it, so 5 is what
	// reaches element 0 of the array.
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(array->getAggregateElement(0u))->getSExtValue(), 5);
	/* A matrix is its wrapper struct of padded columns. */
	llvm::Constant *matrix = initial("pm");
	ASSERT_NE(matrix, nullptr);
	// Two columns of three rows give m2x3. The names in the layout test below add a "p" part when
	// the columns or rows are padded.
	EXPECT_EQ(llvm::cast<llvm::StructType>(matrix->getType())->getName(), "m2x3");
	/* Undefined, null, narrow, wide, and half constants. */
	for (BILConstant *constant : module->constants)
	{
		if (constant->kind == BILKindUndef)
		{
			// Undefined values stay undef and are not turned into zeros.
			EXPECT_TRUE(llvm::isa<llvm::UndefValue>(translator->valueMap[constant]));
		}
	}
	EXPECT_TRUE(initial("pn")->isNullValue());
	// pu has no initialiser in the module text and comes out with an undef one, whereas the
	// Workgroup variable wg further down comes out with none.
	EXPECT_TRUE(llvm::isa<llvm::UndefValue>(initial("pu")));
	// Read with sign extension, as the constant is an i16: 0xFFFD has to come back as -3.
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(initial("pt"))->getSExtValue(), -3);
	// Both 32-bit words of this constant are 1, so losing either of them or swapping in a zero
	// would change the value.
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(initial("pl"))->getZExtValue(), 0x100000001ull);
	// 1.5 and -0.125 have exact representations in half and double, so comparing for equality is
	// right here.
	EXPECT_EQ(llvm::cast<llvm::ConstantFP>(initial("ph"))->getValueAPF().convertToDouble(), 1.5);
	EXPECT_EQ(llvm::cast<llvm::ConstantFP>(initial("pd"))->getValueAPF().convertToDouble(), -0.125);
	/* OpSpecConstantOp is left for the constant passes. */
	for (BILConstant *constant : module->constants)
	{
		if (constant->kind == BILKindSpecConstantOp)
		{
			// Asked with count and not with operator[], which could enter the very key whose
			// absence is being checked.
			EXPECT_EQ(translator->valueMap.count(constant), 0u);
		}
	}
	/* Workgroup memory keeps only a null initialiser. */
	EXPECT_EQ(initial("wg"), nullptr);
	// wg was declared with the non-null constant %st and lost it, while the null initialiser of
	// wgn is kept.
	EXPECT_TRUE(initial("wgn")->isNullValue());
	EXPECT_EQ(llvm::cast<llvm::GlobalVariable>(ValueOfNode("wg", BILKindVariable))->getAddressSpace(), 3u);
	/* Private globals of types aligned below 4 get 4. */
	EXPECT_EQ(llvm::cast<llvm::GlobalVariable>(ValueOfNode("pt", BILKindVariable))->getAlignment(), 4u);
	EXPECT_TRUE(llvm::cast<llvm::GlobalVariable>(ValueOfNode("pt", BILKindVariable))->hasInternalLinkage());
	/* The narrow and double types raise their request flags. */
	EXPECT_TRUE(translator->flags & BILPipelineSmallTypes);
	EXPECT_TRUE(translator->flags & BILPipelineFloat64);
}

// The interface lists the variables in a mixed order and two inputs share the name "color". The
// test fixes the order of the globals, the way a clash of names is resolved, and the treatment of
// a name set beforehand.
TEST_F(TranslatorTest, GlobalsAreNamedUniquelyAndOrderedInputsFirstOutputsLast)
{
	const std::string text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main" %o1 %i2 %vid %i0 %color %color2 %o0
OpName %color "color"
OpName %color2 "color"
OpName %i0 "i0"
OpName %i2 "i2"
OpName %o0 "o0"
OpName %o1 "o1"
OpName %vid "vid"
OpName %unused "unused"
OpDecorate %i0 Location 0
OpDecorate %i2 Location 2
OpDecorate %color Location 3
OpDecorate %color2 Location 4
OpDecorate %o0 Location 0
OpDecorate %o1 Location 1
OpDecorate %vid BuiltIn VertexIndex
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%pin = OpTypePointer Input %float
%pint = OpTypePointer Input %int
%pout = OpTypePointer Output %float
%ppriv = OpTypePointer Private %float
%o1 = OpVariable %pout Output
%i2 = OpVariable %pin Input
%vid = OpVariable %pint Input
%i0 = OpVariable %pin Input
%color = OpVariable %pin Input
%color2 = OpVariable %pin Input
%o0 = OpVariable %pout Output
%unused = OpVariable %ppriv Private
%main = OpFunction %void None %fnvoid
%entry = OpLabel
OpReturn
OpFunctionEnd
)";
	/* A name a pass gives is used unchanged. */
	prepare = [](BILModule *m)
	{
		for (BILVariable *variable : m->globalVariables)
		{
			// The change is made to linkName. The SPIR-V name stays "o1", and that is what the
			// fixture compares with the list of kept variables after this has run.
			if (variable->name == "o1")
			{
				variable->linkName = "gl_KVTFixedName";
			}
		}
	};
	// "color" stands for two variables, since %color2 has the same OpName, and both are kept.
	// "unused" is left out on purpose.
	ASSERT_TRUE(TranslateAssembly(text, "main", 0, {"o1", "i2", "vid", "i0", "color", "o0"})) << error;
	// The built-in vid comes first, then the inputs by location, 0, 2, 3 and 4, then the outputs
	// o0 and o1 at 0 and 1. The second "color" becomes color_0, and its length prefix grows from 5
	// to 7.
	EXPECT_EQ(GlobalNames(), (std::vector<std::string>{"_I3vidi", "_I2i0f", "_I2i2f", "_I5colorf", "_I7color_0f",
	                                                   "_I2o0f", "gl_KVTFixedName"}));
	// The information node follows the name the variable was given, here the fixed one. For the
	// renamed input it is the unique name without the mangling.
	EXPECT_EQ(Named("gl_KVTFixedName").size(), 1u);
	EXPECT_EQ(Named("color_0").size(), 1u);
	EXPECT_EQ(translator->globalNames.count("color"), 1u);
	EXPECT_EQ(translator->globalNames.count("color_0"), 1u);
	EXPECT_EQ(ValueOfNode("unused", BILKindVariable), nullptr) << "nothing uses it";
}

// %g is exported as "k", the name the kernel has too. The kernel must keep it, because that is the
// name it is looked up by, so the variable gives way and becomes "k.global".
TEST_F(TranslatorTest, AKernelKeepsItsNameWhenAGlobalHoldsIt)
{
	const std::string text = R"(
OpCapability Kernel
OpCapability Addresses
OpCapability Linkage
OpCapability LiteralSampler
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %k "k"
OpName %k "k"
OpName %smp "smp"
OpDecorate %g LinkageAttributes "k" Export
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%sampler = OpTypeSampler
%smp = OpConstantSampler %sampler ClampToEdge 1 Linear
%int = OpTypeInt 32 0
%pg = OpTypePointer CrossWorkgroup %int
%g = OpVariable %pg CrossWorkgroup
%k = OpFunction %void None %fnvoid
%entry = OpLabel
OpReturn
OpFunctionEnd
)";
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, true, "spv1.3", "spv1.3");
	source = text;
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Translate(words, "k", 5 /* ignored for kernels */, {"k"})) << error;
	llvm::Function *kernel = out->getFunction("k");
	ASSERT_NE(kernel, nullptr);
	// The kernel calling convention marks the function as an entry point; a function that is
	// merely exported would not have it.
	EXPECT_EQ(kernel->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
	// Comparing the full list also shows that the sampler constant makes no global of its own.
	EXPECT_EQ(GlobalNames(), (std::vector<std::string>{"k.global"}));
	EXPECT_EQ(out->getNamedGlobal("k.global")->getAddressSpace(), 1u);
	/* The sampler constant is the OpenCL sampler word. */
	llvm::ConstantInt *sampler = llvm::dyn_cast_or_null<llvm::ConstantInt>(ValueOfNode("smp", BILKindSamplerConstant));
	ASSERT_NE(sampler, nullptr);
	// The OpenCL bits for ClampToEdge, 2, for normalised coordinates, 1, and for linear filtering,
	// 0x20, add up to 0x23. The SPIR-V addressing mode for ClampToEdge is 1, so the operand cannot
	// be copied into the word as it is.
	EXPECT_EQ(sampler->getZExtValue(), 0x23u);
	/* A Kernel module gets none of the shader metadata. */
	EXPECT_EQ(out->getNamedMetadata("SPV.EntryPoints"), nullptr);
	EXPECT_EQ(out->getNamedMetadata("GLSL.API.work_group_size"), nullptr);
}

// Each row is a module that must be refused with an error text and not with a crash or a broken
// LLVM module. Some are refused for one instruction, others for a type, a name, the shape of the
// control flow or the finished module.
TEST_F(TranslatorTest, UnsupportedOpcodesAndMalformedModulesAreRejectedWithAMessage)
{
	// Two rows worked out: in the member offset row, member 0 ends at byte 4 and member 1 is
	// placed at 268435456, which leaves the gap of 268435452 named in the message. In the
	// dominance row, %v is defined in %a but used by the phi in %j for the edge from %entry, where
	// it does not exist; each instruction can be translated, and the fault shows when the finished
	// module is checked.
	const struct
	{
		// Names the row in the failure output and has no part in the comparison.
		const char *what;
		// A std::string and not a pointer, because many rows are built by ShaderWithBody, whose
		// temporary result would be gone before the loop runs.
		std::string text;
		// Searched for as a part of the error, so a row may give the telling words alone and leave
		// the surrounding text free to change.
		const char *message;
	} rows[] = {
		{"a later issue's handler",
	     "OpCapability Kernel\nOpCapability Addresses\nOpMemoryModel Physical64 OpenCL\nOpEntryPoint Kernel %k "
	     "\"k\"\n%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n%int = OpTypeInt 32 1\n"
	     "%c = OpConstant %int 1\n%k = OpFunction %void None %fn\n%l = OpLabel\n%r = OpSatConvertSToU %uint %c\n"
	     "OpReturn\nOpFunctionEnd\n",
	     "OpSatConvertSToU is not translated yet"},
		{"OpExecuteCallableKHR",
	     ShaderWithBody("%ptr = OpTypePointer CallableDataKHR %float\n%data = OpVariable %ptr CallableDataKHR\n"
	                    "%u0 = OpConstant %uint 0\n",
	                    "OpExecuteCallableKHR %u0 %data\n",
	                    "OpCapability Shader\nOpCapability RayTracingKHR\nOpExtension \"SPV_KHR_ray_tracing\"\n"),
	     "OpExecuteCallableKHR cannot be translated"},
		{"OpTraceRayKHR",
	     ShaderWithBody("%as = OpTypeAccelerationStructureKHR\n%pas = OpTypePointer UniformConstant %as\n"
	                    "%tlas = OpVariable %pas UniformConstant\n%ptr = OpTypePointer RayPayloadKHR %float\n"
	                    "%data = OpVariable %ptr RayPayloadKHR\n%u0 = OpConstant %uint 0\n%f0 = OpConstant %float 0\n"
	                    "%v3 = OpTypeVector %float 3\n%o = OpConstantComposite %v3 %f0 %f0 %f0\n",
	                    "%t = OpLoad %as %tlas\nOpTraceRayKHR %t %u0 %u0 %u0 %u0 %u0 %o %f0 %o %f0 %data\n",
	                    "OpCapability Shader\nOpCapability RayTracingKHR\nOpExtension \"SPV_KHR_ray_tracing\"\n"),
	     "OpTraceRayKHR cannot be translated"},
		{"OpRayQueryInitializeKHR",
	     ShaderWithBody("%rq = OpTypeRayQueryKHR\n%prq = OpTypePointer Private %rq\n%q = OpVariable %prq Private\n",
	                    "OpRayQueryTerminateKHR %q\n",
	                    "OpCapability Shader\nOpCapability RayQueryKHR\nOpExtension \"SPV_KHR_ray_query\"\n"),
	     "OpRayQueryTerminateKHR cannot be translated"},
		{"OpAtomicFAddEXT",
	     ShaderWithBody("%pf = OpTypePointer Workgroup %float\n%w = OpVariable %pf Workgroup\n%u1 = OpConstant %uint "
	                    "2\n%u0 = OpConstant %uint 0\n%f1 = OpConstant %float 1\n",
	                    "%r = OpAtomicFAddEXT %float %w %u1 %u0 %f1\n",
	                    "OpCapability Shader\nOpCapability AtomicFloat32AddEXT\nOpExtension "
	                    "\"SPV_EXT_shader_atomic_float_add\"\n"),
	     "OpAtomicFAddEXT cannot be translated"},
		{"OpCopyMemorySized",
	     "OpCapability Kernel\nOpCapability Addresses\nOpMemoryModel Physical64 OpenCL\nOpEntryPoint Kernel %k "
	     "\"k\"\n%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n%p = OpTypePointer "
	     "Function %uint\n%n = OpConstant %uint 4\n%k = OpFunction %void None %fn\n%l = OpLabel\n%a = OpVariable %p "
	     "Function\n%b = OpVariable %p Function\nOpCopyMemorySized %a %b %n\nOpReturn\nOpFunctionEnd\n",
	     "OpCopyMemorySized cannot be translated"},
		{"an image type no GLSL type stands for",
	     ShaderWithBody("%img = OpTypeImage %float 3D 0 1 0 1 Unknown\n%pimg = OpTypePointer UniformConstant "
	                    "%img\n%tex = OpVariable %pimg UniformConstant\n",
	                    "%t = OpLoad %img %tex\n"),
	     "has no sampler or image type of its own"},
		{"a storage class outside the table",
	     "OpCapability Kernel\nOpCapability Addresses\nOpCapability GenericPointer\nOpMemoryModel Physical64 "
	     "OpenCL\nOpEntryPoint Kernel %k \"k\"\n%void = OpTypeVoid\n%uint = OpTypeInt 32 0\n%pg = OpTypePointer "
	     "Generic %uint\n%fn = OpTypeFunction %void %pg\n%k = OpFunction %void None %fn\n%arg = "
	     "OpFunctionParameter %pg\n%l = OpLabel\nOpReturn\nOpFunctionEnd\n",
	     "storage class 8 cannot be translated"},
		{"a phi that misses a predecessor",
	     ShaderWithBody("%bool = OpTypeBool\n%t = OpConstantTrue %bool\n%c1 = OpConstant %int 1\n",
	                    "OpSelectionMerge %j None\nOpBranchConditional %t %a %j\n%a = OpLabel\nOpBranch %j\n%j = "
	                    "OpLabel\n%v = OpPhi %int %c1 %a\n"),
	     "OpPhi names no value"},
		{"a member offset past any layout",
	     "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
	     "OpMemberDecorate %S 0 Offset 0\nOpMemberDecorate %S 1 Offset 268435456\n%void = OpTypeVoid\n"
	     "%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n%S = OpTypeStruct %uint %uint\n"
	     "%p = OpTypePointer Private %S\n%v = OpVariable %p Private\n%main = OpFunction %void None %fn\n"
	     "%l = OpLabel\n%x = OpLoad %S %v\nOpReturn\nOpFunctionEnd\n",
	     "a gap of 268435452 bytes in a layout, past the largest one padded"},
		/* The pass that adds the local id did not run. */
		{"a built-in input without the built-in it is computed from",
	     "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\" %v\n"
	     "OpExecutionMode %main LocalSize 8 2 1\n"
	     "OpName %v \"v\"\nOpDecorate %v BuiltIn LocalInvocationIndex\n%void = OpTypeVoid\n%fn = OpTypeFunction %void\n"
	     "%uint = OpTypeInt 32 0\n%p = OpTypePointer Input %uint\n%v = OpVariable %p Input\n"
	     "%main = OpFunction %void None %fn\n%l = OpLabel\nOpReturn\nOpFunctionEnd\n",
	     "a built-in input computed from a built-in the module does not have"},
		{"a linkage name LLVM reserves",
	     "OpCapability Shader\nOpCapability Linkage\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main "
	     "\"main\"\nOpDecorate %f LinkageAttributes \"llvm.trap\" Export\n%void = OpTypeVoid\n%fn = "
	     "OpTypeFunction %void\n%main = OpFunction %void None %fn\n%l = OpLabel\nOpReturn\nOpFunctionEnd\n%f = "
	     "OpFunction %void None %fn\n%fl = OpLabel\nOpReturn\nOpFunctionEnd\n",
	     "the name llvm.trap is reserved"},
		{"a composite constant that does not fit its type",
	     ShaderWithBody("%v2 = OpTypeVector %float 2\n%i1 = OpConstant %int 1\n%bad = OpConstantComposite %v2 %i1 "
	                    "%i1\n",
	                    ""),
	     "constituent"},
		{"a branch to the first block", ShaderWithBody("", "OpBranch %entry\n%next = OpLabel\n"),
	     "a branch to its function's first block"},
		{"a value used where its definition does not dominate",
	     ShaderWithBody("%bool = OpTypeBool\n%t = OpConstantTrue %bool\n%c1 = OpConstant %int 1\n",
	                    "OpSelectionMerge %j None\nOpBranchConditional %t %a %j\n%a = OpLabel\n%v = OpPhi %int %c1 "
	                    "%entry\nOpBranch %j\n%j = OpLabel\n%w = OpPhi %int %v %entry %v %a\n"),
	     "the translated module is invalid"},
		{"a float of width 8",
	     "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
	     "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%f8 = OpTypeFloat 8\n%p = OpTypePointer Private %f8\n"
	     "%v = OpVariable %p Private\n%main = OpFunction %void None %fn\n%l = OpLabel\nOpReturn\nOpFunctionEnd\n",
	     "width"},
	};
	// The failures inside are mostly non-fatal, so one wrong row does not hide the others. A
	// module that does not assemble does stop the test, as there would be nothing to translate.
	for (const auto &row : rows)
	{
		std::vector<uint32_t> words = SpirvFromAssembly(row.text, log, false, "spv1.4");
		source = row.text;
		ASSERT_FALSE(words.empty()) << row.what << ": " << log;
		// One list of kept variables serves all rows, since a name that a row does not have
		// matches nothing. Translate returns false both for errors found while reading and for a
		// BILInternalError thrown while translating, and fills `error` in either case.
		EXPECT_FALSE(Translate(words, nullptr, 5, {"v", "q", "data", "w", "tex"})) << row.what;
		EXPECT_NE(error.find(row.message), std::string::npos) << row.what << ": " << error;
	}
}

// The module itself is translated without trouble; the test then asks the finished translator for
// values that cannot exist and expects an exception, not a null pointer the caller might go on to
// use.
TEST_F(TranslatorTest, AnIdWithoutAValueIsRejected)
{
	std::vector<uint32_t> words =
		Assembly(ShaderWithBody("%c1 = OpConstant %int 1\n%pf = OpTypePointer Function %int\n", ""));
	ASSERT_TRUE(Translate(words)) << error;
	EXPECT_THROW(translator->ValueOf(module->types[0]), BILInternalError) << "a type has no value";
	EXPECT_THROW(translator->ValueOf(nullptr), BILInternalError);
}

// Builds SPIR-V types by hand and checks the LLVM types made from them. LLVM's own layout has to
// put every member where its decorations say, with padding elements, wrappers or packing to get
// there.
TEST_F(TranslatorUnitTest, StructsArraysAndMatricesKeepTheirDecoratedLayout)
{
	// Under GLCompute storage buffers have address space 1, which the last check of this test
	// expects.
	Start(BILModelGLCompute);
	BILType *f32 = Float();
	BILType *vec3 = Vec(3, f32);

	/* {float @0, vec3 @16}: explicit padding, not packed. */
	BILStructType *plain = static_cast<BILStructType *>(
		m.CreateStructType({f32, vec3}, {"a", "b"}, {With(BILDecorationOffset, {0}), With(BILDecorationOffset, {16})},
	                       BILDecorationMap()));
	// The float ends at byte 4 and the vec3 starts at 16, so three i32 fill the 12 bytes between
	// them.
	llvm::StructType *translated = llvm::cast<llvm::StructType>(translator->GetLLVMType(plain));
	EXPECT_FALSE(translated->isPacked());
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	EXPECT_EQ(translated->elements().vec(),
	          (std::vector<llvm::Type *>{llvm::Type::getFloatTy(context), i32, i32, i32,
	                                     llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 3)}));
	// Indexed by SPIR-V member, the result is the LLVM element: member 1 is element 4, behind the
	// three padding elements.
	EXPECT_EQ(translator->memberRemap[translated], (std::vector<int32_t>{0, 4}));

	/* {float @0, double @4}: the double is not at a multiple of its
	 * alignment, so the struct is packed. */
	BILType *odd =
		m.CreateStructType({f32, Float(64)}, {"a", "b"},
	                       {With(BILDecorationOffset, {0}), With(BILDecorationOffset, {4})}, BILDecorationMap());
	// Without packing, LLVM would move the double from 4 up to the next multiple of 8.
	EXPECT_TRUE(llvm::cast<llvm::StructType>(translator->GetLLVMType(odd))->isPacked());

	/* An array of vec3 with stride 16: each element padded by an i32, and
	 * indices into it step through the wrapper. */
	BILDecorationMap stride16 = With(BILDecorationArrayStride, {16});
	// A vec3 takes 12 bytes, so the stride of 16 leaves 4 to be padded in each element.
	BILType *array = m.CreateArrayType(m.GetUint32Constant(4), vec3, stride16);
	llvm::ArrayType *arrayType = llvm::cast<llvm::ArrayType>(translator->GetLLVMType(array));
	EXPECT_EQ(arrayType->getNumElements(), 4u);
	EXPECT_TRUE(translator->IsPaddedElementWrapper(arrayType->getElementType()));
	std::vector<unsigned> path;
	translator->MapCompositeIndices(arrayType, {2, 1}, path);
	// SPIR-V asks for lane 1 of element 2. The 0 in the middle selects the vec3 inside its
	// wrapper, next to the padding, so the LLVM path is one step longer.
	EXPECT_EQ(path, (std::vector<unsigned>{2, 0, 1}));

	/* A runtime array is an array of 0 elements. */
	BILType *runtime = m.CreateArrayType(nullptr, f32, With(BILDecorationArrayStride, {4}));
	EXPECT_EQ(llvm::cast<llvm::ArrayType>(translator->GetLLVMType(runtime))->getNumElements(), 0u);

	/* A row-major mat2x3 with a 16-byte stride: three rows of two, each
	 * padded by 8 bytes. A column-major mat3 of stride 16 pads by 4. */
	BILDecorationMap rowMajor = With(BILDecorationMatrixStride, {16});
	// Set on top of the stride, so the map holds both decorations when the matrix type is made.
	rowMajor.Set(BILDecorationRowMajor, {});
	BILType *matrix = m.GetMatrixType(2, vec3, rowMajor);
	llvm::StructType *matrixType = llvm::cast<llvm::StructType>(translator->GetLLVMType(matrix));
	// The name counts stored vectors first: row-major storage turns 2 columns of 3 into 3 rows of
	// 2. A row of two floats is 8 bytes, and the stride of 16 leaves p8.
	EXPECT_EQ(matrixType->getName(), "m3x2p8");
	EXPECT_TRUE(translator->IsMatrixWrapper(matrixType));
	BILType *mat3 = m.GetMatrixType(3, vec3, With(BILDecorationMatrixStride, {16}));
	// Here the stored columns have three floats, 12 bytes, so 4 are left. Matrices of one shape
	// with different padding get different names and so different types.
	EXPECT_EQ(llvm::cast<llvm::StructType>(translator->GetLLVMType(mat3))->getName(), "m3x3p4");

	/* A member holding an image is dropped; later members keep their
	 * offsets through padding. */
	BILType *image = f32->GetImageType(BILDim2D, 0, 0, 0, 1, 0, 0);
	BILType *withImage = m.CreateStructType(
		{f32, image, f32}, {"a", "i", "b"},
		{With(BILDecorationOffset, {0}), With(BILDecorationOffset, {4}), With(BILDecorationOffset, {8})},
		BILDecorationMap());
	llvm::StructType *dropped = llvm::cast<llvm::StructType>(translator->GetLLVMType(withImage));
	// The image has no LLVM element, which -1 records; code that indexes through the table has to
	// test for it. Bytes 4 to 7, where the image stood, become padding element 1, so the last
	// float is element 2.
	EXPECT_EQ(translator->memberRemap[dropped], (std::vector<int32_t>{0, -1, 2}));
	EXPECT_EQ(translator->llvmModule->getDataLayout().getStructLayout(dropped)->getElementOffset(2), 8u);

	/* Composites built through the layout: vec4 from (vec2, float,
	 * float), and a struct value with its padding skipped. */
	llvm::Type *vec4 = llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 4);
	llvm::Value *pair = llvm::ConstantVector::get({llvm::ConstantFP::get(llvm::Type::getFloatTy(context), 1.0),
	                                               llvm::ConstantFP::get(llvm::Type::getFloatTy(context), 2.0)});
	// A constituent may be a vector itself: its lanes are spread out in order, so the pair gives
	// lanes 0 and 1 and the two scalars give lanes 2 and 3.
	llvm::Value *built = translator->BuildComposite(vec4, {pair, FloatValue(3.0), FloatValue(4.0)});
	// With constant operands the builder folds the whole composite, so the result can be read
	// without running anything.
	llvm::Constant *folded = llvm::dyn_cast<llvm::Constant>(built);
	ASSERT_NE(folded, nullptr);
	for (unsigned lane = 0; lane < 4; lane++)
	{
		// The lanes were filled with 1, 2, 3 and 4, hence the lane number plus one.
		EXPECT_EQ(llvm::cast<llvm::ConstantFP>(folded->getAggregateElement(lane))->getValueAPF().convertToFloat(),
		          lane + 1.0f);
	}
	// The constituents are given by SPIR-V member. The second goes to LLVM element 4, and the
	// caller does not pass anything for the three padding elements.
	llvm::Value *member = translator->BuildComposite(
		translated, {FloatValue(5.0),
	                 llvm::Constant::getNullValue(llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 3))});
	EXPECT_EQ(llvm::cast<llvm::ConstantFP>(llvm::cast<llvm::Constant>(member)->getAggregateElement(0u))
	              ->getValueAPF()
	              .convertToFloat(),
	          5.0f);

	/* Storage classes outside the table reject. */
	EXPECT_THROW(translator->AddressSpaceOf(BILStorageAtomicCounter), BILInternalError);
	EXPECT_EQ(translator->AddressSpaceOf(BILStorageStorageBuffer), 1u);
}

// Emits arithmetic with different decorations and reads the fast-math flags off the resulting
// instructions, starting from what an undecorated operation gets.
TEST_F(TranslatorUnitTest, FloatControlsAndPrecisionMarksFollowTheDecorations)
{
	Start(BILModelFragment);
	// An argument and not a constant: folding would leave no instruction, and flagsOf casts to
	// one.
	llvm::Argument *x = FloatArgument();
	auto flagsOf = [](llvm::Value *value) { return llvm::cast<llvm::Instruction>(value)->getFastMathFlags(); };

	llvm::Value *sum = translator->CreateBinaryOp(BILOpFAdd, x, x, BILDecorationMap(), false);
	llvm::FastMathFlags defaults = flagsOf(sum);
	// The defaults for an undecorated operation. Infinities, signed zeros and exact functions are
	// still respected; the three flags checked next must stay off.
	EXPECT_TRUE(defaults.allowReassoc() && defaults.noNaNs() && defaults.allowReciprocal() && defaults.allowContract());
	EXPECT_FALSE(defaults.noInfs() || defaults.noSignedZeros() || defaults.approxFunc());

	llvm::Value *exact = translator->CreateBinaryOp(BILOpFAdd, x, x, With(BILDecorationNoContraction), false);
	// NoContraction takes away the two flags that let operations be regrouped or fused, and leaves
	// the others as they were.
	EXPECT_FALSE(flagsOf(exact).allowReassoc() || flagsOf(exact).allowContract());
	EXPECT_TRUE(flagsOf(exact).noNaNs() && flagsOf(exact).allowReciprocal());

	llvm::Value *relaxed = translator->CreateBinaryOp(BILOpFMul, x, x, With(BILDecorationRelaxedPrecision), false);
	// The precision mark is separate from the fast-math flags and sits on the single instruction,
	// so the undecorated sum must not have it.
	EXPECT_TRUE(HasMediumPrecision(*llvm::cast<llvm::Instruction>(relaxed)));
	EXPECT_FALSE(HasMediumPrecision(*llvm::cast<llvm::Instruction>(sum)));

	llvm::Value *fast =
		translator->CreateBinaryOp(BILOpFSub, x, x, With(BILDecorationFPFastMathMode, {BILFastMathFast}), false);
	// The Fast bit turns on every fast-math flag, including those the defaults leave out.
	EXPECT_TRUE(flagsOf(fast).isFast());
	llvm::Value *noInf =
		translator->CreateBinaryOp(BILOpFSub, x, x, With(BILDecorationFPFastMathMode, {BILFastMathNotInf}), false);
	EXPECT_TRUE(flagsOf(noInf).noInfs());

	/* A division always allows reciprocals; a floating-point phi has no
	 * nnan. */
	translator->builder.setFastMathFlags(llvm::FastMathFlags());
	// The builder's flags were emptied just before, so the division starts with none, and the
	// reciprocal flag seen below must come from ApplyFloatControls.
	llvm::Value *quotient = translator->builder.CreateFDiv(x, x);
	translator->ApplyFloatControls(quotient, BILDecorationMap());
	EXPECT_TRUE(flagsOf(quotient).allowReciprocal());
	// No entries are needed, since only the flags are read. The phi has reassoc although the
	// builder's flags were emptied above and ApplyFloatControls was not called on it.
	llvm::PHINode *phi = translator->builder.CreatePHI(llvm::Type::getFloatTy(context), 0);
	EXPECT_FALSE(phi->getFastMathFlags().noNaNs());
	EXPECT_TRUE(phi->getFastMathFlags().allowReassoc());

	/* Logical operators give bytes unless only conditions use them. */
	llvm::Value *yes = llvm::ConstantInt::get(llvm::Type::getInt8Ty(context), 1);
	// The last argument asks for the form of the result: false gives the byte that can be stored,
	// true the i1 that a branch or select takes directly.
	llvm::Value *logical = translator->CreateBinaryOp(BILOpLogicalAnd, yes, yes, BILDecorationMap(), false);
	EXPECT_TRUE(logical->getType()->isIntegerTy(8));
	EXPECT_TRUE(
		translator->CreateBinaryOp(BILOpLogicalOr, yes, yes, BILDecorationMap(), true)->getType()->isIntegerTy(1));
	// FMod is no plain LLVM instruction here but a call of the built-in "mod", so this function
	// refuses it.
	EXPECT_THROW(translator->CreateBinaryOp(BILOpFMod, x, x, BILDecorationMap(), false), BILInternalError);
}

// Covers the free helper functions, most of them on their edge cases: a width that does not exist,
// the largest unsigned number, and struct types with and without a name.
TEST_F(TranslatorUnitTest, SmallLLVMHelpers)
{
	Start(BILModelGLCompute);
	EXPECT_TRUE(LLVMFloatTypeOfWidth(context, 16)->isHalfTy());
	EXPECT_TRUE(LLVMFloatTypeOfWidth(context, 64)->isDoubleTy());
	EXPECT_THROW(LLVMFloatTypeOfWidth(context, 8), BILInternalError);
	// Printed as unsigned; a signed conversion would give -1.
	EXPECT_EQ(LLVMDecimalMDString(context, 0xFFFFFFFFu)->getString(), "4294967295");
	EXPECT_THROW(AbortCallback(), BILInternalError);
	llvm::StructType *image = llvm::StructType::create(context, {llvm::Type::getInt32Ty(context)}, "image_2d");
	EXPECT_TRUE(StructNameStartsWith(image, "image_"));
	// The outer struct is a literal one without a name. With exactly one element the helper looks
	// through it at the struct inside; with two elements, as below, it does not.
	EXPECT_TRUE(StructNameStartsWith(llvm::StructType::get(context, std::vector<llvm::Type *>{image}), "image_"));
	EXPECT_FALSE(
		StructNameStartsWith(llvm::StructType::get(context, std::vector<llvm::Type *>{image, image}), "image_"));
	EXPECT_FALSE(StructNameStartsWith(llvm::Type::getInt32Ty(context), "image_"));
	// An opaque struct has a name but no body, and the name is enough for this test.
	EXPECT_TRUE(IsSampledImageStructType(llvm::StructType::create(context, "sampledImage_2d")));
	EXPECT_FALSE(IsSampledImageStructType(image));
}

// Booleans are i1 in conditions and i8 in memory. Going from one form to the other and back must
// return the value it started from and not pile up conversions.
TEST_F(TranslatorUnitTest, BoolConversionsReuseTheirSource)
{
	Start(BILModelGLCompute);
	llvm::Function *holder = llvm::Function::Create(
		llvm::FunctionType::get(llvm::Type::getVoidTy(context),
	                            {llvm::Type::getInt1Ty(context), llvm::Type::getInt8Ty(context)}, false),
		llvm::GlobalValue::ExternalLinkage, "bools", translator->llvmModule.get());
	// Arguments are used so that the conversions stay visible as instructions; constants would be
	// folded.
	llvm::Value *condition = holder->getArg(0);
	llvm::Value *stored = translator->FromBool(condition);
	EXPECT_TRUE(stored->getType()->isIntegerTy(8));
	// ToBool recognises the widening made by FromBool and returns its operand.
	EXPECT_EQ(translator->ToBool(stored), condition) << "no new compare for a widened condition";
	// A byte is already in the stored form and is returned as it is.
	EXPECT_EQ(translator->FromBool(holder->getArg(1)), holder->getArg(1));
	llvm::Value *compared = translator->ToBool(holder->getArg(1));
	ASSERT_TRUE(llvm::isa<llvm::ICmpInst>(compared));
	// The test is for not equal, so any non-zero byte counts as true, just as the control flow
	// test expects of pick(2).
	EXPECT_EQ(llvm::cast<llvm::ICmpInst>(compared)->getPredicate(), llvm::CmpInst::ICMP_NE);
}

// Checks the ways a call is made: built-ins by plain and by mangled name, intrinsics from two
// registries, and the tables that map opcodes and extended instructions to names and attributes.
TEST_F(TranslatorUnitTest, BuiltinCallsDeclareOnceAndReserveTemporaries)
{
	Start(BILModelFragment);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Value *one = llvm::ConstantInt::get(i32, 1);
	llvm::CallInst *first =
		translator->CallBuiltin("ZUL::GETICPBASE", {one}, {Int()}, i32, BILAttrsReadNone, false, false);
	llvm::CallInst *second =
		translator->CallBuiltin("ZUL::GETICPBASE", {one}, {Int()}, i32, BILAttrsReadNone, false, false);
	// The second call must find the declaration of the first; another one would be renamed by
	// LLVM, and the built-in would no longer be known by its name.
	EXPECT_EQ(first->getCalledFunction(), second->getCalledFunction());
	// Still 8 after two calls of the same built-in, so the reservation does not add up per call.
	// The PatchConstLoad call that follows leaves it unchanged too.
	EXPECT_EQ(translator->reservedTemporaries, 8u);
	translator->CallBuiltin("ZUL::PatchConstLoad", {}, {}, i32, BILAttrsReadOnly, false, false);
	EXPECT_EQ(translator->reservedTemporaries, 8u);
	EXPECT_TRUE(first->getCalledFunction()->hasFnAttribute(llvm::Attribute::ReadNone));
	EXPECT_TRUE(first->getCalledFunction()->hasFnAttribute(llvm::Attribute::NoUnwind));
	EXPECT_EQ(translator->flags & 0x150u, 0x150u);

	/* Mangled names, with "l:" for relaxed precision. */
	llvm::CallInst *mangled = translator->CallBuiltin("mod", {FloatArgument(), FloatArgument()}, {Float(), Float()},
	                                                  llvm::Type::getFloatTy(context), BILAttrsReadNone, true, true);
	// The prefix belongs to the name, so the length is 5 for "l:mod", followed by one f for each
	// of the two float parameters.
	EXPECT_EQ(mangled->getCalledFunction()->getName(), "_Z5l:modff");
	EXPECT_EQ(translator->BuiltinNameForOpcode(BILOpFRem), "rem");
	EXPECT_EQ(translator->BuiltinNameForOpcode(BILOpFMod), "mod");
	// An integer addition is emitted directly and has no built-in name, so asking for one is an
	// error.
	EXPECT_THROW(translator->BuiltinNameForOpcode(BILOpIAdd), BILInternalError);
	EXPECT_EQ(BILToLLVMTranslator::BuiltinAttributeSetForOpcode(BILOpDPdx), BILAttrsReadNoneConvergent);
	EXPECT_STREQ(BILToLLVMTranslator::IntrinsicForOpcode(BILOpBitReverse), "llvm.qlu.bitrev");

	/* Intrinsics by LLVM id and by the system's registry. */
	translator->flags = 0;
	// The types in braces fill the overload of the intrinsic and show up as the suffix ".i32" of
	// its name.
	llvm::CallInst *population = translator->CallIntrinsic(llvm::Intrinsic::ctpop, {i32}, {one});
	EXPECT_EQ(population->getCalledFunction()->getName(), "llvm.ctpop.i32");
	llvm::CallInst *reversed = translator->CallIntrinsic(QluIntrinsic::bitrev, {i32}, {one});
	EXPECT_EQ(reversed->getCalledFunction()->getName(), "llvm.qlu.bitrev.i32");
	// The flags were set to 0 above, so this exact comparison sees just what the two intrinsic
	// calls raised.
	EXPECT_EQ(translator->flags, 0x140u);

	/* The extended-instruction tables. */
	EXPECT_STREQ(BILExtInstBuiltinName(BILExtInstSetGLSLStd450, 42), "max");
	// The name "max" does not tell whether the operands are signed, so that comes from a table of
	// its own, indexed by the same instruction number.
	EXPECT_EQ(BILExtInstBuiltinSignedness(BILExtInstSetGLSLStd450, 42), 1u);
	EXPECT_STREQ(BILExtInstBuiltinName(BILExtInstSetOpenCLStd, 141), "abs");
	// Two different instruction numbers of one set may share a built-in name, so a name cannot be
	// mapped back to its number.
	EXPECT_STREQ(BILExtInstBuiltinName(BILExtInstSetOpenCLStd, 201), "abs");
	EXPECT_EQ(BILExtInstBuiltinAttributeSet(BILExtInstSetOpenCLStd, 171), BILAttrsReadOnlyArgMemOnly);
	EXPECT_EQ(BILExtInstBuiltinAttributeSet(BILExtInstSetOpenCLStd, 184), BILAttrsNoDuplicate);
	// These three have no entry to give: an instruction without a plain built-in name, a number
	// the OpenCL table does not hold, and an unknown set. Each has to throw instead of returning
	// null.
	EXPECT_THROW(BILExtInstBuiltinName(BILExtInstSetGLSLStd450, BILGLSLStd450Modf), BILInternalError);
	EXPECT_THROW(BILExtInstBuiltinName(BILExtInstSetOpenCLStd, 120), BILInternalError);
	EXPECT_THROW(BILExtInstBuiltinName(BILExtInstSetUnknown, 1), BILInternalError);

	/* Identities of the group reductions. */
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(BILGroupOperationIdentity(BILOpGroupNonUniformSMin, i32))->getSExtValue(),
	          INT32_MAX);
	EXPECT_TRUE(llvm::cast<llvm::ConstantFP>(
					BILGroupOperationIdentity(BILOpGroupNonUniformFMax, llvm::Type::getFloatTy(context)))
	                ->isInfinity());
	EXPECT_THROW(BILGroupOperationIdentity(BILOpIAdd, i32), BILInternalError);
}

// Each access record below sets one kind of memory operand and leaves the rest at their defaults,
// so that its effect on the LLVM load or store can be seen by itself.
TEST_F(TranslatorUnitTest, LoadsAndStoresApplyTheirMemoryOperands)
{
	Start(BILModelGLCompute);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	// Passing the module to the constructor hands the global over to it, so it is not deleted
	// here.
	llvm::GlobalVariable *global =
		new llvm::GlobalVariable(*translator->llvmModule, i32, false, llvm::GlobalValue::ExternalLinkage, nullptr, "g");

	BILAccessRecord aligned;
	aligned.alignment = 16;
	aligned.nontemporal = 1;
	llvm::LoadInst *load = translator->EmitLoad(global, aligned, nullptr);
	// An i32 would by itself be aligned to 4, so 16 can only come from the record.
	EXPECT_EQ(load->getAlign().value(), 16u);
	EXPECT_NE(load->getMetadata(llvm::LLVMContext::MD_nontemporal), nullptr);
	// Alignment and the nontemporal hint do not order anything, so the access stays a plain one.
	EXPECT_FALSE(load->isAtomic());

	BILAccessRecord available;
	available.availableScope = m.GetUint32Constant(BILScopeWorkgroup);
	llvm::StoreInst *store = translator->EmitStore(global, load, available, nullptr);
	// Making a value available to a scope means publishing it, hence a release store limited to
	// the work group.
	EXPECT_EQ(store->getOrdering(), llvm::AtomicOrdering::Release);
	// LLVM returns the same id for the same scope name, so asking again by name is enough to
	// compare.
	EXPECT_EQ(store->getSyncScopeID(), context.getOrInsertSyncScopeID("work_group"));

	BILAccessRecord nonPrivate;
	nonPrivate.nonPrivate = 1;
	llvm::LoadInst *ordered = translator->EmitLoad(global, nonPrivate, nullptr);
	// A non-private access names no scope, and so gets the strongest ordering over the whole
	// system.
	EXPECT_EQ(ordered->getOrdering(), llvm::AtomicOrdering::SequentiallyConsistent);
	EXPECT_EQ(ordered->getSyncScopeID(), llvm::SyncScope::System);

	BILAccessRecord volatileAccess;
	volatileAccess.isVolatile = 1;
	EXPECT_TRUE(translator->EmitStore(global, load, volatileAccess, nullptr)->isVolatile());
	// A float cannot be stored through a pointer to i32. The mismatch is refused here and not left
	// for the verifier to find later.
	EXPECT_THROW(translator->EmitStore(global, FloatValue(1.0), BILAccessRecord(), nullptr), BILInternalError);
}

TEST_F(TranslatorUnitTest, StoresToBoundsCheckedBuffersTakeTheLoadsDecision)
{
	/* In a fragment shader storage buffers are bounds-checked whatever the
	 * client's option says: loads and stores both keep the checked space. */
	Start(BILModelFragment);
	// The model is what makes the difference: the same call gives 1 under GLCompute in the layout
	// test.
	EXPECT_EQ(translator->AddressSpaceOf(BILStorageStorageBuffer), 33u);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::GlobalVariable *buffer =
		new llvm::GlobalVariable(*translator->llvmModule, i32, false, llvm::GlobalValue::ExternalLinkage, nullptr,
	                             "buffer", nullptr, llvm::GlobalValue::NotThreadLocal, 33);
	// The plain record asks for nothing special, so any change of address space would have to come
	// from the bounds-check decision itself.
	llvm::LoadInst *load = translator->EmitLoad(buffer, BILAccessRecord(), nullptr);
	llvm::StoreInst *store = translator->EmitStore(buffer, load, BILAccessRecord(), nullptr);
	// Read from the pointer operands, because a load or store that dropped the check would first
	// cast its pointer to another address space.
	EXPECT_EQ(load->getPointerAddressSpace(), 33u);
	EXPECT_EQ(store->getPointerAddressSpace(), 33u);
}

// Asks for the alignment of a buffer variable and then of a pointer to one of its members, reached
// through an access chain.
TEST_F(TranslatorUnitTest, KnownAlignmentFollowsTheAccessChain)
{
	Start(BILModelGLCompute);
	BILType *f32 = Float();
	BILType *structType =
		m.CreateStructType({f32, f32}, {"a", "b"}, {With(BILDecorationOffset, {0}), With(BILDecorationOffset, {4})},
	                       With(BILDecorationBlock));
	BILType *pointer = structType->GetPointerType(BILStorageStorageBuffer);
	BILVariable *variable =
		m.CreateVariable("buffer", BILStorageStorageBuffer, structType, nullptr, nullptr, BILDecorationMap());
	// The block holds two floats, so 4 is the most its members call for.
	EXPECT_EQ(BILKnownAlignment(variable), 4u);
	BILInstruction *chain = m.CreateInstruction(BILOpAccessChain, f32->GetPointerType(BILStorageStorageBuffer),
	                                            {BILOperand::Node(variable), BILOperand::Node(m.GetUint32Constant(1))});
	// The chain's index 1 leads to member "b" at offset 4, which is still a multiple of 4.
	EXPECT_EQ(BILKnownAlignment(chain), 4u);
	(void)pointer;
}

/* The translator's per-node tables index a range of serials; every other
 * node (made before the range, after it, far past it, or looked up before
 * the range was set) must still be found, and only under its own value. */
TEST(BILNodeTableTest, EveryNodeIsFoundWhereverItsSerialFalls)
{
	// Held by pointer so that a node keeps its address while the vector grows; the table is keyed
	// by those addresses.
	std::vector<std::unique_ptr<BILNode>> nodes;
	auto make = [&nodes]()
	{
		nodes.push_back(std::make_unique<BILNode>(BILKindUndef));
		return nodes.back().get();
	};
	// The order of creation sets the serials, so the order of these lines matters. `before` and
	// `early` fall ahead of the range that starts at `first`; `gap` falls inside it but is never
	// given a value; `early` is the one entered before the range is set.
	BILNode *before = make();
	BILNode *early = make();
	BILNode *first = make();
	BILNode *inside = make();
	BILNode *gap = make();
	BILNode *last = make();
	/* Far enough past the range that a table sized for three nodes leaves
	 * it out, though the range itself reaches it. */
	for (int i = 0; i < 2000; i++)
	{
		make();
	}
	// The last serial of the range, some 2000 past the other nodes in it. `after` and `never`
	// follow it, outside the range.
	BILNode *far = make();
	BILNode *after = make();
	BILNode *never = make();

	BILNodeTable<int> table;
	// Entered while the table has no range yet, so this entry must survive the call of Index
	// below.
	table[early] = 1;
	// The range spans about 2000 serials, but the count given is 3, so the table cannot be
	// expected to have a slot for each serial; `far` has to be found all the same.
	table.Index(first->serial, far->serial, 3);
	table[before] = 2;
	table[first] = 3;
	table[last] = 4;
	table[far] = 5;
	table[after] = 6;
	/* Set and then asked for again through operator[]: still one entry. */
	table[inside] = 7;
	// A second access must reach the 7 already there and make it 8. A fresh entry would start from
	// nothing and come out as 1.
	table[inside] += 1;

	const std::pair<BILNode *, int> expected[] = {{early, 1}, {before, 2}, {first, 3}, {last, 4},
	                                              {far, 5},   {after, 6},  {inside, 8}};
	// The table is read with find and count, which take different paths from operator[] and must
	// agree with it for each node.
	for (const auto &[node, value] : expected)
	{
		auto *found = table.find(node);
		ASSERT_NE(found, table.end()) << "serial " << node->serial;
		// The entry has to name the node asked for, as a wrong slot could hold a matching value by
		// chance.
		EXPECT_EQ(found->first, node);
		EXPECT_EQ(found->second, value) << "serial " << node->serial;
		EXPECT_EQ(table.count(node), 1u);
	}
	/* A node with another's serial must not take over its slot. */
	BILNode *twin = make();
	// Two nodes with one serial lead to the same slot, so the table has to compare the node itself
	// and keep the second one elsewhere.
	twin->serial = first->serial;
	table[twin] = 9;
	ASSERT_NE(table.find(first), table.end());
	EXPECT_EQ(table.find(first)->second, 3);
	ASSERT_NE(table.find(twin), table.end());
	EXPECT_EQ(table.find(twin)->second, 9);
	/* One past the table's end, one on a slot the table holds unset. */
	EXPECT_EQ(table.find(never), table.end());
	// `gap` has a slot by its serial, but nothing was ever stored there, and that must read as
	// absent and not as a value of 0.
	EXPECT_EQ(table.count(gap), 0u);
	/* A range asked for again does not move entries already made. */
	table.Index(before->serial, after->serial, nodes.size());
	// `first` had a slot in the old range and `early` did not, so both ways of storing an entry
	// are checked after the new range takes in every node from `before` to `after`.
	EXPECT_EQ(table.find(first)->second, 3);
	EXPECT_EQ(table.find(early)->second, 1);
}
