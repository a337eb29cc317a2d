/*
 * Boolean value conversion: networks of integer truth values built from
 * selects of float comparison results become networks of float truth
 * values 1.0 and 0.0.
 */
#ifndef QLU_OPT_BOOLCONV_H
#define QLU_OPT_BOOLCONV_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* boolconv.cpp */
void ConvertBoolValuesToFloat(COMPILER_STATE *psState);
/* A zero test of a select of a non-zero constant and 0, or of a mask comparison, tests what
 * they tested (IMOVC_I32 and IICOMP32 only). */
void FoldChainedZeroTests(COMPILER_STATE *psState, INST *psInst);
/* A test of source 0 against zero for inequality (IMOVC_I32, IICOMPMASK32, IICOMP32). */
bool IsNotEqualZeroTest(COMPILER_STATE *psState, const INST *psInst);
/* An IMOVC_I32 selecting a constant and zero by a float boolean; *pbPolarity is set when zero is
 * what it selects when the boolean holds. */
bool IsFloatCompareSelect(COMPILER_STATE *psState, INST *psInst, bool *pbPolarity);
/* An IMOVC_I32 selecting float results becomes an IMOVC. */
void ConvertIntSelectToFloatSelect(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_OPT_BOOLCONV_H */
