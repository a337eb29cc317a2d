/*
 * Calls are resolved when their argument list is complete: the exact
 * signature first, then a constructor of the name, then, where the version
 * converts implicitly, the overload whose parameters the arguments match
 * most exactly and, among equals, with the best conversions.
 */
#include "glsl/parse/call_actions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/expression_checks.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/field_selection.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"

/* The object type of a method in the mangled names of the built-in methods. */
#define GLSL_TYPE_METHOD_OBJECT 120u

namespace
{

/* The value of function_identifier and of the call-header rules. */
struct GLSLCallHeader
{
	GLSLSyntaxNode *psCall;         /* kind 5, or 62 for a call through a subroutine uniform */
	GLSLSyntaxNode *psMethodObject; /* the object of a method call */
	const char *pszMethodName;      /* "#array", "#vector" or "#matrix" */
	// The constructor fields are filled in by ConstructorIdentifier alone and are meaningful only
	// while ui8Constructor is set.
	uint32_t eConstructorType;
	uint8_t ui8Constructor;
	uint32_t ui32ArrayDimensionCount;
	// Shares the array of the declared type; the header makes no copy, and ResolveCall hands the
	// same pointer on to the call result.
	int32_t *pi32ArraySizes;
	uint32_t ui32NamedTypeId;
};

} // namespace

// Starts a constructor call from a type name. The type's array dimensions are kept in the header
// because the constructor is looked up by element type alone, so ResolveCall has to put them back
// on the result.
bool ConstructorIdentifier(GrammarAction &sAction)
{
	const GLSLDeclaredType *psType = static_cast<const GLSLDeclaredType *>(sAction.Value(1));
	GLSLCallHeader *psHeader = sAction.New<GLSLCallHeader>();
	sAction.psResult->pvValue = psHeader;
	if (psHeader == nullptr || psType == nullptr)
	{
		// A null header marks a call that cannot be built. CallArgument passes it along and
		// ResolveCall turns it into a null result, so neither has to report anything.
		sAction.psResult->pvValue = nullptr;
		return true;
	}
	psHeader->ui8Constructor = 1;
	psHeader->eConstructorType = psType->sType.eTypeSpecifier;
	psHeader->ui32NamedTypeId = psType->sType.ui32NamedTypeId;
	psHeader->ui32ArrayDimensionCount = psType->sType.ui32ArrayDimensionCount;
	psHeader->pi32ArraySizes = psType->sType.pi32ArraySizes;
	psHeader->psCall = CreateSyntaxNode(sAction.psContext, GLSL_NODE_CALL, sAction.Token(1));
	return psHeader->psCall != nullptr;
}

// Tells a call through a subroutine uniform from an ordinary one. The name may belong to another
// sort of symbol, so eKind is tested before the variable's type is read.
static bool IsSubroutineUniformName(GLSLParseContext *psContext, const GLSLToken *psToken)
{
	const GLSLVariableSymbol *psVariable = static_cast<const GLSLVariableSymbol *>(
		FindSymbolByName(psContext->psProgramTable, TokenText(psToken), nullptr, false));
	return psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE &&
	       psVariable->sType.eStorageQualifier == GLSL_STORAGE_SUBROUTINE_UNIFORM;
}

/* A call through a subroutine uniform: node 62 with the callee reference first. */
static GLSLSyntaxNode *SubroutineCallNode(GrammarAction &sAction, const GLSLToken *psToken, GLSLSyntaxNode *psIndex)
{
	// The callee node later receives the arguments as its children, while the optional index
	// expression becomes the second child of the call itself. Keeping them apart lets the callee's
	// child count serve as the argument count.
	GLSLSyntaxNode *psCall = CreateSyntaxNode(sAction.psContext, GLSL_NODE_SUBROUTINE_CALL, psToken);
	GLSLSyntaxNode *psCallee = CreateSyntaxNode(sAction.psContext, GLSL_NODE_SUBROUTINE_CALLEE, psToken);
	if (psCall == nullptr || psCallee == nullptr || !AddChildNode(sAction.Private(), psCall, psCallee) ||
	    (psIndex != nullptr && !AddChildNode(sAction.Private(), psCall, psIndex)))
	{
		return nullptr;
	}
	return psCall;
}

