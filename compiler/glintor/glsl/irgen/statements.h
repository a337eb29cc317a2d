/*
 * Statement translation: the control flow of the module. Declarations,
 * selections, loops, switch, jumps and discard are built here; expression
 * statements go to the expression visitor and function definitions to
 * function_definitions.h. TranslateStatement itself is a driver step
 * (translation_steps.h).
 */
#ifndef GLINTOR_GLSL_IRGEN_STATEMENTS_H
#define GLINTOR_GLSL_IRGEN_STATEMENTS_H

#include <cstdint>

namespace llvm
{
class BasicBlock;
class SwitchInst;
class Value;
} // namespace llvm

struct GLSLSyntaxNode;
class AST_Translator;

/* Translates each declarator of a declaration statement. */
void TranslateDeclarationList(AST_Translator &translator, GLSLSyntaxNode *node);

/* A scalar i32 that is non-zero when every lane of the boolean vector is;
 * any other value comes back unchanged. precision is a GLSLPrecisionCode. */
llvm::Value *ReduceVectorWithAll(AST_Translator &translator, llvm::Value *value, uint32_t precision);

/* The open loop or switch statement that break and continue jump out of.
 * A scope registers itself on the translator's stack while it lives. */
class ControlScope
{
  public:
	enum ScopeKind : uint32_t
	{
		LOOP = 0,
		SWITCH = 1,
	};
	ControlScope(AST_Translator &translator, llvm::BasicBlock *breakTarget);
	virtual ~ControlScope();
	ControlScope(const ControlScope &) = delete;
	ControlScope &operator=(const ControlScope &) = delete;

	virtual ScopeKind Kind() const = 0;

	llvm::BasicBlock *breakTarget;
	AST_Translator &translator;
};

class LoopScope final : public ControlScope
{
  public:
	LoopScope(AST_Translator &translator, llvm::BasicBlock *breakTarget, llvm::BasicBlock *continueTarget)
		: ControlScope(translator, breakTarget), continueTarget(continueTarget)
	{
	}
	ScopeKind Kind() const override { return LOOP; }

	llvm::BasicBlock *continueTarget;
};

class SwitchScope final : public ControlScope
{
  public:
	SwitchScope(AST_Translator &translator, llvm::BasicBlock *breakTarget, llvm::SwitchInst *switchInst)
		: ControlScope(translator, breakTarget), switchInst(switchInst)
	{
	}
	ScopeKind Kind() const override { return SWITCH; }

	llvm::SwitchInst *switchInst;
	bool defaultSeen = false;
};

#endif /* GLINTOR_GLSL_IRGEN_STATEMENTS_H */
