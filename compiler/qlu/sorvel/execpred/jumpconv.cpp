/*
 * Staticness and jump conversion over execution-predicated functions.
 *
 * The staticness walk keeps a loop static only when its exit test is
 * static and every jump inside it is; such a loop is a real loop and its
 * counter frame disappears. The level walk then converts every jump: a
 * static one becomes a real branch, a non-static one an ICNDSM that raises
 * the jumping instances' counter by the levels between the jump and its
 * target, in a three-way block that also names where they wake again.
 * Both walks copy their state into each nested if or loop and pass back
 * only what the caller needs, so sibling regions never see each other's
 * levels.
 */
#include "execpred/jumpconv.h"

#include <memory>
#include <vector>

#include "check.h"
#include "data/smallcontainers.h"
#include "execpred/emcoverflow.h"
#include "execpred/epwalk.h"
#include "execpred/execpred.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

const INST *FirstInstOf(const CODEBLOCK *psBlock)
{
    return psBlock != nullptr ? GetFirstInst(psBlock) : nullptr;
}

bool StartsWith(const CODEBLOCK *psBlock, uint32_t eOpcode)
{
    const INST *psFirst = FirstInstOf(psBlock);
    return psFirst != nullptr && psFirst->eOpcode == eOpcode;
}

bool StartsWithEnd(const CODEBLOCK *psBlock)
{
    return StartsWith(psBlock, ICNDEND) || StartsWith(psBlock, ICNDEND_NOEMIT);
}

CODEBLOCK *Succ(COMPILER_STATE *psState, const CODEBLOCK *psBlock, uint32_t uSucc)
{
    QLU_ASSERT(psState, uSucc < psBlock->uNumSuccs);
    return psBlock->asSuccs[uSucc].psDest;
}

/* A control instruction left in place but not emitted: it no longer moves
 * the counter, so it no longer defines it either. */
void DropControlInst(COMPILER_STATE *psState, INST *psInst)
{
    SetBit(psInst->auFlag, INST_NOEMIT, true);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        /* A static loop still branches on its test: the clean-up turns the
         * test into a move of the condition into this predicate. */
        if (psInst->eOpcode == ICNDLT && uDest == CNDLT_DEST_PRED)
            continue;
        SetDestUnused(psState, psInst, uDest);
    }
}

uint32_t LoopTestAdjust(COMPILER_STATE *psState, const INST *psTest)
{
    QLU_ASSERT(psState, psTest->asArg[CND_SRC_ADJUST].uType == QLU_REGTYPE_IMMEDIATE);
    return psTest->asArg[CND_SRC_ADJUST].uNumber;
}

/* A new region of a walk that keeps its regions in frames (whose handlers'
 * user data is their sData), opened from the region whose data is psCaller
 * (none at the top). */
/* The frames of a walk's open regions, at addresses that stay put while the
 * walk goes deeper (handlers and their data are reached through pointers):
 * the first few in place, more in chunks kept until the walk ends, so a
 * walk allocates only when it goes deeper than it has been. */
template <typename FRAME> class FRAME_STACK {
public:
    FRAME *Push()
    {
        uint32_t uIdx = uDepth++;
        if (uIdx < INLINE_FRAMES)
            return &asInline[uIdx];
        uIdx -= INLINE_FRAMES;
        if (uIdx / CHUNK_FRAMES == apsChunks.size())
            apsChunks.emplace_back(new FRAME[CHUNK_FRAMES]);
        return &apsChunks[uIdx / CHUNK_FRAMES][uIdx % CHUNK_FRAMES];
    }
    FRAME *Top()
    {
        return uDepth == 0               ? nullptr
               : uDepth <= INLINE_FRAMES ? &asInline[uDepth - 1]
                                         : &apsChunks[(uDepth - 1 - INLINE_FRAMES) / CHUNK_FRAMES]
                                                     [(uDepth - 1 - INLINE_FRAMES) % CHUNK_FRAMES];
    }
    void Pop() { uDepth--; }

private:
    static const uint32_t INLINE_FRAMES = 8, CHUNK_FRAMES = 64;
    FRAME asInline[INLINE_FRAMES];
    std::vector<std::unique_ptr<FRAME[]>> apsChunks;
    uint32_t uDepth = 0;
};

template <typename T> struct NOT_DEDUCED {
    typedef T TYPE;
};

template <typename FRAME, typename WALK, typename DATA, typename KIND>
FRAME *OpenWalkFrame(WALK *psWalk, typename NOT_DEDUCED<DATA>::TYPE *psCaller,
                     const typename NOT_DEDUCED<DATA>::TYPE &sData,
                     EXECPRED_WALK_HANDLERS (*pfnHandlers)(DATA *, KIND), KIND eKind)
{
    FRAME *psFrame = psWalk->asFrames.Push();
    *psFrame = {};
    psFrame->sData = sData;
    psFrame->sHandlers = pfnHandlers(&psFrame->sData, eKind);
    psFrame->psWalk = psWalk;
    psFrame->psCaller = psCaller;
    return psFrame;
}

template <typename FRAME> void CloseWalkFrame(COMPILER_STATE *psState, FRAME *psFrame)
{
    auto &asFrames = psFrame->psWalk->asFrames;
    QLU_ASSERT(psState, asFrames.Top() == psFrame);
    asFrames.Pop();
}

const uint32_t STATIC_LOOP_TEST_ADJUST = 3;
const uint32_t LOOP_TEST_ADJUST = 2;

} // namespace

bool IsStaticJump(COMPILER_STATE *psState, const INST *psJump)
{
    QLU_ASSERT(psState, g_psInstDesc[psJump->eOpcode].eType == QLU_INST_TYPE_EPJUMP);
    return psJump->uArgumentCount == 0 || psJump->u.psEPJump->bFlag != 0;
}

INST *GetLoopTestInst(COMPILER_STATE *psState, const CODEBLOCK *psLoopStart)
{
    QLU_ASSERT(psState, psLoopStart->uNumSuccs == 1);
    CODEBLOCK *psHeader = psLoopStart->asSuccs[0].psDest;
    QLU_ASSERT(psState, psHeader->uNumPreds == 2);
    CODEBLOCK *psTestBlock = psHeader->asPreds[0].psDest;
    if (psTestBlock == psLoopStart)
        psTestBlock = psHeader->asPreds[1].psDest;
    INST *psTest = GetFirstInst(psTestBlock);
    QLU_ASSERT(psState, psTest != nullptr && psTest->eOpcode == ICNDLT);
    return psTest;
}

/* The predecessor of psBlock that reaches it through its successor 1 and
 * starts with eOpcode, or NULL. */
