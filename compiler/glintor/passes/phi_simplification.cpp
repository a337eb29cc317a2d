/*
 * Phi and select simplification, outside loops (inside one, the phis are
 * the loop's state and LICM's business).
 *
 * A phi whose incoming values are one value, or casts of it, or undefined,
 * is that value; when the value is computed on one side of a branch only,
 * it moves to the end of the common dominator first. A value moves only
 * when running it on every path is harmless (no division that may trap),
 * and never by a phi of its own.
 *
 * A phi of insert(v, e0, i) and insert(v, e1, i) is insert(v, select(c, e0,
 * e1), i) where c is the branch that decides which edge reaches the phi.
 * Which arm belongs to which edge is read from the phi's incoming edges (a
 * terminator other than a conditional branch, or edges that do not each
 * lie on one side of it, leave the phi alone).
 *
 * Replacements are recorded and applied at the end, so the walk sees every
 * phi and select as it was.
 *
 * The loop and dominator analyses are each another walk over every block,
 * through hash maps as large as the function: past the caches each costs a
 * miss per block, more than the rest of the pass. So a function whose
 * blocks form no cycle has no loops to ask about, and the dominator tree is
 * asked for only when a phi's own edges do not show that its value's block
 * dominates it. The answers are the analyses' own.
 */
#include "passes/phi_simplification.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

Value *GetUniqueIncomingValue(PHINode &phi, SmallPtrSetImpl<Value *> &visited, bool &found)
{
	Value *result = nullptr;
	found = false;
	for (Value *incoming : phi.incoming_values())
	{
		/* Undefined values carry nothing, however often they come. */
		if (isa<UndefValue>(incoming))
			continue;
		Value *candidate = incoming;
		if (visited.insert(incoming).second)
		{
			if (auto *inner = dyn_cast<PHINode>(incoming))
			{
				bool innerFound = false;
				candidate = GetUniqueIncomingValue(*inner, visited, innerFound);
				if (!innerFound)
					continue;
			}
		}
		if (candidate == nullptr || (found && !ValuesEquivalent(candidate, result)))
		{
			found = true;
			return nullptr;
		}
		if (!found)
			result = candidate;
		found = true;
	}
	return result;
}

bool ValuesEquivalent(Value *a, Value *b)
{
	while (a != b)
	{
		auto *castA = dyn_cast<CastInst>(a);
		auto *castB = dyn_cast<CastInst>(b);
		if (castA == nullptr || castB == nullptr || a->getType() != b->getType() ||
		    castA->getOpcode() != castB->getOpcode())
			return false;
		a = castA->getOperand(0);
		b = castB->getOperand(0);
	}
	return true;
}

