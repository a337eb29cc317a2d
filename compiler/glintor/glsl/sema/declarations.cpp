/*
 * Turns parsed declarations into variable symbols and the syntax nodes that refer to them.
 * DeclareDeclarator works on a private copy of the declared type, settles its array sizes and goes
 * through MakeDeclaredIdentifierNode to DeclareVariable, which either hands the name to the
 * redeclaration code or checks a new record and enters it in the symbol table. FinishDeclarator
 * then runs on the resulting identifier node, with or without an initialiser. The checks are not
 * pure: they correct sizes and layout entries in place, and they update state kept in the parse
 * context, such as the next free atomic counter offset per binding. Symbol id 0 means failure
 * throughout, and symbol pointers have to be fetched again after calls that may add symbols.
 */
#include "glsl/sema/declarations.h"

#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/parser.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/scan/token.h"
#include "glsl/sema/constructors.h"
#include "glsl/sema/expression_checks.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/redeclarations.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/version_gating.h"

namespace
{

const char *StorageDescription(uint32_t eStorage)
{
	// The bound check turns an unknown qualifier into an empty string, so the result can go
	// straight to a %s in a message.
	return eStorage < GLSL_STORAGE_QUALIFIER_COUNT ? apszGLSLStorageQualifierFullDescTable[eStorage] : "";
}

uint32_t BaseType(uint32_t eType)
{
	// A struct is its own base type and is answered without consulting the type table; callers
	// then look up the struct symbol for its contents.
	return eType == GLSL_TYPE_STRUCT ? GLSL_TYPE_STRUCT : TypeInfo(eType).eBaseType;
}

bool IsIntegerBase(uint32_t eBase)
{
	// Scalars only: callers pass the result of BaseType or eBaseType, which has already reduced a
	// vector to its component type.
	return eBase == GLSL_TYPE_INT || eBase == GLSL_TYPE_UINT;
}

bool IsSampler(uint32_t eType)
{
	// Depends on the sampler types being contiguous in the type enumeration; a sampler type added
	// outside the two bounds would miss the binding, precision and storage rules below. IsImage
	// has the same dependency.
	return eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER;
}

bool IsImage(uint32_t eType)
{
	return eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE;
}

/* Per-vertex arrays of the geometry and tessellation stages. */
bool IsPerVertexStorage(uint32_t eStorage)
{
	// A range test, so the order of the storage enumeration matters. Membership has wide effects:
	// the outermost dimension is left out of resource counts, may stay unsized until
	// SettleArraySizes fills it, and must be present unless the caller passes the array exemption.
	return eStorage >= GLSL_STORAGE_GEOMETRY_IN && eStorage <= GLSL_STORAGE_TESS_EVALUATION_IN;
}

bool IsGlobalScope(const GLSLSymbolTable *psTable)
{
	// Levels up to and including ui32GlobalLevel count as global, which takes in the scopes
	// outside the program's own global one.
	return psTable->ui32ScopeLevel <= psTable->ui32GlobalLevel;
}

bool Row(const GLSLParseContext *psContext, uint32_t ui32Row)
{
	// A silent test, for choosing between rules. Where a missing feature should produce a message,
	// RowWord and ReportVersionRequirement are used instead.
	return IsVersionRowAvailable(psContext, ui32Row);
}

bool Ext(GLSLParseContext *psContext, uint32_t ui32Extension)
{
	// Takes the context as mutable because the extension state is handed over for marking. The
	// order of operands in a condition therefore matters: a Row test placed first keeps the
	// extension from being consulted when the language version already suffices.
	return TestAndMarkExtension(ui32Extension, &psContext->sExtensions);
}

uint32_t RowWord(const GLSLParseContext *psContext, uint32_t ui32Row)
{
	// The row's version word for the current language, in the form ReportVersionRequirement takes
	// to test the version and report a shortfall itself.
	return VersionRowWord(psContext->psCompilerContext->eLanguage, ui32Row);
}

bool IsDesktop(const GLSLParseContext *psContext)
{
	return psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP;
}

/* Implicit sizes (size 1 after the message). The arrays-of-arrays rule
 * allows one only in the outermost dimension, where the row allows it; a
 * one-dimensional desktop array may be implicitly sized in every version,
 * GLSL 1.10 included. */
void CheckImplicitSizes(GLSLParseContext *psContext, const GLSLToken *psToken, int32_t *pi32Sizes,
                        uint32_t ui32Dimensions)
{
	// With an implicit outer size allowed, {-1, 3} passes unchanged, while {2, -1} is reported and
	// becomes {2, 1}. Without it, index 0 is held to the same rule as the others.
	const bool bOuterImplicit =
		Row(psContext, GLSL_ROW_IMPLICIT_OUTER_SIZE) || (IsDesktop(psContext) && ui32Dimensions == 1);
	for (uint32_t i = 0; i < ui32Dimensions; i++)
	{
		if (pi32Sizes[i] <= 0 && (i != 0 || !bOuterImplicit))
		{
			ReportError(CompileMessageList(psContext->psCompilerContext->psPrivateState), psToken,
			            "'[]' : only outermost dimension of an array of arrays can be implicitly sized\n");
			// Written into the caller's array, so the declaration can go on with a usable size and
			// the same dimension is not reported twice. Callers must pass sizes they own.
			pi32Sizes[i] = 1;
		}
	}
}

const GLSLLayoutEntry *SetEntry(const GLSLFullySpecifiedType &sType, uint32_t eId)
{
	// Gives null when the qualifier is absent, so callers can tell an absent location or binding
	// from an explicit 0.
	return FindLayoutQualifierEntry(eId, sType.ui32LayoutEntryCount, sType.psLayoutEntries, true);
}

/* The format entry of an image uniform or a fragment output. */
const GLSLLayoutEntry *FormatEntry(const GLSLFullySpecifiedType &sType)
{
	// The first matching entry wins. Entries that exist but are not set are passed over, since a
	// layout slot can be present without a value.
	for (uint32_t i = 0; i < sType.ui32LayoutEntryCount; i++)
	{
		const GLSLLayoutEntry &sEntry = sType.psLayoutEntries[i];
		if (sEntry.ui8Set && (IsFormatLayoutId(sEntry.eLayoutId) || sEntry.eLayoutId == GLSL_LAYOUT_YUV ||
		                      sEntry.eLayoutId == GLSL_LAYOUT_IMPLEMENTATION_DEFINED))
		{
			return &sEntry;
		}
	}
	return nullptr;
}

/* The packing id of a block or block member (0 without one). */
uint32_t PackingOf(const GLSLFullySpecifiedType &sType)
{
	for (uint32_t i = 0; i < sType.ui32LayoutEntryCount; i++)
	{
		const uint32_t eId = sType.psLayoutEntries[i].eLayoutId;
		// Another range test: the packing ids must stay contiguous from GLSL_LAYOUT_SHARED to
		// GLSL_LAYOUT_STD430.
		if (sType.psLayoutEntries[i].ui8Set && eId >= GLSL_LAYOUT_SHARED && eId <= GLSL_LAYOUT_STD430)
		{
			return eId;
		}
	}
	return GLSL_LAYOUT_UNSET;
}

bool IsBlockInstance(const GLSLFullySpecifiedType &sType)
{
	return (sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0;
}

bool IsBlockMember(const GLSLFullySpecifiedType &sType)
{
	// Block ids start above 0 here: 0 stands for a variable that belongs to no block.
	return sType.ui32EnclosingBlockId != 0;
}

/* The number of elements that resources are counted by, leaving out the
 * per-vertex dimension of the geometry and tessellation stages. */
int64_t ElementCount(const GLSLFullySpecifiedType &sType)
{
	// Unsized dimensions count as one element. A uniform with sizes {-1, 4} gives 4, and a
	// geometry input with {3, 2} gives 2 because its first dimension is the vertex index.
	int64_t i64Count = 1;
	const uint32_t ui32First = IsPerVertexStorage(sType.eStorageQualifier) ? 1 : 0;
	for (uint32_t i = ui32First; i < sType.ui32ArrayDimensionCount; i++)
	{
		const int32_t i32Size = sType.pi32ArraySizes[i];
		i64Count *= i32Size > 0 ? i32Size : 1;
		// Clamping after each step keeps the product within 64 bits: a running count below 2^31
		// times a 32-bit size stays under 2^62. The range checks that add a first location or
		// binding then work in 64 bits without wrapping.
		if (i64Count > 0x7FFFFFFF)
		{
			return 0x7FFFFFFF;
		}
	}
	return i64Count;
}

/* The rules of a value qualified for the shader interface or pixel local
 * storage: false (reported) when the declaration is refused. */
bool CheckInterfaceType(GLSLParseContext *psContext, GLSLSymbolTable *psTable, const GLSLToken *psToken,
                        GLSLFullySpecifiedType &sType)
{
	// The checks run from general to specific: struct contents first, then version and flat rules
	// for integers and doubles, then the types and shapes the particular storage accepts. Storage
	// without a branch of its own, such as pixel local storage, gets only the general part.
	GLSLMessageList *psList = ParseMessageList(psContext);
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	const uint32_t eStorage = sType.eStorageQualifier;
	const uint32_t eBase = BaseType(sType.eTypeSpecifier);
	const uint32_t ui32Dimensions = sType.ui32ArrayDimensionCount;
	const bool bBlock = IsBlockInstance(sType);
	const char *pszStorage = StorageDescription(eStorage);
	// Bit 0x04 of the auxiliary flags is the flat qualifier, which the integer and double rules
	// below depend on.
	const bool bFlat = (sType.ui32AuxiliaryFlags & 0x04) != 0;

	const GLSLStructSymbol *psStruct = nullptr;
	if (eBase == GLSL_TYPE_STRUCT)
	{
		psStruct = static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, sType.ui32NamedTypeId));
		// The id is checked for kind as well as existence, because the flags read below have
		// meaning only in a struct record.
		if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT)
		{
			ReportError(psList, psToken, "undefined struct type\n");
			return false;
		}
		// Blocks are exempt from these limits, and so are language versions where the row is
		// available. Arrays of structs are refused only for the four storages listed, whereas the
		// ban on nested structs and array members holds for any storage that reaches this point.
		if (!bBlock && !Row(psContext, GLSL_ROW_IN_OUT_STRUCT_ARRAYS))
		{
			const bool bVaryingStorage = eStorage == GLSL_STORAGE_VERTEX_OUT || eStorage == GLSL_STORAGE_FRAGMENT_IN ||
			                             eStorage == GLSL_STORAGE_TESS_CONST_DATA ||
			                             eStorage == GLSL_STORAGE_TESS_EVALUATION_CONST;
			if (ui32Dimensions != 0 && bVaryingStorage)
			{
				ReportError(psList, psToken, "In/out variables cannot be arrays of structures\n");
				return false;
			}
			if (psStruct->ui32Flags & (GLSL_STRUCT_FLAG_NESTED_STRUCT | GLSL_STRUCT_FLAG_ARRAY))
			{
				ReportError(psList, psToken, "In/out struct variables cannot contain arrays or structures\n");
				return false;
			}
		}
	}
	// A struct counts as integer as soon as its flags record an integer member, so one such member
	// is enough to bring the whole variable under the flat rule.
	const bool bInteger = IsIntegerBase(eBase) || (psStruct != nullptr && (psStruct->ui32Flags & GLSL_STRUCT_FLAG_INTEGER));

	// The integer branch takes precedence: a struct holding both integer and double members skips
	// the double rules, but as a fragment input it still has to be flat through the integer rule.
	if (!bInteger)
	{
		if (eBase == GLSL_TYPE_DOUBLE && eStorage == GLSL_STORAGE_FRAGMENT_IN && !bFlat)
		{
			ReportError(psList, psToken, "double varyings must have flat interpolation qualifier\n");
			return false;
		}
		/* A block's members are checked one by one, each with its own flat. */
		if (psStruct != nullptr && (psStruct->ui32Flags & GLSL_STRUCT_FLAG_DOUBLE) &&
		    eStorage == GLSL_STORAGE_FRAGMENT_IN && !bFlat && !bBlock)
		{
			ReportError(psList, psToken,
			            "varyings declared as struct which contains double type members must have flat interpolation "
			            "qualifier\n");
			return false;
		}
	}
	else if (eStorage == GLSL_STORAGE_VERTEX_OUT || eStorage == GLSL_STORAGE_FRAGMENT_IN)
	{
		// The version is tested before the missing flat, so an old language version gets the
		// message about integer varyings and not one about a qualifier. Blocks pass through this
		// test too, though they are exempt from the flat test below.
		if (!ReportVersionRequirement(psContext, psToken, RowWord(psContext, GLSL_ROW_INTEGER_VARYINGS),
		                              "integer varyings", nullptr))
		{
			return false;
		}
		const bool bTessellation = psContext->eShaderStage == GLSL_SHADER_TESSELLATION_CONTROL ||
		                           psContext->eShaderStage == GLSL_SHADER_TESSELLATION_EVALUATION;
		// Fragment inputs need flat in any version that has integer varyings. Vertex outputs need
		// it only where the row asks for it, and not while compiling a tessellation stage.
		const bool bFlatNeeded =
			eStorage == GLSL_STORAGE_FRAGMENT_IN || (Row(psContext, GLSL_ROW_FLAT_INTEGER_OUTPUTS) && !bTessellation);
		if (bFlatNeeded && !bFlat && !bBlock)
		{
			ReportError(psList, psToken,
			            psStruct != nullptr ? "varyings declared as struct which contains integer type members must have "
			                                  "flat interpolation qualifier\n"
			                                : "integer varyings must have flat interpolation qualifier\n");
			return false;
		}
	}
	else if (eStorage == GLSL_STORAGE_VERTEX_IN)
	{
		if (!ReportVersionRequirement(psContext, psToken, RowWord(psContext, GLSL_ROW_INTEGER_ATTRIBUTES),
		                              "integer attributes", nullptr))
		{
			return false;
		}
	}
	if (bFlat)
	{
		// Flat replaces the interpolation bit 0x02, so the stored symbol does not carry both.
		sType.ui32AuxiliaryFlags &= ~0x02u;
	}

	if (eStorage == GLSL_STORAGE_VERTEX_IN)
	{
		if (psContext->eShaderStage != GLSL_SHADER_VERTEX)
		{
			ReportError(psList, psToken, "'%s' : supported in vertex shaders only\n", pszStorage);
			return false;
		}
		const bool bDouble = IsDoubleAttributeSupported(psContext);
		// Tests the base type, so vectors and matrices pass along with scalars; structs do not, as
		// their base is GLSL_TYPE_STRUCT.
		const bool bAllowed = eBase == GLSL_TYPE_FLOAT || IsIntegerBase(eBase) || (bDouble && eBase == GLSL_TYPE_DOUBLE);
		if (!bAllowed)
		{
			const char *pszDouble = bDouble ? " or double" : "";
			// The double wording is filled in only where double attributes are supported, so the
			// message lists just the types this compile would accept.
			ReportError(psList, psToken,
			            "'%s' : not allowed vertex attribute/input type, may only be a float%s, floating-point%s vector, "
			            "matrix%s, signed and unsigned integer, or integer vector\n",
			            pszStorage, pszDouble, pszDouble, bDouble ? " or double matrix" : "");
			return false;
		}
		// Arrays are gated by version here. Their scope is covered as well, because
		// DeclareVariable applies the global-scope rule to interface storage after this function
		// succeeds.
		if (ui32Dimensions == 0)
		{
			if (!IsGlobalScope(psTable))
			{
				ReportError(psList, psToken, "'%s' : only allowed at global scope\n", pszStorage);
				return false;
			}
		}
		else if (!ReportVersionRequirement(psContext, psToken, RowWord(psContext, GLSL_ROW_ATTRIBUTE_ARRAYS),
		                                   "vertex shader input declared as array", nullptr))
		{
			return false;
		}
	}
	else if (eStorage == GLSL_STORAGE_VERTEX_OUT || eStorage == GLSL_STORAGE_FRAGMENT_IN)
	{
		// Any one of these grants arrays of arrays. The desktop arrays-of-arrays row is combined
		// with the language test, so the same row does not open the feature for other languages.
		const bool bArraysOfArrays =
			Ext(psContext, GLSL_EXT_EXT_SHADER_IO_BLOCKS) || Ext(psContext, GLSL_EXT_OES_SHADER_IO_BLOCKS) ||
			Row(psContext, GLSL_ROW_BLOCK_LOCATION) || Row(psContext, GLSL_ROW_VARYING_ARRAYS_OF_ARRAYS) ||
			(IsDesktop(psContext) && Row(psContext, GLSL_ROW_ARRAYS_OF_ARRAYS));
		// One dimension is fine everywhere for basic types; the second is what needs support. For
		// example, sizes {2, 3} are refused here when no condition above holds, while {6} is
		// accepted.
		const bool bRefusedShape = ui32Dimensions > 1 && !bArraysOfArrays;
		const bool bDoubles = IsDoubleSupported(psContext);
		const bool bStructs = Row(psContext, GLSL_ROW_VARYING_STRUCTS);
		bool bAllowed;
		if (eBase == GLSL_TYPE_FLOAT || IsIntegerBase(eBase))
		{
			bAllowed = !bRefusedShape;
		}
		else if (eBase == GLSL_TYPE_DOUBLE)
		{
			bAllowed = bDoubles && !bRefusedShape;
		}
		else if (bBlock)
		{
			/* The limits on structure shapes are for structure variables;
			 * blocks, their instance arrays and structure members are not
			 * bound by them (as by the in/out structure rules above). */
			bAllowed = true;
		}
		else if (eBase == GLSL_TYPE_STRUCT)
		{
			// A struct needs struct varyings in any case. Without arrays of arrays it must also be
			// a single, unarrayed struct with no struct inside it.
			bAllowed = bStructs &&
			           (bArraysOfArrays || (ui32Dimensions == 0 && !(psStruct->ui32Flags & GLSL_STRUCT_FLAG_NESTED_STRUCT)));
		}
		else
		{
			bAllowed = false;
		}
		if (!bAllowed)
		{
			const char *pszShapes = "";
			if (bStructs)
			{
				// The tail of the message follows the same rows as the decision, so it does not
				// offer structures to a version that refuses them.
				pszShapes = Row(psContext, GLSL_ROW_VARYING_ARRAYS_OF_ARRAYS)
				                ? " structures, arrays of any these, or arrays of arrays of these"
				                : " or arrays or structures of any these";
			}
			ReportError(psList, psToken,
			            "'%s' : not allowed varying type, may only be floating-point scalars, floating-point vectors, "
			            "matrices, signed or unsigned integers or integer vectors%s%s\n",
			            pszStorage, bDoubles ? " double scalars, double vectors, double matrices" : "", pszShapes);
			return false;
		}
	}
	else if (eStorage == GLSL_STORAGE_FRAGMENT_OUT || eStorage == GLSL_STORAGE_FRAGMENT_INOUT)
	{
		const bool bDeepArrays = Row(psContext, GLSL_ROW_OUTPUT_ARRAYS_OF_ARRAYS);
		const bool bArraysOfArrays = bDeepArrays || (IsDesktop(psContext) && Row(psContext, GLSL_ROW_ARRAYS_OF_ARRAYS));
		// Doubles and structs are refused as fragment outputs whatever the version; only the
		// permitted array depth varies.
		const bool bAllowed =
			(eBase == GLSL_TYPE_FLOAT || IsIntegerBase(eBase)) && (ui32Dimensions <= 1 || bArraysOfArrays);
		if (!bAllowed)
		{
			ReportError(psList, psToken,
			            bDeepArrays ? "'%s' : may only be a float, floating-point vector, signed or unsigned integer or "
			                          "integer vector, arrays of any these, or arrays of arrays of these\n"
			                        : "'%s' : may only be a float, floating-point vector, signed or unsigned integer or "
			                          "integer vector, or arrays of any these\n",
			            pszStorage);
			return false;
		}
		const GLSLLayoutEntry *psFormat = FormatEntry(sType);
		if (psFormat != nullptr && psFormat->eLayoutId == GLSL_LAYOUT_YUV)
		{
			const GLSLLayoutEntry *psLocation = SetEntry(sType, GLSL_LAYOUT_LOCATION);
			// An output without an explicit location is recorded as location 0.
			const int32_t i32Location = psLocation != nullptr ? psLocation->i32Value : 0;
			// The mask has 32 bits, and shifting by a negative amount or by 32 and more is
			// undefined, so other locations leave it alone. Location 2 sets bit value 4.
			if (i32Location >= 0 && i32Location < 32)
			{
				psPrivate->sLayout.ui32YuvOutputMask |= 1u << i32Location;
			}
		}
	}
	return true;
}

