/*
 * The words the encoder makes from hardware records. They are checked against
 * the decoder written from the hardware's bit tables (isa_decoder.h),
 * not from the encoder's own layout data: it takes only the record's member
 * names from the record definition.
 */
#include <algorithm>
#include <random>
#include <vector>

#include "backend/asm.h"
#include "hwinst_fixture.h"
#include "inst_fixture.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "isa_decoder.h"

namespace {

using namespace hwinst_test;

/* ---- Examples from the hardware description, and cases worked by hand. ---- */

TEST(HwInstEncode, FreshRecordsGiveTheDescribedWords)
{
    // Expected words in order, w0 first. Bit 31 marks the last word, so the same record packed
    // with a larger uMinLength loses the bit in one word and gains it in a later one: ITR is
    // 0x8000000C alone, but starts with 0x0000000C when three words are asked for.
    struct Case {
        uint32_t uKind, uMinLength;
        std::vector<uint32_t> words;
    } cases[] = {
        /* described */
        {ISA_FOP, 0, {0x00800001, 0, 0x80000000}},
        {ISA_FOP, 1, {0x00800001, 0, 0x80000000}},
        {ISA_ITR, 0, {0x8000000C}},
        /* worked by hand: the code, the fence code and the register bases
         * of the initial values, trailing implicit words dropped */
        {ISA_FOP, 4, {0x00800001, 0, 0x00000000, 0x80000000}},
        {ISA_ITR, 3, {0x0000000C, 0x21000080, 0x80002000}},
        /* PIXOUT sets stall counter 0 at first: fence code 1 at w0.30 */
        {ISA_PIXOUT, 0, {0xC000002C}},
        /* LMATOM: DST0, SRC0 and SRC1 are NONE, number 384 (bits 7 and 8):
         * w0.18 and w1.2, w0.6 and w0.10, w0.12 and w0.21; w1 keeps only
         * DST0's bit, so differs from its implicit 0x84 */
        {ISA_LMATOM, 0, {0x28 | 0x40 | 0x400 | 0x1000 | 0x40000 | 0x200000, 0x80000004}},
    };
    for (const Case &c : cases) {
        HW_INST sHw = Fresh(c.uKind);
        // The buffer holds four words, the longest encoding. uError starts at an arbitrary value,
        // so the check after the call shows that success is stored too.
        uint32_t auWords[4], uError = 99;
        uint32_t uCount = PackIsaInst(&sHw.sInst, c.uMinLength, auWords, &uError);
        EXPECT_EQ(uError, TARNIKASM_ERROR_SUCCESS);
        EXPECT_EQ(std::vector<uint32_t>(auWords, auWords + uCount), c.words)
            << Hex(auWords, uCount) << " min " << c.uMinLength << "\n"
            << DumpRecord(sHw.sInst);
    }
}

// For each kind the shortest packing is compared with packings of minimum length 1 to 5. The words
// they share may differ in bit 31 alone, and the added words must decode to the same record, so
// they hold just the implicit values.
TEST(HwInstEncode, MinimumLengthOnlyMovesTheLastWordMark)
{
    for (uint32_t uKind = 0; uKind < ISA_INST_TYPE_COUNT; uKind++) {
        HW_INST sHw = Fresh(uKind);
        uint32_t auShort[4], uError;
        uint32_t uShort = PackIsaInst(&sHw.sInst, 0, auShort, &uError);
        ASSERT_NE(uShort, 0u) << DumpRecord(sHw.sInst);
        for (uint32_t uMin = 1; uMin <= 5; uMin++) {
            uint32_t auWords[4];
            uint32_t uCount = PackIsaInst(&sHw.sInst, uMin, auWords, &uError);
            // A minimum above four is cut to four: a record of one word with uMin 5 gives max(1,
            // min(5, 4)) = 4 words.
            EXPECT_EQ(uCount, std::max(uShort, std::min(uMin, 4u)));
            // Bit 31 is masked out because the last-word mark sits in different words of the two
            // packings.
            for (uint32_t i = 0; i < uShort; i++)
                EXPECT_EQ(auWords[i] & 0x7FFFFFFF, auShort[i] & 0x7FFFFFFF) << "kind " << uKind;
            ISA_INST sBack;
            ASSERT_TRUE(Decode(auWords, uCount, &sBack));
            EXPECT_EQ(DumpRecord(sBack), DumpRecord(sHw.sInst));
        }
    }
}

TEST(HwInstEncode, ControlForms)
{
    uint32_t auWords[4], uError, uCount;
    HW_INST sHw = Fresh(ISA_CTRL);
    // A reference into the record, so each assignment below changes what the next PackIsaInst call
    // reads. The steps build on one another and cannot be reordered freely.
    ISA_INST_CTRL &sCtrl = sHw.sInst.u.sCTRLInst;

    // The general form has no place for IMM, so packing fails as soon as one of the low 18 bits is
    // set. 0x40000 has only bit 18 set and passes; 1 does not.
    sCtrl.OP = ISA_CTRL_OP_LIMM;
    sCtrl.IMM = 0x40000; /* the compact form's 18 bits are 0 */
    EXPECT_EQ(PackIsaInst(&sHw.sInst, 0, auWords, &uError), 1u);
    EXPECT_EQ(uError, TARNIKASM_ERROR_SUCCESS);
    EXPECT_EQ(auWords[0], 0x8000019Cu); /* code 011100, OP 6 at w0.6-9 */
    sCtrl.IMM = 1;
    EXPECT_EQ(PackIsaInst(&sHw.sInst, 0, auWords, &uError), 0u);
    EXPECT_EQ(uError, TARNIKASM_ERROR_CANNOT_PACK);

    // OP together with CTRL3 and CTRL5 selects the compact form, which has room for IMM from bit
    // 13 up: 0x2345 << 13 is 0x0468A000, and the form code 8 and the last-word mark make it
    // 0x8468A008.
    sCtrl.OP = ISA_CTRL_OP_COMPACT;
    sCtrl.CTRL3 = 1;
    sCtrl.CTRL5 = 1;
    sCtrl.IMM = 0x2345;
    uCount = PackIsaInst(&sHw.sInst, 0, auWords, &uError);
    EXPECT_EQ(std::vector<uint32_t>(auWords, auWords + uCount), std::vector<uint32_t>{0x8468A008});
    /* By hand: masks go to w0.6-7 and w0.10-12; padding words are 0. */
    sCtrl.STALL_MASK = 3;
    sCtrl.DESCHED_MASK = 5;
    uCount = PackIsaInst(&sHw.sInst, 2, auWords, &uError);
    EXPECT_EQ(std::vector<uint32_t>(auWords, auWords + uCount),
              (std::vector<uint32_t>{0x0468A008 | 0xC0 | 0x1400, 0x80000000}));
    /* One condition off: the general form, which has no room for IMM. */
    sCtrl.CTRL4 = 1;
    EXPECT_EQ(PackIsaInst(&sHw.sInst, 0, auWords, &uError), 0u);
    EXPECT_EQ(uError, TARNIKASM_ERROR_CANNOT_PACK);
    // CTRL4 is still set, so this is the general form again. It packs now because the low 18 bits
    // of IMM are 0.
    sCtrl.IMM = 0xFFFC0000; /* bits 18-31 are ignored */
    EXPECT_NE(PackIsaInst(&sHw.sInst, 0, auWords, &uError), 0u);
}

// FLAG0 chooses between two forms. With FLAG0 clear LUT has 16 bits, so 0x10000 is one bit too
// wide; with FLAG0 set LUT has 32 bits, but there is no room for PRED_CTRL2 or a second
// destination.
TEST(HwInstEncode, BitwiseForms)
{
    uint32_t auWords[4], uError;
    HW_INST sHw = Fresh(ISA_BIT);
    ISA_INST_BIT &sBit = sHw.sInst.u.sBITInst;
    sBit.LUT = 0x10000;
    EXPECT_EQ(PackIsaInst(&sHw.sInst, 0, auWords, &uError), 0u);
    EXPECT_EQ(uError, TARNIKASM_ERROR_CANNOT_PACK);

    sBit.FLAG0 = 1;
    sBit.LUT = 0xFFFFFFFF;
    uint32_t uCount = PackIsaInst(&sHw.sInst, 0, auWords, &uError);
    ASSERT_NE(uCount, 0u);
    EXPECT_EQ(auWords[0] & 0xF, 0x6u) << "second form code";
    ISA_INST sBack;
    ASSERT_TRUE(Decode(auWords, uCount, &sBack));
    EXPECT_EQ(DumpRecord(sBack), DumpRecord(sHw.sInst));

    sBit.PRED_CTRL2 = 1;
    EXPECT_EQ(PackIsaInst(&sHw.sInst, 0, auWords, &uError), 0u);
    EXPECT_EQ(uError, TARNIKASM_ERROR_CANNOT_PACK);
    // Put back to 0 so that the next failure can come only from DST1_REG.
    sBit.PRED_CTRL2 = 0;
    sBit.DST1_REG = {ISA_REGISTER_BANK_SLOT, 0};
    EXPECT_EQ(PackIsaInst(&sHw.sInst, 0, auWords, &uError), 0u);
    EXPECT_EQ(uError, TARNIKASM_ERROR_CANNOT_PACK);
}

// Kind 16 is refused at each entry point with that layer's own code. EncodeHwInst reports the
// field check's code and EncodeIsaInst the rule check's, which shows which check each of them runs
// first.
TEST(HwInstEncode, UnknownKinds)
{
    HW_INST sHw = Fresh(16);
    uint32_t auWords[4] = {}, uError, uCount = 77;
    EXPECT_EQ(sHw.sInst.uInstType, 16u);
    EXPECT_EQ(sHw.sInst.u.sFOPInst.SRC0_REG.eBank, (uint32_t)ISA_REGISTER_BANK_SHARED);
    EXPECT_EQ(PackIsaInst(&sHw.sInst, 0, auWords, &uError), 0u);
    EXPECT_EQ(uError, TARNIKASM_ERROR_PACK_BAD_TYPE);
    EXPECT_EQ(ValidateIsaInst(&sHw.sInst), TARNIKASM_ERROR_BAD_INST_TYPE);
    EXPECT_EQ(CheckIsaInstRules(&sHw.sInst), TARNIKASM_ERROR_RULE_BAD_INST_TYPE);
    EXPECT_EQ(EncodeHwInst(&sHw, auWords, &uError), ISA_ENCODE_FAILED);
    EXPECT_EQ(uError, TARNIKASM_ERROR_BAD_INST_TYPE);
    EXPECT_EQ(EncodeIsaInst(&sHw.sInst, 0, auWords, &uCount),
              (uint32_t)TARNIKASM_ERROR_RULE_BAD_INST_TYPE);
    EXPECT_EQ(uCount, 77u) << "the count is stored only on success";
}

/* ---- Round trip of random valid records through the decoder. ---- */

uint32_t PlacedWidth(uint32_t uKind, uint32_t uForm, const char *pszName)
{
    // Returns the number of bit positions the field takes in that form, or 0 when the form does
    // not place it. RandomRecord relies on the 0 to keep such a member at zero, since its value
    // could not come back from the words.
    for (const DecodedForm &f : Forms()) {
        if (f.uKind != uKind || f.uForm != uForm)
            continue;
        for (const DecodedField &d : f.fields) {
            if (d.name == pszName)
                return (uint32_t)d.pos.size();
        }
    }
    return 0;
}

// Finds a field in form 0 of a kind. RandomRecord uses the result without a null check to pick a
// register bank, so a register member of kMembers needs a field in form 0.
const DecodedField *MainField(uint32_t uKind, const char *pszName)
{
    for (const DecodedForm &f : Forms()) {
        if (f.uKind != uKind || f.uForm != 0)
            continue;
        for (const DecodedField &d : f.fields) {
            if (d.name == pszName)
                return &d;
        }
    }
    return nullptr;
}

// Starts from a fresh record and changes one member at a time, keeping a new value only if the
// whole record still validates. After 16 failed tries the member keeps its old value, so the
// record stays valid from member to member. The last part then fits the record to what a form can
// hold.
ISA_INST RandomRecord(uint32_t uKind, std::mt19937 &rng)
{
    HW_INST sHw = Fresh(uKind);
    ISA_INST *psInst = &sHw.sInst;
    for (const Member &m : kMembers) {
        if (m.uKind != uKind)
            continue;
        uint32_t *pu = WordAt(psInst, m.uOffset);
        // A flag is one byte at any offset: only words are read as words.
        const bool bFlag = m.eType == MEMBER_FLAG;
        // Registers and fences take two words. For the other types pu[1] belongs to another
        // member, so it is neither saved nor written.
        const bool bPair = m.eType == MEMBER_REG || m.eType == MEMBER_FENCE;
        uint32_t auSaved[2] = {bFlag ? 0 : pu[0], bPair ? pu[1] : 0};
        uint8_t bSaved = *(uint8_t *)pu;
        uint32_t uWidth = PlacedWidth(uKind, 0, m.pszName);
        // Form 0 places only 16 bits of LUT, but the form chosen by FLAG0 holds 32. All 32 are
        // drawn here and cut further down if FLAG0 ends up clear.
        if (uKind == ISA_BIT && std::string(m.pszName) == "LUT")
            uWidth = 32;
        for (int iTry = 0; iTry < 16; iTry++) {
            switch (m.eType) {
            case MEMBER_FLAG:
                *(uint8_t *)pu = rng() & 1;
                break;
            case MEMBER_FENCE:
                pu[0] = rng() % 3;
                pu[1] = rng() % 3;
                break;
            case MEMBER_WORD:
                // A width of 32 has its own case because shifting a 32-bit value by 32 is
                // undefined.
                pu[0] =
                    uWidth == 0 ? 0 : (uint32_t)(rng() & (uWidth == 32 ? ~0u : (1u << uWidth) - 1));
                break;
            case MEMBER_REG: {
                const DecodedField *d = MainField(uKind, m.pszName);
                pu[0] = d->bases[rng() % d->bases.size()].first;
                // The range halves after every second try, from 2048 down to 16 for the last two,
                // so that a bank with few registers gets a number it accepts within the 16 tries.
                pu[1] = (uint32_t)(rng() % (2048u >> iTry / 2));
                break;
            }
            }
            if (ValidateIsaInst(psInst) == TARNIKASM_ERROR_SUCCESS)
                break;
            // A flag is put back as one byte. Writing the whole word here would overwrite the
            // members next to it.
            if (bFlag) {
                *(uint8_t *)pu = bSaved;
                continue;
            }
            pu[0] = auSaved[0];
            if (bPair)
                pu[1] = auSaved[1];
        }
    }
    // Makes the record fit the form FLAG0 selects; otherwise PackIsaInst would refuse it, as the
    // BitwiseForms test shows.
    if (uKind == ISA_BIT) {
        if (psInst->u.sBITInst.FLAG0) {
            psInst->u.sBITInst.DST1_REG = {ISA_REGISTER_BANK_NONE, 0};
            psInst->u.sBITInst.PRED_CTRL2 = 0;
        } else {
            psInst->u.sBITInst.LUT &= 0xFFFF;
        }
    }
    if (uKind == ISA_CTRL) {
        ISA_INST_CTRL &sCtrl = psInst->u.sCTRLInst;
        // About one control record in four takes the compact form. The others need IMM at 0, as
        // the general form cannot carry it.
        if (rng() % 4 == 0) {
            /* the compact form: only the masks and IMM vary */
            ISA_INST_CTRL sCompact = Fresh(ISA_CTRL).sInst.u.sCTRLInst;
            sCompact.OP = ISA_CTRL_OP_COMPACT;
            sCompact.CTRL3 = sCompact.CTRL5 = 1;
            sCompact.STALL_MASK = sCtrl.STALL_MASK;
            sCompact.DESCHED_MASK = sCtrl.DESCHED_MASK;
            // Cut to the 18 bits the compact form stores; higher bits would be lost and the
            // decoded record would differ.
            sCompact.IMM = rng() & 0x3FFFF;
            sCtrl = sCompact;
        } else {
            sCtrl.IMM = 0;
        }
    }
    return *psInst;
}

TEST(HwInstEncode, RandomValidRecordsRoundTripThroughTheBitTables)
{
    // The fixed seed gives the same records on each run, so a failure can be reproduced.
    std::mt19937 rng(2811);
    for (uint32_t uKind = 0; uKind < ISA_INST_TYPE_COUNT; uKind++) {
        for (int i = 0; i < 400; i++) {
            ISA_INST sInst = RandomRecord(uKind, rng);
            ASSERT_EQ(ValidateIsaInst(&sInst), TARNIKASM_ERROR_SUCCESS) << DumpRecord(sInst);
            // 0 to 5 covers both ends: 0 and 1 ask for the shortest form, and 5 is more than the
            // four words there are.
            uint32_t auWords[4], uError, uMin = rng() % 6;
            uint32_t uCount = PackIsaInst(&sInst, uMin, auWords, &uError);
            ASSERT_NE(uCount, 0u) << uError << " " << DumpRecord(sInst);
            ASSERT_GE(uCount, std::min(std::max(uMin, 1u), 4u));
            ISA_INST sBack;
            ASSERT_TRUE(Decode(auWords, uCount, &sBack)) << DumpRecord(sInst);
            ASSERT_EQ(DumpRecord(sBack), DumpRecord(sInst)) << Hex(auWords, uCount);
            /* The shortest form drops exactly the implicit trailing words. */
            if (uMin <= 1 && uCount > 1) {
                ISA_INST sShort;
                const DecodedForm *psForm;
                uint32_t uShort = PackIsaInst(&sInst, 0, auWords, &uError);
                ASSERT_TRUE(Decode(auWords, uShort, &sShort, &psForm));
                // psForm is the form Decode recognised. If the last word without its mark equalled
                // the implicit word of that form, it could have been dropped, so the packing would
                // not be the shortest.
                ASSERT_NE(auWords[uShort - 1] & 0x7FFFFFFF, psForm->auImplicit[uShort - 1])
                    << "an implicit last word was kept: " << Hex(auWords, uShort);
            }
        }
    }
}

// With two faults on one record, EncodeHwInst reports the field fault and EncodeIsaInst the rule
// fault. Once both are cleared, both entry points give three words.
TEST(HwInstEncode, EntryPointsOrderFieldAndRuleFaults)
{
    /* A field fault (OP) and a rule fault (no fence) on one record. */
    HW_INST sHw = Fresh(ISA_CONV);
    sHw.sInst.u.sCONVInst.OP = 12;
    uint32_t auWords[4], uError, uCount = 0;
    EXPECT_EQ(EncodeHwInst(&sHw, auWords, &uError), ISA_ENCODE_FAILED);
    EXPECT_EQ(uError, 211u);
    EXPECT_EQ(EncodeIsaInst(&sHw.sInst, 0, auWords, &uCount),
              (uint32_t)TARNIKASM_ERROR_RULE_MUST_SET_FENCE);

    sHw.sInst.u.sCONVInst.OP = 0;
    // Supplies the fence whose absence was the rule fault.
    ASSERT_TRUE(SetIsaInstSync(&sHw.sInst, 0, 0, INST_FENCE_DESCHED, 0));
    // EncodeHwInst takes the minimum length from the record, while EncodeIsaInst gets it as an
    // argument.
    sHw.uMinLength = 3;
    uint32_t uWords = EncodeHwInst(&sHw, auWords, &uError);
    EXPECT_EQ(uWords, 3u);
    EXPECT_EQ(uError, TARNIKASM_ERROR_SUCCESS);
    EXPECT_EQ(EncodeIsaInst(&sHw.sInst, 3, auWords, &uCount), TARNIKASM_ERROR_SUCCESS);
    EXPECT_EQ(uCount, 3u);
}

/* ---- Records the assembler makes, through the encoder and back. ---- */

class AssembledIntDecodeTest : public InstTest {
protected:
    /* An IINTHW on hardware registers: D0 = T1, slot i = T(2 + i) for the slots of uSlotMask. */
    INST *IntHw(uint32_t eOp, uint32_t eFormat, uint32_t uSlotMask)
    {
        INST *psInst = NewInst(IINTHW);
        Do([&] {
            SetDest(psState, psInst, 0, QLU_REGTYPE_HWTEMP, 1);
            for (uint32_t uSlot = 0; uSlot < INTHW_SOURCE_COUNT; uSlot++) {
                // Slots outside the mask are marked unused explicitly, yet still get the format
                // below, so the modifiers of the slots agree.
                if ((uSlotMask & (1u << uSlot)) != 0)
                    SetSrc(psState, psInst, uSlot, QLU_REGTYPE_HWTEMP, 2 + uSlot);
                else
                    SetSrcUnused(psState, psInst, uSlot);
                psInst->u.psIntHw->asSrcMod[uSlot].eFormat = eFormat;
            }
        });
        psInst->u.psIntHw->eOp = eOp;
        psInst->u.psIntHw->eResultFormat = eFormat;
        return psInst;
    }
};

// Builds a handful of instructions, assembles each into a hardware record and checks that the
// record validates, packs and decodes back to itself. The IINTHW cases vary format, element,
// negation, saturation and test; IIADD16 and IUCOMP32 go through the same AssembleInst call from
// ordinary opcodes.
TEST_F(AssembledIntDecodeTest, IntegerUnitRecordsDecodeAsAssembled)
{
    std::vector<INST *> apsInsts;
    apsInsts.push_back(IntHw(INTHW_OPCODE_ADD, INTHW_FORMAT_U8, 0x3));
    // Element 3 for U8 here and element 1 for S16 below are the last ones a 32-bit register holds.
    apsInsts.back()->u.psIntHw->asSrcMod[1].uElement = 3;
    apsInsts.back()->u.psIntHw->asSrcMod[0].bNegate = 1;
    apsInsts.push_back(IntHw(INTHW_OPCODE_MAD, INTHW_FORMAT_S32, 0x7));
    apsInsts.back()->u.psIntHw->bSaturate = 1;
    // Mask 0x5 fills slots 0 and 2 and leaves slot 1 unused, which is why the element below is set
    // on slot 2.
    apsInsts.push_back(IntHw(INTHW_OPCODE_MUL, INTHW_FORMAT_S16, 0x5));
    apsInsts.back()->u.psIntHw->asSrcMod[2].uElement = 1;
    INST *psTest = IntHw(INTHW_OPCODE_ADD, INTHW_FORMAT_S32, 0x3);
    // A testing instruction has three destinations: the register result, an unused one and the
    // predicate in position 2. The count is raised first so that positions 1 and 2 exist.
    Do([&] {
        SetDestCount(psState, psTest, 3);
        SetDestUnused(psState, psTest, 1);
        SetDest(psState, psTest, 2, QLU_REGTYPE_HWPREDICATE, 0);
    });
    psTest->u.psIntHw->eTestOp = INTHW_TEST_GEZ;
    apsInsts.push_back(psTest);
    INST *psAdd = NewInst(IIADD16);
    Do([&] {
        SetDest(psState, psAdd, 0, QLU_REGTYPE_HWTEMP, 1);
        SetSrc(psState, psAdd, 0, QLU_REGTYPE_HWTEMP, 2);
        SetSrc(psState, psAdd, 1, QLU_REGTYPE_SHARED, 9);
        GetSourceModifier(psState, psAdd, 1)->uComponent = 2;
    });
    apsInsts.push_back(psAdd);
    INST *psComp = NewInst(IUCOMP32);
    Do([&] {
        SetDest(psState, psComp, 0, QLU_REGTYPE_HWPREDICATE, 0);
        SetSrc(psState, psComp, 0, QLU_REGTYPE_HWTEMP, 2);
        SetSrc(psState, psComp, 1, QLU_REGTYPE_HWTEMP, 3);
        SetInstTestType(psState, psComp, TEST_TYPE_LE);
    });
    apsInsts.push_back(psComp);

    for (INST *psInst : apsInsts) {
        HW_INST sHw{};
        sHw.psIn = psInst;
        Do([&] { AssembleInst(psState, nullptr, psInst, &sHw); });
        ASSERT_EQ(ValidateIsaInst(&sHw.sInst), TARNIKASM_ERROR_SUCCESS) << DumpRecord(sHw.sInst);
        uint32_t auWords[4], uError = 0;
        uint32_t uCount = PackIsaInst(&sHw.sInst, 0, auWords, &uError);
        ASSERT_NE(uCount, 0u) << uError << " " << DumpRecord(sHw.sInst);
        ISA_INST sBack;
        ASSERT_TRUE(Decode(auWords, uCount, &sBack)) << DumpRecord(sHw.sInst);
        EXPECT_EQ(DumpRecord(sBack), DumpRecord(sHw.sInst)) << Hex(auWords, uCount);
    }
    FreeAll();
}

} // namespace
