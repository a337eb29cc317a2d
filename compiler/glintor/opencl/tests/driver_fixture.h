/*
 * Requests through the exported OpenCL entry points, and the inputs they
 * take: OpenCL C source, SPIR made by clang-14, hand-written SPIR text and
 * SPIR-V made by llvm-spirv-14. A request prints its input and the log when
 * a check of the test fails.
 */
#ifndef GLINTOR_OPENCL_TESTS_DRIVER_FIXTURE_H
#define GLINTOR_OPENCL_TESTS_DRIVER_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>
#include <unistd.h>

#include "compute_kernel_record.h"
#include "opencl/tests/program_release.h"
#include "opencl_interface.h"

namespace ocltest
{

inline std::string RunCommand(const std::string &command)
{
	std::string output;
	FILE *pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
	{
		return output;
	}
	char buffer[256];
	size_t read;
	while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
	{
		output.append(buffer, read);
	}
	pclose(pipe);
	return output;
}

inline std::vector<char> ReadFile(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string TempPath(const std::string &name)
{
	return "ocl_driver_" + std::to_string(getpid()) + "_" + name;
}

/* clang-14's own OpenCL C check of a kernel, on the SPIR target with its
 * standard header: the independent word that the kernel is valid. extra
 * goes on clang's command line (macros, header folders). */
inline bool ClangAccepts(const std::string &source, const char *std, bool is32Bit, bool fp64,
                         const std::string &extra = "")
{
	char path[] = "/tmp/glintor_ocl_XXXXXX.cl";
	const int fd = mkstemps(path, 3);
	if (fd < 0)
	{
		return false;
	}
	close(fd);
	std::ofstream(path) << source;
	const std::string command = std::string("clang-14 -cc1 -fsyntax-only -finclude-default-header -triple ") +
	                            (is32Bit ? "spir" : "spir64") + " -cl-std=" + std +
	                            (fp64 ? "" : " -cl-ext=-cl_khr_fp64") +
	                            (std::string(std) == "CL3.0" && !fp64 ? ",-__opencl_c_fp64" : "") + " " + extra + " " +
	                            path + " >/dev/null 2>&1";
	const int status = std::system(command.c_str());
	unlink(path);
	return status == 0;
}

/* SPIR bitcode of an OpenCL C source, made by clang-14 for spir or spir64. */
inline std::vector<char> MakeSpir(const std::string &source, bool target32Bit, const std::string &extra = "")
{
	const std::string input = TempPath("spir.cl");
	const std::string output = TempPath(target32Bit ? "spir32.bc" : "spir64.bc");
	std::ofstream(input) << source;
	RunCommand(
		std::string("clang-14 -cc1 -triple ") + (target32Bit ? "spir-unknown-unknown" : "spir64-unknown-unknown") +
		" -cl-std=CL1.2 -finclude-default-header -emit-llvm-bc " + extra + " -o " + output + " " + input + " 2>&1");
	std::vector<char> bytes = ReadFile(output);
	std::remove(input.c_str());
	std::remove(output.c_str());
	return bytes;
}

/* SPIR-V of an OpenCL C source, through SPIR and llvm-spirv-14. */
inline std::vector<char> MakeSpirv(const std::string &source)
{
	const std::vector<char> bitcode = MakeSpir(source, false);
	const std::string input = TempPath("spirv.bc");
	const std::string output = TempPath("spirv.spv");
	std::ofstream(input, std::ios::binary).write(bitcode.data(), static_cast<std::streamsize>(bitcode.size()));
	RunCommand("llvm-spirv-14 " + input + " -o " + output + " 2>&1");
	std::vector<char> words = ReadFile(output);
	std::remove(input.c_str());
	std::remove(output.c_str());
	return words;
}

/* A hand-written SPIR text fixture of the test tree. */
inline std::string SpirText(const std::string &name)
{
	const std::vector<char> text =
		ReadFile(std::string(KT4N_TEST_SOURCE_DIR) + "/opencl/tests/kernels/" + name + ".ll");
	return std::string(text.begin(), text.end());
}

enum class Entry
{
	Compile,
	Build,
	Link,
};

/* One request and its program; releases what the library handed out. */
struct Request
{
	std::string description; /* printed when a check fails */
	std::vector<char> input;
	std::string options;
	bool nullOptions = false;
	OCLCompileRequest request = {};
	OCLProgram program = {};
	std::vector<OCLProgram *> linked;
	int result = -1;

	Request() = default;
	Request(const Request &) = delete;
	Request &operator=(const Request &) = delete;

	Request &Source(const std::string &text)
	{
		description = text;
		input.assign(text.begin(), text.end());
		return *this;
	}
	Request &Bytes(const std::vector<char> &bytes, const std::string &what)
	{
		description = what;
		input = bytes;
		return *this;
	}
	Request &Options(const std::string &text)
	{
		options = text;
		return *this;
	}

	int Run(Entry entry)
	{
		/* Source text is followed by a zero byte the size does not count. */
		std::vector<char> terminated = input;
		terminated.push_back('\0');
		input.swap(terminated);
		request.input = entry == Entry::Link ? static_cast<const void *>(linked.data()) : input.data();
		request.inputSize =
			entry == Entry::Link ? static_cast<uint32_t>(linked.size()) : static_cast<uint32_t>(input.size() - 1);
		request.options = nullOptions ? nullptr : options.c_str();
		request.program = &program;
		switch (entry)
		{
		case Entry::Compile:
			result = OCLCompileProgram(&request);
			break;
		case Entry::Build:
			result = OCLBuildProgram(&request);
			break;
		case Entry::Link:
			result = OCLLinkProgram(&request);
			break;
		}
		input.pop_back();
		return result;
	}

	std::string Kind() const { return program.kind[0] == 0 ? "" : std::string(program.kind, 4); }
	std::string Log() const { return program.log != nullptr ? program.log : ""; }

	/* The stored bitcode read back with LLVM's own reader. */
	std::unique_ptr<llvm::Module> Stored(llvm::LLVMContext &context) const
	{
		if (program.bitcode == nullptr)
		{
			return nullptr;
		}
		auto buffer = llvm::MemoryBuffer::getMemBuffer(
			llvm::StringRef(reinterpret_cast<const char *>(program.bitcode), program.bitcodeSize), "stored", false);
		auto module = llvm::parseBitcodeFile(buffer->getMemBufferRef(), context);
		if (!module)
		{
			llvm::consumeError(module.takeError());
			return nullptr;
		}
		return std::move(*module);
	}

	std::string Trace() const { return "input:\n" + description + "\noptions: " + options + "\nlog:\n" + Log(); }

	~Request() { ReleaseProgram(program); }

	/* As an API driver would (program_release.h). */
	static void ReleaseProgram(OCLProgram &program) { ReleaseOCLProgram(program); }
};

} // namespace ocltest

#endif /* GLINTOR_OPENCL_TESTS_DRIVER_FIXTURE_H */
