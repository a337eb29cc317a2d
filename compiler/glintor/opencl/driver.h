/*
 * The services behind the OpenCL entry points: the one compile driver in
 * its three modes, kernel recompilation and kernel compilation to hardware
 * code. Until their own code lands they are stand-ins in pending.cpp that
 * fail the call with an internal error in the program's log.
 */
#ifndef GLINTOR_OPENCL_DRIVER_H
#define GLINTOR_OPENCL_DRIVER_H

#include "opencl_interface.h"

/* compile_driver.cpp: compile (no, no), build (yes, no), link (yes, yes). */
int RunCompileDriver(OCLCompileRequest &request, bool generateCode, bool linkInputs);

/* recompile.cpp */
int RecompileKernel(OCLCompileRequest &request, OCLRecompileRequest *recompile);

/* kernel_compile.cpp */
int FinaliseKernel(OCLProgram &program, uint32_t kernelIndex);

/* Sets the program's log to "internal error: " + text + "\n" (heap memory
 * the caller frees; what the field held before is the caller's, as with
 * every log the library writes). */
void SetInternalErrorLog(OCLProgram *program, const char *text);

#endif /* GLINTOR_OPENCL_DRIVER_H */
