/*
 * Small steps every stage translator takes with built-in variables after
 * main: whether the shader uses one, declaring one it needs, and anchoring
 * a set of them at the end of the entry function's prologue.
 */
#ifndef GLINTOR_GLSL_STAGES_BUILTIN_ACCESS_H
#define GLINTOR_GLSL_STAGES_BUILTIN_ACCESS_H

#include <cstdint>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/DerivedTypes.h>

#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/expressions.h"

/* Precedence that puts code after every existing prologue instruction. */
constexpr uint32_t STAGE_PROLOGUE_PRECEDENCE = UINT32_MAX;

/* The built-in's storage when the shader uses it, else null. */
inline llvm::Value *UsedBuiltin(AST_Translator &translator, uint32_t builtinId)
{
	return FindBuiltinVariableValue(translator, builtinId, nullptr);
}

/* The built-in's storage, declared when the shader does not use it yet
 * (`fallbackType` is the array size of a built-in whose declaration leaves
 * it to the caller); null after a counted failure. */
inline llvm::Value *EnsureBuiltin(AST_Translator &translator, uint32_t builtinId, uint32_t fallbackType = 0)
{
	llvm::Value *value = UsedBuiltin(translator, builtinId);
	return value != nullptr ? value : GetBuiltinVariable(translator, builtinId, fallbackType);
}

inline llvm::Type *PointeeType(llvm::Value *pointer)
{
	return pointer->getType()->getPointerElementType();
}

/* One anchor call, at the end of the prologue, keeping the values alive. */
inline void AnchorInPrologue(AST_Translator &translator, llvm::ArrayRef<llvm::Value *> values)
{
	llvm::SmallVector<llvm::Type *, 4> types;
	for (llvm::Value *value : values)
	{
		types.push_back(value->getType());
	}
	translator.builder.CreateAnchorCall(types, values, true, false);
}

#endif /* GLINTOR_GLSL_STAGES_BUILTIN_ACCESS_H */
