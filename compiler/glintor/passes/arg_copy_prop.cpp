/*
 * Argument copy propagation. A slot qualifies when its only users are the
 * call (once), at most one copy-in store of a load and at most one copy-out
 * load whose only use stores it back; the copies must sit in the call's
 * block, with nothing between them and the call that touches the real
 * location, and the call must not reach that location another way. Every
 * doubt of the alias analysis keeps the copy.
 */
#include "passes/arg_copy_prop.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/MemoryLocation.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

struct SlotCopies
{
	StoreInst *copyIn = nullptr; /* store (load Src), slot */
	LoadInst *copyInLoad = nullptr;
	StoreInst *copyOut = nullptr; /* store (load slot), D */
	MemoryLocation location;
};

} // namespace

static bool IsDebugIntrinsic(const CallInst &call)
{
	return isa<DbgInfoIntrinsic>(call);
}

/* Classifies the slot's users; false when one is not a copy or the call. */
static bool FindCopies(AllocaInst *slot, CallInst *call, SlotCopies &copies)
{
	unsigned callUses = 0;
	for (Use &use : slot->uses())
	{
		User *user = use.getUser();
		if (user == call)
		{
			++callUses;
			continue;
		}
		if (auto *load = dyn_cast<LoadInst>(user))
		{
			auto *store = load->hasOneUse() ? dyn_cast<StoreInst>(load->user_back()) : nullptr;
			if (copies.copyOut != nullptr || !load->isSimple() || store == nullptr ||
			    store->getValueOperand() != load || store->getPointerOperand()->getType() != slot->getType())
				return false;
			copies.copyOut = store;
			continue;
		}
		if (auto *store = dyn_cast<StoreInst>(user))
		{
			auto *source = dyn_cast<LoadInst>(store->getValueOperand());
			if (copies.copyIn != nullptr || !store->isSimple() || store->getPointerOperand() != slot ||
			    source == nullptr || source->getPointerOperand()->getType() != slot->getType())
				return false;
			copies.copyIn = store;
			copies.copyInLoad = source;
			continue;
		}
		return false;
	}
	/* The slot passed twice would stay in use by the call. */
	if (callUses != 1)
		return false;
	if (copies.copyIn == nullptr && copies.copyOut == nullptr)
		return false;
	if (copies.copyIn != nullptr && copies.copyOut != nullptr &&
	    !(MemoryLocation::get(copies.copyInLoad) == MemoryLocation::get(copies.copyOut)))
		return false;
	copies.location =
		copies.copyOut != nullptr ? MemoryLocation::get(copies.copyOut) : MemoryLocation::get(copies.copyInLoad);
	return true;
}

/* Whether an instruction strictly between the two touches the location in
 * the way asked. */
static bool RangeTouches(AAResults &aliases, Instruction *from, Instruction *to, const MemoryLocation &location,
                         bool readsToo)
{
	for (Instruction *at = from->getNextNode(); at != nullptr && at != to; at = at->getNextNode())
	{
		ModRefInfo info = aliases.getModRefInfo(at, location);
		if (isModSet(info) || (readsToo && isRefSet(info)))
			return true;
	}
	return false;
}

static bool CopiesAreRemovable(AAResults &aliases, CallInst *call, unsigned index, const SlotCopies &copies)
{
	BasicBlock *block = call->getParent();
	if (copies.copyIn != nullptr)
	{
		LoadInst *load = copies.copyInLoad;
		if (load->getParent() != block || !load->comesBefore(call) ||
		    RangeTouches(aliases, load, call, copies.location, false))
			return false;
	}
	if (copies.copyOut != nullptr)
	{
		StoreInst *store = copies.copyOut;
		if (store->getParent() != block || !call->comesBefore(store) ||
		    (copies.copyIn != nullptr && copies.copyInLoad->getParent() != block) ||
		    RangeTouches(aliases, call, store, copies.location, true))
			return false;
		if (auto *destination = dyn_cast<Instruction>(store->getPointerOperand()))
			if (destination->getParent() == block && !destination->comesBefore(call))
				return false;
		if (isModOrRefSet(aliases.getModRefInfo(call, copies.location)))
			return false;
		return true;
	}
	if (isModOrRefSet(aliases.getModRefInfo(call, copies.location)))
		return false;
	if (call->paramHasAttr(index, Attribute::ReadOnly) ||
	    (call->getCalledFunction() != nullptr &&
	     call->getCalledFunction()->hasParamAttribute(index, Attribute::ReadOnly)))
		return true;
	ModRefInfo through = aliases.getArgModRefInfo(call, index);
	return isMustSet(through) && !isModSet(through);
}

PreservedAnalyses ArgCopyPropPass::run(Function &function, FunctionAnalysisManager &analyses)
{
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	AAResults &aliases = analyses.getResult<AAManager>(function);
	InstructionEraseQueue queue;
	bool changed = false;
	for (Instruction &instruction : instructions(function))
	{
		auto *call = dyn_cast<CallInst>(&instruction);
		if (call == nullptr || IsDebugIntrinsic(*call))
			continue;
		SmallVector<MemoryLocation, 5> substituted;
		for (unsigned i = 0; i < call->arg_size(); ++i)
		{
			auto *slot = dyn_cast<AllocaInst>(call->getArgOperand(i));
			SlotCopies copies;
			if (slot == nullptr || !FindCopies(slot, call, copies) || !CopiesAreRemovable(aliases, call, i, copies))
				continue;
			bool separate = true;
			for (const MemoryLocation &earlier : substituted)
				separate &= aliases.alias(earlier, copies.location) == AliasResult::NoAlias;
			if (!separate)
				continue;
			substituted.push_back(copies.location);
			Value *real = copies.copyOut != nullptr ? copies.copyOut->getPointerOperand()
			                                        : copies.copyInLoad->getPointerOperand();
			call->setArgOperand(i, real);
			queue.Add(slot);
			if (copies.copyIn != nullptr)
				queue.Add(copies.copyIn);
			if (copies.copyOut != nullptr)
				queue.Add(copies.copyOut);
			changed = true;
		}
	}
	EraseQueuedInstructions(queue);
	return PreservedAfterInstructionRewrite(changed);
}
