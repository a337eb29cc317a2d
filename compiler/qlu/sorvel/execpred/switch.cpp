/*
 * The execution switch: the forms switches take under execution
 * predication. A switch whose value differs between instances cannot stay
 * a multi-way branch; dense switches become serial switches (a loop that
 * runs one value's case per round, jumping through a table), the others a
 * chain of if/else tests, one per case body.
 */
#include "execpred/rebuild.h"

#include <algorithm>
#include <vector>

#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "pool.h"
#include "usedef.h"

#include "uniflex.h"

// Turns switches into serial switches, chains of tests or table loads. MarkJumpTableSwitch sets
// bExecPred where a table pays, and ReserveSwitchJumpTable then claims the constants or clears the
// flag. A node's rebuild starts with BeginSwitchRebuild, alternates NextSwitchCaseRegion and
// TakeSwitchCaseBody until no region is left, and ends in FinishSwitchRebuild; SWITCH_REBUILD
// carries the state between these calls. FinaliseSerialSwitches gives copied switches their own
// tables, and LowerCndSetlSwitch later expands the round's start into real instructions.
// ConvertSwitchToTableLookup and PrepareLoopHeaderSwitch work on ordinary switches outside that
// sequence.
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

namespace {

/* Where a chain is built: the switch it replaces and what it tests. */
struct CHAIN_SITE {
    COMPILER_STATE *psState;
    ARG *asEMCReg;
    CFG *psCfg;
    // The chain reads only the source position from this block. In ConvertSerialSwitchToChain it
    // is also the chain's head, so its terminator is replaced while the chain is linked.
    const CODEBLOCK *psSwitch;
    CODEBLOCK *psLoopHeader;
    // Not constant over the chain: the first test that cannot read the value in place replaces it
    // with a temporary, and the later tests read that copy. This holds because each later test
    // lies in the else part of an earlier one, so the copy has been made by then.
    ARG sValue;
    // Selects the width of the compares in BuildCaseTestBlock.
    uint32_t eFormat;
};

/* A new block holding one control instruction in the chain's loop. */
CODEBLOCK *NewChainCndBlock(const CHAIN_SITE *psSite, uint32_t eOpcode, const ARG *psCondition,
                            uint32_t uSense)
{
    CODEBLOCK *psBlock = AllocateBlock(psSite->psState, psSite->psCfg);
    psBlock->psLoopHeader = psSite->psLoopHeader;
    AppendCndInst(psSite->psState, psSite->asEMCReg, psBlock, eOpcode, psCondition, uSense, 0, 1);
    return psBlock;
}

/* The chain: each case body under a test of its values, each later body in
 * the else part of the one before; with bDefault the last body, untested,
 * runs for every other value. psHead flows into the chain; returns its end. */
CODEBLOCK *LinkSwitchChain(CHAIN_SITE *psSite, CODEBLOCK *psHead,
                           const std::vector<CASE_BODY> &asBodies, bool bDefault)
{
    COMPILER_STATE *psState = psSite->psState;
    // With bDefault the last element of asBodies must be the default's body; its case values are
    // not looked at. For bodies {1,2}, {5} and a default, uTested is 2.
    size_t uTested = asBodies.size() - (bDefault ? 1 : 0);
    // psPrevEnd is the CNDEND of the newest, innermost test. psOuterEnd is the CNDEND of the first
    // test, where every path through the chain comes out.
    CODEBLOCK *psPrevEnd = nullptr, *psOuterEnd = nullptr;
    for (size_t uBody = 0; uBody < uTested; uBody++) {
        const CASE_BODY &sBody = asBodies[uBody];
        ARG sPred;
        CODEBLOCK *psTest = BuildCaseTestBlock(psState, sBody.uNumValues, sBody.auValues, &sPred,
                                               &psSite->sValue, psSite->eFormat, psSite->psCfg,
                                               psSite->psSwitch, psSite->psLoopHeader);
        CODEBLOCK *psStart = NewChainCndBlock(psSite, ICNDST, &sPred, 0);
        CODEBLOCK *psEnd = NewChainCndBlock(psSite, ICNDEND, nullptr, 0);
        SetBlockUncond(psState, psTest, psStart);
        // Where the predicate fails for all instances control goes straight to psEnd. A later
        // body, if there is one, takes over this edge through its else block.
        SetBlockExecPredCond(psState, psStart, sBody.psStart, psEnd, false);
        SetBlockUncond(psState, sBody.psEnd, psEnd);
        if (psPrevEnd == nullptr) {
            SetBlockUncond(psState, psHead, psTest);
            psOuterEnd = psEnd;
        } else {
            CODEBLOCK *psElse = NewChainCndBlock(psSite, ICNDEF, nullptr, 1);
            // Both ways into the previous CNDEND, from its CNDST and from the end of its body, now
            // enter the CNDEF. This must come before the next two calls: the edges they add to
            // psPrevEnd would otherwise be moved as well, and the else block would lead to itself.
            MovePredecessorEdges(psState, psPrevEnd, psElse);
            SetBlockExecPredCond(psState, psElse, psTest, psPrevEnd, false);
            // The ends nest like brackets. With bodies A, B and a default D, the end of D flows to
            // B's CNDEND, that to A's CNDEND, and A's CNDEND is returned.
            SetBlockUncond(psState, psEnd, psPrevEnd);
        }
        psPrevEnd = psEnd;
    }
    // Without a default there must be at least one body, or the returned end is null;
    // FinishSwitchRebuild asserts that asBodies is not empty.
    if (!bDefault)
        return psOuterEnd;

    const CASE_BODY &sDefault = asBodies.back();
    // Only the default exists, so there is nothing to test: the head flows straight into its body.
    if (psPrevEnd == nullptr) {
        SetBlockUncond(psState, psHead, sDefault.psStart);
        return sDefault.psEnd;
    }
    CODEBLOCK *psElse = NewChainCndBlock(psSite, ICNDEF, nullptr, 1);
    MovePredecessorEdges(psState, psPrevEnd, psElse);
    SetBlockExecPredCond(psState, psElse, sDefault.psStart, psPrevEnd, false);
    SetBlockUncond(psState, sDefault.psEnd, psPrevEnd);
    return psOuterEnd;
}

/* The node's case values by value, with their entries. */
std::vector<CASE_PAIR> SortedCasePairs(const CTRL_DEP_ENTRY *psNode)
{
    // Each value keeps the index of its entry, because sorting separates values of the same body.
    // Entry 0 with {5, 1} and entry 1 with {3} give (1,0), (3,1), (5,0).
    std::vector<CASE_PAIR> asPairs;
    for (uint32_t uEntry = 0; uEntry < psNode->u.sBlock.u.sSwitch.uSuccCount; uEntry++) {
        const CTRL_DEP_SWITCH_SUCC *psEntry = &psNode->u.sBlock.u.sSwitch.asSuccs[uEntry];
        for (uint32_t uValue = 0; uValue < psEntry->uNumCaseValues; uValue++)
            asPairs.push_back({psEntry->auCaseValues[uValue], uEntry});
    }
    std::sort(asPairs.begin(), asPairs.end(),
              [](const CASE_PAIR &a, const CASE_PAIR &b) { return a.uValue < b.uValue; });
    return asPairs;
}

// Needs the pairs sorted, as only the first and last are read. Values 3, 4, 7 give 7 - 3 + 2 = 6:
// five entries for the range 3 to 7 and one for every value outside it. The result is 64 bits wide
// because the full range of uint32_t gives 2^32 + 1.
uint64_t PairsTableSize(const std::vector<CASE_PAIR> &asPairs)
{
    if (asPairs.size() < 2)
        return 2;
    return (uint64_t)asPairs.back().uValue - asPairs.front().uValue + 2;
}

/* Takes the reservation made for the switch before predication. */
void TakeReservedJumpTable(COMPILER_STATE *psState, CODEBLOCK *psSwitch, uint64_t uRequired,
                           JUMP_TABLE *psTable)
{
    BLOCK_SWITCH *psRecord = &psSwitch->u.sSwitch;
    uint32_t uArray = psRecord->sSH.uSwitchConstArrayIdx;
    QLU_ASSERT(psState, uArray != QLU_UNDEF);
    QLU_ASSERT(psState, psRecord->sSH.apsSuccAddrConstReg != nullptr);
    // The reservation was sized from the switch's own cases, so it must still cover the values the
    // node now holds.
    QLU_ASSERT(psState, psState->apsVecArrayReg[uArray]->uNumRegs >= uRequired);
    psTable->uSwitchConstArrayIdx = uArray;
    psTable->apsSuccAddrConstReg = psRecord->sSH.apsSuccAddrConstReg;
    psTable->uNumEntries = psRecord->uNumSuccAddrConstRegs;
    // The table moves to psTable and the record lets go of it. SetSwitchJumpTable asserts that the
    // record holds no table when FinishSerialSwitch puts this one back.
    psRecord->sSH.uSwitchConstArrayIdx = QLU_UNDEF;
    psRecord->sSH.apsSuccAddrConstReg = nullptr;
    psRecord->uNumSuccAddrConstRegs = 0;
    // ReserveSwitchJumpTable made these constants as padding that only held the room; now that the
    // switch becomes serial they turn into real jump table entries.
    for (uint32_t uEntry = 0; uEntry < psTable->uNumEntries; uEntry++)
        psTable->apsSuccAddrConstReg[uEntry]->eFormat = INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY;
}

void AppendSetlSwitch(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psSwitch, uint32_t uArray)
{
    // The instruction is made without sources, then widened to take the table's first element.
    // LowerCndSetlSwitch later removes it in favour of the instructions that pick a value.
    INST *psSetl = AppendCndInst(psState, asEMCReg, psSwitch, ICNDSETLSWITCH, nullptr, 0, 0, 0);
    SetArgumentCount(psState, psSetl, CNDSETLSWITCH_SRC_COUNT);
    ARG sElement = JumpTableElement(psState, uArray, 0);
    SetSrcFromArg(psState, psSetl, CNDSETLSWITCH_SRC_TABLE, &sElement);
}

/* The serial switch: psHead (the switch block or its copy) dispatches each
 * round through the table to one case body, every body ends in the LPC
 * block, which goes round again while instances wait. Before its bodies:
 * the block in front of a head that holds code, the round's start and the
 * LPC block. */
void BeginSerialSwitch(CDG_REBUILD *psRebuild, SWITCH_REBUILD *psSwitch)
{
    COMPILER_STATE *psState = psRebuild->psState;
    CODEBLOCK *psHead = psSwitch->psHead;
    // A head that is itself a loop header heads the loop its new blocks belong to; otherwise they
    // join the loop the head lies in.
    psSwitch->psLoopHeader = IsLoopHeader(psState, psHead) ? psHead : psHead->psLoopHeader;

    psSwitch->psStart = psHead;
    // The LPC block jumps back to the head each round, so code left in the head would run again
    // for every distinct value. It goes in a block in front, which runs once, and the head starts
    // with the SETLSWITCH, where ConvertSerialSwitchToChain and FinaliseSerialSwitch look for it.
    if (GetFirstInst(psHead) != nullptr) {
        CODEBLOCK *psPre = InsertPredecessorBlock(psState, psHead, INSERT_PRED_MOVE_ALL, nullptr);
        SetBlockUncond(psState, psPre, psHead);
        psSwitch->psStart = psPre;
    }
    AppendSetlSwitch(psState, psRebuild->asEMCReg, psHead, psSwitch->sTable.uSwitchConstArrayIdx);
    // Made before any body, since TakeSwitchCaseBody links each body's end to it. Its own
    // successors are set in FinishSerialSwitch.
    psSwitch->psLpc = AllocateBlock(psState, psRebuild->psCfg);
    psSwitch->psLpc->psLoopHeader = psSwitch->psLoopHeader;
    AppendCndInst(psState, psRebuild->asEMCReg, psSwitch->psLpc, ICNDLPCSWITCH, nullptr, 0, 0, 0);
}

/* After its bodies: the dispatch and the end of the rounds. */
void FinishSerialSwitch(CDG_REBUILD *psRebuild, SWITCH_REBUILD *psSwitch, CODEBLOCK **ppsStart,
                        CODEBLOCK **ppsEnd)
{
    COMPILER_STATE *psState = psRebuild->psState;
    const auto &sNode = psSwitch->psNode->u.sBlock.u.sSwitch;
    CODEBLOCK *psHead = psSwitch->psHead, *psLpc = psSwitch->psLpc;
    CODEBLOCK *psLoopHeader = psSwitch->psLoopHeader;
    std::vector<CODEBLOCK *> &apsSuccs = psSwitch->apsSuccs;
    uint32_t uDefault = psSwitch->uDefault;
    /* Values no case names must still close their round: without a default
     * body they take an empty one. */
    if (uDefault == QLU_UNDEF) {
        CODEBLOCK *psEmpty = AllocateBlock(psState, psRebuild->psCfg);
        psEmpty->psLoopHeader = psLoopHeader;
        SetBlockUncond(psState, psEmpty, psLpc);
        // The empty body goes after the existing ones, so the entry indices already stored in
        // asPairs stay valid as successor indices.
        uDefault = (uint32_t)apsSuccs.size();
        apsSuccs.push_back(psEmpty);
    }

    const std::vector<CASE_PAIR> &asPairs = psSwitch->asPairs;
    uint32_t uCases = (uint32_t)asPairs.size();
    // At least one element is asked for, so a switch with no cases does not request an allocation
    // of zero bytes.
    uint32_t *auValues = (uint32_t *)PoolAlloc(psState, std::max(uCases, 1u) * 4u);
    uint32_t *auSuccIdx = (uint32_t *)PoolAlloc(psState, std::max(uCases, 1u) * 4u);
    for (uint32_t uCase = 0; uCase < uCases; uCase++) {
        auValues[uCase] = asPairs[uCase].uValue;
        // An entry index serves as a successor index because NextSwitchCaseRegion hands out the
        // entries of a serial switch in order and TakeSwitchCaseBody appends one successor for
        // each.
        auSuccIdx[uCase] = asPairs[uCase].uEntry;
    }
    ARG sValue = sNode.sSwitchArg;
    SetBlockSwitch(psState, psHead, (uint32_t)apsSuccs.size(), apsSuccs.data(), &sValue,
                   sNode.eSwitchArgFmt, sNode.bStatic != 0, uDefault, uCases, auValues, auSuccIdx);
    // Comes after SetBlockSwitch, because the table can only be stored once the head is a switch
    // block, which SetSwitchJumpTable asserts.
    SetSwitchJumpTable(psState, psHead, &psSwitch->sTable);
    psHead->sDom.psParent = nullptr;
    psHead->u.sSwitch.bExecPred = 1;

    CODEBLOCK *psEnd = AllocateBlock(psState, psRebuild->psCfg);
    psEnd->psLoopHeader = psLoopHeader;
    // The head must be successor 0 and the exit successor 1: ConvertSerialSwitchToChain recognises
    // the LPC block by its first successor being the switch.
    SetBlockExecPredCond(psState, psLpc, psHead, psEnd, sNode.bStatic != 0);
    *ppsStart = psSwitch->psStart;
    *ppsEnd = psEnd;
}

} // namespace

