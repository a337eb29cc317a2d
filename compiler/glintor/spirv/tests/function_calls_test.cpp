/*
 * Storage-buffer alias scopes and OpFunctionCall, on modules compiled from
 * GLSL and assembled at test time, run through the buffer pass and
 * translated; the LLVM module passes the verifier.
 */
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include "spirv/passes/bil_buffer_blocks.h"
#include "translator_fixture.h"

namespace
{

/* Set 0 with bindings 0 to 3, each one storage buffer. */
class FunctionCallsTest : public SpirvTranslateTest
{
  protected:
	// The layout refers to sets and the sets to bindings by pointer, and args keeps the address of
	// the layout. They are members so that they outlive SetUp and are still there when a test
	// translates.
	BILBindingEntry bindings[4] = {};
	BILPipelineSet sets[1] = {};
	BILPipelineLayout layout{};

	// Every test starts with a pipeline layout and the buffer pass in place. The fixture's own
	// SetUp runs first, so that what is set here is not overwritten by it.
	void SetUp() override
	{
		SpirvTranslateTest::SetUp();
		for (uint32_t i = 0; i < 4; i++)
		{
			bindings[i].descriptorType = 7;
			bindings[i].count = 1;
			for (BILBindingStageWords &stage : bindings[i].stage)
			{
				// The same place in every stage's words: bindings 0 to 3 get offsets 0, 8, 16 and
				// 24, so no two share one.
				stage.offset = 8 * i;
			}
		}
		sets[0].layout = {4, bindings, nullptr};
		layout.setCount = 1;
		layout.sets = sets;
		args.pipelineLayout = &layout;
		// The default step between reading and translating. A test that needs the module in
		// another state assigns its own function before it calls Translate, and has to call the
		// buffer pass itself if it still wants it.
		prepare = [](BILModule *module) { moveBufferBlocksToMemory(module); };
	}

	/* The defined function whose (mangled) name holds the text. */
	llvm::Function *Defined(const std::string &text) const
	{
		// Takes the first match in module order and skips declarations, so a function that is only
		// called cannot be returned. Texts such as "4main" include the length that name mangling
		// puts before a name, which makes the match narrower than "main" would be.
		for (llvm::Function &function : *out)
		{
			if (!function.isDeclaration() && function.getName().contains(text))
			{
				return &function;
			}
		}
		return nullptr;
	}
	// Lists the instructions of one class in the order of the function's blocks, which is what
	// lets a test take the last store with back().
	template <typename Kind>
	std::vector<Kind *> All(llvm::Function *function) const
	{
		std::vector<Kind *> found;
		for (llvm::Instruction &instruction : llvm::instructions(*function))
		{
			if (auto *match = llvm::dyn_cast<Kind>(&instruction))
			{
				found.push_back(match);
			}
		}
		return found;
	}
	/* The names of the scopes in an alias.scope or noalias list. */
	static std::vector<std::string> ScopeNames(const llvm::Instruction *instruction, unsigned kind)
	{
		std::vector<std::string> names;
		llvm::MDNode *list = instruction->getMetadata(kind);
		// An instruction without this kind of metadata gives an empty list, so comparing with the
		// expected names fails instead of reading through null.
		if (list == nullptr)
		{
			return names;
		}
		for (const llvm::MDOperand &operand : list->operands())
		{
			// A scope node holds its name in operand 0 and its domain in operand 1; the domain in
			// turn has its name in operand 0.
			const llvm::MDNode *scope = llvm::cast<llvm::MDNode>(operand.get());
			const llvm::MDNode *domain = llvm::cast<llvm::MDNode>(scope->getOperand(1).get());
			// LLVM weighs alias.scope against noalias only within one domain, so scopes in
			// different domains would say nothing about each other.
			EXPECT_EQ(Text(domain->getOperand(0).get()), "AliasDomainGlobal");
			names.push_back(Text(scope->getOperand(0).get()));
		}
		return names;
	}
};

// Each function touches a different set of buffers: readA only loads from srcA, twice works on its
// parameters alone, and main itself only stores to dstB. The checks on scopes and calls below
// follow from that split.
const char *s_helperReadsOneBuffer = "#version 450\nlayout(local_size_x = 1) in;\n"
									 "layout(set = 0, binding = 0) buffer A { uint v[]; } srcA;\n"
									 "layout(set = 0, binding = 1) buffer B { uint v[]; } dstB;\n"
									 "uint readA(uint i) { return srcA.v[i]; }\n"
									 "void twice(in uint x, out uint y) { y = x * 2u; }\n"
									 "void main() { uint t; twice(readA(3u), t); dstB.v[0] = t; }\n";

} // namespace

