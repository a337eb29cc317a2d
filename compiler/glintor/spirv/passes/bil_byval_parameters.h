/*
 * markByValParameters (bil_byval_parameters.cpp): pointer parameters that
 * carry a value, read only by the callee and filled by each caller just for
 * the call, are decorated FuncParamAttr ByVal, which the translator turns
 * into LLVM's byval. It reports whether it marked a parameter.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_BYVAL_PARAMETERS_H
#define GLINTOR_SPIRV_PASSES_BIL_BYVAL_PARAMETERS_H

class BILModule;

bool markByValParameters(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_BYVAL_PARAMETERS_H */
