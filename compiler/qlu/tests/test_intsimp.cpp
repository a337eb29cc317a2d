/*
 * Integer arithmetic simplifiers: one-instruction fixtures per family; each
 * result is read through the instruction that defines the destination
 * afterwards (its opcode and source 0).
 */
#include "inst_props.h"
#include "inst_srcmod.h"
#include "liveness_fixture.h"
#include "opt/simplifiers.h"

namespace {

// Bit of IntCase::uFlags. RunCases turns it into a SetIntInstSaturate call before it simplifies,
// so it is private to these tables and is not an instruction flag.
const uint32_t SAT = 1;

// One table row. The index into asExpected is the destination number, so asExpected may not have
// more entries than uDests; a shorter list leaves the later destinations unchecked.
struct IntCase {
    const char *pszName;
    uint32_t eOpcode;
    uint32_t uDests; /* destinations, each a new temporary */
    std::vector<ARG> asSrcs;
    uint32_t uFlags;
    /* per destination: the opcode that defines it afterwards and its source 0 (UNDEF: not checked)
     */
    std::vector<std::pair<uint32_t, ARG>> asExpected;
};

// Builds an instruction with Make, runs one simplifier on it with Simplify, then looks at what
// defines the destinations. The simplifier may change the instruction in place, replace it or
// remove it, so the table tests ask DefOf and do not trust the old pointer.
class IntSimpTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        // Or-ed in after the base SetUp, so the flags set there stay.
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    // Emits one instruction with uDests fresh temporaries and returns them in pasDests. Pass
    // bOutput as false when the test expects the definition to vanish, as the forwarded narrow
    // move does.
    INST *Make(uint32_t eOpcode, uint32_t uDests, const std::vector<ARG> &asSrcs,
               std::vector<ARG> *pasDests, bool bOutput = true)
    {
        // Callers reuse a vector for a second instruction, so the old destinations have to go
        // first.
        pasDests->clear();
        for (uint32_t uDest = 0; uDest < uDests; uDest++)
            pasDests->push_back(Temp());
        INST *psInst = Emit(psBlock, eOpcode, (*pasDests)[0], asSrcs);
        // Emit takes a single destination. The count is raised before destinations 1 and up are
        // filled in.
        Do([&] {
            SetDestCount(psState, psInst, uDests);
            for (uint32_t uDest = 1; uDest < uDests; uDest++)
                SetDestFromArg(psState, psInst, uDest, &(*pasDests)[uDest]);
        });
        if (bOutput) {
            for (const ARG &sDest : *pasDests)
                Output(sDest);
        }
        return psInst;
    }

    // Dispatches on the opcode the instruction has now, so the opcode must have a pfSimplify entry
    // in g_psInstDesc.
    void Simplify(INST *psInst)
    {
        Do([&] { g_psInstDesc[psInst->eOpcode].pfSimplify(psState, psInst, nullptr); });
    }

    // The rows of a table share one block and are kept apart by their fresh destinations. A failed
    // ASSERT_NE returns from here and skips the remaining rows, while the EXPECT checks let the
    // table go on.
    void RunCases(const std::vector<IntCase> &asCases)
    {
        for (const IntCase &c : asCases) {
            std::vector<ARG> asDests;
            INST *psInst = Make(c.eOpcode, c.uDests, c.asSrcs, &asDests);
            if ((c.uFlags & SAT) != 0)
                Do([&] { SetIntInstSaturate(psState, psInst); });
            Simplify(psInst);
            for (uint32_t uDest = 0; uDest < c.asExpected.size(); uDest++) {
                // Looked up per destination because a fold can split the results over several
                // instructions: x / 1 gives a move of x for the quotient and a move of 0 for the
                // remainder.
                INST *psDef = DefOf(asDests[uDest]);
                ASSERT_NE(psDef, nullptr) << c.pszName;
                EXPECT_EQ(psDef->eOpcode, c.asExpected[uDest].first)
                    << c.pszName << " destination " << uDest;
                const ARG &sExpected = c.asExpected[uDest].second;
                // The source is compared only when the opcode matched; otherwise source 0 would
                // have another meaning and would add a second, confusing failure.
                if (sExpected.uType != QLU_REGTYPE_UNDEF &&
                    psDef->eOpcode == c.asExpected[uDest].first) {
                    EXPECT_TRUE(EqualArgs(&psDef->asArg[0], &sExpected))
                        << c.pszName << " destination " << uDest << ": source 0 is "
                        << psDef->asArg[0].uType << ":" << std::hex << psDef->asArg[0].uNumber;
                }
            }
        }
    }

