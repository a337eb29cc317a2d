/* Overlap checks of pixel shaders: which instructions wait, and where the waits go: one wait
 * before the first instruction that needs it, never inside a loop, and a report of whether any
 * wait was placed at all. */
#include "cfg/cfg.h"
#include "liveness_fixture.h"
#include "opt/olchk.h"
#include "regalloc/regalloc.h"

namespace {

class OverlapCheckTest : public LivenessTest {
protected:
    // The tests need the pixel shader part of the state; one of them edits its output register
    // mask through psPS.
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    /* Reads pixel output register uReg into a new temporary. */
    INST *ReadOutput(CODEBLOCK *psTo, uint32_t uReg)
    {
        return Emit(psTo, IMOV, Temp(), {Reg(QLU_REGTYPE_PIXEL_OUTPUT, uReg)});
    }
    INST *ReadDepth(CODEBLOCK *psTo)
    {
        INST *psInst = Place(IISP_READ_DEPTH, psTo);
        // SetDestFromArg wants an address, which the value returned by Temp() does not have.
        // Assigning it to sScratch first gives one; each call overwrites the last, so sScratch
        // only names the latest depth read.
        Do([&] { SetDestFromArg(psState, psInst, 0, &(sScratch = Temp())); });
        return psInst;
    }

    INST_OLCHK Waits(const INST *psInst)
    {
        // Starts with all flags clear, so what comes back belongs to this instruction alone. The
        // null table means no subroutine needs are known, which is enough here as no test passes a
        // call.
        INST_OLCHK sOLChk{};
        Do([&] { GetInstOLChk(psState, psInst, nullptr, &sOLChk); });
        return sOLChk;
    }

    // The two flags choose which kinds of wait may be placed. Besides the returned "anything
    // placed", the call leaves in bCoversExit whether the waits cover the way to the function's
    // end.
    bool Insert(bool bISP, bool bPS)
    {
        INST_OLCHK sRequested{};
        sRequested.bWaitISP = bISP;
        sRequested.bWaitPS = bPS;
        bool bInserted = false;
        Do([&] {
            bInserted = InsertOverlapChecks(psState, psFunc, &sRequested, nullptr, &bCoversExit);
        });
        return bInserted;
    }

    /* The waits of the block, each with the opcode of the instruction after it (0: the end). */
    std::vector<std::pair<uint32_t, uint32_t>> WaitsIn(CODEBLOCK *psAt)
    {
        std::vector<std::pair<uint32_t, uint32_t>> asWaits;
        for (INST *psInst = GetFirstInst(psAt); psInst != nullptr; psInst = GetNextInst(psInst)) {
            if (psInst->eOpcode != IOLCHK)
                continue;
            const PAIR_FLAGS_PARAMS *psParams = psInst->u.psPairFlags;
            // Packs the two kinds into one number, 1 for ISP and 2 for PS, so a wait for both
            // would show up as 3.
            uint32_t uKind = (psParams->abFlags[WAIT_ISP_FLAG] ? 1 : 0) |
                             (psParams->abFlags[WAIT_PS_FLAG] ? 2 : 0);
            INST *psNext = GetNextInst(psInst);
            asWaits.push_back({uKind, psNext != nullptr ? psNext->eOpcode : 0});
        }
        return asWaits;
    }
    uint32_t WaitCount()
    {
        uint32_t uCount = 0;
        for (INST *psInst : Insts())
            uCount += psInst->eOpcode == IOLCHK ? 1 : 0;
        return uCount;
    }

