/*
 * Generic pointer-cast optimisation. The writer cannot address a generic
 * pointer without knowing its space at run time, so every cast into the
 * generic space whose real space can be proven is undone here.
 */
#include "passes/generic_pointer_casts.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>

#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/ir_patterns.h"
#include "passes/pointer_info.h"
#include "passes/pointer_retyping.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

static bool IsGenericCast(const Instruction &instruction)
{
	return isa<AddrSpaceCastInst>(instruction) && instruction.getType()->isPointerTy() &&
	       instruction.getType()->getPointerAddressSpace() == QLU_AS_GENERIC;
}

/* In the successor a branch on the select's own condition takes when the
 * select yields the cast, casts of the select back are the cast's source. */
static bool ResolveDecidedSelects(AddrSpaceCastInst *cast, Value *source)
{
	bool changed = false;
	SmallVector<SelectInst *, 4> selects;
	for (User *user : cast->users())
		if (auto *select = dyn_cast<SelectInst>(user))
			selects.push_back(select);
	for (SelectInst *select : selects)
	{
		auto *branch = dyn_cast<BranchInst>(select->getParent()->getTerminator());
		if (branch == nullptr || !branch->isConditional() || branch->getCondition() != select->getCondition())
			continue;
		BasicBlock *decided = branch->getSuccessor(select->getTrueValue() == cast ? 0 : 1);
		if (decided->getSinglePredecessor() != select->getParent())
			continue;
		SmallVector<Instruction *, 4> castsBack;
		for (User *user : select->users())
			if (auto *back = dyn_cast<AddrSpaceCastInst>(user))
				if (back->getParent() == decided && back->getType() == source->getType() && !back->use_empty())
					castsBack.push_back(back);
		for (Instruction *back : castsBack)
		{
			back->replaceAllUsesWith(source);
			changed = true;
		}
	}
	return changed;
}

/* A null test of a global is decided: a global is never at address 0
 * (unless it is weak and may be missing). */
static bool FoldGlobalNullTests(GlobalVariable *global)
{
	bool changed = false;
	if (global->hasExternalWeakLinkage())
		return false;
	for (User *user : global->users())
	{
		auto *compare = dyn_cast<CmpInst>(user);
		if (compare == nullptr || compare->use_empty())
			continue;
		Value *other = compare->getOperand(0) == global ? compare->getOperand(1) : compare->getOperand(0);
		if (!isa<ConstantPointerNull>(other))
			continue;
		bool whenEqual;
		switch (compare->getPredicate())
		{
		case CmpInst::ICMP_EQ:
		case CmpInst::FCMP_OEQ:
		case CmpInst::FCMP_UEQ:
			whenEqual = true;
			break;
		case CmpInst::ICMP_NE:
		case CmpInst::FCMP_ONE:
		case CmpInst::FCMP_UNE:
			whenEqual = false;
			break;
		default:
			continue;
		}
		compare->replaceAllUsesWith(ConstantInt::get(compare->getType(), whenEqual ? 0 : 1));
		changed = true;
	}
	return changed;
}

static bool OptimiseGenericCastChanged(AddrSpaceCastInst *cast, PointerInfoCache &cache)
{
	Value *source = cast->getOperand(0);
	bool changed = ResolveDecidedSelects(cast, source);
	if (PointerHasSingleAddressSpace(cast, cache))
	{
		/* Erased pointers leave the base-object memo: a value made later at
		 * the same address must not inherit their answers. */
		ReplacePointerWithRetyping(cast, source, [&cache](Value *value) { cache.RemoveErasedPointerFromCache(value); });
		cache.ClearAddressSpaceClasses();
		changed = true;
	}
	if (auto *global = dyn_cast<GlobalVariable>(source))
		changed |= FoldGlobalNullTests(global);
	return changed;
}

void OptimiseGenericCast(AddrSpaceCastInst *cast, PointerInfoCache &cache)
{
	OptimiseGenericCastChanged(cast, cache);
}

PreservedAnalyses OptimiseGenericPointerCastsPass::run(Function &function, FunctionAnalysisManager &)
{
	SmallVector<WeakTrackingVH, 8> casts;
	for (Instruction &instruction : instructions(function))
		if (IsGenericCast(instruction))
			casts.push_back(&instruction);
	if (casts.empty())
		return PreservedAnalyses::all();
	/* Built only for functions that have a generic cast: the entry-point
	 * information is read from the module's metadata, as the API analysis
	 * reads it. */
	std::unique_ptr<APIInfo> api = BuildAPIInfo(*function.getParent());
	PointerInfoCache cache;
	cache.Init(*function.getParent(), *api);
	bool changed = false;
	for (WeakTrackingVH &handle : casts)
		if (auto *cast = dyn_cast_or_null<AddrSpaceCastInst>(handle))
			changed |= OptimiseGenericCastChanged(cast, cache);
	/* The pass runs just before the buffer-cast lowering and the memory
	 * passes, which must not see analyses of the erased accesses. */
	return PreservedAfterInstructionRewrite(changed);
}