    static ARG Any() { return Reg(QLU_REGTYPE_UNDEF, 0); }
    // Nothing in these tests defines registers 80 to 82, so a simplifier finds no constant behind
    // them and must treat them as unknown values.
    ARG sX = Reg(QLU_REGTYPE_TEMP, 80), sY = Reg(QLU_REGTYPE_TEMP, 81),
        sZ = Reg(QLU_REGTYPE_TEMP, 82);
};

// Folded constants are cut to the operation's width and not sign-extended: 100 + 100 is 0xC8 in 8
// bits, or 127 when signed saturation applies, and -3 * 5 is 0xFFF1 in 16 bits. The product of two
// 0xFFFFFFFF keeps its low word, 1. Since source 0 is compared, the rows also fix operand order: 1
// * y + z becomes an add with z first, x * 1 + z one with x first.
TEST_F(IntSimpTest, AddMultiplyAndMultiplyAdd)
{
    RunCases({
        {"100 + 100 saturated", IIADD8, 1, {Imm(100), Imm(100)}, SAT, {{IMOV, Imm(127)}}},
        {"100 + 100", IIADD8, 1, {Imm(100), Imm(100)}, 0, {{IMOV, Imm(0xC8)}}},
        {"200 + 100 unsigned saturated", IUADD8, 1, {Imm(200), Imm(100)}, SAT, {{IMOV, Imm(255)}}},
        {"-3 * 5 signed 16", IIMUL16, 1, {Imm(0xFFFD), Imm(5)}, 0, {{IMOV, Imm(0xFFF1)}}},
        {"0xFFFFFFFF * 0xFFFFFFFF",
         IUMUL32,
         1,
         {Imm(0xFFFFFFFF), Imm(0xFFFFFFFF)},
         0,
         {{IMOV, Imm(1)}}},
        {"x * 0", IUMUL32, 1, {sX, Imm(0)}, 0, {{IMOV, Imm(0)}}},
        {"0 + x", IUADD32, 1, {Imm(0), sX}, 0, {{IUMOV32, sX}}},
        {"x * 1", IIMUL32, 1, {sX, Imm(1)}, 0, {{IIMOV32, sX}}},
        {"x * y + 0", IUMAD32, 1, {sX, sY, Imm(0)}, 0, {{IUMUL32, sX}}},
        {"x * 1 + z", IUMAD32, 1, {sX, Imm(1), sZ}, 0, {{IUADD32, sX}}},
        {"1 * y + z", IUMAD32, 1, {Imm(1), sY, sZ}, 0, {{IUADD32, sZ}}},
        {"0 * y + z", IUMAD32, 1, {Imm(0), sY, sZ}, 0, {{IUMOV32, sZ}}},
        {"2 * 3 + z", IUMAD32, 1, {Imm(2), Imm(3), sZ}, 0, {{IUADD32, sZ}}},
        {"2 * 3 + 4", IUMAD32, 1, {Imm(2), Imm(3), Imm(4)}, 0, {{IMOV, Imm(10)}}},
    });
}

// Destination 0 is the quotient and destination 1 the remainder. Signed division truncates toward
// zero, so -7 / 2 gives -3 and -1. Signed x / 0 in 32 bits has to stay, because its result depends
// on the sign of x, while the 8-bit form gives 127 for any x. 0 / y cannot become plain 0, because
// y may be 0; it becomes a select on y.
TEST_F(IntSimpTest, DividesFoldToTheRunTimeExpansionsValues)
{
    RunCases({
        {"-2^31 / -1",
         IIDIV32,
         2,
         {Imm(0x80000000), Imm(0xFFFFFFFF)},
         0,
         {{IMOV, Imm(0x80000000)}, {IMOV, Imm(0)}}},
        {"-7 / 2",
         IIDIV32,
         2,
         {Imm(0xFFFFFFF9), Imm(2)},
         0,
         {{IMOV, Imm(0xFFFFFFFD)}, {IMOV, Imm(0xFFFFFFFF)}}},
        {"7 / 0 unsigned",
         IUDIV32,
         2,
         {Imm(7), Imm(0)},
         0,
         {{IMOV, Imm(0xFFFFFFFF)}, {IMOV, Imm(0xFFFFFFFF)}}},
        {"5 / 0 signed",
         IIDIV32,
         2,
         {Imm(5), Imm(0)},
         0,
         {{IMOV, Imm(0x7FFFFFFF)}, {IMOV, Imm(0x7FFFFFFF)}}},
        /* a negative dividend: the expansion gives -0x7FFFFFFF, not 0x7FFFFFFF */
        {"-5 / 0 signed",
         IIDIV32,
         2,
         {Imm(0xFFFFFFFB), Imm(0)},
         0,
         {{IMOV, Imm(0x80000001)}, {IMOV, Imm(0x80000001)}}},
        {"x / 0 signed: decided at run time",
         IIDIV32,
         2,
         {sX, Imm(0)},
         0,
         {{IIDIV32, sX}, {IIDIV32, sX}}},
        {"x / 0 unsigned",
         IUDIV32,
         2,
         {sX, Imm(0)},
         0,
         {{IMOV, Imm(0xFFFFFFFF)}, {IMOV, Imm(0xFFFFFFFF)}}},
        {"x / 0 signed 8", IIDIV8, 2, {sX, Imm(0)}, 0, {{IMOV, Imm(127)}, {IMOV, Imm(127)}}},
        {"200 / 3 unsigned 8", IUDIV8, 2, {Imm(200), Imm(3)}, 0, {{IMOV, Imm(66)}, {IMOV, Imm(2)}}},
        {"x / 1", IUDIV32, 2, {sX, Imm(1)}, 0, {{IMOV, sX}, {IMOV, Imm(0)}}},
        {"0 / y", IUDIV32, 2, {Imm(0), sY}, 0, {{IMOVC_U32, sY}, {IMOVC_U32, sY}}},
    });
}