/* object.length(): the method name, or NULL after its message. */
static const char *MethodName(GrammarAction &sAction, GLSLSyntaxNode *psObject, const GLSLToken *psName)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLFullySpecifiedType sType{};
	uint32_t eArray = 0;
	if (!GetSymbolTypeInfo(sAction.Private(), psContext->psProgramTable, psObject->ui32SymbolId,
	                       psContext->eShaderStage, &sType, nullptr, nullptr, &eArray, nullptr))
	{
		CountInternalError(sAction.Private());
		return nullptr;
	}
	const char *pszName = TokenText(psName);
	// Remembers which expression forms may carry a method. A parenthesized object is left out here
	// and admitted only in the vector and matrix test below, so (v).length() can pass where
	// (a).length() on an array is an illegal call.
	const uint32_t eObject = psObject->eKind;
	const bool bNameOrAccess = eObject == GLSL_NODE_SYMBOL || eObject == GLSL_NODE_FIELD_SELECTION ||
	                           eObject == GLSL_NODE_INDEX || eObject == GLSL_NODE_CALL;
	const GLSLToken *psAt = psObject->psToken;
	// Arrays are handled before the element type is looked at. An array of vec3 therefore yields
	// "#array" and its length is not mistaken for that of a vector.
	if (sType.ui32ArrayDimensionCount != 0)
	{
		if (!bNameOrAccess)
		{
			ReportError(sAction.List(), psAt, "'%s' : illegal method call\n", pszName);
			return nullptr;
		}
		if (strcmp(pszName, "length") != 0)
		{
			ReportError(sAction.List(), psAt, "'%s' : undefined method\n", pszName);
			return nullptr;
		}
		if (eArray != GLSL_ARRAY_STATE_SIZED && eArray != 4u)
		{
			ReportError(sAction.List(), psAt, "'%s' : length method calling from an unsized array\n", pszName);
			return nullptr;
		}
		return "#array";
	}
	const uint32_t eType = sType.eTypeSpecifier;
	// The range test comes first so that TypeInfo is consulted only for types up to bvec4;
	// matrices are recognized by their range alone.
	const bool bVector = eType <= GLSL_TYPE_BVEC4 && TypeInfo(eType).ui8Shape == 1;
	const bool bMatrix = eType >= GLSL_TYPE_FIRST_DMAT && eType <= GLSL_TYPE_LAST_MAT;
	// Length on vectors and matrices needs either a language version that has it or the 420pack
	// extension. Scalars, structures and other types fail the same test and get the same message.
	if ((!sAction.Row(GLSL_ROW_VECTOR_LENGTH_METHOD) && !sAction.Ext(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK)) ||
	    (!bVector && !bMatrix) || !(bNameOrAccess || eObject == GLSL_NODE_PARENTHESES))
	{
		ReportError(sAction.List(), psAt, "'%s' : illegal method call\n", pszName);
		return nullptr;
	}
	if (strcmp(pszName, "length") != 0)
	{
		ReportError(sAction.List(), psAt, "'%s' : undefined method\n", pszName);
		return nullptr;
	}
	// The returned string is more than a label: ChooseFunction passes it to the name mangling,
	// where it selects the built-in method for this sort of object.
	return bVector ? "#vector" : "#matrix";
}

