/*
 * The execution switch: the forms switches take under execution
 * predication. A switch whose value differs between instances cannot stay
 * a multi-way branch; dense switches become serial switches (a loop that
 * runs one value's case per round, jumping through a table), the others a
 * chain of if/else tests, one per case body.
 */
#include "execpred/rebuild.h"

#include <algorithm>

#include "cfg/loopanalysis.h"
#include "check.h"
#include "ir/comparison.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "pool.h"

#include "uniflex.h"

namespace {

/* Bit widths of the switch value formats; a compare of the value's width
 * tests it. */
bool IsWideSwitchFormat(COMPILER_STATE *psState, uint32_t eFormat)
{
    switch (eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
        return true;
    case UF_REGFORMAT_F16:
    case UF_REGFORMAT_C10:
    case UF_REGFORMAT_U8:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        return false;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a switch value of an unknown format");
    }
}

/* One body of a chain: the entry of the switch node it comes from. */
struct CHAIN_BODY {
    const CTRL_DEP_SWITCH_SUCC *psEntry;
    CODEBLOCK *psStart;
    CODEBLOCK *psEnd;
};

/* Whether the sorted case values run without a gap. */
bool CaseValuesConsecutive(const uint32_t *auSorted, uint32_t uCount)
{
    for (uint32_t uValue = 1; uValue < uCount; uValue++)
        if (auSorted[uValue] != auSorted[uValue - 1] + 1)
            return false;
    return true;
}

void RebuildCaseBody(CDG_REBUILD *psRebuild, const CTRL_DEP_SWITCH_SUCC *psEntry, bool bDuplicate,
                     CODEBLOCK *psLoopHeader, CHAIN_BODY *psBody)
{
    psBody->psEntry = psEntry;
    if (psEntry->psSucc != nullptr) {
        RebuildCDGRegion(psRebuild, psEntry->psSucc, bDuplicate, &psBody->psStart, &psBody->psEnd);
        return;
    }
    psBody->psStart = psBody->psEnd = AllocateBlock(psRebuild->psState, psRebuild->psCfg);
    psBody->psStart->psLoopHeader = psLoopHeader;
}

/* A new block holding one control instruction in the chain's loop. */
CODEBLOCK *NewChainCndBlock(CDG_REBUILD *psRebuild, CODEBLOCK *psLoopHeader, uint32_t eOpcode,
                            const ARG *psCondition, uint32_t uSense)
{
    CODEBLOCK *psBlock = AllocateBlock(psRebuild->psState, psRebuild->psCfg);
    psBlock->psLoopHeader = psLoopHeader;
    AppendCndInst(psRebuild->psState, psRebuild->asEMCReg, psBlock, eOpcode, psCondition, uSense, 0,
                  1);
    return psBlock;
}

/* The chain: each case body under a test of its values, each later body in
 * the else part of the one before; the default body, untested, last.
 * Returns the chain's end. */
CODEBLOCK *BuildSwitchChain(CDG_REBUILD *psRebuild, const CTRL_DEP_ENTRY *psNode,
                            CODEBLOCK *psSwitch, CODEBLOCK *psHead, bool bDuplicate)
{
    COMPILER_STATE *psState = psRebuild->psState;
    CODEBLOCK *psLoopHeader = IsLoopHeader(psState, psSwitch) ? psSwitch : psSwitch->psLoopHeader;
    ARG sValue = psNode->u.sBlock.u.sSwitch.sSwitchArg;
    uint32_t eFormat = psNode->u.sBlock.u.sSwitch.eSwitchArgFmt;
    uint32_t uEntries = psNode->u.sBlock.u.sSwitch.uSuccCount;
    const CTRL_DEP_SWITCH_SUCC *psDefault = nullptr;

    CODEBLOCK *psPrevEnd = nullptr, *psOuterEnd = nullptr;
    for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
        const CTRL_DEP_SWITCH_SUCC *psEntry = &psNode->u.sBlock.u.sSwitch.asSuccs[uEntry];
        if (psEntry->bDefault) {
            QLU_ASSERT(psState, psDefault == nullptr);
            psDefault = psEntry;
            continue;
        }
        CHAIN_BODY sBody;
        RebuildCaseBody(psRebuild, psEntry, bDuplicate, psLoopHeader, &sBody);
        ARG sPred;
        CODEBLOCK *psTest =
            BuildCaseTestBlock(psState, psEntry->uNumCaseValues, psEntry->auCaseValues, &sPred,
                               &sValue, eFormat, psRebuild->psCfg, psSwitch, psLoopHeader);
        CODEBLOCK *psStart = NewChainCndBlock(psRebuild, psLoopHeader, ICNDST, &sPred, 0);
        CODEBLOCK *psEnd = NewChainCndBlock(psRebuild, psLoopHeader, ICNDEND, nullptr, 0);
        SetBlockUncond(psState, psTest, psStart);
        SetBlockExecPredCond(psState, psStart, sBody.psStart, psEnd, false);
        SetBlockUncond(psState, sBody.psEnd, psEnd);
        if (psPrevEnd == nullptr) {
            SetBlockUncond(psState, psHead, psTest);
            psOuterEnd = psEnd;
        } else {
            CODEBLOCK *psElse = NewChainCndBlock(psRebuild, psLoopHeader, ICNDEF, nullptr, 1);
            MovePredecessorEdges(psState, psPrevEnd, psElse);
            SetBlockExecPredCond(psState, psElse, psTest, psPrevEnd, false);
            SetBlockUncond(psState, psEnd, psPrevEnd);
        }
        psPrevEnd = psEnd;
    }
    if (psDefault == nullptr)
        return psOuterEnd;