/* The range of locations from L for the element count (and, for a struct,
 * its location count) must lie below the location limit. */
bool CheckLocationRange(GLSLParseContext *psContext, GLSLSymbolTable *psTable, const GLSLToken *psToken,
                        const GLSLFullySpecifiedType &sType, int64_t i64Elements)
{
	const GLSLLayoutEntry *psLocation = SetEntry(sType, GLSL_LAYOUT_LOCATION);
	if (psLocation == nullptr)
	{
		return true;
	}
	// A struct consumes its location count for each element. At location 3, two elements of a
	// struct with 4 locations need 8 slots, so the range is 3 to 10.
	int64_t i64Slots = i64Elements;
	if (sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
	{
		const GLSLStructSymbol *psStruct =
			static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, sType.ui32NamedTypeId));
		// A struct id that does not resolve counts as one location per element, so the range check
		// still works on a sensible number.
		i64Slots *= psStruct != nullptr && psStruct->eKind == GLSL_SYMBOL_STRUCT ? psStruct->ui32LocationCount : 1;
	}
	const int32_t i32Limit = psContext->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_LOCATIONS];
	const int64_t i64First = psLocation->i32Value;
	const int64_t i64End = i64First + i64Slots - 1;
	// The limit is exclusive, which is why the message prints i32Limit - 1 as the highest usable
	// location. A negative first location is refused even when the end of the range would be in
	// bounds.
	if (i64First < 0 || i64End >= i32Limit)
	{
		ReportError(ParseMessageList(psContext), psToken,
		            "Maximum supported location is %d but required location is from %d to %d which is out of range.\n",
		            i32Limit - 1, static_cast<int32_t>(i64First), static_cast<int32_t>(i64End));
		return false;
	}
	return true;
}

