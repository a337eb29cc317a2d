/*
 * The grammar actions of function prototypes and definition headers, their
 * parameters, and the subroutine type lists of subroutine qualifiers. They
 * collect a header from the return type, the name and the parameters, and
 * hand it to DeclareFunction once the prototype or the definition's header is
 * complete.
 */
#include "glsl/parse/function_actions.h"

#include <cstdint>

#include "glsl/parse/grammar_action.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/expression_checks.h"
#include "glsl/sema/function_declarations.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"

using Action = GrammarAction;

/* Symbol flags of a return-value template. */
static const uint32_t kReturnValueFlags = 0x41;

// Plain structs have the same GLSL_TYPE_STRUCT specifier, so the flag is what tells a block apart.
// Both callers report the block as an error and then carry on with the record.
static bool IsInterfaceBlockType(const GLSLFullySpecifiedType &sType)
{
	return sType.eTypeSpecifier == GLSL_TYPE_STRUCT && (sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0;
}

/* Array state of a template: sized by its first dimension, or not an array. */
static void SetTemplateArrayState(GLSLVariableSymbol *psTemplate)
{
	GLSLFullySpecifiedType &sType = psTemplate->sType;
	// A count without a size list is treated as no array, and both are then cleared so that they
	// agree. Sizes {2, 3} give state 3 and outer size 2; a plain float gives state 1 and outer
	// size -1.
	if (sType.ui32ArrayDimensionCount != 0 && sType.pi32ArraySizes != nullptr)
	{
		psTemplate->eArrayState = 3;
		psTemplate->i32OuterArraySize = sType.pi32ArraySizes[0];
		return;
	}
	sType.ui32ArrayDimensionCount = 0;
	sType.pi32ArraySizes = nullptr;
	psTemplate->eArrayState = 1;
	psTemplate->i32OuterArraySize = -1;
}

/* The return type and the name of a function. */
void FunctionHeader(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(1));
	// Cleared first, so each early return leaves a null header, which FunctionParameter,
	// FunctionPrototype and FunctionDefinitionHeader test for.
	sAction.psResult->pvValue = nullptr;
	if (psType == nullptr)
	{
		return;
	}
	// T refers to the declared type itself. What the calls below change through it reaches the
	// header when T is copied into sReturn.
	GLSLFullySpecifiedType &T = psType->sType;
	const GLSLToken *psTypeToken = sAction.Token(1);
	const GLSLToken *psName = sAction.Token(2);
	const char *pszName = sAction.Text(2);
	if (!BeginsWithGl(pszName))
	{
		ResolvePrecision(psContext, &T, psTypeToken);
	}
	GLSLFunctionHeader *psHeader = sAction.New<GLSLFunctionHeader>();
	if (psHeader == nullptr)
	{
		return;
	}
	CheckSamplerTypeAvailable(psContext, psTypeToken, T.eTypeSpecifier);
	GLSLLayoutNode *psLayout = psType->psLayoutList;
	// The list is taken off the type and handled here: a subroutine function uses it for its
	// layout entries, and for another function its presence is an error.
	psType->psLayoutList = nullptr;
	if (T.eStorageQualifier == GLSL_STORAGE_SUBROUTINE)
	{
		const GLSLLayoutDeclaration sDetails = {T.eTypeSpecifier, pszName};
		// This call gets the address of psLayout and can change the list, so BuildLayoutEntries
		// has to come after it.
		ValidateLayoutQualifiers(psContext, psName, GLSL_DECLARATION_SUBROUTINE_FUNCTION, GLSL_STORAGE_SUBROUTINE,
		                         &psLayout, &sDetails);
		BuildLayoutEntries(sAction.psStream, psContext, psName, GLSL_DECLARATION_SUBROUTINE_FUNCTION,
		                   GLSL_STORAGE_SUBROUTINE, psLayout, &T, pszName);
	}
	else if (psLayout != nullptr)
	{
		// The error does not stop the handler. The header is still built, so the parameters and
		// the body can be parsed.
		ReportError(sAction.List(), psTypeToken, "invalid using layout qualifier\n");
	}
	if (IsInterfaceBlockType(T))
	{
		ReportError(sAction.List(), psTypeToken, "interface block cannot be used for function return type\n");
	}
	psHeader->psNameToken = psName;
	// Initialisation comes first; the type, the l-value state, the usage flags and the array state
	// are then set over it.
	InitFullySpecifiedType(&psHeader->sReturn);
	psHeader->sReturn.sType = T;
	const uint32_t eStorage = T.eStorageQualifier;
	// The two subroutine qualifiers stay because FunctionPrototype reads them back from the
	// header. Another qualifier, as in "uniform float f()", is reported and replaced by
	// GLSL_STORAGE_NONE in the header's copy; T itself keeps it.
	if (eStorage != GLSL_STORAGE_SUBROUTINE && eStorage != GLSL_STORAGE_SUBROUTINE_TYPE && eStorage != GLSL_STORAGE_NONE)
	{
		ReportError(sAction.List(), psTypeToken, "return types cannot have storage qualifiers\n");
		psHeader->sReturn.sType.eStorageQualifier = GLSL_STORAGE_NONE;
	}
	psHeader->sReturn.eLValueState = GLSL_LVALUE_WRITABLE;
	psHeader->sReturn.ui32UsageFlags = kReturnValueFlags;
	// Has to follow the copy of T, since it reads the dimensions from the template's own type.
	SetTemplateArrayState(&psHeader->sReturn);
	sAction.psResult->pvValue = psHeader;
}