// Turns the expression before the parenthesis into a call header. A plain name, an indexed name
// and a field selection are accepted; the header then collects arguments in CallArgument and is
// resolved in ResolveCall.
bool FunctionIdentifier(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLSyntaxNode *psExpression = static_cast<GLSLSyntaxNode *>(sAction.Value(1));
	GLSLCallHeader *psHeader = sAction.New<GLSLCallHeader>();
	sAction.psResult->pvValue = psHeader;
	if (psHeader == nullptr || psExpression == nullptr)
	{
		sAction.psResult->pvValue = nullptr;
		return psExpression != nullptr;
	}
	switch (psExpression->eKind)
	{
	case GLSL_NODE_SYMBOL:
	// An error node is accepted as well, since only its token is needed: the name is looked up
	// afresh once the arguments are known.
	case GLSL_NODE_ERROR:
		psHeader->psCall = IsSubroutineUniformName(psContext, psExpression->psToken)
		                       ? SubroutineCallNode(sAction, psExpression->psToken, nullptr)
		                       : CreateSyntaxNode(psContext, GLSL_NODE_CALL, psExpression->psToken);
		break;
	case GLSL_NODE_INDEX:
	{
		const GLSLSyntaxNode *psBase = psExpression;
		// Walks down the first children to the indexed name, so that u[1][2] is judged by u. The
		// whole index expression is still handed to the subroutine call, which needs it to pick
		// the element.
		while (psBase->eKind == GLSL_NODE_INDEX && psBase->ui32ChildCount != 0 && psBase->ppsChildren[0] != nullptr)
		{
			psBase = psBase->ppsChildren[0];
		}
		psHeader->psCall = IsSubroutineUniformName(psContext, psBase->psToken)
		                       ? SubroutineCallNode(sAction, sAction.Token(1), psExpression)
		                       : CreateSyntaxNode(psContext, GLSL_NODE_CALL, sAction.Token(1));
		break;
	}
	case GLSL_NODE_FIELD_SELECTION:
	{
		// For object.length the first child is the object and the second holds the method name.
		// The object stays under the selection for now; ResolveCall moves it into the call.
		GLSLSyntaxNode *psObject = psExpression->ppsChildren[0];
		const GLSLToken *psName = psExpression->ppsChildren[1]->psToken;
		if (psObject == nullptr || psObject->eKind == GLSL_NODE_ERROR)
		{
			return false;
		}
		psHeader->pszMethodName = MethodName(sAction, psObject, psName);
		if (psHeader->pszMethodName == nullptr)
		{
			return false;
		}
		psHeader->psMethodObject = psObject;
		psHeader->psCall = CreateSyntaxNode(psContext, GLSL_NODE_CALL, psName);
		break;
	}
	default:
		ReportError(sAction.List(), sAction.Token(1), "invalid function call\n");
		return false;
	}
	return psHeader->psCall != nullptr;
}

bool CallArgument(GrammarAction &sAction, GrammarListStep eStep)
{
	GLSLCallHeader *psHeader = static_cast<GLSLCallHeader *>(sAction.Value(1));
	// The first argument directly follows the header, as value 2. Later ones come after a comma,
	// which shifts them to value 3.
	const uint32_t ui32Argument = eStep == GLSL_LIST_FIRST ? 2u : 3u;
	GLSLSyntaxNode *psArgument = static_cast<GLSLSyntaxNode *>(sAction.Value(ui32Argument));
	sAction.psResult->pvValue = psHeader;
	if (psHeader == nullptr)
	{
		return true;
	}
	// Each argument gets its own comma node with a single child, so f(a, b, c) has three wrappers
	// side by side and the child count equals the argument count.
	GLSLSyntaxNode *psWrapper = CreateSyntaxNode(sAction.psContext, GLSL_NODE_COMMA, sAction.Token(ui32Argument));
	if (psWrapper == nullptr || !AddChildNode(sAction.Private(), psWrapper, psArgument))
	{
		return false;
	}
	// ChooseFunction reads an argument's type through the wrapper's symbol id, so the wrapper is
	// checked here, before the call is resolved.
	CheckSyntaxNode(sAction.psContext, psWrapper, false);
	GLSLSyntaxNode *psHolder =
		psHeader->psCall->eKind == GLSL_NODE_SUBROUTINE_CALL ? psHeader->psCall->ppsChildren[0] : psHeader->psCall;
	return AddChildNode(sAction.Private(), psHolder, psWrapper);
}

