/* Small fixtures shared by the front-library tests. */
#ifndef GLINTOR_TEST_SUPPORT_H
#define GLINTOR_TEST_SUPPORT_H

#include <cstring>
#include <memory>
#include <string>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/parse_context.h"
#include "glsl/token.h"

/* The token borrows pszText and pszLineStart, so both must outlive it. The physical line follows
   the line; a test that needs them to differ sets it afterwards. */
inline GLSLToken MakeToken(uint32_t eKind, const char *pszText, uint32_t ui32String = 0, uint32_t ui32Line = 1,
                           uint32_t ui32Column = 0, const char *pszLineStart = nullptr)
{
	GLSLToken sToken{};
	sToken.eKind = eKind;
	sToken.pszText = pszText;
	/* The size includes the terminator: "x" gives 2, and a null text gives 0. */
	sToken.ui32TextSize = pszText != nullptr ? static_cast<uint32_t>(strlen(pszText)) + 1 : 0;
	sToken.ui32String = ui32String;
	sToken.ui32Line = ui32Line;
	sToken.ui32PhysicalLine = ui32Line;
	sToken.ui32Column = ui32Column;
	sToken.pszLineStart = pszLineStart;
	return sToken;
}

inline std::string MessageText(const GLSLMessageList &sList, uint32_t ui32Index)
{
	const GLSLMessage *psMessage = GetRecordedMessage(&sList, ui32Index);
	/* An absent message or text becomes an empty string, so a test fails on a comparison and not
	   on a null pointer. */
	return psMessage != nullptr && psMessage->sText.pszText != nullptr ? psMessage->sText.pszText : "";
}

inline std::string AllMessages(const GLSLMessageList &sList)
{
	std::string sText;
	for (uint32_t i = 0; i < sList.ui32MessageCount; i++)
	{
		sText += MessageText(sList, i);
	}
	return sText;
}

/*
 * A compiler context with its private state, a message list and a parse
 * context, as they stand while a compile runs (no back end, no tables).
 */
struct CompileState
{
	GLSLCompilerContext sContext{};
	GLSLCompilerPrivateState sPrivate{};
	GLSLMessageList sList{};
	GLSLParseContext sParse{};

	CompileState(uint32_t eLanguage, uint32_t ui32Version)
	{
		sContext.eLanguage = eLanguage;
		/* The members point at one another, so the object must stay where it was built. This is
		   why copying is deleted: a copy's pointers would still lead to the original's members. */
		sContext.psPrivateState = &sPrivate;
		sPrivate.psCompilerContext = &sContext;
		sPrivate.psMessageList = &sList;
		/* The version is kept in two places, here and in the parse context, and both must agree. */
		sPrivate.sExtensionState.ui32Version = ui32Version;
		sParse.psCompilerContext = &sContext;
		sParse.ui32LanguageVersion = ui32Version;
	}
	~CompileState()
	{
		ReleaseMessageListTexts(&sList);
		FreeExtensionStateRecords(&sPrivate.sExtensionState);
	}
	CompileState(const CompileState &) = delete;
	CompileState &operator=(const CompileState &) = delete;
};

#endif /* GLINTOR_TEST_SUPPORT_H */
