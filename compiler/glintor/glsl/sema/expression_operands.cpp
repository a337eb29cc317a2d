/*
 * Answers what type an operand's symbol has and changes an operand to another precision or type.
 * GetSymbolTypeInfo picks the record layout by symbol kind and resolves a member through its base;
 * ConvertOperand compares that answer with the wanted precision and type. A pure precision change
 * is written into existing records where the node allows it; otherwise WrapInConstructor puts a
 * constructor call between parent and operand. The call's result record goes through
 * AddCallResultSymbol, which gives the symbol table a copy with its own qualifier lists.
 */
#include "glsl/sema/expression_operands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/constructors.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"

/* Storage qualifiers through which a selected member cannot be written: a
 * per-patch constant's members stay writable. */
static bool IsReadOnlyMemberStorage(uint32_t eStorage)
{
	return IsReadOnlyStorage(eStorage) && eStorage != GLSL_STORAGE_TESS_EVALUATION_CONST;
}

// Writes the parts in a fixed order: arrays, direction, storage, type description. The writer is
// given GLSL_TYPE_TEXT_SIZE whatever the caller passes, so pszText must have room for that many
// bytes. Two dimensions and direction 1 start the text with "arrays of arrays of in ".
void WriteTypeText(const GLSLFullySpecifiedType &sType, char *pszText)
{
	static const char *const kapszDirections[] = {"", "in", "out", "inout"};
	GLSLNameWriter sText(pszText, GLSL_TYPE_TEXT_SIZE);
	auto Append = [&](const char *pszPart) { sText.Append(pszPart); };
	for (uint32_t i = 0; i < sType.ui32ArrayDimensionCount; i++)
	{
		Append("arrays of ");
	}
	// Direction 0 means no parameter and adds no word; the upper bound keeps the index inside the
	// four-entry table.
	if (sType.eParameterDirection >= 1 && sType.eParameterDirection <= 3)
	{
		Append(kapszDirections[sType.eParameterDirection]);
		Append(" ");
	}
	const char *pszDescription = TypeInfo(sType.eTypeSpecifier).pszDescription;
	if (sType.eStorageQualifier != GLSL_STORAGE_NONE && sType.eStorageQualifier < GLSL_STORAGE_QUALIFIER_COUNT)
	{
		Append(apszGLSLStorageQualifierFullDescTable[sType.eStorageQualifier]);
		Append(" ");
	}
	Append(pszDescription != nullptr ? pszDescription : "");
}

