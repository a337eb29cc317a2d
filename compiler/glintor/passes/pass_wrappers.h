/*
 * Passes whose run operation decides something itself before it hands the
 * unit to a body specified elsewhere: which analyses it fetches, which calls
 * it visits, what it reports preserved.
 */
#ifndef GLINTOR_PASSES_PASS_WRAPPERS_H
#define GLINTOR_PASSES_PASS_WRAPPERS_H

#include <llvm/IR/PassManager.h>

namespace llvm
{
class DivergenceInfo;
class PostDominatorTree;
class User;
} // namespace llvm

struct APIInfo;

/* The bodies, each reporting whether it changed anything. */
bool RunDoubleSupport(llvm::Module &module, const APIInfo &info);                                   /* builtins/ */
bool RunConstantArgumentInlining(llvm::Module &module); /* constant_argument_inlining.cpp */
bool RunTessControlLoop(llvm::Function &entry, const APIInfo &info,
                        llvm::PostDominatorTree &tree); /* tess_control_loop.cpp */
bool RunFilterEmulation(llvm::User &sampleCall);        /* filter_emulation.cpp */
bool RunRewriteToAsyncCopy(llvm::Function &function, llvm::PostDominatorTree &tree,
                           llvm::DivergenceInfo &divergence); /* async_copy_rewrite.cpp */
bool RunEnforceOCLAlignment(llvm::Function &function);        /* ocl_alignment.cpp */

class DoubleSupportPass : public llvm::PassInfoMixin<DoubleSupportPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

class InlineAnalysisPass : public llvm::PassInfoMixin<InlineAnalysisPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

class TessControlLoopPass : public llvm::PassInfoMixin<TessControlLoopPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

class FilterEmulationForVulkanPass : public llvm::PassInfoMixin<FilterEmulationForVulkanPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

class RewriteToAsyncCopyPass : public llvm::PassInfoMixin<RewriteToAsyncCopyPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

class EnforceOCLAlignmentPass : public llvm::PassInfoMixin<EnforceOCLAlignmentPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_PASS_WRAPPERS_H */
