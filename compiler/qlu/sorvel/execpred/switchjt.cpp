/*
 * Jump-table lowering of serial switches. Each round of a serial switch
 * jumps through a table of successor addresses, so the switch value must
 * first become an index into that table: it is rebased to the smallest case
 * value, and a value outside the cases takes the table's last entry, the
 * default's. The lookup runs once, before the loop of rounds, which is then
 * framed by ICNDSTSWITCH and ICNDENDSWITCH.
 */
#include "cfg/loopanalysis.h"
#include "check.h"
#include "execpred/execpred.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "usedef.h"

#include "execpred/rebuild.h"

namespace {

/* The adjust of the switch frame: a round's own instances and the ones
 * that wait for a later round. */
constexpr uint32_t kSwitchFrameAdjust = 2;

CODEBLOCK *NewBlock(COMPILER_STATE *psState, CFG *psCfg, CODEBLOCK *psLoopHeader)
{
    CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
    psBlock->psLoopHeader = psLoopHeader;
    return psBlock;
}

ARG NewTemp(COMPILER_STATE *psState)
{
    return MakeArg(psState, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
}

INST *AppendNewInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                    const ARG *psDest)
{
    INST *psInst = AllocInst(psState, nullptr);
    SetOpcode(psState, psInst, eOpcode);
    AppendInst(psState, psBlock, psInst);
    SetDestFromArg(psState, psInst, 0, psDest);
    /* Nothing reads a further result (an add's carry): the encoder must see none. */
    for (uint32_t uDest = 1; uDest < psInst->uDestCount; uDest++)
        SetDestUnused(psState, psInst, uDest);
    return psInst;
}

/* The integer unit reads no immediates, and the source banks are fixed by
 * the time switches are lowered: a constant source is a built-in constant,
 * or is loaded just before the instruction. */
void SetIntegerConstantSource(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, uint32_t uValue)
{
    uint32_t uConst = FindHardwareConstant(psState, uValue);
    if (uConst != QLU_UNDEF &&
        CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst)) {
        SetSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
        return;
    }
    ARG sLoaded = MakeNewUniformTempArg(psState);
    ARG sImmediate = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
    EmitInst1Src(psState, psInst->psBlock, psInst, psInst, ILOADIMM, &sLoaded, &sImmediate);
    SetSrcFromArg(psState, psInst, uSrc, &sLoaded);
}

void LinkSwitchPair(COMPILER_STATE *psState, INST *psSetl, INST *psLpc)
{
    QLU_ASSERT(psState, psSetl->u.psCndSwitch->psOtherInst == nullptr);
    QLU_ASSERT(psState, psLpc->u.psCndSwitch->psOtherInst == nullptr);
    psSetl->u.psCndSwitch->psOtherInst = psLpc;
    psLpc->u.psCndSwitch->psOtherInst = psSetl;
}

} // namespace

