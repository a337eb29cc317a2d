/*
 * Loop collapse for execution predication. Each natural loop, innermost
 * first, becomes one loop block of the enclosing graph whose sub-graph holds
 * the body framed by ICNDSTLOOP, ICNDEFLOOP and ICNDLT: every back edge an
 * ICONTINUE block, every exit an IBREAK (or IRETURN) block. Exits to several
 * places leave through one way out, setting a selector temporary that a
 * chain of tests after the loop dispatches on.
 *
 * Collapsing a loop moves edges that enclosing loops have recorded as their
 * exits and back edges; those records are kept pointing at the edges that
 * now carry the same flow.
 */
#include "execpred/cfa.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "execpred/execpred.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "pool.h"

namespace {

// True for blocks nested under psHeader and also for blocks on the same level as psHeader itself.
// A header carries its enclosing loop's header in psLoopHeader, so comparing the two fields finds
// siblings of the header, not members of its body.
bool InsideOrAt(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    return psBlock->psLoopHeader == psHeader->psLoopHeader || InLoop(psBlock, psHeader);
}

} // namespace

// Tells whether psBlock lies outside the level of psHeader or has a successor that does. The
// block's own position is settled first, so the successor scan runs just for blocks that are
// inside or at that level.
bool LeavesLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    if (!InsideOrAt(psBlock, psHeader))
        return true;
    // Needed for the exception in the scan: a block at the header's level may itself head a loop,
    // and its body blocks then name it in psLoopHeader. Stepping into that body does not count as
    // leaving.
    bool bAtLevel = psBlock->psLoopHeader == psHeader->psLoopHeader;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        if (InsideOrAt(psSucc, psHeader))
            continue;
        /* A successor that heads a loop of its own inside the block's. */
        if (psSucc->psLoopHeader == psBlock && bAtLevel)
            continue;
        return true;
    }
    return false;
}

// Looks first at the targets of the exit groups, then at the destinations the loop edges have now,
// and stops at the first hit. Two empty lists give false. The edge destinations are read from the
// graph, so an edge redirected earlier is judged by its new destination.
bool IsAnyPostDominatedBy(COMPILER_STATE *psState, const CODEBLOCK *psBlock,
                          const QLU_LIST *psExitGroups, const QLU_LIST *psEdges)
{
    for (QLU_LIST_ENTRY *psEntry = psExitGroups->psHead; psEntry != nullptr;
         psEntry = psEntry->psNext)
        if (PostDominated(psState, ExitGroupFromEntry(psEntry)->psTarget, psBlock))
            return true;
    for (QLU_LIST_ENTRY *psEntry = psEdges->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
        const LOOP_EDGE *psEdge = LoopEdgeFromEntry(psEntry);
        // A LOOP_EDGE stores a source block and a successor index, so the destination has to be
        // looked up through the block.
        if (PostDominated(psState, psEdge->psBlock->asSuccs[psEdge->uSuccIdx].psDest, psBlock))
            return true;
    }
    return false;
}

