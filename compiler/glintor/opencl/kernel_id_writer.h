/*
 * The body of a "::ZUL:GetKernelID" function: the kernel's address, which
 * the hardware cannot use, becomes the kernel's identity, its position in
 * the table of enqueued kernels.
 */
#ifndef GLINTOR_OPENCL_KERNEL_ID_WRITER_H
#define GLINTOR_OPENCL_KERNEL_ID_WRITER_H

#include <llvm/ADT/ArrayRef.h>

#include "builtins/builtin_writer.h"

class WriteKernelIdFunction : public BuiltinWriter
{
  public:
	/* `kernels` are those passed to this function, each once; a kernel's
	 * identity is its index in `table` (the table's length when absent). */
	WriteKernelIdFunction(const BuiltinCallContext &context, llvm::ArrayRef<llvm::Function *> table,
	                      llvm::ArrayRef<llvm::Function *> kernels);

	/* A test per kernel returning its identity; any other address is no
	 * kernel of the program and reaches unreachable. */
	void Run() override;

  private:
	llvm::ArrayRef<llvm::Function *> table;
	llvm::ArrayRef<llvm::Function *> kernels;
};

#endif /* GLINTOR_OPENCL_KERNEL_ID_WRITER_H */
