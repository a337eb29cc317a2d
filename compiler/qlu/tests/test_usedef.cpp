/* Use-def chain queries, replacement, the unused-register list and the unused-destination work list. */
#include <functional>

#include "inst_fixture.h"
#include "ir/fixedreg.h"

namespace {

using UseDefTest = InstTest;

TEST_F(UseDefTest, RecordsStayChainlessWhileInformationIsNotValid)
{
    ARG sT = Temp();
    INST *psInst = NewInst(IMOV);
    psState->uFlags2 &= ~QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID;
    Do([&] { SetSrcFromArg(psState, psInst, 0, &sT); });
    EXPECT_EQ(psInst->asArgUseDef[0].psUseDefChain, nullptr);
    EXPECT_EQ(UseDefGetChain(psState, QLU_REGTYPE_TEMP, sT.uNumber), nullptr);
    psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID;
    EXPECT_EQ(ChainOf(sT)->uUseDefCount, 0u);
    /* Only temporaries, predicates and arrays have chains. */
    EXPECT_EQ(UseDefGetChain(psState, QLU_REGTYPE_SHARED, 3), nullptr);
    FreeAll();
}

TEST_F(UseDefTest, OnlyUserQueries)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    ARG sT = Temp(), sU = Temp(), sOther = Temp();
    INST *psDef = NewInst(IMOV), *psUser = NewInst(IFMAD);
    Do([&] {
        SetDestFromArg(psState, psDef, 0, &sT);
        SetSrcFromArg(psState, psUser, 0, &sT);
        SetSrcFromArg(psState, psUser, 2, &sT);
        SetSrcFromArg(psState, psUser, 1, &sOther);
        SetDestFromArg(psState, psUser, 0, &sU);
    });
    uint32_t uSrcMask = 0, uOldDestMask = 1;
    EXPECT_EQ(UseDefGetOnlyUserInst(psState, QLU_REGTYPE_TEMP, sT.uNumber, &uSrcMask, &uOldDestMask), psUser);
    EXPECT_EQ(uSrcMask, 0x5u);
    EXPECT_EQ(uOldDestMask, 0u);
    EXPECT_EQ(GetOnlyUserSrcMask(psState, psUser, &sT), 0x5u);
    EXPECT_EQ(GetOnlyInstUse(psState, &sT, nullptr, nullptr), nullptr); /* two uses */
    uint32_t uDestIdx = 7;
    EXPECT_EQ(GetSrcDefInst(psState, psUser, 2, &uDestIdx), psDef);
    EXPECT_EQ(uDestIdx, 0u);
    EXPECT_EQ(GetArgUniqueDefInst(psState, &sT), psDef);
    EXPECT_EQ(GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, sOther.uNumber, nullptr), nullptr);
    EXPECT_EQ(GetSingleUseSrcIdxInInst(psState, psUser, &sOther), 1);
    EXPECT_TRUE(IsSingleUseInSrc(psState, psUser, 1, &sOther));
    uint32_t uSrcIdx = 0;
    EXPECT_EQ(GetSingleUseSrcInst(psState, &sOther, &uSrcIdx), psUser);
    EXPECT_EQ(uSrcIdx, 1u);

    Do([&] { SetOldDest(psState, psUser, 0, &sT); });
    EXPECT_EQ(GetOnlyUserSrcMask(psState, psUser, &sT), 0xFFFFFFFFu);
    UseDefGetOnlyUserInst(psState, QLU_REGTYPE_TEMP, sT.uNumber, &uSrcMask, &uOldDestMask);
    EXPECT_EQ(uOldDestMask, 0x1u);
    Do([&] {
        SetSrcUnused(psState, psUser, 0);
        SetSrcUnused(psState, psUser, 2);
        SetOldDest(psState, psUser, 0, nullptr);
        SetSrcFromArg(psState, psUser, 1, &sT);
    });
    EXPECT_EQ(GetSrcSingleUseDefInst(psState, psUser, 1, &uDestIdx), psDef);
    ExpectChainsExact();
    FreeAll();
}