// Every out pointer may be null. An unknown symbol id writes only psType, with an empty type, and
// leaves the other outputs untouched; the later failures still fill all outputs with what was
// gathered. The defaults set first, read-only and no array, are what call results and swizzles
// report as their l-value state.
bool GetSymbolTypeInfo(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32SymbolId,
                       uint32_t eStage, GLSLFullySpecifiedType *psType, uint32_t *peLValueState,
                       uint32_t *pui32ColumnCount, uint32_t *peArrayState, char *pszText)
{
	GLSLFullySpecifiedType sType{};
	sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	uint32_t eLValue = GLSL_LVALUE_READ_ONLY;
	uint32_t eArray = GLSL_ARRAY_STATE_NONE;
	bool bColumns = true;
	bool bOk = true;
	const uint32_t *pui32Kind = static_cast<const uint32_t *>(LookupSymbol(psPrivate, psTable, ui32SymbolId, false, 0));
	if (pui32Kind == nullptr)
	{
		if (psType != nullptr)
		{
			*psType = GLSLFullySpecifiedType{};
			psType->eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
		}
		return false;
	}
	// Each record starts with its kind word, so the word is read first and then decides which
	// record type the pointer is cast to.
	switch (*pui32Kind)
	{
	case GLSL_SYMBOL_VARIABLE:
	{
		const GLSLVariableSymbol *psVariable = reinterpret_cast<const GLSLVariableSymbol *>(pui32Kind);
		sType = psVariable->sType;
		eArray = psVariable->eArrayState;
		eLValue = psVariable->eLValueState;
		break;
	}
	case GLSL_SYMBOL_CALL_RESULT:
	case GLSL_SYMBOL_SUBROUTINE_CALL_RESULT:
	{
		const GLSLCallResultSymbol *psCall = reinterpret_cast<const GLSLCallResultSymbol *>(pui32Kind);
		sType = psCall->sType;
		eArray = psCall->eArrayState;
		break;
	}
	// A swizzle record holds only component indices and no type, so just the storage is set and
	// the column count comes out as 0.
	case GLSL_SYMBOL_SWIZZLE:
		sType.eStorageQualifier = GLSL_STORAGE_CONST;
		bColumns = false;
		break;
	case GLSL_SYMBOL_MEMBER:
	{
		const GLSLMemberSymbol *psMember = reinterpret_cast<const GLSLMemberSymbol *>(pui32Kind);
		GLSLFullySpecifiedType sBase{};
		if (!GetSymbolTypeInfo(psPrivate, psTable, psMember->ui32BaseId, eStage, &sBase, nullptr, nullptr, nullptr,
		                       nullptr))
		{
			bOk = false;
			break;
		}
		const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(
			LookupSymbol(psPrivate, psTable, sBase.ui32NamedTypeId, true, GLSL_SYMBOL_STRUCT));
		// The index was stored when the member was selected; it is checked against the structure
		// again before it is used on psMembers.
		if (psStruct == nullptr || psMember->ui32MemberIndex >= psStruct->ui32MemberCount)
		{
			bOk = CountInternalError(psPrivate);
			break;
		}
		const GLSLVariableSymbol &sMember = psStruct->psMembers[psMember->ui32MemberIndex].sVariable;
		sType = sMember.sType;
		// The structure's declaration supplies type, precision and array state, but storage and
		// direction belong to the object selected from: a member of an inout parameter is itself
		// inout.
		sType.eStorageQualifier = sBase.eStorageQualifier;
		sType.eParameterDirection = sBase.eParameterDirection;
		if (sType.ePrecision > GLSL_PRECISION_HIGH)
		{
			bOk = CountInternalError(psPrivate);
		}
		eArray = sMember.eArrayState;
		eLValue = IsReadOnlyMemberStorage(sBase.eStorageQualifier) ? GLSL_LVALUE_READ_ONLY : GLSL_LVALUE_WRITABLE;
		break;
	}
	// A structure symbol names a type, not a value. The call fails, yet the type it writes still
	// identifies the structure.
	case GLSL_SYMBOL_STRUCT:
		sType.eTypeSpecifier = GLSL_TYPE_STRUCT;
		sType.ui32NamedTypeId = ui32SymbolId;
		bColumns = false;
		bOk = CountInternalError(psPrivate);
		break;
	default:
		bColumns = false;
		bOk = CountInternalError(psPrivate);
		break;
	}
	// Members are looked up through the named type id, so a structure type with id 0 could not be
	// resolved later.
	if (bOk && sType.eTypeSpecifier == GLSL_TYPE_STRUCT && sType.ui32NamedTypeId == 0)
	{
		bOk = CountInternalError(psPrivate);
	}
	(void)eStage;
	if (psType != nullptr)
	{
		*psType = sType;
	}
	if (peLValueState != nullptr)
	{
		*peLValueState = eLValue;
	}
	if (peArrayState != nullptr)
	{
		*peArrayState = eArray;
	}
	if (pui32ColumnCount != nullptr)
	{
		*pui32ColumnCount = bColumns ? TypeInfo(sType.eTypeSpecifier).ui8ColumnCount : 0;
	}
	if (pszText != nullptr)
	{
		WriteTypeText(sType, pszText);
	}
	return bOk;
}

bool AddCallResultSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                         const GLSLCallResultSymbol *psRecord, uint32_t *pui32Id)
{
	GLSLCallResultSymbol *psCopy = static_cast<GLSLCallResultSymbol *>(malloc(sizeof(GLSLCallResultSymbol)));
	if (psCopy == nullptr)
	{
		*pui32Id = 0;
		return CountInternalError(psPrivate);
	}
	*psCopy = *psRecord;
	// The assignment above copied the caller's list pointers. Clearing them keeps the failure path
	// from freeing lists that psRecord still owns.
	psCopy->sType.pi32ArraySizes = nullptr;
	psCopy->sType.psLayoutEntries = nullptr;
	psCopy->sType.pui32SubroutineTypeIds = nullptr;
	// After a successful AddSymbol the table holds the copy and releases it through
	// ReleaseCallResultSymbol; until then the copy and its lists must be freed here.
	if (!CopyTypeQualifierLists(&psCopy->sType, &psRecord->sType) ||
	    !AddSymbol(psTable, pszName, psCopy, sizeof(*psCopy), false, pui32Id, ReleaseCallResultSymbol))
	{
		FreeTypeQualifierLists(&psCopy->sType);
		free(psCopy);
		*pui32Id = 0;
		return CountInternalError(psPrivate);
	}
	return true;
}

