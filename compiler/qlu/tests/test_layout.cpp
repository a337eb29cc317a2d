/* The block layout and hardware program generation: block labels, encoding with branch relaxation
 * (the words decoded by the tests' own decoder), placement records, switch jump tables, the
 * phase-offset patch, and UNIFLEX_HW of hand-built programs read back through the binary
 * stream. */
#include <set>

#include "backend/asm.h"
#include "backend/backend.h"
#include "backend/hwinst.h"
#include "backend/layout.h"
#include "cfg/dominators.h"
#include "liveness_fixture.h"

namespace {

// Gives its tests one LAYOUT_STATE to fill with InitLayoutLabels and read back through Label. The
// state starts zeroed, and the label table is released in TearDown.
class LayoutLabelTest : public LivenessTest {
protected:
    void TearDown() override
    {
        // The labels are freed through psState, so this has to happen before the base fixture
        // takes the compiler state down.
        Do([&] { FreeLayoutLabels(psState, &sLayout); });
        LivenessTest::TearDown();
    }

    uint32_t Label(const CODEBLOCK *psAt)
    {
        // Starting from QLU_UNDEF means a lookup that ends early cannot pass for a real label, as
        // 0 would.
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
    // A second function makes the numbering cross a function boundary. With one function, labels
    // that restarted at 0 for each function would go unnoticed.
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
    // uBase is the first label of the current function. A function of three blocks takes labels 0
    // to 5, so the next function's block 0 must get label 6.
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
    // As many distinct labels as uLabelCount, with the largest one below it by 1, can only be the
    // numbers 0 to uLabelCount - 1, so there are neither duplicates nor gaps.
    EXPECT_EQ(sLabels.size(), (size_t)sLayout.uLabelCount);
    EXPECT_EQ(*sLabels.rbegin(), sLayout.uLabelCount - 1);

    /* A block is found where its start label was placed. */
    const CODEBLOCK *psEntry = psSecond->sCfg.psEntry;
    // InitLayoutLabels leaves every start label unplaced, and asking for the address of such a
    // block must stop the compile instead of returning a made-up number.
    ExpectInternalError([&] { GetBlockAddressInBytes(psState, &sLayout, psEntry); },
                        "uBlockAddress != QLU_UNDEF");
    // Label addresses count 32-bit words while the getter answers in bytes, so word 5 comes back
    // as 20.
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
    // Assembling keeps the label in the record instead of a displacement, because addresses are
    // not known until the encoder has settled how long each branch is.
    EXPECT_EQ(sHw.uLabel, Label(apsBlocks[1]));
}

TEST_F(LayoutLabelTest, FinishingTheLayoutOrdersEveryFunctionFromItsEntry)
{
    Shape({{1}, {2}, {}});
    Do([&] {
        /* A block added after the dominators were computed leaves them stale. */
        CODEBLOCK *psExtra = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockUncond(psState, psExtra, psFunc->sCfg.psExit);
        // Block 1 now goes through the new block to the exit, which makes the new block reachable
        // and changes the order that was computed before.
        SetBlockUncond(psState, apsBlocks[1], psExtra);
        FinishBlockLayout(psState);
    });
    EXPECT_EQ(psFunc->sCfg.apsAllBlocks[0], psFunc->sCfg.psEntry);
    EXPECT_EQ(psFunc->sCfg.psEntry->uIdx, 0u);
}

TEST_F(LayoutLabelTest, AFunctionLabelBeyondTheCountIsRefused)
{
    // Valid function labels run from 0 to uMaxLabel - 1, so uMaxLabel itself is the smallest value
    // that must be refused.
    psFunc->uLabel = psState->uMaxLabel;
    ExpectInternalError([&] { InitLayoutLabels(psState, &sLayout); },
                        "psFunc->uLabel < psState->uMaxLabel");
}

} // namespace

/* ---- Encoding with branch relaxation ---- */

#include <vector>

#include "backend/hw.h"
#include "isa_decoder.h"

namespace {

using namespace hwinst_test;

// ExpectBranchesLand uses this OP to tell filler from branches, since both are CTRL instructions.
const uint32_t CTRL_OP_NOP = 10;
// Size of the hand-made label table. Label numbers used by the tests index it directly and have to
// stay below this.
const uint32_t LABELS = 16;

/* A program of hand-built records; the placed words decoded back, with their addresses. */
class LayoutEncodeTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Do([&] {
            sLayout.uLabelCount = LABELS;
            sLayout.auLabels = (uint32_t *)PoolAlloc(psState, LABELS * sizeof(uint32_t));
            // Sets each label to 0xFFFFFFFF. Zero would not do as the unplaced mark, because word
            // 0 is a real address.
            memset(sLayout.auLabels, 0xFF, LABELS * sizeof(uint32_t));
        });
        sLayout.psHw = &sHw;
    }
    void TearDown() override
    {
        Do([&] {
            FreeLayoutLabels(psState, &sLayout);
            // The fixture owns the records it built. The next pointer is read before the record
            // holding it is freed, and the head moves on each turn, so the list ends up empty.
            while (sProg.psHead != nullptr) {
                HW_INST *psNext = sProg.psHead->psNext;
                PoolFree(psState, &sProg.psHead, (uint32_t)sizeof(HW_INST));
                sProg.psHead = psNext;
            }
        });
        LivenessTest::TearDown();
    }

