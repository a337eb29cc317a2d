/*
 * opencl_road: builds one OpenCL C file through OCLBuildProgram, as an API
 * driver calls it, finalises each kernel through OCLFinaliseKernel and
 * prints one line saying how far it got:
 *
 *     opencl_road FILE [OPTIONS]
 *
 *     FILE: build N: <first line of the build log>
 *     FILE: kernels K, hardware code H[; KERNEL: <first line of its log>]
 *
 * The driver's set-up is the road tests': the core's shared registers,
 * double precision offered and the back end's messages kept. A process ends when an input ends it, so
 * the script that runs this tool runs it once per file.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "opencl/tests/program_release.h"
#include "opencl_interface.h"

namespace
{

constexpr uint32_t kSharedRegisters = 2048;
constexpr uint32_t kKeepBackEndMessages = 0x80;

/* The first line that says "error", else the first line. */
std::string FirstLine(const char *text)
{
	std::string line = text != nullptr ? text : "";
	const size_t error = line.find("error");
	if (error != std::string::npos)
	{
		const size_t start = line.rfind('\n', error);
		line = line.substr(start == std::string::npos ? 0 : start + 1);
	}
	const size_t start = line.find_first_not_of("\n ");
	if (start == std::string::npos)
	{
		return "(no message)";
	}
	line = line.substr(start);
	return line.substr(0, line.find('\n'));
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2 || argc > 3)
	{
		std::fprintf(stderr, "usage: %s FILE [OPTIONS]\n", argv[0]);
		return 2;
	}
	std::ifstream stream(argv[1], std::ios::binary);
	if (!stream)
	{
		std::fprintf(stderr, "%s: cannot read it\n", argv[1]);
		return 2;
	}
	std::vector<char> source((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
	const size_t size = source.size();
	source.push_back('\0');
	OCLProgram program = {};
	OCLCompileRequest request = {};
	request.input = source.data();
	request.inputSize = static_cast<uint32_t>(size);
	request.options = argc == 3 ? argv[2] : "";
	request.program = &program;
	request.diagnosticFlags = kKeepBackEndMessages;
	request.defaultSharedRegs = kSharedRegisters;
	request.flags2 = OCL_FLAGS2_FP64; /* the device offers double precision, emulated */
	const int built = OCLBuildProgram(&request);
	if (built != 0)
	{
		std::printf("%s: build %d: %s\n", argv[1], built, FirstLine(program.log).c_str());
		ReleaseOCLProgram(program);
		return 0;
	}
	uint32_t hardware = 0;
	std::string stop;
	for (uint32_t i = 0; i < program.kernelCount; ++i)
	{
		if (OCLFinaliseKernel(&program, i) == 0)
		{
			++hardware;
		}
		else if (stop.empty())
		{
			const char *name = program.kernels[i].pszName;
			stop = std::string("; ") + (name != nullptr ? name : "(unnamed)") + ": " +
			       FirstLine(program.kernels[i].pszKernelLog);
		}
	}
	std::printf("%s: kernels %u, hardware code %u%s\n", argv[1], program.kernelCount, hardware, stop.c_str());
	ReleaseOCLProgram(program);
	return 0;
}
