/*
 * The debug side of inlining: an inlined copy of a function gets an entry of
 * its own (an inlined subroutine under the call's scope), its variables are
 * copied with their definitions, and the copied code is re-pointed at both.
 * The first time a function is inlined its entry becomes the abstract
 * instance, and a concrete clone describes the code that stays out of line.
 */
#ifndef QLU_DWARF_DBGINLINE_H
#define QLU_DWARF_DBGINLINE_H

#include <stdint.h>

#include "dwarf/srcdef.h"

typedef struct _CFG CFG;
typedef struct _DWARF_ATTR DWARF_ATTR;
typedef struct _DWARF_DIE DWARF_DIE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _RBTREE RBTREE;

/* The set of a new instruction's destination (which must have none yet) from psList: a
 * definition of a variable of psSrcFunc's own entry is shared, any other is made anew (every one
 * without a source function: the compiler made the function). */
void CopySrcDefSetToNewInst(COMPILER_STATE *psState, INST *psToInst, uint32_t uToDestIdx,
                            const SRC_DEF_SET *psList, SRC_FUNCTION *psSrcFunc);
/* Re-points the block's (and its instructions') scopes through psDIEMap and, with psDefMap, the
 * definitions of every destination and load/store word set. */
void RemapBlockDebugData(COMPILER_STATE *psState, CODEBLOCK *psBlock, RBTREE *psDIEMap,
                         RBTREE *psDefMap);
/* Variables whose entry is a key of psDIEMap: without psDefMap they take the image entry;
 * with it a copy of each is made for the image, and each of its definitions is copied into
 * psDefMap (old to new). */
void CloneInlinedVariables(COMPILER_STATE *psState, RBTREE *psDIEMap, RBTREE *psDefMap);

/* An attribute of the entry or, through DW_AT_abstract_origin, of the instance it is a copy of:
 * the attributes every instance shares stay with the abstract instance. */
DWARF_ATTR *FindInheritedAttribute(const DWARF_DIE *psDIE, uint32_t uAttribute);

/* The entries of one inlined call: psCallee's body now lies in psCaller from block
 * uFirstBlock, in place of psCall. */
void DescribeInlinedCall(COMPILER_STATE *psState, FUNC *psCallee, INST *psCall, CFG *psCaller,
                         uint32_t uFirstBlock);

#endif /* QLU_DWARF_DBGINLINE_H */
