/*
 * Builds struct type symbols, along with the variants of a struct that a declaration's storage and
 * layout call for. DeclareStructType takes a struct id, finds the base definition through the
 * name, and hands back the base itself, a matching variant made earlier, or a new variant whose
 * members, nested structs included, take on the given storage and layout. Records added here are
 * copies that the symbol table owns, so a caller's record stays its own. The base's variant count
 * is the shared state: it numbers new variants and bounds the search for old ones.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/irgen/value_format.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/parser.h"
#include "glsl/scan/token.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/version_gating.h"

// Formats into a buffer of the exact size: a first pass without a buffer yields the length, a
// second writes the text. The caller owns the result and releases it with free(). Null means a
// formatting error or exhausted memory.
char *FormatNewName(const char *pszFormat, ...)
{
	va_list vaArgs;
	va_start(vaArgs, pszFormat);
	const int iLength = vsnprintf(nullptr, 0, pszFormat, vaArgs);
	va_end(vaArgs);
	if (iLength < 0)
	{
		return nullptr;
	}
	char *pszName = static_cast<char *>(malloc(static_cast<size_t>(iLength) + 1));
	if (pszName != nullptr)
	{
		// The measuring pass used up the argument list, so it has to be started afresh.
		va_start(vaArgs, pszFormat);
		vsnprintf(pszName, static_cast<size_t>(iLength) + 1, pszFormat, vaArgs);
		va_end(vaArgs);
	}
	return pszName;
}

namespace
{

/* "<base>@<n>@struct_def": the name of a struct's variant n. */
const char *VariantName(GLSLNameBuffer *psName, const char *pszName, int iBaseLength, uint32_t ui32Variant)
{
	// With a base length of 5, "Light@@struct_def" and variant 2 give "Light@2@struct_def".
	return psName->Append(pszName, static_cast<size_t>(iBaseLength))
	    .Append("@")
	    .AppendUnsigned(ui32Variant)
	    .Append("@struct_def")
	    .Text();
}

/* Frees what a struct record owns and the record. */
void FreeStructCopy(GLSLStructSymbol *psStruct)
{
	FreeStructSymbol(psStruct);
}

/* A copy of a struct record that owns its members, their names and lists. */
GLSLStructSymbol *CopyStructRecord(const GLSLStructSymbol *psSource)
{
	GLSLStructSymbol *psCopy = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
	if (psCopy == nullptr)
	{
		return nullptr;
	}
	*psCopy = *psSource;
	// The assignment above left the copy pointing at the source's arrays. Pointers and counts are
	// cleared before anything can fail, because FreeStructCopy would otherwise free memory that
	// still belongs to the source.
	psCopy->ui32MemberCount = 0;
	psCopy->psMembers = nullptr;
	psCopy->ui32LayoutEntryCount = 0;
	psCopy->psLayoutEntries = nullptr;
	if (psSource->ui32LayoutEntryCount != 0)
	{
		psCopy->psLayoutEntries =
			static_cast<GLSLLayoutEntry *>(malloc(psSource->ui32LayoutEntryCount * sizeof(GLSLLayoutEntry)));
		if (psCopy->psLayoutEntries == nullptr)
		{
			FreeStructCopy(psCopy);
			return nullptr;
		}
		memcpy(psCopy->psLayoutEntries, psSource->psLayoutEntries, psSource->ui32LayoutEntryCount * sizeof(GLSLLayoutEntry));
		psCopy->ui32LayoutEntryCount = psSource->ui32LayoutEntryCount;
	}
	if (psSource->ui32MemberCount != 0)
	{
		psCopy->psMembers = static_cast<GLSLStructMember *>(calloc(psSource->ui32MemberCount, sizeof(GLSLStructMember)));
		if (psCopy->psMembers == nullptr)
		{
			FreeStructCopy(psCopy);
			return nullptr;
		}
	}
	for (uint32_t i = 0; i < psSource->ui32MemberCount; i++)
	{
		const GLSLStructMember &sFrom = psSource->psMembers[i];
		GLSLStructMember &sTo = psCopy->psMembers[i];
		sTo = sFrom;
		// The member copy shares these pointers with the source as well, so they are reset before
		// the member is counted. The name and the type's lists are duplicated below; the constant
		// value and the subroutine function ids are not, so the copy goes without them.
		sTo.pszName = nullptr;
		sTo.sVariable.pvConstantValue = nullptr;
		sTo.sVariable.pui32SubroutineFunctionIds = nullptr;
		sTo.sVariable.ui32SubroutineFunctionCount = 0;
		sTo.sVariable.sType.pi32ArraySizes = nullptr;
		sTo.sVariable.sType.psLayoutEntries = nullptr;
		sTo.sVariable.sType.pui32SubroutineTypeIds = nullptr;
		sTo.sVariable.sType.ui32ArrayDimensionCount = 0;
		sTo.sVariable.sType.ui32LayoutEntryCount = 0;
		sTo.sVariable.sType.ui32SubroutineTypeCount = 0;
		// The count grows member by member, so a failure at index 3 releases members 0 to 3 and
		// leaves out those not yet filled in.
		psCopy->ui32MemberCount = i + 1;
		if (sFrom.pszName != nullptr)
		{
			sTo.pszName = strdup(sFrom.pszName);
			if (sTo.pszName == nullptr)
			{
				FreeStructCopy(psCopy);
				return nullptr;
			}
		}
		if (!CopyTypeQualifierLists(&sTo.sVariable.sType, &sFrom.sVariable.sType))
		{
			FreeStructCopy(psCopy);
			return nullptr;
		}
	}
	return psCopy;
}

