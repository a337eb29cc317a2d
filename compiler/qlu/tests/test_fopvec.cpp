/* The vectoriser's candidate lists and the halves of a candidate pair. */
#include "ir_fixture.h"
#include "opt/fopvec.h"

namespace {

using FopVecTest = IrTest;

std::vector<INST *> ListInsts(const QLU_LIST &sList)
{
    std::vector<INST *> apsInsts;
    for (QLU_LIST_ENTRY *psEntry = sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext)
        apsInsts.push_back(QLU_CONTAINER_OF(psEntry, FOP_CANDIDATE, sEntry)->psInst);
    return apsInsts;
}

TEST_F(FopVecTest, ListsKeepBlockOrderAndHoldEachInstructionOnce)
{
    INST *psA = Place(IFADD);
    INST *psB = Place(IFMUL);
    INST *psC = Place(IFADD);
    QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT] = {};
    Do([&] {
        QueueInstSorted(psState, aLists, false, psC);
        QueueInstSorted(psState, aLists, false, psA);
        QueueInstSorted(psState, aLists, false, psC);
        QueueInstSorted(psState, aLists, false, psB);
        QueueInstSorted(psState, aLists, true, psC);
        QueueInstSorted(psState, aLists, true, psC);
    });
    EXPECT_EQ(ListInsts(aLists[0]), (std::vector<INST *>{psA, psB, psC}));
    EXPECT_EQ(ListInsts(aLists[1]), (std::vector<INST *>{psC}));
    Do([&] {
        FreeFopCandidateList(psState, aLists, false);
        /* Off list 0, the instruction may be queued there again; list 1 still has it. */
        QueueInstSorted(psState, aLists, false, psC);
        QueueInstSorted(psState, aLists, true, psC);
    });
    EXPECT_EQ(ListInsts(aLists[0]), (std::vector<INST *>{psC}));
    EXPECT_EQ(ListInsts(aLists[1]), (std::vector<INST *>{psC}));
    Do([&] {
        FreeFopCandidateList(psState, aLists, false);
        FreeFopCandidateList(psState, aLists, true);
    });
    EXPECT_FALSE(GetBit(psC->auFlag, INST_IN_FOP_CANDIDATES0));
    EXPECT_FALSE(GetBit(psC->auFlag, INST_IN_FOP_CANDIDATES1));
}

TEST_F(FopVecTest, OnlyFloatOperationsOfTheBlockAreQueued)
{
    ARG sValue = Temp();
    CODEBLOCK *psOther = nullptr;
    Do([&] { psOther = AllocateBlock(psState, &psFunc->sCfg); });
    INST *psMove = Place(IMOV);
    INST *psElsewhere = Place(IFOP, psOther);
    QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT] = {};
    Do([&] {
        SetSrcFromArg(psState, psMove, 0, &sValue);
        SetSrcFromArg(psState, psElsewhere, 0, &sValue);
        QueueFopUsersOfArg(psState, psBlock, aLists, &sValue, true, true);
    });
    EXPECT_TRUE(ListIsEmpty(&aLists[0]));
    EXPECT_TRUE(ListIsEmpty(&aLists[1]));
}

TEST_F(FopVecTest, OnlyVectorisableSelectsAreCandidates)
{
    enum Shape { SELECT, SELECT_PREDICATE_ONLY, SELECT_MASK_DEST, SELECT_WHOLE_SOURCE, MULTIPLY };
    const struct {
        const char *pszName;
        Shape eShape;
        bool bCandidate;
    } asCases[] = {
        {"select into a temporary", SELECT, true},
        {"select writing only its test", SELECT_PREDICATE_ONLY, true},
        {"select writing its mask result", SELECT_MASK_DEST, false},
        {"select reading a whole F16 register", SELECT_WHOLE_SOURCE, false},
        {"multiply", MULTIPLY, false},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        ARG sValue = Temp(), sDest = Temp(), sPred{};
        INST *psInst = Place(IFOP);
        Do([&] {
            sPred = MakeNewPredicateArg(psState);
            SetDestCount(psState, psInst, 3);
            for (uint32_t uDest = 0; uDest < 3; uDest++)
                SetDestUnused(psState, psInst, uDest);
            psInst->u.psFOP->eOp = sCase.eShape == MULTIPLY ? FOP_OP_FMUL : FOP_OP_MOVC_PRED;
            if (sCase.eShape == SELECT_PREDICATE_ONLY)
                SetDestFromArg(psState, psInst, FOP_PREDICATE_DEST_IDX, &sPred);
            else
                SetDestFromArg(psState, psInst, 0, &sDest);
            if (sCase.eShape == SELECT_MASK_DEST)
                SetDestFromArg(psState, psInst, FOP_MASK_DEST_IDX, &sValue);
            if (sCase.eShape == SELECT_WHOLE_SOURCE)
                psInst->u.psFOP->asSrcMod[2].uElement = QLU_UNDEF;
            SetSrcFromArg(psState, psInst, 0, &sValue);
        });
        bool bCandidate = false;
        QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT] = {};
        Do([&] {
            bCandidate = IsFopVectoriseCandidate(psState, psInst);
            QueueFopUsersOfArg(psState, psBlock, aLists, &sValue, true, false);
        });
        EXPECT_EQ(bCandidate, sCase.bCandidate);
        EXPECT_EQ(ListIsEmpty(&aLists[0]), !sCase.bCandidate);
        Do([&] {
            FreeFopCandidateList(psState, aLists, false);
            RemoveAndFreeInst(psState, psInst);
        });
    }
}

TEST_F(FopVecTest, AnArgumentMatchesTheHalfItComesFromOrFeeds)
{
    ARG sResult0 = Temp(), sResult1 = Temp(), sIn0 = Temp(), sIn1 = Temp(), sShared = Temp(),
        sNone = Temp();
    INST *psHalf0 = Place(IFADD);
    INST *psHalf1 = Place(IFADD);
    Do([&] {
        SetDestFromArg(psState, psHalf0, 0, &sResult0);
        SetSrcFromArg(psState, psHalf0, 0, &sIn0);
        SetSrcFromArg(psState, psHalf0, 1, &sShared);
        SetDestFromArg(psState, psHalf1, 0, &sResult1);
        SetSrcFromArg(psState, psHalf1, 0, &sResult0); /* half 1 reads half 0's result */
        SetSrcFromArg(psState, psHalf1, 1, &sIn1);
    });
    FOP_VECTORISE_STATE sVecState{psState};
    const FOP_CANDIDATE_PAIR sPair{{psHalf0, psHalf1}};
    const struct {
        ARG sArg;
        int32_t iHalf;
    } asCases[] = {
        {sResult0, 0}, /* a result before a source */
        {sResult1, 1}, {sIn0, 0}, {sIn1, 1}, {sShared, 0}, {sNone, -1},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(FindVectorSourceHalf(&sVecState, &sPair, &sCase.sArg), sCase.iHalf)
            << "temporary " << sCase.sArg.uNumber;
    const FOP_CANDIDATE_PAIR sSingle{{nullptr, psHalf1}};
    EXPECT_EQ(FindVectorSourceHalf(&sVecState, &sSingle, &sIn0), -1);
    EXPECT_EQ(FindVectorSourceHalf(&sVecState, &sSingle, &sResult0), 1);
}

} // namespace
