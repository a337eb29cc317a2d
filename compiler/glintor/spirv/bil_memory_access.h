/*
 * Memory operands of loads, stores and copies, read into a record and written
 * back as operands, and the tracing of image, sampler and sampled-image values
 * back to the resource variables they are loaded from.
 */
#ifndef GLINTOR_SPIRV_BIL_MEMORY_ACCESS_H
#define GLINTOR_SPIRV_BIL_MEMORY_ACCESS_H

#include <vector>

#include "bil_node.h"

class BILInstruction;
class BILVariable;

/* The memory-operand bits of SPIR-V's Memory Operands mask. */
enum BILMemoryOperandBit : uint32_t
{
	BILMemoryVolatile = 0x1,
	BILMemoryAligned = 0x2,
	BILMemoryNontemporal = 0x4,
	BILMemoryMakePointerAvailable = 0x8,
	BILMemoryMakePointerVisible = 0x10,
	BILMemoryNonPrivatePointer = 0x20,
};

/* One set of memory operands. */
struct BILAccessRecord
{
	uint8_t isVolatile = 0;
	uint32_t alignment = 0;
	uint8_t nontemporal = 0;
	BILNode *availableScope = nullptr;
	BILNode *visibleScope = nullptr;
	uint8_t nonPrivate = 0;

	uint32_t Mask() const;
};

class BILMemoryAccess
{
  public:
	BILAccessRecord target;
	BILAccessRecord source;
	uint8_t hasTarget = 0;
	uint8_t hasSource = 0;

	explicit BILMemoryAccess(const BILInstruction *instruction);

	/* Reads the mask at the position and the operands its bits ask for into
	 * the record; returns the position after them. Operands the mask asks
	 * for but the instruction lacks are left out (the record keeps what it
	 * found). */
	static uint32_t ParseOperands(const BILInstruction *instruction, uint32_t position, BILAccessRecord &record);
	void AppendOperands(uint32_t opcode, BILOperandList &list) const;
	/* Only for OpLoad, OpStore, OpCopyMemory and OpCopyMemorySized. */
	BILInstruction *RebuildInstruction(const BILInstruction *instruction) const;
};

/* The number of operands before the memory operands; 0 for opcodes without. */
uint32_t BILMemoryOperandsPosition(uint32_t opcode);

#endif /* GLINTOR_SPIRV_BIL_MEMORY_ACCESS_H */
