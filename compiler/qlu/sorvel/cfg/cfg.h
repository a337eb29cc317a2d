/*
 * Functions, their control-flow graphs and basic blocks, and the operations
 * that build, re-link and free them, place instructions in blocks and walk
 * the blocks of a program.
 *
 * The central invariant is the back-indexing of edges: successor edge i of
 * block B naming S holds the index j of the matching entry of S's
 * predecessor array, and that entry names B with index i. Every operation
 * here keeps it, and every operation that changes edges or adds blocks marks
 * the graph changed so that dominators, loops and clean-up are recomputed.
 */
#ifndef QLU_CFG_CFG_H
#define QLU_CFG_CFG_H

#include <stdint.h>

#include "cfg/cfg_access.h"
#include "compiler_state.h"
#include "inst.h"

typedef struct _CFG CFG;

/* One edge: the block it leads to and the index of the matching entry in
 * that block's edge array of the other direction. */
typedef struct _CODEBLOCK_EDGE {
    CODEBLOCK *psDest;
    uint32_t uDestIdx;
} CODEBLOCK_EDGE;

/* Block kinds (CODEBLOCK::eType). */
#define CBTYPE_EXIT 0u
#define CBTYPE_UNCOND 1u
#define CBTYPE_COND 2u
#define CBTYPE_SWITCH 3u
#define CBTYPE_EXECPRED_COND 4u
#define CBTYPE_NORETURN 5u
#define CBTYPE_BRLT 6u
#define CBTYPE_UNDEFINED 7u

#define CFG_EXECPRED_COND_SUCC_COUNT 3u

/* CODEBLOCK::uFlags */
#define QLU_CODEBLOCK_SUBCFG 1u
#define QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC 2u
#define QLU_CODEBLOCK_PHI_MOVES 4u

/* How the instances of a group must agree on a conditional branch. */
#define SHADER_GROUP_OP_NONE 0u
#define SHADER_GROUP_OP_ANY 1u
#define SHADER_GROUP_OP_ALL 2u
#define SHADER_GROUP_OP_EQUAL 3u
#define SHADER_GROUP_OP_NOTEQUAL 4u

#define QLU_PREDREG_NONE 0xFFFFFFFFu

#ifndef ZUL_FALSE
#define ZUL_FALSE 0
#define ZUL_TRUE 1
#endif

/* Placement bits of the instruction descriptions. */
#define DESC_FLAGS_PINNEDTOSTART (1u << 18)
#define DESC_FLAGS2_OWNBLOCK (1u << 4)

/* uFlags: the program runs under execution predication. */
#define QLU_FLAGS_EXECPRED (1u << 18)

/* An instruction that execution predication will not emit. */
#define INST_NOEMIT 2u

/* A node of the dominator or post-dominator tree. */
typedef struct _DOMTREE_NODE {
    CODEBLOCK *psParent;
    uint32_t uNumChildren;
    CODEBLOCK **apsChildren;
} DOMTREE_NODE;

/* The instructions of a block; order numbers are compared relative to
 * uBaseOrder, which sits between the tail and the head. */
typedef struct _BLOCK_INST_LIST {
    QLU_LIST sList;
    uint64_t uBaseOrder;
} BLOCK_INST_LIST;

/* What whoever made a conditional branch knows of it. 1 and 2 lean towards the first or the
 * second successor and say nothing once the condition is known to be uniform; 3 and 4 name the
 * successor that a condition every instance shares always takes. */
#define BRANCH_HINT_NONE 0u
#define BRANCH_HINT_FIRST 1u
#define BRANCH_HINT_SECOND 2u
#define BRANCH_HINT_UNIFORM_FIRST 3u
#define BRANCH_HINT_UNIFORM_SECOND 4u

typedef struct _BLOCK_COND {
    ARG sPredSrc;
    USEDEF sPredSrcUse;
    uint32_t eGroupOp;
    uint32_t uBranchHint; /* BRANCH_HINT_* */
    uint8_t bKeepBothEdges;
    uint8_t bNoIfConvert;
} BLOCK_COND;

