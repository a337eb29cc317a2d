/*
 * Bit-mask and shift combining: each case is a small program whose pair is
 * offered to the combiner and run before and after on seeded random and
 * edge inputs; the cases that must stay say so.
 */
#include <cstring>
#include <map>
#include <random>

#include "combine_lines.h"
#include "opt/inthw.h"
#include "opt/iselect.h"
#include "ssa_block_fixture.h"

namespace {

/* X and Y are the inputs. */
using namespace combine_lines;

// One row of a test table. uFirst and uSecond index asProgram, and Check creates one instruction
// per line, so the same indices pick the instructions. In a row that combines, uSecond has to be
// the last line, because the rewritten first instruction is expected to own the program's output.
struct Case {
    const char *pszName;
    // Lines name registers by letter: the same letter is the same register, and a new letter gets
    // a fresh temporary. The last line's destination is the result, so a program can't be empty.
    std::vector<Line> asProgram;
    /* The pair offered: the lines of psInst and psNextInst. */
    uint32_t uFirst, uSecond;
    // False means the combiner must decline and leave the program computing what it did before;
    // Check compares the values in both cases.
    bool bCombines;
    /* What the first line becomes, when it combines. */
    uint32_t eNewOpcode = 0;
    // The immediates of the rewritten instruction in argument order, with register arguments
    // skipped. A move from a register therefore expects an empty list.
    std::vector<uint32_t> auNewImms = {};
    /* The element an IPCKF16F32 of the program writes. */
    uint32_t uPackElem = 0;
};

class MaskCombineTest : public SsaBlockTest {
protected:
    // A fixed seed, and a new fixture object for each test, give a test the same inputs on every
    // run, whichever other tests run with it.
    std::mt19937 rng{106};

    /* Builds the program, combines the pair and compares the last line's value. */
    void Check(const Case &sCase)
    {
        // All rows of a table go through the same assertions, so the row's name has to be attached
        // to a failure.
        SCOPED_TRACE(sCase.pszName);
        // The rows of a table share one fixture, so the previous row's program must go before this
        // one's registers and instructions are made.
        Clear();
        std::map<char, ARG> mRegs;
        // Gives a letter its register, creating it on first use. The result is a copy, so later
        // insertions into the map don't affect operands already built.
        auto RegOf = [&](char c) {
            if (mRegs.count(c) == 0)
                mRegs[c] = Temp();
            return mRegs[c];
        };
        // Both inputs exist even when the program reads one of them, because the input lists below
        // look up both letters. Without this the lookup would insert an empty ARG as a register.
        RegOf('X');
        RegOf('Y');
        std::vector<INST *> apsInsts;
        for (const Line &sLine : sCase.asProgram) {
            std::vector<ARG> asSrcs;
            // A zero cReg marks an immediate operand; any other value is a register letter.
            for (const Src &sSrc : sLine.asSrcs)
                asSrcs.push_back(sSrc.cReg != 0 ? RegOf(sSrc.cReg) : Imm(sSrc.uImm));
            apsInsts.push_back(Op(sLine.eOpcode, RegOf(sLine.cDest), asSrcs));
            // The element field belongs to the pack's own parameters, so it is set for that opcode
            // alone. Each pack in a program gets the same element.
            if (sLine.eOpcode == IPCKF16F32)
                apsInsts.back()->u.psPckMask->uDestElem = sCase.uPackElem;
        }
        ARG sOut = RegOf(sCase.asProgram.back().cDest);
        Output(sOut);

        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        // Zero, one, all ones, the sign bit alone, the largest positive number and two patterns
        // around bits 7 to 15. Y gets the complement, so the two inputs differ in every bit.
        const uint32_t auEdge[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x8000u, 0xFF80u};
        /* A packed value must be one the evaluator's half conversion holds. */
        const float afHalves[] = {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 0.000061035156f, 1000.0f};
        // One pack anywhere in the program changes how X is chosen for all of its inputs.
        bool bPacks = false;
        for (const Line &sLine : sCase.asProgram)
            bPacks = bPacks || sLine.eOpcode == IPCKF16F32;
        // Turns raw bits into the bits of one of the seven floats when the program packs:
        // 0x80000000 % 7 is 2, which picks 1.0f. Y is not converted, so a program has to pack X
        // and may use Y as a merge value or an ordinary operand.
        auto XValue = [&](uint32_t uBits) {
            float fHalf = afHalves[uBits % 7];
            uint32_t uHalf;
            std::memcpy(&uHalf, &fHalf, sizeof(uHalf));
            return bPacks ? uHalf : uBits;
        };
        for (uint32_t uEdge : auEdge)
            aasInputs.push_back({{mRegs['X'], XValue(uEdge)}, {mRegs['Y'], ~uEdge}});
        // Braced lists evaluate left to right, so X draws from the generator before Y and the
        // sequence stays reproducible. With the seven edges this makes 47 inputs.
        for (int i = 0; i < 40; i++)
            aasInputs.push_back(
                {{mRegs['X'], XValue((uint32_t)rng())}, {mRegs['Y'], (uint32_t)rng()}});
        // The reference values must be taken now: the combiner edits the instructions in place,
        // and the old program can't be run afterwards.
        std::vector<uint32_t> auBefore;
        for (const auto &asIn : aasInputs)
            auBefore.push_back(Run(asIn, sOut));

        INST *psFirst = apsInsts[sCase.uFirst];
        bool bCombined = false;
        Do([&] {
            bCombined = TryCombineInstPair(psState, nullptr, psFirst, apsInsts[sCase.uSecond]);
        });
        // A failure here leaves Check but not the test that called it, so the remaining rows still
        // run.
        ASSERT_EQ(bCombined, sCase.bCombines);
        if (bCombined) {
            // The pair collapses into its first instruction, which changes opcode and operands and
            // takes over the second one's destination. Readers of the result then need no change.
            EXPECT_EQ(psFirst->eOpcode, sCase.eNewOpcode);
            std::vector<uint32_t> auImms;
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psFirst); uArg++) {
                if (psFirst->asArg[uArg].uType == QLU_REGTYPE_IMMEDIATE)
                    auImms.push_back(psFirst->asArg[uArg].uNumber);
            }
            EXPECT_EQ(auImms, sCase.auNewImms);
            EXPECT_TRUE(EqualArgs(&psFirst->asDest[0], &sOut));
        }
        // Runs for declined pairs too, which catches a combiner that returns false after it has
        // already altered something.
        for (size_t u = 0; u < aasInputs.size(); u++)
            EXPECT_EQ(Run(aasInputs[u], sOut), auBefore[u]) << "input " << u;
    }
};

