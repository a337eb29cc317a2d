/* A context for the fuzz targets: the C allocator, and a print callback that
 * drops the text (a failed compile prints its abort line). */
#ifndef QLU_FUZZ_FUZZ_CONTEXT_H
#define QLU_FUZZ_FUZZ_CONTEXT_H

#include <cstdlib>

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

inline UNIFLEX_CONTEXT *CreateContext()
{
    return QTSUniFlexCreateContext(nullptr, Alloc, Free, nullptr, Print, nullptr, nullptr, nullptr);
}

} // namespace qlu_fuzz

#endif
