/*
 * What the instruction and use-def code needs of blocks and functions: the
 * block list operations and the few block and function fields they read.
 * Blocks and functions are the control-flow graph's records; these are its
 * services.
 */
#ifndef QLU_CFG_CFG_ACCESS_H
#define QLU_CFG_CFG_ACCESS_H

#include <stdint.h>

#include "data/smallcontainers.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _FUNC FUNC;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _USEDEF USEDEF;

/* Links psInst into psBlock before psBefore, or at its end when psBefore is none. */
void InsertInstBefore(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psBefore);
/* Unlinks psInst from psBlock (and from its PHI list) and clears psInst->psBlock. */
void RemoveInstFromBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst);

/* The block's number across the program (use-def chain order). */
uint32_t GetBlockGlobalIdx(COMPILER_STATE *psState, const CODEBLOCK *psBlock);
/* The function whose graph holds the block. */
FUNC *GetBlockFunc(COMPILER_STATE *psState, const CODEBLOCK *psBlock);
/* The block's use argument (switch, condition, counted branch) or its definition argument. */
ARG *GetBlockUseDefArg(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bDefinition);
/* The block's list of PHI instructions (linked through PHI_PARAMS::sPhiListLink). */
QLU_LIST *GetBlockPhiList(COMPILER_STATE *psState, CODEBLOCK *psBlock);
/* Counts a call made from the block in the block's and its function's call counts, or undoes that. */
void CountBlockCall(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bAdd);

uint32_t GetFuncLabel(COMPILER_STATE *psState, const FUNC *psFunc);
uint32_t GetFuncProgram(COMPILER_STATE *psState, const FUNC *psFunc);
/* Head of the function's call sites, linked through CALL_PARAMS::psNextCallSite. */
INST **GetFuncCallSiteList(COMPILER_STATE *psState, FUNC *psFunc);

/* One input or output of a function. */
typedef struct _FUNC_INOUT_ENTRY {
    uint32_t uType;
    uint32_t uNumber;
    uint32_t uChanMask;
    QLU_LIST sDbgVars; /* symbolic-debug variables of an input */
    /* For a QLU_REGTYPE_REGARRAY entry (uNumber the array): the element it
     * passes. 0 for every other type. */
    uint32_t uArrayOffset;
} FUNC_INOUT_ENTRY;

uint32_t GetFuncInOutCount(COMPILER_STATE *psState, const FUNC *psFunc, bool bOutput);
FUNC_INOUT_ENTRY *GetFuncInOut(COMPILER_STATE *psState, FUNC *psFunc, bool bOutput, uint32_t uIdx);
USEDEF *GetFuncInOutUseDef(COMPILER_STATE *psState, FUNC *psFunc, bool bOutput, uint32_t uIdx);
/* The register an entry passes, as an argument: an element for a register-array entry. */
void GetFuncInOutArg(const FUNC_INOUT_ENTRY *psEntry, ARG *psArg);
/* Makes the entry pass the argument's register (its element for a register array). */
void SetFuncInOutRegister(FUNC_INOUT_ENTRY *psEntry, const ARG *psArg);
/* Moves input uFrom's register, data and debug list to input uTo, leaving uFrom empty. */
void MoveFuncInputEntry(COMPILER_STATE *psState, FUNC *psFunc, uint32_t uToIdx, uint32_t uFromIdx);

#endif /* QLU_CFG_CFG_ACCESS_H */
