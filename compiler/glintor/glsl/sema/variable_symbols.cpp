/*
 * Builds the heap records that stand behind symbol table entries and releases those of structs and
 * functions. The variable creators fill a GLSLVariableSymbol on the stack, or take one from their
 * caller, and pass it to AddVariableSymbol, which makes a deep copy and hands that to the symbol
 * table together with its release function. The template and whatever it points to therefore stay
 * with the caller. Failures are mostly counted in a message list and reported as false or null.
 * The remaining helpers turn qualifiers and names into text, grow member lists and look names up
 * in a hashed set.
 */
#include "glsl/sema/variable_symbols.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "api/info_log.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/scan/token.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/symbol_table.h"

// Returns false in every case, so a failing function can count the error and leave in one
// statement. Without a list the error goes uncounted.
bool CountListInternalError(GLSLMessageList *psList)
{
	if (psList != nullptr)
	{
		psList->ui32InternalErrorCount++;
	}
	return false;
}

// Must run before any field is set, since it clears the whole record and not just the type. The
// zeroing leaves each owned pointer null, which AddVariableSymbol reads as nothing to copy; the
// two fields set afterwards are those whose neutral value is not zero.
void InitFullySpecifiedType(GLSLVariableSymbol *psRecord)
{
	memset(psRecord, 0, sizeof(*psRecord));
	psRecord->sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	psRecord->i32OuterArraySize = -1;
}

// With bAllowExisting, a name already present wins: its id is returned and the template is ignored
// without comparing type or value. Callers should share only names that imply their contents.
// pui32Id may be null.
bool AddVariableSymbol(GLSLMessageList *psList, GLSLSymbolTable *psTable, const char *pszName,
                       const GLSLVariableSymbol *psTemplate, bool bAllowExisting, uint32_t *pui32Id)
{
	/* A name the scope holds already is shared (literal constants repeat
	 * often): found before a copy of the record is made only to be dropped. */
	uint32_t ui32Existing = 0;
	GLSLSymbolEntry *psExisting = bAllowExisting && pszName != nullptr
	                                  ? FindSymbolEntryByName(psTable, pszName, &ui32Existing, true, false)
	                                  : nullptr;
	if (psExisting != nullptr)
	{
		// The data size serves as the kind check: an entry of another size does not hold a
		// variable record and must not be shared as one.
		if (psExisting->ui32DataSize != sizeof(GLSLVariableSymbol))
		{
			if (pui32Id != nullptr)
			{
				*pui32Id = 0;
			}
			return CountListInternalError(psList);
		}
		psExisting->ui32RefCount++;
		if (pui32Id != nullptr)
		{
			*pui32Id = ui32Existing;
		}
		return true;
	}
	GLSLVariableSymbol *psRecord = static_cast<GLSLVariableSymbol *>(malloc(sizeof(GLSLVariableSymbol)));
	if (psRecord == nullptr)
	{
		return CountListInternalError(psList);
	}
	*psRecord = *psTemplate;
	/* A copy never inherits how its template was last assigned. */
	memset(&psRecord->sPositionPattern, 0, sizeof(psRecord->sPositionPattern));
	psRecord->sPositionPattern.ui32Form = 3;
	// The structure assignment left these pointers aimed at the template's memory. They are all
	// cleared before the first duplication, so that releasing the copy cannot free what the caller
	// owns.
	psRecord->pvConstantValue = nullptr;
	psRecord->pui32SubroutineFunctionIds = nullptr;
	psRecord->pszLinkedName = nullptr;
	psRecord->sType.pi32ArraySizes = nullptr;
	psRecord->sType.psLayoutEntries = nullptr;
	psRecord->sType.pui32SubroutineTypeIds = nullptr;

	if (psTemplate->pvConstantValue != nullptr && psTemplate->ui32DataSize != 0)
	{
		psRecord->pvConstantValue = malloc(psTemplate->ui32DataSize);
		if (psRecord->pvConstantValue == nullptr)
		{
			free(psRecord);
			return CountListInternalError(psList);
		}
		memcpy(psRecord->pvConstantValue, psTemplate->pvConstantValue, psTemplate->ui32DataSize);
	}
	if (psTemplate->pui32SubroutineFunctionIds != nullptr && psTemplate->ui32SubroutineFunctionCount != 0)
	{
		const size_t uSize = psTemplate->ui32SubroutineFunctionCount * sizeof(uint32_t);
		psRecord->pui32SubroutineFunctionIds = static_cast<uint32_t *>(malloc(uSize));
		if (psRecord->pui32SubroutineFunctionIds == nullptr)
		{
			free(psRecord->pvConstantValue);
			free(psRecord);
			return CountListInternalError(psList);
		}
		memcpy(psRecord->pui32SubroutineFunctionIds, psTemplate->pui32SubroutineFunctionIds, uSize);
	}
	else
	{
		// Keeps the count from describing a list that was not copied.
		psRecord->ui32SubroutineFunctionCount = 0;
	}
	if (!CopyTypeQualifierLists(&psRecord->sType, &psTemplate->sType))
	{
		free(psRecord->pvConstantValue);
		free(psRecord->pui32SubroutineFunctionIds);
		free(psRecord);
		return CountListInternalError(psList);
	}
	// On success the table holds the record and frees it through ReleaseVariableSymbol. On failure
	// it still belongs to this function, which has to release it with all its copied lists.
	if (!AddSymbol(psTable, pszName, psRecord, sizeof(GLSLVariableSymbol), bAllowExisting, pui32Id,
	               ReleaseVariableSymbol))
	{
		ReleaseVariableSymbol(psRecord);
		if (pui32Id != nullptr)
		{
			*pui32Id = 0;
		}
		return CountListInternalError(psList);
	}
	return true;
}

