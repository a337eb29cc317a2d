/*
 * The expression visitor: one switch over the node kinds of the checked
 * syntax tree that turns an expression into LLVM IR through the
 * translator's precision builder. Operators are lowered here or handed to
 * the operator builder; member and index selections are only recorded as
 * access steps, and the outermost one builds the whole chain at once.
 * Post-increments yield the old value and store the new one when the
 * enclosing list element is finished, so x++ + x reads x twice unchanged.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <vector>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/irgen/variable_storage.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "passes/sampler_image.h"

namespace
{

// An index past the end gives null, the same as an empty child slot, so callers need a single null
// test for both.
GLSLSyntaxNode *Child(const GLSLSyntaxNode *node, uint32_t index)
{
	return index < node->ui32ChildCount ? node->ppsChildren[index] : nullptr;
}

/* Operands of a node are taken as addresses only in mode 3; mode 2 asks
 * for the address of the whole expression, never of its operands. */
bool OperandAddressFlag(uint32_t mode)
{
	return mode != TRANSLATE_ADDRESS && (mode & TRANSLATE_ADDRESS_BIT) != 0;
}

// A missing node or a symbol without a type gives GLSL_TYPE_INVALID, so the range tests below can
// be applied without a null check.
uint32_t TypeCodeOf(AST_Translator &translator, const GLSLSyntaxNode *node)
{
	const GLSLFullySpecifiedType *type = node != nullptr ? GetSymbolType(translator, node->ui32SymbolId) : nullptr;
	return type != nullptr ? type->eTypeSpecifier : GLSL_TYPE_INVALID;
}

bool IsBooleanCode(uint32_t code)
{
	return code >= GLSL_TYPE_BOOL && code <= GLSL_TYPE_BVEC4;
}

bool IsOpaqueCode(uint32_t code)
{
	return (code >= GLSL_TYPE_FIRST_SAMPLER && code <= GLSL_TYPE_LAST_SAMPLER) ||
	       (code >= GLSL_TYPE_FIRST_IMAGE && code <= GLSL_TYPE_LAST_IMAGE);
}

// Goes by the base type, so a vector is judged by its components.
bool IsFloatingCode(uint32_t code)
{
	const uint32_t base = TypeInfo(code).eBaseType;
	return base == GLSL_TYPE_FLOAT || base == GLSL_TYPE_DOUBLE;
}

// BinaryOperator computes a compound assignment like the plain operator and then asks this test
// whether the result must also be stored. HasSideEffects uses it too, so a kind left out here
// would lose its store and could also be evaluated without a branch.
bool IsCompoundAssignment(uint32_t kind)
{
	return (kind >= GLSL_NODE_FIRST_OPERATOR_ASSIGN && kind <= GLSL_NODE_LAST_OPERATOR_ASSIGN) ||
	       (kind >= GLSL_NODE_MULTIPLY_ASSIGN && kind <= GLSL_NODE_LAST_ASSIGN);
}

bool IsBinaryOperator(uint32_t kind)
{
	return (kind >= GLSL_NODE_MULTIPLY && kind <= GLSL_NODE_SUBTRACT) ||
	       (kind >= GLSL_NODE_BITWISE_AND && kind <= GLSL_NODE_LAST_OPERATOR_ASSIGN) ||
	       (kind >= GLSL_NODE_MULTIPLY_ASSIGN && kind <= GLSL_NODE_LAST_ASSIGN);
}

/* An i32 truth value (or a vector of them) as i1. */
llvm::Value *Truth(PrecisionIRBuilder &builder, llvm::Value *value)
{
	if (value->getType()->isIntegerTy(1))
	{
		return value;
	}
	// A vector is compared lane by lane and gives a vector of i1.
	return builder.CreateICmpNE(llvm::Constant::getNullValue(value->getType()), value);
}

// Boolean results leave the visitor as the i32 words 1 and 0, not as i1. Both constants are
// scalars, so the truth value must be a single i1.
llvm::Value *AsI32(PrecisionIRBuilder &builder, llvm::Value *truth)
{
	return builder.CreateSelect(truth, builder.getInt32(1), builder.getInt32(0));
}

/* A ?:, || or && that branches: its later operands run conditionally. */
bool IsBranching(AST_Translator &translator, const GLSLSyntaxNode *node)
{
	// Has to make the same choice as Conditional and ShortCircuit. If it said no where they
	// branched, ApplyDeferredPostIncrements would apply the increments of a conditional operand a
	// second time, and outside its block; if it said yes where they did not, those increments
	// would be lost.
	const uint32_t kind = node->eKind;
	if (kind == GLSL_NODE_SELECT)
	{
		return HasSideEffects(translator, node) && translator.builder.currentFunction != nullptr;
	}
	return (kind == GLSL_NODE_LOGICAL_OR || kind == GLSL_NODE_LOGICAL_AND) &&
	       (HasSideEffects(translator, Child(node, 0)) || HasSideEffects(translator, Child(node, 1))) &&
	       translator.builder.currentFunction != nullptr;
}

/* The value of an operand that runs in a block of its own, with its
 * post-increments applied there. */
llvm::Value *GetConditionalRValue(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag)
{
	// The value comes first, so a post-increment still yields the old one. Both calls must precede
	// the branch that ends the operand's block, because the stores go to the current insertion
	// point.
	llvm::Value *value = GetRValue(translator, node, addressFlag);
	ApplyDeferredPostIncrements(translator, node);
	return value;
}

/* Where the visitor's lowering of each kind lives. */
class ExpressionVisitor
{
  public:
	ExpressionVisitor(AST_Translator &translator, GLSLSyntaxNode *node, uint32_t mode)
		: translator(translator), builder(translator.builder), node(node), mode(mode)
	{
	}

