/*
 * Acceleration structures named by descriptor references
 * (bil_acceleration_structures.cpp): variables and parameters become
 * three-word references, loads the fetch of the structure's address.
 * Reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_ACCELERATION_STRUCTURES_H
#define GLINTOR_SPIRV_PASSES_BIL_ACCELERATION_STRUCTURES_H

class BILModule;

bool rewriteAccelerationStructureVars(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_ACCELERATION_STRUCTURES_H */
