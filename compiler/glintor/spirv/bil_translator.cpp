/*
 * Handlers for instructions that emit nothing; a loop merge only marks functionFlags, others
 * return success.
 */
#include "bil_translator.h"

uint32_t BILToLLVMTranslator::HandleNop(BILInstruction *)
{
	return 0;
}

uint32_t BILToLLVMTranslator::HandleSelectionMerge(BILInstruction *)
{
	return 0;
}

uint32_t BILToLLVMTranslator::HandleLoopMerge(BILInstruction *)
{
	functionFlags |= BILTranslatorFlagHasLoop;
	return 0;
}
