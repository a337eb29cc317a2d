/*
 * Instruction combining: the services of the combining patterns that other
 * passes use.
 */
#ifndef QLU_OPT_ISELECT_H
#define QLU_OPT_ISELECT_H

#include <stdint.h>

#include "inst.h"

typedef struct _ARG ARG;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
/* The selection pass's state as the patterns see it (the float multiply-add fusion's set). */
typedef struct _ISELECT_PASS_STATE ISELECT_PASS_STATE;

/* iselect.cpp */
/* Offers psInst and its single user psNextInst to the patterns of psInst's opcode; true when one
 * changed the program. */
bool TryCombineInstPair(COMPILER_STATE *psState, ISELECT_PASS_STATE *psPassState, INST *psInst,
                        INST *psNextInst);
/* The end of every fusion: psFirstInst, already rewritten, takes psSecondInst's destinations,
 * predicate, place and source position, and psSecondInst goes. */
void CombineInstructions(COMPILER_STATE *psState, INST *psFirstInst, INST *psSecondInst);
/* Moves psInst (from its block, when it has one) before psWhere. */
void MoveInstBefore(COMPILER_STATE *psState, INST *psInst, INST *psWhere);
/* The element width of an unpack's source format: 8, 16, or all bits set for another format. */
uint32_t GetUNPCKElemBitWidth(COMPILER_STATE *psState, const INST *psUnpackInst);
/* A comparison's test turned into its opposite: the new test type, and whether sources 0 and 1
 * are exchanged or negated as well. */
typedef struct _TEST_REPLACEMENT {
    uint32_t eTestType;
    bool bSwapSources;
    bool bNegateSources;
} TEST_REPLACEMENT;
/* The replacement that inverts the instruction's test; false when there is none (a precise float
 * ordering against anything but a constant that is no NaN). */
bool GetInvertedTest(COMPILER_STATE *psState, const INST *psInst, TEST_REPLACEMENT *psReplacement);
void ApplyTestReplacement(COMPILER_STATE *psState, const TEST_REPLACEMENT *psReplacement,
                          INST *psInst);
/* Clears the constant-calculation marks of the block's instructions. */
void ClearConstCalcMarksInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock);

/* iselect_compare.cpp */
/* Decides every user of a boolean producer (a conditional move of two constants, a comparison
 * mask, IFCOMPBOOL) by the producer's own test; nothing changes unless every user can be. */
void FoldBooleanUses(COMPILER_STATE *psState, ISELECT_PASS_STATE *psPassState, INST *psInst);
/* The pair is the standard true and false value of the comparison family (-1 and 0; 1.0 and 0.0
 * for the float family). */
bool IsStdBoolPair(COMPILER_STATE *psState, const ARG *psPair, uint32_t uFamily);
/* Pair pattern: a boolean producer whose single user is decided by the producer's test takes
 * the user's place in the form the user's result needs. */
