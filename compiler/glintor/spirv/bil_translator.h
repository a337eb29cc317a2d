/*
 * BILToLLVMTranslator: translates a module of the SPIR-V-level IR into an
 * LLVM module, dispatching each instruction by opcode to a handler that
 * reports a status (0 for success). The handlers that produce nothing live
 * here; the translator proper is still pending (pending.cpp).
 */
#ifndef GLINTOR_SPIRV_BIL_TRANSLATOR_H
#define GLINTOR_SPIRV_BIL_TRANSLATOR_H

#include <cstdint>

class BILInstruction;
class BILModule;

enum BILTranslatorFlag : uint32_t
{
	/* The function being translated holds a loop. */
	BILTranslatorFlagHasLoop = 0x10,
};

class BILToLLVMTranslator
{
  public:
	explicit BILToLLVMTranslator(BILModule *module) : module(module) {}

	BILModule *module;
	/* Flag word of the function being translated. */
	uint32_t functionFlags = 0;

	/* Translates the whole module; 0 on success. */
	uint32_t Translate();

	uint32_t HandleNop(BILInstruction *instruction);
	uint32_t HandleSelectionMerge(BILInstruction *instruction);
	uint32_t HandleLoopMerge(BILInstruction *instruction);
};

#endif /* GLINTOR_SPIRV_BIL_TRANSLATOR_H */
