/*
 * Attaches the prologue marks to an instruction as metadata and finds a numbered global by
 * rebuilding its name; the two functions share no state.
 */
#include "glsl/irgen/translator_services.h"

#include <cstdio>
#include <string>

#include <llvm/IR/Instruction.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

void AddInstructionMetadata(llvm::Instruction *psInstruction, uint32_t ui32Precedence)
{
	llvm::LLVMContext &sContext = psInstruction->getContext();
	psInstruction->setMetadata("prologue", llvm::MDTuple::get(sContext, {}));
	if (ui32Precedence != 0)
	{
		psInstruction->setMetadata(
			"precedence",
			llvm::MDTuple::get(sContext, {llvm::MDString::get(sContext, std::to_string(ui32Precedence))}));
	}
}

llvm::GlobalVariable *FindNumberedGlobal(llvm::Module &sModule, const llvm::Value *psValue, uint32_t ui32Number)
{
	std::string sName = psValue->getName().str();
	if (ui32Number != 0)
	{
		char acSuffix[16];
		// Four digits are a minimum: 7 gives ".0007" and 12345 gives ".12345". Ten digits, the
		// most a uint32_t needs, still fit.
		snprintf(acSuffix, sizeof(acSuffix), ".%04u", ui32Number);
		sName += acSuffix;
	}
	/* The lookup without internal globals also leaves out private ones. */
	return sModule.getGlobalVariable(sName, false);
}
