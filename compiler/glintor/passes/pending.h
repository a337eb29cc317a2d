/*
 * Shells of the pipelines' passes whose work is built elsewhere (the list is
 * pending_passes.def). A shell has its pass's class, name and IR unit, takes
 * whatever configuration its pipeline hands it, and changes nothing but the
 * module's list of pending passes, so a compile that needs it gets no
 * program (compile_failure.h).
 */
#ifndef GLINTOR_PASSES_PENDING_H
#define GLINTOR_PASSES_PENDING_H

#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>

/* One run operation per IR unit; each records the pass and preserves all. */
llvm::PreservedAnalyses RunPendingPass(llvm::Module &module, llvm::StringRef passName);
llvm::PreservedAnalyses RunPendingPass(llvm::Function &function, llvm::StringRef passName);
llvm::PreservedAnalyses RunPendingPass(llvm::Loop &loop, llvm::StringRef passName);

#define GLINTOR_PENDING_RUN_Module                                                 \
	llvm::PreservedAnalyses run(llvm::Module &unit, llvm::ModuleAnalysisManager &) \
	{                                                                              \
		return RunPendingPass(unit, name());                                       \
	}
#define GLINTOR_PENDING_RUN_Function                                                   \
	llvm::PreservedAnalyses run(llvm::Function &unit, llvm::FunctionAnalysisManager &) \
	{                                                                                  \
		return RunPendingPass(unit, name());                                           \
	}
#define GLINTOR_PENDING_RUN_Loop                                                                                    \
	llvm::PreservedAnalyses run(llvm::Loop &unit, llvm::LoopAnalysisManager &, llvm::LoopStandardAnalysisResults &, \
	                            llvm::LPMUpdater &)                                                                 \
	{                                                                                                               \
		return RunPendingPass(unit, name());                                                                        \
	}

#define GLINTOR_PENDING_PASS(passClass, unit)               \
	class passClass : public llvm::PassInfoMixin<passClass> \
	{                                                       \
	  public:                                               \
		template <typename... Configuration>                \
		explicit passClass(Configuration &&...)             \
		{                                                   \
		}                                                   \
		GLINTOR_PENDING_RUN_##unit                          \
	};
#include "passes/pending_passes.def"

#endif /* GLINTOR_PASSES_PENDING_H */
