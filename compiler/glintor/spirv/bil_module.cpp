/*
 * The module record: adding and removing nodes, teardown, the uniquing
 * index of types and constants, the built-in registry, the module queries
 * and the two module passes that run on every SPIR-V shader.
 */
#include "bil_module.h"

#include <algorithm>

#include "bil_client.h"
#include "bil_constants.h"
#include "bil_function.h"
#include "bil_types.h"
#include "bil_variable.h"

/* ---- per-kind lists: removal exchanges with the last element ---------- */

template <typename T>
static void ListAppend(std::vector<T *> &list, T *node)
{
	// The index stored in the node lets ListRemove find it without a search. A node has one
	// listIndex, so it can be in just one list of this kind at a time.
	node->listIndex = static_cast<uint32_t>(list.size());
	list.push_back(node);
}

// Constant-time removal that does not keep the list's order. Removing B from {A, B, C, D} gives
// {A, D, C}, with D's listIndex now 1. Code that walks one of these lists must not rely on
// creation order once something has been removed.
template <typename T>
static bool ListRemove(std::vector<T *> &list, T *node)
{
	uint32_t at = node->listIndex;
	// A node that was never appended, or whose index is out of date, fails this test and leaves
	// the list untouched. RemoveNode relies on that for Function-storage variables, which AddNode
	// puts in no list.
	if (at >= list.size() || list[at] != node)
	{
		return false;
	}
	list[at] = list.back();
	list[at]->listIndex = at;
	list.pop_back();
	// This has to come after the moved element got its index: when the node is itself the last
	// element, list[at] is the node, and the earlier assignment would overwrite the mark.
	node->listIndex = UINT32_MAX;
	return true;
}

// The same exchange for the second list an entry point is in. It sits in functions through
// listIndex and in entryPoints through entryListIndex, and the two positions change independently.
static void EntryListRemove(std::vector<BILEntryPoint *> &list, BILEntryPoint *entryPoint)
{
	uint32_t at = entryPoint->entryListIndex;
	if (at >= list.size() || list[at] != entryPoint)
	{
		return;
	}
	list[at] = list.back();
	list[at]->entryListIndex = at;
	list.pop_back();
	entryPoint->entryListIndex = UINT32_MAX;
}

/* ---- adding and removing nodes ----------------------------------------- */

uint32_t BILModule::AddNode(BILNode *node, uint32_t resultId)
{
	// Instructions go into the opcode index whether or not they have a result. One without a
	// result type then returns early: it takes no number from nextResultId and does not enter
	// nodeSet, so the destructor has to find it through a block or the opcode index.
	if (node->kind == BILKindInstruction)
	{
		BILInstruction *instruction = static_cast<BILInstruction *>(node);
		ListAppend(instructionsByOpcode[instruction->opcode], instruction);
		if (instruction->resultType == nullptr)
		{
			node->module = this;
			node->resultId = resultId;
			return resultId;
		}
	}
	// An id of 0 asks for a fresh one; any other id is kept, and nextResultId is moved past it so
	// that later fresh ids cannot collide. With nextResultId at 10, adding id 25 moves it to 26,
	// adding id 7 leaves it at 10, and adding 0 hands out 10.
	if (resultId == 0)
	{
		resultId = nextResultId++;
	}
	else if (resultId >= nextResultId)
	{
		nextResultId = resultId + 1;
	}
	nodeSet.insert(node);
	node->module = this;
	node->resultId = resultId;
	uint32_t kind = node->kind;
	if (kind == BILKindString)
	{
		ListAppend(strings, static_cast<BILString *>(node));
	}
	else if (BILIsTypeKind(kind))
	{
		ListAppend(types, static_cast<BILType *>(node));
		// The hash is taken now, from the node's present contents. A type or constant that is
		// changed after being added has to go through Reindex to be found by its new contents.
		IndexUnique(node);
	}
	else if (BILIsConstantKind(kind))
	{
		BILConstant *constant = static_cast<BILConstant *>(node);
		ListAppend(constants, constant);
		IndexUnique(node);
		if (constant->type != nullptr)
		{
			RegisterBuiltInVariable(constant, 1);
		}
	}
	else if (kind == BILKindVariable)
	{
		BILVariable *variable = static_cast<BILVariable *>(node);
		// Function-storage variables stay out of globalVariables and the built-in registry, so the
		// queries that walk those see module-scope variables only.
		if (variable->storageClass != BILStorageFunction)
		{
			ListAppend(globalVariables, variable);
			RegisterBuiltInVariable(variable, 1);
			componentUseValid = false;
		}
	}
	else if (kind == BILKindFunction || kind == BILKindEntryPoint)
	{
		ListAppend(functions, static_cast<BILFunction *>(node));
		if (kind == BILKindEntryPoint)
		{
			// An entry point is added to functions above as well, so a walk over functions meets
			// it too.
			BILEntryPoint *entryPoint = static_cast<BILEntryPoint *>(node);
			entryPoint->entryListIndex = static_cast<uint32_t>(entryPoints.size());
			entryPoints.push_back(entryPoint);
		}
	}
	else if (kind == BILKindExtInstSet)
	{
		ListAppend(extInstSets, static_cast<BILExtInstSet *>(node));
	}
	else if (kind == BILKindDecorationGroup)
	{
		ListAppend(decorationGroups, node);
	}
	return resultId;
}