namespace
{

/* Whether every edge goes to a block later in the function's order, which
 * leaves no room for a cycle. One walk down the block list, with no table
 * of blocks: a successor is either waiting among the targets of earlier
 * edges or found by looking ahead from the block, within a budget of steps
 * in proportion to the blocks passed so that a function of far branches
 * stays linear. False means not shown (a backward edge, or the budget
 * spent), never that a cycle exists. */
bool EdgesRunForward(const Function &function)
{
	SmallPtrSet<const BasicBlock *, 16> ahead;
	size_t budget = 64;
	for (const BasicBlock &block : function)
	{
		budget += 4;
		ahead.erase(&block);
		const Instruction *terminator = block.getTerminator();
		if (terminator == nullptr)
			return false;
		for (const BasicBlock *successor : successors(terminator))
		{
			if (ahead.count(successor) != 0)
				continue;
			const BasicBlock *next = block.getNextNode();
			for (; next != nullptr && next != successor && budget != 0; next = next->getNextNode())
				--budget;
			if (next != successor)
				return false;
			ahead.insert(successor);
		}
	}
	return true;
}

/* Whether a cycle runs through blocks the entry reaches (the only blocks
 * the loop analysis places in loops). */
bool HasReachableCycle(Function &function)
{
	/* The walk below keeps a table as large as the function, probed at
	 * random once per edge: past the caches that is a miss per block.
	 * Most functions' blocks are laid out in the order they run, which a
	 * plain walk down the list shows. */
	if (EdgesRunForward(function))
		return false;
	/* True while the block is on the walk's path, false once it is done. */
	DenseMap<const BasicBlock *, bool> onPath;
	SmallVector<std::pair<const BasicBlock *, unsigned>, 32> path;
	const BasicBlock *entry = &function.getEntryBlock();
	onPath[entry] = true;
	path.push_back({entry, 0});
	while (!path.empty())
	{
		const BasicBlock *block = path.back().first;
		const Instruction *terminator = block->getTerminator();
		if (terminator == nullptr || path.back().second == terminator->getNumSuccessors())
		{
			onPath[block] = false;
			path.pop_back();
			continue;
		}
		const BasicBlock *successor = terminator->getSuccessor(path.back().second++);
		auto [entryOf, inserted] = onPath.try_emplace(successor, true);
		if (inserted)
			path.push_back({successor, 0});
		else if (entryOf->second)
			return true;
	}
	return false;
}

/* Whether every edge into the join comes from the block or from a block
 * only it enters: then every path to the join passes the block, which
 * dominates it (a sufficient test; the tree answers the rest). */
bool EdgesShowDominance(const BasicBlock *block, const BasicBlock *join)
{
	if (block == join || pred_empty(join))
		return false;
	for (const BasicBlock *predecessor : predecessors(join))
		if (predecessor != block && predecessor->getSinglePredecessor() != block)
			return false;
	return true;
}

BasicBlock *CommonDominator(DominatorTree &tree, BasicBlock *a, BasicBlock *b)
{
	if (a == nullptr || b == nullptr || tree.getNode(a) == nullptr || tree.getNode(b) == nullptr)
		return nullptr;
	return tree.findNearestCommonDominator(a, b);
}

/* Whether the instruction and every operand that would move with it may
 * run where the point is. */
bool SafeToHoist(Instruction *instruction, Instruction *point, DominatorTree &tree, unsigned depth = 0)
{
	if (depth > 32 || isa<PHINode>(instruction) || !isSafeToSpeculativelyExecute(instruction))
		return false;
	for (Value *operand : instruction->operands())
	{
		auto *operandInstruction = dyn_cast<Instruction>(operand);
		if (operandInstruction != nullptr && !tree.dominates(operandInstruction, point) &&
		    !SafeToHoist(operandInstruction, point, tree, depth + 1))
			return false;
	}
	return true;
}

class PhiSimplification
{
  public:
	PhiSimplification(Function &function, FunctionAnalysisManager &analyses) : function(function), analyses(analyses) {}

	bool Run();

  private:
	bool ReplaceByUniqueValue(PHINode &phi);
	void MergeInsertions(PHINode &phi);
	void MatchMinMax(SelectInst &select);
	/* 0 when the edge from the block into the join is taken only on the
	 * branch's true side, 1 on its false side, -1 when neither holds. */
	int SideOfEdge(BranchInst &branch, BasicBlock *from, BasicBlock *join);

	DominatorTree &Tree()
	{
		if (dominators == nullptr)
			dominators = &analyses.getResult<DominatorTreeAnalysis>(function);
		return *dominators;
	}

