/* Instruction life cycle, arguments and the use-def chains they keep. */
#include "inst_fixture.h"
#include "instsupport.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace {

TEST_F(InstTest, NewInstructionIsEmptyAndNumbered)
{
    INST *psFirst = nullptr, *psSecond = nullptr;
    Do([&] {
        psFirst = AllocInst(psState, nullptr);
        psSecond = AllocInst(psState, nullptr);
    });
    // Global ids are handed out one after the other; the renewal test further down relies on a
    // later instruction having a higher one.
    EXPECT_EQ(psSecond->uGlobalId, psFirst->uGlobalId + 1);
    EXPECT_EQ(psSecond->eOpcode, (uint32_t)IINVALID);
    EXPECT_EQ(psSecond->sPredSrc.uType, (uint32_t)QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psSecond->uArgumentCount + psSecond->uDestCount, 0u);
    EXPECT_EQ(psSecond->u.pvNULL, nullptr);
    EXPECT_EQ(psSecond->uId, 0xFFFFFFFFu);
    EXPECT_EQ(psSecond->sSrcPosition.uLine, 0xFFFFFFFEu);
    EXPECT_EQ(psSecond->sArgGrouped.uLength, 0u);
    EXPECT_EQ(psSecond->sArgGrouped.puVec, psSecond->sArgGrouped.auSmallVec);
    /* An instruction that never had an opcode frees cleanly. */
    Do([&] {
        FreeInst(psState, psFirst);
        FreeInst(psState, psSecond);
    });
}

TEST_F(InstTest, SourcePositionBeforeCodeGenerationComesFromTheState)
{
    psState->uFlags &= ~QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
    ExpectInternalError([&] { AllocInst(psState, nullptr); }, "!IsUndefinedSrcPosition(&psState->sCurSrcPosition)");
    psState->sCurSrcPosition.uLine = 7;
    psState->uTotalLines = 7;
    ExpectInternalError([&] { AllocInst(psState, nullptr); }, "psState->uTotalLines");
    psState->uTotalLines = 8;
    INST *psInst = nullptr;
    Do([&] { psInst = AllocInst(psState, nullptr); });
    EXPECT_EQ(psInst->sSrcPosition.uLine, 7u);
    Do([&] { FreeInst(psState, psInst); });
}

TEST_F(InstTest, SetOpcodeShapesAndListsTheInstruction)
{
    // NewInst() comes from the fixture and gives the instruction the opcode. IFADD brings two
    // blank sources, one destination marked live, a modifier block and a place on the IFADD list.
    INST *psInst = NewInst(IFADD);
    EXPECT_EQ(psInst->uArgumentCount, 2u);
    EXPECT_EQ(psInst->uDestCount, 1u);
    EXPECT_EQ(psInst->asArg[1].uType, (uint32_t)QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psInst->abDestLive[0], 1u);
    ASSERT_NE(psInst->u.psModifier, nullptr);
    EXPECT_TRUE(ProgramHasOpcode(psState, IFADD));

    // SetOpcode() keeps the sources that the new opcode still has but starts the parameter block
    // afresh, so the saturate flag set here is gone after the change to IFMUL. ModifyOpcode(),
    // tested below, is the one that keeps the block.
    ARG sA = Temp(), sB = Temp();
    Do([&] {
        SetSrcFromArg(psState, psInst, 0, &sA);
        SetSrcFromArg(psState, psInst, 1, &sB);
        psInst->u.psModifier->bSaturate = 1;
        SetOpcode(psState, psInst, IFMUL);
    });
    EXPECT_TRUE(EqualArgs(&psInst->asArg[0], &sA));
    EXPECT_TRUE(EqualArgs(&psInst->asArg[1], &sB));
    EXPECT_EQ(psInst->u.psModifier->bSaturate, 0u);
    EXPECT_FALSE(ProgramHasOpcode(psState, IFADD));
    EXPECT_TRUE(ProgramHasOpcode(psState, IFMUL));
    ExpectChainsExact();

    /* A placeholder opcode is on no list and has no parameters. */
    INST *psMax = nullptr;
    Do([&] {
        psMax = AllocInst(psState, nullptr);
        SetOpcodeAndDestCount(psState, psMax, INVALID_MAXARG, 2);
    });
    EXPECT_EQ(psMax->uArgumentCount, 36u);
    EXPECT_EQ(psMax->u.pvNULL, nullptr);
    EXPECT_FALSE(ProgramHasOpcode(psState, INVALID_MAXARG));
    apsInsts.push_back(psMax);

    /* Default destination counts. */
    const struct {
        uint32_t eOpcode, uDests;
    } asDests[] = {{IIDXLOAD, 3}, {IUADD32, 2}, {216, 2}, {149, 0}, {IMOV, 1}};
    for (const auto &c : asDests)
        EXPECT_EQ(GetDefaultDestCount(c.eOpcode), c.uDests) << c.eOpcode;
    FreeAll();
}

/* The lists' links live in blocks of their own: past a block's worth of instructions, through
 * opcode changes and frees whose links are used again, each list keeps the order its instructions
 * joined it, and the blocks go back once no instruction is listed. */
