/*
 * What the interface-variable passes share (bil_interface_utils.cpp): the
 * places where a stage's outputs are final, stores at the start of every
 * entry point, and the checked location slot of a variable.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_INTERFACE_UTILS_H
#define GLINTOR_SPIRV_PASSES_BIL_INTERFACE_UTILS_H

#include <cstdint>
#include <vector>

class BILFunction;
class BILInstruction;
class BILModule;
class BILNode;
class BILType;
class BILVariable;

/* The terminators of the blocks of entry-point functions that end in a
 * return, over the entry points in order. */
std::vector<BILInstruction *> BILReturnTerminators(const BILModule *module);
/* Where the outputs of a vertex are complete: every OpEmitVertex and
 * OpEmitStreamVertex of a geometry shader, the return terminators in other
 * stages. */
std::vector<BILInstruction *> BILStageExits(const BILModule *module);
/* The first instruction of the function's first block; none when it has
 * none. */
BILInstruction *BILFirstInstruction(const BILFunction *function);
/* An OpStore of the value through the pointer before the first instruction
 * of every entry point's first block, so that it runs first. */
void BILEntryStore(BILModule *module, BILNode *pointer, BILNode *value);
/* Location * 4 + Component of the variable in *slot. A variable without
 * Location, or one at or past the client's slot count, cannot index the
 * client's masks or the packed records: the compile is refused with a
 * message naming the pass, and the answer is false. */
bool BILCheckedLocationSlot(BILModule *module, const BILVariable *variable, const char *pass, uint32_t *slot);
/* A scalar leaf of an interface type: its type, its first slot and the
 * constant indices that select it. */
struct BILInterfaceLeaf
{
	BILType *type;
	int64_t slot;
	std::vector<uint32_t> indices;
};
/* The leaves of the type in member and element order, from the slot where
 * it starts (-1 and below for a variable without Location). */
void BILCollectLeaves(BILType *type, int64_t slot, std::vector<BILInterfaceLeaf> &leaves);

#endif /* GLINTOR_SPIRV_PASSES_BIL_INTERFACE_UTILS_H */