// Names an element by array and offset and emits nothing. The users here pass entry 0 to mean the
// table as a whole; the entry actually read is chosen at run time.
ARG JumpTableElement(COMPILER_STATE *psState, uint32_t uArrayIdx, uint32_t uEntry)
{
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArrayIdx);
    sElement.uArrayOffset = uEntry;
    return sElement;
}

INST *AppendTableLoad(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest,
                      uint32_t uArrayIdx, const ARG *psIndex)
{
    INST *psLoad = AllocInst(psState, nullptr);
    // The load has three destinations, of which only the first is wanted; the other two and the
    // third source must be marked unused explicitly.
    SetOpcodeAndDestCount(psState, psLoad, IIDXLOAD, 3);
    AppendInst(psState, psBlock, psLoad);
    SetDestFromArg(psState, psLoad, 0, psDest);
    SetDestUnused(psState, psLoad, 1);
    SetDestUnused(psState, psLoad, 2);
    ARG sTable = JumpTableElement(psState, uArrayIdx, 0);
    SetSrcFromArg(psState, psLoad, 0, &sTable);
    // A local copy, so the caller's index keeps its register when the slot cannot take it.
    // ConvertSwitchToTableLookup passes the same index to the load for every PHI.
    ARG sIndex = *psIndex;
    if (!CanUseSrcArg(psState, psLoad, 1, &sIndex)) {
        ARG sCopy = MakeArg(psState, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
        EmitSrcBankMove(psState, psBlock, psLoad, psLoad, &sCopy, &sIndex);
        sIndex = sCopy;
    }
    SetSrcFromArg(psState, psLoad, 1, &sIndex);
    SetSrcUnused(psState, psLoad, 2);
    FixInstBanks(psState, psLoad);
    return psLoad;
}

bool SwitchTableFitsBudget(COMPILER_STATE *psState, uint64_t uEntries)
{
    const CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    // The sum is made in 64 bits, since a table size can exceed 32 bits and a wrapped sum would
    // appear to fit. With 60 registers shared and a limit of 64, a table of 4 entries fits and one
    // of 5 does not.
    return (uint64_t)psProg->uConstSharedRegCount + uEntries <= psProg->uInRegisterConstantLimit;
}

// Makes a constant range of uEntries registers and fills *psTable with one constant per register,
// entry i at the range's base plus i. Nothing here checks the budget, so callers test
// SwitchTableFitsBudget first; that test also comes before their narrowing of the size to 32 bits.
void AllocSwitchJumpTable(COMPILER_STATE *psState, uint32_t uEntries, uint32_t uBuffer,
                          bool bPadding, JUMP_TABLE *psTable)
{
    QLU_ASSERT(psState, uEntries > 0);
    uint32_t uArray = AddVecArrayReg(psState, ARRAY_TYPE_CONST_RANGE, -1, 0, uEntries);
    uint32_t uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
    uint32_t eFormat =
        bPadding ? INREGISTER_CONST_FORMAT_PADDING : INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY;
    psTable->uSwitchConstArrayIdx = uArray;
    psTable->uNumEntries = uEntries;
    psTable->apsSuccAddrConstReg =
        (IN_REGISTER_CONST **)PoolAlloc(psState, uEntries * (uint32_t)sizeof(IN_REGISTER_CONST *));
    bool bGroups = (psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0;
    for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
        psTable->apsSuccAddrConstReg[uEntry] = GetOrAddBufferConstant(
            psState, 0, eFormat, uBuffer, uBase + uEntry, uArray, uEntry, nullptr);
        /* The jump adds the entry's index to the table's first register. */
        if (bGroups && uEntry > 0) {
            // Each register is tied to the one before it at mandatory priority. Without the links,
            // register allocation could place the entries apart and an index added to the first
            // register would reach something else.
            bool bRet = LinkRegisterGroupNodes(psState, uBase + uEntry - 1, nullptr, uBase + uEntry,
                                               nullptr, false, REG_GROUP_PRI_MANDATORY);
            QLU_ASSERT(psState, bRet);
        }
    }
}

void SetSwitchJumpTable(COMPILER_STATE *psState, CODEBLOCK *psSwitch, const JUMP_TABLE *psTable)
{
    QLU_ASSERT(psState, psSwitch->eType == CBTYPE_SWITCH);
    BLOCK_SWITCH *psRecord = &psSwitch->u.sSwitch;
    // Overwriting a table would lose it, so the record must be empty; TakeReservedJumpTable and
    // PrepareLoopHeaderSwitch clear the record they take a table from.
    QLU_ASSERT(psState, psRecord->sSH.apsSuccAddrConstReg == nullptr);
    psRecord->sSH.uSwitchConstArrayIdx = psTable->uSwitchConstArrayIdx;
    psRecord->sSH.apsSuccAddrConstReg = psTable->apsSuccAddrConstReg;
    psRecord->uNumSuccAddrConstRegs = psTable->uNumEntries;
}

// Claims the constants while the switch is still in its original form, so the room is there when
// the rebuild reaches it. The entries are padding until TakeReservedJumpTable changes their
// format.
void ReserveSwitchJumpTable(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    if (psBlock->eType != CBTYPE_SWITCH || !psBlock->u.sSwitch.bExecPred ||
        psBlock->u.sSwitch.uNumCases == 0)
        return;
    uint64_t uSize = GetSwitchTableSize(&psBlock->u.sSwitch);
    if (SwitchTableFitsBudget(psState, uSize)) {
        JUMP_TABLE sTable;
        AllocSwitchJumpTable(psState, (uint32_t)uSize, QLU_CONSTBUFFERID_LITERALS, true, &sTable);
        SetSwitchJumpTable(psState, psBlock, &sTable);
        return;
    }
    QLU_ASSERT(psState, psBlock->u.sSwitch.sSH.apsSuccAddrConstReg == nullptr);
    // With the flag cleared BeginSwitchRebuild takes the chain form, which needs no table.
    psBlock->u.sSwitch.bExecPred = 0;
}

// The same size as PairsTableSize, but for case values in no particular order, hence the search
// for both ends. Fewer than two cases need two entries: one for the value and one for the rest.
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
    // A switch with a single successor has nothing to dispatch.
    if (psBlock->eType != CBTYPE_SWITCH || psBlock->uNumSuccs <= 1)
        return;
    /* At most about ten table entries per case: one indirect jump per round
     * then costs less than a test per case. */
    uint64_t uSize = GetSwitchTableSize(&psBlock->u.sSwitch);
    // Three cases allow up to 40 entries: 0, 1, 38 need 38 - 0 + 2 = 40 and are marked, while 0,
    // 1, 39 need 41 and are left to become a chain.
    if (((uint64_t)psBlock->u.sSwitch.uNumCases + 1) * 10 >= uSize)
        psBlock->u.sSwitch.bExecPred = 1;
}

