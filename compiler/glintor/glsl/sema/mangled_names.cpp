/*
 * Builds internal symbol names and keeps the symbols filed under them. One writer routine per kind
 * of name serves both measuring and writing, so a measured length matches the text as long as the
 * parse state in between is unchanged. Default precisions live twice: as symbols in the program
 * table, and as a small cache in the parse context that is reloaded after a scope is popped. The
 * declaration functions give the table records of its own: function records are copied deeply
 * first, while variables and parameters are checked and handed to AddVariableSymbol.
 */
#include "glsl/sema/mangled_names.h"

#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_symbols.h"

namespace
{

// GLSL identifiers cannot contain '@', so no declaration in a shader can collide with these
// symbols.
const char kPrecisionModifierPrefix[] = "@precision_modifier@";

/* The source name of a struct type, by the name of its base definition. */
const char *StructTypeName(GLSLSymbolTable *psTable, uint32_t ui32StructId)
{
	const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32StructId));
	// A struct symbol that refers to a base definition takes the name of that definition, so every
	// variant derived from one struct mangles alike. Any other symbol falls back to its own name.
	if (psStruct != nullptr && psStruct->eKind == GLSL_SYMBOL_STRUCT && psStruct->ui32BaseDefinitionId != 0)
	{
		return GetSymbolNameById(psTable, psStruct->ui32BaseDefinitionId);
	}
	return GetSymbolNameById(psTable, ui32StructId);
}

// With type names float and vec3, f(float, vec3[2]) becomes "f@fn@floatvec3[][2]"; with an owner S
// it starts "S_f@method@". The text must depend on the arguments alone, because MangleFunctionName
// runs this twice and sizes the buffer from the first run.
void WriteFunctionName(GLSLNameWriter &sWriter, GLSLSymbolTable *psTable, const char *pszOwner, const char *pszName,
                       uint32_t ui32ParameterCount, const GLSLFullySpecifiedType *psParameterTypes)
{
	if (pszOwner != nullptr)
	{
		sWriter.Append(pszOwner);
		sWriter.Append("_");
		sWriter.Append(pszName);
		sWriter.Append("@method@");
	}
	else
	{
		sWriter.Append(pszName);
		sWriter.Append("@fn@");
	}
	for (uint32_t i = 0; i < ui32ParameterCount; i++)
	{
		const GLSLFullySpecifiedType &sType = psParameterTypes[i];
		sWriter.Append(TypeInfo(sType.eTypeSpecifier).pszName);
		if (sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			// The type name is the same for every struct, so the struct's own name is added to
			// keep overloads on different structs apart.
			const char *pszStruct = StructTypeName(psTable, sType.ui32NamedTypeId);
			if (pszStruct != nullptr)
			{
				sWriter.AppendBaseName(pszStruct);
			}
		}
		if (sType.ui32ArrayDimensionCount != 0)
		{
			// The empty pair marks an array and one sized pair follows per dimension. A missing
			// size list is written as zeros, so one dimension without sizes gives "[][0]".
			sWriter.Append("[]");
			for (uint32_t j = 0; j < sType.ui32ArrayDimensionCount; j++)
			{
				sWriter.Append("[")
					.AppendSigned(sType.pi32ArraySizes != nullptr ? sType.pi32ArraySizes[j] : 0)
					.Append("]");
			}
		}
	}
}

/* Writes the result name; false (nothing written) for a struct without a name. */
bool WriteResultName(GLSLParseContext *psContext, GLSLNameWriter &sWriter, uint32_t eTypeSpecifier,
                     uint32_t ui32StructId)
{
	// This prefix is already in the writer when the struct lookup below fails, which is why
	// ResultTempName empties its buffer on false.
	sWriter.Append("@result_");
	if (eTypeSpecifier == GLSL_TYPE_STRUCT)
	{
		const char *pszStruct = GetSymbolNameById(psContext->psProgramTable, ui32StructId);
		if (pszStruct == nullptr)
		{
			return CountInternalError(ParsePrivateState(psContext));
		}
		sWriter.AppendBaseName(pszStruct);
		sWriter.Append("_struct");
	}
	else
	{
		sWriter.Append(TypeInfo(eTypeSpecifier).pszName);
	}
	// The counter is only read here. ResultTempName advances it, so measuring a name does not use
	// up a number.
	sWriter.Append("@").AppendUnsigned(psContext->ui32ResultCounter);
	return true;
}

