/* Bit-level dead-code elimination: masks, shifts and element moves whose effect lies wholly in
 * dead or live bits fold, and every rewrite computes what the program computed before. */
#include <map>

#include "inst_eval.h"
#include "inst_props.h"
#include "liveness_fixture.h"
#include "opt/bitdce.h"
#include "pool.h"

namespace {

class BitDceTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        sX = Temp();
        sY = Temp();
    }

public:
    /* What the case table builds programs with. */
    using LivenessTest::Emit;
    using LivenessTest::Imm;
    using LivenessTest::psBlock;
    using LivenessTest::Temp;

    /* The temporary is read, in all of its bytes, by the next stage. */
    void Result(const ARG &sTemp)
    {
        Do([&] {
            apsResults.push_back(AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                                 QLU_REGTYPE_PIXEL_OUTPUT, uNextOutput++, 1,
                                                 sTemp.uNumber, QLU_UNDEF, 0));
        });
    }

    /* dest = opcode(sources) in the program's block. */
    ARG Op(uint32_t eOpcode, std::vector<ARG> asSrcs)
    {
        ARG sDest = Temp();
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            for (uint32_t uDest = 1; uDest < psInst->uDestCount; uDest++)
                SetDestUnused(psState, psInst, uDest);
        });
        return sDest;
    }
    /* result & mask: what the next stage needs of a value. */
    void ResultBits(const ARG &sValue, uint32_t uMask) { Result(Op(IAND, {sValue, Imm(uMask)})); }

    /* The results of the program for every pair of inputs x and y. */
    std::vector<uint32_t> Evaluate()
    {
        static const uint32_t auInputs[] = {0, 1, 0x12345678, 0xFFFFFFFF, 0x80000001, 0x7F00FF01};
        std::vector<uint32_t> auResults;
        for (uint32_t uX : auInputs)
            for (uint32_t uY : {0x3u, 0xFEDCBA98u}) {
                InstEvaluator sEval(psState);
                sEval.SetTemp(sX.uNumber, uX);
                sEval.SetTemp(sY.uNumber, uY);
                sEval.Run(psFunc);
                for (FIXED_REG *psResult : apsResults)
                    auResults.push_back(sEval.Temp(psResult->auVRegNum[0]));
            }
        return auResults;
    }

    /* Runs the pass and checks the program still computes the same results. */
    void RunPass()
    {
        std::vector<uint32_t> auBefore = Evaluate();
        Do([&] { EliminateDeadBits(psState); });
        EXPECT_EQ(Evaluate(), auBefore);
        EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE, 0u);
    }

    std::map<uint32_t, uint32_t> OpcodeCounts()
    {
        std::map<uint32_t, uint32_t> sCounts;
        for (INST *psInst : Insts())
            sCounts[psInst->eOpcode]++;
        return sCounts;
    }

    INST *ElemMov(const ARG &sDest, const ARG &sElem, const ARG &sBase, uint32_t uStart,
                  uint32_t uSize)
    {
        INST *psInst = Emit(psBlock, IELEMMOV, sDest, {sElem, sBase});
        Do([&] {
            psInst->u.psElemMov->uElemStartInBytes = uStart;
            psInst->u.psElemMov->uElemSizeInBytes = uSize;
        });
        return psInst;
    }

    ARG sX, sY;
    std::vector<FIXED_REG *> apsResults;
};

/* Each case builds a program over inputs x and y and gives the opcodes expected to remain with
 * their counts (an opcode not listed must be gone). */
struct FoldCase {
    const char *pszName;
    void (*pfnBuild)(BitDceTest *t);
    std::map<uint32_t, uint32_t> sExpected;
};

