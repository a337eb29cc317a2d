/*
 * The call path of CheckSyntaxNode: a call node whose function the grammar
 * action has chosen is checked argument by argument against the
 * parameters (direction, memory qualifiers, type, array shape) with the
 * rules of some built-ins, gets its result precision, and is folded when
 * it is a constructor or a foldable built-in with constant arguments.
 */
#include "glsl/sema/call_checks.h"

#include <cstring>

#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/builtin_folding.h"
#include "glsl/sema/constructors.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/sema/variable_use.h"

#define GLSL_MEMORY_READONLY                   0x08u
#define GLSL_MEMORY_WRITEONLY                  0x10u
// This bit is tested in ui32UsageFlags, the two above in ui32MemoryFlags. A variable that carries
// it is not taken as a constant argument, even when it has a constant value attached.
#define GLSL_USAGE_FAILED_INITIALISER          0x100u

// Values of eParameterDirection. A parameter with direction 0 is treated as PARAMETER_IN by
// CheckParameterArgument, while an argument must have direction 0 itself to count as a constant.
enum : uint32_t
{
	PARAMETER_IN = 1,
	PARAMETER_OUT = 2,
	PARAMETER_INOUT = 3,
};

namespace
{

// State of one call's check, filled in by CheckCallNode and passed by reference to the helpers.
// Two kinds of failure run through it: a helper that returns false ends the check at once, while
// bError records an error after which the remaining arguments are still looked at.
struct CallCheck
{
	GLSLParseContext *psContext;
	GLSLSyntaxNode *psNode;
	GLSLSyntaxNode *psHolder; /* the node whose children are the arguments */
	GLSLCallResultSymbol *psResult;
	const GLSLFunctionSymbol *psFunction;
	const char *pszName;
	GLSLBuiltInProperties sProperties;
	bool bBuiltIn;
	// Starts true and is cleared by the first argument that is not constant, so a call without
	// arguments counts as all constant.
	bool bAllConstant;
	bool bError;
};

} // namespace

static GLSLMessageList *List(const CallCheck &c)
{
	return ParseMessageList(c.psContext);
}

// Both ranges are inclusive, so this relies on the sampler types and the image types each being
// numbered without a gap or a foreign type between their first and last value.
static bool IsOpaque(uint32_t eType)
{
	return (eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER) ||
	       (eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE);
}

static bool IsConstructor(const GLSLFunctionSymbol *psFunction)
{
	return psFunction->eClass == GLSL_FUNCTION_CONSTRUCTOR || psFunction->eClass == GLSL_FUNCTION_STRUCT_CONSTRUCTOR;
}

static bool IsBuiltInClass(uint32_t eClass)
{
	return eClass == GLSL_FUNCTION_BUILT_IN || eClass == GLSL_FUNCTION_BUILT_IN_FOLDABLE;
}

static GLSLSymbolTable *Table(const CallCheck &c)
{
	return c.psContext->psProgramTable;
}

// Output pointers may be null when the caller does not need them, as in SetResultPrecision;
// pszText otherwise points to a buffer of GLSL_TYPE_TEXT_SIZE. False covers both an error node and
// an argument without a symbol, so callers look at the node kind again to tell a broken argument
// from an internal error.
static bool ReadArgument(const CallCheck &c, uint32_t i, GLSLFullySpecifiedType *psType, uint32_t *peLValue,
                         uint32_t *peArray, char *pszText)
{
	const GLSLSyntaxNode *psArgument = c.psHolder->ppsChildren[i];
	if (psArgument == nullptr || psArgument->eKind == GLSL_NODE_ERROR || psArgument->ui32SymbolId == 0)
	{
		return false;
	}
	return GetSymbolTypeInfo(ParsePrivateState(c.psContext), Table(c), psArgument->ui32SymbolId,
	                         c.psContext->eShaderStage, psType, peLValue, nullptr, peArray, pszText);
}

