/* Passes on the inputs and outputs of subroutines and their calls. */
#ifndef QLU_OPT_SUBROUTINE_ARGS_H
#define QLU_OPT_SUBROUTINE_ARGS_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _CODEBLOCK CODEBLOCK;

/* Removes every subroutine input that all calls pass the same value the
 * subroutine can read directly. */
void PropagateConstantFunctionInputs(COMPILER_STATE *psState);
/* Turns one call's parameter passing into moves before and after it
 * (callback for ForEachInstWithOpcode with ICALL). */
void LowerCallToMoves(COMPILER_STATE *psState, INST *psCallInst, void *pvUnused);
/* Block callback: sets bUniformPred and returns true. */
bool SetBlockUniformPredCallback(COMPILER_STATE *psState, CODEBLOCK *psBlock);

#endif /* QLU_OPT_SUBROUTINE_ARGS_H */