	Function &function;
	FunctionAnalysisManager &analyses;
	DominatorTree *dominators = nullptr;
	ValueReplacementList replacements;
	bool moved = false;
};

bool PhiSimplification::ReplaceByUniqueValue(PHINode &phi)
{
	SmallPtrSet<Value *, 16> visited;
	visited.insert(&phi);
	bool found = false;
	Value *value = GetUniqueIncomingValue(phi, visited, found);
	if (value == nullptr || value == &phi)
		return false;
	auto *instruction = dyn_cast<Instruction>(value);
	/* A terminator's value (an invoke's) is defined on one edge only. */
	if (instruction == nullptr ||
	    (!instruction->isTerminator() && EdgesShowDominance(instruction->getParent(), phi.getParent())) ||
	    Tree().dominates(instruction, &phi))
	{
		replacements.Add(&phi, value);
		return true;
	}
	DominatorTree &tree = Tree();
	if (tree.dominates(&phi, instruction))
		return false;
	BasicBlock *dominator = CommonDominator(tree, instruction->getParent(), phi.getParent());
	for (Value *incoming : phi.incoming_values())
	{
		auto *incomingInstruction = dyn_cast<Instruction>(incoming);
		if (dominator == nullptr || incomingInstruction == nullptr ||
		    tree.dominates(dominator, incomingInstruction->getParent()))
			continue;
		dominator = CommonDominator(tree, dominator, incomingInstruction->getParent());
	}
	if (dominator == nullptr)
		return false;
	Instruction *point = dominator->getTerminator();
	if (!SafeToHoist(instruction, point, tree) || !HoistBefore(instruction, point, &tree, &moved))
		return false;
	replacements.Add(&phi, value);
	return true;
}

int PhiSimplification::SideOfEdge(BranchInst &branch, BasicBlock *from, BasicBlock *join)
{
	BasicBlock *decider = branch.getParent();
	for (unsigned side = 0; side < 2; ++side)
	{
		BasicBlock *successor = branch.getSuccessor(side);
		BasicBlock *other = branch.getSuccessor(1 - side);
		if (from == decider ? successor == join && other != join
		                    : Tree().dominates(BasicBlockEdge(decider, successor), from))
			return static_cast<int>(side);
	}
	return -1;
}

void PhiSimplification::MergeInsertions(PHINode &phi)
{
	if (phi.getNumIncomingValues() != 2)
		return;
	auto *first = dyn_cast<InsertElementInst>(phi.getIncomingValue(0));
	auto *second = dyn_cast<InsertElementInst>(phi.getIncomingValue(1));
	if (first == nullptr || second == nullptr || first->getOperand(0) != second->getOperand(0) ||
	    first->getOperand(2) != second->getOperand(2))
		return;
	BasicBlock *join = phi.getParent();
	BasicBlock *firstEdge = phi.getIncomingBlock(0), *secondEdge = phi.getIncomingBlock(1);
	DominatorTree &tree = Tree();
	BasicBlock *dominator = CommonDominator(tree, firstEdge, secondEdge);
	if (dominator == nullptr)
		return;
	auto *branch = dyn_cast<BranchInst>(dominator->getTerminator());
	if (branch == nullptr || !branch->isConditional() || branch->getSuccessor(0) == branch->getSuccessor(1))
		return;
	const int firstSide = SideOfEdge(*branch, firstEdge, join);
	const int secondSide = SideOfEdge(*branch, secondEdge, join);
	if (firstSide < 0 || secondSide < 0 || firstSide == secondSide)
		return;
	Instruction *point = join->getFirstNonPHI();
	Value *elements[2] = {first->getOperand(1), second->getOperand(1)};
	for (Value *element : elements)
		if (auto *instruction = dyn_cast<Instruction>(element))
			if (!tree.dominates(instruction, point))
				return;
	Value *whenTrue = firstSide == 0 ? elements[0] : elements[1];
	Value *whenFalse = firstSide == 0 ? elements[1] : elements[0];
	auto *select = SelectInst::Create(branch->getCondition(), whenTrue, whenFalse, "PhiOptSelect", point);
	auto *insert = InsertElementInst::Create(first->getOperand(0), select, first->getOperand(2), "PhiOptInsert", point);
	replacements.Add(&phi, insert);
}

void PhiSimplification::MatchMinMax(SelectInst &select)
{
	auto *compare = dyn_cast<ICmpInst>(select.getCondition());
	if (compare == nullptr || !compare->getOperand(0)->getType()->isIntOrIntVectorTy())
		return;
	Value *a = compare->getOperand(0), *b = compare->getOperand(1);
	if (select.getTrueValue() != b || select.getFalseValue() != a)
		return;
	QluIntrinsic intrinsic;
	const char *name;
	switch (compare->getPredicate())
	{
	case CmpInst::ICMP_SGT:
		intrinsic = QluIntrinsic::min, name = "Min";
		break;
	case CmpInst::ICMP_UGT:
		intrinsic = QluIntrinsic::umin, name = "Min";
		break;
	case CmpInst::ICMP_SLT:
		intrinsic = QluIntrinsic::max, name = "Max";
		break;
	case CmpInst::ICMP_ULT:
		intrinsic = QluIntrinsic::umax, name = "Max";
		break;
	default:
		return;
	}
	Function *callee = GetQluIntrinsicDeclaration(*function.getParent(), intrinsic, {b->getType()});
	if (callee == nullptr)
		return;
	replacements.Add(&select, CallInst::Create(callee, {b, a}, name, &select));
}

bool PhiSimplification::Run()
{
	LoopInfo *loops = HasReachableCycle(function) ? &analyses.getResult<LoopAnalysis>(function) : nullptr;
	for (BasicBlock &block : function)
	{
		if (loops != nullptr && loops->getLoopFor(&block) != nullptr)
			continue;
		for (PHINode &phi : block.phis())
			if (!ReplaceByUniqueValue(phi))
				MergeInsertions(phi);
		for (Instruction &instruction : block)
			if (auto *select = dyn_cast<SelectInst>(&instruction))
				MatchMinMax(*select);
	}
	const bool changed = moved || !replacements.pairs.empty();
	ApplyValueReplacements(replacements);
	return changed;
}

} // namespace

PreservedAnalyses OptimisePhisPass::run(Function &function, FunctionAnalysisManager &analyses)
{
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	if (!PhiSimplification(function, analyses).Run())
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<LoopAnalysis>();
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}
