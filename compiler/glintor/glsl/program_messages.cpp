/*
 * Builds a message entry from a severity and a malloc'd, terminated copy of the text; a NULL text
 * becomes an owned empty string.
 */
#include "glsl/program_messages.h"

#include <cstdlib>
#include <cstring>

bool InitProgramMessage(GLSLProgramMessage *psEntry, uint32_t eSeverity, const char *pszText)
{
	const size_t uLength = pszText != nullptr ? strlen(pszText) : 0;
	psEntry->eSeverity = eSeverity;
	psEntry->pszText = static_cast<char *>(malloc(uLength + 1));
	if (psEntry->pszText == nullptr)
	{
		return false;
	}
	if (uLength != 0)
	{
		memcpy(psEntry->pszText, pszText, uLength);
	}
	psEntry->pszText[uLength] = '\0';
	return true;
}
