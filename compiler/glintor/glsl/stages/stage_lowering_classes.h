/*
 * The four stage-lowering classes, one per group of shader kinds. Slots a
 * class does not need do nothing; vertex and geometry share LowerStage.
 */
#ifndef GLINTOR_GLSL_STAGES_STAGE_LOWERING_CLASSES_H
#define GLINTOR_GLSL_STAGES_STAGE_LOWERING_CLASSES_H

#include "glsl/stages/stage_lowering.h"

class VertexStageLowering : public ShaderStageLowering
{
  public:
	using ShaderStageLowering::ShaderStageLowering;
	void Finalize(llvm::Module &module) override;
	void Prepare(llvm::Module &module) override;
	void LowerStage(llvm::Module &module) override;
	void AnnotateOutputs(llvm::Module &module) override;
};

class FragmentStageLowering final : public ShaderStageLowering
{
  public:
	using ShaderStageLowering::ShaderStageLowering;
	void BuildSamplerIDFunction(llvm::Module &module) override;
	void Finalize(llvm::Module &module) override;
	void Prepare(llvm::Module &module) override;
	void LowerStage(llvm::Module &module) override;
	void AnnotateOutputs(llvm::Module &module) override;

  private:
	void PackOutputs(llvm::Module &module, llvm::ArrayRef<llvm::ReturnInst *> returns);
	void DefineOutputs(llvm::Module &module, llvm::ArrayRef<llvm::ReturnInst *> returns);
};

class ComputeStageLowering final : public ShaderStageLowering
{
  public:
	using ShaderStageLowering::ShaderStageLowering;
	void Finalize(llvm::Module &module) override;
	void Prepare(llvm::Module &) override {}
	void LowerStage(llvm::Module &module) override;
	void AnnotateOutputs(llvm::Module &) override {}
};

class GeometryTessStageLowering final : public VertexStageLowering
{
  public:
	GeometryTessStageLowering(const StageLoweringSetup &setup, llvm::Module &module)
		: VertexStageLowering(setup, module), shaderKind(setup.shaderKind)
	{
	}
	void Finalize(llvm::Module &module) override;
	void Prepare(llvm::Module &module) override;
	void LowerStage(llvm::Module &module) override;
	void AnnotateOutputs(llvm::Module &) override {}

	uint32_t shaderKind;
};

/* Moves the vertex outputs to the end of the module's globals in the
 * driver's output order (unlisted ones after, in order of first sight) and
 * drops "GLSL.PackedVertexOutput"; true on failure, with one error counted.
 * vertex_lowering.cpp. */
bool AssignVertexOutputLocations(ShaderStageLowering &lowering, llvm::Module &module);

#endif /* GLINTOR_GLSL_STAGES_STAGE_LOWERING_CLASSES_H */
