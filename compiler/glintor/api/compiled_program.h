/*
 * The finalised program a compile hands to the hardware compile and keeps
 * in its result, and the release of a compile's result record.
 */
#ifndef GLINTOR_API_COMPILED_PROGRAM_H
#define GLINTOR_API_COMPILED_PROGRAM_H

#include <cstdint>

#include "glsl_compiler.h"
#include "qlu.h"

struct GLSLCompilerPrivateState;

/* A list of {first, end} pairs. */
struct GLSLRangeList
{
	uint32_t count;
	uint32_t (*pairs)[2];
};

struct GLSLExtraRecord
{
	uint32_t words[3];
	uint8_t bytes[2];
};

struct GLSLSamplerSlot
{
	uint32_t dimensionClass;
	uint8_t layered;
};

#define GLSL_PER_SLOT_ENTRIES 120u

/* Made by program finalisation with calloc; owned by the compile's result. */
struct GLSLUniflexProgramDesc
{
	UNIFLEX_INPUT_INST *instructions;
	GLSLRangeList bufferRanges[16];
	uint8_t *bufferRangeBytes[16];
	GLSLRangeList constRanges;
	GLSLRangeList fragmentInputRanges;
	GLSLRangeList register6Ranges;
	GLSLRangeList fourthRanges;
	GLSLRangeList register11Ranges;
	uint32_t staticConstBitCount;
	uint32_t *staticConstBits;
	uint32_t register14Count;
	uint32_t (*register14Ranges)[2];
	uint32_t extraRecordCount;
	GLSLExtraRecord *extraRecords;
	uint32_t firstOutputRegister;
	uint32_t outputRegisters[2];
	uint32_t outputRegisterCount;
	uint32_t samplerSlotCount;
	GLSLSamplerSlot *samplerSlots;
	uint8_t *samplerShadow;
	uint8_t perSample;
	uint8_t perSampleInterpolation;
	uint32_t usedSlots[5];
	uint32_t bit0Slots[5];
	uint32_t bit1Slots[4];
	uint32_t perSampleSlots[4];
	uint32_t bit2Slots[4];
	uint32_t bit3Slots[4];
	uint32_t slotLayoutWords[GLSL_PER_SLOT_ENTRIES];
	uint32_t slotPrecisions[GLSL_PER_SLOT_ENTRIES];
	uint32_t varyingStorageSlots[4];
	uint32_t tessInputVectors;
	uint32_t tessOutputVectors;
	uint32_t tessPatchVectors;
	uint32_t optionBlock[8];
	void *reserved;
	uint32_t builtin183Word;
	/* Held while the hardware compile runs and after it; freed with the
	 * descriptor. */
	UNIFLEX_HW *hardwareProgram;
};

/* Clears the references into the translator's storage; with bFree also
 * frees the hardware program (through the back end) and the descriptor. */
void ReleaseUniflexProgramDesc(UNIFLEX_CONTEXT *psContext, GLSLUniflexProgramDesc *psDesc, bool bFree);

/* Empties the program part of a result without freeing the result. */
void ReleaseProgramContents(GLSLCompilerPrivateState *psState, GLSLCompiledUniflexProgram *psProgram);

/* Frees an interface record with its entries; NULL is ignored. */
void FreeProgramInterfaceInfo(GLSLProgramInterfaceInfo *psInfo);

#endif /* GLINTOR_API_COMPILED_PROGRAM_H */
