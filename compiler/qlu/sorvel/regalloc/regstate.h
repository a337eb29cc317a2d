/*
 * The register allocator's state for one program: one index space of nodes
 * for the allocatable temporaries and the precoloured hardware registers,
 * the colour types with their configurations, the register pools colours
 * are drawn from, and the services that map between registers, nodes and
 * colours.
 */
#ifndef QLU_REGALLOC_REGSTATE_H
#define QLU_REGALLOC_REGSTATE_H

#include <stdint.h>

#include <vector>

#include "bit_vector_tree.h"
#include "inst.h"
#include "qlu.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _LIVENESS_INFO LIVENESS_INFO;
typedef struct _INTFGRAPH INTFGRAPH;
typedef struct _REGISTER_GROUP REGISTER_GROUP;
typedef struct _RBTREE RBTREE;
typedef struct _REGISTER_LIVESET REGISTER_LIVESET;
typedef struct _USEDEF_CHAIN USEDEF_CHAIN;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _FIXED_REG FIXED_REG;

/* The liveness results allocation reads: one per interference graph. */
#define REGALLOC_LIVENESS_COUNT 2u

/* Register type 27 has no wider name; only fixed bindings use it. */
#define QLU_REGTYPE_27 27u

enum {
#define COLOUR_TYPE(name, value, regtype) COLOUR_TYPE_##name = value,
#include "regalloc/colour_types.def"
#undef COLOUR_TYPE
    COLOUR_TYPE_COUNT = 13,
    COLOUR_TYPE_NONE = 14,
};

/* Pool bits (their bit numbers; REG_POOL_FLAG gives the mask). */
enum {
#define REG_POOL(name, bit, type, last) REG_POOL_##name = bit,
#include "regalloc/reg_pools.def"
#undef REG_POOL
};
#define REG_POOL_FLAG(name) (1ull << REG_POOL_##name)
/* The last colour number of a pool without an upper end. */
#define REG_POOL_UNBOUNDED 0xFFFFFFFFu

/* Every pool an allocatable register may take. */
#define REG_POOL_MASK_ALLOCATABLE                                                                  \
    (REG_POOL_FLAG(VERTEX_INPUT) | REG_POOL_FLAG(INTERNAL) | REG_POOL_FLAG(SHARED_LOW) |           \
     REG_POOL_FLAG(SHARED_HIGH) | REG_POOL_FLAG(SLOT) | REG_POOL_FLAG(TEMP_LOW) |                  \
     REG_POOL_FLAG(TEMP_HIGH))
#define REG_POOL_MASK_SHARED (REG_POOL_FLAG(SHARED_LOW) | REG_POOL_FLAG(SHARED_HIGH))
#define REG_POOL_MASK_TEMP (REG_POOL_FLAG(TEMP_LOW) | REG_POOL_FLAG(TEMP_HIGH))
/* Temporaries of programs that have no shared registers. */
#define REG_POOL_MASK_DEFAULT_TEMP                                                                 \
    (REG_POOL_FLAG(VERTEX_INPUT) | REG_POOL_FLAG(INTERNAL) | REG_POOL_FLAG(SLOT) |                 \
     REG_POOL_MASK_TEMP)

#define REG_POOL_ENTRY_COUNT 33u

/* Register classes: how many banks the colours of a type fall into. */
#define REGISTER_CLASS_ONE_BANK 0u
#define REGISTER_CLASS_FOUR_BANKS 1u
#define REGISTER_CLASS_TWO_BANKS 2u
#define REGISTER_CLASS_COUNT 3u
#define MAXIMUM_REGISTER_BANK_SIZE 4u
uint32_t GetRegisterClassBankCount(uint32_t eRegisterClass);

/* Internal registers and slot registers the allocator configures. */
#define REGALLOC_INTERNAL_REG_COUNT 2u
#define REGALLOC_SLOT_REG_COUNT 4u
/* Colour numbers the TEMP type starts with when few common temporaries
 * are taken (the rest are opened only when colouring needs them). */
#define REGALLOC_TEMP_START_WINDOW 21u

/* A sample-rate temporary budget divides by at most this factor. */
#define KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION 16u
/* uFSRFactor: divide by KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION. */
#define FSR_FACTOR_MAXIMUM_REDUCTION 0xFFFFFFFFu

/* The most destinations an instruction has. */
#define QLU_MAX_NONSPECIAL_DEST_COUNT 64u

typedef struct _COLOUR {
    uint32_t eType;
    uint32_t uNum; /* QLU_UNDEF with COLOUR_TYPE_NONE */
} COLOUR;