static bool IsIntegerFamily(uint32_t eType)
{
	return eType >= GLSL_TYPE_INT && eType <= GLSL_TYPE_UVEC4;
}

/* The overload of the name whose parameters the arguments fit best: most
 * exact matches, then the best conversions (within int and uint 2, int or
 * uint to float 1); the first found wins a tie. 0 when none fits. */
static uint32_t FindBestOverload(GLSLParseContext *psContext, const char *pszName,
                                 std::vector<GLSLFullySpecifiedType> &asArguments, uint32_t ui32Mask)
{
	const uint32_t ui32Count = static_cast<uint32_t>(asArguments.size());
	uint32_t ui32Chosen = 0, ui32ChosenExact = 0, ui32ChosenScore = 0;
	GLSLNameBuffer sMangled;
	for (GLSLSymbolTable *psTable = psContext->psProgramTable; psTable != nullptr; psTable = psTable->psParent)
	{
		// Entries are visited from last to first, and inner tables before their parents. As a
		// later candidate must be strictly better to replace the chosen one, a tie goes to the
		// higher entry of the innermost table.
		for (uint32_t e = psTable->ui32EntryCount; e-- > 0;)
		{
			const GLSLSymbolEntry &sEntry = psTable->psEntries[e];
			const GLSLFunctionSymbol *psFunction = static_cast<const GLSLFunctionSymbol *>(sEntry.pvData);
			// Only global functions with the same plain name and argument count compete.
			// Subroutine-marked symbols are passed over.
			if (sEntry.ui32Id == 0 || sEntry.ui32Level != psTable->ui32GlobalLevel || psFunction == nullptr ||
			    psFunction->eKind != GLSL_SYMBOL_FUNCTION || psFunction->pszName == nullptr ||
			    strcmp(psFunction->pszName, pszName) != 0 || psFunction->ui32ParameterCount != ui32Count ||
			    psFunction->ui8SubroutineMark != 0)
			{
				continue;
			}
			// The parameter types are collected while matching because the mangled name is built
			// from them afterwards. They come from the function's type list if it has one,
			// otherwise from its parameter symbols.
			std::vector<GLSLFullySpecifiedType> asParameters(ui32Count);
			bool bFits = true;
			uint32_t ui32Exact = 0, ui32Score = 0;
			for (uint32_t j = 0; j < ui32Count && bFits; j++)
			{
				GLSLFullySpecifiedType &sParameter = asParameters[j];
				if (psFunction->psParameterTypes != nullptr)
				{
					sParameter = psFunction->psParameterTypes[j];
				}
				else
				{
					const GLSLVariableSymbol *psParameter = static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(
						psContext->psProgramTable,
						psFunction->pui32ParameterIds != nullptr ? psFunction->pui32ParameterIds[j] : 0));
					if (psParameter == nullptr || psParameter->eKind != GLSL_SYMBOL_VARIABLE)
					{
						bFits = false;
						break;
					}
					sParameter = psParameter->sType;
				}
				const uint32_t eP = sParameter.eTypeSpecifier, eA = asArguments[j].eTypeSpecifier;
				if (eP == eA)
				{
					ui32Exact++;
					continue;
				}
				// An unset direction counts as in. An in parameter needs a conversion from
				// argument to parameter, an out parameter one from parameter to argument. Any
				// other direction fits only with an identical type, and component counts must
				// agree in every case.
				const uint32_t eDirection = sParameter.eParameterDirection == 0 ? 1u : sParameter.eParameterDirection;
				bFits = TypeInfo(eP).ui8ComponentCount == TypeInfo(eA).ui8ComponentCount &&
				        ((eDirection == 1 && CanConvertType(eA, eP, ui32Mask)) ||
				         (eDirection == 2 && CanConvertType(eP, eA, ui32Mask)));
				// For arguments (int, uint), f(float, uint) gets one exact match and score 1,
				// while f(uint, uint) gets one exact match and score 2 and wins if the mask
				// permits both. Other permitted conversions add nothing.
				if (IsIntegerFamily(eP) && IsIntegerFamily(eA))
				{
					ui32Score += 2;
				}
				else if (eP >= GLSL_TYPE_FLOAT && eP <= GLSL_TYPE_VEC4 && IsIntegerFamily(eA))
				{
					ui32Score += 1;
				}
			}
			if (!bFits)
			{
				continue;
			}
			// The candidate is looked up again by its mangled name, so the id returned is the one
			// an exact call with these parameter types would find.
			const char *pszMangled = MangleFunctionName(&sMangled, psContext->psProgramTable, nullptr, pszName,
			                                            ui32Count, asParameters.data());
			uint32_t ui32Id = 0;
			const bool bFound = pszMangled != nullptr &&
			                    FindSymbolByName(psContext->psProgramTable, pszMangled, &ui32Id, false) != nullptr;
			if (bFound && (ui32Chosen == 0 || ui32Exact > ui32ChosenExact ||
			               (ui32Exact == ui32ChosenExact && ui32Score > ui32ChosenScore)))
			{
				ui32Chosen = ui32Id;
				ui32ChosenExact = ui32Exact;
				ui32ChosenScore = ui32Score;
			}
		}
	}
	return ui32Chosen;
}

