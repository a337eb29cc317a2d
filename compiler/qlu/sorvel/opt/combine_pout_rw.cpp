/*
 * The accumulation buffer's bindings before register allocation. The output binding names the
 * temporaries that must hold the buffer's values at the end, the input binding those that hold
 * them at the start; both sit on the same hardware registers. An output value that is not
 * written straight into its register by a pixel-output write gets one at the end of the
 * program, an input value that is still read after its register was written is copied out first,
 * outputs that pass their input through are written again at the end where the caller's render
 * targets need it, the single-register writes and reads of a register pair become one write or
 * read where they can, the last write is marked, and writes of registers that are not
 * pixel-output registers become moves.
 *
 * Before any of that, whether the program reads the accumulation buffer at all is recorded.
 *
 * Without a register-group index (the groups are not tracked yet) a binding position is cut
 * loose on its own; with one, the whole run of the group inside the binding moves together.
 */
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/liveset.h"
#include "opt/optpasses.h"
#include "opt/pixel_output_services.h"
#include "opt/psb.h"
#include "opt/reggroup.h"
#include "usedef.h"

#include <vector>

namespace {

/* Any register number a destination of an output instruction may be asked to write. */
const uint32_t POUT_TEST_REG_NUMBER = 4u;

bool HasPredicate(const INST *psInst)
{
    return psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY;
}

/* Whether the main program's first part runs after the feedback point in psBlock. */
bool IsAfterFeedbackPoint(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    CODEBLOCK *psPre = psState->psPreFeedbackBlock;
    if (psPre == NULL)
        return true;
    QLU_ASSERT(psState, psState->psPreFeedbackBlock->uNumSuccs == 1);
    return Dominates(psState, psPre->asSuccs[0].psDest, psBlock);
}

/* The binding position's register and its use-def chain. */
USEDEF_CHAIN *BindingChain(COMPILER_STATE *psState, const FIXED_REG *psBinding, uint32_t uReg)
{
    return UseDefGetChain(psState, psBinding->uVRegType, psBinding->auVRegNum[uReg]);
}

/* Whether output position uOutReg is written by an instruction of psBlock (before psInst when
 * given). */
bool IsOutputWrittenBefore(COMPILER_STATE *psState, const FIXED_REG *psAccBufOut,
                           CODEBLOCK *psBlock, INST *psInst, uint32_t uOutReg)
{
    USEDEF_CHAIN *psChain = BindingChain(psState, psAccBufOut, uOutReg);
    const USEDEF *psOutDef = psChain != NULL ? UseDefChainDefinition(psChain) : NULL;
    if (psOutDef == NULL)
        return false;
    if (psOutDef->eType == DEF_TYPE_FIXEDREG) {
        QLU_ASSERT(psState,
                   psOutDef->u.psFixedReg == psState->sShader.psPS->psInAccumBufferFixedReg);
        QLU_ASSERT(psState, psOutDef->uLocation == uOutReg);
        return false;
    }
    QLU_ASSERT(psState, psOutDef->eType == DEF_TYPE_INST);
    INST *psDefInst = psOutDef->u.psInst;
    if (psDefInst->psBlock != psBlock)
        return false;
    return psInst == NULL || InstIsBefore(psState, psDefInst, psInst);
}

/* The binding position takes a new virtual register. */
void SetFixedRegVReg(COMPILER_STATE *psState, FIXED_REG *psBinding, uint32_t uReg, bool bInput,
                     uint32_t uNewReg)
{
    if (bInput)
        UseDefDropFixedRegDef(psState, psBinding, uReg);
    else
        UseDefDropFixedRegUse(psState, psBinding, uReg);
    psBinding->auVRegNum[uReg] = uNewReg;
    if (bInput)
        UseDefAddFixedRegDef(psState, psBinding, uReg);
    else
        UseDefAddFixedRegUse(psState, psBinding, uReg);
}

/* The first and last binding positions that move with position uReg. */
void GetBindingRun(COMPILER_STATE *psState, FIXED_REG *psBinding, uint32_t uReg, uint32_t *puFirst,
                   uint32_t *puLast)
{
    *puFirst = *puLast = uReg;
    if (psState->psRegisterGroups == NULL)
        return;
    REGISTER_GROUP *psBaseGroup = FindRegisterGroup(psState, psBinding->auVRegNum[uReg]);
    QLU_ASSERT(psState, psBaseGroup != NULL);
    for (REGISTER_GROUP *psNode = psBaseGroup->psPrev; psNode != NULL && *puFirst > 0;
         psNode = psNode->psPrev)
        (*puFirst)--;
    for (REGISTER_GROUP *psNode = psBaseGroup->psNext;
         psNode != NULL && *puLast + 1 < psBinding->uConsecutiveRegsCount; psNode = psNode->psNext)
        (*puLast)++;
}

/* V's group loses its binding and is cut out of the run's neighbours; T's group takes it. */
void MoveGroupBinding(COMPILER_STATE *psState, FIXED_REG *psBinding, uint32_t uReg, bool bFirst,
                      bool bLast, uint32_t uOldReg, uint32_t uNewReg)
{
    if (psState->psRegisterGroups == NULL)
        return;
    REGISTER_GROUP *psOldGroup = FindRegisterGroup(psState, uOldReg);
    QLU_ASSERT(psState, psOldGroup && psOldGroup->psFixedReg);
    QLU_ASSERT(psState, EqualArgs(&psOldGroup->psFixedReg->sPReg, &psBinding->sPReg));
    QLU_ASSERT(psState, psOldGroup->uFixedRegOffset == uReg);
    psOldGroup->psFixedReg = NULL;
    psOldGroup->uFixedRegOffset = QLU_UNDEF;
    if (bFirst && psOldGroup->psPrev != NULL)
        SplitRegisterGroup(psState, psOldGroup->psPrev);
    if (bLast && psOldGroup->psNext != NULL)
        SplitRegisterGroup(psState, psOldGroup);
    REGISTER_GROUP *psNewAccBufGroup = FindOrCreateRegisterGroup(psState, uNewReg);
    QLU_ASSERT(psState, psNewAccBufGroup->psFixedReg == NULL);
    psNewAccBufGroup->psFixedReg = psBinding;
    psNewAccBufGroup->uFixedRegOffset = uReg;
}

/* Every pixel-output write or read of the register as its source 0 becomes a plain move. */
void WritesOfRegisterToMoves(COMPILER_STATE *psState, uint32_t uReg)
{
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uReg);
    if (psChain == NULL)
        return;
    std::vector<INST *> apsInsts;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse))
        if (psUse->eType == USE_TYPE_SRC && psUse->uLocation == 0 &&
            (psUse->u.psInst->eOpcode == IPOUTWRITE || psUse->u.psInst->eOpcode == IOPCODE_3))
            apsInsts.push_back(psUse->u.psInst);
    for (INST *psInst : apsInsts) {
        SetDestCount(psState, psInst, 1);
        SetArgumentCount(psState, psInst, 1);
        SetOpcode(psState, psInst, IMOV);
    }
}

