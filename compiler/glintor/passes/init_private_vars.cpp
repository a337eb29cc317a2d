/*
 * Zero-initialisation of private variables. Each alloca gets one store of
 * the null value of its whole type right after itself, so an alloca outside
 * the entry block is reset every time it runs, and an aggregate is written
 * in one store rather than per element.
 */
#include "passes/init_private_vars.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/preserved_analyses.h"

using namespace llvm;

const char *const INIT_PRIVATE_VARS_METADATA = "__gpu.init_private_vars";

PreservedAnalyses InitPrivateVarsPass::run(Function &function, FunctionAnalysisManager &)
{
	Module &module = *function.getParent();
	if (module.getNamedMetadata(INIT_PRIVATE_VARS_METADATA) == nullptr)
		return PreservedAnalyses::all();

	SmallVector<AllocaInst *, 4> slots;
	for (BasicBlock &block : function)
		for (Instruction &instruction : block)
			if (auto *slot = dyn_cast<AllocaInst>(&instruction))
				slots.push_back(slot);
	if (slots.empty())
		return PreservedAnalyses::all();

	const DataLayout &layout = module.getDataLayout();
	for (AllocaInst *slot : slots)
	{
		Type *type = slot->getAllocatedType();
		Instruction *next = slot->getNextNode();
		auto *store = new StoreInst(Constant::getNullValue(type), slot, false, layout.getABITypeAlign(type));
		store->insertAfter(slot);
		if (next != nullptr)
			store->setDebugLoc(next->getDebugLoc());
	}
	return PreservedCFGAndAPIInfo();
}
