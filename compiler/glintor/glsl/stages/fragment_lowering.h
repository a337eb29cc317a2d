/*
 * Steps of the vertex and fragment stage lowering that their slots route
 * to: the varying and texture-coordinate analyses, the caller's input
 * substitutions, and the gl_FragCoord conventions.
 */
#ifndef GLINTOR_GLSL_STAGES_FRAGMENT_LOWERING_H
#define GLINTOR_GLSL_STAGES_FRAGMENT_LOWERING_H

namespace llvm
{
class Module;
} // namespace llvm

class ShaderStageLowering;

/* The link marks of the vertex outputs (position copies, constants and
 * uniform copies). */
void AnalyseVertexVaryings(ShaderStageLowering &lowering, llvm::Module &module);
/* The link marks of the samplers by the coordinates they are sampled at. */
void AnalyseTextureCoordinates(ShaderStageLowering &lowering, llvm::Module &module);

/* The caller's substitution table, in order; 1 after a caller error that
 * stopped it (failed set, one error counted), else 0. */
int ApplyInputSubstitutions(ShaderStageLowering &lowering, llvm::Module &module);

/* Every "ZUL::GetFragCoord" result follows the render target's orientation
 * and the shader's origin and pixel-centre layout; the anchors of the
 * driver's adjustment variables go. */
void FragCoordLowering(ShaderStageLowering &lowering, llvm::Module &module);

/* texture_state.cpp: the sampling calls ask whether their sampler has a
 * constant texel, a pixel-local mapping or screen-space coordinates, and
 * take that value when it has; then the bodies of those queries from the
 * caller's tables, true when one was built. */
void SpecialiseTextureSamples(ShaderStageLowering &lowering, llvm::Module &module);
bool BuildTextureStateBodies(ShaderStageLowering &lowering, llvm::Module &module);

#endif /* GLINTOR_GLSL_STAGES_FRAGMENT_LOWERING_H */
