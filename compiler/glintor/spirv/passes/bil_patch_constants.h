/*
 * Per-patch data of a tessellation pipeline (bil_patch_constants.cpp): the
 * used patch variables packed into the one record "ZUL::TessConstIn", and
 * the tessellation levels a control shader leaves unpacked set to zero at
 * its start. rewritePatchConstantAccesses reports whether it changed the
 * module; initTessLevels always answers false.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_PATCH_CONSTANTS_H
#define GLINTOR_SPIRV_PASSES_BIL_PATCH_CONSTANTS_H

class BILModule;

bool rewritePatchConstantAccesses(BILModule *module);
bool initTessLevels(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_PATCH_CONSTANTS_H */