TEST_F(FunctionCallsTest, EachBufferHasItsScopeAndCallsKnowWhatTheirCalleesLeaveAlone)
{
	ASSERT_TRUE(Translate(Glsl("comp", s_helperReadsOneBuffer))) << error;

	llvm::Function *readA = Defined("readA");
	ASSERT_NE(readA, nullptr);
	std::vector<llvm::LoadInst *> loads = All<llvm::LoadInst>(readA);
	size_t tagged = 0;
	for (llvm::LoadInst *load : loads)
	{
		// Loads from private memory, such as those of parameters and locals, touch no buffer and
		// are left out of the scope checks.
		if (load->getPointerAddressSpace() == BILSpacePrivate)
		{
			continue;
		}
		EXPECT_EQ(ScopeNames(load, llvm::LLVMContext::MD_alias_scope), std::vector<std::string>{"AliasScopesrcA"});
		// The noalias list names the other buffer: the load from srcA may be reordered with any
		// access in the scope of dstB.
		EXPECT_EQ(ScopeNames(load, llvm::LLVMContext::MD_noalias), std::vector<std::string>{"AliasScopedstB"});
		tagged++;
	}
	// The count shows that the loop did check something; with no buffer load at all, the
	// expectations inside it would pass unseen.
	EXPECT_EQ(tagged, 1u);

	/* The address calls: declared by buffer id, their result aligned. */
	size_t addressCalls = 0;
	for (llvm::Function &function : *out)
	{
		for (llvm::CallInst *call :
		     function.isDeclaration() ? std::vector<llvm::CallInst *>() : All<llvm::CallInst>(&function))
		{
			// Null for an indirect call, which has no name to compare.
			llvm::Function *callee = call->getCalledFunction();
			if (callee != nullptr && callee->getName().contains("ZUL::GetSSBOBaseAddress"))
			{
				// An absent alignment counts as one, so a call that lacks the attribute fails here
				// just as one with a wrong alignment does.
				EXPECT_EQ(call->getRetAlign().valueOrOne().value(), 4u);
				EXPECT_EQ(call->arg_size(), 3u);
				addressCalls++;
			}
		}
	}
	// One for each of the two buffers: srcA, read in readA, and dstB, written in main.
	EXPECT_EQ(addressCalls, 2u);

	llvm::Function *main = Defined("4main");
	ASSERT_NE(main, nullptr);
	for (llvm::CallInst *call : All<llvm::CallInst>(main))
	{
		llvm::Function *callee = call->getCalledFunction();
		if (callee == readA)
		{
			// A call has no pointer of its own to tag, so it carries the scopes its callee leaves
			// alone. Since readA reaches only srcA, an access to dstB may move across the call.
			EXPECT_EQ(ScopeNames(call, llvm::LLVMContext::MD_noalias), std::vector<std::string>{"AliasScopedstB"});
		}
		else if (callee != nullptr && callee->getName().contains("twice"))
		{
			EXPECT_EQ(call->getMetadata(llvm::LLVMContext::MD_noalias), nullptr) << "it touches no buffer";
			EXPECT_EQ(call->arg_size(), 2u);
		}
	}
	// Stores to the local t go to private memory and are passed over; what remains is the write to
	// dstB.
	for (llvm::StoreInst *store : All<llvm::StoreInst>(main))
	{
		if (store->getPointerAddressSpace() != BILSpacePrivate)
		{
			EXPECT_EQ(ScopeNames(store, llvm::LLVMContext::MD_alias_scope), std::vector<std::string>{"AliasScopedstB"});
		}
	}
	EXPECT_NE(translator->flags & BILPipelineBuiltinCalls, 0u);
	EXPECT_NE(translator->flags & BILPipelinePointerArgs, 0u);
}

