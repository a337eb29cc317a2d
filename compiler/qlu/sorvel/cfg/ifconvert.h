/*
 * If-conversion and the select pass that follows it: short forward branches
 * become predicated code, and the predicated moves left behind become
 * conditional moves. The test-chain services are shared with the passes
 * that rewrite comparisons.
 */
#ifndef QLU_CFG_IFCONVERT_H
#define QLU_CFG_IFCONVERT_H

#include <stdint.h>

#include "compiler_state.h"
#include "inst.h"

/* The comparisons behind one predicate: apsTestInsts[0] defines it, each
 * later test defines the predicate (and old destination) of the one before,
 * and the last is unpredicated. bNegatedChain: the links are or-ed (true)
 * or and-ed (false). */
typedef struct _TEST_CHAIN {
    uint32_t uTestCount;
    INST **apsTestInsts;
    bool bNegatedChain;
} TEST_CHAIN;

/* ifconvert_blocks.cpp */
/* Flattens short conditional regions of every function; true when it
 * changed one. */
bool IfConvertProgram(COMPILER_STATE *psState);
/* Whether if-conversion may predicate the opcode. */
bool CanPredicate(COMPILER_STATE *psState, uint32_t eOpcode);
/* The chain of tests that computes psPredArg; on failure the array is freed. */
bool GetTestChain(COMPILER_STATE *psState, const ARG *psPredArg, TEST_CHAIN *psChain);
void FreeTestChain(COMPILER_STATE *psState, TEST_CHAIN *psChain);

/* selects.cpp */
/* Predicated moves (pairs, or one with an old destination) become selects. */
void ConvertPredicatedMovesToSelects(COMPILER_STATE *psState);
/* A chain whose every test has a compare-mask form. */
bool GetMaskableTestChain(COMPILER_STATE *psState, const ARG *psPredArg, TEST_CHAIN *psChain);
/* The comparison as a conditional move before it: psDest = test ? true : false. */
INST *ConvertCompToMOVC(COMPILER_STATE *psState, INST *psCompInst, const ARG *psDest,
                        const ARG *psTrueVal, const ARG *psFalseVal);
/* Appends the single-use definition of source uSrc (one whose predicate
 * covers psInst's) to the list linked through sWorkListLink. */
typedef struct _INST_LIST {
    INST *psHead;
    INST *psTail;
} INST_LIST;
bool CollectSingleUseSourceDef(COMPILER_STATE *psState, INST_LIST *psList, INST *psInst,
                               uint32_t uSrc);

#endif /* QLU_CFG_IFCONVERT_H */
