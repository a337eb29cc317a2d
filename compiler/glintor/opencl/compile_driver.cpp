/*
 * The compile, link and build driver behind OCLCompileProgram,
 * OCLBuildProgram and OCLLinkProgram. One call gets one LLVM module (from
 * OpenCL C source through Clang, from SPIR or SPIR-V, or by linking stored
 * programs), stamps it with the program-level metadata the rest of the
 * system relies on, stores it as bitcode in the caller's program with the
 * build settings, and for an executable generates the kernels' code.
 */
#include <cstdlib>
#include <cstring>

#include <llvm/ADT/SmallVector.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/raw_ostream.h>

#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"
#include "opencl/driver.h"
#include "opencl/spir_preparation.h"

namespace
{

// Inline room of the buffer in StoreBitcode: bitcode up to this many bytes is serialised without a
// heap allocation, and longer bitcode moves to the heap.
const size_t BITCODE_RESERVE = 4096;
// The presence of this named node is the whole signal. It gets no operands, and it is stored with
// the bitcode, so a later link of the program still finds it.
const char *const DISABLE_FP_CONTRACT_METADATA = "gpu.disablefpcontract";

// Null selects std::malloc. This is one plain variable for the process, with no lock, so it must
// not change while a compile is running.
BitcodeAllocator g_bitcodeAllocator = nullptr;

/* Build settings in the back end's compiler-flag words. */
constexpr uint32_t FLAGS1_ALWAYS = UF_OPENCL | UF_CONSTBUFFER_RANGES_VALID;
/* No diagnostics asked for; the bit has no name in the back end. */
constexpr uint32_t FLAGS1_QUIET = 0x1;
constexpr uint32_t FLAGS2_NO_FP_CONTRACT = UF2_NO_FP_CONTRACT | UF2_STOP_PRECISE_PROPAGATION;
constexpr uint32_t FLAGS2_OPTIMISATION_DISABLED = UF2_NO_INLINING | UF2_NO_PRESSURE_REORDER;
// Either bit alone is enough to keep FLAGS1_QUIET out of the settings.
const uint32_t DIAGNOSTICS_KEPT = 0x02 | 0x80;

/* LLVM ends the process after an error diagnostic that no handler takes
 * (the linker reports that way): keep the first one for the log. */
struct DiagnosticCollector
{
	std::string first;

