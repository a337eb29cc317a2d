/*
 * Between two vertex-processing stages the hardware passes built-ins as
 * ordinary varyings at locations the client gives, so a built-in input or
 * output there is replaced by a "gl_KVTBuiltIn...Varying..." variable. The
 * last stage before rasterisation writes its clip and cull distances both
 * to a varying the fragment stage reads and, copied at every exit, to the
 * hardware outputs. Varyings travel in 32-bit words: an 8- or 16-bit input
 * or output becomes 32 bits wide, and the shader works on a narrow Private
 * copy converted at the entry (inputs) or at every exit (outputs).
 */
#include "spirv/passes/bil_builtin_varyings.h"

#include <string>
#include <utility>
#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_interface_utils.h"

namespace
{

struct VaryingRow
{
	int32_t lookedUp;
	int32_t varying;
	const char *name;
};

const VaryingRow s_varyings[] = {
	{BILOwnPositionIn, BILOwnPerVertexAIn, "gl_KVTBuiltInPositionVaryingInput"},
	{BILOwnPositionOut, BILOwnPerVertexAOut, "gl_KVTBuiltInPositionVaryingOutput"},
	{BILOwnPointSizeIn, BILOwnPerVertexBIn, "gl_KVTBuiltInPointSizeVaryingInput"},
	{BILOwnPointSizeOut, BILOwnPerVertexBOut, "gl_KVTBuiltInPointSizeVaryingOutput"},
	{BILOwnClipDistanceIn, BILOwnPerVertexCIn, "gl_KVTBuiltInClipDistanceVaryingInput"},
	{BILOwnClipDistanceOut, BILOwnPerVertexCOut, "gl_KVTBuiltInClipDistanceVaryingOutput"},
	{BILOwnCullDistanceIn, BILOwnPerVertexDIn, "gl_KVTBuiltInCullDistanceVaryingInput"},
	{BILOwnCullDistanceOut, BILOwnPerVertexDOut, "gl_KVTBuiltInCullDistanceVaryingOutput"},
};

bool IsVertexProcessing(uint32_t model)
{
	return model >= BILModelTessellationControl && model <= BILModelGeometry;
}

/* The client's location of the varying. One at or past the client's slots
 * would index no mask of the next stage: refused. */
bool VaryingLocation(BILModule *module, int32_t varying, const char *pass, uint32_t *location)
{
	uint32_t limit = module->client != nullptr ? module->client->InterfaceSlotCount() : 0;
	*location = module->client != nullptr ? module->client->BuiltInVaryingSlot(varying) : 0;
	if (*location >= limit)
	{
		module->ReportError(std::string(pass) + ": the location " + std::to_string(*location) +
		                    " of built-in varying " + std::to_string(varying) + " is past the " +
		                    std::to_string(limit) + " interface locations");
		return false;
	}
	return true;
}

void SetLocation(BILVariable *variable, uint32_t location)
{
	variable->SetDecoration(BILDecorationLocation, {BILOperand::Literal(location)});
}

/* Replaces the built-in of the row, when it exists, by the row's varying. */
bool ReplaceRow(BILModule *module, const VaryingRow &row, bool inputs, bool outputs, const char *pass)
{
	BILVariable *old = module->FindBuiltInVariable(row.lookedUp);
	uint32_t location;
	if (old == nullptr || old->excluded || (old->storageClass == BILStorageInput ? !inputs : !outputs) ||
	    !VaryingLocation(module, row.varying, pass, &location))
	{
		return false;
	}
	BILVariable *replacement = module->CreateBuiltInVariable(row.varying, row.name, old->storageClass,
	                                                         old->PointeeType(), nullptr, BILDecorationMap());
	module->keptInterfaceVariables.erase(replacement);
	SetLocation(replacement, location);
	old->ReplaceOperandUsesWith(replacement);
	old->excluded = 1;
	return true;
}

/* The value at the source pointer stored at the destination, element by
 * element where the types are aggregates, each scalar or vector converted
 * to the destination's type; all before the place. */
void CopyConverted(BILModule *module, BILInstruction *place, BILNode *source, BILType *sourceType, uint32_t sourceClass,
                   BILNode *destination, BILType *destinationType, uint32_t destinationClass,
                   std::vector<uint32_t> &path)
{
	bool aggregate = sourceType->kind == BILKindArrayType || sourceType->kind == BILKindMatrixType ||
	                 sourceType->kind == BILKindStructType;
	if (aggregate)
	{
		for (uint32_t i = 0; i < sourceType->ElementCount(); i++)
		{
			path.push_back(i);
			CopyConverted(module, place, source, sourceType->Element(i), sourceClass, destination,
			              destinationType->Element(i), destinationClass, path);
			path.pop_back();
		}
		return;
	}
	auto pointer = [&](BILNode *base, BILType *type, uint32_t storageClass) -> BILNode *
	{
		if (path.empty())
		{
			return base;
		}
		BILOperandList operands{BILOperand::Node(base)};
		for (uint32_t index : path)
		{
			operands.push_back(BILOperand::Node(module->GetUint32Constant(index)));
		}
		return place->InsertBefore(
			module->CreateInstruction(BILOpAccessChain, type->GetPointerType(storageClass), operands));
	};
	BILNode *from = pointer(source, sourceType, sourceClass);
	BILNode *to = pointer(destination, destinationType, destinationClass);
	BILNode *value = place->CreateBefore(BILOpLoad, sourceType, BILOperand::Node(from));
	if (sourceType != destinationType)
	{
		BILType *scalar = destinationType->kind == BILKindVectorType
		                      ? static_cast<BILVectorType *>(destinationType)->ComponentType()
		                      : destinationType;
		/* A hostile module may pair other types; the translator refuses
		 * their conversion, so only integers are asked their signedness. */
		bool isSigned = scalar->kind == BILKindIntType && static_cast<BILIntType *>(scalar)->signedness;
		uint32_t opcode = scalar->kind == BILKindFloatType ? BILOpFConvert : isSigned ? BILOpSConvert : BILOpUConvert;
		value = place->CreateBefore(opcode, destinationType, BILOperand::Node(value));
	}
	place->CreateStoreBefore(BILOperand::Node(to), value);
}

void CopyVariable(BILModule *module, BILInstruction *place, BILVariable *source, BILVariable *destination)
{
	std::vector<uint32_t> path;
	CopyConverted(module, place, source, source->PointeeType(), source->storageClass, destination,
	              destination->PointeeType(), destination->storageClass, path);
}

/* The hardware output of a clip or cull distance, filled at every exit from
 * the varying that now takes the shader's writes. */
void SplitClipCullOutput(BILModule *module, BILVariable *old, int32_t hardware, int32_t varying, const char *name,
                         uint32_t location)
{
	BILType *type = old->PointeeType();
	if (old->IsPerVertexTessControlOutput() && type->kind == BILKindArrayType)
	{
		type = type->SubType(0);
	}
	BILVariable *output = module->CreateBuiltInVariable(hardware, name, BILStorageOutput, type, nullptr, {});
	BILVariable *carried = module->CreateBuiltInVariable(varying, old->name, BILStorageOutput, type, nullptr, {});
	module->keptInterfaceVariables.erase(carried);
	SetLocation(carried, location);
	BILCopyXfbDecorations(carried, old);
	old->ReplaceOperandUsesWith(carried);
	old->excluded = 1;
	module->RegisterBuiltInVariable(old, 0);
	for (BILInstruction *exit : BILStageExits(module))
	{
		CopyVariable(module, exit, carried, output);
	}
}

} // namespace

