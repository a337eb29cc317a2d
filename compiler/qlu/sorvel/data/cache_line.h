/* The cache line, and arrays laid out on its boundaries. */
#ifndef QLU_SORVEL_DATA_CACHE_LINE_H
#define QLU_SORVEL_DATA_CACHE_LINE_H

#include <stdint.h>

#define CACHE_LINE_BYTES 64u

/* The bytes to ask of the pool for uBytes that must start on a line boundary. */
inline uint32_t LineAlignedBlockBytes(uint32_t uBytes)
{
    return uBytes + CACHE_LINE_BYTES;
}

/* The first line boundary in a block of LineAlignedBlockBytes: an array placed there keeps each
 * record whose size divides the line within one line. The block itself is what is freed. */
inline void *FirstLineIn(void *pvBlock)
{
    return (void *)(((uintptr_t)pvBlock + CACHE_LINE_BYTES - 1) & ~(uintptr_t)(CACHE_LINE_BYTES - 1));
}

#endif