TEST_F(InstTest, OpcodeListsKeepTheirOrderAcrossLinkBlocks)
{
    // Taken before the first instruction, so the check at the end covers the instructions, their
    // parameters and the link blocks alike.
    const uint64_t uBaseline = LiveBlocks();
    std::vector<INST *> apsAdd, apsMul;
    for (uint32_t i = 0; i < 60; i++)
        (i % 2 == 0 ? apsAdd : apsMul).push_back(NewInst(i % 2 == 0 ? IFADD : IFMUL));
    auto fnRemove = [](std::vector<INST *> &v, INST *p) {
        v.erase(std::find(v.begin(), v.end(), p));
    };
    Do([&] {
        // Ten rounds each trade one instruction between the lists. A changed instruction leaves
        // its place and joins the end of the other list, by ModifyOpcode() one way and SetOpcode()
        // the other. Each vector loses one and gains one per round, so its size stays 30 and the
        // highest indices, 18 and 27, are in range.
        for (uint32_t i = 0; i < 30; i += 3) {
            INST *psAdd = apsAdd[i / 3 * 2], *psMul = apsMul[i];
            ModifyOpcode(psState, psAdd, IFMUL);
            fnRemove(apsAdd, psAdd);
            apsMul.push_back(psAdd);
            SetOpcode(psState, psMul, IFADD);
            fnRemove(apsMul, psMul);
            apsAdd.push_back(psMul);
        }
        for (uint32_t i = 0; i < 8; i++) {
            INST *psGone = apsAdd[i * 2];
            fnRemove(apsAdd, psGone);
            // FreeAll() works through apsInsts, so an instruction freed here has to leave it first
            // or it would be freed twice.
            apsInsts.erase(std::find(apsInsts.begin(), apsInsts.end(), psGone));
            FreeInst(psState, psGone);
        }
    });
    for (uint32_t i = 0; i < 12; i++)
        apsAdd.push_back(NewInst(IFADD));
    for (const auto &sList :
         {std::pair{(uint32_t)IFADD, &apsAdd}, std::pair{(uint32_t)IFMUL, &apsMul}}) {
        const uint32_t eOpcode = sList.first;
        std::vector<INST *> apsListed;
        Do([&] {
            ForEachInstWithOpcode(
                psState, eOpcode,
                [](COMPILER_STATE *, INST *psInst, void *pvList) {
                    static_cast<std::vector<INST *> *>(pvList)->push_back(psInst);
                },
                &apsListed);
        });
        EXPECT_EQ(apsListed, *sList.second) << eOpcode;
    }
    FreeAll();
    EXPECT_EQ(LiveBlocks(), uBaseline);
}

TEST_F(InstTest, ModifyOpcodeKeepsTheBlockWithinItsType)
{
    INST *psInst = NewInst(IFADD);
    Do([&] {
        // IFADD has only sources 0 and 1, so this sets a modifier for a source that does not exist
        // yet. When IFMAD brings source 2, its modifier must start cleared, while saturate, which
        // belongs to the whole instruction, stays.
        psInst->u.psModifier->asSrcMod[2].bNegate = 1;
        psInst->u.psModifier->bSaturate = 1;
        SetBit(psInst->auFlag, INST_LOWP, true);
        ModifyOpcodeKeepFlag(psState, psInst, IFMAD);
    });
    EXPECT_EQ(psInst->uArgumentCount, 3u);
    EXPECT_EQ(psInst->asArg[2].uType, (uint32_t)QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psInst->u.psModifier->asSrcMod[2].bNegate, 0u);
    EXPECT_EQ(psInst->u.psModifier->bSaturate, 1u);
    EXPECT_TRUE(GetBit(psInst->auFlag, INST_LOWP));
    Do([&] { ModifyOpcode(psState, psInst, IFMUL); });
    EXPECT_FALSE(GetBit(psInst->auFlag, INST_LOWP));
    EXPECT_EQ(psInst->uArgumentCount, 2u);

    ExpectInternalError([&] { ModifyOpcode(psState, psInst, IMOV); },
                        "g_psInstDesc[psInst->eOpcode].eType == g_psInstDesc[eNewOpcode].eType");
    /* The failed change had already moved the instruction to the new list; put it back. */
    EXPECT_TRUE(ProgramHasOpcode(psState, IMOV));
    // The list link is moved by hand because the failed call changed only the list: eOpcode is
    // still IFMUL. Left on the IMOV list, the next change would try to take it off the wrong one.
    SafeList_Remove(&psState->sIR.asOpcodeInstList[IMOV], &psInst->psOpcodeNode->sLink);
    SafeList_Append(&psState->sIR.asOpcodeInstList[IFMUL], &psInst->psOpcodeNode->sLink);
    ExpectInternalError([&] { ModifyOpcode(psState, psInst, IOPCODE_MAX); }, "eNewOpcode < IOPCODE_MAX");
    Do([&] { ModifyOpcode(psState, psInst, IFADD); });
    FreeAll();
}

TEST_F(InstTest, ArgumentGroupBitsFollowTheSourceCount)
{
    INST *psInst = NewInst(IFADD);
    Do([&] {
        // 32 bits just fit in the word inside the instruction; 40 need a second word, so the
        // vector moves to allocated memory and takes the first word with it.
        SetArgumentCount(psState, psInst, 32);
        psInst->sArgGrouped.puVec[0] = 0x80000001u;
        SetArgumentCount(psState, psInst, 40);
    });
    ASSERT_NE(psInst->sArgGrouped.puVec, psInst->sArgGrouped.auSmallVec);
    EXPECT_EQ(psInst->sArgGrouped.puVec[0], 0x80000001u);
    EXPECT_EQ(psInst->sArgGrouped.puVec[1], 0u);
    Do([&] {
        psInst->sArgGrouped.puVec[1] = 0xFFu;
        SetArgumentCount(psState, psInst, 20);
    });
    EXPECT_EQ(psInst->sArgGrouped.puVec, psInst->sArgGrouped.auSmallVec);
    EXPECT_EQ(psInst->sArgGrouped.uLength, 20u);
    EXPECT_EQ(psInst->sArgGrouped.auSmallVec[0], 0x80000001u);
    /* Growing again clears every bit from the old length up. */
    Do([&] { SetArgumentCount(psState, psInst, 33); });
    EXPECT_EQ(psInst->sArgGrouped.puVec[1], 0u);
    // Shrinking to 20 copied the word whole, so bit 31 was still set beyond the length. Growth to
    // 33 clears bits 20 and up, which turns 0x80000001 into 0x00000001 and keeps stale bits from
    // marking new sources as grouped.
    EXPECT_EQ(psInst->sArgGrouped.puVec[0], 0x00000001u);
    FreeAll();
}

/*
 * Every kind of argument change, applied at random to a handful of
 * instructions that share registers, keeps every chain exact.
 */
