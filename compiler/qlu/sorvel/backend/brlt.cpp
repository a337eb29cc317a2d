/*
 * Services of the counted-loop branch conversion. A loop counter may step by
 * a value the program reads from a shared register; when the driver loads
 * that register with a literal, the step is known at compile time.
 */
#include "backend/brlt.h"

#include <vector>

#include "backend/backend.h"
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/licm.h"
#include "opt/regpack.h"
#include "usedef.h"

/* The driver-loaded result whose shared-register input is the binding. */
static const SAPROG_RESULT *FindDriverLoadedResult(COMPILER_STATE *psState,
                                                   const FIXED_REG *psFixedReg)
{
    // A linear walk comparing pointers: the binding matches only if it is the very same FIXED_REG
    // object, not one that merely describes the same register. NULL means the driver loads nothing
    // into it.
    for (const SAPROG_RESULT *ps = psState->sConstCalcProg.psDriverLoadedHead; ps != NULL;
         ps = ps->sDriverLoadedEntry.psNext)
        if (ps->psInFixedReg == psFixedReg)
            return ps;
    return NULL;
}

// Traces a temp back to a shared register input and on to the literal the driver puts there.
// ConvertBlockToBRLT depends on this in two places: IsCounterUpdate for the step and
// CounterInitialValue for the start value. *puValue is written only when the result is true, so a
// caller must not read it after a failure.
bool GetConstInputValue(COMPILER_STATE *psState, uint32_t uTemp, uint32_t *puValue)
{
    VREGISTER *psRegister = GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp);
    QLU_ASSERT(psState, psRegister != NULL);
    const USEDEF *psDef = UseDefChainDefinition(&psRegister->sUseDefChain);
    // A temp defined by an instruction, or with no definition at all, has no value that can be
    // read off a register binding.
    if (psDef == NULL || psDef->eType != DEF_TYPE_FIXEDREG)
        return false;
    const FIXED_REG *psFixedReg = psDef->u.psFixedReg;
    QLU_ASSERT(psState, psFixedReg != NULL);
    // The binding must be a program input in shared registers and span exactly one register,
    // because a single 32-bit number is handed back for the whole of it.
    if (psFixedReg->eLocation != FIXED_REG_LOCATION_INPUT ||
        psFixedReg->sPReg.uType != QLU_REGTYPE_SHARED || psFixedReg->uConsecutiveRegsCount != 1)
        return false;
    const SAPROG_RESULT *psResult = FindDriverLoadedResult(psState, psFixedReg);
    if (psResult == NULL)
        return false;
    const IN_REGISTER_CONST *psConst = psResult->psDriverConst;
    QLU_ASSERT(psState, psConst != NULL);
    // Only the static format carries its value in uNum; for other formats the number is not the
    // register's contents.
    if (psConst->eFormat != INREGISTER_CONST_FORMAT_STATIC)
        return false;
    *puValue = psConst->uNum;
    return true;
}

/* ------------------------------------------------------------------------------------------ */
/* Count-down loops: a loop that counts an induction variable up from 0 by 1 to a uniform limit
 * counts a uniform register down to 0 instead, the form the loop branch can step and test. */

/* The single use of a register, of the given kinds, must be psOnly or psOther. */
static bool UsedOnlyBy(COMPILER_STATE *psState, const ARG *psReg, const INST *psOnly,
                       const INST *psOther)
{
    // Definitions are skipped and each remaining use must be an instruction operand of psOnly or
    // psOther. A use by a block or by anything else that is not an instruction fails. Passing NULL
    // for psOther leaves psOnly as the sole accepted user, and a register with no chain gives
    // false.
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psReg->uType, psReg->uNumber);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        bool bInstUse =
            psUse->eType >= USE_TYPE_FIRSTINSTUSE && psUse->eType <= USE_TYPE_LASTINSTUSE;
        // The instruction test has to come first, since u.psInst is meaningful only for use types
        // in the instruction range.
        if (!bInstUse || (psUse->u.psInst != psOnly && psUse->u.psInst != psOther))
            return false;
    }
    return true;
}

/* Whether the predicate's only branch use is the condition of psBlock. */
static bool OnlyBranchUseIs(COMPILER_STATE *psState, const ARG *psPred, const CODEBLOCK *psBlock)
{
    // The conversions rewrite or delete the compare on behalf of one branch, so a second block
    // branching on the same predicate would change direction or lose its condition. Instruction
    // uses do not affect this result.
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psPred->uType, psPred->uNumber);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType == USE_TYPE_COND && psUse->u.psBlock != psBlock)
            return false;
    }
    return true;
}

// The SSA lookup used while matching count-down loops, where a register has one definition.
// UniqueDefInst does the same job for the later pass, in which several definitions may exist.
static INST *DefInstOf(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP && psArg->uType != QLU_REGTYPE_PREDICATE)
        return NULL;
    uint32_t uDestIdx;
    return GetRegisterDefInst(psState, psArg->uType, psArg->uNumber, &uDestIdx);
}

/* Every block of the loop that may leave it must be one whose exit is known static. */
static bool LoopExitsAreStatic(const CODEBLOCK *psHeader)
{
    const CFG *psCfg = psHeader->psOwner;
    // Scans the whole function and keeps the loop's members. A block already marked static is
    // accepted without looking at its successors; any other block fails the loop as soon as one of
    // its edges leads outside.
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
        if (!InLoop(psBlock, psHeader) || psBlock->bStatic)
            continue;
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            if (!InLoop(psBlock->asSuccs[uSucc].psDest, psHeader))
                return false;
        }
    }
    return true;
}

/* The induction variable: A = P + 1 with P = PHI(0 from the preheader, A from the latch). */
typedef struct {
    INST *psAddInst;
    INST *psPHIInst;
} COUNTDOWN_IV;

