/*
 * Appends printf-style text to a heap buffer that is enlarged until the text and its NUL fit.
 * InfoLogPrintf wraps InfoLogVPrintf, which formats at the write position and, when the buffer is
 * too short, enlarges it and formats again from the same start. InfoLogInit must come before the
 * first append; after InfoLogFree the log can be appended to again.
 */
#include "api/info_log.h"

#include <cstdio>
#include <cstdlib>

/* Bounds the work of one append whose length the formatter keeps misreporting. */
static const uint32_t kMaxGrowAttempts = 10;
/* Growth step when the formatter gives no usable length. */
static const uint64_t kBlindGrowth = 64;

bool InfoLogInit(InfoLog *psLog, uint64_t ui64Size)
{
	psLog->pszText = nullptr;
	psLog->ui64Capacity = 0;
	psLog->ui64WritePos = 0;
	psLog->ui32Growable = 1;

	if (ui64Size == 0)
	{
		return true;
	}
	char *pszBuffer = static_cast<char *>(malloc(ui64Size));
	if (pszBuffer == nullptr)
	{
		return false;
	}
	pszBuffer[0] = '\0';
	psLog->pszText = pszBuffer;
	psLog->ui64Capacity = ui64Size;
	return true;
}

void InfoLogFree(InfoLog *psLog)
{
	free(psLog->pszText);
	psLog->pszText = nullptr;
	psLog->ui64Capacity = 0;
	psLog->ui64WritePos = 0;
}

int32_t InfoLogVPrintf(InfoLog *psLog, const char *pszFormat, va_list vaArgs)
{
	const uint64_t ui64Start = psLog->ui64WritePos;
	uint32_t ui32Attempts = 0;

	for (;;)
	{
		const uint64_t ui64Room = psLog->ui64Capacity - ui64Start;
		va_list vaCopy;
		// Every round formats the whole text again, and vsnprintf uses up the va_list it is given,
		// so each round needs its own copy.
		va_copy(vaCopy, vaArgs);
		const int32_t i32Len = vsnprintf(ui64Room != 0 ? psLog->pszText + ui64Start : nullptr,
		                                 ui64Room, pszFormat, vaCopy);
		va_end(vaCopy);

		if (i32Len < 0)
		{
			psLog->ui64WritePos = psLog->ui64Capacity;
		}
		else
		{
			const uint64_t ui64End = ui64Start + static_cast<uint64_t>(i32Len);
			psLog->ui64WritePos = ui64End > psLog->ui64Capacity ? psLog->ui64Capacity : ui64End;
			/* A text of exactly ui64Room characters lost its last one to the NUL. */
			if (ui64End < psLog->ui64Capacity)
			{
				return i32Len;
			}
		}

		if (psLog->ui32Growable != 1 || ui32Attempts >= kMaxGrowAttempts)
		{
			return i32Len;
		}

		// Adds just the missing bytes: with capacity 8, start 5 and length 3 the room is 3 and the
		// growth 3 + 1 - 3 = 1; the next round ends at 8, below 9, and returns.
		const uint64_t ui64Growth = i32Len > 0 ? static_cast<uint64_t>(i32Len) + 1 - ui64Room : kBlindGrowth;
		const uint64_t ui64NewCapacity = psLog->ui64Capacity + ui64Growth;
		// A sum that wrapped would shrink the buffer; the cut text stays instead.
		if (ui64NewCapacity < psLog->ui64Capacity)
		{
			return i32Len;
		}
		char *pszNew = static_cast<char *>(realloc(psLog->pszText, ui64NewCapacity));
		if (pszNew == nullptr)
		{
			return i32Len;
		}

		ui32Attempts++;
		psLog->ui64WritePos = ui64Start;
		psLog->pszText = pszNew;
		psLog->ui64Capacity = ui64NewCapacity;
	}
}

int32_t InfoLogPrintf(InfoLog *psLog, const char *pszFormat, ...)
{
	va_list vaArgs;
	va_start(vaArgs, pszFormat);
	const int32_t i32Len = InfoLogVPrintf(psLog, pszFormat, vaArgs);
	va_end(vaArgs);
	return i32Len;
}
