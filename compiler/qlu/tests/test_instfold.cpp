/* Fold positions: how far an instruction can travel toward another, and the move. */
#include "inst_mem.h"
#include "ir/instemit.h"
#include "ir/instfold.h"
#include "ir_fixture.h"

namespace {

// Drives the fold-position code on small hand-built instruction blocks. Each fold test places
// instructions in program order and asks GetFoldPosition how far one may travel toward another.
// Some then pass the returned CFG_POINT to MoveInstToPoint and read the new sequence back through
// Order(). A MIDDLE point names the instruction to insert before, while NONE means that no legal
// place exists. The last test uses no fixture and checks the order kept by the scheduler's sorted
// ready list.
class InstFoldTest : public IrTest {
protected:
    /* The block as "a b c" of the instructions' first destination numbers. */
    std::string Order()
    {
        std::string sOut;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            sOut += (sOut.empty() ? "" : " ") + std::to_string(psInst->asDest[0].uNumber);
        return sOut;
    }

    CFG_POINT Position(INST *psMove, INST *psTarget)
    {
        CFG_POINT sPoint{};
        Do([&] { sPoint = GetFoldPosition(psState, psMove, psTarget); });
        return sPoint;
    }
};

TEST_F(InstFoldTest, AdjacentInstructionsFoldWhereTheyAre)
{
    INST *psA = PlaceMov(10, 1);
    INST *psB = PlaceMov(11, 2);
    CFG_POINT sPoint = Position(psA, psB);
    EXPECT_EQ(sPoint.eType, CFG_POINT_TYPE_MIDDLE);
    // The point is "just before psB", which is where psA already stands, so the move that follows
    // must leave the order unchanged.
    EXPECT_EQ(sPoint.psInst, psB);
    Do([&] { MoveInstToPoint(psState, psA, &sPoint); });
    EXPECT_EQ(Order(), "10 11");
}

TEST_F(InstFoldTest, RegisterConflictsStopTheMove)
{
    INST *psReader = PlaceMov(10, 5);
    PlaceMov(5, 1); /* writes what the reader reads */
    INST *psTarget = PlaceMov(11, 2);
    EXPECT_EQ(Position(psReader, psTarget).eType, CFG_POINT_TYPE_NONE);
    INST *psLimit = nullptr;
    // The limit is the first instruction that blocks the way: the write of 5, directly after the
    // reader. Crossing it would make the reader see the new value of 5.
    Do([&] { psLimit = FindFoldLimit(psState, psReader, psTarget, true); });
    EXPECT_EQ(psLimit, GetNextInst(psReader));

    /* Upward the target's neighbour reads nothing the mover writes: it may come up beside the
     * reader. */
    INST *psMover = PlaceMov(12, 3);
    CFG_POINT sUp = Position(psMover, psTarget);
    EXPECT_EQ(sUp.eType, CFG_POINT_TYPE_MIDDLE);
    EXPECT_EQ(sUp.psInst, psMover); /* already beside it */
    // The block is now 10, 5, 11, 12. The mover writes 12 and reads 3, which neither 11 nor 5
    // touches, so it can rise until it stands directly after the reader.
    CFG_POINT sUpToReader = Position(psMover, psReader);
    ASSERT_EQ(sUpToReader.eType, CFG_POINT_TYPE_MIDDLE);
    Do([&] { MoveInstToPoint(psState, psMover, &sUpToReader); });
    EXPECT_EQ(Order(), "10 12 5 11");
}

TEST_F(InstFoldTest, MoveDownPastUnrelatedInstructions)
{
    INST *psMover = PlaceMov(10, 1);
    PlaceMov(11, 2);
    PlaceMov(12, 3);
    // The target reads 10, the mover's result, so the mover has to land before it and not after.
    INST *psTarget = PlaceMov(13, 10);
    CFG_POINT sPoint = Position(psMover, psTarget);
    ASSERT_EQ(sPoint.eType, CFG_POINT_TYPE_MIDDLE);
    Do([&] { MoveInstToPoint(psState, psMover, &sPoint); });
    EXPECT_EQ(Order(), "11 12 10 13");
}

TEST_F(InstFoldTest, StoresBetweenLoadsAndOtherFunctions)
{
    INST *psLoad1 = PlaceMemory(ILD, 1);
    PlaceMemory(IST, 1);
    INST *psLoad2 = PlaceMemory(ILD, 1);
    EXPECT_EQ(Position(psLoad1, psLoad2).eType, CFG_POINT_TYPE_NONE);

    FUNC *psOther = nullptr;
    CODEBLOCK *psOtherBlock = nullptr;
    Do([&] {
        psOther = AllocFunction(psState, nullptr);
        psOtherBlock = AllocateBlock(psState, &psOther->sCfg);
    });
    INST *psElsewhere = PlaceMov(20, 1, psOtherBlock);
    // A target in a block of another function gives NONE and not an internal error.
    EXPECT_EQ(Position(psLoad1, psElsewhere).eType, CFG_POINT_TYPE_NONE);
    // The arguments are reversed here: FindFoldLimit requires its first instruction to come before
    // the second in the block.
    ExpectInternalError([&] { FindFoldLimit(psState, psLoad2, psLoad1, true); },
                        "InstIsBefore(psState, psFirstInst, psSecondInst)");
}

TEST(SchedReadyListTest, AscendingStepsKeepInsertionOrderOfEqualSteps)
{
    /* Steps 2^31 and more apart must not wrap into the wrong order. */
    const uint32_t auSteps[] = {5, 2, 0x90000000u, 2, 0, 0x7FFFFFFFu};
    // A comparison by signed difference would fail here: 0x90000000 - 0 is negative as a 32-bit
    // signed number and would sort before step 0.
    SCHED_READY_ENTRY asEntries[6] = {};
    QLU_LIST sList = {nullptr, nullptr};
    for (uint32_t uIdx = 0; uIdx < 6; uIdx++) {
        asEntries[uIdx].uReadyStep = auSteps[uIdx];
        InsertSortedListEntry(&sList, CompareSchedReadyStep, &asEntries[uIdx].sListEntry);
    }
    std::vector<uint32_t> auOrder;
    for (QLU_LIST_ENTRY *psEntry = sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext)
        auOrder.push_back(
            (uint32_t)(QLU_CONTAINER_OF(psEntry, SCHED_READY_ENTRY, sListEntry) - asEntries));
    // Sorted, the steps are 0, 2, 2, 5, 0x7FFFFFFF, 0x90000000. The two entries with step 2 keep
    // their insertion order, index 1 before index 3.
    EXPECT_EQ(auOrder, (std::vector<uint32_t>{4, 1, 3, 0, 5, 2}));
}

} // namespace
