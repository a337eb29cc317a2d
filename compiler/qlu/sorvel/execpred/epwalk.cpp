/*
 * The region walker and the structured iterator over execution-predicated
 * code. Both classify a block by its first instruction through one table,
 * so that a new control instruction is added in one place for both.
 */
#include "execpred/epwalk.h"

#include "check.h"
#include "ir/insttab.h"

namespace {

/* How the walker and the iterator see a block that starts with eOpcode. */
struct CONTROL_ROW {
    uint32_t eOpcode;
    EXECPRED_WALK_SLOT eSlot;
    EXECPRED_ELEMENT eKind;
};

// The first matching row wins. ICNDEND_NOEMIT shares the values of ICNDEND so that an end whose
// counter move was suppressed still closes its if, as when FoldNest iterates over a nest right
// after suppressing some of its ends.
const CONTROL_ROW g_asControlRows[] = {
    {IBREAK, EXECPRED_WALK_BREAK, EXECPRED_ELEMENT_BREAK},
    {ICONTINUE, EXECPRED_WALK_CONTINUE, EXECPRED_ELEMENT_CONTINUE},
    {IRETURN, EXECPRED_WALK_RETURN, EXECPRED_ELEMENT_RETURN},
    {ICNDST, EXECPRED_WALK_CNDST, EXECPRED_ELEMENT_CNDST},
    {ICNDEF, EXECPRED_WALK_CNDEF, EXECPRED_ELEMENT_CNDEF},
    {ICNDEND, EXECPRED_WALK_CNDEND, EXECPRED_ELEMENT_CNDEND},
    {ICNDEND_NOEMIT, EXECPRED_WALK_CNDEND, EXECPRED_ELEMENT_CNDEND},
    {ICNDSTSWITCH, EXECPRED_WALK_CNDSTSWITCH, EXECPRED_ELEMENT_CNDSTSWITCH},
    {ICNDSETLSWITCH, EXECPRED_WALK_CNDSETLSWITCH, EXECPRED_ELEMENT_SWITCH_OPEN},
    /* the iterator decides between entering a case and closing the switch */
    {ICNDLPCSWITCH, EXECPRED_WALK_CNDLPCSWITCH, EXECPRED_ELEMENT_SWITCH_CLOSE},
    {ICNDENDSWITCH, EXECPRED_WALK_CNDENDSWITCH, EXECPRED_ELEMENT_CNDENDSWITCH},
    {ICNDSTLOOP, EXECPRED_WALK_CNDSTLOOP, EXECPRED_ELEMENT_CNDSTLOOP},
    {ICNDEFLOOP, EXECPRED_WALK_CNDEFLOOP, EXECPRED_ELEMENT_CNDEFLOOP},
    {ICNDLT, EXECPRED_WALK_CNDLT, EXECPRED_ELEMENT_CNDLT},
    {ICNDENDFUNC, EXECPRED_WALK_CNDENDFUNC, EXECPRED_ELEMENT_CNDENDFUNC},
};

// Stands for an empty block as well as for a first instruction without a row. Its eOpcode is not
// compared with anything.
const CONTROL_ROW g_sPlainRow = {IINVALID, EXECPRED_WALK_DEFAULT, EXECPRED_ELEMENT_PLAIN};

const CONTROL_ROW &ClassifyBlock(const CODEBLOCK *psBlock)
{
    const INST *psFirst = GetFirstInst(psBlock);
    if (psFirst != nullptr) {
        for (const CONTROL_ROW &sRow : g_asControlRows) {
            if (sRow.eOpcode == psFirst->eOpcode)
                return sRow;
        }
    }
    return g_sPlainRow;
}

// The other slots may stay null as long as the walk meets no block of that kind;
// WalkExecPredRegion asserts the slot again when it is about to call it.
bool SlotIsRequired(EXECPRED_WALK_SLOT eSlot)
{
    return eSlot == EXECPRED_WALK_RETURN || eSlot == EXECPRED_WALK_CNDST ||
           eSlot == EXECPRED_WALK_CNDSTSWITCH || eSlot == EXECPRED_WALK_CNDSTLOOP ||
           eSlot == EXECPRED_WALK_DEFAULT;
}

CODEBLOCK *Successor(COMPILER_STATE *psState, const CODEBLOCK *psBlock, uint32_t uSucc)
{
    QLU_ASSERT(psState, uSucc < psBlock->uNumSuccs);
    return psBlock->asSuccs[uSucc].psDest;
}

} // namespace

