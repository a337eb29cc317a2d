/*
 * Memory and string wrappers that libvesk_codec exports for C callers.
 * Lengths given as int are widened with their sign: pass non-negative values.
 */
#ifndef VESK_OSAL_H
#define VESK_OSAL_H

#include <stddef.h>

#include "vesk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

VESK_EXPORT void *vesk_osal_memcpy(void *dst, const void *src, int len);
VESK_EXPORT int vesk_osal_memcmp(const void *a, const void *b, int len);
VESK_EXPORT void *vesk_osal_memset(void *buf, int value, int len);
VESK_EXPORT void *vesk_osal_malloc(int size);
VESK_EXPORT void *vesk_osal_realloc(void *p, int size);
VESK_EXPORT void vesk_osal_free(void *p);
VESK_EXPORT void *vesk_osal_calloc(size_t count, size_t size);
/* A copy of s to be freed with vesk_osal_free; NULL for NULL or when memory
 * runs out. */
VESK_EXPORT char *vesk_osal_strdup(const char *s);

#ifdef __cplusplus
}
#endif

#endif /* VESK_OSAL_H */
