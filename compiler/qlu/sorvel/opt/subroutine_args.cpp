/*
 * Subroutine argument passes: constant inputs are folded into the
 * subroutine, and calls are lowered to moves for register allocation.
 *
 * An input can go when every call passes the same value and the subroutine
 * can read that value itself: a constant, an undefined value, or a
 * temporary defined by the main function or a program input (so it is
 * available wherever the subroutine runs).
 */
#include "opt/subroutine_args.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "usedef.h"

/* Whether the subroutine can read argument psArg of its call itself. */
static bool IsPropagatableArg(COMPILER_STATE *psState, INST *psCall, const ARG *psArg)
{
    // Predicates are turned away before the switch looks at the type. So is an argument that
    // IsNonSSAArg reports, because the temporary case below relies on a use-def chain with a
    // single definition.
    if (psArg->uType == QLU_REGTYPE_PREDICATE || IsNonSSAArg(psState, psCall, psArg))
        return false;
    switch (psArg->uType) {
    case QLU_REGTYPE_SPECIAL_CONSTANT:
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_UNINITIALIZED:
        return true;
    case QLU_REGTYPE_TEMP: {
        USEDEF_CHAIN *psUseDef = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
        QLU_ASSERT(psState, psUseDef != NULL);
        const USEDEF *psDef = psUseDef->psDef;
        // A temporary with no definition holds no particular value, so reading it inside the
        // subroutine is as good as reading it at the call. A fixed-register definition is accepted
        // as well.
        if (psDef == NULL || psDef->eType == DEF_TYPE_FIXEDREG)
            return true;
        if (psDef->eType != DEF_TYPE_INST)
            return false;
        const INST *psDefInst = UseDefGetInst(psDef);
        // A definition that is in no block, or that belongs to a function other than the main one,
        // is refused, since it need not have run before each call of this subroutine.
        return psDefInst->psBlock != NULL &&
               psDefInst->psBlock->psOwner->psFunc == GetProgramFunction(psState, PROGRAM_MAIN);
    }
    default:
        return false;
    }
}

// The first call site supplies the candidate values and the remaining calls can only strike
// candidates out. For three inputs passed as (5, r1, 7) and then (5, r2, 7), the flags go from
// 1,1,1 to 1,0,1 when r1 is propagatable, so the first and third inputs are folded. The caller
// guarantees at least one call site and one input.
static void PropagateConstantInputsOfFunction(COMPILER_STATE *psState, FUNC *psFunc)
{
    INST *psFirstCall = psFunc->psCallSiteHead;
    uint32_t uNumInputs = psFunc->sIn.uCount;
    uint8_t *abCandidate = static_cast<uint8_t *>(PoolAlloc(psState, uNumInputs));
    bool bAny = false;
    for (uint32_t uIn = 0; uIn < uNumInputs; uIn++) {
        abCandidate[uIn] = IsPropagatableArg(psState, psFirstCall, &psFirstCall->asArg[uIn]);
        bAny |= abCandidate[uIn] != 0;
    }
    for (INST *psCall = psFirstCall->u.psCall->psNextCallSite; psCall != NULL && bAny;
         psCall = psCall->u.psCall->psNextCallSite) {
        // The flag is recomputed for each call, so the outer loop ends as soon as no candidate is
        // left.
        bAny = false;
        for (uint32_t uIn = 0; uIn < uNumInputs; uIn++) {
            if (abCandidate[uIn] && !EqualArgs(&psCall->asArg[uIn], &psFirstCall->asArg[uIn]))
                abCandidate[uIn] = false;
            bAny |= abCandidate[uIn] != 0;
        }
    }
    if (bAny) {
        CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
        INST *psFirst = GetFirstInst(psEntry);
        for (uint32_t uIn = 0; uIn < uNumInputs; uIn++) {
            if (!abCandidate[uIn])
                continue;
            // The entry and the argument are copied because the code below drops the input's
            // records and rewrites registers while still needing both.
            const FUNC_INOUT_ENTRY sFuncIn = psFunc->sIn.asArray[uIn];
            ARG sValue = psFirstCall->asArg[uIn];
            // The input's own definition record goes first. What stays on the chain is then the
            // readers, and an empty chain means there is nothing to rewrite.
            DropFuncInputUseDef(psState, psFunc, uIn);
            USEDEF_CHAIN *psChain = UseDefGetChain(psState, sFuncIn.uType, sFuncIn.uNumber);
            if (psChain == NULL || psChain->uUseDefCount == 0)
                continue;
            ARG sInput = MakeArg(psState, sFuncIn.uType, sFuncIn.uNumber);
            if (UseDefCanReplaceRegister(psState, &sInput, &sValue)) {
                UseDefChainReplaceAll(psState, &psFirstCall->sSrcPosition, psChain, &sValue, NULL);
            } else {
                if (sFuncIn.uType != QLU_REGTYPE_TEMP)
                    QLU_ASSERT(psState, sFuncIn.uType == QLU_REGTYPE_PREDICATE);
                // Where the value cannot stand in for the register directly, a move at the
                // subroutine's entry defines the former input register, and its readers stay as
                // they are. psFirst was fetched before the loop, so these moves go in front of the
                // original first instruction.
                EmitInst1Src(psState, psEntry, NULL, psFirst,
                             sFuncIn.uType == QLU_REGTYPE_TEMP ? IMOV : IMOVPRED, &sInput, &sValue);
            }
        }
        /* The records of the removed inputs are dropped already. */
        RemoveFunctionArgs(psState, psFunc, true, abCandidate);
    }
    PoolFree(psState, &abCandidate, uNumInputs);
}