// psInst must already be in a block, because the move is emitted at its place there. Since *psArg
// changes to the temporary, a caller that passes the same argument again, as BuildCaseTestBlock
// does for each value, makes no second move.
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
    // With no value to test, no compare would be emitted and the predicate would never be set.
    QLU_ASSERT(psState, uCount > 0);
    CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
    psBlock->psLoopHeader = psLoopHeader;
    psBlock->sDebugPos = psSwitch->sDebugPos;
    InitArg(psPredOut);
    psPredOut->uType = QLU_REGTYPE_PREDICATE;
    psPredOut->uNumber = GetNextPredicateRegister(psState);
    // The formats that are not wide, C10 and U8 among them, are compared with the 16-bit opcode.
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
            // The compare runs only where P is still false, and the old destination carries P
            // through where it is skipped. For values 3 and 5 and a switch value of 3, the first
            // compare sets P and the second is skipped; unpredicated, it would clear P again.
            SetInstPredicate(psState, psTest, psPredOut, true);
            SetOldDest(psState, psTest, 0, psPredOut);
        }
        SetSrcFromArgBankSafe(psState, psTest, 0, psValue);
        /* The integer compare's second slot takes no immediate: the value goes where the slot can
         * read it (a hardware constant, an in-register constant or a loaded register). */
        SetSrcImmediateValue(psState, psTest, 1, auValues[uValue]);
    }
    return psBlock;
}

