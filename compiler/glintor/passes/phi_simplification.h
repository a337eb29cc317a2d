/*
 * OptimisePhisPass: outside loops, phis that carry one value are replaced
 * by it, a phi of two insertions into one vector becomes a select and one
 * insertion, and the select-of-compare idioms become the target's integer
 * minimum and maximum.
 */
#ifndef GLINTOR_PASSES_PHI_SIMPLIFICATION_H
#define GLINTOR_PASSES_PHI_SIMPLIFICATION_H

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/PassManager.h>

namespace llvm
{
class PHINode;
class Value;
} // namespace llvm

class OptimisePhisPass : public llvm::PassInfoMixin<OptimisePhisPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

/* The one value (up to equivalent casts) that the phi's incoming values and
 * the phis among them carry, undefined values aside. `found` is false when
 * nothing but undefined values was seen; a conflict gives null with `found`
 * set. */
llvm::Value *GetUniqueIncomingValue(llvm::PHINode &phi, llvm::SmallPtrSetImpl<llvm::Value *> &visited, bool &found);
/* The same value reached through casts of one kind at each step. */
bool ValuesEquivalent(llvm::Value *a, llvm::Value *b);

#endif /* GLINTOR_PASSES_PHI_SIMPLIFICATION_H */
