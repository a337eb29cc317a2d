/*
 * The whole program's turn to execution predication, once per compile, at
 * the end of the register-allocation preparation. Around the per-function
 * conversion it prepares what the conversion expects (discards that may
 * end instances early, the feedback split, one block per switch edge),
 * then removes the control instructions that are not emitted, lowers the
 * rounds of serial switches, saves and restores the return address of each
 * subroutine, keeps the counter within its range and starts each program's
 * counter at its first control instruction (or clears it).
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/feedbacksplit.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "execpred/emcoverflow.h"
#include "execpred/execpred.h"
#include "execpred/loopfind.h"
#include "inst.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/optpasses.h"
#include "pool.h"
#include "usedef.h"

namespace {

/* uFlags: the pixel program was split at its feedback point. */
const uint32_t QLU_FLAGS_FEEDBACK_SPLIT = 0x00000008u;
/* The register the return address lives in while a subroutine runs. */
const uint32_t QLU_REGTYPE_PC = 24u;
/* Bits of the last word of a source position that mark the saves and
 * restores of the return address. */
const uint32_t SRCPOS_PC_SAVE = 1u;
const uint32_t SRCPOS_PC_RESTORE = 2u;

/* Only a program with ISP feedback has discards to prepare. */
void PrepareDiscards(COMPILER_STATE *psState, ARG *asEMCReg)
{
    if (!ProgramHasOpcode(psState, IISPCFB) && !ProgramHasOpcode(psState, IISPFEEDBACK))
        return;
    if (GetISPFeedbackInst(psState) != NULL)
        PrepareFeedbackDiscards(psState, asEMCReg);
}

/* Every block of the function, natural loops innermost first, each linked
 * to the loop around it. */
void MakeFuncRecord(COMPILER_STATE *psState, FUNC *psFunc, EXECPRED_FUNC *psRecord)
{
    psRecord->psFunc = psFunc;
    psRecord->sLoops.psHead = psRecord->sLoops.psTail = NULL;
    UpdateDominators(psState, &psFunc->sCfg);
    FindLoops(psState, psFunc->sCfg.psEntry, &psRecord->sLoops);
    for (QLU_LIST_ENTRY *psA = psRecord->sLoops.psHead; psA != NULL; psA = psA->psNext) {
        LOOP_INFO *psLoop = LoopInfoFromEntry(psA);
        for (QLU_LIST_ENTRY *psB = psA->psNext; psB != NULL; psB = psB->psNext) {
            if (LoopInfoFromEntry(psB)->psHeader == psLoop->psHeader->psLoopHeader) {
                psLoop->psEnclosingLoopInfo = LoopInfoFromEntry(psB);
                break;
            }
        }
    }
}

/* A subroutine saves the return address at a new entry and restores it at
 * a new exit. */
void InsertPCSaveRestore(COMPILER_STATE *psState, FUNC *psFunc)
{
    CFG *psCfg = &psFunc->sCfg;
    CODEBLOCK *psOldEntry = psCfg->psEntry;
    CODEBLOCK *psEntry = AllocateBlock(psState, psCfg);
    SetBlockUncond(psState, psEntry, psOldEntry);
    psCfg->psEntry = psEntry;

    CODEBLOCK *psOldExit = psCfg->psExit;
    CODEBLOCK *psExit = AllocateBlock(psState, psCfg);
    psExit->sDebugPos = psOldExit->sDebugPos;
    SetBlockUncond(psState, psOldExit, psExit);
    SetCFGExit(psState, psExit);

    ARG sSaved = MakeNewUniformTempArg(psState);
    ARG sPC;
    InitArg(&sPC);
    sPC.uType = QLU_REGTYPE_PC;
    sPC.uNumber = 0;

    INST *psSave = AllocInst(psState, NULL);
    SetOpcode(psState, psSave, IPCSAVE);
    SetDestFromArg(psState, psSave, 0, &sSaved);
    SetSrcFromArg(psState, psSave, 0, &sPC);
    SetBit(psSave->auFlag, INST_NOEMIT, true);
    psSave->sSrcPosition.uColumn |= SRCPOS_PC_SAVE;
    PrependInst(psState, psEntry, psSave);

    INST *psRestore = AllocInst(psState, NULL);
    SetOpcode(psState, psRestore, IPCRESTORE);
    SetDestFromArg(psState, psRestore, 0, &sPC);
    SetSrcFromArg(psState, psRestore, 0, &sSaved);
    psRestore->sSrcPosition.uLine = psOldExit->sDebugPos.uLine;
    psRestore->sSrcPosition.uColumn = psOldExit->sDebugPos.uColumn | SRCPOS_PC_RESTORE;
    SetBit(psRestore->auFlag, INST_NOEMIT, true);
    AppendInst(psState, psExit, psRestore);
}

bool StartsCounter(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst == NULL || GetBit(psInst->auFlag, INST_NOEMIT))
        return false;
    switch (psInst->eOpcode) {
    case ICNDST:
    case ICNDSTSWITCH:
    case ICNDSTLOOP:
        return true;
    case ICNDSMDISCARD: {
        uint32_t uAdjust = 0;
        return IsImmediateSrc(psState, &psInst->asArg[CND_SRC_ADJUST], &uAdjust) &&
               uAdjust <= KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE;
    }
    default:
        return false;
    }
}

