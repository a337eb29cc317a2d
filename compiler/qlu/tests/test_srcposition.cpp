/* Per-line cycle costs weighted by call counts. */
#include "inst_props.h"
#include "ir/srcposition.h"
#include "ir_fixture.h"

namespace {

// Gives each placed instruction a chosen source line, so a test can predict which slot of the cost
// array its cycles land in.
class SourceLineCostTest : public IrTest {
protected:
    INST *AtLine(uint32_t eOpcode, uint32_t uLine, CODEBLOCK *psTo = nullptr)
    {
        INST *psInst = Place(eOpcode, psTo);
        psInst->sSrcPosition.uLine = uLine;
        return psInst;
    }
};

TEST_F(SourceLineCostTest, LinesCollectCyclesTimesCallCounts)
{
    // Cost arrays are indexed by line number, so four lines need five entries, 0 to 4.
    psState->uTotalLines = 4;
    INST *psA = AtLine(IFADD, 1);
    INST *psB = AtLine(IFMUL, 1);
    // Neither marker names a real line; the cycles of both are expected in the last slot,
    // auCosts[4].
    INST *psC = AtLine(IMOV, QLU_SRCLINE_INTERNAL);
    INST *psD = AtLine(IMOV, QLU_SRCLINE_UNDEFINED);
    uint32_t uA = 0, uB = 0, uC = 0, uD = 0;
    Do([&] {
        uA = GetInstCycleCount(psState, psA);
        uB = GetInstCycleCount(psState, psB);
        uC = GetInstCycleCount(psState, psC);
        uD = GetInstCycleCount(psState, psD);
    });
    ASSERT_GT(uA + uB, 0U);
    uint32_t auCallCounts[8];
    uint32_t uFuncCount = 0;
    // Every function gets the same count, so the expected weight does not depend on which index
    // the block's function has.
    for (FUNC *ps = psState->psFnListHead; ps != nullptr; ps = ps->psNextFunc)
        auCallCounts[uFuncCount++] = 2; /* called from two sites */
    ASSERT_GT(uFuncCount, 0U);
    FUNC_CALL_COUNTS sCounts{uFuncCount, auCallCounts};

    struct {
        const FUNC_CALL_COUNTS *psCounts;
        uint32_t uWeight;
    } asCases[] = {{nullptr, 1}, {&sCounts, 2}};
    // Without call counts the weight is 1; with them it is 2, so line costs of 3 and 4 cycles
    // would give 7, then 14.
    for (const auto &sCase : asCases) {
        std::vector<uint32_t> auCosts(psState->uTotalLines + 1, 0);
        SOURCE_LINE_COSTS sCosts{sCase.psCounts, auCosts.data()};
        Do([&] { AccumulateSourceLineCosts(psState, psBlock, &sCosts); });
        EXPECT_EQ(auCosts[1], (uA + uB) * sCase.uWeight);
        EXPECT_EQ(auCosts[4], (uC + uD) * sCase.uWeight);
        EXPECT_EQ(auCosts[0] + auCosts[2] + auCosts[3], 0U);
    }

    /* A line beyond the program's lines is an internal error; a function whose count was never
     * computed too. */
    std::vector<uint32_t> auCosts(psState->uTotalLines + 1, 0);
    SOURCE_LINE_COSTS sCosts{nullptr, auCosts.data()};
    // One past uTotalLines, the smallest line number that must be rejected.
    psA->sSrcPosition.uLine = 5;
    ExpectInternalError([&] { AccumulateSourceLineCosts(psState, psBlock, &sCosts); },
                        "uSrcLine <= psState->uTotalLines");
    // The line is made valid again so that the next error can only come from the call count.
    psA->sSrcPosition.uLine = 1;
    auCallCounts[0] = QLU_UNDEF;
    for (uint32_t u = 1; u < uFuncCount; u++)
        auCallCounts[u] = QLU_UNDEF;
    // sCounts points at auCallCounts, so it already sees the undefined counts; with a null pointer
    // they would not be consulted.
    sCosts.psCallCounts = &sCounts;
    ExpectInternalError([&] { AccumulateSourceLineCosts(psState, psBlock, &sCosts); },
                        "uCallCount != 0xFFFFFFFFU");
}

TEST_F(SourceLineCostTest, SecondaryProgramAddsNothing)
{
    psState->uTotalLines = 2;
    AtLine(IFADD, 1);
    psFunc->eProgram = PROGRAM_SECONDARY;
    std::vector<uint32_t> auCosts(3, 0);
    SOURCE_LINE_COSTS sCosts{nullptr, auCosts.data()};
    Do([&] { AccumulateSourceLineCosts(psState, psBlock, &sCosts); });
    EXPECT_EQ(auCosts, (std::vector<uint32_t>{0, 0, 0}));
    psFunc->eProgram = PROGRAM_MAIN;
}

} // namespace