namespace {

void CheckRequiredSlots(COMPILER_STATE *psState, const EXECPRED_WALK_HANDLERS *psHandlers)
{
    for (uint32_t eSlot = 0; eSlot < EXECPRED_WALK_SLOT_COUNT; eSlot++) {
        if (SlotIsRequired((EXECPRED_WALK_SLOT)eSlot))
            QLU_ASSERT(psState, psHandlers->apfnStep[eSlot] != nullptr);
    }
}

/* Starts the nested walk a handler asked for, if it asked. */
bool TakeDescent(COMPILER_STATE *psState, EXECPRED_WALK *psWalk)
{
    // The flag is cleared as the request is taken, so one request starts exactly one nested walk.
    if (!psWalk->bDescend)
        return false;
    psWalk->bDescend = false;
    CheckRequiredSlots(psState, psWalk->sRequest.psHandlers);
    psWalk->asLevels.push_back(psWalk->sRequest);
    return true;
}

} // namespace

// Runs a stack of levels whose top is the region being stepped. A step sets the next block, ends
// its level or asks for a nested level; an ended level is popped and its end block goes to the
// pfnResume of the step that asked. *pbDone is only written on return, and stays false when the
// outermost region ran out of blocks and pfnEnd did not set it.
CODEBLOCK *WalkExecPredRegion(COMPILER_STATE *psState, CODEBLOCK *psStart, bool *pbDone,
                              CODEBLOCK **ppsResult, const EXECPRED_WALK_HANDLERS *psHandlers,
                              EXECPRED_WALK *psWalk)
{
    // Handlers cannot reach this local walk, so a caller whose handlers descend has to pass its
    // own.
    EXECPRED_WALK sOwn;
    if (psWalk == nullptr)
        psWalk = &sOwn;
    std::vector<EXECPRED_WALK_LEVEL> &asLevels = psWalk->asLevels;
    // Drops the levels of an earlier use. For the same reason a handler must not start another
    // walk on the psWalk that is running it.
    asLevels.clear();
    asLevels.reserve(16);
    psWalk->bDescend = false;
    CheckRequiredSlots(psState, psHandlers);
    asLevels.push_back({psHandlers, psStart, false, nullptr, nullptr});
    for (;;) {
        // Fetched anew each round, because pushing a level may move the vector's storage and
        // popping removes the top.
        EXECPRED_WALK_LEVEL *psLevel = &asLevels.back();
        CODEBLOCK *psNext = nullptr;
        bool bEnded;
        // A null block means the region ran out, also at once when psStart is null. pfnEnd then
        // supplies the result, and the level ends whatever it does with bDone.
        if (psLevel->psBlock == nullptr) {
            const EXECPRED_WALK_HANDLERS *psLevelHandlers = psLevel->psHandlers;
            QLU_ASSERT(psState, psLevelHandlers->apfnStep[EXECPRED_WALK_CNDENDFUNC] != nullptr &&
                                    psLevelHandlers->pfnEnd != nullptr);
            psNext = psLevelHandlers->pfnEnd(psState, &psLevel->bDone, psLevelHandlers->pvUserData);
            bEnded = true;
        } else {
            PFN_EXECPRED_WALK_STEP pfnStep =
                psLevel->psHandlers->apfnStep[ClassifyBlock(psLevel->psBlock).eSlot];
            QLU_ASSERT(psState, pfnStep != nullptr);
            pfnStep(psState, psLevel->psBlock, &psLevel->bDone, &psNext,
                    psLevel->psHandlers->pvUserData);
            // The next block the step may have set is dropped here; pfnResume supplies it once the
            // nested walk has ended.
            if (TakeDescent(psState, psWalk))
                continue;
            bEnded = psLevel->bDone;
        }
        /* A region that ended hands its end to the step that asked for it,
         * which then goes on as if its own walk had returned. */
        bool bDescended = false;
        while (bEnded) {
            if (asLevels.size() == 1) {
                *pbDone = asLevels[0].bDone;
                *ppsResult = psNext;
                return psNext;
            }
            // Copied because pop_back destroys the entry, and popped before the resume so that a
            // further request lands directly above the level that asked.
            EXECPRED_WALK_LEVEL sEnded = asLevels.back();
            asLevels.pop_back();
            CODEBLOCK *psEnd = psNext;
            psNext = nullptr;
            sEnded.pfnResume(psState, psEnd, &psNext, sEnded.pvFrame);
            if (TakeDescent(psState, psWalk)) {
                bDescended = true;
                break;
            }
            // The asking step may have set bDone before it descended. That takes effect only now,
            // and the block from pfnResume becomes the end of its level, so one pass of this loop
            // can close several levels.
            psLevel = &asLevels.back();
            bEnded = psLevel->bDone;
        }
        if (!bDescended)
            psLevel->psBlock = psNext;
    }
}

