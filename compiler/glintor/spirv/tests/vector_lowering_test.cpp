/*
 * Passes rewriteVectorElementLoadsAndStores, rewriteCopyMemoryAsLoadStore,
 * rewriteStructIntrinsics, rewriteWorkItemBuiltins and markByValParameters
 * on modules made at test time, then the translation of what they leave.
 */
#include <map>

#include "reader_fixture.h"
#include "spirv/bil_memory_access.h"
#include "spirv/passes/bil_byval_parameters.h"
#include "spirv/passes/bil_vector_lowering.h"
#include "spirv/passes/bil_work_items.h"
#include "translator_fixture.h"

namespace
{

// Each test reads a module into m, runs one pass on it and inspects what is left. The helpers
// collect instructions in the order of functions, blocks and instructions, and several tests rely
// on that order when they index the returned lists.
class VectorLoweringTest : public SpirvTranslateTest
{
  protected:
	/* The opcodes of the instructions of the module's functions, counted. */
	std::map<uint32_t, int> Opcodes(const BILModule &module) const
	{
		// Indexing the map with an opcode that did not occur gives 0, which lets a test expect the
		// absence of an instruction without a lookup first.
		std::map<uint32_t, int> counts;
		for (BILFunction *function : module.functions)
		{
			for (BILBlock *block : function->blocks)
			{
				for (BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
				{
					counts[i->opcode]++;
				}
			}
		}
		return counts;
	}
	std::vector<BILInstruction *> InstructionsOf(const BILModule &module, uint32_t opcode) const
	{
		// The result is a separate list of pointers, so a test can change the operands of the
		// instructions while it goes through it.
		std::vector<BILInstruction *> list;
		for (BILFunction *function : module.functions)
		{
			for (BILBlock *block : function->blocks)
			{
				for (BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
				{
					if (i->opcode == opcode)
					{
						list.push_back(i);
					}
				}
			}
		}
		return list;
	}
	static uint32_t StorageClassOf(const BILNode *pointer)
	{
		// The cast is unchecked: the node passed in must have a pointer type.
		return static_cast<const BILPointerType *>(pointer->GetType())->storageClass;
	}
};

/* Component accesses of a Function, a Workgroup and a StorageBuffer vec4,
 * each one load and one store at the dynamic index i. */
const char *const s_componentAccesses = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %Buf Block
OpMemberDecorate %Buf 0 Offset 0
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%Buf = OpTypeStruct %v4
%u0 = OpConstant %uint 0
%u2 = OpConstant %uint 2
%f1 = OpConstant %float 1
%pfv4 = OpTypePointer Function %v4
%pff = OpTypePointer Function %float
%pwv4 = OpTypePointer Workgroup %v4
%pwf = OpTypePointer Workgroup %float
%psBuf = OpTypePointer StorageBuffer %Buf
%psf = OpTypePointer StorageBuffer %float
%shared = OpVariable %pwv4 Workgroup
%buf = OpVariable %psBuf StorageBuffer
%main = OpFunction %void None %fn
%entry = OpLabel
%local = OpVariable %pfv4 Function
%cf = OpAccessChain %pff %local %u2
%lf = OpLoad %float %cf
OpStore %cf %f1
%cw = OpAccessChain %pwf %shared %u2
%lw = OpLoad %float %cw
%sw = OpFAdd %float %lw %lf
OpStore %cw %sw
%cb = OpAccessChain %psf %buf %u0 %u2
%lb = OpLoad %float %cb Aligned 4
%sb = OpFAdd %float %lb %sw
OpStore %cb %sb
OpReturn
OpFunctionEnd
)";

TEST_F(VectorLoweringTest, ComponentLoadsReadTheWholeVectorAndSharedComponentStoresStay)
{
	// The module holds the same load and store of component 2 for three storage classes. Loads and
	// stores can thus be compared class by class after one run of the pass.
	ASSERT_TRUE(Read(Assembly(s_componentAccesses)));
	EXPECT_TRUE(rewriteVectorElementLoadsAndStores(&m));
	std::vector<BILInstruction *> extracts = InstructionsOf(m, BILOpVectorExtractDynamic);
	// Stopping here on a wrong count protects the later use of extracts[2].
	ASSERT_EQ(extracts.size(), 3u) << "one per component load";
	for (BILInstruction *extract : extracts)
	{
		// Operand 0 of the extract is the vector it takes the component from. It has to come from
		// a load of the vec4, not from the float load that was there before.
		BILInstruction *load = static_cast<BILInstruction *>(extract->OperandNode(0));
		EXPECT_EQ(load->opcode, BILOpLoad);
		EXPECT_EQ(load->resultType->kind, BILKindVectorType);
	}
	// An insert would mean that the whole vector is written back. For shared memory that would
	// also rewrite the three components the shader did not touch, and could undo a store by
	// another invocation.
	EXPECT_EQ(Opcodes(m)[BILOpVectorInsertDynamic], 0)
		<< "Function, Workgroup and StorageBuffer components are stored alone";
	std::vector<BILInstruction *> stores = InstructionsOf(m, BILOpStore);
	ASSERT_EQ(stores.size(), 3u);
	for (BILInstruction *store : stores)
	{
		// The type of operand 0 is the pointer type and its first subtype the pointee, so a float
		// here means that the store still goes to the single component.
		BILType *pointee = store->OperandNode(0)->GetType()->SubType(0);
		EXPECT_EQ(pointee->kind, BILKindFloatType) << "store to " << StorageClassOf(store->OperandNode(0));
	}
	/* The buffer load keeps its memory operands on the wider load. */
	BILInstruction *bufferLoad = static_cast<BILInstruction *>(extracts[2]->OperandNode(0));
	EXPECT_EQ(StorageClassOf(bufferLoad->OperandNode(0)), static_cast<uint32_t>(BILStorageStorageBuffer));
	// The alignment of 4 given for the float is carried over as it was, and is not raised to the
	// 16 bytes of the vec4.
	EXPECT_EQ(BILMemoryAccess(bufferLoad).source.alignment, 4u);
}

TEST_F(VectorLoweringTest, BoundsCheckedBuffersKeepTheirComponentChains)
{
	// The compute text is turned into a fragment shader, so the two tests differ in the stage
	// while their component accesses stay the same.
	std::string text = s_componentAccesses;
	// Each count is the number of characters to be replaced and must follow the searched text when
	// that changes. Here only the nine characters of GLCompute go, and %main stays.
	text.replace(text.find("GLCompute %main"), 9, "Fragment");
	text.replace(text.find("OpExecutionMode %main LocalSize 1 1 1"), 37, "OpExecutionMode %main OriginUpperLeft");
	// Workgroup memory belongs to compute-like stages, so the shared vector becomes a Private one.
	// The variable and both of its pointer types have to change together to keep the module
	// consistent.
	text.replace(text.find("%shared = OpVariable %pwv4 Workgroup"), 36, "%shared = OpVariable %pwv4 Private");
	text.replace(text.find("%pwv4 = OpTypePointer Workgroup"), 31, "%pwv4 = OpTypePointer Private");
	text.replace(text.find("%pwf = OpTypePointer Workgroup"), 30, "%pwf = OpTypePointer Private");
	ASSERT_TRUE(Read(Assembly(text)));
	EXPECT_TRUE(rewriteVectorElementLoadsAndStores(&m));
	// Compare the three extracts in the compute version of this module: here the buffer load is
	// the one that is not widened.
	EXPECT_EQ(Opcodes(m)[BILOpVectorExtractDynamic], 2) << "the Function and Private loads only";
	bool bufferChain = false;
	for (BILInstruction *chain : InstructionsOf(m, BILOpAccessChain))
	{
		// Three operands are the base, the member index 0 and the component index 2. A chain that
		// had been shortened to the whole vector would have lost the last one.
		bufferChain |= StorageClassOf(chain) == BILStorageStorageBuffer && chain->operandCount == 3;
	}
	EXPECT_TRUE(bufferChain);
}

/* A ray payload belongs to one invocation: its component store becomes a
 * read-modify-write of the whole vector. */
TEST_F(VectorLoweringTest, PrivatelyOwnedComponentStoresWriteTheWholeVector)
{
	const char *text = R"(
OpCapability RayTracingKHR
OpExtension "SPV_KHR_ray_tracing"
OpMemoryModel Logical GLSL450
OpEntryPoint RayGenerationKHR %main "main" %payload
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%u1 = OpConstant %uint 1
%f2 = OpConstant %float 2
%ppv4 = OpTypePointer RayPayloadKHR %v4
%ppf = OpTypePointer RayPayloadKHR %float
%payload = OpVariable %ppv4 RayPayloadKHR
%main = OpFunction %void None %fn
%entry = OpLabel
%c = OpAccessChain %ppf %payload %u1
OpStore %c %f2
OpReturn
OpFunctionEnd
)";
	// The ray tracing extension needs SPIR-V 1.4, so the text is assembled for that version. From
	// 1.4 on the entry point also lists its global variables of other classes than Input and
	// Output, which is why %payload is named there.
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, true, "spv1.4", "vulkan1.2");
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Read(words));
	EXPECT_TRUE(rewriteVectorElementLoadsAndStores(&m));
	std::vector<BILInstruction *> inserts = InstructionsOf(m, BILOpVectorInsertDynamic);
	// The shader has one component store, so one insert puts the new value 2.0 into the vector and
	// one store writes the result.
	ASSERT_EQ(inserts.size(), 1u);
	std::vector<BILInstruction *> stores = InstructionsOf(m, BILOpStore);
	ASSERT_EQ(stores.size(), 1u);
	// Operand 1 of a store is the value written. It must be the vector with the component already
	// replaced, not the float from the shader.
	EXPECT_EQ(stores[0]->OperandNode(1), inserts[0]);
	EXPECT_EQ(stores[0]->OperandNode(0)->GetType()->SubType(0)->kind, BILKindVectorType);
	EXPECT_EQ(Opcodes(m)[BILOpAccessChain], 1) << "the component chain is gone";
}