static CODEBLOCK *FindPredThroughSucc1(const CODEBLOCK *psBlock, uint32_t eOpcode)
{
    for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
        const CODEBLOCK_EDGE &sEdge = psBlock->asPreds[uPred];
        if (sEdge.uDestIdx == 1 && StartsWith(sEdge.psDest, eOpcode))
            return sEdge.psDest;
    }
    return nullptr;
}

void FindSerialIfHead(COMPILER_STATE *psState, CODEBLOCK *psEnd, CODEBLOCK **ppsElse,
                      CODEBLOCK **ppsHead)
{
    CODEBLOCK *psElse = FindPredThroughSucc1(psEnd, ICNDEF);
    CODEBLOCK *psHead = FindPredThroughSucc1(psElse != nullptr ? psElse : psEnd, ICNDST);
    QLU_ASSERT(psState, psHead != nullptr);
    *ppsElse = psElse;
    *ppsHead = psHead;
}

void SetBlockExecPredJump(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psNotJumped,
                          CODEBLOCK *psTarget, CODEBLOCK *psReenable)
{
    SetBlockExecPredCond(psState, psBlock, psNotJumped, psReenable, false);
    SetBlockSuccessors(psState, psBlock, CFG_EXECPRED_COND_SUCC_COUNT, psNotJumped, psTarget,
                       psReenable);
    psBlock->eType = CBTYPE_EXECPRED_COND;
    psBlock->bStatic = 0;
}

void ConvertJumpToCndsm(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psJumpBlock,
                        bool bStatic, CODEBLOCK *psTarget, uint32_t uAdjust,
                        CODEBLOCK *psClosestReenablePoint, uint8_t *pbConverted,
                        CODEBLOCK **ppsNext)
{
    /* Instances parked by more levels than the counter holds would never wake, and no
     * save and restore can give the jump fewer. */
    if (uAdjust > EMC_ABSOLUTE_LIMIT)
        AbortTooDeep(psState);
    *pbConverted = 1;
    INST *psJump = GetFirstInst(psJumpBlock);
    ARG sCond;
    bool bHasCond = psJump->uArgumentCount != 0;
    uint32_t uSense = 1;
    if (bHasCond) {
        QLU_ASSERT(psState, psJump->uArgumentCount == 2);
        QLU_ASSERT(psState, psJump->asArg[0].uType == QLU_REGTYPE_PREDICATE);
        QLU_ASSERT(psState, psJump->asArg[1].uType == QLU_REGTYPE_IMMEDIATE);
        sCond = psJump->asArg[0];
        uSense = psJump->asArg[1].uNumber;
    }
    RemoveAndFreeInst(psState, psJump);
    INST *psCndsm = AppendCndInst(psState, asEMCReg, psJumpBlock, ICNDSM,
                                  bHasCond ? &sCond : nullptr, uSense, 0, uAdjust);
    CODEBLOCK *psNotJumped = Succ(psState, psJumpBlock, 0);
    *ppsNext = psNotJumped;

    if (!bStatic) {
        QLU_ASSERT(psState, psClosestReenablePoint != nullptr);
        SetBlockExecPredJump(psState, psJumpBlock, psNotJumped, psTarget, psClosestReenablePoint);
        return;
    }
    DropControlInst(psState, psCndsm);
    if (!bHasCond) {
        SetBlockUncond(psState, psJumpBlock, psTarget);
    } else if (uSense == 0) {
        SetBlockConditional(psState, psJumpBlock, &sCond, psTarget, psNotJumped, true);
    } else {
        SetBlockConditional(psState, psJumpBlock, &sCond, psNotJumped, psTarget, true);
    }
}

/*
 * Serial-if merging: an if whose only content is a jump becomes a jump on
 * the if's condition, so the level walk sees one conditional jump instead
 * of an if frame around an unconditional one.
 */
