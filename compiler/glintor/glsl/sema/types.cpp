/*
 * Handles the lists a full GLSL type owns, decides which implicit conversions exist, sizes types
 * in bytes, compares types and releases symbol records. The array sizes, layout entries and
 * subroutine ids are separate heap blocks, so a type copied by plain assignment still shares them
 * until CopyTypeQualifierLists gives it its own. Conversion takes two steps:
 * ImplicitConversionMask turns language version and extensions into permission bits, and
 * CanConvertType checks one pair of types against them. Struct questions go through the program
 * symbol table, where a struct is known by its symbol id.
 */
#include "glsl/sema/types.h"

#include <cstdlib>
#include <cstring>

#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/version_gating.h"

/* Copies an array of ui32Count elements; an empty list gives NULL. */
template <typename T>
static bool CopyList(T **ppDest, uint32_t *pui32DestCount, const T *pSource, uint32_t ui32Count)
{
	*ppDest = nullptr;
	*pui32DestCount = 0;
	// A count with a NULL source also ends as an empty list, so pointer and count stay consistent.
	// The old destination pointer has already been overwritten without being freed; a caller that
	// owned that block must free it beforehand.
	if (ui32Count == 0 || pSource == nullptr)
	{
		return true;
	}
	T *pCopy = static_cast<T *>(malloc(ui32Count * sizeof(T)));
	if (pCopy == nullptr)
	{
		// The destination is NULL with count 0 here, so freeing it after a failure does nothing.
		return false;
	}
	memcpy(pCopy, pSource, ui32Count * sizeof(T));
	*ppDest = pCopy;
	*pui32DestCount = ui32Count;
	return true;
}

// Pointer and count are reset together, so a repeated call is harmless and no loop can walk freed
// sizes.
void FreeTypeArraySizes(GLSLFullySpecifiedType *psType)
{
	free(psType->pi32ArraySizes);
	psType->pi32ArraySizes = nullptr;
	psType->ui32ArrayDimensionCount = 0;
}

void FreeTypeLayoutEntries(GLSLFullySpecifiedType *psType)
{
	free(psType->psLayoutEntries);
	psType->psLayoutEntries = nullptr;
	psType->ui32LayoutEntryCount = 0;
}

void FreeTypeSubroutineList(GLSLFullySpecifiedType *psType)
{
	free(psType->pui32SubroutineTypeIds);
	psType->pui32SubroutineTypeIds = nullptr;
	psType->ui32SubroutineTypeCount = 0;
}

void FreeTypeQualifierLists(GLSLFullySpecifiedType *psType)
{
	FreeTypeArraySizes(psType);
	FreeTypeLayoutEntries(psType);
	FreeTypeSubroutineList(psType);
}

bool CopyTypeArraySizes(GLSLFullySpecifiedType *psDest, const GLSLFullySpecifiedType *psSource)
{
	return CopyList(&psDest->pi32ArraySizes, &psDest->ui32ArrayDimensionCount, psSource->pi32ArraySizes,
	                psSource->ui32ArrayDimensionCount);
}

bool CopyTypeLayoutEntries(GLSLFullySpecifiedType *psDest, const GLSLFullySpecifiedType *psSource)
{
	return CopyList(&psDest->psLayoutEntries, &psDest->ui32LayoutEntryCount, psSource->psLayoutEntries,
	                psSource->ui32LayoutEntryCount);
}

bool CopyTypeSubroutineList(GLSLFullySpecifiedType *psDest, const GLSLFullySpecifiedType *psSource)
{
	return CopyList(&psDest->pui32SubroutineTypeIds, &psDest->ui32SubroutineTypeCount, psSource->pui32SubroutineTypeIds,
	                psSource->ui32SubroutineTypeCount);
}