/* Variants made for a storage share a layout when their entries agree,
 * locations aside. */
bool IsSameVariantLayout(const GLSLStructSymbol *psVariant, uint32_t ui32Count, const GLSLLayoutEntry *psEntries)
{
	if (psVariant->ui32LayoutEntryCount == 0 && ui32Count == 0)
	{
		return true;
	}
	// Equal counts, plus a match for each counted entry of the variant, mean that neither side has
	// an extra one, as long as no id repeats in a list. A variant with location 0 and another
	// entry of value 2 matches a request with location 5 and that same entry: both counts are 1.
	uint32_t ui32VariantCount = 0;
	uint32_t ui32GivenCount = 0;
	for (uint32_t i = 0; i < psVariant->ui32LayoutEntryCount; i++)
	{
		ui32VariantCount += psVariant->psLayoutEntries[i].eLayoutId != GLSL_LAYOUT_LOCATION;
	}
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		ui32GivenCount += psEntries[i].eLayoutId != GLSL_LAYOUT_LOCATION;
	}
	if (ui32VariantCount != ui32GivenCount)
	{
		return false;
	}
	for (uint32_t i = 0; i < psVariant->ui32LayoutEntryCount; i++)
	{
		const GLSLLayoutEntry &sEntry = psVariant->psLayoutEntries[i];
		if (sEntry.eLayoutId == GLSL_LAYOUT_LOCATION)
		{
			continue;
		}
		const GLSLLayoutEntry *psMatch = FindLayoutQualifierEntry(sEntry.eLayoutId, ui32Count, psEntries, false);
		// Values are compared only when the entry is set; two unset entries with the same id agree
		// whatever their values hold.
		if (psMatch == nullptr || psMatch->ui8Set != sEntry.ui8Set ||
		    (sEntry.ui8Set && psMatch->i32Value != sEntry.i32Value))
		{
			return false;
		}
	}
	return true;
}

// The old list is freed before the new one is copied, so psEntries must not point into psType's
// own list.
bool ReplaceLayoutEntries(GLSLFullySpecifiedType *psType, uint32_t ui32Count, const GLSLLayoutEntry *psEntries)
{
	FreeTypeLayoutEntries(psType);
	// A temporary type that merely borrows the entries for the copy call; the cast is needed
	// because the field is not const.
	GLSLFullySpecifiedType sSource{};
	sSource.ui32LayoutEntryCount = ui32Count;
	sSource.psLayoutEntries = const_cast<GLSLLayoutEntry *>(psEntries);
	return CopyTypeLayoutEntries(psType, &sSource);
}

} // namespace