namespace {

bool IsImmediateArg(const INST *psInst, uint32_t uSrc)
{
    return psInst->asArg[uSrc].uType == QLU_REGTYPE_IMMEDIATE;
}

bool HasPredicateCondition(const CODEBLOCK *psHead)
{
    const INST *psCndst = FirstInstOf(psHead);
    return psCndst != nullptr && psCndst->eOpcode == ICNDST &&
           psCndst->asArg[CND_SRC_CONDITION].uType == QLU_REGTYPE_PREDICATE;
}

bool StartsWithBareJump(const CODEBLOCK *psBlock)
{
    const INST *psFirst = FirstInstOf(psBlock);
    return psFirst != nullptr && g_psInstDesc[psFirst->eOpcode].eType == QLU_INST_TYPE_EPJUMP &&
           psFirst->uArgumentCount == 0;
}

void GiveJumpCondition(COMPILER_STATE *psState, INST *psJump, const ARG *psCond, uint32_t uSense,
                       bool bStatic)
{
    SetArgumentCount(psState, psJump, 2);
    SetSrcFromArg(psState, psJump, 0, psCond);
    SetSrc(psState, psJump, 1, QLU_REGTYPE_IMMEDIATE, uSense);
    psJump->u.psEPJump->bFlag = bStatic ? 1 : 0;
}

/* "if (c) { } else jump;": the jump moves into the head on the inverse
 * condition. True when the if is gone. */
bool MergeJumpInElse(COMPILER_STATE *psState, CODEBLOCK *psEndBlock, CODEBLOCK *psElse,
                     CODEBLOCK *psHead)
{
    INST *psCndef = GetFirstInst(psElse);
    if (!IsImmediateArg(psCndef, CND_SRC_CONDITION) || !IsImmediateArg(psCndef, CND_SRC_SENSE))
        return false;
    CODEBLOCK *psJumpBlock = Succ(psState, psElse, 0);
    if (psJumpBlock->uNumSuccs != 2 || !StartsWithBareJump(psJumpBlock) ||
        Succ(psState, psElse, 1) != psJumpBlock->asSuccs[0].psDest ||
        !HasPredicateCondition(psHead))
        return false;
    INST *psCndst = GetFirstInst(psHead);
    if (GetArgUniqueDefInst(psState, &psCndst->asArg[CND_SRC_CONDITION]) == nullptr)
        return false;
    CODEBLOCK *psAfter = psEndBlock->uNumSuccs > 0 ? psEndBlock->asSuccs[0].psDest : psEndBlock;
    CODEBLOCK *psTarget = psJumpBlock->asSuccs[1].psDest;
    /* Only a jump that goes somewhere and leaves with the else part moves;
     * any other shape keeps its if (dropping the jump would lose it). */
    if (psCndef->asArg[CND_SRC_SENSE].uNumber != 1 || psTarget == psAfter)
        return false;

    INST *psJump = GetFirstInst(psJumpBlock);
    ARG sCond = psCndst->asArg[CND_SRC_CONDITION];
    uint32_t uSense = psCndst->asArg[CND_SRC_SENSE].uNumber != 1 ? 1 : 0;
    GiveJumpCondition(psState, psJump, &sCond, uSense, psHead->bStatic != 0);
    bool bJumpBlockConditional = psJumpBlock->eType == CBTYPE_COND;
    uint8_t bJumpBlockStatic = psJumpBlock->bStatic;
    RemoveAndFreeInst(psState, psCndst);
    RemoveAndFreeInst(psState, psCndef);
    RemoveAndFreeInst(psState, GetFirstInst(psEndBlock));
    RemoveInstFromBlock(psState, psJumpBlock, psJump);
    AppendInst(psState, psHead, psJump);

    CODEBLOCK *psThen = Succ(psState, psHead, 0);
    if (bJumpBlockConditional)
        SetBlockExecPredCond(psState, psHead, psThen, psTarget, bJumpBlockStatic != 0);
    else
        SetBlockUncond(psState, psHead, psThen);
    SetBlockUncond(psState, psElse, psJumpBlock);
    SetBlockUncond(psState, psJumpBlock, psEndBlock);
    return true;
}

/* "if (c) jump;": the jump takes the if's condition and the frame goes. */
void MergeJumpInThen(COMPILER_STATE *psState, CODEBLOCK *psHead)
{
    if (!HasPredicateCondition(psHead) || psHead->uNumSuccs != 2)
        return;
    CODEBLOCK *psJumpBlock = psHead->asSuccs[0].psDest;
    CODEBLOCK *psY = psHead->asSuccs[1].psDest;
    if (!StartsWithBareJump(psJumpBlock) || psJumpBlock->uNumSuccs == 0 ||
        psJumpBlock->asSuccs[0].psDest != psY)
        return;
    INST *psYFirst = GetFirstInst(psY);
    bool bElse = StartsWith(psY, ICNDEF) && IsImmediateArg(psYFirst, CND_SRC_CONDITION) &&
                 IsImmediateArg(psYFirst, CND_SRC_SENSE) &&
                 psYFirst->asArg[CND_SRC_SENSE].uNumber == 1;
    if (!bElse && !StartsWith(psY, ICNDEND))
        return;

    INST *psCndst = GetFirstInst(psHead);
    ARG sCond = psCndst->asArg[CND_SRC_CONDITION];
    uint32_t uSense = psCndst->asArg[CND_SRC_SENSE].uNumber;
    bool bStatic = psHead->bStatic != 0;
    RemoveAndFreeInst(psState, psCndst);
    SetBlockUncond(psState, psHead, psJumpBlock);
    CODEBLOCK *psEnd = psY;
    if (bElse) {
        RemoveAndFreeInst(psState, psYFirst);
        psEnd = Succ(psState, psY, 1);
        SetBlockUncond(psState, psY, Succ(psState, psY, 0));
    }
    QLU_ASSERT(psState, StartsWith(psEnd, ICNDEND));
    RemoveAndFreeInst(psState, GetFirstInst(psEnd));

    INST *psJump = GetFirstInst(psJumpBlock);
    if (psJumpBlock->uNumSuccs == 2 && psJumpBlock->asSuccs[1].psDest == psY) {
        /* The jump lands where the if ends anyway: it goes, since the level
         * walk only takes jumps in two-way blocks. */
        RemoveAndFreeInst(psState, psJump);
        SetBlockUncond(psState, psJumpBlock, psY);
        return;
    }
    GiveJumpCondition(psState, psJump, &sCond, uSense, bStatic);
}

} // namespace

void MergeSerialIf(COMPILER_STATE *psState, INST *psCndEnd, void *)
{
    if (GetBit(psCndEnd->auFlag, INST_NOEMIT))
        return;
    CODEBLOCK *psEndBlock = psCndEnd->psBlock;
    CODEBLOCK *psElse, *psHead;
    FindSerialIfHead(psState, psEndBlock, &psElse, &psHead);
    if (psElse != nullptr && MergeJumpInElse(psState, psEndBlock, psElse, psHead))
        return;
    MergeJumpInThen(psState, psHead);
}

/*
 * Staticness walk.
 */
namespace {

void StaticJumpStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                    void *pvFlags)
{
    STATIC_WALK_FLAGS *psFlags = static_cast<STATIC_WALK_FLAGS *>(pvFlags);
    if (!(psFlags->bBreakMayBeStatic && IsStaticJump(psState, GetFirstInst(psBlock))))
        psFlags->bAllJumpsStatic = 0;
    *ppsNext = Succ(psState, psBlock, 0);
}

void StaticReturnStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                      void *pvFlags)
{
    STATIC_WALK_FLAGS *psFlags = static_cast<STATIC_WALK_FLAGS *>(pvFlags);
    psFlags->bReturnSeen = 1;
    if (!(psFlags->bReturnMayBeStatic && IsStaticJump(psState, GetFirstInst(psBlock))))
        psFlags->bAllJumpsStatic = 0;
    *ppsNext = Succ(psState, psBlock, 0);
}

/* A region of the staticness walk, kept by the walk rather than on the
 * caller's stack: its flags (the handlers' user data), its handlers, the
 * flags of the region it was opened from, and what its opening step needs
 * once it is walked. */
struct STATIC_WALK;
struct STATIC_FRAME {
    STATIC_WALK_FLAGS sData;
    EXECPRED_WALK_HANDLERS sHandlers;
    STATIC_WALK *psWalk;
    STATIC_WALK_FLAGS *psCaller;
    INST *psTest;        /* a loop's test */
    CODEBLOCK *psSwitch; /* a serial switch's cases: the switch, the next case, the LPC block */
    uint32_t uNextCase;
    CODEBLOCK *psLpc;
};

struct STATIC_WALK {
    EXECPRED_WALK sWalk;
    FRAME_STACK<STATIC_FRAME> asFrames;
};

STATIC_FRAME *StaticFrameOf(STATIC_WALK_FLAGS *psFlags)
{
    return QLU_CONTAINER_OF(psFlags, STATIC_FRAME, sData);
}

void StaticIfStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                  void *pvFlags);
void StaticLoopStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                    void *pvFlags);

