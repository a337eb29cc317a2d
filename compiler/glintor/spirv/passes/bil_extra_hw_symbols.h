/*
 * Pass addExtraHWSymbols (bil_extra_hw_symbols.cpp): the variables the
 * hardware or the driver supplies for what the shader uses. Nothing for a
 * kernel; true for every other module. A sample count that has no standard
 * sample positions leaves an error in the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_EXTRA_HW_SYMBOLS_H
#define GLINTOR_SPIRV_PASSES_BIL_EXTRA_HW_SYMBOLS_H

class BILModule;

bool addExtraHWSymbols(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_EXTRA_HW_SYMBOLS_H */
