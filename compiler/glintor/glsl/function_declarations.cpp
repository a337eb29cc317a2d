/*
 * Enters functions into the program's symbol table and creates the syntax node of each definition.
 * Parameters are first appended to a header, and subroutine type names to a list; DeclareFunction
 * then takes the completed header, forms an internal name, checks it against the table, and adds a
 * result variable and then the function record that refers to it. A prototype stops there, while a
 * definition or subroutine type also gets a scope with its parameters, which the caller must
 * close. Mistakes in the shader are reported at a token; failed allocations and inconsistent
 * lookups are mostly counted as internal errors.
 */
#include "function_declarations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../api/compiler_private_state.h"
#include "diagnostics.h"
#include "mangled_names.h"
#include "parse_context.h"
#include "parser.h"
#include "symbol_table.h"
#include "syntax_tree.h"
#include "token.h"
#include "types.h"
#include "variable_symbols.h"
#include "version_gating.h"

namespace
{

// Indexed by eParameterDirection, so the order is fixed: 1 is "in", the value a parameter without
// a direction receives.
const char *const kDirectionNames[] = {"invalid", "in", "out", "inout"};

// A missing token or text becomes an empty string, so callers can hand the result to strcmp or
// "%s" without a test.
const char *TokenText(const GLSLToken *psToken)
{
	return psToken != nullptr && psToken->pszText != nullptr ? psToken->pszText : "";
}

const char *DirectionName(uint32_t eDirection)
{
	// A value outside the table, such as 4, reads entry 0, "invalid", instead of running past the
	// end.
	return kDirectionNames[eDirection <= 3 ? eDirection : 0];
}

const char *StorageDescription(uint32_t eStorage)
{
	// Out-of-range storage values fall back to entry 0, as in DirectionName.
	return apszGLSLStorageQualifierFullDescTable[eStorage < GLSL_STORAGE_QUALIFIER_COUNT ? eStorage : 0];
}

bool IsUserFunction(const GLSLFunctionSymbol *psFunction)
{
	return psFunction->eClass == GLSL_FUNCTION_USER || psFunction->eClass == GLSL_FUNCTION_SUBROUTINE_TYPE;
}

bool IsBuiltInFunction(const GLSLFunctionSymbol *psFunction)
{
	return psFunction->eClass == GLSL_FUNCTION_BUILT_IN || psFunction->eClass == GLSL_FUNCTION_BUILT_IN_FOLDABLE;
}

/* A prototype or definition of a user function that already exists. */
void CheckAgainstExisting(GLSLParseContext *psContext, const GLSLFunctionHeader *psHeader,
                          const std::vector<GLSLFullySpecifiedType> &asTypes, GLSLFunctionSymbol *psExisting,
                          bool bPrototype)
{
	// The caller gets here only while the existing record is a mere prototype. The errors below do
	// not stop the declaration, which goes on with the existing record.
	GLSLMessageList *psList = ParseMessageList(psContext);
	const GLSLToken *psToken = psHeader->psNameToken;
	// In version 100 a repeated prototype is an error, but a definition after its prototype is
	// not.
	if (bPrototype && ParsePrivateState(psContext)->ui32Version == 100)
	{
		ReportError(psList, psToken, "Only a single function prototype is allowed\n");
	}
	if (!SameType(psContext, &psExisting->sReturnType, &psHeader->sReturn.sType))
	{
		ReportError(psList, psToken, "'%s' : overloaded function must have the same return type\n",
		            TypeInfo(psHeader->sReturn.sType.eTypeSpecifier).pszDescription);
	}
	// Bounded by both lists, since the recorded count and the new header's types come from
	// separate declarations.
	for (uint32_t i = 0; i < psExisting->ui32ParameterCount && i < asTypes.size(); i++)
	{
		const GLSLFullySpecifiedType &sOld = psExisting->psParameterTypes[i];
		const GLSLFullySpecifiedType &sNew = asTypes[i];
		// When both declarations lead to this record, "void f(float x);" followed by "void f(inout
		// float x)" compares 1 with 3 and reports 'inout', the newer direction.
		if (sOld.eParameterDirection != sNew.eParameterDirection)
		{
			ReportError(psList, psToken, "'%s' : overloaded functions must have the same parameter qualifiers\n",
			            DirectionName(sNew.eParameterDirection));
		}
		if (sOld.eStorageQualifier != sNew.eStorageQualifier)
		{
			ReportError(psList, psToken, "'%s' : overloaded functions must have the same type qualifiers\n",
			            StorageDescription(sNew.eStorageQualifier));
		}
	}
	// Only this mark changes; the recorded types stay those of the first declaration. A definition
	// clears it, so a further body is reported as a duplicate, while a repeated prototype leaves
	// it at 1.
	psExisting->ui8PrototypeOnly = bPrototype ? 1 : 0;
}

/* Links a subroutine function to each subroutine type of its qualifier. */
void LinkSubroutineTypes(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const GLSLFunctionHeader *psHeader,
                         uint32_t ui32FunctionId)
{
	GLSLFunctionSymbol *psFunction =
		static_cast<GLSLFunctionSymbol *>(LookupSymbol(psPrivate, psTable, ui32FunctionId, true, GLSL_SYMBOL_FUNCTION));
	if (psFunction == nullptr)
	{
		return;
	}
	const GLSLFullySpecifiedType &sReturn = psHeader->sReturn.sType;
	for (uint32_t i = 0; i < sReturn.ui32SubroutineTypeCount; i++)
	{
		GLSLFunctionSymbol *psType = static_cast<GLSLFunctionSymbol *>(
			LookupSymbol(psPrivate, psTable, sReturn.pui32SubroutineTypeIds[i], true, GLSL_SYMBOL_FUNCTION));
		if (psType == nullptr)
		{
			continue;
		}
		/* A second definition of the function links nothing twice. */
		bool bLinked = false;
		// The search also covers a qualifier that names the same type twice, as in "subroutine(a,
		// a)".
		for (uint32_t j = 0; j < psType->ui32FunctionIdCount && !bLinked; j++)
		{
			bLinked = psType->pui32FunctionIds[j] == ui32FunctionId;
		}
		if (bLinked)
		{
			continue;
		}
		// The array grows by one: with 2 ids it is resized to 3 and the new id goes to index 2.
		// The first link passes null, for which realloc allocates. The result is held in a local
		// because after a failure the old array is still valid and must stay attached to the type.
		uint32_t *pui32Ids = static_cast<uint32_t *>(
			realloc(psType->pui32FunctionIds, (psType->ui32FunctionIdCount + 1) * sizeof(uint32_t)));
		if (pui32Ids == nullptr)
		{
			CountInternalError(psPrivate);
			continue;
		}
		pui32Ids[psType->ui32FunctionIdCount++] = ui32FunctionId;
		psType->pui32FunctionIds = pui32Ids;
	}
	// The function is marked even if one of its types could not be found or extended.
	psFunction->ui8SubroutineMark = 1;
}

/* Declares the parameters of a definition in a new scope. */
void DeclareParameters(GLSLParseContext *psContext, const GLSLFunctionHeader *psHeader, const char *pszMangled,
                       uint32_t ui32FunctionId, uint32_t ui32ParameterCount, bool bSubroutineType)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	// Without a new scope nothing is declared, since the parameters would otherwise land in the
	// enclosing scope.
	if (!PushScope(psTable))
	{
		CountInternalError(psPrivate);
		return;
	}
	const GLSLFunctionParameter *psParameter = psHeader->psParameters;
	// The count limits the walk as well as the list: for an entry point wrongly written with
	// parameters it was cut to 0, although the header still lists them. A skipped parameter still
	// advances i, so the later ones keep their own positions.
	for (uint32_t i = 0; i < ui32ParameterCount && psParameter != nullptr; i++, psParameter = psParameter->psNext)
	{
		char acUnnamed[16];
		std::vector<char> acName;
		const char *pszName = nullptr;
		if (psParameter->psNameToken != nullptr)
		{
			pszName = TokenText(psParameter->psNameToken);
			if (FindSymbolByName(psTable, pszName, nullptr, true) != nullptr)
			{
				CountInternalError(psPrivate);
				continue;
			}
		}
		else if (bSubroutineType)
		{
			// A subroutine type may leave parameters unnamed, so a name is made from the internal
			// name and the position: the third one ends in "@02". An "@" cannot occur in a GLSL
			// identifier, so no name in a shader can clash with it.
			snprintf(acUnnamed, sizeof(acUnnamed), "@%02u", i);
			acName.assign(pszMangled, pszMangled + strlen(pszMangled));
			// The extra 1 copies the terminating null. The vector is declared outside this branch
			// because pszName points into it until the symbol is declared.
			acName.insert(acName.end(), acUnnamed, acUnnamed + strlen(acUnnamed) + 1);
			pszName = acName.data();
		}
		else
		{
			// The body of an ordinary function could not refer to an unnamed parameter here, so it
			// is reported and left undeclared, and the loop goes on with the next.
			ReportError(ParseMessageList(psContext), psHeader->psNameToken,
			            "'%s' : expected formal parameter list, not a type list\n", TokenText(psHeader->psNameToken));
			continue;
		}
		// Works on a copy, which leaves the header's template as it was.
		GLSLVariableSymbol sParameter = psParameter->sTemplate;
		sParameter.eKind = GLSL_SYMBOL_VARIABLE;
		sParameter.eLValueState =
			sParameter.sType.eStorageQualifier == GLSL_STORAGE_CONST ? GLSL_LVALUE_READ_ONLY : GLSL_LVALUE_WRITABLE;
		uint32_t ui32ParameterId = 0;
		if (!DeclareParameterSymbol(psPrivate, psTable, pszName, &sParameter, &ui32ParameterId))
		{
			CountInternalError(psPrivate);
			continue;
		}
		/* The record in the table may have moved since the lookup before the scope. */
		GLSLFunctionSymbol *psFunction = static_cast<GLSLFunctionSymbol *>(
			LookupSymbol(psPrivate, psTable, ui32FunctionId, true, GLSL_SYMBOL_FUNCTION));
		// The id is stored at the parameter's position, which also fills in the ids of a record
		// created by an earlier prototype. The bounds test guards against a record with fewer
		// parameters than this header.
		if (psFunction != nullptr && psFunction->pui32ParameterIds != nullptr && i < psFunction->ui32ParameterCount)
		{
			psFunction->pui32ParameterIds[i] = ui32ParameterId;
		}
	}
}

} /* namespace */

