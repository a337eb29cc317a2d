/*
 * The integer pipeline sequence: small programs of comparisons, masks,
 * selects and typed integer arithmetic run before and after the sequence
 * on seeded random and edge inputs; afterwards no comparison-family opcode
 * is left, and the tests against zero take their zero forms.
 */
#include <functional>
#include <random>

#include "combine_lines.h"
#include "opt/fop.h"
#include "opt/inthw.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"

namespace {

/* X and Y are the inputs; a lower-case letter names a predicate. */
using namespace combine_lines;

struct Case {
    const char *pszName;
    std::vector<Line> asProgram;
    std::string sOutputs;
    /* The IINTHW test operations the block holds afterwards, in order. */
    std::vector<uint32_t> aeTestOps;
    /* Line i runs under predicate p, keeping Y where p is false, when bit i is set. */
    uint32_t uPredicatedLines = 0;
    /* The block's opcodes afterwards, when the case says. */
    std::vector<uint32_t> aeOpcodes = {};
    /* The format slot 0 of each IINTHW reads afterwards, in order, when the case says. */
    std::vector<uint32_t> aeSlot0Formats = {};
    /* Parameters the lines do not say, set after building. */
    std::function<void(COMPILER_STATE *, std::vector<INST *> &)> fnSetup = nullptr;
};

class IntHwSequenceTest : public LineProgramTest {
protected:
    std::mt19937 rng{114};

    void SetUp() override
    {
        LineProgramTest::SetUp();
        /* The sequence tidies the flow graph: the block is the main function's entry, its one
         * successor the exit. */
        Shape({{1}, {}});
        /* What the converted narrow arithmetic does above its width. */
        bClearNarrowAluHighElements = true;
    }

    void Check(const Case &sCase)
    {
        SCOPED_TRACE(sCase.pszName);
        std::vector<INST *> apsInsts = Build(sCase.asProgram);
        if (sCase.fnSetup)
            Do([&] { sCase.fnSetup(psState, apsInsts); });
        for (uint32_t uLine = 0; uLine < apsInsts.size(); uLine++) {
            if (((sCase.uPredicatedLines >> uLine) & 1) == 0)
                continue;
            ARG sPred = RegOf('p');
            Do([&] {
                SetInstPredicate(psState, apsInsts[uLine], &sPred, false);
                SetOldDest(psState, apsInsts[uLine], 0, &mRegs['Y']);
            });
        }
        std::vector<ARG> asOut;
        for (char c : sCase.sOutputs) {
            asOut.push_back(RegOf(c));
            Output(asOut.back());
        }

        const uint32_t auEdge[] = {0,       1,       0xFFFFFFFFu, 0x80u,       0x7Fu, 0xFF80u,
                                   0x8000u, 0xFFFFu, 0x7FFFFFFFu, 0x80000000u, 5,     0xFFFFFF7Fu};
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        for (uint32_t uX : auEdge)
            for (uint32_t uY : {0u, 5u, uX, ~uX})
                aasInputs.push_back({{mRegs['X'], uX}, {mRegs['Y'], uY}});
        for (int i = 0; i < 40; i++)
            aasInputs.push_back({{mRegs['X'], (uint32_t)rng()}, {mRegs['Y'], (uint32_t)rng()}});
        std::vector<std::vector<uint32_t>> aauBefore;
        for (const auto &asIn : aasInputs) {
            aauBefore.emplace_back();
            for (const ARG &sOut : asOut)
                aauBefore.back().push_back(Run(asIn, sOut));
        }

        Do([&] { ConvertIntegerInstsToHardware(psState); });
        /* The tidying merges the block into the exit. */
        psBlock = psFunc->sCfg.psEntry;
        std::vector<uint32_t> aeTestOps;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            EXPECT_TRUE(psInst->eOpcode == IINTHW || psInst->eOpcode == IMOVC_PRED ||
                        psInst->eOpcode == ISHL || psInst->eOpcode == ISHR ||
                        psInst->eOpcode == IASR || psInst->eOpcode == IASR16 ||
                        psInst->eOpcode == IASRMLB || psInst->eOpcode == IOR ||
                        psInst->eOpcode == IAND || psInst->eOpcode == IFCOMP ||
                        psInst->eOpcode == IFOP || psInst->eOpcode == IPREDCOMBINE)
                << "opcode " << psInst->eOpcode;
            if (psInst->eOpcode == IINTHW && psInst->u.psIntHw->eTestOp != INTHW_TEST_NONE)
                aeTestOps.push_back(psInst->u.psIntHw->eTestOp);
        }
        EXPECT_EQ(aeTestOps, sCase.aeTestOps);
        if (!sCase.aeOpcodes.empty()) {
            std::vector<uint32_t> aeOpcodes;
            for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
                 psInst = GetNextInst(psInst))
                aeOpcodes.push_back(psInst->eOpcode);
            EXPECT_EQ(aeOpcodes, sCase.aeOpcodes);
        }
        if (!sCase.aeSlot0Formats.empty()) {
            std::vector<uint32_t> aeFormats;
            for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
                 psInst = GetNextInst(psInst))
                if (psInst->eOpcode == IINTHW)
                    aeFormats.push_back(psInst->u.psIntHw->asSrcMod[0].eFormat);
            EXPECT_EQ(aeFormats, sCase.aeSlot0Formats);
        }
        for (size_t u = 0; u < aasInputs.size(); u++)
            for (size_t uOut = 0; uOut < asOut.size(); uOut++)
                EXPECT_EQ(Run(aasInputs[u], asOut[uOut]), aauBefore[u][uOut])
                    << "input " << u << ", output " << sCase.sOutputs[uOut];
    }
};

const Line kPredicateAsValue = {IMOVC_PRED, 'O', {R('p'), I(1), I(0)}};

/* The select of line 2 made by the float pipeline. */
void SelectToFloatPipeline(COMPILER_STATE *psState, std::vector<INST *> &apsInsts)
{
    apsInsts[2] = ConvertInstToFOP(psState, apsInsts[2]);
}

