/*
 * Comparison-result folding: each case is a small program whose boolean
 * producer is folded into its users, run before and after on seeded random
 * and edge inputs, with the opcodes the block holds afterwards (the
 * producer stays for dead-code removal) or the note that nothing changes.
 */
#include <cmath>
#include <cstring>
#include <random>

#include "combine_lines.h"
#include "ir/comparison.h"
#include "opt/iselect.h"

namespace {

/* X and Y are the inputs; a lower-case letter names a predicate. */
using namespace combine_lines;

struct Case {
    const char *pszName;
    std::vector<Line> asProgram;
    uint32_t uProducer;
    /* The values the program gives: temporaries named by their letters. */
    std::string sOutputs;
    /* The block's opcodes afterwards; empty when nothing may change. */
    std::vector<uint32_t> aeAfter = {};
    bool bFloatInputs = false;
    /* Offered as a pair, the producer and the line after it, instead of folded into all users. */
    bool bPair = false;
};

class CompareFoldTest : public LineProgramTest {
protected:
    std::mt19937 rng{104};

    uint32_t RandomInput(bool bFloat)
    {
        if (!bFloat)
            return rng() % 4 == 0 ? rng() % 8 : (uint32_t)rng();
        /* Finite values, infinities and signed zeros; no NaN, whose ordering the folding may
         * take as unordered only under precise math. */
        const float afEdge[] = {0.0f,          -0.0f,          1.0f,     -1.0f,     2.0f,
                                3.4028235e38f, -3.4028235e38f, INFINITY, -INFINITY, 0.5f};
        if (rng() % 2 == 0)
            return F(afEdge[rng() % 10]);
        return F((float)((int32_t)(rng() % 2001) - 1000) / 8.0f);
    }

    void Check(const Case &sCase)
    {
        SCOPED_TRACE(sCase.pszName);
        std::vector<INST *> apsInsts = Build(sCase.asProgram);
        std::vector<ARG> asOut;
        for (char c : sCase.sOutputs) {
            asOut.push_back(RegOf(c));
            Output(asOut.back());
        }

        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        for (int i = 0; i < 60; i++) {
            uint32_t uX = RandomInput(sCase.bFloatInputs);
            /* Equal operands now and then, for the equality tests. */
            uint32_t uY = i % 5 == 0 ? uX : RandomInput(sCase.bFloatInputs);
            aasInputs.push_back({{mRegs['X'], uX}, {mRegs['Y'], uY}});
        }
        std::vector<std::vector<uint32_t>> aauBefore;
        for (const auto &asIn : aasInputs) {
            aauBefore.emplace_back();
            for (const ARG &sOut : asOut)
                aauBefore.back().push_back(Run(asIn, sOut));
        }
        std::vector<uint32_t> aeBefore = Opcodes();

        bool bChanged = false;
        Do([&] {
            if (sCase.bPair)
                bChanged = TryCombineInstPair(psState, nullptr, apsInsts[sCase.uProducer],
                                              apsInsts[sCase.uProducer + 1]);
            else
                FoldBooleanUses(psState, nullptr, apsInsts[sCase.uProducer]);
        });
        if (sCase.bPair) {
            EXPECT_EQ(bChanged, !sCase.aeAfter.empty());
        }
        EXPECT_EQ(Opcodes(), sCase.aeAfter.empty() ? aeBefore : sCase.aeAfter);
        for (size_t u = 0; u < aasInputs.size(); u++)
            for (size_t uOut = 0; uOut < asOut.size(); uOut++)
                EXPECT_EQ(Run(aasInputs[u], asOut[uOut]), aauBefore[u][uOut])
                    << "input " << u << ", output " << sCase.sOutputs[uOut];
    }

    std::vector<uint32_t> Opcodes()
    {
        std::vector<uint32_t> aeOpcodes;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            aeOpcodes.push_back(psInst->eOpcode);
        return aeOpcodes;
    }