EXECPRED_WALK_HANDLERS StaticWalkHandlers(STATIC_WALK_FLAGS *psFlags, bool bIfBody)
{
    EXECPRED_WALK_HANDLERS sHandlers = {};
    PFN_EXECPRED_WALK_STEP *apfn = sHandlers.apfnStep;
    apfn[EXECPRED_WALK_BREAK] = StaticJumpStep;
    apfn[EXECPRED_WALK_CONTINUE] = StaticJumpStep;
    apfn[EXECPRED_WALK_RETURN] = StaticReturnStep;
    apfn[EXECPRED_WALK_CNDST] = StaticIfStep;
    apfn[EXECPRED_WALK_CNDSTLOOP] = StaticLoopStep;
    apfn[EXECPRED_WALK_CNDSTSWITCH] = SwitchStaticnessStep;
    apfn[EXECPRED_WALK_CNDEFLOOP] = WalkToSucc0;
    apfn[EXECPRED_WALK_CNDENDFUNC] = WalkToSucc0;
    apfn[EXECPRED_WALK_CNDLT] = WalkToSucc1AndStop;
    apfn[EXECPRED_WALK_DEFAULT] = WalkLinearBlock;
    if (bIfBody) {
        apfn[EXECPRED_WALK_CNDEF] = WalkToSucc0;
        apfn[EXECPRED_WALK_CNDEND] = WalkToSucc0AndStop;
    }
    sHandlers.pfnEnd = WalkEnd;
    sHandlers.pvUserData = psFlags;
    return sHandlers;
}

/* The flags a conditional body starts with: behind a decision that differs
 * between instances no jump can be a real branch. */
STATIC_WALK_FLAGS BodyFlags(const STATIC_WALK_FLAGS *psCaller, bool bStatic)
{
    STATIC_WALK_FLAGS sBody = *psCaller;
    if (!bStatic) {
        sBody.bBreakMayBeStatic = 0;
        sBody.bReturnMayBeStatic = 0;
    }
    return sBody;
}

void PassBodyFlagsBack(STATIC_WALK_FLAGS *psCaller, const STATIC_WALK_FLAGS *psBody)
{
    if (!psBody->bAllJumpsStatic)
        psCaller->bAllJumpsStatic = 0;
    if (psBody->bReturnSeen)
        psCaller->bReturnSeen = 1;
}

void StaticIfResume(COMPILER_STATE *psState, CODEBLOCK *psEnd, CODEBLOCK **ppsNext, void *pvFrame)
{
    STATIC_FRAME *psBody = static_cast<STATIC_FRAME *>(pvFrame);
    *ppsNext = psEnd;
    PassBodyFlagsBack(psBody->psCaller, &psBody->sData);
    CloseWalkFrame(psState, psBody);
}

void StaticIfStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **, void *pvFlags)
{
    STATIC_WALK_FLAGS *psCaller = static_cast<STATIC_WALK_FLAGS *>(pvFlags);
    STATIC_WALK *psWalk = StaticFrameOf(psCaller)->psWalk;
    STATIC_FRAME *psBody = OpenWalkFrame<STATIC_FRAME>(
        psWalk, psCaller, BodyFlags(psCaller, psBlock->bStatic != 0), StaticWalkHandlers, true);
    ExecPredWalkDescend(&psWalk->sWalk, Succ(psState, psBlock, 0), &psBody->sHandlers,
                        StaticIfResume, psBody);
}

void StaticLoopResume(COMPILER_STATE *psState, CODEBLOCK *psEnd, CODEBLOCK **ppsNext, void *pvFrame)
{
    STATIC_FRAME *psBody = static_cast<STATIC_FRAME *>(pvFrame);
    STATIC_WALK_FLAGS *psCaller = psBody->psCaller;
    *ppsNext = psEnd;
    if (!psBody->sData.bAllJumpsStatic)
        ChangeImmediateSrcValue(psState, psBody->psTest, CND_SRC_ADJUST, LOOP_TEST_ADJUST);
    if (psBody->sData.bReturnSeen) {
        psCaller->bReturnSeen = 1;
        if (!psBody->sData.bAllJumpsStatic)
            psCaller->bAllJumpsStatic = 0;
    }
    CloseWalkFrame(psState, psBody);
}

void StaticLoopStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **,
                    void *pvFlags)
{
    STATIC_WALK_FLAGS *psCaller = static_cast<STATIC_WALK_FLAGS *>(pvFlags);
    STATIC_WALK *psWalk = StaticFrameOf(psCaller)->psWalk;
    INST *psTest = GetLoopTestInst(psState, psBlock);
    STATIC_WALK_FLAGS sBody = {0, 0, 0, 0};
    if (LoopTestAdjust(psState, psTest) == STATIC_LOOP_TEST_ADJUST)
        sBody = {1, 0, 1, psCaller->bReturnMayBeStatic};
    STATIC_FRAME *psBody =
        OpenWalkFrame<STATIC_FRAME>(psWalk, psCaller, sBody, StaticWalkHandlers, false);
    psBody->psTest = psTest;
    ExecPredWalkDescend(&psWalk->sWalk, Succ(psState, psBlock, 0), &psBody->sHandlers,
                        StaticLoopResume, psBody);
}

void StaticSwitchCaseResume(COMPILER_STATE *psState, CODEBLOCK *psEnd, CODEBLOCK **ppsNext,
                            void *pvFrame);

/* The next case of a serial switch is walked up to the LPC block that ends
 * its round; after the last, the walk goes on after the switch's end. */
void NextStaticSwitchCase(COMPILER_STATE *psState, STATIC_FRAME *psBody, CODEBLOCK **ppsNext)
{
    CODEBLOCK *psSwitch = psBody->psSwitch;
    if (psBody->uNextCase < psSwitch->uNumSuccs) {
        CODEBLOCK *psCase = Succ(psState, psSwitch, psBody->uNextCase++);
        ExecPredWalkDescend(&psBody->psWalk->sWalk, psCase, &psBody->sHandlers,
                            StaticSwitchCaseResume, psBody);
        return;
    }
    QLU_ASSERT(psState, psBody->psLpc != nullptr);
    PassBodyFlagsBack(psBody->psCaller, &psBody->sData);
    *ppsNext = Succ(psState, psBody->psLpc, 1);
    CloseWalkFrame(psState, psBody);
}

void StaticSwitchCaseResume(COMPILER_STATE *psState, CODEBLOCK *psAt, CODEBLOCK **ppsNext,
                            void *pvFrame)
{
    STATIC_FRAME *psBody = static_cast<STATIC_FRAME *>(pvFrame);
    QLU_ASSERT(psState, StartsWith(psAt, ICNDLPCSWITCH));
    QLU_ASSERT(psState, psBody->psLpc == nullptr || psBody->psLpc == psAt);
    psBody->psLpc = psAt;
    NextStaticSwitchCase(psState, psBody, ppsNext);
}

