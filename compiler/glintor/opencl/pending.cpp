/*
 * Stand-ins for the OpenCL driver services whose code is not built yet
 * (driver.h). Each fails its call and says so in the program's log; the
 * issues that build the services replace these bodies.
 */
#include "opencl/driver.h"

int RunCompileDriver(OCLCompileRequest &request, bool, bool)
{
	SetInternalErrorLog(request.program, "the OpenCL compile driver is not built yet");
	return OCL_RESULT_COMPILE_FAILED;
}

int RecompileKernel(OCLCompileRequest &request, OCLRecompileRequest *)
{
	SetInternalErrorLog(request.program, "kernel recompilation is not built yet");
	return OCL_RESULT_CODEGEN_FAILED;
}

int FinaliseKernel(OCLProgram &program, uint32_t)
{
	SetInternalErrorLog(&program, "kernel compilation to hardware code is not built yet");
	return OCL_RESULT_CODEGEN_FAILED;
}
