/*
 * One pass of a fuzz target's list as a step over a whole module: a module
 * pass once, a function pass over every function with a body.
 */
#ifndef GLINTOR_FUZZ_PASS_FUZZ_STEPS_H
#define GLINTOR_FUZZ_PASS_FUZZ_STEPS_H

#include <functional>

#include <llvm/IR/Module.h>

#include "pass_analysis_managers.h"

using Step = std::function<void(llvm::Module &, PassAnalysisManagers &)>;

template <typename Pass>
Step ModuleStep()
{
	return [](llvm::Module &module, PassAnalysisManagers &analyses) { Pass().run(module, analyses.modules); };
}

template <typename Pass>
Step FunctionStep()
{
	return [](llvm::Module &module, PassAnalysisManagers &analyses)
	{
		for (llvm::Function &function : module)
			if (!function.isDeclaration())
				Pass().run(function, analyses.functions);
	};
}

#endif /* GLINTOR_FUZZ_PASS_FUZZ_STEPS_H */