/* Wraps the operand in a call of the target type's constructor. */
static bool WrapInConstructor(GLSLParseContext *psContext, GLSLSyntaxNode *psParent, uint32_t ui32Operand,
                              const GLSLVariableSymbol &sOperand, uint32_t ePrecision, uint32_t eType)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	GLSLSyntaxNode *psOperand = psParent->ppsChildren[ui32Operand];
	GLSLSyntaxNode *psCall = CreateSyntaxNode(psContext, GLSL_NODE_CALL, psOperand->psToken);
	// The operand becomes the call's child before the call takes its slot, turning parent-operand
	// into parent-call-operand.
	if (psCall == nullptr || !AddChildNode(psPrivate, psCall, psOperand))
	{
		return CountInternalError(psPrivate);
	}
	psParent->ppsChildren[ui32Operand] = psCall;
	psCall->psParent = psParent;

	const char *pszTypeName = TypeInfo(eType).pszName;
	char acConstructor[GLSL_TYPE_TEXT_SIZE];
	GLSLNameWriter(acConstructor).Append("@constructor@").Append(pszTypeName);
	uint32_t ui32ConstructorId = 0;
	if (FindSymbolByName(psTable, acConstructor, &ui32ConstructorId, false) == nullptr)
	{
		// The call already sits in the tree at this point, so it is marked as an error node
		// instead of being left without a symbol.
		psCall->eKind = GLSL_NODE_ERROR;
		return CountInternalError(psPrivate);
	}
	GLSLCallResultSymbol sResult{};
	sResult.eKind = GLSL_SYMBOL_CALL_RESULT;
	// Starting from the operand's type carries over storage, direction and array dimensions; only
	// specifier and precision are replaced. The lists are shared just until AddCallResultSymbol
	// copies them.
	sResult.sType = sOperand.sType;
	sResult.sType.eTypeSpecifier = eType;
	sResult.sType.ePrecision = ePrecision;
	sResult.eArrayState = sOperand.eArrayState;
	sResult.ui32FunctionId = ui32ConstructorId;
	sResult.ui32LoopDepth = psContext->ui32LoopDepth;
	sResult.ui32SelectionDepth = psContext->ui32SelectionDepth;

	/* "@function_call_" + "" + "_" + constructor + "_" + type + "@" + counter */
	char acName[2 * GLSL_TYPE_TEXT_SIZE + 40];
	// The counter keeps two conversions to the same type apart: for a type named vec4 and counter
	// 7 the name is "@function_call__@constructor@vec4_vec4@7".
	GLSLNameWriter(acName)
		.Append("@function_call__")
		.Append(acConstructor)
		.Append("_")
		.Append(pszTypeName)
		.Append("@")
		.AppendUnsigned(psContext->ui32ResultCounter++);
	uint32_t ui32ResultId = 0;
	const bool bAdded = AddCallResultSymbol(psPrivate, psTable, acName, &sResult, &ui32ResultId);
	if (!bAdded)
	{
		return false;
	}
	psCall->ui32SymbolId = ui32ResultId;
	GLSLVariableSymbol *psRead = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psOperand->ui32SymbolId));
	if (psRead != nullptr && psRead->eKind == GLSL_SYMBOL_VARIABLE)
	{
		psRead->ui32UsageFlags |= 0x02u;
	}
	// A const parameter also has const storage but no value known at compile time, so a direction
	// other than 0 rules out folding.
	if (sOperand.sType.eStorageQualifier == GLSL_STORAGE_CONST && sOperand.sType.eParameterDirection == 0)
	{
		// Folding must work on the record held by the table, not on the local sResult it was
		// copied from.
		GLSLCallResultSymbol *psStored = static_cast<GLSLCallResultSymbol *>(GetSymbolDataById(psTable, ui32ResultId));
		uint32_t eClass = GLSL_FUNCTION_CONSTRUCTOR;
		FoldConstructorCall(psContext, psCall, psStored, &eClass, TypeSizeInBytes(psContext, &sOperand.sType, true),
		                    false, ePrecision);
	}
	return true;
}