void BILModule::RemoveNode(BILNode *node)
{
	// A node that belongs to another module, or was already removed, is ignored, so a second
	// removal does nothing.
	if (node->module != this)
	{
		return;
	}
	nodeSet.erase(node);
	// During teardown the lists, the unique indexes and the registry are about to go with the
	// module, so keeping them exact for each node would be wasted work. Only the module pointer is
	// cleared then.
	if (!node->inTeardown)
	{
		workgroupSizeNodes.erase(std::remove(workgroupSizeNodes.begin(), workgroupSizeNodes.end(), node),
		                         workgroupSizeNodes.end());
		uint32_t kind = node->kind;
		if (kind == BILKindInstruction)
		{
			// The list is chosen by the opcode the instruction has now. If the opcode were changed
			// while the instruction is in the module, it would be looked for in the wrong list and
			// its old entry would stay behind.
			auto list = instructionsByOpcode.find(static_cast<BILInstruction *>(node)->opcode);
			if (list != instructionsByOpcode.end())
			{
				ListRemove(list->second, static_cast<BILInstruction *>(node));
			}
		}
		else if (BILIsTypeKind(kind))
		{
			UnindexUnique(node);
			ListRemove(types, static_cast<BILType *>(node));
		}
		else if (BILIsConstantKind(kind))
		{
			UnindexUnique(node);
			ListRemove(constants, static_cast<BILConstant *>(node));
			RegisterBuiltInVariable(node, 0);
		}
		else if (kind == BILKindVariable)
		{
			// Only a variable that was really in globalVariables can have registry entries, so the
			// registry scan is skipped for Function-storage ones.
			if (ListRemove(globalVariables, static_cast<BILVariable *>(node)))
			{
				RegisterBuiltInVariable(node, 0);
			}
			keptInterfaceVariables.erase(static_cast<BILVariable *>(node));
			hitAttributeVariables.erase(std::remove(hitAttributeVariables.begin(), hitAttributeVariables.end(), node),
			                            hitAttributeVariables.end());
		}
		else if (kind == BILKindFunction || kind == BILKindEntryPoint)
		{
			ListRemove(functions, static_cast<BILFunction *>(node));
			if (kind == BILKindEntryPoint)
			{
				EntryListRemove(entryPoints, static_cast<BILEntryPoint *>(node));
			}
		}
		else if (kind == BILKindDecorationGroup)
		{
			ListRemove(decorationGroups, node);
		}
		else if (kind == BILKindString)
		{
			ListRemove(strings, static_cast<BILString *>(node));
		}
		else if (kind == BILKindExtInstSet)
		{
			ListRemove(extInstSets, static_cast<BILExtInstSet *>(node));
		}
	}
	node->module = nullptr;
}

