/*
 * The integer pipeline instruction: every typed integer opcode converted and
 * run on seeded random inputs against host arithmetic of its width and
 * signedness, and the slot services checked by running the instruction
 * before and after they move or replace its sources.
 */
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cfg/cfg_access.h"
#include "inst_eval.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instbank.h"
#include "ir_fixture.h"
#include "opt/inthw.h"
#include "opt/iselect.h"

namespace {

// Converts integer instructions into IINTHW and checks most of the outcomes by executing them:
// operands go into numbered temporaries, the converted instruction is stepped in an evaluator, and
// the value written is compared with 64-bit host arithmetic. A row of this type tells the first
// test which opcode to build and which host formula to apply. Other tests examine the source slots
// directly, or run one instruction before and after a service moves or replaces a source. Typed
// puts sources in temporaries from 10 and destinations from 100, numbers the checks rely on.
struct OpcodeShape {
    uint32_t eOpcode;
    uint32_t uWidth; /* operand width of the 32-bit-and-narrower opcodes; 64 for the 64-bit ones */
    bool bSigned;
    uint32_t uKind; /* 0 move, 1 add, 2 multiply, 3 multiply-add */
};

const OpcodeShape g_asTyped[] = {
    {IUMOV8, 8, false, 0},   {IUADD8, 8, false, 1},   {IUMUL8, 8, false, 2},
    {IUMAD8, 8, false, 3},   {IIMOV8, 8, true, 0},    {IIADD8, 8, true, 1},
    {IIMUL8, 8, true, 2},    {IIMAD8, 8, true, 3},    {IUMOV16, 16, false, 0},
    {IUADD16, 16, false, 1}, {IUMUL16, 16, false, 2}, {IUMAD16, 16, false, 3},
    {IIMOV16, 16, true, 0},  {IIADD16, 16, true, 1},  {IIMUL16, 16, true, 2},
    {IIMAD16, 16, true, 3},  {IUMOV32, 32, false, 0}, {IUADD32, 32, false, 1},
    {IUMUL32, 32, false, 2}, {IUMAD32, 32, false, 3}, {IIMOV32, 32, true, 0},
    {IIADD32, 32, true, 1},  {IIMUL32, 32, true, 2},  {IIMAD32, 32, true, 3},
};

/* The operand as the typed opcode reads it: the element at its byte offset, extended. */
int64_t HostOperand(uint32_t uValue, uint32_t uByteOffset, uint32_t uWidth, bool bSigned, bool bAbs,
                    bool bNeg)
{
    // A 32-bit operand is taken whole because shifting 1u by 32 is undefined. For 0x80FF0102 with
    // offset 2 and width 8 the element is 0xFF; read as signed it becomes 255 - 256 = -1.
    uint64_t u = uWidth == 32 ? uValue : (uValue >> (8 * uByteOffset)) & ((1u << uWidth) - 1);
    int64_t i = (int64_t)u;
    if (bSigned && uWidth < 64 && (u >> (uWidth - 1)) != 0)
        i -= (int64_t)1 << uWidth;
    // The absolute value is taken before the negation, so with both modifiers the operand is minus
    // its magnitude: -1 stays -1. An unsigned element is not negative here and passes unchanged.
    if (bAbs && i < 0)
        i = -i;
    if (bNeg)
        i = (int64_t)(0 - (uint64_t)i);
    return i;
}

class IntHwTest : public IrTest {
protected:
    // The listing is printed before the base TearDown, while psBlock can still be walked.
    void TearDown() override
    {
        if (HasFailure()) {
            std::ostringstream s;
            for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
                s << "  opcode " << ps->eOpcode << "\n";
            std::cerr << "block:\n" << s.str();
        }
        IrTest::TearDown();
    }

    // The destination count is set first because a second destination must exist before SetDest
    // can fill it.
    INST *Typed(uint32_t eOpcode, uint32_t uSrcCount, uint32_t uDestCount = 1)
    {
        INST *psInst = Place(eOpcode);
        Do([&] {
            SetDestCount(psState, psInst, uDestCount);
            for (uint32_t uDest = 0; uDest < uDestCount; uDest++)
                SetDest(psState, psInst, uDest, QLU_REGTYPE_TEMP, 100 + uDest);
            for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++)
                SetSrc(psState, psInst, uSrc, QLU_REGTYPE_TEMP, 10 + uSrc);
        });
        return psInst;
    }

