/*
 * Lookups over the API information.
 */
#include "passes/api_lookups.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Instruction.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "passes/call_graph_info.h"
#include "passes/ir_rewrite.h"

using namespace llvm;

// Answers questions from two sources: the sets and maps already held in the APIInfo record, and
// the module's named metadata. Metadata lookups by id or key reach an object's node through
// GetInternalObjectNode and read its decimal strings with ParseNumber, so an object with no
// readable node simply does not match. The two variable lookups first gather the functions reached
// from the given one, then accept a global only if one of those uses it. FindFunctionByMetadataId
// alone writes to the record, filling its id cache.
static const char *const INTERNAL_OBJECT_PREFIX = "_I";
/* Operands of an internal object's metadata node. */
static const unsigned OBJECT_ID_OPERAND = 0;
// This operand is itself a node, whose operands are key and value pairs.
static const unsigned OBJECT_PAIRS_OPERAND = 2;

static const unsigned BUFFER_SPACE = 1;
static const unsigned CONSTANT_BUFFER_SPACE = 11;
static const unsigned STORAGE_SPACE = 10;

bool IsEntryFunction(const APIInfo &api, const Function &function)
{
	return api.EntryPoints.count(const_cast<Function *>(&function)) != 0;
}

void GetRequiredWorkGroupSize(const APIInfo &api, const Function &function, uint32_t &x, uint32_t &y, uint32_t &z)
{
	// Cleared first, so a function with no entry in the map leaves zeros and not the caller's old
	// values.
	x = y = z = 0;
	auto found = api.WorkGroupSizes.find(const_cast<Function *>(&function));
	if (found == api.WorkGroupSizes.end())
		return;
	x = found->second.x;
	y = found->second.y;
	z = found->second.z;
}

uint64_t GetRequiredWorkGroupSizeProduct(const APIInfo &api, const Function &function)
{
	uint32_t x = 0;
	uint32_t y = 0;
	uint32_t z = 0;
	GetRequiredWorkGroupSize(api, function, x, y, z);
	/* At most 2^96 would not fit; three 32-bit factors saturate instead. */
	uint64_t xy = uint64_t(x) * y;
	// Dividing instead of multiplying tests for overflow without causing it, and the zero check
	// keeps the division valid. Sizes 8, 8 and 4 give 64 * 4 = 256; an unrecorded size gives 0.
	if (z != 0 && xy > UINT64_MAX / z)
		return UINT64_MAX;
	return xy * z;
}

Function *FindEntryFunctionReaching(const APIInfo &api, const Instruction &instruction, const CallGraph &graph)
{
	const Function *home = instruction.getFunction();
	// The set iterates in insertion order, so when several entry points reach the instruction's
	// function the earliest inserted one is returned. An entry point containing the instruction
	// counts without asking the call graph.
	for (Function *entry : api.EntryPoints)
		if (entry == home || IsCalledFrom(graph, *home, *entry))
			return entry;
	return nullptr;
}

static const MDNode *GetInternalObjectNode(const GlobalValue &object)
{
	if (!object.getName().startswith(INTERNAL_OBJECT_PREFIX))
		return nullptr;
	// The metadata is filed under the stripped name, so the object's own name would not find it.
	// The object must belong to a module.
	const NamedMDNode *named = object.getParent()->getNamedMetadata(StripInternalNamePrefix(object.getName()));
	if (named == nullptr || named->getNumOperands() == 0)
		return nullptr;
	return named->getOperand(0);
}

/* A decimal string below 2^32. */
static bool ParseNumber(const MDOperand &operand, uint32_t &value)
{
	auto *text = dyn_cast_or_null<MDString>(operand.get());
	// getAsInteger returns true on failure, hence the negation. "4294967296", an empty string or
	// trailing letters all fail.
	return text != nullptr && !text->getString().getAsInteger(10, value);
}

Function *FindFunctionByMetadataId(APIInfo &api, Function &function, uint32_t id)
{
	Function *keyFunction = IsEntryFunction(api, function) ? &function : nullptr;
	auto cached = api.FunctionsById.find({keyFunction, id});
	if (cached != api.FunctionsById.end())
		return cached->second;
	Function *result = nullptr;
	for (Function &candidate : *function.getParent())
	{
		const MDNode *node = GetInternalObjectNode(candidate);
		uint32_t candidateId = 0;
		if (node == nullptr || node->getNumOperands() <= OBJECT_ID_OPERAND ||
		    !ParseNumber(node->getOperand(OBJECT_ID_OPERAND), candidateId) || candidateId == 0)
			continue;
		// Each nonzero id met is recorded, not just the one asked for, so one scan serves later
		// lookups of other ids. The loop does not stop at a match: a repeated id overwrites both
		// the cache entry and the result.
		api.FunctionsById[{nullptr, candidateId}] = &candidate;
		if (candidateId == id)
			result = &candidate;
	}
	return result;
}

