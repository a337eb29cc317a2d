/*
 * Pointer-base disambiguation. For a phi or select of pointers into the
 * resource spaces whose bases the writer must know statically, the access
 * behind it (a load or store, possibly through one GEP) is cloned into a
 * block per base; a switch on the tree of base numbers picks the block and
 * the loads meet again in a phi.
 */
#include "passes/disambiguate_ptr_base.h"

#include <string>
#include <vector>

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>

#include "builtins/pointer_dereference.h"
#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "target/distinct_pointer_bases.h"

using namespace llvm;

static const char *const STATIC_GEP_PREFIX = "ZUL::GetElementPtrStatic";

static bool IsCandidateSpace(unsigned space)
{
	switch (space)
	{
	case 10:
	case 13:
	case 14:
	case 15:
	case 22:
	case 38:
		return true;
	default:
		return false;
	}
}

static bool IsCandidateGlobal(const GlobalVariable &global)
{
	Type *type = global.getType();
	if (auto *vector = dyn_cast<VectorType>(type))
		type = vector->getElementType();
	return IsCandidateSpace(type->getPointerAddressSpace());
}

static bool IsPhiOrSelect(const Value *value)
{
	return isa<PHINode>(value) || isa<SelectInst>(value);
}

// A phi or select for which GetUniquePointerBase finds one base is left alone.
static bool HasNoSingleBase(Value *value)
{
	return value->getType()->isPointerTy() && IsPhiOrSelect(value) && GetUniquePointerBase(value) == nullptr;
}

static bool IsStaticGEPCall(const Value *value)
{
	auto *call = dyn_cast<CallInst>(value);
	if (call == nullptr || call->getCalledFunction() == nullptr)
		return false;
	StringRef name = call->getCalledFunction()->getName();
	return name.startswith(STATIC_GEP_PREFIX) || GetDemangledBaseName(name, false).startswith(STATIC_GEP_PREFIX);
}

/* Handles, taken before the accesses go: erasing them may take parts of
 * the tree with them. */
static std::vector<WeakTrackingVH> TreeHandles(DereferenceRewriteState &state)
{
	// A WeakTrackingVH turns null when its instruction is erased, so later rounds over the tree
	// skip what is already gone instead of touching freed memory.
	std::vector<WeakTrackingVH> tree(state.toDelete.begin(), state.toDelete.end());
	state.toDelete.clear();
	return tree;
}

/* The replaced phis and selects, once nothing uses them (outer ones free
 * the inner ones). */
static void EraseUnusedTree(std::vector<WeakTrackingVH> &tree)
{
	// Repeats until a whole round erases nothing. If the list holds an inner phi before the select
	// that uses it, the first round erases only the select and the second erases the phi.
	for (bool progress = true; progress;)
	{
		progress = false;
		for (WeakTrackingVH &handle : tree)
			if (auto *instruction = dyn_cast_or_null<Instruction>(handle))
				if (instruction->use_empty())
				{
					instruction->eraseFromParent();
					progress = true;
				}
	}
}

/* Loads through a phi of static-GEP results become a phi of loads. */
static bool DereferenceStaticGEPs(CallInst *call)
{
	DereferenceRewriteState state;
	InstructionEraseQueue erase;
	bool changed = false;
	// Copied because the rewrite can change the call's use list. The copy holds raw pointers, so
	// the queued erasures wait until the loop is over.
	SmallVector<User *, 4> users(call->users());
	for (User *user : users)
	{
		auto *phi = dyn_cast<PHINode>(user);
		if (phi == nullptr || !HasNoSingleBase(phi) || phi->use_empty())
			continue;
		auto *gep = dyn_cast<GetElementPtrInst>(*phi->user_begin());
		if (gep == nullptr || gep->getPointerOperand() != phi)
			continue;
		PHINode *joined = DerefThroughPhi(state, phi, gep);
		if (joined == nullptr || !gep->hasOneUse())
			continue;
		auto *access = cast<Instruction>(gep->user_back());
		// The GEP's sole user has to yield the type of the joined loads. A store yields void and
		// is passed over here.
		if (access->getType() != joined->getType())
			continue;
		access->replaceAllUsesWith(joined);
		erase.Add(access);
		erase.Add(gep);
		changed = true;
	}
	std::vector<WeakTrackingVH> tree = TreeHandles(state);
	EraseQueuedInstructions(erase);
	EraseUnusedTree(tree);
	return changed;
}

namespace
{

struct Access
{
	Instruction *select = nullptr;      /* S: the last phi or select of the chain */
	Instruction *address = nullptr;     /* H, or null */
	Instruction *instruction = nullptr; /* the load or store */
};

} // namespace