    // Appends a zeroed record of the given kind to the doubly linked list and returns it for the
    // caller to fill in. The other builders go through here, so the order of calls in a test is
    // the order of the program.
    HW_INST *Add(uint32_t uKind)
    {
        HW_INST *psHw = nullptr;
        Do([&] {
            psHw = (HW_INST *)PoolAlloc(psState, sizeof(HW_INST));
            memset(psHw, 0, sizeof(*psHw));
            InitHwInst(psHw, uKind);
            psHw->psPrev = sProg.psTail;
            (sProg.psTail ? sProg.psTail->psNext : sProg.psHead) = psHw;
            sProg.psTail = psHw;
            // The length counts labels as well as instructions; Encode sizes its buffer from it.
            sProg.uListLength++;
        });
        return psHw;
    }
    // Marks the address of whatever is added next. A label takes a place in the list but no code
    // words.
    void Label(uint32_t uLabel)
    {
        HW_INST *psHw = Add(ISA_CTRL);
        psHw->uEntryType = HW_INST_ENTRY_LABEL;
        psHw->uLabel = uLabel;
    }
    void Nops(uint32_t uCount)
    {
        for (uint32_t u = 0; u < uCount; u++)
            Add(ISA_CTRL)->sInst.u.sCTRLInst.OP = CTRL_OP_NOP;
    }
    // With OP 0 the encoder writes a displacement from the branch itself; with OP 1 it writes the
    // label's address.
    void Branch(uint32_t uLabel, uint32_t uOp = 0)
    {
        HW_INST *psHw = Add(ISA_CTRL);
        psHw->sInst.u.sCTRLInst.OP = uOp;
        psHw->uEntryType = HW_INST_ENTRY_BRANCH;
        psHw->uLabel = uLabel;
    }

    /* Encodes; returns the decoded instructions with their word addresses. */
    std::vector<std::pair<uint32_t, ISA_INST>> Encode()
    {
        // Four words for each record, and four more so that the buffer exists even for an empty
        // list. The fill pattern makes words the encoder did not write easy to spot.
        auWords.assign(4 * (sProg.uListLength + 1), 0xDEADBEEF);
        sProg.puCode = auWords.data();
        sProg.uBufferSizeInBytes = (uint32_t)(auWords.size() * 4);
        Do([&] { EncodeHwInstList(psState, &sLayout, &sProg); });
        std::vector<std::pair<uint32_t, ISA_INST>> asOut;
        uint32_t uStart = 0;
        for (uint32_t u = 0; u < sProg.uCodeSizeInBytes / 4; u++) {
            // Bit 31 is set on the last word of an instruction. If the top bits of three words are
            // 0, 1, 1, the first two words are one instruction at address 0 and the third is
            // another at address 2.
            if ((auWords[u] >> 31) == 0)
                continue;
            ISA_INST sInst;
            EXPECT_TRUE(Decode(&auWords[uStart], u + 1 - uStart, &sInst)) << "at word " << uStart;
            asOut.push_back({uStart, sInst});
            uStart = u + 1;
        }
        return asOut;
    }

    /* Every branch lands on its label's address. */
    void ExpectBranchesLand(const std::vector<std::pair<uint32_t, ISA_INST>> &asInsts,
                            const std::vector<uint32_t> &auBranchLabels)
    {
        // Labels are matched to branches by program order, so auBranchLabels must list one label
        // for each Branch call in the order they were made.
        size_t uBranch = 0;
        for (const auto &sAt : asInsts) {
            const ISA_INST_CTRL &sCtrl = sAt.second.u.sCTRLInst;
            if (sAt.second.uInstType != ISA_CTRL || sCtrl.OP == CTRL_OP_NOP)
                continue;
            ASSERT_LT(uBranch, auBranchLabels.size());
            uint32_t uTarget = sLayout.auLabels[auBranchLabels[uBranch++]];
            // OPs 0 and 2 hold a 30-bit signed displacement in words, with bit 29 as its sign;
            // other OPs hold the target address. A branch at word 10 with 0x3FFFFFFD reaches
            // 0x40000007, and taking off 0x40000000 gives word 7, three words back.
            uint32_t uLanded = sCtrl.OP == 0 || sCtrl.OP == 2
                                   ? (sAt.first + sCtrl.BRANCH_OFFSET -
                                      ((sCtrl.BRANCH_OFFSET & 0x20000000) ? 0x40000000 : 0))
                                   : sCtrl.BRANCH_OFFSET;
            EXPECT_EQ(uLanded, uTarget) << "branch " << uBranch << " at word " << sAt.first;
        }
        // Catches a branch that was dropped or decoded as something else, which the loop alone
        // would pass over.
        EXPECT_EQ(uBranch, auBranchLabels.size());
    }

