/*
 * The call visitor. One call syntax covers user functions, type, struct
 * and array constructors, built-ins and subroutine calls; the called
 * symbol's function class tells them apart. Each call's arguments build
 * their own access chains, and the value is recorded under the call's
 * result id so later references to the node find it.
 */
#include <utility>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>

#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/calls.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/irgen/variable_storage.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"

namespace
{

// Returns null both for an index past the last child and for a child slot that is itself null, so
// a caller has to test the result before reading its symbol id.
GLSLSyntaxNode *Argument(GLSLSyntaxNode *node, uint32_t i)
{
	return i < node->ui32ChildCount ? node->ppsChildren[i] : nullptr;
}

// Translates all arguments in source order first, collecting their types beside their values, and
// only then decides between an array and a scalar or vector constructor.
llvm::Value *TranslateTypeConstructor(AST_Translator &translator, GLSLCallResultSymbol &call,
                                      const GLSLFunctionSymbol &function, GLSLSyntaxNode *node)
{
	llvm::SmallVector<uint32_t, 4> types;
	llvm::SmallVector<llvm::Value *, 4> values;
	uint32_t common = 0;
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		GLSLSyntaxNode *argument = Argument(node, i);
		const GLSLFullySpecifiedType *type =
			argument != nullptr ? GetSymbolType(translator, argument->ui32SymbolId) : nullptr;
		const uint32_t specifier = type != nullptr ? type->eTypeSpecifier : GLSL_TYPE_INVALID;
		types.push_back(specifier);
		values.push_back(GetRValue(translator, argument, false));
		// Holds the type shared by all arguments so far, or 0 once two differ. Types 5, 5, 7 give
		// 5, 5, 0, and a later 5 cannot bring the 5 back because 0 matches no real type.
		common = i == 0 ? specifier : (common == specifier ? common : 0);
	}
	// Two or more arguments that all have the constructor's own type cannot be components of one
	// value, so they are taken as array elements even when the call's type carries no dimension. A
	// single argument of that type still goes to BuildTypeConstructor.
	if (call.sType.ui32ArrayDimensionCount != 0 ||
	    (values.size() >= 2 && common == function.sReturnType.eTypeSpecifier))
	{
		return BuildArrayConstructor(translator, call.sType, values);
	}
	PrecisionIRBuilder &builder = translator.builder;
	uint32_t precision = call.sType.ePrecision;
	if (precision == GLSL_PRECISION_CODE_NONE)
	{
		// With no precision on the call, booleans are built in high precision, and other types
		// follow the builder's low-precision setting.
		const bool boolean = TypeInfo(function.sReturnType.eTypeSpecifier).eBaseType == GLSL_TYPE_BOOL;
		precision = boolean || !builder.LowPrecision() ? GLSL_PRECISION_CODE_HIGH : GLSL_PRECISION_CODE_MEDIUM;
	}
	// Set after the arguments are translated, because a constructor nested in an argument sets the
	// builder's mode for itself.
	builder.SetPrecisionMode(precision);
	llvm::Value *result = BuildTypeConstructor(*translator.typeConverter, function.sReturnType.eTypeSpecifier, types,
	                                           translator.module, builder, values);
	if (result == nullptr)
	{
		/* The builder counted the error. */
		translator.failed = true;
	}
	return result;
}

