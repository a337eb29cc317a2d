/*
 * DuplicateEnqueuersPass: each distinct child-kernel identity passed to an
 * enqueue function gets a copy of that function in which the identity is a
 * constant, so the copy's body simplifies for one child kernel.
 */
#ifndef GLINTOR_PASSES_ENQUEUE_SPECIALISATION_H
#define GLINTOR_PASSES_ENQUEUE_SPECIALISATION_H

#include <functional>

#include <llvm/IR/PassManager.h>

namespace llvm
{
class Function;
class Value;
} // namespace llvm

/* Makes the copy of a function for one argument value. */
using ArgumentSpecialiser = std::function<llvm::Function *(llvm::Function &, unsigned, llvm::Value *)>;

/* The "ConstProp" copy: the function cloned with that suffix, every use of
 * argument `index` replaced by the value; the parameter list stays. */
llvm::Function *CloneWithConstantArgument(llvm::Function &function, unsigned index, llvm::Value *value);

class DuplicateEnqueuersPass : public llvm::PassInfoMixin<DuplicateEnqueuersPass>
{
  public:
	explicit DuplicateEnqueuersPass(ArgumentSpecialiser specialise = CloneWithConstantArgument)
		: specialise(std::move(specialise))
	{
	}
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	ArgumentSpecialiser specialise;
};

#endif /* GLINTOR_PASSES_ENQUEUE_SPECIALISATION_H */