	// Null has two meanings here: a failure, or a selection that only recorded its step.
	// VisitExpression tells them apart by the pending list and the failed flag.
	llvm::Value *Lower()
	{
		const uint32_t kind = node->eKind;
		if (IsBinaryOperator(kind))
		{
			return BinaryOperator();
		}
		switch (kind)
		{
		case GLSL_NODE_SYMBOL:
			return TranslateIdentifier(translator, node);
		case GLSL_NODE_FIELD_SELECTION:
			return FieldSelection();
		case GLSL_NODE_INDEX:
			return Index();
		case GLSL_NODE_POST_INCREMENT:
		case GLSL_NODE_POST_DECREMENT:
			// Asked for a value, this yields the old one and stores nothing;
			// ApplyDeferredPostIncrements makes the store later. Asked for an address, it stores
			// at once.
			return TranslateUnaryArithmetic(translator, node, (mode & TRANSLATE_ADDRESS_BIT) != 0);
		case GLSL_NODE_CALL:
			return TranslateFunctionCall(translator, node, (mode & TRANSLATE_ADDRESS_BIT) != 0);
		case GLSL_NODE_SUBROUTINE_CALL:
			return TranslateFunctionCall(translator, node, OperandAddressFlag(mode));
		case GLSL_NODE_PRE_INCREMENT:
		case GLSL_NODE_PRE_DECREMENT:
		case GLSL_NODE_NEGATE:
		case GLSL_NODE_UNARY_PLUS:
			// The store flag matters to the pre-increment and pre-decrement only; negation and
			// unary plus return before the store is reached.
			return TranslateUnaryArithmetic(translator, node, true);
		case GLSL_NODE_LOGICAL_NOT:
			return LogicalNot();
		case GLSL_NODE_BITWISE_NOT:
		{
			llvm::Value *operand = GetRValue(translator, Child(node, 0), OperandAddressFlag(mode));
			return operand != nullptr ? builder.CreateNot(operand) : nullptr;
		}
		case GLSL_NODE_LESS:
		case GLSL_NODE_GREATER:
		case GLSL_NODE_LESS_EQUAL:
		case GLSL_NODE_GREATER_EQUAL:
		case GLSL_NODE_EQUAL:
		case GLSL_NODE_NOT_EQUAL:
			return TranslateComparison(translator, node, OperandAddressFlag(mode));
		case GLSL_NODE_LOGICAL_OR:
		case GLSL_NODE_LOGICAL_AND:
			return ShortCircuit();
		case GLSL_NODE_LOGICAL_XOR:
		{
			llvm::Value *left = GetRValue(translator, Child(node, 0), OperandAddressFlag(mode));
			llvm::Value *right = GetRValue(translator, Child(node, 1), OperandAddressFlag(mode));
			if (left == nullptr || right == nullptr)
			{
				return nullptr;
			}
			// Both operands are reduced to truth values first. As words, 2 and 1 would combine to
			// 3, a true result, although both operands are true and the exclusive or is false.
			llvm::Value *leftTruth = Truth(builder, left);
			llvm::Value *rightTruth = Truth(builder, right);
			return AsI32(builder, builder.CreateXor(leftTruth, rightTruth));
		}
		case GLSL_NODE_SELECT:
			return Conditional();
		case GLSL_NODE_ASSIGN:
			return Assignment();
		case GLSL_NODE_PARENTHESES:
		case GLSL_NODE_COMMA:
			// An address request is passed on to the elements, so a parenthesised variable can
			// still be assigned to.
			return VisitSequence(translator, node, (mode & TRANSLATE_ADDRESS_BIT) != 0);
		case GLSL_NODE_PARSER_SEQUENCE:
			/* The declarators of one declaration, each an initialising
			 * assignment. */
			return VisitSequence(translator, node, false);
		case GLSL_NODE_DECLARATION_LIST:
			return TranslateStatement(translator, node);
		default:
			/* Statements, initialiser lists (the front end turns them into
			 * constructor calls), the translation unit and error nodes. */
			translator.Fail();
			return nullptr;
		}
	}

  private:
	/* Visits the base of a member or index selection. A variable or another
	 * selection continues the chain being recorded; any other base (a ?:, a
	 * call, a parenthesised access) is an expression of its own: it is
	 * translated on its own list and its value stands for its result symbol
	 * when the chain is built. */
	void VisitSelectionBase(GLSLSyntaxNode *base, uint32_t baseMode)
	{
		const uint32_t kind = base->eKind;
		if (kind == GLSL_NODE_SYMBOL || kind == GLSL_NODE_FIELD_SELECTION || kind == GLSL_NODE_INDEX)
		{
			translator.VisitExpression(base, baseMode);
			return;
		}
		// Follows the last child through nested groupings, since that child gives the grouping its
		// value. The aim is to tell ((v)), which still names a variable, from a grouped expression
		// that has only a value.
		const GLSLSyntaxNode *inner = base;
		while (IsGroupingNode(inner) && inner->ui32ChildCount != 0 &&
		       inner->ppsChildren[inner->ui32ChildCount - 1] != nullptr)
		{
			inner = inner->ppsChildren[inner->ui32ChildCount - 1];
		}
		std::list<PendingAccessStep> outer;
		// With the list emptied, VisitExpression takes the base for an outermost expression and
		// builds its selections at once. Left in place, the steps of the outer chain would mix
		// with those of the base. The second swap puts the outer chain back.
		outer.swap(translator.pendingAccess);
		llvm::Value *value = translator.VisitExpression(base, baseMode);
		outer.swap(translator.pendingAccess);
		/* A grouped variable keeps its own storage. */
		if (value != nullptr && inner->eKind != GLSL_NODE_SYMBOL)
		{
			translator.nodeValues[base->ui32SymbolId] = value;
		}
	}

