/*
 * BuiltinsWriterPass: gives the declared built-in functions of a module
 * their bodies. It looks each used declaration's base name up in the
 * registry groups of the module's API, lets the matching factory write the
 * body, makes the written function private for the inliners, and sweeps
 * again until a sweep writes nothing, so the built-ins an expansion calls by
 * name are written too. A module of no known API is left alone.
 */
#ifndef GLINTOR_BUILTINS_BUILTINS_WRITER_PASS_H
#define GLINTOR_BUILTINS_BUILTINS_WRITER_PASS_H

#include <cstdint>

#include <llvm/IR/PassManager.h>

struct BuiltinRegistry;

/* What the pipelines configure; copied into every call context. */
struct BuiltinsWriterOptions
{
	uint32_t fastMathFlags = 0;   /* LLVM fast-math bits */
	bool relaxed = false;         /* the pipelines' medium-precision byte */
	bool actualLocalSize = false; /* OpenCL: ForceCoeffOpt */
	bool highAccuracy = false;    /* OpenCL: the caller's built-in flag byte */
	bool graphicsApi = false;     /* set by the pass from the module's API */
};

class BuiltinsWriterPass : public llvm::PassInfoMixin<BuiltinsWriterPass>
{
  public:
	/* A null registry is the system's (InitialiseBuiltinRegistry). */
	explicit BuiltinsWriterPass(const BuiltinsWriterOptions &options, const BuiltinRegistry *registry = nullptr)
		: options(options), registry(registry)
	{
	}
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
	const BuiltinsWriterOptions &GetOptions() const { return options; }

  private:
	BuiltinsWriterOptions options;
	const BuiltinRegistry *registry;
};

#endif /* GLINTOR_BUILTINS_BUILTINS_WRITER_PASS_H */