/* The calls a function makes, for the call-depth and built-in use checks,
 * and where implicit derivatives are needed. */
static void RecordCall(GrammarAction &sAction, uint32_t ui32FunctionId, GLSLFunctionSymbol *psFunction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLFunctionSymbol *psCaller =
		static_cast<GLSLFunctionSymbol *>(GetSymbolDataById(psContext->psProgramTable, psContext->ui32CurrentFunction));
	// A call outside any function, as in a global initializer, has no caller to record it on.
	if (psContext->ui32CurrentFunction == 0 || psCaller == nullptr || psCaller->eKind != GLSL_SYMBOL_FUNCTION)
	{
		return;
	}
	// The list grows by one id per call and repeated calls are listed again. The new pointer is
	// stored only after success, so on failure the old list and its count remain valid.
	uint32_t *pui32Called =
		static_cast<uint32_t *>(realloc(psCaller->pui32CalledIds, (psCaller->ui32CallCount + 1) * sizeof(uint32_t)));
	if (pui32Called == nullptr)
	{
		CountInternalError(sAction.Private());
		return;
	}
	psCaller->pui32CalledIds = pui32Called;
	pui32Called[psCaller->ui32CallCount++] = ui32FunctionId;
	// The mark is set on the called function, not the caller, and stays set once any user function
	// calls it inside a loop or selection.
	if (psCaller->eClass == GLSL_FUNCTION_USER && (psContext->ui32LoopDepth != 0 || psContext->ui32SelectionDepth != 0))
	{
		psFunction->ui8CalledInControlFlow = 1;
	}
	if (psFunction->eClass == GLSL_FUNCTION_BUILT_IN || psFunction->eClass == GLSL_FUNCTION_BUILT_IN_FOLDABLE)
	{
		/* Sticky: a later call without derivatives does not undo an earlier one. */
		if (BuiltInProperties(psFunction->ui32BuiltInFunctionId).bNeedsDerivatives)
		{
			psCaller->ui8NeedsDerivatives = 1;
		}
		// Built-ins go into a second list on the parse context, which gathers them across all
		// calling functions.
		uint32_t *pui32BuiltIns =
			static_cast<uint32_t *>(realloc(psContext->pui32CalledBuiltInFunctions,
		                                    (psContext->ui32CalledBuiltInFunctionCount + 1) * sizeof(uint32_t)));
		if (pui32BuiltIns == nullptr)
		{
			CountInternalError(sAction.Private());
			return;
		}
		psContext->pui32CalledBuiltInFunctions = pui32BuiltIns;
		pui32BuiltIns[psContext->ui32CalledBuiltInFunctionCount++] = ui32FunctionId;
	}
}

