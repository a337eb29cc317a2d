/*
 * Tracks, for a vertex shader, whether the value written to the position symbol is a vertex input,
 * a mat4 uniform, or such a matrix times a vec4 built from an input. RecordPositionPattern takes
 * the target and source of a write and stores a pattern on the target variable; a later write that
 * reads this variable picks the pattern up, so the form survives copies through temporaries. The
 * pattern of the position symbol also goes into the parse context, where a flag marks it as
 * settled. Writes have to be recorded in source order, since each one reads what earlier ones left
 * behind.
 */
#include "position_pattern.h"

#include <cstring>

#include "../api/compiler_private_state.h"
#include "parse_context.h"
#include "symbol_records.h"
#include "symbol_table.h"
#include "syntax_tree.h"
#include "variable_symbols.h"

namespace
{

// Tied to the order of the type enumeration: mat4 has to stay the last matrix type, or
// IsUniformMat4 tests for the wrong one.
const uint32_t kTypeMat4 = GLSL_TYPE_LAST_MAT;

GLSLVariableSymbol *LeafVariable(GLSLSymbolTable *psTable, const GLSLSyntaxNode *psNode)
{
	if (psNode == nullptr || psNode->eKind != GLSL_NODE_SYMBOL)
	{
		return nullptr;
	}
	// A symbol node may name something other than a variable, so the kind of the record is tested
	// before the pointer is handed out.
	GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psNode->ui32SymbolId));
	return psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE ? psVariable : nullptr;
}

bool IsUniformMat4(const GLSLVariableSymbol *psVariable)
{
	// Arrays are refused because a pattern keeps only a symbol id and could not say which element
	// was used.
	return psVariable->sType.eStorageQualifier == GLSL_STORAGE_UNIFORM && psVariable->sType.eTypeSpecifier == kTypeMat4 &&
	       psVariable->sType.ui32ArrayDimensionCount == 0;
}

bool IsVertexInput(const GLSLVariableSymbol *psVariable)
{
	return psVariable->sType.eStorageQualifier == GLSL_STORAGE_VERTEX_IN;
}

/* The arguments of a call: its children, or those of the list wrapping them. */
void CallArguments(const GLSLSyntaxNode *psCall, GLSLSyntaxNode *const **pppsArguments, uint32_t *pui32Count)
{
	*pppsArguments = psCall->ppsChildren;
	*pui32Count = psCall->ui32ChildCount;
	if (psCall->ui32ChildCount == 1 && psCall->ppsChildren[0] != nullptr &&
	    psCall->ppsChildren[0]->eKind == GLSL_NODE_PARENTHESES)
	{
		*pppsArguments = psCall->ppsChildren[0]->ppsChildren;
		*pui32Count = psCall->ppsChildren[0]->ui32ChildCount;
	}
}

/* The pattern a matrix operand stands for: its id, or 0. */
uint32_t MatrixOperand(GLSLSymbolTable *psTable, const GLSLSyntaxNode *psNode)
{
	const GLSLVariableSymbol *psVariable = LeafVariable(psTable, psNode);
	if (psVariable == nullptr)
	{
		return 0;
	}
	// A uniform yields its own id, a variable assigned from it the id stored in its pattern: after
	// m = u, both m and u resolve to u. The caller reads 0 as no match.
	if (psVariable->sPositionPattern.ui32Form == GLSL_POSITION_UNASSIGNED && IsUniformMat4(psVariable))
	{
		return psNode->ui32SymbolId;
	}
	if (psVariable->sPositionPattern.ui32Form == GLSL_POSITION_MATRIX)
	{
		return psVariable->sPositionPattern.ui32MatrixId;
	}
	return 0;
}

/* The current function is main. */
bool InEntryPoint(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext)
{
	const GLSLFunctionSymbol *psFunction = static_cast<const GLSLFunctionSymbol *>(
		GetSymbolDataById(psContext->psProgramTable, psContext->ui32CurrentFunction));
	if (psFunction == nullptr || psFunction->eKind != GLSL_SYMBOL_FUNCTION)
	{
		return false;
	}
	const char *pszEntry = psPrivate->pszEntryPointName != nullptr ? psPrivate->pszEntryPointName : "main";
	const char *pszName = psFunction->pszName != nullptr ? psFunction->pszName
	                                                     : GetSymbolNameById(psContext->psProgramTable, psContext->ui32CurrentFunction);
	if (pszName == nullptr)
	{
		return false;
	}
	// Only the part before '@' counts, so "main@x" has length 4 and matches "main". The length
	// test is needed as well: "mai" would otherwise pass, as strncmp looks at three characters
	// only.
	const size_t uLength = strcspn(pszName, "@");
	return strlen(pszEntry) == uLength && strncmp(pszName, pszEntry, uLength) == 0;
}

} /* namespace */

