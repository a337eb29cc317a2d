/*
 * Services of the Uniflex writer that are declared but not built yet. Each
 * fails loudly: it puts its name in the module's list of pending passes
 * (passes/compile_failure.h) and writes no program, so the compile fails.
 */
#include "passes/compile_failure.h"
#include "target/medium_precision.h"
#include "target/writer/debug_entries.h"
#include "target/writer/glintor_pass.h"
#include "target/writer/glintor_writer.h"

llvm::PreservedAnalyses GlintorPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	(void)target;
	/* The writer takes the marks back from the fast-math flags first. */
	RestoreMediumPrecisionMarks(module);
	RecordPendingPass(module, name());
	return llvm::PreservedAnalyses::none();
}

UniflexDebugEntry *CreatePipeMemberDebugEntry(UniflexDebugInfoBuilder &, llvm::StringRef, int32_t, int32_t)
{
	/* No builder exists before the writer's debug information does. */
	ReportCompileFailure("internal error: the writer's debug information is not built yet");
	return nullptr;
}

/* Translations of later instruction families. Each leaves the entry
 * function without a program and names itself in the pending list. */

void GlintorWriter::BindPrivateGlobal(llvm::GlobalVariable &)
{
	MarkPending("BindPrivateGlobal");
}

void GlintorWriter::BindGlobalMemoryGlobal(llvm::GlobalVariable &)
{
	MarkPending("BindGlobalMemoryGlobal");
}

void GlintorWriter::BindGlobalVariableRegister(llvm::GlobalVariable &)
{
	MarkPending("BindGlobalVariableRegister");
}

const UniflexRegisterDesc *GlintorWriter::GetWorkItemSlot(uint32_t)
{
	/* The slots are laid out by the function conversion. */
	MarkPending("GetWorkItemSlot");
	return GetImmediateRegister(0, UF_REGFORMAT_U32);
}

UniflexInstructionRecord *GlintorWriter::AddBarrier()
{
	/* The barrier counter is a local variable of the function conversion. */
	MarkPending("AddBarrier");
	return currentList->AddWithoutOperands(UFOP_NOP);
}

void GlintorWriter::EmitWordPairOp(uint32_t, const UniflexRegisterDesc *, const UniflexRegisterDesc *,
                                   const UniflexRegisterDesc *)
{
	MarkPending("EmitWordPairOp");
}

void GlintorWriter::EmitDivision(llvm::Instruction &, bool)
{
	MarkPending("EmitDivision");
}

void GlintorWriter::EmitRemainder(llvm::Instruction &, bool)
{
	MarkPending("EmitRemainder");
}

void GlintorWriter::TranslateMemoryInstruction(llvm::Instruction &)
{
	MarkPending("TranslateMemoryInstruction");
}

void GlintorWriter::TranslateAtomicInstruction(llvm::Instruction &)
{
	MarkPending("TranslateAtomicInstruction");
}

void GlintorWriter::TranslateIntrinsicCall(llvm::CallInst &)
{
	MarkPending("TranslateIntrinsicCall");
}

bool GlintorWriter::TranslateBuiltinCall(llvm::CallInst &)
{
	/* Takes the call, so no later translator is asked as well. */
	MarkPending("TranslateBuiltinCall");
	return true;
}

void GlintorWriter::TranslateOpenCLBuiltinCall(llvm::CallInst &)
{
	MarkPending("TranslateOpenCLBuiltinCall");
}

bool GlintorWriter::TranslateTextureCall(llvm::CallInst &)
{
	MarkPending("TranslateTextureCall");
	return true;
}

void GlintorWriter::TranslateZULIntrinsicCall(llvm::CallInst &)
{
	MarkPending("TranslateZULIntrinsicCall");
}