    // The conversion replaces the instruction, so callers go on with the returned pointer and not
    // with psInst.
    INST *Convert(INST *psInst)
    {
        INST *psNew = nullptr;
        Do([&] { psNew = ConvertIntegerInstToINTHW(psState, psInst); });
        return psNew;
    }

    // GoogleTest builds a new fixture for each test, so a test draws the same sequence from this
    // seed whichever tests ran before it.
    std::mt19937 rng{80};
};

/* Every typed opcode, with random modifiers and element selects, against host arithmetic. */
TEST_F(IntHwTest, TypedOpcodesComputeTheirHostArithmetic)
{
    for (const OpcodeShape &sShape : g_asTyped) {
        for (uint32_t uTrial = 0; uTrial < 6; uTrial++) {
            uint32_t uSrcCount = sShape.uKind == 0 ? 1 : sShape.uKind == 3 ? 3 : 2;
            // Odd trials give the 32-bit multiplies and multiply-adds a second destination, which
            // asks for the upper half of the 64-bit result.
            bool bWide = sShape.uWidth == 32 && sShape.uKind >= 2 && (uTrial & 1) != 0;
            INST *psInst = Typed(sShape.eOpcode, uSrcCount, bWide ? 2 : 1);
            uint32_t auByte[3], auValue[3];
            bool abAbs[3], abNeg[3];
            for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++) {
                // Offsets are in bytes: 0 to 3 for 8-bit elements, 0 or 2 for 16-bit ones, and 0
                // for 32-bit operands, which fill the register.
                auByte[uSrc] = sShape.uWidth == 8    ? rng() % 4
                               : sShape.uWidth == 16 ? 2 * (rng() % 2)
                                                     : 0;
                abAbs[uSrc] = rng() % 3 == 0;
                abNeg[uSrc] = rng() % 3 == 0;
                auValue[uSrc] = (uint32_t)rng();
                Do([&] {
                    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
                    psMod->uComponent = auByte[uSrc];
                    psMod->bAbsolute = abAbs[uSrc];
                    psMod->bNegate = abNeg[uSrc];
                });
            }
            SCOPED_TRACE("opcode " + std::to_string(sShape.eOpcode) + " trial " +
                         std::to_string(uTrial));
            INST *psHw = Convert(psInst);
            ASSERT_EQ(psHw->eOpcode, IINTHW);

            int64_t ai[3];
            for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++)
                ai[uSrc] = HostOperand(auValue[uSrc], auByte[uSrc], sShape.uWidth, sShape.bSigned,
                                       abAbs[uSrc], abNeg[uSrc]);
            // Unsigned 64-bit arithmetic wraps without undefined behaviour and has the same low 64
            // bits as the signed result: -1 times 3 gives 0xFFFFFFFFFFFFFFFD, whose upper half is
            // the sign part expected in a second destination.
            uint64_t uExpected = sShape.uKind == 0   ? (uint64_t)ai[0]
                                 : sShape.uKind == 1 ? (uint64_t)ai[0] + (uint64_t)ai[1]
                                 : sShape.uKind == 2
                                     ? (uint64_t)ai[0] * (uint64_t)ai[1]
                                     : (uint64_t)ai[0] * (uint64_t)ai[1] + (uint64_t)ai[2];
            InstEvaluator sEval(psState);
            for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++)
                sEval.SetTemp(10 + uSrc, auValue[uSrc]);
            Do([&] { sEval.Step(psHw); });
            /* a narrow result leaves the bits above it zero */
            uint32_t uLowMask = sShape.uWidth < 32 ? (1u << sShape.uWidth) - 1 : ~0u;
            EXPECT_EQ(sEval.Temp(100), (uint32_t)uExpected & uLowMask);
            if (bWide) {
                EXPECT_EQ(sEval.Temp(101), (uint32_t)(uExpected >> 32));
            }
            Do([&] { RemoveAndFreeInst(psState, psHw); });
        }
    }
}