// Checks the whole cycle of add and PHI and fills psIV only on success. psValue is the compare
// operand opposite the limit, so the stepped value A is what gets tested, not the PHI result.
// uPreheaderPred must be the header's entry edge, because PHI arguments are indexed by
// predecessor.
static bool MatchInductionVariable(COMPILER_STATE *psState, CODEBLOCK *psHeader,
                                   uint32_t uPreheaderPred, const INST *psCompare,
                                   const ARG *psValue, COUNTDOWN_IV *psIV)
{
    // A predicated add could leave the counter unstepped on some iteration, and then the number of
    // iterations would no longer follow from the limit alone. Hence the add must be unconditional,
    // inside the loop and write one result.
    INST *psInst = DefInstOf(psState, psValue);
    if (psInst == NULL || psInst->psBlock == NULL || !InLoop(psInst->psBlock, psHeader) ||
        psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY ||
        (psInst->eOpcode != IUADD32 && psInst->eOpcode != IIADD32) || psInst->uDestCount != 1)
        return false;
    QLU_ASSERT(psState, GetArgumentCount(psInst) == 2);
    // The constant 1 may be either operand; uImmSrc records which, and 2 stands for neither, so
    // that 1 - uImmSrc below picks the counter operand.
    uint32_t uImmSrc = IsImmediateSrcOfValue(psState, &psInst->asArg[0], 1)   ? 0
                       : IsImmediateSrcOfValue(psState, &psInst->asArg[1], 1) ? 1
                                                                              : 2;
    if (uImmSrc >= 2)
        return false;
    QLU_ASSERT(psState, uImmSrc < 2);
    INST *psPHIInst = DefInstOf(psState, &psInst->asArg[1 - uImmSrc]);
    if (psPHIInst == NULL || psPHIInst->eOpcode != IPHI || psPHIInst->psBlock != psHeader)
        return false;
    QLU_ASSERT(psState, GetArgumentCount(psPHIInst) == 2);
    // The start must be 0 and the value coming round must be the add's own result. With another
    // start, such as 5, the limit would not equal the number of iterations and the formulas in
    // StartValue would not hold.
    if (!IsImmediateSrcOfValue(psState, &psPHIInst->asArg[uPreheaderPred], 0) ||
        !EqualArgs(&psPHIInst->asArg[1 - uPreheaderPred], &psInst->asDest[0]))
        return false;
    // After the conversion these registers hold a falling count instead of a rising index. A loop
    // body that reads the index, for example to address an array, would get wrong values, so only
    // the add, the PHI and the compare may touch them.
    if (!UsedOnlyBy(psState, &psInst->asDest[0], psCompare, psPHIInst) ||
        !UsedOnlyBy(psState, &psPHIInst->asDest[0], psInst, NULL))
        return false;
    psIV->psAddInst = psInst;
    psIV->psPHIInst = psPHIInst;
    return true;
}

/* The start value S (the iteration count less one) for the exit test, when it is computable. */
static bool StartValue(COMPILER_STATE *psState, uint32_t eExitTest, bool bSigned,
                       const ARG *psLimit, bool *pbImmediate, uint32_t *puImmediate)
{
    uint32_t uN = 0;
    // With a register limit uN stays 0 and the number stored in *puImmediate means nothing. The
    // caller then ignores it and emits code through ComputeStartValue.
    bool bImmediate = IsImmediateSrc(psState, psLimit, &uN);
    /* The count-down tests the counter as signed: an unsigned limit must be known to lie below
     * 2^31, or a limit above 2^31 + 1 would end the loop after one iteration. */
    if (!bSigned && (!bImmediate || uN >= 0x80000000u))
        return false;
    *pbImmediate = bImmediate;
    switch (eExitTest) {
    // Leaving when A >= N: for N = 4, A takes 1, 2, 3, 4, which is four iterations. S = 3 makes
    // the new counter step to 2, 1, 0, -1 and also stop after four. The body runs before the test,
    // so N = 0 still means one iteration and S is held at 0.
    case TEST_TYPE_GE:
        *puImmediate = bSigned ? ((int32_t)uN > 0 ? uN - 1 : 0) : (uN == 0 ? 0 : uN - 1);
        return true;
    // Leaving when A == N: for N = 4 the exit comes on the fourth iteration, so S = 3, as in the
    // >= case.
    case TEST_TYPE_EQ:
        *puImmediate = uN - 1;
        return true;
    // Leaving when A > N takes one more iteration than >=: N = 4 leaves at A = 5 after five
    // iterations, so S = 4, stepping to 3, 2, 1, 0, -1. A register limit is refused, which is why
    // ComputeStartValue has no code for this test.
    case TEST_TYPE_GT:
        // No value of the type exceeds its maximum, so such a loop never leaves through this test
        // and has no iteration count to start from. A negative signed limit is passed on the first
        // test, giving S = 0 and one iteration.
        if (!bImmediate || uN == (bSigned ? 0x7FFFFFFFu : 0xFFFFFFFFu))
            return false;
        *puImmediate = bSigned && (int32_t)uN < 0 ? 0 : uN;
        return true;
    default:
        return false;
    }
}

// Builds an unpredicated instruction with one destination and two sources and puts it at the end
// of psBlock. Callers therefore have to append in dependency order, each operand before its
// reader.
static INST *AppendIntInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                           const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, eOpcode);
    SetDestCount(psState, psInst, 1);
    SetDestFromArg(psState, psInst, 0, psDest);
    SetSrcFromArg(psState, psInst, 0, psSrc0);
    SetSrcFromArg(psState, psInst, 1, psSrc1);
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