// x % 7 is at most 6, so dividing it by 9 gives quotient 0 and leaves the value itself as the
// remainder. The bound needs a divisor that is not zero, which the second half checks.
TEST_F(IntSimpTest, RemainderDividedByALargerConstantIsZero)
{
    std::vector<ARG> asInner, asOuter;
    Make(IUDIV32, 2, {sX, Imm(7)}, &asInner);
    INST *psOuter = Make(IUDIV32, 2, {asInner[1], Imm(9)}, &asOuter);
    Simplify(psOuter);
    EXPECT_EQ(DefOf(asOuter[0])->eOpcode, IMOV);
    const ARG sZero = Imm(0);
    EXPECT_TRUE(EqualArgs(&DefOf(asOuter[0])->asArg[0], &sZero));
    EXPECT_TRUE(EqualArgs(&DefOf(asOuter[1])->asArg[0], &asInner[1]));

    /* x % 0 is 0xFFFFFFFF, which / 9 is not 0 */
    std::vector<ARG> asByZero, asAfter;
    // Only the outer divide is simplified, so this one is still an IUDIV32 by 0 when the
    // simplifier traces where the remainder comes from.
    Make(IUDIV32, 2, {sX, Imm(0)}, &asByZero);
    INST *psAfter = Make(IUDIV32, 2, {asByZero[1], Imm(9)}, &asAfter);
    Simplify(psAfter);
    EXPECT_EQ(DefOf(asAfter[0]), psAfter);
}

// Wide sources come as low word, high word, low word, high word. (0, 1) + (0xFFFFFFFF, 2) has no
// carry out of the low words, so the result is (0xFFFFFFFF, 3). With both high words zero the add
// still needs two results, because x + z can carry. Unsigned min and max with 0 are decided for
// any x, but signed min is not, since x may be negative.
TEST_F(IntSimpTest, MinimumMaximumAndWideArithmetic)
{
    RunCases({
        {"umin(x, 0)", IUMIN32, 1, {sX, Imm(0)}, 0, {{IMOV, Imm(0)}}},
        {"umax(0, x)", IUMAX32, 1, {Imm(0), sX}, 0, {{IMOV, sX}}},
        {"imin(x, 0) signed: kept", IIMIN32, 1, {sX, Imm(0)}, 0, {{IIMIN32, sX}}},
        {"imin8(-1, 1)", IIMIN8, 1, {Imm(0xFF), Imm(1)}, 0, {{IMOV, Imm(0xFF)}}},
        {"umax16(0xFFFF, 1)", IUMAX16, 1, {Imm(0xFFFF), Imm(1)}, 0, {{IMOV, Imm(0xFFFF)}}},
        {"(0, 1) + (0xFFFFFFFF, 2)",
         IADD64,
         2,
         {Imm(0), Imm(1), Imm(0xFFFFFFFF), Imm(2)},
         0,
         {{IMOV, Imm(0xFFFFFFFF)}, {IMOV, Imm(3)}}},
        {"(lo, hi) + 0", IUADD6432, 2, {sX, sY, Imm(0)}, 0, {{IMOV, sX}, {IMOV, sY}}},
        {"(x, 0) + (z, 0)",
         IADD64,
         2,
         {sX, Imm(0), sZ, Imm(0)},
         0,
         {{IUADD6432, sZ}, {IUADD6432, sZ}}},
        {"3 * 4 + (5, 0)",
         IUMADD64,
         2,
         {Imm(3), Imm(4), Imm(5), Imm(0)},
         0,
         {{IMOV, Imm(17)}, {IMOV, Imm(0)}}},
        {"x * y + (5, 0)",
         IUMADD64,
         2,
         {sX, sY, Imm(5), Imm(0)},
         0,
         {{IUMAD32, sX}, {IUMAD32, sX}}},
        {"x * 0 + (lo, hi)", IUMADD64, 2, {sX, Imm(0), sY, sZ}, 0, {{IMOV, sY}, {IMOV, sZ}}},
    });
}