const FoldCase asFoldCases[] = {
    {"and_low_byte_read_low",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(IAND, {t->sX, BitDceTest::Imm(0xFF)}), 0xFF);
     },
     {{IAND, 1}}},
    {"and_byte1_read_low",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(IAND, {t->sX, BitDceTest::Imm(0xFF00)}), 0xFF);
     },
     {}},
    {"and_constant_first",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(IAND, {BitDceTest::Imm(0xFF), t->sX}), 0xF);
     },
     {{IAND, 1}}},
    {"or_high_read_low",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(IOR, {t->sX, BitDceTest::Imm(0xFFFF0000)}), 0xFFFF);
     },
     {{IAND, 1}}},
    {"or_covers_live",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(IOR, {t->sX, BitDceTest::Imm(0xFFFF0000)}), 0xFF0000);
     },
     {}},
    {"shr_shl_low_dead",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(ISHL, {t->Op(ISHR, {t->sX, BitDceTest::Imm(4)}), BitDceTest::Imm(4)}),
                       0xFFFFFFF0);
     },
     {{IAND, 1}}},
    {"shr_shl_low_live",
     [](BitDceTest *t) {
         t->Result(t->Op(ISHL, {t->Op(ISHR, {t->sX, BitDceTest::Imm(4)}), BitDceTest::Imm(4)}));
     },
     {{IAND, 1}}},
    {"shr4_shl8_low_dead",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(ISHL, {t->Op(ISHR, {t->sX, BitDceTest::Imm(4)}), BitDceTest::Imm(8)}),
                       0xFFFFFF00);
     },
     {{IAND, 1}, {ISHL, 1}}},
    {"shl4_shr8_high_dead",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(ISHR, {t->Op(ISHL, {t->sX, BitDceTest::Imm(4)}), BitDceTest::Imm(8)}),
                       0x00FFFFFF);
     },
     {{IAND, 1}, {ISHR, 1}}},
    {"shr8_shl4_through_move",
     [](BitDceTest *t) {
         ARG sMov = t->Temp();
         t->Emit(t->psBlock, IMOV, sMov, {t->Op(ISHR, {t->sX, BitDceTest::Imm(8)})});
         t->ResultBits(t->Op(ISHL, {sMov, BitDceTest::Imm(4)}), 0xFFFFFFF0);
     },
     {{IAND, 1}, {ISHR, 1}}},
    /* The merge turns the ISHL into an ISHR by 4, which then reaches its own rewrite: only
     * bits 29 to 31 are read, and a logical shift by 4 clears them. */
    {"shr8_shl4_merged_then_dead",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(ISHL, {t->Op(ISHR, {t->sX, BitDceTest::Imm(8)}), BitDceTest::Imm(4)}),
                       0xE0000000);
     },
     {}},
    {"shr_shl_unequal_low_live_kept",
     [](BitDceTest *t) {
         t->Result(t->Op(ISHL, {t->Op(ISHR, {t->sX, BitDceTest::Imm(4)}), BitDceTest::Imm(8)}));
     },
     {{IAND, 0}, {ISHL, 1}, {ISHR, 1}}},
    {"shr_shl_bits_known_zero",
     [](BitDceTest *t) {
         t->Result(t->Op(ISHL, {t->Op(ISHR, {t->Op(IAND, {t->sX, BitDceTest::Imm(0xFFFFFF00)}),
                                             BitDceTest::Imm(4)}),
                                BitDceTest::Imm(4)}));
     },
     {{IAND, 1}}},
    {"shl_only_low_byte_read",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(ISHL, {t->sX, BitDceTest::Imm(8)}), 0xFF);
     },
     {}},
    {"shr_only_high_byte_read",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(ISHR, {t->sX, BitDceTest::Imm(28)}), 0xFF000000);
     },
     {}},
    {"asr_sign_of_cleared_top",
     [](BitDceTest *t) {
         t->ResultBits(
             t->Op(IASR, {t->Op(IAND, {t->sX, BitDceTest::Imm(0x7FFFFFFF)}), BitDceTest::Imm(4)}),
             0xF0000000);
     },
     {}},
    {"asr_sign_kept",
     [](BitDceTest *t) {
         t->ResultBits(
             t->Op(IASR, {t->Op(IAND, {t->sX, BitDceTest::Imm(0x80000000)}), BitDceTest::Imm(4)}),
             0xF0000000);
     },
     {{IAND, 1}, {IASR, 1}}},
    {"float_reader_needs_every_byte",
     [](BitDceTest *t) {
         t->Result(t->Op(IFADD, {t->Op(IAND, {t->sX, BitDceTest::Imm(0xFF)}), t->sY}));
     },
     {{IAND, 1}, {IFADD, 1}}},
    {"add_low_byte",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(IUADD32, {t->Op(IAND, {t->sX, BitDceTest::Imm(0xFF00FFFF)}), t->sY}),
                       0xFF);
     },
     {{IAND, 1}, {IUADD32, 1}}},
    {"mul_low_byte_of_high_mask",
     [](BitDceTest *t) {
         t->ResultBits(t->Op(IUMUL32, {t->Op(IAND, {t->sX, BitDceTest::Imm(0xFFFFFF00)}), t->sY}),
                       0xFF);
     },
     {}},
    {"elemmov_element_only",
     [](BitDceTest *t) {
         ARG sE = t->Temp();
         t->ElemMov(sE, t->sX, t->sY, 1, 1);
         t->ResultBits(sE, 0xFF00);
     },
     {{IAND, 1}}},
    {"elemmov_rest_only",
     [](BitDceTest *t) {
         ARG sE = t->Temp();
         t->ElemMov(sE, t->sX, t->sY, 1, 2);
         t->ResultBits(sE, 0xFF0000FF);
     },
     {{IAND, 1}}},
    /* Every step but the last shift computes bits nobody reads: the whole chain goes. */
    {"dead_chain_behind_shift",
     [](BitDceTest *t) {
         ARG sV = t->Op(IAND, {t->sX, BitDceTest::Imm(0x00FFFFFF)});
         sV = t->Op(ISHR, {sV, BitDceTest::Imm(4)});
         sV = t->Op(IOR, {sV, BitDceTest::Imm(0xF0000000)});
         sV = t->Op(IXOR, {sV, t->sY});
         sV = t->Op(IAND, {sV, BitDceTest::Imm(0x0FFFFFF0)});
         t->ResultBits(t->Op(ISHL, {sV, BitDceTest::Imm(8)}), 0xFF);
     },
     {}},
    /* A dead value still read (by an AND with zero whose every bit is live) is eliminated, not
     * deleted under its reader. */
    {"dead_value_read_by_and_with_zero",
     [](BitDceTest *t) {
         ARG sDead = t->Op(ISHL, {t->sX, BitDceTest::Imm(4)});
         t->Result(t->Op(IAND, {t->Op(IAND, {sDead, BitDceTest::Imm(0)}), t->sY}));
     },
     {}},
    /* The dead shift's source is also read by a live one: only the dead shift goes. */
    {"dead_and_live_readers_of_one_value",
     [](BitDceTest *t) {
         ARG sV = t->Op(IXOR, {t->sX, t->sY});
         t->ResultBits(t->Op(ISHL, {t->Op(ISHR, {sV, BitDceTest::Imm(4)}), BitDceTest::Imm(8)}),
                       0xFF);
         t->Result(t->Op(ISHR, {sV, BitDceTest::Imm(4)}));
     },
     {{ISHR, 1}}},
    {"elemmov_both",
     [](BitDceTest *t) {
         ARG sE = t->Temp();
         t->ElemMov(sE, t->sX, t->sY, 1, 1);
         t->ResultBits(sE, 0xFFFF);
     },
     {{IAND, 1}, {IELEMMOV, 1}}},
};