// Copying a to b gives one load and one store of a 16-bit vector. Doubling c gives the same for a
// vector of 32-bit floats, which the pass must not touch.
const char *const s_halfVectors = "#version 450\n#extension GL_EXT_shader_16bit_storage : require\n"
								  "#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require\n"
								  "layout(local_size_x = 8) in;\n"
								  "layout(set = 0, binding = 0) buffer B { f16vec3 a; f16vec3 b; vec4 c; };\n"
								  "void main() { b = a; c = c * 2.0; }\n";

TEST_F(VectorLoweringTest, NarrowVectorsInBuffersAreReadAndWrittenByComponent)
{
	ReadGlsl("comp", s_halfVectors);
	EXPECT_TRUE(rewriteUnalignedVectorLoadAndStore(&m));
	std::map<uint32_t, int> counts = Opcodes(m);
	// A bitcast turns the pointer to the vector into a pointer to its component type, from which
	// the chains to the single components start.
	EXPECT_EQ(counts[BILOpBitcast], 2) << "one for the load, one for the store";
	// Three components for the load and three for the store make six chains.
	EXPECT_EQ(counts[BILOpPtrAccessChain], 6);
	// The three loaded halves are put back together into one vector, so that users of the old load
	// still get a single value.
	EXPECT_EQ(counts[BILOpCompositeConstruct], 1);
	for (BILInstruction *chain : InstructionsOf(m, BILOpPtrAccessChain))
	{
		// Types are compared by address, which works because the module hands out one object for
		// the same type.
		EXPECT_EQ(chain->resultType->SubType(0), Float(16));
		EXPECT_EQ(StorageClassOf(chain), static_cast<uint32_t>(BILStorageStorageBuffer));
	}
	int wholeVectors = 0;
	for (BILInstruction *load : InstructionsOf(m, BILOpLoad))
	{
		// The comparison counts as 1 or 0, so the sum is the number of loads that still produce a
		// vector.
		wholeVectors += load->resultType->kind == BILKindVectorType;
	}
	EXPECT_EQ(wholeVectors, 1) << "the vec4 of 32-bit floats is left alone";
	for (BILInstruction *store : InstructionsOf(m, BILOpStore))
	{
		// No store may still write three halves at once; the value written must have another type.
		EXPECT_NE(store->OperandNode(1)->GetType(), Vec(3, Float(16)));
	}
}