	// LLVM takes a plain function pointer and an untyped context, hence the static member. The
	// context must be the collector that was registered with the handler.
	static void Handle(const llvm::DiagnosticInfo &info, void *context)
	{
		auto *collector = static_cast<DiagnosticCollector *>(context);
		// Warnings and remarks are dropped, and a non-empty text means an earlier error already
		// holds the place.
		if (info.getSeverity() != llvm::DS_Error || !collector->first.empty())
		{
			return;
		}
		llvm::raw_string_ostream stream(collector->first);
		llvm::DiagnosticPrinterRawOStream printer(stream);
		info.print(printer);
	}
};

// An empty text counts as blank too, since the search finds nothing in it.
bool HasOnlyBlanks(const std::string &text)
{
	return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

bool IsSpirvInput(const OCLCompileRequest &request, const OCLBuildOptions &options)
{
	return options.inputKind == OCL_INPUT_SPIRV || (request.flags0 & OCL_FLAGS0_SPIRV_INPUT) != 0;
}

// Text already in the log wins, so a general message never replaces a more specific one; a log
// left by the caller counts as such text.
void SetLogUnlessText(OCLProgram *program, const char *text)
{
	if (program != nullptr && (program->log == nullptr || program->log[0] == '\0'))
	{
		StoreProgramLog(program, text);
	}
}

/* The address-space-1 pointer size, which says which architecture a stored
 * program was built for (LLVM answers the address-space-0 size when the
 * layout has no entry for 1). */
unsigned GlobalPointerSize(const llvm::Module &module)
{
	return module.getDataLayout().getPointerSize(1);
}

// Here request.input is an array of program pointers and inputSize is their count, not a size in
// bytes. The first module becomes the destination and the others are merged into it in order. All
// are read into the same context, which the linker requires.
int LinkStoredPrograms(OCLCompileRequest &request, llvm::LLVMContext &context, std::unique_ptr<llvm::Module> &linked)
{
	OCLProgram *program = request.program;
	auto *const *inputs = static_cast<OCLProgram *const *>(request.input);
	if (request.inputSize == 0 || inputs == nullptr)
	{
		return OCL_RESULT_COMPILE_FAILED;
	}
	std::string message;
	for (uint32_t i = 0; i < request.inputSize; ++i)
	{
		const OCLProgram *input = inputs[i];
		std::unique_ptr<llvm::Module> module =
			input != nullptr ? ReadOCLModule(input->bitcode, input->bitcodeSize, context, &message) : nullptr;
		if (module == nullptr)
		{
			// A null entry leaves the message empty and gets the text with its index, which counts
			// from zero: a null inputs[1] is reported as "Input program 1".
			StoreProgramLog(program, message.empty() ? "Input program " + std::to_string(i) + " is empty.\n" : message);
			return OCL_RESULT_INVALID_INPUT;
		}
		if (linked == nullptr)
		{
			linked = std::move(module);
			continue;
		}
		// Compared before the merge, while both layouts are still separate; a "qlu" program and a
		// "qlu64" one must not end up in one module.
		if (GlobalPointerSize(*module) != GlobalPointerSize(*linked))
		{
			SetLogUnlessText(program, "Input programs target different architectures.");
			return OCL_RESULT_INVALID_INPUT;
		}
		// linkModules returns true on failure, and it consumes the source module either way. A
		// fatal error inside LLVM arrives as a false result of RunWithoutProcessExit, so both
		// outcomes have to be tested.
		bool failed = true;
		std::string fatal;
		if (!RunWithoutProcessExit([&] { failed = llvm::Linker::linkModules(*linked, std::move(module)); }, &fatal) ||
		    failed)
		{
			SetLogUnlessText(program, "Error in linking input programs.");
			return OCL_RESULT_INVALID_INPUT;
		}
	}
	return OCL_RESULT_SUCCESS;
}

// On success the module is set. The options are not const because compiling source can clear
// contractionAllowed, which StampModule and WriteBuildSettings read afterwards.
int ObtainModule(OCLCompileRequest &request, OCLBuildOptions &options, bool linkInputs, llvm::LLVMContext &context,
                 std::unique_ptr<llvm::Module> &module)
{
	OCLProgram *program = request.program;
	if (linkInputs)
	{
		return LinkStoredPrograms(request, context, module);
	}
	// The SPIR-V test comes first, so the request's flag decides even when the options name
	// another input kind.
	const bool spirv = IsSpirvInput(request, options);
	if (!spirv && options.inputKind != OCL_INPUT_SPIR)
	{
		int result = OCL_RESULT_COMPILE_FAILED;
		module = CompileOpenCLSource(request, options, context, program, &result);
		return module != nullptr ? OCL_RESULT_SUCCESS : result;
	}
	std::string message;
	module = spirv ? ReadOCLSpirvModule(request, context, &message)
	               : ReadOCLModule(request.input, request.inputSize, context, &message);
	if (module == nullptr)
	{
		StoreProgramLog(program, message);
		return OCL_RESULT_INVALID_INPUT;
	}
	char *log = nullptr;
	const bool accepted = PrepareSPIRModule(*module, &log, request);
	// Text can accompany an accepted module as well, so it is handed over before the verdict is
	// looked at. The program takes the pointer itself, not a copy, and it has to be memory that
	// std::free can release.
	if (log != nullptr)
	{
		if (program != nullptr)
		{
			program->log = log;
		}
		else
		{
			std::free(log);
		}
	}
	if (!accepted)
	{
		module.reset();
		return OCL_RESULT_INVALID_INPUT;
	}
	return OCL_RESULT_SUCCESS;
}

/* Steps after the module is there: contraction, version stamps. */
void StampModule(llvm::Module &module, OCLBuildOptions &options, OCLProgram &program)
{
	// The mark and the option are brought into agreement in both directions. Linking one marked
	// program with unmarked ones carries the mark into the result and turns contraction off for
	// all of it. This has to come before StoreBitcode, which saves the mark, and
	// WriteBuildSettings, which reads the option.
	if (module.getNamedMetadata(DISABLE_FP_CONTRACT_METADATA) != nullptr)
	{
		options.contractionAllowed = false;
	}
	else if (!options.contractionAllowed)
	{
		module.getOrInsertNamedMetadata(DISABLE_FP_CONTRACT_METADATA);
	}
	program.openclVersion = static_cast<int32_t>(options.openclVersion.Number());
	// A version already in the module stays as it is. Otherwise one pair of major and minor is
	// added: OpenCL 3.0 becomes the operands 3 and 0.
	if (module.getNamedMetadata("opencl.ocl.version") == nullptr)
	{
		llvm::LLVMContext &context = module.getContext();
		llvm::Type *word = llvm::Type::getInt32Ty(context);
		llvm::Metadata *pair[] = {
			llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(word, options.openclVersion.major)),
			llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(word, options.openclVersion.minor)),
		};
		module.getOrInsertNamedMetadata("opencl.ocl.version")->addOperand(llvm::MDTuple::get(context, pair));
	}
}