/* The result precision from the arguments; false after an internal error. */
static bool SetResultPrecision(CallCheck &c, uint32_t *pePOther)
{
	// The highest precision is tracked separately for opaque and for other arguments, so the
	// precision of a sampler does not leak into that of a coordinate. With a low precision sampler
	// and a high precision coordinate, ePOpaque ends low and ePOther high.
	uint32_t ePOpaque = 0, ePOther = 0;
	for (uint32_t i = 0; i < c.psHolder->ui32ChildCount; i++)
	{
		GLSLFullySpecifiedType sType{};
		if (!ReadArgument(c, i, &sType, nullptr, nullptr, nullptr))
		{
			// An error node is skipped here without setting bError; the argument loop of
			// CheckCallNode meets it again and records it there.
			if (c.psHolder->ppsChildren[i] != nullptr && c.psHolder->ppsChildren[i]->eKind == GLSL_NODE_ERROR)
			{
				continue;
			}
			return CountInternalError(ParsePrivateState(c.psContext));
		}
		uint32_t &eTarget = IsOpaque(sType.eTypeSpecifier) ? ePOpaque : ePOther;
		// Values above GLSL_PRECISION_HIGH are ignored, and 0, meaning no precision, can never
		// raise the maximum.
		if (sType.ePrecision > eTarget && sType.ePrecision <= GLSL_PRECISION_HIGH)
		{
			eTarget = sType.ePrecision;
		}
	}
	const uint32_t eResultType = c.psResult->sType.eTypeSpecifier;
	// This overrides whatever the arguments gave, and it also reaches the parameters, since
	// ePOther is handed back to the caller.
	if (c.bBuiltIn && c.sProperties.bHighPrecision)
	{
		ePOther = GLSL_PRECISION_HIGH;
	}
	// No argument had a precision, for example when all are literals without one or there are no
	// arguments. The default of the result's base type applies, with unsigned results sharing the
	// int default and everything else using the float one; the highest precision referenced so far
	// is the last resort.
	if (ePOther == 0)
	{
		const uint32_t eBase = TypeInfo(eResultType).eBaseType;
		ePOther = GetDefaultPrecision(c.psContext, eBase == GLSL_TYPE_INT || eBase == GLSL_TYPE_UINT ? GLSL_TYPE_INT
		                                                                                             : GLSL_TYPE_FLOAT);
		if (ePOther == 0)
		{
			ePOther = c.psContext->ui32HighestReferencedPrecision;
		}
	}
	*pePOther = ePOther;
	// User functions, subroutines and structure constructors keep the result precision they
	// already have. For them this function merely supplies ePOther, which CheckParameterArgument
	// uses for parameters without a precision of their own.
	if (c.psFunction->eClass != GLSL_FUNCTION_CONSTRUCTOR && !c.bBuiltIn)
	{
		return true;
	}
	// The result follows the sampler or image instead of the other arguments. Such a built-in must
	// have received an opaque argument with a precision, so 0 here is an internal error and not a
	// user mistake.
	if (c.bBuiltIn && c.sProperties.bOpaquePrecision)
	{
		if (ePOpaque == 0)
		{
			return CountInternalError(ParsePrivateState(c.psContext));
		}
		c.psResult->sType.ePrecision = ePOpaque;
		return true;
	}
	// Results that are not arithmetic carry precision 0. Arithmetic ones always end with a nonzero
	// precision, because high is used if even the fallbacks above gave 0.
	c.psResult->sType.ePrecision =
		TypeInfo(eResultType).ui8Arithmetic != 0 ? (ePOther != 0 ? ePOther : GLSL_PRECISION_HIGH) : 0u;
	return true;
}