typedef struct _REG_POOL {
    uint64_t ePoolFlag;
    uint32_t uFirst;
    /* Wraps for a pool without an upper end (see InitColourConfig). */
    uint32_t uCount;
    uint32_t uLimit;
} REG_POOL;

typedef struct _COLOUR_CONFIG {
    uint32_t uMaxAvailRegs;
    uint32_t uCurrentAvailRegs;
    uint32_t eRegisterClass;
    uint32_t uRegType;
    uint32_t uRegNumOffset;
    REG_POOL *psFirstPool;
    uint32_t uPoolCount;
} COLOUR_CONFIG;

/* REGALLOC_NODE::auFlags */
#define NODE_FLAG_USED 0x01u
#define NODE_FLAG_UNCOLOURED 0x02u
#define NODE_FLAG_SPILL 0x04u
#define NODE_FLAG_NONALLOC 0x08u
#define NODE_FLAG_NOSPILL 0x10u
#define NODE_FLAG_PARTIALUSE 0x20u

typedef struct _REGALLOC_NODE {
    uint32_t auFlags;
    COLOUR sColour;
    COLOUR sTentativeColour;
    /* Membership of the uncoloured or the spilled list (QLU_UNDEF ends). */
    uint32_t uPrevNode;
    uint32_t uNextNode;
    uint64_t ePoolFlags;
    RBTREE *psClashPartners;
    int32_t uFirstDefOrder;
} REGALLOC_NODE;

/* The first node and the count of one register type's node range. */
typedef struct _NODE_RANGE {
    uint32_t uFirst;
    uint32_t uCount;
} NODE_RANGE;

typedef struct _NODE_LIST {
    uint32_t uFirst;
    uint32_t uLast;
} NODE_LIST;

typedef struct _COALESCE_LIVE_INDEX COALESCE_LIVE_INDEX;

typedef struct _REGALLOC_STATE {
    COMPILER_STATE *psState;
    uint32_t eProgram;
    uint8_t bSingleBlockOrder;
    COLOUR_CONFIG asColourConfig[COLOUR_TYPE_COUNT];
    REG_POOL asRegPool[REG_POOL_ENTRY_COUNT];
    uint32_t uRegPoolCount;
    NODE_RANGE sInputRegs;
    NODE_RANGE sSharedRegs;
    uint32_t uNrRegisters;
    uint32_t uTempStart;
    NODE_RANGE sInternalRegs;
    NODE_RANGE sSlotRegs;
    RBTREE *apsFixedRegTrees[2];
    uint32_t uMaxGroupLength;
    uint64_t eDefaultTempPoolFlags;
    REGISTER_GROUP **apsGroupNodes;
    REGALLOC_NODE *asNodes;
    void *asSimplifyData;
    /* When set (tests), colouring appends each entry it pushes, in order, with
     * REGALLOC_PUSHED_AS_SPILL on those pushed as spill candidates. */
    std::vector<uint32_t> *pauPushOrder;
    /* When set (tests), select adds the number of neighbours it reads to choose each colour. */
    uint64_t *puSelectNeighbourReads;
    INTFGRAPH *psIntfGraph;
    INTFGRAPH *psSlotIntfGraph;
    /* One byte per node, 1 while it is in both graphs: colouring asks this of every neighbour it
     * walks, and a dense copy spares it a read of the neighbour's graph vertex. */
    uint8_t *pbInGraphs;
    BIT_VECTOR_TREE sAllocatorTemps;
    NODE_LIST sUncoloured;
    NODE_LIST sSpilled;
    uint32_t uNumTempsUsed;
    uint32_t uNumInputsUsed;
    uint32_t uNumUsedRegisters;
    /* The driver's pair (REGALLOC_LIVENESS_COUNT): [0] for the main graph, [1] for the slot
     * graph. */
    LIVENESS_INFO *psLiveness;
    /* While a round of coalescing runs: where each temporary is live in that pair, or NULL. */
    COALESCE_LIVE_INDEX *psCoalesceLive;
    /* Spill support. */
    ARG sInstanceOffset;
    INST *psInstanceOffsetCalcEnd;
    BIT_VECTOR_TREE sSpillChangedBlocks;
    uint8_t bRecomputeLiveness;
    /* Coalescing is over for this program: later builds make graphs that nothing merges. */
    uint8_t bCoalescingDone;
} REGALLOC_STATE;

/*
 * A set of allocator nodes, each with the channels (bytes) of it that are
 * live and a value (the pipe class of its last reader, 0 when mixed). Adding,
 * removing and testing a node cost constant time.
 */