    CHAIN_BODY sDefault;
    RebuildCaseBody(psRebuild, psDefault, bDuplicate, psLoopHeader, &sDefault);
    if (psPrevEnd == nullptr) {
        SetBlockUncond(psState, psHead, sDefault.psStart);
        return sDefault.psEnd;
    }
    CODEBLOCK *psElse = NewChainCndBlock(psRebuild, psLoopHeader, ICNDEF, nullptr, 1);
    MovePredecessorEdges(psState, psPrevEnd, psElse);
    SetBlockExecPredCond(psState, psElse, sDefault.psStart, psPrevEnd, false);
    SetBlockUncond(psState, sDefault.psEnd, psPrevEnd);
    return psOuterEnd;
}

} // namespace

uint64_t GetSwitchTableSize(const BLOCK_SWITCH *psSwitch)
{
    if (psSwitch->uNumCases < 2)
        return 2;
    uint32_t uMin = UINT32_MAX, uMax = 0;
    for (uint32_t uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
        uMin = std::min(uMin, psSwitch->auCaseValues[uCase]);
        uMax = std::max(uMax, psSwitch->auCaseValues[uCase]);
    }
    return (uint64_t)uMax - uMin + 2;
}

void MarkJumpTableSwitch(COMPILER_STATE *, CODEBLOCK *psBlock, void *)
{
    if (psBlock->eType != CBTYPE_SWITCH || psBlock->uNumSuccs <= 1)
        return;
    /* At most about ten table entries per case: one indirect jump per round
     * then costs less than a test per case. */
    uint64_t uSize = GetSwitchTableSize(&psBlock->u.sSwitch);
    if (((uint64_t)psBlock->u.sSwitch.uNumCases + 1) * 10 >= uSize)
        psBlock->u.sSwitch.bExecPred = 1;
}

void SetSrcFromArgBankSafe(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, ARG *psArg)
{
    if (!CanUseSrcArg(psState, psInst, uSrc, psArg)) {
        ARG sTemp;
        InitArg(&sTemp);
        sTemp.uType = QLU_REGTYPE_TEMP;
        sTemp.uNumber = GetNextTempRegister(psState);
        EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &sTemp, psArg);
        *psArg = sTemp;
    }
    SetSrcFromArg(psState, psInst, uSrc, psArg);
}

