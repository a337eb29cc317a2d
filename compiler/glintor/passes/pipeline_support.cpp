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

#include <algorithm>
#include <mutex>
#include <vector>

#include <llvm/Analysis/BasicAliasAnalysis.h>
#include <llvm/Analysis/GlobalsModRef.h>
#include <llvm/Analysis/ScopedNoAliasAA.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/ValueHandle.h>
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

/*
 * LLVM 14's always-inliner asks for each callee's block frequencies (with
 * the branch probabilities, loops and post-dominators under them) and keeps
 * them, with whatever earlier passes cached for the callee, until the
 * manager is cleared after it. In a module of many small functions that is
 * every callee's analyses held at once and freed cold at the end, long after
 * each callee went dead. This frees a callee's analyses as soon as the
 * inliner can no longer reach it, while they are in cache and their memory
 * can serve the next callee.
 *
 * Nothing the run computes changes: the inliner preserves no function
 * analysis once it has inlined a call, and it asks for analyses only to
 * inline one, so each result freed here would have been freed at its end.
 * The inliner takes the functions of the module in order and inlines every
 * call of one before the next; a callee is out of its reach once nothing
 * uses it and it calls no function the inliner may still inline into it,
 * which also keeps the caller whose results the inliner holds.
 */
class InlinedCalleeRelease
{
  public:
	InlinedCalleeRelease(llvm::PassInstrumentationCallbacks &callbacks, llvm::FunctionAnalysisManager &functions)
		: callbacks(callbacks), functions(functions)
	{
	}

	void Begin()
	{
		/* Registered only now: LLVM names each analysis it computes for
		 * every callback, which before the inliner, over every function of
		 * the module, would cost more than this saves. */
		if (!registered)
		{
			callbacks.registerBeforeAnalysisCallback([this](llvm::StringRef, llvm::Any unit) { Analysing(unit); });
			registered = true;
		}
		inlining = true;
	}

	void End()
	{
		/* The inliner has erased the dead callees: forget them unread. */
		inlining = false;
		watched.clear();
		lastAnalysed = nullptr;
	}

  private:
	/* Callees still in reach are looked at on every sweep; past this many,
	 * the oldest is left to the clear at the inliner's end. */
	static const size_t MAX_WATCHED = 64;

	struct Callee
	{
		llvm::Function *function;
		/* A call the inliner may still inline into the callee; it goes
		 * null when the inliner erases that call. */
		llvm::WeakVH inlinableCall;
	};

	/* An analysis is about to be computed for a function; the inliner holds
	 * results only of that function and of the other end of the call it
	 * is inlining. */
	void Analysing(llvm::Any unit)
	{
		if (!inlining || !llvm::any_isa<const llvm::Function *>(unit))
		{
			return;
		}
		auto *function = const_cast<llvm::Function *>(llvm::any_cast<const llvm::Function *>(unit));
		if (function == lastAnalysed)
		{
			return;
		}
		lastAnalysed = function;
		for (auto callee = watched.begin(); callee != watched.end();)
		{
			if (callee->function != function && OutOfReach(*callee))
			{
				functions.clear(*callee->function, callee->function->getName());
				callee = watched.erase(callee);
			}
			else
			{
				++callee;
			}
		}
		if (!function->hasFnAttribute(llvm::Attribute::AlwaysInline) ||
		    std::any_of(watched.begin(), watched.end(), [function](const Callee &c) { return c.function == function; }))
		{
			return;
		}
		if (watched.size() == MAX_WATCHED)
		{
			watched.erase(watched.begin());
		}
		watched.push_back({function, nullptr});
	}

	static bool OutOfReach(Callee &callee)
	{
		if (!callee.function->use_empty())
		{
			return false;
		}
		if (callee.inlinableCall == nullptr)
		{
			callee.inlinableCall = FirstInlinableCall(*callee.function);
		}
		return callee.inlinableCall == nullptr;
	}

	static llvm::Instruction *FirstInlinableCall(llvm::Function &function)
	{
		for (llvm::Instruction &inst : llvm::instructions(function))
		{
			auto *call = llvm::dyn_cast<llvm::CallBase>(&inst);
			llvm::Function *target = call != nullptr ? call->getCalledFunction() : nullptr;
			if (target != nullptr && !target->isDeclaration() && target->hasFnAttribute(llvm::Attribute::AlwaysInline))
			{
				return call;
			}
		}
		return nullptr;
	}

	llvm::PassInstrumentationCallbacks &callbacks;
	llvm::FunctionAnalysisManager &functions;
	std::vector<Callee> watched;
	const llvm::Function *lastAnalysed = nullptr;
	bool registered = false;
	bool inlining = false;
};

ReleasingAlwaysInlinerPass::ReleasingAlwaysInlinerPass(InlinedCalleeRelease *release) : release(release)
{
}

llvm::PreservedAnalyses ReleasingAlwaysInlinerPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses)
{
	if (release != nullptr)
	{
		release->Begin();
	}
	llvm::PreservedAnalyses preserved = inliner.run(module, analyses);
	if (release != nullptr)
	{
		release->End();
	}
	return preserved;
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

InlinedCalleeRelease *PipelineRun::CalleeRelease()
{
	if (calleeRelease == nullptr)
	{
		calleeRelease = std::make_unique<InlinedCalleeRelease>(callbacks, functions);
	}
	return calleeRelease.get();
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