    /* The test type of the block's first instruction of that opcode after the producer. */
    uint32_t TestOf(uint32_t eOpcode, uint32_t uSkip = 1)
    {
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            if (psInst->eOpcode == eOpcode && uSkip-- == 0)
                return GetInstTestType(psState, psInst);
        return TEST_TYPE_INVALID;
    }
};

/* The predicate p as a value: 1 or 0. */
const Line kPredicateAsValue = {IMOVC_PRED, 'O', {R('p'), I(1), I(0)}};

TEST_F(CompareFoldTest, PredicateUsersTakeTheProducersTest)
{
    const std::vector<Case> asCases = {
        /* (x > y ? -1 : 0) == 0 is x <= y */
        {"select_tested_equal_zero",
         {{IMOVC_I32, 'A', {R('X'), R('Y'), I(~0u), I(0)}, TEST_TYPE_GT},
          {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_EQ},
          kPredicateAsValue},
         0,
         "O",
         {IMOVC_I32, IICOMP32, IMOVC_PRED}},
        {"float_bool_tested_not_zero",
         {{IFCOMPBOOL, 'A', {R('X'), R('Y')}, TEST_TYPE_GE},
          {IFCOMP, 'p', {R('A'), I(0)}, TEST_TYPE_NEQ},
          kPredicateAsValue},
         0,
         "O",
         {IFCOMPBOOL, IFCOMP, IMOVC_PRED},
         true},
        /* neither 1.0 nor 0.0 is above 2.0 */
        {"float_bool_above_two_is_false",
         {{IFCOMPBOOL, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IFCOMP, 'p', {R('A'), I(F(2.0f))}, TEST_TYPE_GT},
          kPredicateAsValue},
         0,
         "O",
         {IFCOMPBOOL, IMOVPRED, IMOVC_PRED},
         true},
        /* the boolean on the right: 0 < mask is never true for -1 (signed) */
        {"mask_on_the_right_signed",
         {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IICOMP32, 'p', {I(0), R('A')}, TEST_TYPE_LT},
          kPredicateAsValue},
         0,
         "O",
         {IICOMPMASK32, IMOVPRED, IMOVC_PRED}},
        /* and unsigned it is the test itself */
        {"mask_on_the_right_unsigned",
         {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IUCOMP32, 'p', {I(0), R('A')}, TEST_TYPE_LT},
          kPredicateAsValue},
         0,
         "O",
         {IICOMPMASK32, IICOMP32, IMOVC_PRED}},
        /* a 64-bit mask has a predicate form of its own */
        {"wide_mask_tested",
         {{IICOMP64, 'A', {R('X'), R('Y'), R('Y'), R('X')}, TEST_TYPE_GT},
          {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_NEQ},
          kPredicateAsValue},
         0,
         "O",
         {IICOMP64, IICOMP64_PRED, IMOVC_PRED}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
    /* The inverted test is the one written. */
    Check(asCases[0]);
    EXPECT_EQ(TestOf(IICOMP32, 0), (uint32_t)TEST_TYPE_LE);
}

TEST_F(CompareFoldTest, ValueAndChoosingUsersGetTheFormTheirValuesNeed)
{
    const std::vector<Case> asCases = {
        /* (x == y ? 5 : 7) == 5 gives the standard mask of x == y */
        {"select_to_mask",
         {{IMOVC_U32, 'A', {R('X'), R('Y'), I(5), I(7)}, TEST_TYPE_EQ},
          {IUCOMPMASK32, 'B', {R('A'), I(5)}, TEST_TYPE_EQ}},
         0,
         "B",
         {IMOVC_U32, IUCOMPMASK32}},
        /* the swapped standard pair is the inverted test's mask */
        {"mask_inverted_to_mask",
         {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_GT},
          {IICOMPMASK32, 'B', {R('A'), I(0)}, TEST_TYPE_EQ}},
         0,
         "B",
         {IICOMPMASK32, IICOMPMASK32}},
        /* a choice: (x > y ? 5 : 7) > 6 ? x : y is x > y ? y : x */
        {"select_chooses_registers",
         {{IMOVC_U32, 'A', {R('X'), R('Y'), I(5), I(7)}, TEST_TYPE_GT},
          {IMOVC_U32, 'B', {R('A'), I(6), R('X'), R('Y')}, TEST_TYPE_GT}},
         0,
         "B",
         {IMOVC_U32, IMOVC_U32}},
        /* choosing the boolean itself: its own value on that side */
        {"select_chooses_itself",
         {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_LE},
          {IMOVC_I32, 'B', {R('A'), I(0), R('A'), R('Y')}, TEST_TYPE_NEQ}},
         0,
         "B",
         {IICOMPMASK32, IMOVC_I32}},
        /* both sides choose the same register: a move */
        {"choice_is_constant",
         {{IMOVC_I32, 'A', {R('X'), R('Y'), I(1), I(2)}, TEST_TYPE_LT},
          {IMOVC_I32, 'B', {R('A'), I(3), R('X'), R('Y')}, TEST_TYPE_LT}},
         0,
         "B",
         {IMOVC_I32, IMOV}},
        /* a float boolean read as integer bits */
        {"float_bool_as_integer_mask",
         {{IFCOMPBOOL, 'A', {R('X'), R('Y')}, TEST_TYPE_GT},
          {IUCOMPMASK32, 'B', {R('A'), I(0)}, TEST_TYPE_NEQ}},
         0,
         "B",
         {IFCOMPBOOL, IMOVC},
         true},
        /* 1.0/0.0 selected by a float test of an integer mask's bits */
        {"mask_tested_as_float",
         {{IUCOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_GE},
          {IFCOMPBOOL, 'B', {R('A'), I(0)}, TEST_TYPE_EQ}},
         0,
         "B",
         {IUCOMPMASK32, IMOVC_U32}},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

TEST_F(CompareFoldTest, SeveralFloatUsersOfAnIntegerTestSelectByOnePredicate)
{
    /* mask != 0.0 chooses between two other values in three users */
    Check({"three_float_users",
           {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
            {IMOVC, 'B', {R('A'), I(0), R('X'), R('Y')}, TEST_TYPE_NEQ},
            {IMOVC, 'C', {R('A'), I(0), I(F(1.0f)), R('X')}, TEST_TYPE_NEQ},
            {IMOVC, 'D', {R('A'), I(0), R('Y'), I(7)}, TEST_TYPE_NEQ}},
           0,
           "BCD",
           {IICOMP32, IMOVC_PRED, IMOVC_PRED, IMOVC_PRED}});
    /* with a float producer each user gets its own copy */
    Check({"float_producer_copies",
           {{IFCOMPBOOL, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
            {IMOVC, 'B', {R('A'), I(0), R('X'), R('Y')}, TEST_TYPE_NEQ},
            {IFCOMP, 'p', {R('A'), I(F(0.5f))}, TEST_TYPE_GT},
            kPredicateAsValue},
           0,
           "BO",
           {IFCOMPBOOL, IMOVC, IFCOMP, IMOVC_PRED},
           true});
}

TEST_F(CompareFoldTest, UsersThatCannotBeDecidedLeaveEverything)
{
    const std::vector<Case> asCases = {
        /* one user is no comparison or select */
        {"other_user",
         {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_EQ},
          kPredicateAsValue,
          {IIADD32, 'B', {R('A'), R('X')}}},
         0,
         "OB"},
        /* the other operand is a register */
        {"register_operand",
         {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IICOMP32, 'p', {R('A'), R('X')}, TEST_TYPE_EQ},
          kPredicateAsValue},
         0,
         "O"},
        /* the boolean only chosen, never compared */
        {"only_chosen",
         {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IMOVC_I32, 'B', {R('X'), I(0), R('A'), R('Y')}, TEST_TYPE_EQ}},
         0,
         "B"},
        /* a select of registers is no boolean */
        {"select_of_registers",
         {{IMOVC_I32, 'A', {R('X'), I(3), R('X'), R('Y')}, TEST_TYPE_LT},
          {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_EQ},
          kPredicateAsValue},
         0,
         "O"},
        /* a 64-bit mask has no conditional move for values that are not its own */
        {"wide_mask_needs_select",
         {{IICOMP64, 'A', {R('X'), R('Y'), R('Y'), R('X')}, TEST_TYPE_GT},
          {IMOVC_I32, 'B', {R('A'), I(0), R('X'), R('Y')}, TEST_TYPE_NEQ}},
         0,
         "B"},
        /* an IMOVC choosing the boolean in its true arm */
        {"float_select_true_arm",
         {{IFCOMPBOOL, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IMOVC, 'B', {R('A'), I(0), R('A'), R('Y')}, TEST_TYPE_NEQ}},
         0,
         "B",
         {},
         true},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

TEST_F(CompareFoldTest, APairTakesTheUsersPlace)
{
    const std::vector<Case> asCases = {
        {"select_tested_equal_zero",
         {{IMOVC_I32, 'A', {R('X'), R('Y'), I(~0u), I(0)}, TEST_TYPE_GT},
          {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_EQ},
          kPredicateAsValue},
         0,
         "O",
         {IICOMP32, IMOVC_PRED},
         false,
         true},
        {"float_bool_above_two_is_false",
         {{IFCOMPBOOL, 'A', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IFCOMP, 'p', {R('A'), I(F(2.0f))}, TEST_TYPE_GT},
          kPredicateAsValue},
         0,
         "O",
         {IMOVPRED, IMOVC_PRED},
         true,
         true},
        {"select_chooses_registers",
         {{IMOVC_U32, 'A', {R('X'), R('Y'), I(5), I(7)}, TEST_TYPE_GT},
          {IMOVC_U32, 'B', {R('A'), I(6), R('X'), R('Y')}, TEST_TYPE_GT}},
         0,
         "B",
         {IMOVC_U32},
         false,
         true},
        {"wide_mask_needs_select",
         {{IICOMP64, 'A', {R('X'), R('Y'), R('Y'), R('X')}, TEST_TYPE_GT},
          {IMOVC_I32, 'B', {R('A'), I(0), R('X'), R('Y')}, TEST_TYPE_NEQ}},
         0,
         "B",
         {},
         false,
         true},
        /* read twice by its user: no single source */
        {"read_twice",
         {{IICOMPMASK32, 'A', {R('X'), R('Y')}, TEST_TYPE_GT},
          {IICOMP32, 'p', {R('A'), R('A')}, TEST_TYPE_EQ},
          kPredicateAsValue},
         0,
         "O",
         {},
         false,
         true},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

TEST_F(CompareFoldTest, SignExtensionsComparedWithNarrowConstantsNarrowTheComparison)
{
    const std::vector<Case> asCases = {
        {"sign_extended_half_against_minus_five",
         {{IASR16, 'A', {R('X'), I(0)}},
          {IICOMP32, 'p', {R('A'), I((uint32_t)-5)}, TEST_TYPE_LT},
          kPredicateAsValue},
         0,
         "O",
         {IICOMP16, IMOVC_PRED},
         false,
         true},
        /* 40000 is no 16-bit signed value */
        {"constant_too_wide",
         {{IASR16, 'A', {R('X'), I(0)}},
          {IICOMP32, 'p', {R('A'), I(40000)}, TEST_TYPE_LT},
          kPredicateAsValue},
         0,
         "O",
         {},
         false,
         true},
        {"sign_extended_byte_selects",
         {{IASRMLB, 'A', {R('X'), I(7), I(0)}},
          {IMOVC_I32, 'B', {I((uint32_t)-100), R('A'), R('X'), R('Y')}, TEST_TYPE_GT}},
         0,
         "B",
         {IMOVC_I8},
         false,
         true},
        {"byte_against_200",
         {{IASRMLB, 'A', {R('X'), I(7), I(0)}},
          {IMOVC_I32, 'B', {R('A'), I(200), R('X'), R('Y')}, TEST_TYPE_GT}},
         0,
         "B",
         {},
         false,
         true},
        /* a shift besides the extension */
        {"extension_and_shift",
         {{IASRMLB, 'A', {R('X'), I(7), I(3)}},
          {IICOMP32, 'p', {R('A'), I(1)}, TEST_TYPE_EQ},
          kPredicateAsValue},
         0,
         "O",
         {},
         false,
         true},
        /* the sign-extended value is also selected */
        {"value_also_selected",
         {{IASR16, 'A', {R('X'), I(0)}},
          {IMOVC_I32, 'B', {R('A'), I(3), R('A'), R('Y')}, TEST_TYPE_GT}},
         0,
         "B",
         {},
         false,
         true},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

TEST_F(CompareFoldTest, ConstantUsersOfASelectMoveIntoItsArms)
{
    const std::vector<Case> asCases = {
        {"predicate_select_times_five",
         {{IUCOMP32, 'p', {R('X'), R('Y')}, TEST_TYPE_GT},
          {IMOVC_PRED, 'A', {R('p'), I(2), I(3)}},
          {IUMUL32, 'B', {R('A'), I(5)}}},
         1,
         "B",
         {IUCOMP32, IMOVC_PRED},
         false,
         true},
        {"integer_select_plus_seven",
         {{IMOVC_I32, 'A', {R('X'), R('Y'), I(1), I(2)}, TEST_TYPE_GT},
          {IIADD32, 'B', {I(7), R('A')}}},
         0,
         "B",
         {IMOVC_I32},
         false,
         true},
        {"float_bool_times_three",
         {{IFCOMPBOOL, 'A', {R('X'), R('Y')}, TEST_TYPE_LT}, {IFMUL, 'B', {R('A'), I(F(3.0f))}}},
         0,
         "B",
         {IMOVC},
         true,
         true},
        {"float_select_plus_two",
         {{IMOVC, 'A', {R('X'), R('Y'), I(F(1.0f)), I(0)}, TEST_TYPE_GE},
          {IFADD, 'B', {R('A'), I(F(2.0f))}}},
         0,
         "B",
         {IMOVC},
         true,
         true},
        /* another source is a register */
        {"register_in_the_user",
         {{IMOVC_I32, 'A', {R('X'), R('Y'), I(1), I(2)}, TEST_TYPE_GT},
          {IIADD32, 'B', {R('Y'), R('A')}}},
         0,
         "B",
         {},
         false,
         true},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

} // namespace

namespace {

using SelectByFloatSignTest = combine_lines::PairCombineTest;

/* A select of 1.0 and 0.0 by X > Y multiplied: fold inputs are finite, so 0.0 * y may be a zero
 * of either sign; under strict arithmetic the pair stays for infinities and NaNs too. */
TEST_F(SelectByFloatSignTest, SelectOfOneAndZeroTakesTheOtherFactor)
{
    using namespace combine_lines;
    const Line kSelect = {IMOVC, 'A', {R('X'), R('Y'), I(F(1.0f)), I(0)}, TEST_TYPE_GT};
    const std::vector<PairCase> asCases = {
        {"times_a_register", {kSelect, {IFMUL, 'O', {R('A'), R('Z')}}}, {IMOVC}},
        {"negated_times_a_constant",
         {kSelect, {IFMUL, 'O', {R('A'), I(F(3.0f))}}},
         {IMOVC},
         {{1, 0, true}}},
        {"negated_times_itself",
         {kSelect, {IFMUL, 'O', {R('A'), R('A')}}},
         {IMOVC},
         {{1, 1, true}}},
        {"negated_times_a_register", {kSelect, {IFMUL, 'O', {R('A'), R('Z')}}}, {}, {{1, 0, true}}},
        {"absolute_of_the_select",
         {kSelect, {IFMUL, 'O', {R('A'), R('Z')}}},
         {},
         {{1, 0, false, true}}},
        {"strict", {kSelect, {IFMUL, 'O', {R('A'), R('Z')}}}, {}, {}, UF2_STRICT_FPMATH},
        {"select_of_two_and_zero",
         {{IMOVC, 'A', {R('X'), R('Y'), I(F(2.0f)), I(0)}, TEST_TYPE_GT},
          {IFMUL, 'O', {R('A'), R('Z')}}},
         {}},
    };
    for (const PairCase &sCase : asCases)
        Check(sCase);
}

} // namespace
