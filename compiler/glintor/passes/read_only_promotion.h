/*
 * Memory that is only ever read moves into the constant address space,
 * whose reads take the hardware's constant path: pointer arguments of
 * entry functions (PromoteReadOnlyArgsPass), globals
 * (GlobalPromoteReadOnlyPass) and local aggregates filled by one constant
 * store (AllocaPromoteReadOnlyPass).
 */
#ifndef GLINTOR_PASSES_READ_ONLY_PROMOTION_H
#define GLINTOR_PASSES_READ_ONLY_PROMOTION_H

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/PassManager.h>

/* Whether every use of the pointer, followed through address computations,
 * address-space casts and phis, only reads: loads and comparisons with
 * null. Anything else (a store, a call, a bit-cast, a select, an escape
 * through ptrtoint, insertvalue or a stored pointer) disqualifies it. */
bool IsReadOnlyPointer(llvm::Value *pointer, llvm::SmallPtrSetImpl<const llvm::Value *> &visited);

class PromoteReadOnlyArgsPass : public llvm::PassInfoMixin<PromoteReadOnlyArgsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

class GlobalPromoteReadOnlyPass : public llvm::PassInfoMixin<GlobalPromoteReadOnlyPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

class AllocaPromoteReadOnlyPass : public llvm::PassInfoMixin<AllocaPromoteReadOnlyPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_READ_ONLY_PROMOTION_H */