namespace {

/* What one loop's collapse works with. */
struct LOOP_COLLAPSE {
    COMPILER_STATE *psState;
    EXECPRED_FUNC *psRecord;
    LOOP_INFO *psLoop;
    CODEBLOCK *psHeader;
    // Null for an outermost loop. Blocks that stay outside the collapsed body, such as the loop
    // block and the selector tests, get this as their psLoopHeader, which makes them part of the
    // enclosing loop's body.
    CODEBLOCK *psOuterHeader; /* the header's psLoopHeader */
    // The graph that held the loop when the collapse began. It keeps naming the enclosing graph
    // after the body has moved to its own.
    CFG *psCfg;
    // Temporary end of the body that the last continue leads to. MoveBodyToSubCfg replaces it with
    // the sub-graph's exit and frees it.
    CODEBLOCK *psContinuePoint;
    CODEBLOCK *psLoopBlock;
    // The continue block that goes straight to the continue point; jumps with no other path to
    // carry on with lead here. FoldLoopTest removes it and clears the field.
    CODEBLOCK *psFinalContinue;
    // The group that gets selector value 0 when a selector is in use. Null if no exit goes to a
    // place at the loop's own level.
    LOOP_EXIT_GROUP *psMainGroup;
    // Exits to the function's exit that become IRETURN. They take no part in the selector
    // numbering or the dispatch.
    LOOP_EXIT_GROUP *psReturnGroup;
    bool bSelector;
    // Number of the selector temporary; meaningful only while bSelector is set.
    uint32_t uSelector;
};

// Allocates in the enclosing graph even for blocks meant for the body, because the body moves out
// later. The caller picks the level through psLoopHeader: the loop's header for a body block, the
// outer header for one that stays beside the loop.
CODEBLOCK *NewBlock(LOOP_COLLAPSE *psCollapse, CODEBLOCK *psLoopHeader)
{
    CODEBLOCK *psBlock = AllocateBlock(psCollapse->psState, psCollapse->psCfg);
    QLU_ASSERT(psCollapse->psState, psBlock != nullptr);
    psBlock->psLoopHeader = psLoopHeader;
    return psBlock;
}

CODEBLOCK *NewJumpBlock(LOOP_COLLAPSE *psCollapse, uint32_t eOpcode)
{
    return AllocJumpBlock(psCollapse->psState, psCollapse->psCfg, eOpcode, psCollapse->psHeader);
}

// Looks at the first instruction alone. An exit that loads the selector therefore does not count
// as starting with IBREAK, since its entry block begins with ILOADIMM; FoldLoopTest depends on
// that.
bool StartsWith(const CODEBLOCK *psBlock, uint32_t eOpcode)
{
    const INST *psFirst = GetFirstInst(psBlock);
    return psFirst != nullptr && psFirst->eOpcode == eOpcode;
}

/* A block whose branch is not a plain two-way one: a jump out of it has no
 * alternative path inside the loop to continue on. */
bool HasNoSecondPath(const CODEBLOCK *psBlock)
{
    // A switch with exactly two successors passes as two-way; one with three or more does not,
    // since no single other successor stands for the instances that stayed.
    return psBlock->uNumSuccs < 2 || (psBlock->eType == CBTYPE_SWITCH && psBlock->uNumSuccs != 2);
}

/* Where a jump block put on edge (psRoot, uRootSucc) continues for the
 * instances that did not jump: the root's first other successor inside the
 * loop, unless that path leads back to the jump, else the final continue. */
CODEBLOCK *JumpContinuation(LOOP_COLLAPSE *psCollapse, CODEBLOCK *psRoot, uint32_t uRootSucc,
                            CODEBLOCK *psJump)
{
    if (HasNoSecondPath(psRoot))
        return psCollapse->psFinalContinue;
    for (uint32_t uSucc = 0; uSucc < psRoot->uNumSuccs; uSucc++) {
        CODEBLOCK *psOther = psRoot->asSuccs[uSucc].psDest;
        // Comparing psLoopHeader also rejects the header itself, which belongs to the outer level,
        // so a continuation never runs backwards into the loop's start.
        if (uSucc == uRootSucc || psOther->psLoopHeader != psCollapse->psHeader)
            continue;
        // Continuing into a block that can reach the jump would close a cycle inside the body.
        // Just the first candidate is examined; when it fails, the final continue is used rather
        // than a later successor.
        if (IsReachable(psCollapse->psState, psOther, psJump))
            return psCollapse->psFinalContinue;
        return psOther;
    }
    return psCollapse->psFinalContinue;
}

// Puts an ICONTINUE block on each back edge and chooses where the remaining instances go on.
// Afterwards the recorded back edges no longer enter the header, which RetargetEntries counts on
// when it moves the header's remaining predecessors to the loop block.
void ConvertBackEdges(LOOP_COLLAPSE *psCollapse)
{
    COMPILER_STATE *psState = psCollapse->psState;
    for (QLU_LIST_ENTRY *psEntry = psCollapse->psLoop->sBackEdges.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        LOOP_EDGE *psBack = LoopEdgeFromEntry(psEntry);
        CODEBLOCK *psSrc = psBack->psBlock;
        CODEBLOCK *psJump = NewJumpBlock(psCollapse, ICONTINUE);
        // The edge is redirected before the reachability test below, so the new jump is already
        // linked behind its source and a path leading back to it can be found.
        RedirectEdge(psState, psSrc, psBack->uSuccIdx, psJump);

        CODEBLOCK *psNext = psCollapse->psContinuePoint;
        if (!HasNoSecondPath(psSrc)) {
            for (uint32_t uSucc = 0; uSucc < psSrc->uNumSuccs; uSucc++) {
                CODEBLOCK *psOther = psSrc->asSuccs[uSucc].psDest;
                if (uSucc == psBack->uSuccIdx || psOther->psLoopHeader != psCollapse->psHeader)
                    continue;
                // At least one continue must lead to the continue point, or the body would have no
                // end. If none has done so by the last back edge, that one is forced there. With
                // two back edges where the first carries on into another block, the second becomes
                // the final continue whatever its other successor is.
                bool bLastWithoutFinal =
                    psEntry->psNext == nullptr && psCollapse->psFinalContinue == nullptr;
                if (!bLastWithoutFinal && !IsReachable(psState, psOther, psJump))
                    psNext = psOther;
                break;
            }
        }
        // Each jump that leads to the continue point replaces the previous choice, so with several
        // of them the last one is the final continue.
        if (psNext == psCollapse->psContinuePoint)
            psCollapse->psFinalContinue = psJump;
        SetBlockUncond(psState, psJump, psNext);
    }
    // Fails for a loop recorded without back edges; with at least one, the rule for the last edge
    // above guarantees a final continue.
    QLU_ASSERT(psState, psCollapse->psFinalContinue != nullptr);
}

uint32_t CountEdges(const LOOP_EXIT_GROUP *psGroup)
{
    uint32_t uCount = 0;
    for (QLU_LIST_ENTRY *psEntry = psGroup->sExitEdges.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext)
        uCount++;
    return uCount;
}

// The outer header needs its own test, because its psLoopHeader names the loop one level further
// out. An exit to it is a continue of the enclosing loop and can be reached directly from this
// level.
bool AtLoopLevel(const LOOP_COLLAPSE *psCollapse, const CODEBLOCK *psTarget)
{
    return psTarget->psLoopHeader == psCollapse->psOuterHeader ||
           (psCollapse->psOuterHeader != nullptr && psTarget == psCollapse->psOuterHeader);
}

// Sorts the exit groups into a return group, a main group and further ones, and decides whether a
// selector is needed. One is needed if a target lies further out than the loop's level, or if more
// than one group ends at that level. Without a selector there are thus no groups besides main and
// return.
void ClassifyExitGroups(LOOP_COLLAPSE *psCollapse)
{
    LOOP_INFO *psLoop = psCollapse->psLoop;
    CODEBLOCK *psFuncExit = psCollapse->psCfg->psExit;
    uint32_t uNormal = 0;
    uint32_t uMainEdges = 0;
    for (QLU_LIST_ENTRY *psEntry = psLoop->sExitGroups.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        LOOP_EXIT_GROUP *psGroup = ExitGroupFromEntry(psEntry);
        bool bOnlyGroup = psLoop->sExitGroups.psHead == psLoop->sExitGroups.psTail;
        // Exits to the function's exit become returns, except when they are the sole group of an
        // outermost loop. There a break followed by the exit does the same, so the group is
        // treated as a normal one.
        if (psGroup->psTarget == psFuncExit &&
            !(bOnlyGroup && psLoop->psEnclosingLoopInfo == nullptr)) {
            psCollapse->psReturnGroup = psGroup;
            continue;
        }
        if (psGroup->psTarget != psFuncExit && !AtLoopLevel(psCollapse, psGroup->psTarget)) {
            psCollapse->bSelector = true;
            continue;
        }
        uNormal++;
        uint32_t uEdges = CountEdges(psGroup);
        // The group with the most edges wins, and the earlier one on a tie: edge counts of 2, 3
        // and 3 make the second group the main one.
        if (psCollapse->psMainGroup == nullptr || uEdges > uMainEdges) {
            psCollapse->psMainGroup = psGroup;
            uMainEdges = uEdges;
        }
    }
    if (uNormal > 1)
        psCollapse->bSelector = true;
    if (psCollapse->bSelector)
        psCollapse->uSelector = GetNextTempRegister(psCollapse->psState);
}

// An edge is identified by its source and successor index, not by its destination. Records thus
// still match after the edge has been redirected to a jump block.
bool SameEdge(const CODEBLOCK *psA, uint32_t uA, const CODEBLOCK *psB, uint32_t uB)
{
    return psA == psB && uA == uB;
}

bool GroupHasSource(const LOOP_EXIT_GROUP *psGroup, const CODEBLOCK *psBlock, uint32_t uSucc)
{
    for (QLU_LIST_ENTRY *psE = psGroup->sExitEdges.psHead; psE != nullptr; psE = psE->psNext) {
        const LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psE);
        if (SameEdge(psExit->psSrcBlock, psExit->uSrcSuccIdx, psBlock, uSucc))
            return true;
    }
    return false;
}