CODEBLOCK *BuildCaseTestBlock(COMPILER_STATE *psState, uint32_t uCount, const uint32_t *auValues,
                              ARG *psPredOut, ARG *psValue, uint32_t eFormat, CFG *psCfg,
                              const CODEBLOCK *psSwitch, CODEBLOCK *psLoopHeader)
{
    QLU_ASSERT(psState, uCount > 0);
    CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
    psBlock->psLoopHeader = psLoopHeader;
    psBlock->sDebugPos = psSwitch->sDebugPos;
    InitArg(psPredOut);
    psPredOut->uType = QLU_REGTYPE_PREDICATE;
    psPredOut->uNumber = GetNextPredicateRegister(psState);
    uint32_t eOpcode = IsWideSwitchFormat(psState, eFormat) ? IICOMP32 : IICOMP16;
    for (uint32_t uValue = 0; uValue < uCount; uValue++) {
        INST *psTest = AllocInst(psState, nullptr);
        SetOpcode(psState, psTest, eOpcode);
        SetInstTestType(psState, psTest, TEST_TYPE_EQ);
        psTest->sSrcPosition.uLine = psSwitch->sDebugPos.uLine;
        psTest->sSrcPosition.uColumn = psSwitch->sDebugPos.uColumn;
        AppendInst(psState, psBlock, psTest);
        SetDestFromArg(psState, psTest, 0, psPredOut);
        /* A later value only sets P where no earlier one did. */
        if (uValue > 0) {
            SetInstPredicate(psState, psTest, psPredOut, true);
            SetOldDest(psState, psTest, 0, psPredOut);
        }
        SetSrcFromArgBankSafe(psState, psTest, 0, psValue);
        SetSrc(psState, psTest, 1, QLU_REGTYPE_IMMEDIATE, auValues[uValue]);
    }
    return psBlock;
}

void BuildSwitchFromCDG(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psNode, bool bDuplicate,
                        CODEBLOCK **ppsStart, CODEBLOCK **ppsEnd)
{
    COMPILER_STATE *psState = psRebuild->psState;
    CODEBLOCK *psSwitch = psNode->u.sBlock.psBlock;
    QLU_ASSERT(psState, psSwitch->eType == CBTYPE_SWITCH);
    uint32_t uEntries = psNode->u.sBlock.u.sSwitch.uSuccCount;

    /* The serial form needs every value from the first to the last to have
     * a table entry of its own, or a default that takes the gaps. */
    uint32_t uCases = 0;
    bool bDefault = false;
    for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
        uCases += psNode->u.sBlock.u.sSwitch.asSuccs[uEntry].uNumCaseValues;
        bDefault = bDefault || psNode->u.sBlock.u.sSwitch.asSuccs[uEntry].bDefault;
    }
    uint32_t *auSorted = (uint32_t *)PoolAlloc(psState, std::max(uCases, 1u) * 4u);
    uint32_t uSorted = 0;
    for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
        const CTRL_DEP_SWITCH_SUCC *psEntry = &psNode->u.sBlock.u.sSwitch.asSuccs[uEntry];
        for (uint32_t uValue = 0; uValue < psEntry->uNumCaseValues; uValue++)
            auSorted[uSorted++] = psEntry->auCaseValues[uValue];
    }
    std::sort(auSorted, auSorted + uCases);
    bool bSerial =
        psSwitch->u.sSwitch.bExecPred && (bDefault || CaseValuesConsecutive(auSorted, uCases));
    PoolFree(psState, &auSorted, std::max(uCases, 1u) * 4u);
    if (bSerial) {
        BuildSerialSwitch(psRebuild, psNode, bDuplicate, ppsStart, ppsEnd);
        return;
    }

    CODEBLOCK *psHead = bDuplicate ? DuplicateBlockForRebuild(psRebuild, psSwitch) : psSwitch;
    *ppsStart = psHead;
    *ppsEnd = BuildSwitchChain(psRebuild, psNode, psSwitch, psHead, bDuplicate);
}

void FinaliseSerialSwitches(COMPILER_STATE *psState, ARG *asEMCReg, CFG *psSubCfg)
{
    /* Finalising may add blocks; only the ones there now are the copy's. */
    uint32_t uCount = psSubCfg->uNumBlocks;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        CODEBLOCK *psBlock = psSubCfg->apsAllBlocks[uIdx];
        if (psBlock->eType == CBTYPE_SWITCH)
            FinaliseSerialSwitch(psState, asEMCReg, psBlock);
        if ((psBlock->uFlags & QLU_CODEBLOCK_SUBCFG) != 0)
            FinaliseSerialSwitches(psState, asEMCReg, psBlock->psSubCfg);
    }
}