namespace
{

/* A variable of one type specifier and at most one array dimension (size 0:
 * no array, -1: implicitly sized). */
bool AddSimpleVariable(GLSLMessageList *psList, GLSLSymbolTable *psTable, const char *pszName, int32_t i32ArraySize,
                       uint32_t ui32BuiltInId, uint32_t eTypeSpecifier, uint32_t eStorageQualifier, uint32_t ePrecision,
                       uint32_t eLValueState, bool bAllowExisting, uint32_t *pui32Id)
{
	GLSLVariableSymbol sRecord;
	InitFullySpecifiedType(&sRecord);
	sRecord.ui32BuiltInVariableId = ui32BuiltInId;
	sRecord.sType.eTypeSpecifier = eTypeSpecifier;
	sRecord.sType.eStorageQualifier = eStorageQualifier;
	sRecord.sType.ePrecision = ePrecision;
	sRecord.eLValueState = eLValueState;
	// A local array is enough, because AddVariableSymbol copies the type's lists before it
	// returns. Size 4 gives one dimension {4}, the sized state and outer size 4; size -1 gives one
	// dimension {-1}, the implicit state, and the outer size keeps its initial -1.
	int32_t ai32Sizes[1] = {i32ArraySize};
	if (i32ArraySize == 0)
	{
		sRecord.eArrayState = GLSL_ARRAY_STATE_NONE;
	}
	else
	{
		sRecord.sType.ui32ArrayDimensionCount = 1;
		sRecord.sType.pi32ArraySizes = ai32Sizes;
		if (i32ArraySize > 0)
		{
			sRecord.eArrayState = GLSL_ARRAY_STATE_SIZED;
			sRecord.i32OuterArraySize = i32ArraySize;
		}
		else if (i32ArraySize == -1)
		{
			sRecord.eArrayState = GLSL_ARRAY_STATE_IMPLICIT;
		}
	}
	return AddVariableSymbol(psList, psTable, pszName, &sRecord, bAllowExisting, pui32Id);
}

} // namespace

