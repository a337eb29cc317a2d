/*
 * The bitwise pipeline instruction IGROUPBITWISE: which of its stages read
 * each source slot, as the register-bank code and the encoder need them.
 */
#ifndef QLU_OPT_GROUPBITWISE_H
#define QLU_OPT_GROUPBITWISE_H

#include <stdint.h>

#include "inst.h"
#include "ir/insttab.h"

/* Places of the pipeline that read a slot, as bits of GetBitwisePipelineInputUses' mask. */
#define BITWISE_USE_FINAL_SHIFT 0x01u /* slot 0, the final shift's count */
#define BITWISE_USE_MSK_A 0x02u
#define BITWISE_USE_MSK_B 0x04u
#define BITWISE_USE_SH_C 0x08u
#define BITWISE_USE_SH_E 0x10u
#define BITWISE_USE_LUT_F 0x20u
#define BITWISE_USE_LUT_S0 0x40u /* slot 0, the table's input 3 */

/* The places (0 to 6) of the pipeline that read uSlot. */
void GetBitwisePipelineInputUses(const BITWISE_GROUP_PARAMS *psParams, uint32_t uSlot,
                                 uint32_t *puMask);

/* Whether uSlot is read at exactly one place and that place feeds a table input directly; the
 * input in *peInput. */
bool GetSingleBitwisePipelineInput(const BITWISE_GROUP_PARAMS *psParams, uint32_t uSlot,
                                   uint32_t *peInput);

/* Renumbers the stage source fields through auMap (QLU_UNDEF stays); the map must keep slot 0
 * while slot 0 is wired to the final shift or to the table. */
void RemapGroupParamSources(COMPILER_STATE *psState, BITWISE_GROUP_PARAMS *psParams,
                            const uint32_t auMap[PIP_ALU_SOURCE_COUNT]);

/* Moves the group's source in slot i to slot auMap[i] (QLU_UNDEF: it goes) with its wiring. */
void RemapGroupBitwiseSources(COMPILER_STATE *psState, INST *psInst,
                              const uint32_t auMap[PIP_ALU_SOURCE_COUNT]);

/* The truth table that gives, over new inputs, what uLUT gave over the old: old input j reads new
 * input aeInputMap[j] (complemented when abNegate[j]), or 0 when its entry is LUT_INPUT_UNDEF. */
uint32_t RemapLUT(COMPILER_STATE *psState, uint32_t uLUT,
                  const uint32_t aeInputMap[LUT_INPUT_COUNT], const bool abNegate[LUT_INPUT_COUNT]);
/* uLUT with inputs eA and eB exchanged. */
uint32_t SwapLUTInputs(COMPILER_STATE *psState, uint32_t uLUT, uint32_t eA, uint32_t eB);

/* The group's result through D0 (the table) and D1 (the count) is wanted: the destination is
 * written, or the predicate tests it. */
bool IsBitwiseD0Used(COMPILER_STATE *psState, const INST *psInst);
bool IsBitwiseD1Used(COMPILER_STATE *psState, const INST *psInst);

#endif
