/*
 * ReplaceMatmulByBuiltinPass: the two accumulation chains of an unrolled
 * matrix product written with fma, which share one multiplicand stream and
 * read the other multiplicand from alternating local-memory elements,
 * become one call of the interleaved dot-product built-in.
 */
#ifndef GLINTOR_PASSES_INTERLEAVED_DOT_H
#define GLINTOR_PASSES_INTERLEAVED_DOT_H

#include <cstdint>

#include <llvm/IR/PassManager.h>

namespace llvm
{
class DataLayout;
class Value;
} // namespace llvm

/* Where a multiplicand was loaded from. */
struct FmaOperandDescriptor
{
	llvm::Value *base = nullptr; /* the element address (a getelementptr), or none */
	int32_t offset = 0;          /* element offset within the loaded vector */
	bool streamed = false;       /* not read from local memory */
};

bool DescribeFmaOperand(llvm::Value *value, FmaOperandDescriptor &descriptor);
/* Whether b lies `distance` float elements after a. */
bool IsAtElementDistance(const FmaOperandDescriptor &a, const FmaOperandDescriptor &b, int64_t distance,
                         const llvm::DataLayout &layout);
/* Follows the integer additions of v down to t, adding their constant
 * operands to `sum`; `reached` becomes 1 when t was met. */
bool SumAddChainOffset(llvm::Value *target, llvm::Value *value, int64_t &reached, int64_t &sum);

class ReplaceMatmulByBuiltinPass : public llvm::PassInfoMixin<ReplaceMatmulByBuiltinPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_INTERLEAVED_DOT_H */