    LAYOUT_STATE sLayout{};
    HW_PROGRAM sProg{};
    UNIFLEX_HW sHw{};
    std::vector<uint32_t> auWords;
};

TEST_F(LayoutEncodeTest, ABranchToTheNextLabelSkipsItself)
{
    // The displacement counts from the branch's own first word, so a one-word branch at word 0 to
    // a label at word 1 holds 1, not 0.
    Branch(1);
    Label(1);
    auto asInsts = Encode();
    ASSERT_EQ(asInsts.size(), 1u);
    EXPECT_EQ(asInsts[0].second.u.sCTRLInst.BRANCH_OFFSET, 1u);
    EXPECT_EQ(sProg.uCodeSizeInBytes, 4u);
    EXPECT_EQ(sLayout.auLabels[1], 1u);
}

TEST_F(LayoutEncodeTest, AnEmptyProgramHasNoCode)
{
    Encode();
    EXPECT_EQ(sProg.uCodeSizeInBytes, 0u);
    EXPECT_EQ(sProg.psHead, nullptr);
}

/* Spans across the one-word limit of the displacement (bits 7 to 15 need the second word) in
 * both directions, and a backward branch over a forward one that grows. */
TEST_F(LayoutEncodeTest, BranchesAcrossEachDisplacementSizeLandOnTheirLabels)
{
    // While both forward branches take one word, the first lies uNops + 2 words before label 1: 62
    // words for 60 NOPs, 64 for 62, 202 for 200. The last size gives 33002, which is past 0x7FFF
    // and so reaches bit 15.
    for (uint32_t uNops : {0u, 60u, 62u, 63u, 64u, 70u, 200u, 33000u}) {
        SCOPED_TRACE(uNops);
        // Each size needs an empty list and an unplaced label table. TearDown frees the old ones
        // through the current pointers, so both structs are cleared after it and before SetUp
        // allocates again.
        TearDown();
        sProg = HW_PROGRAM{};
        sLayout = LAYOUT_STATE{};
        SetUp();
        Label(0);
        Branch(1);
        Nops(uNops);
        Branch(2);
        Label(1);
        Nops(3);
        Label(2);
        // This branch jumps back over everything, so its distance depends on how long the two
        // forward branches became. When one of them grows, this displacement has to be worked out
        // again.
        Branch(0);
        Branch(1);
        auto asInsts = Encode();
        ExpectBranchesLand(asInsts, {1, 2, 0, 1});
        /* Words only grow: no entry fits in fewer words than its displacement needs. */
        for (const auto &sAt : asInsts)
            if (sAt.second.u.sCTRLInst.OP == 0 && (sAt.second.u.sCTRLInst.BRANCH_OFFSET & 0xFF80)) {
                // A clear bit 31 in the first word means that the instruction goes on into another
                // word. Short backward branches are held to this too: -5 is 0x3FFFFFFB, whose bits
                // 7 to 15 are all set.
                EXPECT_FALSE(auWords[sAt.first] >> 31) << "at " << sAt.first;
            }
    }
}

TEST_F(LayoutEncodeTest, AbsoluteBranchesTakeTheLabelsAddress)
{
    // The two NOPs put the branch at word 2, so the label's address and its distance from the
    // branch differ, and a displacement written by mistake would show.
    Nops(2);
    Branch(3, 1);
    Nops(100);
    Label(3);
    Nops(1);
    auto asInsts = Encode();
    ExpectBranchesLand(asInsts, {3});
}

/* Two float records in a row that set the same stall counter, or wait on a common one; a label
 * between them makes either pair legal. */
struct FenceCase {
    // Kind of the second record; the first one is an ISA_FOP in each case.
    uint32_t uSecondKind;
    // bSameFence gives both records the stall fence and nothing to wait on. Without it both wait
    // with mask 2 and their fences differ, so the wait is all they have in common.
    bool bSameFence, bLabelBetween, bFails;
};

class LayoutFenceTest : public LayoutEncodeTest, public ::testing::WithParamInterface<FenceCase> {};

TEST_P(LayoutFenceTest, NeighbouringFloatRecordsMayNotShareAStallCounter)
{
    const FenceCase &c = GetParam();
    HW_INST *psA = Add(ISA_FOP);
    ASSERT_TRUE(SetIsaInstSync(&psA->sInst, c.bSameFence ? 0 : 2, 0, INST_FENCE_STALL, 0));
    if (c.bLabelBetween)
        Label(0);
    HW_INST *psB = Add(c.uSecondKind);
    ASSERT_TRUE(SetIsaInstSync(&psB->sInst, c.bSameFence ? 0 : 2, 0,
                               c.bSameFence ? INST_FENCE_STALL : INST_FENCE_DESCHED, 0));
    auWords.assign(64, 0);
    sProg.puCode = auWords.data();
    sProg.uBufferSizeInBytes = 256;
    // The same call is made in both outcomes; what changes is whether the encoder must stop with
    // an internal error or finish normally.
    if (c.bFails)
        ExpectInternalError([&] { EncodeHwInstList(psState, &sLayout, &sProg); },
                            "uAsmError == TARNIKASM_ERROR_SUCCESS");
    else
        Do([&] { EncodeHwInstList(psState, &sLayout, &sProg); });
}

