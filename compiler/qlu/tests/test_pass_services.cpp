/*
 * The small queries the optimisation passes offer other passes.
 */
#include <cstdlib>

#include "compiler_state.h"
#include "liveness_fixture.h"
#include "opt/optpasses.h"
#include "opt/pass_services.h"

namespace {

// Applies the same SSA setting to all the tests here, after the base fixture has prepared the
// state.
class PassServicesTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
};

TEST_F(PassServicesTest, UniformityOfEachRegisterKind)
{
    // Both arrays have the same shape and differ only in the kind of register they hold, which is
    // what decides their uniformity below.
    uint32_t uConstArray = 0, uTempArray = 0;
    Do([&] {
        uConstArray =
            AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_SPECIAL_CONSTANT, 2);
        uTempArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 2);
    });
    RBTREE *psTemps = nullptr, *psPreds = nullptr;
    Do([&] {
        psTemps = IntermediateRegisterMapCreate(psState);
        psPreds = IntermediateRegisterMapCreate(psState);
        // The class itself is stored in the pointer-sized value, not the address of something, so
        // the map owns nothing that would need freeing.
        IntermediateRegisterMapSet(psState, psTemps, 5,
                                   (void *)(uintptr_t)REGISTER_STATE_DIVERGENT);
    });
    // Temporary 5 and predicate 5 share a number but live in separate maps; only the temporary is
    // recorded as divergent. A query that looked in the wrong map would get one of these rows
    // wrong.
    struct Case {
        uint32_t eType, uNumber, uClass;
    } asCases[] = {
        {QLU_REGTYPE_TEMP, 5, REGISTER_STATE_DIVERGENT},
        {QLU_REGTYPE_TEMP, 6, REGISTER_STATE_UNIFORM}, /* absent from the map */
        {QLU_REGTYPE_PREDICATE, 5, REGISTER_STATE_UNIFORM},
        {QLU_REGTYPE_IMMEDIATE, 0, REGISTER_STATE_UNIFORM},
        {QLU_REGTYPE_SHARED, 3, REGISTER_STATE_UNIFORM},
        {QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REGISTER_UNIFORM_NUMBER, REGISTER_STATE_UNIFORM},
        {QLU_REGTYPE_SPECIAL_REGISTER, 30, REGISTER_STATE_DIVERGENT},
        {QLU_REGTYPE_REGARRAY, uConstArray, REGISTER_STATE_UNIFORM},
        {QLU_REGTYPE_REGARRAY, uTempArray, REGISTER_STATE_DIVERGENT},
        {QLU_REGTYPE_VERTEX_INPUT, 0, REGISTER_STATE_DIVERGENT},
    };
    for (const Case &c : asCases) {
        // Reset in each round so that an answer left over from the previous row cannot satisfy the
        // check.
        uint32_t uClass = 99;
        Do([&] { uClass = GetRegisterUniformity(psState, psTemps, psPreds, c.eType, c.uNumber); });
        EXPECT_EQ(uClass, c.uClass) << "type " << c.eType << " number " << c.uNumber;
    }
    Do([&] {
        RBTree_Destroy(psState, psTemps);
        RBTree_Destroy(psState, psPreds);
    });

    // The comparison must be unsigned and must not work by subtraction: 0xFFFFFFFF taken as signed
    // would be -1 and sort before 0. The two sevens show that equal values are accepted.
    uint32_t auValues[] = {7, 0xFFFFFFFFu, 0, 7, 3};
    std::qsort(auValues, 5, sizeof(uint32_t), CompareU32);
    EXPECT_EQ(std::vector<uint32_t>(auValues, auValues + 5),
              (std::vector<uint32_t>{0, 3, 7, 7, 0xFFFFFFFFu}));
}

