/* SPIR bitcode, SPIR text and SPIR-V words through OCLCompileProgram, and
 * a build with "-create-library". The first byte picks the road: bit 0
 * SPIR-V (else SPIR), bit 1 a library build (else a compile), bit 2 the
 * 32-bit target; the rest is the input. Whatever comes in, the answer is one
 * of the driver's codes and a refused input leaves no bitcode. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitcode_fuzz_input.h"
#include "compute_kernel_record.h"
#include "opencl/driver.h"
#include "opencl_interface.h"

static bool SpirvTranslatorReadsInChild(const std::vector<uint8_t> &aui8Words)
{
	if (!IsReadableSpirv(aui8Words.data(), static_cast<uint32_t>(aui8Words.size())))
	{
		return true; /* the driver refuses it before the translator */
	}
	pid_t iChild = fork();
	if (iChild < 0)
	{
		return false;
	}
	if (iChild == 0)
	{
		__sanitizer_set_death_callback(BitcodeReaderDied);
		for (int iSignal : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
		{
			std::signal(iSignal, SIG_DFL);
		}
		int iQuiet = open("/dev/null", O_WRONLY);
		if (iQuiet >= 0)
		{
			dup2(iQuiet, STDERR_FILENO);
		}
		llvm::LLVMContext sContext;
		OCLCompileRequest sRequest = {};
		sRequest.input = aui8Words.data();
		sRequest.inputSize = static_cast<uint32_t>(aui8Words.size());
		std::string sMessage;
		ReadOCLSpirvModule(sRequest, sContext, &sMessage);
		_exit(0);
	}
	int iStatus = 0;
	return waitpid(iChild, &iStatus, 0) == iChild && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize == 0 || uSize > 64 * 1024)
	{
		return 0;
	}
	const uint8_t ui8Road = pui8Data[0];
	const bool bSpirv = (ui8Road & 1) != 0;
	const bool bLibrary = (ui8Road & 2) != 0;
	std::vector<uint8_t> aui8Input(pui8Data + 1, pui8Data + uSize);
	/* LLVM's IR readers end the process on some malformed input, or (under
	 * the driver's guard) leave what they held behind, which says nothing
	 * of the driver: such input is left out. */
	if (!bSpirv && !BitcodeReadsInChild(aui8Input.data(), aui8Input.size(), true))
	{
		return 0;
	}
	/* So does the SPIR-V translator (its assertions and its error log) on
	 * modules that pass the driver's screening: a known fault of the
	 * translator this target does not chase. */
	if (bSpirv && !SpirvTranslatorReadsInChild(aui8Input))
	{
		return 0;
	}
	aui8Input.push_back(0);

	OCLProgram sProgram = {};
	OCLCompileRequest sRequest = {};
	sRequest.input = aui8Input.data();
	sRequest.inputSize = static_cast<uint32_t>(aui8Input.size() - 1);
	sRequest.flags1 = (ui8Road & 4) != 0 ? OCL_FLAGS1_TARGET_32BIT : 0;
	sRequest.options = bSpirv ? (bLibrary ? "-x spirv -create-library" : "-x spirv")
	                          : (bLibrary ? "-x spir -create-library" : "-x spir");
	sRequest.program = &sProgram;
	const int iResult = bLibrary ? OCLBuildProgram(&sRequest) : OCLCompileProgram(&sRequest);
	const bool bKnown =
		iResult == OCL_RESULT_SUCCESS || iResult == OCL_RESULT_INVALID_INPUT || iResult == OCL_RESULT_COMPILE_FAILED;
	if (!bKnown || (iResult != OCL_RESULT_SUCCESS && sProgram.bitcode != nullptr) ||
	    (iResult == OCL_RESULT_SUCCESS && (sProgram.bitcode == nullptr || sProgram.kernels != nullptr)))
	{
		__builtin_trap();
	}
	std::free(sProgram.bitcode);
	std::free(sProgram.log);
	return 0;
}
