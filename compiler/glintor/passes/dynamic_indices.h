/*
 * LowerDynamicIndicesPass: vector elements read or written at a run-time
 * index go through memory, and shuffles with a constant mask become
 * shufflevector instructions.
 */
#ifndef GLINTOR_PASSES_DYNAMIC_INDICES_H
#define GLINTOR_PASSES_DYNAMIC_INDICES_H

#include <llvm/IR/PassManager.h>

namespace llvm
{
class GetElementPtrInst;
class Instruction;
class Value;
} // namespace llvm

bool LowerDynamicIndices(llvm::Function &function);
/* An unnamed GEP (0, index) on a pointer to an array, before the
 * instruction. */
llvm::GetElementPtrInst *CreateElementGep(llvm::Value *array, llvm::Value *index, llvm::Instruction *before);

class LowerDynamicIndicesPass : public llvm::PassInfoMixin<LowerDynamicIndicesPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_DYNAMIC_INDICES_H */