// Builds an array of structs from whole elements, or one struct by inserting each argument into an
// initially undefined aggregate. A null argument value ends the construction as a failure.
llvm::Value *TranslateStructConstructor(AST_Translator &translator, GLSLCallResultSymbol &call, GLSLSyntaxNode *node,
                                        bool addressFlag)
{
	PrecisionIRBuilder &builder = translator.builder;
	if (call.sType.ui32ArrayDimensionCount != 0)
	{
		llvm::SmallVector<llvm::Value *, 4> values;
		for (uint32_t i = 0; i < node->ui32ChildCount; i++)
		{
			values.push_back(GetRValue(translator, Argument(node, i), addressFlag));
		}
		return BuildArrayConstructor(translator, call.sType, values);
	}
	llvm::Type *type = translator.typeConverter->ConvertVariableType(call.sType, 0);
	if (type == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	llvm::Type *element = nullptr;
	if (type->isArrayTy())
	{
		element = type->getArrayElementType();
	}
	else if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		element = vector->getElementType();
	}
	llvm::Value *aggregate = llvm::UndefValue::get(type);
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		GLSLSyntaxNode *argument = Argument(node, i);
		// The argument is translated before its member is looked up, so its side effects happen
		// even when the member turns out to have no place in the LLVM struct.
		llvm::Value *value = GetRValue(translator, argument, addressFlag);
		if (value == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		// An argument may arrive as an address. A value held by the local placeholder is
		// preferred, and memory is read only when there is none.
		if (value->getType()->isPointerTy())
		{
			llvm::Value *current = LoadLocalPlaceholder(translator, value);
			value = current != nullptr ? current : builder.LoadValue(value, false);
		}
		uint32_t index = i;
		if (type->isStructTy())
		{
			const GLSLFullySpecifiedType *argumentType = GetSymbolType(translator, argument->ui32SymbolId);
			const uint32_t structId = argumentType != nullptr ? argumentType->ui32NamedTypeId : 0;
			// GLSL member numbers and LLVM indices drift apart after an opaque member. In a struct
			// of float, sampler, float, the last argument has i = 2 but goes into LLVM element 1.
			const int32_t member = translator.typeConverter->GetStructMemberIndex(type, call.sType.ui32NamedTypeId, i);
			if (member < 0)
			{
				/* A sampler or image member: not part of the LLVM struct. */
				continue;
			}
			index = static_cast<uint32_t>(member);
			value = ConvertValueToType(translator, type->getStructElementType(index), value, structId, structId);
		}
		else if (element != nullptr && value->getType() != element)
		{
			value = ConvertValueToType(translator, element, value, 0, 0);
		}
		aggregate = builder.CreateInsertValue(aggregate, value, {index});
	}
	return aggregate;
}

} // namespace

// Checks the call and its function, sets the caller's access chain aside, dispatches on the
// function class, and records the result under the call's id.
llvm::Value *TranslateFunctionCall(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag)
{
	auto *call = static_cast<GLSLCallResultSymbol *>(translator.LookupSymbolUnchecked(node->ui32SymbolId));
	// The lookups do not check the symbol's kind, so the range test guards the read of the
	// function id, and the exact kinds are tested below before anything is dispatched.
	auto *function =
		call != nullptr && call->eKind <= GLSL_SYMBOL_SUBROUTINE_CALL_RESULT
			? static_cast<const GLSLFunctionSymbol *>(translator.LookupSymbolUnchecked(call->ui32FunctionId))
			: nullptr;
	if (call == nullptr || function == nullptr || function->eKind != GLSL_SYMBOL_FUNCTION ||
	    (call->eKind != GLSL_SYMBOL_CALL_RESULT && call->eKind != GLSL_SYMBOL_SUBROUTINE_CALL_RESULT))
	{
		/* The front end makes no such call. */
		translator.Fail();
		return nullptr;
	}
	/* The arguments build their own access chains; the caller's chain is
	 * put back afterwards, whatever they left behind. */
	std::list<PendingAccessStep> saved;
	// Leaves the pending list empty for the arguments. The failure return above comes before this
	// swap and so has nothing to restore; any return added below must put the list back first.
	std::swap(saved, translator.pendingAccess);
	llvm::Value *result = nullptr;
	switch (function->eClass)
	{
	case GLSL_FUNCTION_USER:
		result = TranslateUserFunctionCall(translator, *function, node);
		break;
	case GLSL_FUNCTION_CONSTRUCTOR:
		result = TranslateTypeConstructor(translator, *call, *function, node);
		break;
	case GLSL_FUNCTION_STRUCT_CONSTRUCTOR:
		result = TranslateStructConstructor(translator, *call, node, addressFlag);
		break;
	case GLSL_FUNCTION_BUILT_IN:
	case GLSL_FUNCTION_BUILT_IN_FOLDABLE:
		result = TranslateBuiltinCall(translator, *call, *function, node);
		break;
	case GLSL_FUNCTION_SUBROUTINE_TYPE:
		result = TranslateSubroutineCall(translator, *function, node);
		break;
	default:
		translator.Fail();
		break;
	}
	// A null result is not reported as a failure at this point; the branches that detect an error
	// set the failed state themselves.
	if (result != nullptr)
	{
		translator.nodeValues[node->ui32SymbolId] = result;
	}
	else
	{
		/* A failed call leaves no value that a later reference could take
		 * for a translated one. */
		translator.nodeValues.erase(node->ui32SymbolId);
	}
	translator.pendingAccess = std::move(saved);
	return result;
}