bool CopyTypeQualifierLists(GLSLFullySpecifiedType *psDest, const GLSLFullySpecifiedType *psSource)
{
	/* The destination may still point at the source's lists (a record copy),
	 * so nothing it holds is freed here: each list is replaced by a copy. */
	const GLSLFullySpecifiedType sSource = *psSource;
	if (!CopyTypeArraySizes(psDest, &sSource))
	{
		// The lists not yet copied may still be the source's blocks. Dropping them without freeing
		// keeps a later release of the destination from freeing memory the source owns.
		psDest->psLayoutEntries = nullptr;
		psDest->ui32LayoutEntryCount = 0;
		psDest->pui32SubroutineTypeIds = nullptr;
		psDest->ui32SubroutineTypeCount = 0;
		return false;
	}
	if (!CopyTypeLayoutEntries(psDest, &sSource))
	{
		// The array sizes are already a private copy and must be freed, while the subroutine list
		// may still be shared and is only forgotten. The layout list was emptied by its failed
		// copy.
		FreeTypeArraySizes(psDest);
		psDest->pui32SubroutineTypeIds = nullptr;
		psDest->ui32SubroutineTypeCount = 0;
		return false;
	}
	if (!CopyTypeSubroutineList(psDest, &sSource))
	{
		FreeTypeArraySizes(psDest);
		FreeTypeLayoutEntries(psDest);
		return false;
	}
	return true;
}

// Returns the first match in list order, or NULL. The result points into the caller's array and is
// good only as long as that array. With bOnlySet, entries whose ui8Set is 0 are passed over.
const GLSLLayoutEntry *FindLayoutQualifierEntry(uint32_t eLayoutId, uint32_t ui32EntryCount,
                                                const GLSLLayoutEntry *psEntries, bool bOnlySet)
{
	for (uint32_t i = 0; psEntries != nullptr && i < ui32EntryCount; i++)
	{
		if (psEntries[i].eLayoutId == eLayoutId && (!bOnlySet || psEntries[i].ui8Set != 0))
		{
			return &psEntries[i];
		}
	}
	return nullptr;
}

// Both ends are inclusive. The family tests below depend on the enumerators of a family being
// contiguous and in order, so a type inserted between them changes the conversion rules.
static bool InRange(uint32_t eType, uint32_t eFirst, uint32_t eLast)
{
	return eType >= eFirst && eType <= eLast;
}

static bool IsDoubleFamily(uint32_t eType) { return InRange(eType, GLSL_TYPE_DOUBLE, GLSL_TYPE_DVEC4); }
static bool IsFloatFamily(uint32_t eType) { return InRange(eType, GLSL_TYPE_FLOAT, GLSL_TYPE_VEC4); }
static bool IsIntFamily(uint32_t eType) { return InRange(eType, GLSL_TYPE_INT, GLSL_TYPE_IVEC4); }
static bool IsUintFamily(uint32_t eType) { return InRange(eType, GLSL_TYPE_UINT, GLSL_TYPE_UVEC4); }

bool CanConvertType(uint32_t eSource, uint32_t eTarget, uint32_t ui32ConversionMask)
{
	// Identical types match even with an empty mask or a specifier outside the table, since this
	// comes before both checks.
	if (eSource == eTarget)
	{
		return true;
	}
	if (ui32ConversionMask == 0 || eSource >= GLSL_TYPE_SPECIFIER_COUNT || eTarget >= GLSL_TYPE_SPECIFIER_COUNT)
	{
		return false;
	}
	const GLSLTypeSpecifierInfo &sSource = TypeInfo(eSource);
	const GLSLTypeSpecifierInfo &sTarget = TypeInfo(eTarget);
	// Conversion changes the base type but not the shape: an ivec3 can become a vec3, never a
	// vec4.
	if (sSource.ui8ComponentCount != sTarget.ui8ComponentCount || sSource.ui8ColumnCount != sTarget.ui8ColumnCount)
	{
		return false;
	}

	// Holds the one permission bit this pair needs; 0 means no such conversion exists under any
	// mask. For int to uint it is GLSL_CONVERT_INT_TO_UINT, while uint to int gives 0.
	uint32_t ui32Needed;
	if (IsIntFamily(eSource))
	{
		ui32Needed = IsFloatFamily(eTarget)  ? GLSL_CONVERT_INT_TO_FLOAT
		           : IsUintFamily(eTarget)   ? GLSL_CONVERT_INT_TO_UINT
		           : IsDoubleFamily(eTarget) ? GLSL_CONVERT_INT_TO_DOUBLE
		                                     : 0;
	}
	else if (IsUintFamily(eSource))
	{
		ui32Needed = IsFloatFamily(eTarget)  ? GLSL_CONVERT_UINT_TO_FLOAT
		           : IsDoubleFamily(eTarget) ? GLSL_CONVERT_UINT_TO_DOUBLE
		                                     : 0;
	}
	else if (IsFloatFamily(eSource))
	{
		ui32Needed = IsDoubleFamily(eTarget) ? GLSL_CONVERT_FLOAT_TO_DOUBLE : 0;
	}
	else if (InRange(eSource, GLSL_TYPE_FIRST_DMAT, GLSL_TYPE_LAST_MAT))
	{
		ui32Needed = InRange(eTarget, GLSL_TYPE_FIRST_DMAT, GLSL_TYPE_LAST_DMAT) ? GLSL_CONVERT_FLOAT_TO_DOUBLE : 0;
	}
	else
	{
		// Scalar and vector doubles land here, so they never convert implicitly to another type.
		ui32Needed = 0;
	}
	return ui32Needed != 0 && (ui32ConversionMask & ui32Needed) != 0;
}

