/*
 * Constant expressions as instructions. The writer and the late passes read
 * instruction operands only, so a pass that meets a constant expression (or
 * a constant struct or vector built around one) turns it into instructions
 * at the top of the function, shares one instruction per expression through
 * a cache, and destroys the constants that nothing uses afterwards.
 */
#ifndef GLINTOR_PASSES_CONSTANT_EXPRESSIONS_H
#define GLINTOR_PASSES_CONSTANT_EXPRESSIONS_H

#include <map>

#include <llvm/ADT/SmallVector.h>

namespace llvm
{
class Constant;
class ConstantExpr;
class DominatorTree;
class Instruction;
class Use;
} // namespace llvm

/* What stands for each constant materialised so far in one function. */
using ConstantInstructionCache = std::map<llvm::Constant *, llvm::Instruction *>;
using ConstantUseWorklist = llvm::SmallVectorImpl<llvm::Use *>;

/* Appends each operand use of the instruction whose value is a constant
 * expression, a constant struct or a constant vector. */
void CollectConstantOperands(llvm::Instruction &instruction, ConstantUseWorklist &worklist);

/* The instruction that stands for the expression before `point`: the cached
 * one, hoisted to dominate the point, or a new one, cached, whose constant
 * operands are queued on the worklist. */
llvm::Instruction *MaterializeConstantExpr(llvm::ConstantExpr &expression, llvm::Instruction &point,
                                           ConstantInstructionCache &cache, ConstantUseWorklist &worklist);

/* Moves the instruction, and the operands it needs moved with it, before
 * `point` when that keeps the program's meaning (no phis, terminators or
 * instructions with side effects). True when the instruction now dominates
 * the point. Without a tree, only same-block order and the entry block are
 * known to dominate. */
bool HoistToDominate(llvm::Instruction &instruction, llvm::Instruction &point, llvm::DominatorTree *tree = nullptr);

/* Destroys the constant-expression users that nothing uses, depth first,
 * then the constant itself when it is left unused (never a global, nor a
 * constant that metadata refers to). True when anything was destroyed. */
bool RemoveDeadConstantExprUsers(llvm::Constant &constant);

#endif /* GLINTOR_PASSES_CONSTANT_EXPRESSIONS_H */
