/*
 * GlintorPass over a module outside a driver, on a qlu or qlu64 target
 * machine, and the release of the records the pass leaves in its output.
 * The writer's benchmark and its fuzz target share it.
 */
#ifndef GLINTOR_BENCH_GLINTOR_PASS_RUNNER_H
#define GLINTOR_BENCH_GLINTOR_PASS_RUNNER_H

#include <cstdint>

#include <llvm/IR/Module.h>

#include "compute_kernel_record.h"
#include "pass_analysis_managers.h"
#include "passes/api_info.h"
#include "target/writer/glintor_pass.h"
#include "target/writer/kernel_record.h"

class GlintorPassRunner
{
  public:
	explicit GlintorPassRunner(bool wideAddresses) : analyses(wideAddresses) {}

	bool Ready() const { return analyses.Ready(); }

	/* Runs the pass; the records stay in the output until Release. */
	void Run(llvm::Module &module)
	{
		analyses.Clear();
		openCL = GetModuleSourceKind(module) == API_KIND_OPENCL;
		analyses.target->writerOptions.output = &output;
		GlintorPass(*analyses.target).run(module, analyses.modules);
		Release();
		analyses.Clear();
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

	PassAnalysisManagers analyses;
	GlintorProgramOutput output = {};
	bool openCL = false;
};

#endif /* GLINTOR_BENCH_GLINTOR_PASS_RUNNER_H */
