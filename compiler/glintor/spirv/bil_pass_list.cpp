/*
 * Defines the ordered table of passes over a BILModule and the loop that runs it. Each entry pairs
 * a function with its printable name, and the passes work on the same module in turn, so each one
 * sees what the earlier ones left behind. Control goes straight down the table until the end or
 * until the module reports errors. The module's error state is the channel by which a pass stops
 * the run, as the loop takes no result from the pass itself.
 */
#include "bil_pass_list.h"

#include "bil_module.h"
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

// Position in the table is execution order, so moving a row changes which form of the module the
// passes after it receive. BILPassCount has to match the number of rows: an extra row does not
// compile, while a missing one leaves a value-initialised entry at the end that the loop would
// still try to run. The text repeats the function's name by hand, so renaming a pass means
// changing both halves of its row.
const BILPassEntry BILPassList[BILPassCount] = {
	{&forceSignedZeroInfNanPreserve, "forceSignedZeroInfNanPreserve()"},
	{&removeNonSemanticInsts, "removeNonSemanticInsts()"},
	{&renamePushConstant, "renamePushConstant()"},
	{&renameTessControlInvocationId, "renameTessControlInvocationId()"},
	{&renameShaderRecord, "renameShaderRecord()"},
	{&specialiseConsts, "specialiseConsts()"},
	{&finaliseConsts, "finaliseConsts()"},
	{&standaloneAnyHitTransform, "standaloneAnyHitTransform()"},
	{&changeSSBOStorageClass, "changeSSBOStorageClass()"},
	{&rewriteXfbOffsets, "rewriteXfbOffsets()"},
	{&rewriteAliasedWorkgroupStorage, "rewriteAliasedWorkgroupStorage()"},
	{&rewriteCoherentAndVolatileDecorations, "rewriteCoherentAndVolatileDecorations()"},
	{&propagateBarrierCoherence, "propagateBarrierCoherence()"},
	{&expandWideCoherentLoadsAndStores, "expandWideCoherentLoadsAndStores()"},
	{&createAlignedAndRowMajorMatrixTypes, "createAlignedAndRowMajorMatrixTypes()"},
	{&addExtraHWSymbols, "addExtraHWSymbols()"},
	{&reorderBlocksByOffset, "reorderBlocksByOffset()"},
	{&flattenInputOutputBlocks, "flattenInputOutputBlocks()"},
	{&splitOutputs, "splitOutputs()"},
	{&initialisePosition, "initialisePosition()"},
	{&initialisePointSize, "initialisePointSize()"},
	{&markPositionAsInvariant, "markPositionAsInvariant()"},
	{&initialiseXfbOutputs, "initialiseXfbOutputs()"},
	{&padInputOutputVariables, "padInputOutputVariables()"},
	{&rewriteVertexBuiltinsAsVaryings, "rewriteVertexBuiltinsAsVaryings()"},
	{&addClipCullOutputs, "addClipCullOutputs()"},
	{&rewriteVariableAdconInitialisers, "rewriteVariableAdconInitialisers()"},
	{&rewriteOutputInitialisers, "rewriteOutputInitialisers()"},
	{&rewriteColumnsOfRowMajorMatrices, "rewriteColumnsOfRowMajorMatrices()"},
	{&rewriteUniformAndWorkgroupBools, "rewriteUniformAndWorkgroupBools()"},
	{&rewriteSpilledUniformBlocks, "rewriteSpilledUniformBlocks()"},
	{&rewriteVariableCountUniformBlockArrays, "rewriteVariableCountUniformBlockArrays()"},
	{&splitUniformBlockArrays, "splitUniformBlockArrays()"},
	{&rewriteSubDWordInputsOutputs, "rewriteSubDWordInputsOutputs()"},
	{&rewriteUnalignedVectorLoadAndStore, "rewriteUnalignedVectorLoadAndStore()"},
	{&markOpSampleImageAsRelaxed, "markOpSampleImageAsRelaxed()"},
	{&boundsCheckImageOps, "boundsCheckImageOps()"},
	{&rewriteImageQuerySize, "rewriteImageQuerySize()"},
	{&rewriteInputAttachmentReads, "rewriteInputAttachmentReads()"},
	{&rewriteDepthAttachmentReads, "rewriteDepthAttachmentReads()"},
	{&sampleRangeExpansion, "sampleRangeExpansion()"},
	{&rewriteArrayedInputsAndOutputs, "rewriteArrayedInputsAndOutputs()"},
	{&rewriteVectorElementLoadsAndStores, "rewriteVectorElementLoadsAndStores()"},
	{&rewriteWorkItemBuiltins, "rewriteWorkItemBuiltins()"},
	{&rewritePatchConstantAccesses, "rewritePatchConstantAccesses()"},
	{&initTessLevels, "initTessLevels()"},
	{&rewriteCopyMemoryAsLoadStore, "rewriteCopyMemoryAsLoadStore()"},
	{&rewriteStructIntrinsics, "rewriteStructIntrinsics()"},
	{&rewriteAccelerationStructureVars, "rewriteAccelerationStructureVars()"},
	{&makeAllRayQueriesPrivate, "makeAllRayQueriesPrivate()"},
	{&mergeAmbiguousRayQueries, "mergeAmbiguousRayQueries()"},
	{&numberRays, "numberRays()"},
	{&rewritePayloads, "rewritePayloads()"},
	{&moveBufferBlocksToMemory, "moveBufferBlocksToMemory()"},
	{&addPtrCheckForTexelPointers, "addPtrCheckForTexelPointers()"},
	{&markByValParameters, "markByValParameters()"},
	{&addZSliceFor2DViewOf3D, "addZSliceFor2DViewOf3D()"},
};

// Returns true once the whole table has run without errors. A BILInternalError thrown by a pass is
// not caught here and goes on to the caller, so failure can arrive either as false or as an
// exception.
bool BILRunPassList(BILModule *module)
{
	for (const BILPassEntry &entry : BILPassList)
	{
		entry.run(module);
		// Checked after each pass so that later ones do not work on a module already known to be
		// bad. If renamePushConstant, the third row, records an error, the first three passes have
		// run and renameTessControlInvocationId does not. Errors present on entry are noticed only
		// after the first pass.
		if (module->HasErrors())
		{
			// Changes made so far stay in the module; nothing is rolled back, so after false it is
			// partly transformed.
			return false;
		}
	}
	return true;
}
