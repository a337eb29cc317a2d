/*
 * Three-element vector access repair. A wide load of the slot becomes a
 * three-element load widened by a shuffle (the extra lanes undefined); a
 * wide store keeps its first three lanes. Volatile and atomic accesses keep
 * their form. After a change only the control-flow analyses stay valid: the
 * erased accesses may be held by cached memory analyses.
 */
#include "passes/remove_pointer_casts.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/ir_rewrite.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

// Wider vector accesses to three-element allocas are rewritten as three-element accesses on the
// alloca itself. The pass collects the slots from the entry block, and RepairSlot gathers the
// loads and stores reached through bit-casts of each, then replaces the loads before the stores.
// Replaced instructions go into one queue shared by all slots and are erased together at the end,
// so the collected lists stay usable until then.
static const unsigned SLOT_ELEMENTS = 3;
static const uint64_t NARROW_STORE_ALIGNMENT = 4;

// The element type must match exactly: for a slot of three floats, four floats qualify but four
// 32-bit integers do not.
static bool IsWideVectorOf(Type *type, Type *element)
{
	auto *vector = dyn_cast<FixedVectorType>(type);
	return vector != nullptr && vector->getElementType() == element && vector->getNumElements() > SLOT_ELEMENTS;
}

static bool StartsWithFirstLanes(ArrayRef<int> mask)
{
	if (mask.size() < SLOT_ELEMENTS)
		return false;
	for (unsigned i = 0; i < SLOT_ELEMENTS; ++i)
		if (mask[i] != int(i))
			return false;
	return true;
}

static bool RepairSlot(AllocaInst *slot, InstructionEraseQueue &queue)
{
	auto *slotType = cast<FixedVectorType>(slot->getAllocatedType());
	Type *element = slotType->getElementType();
	const DataLayout &layout = slot->getModule()->getDataLayout();

	SmallVector<Value *, 4> pointers = {slot};
	SmallVector<LoadInst *, 4> loads;
	SmallVector<StoreInst *, 4> stores;
	// The list grows while it is walked, so casts of casts are reached too; an index stays valid
	// when the vector reallocates.
	for (size_t i = 0; i < pointers.size(); ++i)
	{
		for (User *user : pointers[i]->users())
		{
			if (auto *cast = dyn_cast<BitCastInst>(user))
				pointers.push_back(cast);
			else if (auto *store = dyn_cast<StoreInst>(user))
			{
				// A store that has the pointer as its value writes the address elsewhere and is no
				// access to the slot.
				if (store->getPointerOperand() == pointers[i])
					stores.push_back(store);
			}
			else if (auto *load = dyn_cast<LoadInst>(user))
				loads.push_back(load);
		}
	}

	bool changed = false;
	for (LoadInst *load : loads)
	{
		if (!IsWideVectorOf(load->getType(), element) || !load->isSimple())
			continue;
		IRBuilder<> builder(load);
		LoadInst *narrow = builder.CreateAlignedLoad(slotType, slot, layout.getABITypeAlign(slotType));
		SmallVector<int, 16> mask;
		unsigned lanes = cast<FixedVectorType>(load->getType())->getNumElements();
		// Index 3 selects the first lane of the undef operand. Four lanes give the mask 0, 1, 2,
		// 3, and eight give 0, 1, 2 and then 3 five times.
		for (unsigned i = 0; i < lanes; ++i)
			mask.push_back(int(std::min(i, SLOT_ELEMENTS)));
		Value *wide = builder.CreateShuffleVector(narrow, UndefValue::get(slotType), mask);
		if (wide->getType() != load->getType())
			wide = builder.CreateBitCast(wide, load->getType());
		load->replaceAllUsesWith(wide);
		CopyInstructionMetadata(load, narrow);
		queue.Add(load);
		changed = true;
	}
	for (StoreInst *store : stores)
	{
		Value *wide = store->getValueOperand();
		if (!IsWideVectorOf(wide->getType(), element) || !store->isSimple())
			continue;
		IRBuilder<> builder(store);
		Value *narrow = nullptr;
		auto *shuffle = dyn_cast<ShuffleVectorInst>(wide);
		// If the wide value was itself widened from three elements, its source is stored directly.
		// This includes the shuffles made for loads above, so a copy through a wide load needs no
		// second shuffle.
		if (shuffle != nullptr && shuffle->getOperand(0)->getType() == slotType &&
		    StartsWithFirstLanes(shuffle->getShuffleMask()))
			narrow = shuffle->getOperand(0);
		else
			narrow = builder.CreateShuffleVector(wide, UndefValue::get(wide->getType()), ArrayRef<int>{0, 1, 2});
		// The alignment is capped at 4 and never exceeds the slot's own: a slot aligned to 16
		// gives 4, one aligned to 2 gives 2.
		Align alignment = std::min(Align(NARROW_STORE_ALIGNMENT), slot->getAlign());
		StoreInst *replacement = builder.CreateAlignedStore(narrow, slot, alignment);
		CopyInstructionMetadata(store, replacement);
		queue.Add(store);
		changed = true;
	}
	return changed;
}

PreservedAnalyses RemovePointerCastsPass::run(Function &function, FunctionAnalysisManager &)
{
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	SmallVector<AllocaInst *, 2> slots;
	for (Instruction &instruction : function.getEntryBlock())
	{
		auto *slot = dyn_cast<AllocaInst>(&instruction);
		if (slot == nullptr || slot->isArrayAllocation())
			continue;
		auto *vector = dyn_cast<FixedVectorType>(slot->getAllocatedType());
		if (vector != nullptr && vector->getNumElements() == SLOT_ELEMENTS)
			slots.push_back(slot);
	}
	InstructionEraseQueue queue;
	bool changed = false;
	// The compound assignment calls RepairSlot for each slot, even after one has already reported
	// a change.
	for (auto at = slots.rbegin(); at != slots.rend(); ++at)
		changed |= RepairSlot(*at, queue);
	EraseQueuedInstructions(queue);
	return PreservedAfterInstructionRewrite(changed);
}
