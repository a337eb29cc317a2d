/*
 * The copy of one diagnostic that the compile driver keeps for the compiled
 * program.
 */
#ifndef GLINTOR_GLSL_PROGRAM_MESSAGES_H
#define GLINTOR_GLSL_PROGRAM_MESSAGES_H

#include <cstdint>

enum GLSLProgramMessageSeverity : uint32_t
{
	GLSL_PROGRAM_MESSAGE_ERROR = 0,
	GLSL_PROGRAM_MESSAGE_WARNING = 1,
};

struct GLSLProgramMessage
{
	char *pszText;      /* owned copy; NULL when it could not be made */
	uint32_t eSeverity; /* GLSL_PROGRAM_MESSAGE_* */
};

/* Copies the text into the entry; false (text NULL) when memory is exhausted. */
bool InitProgramMessage(GLSLProgramMessage *psEntry, uint32_t eSeverity, const char *pszText);

#endif /* GLINTOR_GLSL_PROGRAM_MESSAGES_H */
