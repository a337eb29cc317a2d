/*
 * Formats printf-style reports into labelled text and stores them in the caller's message list,
 * counting errors and warnings as it goes. The variadic reporters all forward to AddMessageV,
 * which formats the body, counts it, decides whether to record it and only then takes a slot.
 * Slots come from the inline array first and then from a growing overflow array, and
 * GetRecordedMessage hides that split from readers. Internal errors take a separate path that
 * raises a counter and leaves no text.
 */
#include "glsl/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/parse/syntax_node.h"
#include "glsl/scan/token.h"

/* Room of one formatted message body, terminator included. */
static const size_t kBodySize = 400;
/* Room added to the body for the label and the location. */
static const uint64_t kLocatedExtra = 552;
static const uint64_t kUnlocatedExtra = 40;

const GLSLMessage *GetRecordedMessage(const GLSLMessageList *psList, uint32_t ui32Index)
{
	if (psList == nullptr || ui32Index >= psList->ui32MessageCount)
	{
		return nullptr;
	}
	if (ui32Index < GLSL_INLINE_MESSAGE_COUNT)
	{
		return &psList->asInline[ui32Index];
	}
	// With 100 inline slots, index 100 is overflow entry 0 and index 104 is entry 4.
	return &psList->psOverflow[ui32Index - GLSL_INLINE_MESSAGE_COUNT];
}

void ReleaseMessageListTexts(GLSLMessageList *psList)
{
	// The texts go first because the lookup needs both the count and the overflow array, which are
	// cleared below.
	for (uint32_t i = 0; i < psList->ui32MessageCount; i++)
	{
		InfoLogFree(&const_cast<GLSLMessage *>(GetRecordedMessage(psList, i))->sText);
	}
	free(psList->psOverflow);
	psList->psOverflow = nullptr;
	psList->ui32MessageCount = 0;
}

/* The slot for the next recorded message, growing the overflow array by one
 * entry past the inline ones; NULL when it cannot grow. */
static GLSLMessage *NextMessageSlot(GLSLMessageList *psList)
{
	const uint32_t ui32Count = psList->ui32MessageCount;
	if (ui32Count < GLSL_INLINE_MESSAGE_COUNT)
	{
		return &psList->asInline[ui32Count];
	}
	const size_t uOverflowCount = ui32Count - GLSL_INLINE_MESSAGE_COUNT + 1;
	// The array may move here, so pointers to overflow messages obtained earlier do not survive a
	// new report. On failure realloc leaves the old array valid, and the list still owns it.
	GLSLMessage *psOverflow = static_cast<GLSLMessage *>(realloc(psList->psOverflow, uOverflowCount * sizeof(GLSLMessage)));
	if (psOverflow == nullptr)
	{
		return nullptr;
	}
	psList->psOverflow = psOverflow;
	return &psOverflow[uOverflowCount - 1];
}

