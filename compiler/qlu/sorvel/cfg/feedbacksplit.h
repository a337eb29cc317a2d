/* The split of a pixel program at its feedback point. */
#ifndef QLU_CFG_FEEDBACKSPLIT_H
#define QLU_CFG_FEEDBACKSPLIT_H

typedef struct _COMPILER_STATE COMPILER_STATE;

/* Splits the program at psPreFeedbackBlock into its "FEEDBACK" and
 * "POST-FEEDBACK" parts. */
void SplitProgramAtFeedback(COMPILER_STATE *psState);

#endif /* QLU_CFG_FEEDBACKSPLIT_H */