// The symbol is read-only and shared: declaring the same name again in the scope yields the first
// symbol, whatever type is passed the second time.
bool DeclareSimpleVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                           int32_t i32ArraySize, uint32_t ui32BuiltInId, uint32_t eTypeSpecifier,
                           uint32_t eStorageQualifier, uint32_t ePrecision, uint32_t *pui32Id)
{
	return AddSimpleVariable(CompileMessageList(psPrivate), psTable, pszName, i32ArraySize, ui32BuiltInId,
	                         eTypeSpecifier, eStorageQualifier, ePrecision, GLSL_LVALUE_READ_ONLY, true, pui32Id);
}

// The type word is the array size: 0 declares no array, 4 an array of four. Values above INT32_MAX
// are refused, which includes the bit pattern of -1, so an implicitly sized array cannot be
// declared here.
bool AddBuiltinSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                      uint32_t ui32TypeWord, uint32_t ui32BuiltInId, uint32_t ui32DeclarationWord0,
                      uint32_t ui32DeclarationWord1, uint32_t ui32OverrideWord, uint32_t *pui32Id)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	/* The words come from start-up rows and saved translations: a word this
	 * front end has no meaning for is refused, never stored. */
	if (pszName == nullptr || ui32TypeWord > static_cast<uint32_t>(INT32_MAX) ||
	    ui32DeclarationWord0 >= GLSL_TYPE_SPECIFIER_COUNT || ui32DeclarationWord1 == GLSL_STORAGE_INVALID ||
	    ui32DeclarationWord1 >= GLSL_STORAGE_QUALIFIER_COUNT || ui32OverrideWord > GLSL_PRECISION_HIGH)
	{
		ReportErrorNoLocation(psList, "internal error: built-in symbol '%s' has an unknown declaration (%u %u %u %u)",
		                      pszName != nullptr ? pszName : "", ui32TypeWord, ui32DeclarationWord0,
		                      ui32DeclarationWord1, ui32OverrideWord);
		return CountListInternalError(psList);
	}
	const uint32_t eLValueState =
		IsReadOnlyStorage(ui32DeclarationWord1) ? GLSL_LVALUE_READ_ONLY : GLSL_LVALUE_WRITABLE;
	// Sharing is off, so no existing entry is looked up first and a repeated name is left to
	// AddSymbol.
	return AddSimpleVariable(psList, psTable, pszName, static_cast<int32_t>(ui32TypeWord), ui32BuiltInId,
	                         ui32DeclarationWord0, ui32DeclarationWord1, ui32OverrideWord, eLValueState, false,
	                         pui32Id);
}

// A nonzero ui8Flag lets a name the scope already holds be shared instead of added.
bool AddSymbolFromRecord(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                         const GLSLVariableSymbol *psTemplate, uint8_t ui8Flag, uint32_t *pui32Id)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	if (pszName == nullptr || psTemplate == nullptr || psTemplate->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return CountListInternalError(psList);
	}
	return AddVariableSymbol(psList, psTable, pszName, psTemplate, ui8Flag != 0, pui32Id);
}

// The constant's value is the index of its name in kStandards, so itu_709 becomes 2. Repeated uses
// share one symbol, whose id is stored in the returned node.
GLSLSyntaxNode *DeclareYuvCscStandardConstant(GLSLParseContext *psContext, const GLSLToken *psToken)
{
	GLSLSyntaxNode *psNode = CreateSyntaxNode(psContext, GLSL_NODE_SYMBOL, psToken);
	if (psNode == nullptr)
	{
		return nullptr;
	}
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	static const char *const kStandards[] = {"itu_601", "itu_601_full_range", "itu_709"};
	int32_t i32Value = -1;
	for (int32_t i = 0; i < 3; i++)
	{
		// A missing token or text matches nothing and leaves -1, so past the check below
		// psToken->pszText can be used without another test.
		if (psToken != nullptr && psToken->pszText != nullptr && strcmp(psToken->pszText, kStandards[i]) == 0)
		{
			i32Value = i;
		}
	}
	if (i32Value < 0)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	GLSLVariableSymbol sRecord;
	InitFullySpecifiedType(&sRecord);
	sRecord.sType.eStorageQualifier = GLSL_STORAGE_CONST;
	sRecord.sType.ePrecision = GLSL_PRECISION_NONE;
	// Must stay equal to GLSL_TYPE_YUVCSCSTANDARDEXT if rows of the type table move.
	sRecord.sType.eTypeSpecifier = 85; /* yuvCscStandardEXT */
	sRecord.eArrayState = GLSL_ARRAY_STATE_NONE;
	sRecord.eLValueState = GLSL_LVALUE_READ_ONLY;
	sRecord.ui32DataSize = sizeof(i32Value);
	// Points at a local, which is fine because the value is duplicated during the call. The
	// duplication also needs the nonzero ui32DataSize set above.
	sRecord.pvConstantValue = &i32Value;
	if (!AddVariableSymbol(CompileMessageList(psPrivate), psContext->psProgramTable, psToken->pszText, &sRecord, true,
	                       &psNode->ui32SymbolId))
	{
		return nullptr;
	}
	return psNode;
}