/* Cache slot of a type's default precision, or -1 for a type without one. */
int32_t PrecisionCacheSlot(uint32_t eTypeSpecifier)
{
	// Slot 0 is float, 1 is shared by int and uint, 2 is the atomic counter, and opaque types
	// follow from 3 in id order. RefreshDefaultPrecisions writes these slots by the same
	// numbering, so the two must change together.
	switch (eTypeSpecifier)
	{
	case GLSL_TYPE_FLOAT:
		return 0;
	case GLSL_TYPE_INT:
	case GLSL_TYPE_UINT:
		return 1;
	case GLSL_TYPE_ATOMIC_UINT:
		return 2;
	default:
		if (eTypeSpecifier >= GLSL_FIRST_OPAQUE_TYPE && eTypeSpecifier <= GLSL_LAST_OPAQUE_TYPE)
		{
			return static_cast<int32_t>(3 + eTypeSpecifier - GLSL_FIRST_OPAQUE_TYPE);
		}
		return -1;
	}
}

void PrecisionModifierName(char (&acName)[64], uint32_t eTypeSpecifier)
{
	GLSLNameWriter(acName).Append(kPrecisionModifierPrefix).Append(TypeInfo(eTypeSpecifier).pszName);
}

// On entry the pointer is borrowed from another record; on return it is an owned copy or null. It
// is null after a failed allocation too, so releasing the record cannot free the lender's array.
bool CopyOwnedIds(uint32_t **ppui32Ids, uint32_t ui32Count)
{
	if (*ppui32Ids == nullptr || ui32Count == 0)
	{
		*ppui32Ids = nullptr;
		return true;
	}
	uint32_t *pui32Copy = static_cast<uint32_t *>(malloc(ui32Count * sizeof(uint32_t)));
	if (pui32Copy != nullptr)
	{
		memcpy(pui32Copy, *ppui32Ids, ui32Count * sizeof(uint32_t));
	}
	*ppui32Ids = pui32Copy;
	return pui32Copy != nullptr;
}

} /* namespace */

char *MangleFunctionName(GLSLSymbolTable *psTable, const char *pszOwner, const char *pszName,
                         uint32_t ui32ParameterCount, const GLSLFullySpecifiedType *psParameterTypes)
{
	// A writer without a buffer only counts, which gives the exact size for the allocation below.
	GLSLNameWriter sMeasure(nullptr, 0);
	WriteFunctionName(sMeasure, psTable, pszOwner, pszName, ui32ParameterCount, psParameterTypes);
	char *pszMangled = static_cast<char *>(malloc(sMeasure.Length() + 1));
	if (pszMangled == nullptr)
	{
		return nullptr;
	}
	pszMangled[0] = '\0';
	GLSLNameWriter sWriter(pszMangled, sMeasure.Length() + 1);
	WriteFunctionName(sWriter, psTable, pszOwner, pszName, ui32ParameterCount, psParameterTypes);
	return pszMangled;
}

const char *MangleFunctionName(GLSLNameBuffer *psName, GLSLSymbolTable *psTable, const char *pszOwner,
                               const char *pszName, uint32_t ui32ParameterCount,
                               const GLSLFullySpecifiedType *psParameterTypes)
{
	return psName->Build(
		[&](GLSLNameWriter &sWriter)
		{ WriteFunctionName(sWriter, psTable, pszOwner, pszName, ui32ParameterCount, psParameterTypes); });
}