void AddFunctionParameter(GLSLTokenStream *psStream, GLSLCompilerContext *psContext, GLSLFunctionHeader *psHeader,
                          const GLSLToken *psNameToken, const GLSLVariableSymbol *psTemplate)
{
	GLSLMessageList *psList = CompileMessageList(psContext->psPrivateState);
	const bool bVoid =
		psTemplate->sType.eTypeSpecifier == GLSL_TYPE_VOID && psTemplate->sType.ui32ArrayDimensionCount == 0;
	// A named void parameter is reported with two messages but still appended, so the count keeps
	// matching what was written.
	if (bVoid && psNameToken != nullptr)
	{
		ReportError(psList, psHeader->psNameToken, "'%s' : illegal use of type 'void'\n", TokenText(psNameToken));
		ReportError(psList, psHeader->psNameToken, "'void' : cannot be an argument type except for '(void)'\n");
	}
	else if (bVoid)
	{
		if (psHeader->ui32ParameterCount == 0)
		{
			/* "(void)": an empty list. */
			return;
		}
		// Reached by "f(int a, void)", where the count is already 1; the parameter is appended
		// nevertheless.
		ReportError(psList, psHeader->psNameToken, "'void' : cannot be an argument type except for '(void)'\n");
	}
	GLSLFunctionParameter *psParameter =
		static_cast<GLSLFunctionParameter *>(AllocParserScratch(psStream, sizeof(GLSLFunctionParameter)));
	if (psParameter == nullptr)
	{
		CountInternalError(psContext->psPrivateState);
		return;
	}
	// The template is copied into parser scratch memory, so the list does not depend on the
	// caller's record.
	psParameter->sTemplate = *psTemplate;
	psParameter->psNameToken = psNameToken;
	// Following the address of each link handles an empty list and a filled one alike. Order
	// matters, because the internal name and the parameter ids go by position. The walk ends at a
	// null psNext, which is not set here, so the scratch memory has to arrive cleared.
	GLSLFunctionParameter **ppsLink = &psHeader->psParameters;
	while (*ppsLink != nullptr)
	{
		ppsLink = &(*ppsLink)->psNext;
	}
	*ppsLink = psParameter;
	psHeader->ui32ParameterCount++;
}