void PropagateConstantFunctionInputs(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        // A function without call sites is skipped because there would be no first call to take
        // values from.
        if (psFunc->psCallSiteHead != NULL && psFunc->sIn.uCount > 0)
            PropagateConstantInputsOfFunction(psState, psFunc);
    }
}

void LowerCallToMoves(COMPILER_STATE *psState, INST *psCall, void *)
{
    QLU_ASSERT(psState, psCall->eOpcode == ICALL);
    FUNC *psTarget = psCall->u.psCall->psTarget;
    // Arguments and destinations are matched to the subroutine's inputs and outputs purely by
    // position, so the counts must agree.
    QLU_ASSERT(psState, psCall->uArgumentCount == psTarget->sIn.uCount);
    QLU_ASSERT(psState, psCall->uDestCount == psTarget->sOut.uCount);
    CODEBLOCK *psCallBlock = psCall->psBlock;

    if (psCall->uDestCount > 0) {
        // The call moves into a new block in front and its old block receives the output moves.
        // Anything else in the old block would end up after the call and before those moves, so
        // the call is expected to be alone there.
        CODEBLOCK *psNewCallBlock = InsertEmptyBlockBefore(psState, psCallBlock);
        RemoveInstFromBlock(psState, psCallBlock, psCall);
        AppendInst(psState, psNewCallBlock, psCall);
        for (uint32_t uOut = 0; uOut < psTarget->sOut.uCount; uOut++) {
            const FUNC_INOUT_ENTRY *psOut = &psTarget->sOut.asArray[uOut];
            INST *psMove = AllocInst(psState, psCall);
            SetOpcode(psState, psMove, psOut->uType == QLU_REGTYPE_PREDICATE ? IMOVPRED : IMOV);
            psMove->sSrcPosition = psCall->sSrcPosition;
            // The call's destination is handed over to the move, which reads the subroutine's own
            // output register instead. This has to happen before the destination count is cleared
            // below.
            MoveDest(psState, psMove, 0, psCall, uOut);
            SetSrc(psState, psMove, 0, psOut->uType, psOut->uNumber);
            AppendInst(psState, psCallBlock, psMove);
        }
    }
    if (psTarget->sIn.uCount > 0) {
        // The call's block is read again here because the output step may have moved the call. The
        // final order is argument moves, call, output moves.
        CODEBLOCK *psArgBlock = InsertEmptyBlockBefore(psState, psCall->psBlock);
        for (uint32_t uIn = 0; uIn < psTarget->sIn.uCount; uIn++) {
            const FUNC_INOUT_ENTRY *psIn = &psTarget->sIn.asArray[uIn];
            ARG sDest = MakeArg(psState, psIn->uType, psIn->uNumber);
            EmitSrcBankMove(psState, psArgBlock, psCall, NULL, &sDest, &psCall->asArg[uIn]);
        }
    }
    // The values now travel in the subroutine's own input and output registers, so the call keeps
    // no operands.
    SetDestCount(psState, psCall, 0);
    SetArgumentCount(psState, psCall, 0);
}

bool SetBlockUniformPredCallback(COMPILER_STATE *, CODEBLOCK *psBlock)
{
    psBlock->bUniformPred = true;
    return true;
}
