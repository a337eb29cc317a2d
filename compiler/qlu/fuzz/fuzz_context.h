/* A context for the fuzz targets: the C allocator, and a print callback that
 * drops the text (a failed compile prints its abort line) or one that keeps
 * it. */
#ifndef QLU_FUZZ_FUZZ_CONTEXT_H
#define QLU_FUZZ_FUZZ_CONTEXT_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qlu.h"

namespace qlu_fuzz {

inline void *Alloc(void *, uint64_t uSize)
{
    return std::malloc(uSize);
}
inline void Free(void *, void *pvBlock)
{
    std::free(pvBlock);
}
inline void Print(void *, const char *, ...)
{
}

/* What the library printed through PrintInto since the caller last cleared it. */
inline std::string g_sPrinted;

inline void PrintInto(void *, const char *pszFormat, ...)
{
    char acLine[1024];
    va_list vaArgs;
    va_start(vaArgs, pszFormat);
    std::vsnprintf(acLine, sizeof(acLine), pszFormat, vaArgs);
    va_end(vaArgs);
    g_sPrinted += acLine;
}

inline UNIFLEX_CONTEXT *CreateContext()
{
    return QTSUniFlexCreateContext(nullptr, Alloc, Free, nullptr, Print, nullptr, nullptr, nullptr);
}

} // namespace qlu_fuzz

#endif