void AppendPrecisionSuffix(GLSLMessageList *psList, InfoLog *psLog, uint32_t ePrecision)
{
	// Indexed by precision id, so the order has to follow those ids.
	static const char *const kSuffixes[] = {"", "_low", "_med", "_high"};
	if (ePrecision > GLSL_PRECISION_HIGH)
	{
		CountListInternalError(psList);
		return;
	}
	if (ePrecision != GLSL_PRECISION_NONE)
	{
		InfoLogPrintf(psLog, "%s", kSuffixes[ePrecision]);
	}
}

// Copies up to the first '@': "foo@12" gives "foo", and a name without '@' is copied whole.
// pszDest needs room for the base name and its terminator and must not overlap pszName.
char *CopyBaseName(const char *pszName, char *pszDest)
{
	const char *pszAt = strchr(pszName, '@');
	const size_t uLength = pszAt != nullptr ? static_cast<size_t>(pszAt - pszName) : strlen(pszName);
	memcpy(pszDest, pszName, uLength);
	pszDest[uLength] = '\0';
	return pszDest;
}

const char *GetBlockStorageKeyword(GLSLCompilerPrivateState *psPrivate, uint32_t eStorageQualifier)
{
	// The bare numbers are GLSLStorageQualifier ids and must change with that enum. The results
	// are string literals, not to be freed.
	switch (eStorageQualifier)
	{
	// GLSL_STORAGE_INVALID yields no keyword and is not counted as an error, unlike the ids that
	// reach the default case.
	case 0:
		return "";
	case 4:
		return "__pixel_localEXT";
	case 5:
		return "__pixel_localinEXT";
	case 6:
		return "__pixel_localoutEXT";
	case GLSL_STORAGE_UNIFORM:
		return "uniform";
	case GLSL_STORAGE_BUFFER:
		return "buffer";
	case 10:
	case 16:
		return "out";
	case 11:
	case 14:
	case 15:
	case 17:
		return "in";
	// Both patch directions give the same word; in or out is not part of it.
	case 18:
	case 19:
		return "patch";
	default:
		CountInternalError(psPrivate);
		return "";
	}
}

// The returned pointer holds only until the next append, since growing the array may move it. On
// failure the list and its count are as before.
GLSLStructMember *AppendMemberRecord(uint32_t *pui32MemberCount, GLSLStructMember **ppsMembers, const char *pszName)
{
	const size_t uLength = strlen(pszName);
	char *pszCopy = static_cast<char *>(malloc(uLength + 1));
	if (pszCopy == nullptr)
	{
		return nullptr;
	}
	memcpy(pszCopy, pszName, uLength + 1);
	GLSLStructMember *psMembers =
		static_cast<GLSLStructMember *>(realloc(*ppsMembers, (*pui32MemberCount + 1u) * sizeof(GLSLStructMember)));
	// A failed realloc leaves the old block alive and *ppsMembers still pointing to it, so only
	// the name copy is freed.
	if (psMembers == nullptr)
	{
		free(pszCopy);
		return nullptr;
	}
	*ppsMembers = psMembers;
	GLSLStructMember *psMember = &psMembers[(*pui32MemberCount)++];
	// Grown memory is uninitialized; zeroing it gives FreeStructSymbol null pointers for lists
	// that are never filled.
	memset(psMember, 0, sizeof(*psMember));
	psMember->pszName = pszCopy;
	return psMember;
}

