/*
 * Rewriting the arguments of calls that other passes collected.
 */
#ifndef GLINTOR_BUILTINS_CALL_OPERANDS_H
#define GLINTOR_BUILTINS_CALL_OPERANDS_H

#include <cstddef>

namespace llvm
{
class CallInst;
} // namespace llvm

/* In each call, the argument at `index` replaced by an undefined value of
 * its type (the use lists follow). */
void ReplaceCallOperandWithUndef(llvm::CallInst *const *calls, size_t count, unsigned index);

#endif /* GLINTOR_BUILTINS_CALL_OPERANDS_H */
