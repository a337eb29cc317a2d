/*
 * Declares the compiler's built-in functions and type constructors in the symbol table. A row from
 * a table is expanded by DeclareFunctionRow, which resolves the placeholders for each type of the
 * set and hands parallel lists of codes to DeclareBuiltInFunction. That decodes one overload at a
 * time, and DeclareOverload enters its result, parameters and mangled function symbol.
 * IsBuiltInAvailable decides whether a group of declarations exists for the shader's version and
 * extensions. A successful check leaves its version word in the private state, and later
 * declarations copy it, so the check has to come just before the declarations it governs.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/builtin_decls/builtin_function_rows.h"
#include "glsl/diagnostics.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/version_gating.h"

namespace
{

// The @ cannot occur in a GLSL identifier, so a result variable never clashes with a name from the
// shader.
const char kReturnValuePrefix[] = "@returnval_";
const uint32_t kBuiltInClassDetail = 2147483647u;

// Gives the owner part of a mangled method name, which keeps a method apart from an ordinary
// function of the same name and parameters. Ordinary functions have no owner and yield null.
const char *MethodOwner(uint32_t eMethodKind)
{
	switch (eMethodKind)
	{
	case GLSL_METHOD_ARRAY:
		return "#array";
	case GLSL_METHOD_VECTOR:
		return "#vector";
	case GLSL_METHOD_MATRIX:
		return "#matrix";
	default:
		return nullptr;
	}
}

/* A variable record of the result or a parameter of a built-in function. */
void InitBuiltInFunctionVariable(GLSLVariableSymbol *psVariable, uint32_t eTypeSpecifier)
{
	InitFullySpecifiedType(psVariable);
	psVariable->eKind = GLSL_SYMBOL_VARIABLE;
	psVariable->sType.eStorageQualifier = GLSL_STORAGE_NONE;
	psVariable->sType.eTypeSpecifier = eTypeSpecifier;
	psVariable->ui32UsageFlags = 0x201u;
	psVariable->eLValueState = GLSL_LVALUE_WRITABLE;
	psVariable->eArrayState = GLSL_ARRAY_STATE_NONE;
	psVariable->i32SourceString = -1;
	psVariable->i32RedeclaredSourceString = -1;
}

// Joins the two parts in the caller's buffer. Callers keep that buffer in scope for as long as
// they use the pointer, and test the result for null before declaring anything with it.
const char *PrefixedName(GLSLNameBuffer *psName, const char *pszPrefix, const char *pszName)
{
	return psName->Append(pszPrefix).Append(pszName).Text();
}

/* The vector of the given scalar family with as many components as eType. */
uint32_t SameSizeVector(uint32_t eScalar, uint32_t eType)
{
	const uint32_t ui32Components = TypeInfo(eType).ui8ColumnCount;
	// Relies on the scalar and its vectors being numbered consecutively. For BT_INT (10) and a
	// vec3 with 3 columns the result is 10 + 2 = 12, which is ivec3. A column count outside 1 to 4
	// gives the scalar itself.
	return eScalar + (ui32Components >= 1 && ui32Components <= 4 ? ui32Components - 1 : 0);
}

/* 0 float, 1 signed, 2 unsigned: the kind of a sampler or image. */
uint32_t OpaqueKind(uint32_t eType)
{
	const char *pszName = TypeInfo(eType).pszName;
	// The kind is read from the start of the type's name, so every dimension and array form of a
	// family matches. Any name without an i or u prefix, a non-opaque type included, counts as
	// float.
	if (strncmp(pszName, "isampler", 8) == 0 || strncmp(pszName, "iimage", 6) == 0)
	{
		return 1;
	}
	if (strncmp(pszName, "usampler", 8) == 0 || strncmp(pszName, "uimage", 6) == 0)
	{
		return 2;
	}
	return 0;
}