/* An id of 0 reads as a missing operand: accesses without their pointer
 * are left as they are, for the translation to refuse. */
TEST_F(VectorLoweringTest, AccessesWithoutTheirPointerAreLeftAlone)
{
	ReadGlsl("comp", s_halfVectors);
	for (uint32_t opcode : {BILOpLoad, BILOpStore})
	{
		for (BILInstruction *access : InstructionsOf(m, opcode))
		{
			// Both kinds of access lose operand 0, the pointer, after the module was read, so the
			// pass meets them in a form that the reader itself did not produce.
			access->SetOperand(0, BILOperand::Literal(0));
		}
	}
	// False reports that nothing was changed, and the count of chains confirms that no partly
	// built replacement was left behind.
	EXPECT_FALSE(rewriteUnalignedVectorLoadAndStore(&m));
	EXPECT_EQ(Opcodes(m)[BILOpPtrAccessChain], 0);
}

/* A malformed copy of values that are not pointers stays as it is, for
 * the translation to refuse. */
TEST_F(VectorLoweringTest, ACopyOfWhatIsNoPointerIsLeftAlone)
{
	// Both operands of the copy are a float constant, so there is no pointee type from which a
	// load could be made.
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%x = OpConstant %float 2.75
%main = OpFunction %void None %fn
%entry = OpLabel
OpCopyMemory %x %x
OpReturn
OpFunctionEnd
)",
	                          false)));
	// The return value and the instruction still being there are checked together: a pass that
	// removed the copy yet reported no change would fail on the second.
	EXPECT_FALSE(rewriteCopyMemoryAsLoadStore(&m));
	EXPECT_EQ(InstructionsOf(m, BILOpCopyMemory).size(), 1u);
}

