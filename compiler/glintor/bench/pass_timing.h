/*
 * Timing one pass over a module parsed from text, for the passes'
 * benchmarks: only the run of the pass counts, not the parsing.
 */
#ifndef GLINTOR_BENCH_PASS_TIMING_H
#define GLINTOR_BENCH_PASS_TIMING_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include "growth_bench.h"
#include "pass_analysis_managers.h"

/* Parses the text, runs the pass over it and times the run alone; the
 * least of a few runs on fresh copies, since the machine's other load comes
 * and goes. */
inline GrowthSample Time(const std::string &text,
                         const std::function<void(llvm::Module &, PassAnalysisManagers &)> &run)
{
	const int runs = 3;
	double best = 0;
	for (int i = 0; i < runs; ++i)
	{
		llvm::LLVMContext context;
		llvm::SMDiagnostic error;
		std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
		if (!module)
		{
			error.print("bench", llvm::errs());
			return {0, false};
		}
		PassAnalysisManagers analyses;
		const auto start = std::chrono::steady_clock::now();
		run(*module, analyses);
		double seconds = SecondsSince(start);
		best = i == 0 ? seconds : std::min(best, seconds);
	}
	return {best, true};
}

#endif /* GLINTOR_BENCH_PASS_TIMING_H */
