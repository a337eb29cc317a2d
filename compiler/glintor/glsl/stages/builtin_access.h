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
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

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

/* A built-in's value read inside a generated function body, which cannot
 * reach main's locals: a global is loaded; a slot local to main, filled by
 * a hardware query in main's prologue, is read by making the query again.
 * Null when neither holds. */
inline llvm::Value *ReadBuiltinInBody(PrecisionIRBuilder &builder, llvm::Value *storage)
{
	if (llvm::isa<llvm::GlobalVariable>(storage))
	{
		return builder.LoadValue(storage, false);
	}
	for (llvm::User *user : storage->users())
	{
		auto *store = llvm::dyn_cast<llvm::StoreInst>(user);
		auto *query = store != nullptr ? llvm::dyn_cast<llvm::CallInst>(store->getValueOperand()) : nullptr;
		if (query != nullptr && query->arg_size() == 0 && query->getCalledFunction() != nullptr)
		{
			return builder.CreateCall(query->getCalledFunction());
		}
	}
	return nullptr;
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