bool CounterIsRead(COMPILER_STATE *psState, const ARG *psEMC)
{
    if (psEMC->uType == QLU_REGTYPE_DUMMY)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psEMC->uType, psEMC->uNumber);
    /* Without use-def information every counter that exists counts as read. */
    return psChain == NULL || UseDefChainGetLiveChanMask(psState, psChain) != 0;
}

/* The first control instruction every instance meets starts the counter
 * itself; without one, the counter is cleared at the entry. */
void InitialiseCounter(COMPILER_STATE *psState, uint32_t eProgram, const ARG *psEMC)
{
    FUNC *psEntryFunc = GetProgramFunction(psState, eProgram);
    QLU_ASSERT(psState, psEntryFunc != NULL);
    CODEBLOCK *psEntry = psEntryFunc->sCfg.psEntry;
    UpdateDominators(psState, &psEntryFunc->sCfg);
    QLU_ASSERT(psState, !psEntry->psOwner->bDominatorsChanged);
    ComputeLoopInfo(psState, &psEntryFunc->sCfg);

    INST *psStart = NULL;
    for (CODEBLOCK *psBlock = psEntry; psBlock != NULL;) {
        INST *psFirst = GetFirstInst(psBlock);
        if (StartsCounter(psState, psFirst)) {
            psStart = psFirst;
            break;
        }
        CODEBLOCK *psNext = psBlock->sPostDom.psParent;
        if (psNext == NULL || (IsLoopHeader(psState, psNext) && !psNext->bUniformPred) ||
            RegionHasExecPredInsts(psState, psBlock, psNext))
            break;
        psBlock = psNext;
    }
    if (psStart == NULL) {
        INST *psClear = AllocInst(psState, NULL);
        SetOpcode(psState, psClear, ICLEAREMC);
        SetDestFromArg(psState, psClear, 0, psEMC);
        PrependInst(psState, psEntry, psClear);
        return;
    }
    QLU_ASSERT(psState, EqualArgs(&psStart->asArg[CND_SRC_EMC], psEMC));
    if (psStart->eOpcode == ICNDSMDISCARD) {
        ModifyOpcode(psState, psStart, ICNDSMDISCARD_INIT);
        uint32_t uSense = 0;
        bool bRet = IsImmediateSrc(psState, &psStart->asArg[CND_SRC_SENSE], &uSense);
        QLU_ASSERT(psState, bRet);
        SetSrc(psState, psStart, CND_SRC_SENSE, QLU_REGTYPE_IMMEDIATE, uSense == 0 ? 1 : 0);
    }
    SetSrcUnused(psState, psStart, CND_SRC_EMC);
    QLU_ASSERT(psState, g_psInstDesc[psStart->eOpcode].eType == QLU_INST_TYPE_CND);
    psStart->u.psCnd->abFlags[CND_FLAG_EMC_INIT] = 1;
}

void LowerCndSetlSwitchCallback(COMPILER_STATE *psState, INST *psInst, void *pvEMCReg)
{
    LowerCndSetlSwitch(psState, (ARG *)pvEMCReg, psInst);
}

} // namespace