TEST_F(VectorLoweringTest, CopyMemoryBecomesALoadAndAStoreWithEachSidesOperands)
{
	const char *text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %a "a"
OpName %b "b"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%pfv4 = OpTypePointer Function %v4
%main = OpFunction %void None %fn
%entry = OpLabel
%a = OpVariable %pfv4 Function
%b = OpVariable %pfv4 Function
OpCopyMemory %a %b Aligned 16 Volatile|Aligned 8
OpReturn
OpFunctionEnd
)";
	// Separate memory operands for the two sides of a copy exist from SPIR-V 1.4 on, hence the
	// explicit version. The first set belongs to the target and the second to the source.
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, true, "spv1.4", "vulkan1.2");
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Read(words));
	EXPECT_TRUE(rewriteCopyMemoryAsLoadStore(&m));
	EXPECT_EQ(Opcodes(m)[BILOpCopyMemory], 0);
	std::vector<BILInstruction *> loads = InstructionsOf(m, BILOpLoad);
	std::vector<BILInstruction *> stores = InstructionsOf(m, BILOpStore);
	ASSERT_EQ(loads.size(), 1u);
	ASSERT_EQ(stores.size(), 1u);
	// The copy names its target first, so the load reads from the second operand, b, and the store
	// writes to the first, a.
	EXPECT_EQ(loads[0]->OperandNode(0), Var("b"));
	EXPECT_EQ(stores[0]->OperandNode(0), Var("a"));
	EXPECT_EQ(stores[0]->OperandNode(1), loads[0]);
	BILMemoryAccess load(loads[0]);
	BILMemoryAccess store(stores[0]);
	// The load takes Volatile and alignment 8 from the second set, while the store takes alignment
	// 16 from the first and must not become volatile. Swapped or merged operands would show up in
	// one of these four checks.
	EXPECT_EQ(load.source.alignment, 8u);
	EXPECT_EQ(load.source.isVolatile, 1);
	EXPECT_EQ(store.target.alignment, 16u);
	EXPECT_EQ(store.target.isVolatile, 0);
	// No copy is left after the first run, so a second run reports no change.
	EXPECT_FALSE(rewriteCopyMemoryAsLoadStore(&m));
}

TEST_F(VectorLoweringTest, CopyMemoryBetweenTypesReadsThroughACastOfTheSource)
{
	// The target points to a uint and the source to a float. A load through the source as it
	// stands would give a float, which cannot be stored through the target.
	const char *text = R"(
OpCapability Addresses
OpCapability Kernel
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
OpName %a "a"
OpName %b "b"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%pfu = OpTypePointer Function %uint
%pff = OpTypePointer Function %float
%main = OpFunction %void None %fn
%entry = OpLabel
%a = OpVariable %pfu Function
%b = OpVariable %pff Function
OpCopyMemory %a %b
OpReturn
OpFunctionEnd
)";
	ASSERT_TRUE(Read(Assembly(text, false)));
	EXPECT_TRUE(rewriteCopyMemoryAsLoadStore(&m));
	std::vector<BILInstruction *> casts = InstructionsOf(m, BILOpBitcast);
	ASSERT_EQ(casts.size(), 1u);
	EXPECT_EQ(casts[0]->OperandNode(0), Var("b"));
	// The cast points to the target's pointee, uint, so the loaded value already has the type that
	// the store needs.
	EXPECT_EQ(casts[0]->resultType->SubType(0), Var("a")->PointeeType());
	std::vector<BILInstruction *> loads = InstructionsOf(m, BILOpLoad);
	ASSERT_EQ(loads.size(), 1u);
	EXPECT_EQ(loads[0]->OperandNode(0), casts[0]);
	// The pointer is the only operand of the load; the pass must not add an access mask when the
	// copy had none.
	EXPECT_EQ(loads[0]->operandCount, 1u) << "no memory operands were given";
}

/* A malformed call whose second result has no pointer to go to stays as
 * it is, for the translation to refuse. */
