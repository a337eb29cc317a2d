/*
 * The grammar actions of function prototypes and definition headers, their
 * parameters, and the subroutine type lists of subroutine qualifiers. They
 * collect a header from the return type, the name and the parameters, and
 * hand it to DeclareFunction once the prototype or the definition's header is
 * complete.
 */
#include <cstdint>

#include "declaration_actions.h"
#include "declarations.h"
#include "function_declarations.h"
#include "grammar_action.h"
#include "layout_qualifiers.h"
#include "mangled_names.h"
#include "symbol_records.h"
#include "symbol_table.h"
#include "syntax_tree.h"
#include "types.h"
#include "variable_symbols.h"

namespace
{

using Action = GrammarAction;

/* Symbol flags of a return-value template. */
const uint32_t kReturnValueFlags = 0x41;

// A block and a plain struct share the struct specifier; only the flag tells them apart, so both
// tests are needed.
bool IsInterfaceBlockType(const GLSLFullySpecifiedType &sType)
{
	return sType.eTypeSpecifier == GLSL_TYPE_STRUCT && (sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0;
}

/* Array state of a template: sized by its first dimension, or not an array. */
void SetTemplateArrayState(GLSLVariableSymbol *psTemplate)
{
	GLSLFullySpecifiedType &sType = psTemplate->sType;
	// The dimension count and the size pointer have to agree: sizes {3, 2} give state 3 with outer
	// size 3, while a count without sizes falls through and both are cleared.
	if (sType.ui32ArrayDimensionCount != 0 && sType.pi32ArraySizes != nullptr)
	{
		psTemplate->eArrayState = 3;
		psTemplate->i32OuterArraySize = sType.pi32ArraySizes[0];
		return;
	}
	sType.ui32ArrayDimensionCount = 0;
	sType.pi32ArraySizes = nullptr;
	psTemplate->eArrayState = 1;
	// An outer size of -1 goes with state 1, the template that is not an array.
	psTemplate->i32OuterArraySize = -1;
}

/* Rule 106: the return type and the name of a function. */
void FunctionHeader(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(1));
	// The result stays null on each early return; the parameter rules, Prototype and
	// DefinitionHeader test for that and skip the function.
	sAction.psResult->pvValue = nullptr;
	if (psType == nullptr)
	{
		return;
	}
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
	// The layout list is detached from the type at once, so whichever branch follows, the declared
	// type no longer carries it.
	GLSLLayoutNode *psLayout = psType->psLayoutList;
	psType->psLayoutList = nullptr;
	if (T.eStorageQualifier == GLSL_STORAGE_SUBROUTINE)
	{
		const GLSLLayoutDeclaration sDetails = {T.eTypeSpecifier, pszName};
		// The list head goes in by address, so the entries built next come from whatever list
		// validation leaves. They are built against T before T is copied into the header below.
		ValidateLayoutQualifiers(psContext, psName, GLSL_DECLARATION_SUBROUTINE_FUNCTION, GLSL_STORAGE_SUBROUTINE,
		                         &psLayout, &sDetails);
		BuildLayoutEntries(sAction.psStream, psContext, psName, GLSL_DECLARATION_SUBROUTINE_FUNCTION,
		                   GLSL_STORAGE_SUBROUTINE, psLayout, &T, pszName);
	}
	else if (psLayout != nullptr)
	{
		ReportError(sAction.List(), psTypeToken, "invalid using layout qualifier\n");
	}
	if (IsInterfaceBlockType(T))
	{
		ReportError(sAction.List(), psTypeToken, "interface block cannot be used for function return type\n");
	}
	psHeader->psNameToken = psName;
	// Initialisation comes first so that the type copied from T is what remains in the template.
	InitFullySpecifiedType(&psHeader->sReturn);
	psHeader->sReturn.sType = T;
	const uint32_t eStorage = T.eStorageQualifier;
	// Only the two subroutine storages and no storage may stay on a return type. Others are
	// reported and reset in the header's copy, because DeclareFunction branches on this field and
	// should then see an ordinary function.
	if (eStorage != GLSL_STORAGE_SUBROUTINE && eStorage != GLSL_STORAGE_SUBROUTINE_TYPE && eStorage != GLSL_STORAGE_NONE)
	{
		ReportError(sAction.List(), psTypeToken, "return types cannot have storage qualifiers\n");
		psHeader->sReturn.sType.eStorageQualifier = GLSL_STORAGE_NONE;
	}
	// This template later becomes the "@returnval_" variable of the function, so it gets the state
	// of a writable variable here.
	psHeader->sReturn.eLValueState = GLSL_LVALUE_WRITABLE;
	psHeader->sReturn.ui32UsageFlags = kReturnValueFlags;
	SetTemplateArrayState(&psHeader->sReturn);
	sAction.psResult->pvValue = psHeader;
}

/* The template of one parameter, from its checked type and its declarator. */
GLSLVariableSymbol *BuildParameterRecord(Action &sAction, const GLSLFullySpecifiedType &T,
                                         const GLSLParameterDeclarator &sDeclarator, const GLSLToken *psToken)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLVariableSymbol *psParameter = sAction.New<GLSLVariableSymbol>();
	if (psParameter == nullptr)
	{
		return nullptr;
	}
	InitFullySpecifiedType(psParameter);
	// The type is copied, so the array sizes and memory flags changed below belong to this
	// parameter alone and not to the declared type.
	psParameter->sType = T;
	GLSLFullySpecifiedType &sType = psParameter->sType;
	CheckSamplerTypeAvailable(psContext, psToken, sType.eTypeSpecifier);
	if (IsInterfaceBlockType(sType))
	{
		ReportError(sAction.List(), psToken, "interface block cannot be used as parameters\n");
	}
	// Sizes may come with the type, as in "float[3] a", with the declarator, as in "float a[3]",
	// or with both. They must be collected before SetTemplateArrayState, which reads the first
	// size and would otherwise record no array.
	if (sType.ui32ArrayDimensionCount != 0 || sDeclarator.psArraySpecifier != nullptr)
	{
		CollectArraySizes(sAction.psStream, psContext, psToken, sDeclarator.psArraySpecifier, true,
		                  &sType.ui32ArrayDimensionCount, &sType.pi32ArraySizes, nullptr);
	}
	SetTemplateArrayState(psParameter);
	psParameter->eLValueState =
		sType.eStorageQualifier == GLSL_STORAGE_CONST ? GLSL_LVALUE_READ_ONLY : GLSL_LVALUE_WRITABLE;
	// The test relies on the image type specifiers being numbered as one unbroken run, both ends
	// included.
	const bool bImage = sType.eTypeSpecifier >= GLSL_TYPE_FIRST_IMAGE && sType.eTypeSpecifier <= GLSL_TYPE_LAST_IMAGE;
	if (sType.ui32MemoryFlags != 0 && !bImage)
	{
		ReportError(sAction.List(), psToken, "memory qualifier can only be used for image type parameter\n");
		// The flags are dropped after the error so that the parameter goes on as one without
		// memory qualifiers.
		sType.ui32MemoryFlags = 0;
	}
	return psParameter;
}

