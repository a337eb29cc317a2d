/*
 * The table of compiler flags that app hints can force on or off.
 */
#ifndef QLU_COMPILER_FLAGS_H
#define QLU_COMPILER_FLAGS_H

#include <stdint.h>

typedef struct _COMPILER_FLAG_NAME {
    uint32_t uWord; /* 0, 1 or 2: which compiler-flag word */
    uint32_t uMask; /* one bit */
    const char *pszName;
} COMPILER_FLAG_NAME;

#define COMPILER_FLAG_NAME_COUNT 56u

extern const COMPILER_FLAG_NAME g_asCompilerFlagNames[COMPILER_FLAG_NAME_COUNT];

#endif /* QLU_COMPILER_FLAGS_H */
