/*
 * SelectField decides what the name after a '.' is. A structure base
 * selects a member by name; any other base reads the name as a swizzle of
 * one component set. Whether the swizzle fits the base is left to
 * CheckSyntaxNode, which also types the node.
 */
#include "glsl/sema/field_selection.h"

#include <cstdio>
#include <cstring>

#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/scan/token.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/expression_checks.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/symbol_table.h"

/* The component sets; a letter's index is its place in its set. */
static const char *const kapszComponentSets[] = {"xyzw", "rgba", "stpq"};

static uint32_t FailSelection(GLSLParseContext *psContext, GLSLSyntaxNode *psField, const char *pszFormat,
                              const char *pszName)
{
	ReportError(ParseMessageList(psContext), psField->psToken, pszFormat, pszName);
	psField->eKind = GLSL_NODE_ERROR;
	return 0;
}

/* Selections of the same name and record share one symbol: a .xy read twice,
 * or a member of the same variable selected again. The same member name of
 * another variable with the same name (in another scope) differs in its base
 * id and gets a symbol of its own. */
static bool DeclareSelectionSymbol(GLSLParseContext *psContext, const char *pszName, const void *pvRecord,
                                   uint32_t ui32Size, uint32_t eKind, uint32_t *pui32Id)
{
	const void *pvExisting = FindSymbolByName(psContext->psProgramTable, pszName, pui32Id, false);
	if (pvExisting != nullptr && memcmp(pvExisting, pvRecord, ui32Size) == 0)
	{
		return true;
	}
	return AddSymbolRecordCopy(ParseMessageList(psContext), psContext->psProgramTable, pszName, pvRecord, ui32Size,
	                           eKind, pui32Id);
}

static uint32_t SelectMember(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, const GLSLFullySpecifiedType &sBase)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSyntaxNode *psBase = psNode->ppsChildren[0];
	GLSLSyntaxNode *psField = psNode->ppsChildren[1];
	const char *pszName = TokenText(psField->psToken);
	const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(
		LookupSymbol(psPrivate, psContext->psProgramTable, sBase.ui32NamedTypeId, true, GLSL_SYMBOL_STRUCT));
	if (psStruct == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	uint32_t ui32Index = 0;
	while (ui32Index < psStruct->ui32MemberCount && strcmp(psStruct->psMembers[ui32Index].pszName, pszName) != 0)
	{
		ui32Index++;
	}
	if (ui32Index == psStruct->ui32MemberCount)
	{
		return FailSelection(psContext, psField, "'%s' : no such field in structure\n", pszName);
	}
	const char *pszBaseName = GetSymbolNameById(psContext->psProgramTable, psBase->ui32SymbolId);
	if (pszBaseName == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	const GLSLMemberSymbol sMember = {GLSL_SYMBOL_MEMBER, ui32Index, psBase->ui32SymbolId};
	char acName[256];
	snprintf(acName, sizeof(acName), "struct_%s@%s", pszBaseName, pszName);
	uint32_t ui32Id = 0;
	if (!DeclareSelectionSymbol(psContext, acName, &sMember, sizeof(sMember), GLSL_SYMBOL_MEMBER, &ui32Id))
	{
		return 0;
	}
	psField->ui32SymbolId = ui32Id;
	return CheckSyntaxNode(psContext, psNode, false);
}

static uint32_t SelectSwizzle(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	GLSLSyntaxNode *psField = psNode->ppsChildren[1];
	const char *pszName = TokenText(psField->psToken);
	GLSLSwizzleSymbol sSwizzle = {GLSL_SYMBOL_SWIZZLE, 0, {0, 0, 0, 0}};
	int32_t i32Set = -1;
	/* "@", one letter per component, "_@swizzle": a .bgr and a .zyx share a name. */
	char acName[16] = "@";
	for (const char *pc = pszName; *pc != '\0'; pc++)
	{
		if (sSwizzle.ui32ComponentCount == 4)
		{
			return FailSelection(psContext, psField, "'%s' : illegal vector field selection\n", pszName);
		}
		int32_t i32LetterSet = -1;
		uint32_t ui32Component = 0;
		for (int32_t i = 0; i < 3 && i32LetterSet < 0; i++)
		{
			const char *pcFound = strchr(kapszComponentSets[i], *pc);
			if (pcFound != nullptr)
			{
				i32LetterSet = i;
				ui32Component = static_cast<uint32_t>(pcFound - kapszComponentSets[i]);
			}
		}
		if (i32LetterSet < 0)
		{
			return FailSelection(psContext, psField, "'%s' : illegal vector field selection\n", pszName);
		}
		if (i32Set >= 0 && i32LetterSet != i32Set)
		{
			return FailSelection(psContext, psField, "'%s' : vector field components do not come from the same set\n",
			                     pszName);
		}
		i32Set = i32LetterSet;
		acName[1 + sSwizzle.ui32ComponentCount] = static_cast<char>('x' + ui32Component);
		sSwizzle.aui32Components[sSwizzle.ui32ComponentCount++] = ui32Component;
	}
	if (sSwizzle.ui32ComponentCount == 0)
	{
		return FailSelection(psContext, psField, "'%s' : illegal vector field selection\n", pszName);
	}
	strcpy(&acName[1 + sSwizzle.ui32ComponentCount], "_@swizzle");
	uint32_t ui32Id = 0;
	if (!DeclareSelectionSymbol(psContext, acName, &sSwizzle, sizeof(sSwizzle), GLSL_SYMBOL_SWIZZLE, &ui32Id))
	{
		return 0;
	}
	psField->ui32SymbolId = ui32Id;
	return CheckSyntaxNode(psContext, psNode, false);
}

uint32_t SelectField(GLSLParseContext *psContext, GLSLSyntaxNode *psNode)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	if (psNode == nullptr || psNode->ui32ChildCount != 2 || psNode->ppsChildren[1] == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	GLSLSyntaxNode *psBase = psNode->ppsChildren[0];
	GLSLSyntaxNode *psField = psNode->ppsChildren[1];
	if (psBase == nullptr || psBase->eKind == GLSL_NODE_ERROR)
	{
		return FailSelection(psContext, psField,
		                     "'%s' : field selection requires structure, vector, or matrix on left hand side\n",
		                     TokenText(psField->psToken));
	}
	GLSLFullySpecifiedType sBase{};
	if (!GetSymbolTypeInfo(psPrivate, psContext->psProgramTable, psBase->ui32SymbolId, psContext->eShaderStage, &sBase,
	                       nullptr, nullptr, nullptr, nullptr))
	{
		return CountInternalError(psPrivate);
	}
	return sBase.eTypeSpecifier == GLSL_TYPE_STRUCT ? SelectMember(psContext, psNode, sBase)
	                                                : SelectSwizzle(psContext, psNode);
}
