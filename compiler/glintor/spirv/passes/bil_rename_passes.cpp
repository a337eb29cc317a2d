/*
 * Preparing a freshly read module. A client may ask that signed zeros,
 * infinities and NaNs be preserved at every float width whatever the shader
 * declares; instructions of non-semantic sets carry nothing the hardware
 * runs and would only stand in the translator's way; and three variables
 * get the names under which the later stages and the back end find them.
 */
#include "spirv/passes/bil_rename_passes.h"

#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_variable.h"

bool forceSignedZeroInfNanPreserve(BILModule *module)
{
	if (module->client == nullptr || !module->client->ForceSignedZeroInfNanPreserve())
	{
		return false;
	}
	BILOperandList widths;
	for (uint32_t width : {16u, 32u, 64u})
	{
		widths.push_back(BILOperand::Literal(width));
	}
	for (BILEntryPoint *entryPoint : module->entryPoints)
	{
		entryPoint->AddExecutionModeOperands(BILModeSignedZeroInfNanPreserve, widths);
	}
	return true;
}

static bool IsNonSemantic(const BILInstruction *instruction)
{
	const BILNode *set = instruction->operandCount > 0 ? instruction->OperandNode(0) : nullptr;
	return set != nullptr && set->kind == BILKindExtInstSet && static_cast<const BILExtInstSet *>(set)->isNonSemantic;
}

bool removeNonSemanticInsts(BILModule *module)
{
	std::vector<BILInstruction *> listed;
	for (BILInstruction *instruction : module->InstructionsWithOpcode(BILOpExtInst))
	{
		if (IsNonSemantic(instruction))
		{
			listed.push_back(instruction);
		}
	}
	if (listed.empty())
	{
		return false;
	}
	/* An instruction used by another listed one goes in a later sweep. A
	 * sweep that erases nothing means the rest is used from outside the
	 * list or in a cycle among itself: those stay, and the pass ends. */
	bool erased = true;
	while (!listed.empty() && erased)
	{
		erased = false;
		for (size_t i = 0; i < listed.size();)
		{
			if (listed[i]->HasOperandUse())
			{
				i++;
				continue;
			}
			listed[i]->Erase();
			listed[i] = listed.back();
			listed.pop_back();
			erased = true;
		}
	}
	return true;
}

/* The first variable of the storage class takes the fixed name and symbol. */
static bool RenameFirst(BILModule *module, uint32_t storageClass, const char *name, const char *symbol)
{
	BILVariable *variable = module->FindVariableByStorageClass(storageClass);
	if (variable == nullptr)
	{
		return false;
	}
	variable->name = name;
	variable->linkName = symbol;
	return true;
}

bool renamePushConstant(BILModule *module)
{
	return RenameFirst(module, BILStoragePushConstant, "::ZUL::PushConstant", "_I19::ZUL::PushConstant");
}

bool renameTessControlInvocationId(BILModule *module)
{
	if (module->ExecutionModel() != BILModelTessellationControl)
	{
		return false;
	}
	BILVariable *variable = module->FindBuiltInVariable(BILBuiltInInvocationId);
	if (variable == nullptr)
	{
		return false;
	}
	variable->name = "ZUL::InvocationId";
	return true;
}

bool renameShaderRecord(BILModule *module)
{
	/* No leading "::", unlike the push constant. */
	return RenameFirst(module, BILStorageShaderRecordBufferKHR, "ZUL::ShaderRecord", "_I17ZUL::ShaderRecord");
}
