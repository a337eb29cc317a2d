/*
 * Internal checks, aborts and warnings of the back end.
 *
 * A compile has one way to fail: AbortCompile prints one line through the
 * caller's print callback and unwinds to QTSUniFlexCompileToHw, which frees
 * everything the compile allocated and returns the status.
 *
 * The unwinding is a C++ exception of the one type QLU_ABORT_EXCEPTION,
 * thrown only by AbortCompile and by the pool when an allocation fails, and
 * caught only by QTSUniFlexCompileToHw. Code of the back end therefore:
 *   - never catches it (no catch (...) between a check and the entry point);
 *   - keeps every block it allocates in the compile's pool or allocation
 *     list (pool.h), never in objects that own memory through destructors,
 *     so that the entry point can free a compile in one walk whatever frame
 *     the abort came from.
 * No exception of any kind leaves the library.
 */
#ifndef QLU_CHECK_H
#define QLU_CHECK_H

#include <stdarg.h>
#include <stdint.h>

#include "uniflex.h"

typedef struct _COMPILER_STATE COMPILER_STATE;

/* What an abort throws: the status the compile returns. */
struct QLU_ABORT_EXCEPTION {
    UF_ERR eStatus;
};

/*
 * Prints "\n*** QLU_ABORT <file>(<line>): <status text>[: <message>] ***"
 * through the context's print callback and unwinds the compile with eStatus.
 * With no compile state, or outside a compile, the process ends. pszMessage
 * may be NULL.
 */
[[noreturn]] void AbortCompile(COMPILER_STATE *psState, UF_ERR eStatus, const char *pszMessage,
                               const char *pszFile, uint32_t uLine);

/* Unwinds the compile with eStatus without printing (allocation failures). */
[[noreturn]] void UnwindCompile(COMPILER_STATE *psState, UF_ERR eStatus);

/* An internal check, always on: a false expression is UF_ERR_INTERNAL with
 * the expression's text as message. */
#define QLU_ASSERT(psState, expr)                                                                  \
    do {                                                                                           \
        if (!(expr))                                                                               \
            AbortCompile((psState), UF_ERR_INTERNAL, #expr, __FILE__, __LINE__);                  \
    } while (0)

/* Ends the compile with a status and a readable message (input errors and
 * limits). */
#define QLU_ABORT(psState, eStatus, pszMessage)                                                    \
    AbortCompile((psState), (eStatus), (pszMessage), __FILE__, __LINE__)

/* The stand-in body of a service whose code is not part of the library yet
 * (each folder keeps them in its pending.cpp): it ends the compile with
 * UF_ERR_INTERNAL and names the service, and never pretends to succeed. */
#define QLU_SERVICE_NOT_BUILT(psState, pszName)                                                    \
    QLU_ABORT((psState), UF_ERR_INTERNAL, pszName " is not available in this build")

/* The stand-in of a pass that takes the compile state alone. */
#define QLU_STATE_SERVICE_NOT_BUILT(name)                                                          \
    void name(COMPILER_STATE *psState)                                                             \
    {                                                                                              \
        QLU_SERVICE_NOT_BUILT(psState, #name);                                                     \
    }

/*
 * Prints "**** Warning ****: <text>" when the compile asks for diagnostics
 * (UF_ENABLE_SOURCE_LINE_COSTS or UF2_ERRORCHECK_UNINITIALISED_TEMPS) and
 * notes that a warning was given. Never stops the compile.
 */
void EmitWarning(COMPILER_STATE *psState, const char *pszFormat, ...)
    __attribute__((format(printf, 2, 3)));

/* A growable text buffer on the C library heap; its owner frees pszData. */
typedef struct _TEXT_BUFFER {
    char *pszData; /* NULL while empty */
    uint64_t uCapacity; /* bytes allocated */
    uint64_t uLength;   /* characters written, without the terminator */
    uint32_t uGrowable; /* 1: may grow */
} TEXT_BUFFER;

/* Append formatted text; return the formatter's result (the length the text
 * needs, or a negative value on a formatting error). A buffer that cannot
 * grow keeps what fits. */
int TextBufferAppendV(TEXT_BUFFER *psBuffer, const char *pszFormat, va_list vaArgs)
    __attribute__((format(printf, 2, 0)));
int TextBufferAppend(TEXT_BUFFER *psBuffer, const char *pszFormat, ...)
    __attribute__((format(printf, 2, 3)));

#endif /* QLU_CHECK_H */
