/*
 * Services of the built-in lowering that are declared but not built yet.
 * Each fails loudly: it puts its name in the module's list of pending passes
 * (passes/compile_failure.h), so the module gets no program.
 */
#include "passes/pending.h"
#include "builtins/builtin_registry.h"
#include "builtins/math_routines.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/compile_failure.h"
#include "passes/pass_wrappers.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

void PendingBuiltinFactory(const BuiltinCallContext *context)
{
	MangledNameInfo name;
	ParseMangledName(name, context->function);
	RecordPendingPass(*context->function->getParent(), "built-in " + name.baseName.str());
}
