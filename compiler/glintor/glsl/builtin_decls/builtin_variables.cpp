/*
 * Built-in variables, constants, the gl_PerVertex blocks and the legacy
 * fixed-function uniforms, in the order in which a compile declares them.
 */
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/builtin_decls/builtin_function_rows.h"
#include "glsl/builtin_decls/builtin_limits.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/scan/token.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/version_gating.h"

namespace
{

/* Storage qualifiers of the built-ins. */
enum : uint32_t
{
	SQ_NONE = 1, SQ_CONST = 2, SQ_UNIFORM = 7, SQ_VERTEX_IN = 9, SQ_VERTEX_OUT = 10, SQ_FRAGMENT_IN = 11,
	SQ_FRAGMENT_OUT = 12, SQ_GEOMETRY_IN = 14, SQ_TESS_CONTROL_IN = 15, SQ_TESS_CONTROL_OUT = 16,
	SQ_TESS_EVAL_IN = 17, SQ_TESS_CONST = 18, SQ_TESS_EVAL_CONST = 19, SQ_COMPUTE_IN = 21,
};

// Leaves the struct type and the constant value empty. Callers that need a value fill the value
// size and pointer in the returned record before declaring it, as DeclareBuiltInConstant and
// gl_SubgroupSize do.
GLSLBuiltInVariableRecord Variable(const char *pszName, uint32_t ui32Id, uint32_t eStorage, uint32_t eType,
                                   uint32_t ePrecision, int32_t i32ArraySize, uint32_t eStage)
{
	return GLSLBuiltInVariableRecord{pszName, ui32Id, eStorage, eType, ePrecision, 0, i32ArraySize, 0, nullptr, eStage};
}

// The language test comes first, so a gate for another language stays closed whatever its row or
// extensions say. A gate with neither a row nor extensions is then open; the rest is left to
// IsBuiltInAvailable.
bool IsGateOpen(GLSLBuiltInBuilder *psBuilder, const GLSLBuiltInGate &sGate)
{
	if (sGate.ui8Language != GLSL_GATE_ANY_LANGUAGE && sGate.ui8Language != psBuilder->eLanguage)
	{
		return false;
	}
	if (sGate.ui16Row == GLSL_GATE_NO_ROW && sGate.ui8ExtensionCount == 0)
	{
		return true;
	}
	uint32_t aui32Extensions[3];
	for (uint32_t i = 0; i < sGate.ui8ExtensionCount && i < 3; i++)
	{
		aui32Extensions[i] = sGate.aui8Extensions[i];
	}
	/* That row is opened by no version: the extensions alone decide. */
	const uint32_t ui32Row =
		sGate.ui16Row == GLSL_GATE_NO_ROW ? static_cast<uint32_t>(GLSL_ROW_EXTENSION_ONLY) : sGate.ui16Row;
	return IsBuiltInAvailable(psBuilder->psPrivate, ui32Row, sGate.ui8ExtensionCount, aui32Extensions);
}

} /* namespace */

// A null result is not an error in itself: it also stands for a closed gate, or for a name outside
// the name set when bAlways is false. The further gate narrows the first one, so when it is
// present both must be open.
GLSLVariableSymbol *DeclareBuiltInConstant(GLSLBuiltInBuilder *psBuilder, const GLSLBuiltInConstant *psConstant,
                                           bool bAlways)
{
	if (!IsGateOpen(psBuilder, psConstant->sGate) ||
	    (!IsEmptyGate(&psConstant->sFurtherGate) && !IsGateOpen(psBuilder, psConstant->sFurtherGate)))
	{
		return nullptr;
	}
	GLSLBuiltInVariableRecord sRecord =
		Variable(psConstant->pszName, 0, SQ_CONST, psConstant->eTypeSpecifier,
		         BuiltInConstantPrecision(psConstant, psBuilder->psPrecisions), 0, psBuilder->eStage);
	// The value and its size belong together: the call returns the pointer and writes the size
	// through its last argument, so both must be set before the record is declared.
	sRecord.pi32Value = BuiltInConstantValue(psConstant, psBuilder->pi32Limits, &sRecord.ui32ValueSize);
	if (bAlways)
	{
		return DeclareBuiltInVariable(psBuilder->psPrivate, psBuilder->psTable, &sRecord);
	}
	return DeclareBuiltInVariableIfNamed(psBuilder->psPrivate, psBuilder->psTable, psBuilder->psNames, &sRecord);
}

