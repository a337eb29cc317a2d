/*
 * Threading of constant-false boolean phi branches. Short-circuit
 * conditions leave blocks that hold only a boolean phi and a branch on it;
 * an edge that brings false into such a block has a known outcome, so the
 * edge can go to the block's false target at once. A chain of such blocks,
 * each reached on the false edge of the one before, is threaded in one
 * step: every block of the chain jumps to the last one's false target.
 *
 * Only the head may enter the chain through its true successor: every later
 * block is left on its false edge (its phi saw false), so only its false
 * successor continues the chain. A chain whose target already has an edge
 * from a chain block carrying another value into one of its phis, or whose
 * target lies on the chain, is left alone, since threading it would make
 * the target's phis disagree.
 *
 * After a rewrite only the head and the blocks that branch into the chain
 * can thread further, so they are looked at again; the rest of the function
 * is not rescanned.
 */
#include "passes/repeated_if_rewrite.h"

#include <deque>

#include <llvm/ADT/SetVector.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/ir_patterns.h"

using namespace llvm;

namespace
{

struct Chain
{
	SmallSetVector<BasicBlock *, 4> blocks; /* the head first */
	unsigned headSuccessor = 0;             /* the successor index the head leaves by */
	BasicBlock *last = nullptr;
	BasicBlock *target = nullptr;
};

/* The chain from the head; false when there is none to thread. */
bool BuildChain(BasicBlock *head, Chain &chain)
{
	BasicBlock *current = head;
	for (;;)
	{
		auto *branch = dyn_cast<BranchInst>(current->getTerminator());
		if (branch == nullptr || !branch->isConditional())
			break;
		BasicBlock *next = nullptr;
		unsigned index = 1;
		if (current == head && MatchBooleanPhiBranchBlock(branch->getSuccessor(0), current) != nullptr)
		{
			next = branch->getSuccessor(0);
			index = 0;
		}
		else if (MatchBooleanPhiBranchBlock(branch->getSuccessor(1), current) != nullptr)
			next = branch->getSuccessor(1);
		if (next == nullptr)
			break;
		if (next == current || chain.blocks.count(next) != 0)
			return false;
		if (current == head)
			chain.headSuccessor = index;
		chain.blocks.insert(current);
		current = next;
	}
	if (chain.blocks.empty())
		return false;
	chain.last = current;
	chain.target = cast<BranchInst>(current->getTerminator())->getSuccessor(1);
	return chain.target != chain.last && chain.blocks.count(chain.target) == 0;
}

/* The values the target's phis receive from the last block; false when a
 * chain block already reaching the target receives another. */
bool CollectTargetValues(const Chain &chain, SmallVectorImpl<std::pair<PHINode *, Value *>> &values)
{
	for (PHINode &phi : chain.target->phis())
	{
		Value *value = phi.getIncomingValueForBlock(chain.last);
		for (BasicBlock *block : chain.blocks)
		{
			const int existing = phi.getBasicBlockIndex(block);
			if (existing >= 0 && phi.getIncomingValue(existing) != value)
				return false;
		}
		values.emplace_back(&phi, value);
	}
	return true;
}

void Thread(const Chain &chain, ArrayRef<std::pair<PHINode *, Value *>> values)
{
	for (BasicBlock *block : chain.blocks)
	{
		auto *branch = cast<BranchInst>(block->getTerminator());
		const unsigned index = block == chain.blocks[0] ? chain.headSuccessor : 1;
		BasicBlock *old = branch->getSuccessor(index);
		old->removePredecessor(block, true);
		branch->setSuccessor(index, chain.target);
		for (auto &[phi, value] : values)
			phi->addIncoming(value, block);
	}
}

} // namespace

PreservedAnalyses RepeatedIfRewritePass::run(Function &function, FunctionAnalysisManager &)
{
	std::deque<BasicBlock *> work;
	SmallPtrSet<BasicBlock *, 32> queued;
	for (BasicBlock &block : function)
	{
		work.push_back(&block);
		queued.insert(&block);
	}
	/* Each thread removes a false entry from a chain block's phi; the
	 * bound only guards against shapes that would trade entries forever.
	 * (The queue's length is the block count: Function::size walks the
	 * list once more.) */
	size_t budget = work.size() * 4 + 16;
	bool changed = false;
	while (!work.empty() && budget > 0)
	{
		BasicBlock *head = work.front();
		work.pop_front();
		queued.erase(head);
		Chain chain;
		SmallVector<std::pair<PHINode *, Value *>, 4> values;
		if (!BuildChain(head, chain) || !CollectTargetValues(chain, values))
			continue;
		Thread(chain, values);
		changed = true;
		--budget;
		auto requeue = [&](BasicBlock *block)
		{
			if (queued.insert(block).second)
				work.push_back(block);
		};
		requeue(head);
		for (BasicBlock *block : chain.blocks)
			for (BasicBlock *predecessor : predecessors(block))
				requeue(predecessor);
	}
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserve<APIInfoAnalysis>();
	preserved.preserve<CallGraphInfoAnalysis>();
	return preserved;
}