void PrintTo(const FoldCase &sCase, std::ostream *psOut)
{
    *psOut << sCase.pszName;
}

class BitDceFoldTest : public BitDceTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(BitDceFoldTest, FoldsByLiveBitsAndKeepsTheResults)
{
    const FoldCase &sCase = GetParam();
    Shape({{1}, {}});
    sCase.pfnBuild(this);
    RunPass();
    std::map<uint32_t, uint32_t> sCounts = OpcodeCounts();
    for (const auto &sExpected : sCase.sExpected)
        EXPECT_EQ(sCounts[sExpected.first], sExpected.second) << "opcode " << sExpected.first;
    for (uint32_t eOpcode : {IAND, IOR, ISHL, ISHR, IASR, IELEMMOV}) {
        if (sCase.sExpected.count(eOpcode) == 0) {
            EXPECT_EQ(sCounts[eOpcode], 0u) << "opcode " << eOpcode;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BitDceFoldTest, ::testing::ValuesIn(asFoldCases),
                         [](const ::testing::TestParamInfo<FoldCase> &sInfo) {
                             return std::string(sInfo.param.pszName);
                         });

TEST_F(BitDceTest, SwitchSelectorIsLiveInEveryBit)
{
    /* The switch reads all of an AND that a narrow reader alone would fold. */
    Shape({{1, 2}, {2}, {}});
    ARG sSel = Op(IAND, {sX, Imm(0xFF)});
    ResultBits(sSel, 0xF);
    Do([&] {
        CODEBLOCK *apsSuccs[2] = {apsBlocks[1], apsBlocks[2]};
        uint32_t *auValues = (uint32_t *)PoolAlloc(psState, 4);
        uint32_t *auSuccIdx = (uint32_t *)PoolAlloc(psState, 4);
        auValues[0] = 3;
        auSuccIdx[0] = 0;
        SetBlockSwitch(psState, psBlock, 2, apsSuccs, &sSel, 0, false, 1, 1, auValues, auSuccIdx);
    });
    Do([&] { EliminateDeadBits(psState); });
    EXPECT_EQ(OpcodeCounts()[IAND], 2u);
}

TEST_F(BitDceTest, TrackedWriterOfANonTemporaryKeepsItsSources)
{
    /* An AND that writes an output register directly reads all of its operand's bits. */
    Shape({{1}, {}});
    ARG sT = Op(IAND, {sX, Imm(0xFF)});
    Emit(psBlock, IAND, Reg(QLU_REGTYPE_OUTPUT, 0), {sT, Imm(0xFFFF)});
    Do([&] { EliminateDeadBits(psState); });
    EXPECT_EQ(OpcodeCounts()[IAND], 2u);
}

TEST_F(BitDceTest, WorkListAlreadyActiveIsAnInternalError)
{
    Shape({{1}, {}});
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    ExpectInternalError([&] { EliminateDeadBits(psState); }, "QLU_FLAGS2_WORK_LIST_ACTIVE");
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
}

} // namespace
