/*
 * The alias answers of the Uniflex memory model: separate address spaces do
 * not overlap, distinct globals and entry arguments are distinct objects,
 * constant memory and read-only kernel arguments are never written, and
 * barriers, fences and the system's own intrinsics touch only what their
 * kind allows. Whatever it cannot decide it leaves to the rest of LLVM's
 * alias stack.
 */
#ifndef GLINTOR_PASSES_UF_ALIAS_RESULT_H
#define GLINTOR_PASSES_UF_ALIAS_RESULT_H

#include <memory>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/IR/PassManager.h>

class UFAliasResult : public llvm::AAResultBase<UFAliasResult>
{
	friend llvm::AAResultBase<UFAliasResult>;

  public:
	explicit UFAliasResult(const llvm::DataLayout &layout) : layout(&layout) {}
	UFAliasResult(UFAliasResult &&) = default;

	/* The callee summaries go with any change reported to this result; the
	 * answers themselves stay valid. */
	bool invalidate(llvm::Function &, const llvm::PreservedAnalyses &, llvm::FunctionAnalysisManager::Invalidator &)
	{
		calleeSummaries.clear();
		return false;
	}
	bool invalidate(llvm::Module &, const llvm::PreservedAnalyses &, llvm::ModuleAnalysisManager::Invalidator &)
	{
		calleeSummaries.clear();
		return false;
	}

	llvm::AliasResult alias(const llvm::MemoryLocation &a, const llvm::MemoryLocation &b, llvm::AAQueryInfo &query);
	bool pointsToConstantMemory(const llvm::MemoryLocation &location, llvm::AAQueryInfo &query, bool orLocal);
	llvm::ModRefInfo getArgModRefInfo(const llvm::CallBase *, unsigned) { return llvm::ModRefInfo::ModRef; }
	llvm::FunctionModRefBehavior getModRefBehavior(const llvm::CallBase *) { return llvm::FMRB_UnknownModRefBehavior; }
	llvm::FunctionModRefBehavior getModRefBehavior(const llvm::Function *) { return llvm::FMRB_UnknownModRefBehavior; }
	llvm::ModRefInfo getModRefInfo(const llvm::CallBase *call, const llvm::MemoryLocation &location,
	                               llvm::AAQueryInfo &query);
	llvm::ModRefInfo getModRefInfo(const llvm::CallBase *, const llvm::CallBase *, llvm::AAQueryInfo &)
	{
		return llvm::ModRefInfo::ModRef;
	}

  private:
	/* What a defined callee reaches: the values its instructions (and those
	 * of the functions it calls) use, and whether it calls anything whose
	 * memory effects are unknown. Worked out once per callee. */
	struct CalleeSummary
	{
		llvm::DenseSet<const llvm::Value *> usedValues;
		bool callsUnknown = false;
	};
	const CalleeSummary &Summarise(const llvm::Function *callee);
	llvm::ModRefInfo DefinedCalleeModRef(const llvm::Function *callee, const llvm::Value *pointer, unsigned space);

	const llvm::DataLayout *layout;
	llvm::DenseMap<const llvm::Function *, std::unique_ptr<CalleeSummary>> calleeSummaries;
};

#endif /* GLINTOR_PASSES_UF_ALIAS_RESULT_H */
