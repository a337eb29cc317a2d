/*
 * What the compile driver (bil_compile_driver.cpp) is made of beside the
 * pass list: the marking of the used parts of each variable, and the steps
 * that are still stand-ins (pending.cpp).
 */
#ifndef GLINTOR_SPIRV_BIL_COMPILE_DRIVER_H
#define GLINTOR_SPIRV_BIL_COMPILE_DRIVER_H

#include <cstdint>
#include <string>

class BILLocalClient;
class QluTargetMachine;
struct ComputeKernelRecord;
namespace llvm
{
class Module;
} // namespace llvm
class BILModule;
class BILToLLVMTranslator;

/* Gives every node without a name its default one, in reading order. */
void BILNameUnnamedNodes(BILModule *module);

/* Gives every global variable a fresh usage tree of its pointee type and
 * marks what its uses reach: everything for a kept variable or a use that
 * is not an access chain on it, else the parts the chains select. */
void BILMarkComponentUses(BILModule *module);

/* Names that the passes, the translation and the writer recognise as
 * compiler-made ("ZUL::", "::ZUL", "gl_KVT"): one that comes from the
 * application's OpName or LinkageAttributes is dropped (the node gets its
 * default name later), so that nothing downstream takes a forged function
 * or variable for one of its own. Returns how many names were dropped. */
bool BILIsReservedName(const std::string &name);
/* With nameUnnamed, each node also takes its default name in the same walk,
 * as BILNameUnnamedNodes would give it. */
uint32_t BILDropReservedNames(BILModule *module, bool nameUnnamed = false);

/* Joins an intersection shader with its any-hit shader into one traversal
 * function; false, with the reason in the module's error list, when it
 * cannot. */
bool LowerIntersectionShader(BILModule *module);

/* After the translation: the LLVM pipeline with the Uniflex writer, and the
 * program record filled from its output. False, with the reason in the
 * module's error list, on failure. */
bool BILFinishCompile(BILLocalClient *client, BILToLLVMTranslator &translator);

/* Runs the shared shader pipeline, the writer last, on a qlu64 target
 * machine set up for the SPIR-V path; the writer's record (released with
 * GLSLFreeComputeKernel), or none, with the reason in the module's error
 * list, when the pipeline or the writer failed or left a pass pending. */
ComputeKernelRecord *BILRunLLVMPipeline(BILLocalClient *client, BILToLLVMTranslator &translator);

/* What runs the pipeline: the shared one unless a test sets its own (null
 * restores it). */
using BILPipelineRunner = void (*)(QluTargetMachine &machine, llvm::Module &module, uint32_t pipelineFlags);
void BILSetPipelineRunner(BILPipelineRunner runner);

#endif /* GLINTOR_SPIRV_BIL_COMPILE_DRIVER_H */