bool IsInOutStorage(uint32_t eStorage)
{
	switch (eStorage)
	{
	case GLSL_STORAGE_VERTEX_OUT: case GLSL_STORAGE_FRAGMENT_IN: case GLSL_STORAGE_GEOMETRY_IN:
	case GLSL_STORAGE_TESS_CONTROL_IN: case GLSL_STORAGE_TESS_CONTROL_OUT: case GLSL_STORAGE_TESS_EVALUATION_IN:
	case GLSL_STORAGE_TESS_CONST_DATA: case GLSL_STORAGE_TESS_EVALUATION_CONST:
		return true;
	default:
		return false;
	}
}

// Multiplies the slots of one element by the array sizes: a row count of 4 with sizes 3 and 2
// gives 24. The result is capped at 0x7FFFFFFF.
uint32_t LocationSlots(GLSLSymbolTable *psTable, const GLSLFullySpecifiedType &sType)
{
	uint64_t ui64Slots = TypeInfo(sType.eTypeSpecifier).ui8RowCount;
	if (sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
	{
		// A struct contributes the count stored in its definition, so a nested variant must be
		// declared before its slots are asked for. An id that does not lead to a struct counts as
		// 0 slots.
		const GLSLStructSymbol *psStruct =
			static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, sType.ui32NamedTypeId));
		ui64Slots = psStruct != nullptr && psStruct->eKind == GLSL_SYMBOL_STRUCT ? psStruct->ui32LocationCount : 0;
	}
	for (uint32_t i = 0; i < sType.ui32ArrayDimensionCount; i++)
	{
		// An unsized dimension leaves the product unchanged, as if its size were 1.
		if (sType.pi32ArraySizes[i] > 0)
		{
			ui64Slots *= static_cast<uint32_t>(sType.pi32ArraySizes[i]);
		}
		// Capping after each dimension keeps the next 64-bit product from overflowing.
		if (ui64Slots > 0x7FFFFFFF)
		{
			return 0x7FFFFFFF;
		}
	}
	return static_cast<uint32_t>(ui64Slots);
}

// Stores a flat copy of the record and leaves pvRecord with the caller. The copy is released by a
// plain free, so memory that its pointers refer to is not released with it.
bool AddSymbolRecordCopy(GLSLMessageList *psList, GLSLSymbolTable *psTable, const char *pszName, const void *pvRecord,
                         uint32_t ui32Size, uint32_t eKind, uint32_t *pui32Id)
{
	*pui32Id = 0;
	void *pvCopy = malloc(ui32Size);
	if (pvCopy == nullptr || ui32Size < sizeof(uint32_t))
	{
		free(pvCopy);
		return CountListInternalError(psList);
	}
	memcpy(pvCopy, pvRecord, ui32Size);
	uint32_t *peKind = static_cast<uint32_t *>(pvCopy);
	// A record of the wrong kind is counted as an internal error, but it is relabelled and still
	// added.
	if (*peKind != eKind)
	{
		*peKind = eKind;
		CountListInternalError(psList);
	}
	if (!AddSymbol(psTable, pszName, pvCopy, ui32Size, false, pui32Id, ReleasePlainSymbolData))
	{
		// A failed AddSymbol leaves the copy with this function. It may also have stored the id of
		// a symbol that already has the name, so the id is cleared too.
		free(pvCopy);
		*pui32Id = 0;
		return CountListInternalError(psList);
	}
	return true;
}