void BeginSwitchRebuild(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psNode, bool bDuplicate,
                        SWITCH_REBUILD *psSwitch)
{
    COMPILER_STATE *psState = psRebuild->psState;
    CODEBLOCK *psBlock = psNode->u.sBlock.psBlock;
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_SWITCH);
    uint32_t uEntries = psNode->u.sBlock.u.sSwitch.uSuccCount;
    psSwitch->psNode = psNode;
    psSwitch->bDuplicate = bDuplicate;
    psSwitch->uNextEntry = 0;
    psSwitch->psDefault = nullptr;
    psSwitch->bDefaultTaken = false;
    psSwitch->uDefault = QLU_UNDEF;

    /* The serial form needs every value from the first to the last to have
     * a table entry of its own, or a default that takes the gaps. */
    bool bDefault = false;
    // A default entry may stand anywhere among the entries, so all are looked at.
    for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++)
        bDefault = bDefault || psNode->u.sBlock.u.sSwitch.asSuccs[uEntry].bDefault;
    psSwitch->asPairs = SortedCasePairs(psNode);
    const std::vector<CASE_PAIR> &asPairs = psSwitch->asPairs;
    bool bConsecutive = true;
    // The pairs are sorted, so comparing neighbours is enough: 2, 3, 4 pass, while 2, 3, 5 fail
    // because 4 has no entry. A value listed twice fails too.
    for (size_t uPair = 1; uPair < asPairs.size(); uPair++)
        bConsecutive = bConsecutive && asPairs[uPair].uValue == asPairs[uPair - 1].uValue + 1;
    bool bSerial = psBlock->u.sSwitch.bExecPred && (bDefault || bConsecutive);
    uint64_t uSize = PairsTableSize(asPairs);

    psSwitch->psHead = bDuplicate ? DuplicateBlockForRebuild(psRebuild, psBlock) : psBlock;
    // Only a copy needs new constants here; the original has its reservation. A copy that finds no
    // room falls back to the chain, although the original may still become serial.
    if (bSerial && bDuplicate && !SwitchTableFitsBudget(psState, uSize))
        bSerial = false;
    psSwitch->bSerial = bSerial;
    if (bSerial) {
        if (bDuplicate) {
            AllocSwitchJumpTable(psState, (uint32_t)uSize, UF_CONSTBUFFERID_QLU_UNDEF, false,
                                 &psSwitch->sTable);
        } else {
            // The reservation belongs to this very block, so it may be taken only when the block
            // itself is reused and not a copy of it.
            QLU_ASSERT(psState, psNode->u.sBlock.psBlock == psBlock);
            TakeReservedJumpTable(psState, psBlock, uSize, &psSwitch->sTable);
        }
        BeginSerialSwitch(psRebuild, psSwitch);
        return;
    }
    /* The chain tests the switch value as the node holds it now. */
    psSwitch->psLoopHeader = IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
    // Taken from the node and not from the block's own switch record. FinishSerialSwitch reads the
    // node's value as well.
    psSwitch->sValue = psNode->u.sBlock.u.sSwitch.sSwitchArg;
}

