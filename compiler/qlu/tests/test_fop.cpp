/*
 * IFOP conversion and the moves built from IFOPs: one-instruction fixtures
 * per convertible opcode, each run in the evaluator before and after on a
 * table of inputs, and the select kinds as a pure function.
 */
#include <cmath>
#include <cstring>

#include "inst_eval.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/fop.h"

namespace {

// Gives the bit pattern of a float, the form in which the evaluator takes and returns registers;
// F(1.0f) is 0x3F800000. Copying the bytes avoids the undefined behaviour of reading a float
// through an integer pointer.
uint32_t F(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

// Separate bits, so that one source can carry several modifiers, as in NEG | ABS.
const uint32_t NEG = 1, ABS = 2, FLR = 4, CLAMP = 8;

// The tests emit float instructions with Make, record what the block computes with Run, convert
// the instruction to an IFOP and run the block again. Comparing register bits rather than floats
// lets NaN results and the sign of zero take part in the check.
class FopTest : public LivenessTest {
protected:
    INST *Make(uint32_t eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs,
               const std::vector<uint32_t> &auMods = {}, uint32_t eTestType = TEST_TYPE_LT)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            const uint32_t eType = g_psInstDesc[eOpcode].eType;
            // Instructions that are not float comparisons ignore eTestType, so callers can leave
            // the default or pass 0.
            if (eType == QLU_INST_TYPE_FLTCOMPARE)
                SetInstTestType(psState, psInst, eTestType);
            // auMods may be shorter than the source list; the sources beyond its end keep the
            // modifiers they were emitted with. Each entry given overwrites all four flags of its
            // source, so a 0 clears them.
            for (uint32_t uSrc = 0; uSrc < auMods.size(); uSrc++) {
                SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
                psMod->bNegate = (auMods[uSrc] & NEG) != 0;
                psMod->bAbsolute = (auMods[uSrc] & ABS) != 0;
                psMod->bFlr = (auMods[uSrc] & FLR) != 0;
                psMod->bClamp = (auMods[uSrc] & CLAMP) != 0;
            }
        });
        return psInst;
    }

    /* The registers after running the block with the temporaries set. */
    std::map<std::pair<uint32_t, uint32_t>, uint32_t>
    Run(const std::vector<std::pair<ARG, uint32_t>> &asInputs)
    {
        // Inputs are set by register type as well as number, which lets the same call set
        // predicates and temporaries. The map returned is keyed the same way and is independent of
        // the evaluator, so snapshots from before and after a conversion can be compared.
        InstEvaluator sEval(psState);
        for (const auto &sInput : asInputs)
            sEval.Set(sInput.first.uType, sInput.first.uNumber, sInput.second);
        sEval.RunBlock(psBlock);
        return sEval.Registers();
    }

    // Both zeros are present because floor, negation and absolute value can change the sign of a
    // zero, and 0.375 equals the second operand used in the select test.
    static const std::vector<float> &Values()
    {
        static const std::vector<float> afValues = {0.0f, -0.0f, 1.0f, -2.5f, 0.375f, 7.0f, -0.75f};
        return afValues;
    }
};

// One row of the formation table: the instruction to build, then the IFOP fields, slots and helper
// moves expected from converting it. eTestType matters just for the comparison row.
struct FormCase {
    const char *pszName;
    uint32_t eOpcode;
    uint32_t uSrcCount;
    std::vector<uint32_t> auMods;
    uint32_t eTestType;
    uint32_t eOp;
    uint32_t eTestOp0;
    uint32_t eMovc;
    std::vector<uint32_t> auSlots; /* the IFOP slot of each source, UINT32_MAX: not moved */
    uint32_t uInsertedMoves;       /* IFMOVs applying modifiers the slots refuse */
};

/* Every convertible float opcode with plain sources, and the modifiers each slot takes or
 * refuses. */