char *MangleSubroutineTypeName(const char *pszName)
{
	static const char kPrefix[] = "@sub_type@";
	const size_t uLength = strlen(pszName);
	// The prefix size already includes a terminator: "foo" needs 10 + 3 + 1 = 14 bytes, which is
	// 11 + 3.
	char *pszMangled = static_cast<char *>(malloc(sizeof(kPrefix) + uLength));
	if (pszMangled != nullptr)
	{
		memcpy(pszMangled, kPrefix, sizeof(kPrefix) - 1);
		memcpy(pszMangled + sizeof(kPrefix) - 1, pszName, uLength + 1);
	}
	return pszMangled;
}

void ResultTempName(GLSLParseContext *psContext, char *pszBuffer, size_t uBufferSize, uint32_t eTypeSpecifier,
                    uint32_t ui32StructId)
{
	if (uBufferSize != 0)
	{
		pszBuffer[0] = '\0';
	}
	GLSLNameWriter sWriter(pszBuffer, uBufferSize);
	if (WriteResultName(psContext, sWriter, eTypeSpecifier, ui32StructId))
	{
		// Advanced only after a name was produced, so successive temporaries differ even when
		// their types are equal.
		psContext->ui32ResultCounter++;
	}
	else if (uBufferSize != 0)
	{
		pszBuffer[0] = '\0';
	}
}

// The length excludes the terminator, so the buffer needs one byte more. Ask before the matching
// ResultTempName call: that call advances the counter, and going from 9 to 10 makes the next name
// longer. Zero means the struct has no name.
uint32_t ResultTempNameLength(GLSLParseContext *psContext, uint32_t eTypeSpecifier, uint32_t ui32StructId)
{
	GLSLNameWriter sMeasure(nullptr, 0);
	return WriteResultName(psContext, sMeasure, eTypeSpecifier, ui32StructId) ? static_cast<uint32_t>(sMeasure.Length())
	                                                                          : 0;
}

// Updates the precision record if the lookup finds one and adds a new one otherwise, then brings
// the type mask, the cache and the seen flag into line with it. A failure returns before any of
// those three change.
bool SetDefaultPrecision(GLSLParseContext *psContext, uint32_t ePrecision, uint32_t eTypeSpecifier)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	char acName[64];
	PrecisionModifierName(acName, eTypeSpecifier);
	uint32_t ui32Id = 0;
	if (FindSymbolByName(psContext->psProgramTable, acName, &ui32Id, true) != nullptr)
	{
		GLSLPrecisionSymbol *psSymbol = static_cast<GLSLPrecisionSymbol *>(
			LookupSymbol(psPrivate, psContext->psProgramTable, ui32Id, true, GLSL_SYMBOL_PRECISION));
		if (psSymbol == nullptr)
		{
			return false;
		}
		psSymbol->ePrecision = ePrecision;
	}
	else
	{
		GLSLPrecisionSymbol *psSymbol = static_cast<GLSLPrecisionSymbol *>(malloc(sizeof(GLSLPrecisionSymbol)));
		if (psSymbol == nullptr)
		{
			return CountInternalError(psPrivate);
		}
		psSymbol->eKind = GLSL_SYMBOL_PRECISION;
		psSymbol->ePrecision = ePrecision;
		psSymbol->eTypeSpecifier = eTypeSpecifier;
		// Once added, the record belongs to the table, which gets the function to release it; on
		// failure it is still owned here.
		if (!AddSymbol(psContext->psProgramTable, acName, psSymbol, sizeof(*psSymbol), true, &ui32Id,
		               ReleasePlainSymbolData))
		{
			free(psSymbol);
			return CountInternalError(psPrivate);
		}
	}
	if (eTypeSpecifier < 256u)
	{
		// One bit per type id: type 37 sets bit 5 of word 1. GetDefaultPrecision uses a clear bit
		// to skip building and looking up a name.
		psContext->aui32PrecisionTypesNamed[eTypeSpecifier / 32u] |= 1u << (eTypeSpecifier % 32u);
	}
	const int32_t i32Slot = PrecisionCacheSlot(eTypeSpecifier);
	// Type id 85 is kept out of the cache here; its precision is recorded only in the symbol.
	if (i32Slot >= 0 && eTypeSpecifier != 85)
	{
		psContext->aeDefaultPrecisions[i32Slot] = ePrecision;
	}
	// From now on GetDefaultPrecision answers from the precision symbols instead of the cache.
	psContext->ui8PrecisionStatementSeen = 1;
	return true;
}