/* The parameter argument i is passed to. */
static bool ParameterType(const CallCheck &c, uint32_t i, GLSLFullySpecifiedType *psType)
{
	const GLSLFunctionSymbol *psFunction = c.psFunction;
	if (psFunction->eClass == GLSL_FUNCTION_STRUCT_CONSTRUCTOR)
	{
		// In an array constructor of structures the arguments are elements, not members: in
		// S[2](a, b) both a and b are compared with S. The array part is removed from the copy,
		// leaving the function's own return type untouched.
		if (c.psResult->sType.ui32ArrayDimensionCount != 0)
		{
			*psType = psFunction->sReturnType;
			psType->ui32ArrayDimensionCount = 0;
			psType->pi32ArraySizes = nullptr;
			return true;
		}
		const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(
			LookupSymbol(ParsePrivateState(c.psContext), Table(c), psFunction->sReturnType.ui32NamedTypeId, true,
		                 GLSL_SYMBOL_STRUCT));
		// CheckCallNode has already compared the argument count with the member count, so an index
		// out of range here means inconsistent symbols.
		if (psStruct == nullptr || i >= psStruct->ui32MemberCount)
		{
			return CountInternalError(ParsePrivateState(c.psContext));
		}
		*psType = psStruct->psMembers[i].sVariable.sType;
		// Members have no direction of their own; a constructor reads its arguments, so they are
		// checked like 'in' parameters.
		psType->eParameterDirection = PARAMETER_IN;
		return true;
	}
	if (i >= psFunction->ui32ParameterCount)
	{
		return CountInternalError(ParsePrivateState(c.psContext));
	}
	// The parameter types may be stored directly with the function; otherwise they are read from
	// the parameter's variable symbol, found through its id.
	if (psFunction->psParameterTypes != nullptr)
	{
		*psType = psFunction->psParameterTypes[i];
		return true;
	}
	const GLSLVariableSymbol *psParameter = static_cast<const GLSLVariableSymbol *>(LookupSymbol(
		ParsePrivateState(c.psContext), Table(c),
		psFunction->pui32ParameterIds != nullptr ? psFunction->pui32ParameterIds[i] : 0, true, GLSL_SYMBOL_VARIABLE));
	if (psParameter == nullptr)
	{
		return CountInternalError(ParsePrivateState(c.psContext));
	}
	*psType = psParameter->sType;
	return true;
}

// Gives an empty string for a structure without a name, so the result can be passed to a %s format
// without a null check.
static const char *StructName(const CallCheck &c, uint32_t ui32StructId)
{
	const char *pszName = GetSymbolNameById(Table(c), ui32StructId);
	return pszName != nullptr ? pszName : "";
}