bool rewriteVertexBuiltinsAsVaryings(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	bool inputs = IsVertexProcessing(model);
	bool outputs = IsVertexProcessing(module->NextPipelineStage(model));
	if (!inputs && !outputs)
	{
		return false;
	}
	bool changed = false;
	for (const VaryingRow &row : s_varyings)
	{
		if (module->HasErrors())
		{
			break;
		}
		changed |= ReplaceRow(module, row, inputs, outputs, "rewriteVertexBuiltinsAsVaryings()");
	}
	return changed;
}

bool addClipCullOutputs(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	if (model == BILModelFragment)
	{
		bool changed = false;
		for (const VaryingRow &row : s_varyings)
		{
			if (!module->HasErrors() && (row.lookedUp == BILOwnClipDistanceIn || row.lookedUp == BILOwnCullDistanceIn))
			{
				changed |= ReplaceRow(module, row, true, false, "addClipCullOutputs()");
			}
		}
		return changed;
	}
	if (model != module->LastPreRasterStage())
	{
		return false;
	}
	const struct
	{
		int32_t output;
		int32_t hardware;
		int32_t varying;
		const char *name;
	} splits[] = {
		{BILOwnClipDistanceOut, BILOwnFixedKeyA, BILOwnPerVertexCOut, "gl_KVTClipDistance"},
		{BILOwnCullDistanceOut, BILOwnFixedKeyB, BILOwnPerVertexDOut, "gl_KVTCullDistance"},
	};
	bool changed = false;
	for (const auto &split : splits)
	{
		BILVariable *old = module->FindBuiltInVariable(split.output);
		uint32_t location;
		if (old == nullptr || old->excluded || !old->HasOperandUse() || old->PointeeType() == nullptr)
		{
			continue;
		}
		if (!VaryingLocation(module, split.varying, "addClipCullOutputs()", &location))
		{
			return changed;
		}
		SplitClipCullOutput(module, old, split.hardware, split.varying, split.name, location);
		changed = true;
	}
	return changed;
}

bool rewriteSubDWordInputsOutputs(BILModule *module)
{
	if (module->ExecutionModel() > BILModelFragment)
	{
		return false;
	}
	std::vector<std::pair<BILVariable *, BILVariable *>> pairs;
	size_t count = module->globalVariables.size();
	for (size_t i = 0; i < count; i++)
	{
		BILVariable *variable = module->globalVariables[i];
		BILType *narrow = variable->PointeeType();
		/* A replaced variable (a flattened block) is no longer read or
		 * written: its members are. */
		if ((variable->storageClass != BILStorageInput && variable->storageClass != BILStorageOutput) ||
		    narrow == nullptr || variable->excluded)
		{
			continue;
		}
		BILType *wide = narrow->WidenSmallScalars();
		if (wide == narrow)
		{
			continue;
		}
		BILVariable *copy = module->CreateVariable(variable->name + ".narrow", BILStoragePrivate, narrow, nullptr,
		                                           nullptr, BILDecorationMap());
		variable->SetType(wide->GetPointerType(variable->storageClass));
		pairs.emplace_back(variable, copy);
	}
	for (const auto &pair : pairs)
	{
		BILVariable *variable = pair.first;
		BILVariable *copy = pair.second;
		variable->ReplaceOperandUsesWith(copy);
		copy->PropagatePointerStorageClass();
		if (variable->storageClass == BILStorageInput)
		{
			for (BILEntryPoint *entryPoint : module->entryPoints)
			{
				if (BILInstruction *first = BILFirstInstruction(entryPoint))
				{
					CopyVariable(module, first, variable, copy);
				}
			}
		}
		else
		{
			for (BILInstruction *exit : BILStageExits(module))
			{
				CopyVariable(module, exit, copy, variable);
			}
		}
	}
	return !pairs.empty();
}