// Every region returned must be rebuilt and handed to TakeSwitchCaseBody before the next call,
// since psPending holds just one entry. Entries without a region are finished inside the loop, so
// a call may pass several of them before it returns.
CTRL_DEP_ENTRY *NextSwitchCaseRegion(CDG_REBUILD *psRebuild, SWITCH_REBUILD *psSwitch)
{
    COMPILER_STATE *psState = psRebuild->psState;
    const auto &sNode = psSwitch->psNode->u.sBlock.u.sSwitch;
    for (;;) {
        const CTRL_DEP_SWITCH_SUCC *psEntry;
        if (psSwitch->uNextEntry < sNode.uSuccCount) {
            uint32_t uEntry = psSwitch->uNextEntry++;
            psEntry = &sNode.asSuccs[uEntry];
            if (psEntry->bDefault && !psSwitch->bSerial) {
                /* The chain's default body is rebuilt last. */
                QLU_ASSERT(psState, psSwitch->psDefault == nullptr);
                // Held back because LinkSwitchChain expects the default as its last body. For
                // entries A, default, B the regions come out as A, B, default.
                psSwitch->psDefault = psEntry;
                continue;
            }
            if (psEntry->bDefault) {
                QLU_ASSERT(psState, psSwitch->uDefault == QLU_UNDEF);
                // A serial switch keeps the default in its place among the entries, so its entry
                // index is also its successor index.
                psSwitch->uDefault = uEntry;
            }
        } else if (psSwitch->psDefault != nullptr && !psSwitch->bDefaultTaken) {
            psEntry = psSwitch->psDefault;
            // Set before the region is returned, so the next call finds nothing left and returns
            // null.
            psSwitch->bDefaultTaken = true;
        } else {
            return nullptr;
        }
        psSwitch->psPending = psEntry;
        if (psEntry->psSucc != nullptr)
            return psEntry->psSucc;
        CODEBLOCK *psEmpty = AllocateBlock(psState, psRebuild->psCfg);
        psEmpty->psLoopHeader = psSwitch->psLoopHeader;
        // The one empty block is both start and end of the body. Even an empty body must be
        // recorded: in a serial switch it keeps the successor indices in step, and in a chain it
        // keeps its values away from the default.
        TakeSwitchCaseBody(psRebuild, psSwitch, psEmpty, psEmpty);
    }
}

void TakeSwitchCaseBody(CDG_REBUILD *psRebuild, SWITCH_REBUILD *psSwitch, CODEBLOCK *psStart,
                        CODEBLOCK *psEnd)
{
    const CTRL_DEP_SWITCH_SUCC *psEntry = psSwitch->psPending;
    if (psSwitch->bSerial) {
        // Each body closes its round by flowing into the LPC block, which decides whether another
        // round is needed.
        SetBlockUncond(psRebuild->psState, psEnd, psSwitch->psLpc);
        psSwitch->apsSuccs.push_back(psStart);
        return;
    }
    // The values are referred to, not copied, so the node's case arrays must stay as they are
    // until FinishSwitchRebuild has built the tests.
    psSwitch->asBodies.push_back({psEntry->auCaseValues, psEntry->uNumCaseValues, psStart, psEnd});
}

void FinishSwitchRebuild(CDG_REBUILD *psRebuild, SWITCH_REBUILD *psSwitch, CODEBLOCK **ppsStart,
                         CODEBLOCK **ppsEnd)
{
    if (psSwitch->bSerial) {
        FinishSerialSwitch(psRebuild, psSwitch, ppsStart, ppsEnd);
        return;
    }
    COMPILER_STATE *psState = psRebuild->psState;
    const CODEBLOCK *psBlock = psSwitch->psNode->u.sBlock.psBlock;
    CHAIN_SITE sSite = {psState,
                        psRebuild->asEMCReg,
                        psRebuild->psCfg,
                        psBlock,
                        psSwitch->psLoopHeader,
                        psSwitch->sValue,
                        psSwitch->psNode->u.sBlock.u.sSwitch.eSwitchArgFmt};
    QLU_ASSERT(psState, !psSwitch->asBodies.empty());
    *ppsStart = psSwitch->psHead;
    *ppsEnd = LinkSwitchChain(&sSite, psSwitch->psHead, psSwitch->asBodies,
                              psSwitch->psDefault != nullptr);
}

