/*
 * rewriteUniformAndWorkgroupBools (bil_memory_bools.cpp): bools in
 * uniform, workgroup and buffer memory held as 32-bit unsigned integers,
 * converted on every load and store. It reports whether a variable
 * changed; a use it cannot convert rejects the compile.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_MEMORY_BOOLS_H
#define GLINTOR_SPIRV_PASSES_BIL_MEMORY_BOOLS_H

class BILModule;

bool rewriteUniformAndWorkgroupBools(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_MEMORY_BOOLS_H */
