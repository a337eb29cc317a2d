/*
 * Code generation of an executable OpenCL program: a qlu target machine
 * with the build's floating-point options and settings, the OpenCL pass
 * pipeline (with RecompilePass inside it on a recompilation), and the
 * writer's kernel records handed over to the program record.
 */
#include <cstring>
#include <mutex>
#include <vector>

#include <llvm/IR/Module.h>
#include <llvm/InitializePasses.h>
#include <llvm/PassRegistry.h>
#include <llvm/Target/TargetOptions.h>

#include "compute_kernel_record.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"
#include "opencl/driver.h"
#include "opencl/recompile_pass.h"
#include "passes/compile_failure.h"
#include "passes/pipeline.h"
#include "target/qlu_target_machine.h"

namespace
{

const char *const OPENCL_TARGET_FEATURES = "CL";
const uint32_t DEFAULT_UNROLL_THRESHOLD = 850;
const uint32_t PARTIAL_UNROLL_THRESHOLD = 350;
const uint32_t THIRD_TUNING_VALUE = 50;
const uint32_t FOURTH_TUNING_VALUE = 45;

void RegisterTargetsOnce()
{
	RegisterQluTargets();
	static std::once_flag once;
	std::call_once(once, [] { llvm::initializeAnalysis(*llvm::PassRegistry::getPassRegistry()); });
}

std::unique_ptr<QluTargetMachine> CreateOpenCLTargetMachine(const OCLCompileRequest &request,
                                                            const OCLBuildOptions &options)
{
	llvm::TargetOptions targetOptions;
	targetOptions.UnsafeFPMath = options.unsafeMath;
	targetOptions.NoInfsFPMath = options.noInfinities;
	targetOptions.NoNaNsFPMath = options.noNaNs;
	targetOptions.AllowFPOpFusion = options.contractionAllowed ? llvm::FPOpFusion::Fast : llvm::FPOpFusion::Strict;
	RegisterTargetsOnce();
	const bool target32Bit = (request.flags1 & OCL_FLAGS1_TARGET_32BIT) != 0;
	const char *name = target32Bit ? QLU_TARGET_NAME : QLU64_TARGET_NAME;
	std::string error;
	const llvm::Target *target = LookupQluTarget(name, error);
	if (target == nullptr || !target->hasTargetMachine())
	{
		return nullptr;
	}
	llvm::TargetMachine *machine = target->createTargetMachine(name, "", OPENCL_TARGET_FEATURES, targetOptions,
	                                                           llvm::None, llvm::None, llvm::CodeGenOpt::Default);
	return std::unique_ptr<QluTargetMachine>(static_cast<QluTargetMachine *>(machine));
}

/* The build's code-generation settings, on the machine fields the pipeline
 * and the writer read. */
void ApplySettings(QluTargetMachine &machine, const OCLCompileRequest &request, const OCLBuildOptions &options)
{
	QluPipelineSettings &pipeline = machine.pipeline;
	pipeline.OptimisationDisabled = options.optDisabled ? 1 : 0;
	pipeline.EnableCoeffOpt = (request.flags1 & OCL_FLAGS1_CODEGEN) != 0 ? 1 : 0;
	pipeline.ForceCoeffOpt = (request.flags0 & OCL_FLAGS0_PROGRAM_FLAG2) != 0 ? 1 : 0;
	/* The shader code has no double-precision arithmetic: a device that
	 * offers double precision has it emulated. */
	pipeline.EmulateDoubles = options.doublePrecision ? 1 : 0;
	QluWriterOptions &writer = machine.writerOptions;
	writer.reserveLocalMemory = (request.flags0 & OCL_FLAGS0_CODEGEN_B) != 0 ? 1 : 0;
	writer.coefficientUpdate = (request.flags0 & OCL_FLAGS0_CODEGEN_A) != 0 ? 1 : 0;
	/* Work-groups that need not be uniform need every work-item ID. */
	writer.allWorkItemIds = options.uniformWorkGroups ? 0 : 1;
	writer.debugInformation = options.debugInfo ? 1 : 0;
	writer.addressing32Bit = (request.flags1 & OCL_FLAGS1_TARGET_32BIT) != 0 ? 1 : 0;
	writer.localMemoryGranularity = static_cast<uint32_t>(options.localMemoryAlignment);
	QluTuningOptions &tuning = machine.tuning;
	const uint32_t unroll = static_cast<uint32_t>(options.unrollThreshold);
	tuning.unrollThreshold = unroll != 0 ? unroll : DEFAULT_UNROLL_THRESHOLD;
	tuning.partialUnrollThreshold = unroll != 0 ? std::min(unroll, PARTIAL_UNROLL_THRESHOLD) : PARTIAL_UNROLL_THRESHOLD;
	tuning.thirdTuningValue = THIRD_TUNING_VALUE;
	tuning.fourthTuningValue = FOURTH_TUNING_VALUE;
	tuning.detailedCost = 1;
}

template <typename T>
void StoreInArea(OCLProgram &program, uint32_t offset, const T &value)
{
	static_assert(std::is_trivially_copyable<T>::value, "plain value");
	std::memcpy(program.codegenArea + offset, &value, sizeof value);
}

/* The writer's output becomes the program's: the kernel array and count,
 * and the program-scope globals in the code-generation area. */
void HandOver(GlintorProgramOutput &output, OCLProgram &program)
{
	program.kernelCount = output.ui32RecordCount;
	program.kernels = output.psRecords;
	StoreInArea(program, OCL_CODEGEN_AREA_GLOBAL_COUNT, output.ui32ProgramGlobalCount);
	StoreInArea(program, OCL_CODEGEN_AREA_INITIAL_DATA_SIZE, output.ui32InitialDataSize);
	StoreInArea(program, OCL_CODEGEN_AREA_RELOCATION_COUNT, output.ui32RelocationCount);
	StoreInArea(program, OCL_CODEGEN_AREA_GLOBALS, output.psProgramGlobals);
	StoreInArea(program, OCL_CODEGEN_AREA_INITIAL_DATA, output.pui8InitialData);
	StoreInArea(program, OCL_CODEGEN_AREA_RELOCATIONS, output.pui32Relocations);
	output = {};
}

/* What the pipeline recorded against the module, as log lines. */
std::string FailureLog(const llvm::Module &module)
{
	std::string log;
	for (const std::string &failure : GetCompileFailures(module))
	{
		log += "error: " + failure + "\n";
	}
	for (const std::string &pass : GetPendingPasses(module))
	{
		log += "internal error: pass " + pass + " is not built yet\n";
	}
	return log;
}

} // namespace