uint32_t AddSubroutineTypeToList(GLSLCompilerContext *psContext, GLSLSymbolTable *psTable, GLSLTokenStream *psStream,
                                 GLSLSubroutineTypeList *psList, const GLSLToken *psNameToken)
{
	GLSLCompilerPrivateState *psPrivate = psContext->psPrivateState;
	// DeclareFunction forms the names of subroutine types with the same call, so a plain function
	// of that name is not what is looked for here.
	char *pszMangled = MangleSubroutineTypeName(TokenText(psNameToken));
	if (pszMangled == nullptr)
	{
		CountInternalError(psPrivate);
		return 0;
	}
	uint32_t ui32TypeId = 0;
	const bool bFound = FindSymbolByName(psTable, pszMangled, &ui32TypeId, false) != nullptr;
	// The lookup has already copied the id out, so the name can be released before either outcome
	// is handled.
	free(pszMangled);
	if (!bFound)
	{
		ReportError(CompileMessageList(psPrivate), psNameToken, "'%s' : does not name a valid subroutine\n",
		            TokenText(psNameToken));
		return 0;
	}
	GLSLSubroutineTypeNode *psNode =
		static_cast<GLSLSubroutineTypeNode *>(AllocParserScratch(psStream, sizeof(GLSLSubroutineTypeNode)));
	if (psNode == nullptr)
	{
		CountInternalError(psPrivate);
		return 0;
	}
	psNode->ui32TypeId = ui32TypeId;
	// psLast makes appending direct and keeps the types in written order; psFirst is set only by
	// the first node.
	if (psList->psLast != nullptr)
	{
		psList->psLast->psNext = psNode;
	}
	else
	{
		psList->psFirst = psNode;
	}
	psList->psLast = psNode;
	psList->ui32Count++;
	return 1;
}