// Two equal logic operations with immediates become one with the constants joined by that
// operation: 0xF0F0 AND 0x3C3C is 0x3030, 0x100 OR 0x3 is 0x103, 0xFF XOR 0x0F is 0xF0. The
// immediate may stand on either side. A register operand, mixed opcodes or a second read of the
// intermediate value block the fold.
TEST_F(MaskCombineTest, LogicImmediatesFold)
{
    const std::vector<Case> asCases = {
        {"and_and",
         {{IAND, 'A', {R('X'), I(0xF0F0)}}, {IAND, 'B', {I(0x3C3C), R('A')}}},
         0,
         1,
         true,
         IAND,
         {0x3030}},
        {"or_or",
         {{IOR, 'A', {I(0x100), R('X')}}, {IOR, 'B', {R('A'), I(0x3)}}},
         0,
         1,
         true,
         IOR,
         {0x103}},
        {"xor_xor",
         {{IXOR, 'A', {R('X'), I(0xFF)}}, {IXOR, 'B', {R('A'), I(0x0F)}}},
         0,
         1,
         true,
         IXOR,
         {0xF0}},
        {"and_or_mixed",
         {{IAND, 'A', {R('X'), I(0xFF)}}, {IOR, 'B', {R('A'), I(0x1)}}},
         0,
         1,
         false},
        {"register_second",
         {{IOR, 'A', {R('X'), I(1)}}, {IOR, 'B', {R('A'), R('Y')}}},
         0,
         1,
         false},
        {"used_twice", {{IXOR, 'A', {R('X'), I(1)}}, {IXOR, 'B', {R('A'), R('A')}}}, 0, 1, false},
        /* (x AND a) OR (x AND b) */
        {"and_or_and",
         {{IAND, 'C', {R('X'), I(0xF0)}},
          {IAND, 'A', {I(0x0F), R('X')}},
          {IOR, 'B', {R('A'), R('C')}}},
         1,
         2,
         true,
         IAND,
         {0xFF}},
        {"and_or_and_all_ones",
         {{IAND, 'C', {R('X'), I(0xFFFF0000u)}},
          {IAND, 'A', {I(0x0000FFFFu), R('X')}},
          {IOR, 'B', {R('C'), R('A')}}},
         1,
         2,
         true,
         IMOV,
         {}},
        {"and_or_and_other_register",
         {{IAND, 'C', {R('Y'), I(0xF0)}},
          {IAND, 'A', {R('X'), I(0x0F)}},
          {IOR, 'B', {R('A'), R('C')}}},
         1,
         2,
         false},
        /* ((y >> s) AND m) << s */
        {"and_shr",
         {{ISHR, 'A', {R('X'), I(8)}}, {IAND, 'C', {R('A'), I(0xFF)}}, {ISHL, 'B', {R('C'), I(8)}}},
         1,
         2,
         true,
         IAND,
         {0xFF00}},
        {"and_shr_high_bits_lost",
         {{ISHR, 'A', {R('X'), I(4)}},
          {IAND, 'C', {I(0xFFFFFFFFu), R('A')}},
          {ISHL, 'B', {R('C'), I(4)}}},
         1,
         2,
         true,
         IAND,
         {0xFFFFFFF0u}},
        {"and_shr_other_amount",
         {{ISHR, 'A', {R('X'), I(8)}}, {IAND, 'C', {R('A'), I(0xFF)}}, {ISHL, 'B', {R('C'), I(4)}}},
         1,
         2,
         false},
        {"and_asr_not_shr",
         {{IASR, 'A', {R('X'), I(8)}}, {IAND, 'C', {R('A'), I(0xFF)}}, {ISHL, 'B', {R('C'), I(8)}}},
         1,
         2,
         false},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

// Counts of equal shifts add. Logical shifts reaching 32 leave nothing, so 20 + 12 becomes a move
// of zero. Arithmetic shifts keep the sign instead, so they fold up to 31 (20 + 11) and stay at
// 32. IASR16 has the same limit at 15: 7 + 8 folds, 8 + 8 stays. Counts wrap before they are
// added: 33 and 34 count as 1 and 2, giving 3.
TEST_F(MaskCombineTest, ShiftsAddUpOrBecomeSignExtensions)
{
    // For IASRMLB the second immediate takes the added count, 3 + 4 = 7, and the row where 3 + 9
    // passes the first immediate, 11, stays. A left shift by L followed by an arithmetic right
    // shift by R gives the immediates 31 - L and R - L: 5 and 9 become 26 and 4. With L = 16 it is
    // IASR16 by R - 16, so 20 becomes 4. R below L would leave a net left shift, and that pair
    // stays.
    const std::vector<Case> asCases = {
        {"shl_shl",
         {{ISHL, 'A', {R('X'), I(3)}}, {ISHL, 'B', {R('A'), I(5)}}},
         0,
         1,
         true,
         ISHL,
         {8}},
        {"shl_shl_to_zero",
         {{ISHL, 'A', {R('X'), I(20)}}, {ISHL, 'B', {R('A'), I(12)}}},
         0,
         1,
         true,
         IMOV,
         {0}},
        {"shr_shr_to_zero",
         {{ISHR, 'A', {R('X'), I(31)}}, {ISHR, 'B', {R('A'), I(1)}}},
         0,
         1,
         true,
         IMOV,
         {0}},
        /* only the low five bits of a shift count */
        {"shr_shr_wrapped",
         {{ISHR, 'A', {R('X'), I(33)}}, {ISHR, 'B', {R('A'), I(34)}}},
         0,
         1,
         true,
         ISHR,
         {3}},
        {"asr_asr",
         {{IASR, 'A', {R('X'), I(20)}}, {IASR, 'B', {R('A'), I(11)}}},
         0,
         1,
         true,
         IASR,
         {31}},
        {"asr_asr_too_far",
         {{IASR, 'A', {R('X'), I(20)}}, {IASR, 'B', {R('A'), I(12)}}},
         0,
         1,
         false},
        {"asr16_asr16",
         {{IASR16, 'A', {R('X'), I(7)}}, {IASR16, 'B', {R('A'), I(8)}}},
         0,
         1,
         true,
         IASR16,
         {15}},
        {"asr16_asr16_too_far",
         {{IASR16, 'A', {R('X'), I(8)}}, {IASR16, 'B', {R('A'), I(8)}}},
         0,
         1,
         false},
        {"asrmlb_asr",
         {{IASRMLB, 'A', {R('X'), I(11), I(3)}}, {IASR, 'B', {R('A'), I(4)}}},
         0,
         1,
         true,
         IASRMLB,
         {11, 7}},
        {"asrmlb_asr_too_far",
         {{IASRMLB, 'A', {R('X'), I(11), I(3)}}, {IASR, 'B', {R('A'), I(9)}}},
         0,
         1,
         false},
        {"shl_shr_mixed", {{ISHL, 'A', {R('X'), I(3)}}, {ISHR, 'B', {R('A'), I(3)}}}, 0, 1, false},
        {"shl_register", {{ISHL, 'A', {R('X'), R('Y')}}, {ISHL, 'B', {R('A'), I(3)}}}, 0, 1, false},
        {"shift_amount_is_the_value",
         {{ISHL, 'A', {R('X'), I(3)}}, {ISHL, 'B', {R('Y'), R('A')}}},
         0,
         1,
         false},
        /* ISHL then IASR */
        {"shl_asr_byte",
         {{ISHL, 'A', {R('X'), I(24)}}, {IASR, 'B', {R('A'), I(24)}}},
         0,
         1,
         true,
         IASRMLB,
         {7, 0}},
        {"shl_asr_half",
         {{ISHL, 'A', {R('X'), I(16)}}, {IASR, 'B', {R('A'), I(20)}}},
         0,
         1,
         true,
         IASR16,
         {4}},
        {"shl_asr_field",
         {{ISHL, 'A', {R('X'), I(5)}}, {IASR, 'B', {R('A'), I(9)}}},
         0,
         1,
         true,
         IASRMLB,
         {26, 4}},
        {"shl_asr_less", {{ISHL, 'A', {R('X'), I(8)}}, {IASR, 'B', {R('A'), I(4)}}}, 0, 1, false},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* Counts from Y are full random words, so counts of 32 and more are run too. */
TEST_F(MaskCombineTest, OnesShiftedAndFlippedBecomeAMask)
{
    // Ones shifted left by n and then flipped are n low ones: for 12, 0xFFFFF000 becomes
    // 0x00000FFF. The single replacement instruction takes the count first and an immediate zero
    // after it, hence {12, 0} for a constant count and {0} for a register.
    const uint32_t kOnes = 0xFFFFFFFFu;
    // The rows that stay each break one part of the identity. Shifting 0x7FFFFFFF differs from
    // shifting all ones just at count 0, where the flip gives 0x80000000 instead of 0. In the last
    // row C still reads the shifted value, so the shift can't be absorbed; its output, a value
    // ANDed with its complement, is zero for every input.
    const std::vector<Case> asCases = {
        {"ones_shl_xor",
         {{ISHL, 'A', {I(kOnes), R('Y')}}, {IXOR, 'B', {R('A'), I(kOnes)}}},
         0,
         1,
         true,
         IOPCODE_140,
         {0}},
        {"xor_reads_it_second",
         {{ISHL, 'A', {I(kOnes), R('Y')}}, {IXOR, 'B', {I(kOnes), R('A')}}},
         0,
         1,
         true,
         IOPCODE_140,
         {0}},
        {"immediate_count",
         {{ISHL, 'A', {I(kOnes), I(12)}}, {IXOR, 'B', {R('A'), I(kOnes)}}},
         0,
         1,
         true,
         IOPCODE_140,
         {12, 0}},
        {"not_all_ones_shifted",
         {{ISHL, 'A', {I(0x7FFFFFFFu), R('Y')}}, {IXOR, 'B', {R('A'), I(kOnes)}}},
         0,
         1,
         false},
        {"xor_with_fewer_ones",
         {{ISHL, 'A', {I(kOnes), R('Y')}}, {IXOR, 'B', {R('A'), I(0xFFFFu)}}},
         0,
         1,
         false},
        {"xor_with_a_register",
         {{ISHL, 'A', {I(kOnes), R('Y')}}, {IXOR, 'B', {R('A'), R('X')}}},
         0,
         1,
         false},
        {"or_not_xor",
         {{ISHL, 'A', {I(kOnes), R('Y')}}, {IOR, 'B', {R('A'), I(kOnes)}}},
         0,
         1,
         false},
        {"shifted_value_used_twice",
         {{ISHL, 'A', {I(kOnes), R('Y')}},
          {IXOR, 'B', {R('A'), I(kOnes)}},
          {IAND, 'C', {R('A'), R('B')}}},
         0,
         1,
         false},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

// An AND after an instruction that writes part of a register can go when it keeps the written part
// whole and what it clears is zero or can be made zero. A mask that cuts through the written part,
// such as 0x00FF on a half or 0x7F on a byte, has to stay.
TEST_F(MaskCombineTest, MasksOfPartialWritesGo)
{
    // The narrow arithmetic rows depend on this: a bare IUADD8 equals its value masked with 0xFF
    // only if the bits above the sum read as zero. It must be set before Check takes its reference
    // values.
    bClearNarrowAluHighElements = true;
    // With the pack in element 1, mask 0xFFFF leaves just the zero merge half, so the result is a
    // move of zero. Mask 0xFFFF0000 instead removes Y's half, which the fold expresses by putting
    // an immediate zero in the merge slot. For the 16-bit product, 0xFF0000 lies wholly above the
    // written bits, so zero is again all that is left.
    const std::vector<Case> asCases = {
        {"pack_low_keeps_low",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {IAND, 'B', {R('A'), I(0xFFFF)}}},
         0,
         1,
         true,
         IPCKF16F32,
         {0},
         0},
        {"pack_low_all_ones",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {IAND, 'B', {I(~0u), R('A')}}},
         0,
         1,
         true,
         IPCKF16F32,
         {0},
         0},
        {"pack_low_part",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {IAND, 'B', {R('A'), I(0x00FF)}}},
         0,
         1,
         false},
        /* the mask keeps only the merge, which is zero */
        {"pack_high_mask_low",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {IAND, 'B', {R('A'), I(0xFFFF)}}},
         0,
         1,
         true,
         IMOV,
         {0},
         1},
        /* the mask clears a merge that is not zero */
        {"pack_high_over_y",
         {{IPCKF16F32, 'A', {R('Y'), R('X')}}, {IAND, 'B', {R('A'), I(0xFFFF0000u)}}},
         0,
         1,
         true,
         IPCKF16F32,
         {0},
         1},
        {"pack_high_keeps_y",
         {{IPCKF16F32, 'A', {R('Y'), R('X')}}, {IAND, 'B', {R('A'), I(0xFFFFFFFFu)}}},
         0,
         1,
         false,
         0,
         {},
         1},
        {"add8",
         {{IUADD8, 'A', {R('X'), R('Y')}}, {IAND, 'B', {R('A'), I(0xFF)}}},
         0,
         1,
         true,
         IUADD8,
         {}},
        {"add8_high_bits",
         {{IUADD8, 'A', {R('X'), R('Y')}}, {IAND, 'B', {I(0xFFFFFFFFu), R('A')}}},
         0,
         1,
         true,
         IUADD8,
         {}},
        {"add8_part",
         {{IUADD8, 'A', {R('X'), R('Y')}}, {IAND, 'B', {R('A'), I(0x7F)}}},
         0,
         1,
         false},
        {"mul16",
         {{IIMUL16, 'A', {R('X'), R('Y')}}, {IAND, 'B', {R('A'), I(0xFFFF)}}},
         0,
         1,
         true,
         IIMUL16,
         {}},
        {"mul16_nothing_kept",
         {{IIMUL16, 'A', {R('X'), R('Y')}}, {IAND, 'B', {R('A'), I(0xFF0000)}}},
         0,
         1,
         true,
         IMOV,
         {0}},
        {"and_reads_twice",
         {{IUADD16, 'A', {R('X'), R('Y')}}, {IAND, 'B', {R('A'), R('A')}}},
         0,
         1,
         false},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

// A half with zeros above it has the same integer value read as U32, S32 or an unsigned 16-bit
// element: -2.5 packs to 0xC100, which is 49408 in all three. The unpack can then read the half
// directly, and the instruction before it no longer has to supply the zeros.
TEST_F(MaskCombineTest, UnpacksOfZeroExtendedHalvesReadTheHalf)
{
    // Check can't express these rows: the unpack and the element move need parameters of their
    // own, and here both instructions survive, with the second one changed too.
    struct UnpackCase {
        const char *pszName;
        uint32_t eOpcode;       /* IPCKF16F32 or IELEMMOV */
        // For a pack, source 0 is the merge value. For an element move, source 0 supplies the
        // moved bytes and source 1 the rest. Zero moved to bytes 2 and 3 over X therefore leaves
        // X's low half zero-extended, while zero moved to bytes 0 and 1 leaves X's high half in
        // place, which must not fold.
        bool bZeroIn0;          /* which source holds the immediate zero */
        uint32_t uElemMovStart; /* the element move's first byte from source 0 */
        uint32_t eUnpackFormat;
        bool bScale;
        bool bCombines;
    };
    const std::vector<UnpackCase> asCases = {
        {"pack_u32", IPCKF16F32, true, 0, UF_PCK_FORMAT_U32, false, true},
        {"pack_s32_scaled", IPCKF16F32, true, 0, UF_PCK_FORMAT_S32, true, true},
        {"pack_merge_not_zero", IPCKF16F32, false, 0, UF_PCK_FORMAT_U32, false, false},
        {"pack_f16_unpack", IPCKF16F32, true, 0, UF_PCK_FORMAT_F16F16, false, false},
        {"elemmov_high_zero", IELEMMOV, true, 2, UF_PCK_FORMAT_U32, false, true},
        {"elemmov_low_value", IELEMMOV, false, 0, UF_PCK_FORMAT_S32, false, true},
        {"elemmov_low_zero", IELEMMOV, true, 0, UF_PCK_FORMAT_U32, false, false},
    };
    const float afHalves[] = {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 1000.0f};
    for (const UnpackCase &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sX = Temp(), sA = Temp(), sOut = Temp();
        bool bPack = sCase.eOpcode == IPCKF16F32;
        ARG sZero = Imm(0);
        // With X as the merge and zero as the packed value, the upper half holds X's upper bits,
        // so the value is not a zero-extended half and the pair stays.
        INST *psFirst =
            Op(sCase.eOpcode, sA, {sCase.bZeroIn0 ? sZero : sX, sCase.bZeroIn0 ? sX : sZero});
        if (bPack) {
            psFirst->u.psPckMask->uDestElem = 0;
        } else {
            psFirst->u.psElemMov->uElemStartInBytes = sCase.uElemMovStart;
            // Two bytes is one half, the size of the element the rewritten unpack reads.
            psFirst->u.psElemMov->uElemSizeInBytes = 2;
        }
        INST *psUnpack = Op(IUNPCK, sOut, {sA});
        psUnpack->u.psUnpck->eSrcFormat = sCase.eUnpackFormat;
        psUnpack->u.psUnpck->bScale = sCase.bScale;
        psUnpack->u.psUnpck->bRoundToZero = true;
        Output(sOut);
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        for (uint32_t u = 0; u < 24; u++) {
            uint32_t uX = (uint32_t)rng();
            // Packs get floats that a half holds exactly; element moves just copy bytes, so raw
            // random words do for them.
            if (bPack)
                std::memcpy(&uX, &afHalves[u % 6], sizeof(uX));
            aasInputs.push_back({{sX, uX}});
        }
        std::vector<uint32_t> auBefore;
        for (const auto &asIn : aasInputs)
            auBefore.push_back(Run(asIn, sOut));
        bool bCombined = false;
        Do([&] { bCombined = TryCombineInstPair(psState, nullptr, psFirst, psUnpack); });
        // This assertion sits in the test body itself, so unlike one in Check a failure here ends
        // the whole table.
        ASSERT_EQ(bCombined, sCase.bCombines);
        if (bCombined) {
            // The signed rows expect the unsigned format as well: with the upper half zero the S32
            // value can't be negative, and a signed 16-bit read would turn 0xC100 negative.
            EXPECT_EQ(psUnpack->u.psUnpck->eSrcFormat, (uint32_t)UF_PCK_FORMAT_U1616);
            // The element move becomes a plain move of X, and X's upper half comes along with it.
            // That is harmless because the unpack now looks at the low half alone.
            EXPECT_EQ(psFirst->eOpcode, bPack ? (uint32_t)IPCKF16F32 : (uint32_t)IMOV);
            if (bPack) {
                EXPECT_EQ(psFirst->asArg[0].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
                // One bit per byte: 3 is bytes 0 and 1, the packed half. The upper bytes no longer
                // matter, which is why the merge source could be dropped.
                EXPECT_EQ(psFirst->u.psPckMask->uLiveBytes, 3u);
            } else {
                EXPECT_TRUE(EqualArgs(&psFirst->asArg[0], &sX));
            }
        }
        for (size_t u = 0; u < aasInputs.size(); u++)
            EXPECT_EQ(Run(aasInputs[u], sOut), auBefore[u]) << "input " << u;
    }
}

// The results are byte masks, bit 0 for the lowest byte. An element move's answer covers the bytes
// it takes from source 1 that a later reader can see.
TEST_F(MaskCombineTest, ChannelsSeenThroughMasksAndElementMoves)
{
    ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp();
    INST *psImmAnd = Op(IAND, Temp(), {sX, Imm(0x00FF00FFu)});
    INST *psLowAnd = Op(IAND, Temp(), {Imm(0x80u), sX});
    INST *psRegAnd = Op(IAND, Temp(), {sX, sY});
    /* A is Y's low half over X; B is Y's byte 2 over A; C reads
     * all of B; D reads A as a move's source 0. */
    INST *psFirst = Op(IELEMMOV, sA, {sY, sX});
    INST *psSecond = Op(IELEMMOV, sB, {sY, sA});
    Op(IMOV, sC, {sB});
    // Nothing reads this result, so no byte of its source 1 is needed and the mask is 0.
    INST *psUnused = Op(IELEMMOV, Temp(), {sY, sX});
    // An output register is read outside the block, so all four bytes have to count as used.
    INST *psToOutput = Op(IELEMMOV, Reg(QLU_REGTYPE_OUTPUT, 0), {sY, sX});
    INST *psSource0 = Op(IELEMMOV, sD, {sA, sX});
    // The start byte isn't set here or for the three moves in the loop below; the expected masks
    // rest on it being 0.
    psFirst->u.psElemMov->uElemSizeInBytes = 2;
    psSecond->u.psElemMov->uElemStartInBytes = 2;
    psSecond->u.psElemMov->uElemSizeInBytes = 1;
    for (INST *psMove : {psUnused, psToOutput, psSource0})
        psMove->u.psElemMov->uElemSizeInBytes = 1;
    Output(sD);
    // 0x00FF00FF touches bytes 0 and 2, so 0b0101 is 5. 0x80 touches byte 0 although it covers one
    // bit of it. A register mask is unknown and gives 15. B replaces byte 2 and is read whole,
    // leaving bytes 0, 1 and 3 of A, 0xB. D replaces byte 0 and leaves 0xE. For A itself, the move
    // keeps bytes 2 and 3 of X; B's read alone would expose just byte 3, and D's read adds byte 2,
    // giving 0xC.
    Do([&] {
        EXPECT_EQ(GetAndChanMask(psState, psImmAnd), 5u);
        EXPECT_EQ(GetAndChanMask(psState, psLowAnd), 1u);
        EXPECT_EQ(GetAndChanMask(psState, psRegAnd), 15u);
        EXPECT_EQ(GetIANDByteMask(psState, psImmAnd), 5u);
        EXPECT_EQ(GetIANDByteMask(psState, psRegAnd), 15u);
        EXPECT_EQ(GetElemMovReadChans(psState, psSecond), 0xBu);
        EXPECT_EQ(GetElemMovReadChans(psState, psUnused), 0u);
        EXPECT_EQ(GetElemMovReadChans(psState, psToOutput), 15u);
        EXPECT_EQ(GetElemMovReadChans(psState, psSource0), 0xEu);
    });
    /* D's move reads A as source 0: every byte A keeps is seen. */
    Do([&] { EXPECT_EQ(GetElemMovReadChans(psState, psFirst), 0xCu); });
}

// A shift by a whole element can be done by the pack writing the other element. Shifting the low
// half up by 16 pushes Y's upper half out and brings zeros in below, so the merge becomes an
// immediate zero even though it was a register.
TEST_F(MaskCombineTest, PartialWritesShiftedByWholeElements)
{
    // The last number of a row is the element before the fold. The new element isn't checked
    // directly; a wrong one shows up in the compared values. When the packed half itself is
    // shifted out, the shift of the merge value is what remains, hence ISHR with 0 and 16.
    const std::vector<Case> asCases = {
        {"pack_high_shifted_down",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {ISHR, 'B', {R('A'), I(16)}}},
         0,
         1,
         true,
         IPCKF16F32,
         {0},
         1},
        {"pack_low_shifted_up_over_a_register",
         {{IPCKF16F32, 'A', {R('Y'), R('X')}}, {ISHL, 'B', {R('A'), I(16)}}},
         0,
         1,
         true,
         IPCKF16F32,
         {0},
         0},
        /* Nothing stays written: the shift of the zero merge value. */
        {"pack_low_shifted_out",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {ISHR, 'B', {R('A'), I(16)}}},
         0,
         1,
         true,
         ISHR,
         {0, 16},
         0},
        {"not_a_whole_element",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {ISHR, 'B', {R('A'), I(8)}}},
         0,
         1,
         false,
         0,
         {},
         1},
        /* The merge value's other element would move into view. */
        {"merge_register_shifted_into_place",
         {{IPCKF16F32, 'A', {R('Y'), R('X')}}, {ISHR, 'B', {R('A'), I(16)}}},
         0,
         1,
         false,
         0,
         {},
         0},
        {"shift_by_a_register",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {ISHL, 'B', {R('A'), R('Y')}}},
         0,
         1,
         false},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

// An OR of values that fill different bytes is the same as writing one over the other, so the pack
// can take the other value as its merge source. Any byte both sides may fill prevents this.
TEST_F(MaskCombineTest, MaskChainsJoinedByAnOrBecomeOne)
{
    // 0x1234 fits under a pack of the high half, but 0x12340000 would have to be mixed into the
    // packed bits. Where the merge becomes a register the expected immediates are empty. A shift
    // by 24 counts as a mask of byte 3, clear of a pack in bytes 0 and 1. Mask 0x00FFFFFF shares
    // byte 2 with a pack of the high half, so that pair stays. In the later-mask row the pack must
    // end up running after the mask, since it now delivers the final value.
    const std::vector<Case> asCases = {
        {"immediate_into_the_initial_value",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {IOR, 'B', {R('A'), I(0x1234)}}},
         0,
         1,
         true,
         IPCKF16F32,
         {0x1234},
         1},
        {"immediate_over_the_written_half",
         {{IPCKF16F32, 'A', {I(0), R('X')}}, {IOR, 'B', {I(0x12340000u), R('A')}}},
         0,
         1,
         false,
         0,
         {},
         1},
        /* The pack merges over the mask of the other half. */
        {"pack_over_an_earlier_mask",
         {{IAND, 'A', {R('Y'), I(0xFFFF)}},
          {IPCKF16F32, 'B', {I(0), R('X')}},
          {IOR, 'C', {R('B'), R('A')}}},
         1,
         2,
         true,
         IPCKF16F32,
         {},
         1},
        {"pack_over_a_later_mask",
         {{IPCKF16F32, 'B', {I(0), R('X')}},
          {IAND, 'A', {R('Y'), I(0xFFFF)}},
          {IOR, 'C', {R('A'), R('B')}}},
         0,
         2,
         true,
         IPCKF16F32,
         {},
         1},
        {"pack_over_a_byte_shift",
         {{ISHL, 'A', {R('Y'), I(24)}},
          {IPCKF16F32, 'B', {I(0), R('X')}},
          {IOR, 'C', {R('B'), R('A')}}},
         1,
         2,
         true,
         IPCKF16F32,
         {},
         0},
        {"overlapping_channels",
         {{IAND, 'A', {R('Y'), I(0x00FFFFFF)}},
          {IPCKF16F32, 'B', {I(0), R('X')}},
          {IOR, 'C', {R('B'), R('A')}}},
         1,
         2,
         false,
         0,
         {},
         1},
        /* The value under the second chain meets the pack's half. */
        {"initial_value_under_the_other",
         {{IAND, 'A', {R('Y'), I(0xFFFF)}},
          {IPCKF16F32, 'B', {I(0x10000), R('X')}},
          {IOR, 'C', {R('B'), R('A')}}},
         1,
         2,
         false,
         0,
         {},
         0},
        {"merge_of_a_register_is_no_chain",
         {{IAND, 'A', {R('Y'), I(0xFFFF)}},
          {IPCKF16F32, 'B', {R('Y'), R('X')}},
          {IOR, 'C', {R('B'), R('A')}}},
         1,
         2,
         false,
         0,
         {},
         1},
    };
    for (const Case &sCase : asCases)
        Check(sCase);
}

/* Two halves packed over immediates joined by an IOR: one chain whose deepest pack merges over
 * both immediates. */
TEST_F(MaskCombineTest, TwoPacksOfHalvesThreadIntoOneChain)
{
    ARG sX = Temp(), sY = Temp(), sLow = Temp(), sHigh = Temp(), sOut = Temp();
    INST *psLow = Op(IPCKF16F32, sLow, {Imm(0), sX});
    INST *psHigh = Op(IPCKF16F32, sHigh, {Imm(0), sY});
    psLow->u.psPckMask->uDestElem = 0;
    psHigh->u.psPckMask->uDestElem = 1;
    // The OR reads the later pack first. With X = 1.0 and Y = -2.5 the halves are 0x3C00 and
    // 0xC100, so the result is 0xC1003C00.
    INST *psOr = Op(IOR, sOut, {sHigh, sLow});
    Output(sOut);
    const float afHalves[] = {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 0.000061035156f, 1000.0f};
    std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
    // All pairs of the seven values, 49 inputs, so a swap of the two halves can't go unnoticed.
    for (float fX : afHalves) {
        for (float fY : afHalves) {
            uint32_t uX, uY;
            std::memcpy(&uX, &fX, sizeof(uX));
            std::memcpy(&uY, &fY, sizeof(uY));
            aasInputs.push_back({{sX, uX}, {sY, uY}});
        }
    }
    std::vector<uint32_t> auBefore;
    for (const auto &asIn : aasInputs)
        auBefore.push_back(Run(asIn, sOut));
    bool bCombined = false;
    Do([&] { bCombined = TryCombineInstPair(psState, nullptr, psHigh, psOr); });
    ASSERT_TRUE(bCombined);
    /* The later pack merges over the earlier, which merges over zero. */
    EXPECT_TRUE(EqualArgs(&psHigh->asArg[0], &psLow->asDest[0]));
    // The later pack now delivers the OR's result. The earlier one keeps its own destination,
    // because the later one reads it as its merge value.
    EXPECT_TRUE(EqualArgs(&psHigh->asDest[0], &sOut));
    for (size_t u = 0; u < aasInputs.size(); u++)
        EXPECT_EQ(Run(aasInputs[u], sOut), auBefore[u]) << "input " << u;
}

/* A 16-bit sum in the integer pipeline over the high half of Z, shifted to the high half: the
 * pipeline writes the high element, the low one from a zero the merge slot now holds. */
TEST_F(MaskCombineTest, IntegerPipelineWriteShiftedToTheHighElement)
{
    ARG sX = Temp(), sY = Temp(), sZ = Temp(), sOut = Temp();
    INST *psSum = Op(IUADD16, Temp(), {sX, sY});
    // The conversion returns the instruction to use from here on, so psSum is replaced before
    // anything refers to it. Z goes into the slot uBypass0 names, which supplies the half the sum
    // doesn't write.
    Do([&] {
        psSum = ConvertIntegerInstToINTHW(psState, psSum);
        SetSrcFromArg(psState, psSum, psSum->u.psIntHw->uBypass0, &sZ);
    });
    // Built after the conversion because it reads the converted instruction's destination. A sum
    // of 0x1234 under an upper half of 0xABCD is 0xABCD1234, and the shift leaves 0x12340000: Z
    // drops out entirely.
    INST *psShift = Op(ISHL, sOut, {psSum->asDest[0], Imm(16)});
    Output(sOut);
    bClearNarrowAluHighElements = true;
    std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
    for (int i = 0; i < 32; i++)
        aasInputs.push_back({{sX, (uint32_t)rng()}, {sY, (uint32_t)rng()}, {sZ, (uint32_t)rng()}});
    std::vector<uint32_t> auBefore;
    for (const auto &asIn : aasInputs)
        auBefore.push_back(Run(asIn, sOut));
    bool bCombined = false;
    Do([&] { bCombined = TryCombineInstPair(psState, nullptr, psSum, psShift); });
    /* The dispatch offers pack-shift folds of IINTHW through the integer sequence only. */
    EXPECT_FALSE(bCombined);
    // The declined attempt must have left both instructions as they were, since the same pair is
    // now given to the fold directly.
    Do([&] { bCombined = ComboPackShift(psState, psSum, psShift); });
    ASSERT_TRUE(bCombined);
    // One bit per half: 2 is the high element alone. Before the fold the sum was in the low one.
    EXPECT_EQ(psSum->u.psIntHw->uWriteMask, 2u);
    for (size_t u = 0; u < aasInputs.size(); u++)
        EXPECT_EQ(Run(aasInputs[u], sOut), auBefore[u]) << "input " << u;
}

TEST_F(MaskCombineTest, PassThroughMaskSourcesOfIntegerPipelineInsts)
{
    ARG sX = Temp(), sY = Temp();
    INST *psNarrow = Op(IUADD8, Temp(), {sX, sY});
    INST *psWide = Op(IUADD32, Temp(), {sX, sY});
    // Both pointers are replaced by the converted instructions, so psParams can't be fetched until
    // after this.
    Do([&] {
        psNarrow = ConvertIntegerInstToINTHW(psState, psNarrow);
        psWide = ConvertIntegerInstToINTHW(psState, psWide);
    });
    INTHW_PARAMS *psParams = psNarrow->u.psIntHw;
    /* The bits above an 8-bit sum come from slot 3, which the add does not read. */
    Do([&] {
        EXPECT_EQ(IsINTHWMaskSrcPassThrough(psState, psNarrow), 3u);
        // A 32-bit sum fills the register and leaves no upper bits to pass through from a source.
        EXPECT_EQ(IsINTHWMaskSrcPassThrough(psState, psWide), QLU_UNDEF);
    });
    /* A bypass the operation reads, or one a select delivers, passes nothing through. */
    psParams->uBypass0 = 1;
    // Slot 1 holds one of the addends, so its value takes part in the sum and doesn't merely pass
    // through.
    Do([&] { EXPECT_EQ(IsINTHWMaskSrcPassThrough(psState, psNarrow), QLU_UNDEF); });
    // The bypass goes back to slot 3 first, so that the select is the one reason left for the
    // undefined answer.
    psParams->uBypass0 = 3;
    psParams->eMOVC = ISA_INT_MOVC_TB1B0;
    Do([&] { EXPECT_EQ(IsINTHWMaskSrcPassThrough(psState, psNarrow), QLU_UNDEF); });
    psParams->eMOVC = ISA_INT_MOVC_NONE;
}

// The merge source sits in a different place for each kind of instruction: argument 0 of a pack,
// and whichever argument uBypass0 names in an IINTHW.
TEST_F(MaskCombineTest, MergeSourcesOfChainMembers)
{
    ARG sX = Temp(), sY = Temp(), sZ = Temp(), sNew = Temp();
    INST *psPack = Op(IPCKF16F32, Temp(), {Imm(0), sX});
    INST *psIntHw = Op(IINTHW, Temp(), {sX, sY, sZ});
    INST *psAnd = Op(IAND, Temp(), {sX, sY});
    // Slot 2 is chosen so that a write to argument 0, where the pack's merge source sits, would be
    // noticed; sX must still be there afterwards.
    psIntHw->u.psIntHw->uBypass0 = 2;
    Do([&] {
        SetMaskSourceArg(psState, psPack, &sNew);
        SetMaskSourceArg(psState, psIntHw, &sNew);
    });
    EXPECT_TRUE(EqualArgs(&psPack->asArg[0], &sNew));
    EXPECT_TRUE(EqualArgs(&psIntHw->asArg[2], &sNew));
    EXPECT_TRUE(EqualArgs(&psIntHw->asArg[0], &sX));
    // An IAND has no merge source, so asking to set one is an internal error rather than a silent
    // change of an operand.
    ExpectInternalError([&] { SetMaskSourceArg(psState, psAnd, &sNew); },
                        "psInst->eOpcode == IINTHW");
    // With no bypass named there is no argument to replace, and the undefined value must be caught
    // before it is used as an index.
    psIntHw->u.psIntHw->uBypass0 = QLU_UNDEF;
    ExpectInternalError([&] { SetMaskSourceArg(psState, psIntHw, &sNew); },
                        "uMaskSrcId != QLU_UNDEF");
}

} // namespace
