/*
 * RecompilePass: applies what a dispatch knows (work-group and global
 * sizes, offsets, argument values and sizes, image sizes) to one kernel of
 * a stored program before its code is generated again, and keeps only that
 * kernel.
 */
#ifndef GLINTOR_OPENCL_RECOMPILE_PASS_H
#define GLINTOR_OPENCL_RECOMPILE_PASS_H

#include <cstddef>
#include <cstdint>

#include <llvm/IR/PassManager.h>

#include "opencl_interface.h"

namespace llvm
{
class Constant;
class Type;
} // namespace llvm

/* Where constant-from-bytes reads; it never reads at or past `size`. */
struct ByteCursor
{
	const uint8_t *data;
	size_t offset;
	size_t size;
};

/* The constant of the type from little-endian bytes, advancing the cursor;
 * null for a type it cannot build (structures, pointers) or when the bytes
 * run out. */
llvm::Constant *ConstantFromBytes(llvm::Type *type, ByteCursor &cursor);

class RecompilePass : public llvm::PassInfoMixin<RecompilePass>
{
  public:
	explicit RecompilePass(const OCLRecompileRequest &request) : request(request) {}
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
	static llvm::StringRef name() { return "RecompilePass"; }

  private:
	const OCLRecompileRequest &request;
};

#endif /* GLINTOR_OPENCL_RECOMPILE_PASS_H */