bool CheckBindingRange(GLSLParseContext *psContext, const GLSLToken *psToken, const GLSLFullySpecifiedType &sType,
                       int64_t i64Elements, uint32_t ui32LimitEntry, const char *pszFormat)
{
	// Consecutive elements take consecutive bindings. With binding 2, three elements and a limit
	// of 4, the last binding is 4, so the message names 3 as the maximum and 2 to 4 as the
	// request. No binding means nothing to check.
	const GLSLLayoutEntry *psBinding = SetEntry(sType, GLSL_LAYOUT_BINDING);
	if (psBinding == nullptr)
	{
		return true;
	}
	const int32_t i32Limit = psContext->psCompilerContext->aiBuiltInLimits[ui32LimitEntry];
	const int64_t i64First = psBinding->i32Value;
	const int64_t i64Last = i64First + i64Elements - 1;
	if (i64First < 0 || i64Last >= i32Limit)
	{
		// pszFormat must consume exactly three int arguments, in this order: highest valid
		// binding, first requested, last requested.
		ReportError(ParseMessageList(psContext), psToken, pszFormat, i32Limit - 1, static_cast<int32_t>(i64First),
		            static_cast<int32_t>(i64Last));
		return false;
	}
	return true;
}

/* Binding and offset of an atomic counter; the entries are those of the
 * symbol being made. */
bool CheckAtomicCounter(GLSLParseContext *psContext, const GLSLToken *psToken, GLSLFullySpecifiedType &sType,
                        int64_t i64Elements)
{
	// Works on the symbol's own layout entries, since it corrects a bad binding or offset and
	// fills in a default offset. DeclareVariable has copied the entries by then, so the other
	// declarators of the same type are not affected.
	GLSLMessageList *psList = ParseMessageList(psContext);
	const int32_t *pi32Limits = psContext->psCompilerContext->aiBuiltInLimits;
	GLSLLayoutEntry *psBinding = nullptr;
	GLSLLayoutEntry *psOffset = nullptr;
	for (uint32_t i = 0; i < sType.ui32LayoutEntryCount; i++)
	{
		GLSLLayoutEntry &sEntry = sType.psLayoutEntries[i];
		if (sEntry.eLayoutId == GLSL_LAYOUT_BINDING && sEntry.ui8Set)
		{
			psBinding = &sEntry;
		}
		else if (i == 1)
		{
			psOffset = &sEntry;   /* the offset slot, set or not */
		}
	}
	// Both slots have to exist: the binding must be set, and the offset entry must be there to
	// receive a default even when the shader gave none.
	if (psBinding == nullptr || psOffset == nullptr)
	{
		ReportError(psList, psToken, "Layout Binding must be defined for atomic_uint.\n");
		return false;
	}
	const int32_t i32Bindings = pi32Limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS];
	if (psBinding->i32Value >= i32Bindings || psBinding->i32Value < 0)
	{
		ReportError(psList, psToken, "Layout Binding %d exceeds Maximum Atomic Counter Bindings %d.\n",
		            psBinding->i32Value, i32Bindings);
		// Resetting to 0 keeps the index into the offset table below in range after the message;
		// the declaration goes on.
		psBinding->i32Value = 0;
	}
	/* With no binding point at all there is no default offset to keep. */
	int32_t *pi32NextOffset = psContext->pi32AtomicCounterOffsets != nullptr && i32Bindings > 0
	                              ? &psContext->pi32AtomicCounterOffsets[psBinding->i32Value]
	                              : nullptr;
	if (!psOffset->ui8Set)
	{
		*psOffset = {1, GLSL_LAYOUT_OFFSET, pi32NextOffset != nullptr ? *pi32NextOffset : 0};
	}
	// Runs on the default as well as on an explicit offset. An offset of 6 leaves remainder 2, is
	// reported and becomes 0.
	if (psOffset->i32Value < 0 || psOffset->i32Value % 4 != 0)
	{
		ReportError(psList, psToken,
		            "Invalid offset layout qualifier of %d for atomic counter. It needs to be positive integer, aligned by 4.\n",
		            psOffset->i32Value);
		psOffset->i32Value = 0;
	}
	// The size limit is tested against the start of the first counter, after the correction above.
	// Failing it ends the declaration before the stored next offset is touched.
	const int32_t i32Size = pi32Limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BUFFER_SIZE];
	if (psOffset->i32Value >= i32Size)
	{
		ReportError(psList, psToken, "Layout offset %d exceeds Maximum Atomic Counter offset %d.\n", psOffset->i32Value,
		            i32Size);
		return false;
	}
	if (pi32NextOffset != nullptr)
	{
		// A counter takes 4 bytes. An array of 3 at offset 8 ends at 20, which becomes the default
		// for the next counter on this binding that has no offset of its own. The sum is formed in
		// 64 bits and clamped, as a large array could exceed an int.
		const int64_t i64Next = psOffset->i32Value + 4 * i64Elements;
		*pi32NextOffset = i64Next > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(i64Next);
	}
	return true;
}

/* Image, sampler, block, atomic-counter and alignment rules. */
bool CheckResources(GLSLParseContext *psContext, GLSLSymbolTable *psTable, const GLSLToken *psToken, const char *pszName,
                    GLSLFullySpecifiedType &sType, int64_t i64Elements)
{
	// Images and samplers are finished within their own branches. Blocks, atomic counters and
	// plain uniforms carry on to the alignment rule at the end, and other types pass through
	// unless a rule applies.
	GLSLMessageList *psList = ParseMessageList(psContext);
	const uint32_t eType = sType.eTypeSpecifier;
	const uint32_t eStorage = sType.eStorageQualifier;
	const bool bUniform = eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_SUBROUTINE_UNIFORM;

	if (IsImage(eType))
	{
		const GLSLLayoutEntry *psFormat = FormatEntry(sType);
		// These two rules concern images that have a format outside desktop GLSL. An image without
		// a format entry goes straight to the binding check.
		if (!IsDesktop(psContext) && psFormat != nullptr)
		{
			const uint32_t eFormat = psFormat->eLayoutId;
			// The three 32-bit single-channel formats named in the message are exempt; other
			// formats need at least one of the tested memory flags.
			if (!(sType.ui32MemoryFlags & (0x08u | 0x10u | 0x20u)) && eFormat != GLSL_LAYOUT_R32F &&
			    eFormat != GLSL_LAYOUT_R32I && eFormat != GLSL_LAYOUT_R32UI)
			{
				ReportError(psList, psToken,
				            "'%s' : except for image variables qualified with the format qualifiers <r32f>, <r32i> or "
				            "<r32ui>, image variables must specify at least one of the memory qualifiers <readonly> or "
				            "<writeonly>\n",
				            TypeInfo(eType).pszName);
				return false;
			}
			// FormatEntry also returns entries that are not plain image formats, such as
			// GLSL_LAYOUT_YUV, so the id is held to the accepted range here.
			if (eFormat < GLSL_LAYOUT_RGBA32F || eFormat > GLSL_LAYOUT_RGBA8_SNORM)
			{
				ReportError(psList, psToken, "Unsupported image format\n");
				return false;
			}
		}
		if (!CheckBindingRange(psContext, psToken, sType, i64Elements, GLSL_LIMIT_MAX_IMAGE_UNITS,
		                       "Valid image binding range is [0, %d] but required binding is from %d to %d which is out "
		                       "of range.\n"))
		{
			return false;
		}
		return CheckLocationRange(psContext, psTable, psToken, sType, i64Elements);
	}
	if (IsSampler(eType))
	{
		if (!CheckBindingRange(psContext, psToken, sType, i64Elements, GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS,
		                       "Valid sampler binding range is [0, %d] but required binding is from %d to %d which is "
		                       "out of range.\n"))
		{
			return false;
		}
		return CheckLocationRange(psContext, psTable, psToken, sType, i64Elements);
	}
	// Uniform and storage blocks draw on separate binding limits, so the storage decides which one
	// applies. Outside blocks, only plain uniforms get the location check: atomic counters are
	// placed by binding and offset, and block members are not given locations here.
	if (eType == GLSL_TYPE_STRUCT && IsBlockInstance(sType))
	{
		if (eStorage == GLSL_STORAGE_UNIFORM &&
		    !CheckBindingRange(psContext, psToken, sType, i64Elements, GLSL_LIMIT_MAX_UNIFORM_BUFFER_BINDINGS,
		                       "Valid uniform block binding range is [0, %d] but required binding is from %d to %d which "
		                       "is out of range.\n"))
		{
			return false;
		}
		if (eStorage == GLSL_STORAGE_BUFFER &&
		    !CheckBindingRange(psContext, psToken, sType, i64Elements, GLSL_LIMIT_MAX_SHADER_STORAGE_BUFFER_BINDINGS,
		                       "Valid shader storage block binding range is [0, %d] but required binding is from %d to %d "
		                       "which is out of range.\n"))
		{
			return false;
		}
	}
	else if (bUniform && eType != GLSL_TYPE_ATOMIC_UINT && !IsBlockMember(sType) &&
	         !CheckLocationRange(psContext, psTable, psToken, sType, i64Elements))
	{
		return false;
	}
	if (eType == GLSL_TYPE_ATOMIC_UINT && !CheckAtomicCounter(psContext, psToken, sType, i64Elements))
	{
		return false;
	}
	// Alignment mistakes are reported without refusing the declaration, so the block still gets
	// its symbol and later uses of it do not raise further errors.
	const bool bBlockOrMember = IsBlockInstance(sType) || IsBlockMember(sType);
	const GLSLLayoutEntry *psAlign = SetEntry(sType, GLSL_LAYOUT_ALIGN);
	if (bBlockOrMember && (eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_BUFFER) && psAlign != nullptr)
	{
		const uint32_t ePacking = PackingOf(sType);
		if (ePacking != GLSL_LAYOUT_STD140 && ePacking != GLSL_LAYOUT_STD430)
		{
			ReportError(psList, psToken,
			            "'%s' : align layout qualifier can only be used with blocks declared with std140 or std430 "
			            "layouts.\n",
			            pszName);
		}
		const int32_t i32Align = psAlign->i32Value;
		// A power of two has a single bit set, so clearing its lowest bit leaves 0: 16 & 15 is 0
		// and passes, 12 & 11 is 8 and is reported. The test for values of 0 and below comes first
		// because 0 would pass the bit test.
		if (i32Align <= 0 || (i32Align & (i32Align - 1)) != 0)
		{
			ReportError(psList, psToken, "'align = %d' : specified alignment must be greater than 0 and a power of 2.\n",
			            i32Align);
		}
	}
	return true;
}

