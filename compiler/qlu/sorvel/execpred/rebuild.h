/*
 * The predicated rebuild of one CFG from its control dependence: the state
 * one rebuild shares with the switch rebuild, whose case bodies the rebuild
 * makes between the switch's steps.
 */
#ifndef QLU_EXECPRED_REBUILD_H
#define QLU_EXECPRED_REBUILD_H

#include <stdint.h>

#include <vector>

#include "execpred/cdg.h"
#include "execpred/execpred.h"

/* A shared node whose last occurrence set its selector: emitted once, under
 * a selector test, after the subtree of psKey (its immediate dominator). */
typedef struct _DELAYED_TRAIL {
    struct _DELAYED_TRAIL *psNext;
    CODEBLOCK *psKey;
    /* The shared node's place in the region of its last occurrence; it and
     * the members after it form the trail. */
    CTRL_DEP_LIST_NODE *psLink;
} DELAYED_TRAIL;

/* Region graph entries the rebuild makes (selector tests and the regions
 * of their trails), freed with the rebuild. */
typedef struct _REBUILD_NODE {
    struct _REBUILD_NODE *psNext;
    CTRL_DEP_ENTRY sTest;
    CTRL_DEP_ENTRY sTrail;
} REBUILD_NODE;

typedef struct _CDG_REBUILD {
    COMPILER_STATE *psState;
    ARG *asEMCReg;
    CFG *psCfg;
    CTRL_DEP_REGION_GRAPH *psGraph;
    /* The old exit in function mode: where a path ends in an IRETURN. */
    CODEBLOCK *psReturnBlock;
    bool bAvoid;
    RBTREE *psCfgSizeMap;
    /* Per node, while duplication is avoided: the node is shared, but one
     * emission after its dominator's subtree would run it after code that
     * follows it, so it is copied instead. */
    uint8_t *abCopyShared;
    /* Selector temporary per node of the graph (by its index in asBlocks),
     * QLU_UNDEF while the node has none. */
    uint32_t *auSelector;
    DELAYED_TRAIL *psTrails;
    REBUILD_NODE *psNewNodes;
} CDG_REBUILD;

/* One case body of a switch node: the case values that run it, and its
 * blocks. */
struct CASE_BODY {
    const uint32_t *auValues;
    uint32_t uNumValues;
    CODEBLOCK *psStart;
    CODEBLOCK *psEnd;
};

/* A case value of a switch node and the entry that takes it. */
struct CASE_PAIR {
    uint32_t uValue;
    uint32_t uEntry;
};

/* A switch node's rebuild between its steps: a serial switch, or a chain
 * of tests whose default body comes last. */
struct SWITCH_REBUILD {
    CTRL_DEP_ENTRY *psNode;
    bool bDuplicate;
    bool bSerial;
    /* The switch block or its copy. */
    CODEBLOCK *psHead;
    /* The loop new blocks belong to. */
    CODEBLOCK *psLoopHeader;
    /* The next entry of the node to take a body, the entry whose body is
     * being made, and the chain's default entry, which waits for the others. */
    uint32_t uNextEntry;
    const CTRL_DEP_SWITCH_SUCC *psPending;
    const CTRL_DEP_SWITCH_SUCC *psDefault;
    bool bDefaultTaken;
    std::vector<CASE_PAIR> asPairs;
    /* The chain: the value it tests and its bodies. */
    ARG sValue;
    std::vector<CASE_BODY> asBodies;
    /* The serial switch: where its code starts, its table, the LPC block,
     * the default's successor index and the successors in entry order. */
    CODEBLOCK *psStart;
    JUMP_TABLE sTable;
    CODEBLOCK *psLpc;
    uint32_t uDefault;
    std::vector<CODEBLOCK *> apsSuccs;
};

/* rebuild.cpp */
/* Rebuilds the members of a region in order, one flowing into the next,
 * with everything below them (copies of them when bDuplicate), into new
 * structured blocks from *ppsStart to *ppsEnd; an empty region gives an
 * empty block. */
void RebuildCDGRegion(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psRegion, bool bDuplicate,
                      CODEBLOCK **ppsStart, CODEBLOCK **ppsEnd);
/* A new block holding one control instruction; it belongs to the loop
 * psReference heads or lies in. */
CODEBLOCK *NewCndBlock(CDG_REBUILD *psRebuild, CODEBLOCK *psReference, uint32_t eOpcode,
                       const ARG *psCondition, uint32_t uSense);
CODEBLOCK *DuplicateBlockForRebuild(CDG_REBUILD *psRebuild, CODEBLOCK *psBlock);

/* switch.cpp */
/* The switch-node case of a node's rebuild, after the sharing rules, in
 * steps: the start (a serial switch, or a chain of tests), the region of
 * each case body in turn (none once every body is made; a body without a
 * region is made there), each body as the caller rebuilt it, and the end,
 * which gives the node's blocks. */
void BeginSwitchRebuild(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psNode, bool bDuplicate,
                        SWITCH_REBUILD *psSwitch);
CTRL_DEP_ENTRY *NextSwitchCaseRegion(CDG_REBUILD *psRebuild, SWITCH_REBUILD *psSwitch);
void TakeSwitchCaseBody(CDG_REBUILD *psRebuild, SWITCH_REBUILD *psSwitch, CODEBLOCK *psStart,
                        CODEBLOCK *psEnd);
void FinishSwitchRebuild(CDG_REBUILD *psRebuild, SWITCH_REBUILD *psSwitch, CODEBLOCK **ppsStart,
                         CODEBLOCK **ppsEnd);
/* A block setting a new predicate (*psPredOut) where the switch value
 * equals one of the values; *psValue becomes a copy when a compare cannot
 * read it where it is. */
CODEBLOCK *BuildCaseTestBlock(COMPILER_STATE *psState, uint32_t uCount, const uint32_t *auValues,
                              ARG *psPredOut, ARG *psValue, uint32_t eFormat, CFG *psCfg,
                              const CODEBLOCK *psSwitch, CODEBLOCK *psLoopHeader);
/* Sets a source; a register the slot cannot take is moved into a new
 * temporary first, and *psArg becomes that temporary. */
void SetSrcFromArgBankSafe(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, ARG *psArg);
/* Gives each serial switch of a copied sub-graph (and of the sub-graphs in
 * it) a jump table of its own, or a chain when constants run out. */
void FinaliseSerialSwitches(COMPILER_STATE *psState, ARG *asEMCReg, CFG *psSubCfg);
/* The step of FinaliseSerialSwitches for one switch block. */
void FinaliseSerialSwitch(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psSwitch);
/* A copied serial switch that finds no room for a table of its own becomes
 * a chain of tests. */
void ConvertSerialSwitchToChain(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psSwitch);

#endif /* QLU_EXECPRED_REBUILD_H */
