/* Asking for memory ahead of its use. */
#ifndef QLU_SORVEL_DATA_PREFETCH_H
#define QLU_SORVEL_DATA_PREFETCH_H

#include <stddef.h>
#include <stdint.h>

#include "data/cache_line.h"

/* Every cache line of [pvStart, pvStart + uBytes); nothing for a null start. Inlined where it is
 * asked for: as a call of its own the compiler finds it has no effect and drops it. A walk that
 * learns its next record only from the current one asks for the next few this way, so that
 * their loads overlap instead of following one another. */
__attribute__((always_inline)) inline void PrefetchLines(const void *pvStart, size_t uBytes)
{
    if (pvStart == NULL || uBytes == 0)
        return;
    const uintptr_t uFirst = (uintptr_t)pvStart & ~(uintptr_t)(CACHE_LINE_BYTES - 1);
    const uintptr_t uLast = ((uintptr_t)pvStart + uBytes - 1) & ~(uintptr_t)(CACHE_LINE_BYTES - 1);
    for (uintptr_t uLine = uFirst; uLine <= uLast; uLine += CACHE_LINE_BYTES)
        __builtin_prefetch((const void *)uLine);
}

#endif