// Matches vec4(x, c, ...), where x is a vertex input or a variable already recorded as one, and
// each c is a const float with a known value. The outputs are written only on success, so the
// caller can pass fields of its own record and try another form after a false.
bool MatchVec4FromInput(GLSLSymbolTable *psTable, const GLSLSyntaxNode *psCall, uint32_t *pui32InputId,
                        uint32_t *pui32ConstantCount, float *pfConstants)
{
	if (psCall == nullptr || psCall->eKind != GLSL_NODE_CALL)
	{
		return false;
	}
	const GLSLCallResultSymbol *psResult =
		static_cast<const GLSLCallResultSymbol *>(GetSymbolDataById(psTable, psCall->ui32SymbolId));
	if (psResult == nullptr || psResult->eKind != GLSL_SYMBOL_CALL_RESULT)
	{
		return false;
	}
	const GLSLFunctionSymbol *psFunction =
		static_cast<const GLSLFunctionSymbol *>(GetSymbolDataById(psTable, psResult->ui32FunctionId));
	if (psFunction == nullptr || psFunction->eKind != GLSL_SYMBOL_FUNCTION || psFunction->eClass != GLSL_FUNCTION_CONSTRUCTOR ||
	    psFunction->sReturnType.eTypeSpecifier != GLSL_TYPE_VEC4)
	{
		return false;
	}
	GLSLSyntaxNode *const *ppsArguments = nullptr;
	uint32_t ui32Arguments = 0;
	CallArguments(psCall, &ppsArguments, &ui32Arguments);
	if (ui32Arguments == 0)
	{
		return false;
	}

	const GLSLSyntaxNode *psFirst = ppsArguments[0];
	// The first argument may sit inside a comma node with a single child; without unwrapping it,
	// LeafVariable would see no symbol.
	if (psFirst != nullptr && psFirst->eKind == GLSL_NODE_COMMA && psFirst->ui32ChildCount == 1)
	{
		psFirst = psFirst->ppsChildren[0];
	}
	const GLSLVariableSymbol *psVariable = LeafVariable(psTable, psFirst);
	if (psVariable == nullptr)
	{
		return false;
	}
	uint32_t ui32InputId;
	uint32_t ui32Count = 0;
	float afConstants[4] = {};
	// With no pattern yet, the variable is taken as the input itself and checked below. With an
	// input pattern, its constants come first and the remaining arguments are appended to them.
	if (psVariable->sPositionPattern.ui32Form == GLSL_POSITION_UNASSIGNED)
	{
		ui32InputId = psFirst->ui32SymbolId;
	}
	else if (psVariable->sPositionPattern.ui32Form == GLSL_POSITION_INPUT)
	{
		ui32InputId = psVariable->sPositionPattern.ui32InputId;
		ui32Count = psVariable->sPositionPattern.ui32ConstantCount;
		memcpy(afConstants, psVariable->sPositionPattern.afConstants, sizeof(psVariable->sPositionPattern.afConstants));
	}
	else
	{
		return false;
	}
	const GLSLVariableSymbol *psInput = static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(psTable, ui32InputId));
	// The range test relies on float, vec2, vec3 and vec4 being neighbours in the type
	// enumeration.
	if (psInput == nullptr || psInput->eKind != GLSL_SYMBOL_VARIABLE || !IsVertexInput(psInput) ||
	    psInput->sType.eTypeSpecifier < GLSL_TYPE_FLOAT || psInput->sType.eTypeSpecifier > GLSL_TYPE_VEC4)
	{
		return false;
	}
	// Components already filled: those of the input plus the constants carried along. A vec3 input
	// with one further constant gives 3 + 1 = 4; a second constant would make 5 and fail the
	// match.
	uint32_t ui32Components = TypeInfo(psInput->sType.eTypeSpecifier).ui8ColumnCount + ui32Count;
	for (uint32_t i = 1; i < ui32Arguments; i++)
	{
		const GLSLVariableSymbol *psConstant = LeafVariable(psTable, ppsArguments[i]);
		// The increment comes last in the condition, so it runs only for a usable constant. It
		// also bounds the array: the input takes at least one component, which keeps the index
		// below 4.
		if (psConstant == nullptr || psConstant->sType.eStorageQualifier != GLSL_STORAGE_CONST ||
		    psConstant->sType.eTypeSpecifier != GLSL_TYPE_FLOAT || psConstant->pvConstantValue == nullptr ||
		    ++ui32Components > 4)
		{
			return false;
		}
		memcpy(&afConstants[ui32Count++], psConstant->pvConstantValue, sizeof(float));
	}
	if (ui32Components > 4 || ui32Count > 3)
	{
		return false;
	}
	*pui32InputId = ui32InputId;
	*pui32ConstantCount = ui32Count;
	memcpy(pfConstants, afConstants, ui32Count * sizeof(float));
	return true;
}