typedef struct _LIVE_NODE_SET {
    uint32_t uCapacity; /* nodes below this may be members */
    uint32_t uCount;
    uint32_t *auMembers;  /* uCount members, in no order */
    uint32_t *auPosition; /* per node: its index in auMembers while a member */
    uint8_t *auChans;
    uint32_t *auValue;
} LIVE_NODE_SET;

/* regalloc/livenodes.cpp */
void LiveNodeSet_Init(COMPILER_STATE *psState, LIVE_NODE_SET *psSet, uint32_t uCapacity);
void LiveNodeSet_Free(COMPILER_STATE *psState, LIVE_NODE_SET *psSet);
void LiveNodeSet_Clear(LIVE_NODE_SET *psSet);
bool LiveNodeSet_Contains(const LIVE_NODE_SET *psSet, uint32_t uNode);
/* A member ORs the channels in and keeps its value only when it is the same
 * (else 0); a new member takes both. */
void LiveNodeSet_Add(COMPILER_STATE *psState, LIVE_NODE_SET *psSet, uint32_t uNode, uint32_t uChans,
                     uint32_t uValue);
void LiveNodeSet_Remove(LIVE_NODE_SET *psSet, uint32_t uNode);
/* The member's channels and value (0 for a node outside the set). */
uint32_t LiveNodeSet_GetChans(const LIVE_NODE_SET *psSet, uint32_t uNode);
uint32_t LiveNodeSet_GetValue(const LIVE_NODE_SET *psSet, uint32_t uNode);

/* regalloc/regalloc.cpp */
/* Builds the state of a program (numbering, colours, pools, fixed
 * registers), reusing *ppsRegState when its node count still fits. Before
 * coalescing is done its graphs keep what a merge needs at once unless
 * bFewMerges says the coalescing to come merges at most a few nodes, which an
 * unmerged graph takes as well (see IntfGraph_CreateUnmerged). */
void InitRegState(COMPILER_STATE *psState, REGALLOC_STATE **ppsRegState, uint32_t eProgram,
                  LIVENESS_INFO *psLivenessPair, bool bFewMerges = false);
void FreeRegState(COMPILER_STATE *psState, REGALLOC_STATE **ppsRegState, bool bFreeAll);
void InitColourConfig(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uRegType,
                      COLOUR_CONFIG *psConfig, uint32_t uMaxAvail, uint64_t ePoolMask,
                      uint32_t eRegisterClass);
uint32_t GetNodeForRegister(const REGALLOC_STATE *psRegState, uint32_t uType, uint32_t uNumber);
void GetNodeRegister(const REGALLOC_STATE *psRegState, uint32_t uNode, uint32_t *puType,
                     uint32_t *puNumber);
uint32_t GetArgNode(const REGALLOC_STATE *psRegState, const ARG *psArg);
bool IsRegisterAllocatable(const REGALLOC_STATE *psRegState, const ARG *psArg);
REGISTER_GROUP *GetNodeGroup(const REGALLOC_STATE *psRegState, uint32_t uNode);
REGISTER_GROUP *LookupNodeGroup(REGALLOC_STATE *psRegState, uint32_t uNode);
bool AreNodesInSameGroup(const REGALLOC_STATE *psRegState, uint32_t uNode1, uint32_t uNode2);

typedef struct _GROUP_NODE_ITERATOR {
    const REGALLOC_STATE *psRegState;
    REGISTER_GROUP *psNext; /* none once the lone node or the group is done */
    uint32_t uLoneNode;     /* a node without a group, until yielded */
} GROUP_NODE_ITERATOR;
/* The first node of the group of uNode (QLU_UNDEF ends every walk). */
uint32_t GroupNodeIterator_Init(const REGALLOC_STATE *psRegState, uint32_t uNode,
                                GROUP_NODE_ITERATOR *psIter);
uint32_t GroupNodeIterator_Next(GROUP_NODE_ITERATOR *psIter);

COLOUR HwRegToColour(COMPILER_STATE *psState, const COLOUR_CONFIG *psCommonTempConfig,
                     uint32_t uRegType, uint32_t uNumber);
void ColourToHwReg(const REGALLOC_STATE *psRegState, COLOUR sColour, uint32_t *puRegType,
                   uint32_t *puNumber);
uint64_t GetColourPool(COMPILER_STATE *psState, COLOUR sColour);
/* The pools an operand admits for the group member at uGroupOffset. */
uint64_t GetSrcPoolMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg,
                        uint32_t uGroupOffset);
