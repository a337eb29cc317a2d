/*
 * Output-finishing steps that the vertex and the geometry translators
 * share: the point size written at a return or an emitted vertex, and the
 * user clip planes written before main's returns.
 */
#ifndef GLINTOR_GLSL_STAGES_VERTEX_STAGE_H
#define GLINTOR_GLSL_STAGES_VERTEX_STAGE_H

namespace llvm
{
class Instruction;
} // namespace llvm

class AST_Translator;

/* Desktop GLSL: the driver's point-size variables, anchored. Otherwise a
 * written point size is clamped to the hardware's largest before
 * `position`, and an unwritten one gets 1.0 where the stage needs one. */
void FinishPointSize(AST_Translator &translator, llvm::Instruction *position);

/* The enabled planes' distances (1.0 for a disabled plane) into the driver's
 * clip-plane outputs before each return of main; true also when the shader
 * clips nothing, false when a variable could not be declared. */
bool LowerUserClipPlanes(AST_Translator &translator);

#endif /* GLINTOR_GLSL_STAGES_VERTEX_STAGE_H */