TEST_F(InstTest, ChainsStayExactThroughEveryKindOfChange)
{
    uint32_t uArray = 0;
    Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, 0, 4); });
    std::vector<ARG> asTemps, asPreds;
    for (int i = 0; i < 6; i++)
        asTemps.push_back(Temp());
    for (int i = 0; i < 2; i++)
        asPreds.push_back(Pred());
    // The registers and the array outlive the instructions, so they are made before the count is
    // taken; FreeAll() has to bring the number back to this.
    uint64_t uBaseline = LiveBlocks();

    const uint32_t aeOpcodes[] = {IFMAD, IFADD, IMOV, ILD, IFMUL, IMOV};
    for (uint32_t eOpcode : aeOpcodes)
        NewInst(eOpcode);

    // A fixed seed and a plain modulo give the same steps in each run, so the step and operation
    // named in a failure can be replayed. Another call to Pick() anywhere changes the rest of the
    // sequence.
    std::mt19937 sRng(1234);
    auto Pick = [&](uint32_t n) { return (uint32_t)(sRng() % n); };
    auto AnyInst = [&]() { return apsInsts[Pick((uint32_t)apsInsts.size())]; };
    // Temporaries come up twice as often as each other kind, and the small pools make several
    // instructions share a register, which puts many records on one chain.
    auto AnyArg = [&]() {
        switch (Pick(5)) {
        case 0:
        case 1:
            return asTemps[Pick((uint32_t)asTemps.size())];
        case 2:
            return asPreds[Pick((uint32_t)asPreds.size())];
        case 3: {
            ARG sArg{};
            sArg.uType = QLU_REGTYPE_IMMEDIATE;
            sArg.uNumber = Pick(100);
            return sArg;
        }
        default: {
            ARG sArg{};
            sArg.uType = QLU_REGTYPE_REGARRAY;
            sArg.uNumber = uArray;
            sArg.uArrayOffset = Pick(4);
            return sArg;
        }
        }
    };

    for (int iStep = 0; iStep < 1500; iStep++) {
        // psA and psB may be the same instruction, and even the same slot, so the operations
        // without a psA != psB guard are tested on themselves too.
        INST *psA = AnyInst(), *psB = AnyInst();
        uint32_t uOp = Pick(22);
        SCOPED_TRACE(::testing::Message() << "step " << iStep << " op " << uOp);
        Do([&] {
            // An instruction without slots yields index 0, which must not be used: bSrcs and
            // bDests make the operation a no-op then.
            uint32_t uSrcA = psA->uArgumentCount != 0 ? Pick(psA->uArgumentCount) : 0;
            uint32_t uSrcB = psB->uArgumentCount != 0 ? Pick(psB->uArgumentCount) : 0;
            uint32_t uDestA = psA->uDestCount != 0 ? Pick(psA->uDestCount) : 0;
            uint32_t uDestB = psB->uDestCount != 0 ? Pick(psB->uDestCount) : 0;
            bool bSrcs = psA->uArgumentCount != 0 && psB->uArgumentCount != 0;
            bool bDests = psA->uDestCount != 0 && psB->uDestCount != 0;
            ARG sArg = AnyArg();
            switch (uOp) {
            case 0:
                if (bSrcs)
                    SetSrcFromArg(psState, psA, uSrcA, &sArg);
                break;
            case 1:
                if (bSrcs)
                    SetSrcWholeArray(psState, psA, uSrcA, uArray);
                break;
            case 2:
                if (bSrcs)
                    SetSrcUnused(psState, psA, uSrcA);
                break;
            case 3:
                if (bSrcs)
                    CopySrc(psState, psA, uSrcA, psB, uSrcB);
                break;
            case 4:
                if (bSrcs)
                    MoveSrc(psState, psA, uSrcA, psB, uSrcB);
                break;
            case 5:
                if (bSrcs)
                    SwapArgsBetweenInsts(psState, psA, uSrcA, psB, uSrcB);
                break;
            case 6:
                if (bDests && sArg.uType != QLU_REGTYPE_IMMEDIATE)
                    SetDestFromArg(psState, psA, uDestA, &sArg);
                break;
            case 7:
                if (bDests)
                    SetDestWholeArray(psState, psA, uDestA, uArray);
                break;
            case 8:
                if (bDests)
                    SetDestUnused(psState, psA, uDestA);
                break;
            case 9:
                if (bDests)
                    MoveDest(psState, psA, uDestA, psB, uDestB);
                break;
            case 10:
                if (bDests)
                    SetOldDest(psState, psA, uDestA, Pick(3) == 0 ? nullptr : &sArg);
                break;
            case 11:
                if (bDests)
                    MoveOldDest(psState, psA, uDestA, psB, uDestB);
                break;
            case 12:
                if (bDests && bSrcs && psB->apsOldDest[uDestB] != nullptr)
                    MoveOldDestToSrc(psState, psA, uSrcA, psB, uDestB);
                break;
            case 13:
                // A predicate argument is set, with either sign. Of the other arguments about half
                // clear the predicate, and the rest leave the instruction as it is.
                if (sArg.uType == QLU_REGTYPE_PREDICATE || Pick(2) == 0)
                    SetInstPredicate(psState, psA, sArg.uType == QLU_REGTYPE_PREDICATE ? &sArg : nullptr,
                                     Pick(2) != 0);
                break;
            case 14:
                CopyInstPredicate(psState, psA, psB);
                break;
            case 15:
                // 1 to 40 sources crosses the 32 bits that fit inside the instruction, so the
                // group bits move to allocated memory and back during the run.
                SetArgumentCount(psState, psA, 1 + Pick(40));
                break;
            case 16:
                SetDestCount(psState, psA, 1 + Pick(4));
                break;
            case 17:
                // ModifyOpcode() accepts only a new opcode of the same type, and CopyInst() may
                // have changed psA's opcode since it was made, so the type is looked up each time.
                if (g_psInstDesc[psA->eOpcode].eType == QLU_INST_TYPE_MODIFIER)
                    ModifyOpcode(psState, psA, Pick(2) ? IFMAD : IFADD);
                break;
            case 18:
                if (psA != psB)
                    CopyInst(psState, psA, psB);
                break;
            case 19:
                if (bDests)
                    MoveDestWithOldDest(psState, psA, uDestA, psB, uDestB);
                break;
            case 20:
                if (psA != psB)
                    MoveAllDestsAndPredicate(psState, psA, psB);
                break;
            case 21:
                // The index can lie past psA's last destination, in which case the call adds the
                // slots up to it.
                if (psB->uDestCount != 0 && psA != psB)
                    SetDestFromInstDest(psState, psA, Pick(5), psB, uDestB);
                break;
            }
        });
        ExpectChainsExact();
        // A fatal failure in a helper only leaves the helper. The check stops the run at the first
        // broken step, before later changes bury the cause.
        if (HasFatalFailure())
            return;
    }

    FreeAll();
    ExpectChainsExact();
    EXPECT_EQ(LiveBlocks(), uBaseline);
}