BILModule::~BILModule()
{
	/* Blocks own their instructions: every block goes first, in or out of a
	 * function, so no instruction is reached twice. Instructions without a
	 * result are in no node list; those never placed in a block are found
	 * through the opcode index. The rest go in the list's order, creation
	 * order but for the nodes moved into the places of removed ones, which
	 * walks the arena from end to end without a sort, and the node list
	 * is emptied first so that no node's removal looks it up. */
	std::vector<BILNode *> all = nodeSet.Release();
	std::vector<BILBlock *> blocks;
	std::vector<BILNode *> rest;
	rest.reserve(all.size());
	for (BILNode *node : all)
	{
		// The flag must be on every node before the first delete, because RemoveNode reads it to
		// skip the list upkeep.
		node->inTeardown = 1;
		if (node->kind == BILKindBlock)
		{
			blocks.push_back(static_cast<BILBlock *>(node));
		}
		else if (node->kind != BILKindInstruction)
		{
			rest.push_back(node);
		}
	}
	std::vector<BILInstruction *> loose;
	for (auto &entry : instructionsByOpcode)
	{
		for (BILInstruction *instruction : entry.second)
		{
			instruction->inTeardown = 1;
			// The loose instructions are gathered before any block is deleted. Deleting a block
			// frees the instructions in it, and reading their block field afterwards would touch
			// freed memory.
			if (instruction->block == nullptr)
			{
				loose.push_back(instruction);
			}
		}
	}
	for (BILBlock *block : blocks)
	{
		for (BILInstruction *instruction = block->firstInstruction; instruction != nullptr;
		     instruction = instruction->next)
		{
			instruction->inTeardown = 1;
		}
		delete block;
	}
	for (BILInstruction *instruction : loose)
	{
		delete instruction;
	}
	for (BILNode *node : rest)
	{
		delete node;
	}
}

