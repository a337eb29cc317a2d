/*
 * ShaderStageLowering: the per-stage rewrite of a translated module that
 * glslCompilerInitContextPass runs once per compile. One object per run,
 * chosen by shader kind; the pass calls its slots in a fixed order
 * (Prepare, AnnotateOutputs, LowerStage, then Finalize) and reports the
 * module changed exactly when the object made its IR builder.
 *
 * Beside the class: GetSamplerId, the run-time sampler id of a sampler
 * value, which the pass and the stage members share.
 */
#ifndef GLINTOR_GLSL_STAGES_STAGE_LOWERING_H
#define GLINTOR_GLSL_STAGES_STAGE_LOWERING_H

#include <cstdint>
#include <memory>

#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/precision_builder.h"
#include "passes/address_space_info.h"

namespace llvm
{
class Module;
class Value;
} // namespace llvm

class GLSLResourceTable;
struct GLSLTranslationResult;
struct TranslationOptions;

/* Bits of the follow-up request word: the passes the compile-context
 * pipeline adds after the stage lowering. */
enum GLSLFollowUpRequest : uint32_t
{
	GLSL_FOLLOW_UP_ALWAYS_INLINE = 0x01,
	GLSL_FOLLOW_UP_REMOVE_DEAD_FUNCTIONS = 0x02,
	GLSL_FOLLOW_UP_SROA = 0x04,
	GLSL_FOLLOW_UP_INST_SIMPLIFY = 0x08,
	GLSL_FOLLOW_UP_UNIFY_EXITS = 0x10,
	GLSL_FOLLOW_UP_BREAK_CONST_EXPR = 0x20,
	GLSL_FOLLOW_UP_DCE = 0x40,
	/* What a member that writes a new function body asks for: inline it,
	 * simplify, break constant expressions. */
	GLSL_FOLLOW_UP_NEW_BODY =
		GLSL_FOLLOW_UP_ALWAYS_INLINE | GLSL_FOLLOW_UP_INST_SIMPLIFY | GLSL_FOLLOW_UP_BREAK_CONST_EXPR,
};

/* Everything a stage-lowering object is made with; none of it is owned. */
struct StageLoweringSetup
{
	GLSLCompilerPrivateState *privateState = nullptr;
	GLSLSymbolTable *symbolTable = nullptr;
	bool versionGate = false;
	GLSLResourceTable *resourceTable = nullptr;
	GLSLTranslationResult *result = nullptr;
	TranslationOptions *options = nullptr;
	uint32_t *followUpRequest = nullptr; /* cleared when the object is made */
	uint32_t shaderKind = 0;
};

class ShaderStageLowering : public GLSLCompileStep
{
  public:
	ShaderStageLowering(const StageLoweringSetup &setup, llvm::Module &module);
	~ShaderStageLowering() override;

	/* Defines "ZUL::GetSamplerIDFromIndex" from the module's samplers and
	 * images when the translator declared it. */
	virtual void BuildSamplerIDFunction(llvm::Module &module);
	virtual void Finalize(llvm::Module &module) = 0;
	virtual void Prepare(llvm::Module &module) = 0;
	virtual void LowerStage(llvm::Module &module) = 0;
	virtual void AnnotateOutputs(llvm::Module &module) = 0;

	/* The object's builder, made on first use. */
	PrecisionIRBuilder &GetBuilder(llvm::Module &module);
	bool HasBuilder() const { return builder != nullptr; }
	void Request(uint32_t bits) { *followUpRequest |= bits; }

	GLSLResourceTable *resourceTable;
	GLSLTranslationResult *result;
	TranslationOptions *options;
	AddressSpaceInfo addressSpaceInfo;
	uint32_t *followUpRequest;
	bool textureStateSpecialisation; /* featureFlags bit 10 when made */
	bool versionGate;

  private:
	std::unique_ptr<PrecisionIRBuilder> builder;
};

/* The stage-lowering object of the shader kind (0 to 5), or null with one
 * internal error counted when there is none. */
std::unique_ptr<ShaderStageLowering> CreateShaderStageLowering(const StageLoweringSetup &setup, llvm::Module &module);

/* The i32 sampler id of a sampler value: the third argument of the call
 * whose result was inserted at index 2, else a "ZUL::GetSamplerIDFromIndex"
 * call on element 2, built with the builder. Null when the value has no
 * element 2. */
llvm::Value *GetSamplerId(ShaderStageLowering &lowering, llvm::Module &module, PrecisionIRBuilder &builder,
                          llvm::Value *samplerValue);

#endif /* GLINTOR_GLSL_STAGES_STAGE_LOWERING_H */
