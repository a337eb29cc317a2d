/*
 * Arithmetic and bit-pattern rewrites: small groups of instructions that
 * compute something the shader core does more directly.
 */
#ifndef QLU_OPT_BITPATTERN_H
#define QLU_OPT_BITPATTERN_H

#include <stdint.h>

#include "opt/iselect.h"

typedef struct _ARG ARG;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* bitpattern.cpp */
/* x * y + (1 - x) * z becomes x * (y - z) + z; *pbChanged is set when the block changed. */
void RewriteLinearInterpolation(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbChanged);
/* The pipeline's run of RewriteLinearInterpolation on every block. */
void RewriteLinearInterpolationInBlocks(COMPILER_STATE *psState);
/* rcp(rcp(x)) is x. */
void FoldReciprocalOfReciprocal(COMPILER_STATE *psState, INST *psInst);
/* (lo >> k) | (hi << (32 - k)) of the 64-bit product x * 2^k is x. */
void FoldPowerOfTwoWideMultiply(COMPILER_STATE *psState);
/* Shifts by constants read only by unpacks and comparisons go into them. */
void FoldShiftsIntoUses(COMPILER_STATE *psState);
bool FoldShiftIntoUnpack(COMPILER_STATE *psState, INST *psShiftInst, uint32_t uShift,
                         INST *psUnpackInst, bool bCheckOnly);
bool FoldShiftIntoComparison(COMPILER_STATE *psState, INST *psShiftInst, uint32_t uShift,
                             INST *psCompInst, uint32_t uSrcIdx, bool bCheckOnly);
/* A pack of one channel (or a clamped conversion to U32/S32 equal to one); its value and format. */
bool GetSingleChannelPack(COMPILER_STATE *psState, INST *psInst, ARG *psArg, uint32_t *peFormat);
/* ORs of shifted single-channel packs become one multi-channel pack. */
void CombineSingleChannelPacks(COMPILER_STATE *psState);
/* (x & 0xFFFF0000) | (x & 0xFFFF) and its shifted forms become x. */
void FoldHalfRecombination(COMPILER_STATE *psState);

/* (x >> s) << s, or (x >> s) * 2^s, becomes x & ~(2^s - 1); true when psShiftInst took over
 * psNextInst. */
bool FoldShiftPairToMask(COMPILER_STATE *psState, INST *psShiftInst, INST *psNextInst);

/* What the instruction after a comparison needs of its result. */
#define COMPARISON_RESULT_PRED 0u
#define COMPARISON_RESULT_MASK 1u
/* How a comparison is inverted: by its test (0), by inverting the predicate's readers (1), as a
 * mask (2); INVERT_TYPE_NONE 3 is not chosen here, 4 when the test cannot be inverted. */
#define INVERT_TYPE_TEST 0u
#define INVERT_TYPE_PREDICATE_USES 1u
#define INVERT_TYPE_MASK 2u
#define INVERT_TYPE_NONE 3u
#define INVERT_TYPE_IMPOSSIBLE 4u
typedef struct _INVERT_PARAMS {
    uint32_t eType;
    TEST_REPLACEMENT sTest;
} INVERT_PARAMS;
/* The instructions that together write the bytes of one register, each a partial write whose
 * other bytes come from a mask source or are zero. */
typedef struct _PARTIAL_WRITE_CHAIN {
    uint32_t uBaseValue; /* the bytes no instruction of the chain writes */
    uint8_t bBaseKnown;
    INST *apsInsts[4]; /* first the one asked about */
    uint32_t uInstCount;
    uint32_t uWrittenBytes; /* bit i: byte i */
} PARTIAL_WRITE_CHAIN;
/* Fills *psChain (cleared by the caller) from psInst back through its mask sources. */
bool CollectPartialWriteChain(COMPILER_STATE *psState, INST *psInst, PARTIAL_WRITE_CHAIN *psChain);

uint32_t ChooseComparisonInversion(COMPILER_STATE *psState, INST *psCompInst,
                                   uint32_t eNextInstType, const ARG *psPredicate,
                                   bool bNextPredicated, INVERT_PARAMS *psInvertParams);

#endif /* QLU_OPT_BITPATTERN_H */
