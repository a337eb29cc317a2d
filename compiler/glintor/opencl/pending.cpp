/*
 * Services of the OpenCL C compiler driver that are declared but not built
 * yet. Each leaves its name in the module's pending list, so a module that
 * needs it gets no program.
 */
#include <llvm/IR/Function.h>

#include "opencl/indirect_call_lowering.h"
#include "passes/compile_failure.h"

void LowerEnqueueCalls(IndirectCallLoweringState &, llvm::Function &function, llvm::ArrayRef<llvm::CallInst *> enqueues,
                       ValueReplacementList &)
{
	if (!enqueues.empty())
		RecordPendingPass(*function.getParent(), "device-side enqueue lowering");
}
