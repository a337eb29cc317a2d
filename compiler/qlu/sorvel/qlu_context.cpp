/*
 * Back-end contexts and the app hints read when one is made.
 */
#include <string.h>

#include "compiler_flags.h"
#include "qlu.h"
#include "srv_um_kt4n.h"

const COMPILER_FLAG_NAME g_asCompilerFlagNames[COMPILER_FLAG_NAME_COUNT] = {
#define UF_FLAG(word, bit, name, constant) {word, constant, #name},
#include "uniflex_compiler_flags.def"
#undef UF_FLAG
};

/* Module number of the back end in the app-hint store. */
static const uint32_t QLU_APPHINT_MODULE = 17;

/*
 * One pass over the flag table for the hints "QLU2_<pszWord>_<flag>". A name
 * buffer that cannot be allocated ends the pass: the bits found so far stay.
 */
static void ReadFlagOverrides(UNIFLEX_CONTEXT *psContext, void *pvHintState, const char *pszWord,
                              uint32_t auFlags[3])
{
    static const char szPrefix[] = "QLU2_";

    auFlags[0] = auFlags[1] = auFlags[2] = 0;

    for (uint32_t uRow = 0; uRow < COMPILER_FLAG_NAME_COUNT; uRow++) {
        const COMPILER_FLAG_NAME *psRow = &g_asCompilerFlagNames[uRow];
        size_t uWordLen = strlen(pszWord);
        size_t uNameLen = strlen(psRow->pszName);
        /* Prefix, word, separator, name and terminator. */
        char *pszHint =
            (char *)psContext->pfnAlloc(psContext->pvUserData, uWordLen + uNameLen + 7);
        if (pszHint == NULL)
            return;

        char *pszOut = pszHint;
        memcpy(pszOut, szPrefix, sizeof(szPrefix) - 1);
        pszOut += sizeof(szPrefix) - 1;
        memcpy(pszOut, pszWord, uWordLen);
        pszOut += uWordLen;
        *pszOut++ = '_';
        memcpy(pszOut, psRow->pszName, uNameLen + 1);

        uint32_t uDefault = 0, uValue = 0;
        QTSSRVGetAppHint(pvHintState, pszHint, QTSSRV_APPHINT_TYPE_UINT32, &uDefault, &uValue);
        if (uValue != 0)
            auFlags[psRow->uWord <= 1 ? psRow->uWord : 2] |= psRow->uMask;

        psContext->pfnFree(psContext->pvUserData, pszHint);
    }
}

static void ReadBoolHint(void *pvHintState, const char *pszName, uint8_t *pbValue)
{
    uint8_t bDefault = 0;

    *pbValue = bDefault;
    QTSSRVGetAppHint(pvHintState, pszName, QTSSRV_APPHINT_TYPE_BOOL, &bDefault, pbValue);
}

UNIFLEX_CONTEXT *QTSUniFlexCreateContext(void *pvUserData, PFN_UNIFLEX_ALLOC pfnAlloc,
                                         PFN_UNIFLEX_FREE pfnFree, void *pvPrintData,
                                         PFN_UNIFLEX_PRINT pfnPrint, void *pvCallerData0,
                                         void *pvCallerData1, void *pvCallerData2)
{
    if (pfnAlloc == NULL)
        return NULL;

    UNIFLEX_CONTEXT *psContext =
        (UNIFLEX_CONTEXT *)pfnAlloc(pvUserData, sizeof(UNIFLEX_CONTEXT));
    if (psContext == NULL)
        return NULL;

    memset(psContext, 0, sizeof(*psContext));
    psContext->pvUserData = pvUserData;
    psContext->pfnAlloc = pfnAlloc;
    psContext->pfnFree = pfnFree;
    psContext->pvPrintData = pvPrintData;
    psContext->pfnPrint = pfnPrint;
    psContext->pvCallerData2 = pvCallerData2;
    psContext->pvCallerData0 = pvCallerData0;
    psContext->pvCallerData1 = pvCallerData1;

    void *pvHintState = NULL;
    QTSSRVCreateAppHintState(QLU_APPHINT_MODULE, NULL, &pvHintState);

    uint32_t uNotSet = 0xFFFFFFFFu;
    psContext->uMaxALUInstsToFlatten = uNotSet;
    QTSSRVGetAppHint(pvHintState, "QLU2MaxALUInstsToFlatten", QTSSRV_APPHINT_TYPE_UINT32, &uNotSet,
                     &psContext->uMaxALUInstsToFlatten);
    ReadBoolHint(pvHintState, "QLU2InitializeGradients", &psContext->bInitializeGradients);
    ReadBoolHint(pvHintState, "QLU2DisableF16ALU", &psContext->bDisableF16ALU);
    ReadBoolHint(pvHintState, "QLU2DisableFOPVectorisation",
                 &psContext->bDisableFOPVectorisation);
    ReadBoolHint(pvHintState, "QLU2F16OverflowToMax", &psContext->bF16OverflowToMax);

    if (pfnFree != NULL) {
        ReadFlagOverrides(psContext, pvHintState, "Enable", psContext->auEnableFlags);
        ReadFlagOverrides(psContext, pvHintState, "Disable", psContext->auDisableFlags);
    }

    QTSSRVFreeAppHintState(QLU_APPHINT_MODULE, pvHintState);
    return psContext;
}

void QTSUniFlexDestroyContext(UNIFLEX_CONTEXT *psContext)
{
    if (psContext == NULL || psContext->pfnFree == NULL)
        return;
    psContext->pfnFree(psContext->pvUserData, psContext);
}
