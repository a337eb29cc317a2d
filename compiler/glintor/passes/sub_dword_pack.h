/*
 * SubDwordPackPass: globals of the resource address spaces are read in
 * whole dwords only, so a global holding scalars narrower than 32 bits is
 * replaced by an array of words and its reads by word loads, shifts and
 * truncations.
 */
#ifndef GLINTOR_PASSES_SUB_DWORD_PACK_H
#define GLINTOR_PASSES_SUB_DWORD_PACK_H

#include <llvm/IR/PassManager.h>

namespace llvm
{
class GlobalVariable;
class Instruction;
class Type;
class User;
class Value;
} // namespace llvm

class ValueReplacementList;

/* Rebuilds the loads reached from `user` (a GEP chain on the old global)
 * on the packed global, `offset` bytes in. */
void RewriteSubDwordUses(llvm::User *user, llvm::GlobalVariable *packed, llvm::Value *offset,
                         ValueReplacementList &replacements);
/* A value of the type read from the packed global at the byte offset. */
llvm::Value *LoadSubDwordValue(llvm::Type *type, llvm::GlobalVariable *packed, llvm::Value *offset,
                               llvm::Instruction *before, ValueReplacementList &replacements);
/* The offset divided by the divisor, folded where the offset's shape
 * allows. */
llvm::Value *DivideOffsetByDwordSize(llvm::Value *offset, uint64_t divisor, llvm::Instruction *before);

class SubDwordPackPass : public llvm::PassInfoMixin<SubDwordPackPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_SUB_DWORD_PACK_H */