/* An instruction's per-slot arrays move together when a count changes: every slot that stays keeps
 * its argument, old destination, liveness and record (on its chain), whichever way the count goes,
 * and a new slot starts blank. */
TEST_F(InstTest, SlotsThatStayKeepEverythingThroughCountChanges)
{
    INST *psInst = NewInst(IFMAD);
    std::vector<ARG> asDest, asOld, asSrc;
    for (uint32_t i = 0; i < 5; i++) {
        asDest.push_back(Temp());
        asOld.push_back(Temp());
        asSrc.push_back(Temp());
    }
    // Even slots get an old destination and a live flag of 0, odd slots no old destination and a
    // flag of 1. Neighbours differ in both, so an array that shifts by one slot is noticed.
    auto Fill = [&](uint32_t uDests, uint32_t uSrcs) {
        for (uint32_t i = 0; i < uDests; i++) {
            SetDestFromArg(psState, psInst, i, &asDest[i]);
            if (i % 2 == 0)
                SetOldDest(psState, psInst, i, &asOld[i]);
            psInst->abDestLive[i] = (uint8_t)(i % 2);
        }
        for (uint32_t i = 0; i < uSrcs; i++)
            SetSrcFromArg(psState, psInst, i, &asSrc[i]);
    };
    // Each row starts from the one before. From {2, 4} to {4, 1}, destinations 0 and 1 keep their
    // contents while 2 and 3 must be blank, although both were filled two rows earlier at {5, 5};
    // sources go from four to one.
    const struct {
        uint32_t uDests, uSrcs;
    } asCounts[] = {{1, 1}, {3, 2}, {5, 5}, {2, 4}, {4, 1}, {1, 3}};
    uint32_t uFilledDests = 0, uFilledSrcs = 0;
    Do([&] {
        SetDestCount(psState, psInst, 1);
        SetArgumentCount(psState, psInst, 1);
        Fill(1, 1);
    });
    uFilledDests = uFilledSrcs = 1;
    for (const auto &sCase : asCounts) {
        SCOPED_TRACE(testing::Message()
                     << sCase.uDests << " destinations, " << sCase.uSrcs << " sources");
        Do([&] {
            SetDestCount(psState, psInst, sCase.uDests);
            SetArgumentCount(psState, psInst, sCase.uSrcs);
        });
        for (uint32_t i = 0; i < sCase.uDests; i++) {
            SCOPED_TRACE(i);
            if (i < uFilledDests) {
                EXPECT_TRUE(EqualArgs(&psInst->asDest[i], &asDest[i]));
                EXPECT_EQ(psInst->abDestLive[i], i % 2);
                ASSERT_EQ(psInst->apsOldDest[i] != nullptr, i % 2 == 0);
                if (i % 2 == 0) {
                    EXPECT_TRUE(EqualArgs(psInst->apsOldDest[i], &asOld[i]));
                }
            } else {
                EXPECT_EQ(psInst->asDest[i].uType, (uint32_t)QLU_REGTYPE_DUMMY);
                EXPECT_EQ(psInst->abDestLive[i], 1u);
                EXPECT_EQ(psInst->apsOldDest[i], nullptr);
                EXPECT_EQ(psInst->asDestUseDef[i].psUseDefChain, nullptr);
            }
            EXPECT_TRUE(ListIsEmpty(&psInst->apsDestDbgData[i]));
        }
        for (uint32_t i = 0; i < sCase.uSrcs; i++) {
            SCOPED_TRACE(i);
            if (i < uFilledSrcs) {
                EXPECT_TRUE(EqualArgs(&psInst->asArg[i], &asSrc[i]));
            } else {
                EXPECT_EQ(psInst->asArg[i].uType, (uint32_t)QLU_REGTYPE_DUMMY);
                EXPECT_EQ(psInst->asArgUseDef[i].psUseDefChain, nullptr);
            }
        }
        ExpectChainsExact();
        Do([&] { Fill(sCase.uDests, sCase.uSrcs); });
        uFilledDests = sCase.uDests;
        uFilledSrcs = sCase.uSrcs;
        ExpectChainsExact();
    }
    FreeAll();
}

TEST_F(InstTest, SlotSelfOperationsChangeNothing)
{
    INST *psInst = NewInst(IFMAD);
    ARG sT = Temp(), sU = Temp();
    Do([&] {
        SetSrcFromArg(psState, psInst, 0, &sT);
        SetDestFromArg(psState, psInst, 0, &sU);
        // The argument passed in is the slot's own storage. If the slot were cleared before the
        // argument is read, the source would be lost.
        SetSrcFromArg(psState, psInst, 0, &psInst->asArg[0]);
        MoveDest(psState, psInst, 0, psInst, 0);
        MoveSrc(psState, psInst, 0, psInst, 0);
    });
    EXPECT_TRUE(EqualArgs(&psInst->asArg[0], &sT));
    EXPECT_TRUE(EqualArgs(&psInst->asDest[0], &sU));
    ExpectChainsExact();

    /* Onto another slot of the same instruction the first slot is left cleared. */
    Do([&] {
        SetDestCount(psState, psInst, 2);
        MoveDest(psState, psInst, 1, psInst, 0);
    });
    EXPECT_EQ(psInst->asDest[0].uType, (uint32_t)QLU_REGTYPE_DUMMY);
    EXPECT_TRUE(EqualArgs(&psInst->asDest[1], &sU));
    ExpectChainsExact();

    // IFMAD has sources 0 to 2 and the instruction now has two destinations, so 3 and 2 are the
    // first indices out of range. The last two calls fail for their contents: there is no old
    // destination, and source 0 is a temporary.
    ExpectInternalError([&] { SetSrc(psState, psInst, 3, QLU_REGTYPE_TEMP, 9); }, "uSrcIdx < GetArgumentCount(psInst)");
    ExpectInternalError([&] { ClearDest(psState, psInst, 2); }, "uDestIdx < psInst->uDestCount");
    ExpectInternalError([&] { MoveOldDestToSrc(psState, psInst, 0, psInst, 0); }, "psMoveFrom != NULL");
    ExpectInternalError([&] { ChangeImmediateSrcValue(psState, psInst, 0, 5); },
                        "sSrc.uType == QLU_REGTYPE_IMMEDIATE");
    FreeAll();
}

