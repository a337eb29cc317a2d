/*
 * The interference graphs of one program, built by a backward walk over
 * every block: a definition interferes with every node live after it whose
 * live bytes it overwrites, except the source it copies and values last read
 * by an instruction of its own pipe class. The main graph covers every node
 * with the first liveness result; the slot graph only the nodes that may
 * take a slot register, with the second.
 *
 * Edges are added only between the definition and the members of the live
 * set, which is a sparse set: the cost is the size of the live ranges, never
 * the square of the node count.
 */
#include <initializer_list>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "data/intfgraph.h"
#include "inst_alloc.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "opt/fop.h"
#include "opt/liveness.h"
#include "opt/movhw.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"

namespace {

/* What a pass reads and writes of the nodes its operands name, one dense entry per node (or
 * temporary): the walk meets the nodes in program order, unrelated to their numbers, and once the
 * graph's lists outgrow the last-level cache nearly every operand's first read of its 56-byte node
 * missed. The flags and definition positions go to the nodes at the end of the pass; nothing the
 * pass reads depends on them. */
typedef struct _INTF_NODE_DATA {
    /* Per temporary: 1 when it is allocatable. */
    uint8_t *abTempAllocatable;
    /* Per node: 1 when it may take a slot register. */
    uint8_t *abMayTakeSlot;
    /* Per node: the flags the pass sets. */
    uint8_t *abFlags;
    /* Per node: the position of the definition the walk met last, or kNoDefinition. */
    int32_t *aiFirstDefOrder;
} INTF_NODE_DATA;

// Marks a node that has no definition in the pass. Walk positions count up from 0, so INT32_MIN
// cannot be mistaken for one.
const int32_t kNoDefinition = INT32_MIN;
// abFlags holds one byte per node, so a flag above bit 7 would be cut off when it is stored there.
static_assert((NODE_FLAG_USED | NODE_FLAG_NOSPILL | NODE_FLAG_PARTIALUSE) <= UINT8_MAX,
              "the flags a pass sets fit a byte");

// The state of one pass over the program. sLive is emptied and refilled for each block, while the
// other members hold for the whole pass.
typedef struct _INTF_BUILD_STATE {
    LIVE_NODE_SET sLive;
    INTFGRAPH *psGraph;
    REGALLOC_STATE *psRegState;
    LIVENESS_INFO *psLiveness;
    // True for the main graph. When false, nodes that may not take a slot register and accesses to
    // whole or indexed arrays are left out.
    bool bMainPass;
    INTF_NODE_DATA sNodes;
} INTF_BUILD_STATE;

// One destination as a half-open range of nodes. A single register at node 40 is stored as 40 to
// 41, while an array access covers every node that GetArrayNodeRange returns.
typedef struct _DEF_ENTRY {
    uint32_t uFirst;
    uint32_t uEnd;
    uint8_t bIndexedDef;
    // The node whose value this definition copies, or QLU_UNDEF, which then matches no live node.
    uint32_t uCopySource;
    uint32_t uPipeClass;
    uint8_t bNoSpill;
    uint32_t uChans;
} DEF_ENTRY;

// The allocatable destinations of one instruction, collected before any edge is added so that each
// can be set against all the others. AddDest asserts that the fixed capacity is not exceeded.
typedef struct _DEF_LIST {
    uint32_t uCount;
    DEF_ENTRY asEntries[QLU_MAX_NONSPECIAL_DEST_COUNT];
} DEF_LIST;

// Answers from the copy FillNodeData took when the pass began, so a pool narrowed during the pass
// is seen only by the next one.
bool MayTakeSlot(const INTF_BUILD_STATE *psBuild, uint32_t uNode)
{
    return psBuild->sNodes.abMayTakeSlot[uNode] != 0;
}

/* IsRegisterAllocatable, answered for a temporary from the dense copy. */
bool Allocatable(const INTF_BUILD_STATE *psBuild, const ARG *psArg)
{
    const REGALLOC_STATE *psRegState = psBuild->psRegState;
    // The copy has exactly uNumRegisters entries, so the number is checked before it is used as an
    // index. A temporary beyond them counts as not allocatable.
    if (psArg->uType == QLU_REGTYPE_TEMP)
        return psArg->uNumber < psRegState->psState->uNumRegisters &&
               psBuild->sNodes.abTempAllocatable[psArg->uNumber] != 0;
    return IsRegisterAllocatable(psRegState, psArg);
}

// Joins two nodes and drops the pair when both are the same, as when an instruction reads and
// writes one register.
void AddEdge(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, uint32_t uA, uint32_t uB)
{
    if (uA != uB)
        IntfGraph_AddEdge(psState, psBuild->psGraph, uA, uB);
}

// Does the same for a vertex whose edges are being gathered in psEdges. One neighbour can be
// offered twice: once as a live node and again as another destination of the same instruction.
void OfferEdge(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, INTFGRAPH_VERTEX_EDGES *psEdges,
               uint32_t uOther)
{
    if (uOther != psEdges->uVertex)
        IntfGraph_OfferVertexEdge(psState, psBuild->psGraph, psEdges, uOther);
}

// Offers an edge to each live node whose live bytes meet the bytes written. A definition writing
// mask 0x3 leaves a node live only in 0xC alone, since the two masks share no bit, and the two may
// then share a register. A write of 0x6 would meet it in 0x4 and make an edge.
void DefInterferesWithLive(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild,
                           INTFGRAPH_VERTEX_EDGES *psEdges, uint32_t uChans, uint32_t uCopySource,
                           uint32_t uPipeClass)
{
    const LIVE_NODE_SET *psLive = &psBuild->sLive;
    for (uint32_t uMember = 0; uMember < psLive->uCount; uMember++) {
        uint32_t uLive = psLive->auMembers[uMember];
        // After the move both nodes hold the same value, so this definition gives no reason to
        // keep them apart. Another definition of either one can still add the edge.
        if (uLive == uCopySource)
            continue;
        // Class 0 means no class. Without the first test, a definition of class 0 would skip every
        // live node recorded with 0 and lose those edges.
        if (uPipeClass != 0 && psLive->auValue[uLive] == uPipeClass)
            continue;
        if ((psLive->auChans[uLive] & uChans) != 0)
            OfferEdge(psState, psBuild, psEdges, uLive);
    }
}

// Expects the live set as it stands after the instruction and leaves it without the nodes that
// were fully redefined. A destination nobody reads later still gets its edges, because the write
// would overwrite whatever shares its register.
void AddDefsToGraph(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, const DEF_LIST *psDefs,
                    uint32_t uPosition)
{
    REGALLOC_STATE *psRegState = psBuild->psRegState;
    for (uint32_t uEntry = 0; uEntry < psDefs->uCount; uEntry++) {
        const DEF_ENTRY *psEntry = &psDefs->asEntries[uEntry];
        for (uint32_t uNode = psEntry->uFirst; uNode < psEntry->uEnd; uNode++) {
            QLU_ASSERT(psState, uNode < psRegState->uNrRegisters);
            if (psEntry->bNoSpill)
                psBuild->sNodes.abFlags[uNode] |= NODE_FLAG_NOSPILL;
            psBuild->sNodes.abFlags[uNode] |= NODE_FLAG_USED;
            /* Every edge a definition makes is one of its own node's. */
            INTFGRAPH_VERTEX_EDGES sEdges;
            IntfGraph_BeginVertexEdges(psState, psBuild->psGraph, uNode, &sEdges);
            DefInterferesWithLive(psState, psBuild, &sEdges, psEntry->uChans, psEntry->uCopySource,
                                  psEntry->uPipeClass);
            /* The destinations of one instruction are written together. */
            for (uint32_t uOther = 0; uOther < psDefs->uCount; uOther++)
                for (uint32_t uOtherNode = psDefs->asEntries[uOther].uFirst;
                     uOtherNode < psDefs->asEntries[uOther].uEnd; uOtherNode++)
                    OfferEdge(psState, psBuild, &sEdges, uOtherNode);
            // Nodes reached through an index are limited to the internal and slot pools.
            // AddNodeUse applies the same limit to indexed reads, so the array gets it whichever
            // access is met first.
            if (psEntry->bIndexedDef)
                RestrictGroupPoolMask(psRegState, uNode,
                                      REG_POOL_FLAG(INTERNAL) | REG_POOL_FLAG(SLOT));
            // The walk runs backwards, so a later store here is an earlier definition within the
            // block: with writes at positions 7 and 3, 7 is stored first and 3 replaces it. Across
            // blocks, the block walked last decides.
            psBuild->sNodes.aiFirstDefOrder[uNode] = (int32_t)uPosition;
        }
    }
    /* A write through an index does not end the array's live range. */
    for (uint32_t uEntry = 0; uEntry < psDefs->uCount; uEntry++) {
        const DEF_ENTRY *psEntry = &psDefs->asEntries[uEntry];
        if (psEntry->bIndexedDef)
            continue;
        // Above its definition the old value is not needed, unless the instruction itself reads
        // it. AddInstToGraph puts such nodes back afterwards.
        for (uint32_t uNode = psEntry->uFirst; uNode < psEntry->uEnd; uNode++)
            LiveNodeSet_Remove(&psBuild->sLive, uNode);
    }
}

/* Whether the instruction's sources must not share a register with any of
 * its destinations. */
bool SourcesInterfereWithDests(COMPILER_STATE *psState, const INST *psInst)
{
    if ((g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_PROGPACK) != 0)
        return true;
    // An IMOVHW with at most one destination, or with exactly four arguments, needs no extra
    // edges. The others depend on the overlap test below.
    if (psInst->eOpcode != IMOVHW || psInst->uDestCount <= 1 || GetArgumentCount(psInst) == 4)
        return false;
    return MovHwDestsMayOverlapSources(psState, psInst);
}

// Makes a node live above the reading instruction with the bytes it reads. psInst and psDefs are
// null for the operands of a block's terminator, which then get no source to destination edges.
void AddNodeUse(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, const INST *psInst,
                uint32_t uNode, uint32_t uChans, bool bIndexed, uint32_t uClass,
                const DEF_LIST *psDefs)
{
    if (!psBuild->bMainPass && !MayTakeSlot(psBuild, uNode))
        return;
    REGALLOC_STATE *psRegState = psBuild->psRegState;
    QLU_ASSERT(psState, uNode < psRegState->uNrRegisters);
    // One read of less than the full mask is enough to set this flag. It is only ever ORed in, so
    // a later full read does not clear it.
    if (uChans != LIVE_CHANS_ALL)
        psBuild->sNodes.abFlags[uNode] |= NODE_FLAG_PARTIALUSE;
    LiveNodeSet_Add(psState, &psBuild->sLive, uNode, uChans, uClass);
    psBuild->sNodes.abFlags[uNode] |= NODE_FLAG_USED;
    if (bIndexed)
        RestrictGroupPoolMask(psRegState, uNode, REG_POOL_FLAG(INTERNAL) | REG_POOL_FLAG(SLOT));
    // The destinations left the live set before the sources came in, so a source that dies here
    // has no edge to them and may share their register. Instructions that cannot allow this get
    // the edges explicitly.
    if (psInst != nullptr && psDefs != nullptr && SourcesInterfereWithDests(psState, psInst))
        for (uint32_t uEntry = 0; uEntry < psDefs->uCount; uEntry++)
            for (uint32_t uDef = psDefs->asEntries[uEntry].uFirst;
                 uDef < psDefs->asEntries[uEntry].uEnd; uDef++)
                AddEdge(psState, psBuild, uNode, uDef);
}

// Turns an operand into node uses. A direct operand names one node; an indexed one may reach any
// element, so every node of the array becomes live.
void AddArgUse(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, const INST *psInst,
               const ARG *psArg, bool bIndexed, uint32_t uChans, const DEF_LIST *psDefs)
{
    REGALLOC_STATE *psRegState = psBuild->psRegState;
    uint32_t uClass = 0;
    // Only a keep-alive read carries a pipe class. Other reads pass 0, which DefInterferesWithLive
    // does not accept as a match.
    if (psInst != nullptr && psInst->eOpcode == IKEEPALIVE)
        uClass = ClassifyInstPipe(psState, psInst);
    if (!bIndexed && psArg->uType != QLU_REGTYPE_WHOLEARRAY) {
        AddNodeUse(psState, psBuild, psInst, GetArgNode(psRegState, psArg), uChans, false, uClass,
                   psDefs);
        return;
    }
    if (!psBuild->bMainPass)
        return;
    uint32_t uFirst, uEnd;
    GetArrayNodeRange(psRegState, psArg->uType, psArg->uNumber, &uFirst, &uEnd);
    // Whole-array operands are passed as indexed too, so their nodes get the same pool limit.
    for (uint32_t uNode = uFirst; uNode < uEnd; uNode++)
        AddNodeUse(psState, psBuild, psInst, uNode, uChans, true, uClass, psDefs);
}

// Appends the destination to psDefs if it is allocatable and belongs to this pass. It touches
// neither the graph nor the live set; AddDefsToGraph does that once the list is complete.
void AddDest(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, const INST *psInst, uint32_t uDest,
             DEF_LIST *psDefs)
{
    REGALLOC_STATE *psRegState = psBuild->psRegState;
    const ARG *psDest = &psInst->asDest[uDest];
    if (!Allocatable(psBuild, psDest))
        return;
    DEF_ENTRY sEntry;
    sEntry.bIndexedDef = 0;
    sEntry.uCopySource = QLU_UNDEF;
    if (psDest->uType == QLU_REGTYPE_WHOLEARRAY || IsDestIndexed(psState, psInst, uDest)) {
        if (!psBuild->bMainPass)
            return;
        GetArrayNodeRange(psRegState, psDest->uType, psDest->uNumber, &sEntry.uFirst, &sEntry.uEnd);
        sEntry.bIndexedDef = 1;
    } else {
        sEntry.uFirst = GetArgNode(psRegState, psDest);
        sEntry.uEnd = sEntry.uFirst + 1;
        if (!psBuild->bMainPass && !MayTakeSlot(psBuild, sEntry.uFirst))
            return;
        uint32_t uSrc = GetMoveSourceIndex(psState, psInst, uDest);
        // A source that is not allocatable has no node to exempt, so the copy source stays
        // QLU_UNDEF.
        if (uSrc != QLU_UNDEF && Allocatable(psBuild, &psInst->asArg[uSrc]))
            sEntry.uCopySource = GetArgNode(psRegState, &psInst->asArg[uSrc]);
    }
    sEntry.uChans = LIVE_CHANS_ALL;
    // Only destination 0 of a FOP in the main pass gets a narrower mask. Elsewhere the full mask
    // stands, which can add edges but not lose them.
    if (uDest == 0 && psBuild->bMainPass &&
        g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_FOP)
        sEntry.uChans = GetFOPALUBytesWritten(psState, psInst);
    sEntry.uPipeClass = ClassifyInstPipe(psState, psInst);
    sEntry.bNoSpill = psInst->eOpcode == IMOVUNIFORM || psInst->eOpcode == IOPCODE_264 ||
                      (g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0;
    QLU_ASSERT(psState, psDefs->uCount < QLU_MAX_NONSPECIAL_DEST_COUNT);
    psDefs->asEntries[psDefs->uCount++] = sEntry;
}

// Definitions are handled before uses. For an instruction that reads and writes node 5, the
// definition removes 5 from the live set and the read puts it back, so it is live above. In the
// reverse order the removal would come last, and the nodes defined higher up would miss their
// edges to 5.
void AddInstToGraph(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, INST *psInst,
                    uint32_t uPosition)
{
    DEF_LIST sDefs;
    sDefs.uCount = 0;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        AddDest(psState, psBuild, psInst, uDest, &sDefs);
    AddDefsToGraph(psState, psBuild, &sDefs, uPosition);

    // The previous value of a destination is an input as well, so it is made live above the
    // instruction with the bytes GetLiveBytesInDest reports. Both the table and its entries may be
    // null.
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
        if (psOld == nullptr || !Allocatable(psBuild, psOld))
            continue;
        AddArgUse(psState, psBuild, psInst, psOld, IsDestIndexed(psState, psInst, uDest),
                  GetLiveBytesInDest(psState, psInst, uDest), &sDefs);
    }
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (!Allocatable(psBuild, psArg))
            continue;
        AddArgUse(psState, psBuild, psInst, psArg, IsSrcIndexed(psState, psInst, uArg),
                  GetLiveChansInArg(psState, psInst, uArg), &sDefs);
    }
}

