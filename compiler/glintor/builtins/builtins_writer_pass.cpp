/*
 * The built-in expansion driver. Each sweep collects the used declarations
 * not yet known to lack a handler, looks each up once, and lets the first
 * matching record's factory write it. A factory that leaves the function a
 * declaration (a handler not built yet) counts as no handler for the run.
 */
#include "builtins/builtins_writer_pass.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_registry.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"

llvm::PreservedAnalyses BuiltinsWriterPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses)
{
	const APIInfo *info = analyses.getResult<APIInfoAnalysis>(module).get();
	const uint32_t kind = info != nullptr ? info->ApiKind : API_KIND_NONE;
	if (kind != API_KIND_OPENCL && kind != API_KIND_GLSL && kind != API_KIND_SPIRV)
	{
		return llvm::PreservedAnalyses::all();
	}
	options.graphicsApi = kind != API_KIND_OPENCL;
	const BuiltinRegistry &groups = registry != nullptr ? *registry : InitialiseBuiltinRegistry();
	const BuiltinApiList &list = groups.lists[kind - 1];

	llvm::SmallPtrSet<llvm::Function *, 16> withoutHandler;
	bool wroteAny = false;
	for (;;)
	{
		llvm::SmallVector<llvm::Function *, 16> work;
		for (llvm::Function &function : module)
		{
			if (!function.use_empty() && function.isDeclaration() && withoutHandler.count(&function) == 0)
			{
				work.push_back(&function);
			}
		}
		bool wrote = false;
		for (llvm::Function *function : work)
		{
			MangledNameInfo name;
			ParseMangledName(name, function);
			const BuiltinRegistration *record = FindBuiltin(list, name.baseName);
			if (record == nullptr)
			{
				withoutHandler.insert(function);
				continue;
			}
			BuiltinCallContext context;
			context.function = function;
			context.apiInfo = info;
			context.fastMathFlags = options.fastMathFlags;
			context.relaxed = options.relaxed || (options.graphicsApi && name.baseName.startswith("l:"));
			context.actualLocalSize = options.actualLocalSize;
			context.highAccuracy = options.highAccuracy;
			context.graphicsApi = options.graphicsApi;
			record->factory(&context);
			if (function->isDeclaration())
			{
				withoutHandler.insert(function);
				continue;
			}
			function->setLinkage(llvm::GlobalValue::PrivateLinkage);
			function->setVisibility(llvm::GlobalValue::DefaultVisibility);
			function->setDSOLocal(true);
			wrote = true;
		}
		if (!wrote)
		{
			break;
		}
		wroteAny = true;
	}
	if (!wroteAny)
	{
		return llvm::PreservedAnalyses::all();
	}
	llvm::PreservedAnalyses preserved;
	preserved.preserveSet<llvm::CFGAnalyses>();
	return preserved;
}
