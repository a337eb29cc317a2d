/*
 * The grammar actions of statements and of the translation unit's top
 * level.
 */
#include "statement_actions.h"

#include <cstdint>
#include <cstring>

#include "../api/compiler_private_state.h"

/* The version marker gates every later declaration. */
void VersionMarker(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLCompilerContext *psCompiler = psContext->psCompilerContext;
	const uint32_t ui32Version = sAction.Token(1) != nullptr ? sAction.Token(1)->ui32Line : 0;
	if (!IsSupportedLanguageVersion(psCompiler->eLanguage, psCompiler->ui32MinLanguageVersion,
	                                psCompiler->ui32MaxLanguageVersion, ui32Version))
	{
		CountInternalError(sAction.Private());
	}
	psContext->ui32LanguageVersion = ui32Version;
	psContext->ui8VersionPending = 1;
	sAction.psResult->pvValue = nullptr;
}

/* The literal after the marker refers to the enabled extensions from here on. */
void ExtensionStateMarker(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLToken *psSnapshot = sAction.Token(2);
	if (psSnapshot != nullptr && psSnapshot->pszLineStart != nullptr)
	{
		memcpy(psContext->sExtensions.aui32Enabled, psSnapshot->pszLineStart, sizeof(psContext->sExtensions.aui32Enabled));
	}
	sAction.psResult->pvValue = nullptr;
}
