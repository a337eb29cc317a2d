/*
 * Stand-in for the services library: debug output goes to standard error and
 * a hint named H is read from the environment variable H.
 */
#include "srv_um_kt4n.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

struct hint_state {
    uint32_t module_id;
};

/* Formats into a fixed buffer first, then prints prefix and text with a single fprintf; text
   beyond 4095 characters is cut off. */
void QTSSRVDebugPrintf(uint32_t ui32DebugLevel, const char *pszFileName, uint32_t ui32Line,
                       const char *pszFormat, ...)
{
    char message[4096];
    va_list args;
    size_t len;

    if (pszFormat == NULL)
        return;
    va_start(args, pszFormat);
    vsnprintf(message, sizeof(message), pszFormat, args);
    va_end(args);

    /* The length decides whether a newline is added: a message that already ends in one gets no
       second, while an empty or truncated one still ends its line. */
    len = strlen(message);
    /* One line per call, so that interleaved writers stay readable. */
    if (pszFileName != NULL && pszFileName[0] != '\0')
        fprintf(stderr, "[srv %u] %s:%u: %s%s", ui32DebugLevel, pszFileName, ui32Line, message,
                (len > 0 && message[len - 1] == '\n') ? "" : "\n");
    else
        fprintf(stderr, "[srv %u] %s%s", ui32DebugLevel, message,
                (len > 0 && message[len - 1] == '\n') ? "" : "\n");
}

/* On allocation failure the caller's pointer is set to NULL, which QTSSRVGetAppHint treats as
   having no environment to read, so lookups fall back to defaults. */
void QTSSRVCreateAppHintState(uint32_t ui32ModuleID, const void *pvReserved, void **ppvHintState)
{
    struct hint_state *state;

    (void)pvReserved;
    if (ppvHintState == NULL)
        return;
    state = malloc(sizeof(*state));
    if (state != NULL)
        state->module_id = ui32ModuleID;
    *ppvHintState = state;
}

void QTSSRVFreeAppHintState(uint32_t ui32ModuleID, void *pvHintState)
{
    (void)ui32ModuleID;
    free(pvHintState);
}

/* Whole-string unsigned 32-bit number: decimal, 0x-hex or 0-octal. */
static int parse_uint32(const char *text, uint32_t *value)
{
    /* Wider than the result, so that 4294967296 is held exactly and refused by the range check
       below instead of wrapping to 0. */
    unsigned long long parsed;
    char *end;

    while (isspace((unsigned char)*text))
        text++;
    /* strtoull accepts a sign and negates modulo 2^64, so "-18446744073709551615" would otherwise
       come back as 1. */
    if (*text == '\0' || *text == '-' || *text == '+')
        return 0;
    /* strtoull sets errno on overflow but never clears it, so a stale value would reject a good
       number. */
    errno = 0;
    parsed = strtoull(text, &end, 0);
    if (errno != 0 || end == text)
        return 0;
    while (isspace((unsigned char)*end))
        end++;
    if (*end != '\0' || parsed > 0xFFFFFFFFull)
        return 0;
    *value = (uint32_t)parsed;
    return 1;
}

/* Ignores case but not surrounding spaces, unlike parse_uint32. On failure the output is left
   untouched. */
static int parse_bool(const char *text, uint8_t *value)
{
    static const char *const truths[] = {"1", "true", "yes", "on"};
    static const char *const falsehoods[] = {"0", "false", "no", "off"};
    size_t i;

    /* One index walks both tables, so they must keep the same number of entries. */
    for (i = 0; i < sizeof(truths) / sizeof(truths[0]); i++) {
        if (strcasecmp(text, truths[i]) == 0) {
            *value = 1;
            return 1;
        }
        if (strcasecmp(text, falsehoods[i]) == 0) {
            *value = 0;
            return 1;
        }
    }
    return 0;
}

/* Returns 1 only when the environment supplied a value that parsed. A return of 0 covers both a
   copied default and, with no default, an untouched pvReturn, so callers without a default must
   initialise it. */
int QTSSRVGetAppHint(void *pvHintState, const char *pszHintName, uint32_t ui32Type,
                     const void *pvDefault, void *pvReturn)
{
    const char *text = NULL;

    if (pvReturn == NULL)
        return 0;
    if (pvHintState != NULL && pszHintName != NULL)
        text = getenv(pszHintName);

    switch (ui32Type) {
    case QTSSRV_APPHINT_TYPE_UINT32: {
        uint32_t value;
        if (text != NULL && parse_uint32(text, &value)) {
            /* Copying bytes puts no alignment demand on the caller's pointer. */
            memcpy(pvReturn, &value, sizeof(value));
            return 1;
        }
        if (pvDefault != NULL)
            memcpy(pvReturn, pvDefault, sizeof(value));
        return 0;
    }
    case QTSSRV_APPHINT_TYPE_BOOL: {
        /* A boolean is one byte wide here, for the result and the default alike; a wider caller
           variable keeps its other bytes. */
        uint8_t value;
        if (text != NULL && parse_bool(text, &value)) {
            memcpy(pvReturn, &value, sizeof(value));
            return 1;
        }
        if (pvDefault != NULL)
            memcpy(pvReturn, pvDefault, sizeof(value));
        return 0;
    }
    default:
        /* The size of an unknown type is unknown: write nothing. */
        return 0;
    }
}