uint32_t ImplicitConversionMask(GLSLParseContext *psContext)
{
	const GLSLCompilerContext *psCompiler = psContext->psCompilerContext;
	const uint32_t ui32Version = psContext->ui32LanguageVersion;
	// Relaxed rules replace the language's own table row with a word built from version 110.
	const uint32_t ui32Word = psCompiler->bRelaxedVersionRules ? GLSL_VERSION_WORD(110, 0, 0)
	                                                           : VersionRowWord(psCompiler->eLanguage, GLSL_ROW_IMPLICIT_CONVERSIONS);
	const bool bConversions = IsAvailabilityUsable(GetVersionAvailability(ui32Version, psCompiler->ui32ContextVersion, ui32Word));
	const bool bDoubles = IsDoubleSupported(psContext);
	// The extension is consulted only when the version row does not already grant the conversion.
	const bool bIntToUint = IsVersionRowAvailable(psContext, GLSL_ROW_INT_TO_UINT_CONVERSION) ||
	                        TestAndMarkExtension(GLSL_EXT_ARB_GPU_SHADER5, &psContext->sExtensions);
	const uint32_t ui32IntToUint = bIntToUint ? GLSL_CONVERT_INT_TO_UINT : 0;

	uint32_t ui32Mask;
	if (!bConversions)
	{
		// Without general conversions, int to uint and float to double can still be granted, each
		// by its own test.
		ui32Mask = ui32IntToUint | (bDoubles ? GLSL_CONVERT_FLOAT_TO_DOUBLE : 0);
	}
	else if (bDoubles)
	{
		ui32Mask = GLSL_CONVERT_INT_TO_FLOAT | GLSL_CONVERT_INT_TO_DOUBLE | ui32IntToUint | GLSL_CONVERT_FLOAT_TO_DOUBLE;
		// Conversions from uint need version 130 as well. Without doubles, version 120 gets int to
		// float here, and 130 adds uint to float.
		if (ui32Version >= 130)
		{
			ui32Mask |= GLSL_CONVERT_UINT_TO_FLOAT | GLSL_CONVERT_UINT_TO_DOUBLE;
		}
	}
	else
	{
		ui32Mask = GLSL_CONVERT_INT_TO_FLOAT | ui32IntToUint;
		if (ui32Version >= 130)
		{
			ui32Mask |= GLSL_CONVERT_UINT_TO_FLOAT;
		}
	}

	if (TestAndMarkExtension(GLSL_EXT_EXT_SHADER_IMPLICIT_CONVERSIONS, &psContext->sExtensions))
	{
		// Added on top of whatever the version gave, so the extension can only widen the mask.
		ui32Mask |= GLSL_CONVERT_INT_TO_FLOAT | GLSL_CONVERT_UINT_TO_FLOAT | GLSL_CONVERT_INT_TO_UINT;
	}
	return ui32Mask;
}

