/*
 * VectorPackUnpackPass: memory accesses and bit-casts the writer cannot
 * express directly become ones it can: whole structures and narrow-element
 * arrays are accessed member by member, narrow-element vectors as 32-bit
 * words with explicit packing, and bit-casts between element widths as
 * element shifts and insertions.
 */
#ifndef GLINTOR_PASSES_VECTOR_PACK_UNPACK_H
#define GLINTOR_PASSES_VECTOR_PACK_UNPACK_H

#include <llvm/ADT/StringRef.h>
#include <llvm/IR/PassManager.h>

namespace llvm
{
class LoadInst;
class StoreInst;
class Type;
class Value;
} // namespace llvm

/* Whether the demangled name (rest of the mangling kept) converts to float
 * from elements the hardware unpacks; `isSigned` tells which kind. */
bool ClassifyConvertToFloat(llvm::StringRef name, bool &isSigned);

/* Word-sized access of a narrow-element vector; false, and nothing
 * changed, for a shape the words cannot express. The caller erases the
 * old access. */
bool UnpackVectorLoad(llvm::LoadInst *load);
bool PackVectorStore(llvm::StoreInst *store);

llvm::Value *ExplodeAggregateLoad(llvm::Type *type, llvm::Value *pointer, bool isVolatile, llvm::LoadInst *load);
void ExpandAggregateStore(llvm::Value *value, llvm::Value *pointer, bool isVolatile, llvm::StoreInst *store);

class VectorPackUnpackPass : public llvm::PassInfoMixin<VectorPackUnpackPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_VECTOR_PACK_UNPACK_H */