// Null results are ignored on purpose of the loop: closed gates and unused names are normal here,
// and real failures have already been counted by DeclareBuiltInVariable.
void DeclareBuiltInConstantGroup(GLSLBuiltInBuilder *psBuilder, uint32_t eGroup)
{
	uint32_t ui32Count = 0;
	const GLSLBuiltInConstant *psConstants = GetBuiltInConstants(eGroup, &ui32Count);
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		DeclareBuiltInConstant(psBuilder, &psConstants[i], false);
	}
}


// Builds a temporary type from the record, declares the variable, then looks the symbol up again
// by its id, because DeclareVariable returns an id and not the symbol. Either step failing counts
// an internal error and gives null.
GLSLVariableSymbol *DeclareBuiltInVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable,
                                           const GLSLBuiltInVariableRecord *psRecord)
{
	GLSLFullySpecifiedType sType;
	memset(&sType, 0, sizeof(sType));
	// The type below points at this local copy, so the pointer is good only until this function
	// returns.
	int32_t i32ArraySize = psRecord->i32ArraySize;
	sType.ePrecision = psRecord->ePrecision;
	sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	sType.eStorageQualifier = psRecord->eStorageQualifier;
	sType.eTypeSpecifier = psRecord->eTypeSpecifier;
	sType.ui32NamedTypeId = psRecord->ui32StructTypeId;
	// Size 0 means "not an array" and leaves the dimension count at 0; another value gives exactly
	// one dimension.
	if (i32ArraySize != 0)
	{
		sType.ui32ArrayDimensionCount = 1;
		sType.pi32ArraySizes = &i32ArraySize;
	}
	const uint32_t ui32Id =
		DeclareVariable(psPrivate, nullptr, psTable, nullptr, psRecord->pszName, &sType, true, true,
		                psRecord->ui32BuiltInId, GLSL_VARIABLE_FLAG_BUILT_IN, psRecord->ui32ValueSize, psRecord->pi32Value, psRecord->eStage);
	if (ui32Id == 0)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(LookupSymbol(psPrivate, psTable, ui32Id, false, 0));
	if (psVariable == nullptr)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	// The stamp is whatever version word the shared state holds at this moment, so work that
	// changes that word must not slip in between a gate test and its declaration.
	psVariable->ui32VersionWord = psPrivate->sBuiltIns.ui32LastVersionWord;
	return psVariable;
}

// A null name set switches the filter off, and the variable is then declared unconditionally.
GLSLVariableSymbol *DeclareBuiltInVariableIfNamed(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable,
                                                  const GLSLNameSet *psNames, const GLSLBuiltInVariableRecord *psRecord)
{
	if (psNames != nullptr && !IsNameInList(psNames, psRecord->pszName))
	{
		return nullptr;
	}
	return DeclareBuiltInVariable(psPrivate, psTable, psRecord);
}

