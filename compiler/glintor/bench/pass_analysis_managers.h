/*
 * The analysis managers of a qlu64 (or qlu) pass pipeline outside a driver,
 * with the system's analyses registered ahead of LLVM's, for running single
 * passes. The passes' and the writer's benchmarks and fuzz targets share it.
 * Made fresh for each module, or cleared between modules: cached results are
 * keyed by the module's address.
 */
#ifndef GLINTOR_BENCH_PASS_ANALYSIS_MANAGERS_H
#define GLINTOR_BENCH_PASS_ANALYSIS_MANAGERS_H

#include <memory>
#include <string>

#include <llvm/Passes/PassBuilder.h>

#include "passes/pipeline.h"
#include "target/qlu_target_machine.h"

struct PassAnalysisManagers
{
	/* Null target when the machine cannot be made. */
	explicit PassAnalysisManagers(bool wideAddresses = true)
	{
		RegisterQluTargets();
		std::string error;
		const llvm::Target *found = LookupQluTarget(wideAddresses ? QLU64_TARGET_NAME : QLU_TARGET_NAME, error);
		if (found == nullptr)
			return;
		target.reset(static_cast<QluTargetMachine *>(found->createTargetMachine(
			wideAddresses ? "qlu64" : "qlu", "", "", llvm::TargetOptions(), llvm::None, llvm::None)));
		builder = std::make_unique<llvm::PassBuilder>(target.get());
		RegisterTargetAnalyses(*target, modules, functions);
		builder->registerModuleAnalyses(modules);
		builder->registerCGSCCAnalyses(sccs);
		builder->registerFunctionAnalyses(functions);
		builder->registerLoopAnalyses(loops);
		builder->crossRegisterProxies(loops, functions, sccs, modules);
	}
	~PassAnalysisManagers() { Clear(); }

	bool Ready() const { return target != nullptr; }

	/* Drops every cached result. */
	void Clear()
	{
		loops.clear();
		functions.clear();
		sccs.clear();
		modules.clear();
	}

	std::unique_ptr<QluTargetMachine> target;
	std::unique_ptr<llvm::PassBuilder> builder;
	llvm::LoopAnalysisManager loops;
	llvm::FunctionAnalysisManager functions;
	llvm::CGSCCAnalysisManager sccs;
	llvm::ModuleAnalysisManager modules;
};

#endif /* GLINTOR_BENCH_PASS_ANALYSIS_MANAGERS_H */