/* The template of one parameter, from its checked type and its declarator. */
static GLSLVariableSymbol *BuildParameterRecord(Action &sAction, const GLSLFullySpecifiedType &T,
                                                const GLSLParameterDeclarator &sDeclarator, const GLSLToken *psToken)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLVariableSymbol *psParameter = sAction.New<GLSLVariableSymbol>();
	if (psParameter == nullptr)
	{
		return nullptr;
	}
	InitFullySpecifiedType(psParameter);
	// From here on the code works on the copy: collected array sizes and cleared memory flags go
	// into the record and not back into T.
	psParameter->sType = T;
	GLSLFullySpecifiedType &sType = psParameter->sType;
	CheckSamplerTypeAvailable(psContext, psToken, sType.eTypeSpecifier);
	if (IsInterfaceBlockType(sType))
	{
		ReportError(sAction.List(), psToken, "interface block cannot be used as parameters\n");
	}
	// GLSL allows dimensions on the type, on the name or on both, as in "float[3] a[2]". The
	// type's dimensions go in through the count and size pointers and the name's through the
	// specifier, and the same two pointers carry the result back.
	if (sType.ui32ArrayDimensionCount != 0 || sDeclarator.psArraySpecifier != nullptr)
	{
		CollectArraySizes(sAction.psStream, psContext, psToken, sDeclarator.psArraySpecifier, true,
		                  &sType.ui32ArrayDimensionCount, &sType.pi32ArraySizes, nullptr);
	}
	// Runs after the sizes are collected, because the outer size comes from the first entry of the
	// final list.
	SetTemplateArrayState(psParameter);
	// The storage qualifier alone decides this, not the direction. An "in" parameter without const
	// stays writable, as GLSL lets a function assign to its own copy.
	psParameter->eLValueState =
		sType.eStorageQualifier == GLSL_STORAGE_CONST ? GLSL_LVALUE_READ_ONLY : GLSL_LVALUE_WRITABLE;
	// The range test relies on the image type ids being contiguous between the first and the last.
	const bool bImage = sType.eTypeSpecifier >= GLSL_TYPE_FIRST_IMAGE && sType.eTypeSpecifier <= GLSL_TYPE_LAST_IMAGE;
	if (sType.ui32MemoryFlags != 0 && !bImage)
	{
		ReportError(sAction.List(), psToken, "memory qualifier can only be used for image type parameter\n");
		// Dropping the flags after the error lets later code treat the record as an ordinary
		// parameter.
		sType.ui32MemoryFlags = 0;
	}
	return psParameter;
}

/* One parameter, with or without qualifiers; n is the position of its
 * declarator. */
