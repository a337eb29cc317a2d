/*
 * The iterative dataflow solver: a dataflow graph (DFG) whose vertices are
 * blocks, for one control-flow graph or for the whole program, in which a
 * call block leads to the called function's entry and the function's exit
 * to the block after the call.
 */
#ifndef QLU_CFG_DATAFLOW_H
#define QLU_CFG_DATAFLOW_H

#include <stdint.h>

#include "cfg/agraph.h"
#include "cfg/cfg.h"

typedef struct _DFG_VERTEX {
    CODEBLOCK *psBlock;
    struct _DFG_VERTEX *psParent; /* the ordering walk's parent link */
    uint32_t uNextEdge;           /* DFG_UNVISITED until the ordering walk reaches it */
    uint32_t uRank;               /* place in the visiting order; DFG_UNVISITED when unplaced */
    bool bQueued;
} DFG_VERTEX;

#define DFG_UNVISITED 0xFFFFFFFFu

typedef struct _DFG_SOLVE DFG_SOLVE;

typedef struct _DFG {
    AGRAPH *psGraph;
    uint32_t uNumVertices;
    DFG_VERTEX *asVertices;
    uint32_t uMaxNumPreds;
    uint32_t uMaxNumSuccs;
    /* The vertices waiting for a visit, a heap on uRank (only while a
     * problem is being solved); uNextRank places a vertex the ordering walk
     * did not reach when a transfer queues it. */
    uint32_t *auQueue;
    uint32_t uQueueLength;
    uint32_t uNextRank;
    /* A solve in progress, kept here so that it can stop at a visit and go on later. */
    struct _DFG_SOLVE *psSolve;
} DFG;

/* Updates a block's datum from its inputs (the data of its successors in a
 * backward problem, of its predecessors in a forward one); returns whether
 * the datum changed. */
typedef bool (*PFN_DATAFLOW_TRANSFER)(COMPILER_STATE *psState, DFG *psDfg, CODEBLOCK *psBlock,
                                      void *pvBlockData, uint32_t uNumInputs, void **apvInputs,
                                      void *pvUserData);

/* The datum of a block. */
typedef void *(*PFN_DFG_GET_DATUM)(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

DFG *DFG_Create(COMPILER_STATE *psState);
void DFG_AddCFG(COMPILER_STATE *psState, uint32_t uNumBlocks, CODEBLOCK *const *apsBlocks, DFG *psDfg,
                bool bExecPredEdges, uint32_t *puFirstVertex);
DFG_VERTEX *DFG_GetAdjacent(COMPILER_STATE *psState, DFG *psDfg, uint32_t uVertex, bool bSuccessors,
                            uint32_t uEdge);
void DFG_Solve(COMPILER_STATE *psState, DFG *psDfg, bool bForward, PFN_DFG_GET_DATUM pfnGetDatum,
               void *pvGetDatumData, PFN_DATAFLOW_TRANSFER pfnTransfer,
               PFN_DATAFLOW_TRANSFER pfnSecondTransfer, void *pvUserData);
/*
 * A solve in steps, for a transfer function that must wait for another solve
 * before a visit can be finished (liveness waits for a callee): the transfer
 * calls DFG_SuspendVisit and returns, DFG_ContinueSolve returns false, and the
 * next DFG_ContinueSolve starts with the same block's visit again, before any
 * other. DFG_Solve is the three at once, for transfers that never wait.
 */
void DFG_BeginSolve(COMPILER_STATE *psState, DFG *psDfg, bool bForward,
                    PFN_DFG_GET_DATUM pfnGetDatum, void *pvGetDatumData,
                    PFN_DATAFLOW_TRANSFER pfnTransfer, PFN_DATAFLOW_TRANSFER pfnSecondTransfer,
                    void *pvUserData);
/* Returns whether the solve is done (false: a visit was suspended). */
bool DFG_ContinueSolve(COMPILER_STATE *psState, DFG *psDfg);
void DFG_EndSolve(COMPILER_STATE *psState, DFG *psDfg);
/* From a transfer function: the visit under way is to be made again. */
void DFG_SuspendVisit(COMPILER_STATE *psState, DFG *psDfg);
/* Asks for another visit of a block (from a transfer function). */
void DFG_QueueBlock(COMPILER_STATE *psState, DFG *psDfg, CODEBLOCK *psBlock);
void DFG_Destroy(COMPILER_STATE *psState, DFG *psDfg);

/* Per-block data of every function, over the program's DFG. */
typedef struct _DATAFLOW_FUNC {
    uint32_t uFirstVertex;
    uint32_t uNumBlocks; /* blocks when the data was made */
    void *pvBlockData;
} DATAFLOW_FUNC;

typedef struct _DATAFLOW_INFO {
    uint32_t uBytesPerBlock;
    uint32_t uNumFuncs; /* uMaxLabel when the record was made */
    DATAFLOW_FUNC *asFuncs;
    DFG *psDfg;
} DATAFLOW_INFO;

DATAFLOW_INFO *Dataflow_Create(COMPILER_STATE *psState, uint32_t uBytesPerBlock, bool bExecPredEdges);
void *Dataflow_GetBlockData(COMPILER_STATE *psState, DATAFLOW_INFO *psInfo, const CODEBLOCK *psBlock);
/* A backward problem over the whole program. */
void Dataflow_Solve(COMPILER_STATE *psState, DATAFLOW_INFO *psInfo, PFN_DATAFLOW_TRANSFER pfnTransfer,
                    void *pvUserData);
void Dataflow_Destroy(COMPILER_STATE *psState, DATAFLOW_INFO *psInfo);

/* Solves a problem over one graph; block B's datum is at pvData +
 * uBytesPerBlock * B->uIdx. */
void SolveDataflowProblem(COMPILER_STATE *psState, CFG *psCfg, bool bForward, bool bExecPredEdges,
                          uint32_t uBytesPerBlock, void *pvData, PFN_DATAFLOW_TRANSFER pfnTransfer,
                          PFN_DATAFLOW_TRANSFER pfnSecondTransfer, void *pvUserData);

#endif /* QLU_CFG_DATAFLOW_H */
