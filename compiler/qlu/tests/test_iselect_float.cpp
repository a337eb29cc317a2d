/*
 * Floating-point combining: each case is a producer and its user (with the
 * modifiers and flags the case needs) offered as a pair, run before and after
 * on seeded inputs (combine_lines.h says which), with the opcodes the block
 * holds afterwards, or the note that nothing may change.
 */

#include "combine_lines.h"
#include "compiler_state.h"
#include "inst_srcmod.h"
#include "opt/iselect.h"
#include "opt/regpack.h"

namespace {

using namespace combine_lines;

using Case = PairCase;
using FloatCombineTest = PairCombineTest;

// Held as 32-bit patterns, the form in which the lines carry immediates.
const uint32_t kOne = F(1.0f), kTwo = F(2.0f), kThree = F(3.0f);

// The precise_add case marks only the add and sets no flag for the whole program, so the bit on
// one instruction has to be enough to stop the contraction.
void MakePrecise(COMPILER_STATE *, std::vector<INST *> &apsInsts, uint32_t uInst)
{
    SetBit(apsInsts[uInst]->auFlag, INST_PRECISE, true);
}

/* Source uSrc of instruction uInst becomes the hardware constant holding fValue. */
std::function<void(COMPILER_STATE *, std::vector<INST *> &)>
HwConst(std::vector<std::tuple<uint32_t, uint32_t, float>> asConsts)
{
    // The list is captured by copy because the callback runs later, once the case's instructions
    // exist. A tuple is instruction index, source index and value: {1, 1, 8.0f} overwrites the
    // user's second source. The cases put I(0) in such a slot as a placeholder, which would count
    // as a real zero if this step did not run.
    return [asConsts](COMPILER_STATE *psState, std::vector<INST *> &apsInsts) {
        for (const auto &sConst : asConsts) {
            uint32_t uIndex = FindHardwareConstantF32(psState, std::get<2>(sConst));
            // A value outside the hardware table gives QLU_UNDEF. The assertion then leaves only
            // this callback, so the remaining sources keep their placeholders.
            ASSERT_NE(uIndex, QLU_UNDEF);
            SetSrc(psState, apsInsts[std::get<0>(sConst)], std::get<1>(sConst),
                   QLU_REGTYPE_SPECIAL_CONSTANT, uIndex);
        }
    };
}

// (x + y) - y can round to something other than x, so under strict math the pair has to stay.
TEST_F(FloatCombineTest, AddsAndSubtractsOfOneValueCancel)
{
    // Modifiers are instruction, source, negate, absolute. {1, 1, true} makes the user A + (-Y),
    // so (X + Y) - Y leaves X and IMOV is enough. X - (X + Y) leaves -Y, where IFMOV has to apply
    // the sign. Subtracting |Y| cancels only when Y is not negative, so that pair stays.
    const std::vector<Case> asCases = {
        {"sum_minus_b",
         {{IFADD, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('A'), R('Y')}}},
         {IMOV},
         {{1, 1, true}}},
        {"negated_sum_plus_a",
         {{IFADD, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('X'), R('A')}}},
         {IFMOV},
         {{1, 1, true}}},
        {"negated_a_cancels_to_negated_move",
         {{IFADD, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('A'), R('Y')}}},
         {IFMOV},
         {{0, 0, true}, {1, 1, true}}},
        /* 1.0 * x + c, then - c: a move of x, not of the immediate */
        {"mad_by_one_minus_c",
         {{IFMAD, 'A', {I(kOne), R('X'), R('Y')}}, {IFADD, 'O', {R('A'), R('Y')}}},
         {IMOV},
         {{1, 1, true}}},
        {"absolute_on_one_side",
         {{IFADD, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('A'), R('Y')}}},
         {},
         {{1, 1, true, true}}},
        {"same_sign", {{IFADD, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('A'), R('Y')}}}, {}},
        {"strict_math",
         {{IFADD, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('A'), R('Y')}}},
         {},
         {{1, 1, true}},
         UF2_STRICT_FPMATH},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