TEST_F(PassServicesTest, WrittenInRangeLooksAtEverythingButTheLast)
{
    // sA is the register asked about. psWrite is its only definition, with one instruction before
    // it and one after it in the same block.
    ARG sA = Temp(), sB = Temp();
    INST *psFirst = Emit(psBlock, IFADD, sB, {Imm(1), Imm(2)});
    INST *psWrite = Emit(psBlock, IFADD, sA, {sB, Imm(2)});
    INST *psLast = Emit(psBlock, IFADD, Temp(), {sA, sA});
    CODEBLOCK *psOther = nullptr;
    Do([&] { psOther = AllocateBlock(psState, &psFunc->sCfg); });
    // This block never writes sA, yet a range starting here counts as written: across blocks the
    // query gives the cautious answer.
    INST *psElsewhere = Emit(psOther, IFADD, Temp(), {Imm(1), Imm(1)});
    struct Case {
        const char *pszName;
        INST *psFrom, *psTo;
        bool bWritten;
    } asCases[] = {
        {"first equals last", psWrite, psWrite, false},  {"write inside", psFirst, psLast, true},
        {"write is the last", psFirst, psWrite, false},  {"no first", nullptr, psLast, true},
        {"different blocks", psElsewhere, psLast, true},
    };
    for (const Case &c : asCases) {
        // Starts as the opposite of the expected answer, so the check cannot pass unless the query
        // really assigned it.
        bool bWritten = !c.bWritten;
        Do([&] { bWritten = IsArgWrittenInRange(psState, &sA, c.psFrom, c.psTo); });
        EXPECT_EQ(bWritten, c.bWritten) << c.pszName;
    }
    // Within one block the first instruction must not come after the last; a reversed range is a
    // caller's error and stops with an internal error.
    ExpectInternalError([&] { IsArgWrittenInRange(psState, &sA, psLast, psFirst); },
                        "InstIsBeforeOrSame");

    /* A block whose order numbers pass the top of their range and start again from 0: the
     * later instruction has the smaller number. */
    CODEBLOCK *psWrapped = nullptr;
    Do([&] {
        psWrapped = AllocateBlock(psState, &psFunc->sCfg);
        // Set while the block is still empty, because the instructions emitted next take their
        // order numbers from this base.
        psWrapped->sInstList.uBaseOrder = (UINT64_C(1) << 63) - (UINT64_C(1) << 61);
    });
    ARG sC = Temp();
    INST *psBefore = Emit(psWrapped, IFADD, Temp(), {Imm(1), Imm(1)});
    INST *psWriteAfter = Emit(psWrapped, IFADD, sC, {Imm(1), Imm(1)});
    INST *psAfter = Emit(psWrapped, IFADD, Temp(), {sC, sC});
    // Confirms that the numbers really wrapped. Without this the checks below could pass on
    // ordinary ascending numbers and prove nothing.
    ASSERT_GT(psBefore->sBlockListLink.uPosition, psAfter->sBlockListLink.uPosition);
    bool bBetween = false, bBefore = true;
    Do([&] {
        // A plain comparison of positions would put psAfter ahead of psBefore. The first range
        // contains the write; the second ends on it, and the last instruction is not counted.
        bBetween = IsArgWrittenInRange(psState, &sC, psBefore, psAfter);
        bBefore = IsArgWrittenInRange(psState, &sC, psBefore, psWriteAfter);
    });
    EXPECT_TRUE(bBetween);
    EXPECT_FALSE(bBefore);
}

TEST_F(PassServicesTest, SingleUseCountsEveryUseButTheDefinition)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp();
    Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
    Emit(psBlock, IFADD, sB, {Imm(1), Imm(2)});
    // sA is deliberately the second source, so that the reported location has to be 1 and a
    // default of 0 would be noticed.
    INST *psUser = Emit(psBlock, IFADD, sC, {sB, sA});
    // Two reads by one instruction are still two uses, so sC must not qualify as having a single
    // one.
    Emit(psBlock, IFADD, Temp(), {sC, sC});
    INST *psInst = nullptr;
    uint32_t eType = 0, uLocation = 0;
    bool bOne = false, bNone = true, bTwo = true, bImmediate = true;
    Do([&] {
        bOne = UseDefGetSingleUse(UseDefGetChain(psState, QLU_REGTYPE_TEMP, sA.uNumber), &psInst,
                                  &eType, &uLocation);
        bTwo = UseDefGetSingleUse(UseDefGetChain(psState, QLU_REGTYPE_TEMP, sC.uNumber), &psInst,
                                  &eType, &uLocation);
        // A temporary nobody reads has no use to return, which is a failure just like having too
        // many.
        bNone = UseDefGetSingleUse(UseDefGetChain(psState, QLU_REGTYPE_TEMP, Temp().uNumber),
                                   &psInst, &eType, &uLocation);
        // Operands without a chain, such as immediates, are passed as null and must simply give
        // false.
        bImmediate = UseDefGetSingleUse(nullptr, &psInst, &eType, &uLocation);
        // Repeats the successful query last, so that the outputs checked below come from sA and
        // not from one of the calls in between.
        UseDefGetSingleUse(UseDefGetChain(psState, QLU_REGTYPE_TEMP, sA.uNumber), &psInst, &eType,
                           &uLocation);
    });
    EXPECT_TRUE(bOne);
    EXPECT_FALSE(bTwo);
    EXPECT_FALSE(bNone);
    EXPECT_FALSE(bImmediate);
    EXPECT_EQ(psInst, psUser);
    EXPECT_EQ(eType, (uint32_t)USE_TYPE_SRC);
    EXPECT_EQ(uLocation, 1u);
}