void AddMessageV(GLSLMessageList *psList, uint32_t eSeverity, const GLSLToken *psToken,
                 const char *pszFormat, va_list vaArgs)
{
	if (psList == nullptr)
	{
		return;
	}

	char acBody[kBodySize];
	// A longer body is cut to 399 characters plus the terminator.
	vsnprintf(acBody, sizeof(acBody), pszFormat, vaArgs);

	const bool bError = eSeverity == GLSL_SEVERITY_ERROR;
	const char *pszLabel = bError ? "ERROR" : "WARNING";
	if (bError)
	{
		psList->ui32ErrorCount++;
	}
	else
	{
		psList->ui32WarningCount++;
	}

	/* Once the error limit is reached nothing more is recorded, but all is counted. */
	const bool bRecord = bError ? psList->ui32ErrorCount <= GLSL_MAX_RECORDED_ERRORS
	                            : psList->ui32ErrorCount < GLSL_MAX_RECORDED_ERRORS;
	// The counter already includes this message: the 100th error is recorded and the 101st is not,
	// and a warning that follows the 100th error is dropped too.
	if (!bRecord)
	{
		return;
	}

	GLSLMessage *psMessage = NextMessageSlot(psList);
	if (psMessage == nullptr)
	{
		return;
	}

	// Measured from the buffer, since vsnprintf returns the length before cutting.
	const uint64_t ui64BodyLength = strlen(acBody);
	InfoLog sText;
	if (!InfoLogInit(&sText, ui64BodyLength + (psToken != nullptr ? kLocatedExtra : kUnlocatedExtra)))
	{
		return;
	}
	if (psToken != nullptr)
	{
		InfoLogPrintf(&sText, "%s: %u:%u: %s", pszLabel, psToken->ui32String, psToken->ui32Line, acBody);
	}
	else
	{
		InfoLogPrintf(&sText, "%s: %s", pszLabel, acBody);
	}

	// The slot is filled and counted only once its text exists, so a failed allocation leaves no
	// half-made entry. The source line is a borrowed pointer, not a copy.
	psMessage->eSeverity = eSeverity;
	psMessage->sText = sText;
	psMessage->pszSourceLine = psToken != nullptr ? psToken->pszLineStart : nullptr;
	psMessage->ui32Column = psToken != nullptr ? psToken->ui32Column : 0;
	psList->ui32MessageCount++;
}

// A macro rather than a function, because va_start must run in the variadic function itself and
// name its last fixed parameter.
#define FORWARD_REPORT(list, severity, token, format)  \
	do                                                 \
	{                                                  \
		va_list vaArgs;                                \
		va_start(vaArgs, format);                      \
		AddMessageV(list, severity, token, format, vaArgs); \
		va_end(vaArgs);                                \
	} while (0)

void ReportError(GLSLMessageList *psList, const GLSLToken *psToken, const char *pszFormat, ...)
{
	FORWARD_REPORT(psList, GLSL_SEVERITY_ERROR, psToken, pszFormat);
}

void ReportWarning(GLSLMessageList *psList, const GLSLToken *psToken, const char *pszFormat, ...)
{
	FORWARD_REPORT(psList, GLSL_SEVERITY_WARNING, psToken, pszFormat);
}

void ReportNodeError(GLSLMessageList *psList, const GLSLSyntaxNode *psNode, const char *pszFormat, ...)
{
	// A null node falls back to a message without location.
	FORWARD_REPORT(psList, GLSL_SEVERITY_ERROR, psNode != nullptr ? psNode->psToken : nullptr, pszFormat);
}

void ReportNodeWarning(GLSLMessageList *psList, const GLSLSyntaxNode *psNode, const char *pszFormat, ...)
{
	FORWARD_REPORT(psList, GLSL_SEVERITY_WARNING, psNode != nullptr ? psNode->psToken : nullptr, pszFormat);
}

void ReportErrorNoLocation(GLSLMessageList *psList, const char *pszFormat, ...)
{
	FORWARD_REPORT(psList, GLSL_SEVERITY_ERROR, nullptr, pszFormat);
}

void ReportWarningNoLocation(GLSLMessageList *psList, const char *pszFormat, ...)
{
	FORWARD_REPORT(psList, GLSL_SEVERITY_WARNING, nullptr, pszFormat);
}

void ReportWithSeverity(int32_t i32Code, GLSLMessageList *psList, const GLSLToken *psToken,
                        const char *pszFormat, ...)
{
	if (pszFormat == nullptr || pszFormat[0] == '\0')
	{
		return;
	}
	if (i32Code == -1)
	{
		FORWARD_REPORT(psList, GLSL_SEVERITY_ERROR, psToken, pszFormat);
	}
	else if (i32Code == 1)
	{
		FORWARD_REPORT(psList, GLSL_SEVERITY_WARNING, psToken, pszFormat);
	}
}

bool CountInternalError(GLSLCompilerPrivateState *psState)
{
	GLSLMessageList *psList = CompileMessageList(psState);
	if (psList != nullptr)
	{
		// Only the counter records the failure, so callers must test it as well as the error
		// count.
		psList->ui32InternalErrorCount++;
	}
	return false;
}