bool BILModule::HasCapability(uint32_t capability) const
{
	return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

/* ---- uniquing ----------------------------------------------------------- */

std::unordered_multimap<size_t, BILNode *> *BILModule::UniqueIndexOf(const BILNode *node)
{
	if (BILIsTypeKind(node->kind))
	{
		return &typeIndex;
	}
	if (BILIsConstantKind(node->kind))
	{
		return &constantIndex;
	}
	return nullptr;
}

void BILModule::IndexUnique(BILNode *node)
{
	auto *index = UniqueIndexOf(node);
	if (index == nullptr || node->inUniqueIndex)
	{
		return;
	}
	// The hash is stored in the node because its contents may change later. UnindexUnique searches
	// under this stored key, not a newly computed one, and so still finds the entry.
	node->uniqueKey = node->UniqueHash();
	node->inUniqueIndex = true;
	index->emplace(node->uniqueKey, node);
}

void BILModule::UnindexUnique(BILNode *node)
{
	auto *index = UniqueIndexOf(node);
	if (index == nullptr || !node->inUniqueIndex)
	{
		return;
	}
	// Different nodes can share a key, through a hash collision or because equal nodes were added
	// separately, so the entry is picked by address.
	auto range = index->equal_range(node->uniqueKey);
	for (auto it = range.first; it != range.second; ++it)
	{
		if (it->second == node)
		{
			index->erase(it);
			break;
		}
	}
	node->inUniqueIndex = false;
}

// To be called after a change to anything UniqueHash depends on. It moves the entry from the old
// key to the new one; without it a lookup by the new contents would search under a key where the
// node is not filed.
void BILModule::Reindex(BILNode *node)
{
	if (node->module != this || node->inTeardown)
	{
		return;
	}
	UnindexUnique(node);
	IndexUnique(node);
}

/* The earliest created node that Equals the prototype, as a scan of the
 * list in creation order would find it. */
BILNode *BILModule::FindUnique(const BILNode &prototype)
{
	// The prototype must be a type or a constant, since only those have an index. It is not put
	// into the module itself: on a miss a clone is added, so the caller keeps ownership of the
	// prototype.
	auto *index = UniqueIndexOf(&prototype);
	auto range = index->equal_range(prototype.UniqueHash());
	BILNode *found = nullptr;
	for (auto it = range.first; it != range.second; ++it)
	{
		BILNode *candidate = it->second;
		// Entries with equal keys come in no useful order, so the lowest serial decides. Comparing
		// serials first also saves the costlier Equals for candidates that could not win.
		if ((found == nullptr || candidate->serial < found->serial) && candidate->Equals(prototype))
		{
			found = candidate;
		}
	}
	if (found != nullptr)
	{
		return found;
	}
	BILNode *clone = prototype.Clone();
	// Adding with id 0 draws a fresh result id, so the clone already belongs to the module and has
	// its id when the default name is assigned.
	AddNode(clone, 0);
	clone->AssignDefaultName();
	return clone;
}

// The returned node is shared by everyone who asks for an equal type, so changing it changes the
// type for all of them.
BILType *BILModule::GetUniqueType(const BILType &prototype)
{
	return static_cast<BILType *>(FindUnique(prototype));
}

BILConstant *BILModule::GetUniqueConstant(const BILConstant &prototype)
{
	return static_cast<BILConstant *>(FindUnique(prototype));
}

/* ---- built-in registry -------------------------------------------------- */

static int32_t OwnBuiltInId(int32_t builtIn, bool input)
{
	// These six built-ins can be read and written by the same stage, as gl_in and gl_out positions
	// are in a geometry shader. Each direction gets its own id so that the registry can tell them
	// apart; other built-ins keep their SPIR-V number. Lookups for the six must therefore use the
	// BILOwn ids.
	switch (builtIn)
	{
	case BILBuiltInPosition:
		return input ? BILOwnPositionIn : BILOwnPositionOut;
	case BILBuiltInPointSize:
		return input ? BILOwnPointSizeIn : BILOwnPointSizeOut;
	case BILBuiltInClipDistance:
		return input ? BILOwnClipDistanceIn : BILOwnClipDistanceOut;
	case BILBuiltInCullDistance:
		return input ? BILOwnCullDistanceIn : BILOwnCullDistanceOut;
	case BILBuiltInPrimitiveId:
		return input ? BILOwnPrimitiveIdIn : BILOwnPrimitiveIdOut;
	case BILBuiltInSampleMask:
		return input ? BILOwnSampleMaskIn : BILOwnSampleMaskOut;
	default:
		return builtIn;
	}
}

void BILModule::AddToRegistry(int32_t builtIn, BILNode *node)
{
	// The hint places the entry behind those already filed under the same id, which keeps them in
	// registration order.
	builtInRegistry.emplace_hint(builtInRegistry.upper_bound(builtIn), builtIn, node);
}

void BILModule::RegisterBuiltInVariable(BILNode *node, uint8_t insert)
{
	/* The registry holds variables and the constants that carry BuiltIn; a
	 * node leaves every entry it has, whatever its decorations say now. */
	if (!insert)
	{
		for (auto it = builtInRegistry.begin(); it != builtInRegistry.end();)
		{
			it = it->second == node ? builtInRegistry.erase(it) : std::next(it);
		}
		return;
	}
	BILVariable *variable = node->kind == BILKindVariable ? static_cast<BILVariable *>(node) : nullptr;
	bool input = variable != nullptr && variable->storageClass == BILStorageInput;
	uint32_t builtIn;
	// A BuiltIn on the node itself settles the matter, and the members of its type are not looked
	// at.
	if (node->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn))
	{
		AddToRegistry(OwnBuiltInId(static_cast<int32_t>(builtIn), input), node);
		return;
	}
	BILType *type = variable != nullptr ? variable->PointeeType() : node->GetType();
	// One array level is taken off for per-vertex interfaces, where the variable is an array of
	// blocks.
	if (type != nullptr && type->kind == BILKindArrayType)
	{
		type = type->SubType(0);
	}
	if (type == nullptr || type->kind != BILKindStructType)
	{
		return;
	}
	// A block is entered once for each built-in member. An input block with Position and PointSize
	// yields two entries, BILOwnPositionIn and BILOwnPointSizeIn, both leading to the same
	// variable, so a lookup returns the whole block and not the member.
	for (const BILDecorationMap &member : static_cast<BILStructType *>(type)->memberDecorations)
	{
		if (member.FindLiteral(BILDecorationBuiltIn, &builtIn))
		{
			AddToRegistry(OwnBuiltInId(static_cast<int32_t>(builtIn), input), node);
		}
	}
}