// Returns 0 on failure, and also for an array with an unsized inner dimension, so 0 alone does not
// prove an error.
uint32_t TypeSizeInBytes(GLSLParseContext *psContext, const GLSLFullySpecifiedType *psType, bool bIncludeArrays)
{
	GLSLCompilerPrivateState *psState = ParsePrivateState(psContext);
	if (psType->eTypeSpecifier == GLSL_TYPE_INVALID || psType->eTypeSpecifier >= GLSL_TYPE_SPECIFIER_COUNT)
	{
		CountInternalError(psState);
		return 0;
	}

	uint32_t ui32Size;
	if (psType->eTypeSpecifier == GLSL_TYPE_STRUCT)
	{
		const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(
			LookupSymbol(psState, psContext->psProgramTable, psType->ui32NamedTypeId, true, GLSL_SYMBOL_STRUCT));
		if (psStruct == nullptr)
		{
			// LookupSymbol has already counted the internal error for a miss or a wrong kind.
			return 0;
		}
		ui32Size = psStruct->ui32SizeInBytes;
	}
	else
	{
		ui32Size = TypeInfo(psType->eTypeSpecifier).ui8SizeInBytes;
	}

	// The product is taken only when the outermost size is known. With a 16-byte element, [2][3]
	// gives 16 * 2 * 3 = 96 and [2][] gives 0, while an unsized outermost dimension leaves the
	// element size of 16.
	if (bIncludeArrays && psType->ui32ArrayDimensionCount != 0 && psType->pi32ArraySizes[0] > 0)
	{
		for (uint32_t i = 0; i < psType->ui32ArrayDimensionCount; i++)
		{
			/* An unsized inner dimension leaves no size to give. */
			const int32_t i32Dimension = psType->pi32ArraySizes[i];
			ui32Size *= i32Dimension > 0 ? static_cast<uint32_t>(i32Dimension) : 0;
		}
	}
	return ui32Size;
}

// Compares specifiers, and struct identity for structs; array sizes and qualifiers play no part.
bool SameType(GLSLParseContext *psContext, const GLSLFullySpecifiedType *psA, const GLSLFullySpecifiedType *psB)
{
	if (psA->eTypeSpecifier != psB->eTypeSpecifier)
	{
		return false;
	}
	return psA->eTypeSpecifier != GLSL_TYPE_STRUCT || SameStructType(psContext, psA, psB);
}

/* A struct variant stands for its base definition. */
static uint32_t StructRepresentative(GLSLSymbolTable *psTable, uint32_t ui32Id)
{
	const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32Id));
	if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT)
	{
		return 0;
	}
	// Follows one link only, so a variant must name its base directly and not another variant.
	return psStruct->ui32BaseDefinitionId != 0 ? psStruct->ui32BaseDefinitionId : ui32Id;
}

bool SameStructType(GLSLParseContext *psContext, const GLSLFullySpecifiedType *psA, const GLSLFullySpecifiedType *psB)
{
	if (psA->ui32NamedTypeId == psB->ui32NamedTypeId)
	{
		return true;
	}
	const uint32_t ui32A = StructRepresentative(psContext->psProgramTable, psA->ui32NamedTypeId);
	const uint32_t ui32B = StructRepresentative(psContext->psProgramTable, psB->ui32NamedTypeId);
	// The test against 0 keeps two failed lookups from counting as equal. If struct 9 is a variant
	// of 5, ids 9 and 5 both resolve to 5 and match, as do two variants of 5.
	return ui32A != 0 && ui32A == ui32B;
}

// Has the signature of PFN_GLSL_SYMBOL_RELEASE, hence the void pointer. The record owns its
// constant value, function ids, linked name and type lists, so these go before the record itself.
void ReleaseVariableSymbol(void *pvData)
{
	GLSLVariableSymbol *psSymbol = static_cast<GLSLVariableSymbol *>(pvData);
	if (psSymbol != nullptr)
	{
		free(psSymbol->pvConstantValue);
		free(psSymbol->pui32SubroutineFunctionIds);
		free(psSymbol->pszLinkedName);
		FreeTypeQualifierLists(&psSymbol->sType);
		free(psSymbol);
	}
}

void ReleaseCallResultSymbol(void *pvData)
{
	GLSLCallResultSymbol *psSymbol = static_cast<GLSLCallResultSymbol *>(pvData);
	if (psSymbol != nullptr)
	{
		// The record owns copies of all three lists (AddCallResultSymbol).
		FreeTypeQualifierLists(&psSymbol->sType);
		free(psSymbol);
	}
}
