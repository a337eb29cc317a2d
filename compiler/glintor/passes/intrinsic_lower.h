/*
 * QLULLVMIntrinsicLowerPass: removes the LLVM intrinsics the Uniflex writer
 * does not take (lifetime, stack save and restore, trap), expands memset and
 * memcpy into stores and loads, and folds the system's arithmetic intrinsics
 * with constant operands.
 */
#ifndef GLINTOR_PASSES_INTRINSIC_LOWER_H
#define GLINTOR_PASSES_INTRINSIC_LOWER_H

#include <cstdint>

#include <llvm/IR/PassManager.h>

namespace llvm
{
class CallInst;
class Constant;
class DataLayout;
class Type;
class Value;
} // namespace llvm

class InstructionEraseQueue;
struct AddressSpaceInfo;

/* A constant-length memset or memcpy of more units than this becomes the
 * loop form rather than one store per unit. */
constexpr uint64_t MAX_UNROLLED_MEMORY_UNITS = 1024;

class QLULLVMIntrinsicLowerPass : public llvm::PassInfoMixin<QLULLVMIntrinsicLowerPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

/* The widest of i8, i16, i32 and <2, 4, 8, 16 x i32> not above 2^alignment
 * bytes of which the length is known to be a multiple. */
llvm::Type *ChooseMemoryUnitType(unsigned alignmentExponent, llvm::Value *length, const llvm::DataLayout &layout);
void LowerMemCpy(llvm::CallInst *call, InstructionEraseQueue &queue, const AddressSpaceInfo &info);

llvm::Constant *FoldLeadingSignBitCount(llvm::Constant *value);
llvm::Constant *FoldLowestSetBit(llvm::Constant *value);
llvm::Constant *FoldHighestSetBit(llvm::Constant *value);
llvm::Constant *FoldReciprocalSquareRoot(llvm::Constant *value);

#endif /* GLINTOR_PASSES_INTRINSIC_LOWER_H */