/* The 64-bit adds, move and multiply-adds on register pairs, wrap-around included. */
TEST_F(IntHwTest, SixtyFourBitOpcodesComputeTheirHostArithmetic)
{
    const struct {
        uint32_t eOpcode, uSrcCount;
        // Receives the source words in operand order; a 64-bit pair has its low word first.
        std::function<uint64_t(const uint32_t *)> fnHost;
    } asCases[] = {
        {IADD64, 4,
         [](const uint32_t *a) {
             return (((uint64_t)a[1] << 32) | a[0]) + (((uint64_t)a[3] << 32) | a[2]);
         }},
        {IUADD6432, 3,
         [](const uint32_t *a) { return (((uint64_t)a[1] << 32) | a[0]) + (uint64_t)a[2]; }},
        {ISADD6432, 3,
         [](const uint32_t *a) {
             // The casts through int32_t and int64_t extend the sign, so 0xFFFFFFFF adds -1 here,
             // where IUADD6432 adds 4294967295.
             return (((uint64_t)a[1] << 32) | a[0]) + (uint64_t)(int64_t)(int32_t)a[2];
         }},
        {IMOV64, 2, [](const uint32_t *a) { return ((uint64_t)a[1] << 32) | a[0]; }},
        {IUMADD64, 4,
         [](const uint32_t *a) { return (uint64_t)a[0] * a[1] + (((uint64_t)a[3] << 32) | a[2]); }},
        {ISMADD64, 4,
         [](const uint32_t *a) {
             return (uint64_t)((int64_t)(int32_t)a[0] * (int32_t)a[1]) +
                    (((uint64_t)a[3] << 32) | a[2]);
         }},
    };
    const uint32_t auEdge[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (const auto &sCase : asCases) {
        for (uint32_t uTrial = 0; uTrial < 8; uTrial++) {
            SCOPED_TRACE("opcode " + std::to_string(sCase.eOpcode));
            INST *psHw = Convert(Typed(sCase.eOpcode, sCase.uSrcCount, 2));
            uint32_t au[4];
            InstEvaluator sEval(psState);
            for (uint32_t uSrc = 0; uSrc < sCase.uSrcCount; uSrc++) {
                // The first four trials rotate through the edge values, the other four are random.
                // Trial 3 of IADD64 adds 0xFFFFFFFF80000000 and 0x0000000100000000, which wraps to
                // 0x80000000 with a zero upper word.
                au[uSrc] = uTrial < 4 ? auEdge[(uTrial + uSrc) % 5] : (uint32_t)rng();
                sEval.SetTemp(10 + uSrc, au[uSrc]);
            }
            Do([&] { sEval.Step(psHw); });
            uint64_t uExpected = sCase.fnHost(au);
            EXPECT_EQ(sEval.Temp(100), (uint32_t)uExpected);
            EXPECT_EQ(sEval.Temp(101), (uint32_t)(uExpected >> 32));
            Do([&] { RemoveAndFreeInst(psState, psHw); });
        }
    }
}

/* A conversion hands each operand's use to the new instruction. A use added anew and dropped
 * with the old instruction would leave the chain as it is but queue the register for the
 * unused-register check, which then visits every reader of the value though it only changed
 * reader: in a large program that check is a walk of its own through memory. */
TEST_F(IntHwTest, ConversionsHandTheirOperandsUsesOver)
{
    const struct {
        uint32_t eOpcode;
        // The slot expected to hold the second operand: a multiply puts it in slot 2, the add and
        // the test in INTHW_SOURCE1.
        uint32_t uSecondSlot;
    } asCases[] = {{IUADD32, INTHW_SOURCE1}, {IUMUL32, 2}, {IUCOMP32, INTHW_SOURCE1}};
    for (const auto &sCase : asCases) {
        SCOPED_TRACE("opcode " + std::to_string(sCase.eOpcode));
        bool bTest = sCase.eOpcode == IUCOMP32;
        // New temporaries have no other readers, so the checks below can demand a chain of exactly
        // one use.
        ARG asOperand[2] = {Temp(), Temp()}, sResult = Temp();
        INST *psOld = Place(sCase.eOpcode);
        Do([&] {
            if (bTest) {
                sResult = MakeNewPredicateArg(psState);
                SetInstTestType(psState, psOld, TEST_TYPE_GT);
            }
            SetDestFromArg(psState, psOld, 0, &sResult);
            for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
                SetSrcFromArg(psState, psOld, uSrc, &asOperand[uSrc]);
            // Building the old instruction may itself queue chains. Emptying the queue first means
            // that a chain found there afterwards was queued by the conversion.
            while (UseDefPopUnusedChain(psState) != nullptr) {
            }
        });
        INST *psNew = nullptr;
        Do([&] {
            psNew = bTest ? ConvertIntTestToINTHW(psState, psOld)
                          : ConvertIntegerInstToINTHW(psState, psOld);
        });
        EXPECT_TRUE(ChainIs(asOperand[0], {{psNew, USE_TYPE_SRC, 0}}));
        EXPECT_TRUE(ChainIs(asOperand[1], {{psNew, USE_TYPE_SRC, sCase.uSecondSlot}}));
        Do([&] {
            for (const ARG &sOperand : asOperand)
                EXPECT_FALSE(UseDefChainIsQueued(
                    psState, UseDefGetChain(psState, sOperand.uType, sOperand.uNumber)));
        });
    }
}

// Reads the converted instruction's fields instead of running it. Slots are positions in asArg and
// asSrcMod, two arrays that share one index.
TEST_F(IntHwTest, ConversionPlacesSourcesInTheirSlots)
{
    /* An 8-bit add: slots 0 and 1, and the zero constant above the result. */
    INST *psAdd = Convert(Typed(IUADD8, 2));
    const INTHW_PARAMS *p = psAdd->u.psIntHw;
    EXPECT_EQ(p->eOp, INTHW_OPCODE_ADD);
    EXPECT_EQ(p->eResultFormat, INTHW_FORMAT_U8);
    EXPECT_EQ(psAdd->asArg[0].uNumber, 10u);
    EXPECT_EQ(psAdd->asArg[1].uNumber, 11u);
    EXPECT_EQ(p->asSrcMod[0].eFormat, INTHW_FORMAT_U8);
    // The result has 8 bits, so something must supply the bits above it: the zero constant sits in
    // slot 3 and uBypass0 names that slot. The 64-bit multiply below fills both its destinations,
    // needs no such source, and has uBypass0 at QLU_UNDEF.
    EXPECT_EQ(psAdd->asArg[3].uType, (uint32_t)QLU_REGTYPE_SPECIAL_CONSTANT);
    EXPECT_EQ(psAdd->asArg[3].uNumber, 0u);
    EXPECT_EQ(p->uBypass0, 3u);
    EXPECT_EQ(psAdd->asArg[INTHW_PREDICATE_SRCIDX].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);

    /* A 32-bit multiply that writes its second destination gives a 64-bit result. */
    INST *psMul = Convert(Typed(IUMUL32, 2, 2));
    EXPECT_EQ(psMul->u.psIntHw->eResultFormat, INTHW_FORMAT_U64);
    EXPECT_EQ(psMul->u.psIntHw->uBypass0, QLU_UNDEF);
    EXPECT_EQ(psMul->asArg[2].uNumber, 11u);

    /* A 64-bit operand's modifier, kept on its low half, applies to both halves: the hardware
     * requires a pair to carry one modifier. */
    INST *psSub = Typed(IADD64, 4, 2);
    Do([&] { GetSourceModifier(psState, psSub, 2)->bNegate = 1; });
    psSub = Convert(psSub);
    // The check goes by register number and not by slot, so it holds wherever the halves are
    // placed: 12 and 13 are the second operand and must both be negated, 10 and 11 must not.
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        bool bSecondPair = psSub->asArg[uSlot].uNumber >= 12;
        EXPECT_EQ(psSub->u.psIntHw->asSrcMod[uSlot].bNegate, bSecondPair ? 1 : 0) << uSlot;
    }

    /* The signed 64-bit multiply-add: multiplicands in 0 and 2, the addend's halves in 1 and 3. */
    INST *psMad = Convert(Typed(ISMADD64, 4, 2));
    EXPECT_EQ(psMad->asArg[0].uNumber, 10u);
    EXPECT_EQ(psMad->asArg[2].uNumber, 11u);
    EXPECT_EQ(psMad->asArg[1].uNumber, 12u);
    EXPECT_EQ(psMad->asArg[3].uNumber, 13u);
    EXPECT_EQ(psMad->u.psIntHw->asSrcMod[0].eFormat, INTHW_FORMAT_S32);
    EXPECT_EQ(psMad->u.psIntHw->asSrcMod[3].eFormat, INTHW_FORMAT_S64);

    /* Byte offset 2 is element 2 of an 8-bit source and element 1 of a 16-bit one. */
    for (uint32_t eOpcode : {IUMOV8, IUMOV16}) {
        INST *psMov = Typed(eOpcode, 1);
        Do([&] { GetSourceModifier(psState, psMov, 0)->uComponent = 2; });
        EXPECT_EQ(Convert(psMov)->u.psIntHw->asSrcMod[0].uElement, eOpcode == IUMOV8 ? 2u : 1u);
    }

    // A float add has no row in the conversion table, and the conversion must stop with an
    // internal error.
    ExpectInternalError([&] { ConvertIntegerInstToINTHW(psState, Place(IFADD)); }, "psRow != NULL");
}