// Needs a completed header. Null comes back after an error and also for each successful prototype,
// so it does not by itself mean failure. A node comes back only for a definition or a subroutine
// type.
GLSLSyntaxNode *DeclareFunction(GLSLParseContext *psContext, GLSLFunctionHeader *psHeader, bool bPrototype)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLMessageList *psList = ParseMessageList(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	const GLSLToken *psToken = psHeader->psNameToken;
	const char *pszName = TokenText(psToken);
	const uint32_t eKindStorage = psHeader->sReturn.sType.eStorageQualifier;
	const bool bSubroutineType = eKindStorage == GLSL_STORAGE_SUBROUTINE_TYPE;
	const bool bSubroutine = eKindStorage == GLSL_STORAGE_SUBROUTINE;
	const char *pszEntryPoint = psPrivate->pszEntryPointName != nullptr ? psPrivate->pszEntryPointName : "main";
	const bool bEntryPoint = strcmp(pszName, pszEntryPoint) == 0;

	/* 1. and 2. */
	if (bSubroutineType)
	{
		if (bEntryPoint)
		{
			ReportError(psList, psToken, "'%s' : cannot be a subroutine type\n", pszName);
			return nullptr;
		}
		// A subroutine type is handled as a definition from here on, so it passes the early exit
		// for prototypes and gets a scope, parameters and a node.
		bPrototype = false;
	}
	else if (psTable->ui32ScopeLevel != psTable->ui32GlobalLevel)
	{
		ReportError(psList, psToken, "'%s' : function definition must be at global scope\n", pszName);
		return nullptr;
	}
	/* 3. The entry point takes nothing and returns nothing. */
	uint32_t ui32ParameterCount = psHeader->ui32ParameterCount;
	if (bEntryPoint)
	{
		if (ui32ParameterCount != 0)
		{
			ReportError(psList, psToken, "'%s' : function cannot take any parameter(s)\n", pszName);
			// With the count at 0 the name and the record are formed as for an entry point without
			// parameters, so parsing can go on after the error.
			ui32ParameterCount = 0;
		}
		if (psHeader->sReturn.sType.eTypeSpecifier != GLSL_TYPE_VOID)
		{
			ReportError(psList, psToken, "'%s' : main function cannot return a value\n",
			            TypeInfo(psHeader->sReturn.sType.eTypeSpecifier).pszDescription);
		}
	}
	/* 4. The internal name. */
	std::vector<GLSLFullySpecifiedType> asTypes;
	const GLSLFunctionParameter *psParameter = psHeader->psParameters;
	for (uint32_t i = 0; i < ui32ParameterCount && psParameter != nullptr; i++, psParameter = psParameter->psNext)
	{
		// The types are gathered into one contiguous array, which serves for the internal name,
		// the comparison with a prototype and the new record.
		asTypes.push_back(psParameter->sTemplate.sType);
	}
	ui32ParameterCount = static_cast<uint32_t>(asTypes.size());
	// The name of a subroutine type is formed from its plain name alone; for other functions the
	// parameter types go in too, which keeps overloads apart. The string is owned here and freed
	// at the end.
	char *pszMangled = bSubroutineType ? MangleSubroutineTypeName(pszName)
	                                   : MangleFunctionName(psTable, nullptr, pszName, ui32ParameterCount, asTypes.data());
	if (pszMangled == nullptr)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	GLSLSyntaxNode *psResult = nullptr;
	uint32_t ui32FunctionId = 0;
	bool bNew = true;
	// The loop runs once. It exists so that a break from any step reaches the free below.
	do
	{
		/* 5. The plain name among the user's symbols, then among the built-ins. */
		uint32_t ui32Found = 0;
		const uint32_t *pui32User = static_cast<const uint32_t *>(
			FindSymbolEntryByBaseName(psTable, pszName, &ui32Found, false, false, 0) != nullptr
				? GetSymbolDataById(psTable, ui32Found)
				: nullptr);
		// Built-ins are searched only when the user has no symbol of that name, so the version
		// test for overloading below applies just until the first such function exists.
		const uint32_t *pui32BuiltIn =
			pui32User == nullptr ? static_cast<const uint32_t *>(FindParentSymbolByBaseName(psTable, pszName, &ui32Found))
			                     : nullptr;
		const uint32_t *pui32Known = pui32User != nullptr ? pui32User : pui32BuiltIn;
		// The first word of a symbol record is its kind. A variable "f" declared earlier therefore
		// makes a function "f" an error here.
		if (pui32Known != nullptr && *pui32Known != GLSL_SYMBOL_FUNCTION)
		{
			ReportError(psList, psToken, "'%s' : redeclaring name\n", pszName);
			break;
		}
		if (pui32BuiltIn != nullptr && !IsVersionRowAvailable(psContext, GLSL_ROW_OVERLOAD_BUILT_IN))
		{
			ReportError(psList, psToken, "'%s' : cannot redeclare or overload built-in function\n", pszName);
			break;
		}
		/* 6. The exact signature. */
		if (!bSubroutineType)
		{
			uint32_t ui32ExistingId = 0;
			GLSLFunctionSymbol *psExisting =
				static_cast<GLSLFunctionSymbol *>(FindSymbolByName(psTable, pszMangled, &ui32ExistingId, false));
			if (psExisting != nullptr && psExisting->eKind == GLSL_SYMBOL_FUNCTION && IsUserFunction(psExisting))
			{
				if (psExisting->ui8PrototypeOnly)
				{
					CheckAgainstExisting(psContext, psHeader, asTypes, psExisting, bPrototype);
				}
				else if (bPrototype)
				{
					// A prototype after the body adds nothing: no message, no change to the
					// record, and null is returned.
					break;
				}
				else
				{
					// After this error the existing id is still used, so the second body gets its
					// scope, parameters and node and can be parsed.
					ReportError(psList, psToken, "'%s' : function already has a body\n", pszName);
				}
				ui32FunctionId = ui32ExistingId;
				bNew = false;
			}
			else if (psExisting != nullptr && psExisting->eKind == GLSL_SYMBOL_FUNCTION && IsBuiltInFunction(psExisting))
			{
				// Repeating the exact signature of a built-in needs a version row of its own,
				// apart from the one for overloading. When allowed, bNew stays true and the user's
				// function gets a record of its own.
				if (!IsVersionRowAvailable(psContext, GLSL_ROW_REDEFINE_BUILT_IN))
				{
					ReportError(psList, psToken, "'%s' : cannot redeclare built-in function (only overloading is allowed)\n",
					            pszName);
					break;
				}
				if (!SameType(psContext, &psExisting->sReturnType, &psHeader->sReturn.sType))
				{
					ReportError(psList, psToken, "'%s' : overloaded functions must have the same return type\n", pszName);
				}
			}
		}
		if (bNew)
		{
			/* 7. The return-value variable. */
			std::vector<char> acResultName(strlen(pszMangled) + sizeof("@returnval_"));
			// The sizeof above counts the terminating null, so the buffer fits exactly: an
			// internal name of 5 characters needs 11 + 5 + 1 = 17 bytes.
			snprintf(acResultName.data(), acResultName.size(), "@returnval_%s", pszMangled);
			uint32_t ui32ResultId = 0;
			// The internal name had no user function, so a result variable already present for it
			// means the table is inconsistent.
			if (FindSymbolByName(psTable, acResultName.data(), nullptr, true) != nullptr)
			{
				CountInternalError(psPrivate);
				break;
			}
			GLSLVariableSymbol sResult = psHeader->sReturn;
			sResult.eKind = GLSL_SYMBOL_VARIABLE;
			// Declared before the function because the function record stores its id. A void
			// function gets one as well.
			if (!DeclareVariableSymbol(psPrivate, psTable, acResultName.data(), &sResult, false, &ui32ResultId))
			{
				CountInternalError(psPrivate);
				break;
			}
			/* 8. The function record. */
			GLSLFunctionSymbol sFunction;
			memset(&sFunction, 0, sizeof(sFunction));
			// Ids start at 0; for a definition DeclareParameters replaces them, for a prototype
			// they wait for the body.
			std::vector<uint32_t> aui32ParameterIds(ui32ParameterCount, 0);
			sFunction.eKind = GLSL_SYMBOL_FUNCTION;
			sFunction.pszName = const_cast<char *>(pszName);
			sFunction.eClass = bSubroutineType ? GLSL_FUNCTION_SUBROUTINE_TYPE : GLSL_FUNCTION_USER;
			sFunction.sReturnType = psHeader->sReturn.sType;
			sFunction.ui32ResultId = ui32ResultId;
			sFunction.ui8PrototypeOnly = bPrototype ? 1 : 0;
			sFunction.ui32ParameterCount = ui32ParameterCount;
			// Both arrays are locals, so these pointers are good only for the duration of the
			// declaring call. Without parameters they are null, which DeclareParameters tests
			// before it writes an id.
			sFunction.pui32ParameterIds = ui32ParameterCount != 0 ? aui32ParameterIds.data() : nullptr;
			sFunction.psParameterTypes = ui32ParameterCount != 0 ? asTypes.data() : nullptr;
			sFunction.eMethodKind = GLSL_METHOD_NONE;
			if (!DeclareFunctionSymbol(psPrivate, psTable, pszMangled, &sFunction, &ui32FunctionId))
			{
				break;
			}
		}
		/* 9. A prototype ends here. */
		if (bPrototype)
		{
			// No scope was opened and no node made, so the caller has nothing to close.
			break;
		}
		/* 10. to 12. */
		/* A definition after its prototype joins its types too. */
		if (bSubroutine)
		{
			LinkSubroutineTypes(psPrivate, psTable, psHeader, ui32FunctionId);
		}
		// Comes after the record exists, because each parameter's id is written into it. The scope
		// stays open on return for the body.
		DeclareParameters(psContext, psHeader, pszMangled, ui32FunctionId, ui32ParameterCount, bSubroutineType);
		psResult = CreateSyntaxNode(psContext, GLSL_NODE_FUNCTION, psToken);
		if (psResult == nullptr)
		{
			CountInternalError(psPrivate);
			break;
		}
		psResult->ui32SymbolId = ui32FunctionId;
		if (bEntryPoint)
		{
			// Set by a definition only; a prototype of the entry point has left the block by now.
			psContext->psEntryPoint = psResult;
		}
		// Prototype puts the previous value back after a subroutine type, and Definition clears it
		// after a body.
		psContext->ui32CurrentFunction = ui32FunctionId;
	} while (false);
	free(pszMangled);
	return psResult;
}
