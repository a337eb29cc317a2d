/*
 * The GLSL compile driver: one GLSLCompileToUniflex call runs the front end,
 * has the program finalised, makes the one hardware compile and builds the
 * info log. This header holds what the driver keeps in the private state
 * while a compile runs, and the steps tests may replace.
 */
#ifndef GLINTOR_API_COMPILE_DRIVER_H
#define GLINTOR_API_COMPILE_DRIVER_H

#include <cstdint>

#include "glsl/extensions.h"
#include "glsl_compiler.h"
#include "qlu.h"

struct GLSLCompilerPrivateState;
struct GLSLMessageList;
struct GLSLTranslationResult;
struct GLSLUniflexProgramDesc;

/* Usage bytes the translator sets; six of them become result flags. */
enum GLSLUsageByte
{
	GLSL_USAGE_FLAG_0x200 = 0,
	GLSL_USAGE_FLAG_0x100,
	GLSL_USAGE_FLAG_0x400,
	GLSL_USAGE_FLAG_0x800,
	GLSL_USAGE_FLAG_0x1000,
	GLSL_USAGE_FLAG_0x2000,
	GLSL_USAGE_FLAG_0x800000,
	GLSL_USAGE_FLAG_0x1000000,
	GLSL_USAGE_BYTE_COUNT = 11
};

/* GLSLCompilerPrivateState::sDriver. */
struct GLSLCompileDriverState
{
	const GLSLShaderCompileInfo *psShader; /* the shader being compiled */
	void *pvTranslatorBlock;               /* handed on to the result */
	uint8_t aui8Usage[GLSL_USAGE_BYTE_COUNT];
	uint8_t ui8PackedOutput; /* the translator packs outputs */
	uint8_t ui8MaskAll;      /* 0: not given */
	/* Render-target surfaces the translator records (fragment). */
	uint32_t aui32SurfaceCounts[2];
	const UNIFLEX_MRT_DESC *apsSurfaces[2];
	uint8_t ui8WrittenBeforeOutputs;
	uint32_t ui32TileMaximum;
	uint32_t ui32TileTotal;
	uint8_t ui8ComputeByte;
	uint32_t ui32ComputeWord;       /* bits 0 and 1: result flags 0x40000 and 0x80000 */
	uint32_t aui32FragmentWords[2]; /* of finalisation; [1]: the first part's vec4 count */
	uint8_t ui8SampleIdRead;
	/* The extension words, kept after the front end frees its parse state. */
	GLSLExtensionSets sExtensions;
	/* The program finalisation assembled; freed at the end of the compile. */
	UNIFLEX_INPUT_INST *psInstructionArray;
	uint32_t ui32InstructionCount;
	uint32_t *pui32StaticConstBits; /* the known-value bits of the static constants */
	/* Output-memory programs: the last component their outputs reach + 1,
	 * as finalisation measured it; 0 leaves the caller's value. */
	uint32_t ui32OutputExtent;
	/* The range lists, sampler slots and register-14 list placement made
	 * for the descriptor; the descriptor only borrows them. */
	GLSLUniflexProgramDesc *psPlacementTables;
	/* The writer's memory tables finalisation found (GLSLFinalisationSource),
	 * borrowed until the translation is released. */
	uint32_t ui32PrivateMemoryCount;
	const UNIFLEX_INDEXABLE_TEMP_SIZE *psPrivateMemory;
	uint32_t ui32LocalMemoryCount;
	const UNIFLEX_LOCAL_MEMORY_REGION *psLocalMemory;
	uint32_t ui32WorkGroupIdBlock;
	uint32_t aui32WorkGroupIdPositions[3];
};

/* The steps a compile runs; tests replace them to drive the driver with
 * hand-made programs. */
struct GLSLCompileSteps
{
	bool (*runFrontEnd)(GLSLShaderCompileInfo *psInfo, GLSLTranslationResult **ppsResult, uint32_t *pui32Flags,
	                    GLSLMessageList *psList);
	GLSLUniflexProgramDesc *(*finalise)(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult,
	                                    GLSLProgramInterfaceInfo **ppsInfo, GLSLVaryingSlotMap *psSlots);
	uint32_t (*compileToHw)(UNIFLEX_CONTEXT *psContext, const UNIFLEX_INPUT_INST *psFirst,
	                        const UNIFLEX_STATIC_CONST_MAP *psConstants, const UNIFLEX_SA_OFFSETS *psParameters,
	                        UNIFLEX_HW *psHw);
	/* The zero-filled hardware program record, or null. */
	UNIFLEX_HW *(*allocateHardwareProgram)();
	/* Frees the translation result and what it holds. */
	void (*releaseTranslation)(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult);
};

/* NULL restores the real steps. */
void SetGLSLCompileSteps(const GLSLCompileSteps *psSteps);
const GLSLCompileSteps &GetGLSLCompileSteps();

/* The info log of a finished compile: "Compile failed.\n" on failure, the
 * errors, the warnings and the summary lines; NULL when it cannot be made. */
char *BuildCompileInfoLog(const GLSLMessageList *psList, bool bFailed, uint32_t *pui32Size);

#endif /* GLINTOR_API_COMPILE_DRIVER_H */
