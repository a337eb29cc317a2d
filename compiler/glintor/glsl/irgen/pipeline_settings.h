/*
 * What the GLSL pipeline driver reads of the compile's private state: whether
 * the compile starts from a GLSL intermediate, and the switches the caller
 * copies in before each compile.
 */
#ifndef GLINTOR_GLSL_IRGEN_PIPELINE_SETTINGS_H
#define GLINTOR_GLSL_IRGEN_PIPELINE_SETTINGS_H

#include <cstdint>

struct GLSLIntermediate;

struct GLSLPipelineSettings
{
	uint8_t ui8CompileFromIntermediate; /* psIntermediate came from the caller */
	uint8_t ui8ForceTranslation;        /* translate from the tree even when a saved translation exists */
	uint8_t ui8SamplerIndexPropagation;
	uint32_t ui32TuningOption;        /* small integer; the target's first tuning value is ten times it */
	GLSLIntermediate *psIntermediate; /* given by the caller, or saved by this compile */
};

#endif /* GLINTOR_GLSL_IRGEN_PIPELINE_SETTINGS_H */