// Live bits accumulate per temporary, and a defining instruction enters the work list when its
// mask grows, provided that its opcode is tracked. It must not be queued again while it is already
// waiting.
TEST_F(PassServicesTest, LiveBitsQueueATrackedDefinitionOnce)
{
    ARG sAnd = Temp(), sAdd = Temp();
    INST *psAnd = Emit(psBlock, IAND, sAnd, {Imm(0xFF), Imm(0xF0)});
    Emit(psBlock, IFADD, sAdd, {Imm(1), Imm(2)});
    BITDCE_STATE sBits = {};
    auto Mask = [&](const ARG &sTemp) { return sBits.sLiveBits.Get(sTemp.uNumber); };
    auto Queued = [&] {
        // Counts by walking the links, so a duplicate entry for the same instruction would be
        // seen.
        uint32_t uCount = 0;
        for (BITDCE_WORK_ITEM *psItem = sBits.psWorkListHead; psItem != nullptr;
             psItem = psItem->psNext)
            uCount++;
        return uCount;
    };
    // The two masks 0x0F and 0xF0 each add new bits and merge to 0xFF, yet the AND is queued once.
    // The addition is ignored altogether and its mask stays 0.
    Do([&] {
        AddLiveBits(psState, &sBits, sAdd.uNumber, 0xFF); /* not a tracked opcode */
        AddLiveBits(psState, &sBits, sAnd.uNumber, 0x0F);
        AddLiveBits(psState, &sBits, sAnd.uNumber, 0xF0);
    });
    EXPECT_EQ(Mask(sAdd), 0u);
    EXPECT_EQ(Mask(sAnd), 0xFFu);
    EXPECT_EQ(Queued(), 1u);
    EXPECT_EQ(sBits.psWorkListHead->psInst, psAnd);
    Do([&] {
        // Empties the list but keeps the recorded bits, so 0x0F is already contained in 0xFF when
        // it is added again.
        FreeBitDCEWorkList(psState, &sBits);
        /* Bits already live change nothing, not even the work list. */
        AddLiveBits(psState, &sBits, sAnd.uNumber, 0x0F);
    });
    EXPECT_EQ(Queued(), 0u);
    // The instruction's mark has to be cleared along with the list, and the call that added
    // nothing must not have set it again.
    EXPECT_FALSE(GetBit(psAnd->auFlag, INST_LOCAL0));
}