TEST_F(UseDefTest, DroppingTheLastUseQueuesTheRegisterOnce)
{
    ARG sT = Temp();
    INST *psA = NewInst(IFADD);
    Do([&] {
        while (UseDefPopUnusedChain(psState) != nullptr) {
        }
        SetSrcFromArg(psState, psA, 0, &sT);
        SetSrcFromArg(psState, psA, 1, &sT);
        SetSrcUnused(psState, psA, 0);
        SetSrcUnused(psState, psA, 1);
    });
    EXPECT_EQ(psState->sIR.psUnusedRegListHead, ChainOf(sT));
    EXPECT_EQ(psState->sIR.psUnusedRegListTail, ChainOf(sT));

    /* While queueing is switched off a dropped use queues nothing. */
    Do([&] {
        UseDefPopUnusedChain(psState);
        psState->uFlags2 |= QLU_FLAGS2_NO_UNUSED_REG_QUEUEING;
        SetSrcFromArg(psState, psA, 0, &sT);
        SetSrcUnused(psState, psA, 0);
        psState->uFlags2 &= ~QLU_FLAGS2_NO_UNUSED_REG_QUEUEING;
    });
    EXPECT_EQ(psState->sIR.psUnusedRegListHead, nullptr);
    /* A new register is a candidate from the start. */
    ARG sU = Temp();
    EXPECT_EQ(psState->sIR.psUnusedRegListHead, ChainOf(sU));
    FreeAll();
}

TEST_F(UseDefTest, ReplacingEveryUseInSSAForm)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    ARG sT = Temp(), sR = Temp(), sP = Pred();
    INST *psDef = NewInst(IMOV), *psUse1 = NewInst(IFADD), *psUse2 = NewInst(IMOVPRED);
    Do([&] {
        SetDestFromArg(psState, psDef, 0, &sT);
        SetSrcFromArg(psState, psUse1, 0, &sT);
        SetSrcFromArg(psState, psUse1, 1, &sT);
        SetOldDest(psState, psUse1, 0, &sT);
        SetInstPredicate(psState, psUse2, &sP, false);
        ReplaceAllUsesOfTemp(psState, &sT, &sR);
    });
    EXPECT_EQ(ChainOf(sT)->uUseDefCount, 1u);
    EXPECT_EQ(ChainOf(sT)->psDef, &psDef->asDestUseDef[0]);
    EXPECT_EQ(ChainOf(sR)->uUseDefCount, 3u);
    EXPECT_TRUE(EqualArgs(psUse1->apsOldDest[0], &sR));
    ExpectChainsExact();

    ARG sImm{};
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    EXPECT_FALSE(UseDefCanReplaceRegister(psState, &sP, &sImm)); /* guards an instruction */
    EXPECT_TRUE(UseDefCanReplaceRegister(psState, &sP, &sP));
    EXPECT_TRUE(UseDefCanReplaceRegister(psState, &sT, &sImm));
    ARG sElem{};
    sElem.uType = QLU_REGTYPE_REGARRAY;
    EXPECT_FALSE(UseDefCanReplaceRegister(psState, &sElem, &sT));
    EXPECT_FALSE(UseDefCanReplaceRegister(psState, &sT, &sElem));
    ExpectInternalError([&] { UseDefCanReplaceRegister(psState, &sP, &sT); },
                        "psTo->uType == QLU_REGTYPE_PREDICATE || psTo->uType == QLU_REGTYPE_IMMEDIATE");
    ExpectInternalError([&] { ReplaceAllUsesOfTemp(psState, &sP, &sP); }, "psFrom->uType == QLU_REGTYPE_TEMP");

    /* Outside SSA form the definitions move too; a replacement that is no register leaves records chainless. */
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    Do([&] { ReplaceAllUsesOfRegister(psState, &sR, &sImm, nullptr, nullptr); });
    EXPECT_EQ(ChainOf(sR)->uUseDefCount, 0u);
    EXPECT_EQ(psUse1->asArg[0].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    ExpectChainsExact();
    FreeAll();
}