// Replaces only the low byte of the code; the direction and array bits above it survive. BT_IVEC
// with the set type vec2 (7) becomes 11, ivec2, and an out marker on the code stays in place. A
// code that already names a concrete type passes through unchanged.
uint32_t ResolveTypeCode(uint32_t ui32Code, uint32_t eSetType)
{
	static const uint32_t aeTexel[3] = {BT_VEC4, BT_IVEC4, BT_UVEC4};
	static const uint32_t aeTexelScalar[3] = {BT_FLOAT, BT_INT, BT_UINT};
	uint32_t eType = ui32Code & 0xFFu;
	switch (eType)
	{
	case BT_X:
		eType = eSetType;
		break;
	case BT_SCALAR:
		eType = TypeInfo(eSetType).eBaseType;
		break;
	case BT_BVEC:
		eType = SameSizeVector(BT_BOOL, eSetType);
		break;
	case BT_IVEC:
		eType = SameSizeVector(BT_INT, eSetType);
		break;
	case BT_UVEC:
		eType = SameSizeVector(BT_UINT, eSetType);
		break;
	case BT_VEC:
		eType = SameSizeVector(BT_FLOAT, eSetType);
		break;
	case BT_DVEC:
		eType = SameSizeVector(BT_DOUBLE, eSetType);
		break;
	case BT_TEXEL:
		eType = aeTexel[OpaqueKind(eSetType)];
		break;
	case BT_TEXEL_SCALAR:
		eType = aeTexelScalar[OpaqueKind(eSetType)];
		break;
	case BT_TRANSPOSE:
	{
		/* Matrices are numbered by columns then rows, 2 to 4 each. */
		const uint32_t eFirst = TypeInfo(eSetType).eBaseType == BT_DOUBLE ? GLSL_TYPE_FIRST_DMAT : GLSL_TYPE_FIRST_MAT;
		const uint32_t ui32Index = eSetType - eFirst;
		// The index is (columns - 2) * 3 + (rows - 2), and swapping quotient and remainder swaps
		// columns and rows. A 2 by 3 matrix has index 1, which becomes 3, the 3 by 2 matrix; the
		// square ones at 0, 4 and 8 map to themselves. The set type must be a matrix for the index
		// to mean anything.
		eType = eFirst + (ui32Index % 3) * 3 + ui32Index / 3;
		break;
	}
	default:
		break;
	}
	return (ui32Code & ~0xFFu) | eType;
}

// Unpacks a resolved code: the type in bits 0 to 7, the direction in bits 8 to 15 and an array
// marker above them. An array type points at the caller's size slot instead of holding the size,
// so the slot must live as long as the type is used.
void DecodeParameterType(uint32_t ui32Code, GLSLFullySpecifiedType *psType, int32_t *pi32ArraySize)
{
	memset(psType, 0, sizeof(*psType));
	psType->eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	psType->eStorageQualifier = GLSL_STORAGE_NONE;
	psType->eTypeSpecifier = ui32Code & 0xFFu;
	const uint32_t ui32Direction = (ui32Code >> 8) & 0xFFu;
	const uint32_t ui32ArrayMarker = ui32Code >> 16;
	// Only 2 and 3 are kept as directions; a plain code has 0 here and becomes 1, an in parameter.
	psType->eParameterDirection = ui32Direction >= 2 && ui32Direction <= 3 ? ui32Direction : 1u;
	// Marker 3 means three elements and any other nonzero marker means four, so 0x30007 is an in
	// parameter of type vec2[3].
	if (ui32ArrayMarker != 0)
	{
		/* An array parameter is always an in parameter. */
		psType->eParameterDirection = 1;
		*pi32ArraySize = ui32ArrayMarker == 3 ? 3 : 4;
		psType->ui32ArrayDimensionCount = 1;
		psType->pi32ArraySizes = pi32ArraySize;
	}
}

/* Declares overload i; false after a failure (the internal error counted
 * where the failure needs one). */