static void MakeErrorNode(GLSLSyntaxNode *psCall)
{
	// The node is changed in place because ResolveCall has already stored it as the result.
	// Clearing the symbol id leaves it without a type to look up.
	psCall->eKind = GLSL_NODE_ERROR;
	psCall->ui32SymbolId = 0;
}

/* A call through a subroutine uniform is checked against the uniform's
 * subroutine type; with another argument count it names no function of
 * the type and gets the message of any other call that matches nothing. */
static bool FitsSubroutineType(GrammarAction &sAction, GLSLSyntaxNode *psCall, const GLSLFunctionSymbol *psType)
{
	// The arguments hang below the callee, the first child, so its child count is the number
	// passed. An index on the uniform is a child of the call and is not counted.
	if (psType->ui32ParameterCount == psCall->ppsChildren[0]->ui32ChildCount)
	{
		return true;
	}
	ReportNodeError(sAction.List(), psCall, "'%s' : no matching overloaded function found\n",
	                TokenText(psCall->psToken));
	return false;
}

/* The function a call names; 0 after its message (the call is then an error node). */
static uint32_t ChooseFunction(GrammarAction &sAction, GLSLCallHeader &sHeader, GLSLSyntaxNode *psHolder)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLSyntaxNode *psCall = sHeader.psCall;
	const char *pszName = TokenText(psCall->psToken);
	uint32_t ui32Id = 0;
	if (sHeader.ui8Constructor)
	{
		// Constructors return before the arguments are examined: one symbol per type stands for
		// all argument lists.
		const uint32_t eType = sHeader.eConstructorType;
		if (eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER)
		{
			ReportNodeError(sAction.List(), psCall, "sampler cannot be used as constructor\n");
			return 0;
		}
		if (eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE)
		{
			ReportNodeError(sAction.List(), psCall, "image cannot be used as constructor\n");
			return 0;
		}
		char acName[256];
		// All structures share one type number, so their constructor is named by the token, as in
		// "@constructor@Light" for a structure Light. Other types use their built-in name.
		GLSLNameWriter(acName)
			.Append("@constructor@")
			.Append(eType == GLSL_TYPE_STRUCT ? pszName : TypeInfo(eType).pszName);
		if (FindSymbolByName(psContext->psProgramTable, acName, &ui32Id, false) == nullptr)
		{
			CountInternalError(sAction.Private());
			return 0;
		}
		return ui32Id;
	}
	// The types are gathered from the holder, which is the callee node for a subroutine call and
	// the call itself otherwise. For a method the object is already in first place.
	std::vector<GLSLFullySpecifiedType> asArguments(psHolder->ui32ChildCount);
	for (uint32_t i = 0; i < psHolder->ui32ChildCount; i++)
	{
		const GLSLSyntaxNode *psArgument = psHolder->ppsChildren[i];
		uint32_t eArray = GLSL_ARRAY_STATE_NONE;
		if (psArgument == nullptr || psArgument->ui32SymbolId == 0 ||
		    !GetSymbolTypeInfo(sAction.Private(), psContext->psProgramTable, psArgument->ui32SymbolId,
		                       psContext->eShaderStage, &asArguments[i], nullptr, nullptr, &eArray, nullptr))
		{
			return 0;
		}
		if (eArray == GLSL_ARRAY_STATE_IMPLICIT)
		{
			ReportNodeError(sAction.List(), psArgument, "'%s' : cannot pass array of undeclared size as parameter\n",
			                pszName);
			return 0;
		}
	}
	if (psCall->eKind == GLSL_NODE_SUBROUTINE_CALL)
	{
		/* The function a subroutine uniform calls is chosen at run time:
		 * the call is checked against its subroutine type. */
		const GLSLVariableSymbol *psUniform = static_cast<const GLSLVariableSymbol *>(
			FindSymbolByName(psContext->psProgramTable, pszName, &ui32Id, false));
		if (psUniform == nullptr || psUniform->eKind != GLSL_SYMBOL_VARIABLE)
		{
			ReportNodeError(sAction.List(), psCall, "'%s' : subroutine type not found\n", pszName);
			return 0;
		}
		// The callee refers to the uniform, whereas the id returned is that of its subroutine
		// type. ResolveCall takes the return type and parameter count from the latter.
		psCall->ppsChildren[0]->ui32SymbolId = ui32Id;
		return psUniform->sType.ui32NamedTypeId;
	}
	if (sHeader.pszMethodName != nullptr && !asArguments.empty())
	{
		/* The built-in methods are declared with the object as "this". */
		asArguments[0] = GLSLFullySpecifiedType{};
		asArguments[0].eTypeSpecifier = GLSL_TYPE_METHOD_OBJECT;
	}
	GLSLNameBuffer sMangled;
	const char *pszMangled = MangleFunctionName(&sMangled, psContext->psProgramTable, sHeader.pszMethodName, pszName,
	                                            static_cast<uint32_t>(asArguments.size()), asArguments.data());
	if (pszMangled == nullptr)
	{
		CountInternalError(sAction.Private());
		return 0;
	}
	const bool bExact = FindSymbolByName(psContext->psProgramTable, pszMangled, &ui32Id, false) != nullptr;
	if (bExact)
	{
		return ui32Id;
	}
	char acName[256];
	// A type name can also arrive as a plain identifier, without the constructor mark. It is tried
	// only after an exact function match has failed.
	GLSLNameWriter(acName).Append("@constructor@").Append(pszName);
	if (FindSymbolByName(psContext->psProgramTable, acName, &ui32Id, false) != nullptr)
	{
		return ui32Id;
	}
	// A zero mask means no implicit conversions apply, so a failed exact match is final. Methods
	// never go through the overload search.
	const uint32_t ui32Mask = ImplicitConversionMask(psContext);
	ui32Id = ui32Mask != 0 && sHeader.pszMethodName == nullptr
	             ? FindBestOverload(psContext, pszName, asArguments, ui32Mask)
	             : 0u;
	if (ui32Id == 0)
	{
		ReportNodeError(sAction.List(), psCall, "'%s' : no matching overloaded function found\n", pszName);
	}
	return ui32Id;
}

