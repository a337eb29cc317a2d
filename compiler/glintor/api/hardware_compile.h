/*
 * The hardware compile of a finalised GLSL program: the compile parameters
 * handed to the back end, the pass-through control points of tessellation
 * control shaders, the one call of the back end and what its result brings
 * back into the compile's result.
 */
#ifndef GLINTOR_API_HARDWARE_COMPILE_H
#define GLINTOR_API_HARDWARE_COMPILE_H

#include <cstdint>

#include "glsl_compiler.h"
#include "qlu.h"

struct GLSLCompilerPrivateState;

/* Fills the per-kind fields of the result, compiles the program with the
 * caller's parameters and stores the hardware program in the result's
 * descriptor. False after counting an internal error. */
bool RunHardwareCompile(GLSLCompilerPrivateState *psState, UNIFLEX_SA_OFFSETS *psParameters,
                        GLSLCompiledUniflexProgram *psProgram);

#define GLSL_PASS_THROUGH_INSTRUCTIONS 14u

/* The loop nest that copies every input control point to the output,
 * iRepeat times iVec4 values, linked before the program's last instruction;
 * NULL (nothing changed) when the program has fewer than two instructions
 * or the block cannot be allocated. */
UNIFLEX_INPUT_INST *InsertPassThroughBlock(UNIFLEX_INPUT_INST *psFirst, uint32_t ui32Repeat, uint32_t ui32Vec4s);

/* Unlinks and frees a block InsertPassThroughBlock made; NULL is ignored. */
void RemovePassThroughBlock(UNIFLEX_INPUT_INST *psBlock);

/* The compile's render-target set-up from its surfaces; NULL after
 * counting an internal error. */
UNIFLEX_RENDER_TARGET_SETUP *CreateRenderTargetSetup(GLSLCompilerPrivateState *psState,
                                                     const UNIFLEX_MRT_DESC *psSurfaces, uint32_t ui32Count);
void DestroyRenderTargetSetup(GLSLCompilerPrivateState *psState, UNIFLEX_RENDER_TARGET_SETUP *psSetup);

#endif /* GLINTOR_API_HARDWARE_COMPILE_H */
