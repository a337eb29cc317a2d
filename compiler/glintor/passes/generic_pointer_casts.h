/*
 * OptimiseGenericPointerCastsPass: generic pointers whose concrete address
 * space is known become pointers of that space again. The operation on one
 * cast also serves the generic address-space specialisation, on the casts it
 * makes at the entry of each specialised copy.
 */
#ifndef GLINTOR_PASSES_GENERIC_POINTER_CASTS_H
#define GLINTOR_PASSES_GENERIC_POINTER_CASTS_H

#include <llvm/IR/PassManager.h>

namespace llvm
{
class AddrSpaceCastInst;
} // namespace llvm

class PointerInfoCache;

/* The cast's result is a generic pointer. Selects of it whose choice a
 * branch has decided are cast back to the source in the decided successor;
 * a cast whose uses all stay in one space is replaced by its source; equality
 * tests of a global source against null fold. */
void OptimiseGenericCast(llvm::AddrSpaceCastInst *cast, PointerInfoCache &cache);

class OptimiseGenericPointerCastsPass : public llvm::PassInfoMixin<OptimiseGenericPointerCastsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_GENERIC_POINTER_CASTS_H */