// The first two pairs are direct neighbours, one for each kind of clash, and are refused. The last
// two put a label between the records and must encode.
INSTANTIATE_TEST_SUITE_P(Pairs, LayoutFenceTest,
                         ::testing::Values(FenceCase{ISA_FOP, true, false, true},
                                           FenceCase{ISA_DOT8, false, false, true},
                                           FenceCase{ISA_FOP, true, true, false},
                                           FenceCase{ISA_FOP, false, true, false}));

/* A refused record names the encoder's code, the field with its value and what it was made
 * from, so that the stop points at the emitter or the pass that left the operand there. */
TEST_F(LayoutEncodeTest, ARefusedRecordNamesTheFieldAndItsValue)
{
    HW_INST *psMove = Add(ISA_FOP);
    // An immediate bank is not accepted in this operand. The expected message prints the bank by
    // its number, 12, and the offset 7 that is set here.
    psMove->sInst.u.sFOPInst.SRC2_REG = ISA_REGISTER{ISA_REGISTER_BANK_IMM, 7};
    auWords.assign(16, 0);
    sProg.puCode = auWords.data();
    sProg.uBufferSizeInBytes = 64;
    ExpectInternalError([&] { EncodeHwInstList(psState, &sLayout, &sProg); },
                        "uAsmError == TARNIKASM_ERROR_SUCCESS (error 117 on FOP.SRC2_REG: bank 12 "
                        "offset 7, from generated code)");
}

TEST_F(LayoutEncodeTest, ABranchWithoutItsLabelFails)
{
    // Label 5 lies inside the table of 16 but no label record places it, so the failure comes from
    // the missing address and not from a bad index.
    Branch(5);
    auWords.assign(16, 0);
    sProg.puCode = auWords.data();
    sProg.uBufferSizeInBytes = 64;
    ExpectInternalError([&] { EncodeHwInstList(psState, &sLayout, &sProg); },
                        "uAsmError == TARNIKASM_ERROR_SUCCESS");
}

} // namespace

/* ---- Hardware program generation of hand-built programs ---- */

namespace {

using namespace hwinst_test;

// Runs GenerateHwProgram on small control flow graphs and inspects the UNIFLEX_HW it fills. The
// fixture owns that result, so a test that generates twice must clean it up in between.
class HwProgramTest : public LivenessTest {
protected:
    void TearDown() override
    {
        QTSCleanupUniflexHw(psState->psContext, &sHw);
        LivenessTest::TearDown();
    }

    /* The kinds and OPs of the code, in order. */
    std::vector<ISA_INST> Decoded(const uint8_t *puCode, uint32_t uSize)
    {
        std::vector<ISA_INST> asOut;
        const uint32_t *puWords = (const uint32_t *)puCode;
        uint32_t uStart = 0;
        for (uint32_t u = 0; u < uSize / 4; u++) {
            // Same end-of-instruction bit as in the encoding tests, but word addresses are not
            // kept because these tests look at the order of the instructions.
            if ((puWords[u] >> 31) == 0)
                continue;
            ISA_INST sInst;
            EXPECT_TRUE(Decode(&puWords[uStart], u + 1 - uStart, &sInst));
            asOut.push_back(sInst);
            uStart = u + 1;
        }
        return asOut;
    }