	// A swizzle is computed at once and returns its value. A struct member only records a step and
	// returns null, which is no failure: the outermost VisitExpression builds the chain.
	llvm::Value *FieldSelection()
	{
		GLSLSyntaxNode *base = Child(node, 0);
		GLSLSyntaxNode *selector = Child(node, 1);
		auto *kind = selector != nullptr
		                 ? static_cast<const uint32_t *>(translator.LookupSymbolUnchecked(selector->ui32SymbolId))
		                 : nullptr;
		if (base == nullptr || kind == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		if (*kind == GLSL_SYMBOL_SWIZZLE)
		{
			return Swizzle(base, *reinterpret_cast<const GLSLSwizzleSymbol *>(kind));
		}
		if (*kind != GLSL_SYMBOL_MEMBER)
		{
			translator.Fail();
			return nullptr;
		}
		const uint32_t member = reinterpret_cast<const GLSLMemberSymbol *>(kind)->ui32MemberIndex;
		const GLSLFullySpecifiedType *baseType = GetSymbolType(translator, base->ui32SymbolId);
		const auto *structSymbol =
			baseType != nullptr
				? static_cast<const GLSLStructSymbol *>(translator.LookupSymbolUnchecked(baseType->ui32NamedTypeId))
				: nullptr;
		// The member number becomes a constant index into the struct, so it is checked against the
		// member count before psMembers is read.
		if (structSymbol == nullptr || structSymbol->eKind != GLSL_SYMBOL_STRUCT ||
		    member >= structSymbol->ui32MemberCount)
		{
			translator.Fail();
			return nullptr;
		}
		const bool opaque = IsOpaqueCode(structSymbol->psMembers[member].sVariable.sType.eTypeSpecifier);
		// The step is recorded before the base is visited, so for a.b.c the step for c is recorded
		// ahead of the one for b. The base is always visited for its address, whatever mode this
		// node was asked for.
		translator.RecordAccessStep(false, base->ui32SymbolId, builder.getInt32(member), opaque);
		VisitSelectionBase(base, TRANSLATE_ADDRESS);
		return nullptr;
	}

	llvm::Value *Swizzle(GLSLSyntaxNode *base, const GLSLSwizzleSymbol &swizzle)
	{
		llvm::Value *value = nullptr;
		if (mode == TRANSLATE_ADDRESS && base->eKind == GLSL_NODE_SYMBOL)
		{
			/* A write through the swizzle needs the local in memory. */
			auto known = translator.nodeValues.find(base->ui32SymbolId);
			const LocalPlaceholderState local = known != translator.nodeValues.end()
			                                        ? DecodeLocalPlaceholder(translator, known->second)
			                                        : LocalPlaceholderState();
			// A local may still be a placeholder without memory. In that case its alloca is
			// fetched by symbol id and the current contents are loaded from there; when no alloca
			// is found, the ordinary value path below is taken.
			if (local.pending || local.alloca != nullptr)
			{
				llvm::AllocaInst *alloca = FindMaterialisedLocal(translator, local.symbolId);
				value = alloca != nullptr ? builder.LoadValue(alloca, false) : nullptr;
			}
		}
		if (value == nullptr)
		{
			value = GetRValue(translator, base, false);
		}
		if (value == nullptr || swizzle.ui32ComponentCount == 0 || swizzle.ui32ComponentCount > 4)
		{
			return nullptr;
		}
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
		llvm::Value *result = nullptr;
		// One component of a vector is extracted as a scalar, so v.y never becomes a one-lane
		// vector.
		if (swizzle.ui32ComponentCount == 1 && vector != nullptr)
		{
			result = builder.CreateExtractElement(value, builder.getInt32(swizzle.aui32Components[0]));
		}
		else
		{
			llvm::SmallVector<int, 4> mask;
			// A swizzle that changes nothing needs no instruction: .xyzw of a four-lane vector is
			// the vector itself. .xy of that vector is not an identity, as the lane counts differ.
			bool identity = vector != nullptr && vector->getNumElements() == swizzle.ui32ComponentCount;
			for (uint32_t i = 0; i < swizzle.ui32ComponentCount; i++)
			{
				mask.push_back(static_cast<int>(swizzle.aui32Components[i]));
				identity = identity && swizzle.aui32Components[i] == i;
			}
			if (identity)
			{
				result = value;
			}
			else
			{
				// A scalar has no lanes to shuffle, so it is first put in a one-lane vector: s.xxx
				// then shuffles it with the mask 0, 0, 0. A single .x on a scalar also ends up
				// here as a one-lane shuffle, which Scalarise later reduces to the element.
				if (vector == nullptr)
				{
					auto *single = llvm::FixedVectorType::get(value->getType(), 1);
					value = builder.CreateInsertElement(llvm::UndefValue::get(single), value, builder.getInt32(0));
				}
				result = builder.CreateShuffleVector(value, mask);
			}
		}
		// The result is recorded under the node's symbol, so a chain that continues from this
		// swizzle finds its base value. Scalarise updates this entry when it removes the shuffle.
		translator.nodeValues[node->ui32SymbolId] = result;
		return result;
	}

	llvm::Value *Index()
	{
		GLSLSyntaxNode *base = Child(node, 0);
		GLSLSyntaxNode *indexNode = Child(node, 1);
		if (base == nullptr || indexNode == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		const uint32_t baseCode = TypeCodeOf(translator, base);
		// Counters do not go through access chains. The base gives an address in the driver's
		// buffer and the index is added to it, with this node's symbol supplying the dimensions
		// that are left.
		if (baseCode == GLSL_TYPE_ATOMIC_UINT)
		{
			llvm::Value *storage = GetLValueAddress(translator, base);
			llvm::Value *index = GetRValue(translator, indexNode, false);
			return storage != nullptr && index != nullptr
			           ? GetAtomicCounterAddress(translator, storage, node->ui32SymbolId, index)
			           : nullptr;
		}
		/* The index is an expression of its own: its chains complete on
		 * their own list. */
		std::list<PendingAccessStep> outer;
		outer.swap(translator.pendingAccess);
		llvm::Value *index = GetRValue(translator, indexNode, false);
		outer.swap(translator.pendingAccess);
		if (index == nullptr)
		{
			return nullptr;
		}
		// For an array the type code is that of its elements, so the opaque flag is right for an
		// array of samplers or images as well.
		translator.RecordAccessStep(true, base->ui32SymbolId, index, IsOpaqueCode(baseCode));
		// The address bit of the request is kept and TRANSLATE_VALUE is added to it, unlike a
		// member selection, which always asks for the base's address.
		VisitSelectionBase(base, (mode & TRANSLATE_ADDRESS_BIT) + TRANSLATE_VALUE);
		return nullptr;
	}

	llvm::Value *BinaryOperator()
	{
		const uint32_t kind = node->eKind;
		const GLSLFullySpecifiedType *resultType = GetSymbolType(translator, node->ui32SymbolId);
		GLSLSyntaxNode *leftNode = Child(node, 0);
		GLSLSyntaxNode *rightNode = Child(node, 1);
		if (resultType == nullptr || leftNode == nullptr || rightNode == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		// The elements of a braced list are evaluated from left to right, so the left operand's
		// instructions and side effects come before those of the right one. Function arguments
		// would not promise that.
		llvm::Value *operands[2] = {GetRValue(translator, leftNode, OperandAddressFlag(mode)),
		                            GetRValue(translator, rightNode, OperandAddressFlag(mode))};
		// Set only after both operands were fetched, because reading a variable switches the
		// builder to that variable's own precision.
		builder.SetPrecisionMode(resultType->ePrecision);
		// The conversion is given a copy of the type record rather than the one held by the
		// symbol.
		GLSLFullySpecifiedType converted = *resultType;
		llvm::Type *llvmType = translator.typeConverter->ConvertVariableType(converted, 0);
		if (translator.failed || operands[0] == nullptr || operands[1] == nullptr || llvmType == nullptr)
		{
			return nullptr;
		}
		if ((kind == GLSL_NODE_MODULUS || kind == GLSL_NODE_MODULUS_ASSIGN) &&
		    IsFloatingCode(resultType->eTypeSpecifier))
		{
			/* The front end rejects % on floating-point operands. */
			translator.Fail();
			return nullptr;
		}
		const uint32_t operandTypes[2] = {TypeCodeOf(translator, leftNode), TypeCodeOf(translator, rightNode)};
		llvm::Value *result =
			BuildArithmeticBinaryOp(translator, kind, operands, resultType->ePrecision, operandTypes, llvmType);
		// A plain operator is finished here. For a += b the value computed above is that of a + b,
		// and what remains is to store it in the left operand; the result of the store becomes the
		// value of the expression.
		if (result == nullptr || !IsCompoundAssignment(kind))
		{
			return result;
		}
		const GLSLFullySpecifiedType *leftType = GetSymbolType(translator, leftNode->ui32SymbolId);
		return StoreToLValue(translator, leftNode, GetLValueAddress(translator, leftNode), result,
		                     leftType != nullptr ? leftType->ui32NamedTypeId : 0);
	}

	llvm::Value *LogicalNot()
	{
		GLSLSyntaxNode *operandNode = Child(node, 0);
		llvm::Value *operand = GetRValue(translator, operandNode, OperandAddressFlag(mode));
		if (operand == nullptr)
		{
			return nullptr;
		}
		// An operand that is not boolean gets a bitwise complement; the truth-value treatment
		// below is for bool and bvec only.
		if (!IsBooleanCode(TypeCodeOf(translator, operandNode)))
		{
			return builder.CreateNot(operand);
		}
		llvm::Type *type = operand->getType();
		// Any non-zero word counts as true. A scalar 5 gives 0 and a scalar 0 gives 1, while a
		// false vector lane gives all ones, which is the form of true that boolean vectors use.
		llvm::Value *isTrue = builder.CreateICmpNE(operand, llvm::Constant::getNullValue(type));
		llvm::Constant *trueValue =
			type->isVectorTy() ? llvm::Constant::getAllOnesValue(type) : llvm::ConstantInt::get(type, 1);
		return builder.CreateSelect(isTrue, llvm::Constant::getNullValue(type), trueValue);
	}

	llvm::Value *ShortCircuit()
	{
		const bool isOr = node->eKind == GLSL_NODE_LOGICAL_OR;
		GLSLSyntaxNode *leftNode = Child(node, 0);
		GLSLSyntaxNode *rightNode = Child(node, 1);
		llvm::Function *function = builder.currentFunction;
		// When neither side has side effects, running both cannot be noticed, so no blocks are
		// needed and the operands are combined directly. This form also works outside a function,
		// where blocks cannot be created.
		if (!HasSideEffects(translator, leftNode) && !HasSideEffects(translator, rightNode))
		{
			llvm::Value *left = GetRValue(translator, leftNode, OperandAddressFlag(mode));
			llvm::Value *right = GetRValue(translator, rightNode, OperandAddressFlag(mode));
			if (left == nullptr || right == nullptr)
			{
				return nullptr;
			}
			return isOr ? builder.CreateOr(left, right) : builder.CreateAnd(left, right);
		}
		if (function == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		llvm::Value *left = GetRValue(translator, leftNode, OperandAddressFlag(mode));
		if (left == nullptr)
		{
			return nullptr;
		}
		llvm::BasicBlock *merge = builder.CreateBlock(function);
		llvm::BasicBlock *rightBlock = builder.CreateBlock(function, merge);
		llvm::Value *leftTruth = Truth(builder, left);
		// Taken after the left operand was translated, not before: a nested ?: or && in it may
		// have opened new blocks. The phi needs the block that really branches to the merge block.
		llvm::BasicBlock *leftEnd = builder.GetInsertBlock();
		merge->moveAfter(rightBlock);
		if (isOr)
		{
			// For || a true left side settles the result and skips the right block; for && a false
			// one does.
			builder.CreateCondBr(leftTruth, merge, rightBlock);
		}
		else
		{
			builder.CreateCondBr(leftTruth, rightBlock, merge);
		}
		builder.SetInsertPoint(rightBlock);
		llvm::Value *right = GetConditionalRValue(translator, rightNode, OperandAddressFlag(mode));
		// If the right side failed, false stands in for it, so that the block still gets its
		// branch and the phi both of its inputs. The failure is reported by the null returned at
		// the end.
		llvm::Value *rightTruth = right != nullptr ? Truth(builder, right) : builder.getFalse();
		llvm::BasicBlock *rightEnd = builder.GetInsertBlock();
		builder.CreateBr(merge);
		builder.SetInsertPoint(merge);
		llvm::PHINode *phi = builder.CreatePHI(builder.getInt1Ty(), 2);
		// Coming straight from the left side means that it settled the result: true for ||, false
		// for &&. The constant isOr is exactly that value.
		phi->addIncoming(builder.getInt1(isOr), leftEnd);
		phi->addIncoming(rightTruth, rightEnd);
		return right != nullptr ? AsI32(builder, phi) : nullptr;
	}

	/* The two values of a ?: in one LLVM type: the same GLSL type may come
	 * in two layouts (a block member and a local, say). */
	llvm::Value *MatchType(llvm::Value *trueValue, llvm::Value *falseValue)
	{
		if (trueValue->getType() == falseValue->getType())
		{
			return falseValue;
		}
		const GLSLFullySpecifiedType *type = GetSymbolType(translator, node->ui32SymbolId);
		const uint32_t structId = type != nullptr ? type->ui32NamedTypeId : 0;
		// Both struct ids are the same on purpose: only the LLVM layout changes, not the GLSL
		// type. The false value is always the one converted, so the true value's type is the type
		// of the whole expression.
		return ConvertValueToType(translator, trueValue->getType(), falseValue, structId, structId);
	}

	/* The condition of a select as i1, or as a vector of i1 lanes when it
	 * selects between vectors. */
	llvm::Value *SelectCondition(llvm::Value *condition, llvm::Value *trueValue)
	{
		if (condition->getType()->isVectorTy())
		{
			/* GLSL's ?: takes a scalar condition; a checked tree has no other. */
			translator.Fail();
			return nullptr;
		}
		// A select between vectors needs one condition per lane, so the scalar condition is spread
		// through a boolean constructor. For three lanes the code is GLSL_TYPE_BOOL + 2, which is
		// bvec3; this relies on the boolean codes following each other by size.
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(trueValue->getType()))
		{
			const uint32_t lanes = vector->getNumElements();
			const uint32_t vectorCode = GLSL_TYPE_BOOL + lanes - 1;
			const uint32_t scalarCode = GLSL_TYPE_BOOL;
			condition = BuildTypeConstructor(*translator.typeConverter, vectorCode, {scalarCode}, translator.module,
			                                 builder, {condition});
			if (condition == nullptr)
			{
				translator.failed = true;
				return nullptr;
			}
		}
		return Truth(builder, condition);
	}

	llvm::Value *Conditional()
	{
		GLSLSyntaxNode *conditionNode = Child(node, 0);
		GLSLSyntaxNode *trueNode = Child(node, 1);
		GLSLSyntaxNode *falseNode = Child(node, 2);
		if (conditionNode == nullptr || trueNode == nullptr || falseNode == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		const bool flag = OperandAddressFlag(mode);
		llvm::Function *function = builder.currentFunction;
		// With side effects only the chosen operand may run, so the expression branches. Without
		// them, or outside a function, all three parts are evaluated and a select picks the value.
		if (HasSideEffects(translator, node) && function != nullptr)
		{
			llvm::Value *condition = GetRValue(translator, conditionNode, false);
			if (condition == nullptr)
			{
				return nullptr;
			}
			if (condition->getType()->isVectorTy())
			{
				translator.Fail();
				return nullptr;
			}
			condition = Truth(builder, condition);
			llvm::BasicBlock *merge = builder.CreateBlock(function);
			// Places the merge block right behind the current one; the two operand blocks are then
			// created in front of it, so the blocks stand in the order in which they run.
			merge->moveAfter(builder.GetInsertBlock());
			llvm::BasicBlock *trueBlock = builder.CreateBlock(function, merge);
			llvm::BasicBlock *falseBlock = builder.CreateBlock(function, merge);
			builder.CreateCondBr(condition, trueBlock, falseBlock);
			builder.SetInsertPoint(trueBlock);
			llvm::Value *trueValue = GetConditionalRValue(translator, trueNode, flag);
			// Read after the operand was translated, since the operand may have moved the builder
			// to another block. The phi must name the block that the branch to the merge block
			// leaves from.
			llvm::BasicBlock *trueEnd = builder.GetInsertBlock();
			builder.CreateBr(merge);
			builder.SetInsertPoint(falseBlock);
			llvm::Value *falseValue = GetConditionalRValue(translator, falseNode, flag);
			/* Two calls of void functions choose what runs, not a value: there is
			 * nothing to join (a phi of void is no program). */
			const bool noValue = trueValue != nullptr && falseValue != nullptr &&
			                     (trueValue->getType()->isVoidTy() || falseValue->getType()->isVoidTy());
			if (trueValue != nullptr && falseValue != nullptr && !noValue)
			{
				// The conversion emits instructions for the false value, so it has to happen while
				// the builder is still in the false path: before that path's branch, and before
				// falseEnd is read.
				falseValue = MatchType(trueValue, falseValue);
			}
			llvm::BasicBlock *falseEnd = builder.GetInsertBlock();
			builder.CreateBr(merge);
			builder.SetInsertPoint(merge);
			// Failures of either operand are looked at only now, after both paths have received
			// their branch to the merge block.
			if (trueValue == nullptr || falseValue == nullptr)
			{
				return nullptr;
			}
			if (noValue)
			{
				// The void call is returned only as a sign of success, since null would read as a
				// failure; it has no value to use.
				return trueValue;
			}
			llvm::PHINode *phi = builder.CreatePHI(trueValue->getType(), 2);
			phi->addIncoming(trueValue, trueEnd);
			phi->addIncoming(falseValue, falseEnd);
			return phi;
		}
		llvm::Value *condition = GetRValue(translator, conditionNode, flag);
		llvm::Value *trueValue = GetRValue(translator, trueNode, flag);
		llvm::Value *falseValue = GetRValue(translator, falseNode, flag);
		if (condition == nullptr || trueValue == nullptr || falseValue == nullptr)
		{
			return nullptr;
		}
		// A select needs both values in one type, and the shape of the condition follows from the
		// true value, so the types are matched first.
		falseValue = MatchType(trueValue, falseValue);
		condition = SelectCondition(condition, trueValue);
		return condition != nullptr ? builder.CreateSelect(condition, trueValue, falseValue) : nullptr;
	}

	// The target's address is taken before the value is computed, so an index in the target is
	// evaluated ahead of the right-hand side. Without a current function the assignment is treated
	// as an initialisation.
	llvm::Value *Assignment()
	{
		GLSLSyntaxNode *target = Child(node, 0);
		GLSLSyntaxNode *valueNode = Child(node, 1);
		llvm::Value *address = GetLValueAddress(translator, target);
		if (address == nullptr || valueNode == nullptr || translator.failed)
		{
			return nullptr;
		}
		if (builder.currentFunction == nullptr)
		{
			return InitialiseAtGlobalScope(target, valueNode, address);
		}
		llvm::Value *value = GetRValue(translator, valueNode, false);
		if (value == nullptr || translator.failed)
		{
			return nullptr;
		}
		const GLSLFullySpecifiedType *valueType = GetSymbolType(translator, valueNode->ui32SymbolId);
		llvm::Value *result =
			StoreToLValue(translator, target, address, value, valueType != nullptr ? valueType->ui32NamedTypeId : 0);
		// Loads and operators leave their precision in the builder; it is reset here so that the
		// next statement does not inherit it.
		builder.SetPrecisionMode(GLSL_PRECISION_CODE_NONE);
		return result;
	}

	/* Outside functions an assignment can only initialise a variable. */
	llvm::Value *InitialiseAtGlobalScope(GLSLSyntaxNode *target, GLSLSyntaxNode *valueNode, llvm::Value *address)
	{
		llvm::Function *entry = translator.module.getFunction(GLSL_ENTRY_FUNCTION_NAME);
		auto *alloca = llvm::dyn_cast<llvm::AllocaInst>(address);
		// Some globals live as locals of the entry function. Their initialiser need not be
		// constant, because it is stored by instructions rather than attached to a global.
		if (alloca != nullptr && entry != nullptr && alloca->getFunction() == entry)
		{
			const auto *symbol =
				static_cast<const GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(target->ui32SymbolId));
			if (symbol == nullptr || symbol->eKind != GLSL_SYMBOL_VARIABLE || symbol->ui32InitialiserId == 0)
			{
				return nullptr;
			}
			// GetRValue returns unfinished results while there is no current function, so the
			// entry function is named for the length of this one call. Null is put back afterwards
			// because the surrounding code is still at global scope.
			builder.currentFunction = entry;
			llvm::Value *value = GetRValue(translator, valueNode, false);
			builder.currentFunction = nullptr;
			if (value == nullptr)
			{
				return nullptr;
			}
			builder.StoreValue(value, alloca);
			return address;
		}
		auto *global = llvm::dyn_cast<llvm::GlobalVariable>(address);
		// A global that already has an initialiser keeps it, and other linkages are left alone.
		// Both cases return null without marking the compile as failed.
		if (global == nullptr || global->hasInitializer() ||
		    !(global->hasExternalLinkage() || global->hasPrivateLinkage()))
		{
			return nullptr;
		}
		llvm::Value *value = GetRValue(translator, valueNode, false);
		auto *constant = llvm::dyn_cast_or_null<llvm::Constant>(value);
		if (constant == nullptr || constant->getType() != global->getValueType())
		{
			/* Only a constant of the variable's own type can initialise it
			 * here; anything else would be invalid IR. */
			translator.Fail();
			return nullptr;
		}
		global->setInitializer(constant);
		return address;
	}

	AST_Translator &translator;
	PrecisionIRBuilder &builder;
	GLSLSyntaxNode *node;
	const uint32_t mode;
};

/* The aggregate comparison of two different LLVM forms of one GLSL type
 * goes to a function the built-in expansion implements. */
llvm::Value *CallAggregateComparison(AST_Translator &translator, const OperatorInfo &row, llvm::Value *left,
                                     llvm::Value *right)
{
	PrecisionIRBuilder &builder = translator.builder;
	const MangledParameter parameters[] = {{left->getType(), false}, {right->getType(), false}};
	// The name is made from the operator and both parameter types, so each pair of forms gets a
	// function of its own, and a later comparison of the same pair finds the declaration already
	// in the module.
	const std::string name = MangleBuiltinName(std::string("compare") + row.name, parameters);
	llvm::Function *function = translator.module.getFunction(name);
	if (function == nullptr)
	{
		auto *type = llvm::FunctionType::get(builder.getInt32Ty(), {left->getType(), right->getType()}, false);
		function = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, name, translator.module);
	}
	llvm::CallInst *call = builder.CreateCall(function, {left, right});
	call->setTailCall();
	// The function is only declared here. The flag asks for the expansion that gives it a body;
	// without that the call would stay unresolved.
	translator.options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
	return call;
}

/* Whether two LLVM forms of one GLSL array can be compared element by
 * element, down to parts of one type or to two matrices. */
bool LayoutsPairUp(llvm::Type *left, llvm::Type *right)
{
	if (left == right)
	{
		return true;
	}
	const bool leftMatrix = IsMatrixStructType(left);
	// A matrix struct pairs only with another matrix struct, which CompareLayouts then hands over
	// whole. A matrix against anything else does not pair.
	if (leftMatrix || IsMatrixStructType(right))
	{
		return leftMatrix && IsMatrixStructType(right);
	}
	auto *leftArray = llvm::dyn_cast<llvm::ArrayType>(left);
	auto *rightArray = llvm::dyn_cast<llvm::ArrayType>(right);
	if (leftArray != nullptr || rightArray != nullptr)
	{
		if (leftArray == nullptr || rightArray == nullptr ||
		    leftArray->getNumElements() != rightArray->getNumElements())
		{
			return false;
		}
		/* Array elements are held as field 0 of a padded element struct. */
		auto *leftElement = llvm::dyn_cast<llvm::StructType>(leftArray->getElementType());
		auto *rightElement = llvm::dyn_cast<llvm::StructType>(rightArray->getElementType());
		// Arrays of length zero pair whatever their elements are, as there is nothing to compare.
		// Otherwise the check goes on with field 0 of each element struct, the same field that
		// CompareLayouts extracts.
		return leftArray->getNumElements() == 0 ||
		       (leftElement != nullptr && rightElement != nullptr && leftElement->getNumElements() != 0 &&
		        rightElement->getNumElements() != 0 &&
		        LayoutsPairUp(leftElement->getElementType(0), rightElement->getElementType(0)));
	}
	/* Two struct forms may order their members differently: only the
	 * expansion, which knows the members, compares them. */
	return false;
}

/* Compares two forms that LayoutsPairUp accepts, inline down to the parts of
 * one type; two matrix forms go to the matrix expansion. An i1. */
llvm::Value *CompareLayouts(AST_Translator &translator, const OperatorInfo &row, llvm::Value *left, llvm::Value *right,
                            llvm::CmpInst::Predicate integerPredicate, llvm::CmpInst::Predicate floatPredicate,
                            bool lowPrecision)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Type *leftType = left->getType();
	llvm::Type *rightType = right->getType();
	if (leftType == rightType)
	{
		return CompareValues(translator, left, right, integerPredicate, floatPredicate, lowPrecision, false);
	}
	if (IsMatrixStructType(leftType))
	{
		// The called function returns an i32, while the results combined here are i1, so its word
		// is tested against zero.
		return builder.CreateICmpNE(CallAggregateComparison(translator, row, left, right), builder.getInt32(0));
	}
	// Equality starts at true and ANDs the parts; inequality starts at false and ORs them. For two
	// elements, == gives true & e0 & e1, and an empty array compares equal. Only these two
	// predicates make sense here, as an ordering cannot be combined this way.
	const bool equality = integerPredicate == llvm::CmpInst::ICMP_EQ;
	llvm::Value *result = builder.getInt1(equality);
	auto combine = [&](llvm::Value *leftPart, llvm::Value *rightPart)
	{
		llvm::Value *compared =
			CompareLayouts(translator, row, leftPart, rightPart, integerPredicate, floatPredicate, lowPrecision);
		result = equality ? builder.CreateAnd(result, compared) : builder.CreateOr(result, compared);
	};
	auto *array = llvm::cast<llvm::ArrayType>(leftType);
	for (uint32_t i = 0; i < array->getNumElements(); i++)
	{
		// Field 0 holds the element itself; taking just that field keeps the padding behind it out
		// of the comparison.
		combine(builder.CreateExtractValue(left, {i, 0}), builder.CreateExtractValue(right, {i, 0}));
	}
	return result;
}

} // namespace