    ARG sScratch;
    bool bCoversExit = false;
};

const uint32_t WAIT_ISP = 1, WAIT_PS = 2;

TEST_F(OverlapCheckTest, WhatEachInstructionWaitsFor)
{
    Shape({{1}, {}});
    INST *psDepth = ReadDepth(psBlock);
    INST *psOutput = ReadOutput(psBlock, 2);
    INST *psFeedback = Place(IISPFEEDBACK);
    INST *psPlain = Emit(psBlock, IFADD, Temp(), {Imm(0), Imm(0)});
    EXPECT_TRUE(Waits(psDepth).bWaitISP);
    EXPECT_FALSE(Waits(psDepth).bWaitPS);
    EXPECT_TRUE(Waits(psOutput).bWaitPS);
    EXPECT_FALSE(Waits(psOutput).bWaitPSUMask) << "a mask wait is widened to a plain one";
    EXPECT_TRUE(Waits(psFeedback).bWaitISP);
    // Without this flag the feedback instruction waits in any case. With it the wait depends on
    // what is fed back, so setting bDepth afterwards brings it back.
    psState->uCompilerFlags2 |= UF2_DISCARD_INHIBIT_FEEDBACK;
    EXPECT_FALSE(Waits(psFeedback).bWaitISP) << "neither depth nor stencil is fed back";
    psFeedback->u.psISPFeedback->bDepth = 1;
    EXPECT_TRUE(Waits(psFeedback).bWaitISP);
    INST_OLCHK sPlain = Waits(psPlain);
    EXPECT_FALSE(sPlain.bWaitISP || sPlain.bWaitPS || sPlain.bWaitPSUMask);

    /* A render target without overlap checks needs no wait. */
    psState->sShader.psPS->uOutputRegMask &= ~(1u << 2);
    // Clears the bit of output 2, the register psOutput reads; the same instruction then needs no
    // wait, so the answer depends on the mask and not only on the operand type.
    EXPECT_FALSE(Waits(psOutput).bWaitPS);
}

// The depth read does need a wait, but of the kind not requested. The result must then be the same
// as for a shader without any need: no wait, false, and an uncovered exit.
TEST_F(OverlapCheckTest, NothingToWaitForInsertsNothingAndSaysSo)
{
    Shape({{1}, {}});
    Emit(psBlock, IFADD, Temp(), {Imm(0), Imm(0)});
    ReadDepth(psBlock);
    EXPECT_FALSE(Insert(false, true)) << "only ISP waits are needed";
    EXPECT_EQ(WaitCount(), 0u);
    EXPECT_FALSE(bCoversExit);
}

TEST_F(OverlapCheckTest, TwoReadsInOneBlockShareOneWaitBeforeTheFirst)
{
    Shape({{1}, {}});
    Emit(psBlock, IFADD, Temp(), {Imm(0), Imm(0)});
    ReadOutput(psBlock, 0);
    ReadOutput(psBlock, 1);
    EXPECT_TRUE(Insert(true, true));
    EXPECT_EQ(WaitsIn(psBlock), (std::vector<std::pair<uint32_t, uint32_t>>{{WAIT_PS, IMOV}}));
    EXPECT_EQ(WaitCount(), 1u);
    EXPECT_TRUE(bCoversExit);
}

// Coverage is kept apart for each kind: the PS wait already placed says nothing about ISP, so the
// depth read gets its own wait directly in front of it.
TEST_F(OverlapCheckTest, APSWaitDoesNotCoverALaterISPWait)
{
    Shape({{1}, {}});
    ReadOutput(psBlock, 0);
    ReadDepth(psBlock);
    EXPECT_TRUE(Insert(true, true));
    EXPECT_EQ(WaitsIn(psBlock), (std::vector<std::pair<uint32_t, uint32_t>>{
                                    {WAIT_PS, IMOV}, {WAIT_ISP, IISP_READ_DEPTH}}));
}

TEST_F(OverlapCheckTest, AWaitNeededInALoopGoesBeforeTheLoop)
{
    /* 0 -> 1 (loop: 1 -> 2 -> 1 or out to 3) -> 3. */
    Shape({{1}, {2}, {1, 3}, {}});
    CODEBLOCK *psBody = apsBlocks[2];
    ReadOutput(psBody, 0);
    EXPECT_TRUE(Insert(true, true));
    EXPECT_TRUE(WaitsIn(psBody).empty());
    EXPECT_TRUE(WaitsIn(apsBlocks[1]).empty());
    // The 0 means that nothing follows the wait: it sits at the end of block 0, behind everything
    // there and still outside the loop, so it runs once and not on each pass through block 2.
    EXPECT_EQ(WaitsIn(apsBlocks[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{WAIT_PS, 0}}));
}

/* The main program's placement: a split program's last fragment waits only when the first
 * fragment's waits leave a path to its end uncovered. */
struct SplitCase {
    const char *pszName;
    bool bSplit;
    // Entry i lists the successors of block i, and an empty list ends the function: {{1, 2}, {2},
    // {}} branches from 0 to 1 or 2, and 1 goes on to 2.
    std::vector<std::vector<uint32_t>> aauShape;
    int iReadBlock; /* block of the first fragment that reads an output; -1: none */
    uint32_t uLastWaits;
};

class MainPlacementTest : public OverlapCheckTest,
                          public ::testing::WithParamInterface<SplitCase> {};

TEST_P(MainPlacementTest, TheLastFragmentWaitsOnlyWhenTheFirstLeavesAPathUncovered)
{
    const SplitCase &sCase = GetParam();
    Shape(sCase.aauShape);
    if (sCase.iReadBlock >= 0)
        ReadOutput(apsBlocks[sCase.iReadBlock], 0);
    CODEBLOCK *psLastBody = nullptr;
    if (sCase.bSplit) {
        // Builds the last fragment by hand as a function of one block that runs from the entry
        // straight to the exit, and hooks it up through psMainLastFragment, where the placement
        // looks for it.
        Do([&] {
            FUNC *psLast = AllocFunction(psState, nullptr);
            psLast->eProgram = PROGRAM_MAIN_SAMPLERATE;
            psLastBody = AllocateBlock(psState, &psLast->sCfg);
            psLast->sCfg.psEntry = psLastBody;
            SetBlockUncond(psState, psLastBody, psLast->sCfg.psExit);
            psState->psMainLastFragment = psLast;
        });
        // The last fragment reads an output in each split case, so it always has a need; whether
        // it gets a wait then depends only on what the first fragment covers.
        ReadOutput(psLastBody, 1);
    }
    INST_OLCHK sSelection{};
    sSelection.bWaitPS = 1;
    sSelection.bWaitPSUMask = 1;
    Do([&] { PlaceMainProgramOverlapChecks(psState, &sSelection, nullptr); });
    if (sCase.bSplit) {
        EXPECT_EQ(WaitsIn(psLastBody).size(), sCase.uLastWaits);
    }
    // Counts the first fragment only. In the case without a read there the last fragment gets a
    // wait, yet the count has to be 0.
    EXPECT_EQ(WaitCount(), sCase.iReadBlock >= 0 ? 1u : 0u) << "the first fragment's waits";
}

// In the one-arm case block 1 reads the output, but the path 0 -> 2 goes around it and reaches the
// end without a wait, so the last fragment needs its own.
INSTANTIATE_TEST_SUITE_P(
    Fragments, MainPlacementTest,
    ::testing::Values(SplitCase{"NotSplit", false, {{1}, {}}, 0, 0},
                      SplitCase{"WaitAtTheEntryCoversTheEnd", true, {{1}, {}}, 0, 0},
                      SplitCase{"WaitOnOneArmLeavesTheOther", true, {{1, 2}, {2}, {}}, 1, 1},
                      SplitCase{"NoWaitInTheFirstFragment", true, {{1}, {}}, -1, 1}),
    [](const ::testing::TestParamInfo<SplitCase> &sInfo) { return sInfo.param.pszName; });

TEST_F(OverlapCheckTest, ACallWaitsForWhatItsSubroutineNeedsAndOnlyTheSelectedKind)
{
    Shape({{1}, {}});
    std::vector<INST *> apsCalls;
    FUNC *psCallee = Subroutine({psBlock}, &apsCalls);
    // Indexed by function label, so it can only be sized after Subroutine has created the callee.
    // The other entries are zeroed and ask for nothing.
    std::vector<INST_OLCHK> asTable(psState->uMaxLabel);
    asTable[psCallee->uLabel].bWaitISP = 1;
    INST_OLCHK sSelection{};
    sSelection.bWaitPS = 1;
    Do([&] { PlaceMainProgramOverlapChecks(psState, &sSelection, asTable.data()); });
    EXPECT_EQ(WaitCount(), 0u) << "the callee needs an ISP wait only";
    // The first run placed nothing, so the same program serves again; the selection is reset so
    // that only ISP is asked for this time.
    sSelection = INST_OLCHK{};
    sSelection.bWaitISP = 1;
    Do([&] { PlaceMainProgramOverlapChecks(psState, &sSelection, asTable.data()); });
    ASSERT_EQ(WaitCount(), 1u);
    for (INST *psInst : Insts()) {
        if (psInst->eOpcode == IOLCHK) {
            EXPECT_TRUE(psInst->u.psPairFlags->abFlags[WAIT_ISP_FLAG]);
            EXPECT_FALSE(psInst->u.psPairFlags->abFlags[WAIT_PS_FLAG]);
        }
    }
}

} // namespace