// Fills the emptied live set with what is live at the block's end, the starting point of the
// backward walk. The slot pass takes only temporaries and slot registers.
void AddLiveOutToLive(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, CODEBLOCK *psBlock)
{
    REGALLOC_STATE *psRegState = psBuild->psRegState;
    REGISTER_LIVESET *psLiveOut =
        LookupBlockLiveSet(psState, psBuild->psLiveness, psBlock, BLOCK_LIVE_OUT);
    const bool bAll = psBuild->bMainPass;
    auto Add = [&](uint32_t eType, const NODE_RANGE &sRange, uint32_t uLimit) {
        AddLiveRegsToNodeSet(psState, psRegState, &bAll, &psBuild->sLive, psLiveOut, eType,
                             sRange.uFirst, uLimit);
    };
    if (psBuild->bMainPass) {
        // Shared registers are tracked for the secondary program and vertex inputs for the others.
        // The shared limit is the available count, the same bound GetArrayNodeRange uses for
        // indexed shared accesses.
        if (psRegState->eProgram == PROGRAM_SECONDARY)
            Add(QLU_REGTYPE_SHARED, psRegState->sSharedRegs,
                psRegState->asColourConfig[COLOUR_TYPE_SHARED].uMaxAvailRegs);
        else
            Add(QLU_REGTYPE_VERTEX_INPUT, psRegState->sInputRegs, psRegState->sInputRegs.uCount);
        Add(QLU_REGTYPE_INTERNAL, psRegState->sInternalRegs, psRegState->sInternalRegs.uCount);
    }
    // Add reads only the first node of the range, so the count of 0 has no effect; the limit is
    // the number of temporaries.
    Add(QLU_REGTYPE_TEMP, {psRegState->uTempStart, 0}, psState->uNumRegisters);
    Add(QLU_REGTYPE_SLOT, psRegState->sSlotRegs, psRegState->sSlotRegs.uCount);
}

