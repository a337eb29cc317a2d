/*
 * NewLowerPointerCastsPass: the writer addresses a buffer-like object (a
 * resource or interface buffer, a read-only constant object, a private
 * object behind a generic pointer) as an array of registers as wide as the
 * object's own elements. Loads, stores and constant-buffer reads that
 * reinterpret such an object through a pointer cast are rebuilt so that the
 * object is only touched in whole registers; functions that receive such a
 * pointer under another element type are cloned for it.
 */
#ifndef GLINTOR_PASSES_BUFFER_POINTER_CASTS_H
#define GLINTOR_PASSES_BUFFER_POINTER_CASTS_H

#include <llvm/IR/PassManager.h>

namespace llvm
{
class Type;
class Value;
} // namespace llvm

struct AddressSpaceInfo;
class PointerInfoCache;

/* The scalar a type is kept in registers as: arrays and vectors give their
 * elements; a struct whose members disagree on the register width is mixed
 * (the flag is set, the answer is i32), else it gives its last member's.
 * Null for a struct without members. */
llvm::Type *GetRegisterElementType(llvm::Type *type, const AddressSpaceInfo &info, bool *mixed = nullptr);

/* An access of one type may be served by registers of the other. */
bool AreBufferCompatible(llvm::Type *a, llvm::Type *b, const AddressSpaceInfo &info);

/* The pointer addresses an object the writer keeps in registers. */
bool IsLowerableBufferPointer(llvm::Value *pointer, PointerInfoCache &cache);

class NewLowerPointerCastsPass : public llvm::PassInfoMixin<NewLowerPointerCastsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_BUFFER_POINTER_CASTS_H */
