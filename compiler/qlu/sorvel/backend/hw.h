/*
 * Hardware program generation: the last step of a compile, which lays the
 * programs out into code buffers and fills the caller's UNIFLEX_HW.
 */
#ifndef QLU_BACKEND_HW_H
#define QLU_BACKEND_HW_H

#include <stdint.h>

#include "compiler_state.h"

typedef struct _CODEBLOCK CODEBLOCK;

/* Where the generation puts the values that UNIFLEX_HW holds under positional names. */
enum {
    /* auMainCodeInfo */
    HW_MAIN_INST_COUNT = 0,
    HW_MAIN_ENTRY_OFFSET = 1, /* bytes */
    HW_MAIN_COEFF_UPDATE_ENTRY_OFFSET = 2,
    /* auCodeInfo */
    HW_CODE_SECONDARY_INST_COUNT = 0,
    /* The dwords of private scratch one instance needs (its spills and arrays in memory). */
    HW_CODE_PRIVATE_SCRATCH_DWORDS = 1,
    HW_CODE_TEMP_COUNT = 2,
    HW_CODE_HWREG_COUNT_0 = 3,
    HW_CODE_HWREG_COUNT_1 = 4,
    HW_CODE_PHASE0_TEMP_COUNT = 5,
    HW_CODE_SAMPLE_RATE_TEMP_COUNT = 6,
    /* auProgramInfo */
    HW_PROGRAM_SHARED_WORD = 0,
    HW_PROGRAM_COMPUTE_WORD = 1,
    HW_PROGRAM_REGISTER_COUNT = 2,
    HW_PROGRAM_IN_REGISTER_CONST_OFFSET = 3,
    /* auSlotInfo */
    HW_SLOT_GEOMETRY_WORD = 0,
    HW_SLOT_PER_PIXEL_TEMP_COUNT = 1,
    /* auMiscWords, in 32-bit words */
    HW_MISC_LAST_PIXEL_WRITE = 0,
    HW_MISC_LAST_ISP_FEEDBACK = 1,
};

/* Lays out and encodes the programs into psHw and fills its members; returns UF_OK, every
 * failure ends the compile. */
uint32_t GenerateHwProgram(COMPILER_STATE *psState, UNIFLEX_HW *psHw);

/* A block of uSize bytes for UNIFLEX_HW from the context; UF_ERR_NO_MEMORY with pszFailure when
 * it cannot be had. */
void *AllocHwArray(COMPILER_STATE *psState, uint64_t uSize, const char *pszFailure);

#endif /* QLU_BACKEND_HW_H */