/* S computed from a uniform register limit: where the limit is computed once when it can be. */
static ARG ComputeStartValue(COMPILER_STATE *psState, uint32_t eExitTest, const ARG *psTripCount,
                             CODEBLOCK *psPreheader)
{
    // Emits what StartValue works out for immediates, and is reached only for the >= and == exit
    // tests. It adds instructions to the program, so it must not be called before the loop is
    // certain to be converted.
    QLU_ASSERT(psState, IsUniformRegister(psTripCount));
    CODEBLOCK *psBlock = psPreheader;
    ARG sStart;
    USEDEF_CHAIN *psChain =
        UseDefGetChainIfValid(psState, psTripCount->uType, psTripCount->uNumber);
    // A limit defined in the secondary program can have its start value computed there too,
    // provided a shared temp is available to carry the result to the main program. If any
    // condition fails, the work goes into the preheader and the result into an ordinary uniform
    // temp.
    if (psTripCount->uType == QLU_REGTYPE_TEMP && psChain != NULL &&
        IsDefInSecondaryProgram(psState, psChain) && psState->psSecAttrProg != NULL &&
        TryAllocSharedTemp(psState, &sStart)) {
        // Appending at the exit block puts the new code after the instructions already in that
        // block.
        psBlock = psState->psSecAttrProg->sCfg.psExit;
    } else {
        sStart = MakeNewUniformTempArg(psState);
    }
    ARG sMinusOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0xFFFFFFFFu);
    // The maximum with 0 keeps a limit of 0 at one iteration: 0 - 1 = -1 is raised to 0. The limit
    // is not known at compile time here, so the clamp has to be done by an instruction.
    if (eExitTest == TEST_TYPE_GE) {
        ARG sLess = MakeNewUniformTempArg(psState);
        AppendIntInst(psState, psBlock, IIADD32, &sLess, psTripCount, &sMinusOne);
        ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        AppendIntInst(psState, psBlock, IIMAX32, &sStart, &sLess, &sZero);
    } else {
        AppendIntInst(psState, psBlock, IIADD32, &sStart, psTripCount, &sMinusOne);
    }
    return sStart;
}

// Recognises the loop first and changes it last: each return of false comes before the first edit,
// so a refused loop is left as it was. It needs SSA form, since the counter is found through its
// PHI, and up-to-date loop information for InLoop. The PHI, add and compare are rewritten in place
// rather than replaced.
bool ConvertLoopToCountdown(COMPILER_STATE *psState, CODEBLOCK *psHeader)
{
    // One edge enters the loop and one comes back. With more edges the PHI would have further
    // inputs, and neither the start value nor the stepped value would be unique.
    if (psHeader->uNumPreds != 2)
        return false;
    uint32_t uLoopPred = QLU_UNDEF;
    for (uint32_t uPred = 0; uPred < 2; uPred++) {
        if (InLoop(psHeader->asPreds[uPred].psDest, psHeader)) {
            QLU_ASSERT(psState, uLoopPred == QLU_UNDEF);
            uLoopPred = uPred;
        }
    }
    QLU_ASSERT(psState, uLoopPred != QLU_UNDEF);
    uint32_t uPreheaderPred = 1 - uLoopPred;
    CODEBLOCK *psLatch = psHeader->asPreds[uLoopPred].psDest;
    CODEBLOCK *psPreheader = psHeader->asPreds[uPreheaderPred].psDest;

    /* The test block, and which of its successors goes round again. */
    CODEBLOCK *psTest = psLatch;
    CODEBLOCK *psBackTarget = psHeader;
    // The back edge may pass through an unconditional block, in which case the deciding branch is
    // that block's only predecessor. With several predecessors no single test controls the next
    // iteration.
    if (psLatch->eType == CBTYPE_UNCOND) {
        if (psLatch->uNumPreds != 1)
            return false;
        psTest = psLatch->asPreds[0].psDest;
        psBackTarget = psLatch;
    }
    if (psTest->eType != CBTYPE_COND || psTest->uNumSuccs != 2)
        return false;
    // Successor 1 is only assumed when successor 0 does not match; the check that follows confirms
    // it really leads back.
    uint32_t uBackSucc = psTest->asSuccs[0].psDest == psBackTarget ? 0 : 1;
    if (psTest->asSuccs[uBackSucc].psDest != psBackTarget)
        return false;
    // The new counter is a uniform register, so the loop's exits have to be static, and the test
    // block must itself be marked static as well.
    if (!LoopExitsAreStatic(psHeader) || !psTest->bStatic)
        return false;

    /* The comparison the branch reads. */
    const ARG *psPred = &psTest->u.sCond.sPredSrc;
    if (psPred->uType != QLU_REGTYPE_PREDICATE || !OnlyBranchUseIs(psState, psPred, psTest))
        return false;
    INST *psCompare = DefInstOf(psState, psPred);
    // The compare must run unpredicated inside the loop, so that each test sees a freshly computed
    // predicate. Only the 32-bit integer compares are handled.
    if (psCompare == NULL || psCompare->psBlock == NULL ||
        psCompare->sPredSrc.uType != QLU_REGTYPE_DUMMY || !InLoop(psCompare->psBlock, psHeader) ||
        (psCompare->eOpcode != IUCOMP32 && psCompare->eOpcode != IICOMP32))
        return false;
    bool bSigned = psCompare->eOpcode == IICOMP32;
    uint32_t eExitTest = GetInstTestType(psState, psCompare);
    // Successor 0 is taken when the predicate is true. If that edge goes round again the compare
    // is a condition for staying, and its inverse is the exit test: staying while i < N means
    // leaving when i >= N.
    if (uBackSucc == 0)
        eExitTest = InvertTestType(psState, eExitTest);

    /* The limit on one side, the stepped induction variable on the other. */
    COUNTDOWN_IV sIV;
    const ARG *psLimit = NULL;
    // Either operand may be the limit, so both arrangements are tried. An arrangement is accepted
    // only if the limit is loop invariant and uniform and the other operand matches the induction
    // pattern.
    for (uint32_t k = 0; k < 2 && psLimit == NULL; k++) {
        const ARG *psN = &psCompare->asArg[k];
        if (!IsArgLoopInvariant(psState, psHeader, psN) || !IsUniformRegister(psN))
            continue;
        if (!MatchInductionVariable(psState, psHeader, uPreheaderPred, psCompare,
                                    &psCompare->asArg[1 - k], &sIV))
            continue;
        if (k == 0) {
            if (eExitTest == TEST_TYPE_MIN || eExitTest == TEST_TYPE_MAX)
                return false;
            // With the limit on the left the test is turned round to read counter against limit: N
            // <= A becomes A >= N, the form StartValue expects.
            eExitTest = SwapTestType(psState, eExitTest);
        }
        psLimit = psN;
    }
    if (psLimit == NULL)
        return false;

    bool bImmediate;
    uint32_t uStart;
    // The last check that can refuse the loop. From here on the program is modified, beginning
    // with any instructions ComputeStartValue emits.
    if (!StartValue(psState, eExitTest, bSigned, psLimit, &bImmediate, &uStart))
        return false;
    ARG sStart = bImmediate ? MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStart)
                            : ComputeStartValue(psState, eExitTest, psLimit, psPreheader);

    /* counter = PHI(S, D); D = counter - 1; continue while D >= 0 */
    ARG sCounter = MakeNewUniformTempArg(psState);
    ARG sNext = MakeNewTempArg(psState);
    INST *psPHIInst = sIV.psPHIInst;
    // The PHI keeps its place in the header and its argument order, so the start still arrives on
    // the preheader edge and the stepped value on the back edge.
    SetDestFromArg(psState, psPHIInst, 0, &sCounter);
    ClearDestSrcDefSet(psState, psPHIInst, 0);
    SetSrcFromArg(psState, psPHIInst, uPreheaderPred, &sStart);
    SetSrcFromArg(psState, psPHIInst, uLoopPred, &sNext);

    INST *psAddInst = sIV.psAddInst;
    // The counter now goes below zero on the final iteration, so the add becomes the signed opcode
    // and takes -1 as its second source, whichever operand held the 1 before.
    if (psAddInst->eOpcode == IUADD32)
        ModifyOpcode(psState, psAddInst, IIADD32);
    QLU_ASSERT(psState, psAddInst->eOpcode == IIADD32);
    SetDestFromArg(psState, psAddInst, 0, &sNext);
    SetSrcFromArg(psState, psAddInst, 0, &sCounter);
    ARG sMinusOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0xFFFFFFFFu);
    SetSrcFromArg(psState, psAddInst, 1, &sMinusOne);

    // The compare must be signed for the loop to end: the last step gives -1, which as an unsigned
    // number would still satisfy >= 0.
    if (psCompare->eOpcode == IUCOMP32)
        ModifyOpcode(psState, psCompare, IICOMP32);
    SetInstTestType(psState, psCompare, TEST_TYPE_GE);
    SetSrcFromArg(psState, psCompare, 0, &sNext);
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    SetSrcFromArg(psState, psCompare, 1, &sZero);

    // The rewritten compare is true when the loop goes on, so the edge back must be successor 0.
    // ConvertBlockToBRLT expects the same arrangement for a test made after the step.
    if (uBackSucc == 1)
        SwapConditionalSuccessors(psState, psTest);
    return true;
}