TEST_F(InstTest, PredicatesAndTheirComparison)
{
    INST *psA = NewInst(IMOV), *psB = NewInst(IMOV);
    ARG sP = Pred();
    uint32_t uNum;
    bool bNeg;
    Do([&] {
        // Clearing the predicate leaves its INST_PRED_NEG bit set. GetInstPredicate() has to
        // report no negation for an unpredicated instruction even so, which makes the bit
        // meaningless without a predicate.
        SetInstPredicate(psState, psA, &sP, true);
        ClearInstPredicate(psState, psA);
    });
    EXPECT_TRUE(GetBit(psA->auFlag, INST_PRED_NEG));
    GetInstPredicate(psA, &uNum, &bNeg);
    EXPECT_EQ(uNum, 0xFFFFFFFFu);
    EXPECT_FALSE(bNeg);

    Do([&] { SetInstPredicate(psState, psB, &sP, false); });
    // The order is no predicate first, then the plain predicate, then its negation. The two signs
    // of one predicate are complementary, not equal.
    EXPECT_LT(ComparePredicates(psA, psB), 0);
    EXPECT_FALSE(EqualPredicates(psA, psB));
    Do([&] { SetInstPredicate(psState, psA, &sP, true); });
    EXPECT_TRUE(PredicatesComplementary(psA, psB));
    EXPECT_GT(ComparePredicates(psA, psB), 0);
    Do([&] { CopyInstPredicate(psState, psB, psA); });
    EXPECT_TRUE(EqualPredicates(psA, psB));
    EXPECT_FALSE(PredicatesComplementary(psA, psB));
    ExpectChainsExact();

    ARG sT = Temp(), sU = Temp();
    Do([&] {
        SetDestFromArg(psState, psA, 0, &sT);
        SetSrcFromArg(psState, psB, 0, &sT);
        SetDestFromArg(psState, psB, 0, &sU);
    });
    /* The reader shares the writer's predicate: the value is used only under it. */
    EXPECT_FALSE(DestHasUseOutsidePredicate(psState, psA, 0));
    // Without its predicate the reader runs also when psA does not write the register, so its use
    // is now outside.
    Do([&] { ClearInstPredicate(psState, psB); });
    EXPECT_TRUE(DestHasUseOutsidePredicate(psState, psA, 0));
    FreeAll();
}

TEST_F(InstTest, PredicateContainment)
{
    ARG sP = Pred(), sQ = Pred();
    // Contained means that whenever the inner instruction runs, the outer one runs too. No
    // predicate covers everything; P covers P of the same sign, but neither its negation, nor an
    // unpredicated instruction, nor one under Q.
    struct Case {
        const ARG *psOuter;
        bool bOuterNeg;
        const ARG *psInner;
        bool bInnerNeg;
        bool bContains;
    } aCases[] = {
        {nullptr, false, nullptr, false, true}, {nullptr, false, &sP, true, true},
        {&sP, false, &sP, false, true},         {&sP, false, &sP, true, false},
        {&sP, false, nullptr, false, false},    {&sP, false, &sQ, false, false},
    };
    for (const Case &c : aCases) {
        INST *psOuter = NewInst(IMOV), *psInner = NewInst(IMOV);
        Do([&] {
            if (c.psOuter != nullptr)
                SetInstPredicate(psState, psOuter, c.psOuter, c.bOuterNeg);
            if (c.psInner != nullptr)
                SetInstPredicate(psState, psInner, c.psInner, c.bInnerNeg);
        });
        EXPECT_EQ(PredicateContains(psState, psOuter, psInner), c.bContains)
            << (&c - aCases);
    }
    FreeAll();
}

TEST_F(InstTest, ImmediatesAndHardwareConstants)
{
    ARG sConst{}, sImm{}, sTemp = Temp();
    sConst.uType = QLU_REGTYPE_SPECIAL_CONSTANT;
    sConst.uNumber = 1;
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    sImm.uNumber = 0;
    uint32_t uValue = 0;
    // Constant 1 of the hardware table is 1.0, so the value handed back is its bit pattern,
    // 0x3F800000, and not the constant's number.
    EXPECT_TRUE(IsImmediateSrc(psState, &sConst, &uValue));
    EXPECT_EQ(uValue, 0x3F800000u);
    EXPECT_TRUE(IsZeroImmediateSrc(psState, &sImm));
    EXPECT_FALSE(IsImmediateSrc(psState, &sTemp, nullptr));
    EXPECT_TRUE(IsImmediateOrSpecialConstArg(&sConst));
    sConst.uNumber = 127;
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &sConst, 0x3B09AA38u));
    sConst.uNumber = 128;
    ExpectInternalError([&] { IsImmediateSrc(psState, &sConst, nullptr); }, "uConstIdx < ISA_C_ECOUNT");

    INST *psAdd = NewInst(IFADD);
    Do([&] {
        SetSrcFromArg(psState, psAdd, 0, &sTemp);
        SetSrc(psState, psAdd, 1, QLU_REGTYPE_IMMEDIATE, 5);
    });
    // The result is the source's index, 1, since source 0 is a temporary; the value comes back
    // through the pointer.
    EXPECT_EQ(FindFirstImmediateSrc(psState, psAdd, &uValue), 1);
    EXPECT_EQ(uValue, 5u);
    uint64_t uWide;
    ExpectInternalError([&] { FindIntegerImmediateSrc(psState, psAdd, &uWide); },
                        "eDataType < ARRAY_SIZE(g_asIntegerDataType)");
    EXPECT_EQ(GetInstIntegerDataTypeIndex(psAdd), 7u);

    ARG sA = sTemp, sB = sTemp;
    // psRegister is left out of the comparison: type and number decide, and for an array element
    // the offset too.
    sB.psRegister = nullptr;
    EXPECT_TRUE(EqualArgs(&sA, &sB));
    ARG sE1{}, sE2{};
    sE1.uType = sE2.uType = QLU_REGTYPE_REGARRAY;
    sE2.uArrayOffset = 1;
    EXPECT_FALSE(EqualArgs(&sE1, &sE2));
    EXPECT_EQ(CompareArgs(&sE1, &sE2), -1);
    EXPECT_EQ(CompareArgs(&sE2, &sE1), 1);
    FreeAll();
}