TEST_F(IntHwTest, DestByteMaskAndSourceWidth)
{
    INST *psInst = Convert(Typed(IUADD16, 2));
    INTHW_PARAMS *p = psInst->u.psIntHw;
    // One bit of uWriteMask stands for one element of the result format and widens to that
    // element's bytes: 0x2 with 16-bit elements is bytes 2 and 3, or 0xC, while 0x5 with 8-bit
    // elements stays 0x5. With U32 and U64 the mask 1 covers the four bytes of a register.
    const struct {
        uint32_t eResultFormat, uWriteMask, uBytes;
    } asCases[] = {
        {INTHW_FORMAT_U16, 0x2, 0xC}, {INTHW_FORMAT_U16, 0x3, 0xF}, {INTHW_FORMAT_U8, 0x5, 0x5},
        {INTHW_FORMAT_S8, 0x8, 0x8},  {INTHW_FORMAT_U32, 1, 0xF},   {INTHW_FORMAT_U64, 1, 0xF},
    };
    for (const auto &sCase : asCases) {
        p->eResultFormat = sCase.eResultFormat;
        p->uWriteMask = sCase.uWriteMask;
        uint32_t uBytes = 0;
        Do([&] { uBytes = GetINTHWDestByteMask(psState, psInst); });
        EXPECT_EQ(uBytes, sCase.uBytes) << sCase.eResultFormat << " " << sCase.uWriteMask;
    }
    // The source width is expected to follow the 16-bit result, but to rise to 64 for the test's
    // right-hand side and for a saturating instruction.
    p->eResultFormat = INTHW_FORMAT_S16;
    uint32_t uWidth = 0;
    Do([&] { uWidth = GetINTHWSourceWidth(psState, psInst, 0); });
    EXPECT_EQ(uWidth, 16u);
    p->uTestRHS = 1;
    Do([&] { uWidth = GetINTHWSourceWidth(psState, psInst, 1); });
    EXPECT_EQ(uWidth, 64u);
    // The test is taken away again so that saturation alone accounts for the next width.
    p->uTestRHS = QLU_UNDEF;
    p->bSaturate = 1;
    Do([&] { uWidth = GetINTHWSourceWidth(psState, psInst, 0); });
    EXPECT_EQ(uWidth, 64u);
    ExpectInternalError([&] { GetINTHWDestByteMask(psState, Place(IUADD32)); },
                        "psInst->eOpcode == IINTHW");
}