TEST_F(IntHwSequenceTest, ComparisonsAndSelectsBecomeIntegerPipelineTests)
{
    const std::vector<Case> asCases = {
        /* an unpredicated select chooses by a comparison of its own */
        {"select_split",
         {{IMOVC_I32, 'A', {R('X'), R('Y'), R('X'), R('Y')}, TEST_TYPE_LT}},
         "A",
         {INTHW_TEST_LT}},
        {"predicate_against_immediate",
         {{IICOMP8, 'p', {R('X'), I(5)}, TEST_TYPE_LE}, kPredicateAsValue},
         "O",
         {INTHW_TEST_LE}},
        /* unsigned "not zero" is "above zero" */
        {"mask_not_zero",
         {{IUCOMPMASK32, 'A', {R('X'), I(0)}, TEST_TYPE_NEQ}},
         "A",
         {INTHW_TEST_GTZ}},
        /* signed "not zero" too, through the unsigned twin */
        {"signed_mask_not_zero",
         {{IICOMPMASK16, 'A', {R('X'), I(0)}, TEST_TYPE_NEQ}},
         "A",
         {INTHW_TEST_GTZ}},
        /* "below zero" is "at or above zero" with the values exchanged */
        {"mask_below_zero",
         {{IICOMPMASK32, 'A', {R('X'), I(0)}, TEST_TYPE_LT}},
         "A",
         {INTHW_TEST_GEZ}},
        /* a zero on the left moves right with the test mirrored: x < 0 */
        {"zero_on_the_left",
         {{IICOMPMASK16, 'A', {I(0), R('X')}, TEST_TYPE_GT}},
         "A",
         {INTHW_TEST_GEZ}},
        {"narrow_mask_against_register",
         {{IUCOMPMASK8, 'A', {R('X'), R('Y')}, TEST_TYPE_GE}},
         "A",
         {INTHW_TEST_GE}},
        /* a predicate comparison against zero has no values to exchange */
        {"predicate_below_zero",
         {{IICOMP32, 'p', {R('X'), I(0)}, TEST_TYPE_LT}, kPredicateAsValue},
         "O",
         {INTHW_TEST_LT}},
        /* a predicated select stays one instruction, under its predicate */
        {"predicated_select",
         {{IUCOMP32, 'p', {R('X'), R('Y')}, TEST_TYPE_GT},
          {IMOVC_U16, 'A', {R('X'), I(0), R('Y'), I(7)}, TEST_TYPE_EQ}},
         "A",
         {INTHW_TEST_GT, INTHW_TEST_EQZ},
         2u},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

TEST_F(IntHwSequenceTest, TypedArithmeticFeedingTestsIsConverted)
{
    Check({"add_then_compare",
           {{IUADD8, 'A', {R('X'), R('Y')}},
            {IIMUL32, 'B', {R('A'), I(3)}},
            {IICOMPMASK32, 'C', {R('B'), R('X')}, TEST_TYPE_GT},
            {IMOVC_U8, 'D', {R('A'), I(0x80), R('C'), R('B')}, TEST_TYPE_GE}},
           "ABCD",
           {INTHW_TEST_GT, INTHW_TEST_GE}});
}

/* A result a comparison tests takes the comparison as its test (and then the select of its
 * predicate as its choice). */
TEST_F(IntHwSequenceTest, ComparisonsOfResultsBecomeTheirTests)
{
    const std::vector<Case> asCases = {
        /* the add's slots and the right-hand side leave one slot: the select stays */
        {"sum_compared",
         {{IUADD32, 'A', {R('X'), R('Y')}},
          {IUCOMP32, 'p', {R('A'), R('X')}, TEST_TYPE_LT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IMOVC_PRED}},
        /* the sum is read on: it stays beside the test */
        {"sum_compared_and_kept",
         {{IUADD32, 'A', {R('X'), R('Y')}},
          {IUCOMP32, 'p', {R('A'), R('X')}, TEST_TYPE_LT},
          kPredicateAsValue},
         "AO",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IMOVC_PRED}},
        {"byte_sum_against_zero",
         {{IUADD8, 'A', {R('X'), R('Y')}},
          {IUCOMP8, 'p', {R('A'), I(0)}, TEST_TYPE_EQ},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_EQZ},
         0,
         {IINTHW, IMOVC_PRED}},
        {"signed_product_not_zero",
         {{IIMUL32, 'A', {R('X'), I(3)}},
          {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_NEQ},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_GTZ},
         0,
         {IINTHW}},
        {"sum_equal_on_the_right",
         {{IIADD32, 'A', {R('X'), I(7)}},
          {IICOMP32, 'p', {R('Y'), R('A')}, TEST_TYPE_EQ},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_EQ},
         0,
         {IINTHW, IMOVC_PRED}},
        /* the right-hand side is read as a 16-bit signed value */
        {"half_product_below_a_register",
         {{IIMUL16, 'A', {R('X'), I(3)}},
          {IICOMP16, 'p', {R('A'), R('Y')}, TEST_TYPE_LT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IMOVC_PRED}},
        /* a minimum or maximum that only reads the result selects through the test */
        {"sum_then_minimum",
         {{IUADD32, 'A', {R('X'), R('Y')}}, {IUMIN32, 'O', {R('A'), R('X')}}},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW}},
        {"signed_product_then_maximum",
         {{IIMUL32, 'A', {R('X'), I(3)}}, {IIMAX32, 'O', {R('Y'), R('A')}}},
         "O",
         {INTHW_TEST_GE},
         0,
         {IINTHW}},
        /* otherwise the minimum becomes an instruction of its own */
        {"sum_read_on_then_minimum",
         {{IUADD32, 'A', {R('X'), R('Y')}}, {IUMIN32, 'O', {R('A'), R('X')}}},
         "AO",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IINTHW}},
        {"signed_sum_then_unsigned_minimum",
         {{IIADD32, 'A', {R('X'), R('Y')}}, {IUMIN32, 'O', {R('A'), R('X')}}},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IINTHW}},
        {"signed_maximum_of_inputs",
         {{IIMAX32, 'O', {R('X'), I(5)}}},
         "O",
         {INTHW_TEST_GT},
         0,
         {IINTHW}},
        /* an ordering with the result on the right, or of another data type, stays */
        {"sum_below_on_the_right",
         {{IUADD32, 'A', {R('X'), R('Y')}},
          {IUCOMP32, 'p', {R('X'), R('A')}, TEST_TYPE_LT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IINTHW}},
        {"signed_sum_compared_unsigned",
         {{IIADD32, 'A', {R('X'), R('Y')}},
          {IUCOMP32, 'p', {R('A'), R('X')}, TEST_TYPE_LT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IINTHW}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* A comparison under a predicate q that keeps the value of q where q fails writes the join of q
 * and its test: the test of the compared result writes that join. */
/* Each kind of reader that takes a result's fold, the only one of its kind in the program: the
 * fold's walk runs wherever one of them is present. */
TEST_F(IntHwSequenceTest, EachKindOfReaderTakesItsFoldOnItsOwn)
{
    const std::vector<Case> asCases = {
        {"signed_byte_sum_against_zero",
         {{IIADD8, 'A', {R('X'), R('Y')}},
          {IICOMP8, 'p', {R('A'), I(0)}, TEST_TYPE_EQ},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_EQZ},
         0,
         {IINTHW, IMOVC_PRED}},
        {"half_sum_against_zero",
         {{IUADD16, 'A', {R('X'), R('Y')}},
          {IUCOMP16, 'p', {R('A'), I(0)}, TEST_TYPE_EQ},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_EQZ},
         0,
         {IINTHW, IMOVC_PRED}},
        {"signed_sum_then_minimum",
         {{IIADD32, 'A', {R('X'), R('Y')}}, {IIMIN32, 'O', {R('A'), R('X')}}},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW}},
        {"sum_then_maximum",
         {{IUADD32, 'A', {R('X'), R('Y')}}, {IUMAX32, 'O', {R('A'), R('Y')}}},
         "O",
         {INTHW_TEST_GE},
         0,
         {IINTHW}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

TEST_F(IntHwSequenceTest, ComparisonsKeepingTheirPredicateBecomeJoinedTests)
{
    const Line kQ = {IFCOMP, 'q', {R('X'), R('Y')}, TEST_TYPE_GT};
    const Line kSAsValue = {IMOVC_PRED, 'O', {R('s'), I(1), I(0)}};
    auto fnUnder = [this](bool bNegate, char cOld) {
        return [this, bNegate, cOld](COMPILER_STATE *psState, std::vector<INST *> &apsInsts) {
            ARG sQ = RegOf('q'), sOld = RegOf(cOld);
            SetInstPredicate(psState, apsInsts[2], &sQ, bNegate);
            SetOldDest(psState, apsInsts[2], 0, &sOld);
        };
    };
    const std::vector<Line> asSum = {kQ,
                                     {IUADD32, 'A', {R('X'), I(7)}},
                                     {IUCOMP32, 's', {R('A'), R('Y')}, TEST_TYPE_LT},
                                     kSAsValue};
    const std::vector<Line> asOtherOld = {kQ,
                                          {IFCOMP, 'r', {R('Y'), R('X')}, TEST_TYPE_GT},
                                          {IUADD32, 'A', {R('X'), I(7)}},
                                          {IUCOMP32, 's', {R('A'), R('Y')}, TEST_TYPE_LT},
                                          kSAsValue};
    const std::vector<Case> asCases = {
        {"and",
         asSum,
         "O",
         {INTHW_TEST_LT},
         0,
         {IFCOMP, IINTHW, IMOVC_PRED},
         {},
         fnUnder(false, 'q')},
        {"or",
         asSum,
         "O",
         {INTHW_TEST_LT},
         0,
         {IFCOMP, IINTHW, IMOVC_PRED},
         {},
         fnUnder(true, 'q')},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
    /* an old value other than the predicate is no join: the comparison is converted apart */
    Check({"other_old_value_stays_apart",
           asOtherOld,
           "O",
           {INTHW_TEST_LT},
           0,
           {IFCOMP, IFCOMP, IINTHW, IINTHW, IMOVC_PRED},
           {},
           [this](COMPILER_STATE *psState, std::vector<INST *> &apsInsts) {
               ARG sQ = RegOf('q'), sOld = RegOf('r');
               SetInstPredicate(psState, apsInsts[3], &sQ, false);
               SetOldDest(psState, apsInsts[3], 0, &sOld);
           }});
}

/* A source fed by an unpack, a shift by 16 or 24 or a mask of a byte or half reads that field of
 * the register itself: the instruction cutting it out goes. */
TEST_F(IntHwSequenceTest, SourcesReadTheFieldsCutOutForThem)
{
    const std::vector<Case> asCases = {
        {"low_byte_added",
         {{IAND, 'A', {R('X'), I(0xFF)}}, {IUADD32, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW}},
        {"top_byte_added",
         {{ISHR, 'A', {R('X'), I(24)}}, {IIADD32, 'O', {R('Y'), R('A')}}},
         "O",
         {},
         0,
         {IINTHW}},
        {"signed_top_byte_multiplied",
         {{IASR, 'A', {R('X'), I(24)}}, {IIMUL32, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW}},
        /* a signed half read where an unsigned word was: the result keeps only 32 bits */
        {"signed_top_half_added_unsigned",
         {{IASR, 'A', {R('X'), I(16)}}, {IUADD32, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW}},
        {"unpacked_half_multiplied",
         {{IUNPCKS32S16, 'A', {R('X')}}, {IUMUL32, 'O', {R('Y'), R('A')}}},
         "O",
         {},
         0,
         {IINTHW}},
        {"shift_by_twelve_stays",
         {{IASR, 'A', {R('X'), I(12)}}, {IUADD32, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IASR, IINTHW}},
        {"sign_extended_second_byte_added",
         {{IASR16, 'A', {R('X'), I(8)}}, {IIADD32, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_S8}},
        {"sign_extended_low_half_multiplied_unsigned",
         {{IASR16, 'A', {R('X'), I(0)}}, {IUMUL32, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_S16}},
        {"sign_extended_third_byte_added",
         {{IASRMLB, 'A', {R('X'), I(23), I(16)}}, {IIADD32, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_S8}},
        {"sign_extended_top_half_added",
         {{IASRMLB, 'A', {R('X'), I(31), I(16)}}, {IIADD16, 'O', {R('Y'), R('A')}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_S16}},
        /* the field starts at bit 12: no element holds it */
        {"sign_extended_field_between_elements_stays",
         {{IASRMLB, 'A', {R('X'), I(19), I(12)}}, {IIADD32, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IASRMLB, IINTHW},
         {INTHW_FORMAT_S32}},
        /* shifts by whole bytes move the byte an 8-bit sum reads */
        {"byte_moved_by_shifts_added",
         {{ISHL, 'B', {R('X'), I(8)}},
          {ISHR, 'A', {R('B'), I(16)}},
          {IUADD8, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_U8}},
        {"half_moved_down_added",
         {{ISHR, 'A', {R('X'), I(16)}}, {IIADD16, 'O', {R('Y'), R('A')}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_S16}},
        /* a byte shifted up reads zeros below; a half shifted by one byte is no element */
        {"byte_shifted_up_stays",
         {{ISHL, 'A', {R('X'), I(8)}}, {IUADD8, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {ISHL, IINTHW},
         {INTHW_FORMAT_U8}},
        {"half_shifted_by_a_byte_stays",
         {{ISHR, 'A', {R('X'), I(8)}}, {IUADD16, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {ISHR, IINTHW},
         {INTHW_FORMAT_U16}},
        /* a narrow move with zeros above is read as its unsigned field; a wider one in part */
        {"signed_byte_moved_then_added_as_a_half",
         {{IIMOV8, 'A', {R('X')}}, {IUADD16, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_U8}},
        {"top_half_moved_then_added_as_a_byte",
         {{ISHR, 'B', {R('X'), I(16)}}, {IUMOV16, 'A', {R('B')}}, {IIADD8, 'O', {R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_S8}},
        /* a signed byte against an unsigned word in a comparison differs above 32 bits */
        {"signed_top_byte_as_unsigned_right_hand_side",
         {{IASR, 'A', {R('X'), I(24)}},
          {IUCOMP32, 'p', {R('Y'), R('A')}, TEST_TYPE_LT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_LT},
         0,
         {IASR, IINTHW}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* A test whose predicate chooses between two values takes the choice: one IINTHW is left. */
TEST_F(IntHwSequenceTest, TestsTakeTheSelectsOfTheirPredicates)
{
    const std::vector<Case> asCases = {
        {"select_split_and_joined",
         {{IMOVC_U32, 'A', {R('X'), R('Y'), R('Y'), I(9)}, TEST_TYPE_GE}},
         "A",
         {INTHW_TEST_GE},
         0,
         {IINTHW}},
        {"byte_test_choosing",
         {{IUCOMP8, 'p', {R('X'), I(0)}, TEST_TYPE_EQ},
          {IMOVC_PRED, 'A', {R('p'), R('X'), R('Y')}}},
         "A",
         {INTHW_TEST_EQZ},
         0,
         {IINTHW}},
        /* the predicate is read by a second select: the test takes the first choice and still
         * writes the predicate for the other */
        {"predicate_read_twice",
         {{IICOMP16, 'p', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IMOVC_PRED, 'A', {R('p'), R('Y'), I(3)}},
          kPredicateAsValue},
         "AO",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IMOVC_PRED}},
        {"byte_test_choosing_by_a_float_select",
         {{IUCOMP8, 'p', {R('X'), I(0)}, TEST_TYPE_EQ},
          {IMOVC_PRED, 'A', {R('p'), R('X'), R('Y')}}},
         "A",
         {INTHW_TEST_EQZ},
         0,
         {IINTHW},
         {},
         [](COMPILER_STATE *psState, std::vector<INST *> &apsInsts) {
             apsInsts[1] = ConvertInstToFOP(psState, apsInsts[1]);
         }},
        /* one value for both outcomes is no choice to fold */
        {"same_value_both_ways",
         {{IICOMP32, 'p', {R('X'), R('Y')}, TEST_TYPE_GT},
          {IMOVC_PRED, 'A', {R('p'), R('Y'), R('Y')}}},
         "A",
         {INTHW_TEST_GT},
         0,
         {IINTHW, IMOVC_PRED}},
        /* a shift compared with zero waits for the bitwise groups */
        {"shift_compared_with_zero",
         {{ISHL, 'B', {R('X'), I(4)}},
          {IUCOMP32, 'p', {R('B'), I(0)}, TEST_TYPE_EQ},
          {IMOVC_PRED, 'A', {R('p'), R('X'), R('Y')}}},
         "A",
         {INTHW_TEST_EQZ},
         0,
         {ISHL, IINTHW, IMOVC_PRED}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* A narrow result shifted by whole elements writes the shifted elements itself; one joined by an
 * OR with an immediate or another partial write over other bytes becomes one chain of writes. */
TEST_F(IntHwSequenceTest, NarrowResultsShiftedOrJoinedAreWrittenInPlace)
{
    const std::vector<Case> asCases = {
        {"byte_sum_shifted_into_the_second_byte",
         {{IUADD8, 'A', {R('X'), R('Y')}}, {ISHL, 'O', {R('A'), I(8)}}},
         "O",
         {},
         0,
         {IINTHW}},
        {"half_product_shifted_into_the_high_half",
         {{IIMUL16, 'A', {R('X'), R('Y')}}, {ISHL, 'O', {R('A'), I(16)}}},
         "O",
         {},
         0,
         {IINTHW}},
        /* a byte shifted right out of the register leaves the zeros above it */
        {"byte_sum_shifted_out",
         {{IUADD8, 'A', {R('X'), R('Y')}}, {ISHR, 'O', {R('A'), I(8)}}},
         "O",
         {},
         0,
         {ISHR}},
        {"half_shifted_by_a_byte_stays",
         {{IUADD16, 'A', {R('X'), R('Y')}}, {ISHL, 'O', {R('A'), I(8)}}},
         "O",
         {},
         0,
         {IINTHW, ISHL}},
        {"shifted_byte_read_twice_stays",
         {{IUADD8, 'A', {R('X'), R('Y')}}, {ISHL, 'O', {R('A'), I(8)}}},
         "AO",
         {},
         0,
         {IINTHW, ISHL}},
        {"byte_sum_joined_with_an_immediate",
         {{IUADD8, 'A', {R('X'), R('Y')}}, {IOR, 'O', {R('A'), I(0x12340000)}}},
         "O",
         {},
         0,
         {IINTHW}},
        {"immediate_over_the_written_byte_stays",
         {{IUADD8, 'A', {R('X'), R('Y')}}, {IOR, 'O', {R('A'), I(0x1234)}}},
         "O",
         {},
         0,
         {IINTHW, IOR}},
        {"two_byte_sums_threaded",
         {{IUADD8, 'A', {R('X'), R('Y')}},
          {IUADD8, 'B', {R('X'), I(3)}},
          {ISHL, 'C', {R('B'), I(8)}},
          {IOR, 'O', {R('A'), R('C')}}},
         "O",
         {},
         0,
         {IINTHW, IINTHW}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* Arithmetic on x << s that only a mask of the 8- or 16-bit field at s reads becomes the narrow
 * operation on x shifted up; a comparison of x << 16 with an immediate whose low half is zero
 * becomes the comparison of the halves. */
TEST_F(IntHwSequenceTest, OperationsOnShiftedValuesNarrow)
{
    const std::vector<Case> asCases = {
        /* the narrow sum then goes to the second byte by itself */
        {"shifted_sum_masked_to_its_byte",
         {{ISHL, 'A', {R('X'), I(8)}},
          {IIADD32, 'B', {R('A'), I(0x1234)}},
          {IAND, 'O', {R('B'), I(0xFF00)}}},
         "O",
         {},
         0,
         {IINTHW},
         {INTHW_FORMAT_S8}},
        {"shifted_product_masked_to_its_half",
         {{ISHL, 'A', {R('X'), I(4)}},
          {IUMUL32, 'B', {I(0x12345), R('A')}},
          {IAND, 'O', {R('B'), I(0xFFFF0)}}},
         "O",
         {},
         0,
         {IINTHW, ISHL},
         {INTHW_FORMAT_S16}},
        /* a shift by 28 keeps a field of four bits; the narrow sum gives them too */
        {"shifted_sum_at_the_top",
         {{ISHL, 'A', {R('X'), I(28)}},
          {IUADD32, 'B', {R('A'), I(0x7FFFFFFF)}},
          {IAND, 'O', {R('B'), I(0xF0000000u)}}},
         "O",
         {},
         0,
         {IINTHW, ISHL},
         {INTHW_FORMAT_S8}},
        {"multiply_add_by_a_power_of_two",
         {{IUMAD32, 'B', {R('X'), I(16), I(0x50)}}, {IAND, 'O', {R('B'), I(0xFF0)}}},
         "O",
         {},
         0,
         {IINTHW, ISHL},
         {INTHW_FORMAT_S8}},
        /* bits of the sum below the field reach it through a carry */
        {"mask_below_the_shift_stays",
         {{ISHL, 'A', {R('X'), I(8)}},
          {IIADD32, 'B', {R('A'), I(0x1234)}},
          {IAND, 'O', {R('B'), I(0xFF0)}}},
         "O",
         {},
         0,
         {ISHL, IINTHW, IAND}},
        {"sum_read_on_stays",
         {{ISHL, 'A', {R('X'), I(8)}},
          {IIADD32, 'B', {R('A'), I(0x1234)}},
          {IAND, 'O', {R('B'), I(0xFF00)}}},
         "BO",
         {},
         0,
         {ISHL, IINTHW, IAND}},
        {"multiply_add_by_twelve_stays",
         {{IUMAD32, 'B', {R('X'), I(12), I(0x50)}}, {IAND, 'O', {R('B'), I(0xFF0)}}},
         "O",
         {},
         0,
         {IINTHW, IAND}},
        {"shifted_value_below_an_immediate",
         {{ISHL, 'A', {R('X'), I(16)}},
          {IUCOMP32, 'p', {R('A'), I(0x50000)}, TEST_TYPE_LT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW},
         {INTHW_FORMAT_U16}},
        /* signed: -2 << 16 on the left, the mask's halves as signed 16-bit values */
        {"immediate_above_a_signed_shifted_value",
         {{ISHL, 'A', {R('X'), I(16)}},
          {IICOMPMASK32, 'O', {I(0xFFFE0000u), R('A')}, TEST_TYPE_GT}},
         "O",
         {INTHW_TEST_GT},
         0,
         {IINTHW},
         {INTHW_FORMAT_S16}},
        {"immediate_with_a_low_half_stays",
         {{ISHL, 'A', {R('X'), I(16)}},
          {IUCOMP32, 'p', {R('A'), I(0x50001)}, TEST_TYPE_LT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_LT},
         0,
         {ISHL, IINTHW},
         {INTHW_FORMAT_U32}},
        /* a byte of nothing above shifted by 8, against an immediate of its second byte only */
        {"byte_shifted_by_eight_compared_unsigned",
         {{IAND, 'B', {R('X'), I(0xF7)}},
          {ISHL, 'A', {R('B'), I(8)}},
          {IUCOMPMASK32, 'O', {R('A'), I(0x8000)}, TEST_TYPE_GE}},
         "O",
         {INTHW_TEST_GE},
         0,
         {IAND, IINTHW},
         {INTHW_FORMAT_U8}},
        {"byte_shifted_by_eight_against_a_wider_immediate_stays",
         {{IAND, 'B', {R('X'), I(0xF7)}},
          {ISHL, 'A', {R('B'), I(8)}},
          {IUCOMPMASK32, 'O', {R('A'), I(0x18000)}, TEST_TYPE_GE}},
         "O",
         {INTHW_TEST_GE},
         0,
         {IAND, ISHL, IINTHW},
         {INTHW_FORMAT_U32}},
        {"wide_value_shifted_by_eight_stays",
         {{IAND, 'B', {R('X'), I(0x1F7)}},
          {ISHL, 'A', {R('B'), I(8)}},
          {IUCOMPMASK32, 'O', {R('A'), I(0x8000)}, TEST_TYPE_GE}},
         "O",
         {INTHW_TEST_GE},
         0,
         {IAND, ISHL, IINTHW},
         {INTHW_FORMAT_U32}},
        /* a signed byte shifted by 8 against a signed half with a zero low byte */
        {"signed_byte_shifted_by_eight_compared",
         {{IASR, 'B', {R('X'), I(24)}},
          {ISHL, 'A', {R('B'), I(8)}},
          {IICOMP32, 'p', {R('A'), I(0xFFFF8000u)}, TEST_TYPE_GT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_GT},
         0,
         {IINTHW},
         {INTHW_FORMAT_S8}},
        {"half_sign_extended_byte_shifted_by_eight_compared",
         {{IASR16, 'B', {R('X'), I(9)}},
          {ISHL, 'A', {R('B'), I(8)}},
          {IICOMPMASK32, 'O', {I(0x7F00), R('A')}, TEST_TYPE_LE}},
         "O",
         {INTHW_TEST_LE},
         0,
         {IASR16, IINTHW},
         {INTHW_FORMAT_S8}},
        {"small_value_shifted_by_eight_against_a_negative_half",
         {{IAND, 'B', {R('X'), I(0x75)}},
          {ISHL, 'A', {R('B'), I(8)}},
          {IICOMPMASK32, 'O', {R('A'), I(0xFFFFC000u)}, TEST_TYPE_LT}},
         "O",
         {INTHW_TEST_LT},
         0,
         {IAND, IINTHW},
         {INTHW_FORMAT_S8}},
        /* nine bits of sign-extended field, or an immediate beyond a signed half, stay */
        {"nine_bit_field_shifted_by_eight_stays",
         {{IASR, 'B', {R('X'), I(23)}},
          {ISHL, 'A', {R('B'), I(8)}},
          {IICOMP32, 'p', {R('A'), I(0x100)}, TEST_TYPE_GE},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_GE},
         0,
         {IASR, ISHL, IINTHW},
         {INTHW_FORMAT_S32}},
        {"signed_byte_against_an_immediate_beyond_a_half_stays",
         {{IASR, 'B', {R('X'), I(24)}},
          {ISHL, 'A', {R('B'), I(8)}},
          {IICOMP32, 'p', {R('A'), I(0x8000)}, TEST_TYPE_LT},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_LT},
         0,
         {IASR, ISHL, IINTHW},
         {INTHW_FORMAT_S32}},
        /* x << 8 still depends on 24 bits of x */
        {"shift_by_eight_stays",
         {{ISHL, 'A', {R('X'), I(8)}},
          {IICOMP32, 'p', {R('A'), I(0x500)}, TEST_TYPE_GE},
          kPredicateAsValue},
         "O",
         {INTHW_TEST_GE},
         0,
         {ISHL, IINTHW},
         {INTHW_FORMAT_S32}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* An 8- or 16-bit minimum or maximum keeps its second operand whole where the test fails: read
 * above its width, it needs that operand clear there, or a mask after it. */
TEST_F(IntHwSequenceTest, NarrowMinimumsAndMaximumsClearTheBitsAboveThem)
{
    const std::vector<Case> asCases = {
        {"byte_minimum_read_whole",
         {{IUMIN8, 'O', {R('X'), R('Y')}}},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IAND}},
        {"byte_maximum_of_a_small_immediate",
         {{IUMAX8, 'O', {R('X'), I(5)}}},
         "O",
         {INTHW_TEST_GT},
         0,
         {IINTHW}},
        {"half_minimum_of_a_masked_value",
         {{IAND, 'A', {R('Y'), I(0x7FF)}}, {IUMIN16, 'O', {R('X'), R('A')}}},
         "O",
         {INTHW_TEST_LT},
         0,
         {IAND, IINTHW}},
        /* the operand with nothing above goes second */
        {"masked_value_first",
         {{IAND, 'A', {R('Y'), I(0x7F)}}, {IUMIN8, 'O', {R('A'), R('X')}}},
         "O",
         {INTHW_TEST_LT},
         0,
         {IAND, IINTHW}},
        /* a signed result kept from the first operand is extended by its sign */
        {"signed_half_maximum_of_a_small_immediate",
         {{IIMAX16, 'O', {R('X'), I(5)}}},
         "O",
         {INTHW_TEST_GT},
         0,
         {IINTHW, IAND}},
        {"signed_byte_minimum_read_as_a_byte",
         {{IIMIN8, 'A', {R('X'), R('Y')}}, {IUADD8, 'O', {R('A'), R('Y')}}},
         "O",
         {INTHW_TEST_LT},
         0,
         {IINTHW, IINTHW}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* A 32-bit result kept where a predicate holds, else another value, chooses by the predicate
 * itself. */
TEST_F(IntHwSequenceTest, ResultsChosenByAPredicateChooseThemselves)
{
    /* a float comparison: its predicate is no integer pipeline test to take the select */
    const Line kTest = {IFCOMP, 'q', {R('X'), R('Y')}, TEST_TYPE_GT};
    const std::vector<Case> asCases = {
        {"sum_or_input",
         {kTest, {IUADD32, 'A', {R('X'), I(7)}}, {IMOVC_PRED, 'O', {R('q'), R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IFCOMP, IINTHW}},
        {"product_or_immediate",
         {kTest, {IIMUL32, 'A', {R('X'), R('Y')}}, {IMOVC_PRED, 'O', {R('q'), R('A'), I(9)}}},
         "O",
         {},
         0,
         {IFCOMP, IINTHW}},
        /* the result as the value where the predicate fails stays a select */
        {"result_as_the_other_value_stays",
         {kTest, {IUADD32, 'A', {R('X'), I(7)}}, {IMOVC_PRED, 'O', {R('q'), R('Y'), R('A')}}},
         "O",
         {},
         0,
         {IFCOMP, IINTHW, IMOVC_PRED}},
        /* a narrow result merges over its bypass */
        {"byte_sum_stays",
         {kTest, {IUADD8, 'A', {R('X'), I(7)}}, {IMOVC_PRED, 'O', {R('q'), R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IFCOMP, IINTHW, IMOVC_PRED}},
        {"sum_read_on_stays",
         {kTest, {IUADD32, 'A', {R('X'), I(7)}}, {IMOVC_PRED, 'O', {R('q'), R('A'), R('Y')}}},
         "AO",
         {},
         0,
         {IFCOMP, IINTHW, IMOVC_PRED}},
        /* the same choice made by a float pipeline select */
        {"sum_or_input_by_a_float_select",
         {kTest, {IUADD32, 'A', {R('X'), I(7)}}, {IMOVC_PRED, 'O', {R('q'), R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IFCOMP, IINTHW},
         {},
         SelectToFloatPipeline},
        {"sum_or_input_by_a_saturating_float_select_stays",
         {kTest, {IUADD32, 'A', {R('X'), I(7)}}, {IMOVC_PRED, 'O', {R('q'), R('A'), R('Y')}}},
         "O",
         {},
         0,
         {IFCOMP, IINTHW, IFOP},
         {},
         [](COMPILER_STATE *psState, std::vector<INST *> &apsInsts) {
             SelectToFloatPipeline(psState, apsInsts);
             apsInsts[2]->u.psFOP->bSaturate = 1;
         }},
        {"input_or_sum_by_a_float_select_stays",
         {kTest, {IUADD32, 'A', {R('X'), I(7)}}, {IMOVC_PRED, 'O', {R('q'), R('Y'), R('A')}}},
         "O",
         {},
         0,
         {IFCOMP, IINTHW, IFOP},
         {},
         SelectToFloatPipeline},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* The join of a test's predicate with another by an AND or an OR is written by the test. */
TEST_F(IntHwSequenceTest, TestsWriteTheJoinOfTheirPredicateWithAnother)
{
    auto Join = [](uint32_t uLine, uint32_t eOp, bool bNegateSource1) {
        return [=](COMPILER_STATE *, std::vector<INST *> &a) {
            a[uLine]->u.psPredCombine->eCombineOp = eOp;
            a[uLine]->u.psPredCombine->bNegateSource1 = bNegateSource1;
        };
    };
    const Line kFirst = {IUCOMP32, 'p', {R('X'), R('Y')}, TEST_TYPE_GT};
    const Line kSecond = {IICOMP32, 'q', {R('X'), I(5)}, TEST_TYPE_LT};
    const Line kJoin = {IPREDCOMBINE, 'r', {R('p'), R('q')}};
    const Line kJoinedFirst = {IPREDCOMBINE, 'r', {R('q'), R('p')}};
    const Line kValue = {IMOVC_PRED, 'O', {R('r'), I(1), I(0)}};
    /* a test writing a join goes to the join's place, after the other test */
    const std::vector<Case> asCases = {
        {"and",
         {kFirst, kSecond, kJoin, kValue},
         "O",
         {INTHW_TEST_LT, INTHW_TEST_GT},
         0,
         {IINTHW, IINTHW, IMOVC_PRED},
         {},
         Join(2, PREDCOMBINE_OP_AND, false)},
        {"or_with_the_other_negated",
         {kFirst, kSecond, kJoin, kValue},
         "O",
         {INTHW_TEST_LT, INTHW_TEST_GT},
         0,
         {IINTHW, IINTHW, IMOVC_PRED},
         {},
         Join(2, PREDCOMBINE_OP_OR, true)},
        {"and_with_the_other_negated",
         {kFirst, kSecond, kJoin, kValue},
         "O",
         {INTHW_TEST_LT, INTHW_TEST_GT},
         0,
         {IINTHW, IINTHW, IMOVC_PRED},
         {},
         Join(2, PREDCOMBINE_OP_AND, true)},
        /* the later test joins the earlier one */
        {"or_of_the_test_read_second",
         {kFirst, kSecond, kJoinedFirst, kValue},
         "O",
         {INTHW_TEST_LT, INTHW_TEST_GT},
         0,
         {IINTHW, IINTHW, IMOVC_PRED},
         {},
         Join(2, PREDCOMBINE_OP_OR, false)},
        {"exclusive_or_stays",
         {kFirst, kSecond, kJoin, kValue},
         "O",
         {INTHW_TEST_GT, INTHW_TEST_LT},
         0,
         {IINTHW, IINTHW, IPREDCOMBINE, IMOVC_PRED},
         {},
         Join(2, PREDCOMBINE_OP_XOR, false)},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* The minimum and the maximum of the same two values are one instruction writing both. */
TEST_F(IntHwSequenceTest, MinimumAndMaximumOfTheSameValuesPair)
{
    const std::vector<Case> asCases = {
        {"unsigned_maximum_and_minimum",
         {{IUMAX32, 'A', {R('X'), R('Y')}}, {IUMIN32, 'B', {R('X'), R('Y')}}},
         "AB",
         {INTHW_TEST_GT},
         0,
         {IINTHW}},
        {"signed_operands_exchanged",
         {{IIMIN32, 'A', {R('X'), R('Y')}}, {IIMAX32, 'B', {R('Y'), R('X')}}},
         "AB",
         {INTHW_TEST_GT},
         0,
         {IINTHW}},
        {"select_as_maximum",
         {{IMOVC_U32, 'A', {R('X'), R('Y'), R('X'), R('Y')}, TEST_TYPE_GT},
          {IUMIN32, 'B', {R('Y'), R('X')}}},
         "AB",
         {INTHW_TEST_GT},
         0,
         {IINTHW}},
        /* the values crossed: (x >= y) ? y : x is the minimum */
        {"crossed_select_as_minimum",
         {{IMOVC_I32, 'A', {R('X'), R('Y'), R('Y'), R('X')}, TEST_TYPE_GE},
          {IIMAX32, 'B', {R('X'), R('Y')}}},
         "AB",
         {INTHW_TEST_GT},
         0,
         {IINTHW}},
        {"signedness_differs",
         {{IUMAX32, 'A', {R('X'), R('Y')}}, {IIMIN32, 'B', {R('X'), R('Y')}}},
         "AB",
         {INTHW_TEST_GT, INTHW_TEST_LT},
         0,
         {IINTHW, IINTHW}},
        {"other_operands",
         {{IUMAX32, 'A', {R('X'), R('Y')}}, {IUMIN32, 'B', {R('X'), I(5)}}},
         "AB",
         {INTHW_TEST_GT, INTHW_TEST_LT},
         0,
         {IINTHW, IINTHW}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* Where the maximum's register may follow the minimum's the maximum is the first result, chosen
 * where the test "less" holds. */
TEST_F(IntHwSequenceTest, TheMaximumComesFirstWhereItsRegisterAllows)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    for (uint32_t eMax : {IUMAX32, IIMAX32}) {
        uint32_t eMin = eMax == IUMAX32 ? IUMIN32 : IIMIN32;
        std::vector<INST *> apsInsts =
            Build({{eMax, 'A', {R('X'), R('Y')}}, {eMin, 'B', {R('Y'), R('X')}}});
        Do([&] {
            for (INST *psInst : apsInsts)
                GetVRegister(psState, QLU_REGTYPE_TEMP, psInst->asDest[0].uNumber)
                    ->sValidHwRegisterMask &=
                    ~((1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT));
        });
        std::vector<ARG> asOut = {RegOf('A'), RegOf('B')};
        for (const ARG &sOut : asOut)
            Output(sOut);
        const uint32_t auEdge[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 5};
        std::vector<std::vector<uint32_t>> aauBefore;
        for (uint32_t uX : auEdge)
            for (uint32_t uY : auEdge)
                aauBefore.push_back({Run({{mRegs['X'], uX}, {mRegs['Y'], uY}}, asOut[0]),
                                     Run({{mRegs['X'], uX}, {mRegs['Y'], uY}}, asOut[1])});
        Do([&] { ConvertIntegerInstsToHardware(psState); });
        psBlock = psFunc->sCfg.psEntry;
        INST *psPair = GetFirstInst(psBlock);
        ASSERT_NE(psPair, nullptr);
        ASSERT_EQ(psPair->eOpcode, IINTHW);
        EXPECT_EQ(GetNextInst(psPair), nullptr);
        EXPECT_EQ(psPair->u.psIntHw->eTestOp, INTHW_TEST_LT);
        EXPECT_TRUE(EqualArgs(&psPair->asDest[INTHW_D0_DESTIDX], &asOut[0]));
        size_t u = 0;
        for (uint32_t uX : auEdge)
            for (uint32_t uY : auEdge) {
                EXPECT_EQ(Run({{mRegs['X'], uX}, {mRegs['Y'], uY}}, asOut[0]), aauBefore[u][0])
                    << uX << " " << uY;
                EXPECT_EQ(Run({{mRegs['X'], uX}, {mRegs['Y'], uY}}, asOut[1]), aauBefore[u][1])
                    << uX << " " << uY;
                u++;
            }
    }
    Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
}

/* The two results of a 64-bit sum, each copied once, are written to the copies' registers by
 * the sum itself, which the allocation must then place consecutively. */
TEST_F(IntHwSequenceTest, TwoResultsGoToConsecutiveRegisters)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    for (bool bCopies : {true, false}) {
        SCOPED_TRACE(bCopies ? "copies" : "results");
        std::vector<Line> asProgram = {{IADD64, 'A', {R('X'), R('Y'), R('Y'), R('X')}}};
        if (bCopies)
            asProgram.insert(asProgram.end(), {{IMOV, 'C', {R('A')}}, {IMOV, 'D', {R('B')}}});
        std::vector<INST *> apsInsts = Build(asProgram);
        ARG sHigh = RegOf('B');
        Do([&] {
            SetDestCount(psState, apsInsts[0], 2);
            SetDestFromArg(psState, apsInsts[0], 1, &sHigh);
            for (INST *psInst : apsInsts)
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                    GetVRegister(psState, QLU_REGTYPE_TEMP, psInst->asDest[uDest].uNumber)
                        ->sValidHwRegisterMask &=
                        ~((1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT));
        });
        std::vector<ARG> asOut = {RegOf(bCopies ? 'C' : 'A'), RegOf(bCopies ? 'D' : 'B')};
        for (const ARG &sOut : asOut)
            Output(sOut);
        std::vector<std::pair<ARG, uint32_t>> asIn = {{mRegs['X'], 0xFFFFFFFFu},
                                                      {mRegs['Y'], 0x80000001u}};
        std::vector<uint32_t> auBefore = {Run(asIn, asOut[0]), Run(asIn, asOut[1])};

        Do([&] { ConvertIntegerInstsToHardware(psState); });
        psBlock = psFunc->sCfg.psEntry;
        INST *psSum = GetFirstInst(psBlock);
        ASSERT_NE(psSum, nullptr);
        EXPECT_EQ(psSum->eOpcode, IINTHW);
        EXPECT_EQ(GetNextInst(psSum), nullptr) << "the copies stay";
        EXPECT_TRUE(psSum->u.psIntHw->bDestPair);
        EXPECT_TRUE(EqualArgs(&psSum->asDest[0], &asOut[0]));
        EXPECT_TRUE(EqualArgs(&psSum->asDest[1], &asOut[1]));
        const REGISTER_GROUP *psLow = FindRegisterGroup(psState, asOut[0].uNumber);
        ASSERT_NE(psLow, nullptr);
        EXPECT_EQ(psLow->psNext, FindRegisterGroup(psState, asOut[1].uNumber));
        EXPECT_EQ(Run(asIn, asOut[0]), auBefore[0]);
        EXPECT_EQ(Run(asIn, asOut[1]), auBefore[1]);
    }
    Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
}

/* Pairing is left out only where no instruction has two results to pair: one sum with two among
 * instructions with one result each, met before it and after it, is still paired. */
TEST_F(IntHwSequenceTest, APairAmongTestsWithoutSecondResultsIsStillMade)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    std::vector<INST *> apsInsts = Build({{IUADD16, 'C', {R('X'), R('Y')}},
                                          {IUCOMP32, 'p', {R('X'), R('Y')}, TEST_TYPE_GT},
                                          {IMOVC_PRED, 'O', {R('p'), R('X'), I(1)}},
                                          {IADD64, 'A', {R('X'), R('Y'), R('Y'), R('X')}},
                                          {IUCOMP32, 'q', {R('Y'), R('X')}, TEST_TYPE_GT},
                                          {IMOVC_PRED, 'P', {R('q'), R('Y'), I(2)}}});
    const ARG sHigh = RegOf('B');
    Do([&] {
        SetDestCount(psState, apsInsts[3], 2);
        SetDestFromArg(psState, apsInsts[3], 1, &sHigh);
        for (char c : {'A', 'B'})
            GetVRegister(psState, QLU_REGTYPE_TEMP, RegOf(c).uNumber)->sValidHwRegisterMask &=
                ~((1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT));
    });
    for (char c : {'C', 'O', 'A', 'B', 'P'})
        Output(RegOf(c));
    Do([&] { ConvertIntegerInstsToHardware(psState); });
    uint32_t uPaired = 0, uSingle = 0;
    for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
         psInst = GetNextInst(psInst)) {
        ASSERT_EQ(psInst->eOpcode, IINTHW);
        (psInst->u.psIntHw->bDestPair ? uPaired : uSingle)++;
    }
    EXPECT_EQ(uPaired, 1u);
    EXPECT_EQ(uSingle, 3u) << "the narrow sum, and each test with its select";
    Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
}

/* Pairing walks the instructions through a window of the next ones: each is reached, the first
 * ones, those met while the window fills and drains, and all between. */
TEST_F(IntHwSequenceTest, EveryPairOfResultsIsReachedWhateverTheirNumber)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    Build({});
    const uint32_t uSums = 40;
    for (uint32_t uSum = 0; uSum < uSums; uSum++) {
        ARG asResult[2] = {Temp(), Temp()};
        INST *psSum = Op(IADD64, asResult[0], {mRegs['X'], mRegs['Y'], mRegs['Y'], mRegs['X']});
        Do([&] {
            SetDestCount(psState, psSum, 2);
            SetDestFromArg(psState, psSum, 1, &asResult[1]);
            for (const ARG &sResult : asResult)
                GetVRegister(psState, QLU_REGTYPE_TEMP, sResult.uNumber)->sValidHwRegisterMask &=
                    ~((1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT));
        });
        for (const ARG &sResult : asResult)
            Output(sResult);
    }
    Do([&] { ConvertIntegerInstsToHardware(psState); });
    uint32_t uPaired = 0, uSeen = 0;
    for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
         psInst = GetNextInst(psInst)) {
        ASSERT_EQ(psInst->eOpcode, IINTHW);
        uSeen++;
        uPaired += psInst->u.psIntHw->bDestPair ? 1 : 0;
    }
    EXPECT_EQ(uSeen, uSums);
    EXPECT_EQ(uPaired, uSums);
    Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
}

/* Narrowing, test-select folding and source-format folding each reach every instruction of
 * their lists, however many more than the walks read ahead of: each unit's comparison of a
 * shifted value narrows and takes its select, and each sum reads the byte cut out for it. */
TEST_F(IntHwSequenceTest, EveryNarrowingAndFoldIsReachedWhateverTheirNumber)
{
    Build({});
    const uint32_t uUnits = 40;
    for (uint32_t uUnit = 0; uUnit < uUnits; uUnit++) {
        ARG sShifted = Temp(), sChosen = Temp(), sByte = Temp(), sSum = Temp(), sPred{};
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        Op(ISHL, sShifted, {mRegs['X'], Imm(16)});
        INST *psCompare = Op(IUCOMP32, sPred, {sShifted, Imm((uUnit + 1) << 16)});
        Do([&] { SetInstTestType(psState, psCompare, TEST_TYPE_GT); });
        Op(IMOVC_PRED, sChosen, {sPred, mRegs['X'], mRegs['Y']});
        Op(IAND, sByte, {mRegs['Y'], Imm(0xFF)});
        Op(IUADD32, sSum, {sByte, mRegs['X']});
        Output(sChosen);
        Output(sSum);
    }
    Do([&] { ConvertIntegerInstsToHardware(psState); });
    uint32_t uNarrowTests = 0, uChoosing = 0, uByteSums = 0, uOthers = 0;
    for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
         psInst = GetNextInst(psInst)) {
        const INTHW_PARAMS *psParams = psInst->eOpcode == IINTHW ? psInst->u.psIntHw : nullptr;
        if (psParams != nullptr && psParams->eTestOp == INTHW_TEST_GT &&
            psParams->asSrcMod[0].eFormat == INTHW_FORMAT_U16) {
            uNarrowTests++;
            uChoosing += psParams->eMOVC == ISA_INT_MOVC_TB1B0 ? 1 : 0;
        } else if (psParams != nullptr && psParams->eOp == INTHW_OPCODE_ADD &&
                   psParams->asSrcMod[0].eFormat == INTHW_FORMAT_U8) {
            uByteSums++;
        } else if (psInst->eOpcode != ISHL) {
            uOthers++;
        }
    }
    EXPECT_EQ(uNarrowTests, uUnits);
    EXPECT_EQ(uChoosing, uUnits);
    EXPECT_EQ(uByteSums, uUnits);
    EXPECT_EQ(uOthers, 0u);
}

/* Two results handed to other programs, each bound to a shared register of its own as register
 * groups bind them, are not paired: the pair's second field reaches temporaries only, so the
 * pair would end with one half in a shared register and the other in a temporary. */
TEST_F(IntHwSequenceTest, ResultsInSharedRegistersAreNotPaired)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    /* The second sum stands for the other program's reader. */
    std::vector<INST *> apsInsts = Build({{IADD64, 'A', {R('X'), R('Y'), R('Y'), R('X')}},
                                          {IADD64, 'C', {R('A'), R('B'), R('B'), R('A')}}});
    const ARG asOut[2] = {RegOf('A'), RegOf('B')};
    Output(RegOf('C'));
    Do([&] {
        SetDestCount(psState, apsInsts[0], 2);
        SetDestFromArg(psState, apsInsts[0], 1, &asOut[1]);
        for (const ARG &sOut : asOut) {
            GetVRegister(psState, QLU_REGTYPE_TEMP, sOut.uNumber)->sValidHwRegisterMask &=
                ~((1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT));
            REGISTER_GROUP *psNode = FindOrCreateRegisterGroup(psState, sOut.uNumber);
            psNode->psFixedReg =
                AddTempFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT,
                                QLU_REGTYPE_SHARED, ANY_REG_NUMBER, 1, sOut.uNumber, QLU_UNDEF, 0);
            psNode->uFixedRegOffset = 0;
        }
    });
    Do([&] { ConvertIntegerInstsToHardware(psState); });
    INST *psSum = GetFirstInst(psFunc->sCfg.psEntry);
    ASSERT_NE(psSum, nullptr);
    ASSERT_EQ(psSum->eOpcode, IINTHW);
    EXPECT_FALSE(psSum->u.psIntHw->bDestPair);
    Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
}

/* A result that may still go to an internal register or a slot is not paired. */
TEST_F(IntHwSequenceTest, ResultsThatMayGoElsewhereAreNotPaired)
{
    std::vector<INST *> apsInsts = Build({{IADD64, 'A', {R('X'), R('Y'), R('Y'), R('X')}}});
    ARG sHigh = RegOf('B');
    Do([&] {
        SetDestCount(psState, apsInsts[0], 2);
        SetDestFromArg(psState, apsInsts[0], 1, &sHigh);
    });
    Output(RegOf('A'));
    Output(sHigh);
    Do([&] { ConvertIntegerInstsToHardware(psState); });
    psBlock = psFunc->sCfg.psEntry;
    ASSERT_NE(GetFirstInst(psBlock), nullptr);
    EXPECT_FALSE(GetFirstInst(psBlock)->u.psIntHw->bDestPair);
}

} // namespace
