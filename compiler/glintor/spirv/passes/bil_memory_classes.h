/*
 * Where memory lives (bil_memory_classes.cpp): buffer memory in the one
 * storage class StorageBuffer, transform-feedback offsets of outputs under
 * the front end's own decoration, and aliased Workgroup blocks sharing the
 * largest of them. Each pass reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_MEMORY_CLASSES_H
#define GLINTOR_SPIRV_PASSES_BIL_MEMORY_CLASSES_H

class BILModule;

bool changeSSBOStorageClass(BILModule *module);
bool rewriteXfbOffsets(BILModule *module);
bool rewriteAliasedWorkgroupStorage(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_MEMORY_CLASSES_H */