BILNode *BILModule::FindBuiltInNode(int32_t builtIn) const
{
	auto it = builtInRegistry.find(builtIn);
	return it != builtInRegistry.end() ? it->second : nullptr;
}

BILVariable *BILModule::FindBuiltInVariable(int32_t builtIn) const
{
	BILNode *node = FindBuiltInNode(builtIn);
	// The registry also holds constants, such as one decorated as WorkgroupSize; for those the
	// result is null.
	return node != nullptr && node->kind == BILKindVariable ? static_cast<BILVariable *>(node) : nullptr;
}

/* ---- queries ------------------------------------------------------------ */

uint32_t BILModule::ExecutionModel() const
{
	// The first entry point speaks for the whole module. Without one the answer is Kernel, so a
	// caller that must tell the two cases apart has to test entryPoints as well.
	return entryPoints.empty() ? static_cast<uint32_t>(BILModelKernel) : entryPoints[0]->executionModel;
}

const BILOperandList *BILModule::EntryPointExecutionMode(uint32_t mode) const
{
	return entryPoints.empty() ? nullptr : entryPoints[0]->FindExecutionMode(mode);
}

bool BILModule::IsGraphicsStage() const
{
	if (entryPoints.empty())
	{
		return false;
	}
	uint32_t model = entryPoints[0]->executionModel;
	// In SPIR-V's numbering Vertex (0) to Fragment (4) lie below GLCompute (5), while the task and
	// mesh models lie far above and need their own tests.
	return model < BILModelGLCompute || model == BILModelTaskNV || model == BILModelMeshNV;
}

uint32_t BILModule::NextPipelineStage(uint32_t stage) const
{
	if (stage >= BILModelFragment || client == nullptr)
	{
		return BILModelNone;
	}
	// Stages are tried in pipeline order, which is also their numeric order. From Vertex (0), with
	// only Geometry (3) and Fragment (4) present, 1 and 2 are passed over and 3 is returned.
	for (uint32_t next = stage + 1; next <= BILModelFragment; next++)
	{
		if (client->StagePresent(next))
		{
			return next;
		}
	}
	return BILModelNone;
}

uint32_t BILModule::GeometryInputVertexCount() const
{
	static const struct
	{
		uint32_t mode;
		uint32_t count;
	} s_counts[] = {
		{BILModeInputPoints, 1},
		{BILModeInputLines, 2},
		{BILModeInputLinesAdjacency, 4},
		{BILModeTriangles, 3},
	};
	for (const auto &row : s_counts)
	{
		if (EntryPointExecutionMode(row.mode) != nullptr)
		{
			return row.count;
		}
	}
	// What remains is triangles with adjacency, six vertices per primitive. A module without an
	// entry point also ends up here.
	return 6;
}

// The reference is to the live list. Adding or removing an instruction of this opcode during a
// walk changes it, and a removal moves the last element into the freed place, so a pass that edits
// the module should walk a copy.
const std::vector<BILInstruction *> &BILModule::InstructionsWithOpcode(uint32_t opcode) const
{
	auto it = instructionsByOpcode.find(opcode);
	return it != instructionsByOpcode.end() ? it->second : emptyInstructionList;
}

BILVariable *BILModule::FindVariableByStorageClass(uint32_t storageClass) const
{
	// Removals reorder globalVariables, so when several variables share the class, which one is
	// returned is not fixed by creation order.
	for (BILVariable *variable : globalVariables)
	{
		if (variable->storageClass == storageClass)
		{
			return variable;
		}
	}
	return nullptr;
}

bool BILModule::SampleMaskInputIsUsed() const
{
	const BILVariable *variable = FindBuiltInVariable(BILOwnSampleMaskIn);
	// A declared variable is not enough; it must also have an operand use.
	return variable != nullptr && variable->HasOperandUse();
}

bool BILModule::SampleMaskOutputIsUsed() const
{
	const BILVariable *variable = FindBuiltInVariable(BILOwnSampleMaskOut);
	return variable != nullptr && variable->HasOperandUse();
}

bool BILModule::UsesMultiview() const
{
	if (FindBuiltInVariable(BILBuiltInViewIndex) != nullptr)
	{
		return true;
	}
	return client != nullptr && client->MultiviewEnabled() && ExecutionModel() == BILModelFragment &&
	       !entryPoints.empty();
}

