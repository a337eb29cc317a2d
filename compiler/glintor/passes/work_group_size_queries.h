/*
 * What a kernel's fixed work-group size tells about its work-item queries:
 * ExpandWorkGroupSizeQueriesPass folds or bounds the local-id and
 * enqueued-local-size queries; NarrowWorkSizeArithmetic (run by the
 * spurious-operation cleanup) removes 64-bit extensions and divisions
 * around work-size queries whose results are small and non-negative.
 */
#ifndef GLINTOR_PASSES_WORK_GROUP_SIZE_QUERIES_H
#define GLINTOR_PASSES_WORK_GROUP_SIZE_QUERIES_H

#include <llvm/ADT/StringRef.h>
#include <llvm/IR/PassManager.h>

struct APIInfo;
struct CallGraphInfo;

class ExpandWorkGroupSizeQueriesPass : public llvm::PassInfoMixin<ExpandWorkGroupSizeQueriesPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

/* Each reports whether a function of that name exists and has uses. */
bool FoldLocalIdCalls(llvm::Module &module, const APIInfo &api, const CallGraphInfo &graph, llvm::StringRef name);
bool FoldEnqueuedLocalSizeCalls(llvm::Module &module, const APIInfo &api, const CallGraphInfo &graph,
                                llvm::StringRef name);

/* True when it replaced anything. */
bool NarrowWorkSizeArithmetic(llvm::Function &function);

#endif /* GLINTOR_PASSES_WORK_GROUP_SIZE_QUERIES_H */