/* Array sizes of the new symbol: fixed sizes of the per-vertex arrays and
 * the array state. False (reported) when a size contradicts the layout. */
bool SettleArraySizes(GLSLParseContext *psContext, const GLSLToken *psToken, const char *pszName,
                      GLSLVariableSymbol &sRecord)
{
	GLSLFullySpecifiedType &sType = sRecord.sType;
	const uint32_t eStorage = sType.eStorageQualifier;
	if (sType.ui32ArrayDimensionCount == 0)
	{
		// Leaves the outer size and its flag untouched, as there is no dimension to describe.
		sRecord.eArrayState = GLSL_ARRAY_STATE_NONE;
		return true;
	}
	// Without a parse context there are no limits to compare with, so explicit sizes are accepted
	// as given and implicit per-vertex arrays stay implicit.
	int32_t *pi32Limits = psContext != nullptr ? psContext->psCompilerContext->aiBuiltInLimits : nullptr;
	bool bImplicit = false;
	for (uint32_t i = 0; i < sType.ui32ArrayDimensionCount; i++)
	{
		// One unsized dimension anywhere makes the array implicit, even when the outermost one has
		// a size.
		bImplicit = bImplicit || sType.pi32ArraySizes[i] <= 0;
	}
	GLSLMessageList *psList = psContext != nullptr ? ParseMessageList(psContext) : nullptr;
	if (!bImplicit)
	{
		sRecord.eArrayState = GLSL_ARRAY_STATE_SIZED;
		if (pi32Limits != nullptr)
		{
			const int32_t i32Outer = sType.pi32ArraySizes[0];
			const int32_t i32Patch = pi32Limits[GLSL_LIMIT_MAX_PATCH_VERTICES];
			const int32_t i32Declared = pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES];
			if (eStorage == GLSL_STORAGE_TESS_CONTROL_OUT)
			{
				// A declared count of 0 means the layout has not given one yet, so only the upper
				// bound below applies. Otherwise the two must agree: an array of 4 with a declared
				// count of 3 is refused.
				if (i32Declared != 0 && i32Outer != i32Declared)
				{
					ReportError(psList, psToken, "'%s' : tessellation control output array size does not match layout\n",
					            pszName);
					return false;
				}
				if (i32Outer > i32Patch)
				{
					ReportError(psList, psToken,
					            "'%s' : tessellation control output array size exceed MAX_PATCH_VERTICES(%d)\n", pszName,
					            i32Patch);
					return false;
				}
			}
			else if (eStorage == GLSL_STORAGE_TESS_CONTROL_IN && i32Outer != i32Patch)
			{
				ReportError(psList, psToken, "'%s' : tessellation control input array size must be MAX_PATCH_VERTICES(%d)\n",
				            pszName, i32Patch);
				return false;
			}
			else if (eStorage == GLSL_STORAGE_TESS_EVALUATION_IN && i32Outer != i32Patch)
			{
				ReportError(psList, psToken,
				            "'%s' : tessellation evaluation input array size must be MAX_PATCH_VERTICES(%d)\n", pszName,
				            i32Patch);
				return false;
			}
		}
	}
	else if (eStorage == GLSL_STORAGE_BUFFER && IsBlockMember(sType))
	{
		// The size of an unsized array in a storage block is left to run time, so nothing is
		// filled in or reported.
		sRecord.eArrayState = GLSL_ARRAY_STATE_RUN_TIME;
	}
	else if (pi32Limits != nullptr && sType.pi32ArraySizes[0] <= 0 &&
	         (IsPerVertexStorage(eStorage)))
	{
		int32_t i32Size;
		if (eStorage == GLSL_STORAGE_GEOMETRY_IN)
		{
			// The vertex count comes from the input primitive layout as recorded in the limits
			// table.
			i32Size = pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_VERTICES];
		}
		else if (eStorage == GLSL_STORAGE_TESS_CONTROL_OUT)
		{
			i32Size = pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES];
		}
		else
		{
			// The remaining per-vertex storages take a fixed 32. The value also goes into the
			// limits table of the compiler context, so this branch changes state beyond the symbol
			// being made.
			i32Size = 32;
			pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_VERTICES] = 32;
		}
		sType.pi32ArraySizes[0] = i32Size;
		sRecord.eArrayState = GLSL_ARRAY_STATE_SIZED;
	}
	else
	{
		sRecord.eArrayState = GLSL_ARRAY_STATE_IMPLICIT;
	}
	// Bit 0 of the size flags says that i32OuterArraySize is valid, so both are set together and
	// only for a positive size. The test follows the branches above in order to pick up a size
	// they filled in.
	if (sType.pi32ArraySizes[0] > 0)
	{
		sRecord.i32OuterArraySize = sType.pi32ArraySizes[0];
		sRecord.ui32SizeFlags |= 1u;
	}
	return true;
}

bool EndsWith(const char *pszName, const char *pszSuffix)
{
	const size_t uName = strlen(pszName);
	const size_t uSuffix = strlen(pszSuffix);
	// The length test comes first; without it a name shorter than the suffix would make the
	// pointer start before the string.
	return uName >= uSuffix && strcmp(pszName + uName - uSuffix, pszSuffix) == 0;
}

/* Whether the program interface needs to find the variable again. */
bool BelongsOnDeclaredList(const char *pszName, const GLSLFullySpecifiedType &sType)
{
	const uint32_t eStorage = sType.eStorageQualifier;
	const uint32_t eType = sType.eTypeSpecifier;
	// Varyings and per-vertex data are decided by storage alone. Uniforms, buffers and atomic
	// counters reach the tests below, where being listed depends on layout information the shader
	// gave.
	switch (eStorage)
	{
	case GLSL_STORAGE_VERTEX_OUT:
		// Leaves out the hidden companions made by DeclareVertexOutputCompanion, which the
		// shader's author did not declare.
		return !EndsWith(pszName, "@vertex_out_var");
	case GLSL_STORAGE_FRAGMENT_IN: case GLSL_STORAGE_GEOMETRY_IN: case GLSL_STORAGE_TESS_CONTROL_IN:
	case GLSL_STORAGE_TESS_CONTROL_OUT: case GLSL_STORAGE_TESS_EVALUATION_IN: case GLSL_STORAGE_TESS_CONST_DATA:
	case GLSL_STORAGE_TESS_EVALUATION_CONST:
		return true;
	default:
		break;
	}
	const bool bBlockOrMember = IsBlockInstance(sType) || IsBlockMember(sType);
	const uint32_t ePacking = PackingOf(sType);
	// A block or member is listed only with an explicit packing from the set its storage allows;
	// std430 counts for buffers but not for uniforms.
	if (bBlockOrMember && eStorage == GLSL_STORAGE_UNIFORM)
	{
		return ePacking == GLSL_LAYOUT_SHARED || ePacking == GLSL_LAYOUT_STD140;
	}
	if (bBlockOrMember && eStorage == GLSL_STORAGE_BUFFER)
	{
		return ePacking == GLSL_LAYOUT_SHARED || ePacking == GLSL_LAYOUT_STD140 || ePacking == GLSL_LAYOUT_STD430;
	}
	if (eType == GLSL_TYPE_ATOMIC_UINT)
	{
		return true;
	}
	if (eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_SUBROUTINE_UNIFORM)
	{
		// A location is enough for any uniform. Failing that, an image needs a format and a
		// sampler needs a binding to be listed.
		if (SetEntry(sType, GLSL_LAYOUT_LOCATION) != nullptr)
		{
			return true;
		}
		if (IsImage(eType))
		{
			return FormatEntry(sType) != nullptr;
		}
		if (IsSampler(eType))
		{
			return SetEntry(sType, GLSL_LAYOUT_BINDING) != nullptr;
		}
	}
	return false;
}

} // namespace