void DecoupleAccumBufferRegister(COMPILER_STATE *psState, uint32_t uReg, bool bInput,
                                 const CFG_POINT *psPoint)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    FIXED_REG *psAccBuf = bInput ? psPS->psInAccumBufferFixedReg : psPS->psOutAccumBufferFixedReg;
    FIXED_REG *psAccBufOut = psPS->psOutAccumBufferFixedReg;
    uint32_t uFirst, uLast;
    GetBindingRun(psState, psAccBuf, uReg, &uFirst, &uLast);
    for (uint32_t uPos = uFirst; uPos <= uLast; uPos++) {
        uint32_t uOldReg = psAccBuf->auVRegNum[uPos];
        ARG sOld = MakeArg(psState, QLU_REGTYPE_TEMP, uOldReg);
        ARG sNew = MakeNewTempArg(psState);
        if (bInput) {
            USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uOldReg);
            std::vector<USEDEF *> apsBlendUses;
            for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
                 psUse = UseDefChainNext(psUse))
                if (psUse->eType == USE_TYPE_SRC && psUse->u.psInst->eOpcode == IPSB_BLEND &&
                    (psUse->uLocation == PSB_BLEND_ARG_POUT ||
                     psUse->uLocation == PSB_BLEND_ARG_POUT + 1))
                    apsBlendUses.push_back(psUse);
            for (USEDEF *psUse : apsBlendUses)
                UseDefReplaceRegister(psState, psUse, &sNew);
        }
        MoveGroupBinding(psState, psAccBuf, uPos, uPos == uFirst, uPos == uLast, uOldReg,
                         sNew.uNumber);
        WritesOfRegisterToMoves(psState, uOldReg);
        SetFixedRegVReg(psState, psAccBuf, uPos, bInput, sNew.uNumber);
        if (bInput) {
            if (psAccBufOut != NULL && uPos < psAccBufOut->uConsecutiveRegsCount &&
                psAccBufOut->auVRegNum[uPos] == uOldReg) {
                SetFixedRegVReg(psState, psAccBufOut, uPos, false, sNew.uNumber);
                continue;
            }
            INST *psCopy = AllocInst(psState, NULL);
            SetOpcode(psState, psCopy, IOPCODE_3);
            SetDestFromArg(psState, psCopy, 0, &sOld);
            SetSrcFromArg(psState, psCopy, 0, &sNew);
            InsertInstAtCFGPoint(psState, psPoint, psCopy);
        } else {
            INST *psWrite = AllocInst(psState, NULL);
            SetOpcode(psState, psWrite, IPOUTWRITE);
            SetDestFromArg(psState, psWrite, 0, &sNew);
            SetSrcFromArg(psState, psWrite, 0, &sOld);
            InsertInstAfterCFGPoint(psState, psPoint, psWrite);
        }
    }
}