bool ComboTestOfSelect(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* Pair pattern: an 8- or 16-bit sign extension (IASRMLB x, 7, 0; IASR16 x, 0) compared with a
 * constant that survives it becomes the narrow comparison of x. */
bool ComboSignExtCompare(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* Pair pattern: a select of two constants (IMOVC family, IMOVC_PRED, IFCOMPBOOL) read by a user
 * whose other sources are constants selects the user's two results instead. */
bool ComboSelectConstUse(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* An immediate or hardware constant holding 0.0 or 1.0. */
bool IsImmediate0Or1F32(COMPILER_STATE *psState, const ARG *psArg);
/* Pair pattern: a select of 0.0 and 1.0 multiplied by y selects y (or -y, or the select itself
 * when it multiplies itself), outside precise arithmetic. */
bool ComboSelectByFloatSign(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);

/* iselect_float.cpp */
/* A float sum as two operands, each an argument read through its modifier. */
typedef struct _FLOAT_SUM {
    ARG asArg[2];
    SOURCE_MODIFIER asMod[2];
} FLOAT_SUM;
/* An IFADD, or an IFMAD with a product source of 1.0 or -1.0, as a sum; a given use index (a
 * source of psInst) becomes the number of the operand it is. */
bool DescribeFloatAdd(COMPILER_STATE *psState, INST *psInst, FLOAT_SUM *psSum, uint32_t *puUseIdx);
/* An IFMIN against 1.0 or an IFMAX against 0.0 with a plain other source: that source's index. */
bool GetClampSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t *puIndex);
/* Exchanges an IFADD's sources when only the exchange makes both modifiers valid where they are,
 * then simplifies it (without handing a resulting move on). */
void FixFAddSourceModifiers(COMPILER_STATE *psState, INST *psInst);
/* Pair patterns of the float adds, multiplies and multiply-adds. */
bool ComboFAddCancel(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboFMulAddToMad(COMPILER_STATE *psState, ISELECT_PASS_STATE *psPassState, INST *psInst,
                       INST *psNextInst);
bool ComboFAddMulToMad(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboReassociateConst(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboFMulNegMove(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboMadOperands(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboFMulPack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboFMadAdd(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboFMadConstProduct(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);

/* iselect_small.cpp */
/* The pair patterns small enough to need only the pair: x - floor(x) to IFFRC; a comparison
 * selecting between two values to its conditional move; a negated multiply-add; a clamp or
 * saturation a pack makes anyway; a clamp pair to IFSAT01; a shift into a multiplier's
 * constant; (1 << x) - 1 and a shifted mask as bit masks; a multiply by 2^s then a shift right
 * by s; a choice of two constants tested by its user; two immediate 64-bit additions; a mask
 * an unpack or element move makes anyway; a sign extension an unpack makes; an 8- or 16-bit
 * multiply and add to a multiply-add; the reciprocal of a square root or of its reciprocal; a
 * rounding a pack makes anyway. */
bool CombineFloorSubtract(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineCompareSelect(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineNegatedMad(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineReciprocalOfRoot(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineClampIntoPack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineClampPairToSaturate(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineShiftIntoMultiplier(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineOneShiftedMinusOne(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineShiftedMask(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineMultiplyShiftRight(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineKnownTestSelect(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineChainedWideAdd(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineMaskIntoUnpack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineMaskIntoElemMove(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineSignExtendIntoUnpack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineSaturateIntoPack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineNarrowMultiplyAdd(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineRoundIntoPack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool CombineStoreOfLoadedValue(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* The left shift becomes the bit mask of its count from bit 0 and takes its user's place. */
void ReplaceShiftByBitMask(COMPILER_STATE *psState, INST *psShift, INST *psNextInst);

/* iselect_mask.cpp */
/* Pair patterns on logic operations and shifts with immediates. */
bool ComboBitwiseImmediates(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboAndOrAnd(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboAndShr(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboShiftShift(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboShlAsr(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* (all ones << x) ^ all ones: the bit mask of x ones from bit 0. */
bool ComboOnesShiftXor(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* A partial-element write (IPCKF16F32, an 8- or 16-bit ALU instruction) masked by an IAND. */
bool ComboPackMask(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* Up to four partial writes, each merging over the one below, from the one whose result is read:
 * the channels they may make non-zero and the value below them (an immediate merge source, or 0
 * under an IAND or whole-byte left shift that ends the chain). */
#define MASK_CHAIN_MAX_INSTS 4u
typedef struct _MASK_CHAIN {
    INST *apsInsts[MASK_CHAIN_MAX_INSTS];
    uint32_t uInstCount;
    uint32_t uChanMask;
    uint32_t uInitialValue;
    bool bImmediateInitial;
} MASK_CHAIN;
bool BuildMaskChain(COMPILER_STATE *psState, INST *psInst, MASK_CHAIN *psChain);
/* Two mask chains, or one and an immediate, joined by an IOR. */
bool ComboMaskChains(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* A partial-element write (IPCKF16F32, IINTHW) shifted by whole elements. */
bool ComboPackShift(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* A zero-extended 16-bit value (IPCKF16F32, IELEMMOV) unpacked as a 32-bit integer; both
 * instructions stay. */
bool ComboElemMovUnpack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* The channels an IAND may leave non-zero: those of its immediate, else all four. */
uint32_t GetAndChanMask(COMPILER_STATE *psState, INST *psAndInst);
/* The bytes an IAND may leave non-zero. */
uint32_t GetIANDByteMask(COMPILER_STATE *psState, const INST *psInst);
/* The mask source of an IINTHW that its operation passes through without reading otherwise, or
 * QLU_UNDEF. */
uint32_t IsINTHWMaskSrcPassThrough(COMPILER_STATE *psState, const INST *psInst);
/* Sets the merge source of a mask-chain member: source 0 of IPCKF16F32, the source named by an
 * IINTHW's first bypass; any other opcode ends the compile. */
void SetMaskSourceArg(COMPILER_STATE *psState, INST *psInst, const ARG *psArg);
/* The bytes of an IELEMMOV's source 1 that some later reader sees through it (through chains of
 * element moves that keep them); 15 for a destination that is no temporary. */
uint32_t GetElemMovReadChans(COMPILER_STATE *psState, INST *psElemMovInst);

/* iselect_shuffle.cpp */
/* Replaces an ISHUFFLE by quad exchanges, broadcasts or a loop over the instances of the slot. */
void LowerShuffle(COMPILER_STATE *psState, INST *psInst);
/* A loop block after psPredBlock with a counter PHI starting at 0 (returned). */
INST *BuildCountedLoopHead(COMPILER_STATE *psState, CODEBLOCK *psPredBlock,
                           CODEBLOCK **ppsLoopBlock, ARG *psCounter, ARG *psNextCounter,
                           ARG *psInitial);
/* Steps the counter in psLatch and goes round again while it stays below uLimit. */
void BuildCountedLoopLatch(COMPILER_STATE *psState, CODEBLOCK *psLoopHead, CODEBLOCK *psLatch,
                           const ARG *psCounter, const ARG *psNextCounter, uint32_t uStep,
                           uint32_t uLimit, INST *psCounterPhi, CODEBLOCK **ppsExit);

/* iselect_int.cpp */
/* An integer add, multiply or multiply-add with an immediate: source[uVarSrc] * uMul + uAdd, plus
 * source iRegAddSrc when it is not -1. */
typedef struct _INT_AFFINE {
    uint32_t uVarSrc;
    uint32_t uMul;
    int32_t iRegAddSrc;
    uint32_t uAdd;
} INT_AFFINE;
bool DescribeIntAffine(COMPILER_STATE *psState, INST *psInst, INT_AFFINE *psDesc);
/* Folds psDef (described by psDesc) into its user psUse; with bCheckOnly only says whether it
 * could. */
bool FoldAffineIntoUse(COMPILER_STATE *psState, INST *psDef, const INT_AFFINE *psDesc, INST *psUse,
                       bool bCheckOnly);
/* Folds an affine instruction into every one of its users and removes it; true when it did. */
bool FoldAffineIntoAllUses(COMPILER_STATE *psState, INST *psInst);
/* Pair patterns: two affine instructions in a row; a multiply or left shift followed by an add;
 * a multiply followed by a mask its product already satisfies. */
bool ComboAffineInsts(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboShlAddToMad(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
bool ComboMulAndMask(COMPILER_STATE *psState, INST *psInst, INST *psNextInst);
/* Divides a common power-of-two factor out of a multiply (or left shift) and the right shifts
 * that read it; *pbChanged is set when anything changed. */
void RemoveCommonShift(COMPILER_STATE *psState, INST *psTopInst, bool *pbChanged);
/* Whether every reader of the register needs only its low 32 - uShift bits (small array
 * indices, through adds of constants). */
bool UsesNeedOnlyLowBits(COMPILER_STATE *psState, const ARG *psReg, uint32_t uShift);

/* Element uElement of an IINTHW data type read from the 32-bit uValue, extended to 64 bits by
 * the type's signedness, then with the absolute and negate modifiers applied (two's complement
 * over 64 bits). */
uint64_t GetIntElementWithModifiers(uint32_t uValue, uint32_t uElement, uint32_t eDataType,
                                    bool bAbsolute, bool bNegate);

#endif /* QLU_OPT_ISELECT_H */
