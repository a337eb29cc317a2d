/*
 * Built-in and narrow interface values on the varying channels
 * (bil_builtin_varyings.cpp): position, point size and clip and cull
 * distances between vertex-processing stages, the hardware clip and cull
 * outputs of the last of them, and 8- and 16-bit inputs and outputs
 * widened to 32 bits. Each reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_BUILTIN_VARYINGS_H
#define GLINTOR_SPIRV_PASSES_BIL_BUILTIN_VARYINGS_H

class BILModule;

bool rewriteVertexBuiltinsAsVaryings(BILModule *module);
bool addClipCullOutputs(BILModule *module);
bool rewriteSubDWordInputsOutputs(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_BUILTIN_VARYINGS_H */