void ConvertSerialSwitchToChain(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psSwitch)
{
    QLU_ASSERT(psState, psSwitch->eType == CBTYPE_SWITCH);
    CODEBLOCK *psLpc = nullptr;
    // The switch is entered from outside and from the LPC block that closes its rounds; the latter
    // is known by its first instruction and by its first successor.
    for (uint32_t uPred = 0; uPred < psSwitch->uNumPreds; uPred++) {
        CODEBLOCK *psPred = psSwitch->asPreds[uPred].psDest;
        const INST *psFirst = GetFirstInst(psPred);
        if (psFirst != nullptr && psFirst->eOpcode == ICNDLPCSWITCH && psPred->uNumSuccs > 0 &&
            psPred->asSuccs[0].psDest == psSwitch)
            psLpc = psPred;
    }
    QLU_ASSERT(psState, psLpc != nullptr);
    INST *psSetl = GetFirstInst(psSwitch);
    QLU_ASSERT(psState, psSetl != nullptr && psSetl->eOpcode == ICNDSETLSWITCH);
    // Nothing in a chain goes round, so both loop instructions go: this one, and the LPCSWITCH
    // below.
    RemoveAndFreeInst(psState, psSetl);
    INST *psLpcInst = GetFirstInst(psLpc);
    QLU_ASSERT(psState, psLpcInst->eOpcode == ICNDLPCSWITCH);
    RemoveAndFreeInst(psState, psLpcInst);
    QLU_ASSERT(psState, psLpc->eType == CBTYPE_COND);
    QLU_ASSERT(psState, psLpc->u.sCond.sPredSrc.uType == QLU_REGTYPE_EXECPRED);
    QLU_ASSERT(psState, psLpc->uNumSuccs == 2);
    // The successor that is not the switch is the way out of the rounds. Keeping only that one
    // cuts the back edge and leaves the LPC block as the plain meeting point of the bodies.
    uint32_t uSuccIdx = psLpc->asSuccs[0].psDest == psSwitch ? 1 : 0;
    QLU_ASSERT(psState, uSuccIdx < 2 && psLpc->asSuccs[uSuccIdx].psDest != psSwitch);
    ReduceToUnconditional(psState, psLpc, uSuccIdx, nullptr);
    // The search for body ends below asks Dominates, which needs a tree that matches the graph
    // without the back edge.
    UpdateDominators(psState, psSwitch->psOwner);

    /* One body per distinct target, with the values that lead there; the
     * default's body goes last. */
    const BLOCK_SWITCH *psRecord = &psSwitch->u.sSwitch;
    std::vector<CODEBLOCK *> apsTargets;
    std::vector<std::vector<uint32_t>> aauValues;
    uint32_t uDefaultBody = QLU_UNDEF;
    for (uint32_t uSucc = 0; uSucc < psSwitch->uNumSuccs; uSucc++) {
        CODEBLOCK *psTarget = psSwitch->asSuccs[uSucc].psDest;
        // Several successors may lead to one block, and it can stand in the chain only once.
        // Successors A {1}, B {2}, A {3} give body A with {1, 3} and body B with {2}.
        size_t uBody =
            std::find(apsTargets.begin(), apsTargets.end(), psTarget) - apsTargets.begin();
        if (uBody == apsTargets.size()) {
            apsTargets.push_back(psTarget);
            aauValues.emplace_back();
        }
        for (uint32_t uCase = 0; uCase < psRecord->uNumCases; uCase++)
            if (psRecord->auCaseSuccIdx[uCase] == uSucc)
                aauValues[uBody].push_back(psRecord->auCaseValues[uCase]);
        if (uSucc == psRecord->uDefaultSucc) {
            QLU_ASSERT(psState, uDefaultBody == QLU_UNDEF || uDefaultBody == uBody);
            uDefaultBody = (uint32_t)uBody;
        }
    }
    QLU_ASSERT(psState, uDefaultBody != QLU_UNDEF);
    std::vector<CASE_BODY> asBodies;
    // Runs one turn more than there are targets: the default is skipped at its own index and added
    // in the extra turn. With targets A, D, B and D the default, the order becomes A, B, D.
    for (size_t uBody = 0; uBody <= apsTargets.size(); uBody++) {
        size_t uFrom = uBody < apsTargets.size() ? uBody : uDefaultBody;
        if (uBody == uDefaultBody)
            continue;
        CODEBLOCK *psEnd = nullptr;
        for (uint32_t uPred = 0; uPred < psLpc->uNumPreds; uPred++) {
            CODEBLOCK *psPred = psLpc->asPreds[uPred].psDest;
            // A body's end is the predecessor of the LPC block that its first block dominates.
            // There must be exactly one, because LinkSwitchChain redirects that single edge to the
            // body's CNDEND.
            if (!Dominates(psState, apsTargets[uFrom], psPred))
                continue;
            QLU_ASSERT(psState, psEnd == nullptr);
            psEnd = psPred;
        }
        QLU_ASSERT(psState, psEnd != nullptr);
        QLU_ASSERT(psState, psEnd->eType == CBTYPE_UNCOND);
        /* A body that only the default reaches is tested for nothing. */
        QLU_ASSERT(psState, uFrom == uDefaultBody || !aauValues[uFrom].empty());
        // The value pointers lead into aauValues, which must neither change nor go away before
        // LinkSwitchChain is done.
        asBodies.push_back(
            {aauValues[uFrom].data(), (uint32_t)aauValues[uFrom].size(), apsTargets[uFrom], psEnd});
    }

    // The switch value is copied out of the record first, because linking the chain replaces the
    // terminator the record belongs to.
    CHAIN_SITE sSite = {psState,
                        asEMCReg,
                        psSwitch->psOwner,
                        psSwitch,
                        IsLoopHeader(psState, psSwitch) ? psSwitch : psSwitch->psLoopHeader,
                        psRecord->sSwitchArg,
                        psRecord->eSwitchArgFmt};
    CODEBLOCK *psChainEnd = LinkSwitchChain(&sSite, psSwitch, asBodies, true);
    // The LPC block already flows to the old exit, so the code after the switch is reached as
    // before.
    SetBlockUncond(psState, psChainEnd, psLpc);
}

void FinaliseSerialSwitch(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psSwitch)
{
    QLU_ASSERT(psState, psSwitch->eType == CBTYPE_SWITCH);
    /* A copy shares nothing with its original's table. */
    uint64_t uSize = GetSwitchTableSize(&psSwitch->u.sSwitch);
    // The budget is asked again for each switch, since every table given to an earlier copy has
    // used up part of it.
    if (!SwitchTableFitsBudget(psState, uSize)) {
        ConvertSerialSwitchToChain(psState, asEMCReg, psSwitch);
        return;
    }
    INST *psSetl = GetFirstInst(psSwitch);
    QLU_ASSERT(psState, psSetl != nullptr);
    QLU_ASSERT(psState, psSetl->eOpcode == ICNDSETLSWITCH);
    JUMP_TABLE sTable;
    AllocSwitchJumpTable(psState, (uint32_t)uSize, UF_CONSTBUFFERID_QLU_UNDEF, false, &sTable);
    ARG sElement = JumpTableElement(psState, sTable.uSwitchConstArrayIdx, 0);
    // The copied SETLSWITCH is pointed at the new table, so that it and the switch record agree on
    // the array.
    SetSrcFromArg(psState, psSetl, CNDSETLSWITCH_SRC_TABLE, &sElement);
    SetSwitchJumpTable(psState, psSwitch, &sTable);
    psSwitch->u.sSwitch.bExecPred = 1;
}