TEST_F(VectorLoweringTest, AModfWithoutAPointerIsLeftAlone)
{
	// Modf gets the constant %x where the pointer for the whole part belongs, so its second result
	// has nowhere to be stored.
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
%glsl = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%x = OpConstant %float 2.75
%main = OpFunction %void None %fn
%entry = OpLabel
%fraction = OpExtInst %float %glsl Modf %x %x
OpReturn
OpFunctionEnd
)",
	                          false)));
	EXPECT_FALSE(rewriteStructIntrinsics(&m));
	std::vector<BILInstruction *> calls = InstructionsOf(m, BILOpExtInst);
	ASSERT_EQ(calls.size(), 1u);
	// Operand 0 of an extended instruction is the imported set and operand 1 the number within it.
	// The number must still be the plain Modf and not its struct form.
	EXPECT_EQ(calls[0]->Operand(1).Word(), static_cast<uint32_t>(BILGLSLStd450Modf));
}

TEST_F(VectorLoweringTest, ModfAndFrexpUseTheirStructFormsAndStoreTheSecondResult)
{
	// A scalar Modf and a vector Frexp are used so that the second result is once of the same type
	// as the first, float, and once of another, an integer vector next to a float vector.
	const char *text = R"(
OpCapability Shader
%glsl = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %whole "whole"
OpName %exps "exps"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%v2 = OpTypeVector %float 2
%v2i = OpTypeVector %int 2
%x = OpConstant %float 2.75
%x2 = OpConstantComposite %v2 %x %x
%pff = OpTypePointer Function %float
%pfv2i = OpTypePointer Function %v2i
%main = OpFunction %void None %fn
%entry = OpLabel
%whole = OpVariable %pff Function
%exps = OpVariable %pfv2i Function
%fraction = OpExtInst %float %glsl Modf %x %whole
%mantissa = OpExtInst %v2 %glsl Frexp %x2 %exps
%sum = OpFAdd %float %fraction %fraction
%twice = OpFAdd %v2 %mantissa %mantissa
OpReturn
OpFunctionEnd
)";
	ASSERT_TRUE(Read(Assembly(text)));
	EXPECT_TRUE(rewriteStructIntrinsics(&m));
	std::vector<BILInstruction *> calls = InstructionsOf(m, BILOpExtInst);
	ASSERT_EQ(calls.size(), 2u);
	// The two arrays follow the order of the calls in the shader, so index k means the same call
	// in the numbers, the names, the calls and the stores.
	const uint32_t numbers[] = {BILGLSLStd450ModfStruct, BILGLSLStd450FrexpStruct};
	const char *seconds[] = {"whole", "exps"};
	std::vector<BILInstruction *> stores = InstructionsOf(m, BILOpStore);
	ASSERT_EQ(stores.size(), 2u);
	for (size_t k = 0; k < 2; k++)
	{
		BILInstruction *call = calls[k];
		EXPECT_EQ(call->Operand(1).Word(), numbers[k]);
		// The set, the number and the input value are left. The pointer was a fourth operand and
		// now appears only in the separate store.
		EXPECT_EQ(call->operandCount, 3u);
		BILStructType *pair = static_cast<BILStructType *>(call->resultType);
		ASSERT_EQ(pair->kind, BILKindStructType);
		ASSERT_EQ(pair->SubTypeCount(), 2u);
		// The second member of the result struct has the type the pointer pointed to, float for
		// whole and an integer vector for exps, so it can be stored without a conversion.
		EXPECT_EQ(pair->SubType(1), Var(seconds[k])->PointeeType());
		EXPECT_EQ(stores[k]->OperandNode(0), Var(seconds[k]));
		BILInstruction *second = static_cast<BILInstruction *>(stores[k]->OperandNode(1));
		EXPECT_EQ(second->opcode, BILOpCompositeExtract);
		// Index 1 picks the second member of the struct, the whole part or the exponents.
		EXPECT_EQ(second->Operand(1).Word(), 1u);
	}
	for (BILInstruction *add : InstructionsOf(m, BILOpFAdd))
	{
		// The additions used the old result directly. They must now use member 0 of the struct,
		// since the call itself no longer returns a plain value.
		BILInstruction *value = static_cast<BILInstruction *>(add->OperandNode(0));
		EXPECT_EQ(value->opcode, BILOpCompositeExtract);
		EXPECT_EQ(value->Operand(1).Word(), 0u);
	}
}

/* A kernel reading GlobalInvocationId twice and WorkDim once, and a helper
 * function reading the local id. */