bool DeclareOverload(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, GLSLFunctionSymbol *psFunction,
                     uint32_t eMethodKind, const char *pszName, const char *const *ppszParameterNames,
                     uint32_t ui32ParameterCount, uint32_t eReturnType, GLSLFullySpecifiedType *psTypes,
                     uint32_t *pui32Ids)
{
	GLSLNameBuffer sMangled;
	GLSLNameBuffer sResultName;
	// The parameter types are part of the mangled name, which is what lets overloads of one name
	// coexist in the table. The result variable's name is built from it and is therefore distinct
	// for each overload as well.
	const char *pszMangled =
		MangleFunctionName(&sMangled, psTable, MethodOwner(eMethodKind), pszName, ui32ParameterCount, psTypes);
	const char *pszResultName =
		pszMangled != nullptr ? PrefixedName(&sResultName, kReturnValuePrefix, pszMangled) : nullptr;
	if (pszResultName == nullptr)
	{
		return false;
	}

	// The result and parameters get a scope of their own, so equal parameter names in different
	// overloads do not collide.
	bool bDeclared = PushScope(psTable);
	GLSLVariableSymbol sVariable;
	InitBuiltInFunctionVariable(&sVariable, eReturnType);
	uint32_t ui32ResultId = 0;
	bDeclared = bDeclared && DeclareVariableSymbol(psPrivate, psTable, pszResultName, &sVariable, false, &ui32ResultId);
	for (uint32_t i = 0; bDeclared && i < ui32ParameterCount; i++)
	{
		InitBuiltInFunctionVariable(&sVariable, psTypes[i].eTypeSpecifier);
		sVariable.sType.eParameterDirection = psTypes[i].eParameterDirection;
		// The size is given both in the type and as the outer array size, and the array state has
		// to say sized to agree with them.
		if (psTypes[i].ui32ArrayDimensionCount != 0)
		{
			sVariable.sType.ui32ArrayDimensionCount = psTypes[i].ui32ArrayDimensionCount;
			sVariable.sType.pi32ArraySizes = psTypes[i].pi32ArraySizes;
			sVariable.i32OuterArraySize = psTypes[i].pi32ArraySizes[0];
			sVariable.eArrayState = GLSL_ARRAY_STATE_SIZED;
		}
		const char *pszParameter = ppszParameterNames != nullptr ? ppszParameterNames[i] : "";
		bDeclared = DeclareParameterSymbol(psPrivate, psTable, pszParameter, &sVariable, &pui32Ids[i]);
	}
	// PopScope stands first so that the scope is closed even when a declaration inside it failed.
	bDeclared = PopScope(psTable) && bDeclared;

	// The function symbol is declared only after the scope is closed, so it lands in the enclosing
	// scope, where it outlives the scope of its parameters.
	if (bDeclared)
	{
		memset(&psFunction->sReturnType, 0, sizeof(psFunction->sReturnType));
		psFunction->sReturnType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
		psFunction->sReturnType.eStorageQualifier = GLSL_STORAGE_NONE;
		psFunction->sReturnType.eTypeSpecifier = eReturnType;
		psFunction->ui32ResultId = ui32ResultId;
		psFunction->ui32ParameterCount = ui32ParameterCount;
		psFunction->pui32ParameterIds = ui32ParameterCount != 0 ? pui32Ids : nullptr;
		psFunction->psParameterTypes = ui32ParameterCount != 0 ? psTypes : nullptr;
		uint32_t ui32FunctionId = 0;
		bDeclared = DeclareFunctionSymbol(psPrivate, psTable, pszMangled, psFunction, &ui32FunctionId);
	}
	if (!bDeclared)
	{
		CountInternalError(psPrivate);
	}
	return bDeclared;
}

} /* namespace */

bool IsBuiltInAvailable(GLSLCompilerPrivateState *psPrivate, uint32_t ui32Row, uint32_t ui32ExtensionCount,
                        const uint32_t *pui32Extensions)
{
	const GLSLCompilerContext *psContext = psPrivate->psCompilerContext;
	const uint32_t ui32Word = VersionRowWord(psContext->eLanguage, ui32Row);
	const uint32_t eAvailability =
		GetVersionAvailability(psPrivate->sLanguage.ui32Version, psContext->ui32ContextVersion, ui32Word);
	bool bAvailable = IsAvailabilityUsable(eAvailability);
	// The extensions are alternatives, and the loop ends at the first enabled one. It does not run
	// at all when the version already suffices.
	for (uint32_t i = 0; !bAvailable && i < ui32ExtensionCount; i++)
	{
		// An index beyond the known extensions is counted as an internal error and skipped before
		// it can reach the bit set; the remaining extensions are still tried.
		if (pui32Extensions[i] >= GLSL_EXTENSION_COUNT)
		{
			CountInternalError(psPrivate);
			continue;
		}
		bAvailable = IsExtensionBitSet(psPrivate->sExtensions.sUnit.sSets.aui32Enabled, pui32Extensions[i]);
	}
	if (!bAvailable && psContext->bCompatibilityProfile && eAvailability == GLSL_AVAILABILITY_REMOVED)
	{
		/* A compatibility context keeps what its own version still had. */
		const uint32_t ui32Deprecated = VersionDeprecated(ui32Word);
		// With a deprecation at 140, a shader of version 150 keeps the built-in in a context of
		// version 140 but loses it in one of 150. A word with no deprecation version never passes.
		bAvailable = ui32Deprecated != 0 && psPrivate->sLanguage.ui32Version >= ui32Deprecated &&
		             psContext->ui32ContextVersion <= ui32Deprecated;
	}
	if (bAvailable)
	{
		// Stored on success only. A failed check leaves the word of the previous successful one in
		// place.
		psPrivate->sBuiltIns.ui32LastVersionWord = ui32Word;
	}
	return bAvailable;
}