// A multiply-add need not round like a separate product and sum, so UF2_NO_FP_CONTRACT or a
// precise add blocks it. Distributing a product over a sum also changes rounding and is refused
// under strict math.
TEST_F(FloatCombineTest, MultiplyAndAddBecomeAMultiplyAdd)
{
    // A sum times a factor fits one multiply-add only when the second product costs nothing. Two
    // immediates multiply at compile time: -(x + 2) * 3 is x * -3 - 6. A 1.0 in the sum leaves the
    // factor itself: y * -(1 + x) is -(x * y) - y. But (x + 2) * y still needs 2 * y at run time,
    // so sum_by_register expects no change.
    const std::vector<Case> asCases = {
        {"product_plus_z",
         {{IFMUL, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('Z'), R('A')}}},
         {IFMAD}},
        {"z_minus_product",
         {{IFMUL, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('Z'), R('A')}}},
         {IFMAD},
         {{1, 1, true}}},
        {"no_contraction",
         {{IFMUL, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('Z'), R('A')}}},
         {},
         {},
         UF2_NO_FP_CONTRACT},
        {"precise_add",
         {{IFMUL, 'A', {R('X'), R('Y')}}, {IFADD, 'O', {R('Z'), R('A')}}},
         {},
         {},
         0,
         [](COMPILER_STATE *ps, std::vector<INST *> &a) { MakePrecise(ps, a, 1); }},
        /* (x + 2) * 3 = x * 3 + 6; (x + 1) * y = x * y + y */
        {"sum_by_immediate",
         {{IFADD, 'A', {R('X'), I(kTwo)}}, {IFMUL, 'O', {R('A'), I(kThree)}}},
         {IFMAD}},
        {"negated_sum_by_immediate",
         {{IFADD, 'A', {R('X'), I(kTwo)}}, {IFMUL, 'O', {R('A'), I(kThree)}}},
         {IFMAD},
         {{1, 0, true}}},
        {"sum_with_one_by_y",
         {{IFADD, 'A', {I(kOne), R('X')}}, {IFMUL, 'O', {R('Y'), R('A')}}},
         {IFMAD},
         {{1, 1, true}}},
        {"sum_by_register", {{IFADD, 'A', {R('X'), I(kTwo)}}, {IFMUL, 'O', {R('A'), R('Y')}}}, {}},
        {"sum_by_immediate_strict",
         {{IFADD, 'A', {R('X'), I(kTwo)}}, {IFMUL, 'O', {R('A'), I(kThree)}}},
         {},
         {},
         UF2_STRICT_FPMATH},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