/* The cases of a serial switch share one body's flags. */
void StaticSwitchCasesStep(COMPILER_STATE *psState, CODEBLOCK *psSwitch, bool *,
                           CODEBLOCK **ppsNext, void *pvFlags)
{
    STATIC_WALK_FLAGS *psCaller = static_cast<STATIC_WALK_FLAGS *>(pvFlags);
    STATIC_WALK *psWalk = StaticFrameOf(psCaller)->psWalk;
    STATIC_FRAME *psBody = OpenWalkFrame<STATIC_FRAME>(
        psWalk, psCaller, BodyFlags(psCaller, psSwitch->bStatic != 0), StaticWalkHandlers, false);
    psBody->sHandlers.apfnStep[EXECPRED_WALK_CNDLPCSWITCH] = WalkStop;
    psBody->psSwitch = psSwitch;
    NextStaticSwitchCase(psState, psBody, ppsNext);
}

/* The frame of a serial switch walks with the flags of the region it is in:
 * they are handed back as they come out. */
void SwitchStaticnessResume(COMPILER_STATE *psState, CODEBLOCK *psEnd, CODEBLOCK **ppsNext,
                            void *pvFrame)
{
    STATIC_FRAME *psFrame = static_cast<STATIC_FRAME *>(pvFrame);
    *ppsNext = psEnd;
    *psFrame->psCaller = psFrame->sData;
    CloseWalkFrame(psState, psFrame);
}

} // namespace

void SwitchStaticnessStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **,
                          void *pvFlags)
{
    STATIC_WALK_FLAGS *psFlags = static_cast<STATIC_WALK_FLAGS *>(pvFlags);
    STATIC_WALK *psWalk = StaticFrameOf(psFlags)->psWalk;
    STATIC_FRAME *psFrame =
        OpenWalkFrame<STATIC_FRAME>(psWalk, psFlags, *psFlags, StaticWalkHandlers, false);
    psFrame->sHandlers.apfnStep[EXECPRED_WALK_CNDSETLSWITCH] = StaticSwitchCasesStep;
    psFrame->sHandlers.apfnStep[EXECPRED_WALK_CNDENDSWITCH] = WalkToSucc0AndStop;
    ExecPredWalkDescend(&psWalk->sWalk, Succ(psState, psBlock, 0), &psFrame->sHandlers,
                        SwitchStaticnessResume, psFrame);
}

void MarkStaticLoops(COMPILER_STATE *psState, FUNC *psFunc)
{
    STATIC_WALK sWalk;
    STATIC_FRAME *psTop =
        OpenWalkFrame<STATIC_FRAME>(&sWalk, nullptr, {0, 0, 1, 1}, StaticWalkHandlers, false);
    bool bDone;
    CODEBLOCK *psResult;
    WalkExecPredRegion(psState, psFunc->sCfg.psEntry, &bDone, &psResult, &psTop->sHandlers,
                       &sWalk.sWalk);
}

/*
 * Level walk.
 */
namespace {

/* A region of the level walk, kept by the walk rather than on the caller's
 * stack: its data (the handlers' user data), its handlers, the data of the
 * region it was opened from, and what its opening step needs once it is
 * walked. */
struct LEVEL_WALK;
struct LEVEL_FRAME {
    SET_BRK_CONT_RET_LEVEL_DATA sData;
    EXECPRED_WALK_HANDLERS sHandlers;
    LEVEL_WALK *psWalk;
    SET_BRK_CONT_RET_LEVEL_DATA *psCaller;
    CODEBLOCK *psBlock; /* the if, or the serial switch's frame start */
    /* A loop: its test block and the counts of its non-static jumps. */
    CODEBLOCK *psTestBlock;
    uint32_t uBreakCount, uContinueCount;
    /* A serial switch: the switch, the next case, its LPC block and end. */
    CODEBLOCK *psSwitch;
    uint32_t uNextCase;
    CODEBLOCK *psLpc, *psFrameEnd;
    bool bStatic;
};

struct LEVEL_WALK {
    EXECPRED_WALK sWalk;
    FRAME_STACK<LEVEL_FRAME> asFrames;
};

LEVEL_FRAME *LevelFrameOf(SET_BRK_CONT_RET_LEVEL_DATA *psData)
{
    return QLU_CONTAINER_OF(psData, LEVEL_FRAME, sData);
}

void LevelBreakOrContinue(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK **ppsNext,
                          SET_BRK_CONT_RET_LEVEL_DATA *psData, bool bBreak)
{
    QLU_ASSERT(psState, psData->uBrkNestingLevel != BRK_NESTING_LEVEL_UNDEF);
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_COND && psBlock->uNumSuccs == 2);
    CODEBLOCK *psTarget = psBlock->asSuccs[1].psDest;
    uint32_t uAdjust = (uint32_t)psData->uBrkNestingLevel + (bBreak ? 2 : 1);
    bool bStatic = psData->bInnermostLoopIsStatic && IsStaticJump(psState, GetFirstInst(psBlock));
    ConvertJumpToCndsm(psState, psData->asEMCReg, psBlock, bStatic, psTarget, uAdjust,
                       psData->psClosestReenablePoint, &psData->bJumpConverted, ppsNext);
    if (bStatic)
        return;
    if (!bBreak) {
        (*psData->puContinueCount)++;
        return;
    }
    if (*psData->puBreakCount == 0) {
        QLU_ASSERT(psState, psBlock->eType == CBTYPE_EXECPRED_COND &&
                                psBlock->uNumSuccs == CFG_EXECPRED_COND_SUCC_COUNT);
        /* Marks where the loop's parked breakers wake, for the counter
         * analyses; it is never emitted. */
        INST *psMarker = AllocInst(psState, nullptr);
        SetOpcodeAndDestCount(psState, psMarker, ICNDBREAKTARGET, 0);
        SetArgumentCount(psState, psMarker, 1);
        uint32_t eProgram = psBlock->psOwner->psFunc->eProgram;
        SetSrcFromArg(psState, psMarker, 0, &psData->asEMCReg[eProgram]);
        SetBit(psMarker->auFlag, INST_NOEMIT, true);
        PrependInst(psState, psBlock->asSuccs[1].psDest, psMarker);
    }
    (*psData->puBreakCount)++;
}

void LevelBreakStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                    void *pvData)
{
    LevelBreakOrContinue(psState, psBlock, ppsNext,
                         static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvData), true);
}

void LevelContinueStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                       void *pvData)
{
    LevelBreakOrContinue(psState, psBlock, ppsNext,
                         static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvData), false);
}

void LevelReturnStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                     void *pvData)
{
    SET_BRK_CONT_RET_LEVEL_DATA *psData = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvData);
    bool bStatic = IsStaticJump(psState, GetFirstInst(psBlock)) && psData->bAllLoopsAreStatic;
    if (!bStatic)
        psData->bNonStaticReturn = 1;
    ConvertJumpToCndsm(psState, psData->asEMCReg, psBlock, bStatic, psBlock->psOwner->psExit,
                       psData->uRetNestingLevel, psData->psClosestReenablePoint,
                       &psData->bJumpConverted, ppsNext);
}

void LevelIfStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                 void *pvData);
void LevelLoopStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                   void *pvData);

void LevelElseStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                   void *pvData)
{
    SET_BRK_CONT_RET_LEVEL_DATA *psData = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvData);
    if (!psBlock->bStatic)
        QLU_ASSERT(psState, !psData->bInnermostLoopIsStatic && !psData->bAllLoopsAreStatic);
    psData->psClosestReenablePoint = psData->psPendingReenablePoint;
    psData->psPendingReenablePoint = nullptr;
    *ppsNext = Succ(psState, psBlock, 0);
}

void LevelLoopTestStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone,
                       CODEBLOCK **ppsNext, void *pvData)
{
    SET_BRK_CONT_RET_LEVEL_DATA *psData = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvData);
    INST *psTest = GetFirstInst(psBlock);
    bool bStaticLoop = LoopTestAdjust(psState, psTest) == STATIC_LOOP_TEST_ADJUST;
    QLU_ASSERT(psState, psBlock->uNumPreds == 1);
    CODEBLOCK *psEndBody = psBlock->asPreds[0].psDest;
    QLU_ASSERT(psState, StartsWith(psEndBody, ICNDEFLOOP));
    if (!(*psData->puContinueCount > 0 && !bStaticLoop)) {
        DropControlInst(psState, GetFirstInst(psEndBody));
        psEndBody->bUniformPred = 1;
    }
    if (bStaticLoop) {
        CODEBLOCK *psHeader = Succ(psState, psBlock, 0);
        QLU_ASSERT(psState, psHeader->uNumPreds == 2);
        CODEBLOCK *psStart =
            psHeader->asPreds[psHeader->asPreds[0].psDest == psBlock ? 1 : 0].psDest;
        QLU_ASSERT(psState, StartsWith(psStart, ICNDSTLOOP));
        DropControlInst(psState, GetFirstInst(psStart));
        DropControlInst(psState, psTest);
        psBlock->bUniformPred = 1;
    }
    *ppsNext = psBlock->uNumSuccs > 1 ? psBlock->asSuccs[1].psDest : nullptr;
    *pbDone = true;
}

enum LEVEL_REGION { LEVEL_TOP, LEVEL_IF_BODY, LEVEL_LOOP_BODY };

EXECPRED_WALK_HANDLERS LevelWalkHandlers(SET_BRK_CONT_RET_LEVEL_DATA *psData, LEVEL_REGION eRegion)
{
    EXECPRED_WALK_HANDLERS sHandlers = {};
    PFN_EXECPRED_WALK_STEP *apfn = sHandlers.apfnStep;
    if (eRegion != LEVEL_TOP) {
        apfn[EXECPRED_WALK_BREAK] = LevelBreakStep;
        apfn[EXECPRED_WALK_CONTINUE] = LevelContinueStep;
    }
    apfn[EXECPRED_WALK_RETURN] = LevelReturnStep;
    apfn[EXECPRED_WALK_CNDST] = LevelIfStep;
    apfn[EXECPRED_WALK_CNDSTLOOP] = LevelLoopStep;
    apfn[EXECPRED_WALK_CNDSTSWITCH] = SwitchLevelStep;
    apfn[EXECPRED_WALK_DEFAULT] = WalkLinearBlock;
    switch (eRegion) {
    case LEVEL_TOP:
        apfn[EXECPRED_WALK_CNDENDFUNC] = WalkToSucc0;
        sHandlers.pfnEnd = WalkEnd;
        break;
    case LEVEL_IF_BODY:
        apfn[EXECPRED_WALK_CNDEF] = LevelElseStep;
        apfn[EXECPRED_WALK_CNDEND] = WalkStop;
        break;
    case LEVEL_LOOP_BODY:
        apfn[EXECPRED_WALK_CNDEFLOOP] = WalkToSucc0;
        apfn[EXECPRED_WALK_CNDLT] = LevelLoopTestStep;
        break;
    }
    sHandlers.pvUserData = psData;
    return sHandlers;
}

/* A static if becomes a real branch around its then and else parts. */
void MakeStaticIfBranch(COMPILER_STATE *psState, CODEBLOCK *psEnd)
{
    CODEBLOCK *psElse, *psHead;
    FindSerialIfHead(psState, psEnd, &psElse, &psHead);
    INST *psCndst = GetFirstInst(psHead);
    const ARG &sCond = psCndst->asArg[CND_SRC_CONDITION];
    bool bHeadStatic =
        psHead->bStatic && psHead->uNumPreds == 1 &&
        (sCond.uType == QLU_REGTYPE_PREDICATE || sCond.uType == QLU_REGTYPE_IFEXITPRED);
    if (!bHeadStatic)
        return;

    ARG sBranchCond = sCond;
    bool bInvert = psCndst->asArg[CND_SRC_SENSE].uNumber == 1;
    DropControlInst(psState, psCndst);
    DropControlInst(psState, GetFirstInst(psEnd));
    CODEBLOCK *psThen = Succ(psState, psHead, 0);
    CODEBLOCK *psOtherwise = psElse != nullptr ? Succ(psState, psElse, 0) : psEnd;
    uint32_t eGroupOp =
        psHead->eType == CBTYPE_COND ? psHead->u.sCond.eGroupOp : SHADER_GROUP_OP_NONE;
    SetBlockConditional(psState, psHead, &sBranchCond, psThen, psOtherwise, true);
    psHead->u.sCond.eGroupOp = eGroupOp;
    if (bInvert) {
        bool bNegate = false;
        uint32_t eInverse = InvertGroupOp(psState, eGroupOp, &bNegate);
        if (bNegate)
            SwapConditionalSuccessors(psState, psHead);
        else
            psHead->u.sCond.eGroupOp = eInverse;
    }
    if (psElse != nullptr) {
        RemoveSuccessorEdges(psState, psElse, nullptr);
        MovePredecessorEdges(psState, psElse, psEnd);
        DetachBlockFromCFG(psState, psElse, psElse->psOwner);
        FreeBlock(psState, psElse);
    }
}