/* Follows single uses from the phi or select to the access behind it. */
static bool FindAccess(Instruction *start, Access &access)
{
	Instruction *current = start;
	// With a phi feeding only a select that feeds only a load, the walk ends at the select. It
	// stops at the first value that has more than one user, or whose user is no phi or select.
	while (IsPhiOrSelect(current) && current->hasOneUser() && isa<Instruction>(current->user_back()) &&
	       IsPhiOrSelect(current->user_back()))
		current = cast<Instruction>(current->user_back());
	if (current->use_empty())
		return false;
	access.select = current;
	auto *user = dyn_cast<Instruction>(*current->user_begin());
	if (user == nullptr)
		return false;
	if (auto *gep = dyn_cast<GetElementPtrInst>(user))
	{
		if (gep->use_empty() || gep->getPointerOperand() != current)
			return false;
		access.address = gep;
		user = dyn_cast<Instruction>(*gep->user_begin());
		if (user == nullptr)
			return false;
	}
	// The access must go through the address found last: the GEP when there is one, the phi or
	// select otherwise.
	Value *pointer = access.address != nullptr ? static_cast<Value *>(access.address) : current;
	if (auto *load = dyn_cast<LoadInst>(user))
	{
		if (load->getPointerOperand() != pointer)
			return false;
	}
	else if (auto *store = dyn_cast<StoreInst>(user))
	{
		// Storing the pointer itself is refused, since there the pointer is data and not just an
		// address.
		if (store->getPointerOperand() != pointer || store->getValueOperand() == pointer)
			return false;
	}
	else
		return false;
	access.instruction = user;
	return true;
}

// Puts one block per base between the two halves of a split block. With two bases numbered 0 and
// 1, the head ends in a switch to deref0 or deref1, each holds its own copy of the access, and
// both branch to deref_join, where the rest of the code goes on.
static void Disambiguate(Access &access)
{
	DereferenceRewriteState state;
	CollectDistinctPointerBases(state, access.select);
	if (state.leaves.empty())
		return;
	Instruction *splitPoint = access.address != nullptr ? access.address : access.instruction;
	BasicBlock *head = splitPoint->getParent();
	BasicBlock *join = head->splitBasicBlock(splitPoint, "deref_join");
	std::vector<std::pair<BasicBlock *, Instruction *>> clones;
	BasicBlock *previous = head;
	for (auto &[base, number] : state.leaves)
	{
		// Splitting at the terminator gives a block that holds only the branch to the join. The
		// previous block now branches to the new one, so unless it is the head, that branch is
		// replaced by one to the join. The head's own branch gives way to the switch further down.
		BasicBlock *block = previous->splitBasicBlock(previous->getTerminator(), "deref" + std::to_string(number));
		if (previous != head)
		{
			previous->getTerminator()->eraseFromParent();
			BranchInst::Create(join, previous);
		}
		Instruction *before = block->getTerminator();
		Instruction *clone = access.instruction->clone();
		if (access.address != nullptr)
		{
			Instruction *address = access.address->clone();
			// The cloned GEP keeps its indices; its pointer changes from the phi or select to this
			// leaf's base.
			address->replaceUsesOfWith(access.select, base);
			address->insertBefore(before);
			clone->replaceUsesOfWith(access.address, address);
		}
		else
			clone->replaceUsesOfWith(access.select, base);
		clone->insertBefore(before);
		clones.emplace_back(block, clone);
		previous = block;
	}
	Value *selector = IndexThroughSelects(state, access.select);
	head->getTerminator()->eraseFromParent();
	// The first clone is the switch's default, so three clones need only cases 1 and 2, and a
	// selector of 0 takes the default. The selector therefore has to number the leaves from 0 in
	// the order of the walk above.
	auto *dispatch = SwitchInst::Create(selector, clones.front().first, static_cast<unsigned>(clones.size() - 1), head);
	for (size_t k = 1; k < clones.size(); ++k)
		dispatch->addCase(ConstantInt::get(Type::getInt32Ty(head->getContext()), k), clones[k].first);
	if (isa<LoadInst>(access.instruction))
	{
		// The head no longer branches to the join directly, so the join's predecessors are the
		// clone blocks and each gives one incoming value. A store has no result to join.
		PHINode *joined = PHINode::Create(access.instruction->getType(), static_cast<unsigned>(clones.size()),
		                                  "disambiguate.ptr", &join->front());
		for (auto &[block, clone] : clones)
			joined->addIncoming(clone, block);
		access.instruction->replaceAllUsesWith(joined);
	}
	InstructionEraseQueue erase;
	erase.Add(access.instruction);
	if (access.address != nullptr)
		erase.Add(access.address);
	std::vector<WeakTrackingVH> tree = TreeHandles(state);
	EraseQueuedInstructions(erase);
	EraseUnusedTree(tree);
}

PreservedAnalyses DisambiguatePtrBasePass::run(Module &module, ModuleAnalysisManager &)
{
	bool changed = false;
	for (GlobalVariable &global : module.globals())
	{
		if (!IsCandidateGlobal(global))
			continue;
		// The users are gathered before any rewrite, because rewriting alters the global's use
		// list. A user erased on the way leaves a null handle, which the loop below skips.
		SmallVector<WeakTrackingVH, 8> users;
		for (User *user : global.users())
			if (isa<Instruction>(user))
				users.emplace_back(user);
		for (WeakTrackingVH &handle : users)
		{
			auto *user = dyn_cast_or_null<Instruction>(handle);
			if (user == nullptr)
				continue;
			if (auto *call = dyn_cast<CallInst>(user))
			{
				if (IsStaticGEPCall(call))
					changed |= DereferenceStaticGEPs(call);
				continue;
			}
			if (!HasNoSingleBase(user))
				continue;
			Access access;
			if (!FindAccess(user, access))
				continue;
			Disambiguate(access);
			changed = true;
		}
	}
	if (!changed)
		return PreservedAnalyses::all();
	// Blocks and instructions have changed, so of the analyses only the API information is
	// declared still valid.
	PreservedAnalyses preserved;
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}
