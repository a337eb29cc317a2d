/*
 * BuiltinsWriterPass: gives the declared built-in functions of a module
 * their bodies. The pipelines create it with the fast-math flags its
 * handlers put on what they write and three flag bytes.
 */
#ifndef GLINTOR_BUILTINS_BUILTINS_WRITER_PASS_H
#define GLINTOR_BUILTINS_BUILTINS_WRITER_PASS_H

#include <cstdint>

#include <llvm/IR/PassManager.h>

struct BuiltinsWriterOptions
{
	uint32_t fastMathFlags = 0;  /* LLVM FastMathFlags bits */
	uint8_t relaxed = 0;         /* the pipelines' medium-precision byte */
	uint8_t actualLocalSize = 0; /* OpenCL: ForceCoeffOpt */
	uint8_t highAccuracy = 0;    /* OpenCL: the caller's built-in flag byte */
};

class BuiltinsWriterPass : public llvm::PassInfoMixin<BuiltinsWriterPass>
{
  public:
	explicit BuiltinsWriterPass(const BuiltinsWriterOptions &options) : options(options) {}
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
	const BuiltinsWriterOptions &GetOptions() const { return options; }

  private:
	BuiltinsWriterOptions options;
};

#endif /* GLINTOR_BUILTINS_BUILTINS_WRITER_PASS_H */