void PrepareSwitchEdges(COMPILER_STATE *psState, CODEBLOCK *psSwitch, void *)
{
    if (psSwitch->eType != CBTYPE_SWITCH || psSwitch->uNumSuccs < 2)
        return;
    BLOCK_SWITCH *psOld = &psSwitch->u.sSwitch;
    uint32_t uNumCases = psOld->uNumCases;
    std::vector<CODEBLOCK *> apsTargets;
    auto TargetIndex = [&](CODEBLOCK *psTarget) {
        for (uint32_t uIdx = 0; uIdx < apsTargets.size(); uIdx++)
            if (apsTargets[uIdx] == psTarget)
                return uIdx;
        apsTargets.push_back(psTarget);
        return (uint32_t)apsTargets.size() - 1;
    };
    uint32_t *auValues = NULL, *auSuccIdx = NULL;
    if (uNumCases > 0) {
        auValues = (uint32_t *)PoolAlloc(psState, uNumCases * (uint32_t)sizeof(uint32_t));
        auSuccIdx = (uint32_t *)PoolAlloc(psState, uNumCases * (uint32_t)sizeof(uint32_t));
    }
    for (uint32_t uCase = 0; uCase < uNumCases; uCase++) {
        auValues[uCase] = psOld->auCaseValues[uCase];
        auSuccIdx[uCase] = TargetIndex(psSwitch->asSuccs[psOld->auCaseSuccIdx[uCase]].psDest);
    }
    uint32_t uDefault = TargetIndex(psSwitch->asSuccs[psOld->uDefaultSucc].psDest);

    ARG sSwitchArg = psOld->sSwitchArg;
    uint32_t eFormat = psOld->eSwitchArgFmt;
    BLOCK_SWITCH_SH sSH = psOld->sSH;
    uint32_t uNumSuccAddrConstRegs = psOld->uNumSuccAddrConstRegs;
    uint8_t bExecPred = psOld->bExecPred;
    /* The jump table passes to the remade switch. */
    psOld->sSH.uSwitchConstArrayIdx = QLU_UNDEF;
    psOld->sSH.apsSuccAddrConstReg = NULL;
    psOld->uNumSuccAddrConstRegs = 0;
    SetBlockSwitch(psState, psSwitch, (uint32_t)apsTargets.size(), apsTargets.data(), &sSwitchArg,
                   eFormat, psSwitch->bStatic != 0, uDefault, uNumCases, auValues, auSuccIdx);
    psSwitch->u.sSwitch.sSH = sSH;
    psSwitch->u.sSwitch.uNumSuccAddrConstRegs = uNumSuccAddrConstRegs;
    psSwitch->u.sSwitch.bExecPred = bExecPred;

    CODEBLOCK *psLoopHeader = IsLoopHeader(psState, psSwitch) ? psSwitch : psSwitch->psLoopHeader;
    for (uint32_t uSucc = 0; uSucc < psSwitch->uNumSuccs; uSucc++) {
        CODEBLOCK *psTarget = psSwitch->asSuccs[uSucc].psDest;
        CODEBLOCK *psCase = AllocateBlock(psState, psSwitch->psOwner);
        psCase->psLoopHeader = psLoopHeader;
        INST *psMarker = AllocInst(psState, NULL);
        SetOpcode(psState, psMarker, ISWITCHCASE);
        SetDest(psState, psMarker, 0, QLU_REGTYPE_DUMMY, 0);
        SetBit(psMarker->auFlag, INST_NOEMIT, true);
        AppendInst(psState, psCase, psMarker);
        SetBlockUncond(psState, psCase, psTarget);
        RedirectEdge(psState, psSwitch, uSucc, psCase);
    }
}

void ApplyExecutionPredication(COMPILER_STATE *psState)
{
    psState->uFlags |= QLU_FLAGS_EXECPRED;
    EMC_REG_TABLE asEMCReg;
    InitEMCRegTable(asEMCReg);

    /* 1 */
    PrepareDiscards(psState, asEMCReg);

    /* 2 */
    FUNC *psMain = NULL, *psFeedback = NULL, *psPostFeedback = NULL;
    bool bSplit =
        (psState->uFlags & QLU_FLAGS_FEEDBACK_SPLIT) != 0 && psState->psPreFeedbackBlock != NULL;
    if (bSplit)
        SplitAtFeedback(psState, &psMain, &psFeedback, &psPostFeedback);

    /* 3 */
    ForEachBlockInProgram(psState, NULL, PrepareSwitchEdges, true, NULL);
    CleanupAllCFGs(psState);
    ComputeLoopInfoForAllFunctions(psState);

    /* 4: the newest function (the list's head) first */
    std::vector<FUNC *> apsFuncs;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        apsFuncs.push_back(psFunc);
    std::vector<EXECPRED_FUNC> asRecords(apsFuncs.size());
    for (size_t uFunc = 0; uFunc < apsFuncs.size(); uFunc++)
        MakeFuncRecord(psState, apsFuncs[uFunc], &asRecords[uFunc]);
    ConvertFunctionsToExecPred(psState, asEMCReg, asRecords.data(), (uint32_t)asRecords.size());

    /* 5 */
    if (bSplit)
        JoinAtFeedback(psState, psMain, psFeedback, psPostFeedback);
    for (EXECPRED_FUNC &sRecord : asRecords)
        FreeLoopList(psState, &sRecord.sLoops);

    /* 6 */
    RemoveAllNoEmitCndInsts(psState);
    CleanupAllCFGs(psState);

    /* 7 */
    ForEachInstWithOpcode(psState, ICNDSETLSWITCH, LowerCndSetlSwitchCallback, asEMCReg);

    /* 8: subroutines, the newest first */
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        if (psFunc->pchDesc == NULL)
            InsertPCSaveRestore(psState, psFunc);
    psState->uFlags2 |= QLU_FLAGS2_INSERTED_PCSAVERESTORE;

    /* 9 */
    /* A jump deeper than one counter move is wrapped even where overflow
     * is left unchecked: without it the program would be wrong. */
    bool bOverflow = (psState->uCompilerFlags & UF_NO_EMC_OVERFLOW) == 0;
    for (uint32_t eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
        if (!CounterIsRead(psState, &asEMCReg[eProgram]))
            continue;
        if (bOverflow)
            FixEMCOverflow(psState, eProgram, &asEMCReg[eProgram]);
        else
            FixDeepEMCJumps(psState, eProgram, &asEMCReg[eProgram]);
    }
    AssignEMCOverflowTempRegisters(psState);

    /* 10 */
    for (uint32_t eProgram = 0; eProgram < PROGRAM_MAX; eProgram++)
        if (CounterIsRead(psState, &asEMCReg[eProgram]))
            InitialiseCounter(psState, eProgram, &asEMCReg[eProgram]);
}
