/*
 * AtomicFuncSupportPass: rewrites the calls of the OpenCL 2.0 atomic
 * functions (atomic_load, atomic_store, atomic_exchange, atomic_fetch_*,
 * atomic_compare_exchange_*, atomic_flag_*, atomic_init) into LLVM atomic
 * instructions whose orderings and scopes come from the calls' constant
 * operands. The declarations stay.
 */
#ifndef GLINTOR_BUILTINS_ATOMIC_FUNC_SUPPORT_PASS_H
#define GLINTOR_BUILTINS_ATOMIC_FUNC_SUPPORT_PASS_H

#include <llvm/IR/PassManager.h>

class AtomicFuncSupportPass : public llvm::PassInfoMixin<AtomicFuncSupportPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_BUILTINS_ATOMIC_FUNC_SUPPORT_PASS_H */
