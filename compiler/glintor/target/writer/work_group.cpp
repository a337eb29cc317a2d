/*
 * Work-group sequences: the barrier, whose form depends on whether a
 * work-group can span more than one block of 128 invocations, and the
 * work-item sizes, which differ for the last work-group of a range when
 * work-groups may be non-uniform.
 */
#include "target/writer/glintor_writer.h"

namespace
{

/* Invocations that run together in one block. */
constexpr uint32_t INVOCATIONS_PER_BLOCK = 128;
/* The fence-flags bit that asks for a global memory fence. */
constexpr uint32_t FENCE_FLAG_GLOBAL = 2;
constexpr uint32_t BARRIER_GLOBAL_FENCE_FLAG = 0x200000;

} // namespace

void GlintorWriter::SetRequiredWorkGroupSize(uint32_t x, uint32_t y, uint32_t z)
{
	requiredWorkGroupSize[0] = x;
	requiredWorkGroupSize[1] = y;
	requiredWorkGroupSize[2] = z;
}

// The product is 0 when any dimension is 0, which the callers take to mean that the size is not
// fixed. The cast makes the multiplication 64 bits wide: 65536 x 65536 x 1 would wrap to 0 in 32
// bits and look unset.
uint64_t GlintorWriter::RequiredWorkGroupSizeProduct() const
{
	return (uint64_t)requiredWorkGroupSize[0] * requiredWorkGroupSize[1] * requiredWorkGroupSize[2];
}

// With an unknown size both forms are emitted and a work-item slot picks one at run time.
// Otherwise the size decides now: 128 invocations fit one block and need only the local fence, 129
// need the full barrier. Returns the closing ENDIF record.
UniflexInstructionRecord *GlintorWriter::EmitBarrier(const UniflexRegisterDesc *fenceFlags)
{
	uint64_t invocations = RequiredWorkGroupSizeProduct();
	if (invocations == 0)
	{
		AddIfNZBit(GetWorkItemSlot(WORK_ITEM_SLOT_SPANS_BLOCKS));
		AddBarrier();
		currentList->AddWithoutOperands(UFOP_ELSE);
		currentList->AddWithoutOperands(UFOP_FENCE_L);
		currentList->AddWithoutOperands(UFOP_ENDIF);
	}
	else if (invocations > INVOCATIONS_PER_BLOCK)
	{
		AddBarrier();
	}
	else
	{
		currentList->AddWithoutOperands(UFOP_FENCE_L);
	}
	const UniflexRegisterDesc *global = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// The flags are a register, so the test belongs to the emitted program: flags of 3 leave 2 and
	// run the global fence, flags of 1 leave 0 and skip it.
	AddAnd(fenceFlags, GetImmediateRegister(FENCE_FLAG_GLOBAL, UF_REGFORMAT_U32))->dest = global;
	AddIfNZBit(global);
	UniflexInstructionRecord *fence =
		currentList->AddWithoutOperands(UFOP_FENCE, MEMORY_ORDER_RELEASE, MEMORY_SCOPE_WORK_GROUP);
	fence->flags |= BARRIER_GLOBAL_FENCE_FLAG;
	return currentList->AddWithoutOperands(UFOP_ENDIF);
}

// Gives 1 or 0 in a register. With uniform work-groups the answer is a constant 0, since no group
// then needs a different size.
const UniflexRegisterDesc *GlintorWriter::GetIsLastWorkGroup(uint32_t dimension)
{
	if (!settings.nonUniformWorkGroups || dimension > 2)
	{
		return GetImmediateRegister(0, UF_REGFORMAT_U32);
	}
	const UniflexRegisterDesc *last = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddSub(GetWorkItemSlot(WORK_ITEM_SLOT_GROUP_COUNT + dimension), GetImmediateRegister(1, UF_REGFORMAT_U32))->dest =
		last;
	// The id is compared with the count less one: of 3 groups, id 2 matches. The conditional move
	// then turns the comparison result into exactly 1 or 0.
	AppendInstruction(UFOP_SETBEQ, {last, GetWorkItemSlot(WORK_ITEM_SLOT_GROUP_ID + dimension)})->dest = last;
	AddMovCBit(last, GetImmediateRegister(1, UF_REGFORMAT_U32), GetImmediateRegister(0, UF_REGFORMAT_U32))->dest = last;
	return last;
}

