/*
 * Per-kernel function copies. The first kernel that reaches a function
 * keeps it; every later one gets a copy named after the function and the
 * kernel. The reachability walk runs on the graph of the module as it was
 * before any copy, so copies are never walked themselves; the calls inside
 * a kernel's tree are then moved onto that kernel's copies.
 */
#include "passes/unique_function_calls.h"

#include <llvm/ADT/MapVector.h>
#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/ir_rewrite.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

using VersionList = SmallVector<std::pair<Function *, Function *>, 8>;

} // namespace

PreservedAnalyses UniqueFunctionCallsPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	MapVector<Function *, SmallVector<Function *, 2>> reachers;
	MapVector<Function *, VersionList> versions;
	bool copied = false;
	{
		CallGraph graph(module);
		for (Function *kernel : api.Kernels)
		{
			VersionList &own = versions[kernel];
			for (Function *callee : CollectReachableFunctions(graph, *kernel))
			{
				if (callee->isDeclaration())
					continue;
				SmallVector<Function *, 2> &reachedBy = reachers[callee];
				reachedBy.push_back(kernel);
				Function *version = callee;
				if (reachedBy.size() > 1)
				{
					version = CloneFunctionWithSuffix(*callee, kernel->getName());
					copied = true;
				}
				own.emplace_back(callee, version);
			}
		}
	}
	if (!copied)
		return PreservedAnalyses::all();

	/* The calls of each kernel's tree: the kernel and the versions it uses. */
	SmallVector<std::pair<CallInst *, Function *>, 16> redirected;
	for (auto &entry : versions)
	{
		Function *kernel = entry.first;
		DenseMap<Function *, Function *> copyOf;
		SmallVector<Function *, 16> tree{kernel};
		for (const auto &pair : entry.second)
		{
			tree.push_back(pair.second);
			if (pair.first != pair.second)
				copyOf.try_emplace(pair.first, pair.second);
		}
		if (copyOf.empty())
			continue;
		for (Function *holder : tree)
			for (Instruction &instruction : instructions(*holder))
				if (auto *call = dyn_cast<CallInst>(&instruction))
					if (auto *callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts()))
					{
						auto found = copyOf.find(callee);
						if (found != copyOf.end())
							redirected.emplace_back(call, found->second);
					}
	}
	for (auto &pair : redirected)
		pair.first->setCalledFunction(pair.second);
	return PreservedCFGAndAPIInfo();
}