static bool VariableIsSampleDecorated(const BILVariable *variable)
{
	if (variable->decorations.Find(BILDecorationSample))
	{
		return true;
	}
	const BILType *type = variable->PointeeType();
	// All array levels are taken off here, whereas the built-in registry takes off just one.
	while (type != nullptr && type->kind == BILKindArrayType)
	{
		type = type->SubType(0);
	}
	if (type == nullptr || type->kind != BILKindStructType)
	{
		return false;
	}
	for (const BILDecorationMap &member : static_cast<const BILStructType *>(type)->memberDecorations)
	{
		if (member.Find(BILDecorationSample))
		{
			return true;
		}
	}
	return false;
}

bool BILModule::NeedsSampleRateShading() const
{
	// With one sample per pixel, or without a client to tell the count, nothing below can ask for
	// per-sample execution.
	if (!IsGraphicsStage() || client == nullptr || client->SampleCount() <= 1)
	{
		return false;
	}
	if (FindBuiltInVariable(BILBuiltInSamplePosition) != nullptr || FindBuiltInVariable(BILBuiltInSampleId) != nullptr)
	{
		return true;
	}
	// Reading a subpass input counts as per-sample work even when the module does not declare the
	// SampleRateShading capability.
	for (const BILInstruction *read : InstructionsWithOpcode(BILOpImageRead))
	{
		const BILNode *image = read->operandCount > 0 ? read->OperandNode(0) : nullptr;
		const BILType *type = BILNodeHasType(image) ? image->GetType() : nullptr;
		if (type != nullptr && type->kind == BILKindImageType &&
		    static_cast<const BILImageType *>(type)->dim == BILDimSubpassData)
		{
			return true;
		}
	}
	for (const BILFunction *function : functions)
	{
		// rfind with position 0 can match only at the start, which makes this a prefix test: a
		// name with further characters after the prefix still counts.
		if (function->name.rfind("ZUL::GetLastFragDepth", 0) == 0 || function->name.rfind("ZUL::SPVtargetRead", 0) == 0)
		{
			return true;
		}
	}
	// The capability gates only the Sample decorations checked below; the reasons above hold
	// without it.
	if (!HasCapability(BILCapabilitySampleRateShading))
	{
		return false;
	}
	for (const BILVariable *variable : globalVariables)
	{
		if (variable->storageClass == BILStorageInput && VariableIsSampleDecorated(variable))
		{
			return true;
		}
	}
	return false;
}

bool BILModule::SampleRateShadingRequired() const
{
	// The client's setting wins over every condition in NeedsSampleRateShading, the sample count
	// and the graphics-stage test included.
	if (client != nullptr && client->ForceSampleRateShading())
	{
		return true;
	}
	return NeedsSampleRateShading();
}

bool BILModule::UsesFatBufferPointers() const
{
	// Fragment modules use them regardless of the client's settings, other stages only when buffer
	// range checks are on.
	return (client != nullptr && client->BufferRangeChecks()) ||
	       (!entryPoints.empty() && ExecutionModel() == BILModelFragment);
}

bool BILModule::UsesBoundsChecks() const
{
	return client != nullptr && (client->BufferRangeChecks() || client->ImageBoundsChecks());
}

/* ---- helpers and passes ------------------------------------------------- */

void BILCopyXfbDecorations(BILNode *target, const BILNode *source)
{
	static const uint32_t s_xfb[] = {BILDecorationXfbBuffer, BILDecorationXfbStride, BILDecorationOffset,
	                                 BILDecorationOwnXfbOffset};
	for (uint32_t decoration : s_xfb)
	{
		// A decoration the source lacks is skipped, and whatever the target has for it stays.
		auto entry = source->decorations.entries.find(decoration);
		if (entry != source->decorations.entries.end())
		{
			target->SetDecoration(decoration, entry->second);
		}
	}
}