/* Rules 109 to 112: one parameter, named or not, with or without qualifiers. */
void ParameterDeclaration(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	// Rules 109 and 111 start with a qualifier set, which moves the declarator or type from value
	// 1 to value 2. Rules 111 and 112 bring only a type, so an unnamed declarator is wrapped
	// around it and the rest of the function can treat all four alike.
	const bool bQualified = ui32Rule == 109 || ui32Rule == 111;
	const uint32_t n = bQualified ? 2 : 1;
	const GLSLQualifierSet *psQualifier = bQualified ? static_cast<const GLSLQualifierSet *>(sAction.Value(1)) : nullptr;
	GLSLParameterDeclarator *psDeclarator = nullptr;
	if (ui32Rule == 111 || ui32Rule == 112)
	{
		psDeclarator = sAction.New<GLSLParameterDeclarator>();
		if (psDeclarator != nullptr)
		{
			psDeclarator->psType = static_cast<GLSLDeclaredType *>(sAction.Value(n));
		}
	}
	else
	{
		psDeclarator = static_cast<GLSLParameterDeclarator *>(sAction.Value(n));
	}
	sAction.psResult->pvValue = nullptr;
	sAction.psResult->psToken = nullptr;
	// A declarator or type that failed earlier leaves a null result, and rules 104 and 105 then
	// add no parameter.
	if (psDeclarator == nullptr || psDeclarator->psType == nullptr)
	{
		return;
	}
	GLSLFullySpecifiedType &T = psDeclarator->psType->sType;
	const GLSLToken *psToken = sAction.Token(n);
	// Direction 1 is "in", the default. "float x", "const float x" and "in float x" therefore all
	// end with 1 and do not clash when a prototype is compared with its definition.
	T.eParameterDirection = psQualifier != nullptr && psQualifier->eParameterDirection != 0
	                            ? psQualifier->eParameterDirection
	                            : 1;
	if (psQualifier != nullptr)
	{
		const GLSLQualifierSet &Q = *psQualifier;
		// Only "const" is carried over into the type. Another storage qualifier is reported when
		// no direction was given with it, and the type's own storage is left as it was.
		if (Q.eStorageQualifier == GLSL_STORAGE_CONST)
		{
			T.eStorageQualifier = GLSL_STORAGE_CONST;
		}
		else if (Q.ui8StorageGiven && Q.eParameterDirection == 0)
		{
			ReportError(sAction.List(), psToken, "invalid storage qualifier for parameters\n");
		}
		// Copied without a check here; BuildParameterRecord rejects the flags once it knows
		// whether the type is an image.
		T.ui32MemoryFlags = Q.ui32MemoryFlags;
		if (Q.ui8AuxiliaryGiven || Q.ui8InterpolationGiven || Q.ui8InvariantGiven || Q.ui8LayoutGiven)
		{
			ReportError(sAction.List(), psToken, "invalid qualifier for parameters\n");
		}
		// The qualifier's precision has to be in place before ResolvePrecision below works on the
		// type.
		T.ePrecision = Q.ePrecision;
	}
	if (!BeginsWithGl(TokenText(psDeclarator->psNameToken)))
	{
		ResolvePrecision(psContext, &T, psToken);
	}
	GLSLVariableSymbol *psParameter = BuildParameterRecord(sAction, T, *psDeclarator, psToken);
	sAction.psResult->pvValue = psParameter;
	// The name token travels beside the template. It is what lets AddFunctionParameter tell
	// "(void)" from "(void x)".
	sAction.psResult->psToken = const_cast<GLSLToken *>(psDeclarator->psNameToken);
}

