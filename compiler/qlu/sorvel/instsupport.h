/* Support routines of the later phases that the instruction services call. */
#ifndef QLU_INSTSUPPORT_H
#define QLU_INSTSUPPORT_H

#include <stdint.h>

/* The source-variable set operations (ClearInstSrcDefSets and the rest). */
#include "dwarf/srcdef.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Whether psInst's predicate covers psOther's (psInst executes wherever psOther does). */
bool PredicateContains(COMPILER_STATE *psState, const INST *psInst, const INST *psOther);
/* Hands the debug entries of psInst's destination 0 to the definition of source uSrcIdx of
 * psUseInst; without one, psInst's entries are freed. */
void TransferDestSrcDefSetToSrcDef(COMPILER_STATE *psState, INST *psInst, INST *psUseInst,
                                   uint32_t uSrcIdx);

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* Removes argument uArg of a PHI (later ones move down); a PHI left with one
 * argument becomes a move, queued on psWorkList (or NULL) for arithmetic
 * simplification. */
void RemovePHIArgument(COMPILER_STATE *psState, INST *psPhi, uint32_t uArg,
                       WEAK_REF_LIST *psWorkList);

/* What InsertPredecessorBlock moves into the new block. */
#define INSERT_PRED_MOVE_PHIS 0u    /* the PHIs */
#define INSERT_PRED_MOVE_BEFORE 1u  /* the instructions before the given one */
#define INSERT_PRED_MOVE_THROUGH 2u /* the instructions up to and including the given one */
#define INSERT_PRED_MOVE_ALL 3u     /* every instruction */

/* A new block that takes over psBlock's predecessors (and its place as the
 * entry and as a loop header) and, by eMode, its leading instructions. The
 * caller links it to psBlock. */
CODEBLOCK *InsertPredecessorBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eMode,
                                  INST *psInst);

/* Removes, from every PHI of psBlock, the argument of predecessor entry
 * uPred; psWorkList (or NULL) collects PHIs left with one argument for
 * simplification. */
void RemovePHIPredecessorArgs(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPred,
                              WEAK_REF_LIST *psWorkList);

/* The order of the fixed-register maps (elements are FIXED_REG pointers);
 * pvState is the compile state the map was made with. */
int32_t CompareFixedRegs(void *pvState, const void *pvKey1, const void *pvKey2);

/* ---- Instruction order, predicates and small edits of the later phases ---- */

typedef struct _ARG ARG;

/* Whether psEarlierInst comes before (or is) psLaterInst; both must be in one block. */
bool InstIsBefore(COMPILER_STATE *psState, const INST *psEarlierInst, const INST *psLaterInst);
bool InstIsBeforeOrSame(COMPILER_STATE *psState, const INST *psEarlierInst,
                        const INST *psLaterInst);

/* Whether the predicate decides something beyond which result is kept: a predicated instruction
 * with side effects, sources that must be initialised, or an old destination value it keeps. */
bool IsEffectivePredicate(const INST *psInst);

/* The registers an instruction reads: sources, old destinations, then the predicate. */
typedef bool (*PFN_SOURCE_REG_TEST)(COMPILER_STATE *psState, const INST *psInst, const ARG *psArg,
                                    void *pvData);
typedef struct _INST_SOURCE_REG_ITERATOR {
    PFN_SOURCE_REG_TEST pfnTest;
    void *pvData;
    uint32_t
        uStep; /* the next register to look at, counting sources, old destinations, predicate */
    const ARG *psCurrent; /* the register the test accepted last */
} INST_SOURCE_REG_ITERATOR;
/* Steps to the next register the test accepts; false when there is none. */
bool NextInstSourceReg(COMPILER_STATE *psState, const INST *psInst,
                       INST_SOURCE_REG_ITERATOR *psIter);

/* Destination uFromDest of psFromInst (with its old value) becomes psToInst's destination 0, under
 * psFromInst's predicate. */
void CopyOneDestAndPredicate(COMPILER_STATE *psState, INST *psToInst, const INST *psFromInst,
                             uint32_t uFromDest);
void SetOpcodeWithSrcAndImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode,
                                  const ARG *psSrc0, uint32_t uValue);

/* 32-bit float bits of a 16-bit float. */
uint32_t HalfBitsToFloatBits(uint32_t uHalf);
/* The constant an argument holds as 32-bit float bits: its immediate, or with bHalf the 16-bit half
 * uHalfSelect (0 low, 1 high) of it converted. */
bool GetArgConstAsF32(COMPILER_STATE *psState, const ARG *psArg, bool bHalf, uint32_t uHalfSelect,
                      uint32_t *puBits);

/* The later of psArg's definition and psCurrent within *ppsBlock (see the rules in the code). */
INST *LaterDefInstInBlock(COMPILER_STATE *psState, CODEBLOCK **ppsBlock, const ARG *psArg,
                          INST *psCurrent);
bool IsSimpleFloatOpcode(uint32_t eOpcode);
/* The immediate static offset of a memory access; false when the opcode has none or it is not
 * immediate. */
bool GetMemAccessStaticOffset(COMPILER_STATE *psState, const INST *psInst, uint32_t *puOffset);

/*
 * Emits an instruction with the given destination (or none) and sources before psBefore (NULL: at
 * the block's end). Once the compile works on hardware instructions, the instruction takes its
 * hardware form and each source its slot cannot read is first moved into a new temporary.
 */
