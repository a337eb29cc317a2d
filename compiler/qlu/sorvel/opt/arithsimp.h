/* Arithmetic simplification: the pass, its work list and its helpers. */
#ifndef QLU_OPT_ARITHSIMP_H
#define QLU_OPT_ARITHSIMP_H

#include <stdint.h>

typedef struct _ARG ARG;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* Runs the per-opcode simplifiers of the instruction-description table over
 * every instruction until none changes anything. */
void SimplifyArithmetic(COMPILER_STATE *psState);
/* Per-instruction callback over IELEMMOV instructions after format folding. */
void SimplifyElemMov(COMPILER_STATE *psState, INST *psInst, void *pvData);

/* Queues an instruction whose opcode has a simplifier, once. */
void AddToArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList, INST *psInst);
/* Marks an unmarked instruction that has a simplifier as queued (INST_LOCAL0); true when it
 * was so marked and the caller is to queue it. */
bool MarkForArithSimp(COMPILER_STATE *psState, INST *psInst);
/* Runs the simplifier of one instruction taken off the list, which may queue more. */
void SimplifyQueuedInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);
/* Simplifies what is queued until the list is empty; bCorrelatedPhis adds the
 * branch-correlated PHI step each time the list runs dry. */
void ProcessArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList,
                              bool bCorrelatedPhis);
/* Makes SSA temporaries of a register array that is only ever accessed at
 * static offsets; false when it is indexed somewhere or has no chain. */
bool ConvertArrayToSSAIfNeverIndexed(COMPILER_STATE *psState, uint32_t uArrayNumber);

/* ---- Reading constants ---- */

/* The bits of a single-precision value and back. */
uint32_t FloatToBits(float fValue);
float BitsToFloat(uint32_t uBits);

/* A denormal becomes the zero of its sign; other values are unchanged. */
uint32_t FlushDenormalToZero(uint32_t uBits);
/* The constant truncated to uBitWidth bits (sign-extended when bSigned); false
 * when the argument is not a constant. */
bool GetImmediateSrcInDataType(COMPILER_STATE *psState, const ARG *psArg, bool bSigned,
                               uint32_t uBitWidth, uint32_t *puValue);
/* The same widened to 64 bits with the source's absolute and negate modifiers applied. */
bool GetImmediateIntSrcValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                             bool bSigned, uint32_t uBitWidth, uint64_t *pu64Value);
/* High × 2^32 + low, read through the low source's modifier. */
bool GetImmediate64SrcValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uLowArg,
                            uint32_t uHighArg, uint64_t *pu64Value);
/* GetImmediateIntSrcValue of every source (at most 4), narrow types shifted down by their component
 * select. */
void GetIntegerSrcImmediates(COMPILER_STATE *psState, const INST *psInst, bool bSigned,
                             uint32_t uBitWidth, bool *abKnown, uint64_t *au64Value);
/* A constant source as a float with its modifier applied, denormals flushed. */
bool GetImmediateFloatSrcValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                               float *pfValue);
void GetFloatSrcImmediates(COMPILER_STATE *psState, const INST *psInst, bool *abKnown,
                           float *afValue);
/* Both are constants of the same 32-bit value. */
bool EqualImmediateSrcs(COMPILER_STATE *psState, const ARG *psArgA, const ARG *psArgB);

/* ---- Evaluating tests ---- */

bool EvaluateIntegerTest(COMPILER_STATE *psState, uint32_t eTestType, uint32_t uBitWidth,
                         bool bSigned, uint32_t uA, uint32_t uB);
/* TEST_TYPE_MIN is A < B and TEST_TYPE_MAX is A >= B. */
bool EvaluateFloatTest(COMPILER_STATE *psState, uint32_t eTestType, float fA, float fB);
/* Whether the instruction's comparison of sources 0 and 1 is decided, and its result. */
bool EvaluateIntegerComparison(COMPILER_STATE *psState, const INST *psInst, uint32_t uBitWidth,
                               bool bSigned, bool *pbResult);
bool EvaluateFloatComparison(COMPILER_STATE *psState, const INST *psInst, bool *pbResult);

/* ---- Replacing results ---- */

/* The instruction becomes IMOV of the immediate (its parameters and other sources go). */
void BecomeMoveOfImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uValue);
/* An ISHADERGROUP over a value that is the same in every instance becomes the IMOV its group
 * operation gives, in the expanded vote's words: for any and all, all bits set when the value is
 * not 0 and 0 when it is (a select ahead of the move when the value is not a constant); all bits
 * set for equal, 0 for not-equal. */
void ReplaceShaderGroupByMove(COMPILER_STATE *psState, INST *psInst);
/* Whether an ISP feedback or coverage feedback keeps every pixel and leaves the feedback state as
 * it was, so that removing it changes nothing but its own predicate result. */
bool FeedbackKeepsEveryPixel(COMPILER_STATE *psState, const INST *psInst);
/* Hands an instruction that a simplifier turned into a move (IMOV, IMOVPRED
 * or IFMOV) at once to that move's own simplifier. */
void FinishAsMove(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);

/* A new IMOV, before the instruction and under its predicate, takes over
 * destination uDest and writes the immediate uValue; it is queued on
 * psWorkList when there is one. */
void ReplaceDestWithImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uDest,
                              uint32_t uValue, WEAK_REF_LIST *psWorkList);
/* The same, the new IMOV reading source uSrc of the instruction. */
void ReplaceDestWithSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uDest, uint32_t uSrc,
                        WEAK_REF_LIST *psWorkList);
/* Every used destination i takes bits 32i.. of the value; the instruction is freed. */
void ReplaceDestsWithConstant(COMPILER_STATE *psState, INST *psInst, uint64_t u64Value,
                              WEAK_REF_LIST *psWorkList);

#endif /* QLU_OPT_ARITHSIMP_H */