typedef struct _IN_REGISTER_CONST IN_REGISTER_CONST;

/* The jump table of a switch run as a serial switch: a register array of
 * constants, one per table entry, that code generation fills with the
 * distances to the case bodies. */
typedef struct _BLOCK_SWITCH_SH {
    uint32_t uSwitchConstArrayIdx; /* QLU_UNDEF while the switch has none */
    IN_REGISTER_CONST **apsSuccAddrConstReg;
} BLOCK_SWITCH_SH;

typedef struct _BLOCK_SWITCH {
    ARG sSwitchArg;
    USEDEF sSwitchArgUse;
    uint32_t uDefaultSucc;
    uint32_t uNumCases;
    uint32_t *auCaseValues;
    uint32_t *auCaseSuccIdx;
    uint8_t bExecPred;
    uint32_t uCodeGenWord; /* all ones at creation; code generation's */
    BLOCK_SWITCH_SH sSH;
    uint32_t uNumSuccAddrConstRegs;
    uint32_t eSwitchArgFmt;
} BLOCK_SWITCH;

typedef struct _BLOCK_BRLT {
    ARG sSource;
    USEDEF sSourceUse;
    ARG sDest;
    USEDEF sDestDef;
} BLOCK_BRLT;

/* Where in the input program a block comes from. */
typedef struct _BLOCK_DEBUG_POS {
    uint32_t uLine; /* BLOCK_DEBUG_LINE_UNSET until the input conversion sets it */
    uint32_t uColumn;
    void *pvFile;
    uint32_t uExtra;
} BLOCK_DEBUG_POS;

#define BLOCK_DEBUG_LINE_UNSET 0xFFFFFFFEu

struct _CODEBLOCK {
    uint32_t uFlags;
    uint32_t uInstCount;
    uint32_t uCallCount;
    QLU_LIST sPHIInstList; /* the IPHIs, by ascending instruction id */
    BLOCK_INST_LIST sInstList;
    CFG *psOwner;
    uint32_t uIdx; /* index in psOwner->apsAllBlocks; below 2^31 */
    uint32_t uGlobalIdx;
    uint32_t uNumPreds;
    CODEBLOCK *psLayoutPred;
    CODEBLOCK_EDGE *asPreds;
    uint32_t uNumSuccs;
    CODEBLOCK *psLayoutSucc;
    CODEBLOCK_EDGE *asSuccs;
    uint32_t eType;
    union {
        BLOCK_COND sCond;
        BLOCK_SWITCH sSwitch;
        BLOCK_BRLT sBRLT;
    } u;
    /* With QLU_CODEBLOCK_SUBCFG: the nested graph the block stands for. Kept
     * apart from the terminator data, which such a block may also have. */
    CFG *psSubCfg;
    uint8_t bStatic;
    uint8_t bUniformPred;
    DOMTREE_NODE sDom;
    DOMTREE_NODE sPostDom;
    CODEBLOCK *psLoopHeader;
    uint32_t uInputLabel;
    CODEBLOCK *psWorkListNext;
    WEAK_REF_LIST sWeakRefList;
    BLOCK_DEBUG_POS sDebugPos;
};

/* A block order: permutes apsAllBlocks and renumbers uIdx. */
typedef void (*PFN_BLOCK_ORDER)(COMPILER_STATE *psState, CFG *psCfg);

struct _CFG {
    CODEBLOCK *psEntry;
    CODEBLOCK *psExit;
    uint32_t uNumBlocks;
    uint32_t uNumBlocksAllocated;
    CODEBLOCK **apsAllBlocks;
    PFN_BLOCK_ORDER pfnBlockOrder; /* the order last applied; NULL = unsorted */
    uint8_t bStructureChanged;
    uint8_t bDominatorsChanged;
    uint8_t bBlockEmptied;
    uint8_t bCheckInfiniteLoops;
    FUNC *psFunc;
};

/* The inputs or outputs of a function: the registers that carry them, with
 * an input definition or an output use per entry. */
typedef struct _FUNC_INOUT {
    uint32_t uCount;
    FUNC_INOUT_ENTRY *asArray;
    USEDEF *asUseDef;
} FUNC_INOUT;