/* Steps of one argument passed to a declared parameter. */
static void CheckParameterArgument(CallCheck &c, uint32_t i, const GLSLFullySpecifiedType &sArgument, uint32_t eLValue,
                                   const char *pszArgumentText, uint32_t ePOther, bool bAtomicError)
{
	GLSLParseContext *psContext = c.psContext;
	GLSLFullySpecifiedType sParameter{};
	if (!ParameterType(c, i, &sParameter))
	{
		c.bError = true;
		return;
	}
	GLSLSyntaxNode *psArgumentNode = c.psHolder->ppsChildren[i];
	const uint32_t eDirection = sParameter.eParameterDirection == 0 ? PARAMETER_IN : sParameter.eParameterDirection;
	// Opaque arguments are exempt from the readonly and writeonly tests below, because the
	// qualifiers of an image describe access to its texels and not to the variable passed. For
	// built-ins CheckImageArgument applies them.
	const bool bOpaque = IsOpaque(sArgument.eTypeSpecifier);
	if ((eDirection == PARAMETER_IN || eDirection == PARAMETER_INOUT) &&
	    (sArgument.ui32MemoryFlags & GLSL_MEMORY_WRITEONLY) != 0 && !bOpaque)
	{
		ReportNodeError(List(c), psArgumentNode,
		                "'Error' : writeonly value cannot be passed for 'in' or 'inout' parameters.\n");
		c.bError = true;
	}
	if (eDirection == PARAMETER_OUT || eDirection == PARAMETER_INOUT)
	{
		// This test and the next are independent and neither returns, so one argument can produce
		// both messages.
		if ((sArgument.ui32MemoryFlags & GLSL_MEMORY_READONLY) != 0 && !bOpaque)
		{
			ReportNodeError(List(c), psArgumentNode,
			                "'Error' : readonly value cannot be passed for 'out' or 'inout' parameters.\n");
			c.bError = true;
		}
		if (eLValue != GLSL_LVALUE_WRITABLE)
		{
			ReportNodeError(List(c), psArgumentNode,
			                "'Error' : Constant value cannot be passed for 'out' or 'inout' parameters.\n");
			c.bError = true;
		}
		/* The function writes the variable: what it held is no longer known. */
		GLSLSyntaxNode *psLeaf = psArgumentNode;
		// Follows the first child down to the underlying symbol, so that passing a component or
		// element also invalidates the whole variable. The depth limit bounds the walk on very
		// deep trees. If it ends on a node that is no symbol, the kind test below decides whether
		// anything is reset.
		for (uint32_t d = 0; psLeaf != nullptr && psLeaf->eKind != GLSL_NODE_SYMBOL && d < GLSL_MAX_TREE_WALK_DEPTH;
		     d++)
		{
			psLeaf = psLeaf->ui32ChildCount != 0 ? psLeaf->ppsChildren[0] : nullptr;
		}
		GLSLVariableSymbol *psVariable =
			psLeaf != nullptr ? static_cast<GLSLVariableSymbol *>(GetSymbolDataById(Table(c), psLeaf->ui32SymbolId))
							  : nullptr;
		if (psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE)
		{
			// Without this reset the value known before the call would still be taken as current
			// after the function has overwritten it.
			psVariable->ui32KnownConstantId = 0;
		}
	}
	char acParameterText[GLSL_TYPE_TEXT_SIZE];
	if (sArgument.eTypeSpecifier == sParameter.eTypeSpecifier)
	{
		// Two structure types share one type specifier, so equal specifiers do not yet mean the
		// same structure; SameStructType has to decide.
		if (sArgument.eTypeSpecifier == GLSL_TYPE_STRUCT && !SameStructType(psContext, &sArgument, &sParameter))
		{
			ReportNodeError(List(c), psArgumentNode,
			                "'%s' : Cannot convert parameter %d from structure '%s' to structure '%s'\n", c.pszName,
			                static_cast<int32_t>(i + 1), StructName(c, sArgument.ui32NamedTypeId),
			                StructName(c, sParameter.ui32NamedTypeId));
			c.bError = true;
		}
		else if (c.psFunction->eClass != GLSL_FUNCTION_STRUCT_CONSTRUCTOR)
		{
			// The dimension counts are compared first so that the loop below can index both size
			// arrays with the same d. Passing a float[4] to a float[3] parameter passes this test
			// and is then reported as 3 vs 4.
			if (sParameter.ui32ArrayDimensionCount != sArgument.ui32ArrayDimensionCount)
			{
				ReportNodeError(List(c), psArgumentNode,
				                "'%s' : Parameter array dimensions does not match function definition (%d vs %d)\n",
				                c.pszName, static_cast<int32_t>(sParameter.ui32ArrayDimensionCount),
				                static_cast<int32_t>(sArgument.ui32ArrayDimensionCount));
				c.bError = true;
			}
			else
			{
				for (uint32_t d = 0; d < sParameter.ui32ArrayDimensionCount; d++)
				{
					if (sParameter.pi32ArraySizes[d] != sArgument.pi32ArraySizes[d])
					{
						ReportNodeError(List(c), psArgumentNode,
						                "'%s' : Parameter array size does not match function definition (%d vs %d)\n",
						                c.pszName, sParameter.pi32ArraySizes[d], sArgument.pi32ArraySizes[d]);
						c.bError = true;
						break;
					}
				}
			}
		}
	}
	else
	{
		const uint32_t ui32Mask = ImplicitConversionMask(psContext);
		// The direction of the data decides which way the conversion must exist: argument to
		// parameter for 'in', parameter to argument for 'out'. An int can thus be passed to an
		// 'in' float where the mask allows it, but not to an 'out' float, as float does not
		// convert implicitly to int. For 'inout' the value travels both ways, so the types must be
		// equal.
		const bool bConverts = eDirection != PARAMETER_INOUT &&
		                       (eDirection == PARAMETER_OUT
		                            ? CanConvertType(sParameter.eTypeSpecifier, sArgument.eTypeSpecifier, ui32Mask)
		                            : CanConvertType(sArgument.eTypeSpecifier, sParameter.eTypeSpecifier, ui32Mask));
		if (!bConverts)
		{
			// The storage qualifier is cleared on a copy so that the message shows the plain
			// parameter type.
			GLSLFullySpecifiedType sText = sParameter;
			sText.eStorageQualifier = GLSL_STORAGE_NONE;
			WriteTypeText(sText, acParameterText);
			ReportNodeError(List(c), psArgumentNode, "'%s' : Cannot convert parameter %d from '%s' to '%s'\n",
			                c.pszName, static_cast<int32_t>(i + 1), pszArgumentText, acParameterText);
			c.bError = true;
			// Returning here keeps the conversion step below from being applied to a pair of types
			// that has no conversion.
			return;
		}
	}
	if (TypeInfo(sArgument.eTypeSpecifier).ui8Arithmetic != 0 && eDirection != PARAMETER_OUT)
	{
		// A parameter without a precision takes the one derived from all the arguments. With one
		// medium and one high precision argument and no parameter precision, ePOther is high and
		// the medium argument gets a conversion.
		const uint32_t eWanted = sParameter.ePrecision != 0 ? sParameter.ePrecision : ePOther;
		if (sArgument.eTypeSpecifier != sParameter.eTypeSpecifier ||
		    (eWanted != 0 && eWanted != sArgument.ePrecision && !bAtomicError))
		{
			// GLSL_TYPE_INVALID as the target type marks a change of precision alone. The argument
			// keeps its own precision if none is wanted. Arguments for 'out' parameters are not
			// converted here, since no value flows from them into the function.
			InsertConversion(psContext, c.psHolder, i, eWanted != 0 ? eWanted : sArgument.ePrecision,
			                 sArgument.eTypeSpecifier != sParameter.eTypeSpecifier ? sParameter.eTypeSpecifier
			                                                                       : GLSL_TYPE_INVALID);
		}
	}
}