uint32_t GetDefaultPrecision(GLSLParseContext *psContext, uint32_t eTypeSpecifier)
{
	if (psContext->ui8PrecisionStatementSeen)
	{
		// A clear bit proves that no statement named this type. A set bit proves less, since the
		// scope holding the statement may be gone, so the lookup still decides. Ids from 256 up
		// have no bit and always take the lookup.
		if (eTypeSpecifier < 256u &&
		    (psContext->aui32PrecisionTypesNamed[eTypeSpecifier / 32u] & (1u << (eTypeSpecifier % 32u))) == 0)
		{
			return 0;
		}
		char acName[64];
		PrecisionModifierName(acName, eTypeSpecifier);
		const GLSLPrecisionSymbol *psSymbol =
			static_cast<const GLSLPrecisionSymbol *>(FindSymbolByName(psContext->psProgramTable, acName, nullptr, false));
		return psSymbol != nullptr && psSymbol->eKind == GLSL_SYMBOL_PRECISION ? psSymbol->ePrecision : 0;
	}
	const int32_t i32Slot = PrecisionCacheSlot(eTypeSpecifier);
	// Before the first precision statement only float, int, uint and opaque types up to the last
	// sampler can be answered. Anything else, atomic counters included, counts an internal error
	// and yields 0.
	if (i32Slot < 0 || i32Slot == 2 || eTypeSpecifier > GLSL_TYPE_LAST_SAMPLER)
	{
		CountInternalError(ParsePrivateState(psContext));
		return 0;
	}
	return psContext->aeDefaultPrecisions[i32Slot];
}

bool RefreshDefaultPrecisions(GLSLParseContext *psContext)
{
	// The scope must go first, so that the lookups below no longer find precisions set inside it.
	// The cache is reloaded even when the pop reports failure.
	const bool bPopped = PopScope(psContext->psProgramTable);
	psContext->aeDefaultPrecisions[0] = GetDefaultPrecision(psContext, GLSL_TYPE_FLOAT);
	psContext->aeDefaultPrecisions[1] = GetDefaultPrecision(psContext, GLSL_TYPE_INT);
	for (uint32_t eType = GLSL_TYPE_FIRST_SAMPLER; eType <= GLSL_TYPE_LAST_SAMPLER; eType++)
	{
		psContext->aeDefaultPrecisions[3 + eType - GLSL_FIRST_OPAQUE_TYPE] = GetDefaultPrecision(psContext, eType);
	}
	return bPopped;
}