    UNIFLEX_HW sHw{};
};

TEST_F(HwProgramTest, AMainProgramIsWrittenAndReadBack)
{
    Shape({{1}, {}});
    psFunc->pchDesc = "MAIN";
    Place(INOP, apsBlocks[0]);
    Place(INOP, apsBlocks[0]);
    Place(IEND, apsBlocks[1]);
    uint32_t uResult = QLU_UNDEF;
    Do([&] { uResult = GenerateHwProgram(psState, &sHw); });
    ASSERT_EQ(uResult, (uint32_t)UF_OK);
    EXPECT_EQ(sHw.auMainCodeInfo[HW_MAIN_ENTRY_OFFSET], 0u);
    // A main program without a coefficient update part reports QLU_UNDEF, since 0 is a valid entry
    // offset, as the line above shows.
    EXPECT_EQ(sHw.auMainCodeInfo[HW_MAIN_COEFF_UPDATE_ENTRY_OFFSET], QLU_UNDEF);
    EXPECT_EQ(sHw.auMainCodeInfo[HW_MAIN_INST_COUNT], 3u);
    EXPECT_EQ(sHw.puSecondaryCode, nullptr);
    EXPECT_EQ(sHw.uSecondaryCodeSize, 0u);
    EXPECT_EQ(sHw.uNumConstantTables, 1u);
    EXPECT_EQ(sHw.uLineListCount, 3u);
    EXPECT_EQ(sHw.auMiscWords[HW_MISC_LAST_PIXEL_WRITE], QLU_UNDEF);
    std::vector<ISA_INST> asCode = Decoded(sHw.puMainCode, sHw.uMainCodeSize);
    ASSERT_EQ(asCode.size(), 3u);
    // The two INOPs come out as OP 10 and the IEND as OP 12, which shows that the blocks were
    // written in order.
    EXPECT_EQ(asCode[0].u.sCTRLInst.OP, 10u);
    EXPECT_EQ(asCode[2].u.sCTRLInst.OP, 12u);
    /* The source positions run from the last instruction to the first. */
    ASSERT_NE(sHw.psLineList, nullptr);
    EXPECT_GT(sHw.psLineList->uPosition, sHw.psLineList->psNext->uPosition);

    // With a null buffer the writer just returns the length it needs. The second call fills a
    // buffer of that size and must report the same length.
    uint32_t uLength = QTSUniflexWriteHWBinary(nullptr, &sHw);
    std::vector<uint8_t> auStream(uLength);
    ASSERT_EQ(QTSUniflexWriteHWBinary(auStream.data(), &sHw), uLength);
    UNIFLEX_HW sBack{};
    // The reader returns how many bytes it consumed, so equality with uLength shows that reader
    // and writer agree on the whole stream.
    ASSERT_EQ(QTSUniflexReadHWBinaryBounded(psState->psContext, auStream.data(), uLength, &sBack),
              uLength);
    ASSERT_EQ(sBack.uMainCodeSize, sHw.uMainCodeSize);
    EXPECT_EQ(memcmp(sBack.puMainCode, sHw.puMainCode, sHw.uMainCodeSize), 0);
    EXPECT_EQ(sBack.uHwFlags, sHw.uHwFlags);
    EXPECT_EQ(sBack.auMainCodeInfo[HW_MAIN_INST_COUNT], 3u);
    // The read-back program has its own allocations and is not the fixture's sHw, so the test
    // releases it itself.
    QTSCleanupUniflexHw(psState->psContext, &sBack);
}

TEST_F(HwProgramTest, SubroutinesComeFirstAndTheMainEntryFollowsThem)
{
    Shape({{}});
    psFunc->pchDesc = "MAIN";
    Place(IEND, apsBlocks[0]);
    FUNC *psSub = nullptr;
    Do([&] {
        psSub = AllocFunction(psState, nullptr);
        psSub->eProgram = PROGRAM_MAIN;
        psSub->sCfg.psEntry = AllocateBlock(psState, &psSub->sCfg);
        SetBlockUncond(psState, psSub->sCfg.psEntry, psSub->sCfg.psExit);
    });
    Place(INOP, psSub->sCfg.psEntry);
    Do([&] { GenerateHwProgram(psState, &sHw); });
    // The main function is a single one-word IEND and comes last, so its entry, counted in bytes,
    // is 4 before the end of the code.
    EXPECT_EQ(sHw.auMainCodeInfo[HW_MAIN_ENTRY_OFFSET], sHw.uMainCodeSize - 4);
    std::vector<ISA_INST> asCode = Decoded(sHw.puMainCode, sHw.uMainCodeSize);
    ASSERT_EQ(asCode.size(), 2u);
    EXPECT_EQ(asCode[0].u.sCTRLInst.OP, 10u);
    EXPECT_EQ(asCode[1].u.sCTRLInst.OP, 12u);
}

/* The phase-offset load of the first fragment gets the distance from the phase change to the
 * sample-rate fragment's entry, in the words it kept room for. */
TEST_F(HwProgramTest, ThePhaseOffsetLoadIsPatchedWithTheNextPhasesAddress)
{
    Shape({{1}, {}});
    psFunc->pchDesc = "MAIN";
    INST *psLoad = Place(ILOAD_PHAS_OFFSET, apsBlocks[0]);
    Place(INOP, apsBlocks[0]);
    INST *psPhas = Place(IPHAS, apsBlocks[0]);
    FUNC *psRate = nullptr;
    Do([&] {
        SetDestCount(psState, psLoad, 1);
        SetDest(psState, psLoad, 0, QLU_REGTYPE_SLOT, 1);
        // The load and the phase change point at each other here and below, and both name slot 1,
        // which carries the offset from one to the other.
        psLoad->u.psLoadPHASOffset->psPHASInst = psPhas;
        SetSrc(psState, psPhas, 0, QLU_REGTYPE_SLOT, 1);
        psPhas->u.psPhas->uWord = 2;
        psPhas->u.psPhas->psLoadInst = psLoad;
        psRate = AllocFunction(psState, "MAIN SAMPLE RATE");
        psRate->eProgram = PROGRAM_MAIN_SAMPLERATE;
        psRate->sCfg.psEntry = AllocateBlock(psState, &psRate->sCfg);
        SetBlockUncond(psState, psRate->sCfg.psEntry, psRate->sCfg.psExit);
        psState->psMainLastFragment = psRate;
        psState->uFlags2 |= QLU_FLAGS2_PHASE_SPLIT;
    });
    Place(INOP, psRate->sCfg.psEntry);
    Place(IEND, psRate->sCfg.psExit);
    Do([&] {
        // Both graphs were put together by hand, so their dominators are computed before the
        // generation runs over them.
        UpdateDominators(psState, &psFunc->sCfg);
        UpdateDominators(psState, &psRate->sCfg);
        GenerateHwProgram(psState, &sHw);
    });
    std::vector<ISA_INST> asCode = Decoded(sHw.puMainCode, sHw.uMainCodeSize);
    // Load, NOP and phase change from the first fragment, then the NOP and the end of the
    // sample-rate fragment.
    ASSERT_EQ(asCode.size(), 5u);
    /* The load keeps two words; the NOP and the phase change follow it. */
    uint32_t uPhasWord = 2 + 1;
    const uint32_t *puWords = (const uint32_t *)sHw.puMainCode;
    // The end bit in word 1 shows that the load took exactly the two words reserved for it.
    EXPECT_EQ(puWords[1] >> 31, 1u);
    uint32_t uPhasEnd = uPhasWord;
    while ((puWords[uPhasEnd] >> 31) == 0)
        uPhasEnd++;
    EXPECT_EQ(asCode[0].u.sCTRLInst.OP, (uint32_t)ISA_CTRL_OP_LIMM);
    // The sample-rate fragment starts right after the phase change, so the distance is the length
    // of the phase change in words. If it filled words 3 and 4, the load would hold 4 + 1 - 3 = 2.
    EXPECT_EQ(asCode[0].u.sCTRLInst.BRANCH_OFFSET, uPhasEnd + 1 - uPhasWord);
    EXPECT_NE(sHw.uHwFlags & 0x40, 0u);
}

TEST_F(HwProgramTest, TheSourceLineTableChargesCyclesToTheirLines)
{
    Shape({{1}, {}});
    psFunc->pchDesc = "MAIN";
    /* Immediate loads cost cycles. */
    auto LoadImm = [&] {
        INST *psInst = Place(ILOADIMM, apsBlocks[0]);
        Do([&] {
            SetDestCount(psState, psInst, 1);
            SetDest(psState, psInst, 0, QLU_REGTYPE_SLOT, 0);
            SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 5);
        });
        return psInst;
    };
    INST *psOnLine = LoadImm();
    LoadImm()->sSrcPosition.uLine = 0;
    Place(IEND, apsBlocks[1])->sSrcPosition.uLine = 0;
    psOnLine->sSrcPosition.uLine = 2;
    psState->uTotalLines = 5;
    psState->uCompilerFlags |= UF_ENABLE_SOURCE_LINE_COSTS;
    Do([&] { GenerateHwProgram(psState, &sHw); });
    ASSERT_EQ(sHw.uPairArrayCount, 2u);
    EXPECT_EQ(sHw.psPairArray[0].uFirst, 5u);
    EXPECT_EQ(sHw.psPairArray[1].uFirst, 2u);
    EXPECT_GT(sHw.psPairArray[1].uSecond, 0u);
    // No cycle may be lost or counted twice, so the entries add up to the program's total.
    EXPECT_EQ(sHw.psPairArray[0].uSecond + sHw.psPairArray[1].uSecond, sHw.auTrailerWords1[3]);