void FinaliseSerialSwitches(COMPILER_STATE *psState, ARG *asEMCReg, CFG *psSubCfg)
{
    /* Finalising may add blocks; only the ones there now are the copy's. */
    uint32_t uCount = psSubCfg->uNumBlocks;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        CODEBLOCK *psBlock = psSubCfg->apsAllBlocks[uIdx];
        if (psBlock->eType == CBTYPE_SWITCH)
            FinaliseSerialSwitch(psState, asEMCReg, psBlock);
        // Checked apart from the switch test, so nested graphs are reached whatever the type of
        // the block that holds them.
        if ((psBlock->uFlags & QLU_CODEBLOCK_SUBCFG) != 0)
            FinaliseSerialSwitches(psState, asEMCReg, psBlock->psSubCfg);
    }
}

void LowerCndSetlSwitch(COMPILER_STATE *psState, ARG *asEMCReg, INST *psSetl)
{
    QLU_ASSERT(psState, psSetl->eOpcode == ICNDSETLSWITCH);
    CODEBLOCK *psSwitch = psSetl->psBlock;
    QLU_ASSERT(psState, psSwitch->eType == CBTYPE_SWITCH);
    CFG *psCfg = psSwitch->psOwner;
    // Saved before the switch's source is replaced by the chosen value below; the pick and the
    // compare need each instance's own value.
    ARG sValue = psSwitch->u.sSwitch.sSwitchArg;

    /* Each round serves the value of one instance still waiting: the
     * others are parked until the next round. */
    CODEBLOCK *psPick = AllocateBlock(psState, psCfg);
    psPick->psLoopHeader = psSwitch->psLoopHeader;
    ARG sChosen = MakeNewUniformTempArg(psState);
    // The chosen value is uniform, so all instances that stay active agree on the jump. For values
    // 3, 7, 3, 9 the first round takes 3 and runs the first and third instances; 7 and 9 follow,
    // three rounds in all.
    EmitInst1Src(psState, psPick, nullptr, nullptr, ISELECT_FIRST_VALID, &sChosen, &sValue);
    ARG sSame = MakeArg(psState, QLU_REGTYPE_PREDICATE, GetNextPredicateRegister(psState));
    INST *psTest =
        EmitInst2Src(psState, psPick, nullptr, nullptr, IUCOMP32, &sSame, &sValue, &sChosen);
    SetInstTestType(psState, psTest, TEST_TYPE_EQ);

    CODEBLOCK *psPark = AllocateBlock(psState, psCfg);
    psPark->psLoopHeader = psPick->psLoopHeader;
    AppendCndInst(psState, asEMCReg, psPark, ICNDSMSWITCH, &sSame, 1, 0, 1);

    // This also moves the edge from the LPC block, so every round picks a value anew. It has to
    // come before psPark is linked to the switch, or that edge would be moved to psPick too.
    MovePredecessorEdges(psState, psSwitch, psPick);
    SetBlockUncond(psState, psPick, psPark);
    SetBlockUncond(psState, psPark, psSwitch);
    RemoveAndFreeInst(psState, psSetl);
    SetBlockSourceArg(psState, psSwitch, &sChosen);
}

/*
 * A switch whose cases only choose constants for the PHIs of its join
 * needs no branch at all: each PHI reads a table of its constants, indexed
 * by the value rebased to the smallest case, with every value outside the
 * cases clamped to the last entry, the default's.
 */
namespace {

/* The join's predecessor entry on the path through successor uSucc. */
uint32_t JoinPredOnPath(const CODEBLOCK *psSwitch, uint32_t uSucc, const CODEBLOCK *psJoin)
{
    // A path enters the join either directly from the switch or through one block whose first
    // successor is the join. ConvertSwitchToTableLookup checks this shape before it calls here.
    const CODEBLOCK *psSucc = psSwitch->asSuccs[uSucc].psDest;
    if (psSucc == psJoin)
        return psSwitch->asSuccs[uSucc].uDestIdx;
    return psSucc->asSuccs[0].uDestIdx;
}

// Accepts immediates and hardware constants, whose value is looked up. For anything else it
// returns false and leaves *puValue alone.
bool ConstantArgValue(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puValue)
{
    if (psArg->uType == QLU_REGTYPE_IMMEDIATE) {
        *puValue = psArg->uNumber;
        return true;
    }
    if (psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT) {
        *puValue = GetHardwareConstantValue(psState, psArg->uNumber);
        return true;
    }
    return false;
}

/* Appends *psIndex = *psIndex op uImmediate, into a new temporary. */
INST *AppendIndexStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, ARG *psIndex,
                      uint32_t uImmediate)
{
    ARG sResult = MakeArg(psState, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
    INST *psInst = EmitInst0Src(psState, psBlock, nullptr, nullptr, eOpcode, &sResult);
    // The instruction exists by now, so a move for the old index can be placed ahead of it.
    // *psIndex itself is replaced only afterwards, so steps can be strung together on one
    // variable.
    SetSrcFromArgBankSafe(psState, psInst, 0, psIndex);
    SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uImmediate);
    *psIndex = sResult;
    return psInst;
}

std::vector<INST *> JoinPHIs(const CODEBLOCK *psJoin)
{
    std::vector<INST *> apsPHIs;
    for (QLU_LIST_ENTRY *psEntry = psJoin->sPHIInstList.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext)
        apsPHIs.push_back(QLU_CONTAINER_OF(psEntry, PHI_PARAMS, sPhiListLink)->psInst);
    return apsPHIs;
}

} // namespace

