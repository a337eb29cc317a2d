/*
 * Three small IR utilities that passes share: finding or declaring the
 * image array-size query for an image type, gathering the values a program
 * stores through a pointer, and deleting constant users nobody uses. They
 * keep no state between calls and write no messages.
 */
#ifndef GLINTOR_PASSES_PASS_SUPPORT_H
#define GLINTOR_PASSES_PASS_SUPPORT_H

#include <llvm/ADT/SetVector.h>

namespace llvm
{
class Function;
class Module;
class Type;
class Value;
} // namespace llvm

/* The module's first declaration of "get_image_array_size" whose first
 * parameter has exactly this image type, or a new declaration. */
llvm::Function *GetImageArraySizeFunction(llvm::Module &module, llvm::Type *imageType);

/* Adds every value stored into memory reachable from the pointer, through
 * address arithmetic and into the bodies of called functions. */
void CollectValuesStoredThrough(llvm::Value *pointer, llvm::SetVector<llvm::Value *> &values);

/* Deletes the constant users of the value that have no uses; true when it
 * deleted one. */
bool RemoveDeadConstantUsers(llvm::Value *value);

#endif /* GLINTOR_PASSES_PASS_SUPPORT_H */