// Handles the operands the block itself holds. They take effect after its last instruction, so
// this must run after the live-out set is loaded and before any instruction is walked.
void AddTerminatorToGraph(COMPILER_STATE *psState, INTF_BUILD_STATE *psBuild, CODEBLOCK *psBlock)
{
    REGALLOC_STATE *psRegState = psBuild->psRegState;
    if (psBlock->eType == CBTYPE_SWITCH) {
        const ARG *psSwitch = &psBlock->u.sSwitch.sSwitchArg;
        if (Allocatable(psBuild, psSwitch))
            AddArgUse(psState, psBuild, nullptr, psSwitch, false, LIVE_CHANS_ALL, nullptr);
    } else if (psBlock->eType == CBTYPE_BRLT) {
        const ARG *psDest = &psBlock->u.sBRLT.sDest;
        if (Allocatable(psBuild, psDest)) {
            uint32_t uNode = GetArgNode(psRegState, psDest);
            // This definition does not go through AddDest, so the slot pass filter is repeated
            // here.
            if (psBuild->bMainPass || MayTakeSlot(psBuild, uNode)) {
                DEF_LIST sDefs;
                sDefs.uCount = 1;
                // A plain definition of one node: not indexed, no copy source, no pipe class, may
                // be spilled, writes all bytes.
                sDefs.asEntries[0] = {uNode, uNode + 1, 0, QLU_UNDEF, 0, 0, LIVE_CHANS_ALL};
                AddDefsToGraph(psState, psBuild, &sDefs, 0);
            }
        }
        const ARG *psSource = &psBlock->u.sBRLT.sSource;
        if (Allocatable(psBuild, psSource))
            AddArgUse(psState, psBuild, nullptr, psSource, false, LIVE_CHANS_ALL, nullptr);
    }
}