const char *const s_kernel = R"(
OpCapability Addresses
OpCapability Kernel
OpCapability Int64
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main" %gid %dim %lid
OpDecorate %gid BuiltIn GlobalInvocationId
OpDecorate %dim BuiltIn WorkDim
OpDecorate %lid BuiltIn LocalInvocationId
OpDecorate %gid Constant
OpDecorate %dim Constant
OpDecorate %lid Constant
OpName %gid "gid"
OpName %dim "dim"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%ulong = OpTypeInt 64 0
%v3 = OpTypeVector %ulong 3
%piv3 = OpTypePointer Input %v3
%piu = OpTypePointer Input %uint
%gid = OpVariable %piv3 Input
%dim = OpVariable %piu Input
%lid = OpVariable %piv3 Input
%fnlong = OpTypeFunction %ulong
%helper = OpFunction %ulong None %fnlong
%hentry = OpLabel
%l = OpLoad %v3 %lid Aligned 32
%l0 = OpCompositeExtract %ulong %l 0
OpReturnValue %l0
OpFunctionEnd
%main = OpFunction %void None %fn
%entry = OpLabel
%a = OpLoad %v3 %gid Aligned 32
%b = OpLoad %v3 %gid Aligned 32
%d = OpLoad %uint %dim
%a0 = OpCompositeExtract %ulong %a 0
%b1 = OpCompositeExtract %ulong %b 1
%h = OpFunctionCall %ulong %helper
OpReturn
OpFunctionEnd
)";

TEST_F(VectorLoweringTest, KernelWorkItemBuiltInsBecomeCallsIntoTemporaries)
{
	ASSERT_TRUE(Read(Assembly(s_kernel, false)));
	// The variable is looked up before the pass runs: it has no OpName to find it by, and the pass
	// takes variables it has rewritten out of the built-in lookup.
	BILVariable *lid = m.FindBuiltInVariable(BILBuiltInLocalInvocationId);
	ASSERT_NE(lid, nullptr);
	EXPECT_TRUE(rewriteWorkItemBuiltins(&m));
	// The message after the stream operator is evaluated only when the check fails, so errors[0]
	// is not read while the list is empty.
	EXPECT_TRUE(m.errors.empty()) << m.errors[0];
	EXPECT_EQ(m.FindBuiltInVariable(BILBuiltInGlobalInvocationId), nullptr);
	EXPECT_NE(Var("gid"), nullptr) << "the variable itself stays";
	// The variable remains in the module, but no instruction may still take it as an operand.
	EXPECT_FALSE(Var("gid")->HasOperandUse());
	EXPECT_FALSE(lid->HasOperandUse());
	// The calls are grouped by the name of the function called. Each group keeps the argument
	// lists in program order, so that order and repetition can be compared too.
	std::map<std::string, std::vector<std::vector<uint64_t>>> calls;
	for (BILInstruction *call : InstructionsOf(m, BILOpFunctionCall))
	{
		std::vector<uint64_t> arguments;
		// Operand 0 is the function itself, so the arguments begin at 1.
		for (uint32_t i = 1; i < call->operandCount; i++)
		{
			arguments.push_back(static_cast<BILIntConstant *>(call->OperandNode(i))->bits);
		}
		calls[call->OperandNode(0)->name].push_back(arguments);
	}
	using Calls = std::vector<std::vector<uint64_t>>;
	// Each of the two loads of the three-component id gets its own calls for dimensions 0, 1 and
	// 2, which makes six. The results of the first load are not reused for the second.
	EXPECT_EQ(calls["get_global_id"], (Calls{{0}, {1}, {2}, {0}, {1}, {2}}));
	// This expects one call with an empty argument list, which is different from no call at all.
	EXPECT_EQ(calls["get_work_dim"], (Calls{{}}));
	// The local id is read in the helper function, so these three calls show that the pass does
	// not stop at the entry point.
	EXPECT_EQ(calls["get_local_id"], (Calls{{0}, {1}, {2}}));
	BILVariable *first = Var("gid.temp0");
	BILVariable *second = Var("gid.temp1");
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	// The temporary has the type of the built-in it stands in for, so the old load can read from
	// it and keep its vector result.
	EXPECT_EQ(first->PointeeType(), Var("gid")->PointeeType());
	EXPECT_EQ(first->storageClass, static_cast<uint32_t>(BILStorageFunction));
	/* Each load reads its own temporary, with its memory operands kept. */
	std::vector<BILInstruction *> loads = InstructionsOf(m, BILOpLoad);
	std::map<std::string, int> readers;
	for (BILInstruction *load : loads)
	{
		// Counting by the name of the pointer shows whether two loads share a temporary: a count
		// of 2 for one name would mean that they do.
		readers[load->OperandNode(0)->name]++;
		if (load->OperandNode(0) == first)
		{
			EXPECT_EQ(BILMemoryAccess(load).source.alignment, 32u);
			EXPECT_EQ(load->resultType->kind, BILKindVectorType);
		}
	}
	EXPECT_EQ(readers["gid.temp0"], 1);
	EXPECT_EQ(readers["gid.temp1"], 1);
	EXPECT_EQ(readers[".temp0"], 1) << "an unnamed built-in gives bare .tempN names";
	for (BILInstruction *extract : InstructionsOf(m, BILOpCompositeExtract))
	{
		// The extracts still work on a loaded vector, so the users of the old loads did not have
		// to change.
		EXPECT_EQ(static_cast<BILInstruction *>(extract->OperandNode(0))->opcode, BILOpLoad);
	}
	EXPECT_FALSE(rewriteWorkItemBuiltins(&m)) << "nothing is left to rewrite";
}