/* The end of the exit block of the main program's first part. */
CFG_POINT MainExitPoint(COMPILER_STATE *psState)
{
    CFG_POINT sPoint = {};
    sPoint.psBlock = psState->psMainFirstFragment->sCfg.psExit;
    sPoint.eType = CFG_POINT_TYPE_END;
    return sPoint;
}

/* Whether an output value's instruction can write the output register itself. */
bool CanWriteOutputDirectly(COMPILER_STATE *psState, const USEDEF *psDef)
{
    INST *psDefInst = psDef->u.psInst;
    if (HasPredicate(psDefInst))
        return false;
    if (GetLoopNestingDepth(psState, psDefInst->psBlock) != 0)
        return false;
    if ((psState->uFlags & QLU_FLAGS_HAS_FEEDBACK) != 0 &&
        !IsAfterFeedbackPoint(psState, psDefInst->psBlock))
        return false;
    if (psDefInst->eOpcode == ICALL || psDefInst->eOpcode == IPHI)
        return false;
    return CanUseDest(psState, psDefInst, psDef->uLocation, QLU_REGTYPE_TEMP,
                      QLU_REGTYPE_PIXEL_OUTPUT, POUT_TEST_REG_NUMBER);
}

/* Whether anything but the writes of the outputs reads the register. */
bool HasOutputReaders(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain)
{
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (UseDefIsDef(psUse) || psUse->eType == USE_TYPE_FIXEDREG)
            continue;
        if (psUse->eType == USE_TYPE_OLDDEST)
            return true;
        QLU_ASSERT(psState, psUse->eType == USE_TYPE_SRC);
        INST *psInst = psUse->u.psInst;
        if (psInst->eOpcode == IPSB_BLEND && psUse->uLocation == PSB_BLEND_ARG_POUT_OUTDEP)
            continue;
        if (psInst->eOpcode == IPOUTWRITE && psUse->uLocation <= 1)
            continue;
        return true;
    }
    return false;
}

void ValidateOutputs(COMPILER_STATE *psState, FIXED_REG *psAccBufOut)
{
    for (uint32_t uReg = 0; uReg < psAccBufOut->uConsecutiveRegsCount; uReg++) {
        USEDEF_CHAIN *psReg = BindingChain(psState, psAccBufOut, uReg);
        QLU_ASSERT(psState, psReg != NULL);
        const USEDEF *psDef = UseDefChainDefinition(psReg);
        if (psDef != NULL && psDef->eType == DEF_TYPE_FIXEDREG &&
            psDef->u.psFixedReg == psState->sShader.psPS->psInAccumBufferFixedReg)
            continue;
        /* A value the program never defines (it reads an output it never wrote) has no write
         * to keep apart from the input. */
        if (psDef == NULL)
            continue;
        QLU_ASSERT(psState, psDef->eType == DEF_TYPE_INST);
        QLU_ASSERT(psState, psDef->u.psInst != NULL);
        if (CanWriteOutputDirectly(psState, psDef) && !HasOutputReaders(psState, psReg))
            continue;
        CFG_POINT sEnd = MainExitPoint(psState);
        DecoupleAccumBufferRegister(psState, uReg, false, &sEnd);
    }
}