INST *EmitInstWithLegalSources(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                               INST *psBefore, uint32_t eOpcode, const ARG *psDest,
                               uint32_t uSrcCount, const ARG *asSrcs);

/* The distance along a register group from psArg1 to psArg2: elements of one array by offset,
 * grouped temporaries 1 (the second follows) or -1 (it precedes); false when they are not so
 * related. */
bool GetRegisterGroupDistance(COMPILER_STATE *psState, const ARG *psArg1, const ARG *psArg2,
                              int32_t *piOut);

typedef struct _CODEBLOCK_EDGE CODEBLOCK_EDGE;
/* A new edge into a duplicated block: every PHI of the block grows to the block's predecessor count
 * and gives the new predecessor's slot the argument of the old predecessor's. */
void CopyPhiArgsForNewPred(COMPILER_STATE *psState, CODEBLOCK *psDupBlock,
                           const CODEBLOCK_EDGE *psOldSucc, const CODEBLOCK_EDGE *psNewSucc);

/* Whether a register is a shared register read in the secondary-update program (register arrays of
 * some kinds count whatever the program). */
bool IsSharedRegInSecondaryScope(COMPILER_STATE *psState, const INST *psScopeInst, uint32_t eType,
                                 uint32_t uNumber);

/* Whether one of sources 0 and 1 (source 1 first) is the constant 1.0 without modifiers while the
 * other has none either; *puOther gets the other source's index. */
bool FindUnmodifiedOneSource(COMPILER_STATE *psState, const INST *psInst, uint32_t *puOther);
/* bSingle: whether the arguments are equal; else whether psB may follow the last register of the
 * group of uRegCount registers that starts at psA. */
bool ArgsEqualOrFollow(COMPILER_STATE *psState, const ARG *psA, const ARG *psB, uint32_t uRegCount,
                       bool bSingle);
/* Whether psReg is defined by an unpredicated IMOV of psArg. */
bool IsUnpredicatedCopyOf(COMPILER_STATE *psState, const ARG *psArg, const ARG *psReg);

/* The block's only successor when the two can be merged into one, or none. */
CODEBLOCK *GetMergeableSuccessor(COMPILER_STATE *psState, CODEBLOCK *psBlock);
/* The block's first predecessor when it can absorb the block, or none. */
CODEBLOCK *GetMergeablePredecessor(COMPILER_STATE *psState, CODEBLOCK *psBlock);
/* Whether every predecessor of psB is dominated by psA or comes back to psB over a loop edge. */
bool AllPredsDominatedOrLoopBack(COMPILER_STATE *psState, const CODEBLOCK *psA,
                                 const CODEBLOCK *psB);

typedef struct _DEP_STATE DEP_STATE;
/* Whether temporary uTemp is defined by an iteration instruction that cannot run yet in the
 * dependency graph: one outside any block always, one of the graph's block while its vertex still
 * has predecessors. Other definitions never block. */
bool IterationDefIsBlocked(COMPILER_STATE *psState, DEP_STATE *psDepState, uint32_t uTemp);
/* The same test for the registers before (abOut[0]) and after (abOut[1]) uReg in its group; false
 * where the group has none. */
void GroupNeighboursBlocked(COMPILER_STATE *psState, DEP_STATE *psDepState, uint32_t uReg,
                            bool abOut[2]);

/* The qsort order of an array of UNIFLEX_MRT_RESOURCE pointers in the tile-buffer setup: by sort
 * key, then by intermediate size, both descending; ties by address, ascending. */
int CompareRenderTargetEntries(const void *ppsA, const void *ppsB);

/* Two arrays of one length kept side by side: 16-byte entries and a byte per entry. No pass
 * fills one yet; the record is the least that FreePairedArrays needs. */
typedef struct _PAIRED_ENTRY {
    uint64_t auWords[2];
} PAIRED_ENTRY;
typedef struct _PAIRED_ARRAYS {
    PAIRED_ENTRY *asEntries;
    uint8_t *abFlags;
} PAIRED_ARRAYS;
/* Frees both arrays of uCount elements and clears the pointers. */
void FreePairedArrays(COMPILER_STATE *psState, PAIRED_ARRAYS *psRecord, uint32_t uCount);

/* The blocks of a loop that runs one instruction once per instance. */
typedef struct _PER_INSTANCE_LOOP {
    CODEBLOCK *psPreLoop; /* what came before the instruction in its block */
    CODEBLOCK *psHeader;  /* the counter, and the test whose instance's turn it is */
    CODEBLOCK *psBody;    /* the instruction, run by that one instance */
    CODEBLOCK *psLatch;   /* the next count, and whether another round follows */
    CODEBLOCK *psExit;    /* what came after the instruction */
} PER_INSTANCE_LOOP;
/* The number of instances a per-instance loop goes round for. */
#define PER_INSTANCE_LOOP_COUNT 128u
/* Cuts the instruction's block around it and puts the instruction in the body of a loop whose
 * counter goes from 0 to PER_INSTANCE_LOOP_COUNT - 1, entered in each round only by the
 * instance whose number equals the counter. Needs SSA form (the counter is a PHI). */
void CreatePerInstanceLoop(COMPILER_STATE *psState, INST *psInst, PER_INSTANCE_LOOP *psLoop);

#endif /* QLU_INSTSUPPORT_H */
