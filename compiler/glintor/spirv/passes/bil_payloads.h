/*
 * Ray payloads and callable data passed as user-data words
 * (bil_payloads.cpp). Reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_PAYLOADS_H
#define GLINTOR_SPIRV_PASSES_BIL_PAYLOADS_H

class BILModule;

bool rewritePayloads(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_PAYLOADS_H */
