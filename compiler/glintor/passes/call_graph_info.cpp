/*
 * Call-graph information: the analysis, its legacy wrapper and the
 * reachability queries over LLVM's call graph.
 */
#include "passes/call_graph_info.h"

#include <deque>

#include <llvm/ADT/SmallPtrSet.h>

#include "passes/api_info.h"

// Builds LLVM's call graph for a module and answers reachability questions by a breadth-first walk
// over its edges. The new-style analysis and the legacy wrapper both fill a CallGraphInfo through
// BuildCallGraph, while the queries take a finished graph, which must already contain the starting
// function.
void BuildCallGraph(CallGraphInfo &holder, llvm::Module &module)
{
	holder.graph = std::make_unique<llvm::CallGraph>(module);
}

llvm::SmallVector<llvm::Function *, 16> CollectReachableFunctions(const llvm::CallGraph &graph,
                                                                  const llvm::Function &function)
{
	llvm::SmallVector<llvm::Function *, 16> reachable;
	const llvm::CallGraphNode *start = graph[&function];
	// Marking the start as visited keeps it out of the result, even when it is recursive. If A
	// calls B, and B calls A and C, the walk from A gives B, C.
	llvm::SmallPtrSet<const llvm::CallGraphNode *, 16> visited;
	visited.insert(start);
	std::deque<const llvm::CallGraphNode *> queue{start};
	while (!queue.empty())
	{
		const llvm::CallGraphNode *node = queue.front();
		queue.pop_front();
		for (const llvm::CallGraphNode::CallRecord &record : *node)
		{
			const llvm::CallGraphNode *callee = record.second;
			// A node without a function stands for unknown code, such as the target of an indirect
			// call, so functions reached only through a pointer are not found.
			if (callee->getFunction() == nullptr || !visited.insert(callee).second)
			{
				continue;
			}
			reachable.push_back(callee->getFunction());
			queue.push_back(callee);
		}
	}
	return reachable;
}

bool IsFunctionReachable(const llvm::CallGraph &graph, const llvm::Function &from, const llvm::Function &to)
{
	for (const llvm::Function *function : CollectReachableFunctions(graph, from))
	{
		if (function == &to)
		{
			return true;
		}
	}
	return false;
}

bool IsCalledFrom(const llvm::CallGraph &graph, const llvm::Function &callee, const llvm::Function &caller)
{
	return IsFunctionReachable(graph, caller, callee);
}

llvm::AnalysisKey CallGraphInfoAnalysis::Key;

CallGraphInfoAnalysis::Result CallGraphInfoAnalysis::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	auto info = std::make_unique<CallGraphInfo>();
	BuildCallGraph(*info, module);
	return info;
}

char CallGraphInfoWrapper::ID = 0;

CallGraphInfoWrapper::CallGraphInfoWrapper() : llvm::ModulePass(ID)
{
	RegisterGlintorLegacyPasses();
}

bool CallGraphInfoWrapper::runOnModule(llvm::Module &module)
{
	BuildCallGraph(info, module);
	return false;
}

void CallGraphInfoWrapper::getAnalysisUsage(llvm::AnalysisUsage &usage) const
{
	usage.setPreservesAll();
}

// The graph points into the module's functions, so it is dropped when the pass manager releases
// this pass.
void CallGraphInfoWrapper::releaseMemory()
{
	info.graph.reset();
}

llvm::StringRef CallGraphInfoWrapper::getPassName() const
{
	return "Wrapper pass for Call Graph program analysis CallGraphInfo";
}

llvm::ModulePass *CreateCallGraphInfoWrapperPass()
{
	return new CallGraphInfoWrapper();
}