llvm::Value *AST_Translator::VisitExpression(GLSLSyntaxNode *node, uint32_t mode)
{
	if (failed || node == nullptr)
	{
		return nullptr;
	}
	// Noted before lowering, since lowering a selection fills the list. Only the call that found
	// the list empty may build the chain; an inner selection leaves its steps for that call.
	const bool outermost = pendingAccess.empty();
	llvm::Value *result = ExpressionVisitor(*this, node, mode).Lower();
	if (outermost && !pendingAccess.empty())
	{
		// The steps are copied before the chain is built, so that whoever set keptAccessNode can
		// use the same selection again.
		if (node == keptAccessNode)
		{
			keptAccess = pendingAccess;
		}
		result = BuildAccessChain(*this, mode == TRANSLATE_VALUE);
	}
	// Steps left over from a failed expression are dropped, so that the list does not stay filled.
	if (failed)
	{
		pendingAccess.clear();
		return nullptr;
	}
	const GLSLSyntaxNode *parent = node->psParent;
	// Elements of a comma or of a declaration, and every child of a parenthesis but the last, are
	// finished when the next one starts, so their increments take effect now. The last child of a
	// parenthesis belongs to the enclosing expression: in (x++) + x the store has to wait.
	if (parent != nullptr && (parent->eKind == GLSL_NODE_COMMA || parent->eKind == GLSL_NODE_PARSER_SEQUENCE ||
	                          (parent->eKind == GLSL_NODE_PARENTHESES && parent->ui32ChildCount != 0 &&
	                           parent->ppsChildren[parent->ui32ChildCount - 1] != node)))
	{
		ApplyDeferredPostIncrements(*this, node);
	}
	return result;
}

