/*
 * Releasing what the OpenCL entries hand out in a program record, as an API
 * driver would: the kernels with everything hung on them, the
 * program-scope globals, the bitcode and the log. Shared by the tests and
 * the benchmark.
 */
#ifndef GLINTOR_OPENCL_TESTS_PROGRAM_RELEASE_H
#define GLINTOR_OPENCL_TESTS_PROGRAM_RELEASE_H

#include <cstdlib>
#include <cstring>

#include "compute_kernel_record.h"
#include "opencl_interface.h"
#include "passes/kernel_finalise.h"
#include "target/writer/kernel_record.h"

inline void ReleaseOCLProgram(OCLProgram &program)
{
	UNIFLEX_CONTEXT *context = QTSUniFlexCreateContext(nullptr, KernelContextAllocate, KernelContextFree, nullptr,
	                                                   nullptr, nullptr, nullptr, nullptr);
	for (uint32_t i = 0; program.kernels != nullptr && i < program.kernelCount; ++i)
	{
		ReleaseKernelRecordContents(context, &program.kernels[i], true);
	}
	QTSUniFlexDestroyContext(context);
	std::free(program.kernels);
	GlintorProgramOutput globals = {};
	std::memcpy(&globals.ui32ProgramGlobalCount, program.codegenArea + OCL_CODEGEN_AREA_GLOBAL_COUNT, 4);
	std::memcpy(&globals.psProgramGlobals, program.codegenArea + OCL_CODEGEN_AREA_GLOBALS, sizeof(void *));
	std::memcpy(&globals.pui8InitialData, program.codegenArea + OCL_CODEGEN_AREA_INITIAL_DATA, sizeof(void *));
	std::memcpy(&globals.pui32Relocations, program.codegenArea + OCL_CODEGEN_AREA_RELOCATIONS, sizeof(void *));
	ReleaseProgramOutput(globals, true);
	std::free(program.bitcode);
	std::free(program.log);
	program = {};
}

#endif /* GLINTOR_OPENCL_TESTS_PROGRAM_RELEASE_H */
