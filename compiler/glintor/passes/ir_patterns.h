/*
 * Small predicates and builders over LLVM IR, each used by a pass or two
 * and by the writer: constant offsets, memory ordering, invariant loads,
 * read-only pointers, type keys, work-item and loop shapes.
 */
#ifndef GLINTOR_PASSES_IR_PATTERNS_H
#define GLINTOR_PASSES_IR_PATTERNS_H

#include <cstdint>
#include <utility>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/Optional.h>
#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/ADT/SmallPtrSet.h>

namespace llvm
{
class BasicBlock;
class CallBase;
class Constant;
class DivergenceInfo;
class GetElementPtrInst;
class Instruction;
class PHINode;
class Type;
class Value;
} // namespace llvm

class PointerInfoCache;

/* Address arithmetic. */
std::pair<llvm::Value *, int32_t> SplitConstantOffset(llvm::Value *value);
llvm::Value *StripIntegerExtension(llvm::Value *value, bool &isZeroExtension);
llvm::GetElementPtrInst *CreateOffsetGEP(llvm::Value *pointer, int32_t offset, llvm::Instruction *before);
llvm::Constant *ToI32ConstantVector(llvm::Constant *vector);

/* Memory and ordering. */
llvm::Optional<uint32_t> MemoryAccessFlagsFromCall(const llvm::CallBase &call, unsigned flagOperand,
                                                   unsigned scopeOperand);
bool MayTouchGlobalMemoryBefore(const llvm::Instruction &instruction);
bool IsFedByInvariantLoads(llvm::Value *value);
bool IsPointerOnlyReadFrom(llvm::Value *pointer, llvm::SmallPtrSetImpl<llvm::PHINode *> &visitedPhis);
bool AreAllUsesLoads(llvm::Value *value, uint32_t &useCount);
bool PointerHasSingleAddressSpace(llvm::Value *pointer, PointerInfoCache &cache);

/* Types. */
bool ContainsRayQueryType(llvm::Type *type);
uint32_t TypeSortKey(llvm::Type *type);
/* Orders instructions by the key of their third contained type: for a call,
 * of its function type (the type of the second parameter; the first
 * contained type is the result), otherwise of the instruction's own type.
 * An instruction without one has key 0. */
bool CompareByTypeSortKey(const llvm::Instruction *a, const llvm::Instruction *b);
/* The entry of that type in a list sorted by CompareByTypeSortKey; null
 * when the first entry of the type's key has another type. */
llvm::Instruction *FindByTypeSortKey(llvm::ArrayRef<llvm::Instruction *> sorted, llvm::Type *type);
bool OrderByInnermostElementType(const llvm::Instruction *a, const llvm::Instruction *b);

/* Work-items, loops and calls. */
bool IsGetLocalIdZero(const llvm::Value *value);
bool IsPhiIncomingZero(const llvm::PHINode &phi, unsigned index, const llvm::BasicBlock *block);
llvm::BasicBlock *MatchBooleanPhiBranchBlock(llvm::BasicBlock *block, const llvm::BasicBlock *predecessor);
/* 0 or 1: the operand of an nsw add that alone passes the test (divergence,
 * for the callers); -1 otherwise. */
int SelectAddOperandByTest(llvm::function_ref<bool(const llvm::Value &)> test, const llvm::Value *value);
bool IsFmaCallName(const llvm::CallBase &call);
/* fcmp, or an instruction of floating-point scalar or vector type other than
 * an element extract, insert or shuffle. */
bool IsFloatOperation(const llvm::Instruction &instruction);
bool EndsFmaChain(const llvm::Value *value);
void AttachRangeMetadata(llvm::Instruction *instruction, uint64_t low, uint64_t high);
llvm::Value *CreateDynIndexAlloca(llvm::Instruction *insertionPoint, llvm::Type *type);

#endif /* GLINTOR_PASSES_IR_PATTERNS_H */
