/*
 * Turns constant expressions into instructions one layer at a time. CollectConstantOperands queues
 * operand uses on the caller's worklist; MaterializeConstantExpr makes or reuses an instruction
 * and queues the constant operands of a new one, leaving the caller to work the list off. The
 * cache has to stay with one function, since HoistToDominate refuses to move an instruction into
 * another. RemoveDeadConstantExprUsers is for the constants left behind once their uses are
 * replaced.
 */
#include "passes/constant_expressions.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Utils/GlobalStatus.h>

void CollectConstantOperands(llvm::Instruction &instruction, ConstantUseWorklist &worklist)
{
	for (llvm::Use &operand : instruction.operands())
	{
		llvm::Value *value = operand.get();
		if (llvm::isa<llvm::ConstantExpr>(value) || llvm::isa<llvm::ConstantStruct>(value) ||
		    llvm::isa<llvm::ConstantVector>(value))
		{
			// The use is queued rather than the value, so that exactly this operand can be
			// replaced later.
			worklist.push_back(&operand);
		}
	}
}

llvm::Instruction *MaterializeConstantExpr(llvm::ConstantExpr &expression, llvm::Instruction &point,
                                           ConstantInstructionCache &cache, ConstantUseWorklist &worklist)
{
	auto found = cache.find(&expression);
	if (found != cache.end())
	{
		HoistToDominate(*found->second, point);
		return found->second;
	}
	llvm::Instruction *made = expression.getAsInstruction(&point);
	cache.emplace(&expression, made);
	/* Its own constant-expression operands are made later, above it. */
	CollectConstantOperands(*made, worklist);
	return made;
}

static bool Dominates(llvm::Instruction &instruction, llvm::Instruction &point, llvm::DominatorTree *tree)
{
	if (tree != nullptr)
	{
		return tree->dominates(&instruction, &point);
	}
	llvm::BasicBlock *block = instruction.getParent();
	if (block == point.getParent())
	{
		return instruction.comesBefore(&point);
	}
	// The entry block dominates the other reachable blocks, so no tree is needed for it. Other
	// cross-block cases are answered no, even where the instruction does dominate.
	return block != nullptr && point.getFunction() == block->getParent() && block->isEntryBlock();
}

/* Only computations without effects move: what they compute does not
 * depend on where they stand. */
static bool MayMove(const llvm::Instruction &instruction)
{
	return !llvm::isa<llvm::PHINode>(instruction) && !llvm::isa<llvm::AllocaInst>(instruction) &&
	       !instruction.isTerminator() && !instruction.isEHPad() && !instruction.mayReadOrWriteMemory() &&
	       !instruction.mayHaveSideEffects();
}

bool HoistToDominate(llvm::Instruction &instruction, llvm::Instruction &point, llvm::DominatorTree *tree)
{
	if (Dominates(instruction, point, tree))
	{
		return true;
	}
	if (!MayMove(instruction) || instruction.getFunction() != point.getFunction())
	{
		return false;
	}
	// Operands go first: each is placed above the point if it does not dominate it yet, so the
	// instruction, moved last, ends up below what it reads.
	for (llvm::Value *operand : instruction.operand_values())
	{
		auto *operandInstruction = llvm::dyn_cast<llvm::Instruction>(operand);
		if (operandInstruction != nullptr && !HoistToDominate(*operandInstruction, point, tree))
		{
			return false;
		}
	}
	instruction.moveBefore(&point);
	return true;
}

bool RemoveDeadConstantExprUsers(llvm::Constant &constant)
{
	bool destroyed = false;
	bool again = true;
	while (again)
	{
		again = false;
		for (llvm::User *user : constant.users())
		{
			auto *expression = llvm::dyn_cast<llvm::ConstantExpr>(user);
			if (expression != nullptr && RemoveDeadConstantExprUsers(*expression))
			{
				/* The user list changed under the walk. */
				destroyed = true;
				// The walk starts over because its iterator may be stale. It comes to an end
				// because each restart follows at least one destroyed constant.
				again = true;
				break;
			}
		}
	}
	/* Metadata (a debug intrinsic's operand) does not count as a use, but
	 * destroying the constant would empty it. */
	if (!llvm::isa<llvm::GlobalValue>(constant) && !constant.isUsedByMetadata() &&
	    llvm::isSafeToDestroyConstant(&constant))
	{
		constant.destroyConstant();
		return true;
	}
	return destroyed;
}
