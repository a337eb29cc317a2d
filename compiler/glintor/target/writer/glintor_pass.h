/*
 * GlintorPass: writes the Uniflex program of each entry point into the
 * output record of the target machine it holds. The last pass of both pass
 * pipelines.
 */
#ifndef GLINTOR_TARGET_WRITER_GLINTOR_PASS_H
#define GLINTOR_TARGET_WRITER_GLINTOR_PASS_H

#include <llvm/IR/PassManager.h>

class QluTargetMachine;

class GlintorPass : public llvm::PassInfoMixin<GlintorPass>
{
  public:
	explicit GlintorPass(QluTargetMachine &target) : target(target) {}
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	QluTargetMachine &target;
};

#endif /* GLINTOR_TARGET_WRITER_GLINTOR_PASS_H */
