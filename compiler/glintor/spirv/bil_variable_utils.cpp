/*
 * Operations on variables and modules that the reader, the parse driver and
 * the passes share: creating a named variable, deciding whether an output
 * needs space in the next stage, starting a module from another module's
 * header, and the table of the built-ins a derived built-in is computed
 * from.
 */
#include <algorithm>

#include "bil_client.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

/* Ordered by built-in. */
static const BILBuiltInSourceRow builtInSources[] = {
	{BILBuiltInSamplePosition, {BILBuiltInSampleId}, 1},
	{BILBuiltInGlobalInvocationId, {BILBuiltInLocalInvocationId, BILBuiltInWorkgroupId}, 2},
	{BILBuiltInLocalInvocationIndex, {BILBuiltInLocalInvocationId}, 1},
	{BILBuiltInSubgroupId, {BILBuiltInLocalInvocationIndex}, 1},
	{BILBuiltInSubgroupLocalInvocationId, {BILOwnInstanceNum}, 1},
	{BILBuiltInSubgroupEqMask, {BILOwnInstanceNum}, 1},
	{BILBuiltInSubgroupGeMask, {BILOwnInstanceNum}, 1},
	{BILBuiltInSubgroupGtMask, {BILOwnInstanceNum}, 1},
	{BILBuiltInSubgroupLeMask, {BILOwnInstanceNum}, 1},
	{BILBuiltInSubgroupLtMask, {BILOwnInstanceNum}, 1},
	{BILBuiltInObjectRayOriginKHR, {BILBuiltInWorldRayOriginKHR, BILBuiltInInstanceId}, 2},
	{BILBuiltInObjectRayDirectionKHR, {BILBuiltInWorldRayDirectionKHR, BILBuiltInInstanceId}, 2},
	{BILBuiltInInstanceCustomIndexKHR, {BILBuiltInInstanceId}, 1},
	{BILBuiltInObjectToWorldKHR, {BILBuiltInInstanceId}, 1},
	{BILBuiltInWorldToObjectKHR, {BILBuiltInInstanceId}, 1},
};

// The search is binary, so the table has to stay sorted by its first column; a row out of order
// could be missed. The result points into the static table, and null means the built-in has no
// row.
const BILBuiltInSourceRow *BILFindBuiltInSources(int32_t builtIn)
{
	const BILBuiltInSourceRow *end = builtInSources + sizeof(builtInSources) / sizeof(builtInSources[0]);
	const BILBuiltInSourceRow *row = std::lower_bound(
		builtInSources, end, builtIn, [](const BILBuiltInSourceRow &r, int32_t value) { return r.builtIn < value; });
	// lower_bound may stop at the row of a larger built-in, hence the equality test.
	return row != end && row->builtIn == builtIn ? row : nullptr;
}

BILVariable *BILModule::CreateVariable(const std::string &variableName, uint32_t storageClass, BILType *pointee,
                                       BILFunction *function, BILNode *initializer,
                                       const BILDecorationMap &variableDecorations)
{
	BILVariable *variable = new BILVariable(pointee->GetPointerType(storageClass), storageClass, function, initializer);
	variable->name = variableName;
	for (const auto &entry : variableDecorations.entries)
	{
		variable->SetDecoration(entry.first, entry.second);
	}
	// The variable joins the module that holds its type, which need not be this one; this module
	// is the fallback for a type without an owner.
	BILModule *owner = pointee->module != nullptr ? pointee->module : this;
	owner->AddNode(variable, 0);
	return variable;
}

static bool IsGeometrySide(uint32_t model)
{
	return model >= BILModelTessellationControl && model <= BILModelGeometry;
}

// Returns one bit per component, bit 0 for the first. Without a client, or when the next stage is
// outside the tested range, nothing counts as read, not even a variable without a location.
uint8_t BILModule::NextStageReadsLocation(int32_t location, bool patch) const
{
	uint32_t next = NextPipelineStage(ExecutionModel());
	if (client == nullptr || next < BILModelTessellationControl || next > BILModelFragment)
	{
		return 0;
	}
	/* A variable without a location is matched by built-in, not by slot:
	 * count it as read. */
	if (location < 0)
	{
		return 0xF;
	}
	return static_cast<uint8_t>(client->InputComponentMask(next, static_cast<uint32_t>(location), patch) & 0xF);
}

// Cheap exclusions come first, then the cases settled by the next stage alone, and last the
// component-by-component question to the client. One component that is read is enough to keep the
// whole output.
bool BILVariable::NeedsOutputAllocation() const
{
	if (excluded || module == nullptr)
	{
		return false;
	}
	uint32_t next = module->NextPipelineStage(module->ExecutionModel());
	bool kept = module->keptInterfaceVariables.count(const_cast<BILVariable *>(this)) != 0;
	// An output that nothing uses is still examined further when a tessellation or geometry stage
	// follows.
	if (!HasOperandUse() && !kept && !IsGeometrySide(next))
	{
		return false;
	}
	uint32_t builtIn;
	// The shading rate needs no space before a geometry-side stage. Before a fragment stage it
	// falls through to the location walk below, like other outputs.
	if (decorations.FindLiteral(BILDecorationBuiltIn, &builtIn) && builtIn == BILBuiltInPrimitiveShadingRateKHR)
	{
		if (IsGeometrySide(next))
		{
			return false;
		}
		if (next != BILModelFragment)
		{
			return true;
		}
	}
	else if (!IsGeometrySide(next) && next != BILModelFragment)
	{
		return true;
	}
	BILLocationWalker walker(this);
	if (walker.AtEnd())
	{
		return true;
	}
	bool patch = IsPatch();
	for (; !walker.AtEnd(); walker.Next())
	{
		// Positions count components, four to a location: position 6 is location 1, component 2,
		// so bit 2 of that location's mask decides. A negative position asks for location -1 and
		// tests bit 0.
		int32_t position = walker.Position();
		uint8_t read = module->NextStageReadsLocation(position < 0 ? -1 : position / 4, patch);
		if ((read >> (position < 0 ? 0 : position % 4)) & 1)
		{
			return true;
		}
	}
	return false;
}

// Copies module-wide settings but no nodes, so sourceFile is not carried over. Ids restart at 1
// because 0 stands for "no id".
void BILModule::CopyHeaderFrom(const BILModule &source)
{
	client = source.client;
	version = source.version;
	generator = source.generator;
	sourceLanguage = source.sourceLanguage;
	sourceVersion = source.sourceVersion;
	sourceTexts = source.sourceTexts;
	capabilities = source.capabilities;
	sourceExtensions = source.sourceExtensions;
	extensions = source.extensions;
	addressingModel = source.addressingModel;
	memoryModel = source.memoryModel;
	attachmentMask = source.attachmentMask;
	nextResultId = 1;
}

// The caller owns the new module.
BILModule *BILModule::InitFromHeader(const BILModule &source)
{
	BILModule *module = new BILModule();
	module->CopyHeaderFrom(source);
	return module;
}
