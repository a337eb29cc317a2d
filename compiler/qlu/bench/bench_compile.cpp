/*
 * Cost of a whole compile through QTSUniFlexCompileToHw, per Uniflex instruction, on generated
 * vertex programs of 1,000 to 64,000 instructions in three shapes: one straight run of float and
 * integer arithmetic over sixteen temporaries; the same arithmetic inside ifs and elses nested
 * up to three deep; and the same arithmetic inside counted loops nested two deep. The compile
 * allocates through plain malloc and free, as a driver's callbacks do. Each figure is the quickest
 * of several runs in processor time, and each size runs in its own child, so the peak memory
 * printed is that size's alone. The whole compile should grow as n log n at most: the exponent
 * printed last for each shape should stay at or below 1.15. A first argument caps the largest
 * size, a second runs only the shape it names, a third sets the smallest size (so that a profile
 * of one size holds that size alone); QLU_BENCH_SHOW prints what a refused compile said and a
 * hash of each accepted compile's code.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench_repeat.h"
#include "bench_state.h"
#include "generated_programs.h"
#include "growth_bench.h"
#include "qlu.h"

namespace {

using namespace generated;

void PrintRefusal(void *, const char *pszFormat, ...)
{
    if (getenv("QLU_BENCH_SHOW") == NULL)
        return;
    va_list ap;
    va_start(ap, pszFormat);
    vfprintf(stderr, pszFormat, ap);
    va_end(ap);
}

/* A hash of the code (FNV-1a), so that a change meant to make the compile cheaper can show it
 * left the code as it was. */
uint64_t CodeHash(const UNIFLEX_HW &sHw)
{
    return BenchHashBytes(kBenchHashStart, sHw.puMainCode, sHw.uMainCodeSize);
}

GrowthSample CompileOnce(PROGRAM_SHAPE eShape, uint32_t uInsts)
{
    UfProgram sProgram;
    UNIFLEX_SA_OFFSETS sParams;
    BuildGeneratedProgram(eShape, uInsts, 2027u + uInsts, &sProgram, &sParams);
    UNIFLEX_CONTEXT *psContext = QTSUniFlexCreateContext(nullptr, BenchAlloc, BenchFree, nullptr,
                                                         PrintRefusal, nullptr, nullptr, nullptr);
    UNIFLEX_HW sHw;
    memset(&sHw, 0, sizeof(sHw));
    EvictCachesIfAsked();
    double dStart = ProcessSeconds();
    uint32_t uStatus = QTSUniFlexCompileToHw(psContext, sProgram.First(), nullptr, &sParams, &sHw);
    double dSeconds = ProcessSeconds() - dStart;
    if (uStatus == UF_OK) {
        if (getenv("QLU_BENCH_SHOW") != NULL)
            fprintf(stderr, "compile of %u instructions: %u bytes of code, hash %016llx\n", uInsts,
                    sHw.uMainCodeSize, (unsigned long long)CodeHash(sHw));
        QTSCleanupUniflexHw(psContext, &sHw);
    } else if (getenv("QLU_BENCH_SHOW") != NULL)
        fprintf(stderr, "compile of %u instructions: status %u\n", uInsts, uStatus);
    QTSUniFlexDestroyContext(psContext);
    return GrowthSample{dSeconds, uStatus == UF_OK};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 64000;
    uint32_t uSmallest = iArgs > 3 ? (uint32_t)strtoul(ppszArgs[3], NULL, 10) : 1000;
    const struct {
        const char *pszName;
        PROGRAM_SHAPE eShape;
    } asShapes[] = {
        {"compile-straight-line", SHAPE_STRAIGHT},
        {"compile-branchy", SHAPE_BRANCHY},
        {"compile-loop-heavy", SHAPE_LOOPS},
    };
    for (const auto &sShape : asShapes)
        if (SeriesWanted(iArgs, ppszArgs, sShape.pszName))
            RunGrowthSeries(
                sShape.pszName, "instructions", uSmallest, uLargest, [&](uint32_t uInsts) {
                    return QuickestRun([&] { return CompileOnce(sShape.eShape, uInsts); });
                });
    return 0;
}
