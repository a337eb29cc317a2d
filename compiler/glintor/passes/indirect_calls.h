/*
 * LowerIndirectCallsPass: the hardware has no indirect calls and cannot name
 * a kernel by address. Every function whose address is taken gets a small
 * integer identity in place of its address, and the ndrange_* built-ins
 * become stores into the system's ndrange_t record.
 */
#ifndef GLINTOR_PASSES_INDIRECT_CALLS_H
#define GLINTOR_PASSES_INDIRECT_CALLS_H

#include <map>
#include <utility>

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/PassManager.h>

#include "passes/api_info.h"

/* What one run of the pass shares with the per-function lowering of
 * indirect calls and enqueues. */
struct IndirectCallLoweringState
{
	explicit IndirectCallLoweringState(llvm::Module &module, const APIInfo *api);

	/* Replaces every use of `user` (a bit-cast of `function`) by the
	 * function's identity cast to the bit-cast's type; the first function
	 * registered is 1. */
	void RegisterFunctionPointer(llvm::User &user, llvm::Function &function);
	/* The identity of a registered function, 0 for any other. */
	uint64_t IdentityOf(const llvm::Function &function) const;

	const APIInfo *apiInfo;
	llvm::SmallVector<llvm::Function *, 16> addressTaken;
	llvm::SmallVector<llvm::Function *, 4> dispatchFunctions;
	llvm::SmallVector<std::pair<llvm::Function *, unsigned>, 4> enqueueDeclarations;
	/* The child kernel of each enqueued block body, shared by identical
	 * bodies. */
	std::map<llvm::Function *, llvm::Function *> blockKernels;
	std::map<llvm::Function *, llvm::Function *> replacedFunctions;
	std::map<std::pair<llvm::Function *, llvm::Function *>, llvm::Function *> recursionClones;
	llvm::IntegerType *identityType;
	llvm::SmallVector<llvm::Function *, 16> kernelIdentityFunctions;
};

/* Inserts the kernel-identity functions the per-function lowering made and
 * writes their bodies: a kernel's identity is its index in the list of all
 * kernels they are called with, which "opencl.enqueued_kernels" records in
 * that order. */
void WriteKernelIdentityBodies(IndirectCallLoweringState &state, llvm::Module &module);

class LowerIndirectCallsPass : public llvm::PassInfoMixin<LowerIndirectCallsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_INDIRECT_CALLS_H */
