/*
 * Pass moveBufferBlocksToMemory (bil_buffer_blocks.cpp): storage buffers
 * are reached through the address functions of their descriptors, and
 * OpArrayLength through their range. Returns whether the module changed.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_BUFFER_BLOCKS_H
#define GLINTOR_SPIRV_PASSES_BIL_BUFFER_BLOCKS_H

class BILInstruction;
class BILModule;
class BILNode;
class BILVariable;

bool moveBufferBlocksToMemory(BILModule *module);

/* A call, placed before the instruction, of the variable's address
 * function: "ZUL::GetSSBOBaseAddress" (or "ZUL::GetSSBORange" with the
 * range flag), "FromTable" for a binding with a variable descriptor count,
 * then the variable's result id; declared when missing. The index selects
 * an element of an array of buffers; none for a single buffer. */
BILInstruction *CreateGetSSBOCall(BILInstruction *before, BILVariable *variable, BILNode *index, bool range);

#endif /* GLINTOR_SPIRV_PASSES_BIL_BUFFER_BLOCKS_H */
