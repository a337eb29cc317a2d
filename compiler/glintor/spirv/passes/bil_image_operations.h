/*
 * Image instructions prepared for translation (bil_image_operations.cpp):
 * the precision of image samples, bounds checks of multisampled fetches
 * and reads, size queries through the system's size function, and bounds
 * checks of image atomics. Each pass reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_IMAGE_OPERATIONS_H
#define GLINTOR_SPIRV_PASSES_BIL_IMAGE_OPERATIONS_H

class BILModule;

bool markOpSampleImageAsRelaxed(BILModule *module);
bool boundsCheckImageOps(BILModule *module);
bool rewriteImageQuerySize(BILModule *module);
bool addPtrCheckForTexelPointers(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_IMAGE_OPERATIONS_H */