bool IsReadOnlyStorage(uint32_t eStorage)
{
	// Decides the l-value state a new symbol gets in DeclareVariable. Storage not named here is
	// writable, including GLSL_STORAGE_BUFFER, so a new read-only storage class has to be added to
	// the list.
	switch (eStorage)
	{
	case GLSL_STORAGE_CONST:
	case GLSL_STORAGE_PIXEL_LOCAL_IN:
	case GLSL_STORAGE_UNIFORM:
	case GLSL_STORAGE_VERTEX_IN:
	case GLSL_STORAGE_FRAGMENT_IN:
	case GLSL_STORAGE_GEOMETRY_IN:
	case GLSL_STORAGE_TESS_CONTROL_IN:
	case GLSL_STORAGE_TESS_EVALUATION_IN:
	case GLSL_STORAGE_TESS_EVALUATION_CONST:
		return true;
	default:
		return false;
	}
}

uint32_t DeclareVariable(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext, GLSLSymbolTable *psTable,
                         const GLSLToken *psToken, const char *pszName, const GLSLFullySpecifiedType *psType,
                         bool bSkipLookups, bool bArrayExempt, uint32_t ui32BuiltInVariableId,
                         uint32_t ui32SymbolFlags, uint32_t ui32ValueSize, const void *pvValue, uint32_t eStage)
{
	(void)eStage;
	// Order matters: name rules come first, then redeclaration, then a private record is built,
	// checked and entered. Returns the symbol id, or 0 when the declaration is refused. Messages
	// go through the private state because psContext may be null; the checks that need a context
	// are skipped then.
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	if (strstr(pszName, "__") != nullptr)
	{
		ReportError(psList, psToken, "'%s' : identifiers cannot contain two consecutive underscores\n", pszName);
		return 0;
	}
	if (strlen(pszName) > GLSL_MAX_IDENTIFIER_LENGTH)
	{
		ReportError(psList, psToken, "'%s' : identifiers cannot be more than 1024 characters in length\n", pszName);
		return 0;
	}

	// Callers that skip the lookups vouch that the name is new, as the vertex output companion
	// does with a generated name.
	if (!bSkipLookups)
	{
		uint32_t ui32ExistingId = 0;
		const uint32_t *peFound =
			static_cast<const uint32_t *>(FindSymbolByBaseName(psTable, pszName, &ui32ExistingId, 0, true));
		if (peFound == nullptr)
		{
			uint32_t ui32BuiltInId = 0;
			const uint32_t *peBuiltIn =
				static_cast<const uint32_t *>(FindParentSymbolByBaseName(psTable, pszName, &ui32BuiltInId));
			// Comes before the reserved prefix test, so redeclaring an existing built-in variable
			// is allowed while inventing a new gl_ name is refused.
			if (peBuiltIn != nullptr && *peBuiltIn == GLSL_SYMBOL_VARIABLE)
			{
				return RedeclareBuiltInVariable(psContext, psToken, pszName, psType, ui32BuiltInId);
			}
			if (strncmp(pszName, "gl_", 3) == 0)
			{
				ReportError(psList, psToken, "'gl_' : reserved built-in name\n");
				return 0;
			}
		}
		else
		{
			// A symbol record begins with its kind, so the result is read as a plain word first
			// and treated as a variable record only once the kind matches.
			if (*peFound != GLSL_SYMBOL_VARIABLE)
			{
				ReportError(psList, psToken, "'%s' : redeclaring name\n", pszName);
				return 0;
			}
			const GLSLVariableSymbol *psExisting = reinterpret_cast<const GLSLVariableSymbol *>(peFound);
			// The bits of an id above the index mask identify the table it came from. An id from
			// another table is treated as built-in even when the record lacks the flag.
			const bool bBuiltIn = (psExisting->ui32UsageFlags & GLSL_VARIABLE_FLAG_BUILT_IN) != 0 ||
			                      (ui32ExistingId & ~GLSL_SYMBOL_INDEX_MASK) != psTable->ui32TableId;
			return bBuiltIn ? RedeclareBuiltInVariable(psContext, psToken, pszName, psType, ui32ExistingId)
			                : RedeclareUserVariable(psContext, psToken, pszName, psType, ui32ExistingId);
		}
	}

	const uint32_t eStorage = psType->eStorageQualifier;
	// An unsized array is enough to satisfy this, since SettleArraySizes supplies the size later;
	// only a declaration with no dimension at all is refused.
	if (IsPerVertexStorage(eStorage) && psType->ui32ArrayDimensionCount == 0 && !bArrayExempt)
	{
		ReportError(psList, psToken, "'%s' : needs to be declared as an array\n", StorageDescription(eStorage));
		return 0;
	}

	/* The record owns copies of the lists, so the checks below may change them. */
	GLSLVariableSymbol sRecord;
	InitFullySpecifiedType(&sRecord);
	sRecord.sType = *psType;
	// The assignment above also copied the three list pointers. They are cleared so the record no
	// longer refers to the caller's lists before it receives its own.
	sRecord.sType.pi32ArraySizes = nullptr;
	sRecord.sType.psLayoutEntries = nullptr;
	sRecord.sType.pui32SubroutineTypeIds = nullptr;
	if (!CopyTypeQualifierLists(&sRecord.sType, psType))
	{
		return CountInternalError(psPrivate), 0;
	}
	// Frees the copied lists on whichever return is taken from here on, so the many refusals below
	// need no cleanup of their own.
	struct ListsOwner
	{
		GLSLFullySpecifiedType *psType;
		~ListsOwner() { FreeTypeQualifierLists(psType); }
	} sOwner{&sRecord.sType};

	sRecord.ui32BuiltInVariableId = ui32BuiltInVariableId;
	sRecord.ui32UsageFlags = ui32SymbolFlags;
	// Size and value are kept consistent: without a value the size is 0, whatever the caller
	// passed.
	sRecord.ui32DataSize = pvValue != nullptr ? ui32ValueSize : 0;
	sRecord.pvConstantValue = const_cast<void *>(pvValue);
	// -1 marks a symbol with no place in the source, which happens when no token was given.
	sRecord.i32SourceString = psToken != nullptr ? static_cast<int32_t>(psToken->ui32String) : -1;
	sRecord.i32RedeclaredSourceString = -1;

	if (eStorage == GLSL_STORAGE_SUBROUTINE_UNIFORM)
	{
		/* The uniform may call any function of its subroutine type. */
		const GLSLFunctionSymbol *psSubroutineType = static_cast<const GLSLFunctionSymbol *>(
			LookupSymbol(psPrivate, psTable, psType->ui32NamedTypeId, true, GLSL_SYMBOL_FUNCTION));
		if (psSubroutineType == nullptr)
		{
			return 0;
		}
		// The list is borrowed from the subroutine type's symbol and is not copied here, unlike
		// the lists held by the owner object.
		sRecord.ui32SubroutineFunctionCount = psSubroutineType->ui32FunctionIdCount;
		sRecord.pui32SubroutineFunctionIds = psSubroutineType->pui32FunctionIds;
	}

	GLSLFullySpecifiedType &sType = sRecord.sType;
	// Three ranges of the storage enumeration count as interface storage. Adding or moving an
	// enumerator inside them changes which declarations are checked.
	const bool bInterfaceStorage = (eStorage >= GLSL_STORAGE_PIXEL_LOCAL && eStorage <= GLSL_STORAGE_PIXEL_LOCAL_OUT) ||
	                               (eStorage >= GLSL_STORAGE_VERTEX_IN && eStorage <= GLSL_STORAGE_FRAGMENT_OUT) ||
	                               (eStorage >= GLSL_STORAGE_GEOMETRY_IN && eStorage <= GLSL_STORAGE_FRAGMENT_INOUT);
	if (psContext != nullptr)
	{
		if (bInterfaceStorage && !CheckInterfaceType(psContext, psTable, psToken, sType))
		{
			return 0;
		}
		// Uniforms have no interface-type rules but share the scope rule, so they are added to the
		// condition here.
		if ((bInterfaceStorage || eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_SUBROUTINE_UNIFORM) &&
		    !IsGlobalScope(psTable))
		{
			ReportError(psList, psToken, "'%s' : only allowed at global scope\n", StorageDescription(eStorage));
			return 0;
		}
	}

	// Taken before the sizes are settled, so an implicit dimension counts as one element in the
	// location, binding and offset checks.
	const int64_t i64Elements = ElementCount(sType);
	// Reported without returning, so the variable still gets a symbol and later uses are not
	// flagged as undeclared.
	if (eStorage == GLSL_STORAGE_BUFFER && !IsBlockInstance(sType) && !IsBlockMember(sType))
	{
		ReportError(psList, psToken, "buffer can only be used for shader storage block\n");
	}
	/* Memory qualifiers describe accesses to image and buffer memory; a
	 * buffer block's are kept with its instance and members. */
	if (psContext != nullptr && sType.ui32MemoryFlags != 0 && !IsImage(sType.eTypeSpecifier) &&
	    !IsBlockInstance(sType) && !IsBlockMember(sType))
	{
		ReportError(psList, psToken, "'%s' : memory qualifiers can only be used on images and buffer blocks\n",
		            pszName);
		// Dropped after the message, so the stored type carries no memory qualifiers where they
		// have no meaning.
		sType.ui32MemoryFlags = 0;
	}
	if (eStorage == GLSL_STORAGE_FRAGMENT_IN && (sType.ui32AuxiliaryFlags & 0x10u) && psContext != nullptr)
	{
		psContext->ui8SampleInputSeen = 1;
	}
	if (psContext != nullptr && !CheckResources(psContext, psTable, psToken, pszName, sType, i64Elements))
	{
		return 0;
	}
	// An atomic counter needs the offset table kept in the parse context. Without one it cannot be
	// placed, and this is counted as an internal error because it is not a fault in the shader.
	if (psContext == nullptr && sType.eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT)
	{
		return CountInternalError(psPrivate), 0;
	}
	if (sType.eTypeSpecifier == GLSL_TYPE_VOID)
	{
		ReportError(psList, psToken, "'%s' : illegal use of type 'void'\n", pszName);
		return 0;
	}
	if (!SettleArraySizes(psContext, psToken, pszName, sRecord))
	{
		return 0;
	}
	// Must follow the checks only in the sense that the record is complete when it is entered on
	// the next step; the state depends on the storage qualifier alone.
	sRecord.eLValueState = IsReadOnlyStorage(eStorage) ? GLSL_LVALUE_READ_ONLY : GLSL_LVALUE_WRITABLE;

	uint32_t ui32Id = 0;
	if (!DeclareVariableSymbol(psPrivate, psTable, pszName, &sRecord, false, &ui32Id) || ui32Id == 0)
	{
		return CountInternalError(psPrivate), 0;
	}
	if (psContext != nullptr)
	{
		psContext->ui8DeclarationFlag = 1;
	}
	// Failing to list the variable is counted, but the symbol already exists, so its id is still
	// returned.
	if (BelongsOnDeclaredList(pszName, sType) && !AppendDeclaredVariable(psTable, ui32Id))
	{
		CountInternalError(psPrivate);
	}
	return ui32Id;
}

