/*
 * Specialisation-constant operations folded to plain constants
 * (bil_finalise_consts.cpp), once every specialisation constant has its
 * final value. Reports whether the module had any.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_FINALISE_CONSTS_H
#define GLINTOR_SPIRV_PASSES_BIL_FINALISE_CONSTS_H

class BILModule;

bool finaliseConsts(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_FINALISE_CONSTS_H */