/* Sources added and dropped one at a time, the same temporary read in several of them: the records
 * stay on their chains whether their block moves (a larger count) or is kept (a smaller one, whose
 * records stay in place), and a record added starts blank. */
TEST_F(UseDefTest, ChangingTheSourceCountKeepsTheChains)
{
    ARG sT = Temp(), sU = Temp();
    INST *psInst = NewInst(IMOV);
    for (uint32_t uCount : {2u, 3u, 4u, 3u, 2u, 1u, 2u}) {
        SCOPED_TRACE(uCount);
        USEDEF *psBefore = psInst->asArgUseDef;
        const uint32_t uOld = psInst->uArgumentCount;
        Do([&] {
            SetArgumentCount(psState, psInst, uCount);
            for (uint32_t uArg = uOld; uArg < uCount; uArg++)
                EXPECT_EQ(psInst->asArgUseDef[uArg].psUseDefChain, nullptr);
            for (uint32_t uArg = 0; uArg < uCount; uArg++)
                SetSrcFromArg(psState, psInst, uArg, uArg % 2 == 0 ? &sT : &sU);
        });
        EXPECT_EQ(ChainOf(sT)->uUseDefCount, (uCount + 1) / 2);
        EXPECT_EQ(ChainOf(sU)->uUseDefCount, uCount / 2);
        ExpectChainsExact();
        if (uCount < uOld) {
            EXPECT_EQ(psInst->asArgUseDef, psBefore);
        }
    }
    FreeAll();
}

/* A record joins its chain at its owner's place whether that is the end, just before the few
 * bindings that sort after every instruction, or further in (records added out of creation
 * order, and more bindings at the end than a search from the end looks past). */
TEST_F(UseDefTest, RecordsJoinTheirChainInOwnerOrderWhereverTheyGo)
{
    for (uint32_t uBindings : {0u, 1u, 2u}) {
        SCOPED_TRACE(uBindings);
        ARG sT = Temp();
        std::vector<TwoRegBinding> asBindings;
        asBindings.reserve(uBindings);
        for (uint32_t uBinding = 0; uBinding < uBindings; uBinding++)
            asBindings.emplace_back(USE_TYPE_FIXEDREG, PROGRAM_MAIN, uBinding, sT.uNumber,
                                    sT.uNumber);
        std::vector<INST *> apsInsts;
        for (uint32_t uInst = 0; uInst < 8; uInst++)
            apsInsts.push_back(NewInst(IFADD));
        Do([&] {
            for (TwoRegBinding &sBinding : asBindings) {
                UseDefAddFixedRegUse(psState, &sBinding.sFixedReg, 0);
                UseDefAddFixedRegUse(psState, &sBinding.sFixedReg, 1);
            }
            /* Last first, then in creation order, then the first sources of the even ones. */
            SetSrcFromArg(psState, apsInsts[7], 1, &sT);
            for (uint32_t uInst : {0u, 1u, 3u, 4u, 6u})
                SetSrcFromArg(psState, apsInsts[uInst], 1, &sT);
            for (uint32_t uInst : {6u, 2u, 4u, 0u})
                SetSrcFromArg(psState, apsInsts[uInst], 0, &sT);
        });
        std::vector<USEDEF *> apsExpected;
        for (INST *psInst : apsInsts)
            for (uint32_t uArg = 0; uArg < 2; uArg++)
                if (psInst->asArgUseDef[uArg].psUseDefChain != nullptr)
                    apsExpected.push_back(&psInst->asArgUseDef[uArg]);
        for (TwoRegBinding &sBinding : asBindings)
            for (USEDEF &sRecord : sBinding.asUseDef)
                apsExpected.push_back(&sRecord);
        std::vector<USEDEF *> apsOrder;
        for (USEDEF *ps = UseDefChainFirst(ChainOf(sT)); ps != nullptr; ps = UseDefChainNext(ps))
            apsOrder.push_back(ps);
        EXPECT_EQ(apsOrder, apsExpected);
        EXPECT_EQ(apsExpected.size(), 10u + 2u * uBindings);
        Do([&] {
            for (TwoRegBinding &sBinding : asBindings) {
                UseDefDropFixedRegUse(psState, &sBinding.sFixedReg, 0);
                UseDefDropFixedRegUse(psState, &sBinding.sFixedReg, 1);
            }
        });
        FreeAll();
    }
}

