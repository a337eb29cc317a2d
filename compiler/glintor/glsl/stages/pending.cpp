/*
 * Stage operations of the translator classes that are declared but not
 * built yet. Each fails the compile with an internal error naming itself.
 */
#include "glsl/stages/stage_lowering_classes.h"
#include "glsl/stages/stage_translators.h"

void VertexStageLowering::AnnotateOutputs(llvm::Module &)
{
	FailMissingService(*this, "the vertex stage's output annotation");
}

void VertexStageLowering::LowerStage(llvm::Module &)
{
	FailMissingService(*this, "the vertex stage lowering");
}

void VertexStageLowering::Finalize(llvm::Module &)
{
	FailMissingService(*this, "the vertex stage's finalisation");
}

void GeometryTessStageLowering::Prepare(llvm::Module &)
{
	FailMissingService(*this, "the geometry stage's preparation");
}

void GeometryTessStageLowering::LowerStage(llvm::Module &)
{
	FailMissingService(*this, "the geometry and tessellation stage lowering");
}

void GeometryTessStageLowering::Finalize(llvm::Module &)
{
	FailMissingService(*this, "the geometry and tessellation stage's finalisation");
}
