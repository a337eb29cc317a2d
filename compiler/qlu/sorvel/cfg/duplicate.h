/*
 * Copies of blocks and of whole control-flow graphs, the copies defining
 * registers of their own in SSA form.
 */
#ifndef QLU_CFG_DUPLICATE_H
#define QLU_CFG_DUPLICATE_H

#include <stdint.h>

#include "cfg/cfg.h"

/* Where the inputs and outputs of a copied function went: one register
 * number per input and per output, pool arrays the caller frees. */
typedef struct _FUNC_INOUT_REMAP {
    uint32_t *auInput;
    uint32_t *auOutput;
} FUNC_INOUT_REMAP;

/* Fills the empty block psNew with copies of psSource's instructions (and of
 * its loop sub-graph); successors are left to the caller. */
void DuplicateBlock(COMPILER_STATE *psState, CODEBLOCK *psNew, CODEBLOCK *psSource);

/* Appends copies of every block of psSource to psDest, edges, dominator data
 * and loop headers mapped to the copies. In SSA form psFunc (the function
 * psSource belongs to) must be given: every register the copies define is
 * renamed, and psRemap (optional) receives the renamed inputs and outputs. */
void DuplicateCFG(COMPILER_STATE *psState, CFG *psSource, CFG *psDest, FUNC *psFunc,
                  FUNC_INOUT_REMAP *psRemap, CODEBLOCK **ppsNewEntry, CODEBLOCK **ppsNewExit);

/* Points the uses in psDest's blocks from uFirstCopy on at psNewArg; an
 * output use of psFunc updates psRemap instead. */
void ReplaceUsesInDuplicate(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, const ARG *psNewArg,
                            CFG *psDest, uint32_t uFirstCopy, FUNC *psFunc,
                            FUNC_INOUT_REMAP *psRemap);

/* Gives the blocks indices in dominator-tree pre-order. */
void RenumberBlocksInDomOrder(COMPILER_STATE *psState, CFG *psCfg);

#endif /* QLU_CFG_DUPLICATE_H */
