/*
 * Expression rewrites that passes and writers outside their own pass bodies
 * share: the sine-cosine product, the local-id-zero index, the steps that
 * turn constant expressions into instructions, and the writer's element
 * chain test. The pipe member's debug entry is the writer's
 * (target/writer/debug_entries.h).
 */
#ifndef GLINTOR_PASSES_EXPRESSION_REWRITES_H
#define GLINTOR_PASSES_EXPRESSION_REWRITES_H

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/ADT/SmallVector.h>

namespace llvm
{
class ConstantExpr;
class DivergenceInfo;
class Function;
class GetElementPtrInst;
class Instruction;
class Use;
class Value;
} // namespace llvm

/* sin(x) * cos(x) as sin(2x) / 2, also with a factor beside either call;
 * false when nothing changed. */
bool RewriteSinCosProduct(llvm::Instruction *product, llvm::Function *first, llvm::Function *second);

/* The value of an accepted work-item index chain for local id 0. */
llvm::Value *RebuildIndexForLocalIdZero(const llvm::DivergenceInfo &divergence, llvm::Value *value);
/* The same with any test for the operand that leads to the local id. */
llvm::Value *RebuildIndexForLocalIdZero(llvm::function_ref<bool(const llvm::Value &)> isDivergent, llvm::Value *value);

/* Whether the GEP addresses one element per work-item of a one-dimensional
 * group: the index at `position` (counted among the indices) leads through
 * adds, each with one divergent operand, to the local id 0; the indices
 * before it are uniform, and constant zeros after it stay within the
 * element. */
bool FindWorkItemIndex(const llvm::DivergenceInfo &divergence, llvm::GetElementPtrInst *gep, unsigned &position);
/* The same address for local id 0, the group's first element: a new GEP
 * before the old one, with its metadata. */
llvm::GetElementPtrInst *BuildWorkGroupStartGep(const llvm::DivergenceInfo &divergence, llvm::GetElementPtrInst *gep,
                                                unsigned position);

using ConstantExprInstructions = llvm::DenseMap<llvm::ConstantExpr *, llvm::Instruction *>;
llvm::Instruction *MaterialiseConstantExpr(llvm::ConstantExpr *constant, llvm::Instruction *point,
                                           ConstantExprInstructions &made, llvm::SmallVectorImpl<llvm::Use *> &work);
void CollectConstantOperandUses(llvm::Instruction *instruction, llvm::SmallVectorImpl<llvm::Use *> &work);
bool DestroyDeadConstantExprUsers(llvm::ConstantExpr *constant);

bool IsSingleUseElementChain(llvm::Value *value);

#endif /* GLINTOR_PASSES_EXPRESSION_REWRITES_H */