TEST_F(InstTest, CopiesOutsideAndInsideSSAForm)
{
    INST *psModel = NewInst(IFMAD);
    ARG sT = Temp(), sU = Temp(), sP = Pred();
    Do([&] {
        SetDestFromArg(psState, psModel, 0, &sT);
        SetSrcFromArg(psState, psModel, 1, &sU);
        SetOldDest(psState, psModel, 0, &sU);
        SetInstPredicate(psState, psModel, &sP, true);
        psModel->u.psModifier->asSrcMod[1].bAbsolute = 1;
        psModel->abDestLive[0] = 0;
    });
    INST *psCopy = nullptr;
    Do([&] { psCopy = DuplicateInst(psState, psModel); });
    apsInsts.push_back(psCopy);
    EXPECT_TRUE(EqualArgs(&psCopy->asDest[0], &sT));
    EXPECT_TRUE(EqualArgs(psCopy->apsOldDest[0], &sU));
    EXPECT_TRUE(EqualPredicates(psCopy, psModel));
    EXPECT_EQ(psCopy->u.psModifier->asSrcMod[1].bAbsolute, 1u);
    EXPECT_EQ(psCopy->abDestLive[0], 0u);
    ExpectChainsExact();

    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    INST *psSSA = nullptr;
    // In SSA form two instructions may not define sT, so the first copy gives up its destination,
    // and DuplicateInst() leaves the new copy's blank for the caller to fill.
    Do([&] {
        ClearDest(psState, psCopy, 0);
        psSSA = DuplicateInst(psState, psModel);
    });
    apsInsts.push_back(psSSA);
    EXPECT_EQ(psSSA->asDest[0].uType, (uint32_t)QLU_REGTYPE_DUMMY);
    ExpectChainsExact();
    /* In SSA form a register has one definition. */
    ARG sV = Temp();
    Do([&] { SetDestFromArg(psState, psSSA, 0, &sV); });
    EXPECT_EQ(ChainOf(sV)->psDef, &psSSA->asDestUseDef[0]);
    ExpectInternalError([&] { SetDestFromArg(psState, psCopy, 0, &sV); }, "psUseDefToAddTo->psDef == NULL");
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    FreeAll();
}

TEST_F(InstTest, CreateMoveAndDestinationTransfers)
{
    ARG sT = Temp(), sU = Temp(), sP = Pred();
    INST *psMove = nullptr, *psPredMove = nullptr;
    // The destination's type picks the opcode: a temporary gives IMOV, a predicate IMOVPRED. A
    // null source is accepted.
    Do([&] {
        psMove = CreateMoveInst(psState, &sT, &sU, nullptr);
        psPredMove = CreateMoveInst(psState, &sP, nullptr, nullptr);
    });
    apsInsts.push_back(psMove);
    apsInsts.push_back(psPredMove);
    EXPECT_EQ(psMove->eOpcode, (uint32_t)IMOV);
    EXPECT_EQ(psPredMove->eOpcode, (uint32_t)IMOVPRED);
    EXPECT_TRUE(EqualArgs(&psMove->asArg[0], &sU));
    ExpectChainsExact();

    INST *psLoad = NewInst(ILD);
    Do([&] {
        // Slot 2 is past the end of the load's destinations, so the count grows to 3 and the slot
        // skipped on the way is filled as unused and dead. The moved destination brings its own
        // live flag, 0, and leaves a blank slot in psMove.
        psMove->abDestLive[0] = 0;
        SetDestFromInstDest(psState, psLoad, 2, psMove, 0);
    });
    EXPECT_EQ(psLoad->uDestCount, 3u);
    EXPECT_EQ(psLoad->asDest[1].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
    EXPECT_EQ(psLoad->abDestLive[1], 0u);
    EXPECT_TRUE(EqualArgs(&psLoad->asDest[2], &sT));
    EXPECT_EQ(psLoad->abDestLive[2], 0u);
    EXPECT_EQ(psMove->asDest[0].uType, (uint32_t)QLU_REGTYPE_DUMMY);
    ExpectChainsExact();

    uint32_t uArray = 0;
    Do([&] {
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, 0, 2);
        // The element at offset 1 becomes destination 0, and the whole array takes destination 1.
        // The store below works alike from the source side, with the array as its last source, 13
        // of 0 to 13.
        SetLoadDestArray(psState, psLoad, uArray, 1);
    });
    EXPECT_EQ(psLoad->asDest[0].uType, (uint32_t)QLU_REGTYPE_REGARRAY);
    EXPECT_EQ(psLoad->asDest[0].uArrayOffset, 1u);
    EXPECT_EQ(psLoad->asDest[1].uType, (uint32_t)QLU_REGTYPE_WHOLEARRAY);
    INST *psStore = NewInst(IST);
    Do([&] { SetStoreSourceArray(psState, psStore, uArray, 0); });
    EXPECT_EQ(psStore->uArgumentCount, 14u);
    EXPECT_EQ(psStore->asArg[13].uType, (uint32_t)QLU_REGTYPE_WHOLEARRAY);
    ExpectChainsExact();
    ExpectInternalError([&] { SetStoreSourceArray(psState, psLoad, uArray, 0); }, "psInst->eOpcode == IST");
    FreeAll();
}