// Called once per block with the pass state. Blocks share no live set; what crosses their borders
// comes from the liveness result alone.
void BuildBlockInterference(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvBuild)
{
    INTF_BUILD_STATE *psBuild = static_cast<INTF_BUILD_STATE *>(pvBuild);
    LiveNodeSet_Clear(&psBuild->sLive);
    AddLiveOutToLive(psState, psBuild, psBlock);
    AddTerminatorToGraph(psState, psBuild, psBlock);
    // The decrement comes before the call, so in a block of 5 instructions the last gets position
    // 4 and the first gets 0.
    uint32_t uPosition = psBlock->uInstCount;
    for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst))
        AddInstToGraph(psState, psBuild, psInst, --uPosition);
}

/* The dense copies of a pass; the nodes' pools may have narrowed since the last. */
void FillNodeData(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState, INTF_NODE_DATA *psData)
{
    uint32_t uNrRegisters = psRegState->uNrRegisters;
    // Indexed by temporary number, while the nodes are offset by uTempStart: with a start of 64,
    // temporary 3 is described by node 67.
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++)
        psData->abTempAllocatable[uTemp] =
            (psRegState->asNodes[psRegState->uTempStart + uTemp].auFlags & NODE_FLAG_NONALLOC) == 0;
    for (uint32_t uNode = 0; uNode < uNrRegisters; uNode++) {
        psData->abMayTakeSlot[uNode] =
            (psRegState->asNodes[uNode].ePoolFlags & REG_POOL_FLAG(SLOT)) != 0;
        // Both passes use the same memory, so the results of the one before must be cleared here.
        psData->abFlags[uNode] = 0;
        psData->aiFirstDefOrder[uNode] = kNoDefinition;
    }
}