// Completes a call: places the method object, chooses the function, records the call and creates
// the symbol that carries the result type. A call that cannot be matched becomes an error node and
// is still returned as the result.
bool ResolveCall(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLCallHeader *psHeader = static_cast<GLSLCallHeader *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psHeader == nullptr || psHeader->psCall == nullptr)
	{
		return true;
	}
	GLSLSyntaxNode *psCall = psHeader->psCall;
	sAction.psResult->pvValue = psCall;
	GLSLSyntaxNode *psHolder = psCall->eKind == GLSL_NODE_SUBROUTINE_CALL ? psCall->ppsChildren[0] : psCall;
	if (psHeader->psMethodObject != nullptr)
	{
		/* The object becomes the first argument. */
		GLSLSyntaxNode *psObject = psHeader->psMethodObject;
		GLSLSyntaxNode *psSelection = psObject->psParent;
		if (psSelection != nullptr)
		{
			// The object is detached from the field selection before it joins the call, so that it
			// never hangs below two parents.
			psSelection->ppsChildren[0] = nullptr;
		}
		psObject->psParent = nullptr;
		if (!AddChildNode(sAction.Private(), psCall, psObject))
		{
			return false;
		}
		// AddChildNode appends, so the other children move up one place to free the front: [a, b,
		// object] becomes [a, a, b] and then [object, a, b]. With no other arguments the loop does
		// not run.
		for (uint32_t i = psCall->ui32ChildCount - 1; i > 0; i--)
		{
			psCall->ppsChildren[i] = psCall->ppsChildren[i - 1];
		}
		psCall->ppsChildren[0] = psObject;
	}
	const uint32_t ui32FunctionId = ChooseFunction(sAction, *psHeader, psHolder);
	GLSLFunctionSymbol *psFunction =
		ui32FunctionId != 0
			? static_cast<GLSLFunctionSymbol *>(LookupSymbol(sAction.Private(), psContext->psProgramTable,
	                                                         ui32FunctionId, true, GLSL_SYMBOL_FUNCTION))
			: nullptr;
	if (psFunction == nullptr)
	{
		MakeErrorNode(psCall);
		return true;
	}
	const bool bSubroutine = psCall->eKind == GLSL_NODE_SUBROUTINE_CALL;
	if (bSubroutine && !FitsSubroutineType(sAction, psCall, psFunction))
	{
		MakeErrorNode(psCall);
		return true;
	}
	// Recording waits until the function is chosen and the argument count accepted, so failed
	// calls leave no trace in the call lists.
	RecordCall(sAction, ui32FunctionId, psFunction);
	GLSLCallResultSymbol sResult{};
	sResult.eKind = bSubroutine ? GLSL_SYMBOL_SUBROUTINE_CALL_RESULT : GLSL_SYMBOL_CALL_RESULT;
	sResult.sType = psFunction->sReturnType;
	if (bSubroutine)
	{
		sResult.sType.eStorageQualifier = GLSL_STORAGE_NONE;
		sResult.ui32ArgumentCount = psHolder->ui32ChildCount;
	}
	if (psHeader->ui8Constructor)
	{
		// The constructor symbol knows only the element type. For float[3](...) the dimension
		// count and sizes written in the call must replace those of its return type.
		sResult.sType.ui32ArrayDimensionCount = psHeader->ui32ArrayDimensionCount;
		sResult.sType.pi32ArraySizes = psHeader->pi32ArraySizes;
	}
	sResult.eArrayState = GLSL_ARRAY_STATE_NONE;
	if (sResult.sType.ui32ArrayDimensionCount != 0)
	{
		sResult.eArrayState = GLSL_ARRAY_STATE_SIZED;
		for (uint32_t i = 0; i < sResult.sType.ui32ArrayDimensionCount; i++)
		{
			// One negative size is enough to make the whole result implicitly sized: {3, 4} stays
			// sized, {3, -1} does not.
			if (sResult.sType.pi32ArraySizes[i] < 0)
			{
				sResult.eArrayState = GLSL_ARRAY_STATE_IMPLICIT;
			}
		}
	}
	sResult.ui32FunctionId = ui32FunctionId;
	sResult.ui32LoopDepth = psContext->ui32LoopDepth;
	sResult.ui32SelectionDepth = psContext->ui32SelectionDepth;
	char acName[512];
	// The counter makes each result name unique, even for identical calls. A call to foo returning
	// vec4 with the counter at 7 is named "@function_call_@@_foo_vec4@7".
	GLSLNameWriter(acName)
		.Append("@function_call_")
		.Append(psHeader->pszMethodName != nullptr ? psHeader->pszMethodName : "@@")
		.Append("_")
		.Append(TokenText(psCall->psToken))
		.Append("_")
		.Append(TypeInfo(sResult.sType.eTypeSpecifier).pszName)
		.Append("@")
		.AppendUnsigned(psContext->ui32ResultCounter++);
	if (!AddCallResultSymbol(sAction.Private(), psContext->psProgramTable, acName, &sResult, &psCall->ui32SymbolId))
	{
		sAction.psResult->pvValue = nullptr;
		return true;
	}
	// The node is checked last, when its symbol id already leads to the result type.
	CheckSyntaxNode(psContext, psCall, false);
	return true;
}
