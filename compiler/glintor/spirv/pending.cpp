/*
 * Services of the SPIR-V front end that are declared but not built yet. Each
 * fails loudly: it leaves an internal error in the module's error list and
 * reports failure, so a compile that needs it fails instead of passing with
 * an empty result.
 */
#include "bil_compile_driver.h"
#include "bil_local_client.h"
#include "bil_module.h"
#include "bil_variable.h"
#include "translate/bil_translator.h"
#include "llvm/IR/GlobalVariable.h"

/* A tessellation-control shader's invocation id ("ZUL::InvocationId" after
 * the renaming pass) is left to the LLVM pass that runs the invocations in
 * a loop: it reads the loop counter for it. */
static bool FilledByALaterPass(const BILModule *module, const BILVariable *variable)
{
	uint32_t builtIn = 0;
	return module->ExecutionModel() == BILModelTessellationControl &&
	       variable->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn) &&
	       builtIn == static_cast<uint32_t>(BILBuiltInInvocationId);
}

/* An input nothing reads needs no value: the intersection lowering makes
 * the hit-kind input only for its type when no any-hit code reads it. */
static bool NeverRead(BILVariable *variable)
{
	for (BILUse *use : variable->OperandUses())
	{
		if (use->owner != nullptr && use->owner->kind == BILKindInstruction)
		{
			return false;
		}
	}
	return true;
}

void BILToLLVMTranslator::RejectUnfilledBuiltInInputs(const std::set<const BILVariable *> &filled)
{
	/* Acts where the set-up would: a built-in input whose global is a
	 * private one that only the set-up fills. */
	for (BILVariable *variable : module->globalVariables)
	{
		auto found = valueMap.find(variable);
		llvm::GlobalVariable *global =
			found != valueMap.end() ? llvm::dyn_cast_or_null<llvm::GlobalVariable>(found->second) : nullptr;
		if (variable->storageClass == BILStorageInput && variable->decorations.Find(BILDecorationBuiltIn) &&
		    global != nullptr && global->hasInternalLinkage() && filled.count(variable) == 0 &&
		    !FilledByALaterPass(module, variable) && !NeverRead(variable))
		{
			std::string text = "the built-in input " + variable->name + " is not translated yet";
			BILAbort(text.c_str());
		}
	}
}
