/*
 * The split of a pixel program at its feedback point: transformations that
 * must not move code across the point, nor nest it in predicated regions,
 * run on the three parts separately.
 */
#ifndef QLU_CFG_FEEDBACKSPLIT_H
#define QLU_CFG_FEEDBACKSPLIT_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _FUNC FUNC;

/* Moves what follows psBlock (unconditional, one successor) into a new
 * function named pszDesc; psBlock becomes its function's exit, and the old
 * exit continues to the new function's exit. */
FUNC *SplitFunctionAtBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, const char *pszDesc);

/* Cuts the function of psPreFeedbackBlock into the part before the feedback
 * chain, a "FEEDBACK" function with the chain that ends at the pre-feedback
 * block, and a "POST-FEEDBACK" function with the rest. psPreFeedbackBlock is
 * none until JoinAtFeedback. */
void SplitAtFeedback(COMPILER_STATE *psState, FUNC **ppsMain, FUNC **ppsFeedback,
                     FUNC **ppsPostFeedback);

/* Moves every block of psFunc behind psBlock (its graph's exit) and frees
 * psFunc; the function's exit becomes the graph's exit. */
void AppendFunctionAtBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, FUNC *psFunc);

/* Undoes SplitAtFeedback: one main function again, in the order main part,
 * feedback chain, rest, the feedback chain's end the pre-feedback block. */
void JoinAtFeedback(COMPILER_STATE *psState, FUNC *psMain, FUNC *psFeedback, FUNC *psPostFeedback);

#endif /* QLU_CFG_FEEDBACKSPLIT_H */
