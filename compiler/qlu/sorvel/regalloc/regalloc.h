/*
 * Services of the register allocator that the instruction conversion and the
 * early passes use before allocation runs.
 */
#ifndef QLU_REGALLOC_REGALLOC_H
#define QLU_REGALLOC_REGALLOC_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "inst.h"

typedef struct _LIVENESS_INFO LIVENESS_INFO;

/* Index operation and test operation of a plain indexed register access; the one index
 * operation an access may fold in, adding source 2 to the index into destination 1. */
#define ISA_MOV_IDX_OP_NONE 0u
#define ISA_MOV_IDX_OP_ADD 1u
#define ISA_MOV_TST_OP_ECOUNT 12u

/*
 * An indexed register read (IIDXLOAD: destination psDest, element psSrc0,
 * index psSrc1) or write (IIDXSTORE: element psDest, value psSrc0, index
 * psSrc1), inserted before psBefore or at the block's end. Its second and
 * third destinations and its third source are unused.
 */
INST *InsertIDXRWInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                      INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                      const ARG *psSrc1);

/* regalloc/shared_services.cpp */
typedef struct _INST_OLCHK INST_OLCHK;
typedef struct _REGISTER_LIVESET REGISTER_LIVESET;

/* Places the waits psSelection selects (its three flags) over the first main fragment and, when
 * the program is split and no wait placed there covers the end of the first, over the last one.
 * asLabelOLChk holds, by function label, the waits each subroutine's instructions need. */
void PlaceMainProgramOverlapChecks(COMPILER_STATE *psState, const INST_OLCHK *psSelection,
                                   const INST_OLCHK *asLabelOLChk);

/* The instructions of the split block that belong to the sample-rate part, in order, each marked
 * with this bit of INST::auFlag (the bits inst.h lists end below it). */
#define INST_SAMPLERATE 13u
typedef struct _SAMPLE_RATE_ENTRY {
    struct _SAMPLE_RATE_ENTRY *psPrev;
    struct _SAMPLE_RATE_ENTRY *psNext;
    INST *psInst;
} SAMPLE_RATE_ENTRY;
typedef struct _SAMPLE_RATE_LIST {
    SAMPLE_RATE_ENTRY *psHead;
    SAMPLE_RATE_ENTRY *psTail;
} SAMPLE_RATE_LIST;
/* Marks psInst INST_SAMPLERATE and lists it at the tail; callers list an unmarked instruction
 * only, so it is listed once. */
void AppendSampleRateInst(COMPILER_STATE *psState, SAMPLE_RATE_LIST *psList, INST *psInst);

/* Where the accesses to one function, indexable array or register array lie: the nearest common
 * dominator and post-dominator of the accesses, both none while there are none. */
typedef struct _ACCESS_RANGE {
    CODEBLOCK *psDom;
    CODEBLOCK *psPostDom;
} ACCESS_RANGE;
typedef struct _ACCESS_RANGES {
    ACCESS_RANGE *asRange;
    uint8_t *abFlags;
} ACCESS_RANGES;
/* uCount (at least one) empty ranges with clear flags. */
void AllocAccessRanges(COMPILER_STATE *psState, uint32_t uCount, ACCESS_RANGES *psRanges);

/* Adds what psInst reads to psSet: its predicate, every source (every register an indexed source
 * can reach) and the old values its partial writes carry over; never its destinations. */
void AddInstInputsToLiveSet(COMPILER_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet);

/* regalloc/tempregs.cpp: the first of uCount new consecutive temporaries. */
uint32_t GetNextTempRegisters(COMPILER_STATE *psState, uint32_t uCount);

/* regalloc/inputreg.cpp: what GetArgInputRegisterNumber answers for an argument that reads no
 * special register. */
#define NO_INPUT_REGISTER 61u
/* The special register an argument reads, directly or through a fixed-register definition of a
 * temporary. */
uint32_t GetArgInputRegisterNumber(COMPILER_STATE *psState, const ARG *psArg);

/* Leaving SSA form (regalloc/regprep.cpp): every PHI isolated (a register of its own, its
 * arguments copied at the ends of their predecessors), then replaced by copies at the ends of its
 * predecessors, edges from blocks with several successors split for them. */
void IsolatePhi(COMPILER_STATE *psState, INST *psPhi);
void EliminatePhi(COMPILER_STATE *psState, INST *psPhi);
/* Clears QLU_FLAGS2_SSA_FORM, isolates every PHI, then eliminates every PHI. */
void LeaveSSAForm(COMPILER_STATE *psState);
/* A destination whose kept old value is another temporary gets a copy of that value before the
 * write, which then keeps the destination's own register. */
void TieOldValuesToDestinations(COMPILER_STATE *psState);
/* Destination uDest that must share the register of source uSrc: both become a new temporary,
 * loaded before the instruction and copied to the destination after it. */