/* Calls fn (enclosing loop, its exit group, exit record) for every exit
 * record of every enclosing loop whose source is the source of one of the
 * group's edges; fn may free the record it gets. */
template <typename F>
void ForEachEnclosingRecordOf(LOOP_COLLAPSE *psCollapse, const LOOP_EXIT_GROUP *psGroup, F fn)
{
    for (LOOP_INFO *psOuter = psCollapse->psLoop->psEnclosingLoopInfo; psOuter != nullptr;
         psOuter = psOuter->psEnclosingLoopInfo) {
        // The walk reads the group's next link after fn has run, so fn must not free the group. A
        // record may go because its successor is fetched beforehand.
        for (QLU_LIST_ENTRY *psG = psOuter->sExitGroups.psHead; psG != nullptr; psG = psG->psNext) {
            LOOP_EXIT_GROUP *psOuterGroup = ExitGroupFromEntry(psG);
            QLU_LIST_ENTRY *psNext;
            for (QLU_LIST_ENTRY *psE = psOuterGroup->sExitEdges.psHead; psE != nullptr;
                 psE = psNext) {
                psNext = psE->psNext;
                LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psE);
                if (GroupHasSource(psGroup, psExit->psSrcBlock, psExit->uSrcSuccIdx))
                    fn(psOuter, psOuterGroup, psExit);
            }
        }
    }
}

// Unlinks before freeing. The pointer is passed by value, so the caller's own copy still points to
// the freed record and must not be used again.
void FreeExitRecord(COMPILER_STATE *psState, LOOP_EXIT_GROUP *psGroup, LOOP_EXIT_EDGE *psExit)
{
    ListRemove(&psGroup->sExitEdges, &psExit->sListEntry);
    PoolFree(psState, &psExit, sizeof(LOOP_EXIT_EDGE));
}

/* Removes, from every enclosing loop, the exit records whose source is the
 * source of one of the group's edges; groups left empty go too. */
void DropEnclosingExitRecords(LOOP_COLLAPSE *psCollapse, const LOOP_EXIT_GROUP *psGroup)
{
    COMPILER_STATE *psState = psCollapse->psState;
    ForEachEnclosingRecordOf(
        psCollapse, psGroup,
        [&](LOOP_INFO *, LOOP_EXIT_GROUP *psOuterGroup, LOOP_EXIT_EDGE *psExit) {
            FreeExitRecord(psState, psOuterGroup, psExit);
        });
    // Empty groups go in a second pass, since the walk above still needs their list links while
    // records are being removed.
    for (LOOP_INFO *psOuter = psCollapse->psLoop->psEnclosingLoopInfo; psOuter != nullptr;
         psOuter = psOuter->psEnclosingLoopInfo) {
        QLU_LIST_ENTRY *psNextGroup;
        for (QLU_LIST_ENTRY *psG = psOuter->sExitGroups.psHead; psG != nullptr; psG = psNextGroup) {
            psNextGroup = psG->psNext;
            LOOP_EXIT_GROUP *psOuterGroup = ExitGroupFromEntry(psG);
            if (ListIsEmpty(&psOuterGroup->sExitEdges)) {
                ListRemove(&psOuter->sExitGroups, &psOuterGroup->sListEntry);
                PoolFree(psState, &psOuterGroup, sizeof(LOOP_EXIT_GROUP));
            }
        }
    }
}

/* Puts a jump (after a selector load when uSelectorValue is given) on
 * every edge of the group. */