/* The ends a chain keeps follow every way a record joins or leaves it, or moves with its array:
 * the first record and the last are where a walk starts and where most records join. */
TEST_F(UseDefTest, ChainEndsFollowEveryChangeOfTheTree)
{
    ARG sT = Temp(), sU = Temp();
    std::vector<INST *> apsInsts;
    for (uint32_t uInst = 0; uInst < 5; uInst++)
        apsInsts.push_back(NewInst(IFADD));
    auto Src = [&](uint32_t uInst, uint32_t uArg) {
        return [=] { SetSrcFromArg(psState, apsInsts[uInst], uArg, &sT); };
    };
    auto Unused = [&](uint32_t uInst, uint32_t uArg) {
        return [=] { SetSrcUnused(psState, apsInsts[uInst], uArg); };
    };
    auto Grow = [&](uint32_t uInst) {
        return [=] { SetArgumentCount(psState, apsInsts[uInst], 8); };
    };
    const struct {
        const char *pszStep;
        std::function<void()> fnStep;
        uint32_t uFirstInst; /* the instruction holding the chain's first record, or none */
        uint32_t uLastInst;
    } asSteps[] = {
        {"the only record", Src(2, 0), 2, 2},
        {"joins at the end", Src(4, 0), 2, 4},
        {"joins before a chain this short", Src(0, 1), 0, 4},
        {"joins in the middle", Src(3, 0), 0, 4},
        {"joins first below more records than are tried from the end", Src(0, 0), 0, 4},
        {"the last leaves", Unused(4, 0), 0, 3},
        {"the first leaves", Unused(0, 0), 0, 3},
        {"the first moves with its array", Grow(0), 0, 3},
        {"the last moves with its array", Grow(3), 0, 3},
        {"every use moves to another register", [&] { ReplaceAllUsesOfTemp(psState, &sT, &sU); },
         QLU_UNDEF, QLU_UNDEF},
    };
    for (const auto &sStep : asSteps) {
        SCOPED_TRACE(sStep.pszStep);
        Do(sStep.fnStep);
        ExpectChainsExact();
        const USEDEF *psFirst = UseDefChainFirst(ChainOf(sT));
        const RBTREE_NODE *psLast = ChainOf(sT)->sTree.psLast;
        if (sStep.uFirstInst == QLU_UNDEF) {
            EXPECT_EQ(psFirst, nullptr);
            EXPECT_EQ(psLast, nullptr);
            EXPECT_EQ(ChainOf(sU)->uUseDefCount, 3u);
            continue;
        }
        ASSERT_NE(psFirst, nullptr);
        ASSERT_NE(psLast, nullptr);
        EXPECT_EQ(psFirst->u.psInst, apsInsts[sStep.uFirstInst]);
        EXPECT_EQ(QLU_CONTAINER_OF(const_cast<RBTREE_NODE *>(psLast), USEDEF, sNode)->u.psInst,
                  apsInsts[sStep.uLastInst]);
    }
    FreeAll();
}

/* A chain's tree is whole: every child links back to its parent, no red record has a red child
 * and every path has one black height, which it returns. */
int ExpectWholeTree(const RBTREE_NODE *psNode, const RBTREE_NODE *psParent)
{
    if (psNode == nullptr)
        return 0;
    EXPECT_EQ(psNode->psParent, psParent);
    for (const RBTREE_NODE *psChild : {psNode->psLeft, psNode->psRight})
        EXPECT_FALSE(psNode->bRed && psChild != nullptr && psChild->bRed);
    int iLeft = ExpectWholeTree(psNode->psLeft, psNode);
    EXPECT_EQ(iLeft, ExpectWholeTree(psNode->psRight, psNode));
    return iLeft + (psNode->bRed ? 0 : 1);
}

