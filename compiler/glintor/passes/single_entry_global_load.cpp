/*
 * Single-entry global load forwarding.
 *
 * A read is forwarded when it comes before every other access of the global
 * in the entry on every path (it dominates them) and no other access can
 * run again before it: a read at the top of a loop whose body writes the
 * global dominates the write but sees it on the next trip, so it stays.
 * A global that some user outside the entry could write through (anything
 * but a load, or a constant that holds its address) is left alone.
 */
#include "passes/single_entry_global_load.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/CFG.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include <deque>

#include "passes/api_info.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

static const char *const FORWARDED_SLOT_NAME = "singleEntryOptAlloca";

/* The instruction users of the global, through constant expressions; false
 * when a user is neither. */
static bool CollectInstructionUsers(GlobalVariable &global, SmallVectorImpl<Instruction *> &users)
{
	std::deque<User *> work(global.user_begin(), global.user_end());
	SmallPtrSet<User *, 4> visited;
	while (!work.empty())
	{
		User *user = work.front();
		work.pop_front();
		if (!visited.insert(user).second)
			continue;
		if (auto *expression = dyn_cast<ConstantExpr>(user))
			work.insert(work.end(), expression->user_begin(), expression->user_end());
		else if (auto *instruction = dyn_cast<Instruction>(user))
			users.push_back(instruction);
		else
			return false;
	}
	return true;
}

static void SelectLoads(GlobalVariable &global, Function &entry, DominatorTree &tree,
                        SmallVectorImpl<LoadInst *> &selected)
{
	SmallVector<Instruction *, 4> users;
	if (!CollectInstructionUsers(global, users))
		return;
	SmallVector<LoadInst *, 4> candidates;
	SmallVector<Instruction *, 4> others;
	for (Instruction *user : users)
	{
		auto *load = dyn_cast<LoadInst>(user);
		if (user->getFunction() == &entry)
		{
			if (load != nullptr)
				candidates.push_back(load);
			else
				others.push_back(user);
		}
		else if (load == nullptr)
			return;
	}
	for (LoadInst *load : candidates)
	{
		bool first = true;
		for (Instruction *other : others)
			first &= tree.dominates(load, other) && !isPotentiallyReachable(other, load, nullptr, &tree);
		if (first)
			selected.push_back(load);
	}
}

static bool ForwardLoad(LoadInst *load, GlobalVariable &global, Function &entry)
{
	Value *pointer = load->getPointerOperand();
	Constant *initial = global.getInitializer();
	if (pointer == &global)
	{
		if (load->getType() != initial->getType() || load->use_empty())
			return false;
		load->replaceAllUsesWith(initial);
		return true;
	}
	auto *address = dyn_cast<ConstantExpr>(pointer);
	if (address == nullptr || address->getOpcode() != Instruction::GetElementPtr || address->getOperand(0) != &global)
		return false;
	auto *gep = cast<GEPOperator>(address);
	BasicBlock &start = entry.getEntryBlock();
	auto *slot = new AllocaInst(initial->getType(), entry.getParent()->getDataLayout().getAllocaAddrSpace(),
	                            FORWARDED_SLOT_NAME, &*start.getFirstInsertionPt());
	new StoreInst(initial, slot, load);
	SmallVector<Value *, 4> indices(gep->idx_begin(), gep->idx_end());
	auto *element = GetElementPtrInst::Create(gep->getSourceElementType(), slot, indices, "", load);
	element->setIsInBounds(gep->isInBounds());
	if (cast<PointerType>(element->getType())->getNonOpaquePointerElementType() != load->getType())
	{
		element->eraseFromParent();
		return false;
	}
	load->setOperand(LoadInst::getPointerOperandIndex(), element);
	return true;
}

PreservedAnalyses RemoveSingleEntryGlobalLoadPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	if (api.EntryPoints.empty() || api.EntryPoints.front()->isDeclaration())
		return PreservedAnalyses::all();
	Function &entry = *api.EntryPoints.front();
	DominatorTree tree(entry);

	SmallVector<std::pair<LoadInst *, GlobalVariable *>, 4> loads;
	for (GlobalVariable &global : module.globals())
	{
		if (!global.hasInitializer() || !global.hasLocalLinkage() || global.isConstant())
			continue;
		SmallVector<LoadInst *, 4> selected;
		SelectLoads(global, entry, tree, selected);
		for (LoadInst *load : selected)
			loads.emplace_back(load, &global);
	}
	bool changed = false;
	for (auto &[load, global] : loads)
		changed |= ForwardLoad(load, *global, entry);
	return PreservedAfterInstructionRewrite(changed);
}