GLSLSyntaxNode *MakeDeclaredIdentifierNode(GLSLParseContext *psContext, const GLSLToken *psToken,
                                           const GLSLFullySpecifiedType *psType)
{
	// The node is made before the variable, so running out of memory here leaves no symbol behind
	// without a node.
	GLSLSyntaxNode *psNode = CreateSyntaxNode(psContext, GLSL_NODE_SYMBOL, psToken);
	if (psNode == nullptr)
	{
		return nullptr;
	}
	const uint32_t ui32Id =
		DeclareVariable(ParsePrivateState(psContext), psContext, psContext->psProgramTable, psToken, TokenText(psToken),
		                psType, false, false, 0, 0, 0, nullptr, psContext->eShaderStage);
	if (ui32Id == 0)
	{
		// A refused declaration still yields a node, marked as an error and with symbol id 0.
		// Callers must tell this apart from a null result, which means no node could be made.
		psNode->eKind = GLSL_NODE_ERROR;
	}
	psNode->ui32SymbolId = ui32Id;
	return psNode;
}

bool GetConstantIntValue(GLSLParseContext *psContext, const GLSLSyntaxNode *psNode, int32_t *pi32Value)
{
	if (psNode == nullptr || psNode->ui32SymbolId == 0)
	{
		return false;
	}
	const GLSLVariableSymbol *psSymbol =
		static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(psContext->psProgramTable, psNode->ui32SymbolId));
	// Accepts only a constant whose type is exactly int or uint and whose value is known and at
	// least 4 bytes long. On false *pi32Value is left as it was, so callers should set it
	// beforehand or test the result.
	if (psSymbol == nullptr || psSymbol->eKind != GLSL_SYMBOL_VARIABLE ||
	    psSymbol->sType.eStorageQualifier != GLSL_STORAGE_CONST || psSymbol->pvConstantValue == nullptr ||
	    psSymbol->ui32DataSize < sizeof(int32_t) ||
	    (psSymbol->sType.eTypeSpecifier != GLSL_TYPE_INT && psSymbol->sType.eTypeSpecifier != GLSL_TYPE_UINT))
	{
		return false;
	}
	// Copied bit for bit, so a uint above 0x7FFFFFFF comes out negative: 0xFFFFFFFF becomes -1,
	// which CollectArraySizes then refuses as a size below 1.
	memcpy(pi32Value, psSymbol->pvConstantValue, sizeof(int32_t));
	return true;
}

uint32_t CollectArraySizes(GLSLTokenStream *psAllocationList, GLSLParseContext *psContext, const GLSLToken *psToken,
                           const GLSLArrayDimension *psArraySpecifier, bool bSizesRequired, uint32_t *pui32Count,
                           int32_t **ppi32Sizes, GLSLSyntaxNode **ppsDeclarationList)
{
	// Joins the sizes after the name with those already on the type. The new ones go first because
	// they are the outer dimensions: float[2] a[3] gives {3, 2}. Count and sizes are both inputs
	// and outputs, and they change only once the whole array is built.
	GLSLMessageList *psList = ParseMessageList(psContext);
	const GLSLToken *psFirstToken = psArraySpecifier != nullptr ? psArraySpecifier->psToken : psToken;
	// Checks the dimensions that came with the type; a missing size is replaced by 1 in the
	// caller's own array. The dimensions of the specifier are checked in the loop further down.
	if (bSizesRequired)
	{
		for (uint32_t i = 0; i < *pui32Count; i++)
		{
			if ((*ppi32Sizes)[i] <= 0)
			{
				ReportError(psList, psFirstToken, "'[]' : array size must be declared\n");
				(*ppi32Sizes)[i] = 1;
			}
		}
	}
	uint32_t ui32New = 0;
	for (const GLSLArrayDimension *psDimension = psArraySpecifier; psDimension != nullptr;
	     psDimension = psDimension->psNext)
	{
		ui32New++;
	}
	const uint32_t ui32Total = ui32New + *pui32Count;
	// Counts both sources together, so float[2] a[3] needs arrays of arrays just as a[3][2] does.
	// After the message the sizes are still collected.
	if (ui32Total > 1 && !Row(psContext, GLSL_ROW_ARRAYS_OF_ARRAYS) && !Ext(psContext, GLSL_EXT_ARB_ARRAYS_OF_ARRAYS))
	{
		ReportError(psList, psFirstToken, "Multi dimensional arrays are not supported\n");
	}
	if (ui32Total == 0)
	{
		return 0;
	}
	int32_t *pi32Sizes = static_cast<int32_t *>(AllocParserScratch(psAllocationList, ui32Total * sizeof(int32_t)));
	if (pi32Sizes == nullptr)
	{
		CountInternalError(ParsePrivateState(psContext));
		// The count and sizes keep their old values here, so the caller sees the type's own
		// dimensions without those of the specifier.
		return *pui32Count;
	}
	uint32_t ui32Index = 0;
	for (const GLSLArrayDimension *psDimension = psArraySpecifier; psDimension != nullptr;
	     psDimension = psDimension->psNext, ui32Index++)
	{
		if (psDimension->psSizeToken == nullptr)
		{
			if (bSizesRequired)
			{
				ReportError(psList, psDimension->psToken, "'[]' : array size must be declared\n");
			}
			// -1 marks a size left implicit on purpose, for CheckImplicitSizes or SettleArraySizes
			// to judge later; both treat any value of 0 or below as unsized.
			pi32Sizes[ui32Index] = bSizesRequired ? 0 : -1;
			continue;
		}
		int32_t i32Size = 0;
		// The value test depends on the call before it having succeeded, as only then does i32Size
		// hold the constant.
		if (!GetConstantIntValue(psContext, psDimension->psSize, &i32Size) || i32Size < 1)
		{
			if (psToken != nullptr && psToken->pszText != nullptr)
			{
				ReportError(psList, psDimension->psToken, "'%s' : array size must be a positive integer\n",
				            psToken->pszText);
			}
			else
			{
				ReportError(psList, psDimension->psToken, "array size must be a positive integer\n");
			}
			/* The rest of the specifier is not read: its sizes stay 1. */
			for (; ui32Index < ui32New; ui32Index++)
			{
				// For [4][0][5] the first size is kept and the other two become 1, giving {4, 1,
				// 1} after a single message.
				pi32Sizes[ui32Index] = 1;
			}
			break;
		}
		pi32Sizes[ui32Index] = i32Size;
		if (ppsDeclarationList != nullptr && psDimension->psSize != nullptr)
		{
			GLSLSyntaxNode *psSize = psDimension->psSize;
			// A size expression can contain declarations of its own. They are pulled out so that
			// the caller can attach them to the declarator's node: the first list found becomes
			// the root and later ones are added under it.
			GLSLSyntaxNode *psFound = CollectDeclarationLists(psContext, &psSize->ui32ChildCount, &psSize->ppsChildren);
			if (psFound != nullptr)
			{
				if (*ppsDeclarationList == nullptr)
				{
					*ppsDeclarationList = psFound;
				}
				else
				{
					AddChildNode(ParsePrivateState(psContext), *ppsDeclarationList, psFound);
				}
			}
		}
	}
	for (uint32_t i = 0; i < *pui32Count; i++)
	{
		// The type's own sizes follow the new ones, which keeps the outermost dimension at index
		// 0.
		pi32Sizes[ui32New + i] = (*ppi32Sizes)[i];
	}
	*ppi32Sizes = pi32Sizes;
	*pui32Count = ui32Total;
	return ui32Total;
}

