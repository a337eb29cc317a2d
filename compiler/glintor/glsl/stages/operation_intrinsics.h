/*
 * The LLVM intrinsic behind a built-in operation for a type: the built-in
 * translation, the clip-plane lowering and the fragment specialisations
 * emit these operations directly instead of calling library functions.
 */
#ifndef GLINTOR_GLSL_STAGES_OPERATION_INTRINSICS_H
#define GLINTOR_GLSL_STAGES_OPERATION_INTRINSICS_H

#include <cstdint>

#include <llvm/ADT/ArrayRef.h>

namespace llvm
{
class Function;
class Module;
class Type;
} // namespace llvm

/* Kind words of the operation table. */
enum OperationKind : uint32_t
{
	OPERATION_KIND_DEFAULT = 0,
	OPERATION_KIND_FLOATING = 1, /* the floating-point variant; for extended multiplies, the high half */
};

/* The declaration for the built-in function id, its type and the argument
 * types; null when the table has no row or the types do not fit it. */
llvm::Function *GetIntrinsicForOperation(llvm::Module &module, uint32_t operation, llvm::Type *type,
                                         llvm::ArrayRef<llvm::Type *> argumentTypes, bool isSigned, uint32_t kind);

#endif /* GLINTOR_GLSL_STAGES_OPERATION_INTRINSICS_H */