// Adds a deep copy of psStruct, which stays with the caller. The table releases the copy through
// FreeStructSymbol when it is destroyed.
bool AddStructTypeSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszInternalName,
                         const GLSLStructSymbol *psStruct, uint32_t *pui32Id)
{
	*pui32Id = 0;
	GLSLStructSymbol *psCopy = CopyStructRecord(psStruct);
	if (psCopy == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	psCopy->eKind = GLSL_SYMBOL_STRUCT;
	if (!AddSymbol(psTable, pszInternalName, psCopy, sizeof(GLSLStructSymbol), false, pui32Id, FreeStructSymbol))
	{
		FreeStructCopy(psCopy);
		*pui32Id = 0;
		return CountInternalError(psPrivate);
	}
	return true;
}

// Picks the struct definition a declaration should use and returns its id and variant flags. The
// flags stay 0 when the base is used or the id has no name; such an id is passed back unchanged.
bool DeclareStructType(GLSLParseContext *psContext, bool bPlainVariable, uint32_t ui32StructId, uint32_t eStorage,
                       uint32_t ui32AuxiliaryFlags, uint32_t ui32LayoutCount, const GLSLLayoutEntry *psLayout,
                       uint32_t *pui32Id, uint32_t *pui32Flags)
{
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	*pui32Flags = 0;
	const char *pszName = GetSymbolNameById(psTable, ui32StructId);
	if (pszName == nullptr)
	{
		*pui32Id = ui32StructId;
		return true;
	}
	*pui32Id = 0;
	// Cutting at the first '@' lets the id of a base or of a variant lead to the same base:
	// "Light@3@struct_def" and "Light@@struct_def" both shorten to "Light".
	const char *pszAt = strchr(pszName, '@');
	const int iBaseLength = pszAt != nullptr ? static_cast<int>(pszAt - pszName) : static_cast<int>(strlen(pszName));
	GLSLNameBuffer sBaseName;
	const char *pszBaseName = sBaseName.Append(pszName, static_cast<size_t>(iBaseLength)).Append("@@struct_def").Text();
	if (pszBaseName == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	uint32_t ui32BaseId = 0;
	GLSLStructSymbol *psBase =
		static_cast<GLSLStructSymbol *>(FindSymbolByName(psTable, pszBaseName, &ui32BaseId, false));
	if (psBase == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	if (bPlainVariable && eStorage < GLSL_STORAGE_BUFFER && eStorage != GLSL_STORAGE_SHARED)
	{
		*pui32Id = ui32BaseId;
		return true;
	}
	if (psBase->eKind != GLSL_SYMBOL_STRUCT)
	{
		return CountInternalError(psPrivate);
	}

	// Vertex outputs without an output memory mode skip the search, so each such declaration gets
	// a variant of its own.
	const bool bSeparateOutputs = eStorage == GLSL_STORAGE_VERTEX_OUT && !psPrivate->sLayout.ui8OutputMemoryMode;
	if (!bSeparateOutputs)
	{
		// Variants are numbered from 0 without gaps, so a number below the count that cannot be
		// found is an internal error.
		for (uint32_t ui32Variant = 0; ui32Variant < psBase->ui32VariantCount; ui32Variant++)
		{
			GLSLNameBuffer sVariantName;
			const char *pszVariantName = VariantName(&sVariantName, pszName, iBaseLength, ui32Variant);
			uint32_t ui32VariantId = 0;
			const GLSLStructSymbol *psVariant =
				pszVariantName != nullptr ? static_cast<const GLSLStructSymbol *>(
												FindSymbolByName(psTable, pszVariantName, &ui32VariantId, false))
										  : nullptr;
			if (psVariant == nullptr || psVariant->eKind != GLSL_SYMBOL_STRUCT)
			{
				return CountInternalError(psPrivate);
			}
			if (psVariant->eStorageQualifier == eStorage && (psVariant->ui8PlainVariable != 0) == bPlainVariable &&
			    IsSameVariantLayout(psVariant, ui32LayoutCount, psLayout))
			{
				*pui32Id = ui32VariantId;
				*pui32Flags = psVariant->ui32VariantFlags;
				return true;
			}
		}
	}

	GLSLStructSymbol *psVariant = CopyStructRecord(psBase);
	if (psVariant == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	// Releases the working copy on every return below, success included, because
	// AddStructTypeSymbol stores a copy of its own.
	struct VariantOwner
	{
		GLSLStructSymbol *ps;
		~VariantOwner() { FreeStructSymbol(ps); }
	} sOwner{psVariant};

	// Keeps bits 0x04 and 0x10 and drops the rest, so 0x1F becomes 0x14.
	const uint32_t ui32Auxiliary = ui32AuxiliaryFlags & 0x14u;
	const uint32_t ui32VariantFlags = bPlainVariable && eStorage <= GLSL_STORAGE_UNIFORM ? GLSL_STRUCT_VARIANT_PLAIN_VARIABLE
	                                                                                     : GLSL_STRUCT_VARIANT_OTHER;
	psVariant->eStorageQualifier = eStorage;
	psVariant->ui32AuxiliaryFlags = ui32Auxiliary;
	psVariant->ui32VariantFlags = ui32VariantFlags;
	psVariant->ui8PlainVariable = bPlainVariable ? 1 : 0;
	psVariant->ui32BaseDefinitionId = ui32BaseId;
	// Copied from the base, where it counts variants; a variant has none of its own.
	psVariant->ui32VariantCount = 0;
	free(psVariant->psLayoutEntries);
	psVariant->psLayoutEntries = nullptr;
	psVariant->ui32LayoutEntryCount = 0;
	if (ui32LayoutCount != 0)
	{
		psVariant->psLayoutEntries = static_cast<GLSLLayoutEntry *>(malloc(ui32LayoutCount * sizeof(GLSLLayoutEntry)));
		if (psVariant->psLayoutEntries == nullptr)
		{
			return CountInternalError(psPrivate);
		}
		memcpy(psVariant->psLayoutEntries, psLayout, ui32LayoutCount * sizeof(GLSLLayoutEntry));
		psVariant->ui32LayoutEntryCount = ui32LayoutCount;
	}

	// The range test depends on the order of the storage enumerators between these two.
	const bool bLocations = eStorage == GLSL_STORAGE_VERTEX_OUT || eStorage == GLSL_STORAGE_FRAGMENT_IN ||
	                        (eStorage >= GLSL_STORAGE_GEOMETRY_IN && eStorage <= GLSL_STORAGE_TESS_EVALUATION_IN);
	uint32_t ui32Locations = 0;
	for (uint32_t i = 0; i < psVariant->ui32MemberCount; i++)
	{
		GLSLFullySpecifiedType &sType = psVariant->psMembers[i].sVariable.sType;
		sType.eStorageQualifier = eStorage;
		sType.ui32AuxiliaryFlags = ui32Auxiliary;
		if (!ReplaceLayoutEntries(&sType, ui32LayoutCount, psLayout))
		{
			return CountInternalError(psPrivate);
		}
		const uint32_t eBase = TypeInfo(sType.eTypeSpecifier).eBaseType;
		if ((eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_BUFFER) && eBase != GLSL_TYPE_BOOL &&
		    sType.eTypeSpecifier != GLSL_TYPE_STRUCT)
		{
			const bool bKeeps = eStorage == GLSL_STORAGE_UNIFORM && sType.eTypeSpecifier >= GLSL_TYPE_FLOAT &&
			                    sType.eTypeSpecifier <= GLSL_TYPE_VEC4;
			// The precision as declared is kept before it may be raised. In a uniform, the types
			// from GLSL_TYPE_FLOAT to GLSL_TYPE_VEC4 keep theirs; other types reaching this point,
			// and those same types in a buffer, become high precision.
			sType.eDeclaredPrecision = sType.ePrecision;
			if (!bKeeps)
			{
				sType.ePrecision = GLSL_PRECISION_HIGH;
			}
		}
		if (sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			uint32_t ui32MemberId = 0;
			uint32_t ui32MemberFlags = 0;
			// Nested structs get a variant for the same storage and layout. This must come before
			// the LocationSlots call below, which reads the location count through the id replaced
			// here.
			if (!DeclareStructType(psContext, bPlainVariable, sType.ui32NamedTypeId, eStorage, ui32AuxiliaryFlags,
			                       ui32LayoutCount, psLayout, &ui32MemberId, &ui32MemberFlags))
			{
				return false;
			}
			sType.ui32NamedTypeId = ui32MemberId;
			sType.ui32TypeFlags |= ui32MemberFlags;
		}
		ui32Locations += LocationSlots(psTable, sType);
	}
	// For other storages the count copied from the base stays in place.
	if (bLocations)
	{
		psVariant->ui32LocationCount = ui32Locations;
	}

	/* Adding symbols grows the table's entry array; the base record's data
	 * stays where it is. */
	const uint32_t ui32Number = psBase->ui32VariantCount;
	GLSLNameBuffer sVariantName;
	const char *pszVariantName = VariantName(&sVariantName, pszName, iBaseLength, ui32Number);
	uint32_t ui32NewId = 0;
	if (pszVariantName == nullptr || !AddStructTypeSymbol(psPrivate, psTable, pszVariantName, psVariant, &ui32NewId))
	{
		return CountInternalError(psPrivate);
	}
	// Raised only after the symbol was added, which keeps the numbering free of gaps: with a count
	// of 2 the new variant is number 2 and the count becomes 3.
	psBase->ui32VariantCount++;
	*pui32Id = ui32NewId;
	*pui32Flags = ui32VariantFlags;
	return true;
}