/* The object of a method call and the built-ins with rules of their own;
 * false when the check stops. */
static bool CheckSpecialArgument(CallCheck &c, uint32_t i, const GLSLFullySpecifiedType &sArgument, uint32_t eArray,
                                 bool *pbConstantObject, bool *pbAtomicError)
{
	const uint32_t ui32Id = c.psFunction->ui32BuiltInFunctionId;
	GLSLSyntaxNode *psArgumentNode = c.psHolder->ppsChildren[i];
	if (i == 0 && c.psFunction->eMethodKind != GLSL_METHOD_NONE && c.bBuiltIn)
	{
		if (ui32Id == GLSL_BUILTIN_ARRAY_LENGTH)
		{
			// The array states are ordered, so anything below the implicit state is not an array,
			// and the implicit state itself is an array whose length is not yet known.
			if (eArray < GLSL_ARRAY_STATE_IMPLICIT)
			{
				ReportNodeError(List(c), psArgumentNode,
				                "'Error' : length() method is called on non array variable.\n");
				return false;
			}
			if (eArray == GLSL_ARRAY_STATE_IMPLICIT)
			{
				ReportNodeError(
					List(c), psArgumentNode,
					"'Error' : length() method is called on array variable without been explicitly sized.\n");
				return false;
			}
		}
		*pbConstantObject = ui32Id == GLSL_BUILTIN_ARRAY_LENGTH || ui32Id == GLSL_BUILTIN_VECTOR_LENGTH ||
		                    ui32Id == GLSL_BUILTIN_MATRIX_LENGTH;
		// For the three length methods the caller then skips both the constant test and the
		// parameter check: the length depends on the type, not on the contents, so the object need
		// not be constant for the call to fold. Other methods leave the flag false and continue
		// with the ordinary checks.
		return true;
	}
	if (i != 0 || !c.bBuiltIn)
	{
		return true;
	}
	// Unlike the failures around it, this one lets the check go on. The flag handed back stops
	// CheckParameterArgument from adding a conversion for precision alone to the rejected memory
	// operand.
	if (ui32Id >= GLSL_BUILTIN_ATOMIC_ADD && ui32Id <= GLSL_BUILTIN_ATOMIC_COMP_SWAP &&
	    sArgument.eStorageQualifier != GLSL_STORAGE_BUFFER && sArgument.eStorageQualifier != GLSL_STORAGE_SHARED)
	{
		ReportNodeError(List(c), psArgumentNode,
		                "'Error' : Atomic memory function can only be used for shader storage block member or shared "
		                "variable.\n");
		c.bError = true;
		*pbAtomicError = true;
	}
	if (ui32Id >= GLSL_BUILTIN_INTERPOLATE_AT_CENTROID && ui32Id <= GLSL_BUILTIN_INTERPOLATE_AT_OFFSET)
	{
		if (sArgument.eStorageQualifier != GLSL_STORAGE_FRAGMENT_IN)
		{
			ReportNodeError(List(c), psArgumentNode,
			                "'Error' : Interpolation functions can only be used with input varying variables.\n");
			return false;
		}
		// Parentheses are stripped first, so that (v.x) is recognised as a component selection
		// just like v.x. The restriction applies to the ES language alone.
		const GLSLSyntaxNode *psInner = psArgumentNode;
		while (psInner != nullptr && IsGroupingNode(psInner) && psInner->ui32ChildCount == 1)
		{
			psInner = psInner->ppsChildren[0];
		}
		if (c.psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES && psInner != nullptr &&
		    psInner->eKind == GLSL_NODE_FIELD_SELECTION)
		{
			ReportNodeError(List(c), psArgumentNode,
			                "'Error' : Component selection operators may not be used when specifying "
			                "<interpolant>.\n");
			return false;
		}
	}
	return true;
}