// Dimensions past the third have size 1. For a range of 100 split into groups of 64, the last
// group takes its size of 36 from its own slot and the other takes 64.
const UniflexRegisterDesc *GlintorWriter::GetLocalSize(uint32_t dimension)
{
	if (dimension > 2)
	{
		return GetImmediateRegister(1, UF_REGFORMAT_U32);
	}
	if (!settings.nonUniformWorkGroups)
	{
		return GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_SIZE + dimension);
	}
	const UniflexRegisterDesc *size = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddMovCBit(GetIsLastWorkGroup(dimension), GetWorkItemSlot(WORK_ITEM_SLOT_LAST_LOCAL_SIZE + dimension),
	           GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_SIZE + dimension))
		->dest = size;
	return size;
}

// Counts the 128-invocation blocks a work-group fills, rounded up. Non-uniform groups must compute
// it at run time even when a required size is set, since the last group may be smaller.
const UniflexRegisterDesc *GlintorWriter::GetWorkGroupSlotCount()
{
	if (settings.nonUniformWorkGroups)
	{
		const UniflexRegisterDesc *count = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		const UniflexRegisterDesc *x = GetLocalSize(0);
		const UniflexRegisterDesc *y = GetLocalSize(1);
		const UniflexRegisterDesc *z = GetLocalSize(2);
		AddMul(x, y)->dest = count;
		AddMul(count, z)->dest = count;
		// Adding 127 before the division rounds up: 300 invocations give 427 / 128, which is 3
		// slots.
		AddAdd(count, GetImmediateRegister(INVOCATIONS_PER_BLOCK - 1, UF_REGFORMAT_U32))->dest = count;
		AppendInstruction(UFOP_DIV, {count, GetImmediateRegister(INVOCATIONS_PER_BLOCK, UF_REGFORMAT_U32)})->dest =
			count;
		return count;
	}
	uint64_t invocations = RequiredWorkGroupSizeProduct();
	if (invocations != 0)
	{
		return GetImmediateRegister((uint32_t)((invocations + INVOCATIONS_PER_BLOCK - 1) / INVOCATIONS_PER_BLOCK),
		                            UF_REGFORMAT_U32);
	}
	return GetWorkItemSlot(WORK_ITEM_SLOT_BLOCK_COUNT);
}

// Flattens the local id with x varying fastest, then divides by 128 to find the block. In an 8 x 8
// x 4 group, id (3, 2, 2) gives 8 * 2 + 2 = 18, then 8 * 18 + 3 = 147, which lies in slot 1.
const UniflexRegisterDesc *GlintorWriter::GetFlatLocalSlotIndex()
{
	const UniflexRegisterDesc *flat = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddMad(GetLocalSize(1), GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID + 2), GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID + 1))
		->dest = flat;
	AddMad(GetLocalSize(0), flat, GetWorkItemSlot(WORK_ITEM_SLOT_LOCAL_ID))->dest = flat;
	// The division is done in floating point and moved back to an integer register. Single
	// precision holds integers exactly up to 2^24, and dividing by a power of two adds no
	// rounding.
	const UniflexRegisterDesc *dividend = NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
	const UniflexRegisterDesc *divisor = NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
	EmitMove(flat, 0, 0)->dest = dividend;
	EmitMove(GetImmediateRegister(INVOCATIONS_PER_BLOCK, UF_REGFORMAT_U32), 0, 0)->dest = divisor;
	AppendInstruction(UFOP_DIV, {dividend, divisor})->dest = dividend;
	const UniflexRegisterDesc *index = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	EmitMove(dividend, 0, 0)->dest = index;
	return index;
}
