/*
 * The module's call graph as an analysis, with the reachability queries the
 * writer and the memory passes ask many times. CallGraphInfoWrapper gives
 * the same graph to legacy pass managers.
 */
#ifndef GLINTOR_PASSES_CALL_GRAPH_INFO_H
#define GLINTOR_PASSES_CALL_GRAPH_INFO_H

#include <memory>

#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Pass.h>

struct CallGraphInfo
{
	std::unique_ptr<llvm::CallGraph> graph;
};

/* Creates the module's graph in the holder, replacing any earlier one. */
void BuildCallGraph(CallGraphInfo &holder, llvm::Module &module);

/* Breadth-first from the function's node; the function itself is never in
 * the list, calls without a known callee are passed over. */
llvm::SmallVector<llvm::Function *, 16> CollectReachableFunctions(const llvm::CallGraph &graph,
                                                                  const llvm::Function &function);
bool IsFunctionReachable(const llvm::CallGraph &graph, const llvm::Function &from, const llvm::Function &to);
bool IsCalledFrom(const llvm::CallGraph &graph, const llvm::Function &callee, const llvm::Function &caller);

class CallGraphInfoAnalysis : public llvm::AnalysisInfoMixin<CallGraphInfoAnalysis>
{
  public:
	using Result = std::unique_ptr<CallGraphInfo>;
	Result run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	friend llvm::AnalysisInfoMixin<CallGraphInfoAnalysis>;
	static llvm::AnalysisKey Key;
};

class CallGraphInfoWrapper : public llvm::ModulePass
{
  public:
	static char ID;
	CallGraphInfoWrapper();
	bool runOnModule(llvm::Module &module) override;
	void getAnalysisUsage(llvm::AnalysisUsage &usage) const override;
	void releaseMemory() override;
	llvm::StringRef getPassName() const override;
	const llvm::CallGraph *GetCallGraph() const { return info.graph.get(); }

  private:
	CallGraphInfo info;
};

llvm::ModulePass *CreateCallGraphInfoWrapperPass();

#endif /* GLINTOR_PASSES_CALL_GRAPH_INFO_H */
