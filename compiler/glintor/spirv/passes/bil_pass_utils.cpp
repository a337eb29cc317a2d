/*
 * What many SPIR-V-level passes share: walking the instructions of several
 * opcodes, creating instructions in place, calls and constants, moving
 * variables and access chains to another storage class, and the interface
 * locations the output passes keep track of.
 */
#include "spirv/bil_module.h"

#include "spirv/bil_client.h"

uint32_t BILModule::LastPreRasterStage() const
{
	if (client == nullptr)
	{
		return BILModelNone;
	}
	for (uint32_t stage :
	     {BILModelGeometry, BILModelTessellationEvaluation, BILModelTessellationControl, BILModelVertex})
	{
		if (client->StagePresent(stage))
		{
			return stage;
		}
	}
	return BILModelNone;
}
