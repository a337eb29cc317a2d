/*
 * Kernels called as functions. The kernel itself stays the entry point,
 * left without callers; every use in code moves to a copy with the C
 * calling convention. Metadata naming the kernel keeps naming the kernel.
 */
#include "passes/kernel_duplication.h"

#include <llvm/ADT/SetVector.h>
#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Local.h>

#include "passes/api_info.h"
#include "passes/ir_rewrite.h"

using namespace llvm;

static void RedirectUses(Function &kernel, Function &copy)
{
	/* Not replaceAllUsesWith: that would move the metadata references too.
	 * Users first, as rewriting a constant user replaces it whole. */
	SmallSetVector<User *, 8> users(kernel.user_begin(), kernel.user_end());
	for (User *user : users)
	{
		if (isa<Constant>(user) && !isa<GlobalValue>(user))
		{
			cast<Constant>(user)->handleOperandChange(&kernel, &copy);
			continue;
		}
		for (Use &operand : user->operands())
			if (operand.get() == &kernel)
				operand.set(&copy);
	}
}

PreservedAnalyses DuplicateKernelsPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	bool changed = false;
	for (Function *kernel : api.EntryPoints)
	{
		if (kernel->isDeclaration())
			continue;
		changed |= removeUnreachableBlocks(*kernel);
		if (kernel->use_empty())
			continue;
		Function *copy = CloneFunctionWithSuffix(*kernel, "_duplicate");
		copy->setCallingConv(CallingConv::C);
		RedirectUses(*kernel, *copy);
		changed = true;
	}
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}
