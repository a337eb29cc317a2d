/* How the back end's benchmarks time one size on a shared machine: in processor time, so that
 * time spent waiting for a processor others hold does not count, and the quickest of several
 * runs, each on its own freshly built input, so that a run another process disturbed does not set
 * the figure and small sizes run often enough that the timer's own noise does not rule them. */
#ifndef QLU_BENCH_REPEAT_H
#define QLU_BENCH_REPEAT_H

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "growth_bench.h"

namespace {

/* The processor time this process has used, in seconds. */
inline double ProcessSeconds()
{
    timespec sNow;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &sNow);
    return (double)sNow.tv_sec + (double)sNow.tv_nsec * 1e-9;
}

/* At least uMinRuns runs, and more while they add up to less than dMinTotalSeconds. A series
 * whose largest sizes take a tenth of a second or more needs more than the usual three there: on
 * a machine others share, one run in three or four is slowed by their use of the caches, and the
 * quickest of three is then often one of them. With QLU_BENCH_ONE_RUN set, every size runs once,
 * so that an instruction count (callgrind, collecting only inside the pass) is one run's cost. */
inline GrowthSample QuickestRunOf(const std::function<GrowthSample()> &fnRun, uint32_t uMinRuns,
                                  double dMinTotalSeconds)
{
    static const bool bOneRun = getenv("QLU_BENCH_ONE_RUN") != NULL;
    if (bOneRun)
        return fnRun();
    const uint32_t MAX_RUNS = 64;
    GrowthSample sBest = {0.0, true};
    double dTotal = 0.0;
    for (uint32_t uRun = 0; uRun < uMinRuns || (dTotal < dMinTotalSeconds && uRun < MAX_RUNS);
         uRun++) {
        GrowthSample sRun = fnRun();
        if (!sRun.bAccepted)
            return sRun;
        dTotal += sRun.dSeconds;
        if (uRun == 0 || sRun.dSeconds < sBest.dSeconds)
            sBest = sRun;
    }
    return sBest;
}

/* At least three runs, and more while they add up to less than a fifth of a second. */
inline GrowthSample QuickestRun(const std::function<GrowthSample()> &fnRun)
{
    return QuickestRunOf(fnRun, 3, 0.2);
}

/*
 * With QLU_BENCH_COLD_CACHE set in the environment, a timed run starts with none of its input in
 * the caches: the caller writes over a buffer larger than the last-level cache just before the
 * clock starts. Without it, a small program just built is still in the caches and a large one
 * is not, so the figures fold the caches' size into the growth; with it, every size starts from
 * memory, and what still grows is the pass's own work and its use of the caches.
 */
inline void EvictCachesIfAsked()
{
    static const bool bCold = getenv("QLU_BENCH_COLD_CACHE") != NULL;
    if (!bCold)
        return;
    const size_t uBytes = (size_t)256 << 20;
    static volatile unsigned char *pbBuffer = (volatile unsigned char *)malloc(uBytes);
    static unsigned char bRound = 0;
    if (pbBuffer == NULL)
        return;
    bRound++;
    for (size_t uByte = 0; uByte < uBytes; uByte += 64)
        pbBuffer[uByte] = bRound;
}

/* Whether the series named pszSeries runs: every series, or only the one the benchmark's second
 * argument names. */
inline bool SeriesWanted(int iArgs, char **ppszArgs, const char *pszSeries)
{
    return iArgs < 3 || strcmp(pszSeries, ppszArgs[2]) == 0;
}

} // namespace

#endif /* QLU_BENCH_REPEAT_H */
