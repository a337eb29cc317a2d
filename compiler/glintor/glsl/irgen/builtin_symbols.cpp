/*
 * Built-in variables the translation needs after the front end's checks:
 * the front end declares only what the shader names, so a built-in the
 * lowering itself reads (a primitive id, a tessellation size) is added on
 * demand. The saved-translation reader makes the same calls in the same
 * order, so a restored compile gets the same symbol ids.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "api/startup_tables.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/sema/variable_use.h"
#include "glsl_compiler.h"

namespace
{

/* The declaration row of the built-in: one for every stage first, then the
 * stage's own. */
const GLSLBuiltinDeclarationRow *FindDeclarationRow(uint32_t ui32BuiltinId, uint32_t eShaderKind)
{
	const GLSLBuiltinDeclarationMap &sRows = BuiltinDeclarationRows();
	auto found = sRows.find({ui32BuiltinId, GLSL_BUILTIN_ROW_ANY_STAGE});
	if (found == sRows.end())
	{
		found = sRows.find({ui32BuiltinId, static_cast<int32_t>(eShaderKind)});
	}
	return found == sRows.end() ? nullptr : &found->second;
}

bool IsIntegerType(uint32_t eTypeSpecifier)
{
	return eTypeSpecifier >= GLSL_TYPE_INT && eTypeSpecifier <= GLSL_TYPE_UVEC4;
}

/* Makes the built-in a constant known at compile time: a hidden highp int
 * constant of ui32TypeWord elements (as AddBuiltinSymbol reads the word)
 * holds the words, zero past them, and becomes the built-in's initialiser;
 * the built-in itself is then an ordinary variable, no longer an input.
 * Words beyond the constant's elements have no element to go to and are
 * dropped. */
bool InitialiseWithConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32BuiltinSymbol,
                            const char *pszName, uint32_t ui32TypeWord, const uint32_t *pui32Words,
                            uint32_t ui32WordCount)
{
	uint32_t ui32ConstantId = 0;
	if (!AddBuiltinSymbol(psPrivate, psTable, pszName, ui32TypeWord, 0, GLSL_TYPE_INT, GLSL_STORAGE_CONST,
	                      GLSL_PRECISION_HIGH, &ui32ConstantId))
	{
		return false;
	}
	auto *psConstant =
		static_cast<GLSLVariableSymbol *>(LookupSymbol(psPrivate, psTable, ui32ConstantId, true, GLSL_SYMBOL_VARIABLE));
	auto *psBuiltin = static_cast<GLSLVariableSymbol *>(
		LookupSymbol(psPrivate, psTable, ui32BuiltinSymbol, true, GLSL_SYMBOL_VARIABLE));
	const uint32_t ui32Elements = ui32TypeWord == 0 ? 1 : ui32TypeWord;
	if (psConstant == nullptr || psBuiltin == nullptr || ui32Elements > UINT32_MAX / sizeof(uint32_t))
	{
		CountInternalError(psPrivate);
		return false;
	}
	auto *pui32Data = static_cast<uint32_t *>(calloc(ui32Elements, sizeof(uint32_t)));
	if (pui32Data == nullptr)
	{
		CountInternalError(psPrivate);
		return false;
	}
	memcpy(pui32Data, pui32Words, std::min(ui32WordCount, ui32Elements) * sizeof(uint32_t));
	psConstant->pvConstantValue = pui32Data;
	psConstant->ui32DataSize = ui32Elements * static_cast<uint32_t>(sizeof(uint32_t));
	psBuiltin->sType.eStorageQualifier = GLSL_STORAGE_NONE;
	psBuiltin->ui32InitialiserId = ui32ConstantId;
	return true;
}

} // namespace

uint32_t GLSLCompileStep::DeclareBuiltinVariable(uint32_t shaderKind, uint32_t builtinId, uint32_t fallbackType,
                                                 uint32_t overrideWord)
{
	const char *pszName = BuiltinVariableName(builtinId);
	if (pszName == nullptr)
	{
		return 0;
	}
	uint32_t ui32Id = 0;
	void *pvSymbol = FindSymbolByName(symbolTable, pszName, &ui32Id, false);
	if (pvSymbol == nullptr)
	{
		const GLSLBuiltinDeclarationRow *psRow = FindDeclarationRow(builtinId, shaderKind);
		if (psRow == nullptr)
		{
			return 0;
		}
		const uint32_t ui32Type = psRow->i32TypeWord < 0 ? fallbackType : static_cast<uint32_t>(psRow->i32TypeWord);
		const uint32_t ui32Override = overrideWord != 0 ? overrideWord : psRow->ui32DefaultOverride;
		if (!AddBuiltinSymbol(privateState, symbolTable, pszName, ui32Type, builtinId, psRow->aui32DeclarationWords[0],
		                      psRow->aui32DeclarationWords[1], ui32Override, &ui32Id))
		{
			return 0;
		}
		const GLSLPipelineSettings &sSettings = privateState->sPipeline;
		if (builtinId == GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP && sSettings.ui32TessEvalInputMapCount != 0 &&
		    sSettings.pui32TessEvalInputMap != nullptr)
		{
			if (!InitialiseWithConstant(privateState, symbolTable, ui32Id, "@init@constantData@int@1", ui32Type,
			                            sSettings.pui32TessEvalInputMap, sSettings.ui32TessEvalInputMapCount))
			{
				return 0;
			}
		}
		if (builtinId == GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE && shaderKind == GLSL_SHADER_TESSELLATION_EVALUATION &&
		    sSettings.ui32TessInputControlPointCount != 0)
		{
			if (!InitialiseWithConstant(privateState, symbolTable, ui32Id, "@init@constantData@int@2", 1,
			                            &sSettings.ui32TessInputControlPointCount, 1))
			{
				return 0;
			}
		}
		pvSymbol = LookupSymbol(privateState, symbolTable, ui32Id, false, 0);
	}
	/* Every symbol record starts with its kind: a function or type of the
	 * built-in's name is no variable to use. */
	if (pvSymbol == nullptr || *static_cast<const uint32_t *>(pvSymbol) != GLSL_SYMBOL_VARIABLE)
	{
		return 0;
	}
	auto *psSymbol = static_cast<GLSLVariableSymbol *>(pvSymbol);
	psSymbol->ui32SelfId = ui32Id;
	if (psSymbol->sType.eStorageQualifier == GLSL_STORAGE_FRAGMENT_IN && IsIntegerType(psSymbol->sType.eTypeSpecifier))
	{
		psSymbol->sType.ui32AuxiliaryFlags |= GLSL_AUXILIARY_FLAT;
	}
	if (builtinId == GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT || builtinId == GLSL_BUILTIN_VAR_PRIM_ID_TC_OUT)
	{
		psSymbol->ui32UsageFlags |= GLSL_USE_READ;
	}
	return ui32Id;
}