TEST_F(FunctionCallsTest, AliasedBuffersShareOneScope)
{
	prepare = [](BILModule *module)
	{
		// The decoration is set before the buffer pass runs, so the pass already sees both
		// variables as aliased.
		for (BILVariable *variable : module->globalVariables)
		{
			if (variable->IsStorageBuffer())
			{
				variable->SetDecoration(BILDecorationAliased, {});
			}
		}
		moveBufferBlocksToMemory(module);
	};
	ASSERT_TRUE(Translate(Glsl("comp", "#version 450\nlayout(local_size_x = 1) in;\n"
	                                   "layout(set = 0, binding = 0) buffer A { uint v; } a;\n"
	                                   "layout(set = 0, binding = 1) buffer B { uint v; } b;\n"
	                                   "void main() { b.v = a.v; }\n")))
		<< error;
	llvm::Function *main = Defined("4main");
	ASSERT_NE(main, nullptr);
	size_t tagged = 0;
	for (llvm::Instruction &instruction : llvm::instructions(*main))
	{
		if (llvm::isa<llvm::LoadInst>(instruction) || llvm::isa<llvm::StoreInst>(instruction))
		{
			// Both buffers may be the same memory, so the load and the store share one scope and
			// neither may claim to leave the other alone. A noalias list here would allow LLVM to
			// reorder accesses that can overlap.
			EXPECT_EQ(ScopeNames(&instruction, llvm::LLVMContext::MD_alias_scope),
			          std::vector<std::string>{"AliasScopeAliasedSSBO"});
			EXPECT_EQ(instruction.getMetadata(llvm::LLVMContext::MD_noalias), nullptr);
			tagged++;
		}
	}
	// The load of a.v and the store to b.v.
	EXPECT_EQ(tagged, 2u);
}

