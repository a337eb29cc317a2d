/*
 * The system's own analyses that RegisterTargetAnalyses puts in front of
 * LLVM's: the divergence analysis over the qlu cost model and the alias
 * analysis of the Uniflex memory model.
 */
#ifndef GLINTOR_PASSES_TARGET_ANALYSES_H
#define GLINTOR_PASSES_TARGET_ANALYSES_H

#include <memory>

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/DivergenceAnalysis.h>
#include <llvm/IR/PassManager.h>

#include "passes/uf_alias_result.h"

/* LLVM 14's GPU divergence analysis of one function (DivergenceInfo). */
class GPUDivergenceAnalysisWrapper : public llvm::AnalysisInfoMixin<GPUDivergenceAnalysisWrapper>
{
  public:
	using Result = std::unique_ptr<llvm::DivergenceInfo>;
	Result run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);

  private:
	friend llvm::AnalysisInfoMixin<GPUDivergenceAnalysisWrapper>;
	static llvm::AnalysisKey Key;
};

/* Function form, asked by the AAManager. */
class UFAliasAnalysis : public llvm::AnalysisInfoMixin<UFAliasAnalysis>
{
  public:
	using Result = UFAliasResult;
	Result run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);

  private:
	friend llvm::AnalysisInfoMixin<UFAliasAnalysis>;
	static llvm::AnalysisKey Key;
};

/* Module form, used by the AAManager only when already cached. */
class UFModuleAliasAnalysis : public llvm::AnalysisInfoMixin<UFModuleAliasAnalysis>
{
  public:
	using Result = UFAliasResult;
	Result run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	friend llvm::AnalysisInfoMixin<UFModuleAliasAnalysis>;
	static llvm::AnalysisKey Key;
};

#endif /* GLINTOR_PASSES_TARGET_ANALYSES_H */
