/* Use-def information over the whole program and the SSA form built from it. */
#ifndef QLU_OPT_SSA_H
#define QLU_OPT_SSA_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _LIVENESS_INFO LIVENESS_INFO;
typedef struct _FUNC FUNC;
typedef struct _ARG ARG;
typedef struct _DOMINANCE_FRONTIER DOMINANCE_FRONTIER;
typedef struct _SSA_CONTEXT SSA_CONTEXT;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _USEDEF USEDEF;

typedef struct _SSA_DEF_BLOCK {
    CODEBLOCK *psBlock;
    struct _SSA_DEF_BLOCK *psNext;
} SSA_DEF_BLOCK;

/* A register before the conversion: a temporary or predicate, or an
 * element of a register array. */
typedef struct _SSA_VAR {
    SSA_DEF_BLOCK *psDefBlocks; /* blocks whose definition is live at their end */
    uint32_t *puRenameStack;
    uint32_t uStackDepth;
    uint32_t uStackCapacity;
} SSA_VAR;

struct _SSA_CONTEXT {
    uint32_t uOrigNumTemps;
    uint32_t uOrigNumPreds;
    uint32_t uNumVars;
    SSA_VAR *asVars;
    LIVENESS_INFO *psLiveness;
    /* The argument a variable is named by before renaming. */
    void (*pfnGetVarArg)(void *pvUnused, const SSA_CONTEXT *psContext, uint32_t uVar, ARG *psArg);
    uint32_t uArrayNum; /* the register array of an array context */
    /* PHIs go on the chains of what they name at once (the chains of an
     * array stay valid while its elements are converted). */
    bool bEnterPhiRecords;
};

/* The per-block list of variables whose stacks the block pushed. */
typedef struct _BLOCK_PUSHES {
    uint32_t uCount;
    uint32_t uCapacity;
    uint32_t *puVars;
} BLOCK_PUSHES;

/* Builds the use-def chains of every temporary and predicate and marks them
 * valid. */
void BuildUseDefInfo(COMPILER_STATE *psState);
/* Rewrites every function into SSA form and sets QLU_FLAGS2_SSA_FORM; the
 * liveness (block sets and used destinations) must be current. */
void ConvertToSSA(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness);
/* ConvertToSSA on a liveness of its own. */
void ConstructSSA(COMPILER_STATE *psState);
/* Places the PHIs of one function; with bPrune only where the value is live. */
void InsertPHIs(COMPILER_STATE *psState, FUNC *psFunc, const DOMINANCE_FRONTIER *asFrontiers,
                SSA_CONTEXT *psContext, bool bPrune);

/* Renaming: a definition gets a fresh register of type uType pushed on the
 * variable's stack (recorded in psPushes when given); a use names the top of
 * the stack, and without one fails when optional, else names a fresh
 * register. */
void RenameDef(COMPILER_STATE *psState, SSA_CONTEXT *psContext, USEDEF *psDef, uint32_t uType,
               uint32_t uVar, BLOCK_PUSHES *psPushes);
bool RenameUse(COMPILER_STATE *psState, SSA_CONTEXT *psContext, USEDEF *psUse, uint32_t uType,
               uint32_t uVar, bool bOptional);
void FreeRenameStacks(COMPILER_STATE *psState, SSA_CONTEXT *psContext);
/* Records psBlock as a defining block of the variable (once in a row). */
void AddDefBlock(COMPILER_STATE *psState, SSA_VAR *psVar, CODEBLOCK *psBlock);

/* The program a function starts, or QLU_UNDEF for a subroutine. */
uint32_t ProgramStartedBy(COMPILER_STATE *psState, const FUNC *psFunc);

/* The argument of SSA variable uVar: temporaries first, then predicates. */
void GetSSAVarArg(void *pvUnused, const SSA_CONTEXT *psContext, uint32_t uVar, ARG *psArg);

/* One bit per temporary and per predicate. */
typedef struct _REGISTER_USE_BITS {
    uint32_t *puTemps;
    uint32_t *puPredicates;
    uint32_t *puElements; /* elements of the register array being converted, or NULL */
} REGISTER_USE_BITS;

/* What a subroutine defines and uses, by function label. */
typedef struct _FUNC_REGISTER_USE {
    REGISTER_USE_BITS sDefined;
    REGISTER_USE_BITS sUsed;
} FUNC_REGISTER_USE;

/* Sets the register's bit; registers of other types are ignored. */
void MarkRegisterUsed(REGISTER_USE_BITS *psBits, uint32_t uType, uint32_t uNumber);

/* Every subroutine gains as inputs the elements of the context's array it
 * uses that are live into it, and as outputs those it defines that are live
 * out of it, with matching arguments and destinations at every call; asUse
 * (by label) holds the element bits and receives the callers' new ones. */
void MakeImplicitArrayArgsExplicit(COMPILER_STATE *psState, SSA_CONTEXT *psContext,
                                   FUNC_REGISTER_USE *asUse);

#endif /* QLU_OPT_SSA_H */