bool DeclareBuiltInFunction(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const GLSLNameSet *psNames,
                            uint32_t ui32FunctionId, uint32_t eMethodKind, const char *pszName,
                            const char *const *ppszParameterNames, uint32_t ui32OverloadCount,
                            uint32_t ui32ParameterCount, const uint32_t *pui32ReturnTypes,
                            const uint32_t *const *ppui32ParameterTypes)
{
	// A name that is not asked for is skipped and reported as success, so callers do not mistake
	// the filter for a failure.
	if (psNames != nullptr && !IsNameInList(psNames, pszName))
	{
		return true;
	}

	GLSLFullySpecifiedType *psTypes = nullptr;
	uint32_t *pui32Ids = nullptr;
	int32_t *pi32ArraySizes = nullptr;
	// The arrays hold one overload's parameters and are reused for the next. Without parameters
	// nothing is allocated, because calloc of zero elements may return null and would look like a
	// failure.
	if (ui32ParameterCount != 0)
	{
		psTypes = static_cast<GLSLFullySpecifiedType *>(calloc(ui32ParameterCount, sizeof(GLSLFullySpecifiedType)));
		pui32Ids = static_cast<uint32_t *>(calloc(ui32ParameterCount, sizeof(uint32_t)));
		pi32ArraySizes = static_cast<int32_t *>(calloc(ui32ParameterCount, sizeof(int32_t)));
		if (psTypes == nullptr || pui32Ids == nullptr || pi32ArraySizes == nullptr)
		{
			free(psTypes);
			free(pui32Ids);
			free(pi32ArraySizes);
			return false;
		}
	}

	GLSLFunctionSymbol sFunction;
	memset(&sFunction, 0, sizeof(sFunction));
	sFunction.eKind = GLSL_SYMBOL_FUNCTION;
	sFunction.pszName = const_cast<char *>(pszName);
	// Methods are put in the foldable class, ordinary functions in the plain built-in class.
	sFunction.eClass = eMethodKind == GLSL_METHOD_NONE ? GLSL_FUNCTION_BUILT_IN : GLSL_FUNCTION_BUILT_IN_FOLDABLE;
	sFunction.ui32ClassDetail = kBuiltInClassDetail;
	sFunction.ui32BuiltInFunctionId = ui32FunctionId;
	sFunction.eMethodKind = eMethodKind;
	sFunction.ui32MethodDetail = 0;
	sFunction.ui32VersionWord = psPrivate->sBuiltIns.ui32LastVersionWord;

	bool bDeclared = true;
	// One symbol record serves all the overloads; DeclareOverload overwrites its return type, ids
	// and parameter data each time. The first failure ends the loop, leaving earlier overloads
	// declared.
	for (uint32_t i = 0; bDeclared && i < ui32OverloadCount; i++)
	{
		for (uint32_t p = 0; p < ui32ParameterCount; p++)
		{
			// The codes are indexed by parameter first and overload second, the layout
			// DeclareFunctionRow builds.
			DecodeParameterType(ppui32ParameterTypes[p][i], &psTypes[p], &pi32ArraySizes[p]);
			pui32Ids[p] = 0;
		}
		// The mask drops direction and array bits from the return code, so a built-in's result is
		// never an array here.
		bDeclared = DeclareOverload(psPrivate, psTable, &sFunction, eMethodKind, pszName, ppszParameterNames,
		                            ui32ParameterCount, pui32ReturnTypes[i] & 0xFFu, psTypes, pui32Ids);
	}
	free(psTypes);
	free(pui32Ids);
	free(pi32ArraySizes);
	return bDeclared;
}

