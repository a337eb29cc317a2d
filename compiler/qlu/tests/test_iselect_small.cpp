/*
 * The small combining patterns: each case is a producer and its user offered
 * as a pair, run before and after on seeded inputs (combine_lines.h says
 * which), with the opcodes the block holds afterwards, or the note that
 * nothing may change.
 */
#include "combine_lines.h"
#include "compiler_state.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "opt/iselect.h"

namespace {

using namespace combine_lines;

// Runs a table of two-line patterns through the pair check of the base fixture. A case lists its
// instructions, the opcodes expected afterwards, source modifiers and a setup for what a line
// cannot express, such as pack parameters or flags. An empty opcode list means the pair must be
// left alone, so most folding cases have neighbours that differ in one detail and must not fold.
class SmallCombineTest : public PairCombineTest {
protected:
    void CheckAll(const std::vector<PairCase> &asCases, bool bFloat)
    {
        // Set before the first Check and shared by the whole table, so float and integer cases
        // cannot be mixed in one call.
        bFloatInputs = bFloat;
        for (const PairCase &sCase : asCases)
            Check(sCase);
    }
};

using Setup = std::function<void(COMPILER_STATE *, std::vector<INST *> &)>;

// Returns a setup that turns on the floor modifier of source uSrc in line uInst, counted from 0.
// The captures are by value because the closure runs after this function has returned and its
// parameters are gone.
Setup Floor(uint32_t uInst, uint32_t uSrc)
{
    return [=](COMPILER_STATE *psState, std::vector<INST *> &a) {
        SetSourceFloor(psState, a[uInst], uSrc, true);
    };
}

/* The pack (line uInst) to a format, one channel, scaled or not, rounded to nearest. */
Setup Pack(uint32_t uInst, uint32_t eFormat, bool bScale, Setup fnMore = nullptr)
{
    return [=](COMPILER_STATE *psState, std::vector<INST *> &a) {
        PCKTO_PARAMS *p = a[uInst]->u.psPckTo;
        p->eDestFormat = eFormat;
        p->uChanCount = 1;
        p->bScale = bScale;
        p->eRoundMode = 0;
        // Runs last so that a case can overwrite the defaults stored above, as the truncating pack
        // does with eRoundMode. An empty fnMore is skipped, since calling an empty std::function
        // throws.
        if (fnMore)
            fnMore(psState, a);
    };
}

// Line uInst must be an unpack: its psUnpck parameters are written without looking at the opcode.
// The component selects which part of the source word is read, so the expected folds depend on it
// together with the format.
Setup Unpack(uint32_t uInst, uint32_t eFormat, uint32_t uComponent, bool bScale = false)
{
    return [=](COMPILER_STATE *, std::vector<INST *> &a) {
        UNPCK_PARAMS *p = a[uInst]->u.psUnpck;
        p->eSrcFormat = eFormat;
        p->uComponent = uComponent;
        p->bScale = bScale;
        p->bRoundToZero = 0;
    };
}

// Marks one line as precise. The tables put it on the producer of a pair that folds without it, to
// show that the flag alone blocks the fold.
Setup Precise(uint32_t uInst)
{
    return [=](COMPILER_STATE *, std::vector<INST *> &a) {
        SetBit(a[uInst]->auFlag, INST_PRECISE, true);
    };
}

// Two near misses guard the folds here. An absolute value cannot be moved onto the sources of a
// mad, while a negation can: -(2 * 3 + 4) equals (-2) * 3 + (-4). A lower bound of 0.5 is no
// saturation either: 0.2 gives 0.5 through the pair but 0.2 through a clamp to 0..1.
TEST_F(SmallCombineTest, FloatPairsBecomeOneInstruction)
{
    // A is floor(X), and the modifier negates source 1 of the addition, so O is X - floor(X). With
    // X = 2.75 that is 2.75 - 2 = 0.75, the fraction.
    const PairCase sFloorSub = {"floor_subtract",
                                {{IFMOV, 'A', {R('X')}}, {IFADD, 'O', {R('X'), R('A')}}},
                                {IFFRC},
                                {{1, 1, true}},
                                0,
                                Floor(0, 0)};
    // Every source is negated, which gives -X - floor(-X). For X = 2.25 that is -2.25 + 3 = 0.75,
    // while the fraction of X itself is 0.25, so a fold that ignored the signs would change the
    // result.
    PairCase sFloorOfNegated = sFloorSub;
    sFloorOfNegated.pszName = "floor_of_a_negated_value";
    sFloorOfNegated.aeAfter = {};
    sFloorOfNegated.asMods = {{0, 0, true}, {1, 0, true}, {1, 1, true}};
    // Without the negation the pair computes X + floor(X), 4.75 for 2.75, which is no fraction.
    PairCase sFloorAdded = sFloorSub;
    sFloorAdded.pszName = "floor_added";
    sFloorAdded.aeAfter = {};
    sFloorAdded.asMods = {};
    const std::vector<PairCase> asCases = {
        sFloorSub,
        sFloorOfNegated,
        sFloorAdded,
        {"compare_then_select",
         {{IFCOMP, 'p', {R('X'), R('Y')}, TEST_TYPE_GT},
          {IMOVC_PRED, 'O', {R('p'), R('Z'), I(F(2.0f))}}},
         {IMOVC}},
        {"negated_mad",
         {{IFMAD, 'A', {R('X'), R('Y'), R('Z')}}, {IFMOV, 'O', {R('A')}}},
         {IFMAD},
         {{1, 0, true}}},
        {"absolute_of_a_mad",
         {{IFMAD, 'A', {R('X'), R('Y'), R('Z')}}, {IFMOV, 'O', {R('A')}}},
         {},
         {{1, 0, false, true}}},
        {"max_then_min_to_saturate",
         {{IFMAX, 'A', {R('X'), I(0)}}, {IFMIN, 'O', {I(F(1.0f)), R('A')}}},
         {IFSAT01}},
        {"min_then_max_to_saturate",
         {{IFMIN, 'A', {I(F(1.0f)), R('X')}}, {IFMAX, 'O', {R('A'), I(0)}}},
         {IFSAT01}},
        /* a NaN gives 1 through min(x, 1) first, 0 through the saturation */
        {"min_then_max_keeping_nans",
         {{IFMIN, 'A', {I(F(1.0f)), R('X')}}, {IFMAX, 'O', {R('A'), I(0)}}},
         {},
         {},
         0,
         Precise(0)},
        {"max_against_a_half",
         {{IFMAX, 'A', {R('X'), I(F(0.5f))}}, {IFMIN, 'O', {I(F(1.0f)), R('A')}}},
         {}},
    };
    CheckAll(asCases, true);
}

/* 1 / rsq(x) is sqrt(x) and 1 / sqrt(x) is rsq(x), to the hardware's approximation. */
TEST_F(SmallCombineTest, ReciprocalsOfRootsBecomeTheOtherRoot)
{
    // Builds the root and its reciprocal as one pair. The blocked variants below reuse it and
    // change a single property, so a failure points at that property.
    auto Case = [](const char *pszName, uint32_t eRoot, std::vector<uint32_t> aeAfter) {
        /* the roots carry their second, unused source */
        PairCase sCase = {
            pszName, {{eRoot, 'A', {R('X'), I(0)}}, {IFRCP, 'O', {R('A'), I(0)}}}, aeAfter};
        // The pair approximates twice and the folded root once, so the two runs need not agree to
        // the last bit.
        sCase.fTolerance = 1e-6f;
        return sCase;
    };
    PairCase sGlsl = Case("reciprocal_of_rsq_under_glsl", IFRSQ, {});
    sGlsl.uFlags = UF_GLSL;
    PairCase sStrict = Case("reciprocal_of_sqrt_strict", IFSQRT, {});
    sStrict.uFlags2 = UF2_STRICT_FPMATH;
    // The reciprocal reads -A: for X = 4 the pair gives -0.5, but a plain rsq would give 0.5.
    PairCase sNegated = Case("negated_reciprocal", IFSQRT, {});
    sNegated.asMods = {{1, 0, true}};
    PairCase sHalf = Case("reciprocal_to_a_half", IFSQRT, {});
    sHalf.fnSetup = [](COMPILER_STATE *, std::vector<INST *> &a) {
        a[1]->u.psAF32->auFormat[1] = 1;
    };
    CheckAll({Case("reciprocal_of_rsq", IFRSQ, {IFSQRT}),
              Case("reciprocal_of_sqrt", IFSQRT, {IFRSQ}), sGlsl, sStrict, sNegated, sHalf},
             true);
}

// A clamp may go only where the pack's own range already covers it. An unscaled U8888 pack stops
// at 255, so 400 ends as 255 with or without a min of 300, but a min of 100 turns 200 into 100 and
// has to stay. Scaling moves the range to 0..1: there a saturation is redundant, whereas before an
// unscaled pack it turns 5 into 1.
TEST_F(SmallCombineTest, PacksTakeClampsAndSaturations)
{
    const std::vector<PairCase> asCases = {
        {"min_above_the_byte_range",
         {{IFMIN, 'A', {R('X'), I(F(300.0f))}}, {IPCK, 'O', {R('A')}}},
         {IPCK},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U8888, false)},
        {"max_below_the_signed_range",
         {{IFMAX, 'A', {I(F(-200.0f)), R('X')}}, {IPCK, 'O', {R('A')}}},
         {IPCK},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_S8888, false)},
        {"min_of_one_before_a_scaling_pack",
         {{IFMIN, 'A', {R('X'), I(F(1.0f))}}, {IPCK, 'O', {R('A')}}},
         {IPCK},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U1616, true)},
        {"min_inside_the_range",
         {{IFMIN, 'A', {R('X'), I(F(100.0f))}}, {IPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U8888, false)},
        {"precise_min_of_an_unclamped_value",
         {{IFMIN, 'A', {R('X'), I(F(300.0f))}}, {IPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U8888, false, Precise(0))},
        {"saturate_before_a_scaling_pack",
         {{IFSAT01, 'A', {R('X')}}, {IPCK, 'O', {R('A')}}},
         {IPCK},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U8888, true)},
        {"saturate_before_a_plain_pack",
         {{IFSAT01, 'A', {R('X')}}, {IPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U8888, false)},
        /* halves of the inputs round away from zero in both forms */
        {"rounding_before_a_byte_pack",
         {{IFROUND, 'A', {R('X')}}, {IPCK, 'O', {R('A')}}},
         {IPCK},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_S8888, false)},
        /* the pack takes over the rounding: its own truncation goes */
        {"rounding_before_a_truncating_half_pack",
         {{IFROUND, 'A', {R('X')}}, {IPCK, 'O', {R('A')}}},
         {IPCK},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U1616, false,
              [](COMPILER_STATE *, std::vector<INST *> &a) {
                  // Applied after Pack has stored its default mode. For 2.6 the pair rounds to 3
                  // and truncation keeps 3; if the fold left truncation on the pack, the result
                  // would be 2.
                  a[1]->u.psPckTo->eRoundMode = UF_PCK_ARG3_RND_TO_ZERO;
              })},
        /* a whole-word pack does not round halves away from zero */
        {"rounding_before_a_word_pack_stays",
         {{IFROUND, 'A', {R('X')}}, {IPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_S32, false)},
        {"rounding_before_a_scaling_pack_stays",
         {{IFROUND, 'A', {R('X')}}, {IPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U8888, true)},
        {"precise_rounding_stays",
         {{IFROUND, 'A', {R('X')}}, {IPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Pack(1, UF_PCK_FORMAT_U8888, false, Precise(0))},
    };
    CheckAll(asCases, true);
}

// The shift joins the other constant: (x << 3) * 5 is x * 40. For the mask opcode, source 0 is the
// number of set bits and source 1 the lowest one, so a mask from bit 4 shifted by 3 starts at bit
// 7. A register shift can serve directly as the start only when the mask began at 0; from bit 4
// the start would be 4 + Y, which needs another addition.
TEST_F(SmallCombineTest, ShiftsAndMasksFold)
{
    // Adding this is subtracting one modulo 2^32, so (1 << 5) - 1 = 31 is a mask of five bits.
    // Subtracting two gives 30, which is not.
    const uint32_t kMinusOne = 0xFFFFFFFFu;
    const std::vector<PairCase> asCases = {
        {"shift_into_a_multiplier",
         {{ISHL, 'A', {R('X'), I(3)}}, {IUMUL32, 'O', {R('A'), I(5)}}},
         {IUMUL32}},
        {"shift_into_a_16_bit_multiplier",
         {{ISHL, 'A', {R('X'), I(4)}}, {IIMUL16, 'O', {I(0x1234), R('A')}}},
         {IIMUL16}},
        {"shift_by_a_register",
         {{ISHL, 'A', {R('X'), R('Y')}}, {IUMUL32, 'O', {R('A'), I(5)}}},
         {}},
        {"one_shifted_minus_one",
         {{ISHL, 'A', {I(1), R('X')}}, {IIADD32, 'O', {R('A'), I(kMinusOne)}}},
         {IOPCODE_140}},
        {"one_shifted_minus_two",
         {{ISHL, 'A', {I(1), R('X')}}, {IIADD32, 'O', {R('A'), I(0xFFFFFFFEu)}}},
         {}},
        {"mask_shifted_by_a_constant",
         {{IOPCODE_140, 'A', {R('X'), I(4)}}, {ISHL, 'O', {R('A'), I(3)}}},
         {IOPCODE_140}},
        {"mask_from_zero_shifted_by_a_register",
         {{IOPCODE_140, 'A', {R('X'), I(0)}}, {ISHL, 'O', {R('A'), R('Y')}}},
         {IOPCODE_140}},
        /* the shifted mask loses its bits; a mask from bit 40 would wrap to bit 8 */
        {"mask_shifted_out",
         {{IOPCODE_140, 'A', {R('X'), I(20)}}, {ISHL, 'O', {R('A'), I(20)}}},
         {}},
        {"mask_from_four_shifted_by_a_register",
         {{IOPCODE_140, 'A', {R('X'), I(4)}}, {ISHL, 'O', {R('A'), R('Y')}}},
         {}},
        /* the top bits of (x * 8) >> 3 are not those of x: a plain reader keeps the pair */
        {"multiply_then_shift_right",
         {{IUMUL32, 'A', {R('X'), I(8)}}, {ISHR, 'O', {R('A'), I(3)}}},
         {}},
    };
    CheckAll(asCases, false);
}

// A mask can go when it clears only bits the user never reads: 0xFFFF covers all of the low half,
// 0xFF loses bits 8 to 15 of it. A sign-extending shift can go when it lines up with a component:
// shifting by 16 and reading the low half is reading the high half directly. A shift by 12 would
// need bits 12 to 27, which straddle both halves.
TEST_F(SmallCombineTest, UnpacksAndElementMovesTakeMasksAndSignExtensions)
{
    // Replaces byte 0 and keeps the other three from A. Clearing byte 0 of A is therefore
    // invisible, while 0xFF00FF00 also clears byte 2, which survives into the result.
    auto ElemMove = [](COMPILER_STATE *, std::vector<INST *> &a) {
        a[1]->u.psElemMov->uElemStartInBytes = 0;
        a[1]->u.psElemMov->uElemSizeInBytes = 1;
    };
    const std::vector<PairCase> asCases = {
        {"mask_of_the_unpacked_half",
         {{IAND, 'A', {R('X'), I(0xFFFF)}}, {IUNPCK, 'O', {R('A')}}},
         {IUNPCK},
         {},
         0,
         Unpack(1, UF_PCK_FORMAT_U1616, 0)},
        {"mask_of_the_unpacked_high_byte",
         {{IAND, 'A', {I(0xFF000000u), R('X')}}, {IUNPCK, 'O', {R('A')}}},
         {IUNPCK},
         {},
         0,
         Unpack(1, UF_PCK_FORMAT_S8888, 3)},
        {"mask_narrower_than_the_unpack",
         {{IAND, 'A', {R('X'), I(0xFF)}}, {IUNPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Unpack(1, UF_PCK_FORMAT_U1616, 0)},
        {"mask_of_the_kept_bytes",
         {{IAND, 'A', {R('X'), I(0xFFFFFF00u)}}, {IELEMMOV, 'O', {R('Y'), R('A')}}},
         {IELEMMOV},
         {},
         0,
         ElemMove},
        {"mask_clearing_a_kept_byte",
         {{IAND, 'A', {R('X'), I(0xFF00FF00u)}}, {IELEMMOV, 'O', {R('Y'), R('A')}}},
         {},
         {},
         0,
         ElemMove},
        {"high_half_sign_extended",
         {{IASR, 'A', {R('X'), I(16)}}, {IUNPCK, 'O', {R('A')}}},
         {IUNPCK},
         {},
         0,
         Unpack(1, UF_PCK_FORMAT_S1616, 0)},
        {"top_byte_sign_extended",
         {{IASR, 'A', {R('X'), I(24)}}, {IUNPCK, 'O', {R('A')}}},
         {IUNPCK},
         {},
         0,
         Unpack(1, UF_PCK_FORMAT_S32, 0)},
        {"second_byte_of_a_half",
         {{IASR16, 'A', {R('X'), I(8)}}, {IUNPCK, 'O', {R('A')}}},
         {IUNPCK},
         {},
         0,
         Unpack(1, UF_PCK_FORMAT_S32, 0)},
        {"low_byte_sign_extended",
         {{IASRMLB, 'A', {R('X'), I(7), I(0)}}, {IUNPCK, 'O', {R('A')}}},
         {IUNPCK},
         {},
         0,
         Unpack(1, UF_PCK_FORMAT_S1616, 0)},
        {"shift_by_twelve",
         {{IASR, 'A', {R('X'), I(12)}}, {IUNPCK, 'O', {R('A')}}},
         {},
         {},
         0,
         Unpack(1, UF_PCK_FORMAT_S1616, 0)},
    };
    CheckAll(asCases, false);
}

// Operand widths have to agree: the 16-bit product feeding an 8-bit addition stays a pair. The
// subtraction case negates the product, so the multiply-add has to carry that sign to give Z - X *
// Y.
TEST_F(SmallCombineTest, IntegerPairsBecomeOneInstruction)
{
    const std::vector<PairCase> asCases = {
        {"narrow_compare_then_select",
         {{IICOMP16, 'p', {R('X'), R('Y')}, TEST_TYPE_LT},
          {IMOVC_PRED, 'O', {R('p'), R('X'), R('Y')}}},
         {IMOVC_I16}},
        {"byte_multiply_then_add",
         {{IUMUL8, 'A', {R('X'), R('Y')}}, {IUADD8, 'O', {R('Z'), R('A')}}},
         {IUMAD8}},
        {"half_multiply_then_subtract",
         {{IIMUL16, 'A', {R('X'), R('Y')}}, {IIADD16, 'O', {R('Z'), R('A')}}},
         {IIMAD16},
         {{1, 1, true}}},
        {"multiply_and_add_of_two_types",
         {{IUMUL16, 'A', {R('X'), R('Y')}}, {IUADD8, 'O', {R('Z'), R('A')}}},
         {}},
    };
    CheckAll(asCases, false);
}

// The middle line yields 3 or 7, so a test against a constant can be worked out for both values
// beforehand. Below 5 holds for 3 and not for 7, so the user can follow p; above 5 is the reverse,
// so it follows p inverted; below 100 holds for both, and the choice drops out. A comparison with
// a register has no such answer and stays.
TEST_F(SmallCombineTest, ChoicesOfConstantsTestedByTheirUser)
{
    const Line kTest = {IICOMP32, 'p', {R('X'), R('Y')}, TEST_TYPE_LT};
    const Line kChoice = {IMOVC_PRED, 'A', {R('p'), I(3), I(7)}};
    // Turns the predicate q into 1 or 0 in O, giving the cases that end in a predicate a value to
    // compare. It accounts for the trailing IMOVC_PRED in their expected opcodes.
    const Line kAsValue = {IMOVC_PRED, 'O', {R('q'), I(1), I(0)}};
    auto Case = [&](const char *pszName, Line sUser, std::vector<uint32_t> aeAfter,
                    bool bPredicate) {
        PairCase sCase = {pszName, {kTest, kChoice, sUser}, aeAfter};
        if (bPredicate)
            sCase.asProgram.push_back(kAsValue);
        sCase.uFirst = 1;
        return sCase;
    };
    const std::vector<PairCase> asCases = {
        Case("select_decided_by_the_choice",
             {IMOVC_I32, 'O', {R('A'), I(5), R('X'), R('Y')}, TEST_TYPE_LT}, {IICOMP32, IMOVC_PRED},
             false),
        Case("select_inverted_by_the_choice",
             {IMOVC_U32, 'O', {R('A'), I(5), R('X'), R('Y')}, TEST_TYPE_GT}, {IICOMP32, IMOVC_PRED},
             false),
        Case("select_the_same_either_way",
             {IMOVC_I32, 'O', {R('A'), I(100), R('X'), R('Y')}, TEST_TYPE_LT}, {IICOMP32, IMOV},
             false),
        Case("mask_of_the_choice", {IICOMPMASK32, 'O', {R('A'), I(3)}, TEST_TYPE_EQ},
             {IICOMP32, IMOVC_PRED}, false),
        Case("mask_the_same_either_way", {IUCOMPMASK32, 'O', {I(2), R('A')}, TEST_TYPE_LT},
             {IICOMP32, IMOV}, false),
        Case("predicate_following_the_choice", {IUCOMP32, 'q', {R('A'), I(5)}, TEST_TYPE_LT},
             {IICOMP32, IMOVPRED, IMOVC_PRED}, true),
        Case("predicate_against_the_choice", {IUCOMP32, 'q', {R('A'), I(5)}, TEST_TYPE_GT},
             {IICOMP32, IMOVPRED, IMOVC_PRED}, true),
        Case("predicate_the_same_either_way", {IICOMP32, 'q', {R('A'), I(0)}, TEST_TYPE_GT},
             {IICOMP32, IMOVPRED, IMOVC_PRED}, true),
        Case("choice_compared_with_a_register", {IICOMP32, 'q', {R('A'), R('X')}, TEST_TYPE_GT}, {},
             true),
    };
    CheckAll(asCases, false);
}

TEST_F(SmallCombineTest, ImmediateWideAdditionsChain)
{
    /* (X, Y) + i1 into (A, B), + i2 into (C, D); the value is C ^ D. */
    auto Chain = [this](const char *pszName, uint32_t eOpcode, uint32_t uFirst, uint32_t uSecond,
                        bool bFolds) {
        // The exclusive or reads both halves of the second sum, so an error in either half alone
        // changes O.
        PairCase sCase = {pszName,
                          {{eOpcode, 'A', {R('X'), R('Y'), I(uFirst)}},
                           {eOpcode, 'C', {R('A'), R('B'), I(uSecond)}},
                           {IXOR, 'O', {R('C'), R('D')}}},
                          bFolds ? std::vector<uint32_t>{eOpcode, IXOR} : std::vector<uint32_t>{}};
        sCase.fnSetup = [this](COMPILER_STATE *psState, std::vector<INST *> &a) {
            for (uint32_t u = 0; u < 2; u++) {
                ARG sHigh = RegOf(u == 0 ? 'B' : 'D');
                // The count has to grow first, as destination 1 does not exist until then.
                SetDestCount(psState, a[u], 2);
                SetDestFromArg(psState, a[u], 1, &sHigh);
            }
        };
        return sCase;
    };
    // The immediates may be merged only if their sum still fits the 32-bit immediate as the opcode
    // reads it. Unsigned, 0x80000000 + 0x7FFFFFFF is 0xFFFFFFFF and fits, but 0xFFFFFFF0 + 0x20
    // needs a 33rd bit. Signed, -5 + 0x7FFFFFFF is 0x7FFFFFFA and fits, but 0x7FFFFFF0 + 0x20
    // would be read as a negative number, and -1 added to the lowest value falls below the range.
    const std::vector<PairCase> asCases = {
        Chain("unsigned_sum_fits", IUADD6432, 0x80000000u, 0x7FFFFFFFu, true),
        Chain("unsigned_sum_too_wide", IUADD6432, 0xFFFFFFF0u, 0x20, false),
        Chain("signed_sum_fits", ISADD6432, (uint32_t)-5, 0x7FFFFFFFu, true),
        Chain("signed_sum_too_wide", ISADD6432, 0x7FFFFFF0u, 0x20, false),
        Chain("signed_sum_too_low", ISADD6432, 0x80000000u, (uint32_t)-1, false),
    };
    CheckAll(asCases, false);
}

} // namespace

namespace {

/* (x * m) >> s read only as the index of a 64-element array, whose top bits nobody reads. */
class MultiplyShiftIndexTest : public combine_lines::LineProgramTest {};

// The product wraps at 32 bits, so (x * 24) >> 3 and x * 3 can differ only in their top three
// bits. An index into 64 elements needs just six, which makes legal here the fold that the plain
// reader in ShiftsAndMasksFold forbids.
TEST_F(MultiplyShiftIndexTest, TheShiftDividesTheMultiplier)
{
    // Divided by 8 these give 3, a smaller multiplication; 1, a plain move; and no whole number.
    // For 12 and x = 5 the pair gives 60 >> 3 = 7, while a multiplier cut down to 1 would give 5.
    for (uint32_t uMul : {24u, 8u, 12u}) {
        // Each multiplier starts from an empty block, because the checks below take the block's
        // first instruction to be the folded one.
        Clear();
        uint32_t uArray = 0;
        Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 64); });
        ARG sX = Temp(), sT = Temp(), sIdx = Temp(), sDest = Temp();
        ARG sElement = Reg(QLU_REGTYPE_REGARRAY, uArray);
        INST *psMul = Op(IUMUL32, sT, {sX, Imm(uMul)});
        INST *psShr = Op(ISHR, sIdx, {sT, Imm(3)});
        INST *psLoad = Op(IIDXLOAD, sDest, {sElement, sIdx});
        Output(sDest);
        bool bChanged = false;
        Do([&] { bChanged = TryCombineInstPair(psState, nullptr, psMul, psShr); });
        SCOPED_TRACE(uMul);
        /* 12 is no multiple of 8: the low bits of the product reach the index */
        ASSERT_EQ(bChanged, uMul != 12);
        if (uMul == 12)
            continue;
        // The load must follow directly, which shows that one instruction has replaced the pair.
        // That instruction writes the shift's destination, since the load still reads its index
        // from there.
        INST *psFirst = GetFirstInst(psBlock);
        EXPECT_EQ(GetNextInst(psFirst), psLoad);
        EXPECT_TRUE(EqualArgs(&psFirst->asDest[0], &sIdx));
        if (uMul == 24) {
            EXPECT_EQ(psFirst->eOpcode, IUMUL32);
            EXPECT_EQ(psFirst->asArg[1].uNumber, 3u);
        } else {
            EXPECT_EQ(psFirst->eOpcode, IMOV);
            EXPECT_TRUE(EqualArgs(&psFirst->asArg[0], &sX));
        }
    }
}

} // namespace
