/*
 * The exported OpenCL entry points. The compile, build and link entries are
 * the one driver in three modes; the specialization-constant listing reads
 * the caller's SPIR-V in place through the translator's partial reader.
 */
#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include <LLVMSPIRVLib/LLVMSPIRVLib.h>

#include "opencl/driver.h"
#include "passes/compile_stack.h"

void SetInternalErrorLog(OCLProgram *program, const char *text)
{
	if (program != nullptr)
	{
		program->log = strdup((std::string("internal error: ") + text + "\n").c_str());
	}
}

void StoreProgramLog(OCLProgram *program, const std::string &text)
{
	if (program != nullptr && !text.empty())
	{
		program->log = strdup(text.c_str());
	}
}

/* The exports: C linkage from their declarations in opencl_interface.h. A
 * build runs on a stack of its own (compile_stack.h). */

int OCLCompileProgram(OCLCompileRequest *psRequest)
{
	return OnCompileStack<int>([&] { return RunCompileDriver(*psRequest, false, false); });
}

int OCLBuildProgram(OCLCompileRequest *psRequest)
{
	return OnCompileStack<int>([&] { return RunCompileDriver(*psRequest, true, false); });
}

int OCLLinkProgram(OCLCompileRequest *psRequest)
{
	return OnCompileStack<int>([&] { return RunCompileDriver(*psRequest, true, true); });
}

int OCLRecompileKernel(OCLCompileRequest *psRequest, OCLRecompileRequest *psRecompile)
{
	return OnCompileStack<int>([&] { return RecompileKernel(*psRequest, psRecompile); });
}

int OCLFinaliseKernel(OCLProgram *psProgram, uint32_t uKernelIndex)
{
	return OnCompileStack<int>([&] { return FinaliseKernel(*psProgram, uKernelIndex); });
}

int OCLGetSPIRVSpecConstInfo(const void *pvWords, uint32_t uSizeInBytes, OCLSpecConstInfo **ppsInfo, uint32_t *puCount)
{
	*ppsInfo = nullptr;
	*puCount = 0;
	if (!IsReadableSpirv(pvWords, uSizeInBytes))
	{
		return 0;
	}
	MemoryStreamBuffer sBuffer(static_cast<const char *>(pvWords), uSizeInBytes);
	std::istream sStream(&sBuffer);
	std::vector<llvm::SpecConstInfoTy> asPairs;
	if (!llvm::getSpecConstInfo(sStream, asPairs) || asPairs.empty())
	{
		return 0;
	}
	OCLSpecConstInfo *psInfo = static_cast<OCLSpecConstInfo *>(std::calloc(asPairs.size(), sizeof(OCLSpecConstInfo)));
	if (psInfo == nullptr)
	{
		return 0;
	}
	for (size_t i = 0; i < asPairs.size(); i++)
	{
		psInfo[i].specId = asPairs[i].first;
		psInfo[i].size = asPairs[i].second;
	}
	*ppsInfo = psInfo;
	*puCount = static_cast<uint32_t>(asPairs.size());
	return 0;
}

void OCLFreeSPIRVSpecConstInfo(OCLSpecConstInfo *psInfo)
{
	std::free(psInfo);
}
