/*
 * Goes from a built-in id to its record by walking the resource table, from the record to its
 * global by the name made from the symbol id, and from the global to its anchor call by walking
 * its users. A null global is accepted and gives no call, so the lookups can be chained for a
 * built-in the shader lacks.
 */
#include "glsl/stages/builtin_globals.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/resource_names.h"
#include "glsl/sema/symbol_records.h"

static const llvm::StringRef ANCHOR_PREFIX = "ZUL::Anchor";

GLSLResourceRecord *LookupBuiltinRecord(const GLSLResourceTable &table, uint32_t builtinId, GLSLVariableSymbol **symbol)
{
	for (const auto &entry : table.firstMap)
	{
		auto *variable = static_cast<GLSLVariableSymbol *>(entry.second->symbol);
		// The kind is tested before the built-in id is read, as a record's symbol may be of
		// another kind.
		if (variable != nullptr && variable->eKind == GLSL_SYMBOL_VARIABLE &&
		    variable->ui32BuiltInVariableId == builtinId)
		{
			if (symbol != nullptr)
			{
				*symbol = variable;
			}
			return entry.second.get();
		}
	}
	return nullptr;
}

llvm::GlobalVariable *FindBuiltinGlobal(llvm::Module &module, const GLSLResourceTable &table, uint32_t builtinId)
{
	const GLSLResourceRecord *record = LookupBuiltinRecord(table, builtinId);
	if (record == nullptr)
	{
		return nullptr;
	}
	return module.getGlobalVariable(MakeInternalVariableName(record->symbolId), true);
}

llvm::CallInst *FindAnchorCall(llvm::GlobalVariable *global)
{
	if (global == nullptr)
	{
		return nullptr;
	}
	for (llvm::User *user : global->users())
	{
		// Direct users only: a call that takes the global through a cast is not seen.
		auto *call = llvm::dyn_cast<llvm::CallInst>(user);
		llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
		if (callee != nullptr && callee->getName().startswith(ANCHOR_PREFIX))
		{
			return call;
		}
	}
	return nullptr;
}

bool EraseAnchorCall(llvm::GlobalVariable *global)
{
	llvm::CallInst *call = FindAnchorCall(global);
	if (call == nullptr)
	{
		return false;
	}
	// The call's own result must have no uses left here.
	call->eraseFromParent();
	return true;
}
