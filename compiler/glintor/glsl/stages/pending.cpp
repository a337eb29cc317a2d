/*
 * Stage operations of the translator classes that are declared but not
 * built yet. Each fails the compile with an internal error naming itself.
 */
#include "glsl/stages/stage_lowering_classes.h"
#include "glsl/stages/stage_translators.h"

llvm::Value *GeometryTessTranslator::DeclarePerVertexVariable(uint32_t, GLSLVariableSymbol *, bool)
{
	FailMissingService(*this, "per-vertex variable declaration");
	return nullptr;
}

void GeometryTessTranslator::BeginStage(GLSLSyntaxNode *)
{
	FailMissingService(*this, "the geometry and tessellation stage start");
}

void GeometryTessTranslator::FinishModule()
{
	FailMissingService(*this, "the geometry and tessellation module finish");
}

void GeometryTessTranslator::LowerStageBuiltins()
{
	FailMissingService(*this, "the geometry and tessellation built-in lowering");
}

void GeometryTessTranslator::EnterMain()
{
	FailMissingService(*this, "the geometry and tessellation entry of main");
}

void GeometryTessTranslator::DumpIndirectInputMap(std::ostream &)
{
	FailMissingService(*this, "the indirect input map dump");
}

void GeometryTessTranslator::NoteStageGlobal(uint32_t, GLSLVariableSymbol *)
{
	FailMissingService(*this, "tessellation-control output layout");
}

llvm::Value *GeometryTessTranslator::TranslateStageBuiltinCall(uint32_t, llvm::ArrayRef<llvm::Value *>)
{
	FailMissingService(*this, "geometry and tessellation built-in calls");
	return nullptr;
}

llvm::Value *GeometryTessTranslator::StoreStageOutput(unsigned, llvm::Value *, llvm::Value *)
{
	FailMissingService(*this, "geometry and tessellation output stores");
	return nullptr;
}

llvm::Value *GeometryTessTranslator::AccessStageVariable(const void *, bool, bool, llvm::Value *, llvm::Value *)
{
	FailMissingService(*this, "geometry and tessellation variable access");
	return nullptr;
}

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
