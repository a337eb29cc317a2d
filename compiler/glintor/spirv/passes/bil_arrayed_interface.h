/*
 * Pass rewriteArrayedInputsAndOutputs (bil_arrayed_interface.cpp): the
 * per-vertex inputs of the tessellation and geometry stages and the
 * per-vertex outputs of a tessellation-control stage, read and written as
 * 32-bit words of the packed vertex records the hardware keeps. Reports
 * whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_ARRAYED_INTERFACE_H
#define GLINTOR_SPIRV_PASSES_BIL_ARRAYED_INTERFACE_H

#include <cstdint>

class BILModule;
class BILType;

bool rewriteArrayedInputsAndOutputs(BILModule *module);

/* The slot where element n of the type starts, given the slot where the
 * type starts. */
uint32_t BILElementSlot(const BILType *type, uint32_t slot, uint32_t n);

#endif /* GLINTOR_SPIRV_PASSES_BIL_ARRAYED_INTERFACE_H */