TEST_F(FloatCombineTest, ConstantsFoldThroughChains)
{
    // The surviving instruction carries the merged constant: x + 1 + 2 becomes x + 3, 2 * x * 3
    // becomes x * 6, and the hardware constants 2 and 8 give 16. In (1 + 2) + 2 the producer has
    // no variable operand to carry over, and the pair is expected to stay.
    const std::vector<Case> asCases = {
        {"plus_one_plus_two",
         {{IFADD, 'A', {R('X'), I(kOne)}}, {IFADD, 'O', {I(kTwo), R('A')}}},
         {IFADD}},
        /* 2 - (x + 1) = (-x) + 1 */
        {"two_minus_sum",
         {{IFADD, 'A', {R('X'), I(kOne)}}, {IFADD, 'O', {I(kTwo), R('A')}}},
         {IFADD},
         {{1, 1, true}}},
        {"times_two_times_three",
         {{IFMUL, 'A', {I(kTwo), R('X')}}, {IFMUL, 'O', {R('A'), I(kThree)}}},
         {IFMUL}},
        /* -(2 * x) * 3: the sign stays with the product */
        {"negated_product_times_three",
         {{IFMUL, 'A', {I(kTwo), R('X')}}, {IFMUL, 'O', {R('A'), I(kThree)}}},
         {IFMUL},
         {{1, 0, true}}},
        /* hardware constants fold like immediates */
        {"hardware_constants",
         {{IFMUL, 'A', {I(0), R('X')}}, {IFMUL, 'O', {R('A'), I(0)}}},
         {IFMUL},
         {},
         0,
         HwConst({{0, 0, 2.0f}, {1, 1, 8.0f}})},
        {"two_constant_sources",
         {{IFADD, 'A', {I(kOne), I(kTwo)}}, {IFADD, 'O', {R('A'), I(kTwo)}}},
         {}},
        {"strict",
         {{IFADD, 'A', {R('X'), I(kOne)}}, {IFADD, 'O', {I(kTwo), R('A')}}},
         {},
         {},
         UF2_STRICT_FPMATH},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

// A minus on a product can move to one factor, as -(x * y) = (-x) * y. An absolute value would be
// needed on both factors, so that pair stays.
TEST_F(FloatCombineTest, NegationsAndScalesMoveIntoTheirNeighbours)
{
    // Sets up instruction 1 as a one-channel pack. Scaling starts switched off, so the
    // multiplication is the only scale before the fold.
    auto Pack = [](uint32_t eFormat, bool bRoundToZero) {
        return [=](COMPILER_STATE *, std::vector<INST *> &a) {
            a[1]->u.psPckTo->eDestFormat = eFormat;
            a[1]->u.psPckTo->uChanCount = 1;
            a[1]->u.psPckTo->bScale = 0;
            a[1]->u.psPckTo->eRoundMode = bRoundToZero ? UF_PCK_ARG3_RND_TO_ZERO : 0;
        };
    };
    // The multiplication goes only if its factor is the channel's largest value: 2^8 - 1 = 255 for
    // U8888, 2^16 - 1 = 65535 for U1616. A factor of 127 keeps it, and so does rounding towards
    // zero, even with 255.
    const std::vector<Case> asCases = {
        {"negated_product",
         {{IFMUL, 'A', {R('X'), R('Y')}}, {IFMOV, 'O', {R('A')}}},
         {IFMUL},
         {{1, 0, true}}},
        {"absolute_product",
         {{IFMUL, 'A', {R('X'), R('Y')}}, {IFMOV, 'O', {R('A')}}},
         {},
         {{1, 0, true, true}}},
        {"times_255_packed",
         {{IFMUL, 'A', {R('X'), I(F(255.0f))}}, {IPCK, 'O', {R('A')}}},
         {IPCK},
         {},
         0,
         Pack(UF_PCK_FORMAT_U8888, false)},
        {"times_65535_packed",
         {{IFMUL, 'A', {I(F(65535.0f)), R('X')}}, {IPCK, 'O', {R('A')}}},
         {IPCK},
         {},
         0,
         Pack(UF_PCK_FORMAT_U1616, false)},
        {"rounding_towards_zero",
         {{IFMUL, 'A', {R('X'), I(F(255.0f))}}, {IPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Pack(UF_PCK_FORMAT_U8888, true)},
        {"times_the_wrong_maximum",
         {{IFMUL, 'A', {R('X'), I(F(127.0f))}}, {IPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Pack(UF_PCK_FORMAT_U8888, false)},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* Rewrites that keep both instructions: x * p + x * q, (x0 * x1 + c) + y, two multiply-adds by
 * powers of two. */
TEST_F(FloatCombineTest, MultiplyAddsReassociate)
{
    // Opcodes are in block order: X * Z + X * Y becomes the add Y + Z, then the multiplication by
    // X. (X * Y + 3) + Z adds 3 + Z first. Signs must agree: -(X * Y + 3) - Z folds because one
    // minus covers both terms, while (X * Y + 3) - Z stays. For two powers of two, their product
    // must itself be a hardware constant; 2 * 0.5 = 1 leaves x + z, and the multiply-add then adds
    // y * 0.5.
    const std::vector<Case> asCases = {
        {"shared_multiplicand_of_a_product",
         {{IFMUL, 'A', {R('X'), R('Y')}}, {IFMAD, 'O', {R('X'), R('Z'), R('A')}}},
         {IFADD, IFMUL}},
        {"shared_multiplicand_of_a_mad",
         {{IFMAD, 'A', {R('Y'), R('X'), I(kThree)}}, {IFMAD, 'O', {R('Z'), R('Y'), R('A')}}},
         {IFADD, IFMAD}},
        {"multiplicand_read_negated_once",
         {{IFMUL, 'A', {R('X'), R('Y')}}, {IFMAD, 'O', {R('X'), R('Z'), R('A')}}},
         {},
         {{1, 0, true}}},
        {"mad_plus_y",
         {{IFMAD, 'A', {R('X'), R('Y'), I(kThree)}}, {IFADD, 'O', {R('A'), R('Z')}}},
         {IFADD, IFMAD}},
        {"minus_mad_minus_y",
         {{IFMAD, 'A', {R('X'), R('Y'), I(kThree)}}, {IFADD, 'O', {R('Z'), R('A')}}},
         {IFADD, IFMAD},
         {{1, 0, true}, {1, 1, true}}},
        {"mad_minus_y",
         {{IFMAD, 'A', {R('X'), R('Y'), I(kThree)}}, {IFADD, 'O', {R('A'), R('Z')}}},
         {},
         {{1, 1, true}}},
        /* (x * 2 + y) * 8 + z = x * 16 + (y * 8 + z) */
        {"powers_of_two",
         {{IFMAD, 'A', {R('X'), I(0), R('Y')}}, {IFMAD, 'O', {I(0), R('A'), R('Z')}}},
         {IFMAD, IFMAD},
         {},
         0,
         HwConst({{0, 1, 2.0f}, {1, 0, 8.0f}})},
        /* x * 1.0 + z is simplified */
        {"powers_of_two_giving_one",
         {{IFMAD, 'A', {R('X'), I(0), R('Y')}}, {IFMAD, 'O', {I(0), R('A'), R('Z')}}},
         {IFADD, IFMAD},
         {},
         0,
         HwConst({{0, 1, 2.0f}, {1, 0, 0.5f}})},
        {"product_not_among_the_constants",
         {{IFMAD, 'A', {R('X'), I(0), R('Y')}}, {IFMAD, 'O', {I(0), R('A'), R('Z')}}},
         {},
         {},
         0,
         HwConst({{0, 1, 2.0f}, {1, 0, 2.0f}})},
        {"three_is_no_power_of_two",
         {{IFMAD, 'A', {R('X'), I(0), R('Y')}}, {IFMAD, 'O', {I(0), R('A'), R('Z')}}},
         {},
         {},
         0,
         HwConst({{0, 1, 3.0f}, {1, 0, 0.5f}})},
        {"a_power_of_two_read_negated",
         {{IFMAD, 'A', {R('X'), I(0), R('Y')}}, {IFMAD, 'O', {I(0), R('A'), R('Z')}}},
         {},
         {{1, 0, true}},
         0,
         HwConst({{0, 1, 2.0f}, {1, 0, 8.0f}})},
        {"strict",
         {{IFMAD, 'A', {R('X'), R('Y'), I(kThree)}}, {IFADD, 'O', {R('A'), R('Z')}}},
         {},
         {},
         UF2_STRICT_FPMATH},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

} // namespace
