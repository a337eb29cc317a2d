/*
 * Leak checking for the fuzz targets that compile OpenCL C: when Clang
 * crashes on a source, the library contains the crash and gives up Clang's
 * instance without tearing it down (clang_frontend.cpp), so whatever the
 * compile had allocated stays allocated on purpose. Every allocation made
 * during a compile is recorded; when the build log says the front end
 * crashed, the allocations of that compile still live are excused from
 * leak checking, and only those. A compile that did not crash is checked
 * as every other input is.
 */
#ifndef GLINTOR_FUZZ_CRASHED_COMPILE_LEAKS_H
#define GLINTOR_FUZZ_CRASHED_COMPILE_LEAKS_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>

#include "opencl/clang_frontend.h"

namespace crashed_compile_leaks
{

/* Enough for the largest compile a 16 KiB source makes; a compile that
 * makes more is not excused, so its leaks are reported rather than hidden. */
constexpr size_t CAPACITY = size_t(1) << 23;

/* Written from inside the allocator: nothing here may allocate. */
inline const volatile void *g_apvRecorded[CAPACITY];
inline size_t g_uRecorded;
inline bool g_bOverflow;
/* Not one per thread: a compile runs on a thread of its own while the
 * target waits for it (compile_stack.h). */
inline bool g_bRecording;

inline void RecordAllocation(const volatile void *pvBlock, size_t)
{
	if (!g_bRecording)
	{
		return;
	}
	if (g_uRecorded < CAPACITY)
	{
		g_apvRecorded[g_uRecorded++] = pvBlock;
	}
	else
	{
		g_bOverflow = true;
	}
}

inline void IgnoreFree(const volatile void *)
{
}

/* True when one line of the log is the front end's crash line. Allocates
 * nothing, so no block the compile freed is handed out again meanwhile. */
inline bool LogSaysCrashed(const char *pszLog)
{
	const size_t uLine = std::strlen(OCL_FRONT_END_CRASH_LINE);
	for (const char *pszAt = pszLog; pszAt != nullptr && *pszAt != '\0';)
	{
		if (std::strncmp(pszAt, OCL_FRONT_END_CRASH_LINE, uLine) == 0)
		{
			return true;
		}
		pszAt = std::strchr(pszAt, '\n');
		pszAt = pszAt != nullptr ? pszAt + 1 : nullptr;
	}
	return false;
}

/* Runs compile, which leaves the build log's text in *ppszLog. */
template <typename Compile>
void Run(const Compile &fnCompile, const char *const *ppszLog)
{
	static const bool bHooked = __sanitizer_install_malloc_and_free_hooks(RecordAllocation, IgnoreFree) != 0;
	g_uRecorded = 0;
	g_bOverflow = false;
	g_bRecording = bHooked;
	fnCompile();
	g_bRecording = false;
	if (!LogSaysCrashed(*ppszLog))
	{
		return;
	}
	if (!bHooked || g_bOverflow)
	{
		std::fprintf(stderr, "crashed compile: its allocations were not all recorded; leaks stay reported\n");
		return;
	}
	for (size_t i = 0; i < g_uRecorded; ++i)
	{
		/* Blocks freed since are refused by the sanitizer, which is fine. */
		__lsan_ignore_object(const_cast<const void *>(g_apvRecorded[i]));
	}
}

} // namespace crashed_compile_leaks

#endif /* GLINTOR_FUZZ_CRASHED_COMPILE_LEAKS_H */