/* Rules 179 and 180: one more subroutine type of "subroutine(...)". */
bool SubroutineTypeName(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	// Rule 179 starts a list and rule 180 extends the one in value 1, with the new name in token
	// 3. A null list under rule 180 is replaced by a fresh one.
	GLSLSubroutineTypeList *psList =
		ui32Rule == 180 ? static_cast<GLSLSubroutineTypeList *>(sAction.Value(1)) : nullptr;
	if (psList == nullptr)
	{
		psList = sAction.New<GLSLSubroutineTypeList>();
		if (psList == nullptr)
		{
			return false;
		}
	}
	// The list is stored before the name is looked up, so the result holds it even when the name
	// turns out to be invalid and false is returned.
	sAction.psResult->pvValue = psList;
	return AddSubroutineTypeToList(psContext->psCompilerContext, psContext->psProgramTable, sAction.psStream, psList,
	                               sAction.Token(ui32Rule == 180 ? 3 : 1)) != 0;
}

/* Rule 90: a prototype. A subroutine type is declared like a definition, so
 * the scope of its parameters closes here. */
void Prototype(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLFunctionHeader *psHeader = static_cast<GLSLFunctionHeader *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psHeader == nullptr)
	{
		return;
	}
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	// The level is noted beforehand because DeclareFunction returns null both for a plain
	// prototype and after an error, so its result cannot tell whether a scope was opened. A level
	// that goes from 1 to 2 means one was; an unchanged level means nothing is to be closed.
	const uint32_t ui32Level = psTable->ui32ScopeLevel;
	const uint32_t ui32Function = psContext->ui32CurrentFunction;
	DeclareFunction(psContext, psHeader, true);
	/* Only a scope that the declaration opened is closed: after an error
	 * there is none, and the enclosing one must stay. */
	if (psHeader->sReturn.sType.eStorageQualifier == GLSL_STORAGE_SUBROUTINE_TYPE && psTable->ui32ScopeLevel > ui32Level)
	{
		RefreshDefaultPrecisions(psContext);
		// DeclareFunction made the subroutine type the current function; the one saved above takes
		// its place again.
		psContext->ui32CurrentFunction = ui32Function;
	}
}

/* The signature of a subroutine function against one of its subroutine types. */
bool MatchesSubroutineType(Action &sAction, const GLSLFunctionHeader &sHeader, uint32_t ui32TypeId)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLFunctionSymbol *psType = static_cast<const GLSLFunctionSymbol *>(
		LookupSymbol(sAction.Private(), psContext->psProgramTable, ui32TypeId, true, GLSL_SYMBOL_FUNCTION));
	// An id without a function record is not the shader's mistake, so it is counted as an internal
	// error instead of being reported at a token.
	if (psType == nullptr)
	{
		CountInternalError(sAction.Private());
		return false;
	}
	const GLSLToken *psToken = sHeader.psNameToken;
	const char *pszName = TokenText(psToken);
	const char *pszType = psType->pszName != nullptr ? psType->pszName : "";
	// The counts are compared first, which keeps the index into the type's parameter array within
	// bounds in the loop below. Only the first mismatch is reported.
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
	// j counts from 1 for the message while the array counts from 0: the third parameter reads
	// element 2 and is reported as "parameter type 3".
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

