/*
 * Expressions of the checked syntax tree in LLVM IR: the visitor's helpers,
 * the values and addresses of subexpressions, access chains with the stores
 * into l-values, and the operator builder. The visitor itself and the
 * recording of access steps are virtual operations of AST_Translator.
 */
#ifndef GLINTOR_GLSL_IRGEN_EXPRESSIONS_H
#define GLINTOR_GLSL_IRGEN_EXPRESSIONS_H

#include <cstdint>
#include <string>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Instruction.h>

namespace llvm
{
class GlobalVariable;
class LoadInst;
class Module;
class Type;
class Value;
} // namespace llvm

class AST_Translator;
class GLSLTypeConverter;
class PrecisionIRBuilder;
struct GLSLFullySpecifiedType;
struct GLSLSyntaxNode;

/* What VisitExpression is asked for. An expression statement passes
 * TRANSLATE_FOR_EFFECT: its result is dropped. */
enum TranslationMode : uint32_t
{
	TRANSLATE_FOR_EFFECT = 0,
	TRANSLATE_VALUE = 1,
	TRANSLATE_ADDRESS = 2,
};
constexpr uint32_t TRANSLATE_ADDRESS_BIT = 0x2;

/* One member or index selection of an access chain that is not built yet. */
struct PendingAccessStep
{
	bool opaque;        /* the selected member or the indexed base is a sampler or image */
	llvm::Value *value; /* the index, or the constant member number */
	uint32_t symbolId;  /* the base expression this step selects from */
	bool isIndex;
	/* Selects nothing: the variable's whole value is read. A stage variable
	 * pushes it so that an access with no steps of its own still reaches
	 * the stage's reader. */
	bool wholeValue = false;
};

/* expression_visitor.cpp */
llvm::Value *VisitSequence(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag);
/* True when translating the subtree writes something: increments,
 * assignments, or a call of a user function or subroutine. */
bool HasSideEffects(AST_Translator &translator, const GLSLSyntaxNode *node);
llvm::Value *TranslateUnaryArithmetic(AST_Translator &translator, GLSLSyntaxNode *node, bool store);
/* The stores of the post-increments of a finished list element. */
void ApplyDeferredPostIncrements(AST_Translator &translator, GLSLSyntaxNode *node);
llvm::Value *TranslateComparison(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag);

/* expression_values.cpp */
/* The symbol's fully specified type, whatever its kind; null when it has
 * none (swizzles) or the id is unknown. */
const GLSLFullySpecifiedType *GetSymbolType(AST_Translator &translator, uint32_t symbolId);
llvm::Value *GetRValue(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag);
llvm::Value *GetLValueAddress(AST_Translator &translator, GLSLSyntaxNode *node);
llvm::Value *TranslateIdentifier(AST_Translator &translator, GLSLSyntaxNode *node);
llvm::Value *GetAtomicCounterAddress(AST_Translator &translator, llvm::Value *storage, uint32_t symbolId,
                                     llvm::Value *index);
llvm::Value *FindBuiltinVariableValue(AST_Translator &translator, uint32_t builtinId, llvm::Value **secondValue);
/* Declares the built-in variable for the compile's stage, remembered among
 * the symbols the translation added; its storage, or null after a counted
 * failure. */
llvm::Value *GetBuiltinVariable(AST_Translator &translator, uint32_t builtinId, uint32_t fallbackType);
/* Whether a sampler-image pair of this type takes its 3D form. */
bool ExtendedPairType(const AST_Translator &translator, uint32_t specifier);

/* access_chains.cpp */
llvm::Value *BuildAccessChain(AST_Translator &translator, bool valueWanted);
/* The pending steps select a struct with opaque members: the storage of
 * its part of the sampler container. */
llvm::Value *BuildContainerAccessChain(AST_Translator &translator);
/* The load an l-value reads from, with the components it selects (whole
 * when the l-value is the loaded value itself); null when there is none. */
llvm::LoadInst *AnalyseLValue(AST_Translator &translator, llvm::Value *value, bool &isWhole,
                              llvm::SmallVectorImpl<int32_t> &components);
llvm::Value *StoreToLValue(AST_Translator &translator, GLSLSyntaxNode *node, llvm::Value *lvalue, llvm::Value *value,
                           uint32_t typeId);
/* Element n of an array of interface blocks: the global "<name>.000n". */
llvm::Value *GetBlockArrayElement(AST_Translator &translator, llvm::Value *block, uint32_t n);

/* operator_builder.cpp */
struct OperatorInfo
{
	const char *name;
	unsigned unsignedOp; /* an llvm::Instruction::BinaryOps or llvm::CmpInst::Predicate */
	unsigned signedOp;
	unsigned floatOp;
};
/* The row of a binary operator or comparison node kind; null for others. */
const OperatorInfo *GetOperatorInfo(uint32_t kind);
llvm::Value *BuildArithmeticBinaryOp(AST_Translator &translator, uint32_t kind, llvm::Value *const operands[2],
                                     uint32_t precision, const uint32_t operandTypes[2], llvm::Type *resultType);
llvm::Value *CompareValues(AST_Translator &translator, llvm::Value *left, llvm::Value *right,
                           llvm::CmpInst::Predicate integerPredicate, llvm::CmpInst::Predicate floatPredicate,
                           bool lowPrecision, bool perComponent);
llvm::Value *ReduceIntegerPrecision(PrecisionIRBuilder &builder, uint32_t lanes, llvm::Value *value, bool isSigned);

/* type_constructors.cpp */
/* The value of a scalar or vector constructor from translated arguments;
 * null after a failure, which is counted as an internal error. */
llvm::Value *BuildTypeConstructor(GLSLTypeConverter &converter, uint32_t targetType,
                                  llvm::ArrayRef<uint32_t> argumentTypes, llvm::Module &module,
                                  PrecisionIRBuilder &builder, llvm::ArrayRef<llvm::Value *> argumentValues);

/* function_calls.cpp */
llvm::Value *TranslateFunctionCall(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag);

#endif /* GLINTOR_GLSL_IRGEN_EXPRESSIONS_H */