void SplitLinkedOperand(COMPILER_STATE *psState, INST *psInst, uint32_t uDest, uint32_t uSrc);
/* The linked operands of every instruction of the opcode (IFOP, IPCKF16F32 or an indexed
 * access). */
void SplitLinkedOperands(COMPILER_STATE *psState, uint32_t eOpcode);

/* Every diagonal quad swap becomes a swap into a register and a swap out of it; where the
 * instances of the block may not run together, that register is the program's swap register,
 * pinned to a hardware temporary above every other fixed one. */
void SplitDiagonalQuadSwaps(COMPILER_STATE *psState);

/* The two n-component dot products of IDOT_INTRIN as interleaved multiply-add chains in internal
 * registers 0 and 1 (B loaded group by group first when it lies in local memory). */
void ExpandDotIntrinsic(COMPILER_STATE *psState, INST *psDot);

/* Destinations uFirst.. of a group of uCount consecutive registers that keep old values held in
 * other registers get new registers, loaded with the old values before the instruction and copied
 * to the destinations after it; a group of unused destinations just drops its old values. */
void SplitGroupOldValues(COMPILER_STATE *psState, INST *psInst, uint32_t uFirst, uint32_t uCount);
/* The same for every run of adjacent iterations of the block whose destinations follow one another
 * in a group and which one combined iteration could replace. */
void SplitIterationGroupOldValues(COMPILER_STATE *psState, CODEBLOCK *psBlock);

/* A block of multiply-adds whose chain accumulates a loop-carried value is rescheduled so that
 * each member follows the one it reads, and the chain's running values move into internal
 * registers 0 and 1 (asPair, made on first need when *pbPairMade is clear). */
void KeepAccumulatorChainsInInternalRegisters(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                              ARG *asPair, bool *pbPairMade);

/* Passes of the compile pipeline. */
/* The pipeline's iteration-constant step: nothing to prepare (see regalloc/regprep.cpp). */
void PrepareIterationConstants(COMPILER_STATE *psState);
/* The pipeline's step before predicate allocation (regalloc/regprep.cpp): out of SSA form, linked
 * operands split, dot products and quad swaps expanded, accumulator chains in the internal
 * registers, the first coalescing of the main programs, the output erratum, execution predication
 * and the loop branches. */
void PrepareForRegisterAllocation(COMPILER_STATE *psState);
/* A conditional block's arm of at most one copy that leads straight on runs under the condition's
 * predicate instead (psLiveness says which destinations keep their old value). */
void FlattenShortArms(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness);
/* Every feedback in a block whose instances may diverge reads its discard condition with the
 * plain sense. */
void PredicateDivergentFeedbacks(COMPILER_STATE *psState);
/* One such feedback: its predicate source becomes a new predicate computed from the old one with
 * the discard sense folded in, and the feedback's inverting flag is cleared. */
void PredicateFeedbackByDiscard(COMPILER_STATE *psState, INST *psFeedback);
/* Pre-assigns predicate and fixed registers: the pipeline's step for
 * AllocatePredicateRegisters. */
void PreAllocateRegisters(COMPILER_STATE *psState);
/* regalloc/pregalloc.cpp: maps every virtual predicate onto the one hardware
 * predicate, keeping values in float temporaries where two would be live at
 * once or one crosses a call or a join. */
void AllocatePredicateRegisters(COMPILER_STATE *psState);
/* Predicate allocation's use of the float and integer hardware instructions:
 * a predicated one that reads a predicate computes unconditionally into new
 * registers (regalloc/pregalloc.cpp), and one whose predicate result can be
 * written as 1.0 or 0.0 into uTemp instead is rewritten so (false: it cannot;
 * regalloc/pending.cpp). */
void SplitPredicatedHWPredicateReader(COMPILER_STATE *psState, INST *psInst);
bool ConvertPredicateResultToFloat(COMPILER_STATE *psState, INST *psInst, uint32_t uTemp);
/* Colours the registers of program uIndex (PROGRAM_*), with spilling. */
void AllocateProgramRegisters(COMPILER_STATE *psState, uint32_t uIndex);
/* Drops constant-calculation results not needed in shared registers. */
void DropConstCalcResults(COMPILER_STATE *psState);
/* Whether the compile asks for the gradient initialisation and the pixel program may need it: a
 * main fragment with more than one block and some gradient. */
bool NeedsGradientInitialisation(COMPILER_STATE *psState);
/* Zeroes, at the start of the main fragments, the hardware temporaries that a gradient in divergent
 * code may read before every instance of the quad has written them. */
void InitialiseGradients(COMPILER_STATE *psState);

#endif /* QLU_REGALLOC_REGALLOC_H */