bool specialiseConsts(BILModule *module)
{
	bool seen = false;
	std::vector<BILConstant *> specs;
	for (BILConstant *constant : module->constants)
	{
		// Only scalars are turned into ordinary constants here; a composite marked as a
		// specialisation constant keeps its flag.
		bool scalar = constant->kind == BILKindBoolConstant || constant->kind == BILKindIntConstant ||
		              constant->kind == BILKindFloatConstant;
		if (scalar && constant->isSpec)
		{
			specs.push_back(constant);
		}
	}
	for (BILConstant *constant : specs)
	{
		seen = true;
		uint32_t specId;
		std::vector<uint32_t> words;
		// A constant without a SpecId, or for which the client supplies no data, keeps the default
		// value from the shader but still loses isSpec below.
		if (constant->decorations.FindLiteral(BILDecorationSpecId, &specId) && module->client != nullptr &&
		    module->client->SpecConstantData(specId, words) && !words.empty())
		{
			// Two words form a 64-bit value with the low word first: {0x00000000, 0x3FF00000}
			// becomes 0x3FF0000000000000, the bits of 1.0 as a double. For any other length only
			// the first word counts.
			uint64_t value = words.size() == 2 ? (static_cast<uint64_t>(words[1]) << 32 | words[0]) : words[0];
			if (constant->kind == BILKindBoolConstant)
			{
				static_cast<BILBoolConstant *>(constant)->value = words[0] != 0;
			}
			else if (constant->kind == BILKindIntConstant)
			{
				static_cast<BILIntConstant *>(constant)->bits = value;
			}
			else
			{
				static_cast<BILFloatConstant *>(constant)->bits = value;
			}
		}
		constant->isSpec = 0;
		// This comes after both the value and isSpec are final, so that the constant is filed
		// under the hash of its finished contents.
		module->Reindex(constant);
	}
	// True means that scalar specialisation constants were present, even if each kept its default
	// value.
	return seen;
}

bool markPositionAsInvariant(BILModule *module)
{
	if (module->ExecutionModel() != BILModelVertex)
	{
		return false;
	}
	// The lookup may return an interface block that has Position as a member; the decoration is
	// then set on the block variable and not on the member.
	BILVariable *position = module->FindBuiltInVariable(BILOwnPositionOut);
	if (position == nullptr)
	{
		return false;
	}
	position->SetDecoration(BILDecorationInvariant, BILOperandList());
	return true;
}

// Walks the blocks of the entry points that end in a return; the other functions of the module are
// not visited. Adding or removing entry points during a walk invalidates the stored iterators.
BILReturnBlockIterator::BILReturnBlockIterator(const BILModule *module, bool atEnd)
	: entryPoint(atEnd ? module->entryPoints.end() : module->entryPoints.begin()),
	  entryPointEnd(module->entryPoints.end())
{
	Settle();
}

// Moves forward from the current place, which may itself qualify, to the next returning block.
// Afterwards the iterator is either on such a block or at the end. With blocks ending in a branch,
// a return and a branch, it stops at index 1; after an increment it passes index 2 and goes on to
// the next entry point.
void BILReturnBlockIterator::Settle()
{
	while (entryPoint != entryPointEnd)
	{
		const std::vector<BILBlock *> &blocks = (*entryPoint)->blocks;
		while (blockIndex < blocks.size())
		{
			// A block with no instructions yet has no last one and is passed over.
			const BILInstruction *last = blocks[blockIndex]->lastInstruction;
			if (last != nullptr && BILIsReturnOpcode(last->opcode))
			{
				return;
			}
			blockIndex++;
		}
		++entryPoint;
		// Besides starting the next entry point at its first block, this makes a finished iterator
		// compare equal to the end iterator, since operator!= looks at blockIndex too.
		blockIndex = 0;
	}
}

BILBlock *BILReturnBlockIterator::operator*() const
{
	// Valid only while the iterator differs from the end, where there is no entry point to read.
	return (*entryPoint)->blocks[blockIndex];
}

BILReturnBlockIterator &BILReturnBlockIterator::operator++()
{
	// Settle accepts the current block if it returns, so without this step first the iterator
	// would stay where it is.
	blockIndex++;
	Settle();
	return *this;
}

bool BILReturnBlockIterator::operator!=(const BILReturnBlockIterator &other) const
{
	return entryPoint != other.entryPoint || blockIndex != other.blockIndex;
}
