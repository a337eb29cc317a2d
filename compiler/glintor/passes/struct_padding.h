/*
 * RewriteUnpleasantStructPaddingPass: the writer addresses a structure as
 * registers of one width, so structures that mix widths only in members that
 * are never accessed one by one get those members as integers of the main
 * width; their objects, casts and pointer parameters are retyped.
 */
#ifndef GLINTOR_PASSES_STRUCT_PADDING_H
#define GLINTOR_PASSES_STRUCT_PADDING_H

#include <cstdint>

#include <llvm/IR/PassManager.h>

namespace llvm
{
class DataLayout;
class Type;
} // namespace llvm

/* The width of the register parts a type is addressed in: an aggregate's
 * common width (0 when its parts differ), else its allocation size with
 * sizes of 8 and more that are whole words counted as words. */
uint32_t GetRegisterPartSize(llvm::Type *type, const llvm::DataLayout &layout);

enum StructPaddingClass : uint8_t
{
	STRUCT_PADDING_UNIFORM = 0,    /* one register width already */
	STRUCT_PADDING_FIXED = 1,      /* mixed, and cannot be made uniform */
	STRUCT_PADDING_REWRITABLE = 2, /* mixed only in members that can be replaced */
};

class RewriteUnpleasantStructPaddingPass : public llvm::PassInfoMixin<RewriteUnpleasantStructPaddingPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_STRUCT_PADDING_H */