// Adds a deep copy of the record, so the caller keeps ownership of everything psFunction points
// at.
bool DeclareFunctionSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                           const GLSLFunctionSymbol *psFunction, uint32_t *pui32Id)
{
	GLSLFunctionSymbol *psCopy = static_cast<GLSLFunctionSymbol *>(calloc(1, sizeof(GLSLFunctionSymbol)));
	if (psCopy == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	*psCopy = *psFunction;
	if (psCopy->eKind != GLSL_SYMBOL_FUNCTION)
	{
		psCopy->eKind = GLSL_SYMBOL_FUNCTION;
		CountInternalError(psPrivate);
	}
	/* Nothing the copy points at may be shared with the caller's record. */
	psCopy->pszName = nullptr;
	// The structure assignment copied the caller's pointers. They are cleared before anything can
	// fail, because the failure path runs ReleaseFunctionSymbol on this copy.
	psCopy->sReturnType.pi32ArraySizes = nullptr;
	psCopy->sReturnType.psLayoutEntries = nullptr;
	psCopy->sReturnType.ui32LayoutEntryCount = 0;
	psCopy->sReturnType.pui32SubroutineTypeIds = nullptr;
	psCopy->psParameterTypes = nullptr;
	psCopy->ui32ParameterCount = 0;
	// The list of called functions is not carried over; the new symbol starts without calls.
	psCopy->pui32CalledIds = nullptr;
	psCopy->ui32CallCount = 0;

	bool bCopied = true;
	if (psFunction->pszName != nullptr)
	{
		const size_t uLength = strlen(psFunction->pszName);
		psCopy->pszName = static_cast<char *>(malloc(uLength + 1));
		bCopied = psCopy->pszName != nullptr;
		if (bCopied)
		{
			memcpy(psCopy->pszName, psFunction->pszName, uLength + 1);
		}
	}
	bCopied = bCopied && CopyTypeArraySizes(&psCopy->sReturnType, &psFunction->sReturnType) &&
	          CopyTypeSubroutineList(&psCopy->sReturnType, &psFunction->sReturnType);
	// Layout entries of the return type are kept only for subroutine storage and are dropped
	// otherwise.
	if (bCopied && psFunction->sReturnType.eStorageQualifier == GLSL_STORAGE_SUBROUTINE)
	{
		bCopied = CopyTypeLayoutEntries(&psCopy->sReturnType, &psFunction->sReturnType);
	}
	if (bCopied && psFunction->ui32ParameterCount != 0)
	{
		// Zeroed storage leaves null pointers in the elements not reached when a copy stops
		// halfway.
		psCopy->psParameterTypes = static_cast<GLSLFullySpecifiedType *>(
			calloc(psFunction->ui32ParameterCount, sizeof(GLSLFullySpecifiedType)));
		bCopied = psCopy->psParameterTypes != nullptr;
		for (uint32_t i = 0; bCopied && i < psFunction->ui32ParameterCount; i++)
		{
			psCopy->psParameterTypes[i] = psFunction->psParameterTypes[i];
			psCopy->psParameterTypes[i].pi32ArraySizes = nullptr;
			// Parameters keep their array sizes, but not their layout entries or subroutine lists.
			psCopy->psParameterTypes[i].psLayoutEntries = nullptr;
			psCopy->psParameterTypes[i].ui32LayoutEntryCount = 0;
			psCopy->psParameterTypes[i].pui32SubroutineTypeIds = nullptr;
			psCopy->psParameterTypes[i].ui32SubroutineTypeCount = 0;
			psCopy->ui32ParameterCount = i + 1;
			bCopied = CopyTypeArraySizes(&psCopy->psParameterTypes[i], &psFunction->psParameterTypes[i]);
		}
		psCopy->ui32ParameterCount = psFunction->ui32ParameterCount;
	}
	if (bCopied)
	{
		psCopy->pui32ParameterIds = psFunction->pui32ParameterIds;
		psCopy->pui32FunctionIds = psFunction->pui32FunctionIds;
		psCopy->pui32SubroutineTypeIds = psFunction->pui32SubroutineTypeIds;
		// All three calls must run, hence the separate results. Chaining them with && would skip
		// the later ones after a failure and leave borrowed arrays in the copy, which
		// ReleaseFunctionSymbol would then treat as its own.
		const bool bParameters = CopyOwnedIds(&psCopy->pui32ParameterIds, psFunction->ui32ParameterCount);
		const bool bFunctions = CopyOwnedIds(&psCopy->pui32FunctionIds, psFunction->ui32FunctionIdCount);
		const bool bTypes = CopyOwnedIds(&psCopy->pui32SubroutineTypeIds, psFunction->ui32SubroutineTypeCount);
		bCopied = bParameters && bFunctions && bTypes;
	}
	else
	{
		// These still hold the caller's arrays from the structure assignment and must be cleared
		// before the release below.
		psCopy->pui32ParameterIds = nullptr;
		psCopy->pui32FunctionIds = nullptr;
		psCopy->pui32SubroutineTypeIds = nullptr;
	}
	if (!bCopied || !AddSymbol(psTable, pszName, psCopy, sizeof(GLSLFunctionSymbol), false, pui32Id,
	                           ReleaseFunctionSymbol))
	{
		ReleaseFunctionSymbol(psCopy);
		return CountInternalError(psPrivate);
	}
	return true;
}

bool DeclareVariableSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                           const GLSLVariableSymbol *psVariable, bool bAllowExisting, uint32_t *pui32Id)
{
	if (psVariable->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return CountInternalError(psPrivate);
	}
	return AddVariableSymbol(CompileMessageList(psPrivate), psTable, pszName, psVariable, bAllowExisting, pui32Id);
}