/*
 * Whether the outputs that pass their input through are written again at the end: the caller's
 * render-target description asks for it, or some output is computed and fast clears are allowed.
 */
bool RewritesPassThroughOutputs(COMPILER_STATE *psState, const FIXED_REG *psAccBufOut)
{
    if ((psState->uCompilerFlags2 & UF2_MRT_SETUP) == 0)
        return false;
    const UNIFLEX_RENDER_TARGET_SETUP *psMRT = psState->psSAOffsets->psMRTSetup;
    if (psMRT != NULL && psMRT->bFlag)
        return true;
    if ((psState->uCompilerFlags2 & UF2_NO_FAST_CLEARS) != 0)
        return false;
    for (uint32_t uReg = 0; uReg < psAccBufOut->uConsecutiveRegsCount; uReg++) {
        const USEDEF *psDef = UseDefChainDefinition(BindingChain(psState, psAccBufOut, uReg));
        if (psDef != NULL && psDef->eType == DEF_TYPE_INST)
            return true;
    }
    return false;
}

/*
 * Each output that passes its input through unchanged gets a register of its own, written at the
 * end of the program from a copy of the input made at its start.
 */
void WritePassThroughOutputs(COMPILER_STATE *psState, FIXED_REG *psAccBufIn, FIXED_REG *psAccBufOut)
{
    CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
    INST *psFirstBefore = GetFirstInst(psEntry);
    CFG_POINT sEnd = MainExitPoint(psState);
    for (uint32_t uReg = 0; uReg < psAccBufOut->uConsecutiveRegsCount; uReg++) {
        const USEDEF *psDef = UseDefChainDefinition(BindingChain(psState, psAccBufOut, uReg));
        if (GetFixedRegChanMask(psAccBufOut, uReg) == 0 || psDef == NULL ||
            psDef->eType == DEF_TYPE_INST)
            continue;
        QLU_ASSERT(psState, psDef->eType == DEF_TYPE_FIXEDREG);
        QLU_ASSERT(psState, psDef->u.psFixedReg == psAccBufIn);
        QLU_ASSERT(psState, psDef->uLocation == uReg);

        ARG sIn = MakeArg(psState, QLU_REGTYPE_TEMP, psAccBufOut->auVRegNum[uReg]);
        ARG sCopy = MakeNewTempArg(psState), sNewOut = MakeNewTempArg(psState);
        INST *psRead = AllocInst(psState, NULL);
        SetOpcode(psState, psRead, IOPCODE_3);
        SetDestFromArg(psState, psRead, 0, &sCopy);
        SetSrcFromArg(psState, psRead, 0, &sIn);
        InsertInstBefore(psState, psEntry, psRead, psFirstBefore);
        INST *psWrite = AllocInst(psState, NULL);
        SetOpcode(psState, psWrite, IPOUTWRITE);
        SetDestFromArg(psState, psWrite, 0, &sNewOut);
        SetSrcFromArg(psState, psWrite, 0, &sCopy);
        InsertInstAfterCFGPoint(psState, &sEnd, psWrite);

        SetFixedRegVReg(psState, psAccBufOut, uReg, false, sNewOut.uNumber);
        if (psState->psRegisterGroups != NULL) {
            REGISTER_GROUP *psGroup = FindOrCreateRegisterGroup(psState, sNewOut.uNumber);
            psGroup->psFixedReg = psAccBufOut;
            psGroup->uFixedRegOffset = uReg;
        }
        const VREGISTER *psRegister =
            RestrictValidHwRegMask(psState, &sNewOut, 1u << psAccBufOut->sPReg.uType);
        QLU_ASSERT(psState, psRegister != NULL);
    }
}

