/*
 * Walks the tree with a worklist and numbers the leaves missing from state.leaves, which persists
 * across calls, so a later tree continues the numbering.
 */
#include "target/distinct_pointer_bases.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Instructions.h>

using namespace llvm;

bool CollectDistinctPointerBases(DereferenceRewriteState &state, Value *tree)
{
	bool known = true;
	/* Without recursion: a long chain of phis must not exhaust the stack. */
	SmallVector<Value *, 8> work{tree};
	SmallPtrSet<Value *, 8> visited;
	while (!work.empty())
	{
		Value *value = work.pop_back_val();
		// A loop's phi can reach itself; the set ends such cycles.
		if (!visited.insert(value).second)
			continue;
		if (auto *phi = dyn_cast<PHINode>(value))
		{
			// Pushed last to first, so that incoming value 0 is popped first.
			for (unsigned i = phi->getNumIncomingValues(); i-- > 0;)
				work.push_back(phi->getIncomingValue(i));
			continue;
		}
		if (auto *select = dyn_cast<SelectInst>(value))
		{
			work.push_back(select->getFalseValue());
			work.push_back(select->getTrueValue());
			continue;
		}
		if (state.leaves.count(value) == 0)
		{
			uint32_t number = static_cast<uint32_t>(state.leaves.size());
			state.leaves.insert({value, number});
			known = false;
		}
	}
	return known;
}
