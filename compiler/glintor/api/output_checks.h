/*
 * Checks over a finished program's interface entries that only the whole
 * program can make: the layer input or output marked as such, and the
 * user-defined fragment outputs of GLSL ES against each other and against
 * the number of draw buffers.
 */
#ifndef GLINTOR_API_OUTPUT_CHECKS_H
#define GLINTOR_API_OUTPUT_CHECKS_H

#include <cstdint>

struct GLSLCompilerPrivateState;
struct GLSLProgramInterfaceInfo;

/* Reports at most one error through the compile's message list; the
 * entries stay, with the layer marked and a lone output given location 0. */
void CheckProgramOutputs(GLSLCompilerPrivateState *psState, uint32_t eStage, GLSLProgramInterfaceInfo *psInfo);

#endif /* GLINTOR_API_OUTPUT_CHECKS_H */