uint64_t GetDestPoolMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest,
                         uint32_t uGroupOffset);
void RestrictGroupPoolMask(REGALLOC_STATE *psRegState, uint32_t uNode, uint64_t eMask);
void SetNodeColour(REGALLOC_STATE *psRegState, uint32_t uNode, COLOUR sColour);
void RemoveNodeFromGraphs(REGALLOC_STATE *psRegState, uint32_t uNode);
bool IsNodeRemovedFromGraphs(const REGALLOC_STATE *psRegState, uint32_t uNode);
COLOUR GetArgColour(const REGALLOC_STATE *psRegState, const ARG *psArg);
void ApplyFixedRegisters(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, RBTREE *psTree);
void MarkSharedResultTemp(REGALLOC_STATE *psRegState, uint32_t uTemp);
/* The register array of temporaries holding the temporary (QLU_UNDEF: none). */
uint32_t FindTempRegisterArray(COMPILER_STATE *psState, uint32_t uTemp);
/* Whether a definition on the chain lies in the sample-rate program. */
bool IsDefinedInSampleRateProgram(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain);
/* Gives the values live across a pixel shader's phase split common
 * temporaries; false when they cannot all be placed. */
bool AssignCommonTemporaries(COMPILER_STATE *psState, LIVENESS_INFO *psLivenessPair);
/* The uncoloured and spilled lists, linked through the nodes. */
void NodeList_Remove(REGALLOC_STATE *psRegState, NODE_LIST *psList, uint32_t uNode);
void NodeList_Append(REGALLOC_STATE *psRegState, NODE_LIST *psList, uint32_t uNode);

/* The rounds of build, colour and spill one program may take before the
 * compile gives up: far above what any program needs, since every spill
 * round takes at least one value out of the temporaries for good. */
#define REGALLOC_MAX_ITERATIONS 4096u
/* AllocateProgramRegisters on a liveness pair of the caller's, giving up
 * after uMaxIterations rounds. */
void AllocateProgramRegistersWith(COMPILER_STATE *psState, uint32_t eProgram,
                                  LIVENESS_INFO *psLivenessPair, uint32_t uMaxIterations);

/* regalloc/poolmask.cpp */
/* Narrows every used register group to the pools all its operands accept
 * at each member's offset; true when a conflicting group was repaired and
 * the program changed (the state must then be rebuilt). */
bool ApplyGroupPoolConstraints(COMPILER_STATE *psState, REGALLOC_STATE *psRegState);
/* Narrows every register array of temporaries to the pools its indexed
 * accesses and bindings accept, and moves each other reference that cannot
 * reach them to a copy; true when a reference moved (rebuild the state). */
bool FitRegisterArrays(COMPILER_STATE *psState, REGALLOC_STATE *psRegState);
/* The pools a switch or branch may read its register from: slot registers
 * under execution predication. */
uint64_t BlockUsePoolMask(const COMPILER_STATE *psState);
/* The pool of the hardware register a binding gives location uLocation,
 * counted back uGroupOffset registers. */
uint64_t FixedRegGroupPoolMask(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState,
                               const FIXED_REG *psFixedReg, uint32_t uLocation,
                               uint32_t uGroupOffset);

/* regalloc/grouprepair.cpp */
/* Splits the group headed by uHeadNode, whose operands leave it no common
 * pool, into sets of copies that each satisfy their operands. */
void RepairGroupPoolConflict(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                             uint32_t uHeadNode);

/* Re-creates the runs of consecutive registers the instruction needs that
 * hold a modified destination (abDests) or source (abSrcs). */
void RegroupInstArgs(COMPILER_STATE *psState, INST *psInst, const std::vector<bool> &abDests,
                     const std::vector<bool> &abSrcs);

/* regalloc/intfbuild.cpp */
/* The nodes a register array (or, in the secondary program, the shared
 * registers from uNumber up) covers: [*puFirst, *puEnd). */
void GetArrayNodeRange(const REGALLOC_STATE *psRegState, uint32_t uType, uint32_t uNumber,
                       uint32_t *puFirst, uint32_t *puEnd);
/* The source a destination copies (QLU_UNDEF when it is no plain copy). */
uint32_t GetMoveSourceIndex(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest);
/* Builds psIntfGraph from the first liveness result and psSlotIntfGraph from
 * the second, then spreads the used flag over register groups. */
void BuildInterferenceGraphs(COMPILER_STATE *psState, REGALLOC_STATE *psRegState);

