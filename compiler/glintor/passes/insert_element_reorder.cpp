/*
 * Loop-invariant vector insertion reordering. v1 = insert(v, x, c1);
 * v2 = insert(v1, k, c2) with x varying and k invariant becomes
 * n1 = insert(v, k, c2); n2 = insert(n1, x, c1): the same vector, since the
 * two lanes differ, and n1 no longer depends on the loop.
 *
 * After a swap the block is looked at again, as a new match can appear
 * where the swapped pair met its neighbours; a swap only ever moves an
 * invariant insertion up by one, so the rescan resumes at the instruction
 * the pair started at, not at the block's top, which keeps the work linear.
 */
#include "passes/insert_element_reorder.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

/* The first insertion of a matching pair ending at the instruction. */
InsertElementInst *MatchPair(Loop &loop, Instruction &instruction)
{
	auto *second = dyn_cast<InsertElementInst>(&instruction);
	if (second == nullptr)
		return nullptr;
	auto *secondIndex = dyn_cast<ConstantInt>(second->getOperand(2));
	if (secondIndex == nullptr || !loop.isLoopInvariant(second->getOperand(1)))
		return nullptr;
	auto *first = dyn_cast<InsertElementInst>(second->getOperand(0));
	if (first == nullptr || !loop.contains(first))
		return nullptr;
	auto *firstIndex = dyn_cast<ConstantInt>(first->getOperand(2));
	/* Constants are uniqued per type: the same value and type is the same
	 * constant. Indices of two integer types still name one lane. */
	if (firstIndex == nullptr || firstIndex == secondIndex ||
	    (firstIndex->getBitWidth() <= 64 && secondIndex->getBitWidth() <= 64 &&
	     firstIndex->getZExtValue() == secondIndex->getZExtValue()))
		return nullptr;
	if (loop.isLoopInvariant(first->getOperand(1)))
		return nullptr;
	return first;
}

} // namespace

PreservedAnalyses LoopReorderInsertElementsPass::run(Loop &loop, LoopAnalysisManager &, LoopStandardAnalysisResults &,
                                                     LPMUpdater &)
{
	bool changed = false;
	for (BasicBlock *block : loop.blocks())
	{
		BasicBlock::iterator next = block->begin();
		while (next != block->end())
		{
			Instruction &instruction = *next++;
			InsertElementInst *first = MatchPair(loop, instruction);
			if (first == nullptr)
				continue;
			auto *second = cast<InsertElementInst>(&instruction);
			auto *swappedFirst = InsertElementInst::Create(first->getOperand(0), second->getOperand(1),
			                                               second->getOperand(2), "", first);
			auto *swappedSecond =
				InsertElementInst::Create(swappedFirst, first->getOperand(1), first->getOperand(2), "", first);
			ValueReplacementList replacements;
			replacements.Add(second, swappedSecond);
			ApplyValueReplacements(replacements);
			/* The new pair may meet an earlier insertion in this block. */
			next = swappedFirst->getParent() == block ? swappedFirst->getIterator() : block->begin();
			changed = true;
		}
	}
	return PreservedAPIInfoUnless(changed);
}