// Flags are ORed in, so the slot pass adds to what the main pass found. A node without a
// definition in this pass keeps the order it already had.
void ApplyNodeData(REGALLOC_STATE *psRegState, const INTF_NODE_DATA *psData)
{
    for (uint32_t uNode = 0; uNode < psRegState->uNrRegisters; uNode++) {
        REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
        psNode->auFlags |= psData->abFlags[uNode];
        if (psData->aiFirstDefOrder[uNode] != kNoDefinition)
            psNode->uFirstDefOrder = psData->aiFirstDefOrder[uNode];
    }
}

// Runs one complete pass. The results must reach the nodes before the next call, whose
// FillNodeData clears the arrays.
void BuildGraph(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, INTFGRAPH *psGraph,
                LIVENESS_INFO *psLiveness, bool bMainPass, const INTF_NODE_DATA *psNodes)
{
    INTF_BUILD_STATE sBuild;
    LiveNodeSet_Init(psState, &sBuild.sLive, psRegState->uNrRegisters);
    sBuild.psGraph = psGraph;
    sBuild.psRegState = psRegState;
    sBuild.psLiveness = psLiveness;
    sBuild.bMainPass = bMainPass;
    // Copies only the pointers, so the pass writes into the caller's arrays.
    sBuild.sNodes = *psNodes;
    FillNodeData(psState, psRegState, &sBuild.sNodes);
    ForEachBlockInSubProgram(psState, nullptr, BuildBlockInterference, &sBuild,
                             psRegState->eProgram);
    ApplyNodeData(psRegState, &sBuild.sNodes);
    LiveNodeSet_Free(psState, &sBuild.sLive);
    // Rows are trimmed last, when no more edges will be added in this pass.
    IntfGraph_TrimRows(psState, psGraph);
}

