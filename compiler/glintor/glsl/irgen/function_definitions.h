/*
 * Function definitions: one GLSL definition becomes one LLVM function (main
 * fills the existing entry function), with the calling convention that calls
 * of user functions follow, and the clean-up that closes every function.
 */
#ifndef GLINTOR_GLSL_IRGEN_FUNCTION_DEFINITIONS_H
#define GLINTOR_GLSL_IRGEN_FUNCTION_DEFINITIONS_H

namespace llvm
{
class Function;
} // namespace llvm

struct GLSLSyntaxNode;
class AST_Translator;

/* A hidden sampler-container parameter of a user function is named
 * "<index of its GLSL parameter>" + this + "<function name>". */
extern const char *const GLSL_SAMPLER_CONTAINER_PARAMETER_TAG; /* "_smpc_" */

/* Translates one definition of the translation unit; a function that no
 * call chain from main reaches produces nothing. */
void TranslateFunctionDefinition(AST_Translator &translator, GLSLSyntaxNode *node);

/* Puts the entry block in its canonical order: the allocas, then the
 * prologue code, then the prologue's anchor calls, then the rest. */
void OrderEntryBlock(llvm::Function &function);

/* Splits aggregate loads and stores through volatile buffer pointers into
 * one access per element. */
void SplitAddressSpace11Accesses(AST_Translator &translator, llvm::Function &function);

/* The end of main's translation: stage built-ins, anchors of interface
 * blocks and subroutine uniforms, subgroup query bodies, and noinline on
 * the entry function (entry_epilogue.cpp). */
void BuildEntryFunctionEpilogue(AST_Translator &translator);

#endif /* GLINTOR_GLSL_IRGEN_FUNCTION_DEFINITIONS_H */