/* A reference that moves between slots keeps its chain in order and its tree whole, whether it
 * takes the old record's node (the last moving later, the first earlier, at every size of tree
 * from one record) or sorts past other records of the chain, and an SSA definition that moves
 * stays the chain's definition. */
TEST_F(UseDefTest, MovedReferencesKeepTheirChainOrderedAndWhole)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    const uint32_t USERS = 24;
    ARG sT = Temp();
    INST *psFirstDef = NewInst(IMOV);
    std::vector<INST *> apsUsers;
    for (uint32_t uInst = 0; uInst < USERS; uInst++)
        apsUsers.push_back(NewInst(IFADD));
    INST *psLateDef = NewInst(IMOV);
    auto ExpectChainWhole = [&] {
        ExpectChainsExact();
        ExpectWholeTree(ChainOf(sT)->sTree.psBase, nullptr);
    };
    Do([&] { SetDestFromArg(psState, apsUsers[0], 0, &sT); });
    for (uint32_t uInst = 1; uInst < USERS; uInst++) {
        SCOPED_TRACE(uInst);
        Do([&] {
            SetSrcFromArg(psState, apsUsers[uInst], 0, &sT);
            MoveSrc(psState, apsUsers[uInst], 1, apsUsers[uInst], 0);
        });
        ExpectChainWhole();
        /* The definition, the chain's first record, to an earlier instruction and back. */
        Do([&] { MoveDest(psState, psFirstDef, 0, apsUsers[0], 0); });
        ExpectChainWhole();
        Do([&] { MoveDest(psState, apsUsers[0], 0, psFirstDef, 0); });
    }
    /* A use just after the definition: the first record now has a child after it. */
    Do([&] { SetSrcFromArg(psState, apsUsers[1], 0, &sT); });
    USEDEF_CHAIN *psChain = ChainOf(sT);
    const struct {
        const char *pszMove;
        INST *psTo, *psFrom;
    } asDefMoves[] = {
        {"the definition, first, to an earlier instruction", psFirstDef, apsUsers[0]},
        {"the definition past every use", psLateDef, psFirstDef},
        {"the definition back before every use", apsUsers[0], psLateDef},
    };
    for (const auto &sMove : asDefMoves) {
        SCOPED_TRACE(sMove.pszMove);
        Do([&] { MoveDest(psState, sMove.psTo, 0, sMove.psFrom, 0); });
        ExpectChainWhole();
        EXPECT_EQ(psChain->psDef, &sMove.psTo->asDestUseDef[0]);
    }
    const struct {
        const char *pszMove;
        uint32_t uToInst, uToArg, uFromInst, uFromArg;
    } asMoves[] = {
        {"the last to the first slot of its instruction", USERS - 1, 0, USERS - 1, 1},
        {"next to the following record", 5, 0, 4, 1},
        {"past the following record", 8, 0, 6, 1},
        {"past several records", 14, 0, 3, 1},
        {"back before them", 3, 0, 14, 0},
        {"to the defining instruction, before its definition", 0, 1, 1, 1},
        {"past the last", USERS - 1, 1, 2, 1},
    };
    for (const auto &sMove : asMoves) {
        SCOPED_TRACE(sMove.pszMove);
        Do([&] {
            MoveSrc(psState, apsUsers[sMove.uToInst], sMove.uToArg, apsUsers[sMove.uFromInst],
                    sMove.uFromArg);
        });
        ExpectChainWhole();
    }
    EXPECT_EQ(psChain->uUseDefCount, USERS + 1);
    FreeAll();
}