// Bit n of the returned mask stands for slot n, and the mask tells where the source may be moved
// without changing the operation.
TEST_F(IntHwTest, ValidSlotsKeepTheOperationsShape)
{
    INST *psAdd = Convert(Typed(IUADD32, 2));
    INST *psMad = Convert(Typed(IUMAD32, 3));
    INST *psMadd64 = Convert(Typed(IUMADD64, 4, 2));
    auto Valid = [&](INST *psInst, uint32_t uSlot) {
        uint32_t uMask = 0;
        Do([&] { uMask = GetINTHWSourceValidSlots(psState, psInst, uSlot); });
        return uMask;
    };
    // The operands of an add may trade places, hence slots 0 and 1, while slot 3 holds neither of
    // them and is free to go anywhere. Multiplicands trade between slots 0 and 2, which is 0x5.
    EXPECT_EQ(Valid(psAdd, 0), 0x3u);
    EXPECT_EQ(Valid(psAdd, 1), 0x3u);
    EXPECT_EQ(Valid(psAdd, 3), 0xFu);
    EXPECT_EQ(Valid(psMad, 0), 0x5u);
    EXPECT_EQ(Valid(psMad, 2), 0x5u);
    EXPECT_EQ(Valid(psMad, 1), 0x2u); /* the addend stays */
    EXPECT_EQ(Valid(psMadd64, 1), 0x2u);
    EXPECT_EQ(Valid(psMadd64, 3), 0x8u);
    /* the test's right-hand side moves only between slots 1 and 3 */
    psAdd->u.psIntHw->uTestRHS = 3;
    psAdd->u.psIntHw->eTestOp = INTHW_TEST_EQ;
    EXPECT_EQ(Valid(psAdd, 3), 0xAu);
    /* a multiplicand can be no test source: nowhere is left for it */
    psMad->u.psIntHw->uTestRHS = 2;
    // Slot 2 as a multiplicand allows 0x5 and as a test source 0xA; the two masks share no bit.
    ExpectInternalError([&] { GetINTHWSourceValidSlots(psState, psMad, 2); },
                        "uValidSourceMask != 0");
}