llvm::Value *VisitSequence(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag)
{
	llvm::Value *result = nullptr;
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		GLSLSyntaxNode *child = node->ppsChildren[i];
		if (child == nullptr)
		{
			continue;
		}
		// The result of the last child that is present is the value of the sequence; the others
		// run for their effects. An assignment is asked for its address, which spares loading back
		// the value just stored.
		result = addressFlag ? GetLValueAddress(translator, child)
		                     : GetRValue(translator, child, child->eKind == GLSL_NODE_ASSIGN);
	}
	return result;
}

bool HasSideEffects(AST_Translator &translator, const GLSLSyntaxNode *node)
{
	if (node == nullptr)
	{
		return false;
	}
	const uint32_t kind = node->eKind;
	if (kind == GLSL_NODE_POST_INCREMENT || kind == GLSL_NODE_POST_DECREMENT || kind == GLSL_NODE_PRE_INCREMENT ||
	    kind == GLSL_NODE_PRE_DECREMENT || kind == GLSL_NODE_ASSIGN || IsCompoundAssignment(kind) ||
	    kind == GLSL_NODE_SUBROUTINE_CALL)
	{
		return true;
	}
	if (kind == GLSL_NODE_CALL)
	{
		const auto *call =
			static_cast<const GLSLCallResultSymbol *>(translator.LookupSymbolUnchecked(node->ui32SymbolId));
		if (call != nullptr && call->eKind == GLSL_SYMBOL_SUBROUTINE_CALL_RESULT)
		{
			return true;
		}
		// Built-in functions do not count by themselves; their arguments are still searched below.
		// User functions and subroutine types count without a look at their bodies, so the answer
		// may be yes for a function that changes nothing.
		const auto *function =
			call != nullptr && call->eKind == GLSL_SYMBOL_CALL_RESULT
				? static_cast<const GLSLFunctionSymbol *>(translator.LookupSymbolUnchecked(call->ui32FunctionId))
				: nullptr;
		if (function != nullptr && function->eKind == GLSL_SYMBOL_FUNCTION &&
		    (function->eClass == GLSL_FUNCTION_USER || function->eClass == GLSL_FUNCTION_SUBROUTINE_TYPE))
		{
			return true;
		}
	}
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		if (HasSideEffects(translator, node->ppsChildren[i]))
		{
			return true;
		}
	}
	return false;
}