void LevelIfResume(COMPILER_STATE *psState, CODEBLOCK *psEnd, CODEBLOCK **ppsNext, void *pvFrame)
{
    LEVEL_FRAME *psBody = static_cast<LEVEL_FRAME *>(pvFrame);
    SET_BRK_CONT_RET_LEVEL_DATA *psCaller = psBody->psCaller;
    QLU_ASSERT(psState, psEnd != nullptr && StartsWithEnd(psEnd));
    QLU_ASSERT(psState, psEnd->eType == CBTYPE_UNCOND && psEnd->uNumSuccs == 1);
    CODEBLOCK *psAfter = psEnd->asSuccs[0].psDest;

    if (psBody->psBlock->bStatic) {
        MakeStaticIfBranch(psState, psEnd);
    } else if (psBody->sData.bJumpConverted && StartsWith(psEnd, ICNDEND)) {
        SetBlockExecPredJump(psState, psEnd, psAfter, psAfter, psCaller->psClosestReenablePoint);
    }
    if (psBody->sData.bJumpConverted)
        psCaller->bJumpConverted = 1;
    if (psBody->sData.bNonStaticReturn)
        psCaller->bNonStaticReturn = 1;
    *ppsNext = psAfter;
    CloseWalkFrame(psState, psBody);
}

void LevelIfStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **, void *pvData)
{
    SET_BRK_CONT_RET_LEVEL_DATA *psCaller = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvData);
    QLU_ASSERT(psState, psBlock->uNumSuccs == 2);
    CODEBLOCK *psFalse = psBlock->asSuccs[1].psDest;
    QLU_ASSERT(psState, StartsWith(psFalse, ICNDEF) || StartsWithEnd(psFalse));

    SET_BRK_CONT_RET_LEVEL_DATA sBody = *psCaller;
    sBody.bJumpConverted = 0;
    sBody.bNonStaticReturn = 0;
    /* The instances that do not take the then part wait at the else or at the end: when a jump
     * leaves no instance running, the skip must stop there, not at a point further out. A
     * folded end wakes them only where the outermost if of the fold ends. */
    if (!psBlock->bStatic && (StartsWith(psFalse, ICNDEF) || StartsWith(psFalse, ICNDEND)))
        sBody.psClosestReenablePoint = psFalse;
    if (StartsWith(psFalse, ICNDEF)) {
        CODEBLOCK *psElseEnd = Succ(psState, psFalse, 1);
        QLU_ASSERT(psState, StartsWithEnd(psElseEnd));
        sBody.psPendingReenablePoint =
            StartsWith(psElseEnd, ICNDEND) ? psElseEnd : psCaller->psClosestReenablePoint;
    }
    if (!psBlock->bStatic) {
        sBody.bInnermostLoopIsStatic = 0;
        sBody.bAllLoopsAreStatic = 0;
        if (sBody.uBrkNestingLevel != BRK_NESTING_LEVEL_UNDEF)
            sBody.uBrkNestingLevel++;
        sBody.uRetNestingLevel++;
    }
    LEVEL_WALK *psWalk = LevelFrameOf(psCaller)->psWalk;
    LEVEL_FRAME *psFrame =
        OpenWalkFrame<LEVEL_FRAME>(psWalk, psCaller, sBody, LevelWalkHandlers, LEVEL_IF_BODY);
    psFrame->psBlock = psBlock;
    ExecPredWalkDescend(&psWalk->sWalk, Succ(psState, psBlock, 0), &psFrame->sHandlers,
                        LevelIfResume, psFrame);
}

void LevelLoopResume(COMPILER_STATE *psState, CODEBLOCK *psEnd, CODEBLOCK **ppsNext, void *pvFrame)
{
    LEVEL_FRAME *psBody = static_cast<LEVEL_FRAME *>(pvFrame);
    SET_BRK_CONT_RET_LEVEL_DATA *psCaller = psBody->psCaller;
    *ppsNext = psEnd;
    CODEBLOCK *psTestBlock = psBody->psTestBlock;
    if (psBody->sData.bNonStaticReturn) {
        QLU_ASSERT(psState, psTestBlock->eType == CBTYPE_COND && psTestBlock->uNumSuccs == 2);
        CODEBLOCK *psExit = psTestBlock->asSuccs[1].psDest;
        CODEBLOCK *psWake = SplitEdge(psState, psExit, psTestBlock->asSuccs[1].uDestIdx);
        SetBlockExecPredJump(psState, psWake, psExit, psExit, psCaller->psClosestReenablePoint);
        psCaller->bNonStaticReturn = 1;
    }
    if (psBody->sData.bJumpConverted)
        psCaller->bJumpConverted = 1;
    CloseWalkFrame(psState, psBody);
}

void LevelLoopStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **, void *pvData)
{
    SET_BRK_CONT_RET_LEVEL_DATA *psCaller = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvData);
    LEVEL_WALK *psWalk = LevelFrameOf(psCaller)->psWalk;
    LEVEL_FRAME *psFrame =
        OpenWalkFrame<LEVEL_FRAME>(psWalk, psCaller, *psCaller, LevelWalkHandlers, LEVEL_LOOP_BODY);
    SET_BRK_CONT_RET_LEVEL_DATA &sBody = psFrame->sData;
    sBody.puBreakCount = &psFrame->uBreakCount;
    sBody.puContinueCount = &psFrame->uContinueCount;
    sBody.uBrkNestingLevel = 0;
    sBody.bInnermostLoopIsStatic = 0;
    sBody.bJumpConverted = 0;
    sBody.bNonStaticReturn = 0;

    INST *psTest = GetLoopTestInst(psState, psBlock);
    if (LoopTestAdjust(psState, psTest) == STATIC_LOOP_TEST_ADJUST) {
        sBody.bInnermostLoopIsStatic = 1;
    } else {
        ChangeImmediateSrcValue(psState, psTest, CND_SRC_ADJUST, LOOP_TEST_ADJUST);
        sBody.bAllLoopsAreStatic = 0;
        sBody.uRetNestingLevel += 2;
    }
    CODEBLOCK *psTestBlock = psTest->psBlock;
    QLU_ASSERT(psState, psTestBlock->uNumPreds == 1);
    CODEBLOCK *psEndBody = psTestBlock->asPreds[0].psDest;
    QLU_ASSERT(psState, StartsWith(psEndBody, ICNDEFLOOP));
    sBody.psClosestReenablePoint = psEndBody;
    psFrame->psTestBlock = psTestBlock;

    /* A loop at the top of a main function that no instance can have left
     * early needs no counter of its own to start. */
    FUNC *psFunc = psBlock->psOwner->psFunc;
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL && psFunc->pchDesc != nullptr &&
        psCaller->uRetNestingLevel == 1 && !psCaller->bNonStaticReturn)
        DropControlInst(psState, GetFirstInst(psBlock));

    ExecPredWalkDescend(&psWalk->sWalk, Succ(psState, psBlock, 0), &psFrame->sHandlers,
                        LevelLoopResume, psFrame);
}

/* A serial switch whose value all instances share runs once as a plain
 * switch: the frame and the round loop go. */
