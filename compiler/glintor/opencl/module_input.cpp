/*
 * Reading the modules the caller hands in: SPIR bitcode or text, stored
 * programs and SPIR-V. All of it is untrusted, so every module is verified
 * right after reading, before any rewriting or pass sees it, and the
 * readers run under the guard that turns LLVM's fatal errors into a
 * failed read.
 */
#include <algorithm>
#include <cstring>
#include <istream>
#include <map>
#include <vector>

#include <LLVMSPIRVLib/LLVMSPIRVLib.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>
#include <spirv-tools/libspirv.h>

#include "opencl/clang_frontend.h"
#include "opencl/driver.h"
#include "spirv/bil_module.h"
#include "spirv/bil_reader.h"

namespace
{

const char *const OCL_INPUT_BUFFER_NAME = "OCLInput";

/* The translator's limits for OpenCL input. */
const SPIRV::VersionNumber OCL_SPIRV_MAX_VERSION = SPIRV::VersionNumber::SPIRV_1_4;
const SPIRV::ExtensionID OCL_SPIRV_EXTENSIONS[] = {
	SPIRV::ExtensionID::SPV_KHR_no_integer_wrap_decoration,
	SPIRV::ExtensionID::SPV_KHR_linkonce_odr,
	SPIRV::ExtensionID::SPV_KHR_expect_assume,
	SPIRV::ExtensionID::SPV_INTEL_subgroups,
	SPIRV::ExtensionID::SPV_INTEL_function_pointers,
	SPIRV::ExtensionID::SPV_INTEL_inline_assembly,
	SPIRV::ExtensionID::SPV_INTEL_arbitrary_precision_integers,
	SPIRV::ExtensionID::SPV_INTEL_memory_access_aliasing,
};

/* The verifier's report up to its first line. */
std::string FirstLine(const std::string &text)
{
	return text.substr(0, text.find('\n'));
}

/* LLVM 14's bitcode reader can leave a type attribute (byval, sret and
 * the like) without its type, on which the verifier itself crashes. */
bool HasTypelessAttribute(const llvm::AttributeList &attributes)
{
	for (const llvm::AttributeSet &set : attributes)
	{
		for (const llvm::Attribute &attribute : set)
		{
			if (attribute.isTypeAttribute() && attribute.getValueAsType() == nullptr)
			{
				return true;
			}
		}
	}
	return false;
}

bool HasTypelessAttribute(const llvm::Module &module)
{
	for (const llvm::Function &function : module)
	{
		if (HasTypelessAttribute(function.getAttributes()))
		{
			return true;
		}
		for (const llvm::Instruction &instruction : llvm::instructions(function))
		{
			const auto *call = llvm::dyn_cast<llvm::CallBase>(&instruction);
			if (call != nullptr && HasTypelessAttribute(call->getAttributes()))
			{
				return true;
			}
		}
	}
	return false;
}

} // namespace

bool VerifyOCLModule(llvm::Module &module, std::string *message)
{
	if (HasTypelessAttribute(module))
	{
		*message = "an attribute of the module has no type";
		return false;
	}
	std::string report;
	bool broken = true;
	std::string fatal;
	if (!RunWithoutProcessExit(
			[&]
			{
				llvm::raw_string_ostream stream(report);
				broken = llvm::verifyModule(module, &stream);
			},
			&fatal))
	{
		*message = fatal;
		return false;
	}
	if (broken)
	{
		*message = report.empty() ? "the module is not valid" : FirstLine(report);
	}
	return !broken;
}

std::unique_ptr<llvm::Module> ReadOCLModule(const void *bytes, size_t size, llvm::LLVMContext &context,
                                            std::string *message)
{
	std::unique_ptr<llvm::Module> module;
	std::string fatal;
	const bool survived = RunWithoutProcessExit(
		[&]
		{
			const llvm::StringRef data(static_cast<const char *>(bytes), bytes != nullptr ? size : 0);
			std::unique_ptr<llvm::MemoryBuffer> buffer =
				llvm::MemoryBuffer::getMemBuffer(data, OCL_INPUT_BUFFER_NAME, /*RequiresNullTerminator*/ false);
			llvm::SMDiagnostic diagnostic;
			module = llvm::parseIR(buffer->getMemBufferRef(), diagnostic, context);
			if (module == nullptr)
			{
				std::string text;
				llvm::raw_string_ostream stream(text);
				diagnostic.print(nullptr, stream, /*ShowColors*/ false);
				*message = stream.str();
			}
		},
		&fatal);
	if (!survived)
	{
		module.reset();
		*message = fatal;
	}
	if (module != nullptr && !VerifyOCLModule(*module, message))
	{
		module.reset();
	}
	return module;
}

/* What the translator's reader asserts on although SPIR-V validation lets
 * it pass: string literals padded with anything but zero bytes, and
 * alignments (in decorations and memory operands) that are not powers of
 * two. Called per instruction by SPIRV-Tools' parser. */