/* regalloc/colour.cpp */
#define REGALLOC_PUSHED_AS_SPILL 0x80000000u
/* The spill metric reserved for an entry whose spill frees no neighbour. */
#define SPILL_METRIC_NO_BENEFIT 0xFFFFFFFDu
/* The spill cost, and metric, of an entry that must not be spilled. */
#define SPILL_COST_UNSPILLABLE 0xFFFFFFFEu
/* Lower is spilled first; always below the reserved values. */
uint32_t ComputeSpillMetricValue(uint32_t uStaticSpillCost, uint32_t uBenefit);
/* c << (3 x loop depth), saturating. */
uint32_t ScaleSpillCostByLoopDepth(uint32_t uCost, uint32_t uLoopDepth);
uint32_t UseDefChainSpillCost(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain,
                              uint32_t uUseCost, uint32_t uDefCost);
/* One colouring attempt: every used node ends coloured or on the uncoloured
 * list. *pbRestart: fixed bindings were moved and the state must be rebuilt. */
void ColourGraph(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, bool *pbRestart);
/* Cuts the first weak link after psNode and the first one before it; false when there is none. */
bool SplitGroupForColouring(COMPILER_STATE *psState, REGISTER_GROUP *psNode);

/* regalloc/writeback.cpp */
/* For a temporary: *psOut = the hardware register of its colour, true. With
 * bCount the program's register counts grow to cover it. */
bool MapTempToHwReg(REGALLOC_STATE *psRegState, uint32_t uType, uint32_t uNumber, bool bCount,
                    ARG *psOut);
/* The hardware register type of an argument's colour (QLU_REGTYPE_UNDEF when
 * it has none) and its number. */
uint32_t GetArgHwReg(const REGALLOC_STATE *psRegState, const ARG *psArg, uint32_t *puNumber);
uint32_t CountNeighboursWithinPools(const REGALLOC_STATE *psRegState, uint32_t uNode,
                                    uint64_t ePools);
/* Whether an IFOP's source 3, which keeps the destination bytes its ALU does
 * not write, is still free to name the register those bytes belong to. */
bool FOPPreserveSourceIsFree(const INST *psInst);
/* Per-block callbacks of the program walker; pvRegState is the state. */
void PreserveSharedColourInFOP(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvRegState);
void RewriteBlockRegisters(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvRegState);
/* Rewrites the bindings of the compile's fixed-register tree uTree
 * (a program kind) onto their hardware registers. */
void FinishFixedRegisters(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uTree);
/* Moves the uses outside the secondary program onto the hardware register the
 * secondary program leaves the value in: a shared register, or the special
 * register it binds. */
void ReplaceSharedResultUses(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, const ARG *psShared);

/* regalloc/coalesce.cpp */
bool CanCoalesceNodes(const REGALLOC_STATE *psRegState, uint32_t uNode1, uint32_t uNode2);
/* Merges register psFrom (node uFrom) into psTo (node uTo). */
void CoalesceNodes(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uTo,
                   REGISTER_GROUP *psToGroup, const ARG *psTo, uint32_t uFrom,
                   REGISTER_GROUP *psFromGroup, const ARG *psFrom);
void AndPoolMaskIntoGroup(REGALLOC_STATE *psRegState, REGISTER_GROUP *psGroup, uint32_t uNode);
/* Closure of CoalesceBlockMoves. */
typedef struct _COALESCE_CONTEXT {
    REGALLOC_STATE *psRegState;
    bool bChanged;
} COALESCE_CONTEXT;
void CoalesceBlockMoves(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext);
/* Coalesces over every block of the state's program; true when a move went
 * (the state must then be rebuilt before colouring). */
bool CoalesceProgramRegisters(COMPILER_STATE *psState, REGALLOC_STATE *psRegState);

/* regalloc/groupmoves.cpp: pairs of moves, or an ALU instruction and a later
 * move, merged into one two-destination instruction. */
typedef struct _GROUP_MOVES_CONTEXT {
    REGALLOC_STATE *psRegState; /* none after allocation */
    uint8_t bVirtualRegisters;
    uint8_t bChanged; /* a write moved across other instructions */
} GROUP_MOVES_CONTEXT;
void CombineBlockMoves(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext);

/* regalloc/iregcopy.cpp: later reads served from internal registers that an
 * earlier float operation also writes. */
typedef struct _IREG_COPY_CONTEXT {
    REGALLOC_STATE *psRegState;
    uint32_t uNumIRegs;
    uint8_t bChanged;
} IREG_COPY_CONTEXT;
void InsertIRegCopies(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext);

#endif /* QLU_REGALLOC_REGSTATE_H */