const FormCase g_asFormCases[] = {
    {"fadd", IFADD, 2, {}, 0, FOP_OP_FADD, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, {0, 2}, 0},
    {"fmul", IFMUL, 2, {}, 0, FOP_OP_FMUL, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, {0, 1}, 0},
    {"fmul2", IFMUL2, 2, {}, 0, FOP_OP_FMUL, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, {0, 1}, 0},
    {"fmad", IFMAD, 3, {}, 0, FOP_OP_FMAD, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, {0, 1, 2}, 0},
    {"fmov", IFMOV, 1, {}, 0, FOP_OP_FMOV, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, {2}, 0},
    {"fsat", IFSAT01, 1, {}, 0, FOP_OP_FMOV, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, {2}, 0},
    {"ffrc", IFFRC, 1, {}, 0, FOP_OP_FRC, FOP_TEST_UNUSED, FOP_MOVC_UNDEF, {0}, 0},
    {"fmin", IFMIN, 2, {}, 0, FOP_OP_MOVC, FOP_TEST_MIN, FOP_MOVC_SELECT, {0, 2}, 0},
    {"fmax", IFMAX, 2, {}, 0, FOP_OP_MOVC, FOP_TEST_MAX, FOP_MOVC_SELECT, {0, 2}, 0},
    {"fcompbool",
     IFCOMPBOOL,
     2,
     {},
     TEST_TYPE_GE,
     FOP_OP_MOVC,
     FOP_TEST_GE,
     FOP_MOVC_ONE_ZERO,
     {0, 2},
     0},
    {"fadd negated and absolute",
     IFADD,
     2,
     {NEG | ABS, NEG},
     0,
     FOP_OP_FADD,
     FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF,
     {0, 2},
     0},
    {"fadd floor in slot 2",
     IFADD,
     2,
     {0, FLR},
     0,
     FOP_OP_FADD,
     FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF,
     {0, 2},
     0},
    {"fadd floor refused by slot 0",
     IFADD,
     2,
     {FLR, NEG},
     0,
     FOP_OP_FADD,
     FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF,
     {0, 2},
     1},
    {"fmad floors refused by slots 0 and 1",
     IFMAD,
     3,
     {FLR, FLR, FLR},
     0,
     FOP_OP_FMAD,
     FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF,
     {0, 1, 2},
     2},
    {"fmul clamp refused",
     IFMUL,
     2,
     {CLAMP, 0},
     0,
     FOP_OP_FMUL,
     FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF,
     {0, 1},
     1},
    {"fmov clamp is saturation",
     IFMOV,
     1,
     {CLAMP | ABS},
     0,
     FOP_OP_FMOV,
     FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF,
     {2},
     0},
    {"fmov negated clamp",
     IFMOV,
     1,
     {CLAMP | NEG},
     0,
     FOP_OP_FMOV,
     FOP_TEST_UNUSED,
     FOP_MOVC_UNDEF,
     {2},
     1},
};

