/*
 * Kernel-id function bodies: a chain of equality tests of the kernel
 * argument against each kernel that reaches the function, each returning
 * that kernel's identity. There is no default identity: a pointer that
 * names none of them cannot be enqueued.
 */
#include "opencl/kernel_id_writer.h"

#include <algorithm>

#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

WriteKernelIdFunction::WriteKernelIdFunction(const BuiltinCallContext &context, llvm::ArrayRef<llvm::Function *> table,
                                             llvm::ArrayRef<llvm::Function *> kernels)
	: BuiltinWriter(context, nullptr), table(table), kernels(kernels)
{
}

void WriteKernelIdFunction::Run()
{
	for (llvm::Function *kernel : kernels)
	{
		If(Argument(0) == BuiltinValue(BuiltinExpr(this, false, kernel)));
		const uint32_t identity = static_cast<uint32_t>(std::find(table.begin(), table.end(), kernel) - table.begin());
		builder.CreateRet(BuiltinValue(identity).ToValue(function->getReturnType(), false));
		EndIf();
	}
	builder.CreateUnreachable();
}
