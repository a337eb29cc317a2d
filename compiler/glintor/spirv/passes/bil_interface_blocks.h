/*
 * Reshaping interface variables (bil_interface_blocks.cpp): input and
 * output blocks become one variable per member, vertex and
 * tessellation-evaluation outputs are split by what the next stage reads,
 * and vertex inputs and fragment outputs get a padded layout. Each reports
 * whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_INTERFACE_BLOCKS_H
#define GLINTOR_SPIRV_PASSES_BIL_INTERFACE_BLOCKS_H

class BILModule;
class BILType;

bool flattenInputOutputBlocks(BILModule *module);
bool splitOutputs(BILModule *module);
bool padInputOutputVariables(BILModule *module);

/* The type with every struct member at a 16-byte boundary (when it has no
 * Offset of its own) and 16-byte strides on arrays and matrices that have
 * none; the type itself when nothing changes. A type that no interface
 * variable can have rejects the compile. */
BILType *BILWithPaddedLayout(BILType *type);

#endif /* GLINTOR_SPIRV_PASSES_BIL_INTERFACE_BLOCKS_H */
