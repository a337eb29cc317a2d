/*
 * Late rewrites into forms the translator takes (bil_vector_lowering.cpp):
 * loads and stores of narrow or odd-sized vectors in buffer and workgroup
 * memory, one component at a time; loads and stores of one vector
 * component through an access chain; memory copies; and
 * the GLSL.std.450 instructions that write a second result through a
 * pointer. Each pass reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_VECTOR_LOWERING_H
#define GLINTOR_SPIRV_PASSES_BIL_VECTOR_LOWERING_H

class BILModule;

bool rewriteUnalignedVectorLoadAndStore(BILModule *module);
bool rewriteVectorElementLoadsAndStores(BILModule *module);
bool rewriteCopyMemoryAsLoadStore(BILModule *module);
bool rewriteStructIntrinsics(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_VECTOR_LOWERING_H */