/* Whether entry ui32Entry of the set is the name. */
static bool IsNameSetEntry(const GLSLNameSet *psSet, uint32_t ui32Entry, uint32_t ui32Hash, const char *pszName,
                           uint32_t ui32Length)
{
	if (psSet->pui32Hashes[ui32Entry] != ui32Hash)
	{
		return false;
	}
	const GLSLToken *psToken = &psSet->psTokens[psSet->pui32TokenIndexes[ui32Entry]];
	// ui32TextSize includes the terminator: "abc" has length 3 and matches a token of size 4. The
	// comparison covers the terminator too.
	return psToken->ui32TextSize == ui32Length + 1 && psToken->pszText != nullptr &&
	       memcmp(psToken->pszText, pszName, ui32Length + 1) == 0;
}

bool IsNameInList(const GLSLNameSet *psSet, const char *pszName)
{
	const uint32_t ui32Length = static_cast<uint32_t>(strlen(pszName));
	const uint32_t ui32Hash = SymbolNameHash(pszName, ui32Length);
	// A set without a slot array is searched entry by entry.
	if (psSet->pui32Slots == nullptr)
	{
		for (uint32_t i = 0; i < psSet->ui32Count; i++)
		{
			if (IsNameSetEntry(psSet, i, ui32Hash, pszName, ui32Length))
			{
				return true;
			}
		}
		return false;
	}
	const uint32_t ui32Mask = (1u << psSet->ui32SlotBits) - 1u;
	// Linear probing over a power-of-two table: with 4 slot bits the mask is 15, and slot 15 is
	// followed by slot 0. A slot holds the entry index plus one, so 0 means empty. A miss ends
	// only at an empty slot, so the table must never be completely full.
	for (uint32_t ui32Slot = NameSetSlot(ui32Hash, psSet->ui32SlotBits); psSet->pui32Slots[ui32Slot] != 0;
	     ui32Slot = (ui32Slot + 1u) & ui32Mask)
	{
		if (IsNameSetEntry(psSet, psSet->pui32Slots[ui32Slot] - 1u, ui32Hash, pszName, ui32Length))
		{
			return true;
		}
	}
	return false;
}

// Accepts null. Member names and type lists go first, because they are reached through the member
// array.
void FreeStructSymbol(void *pvData)
{
	GLSLStructSymbol *psStruct = static_cast<GLSLStructSymbol *>(pvData);
	if (psStruct == nullptr)
	{
		return;
	}
	for (uint32_t i = 0; i < psStruct->ui32MemberCount; i++)
	{
		free(psStruct->psMembers[i].pszName);
		FreeTypeQualifierLists(&psStruct->psMembers[i].sVariable.sType);
	}
	free(psStruct->psMembers);
	free(psStruct->psLayoutEntries);
	free(psStruct);
}

void ReleaseFunctionSymbol(void *pvData)
{
	GLSLFunctionSymbol *psFunction = static_cast<GLSLFunctionSymbol *>(pvData);
	if (psFunction == nullptr)
	{
		return;
	}
	free(psFunction->pszName);
	FreeTypeQualifierLists(&psFunction->sReturnType);
	// The parameter count may be nonzero while the type array is absent, hence the test before the
	// loop.
	if (psFunction->psParameterTypes != nullptr)
	{
		for (uint32_t i = 0; i < psFunction->ui32ParameterCount; i++)
		{
			FreeTypeQualifierLists(&psFunction->psParameterTypes[i]);
		}
	}
	free(psFunction->psParameterTypes);
	// These arrays hold ids only; the symbols they refer to are left alone.
	free(psFunction->pui32ParameterIds);
	free(psFunction->pui32FunctionIds);
	free(psFunction->pui32SubroutineTypeIds);
	free(psFunction->pui32CalledIds);
	free(psFunction);
}