// Callback that gathers blocks into a vector, so that the passes below loop over a fixed list
// instead of changing a graph while it is being walked.
static void CollectBlock(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvBlocks)
{
    ((std::vector<CODEBLOCK *> *)pvBlocks)->push_back(psBlock);
}

void PlaceAllLoopBranches(COMPILER_STATE *psState)
{
    // Must run while PHIs still exist. In post-order over the dominator tree a nested header comes
    // before the header that dominates it, so inner loops are handled first. The conversion adds
    // and removes no blocks, which lets one computation of dominators and loops serve the whole
    // function.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        UpdateDominators(psState, &psFunc->sCfg);
        ComputeLoopInfo(psState, &psFunc->sCfg);
        std::vector<CODEBLOCK *> apsBlocks;
        ForEachBlockInCFG(psState, &psFunc->sCfg, DomTreePostOrder, CollectBlock, false,
                          &apsBlocks);
        for (CODEBLOCK *psBlock : apsBlocks) {
            if (IsLoopHeader(psState, psBlock))
                ConvertLoopToCountdown(psState, psBlock);
        }
    }
}

/* ------------------------------------------------------------------------------------------ */
/* The counter update of a loop branch. */

/* A constant step: an immediate, a built-in hardware constant or a shared register the driver
 * loads with a literal. */
static bool GetStepValue(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puValue)
{
    // *puValue is valid only when this returns true.
    if (IsImmediateSrc(psState, psArg, puValue))
        return true;
    return psArg->uType == QLU_REGTYPE_TEMP && GetConstInputValue(psState, psArg->uNumber, puValue);
}