/* `step` in every element of `type`: a matrix (a struct of columns) gets
 * it in each element, as the scalar constants have no struct form. */
static llvm::Constant *FilledConstant(llvm::Type *type, double step)
{
	// A struct or array is filled by recursion until a scalar or vector is reached, for which LLVM
	// can spread one constant over all lanes.
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(type))
	{
		std::vector<llvm::Constant *> members;
		for (llvm::Type *member : structType->elements())
		{
			members.push_back(FilledConstant(member, step));
		}
		return llvm::ConstantStruct::get(structType, members);
	}
	if (auto *arrayType = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		return llvm::ConstantArray::get(
			arrayType, std::vector<llvm::Constant *>(arrayType->getNumElements(),
		                                             FilledConstant(arrayType->getElementType(), step)));
	}
	// The step passes through a signed 64-bit integer on its way to the constant: -1.0 becomes -1,
	// whose bits are all ones, and gives -1 in an integer of any width. Converting a negative
	// double to unsigned directly would be undefined.
	return type->isFPOrFPVectorTy()
	           ? llvm::ConstantFP::get(type, step)
	           : llvm::ConstantInt::get(type, static_cast<uint64_t>(static_cast<int64_t>(step)), true);
}

// The store flag tells the two uses of a post-increment apart: without it the operand's old value
// is returned and nothing changes, with it the new value is written. The operand is read afresh
// each time, so two deferred increments of one variable add up.
llvm::Value *TranslateUnaryArithmetic(AST_Translator &translator, GLSLSyntaxNode *node, bool store)
{
	const uint32_t kind = node->eKind;
	GLSLSyntaxNode *operandNode = Child(node, 0);
	llvm::Value *value = GetRValue(translator, operandNode, false);
	if (value == nullptr)
	{
		return nullptr;
	}
	const bool post = kind == GLSL_NODE_POST_INCREMENT || kind == GLSL_NODE_POST_DECREMENT;
	if ((post && !store) || kind == GLSL_NODE_UNARY_PLUS)
	{
		return value;
	}
	PrecisionIRBuilder &builder = translator.builder;
	const uint32_t code = TypeCodeOf(translator, operandNode);
	const bool increment = kind == GLSL_NODE_POST_INCREMENT || kind == GLSL_NODE_PRE_INCREMENT;
	// Each operation is reduced to one addition or subtraction with a constant: -x is computed as
	// 0 - x, x++ as x + 1 and x-- as x + (-1).
	const double step = kind == GLSL_NODE_NEGATE ? 0.0 : increment ? 1.0 : -1.0;
	llvm::Type *type = value->getType();
	llvm::Constant *constant = FilledConstant(type, step);
	// Booleans are always calculated in full precision. For the rest the builder's mode decides,
	// which the GetRValue call above has just set from the operand.
	const uint32_t precision = IsBooleanCode(code)      ? GLSL_PRECISION_CODE_HIGH
	                           : builder.LowPrecision() ? GLSL_PRECISION_CODE_MEDIUM
	                                                    : GLSL_PRECISION_CODE_HIGH;
	const uint32_t codes[2] = {code, code};
	if (kind == GLSL_NODE_NEGATE)
	{
		llvm::Value *operands[2] = {constant, value};
		llvm::Value *difference =
			BuildArithmeticBinaryOp(translator, GLSL_NODE_SUBTRACT, operands, precision, codes, type);
		// The difference is calculated in a wider word and has to be cut back: negating 1 gives
		// 0xFFFFFFFF there, and the reduction leaves 0xFFFF, or 65535.
		if (difference != nullptr && TypeInfo(code).eBaseType == GLSL_TYPE_UINT &&
		    precision == GLSL_PRECISION_CODE_MEDIUM)
		{
			/* A medium-precision uint wraps modulo 2^16. */
			auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
			difference =
				ReduceIntegerPrecision(builder, vector != nullptr ? vector->getNumElements() : 1, difference, false);
		}
		return difference;
	}
	llvm::Value *operands[2] = {value, constant};
	llvm::Value *updated = BuildArithmeticBinaryOp(translator, GLSL_NODE_ADD, operands, precision, codes, type);
	if (updated == nullptr)
	{
		return nullptr;
	}
	return StoreToLValue(translator, operandNode, GetLValueAddress(translator, operandNode), updated, 0);
}

