/*
 * What the compute translator (compute_stage.cpp) and the compute stage
 * lowering (compute_lowering.cpp) share.
 */
#ifndef GLINTOR_GLSL_STAGES_COMPUTE_STAGE_H
#define GLINTOR_GLSL_STAGES_COMPUTE_STAGE_H

#include <array>
#include <cstdint>

struct GLSLLayoutResults;

/* compute_stage.cpp */
/* The work-group size of the compile: the declared local sizes, or the
 * driver's default for a dimension the shader leaves out; a dimension
 * neither gives is 1, as the language defines it. */
std::array<uint32_t, 3> ComputeWorkGroupSize(const GLSLLayoutResults &layout);

#endif /* GLINTOR_GLSL_STAGES_COMPUTE_STAGE_H */