TEST_F(IntSimpTest, WideAddWhoseHighHalfIsUnreadBecomesA32BitAdd)
{
    std::vector<ARG> asDests;
    INST *psAdd = Make(IADD64, 2, {sX, sY, sZ, Imm(0)}, &asDests);
    // Has to come before Simplify. With the high half unread the carry no longer matters, and only
    // the low words, sources 0 and 2, are left to add.
    Do([&] { SetDestUnused(psState, psAdd, 1); });
    Simplify(psAdd);
    EXPECT_EQ(psAdd->eOpcode, IUADD32);
    EXPECT_TRUE(EqualArgs(&psAdd->asArg[0], &sX));
    EXPECT_TRUE(EqualArgs(&psAdd->asArg[1], &sZ));
}

// 0 + 0 gives no carry, so the high word is simply y + z and the low word is a move.
TEST_F(IntSimpTest, WideAddOfZeroLowWordsAddsTheHighWordsIntoOneRegister)
{
    std::vector<ARG> asDests;
    INST *psAdd = Make(IADD64, 2, {Imm(0), sY, Imm(0), sZ}, &asDests);
    Simplify(psAdd);
    INST *psHigh = DefOf(asDests[1]);
    ASSERT_NE(psHigh, nullptr);
    EXPECT_EQ(psHigh->eOpcode, IIADD32);
    EXPECT_TRUE(EqualArgs(&psHigh->asArg[0], &sY));
    EXPECT_TRUE(EqualArgs(&psHigh->asArg[1], &sZ));
    /* Every destination it has names a register: a later fold copies each into a move. */
    for (uint32_t uDest = 0; uDest < psHigh->uDestCount; uDest++)
        EXPECT_NE(psHigh->asDest[uDest].uType, (uint32_t)QLU_REGTYPE_DUMMY) << uDest;
    EXPECT_EQ(DefOf(asDests[0])->eOpcode, IMOV);
}

// An 8-bit add reads just the low byte of its source. After a shift right by 16 that byte is byte
// 2 of x, so the add can read x with component 2 and skip the shift.
TEST_F(IntSimpTest, NarrowAddReadsAShiftedRegisterInPlace)
{
    std::vector<ARG> asShift, asAdd;
    Make(ISHR, 1, {sX, Imm(16)}, &asShift);
    INST *psAdd = Make(IUADD8, 1, {asShift[0], sY}, &asAdd);
    Simplify(psAdd);
    EXPECT_TRUE(EqualArgs(&psAdd->asArg[0], &sX));
    EXPECT_EQ(GetComponentSelect(psState, psAdd, 0), 2u);
}

TEST_F(IntSimpTest, NarrowMoveIsForwardedIntoReadersOfItsType)
{
    std::vector<ARG> asMove, asUse, asOther;
    INST *psMove = Make(IUMOV8, 1, {sX}, &asMove, false);
    Do([&] { SetComponentSelect(psState, psMove, 0, 1); });
    INST *psUse = Make(IUADD8, 1, {asMove[0], sY}, &asUse);
    // The simplifier runs on the move, not on its reader: it changes psUse from outside and hands
    // its component select over with the register.
    Simplify(psMove);
    EXPECT_EQ(DefOf(asMove[0]), nullptr); /* the move is gone */
    EXPECT_TRUE(EqualArgs(&psUse->asArg[0], &sX));
    EXPECT_EQ(GetComponentSelect(psState, psUse, 0), 1u);

    /* a reader of another type keeps the move */
    INST *psKept = Make(IUMOV8, 1, {sX}, &asMove, false);
    Do([&] { SetComponentSelect(psState, psKept, 0, 1); });
    // This reader takes 16 bits, so x with the byte select of the move would not give it the same
    // bits.
    Make(IUADD16, 1, {asMove[0], sY}, &asOther);
    Simplify(psKept);
    EXPECT_EQ(DefOf(asMove[0]), psKept);
}

} // namespace