/* Image functions and the memory qualifiers of their image. */
static bool CheckImageArgument(CallCheck &c, const GLSLFullySpecifiedType &sArgument)
{
	const uint32_t ui32Id = c.psFunction->ui32BuiltInFunctionId;
	const bool bReadonly = (sArgument.ui32MemoryFlags & GLSL_MEMORY_READONLY) != 0;
	const bool bWriteonly = (sArgument.ui32MemoryFlags & GLSL_MEMORY_WRITEONLY) != 0;
	// At most one message is chosen. An imageStore to a readonly image selects the second, while
	// an image atomic is refused for either qualifier because it both reads and writes.
	const char *pszMessage = nullptr;
	if (ui32Id == GLSL_BUILTIN_IMAGE_LOAD && bWriteonly)
	{
		pszMessage = "'%s' : function does not accept <writeonly> qualified images\n";
	}
	else if (ui32Id == GLSL_BUILTIN_IMAGE_STORE && bReadonly)
	{
		pszMessage = "'%s' : function does not accept <readonly> qualified images\n";
	}
	else if (ui32Id >= GLSL_BUILTIN_IMAGE_ATOMIC_ADD && ui32Id <= GLSL_BUILTIN_IMAGE_ATOMIC_COMP_SWAP &&
	         (bReadonly || bWriteonly))
	{
		pszMessage = "'%s' : function does not accept <readonly> or <writeonly> qualified images\n";
	}
	if (pszMessage == nullptr)
	{
		return true;
	}
	// The error is attached to the call node, not to the argument. bError need not be set, since
	// false makes the caller stop.
	ReportNodeError(List(c), c.psNode, pszMessage, c.pszName);
	return false;
}

/* The uniform a subroutine call goes through (the callee node holds it):
 * an array of them is called through one element. */
static bool CheckSubroutineUniform(const CallCheck &c)
{
	const GLSLVariableSymbol *psUniform = static_cast<const GLSLVariableSymbol *>(
		LookupSymbol(ParsePrivateState(c.psContext), Table(c), c.psHolder->ui32SymbolId, true, GLSL_SYMBOL_VARIABLE));
	if (psUniform == nullptr)
	{
		return CountInternalError(ParsePrivateState(c.psContext));
	}
	// The callee is the first child of the call node, and an element index would be the second. A
	// sized array called with a child count other than 2 therefore lacks its index.
	if (psUniform->eArrayState == GLSL_ARRAY_STATE_SIZED && c.psNode->ui32ChildCount != 2)
	{
		ReportNodeError(List(c), c.psNode, "'%s' : Expected '[' but found '('.\n", c.pszName);
		return false;
	}
	return true;
}