/* Rule 390: the header of a definition. */
bool DefinitionHeader(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLFunctionHeader *psHeader = static_cast<GLSLFunctionHeader *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psHeader == nullptr)
	{
		return false;
	}
	const GLSLFullySpecifiedType &sReturn = psHeader->sReturn.sType;
	// The subroutine types are checked before anything is declared, so a mismatch leaves neither a
	// symbol nor an open scope behind. Without a subroutine qualifier the count is 0 and the loop
	// does nothing.
	for (uint32_t i = 0; i < sReturn.ui32SubroutineTypeCount; i++)
	{
		if (!MatchesSubroutineType(sAction, *psHeader, sReturn.pui32SubroutineTypeIds[i]))
		{
			return false;
		}
	}
	// On success the scope holding the parameters is still open, so that the body can see them;
	// Definition ends it after the body.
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
	psContext->pvFunctionDefinition = psDefinition;
	// DeclareFunction has stored the same id already; Definition resets it to 0.
	psContext->ui32CurrentFunction = psNode->ui32SymbolId;
	sAction.psResult->pvValue = psDefinition;
	return true;
}

/* Rule 391: the end of a definition closes the function's scope. The body
 * is not kept yet: its statements build no nodes. */
void Definition(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLFunctionDefinition *psDefinition = static_cast<const GLSLFunctionDefinition *>(sAction.Value(1));
	// What passes upward is the function's syntax node, not the definition record, or null when
	// the header failed.
	sAction.psResult->pvValue = psDefinition != nullptr ? psDefinition->psNode : nullptr;
	psContext->pvFunctionDefinition = nullptr;
	psContext->ui32CurrentFunction = 0;
	RefreshDefaultPrecisions(psContext);
}

} // namespace

// The return value says whether the rule belongs to this group, and is true even when the action
// failed. Whether parsing may go on is told through pbContinue, which only rules 179, 180 and 390
// can set to false.
bool RunFunctionAction(GLSLTokenStream *psStream, GLSLParseContext *psContext, uint32_t ui32Rule,
                       GLSLParserValue *psResult, GLSLParserValue *psValues, bool *pbContinue)
{
	Action sAction{psStream, psContext, psResult, psValues};
	*pbContinue = true;
	switch (ui32Rule)
	{
	case 90:
		Prototype(sAction);
		return true;
	case 104:
	case 105:
	{
		GLSLFunctionHeader *psHeader = static_cast<GLSLFunctionHeader *>(sAction.Value(1));
		// In rule 105 a separator stands between the header and the parameter, so the parameter is
		// value 3 instead of 2.
		const uint32_t n = ui32Rule == 104 ? 2 : 3;
		const GLSLVariableSymbol *psParameter = static_cast<const GLSLVariableSymbol *>(sAction.Value(n));
		// A header or parameter that failed earlier is skipped. The header is changed in place, so
		// the result value is not written here.
		if (psHeader != nullptr && psParameter != nullptr)
		{
			AddFunctionParameter(psStream, psContext->psCompilerContext, psHeader, sAction.Token(n), psParameter);
		}
		return true;
	}
	case 106:
		FunctionHeader(sAction);
		return true;
	case 109: case 110: case 111: case 112:
		ParameterDeclaration(sAction, ui32Rule);
		return true;
	case 114:
	case 115:
	{
		GLSLParameterDeclarator *psDeclarator = sAction.New<GLSLParameterDeclarator>();
		psResult->pvValue = psDeclarator;
		if (psDeclarator != nullptr)
		{
			psDeclarator->psType = static_cast<GLSLDeclaredType *>(sAction.Value(1));
			psDeclarator->psNameToken = sAction.Token(2);
			// Only rule 115 has an array part, in value 3. For rule 114 null tells
			// BuildParameterRecord that any sizes come from the type alone.
			psDeclarator->psArraySpecifier = ui32Rule == 115 ? static_cast<GLSLArrayDimension *>(sAction.Value(3)) : nullptr;
		}
		return true;
	}
	case 178:
		psResult->pvValue = nullptr;
		return true;
	case 179:
	case 180:
		*pbContinue = SubroutineTypeName(sAction, ui32Rule);
		return true;
	case 390:
		*pbContinue = DefinitionHeader(sAction);
		return true;
	case 391:
		Definition(sAction);
		return true;
	default:
		return false;
	}
}
