/*
 * The optimisation, packing and instruction-selection passes that the compile
 * pipeline (qlu_pipeline.cpp) runs over the whole program.
 */
#ifndef QLU_OPT_OPTPASSES_H
#define QLU_OPT_OPTPASSES_H

#include <stdint.h>

#include "compiler_state.h"
#include "opt/inputpack.h"
#include "opt/regpack.h"

typedef struct _USEDEF_CHAIN USEDEF_CHAIN;
typedef struct _ARG ARG;

/* opt/remapchain.cpp: every use and definition of the chain (fixed-register
 * ones excepted) refers to element uBaseOffset (plus the use's own offset
 * when the chain is a register array's) of register array uRegArray. A
 * function output becomes a temporary filled from the element at the end of
 * the function. */
void RedirectUsesToResultArray(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, uint32_t uRegArray,
                               uint32_t uBaseOffset);
/* The same, but a function input keeps a temporary of its own, moved into
 * the element at the function's start. */
void RemapChainToRegArray(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, uint32_t uRegArray,
                          uint32_t uBaseOffset);

/* Rewrites every access to a register array into SSA temporaries, so that
 * the array no longer exists as an array. */
void ConvertRegisterArrayToSSA(COMPILER_STATE *psState, uint32_t uRegArray);

/* Packs constant-buffer ranges. */
void PackConstants(COMPILER_STATE *psState);
/* Common-subexpression elimination; true when it asks for move elimination. */
bool EliminateCommonSubexpressions(COMPILER_STATE *psState);
/* One round of constant-calculation marking: set-up, marking, release. */
void InitConstCalcState(COMPILER_STATE *psState);
void MarkConstCalcInsts(COMPILER_STATE *psState);
void DeinitConstCalcState(COMPILER_STATE *psState);
void PropagateBitConstants(COMPILER_STATE *psState);
/* Moves the marked calculations into the secondary program. */
void ExtractConstantCalculations(COMPILER_STATE *psState);
/* The per-block move callback over every block. */
void EliminateBlockMoves(COMPILER_STATE *psState);
/* The low-precision pass. */
void LowerPrecision(COMPILER_STATE *psState);
/* Removes the ISP feedback instructions that the hardware does not need; true when it removed any.
 */
bool RemoveUnneededFeedback(COMPILER_STATE *psState);
/* The program's ISP feedback instruction, if it has one. */
INST *GetISPFeedbackInst(COMPILER_STATE *psState);
/* The backward transfer marking the blocks from which a gradient may still
 * run (byte 1 of a block's two bytes; byte 0: the block has one). */
bool ISPFeedbackGradOnPathTransfer(COMPILER_STATE *psState, struct _DFG *psDfg, CODEBLOCK *psBlock,
                                   void *pvBlockData, uint32_t uNumInputs, void **apvInputs,
                                   void *pvUserData);
/* Places the ISP feedback instruction of a pixel program. */
void PlaceISPFeedback(COMPILER_STATE *psState);
/* opt/phase_split.cpp: splits a multisampled pixel program into its pixel-rate and
 * sample-rate phases where per-sample data is first needed. */
void SplitSampleRate(COMPILER_STATE *psState);
/* The per-opcode callbacks of the instruction-selection table. */
void SelectInstructionsByOpcode(COMPILER_STATE *psState);
/* Every subgroup shuffle replaced by the quad exchanges, broadcasts or loops that compute it: the
 * hardware has no shuffle, and every compile must lower them. */
void LowerShuffles(COMPILER_STATE *psState);
/* Pairs scalar FOP instructions into vector ones. */
void VectoriseFOP(COMPILER_STATE *psState);
/* The integer hardware-conversion callbacks over their opcode lists. */
void ConvertIntegerInstsToHardware(COMPILER_STATE *psState);
/* The move callbacks over their opcodes and over every block. */
void RunMoveCallbacks(COMPILER_STATE *psState);
/* Hardware-move bursts in every block, after register allocation. */
void FormAllMOVHWBursts(COMPILER_STATE *psState);
/* Perspective iterations that share W through the hardware's W cache. */
void OptimiseIterationWCache(COMPILER_STATE *psState);
/* The move-elimination handler table. */
void RunMoveEliminationHandlers(COMPILER_STATE *psState);
/* The ISP-feedback callback over the feedback instructions. */
void FinishISPFeedback(COMPILER_STATE *psState);
/* Pixel-shader blend and output writes. */
void GeneratePixelOutput(COMPILER_STATE *psState);
/* Latency and register-pressure reordering within the temporary budget. */
void ReorderInstructions(COMPILER_STATE *psState);
/* Gives the packed constants their shared registers: the constant sources are fixed first, the
 * shared registers numbered, then every source made readable from its bank. */
