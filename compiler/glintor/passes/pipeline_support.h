/*
 * What the two pipelines share: the pass builder, the four analysis managers
 * with their instrumentation, and the wrapping of loop groups.
 */
#ifndef GLINTOR_PASSES_PIPELINE_SUPPORT_H
#define GLINTOR_PASSES_PIPELINE_SUPPORT_H

#include <memory>

#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/StandardInstrumentations.h>
#include <llvm/Transforms/IPO/AlwaysInliner.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>

#include "passes/pipeline.h"

class InlinedCalleeRelease;

/* LLVM's always-inliner, inserting lifetime markers, run as it is; while it
 * runs, the analyses of each callee it can no longer reach are freed at
 * once rather than at its end. It keeps the inliner's name for the
 * instrumentation. */
class ReleasingAlwaysInlinerPass : public llvm::PassInfoMixin<ReleasingAlwaysInlinerPass>
{
  public:
	explicit ReleasingAlwaysInlinerPass(InlinedCalleeRelease *release);
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
	static llvm::StringRef name() { return "AlwaysInlinerPass"; }
	static bool isRequired() { return llvm::AlwaysInlinerPass::isRequired(); }

  private:
	llvm::AlwaysInlinerPass inliner{true};
	InlinedCalleeRelease *release;
};

class PipelineRun
{
  public:
	PipelineRun(QluTargetMachine &target, bool debugLogging, const PipelineInstrumentation &instrumentation);
	~PipelineRun();
	/* For the always-inliner of this run's manager. */
	InlinedCalleeRelease *CalleeRelease();
	/* Runs the filled manager once; the module's recorded failures follow it. */
	void Run(llvm::ModulePassManager &passes, llvm::Module &module);

  private:
	llvm::PassInstrumentationCallbacks callbacks;
	llvm::StandardInstrumentations standard;
	llvm::PassBuilder builder;
	llvm::LoopAnalysisManager loops;
	llvm::FunctionAnalysisManager functions;
	llvm::CGSCCAnalysisManager sccs;
	llvm::ModuleAnalysisManager modules;
	std::unique_ptr<InlinedCalleeRelease> calleeRelease;
};

/* A loop group inside a function group. LICM in LLVM 14 works only on
 * memory SSA, so a group holding LICM asks for it. */
template <typename LoopPasses>
void AddLoopGroup(llvm::FunctionPassManager &group, LoopPasses passes, bool holdsLICM)
{
	group.addPass(llvm::createFunctionToLoopPassAdaptor(std::move(passes), holdsLICM));
}

#endif /* GLINTOR_PASSES_PIPELINE_SUPPORT_H */