void ApplyDeferredPostIncrements(AST_Translator &translator, GLSLSyntaxNode *node)
{
	if (node == nullptr || translator.failed)
	{
		return;
	}
	if (IsBranching(translator, node))
	{
		/* Only the condition always runs; the operands that run under it
		 * applied their own increments in their blocks. */
		ApplyDeferredPostIncrements(translator, Child(node, 0));
	}
	else if (node->eKind == GLSL_NODE_PARENTHESES)
	{
		if (node->ui32ChildCount != 0)
		{
			// Only the last element is still open. The earlier ones were finished by
			// VisitExpression when each was done, and visiting them again would increment twice.
			ApplyDeferredPostIncrements(translator, node->ppsChildren[node->ui32ChildCount - 1]);
		}
	}
	else if (node->eKind != GLSL_NODE_COMMA)
	{
		// Children come before the node itself, so inner increments are stored first. Commas are
		// passed over because VisitExpression has already finished each of their elements.
		for (uint32_t i = 0; i < node->ui32ChildCount; i++)
		{
			ApplyDeferredPostIncrements(translator, node->ppsChildren[i]);
		}
	}
	if (node->eKind == GLSL_NODE_POST_INCREMENT || node->eKind == GLSL_NODE_POST_DECREMENT)
	{
		TranslateUnaryArithmetic(translator, node, true);
	}
}

