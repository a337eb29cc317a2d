/* Modules from bitcode through GlintorPass under each API kind. A module
 * that parses and passes the verifier is marked as an OpenCL, GLSL and
 * SPIR-V module in turn (its functions becoming the kernels or the entry
 * point) and converted on qlu64 and qlu; the conversion may refuse it but
 * must neither crash nor end the process. Input the bitcode reader itself
 * cannot survive is left out. */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <memory>

#include <sanitizer/common_interface_defs.h>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Transforms/Utils/Cloning.h>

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
	for (const char *name : {"opencl.ocl.version", "glsl.shader_type", "SPV.API.tholm", "SPV.EntryPoints"})
	{
		if (llvm::NamedMDNode *node = module.getNamedMetadata(name))
		{
			module.eraseNamedMetadata(node);
		}
	}
	llvm::LLVMContext &context = module.getContext();
	llvm::Function *first = nullptr;
	for (llvm::Function &function : module)
	{
		if (!function.isDeclaration())
		{
			first = first != nullptr ? first : &function;
			if (kind == FUZZ_OPENCL && function.getReturnType()->isVoidTy())
			{
				function.setCallingConv(llvm::CallingConv::SPIR_KERNEL);
			}
		}
	}
	switch (kind)
	{
	case FUZZ_OPENCL:
	{
		llvm::Type *i32 = llvm::Type::getInt32Ty(context);
		module.getOrInsertNamedMetadata("opencl.ocl.version")
			->addOperand(llvm::MDNode::get(context, {llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, 2)),
		                                             llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, 0))}));
		break;
	}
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

void ReaderDied()
{
	_exit(1);
}

/* LLVM's bitcode reader ends the process on some malformed records, which
 * says nothing about the writer: such input is tried in a child first. */
bool BitcodeReadsInChild(const uint8_t *data, size_t size)
{
	pid_t child = fork();
	if (child < 0)
	{
		return false;
	}
	if (child == 0)
	{
		/* The reader's end is no finding: no report, no test unit. */
		__sanitizer_set_death_callback(ReaderDied);
		for (int signalNumber : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
		{
			std::signal(signalNumber, SIG_DFL);
		}
		int quiet = open("/dev/null", O_WRONLY);
		if (quiet >= 0)
		{
			dup2(quiet, STDERR_FILENO);
		}
		llvm::LLVMContext context;
		std::unique_ptr<llvm::MemoryBuffer> buffer = llvm::MemoryBuffer::getMemBuffer(
			llvm::StringRef(reinterpret_cast<const char *>(data), size), "input", false);
		llvm::Expected<std::unique_ptr<llvm::Module>> parsed =
			llvm::parseBitcodeFile(buffer->getMemBufferRef(), context);
		bool read = static_cast<bool>(parsed);
		if (!read)
		{
			llvm::consumeError(parsed.takeError());
		}
		_exit(read ? 0 : 1);
	}
	int status = 0;
	return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize == 0 || uSize > 64 * 1024)
	{
		return 0;
	}
	if (!BitcodeReadsInChild(pui8Data, uSize))
	{
		return 0;
	}
	static GlintorPassRunner wide(true);
	static GlintorPassRunner narrow(false);
	llvm::LLVMContext context;
	std::unique_ptr<llvm::MemoryBuffer> buffer = llvm::MemoryBuffer::getMemBuffer(
		llvm::StringRef(reinterpret_cast<const char *>(pui8Data), uSize), "input", false);
	llvm::Expected<std::unique_ptr<llvm::Module>> parsed = llvm::parseBitcodeFile(buffer->getMemBufferRef(), context);
	if (!parsed)
	{
		llvm::consumeError(parsed.takeError());
		return 0;
	}
	std::unique_ptr<llvm::Module> original = std::move(*parsed);
	if (llvm::verifyModule(*original, nullptr))
	{
		return 0;
	}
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
