/*
 * Services of the Uniflex writer that are declared but not built yet. Each
 * fails loudly: it puts its name in the module's list of pending passes
 * (passes/compile_failure.h) and writes no program, so the compile fails.
 */
#include <cstdlib>

#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include "passes/compile_failure.h"
#include "passes/pointer_info.h"
#include "target/writer/debug_entries.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"
#include "target/writer/record_tables.h"

UniflexDebugEntry *CreatePipeMemberDebugEntry(UniflexDebugInfoBuilder &, llvm::StringRef, int32_t, int32_t)
{
	/* No builder exists before the writer's debug information does. */
	ReportCompileFailure("internal error: the writer's debug information is not built yet");
	return nullptr;
}

/* Translations of later instruction families. Each leaves the entry
 * function without a program and names itself in the pending list. */

void GlintorWriter::TranslateControlPointAccess(llvm::Instruction &)
{
	MarkPending("TranslateControlPointAccess");
}

bool GlintorWriter::TranslateBuiltinCall(llvm::CallInst &)
{
	/* Takes the call, so no later translator is asked as well. */
	MarkPending("TranslateBuiltinCall");
	return true;
}

void GlintorWriter::TranslateOpenCLBuiltinCall(llvm::CallInst &)
{
	MarkPending("TranslateOpenCLBuiltinCall");
}

bool GlintorWriter::TranslateTextureCall(llvm::CallInst &)
{
	MarkPending("TranslateTextureCall");
	return true;
}

void GlintorWriter::TranslateZULIntrinsicCall(llvm::CallInst &)
{
	MarkPending("TranslateZULIntrinsicCall");
}

/* The record tables and the bindings behind them. Each succeeds only where
 * its table holds nothing but the entries every record has, and otherwise
 * names itself in the pending list, which leaves the record empty. */

void BindKernelArguments(GlintorWriter &writer, llvm::Function &kernel)
{
	if (!kernel.arg_empty())
	{
		writer.MarkPending("BindKernelArguments");
	}
}

/* Whether the function uses a global that a resource table would list. */
static bool UsesResourceGlobal(GlintorWriter &writer, llvm::Function &function)
{
	for (llvm::GlobalVariable &global : writer.GetModule().globals())
	{
		unsigned space = global.getAddressSpace();
		if (space != QLU_AS_PRIVATE && space != QLU_AS_CONSTANT &&
		    writer.Pointers().IsValueUsedInFunction(&global, function, writer.GetCallGraph()))
		{
			return true;
		}
	}
	return false;
}

void SetUpShaderResources(GlintorWriter &writer, llvm::Function &shader)
{
	if (UsesResourceGlobal(writer, shader))
	{
		writer.MarkPending("SetUpShaderResources");
	}
}

void SetUpLocalMemoryObjects(GlintorWriter &writer)
{
	if (!writer.LocalObjects().empty())
	{
		writer.MarkPending("SetUpLocalMemoryObjects");
	}
}

void BindCoefficientUpdateTask(GlintorWriter &writer, llvm::Function &, llvm::Function &)
{
	writer.MarkPending("BindCoefficientUpdateTask");
}

void TakeKernelArguments(GlintorWriter &writer, ComputeKernelRecord &)
{
	if (writer.CurrentFunction() != nullptr && !writer.CurrentFunction()->arg_empty())
	{
		writer.MarkPending("TakeKernelArguments");
	}
}

void BuildShaderResources(GlintorWriter &writer, ComputeKernelRecord &)
{
	if (writer.CurrentFunction() != nullptr && UsesResourceGlobal(writer, *writer.CurrentFunction()))
	{
		writer.MarkPending("BuildShaderResources");
	}
}

void BuildPrivateMemoryTable(GlintorWriter &writer, ComputeKernelRecord &record)
{
	/* Entry 0, the entry function's own need, and the spare after it. */
	auto *table = AllocateZeroedOrDie<PrivateMemoryEntry>(2);
	table[0].ui32SizeInWords = writer.Pointers().GetPrivateMemorySizeInDwords(writer.CurrentFunction());
	record.psPrivateMemory = table;
	record.ui32PrivateMemoryCount = 1;
}

void BuildLocalMemoryTable(GlintorWriter &writer, ComputeKernelRecord &record)
{
	if (!writer.MemoryObjectRegisters().empty() || !writer.LocalObjects().empty())
	{
		writer.MarkPending("BuildLocalMemoryTable");
		return;
	}
	auto *table = AllocateZeroedOrDie<LocalMemoryEntry>(1);
	table[0].ui32OffsetInWords = KERNEL_RECORD_NO_POSITION;
	record.psLocalMemory = table;
	record.ui32LocalMemoryCount = 1;
}

void BuildWorkItemPositions(GlintorWriter &writer, ComputeKernelRecord &record)
{
	for (uint16_t &position : record.aui16WorkItemPositions)
	{
		position = 0xFFFF;
	}
	record.ui32WorkGroupIdBlock = KERNEL_RECORD_NO_POSITION;
	for (uint32_t &position : record.aui32WorkGroupIdPositions)
	{
		position = KERNEL_RECORD_NO_POSITION;
	}
	record.ui32BarrierCounterPosition = KERNEL_RECORD_NO_POSITION;
	for (uint32_t slot = WORK_ITEM_SLOT_LOCAL_ID; slot < WORK_ITEM_SLOT_COUNT; ++slot)
	{
		const UniflexRegisterDesc *desc = writer.WorkItemSlotRegister(slot);
		if (desc == nullptr || desc->regType == UFREG_TYPE_TEMP || desc->regType == UFREG_TYPE_IMMEDIATE)
		{
			continue;
		}
		/* Positions need the local-memory and component layout. */
		writer.MarkPending("BuildWorkItemPositions");
		return;
	}
}

void BuildStaticConstants(GlintorWriter &writer, ComputeKernelRecord &record)
{
	bool constantBufferRegisters = false;
	for (const auto &entry : writer.GlobalDataRegisters())
	{
		constantBufferRegisters = constantBufferRegisters || entry.second->regType == UFREG_TYPE_CONST;
	}
	if (writer.RegisterClassCounter(REGCLASS_CONSTANT_DATA) != 0 || !writer.ConstantRegisters().empty() ||
	    !writer.ConstantGlobalData().empty() || constantBufferRegisters)
	{
		writer.MarkPending("BuildStaticConstants");
		return;
	}
	if (writer.Settings().apiKind == API_KIND_OPENCL && writer.Settings().allWorkItemIds)
	{
		record.ui32AllWorkItemIdsMarker = KERNEL_RECORD_ALL_WORK_ITEM_IDS;
	}
}

void BuildSamplerTable(GlintorWriter &, ComputeKernelRecord &)
{
	/* No translation fills the sampler and image tables yet: the sampling
	 * and image calls that would are themselves stand-ins. */
}

void FreeUniflexDebugEntries(UNIFLEX_DIE *first)
{
	if (first != nullptr)
	{
		ReportCompileFailure("internal error: the writer's debug entries cannot be released before they are built");
	}
}
