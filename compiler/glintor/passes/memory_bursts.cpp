/*
 * Memory bursts. All blocks are collected before anything is rewritten, so
 * MemorySSA, which the pass never updates, still describes the function
 * while the accesses are grouped. Loads are grouped per base object and
 * split by the memory state they see; stores per base object in program
 * order, a group ending where a load may read what it wrote or a call may
 * touch memory. Groups, bases and runs are ordered by first appearance in
 * the function, never by addresses, so the output is the same on every run
 * (shader-binary caches and golden outputs depend on it).
 */
#include "passes/memory_bursts.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/MemorySSA.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/IR/ValueHandle.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"

using namespace llvm;

namespace
{

// Space 5 shares the load lists and the burst length of space 1, but stores are grouped only when
// their pointer is in space 1.
const unsigned SPACE_PRIVATE = 0;
const unsigned SPACE_GLOBAL = 1;
const unsigned SPACE_CONSTANT = 2;
const unsigned SPACE_LOCAL = 3;
const unsigned SPACE_GENERIC = 4;
const unsigned SPACE_GLOBAL_ALIAS = 5;
/* Spaces from here up are the system's resource spaces, addressed by the
 * writer in ways a burst does not fit. */
const unsigned FIRST_UNBURST_SPACE = 6;

/* Local memory takes bursts of 4 dwords, the others of 16; a load burst
 * pays for at most 7 dwords it does not need. */
const unsigned LOCAL_BURST_SLOTS = 4;
const unsigned BURST_SLOTS = 16;
const unsigned MAX_BURST_HOLES = 7;
/* Bases merged by alias analysis are searched among this many. */
const size_t MAX_BASES_ASKED = 8;

/* Handles: flushing one block's queues may erase what a later block's
 * records name (EraseQueuedInstructions also takes users and dead
 * operands). */
struct AccessRecord
{
	// WeakVH turns null when its value is deleted but does not follow a replacement of uses, so a
	// record either names the original instruction or nothing. Readers therefore go through
	// dyn_cast_or_null.
	WeakVH base;
	WeakVH access;
};
using RecordList = std::vector<AccessRecord>;
/* Keyed by base object, in the order the bases were first met. */
using RecordMap = MapVector<Value *, RecordList>;
using GroupList = std::vector<RecordList>;

// The two halves are at different stages: the loads are still one list per base and get split by
// memory state later, while the stores are already finished groups that need no further check for
// reads in between.
struct BlockAccesses
{
	RecordMap loads;
	GroupList stores;
};

/* The load groups of one map, by address space class: 1 and 5, 3, 2. */
struct LoadLists
{
	GroupList global;
	GroupList local;
	GroupList constant;
};

/* The distinct bases of one group's keys, in acceptance order. */
struct BaseList
{
	// The set answers whether a base was accepted before; the vector keeps the order, which
	// UnifyBase searches from the back.
	SmallPtrSet<Value *, 8> known;
	std::vector<Value *> order;
};

// The offset counts dwords, not bytes: SplitPointerBaseOffset divides by 4 and BurstPointer steps
// over i32. Two keys can share a burst only when their bases are the same address.
struct BurstKey
{
	Value *base;
	int32_t offset;
};

unsigned SpaceOf(const Value *pointer)
{
	return pointer->getType()->getPointerAddressSpace();
}

// The whole burst is an array of i32, so a slot can hold only a type that a plain bitcast turns
// into i32. Pointers, vectors and 16- or 64-bit values are turned down.
bool IsDwordValueType(const Type *type)
{
	return type->isIntegerTy(32) || type->isFloatTy();
}

/* An index as variable part (null when none) plus a constant. A sign
 * extension is looked through only where the additions under it cannot
 * wrap (the GEP sign-extends the narrower index the same way), and an "or"
 * counts as an addition only when its bits are disjoint. */
bool EvaluateIndex(Value *index, const DataLayout &layout, Value *&variable, int64_t &constant)
{
	// For sext(add nsw (add nsw %i, 4), 8) the extension is taken off, the loop adds 8 and then 4,
	// and the result is variable %i with constant 12. A false return means the index cannot be
	// split; both outputs are then meaningless and must not be read.
	variable = nullptr;
	constant = 0;
	Value *original = index;
	bool extended = false;
	bool peeled = false;
	if (auto *extension = dyn_cast<SExtInst>(index))
	{
		index = extension->getOperand(0);
		extended = true;
	}
	for (;;)
	{
		if (auto *value = dyn_cast<ConstantInt>(index))
		{
			return value->getBitWidth() <= 64 && !__builtin_add_overflow(constant, value->getSExtValue(), &constant);
		}
		// Only a constant on the right is recognised. The "or" test matters because x | 1 equals x
		// + 1 only while bit 0 of x is known to be clear; with x = 5 the two give 5 and 6.
		auto *binary = dyn_cast<BinaryOperator>(index);
		auto *right = binary != nullptr ? dyn_cast<ConstantInt>(binary->getOperand(1)) : nullptr;
		if (right == nullptr || right->getBitWidth() > 64)
			break;
		if (binary->getOpcode() == Instruction::Add)
		{
			if (extended && !binary->hasNoSignedWrap())
				break;
		}
		else if (binary->getOpcode() != Instruction::Or || !haveNoCommonBitsSet(binary->getOperand(0), right, layout))
			break;
		if (__builtin_add_overflow(constant, right->getSExtValue(), &constant))
			return false;
		index = binary->getOperand(0);
		peeled = true;
	}
	if (index->getType()->isVectorTy() || index->getType()->getScalarSizeInBits() > 64)
		return false;
	/* Nothing constant under the extension: the index stays as it was, so
	 * the GEP itself serves as the base. */
	variable = peeled ? index : original;
	return true;
}

// Operator covers instructions and constant expressions alike. Address space casts are dropped
// too, so the result may lie in another space than the access; BurstPointer casts it back to the
// space it is given.
Value *StripCasts(Value *pointer)
{
	for (;;)
	{
		auto *cast = dyn_cast<Operator>(pointer);
		if (cast == nullptr ||
		    (cast->getOpcode() != Instruction::BitCast && cast->getOpcode() != Instruction::AddrSpaceCast))
			return pointer;
		pointer = cast->getOperand(0);
	}
}

// The state of one run over one function. Collection fills the records, the Combine methods choose
// the runs, the Emit methods insert bursts and queue the old accesses, and Flush carries the
// queues out. The GEP and cast caches live across all groups, so equal addresses end up as the
// same Value.
class MemOptRun
{
  public:
	MemOptRun(Function &function, FunctionAnalysisManager &analyses, bool perBlock, const APIInfo &api)
		: function(function), crossBlock(!perBlock), aliases(analyses.getResult<AAManager>(function)),
		  loops(analyses.getResult<LoopAnalysis>(function)), tree(analyses.getResult<DominatorTreeAnalysis>(function)),
		  memorySSA(analyses.getResult<MemorySSAAnalysis>(function).getMSSA()),
		  layout(function.getParent()->getDataLayout()),
		  storeErase(0, [this](Value *value) { cache.RemoveErasedPointerFromCache(value); }),
		  loadErase(0, [this](Value *value) { cache.RemoveErasedPointerFromCache(value); }),
		  replacements(0, false, [this](Instruction *value) { cache.RemoveErasedPointerFromCache(value); })
	{
		cache.Init(*function.getParent(), api);
	}