TEST_F(UseDefTest, JointIterationVisitsOwnersInOrder)
{
    ARG sA = Temp(), sB = Temp();
    INST *ps1 = NewInst(IFADD), *ps2 = NewInst(IFADD), *ps3 = NewInst(IFADD);
    Do([&] {
        SetSrcFromArg(psState, ps1, 0, &sA);
        SetSrcFromArg(psState, ps2, 0, &sB);
        SetSrcFromArg(psState, ps3, 0, &sA);
        SetSrcFromArg(psState, ps3, 1, &sB);
        SetDestFromArg(psState, ps3, 0, &sA);
    });
    USEDEF_CHAIN *apsChains[2] = {ChainOf(sA), ChainOf(sB)};
    std::vector<std::pair<INST *, int>> asSeen;
    Do([&] {
        PARALLEL_USEDEF_ITERATOR *psIter = ParallelUseDefIterator_Create(psState, 2, apsChains);
        for (; ParallelUseDefIterator_Continue(psIter); ParallelUseDefIterator_Next(psIter)) {
            int iMask = (ParallelUseDefIterator_IsAtOwner(psIter, 0) ? 1 : 0) |
                        (ParallelUseDefIterator_IsAtOwner(psIter, 1) ? 2 : 0);
            asSeen.push_back({UseDefGetInst(ParallelUseDefIterator_GetUseDef(psIter, iMask & 1 ? 0 : 1)), iMask});
        }
        ParallelUseDefIterator_Free(psState, psIter);
    });
    std::vector<std::pair<INST *, int>> asExpected = {{ps1, 1}, {ps2, 2}, {ps3, 3}};
    EXPECT_EQ(asSeen, asExpected);
    FreeAll();
}

TEST_F(UseDefTest, DiscardingDropsEveryChain)
{
    ARG sT = Temp(), sP = Pred();
    INST *psInst = NewInst(IMOV);
    Do([&] {
        SetSrcFromArg(psState, psInst, 0, &sT);
        SetInstPredicate(psState, psInst, &sP, false);
        UseDefDiscardAll(psState, QLU_REGTYPE_TEMP);
        UseDefDiscardAll(psState, QLU_REGTYPE_PREDICATE);
        UseDefDiscardAll(psState, QLU_REGTYPE_REGARRAY);
    });
    EXPECT_EQ(psState->uFlags2 & (QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID), 0u);
    EXPECT_EQ(psInst->asArgUseDef[0].psUseDefChain, nullptr);
    EXPECT_EQ(psInst->sPredSrcUseDef.psUseDefChain, nullptr);
    EXPECT_EQ(psState->sIR.psUnusedRegListHead, nullptr);
    ExpectInternalError([&] { UseDefDiscardAll(psState, QLU_REGTYPE_TEMP); },
                        "(psState->uFlags2 & QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID) != 0");
    ExpectInternalError([&] { UseDefDiscardAll(psState, QLU_REGTYPE_SHARED); }, "UF_ERR_INTERNAL ***");
    /* The argument services work unchanged without chains. */
    Do([&] { SetSrcUnused(psState, psInst, 0); });
    FreeAll();
}

