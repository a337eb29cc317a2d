/*
 * The message list of one GLSL compile: every error and warning the front
 * end reports, with its location, plus the count of internal errors (failures
 * that carry no message but fail the compile all the same).
 */
#ifndef GLINTOR_GLSL_DIAGNOSTICS_H
#define GLINTOR_GLSL_DIAGNOSTICS_H

#include <cstdarg>
#include <cstdint>

#include "api/info_log.h"

struct GLSLToken;
struct GLSLSyntaxNode;
struct GLSLCompilerPrivateState;

/* Severities are bits, so readers can select with a mask. */
#define GLSL_SEVERITY_ERROR   2u
#define GLSL_SEVERITY_WARNING 4u

/* Messages kept inline; later ones go to the overflow array. */
#define GLSL_INLINE_MESSAGE_COUNT 100u
/* Errors beyond this many are counted but not recorded. */
#define GLSL_MAX_RECORDED_ERRORS 100u

struct GLSLMessage
{
	uint32_t eSeverity;
	InfoLog sText;               /* label, location and body */
	const char *pszSourceLine;   /* line of the reported token; NULL without location */
	uint32_t ui32Column;
};

struct GLSLMessageList
{
	GLSLMessage asInline[GLSL_INLINE_MESSAGE_COUNT];
	GLSLMessage *psOverflow;     /* messages 101 onward */
	uint32_t ui32ErrorCount;     /* every error reported, recorded or not */
	uint32_t ui32WarningCount;
	uint32_t ui32InternalErrorCount;
	uint32_t ui32MessageCount;   /* recorded entries */
};

/* The recorded message ui32Index (inline or overflow), or NULL past the end. */
const GLSLMessage *GetRecordedMessage(const GLSLMessageList *psList, uint32_t ui32Index);

/* Frees every recorded text and the overflow array; the counters stay. */
void ReleaseMessageListTexts(GLSLMessageList *psList);

/* Every report takes the list first; a NULL list records and counts nothing. */
void AddMessageV(GLSLMessageList *psList, uint32_t eSeverity, const GLSLToken *psToken,
                 const char *pszFormat, va_list vaArgs) __attribute__((format(printf, 4, 0)));
void ReportError(GLSLMessageList *psList, const GLSLToken *psToken, const char *pszFormat, ...)
	__attribute__((format(printf, 3, 4)));
void ReportWarning(GLSLMessageList *psList, const GLSLToken *psToken, const char *pszFormat, ...)
	__attribute__((format(printf, 3, 4)));
void ReportNodeError(GLSLMessageList *psList, const GLSLSyntaxNode *psNode, const char *pszFormat, ...)
	__attribute__((format(printf, 3, 4)));
void ReportNodeWarning(GLSLMessageList *psList, const GLSLSyntaxNode *psNode, const char *pszFormat, ...)
	__attribute__((format(printf, 3, 4)));
void ReportErrorNoLocation(GLSLMessageList *psList, const char *pszFormat, ...)
	__attribute__((format(printf, 2, 3)));
void ReportWarningNoLocation(GLSLMessageList *psList, const char *pszFormat, ...)
	__attribute__((format(printf, 2, 3)));

/* For checks whose outcome is already a code: -1 reports an error, 1 a
 * warning; any other code, or an empty format, reports and counts nothing. */
void ReportWithSeverity(int32_t i32Code, GLSLMessageList *psList, const GLSLToken *psToken,
                        const char *pszFormat, ...) __attribute__((format(printf, 4, 5)));

/* Counts one internal error in the compile's message list (when one is
 * attached to the private state) and returns false, for "fail and return". */
bool CountInternalError(GLSLCompilerPrivateState *psState);

#endif /* GLINTOR_GLSL_DIAGNOSTICS_H */