// Each row is converted on its own in an empty block, then checked twice: by the fields of the
// IFOP, and by running the block on the same inputs as before. The second check covers the
// inserted moves too, since they are part of the block.
TEST_F(FopTest, FormationTableConvertsEveryOpcodeAndKeepsItsValue)
{
    for (const FormCase &sCase : g_asFormCases) {
        SCOPED_TRACE(sCase.pszName);
        std::vector<ARG> asSrcs;
        for (uint32_t uSrc = 0; uSrc < sCase.uSrcCount; uSrc++)
            asSrcs.push_back(Temp());
        ARG sDest = Temp();
        INST *psInst = Make(sCase.eOpcode, sDest, asSrcs, sCase.auMods, sCase.eTestType);
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        for (float fA : Values())
            for (float fB : {1.5f, 0.25f, -3.0f}) {
                std::vector<std::pair<ARG, uint32_t>> asIn;
                // Source 0 takes the table value and the later ones distinct multiples of fB: with
                // fB = 1.5, source 1 is 3.0 and source 2 is 4.5. Sources that ended up in the
                // wrong slots would therefore tend to change the result.
                for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
                    asIn.push_back({asSrcs[uSrc], F(uSrc == 0 ? fA : fB * (float)(uSrc + 1))});
                aasInputs.push_back(asIn);
            }
        std::vector<uint32_t> auBefore;
        // The baseline must be taken now, while the block still holds the unconverted instruction.
        for (const auto &asIn : aasInputs)
            auBefore.push_back(Run(asIn).at({sDest.uType, sDest.uNumber}));

        INST *psFOP = nullptr;
        Do([&] { psFOP = ConvertInstToFOP(psState, psInst); });
        ASSERT_EQ(psFOP->eOpcode, IFOP);
        const FOP_PARAMS *p = psFOP->u.psFOP;
        EXPECT_EQ(p->eOp, sCase.eOp);
        EXPECT_EQ(p->eTestOp0, sCase.eTestOp0);
        EXPECT_EQ(p->eMovc, sCase.eMovc);
        EXPECT_EQ(p->eTestOp1, ISA_FOP_TST_OP1_TST);
        EXPECT_EQ(p->eDestFormat, FLOAT_FMT_F32);
        /* A clamp alone on a move's source saturates it; with a negation the clamp is applied by
         * an inserted move. */
        EXPECT_EQ(p->bSaturate != 0,
                  sCase.eOpcode == IFSAT01 || (sCase.eOpcode == IFMOV && !sCase.auMods.empty() &&
                                               sCase.uInsertedMoves == 0));
        EXPECT_TRUE(EqualArgs(&psFOP->asDest[0], &sDest));
        uint32_t uMoves = 0;
        // The block started with a single instruction, which is an IFOP by now even in the fmov
        // rows, so an IFMOV found here was inserted by the conversion. In the fmad row with three
        // floors, slots 0 and 1 need a move each and slot 2 takes its floor directly, giving 2.
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uMoves += ps->eOpcode == IFMOV ? 1 : 0;
        EXPECT_EQ(uMoves, sCase.uInsertedMoves);
        for (uint32_t uSlot = 0; uSlot < FOP_ALU_SOURCE_COUNT; uSlot++) {
            Do([&] {
                // Modifiers a slot refuses must have gone to an inserted move, so what is left on
                // the IFOP has to be supported in every ALU slot, used or not.
                FLOAT_SOURCE_MODIFIER sMod = p->asSrcMod[uSlot].sMod;
                EXPECT_TRUE(FOP_IsSourceModifierSupported(psState, IFOP, uSlot, &sMod)) << uSlot;
            });
            // Slots missing from auSlots must be marked unused: an fadd occupies 0 and 2 and
            // leaves 1 empty.
            bool bUsed =
                std::find(sCase.auSlots.begin(), sCase.auSlots.end(), uSlot) != sCase.auSlots.end();
            EXPECT_EQ(psFOP->asArg[uSlot].uType != QLU_REGTYPE_UNUSEDSOURCE, bUsed) << uSlot;
        }
        // Results must match bit for bit on all 21 input sets, seven values of the first source
        // times three of fB.
        for (size_t uIn = 0; uIn < aasInputs.size(); uIn++)
            EXPECT_EQ(Run(aasInputs[uIn]).at({sDest.uType, sDest.uNumber}), auBefore[uIn]) << uIn;
        // The block is emptied so that moves inserted for this row are not counted in the next
        // one.
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(FopTest, PackUnpackAndPredicateSelectUseTheirOwnSlots)
{
    /* IPCKF16F32 writes the high half from source 1 and keeps the low one from source 0. */
    ARG sOld = Temp(), sValue = Temp(), sPacked = Temp();
    INST *psPack = Make(IPCKF16F32, sPacked, {sOld, sValue});
    Do([&] {
        psPack->u.psPckMask->uDestElem = 1;
        // All four bytes are live, so the low half kept from source 0 counts as read; the liveness
        // check at the end of the test relies on this.
        psPack->u.psPckMask->uLiveBytes = 0xF;
    });
    /* IUNPCK of the high half of an F16F16 register. */
    ARG sUnpacked = Temp();
    // The unpack reads the result of the pack, so -2.5 goes into the high half as 0xC100, making
    // 0xC1003C00, and comes back out as a single-precision value.
    INST *psUnpack = Make(IUNPCK, sUnpacked, {sPacked});
    Do([&] {
        psUnpack->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_F16F16;
        psUnpack->u.psUnpck->uComponent = 1;
    });
    /* IMOVC_PRED p ? a : b. */
    ARG sPred = Temp(), sA = Temp(), sB = Temp(), sSel = Temp();
    // The select needs a predicate register as its condition, so the temporary first put in sPred
    // is replaced before the instruction is built.
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    INST *psSelect = Make(IMOVC_PRED, sSel, {sPred, sA, sB});
    auto Inputs = [&](bool bPred) {
        return std::vector<std::pair<ARG, uint32_t>>{{sOld, 0x3C00u},
                                                     {sValue, F(-2.5f)},
                                                     {sPred, bPred ? 1u : 0u},
                                                     {sA, F(3.0f)},
                                                     {sB, F(4.0f)}};
    };
    // Both predicate values are recorded, so that each arm of the select is exercised before and
    // after conversion.
    auto Before0 = Run(Inputs(false)), Before1 = Run(Inputs(true));
    INST *psFPack = nullptr, *psFUnpack = nullptr, *psFSelect = nullptr;
    Do([&] {
        psFPack = ConvertInstToFOP(psState, psPack);
        psFUnpack = ConvertInstToFOP(psState, psUnpack);
        psFSelect = ConvertInstToFOP(psState, psSelect);
    });
    EXPECT_EQ(psFPack->u.psFOP->eDestFormat, FLOAT_FMT_F16);
    EXPECT_EQ(psFPack->u.psFOP->uDestElement, 1u);
    EXPECT_TRUE(EqualArgs(&psFPack->asArg[FOP_MASKDEST_SOURCE_IDX], &sOld));
    EXPECT_TRUE(EqualArgs(&psFPack->asArg[2], &sValue));
    // The half-precision read is expressed as a format and element on the source in slot 2, where
    // the pack instead puts them on its destination.
    EXPECT_EQ(psFUnpack->u.psFOP->asSrcMod[2].sMod.eFmt, FLOAT_FMT_F16);
    EXPECT_EQ(psFUnpack->u.psFOP->asSrcMod[2].uElement, 1u);
    EXPECT_EQ(psFSelect->u.psFOP->eOp, FOP_OP_MOVC_PRED);
    EXPECT_TRUE(EqualArgs(&psFSelect->asArg[FOP_PREDICATE_SOURCE_IDX], &sPred));
    // The value chosen when the predicate is true sits in slot 2 and the other one in slot 0, the
    // reverse of their order in IMOVC_PRED. Swapping them would invert the select.
    EXPECT_TRUE(EqualArgs(&psFSelect->asArg[2], &sA));
    EXPECT_TRUE(EqualArgs(&psFSelect->asArg[0], &sB));
    // The whole register maps are compared, so the three conversions may not disturb the inputs or
    // any intermediate result either.
    EXPECT_EQ(Run(Inputs(false)), Before0);
    EXPECT_EQ(Run(Inputs(true)), Before1);
    Do([&] {
        /* Liveness of the kept half: the F16 IFOP writing the high half reads the low one. */
        EXPECT_EQ(GetFOPLiveChansInArg(psState, psFPack, FOP_MASKDEST_SOURCE_IDX), 0x3u);
        // The select keeps no old half of its destination, so nothing is live through this slot.
        EXPECT_EQ(GetFOPLiveChansInArg(psState, psFSelect, FOP_MASKDEST_SOURCE_IDX), 0u);
    });
}

// A comparison normally becomes an FCOMP with the same test, but x != x and |x| == inf depend on
// one value and become a move of x with a NaN or infinity test. The -|x| row guards the limit of
// this: it can never equal positive infinity, so an infinity test would wrongly succeed for
// infinite x.
TEST_F(FopTest, CompareBecomesAPredicateTestIncludingNaNAndInfinityTests)
{
    const struct {
        const char *pszName;
        uint32_t eTestType;
        bool bSameSource;
        uint32_t uMod0;
        bool bInfinity;
        uint32_t eOp, eTestOp0;
    } asCases[] = {
        {"less than", TEST_TYPE_LT, false, 0, false, FOP_OP_FCOMP, FOP_TEST_LT},
        {"not equal", TEST_TYPE_NEQ, false, 0, false, FOP_OP_FCOMP, FOP_TEST_NE},
        {"x != x", TEST_TYPE_NEQ, true, 0, false, FOP_OP_FMOV, FOP_TEST_NAN},
        {"|x| == inf", TEST_TYPE_EQ, false, ABS, true, FOP_OP_FMOV, FOP_TEST_INF},
        {"-|x| == inf", TEST_TYPE_EQ, false, ABS | NEG, true, FOP_OP_FCOMP, FOP_TEST_EQ},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        ARG sX = Temp(), sY = Temp(), sPred;
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        // The second operand is x itself for the NaN form, positive infinity for the infinity
        // forms and an ordinary register otherwise.
        ARG sOther = sCase.bSameSource ? sX
                     : sCase.bInfinity ? Reg(QLU_REGTYPE_IMMEDIATE, 0x7F800000u)
                                       : sY;
        INST *psComp = Make(IFCOMP, sPred, {sX, sOther}, {sCase.uMod0, 0}, sCase.eTestType);
        // Comparing a value with itself detects NaN only if both sides carry the same modifiers;
        // -x != x, for instance, is true for any nonzero number.
        if (sCase.bSameSource)
            Do([&] {
                SetSourceModifier(psState, psComp, 1, GetSourceModifier(psState, psComp, 0));
            });
        INST *psFOP = nullptr;
        std::vector<std::map<std::pair<uint32_t, uint32_t>, uint32_t>> asBefore;
        // The inputs are 1.0, both infinities, a NaN and -2.0. The last equals sY, so it covers
        // the equal case of the two-register rows, while negative infinity is the one value that
        // makes the less-than row true.
        const uint32_t auX[] = {F(1.0f), 0x7F800000u, 0xFF800000u, 0x7FC00000u, F(-2.0f)};
        for (uint32_t uX : auX)
            asBefore.push_back(Run({{sX, uX}, {sY, F(-2.0f)}}));
        Do([&] { psFOP = ConvertInstToFOP(psState, psComp); });
        EXPECT_EQ(psFOP->u.psFOP->eOp, sCase.eOp);
        EXPECT_EQ(psFOP->u.psFOP->eTestOp0, sCase.eTestOp0);
        // This constrains just the FCOMP rows, which must produce a predicate and no ALU result;
        // the condition is met trivially for the others.
        EXPECT_FALSE(FOP_WritesALUDest(psState, psFOP) && sCase.eOp == FOP_OP_FCOMP);
        EXPECT_TRUE(EqualArgs(&psFOP->asDest[FOP_PREDICATE_DEST_IDX], &sPred));
        // The infinity test accepts either sign, so the absolute value is dropped from the source.
        // The run with negative infinity below confirms that the predicate is still true.
        if (sCase.bInfinity && sCase.eOp == FOP_OP_FMOV) {
            EXPECT_FALSE(psFOP->u.psFOP->asSrcMod[2].sMod.sMod.bAbsolute);
        }
        // Only the predicate is compared, since it is the one result the original comparison had.
        for (size_t uIn = 0; uIn < std::size(auX); uIn++)
            EXPECT_EQ(Run({{sX, auX[uIn]}, {sY, F(-2.0f)}}).at({sPred.uType, sPred.uNumber}),
                      asBefore[uIn].at({sPred.uType, sPred.uNumber}))
                << uIn;
        Do([&] { RemoveAndFreeInst(psState, psFOP); });
    }
}

// Sources 0 and 1 of IMOVC are compared and sources 2 and 3 are the values chosen between. An IFOP
// can express this when those values are the compared operands, in either order, or the constants
// one and zero; other combinations are FOP_MOVC_UNDEF.
TEST_F(FopTest, SelectKindsOfIMOVC)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp();
    const ARG sOne = Reg(QLU_REGTYPE_IMMEDIATE, 0x3F800000u), sZero = Reg(QLU_REGTYPE_IMMEDIATE, 0);
    const struct {
        const char *pszName;
        std::vector<ARG> asSrcs;
        uint32_t eKind;
    } asCases[] = {
        {"own operands", {sA, sB, sA, sB}, FOP_MOVC_SELECT},
        {"own operands swapped", {sA, sB, sB, sA}, FOP_MOVC_SELECT_SWAPPED},
        {"one or zero", {sA, sB, sOne, sZero}, FOP_MOVC_ONE_ZERO},
        {"zero or one", {sA, sB, sZero, sOne}, FOP_MOVC_ZERO_ONE},
        {"unrelated values", {sA, sB, sC, sA}, FOP_MOVC_UNDEF},
        {"one or one", {sA, sB, sOne, sOne}, FOP_MOVC_UNDEF},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        INST *psMovc = Make(IMOVC, Temp(), sCase.asSrcs, {}, TEST_TYPE_GE);
        Do([&] { EXPECT_EQ(GetMOVCSelectKind(psState, psMovc), sCase.eKind); });
        // Rows without a select kind stop after classification, because converting them is an
        // internal error, as the last test checks.
        if (sCase.eKind != FOP_MOVC_UNDEF) {
            // The destination is copied before the conversion, so the lookups below do not have to
            // go through psMovc again.
            const ARG sDest = psMovc->asDest[0];
            std::vector<uint32_t> auBefore;
            // Among these values 0.375 equals sB, so the greater-or-equal test is also tried at
            // its boundary.
            for (float fA : Values())
                auBefore.push_back(
                    Run({{sA, F(fA)}, {sB, F(0.375f)}, {sC, 0}}).at({sDest.uType, sDest.uNumber}));
            INST *psFOP = nullptr;
            Do([&] { psFOP = ConvertInstToFOP(psState, psMovc); });
            EXPECT_EQ(psFOP->u.psFOP->eMovc, sCase.eKind);
            EXPECT_EQ(psFOP->u.psFOP->eTestOp0, FOP_TEST_GE);
            for (size_t uIn = 0; uIn < Values().size(); uIn++)
                EXPECT_EQ(Run({{sA, F(Values()[uIn])}, {sB, F(0.375f)}, {sC, 0}})
                              .at({sDest.uType, sDest.uNumber}),
                          auBefore[uIn]);
            // The IFOP now stands in the block, so the removal below has to act on it rather than
            // on the instruction it was made from.
            psMovc = psFOP;
        }
        Do([&] { RemoveAndFreeInst(psState, psMovc); });
    }
}

TEST_F(FopTest, MovesPackHalvesAndTheTwoDestinationFormCopiesASource)
{
    ARG sX = Temp(), sY = Temp(), sPair = Temp(), sSingle = Temp();
    Do([&] {
        // An element names a register, its format and which half to read. The first is a full
        // single-precision x, which has to be narrowed; the second is the high half of y, which is
        // already half precision.
        FOP_F16_ELEMENT sFirst = {sX, FLOAT_FMT_F32, 0};
        FOP_F16_ELEMENT sSecond = {sY, FLOAT_FMT_F16, F16_ELEMENT_HIGH};
        EmitFOPF16PairMoves(psState, nullptr, psBlock, nullptr, nullptr, &sPair, &sFirst, &sSecond);
        // Without a second element just the low half of the destination is defined, which is why
        // its check masks the result with 0xFFFF.
        EmitFOPF16PairMoves(psState, nullptr, psBlock, nullptr, nullptr, &sSingle, &sSecond,
                            nullptr);
    });
    // The halves of y differ, 1.0 above and 2.0 below, so reading the wrong one would give 0x4000
    // instead of 0x3C00.
    auto asOut = Run({{sX, F(-1.5f)}, {sY, 0x3C00u << 16 | 0x4000u}});
    /* -1.5 in the low half, 1.0 (from the high half of y) in the high half. */
    EXPECT_EQ(asOut.at({sPair.uType, sPair.uNumber}), 0x3C00BE00u);
    EXPECT_EQ(asOut.at({sSingle.uType, sSingle.uNumber}) & 0xFFFFu, 0x3C00u);

    /* An F32 move whose destination 1 keeps source 0, and one that copies the moved value. */
    for (uint32_t uMask : {0u, FOP_MASK_FROM_ALU_RESULT}) {
        ARG sD0 = Temp(), sD1 = Temp();
        INST *psMove = Place(IFOP);
        Do([&] {
            // The count is raised first so that destination 1 exists when it is set.
            SetDestCount(psState, psMove, 2);
            SetDestFromArg(psState, psMove, 0, &sD0);
            SetDestFromArg(psState, psMove, 1, &sD1);
            // All sources are marked unused before slots 0 and 2 are filled; done the other way
            // round, this loop would wipe them.
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psMove); uArg++)
                SetSrcUnused(psState, psMove, uArg);
            SetSrcFromArg(psState, psMove, 0, &sX);
            SetSrcFromArg(psState, psMove, 2, &sY);
            SetFOPTwoDestMove(psState, psMove, uMask);
            EXPECT_TRUE(FOP_WritesMaskDest(psState, psMove));
        });
        // The block still holds the pair moves and, on the second turn, the first two-destination
        // move. They do not interfere, because each writes its own temporaries.
        auto asMoved = Run({{sX, F(-1.5f)}, {sY, F(2.0f)}});
        EXPECT_EQ(asMoved.at({sD0.uType, sD0.uNumber}), F(2.0f));
        // Destination 0 takes the moved value, 2.0, both times. Destination 1 is -1.5 from source
        // 0 with mask 0, and 2.0 when it copies the ALU result.
        EXPECT_EQ(asMoved.at({sD1.uType, sD1.uNumber}), uMask == 0 ? F(-1.5f) : F(2.0f));
    }
}

TEST_F(FopTest, RefusedInputsAreInternalErrors)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp();
    // The chosen values are sC and sA, neither the compared pair nor one and zero, so no select
    // kind fits.
    INST *psMovc = Make(IMOVC, Temp(), {sA, sB, sC, sA});
    ExpectInternalError([&] { ConvertInstToFOP(psState, psMovc); }, "FOP_MOVC_UNDEF");
    INST *psAdd = Make(IUADD32, Temp(), {sA, sB});
    ExpectInternalError([&] { ConvertInstToFOP(psState, psAdd); }, "not a float instruction");
    // A 32-bit register holds two halves, numbered 0 and 1, so element 2 is the first one out of
    // range.
    ExpectInternalError([&] { CreateFOPMove(psState, nullptr, &sA, 0, &sB, FLOAT_FMT_F16, 2); },
                        "F16_PER_REGISTER");
}

} // namespace
