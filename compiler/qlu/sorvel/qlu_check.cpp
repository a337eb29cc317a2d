/*
 * Aborts, warnings and the text buffer that warnings are built in.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "compiler_state.h"
#include "qlu.h"

/* The part of a source path after its last separator of either kind. */
static const char *SourceBaseName(const char *pszFile)
{
    // A NULL path yields an empty string, so the result can go straight to a "%s" conversion.
    if (pszFile == NULL)
        return "";
    // Scans from the end: for "a/b.c" the slash is met at uPos 2 and the result points at "b.c".
    for (size_t uPos = strlen(pszFile); uPos > 1; uPos--) {
        char c = pszFile[uPos - 1];
        if (c == '/' || c == '\\')
            return pszFile + uPos;
    }
    return pszFile;
}

// Does not return. The status travels in the exception to the handler in QTSUniFlexCompileToHw,
// which sets the flag before its try block; TeardownCompileState clears it. Without the flag the
// process is aborted instead of throwing.
void UnwindCompile(COMPILER_STATE *psState, UF_ERR eStatus)
{
    if (psState == NULL || !psState->bExceptionReturnValid)
        abort();
    throw QLU_ABORT_EXCEPTION{eStatus};
}

void AbortCompile(COMPILER_STATE *psState, UF_ERR eStatus, const char *pszMessage,
                  const char *pszFile, uint32_t uLine)
{
    if (psState == NULL)
        abort();

    const UNIFLEX_CONTEXT *psContext = psState->psContext;
    if (psContext != NULL && psContext->pfnPrint != NULL) {
        psContext->pfnPrint(psContext->pvPrintData, "\n*** QLU_ABORT %s(%u): %s%s%s ***",
                            SourceBaseName(pszFile), uLine, QTSUniFlexGetErrorString(eStatus),
                            pszMessage != NULL ? ": " : "", pszMessage != NULL ? pszMessage : "");
    }
    UnwindCompile(psState, eStatus);
}

// Formats at the current end, and where the text does not fit, enlarges a growable buffer and
// formats again. The result is that of vsnprintf, so after a failed growth it is the length the
// text needs, not the length stored.
int TextBufferAppendV(TEXT_BUFFER *psBuffer, const char *pszFormat, va_list vaArgs)
{
    const uint64_t uStart = psBuffer->uLength;

    for (uint32_t uGrowths = 0;; uGrowths++) {
        // Without a buffer the room is 0 and vsnprintf only measures the text.
        uint64_t uRoom = psBuffer->pszData != NULL ? psBuffer->uCapacity - psBuffer->uLength : 0;
        va_list vaCopy;
        // vsnprintf uses up its argument list, so every retry formats from a fresh copy.
        va_copy(vaCopy, vaArgs);
        int iResult = vsnprintf(psBuffer->pszData != NULL ? psBuffer->pszData + psBuffer->uLength
                                                          : NULL,
                                uRoom, pszFormat, vaCopy);
        va_end(vaCopy);

        if (iResult < 0) {
            psBuffer->uLength = psBuffer->uCapacity;
        } else {
            psBuffer->uLength += (uint64_t)iResult;
            // The comparison is strict because the terminator needs a byte that uLength does not
            // count.
            if (psBuffer->uLength < psBuffer->uCapacity)
                return iResult;
            if (psBuffer->uLength > psBuffer->uCapacity)
                psBuffer->uLength = psBuffer->uCapacity;
        }

        /* The text did not fit with its terminator, or formatting failed. */
        if (psBuffer->uGrowable != 1 || uGrowths == 10)
            return iResult;

        // Adds just what is missing. With 17 characters and a capacity of 18, appending 2 more
        // needs 3 bytes with the terminator, 1 is there, so 2 are added. A formatting error gives
        // no length and adds 64.
        uint64_t uExtra =
            iResult > 0 ? (uint64_t)iResult + 1 - (psBuffer->uCapacity - uStart) : 64;
        if (psBuffer->uCapacity + uExtra < psBuffer->uCapacity)
            return iResult;
        char *pszGrown = (char *)realloc(psBuffer->pszData, psBuffer->uCapacity + uExtra);
        if (pszGrown == NULL)
            return iResult;
        psBuffer->pszData = pszGrown;
        psBuffer->uCapacity += uExtra;
        // Goes back to the old end so that the retry overwrites the truncated text.
        psBuffer->uLength = uStart;
    }
}

int TextBufferAppend(TEXT_BUFFER *psBuffer, const char *pszFormat, ...)
{
    va_list vaArgs;
    va_start(vaArgs, pszFormat);
    int iResult = TextBufferAppendV(psBuffer, pszFormat, vaArgs);
    va_end(vaArgs);
    return iResult;
}

void EmitWarning(COMPILER_STATE *psState, const char *pszFormat, ...)
{
    // With neither flag set the warning is dropped, and bWarningGiven stays as it was.
    if ((psState->uCompilerFlags & UF_ENABLE_SOURCE_LINE_COSTS) == 0 &&
        (psState->uCompilerFlags2 & UF2_ERRORCHECK_UNINITIALISED_TEMPS) == 0)
        return;

    TEXT_BUFFER sText = {NULL, 0, 0, 1};
    TextBufferAppend(&sText, "%s", "**** Warning ****");
    TextBufferAppend(&sText, "%s", ": ");
    va_list vaArgs;
    va_start(vaArgs, pszFormat);
    TextBufferAppendV(&sText, pszFormat, vaArgs);
    va_end(vaArgs);

    // The text is on the C heap, outside the compile's allocation list, so it is freed here. It is
    // NULL if the first growth failed; the warning still counts as given.
    if (sText.pszData != NULL) {
        const UNIFLEX_CONTEXT *psContext = psState->psContext;
        if (psContext->pfnPrint != NULL)
            psContext->pfnPrint(psContext->pvPrintData, "%s", sText.pszData);
        free(sText.pszData);
    }
    psState->bWarningGiven = 1;
}