// Only records the request. The running step still holds a pointer to bDone inside asLevels, which
// a push from here could leave dangling. A second call before the step returns replaces the first.
void ExecPredWalkDescend(EXECPRED_WALK *psWalk, CODEBLOCK *psStart,
                         const EXECPRED_WALK_HANDLERS *psHandlers,
                         PFN_EXECPRED_WALK_RESUME pfnResume, void *pvFrame)
{
    psWalk->sRequest = {psHandlers, psStart, false, pfnResume, pvFrame};
    psWalk->bDescend = true;
}

void ExecPredIterator_Step(EXECPRED_ITERATOR *psIter, CODEBLOCK *psBlock)
{
    COMPILER_STATE *psState = psIter->psState;
    QLU_ASSERT(psState, psBlock != nullptr);

    const INST *psFirst = GetFirstInst(psBlock);
    // ICNDSM has no row in the table and would otherwise pass as a plain block.
    QLU_ASSERT(psState, psFirst == nullptr || psFirst->eOpcode != ICNDSM);
    EXECPRED_ELEMENT eKind = ClassifyBlock(psBlock).eKind;
    if (eKind == EXECPRED_ELEMENT_PLAIN)
        QLU_ASSERT(psState, psBlock->uNumSuccs <= 1);

    if (eKind == EXECPRED_ELEMENT_SWITCH_OPEN) {
        if (psIter->psSwitchStack == nullptr)
            psIter->psSwitchStack = QluStackCreate(psState, sizeof(EXECPRED_SWITCH_ENTRY));
        // Counting starts at 1 because the common path below already enters successor 0. With
        // three cases, the first two closes enter successors 1 and 2; the third finds 3 ==
        // uNumSuccs and is reported as the close.
        EXECPRED_SWITCH_ENTRY sEntry = {psBlock, 1};
        QluStackPush(psState, psIter->psSwitchStack, &sEntry);
    } else if (eKind == EXECPRED_ELEMENT_SWITCH_CLOSE) {
        QLU_ASSERT(psState,
                   psIter->psSwitchStack != nullptr && !QluStackEmpty(psIter->psSwitchStack));
        EXECPRED_SWITCH_ENTRY *psTop = (EXECPRED_SWITCH_ENTRY *)QluStackTop(psIter->psSwitchStack);
        if (psTop->uNextCase != psTop->psSwitch->uNumSuccs) {
            /* Enter case n and only then count it: counting first would skip
             * case 1 and run past the last case. */
            CODEBLOCK *psCase = Successor(psState, psTop->psSwitch, psTop->uNextCase);
            // Must precede the recursive step: a case may begin with the same ICNDLPCSWITCH block,
            // which reads this entry again, or with a nested switch, which pushes onto the stack.
            psTop->uNextCase++;
            ExecPredIterator_Step(psIter, psCase);
            return;
        }
        QluStackPop(psState, psIter->psSwitchStack);
        if (QluStackEmpty(psIter->psSwitchStack)) {
            QluStackDelete(psState, psIter->psSwitchStack);
            psIter->psSwitchStack = nullptr;
        }
    }

    psIter->eKind = eKind;
    psIter->psCurrent = psBlock;
    CODEBLOCK *psNext = nullptr;
    if (psBlock->eType == CBTYPE_EXIT) {
        QLU_ASSERT(psState, eKind != EXECPRED_ELEMENT_CNDLT);
    } else if (eKind == EXECPRED_ELEMENT_CNDLT || eKind == EXECPRED_ELEMENT_SWITCH_CLOSE) {
        // Successor 1 leads on past the loop or switch, so a loop body is visited once.
        psNext = Successor(psState, psBlock, 1);
    } else if (psBlock->uNumSuccs > 0) {
        psNext = Successor(psState, psBlock, 0);
    }
    // Chosen now, not in ExecPredIterator_Advance: later changes to this block's successors do not
    // alter where the iteration goes.
    psIter->psNext = psNext == psIter->psStopBlock ? nullptr : psNext;
}

