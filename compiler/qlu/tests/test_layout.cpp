/* Block labels of the layout: two per block, each function's after those of the functions before
 * it, and the labels branches name. */
#include <set>

#include "backend/asm.h"
#include "backend/hwinst.h"
#include "backend/layout.h"
#include "liveness_fixture.h"

namespace {

class LayoutLabelTest : public LivenessTest {
protected:
    void TearDown() override
    {
        Do([&] { FreeLayoutLabels(psState, &sLayout); });
        LivenessTest::TearDown();
    }

    uint32_t Label(const CODEBLOCK *psAt)
    {
        uint32_t uLabel = QLU_UNDEF;
        Do([&] { uLabel = GetBlockLabel(psState, &sLayout, psAt); });
        return uLabel;
    }

    LAYOUT_STATE sLayout{};
};

TEST_F(LayoutLabelTest, EveryBlockHasItsOwnPairOfLabels)
{
    Shape({{1}, {2}, {}});
    FUNC *psSecond = nullptr;
    Do([&] {
        psSecond = AllocFunction(psState, nullptr);
        psSecond->sCfg.psEntry = AllocateBlock(psState, &psSecond->sCfg);
        SetBlockUncond(psState, psSecond->sCfg.psEntry, psSecond->sCfg.psExit);
        InitLayoutLabels(psState, &sLayout);
    });
    /* Start labels are even, the end label of each block the odd one after; together they
     * number every label once, function after function in list order. */
    std::set<uint32_t> sLabels;
    uint32_t uBlocks = 0, uBase = 0;
    for (FUNC *psAt = psState->psFnListHead; psAt != nullptr; psAt = psAt->psNextFunc) {
        for (uint32_t uBlock = 0; uBlock < psAt->sCfg.uNumBlocks; uBlock++) {
            const CODEBLOCK *psBlock = psAt->sCfg.apsAllBlocks[uBlock];
            uint32_t uLabel = Label(psBlock);
            EXPECT_EQ(uLabel, uBase + 2 * psBlock->uIdx);
            sLabels.insert(uLabel);
            sLabels.insert(uLabel + 1);
        }
        uBase += 2 * psAt->sCfg.uNumBlocks;
        uBlocks += psAt->sCfg.uNumBlocks;
    }
    EXPECT_EQ(sLayout.uLabelCount, 2 * uBlocks);
    EXPECT_EQ(sLabels.size(), (size_t)sLayout.uLabelCount);
    EXPECT_EQ(*sLabels.rbegin(), sLayout.uLabelCount - 1);

    /* A block is found where its start label was placed. */
    const CODEBLOCK *psEntry = psSecond->sCfg.psEntry;
    ExpectInternalError([&] { GetBlockAddressInBytes(psState, &sLayout, psEntry); },
                        "uBlockAddress != QLU_UNDEF");
    sLayout.auLabels[Label(psEntry)] = 5;
    uint32_t uAddress = 0;
    Do([&] { uAddress = GetBlockAddressInBytes(psState, &sLayout, psEntry); });
    EXPECT_EQ(uAddress, 20u);
}

TEST_F(LayoutLabelTest, BranchesNameTheirTargetsStartLabel)
{
    Shape({{1}, {2}, {}});
    INST *psBranch = Place(IOPCODE_141, apsBlocks[0]);
    psBranch->u.psTwoWord->auWord[0] = 0; /* the condition, copied as it is */
    psBranch->u.psTwoWord->auWord[1] = 0; /* successor 0 */
    Do([&] { InitLayoutLabels(psState, &sLayout); });
    HW_INST sHw{};
    Do([&] { AssembleInst(psState, &sLayout, psBranch, &sHw); });
    EXPECT_EQ(sHw.uEntryType, (uint32_t)HW_INST_ENTRY_BRANCH);
    EXPECT_EQ(sHw.uLabel, Label(apsBlocks[1]));
}

TEST_F(LayoutLabelTest, AFunctionLabelBeyondTheCountIsRefused)
{
    psFunc->uLabel = psState->uMaxLabel;
    ExpectInternalError([&] { InitLayoutLabels(psState, &sLayout); },
                        "psFunc->uLabel < psState->uMaxLabel");
}

} // namespace
