/*
 * Splitting loads through pointer phi nodes. The writer and the memory
 * passes need a base object for every load; a load whose address is a phi
 * of pointers has none, so it moves onto the incoming edges: each edge gets
 * a block of its own that loads from that edge's pointer, and a phi in the
 * join merges the values.
 *
 * A predecessor may reach the join over several edges (a switch with two
 * cases there): it gets one edge block, and the join's phis keep one entry
 * for it. The load moves only when nothing between the join's top and the
 * load may write memory, so the edge loads read what it would have read;
 * an edge that cannot be split (an indirect branch) leaves the load alone.
 */
#include "passes/pointer_phi_loads.h"

#include <llvm/ADT/SetVector.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/pointer_info.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

bool CanSplit(LoadInst &load, PHINode &address)
{
	BasicBlock *join = address.getParent();
	if (!load.isSimple() || load.getParent() != join || !address.hasOneUse())
		return false;
	for (Instruction *instruction = join->getFirstNonPHI(); instruction != &load;
	     instruction = instruction->getNextNode())
		if (instruction->mayWriteToMemory())
			return false;
	for (BasicBlock *predecessor : address.blocks())
	{
		Instruction *terminator = predecessor->getTerminator();
		if (!isa<BranchInst>(terminator) && !isa<SwitchInst>(terminator))
			return false;
	}
	return true;
}

/* The entries of the block in the phi: the first gets the new block, the
 * others (further edges of one switch) go. */
void RenameIncomingBlock(PHINode &phi, BasicBlock *oldBlock, BasicBlock *newBlock)
{
	const int first = phi.getBasicBlockIndex(oldBlock);
	if (first < 0)
		return;
	for (unsigned i = phi.getNumIncomingValues(); i-- > static_cast<unsigned>(first) + 1;)
		if (phi.getIncomingBlock(i) == oldBlock)
			phi.removeIncomingValue(i, false);
	phi.setIncomingBlock(first, newBlock);
}

void SplitLoad(LoadInst &load, PHINode &address)
{
	BasicBlock *join = address.getParent();
	SmallVector<PHINode *, 4> phis;
	for (PHINode &phi : join->phis())
		if (&phi != &address)
			phis.push_back(&phi);
	SmallSetVector<BasicBlock *, 4> predecessors;
	for (BasicBlock *predecessor : address.blocks())
		predecessors.insert(predecessor);

	PHINode *merged = PHINode::Create(load.getType(), predecessors.size(), "", &address);
	for (BasicBlock *predecessor : predecessors)
	{
		Value *pointer = address.getIncomingValueForBlock(predecessor);
		BasicBlock *edge = BasicBlock::Create(join->getContext(), "", join->getParent(), join);
		auto *edgeLoad = new LoadInst(load.getType(), pointer, "", false, load.getAlign(), edge);
		edgeLoad->copyMetadata(load);
		BranchInst::Create(join, edge);
		merged->addIncoming(edgeLoad, edge);
		Instruction *terminator = predecessor->getTerminator();
		for (unsigned i = 0; i < terminator->getNumSuccessors(); ++i)
			if (terminator->getSuccessor(i) == join)
				terminator->setSuccessor(i, edge);
		for (PHINode *phi : phis)
			RenameIncomingBlock(*phi, predecessor, edge);
	}
	load.replaceAllUsesWith(merged);
	load.eraseFromParent();
	address.eraseFromParent();
}

} // namespace

PreservedAnalyses ReplaceLoadsPass::run(Function &function, FunctionAnalysisManager &)
{
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	PointerInfoCache pointers;
	pointers.InitForBaseQueries(*function.getParent(), GetModuleSourceKind(*function.getParent()));
	SmallVector<LoadInst *, 8> loads;
	for (BasicBlock &block : function)
		for (Instruction &instruction : block)
			if (auto *load = dyn_cast<LoadInst>(&instruction))
				if (pointers.GetPointerBaseObject(load->getPointerOperand()) == nullptr)
					loads.push_back(load);
	bool changed = false;
	for (LoadInst *load : loads)
	{
		auto *address = dyn_cast<PHINode>(load->getPointerOperand());
		if (address == nullptr || !CanSplit(*load, *address))
			continue;
		SplitLoad(*load, *address);
		changed = true;
	}
	return PreservedAPIInfoUnless(changed);
}