/* Moving sources between slots, taking a slot, and swapping an immediate for a built-in constant
 * leave what the instruction computes unchanged. */
TEST_F(IntHwTest, SlotServicesKeepTheResult)
{
    INST *psHw = Convert(Typed(IUADD16, 2));
    Do([&] { GetSourceModifier(psState, psHw, 0); }); /* IINTHW keeps its own modifiers */
    psHw->u.psIntHw->asSrcMod[1].bNegate = 1;
    InstEvaluator sEval(psState);
    // The upper halves are not zero, to show that the 16-bit add ignores them: 0x5678 - 3 =
    // 0x5675.
    sEval.SetTemp(10, 0x12345678);
    sEval.SetTemp(11, 0x00010003);
    Do([&] { sEval.Step(psHw); });
    uint32_t uBefore = sEval.Temp(100);
    EXPECT_EQ(uBefore, (0x5678u - 3u) & 0xFFFFu);

    // Swaps 0 with 1 and 2 with 3. The modifier has to travel with its source, and uBypass0 has to
    // follow the zero constant from slot 3 to slot 2.
    const uint32_t auMove[4] = {1, 0, 3, 2};
    Do([&] { RemapINTHWSources(psState, psHw, auMove); });
    EXPECT_EQ(psHw->u.psIntHw->uBypass0, 2u);
    EXPECT_EQ(psHw->u.psIntHw->asSrcMod[0].bNegate, 1);
    Do([&] { sEval.Step(psHw); });
    EXPECT_EQ(sEval.Temp(100), uBefore);

    /* Taking a slot: an equal argument is shared, otherwise the first free slot. */
    ARG sTen = MakeRef(QLU_REGTYPE_TEMP, 10), sTwelve = MakeRef(QLU_REGTYPE_TEMP, 12);
    uint32_t uSlot = 0;
    // After the swap temporary 10 is in slot 1, so asking for it shares that slot. Temporary 12 is
    // new and slots 0 to 2 are taken, which leaves 3; restricted to slot 0 by the mask 0x1 it gets
    // none.
    Do([&] { uSlot = AllocateINTHWSourceSlot(psState, psHw, &sTen, 0xF); });
    EXPECT_EQ(uSlot, 1u);
    Do([&] { uSlot = AllocateINTHWSourceSlot(psState, psHw, &sTwelve, 0xF); });
    EXPECT_EQ(uSlot, 3u);
    Do([&] { uSlot = AllocateINTHWSourceSlot(psState, psHw, &sTwelve, 0x1); });
    EXPECT_EQ(uSlot, QLU_UNDEF);
}