TEST_F(VectorLoweringTest, ComputeShadersKeepTheirWorkItemBuiltIns)
{
	ReadGlsl("comp",
	         "#version 450\nlayout(local_size_x = 8) in;\nlayout(set = 0, binding = 0) buffer B { uint v[]; };\n"
	         "void main() { v[gl_GlobalInvocationID.x] = gl_LocalInvocationIndex; }\n");
	// The size of the node set is recorded to show that the pass creates no calls, temporaries or
	// types when it decides to leave a module alone.
	size_t before = m.nodeSet.size();
	EXPECT_FALSE(rewriteWorkItemBuiltins(&m));
	EXPECT_EQ(m.nodeSet.size(), before);
	EXPECT_NE(m.FindBuiltInVariable(BILBuiltInGlobalInvocationId), nullptr);
}

/* What the passes leave translates: the component loads of the compute
 * module and a Modf, checked by the verifier in Translate. */
TEST_F(VectorLoweringTest, RoadSpirvLoweredModulesTranslate)
{
	// The three passes run one after another on the same module, so each has to accept what the
	// one before it produced.
	prepare = [](BILModule *module)
	{
		rewriteUnalignedVectorLoadAndStore(module);
		rewriteVectorElementLoadsAndStores(module);
		rewriteStructIntrinsics(module);
	};
	EXPECT_TRUE(Translate(Glsl("comp", s_halfVectors))) << error;
	// The masks keep the dynamic indices within the vector: with i = 2, s[3 - i] reads component 1
	// and f[(i + 1) & 3] component 3. The shader stores components to shared, local and buffer
	// vectors, and modf needs its second result stored in a variable.
	EXPECT_TRUE(Translate(Glsl("comp", "#version 450\nlayout(local_size_x = 8) in;\n"
	                                   "layout(set = 0, binding = 0) buffer B { vec4 v; float w[]; };\n"
	                                   "shared vec4 s;\n"
	                                   "void main() { uint i = floatBitsToUint(v.w) & 3u; vec4 f = v * 2.0;\n"
	                                   "  float whole; s[i] = modf(f[i], whole); w[i] = s[3u - i] + whole;\n"
	                                   "  f[i] = 1.0; v[i] = f[(i + 1u) & 3u]; }\n")))
		<< error;
	EXPECT_TRUE(error.empty());
}

/* Which parameters of each helper function are marked ByVal. */
std::map<std::string, std::vector<bool>> ByValMarks(const BILModule &module)
{
	std::map<std::string, std::vector<bool>> marks;
	for (BILFunction *function : module.functions)
	{
		// Entry points are not reported, so main does not appear in the result.
		if (function->kind == BILKindEntryPoint)
		{
			continue;
		}
		// Functions compiled from GLSL carry their parameter types after a parenthesis, and the
		// name is cut there. A name from assembly has no parenthesis, in which case the whole name
		// is kept. Overloads of one name would share an entry.
		std::string name = function->name.substr(0, function->name.find('('));
		for (BILParameter *parameter : function->parameters)
		{
			uint32_t attribute = 0;
			// The value 2 is ByVal in SPIR-V. The literal is compared only when the decoration was
			// found, so a parameter without it gives false.
			marks[name].push_back(parameter->decorations.FindLiteral(BILDecorationFuncParamAttr, &attribute) &&
			                      attribute == 2);
		}
	}
	return marks;
}