TEST_F(FunctionCallsTest, APointerLoadedFromMemoryCarriesNoScopes)
{
	// %slot holds a pointer to a buffer member, and %p is read back from it. Once a pointer has
	// been through memory, its buffer is not taken as known, although here it could only be %a.
	ASSERT_TRUE(TranslateAssembly(R"(
OpCapability Shader
OpCapability VariablePointers
OpExtension "SPV_KHR_variable_pointers"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpMemberDecorate %Block 0 Offset 0
OpDecorate %Block Block
OpDecorate %a DescriptorSet 0
OpDecorate %a Binding 0
OpDecorate %b DescriptorSet 0
OpDecorate %b Binding 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%zero = OpConstant %uint 0
%Block = OpTypeStruct %uint
%pb = OpTypePointer StorageBuffer %Block
%pu = OpTypePointer StorageBuffer %uint
%ppu = OpTypePointer Function %pu
%a = OpVariable %pb StorageBuffer
%b = OpVariable %pb StorageBuffer
%main = OpFunction %void None %fn
%l = OpLabel
%slot = OpVariable %ppu Function
%e = OpAccessChain %pu %a %zero
OpStore %slot %e
%p = OpLoad %pu %slot
OpStore %p %zero
OpReturn
OpFunctionEnd
)")) << error;
	llvm::Function *main = Defined("4main");
	ASSERT_NE(main, nullptr);
	std::vector<llvm::StoreInst *> stores = All<llvm::StoreInst>(main);
	ASSERT_FALSE(stores.empty());
	// The first OpStore writes the pointer into %slot and the last one writes through %p, so the
	// last store in the function is the one under test.
	llvm::StoreInst *last = stores.back();
	EXPECT_EQ(last->getMetadata(llvm::LLVMContext::MD_alias_scope), nullptr);
	EXPECT_EQ(last->getMetadata(llvm::LLVMContext::MD_noalias), nullptr);
}

/* An address function whose name does not carry a buffer of the module:
 * what a pass could never make, and an input function could only carry if
 * its name survived the reading. Each refuses the compile with a message. */
TEST_F(FunctionCallsTest, AnAddressFunctionThatNamesNoBufferRefusesTheCompile)
{
	// Number 999 is well formed but belongs to no buffer, hence a message of its own. The others
	// fail as names: no digits, a number too large for 32 bits, a character after the digits, and
	// a name without the prefix.
	const struct
	{
		const char *name;
		const char *message;
	} rows[] = {
		{"ZUL::GetSSBOBaseAddress999", "the address function ZUL::GetSSBOBaseAddress999 names no storage buffer"},
		{"ZUL::GetSSBOBaseAddressX", "not the address function of a buffer"},
		{"ZUL::GetSSBOBaseAddress99999999999999", "not the address function of a buffer"},
		{"ZUL::GetSSBOBaseAddress1x", "not the address function of a buffer"},
		{"other", "not the address function of a buffer"},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.name);
		prepare = [&row](BILModule *module)
		{
			// The pass creates the address functions, so it has to run before there is anything to
			// rename.
			moveBufferBlocksToMemory(module);
			for (BILFunction *function : module->functions)
			{
				// With a start position of 0, rfind tests only whether the name begins with the
				// prefix.
				if (function->name.rfind("ZUL::GetSSBOBaseAddress", 0) == 0)
				{
					function->name = row.name;
				}
			}
		};
		EXPECT_FALSE(Translate(Glsl("comp", "#version 450\nlayout(local_size_x = 1) in;\n"
		                                    "layout(set = 0, binding = 0) buffer A { uint v; } a;\n"
		                                    "void main() { a.v = 1u; }\n")));
		// The message is checked as well as the failure, so that a compile refused for some other
		// reason does not count.
		EXPECT_NE(error.find(row.message), std::string::npos) << error;
	}
}

/* Input functions named like the compiler's own lose those names when the
 * module is read: one with a body is an ordinary function, one without
 * that yields a buffer pointer refuses the compile. */
TEST_F(FunctionCallsTest, InputFunctionsNamedLikeAddressFunctionsAreNotTakenForThem)
{
	// Both modules begin with this text: one real buffer %a, and an OpName that gives %fake the
	// name of an address function. Each adds its own function type and its own %fake, one with a
	// body and one without.
	const char *header = R"(
OpCapability Shader
OpCapability Linkage
OpCapability VariablePointers
OpExtension "SPV_KHR_variable_pointers"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %fake "ZUL::GetSSBOBaseAddress1"
OpMemberDecorate %Block 0 Offset 0
OpDecorate %Block Block
OpDecorate %a DescriptorSet 0
OpDecorate %a Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%zero = OpConstant %uint 0
%Block = OpTypeStruct %uint
%pb = OpTypePointer StorageBuffer %Block
%pu = OpTypePointer StorageBuffer %uint
%a = OpVariable %pb StorageBuffer
)";
	std::string withBody = std::string(header) + R"(
%ffn = OpTypeFunction %float %uint
%one = OpConstant %float 1
%fake = OpFunction %float None %ffn
%x = OpFunctionParameter %uint
%fl = OpLabel
OpReturnValue %one
OpFunctionEnd
%main = OpFunction %void None %fn
%l = OpLabel
%r = OpFunctionCall %float %fake %zero
%u = OpConvertFToU %uint %r
%e = OpAccessChain %pu %a %zero
OpStore %e %u
OpReturn
OpFunctionEnd
)";
	// The call of %fake has to be translated as a plain call of a function that returns the float
	// 1, while the access to %a still gets its address from the real address function.
	ASSERT_TRUE(Translate(Assembly(withBody, false), nullptr, 5)) << error;
	/* The real buffer's address function is only declared; the input's
	 * function kept its body under a name of its own. */
	for (llvm::Function &function : *out)
	{
		// Only functions with a body are looked at: the address functions may keep the prefix
		// because they are only declared.
		EXPECT_FALSE(!function.isDeclaration() && function.getName().contains("ZUL::")) << function.getName().str();
	}

	// Without a body, and with a result that points into a storage buffer, %fake looks just like
	// an address function to its caller. Its name no longer says so, and the compile has to stop
	// there instead of guessing a buffer.
	std::string withoutBody = std::string(header) + R"(