TEST_F(InstTest, WeakReferencesNeverOutliveTheirInstruction)
{
    WEAK_REF_LIST sList = {nullptr, nullptr};
    INST *psA = NewInst(IMOV), *psB = NewInst(IMOV);
    WEAK_REF_LIST sBlockRefs = {nullptr, nullptr};
    // No block is built: the address of the reference list is used as its pointer and is only
    // compared in this test.
    CODEBLOCK *psFakeBlock = reinterpret_cast<CODEBLOCK *>(&sBlockRefs);
    Do([&] {
        WeakRefListAddInst(psState, &sList, psA);
        WeakRefListAddTarget(psState, &sList, WEAK_REF_TYPE_BLOCK, psFakeBlock, &sBlockRefs);
        WeakRefListAddInst(psState, &sList, psB);
        // psA's entry has to leave the list with the instruction. The first pop then gives the
        // block, which was added second, with a null instruction, since an entry refers to one or
        // the other.
        FreeInst(psState, psA);
    });
    Forget(psA);

    INST *psInst = nullptr;
    CODEBLOCK *psBlock = nullptr;
    bool bPopped = false;
    Do([&] { bPopped = WeakRefListPop(psState, &sList, &psInst, &psBlock); });
    EXPECT_TRUE(bPopped);
    EXPECT_EQ(psBlock, psFakeBlock);
    EXPECT_EQ(psInst, nullptr);
    EXPECT_EQ(sBlockRefs.psHead, nullptr);
    Do([&] { bPopped = WeakRefListPop(psState, &sList, &psInst, &psBlock); });
    EXPECT_EQ(psInst, psB);
    EXPECT_EQ(psBlock, nullptr);
    EXPECT_EQ(sList.psHead, nullptr);
    EXPECT_EQ(sList.psTail, nullptr);

    // The output holds a pointer that no entry could give, so that a pop from the empty list can
    // be seen to leave psInst as it was.
    psInst = reinterpret_cast<INST *>(&sList);
    Do([&] { bPopped = WeakRefListPop(psState, &sList, &psInst, &psBlock); });
    EXPECT_FALSE(bPopped);
    EXPECT_EQ(psInst, reinterpret_cast<INST *>(&sList));
    FreeAll();
}

/* An instruction renewed in place ends as a new instruction modelled on it, given the new opcode,
 * the old one's predicate and some of its slots and put in its place, would once the old one was
 * freed: its records sort in their chains after every instruction made before it, the registers
 * the old one dropped are queued for the unused-register check in the same order, the slots,
 * flags, fences, weak references and opcode lists are alike. The two ways run on twin groups of
 * instructions, each seen through the role of every register and instruction in its group. */
