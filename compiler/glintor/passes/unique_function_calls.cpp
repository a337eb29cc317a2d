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

Function *VersionOf(const VersionList &versions, Function *function)
{
	for (const auto &pair : versions)
		if (pair.first == function && pair.second != function)
			return pair.second;
	return nullptr;
}

bool InTree(const VersionList &versions, Function *kernel, Function *holder)
{
	if (holder == kernel)
		return true;
	for (const auto &pair : versions)
		if (pair.second == holder)
			return true;
	return false;
}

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

	SmallVector<std::pair<CallInst *, Function *>, 16> redirected;
	for (auto &entry : versions)
	{
		Function *kernel = entry.first;
		const VersionList &own = entry.second;
		for (const auto &pair : own)
		{
			if (pair.first == pair.second)
				continue;
			for (User *user : pair.first->users())
			{
				auto *call = dyn_cast<CallInst>(user);
				if (call == nullptr || !InTree(own, kernel, call->getFunction()))
					continue;
				auto *callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
				if (callee == nullptr)
					continue;
				if (Function *version = VersionOf(own, callee))
					redirected.emplace_back(call, version);
			}
		}
	}
	for (auto &pair : redirected)
		pair.first->setCalledFunction(pair.second);
	return PreservedCFGAndAPIInfo();
}