/* Program kind of a function the input conversion has not reached yet. */
#define PROGRAM_UNASSIGNED 5u

struct _FUNC {
    CFG sCfg; /* first: a FUNC pointer is its CFG pointer */
    INST *psCallSiteHead;
    const char *pchDesc;
    uint32_t uLabel;
    uint32_t uCallDepth; /* longest chain of calls below it; 0 for a leaf */
    FUNC_INOUT sIn;
    FUNC_INOUT sOut;
    uint32_t uCallCount;
    FUNC *psNextFunc;
    FUNC *psPrevFunc;
    uint32_t uPCSaveReg;
    uint32_t uPCRestoreReg;
    uint32_t eProgram;
    uint8_t bReserved;
};

/* Instructions of a block. */
inline INST *InstFromBlockListEntry(QLU_LIST_ENTRY *psEntry)
{
    return psEntry == nullptr ? nullptr : QLU_CONTAINER_OF(psEntry, INST, sBlockListLink.sEntry);
}
inline INST *GetFirstInst(const CODEBLOCK *psBlock)
{
    return InstFromBlockListEntry(psBlock->sInstList.sList.psHead);
}
inline INST *GetLastInst(const CODEBLOCK *psBlock)
{
    return InstFromBlockListEntry(psBlock->sInstList.sList.psTail);
}
inline INST *GetNextInst(const INST *psInst)
{
    return InstFromBlockListEntry(psInst->sBlockListLink.sEntry.psNext);
}
inline INST *GetPrevInst(const INST *psInst)
{
    return InstFromBlockListEntry(psInst->sBlockListLink.sEntry.psPrev);
}

/* Creation and lookup. */
FUNC *AllocFunction(COMPILER_STATE *psState, const char *pszName);
CODEBLOCK *AllocateBlock(COMPILER_STATE *psState, CFG *psCfg);
void AttachBlockToCFG(COMPILER_STATE *psState, CODEBLOCK *psBlock, CFG *psCfg);
void DetachBlockFromCFG(COMPILER_STATE *psState, CODEBLOCK *psBlock, CFG *psCfg);
/* Once the intermediate code exists the block array is kept at its exact size, so that every
 * block added copies it. A pass that adds many blocks reserves room for uCount more first and
 * trims the array back to its exact size when it is done (a detached block trims it too). */
void ReserveBlockCapacity(COMPILER_STATE *psState, CFG *psCfg, uint32_t uCount);
void TrimBlockCapacity(COMPILER_STATE *psState, CFG *psCfg);
FUNC *GetProgramFunction(COMPILER_STATE *psState, uint32_t eProgram);
bool IsCall(COMPILER_STATE *psState, const CODEBLOCK *psBlock, INST **ppsCall);
bool BlockIsCallOrSpecial(COMPILER_STATE *psState, const CODEBLOCK *psBlock);

/* Edges. */
/* Appends {psPred, uSuccIdx} to psSucc's predecessors; returns its index. */
uint32_t AddPredecessorEdge(COMPILER_STATE *psState, CODEBLOCK *psSucc, CODEBLOCK *psPred,
                            uint32_t uSuccIdx);
/* Turns the counted predecessors of every block into arrays, in block order,
 * with the back indices both ways, and declares the intermediate code
 * generated: from then on edges keep the arrays up to date. */
void BuildAllPredecessorLists(COMPILER_STATE *psState);
void RemovePredecessor(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredIdx);
void SetSingleSuccessor(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc,
                        uint32_t uPredIdx);
void RemoveSuccessorEdges(COMPILER_STATE *psState, CODEBLOCK *psBlock, WEAK_REF_LIST *psSimpContext);
void SetBlockSuccessors(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uNumSuccs, ...);
void SetPredBackIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uSuccIdx,
                      uint32_t uOldIdx);
void SwapBlockIndices(COMPILER_STATE *psState, CODEBLOCK **apsBlocks, uint32_t uA, uint32_t uB);