	bool Run();

  private:
	void CollectBlockMemoryAccesses(BasicBlock &block, bool joinable, BlockAccesses &accesses);
	void CloseStoreGroup(RecordMap &open, Value *base, GroupList &groups);
	static void CloseAllStoreGroups(RecordMap &open, GroupList &groups);

	LoadLists EliminateDuplicateLoads(RecordMap &loads);
	LoadInst *FindEarlierDuplicate(const RecordList &list, Value *base, LoadInst *load);
	void CombineBurstLoads(GroupList &groups);
	void CombineLoadGroup(const RecordList &group);
	void EmitLoadRun(const std::vector<LoadInst *> &slots, Value *base, int32_t offset, LoadInst *point);
	void CombineBurstStores(GroupList &groups);
	void CombineStoreGroup(const RecordList &group);
	void EmitStoreRun(const std::vector<StoreInst *> &stores, Value *base, int32_t offset, StoreInst *point);

	std::pair<Value *, int32_t> SplitPointerBaseOffset(Value *pointer);
	Value *GetOrCreateOffsetGep(GetElementPtrInst *gep, ArrayRef<Value *> indices);
	Value *FindCast(Value *value, Type *type, Instruction *at);
	bool ServesAt(Value *value, Instruction *at);
	Value *UnifyBase(Value *base, BaseList &bases);
	bool SameBase(Value *a, Value *b);
	unsigned BaseRank(Value *base);
	void SortKeys(std::vector<BurstKey> &keys);
	Value *BurstPointer(Value *base, int32_t offset, unsigned space, unsigned slots, Instruction *point);
	void Flush();

	Function &function;
	bool crossBlock;
	// Set when an access is removed, merged or replaced, or an address is moved. Creating an
	// address split does not set it, since a split that feeds nothing is erased again at the end
	// of Run.
	bool changed = false;
	AAResults &aliases;
	LoopInfo &loops;
	DominatorTree &tree;
	MemorySSA &memorySSA;
	const DataLayout &layout;
	/* Declared ahead of the queues: their callbacks reach it when they are
	 * destroyed. */
	PointerInfoCache cache;
	InstructionEraseQueue storeErase;
	InstructionEraseQueue loadErase;
	ValueReplacementList replacements;

	// Keyed by the root pointer and the full index list. Several GEPs may share a key, because
	// they can stand in blocks that do not dominate each other.
	std::map<std::pair<Value *, std::vector<Value *>>, SmallVector<WeakVH, 2>> gepCache;
	SmallPtrSet<Value *, 8> scannedRoots;
	DenseMap<Value *, SmallVector<WeakVH, 2>> castCache;
	/* Created address instructions that no burst may end up using. */
	std::vector<WeakVH> created;
	DenseMap<const Value *, unsigned> baseRanks;