TEST_F(PassServicesTest, CoveredReadersAreListedOncePerInstruction)
{
    ARG sA = Temp(), sP{};
    Do([&] { sP = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sP, {Imm(1)});
    INST *psDef = Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
    INST *psTwice = Emit(psBlock, IFADD, Temp(), {Imm(3), sA});
    // The source was emitted as the constant 3 and is replaced here, so that psTwice reads sA
    // through both of its sources.
    Do([&] { SetSrcFromArg(psState, psTwice, 0, &sA); });
    INST *psPredicated = Emit(psBlock, IFADD, Temp(), {sA, Imm(1)});
    Do([&] { SetInstPredicate(psState, psPredicated, &sP, false); });
    COVERED_SRC_USER_LIST sList = {};
    bool bCovered = false;
    Do([&] { bCovered = CollectCoveredSrcUsers(psState, &sList, psDef); });
    EXPECT_TRUE(bCovered);
    std::vector<std::pair<INST *, uint32_t>> asUsers;
    for (COVERED_SRC_USER *psItem = sList.psHead; psItem != nullptr; psItem = psItem->psNext)
        asUsers.push_back({psItem->psInst, psItem->uSrcIdx});
    // psTwice appears once, with its lowest source index, even though it holds two uses. A
    // predicated reader is accepted as long as the definition itself is unconditional.
    EXPECT_EQ(asUsers, (std::vector<std::pair<INST *, uint32_t>>{{psTwice, 0}, {psPredicated, 0}}));

    /* A read as an old value is not a source read. */
    INST *psOld = Emit(psBlock, IFADD, Temp(), {Imm(1), Imm(1)});
    // sA is what psOld keeps in its destination when its negated predicate does not let it write.
    // Such a use cannot be handled as a source, so the whole collection fails.
    Do([&] {
        SetInstPredicate(psState, psOld, &sP, true);
        SetOldDest(psState, psOld, 0, &sA);
        // The list from the first collection is released before it is filled again, and the second
        // one is released as well although the collection failed.
        FreeCoveredSrcUsers(psState, &sList);
        bCovered = CollectCoveredSrcUsers(psState, &sList, psDef);
        FreeCoveredSrcUsers(psState, &sList);
    });
    EXPECT_FALSE(bCovered);
}

TEST_F(PassServicesTest, LoopEntryIsThePredecessorOutsideTheLoop)
{
    /* 0 -> 1 (header) -> 2 -> 1 | 3 (exit) */
    Shape({{1}, {2}, {1, 3}, {}});
    CODEBLOCK *psHeader = apsBlocks[1], *psBody = apsBlocks[2], *psOutside = apsBlocks[0];
    // The header link is set by hand, as the test builds only the bare graph; it is what tells the
    // body's back edge from the edge that enters the loop.
    psBody->psLoopHeader = psHeader;
    ASSERT_EQ(psHeader->uNumPreds, 2u);
    // The entry must be found in either position. Two swaps also bring the array back to its
    // initial order.
    for (int iOrder = 0; iOrder < 2; iOrder++) {
        EXPECT_EQ(GetLoopEntryPredecessor(psHeader), psOutside) << "order " << iOrder;
        /* The query reads only the order of the predecessor array. */
        std::swap(psHeader->asPreds[0], psHeader->asPreds[1]);
    }
    CODEBLOCK *psEntry = psHeader->asPreds[0].psDest;
    // Turns the entering edge into a second edge from the body, so no predecessor lies outside the
    // loop and there is no entry to return.
    psHeader->asPreds[psEntry == psOutside ? 0 : 1].psDest = psBody;
    EXPECT_EQ(GetLoopEntryPredecessor(psHeader), nullptr);
    // psEntry still holds the original first predecessor, so the same index is picked and the
    // graph is whole again.
    psHeader->asPreds[psEntry == psOutside ? 0 : 1].psDest = psOutside;
}

TEST_F(PassServicesTest, MoveTakesOverADestinationWithItsPredicate)
{
    ARG sA = Temp(), sOld = Temp(), sP{};
    Do([&] { sP = MakeNewPredicateArg(psState); });
    Emit(psBlock, IFADD, sOld, {Imm(1), Imm(1)});
    INST *psInst = Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
    INST *psMove = nullptr;
    Do([&] {
        // The negated predicate and the old value make the write conditional, so the move has to
        // inherit both or sA would be wrong when the predicate suppresses the write.
        SetInstPredicate(psState, psInst, &sP, true);
        SetOldDest(psState, psInst, 0, &sOld);
        psMove = ReplaceDestWithMove(psState, psInst, 0, nullptr);
        // The new move arrives without a source; supplying one is left to the caller.
        SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, 4);
    });
    EXPECT_EQ(psMove->eOpcode, (uint32_t)IMOV);
    // The move is placed directly in front of the instruction whose destination it took.
    EXPECT_EQ(GetNextInst(psMove), psInst);
    EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &sA));
    ASSERT_NE(psMove->apsOldDest[0], nullptr);
    EXPECT_TRUE(EqualArgs(psMove->apsOldDest[0], &sOld));
    EXPECT_TRUE(EqualPredicates(psMove, psInst));
    EXPECT_EQ(DefOf(sA), psMove);
    // psInst has just one destination, so index 1 is out of range and must be rejected.
    ExpectInternalError([&] { ReplaceDestWithMove(psState, psInst, 1, nullptr); }, "uDestIdx");
}

/* A register array's result moved into another array past a base offset:
 * every element keeps its place relative to the base, including the
 * elements a subroutine passes in and out. */
