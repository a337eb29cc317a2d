/* Modules from bitcode through GlintorPass under each API kind. A module
 * that parses and passes the verifier is marked as an OpenCL, GLSL and
 * SPIR-V module in turn (its functions becoming the kernels or the entry
 * point) and converted on qlu64 and qlu; the conversion may refuse it but
 * must neither crash nor end the process. Input the bitcode reader itself
 * cannot survive is left out. */
#include <cstdint>
#include <memory>

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "bitcode_fuzz_input.h"
#include "glintor_pass_runner.h"
#include "passes/compile_failure.h"

namespace
{

enum FuzzApiKind
{
	FUZZ_OPENCL,
	FUZZ_GLSL,
	FUZZ_SPIRV,
	FUZZ_KIND_COUNT
};

/* Drops the kind markers the input brought and sets the chosen one. */
void MarkModule(llvm::Module &module, int kind)
{
	llvm::Function *first = ReplaceKindMarkers(module, kind == FUZZ_OPENCL);
	llvm::LLVMContext &context = module.getContext();
	switch (kind)
	{
	case FUZZ_OPENCL:
		break;
	case FUZZ_GLSL:
		module.getOrInsertNamedMetadata("glsl.shader_type")
			->addOperand(llvm::MDNode::get(context, {llvm::MDString::get(context, "GLCompute")}));
		if (first != nullptr && module.getFunction("glsl_main") == nullptr)
		{
			first->setName("glsl_main");
		}
		break;
	default:
		module.getOrInsertNamedMetadata("SPV.API.tholm")->addOperand(llvm::MDNode::get(context, {}));
		if (first != nullptr)
		{
			module.getOrInsertNamedMetadata("SPV.EntryPoints")
				->addOperand(llvm::MDNode::get(context, {llvm::ValueAsMetadata::get(first)}));
		}
		break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> original = ReadVerifiedModule(context, pui8Data, uSize);
	if (original == nullptr)
	{
		return 0;
	}
	static GlintorPassRunner wide(true);
	static GlintorPassRunner narrow(false);
	for (int kind = 0; kind < FUZZ_KIND_COUNT; ++kind)
	{
		for (GlintorPassRunner *runner : {&wide, &narrow})
		{
			if (!runner->Ready())
			{
				continue;
			}
			std::unique_ptr<llvm::Module> module = llvm::CloneModule(*original);
			MarkModule(*module, kind);
			ClearCompileFailures();
			runner->Run(*module);
		}
	}
	ClearCompileFailures();
	return 0;
}
