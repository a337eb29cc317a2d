/*
 * Variable storage and block-local promotion. An ordinary local scalar or
 * vector gets no memory when it is declared: it stands as a placeholder
 * pointer (inttoptr of its symbol id) whose current value is forwarded as
 * long as reads and writes stay in the block of its latest definition; an
 * access from another block materialises it as an entry-block alloca.
 * Parameters are SSA values until they are written.
 */
#ifndef GLINTOR_GLSL_IRGEN_VARIABLE_STORAGE_H
#define GLINTOR_GLSL_IRGEN_VARIABLE_STORAGE_H

#include <cstdint>
#include <string>

namespace llvm
{
class AllocaInst;
class Argument;
class Value;
} // namespace llvm

class AST_Translator;
class PrecisionIRBuilder;
struct GLSLVariableSymbol;
struct ValueInfo;

/* The variable's storage, also recorded in nodeValues; makeGlobal asks for
 * a module global. Null when its type cannot be converted. */
llvm::Value *DeclareVariableStorage(AST_Translator &translator, uint32_t symbolId, GLSLVariableSymbol *symbol,
                                    uint32_t builtinId, bool makeGlobal);
ValueInfo ComputeVariableValueInfo(AST_Translator &translator, uint32_t symbolId, const GLSLVariableSymbol &symbol);
/* The builder's current fast-math flags and low-precision mark. */
ValueInfo CurrentValueInfo(PrecisionIRBuilder &builder);

struct LocalPlaceholderState
{
	bool pending = false;
	uint32_t symbolId = 0;
	llvm::AllocaInst *alloca = nullptr;
};
LocalPlaceholderState DecodeLocalPlaceholder(AST_Translator &translator, llvm::Value *pointer);
llvm::AllocaInst *FindMaterialisedLocal(AST_Translator &translator, uint32_t symbolId);
/* The current value behind a placeholder; null for any other pointer. */
llvm::Value *LoadLocalPlaceholder(AST_Translator &translator, llvm::Value *pointer);
/* With a new value written in the defining block: records it and returns
 * null. Otherwise gives the variable its alloca (holding the value current
 * so far) and returns it for the caller's store. */
llvm::AllocaInst *MaterialiseLocal(AST_Translator &translator, uint32_t symbolId, llvm::Value *newValue);
llvm::AllocaInst *DemoteParameterToLocal(AST_Translator &translator, uint32_t parameterNumber, uint32_t symbolId);

/* A parameter of the current function (other than the entry function)
 * with that name; null when there is none. */
llvm::Argument *FindArgumentByName(AST_Translator &translator, const std::string &name);
/* A parameter of the current function (other than the entry function) or
 * a shared variable with that name; null when there is none. */
llvm::Value *FindVariableByName(AST_Translator &translator, const std::string &name);

#endif /* GLINTOR_GLSL_IRGEN_VARIABLE_STORAGE_H */
