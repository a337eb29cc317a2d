/*
 * The slice of 2D views of 3D storage images (bil_zslice.cpp).
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_ZSLICE_H
#define GLINTOR_SPIRV_PASSES_BIL_ZSLICE_H

class BILModule;

bool addZSliceFor2DViewOf3D(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_ZSLICE_H */
