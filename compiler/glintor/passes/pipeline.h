/*
 * The two pass pipelines: shader (GLSL and SPIR-V modules) and OpenCL. Each
 * call builds its managers, fills one module pass manager, runs it once and
 * destroys everything; the outcome is the changed module and what the writer
 * stores through the target.
 */
#ifndef GLINTOR_PASSES_PIPELINE_H
#define GLINTOR_PASSES_PIPELINE_H

#include <cstdint>
#include <functional>

#include <llvm/IR/PassManager.h>

namespace llvm
{
class PassInstrumentationCallbacks;
} // namespace llvm

class QluTargetMachine;

/* The request-flag word of the shader pipeline; bits not named are ignored. */
enum ShaderPipelineFlags : uint32_t
{
	SHADER_PIPELINE_ARG_COPY_PROP = 0x4,
	SHADER_PIPELINE_LOOP_OPTIMISATION = 0x10,
	SHADER_PIPELINE_BUILTINS = 0x40,
	SHADER_PIPELINE_DOUBLE_SUPPORT = 0x80,
	SHADER_PIPELINE_THRESHOLD_INLINER = 0x100,
	SHADER_PIPELINE_HALF_SUPPORT = 0x200,
	SHADER_PIPELINE_ARGUMENT_PROMOTION = 0x400,
	SHADER_PIPELINE_EARLY_DCE = 0x800,
	SHADER_PIPELINE_SINKING = 0x1000,
	SHADER_PIPELINE_SPECIAL_CASE_PRECISION = 0x2000,
	SHADER_PIPELINE_TESS_CONTROL = 0x4000,
	SHADER_PIPELINE_VULKAN = 0x8000,
	SHADER_PIPELINE_MEMORY_BURSTS = 0x10000,
	SHADER_PIPELINE_TESS_CONTROL_CFG = 0x20000,
	SHADER_PIPELINE_PROMOTE_READ_ONLY_ALLOCAS = 0x40000,
};

using ShaderPipelineExtension = std::function<void(llvm::ModulePassManager &)>;
using OpenCLPipelineExtension = std::function<void(llvm::ModulePassManager &, QluTargetMachine &)>;
/* Lets a caller (the tests) add its own instrumentation to a run. */
using PipelineInstrumentation = std::function<void(llvm::PassInstrumentationCallbacks &)>;

void RunShaderPassPipeline(QluTargetMachine &target, llvm::Module &module, uint32_t requestFlags,
                           const ShaderPipelineExtension &extension, bool writer, bool debugLogging,
                           const PipelineInstrumentation &instrumentation = {});

void RunOpenCLPassPipeline(QluTargetMachine &target, llvm::Module &module, const OpenCLPipelineExtension &extension,
                           uint8_t builtinFlags, const PipelineInstrumentation &instrumentation = {});

/* "two-entry-phi-node-folding-threshold" becomes 2; "pragma-unroll-threshold"
 * becomes the argument unless it is 0. The options are process-wide:
 * concurrent compiles asking for different unroll thresholds see the last
 * one set. */
void SetPipelineLLVMOptions(uint32_t unrollThreshold);

/* "memssa-check-limit", under the same lock. */
void SetMemorySSACheckLimit(unsigned limit);

/* Registers the system's analyses and alias stack ahead of LLVM's defaults. */
void RegisterTargetAnalyses(QluTargetMachine &target, llvm::ModuleAnalysisManager &modules,
                            llvm::FunctionAnalysisManager &functions);

/* The fast-math flags each pipeline gives BuiltinsWriterPass. */
uint32_t ShaderBuiltinFastMathFlags(const QluTargetMachine &target, uint32_t requestFlags);
uint32_t OpenCLBuiltinFastMathFlags(const QluTargetMachine &target);

#endif /* GLINTOR_PASSES_PIPELINE_H */