// Called once for the basic variables and again with bBallot for the masks. False means that the
// stage has no entry in the storage tables, which are indexed by stage and hold six entries;
// nothing has been declared in that case.
bool DeclareSubgroupVariables(GLSLBuiltInBuilder *psBuilder, bool bBallot)
{
	GLSLCompilerPrivateState *psPrivate = psBuilder->psPrivate;
	const uint32_t eStage = psBuilder->eStage;
	if (eStage > GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		return false;
	}
	if (bBallot)
	{
		/* The masks of a compute shader take the vertex input storage. */
		static const uint32_t aeMaskStorage[] = {SQ_VERTEX_IN, SQ_FRAGMENT_IN, SQ_VERTEX_IN,
		                                         SQ_GEOMETRY_IN, SQ_TESS_CONTROL_IN, SQ_TESS_EVAL_IN};
		static const char *const apszMasks[] = {"gl_SubgroupEqMask", "gl_SubgroupGeMask", "gl_SubgroupGtMask",
		                                        "gl_SubgroupLeMask", "gl_SubgroupLtMask"};
		// Ids run from 210 in the order of the names, so gl_SubgroupLeMask (i = 3) gets 213.
		// Reordering the names changes their ids.
		for (uint32_t i = 0; i < 5; i++)
		{
			const GLSLBuiltInVariableRecord sRecord =
				Variable(apszMasks[i], 210 + i, aeMaskStorage[eStage], BT_UVEC4, GLSL_PRECISION_HIGH, 0, eStage);
			// The first three masks depend on the name set; the Le and Lt masks go into the table
			// regardless of it.
			if (i < 3)
			{
				DeclareBuiltInVariableIfNamed(psPrivate, psBuilder->psTable, psBuilder->psNames, &sRecord);
			}
			else
			{
				DeclareBuiltInVariable(psPrivate, psBuilder->psTable, &sRecord);
			}
		}
		return true;
	}
	static const uint32_t aeStorage[] = {SQ_VERTEX_IN, SQ_FRAGMENT_IN, SQ_COMPUTE_IN,
	                                     SQ_GEOMETRY_IN, SQ_TESS_CONTROL_IN, SQ_TESS_EVAL_IN};
	const uint32_t eStorage = aeStorage[eStage];
	if (eStage == GLSL_SHADER_COMPUTE)
	{
		// Both marks are set for each compute shader that gets here, even if neither name below is
		// in the name set.
		psPrivate->sBuiltIns.aui8SubgroupUsed[0] = 1;
		psPrivate->sBuiltIns.aui8SubgroupUsed[1] = 1;
		const GLSLBuiltInVariableRecord asCompute[] = {
			Variable("gl_NumSubgroups", 206, SQ_COMPUTE_IN, BT_UINT, GLSL_PRECISION_HIGH, 0, eStage),
			Variable("gl_SubgroupID", 207, SQ_COMPUTE_IN, BT_UINT, GLSL_PRECISION_HIGH, 0, eStage),
		};
		for (const GLSLBuiltInVariableRecord &sRecord : asCompute)
		{
			DeclareBuiltInVariableIfNamed(psPrivate, psBuilder->psTable, psBuilder->psNames, &sRecord);
		}
		// Id 177 fills the gap that DeclareSubgroupFunctions leaves between 176 and 178, since
		// this barrier exists for compute shaders alone.
		const GLSLFunctionRow sBarrier = {177, "subgroupMemoryBarrierShared", kNoSet, BT_VOID, {}, {}};
		DeclareFunctionRow(psBuilder, sBarrier);
	}
	const GLSLBuiltInVariableRecord sInstance =
		Variable("gl_KVTInstanceNum", 205, SQ_NONE, BT_UINT, GLSL_PRECISION_HIGH, 0, eStage);
	DeclareBuiltInVariable(psPrivate, psBuilder->psTable, &sInstance);
	GLSLBuiltInVariableRecord sSize =
		Variable("gl_SubgroupSize", 208, eStorage, BT_UINT, GLSL_PRECISION_MEDIUM, 0, eStage);
	// One 32-bit value, hence 4 bytes. The pointer goes straight into the builder's limits array
	// and does not own it.
	sSize.ui32ValueSize = 4;
	sSize.pi32Value = &psBuilder->pi32Limits[GLSL_LIMIT_SUBGROUP_SIZE];
	DeclareBuiltInVariableIfNamed(psPrivate, psBuilder->psTable, psBuilder->psNames, &sSize);
	const GLSLBuiltInVariableRecord sInvocation =
		Variable("gl_SubgroupInvocationID", 209, eStorage, BT_UINT, GLSL_PRECISION_MEDIUM, 0, eStage);
	DeclareBuiltInVariableIfNamed(psPrivate, psBuilder->psTable, psBuilder->psNames, &sInvocation);
	return true;
}
