/*
 * GlobalInfoUpdatePass (global_info_update.h). A built-in is still used
 * when a function named after its ZUL:: intrinsic survived the optimiser;
 * a declaration LLVM renamed (a numeric suffix) counts too.
 */
#include "glsl/passes/global_info_update.h"

#include <llvm/IR/Module.h>

#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/stages/builtin_globals.h"
#include "target/zul_intrinsics.h"

// A record with either flag is passed over by the loop in run, which leaves its used mark as it
// was.
static const uint32_t INTERNAL_RECORD_FLAGS = GLSL_RESOURCE_FLAG_INTERNAL | GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER;

llvm::Function *FindFunctionWithPrefix(llvm::Module &module, llvm::StringRef prefix)
{
	for (llvm::Function &function : module)
	{
		if (function.getName().startswith(prefix))
		{
			return &function;
		}
	}
	return nullptr;
}

static bool HasIntrinsicFunction(llvm::Module &module, uint32_t intrinsicId)
{
	const std::string name = GetZULIntrinsicName(module.getContext(), intrinsicId);
	// An empty name is refused first: every function name starts with the empty prefix, so the
	// first function of the module would count as a match.
	return !name.empty() && FindFunctionWithPrefix(module, name) != nullptr;
}

llvm::PreservedAnalyses GlobalInfoUpdatePass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	GLSLResourceTable *table = context.resourceTable;
	if (table == nullptr)
	{
		return llvm::PreservedAnalyses::all();
	}
	for (auto &entry : table->firstMap)
	{
		GLSLResourceRecord &record = *entry.second;
		// The cast is provisional: null and eKind are tested before the built-in id is read, and
		// an id of 0 means the variable is not a built-in.
		auto *symbol = static_cast<const GLSLVariableSymbol *>(record.symbol);
		if ((record.flags & INTERNAL_RECORD_FLAGS) != 0 || symbol == nullptr || symbol->eKind != GLSL_SYMBOL_VARIABLE ||
		    symbol->ui32BuiltInVariableId == 0)
		{
			continue;
		}
		uint32_t builtinId = symbol->ui32BuiltInVariableId;
		const GLSLBuiltinIntrinsicLookup intrinsic = GetBuiltinIntrinsicKind(*table, builtinId, record.symbolId);
		if (intrinsic.found && intrinsic.kind != GLSL_BUILTIN_INTRINSIC_NONE &&
		    HasIntrinsicFunction(module, intrinsic.kind))
		{
			record.flags |= GLSL_RESOURCE_FLAG_USED;
		}
	}
	// Fragment depth is also looked up by its save intrinsic, so a surviving depth write marks the
	// record whatever kind the loop's lookup gave.
	GLSLResourceRecord *fragDepth = LookupBuiltinRecord(*table, GLSL_BUILTIN_VAR_FRAG_DEPTH);
	if (fragDepth != nullptr && HasIntrinsicFunction(module, ZUL_ID_SaveFragDepth))
	{
		fragDepth->flags |= GLSL_RESOURCE_FLAG_USED;
	}
	// Only resource records change, not the IR, so every analysis stays valid.
	return llvm::PreservedAnalyses::all();
}
