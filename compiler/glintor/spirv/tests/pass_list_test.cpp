/*
 * The pass list: its 57 names and passes in order, and a run that stops at
 * the first pass that rejects the compile.
 */
#include "bil_pass_list.h"
#include "spirv/passes/bil_acceleration_structures.h"
#include "spirv/passes/bil_any_hit.h"
#include "spirv/passes/bil_arrayed_interface.h"
#include "spirv/passes/bil_attachment_reads.h"
#include "spirv/passes/bil_buffer_blocks.h"
#include "spirv/passes/bil_builtin_varyings.h"
#include "spirv/passes/bil_byval_parameters.h"
#include "spirv/passes/bil_coherence.h"
#include "spirv/passes/bil_extra_hw_symbols.h"
#include "spirv/passes/bil_finalise_consts.h"
#include "spirv/passes/bil_image_operations.h"
#include "spirv/passes/bil_interface_blocks.h"
#include "spirv/passes/bil_matrix_layout.h"
#include "spirv/passes/bil_memory_bools.h"
#include "spirv/passes/bil_memory_classes.h"
#include "spirv/passes/bil_output_initialisers.h"
#include "spirv/passes/bil_patch_constants.h"
#include "spirv/passes/bil_payloads.h"
#include "spirv/passes/bil_ray_queries.h"
#include "spirv/passes/bil_rename_passes.h"
#include "spirv/passes/bil_sample_range_expansion.h"
#include "spirv/passes/bil_struct_reorder.h"
#include "spirv/passes/bil_uniform_blocks.h"
#include "spirv/passes/bil_vector_lowering.h"
#include "spirv/passes/bil_wide_coherent.h"
#include "spirv/passes/bil_work_items.h"
#include "spirv/passes/bil_zslice.h"
#include "spirv_fixture.h"

namespace
{

// Holds the pass table to its order and then runs it on a small module. PassClient answers two
// client hooks from plain fields, and Scratch installs one as its module's client and offers
// helpers to build types, variables and instructions by hand. One test pins each table row by name
// and by function, and another the execution model of a module that has no entry point. The last
// builds a module that one pass must reject and reads from what is left in it how far the run got.
class PassClient : public TestClient
{
  public:
	// The hooks read these fields at the moment they are called, so a test may change them after
	// the Scratch is built, up to the call of BILRunPassList.
	uint8_t forcePreserve = 0;
	uint32_t zSlice = 0;
	uint8_t ForceSignedZeroInfNanPreserve() override { return forcePreserve; }
	uint32_t ZSliceMode() override { return zSlice; }
};

/* One module with its own client, built through the fixture's helpers. */
class Scratch : public SpirvModuleTest
{
  public:
	PassClient passClient;
	// Stays null when the Scratch is built with BILModelNone, so a test that needs the entry point
	// has to ask for a real model.
	BILEntryPoint *entry = nullptr;

	// The client is in place before the entry point is built. BILModelNone skips the entry point,
	// which leaves the bare module that the kernel test needs.
	explicit Scratch(uint32_t model)
	{
		m.client = &passClient;
		if (model != BILModelNone)
		{
			entry = EntryPoint(model);
		}
	}
	// GoogleTest declares TestBody pure virtual. The empty override lets a test create a Scratch
	// as an ordinary local object; the framework does not run that object, so it calls no SetUp or
	// TearDown on it either.
	void TestBody() override {}
	using SpirvModuleTest::Bool;
	using SpirvModuleTest::Float;
	using SpirvModuleTest::Function;
	using SpirvModuleTest::Int;
	using SpirvModuleTest::m;
	using SpirvModuleTest::Ptr;
	using SpirvModuleTest::Uint;
	using SpirvModuleTest::Variable;
	using SpirvModuleTest::Vec;
	using SpirvModuleTest::Void;

