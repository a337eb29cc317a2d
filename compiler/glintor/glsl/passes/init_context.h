/*
 * glslCompilerInitContextPass: the first pass of the compile-context
 * pipeline. It runs the stage lowering of the compile, gives the query
 * functions that only the compile's settings can answer their bodies
 * ("ZUL::HasFilterEmulation", "ZUL::GetImageFormat"), redirects texture
 * sampling to its filter-emulation variants, notes stores to global
 * memory, and asks for follow-up passes through the request word.
 */
#ifndef GLINTOR_GLSL_PASSES_INIT_CONTEXT_H
#define GLINTOR_GLSL_PASSES_INIT_CONTEXT_H

#include <cstdint>
#include <functional>
#include <memory>

#include <llvm/IR/PassManager.h>

#include "glsl/passes/glsl_pass_context.h"

class ShaderStageLowering;
struct StageLoweringSetup;

/* Makes the stage-lowering object of a run; null when there is none. */
using StageLoweringFactory =
	std::function<std::unique_ptr<ShaderStageLowering>(const StageLoweringSetup &setup, llvm::Module &module)>;

extern const char *const GLSL_COMPILER_ERROR_METADATA; /* "GLSL.HasCompilerError" */

class glslCompilerInitContextPass : public llvm::PassInfoMixin<glslCompilerInitContextPass>
{
  public:
	/* Without a factory the shader kind's own stage lowering is made.
	 * `lowered`, when given, tells whether a stage lowering ran. */
	glslCompilerInitContextPass(const GLSLPassContext &context, uint32_t *followUpRequest,
	                            StageLoweringFactory factory = StageLoweringFactory(), bool *lowered = nullptr);
	static llvm::StringRef name() { return "glslCompilerInitContextPass"; }
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	GLSLPassContext context;
	uint32_t *followUpRequest;
	StageLoweringFactory factory;
	bool *lowered;
};

#endif /* GLINTOR_GLSL_PASSES_INIT_CONTEXT_H */
