/*
 * Moving a pointer's uses onto a pointer of another type (usually the same
 * object in another address space), and the burst forms of the OpenCL
 * vector loads and stores.
 */
#ifndef GLINTOR_PASSES_POINTER_RETYPING_H
#define GLINTOR_PASSES_POINTER_RETYPING_H

#include <functional>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>

namespace llvm
{
class BasicBlock;
class CallInst;
class Instruction;
class PHINode;
class Type;
class User;
class Value;
} // namespace llvm

using RetypeCallback = std::function<void(llvm::User *)>;
/* Old derived values to the values rebuilt for them. */
using RetypedValueMap = llvm::DenseMap<llvm::Value *, llvm::Value *>;

/* Rebuilds every user of oldPointer on newPointer, and the pointers derived
 * from it in turn; each user is offered to the callback first. The users that
 * were rebuilt are entered in `retyped` (their uses already redirected);
 * erasing them is the caller's. */
void RetypePointerUses(llvm::Value *oldPointer, llvm::Value *newPointer,
                       llvm::SmallPtrSetImpl<llvm::PHINode *> &visitedPhis, RetypedValueMap &retyped,
                       const RetypeCallback &callback = RetypeCallback());

/* RetypePointerUses, then erases the rebuilt instructions that are left
 * without uses (repeatedly, as erasing one frees others); onErase sees each
 * value before it goes. */
void ReplacePointerWithRetyping(llvm::Value *oldPointer, llvm::Value *newPointer,
                                const std::function<void(llvm::Value *)> &onErase = {});

/* Moves every use of oldValue onto newValue: a pointer of another type has
 * its derived users rebuilt (RetypePointerUses), anything else is replaced
 * directly. The values left behind (oldValue and the rebuilt users) are
 * appended to `leftBehind` for the caller to erase once they are dead. */
void ReplaceValueDeep(llvm::Value *oldValue, llvm::Value *newValue, llvm::SmallVectorImpl<llvm::Value *> &leftBehind);

/* The value itself when it has the type; the operand of a bit or
 * address-space cast when that has it; otherwise a new unnamed cast,
 * appended to the block or inserted before the instruction. */
llvm::Value *CastPointerIfNeeded(llvm::Value *value, llvm::Type *type, llvm::BasicBlock *appendTo);
llvm::Value *CastPointerIfNeeded(llvm::Value *value, llvm::Type *type, llvm::Instruction *before);

/* A vloadn (isLoad, offset first) or vstoren (offset second) call whose
 * offset is the constant 0 calls vload_burstn or vstore_burstn instead. */
bool UseBurstVectorBuiltin(llvm::CallInst *call, bool isLoad);
bool RedirectToBurstVectorBuiltin(llvm::CallInst *call);

/* Every scalar leaf (through structs, arrays and vectors) is an integer or
 * floating-point type; an empty struct counts. */
bool IsNumericType(llvm::Type *type);

#endif /* GLINTOR_PASSES_POINTER_RETYPING_H */
