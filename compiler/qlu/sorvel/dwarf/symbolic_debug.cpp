/*
 * The exports with which a writer of Uniflex programs starts and frees the
 * program's list of debug records. They work outside any compile, through
 * the context's allocation callbacks alone; a failed allocation gives back
 * what was taken and a null result.
 */
#include <stddef.h>
#include <string.h>

#include "dwarf/tarnikdwarf.h"
#include "qlu.h"

// Builds a list of one debug record, a compile unit carrying a language, a name and a producer
// attribute, and takes such lists apart again. The start function returns a separately allocated
// cell that holds the list's head, and the cleanup function follows psNext from that head, so
// records linked in behind the first are freed too. Strings are copied into context memory, so the
// same context has to serve both calls.
static_assert(sizeof(UNIFLEX_DIE) == 32, "the debug record's layout is shared with its writers");
static_assert(sizeof(UNIFLEX_DIE_ATTR) == 120 && offsetof(UNIFLEX_DIE_ATTR, u) == 24 &&
                  offsetof(UNIFLEX_DIE_ATTR, u.sRegister.uCount) == 68 &&
                  offsetof(UNIFLEX_DIE_ATTR, u.sIndexed.uCount) == 112,
              "the debug attribute's layout is shared with its writers");

static void FreeAttribute(UNIFLEX_CONTEXT *psContext, UNIFLEX_DIE_ATTR *psAttr)
{
    // The form is tested first because u.pszString is set only in the string form; the number form
    // fills u.uValue instead.
    if (psAttr->eForm == UNIFLEX_DIE_ATTR_FORM_STRING && psAttr->u.pszString != NULL)
        psContext->pfnFree(psContext->pvUserData, psAttr->u.pszString);
    psContext->pfnFree(psContext->pvUserData, psAttr);
}

/* Appends a new attribute to the record; false when an allocation failed (nothing appended). */
static bool AppendAttribute(UNIFLEX_CONTEXT *psContext, UNIFLEX_DIE *psRecord, uint32_t uAttribute,
                            const char *pszString, uint32_t uValue)
{
    // The attribute is linked into the record as the last step, so a failure before that leaves
    // the record as it was.
    UNIFLEX_DIE_ATTR *psAttr = static_cast<UNIFLEX_DIE_ATTR *>(
        psContext->pfnAlloc(psContext->pvUserData, sizeof(UNIFLEX_DIE_ATTR)));
    if (psAttr == NULL)
        return false;
    memset(psAttr, 0, sizeof(*psAttr));
    psAttr->uAttribute = uAttribute;
    // pszString alone picks the form: non-null stores a private copy and ignores uValue, null
    // stores uValue as a number.
    if (pszString != NULL) {
        psAttr->eForm = UNIFLEX_DIE_ATTR_FORM_STRING;
        size_t uLength = strlen(pszString) + 1;
        psAttr->u.pszString =
            static_cast<char *>(psContext->pfnAlloc(psContext->pvUserData, uLength));
        if (psAttr->u.pszString == NULL) {
            // The form is already the string form but the pointer is null, so this releases the
            // attribute alone.
            FreeAttribute(psContext, psAttr);
            return false;
        }
        memcpy(psAttr->u.pszString, pszString, uLength);
    } else {
        psAttr->eForm = UNIFLEX_DIE_ATTR_FORM_UDATA;
        psAttr->u.uValue = uValue;
    }
    // Walking to the last link keeps attributes in call order, and an empty list needs no case of
    // its own.
    UNIFLEX_DIE_ATTR **ppsLink = &psRecord->psAttributes;
    while (*ppsLink != NULL)
        ppsLink = &(*ppsLink)->psNext;
    *ppsLink = psAttr;
    return true;
}

static void FreeRecord(UNIFLEX_CONTEXT *psContext, UNIFLEX_DIE *psRecord)
{
    for (UNIFLEX_DIE_ATTR *psAttr = psRecord->psAttributes; psAttr != NULL;) {
        // The link is read before its attribute is freed.
        UNIFLEX_DIE_ATTR *psNext = psAttr->psNext;
        FreeAttribute(psContext, psAttr);
        psAttr = psNext;
    }
    psContext->pfnFree(psContext->pvUserData, psRecord);
}

extern "C" QLU_EXPORT UNIFLEX_DIE **QTSUniFlexSymbolicDebug(UNIFLEX_CONTEXT *psContext,
                                                            const char *pszProducer,
                                                            const char *pszSourceName)
{
    UNIFLEX_DIE *psRecord =
        static_cast<UNIFLEX_DIE *>(psContext->pfnAlloc(psContext->pvUserData, sizeof(UNIFLEX_DIE)));
    if (psRecord == NULL)
        return NULL;
    memset(psRecord, 0, sizeof(*psRecord));
    psRecord->uTag = DW_TAG_compile_unit;
    // The chain stops at the first failure, and FreeRecord then releases whichever attributes were
    // already linked.
    if (!AppendAttribute(psContext, psRecord, DW_AT_language, NULL, DW_LANG_ZUL_UniFlex) ||
        !AppendAttribute(psContext, psRecord, DW_AT_name, pszSourceName, 0) ||
        !AppendAttribute(psContext, psRecord, DW_AT_producer, pszProducer, 0)) {
        FreeRecord(psContext, psRecord);
        return NULL;
    }
    UNIFLEX_DIE **ppsCell = static_cast<UNIFLEX_DIE **>(
        psContext->pfnAlloc(psContext->pvUserData, sizeof(UNIFLEX_DIE *)));
    if (ppsCell == NULL) {
        // Nothing else points to the finished record yet, so it has to be released here.
        FreeRecord(psContext, psRecord);
        return NULL;
    }
    *ppsCell = psRecord;
    return ppsCell;
}

extern "C" QLU_EXPORT void QTSCleanupUniFlexSymbolicDebug(UNIFLEX_CONTEXT *psContext,
                                                          UNIFLEX_DIE **ppsDebugInfo)
{
    // Null is accepted, so the result of a failed start can be passed in unchanged.
    if (ppsDebugInfo == NULL)
        return;
    for (UNIFLEX_DIE *psRecord = *ppsDebugInfo; psRecord != NULL;) {
        UNIFLEX_DIE *psNext = psRecord->psNext;
        FreeRecord(psContext, psRecord);
        psRecord = psNext;
    }
    // The cell is a block of its own, apart from the records; the caller's pointer to it is dead
    // after this.
    psContext->pfnFree(psContext->pvUserData, ppsDebugInfo);
}
