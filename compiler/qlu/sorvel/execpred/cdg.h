/*
 * Control dependence of the blocks of one function: as regions (the blocks
 * each branch edge decides) and as a compact graph on the post-dominator
 * tree with an iterator over the edges a block depends on. Both need a
 * current post-dominator tree and describe the CFG as it was when built.
 */
#ifndef QLU_EXECPRED_CDG_H
#define QLU_EXECPRED_CDG_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "data/stack.h"

#define CTRL_DEP_TYPE_COND_BLOCK 0u
#define CTRL_DEP_TYPE_SWITCH_BLOCK 1u
#define CTRL_DEP_TYPE_REGION 2u
#define CTRL_DEP_TYPE_EXIT_BLOCK 3u

typedef struct _CTRL_DEP_ENTRY CTRL_DEP_ENTRY;

/* A list of entries; nodes come from the pool. */
typedef struct _CTRL_DEP_LIST_NODE {
    struct _CTRL_DEP_LIST_NODE *psNext;
    CTRL_DEP_ENTRY *psEntry;
} CTRL_DEP_LIST_NODE;

typedef struct _CTRL_DEP_LIST {
    CTRL_DEP_LIST_NODE *psHead;
    CTRL_DEP_LIST_NODE *psTail;
} CTRL_DEP_LIST;

/* One successor of a switch block: the case values that lead to it. */
typedef struct _CTRL_DEP_SWITCH_SUCC {
    uint32_t *auCaseValues;
    uint32_t uNumCaseValues;
    uint8_t bDefault;
    CTRL_DEP_ENTRY *psSucc; /* region entry, or NULL */
} CTRL_DEP_SWITCH_SUCC;

/* A block entry (kinds 0, 1 and 3) or a region entry (kind 2). */
struct _CTRL_DEP_ENTRY {
    uint32_t eCtrlDepType;
    union {
        struct {
            CODEBLOCK *psBlock;
            union {
                struct {
                    uint32_t uPredNum; /* all ones for an unconditional block */
                    CTRL_DEP_ENTRY *psTrueSucc;
                    CTRL_DEP_ENTRY *psFalseSucc;
                } sCond;
                struct {
                    ARG sSwitchArg;
                    uint32_t eSwitchArgFmt;
                    uint8_t bStatic;
                    uint32_t uSuccCount;
                    CTRL_DEP_SWITCH_SUCC *asSuccs;
                } sSwitch;
            } u;
            CODEBLOCK *psIDom; /* recorded only on request */
            CTRL_DEP_LIST sRegions;
        } sBlock;
        struct {
            CTRL_DEP_LIST sMembers;
            CTRL_DEP_ENTRY *psParent;
        } sRegion;
    } u;
};

typedef struct _CTRL_DEP_REGION_GRAPH {
    CTRL_DEP_ENTRY *psRoot;
    uint32_t uNumBlocks;
    CTRL_DEP_ENTRY *asBlocks; /* by uIdx */
    uint8_t bRecordIDom;
} CTRL_DEP_REGION_GRAPH;

CTRL_DEP_REGION_GRAPH *CreateCtrlDepRegionGraph(COMPILER_STATE *psState, CFG *psCfg,
                                                bool bRecordIDom);
void FreeCtrlDepRegionGraph(COMPILER_STATE *psState, CTRL_DEP_REGION_GRAPH **ppsGraph);
/* The per-block step of the construction (pvUserData: the graph). */
void AddCtrlDepRegionEdges(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

/* A control-dependence edge: successor uSuccIdx of psBranch leads to
 * psTarget, and psOwner is psBranch's immediate post-dominator. */
typedef struct _CDG_EDGE {
    CODEBLOCK *psTarget;
    CODEBLOCK *psOwner;
    CODEBLOCK *psBranch;
    uint32_t uSuccIdx;
} CDG_EDGE;

typedef struct _CDG_EDGE_REF {
    struct _CDG_EDGE_REF *psNext;
    CDG_EDGE *psEdge;
} CDG_EDGE_REF;

typedef struct _CDG_NODE {
    uint32_t uNumTargets;
    uint32_t uNumOwners;
    uint32_t uNumDeps;
    uint32_t uSubtreeSize;
    CODEBLOCK *psCompressedParent;
    uint8_t bBoundary;
    CDG_EDGE_REF *psRefHead;
    CDG_EDGE_REF *psRefTail;
    uint32_t uDepth;
} CDG_NODE;

typedef struct _CONTROL_DEPENDENCE_GRAPH {
    uint32_t uNumBlocks;
    CDG_NODE *asNodes; /* by uIdx */
    uint32_t uNumEdges;
    CDG_EDGE *asEdges;
} CONTROL_DEPENDENCE_GRAPH;

CONTROL_DEPENDENCE_GRAPH *CreateControlDependenceGraph(COMPILER_STATE *psState, FUNC *psFunc);
void FreeControlDependenceGraph(COMPILER_STATE *psState, CONTROL_DEPENDENCE_GRAPH *psGraph);

typedef struct _CDG_ITERATOR {
    COMPILER_STATE *psState;
    CONTROL_DEPENDENCE_GRAPH *psGraph;
    QLU_STACK *psStack; /* created on first use, freed at the end */
    uint32_t uDepthLimit;
    CODEBLOCK *psCurrent;
    CDG_EDGE_REF *psNextRef;
    CDG_EDGE *psResult; /* the edge last returned; NULL at the end */
} CDG_ITERATOR;

/* Starts an enumeration of the edges psBlock is control dependent on. */
void CDGIterator_Init(COMPILER_STATE *psState, CONTROL_DEPENDENCE_GRAPH *psGraph,
                      CODEBLOCK *psBlock, CDG_ITERATOR *psIter);
/* Leaves the next edge in psResult, or NULL when there is none. */
void CDGIterator_Next(CDG_ITERATOR *psIter);

#endif /* QLU_EXECPRED_CDG_H */
