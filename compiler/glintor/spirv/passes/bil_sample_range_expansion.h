/*
 * The range expansion of samples taken through samplers whose descriptor
 * asks for model conversion (bil_sample_range_expansion.cpp).
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_SAMPLE_RANGE_EXPANSION_H
#define GLINTOR_SPIRV_PASSES_BIL_SAMPLE_RANGE_EXPANSION_H

class BILModule;

bool sampleRangeExpansion(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_SAMPLE_RANGE_EXPANSION_H */