static void DeclareParameter(Action &sAction, bool bQualified, uint32_t n, GLSLParameterDeclarator *psDeclarator)
{
	GLSLParseContext *psContext = sAction.psContext;
	// Value 1 is a qualifier set in the qualified form alone. In the other form that position
	// holds the declarator or the type, so it must not be read as qualifiers.
	const GLSLQualifierSet *psQualifier =
		bQualified ? static_cast<const GLSLQualifierSet *>(sAction.Value(1)) : nullptr;
	// A null result makes FunctionParameter leave this parameter out, so one bad parameter does
	// not end the parse.
	sAction.psResult->pvValue = nullptr;
	sAction.psResult->psToken = nullptr;
	if (psDeclarator == nullptr || psDeclarator->psType == nullptr)
	{
		return;
	}
	GLSLFullySpecifiedType &T = psDeclarator->psType->sType;
	const GLSLToken *psToken = sAction.Token(n);
	// Direction 1 is the default, used both without qualifiers and when the qualifier set holds no
	// direction, as in "const float x".
	T.eParameterDirection = psQualifier != nullptr && psQualifier->eParameterDirection != 0
	                            ? psQualifier->eParameterDirection
	                            : 1;
	if (psQualifier != nullptr)
	{
		const GLSLQualifierSet &Q = *psQualifier;
		// const may stand beside a direction, so it is tested first. Another given storage
		// qualifier is an error when the set has no direction.
		if (Q.eStorageQualifier == GLSL_STORAGE_CONST)
		{
			T.eStorageQualifier = GLSL_STORAGE_CONST;
		}
		else if (Q.ui8StorageGiven && Q.eParameterDirection == 0)
		{
			ReportError(sAction.List(), psToken, "invalid storage qualifier for parameters\n");
		}
		// Taken over unchecked here; BuildParameterRecord tests the flags against the parameter's
		// type and clears them if it is not an image.
		T.ui32MemoryFlags = Q.ui32MemoryFlags;
		if (Q.ui8AuxiliaryGiven || Q.ui8InterpolationGiven || Q.ui8InvariantGiven || Q.ui8LayoutGiven)
		{
			ReportError(sAction.List(), psToken, "invalid qualifier for parameters\n");
		}
		// The qualifier's precision replaces the one in T and has to be in place before
		// ResolvePrecision works on T.
		T.ePrecision = Q.ePrecision;
	}
	if (!BeginsWithGl(TokenText(psDeclarator->psNameToken)))
	{
		ResolvePrecision(psContext, &T, psToken);
	}
	GLSLVariableSymbol *psParameter = BuildParameterRecord(sAction, T, *psDeclarator, psToken);
	sAction.psResult->pvValue = psParameter;
	// The name travels beside the record in the result's token, where FunctionParameter picks it
	// up with Token(n). It is null for an unnamed parameter.
	sAction.psResult->psToken = const_cast<GLSLToken *>(psDeclarator->psNameToken);
}

/* A named parameter. */
void ParameterDeclaration(Action &sAction, GrammarQualifierPart eQualifier)
{
	const bool bQualified = eQualifier == GLSL_QUALIFIED;
	// A leading qualifier moves the declarator from position 1 to position 2.
	const uint32_t n = bQualified ? 2 : 1;
	DeclareParameter(sAction, bQualified, n, static_cast<GLSLParameterDeclarator *>(sAction.Value(n)));
}

/* A parameter given by its type alone. */
void UnnamedParameterDeclaration(Action &sAction, GrammarQualifierPart eQualifier)
{
	const bool bQualified = eQualifier == GLSL_QUALIFIED;
	const uint32_t n = bQualified ? 2 : 1;
	// A zero-filled declarator stands in for the missing one, so DeclareParameter serves both
	// forms: the name token and array specifier stay null, and dimensions written on the type are
	// still found there. If the allocation fails, DeclareParameter returns on the null declarator.
	GLSLParameterDeclarator *psDeclarator = sAction.New<GLSLParameterDeclarator>();
	if (psDeclarator != nullptr)
	{
		psDeclarator->psType = static_cast<GLSLDeclaredType *>(sAction.Value(n));
	}
	DeclareParameter(sAction, bQualified, n, psDeclarator);
}

/* The type and name of a parameter, with its array specifier if it has one. */
void ParameterDeclarator(Action &sAction, GrammarArrayPart eArray)
{
	GLSLParameterDeclarator *psDeclarator = sAction.New<GLSLParameterDeclarator>();
	sAction.psResult->pvValue = psDeclarator;
	if (psDeclarator != nullptr)
	{
		psDeclarator->psType = static_cast<GLSLDeclaredType *>(sAction.Value(1));
		psDeclarator->psNameToken = sAction.Token(2);
		// The rule has a third value in the array form alone; reading it in the other form would
		// go past the rule's right side.
		psDeclarator->psArraySpecifier =
			eArray == GLSL_ARRAY ? static_cast<GLSLArrayDimension *>(sAction.Value(3)) : nullptr;
	}
}