/* The module as bitcode in the program. A failed copy leaves no size that
 * points at nothing. */
bool StoreBitcode(llvm::Module &module, OCLProgram &program)
{
	llvm::SmallVector<char, BITCODE_RESERVE> bitcode;
	llvm::raw_svector_ostream stream(bitcode);
	llvm::WriteBitcodeToFile(module, stream, /*ShouldPreserveUseListOrder*/ false, /*Index*/ nullptr,
	                         /*GenerateHash*/ false);
	program.bitcode = nullptr;
	program.bitcodeSize = 0;
	if (bitcode.empty())
	{
		return true;
	}
	// The program keeps the size in 32 bits, so a larger module is refused rather than stored with
	// a truncated size.
	if (bitcode.size() > UINT32_MAX)
	{
		return false;
	}
	// The buffer above ends with this function, so the program needs a heap copy of its own.
	void *copy = g_bitcodeAllocator != nullptr ? g_bitcodeAllocator(bitcode.size()) : std::malloc(bitcode.size());
	if (copy == nullptr)
	{
		return false;
	}
	std::memcpy(copy, bitcode.data(), bitcode.size());
	program.bitcode = static_cast<uint8_t *>(copy);
	program.bitcodeSize = static_cast<uint32_t>(bitcode.size());
	return true;
}

// Copies as many bytes as the field holds, so the tag must be at least that long; a terminator is
// stored only if the field has room for it.
void SetKind(OCLProgram &program, const char *kind)
{
	std::memcpy(program.kind, kind, sizeof program.kind);
}

} // namespace

void SetBitcodeAllocatorForTesting(BitcodeAllocator allocator)
{
	g_bitcodeAllocator = allocator;
}

// Must run after StampModule, which may still turn contraction off.
void WriteBuildSettings(OCLProgram &program, const OCLCompileRequest &request, const OCLBuildOptions &options)
{
	const bool contractionDisallowed = !options.contractionAllowed;
	uint32_t flags1 = FLAGS1_ALWAYS;
	flags1 |= options.unsafeMath ? 0u : UF_FPMATH_SPECIAL_VALUES;
	flags1 |= options.optDisabled ? UF_OPTIMISATION_LEVEL_VALID : UF_EXTRACTCONSTANTCALCS;
	if ((request.flags0 & OCL_FLAGS0_DEBUG_INFO) != 0 || (request.flags1 & OCL_FLAGS1_COMPILER_FLAG10) != 0)
	{
		flags1 |= UF_ENABLE_SOURCE_LINE_COSTS;
	}
	flags1 |= (request.flags0 & OCL_FLAGS0_COMPILER_FLAG20) != 0 ? UF_MULTICORE_ATOMICS : 0u;
	// With diagnosticFlags 0x80 the mask leaves 0x80 and the quiet bit stays out; with 0x04 it
	// leaves 0 and the bit is set.
	flags1 |= (request.diagnosticFlags & DIAGNOSTICS_KEPT) == 0 ? FLAGS1_QUIET : 0u;
	uint32_t flags2 = UF2_STOP_PRECISE_PROPAGATION;
	flags2 |= contractionDisallowed ? FLAGS2_NO_FP_CONTRACT : 0u;
	flags2 |= options.unsafeMath ? 0u : UF2_STRICT_FPMATH;
	flags2 |= options.optDisabled ? FLAGS2_OPTIMISATION_DISABLED : 0u;
	flags2 |= (request.flags1 & OCL_FLAGS1_COMPILER_FLAG2_800) != 0 ? UF2_NO_LATENCY_REORDER : 0u;
	// These two words are merged, so bits set before the call survive, while the fields below are
	// overwritten.
	program.compilerFlags1 |= flags1;
	program.compilerFlags2 |= flags2;
	program.diagnosticFlags = request.diagnosticFlags;
	program.memoryAccessFlags = request.memoryAccessFlags;
	program.tempRegLimit = static_cast<uint32_t>(options.tempRegs);
	program.sharedRegLimit = static_cast<uint32_t>(options.sharedRegs);
	program.unrollThreshold = static_cast<uint32_t>(options.unrollThreshold);
	// The three bits this function owns are cleared first, so a rebuild without debug information
	// drops the old bit; the other bits are kept.
	uint8_t flags = program.programFlags & ~(OCL_PROGRAM_OPT_DISABLED | OCL_PROGRAM_DEBUG_INFO | OCL_PROGRAM_FLAG2);
	flags |= options.optDisabled ? OCL_PROGRAM_OPT_DISABLED : 0;
	flags |= options.debugInfo ? OCL_PROGRAM_DEBUG_INFO : 0;
	flags |= (request.flags0 & OCL_FLAGS0_PROGRAM_FLAG2) != 0 ? OCL_PROGRAM_FLAG2 : 0;
	program.programFlags = flags;
}

