/*
 * BreakConstExprPass: every constant expression an instruction uses, and
 * every constant struct or vector with one inside, becomes instructions at
 * the top of its function, so the later passes and the Uniflex writer meet
 * only instruction operands, plain constants and globals.
 */
#ifndef GLINTOR_GLSL_PASSES_BREAK_CONST_EXPR_H
#define GLINTOR_GLSL_PASSES_BREAK_CONST_EXPR_H

#include <llvm/IR/PassManager.h>

class BreakConstExprPass : public llvm::PassInfoMixin<BreakConstExprPass>
{
  public:
	static llvm::StringRef name() { return "BreakConstExprPass"; }
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_GLSL_PASSES_BREAK_CONST_EXPR_H */
