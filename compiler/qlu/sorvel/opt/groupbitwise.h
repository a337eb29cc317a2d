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

/* Whether the value in uSlot can be replaced by its complement: the slot must feed one table
 * input alone, whose table then reads it complemented. Without bCheckOnly the table is
 * rewritten. */
bool InvertBitwisePipelineInput(COMPILER_STATE *psState, BITWISE_GROUP_PARAMS *psParams,
                                uint32_t uSlot, bool bCheckOnly);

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

/* ---- Forming groups (groupbitwise_form.cpp) ---- */

/* A table input fed by a stage's operation rather than by one source. */
#define LUT_MAP_OPERATION 0xFFFFFFFEu

/* One source a group is being built from, and the table input it feeds (LUT_INPUT_UNDEF: none,
 * it serves a stage only). */
typedef struct _BITWISE_GROUP_SOURCE {
    ARG sArg;
    uint32_t eInput;
} BITWISE_GROUP_SOURCE;

/* The working copy of a group that the former edits before it writes it into the instruction:
 * the stage fields of sParams name candidates, which only AssignGroupSources places on slots. */
typedef struct _BITWISE_GROUP_STATE {
    BITWISE_GROUP_SOURCE asSrcs[PIP_ALU_SOURCE_COUNT];
    uint32_t auSrcRemap[PIP_ALU_SOURCE_COUNT];
    uint32_t auLUTMap[LUT_INPUT_COUNT]; /* candidate, LUT_MAP_OPERATION or QLU_UNDEF */
    BITWISE_GROUP_PARAMS sParams;
} BITWISE_GROUP_STATE;

void LoadBitwiseGroupState(COMPILER_STATE *psState, const INST *psGroupInst,
                           BITWISE_GROUP_STATE *psGroup);
/* Places the candidates on slots and writes the group into psGroupInst; false (the instruction
 * untouched) when they do not fit. */
bool AssignGroupSources(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, INST *psGroupInst);
/* Replaces the source in uSlot by the computation of psDefInst (IMOV, IAND, IXOR, IOR or INOT
 * given as eOpcode); false leaves the group as it was. */
bool SubstituteIntoGroup(COMPILER_STATE *psState, INST *psGroupInst, uint32_t eOpcode,
                         INST *psDefInst, uint32_t uSlot);
/* The candidate holding psArg (or psNegArg, with *pbNegate set), else the first unused one given
 * the argument; QLU_UNDEF when every candidate is taken. */
uint32_t FindOrAddGroupSource(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup,
                              const ARG *psArg, const ARG *psNegArg, bool *pbNegate);
/* Adds source uSrc of psInst as a candidate (*puCandidate), complemented (*pbNegate) when
 * bAllowNegate lets a NOT's operand or an immediate's complement stand for it. */
bool AddDefSourceToGroup(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, INST *psInst,
                         uint32_t uSrc, bool bAllowNegate, uint32_t *puCandidate, bool *pbNegate);
/* Wires the mask stage to its arguments, as candidates of the group: bypassing psB for IMOV, a
 * mask of length psA (none: NULL) from bit psB for IBITMASK; false when no candidate is left. */
bool SetMaskStageSources(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t eOpcode,
                         const ARG *psA, const ARG *psB);
/* Moves candidate uSlot from table input eB to input eA. */
void SwapLUTInputSource(COMPILER_STATE *psState, BITWISE_GROUP_STATE *psGroup, uint32_t eA,
                        uint32_t eB, uint32_t uSlot);

/* Turns the block's logic, shift, mask and count chains into bitwise groups. */
void FormBitwiseGroups(COMPILER_STATE *psState, CODEBLOCK *psBlock);
/* The same over every block, when the compile optimises. */
void FormBitwiseGroupsInProgram(COMPILER_STATE *psState);

#endif
