/*
 * OCLRecompileKernel: the code of one kernel generated again from the
 * program's stored bitcode with what the dispatch knows, and compiled to
 * hardware code. It answers only 0 or 2: nothing it meets, not even
 * corrupt stored bitcode, ends the caller's process.
 */
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "compute_kernel_record.h"
#include "opencl/build_options.h"
#include "opencl/driver.h"

int RecompileKernel(OCLCompileRequest &request, OCLRecompileRequest *recompile)
{
	OCLProgram *program = request.program;
	if (program == nullptr || recompile == nullptr)
	{
		return OCL_RESULT_CODEGEN_FAILED;
	}
	llvm::LLVMContext context;
	std::string message;
	std::unique_ptr<llvm::Module> module = ReadOCLModule(program->bitcode, program->bitcodeSize, context, &message);
	if (module == nullptr)
	{
		return OCL_RESULT_CODEGEN_FAILED;
	}
	/* A kernel the module lacks cannot be rebuilt. */
	if (recompile->kernelName == nullptr || module->getFunction(recompile->kernelName) == nullptr)
	{
		return OCL_RESULT_CODEGEN_FAILED;
	}
	OCLBuildOptions options;
	ParseBuildOptions(request, options);
	if (module->getNamedMetadata("gpu.disablefpcontract") != nullptr)
	{
		options.contractionAllowed = false;
	}
	WriteBuildSettings(*program, request, options);
	std::string log;
	if (!GenerateKernelCode(*module, request, options, recompile, &log))
	{
		return OCL_RESULT_CODEGEN_FAILED;
	}
	if (program->kernelCount != 0 && program->kernels[0].uCompiledProgram.sHw.puMainCode == nullptr &&
	    FinaliseKernel(*program, 0) != 0)
	{
		return OCL_RESULT_CODEGEN_FAILED;
	}
	return OCL_RESULT_SUCCESS;
}