// Records what a write of psSource to psTarget means for the position. Other stages and error
// nodes are ignored and leave the recorded state as it was.
void RecordPositionPattern(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext, GLSLSyntaxNode *psTarget,
                           GLSLSyntaxNode *psSource)
{
	if (psContext->eShaderStage != GLSL_SHADER_VERTEX || psTarget == nullptr || psSource == nullptr ||
	    psTarget->eKind == GLSL_NODE_ERROR || psSource->eKind == GLSL_NODE_ERROR)
	{
		return;
	}
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	GLSLPositionPattern &sDecided = psContext->sPositionPattern;
	// Id 0 is excluded so that a target without a symbol cannot match a position id that is still
	// 0.
	const bool bPosition = psTarget->ui32SymbolId != 0 && psTarget->ui32SymbolId == psPrivate->ui32PositionSymbolId;
	if (bPosition)
	{
		if (psContext->ui8PositionFormDecided)
		{
			// A second write to the position withdraws the form, since the first value may no
			// longer be the final one.
			sDecided.ui32Form = GLSL_POSITION_NONE;
			return;
		}
		// The first write counts only in the outermost scope of the entry point, one level below
		// global; deeper scopes may not run on every path. Otherwise the form is cleared yet
		// marked settled, so a later write cannot establish one.
		const bool bPlainMain = InEntryPoint(psPrivate, psContext) &&
		                        psTable->ui32ScopeLevel == psTable->ui32GlobalLevel + 1 &&
		                        psContext->ui32SecondFunctionWord == 0;
		if (!bPlainMain)
		{
			memset(&sDecided, 0, sizeof(sDecided));
			psContext->ui8PositionFormDecided = 1;
			return;
		}
	}
	GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psTarget->ui32SymbolId));
	if (psVariable == nullptr || psVariable->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return;
	}

	GLSLPositionPattern sPattern{};
	sPattern.ui32Form = GLSL_POSITION_NONE;
	const GLSLVariableSymbol *psSourceVariable = LeafVariable(psTable, psSource);
	if (psSourceVariable != nullptr)
	{
		if (psSourceVariable->sPositionPattern.ui32Form != GLSL_POSITION_UNASSIGNED)
		{
			// Copying the whole pattern lets a chain such as a = input; b = a; position = b still
			// name the input.
			sPattern = psSourceVariable->sPositionPattern;
		}
		else if (IsVertexInput(psSourceVariable))
		{
			sPattern.ui32Form = GLSL_POSITION_INPUT;
			sPattern.ui32InputId = psSource->ui32SymbolId;
		}
		else if (IsUniformMat4(psSourceVariable))
		{
			sPattern.ui32Form = GLSL_POSITION_MATRIX;
			sPattern.ui32MatrixId = psSource->ui32SymbolId;
		}
	}
	else if (MatchVec4FromInput(psTable, psSource, &sPattern.ui32InputId, &sPattern.ui32ConstantCount, sPattern.afConstants))
	{
		sPattern.ui32Form = GLSL_POSITION_INPUT;
	}
	else if (psSource->eKind == GLSL_NODE_MULTIPLY && psSource->ui32ChildCount == 2)
	{
		// The matrix has to be the left operand; a vector times a matrix is a different product
		// and is not matched.
		const uint32_t ui32Matrix = MatrixOperand(psTable, psSource->ppsChildren[0]);
		if (ui32Matrix != 0 && MatchVec4FromInput(psTable, psSource->ppsChildren[1], &sPattern.ui32InputId,
		                                          &sPattern.ui32ConstantCount, sPattern.afConstants))
		{
			sPattern.ui32Form = GLSL_POSITION_MATRIX_TIMES_INPUT;
			sPattern.ui32MatrixId = ui32Matrix;
		}
	}
	if (sPattern.ui32Form == GLSL_POSITION_NONE)
	{
		sPattern = GLSLPositionPattern{};
	}
	// Stored even when nothing matched, so that a reassigned variable loses its former pattern.
	psVariable->sPositionPattern = sPattern;
	if (bPosition)
	{
		sDecided = sPattern;
		psContext->ui8PositionFormDecided = 1;
	}
}
