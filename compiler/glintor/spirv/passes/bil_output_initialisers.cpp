/*
 * The rasteriser reads the position of the last vertex-processing stage,
 * and the point size when points are drawn, whatever paths the shader
 * took; transform feedback captures every declared output. So these
 * outputs get a defined value in a store that runs before anything else in
 * the entry point, which the shader's own stores then overwrite. Variable
 * initialisers that are the address of another variable, and initialisers
 * of outputs, become such entry stores too, since the translation holds
 * neither as constant data.
 */
#include "spirv/passes/bil_output_initialisers.h"

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_interface_utils.h"

static BILVariable *FindOrCreateOutput(BILModule *module, int32_t ownId, int32_t builtIn, const char *name,
                                       BILType *type)
{
	BILVariable *variable = module->FindBuiltInVariable(ownId);
	if (variable == nullptr)
	{
		variable = module->CreateBuiltInVariable(builtIn, name, BILStorageOutput, type, nullptr, BILDecorationMap());
	}
	return variable;
}

bool initialisePosition(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	if (model > BILModelGeometry)
	{
		return false;
	}
	uint32_t next = module->NextPipelineStage(model);
	if (next != BILModelNone && next != BILModelFragment)
	{
		return false;
	}
	BILVariable *position = FindOrCreateOutput(module, BILOwnPositionOut, BILBuiltInPosition, "gl_Position",
	                                           module->GetVectorType(4, module->GetFloatType(32)));
	BILType *type = position->PointeeType();
	/* A per-vertex array of positions (a tessellation-control shader
	 * compiled alone) is written per invocation, not at the entry. */
	if (type == nullptr || type->kind != BILKindVectorType || type->ElementCount() != 4)
	{
		return false;
	}
	BILType *element = type->Element(0);
	BILNode *zero = element->GetNullValue();
	BILNode *one = element->GetConstant(1);
	BILNode *value = type->GetConstantComposite({zero, zero, zero, one});
	if (value == nullptr)
	{
		return false;
	}
	BILEntryStore(module, position, value);
	return true;
}

bool initialisePointSize(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	if (module->NextPipelineStage(model) != BILModelFragment)
	{
		return false;
	}
	switch (model)
	{
	case BILModelVertex:
		if (module->client == nullptr || !module->client->PointSizeUnset())
		{
			return false;
		}
		break;
	case BILModelTessellationEvaluation:
		if (module->EntryPointExecutionMode(BILModePointMode) == nullptr)
		{
			return false;
		}
		break;
	case BILModelGeometry:
		if (module->EntryPointExecutionMode(BILModeOutputPoints) == nullptr)
		{
			return false;
		}
		break;
	case BILModelTessellationControl:
		module->ReportError("initialisePointSize(): a tessellation-control stage cannot feed the fragment stage "
		                    "directly");
		return false;
	default:
		return false;
	}
	/* A created variable carries the own point-size id, so that it is found
	 * under it like one the reader registered. */
	BILVariable *size =
		FindOrCreateOutput(module, BILOwnPointSizeOut, BILOwnPointSizeOut, "gl_PointSize", module->GetFloatType(32));
	BILConstant *one = size->PointeeType() != nullptr ? size->PointeeType()->GetConstant(1) : nullptr;
	if (one == nullptr)
	{
		return false;
	}
	BILEntryStore(module, size, one);
	return true;
}

bool initialiseXfbOutputs(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	if (model > BILModelGeometry || module->NextPipelineStage(model) < BILModelFragment)
	{
		return false;
	}
	bool changed = false;
	for (BILVariable *variable : module->globalVariables)
	{
		if (variable->excluded || variable->storageClass != BILStorageOutput || !variable->IsXfbCaptured() ||
		    variable->initializer != nullptr || variable->HasOperandUse() || variable->PointeeType() == nullptr)
		{
			continue;
		}
		BILConstant *zero = variable->PointeeType()->GetNullValue();
		if (zero == nullptr)
		{
			return changed;
		}
		variable->SetInitializer(zero);
		changed = true;
	}
	return changed;
}

bool rewriteVariableAdconInitialisers(BILModule *module)
{
	bool changed = false;
	std::vector<BILVariable *> variables(module->globalVariables.begin(), module->globalVariables.end());
	for (BILFunction *function : module->functions)
	{
		variables.insert(variables.end(), function->localVariables.begin(), function->localVariables.end());
	}
	for (BILVariable *variable : variables)
	{
		BILNode *initializer = variable->initializer;
		if (variable->excluded || initializer == nullptr || initializer->kind != BILKindVariable)
		{
			continue;
		}
		if (variable->function != nullptr)
		{
			BILInstruction *first = BILFirstInstruction(variable->function);
			if (first == nullptr)
			{
				module->ReportError("rewriteVariableAdconInitialisers(): a function without a first instruction");
				return changed;
			}
			first->CreateStoreBefore(BILOperand::Node(variable), initializer);
		}
		else
		{
			BILEntryStore(module, variable, initializer);
		}
		variable->SetInitializer(nullptr);
		changed = true;
	}
	return changed;
}

bool rewriteOutputInitialisers(BILModule *module)
{
	bool changed = false;
	for (BILVariable *variable : module->globalVariables)
	{
		if (variable->storageClass != BILStorageOutput || variable->excluded || variable->initializer == nullptr)
		{
			continue;
		}
		BILEntryStore(module, variable, variable->initializer);
		changed = true;
	}
	return changed;
}