    /* Every cycle on line 0: the one entry {lines, all cycles}. */
    QTSCleanupUniflexHw(psState->psContext, &sHw);
    psOnLine->sSrcPosition.uLine = 0;
    Do([&] { GenerateHwProgram(psState, &sHw); });
    ASSERT_EQ(sHw.uPairArrayCount, 1u);
    EXPECT_EQ(sHw.psPairArray[0].uFirst, 5u);
    EXPECT_EQ(sHw.psPairArray[0].uSecond, sHw.auTrailerWords1[3]);
}

TEST_F(HwProgramTest, VertexInputPackingAndOutputRenamingAreReported)
{
    Shape({{}});
    psFunc->pchDesc = "MAIN";
    Place(IEND, apsBlocks[0]);
    ASSERT_NE(psState->sShader.psVS, nullptr);
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    Do([&] { GenerateHwProgram(psState, &sHw); });
    /* Without packing or renaming: no input groups, nothing remapped. */
    EXPECT_EQ(sHw.asSlot[0].uValue, QLU_UNDEF);
    EXPECT_EQ(sHw.asSlot[0].bFlag, 0);
    EXPECT_EQ(sHw.auRegisterTable0[3], QLU_UNDEF);
    EXPECT_EQ(sHw.auHalfwordTable[7], 0);
    // The first result is released before sHw is filled again by the second generation.
    QTSCleanupUniflexHw(psState->psContext, &sHw);

    psState->uCompilerFlags2 |= UF2_PACK_VERTEX_INPUTS;
    psState->uCompilerFlags |= UF_RENAMEVERTEXOUT;
    // Input 0 is to be reported in slot 0 as a new first input of 5 with three components, the two
    // values checked below.
    psVS->asInputRemap[0].uNewFirstInput = 5;
    psVS->asInputRemap[0].uComponentCount = 3;
    psState->auInputRegWords[1] = 0x1234;
    // All outputs start as not remapped, so the single entry set next is the one that can show up
    // in the result.
    for (uint32_t &uEntry : psVS->auOutputRemap)
        uEntry = QLU_UNDEF;
    psVS->auOutputRemap[3] = 7;
    f.params.auOutputKind[3] = 0x55;
    Do([&] { GenerateHwProgram(psState, &sHw); });
    EXPECT_EQ(sHw.asSlot[0].uValue, 5u);
    EXPECT_EQ(sHw.asSlot[0].bFlag, 3);
    // The word is reported one place further on: input word 1 lands in entry 2.
    EXPECT_EQ(sHw.auInputRegistersUsed[2], 0x1234u);
    EXPECT_EQ(sHw.auRegisterTable0[3], 7u);
    // The kind follows the output to its new number. Output 3 was renamed to 7, so its 0x55 is
    // found at index 7 and not at 3.
    EXPECT_EQ(sHw.auHalfwordTable[7], 0x55);
    EXPECT_EQ(sHw.auRegisterTable1[0], QLU_UNDEF);
}