void ConvertExitGroup(LOOP_COLLAPSE *psCollapse, LOOP_EXIT_GROUP *psGroup, uint32_t eJump,
                      bool bLoadSelector, uint32_t uSelectorValue)
{
    // The records keep their original source and successor index here; later steps match them
    // against the records of enclosing loops, so they must not be rewritten.
    COMPILER_STATE *psState = psCollapse->psState;
    for (QLU_LIST_ENTRY *psEntry = psGroup->sExitEdges.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psEntry);
        CODEBLOCK *psJump = NewJumpBlock(psCollapse, eJump);
        CODEBLOCK *psFirst = psJump;
        if (bLoadSelector) {
            // The load gets a block of its own ahead of the jump, so the value is set for the
            // instances taking this exit before they leave.
            psFirst = NewBlock(psCollapse, psCollapse->psHeader);
            INST *psLoad = AllocInst(psState, nullptr);
            SetOpcode(psState, psLoad, ILOADIMM);
            SetDest(psState, psLoad, 0, QLU_REGTYPE_TEMP, psCollapse->uSelector);
            SetSrc(psState, psLoad, 0, QLU_REGTYPE_IMMEDIATE, uSelectorValue);
            AppendInst(psState, psFirst, psLoad);
            SetBlockUncond(psState, psFirst, psJump);
        }
        // Linked in before the continuation is chosen, because JumpContinuation asks whether the
        // other path can reach this jump. The exit leaves through the source edge, while the
        // alternative path is looked for at the root edge, which may belong to an earlier block.
        RedirectEdge(psState, psExit->psSrcBlock, psExit->uSrcSuccIdx, psFirst);
        SetBlockUncond(
            psState, psJump,
            JumpContinuation(psCollapse, psExit->psRootBlock, psExit->uRootSuccIdx, psJump));
    }
}

/* The groups the selector numbers 1, 2, ...: all but the main and the
 * return group, in list order. */
template <typename F> void ForEachFurtherGroup(LOOP_COLLAPSE *psCollapse, F fn)
{
    // Zero is left to the main group. With groups in the order main, B, return, C, B gets 1 and C
    // gets 2. ConvertExits and WireDispatch both number through this walk, so the group list must
    // stay unchanged between them.
    uint32_t uValue = 1;
    for (QLU_LIST_ENTRY *psEntry = psCollapse->psLoop->sExitGroups.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        LOOP_EXIT_GROUP *psGroup = ExitGroupFromEntry(psEntry);
        if (psGroup == psCollapse->psMainGroup || psGroup == psCollapse->psReturnGroup)
            continue;
        fn(psGroup, uValue++);
    }
}

// Must follow ConvertBackEdges, whose final continue serves as the fallback path for the jumps
// made here.
void ConvertExits(LOOP_COLLAPSE *psCollapse)
{
    if (psCollapse->psReturnGroup != nullptr) {
        ConvertExitGroup(psCollapse, psCollapse->psReturnGroup, IRETURN, false, 0);
        // A return leaves the function from inside the loop, so these edges are no longer exits of
        // the enclosing loops. Left in place, their records would be converted a second time.
        DropEnclosingExitRecords(psCollapse, psCollapse->psReturnGroup);
    }
    if (psCollapse->psMainGroup != nullptr)
        ConvertExitGroup(psCollapse, psCollapse->psMainGroup, IBREAK, psCollapse->bSelector, 0);
    if (psCollapse->bSelector)
        ForEachFurtherGroup(psCollapse, [&](LOOP_EXIT_GROUP *psGroup, uint32_t uValue) {
            ConvertExitGroup(psCollapse, psGroup, IBREAK, true, uValue);
        });
}

/* The loop is entered only through the loop block from now on; loops not
 * yet collapsed that leave to the header leave to the loop block. */
void RetargetEntries(LOOP_COLLAPSE *psCollapse)
{
    COMPILER_STATE *psState = psCollapse->psState;
    MovePredecessorEdges(psState, psCollapse->psHeader, psCollapse->psLoopBlock);
    for (QLU_LIST_ENTRY *psL = psCollapse->psRecord->sLoops.psHead; psL != nullptr;
         psL = psL->psNext) {
        LOOP_INFO *psOther = LoopInfoFromEntry(psL);
        // Collapsed loops are skipped, as their exits have already been wired.
        if (psOther == psCollapse->psLoop || psOther->bDone)
            continue;
        for (QLU_LIST_ENTRY *psG = psOther->sExitGroups.psHead; psG != nullptr; psG = psG->psNext) {
            LOOP_EXIT_GROUP *psGroup = ExitGroupFromEntry(psG);
            if (psGroup->psTarget != psCollapse->psHeader)
                continue;
            psGroup->psTarget = psCollapse->psLoopBlock;
            for (QLU_LIST_ENTRY *psE = psGroup->sExitEdges.psHead; psE != nullptr;
                 psE = psE->psNext) {
                LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psE);
                // Edges that no longer lead to the header, for instance because the move above
                // took them along, are left as they are.
                if (psExit->psSrcBlock->asSuccs[psExit->uSrcSuccIdx].psDest == psCollapse->psHeader)
                    RedirectEdge(psState, psExit->psSrcBlock, psExit->uSrcSuccIdx,
                                 psCollapse->psLoopBlock);
            }
        }
    }
}

// Moves the blocks between header and continue point into a new graph and hangs that graph on the
// loop block. The continue and exit jumps must be in place first, so that the body ends at the
// continue point.
CFG *MoveBodyToSubCfg(LOOP_COLLAPSE *psCollapse)
{
    COMPILER_STATE *psState = psCollapse->psState;
    CFG *psSub = (CFG *)PoolAlloc(psState, sizeof(CFG));
    *psSub = CFG{};
    psSub->psFunc = psCollapse->psCfg->psFunc;
    psSub->bCheckInfiniteLoops = psCollapse->psCfg->bCheckInfiniteLoops;
    CODEBLOCK *psSubExit = AllocateBlock(psState, psSub);
    SetCFGExit(psState, psSubExit);
    psSubExit->psLoopHeader = psCollapse->psHeader;

    QLU_LIST sVisited = {nullptr, nullptr};
    MoveReachableBlocksToCFG(psState, psSub, psCollapse->psContinuePoint, psCollapse->psHeader,
                             &sVisited);
    FreeBlockList(psState, &sVisited);

    CODEBLOCK *psContinuePoint = psCollapse->psContinuePoint;
    // The continue point is replaced by the real exit only after the move, then emptied of
    // predecessors before it is detached and freed. Its current owner is asked for, not assumed,
    // since the move may have changed it.
    MovePredecessorEdges(psState, psContinuePoint, psSubExit);
    DetachBlockFromCFG(psState, psContinuePoint, psContinuePoint->psOwner);
    FreeBlock(psState, psContinuePoint);
    psCollapse->psContinuePoint = nullptr;

    psSub->psEntry = psCollapse->psHeader;
    // The header is the entry of its own graph now, so a dominator parent from the enclosing graph
    // no longer applies.
    psCollapse->psHeader->sDom.psParent = nullptr;
    psCollapse->psLoopBlock->psSubCfg = psSub;
    psCollapse->psLoopBlock->uFlags |= QLU_CODEBLOCK_SUBCFG;
    return psSub;
}

