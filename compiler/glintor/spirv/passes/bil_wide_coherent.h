/*
 * expandWideCoherentLoadsAndStores (bil_wide_coherent.cpp): loads and
 * stores with availability, visibility or non-private operands on
 * composites or scalars wider than a word become word-sized accesses, each
 * with those operands. It reports whether it split an access; an access it
 * cannot split rejects the compile.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_WIDE_COHERENT_H
#define GLINTOR_SPIRV_PASSES_BIL_WIDE_COHERENT_H

class BILModule;

bool expandWideCoherentLoadsAndStores(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_WIDE_COHERENT_H */