TEST_F(UseDefTest, FixedRegisterBindingsOnChains)
{
    ARG sT = Temp(), sU = Temp();
    TwoRegBinding sOut(USE_TYPE_FIXEDREG, PROGRAM_MAIN, 1, sT.uNumber, sU.uNumber);
    TwoRegBinding sSecondary(USE_TYPE_FIXEDREG, PROGRAM_SECONDARY, 2, sT.uNumber, sT.uNumber);
    TwoRegBinding sIn(DEF_TYPE_FIXEDREG, PROGRAM_MAIN, 0, sU.uNumber, sT.uNumber);
    INST *psInst = NewInst(IMOV);
    Do([&] {
        UseDefAddFixedRegUse(psState, &sOut.sFixedReg, 0);
        UseDefAddFixedRegUse(psState, &sOut.sFixedReg, 1);
        UseDefAddFixedRegUse(psState, &sSecondary.sFixedReg, 0);
        UseDefAddFixedRegDef(psState, &sIn.sFixedReg, 1);
        SetDestFromArg(psState, psInst, 0, &sT);
    });
    /* Instructions first, then bindings by creation number. */
    std::vector<USEDEF *> apsOrder;
    for (USEDEF *ps = UseDefChainFirst(ChainOf(sT)); ps != nullptr; ps = UseDefChainNext(ps))
        apsOrder.push_back(ps);
    EXPECT_EQ(apsOrder, (std::vector<USEDEF *>{&psInst->asDestUseDef[0], &sIn.asUseDef[1], &sOut.asUseDef[0],
                                                &sSecondary.asUseDef[0]}));
    /* Register 0 of the main output keeps bytes 0 and 1 only; the secondary program's use does not count. */
    sOut.auValidBytes[0] = 0x53;
    EXPECT_EQ(UseDefChainGetLiveChanMask(psState, ChainOf(sT)), 0x3u);
    EXPECT_EQ(GetFixedRegChanMask(&sOut.sFixedReg, 1), 0x5u);
    EXPECT_TRUE(UseDefCanReplaceRegister(psState, &sT, &sU));
    /* A temporary bound to an output of the main program must stay a register. */
    ARG sImm{};
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    EXPECT_FALSE(UseDefCanReplaceRegister(psState, &sT, &sImm));

    ARG sV = Temp();
    Do([&] { UseDefReplaceRegister(psState, &sOut.asUseDef[0], &sV); });
    EXPECT_EQ(sOut.auVRegNum[0], sV.uNumber);
    EXPECT_EQ(sOut.asUseDef[0].psUseDefChain, ChainOf(sV));
    ExpectInternalError([&] { UseDefReplaceRegister(psState, &sOut.asUseDef[1], &sImm); },
                        "psReplacement->uType == psFixedReg->uVRegType");
    ExpectInternalError([&] { UseDefAddFixedRegDef(psState, &sOut.sFixedReg, 1); },
                        "psFixedReg->asVRegUseDef[uRegIdx].eType == DEF_TYPE_FIXEDREG");
    ExpectInternalError([&] { UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 2); },
                        "uRegIdx < psFixedReg->uConsecutiveRegsCount");

    ARG sArg{};
    Do([&] { MakeFixedRegArg(psState, &sIn.sFixedReg, 1, &sArg); });
    EXPECT_TRUE(EqualArgs(&sArg, &sT));
    EXPECT_EQ(sArg.psRegister, sT.psRegister);

    Do([&] {
        UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 0);
        UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 1);
        UseDefDropFixedRegUse(psState, &sSecondary.sFixedReg, 0);
        UseDefDropFixedRegDef(psState, &sIn.sFixedReg, 1);
    });
    EXPECT_EQ(ChainOf(sT)->uUseDefCount, 1u);
    EXPECT_EQ(ChainOf(sU)->uUseDefCount, 0u);
    FreeAll();
}

/* Building a program without queueing, then marking one register unused, as a pass does after a change. */
class UnusedDestTest : public InstTest {
protected:
    void SetUp() override
    {
        InstTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM | QLU_FLAGS2_NO_UNUSED_REG_QUEUEING;
    }
    void Drain(const ARG &sUnused)
    {
        Do([&] {
            psState->uFlags2 &= ~QLU_FLAGS2_NO_UNUSED_REG_QUEUEING;
            UseDefQueueUnusedCheck(psState, ChainOf(sUnused));
            ProcessUnusedDestWorkList(psState);
        });
    }
};

TEST_F(UnusedDestTest, ChainOfDeadInstructionsGoesInOneCall)
{
    ARG sT1 = Temp(), sT2 = Temp(), sT3 = Temp();
    INST *psA = NewInst(IMOV), *psB = NewInst(IFADD), *psC = NewInst(IMOV), *psStore = NewInst(IST);
    Do([&] {
        SetSrc(psState, psA, 0, QLU_REGTYPE_IMMEDIATE, 1);
        SetDestFromArg(psState, psA, 0, &sT1);
        SetSrcFromArg(psState, psB, 0, &sT1);
        SetSrc(psState, psB, 1, QLU_REGTYPE_IMMEDIATE, 2);
        SetDestFromArg(psState, psB, 0, &sT2);
        SetSrcFromArg(psState, psC, 0, &sT2);
        SetDestFromArg(psState, psC, 0, &sT3);
    });
    uint64_t uBefore = LiveBlocks();
    Drain(sT3);
    for (INST *psInst : {psA, psB, psC})
        Forget(psInst);
    /* Stores have side effects: never deleted for unread results. */
    EXPECT_EQ(apsInsts, std::vector<INST *>{psStore});
    EXPECT_LT(LiveBlocks(), uBefore);
    EXPECT_EQ(ChainOf(sT1)->uUseDefCount, 0u);
    EXPECT_EQ(psState->sIR.psUnusedRegListHead, nullptr);
    ExpectChainsExact();
    FreeAll();
}