/* Whether the value of input position uReg is read after output position uReg was written. */
bool InputReadAfterOutputWrite(COMPILER_STATE *psState, const FIXED_REG *psAccBufOut,
                               const USEDEF_CHAIN *psChain, uint32_t uReg)
{
    std::vector<CODEBLOCK *> apsWork;
    std::vector<bool> abVisited;
    auto Push = [&](CODEBLOCK *psBlock) {
        for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
            CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
            if (psPred->uGlobalIdx >= abVisited.size())
                abVisited.resize(psPred->uGlobalIdx + 1, false);
            if (abVisited[psPred->uGlobalIdx])
                continue;
            abVisited[psPred->uGlobalIdx] = true;
            apsWork.push_back(psPred);
        }
    };
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse->eType == USE_TYPE_FIXEDREG || psUse->eType == DEF_TYPE_FIXEDREG)
            continue;
        QLU_ASSERT(psState,
                   psUse->eType == DEF_TYPE_INST || (psUse->eType >= USE_TYPE_FIRSTINSTUSE &&
                                                     psUse->eType <= USE_TYPE_LASTINSTUSE));
        INST *psInst = psUse->u.psInst;
        if (psUse->eType == USE_TYPE_SRC &&
            GetLiveChansInArg(psState, psInst, psUse->uLocation) == 0)
            continue;
        if (IsOutputWrittenBefore(psState, psAccBufOut, psInst->psBlock, psInst, uReg))
            return true;
        Push(psInst->psBlock);
    }
    while (!apsWork.empty()) {
        CODEBLOCK *psBlock = apsWork.back();
        apsWork.pop_back();
        if (IsOutputWrittenBefore(psState, psAccBufOut, psBlock, NULL, uReg))
            return true;
        Push(psBlock);
    }
    return false;
}

void ValidateInputs(COMPILER_STATE *psState, FIXED_REG *psAccBufIn, FIXED_REG *psAccBufOut)
{
    for (uint32_t uReg = 0; uReg < psAccBufIn->uConsecutiveRegsCount; uReg++) {
        USEDEF_CHAIN *psChain = BindingChain(psState, psAccBufIn, uReg);
        if (psChain == NULL || !InputReadAfterOutputWrite(psState, psAccBufOut, psChain, uReg))
            continue;
        /* The copy goes where it comes before every read and every output write. */
        CFG_POINT sPoint = MainExitPoint(psState);
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (psUse->eType == USE_TYPE_FIXEDREG || psUse->eType == DEF_TYPE_FIXEDREG)
                continue;
            CFG_POINT sUse;
            GetUseCFGPoint(psState, psUse, &sUse);
            NearestCommonDominatingPoint(psState, &sPoint, &sPoint, &sUse, false);
        }
        for (uint32_t uOut = 0; uOut < psAccBufOut->uConsecutiveRegsCount; uOut++) {
            USEDEF_CHAIN *psOut = BindingChain(psState, psAccBufOut, uOut);
            const USEDEF *psOutDef = psOut != NULL ? UseDefChainDefinition(psOut) : NULL;
            if (psOutDef == NULL || psOutDef->eType != DEF_TYPE_INST)
                continue;
            /* Before the write: after it the register holds the output, not the input. */
            CFG_POINT sWrite = {};
            sWrite.psBlock = psOutDef->u.psInst->psBlock;
            sWrite.psInst = psOutDef->u.psInst;
            sWrite.eType = CFG_POINT_TYPE_MIDDLE;
            sWrite.uSubPos = CFG_POINT_SUBPOS_SOURCES;
            NearestCommonDominatingPoint(psState, &sPoint, &sPoint, &sWrite, false);
        }
        DecoupleAccumBufferRegister(psState, uReg, true, &sPoint);
    }
}

/* The pixel-output write that defines binding position uReg, or none. */
INST *GetOutputWrite(COMPILER_STATE *psState, const FIXED_REG *psAccBufOut, uint32_t uReg)
{
    USEDEF_CHAIN *psChain = BindingChain(psState, psAccBufOut, uReg);
    const USEDEF *psDef = psChain != NULL ? UseDefChainDefinition(psChain) : NULL;
    if (psDef == NULL || psDef->eType != DEF_TYPE_INST || psDef->u.psInst->eOpcode != IPOUTWRITE)
        return NULL;
    INST *psWrite = psDef->u.psInst;
    QLU_ASSERT(psState, !psWrite->u.psPOutWrite->bLast);
    QLU_ASSERT(psState, psWrite->uDestCount == 1);
    QLU_ASSERT(psState, GetArgumentCount(psWrite) == 1 ||
                            psWrite->asArg[1].uType == QLU_REGTYPE_UNUSEDSOURCE);
    QLU_ASSERT(psState, !HasPredicate(psWrite));
    return psWrite;
}