static bool ConvertOperand(GLSLParseContext *psContext, GLSLSyntaxNode *psParent, uint32_t ui32Operand,
                           uint32_t ePrecision, uint32_t eType, uint32_t ui32Depth)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	GLSLSyntaxNode *psOperand = psParent->ppsChildren[ui32Operand];
	if (psOperand == nullptr || ui32Depth > GLSL_MAX_TREE_WALK_DEPTH)
	{
		return CountInternalError(psPrivate);
	}
	GLSLVariableSymbol sOperand;
	InitFullySpecifiedType(&sOperand);
	uint32_t eArray = GLSL_ARRAY_STATE_NONE;
	if (!GetSymbolTypeInfo(psPrivate, psTable, psOperand->ui32SymbolId, psContext->eShaderStage, &sOperand.sType,
	                       nullptr, nullptr, &eArray, nullptr))
	{
		return false;
	}
	sOperand.eArrayState = eArray;
	const bool bPrecisionChange = ePrecision != sOperand.sType.ePrecision;
	const bool bTypeChange = eType != GLSL_TYPE_INVALID && eType != sOperand.sType.eTypeSpecifier;
	// False means that nothing was changed, whether because the operand already fits or because
	// its type could not be read.
	if (!bPrecisionChange && !bTypeChange)
	{
		return false;
	}
	const uint32_t eTarget = bTypeChange ? eType : sOperand.sType.eTypeSpecifier;

	/* Groupings pass the change to the value they stand for. */
	GLSLSyntaxNode *psInner = psOperand;
	while ((IsGroupingNode(psInner) || psInner->eKind == GLSL_NODE_PARSER_SEQUENCE) && psInner->ui32ChildCount != 0 &&
	       psInner->ppsChildren[0] != nullptr)
	{
		psInner = psInner->ppsChildren[0];
	}
	// Only the node's result variable and children 1 and 2 take the new precision; child 0 keeps
	// its own. The results of the nested calls are ignored because false may just mean that a
	// child already fits.
	if (bPrecisionChange && !bTypeChange && psInner->eKind == 36 && psInner->ui32ChildCount == 3)
	{
		GLSLVariableSymbol *psResult =
			static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psInner->ui32SymbolId));
		if (psResult != nullptr && psResult->eKind == GLSL_SYMBOL_VARIABLE)
		{
			psResult->sType.ePrecision = ePrecision;
		}
		ConvertOperand(psContext, psInner, 1, ePrecision, GLSL_TYPE_INVALID, ui32Depth + 1);
		ConvertOperand(psContext, psInner, 2, ePrecision, GLSL_TYPE_INVALID, ui32Depth + 1);
		return true;
	}
	if (bPrecisionChange && !bTypeChange && psInner->eKind == GLSL_NODE_CALL)
	{
		GLSLCallResultSymbol *psCall =
			static_cast<GLSLCallResultSymbol *>(GetSymbolDataById(psTable, psInner->ui32SymbolId));
		const GLSLFunctionSymbol *psFunction =
			psCall != nullptr && psCall->eKind == GLSL_SYMBOL_CALL_RESULT
				? static_cast<const GLSLFunctionSymbol *>(GetSymbolDataById(psTable, psCall->ui32FunctionId))
				: nullptr;
		// An existing constructor call can take the new precision in its own result record, which
		// saves a second call around it.
		if (psFunction != nullptr && psFunction->eKind == GLSL_SYMBOL_FUNCTION &&
		    psFunction->eClass == GLSL_FUNCTION_CONSTRUCTOR)
		{
			const uint32_t eBase = TypeInfo(psCall->sType.eTypeSpecifier).eBaseType;
			// Calls with a non-integer base type, or without arguments, are adjusted at once.
			// Integer ones qualify only if each argument is a variable of exactly the result type:
			// int(i) with an int variable i is adjusted, int(f) with a float f gets wrapped.
			bool bAdjust = (eBase != GLSL_TYPE_INT && eBase != GLSL_TYPE_UINT) || psInner->ui32ChildCount == 0;
			if (!bAdjust)
			{
				bAdjust = true;
				for (uint32_t i = 0; i < psInner->ui32ChildCount && bAdjust; i++)
				{
					const GLSLSyntaxNode *psArgument = psInner->ppsChildren[i];
					const GLSLVariableSymbol *psVariable =
						psArgument != nullptr ? static_cast<const GLSLVariableSymbol *>(
													GetSymbolDataById(psTable, psArgument->ui32SymbolId))
											  : nullptr;
					bAdjust = psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE &&
					          psVariable->sType.eTypeSpecifier == psCall->sType.eTypeSpecifier;
				}
			}
			if (bAdjust)
			{
				psCall->sType.ePrecision = ePrecision;
				return true;
			}
		}
	}
	// The wrapper goes around the parent's direct child, not psInner, so groupings stay whole
	// beneath the new call.
	return WrapInConstructor(psContext, psParent, ui32Operand, sOperand, ePrecision, eTarget);
}

// The child slot may hold a new call node afterwards, so callers must read
// ppsChildren[ui32Operand] again rather than keep an earlier pointer.
bool InsertConversion(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, uint32_t ui32Operand, uint32_t ePrecision,
                      uint32_t eType)
{
	if (psNode == nullptr || ui32Operand >= psNode->ui32ChildCount)
	{
		return CountInternalError(ParsePrivateState(psContext));
	}
	return ConvertOperand(psContext, psNode, ui32Operand, ePrecision, eType, 0);
}