bool DeclareParameterSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                            const GLSLVariableSymbol *psVariable, uint32_t *pui32Id)
{
	const GLSLFullySpecifiedType &sType = psVariable->sType;
	// This check and the ones on storage, auxiliary flags and writability only count an internal
	// error and carry on; a record of the wrong kind is the one that is refused.
	if (sType.eParameterDirection < 1 || sType.eParameterDirection > 3)
	{
		CountInternalError(psPrivate);
	}
	switch (sType.eStorageQualifier)
	{
	case GLSL_STORAGE_UNIFORM:
	case GLSL_STORAGE_VERTEX_IN:
	case GLSL_STORAGE_VERTEX_OUT:
	case GLSL_STORAGE_FRAGMENT_IN:
	case 14:
	case 15:
	case 17:
	case GLSL_STORAGE_SUBROUTINE_UNIFORM:
		CountInternalError(psPrivate);
		break;
	default:
		break;
	}
	if (sType.ui32AuxiliaryFlags != 0)
	{
		CountInternalError(psPrivate);
	}
	// Const must go with not writable, and non-const with writable. The two tests are equal
	// exactly when that is broken: a writable const gives true == true, a read-only non-const
	// gives false == false.
	if ((sType.eStorageQualifier == GLSL_STORAGE_CONST) == (psVariable->eLValueState == GLSL_LVALUE_WRITABLE))
	{
		CountInternalError(psPrivate);
	}
	if (psVariable->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return CountInternalError(psPrivate);
	}
	return AddVariableSymbol(CompileMessageList(psPrivate), psTable, pszName, psVariable, false, pui32Id);
}

bool AddClipDistanceMember(GLSLStructSymbol *psStruct, const int32_t *pi32Size)
{
	// Allocated before the member is appended, so running out of memory here leaves the struct
	// unchanged.
	int32_t *pi32Sizes = static_cast<int32_t *>(malloc(sizeof(int32_t)));
	if (pi32Sizes == nullptr)
	{
		return false;
	}
	GLSLStructMember *psMember = AppendMemberRecord(&psStruct->ui32MemberCount, &psStruct->psMembers, "gl_ClipDistance");
	if (psMember == nullptr)
	{
		free(pi32Sizes);
		return false;
	}
	GLSLVariableSymbol &sVariable = psMember->sVariable;
	InitFullySpecifiedType(&sVariable);
	sVariable.sType.ePrecision = GLSL_PRECISION_HIGH;
	sVariable.sType.eTypeSpecifier = GLSL_TYPE_FLOAT;
	pi32Sizes[0] = *pi32Size;
	sVariable.sType.ui32ArrayDimensionCount = 1;
	// The member takes over the allocation; the caller's size is copied, not referenced.
	sVariable.sType.pi32ArraySizes = pi32Sizes;
	sVariable.i32OuterArraySize = *pi32Size;
	// Bit 1 is always set and bit 0 only for a size other than -1: size 4 gives 3, size -1 gives
	// 2.
	sVariable.ui32SizeFlags = 2u + (*pi32Size != -1 ? 1u : 0u);
	return true;
}