// True means the key is present. A null value pointer asks only that, and a number that does not
// parse leaves the caller's value untouched.
bool GetMetadataValueForKey(const GlobalValue &object, uint32_t key, uint32_t *value)
{
	const MDNode *node = GetInternalObjectNode(object);
	if (node == nullptr || node->getNumOperands() <= OBJECT_PAIRS_OPERAND)
		return false;
	auto *pairs = dyn_cast_or_null<MDNode>(node->getOperand(OBJECT_PAIRS_OPERAND).get());
	if (pairs == nullptr)
		return false;
	for (const MDOperand &operand : pairs->operands())
	{
		auto *pair = dyn_cast_or_null<MDNode>(operand.get());
		uint32_t pairKey = 0;
		if (pair == nullptr || pair->getNumOperands() < 2 || !ParseNumber(pair->getOperand(0), pairKey) ||
		    pairKey != key)
			continue;
		uint32_t parsed = 0;
		if (value != nullptr && ParseNumber(pair->getOperand(1), parsed))
			*value = parsed;
		// The first pair with the key decides; later duplicates are not looked at.
		return true;
	}
	return false;
}

/* Whether an instruction of one of the functions uses the value, directly
 * or through constant expressions. */
static bool IsUsedInFunctions(const Value &value, const SmallPtrSetImpl<const Function *> &functions)
{
	for (const User *user : value.users())
	{
		// Constant expressions belong to no function, so their own users are followed. Other
		// non-instruction users, such as a global's initializer, do not count as a use.
		if (auto *instruction = dyn_cast<Instruction>(user))
		{
			if (functions.count(instruction->getFunction()) != 0)
				return true;
		}
		else if (isa<ConstantExpr>(user) && IsUsedInFunctions(*user, functions))
		{
			return true;
		}
	}
	return false;
}

/* The function and the defined functions it calls, directly or not. */
static SmallPtrSet<const Function *, 8> FunctionsReachedFrom(const Function &function)
{
	SmallPtrSet<const Function *, 8> reached;
	SmallVector<const Function *, 8> pending{&function};
	reached.insert(&function);
	while (!pending.empty())
	{
		// Only direct calls are followed, as an indirect call has no known callee. A function is
		// queued only when newly inserted, which ends the walk on recursion.
		const Function *next = pending.pop_back_val();
		for (const BasicBlock &block : *next)
			for (const Instruction &instruction : block)
				if (auto *call = dyn_cast<CallBase>(&instruction))
					if (const Function *callee = call->getCalledFunction())
						if (!callee->isDeclaration() && reached.insert(callee).second)
							pending.push_back(callee);
	}
	return reached;
}

GlobalVariable *GetRegisteredVariable(const APIInfo &, const Function &function, uint32_t key)
{
	SmallPtrSet<const Function *, 8> reached = FunctionsReachedFrom(function);
	for (GlobalVariable &global : const_cast<Module *>(function.getParent())->globals())
	{
		const MDNode *node = GetInternalObjectNode(global);
		uint32_t id = 0;
		if (node == nullptr || node->getNumOperands() <= OBJECT_ID_OPERAND ||
		    !ParseNumber(node->getOperand(OBJECT_ID_OPERAND), id) || id != key)
			continue;
		// A matching id that these functions do not use is passed over, so a later global with the
		// same id can still be returned.
		if (IsUsedInFunctions(global, reached))
			return &global;
	}
	return nullptr;
}

GlobalVariable *GetBuiltinSlotVariable(const APIInfo &, const Function &function, uint32_t slot)
{
	SmallPtrSet<const Function *, 8> reached = FunctionsReachedFrom(function);
	for (GlobalVariable &global : const_cast<Module *>(function.getParent())->globals())
		if (GetMetadataNumber(GetGlobalSlotMetadata(global)) == slot && IsUsedInFunctions(global, reached))
			return &global;
	return nullptr;
}

void GetResourceGroupPosition(const WriterResourceGroups &groups, const GlobalVariable &global, uint32_t &groupStart,
                              uint32_t &position, uint32_t &groupSize)
{
	groupStart = position = groupSize = 0;
	const GlobalSlotMap *map = nullptr;
	unsigned space = global.getAddressSpace();
	if (space == BUFFER_SPACE || space == CONSTANT_BUFFER_SPACE)
		map = &groups.buffers;
	else if (space == STORAGE_SPACE)
		map = &groups.storage;
	else
		return;
	uint32_t groupId = GetMetadataNumber(GetGlobalSlotMetadata(global));
	if (groupId == 0)
		return;
	// Groups are laid end to end in ascending id order. With group 1 holding two globals and group
	// 3 holding three, the second global of group 3 gets start 2, position 3 and size 3.
	uint32_t running = 0;
	for (auto &[id, members] : *map)
	{
		if (id != groupId)
		{
			running += static_cast<uint32_t>(members.size());
			continue;
		}
		groupSize = static_cast<uint32_t>(members.size());
		groupStart = running;
		// Stays at the group's start if the global is not among the members.
		position = running;
		for (size_t i = 0; i < members.size(); ++i)
			if (members[i] == &global)
				position = running + static_cast<uint32_t>(i);
		return;
	}
}
