/*
 * The user-mode services library that the compiler libraries call for debug
 * output and for app hints (per-module tuning values set outside the program).
 */
#ifndef SRV_UM_KT4N_H
#define SRV_UM_KT4N_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_UM_EXPORT __attribute__((visibility("default")))

/* Types of an app-hint value. */
#define QTSSRV_APPHINT_TYPE_UINT32 3u /* unsigned 32-bit, 4 bytes */
#define QTSSRV_APPHINT_TYPE_BOOL   6u /* boolean, 1 byte */

/* Writes a formatted debug message of the given level; pszFileName may be
 * NULL or empty when the message has no source position. */
SRV_UM_EXPORT void QTSSRVDebugPrintf(uint32_t ui32DebugLevel, const char *pszFileName,
                                     uint32_t ui32Line, const char *pszFormat, ...)
    __attribute__((format(printf, 4, 5)));

/* Opens the hint state of a module. *ppvHintState is NULL on failure. */
SRV_UM_EXPORT void QTSSRVCreateAppHintState(uint32_t ui32ModuleID, const void *pvReserved,
                                            void **ppvHintState);

/* Reads one hint. pvReturn receives the stored value when the hint exists
 * and is well formed, and a copy of *pvDefault otherwise. Returns 1 when the
 * stored value was used, 0 otherwise (including for an unknown type, when
 * nothing is written). */
SRV_UM_EXPORT int QTSSRVGetAppHint(void *pvHintState, const char *pszHintName, uint32_t ui32Type,
                                   const void *pvDefault, void *pvReturn);

/* Closes a hint state opened by QTSSRVCreateAppHintState; NULL is ignored. */
SRV_UM_EXPORT void QTSSRVFreeAppHintState(uint32_t ui32ModuleID, void *pvHintState);

#ifdef __cplusplus
}
#endif

#endif /* SRV_UM_KT4N_H */