// Declares a result variable and a function that refers to it by id. For vec3 these are
// @constructor_returnval@vec3 and @constructor@vec3, while the symbol's own name stays vec3. No
// parameters are recorded, and no scope is opened around the result.
bool DeclareBuiltInConstructor(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t eTypeSpecifier)
{
	const char *pszTypeName = TypeInfo(eTypeSpecifier).pszName;
	GLSLNameBuffer sResultName;
	GLSLNameBuffer sFunctionName;
	const char *pszResultName = PrefixedName(&sResultName, "@constructor_returnval@", pszTypeName);
	const char *pszFunctionName = PrefixedName(&sFunctionName, "@constructor@", pszTypeName);
	bool bDeclared = pszResultName != nullptr && pszFunctionName != nullptr;

	GLSLVariableSymbol sResult;
	InitBuiltInFunctionVariable(&sResult, eTypeSpecifier);
	uint32_t ui32ResultId = 0;
	bDeclared = bDeclared && DeclareVariableSymbol(psPrivate, psTable, pszResultName, &sResult, false, &ui32ResultId);
	if (bDeclared)
	{
		GLSLFunctionSymbol sFunction;
		memset(&sFunction, 0, sizeof(sFunction));
		sFunction.eKind = GLSL_SYMBOL_FUNCTION;
		sFunction.pszName = const_cast<char *>(pszTypeName);
		sFunction.eClass = GLSL_FUNCTION_CONSTRUCTOR;
		sFunction.sReturnType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
		sFunction.sReturnType.eStorageQualifier = GLSL_STORAGE_NONE;
		sFunction.sReturnType.eTypeSpecifier = eTypeSpecifier;
		sFunction.ui32ResultId = ui32ResultId;
		sFunction.ui32BuiltInFunctionId = GLSL_BUILT_IN_CONSTRUCTOR_ID;
		sFunction.eMethodKind = GLSL_METHOD_ARRAY;
		sFunction.ui32MethodDetail = 3;
		sFunction.ui32VersionWord = psPrivate->sBuiltIns.ui32LastVersionWord;
		uint32_t ui32FunctionId = 0;
		bDeclared = DeclareFunctionSymbol(psPrivate, psTable, pszFunctionName, &sFunction, &ui32FunctionId);
	}
	// A name that could not be built is counted here too, whereas DeclareOverload returns
	// uncounted in that case.
	if (!bDeclared)
	{
		CountInternalError(psPrivate);
	}
	return bDeclared;
}

void DeclareFunctionRow(GLSLBuiltInBuilder *psBuilder, const GLSLFunctionRow &sRow, uint32_t eMethodKind)
{
	// DeclareBuiltInFunction applies the same filter; testing here first saves expanding a row
	// that would be dropped.
	if (psBuilder->psNames != nullptr && !IsNameInList(psBuilder->psNames, sRow.pszName))
	{
		return;
	}
	uint32_t ui32ParameterCount = 0;
	// The length test comes first, because a row that uses all eight parameters has no 0 code to
	// stop at.
	while (ui32ParameterCount < GLSL_BUILT_IN_MAX_PARAMETERS && sRow.aui32Parameters[ui32ParameterCount] != 0)
	{
		ui32ParameterCount++;
	}
	// The buffers have room for GLSL_BUILT_IN_MAX_SET types, so a set's count must not exceed 11.
	uint32_t aui32Returns[GLSL_BUILT_IN_MAX_SET];
	uint32_t aaui32Parameters[GLSL_BUILT_IN_MAX_PARAMETERS][GLSL_BUILT_IN_MAX_SET];
	const uint32_t *apui32Parameters[GLSL_BUILT_IN_MAX_PARAMETERS];
	for (uint32_t i = 0; i < sRow.sSet.ui8Count; i++)
	{
		// With kGenType, a BT_X return becomes 6, 7, 8, 9 and a BT_SCALAR parameter becomes 6 four
		// times. kNoSet makes a single pass with type 0, which suits rows whose codes are all
		// concrete types.
		aui32Returns[i] = ResolveTypeCode(sRow.ui32Return, sRow.sSet.aui8Types[i]);
		for (uint32_t p = 0; p < ui32ParameterCount; p++)
		{
			aaui32Parameters[p][i] = ResolveTypeCode(sRow.aui32Parameters[p], sRow.sSet.aui8Types[i]);
		}
	}
	for (uint32_t p = 0; p < ui32ParameterCount; p++)
	{
		// The callee takes an array of pointers, which a two-dimensional array does not convert
		// to.
		apui32Parameters[p] = aaui32Parameters[p];
	}
	DeclareBuiltInFunction(psBuilder->psPrivate, psBuilder->psTable, psBuilder->psNames, sRow.ui16Id, eMethodKind,
	                       sRow.pszName, sRow.apszNames, sRow.sSet.ui8Count, ui32ParameterCount, aui32Returns,
	                       apui32Parameters);
}

bool IsBuiltInExtensionEnabled(GLSLBuiltInBuilder *psBuilder, uint32_t ui32Extension)
{
	/* Row 234 is opened by no version. */
	return IsBuiltInAvailable(psBuilder->psPrivate, GLSL_ROW_EXTENSION_ONLY, {ui32Extension});
}