TEST_F(InstTest, RenewalInPlaceEndsAsANewInstructionInItsPlace)
{
    // Indices into asReg. PRED has to stay last, just before the count, because the loop below
    // makes temporaries for all numbers under it and one predicate after them.
    enum { S0, S1, S2, DEST, OLD, PRED, REGS };
    struct Group {
        std::vector<ARG> asReg;
        // Names for the group's instructions, so the two groups give equal text although their
        // pointers and ids differ.
        std::map<const INST *, std::string> sRole;
        INST *psX = nullptr;
        WEAK_REF_LIST sRefs = {nullptr, nullptr};
    };
    Group sByNew, sRenewed;
    for (Group *g : {&sByNew, &sRenewed}) {
        for (int i = 0; i < PRED; i++)
            g->asReg.push_back(Temp());
        g->asReg.push_back(Pred());
    }
    uint64_t uBaseline = LiveBlocks();
    // One IFMUL is listed beforehand, so that x has to join the end of a list that is not empty.
    NewInst(IFMUL);
    auto Build = [&](Group &g) {
        INST *psDef = NewInst(IMOV);
        g.psX = NewInst(IFMAD);
        // The reader and the guarded move are made after x and share its registers. Once x counts
        // as new, its records have to sort behind theirs, which is what the chain order in View()
        // shows.
        INST *psReader = NewInst(IFADD), *psGuarded = NewInst(IMOV);
        g.sRole = {{psDef, "def"}, {g.psX, "x"}, {psReader, "reader"}, {psGuarded, "guarded"}};
        const std::vector<ARG> &r = g.asReg;
        Do([&] {
            SetDestFromArg(psState, psDef, 0, &r[S0]);
            for (uint32_t uSrc = 0; uSrc < 3; uSrc++)
                SetSrcFromArg(psState, g.psX, uSrc, &r[S0 + uSrc]);
            SetDestFromArg(psState, g.psX, 0, &r[DEST]);
            SetOldDest(psState, g.psX, 0, &r[OLD]);
            // x gets values that differ from those of a new instruction, so a field that renewal
            // wrongly keeps or wrongly resets makes the two views differ.
            g.psX->abDestLive[0] = 0;
            SetInstPredicate(psState, g.psX, &r[PRED], true);
            SetBit(g.psX->auFlag, INST_LOWP, true);
            g.psX->uDeschedFenceMask = 3;
            g.psX->uId = 5;
            WeakRefListAddInst(psState, &g.sRefs, g.psX);
            SetSrcFromArg(psState, psReader, 0, &r[S0]);
            SetSrcFromArg(psState, psReader, 1, &r[DEST]);
            SetSrcFromArg(psState, psGuarded, 0, &r[OLD]);
            SetInstPredicate(psState, psGuarded, &r[PRED], false);
        });
    };
    Build(sByNew);
    Build(sRenewed);
    ExpectChainsExact();

    // New source 0 is old source 2 and new source 1 is old source 0; old source 1 is dropped. New
    // destination 0 starts without an origin, marked by QLU_UNDEF, and new destination 1 is old
    // destination 0.
    const uint32_t auArgFrom[] = {2, 0};
    const uint32_t auDestFrom[] = {QLU_UNDEF, 0};
    auto Drain = [&](const Group &g) {
        std::vector<int> aiQueued;
        Do([&] {
            // Popping empties the queue, so each call reports only what was queued since the last
            // one. Chains are turned into register roles, with -1 for a register outside the
            // group.
            while (USEDEF_CHAIN *psChain = UseDefPopUnusedChain(psState)) {
                int iRole = -1;
                for (int i = 0; i < REGS; i++)
                    if (ChainOf(g.asReg[i]) == psChain)
                        iRole = i;
                aiQueued.push_back(iRole);
            }
        });
        return aiQueued;
    };
    /* What the group shows of its instruction x and its registers' chains. */
    auto View = [&](const Group &g, const std::vector<int> &aiQueued) {
        std::ostringstream sOut;
        auto Name = [&](const ARG &sArg) {
            for (int i = 0; i < REGS; i++)
                if (EqualArgs(&sArg, &g.asReg[i]))
                    return "r" + std::to_string(i);
            return "type" + std::to_string(sArg.uType);
        };
        const INST *x = g.psX;
        sOut << "opcode " << x->eOpcode << " flags " << x->auFlag[0] << " fences "
             << x->uDeschedFenceMask << " id " << x->uId << " line " << x->sSrcPosition.uLine
             << " refs " << (g.sRefs.psHead != nullptr) << " grouped " << x->sArgGrouped.uLength
             << "\nsources";
        for (uint32_t uArg = 0; uArg < x->uArgumentCount; uArg++)
            sOut << " " << Name(x->asArg[uArg]);
        sOut << "\ndests";
        for (uint32_t uDest = 0; uDest < x->uDestCount; uDest++)
            sOut << " " << Name(x->asDest[uDest]) << "/"
                 << (x->apsOldDest[uDest] != nullptr ? Name(*x->apsOldDest[uDest]) : "-") << "/"
                 << (int)x->abDestLive[uDest];
        sOut << "\npredicate " << Name(x->sPredSrc);
        for (int i = 0; i < REGS; i++) {
            sOut << "\nr" << i << ":";
            // Records are printed in chain order, which makes the order itself part of the
            // comparison. at() throws for a user outside the group, so a stray record fails the
            // test.
            for (USEDEF *psRecord = UseDefChainFirst(ChainOf(g.asReg[i])); psRecord != nullptr;
                 psRecord = UseDefChainNext(psRecord))
                sOut << " " << g.sRole.at(psRecord->u.psInst) << "." << psRecord->eType << "."
                     << psRecord->uLocation;
        }
        sOut << "\nqueued";
        for (int iRole : aiQueued)
            sOut << " " << iRole;
        std::vector<INST *> apsList;
        Do([&] {
            ForEachInstWithOpcode(
                psState, IFMUL,
                [](COMPILER_STATE *, INST *psInst, void *pvList) {
                    static_cast<std::vector<INST *> *>(pvList)->push_back(psInst);
                },
                &apsList);
        });
        sOut << "\nlisted last " << (apsList.back() == x);
        return sOut.str();
    };

    // What building the groups queued is thrown away, so the first report holds only the effects
    // of the replacement.
    Drain(sByNew);
    INST *psOld = sByNew.psX;
    // The long way round: the new instruction is modelled on the old one and takes its slots over
    // while both exist, and only then is the old one freed, which drops the registers that were
    // not taken.
    Do([&] {
        INST *psNew = AllocInst(psState, psOld);
        SetOpcodeAndDestCount(psState, psNew, IFMUL, 2);
        CopyInstPredicate(psState, psNew, psOld);
        for (uint32_t uArg = 0; uArg < 2; uArg++)
            MoveSrc(psState, psNew, uArg, psOld, auArgFrom[uArg]);
        SetDestFromInstDest(psState, psNew, 1, psOld, auDestFrom[1]);
        FreeInst(psState, psOld);
        sByNew.psX = psNew;
    });
    Forget(psOld);
    apsInsts.push_back(sByNew.psX);
    sByNew.sRole[sByNew.psX] = "x";
    // Drain() is an argument, so the queue is emptied before View() starts walking the chains.
    std::string sExpected = View(sByNew, Drain(sByNew));

    INST *psKept = sRenewed.psX;
    // The next id to be given out. Renewal has to use up exactly one, as AllocInst() would.
    uint32_t uNumber = psState->sIR.uGlobalInstCount;
    Do([&] { RenewInstInPlace(psState, psKept, IFMUL, 2, auArgFrom, auDestFrom); });
    EXPECT_EQ(psKept->uGlobalId, uNumber);
    EXPECT_EQ(psState->sIR.uGlobalInstCount, uNumber + 1);
    EXPECT_EQ(View(sRenewed, Drain(sRenewed)), sExpected);
    ExpectChainsExact();
    FreeAll();
    EXPECT_EQ(LiveBlocks(), uBaseline);
}

// Changes the list that is being walked: the instruction with uId 1 moves to another opcode's list
// and the one with uId 2 is freed, so the walk must know its next entry without going through the
// current one afterwards.
void CountAndRetype(COMPILER_STATE *psState, INST *psInst, void *pvData)
{
    ++*static_cast<int *>(pvData);
    if (psInst->uId == 1)
        SetOpcode(psState, psInst, IFMUL);
    else if (psInst->uId == 2)
        FreeInst(psState, psInst);
}

TEST_F(InstTest, OpcodeListsSurviveChangesDuringIteration)
{
    INST *psA = NewInst(IFADD), *psB = NewInst(IFADD), *psC = NewInst(IFADD);
    psA->uId = 1;
    psB->uId = 2;
    int iVisited = 0;
    Do([&] { ForEachInstWithOpcode(psState, IFADD, CountAndRetype, &iVisited); });
    Forget(psB);
    EXPECT_EQ(iVisited, 3);
    EXPECT_EQ(psA->eOpcode, (uint32_t)IFMUL);

    // The iterator walked by hand finds only psC, the one instruction left under IFADD. A finished
    // walk is closed with OpcodeInstIterator_Finalise().
    OPCODE_INST_ITERATOR sIter;
    std::vector<INST *> apsSeen;
    for (OpcodeInstIterator_Init(psState, IFADD, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        apsSeen.push_back(OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
    EXPECT_EQ(apsSeen, std::vector<INST *>{psC});
    ExpectInternalError([&] { OpcodeInstIterator_Init(psState, IOPCODE_MAX, &sIter); }, "eOpType < IOPCODE_MAX");
    FreeAll();
}

/* Unfinished instructions are freed by the compile's teardown. */
TEST_F(InstTest, TeardownFreesInstructionsLeftOutsideBlocks)
{
    INST *psInst = NewInst(ISMP);
    ARG sT = Temp();
    Do([&] { SetSrcFromArg(psState, psInst, 0, &sT); });
    // Emptied without freeing, so the instruction is still allocated, with a source on a chain,
    // when the state is torn down.
    apsInsts.clear();
}

} // namespace
