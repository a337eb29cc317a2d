/*
 * GlintorPass over a module outside a driver: a qlu or qlu64 target machine
 * with the system's analyses registered ahead of LLVM's, and the release of
 * the records the pass leaves in its output. The writer's benchmark and its
 * fuzz target share it.
 */
#ifndef GLINTOR_BENCH_GLINTOR_PASS_RUNNER_H
#define GLINTOR_BENCH_GLINTOR_PASS_RUNNER_H

#include <cstdlib>
#include <memory>
#include <string>

#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>

#include "compute_kernel_record.h"
#include "passes/api_info.h"
#include "passes/pipeline.h"
#include "target/qlu_target_machine.h"
#include "target/writer/glintor_pass.h"
#include "target/writer/kernel_record.h"

class GlintorPassRunner
{
  public:
	/* Null machine when the target cannot be made. */
	explicit GlintorPassRunner(bool wideAddresses)
	{
		RegisterQluTargets();
		std::string error;
		const char *name = wideAddresses ? QLU64_TARGET_NAME : QLU_TARGET_NAME;
		const llvm::Target *found = LookupQluTarget(name, error);
		if (found == nullptr)
		{
			return;
		}
		llvm::TargetMachine *machine = found->createTargetMachine(wideAddresses ? "qlu64" : "qlu", "", "",
		                                                          llvm::TargetOptions(), llvm::None, llvm::None);
		target.reset(static_cast<QluTargetMachine *>(machine));
		builder = std::make_unique<llvm::PassBuilder>(target.get());
		RegisterTargetAnalyses(*target, modules, functions);
		builder->registerModuleAnalyses(modules);
		builder->registerCGSCCAnalyses(sccs);
		builder->registerFunctionAnalyses(functions);
		builder->registerLoopAnalyses(loops);
		builder->crossRegisterProxies(loops, functions, sccs, modules);
	}
	~GlintorPassRunner() { Clear(); }

	bool Ready() const { return target != nullptr; }

	/* Runs the pass; the records stay in the output until Release. */
	void Run(llvm::Module &module)
	{
		Clear();
		openCL = GetModuleSourceKind(module) == API_KIND_OPENCL;
		target->writerOptions.output = &output;
		GlintorPass(*target).run(module, modules);
		Release();
		Clear();
	}

	/* Records with a program, of the last run (counted before release). */
	uint32_t programs = 0;

  private:
	void Release()
	{
		programs = 0;
		for (uint32_t i = 0; output.psRecords != nullptr && i < output.ui32RecordCount; ++i)
		{
			programs += output.psRecords[i].psProgram != nullptr ? 1 : 0;
		}
		ReleaseProgramOutput(output, openCL);
	}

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
	GlintorProgramOutput output = {};
	bool openCL = false;
};

#endif /* GLINTOR_BENCH_GLINTOR_PASS_RUNNER_H */