/* One more parameter of a function header. */
void FunctionParameter(Action &sAction, GrammarListStep eStep)
{
	GLSLFunctionHeader *psHeader = static_cast<GLSLFunctionHeader *>(sAction.Value(1));
	// The first parameter follows the header directly, at position 2. Later ones come after a
	// comma, at position 3.
	const uint32_t n = eStep == GLSL_LIST_FIRST ? 2 : 3;
	const GLSLVariableSymbol *psParameter = static_cast<const GLSLVariableSymbol *>(sAction.Value(n));
	// Either may be null after an earlier failure. The parameter is then skipped and the parse
	// goes on.
	if (psHeader != nullptr && psParameter != nullptr)
	{
		AddFunctionParameter(sAction.psStream, sAction.psContext->psCompilerContext, psHeader, sAction.Token(n),
		                     psParameter);
	}
}

/* One more subroutine type of "subroutine(...)". */
bool SubroutineTypeName(Action &sAction, GrammarListStep eStep)
{
	GLSLParseContext *psContext = sAction.psContext;
	const bool bNext = eStep == GLSL_LIST_NEXT;
	// A next item continues the list in value 1. If that is null, a new list is started as for a
	// first item.
	GLSLSubroutineTypeList *psList = bNext ? static_cast<GLSLSubroutineTypeList *>(sAction.Value(1)) : nullptr;
	if (psList == nullptr)
	{
		psList = sAction.New<GLSLSubroutineTypeList>();
		if (psList == nullptr)
		{
			return false;
		}
	}
	// Set before the type is added, so the result holds the list whatever the lookup of the name
	// yields.
	sAction.psResult->pvValue = psList;
	// In "a, b" the first name is token 1 and the next is token 3, after the comma. A zero result
	// becomes false, which makes the parser give up.
	return AddSubroutineTypeToList(psContext->psCompilerContext, psContext->psProgramTable, sAction.psStream, psList,
	                               sAction.Token(bNext ? 3 : 1)) != 0;
}

/* A prototype. A subroutine type is declared like a definition, so the
 * scope of its parameters closes here. */
void FunctionPrototype(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLFunctionHeader *psHeader = static_cast<GLSLFunctionHeader *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psHeader == nullptr)
	{
		return;
	}
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	// Both values are saved before DeclareFunction, which can change them for a subroutine type.
	const uint32_t ui32Level = psTable->ui32ScopeLevel;
	const uint32_t ui32Function = psContext->ui32CurrentFunction;
	DeclareFunction(psContext, psHeader, true);
	/* Only a scope that the declaration opened is closed: after an error
	 * there is none, and the enclosing one must stay. */
	if (psHeader->sReturn.sType.eStorageQualifier == GLSL_STORAGE_SUBROUTINE_TYPE && psTable->ui32ScopeLevel > ui32Level)
	{
		// With a level of 1 before the call, a level of 2 after it means that a scope was opened
		// and has to be closed. A level still at 1 means that there is nothing to close.
		RefreshDefaultPrecisions(psContext);
		psContext->ui32CurrentFunction = ui32Function;
	}
}

/* The signature of a subroutine function against one of its subroutine types. */
static bool MatchesSubroutineType(Action &sAction, const GLSLFunctionHeader &sHeader, uint32_t ui32TypeId)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLFunctionSymbol *psType = static_cast<const GLSLFunctionSymbol *>(
		LookupSymbol(sAction.Private(), psContext->psProgramTable, ui32TypeId, true, GLSL_SYMBOL_FUNCTION));
	if (psType == nullptr)
	{
		// The ids come from the header's own list, so one without a function symbol is an internal
		// error and gets no message about the source.
		CountInternalError(sAction.Private());
		return false;
	}
	const GLSLToken *psToken = sHeader.psNameToken;
	const char *pszName = TokenText(psToken);
	const char *pszType = psType->pszName != nullptr ? psType->pszName : "";
	// The counts are compared first, so the loop below walks two lists of equal length.
	if (psType->ui32ParameterCount != sHeader.ui32ParameterCount)
	{
		ReportError(sAction.List(), psToken,
		            "'%s' : parameter count does not match parameter count of subroutine type '%s'.\n", pszName, pszType);
		return false;
	}
	if (!SameType(psContext, &psType->sReturnType, &sHeader.sReturn.sType))
	{
		ReportError(sAction.List(), psToken,
		            "'%s' : return type does not match return type of subroutine type '%s'.\n", pszName, pszType);
		return false;
	}
	const GLSLFunctionParameter *psParameter = sHeader.psParameters;
	// j counts from 1 for the message, while psParameterTypes starts at 0: the second parameter
	// has j = 2 and is compared with entry 1.
	for (uint32_t j = 1; psParameter != nullptr && j <= psType->ui32ParameterCount; j++, psParameter = psParameter->psNext)
	{
		if (!SameType(psContext, &psType->psParameterTypes[j - 1], &psParameter->sTemplate.sType))
		{
			ReportError(sAction.List(), psToken,
			            "'%s' : parameter type %d does not match parameter type %d of subroutine type '%s'.\n", pszName,
			            static_cast<int>(j), static_cast<int>(j), pszType);
			return false;
		}
	}
	return true;
}