bool GenerateKernelCode(llvm::Module &module, OCLCompileRequest &request, const OCLBuildOptions &options,
                        const OCLRecompileRequest *recompile, std::string *log)
{
	OCLProgram &program = *request.program;
	std::unique_ptr<QluTargetMachine> machine = CreateOpenCLTargetMachine(request, options);
	if (machine == nullptr)
	{
		*log += "error: the qlu target is not available\n";
		return false;
	}
	ApplySettings(*machine, request, options);
	GlintorProgramOutput output = {};
	machine->writerOptions.output = &output;
	module.setTargetTriple(machine->getTargetTriple().str());
	module.setDataLayout(machine->createDataLayout());

	std::vector<const char *> globalNames;
	OpenCLPipelineExtension extension;
	if (recompile != nullptr)
	{
		for (uint32_t i = 0; i < recompile->globalCount && recompile->globals != nullptr; ++i)
		{
			globalNames.push_back(recompile->globals[i].name);
		}
		extension = [recompile, &globalNames](llvm::ModulePassManager &passes, QluTargetMachine &target)
		{
			passes.addPass(RecompilePass(*recompile));
			target.writerOptions.programGlobalOrder = globalNames.data();
			target.writerOptions.programGlobalCount = static_cast<uint32_t>(globalNames.size());
		};
	}
	std::string fatal;
	bool survived = false;
	{
		/* A kernel that asks where a child kernel keeps its values has the
		 * child compiled then, with this build's settings. */
		ChildKernelCompileScope childCompiles(output, program);
		survived = RunWithoutProcessExit(
			[&] { RunOpenCLPassPipeline(*machine, module, extension, request.pipelineSelector); }, &fatal);
	}
	HandOver(output, program);
	*log += FailureLog(module);
	if (!survived)
	{
		*log += "error: " + fatal + "\n";
		return false;
	}
	/* Every kernel without a program is counted in the log, so a failed
	 * build never comes back with a log that does not say what failed (the
	 * writer leaves such a record empty, its name included). */
	uint32_t missing = 0;
	for (uint32_t i = 0; i < program.kernelCount; ++i)
	{
		missing += program.kernels[i].psProgram == nullptr ? 1 : 0;
	}
	if (missing != 0)
	{
		*log += "error: " + std::to_string(missing) + " of the " + std::to_string(program.kernelCount) +
		        " kernels got no Uniflex program\n";
	}
	return missing == 0;
}