void ConvertSwitchToTableLookup(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbChanged)
{
    if (psBlock->eType != CBTYPE_SWITCH)
        return;
    UpdateDominators(psState, psBlock->psOwner);
    // The nearest block that every path from the switch passes through; its PHIs are where the
    // constants meet.
    CODEBLOCK *psJoin = psBlock->sPostDom.psParent;
    if (psJoin == nullptr)
        return;
    const BLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        if (psSucc == psJoin)
            continue;
        // The side blocks will be bypassed, so they must do nothing: no instructions, no PHIs, no
        // other way in, and only the join after them.
        if (psSucc->eType != CBTYPE_UNCOND || GetFirstInst(psSucc) != nullptr ||
            !ListIsEmpty(&psSucc->sPHIInstList) || psSucc->uNumPreds != 1 ||
            psSucc->asSuccs[0].psDest != psJoin)
            return;
    }
    std::vector<INST *> apsPHIs = JoinPHIs(psJoin);
    if (apsPHIs.empty())
        return;
    // One argument that is not constant, on any path, keeps the whole switch. All such checks come
    // before the first table is made, so a refusal leaves the switch as it was.
    for (INST *psPhi : apsPHIs) {
        QLU_ASSERT(psState, GetArgumentCount(psPhi) == psJoin->uNumPreds);
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            uint32_t uValue;
            if (!ConstantArgValue(psState, &psPhi->asArg[JoinPredOnPath(psBlock, uSucc, psJoin)],
                                  &uValue))
                return;
        }
    }

    uint64_t uSize = GetSwitchTableSize(psSwitch);
    if (uSize > UINT32_MAX)
        return;
    const CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    QLU_ASSERT(psState, psProg->uConstSharedRegCount <= psProg->uInRegisterConstantLimit);
    uint64_t uFree = psProg->uInRegisterConstantLimit - psProg->uConstSharedRegCount;
    // Each PHI may need a table of its own: two PHIs over cases 3, 4, 7 need 2 * 6 = 12 free
    // registers.
    if (uFree < (uint64_t)apsPHIs.size() * uSize)
        return;

    uint32_t uMin = UINT32_MAX, uMax = 0;
    for (uint32_t uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
        uMin = std::min(uMin, psSwitch->auCaseValues[uCase]);
        uMax = std::max(uMax, psSwitch->auCaseValues[uCase]);
    }
    // Without cases the searched ends would stay crossed over. With both at zero the table has two
    // entries, each holding the default's constant.
    if (psSwitch->uNumCases == 0)
        uMin = uMax = 0;
    std::vector<uint32_t> auArrays;
    std::vector<uint32_t> auTable((size_t)uSize);
    for (INST *psPhi : apsPHIs) {
        uint32_t uDefault = 0;
        bool bRet = ConstantArgValue(
            psState, &psPhi->asArg[JoinPredOnPath(psBlock, psSwitch->uDefaultSucc, psJoin)],
            &uDefault);
        QLU_ASSERT(psState, bRet);
        // Filling with the default first covers the gaps between cases and the last entry. Cases
        // 3, 4, 7 choosing 10, 20, 30 with default 0 give {10, 20, 0, 0, 30, 0}.
        std::fill(auTable.begin(), auTable.end(), uDefault);
        for (uint32_t uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
            uint32_t uCaseValue = psSwitch->auCaseValues[uCase];
            QLU_ASSERT(psState, uCaseValue >= uMin && uCaseValue <= uMax);
            uint32_t uRelative = uCaseValue - uMin;
            QLU_ASSERT(psState, uRelative < uSize - 1);
            uint32_t uArg = JoinPredOnPath(psBlock, psSwitch->auCaseSuccIdx[uCase], psJoin);
            bRet = ConstantArgValue(psState, &psPhi->asArg[uArg], &auTable[uRelative]);
            QLU_ASSERT(psState, bRet);
        }
        auArrays.push_back(FindOrCreateConstRange(psState, (uint32_t)uSize, auTable.data()));
    }
    QLU_ASSERT(psState, auArrays.size() == apsPHIs.size());

    /* The index: rebased, and clamped to the default's entry. */
    bool bWide = IsWideSwitchFormat(psState, psSwitch->eSwitchArgFmt);
    ARG sIndex = psSwitch->sSwitchArg;
    if (uMin != 0) {
        // An add with its immediate negated, so this subtracts the smallest case. A value below it
        // wraps to a large unsigned number, which the clamp then sends to the default: with
        // smallest case 3, a value of 2 becomes 0xFFFFFFFF in 32 bits.
        INST *psAdd = AppendIndexStep(psState, psBlock, bWide ? IIADD32 : IIADD16, &sIndex, uMin);
        InvertSourceNegate(psState, psAdd, 1);
    }
    // The minimum has to be unsigned for wrapped values to count as large. The bound is the index
    // of the last entry: for cases 3 to 7 it is 5 in a table of 6, so 7 gives 4 and 8 gives 5.
    AppendIndexStep(psState, psBlock, bWide ? IUMIN32 : IUMIN16, &sIndex, uMax - uMin + 1);

    for (size_t uPhi = 0; uPhi < apsPHIs.size(); uPhi++) {
        ARG sLoaded = MakeArg(psState, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
        AppendTableLoad(psState, psBlock, &sLoaded, auArrays[uPhi], &sIndex);
        // Every path now brings the same loaded value to the PHI, so it no longer matters which
        // successor is kept. This needs the old edges, so it comes before the reduction below.
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
            SetSrcFromArg(psState, apsPHIs[uPhi], JoinPredOnPath(psBlock, uSucc, psJoin), &sLoaded);
    }
    ReduceToUnconditional(psState, psBlock, 0, nullptr);
    *pbChanged = true;
}

/* The loop's header stays its entry: the switch moves to a new block the
 * header falls through to, so later steps see an ordinary header. */
void PrepareLoopHeaderSwitch(COMPILER_STATE *psState, ARG *, CODEBLOCK *psHeader)
{
    if (psHeader->eType != CBTYPE_SWITCH)
        return;
    CODEBLOCK *psSwitch = AllocateBlock(psState, psHeader->psOwner);
    // The new block lies inside the loop that psHeader heads, so it belongs to that header and not
    // to the loop outside.
    psSwitch->psLoopHeader = psHeader;
    psSwitch->bUniformPred = psHeader->bUniformPred;
    // The targets are gathered while the header still has its successors, and the new switch keeps
    // them in the same order, so the case and default indices remain valid.
    std::vector<CODEBLOCK *> apsSuccs(psHeader->uNumSuccs);
    for (uint32_t uSucc = 0; uSucc < psHeader->uNumSuccs; uSucc++)
        apsSuccs[uSucc] = psHeader->asSuccs[uSucc].psDest;
    CopyBlockTerminator(psState, psSwitch, psHeader, apsSuccs.data());

    /* The jump-table choice goes with the switch. */
    BLOCK_SWITCH *psFrom = &psHeader->u.sSwitch;
    BLOCK_SWITCH *psTo = &psSwitch->u.sSwitch;
    psTo->bExecPred = psFrom->bExecPred;
    psTo->uCodeGenWord = psFrom->uCodeGenWord;
    psTo->sSH = psFrom->sSH;
    psTo->uNumSuccAddrConstRegs = psFrom->uNumSuccAddrConstRegs;
    // The table now belongs to the new block. Clearing the header's fields keeps two records from
    // holding the same constants.
    psFrom->sSH.apsSuccAddrConstReg = nullptr;
    psFrom->sSH.uSwitchConstArrayIdx = QLU_UNDEF;
    psFrom->uNumSuccAddrConstRegs = 0;

    // Done last, because it replaces the header's switch terminator, from which everything above
    // was copied.
    SetBlockUncond(psState, psHeader, psSwitch);
}