// Overwrites both stack pointers without freeing them, so a used iterator must be finished first,
// and a user stack can only be attached afterwards.
void ExecPredIterator_Begin(COMPILER_STATE *psState, EXECPRED_ITERATOR *psIter, CODEBLOCK *psFirst,
                            CODEBLOCK *psStop)
{
    psIter->psState = psState;
    psIter->psStopBlock = psStop;
    psIter->psSwitchStack = nullptr;
    psIter->psUserStack = nullptr;
    psIter->psCurrent = nullptr;
    psIter->psNext = nullptr;
    psIter->eKind = EXECPRED_ELEMENT_NONE;
    if (psFirst != nullptr && psFirst != psStop)
        ExecPredIterator_Step(psIter, psFirst);
}

void ExecPredIterator_Advance(EXECPRED_ITERATOR *psIter)
{
    if (psIter->psNext != nullptr) {
        ExecPredIterator_Step(psIter, psIter->psNext);
    } else {
        psIter->eKind = EXECPRED_ELEMENT_NONE;
        psIter->psCurrent = nullptr;
    }
}

// Needed even when an iteration is left early, since open switches then still hold their stack.
// Clearing the pointers makes a repeated call harmless.
void RegionWalk_FreeStacks(COMPILER_STATE *psState, EXECPRED_ITERATOR *psIter)
{
    if (psIter->psSwitchStack != nullptr)
        QluStackDelete(psState, psIter->psSwitchStack);
    if (psIter->psUserStack != nullptr)
        QluStackDelete(psState, psIter->psUserStack);
    psIter->psSwitchStack = nullptr;
    psIter->psUserStack = nullptr;
}

void ExecPredIterator_Finish(EXECPRED_ITERATOR *psIter)
{
    RegionWalk_FreeStacks(psIter->psState, psIter);
}

void WalkToSucc0(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext, void *)
{
    *ppsNext = Successor(psState, psBlock, 0);
}

void WalkToSucc0AndStop(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone,
                        CODEBLOCK **ppsNext, void *)
{
    *ppsNext = Successor(psState, psBlock, 0);
    *pbDone = true;
}

void WalkToSucc1AndStop(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone,
                        CODEBLOCK **ppsNext, void *)
{
    *ppsNext = Successor(psState, psBlock, 1);
    *pbDone = true;
}

// Ends at the block itself, not behind it, so whoever gets the result can still look at the
// control instruction that stopped the walk.
void WalkStop(COMPILER_STATE *, CODEBLOCK *psBlock, bool *pbDone, CODEBLOCK **ppsNext, void *)
{
    *ppsNext = psBlock;
    *pbDone = true;
}

// Without a successor the null makes the walker call pfnEnd in the next round, so handlers using
// this on such blocks need pfnEnd and the EXECPRED_WALK_CNDENDFUNC slot.
void WalkLinearBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                     void *)
{
    QLU_ASSERT(psState, psBlock->uNumSuccs <= 1);
    *ppsNext = psBlock->uNumSuccs == 1 ? psBlock->asSuccs[0].psDest : nullptr;
}

// Leaves bDone alone, so the caller can tell running out of blocks from a stop made by a step.
CODEBLOCK *WalkEnd(COMPILER_STATE *, bool *, void *)
{
    return nullptr;
}
