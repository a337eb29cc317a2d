/*
 * Late fix-ups of the intermediate program for what the hardware cannot do:
 * operation expansion, denormal flushing and the erratum workarounds.
 */
#ifndef QLU_VALIDATE_VALIDATE_H
#define QLU_VALIDATE_VALIDATE_H

#include <stdint.h>

#include <vector>

#include "inst.h"

/* Each replaces the instruction by its expansion. */
void ExpandNormaliseInst(COMPILER_STATE *psState, INST *psInst);
void ExpandPowInst(COMPILER_STATE *psState, INST *psInst);

/* Every instruction of the opcode (IFNRM or IFPOW) replaced by its expansion, before the
 * optimisation passes see the program. */
void ExpandInstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode);

/* The expansions of the instruction-selection handler table, one opcode (or pair) each. */
void ExpandCeilInst(COMPILER_STATE *psState, INST *psInst);
void ExpandRoundInst(COMPILER_STATE *psState, INST *psInst);
void ExpandShaderGroupInst(COMPILER_STATE *psState, INST *psInst);
void ExpandNonCoefficientIteration(COMPILER_STATE *psState, INST *psInst);
void ExpandCompareToValue(COMPILER_STATE *psState, INST *psInst);
/* A coarse derivative becomes the per-pixel one, a swap across the quad and a select by the
 * pixel's place in it. */
void ExpandDerivative(COMPILER_STATE *psState, INST *psInst);
/* Whether source uArg of an iteration reads a plane coefficient. */
bool IsCoefficientSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg);

/*
 * The denormal flush, run when a comparison, minimum, maximum or conditional move needs strict
 * float math: every such source that may hold a denormal reads it through a flushing multiply
 * instead, and a denormal constant becomes the zero of the opposite sign.
 */
void ExpandStrictFPOps(COMPILER_STATE *psState);
/* Whether source uArg may hold a denormal, abFlushed naming the temporaries that cannot; with
 * bFlushConstant a denormal constant is replaced on the spot and the answer is false. */
bool SrcMayBeDenormal(COMPILER_STATE *psState, const std::vector<bool> &abFlushed, INST *psInst,
                      uint32_t uArg, bool bFlushConstant);

/* Memory atomics whose address may point into either memory region are issued twice, each under a
 * branch on the region bit of the address (once per compile). */
void ApplyMemAtomErratum(COMPILER_STATE *psState);

/* State flag: the accumulation-buffer output registers are written by different instructions, and
 * the shader leaves them so. */
#define QLU_FLAGS_OUTPUTS_WRITTEN_APART 0x02000000u

/* The accumulation-buffer output erratum of pixel shaders (a step of the preparation for register
 * allocation). */
void ApplyBRN71237Workaround(COMPILER_STATE *psState);
/* The output registers written again together, each by a blend that keeps its value, at one
 * place. */
void RewriteAccumBufferOutputsTogether(COMPILER_STATE *psState);

/*
 * The source-bank passes around shared-register numbering (validate/bank.cpp): every source that
 * its slot cannot read (an immediate, a constant, a register of the wrong bank) is replaced by a
 * hardware constant, a shared register, an exchanged source or a moved copy. The first pass fixes
 * the constant sources before the shared registers are numbered, the second every source after,
 * and then sets QLU_FLAGS2_SOURCE_BANKS_FIXED. Each pass shares the moves of one value through its
 * own SOURCE_MOVE_TREE.
 */
#define QLU_FLAGS2_SOURCE_BANKS_FIXED 0x00040000u
typedef struct _SOURCE_MOVE_TREE SOURCE_MOVE_TREE;
/* A move shared across a whole function lived from its first reader to its last: on a large
 * program those ranges filled the register file and the spill code grew faster than the program,
 * while a copy costs one instruction. */
const uint32_t SOURCE_MOVE_REUSE_WINDOW = 64;
void FixConstantSourcesInProgram(COMPILER_STATE *psState);
void FixSourceBanksInProgram(COMPILER_STATE *psState);
void FixConstantSources(COMPILER_STATE *psState, INST *psInst, SOURCE_MOVE_TREE *psTree);
void FixInstSourceBanks(COMPILER_STATE *psState, INST *psInst, SOURCE_MOVE_TREE *psTree);
/* Repairs of one source (uSrc) tested for, or applied in, slot uSlot; applied only in its own
 * slot. */
bool ReplaceImmediateWithHwConst(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot,
                                 uint32_t uSrc, bool bCheckOnly);
bool ReplaceConstantWithSharedReg(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot,
                                  uint32_t uSrc, bool bCheckOnly);
/* With pbSharedUsed at most one repair through it takes a shared register. */
bool TryMakeSrcLegal(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot, uint32_t uSrc,
                     bool bCheckOnly, bool *pbSharedUsed);
bool TrySwapSrcs(COMPILER_STATE *psState, INST *psInst, uint32_t uA, uint32_t uB, bool bCheckOnly);
/* Source uSrc read through a move into a new temporary, an earlier move of the same value being
 * reused where its register suits the slot and it stands near: in front of the reader's loop, or
 * at most SOURCE_MOVE_REUSE_WINDOW instructions before the reader in its block. With bReuseOnly
 * nothing new is made. */
bool InsertSourceMove(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst,
                      uint32_t uSrc, bool bReuseOnly);
void MoveSrcToNewReg(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst,
                     uint32_t uSrc);
/* The slots of the four-input pipelined instructions IINTHW and IGROUPBITWISE: sources are placed
 * by a matching over the benefit of each slot, within the slots their stage wiring allows, and the
 * wiring follows them. */
void FixPipelineImmediateSources(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst);
void AssignPipelineSourceSlots(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst);
/* The table that placement maximises, for the sources as they stand: auTable[source * 4 + slot]
 * is the benefit of reading the source in that slot, 0 where it cannot. */
void GetPipelineSlotBenefits(COMPILER_STATE *psState, INST *psInst, uint32_t *auTable);

#endif /* QLU_VALIDATE_VALIDATE_H */