/* Whether psInst is an IINTHW that writes counter + constant into the counter; the step then. */
static bool IsCounterUpdate(COMPILER_STATE *psState, const INST *psInst, const ARG *psCounter,
                            int32_t *piStep)
{
    // Destination 0 has to be the counter itself, so the instruction updates the register in
    // place. This is the form after SSA, unlike the separate add and PHI matched earlier.
    if (psInst->eOpcode != IINTHW || psInst->uDestCount == 0 ||
        !EqualArgs(&psInst->asDest[INTHW_D0_DESTIDX], psCounter))
        return false;
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    if (psInst->uDestCount > INTHW_PREDICATE_DESTIDX &&
        psInst->asDest[INTHW_PREDICATE_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST) {
        const ARG *psDest = &psInst->asDest[INTHW_PREDICATE_DESTIDX];
        QLU_ASSERT(psState, psDest->uType == QLU_REGTYPE_PREDICATE);
    }
    // The result must be a plain 32-bit sum. Saturation, a conditional move or a second result
    // word would make the instruction do more than add a constant, and a loop branch could not
    // stand in for it.
    if (psParams->eOp != INTHW_OPCODE_ADD || psParams->bSaturate ||
        psParams->eMOVC != ISA_INT_MOVC_NONE ||
        (psParams->eResultFormat != INTHW_FORMAT_U32 &&
         psParams->eResultFormat != INTHW_FORMAT_S32) ||
        (psInst->uDestCount > INTHW_D1_DESTIDX &&
         psInst->asDest[INTHW_D1_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST))
        return false;
    // Addition commutes, so the counter may sit in either slot. A negated or absolute counter is
    // refused, while a negated step is folded into the constant: a step of 1 with the negate
    // modifier gives 0 - 1 = 0xFFFFFFFF, that is -1.
    for (uint32_t uSlot = 0; uSlot < 2; uSlot++) {
        const INTHW_SOURCE_MODIFIER *psCounterMod = &psParams->asSrcMod[uSlot];
        const INTHW_SOURCE_MODIFIER *psStepMod = &psParams->asSrcMod[1 - uSlot];
        uint32_t uStep;
        if (!EqualArgs(&psInst->asArg[uSlot], psCounter) || psCounterMod->bNegate ||
            psCounterMod->bAbsolute || psStepMod->bAbsolute || psStepMod->uElement != 0 ||
            !GetStepValue(psState, &psInst->asArg[1 - uSlot], &uStep))
            continue;
        *piStep = (int32_t)(psStepMod->bNegate ? 0u - uStep : uStep);
        return true;
    }
    return false;
}

// Looks through the definitions of psArg for the one update made inside the loop around psBlock.
// Definitions outside the loop, such as the initial value set in the preheader, are passed over.
// Returns NULL when there is no update or more than one, and then leaves *piStep alone.
INST *FindBrltCounterUpdate(COMPILER_STATE *psState, const INST *psInst, const ARG *psArg,
                            const CODEBLOCK *psBlock, int32_t *piStep)
{
    (void)psInst;
    // A header is taken to belong to the loop it heads; other blocks use their recorded header.
    // ConvertBlockToBRLT chooses its loop in the same way, and the two must agree.
    const CODEBLOCK *psLoopHeader =
        IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
    if (psLoopHeader == NULL)
        return NULL;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return NULL;
    INST *psUpdate = NULL;
    int32_t iStep = 0;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psDef = sIter.psCurrent;
        if (psDef->eType != DEF_TYPE_INST)
            continue;
        INST *psDefInst = psDef->u.psInst;
        int32_t iThisStep;
        if (psDefInst->psBlock == NULL || !InLoop(psDefInst->psBlock, psLoopHeader) ||
            !IsCounterUpdate(psState, psDefInst, psArg, &iThisStep))
            continue;
        if (psUpdate != NULL && psUpdate != psDefInst)
            return NULL; /* the update must be the only one */
        psUpdate = psDefInst;
        iStep = iThisStep;
    }
    if (psUpdate != NULL)
        *piStep = iStep;
    return psUpdate;
}

/* ------------------------------------------------------------------------------------------ */
/* Loop branches: the conditional block that tests a count-down counter becomes a branch that
 * steps and tests the counter itself. */

CODEBLOCK *GetLoopPreheader(const CODEBLOCK *psHeader)
{
    // Gives the only predecessor outside the loop, or NULL when there is none or more than one
    // edge enters, even if two edges come from the same block. The block found may have other
    // successors too.
    CODEBLOCK *psPreheader = NULL;
    for (uint32_t uPred = 0; uPred < psHeader->uNumPreds; uPred++) {
        CODEBLOCK *psPred = psHeader->asPreds[uPred].psDest;
        if (InLoop(psPred, psHeader))
            continue;
        if (psPreheader != NULL)
            return NULL;
        psPreheader = psPred;
    }
    return psPreheader;
}

// Climbs the dominator tree from the instruction's block until it meets the header or the test
// block. Each dominator on the way must lead to the block below it without a choice. It relies on
// current dominator and post-dominator trees and on the block lying inside the loop.
bool ExecutesEveryIteration(COMPILER_STATE *psState, const CODEBLOCK *psInstBlock,
                            const CODEBLOCK *psTest, const CODEBLOCK *psLoopHeader)
{
    QLU_ASSERT(psState, InLoop(psInstBlock, psLoopHeader));
    if (psInstBlock == psLoopHeader || psInstBlock == psTest)
        return true;
    const CODEBLOCK *psChain = psInstBlock;
    for (const CODEBLOCK *psDom = psInstBlock->sDom.psParent; psDom != NULL;
         psDom = psDom->sDom.psParent) {
        // For a branching dominator, the block below must be its immediate post-dominator. Take a
        // header H that splits into X and Y, which join at M: M passes because all paths from H
        // reach it, whereas X fails because H may go to Y instead.
        if (psDom->eType != CBTYPE_UNCOND && psDom->sPostDom.psParent != psChain)
            return false;
        if (psDom == psLoopHeader || psDom == psTest)
            return true;
        psChain = psDom;
    }
    return false;
}

/* The block of a use or definition of the counter, and its instruction (none for a block's
 * own argument). */
static CODEBLOCK *AccessBlock(const USEDEF *psUseDef, INST **ppsInst)
{
    *ppsInst = NULL;
    // Block arguments, such as a branch condition or the register a loop branch steps, are
    // reported with a NULL instruction. Other kinds of access give a NULL block, which
    // CounterAccessInterferes skips.
    if (psUseDef->eType == DEF_TYPE_INST ||
        (psUseDef->eType >= USE_TYPE_FIRSTINSTUSE && psUseDef->eType <= USE_TYPE_LASTINSTUSE)) {
        *ppsInst = psUseDef->u.psInst;
        return psUseDef->u.psInst->psBlock;
    }
    if (psUseDef->eType == USE_TYPE_COND || psUseDef->eType == USE_TYPE_SWITCH ||
        psUseDef->eType == USE_TYPE_BRLT || psUseDef->eType == DEF_TYPE_BLOCK)
        return psUseDef->u.psBlock;
    return NULL;
}

/* Whether an access of the counter elsewhere in the loop would see the branch's own step at
 * a different point than the removed step U in block B, the loop continuing to S. */
static bool CounterAccessInterferes(COMPILER_STATE *psState, const CODEBLOCK *psTest,
                                    const CODEBLOCK *psLoopHeader, const ARG *psCounter,
                                    const INST *psTestInst, const INST *psUpdate,
                                    const CODEBLOCK *psInLoopSucc)
{
    // A loop branch steps the counter at the end of the test block, while the removed instruction
    // stepped it in its own place. Any access lying between those two points would see a different
    // value, so the question is which of the two comes first.
    const CODEBLOCK *psUpdateBlock = psUpdate->psBlock;
    const bool bTestFirst = psUpdateBlock != psTest && Dominates(psState, psTest, psUpdateBlock);
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psCounter->uType, psCounter->uNumber);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        INST *psInst;
        const CODEBLOCK *psBlock = AccessBlock(sIter.psCurrent, &psInst);
        if (psBlock == NULL || !InLoop(psBlock, psLoopHeader) || psInst == psTestInst ||
            psInst == psUpdate)
            continue;
        const bool bSameBlock = psBlock == psUpdateBlock;
        if (!bTestFirst) {
            // The removed step came earlier than the branch. Suppose it took the counter from 5 to
            // 4: a later read before the branch used to get 4 and would now get 5. Reads dominated
            // by the in-loop successor follow both steps and are unaffected.
            if ((Dominates(psState, psUpdateBlock, psBlock) &&
                 !Dominates(psState, psInLoopSucc, psBlock) && !bSameBlock) ||
                (bSameBlock && (psInst == NULL || InstDominates(psState, psUpdate, psInst))))
                return true;
        } else {
            // The branch comes first, so the danger lies between its in-loop successor and the old
            // step: a read there used to see the value before the step and would now see it
            // already lowered.
            if ((Dominates(psState, psInLoopSucc, psBlock) &&
                 !Dominates(psState, psUpdateBlock, psBlock)) ||
                (bSameBlock && psInst != NULL && InstDominates(psState, psInst, psUpdate)))
                return true;
        }
    }
    return false;
}

