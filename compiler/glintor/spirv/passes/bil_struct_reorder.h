/*
 * reorderBlocksByOffset (bil_struct_reorder.cpp): the members of every
 * explicitly laid-out struct put in the order of their byte offsets, with
 * every member number that refers to them renumbered. It reports whether
 * it reordered a struct.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_STRUCT_REORDER_H
#define GLINTOR_SPIRV_PASSES_BIL_STRUCT_REORDER_H

class BILModule;

bool reorderBlocksByOffset(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_STRUCT_REORDER_H */
