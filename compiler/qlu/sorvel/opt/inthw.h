/*
 * The integer pipeline instruction IINTHW: the conversion of the typed
 * integer ALU opcodes into it, and the services on its slots that the
 * combining passes and the register-bank code use.
 */
#ifndef QLU_OPT_INTHW_H
#define QLU_OPT_INTHW_H

#include <stdint.h>

typedef struct _ARG ARG;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* One IINTHW data type: its width, whether it is signed, and its unsigned twin. */
typedef struct _INTHW_DATA_TYPE {
    uint32_t uBitWidth;
    bool bSigned;
    uint32_t eUnsignedTwin;
} INTHW_DATA_TYPE;

/* The description of an IINTHW data type; one outside the eight ends the compile. */
const INTHW_DATA_TYPE *GetIntHwDataType(COMPILER_STATE *psState, uint32_t eFormat);

/* The ALU sources of an operation: their count, the mask of their slots, the slot of each in
 * source order. */
typedef struct _INTHW_OP_DESC {
    uint32_t uSourceCount;
    uint32_t uSlotMask;
    uint32_t auSlot[3];
} INTHW_OP_DESC;
const INTHW_OP_DESC *GetIntHwOpDesc(COMPILER_STATE *psState, uint32_t eOp);

/* Converts a typed integer move, add, multiply or multiply-add (and the 64-bit adds, moves and
 * multiply-adds) into IINTHW; returns the new instruction, the old one is freed. */
INST *ConvertIntegerInstToINTHW(COMPILER_STATE *psState, INST *psInst);
/* Whether ConvertIntegerInstToINTHW takes the opcode. */
bool IsINTHWConvertibleOpcode(uint32_t eOpcode);

/* Within uSlotMask, the first slot holding an argument equal to psArg, else the first unused
 * one, which receives it; QLU_UNDEF when neither exists. */
uint32_t AllocateINTHWSourceSlot(COMPILER_STATE *psState, INST *psInst, const ARG *psArg,
                                 uint32_t uSlotMask);
/* The slots the source in uSlot may be moved to (never empty). */
uint32_t GetINTHWSourceValidSlots(COMPILER_STATE *psState, const INST *psInst, uint32_t uSlot);
/* Moves ALU sources 0-3 to auNewSlot[old] (QLU_UNDEF leaves one out) with their modifiers, and
 * renumbers the bypass and test sources. */
void RemapINTHWSources(COMPILER_STATE *psState, INST *psInst, const uint32_t auNewSlot[4]);
/* The bytes of D0 the instruction writes. */
uint32_t GetINTHWDestByteMask(COMPILER_STATE *psState, const INST *psInst);
/* How many low bits of the source in uSlot affect the result. */
uint32_t GetINTHWSourceWidth(COMPILER_STATE *psState, const INST *psInst, uint32_t uSlot);
/* Whether uBypass0 only supplies the bits of D0 the result leaves (no select reads it); with a
 * select present, false and *pbHasSelect set. */
bool IsINTHWBypassMergeSource(COMPILER_STATE *psState, const INST *psInst, bool *pbHasSelect);
/* Replaces the immediate in uSlot by a built-in hardware constant that gives the ALU the same
 * value in the bits that matter; false when none does. */
bool ReplaceINTHWImmediateWithConstant(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot);

/* inthw_seq.cpp */
/* The IINTHW test of a comparison: the test operation, whether it reads a right-hand side,
 * whether the selected values must be exchanged and whether the formats must become unsigned. */
typedef struct _INTHW_TEST_SETUP {
    uint32_t eTestOp;
    bool bNeedsRHS;
    bool bInvertResult;
    bool bMakeUnsigned;
} INTHW_TEST_SETUP;
/* Fills *psSetup for a test type; bRHSZero: the right-hand side is zero; bInvertible: the
 * selected values may be exchanged; bUnsignedNEAllowed: "not zero" may be tested as unsigned
 * "above zero". */
bool SetupINTHWTest(COMPILER_STATE *psState, uint32_t eTestType, bool bRHSZero, bool bInvertible,
                    bool bUnsignedNEAllowed, INTHW_TEST_SETUP *psSetup);
/* Turns an integer comparison, mask comparison or select of 8, 16 or 32 bits into IINTHW (the
 * predicate in D2, the value in D0), in its own record (RenewInstInPlace); returns it. */
INST *ConvertIntTestToINTHW(COMPILER_STATE *psState, INST *psInst);
/* What an IINTHW comparing its source with zero into a predicate tests. */
typedef struct _INTHW_COMPARE_WITH_ZERO {
    uint32_t eTestType; /* TEST_TYPE_EQ or TEST_TYPE_NEQ */
    uint32_t uDestIdx;  /* the predicate destination */
    uint32_t ePredCombine;
    uint32_t uPredSrc; /* the predicate source it combines with */
} INTHW_COMPARE_WITH_ZERO;
/* Whether psInst only writes a predicate that says whether its 32-bit source 0 is zero (equal)
 * or, unsigned, not zero. */
bool IsINTHWCompareWithZero(COMPILER_STATE *psState, const INST *psInst,
                            INTHW_COMPARE_WITH_ZERO *psOut);

#endif /* QLU_OPT_INTHW_H */
