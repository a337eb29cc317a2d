/*
 * PreSerializationModuleUpdatePass: the last pass of the shared pipeline on
 * a translated GLSL module, before the translation is saved. Gated by the
 * compile's feature flags, it rewrites three shapes of texture sampling (a
 * fetch at the fragment position becomes a level-0 sample, an explicit
 * clamp of an integer fetch coordinate into the texture is dropped, and
 * samplers whose offset comes from one uniform are linked to it), tells
 * whether every image store of a compute shader is addressed by the global
 * invocation id, and whether a vertex shader always writes 1.0 into the w of
 * gl_Position.
 */
#ifndef GLINTOR_GLSL_PASSES_PRE_SERIALIZATION_UPDATE_H
#define GLINTOR_GLSL_PASSES_PRE_SERIALIZATION_UPDATE_H

#include <llvm/IR/PassManager.h>

#include "glsl/passes/glsl_pass_context.h"

namespace llvm
{
class CallInst;
class Value;
} // namespace llvm

class PreSerializationModuleUpdatePass : public llvm::PassInfoMixin<PreSerializationModuleUpdatePass>
{
  public:
	explicit PreSerializationModuleUpdatePass(const GLSLPassContext &context) : context(context) {}
	static llvm::StringRef name() { return "PreSerializationModuleUpdatePass"; }
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	GLSLPassContext context;
};

/* Whether lane `lane` of the value is always the float 1.0: constants,
 * insertelement, shufflevector and phis of them. */
bool LaneIsOne(llvm::Value *value, unsigned lane);

/* False when the image-store coordinate is the global invocation id as the
 * compute-stage lowering builds it (a shuffle of work-group part plus local
 * id); true for any other coordinate. */
bool IsGlobalInvocationXY(llvm::Value *coordinate);

/* A level-0 sample in place of the sampling call: the same arguments but
 * the coordinate and a float 0.0 level, through a new declaration named
 * after the callee with ".NN.LOD."; it carries the call's fast-math flags
 * and precision mark. The call itself is left in place. */
llvm::CallInst *EmitNearestLodSample(llvm::CallInst *call, llvm::Value *coordinate);

#endif /* GLINTOR_GLSL_PASSES_PRE_SERIALIZATION_UPDATE_H */