/* Block kinds. */
void SetBlockUncond(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc);
void SetBlockConditionalEx(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psPred,
                           CODEBLOCK *psTrueSucc, CODEBLOCK *psFalseSucc, bool bStatic,
                           bool bKeepBothEdges);
void SetBlockConditional(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psPred,
                         CODEBLOCK *psTrueSucc, CODEBLOCK *psFalseSucc, bool bStatic);
void SetBlockExecPredCond(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psTrueSucc,
                          CODEBLOCK *psFalseSucc, bool bStatic);
/* The largest value a switch selector of the format can hold; 0 for a format
 * that cannot select. */
uint32_t GetSelectorMaximum(UF_REGFORMAT eFormat);
/* The block takes over apsSuccs' contents (not the array), auCaseValues and
 * auCaseSuccIdx (it frees them). */
void SetBlockSwitch(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uNumSuccs,
                    CODEBLOCK *const *apsSuccs, const ARG *psSwitchArg, uint32_t eSwitchArgFmt,
                    bool bStatic, uint32_t uDefaultSucc, uint32_t uNumCases,
                    uint32_t *auCaseValues, uint32_t *auCaseSuccIdx);
void SetBlockSourceArg(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg);
void SetCFGExit(COMPILER_STATE *psState, CODEBLOCK *psBlock);
void ReleaseBlockTypeData(COMPILER_STATE *psState, CODEBLOCK *psBlock);
void CopyBlockTerminator(COMPILER_STATE *psState, CODEBLOCK *psBlock, const CODEBLOCK *psSource,
                         CODEBLOCK *const *apsNewSuccs);

/* Re-linking. */
void SwapConditionalSuccessors(COMPILER_STATE *psState, CODEBLOCK *psBlock);
uint32_t InvertGroupOp(COMPILER_STATE *psState, uint32_t eGroupOp, bool *pbNegate);
void RedirectEdge(COMPILER_STATE *psState, CODEBLOCK *psSource, uint32_t uSuccIdx,
                  CODEBLOCK *psNewDest);
CODEBLOCK *SplitEdge(COMPILER_STATE *psState, CODEBLOCK *psTo, uint32_t uPredIdx);
void MovePredecessorEdges(COMPILER_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo);
void ReduceToUnconditional(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uKeptSuccIdx,
                           WEAK_REF_LIST *psSimpContext);
void MergeIdenticalSuccessors(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uKeptIdx);
void FlattenSubCFGs(COMPILER_STATE *psState, CFG *psCfg);

/* Removal. */
bool FreeBlockIfUnreferenced(COMPILER_STATE *psState, CODEBLOCK *psBlock);
void FreeBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock);
void DeleteBlockInsts(COMPILER_STATE *psState, CODEBLOCK *psBlock);
bool FreeFunction(COMPILER_STATE *psState, FUNC *psFunc);
/* Removes empty and unreachable blocks and merges straight-line chains in
 * every function. */
void CleanupAllCFGs(COMPILER_STATE *psState);
/* The same with a PHI-simplification context. */
void CleanupAllCFGsEx(COMPILER_STATE *psState, WEAK_REF_LIST *psSimpContext);
typedef struct _LIVENESS_INFO LIVENESS_INFO;
/* Cleans up one graph (see cleanupcfg.cpp); true when a block was merged
 * into its successor or an empty unnamed function lost its calls. */
bool CleanupCFG(COMPILER_STATE *psState, CFG *psCfg, WEAK_REF_LIST *psSimpContext,
                LIVENESS_INFO *psLiveness);
/* Gives the exit a PHI for the value psUse reads, uninitialised along the
 * exit's predecessor edge uFakeEdge. */
void InfiniteLoopExitPhi(COMPILER_STATE *psState, USEDEF *psUse, CODEBLOCK *psExit,
                         uint32_t uFakeEdge);
/* A new predecessor edge of psDupBlock gets, in every PHI, the argument
 * of the old edge (see phiedge.cpp). */
void CopyPHIArgsForNewEdge(COMPILER_STATE *psState, CODEBLOCK *psDupBlock,
                           const CODEBLOCK_EDGE *psOldSucc, const CODEBLOCK_EDGE *psNewSucc);