/*
 * Writes of the two registers of a pair become one write of both, where the earlier can move to
 * the later and the two values can take consecutive registers. Only the register-group index can
 * promise consecutive registers; without it every write stays single.
 */
void CombineWritePairs(COMPILER_STATE *psState, FIXED_REG *psAccBufIn, FIXED_REG *psAccBufOut)
{
    if (psState->psRegisterGroups == NULL)
        return;
    for (uint32_t uBase = 0; uBase + 1 < psAccBufOut->uConsecutiveRegsCount; uBase += 2) {
        INST *apsWrite[2] = {GetOutputWrite(psState, psAccBufOut, uBase),
                             GetOutputWrite(psState, psAccBufOut, uBase + 1)};
        if (apsWrite[0] == NULL || apsWrite[1] == NULL ||
            apsWrite[0]->psBlock != apsWrite[1]->psBlock)
            continue;
        QLU_ASSERT(psState, apsWrite[0] != apsWrite[1]);
        uint32_t uEarlier = InstIsBefore(psState, apsWrite[0], apsWrite[1]) ? 0u : 1u;
        INST *psEarlier = apsWrite[uEarlier], *psLater = apsWrite[1u - uEarlier];
        CFG_POINT sPoint = GetFoldPosition(psState, psEarlier, psLater);
        if (sPoint.eType == CFG_POINT_TYPE_NONE)
            continue;
        if (psAccBufIn != NULL) {
            POUT_INST_PAIR sPair = {psEarlier, uEarlier, psLater, 1u - uEarlier};
            if (IsPOutPairBlocked(psState, psAccBufIn, uBase, &sPair, sPoint.psBlock, sPoint.eType,
                                  sPoint.psInst, false))
                continue;
        }
        const ARG asSrc[2] = {apsWrite[0]->asArg[0], apsWrite[1]->asArg[0]};
        if (!RegistersAreConsecutive(psState, &asSrc[0], &asSrc[1], REG_GROUP_PRI_MANDATORY))
            continue;
        const ARG asDest[2] = {apsWrite[0]->asDest[0], apsWrite[1]->asDest[0]};
        std::vector<ARG> asExtra;
        for (INST *psWrite : {psEarlier, psLater})
            for (uint32_t uArg = 2; uArg < GetArgumentCount(psWrite); uArg++)
                asExtra.push_back(psWrite->asArg[uArg]);
        MoveInstToPoint(psState, psEarlier, &sPoint);
        RemoveAndFreeInst(psState, psLater);
        SetDestCount(psState, psEarlier, 2);
        SetArgumentCount(psState, psEarlier, 2 + (uint32_t)asExtra.size());
        for (uint32_t uReg = 0; uReg < 2; uReg++) {
            SetDestFromArg(psState, psEarlier, uReg, &asDest[uReg]);
            SetSrcFromArg(psState, psEarlier, uReg, &asSrc[uReg]);
        }
        for (uint32_t uExtra = 0; uExtra < asExtra.size(); uExtra++)
            SetSrcFromArg(psState, psEarlier, 2 + uExtra, &asExtra[uExtra]);
        RequireConsecutiveRegisters(psState, &asSrc[0], &asSrc[1], REG_GROUP_PRI_MANDATORY);
    }
}

/* Whether the two reads can become one read of both registers; on success *psPoint is where. */
bool CanCombineReads(COMPILER_STATE *psState, const FIXED_REG *psAccBufOut, uint32_t uBase,
                     INST *apsRead[2], CFG_POINT *psPoint)
{
    if (apsRead[0]->psBlock != apsRead[1]->psBlock || !EqualPredicates(apsRead[0], apsRead[1]))
        return false;
    QLU_ASSERT(psState, apsRead[0] != apsRead[1]);
    uint32_t uEarlier = InstIsBefore(psState, apsRead[0], apsRead[1]) ? 0u : 1u;
    INST *psEarlier = apsRead[uEarlier], *psLater = apsRead[1u - uEarlier];
    *psPoint = GetFoldPosition(psState, psEarlier, psLater);
    if (psPoint->eType == CFG_POINT_TYPE_NONE)
        return false;
    if (psAccBufOut != NULL && uBase + 1 < psAccBufOut->uConsecutiveRegsCount) {
        POUT_INST_PAIR sPair = {psEarlier, uEarlier, psLater, 1u - uEarlier};
        if (IsPOutPairBlocked(psState, psAccBufOut, uBase, &sPair, psPoint->psBlock, psPoint->eType,
                              psPoint->psInst, true))
            return false;
    }
    return RegistersAreConsecutive(psState, &apsRead[0]->asDest[0], &apsRead[1]->asDest[0],
                                   REG_GROUP_PRI_MANDATORY);
}