static spv_result_t CheckTranslatorLimits(void *, const spv_parsed_instruction_t *instruction)
{
	const uint32_t decorationAlignment = 44, alignedBit = 0x2;
	auto badAlignment = [](uint32_t value) { return value == 0 || (value & (value - 1)) != 0; };
	for (uint16_t i = 0; i < instruction->num_operands; ++i)
	{
		const spv_parsed_operand_t &operand = instruction->operands[i];
		const uint32_t *words = instruction->words + operand.offset;
		const bool hasNext = i + 1 < instruction->num_operands;
		const uint32_t next = hasNext ? instruction->words[instruction->operands[i + 1].offset] : 0;
		if (operand.type == SPV_OPERAND_TYPE_LITERAL_STRING)
		{
			const auto *bytes = reinterpret_cast<const uint8_t *>(words);
			const size_t size = size_t(operand.num_words) * sizeof(uint32_t);
			const uint8_t *end = std::find(bytes, bytes + size, 0);
			if (end == bytes + size || std::any_of(end, bytes + size, [](uint8_t byte) { return byte != 0; }))
			{
				return SPV_ERROR_INVALID_BINARY;
			}
		}
		else if (operand.type == SPV_OPERAND_TYPE_DECORATION && words[0] == decorationAlignment &&
		         (!hasNext || badAlignment(next)))
		{
			return SPV_ERROR_INVALID_BINARY;
		}
		else if ((operand.type == SPV_OPERAND_TYPE_MEMORY_ACCESS ||
		          operand.type == SPV_OPERAND_TYPE_OPTIONAL_MEMORY_ACCESS) &&
		         (words[0] & alignedBit) != 0 && (!hasNext || badAlignment(next)))
		{
			return SPV_ERROR_INVALID_BINARY;
		}
	}
	return SPV_SUCCESS;
}

bool IsReadableSpirv(const void *data, uint32_t size)
{
	if (data == nullptr || size % sizeof(uint32_t) != 0 || size < BILSpirvHeaderWords * sizeof(uint32_t))
	{
		return false;
	}
	std::vector<uint32_t> words(size / sizeof(uint32_t));
	std::memcpy(words.data(), data, size);
	/* The translator ends the process on a schema word other than 0. */
	const size_t schemaWord = 4;
	if (words[0] != BILSpirvMagic || words[schemaWord] != 0)
	{
		return false;
	}
	BILModule module;
	if (!BILReadStream(&module, words.data(), static_cast<uint32_t>(words.size())))
	{
		return false;
	}
	/* Our reader takes operand values it does not know; the translator
	 * asserts on them, so the module must also pass SPIR-V validation. */
	spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_4);
	if (context == nullptr)
	{
		return false;
	}
	spv_const_binary_t binary = {words.data(), words.size()};
	spv_diagnostic diagnostic = nullptr;
	const bool valid = spvValidate(context, &binary, &diagnostic) == SPV_SUCCESS &&
	                   spvBinaryParse(context, nullptr, words.data(), words.size(), nullptr, CheckTranslatorLimits,
	                                  nullptr) == SPV_SUCCESS;
	spvDiagnosticDestroy(diagnostic);
	spvContextDestroy(context);
	return valid;
}

std::unique_ptr<llvm::Module> ReadOCLSpirvModule(const OCLCompileRequest &request, llvm::LLVMContext &context,
                                                 std::string *message)
{
	if (!IsReadableSpirv(request.input, request.inputSize))
	{
		return nullptr;
	}
	SPIRV::TranslatorOpts::ExtensionsStatusMap extensions;
	for (SPIRV::ExtensionID extension : OCL_SPIRV_EXTENSIONS)
	{
		extensions[extension] = true;
	}
	SPIRV::TranslatorOpts options(OCL_SPIRV_MAX_VERSION, extensions);
	/* The driver and the writer read the kernel arguments' type names, so
	 * the translator keeps them as the OpenCL type-name metadata. */
	options.setPreserveOCLKernelArgTypeMetadataThroughString(true);
	for (uint32_t i = 0; i < request.specConstCount && request.specConsts != nullptr; ++i)
	{
		/* A later value of the same id replaces the earlier one. */
		options.setSpecConst(request.specConsts[i].specId, request.specConsts[i].value);
	}
	llvm::Module *read = nullptr;
	std::string fatal;
	const bool survived = RunWithoutProcessExit(
		[&]
		{
			MemoryStreamBuffer buffer(static_cast<const char *>(request.input), request.inputSize);
			std::istream stream(&buffer);
			std::string error;
			if (!llvm::readSpirv(context, options, stream, read, error))
			{
				delete read;
				read = nullptr;
			}
		},
		&fatal);
	std::unique_ptr<llvm::Module> module(survived ? read : nullptr);
	if (module != nullptr && !VerifyOCLModule(*module, message))
	{
		module.reset();
	}
	return module;
}
