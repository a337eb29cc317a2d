/*
 * Program finalisation: the writer's Uniflex program of a translated shader
 * becomes one contiguous instruction array with the caller's extra code
 * spliced in, its static constants and tables, the varying-slot map and
 * the interface information, described by a GLSLUniflexProgramDesc.
 */
#ifndef GLINTOR_API_PROGRAM_FINALISATION_H
#define GLINTOR_API_PROGRAM_FINALISATION_H

#include <cstdint>

#include "api/compiled_program.h"

class GLSLResourceTable;
struct GLSLCompilerPrivateState;
struct GLSLSymbolTable;
struct GLSLTranslationResult;
struct ShaderResourceRecord;

/* What finalisation reads of a translated program. */
struct GLSLFinalisationSource
{
	uint32_t shaderKind;
	const UNIFLEX_INPUT_INST *instructions; /* the writer's list, linked by psNext */
	uint32_t endOfMainIndex;                /* the writer's return position */
	uint32_t staticConstWordCount;
	const uint32_t *staticConstBits;   /* known-value bits; may be NULL */
	const uint32_t *staticConstValues; /* may be NULL */
	uint32_t constantComponentCount;
	uint32_t referencedValueCount; /* global values the program refers to */
	const ShaderResourceRecord *referencedValues;
	GLSLResourceTable *registry; /* the translator's values; may be NULL without values */
	GLSLSymbolTable *symbols;
	uint32_t layerSymbolId; /* 0 when the shader declares none */
	uint32_t viewportIndexSymbolId;
	uint32_t builtin183Word;
	uint16_t workGroupRegisters[3]; /* 0xFFFF: component unused */
	uint32_t optionBlock[8];        /* the position pattern of gl_Position */
	/* The writer's memory tables, in the back end's layout, for the
	 * hardware compile: the indexable-temporary arrays the program's
	 * private-memory registers name by array tag, and the local-memory
	 * regions its local registers name, with the region and word offsets
	 * of the work-group IDs. No entries leave the caller's parameters. */
	uint32_t privateMemoryCount;
	const UNIFLEX_INDEXABLE_TEMP_SIZE *privateMemory;
	uint32_t localMemoryCount;
	const UNIFLEX_LOCAL_MEMORY_REGION *localMemory;
	uint32_t workGroupIdBlock;
	uint32_t workGroupIdPositions[3];
	/* The writer's {first, end} component ranges of the constant globals
	 * it placed in the static-constant buffer, which the const-storage list
	 * takes in: an index computed at run time may move only inside one. */
	uint32_t writerConstRangeCount;
	const uint32_t (*writerConstRanges)[2];
	/* The instructions are one block from the C allocator, linked in the
	 * order they lie in, which finalisation may keep as the program in
	 * place of a copy (when nothing is spliced in); the caller frees it
	 * only when sDriver.psInstructionArray is another block. */
	bool instructionsGiven;
};

/* The descriptor, or NULL after counting an internal error; on success
 * *ppsInfo and *psSlots are filled. The assembled instruction array stays
 * in the private state (sDriver) until the compile ends. */
GLSLUniflexProgramDesc *FinaliseProgramSource(GLSLCompilerPrivateState *psState, const GLSLFinalisationSource &sSource,
                                              GLSLProgramInterfaceInfo **ppsInfo, GLSLVaryingSlotMap *psSlots);

/* FinaliseProgramSource on the writer's record of a translation, whose
 * instructions the program takes, or which go once they are copied. */
GLSLUniflexProgramDesc *FinaliseUniflexProgram(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult,
                                               GLSLProgramInterfaceInfo **ppsInfo, GLSLVaryingSlotMap *psSlots);

/* The compile keeps the tables placement made for the descriptor until
 * it ends (FreePlacementTables). */
void KeepPlacementTables(GLSLCompilerPrivateState *psState, const GLSLUniflexProgramDesc &sDesc);
void FreePlacementTables(GLSLCompilerPrivateState *psState);

/* Placement of the program's global values and the interface entries made
 * from them; false after counting an internal error. */
bool PlaceProgramValues(GLSLCompilerPrivateState *psState, const GLSLFinalisationSource &sSource,
                        GLSLUniflexProgramDesc *psDesc, GLSLProgramInterfaceInfo *psInfo, GLSLVaryingSlotMap *psSlots);

#endif /* GLINTOR_API_PROGRAM_FINALISATION_H */