void LowerSerialSwitchToJumpTable(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psLoopBlock)
{
    INST *psLpc = GetFirstInst(psLoopBlock);
    QLU_ASSERT(psState, psLpc != nullptr && psLpc->eOpcode == ICNDLPCSWITCH);
    QLU_ASSERT(psState, psLoopBlock->uNumSuccs == 2);
    CODEBLOCK *psSwitch = psLoopBlock->asSuccs[0].psDest;
    CODEBLOCK *psExit = psLoopBlock->asSuccs[1].psDest;
    INST *psSetl = GetFirstInst(psSwitch);
    QLU_ASSERT(psState, psSetl != nullptr && psSetl->eOpcode == ICNDSETLSWITCH);
    QLU_ASSERT(psState, psSwitch->eType == CBTYPE_SWITCH);
    BLOCK_SWITCH *psRecord = &psSwitch->u.sSwitch;
    QLU_ASSERT(psState, psRecord->eSwitchArgFmt < UF_REGFORMAT_COUNT);
    bool bWide = IsWideSwitchFormat(psState, psRecord->eSwitchArgFmt);
    bool bStatic = psSwitch->bStatic != 0;
    uint32_t uArray = psRecord->sSH.uSwitchConstArrayIdx;
    QLU_ASSERT(psState, uArray != QLU_UNDEF);

    uint64_t uSize = GetSwitchTableSize(psRecord);
    uint32_t uFirst = psRecord->uNumCases > 0 ? psRecord->auCaseValues[0] : 0;
    uint32_t uRange = (uint32_t)(uSize - 2);
    QLU_ASSERT(psState, psRecord->uNumSuccAddrConstRegs >= uSize);

    /* Step 1: Pre takes the switch's place in front of the loop. */
    ARG sValue = psRecord->sSwitchArg;
    bool bHeader = IsLoopHeader(psState, psSwitch);
    CODEBLOCK *psPre = InsertPredecessorBlock(psState, psSwitch, INSERT_PRED_MOVE_PHIS, nullptr);
    CODEBLOCK *psLoopHeader = bHeader ? psPre : psPre->psLoopHeader;
    CFG *psCfg = psSwitch->psOwner;

    if (uFirst != 0) {
        ARG sRebased = NewTemp(psState);
        INST *psAdd = AppendNewInst(psState, psPre, bWide ? IUADD32 : IUADD16, &sRebased);
        SetSrcFromArgBankSafe(psState, psAdd, 1, &sValue);
        /* value - first, as an add of the wrapped negation. */
        SetIntegerConstantSource(psState, psAdd, 0, 0u - uFirst);
        sValue = sRebased;
    }
    ARG sIndexed = bStatic ? MakeNewUniformTempArg(psState) : NewTemp(psState);
    ARG sOutside = MakeArg(psState, QLU_REGTYPE_PREDICATE, GetNextPredicateRegister(psState));
    INST *psTest = AppendNewInst(psState, psPre, bWide ? IUCOMP32 : IUCOMP16, &sOutside);
    SetInstTestType(psState, psTest, TEST_TYPE_GT);
    SetSrcFromArgBankSafe(psState, psTest, 0, &sValue);
    SetIntegerConstantSource(psState, psTest, 1, uRange);

    /* The entries must stay consecutive for the indexed load. */
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0)
        QLU_ASSERT(psState, FindRegisterGroup(psState, psState->apsVecArrayReg[uArray]->uBaseReg) !=
                                nullptr);

    CODEBLOCK *psOutside = NewBlock(psState, psCfg, psLoopHeader);
    ARG sDefaultEntry = JumpTableElement(psState, uArray, uRange + 1);
    EmitSrcBankMove(psState, psOutside, nullptr, nullptr, &sIndexed, &sDefaultEntry);

    CODEBLOCK *psInside = NewBlock(psState, psCfg, psLoopHeader);
    AppendTableLoad(psState, psInside, &sIndexed, uArray, &sValue);

    CODEBLOCK *psJoin = NewBlock(psState, psCfg, psLoopHeader);
    CODEBLOCK *psIf = NewBlock(psState, psCfg, psLoopHeader);
    AppendCndInst(psState, asEMCReg, psIf, ICNDST, &sOutside, 0, 0, 1);
    CODEBLOCK *psElse = NewBlock(psState, psCfg, psLoopHeader);
    AppendCndInst(psState, asEMCReg, psElse, ICNDEF, nullptr, 1, 0, 1);
    CODEBLOCK *psEnd = NewBlock(psState, psCfg, psLoopHeader);
    AppendCndInst(psState, asEMCReg, psEnd, ICNDEND, nullptr, 0, 0, 1);

    SetBlockUncond(psState, psPre, psIf);
    SetBlockExecPredCond(psState, psIf, psOutside, psElse, bStatic);
    SetBlockUncond(psState, psOutside, psElse);
    SetBlockExecPredCond(psState, psElse, psInside, psEnd, bStatic);
    SetBlockUncond(psState, psInside, psEnd);
    SetBlockUncond(psState, psEnd, psJoin);

    SetBlockSourceArg(psState, psSwitch, &sIndexed);

    CODEBLOCK *psStart = NewBlock(psState, psCfg, psLoopHeader);
    AppendCndInst(psState, asEMCReg, psStart, ICNDSTSWITCH, nullptr, 1, 0, kSwitchFrameAdjust);
    SetBlockUncond(psState, psJoin, psStart);
    SetBlockUncond(psState, psStart, psSwitch);
    CODEBLOCK *psFrameEnd = NewBlock(psState, psCfg, psLoopHeader);
    AppendCndInst(psState, asEMCReg, psFrameEnd, ICNDENDSWITCH, nullptr, 0, 0, kSwitchFrameAdjust);
    SetBlockUncond(psState, psFrameEnd, psExit);
    SetBlockExecPredCond(psState, psLoopBlock, psSwitch, psFrameEnd, bStatic);

    LinkSwitchPair(psState, psSetl, psLpc);
}
