/*
 * What the fuzz targets that take modules as bitcode share: reading the
 * input only when LLVM's reader survives it, and marking the module as one
 * API kind in place of whatever kind the input brought.
 */
#ifndef GLINTOR_FUZZ_BITCODE_FUZZ_INPUT_H
#define GLINTOR_FUZZ_BITCODE_FUZZ_INPUT_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include <sanitizer/common_interface_defs.h>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>

#include "opencl/driver.h"

inline void BitcodeReaderDied()
{
	_exit(1);
}

/* LLVM's bitcode reader ends the process on some malformed records, which
 * says nothing about the code under test: such input is tried in a child
 * first (with textToo, through the reader of either form). */
inline bool BitcodeReadsInChild(const uint8_t *data, size_t size, bool textToo = false)
{
	pid_t child = fork();
	if (child < 0)
	{
		return false;
	}
	if (child == 0)
	{
		/* The reader's end is no finding: no report, no test unit. */
		__sanitizer_set_death_callback(BitcodeReaderDied);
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
		if (textToo)
		{
			llvm::SMDiagnostic diagnostic;
			_exit(llvm::parseIR(buffer->getMemBufferRef(), diagnostic, context) != nullptr ? 0 : 1);
		}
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

/* The input as a module, or null when it is empty, larger than the targets
 * take, unreadable or fails the verifier. */
inline std::unique_ptr<llvm::Module> ReadVerifiedModule(llvm::LLVMContext &context, const uint8_t *data, size_t size)
{
	if (size == 0 || size > 64 * 1024 || !BitcodeReadsInChild(data, size))
	{
		return nullptr;
	}
	std::unique_ptr<llvm::MemoryBuffer> buffer =
		llvm::MemoryBuffer::getMemBuffer(llvm::StringRef(reinterpret_cast<const char *>(data), size), "input", false);
	llvm::Expected<std::unique_ptr<llvm::Module>> parsed = llvm::parseBitcodeFile(buffer->getMemBufferRef(), context);
	if (!parsed)
	{
		llvm::consumeError(parsed.takeError());
		return nullptr;
	}
	std::unique_ptr<llvm::Module> module = std::move(*parsed);
	/* Through the library's own check of outside modules: LLVM's verifier
	 * itself crashes on an attribute that lost its type, which the reader
	 * lets through. */
	std::string message;
	if (!VerifyOCLModule(*module, &message))
	{
		return nullptr;
	}
	return module;
}

/* Drops the kind markers the input brought; with openCL, functions returning
 * nothing become kernels and the module is marked as OpenCL 2.0. Returns the
 * first defined function, or null. */
inline llvm::Function *ReplaceKindMarkers(llvm::Module &module, bool openCL)
{
	for (const char *name : {"opencl.ocl.version", "glsl.shader_type", "SPV.API.tholm", "SPV.EntryPoints"})
	{
		if (llvm::NamedMDNode *node = module.getNamedMetadata(name))
		{
			module.eraseNamedMetadata(node);
		}
	}
	llvm::Function *first = nullptr;
	for (llvm::Function &function : module)
	{
		if (!function.isDeclaration())
		{
			first = first != nullptr ? first : &function;
			if (openCL && function.getReturnType()->isVoidTy())
			{
				function.setCallingConv(llvm::CallingConv::SPIR_KERNEL);
			}
		}
	}
	if (openCL)
	{
		llvm::LLVMContext &context = module.getContext();
		llvm::Type *i32 = llvm::Type::getInt32Ty(context);
		module.getOrInsertNamedMetadata("opencl.ocl.version")
			->addOperand(llvm::MDNode::get(context, {llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, 2)),
		                                             llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, 0))}));
	}
	return first;
}

#endif