TEST_F(HwProgramTest, AFailedAllocationEndsTheCompileWithNoMemory)
{
    Shape({{}});
    psFunc->pchDesc = "MAIN";
    Place(IEND, apsBlocks[0]);
    f.alloc.FailAllocation(1);
    // Run is used here in place of Do because the test needs the error code with which the compile
    // ended.
    UF_ERR eResult = f.Run([&] { GenerateHwProgram(psState, &sHw); });
    EXPECT_EQ(eResult, UF_ERR_NO_MEMORY);
    EXPECT_NE(f.alloc.printed.find("Failed to alloc space for QLU code"), std::string::npos);
}

TEST_F(HwProgramTest, BroadcastSafeBecomesASlotWriteAndABroadcast)
{
    INST *psInst = Place(IBROADCAST_SAFE);
    Do([&] {
        SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, 3);
        // The third source holds the value to be broadcast. Lowering moves it into the new slot
        // write, which is why 77 is looked for there.
        SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, 77);
        LowerBroadcastSafe(psState, psInst);
    });
    // The slot write has to stand directly before the broadcast. The original instruction is
    // changed in place, so psInst now is the broadcast and its predecessor is the new one.
    INST *psSlot = GetPrevInst(psInst);
    ASSERT_NE(psSlot, nullptr);
    EXPECT_EQ(psSlot->eOpcode, (uint32_t)IMOVUNIFORM);
    EXPECT_EQ(psSlot->asDest[0].uType, (uint32_t)QLU_REGTYPE_SLOT);
    EXPECT_EQ(psSlot->asDest[0].uNumber, 3u);
    EXPECT_EQ(psSlot->asArg[0].uNumber, 77u);
    EXPECT_EQ(psInst->eOpcode, (uint32_t)IBROADCAST);
    // Two sources are left, because the third went to the slot write.
    EXPECT_EQ(GetArgumentCount(psInst), 2u);
}

} // namespace

/* ---- Placement records and switch jump tables ---- */

#include "opt/regpack.h"

namespace {

class LayoutPlaceTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        // Offsets may be recorded only while their field is still QLU_UNDEF. The zeroed struct
        // would look as if offset 0 had already been written.
        sHw.auMiscWords[HW_MISC_LAST_ISP_FEEDBACK] = QLU_UNDEF;
        sHw.auMiscWords[HW_MISC_LAST_PIXEL_WRITE] = QLU_UNDEF;
        sLayout.psHw = &sHw;
    }
    void TearDown() override
    {
        QTSCleanupUniflexHw(psState->psContext, &sHw);
        Do([&] { FreeLayoutLabels(psState, &sLayout); });
        LivenessTest::TearDown();
    }
    void PlaceInst(INST *psInst, uint32_t uAddress)
    {
        // A bare record with just its source instruction is enough for the placement; uAddress is
        // in words and the record is one word long.
        HW_INST sRecord{};
        sRecord.psIn = psInst;
        PlaceHwInst(psState, &sLayout, &sRecord, uAddress, 1);
    }

    LAYOUT_STATE sLayout{};
    UNIFLEX_HW sHw{};
};

TEST_F(LayoutPlaceTest, FeedbackOffsetsAreRecordedOnce)
{
    INST *psFeedback = Place(IISPFEEDBACK);
    INST *psCFB = Place(IISPCFB);
    Do([&] {
        InitLayoutLabels(psState, &sLayout);
        // Room for exactly one offset of this kind; uWordArrayCount is the limit that the
        // placement checks against.
        sHw.puWordArray = (uint32_t *)AllocHwArray(psState, 4, "cfb");
        sHw.uWordArrayCount = 1;
        PlaceInst(psFeedback, 7);
        PlaceInst(psCFB, 9);
    });
    EXPECT_EQ(sHw.auMiscWords[HW_MISC_LAST_ISP_FEEDBACK], 7u);
    EXPECT_EQ(sHw.puWordArray[0], 9u);
    EXPECT_EQ(sHw.uLineListCount, 0u); /* counted by the generation, not here */
    ASSERT_NE(sHw.psLineList, nullptr);
    // Positions are in bytes and the newest entry is at the head, so this is the second
    // instruction: word 9 times 4.
    EXPECT_EQ(sHw.psLineList->uPosition, 36u);
    // The field already holds 7, so a second feedback instruction must stop the compile instead of
    // overwriting it.
    ExpectInternalError([&] { PlaceInst(psFeedback, 11); }, "*puField == QLU_UNDEF");
}

