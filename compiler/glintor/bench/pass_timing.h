/*
 * Timing one pass over a module parsed from text, for the passes'
 * benchmarks: only the run of the pass counts, not the parsing.
 */
#ifndef GLINTOR_BENCH_PASS_TIMING_H
#define GLINTOR_BENCH_PASS_TIMING_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include "growth_bench.h"
#include "pass_analysis_managers.h"

/* Writes over a buffer twice the size of the machine's last-level cache, so
 * that every run starts from the same cold caches. Without it a small
 * module, just parsed, runs from the caches and a large one from memory,
 * and the fitted exponent measures the cache hierarchy rather than the
 * pass. */
inline void EvictCaches()
{
	static std::vector<char> buffer(64u << 20);
	static char round = 0;
	++round;
	for (size_t i = 0; i < buffer.size(); i += 64)
		buffer[i] = round;
	asm volatile("" : : "r"(buffer.data()) : "memory");
}

/* The processor time this process has used: a shared machine's other load
 * takes the processor away for whole milliseconds, as long as a large
 * module's run, and wall-clock time would count those. */
inline double ProcessorSeconds()
{
	timespec now;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
	return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

/* One run of the pass on a fresh copy parsed from the text: its processor
 * time, or a negative one when the text does not parse. */
inline double TimeOneRun(const std::string &text,
                         const std::function<void(llvm::Module &, PassAnalysisManagers &)> &run)
{
	llvm::LLVMContext context;
	llvm::SMDiagnostic error;
	std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
	if (!module)
	{
		error.print("bench", llvm::errs());
		return -1;
	}
	PassAnalysisManagers analyses;
	EvictCaches();
	const double start = ProcessorSeconds();
	run(*module, analyses);
	return ProcessorSeconds() - start;
}

/* The time of one run of the pass, only the pass counted, never parsing.
 * A small module runs in microseconds, far inside the machine's noise, so
 * runs are batched until a batch takes at least a twentieth of a second;
 * the per-run mean of the best of a few batches counts, since the other
 * load of a shared machine comes and goes. Each run has a module and a
 * context of its own, so no run finds what an earlier one left uniqued. */
inline GrowthSample Time(const std::string &text,
                         const std::function<void(llvm::Module &, PassAnalysisManagers &)> &run)
{
	const double batchSeconds = 0.05;
	const int batches = 5;
	const double first = TimeOneRun(text, run);
	if (first < 0)
		return {0, false};
	/* Under a profiler or an instruction counter one run is enough. */
	if (std::getenv("GLINTOR_BENCH_ONE_RUN") != nullptr)
		return {first, true};
	const int runs = first >= batchSeconds ? 1 : int(std::ceil(batchSeconds / std::max(first, 1e-7)));
	double best = first;
	for (int b = 0; b < batches; ++b)
	{
		double total = 0;
		for (int r = 0; r < runs; ++r)
			total += TimeOneRun(text, run);
		best = b == 0 ? total / runs : std::min(best, total / runs);
	}
	return {best, true};
}

#endif /* GLINTOR_BENCH_PASS_TIMING_H */
