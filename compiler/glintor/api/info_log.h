/*
 * InfoLog: the growable text buffer behind info logs, message texts and the
 * names and descriptions that are built piecemeal for messages.
 */
#ifndef GLINTOR_INFO_LOG_H
#define GLINTOR_INFO_LOG_H

#include <cstdarg>
#include <cstdint>

struct InfoLog
{
	char *pszText;          /* NUL-terminated once allocated; NULL without a buffer */
	uint64_t ui64Capacity;  /* bytes allocated for pszText */
	uint64_t ui64WritePos;  /* index of the terminating NUL; equals the capacity after a cut */
	uint32_t ui32Growable;  /* 1: appends may enlarge the buffer; otherwise they are cut off */
};

/* Creates the buffer with ui64Size bytes (none for 0). False when the
 * allocation failed; the log is then empty but still usable. */
bool InfoLogInit(InfoLog *psLog, uint64_t ui64Size);

/* Frees the buffer and empties the log; the growable setting stays. */
void InfoLogFree(InfoLog *psLog);

/* Appends formatted text. Returns the length the formatter reported for the
 * whole text (negative on a formatter failure), whether or not it all fit. */
int32_t InfoLogPrintf(InfoLog *psLog, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
int32_t InfoLogVPrintf(InfoLog *psLog, const char *pszFormat, va_list vaArgs) __attribute__((format(printf, 2, 0)));

#endif /* GLINTOR_INFO_LOG_H */