/* A group is used as a whole when any member is. */
void SpreadUsedOverGroups(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    if (psState->psRegisterGroups == nullptr)
        return;
    for (REGISTER_GROUP *psHead = psState->psRegisterGroups->psHeadListHead; psHead != nullptr;
         psHead = psHead->sHeadListEntry.psNext) {
        QLU_ASSERT(psState, psHead->psPrev == nullptr);
        bool bUsed = false;
        for (REGISTER_GROUP *ps = psHead; ps != nullptr; ps = ps->psNext) {
            uint32_t uNode = psRegState->uTempStart + ps->uRegister;
            QLU_ASSERT(psState, uNode < psRegState->uNrRegisters);
            bUsed = bUsed || (psRegState->asNodes[uNode].auFlags & NODE_FLAG_USED) != 0;
        }
        // The flags are set in a second walk because the only used member may be the last one,
        // after others have already been passed.
        if (bUsed)
            for (REGISTER_GROUP *ps = psHead; ps != nullptr; ps = ps->psNext)
                psRegState->asNodes[psRegState->uTempStart + ps->uRegister].auFlags |=
                    NODE_FLAG_USED;
    }
}

} // namespace

// Returns the half-open range of nodes an array access may touch. For an array of 4 registers
// whose base is at node 74, this is 74 to 78.
void GetArrayNodeRange(const REGALLOC_STATE *psRegState, uint32_t uType, uint32_t uNumber,
                       uint32_t *puFirst, uint32_t *puEnd)
{
    COMPILER_STATE *psState = psRegState->psState;
    if (uType == QLU_REGTYPE_REGARRAY || uType == QLU_REGTYPE_WHOLEARRAY) {
        QLU_ASSERT(psState, uNumber < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uNumber];
        QLU_ASSERT(psState, psArray != nullptr && psArray->uRegType == QLU_REGTYPE_TEMP);
        *puFirst = GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, psArray->uBaseReg);
        *puEnd = *puFirst + psArray->uNumRegs;
        return;
    }
    // A shared register has no array record to give its length, so the range runs from the named
    // register to the last available one. With first node 100, register 4 and 32 available, it is
    // 104 to 132.
    QLU_ASSERT(psState, uType == QLU_REGTYPE_SHARED && psRegState->eProgram == PROGRAM_SECONDARY);
    *puFirst = psRegState->sSharedRegs.uFirst + uNumber;
    *puEnd = psRegState->sSharedRegs.uFirst +
             psRegState->asColourConfig[COLOUR_TYPE_SHARED].uMaxAvailRegs;
}