/* The header of a definition. */
bool FunctionDefinitionHeader(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLFunctionHeader *psHeader = static_cast<GLSLFunctionHeader *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psHeader == nullptr)
	{
		return false;
	}
	const GLSLFullySpecifiedType &sReturn = psHeader->sReturn.sType;
	// The signature is checked before the function is declared, so a mismatch declares nothing.
	// The first mismatch returns false and ends the parse; a function without subroutine types has
	// a count of 0 and skips the loop.
	for (uint32_t i = 0; i < sReturn.ui32SubroutineTypeCount; i++)
	{
		if (!MatchesSubroutineType(sAction, *psHeader, sReturn.pui32SubroutineTypeIds[i]))
		{
			return false;
		}
	}
	// False marks a definition, where FunctionPrototype passes true. The node returned here later
	// receives the body.
	GLSLSyntaxNode *psNode = DeclareFunction(psContext, psHeader, false);
	if (psNode == nullptr)
	{
		return false;
	}
	GLSLFunctionDefinition *psDefinition = sAction.New<GLSLFunctionDefinition>();
	if (psDefinition == nullptr)
	{
		return false;
	}
	psDefinition->psNode = psNode;
	psDefinition->psHeader = psHeader;
	// Set once nothing further can fail. FunctionDefinition clears both again after the body, so
	// they mark the stretch in which a function is being defined.
	psContext->pvFunctionDefinition = psDefinition;
	psContext->ui32CurrentFunction = psNode->ui32SymbolId;
	sAction.psResult->pvValue = psDefinition;
	return true;
}

/* The end of a definition attaches the body, checks the body's returns now
 * that the whole function is known, and closes the function's scope. */
void FunctionDefinition(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLFunctionDefinition *psDefinition = static_cast<const GLSLFunctionDefinition *>(sAction.Value(1));
	sAction.psResult->pvValue = psDefinition != nullptr ? psDefinition->psNode : nullptr;
	if (psDefinition != nullptr && psDefinition->psNode != nullptr)
	{
		GLSLSyntaxNode *psFunction = psDefinition->psNode;
		AddChildNode(sAction.Private(), psFunction, static_cast<GLSLSyntaxNode *>(sAction.Value(2)));
		// Cleared for this function, since a flag left by an earlier one would hide a missing
		// return. The checks of the return nodes below run before it is read.
		psContext->ui8Returned = 0;
		// The allocation list runs from newest to oldest, so the nodes made after the function's
		// node come before it. With the list "return B, return A, function, older nodes", the walk
		// checks B, then A, and stops at the function without reaching earlier functions.
		for (GLSLSyntaxNode *psNode = psContext->psAllocationList; psNode != nullptr && psNode != psFunction;
		     psNode = psNode->psNextAllocated)
		{
			if (psNode->eKind == GLSL_NODE_RETURN)
			{
				CheckSyntaxNode(psContext, psNode, false);
			}
		}
		const GLSLFunctionSymbol *psSymbol = static_cast<const GLSLFunctionSymbol *>(
			GetSymbolDataById(psContext->psProgramTable, psFunction->ui32SymbolId));
		// The flag covers the body as a whole and does not follow separate paths. A void function
		// is exempt.
		if (!psContext->ui8Returned && psSymbol != nullptr && psSymbol->eKind == GLSL_SYMBOL_FUNCTION &&
		    psSymbol->sReturnType.eTypeSpecifier != GLSL_TYPE_VOID)
		{
			ReportNodeError(sAction.List(), psFunction, "'%s' : function does not return a value\n",
			                TokenText(psFunction->psToken));
		}
	}
	// Undoes what FunctionDefinitionHeader set. It stands outside the test above, so the parse
	// leaves the function's state even without a definition record.
	psContext->pvFunctionDefinition = nullptr;
	psContext->ui32CurrentFunction = 0;
	RefreshDefaultPrecisions(psContext);
}