/* Reads of the two input registers of a pair, by instructions that can meet, become one read. */
void CombineReadPairs(COMPILER_STATE *psState, FIXED_REG *psAccBufIn, FIXED_REG *psAccBufOut)
{
    if (psState->psRegisterGroups == NULL)
        return;
    for (uint32_t uBase = 0; uBase + 1 < psAccBufIn->uConsecutiveRegsCount; uBase += 2) {
        USEDEF_CHAIN *apsChain[2] = {BindingChain(psState, psAccBufIn, uBase),
                                     BindingChain(psState, psAccBufIn, uBase + 1)};
        if (apsChain[0] == NULL || apsChain[1] == NULL)
            continue;
        POUT_INST_LIST asReads[2];
        for (uint32_t uReg = 0; uReg < 2; uReg++)
            GetPOutReadInsts(psState, apsChain[uReg], &asReads[uReg]);
        for (uint32_t uFirst = 0; uFirst < asReads[0].uCount; uFirst++) {
            for (uint32_t uSecond = 0; uSecond < asReads[1].uCount; uSecond++) {
                INST *apsRead[2] = {asReads[0].apsInst[uFirst], asReads[1].apsInst[uSecond]};
                CFG_POINT sPoint;
                if (!CanCombineReads(psState, psAccBufOut, uBase, apsRead, &sPoint))
                    continue;
                uint32_t uEarlier = InstIsBefore(psState, apsRead[0], apsRead[1]) ? 0u : 1u;
                INST *psEarlier = apsRead[uEarlier], *psLater = apsRead[1u - uEarlier];
                const ARG asDest[2] = {apsRead[0]->asDest[0], apsRead[1]->asDest[0]};
                const ARG asSrc[2] = {apsRead[0]->asArg[0], apsRead[1]->asArg[0]};
                MoveInstToPoint(psState, psEarlier, &sPoint);
                RemoveAndFreeInst(psState, psLater);
                SetDestCount(psState, psEarlier, 2);
                SetArgumentCount(psState, psEarlier, 2);
                for (uint32_t uReg = 0; uReg < 2; uReg++) {
                    SetDestFromArg(psState, psEarlier, uReg, &asDest[uReg]);
                    SetSrcFromArg(psState, psEarlier, uReg, &asSrc[uReg]);
                }
                RequireConsecutiveRegisters(psState, &asDest[0], &asDest[1],
                                            REG_GROUP_PRI_MANDATORY);
                /* Both reads are taken: the first moves on, the second leaves its list. */
                asReads[1].apsInst[uSecond] = asReads[1].apsInst[--asReads[1].uCount];
                break;
            }
        }
        for (POUT_INST_LIST &sList : asReads)
            PoolFree(psState, (void **)&sList.apsInst, sizeof(INST *) * sList.uMaxCount);
    }
}

/* The last writer of the outputs gets its last-write flag. */
void MarkLastWrite(COMPILER_STATE *psState, FIXED_REG *psAccBufOut)
{
    INST *psLastInst = NULL;
    for (uint32_t uReg = 0; uReg < psAccBufOut->uConsecutiveRegsCount; uReg++) {
        USEDEF_CHAIN *psChain = BindingChain(psState, psAccBufOut, uReg);
        const USEDEF *psDef = psChain != NULL ? UseDefChainDefinition(psChain) : NULL;
        if (psDef == NULL || psDef->eType != DEF_TYPE_INST)
            continue;
        INST *psDefInst = psDef->u.psInst;
        if (psDefInst->eOpcode == IUNINIT)
            continue;
        if (psLastInst == NULL || InstPostDominates(psState, psLastInst, psDefInst)) {
            psLastInst = psDefInst;
            continue;
        }
        QLU_ASSERT(psState,
                   psDefInst == psLastInst || InstPostDominates(psState, psDefInst, psLastInst));
    }
    if (psLastInst == NULL)
        return;
    if (psLastInst->eOpcode == IPSB_BLEND) {
        psLastInst->u.psPsbBlend->bLast = 1;
        return;
    }
    QLU_ASSERT(psState, g_psInstDesc[psLastInst->eOpcode].eType == QLU_INST_TYPE_POUTWRITE);
    psLastInst->u.psPOutWrite->bLast = 1;
}

