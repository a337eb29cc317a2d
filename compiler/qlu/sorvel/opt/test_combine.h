/*
 * Test combining: boolean networks of AND and OR over comparison results
 * that are finally tested against zero become chains of predicate-writing
 * tests; and the fold of a predicate combine into the test that feeds it.
 */
#ifndef QLU_OPT_TEST_COMBINE_H
#define QLU_OPT_TEST_COMBINE_H

#include <stdint.h>

#include "cfg/dominators.h"
#include "inst.h"

/* The pass. */
void CombineTests(COMPILER_STATE *psState);

/* Whether psInst is an unpredicated zero test (IMOVC, IMOVC_I32, IMOVC_U32, IUCOMP32, IICOMP32
 * comparing a source with zero for equality, or a signed sign test); the tested source and
 * whether it is a sign test. */
bool IsTestAgainstZero(COMPILER_STATE *psState, const INST *psInst, uint32_t *puTestedSrc,
                       bool *pbSignTest);
/* Whether a comparison or select compares with the immediate zero (not a minimum or maximum
 * test), or is x != x. */
bool IsCombinableTest(COMPILER_STATE *psState, const INST *psInst);
/* Turns a leaf (a select of a constant and zero, a mask comparison, a float boolean) into the
 * comparison writing a predicate that it amounts to. */
void ConvertCompMaskToPredTest(COMPILER_STATE *psState, INST *psCompMaskInst);

/* A test whose predicate result has a single reader that it can be folded into. */
typedef struct _PREDCOMBINE_FOLD {
    INST *psTestInst;
    uint32_t uTestDestIdx; /* always the predicate destination */
    INST *psUseInst;
    uint32_t uUseSrc;
    CFG_POINT sFoldPoint;
} PREDCOMBINE_FOLD;

bool FindPredCombineUser(COMPILER_STATE *psState, INST *psTestInst, PREDCOMBINE_FOLD *psFold);
/* When the reader is an IPREDCOMBINE: the test takes its other predicate as source 4, writes its
 * destination and moves to the fold point; the combine goes. The caller sets the test's own
 * combine mode from *peCombineOp and *pbNegateSource1. */
bool FoldPredCombineIntoTest(COMPILER_STATE *psState, const PREDCOMBINE_FOLD *psFold,
                             bool bAllowXor, bool bAllowNegatedOther, uint32_t *peCombineOp,
                             bool *pbNegateSource1);

#endif /* QLU_OPT_TEST_COMBINE_H */