void ResolvePrecision(GLSLParseContext *psContext, GLSLFullySpecifiedType *psType, const GLSLToken *psToken)
{
	// Settles the precision in stages: what the type allows, then the written or default
	// precision, then the compiler settings, which replace either of them. The storage rule for
	// samplers and images is checked last.
	GLSLMessageList *psList = ParseMessageList(psContext);
	const uint32_t eType = psType->eTypeSpecifier;
	const GLSLTypeSpecifierInfo &sInfo = TypeInfo(eType);
	const bool bTakesPrecision = sInfo.ui8Arithmetic != 0 || IsSampler(eType) || IsImage(eType);
	if (eType == GLSL_TYPE_ATOMIC_UINT)
	{
		if (psType->ePrecision != GLSL_PRECISION_NONE && psType->ePrecision != GLSL_PRECISION_HIGH)
		{
			ReportError(psList, psToken, "'%s' : Atomic counters may only be highp\n", "atomic_uint");
		}
	}
	else if (!bTakesPrecision)
	{
		if (psType->ePrecision != GLSL_PRECISION_NONE)
		{
			ReportError(psList, psToken, "'%s' : Precision not valid for this type\n", sInfo.pszName);
			psType->ePrecision = GLSL_PRECISION_NONE;
		}
		// Leaves before the settings are consulted, so types such as bool or structs do not pick
		// up a configured precision.
		return;
	}

	const uint32_t eBase = sInfo.eBaseType;
	// The matrix range is tested by type and not by base, so a matrix in it takes the float
	// default even if its base type is not float.
	const bool bFloatCategory = eBase == GLSL_TYPE_FLOAT || (eType >= GLSL_TYPE_FIRST_DMAT && eType <= GLSL_TYPE_LAST_MAT);
	if (psType->ePrecision == GLSL_PRECISION_NONE)
	{
		uint32_t ePrecision = GLSL_PRECISION_NONE;
		if (IsIntegerBase(eBase))
		{
			ePrecision = GetDefaultPrecision(psContext, GLSL_TYPE_INT);
		}
		else if (bFloatCategory)
		{
			ePrecision = GetDefaultPrecision(psContext, GLSL_TYPE_FLOAT);
		}
		else if (eType == GLSL_TYPE_ATOMIC_UINT || IsImage(eType))
		{
			/* Before any precision statement these defaults live only in the context. */
			ePrecision = psContext->ui8PrecisionStatementSeen
			                 ? GetDefaultPrecision(psContext, eType)
			                 : psContext->aeDefaultPrecisions[eType == GLSL_TYPE_ATOMIC_UINT
			                                                      ? 2
			                                                      : 3 + eType - GLSL_FIRST_OPAQUE_TYPE];
		}
		else if (IsSampler(eType))
		{
			ePrecision = GetDefaultPrecision(psContext, eType);
		}
		// Where the language demands a precision, the gap is reported and left as none; elsewhere
		// it silently becomes high. A configured precision below may still fill the gap after the
		// message.
		if (ePrecision == GLSL_PRECISION_NONE)
		{
			if (Row(psContext, GLSL_ROW_PRECISION_REQUIRED))
			{
				ReportError(psList, psToken, "'%s' : No precision defined for this type\n", sInfo.pszName);
			}
			else
			{
				ePrecision = GLSL_PRECISION_HIGH;
			}
		}
		psType->ePrecision = ePrecision;
	}

	const GLSLPrecisionSettings &sSettings = psContext->psCompilerContext->sPrecisionSettings;
	// 0 means that nothing is configured for this kind of type, which lets the storage group
	// decide.
	uint32_t eCategory = 0;
	if (bFloatCategory)
	{
		eCategory = sSettings.eFloatTypes;
	}
	else if (IsIntegerBase(eBase))
	{
		eCategory = sSettings.eIntegerTypes;
	}
	else if (IsSampler(eType))
	{
		eCategory = sSettings.eSamplerTypes;
	}
	else if (IsImage(eType))
	{
		eCategory = sSettings.eImageTypes;
	}
	// Storage without a case keeps 0, and then only the override or the type category can change
	// its precision.
	uint32_t eGroup = 0;
	switch (psType->eStorageQualifier)
	{
	case GLSL_STORAGE_VERTEX_IN: case GLSL_STORAGE_FRAGMENT_IN: case GLSL_STORAGE_GEOMETRY_IN:
	case GLSL_STORAGE_TESS_CONTROL_IN: case GLSL_STORAGE_TESS_EVALUATION_IN: case GLSL_STORAGE_TESS_EVALUATION_CONST:
	case GLSL_STORAGE_COMPUTE_IN: case GLSL_STORAGE_SPEC_TEMP:
		eGroup = sSettings.eInputs;
		break;
	case GLSL_STORAGE_VERTEX_OUT: case GLSL_STORAGE_FRAGMENT_OUT: case GLSL_STORAGE_TESS_CONTROL_OUT:
		eGroup = sSettings.eOutputs;
		break;
	case GLSL_STORAGE_FRAGMENT_INOUT:
		eGroup = sSettings.eFragmentInOut;
		break;
	case GLSL_STORAGE_UNIFORM: case GLSL_STORAGE_SUBROUTINE_UNIFORM:
		eGroup = sSettings.eUniforms;
		break;
	case GLSL_STORAGE_BUFFER:
		eGroup = sSettings.eBuffers;
		break;
	case GLSL_STORAGE_SHARED:
		eGroup = sSettings.eShared;
		break;
	case GLSL_STORAGE_NONE:
		eGroup = sSettings.eNoStorage;
		break;
	default:
		break;
	}
	// The override beats the type category, which beats the storage group. With no override and no
	// float setting, a uniform float takes eUniforms. The result replaces even a precision written
	// in the shader.
	const uint32_t eConfigured =
		sSettings.eOverride != 0 ? sSettings.eOverride : (eCategory != 0 ? eCategory : eGroup);
	if (eConfigured != 0)
	{
		psType->ePrecision = eConfigured;
	}

	if (eType == GLSL_TYPE_ATOMIC_UINT)
	{
		// Placed after the settings so that neither they nor a wrongly written qualifier can leave
		// an atomic counter below high precision.
		psType->ePrecision = GLSL_PRECISION_HIGH;
	}
	else if ((IsSampler(eType) || IsImage(eType)) && psType->eStorageQualifier != GLSL_STORAGE_UNIFORM &&
	         psType->eParameterDirection == 0)
	{
		// A parameter direction other than 0 marks a function parameter, the one place besides
		// uniforms where samplers and images may appear.
		ReportError(psList, psToken, "'%s' : samplers must be uniform or a function parameter\n", sInfo.pszName);
	}
}

namespace
{

/* Vertex outputs whose struct mixes value formats get a hidden companion
 * variable that the translator fills; allocation failures skip it. */
void DeclareVertexOutputCompanion(GLSLParseContext *psContext, const GLSLToken *psToken, const char *pszName,
                                  const GLSLFullySpecifiedType &sType)
{
	// Builds a second type from the output's struct, then declares a variable of that type under a
	// derived name. An ordinary struct is declared anew from its id; a block is copied member by
	// member under a new name. Returns quietly for structs without mixed formats.
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	const GLSLStructSymbol *psStruct =
		static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, sType.ui32NamedTypeId));
	if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT || !(psStruct->ui32Flags & GLSL_STRUCT_FLAG_MIXED_FORMATS))
	{
		return;
	}
	char *pszCompanion = FormatNewName("%s@vertex_out_var", pszName);
	if (pszCompanion == nullptr)
	{
		return;
	}
	// A shallow copy, so it shares its array sizes and layout entries with sType. That is enough,
	// because DeclareVariable makes its own copies.
	GLSLFullySpecifiedType sCompanion = sType;
	bool bTypeReady = false;
	if (!IsBlockInstance(sType))
	{
		uint32_t ui32Id = 0;
		uint32_t ui32Flags = 0;
		// Only the struct id and the extra flags differ from the visible variable; array shape and
		// qualifiers carry over.
		bTypeReady = DeclareStructType(psContext, true, sType.ui32NamedTypeId, sType.eStorageQualifier,
		                               sType.ui32AuxiliaryFlags, sType.ui32LayoutEntryCount, sType.psLayoutEntries,
		                               &ui32Id, &ui32Flags);
		sCompanion.ui32NamedTypeId = ui32Id;
		sCompanion.ui32TypeFlags |= ui32Flags;
	}
	else
	{
		const char *pszBlock = GetSymbolNameById(psTable, sType.ui32NamedTypeId);
		const char *pszAt = pszBlock != nullptr ? strchr(pszBlock, '@') : nullptr;
		// Keeps the part of the block's name before the first '@'. A block stored as Light@x has
		// length 5 and gives Light@out@struct_def_vertex_out_block.
		const int iLength = pszAt != nullptr ? static_cast<int>(pszAt - pszBlock) : 0;
		char *pszBlockName = pszBlock != nullptr
		                         ? FormatNewName("%.*s@%s@struct_def_vertex_out_block", iLength, pszBlock, "out")
		                         : nullptr;
		GLSLStructSymbol sCopy = *psStruct;
		// One extra element keeps the request above zero bytes, since malloc(0) may return null
		// and would look like a failed allocation.
		GLSLStructMember *psMembers = static_cast<GLSLStructMember *>(malloc((psStruct->ui32MemberCount + 1u) * sizeof(GLSLStructMember)));
		if (pszBlockName != nullptr && psMembers != nullptr)
		{
			bTypeReady = true;
			for (uint32_t i = 0; i < psStruct->ui32MemberCount; i++)
			{
				// The copy lets the struct id and flags be changed without touching the original
				// block, whose members are still in use.
				psMembers[i] = psStruct->psMembers[i];
				GLSLFullySpecifiedType &sMember = psMembers[i].sVariable.sType;
				if (sMember.eTypeSpecifier == GLSL_TYPE_STRUCT)
				{
					uint32_t ui32Id = 0;
					uint32_t ui32Flags = 0;
					// After one failure the && skips further struct declarations, and neither the
					// block type nor the companion is added.
					bTypeReady = bTypeReady && DeclareStructType(psContext, false, sMember.ui32NamedTypeId,
					                                             sMember.eStorageQualifier, sMember.ui32AuxiliaryFlags,
					                                             sMember.ui32LayoutEntryCount, sMember.psLayoutEntries,
					                                             &ui32Id, &ui32Flags);
					sMember.ui32NamedTypeId = ui32Id;
					sMember.ui32TypeFlags |= ui32Flags;
				}
			}
			// Points at the temporary array, which lives only until the free below, so sCopy must
			// not be used after that.
			sCopy.psMembers = psMembers;
			uint32_t ui32BlockId = 0;
			bTypeReady = bTypeReady && AddStructTypeSymbol(psPrivate, psTable, pszBlockName, &sCopy, &ui32BlockId);
			sCompanion.ui32NamedTypeId = ui32BlockId;
		}
		free(psMembers);
		free(pszBlockName);
	}
	if (bTypeReady)
	{
		// Lookups are skipped because '@' cannot occur in a GLSL identifier, so the name cannot
		// clash with one from the shader. The result is ignored: a refused companion does not undo
		// the visible variable.
		DeclareVariable(psPrivate, psContext, psTable, psToken, pszCompanion, &sCompanion, true, false, 0, 0, 0, nullptr,
		                psContext->eShaderStage);
	}
	free(pszCompanion);
}

} // namespace