/* A dispatch target more than one level out: the enclosing loops' records
 * of the group's edges now leave from an intermediate block at this loop's
 * level, which the enclosing loop turns into an exit of its own. */
CODEBLOCK *InterposeMultiLevelTarget(LOOP_COLLAPSE *psCollapse, LOOP_EXIT_GROUP *psGroup)
{
    COMPILER_STATE *psState = psCollapse->psState;
    CODEBLOCK *psTarget = psGroup->psTarget;
    if (AtLoopLevel(psCollapse, psTarget))
        return psTarget;
    QLU_ASSERT(psState, psCollapse->psLoop->psEnclosingLoopInfo != nullptr);
    CODEBLOCK *psStep = NewBlock(psCollapse, psCollapse->psOuterHeader);
    SetBlockUncond(psState, psStep, psTarget);

    bool bRepointed = false;
    ForEachEnclosingRecordOf(
        psCollapse, psGroup,
        [&](LOOP_INFO *, LOOP_EXIT_GROUP *psOuterGroup, LOOP_EXIT_EDGE *psExit) {
            bRepointed = true;
            // When the root edge and the source edge were the same, the root follows the source to
            // the step block. A root further up is kept, as its branch still makes the decision.
            if (SameEdge(psExit->psRootBlock, psExit->uRootSuccIdx, psExit->psSrcBlock,
                         psExit->uSrcSuccIdx)) {
                psExit->psRootBlock = psStep;
                psExit->uRootSuccIdx = 0;
            }
            psExit->psSrcBlock = psStep;
            psExit->uSrcSuccIdx = 0;
            // Several edges of the group may now describe the same step edge. If two records had
            // root and source alike, the first becomes (step, 0) and stays, and the second finds
            // it and is freed. Records with different roots both remain.
            for (QLU_LIST_ENTRY *psO = psOuterGroup->sExitEdges.psHead; psO != nullptr;
                 psO = psO->psNext) {
                const LOOP_EXIT_EDGE *psSame = ExitEdgeFromEntry(psO);
                if (psSame != psExit &&
                    SameEdge(psSame->psRootBlock, psSame->uRootSuccIdx, psExit->psRootBlock,
                             psExit->uRootSuccIdx) &&
                    SameEdge(psSame->psSrcBlock, psSame->uSrcSuccIdx, psStep, 0)) {
                    FreeExitRecord(psState, psOuterGroup, psExit);
                    break;
                }
            }
        });
    // No enclosing loop knew these edges as exits, so the directly enclosing loop gets a new
    // record for the step; without it the outer collapse would not see the edge.
    if (!bRepointed)
        AddLoopExitEdge(psState, &psCollapse->psLoop->psEnclosingLoopInfo->sExitGroups, psStep, 0);
    return psStep;
}

/* One dispatch target after the loop, and the edge that reaches it. */
struct DISPATCH_ENTRY {
    LOOP_EXIT_GROUP *psGroup;
    uint32_t uValue;
    CODEBLOCK *psTarget;
    CODEBLOCK *psTest; /* none for the last group */
};

