/*
 * The control-flow passes that the compile pipeline (qlu_pipeline.cpp) runs
 * over the whole program.
 */
#ifndef QLU_CFG_CFGPASSES_H
#define QLU_CFG_CFGPASSES_H

#include <stdint.h>

#include "cfg/loopanalysis.h"
#include "compiler_state.h"

/* The first switch-block callback over every block. */
void LowerSwitchBlocks(COMPILER_STATE *psState);
/* If-conversion (followed, in its first round, by select formation); true
 * when it changed the program. */
bool ConvertIfsToSelects(COMPILER_STATE *psState);
/* Combines the tests of nested conditionals (CombineRangeTests). */
void CombineIfTests(COMPILER_STATE *psState);
/* Two chained comparisons of x against 0 and 1.0 become one comparison of x
 * with x * x (open interval) or with x clamped to [0, 1] (closed). */
void CombineRangeTests(COMPILER_STATE *psState);
/* The second switch-block callback over every block. */
void FinishSwitchBlocks(COMPILER_STATE *psState);

/* The tests that together write a predicate: first the one writing it, last the unpredicated
 * first test of the chain; each other test is predicated by the previous one's predicate, which
 * is its old value too. bOr: the predicates are negated and each test ORs its result in. */
typedef struct _PREDICATE_TEST_CHAIN {
    uint32_t uCount;
    INST **apsTests;
    bool bOr;
} PREDICATE_TEST_CHAIN;
/* False when psPred is not written by such a chain of tests with mask forms. */
bool GetPredicateTestChain(COMPILER_STATE *psState, const ARG *psPred,
                           PREDICATE_TEST_CHAIN *psChain);
void FreePredicateTestChain(COMPILER_STATE *psState, PREDICATE_TEST_CHAIN *psChain);
/* The conditional move psDest = test ? psTrue : psFalse of a predicate test (not yet placed). */
INST *CreateSelectFromTest(COMPILER_STATE *psState, INST *psTest, const ARG *psTrue,
                           const ARG *psFalse, const ARG *psDest);
/* Selects of float-test results become float conditional moves. */
void FoldFloatTestSelects(COMPILER_STATE *psState);

#endif /* QLU_CFG_CFGPASSES_H */
