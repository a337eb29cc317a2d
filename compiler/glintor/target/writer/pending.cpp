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

void FreeUniflexDebugEntries(UNIFLEX_DIE *first)
{
	if (first != nullptr)
	{
		ReportCompileFailure("internal error: the writer's debug entries cannot be released before they are built");
	}
}
