/*
 * Calls of the checked syntax tree: the call visitor that tells user
 * functions, constructors, built-ins and subroutines apart, the argument
 * passing of user functions, and the built-in calls with their inline
 * expansions, texture and image calls and mangled library calls.
 */
#ifndef GLINTOR_GLSL_IRGEN_CALLS_H
#define GLINTOR_GLSL_IRGEN_CALLS_H

#include <cstdint>
#include <map>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Attributes.h>

namespace llvm
{
class LLVMContext;
class Type;
class Value;
} // namespace llvm

class AST_Translator;
struct GLSLCallResultSymbol;
struct GLSLFunctionSymbol;
struct GLSLSyntaxNode;

/* Argument index to the temporary passed for an out or inout argument. */
using OutArgumentMap = std::map<uint32_t, llvm::Value *>;

/* user_calls.cpp */
llvm::Value *TranslateUserFunctionCall(AST_Translator &translator, const GLSLFunctionSymbol &function,
                                       GLSLSyntaxNode *node);
llvm::Value *TranslateSubroutineCall(AST_Translator &translator, const GLSLFunctionSymbol &subroutineType,
                                     GLSLSyntaxNode *node);
/* The values of the call's arguments from `first` on; with copies, out and
 * inout arguments travel as temporaries recorded in `outArguments`.
 * Returns the argument count. */
uint32_t TranslateCallArguments(AST_Translator &translator, const GLSLFunctionSymbol &function, GLSLSyntaxNode *node,
                                llvm::SmallVectorImpl<llvm::Value *> &values, OutArgumentMap &outArguments,
                                bool withCopies, uint32_t first);

/* builtin_calls.cpp */
llvm::Value *TranslateBuiltinCall(AST_Translator &translator, const GLSLCallResultSymbol &call,
                                  const GLSLFunctionSymbol &function, GLSLSyntaxNode *node);
/* The function attributes of a built-in's declaration. */
llvm::AttributeSet AddBuiltinCallAttributes(llvm::LLVMContext &context, uint32_t builtinId);
/* Stores each temporary back into its argument, in argument order. */
void WriteBackOutArguments(AST_Translator &translator, GLSLSyntaxNode *node, const OutArgumentMap &outArguments);
/* Whether calls of the built-in need convergent execution. */
bool BuiltinNeedsConvergence(uint32_t builtinId);
/* The precision a built-in call is built at: the call's own, else high for
 * a boolean result or without the low-precision mark. */
uint32_t BuiltinCallPrecision(AST_Translator &translator, const GLSLCallResultSymbol &call);

/* generic_builtin_calls.cpp */
/* Arguments a caller already evaluated, with their out temporaries. */
struct CollectedArguments
{
	llvm::ArrayRef<llvm::Value *> values;
	const OutArgumentMap &outArguments;
};
llvm::Value *TranslateGenericBuiltinCall(AST_Translator &translator, uint32_t precision,
                                         const GLSLCallResultSymbol &call, const GLSLFunctionSymbol &function,
                                         GLSLSyntaxNode *node, const CollectedArguments *collected = nullptr);

/* texture_calls.cpp */
llvm::Value *TranslateTextureCall(AST_Translator &translator, uint32_t precision, const GLSLCallResultSymbol &call,
                                  const GLSLFunctionSymbol &function, GLSLSyntaxNode *node);

/* inline_builtins.cpp */
/* The built-in as one LLVM or ZUL:: operation; null when it has none for
 * these types. */
llvm::Value *EmitBuiltinById(AST_Translator &translator, uint32_t builtinId, llvm::ArrayRef<llvm::Value *> values,
                             llvm::ArrayRef<llvm::Type *> types, bool firstSigned, llvm::Type *returnType);
/* The coordinate of a texture or image access: the bound slice added for
 * a layered 2D resource, narrow integers widened. */
llvm::Value *AdjustTextureCoordinate(AST_Translator &translator, llvm::Value *resource, llvm::Value *coordinate,
                                     bool image);

#endif /* GLINTOR_GLSL_IRGEN_CALLS_H */