TEST_F(UnusedDestTest, DestinationsKeptAsAUnitAndSingleDestinations)
{
    ARG sD0 = Temp(), sD1 = Temp(), sUsed = Temp(), sLone = Temp();
    INST *psLoad = NewInst(ILD), *psTwo = NewInst(IUADD32), *psUser = NewInst(IMOV);
    Do([&] {
        SetDestCount(psState, psLoad, 2);
        SetDestFromArg(psState, psLoad, 0, &sD0);
        SetDestFromArg(psState, psLoad, 1, &sD1);
        SetDestFromArg(psState, psTwo, 0, &sLone);
        SetDestFromArg(psState, psTwo, 1, &sUsed);
        SetSrcFromArg(psState, psUser, 0, &sUsed);
    });
    /* A multi-register load keeps an unread destination as it is. */
    Drain(sD0);
    EXPECT_TRUE(EqualArgs(&psLoad->asDest[0], &sD0));
    EXPECT_EQ(psLoad->abDestLive[0], 0u);
    EXPECT_EQ(psLoad->abDestLive[1], 1u);
    /* And goes once every destination is dead. */
    Drain(sD1);
    Forget(psLoad);

    /* Other instructions drop an unread destination and stay for the others. */
    Drain(sLone);
    EXPECT_EQ(psTwo->asDest[0].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
    EXPECT_TRUE(EqualArgs(&psTwo->asDest[1], &sUsed));
    ExpectChainsExact();
    FreeAll();
}

/* Only a use that reads a channel keeps a definition: neither a use reading none nor one of the
 * secondary program does, wherever they sit on the chain. */
TEST_F(UnusedDestTest, DefinitionStaysWhileAUseReadsAChannel)
{
    ARG sT = Temp();
    INST *psDef = NewInst(IMOV);
    TwoRegBinding sSecondary(USE_TYPE_FIXEDREG, PROGRAM_SECONDARY, 1, sT.uNumber, sT.uNumber);
    TwoRegBinding sOut(USE_TYPE_FIXEDREG, PROGRAM_MAIN, 2, sT.uNumber, sT.uNumber);
    sSecondary.auValidBytes[0] = 0xFF;
    /* Register 0 of the output reads no byte, register 1 reads two. */
    Do([&] {
        SetSrc(psState, psDef, 0, QLU_REGTYPE_IMMEDIATE, 1);
        SetDestFromArg(psState, psDef, 0, &sT);
        UseDefAddFixedRegUse(psState, &sSecondary.sFixedReg, 0);
        UseDefAddFixedRegUse(psState, &sOut.sFixedReg, 0);
        UseDefAddFixedRegUse(psState, &sOut.sFixedReg, 1);
    });
    EXPECT_TRUE(UseDefChainHasLiveUse(psState, ChainOf(sT)));
    Drain(sT);
    EXPECT_EQ(psDef->abDestLive[0], 1u);
    EXPECT_TRUE(EqualArgs(&psDef->asDest[0], &sT));

    sOut.auValidBytes[0] = 0;
    EXPECT_FALSE(UseDefChainHasLiveUse(psState, ChainOf(sT)));
    Drain(sT);
    Forget(psDef);
    EXPECT_TRUE(apsInsts.empty());
    Do([&] {
        UseDefDropFixedRegUse(psState, &sSecondary.sFixedReg, 0);
        UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 0);
        UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 1);
    });
    EXPECT_EQ(ChainOf(sT)->uUseDefCount, 0u);
    FreeAll();
}

} // namespace
