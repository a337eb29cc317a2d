#include "builtins/pointer_dereference.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

using namespace llvm;

PHINode *DerefThroughPhi(DereferenceRewriteState &state, PHINode *phi, Instruction *gep)
{
	auto done = state.built.find(phi);
	if (done != state.built.end())
		return cast<PHINode>(done->second);
	/* The joining phi exists before the incoming values are visited, so a
	 * loop of phis back to this one meets it instead of recursing forever. */
	Type *loaded = cast<GetElementPtrInst>(gep)->getResultElementType();
	PHINode *joined = PHINode::Create(loaded, phi->getNumIncomingValues(), "drefPhi");
	joined->insertAfter(phi);
	state.built[phi] = joined;
	for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i)
	{
		Value *incoming = phi->getIncomingValue(i);
		Value *value = nullptr;
		if (auto *leaf = dyn_cast<CallInst>(incoming))
		{
			Instruction *clone = gep->clone();
			clone->setOperand(GetElementPtrInst::getPointerOperandIndex(), leaf);
			clone->insertAfter(leaf);
			/* The leaf is a call, never a terminator, so an instruction
			 * follows the clone. */
			value = new LoadInst(loaded, clone, "deref_load", clone->getNextNode());
		}
		else if (auto *nested = dyn_cast<PHINode>(incoming))
			value = DerefThroughPhi(state, nested, gep);
		/* Any other leaf has no load; the phi keeps a defined value for
		 * its edge. */
		joined->addIncoming(value != nullptr ? value : UndefValue::get(loaded), phi->getIncomingBlock(i));
	}
	state.toDelete.insert(phi);
	return joined;
}

static Value *LeafOrTree(DereferenceRewriteState &state, Value *value, Type *indexType)
{
	if (Value *tree = IndexThroughSelects(state, value))
		return tree;
	auto found = state.leaves.find(value);
	return ConstantInt::get(indexType, found == state.leaves.end() ? -1 : static_cast<int64_t>(found->second), true);
}

Value *IndexThroughSelects(DereferenceRewriteState &state, Value *value)
{
	Type *indexType = Type::getInt32Ty(value->getContext());
	auto done = state.built.find(value);
	if (done != state.built.end())
		return done->second;
	if (auto *phi = dyn_cast<PHINode>(value))
	{
		state.toDelete.insert(phi);
		PHINode *tree = PHINode::Create(indexType, phi->getNumIncomingValues(), "sel_dref", phi);
		/* Entered before the incoming values, so a loop back to the phi
		 * meets its own tree. */
		state.built[phi] = tree;
		for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i)
			tree->addIncoming(LeafOrTree(state, phi->getIncomingValue(i), indexType), phi->getIncomingBlock(i));
		return tree;
	}
	if (auto *select = dyn_cast<SelectInst>(value))
	{
		state.toDelete.insert(select);
		Value *whenTrue = LeafOrTree(state, select->getTrueValue(), indexType);
		Value *whenFalse = LeafOrTree(state, select->getFalseValue(), indexType);
		return state.built[select] =
		           SelectInst::Create(select->getCondition(), whenTrue, whenFalse, "sel_dref", select);
	}
	return nullptr;
}