// Connects the loop block to what follows the loop and tells the enclosing loops which edges now
// carry the flow. It has to run before FoldLoopTest, which looks at the loop block's successor.
void WireDispatch(LOOP_COLLAPSE *psCollapse)
{
    COMPILER_STATE *psState = psCollapse->psState;
    LOOP_INFO *psLoop = psCollapse->psLoop;
    CODEBLOCK *psLoopBlock = psCollapse->psLoopBlock;
    if (!psCollapse->bSelector) {
        // Reached by loops that merely return or have no exits at all. The loop block still needs
        // a successor, so it goes to the function's exit, and the enclosing loop records that as
        // one of its own exits.
        if (psCollapse->psMainGroup == nullptr) {
            SetBlockUncond(psState, psLoopBlock, psCollapse->psCfg->psExit);
            if (psLoop->psEnclosingLoopInfo != nullptr)
                AddLoopExitEdge(psState, &psLoop->psEnclosingLoopInfo->sExitGroups, psLoopBlock, 0);
            return;
        }
        SetBlockUncond(psState, psLoopBlock, psCollapse->psMainGroup->psTarget);
        UpdateEnclosingLoopBackEdges(psState, psLoop->psEnclosingLoopInfo, psCollapse->psMainGroup,
                                     &psCollapse->psMainGroup->sExitEdges, psLoopBlock, 0);
        return;
    }

    // Counts the return group as well, so the array may be larger than needed. The same count must
    // be passed when it is freed.
    uint32_t uCount = 0;
    for (QLU_LIST_ENTRY *psG = psLoop->sExitGroups.psHead; psG != nullptr; psG = psG->psNext)
        uCount++;
    DISPATCH_ENTRY *asEntries =
        (DISPATCH_ENTRY *)PoolAlloc(psState, uCount * (uint32_t)sizeof(DISPATCH_ENTRY));
    uint32_t uEntries = 0;
    if (psCollapse->psMainGroup != nullptr)
        asEntries[uEntries++] = {psCollapse->psMainGroup, 0, nullptr, nullptr};
    ForEachFurtherGroup(psCollapse, [&](LOOP_EXIT_GROUP *psGroup, uint32_t uValue) {
        asEntries[uEntries++] = {psGroup, uValue, nullptr, nullptr};
    });
    // The targets are settled before the tests are built, as the tests branch to the step blocks
    // rather than to the distant targets.
    for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++)
        asEntries[uEntry].psTarget =
            InterposeMultiLevelTarget(psCollapse, asEntries[uEntry].psGroup);

    /* Built from the last group back: it needs no test of its own. */
    QLU_ASSERT(psState, uEntries > 0);
    CODEBLOCK *psNext = asEntries[uEntries - 1].psTarget;
    CODEBLOCK *psLastTest = nullptr;
    // Starts at the last but one entry. For values 0, 1 and 2 it first builds test 1 with ways to
    // target 1 and target 2, then test 0 with ways to target 0 and test 1; the loop block enters
    // at test 0. A single entry gets no test and is reached directly.
    for (uint32_t uEntry = uEntries - 1; uEntry-- > 0;) {
        DISPATCH_ENTRY *psEntry = &asEntries[uEntry];
        const LOOP_EXIT_EDGE *psFirstExit = ExitEdgeFromEntry(psEntry->psGroup->sExitEdges.psHead);
        ARG sPred;
        CODEBLOCK *psTest =
            CreateSelectorTestBlock(psState, psCollapse->uSelector, psEntry->uValue, &sPred,
                                    psCollapse->psCfg, &psFirstExit->psSrcBlock->sDebugPos);
        psTest->psLoopHeader = psCollapse->psOuterHeader;
        SetBlockConditional(psState, psTest, &sPred, psEntry->psTarget, psNext, false);
        // The test built first sits at the end of the chain, and its second way is the one that
        // reaches the last group.
        if (psLastTest == nullptr)
            psLastTest = psTest;
        psEntry->psTest = psTest;
        psNext = psTest;
    }
    SetBlockUncond(psState, psLoopBlock, psNext);

    // Names the edge that now reaches each target. A step block leaves by its successor 0, a
    // tested group by successor 0 of its test, and the last group by successor 1 of the last test.
    // With no test at all it is the loop block's own edge.
    for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
        const DISPATCH_ENTRY *psEntry = &asEntries[uEntry];
        CODEBLOCK *psFrom = psLoopBlock;
        uint32_t uFromSucc = 0;
        if (psEntry->psTarget != psEntry->psGroup->psTarget) {
            psFrom = psEntry->psTarget;
        } else if (psEntry->psTest != nullptr) {
            psFrom = psEntry->psTest;
        } else if (psLastTest != nullptr) {
            psFrom = psLastTest;
            uFromSucc = 1;
        }
        UpdateEnclosingLoopBackEdges(psState, psLoop->psEnclosingLoopInfo, psEntry->psGroup,
                                     &psEntry->psGroup->sExitEdges, psFrom, uFromSucc);
    }
    PoolFree(psState, &asEntries, uCount * (uint32_t)sizeof(DISPATCH_ENTRY));
}

// Deals with the outgoing edges only. FoldLoopTest redirects the latch, or moves the predecessors
// away, before it calls this.
void RemoveBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    RemoveSuccessorEdges(psState, psBlock, nullptr);
    DetachBlockFromCFG(psState, psBlock, psBlock->psOwner);
    FreeBlock(psState, psBlock);
}

/* The loop test: the condition a latch tests for leaving, when the loop
 * has one latch whose other way is a plain break. */
LOOP_TEST_RESULT FoldLoopTest(LOOP_COLLAPSE *psCollapse, CFG *psSub)
{
    COMPILER_STATE *psState = psCollapse->psState;
    CODEBLOCK *psFinal = psCollapse->psFinalContinue;
    LOOP_TEST_RESULT sTest = {false, {}, 1, true};
    InitArg(&sTest.sCondition);
    bool bOneBackEdge =
        psCollapse->psLoop->sBackEdges.psHead != nullptr &&
        psCollapse->psLoop->sBackEdges.psHead == psCollapse->psLoop->sBackEdges.psTail;
    CODEBLOCK *psLoopBlock = psCollapse->psLoopBlock;
    // When nothing but the function's exit follows the loop, breaking and returning come to the
    // same, so a return is accepted as the leaving way too.
    bool bLoopEndsFunction =
        psLoopBlock->uNumSuccs == 1 && psLoopBlock->asSuccs[0].psDest == psCollapse->psCfg->psExit;
    if (bOneBackEdge && psFinal->uNumPreds > 1) {
        for (uint32_t uPred = 0; uPred < psFinal->uNumPreds; uPred++) {
            CODEBLOCK *psLatch = psFinal->asPreds[uPred].psDest;
            // A predecessor entry holds the block in psDest and, in uDestIdx, the index of its
            // successor edge that leads here. In a two-way latch the other way is therefore 1
            // minus that index.
            uint32_t uToFinal = psFinal->asPreds[uPred].uDestIdx;
            if (psLatch->uNumSuccs != 2 || psLatch->eType != CBTYPE_COND)
                continue;
            CODEBLOCK *psLeave = psLatch->asSuccs[1 - uToFinal].psDest;
            // An exit with a selector starts with ILOADIMM and fails this test, so it is never
            // folded away and its selector value stays set.
            if (psLeave == psFinal || !(StartsWith(psLeave, IBREAK) ||
                                        (bLoopEndsFunction && StartsWith(psLeave, IRETURN))))
                continue;
            sTest.bHasCondition = true;
            sTest.sCondition = psLatch->u.sCond.sPredSrc;
            // Sense 1 means the loop is left when the condition holds. If successor 0, the true
            // way, breaks and successor 1 goes to the final continue, uToFinal is 1 and so is the
            // sense; the other way round both are 0.
            sTest.uSense = uToFinal == 1 ? 1 : 0;
            sTest.bStatic = psLatch->bStatic != 0;
            // The condition is copied out above because this makes the latch unconditional. It
            // also changes the predecessor list being walked, hence the break right after.
            SetBlockUncond(psState, psLatch, psFinal);
            RemoveBlock(psState, psLeave);
            break;
        }
    }
    MovePredecessorEdges(psState, psFinal, psSub->psExit);
    RemoveBlock(psState, psFinal);
    psCollapse->psFinalContinue = nullptr;
    return sTest;
}

void WireLoopJumpsStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvFrame)
{
    WireLoopJumps(psState, psBlock, (const LOOP_FRAME *)pvFrame);
}

} // namespace

// Gives the jump blocks their second way: IBREAK goes past the loop to the sub-graph's exit,
// ICONTINUE to the end block. Jumps that do not have exactly one successor are left alone. IRETURN
// blocks are not handled here.
void WireLoopJumps(COMPILER_STATE *psState, CODEBLOCK *psBlock, const LOOP_FRAME *psFrame)
{
    CFG *psSub = psBlock->psOwner;
    if (StartsWith(psBlock, IBREAK) && psBlock->uNumSuccs == 1) {
        SetBlockExecPredCond(psState, psBlock, psBlock->asSuccs[0].psDest, psSub->psExit, false);
    } else if (StartsWith(psBlock, ICONTINUE) && psBlock->uNumSuccs == 1) {
        SetBlockExecPredCond(psState, psBlock, psBlock->asSuccs[0].psDest, psFrame->psEnd, false);
    } else if (StartsWith(psBlock, ICNDLT)) {
        // The predicate ICNDLT writes decides between another round from the graph's entry and the
        // way out that was its single successor.
        ARG sPred = GetFirstInst(psBlock)->asDest[CNDLT_DEST_PRED];
        SetBlockConditional(psState, psBlock, &sPred, psSub->psEntry, psBlock->asSuccs[0].psDest,
                            true);
    }
}

// Builds a block that compares the selector with uValue for equality and hands the fresh predicate
// back in psPredOut. The block has no successors and no psLoopHeader set by this function; the
// caller supplies both. psPos may be null.
CODEBLOCK *CreateSelectorTestBlock(COMPILER_STATE *psState, uint32_t uSelector, uint32_t uValue,
                                   ARG *psPredOut, CFG *psCfg, const BLOCK_DEBUG_POS *psPos)
{
    CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
    INST *psTest = AllocInst(psState, nullptr);
    SetOpcode(psState, psTest, IICOMP32);
    SetInstTestType(psState, psTest, TEST_TYPE_EQ);
    InitArg(psPredOut);
    psPredOut->uType = QLU_REGTYPE_PREDICATE;
    psPredOut->uNumber = GetNextPredicateRegister(psState);
    SetDestFromArg(psState, psTest, 0, psPredOut);
    SetSrc(psState, psTest, 0, QLU_REGTYPE_TEMP, uSelector);
    SetSrcImmediateValue(psState, psTest, 1, uValue);
    if (psPos != nullptr)
        psBlock->sDebugPos = *psPos;
    AppendInst(psState, psBlock, psTest);
    return psBlock;
}

// An exit that goes to an enclosing loop's header is also a back edge of that loop. Once the inner
// loop is collapsed, those edges meet in one new edge, so the first matching record is rewritten
// to it and the others are freed. Three such exits leave one back edge record.
void UpdateEnclosingLoopBackEdges(COMPILER_STATE *psState, LOOP_INFO *psOuter,
                                  const LOOP_EXIT_GROUP *psGroup, const QLU_LIST *psExitEdges,
                                  CODEBLOCK *psNewSrc, uint32_t uNewSuccIdx)
{
    for (; psOuter != nullptr; psOuter = psOuter->psEnclosingLoopInfo) {
        if (psOuter->psHeader != psGroup->psTarget)
            continue;
        bool bFirst = true;
        QLU_LIST_ENTRY *psNext;
        for (QLU_LIST_ENTRY *psB = psOuter->sBackEdges.psHead; psB != nullptr; psB = psNext) {
            psNext = psB->psNext;
            LOOP_EDGE *psBack = LoopEdgeFromEntry(psB);
            bool bMatch = false;
            for (QLU_LIST_ENTRY *psE = psExitEdges->psHead; psE != nullptr && !bMatch;
                 psE = psE->psNext) {
                const LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psE);
                bMatch = SameEdge(psExit->psSrcBlock, psExit->uSrcSuccIdx, psBack->psBlock,
                                  psBack->uSuccIdx);
            }
            if (!bMatch)
                continue;
            if (bFirst) {
                psBack->psBlock = psNewSrc;
                psBack->uSuccIdx = uNewSuccIdx;
                bFirst = false;
            } else {
                ListRemove(&psOuter->sBackEdges, &psBack->sListEntry);
                PoolFree(psState, &psBack, sizeof(LOOP_EDGE));
            }
        }
    }
}

/* What the collapse adds to the loop's graph before the body moves out: the continue point and
 * the loop block, a jump for each back edge, and for each exit a jump and a selector load, with
 * a step for its group when the target lies further out. */