int RunCompileDriver(OCLCompileRequest &request, bool generateCode, bool linkInputs)
{
	OCLProgram *program = request.program;
	if (program == nullptr)
	{
		return OCL_RESULT_INVALID_INPUT;
	}
	// Kept to tell later whether the log in the program was stored during this call or left there
	// by the caller.
	char *const callerLog = program->log;
	if (linkInputs && request.inputSize == 0)
	{
		return OCL_RESULT_COMPILE_FAILED;
	}
	OCLBuildOptions options;
	ParseBuildOptions(request, options);
	if (options.error)
	{
		StoreProgramLog(program, options.messages.str());
		return OCL_RESULT_INVALID_OPTIONS;
	}
	if (!linkInputs && options.inputKind == OCL_INPUT_SPIR && !HasOnlyBlanks(options.remaining))
	{
		StoreProgramLog(program, "Unhandled command line options: " + options.remaining);
		return OCL_RESULT_INVALID_OPTIONS;
	}

	// Declared before the module so that it is destroyed after it: a module must not outlive its
	// context.
	llvm::LLVMContext context;
	DiagnosticCollector diagnostics;
	context.setDiagnosticHandlerCallBack(DiagnosticCollector::Handle, &diagnostics);
	std::unique_ptr<llvm::Module> module;
	const int obtained = ObtainModule(request, options, linkInputs, context, module);
	if (obtained != OCL_RESULT_SUCCESS)
	{
		return obtained;
	}

	StampModule(*module, options, *program);
	// Stored before code generation, which gives the module another triple and data layout and
	// runs the passes on it. The saved bitcode is therefore the form a later link can take as
	// input.
	if (!StoreBitcode(*module, *program))
	{
		StoreProgramLog(program, "error: out of memory\n");
		return OCL_RESULT_COMPILE_FAILED;
	}
	WriteBuildSettings(*program, request, options);
	// Tested before generateCode, so a library gets no kernel code even when the caller asked for
	// an executable.
	if (options.createLibrary)
	{
		SetKind(*program, "BLIB");
		return OCL_RESULT_SUCCESS;
	}
	if (!generateCode)
	{
		SetKind(*program, "BOBJ");
		return OCL_RESULT_SUCCESS;
	}
	SetKind(*program, "BEXE");
	std::string log;
	// The null argument means no recompilation, so RecompilePass stays out of the pipeline. The
	// log can hold text even on success, which is why it is merged whatever the result.
	const bool generated = GenerateKernelCode(*module, request, options, nullptr, &log);
	if (!log.empty())
	{
		/* Clang's warnings of this call stay ahead of what code generation
		 * says; a log the caller left is the caller's. */
		std::string text = program->log != callerLog ? program->log : "";
		// The text was copied out above, so this call's own log can be freed; the caller's is left
		// alone. The pointer is cleared before the joined text is stored, so that nothing reads
		// freed memory.
		if (program->log != callerLog)
		{
			std::free(program->log);
		}
		program->log = nullptr;
		StoreProgramLog(program, text + log);
	}
	// After a failure here the program still holds its bitcode, its settings and the "BEXE" kind.
	return generated ? OCL_RESULT_SUCCESS : OCL_RESULT_CODEGEN_FAILED;
}