/* Removes successor edge uSuccIdx of a block, moving its last edge into the
 * slot; the caller has removed the matching predecessor entry. */
void RemoveSuccessorSlot(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uSuccIdx);
void RemoveFunctionArgs(COMPILER_STATE *psState, FUNC *psFunc, bool bInputs,
                        const uint8_t *abRemove);

/* Placement (InsertInstBefore and RemoveInstFromBlock: cfg/cfg_access.h). */
void InsertInstAfter(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psAfter);
void AppendInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst);
void PrependInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst);
CODEBLOCK *InsertEmptyBlockBefore(COMPILER_STATE *psState, CODEBLOCK *psBlock);
void RemoveAllInstsFromBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock);
bool MoveBlockInsts(COMPILER_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo);

/* A walk over a block's instructions that lets the current one be removed
 * or moved. */
typedef struct _BLOCK_INST_ITERATOR {
    INST *psPrev;
    INST *psNext;
    INST *psCurrent;
    CODEBLOCK *psBlock;
} BLOCK_INST_ITERATOR;

void BlockInstIterator_Init(CODEBLOCK *psBlock, BLOCK_INST_ITERATOR *psIter);
void BlockInstIterator_Next(BLOCK_INST_ITERATOR *psIter);

/* A queue of blocks linked through psWorkListNext. */
typedef struct _BLOCK_WORK_LIST {
    CODEBLOCK *psHead;
    CODEBLOCK *psTail;
} BLOCK_WORK_LIST;

void BlockWorkList_Push(BLOCK_WORK_LIST *psList, CODEBLOCK *psBlock);
CODEBLOCK *BlockWorkList_Pop(COMPILER_STATE *psState, BLOCK_WORK_LIST *psList);

/* Walkers. */
typedef void (*PFN_BLOCK_CLOSURE)(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
typedef void (*PFN_INST_CLOSURE)(COMPILER_STATE *psState, INST *psInst, void *pvUserData);

void ForEachBlockInCFG(COMPILER_STATE *psState, CFG *psCfg, PFN_BLOCK_ORDER pfnOrder,
                       PFN_BLOCK_CLOSURE pfnClosure, bool bIncludeCallBlocks, void *pvUserData);
void ForEachBlockInProgram(COMPILER_STATE *psState, PFN_BLOCK_ORDER pfnOrder,
                           PFN_BLOCK_CLOSURE pfnClosure, bool bIncludeCallBlocks,
                           void *pvUserData);
void ForEachBlockInSubProgram(COMPILER_STATE *psState, PFN_BLOCK_ORDER pfnOrder,
                              PFN_BLOCK_CLOSURE pfnClosure, void *pvUserData, uint32_t eProgram);
void ForEachInstInProgram(COMPILER_STATE *psState, PFN_INST_CLOSURE pfnClosure, void *pvUserData);

/* Block orders. */
void LoopDepthOrder(COMPILER_STATE *psState, CFG *psCfg);
/* The coalescing order: deeper loops first, then blocks of PHI moves, then
 * blocks with fewer edges, then by uGlobalIdx. */
void OrderBlocksByLoopDepth(COMPILER_STATE *psState, CFG *psCfg);
void LayoutOrder(COMPILER_STATE *psState, CFG *psCfg);
void DomTreePostOrder(COMPILER_STATE *psState, CFG *psCfg);

/* A list of blocks: each element a pool record with its links. */
typedef struct _BLOCK_LIST_ENTRY {
    QLU_LIST_ENTRY sListEntry;
    CODEBLOCK *psBlock;
} BLOCK_LIST_ENTRY;

void FreeBlockList(COMPILER_STATE *psState, QLU_LIST *psList);

/* An empty map of the records that are ordered per block or program. */
RBTREE *CreateBlockMap(COMPILER_STATE *psState);

inline void SetBit(uint32_t *puArray, uint32_t uBit)
{
    SetBit(puArray, uBit, true);
}

#endif /* QLU_CFG_CFG_H */
