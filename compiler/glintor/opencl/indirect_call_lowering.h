/*
 * The per-function half of the lowering of function pointers: after
 * LowerIndirectCallsPass gave every address-taken function its identity,
 * each call through a function value becomes a direct call, an in-place
 * change of its callee, or a call of a dispatch function that selects the
 * callee by identity; the kernel work-group-size queries fold to their
 * constant. Device-side enqueue calls are handed to the enqueue lowering.
 */
#ifndef GLINTOR_OPENCL_INDIRECT_CALL_LOWERING_H
#define GLINTOR_OPENCL_INDIRECT_CALL_LOWERING_H

#include <llvm/ADT/ArrayRef.h>

namespace llvm
{
class CallInst;
class Function;
} // namespace llvm

struct IndirectCallLoweringState;
class ValueReplacementList;

extern const char *const INDIRECT_CALL_DISPATCH_NAME; /* "ZUL::IndirectCallDispatch" */

/* indirect_call_lowering.cpp */
void LowerIndirectCallsInFunction(IndirectCallLoweringState &state, llvm::Function &function);

/* enqueue_lowering.cpp: every enqueue call becomes a call of a
 * "::ZUL:KernelEnqueue" launching a kernel made from its block. */
void LowerEnqueueCalls(IndirectCallLoweringState &state, llvm::Function &function,
                       llvm::ArrayRef<llvm::CallInst *> enqueues, ValueReplacementList &replacements);

#endif /* GLINTOR_OPENCL_INDIRECT_CALL_LOWERING_H */