TEST_F(IntHwTest, ImmediatesBecomeHardwareConstantsWithTheSameValue)
{
    /* Immediates whose value a built-in constant gives in the bits that matter, and one that
     * none gives. */
    for (uint32_t uImm : {1u, 0xFFFFFFFFu, 0x3F800000u, 0x00010000u, 0xFFFFFFF0u, 0x12345679u}) {
        INST *psInst = Typed(IUADD32, 2);
        Do([&] { SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uImm); });
        INST *psHw = Convert(psInst);
        InstEvaluator sEval(psState);
        // With 0x1000 the immediate 0xFFFFFFFF gives 0xFFF after wrapping, and the constant must
        // give the same.
        sEval.SetTemp(10, 0x1000);
        Do([&] { sEval.Step(psHw); });
        uint32_t uBefore = sEval.Temp(100);
        bool bReplaced = false;
        Do([&] { bReplaced = ReplaceINTHWImmediateWithConstant(psState, psHw, 1); });
        // No constant gives this value, so the call must report failure and leave the immediate in
        // place.
        if (uImm == 0x12345679u) {
            EXPECT_FALSE(bReplaced);
            EXPECT_EQ(psHw->asArg[1].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
            continue;
        }
        EXPECT_TRUE(bReplaced) << std::hex << uImm;
        EXPECT_EQ(psHw->asArg[1].uType, (uint32_t)QLU_REGTYPE_SPECIAL_CONSTANT);
        Do([&] { sEval.Step(psHw); });
        EXPECT_EQ(sEval.Temp(100), uBefore) << std::hex << uImm;
    }
}

/* The constant an immediate becomes is the first that gives its value: the lowest-numbered
 * constant, read in the first of its formats and elements that does, and a negated read only
 * when no plain one does. Values come from the constants themselves (whole, by byte and half,
 * negated) so that most have several readings to choose from, at each source width. */
TEST_F(IntHwTest, ImmediatesTakeTheFirstConstantReadThatGivesThem)
{
    // The order in which a constant's readings are expected to be tried: narrow formats first,
    // unsigned before signed, lower elements first. The index into this table is the rank of a
    // reading.
    static const struct {
        uint32_t eFormat, uElement;
    } asReadOrder[] = {
        {INTHW_FORMAT_U8, 0},  {INTHW_FORMAT_U8, 1},  {INTHW_FORMAT_U8, 2},  {INTHW_FORMAT_U8, 3},
        {INTHW_FORMAT_S8, 0},  {INTHW_FORMAT_S8, 1},  {INTHW_FORMAT_S8, 2},  {INTHW_FORMAT_S8, 3},
        {INTHW_FORMAT_U16, 0}, {INTHW_FORMAT_U16, 1}, {INTHW_FORMAT_S16, 0}, {INTHW_FORMAT_S16, 1},
        {INTHW_FORMAT_U32, 0}, {INTHW_FORMAT_S32, 0},
    };
    std::vector<uint32_t> auValues = {0x12345679u, 0xDEADBEEFu};
    for (uint32_t uConst = 0; uConst < ISA_C_ECOUNT; uConst++) {
        uint32_t uValue = GetHardwareConstantValue(psState, uConst);
        for (uint32_t uPart : {uValue, uValue & 0xFFu, (uValue >> 8) & 0xFFu, uValue >> 24,
                               uValue & 0xFFFFu, uValue >> 16})
            for (uint32_t uImm : {uPart, 0u - uPart})
                auValues.push_back(uImm);
    }
    for (uint32_t eOpcode : {IUADD8, IUADD16, IUADD32}) {
        for (uint32_t uImm : auValues) {
            INST *psInst = Typed(eOpcode, 2);
            Do([&] { SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uImm); });
            INST *psHw = Convert(psInst);
            // Copied by value, because the replacement overwrites these modifiers and the needed
            // value depends on the old ones.
            const INTHW_SOURCE_MODIFIER sMod = psHw->u.psIntHw->asSrcMod[1];
            uint32_t uWidth = 0, uMaxHwReg = 0;
            bool bAnyConst = false;
            Do([&] {
                uWidth = GetINTHWSourceWidth(psState, psHw, 1);
                bAnyConst = CanUseSrcRegister(psState, psHw, 1, QLU_REGTYPE_SPECIAL_CONSTANT,
                                              ANY_REG_NUMBER, &uMaxHwReg);
            });
            const uint64_t u64Mask = uWidth >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << uWidth) - 1;
            // What has to match is the value after the immediate's own element, format and
            // modifiers are applied, not the raw immediate.
            const uint64_t u64Needed = GetIntElementWithModifiers(uImm, sMod.uElement, sMod.eFormat,
                                                                  sMod.bAbsolute, sMod.bNegate);
            // uMaxHwReg is the highest constant number the slot can name, so the count is one
            // more, capped at the size of the constant set.
            const uint32_t uConstCount = uMaxHwReg != ANY_REG_NUMBER && uMaxHwReg + 1 < ISA_C_ECOUNT
                                             ? uMaxHwReg + 1
                                             : ISA_C_ECOUNT;
            bool bExpected = false, bExpectedNegate = false;
            uint32_t uExpectedConst = 0, uExpectedRead = 0;
            // The nesting sets the priority: sign first, then constant number, then reading. A
            // plain read of a late constant therefore wins over a negated read of an early one.
            for (bool bNegate : {false, true}) {
                for (uint32_t uConst = 0; bAnyConst && !bExpected && uConst < uConstCount; uConst++)
                    for (uint32_t uRead = 0; !bExpected && uRead < std::size(asReadOrder);
                         uRead++) {
                        uint64_t u64Got = GetIntElementWithModifiers(
                            GetHardwareConstantValue(psState, uConst), asReadOrder[uRead].uElement,
                            asReadOrder[uRead].eFormat, false, bNegate);
                        // Bits above the source width are ignored, so an 8-bit slot that needs
                        // 0xFF accepts a signed byte read giving -1.
                        if (((u64Got ^ u64Needed) & u64Mask) == 0) {
                            bExpected = true;
                            bExpectedNegate = bNegate;
                            uExpectedConst = uConst;
                            uExpectedRead = uRead;
                        }
                    }
            }
            bool bReplaced = false;
            Do([&] { bReplaced = ReplaceINTHWImmediateWithConstant(psState, psHw, 1); });
            ASSERT_EQ(bReplaced, bExpected) << std::hex << uImm << " opcode " << eOpcode;
            if (!bExpected)
                continue;
            const INTHW_SOURCE_MODIFIER &sNew = psHw->u.psIntHw->asSrcMod[1];
            EXPECT_EQ(psHw->asArg[1].uNumber, uExpectedConst) << std::hex << uImm;
            EXPECT_EQ(sNew.eFormat, asReadOrder[uExpectedRead].eFormat) << std::hex << uImm;
            EXPECT_EQ(sNew.uElement, asReadOrder[uExpectedRead].uElement) << std::hex << uImm;
            EXPECT_EQ(sNew.bNegate != 0, bExpectedNegate) << std::hex << uImm;
        }
    }
}