TEST_F(LayoutPlaceTest, MoreFeedbackWritesThanCountedFail)
{
    INST *psCFB = Place(IISPCFB);
    Do([&] { InitLayoutLabels(psState, &sLayout); });
    // uWordArrayCount is still 0, so the very first write is one too many.
    ExpectInternalError([&] { PlaceInst(psCFB, 1); },
                        "psLayout->uCFBCount < psHw->uWordArrayCount");
}

/* Cases 3, 4 and 7 over a five-entry table: entries 0, 1 and 4 go to the cases' successors,
 * 2 and 3 to the default one, each as a distance from the switch's branch. */
TEST_F(LayoutPlaceTest, SwitchJumpTablesHoldDistancesToTheirSuccessors)
{
    Shape({{1}, {2}, {3}, {4}, {}});
    IN_REGISTER_CONST *apsConst[5];
    Do([&] {
        uint32_t *auValues = (uint32_t *)PoolAlloc(psState, 3 * sizeof(uint32_t));
        uint32_t *auSuccIdx = (uint32_t *)PoolAlloc(psState, 3 * sizeof(uint32_t));
        // The smallest case value, 3, is entry 0, so a value v uses entry v - 3. Successor indexes
        // 0 to 2 belong to the cases, which leaves the fourth successor as the default.
        const uint32_t auV[] = {3, 4, 7}, auS[] = {0, 1, 2};
        memcpy(auValues, auV, sizeof(auV));
        memcpy(auSuccIdx, auS, sizeof(auS));
        CODEBLOCK *apsSuccs[4] = {apsBlocks[1], apsBlocks[2], apsBlocks[3], apsBlocks[4]};
        ARG sSlot{};
        sSlot.uType = QLU_REGTYPE_SLOT;
        SetBlockSwitch(psState, apsBlocks[0], 4, apsSuccs, &sSlot, 0, false, 3, 3, auValues,
                       auSuccIdx);
        BLOCK_SWITCH *psSw = &apsBlocks[0]->u.sSwitch;
        psSw->bExecPred = 1;
        // One entry for each value from 3 to 7, gaps included.
        psSw->uNumSuccAddrConstRegs = 5;
        psSw->sSH.apsSuccAddrConstReg =
            (IN_REGISTER_CONST **)PoolAlloc(psState, 5 * sizeof(IN_REGISTER_CONST *));
        for (uint32_t u = 0; u < 5; u++) {
            apsConst[u] = (IN_REGISTER_CONST *)PoolAlloc(psState, sizeof(IN_REGISTER_CONST));
            memset(apsConst[u], 0, sizeof(IN_REGISTER_CONST));
            // Marks the constant as waiting for its distance. Filling the tables turns it into a
            // static constant, as checked below.
            apsConst[u]->eFormat = INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY;
            psSw->sSH.apsSuccAddrConstReg[u] = apsConst[u];
        }
        InitLayoutLabels(psState, &sLayout);
        for (uint32_t u = 0; u < 5; u++)
            sLayout.auLabels[GetBlockLabel(psState, &sLayout, apsBlocks[u])] = 10 * u + 2;
        // The record gives the branch address in bytes: 8 is word 2, where block 0 starts as well.
        LAYOUT_SWITCH_BRANCH *psSwitch =
            (LAYOUT_SWITCH_BRANCH *)PoolAlloc(psState, sizeof(LAYOUT_SWITCH_BRANCH));
        *psSwitch = LAYOUT_SWITCH_BRANCH{apsBlocks[0], 8, nullptr};
        sLayout.psSwitchHead = sLayout.psSwitchTail = psSwitch;
        FillSwitchJumpTables(psState, &sLayout);
    });
    /* Block i starts at word 10i + 2; the branch is at word 2. */
    const uint32_t auExpected[5] = {10, 20, 40, 40, 30};
    // Entry 0 goes to block 1 at word 12, and 12 - 2 = 10. Entries 2 and 3, for the unused values
    // 5 and 6, go to block 4 at word 42 and hold 40. Entry 4, for value 7, goes to block 3 at word
    // 32 and holds 30.
    for (uint32_t u = 0; u < 5; u++) {
        EXPECT_EQ(apsConst[u]->eFormat, (uint32_t)INREGISTER_CONST_FORMAT_STATIC) << u;
        EXPECT_EQ(apsConst[u]->uNum, auExpected[u]) << u;
    }
    // Filling the tables uses up the list of pending switches, so none is left for the label
    // cleanup.
    EXPECT_EQ(sLayout.psSwitchHead, nullptr);
    Do([&] {
        // The test allocated the constants itself and frees them here. The loop takes references
        // because PoolFree wants the address of the pointer.
        for (IN_REGISTER_CONST *&psConst : apsConst)
            PoolFree(psState, &psConst, (uint32_t)sizeof(IN_REGISTER_CONST));
    });
}

} // namespace