// Gives an i32 truth value. The forms of the two operands choose the way: one common type compares
// directly, arrays in two layouts pair up element by element, structs are moved into one layout,
// and what remains goes to a function of the built-in expansion.
llvm::Value *TranslateComparison(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag)
{
	PrecisionIRBuilder &builder = translator.builder;
	GLSLSyntaxNode *leftNode = Child(node, 0);
	GLSLSyntaxNode *rightNode = Child(node, 1);
	const OperatorInfo *row = GetOperatorInfo(node->eKind);
	llvm::Value *left = GetRValue(translator, leftNode, addressFlag);
	llvm::Value *right = GetRValue(translator, rightNode, addressFlag);
	if (row == nullptr || left == nullptr || right == nullptr)
	{
		return nullptr;
	}
	const uint32_t leftCode = TypeCodeOf(translator, leftNode);
	const uint32_t rightCode = TypeCodeOf(translator, rightNode);
	// The left operand alone decides between the signed and the unsigned predicate. It matters for
	// ordering: the word of all ones is less than 0 as a signed value, but the greatest of all as
	// an unsigned one.
	const bool isSigned = TypeInfo(leftCode).eBaseType == GLSL_TYPE_INT;
	const auto integerPredicate = static_cast<llvm::CmpInst::Predicate>(isSigned ? row->signedOp : row->unsignedOp);
	const auto floatPredicate = static_cast<llvm::CmpInst::Predicate>(row->floatOp);
	const bool boolean = IsBooleanCode(leftCode) || IsBooleanCode(rightCode);
	const bool lowPrecision = builder.LowPrecision() && !boolean;
	if (boolean)
	{
		/* Booleans compare as truth values: any non-zero word is true. */
		for (llvm::Value **operand : {&left, &right})
		{
			// As words 2 and 1 differ, but both stand for true, so == has to hold between them.
			// Comparing each side with zero first brings them to the same truth value.
			llvm::Value *zero = llvm::Constant::getNullValue((*operand)->getType());
			*operand = (*operand)->getType()->isIntegerTy()
			               ? builder.CreateICmpNE(*operand, zero)
			               : CompareValues(translator, *operand, zero, llvm::CmpInst::ICMP_NE, llvm::CmpInst::FCMP_UNE,
			                               false, true);
		}
	}
	if (left->getType() == right->getType())
	{
		llvm::Value *compared =
			CompareValues(translator, left, right, integerPredicate, floatPredicate, lowPrecision, false);
		return AsI32(builder, compared);
	}
	// A matrix on the left is kept out even though two matrices would pair: it goes as a whole to
	// the function at the end, whose i32 result needs no conversion.
	if (!IsMatrixStructType(left->getType()) && LayoutsPairUp(left->getType(), right->getType()))
	{
		/* Two layouts of one array (a uniform array against a local one,
		 * say): the elements compare inline, as for one form. */
		return AsI32(builder,
		             CompareLayouts(translator, *row, left, right, integerPredicate, floatPredicate, lowPrecision));
	}
	const GLSLFullySpecifiedType *leftType = GetSymbolType(translator, leftNode->ui32SymbolId);
	const uint32_t structId = leftType != nullptr ? leftType->ui32NamedTypeId : 0;
	if (structId != 0 && !IsMatrixStructType(left->getType()))
	{
		/* Two layouts of one struct (a block member against a local, say)
		 * may order their members differently: the right one moves into the
		 * left one's layout, member by member, and the two compare as one
		 * form, padding passed over. */
		llvm::Value *moved = ConvertValueToType(translator, left->getType(), right, structId, structId);
		return AsI32(builder,
		             CompareValues(translator, left, moved, integerPredicate, floatPredicate, lowPrecision, false));
	}
	return CallAggregateComparison(translator, *row, left, right);
}