/* The element read, its extension and the modifiers, by width and signedness. */
TEST(IntElementWithModifiers, ReadsTheElementAsTheIntegerPipelineDoes)
{
    // uElement counts elements of the type, not bytes. Element 1 of 0x80FF0102 as S16 is 0x80FF,
    // or -32513; its magnitude is 0x7F01, and negating that returns 0xFFFFFFFFFFFF80FF. The
    // 0x80000000 rows show that extension comes before negation: signed it becomes +0x80000000,
    // unsigned it becomes 0xFFFFFFFF80000000.
    const struct {
        uint32_t uValue, uElement, eType;
        bool bAbs, bNeg;
        uint64_t uExpected;
    } asCases[] = {
        {0x80FF0102, 2, INTHW_FORMAT_U8, false, false, 0xFF},
        {0x80FF0102, 2, INTHW_FORMAT_S8, false, false, 0xFFFFFFFFFFFFFFFFull},
        {0x80FF0102, 1, INTHW_FORMAT_S16, false, false, 0xFFFFFFFFFFFF80FFull},
        {0x80FF0102, 1, INTHW_FORMAT_S16, true, false, 0x7F01},
        {0x80FF0102, 1, INTHW_FORMAT_S16, true, true, 0xFFFFFFFFFFFF80FFull},
        {0x80000000, 0, INTHW_FORMAT_S32, false, true, 0x80000000ull},
        {0x80000000, 0, INTHW_FORMAT_U32, false, true, 0xFFFFFFFF80000000ull},
        {0, 0, INTHW_FORMAT_U32, false, true, 0},
        {5, 0, INTHW_FORMAT_S64, false, false, 5},
    };
    for (const auto &c : asCases)
        EXPECT_EQ(GetIntElementWithModifiers(c.uValue, c.uElement, c.eType, c.bAbs, c.bNeg),
                  c.uExpected)
            << std::hex << c.uValue << " element " << c.uElement << " type " << c.eType;
}

} // namespace