	// Builds a map that holds one decoration. The values become literal operands in the order
	// given, and the empty default suits decorations that carry no operand, such as Block.
	static BILDecorationMap With(uint32_t decoration, std::vector<uint32_t> values = {})
	{
		BILOperandList operands;
		for (uint32_t value : values)
		{
			operands.push_back(L(value));
		}
		BILDecorationMap map;
		map.Set(decoration, operands);
		return map;
	}
	// The decoration goes on the struct itself. Its one member has an empty name and an empty
	// decoration map, so the struct carries no member offset.
	BILType *BlockStruct(uint32_t decoration, BILType *member)
	{
		return m.CreateStructType({member}, {""}, {BILDecorationMap()}, With(decoration));
	}
	BILInstruction *Inst(uint32_t opcode, BILType *type, const BILOperandList &operands)
	{
		return m.CreateInstruction(opcode, type, operands);
	}
	// Loads the variable once and drops the result, which is enough to give the variable an
	// operand use. The same pointer comes back, so the call can wrap the one that creates the
	// variable.
	BILVariable *Used(BILVariable *variable)
	{
		Inst(BILOpLoad, variable->PointeeType(), Ops({N(variable)}));
		return variable;
	}
	// Changes the variable in place and returns it. Unlike With, which makes a map for a type
	// still to be created, it works on a node that already exists.
	BILVariable *Decorated(BILVariable *variable, uint32_t decoration, std::vector<uint32_t> values = {})
	{
		BILOperandList operands;
		for (uint32_t value : values)
		{
			operands.push_back(L(value));
		}
		variable->SetDecoration(decoration, operands);
		return variable;
	}
	BILExtInstSet *Set(const char *name)
	{
		BILExtInstSet *set = new BILExtInstSet(name);
		m.AddNode(set, 0);
		return set;
	}
	BILType *Image(uint32_t dim) { return Float()->GetImageType(dim, 0, 0, 0, 2, 0, 0); }
};

// The names are written out here instead of being taken from the table, so a pass that is added,
// dropped or moved fails the test until this list is changed with it.
TEST(BILPassList, HasItsFiftySevenNamesInOrder)
{
	const char *names[] = {
		"forceSignedZeroInfNanPreserve()",
		"removeNonSemanticInsts()",
		"renamePushConstant()",
		"renameTessControlInvocationId()",
		"renameShaderRecord()",
		"specialiseConsts()",
		"finaliseConsts()",
		"standaloneAnyHitTransform()",
		"changeSSBOStorageClass()",
		"rewriteXfbOffsets()",
		"rewriteAliasedWorkgroupStorage()",
		"rewriteCoherentAndVolatileDecorations()",
		"propagateBarrierCoherence()",
		"expandWideCoherentLoadsAndStores()",
		"createAlignedAndRowMajorMatrixTypes()",
		"addExtraHWSymbols()",
		"reorderBlocksByOffset()",
		"flattenInputOutputBlocks()",
		"splitOutputs()",
		"initialisePosition()",
		"initialisePointSize()",
		"markPositionAsInvariant()",
		"initialiseXfbOutputs()",
		"padInputOutputVariables()",
		"rewriteVertexBuiltinsAsVaryings()",
		"addClipCullOutputs()",
		"rewriteVariableAdconInitialisers()",
		"rewriteOutputInitialisers()",
		"rewriteColumnsOfRowMajorMatrices()",
		"rewriteUniformAndWorkgroupBools()",
		"rewriteSpilledUniformBlocks()",
		"rewriteVariableCountUniformBlockArrays()",
		"splitUniformBlockArrays()",
		"rewriteSubDWordInputsOutputs()",
		"rewriteUnalignedVectorLoadAndStore()",
		"markOpSampleImageAsRelaxed()",
		"boundsCheckImageOps()",
		"rewriteImageQuerySize()",
		"rewriteInputAttachmentReads()",
		"rewriteDepthAttachmentReads()",
		"sampleRangeExpansion()",
		"rewriteArrayedInputsAndOutputs()",
		"rewriteVectorElementLoadsAndStores()",
		"rewriteWorkItemBuiltins()",
		"rewritePatchConstantAccesses()",
		"initTessLevels()",
		"rewriteCopyMemoryAsLoadStore()",
		"rewriteStructIntrinsics()",
		"rewriteAccelerationStructureVars()",
		"makeAllRayQueriesPrivate()",
		"mergeAmbiguousRayQueries()",
		"numberRays()",
		"rewritePayloads()",
		"moveBufferBlocksToMemory()",
		"addPtrCheckForTexelPointers()",
		"markByValParameters()",
		"addZSliceFor2DViewOf3D()",
	};
	// Stops the build when the two lengths differ. Without it the loop below could read past the
	// end of names once BILPassCount had grown.
	static_assert(sizeof(names) / sizeof(names[0]) == BILPassCount, "57 names");
	for (size_t i = 0; i < BILPassCount; i++)
	{
		// Compares the text, not the pointers. The message counts places from 1 while the table
		// counts from 0: rewriteDepthAttachmentReads, at index 39, is reported as place 40.
		EXPECT_STREQ(BILPassList[i].name, names[i]) << "place " << i + 1;
		EXPECT_NE(BILPassList[i].run, nullptr);
	}
	// A row can carry the right name and still point at another pass, so the functions are pinned
	// as well. The lines are not sorted, but each index from 0 to 56 occurs once; a pass put in
	// the middle shifts the index of those after it.
	EXPECT_EQ(BILPassList[0].run, &forceSignedZeroInfNanPreserve);
	EXPECT_EQ(BILPassList[1].run, &removeNonSemanticInsts);
	EXPECT_EQ(BILPassList[2].run, &renamePushConstant);
	EXPECT_EQ(BILPassList[3].run, &renameTessControlInvocationId);
	EXPECT_EQ(BILPassList[4].run, &renameShaderRecord);
	EXPECT_EQ(BILPassList[5].run, &specialiseConsts);
	EXPECT_EQ(BILPassList[17].run, &flattenInputOutputBlocks);
	EXPECT_EQ(BILPassList[18].run, &splitOutputs);
	EXPECT_EQ(BILPassList[19].run, &initialisePosition);
	EXPECT_EQ(BILPassList[20].run, &initialisePointSize);
	EXPECT_EQ(BILPassList[22].run, &initialiseXfbOutputs);
	EXPECT_EQ(BILPassList[23].run, &padInputOutputVariables);
	EXPECT_EQ(BILPassList[24].run, &rewriteVertexBuiltinsAsVaryings);
	EXPECT_EQ(BILPassList[25].run, &addClipCullOutputs);
	EXPECT_EQ(BILPassList[26].run, &rewriteVariableAdconInitialisers);
	EXPECT_EQ(BILPassList[27].run, &rewriteOutputInitialisers);
	EXPECT_EQ(BILPassList[33].run, &rewriteSubDWordInputsOutputs);
	EXPECT_EQ(BILPassList[41].run, &rewriteArrayedInputsAndOutputs);
	EXPECT_EQ(BILPassList[44].run, &rewritePatchConstantAccesses);
	EXPECT_EQ(BILPassList[45].run, &initTessLevels);
	EXPECT_EQ(BILPassList[15].run, &addExtraHWSymbols);
	EXPECT_EQ(BILPassList[21].run, &markPositionAsInvariant);
	EXPECT_EQ(BILPassList[53].run, &moveBufferBlocksToMemory);
	EXPECT_EQ(BILPassList[42].run, &rewriteVectorElementLoadsAndStores);
	EXPECT_EQ(BILPassList[43].run, &rewriteWorkItemBuiltins);
	EXPECT_EQ(BILPassList[46].run, &rewriteCopyMemoryAsLoadStore);
	EXPECT_EQ(BILPassList[47].run, &rewriteStructIntrinsics);
	EXPECT_EQ(BILPassList[55].run, &markByValParameters);
	EXPECT_EQ(BILPassList[14].run, &createAlignedAndRowMajorMatrixTypes);
	EXPECT_EQ(BILPassList[28].run, &rewriteColumnsOfRowMajorMatrices);
	EXPECT_EQ(BILPassList[29].run, &rewriteUniformAndWorkgroupBools);
	EXPECT_EQ(BILPassList[13].run, &expandWideCoherentLoadsAndStores);
	EXPECT_EQ(BILPassList[11].run, &rewriteCoherentAndVolatileDecorations);
	EXPECT_EQ(BILPassList[12].run, &propagateBarrierCoherence);
	EXPECT_EQ(BILPassList[16].run, &reorderBlocksByOffset);
	EXPECT_EQ(BILPassList[34].run, &rewriteUnalignedVectorLoadAndStore);
	EXPECT_EQ(BILPassList[8].run, &changeSSBOStorageClass);
	EXPECT_EQ(BILPassList[9].run, &rewriteXfbOffsets);
	EXPECT_EQ(BILPassList[10].run, &rewriteAliasedWorkgroupStorage);
	EXPECT_EQ(BILPassList[6].run, &finaliseConsts);
	EXPECT_EQ(BILPassList[7].run, &standaloneAnyHitTransform);
	EXPECT_EQ(BILPassList[30].run, &rewriteSpilledUniformBlocks);
	EXPECT_EQ(BILPassList[31].run, &rewriteVariableCountUniformBlockArrays);
	EXPECT_EQ(BILPassList[32].run, &splitUniformBlockArrays);
	EXPECT_EQ(BILPassList[35].run, &markOpSampleImageAsRelaxed);
	EXPECT_EQ(BILPassList[36].run, &boundsCheckImageOps);
	EXPECT_EQ(BILPassList[37].run, &rewriteImageQuerySize);
	EXPECT_EQ(BILPassList[54].run, &addPtrCheckForTexelPointers);
	EXPECT_EQ(BILPassList[38].run, &rewriteInputAttachmentReads);
	EXPECT_EQ(BILPassList[39].run, &rewriteDepthAttachmentReads);
	EXPECT_EQ(BILPassList[40].run, &sampleRangeExpansion);
	EXPECT_EQ(BILPassList[56].run, &addZSliceFor2DViewOf3D);
	EXPECT_EQ(BILPassList[48].run, &rewriteAccelerationStructureVars);
	EXPECT_EQ(BILPassList[49].run, &makeAllRayQueriesPrivate);
	EXPECT_EQ(BILPassList[50].run, &mergeAmbiguousRayQueries);
	EXPECT_EQ(BILPassList[51].run, &numberRays);
	EXPECT_EQ(BILPassList[52].run, &rewritePayloads);
}

// Asking a module without an entry point for its execution model has to give an answer too, and
// that answer is Kernel.
TEST(BILPassList, AModuleWithoutEntryPointCountsAsAKernel)
{
	Scratch none(BILModelNone);
	EXPECT_EQ(none.m.ExecutionModel(), static_cast<uint32_t>(BILModelKernel));
}

// Three places in the table matter here: pass 3 renames the push constant, pass 40 rejects the
// module, and pass 57 would reject it as well. One error together with the new name shows that the
// run began at the front and ended at pass 40.
TEST(BILPassList, TheRunStopsAtTheFirstPassThatRejects)
{
	Scratch compute(BILModelGLCompute);
	// The marker for the start of the run: renamePushConstant gives it the name that the last
	// check looks for.
	compute.Variable(compute.Int(), BILStoragePushConstant);
	BILVariable *block =
		compute.Used(compute.Variable(compute.BlockStruct(BILDecorationBlock, compute.Int()), BILStorageUniform));
	// With a descriptor set, a binding and a use, the block is a complete uniform buffer for the
	// passes that run before the one meant to reject.
	compute.Decorated(block, BILDecorationDescriptorSet, {0});
	compute.Decorated(block, BILDecorationBinding, {1});
	/* Pass 40 refuses a read outside any block; pass 57 would refuse the
	 * z-slice mode 2 too, had the run gone on. */
	compute.Inst(BILOpDepthAttachmentReadEXT, compute.Float(), Ops({}));
	// Set after the module is built, which works because ZSliceMode reads the field when it is
	// called.
	compute.passClient.zSlice = 2;
	EXPECT_FALSE(BILRunPassList(&compute.m));
	// A second error would mean that the run went on to pass 57. The check is an ASSERT because
	// the next line reads errors[0].
	ASSERT_EQ(compute.m.errors.size(), 1u);
	EXPECT_NE(compute.m.errors[0].find("attachment read"), std::string::npos) << compute.m.errors[0];
	// Looks the variable up by storage class, so a missed rename shows as a wrong name and not as
	// a variable that cannot be found.
	EXPECT_EQ(compute.m.FindVariableByStorageClass(BILStoragePushConstant)->name, "::ZUL::PushConstant")
		<< "the passes before it ran";
}

} // namespace