/* Whether every use of the counter is an instruction's, inside the loop. */
static bool CounterUsedOnlyInLoop(COMPILER_STATE *psState, const ARG *psCounter,
                                  const CODEBLOCK *psLoopHeader)
{
    // Definitions are ignored, so the preheader may initialise the counter. A read after the loop,
    // or by a block's own argument, rules out handing the register to the branch.
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psCounter->uType, psCounter->uNumber);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType < USE_TYPE_FIRSTINSTUSE || psUse->eType > USE_TYPE_LASTINSTUSE ||
            psUse->u.psInst->psBlock == NULL || !InLoop(psUse->u.psInst->psBlock, psLoopHeader))
            return false;
    }
    return true;
}

/* The uniform value the preheader's unpredicated IMOV gives the counter, or NULL. */
static const ARG *CounterInitialValue(COMPILER_STATE *psState, const ARG *psCounter,
                                      const CODEBLOCK *psPreheader)
{
    // Supplies the start for a second counter, so the value must be a constant or a literal the
    // driver loads. A write by any other opcode, or under a predicate, gives NULL because the
    // start is then not known. The pointer returned refers to the move's own operand and lasts
    // only as long as that instruction.
    for (INST *psInst = GetFirstInst(psPreheader); psInst != NULL; psInst = GetNextInst(psInst)) {
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            if (!EqualArgs(&psInst->asDest[uDest], psCounter))
                continue;
            if (psInst->eOpcode != IMOV || psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
                return NULL;
            QLU_ASSERT(psState, uDest == 0);
            const ARG *psInit = &psInst->asArg[0];
            uint32_t uValue;
            if (IsImmediateOrSpecialConstArg(psInit) ||
                (psInit->uType == QLU_REGTYPE_TEMP &&
                 GetConstInputValue(psState, psInit->uNumber, &uValue)))
                return psInit;
            return NULL;
        }
    }
    return NULL;
}

/* The one instruction that writes the register; the branch conversion runs out of SSA form,
 * where a register may have several definitions. */
static INST *UniqueDefInst(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP && psArg->uType != QLU_REGTYPE_PREDICATE)
        return NULL;
    const USEDEF *psDef =
        UseDefGetUniqueInstDef(UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber));
    return psDef != NULL ? psDef->u.psInst : NULL;
}

