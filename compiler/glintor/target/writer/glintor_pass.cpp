/*
 * GlintorPass: the module conversion. One writer per run converts the
 * enqueued kernels and then the entry points, each into the next record of
 * the output that the caller hung on the target machine; nothing outlives
 * the run except what went into that output.
 *
 * The shader roads hand over a record of their own, allocated on its own so
 * that GLSLFreeComputeKernel can release it: the writer fills that record
 * rather than replacing it. The OpenCL road gets one array for all kernels,
 * released as one block by its driver.
 */
#include "target/writer/glintor_pass.h"

#include <cstdlib>
#include <memory>

#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/compile_failure.h"
#include "passes/pointer_info.h"
#include "target/debuginfo/debug_builder.h"
#include "target/medium_precision.h"
#include "target/qlu_target_machine.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"
#include "target/writer/program_globals.h"

/* Binding groups of internal globals, by address space. */
constexpr unsigned RESOURCE_BINDING_SPACE = 10;
constexpr unsigned STORAGE_BUFFER_SPACE = QLU_AS_GLOBAL;
constexpr unsigned COHERENT_STORAGE_BUFFER_SPACE = 11;

/* The records the output functions go into. */
static void ProvideRecords(GlintorProgramOutput &output, uint32_t apiKind, size_t count)
{
	if (apiKind != API_KIND_OPENCL)
	{
		/* The caller's own record, or one on its own when it gave none. */
		if (output.psRecords == nullptr)
		{
			output.psRecords = AllocateZeroedOrDie<ComputeKernelRecord>(1);
		}
		return;
	}
	output.psRecords = AllocateZeroedOrDie<ComputeKernelRecord>(count);
}

llvm::PreservedAnalyses GlintorPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses)
{
	RestoreMediumPrecisionMarks(module);
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	GlintorProgramOutput *output = target.writerOptions.output;
	size_t count = api.Kernels.size();
	if (count == 0 || output == nullptr)
	{
		return llvm::PreservedAnalyses::all();
	}
	ProvideRecords(*output, api.ApiKind, count);
	output->ui32RecordCount = 0;

	PointerInfoCache pointers;
	pointers.Init(module, api);
	GlintorWriterSettings settings;
	settings.apiKind = api.ApiKind;
	settings.stage = api.Stage;
	settings.addressing32Bit = target.writerOptions.addressing32Bit != 0;
	settings.unsafeMath = target.Options.UnsafeFPMath;
	settings.allWorkItemIds = target.writerOptions.allWorkItemIds != 0;
	settings.coefficientUpdate = target.writerOptions.coefficientUpdate != 0;
	settings.debugInformation = target.writerOptions.debugInformation != 0;
	settings.reserveLocalMemory = target.writerOptions.reserveLocalMemory != 0;
	settings.localMemoryGranularity = target.writerOptions.localMemoryGranularity;
	GlintorWriter writer(module, settings, pointers);
	writer.SetAPIInfo(&api);
	if (api.ApiKind == API_KIND_GLSL || api.ApiKind == API_KIND_SPIRV)
	{
		GroupGlobalsBySlot(module, RESOURCE_BINDING_SPACE, RESOURCE_BINDING_SPACE, writer.resourceGroups.storage);
		if (api.ApiKind == API_KIND_GLSL)
		{
			GroupGlobalsBySlot(module, STORAGE_BUFFER_SPACE, COHERENT_STORAGE_BUFFER_SPACE,
			                   writer.resourceGroups.buffers);
		}
	}
	/* The module's debug entries are collected before any function is
	 * translated; each record's export reads them and the writer's tables. */
	std::unique_ptr<UniflexDebugBuilder> debug;
	if (settings.debugInformation)
	{
		debug = std::make_unique<UniflexDebugBuilder>(&module);
		debug->apiKind = api.ApiKind;
		debug->pointerInfo = &pointers;
		debug->callGraph = &writer.GetCallGraph();
		debug->writer = &writer;
		debug->BuildModuleEntries();
		writer.debugBuilder = debug.get();
	}
	if (api.ApiKind == API_KIND_OPENCL)
	{
		LayOutProgramScopeGlobals(writer, module, target.writerOptions, *output);
	}

	/* A shader road supplies one record: a module with more output
	 * functions than that cannot be written into it. */
	bool fits = api.ApiKind == API_KIND_OPENCL || count == 1;
	if (HasCompileFailed(module) || !fits)
	{
		/* An earlier pass left the module incomplete: every function takes
		 * its record, and every record stays empty. */
		for (size_t i = 0; i < (fits ? count : 1); ++i)
		{
			NextKernelRecord(writer, output);
		}
		return llvm::PreservedAnalyses::all();
	}
	writer.ConvertFunctions(api.EnqueuedKernels, output);
	FunctionSet entries;
	for (llvm::Function *function : api.EntryPoints)
	{
		if (!api.EnqueuedKernels.count(function))
		{
			entries.insert(function);
		}
	}
	writer.ConvertFunctions(entries, output);
	return llvm::PreservedAnalyses::all();
}