// Resolves the symbols, settles the precision, walks the arguments and then ends in one of three
// ways: constructor completion, folding, or an ordinary call. The precision has to come before the
// walk, because the conversions inserted there depend on it. A result of 0 means the check stopped
// or the constructor or folding step did not succeed.
uint32_t CheckCallNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	const bool bSubroutine = psNode->eKind == GLSL_NODE_SUBROUTINE_CALL;
	CallCheck c{};
	c.psContext = psContext;
	c.psNode = psNode;
	// For a subroutine call the arguments hang below the callee node and not below the call node
	// itself, so argument access in the helpers goes through psHolder.
	c.psHolder = bSubroutine && psNode->ui32ChildCount != 0 ? psNode->ppsChildren[0] : psNode;
	c.psResult = static_cast<GLSLCallResultSymbol *>(
		LookupSymbol(psPrivate, psTable, psNode->ui32SymbolId, true,
	                 bSubroutine ? GLSL_SYMBOL_SUBROUTINE_CALL_RESULT : GLSL_SYMBOL_CALL_RESULT));
	c.psFunction = c.psResult != nullptr
	                   ? static_cast<const GLSLFunctionSymbol *>(
							 LookupSymbol(psPrivate, psTable, c.psResult->ui32FunctionId, true, GLSL_SYMBOL_FUNCTION))
	                   : nullptr;
	// The last condition catches a subroutine call without children, for which psHolder fell back
	// to the call node.
	if (c.psFunction == nullptr || c.psHolder == nullptr || (bSubroutine && c.psHolder == psNode))
	{
		return CountInternalError(psPrivate);
	}
	const GLSLFunctionSymbol *psFunction = c.psFunction;
	const bool bConstructor = IsConstructor(psFunction);
	c.pszName = bConstructor ? "constructor" : (psFunction->pszName != nullptr ? psFunction->pszName : "");
	c.bBuiltIn = IsBuiltInClass(psFunction->eClass);
	c.sProperties = c.bBuiltIn ? BuiltInProperties(psFunction->ui32BuiltInFunctionId) : GLSLBuiltInProperties{};
	if (bSubroutine && !CheckSubroutineUniform(c))
	{
		return 0;
	}
	const uint32_t ui32ArgumentCount = c.psHolder->ui32ChildCount;
	// For a single structure the arguments must match the members one to one: three members and
	// two arguments are reported as 3 vs 2. An array of structures is left out, since its
	// arguments are elements.
	if (psFunction->eClass == GLSL_FUNCTION_STRUCT_CONSTRUCTOR && c.psResult->sType.ui32ArrayDimensionCount == 0)
	{
		const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(
			LookupSymbol(psPrivate, psTable, psFunction->sReturnType.ui32NamedTypeId, true, GLSL_SYMBOL_STRUCT));
		if (psStruct == nullptr)
		{
			return CountInternalError(psPrivate);
		}
		if (psStruct->ui32MemberCount != ui32ArgumentCount)
		{
			ReportNodeError(List(c), psNode,
			                "'constructor' : Number of constructor parameters does not match the number of structure "
			                "fields (%d vs %d)\n",
			                static_cast<int32_t>(psStruct->ui32MemberCount), static_cast<int32_t>(ui32ArgumentCount));
			return 0;
		}
	}
	// An array constructor without a written size takes its size from the number of arguments, so
	// an empty list leaves nothing to derive it from.
	if (bConstructor && c.psResult->eArrayState == GLSL_ARRAY_STATE_IMPLICIT && ui32ArgumentCount == 0)
	{
		ReportNodeError(List(c), psNode, "'constructor' : no arguments supplied for array\n");
		return 0;
	}
	uint32_t ePOther = 0;
	if (!SetResultPrecision(c, &ePOther))
	{
		return 0;
	}
	// A precision on the constructor's return type wins over the one SetResultPrecision has just
	// stored in the result, which is why this is read after that call.
	const uint32_t eConstructorPrecision =
		psFunction->sReturnType.ePrecision != 0 ? psFunction->sReturnType.ePrecision : c.psResult->sType.ePrecision;
	// Carried from argument to argument and finally to FinishConstructorCall, so it must start
	// zeroed and live outside the loop.
	GLSLConstructorState sConstructor{};
	c.bAllConstant = true;
	for (uint32_t i = 0; i < ui32ArgumentCount; i++)
	{
		GLSLFullySpecifiedType sArgument{};
		uint32_t eLValue = 0, eArray = 0;
		char acText[GLSL_TYPE_TEXT_SIZE];
		if (!ReadArgument(c, i, &sArgument, &eLValue, &eArray, acText))
		{
			c.bAllConstant = false;
			if (c.psHolder->ppsChildren[i] != nullptr && c.psHolder->ppsChildren[i]->eKind == GLSL_NODE_ERROR)
			{
				// The loop continues after a broken argument so that errors in the remaining ones
				// are still reported; bError keeps the call from being folded.
				c.bError = true;
				continue;
			}
			return CountInternalError(psPrivate);
		}
		bool bConstantObject = false, bAtomicError = false;
		if (!CheckSpecialArgument(c, i, sArgument, eArray, &bConstantObject, &bAtomicError))
		{
			return 0;
		}
		if (bConstantObject)
		{
			continue;
		}
		const GLSLVariableSymbol *psVariable = static_cast<const GLSLVariableSymbol *>(
			GetSymbolDataById(psTable, c.psHolder->ppsChildren[i]->ui32SymbolId));
		// The const qualifier alone is not enough: a const parameter has a direction and no value
		// at compile time. The symbol must also be a variable, hold a value and not come from a
		// failed initialiser. The kind is tested before any variable field is read, as the lookup
		// by id does not check it.
		const bool bConstant = sArgument.eStorageQualifier == GLSL_STORAGE_CONST &&
		                       sArgument.eParameterDirection == 0 && psVariable != nullptr &&
		                       psVariable->eKind == GLSL_SYMBOL_VARIABLE && psVariable->pvConstantValue != nullptr &&
		                       (psVariable->ui32UsageFlags & GLSL_USAGE_FAILED_INITIALISER) == 0;
		c.bAllConstant = c.bAllConstant && bConstant;
		if (bConstructor)
		{
			if (!CheckConstructorArgument(psContext, psNode, c.psResult, psFunction, i, eConstructorPrecision,
			                              &sConstructor))
			{
				return 0;
			}
			if (psFunction->eClass == GLSL_FUNCTION_STRUCT_CONSTRUCTOR)
			{
				// A structure constructor also runs the parameter check, with the member as the
				// parameter, to get the type errors and conversions. This happens between the
				// constructor's own check and the counting of the argument.
				CheckParameterArgument(c, i, sArgument, eLValue, acText, ePOther, false);
				MarkVariableUse(psContext, psNode->ppsChildren[i], GLSL_USE_MODE_READ);
			}
			if (!CountConstructorArgument(psContext, psNode, c.psResult, i, &sConstructor))
			{
				return 0;
			}
			continue;
		}
		// The remaining classes are user functions, subroutine types and built-ins; any other
		// class at this point is an internal error.
		if (psFunction->eClass != GLSL_FUNCTION_USER && psFunction->eClass != GLSL_FUNCTION_SUBROUTINE_TYPE &&
		    !c.bBuiltIn)
		{
			return CountInternalError(psPrivate);
		}
		CheckParameterArgument(c, i, sArgument, eLValue, acText, ePOther, bAtomicError);
		MarkVariableUse(psContext, c.psHolder->ppsChildren[i], GLSL_USE_MODE_READ);
		if (i == 0 && c.bBuiltIn && IsOpaque(sArgument.eTypeSpecifier) && !CheckImageArgument(c, sArgument))
		{
			return 0;
		}
	}
	if (bConstructor)
	{
		// Errors found by the parameter check are merged in first, so that the completion step
		// knows of them as well as of its own.
		sConstructor.bError = sConstructor.bError || c.bError;
		return FinishConstructorCall(psContext, psNode, c.psResult, psFunction, c.bAllConstant, &sConstructor);
	}
	// Folding requires an error-free call, since a constant computed from rejected arguments would
	// be meaningless. This also returns before the derivative warning, so a folded call does not
	// raise it.
	if (!c.bError && c.bAllConstant && c.bBuiltIn && c.sProperties.bFoldable)
	{
		return FoldBuiltInCall(psContext, psNode, psFunction) ? 1u : 0u;
	}
	// The warning is optional and limited to fragment shaders. Either a loop or a selection around
	// the call is enough, as neighbouring pixels may then take different paths and leave the
	// implicit derivatives undefined.
	if ((psContext->ui32CompileOptions & GLSL_COMPILE_OPTION_DERIVATIVE_WARNING) != 0 &&
	    psContext->eShaderStage == GLSL_SHADER_FRAGMENT &&
	    (c.psResult->ui32LoopDepth != 0 || c.psResult->ui32SelectionDepth != 0) && c.bBuiltIn &&
	    c.sProperties.bNeedsDerivatives)
	{
		ReportNodeWarning(List(c), psNode,
		                  "Calls to any function that may require a gradient calculation inside a conditional block "
		                  "may return undefined results\n");
	}
	return 1;
}