// Works in two stages. The checks identify the test, the counter and the step without altering
// anything, so an early return leaves the block as it was. The block is then rewritten, the
// replaced instructions are freed and the loop information is rebuilt for the next block.
// *pvChanged is set only on success and never cleared.
void ConvertBlockToBRLT(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvChanged)
{
    QLU_ASSERT(psState, psState != NULL && psBlock != NULL);
    if (psBlock->eType != CBTYPE_COND || psBlock->u.sCond.sPredSrc.uType != QLU_REGTYPE_PREDICATE)
        return;
    CODEBLOCK *psLoopHeader = IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
    if (psLoopHeader == NULL)
        return;
    const bool abInLoop[2] = {InLoop(psBlock->asSuccs[0].psDest, psLoopHeader),
                              InLoop(psBlock->asSuccs[1].psDest, psLoopHeader)};
    // The branch must choose between staying and leaving. With both successors inside the loop it
    // is ordinary control flow, and with both outside it never continues the loop.
    if (abInLoop[0] == abInLoop[1])
        return;
    const uint32_t uInLoopSucc = abInLoop[0] ? 0 : 1;

    /* The test: an IINTHW, possibly through an IMOVPRED of its predicate. */
    const ARG sPred = psBlock->u.sCond.sPredSrc;
    if (!OnlyBranchUseIs(psState, &sPred, psBlock))
        return;
    INST *psTestInst = UniqueDefInst(psState, &sPred);
    if (psTestInst == NULL || psTestInst->psBlock == NULL ||
        !InLoop(psTestInst->psBlock, psLoopHeader) ||
        psTestInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return;
    INST *psMovPred = NULL;
    // The move is looked through only if it copies the predicate unchanged, follows the test and
    // is its only reader. Both instructions are deleted later, so another reader would be left
    // without a definition.
    if (psTestInst->eOpcode == IMOVPRED) {
        const ARG *psSrc = &psTestInst->asArg[0];
        INST *psSrcDef = UniqueDefInst(psState, psSrc);
        if (psSrc->uType != QLU_REGTYPE_PREDICATE || psTestInst->u.psMovp->bFlag != 0 ||
            psSrcDef == NULL || psSrcDef->psBlock == NULL ||
            !InLoop(psSrcDef->psBlock, psLoopHeader) ||
            !InstDominates(psState, psSrcDef, psTestInst) ||
            !UsedOnlyBy(psState, psSrc, psTestInst, psTestInst))
            return;
        psMovPred = psTestInst;
        psTestInst = psSrcDef;
    }
    if (psTestInst->eOpcode != IINTHW || psTestInst->uDestCount < 3 ||
        psTestInst->asDest[INTHW_PREDICATE_DESTIDX].uType != QLU_REGTYPE_PREDICATE)
        return;
    const INTHW_PARAMS *psParams = psTestInst->u.psIntHw;
    // The predicate must depend on this result alone: combining it with another predicate or
    // saturating the result would give a condition the loop branch does not evaluate.
    if (psParams->ePredCombine != 0 || psParams->bSaturate ||
        (psParams->eResultFormat != INTHW_FORMAT_U32 &&
         psParams->eResultFormat != INTHW_FORMAT_S32))
        return;
    // A MOV form only tests, so any other live result would be lost when it is deleted. An ADD
    // form tests and steps at once, so it must write the counter through destination 0 and leave
    // destination 1 unused.
    if (psParams->eOp == INTHW_OPCODE_MOV) {
        for (uint32_t uDest = 0; uDest < psTestInst->uDestCount; uDest++)
            if (uDest != INTHW_PREDICATE_DESTIDX &&
                psTestInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
                return;
    } else if (psParams->eOp == INTHW_OPCODE_ADD) {
        if (psTestInst->asDest[INTHW_D0_DESTIDX].uType == QLU_REGTYPE_UNUSEDDEST ||
            psTestInst->asDest[INTHW_D1_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST)
            return;
    } else {
        return;
    }

    /* The counter the test reads. A test against a second source is not a loop branch. */
    if (psParams->eTestOp > INTHW_TEST_GEZ)
        return;
    uint32_t uCounterSrc = QLU_UNDEF;
    if (psParams->eOp == INTHW_OPCODE_MOV) {
        uCounterSrc = 0;
    } else {
        // In the ADD form the counter is the source that is also the destination. If both sources
        // match, the instruction doubles the register instead of stepping it by a constant.
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
            if (!EqualArgs(&psTestInst->asArg[uSrc], &psTestInst->asDest[INTHW_D0_DESTIDX]))
                continue;
            if (uCounterSrc != QLU_UNDEF)
                return;
            uCounterSrc = uSrc;
        }
        if (uCounterSrc == QLU_UNDEF)
            return;
    }
    const ARG sCounter = psTestInst->asArg[uCounterSrc];
    const INTHW_SOURCE_MODIFIER *psCounterMod = &psParams->asSrcMod[uCounterSrc];
    // Modifiers on the counter, or a source format unlike the result's, would mean the test looks
    // at something other than the register's plain value.
    if (sCounter.uType != QLU_REGTYPE_TEMP || psCounterMod->bNegate || psCounterMod->bAbsolute ||
        psCounterMod->eFormat != psParams->eResultFormat)
        return;

    /* The step: by -1, on every iteration, in a loop with a preheader. */
    int32_t iStep = 0;
    INST *psUpdate = FindBrltCounterUpdate(psState, psTestInst, &sCounter, psBlock, &iStep);
    if (psUpdate == NULL || iStep != -1)
        return;
    QLU_ASSERT(psState, InLoop(psTestInst->psBlock, psLoopHeader));
    QLU_ASSERT(psState, InLoop(psUpdate->psBlock, psLoopHeader));
    CODEBLOCK *psPreheader = GetLoopPreheader(psLoopHeader);
    // A step or test skipped on some iterations would not match a branch that does both each time
    // round. The preheader is needed as the place to initialise a separate counter.
    if (!ExecutesEveryIteration(psState, psTestInst->psBlock, psBlock, psLoopHeader) ||
        !ExecutesEveryIteration(psState, psUpdate->psBlock, psBlock, psLoopHeader) ||
        psPreheader == NULL)
        return;
    // Whether the test sees the counter before or after its step decides which conditions are
    // acceptable. From a start of 3, testing 3, 2, 1, 0 for zero before the step runs four
    // iterations, and so does testing 2, 1, 0, -1 for >= 0 after it.
    const bool bTestBeforeStep = InstDominates(psState, psTestInst, psUpdate);
    switch (psParams->eTestOp) {
    // True means the counter has reached zero, so the true edge has to leave and the in-loop
    // successor must be number 1.
    case INTHW_TEST_EQZ:
        if (uInLoopSucc != 1 || !bTestBeforeStep)
            return;
        break;
    // Taken as unsigned, greater than zero is the same as not zero, so this is the zero test with
    // its edges exchanged.
    case INTHW_TEST_GTZ:
        if (psParams->eResultFormat != INTHW_FORMAT_U32 || uInLoopSucc != 0 || !bTestBeforeStep)
            return;
        break;
    // This is the form ConvertLoopToCountdown prepares: a signed test of the stepped value, with
    // the true edge going round again.
    default:
        if (psParams->eResultFormat != INTHW_FORMAT_S32 || uInLoopSucc != 0 || bTestBeforeStep)
            return;
        break;
    }

    CODEBLOCK *psInLoop = psBlock->asSuccs[uInLoopSucc].psDest;
    CODEBLOCK *psOutOfLoop = psBlock->asSuccs[1 - uInLoopSucc].psDest;
    ARG sBranchCounter;
    bool bRemoveUpdate = false;
    // Taking over the program's own counter costs no extra register, but demands that nobody
    // notices the step moving, that nothing reads the value outside the loop and that the
    // register's slot is valid.
    if (!CounterAccessInterferes(psState, psBlock, psLoopHeader, &sCounter, psTestInst, psUpdate,
                                 psInLoop) &&
        CounterUsedOnlyInLoop(psState, &sCounter, psLoopHeader) &&
        IsRegisterSlotValid(psState, sCounter.uNumber)) {
        /* The branch steps the counter itself. */
        QLU_ASSERT(psState,
                   psUpdate->uDestCount == 1 || (psUpdate->uDestCount == 3 &&
                                                 (psUpdate->apsDestDbgData == NULL ||
                                                  (ListIsEmpty(&psUpdate->apsDestDbgData[1]) &&
                                                   ListIsEmpty(&psUpdate->apsDestDbgData[2])))));
        sBranchCounter = sCounter;
        bRemoveUpdate = true;
    } else {
        /* A counter of the branch's own, started from the same uniform value. */
        const ARG *psInitArg =
            psUpdate != psTestInst ? CounterInitialValue(psState, &sCounter, psPreheader) : NULL;
        // The last point at which the conversion can be refused; nothing has been modified yet.
        if (psInitArg == NULL)
            return;
        sBranchCounter = MakeNewUniformTempArg(psState);
        SetArgRegisterSlotValid(&sBranchCounter, true);
        INST *psInit = CreateMoveInst(psState, &sBranchCounter, psInitArg, NULL);
        AppendInst(psState, psPreheader, psInit);
    }
    QLU_ASSERT(psState, sBranchCounter.uType == QLU_REGTYPE_TEMP);
    VREGISTER *psCounterReg = GetVRegister(psState, QLU_REGTYPE_TEMP, sBranchCounter.uNumber);
    QLU_ASSERT(psState, IsRegisterSlotValid(psState, sBranchCounter.uNumber) && psCounterReg);

    // The old condition's data is released before the BRLT fields are filled in, since both are
    // held in psBlock->u. The in-loop block becomes successor 0 whichever edge it was on before.
    ReleaseBlockTypeData(psState, psBlock);
    SetBlockSuccessors(psState, psBlock, 2, psInLoop, psOutOfLoop);
    psBlock->eType = CBTYPE_BRLT;
    BLOCK_BRLT *psBrlt = &psBlock->u.sBRLT;
    // The branch both reads and writes the counter, so it needs a use record and a definition
    // record. Without them, walks over the register's chain would miss the step now hidden in the
    // block.
    UseDefInitRecord(&psBrlt->sSourceUse, psBlock, USE_TYPE_BRLT, QLU_UNDEF);
    UseDefInitRecord(&psBrlt->sDestDef, psBlock, DEF_TYPE_BLOCK, QLU_UNDEF);
    psBrlt->sSource = sBranchCounter;
    psBrlt->sDest = sBranchCounter;
    UseDefAddToArgRegister(psState, &psBrlt->sSource, &psBrlt->sSourceUse);
    UseDefAddToArgRegister(psState, &psBrlt->sDest, &psBrlt->sDestDef);
    psCounterReg->sValidHwRegisterMask = 1u << VREG_SLOT_VALID_BIT;
    psBlock->bStatic = 1;
    // Marks the graph as changed before the UpdateDominators call at the end of this function.
    psBlock->psOwner->bStructureChanged = true;
    psBlock->psOwner->bDominatorsChanged = true;

    if (bRemoveUpdate) {
        // The definition is detached from its source before the instruction that holds it is
        // freed.
        ClearDestSrcDefSet(psState, psUpdate, 0);
        RemoveAndFreeInst(psState, psUpdate);
    }
    // When test and update are one instruction it has already been freed above, and this check
    // prevents freeing it twice.
    if (psTestInst != psUpdate)
        RemoveAndFreeInst(psState, psTestInst);
    if (psMovPred != NULL)
        RemoveAndFreeInst(psState, psMovPred);
    *(bool *)pvChanged = true;
    // The caller goes straight on to the next block in its list, whose InLoop and dominance
    // queries need trees that match the rewritten graph.
    UpdateDominators(psState, psBlock->psOwner);
    ComputeLoopInfo(psState, psBlock->psOwner);
}

void ConvertLoopBranches(COMPILER_STATE *psState)
{
    // Offers each block of each function to ConvertBlockToBRLT, which turns away those that do not
    // end a suitable loop. Dominators and loops are computed before the first block, and each
    // successful conversion refreshes them, so later blocks see current information.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        UpdateDominators(psState, &psFunc->sCfg);
        ComputeLoopInfo(psState, &psFunc->sCfg);
        std::vector<CODEBLOCK *> apsBlocks;
        ForEachBlockInCFG(psState, &psFunc->sCfg, NULL, CollectBlock, false, &apsBlocks);
        bool bChanged = false;
        for (CODEBLOCK *psBlock : apsBlocks)
            ConvertBlockToBRLT(psState, psBlock, &bChanged);
    }
}