void OutputWriteToMove(COMPILER_STATE *psState, INST *psPOutWrite, void *)
{
    uint32_t uRegNum;
    if (GetPixelOutputDestRegNum(psState, &psPOutWrite->asDest[0], &uRegNum))
        return;
    QLU_ASSERT(psState, psPOutWrite->uDestCount == 1);
    SetArgumentCount(psState, psPOutWrite, 1);
    SetOpcode(psState, psPOutWrite, IMOV);
}

/* Whether the program reads the accumulation buffer: through a load, through an input register
 * something reads or writes, or through a feedback that discards by the inhibition flag. */
bool ReadsAccumBuffer(COMPILER_STATE *psState, const FIXED_REG *psAccBufIn)
{
    struct LOADS {
        bool bRead;
    } sLoads = {false};
    ForEachInstWithOpcode(
        psState, ILD,
        [](COMPILER_STATE *psState, INST *psLoad, void *pvLoads) {
            const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psLoad);
            QLU_ASSERT(psState, psMemDeps != NULL);
            for (uint32_t uDep = 0; uDep < psMemDeps->uCount; uDep++)
                if (psMemDeps->asBuffers[uDep].eBufferType == LDST_BUFFER_TYPE_ACCUM_BUFFER)
                    static_cast<LOADS *>(pvLoads)->bRead = true;
        },
        &sLoads);
    if (sLoads.bRead)
        return true;
    for (uint32_t uReg = 0; psAccBufIn != NULL && uReg < psAccBufIn->uConsecutiveRegsCount;
         uReg++) {
        USEDEF_CHAIN *psChain = BindingChain(psState, psAccBufIn, uReg);
        for (USEDEF *psRef = psChain != NULL ? UseDefChainFirst(psChain) : NULL; psRef != NULL;
             psRef = UseDefChainNext(psRef))
            if (psRef != &psAccBufIn->asVRegUseDef[uReg])
                return true;
    }
    return (psState->uCompilerFlags2 & UF2_DISCARD_INHIBIT_FEEDBACK) != 0 &&
           psState->sIR.asOpcodeInstList[IISPFEEDBACK].psHead != NULL;
}

} // namespace

void CombinePixelOutputWrites(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    if (psPS == NULL)
        return;
    FIXED_REG *psAccBufIn = psPS->psInAccumBufferFixedReg;
    FIXED_REG *psAccBufOut = psPS->psOutAccumBufferFixedReg;
    if (ReadsAccumBuffer(psState, psAccBufIn))
        psState->uFlags |= QLU_FLAGS_ACCUM_BUFFER_READ;
    if (psAccBufOut == NULL)
        return;
    QLU_ASSERT(psState, psAccBufOut->uVRegType == QLU_REGTYPE_TEMP);
    if (psAccBufIn != NULL) {
        QLU_ASSERT(psState, psAccBufIn->uVRegType == QLU_REGTYPE_TEMP);
        QLU_ASSERT(psState,
                   psAccBufIn->uConsecutiveRegsCount == psAccBufOut->uConsecutiveRegsCount);
    }
    ValidateOutputs(psState, psAccBufOut);
    if (psAccBufIn != NULL)
        ValidateInputs(psState, psAccBufIn, psAccBufOut);
    if (RewritesPassThroughOutputs(psState, psAccBufOut))
        WritePassThroughOutputs(psState, psAccBufIn, psAccBufOut);
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    CombineWritePairs(psState, psAccBufIn, psAccBufOut);
    if (psAccBufIn != NULL)
        CombineReadPairs(psState, psAccBufIn, psAccBufOut);
    MarkLastWrite(psState, psAccBufOut);
    ForEachInstWithOpcode(psState, IPOUTWRITE, OutputWriteToMove, NULL);
}
