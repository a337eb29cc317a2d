/*
 * GlobalInfoUpdatePass: after the writer, marks the resource records of the
 * built-in variables whose ZUL:: intrinsic the module still declares, so
 * the program information lists only the built-ins the optimised program
 * uses. Marks are only ever added.
 */
#ifndef GLINTOR_GLSL_PASSES_GLOBAL_INFO_UPDATE_H
#define GLINTOR_GLSL_PASSES_GLOBAL_INFO_UPDATE_H

#include <llvm/ADT/StringRef.h>
#include <llvm/IR/PassManager.h>

#include "glsl/passes/glsl_pass_context.h"

class GlobalInfoUpdatePass : public llvm::PassInfoMixin<GlobalInfoUpdatePass>
{
  public:
	explicit GlobalInfoUpdatePass(const GLSLPassContext &context) : context(context) {}
	static llvm::StringRef name() { return "GlobalInfoUpdatePass"; }
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	GLSLPassContext context;
};

/* The first function, in module order, whose name begins with `prefix`
 * (the whole name may equal it); null when none does. */
llvm::Function *FindFunctionWithPrefix(llvm::Module &module, llvm::StringRef prefix);

#endif /* GLINTOR_GLSL_PASSES_GLOBAL_INFO_UPDATE_H */