void MakeStaticSwitchPlain(COMPILER_STATE *psState, CODEBLOCK *psFrameStart, CODEBLOCK *psSwitch,
                           CODEBLOCK *psLpc, CODEBLOCK *psFrameEnd)
{
    SetBlockUncond(psState, psLpc, psFrameEnd);
    DropControlInst(psState, GetFirstInst(psFrameEnd));
    DropControlInst(psState, GetFirstInst(psLpc));
    DropControlInst(psState, GetFirstInst(psFrameStart));
    RemoveAndFreeInst(psState, GetFirstInst(psSwitch));
    ARG sValue = psSwitch->u.sSwitch.sSwitchArg;
    ARG sUniform = MakeNewUniformTempArg(psState);
    EmitInst1Src(psState, psSwitch, nullptr, nullptr, IMOV, &sUniform, &sValue);
    SetBlockSourceArg(psState, psSwitch, &sUniform);
}

} // namespace

namespace {

void SwitchLevelCaseResume(COMPILER_STATE *psState, CODEBLOCK *psAt, CODEBLOCK **ppsNext,
                           void *pvFrame);

/* The next case of the serial switch is walked up to its LPC block; after
 * the last, the frame is finished and the walk goes on after its end. */
void NextSwitchLevelCase(COMPILER_STATE *psState, LEVEL_FRAME *psBody, CODEBLOCK **ppsNext)
{
    CODEBLOCK *psSwitch = psBody->psSwitch;
    if (psBody->uNextCase < psSwitch->uNumSuccs) {
        CODEBLOCK *psCase = Succ(psState, psSwitch, psBody->uNextCase++);
        ExecPredWalkDescend(&psBody->psWalk->sWalk, psCase, &psBody->sHandlers,
                            SwitchLevelCaseResume, psBody);
        return;
    }
    SET_BRK_CONT_RET_LEVEL_DATA *psCaller = psBody->psCaller;
    CODEBLOCK *psFrameEnd = psBody->psFrameEnd;
    QLU_ASSERT(psState, psFrameEnd->eType == CBTYPE_UNCOND);
    CODEBLOCK *psAfter = Succ(psState, psFrameEnd, 0);
    if (psBody->bStatic)
        MakeStaticSwitchPlain(psState, psBody->psBlock, psSwitch, psBody->psLpc, psFrameEnd);
    else if (psBody->sData.bJumpConverted)
        SetBlockExecPredCond(psState, psFrameEnd, psAfter, psCaller->psClosestReenablePoint, false);
    if (psBody->sData.bJumpConverted)
        psCaller->bJumpConverted = 1;
    if (psBody->sData.bNonStaticReturn)
        psCaller->bNonStaticReturn = 1;
    *ppsNext = psAfter;
    CloseWalkFrame(psState, psBody);
}

void SwitchLevelCaseResume(COMPILER_STATE *psState, CODEBLOCK *psAt, CODEBLOCK **ppsNext,
                           void *pvFrame)
{
    LEVEL_FRAME *psBody = static_cast<LEVEL_FRAME *>(pvFrame);
    QLU_ASSERT(psState, psAt == psBody->psLpc);
    NextSwitchLevelCase(psState, psBody, ppsNext);
}

} // namespace

void SwitchLevelStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *, CODEBLOCK **ppsNext,
                     void *pvData)
{
    SET_BRK_CONT_RET_LEVEL_DATA *psCaller = static_cast<SET_BRK_CONT_RET_LEVEL_DATA *>(pvData);
    CODEBLOCK *psSwitch = Succ(psState, psBlock, 0);
    QLU_ASSERT(psState, StartsWith(psSwitch, ICNDSETLSWITCH) && psSwitch->eType == CBTYPE_SWITCH);
    INST *psSetl = GetFirstInst(psSwitch);
    INST *psLpcInst = psSetl->u.psCndSwitch->psOtherInst;
    QLU_ASSERT(psState, psLpcInst != nullptr && psLpcInst->eOpcode == ICNDLPCSWITCH &&
                            psLpcInst->u.psCndSwitch->psOtherInst == psSetl);
    CODEBLOCK *psLpc = psLpcInst->psBlock;
    QLU_ASSERT(psState, psLpc->bStatic == psSwitch->bStatic);
    QLU_ASSERT(psState, psLpc->uNumSuccs == 2 && Succ(psState, psLpc, 0) == psSwitch);
    CODEBLOCK *psFrameEnd = Succ(psState, psLpc, 1);
    QLU_ASSERT(psState, StartsWith(psFrameEnd, ICNDENDSWITCH));
    bool bStatic = psSwitch->bStatic != 0;

    SET_BRK_CONT_RET_LEVEL_DATA sBody = *psCaller;
    sBody.bJumpConverted = 0;
    sBody.bNonStaticReturn = 0;
    sBody.psPendingReenablePoint = nullptr;
    if (!bStatic) {
        /* Inside the frame a round's instances sit two levels deeper. */
        sBody.bInnermostLoopIsStatic = 0;
        sBody.bAllLoopsAreStatic = 0;
        if (sBody.uBrkNestingLevel != BRK_NESTING_LEVEL_UNDEF)
            sBody.uBrkNestingLevel += 2;
        sBody.uRetNestingLevel += 2;
        sBody.psClosestReenablePoint = psLpc;
    }
    LEVEL_WALK *psWalk = LevelFrameOf(psCaller)->psWalk;
    LEVEL_FRAME *psFrame =
        OpenWalkFrame<LEVEL_FRAME>(psWalk, psCaller, sBody, LevelWalkHandlers, LEVEL_IF_BODY);
    psFrame->sHandlers.apfnStep[EXECPRED_WALK_CNDLPCSWITCH] = WalkStop;
    psFrame->psBlock = psBlock;
    psFrame->psSwitch = psSwitch;
    psFrame->psLpc = psLpc;
    psFrame->psFrameEnd = psFrameEnd;
    psFrame->bStatic = bStatic;
    NextSwitchLevelCase(psState, psFrame, ppsNext);
}

bool ConvertJumpLevels(COMPILER_STATE *psState, ARG *asEMCReg, FUNC *psFunc)
{
    SET_BRK_CONT_RET_LEVEL_DATA sData = {
        asEMCReg, BRK_NESTING_LEVEL_UNDEF, 1,       nullptr, nullptr, 0, 1,
        0,        psFunc->sCfg.psExit,     nullptr, 0};
    LEVEL_WALK sWalk;
    LEVEL_FRAME *psTop =
        OpenWalkFrame<LEVEL_FRAME>(&sWalk, nullptr, sData, LevelWalkHandlers, LEVEL_TOP);
    bool bDone;
    CODEBLOCK *psResult;
    WalkExecPredRegion(psState, psFunc->sCfg.psEntry, &bDone, &psResult, &psTop->sHandlers,
                       &sWalk.sWalk);
    return psTop->sData.bNonStaticReturn != 0;
}