static uint32_t BlocksAddedBeforeTheMove(const LOOP_INFO *psLoop)
{
    // Counts an upper bound: a main group without a selector needs no load block, for example. One
    // back edge and one group of two exits give 2 + 1 + 1 + 4 = 8.
    uint32_t uCount = 2;
    for (const QLU_LIST_ENTRY *psE = psLoop->sBackEdges.psHead; psE != nullptr; psE = psE->psNext)
        uCount++;
    for (QLU_LIST_ENTRY *psG = psLoop->sExitGroups.psHead; psG != nullptr; psG = psG->psNext) {
        uCount++;
        for (const QLU_LIST_ENTRY *psE = ExitGroupFromEntry(psG)->sExitEdges.psHead; psE != nullptr;
             psE = psE->psNext)
            uCount += 2;
    }
    return uCount;
}

// The order of the steps matters. Back edges come first, as they supply the final continue for the
// exits and free the header for retargeting. The dispatch follows the move, and the test is folded
// last, once the loop block's successor is known. The result still needs FrameLoopBody.
CFG *CollapseLoopBody(COMPILER_STATE *psState, EXECPRED_FUNC *psRecord, LOOP_INFO *psLoop,
                      LOOP_TEST_RESULT *psTestOut)
{
    /* One copy of the graph's block array for the loop rather than one for each block added;
     * the body's blocks leaving trim it again. */
    ReserveBlockCapacity(psState, psLoop->psHeader->psOwner, BlocksAddedBeforeTheMove(psLoop));
    LOOP_COLLAPSE sCollapse = {};
    sCollapse.psState = psState;
    sCollapse.psRecord = psRecord;
    sCollapse.psLoop = psLoop;
    sCollapse.psHeader = psLoop->psHeader;
    sCollapse.psOuterHeader = psLoop->psHeader->psLoopHeader;
    sCollapse.psCfg = psLoop->psHeader->psOwner;
    sCollapse.psContinuePoint = NewBlock(&sCollapse, sCollapse.psHeader);
    sCollapse.psLoopBlock = NewBlock(&sCollapse, sCollapse.psOuterHeader);

    ConvertBackEdges(&sCollapse);
    ClassifyExitGroups(&sCollapse);
    ConvertExits(&sCollapse);
    RetargetEntries(&sCollapse);
    CFG *psSub = MoveBodyToSubCfg(&sCollapse);
    WireDispatch(&sCollapse);
    *psTestOut = FoldLoopTest(&sCollapse, psSub);
    TrimBlockCapacity(psState, sCollapse.psCfg);
    return psSub;
}

// Adds the three loop instructions around a collapsed body. Expects the body to run to the
// sub-graph's exit, as FoldLoopTest leaves it, and takes the loop test from there.
void FrameLoopBody(COMPILER_STATE *psState, ARG *asEMCReg, LOOP_INFO *psLoop, CFG *psSub,
                   const LOOP_TEST_RESULT *psTest)
{
    CODEBLOCK *psHeader = psLoop->psHeader;
    CODEBLOCK *psExit = psSub->psExit;
    LOOP_FRAME sFrame;
    sFrame.psEnd = AllocateBlock(psState, psSub);
    sFrame.psEnd->psLoopHeader = psHeader;
    // Done before the test is linked to the exit and before the breaks are wired, so just the
    // normal ends of the body pass through ICNDEFLOOP. The break edges added later go straight to
    // the exit.
    MovePredecessorEdges(psState, psExit, sFrame.psEnd);
    AppendCndInst(psState, asEMCReg, sFrame.psEnd, ICNDEFLOOP, nullptr, 1, 0, 0);
    sFrame.psTest = AllocateBlock(psState, psSub);
    sFrame.psTest->psLoopHeader = psHeader;
    AppendCndInst(psState, asEMCReg, sFrame.psTest, ICNDLT,
                  psTest->bHasCondition ? &psTest->sCondition : nullptr, psTest->uSense,
                  GetNextPredicateRegister(psState), psTest->bStatic ? 3 : 2);
    SetBlockUncond(psState, sFrame.psEnd, sFrame.psTest);
    SetBlockUncond(psState, sFrame.psTest, psExit);

    // Runs before the start block becomes the entry, so the loop test branches back behind
    // ICNDSTLOOP and the start is executed once per loop. It also needs the link from test to exit
    // made above, which ICNDLT keeps as its way out.
    ForEachBlockInCFG(psState, psSub, nullptr, WireLoopJumpsStep, true, &sFrame);

    CODEBLOCK *psStart = AllocateBlock(psState, psSub);
    AppendCndInst(psState, asEMCReg, psStart, ICNDSTLOOP, nullptr, 1, 0, 2);
    SetBlockUncond(psState, psStart, psHeader);
    psStart->bUniformPred = psLoop->bUniformEntry;
    psSub->psEntry = psStart;
}

// Takes the loops in list order, so an inner loop must come before the loop around it: the outer
// body then contains a finished loop block in its place.
void CollapseFunctionLoops(COMPILER_STATE *psState, ARG *asEMCReg, EXECPRED_FUNC *psRecord,
                           RBTREE *psCfgSizeMap)
{
    for (QLU_LIST_ENTRY *psEntry = psRecord->sLoops.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        LOOP_INFO *psLoop = LoopInfoFromEntry(psEntry);
        LOOP_TEST_RESULT sTest;
        CFG *psSub = CollapseLoopBody(psState, psRecord, psLoop, &sTest);
        if (psLoop->psHeader->eType == CBTYPE_SWITCH)
            PrepareLoopHeaderSwitch(psState, asEMCReg, psLoop->psHeader);
        // Set before the next loop is handled, so RetargetEntries no longer touches this loop's
        // exits.
        psLoop->bDone = 1;
        if (psSub->uNumBlocks > 1)
            RebuildCFGFromCDG(psState, asEMCReg, psSub, EXECPRED_DUP_MODE_LOOP, psCfgSizeMap);
        // Framed after the rebuild, so the body is restructured without the start, end and test
        // blocks.
        FrameLoopBody(psState, asEMCReg, psLoop, psSub, &sTest);
    }
}
