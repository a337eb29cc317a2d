/*
 * The pipelines' shared machinery: the process-wide LLVM options, the
 * registration of the system's analyses, and one run's managers.
 */
/* GCC 12 sees LLVM's invalidation map in PassManager::run as maybe used
 * uninitialised after inlining; it is not, and clang agrees. The pragma must
 * be in force where LLVM's headers are first read. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "passes/pipeline_support.h"

#include <mutex>

#include <llvm/Analysis/BasicAliasAnalysis.h>
#include <llvm/Analysis/GlobalsModRef.h>
#include <llvm/Analysis/ScopedNoAliasAA.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Support/CommandLine.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/compile_failure.h"
#include "passes/target_analyses.h"
#include "target/qlu_target_machine.h"
#include "target/qlu_triple.h"

static const char *const TWO_ENTRY_PHI_FOLDING_OPTION = "two-entry-phi-node-folding-threshold";
static const char *const PRAGMA_UNROLL_OPTION = "pragma-unroll-threshold";
static const unsigned TWO_ENTRY_PHI_FOLDING_THRESHOLD = 2;

/* Every write of LLVM's options by the pipelines goes through this lock. */
static std::mutex g_optionLock;

/* Stores the value and calls the option's change callback, as a command
 * line would, when the option exists and holds another value. */
static void WriteUnsignedOption(llvm::StringRef name, unsigned value)
{
	llvm::StringMap<llvm::cl::Option *> &options = llvm::cl::getRegisteredOptions();
	auto found = options.find(name);
	if (found == options.end())
	{
		return;
	}
	/* Each option written here is declared by LLVM as cl::opt<unsigned>. */
	auto *option = static_cast<llvm::cl::opt<unsigned> *>(found->second);
	if (option->getValue() != value)
	{
		*option = value;
	}
}

void SetPipelineLLVMOptions(uint32_t unrollThreshold)
{
	std::lock_guard<std::mutex> guard(g_optionLock);
	WriteUnsignedOption(TWO_ENTRY_PHI_FOLDING_OPTION, TWO_ENTRY_PHI_FOLDING_THRESHOLD);
	if (unrollThreshold != 0)
	{
		WriteUnsignedOption(PRAGMA_UNROLL_OPTION, unrollThreshold);
	}
}

void SetMemorySSACheckLimit(unsigned limit)
{
	std::lock_guard<std::mutex> guard(g_optionLock);
	WriteUnsignedOption("memssa-check-limit", limit);
}

void RegisterTargetAnalyses(QluTargetMachine &target, llvm::ModuleAnalysisManager &modules,
                            llvm::FunctionAnalysisManager &functions)
{
	modules.registerPass([] { return APIInfoAnalysis(); });
	modules.registerPass([] { return CallGraphInfoAnalysis(); });
	modules.registerPass([] { return UFModuleAliasAnalysis(); });

	functions.registerPass([] { return UFAliasAnalysis(); });
	functions.registerPass([] { return GPUDivergenceAnalysisWrapper(); });
	llvm::Triple triple(target.getTargetTriple());
	functions.registerPass(
		[triple]
		{
			llvm::TargetLibraryInfoImpl library(triple);
			if (GetQluArch(triple) != QluArch::None)
			{
				/* The GPU has no C library: LLVM would otherwise take the
				 * unknown architecture for a hosted one and rewrite calls
				 * (printf into puts) into functions nothing provides. */
				library.disableAllFunctions();
			}
			return llvm::TargetLibraryAnalysis(std::move(library));
		});
	functions.registerPass(
		[]
		{
			llvm::AAManager aliases;
			aliases.registerFunctionAnalysis<llvm::BasicAA>();
			aliases.registerFunctionAnalysis<llvm::ScopedNoAliasAA>();
			aliases.registerFunctionAnalysis<UFAliasAnalysis>();
			aliases.registerModuleAnalysis<llvm::GlobalsAA>();
			aliases.registerModuleAnalysis<UFModuleAliasAnalysis>();
			return aliases;
		});
}

PipelineRun::PipelineRun(QluTargetMachine &target, bool debugLogging, const PipelineInstrumentation &instrumentation)
	: standard(debugLogging), builder(&target, llvm::PipelineTuningOptions(), llvm::None, &callbacks)
{
	standard.registerCallbacks(callbacks);
	if (instrumentation)
	{
		instrumentation(callbacks);
	}
	RegisterTargetAnalyses(target, modules, functions);
	builder.registerModuleAnalyses(modules);
	builder.registerCGSCCAnalyses(sccs);
	builder.registerFunctionAnalyses(functions);
	builder.registerLoopAnalyses(loops);
	builder.crossRegisterProxies(loops, functions, sccs, modules);
}

/* The managers hold results that point into each other: clear them in the
 * reverse order of their proxies before they go. */
PipelineRun::~PipelineRun()
{
	loops.clear();
	functions.clear();
	sccs.clear();
	modules.clear();
}

void PipelineRun::Run(llvm::ModulePassManager &passes, llvm::Module &module)
{
	ClearCompileFailures();
	passes.run(module, modules);
	FlushCompileFailures(module);
}
