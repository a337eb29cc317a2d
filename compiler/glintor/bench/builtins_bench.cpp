/*
 * Cost of built-in expansion as its inputs grow: registry lookups (a hit
 * late in the search order, a pattern hit, and a miss that walks every
 * group), and BuiltinsWriterPass over a module of N used declarations. A
 * lookup should cost the same whatever the module; the pass should grow
 * linearly, so its time per declaration should stay flat.
 */
#include <chrono>
#include <cstdio>
#include <string>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtins_writer_pass.h"
#include "passes/api_info.h"

namespace
{

double Seconds(std::chrono::steady_clock::time_point from)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void Lookups(const char *what, const BuiltinApiList &list, const char *name, uint32_t count)
{
	const auto start = std::chrono::steady_clock::now();
	size_t found = 0;
	for (uint32_t i = 0; i < count; ++i)
	{
		found += FindBuiltin(list, name) != nullptr ? 1 : 0;
	}
	std::printf("lookup %-28s %8u lookups: %7.1f ns each (%zu found)\n", what, count, Seconds(start) * 1e9 / count,
	            found);
}

void Pass(uint32_t count)
{
	llvm::LLVMContext context;
	llvm::Module module("bench", context);
	module.getOrInsertNamedMetadata("opencl.ocl.version");
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	auto *type = llvm::FunctionType::get(llvm::Type::getVoidTy(context), {i32}, false);
	llvm::Function *user = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "user", &module);
	llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", user));
	for (uint32_t i = 0; i < count; ++i)
	{
		/* One declaration each: the suffix keeps the base name. */
		llvm::Function *declared = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage,
		                                                  "_Z21set_user_event_statusi." + std::to_string(i), &module);
		builder.CreateCall(declared, {user->getArg(0)});
	}
	builder.CreateRetVoid();

	llvm::ModuleAnalysisManager analyses;
	analyses.registerPass([] { return llvm::PassInstrumentationAnalysis(); });
	analyses.registerPass([] { return APIInfoAnalysis(); });
	const auto start = std::chrono::steady_clock::now();
	BuiltinsWriterPass(BuiltinsWriterOptions()).run(module, analyses);
	const double seconds = Seconds(start);
	std::printf("pass over %6u declarations: %8.3f ms, %6.2f us per declaration\n", count, seconds * 1e3,
	            seconds * 1e6 / count);
}

} // namespace

int main()
{
	const BuiltinRegistry &registry = InitialiseBuiltinRegistry();
	for (uint32_t count : {10000u, 100000u})
	{
		Lookups("OpenCL \"pipes\" (last group)", registry.lists[0], "__commit_read_pipe", count);
		Lookups("OpenCL vstore_half4_rtz", registry.lists[0], "vstore_half4_rtz", count);
		Lookups("OpenCL miss", registry.lists[0], "no_such_builtin", count);
		Lookups("GLSL l:texture (last groups)", registry.lists[1], "l:texture", count);
	}
	for (uint32_t count : {1000u, 4000u, 16000u})
	{
		Pass(count);
	}
	return 0;
}
