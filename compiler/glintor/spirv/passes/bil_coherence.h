/*
 * The memory model's availability and visibility made explicit on each
 * access (bil_coherence.cpp): from Coherent and Volatile variables, and
 * from barriers that ask for availability or visibility. Each pass reports
 * whether it rewrote an access.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_COHERENCE_H
#define GLINTOR_SPIRV_PASSES_BIL_COHERENCE_H

class BILModule;

bool rewriteCoherentAndVolatileDecorations(BILModule *module);
bool propagateBarrierCoherence(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_COHERENCE_H */