GLSLSyntaxNode *DeclareDeclarator(GLSLTokenStream *psBuilder, GLSLParseContext *psContext,
                                  const GLSLFullySpecifiedType *psType, const GLSLToken *psNameToken,
                                  const GLSLArrayDimension *psArraySpecifier, bool bSizesRequiredAfterFirst,
                                  bool bSkipImplicitSizeCheck)
{
	// Null means the declaration was refused before a symbol was attempted or that memory ran out,
	// while a refusal by DeclareVariable comes back as an error node. The struct and companion
	// steps come last because they need the variable's symbol.
	GLSLMessageList *psList = ParseMessageList(psContext);
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	const char *pszName = TokenText(psNameToken);
	GLSLFullySpecifiedType sType = *psType;
	const uint32_t eStorage = sType.eStorageQualifier;

	if (eStorage == GLSL_STORAGE_COMPUTE_IN)
	{
		ReportError(psList, psNameToken, "'%s' : user defined inputs are not valid in compute shaders\n", pszName);
		return nullptr;
	}
	if (psContext->eShaderStage == GLSL_SHADER_COMPUTE && eStorage == GLSL_STORAGE_FRAGMENT_OUT)
	{
		ReportError(psList, psNameToken, "'%s' : user defined outputs are not valid in compute shaders\n", pszName);
		return nullptr;
	}
	if (sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
	{
		const GLSLStructSymbol *psStruct =
			static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, sType.ui32NamedTypeId));
		// Opaque members have to come from the application, so such a struct is refused outside
		// uniform storage before any symbol exists.
		if (psStruct != nullptr && psStruct->eKind == GLSL_SYMBOL_STRUCT &&
		    (psStruct->ui32Flags & GLSL_STRUCT_FLAG_OPAQUE) && eStorage != GLSL_STORAGE_UNIFORM)
		{
			ReportError(psList, psNameToken, "'%s' : Instances of structures containing samplers must be declared as uniform\n",
			            pszName);
			return nullptr;
		}
	}
	// Both places where an array can be written are covered: on the type and after the name.
	if ((sType.ui32ArrayDimensionCount != 0 || psArraySpecifier != nullptr) && eStorage == GLSL_STORAGE_CONST &&
	    !Row(psContext, GLSL_ROW_CONST_ARRAYS))
	{
		ReportError(psList, psNameToken, "'%s %s' : cannot declare arrays of this type in this version of the language\n",
		            "const", TypeInfo(sType.eTypeSpecifier).pszDescription);
		return nullptr;
	}

	/* The sizes belong to this declarator: the others of the list share the type. */
	uint32_t ui32Dimensions = sType.ui32ArrayDimensionCount;
	int32_t *pi32Sizes = sType.pi32ArraySizes;
	GLSLSyntaxNode *psDeclarationList = nullptr;
	if (psArraySpecifier != nullptr)
	{
		// Passes false for required sizes, so empty brackets arrive as -1 and are judged by the
		// checks below according to the kind of declaration.
		CollectArraySizes(psBuilder, psContext, psNameToken, psArraySpecifier, false, &ui32Dimensions, &pi32Sizes,
		                  &psDeclarationList);
	}
	// The pointer is unchanged when there is no specifier or when collecting failed. The sizes are
	// then copied, because the checks below may write 1 into them and must not alter the type
	// shared with other declarators.
	if (ui32Dimensions != 0 && pi32Sizes == sType.pi32ArraySizes)
	{
		pi32Sizes = static_cast<int32_t *>(AllocParserScratch(psBuilder, ui32Dimensions * sizeof(int32_t)));
		if (pi32Sizes == nullptr)
		{
			CountInternalError(psPrivate);
			return nullptr;
		}
		memcpy(pi32Sizes, sType.pi32ArraySizes, ui32Dimensions * sizeof(int32_t));
	}
	sType.ui32ArrayDimensionCount = ui32Dimensions;
	sType.pi32ArraySizes = pi32Sizes;
	if (bSizesRequiredAfterFirst)
	{
		// Starts at 1, so the outermost dimension may stay empty: {-1, 0} is reported once and
		// becomes {-1, 1}.
		for (uint32_t i = 1; i < ui32Dimensions; i++)
		{
			if (pi32Sizes[i] <= 0)
			{
				ReportError(psList, psNameToken, "'[]' : array size must be declared\n");
				pi32Sizes[i] = 1;
			}
		}
	}
	else if (!bSkipImplicitSizeCheck && !IsPerVertexStorage(eStorage))
	{
		CheckImplicitSizes(psContext, psNameToken, pi32Sizes, ui32Dimensions);
	}

	GLSLSyntaxNode *psNode = MakeDeclaredIdentifierNode(psContext, psNameToken, &sType);
	if (psNode == nullptr)
	{
		return nullptr;
	}
	if (psDeclarationList != nullptr)
	{
		// Declarations found inside the array sizes hang under the identifier node, even when the
		// variable itself was refused, so they are not lost from the tree.
		AddChildNode(psPrivate, psNode, psDeclarationList);
	}
	if (psNode->ui32SymbolId == 0)
	{
		return psNode;
	}
	GLSLVariableSymbol *psSymbol = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psNode->ui32SymbolId));
	if (psSymbol == nullptr)
	{
		CountInternalError(psPrivate);
		return psNode;
	}
	// Blocks and their members already have a type of their own. Other structs are declared again
	// for this storage and layout, and the new id goes into both the symbol and the local type, so
	// the companion below is built from the new struct.
	if (sType.eTypeSpecifier == GLSL_TYPE_STRUCT && !IsBlockInstance(sType) && !IsBlockMember(sType))
	{
		uint32_t ui32StructId = 0;
		uint32_t ui32Flags = 0;
		if (DeclareStructType(psContext, true, sType.ui32NamedTypeId, eStorage, sType.ui32AuxiliaryFlags,
		                      sType.ui32LayoutEntryCount, sType.psLayoutEntries, &ui32StructId, &ui32Flags))
		{
			/* The table may have grown: fetch the record again. */
			psSymbol = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psNode->ui32SymbolId));
			psSymbol->sType.ui32NamedTypeId = ui32StructId;
			psSymbol->sType.ui32TypeFlags |= ui32Flags;
			sType.ui32NamedTypeId = ui32StructId;
		}
	}
	if (!psPrivate->sLayout.ui8OutputMemoryMode && eStorage == GLSL_STORAGE_VERTEX_OUT &&
	    sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
	{
		DeclareVertexOutputCompanion(psContext, psNameToken, pszName, sType);
	}
	// Creating the companion may have added symbols, so the earlier pointer cannot be relied on.
	psSymbol = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psNode->ui32SymbolId));
	// Needs the array state that SettleArraySizes stored, which is why it is read from the symbol
	// and not from the local type.
	if (eStorage == GLSL_STORAGE_SUBROUTINE_UNIFORM && psSymbol->eArrayState == GLSL_ARRAY_STATE_SIZED)
	{
		psSymbol->ui32UsageFlags |= GLSL_VARIABLE_FLAG_SIZED_SUBROUTINE;
	}
	return psNode;
}

GLSLSyntaxNode *FinishDeclarator(GLSLParseContext *psContext, GLSLSyntaxNode *psIdentifier, GLSLSyntaxNode *psInitialiser)
{
	GLSLMessageList *psList = ParseMessageList(psContext);
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLVariableSymbol *psSymbol =
		psIdentifier->ui32SymbolId != 0
			? static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psContext->psProgramTable, psIdentifier->ui32SymbolId))
			: nullptr;
	// A refused declaration has symbol id 0 and is returned unchanged, so an initialiser on it is
	// not checked and causes no further messages.
	if (psSymbol == nullptr || psSymbol->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return psIdentifier;
	}
	const char *pszName = TokenText(psIdentifier->psToken);
	GLSLFullySpecifiedType &sType = psSymbol->sType;
	if (psInitialiser != nullptr)
	{
		// Under relaxed rules, version 110 and later may initialise arrays. Otherwise this follows
		// the row that permits constant arrays. The message does not stop the initialiser from
		// being processed.
		const bool bArraysInitialised = psContext->psCompilerContext->bRelaxedVersionRules
		                                    ? psContext->ui32LanguageVersion >= 110
		                                    : Row(psContext, GLSL_ROW_CONST_ARRAYS);
		if (sType.ui32ArrayDimensionCount != 0 && !bArraysInitialised)
		{
			ReportError(psList, psIdentifier->psToken, "'%s' : cannot initialise arrays in this version of the language\n",
			            pszName);
		}
		GLSLSyntaxNode *psAssign = CreateSyntaxNode(psContext, GLSL_NODE_ASSIGN, psIdentifier->psToken);
		GLSLSyntaxNode *psSequence = CreateSyntaxNode(psContext, GLSL_NODE_PARSER_SEQUENCE, psIdentifier->psToken);
		// Builds the sequence node above an assignment whose children are the identifier and the
		// initialiser, in that order. A failure to add any of them gives null.
		if (psAssign == nullptr || psSequence == nullptr || !AddChildNode(psPrivate, psAssign, psIdentifier) ||
		    !AddChildNode(psPrivate, psAssign, psInitialiser) || !AddChildNode(psPrivate, psSequence, psAssign))
		{
			return nullptr;
		}
		if (psInitialiser->eKind == GLSL_NODE_INITIALISER_LIST)
		{
			// Has to run before the assignment is checked, since it turns the brace list into a
			// constructor call with a type. It works on the symbol's own type.
			CheckInitializerList(psContext, psInitialiser, &sType);
			if (sType.ui32ArrayDimensionCount != 0)
			{
				// An array initialised from a list takes its size from it, so it no longer counts
				// as implicit.
				psSymbol->eArrayState = GLSL_ARRAY_STATE_SIZED;
			}
		}
		// Children before parents: the assignment is checked first, then the sequence that
		// contains it.
		CheckSyntaxNode(psContext, psAssign, true);
		CheckSyntaxNode(psContext, psSequence, false);
		return psSequence;
	}
	// Applies only without an initialiser, because an initialiser can supply the missing outer
	// size.
	if (Row(psContext, GLSL_ROW_ARRAY_TYPE) && !IsPerVertexStorage(sType.eStorageQualifier))
	{
		CheckImplicitSizes(psContext, psIdentifier->psToken, sType.pi32ArraySizes, sType.ui32ArrayDimensionCount);
	}
	if (sType.eStorageQualifier == GLSL_STORAGE_CONST)
	{
		// The identifier is still returned, so the constant remains declared, without a value, and
		// later uses find it.
		ReportError(psList, psIdentifier->psToken, "'%s' : variables with qualifier 'const' must be initialized\n", pszName);
	}
	return psIdentifier;
}