%pfn = OpTypeFunction %pu %uint
%fake = OpFunction %pu None %pfn
%x = OpFunctionParameter %uint
OpFunctionEnd
%main = OpFunction %void None %fn
%l = OpLabel
%p = OpFunctionCall %pu %fake %zero
OpStore %p %zero
%e = OpAccessChain %pu %a %zero
OpStore %e %zero
OpReturn
OpFunctionEnd
)";
	EXPECT_FALSE(Translate(Assembly(withoutBody, false), nullptr, 5));
	EXPECT_NE(error.find("which is not the address function of a buffer"), std::string::npos) << error;
}

TEST_F(FunctionCallsTest, OpaqueStoreWritesOnlyWhereTheShaderMayWrite)
{
	// Input, Uniform and PushConstant memory is read-only to a shader, so a call through such a
	// pointer has to be refused instead of turned into a store.
	const struct
	{
		const char *storageClass;
		bool honoured;
	} rows[] = {
		{"Function", true}, {"Private", true},  {"Workgroup", true},     {"StorageBuffer", true},
		{"Input", false},   {"Uniform", false}, {"PushConstant", false},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.storageClass);
		std::string sc = row.storageClass;
		// SPIR-V wants a variable of class Function inside the function's first block and all
		// others at module level, so the declaration of %var moves with the class.
		bool local = sc == "Function";
		// Variables of these classes are structs decorated Block, so the pointer to the uint comes
		// from an access chain to member 0. The other classes hold the uint itself, and a copy of
		// the variable's pointer is enough.
		bool block = sc == "StorageBuffer" || sc == "Uniform" || sc == "PushConstant";
		std::string text = R"(
OpCapability Shader
OpCapability Linkage
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %store LinkageAttributes "opaque_store" Import
OpMemberDecorate %Block 0 Offset 0
OpDecorate %Block Block
OpDecorate %var DescriptorSet 0
OpDecorate %var Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%zero = OpConstant %uint 0
%half = OpConstant %float 0.5
%Block = OpTypeStruct %uint
%pu = OpTypePointer )" + sc +
		                   R"( %uint
%sfn = OpTypeFunction %void %pu %uint %float
%store = OpFunction %void None %sfn
%p = OpFunctionParameter %pu
%k = OpFunctionParameter %uint
%f = OpFunctionParameter %float
OpFunctionEnd
)" + (block ? "%pv = OpTypePointer " + sc + " %Block\n" : "%pv = OpTypePointer " + sc + " %uint\n") +
		                   (local ? "" : "%var = OpVariable %pv " + sc + "\n") + R"(
%main = OpFunction %void None %fn
%l = OpLabel
)" + (local ? "%var = OpVariable %pv Function\n" : "") +
		                   (block ? "%target = OpAccessChain %pu %var %zero\n" : "%target = OpCopyObject %pu %var\n") +
		                   R"(%c = OpFunctionCall %void %store %target %zero %half
