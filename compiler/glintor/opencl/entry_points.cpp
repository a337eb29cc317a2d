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
#include "spirv/bil_module.h"
#include "spirv/bil_reader.h"

namespace
{

/* A read-only stream over the caller's memory, without a copy. */
class MemoryStreamBuffer : public std::streambuf
{
  public:
	MemoryStreamBuffer(const char *data, size_t size)
	{
		char *begin = const_cast<char *>(data);
		setg(begin, begin, begin + size);
	}
};

/* The translator ends the process on a module it cannot decode (its error
 * log aborts), so only a module our own reader accepts in full, in host
 * byte order, is handed to it. */
bool IsReadableSpirv(const void *data, uint32_t size)
{
	if (data == nullptr || size % sizeof(uint32_t) != 0 || size < BILSpirvHeaderWords * sizeof(uint32_t))
	{
		return false;
	}
	std::vector<uint32_t> words(size / sizeof(uint32_t));
	std::memcpy(words.data(), data, size);
	if (words[0] != BILSpirvMagic)
	{
		return false;
	}
	BILModule module;
	return BILReadStream(&module, words.data(), static_cast<uint32_t>(words.size()));
}

} // namespace

void SetInternalErrorLog(OCLProgram *program, const char *text)
{
	if (program != nullptr)
	{
		program->log = strdup((std::string("internal error: ") + text + "\n").c_str());
	}
}

/* The exports: C linkage from their declarations in opencl_interface.h. */

int OCLCompileProgram(OCLCompileRequest *psRequest)
{
	return RunCompileDriver(*psRequest, false, false);
}

int OCLBuildProgram(OCLCompileRequest *psRequest)
{
	return RunCompileDriver(*psRequest, true, false);
}

int OCLLinkProgram(OCLCompileRequest *psRequest)
{
	return RunCompileDriver(*psRequest, true, true);
}

int OCLRecompileKernel(OCLCompileRequest *psRequest, OCLRecompileRequest *psRecompile)
{
	return RecompileKernel(*psRequest, psRecompile);
}

int OCLFinaliseKernel(OCLProgram *psProgram, uint32_t uKernelIndex)
{
	return FinaliseKernel(*psProgram, uKernelIndex);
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
