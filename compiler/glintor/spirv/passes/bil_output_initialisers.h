/*
 * Outputs that the fixed-function stages read, and initialisers the
 * translation cannot hold as data (bil_output_initialisers.cpp). Each
 * reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_OUTPUT_INITIALISERS_H
#define GLINTOR_SPIRV_PASSES_BIL_OUTPUT_INITIALISERS_H

class BILModule;

bool initialisePosition(BILModule *module);
bool initialisePointSize(BILModule *module);
bool initialiseXfbOutputs(BILModule *module);
bool rewriteVariableAdconInitialisers(BILModule *module);
bool rewriteOutputInitialisers(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_OUTPUT_INITIALISERS_H */