	RecordMap crossLoads;
	RecordMap crossStores;
	DenseMap<Value *, MemoryAccess *> crossLastStore;
	GroupList crossStoreGroups;
};

// Collects every block first, then rewrites block by block, and handles the cross-block groups
// last. The order must stay: the memory states asked for during grouping come from a MemorySSA
// that knows nothing of the bursts.
bool MemOptRun::Run()
{
	std::vector<std::unique_ptr<BlockAccesses>> blocks;
	if (crossBlock)
	{
		SmallPtrSet<BasicBlock *, 16> seen;
		SmallPtrSet<BasicBlock *, 16> pending;
		ReversePostOrderTraversal<Function *> order(&function);
		for (BasicBlock *block : order)
		{
			pending.erase(block);
			// pending holds blocks found as successors but not yet visited. If it is empty, no
			// edge from an earlier block leads past this one, so a joinable block dominates every
			// block visited after it. In a diamond A to B and C to D, A and D are joinable; while
			// B or C is visited, another block is still waiting. Loop blocks are left out whatever
			// the set says.
			bool joinable = pending.empty() && loops.getLoopFor(block) == nullptr;
			blocks.push_back(std::make_unique<BlockAccesses>());
			CollectBlockMemoryAccesses(*block, joinable, *blocks.back());
			for (BasicBlock *successor : successors(block))
				if (seen.insert(successor).second)
					pending.insert(successor);
		}
		CloseAllStoreGroups(crossStores, crossStoreGroups);
	}
	else
		for (BasicBlock &block : function)
		{
			blocks.push_back(std::make_unique<BlockAccesses>());
			CollectBlockMemoryAccesses(block, false, *blocks.back());
		}

	for (std::unique_ptr<BlockAccesses> &block : blocks)
	{
		LoadLists lists = EliminateDuplicateLoads(block->loads);
		CombineBurstLoads(lists.global);
		CombineBurstLoads(lists.local);
		CombineBurstLoads(lists.constant);
		CombineBurstStores(block->stores);
		Flush();
	}
	ApplyValueReplacements(replacements);
	if (crossBlock)
	{
		LoadLists lists = EliminateDuplicateLoads(crossLoads);
		CombineBurstLoads(lists.global);
		CombineBurstLoads(lists.local);
		CombineBurstLoads(lists.constant);
		CombineBurstStores(crossStoreGroups);
	}
	// The sweep below tests for addresses without uses, and an address passes only once the loads
	// and stores that used it are gone, so the queues are emptied first.
	Flush();
	/* Address splits that fed no burst leave nothing behind. */
	for (WeakVH &handle : created)
		if (auto *instruction = dyn_cast_or_null<Instruction>(handle))
			if (instruction->use_empty())
				loadErase.Add(instruction);
	EraseQueuedInstructions(loadErase);
	return changed;
}

// Until this runs, a load replaced by a burst still stands beside its extract, and a packed store
// beside its burst. The redirected uses come first, then the erasures, whose callbacks also drop
// the erased values from the pointer cache.
void MemOptRun::Flush()
{
	ApplyValueReplacements(replacements);
	EraseQueuedInstructions(loadErase);
	EraseQueuedInstructions(storeErase);
}

// A base without an open group is no error: callers ask for a base whenever it was stored to
// before, and its group may have been closed since. The list is moved out before the entry is
// erased.
void MemOptRun::CloseStoreGroup(RecordMap &open, Value *base, GroupList &groups)
{
	auto found = open.find(base);
	if (found == open.end())
		return;
	groups.push_back(std::move(found->second));
	open.erase(found);
}

void MemOptRun::CloseAllStoreGroups(RecordMap &open, GroupList &groups)
{
	for (auto &entry : open)
		groups.push_back(std::move(entry.second));
	open.clear();
}

// Walks one block in program order. Loads are only recorded, as their memory state is looked at
// later; stores are grouped on the spot, because a group has to end at the instruction that could
// observe a delayed store.
void MemOptRun::CollectBlockMemoryAccesses(BasicBlock &block, bool joinable, BlockAccesses &accesses)
{
	RecordMap openStores;
	DenseMap<Value *, MemoryAccess *> lastStore;
	for (Instruction &instruction : block)
	{
		if (!instruction.mayReadOrWriteMemory())
			continue;
		if (auto *load = dyn_cast<LoadInst>(&instruction))
		{
			Value *pointer = load->getPointerOperand();
			unsigned space = SpaceOf(pointer);
			if (space == SPACE_PRIVATE)
				continue;
			if (space == SPACE_GLOBAL)
			{
				// A store burst goes where its last store stands, which delays the earlier ones.
				// For store a[0], load a[0], store a[1], the load's defining access is the first
				// store, so the group of a is closed here and a[1] opens a new one; otherwise a[0]
				// would be written after the load that needs it.
				MemoryUseOrDef *access = memorySSA.getMemoryAccess(load);
				MemoryAccess *definition = access != nullptr ? access->getDefiningAccess() : nullptr;
				auto *def = dyn_cast_or_null<MemoryDef>(definition);
				if (def != nullptr && !memorySSA.isLiveOnEntryDef(def) && isa<StoreInst>(def->getMemoryInst()))
				{
					Value *stored =
						cache.GetPointerBaseObject(cast<StoreInst>(def->getMemoryInst())->getPointerOperand());
					if (lastStore.count(stored))
						CloseStoreGroup(openStores, stored, accesses.stores);
					else if (crossBlock && crossLastStore.count(stored))
						CloseStoreGroup(crossStores, stored, crossStoreGroups);
				}
				else if (crossBlock && isa_and_nonnull<MemoryPhi>(definition))
					/* The memory this load sees was merged from several
					 * paths; the stores that reached it may sit in the
					 * open cross-block group of its own base. */
					CloseStoreGroup(crossStores, cache.GetPointerBaseObject(pointer), crossStoreGroups);
			}
			// This test comes after the closing above on purpose: a volatile or atomic load joins
			// no burst, yet it still ends the store group whose result it may read.
			if (!load->isSimple())
				continue;
			if (space == SPACE_GENERIC && cache.sourceKind == API_KIND_OPENCL)
				continue;
			if (space >= FIRST_UNBURST_SPACE)
				continue;
			Value *base = cache.GetPointerBaseObject(pointer);
			// Only spaces 1 and 2 take part across blocks. Other loads stay in their block's own
			// map even when the block is joinable.
			RecordMap &loads =
				joinable && (space == SPACE_GLOBAL || space == SPACE_CONSTANT) ? crossLoads : accesses.loads;
			loads[base].push_back({base, load});
		}
		else if (auto *store = dyn_cast<StoreInst>(&instruction))
		{
			Value *pointer = store->getPointerOperand();
			if (!store->isSimple() || SpaceOf(pointer) != SPACE_GLOBAL ||
			    !IsDwordValueType(store->getValueOperand()->getType()))
				continue;
			Value *base = cache.GetPointerBaseObject(pointer);
			MemoryAccess *access = memorySSA.getMemoryAccess(store);
			// Blocks arrive in reverse post-order and joinable ones dominate what follows, so
			// appending here keeps each cross-block list in program order, which CombineStoreGroup
			// needs to tell the last store to an address.
			if (joinable)
			{
				crossStores[base].push_back({base, store});
				crossLastStore[base] = access;
			}
			else
			{
				/* A store off the joinable path must not be overtaken by
				 * earlier stores of its base that a cross-block burst would
				 * move below it. */
				if (crossBlock)
					CloseStoreGroup(crossStores, base, crossStoreGroups);
				openStores[base].push_back({base, store});
				lastStore[base] = access;
			}
		}
		else if (auto *call = dyn_cast<CallBase>(&instruction))
		{
			// Pointer casts are stripped so that a direct call through a cast callee is still
			// recognised. A declared function with "_image" in its base name leaves the groups
			// open; any other call that may touch memory ends all of them, including an indirect
			// call, for which callee is null.
			auto *callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
			if (callee != nullptr && callee->isDeclaration() &&
			    GetDemangledBaseName(callee->getName(), false).contains("_image"))
				continue;
			CloseAllStoreGroups(openStores, accesses.stores);
			if (crossBlock)
				CloseAllStoreGroups(crossStores, crossStoreGroups);
		}
		else if (isa<AtomicRMWInst>(instruction) || isa<AtomicCmpXchgInst>(instruction))
		{
			/* Other atomics and fences leave the groups open, but stores
			 * moved past an update of their own memory would undo it. */
			Value *base = cache.GetPointerBaseObject(instruction.getOperand(0)); /* the address */
			CloseStoreGroup(openStores, base, accesses.stores);
			if (crossBlock)
				CloseStoreGroup(crossStores, base, crossStoreGroups);
		}
	}
	// What is still open ends with the block, so a group from openStores never reaches beyond it.
	CloseAllStoreGroups(openStores, accesses.stores);
}

// Returns a load already kept in the list that reads the same address and can supply the value, or
// null. The list must hold loads of one memory state only, since nothing here looks for a store
// between the two.
LoadInst *MemOptRun::FindEarlierDuplicate(const RecordList &list, Value *base, LoadInst *load)
{
	Value *pointer = load->getPointerOperand();
	for (const AccessRecord &record : list)
	{
		auto *earlier = dyn_cast_or_null<LoadInst>(record.access);
		if (earlier == nullptr)
			continue;
		Value *earlierPointer = earlier->getPointerOperand();
		bool sameAddress = earlierPointer == pointer;
		// With a size of one byte the question is only whether both pointers start at the same
		// address, whatever the access widths; the type test further down decides whether the
		// value fits.
		if (!sameAddress && record.base == base)
			sameAddress =
				aliases.alias(MemoryLocation(pointer, LocationSize::precise(1)),
			                  MemoryLocation(earlierPointer, LocationSize::precise(1))) == AliasResult::MustAlias;
		if (!sameAddress)
			continue;
		// Within one block the list order already puts the earlier load above. Across blocks the
		// earlier load's block has to dominate, or its value would not exist on every path to this
		// load.
		if (earlier->getParent() != load->getParent() && !tree.dominates(earlier->getParent(), load->getParent()))
			continue;
		// An i32 can serve a float load through a bitcast, but not an i64 load at the same
		// address, which stays a load of its own.
		Type *from = earlier->getType();
		Type *to = load->getType();
		if (from == to || CastInst::isBitCastable(from, to))
			return earlier;
	}
	return nullptr;
}

// Empties the given map into groups that share base object, memory state and space class. Bases
// and states with a single load are dropped at once, as nothing could be joined with them.
LoadLists MemOptRun::EliminateDuplicateLoads(RecordMap &loads)
{
	LoadLists lists;
	for (auto &entry : loads)
	{
		if (entry.second.size() < 2)
			continue;
		// Loads with the same defining access see the same memory, so each can be read at the
		// place of the earliest. For load a[0], store, load a[1], the second load may have the
		// store as its defining access; the two then land in different lists and are not joined.
		MapVector<MemoryAccess *, RecordList> states;
		for (AccessRecord &record : entry.second)
			if (auto *load = dyn_cast_or_null<LoadInst>(record.access))
				if (MemoryUseOrDef *access = memorySSA.getMemoryAccess(load))
					states[access->getDefiningAccess()].push_back(record);
		for (auto &state : states)
		{
			if (state.second.size() < 2)
				continue;
			RecordList global, local, constant;
			for (AccessRecord &record : state.second)
			{
				// A plain cast is enough: null records were filtered out when the states were
				// filled, and since then loads were only queued for erasure, not erased.
				auto *load = cast<LoadInst>(record.access);
				RecordList *list = nullptr;
				switch (load->getPointerAddressSpace())
				{
				case SPACE_GLOBAL:
				case SPACE_GLOBAL_ALIAS:
					list = &global;
					break;
				case SPACE_LOCAL:
					list = &local;
					break;
				case SPACE_CONSTANT:
					list = &constant;
					break;
				default:
					/* Generic loads of shader modules see no duplicate
					 * removal and no burst. */
					continue;
				}
				// In per-block mode duplicates stay in the list, and CombineLoadGroup merges those
				// dword loads that split to the same base and offset.
				if (crossBlock)
					if (LoadInst *earlier = FindEarlierDuplicate(*list, record.base, load))
					{
						Value *replacement = earlier;
						if (earlier->getType() != load->getType())
							replacement = new BitCastInst(earlier, load->getType(), "DupLoadCoerce", load);
						load->replaceAllUsesWith(replacement);
						loadErase.Add(load);
						changed = true;
						continue;
					}
				list->push_back(record);
			}
			if (!global.empty())
				lists.global.push_back(std::move(global));
			if (!local.empty())
				lists.local.push_back(std::move(local));
			if (!constant.empty())
				lists.constant.push_back(std::move(constant));
		}
	}
	loads.clear();
	return lists;
}

// Tells whether the value can be used at the given instruction, moving it up if that is what it
// takes. A burst goes to its first load while the base address may have been built for a later
// one, so this is often the case. A move counts as a change even when the hoist as a whole fails.
bool MemOptRun::ServesAt(Value *value, Instruction *at)
{
	auto *instruction = dyn_cast<Instruction>(value);
	if (instruction == nullptr || tree.dominates(instruction, at))
		return true;
	bool moved = false;
	bool hoisted = HoistBefore(instruction, at, &tree, &moved);
	changed |= moved;
	return hoisted;
}

// Reuses a bitcast of the value to the wanted type if one can serve at the given place, looking at
// remembered casts before the use list. Null means the caller has to create one.
Value *MemOptRun::FindCast(Value *value, Type *type, Instruction *at)
{
	SmallVector<WeakVH, 2> &casts = castCache[value];
	for (WeakVH &handle : casts)
		if (handle != nullptr && handle->getType() == type && ServesAt(handle, at))
			return handle;
	for (User *user : value->users())
		if (auto *cast = dyn_cast<BitCastInst>(user))
			if (cast->getType() == type && cast->getFunction() == &function && ServesAt(cast, at))
			{
				casts.push_back(cast);
				return cast;
			}
	return nullptr;
}

// Yields root plus the given indices, in the type of the GEP it is split from and usable at that
// GEP. Reusing one instruction for equal index lists is what lets accesses such as p[i+1] and
// p[i+2] meet on one base by pointer identity.
Value *MemOptRun::GetOrCreateOffsetGep(GetElementPtrInst *gep, ArrayRef<Value *> indices)
{
	Value *root = gep->getPointerOperand();
	Type *source = gep->getSourceElementType();
	/* The GEPs already on the root enter the cache once, by their index
	 * lists, so a root with many users is not searched for every split. */
	if (scannedRoots.insert(root).second)
		for (User *user : root->users())
			if (auto *other = dyn_cast<GetElementPtrInst>(user))
				if (other->getPointerOperand() == root && other->getFunction() == &function)
					gepCache[{root, std::vector<Value *>(other->idx_begin(), other->idx_end())}].push_back(other);
	SmallVector<WeakVH, 2> &known = gepCache[{root, std::vector<Value *>(indices.begin(), indices.end())}];
	for (WeakVH &handle : known)
	{
		auto *found = dyn_cast_or_null<GetElementPtrInst>(handle);
		// The key does not hold the source element type, and equal indices over another type mean
		// another address: index 1 is byte 4 over i32 but byte 8 over i64. The root is checked
		// again because replacements may have changed the operand since the GEP was cached.
		if (found == nullptr || found->getPointerOperand() != root || found->getSourceElementType() != source ||
		    !ServesAt(found, gep))
			continue;
		if (found->getType() == gep->getType())
			return found;
		if (Value *cast = FindCast(found, gep->getType(), gep))
			return cast;
		auto *cast = CastInst::CreatePointerCast(found, gep->getType(), "BitCastUsedGep", gep);
		castCache[found].push_back(cast);
		created.push_back(cast);
		return cast;
	}
	auto *offsets = GetElementPtrInst::Create(source, root, indices, "ExtractedOffsets", gep);
	known.push_back(offsets);
	created.push_back(offsets);
	if (offsets->getType() == gep->getType())
		return offsets;
	auto *cast = CastInst::CreatePointerCast(offsets, gep->getType(), "BitCastBurstGep", gep);
	castCache[offsets].push_back(cast);
	created.push_back(cast);
	return cast;
}

// Splits an address into a base and a dword offset. For a GEP over float with index add(%i, 3),
// the constant part is 12 bytes, giving the base p + %i and offset 3. For {i32, [4 x i32]} with
// indices 0, 1, 2 the sum is 8 / 4 + 4 / 4 + 0 = 3 on p itself. A null base means the access takes
// part in no burst.
std::pair<Value *, int32_t> MemOptRun::SplitPointerBaseOffset(Value *pointer)
{
	const std::pair<Value *, int32_t> failed(nullptr, 0);
	int64_t total = 0;
	/* Chained GEPs are walked in a loop: unrolled pointer walks nest
	 * deeper than a recursion could. */
	for (Value *current = StripCasts(pointer);; current = StripCasts(current))
	{
		auto *step = dyn_cast<GEPOperator>(current);
		if (step == nullptr)
			return {current, static_cast<int32_t>(total)};
		if (step->getNumIndices() == 0)
		{
			current = step->getPointerOperand();
			continue;
		}
		SmallVector<Value *, 4> indices(step->idx_begin(), step->idx_end());
		SmallVector<int64_t, 4> weights;
		SmallVector<StructType *, 4> structs;
		for (gep_type_iterator it = gep_type_begin(step), end = gep_type_end(step); it != end; ++it)
		{
			StructType *record = it.getStructTypeOrNull();
			structs.push_back(record);
			weights.push_back(record != nullptr
			                      ? 0
			                      : static_cast<int64_t>(cache.addressSpaceInfo.GetTypeAllocSize(it.getIndexedType())));
		}
		auto *instruction = dyn_cast<GetElementPtrInst>(step);
		int64_t sum = 0;
		// The indices are read from the last to the first, so all constants to the right of the
		// first variable index are gathered in sum. Everything left of that index stays unread and
		// goes into the new GEP unchanged.
		for (size_t position = indices.size(); position-- > 0;)
		{
			Value *variable = nullptr;
			int64_t constant = 0;
			int64_t bytes = 0;
			bool evaluated;
			if (structs[position] != nullptr)
			{
				auto *field = cast<ConstantInt>(indices[position]);
				bytes = static_cast<int64_t>(
					layout.getStructLayout(structs[position])->getElementOffset(field->getZExtValue()));
				evaluated = true;
			}
			else
			{
				evaluated = EvaluateIndex(indices[position], layout, variable, constant);
				if (evaluated && __builtin_mul_overflow(constant, weights[position], &bytes))
					return failed;
			}
			// An index that cannot be split becomes part of the base. If it is the last one,
			// nothing was gathered from this GEP, which then is the base itself; otherwise the
			// base is the prefix up to and including it, and sum holds what came after. In the
			// first return sum is left out, as the address of current already includes it.
			if (!evaluated || (variable != nullptr && instruction == nullptr))
			{
				/* A constant expression cannot take a GEP of its own: it
				 * is its own base. */
				if (position + 1 == indices.size() || instruction == nullptr)
					return {current, static_cast<int32_t>(total)};
				Value *prefix = GetOrCreateOffsetGep(
					instruction, ArrayRef<Value *>(indices.begin(), indices.begin() + position + 1));
				total += sum;
				if (total < INT32_MIN || total > INT32_MAX)
					return failed;
				return {prefix, static_cast<int32_t>(total)};
			}
			// Each constant part must be whole dwords by itself: index 6 over i8 gives 6 bytes and
			// fails. Negative offsets are fine, -8 bytes being -2 dwords.
			if (bytes % 4 != 0)
				return failed;
			sum += bytes / 4;
			if (sum < INT32_MIN || sum > INT32_MAX)
				return failed;
			if (variable != nullptr)
			{
				// The variable part replaces the whole index and the indices behind it are
				// dropped, as their bytes are now in the offset.
				SmallVector<Value *, 4> list(indices.begin(), indices.begin() + position);
				list.push_back(variable);
				total += sum;
				if (total < INT32_MIN || total > INT32_MAX)
					return failed;
				return {GetOrCreateOffsetGep(instruction, list), static_cast<int32_t>(total)};
			}
		}
		total += sum;
		if (total < INT32_MIN || total > INT32_MAX)
			return failed;
		current = step->getPointerOperand();
	}
}

// Ranks are dealt on first request, 0, 1, 2 and so on, and last for the whole run. Callers must
// request them in order of appearance before sorting, or the comparator would deal them in
// whatever order the sort compares.
unsigned MemOptRun::BaseRank(Value *base)
{
	return baseRanks.try_emplace(base, static_cast<unsigned>(baseRanks.size())).first->second;
}

// Two different pointers count as one base only if they share the underlying object and alias
// analysis proves the same address. The cheap object test spares most of the alias queries.
bool MemOptRun::SameBase(Value *a, Value *b)
{
	if (a == b)
		return true;
	Value *objectA = cache.GetPointerBaseObject(a);
	return objectA != nullptr && objectA == cache.GetPointerBaseObject(b) &&
	       aliases.alias(MemoryLocation(a, LocationSize::precise(4)), MemoryLocation(b, LocationSize::precise(4))) ==
	           AliasResult::MustAlias;
}

// Returns the accepted base that stands for this address, or accepts the given one. Keys then
// carry one pointer per address, which the maps of the Combine methods need to recognise a
// repeated address.
Value *MemOptRun::UnifyBase(Value *base, BaseList &bases)
{
	if (bases.known.count(base))
		return base;
	/* The alias questions go to the latest few bases only: a group with
	 * many variable addresses would otherwise ask for every pair. */
	size_t asked = 0;
	for (auto it = bases.order.rbegin(); it != bases.order.rend() && asked < MAX_BASES_ASKED; ++it, ++asked)
		if (SameBase(*it, base))
			return *it;
	bases.known.insert(base);
	bases.order.push_back(base);
	return base;
}

// Keys of one base end up side by side with rising offsets, so a single forward pass can build the
// runs.
void MemOptRun::SortKeys(std::vector<BurstKey> &keys)
{
	std::stable_sort(keys.begin(), keys.end(),
	                 [this](const BurstKey &a, const BurstKey &b)
	                 {
						 unsigned rankA = BaseRank(a.base);
						 unsigned rankB = BaseRank(b.base);
						 return rankA != rankB ? rankA < rankB : a.offset < b.offset;
					 });
}

// Builds the address of an array of slots dwords before the given instruction. Base p with offset
// 3 and 4 slots becomes p as an i32 pointer, stepped by 3, then cast to a pointer to [4 x i32].
Value *MemOptRun::BurstPointer(Value *base, int32_t offset, unsigned space, unsigned slots, Instruction *point)
{
	Type *int32 = Type::getInt32Ty(function.getContext());
	PointerType *wordPointer = PointerType::get(int32, space);
	if (base->getType() != wordPointer)
		base = CastInst::CreatePointerCast(base, wordPointer, "castBurstBase", point);
	if (offset != 0)
		base = GetElementPtrInst::Create(int32, base, ConstantInt::get(int32, offset, true), "offsetBurst", point);
	return CastInst::CreatePointerCast(base, PointerType::get(ArrayType::get(int32, slots), space), "castBurst", point);
}

/* The burst covers accesses of several types: the type-based alias tags of
 * one of them would misdescribe the others. */
void CopyBurstMetadata(Instruction *source, Instruction *burst)
{
	CopyInstructionMetadata(source, burst);
	burst->setMetadata(LLVMContext::MD_tbaa, nullptr);
	burst->setMetadata(LLVMContext::MD_tbaa_struct, nullptr);
	// Range metadata describes an integer result, while a load burst yields an array.
	burst->setMetadata(LLVMContext::MD_range, nullptr);
}

void MemOptRun::CombineBurstLoads(GroupList &groups)
{
	for (const RecordList &group : groups)
		if (group.size() >= 2)
			CombineLoadGroup(group);
	groups.clear();
}

// Turns one group into keys with one load each, sorts them, and cuts the sorted list into runs of
// neighbouring dwords. A load that is skipped here simply stays as it is.
void MemOptRun::CombineLoadGroup(const RecordList &group)
{
	std::vector<BurstKey> keys;
	BaseList bases;
	DenseMap<std::pair<Value *, int32_t>, LoadInst *> taken;
	DenseMap<LoadInst *, unsigned> positions;
	for (const AccessRecord &record : group)
	{
		auto *load = dyn_cast_or_null<LoadInst>(record.access);
		if (load == nullptr)
			continue;
		if (load->use_empty())
		{
			loadErase.Add(load);
			changed = true;
			continue;
		}
		Value *pointer = load->getPointerOperand();
		Value *object = record.base;
		if (!IsDwordValueType(load->getType()) || load->getAlign().value() < 4)
			continue;
		// Constant-space loads are taken only when the base object is an argument or not itself a
		// constant-space pointer; others, such as reads of a module-level constant array, stay
		// single.
		if (SpaceOf(pointer) == SPACE_CONSTANT && object != nullptr && !isa<Argument>(object) &&
		    object->getType()->isPointerTy() && SpaceOf(object) == SPACE_CONSTANT)
			continue;
		auto [base, offset] = SplitPointerBaseOffset(pointer);
		if (base == nullptr)
			continue;
		base = UnifyBase(base, bases);
		auto found = taken.find({base, offset});
		if (found != taken.end())
		{
			LoadInst *earlier = found->second;
			// If the earlier load does not dominate, its value cannot be used here. The address is
			// already taken, so this load gets no key and remains on its own.
			if (!tree.dominates(earlier, load))
				continue;
			Value *replacement = earlier;
			if (earlier->getType() != load->getType())
			{
				auto *cast = CastInst::CreateBitOrPointerCast(earlier, load->getType(), "MemOptPassCast", load);
				CopyInstructionMetadata(load, cast);
				replacement = cast;
			}
			load->replaceAllUsesWith(replacement);
			loadErase.Add(load);
			changed = true;
			continue;
		}
		taken[{base, offset}] = load;
		keys.push_back({base, offset});
		// C++17 evaluates the right side before the subscript inserts the entry, so the first load
		// gets position 0.
		positions[load] = static_cast<unsigned>(positions.size());
	}
	for (const BurstKey &key : keys)
		BaseRank(key.base);
	SortKeys(keys);

	BasicBlock *entry = &function.getEntryBlock();
	// Each round takes one run. Offsets 0, 1 and 4 give gap 0 and then gap 4 - (0 + 2) = 2: two
	// empty slots are added and the burst has 5. In local memory the same gap makes used + gap
	// reach the limit of 4, so the run ends after offset 1 and offset 4 starts the next.
	for (size_t first = 0; first < keys.size();)
	{
		const BurstKey &start = keys[first];
		LoadInst *head = taken[{start.base, start.offset}];
		unsigned limit = head->getPointerAddressSpace() == SPACE_LOCAL ? LOCAL_BURST_SLOTS : BURST_SLOTS;
		std::vector<LoadInst *> slots = {head};
		unsigned holes = 0;
		size_t next = first + 1;
		for (; next < keys.size() && slots.size() < limit; ++next)
		{
			const BurstKey &key = keys[next];
			LoadInst *load = taken[{key.base, key.offset}];
			if (!SameBase(key.base, start.base))
				break;
			BasicBlock *a = load->getParent();
			BasicBlock *b = head->getParent();
			// Loads from different blocks may share a burst only if one block dominates the other;
			// on sibling paths no load could stand in for both. The entry block dominates
			// everything, so it needs no query.
			if (a != b && a != entry && b != entry)
			{
				BasicBlock *common = tree.findNearestCommonDominator(a, b);
				if (common != a && common != b)
					break;
			}
			int64_t used = static_cast<int64_t>(slots.size());
			int64_t gap = static_cast<int64_t>(key.offset) - (start.offset + used);
			// holes adds up over the whole run, so several small gaps count together. A negative
			// gap arises when two bases prove equal here although UnifyBase kept them apart, since
			// offsets rise only within one rank.
			if (gap < 0 || (gap > 0 && (holes + gap > MAX_BURST_HOLES || used + gap >= limit)))
				break;
			slots.insert(slots.end(), static_cast<size_t>(gap), nullptr);
			holes += static_cast<unsigned>(gap);
			slots.push_back(load);
		}
		first = next;
		if (slots.size() < 2)
			continue;
		// The slots are in address order, so the first load in program order has to be searched
		// for. With dominance this is only a candidate; EmitLoadRun checks it against every load
		// and gives up if one is not dominated.
		LoadInst *point = slots.front();
		for (LoadInst *load : slots)
			if (load != nullptr)
			{
				if (crossBlock ? !tree.dominates(point, load) : positions[load] < positions[point])
					point = load;
			}
		EmitLoadRun(slots, start.base, start.offset, point);
	}
}

void MemOptRun::EmitLoadRun(const std::vector<LoadInst *> &slots, Value *base, int32_t offset, LoadInst *point)
{
	for (LoadInst *load : slots)
		if (load != nullptr && load != point && !tree.dominates(point, load))
			return;
	if (!ServesAt(base, point))
		return;
	changed = true;
	LoadInst *head = slots.front();
	unsigned space = head->getPointerAddressSpace();
	Value *address = BurstPointer(base, offset, space, static_cast<unsigned>(slots.size()), point);
	// The burst begins at the head's address, so the head's alignment is the one that holds for
	// it, wherever in the run the insertion point came from.
	auto *burst = new LoadInst(cast<PointerType>(address->getType())->getPointerElementType(), address, "burstLoad",
	                           false, head->getAlign(), point);
	CopyBurstMetadata(head, burst);
	for (unsigned slot = 0; slot < slots.size(); ++slot)
	{
		LoadInst *load = slots[slot];
		if (load == nullptr)
			continue;
		// The slot number is the dword's distance from the head, holes included: with offsets 0, 1
		// and 4 the last load takes element 4. The extract sits at the old load, which the burst
		// dominates.
		Value *value = ExtractValueInst::Create(burst, {slot}, "", load);
		if (value->getType() != load->getType())
			value = new BitCastInst(value, load->getType(), "", load);
		replacements.Add(load, value);
	}
}

void MemOptRun::CombineBurstStores(GroupList &groups)
{
	for (const RecordList &group : groups)
		if (group.size() >= 2)
			CombineStoreGroup(group);
	groups.clear();
}

// Like CombineLoadGroup, but read backwards and without holes, and the burst goes to the last
// store of the run instead of the first.
void MemOptRun::CombineStoreGroup(const RecordList &group)
{
	std::vector<BurstKey> keys;
	BaseList bases;
	/* One store per address: the last in program order, whose value is
	 * what memory holds after the group. The earlier ones stay where they
	 * are; a burst placed at or after the last store overwrites them as
	 * the program would. */
	DenseMap<std::pair<Value *, int32_t>, StoreInst *> latest;
	DenseMap<StoreInst *, unsigned> positions;
	for (size_t index = group.size(); index-- > 0;)
	{
		auto *store = dyn_cast_or_null<StoreInst>(group[index].access);
		if (store == nullptr)
			continue;
		auto [base, offset] = SplitPointerBaseOffset(store->getPointerOperand());
		if (base == nullptr)
			continue;
		base = UnifyBase(base, bases);
		// Insertion fails for an address already seen, which in this direction means a later
		// store. With a[0] = x, a[1] = y, a[0] = z, the keys keep z and y, and the burst lands at
		// the store of z, after x.
		if (!latest.try_emplace({base, offset}, store).second)
			continue;
		keys.push_back({base, offset});
		positions[store] = static_cast<unsigned>(index);
	}
	/* Bases rank by their first store in program order. */
	std::reverse(keys.begin(), keys.end());
	for (const BurstKey &key : keys)
		BaseRank(key.base);
	SortKeys(keys);

	for (size_t first = 0; first < keys.size();)
	{
		const BurstKey &start = keys[first];
		StoreInst *head = latest[{start.base, start.offset}];
		unsigned limit = SpaceOf(start.base) == SPACE_LOCAL ? LOCAL_BURST_SLOTS : BURST_SLOTS;
		std::vector<StoreInst *> stores = {head};
		size_t next = first + 1;
		for (; next < keys.size() && stores.size() < limit; ++next)
		{
			const BurstKey &key = keys[next];
			// Offsets must follow without a gap, because a burst writes every slot and a hole
			// would overwrite memory the program did not store to. Offsets 0, 1 and 3 give a burst
			// of two and leave the third store alone.
			if (!SameBase(key.base, start.base) ||
			    static_cast<int64_t>(key.offset) != start.offset + static_cast<int64_t>(stores.size()))
				break;
			stores.push_back(latest[{key.base, key.offset}]);
		}
		first = next;
		if (stores.size() < 2)
			continue;
		// The list is in address order, so the store at the highest address need not be the last
		// one executed; the loop moves the point down to it.
		StoreInst *point = stores.back();
		for (StoreInst *store : stores)
			if (crossBlock ? tree.dominates(point, store) : positions[store] > positions[point])
				point = store;
		EmitStoreRun(stores, start.base, start.offset, point);
	}
}

void MemOptRun::EmitStoreRun(const std::vector<StoreInst *> &stores, Value *base, int32_t offset, StoreInst *point)
{
	/* Every stored value must be available where the burst goes. */
	for (StoreInst *store : stores)
		if (store != point && !tree.dominates(store, point))
			return;
	if (!ServesAt(base, point))
		return;
	changed = true;
	Type *int32 = Type::getInt32Ty(function.getContext());
	unsigned count = static_cast<unsigned>(stores.size());
	// The loop below fills every slot, so nothing of the undefined start value is left in what is
	// stored.
	Value *packed = UndefValue::get(ArrayType::get(int32, count));
	for (unsigned slot = 0; slot < count; ++slot)
	{
		Value *value = stores[slot]->getValueOperand();
		if (value->getType() != int32)
			value = new BitCastInst(value, int32, "", point);
		packed = InsertValueInst::Create(packed, value, {slot}, "BurstPack", point);
	}
	Value *address = BurstPointer(base, offset, point->getPointerAddressSpace(), count, point);
	auto *burst = new StoreInst(packed, address, false, stores.front()->getAlign(), point);
	CopyBurstMetadata(stores.front(), burst);
	for (StoreInst *store : stores)
		storeErase.Add(store);
}

} // namespace

PreservedAnalyses MemOptPass::run(Function &function, FunctionAnalysisManager &analyses)
{
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	Module &module = *function.getParent();
	uint32_t kind = GetModuleSourceKind(module);
	/* Modules of other sources carry none of the facts the grouping
	 * relies on. */
	if (kind != API_KIND_OPENCL && kind != API_KIND_GLSL && kind != API_KIND_SPIRV)
		return PreservedAnalyses::all();
	/* The entry-point information is read from the module's metadata, as
	 * the API analysis reads it. */
	std::unique_ptr<APIInfo> api = BuildAPIInfo(module);
	MemOptRun run(function, analyses, perBlock, *api);
	if (!run.Run())
		return PreservedAnalyses::all();
	// Instructions were added, moved or erased but no block or edge was touched, so the dominator
	// tree and loops still hold. MemorySSA is left out because it does not know the new accesses.
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<DominatorTreeAnalysis>();
	preserved.preserve<LoopAnalysis>();
	return preserved;
}