void PackConstantsIntoSharedRegisters(COMPILER_STATE *psState);
/* Creates the register-group index and groups arrays, fixed registers and every instruction's
 * operand runs (opt/reggroup_setup.cpp), once per compile before instruction selection. */
void SetupRegisterGroups(COMPILER_STATE *psState);
/* Groups a fixed register's temporaries, after psPrevInList (its neighbour in the program's list,
 * or none) when their hardware registers follow each other; a repeated or elsewhere-bound
 * temporary of an output is first copied at the end of the program. */
void MakeFixedRegGroups(COMPILER_STATE *psState, FIXED_REG *psFixedReg,
                        const FIXED_REG *psPrevInList);
/* The per-block operand grouping of the set-up. */
void GroupBlockOperands(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* The numbering alone (opt/regpack_number.cpp), once per compile. */
void AssignSharedRegisterNumbers(COMPILER_STATE *psState);
typedef struct _PENDING_FIXED_REG {
    FIXED_REG *psFixedReg;
    struct _PENDING_FIXED_REG *psNext;
} PENDING_FIXED_REG;
/* Files a binding of one temporary whose readers and writers the numbering must check again: it
 * repairs them as it repairs the readers of every constant it numbers. */
void AddPendingFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg);
/* Combines the pixel-output writes, as the pixel record asks. */
void CombinePixelOutputWrites(COMPILER_STATE *psState);
/* Liveness of every program, kept until FreeProgramLiveness. */
void ComputeProgramLiveness(COMPILER_STATE *psState);
/* The register-group fix-up; false when the driver is to finish the phase split itself. */
bool FixRegisterGroups(COMPILER_STATE *psState);
/* opt/phase_split.cpp: merges a split program back into one, running per sample when
 * bSampleRate is set and per pixel otherwise. */
void FinishPhaseSplit(COMPILER_STATE *psState, uint32_t bSampleRate);
/* Splits the pixel program into its pixel-rate and sample-rate phases at psBlock, the
 * sample-rate phase running in eLastPhaseMode. */
void InsertPhaseSplit(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eLastPhaseMode);
/* The IPHAS that ends the pixel-rate phase: the only instruction of its exit block (a
 * block-control instruction keeps a block of its own), its offset load in a block before it. */
INST *GetPhaseChangeInst(COMPILER_STATE *psState, const CODEBLOCK *psPixelExit);
void FreeProgramLiveness(COMPILER_STATE *psState);

/* F16 replacement: the set of one trial or real replacement (opt/f16replace.h). */
typedef struct _F16_REPLACE_SET F16_REPLACE_SET;
/* The temporaries all of whose uses accept a half-precision value. */
typedef struct _LOWP_USES LOWP_USES;
/* Replaces destination 0 of psInst by an F16 half where every use allows it; whether it did. */
bool F16Replace_TryReplaceDest(COMPILER_STATE *psState, LOWP_USES *psLowpUses, INST *psInst);
/* Places element uElement of psArg (with element uOtherElement of psOther in the other half,
 * or alone when psOther is unused or uninitialised) as half uDestElement of one register. */
bool TryF16ElementReplacement(COMPILER_STATE *psState, const ARG *psArg, uint32_t uElement,
                              const ARG *psOther, uint32_t uOtherElement, uint32_t uDestElement);
/* Pairs single F16 iterations of every block through an F16 replacement set, then drops the
 * instructions left dead. */
void PairLowpIterations(COMPILER_STATE *psState, LOWP_USES *psLowpUses);

/* The float-operation vectoriser and the F16 packing around it. */
void VectoriseProgram(COMPILER_STATE *psState);
void PackSampleCoordinatesF16(COMPILER_STATE *psState);
void GroupUNORM8ToF16Dests(COMPILER_STATE *psState, INST *psInst, void *pvUnused);

#endif /* QLU_OPT_OPTPASSES_H */