TEST_F(VectorLoweringTest, ReadOnlySmallParametersFilledForTheCallArePassedByValue)
{
	// Each helper differs from reads in one way: it writes its parameter, takes a larger struct, a
	// matrix or a struct with an array, or uses the parameter for its result. S itself takes two
	// locations, one for the vec4 and one for the float.
	ReadGlsl("frag", R"(#version 450
struct S { vec4 x; float y; };
struct Big { vec4 a, b, c, d, e; };
struct WithArray { float a[2]; };
layout(location = 0) in vec4 p;
layout(location = 0) out vec4 o;
float reads(S s) { return s.x.y + s.y; }
float writes(S s) { s.y = 1.0; return s.y; }
float big(Big b) { return b.e.x; }
float matrix(mat2 m) { return m[1].x; }
float array(WithArray w) { return w.a[1]; }
void out2(out float r) { r = 2.0; }
void main() {
  S s = S(p, p.w);
  float r;
  out2(r);
  o = vec4(reads(s), reads(S(p.yxzw, 2.0)), writes(s), big(Big(p, p, p, p, p)))
    + vec4(matrix(mat2(p)), array(WithArray(float[2](p.x, p.y))), r, 0.0);
})");
	EXPECT_TRUE(markByValParameters(&m));
	std::map<std::string, std::vector<bool>> marks = ByValMarks(m);
	// reads is called twice, once with a variable and once with a struct built in place, and keeps
	// its mark with both calls.
	EXPECT_EQ(marks["reads"], std::vector<bool>{true});
	EXPECT_EQ(marks["writes"], std::vector<bool>{false});
	// Big holds five vec4 values and so needs five locations, although the function reads only one
	// component of it.
	EXPECT_EQ(marks["big"], std::vector<bool>{false}) << "five locations";
	EXPECT_EQ(marks["matrix"], std::vector<bool>{false});
	EXPECT_EQ(marks["array"], std::vector<bool>{false});
	// An out parameter is written by the function, and the caller reads r afterwards, so a copy
	// passed by value would lose the result.
	EXPECT_EQ(marks["out2"], std::vector<bool>{false});
}

TEST_F(VectorLoweringTest, ArgumentsWrittenTwiceOrElsewhereKeepTheirPointers)
{
	/* The caller stores the argument twice, and a second function's
	 * argument is stored in another block than its call. */
	const char *text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %twice "twice"
OpName %apart "apart"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%f1 = OpConstant %float 1
%pf = OpTypePointer Function %float
%fnp = OpTypeFunction %float %pf
%twice = OpFunction %float None %fnp
%tp = OpFunctionParameter %pf
%tl = OpLabel
%tv = OpLoad %float %tp
OpReturnValue %tv
OpFunctionEnd
%apart = OpFunction %float None %fnp
%ap = OpFunctionParameter %pf
%al = OpLabel
%av = OpLoad %float %ap
OpReturnValue %av
OpFunctionEnd
%main = OpFunction %void None %fn
%entry = OpLabel
%a = OpVariable %pf Function
%b = OpVariable %pf Function
OpStore %a %f1
OpStore %a %f1
%r1 = OpFunctionCall %float %twice %a
OpStore %b %f1
OpBranch %next
%next = OpLabel
%r2 = OpFunctionCall %float %apart %b
OpReturn
OpFunctionEnd
)";
	ASSERT_TRUE(Read(Assembly(text)));
	// Both helpers only load their parameter, so what blocks the mark is on the caller's side.
	// Storing the same value twice to %a is already too much, and the single store to %b does not
	// count because the call is in the block after it.
	EXPECT_FALSE(markByValParameters(&m));
	std::map<std::string, std::vector<bool>> marks = ByValMarks(m);
	EXPECT_EQ(marks["twice"], std::vector<bool>{false});
	EXPECT_EQ(marks["apart"], std::vector<bool>{false});
}

/* A malformed chain among its own indices is no read through the
 * parameter: followed as one, its uses would be walked for ever. */
TEST_F(VectorLoweringTest, AParameterUsedByAChainAmongItsOwnIndicesKeepsItsPointer)
{
	const char *text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %reads "reads"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%f1 = OpConstant %float 1
%v2 = OpTypeVector %float 2
%pv = OpTypePointer Function %v2
%pf = OpTypePointer Function %float
%fnp = OpTypeFunction %float %pv
%reads = OpFunction %float None %fnp
%rp = OpFunctionParameter %pv
%rl = OpLabel
%c = OpAccessChain %pf %rp %c
%rv = OpLoad %float %c
OpReturnValue %rv
OpFunctionEnd
%main = OpFunction %void None %fn
%entry = OpLabel
%a = OpVariable %pv Function
%z = OpCompositeConstruct %v2 %f1 %f1
OpStore %a %z
%r = OpFunctionCall %float %reads %a
OpReturn
OpFunctionEnd
)";
	// The chain %c lists itself as its own index, so following its uses leads back to the chain
	// again.
	ASSERT_TRUE(Read(Assembly(text, false)));
	// The caller stores %a once, in the same block and ahead of the call, and the vector is small.
	// The chain is therefore the one thing that keeps this parameter from being marked, and the
	// test also shows that the pass comes to an end.
	EXPECT_FALSE(markByValParameters(&m));
	EXPECT_EQ(ByValMarks(m)["reads"], std::vector<bool>{false});
}

} // namespace
