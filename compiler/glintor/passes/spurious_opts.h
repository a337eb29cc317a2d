/*
 * EliminateSpuriousOptsPass: undoes sequences that LLVM's canonical forms
 * and the built-in expansions leave behind and that are expensive or
 * pointless on the 32-bit target (shift pairs, lane round trips, conversion
 * round trips, masks of shift amounts, null compares of known objects, a dot
 * product followed by its accumulation, cache-configured global accesses).
 */
#ifndef GLINTOR_PASSES_SPURIOUS_OPTS_H
#define GLINTOR_PASSES_SPURIOUS_OPTS_H

#include <llvm/IR/PassManager.h>

class EliminateSpuriousOptsPass : public llvm::PassInfoMixin<EliminateSpuriousOptsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_SPURIOUS_OPTS_H */
