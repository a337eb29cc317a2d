/*
 * CoeffOptPass: asynchronous copies into local memory that every
 * work-group makes once before its first barrier, with operands that do
 * not depend on the work-item, move from the entry point into its
 * coefficient update task, which the back end runs once per work-group
 * before the work-items.
 */
#ifndef GLINTOR_PASSES_COEFF_OPT_H
#define GLINTOR_PASSES_COEFF_OPT_H

#include <llvm/IR/PassManager.h>
#include <llvm/IR/ValueMap.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

namespace llvm
{
class CallGraph;
}

struct APIInfo;
class PointerInfoCache;

class CoeffOptPass : public llvm::PassInfoMixin<CoeffOptPass>
{
  public:
	/* With forceTasks every qualifying entry point gets a task, whatever its
	 * group size and even when nothing moves into it. */
	explicit CoeffOptPass(bool forceTasks = false) : forceTasks(forceTasks) {}
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	bool forceTasks;
};

bool ExtractCoefficientUpdates(llvm::Function &function, const APIInfo &api, const llvm::CallGraph &graph,
                               PointerInfoCache &pointers, bool forceTasks);
/* Where moved code goes in the entry point's task, made on first need. */
llvm::Instruction *GetOrCreateCoefficientUpdateTask(llvm::Function &function);
void RemapOperands(llvm::Instruction *instruction, llvm::ValueToValueMapTy &map);

#endif /* GLINTOR_PASSES_COEFF_OPT_H */