OpReturn
OpFunctionEnd
)";
		// Takes out the buffer pass SetUp installed, so that the call is translated with its
		// pointer still in the storage class the row names.
		prepare = nullptr;
		/* Not valid Vulkan SPIR-V (it links): read unvalidated. */
		bool translated = Translate(Assembly(text, false), nullptr, 5, {"var"});
		if (!row.honoured)
		{
			EXPECT_FALSE(translated);
			EXPECT_NE(error.find("an opaque_store call through a pointer into memory the shader may not write"),
			          std::string::npos)
				<< error;
			continue;
		}
		ASSERT_TRUE(translated) << error;
		llvm::Function *main = Defined("4main");
		ASSERT_NE(main, nullptr);
		// The import has no body to call: the translator has to replace the call by the store it
		// stands for.
		EXPECT_TRUE(All<llvm::CallInst>(main).empty()) << "no call is left";
		std::vector<llvm::StoreInst *> stores = All<llvm::StoreInst>(main);
		ASSERT_EQ(stores.size(), 1u);
		// The stored value is the float argument 0.5, although the memory behind the pointer is
		// declared as a uint.
		EXPECT_TRUE(stores[0]->getValueOperand()->getType()->isFloatTy());
		// BitCastOperator matches a cast instruction as well as a constant expression. The latter
		// is what a cast of a global variable's address becomes, so testing for the instruction
		// class alone would miss it.
		auto *cast = llvm::dyn_cast<llvm::BitCastOperator>(stores[0]->getPointerOperand());
		ASSERT_NE(cast, nullptr);
		EXPECT_TRUE(cast->getType()->getPointerElementType()->isFloatTy());
		EXPECT_EQ(cast->getType()->getPointerAddressSpace(), cast->getOperand(0)->getType()->getPointerAddressSpace());
	}
}

/* Pointers a malformed module leaves without a source: a select of a
 * buffer pointer and a missing operand (id 0), and a chain built on
 * itself. The buffers they may reach are traced (any buffer) without
 * harm; the translation then refuses the compile for the value it lacks. */
TEST_F(FunctionCallsTest, BufferPointersWithoutASourceRefuseTheCompileWithoutHarm)
{
	// Ends inside main, after %e, so that each row's body continues the same block and the return
	// is added behind it.
	const char *const header = R"(
OpCapability Shader
OpCapability VariablePointers
OpExtension "SPV_KHR_variable_pointers"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpMemberDecorate %Block 0 Offset 0
OpDecorate %Block Block
OpDecorate %a DescriptorSet 0
OpDecorate %a Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%true = OpConstantTrue %bool
%uint = OpTypeInt 32 0
%zero = OpConstant %uint 0
%Block = OpTypeStruct %uint
%pb = OpTypePointer StorageBuffer %Block
%pu = OpTypePointer StorageBuffer %uint
%a = OpVariable %pb StorageBuffer
%main = OpFunction %void None %fn
%l = OpLabel
%e = OpAccessChain %pu %a %zero
)";
	const struct
	{
		const char *body;
		// The operand is removed from the assembled words, since a missing operand cannot be
		// written in the text. Such a module is valid until then and is assembled with validation;
		// the chain built on itself never is, so it is assembled without.
		bool selectLosesItsLastOperand;
	} rows[] = {
		{"%s = OpSelect %pu %true %e %e\nOpStore %s %zero\n", true},
		{"%c = OpAccessChain %pu %c %zero\nOpStore %c %zero\n", false},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.body);
		std::vector<uint32_t> words =
			Assembly(std::string(header) + row.body + "OpReturn\nOpFunctionEnd\n", row.selectLosesItsLastOperand);
		// The first five words are the SPIR-V header. Each instruction then starts with a word
		// that holds its length in the upper 16 bits and its opcode in the lower 16, so adding the
		// length leads to the next one. A length of zero ends the walk, which would otherwise not
		// advance.
		for (size_t i = 5; row.selectLosesItsLastOperand && i < words.size() && (words[i] >> 16) != 0;
		     i += words[i] >> 16)
		{
			if ((words[i] & 0xFFFF) == BILOpSelect)
			{
				// After the opcode word, OpSelect has its result type, result id, condition and
				// the two values, so word 5 is the value chosen when the condition is false. Id 0
				// names nothing in SPIR-V.
				words[i + 5] = 0;
			}
		}
		EXPECT_FALSE(Translate(words));
		// This message comes from translating the value itself, so finding it shows that tracing
		// the buffers came to an end first, also for the chain that leads back to itself.
		EXPECT_NE(error.find("has no translated value"), std::string::npos) << error;
	}
}