// Returns the index of the source whose value the destination takes over unchanged, or QLU_UNDEF.
// An IMOV flagged INST_MOV_NOT_COPY does not count as a copy.
uint32_t GetMoveSourceIndex(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest)
{
    bool bPlainMove = (psInst->eOpcode == IMOV && !GetBit(psInst->auFlag, INST_MOV_NOT_COPY)) ||
                      psInst->eOpcode == ISELECT_FIRST_VALID;
    if (!bPlainMove)
        return QLU_UNDEF;
    QLU_ASSERT(psState, uDest == 0);
    // When its predicate fails, a predicated move leaves the old value in place, so the
    // destination cannot be taken to equal the source.
    return IsEffectivePredicate(psInst) ? QLU_UNDEF : 0;
}

// Needs two liveness results in psLiveness, the first for the main graph and the second for the
// slot graph. Both graphs must already exist.
void BuildInterferenceGraphs(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    QLU_ASSERT(psState, psRegState->psLiveness != nullptr);
    uint32_t uNrRegisters = psRegState->uNrRegisters;
    uint32_t uTemps = psState->uNumRegisters;
    // One byte per temporary, and two bytes plus a position per node. For 100 temporaries and 150
    // nodes this is 100 + 150 * 6 = 1000 bytes.
    uint32_t uBytes = uTemps + uNrRegisters * (2 + (uint32_t)sizeof(int32_t));
    uint8_t *pbBlock = static_cast<uint8_t *>(PoolAlloc(psState, uBytes));
    INTF_NODE_DATA sNodes;
    // The positions come first so that they start at the block's own alignment; the byte arrays
    // behind them can start anywhere.
    sNodes.aiFirstDefOrder = reinterpret_cast<int32_t *>(pbBlock);
    sNodes.abTempAllocatable = pbBlock + uNrRegisters * sizeof(int32_t);
    sNodes.abMayTakeSlot = sNodes.abTempAllocatable + uTemps;
    sNodes.abFlags = sNodes.abMayTakeSlot + uNrRegisters;
    BuildGraph(psState, psRegState, psRegState->psIntfGraph, &psRegState->psLiveness[0], true,
               &sNodes);
    // Runs second so that its slot flags take in the pool limits set during the main pass.
    BuildGraph(psState, psRegState, psRegState->psSlotIntfGraph, &psRegState->psLiveness[1], false,
               &sNodes);
    PoolFree(psState, &pbBlock, uBytes);
    // Needs the used flags of both passes, so it comes after the second has written them to the
    // nodes.
    SpreadUsedOverGroups(psState, psRegState);
}