TEST_F(PassServicesTest, ResultRedirectedIntoAnArrayKeepsEachElement)
{
    // Element n of the 3-element result must end up as element n + 4 of the 8-element target, so
    // 0, 1 and 2 become 4, 5 and 6.
    const uint32_t uBase = 4;
    uint32_t uResult = 0, uTarget = 0;
    FUNC *psSub = nullptr;
    INST *psDef = nullptr, *psUse = nullptr;
    Do([&] {
        uResult = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 3);
        uTarget = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 8);
        psSub = AllocFunction(psState, nullptr);
        psSub->eProgram = PROGRAM_MAIN;
        // Entry and exit are made the same block, so the instructions emitted below and the one
        // the redirection adds all land together.
        psSub->sCfg.psEntry = psSub->sCfg.psExit;
        /* input: element 1; output: element 2 */
        for (bool bOutput : {false, true}) {
            FUNC_INOUT *psInOut = bOutput ? &psSub->sOut : &psSub->sIn;
            psInOut->uCount = 1;
            psInOut->asArray =
                static_cast<FUNC_INOUT_ENTRY *>(PoolAlloc(psState, sizeof(FUNC_INOUT_ENTRY)));
            // The use records run parallel to the register entries: record 0 belongs to entry 0.
            psInOut->asUseDef = ReallocUseDefArray(psState, nullptr, 0, 1);
            ARG sElement = Reg(QLU_REGTYPE_REGARRAY, uResult);
            sElement.uArrayOffset = bOutput ? 2 : 1;
            psInOut->asArray[0] = FUNC_INOUT_ENTRY{};
            SetFuncInOutRegister(&psInOut->asArray[0], &sElement);
            psInOut->asArray[0].uChanMask = 15;
            // The record is initialised before it is linked to the array's chain. An input counts
            // as a definition of the element and an output as a use, and the redirection has to
            // treat them differently.
            UseDefInitRecord(&psInOut->asUseDef[0], psSub,
                             bOutput ? USE_TYPE_FUNCOUTPUT : DEF_TYPE_FUNCINPUT, 0);
            UseDefAddToArgRegister(psState, &sElement, &psInOut->asUseDef[0]);
        }
    });
    ARG sElem0 = Reg(QLU_REGTYPE_REGARRAY, uResult), sElem2 = sElem0;
    sElem2.uArrayOffset = 2;
    psDef = Emit(psSub->sCfg.psEntry, IMOV, sElem0, {Imm(3)});
    psUse = Emit(psSub->sCfg.psEntry, IFADD, Temp(), {sElem2, Imm(1)});

    Do([&] {
        // The walk starts from the old array's chain, which covers the instruction operands as
        // well as the function's input and output.
        RedirectUsesToResultArray(
            psState, &psState->apsVecArrayReg[uResult]->sVRegister.sUseDefChain, uTarget, uBase);
    });

    auto ExpectTarget = [&](const ARG &sArg, uint32_t uElement, const char *pszWhat) {
        EXPECT_EQ(sArg.uType, (uint32_t)QLU_REGTYPE_REGARRAY) << pszWhat;
        EXPECT_EQ(sArg.uNumber, uTarget) << pszWhat;
        EXPECT_EQ(sArg.uArrayOffset, uBase + uElement) << pszWhat;
    };
    ExpectTarget(psDef->asDest[0], 0, "definition");
    ExpectTarget(psUse->asArg[0], 2, "use");
    ARG sIn;
    GetFuncInOutArg(&psSub->sIn.asArray[0], &sIn);
    ExpectTarget(sIn, 1, "function input");
    /* The output is a temporary the function's last instruction fills from the element. */
    const FUNC_INOUT_ENTRY &sOutEntry = psSub->sOut.asArray[0];
    EXPECT_EQ(sOutEntry.uType, (uint32_t)QLU_REGTYPE_TEMP);
    // The fill must be the last instruction of the exit block so that it sees the element's final
    // value.
    INST *psFill = GetLastInst(psSub->sCfg.psExit);
    ASSERT_NE(psFill, nullptr);
    EXPECT_EQ(psFill->eOpcode, (uint32_t)IMOV);
    ARG sOutTemp = Reg(sOutEntry.uType, sOutEntry.uNumber);
    EXPECT_TRUE(EqualArgs(&psFill->asDest[0], &sOutTemp));
    ExpectTarget(psFill->asArg[0], 2, "output fill");
    // An empty chain proves that no reference to the old array was overlooked.
    EXPECT_EQ(UseDefChainFirst(&psState->apsVecArrayReg[uResult]->sVRegister.sUseDefChain),
              nullptr);
}

} // namespace
