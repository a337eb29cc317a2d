/*
 * Hardware instruction records: initialisation, fence settings, the field
 * codes of validation and the cross-field rules in their order.
 */
#include <vector>

#include "hwinst_fixture.h"

namespace {

using namespace hwinst_test;

/* ---- Validation codes. ---- */

struct Bound {
    uint32_t uKind;
    const char *pszName;
    // Byte offset of the field's first word in the instruction record. The tests write through it
    // with WordAt, so a field is reached without naming its union member.
    size_t uOffset;
    char cType; /* w word, r register, z must-be-zero pair, F fence */
    uint32_t eBank;
    // Largest value still accepted. For a register it limits the offset within eBank, and for a
    // must-be-zero pair it limits the second word.
    uint32_t uMax;
    // The code validation returns when this field is out of range.
    uint32_t uCode;
};
// The rows come from the include file, expanded through the four macros defined inside the braces.
// A register field has one row for each bank it accepts, all with the same offset. A must-be-zero
// pair is addressed by its zero word alone, so its second word has to follow directly in the
// record.
const Bound kBounds[] = {
#define WORD_BOUND(K, NAME, uMax, uCode)                                                           \
    {ISA_##K, #NAME, MEMBER_OFFSET(K, NAME), 'w', 0, uMax, uCode},
#define REG_BOUND(K, NAME, BANK, uMax, uCode)                                                      \
    {ISA_##K, #NAME, MEMBER_OFFSET(K, NAME), 'r', ISA_REGISTER_BANK_##BANK, uMax, uCode},
#define ZPAIR_BOUND(K, ZERO, NAME, uMax, uCode)                                                    \
    {ISA_##K, #ZERO, MEMBER_OFFSET(K, ZERO), 'z', 0, uMax, uCode},
#define FENCE_CODE(K, uCode)                                                                       \
    {ISA_##K, "SETFENCE", MEMBER_OFFSET(K, SETFENCE_TYPE), 'F', 0, 0, uCode},
#include "isa_field_bounds.inc"
};

TEST(HwInstValidate, EveryFieldRefusesTheFirstValueBeyondItsRange)
{
    for (const Bound &b : kBounds) {
        // Each try is a list of consecutive words to store at the field and the code that
        // validation should then return, 0 meaning accepted.
        std::vector<std::pair<std::vector<uint32_t>, uint32_t>> tries; /* words, code */
        switch (b.cType) {
        case 'w':
            tries = {{{b.uMax}, 0}, {{b.uMax + 1}, b.uCode}};
            break;
        case 'z':
            // The second word is tested at and just beyond its limit while the first is 0; then a
            // 1 in the first word is refused even with 0 in the second.
            tries = {{{0, b.uMax}, 0}, {{0, b.uMax + 1}, b.uCode}, {{1, 0}, b.uCode}};
            break;
        case 'r':
            // The bank stays a listed one, so only the offset can be at fault.
            tries = {{{b.eBank, b.uMax}, 0}, {{b.eBank, b.uMax + 1}, b.uCode}};
            break;
        case 'F':
            // The first word is the fence type and the second its number. A stall fence takes
            // numbers up to 1, a deschedule fence up to 2, and no fence takes 0 alone; type 3 is
            // refused whatever the number.
            tries = {{{ISA_SETFENCE_STALL, 1}, 0},
                     {{ISA_SETFENCE_STALL, 2}, b.uCode},
                     {{ISA_SETFENCE_DESCHED, 2}, 0},
                     {{ISA_SETFENCE_DESCHED, 3}, b.uCode},
                     {{ISA_SETFENCE_NONE, 0}, 0},
                     {{ISA_SETFENCE_NONE, 1}, b.uCode},
                     {{3, 0}, b.uCode}};
            break;
        }
        for (const auto &t : tries) {
            // A new record for each try keeps one field at fault at a time, so the code cannot
            // stem from an earlier try.
            HW_INST sHw = Fresh(b.uKind);
            for (size_t i = 0; i < t.first.size(); i++)
                WordAt(&sHw.sInst, b.uOffset)[i] = t.first[i];
            EXPECT_EQ(ValidateIsaInst(&sHw.sInst), t.second)
                << b.pszName << " = " << Hex(t.first.data(), (uint32_t)t.first.size()) << "\n"
                << DumpRecord(sHw.sInst);
        }
    }
}

TEST(HwInstValidate, RegisterSlotsRefuseBanksTheyDoNotList)
{
    for (const Bound &b : kBounds) {
        if (b.cType != 'r')
            continue;
        // The loop runs one past the last bank, so a bank number that does not exist is tried as
        // well.
        for (uint32_t eBank = 0; eBank <= ISA_REGISTER_BANK_COUNT; eBank++) {
            bool bListed = false;
            // A bank counts as accepted if any row for the same kind and offset names it, not just
            // the current row.
            for (const Bound &o : kBounds)
                bListed |= o.uKind == b.uKind && o.uOffset == b.uOffset && o.eBank == eBank;
            if (bListed)
                continue;
            HW_INST sHw = Fresh(b.uKind);
            WordAt(&sHw.sInst, b.uOffset)[0] = eBank;
            // Offset 0 leaves the bank as the sole reason for a refusal.
            WordAt(&sHw.sInst, b.uOffset)[1] = 0;
            EXPECT_EQ(ValidateIsaInst(&sHw.sInst), b.uCode) << b.pszName << " bank " << eBank;
        }
    }
}

// Two stages are told apart here. Field validation accepts a fresh record of each kind, while the
// cross-field rules still refuse the kinds that need a caller to choose a fence or a source first.
TEST(HwInstValidate, FreshRecordsPassAndTheRulesAskForFences)
{
    for (uint32_t uKind = 0; uKind < ISA_INST_TYPE_COUNT; uKind++) {
        HW_INST sHw = Fresh(uKind);
        EXPECT_EQ(ValidateIsaInst(&sHw.sInst), TARNIKASM_ERROR_SUCCESS) << DumpRecord(sHw.sInst);
        uint32_t uExpected = TARNIKASM_ERROR_SUCCESS;
        switch (uKind) {
        // These six kinds start without a fence and may not be encoded until one is set.
        case ISA_CONV:
        case ISA_DMA:
        case ISA_FEEDBACK:
        case ISA_SMP:
        case ISA_TRANS:
        case ISA_GTA:
            uExpected = TARNIKASM_ERROR_RULE_MUST_SET_FENCE;
            break;
        case ISA_PSB_WR:
            uExpected = TARNIKASM_ERROR_RULE_PSB_SRC0;
            break;
        // This kind fails the other way round: its fresh record already carries a stall fence,
        // which the rules do not allow it.
        case ISA_PIXOUT:
            uExpected = TARNIKASM_ERROR_RULE_STALL_FENCE_NOT_ALLOWED;
            break;
        }
        EXPECT_EQ(CheckIsaInstRules(&sHw.sInst), uExpected) << DumpRecord(sHw.sInst);
    }
}

// With two faults in one record, the field checked first decides the code. SRC0_SEL gives 325
// while OP is wrong too, and 328 for OP appears once SRC0_SEL is back in range.
TEST(HwInstValidate, FieldFaultsComeInRecordOrder)
{
    HW_INST sHw = Fresh(ISA_TRANS);
    sHw.sInst.u.sTRANSInst.OP = 13;
    sHw.sInst.u.sTRANSInst.SRC0_SEL = 2;
    EXPECT_EQ(ValidateIsaInst(&sHw.sInst), 325u);
    sHw.sInst.u.sTRANSInst.SRC0_SEL = 0;
    EXPECT_EQ(ValidateIsaInst(&sHw.sInst), 328u);
}

/* ---- Cross-field rules. ---- */

/* Keeps the kind's initial fence rather than setting one. */
const uint32_t KEEP_FENCE = ~0u;

// One change to a fresh record and the rule code it should lead to. The changes must stay within
// the range of each field, because the test first requires validation to pass.
struct RuleCase {
    const char *pszWhat;
    uint32_t uKind;
    uint32_t eFence; /* INST_FENCE_* set before the change, or KEEP_FENCE */
    // A plain function pointer is enough because the CHANGE lambdas capture nothing.
    void (*pfnChange)(ISA_INST *);
    // Code returned by CheckIsaInstRules, with 0 for a record that breaks no rule.
    uint32_t uExpected;
};

// Takes variable arguments because the braced register values contain commas, which the
// preprocessor would otherwise read as argument separators.
#define CHANGE(...) [](ISA_INST *p) { __VA_ARGS__; }
// Many refused cases stand beside a close variant that passes, which pins down the condition of
// the rule. A conversion from a coefficient accepts step 6 and refuses 2, while one to a
// coefficient accepts 3 and refuses 6. With stall fence number 1, a mask of 2 waits for bit 1, the
// instruction's own counter, and gives 381; a mask of 1 waits for the other counter and passes.
// Cases named "before" break two rules and expect the one checked first.
const RuleCase kRules[] = {
    {"two internal destinations", ISA_FOP, INST_FENCE_NONE,
     CHANGE(p->u.sFOPInst.DST0_REG = {ISA_REGISTER_BANK_INTERNAL, 1}), 394},
    {"394 before 399", ISA_FOP, INST_FENCE_NONE,
     CHANGE(p->u.sFOPInst.DST0_REG = {ISA_REGISTER_BANK_INTERNAL, 1}; p->u.sFOPInst.OP = 3), 394},
    {"whole-register operation on a half", ISA_FOP, INST_FENCE_NONE,
     CHANGE(p->u.sFOPInst.OP = 6; p->u.sFOPInst.DST0_FMT = 2), 399},
    {"whole-register operation on wholes", ISA_FOP, INST_FENCE_NONE,
     CHANGE(p->u.sFOPInst.OP = 3; p->u.sFOPInst.DST0_FMT = 2; p->u.sFOPInst.SRC0_FMT = 2), 0},
    {"dot8 internal destinations", ISA_DOT8, INST_FENCE_NONE,
     CHANGE(p->u.sDOT8Inst.DST0_REG = {ISA_REGISTER_BANK_INTERNAL, 0}), 394},
    {"NEXT after a shared destination", ISA_INT, INST_FENCE_NONE,
     CHANGE(p->u.sINTInst.DST1_REG = {ISA_REGISTER_BANK_NEXT, 0}), 406},
    {"NEXT after a temporary", ISA_INT, INST_FENCE_NONE,
     CHANGE(p->u.sINTInst.DST1_REG = {ISA_REGISTER_BANK_NEXT, 0};
            p->u.sINTInst.DST0_REG = {ISA_REGISTER_BANK_TEMP, 4}),
     0},
    {"bitwise NEXT after none", ISA_BIT, INST_FENCE_NONE,
     CHANGE(p->u.sBITInst.DST1_REG = {ISA_REGISTER_BANK_NEXT, 0}), 406},
    {"conversion FLAG1", ISA_CONV, INST_FENCE_DESCHED, CHANGE(p->u.sCONVInst.FLAG1 = 1), 415},
    {"conversion CTRL1", ISA_CONV, INST_FENCE_DESCHED, CHANGE(p->u.sCONVInst.CTRL1 = 1), 415},
    {"kind rules before the fence rule", ISA_CONV, INST_FENCE_NONE,
     CHANGE(p->u.sCONVInst.FLAG1 = 1), 415},
    {"coefficient to coefficient", ISA_CONV, INST_FENCE_DESCHED,
     CHANGE(p->u.sCONVInst.SRC0_REG = {ISA_REGISTER_BANK_COEFF, 0};
            p->u.sCONVInst.DST0_REG = {ISA_REGISTER_BANK_COEFF, 1}),
     418},
    {"from a coefficient, step 6", ISA_CONV, INST_FENCE_DESCHED,
     CHANGE(p->u.sCONVInst.SRC0_REG = {ISA_REGISTER_BANK_COEFF, 0};
            p->u.sCONVInst.SRC4_REG = {ISA_REGISTER_BANK_IMM, 6}),
     0},
    {"from a coefficient, step 2", ISA_CONV, INST_FENCE_DESCHED,
     CHANGE(p->u.sCONVInst.SRC0_REG = {ISA_REGISTER_BANK_COEFF, 0};
            p->u.sCONVInst.SRC4_REG = {ISA_REGISTER_BANK_IMM, 2}),
     417},
    {"to a coefficient, step 6", ISA_CONV, INST_FENCE_DESCHED,
     CHANGE(p->u.sCONVInst.DST0_REG = {ISA_REGISTER_BANK_COEFF, 0};
            p->u.sCONVInst.SRC4_REG = {ISA_REGISTER_BANK_IMM, 6}),
     417},
    {"to a coefficient, step 3", ISA_CONV, INST_FENCE_DESCHED,
     CHANGE(p->u.sCONVInst.DST0_REG = {ISA_REGISTER_BANK_COEFF, 0};
            p->u.sCONVInst.SRC4_REG = {ISA_REGISTER_BANK_IMM, 3}),
     0},
    {"element 1, step 3", ISA_CONV, INST_FENCE_DESCHED,
     CHANGE(p->u.sCONVInst.SRC0_REG = {ISA_REGISTER_BANK_COEFF, 0}; p->u.sCONVInst.COEFF_ELEM = 1;
            p->u.sCONVInst.SRC4_REG = {ISA_REGISTER_BANK_IMM, 3}),
     417},
    {"odd shared address", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.ADDR0_REG = {ISA_REGISTER_BANK_SHARED, 3}), 382},
    {"burst of 4 with an offset", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.OP = 6; p->u.sDMAInst.BL_X = {ISA_REGISTER_BANK_IMM, 4};
            p->u.sDMAInst.BL_Y = {ISA_REGISTER_BANK_IMM, 1}),
     390},
    {"burst of 4", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.OP = 6; p->u.sDMAInst.BL_X = {ISA_REGISTER_BANK_IMM, 4};
            p->u.sDMAInst.BL_Y = {ISA_REGISTER_BANK_IMM, 1};
            p->u.sDMAInst.OFFSET_REG = {ISA_REGISTER_BANK_NONE, 0}),
     0},
    {"burst of 8 with length 8 undoubled", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.OP = 7; p->u.sDMAInst.CTRL1 = 3;
            p->u.sDMAInst.BL_X = {ISA_REGISTER_BANK_IMM, 8}),
     388},
    {"doubled burst of 8, Y 2", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.OP = 7; p->u.sDMAInst.CTRL1 = 3;
            p->u.sDMAInst.BL_X = {ISA_REGISTER_BANK_IMM, 16};
            p->u.sDMAInst.BL_Y = {ISA_REGISTER_BANK_IMM, 2}),
     389},
    {"burst 9 without a second address", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.OP = 9; p->u.sDMAInst.BL_X = {ISA_REGISTER_BANK_IMM, 8};
            p->u.sDMAInst.BL_Y = {ISA_REGISTER_BANK_IMM, 1};
            p->u.sDMAInst.OFFSET_REG = {ISA_REGISTER_BANK_NONE, 0}),
     408},
    {"burst 10 from a shared address", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.OP = 10; p->u.sDMAInst.BL_Y = {ISA_REGISTER_BANK_IMM, 1};
            p->u.sDMAInst.OFFSET_REG = {ISA_REGISTER_BANK_NONE, 0}),
     407},
    {"slot SRC1 above 1", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.SRC1_REG = {ISA_REGISTER_BANK_SLOT, 2}), 401},
    {"shared SRC1 unaligned", ISA_DMA, INST_FENCE_DESCHED,
     CHANGE(p->u.sDMAInst.SRC1_REG = {ISA_REGISTER_BANK_SHARED, 6}), 400},
    {"stall fence on load 4", ISA_DMA, INST_FENCE_STALL, CHANGE(p->u.sDMAInst.OP = 4), 0},
    {"stall fence on load 0", ISA_DMA, INST_FENCE_STALL, CHANGE(p->u.sDMAInst.OP = 0), 391},
    {"predicated feedback", ISA_FEEDBACK, INST_FENCE_DESCHED,
     CHANGE(p->u.sFEEDBACKInst.EXEC_COND = 1), 392},
    {"feedback 14 from none", ISA_FEEDBACK, INST_FENCE_DESCHED, CHANGE(p->u.sFEEDBACKInst.OP = 14),
     398},
    {"feedback 20 from an immediate", ISA_FEEDBACK, INST_FENCE_DESCHED,
     CHANGE(p->u.sFEEDBACKInst.OP = 20; p->u.sFEEDBACKInst.SRC0_REG = {ISA_REGISTER_BANK_IMM, 3}),
     0},
    {"stall fence on feedback 2", ISA_FEEDBACK, INST_FENCE_STALL, CHANGE(p->u.sFEEDBACKInst.OP = 2),
     391},
    {"stall fence on feedback 12", ISA_FEEDBACK, INST_FENCE_STALL,
     CHANGE(p->u.sFEEDBACKInst.OP = 12), 0},
    {"blend from a temporary", ISA_PSB_WR, INST_FENCE_NONE,
     CHANGE(p->u.sPSBWRInst.SRC0_REG = {ISA_REGISTER_BANK_TEMP, 0}), 0},
    {"blend SRC1 shared 3", ISA_PSB_WR, INST_FENCE_NONE,
     CHANGE(p->u.sPSBWRInst.SRC0_REG = {ISA_REGISTER_BANK_TEMP, 0};
            p->u.sPSBWRInst.SRC1_REG = {ISA_REGISTER_BANK_SHARED, 7}),
     395},
    {"uniform blend SRC0 shared 2", ISA_PSB_WR, INST_FENCE_NONE,
     CHANGE(p->u.sPSBWRInst.CTRL0 = 2; p->u.sPSBWRInst.SRC0_REG = {ISA_REGISTER_BANK_SHARED, 2}),
     405},
    {"uniform blend with SRC1", ISA_PSB_WR, INST_FENCE_NONE, CHANGE(p->u.sPSBWRInst.CTRL0 = 3),
     396},
    {"uniform blend without SRC1", ISA_PSB_WR, INST_FENCE_NONE,
     CHANGE(p->u.sPSBWRInst.CTRL0 = 3; p->u.sPSBWRInst.SRC1_REG = {ISA_REGISTER_BANK_NONE, 0}), 0},
    {"sample with two per-instance sources", ISA_SMP, INST_FENCE_DESCHED,
     CHANGE(p->u.sSMPInst.SRC0_REG = {ISA_REGISTER_BANK_TEMP, 0};
            p->u.sSMPInst.SRC1_REG = {ISA_REGISTER_BANK_VTXIN, 0}),
     409},
    {"sample, second pair", ISA_SMP, INST_FENCE_DESCHED,
     CHANGE(p->u.sSMPInst.SRC2_REG = {ISA_REGISTER_BANK_VTXIN, 0};
            p->u.sSMPInst.SRC3_REG = {ISA_REGISTER_BANK_TEMP, 0}),
     410},
    {"address with two per-instance sources", ISA_GTA, INST_FENCE_DESCHED,
     CHANGE(p->u.sGTAInst.SRC0_REG = {ISA_REGISTER_BANK_TEMP, 0};
            p->u.sGTAInst.SRC1_REG = {ISA_REGISTER_BANK_TEMP, 1}),
     411},
    {"predicated atomic", ISA_LMATOM, INST_FENCE_NONE,
     CHANGE(p->u.sLMATOMInst.CTRL0 = 1; p->u.sLMATOMInst.EXEC_COND = 3), 384},
    {"unpredicated atomic", ISA_LMATOM, INST_FENCE_NONE,
     CHANGE(p->u.sLMATOMInst.CTRL0 = 1; p->u.sLMATOMInst.EXEC_COND = 1), 0},
    {"control waiting on deschedule", ISA_CTRL, INST_FENCE_NONE,
     CHANGE(p->u.sCTRLInst.DESCHED_MASK = 1), 380},
    {"deschedule wait", ISA_CTRL, INST_FENCE_NONE,
     CHANGE(p->u.sCTRLInst.DESCHED_MASK = 1; p->u.sCTRLInst.OP = 10), 0},
    {"condition on control 12", ISA_CTRL, INST_FENCE_NONE,
     CHANGE(p->u.sCTRLInst.OP = 12; p->u.sCTRLInst.BCC = 1), 385},
    {"FLAG0 on control 2", ISA_CTRL, INST_FENCE_NONE,
     CHANGE(p->u.sCTRLInst.OP = 2; p->u.sCTRLInst.FLAG0 = 1), 393},
    {"waits for its own stall counter", ISA_FOP, INST_FENCE_NONE,
     CHANGE(p->u.sFOPInst.SETFENCE_TYPE = ISA_SETFENCE_STALL; p->u.sFOPInst.SETFENCE_NUM = 1;
            p->u.sFOPInst.STALL_MASK = 2),
     381},
    {"waits for the other stall counter", ISA_FOP, INST_FENCE_NONE,
     CHANGE(p->u.sFOPInst.SETFENCE_TYPE = ISA_SETFENCE_STALL; p->u.sFOPInst.SETFENCE_NUM = 1;
            p->u.sFOPInst.STALL_MASK = 1),
     0},
    {"381 before 391", ISA_PIXOUT, KEEP_FENCE, CHANGE(p->u.sPIXOUTInst.STALL_MASK = 1), 381},
};
#undef CHANGE

TEST(HwInstRules, EachRuleAndItsPrecedence)
{
    for (const RuleCase &c : kRules) {
        HW_INST sHw = Fresh(c.uKind);
        if (c.eFence != KEEP_FENCE) {
            // The fence is set before the change because this call also writes both wait masks,
            // here to 0. In the other order it would wipe out a mask or fence that the change had
            // just made.
            ASSERT_TRUE(SetIsaInstSync(&sHw.sInst, 0, 0, c.eFence, 0)) << c.pszWhat;
        }
        c.pfnChange(&sHw.sInst);
        // A field out of range would make the rule result meaningless, so the case must be valid
        // field by field.
        EXPECT_EQ(ValidateIsaInst(&sHw.sInst), TARNIKASM_ERROR_SUCCESS) << c.pszWhat;
        EXPECT_EQ(CheckIsaInstRules(&sHw.sInst), c.uExpected) << c.pszWhat << "\n"
                                                              << DumpRecord(sHw.sInst);
    }
}

/* What a failed encoding reports: the code, and for a field its kind, name and value. */
TEST(HwInstValidate, ErrorsDescribeTheFieldAndItsValue)
{
    HW_INST sHw = Fresh(ISA_FEEDBACK);
    sHw.sInst.u.sFEEDBACKInst.SRC1_REG = ISA_REGISTER{ISA_REGISTER_BANK_IMM, 5};
    sHw.sInst.u.sFEEDBACKInst.OP = 21;
    // The text is built from the code and from what the record holds at that moment, whether or
    // not the value is out of range. A register prints its bank and offset, a plain field its
    // number, and a fence its type and number. Codes that belong to no field name the instruction
    // kind alone.
    const struct {
        uint32_t uError;
        const char *pszText;
    } asCases[] = {
        {TARNIKASM_ERROR_FEEDBACK_SRC1_REG, "error 256 on FEEDBACK.SRC1_REG: bank 12 offset 5"},
        {TARNIKASM_ERROR_FEEDBACK_OP, "error 253 on FEEDBACK.OP: 21"},
        {TARNIKASM_ERROR_FEEDBACK_SETFENCE, "error 250 on FEEDBACK.SETFENCE: 2, 0"},
        {TARNIKASM_ERROR_RULE_MUST_SET_FENCE, "error 397 on FEEDBACK"},
        {TARNIKASM_ERROR_CANNOT_PACK, "error 5 on FEEDBACK"},
    };
    for (const auto &c : asCases) {
        char acText[96];
        DescribeIsaError(&sHw.sInst, c.uError, acText, sizeof(acText));
        EXPECT_STREQ(acText, c.pszText);
    }
    // The first number past the known kinds must print as a question mark instead of indexing a
    // name that does not exist.
    sHw.sInst.uInstType = ISA_INST_TYPE_COUNT;
    char acText[96];
    DescribeIsaError(&sHw.sInst, TARNIKASM_ERROR_BAD_INST_TYPE, acText, sizeof(acText));
    EXPECT_STREQ(acText, "error 3 on ?");
    EXPECT_STREQ(IsaKindName(ISA_CTRL), "CTRL");
}

/* ---- Fence settings. ---- */

TEST(HwInstSync, FencesAndMasks)
{
    HW_INST sHw = Fresh(ISA_INT);
    // A view of the wait and fence fields through the shared union member. It is a reference, so
    // it shows the result of each call below.
    ISA_INST_SYNC &s = sHw.sInst.u.sSync;
    // The arguments are the stall mask, the deschedule mask, the fence kind and the fence number.
    // Number 2 is too high for a stall fence, but masks and type are stored before that is found,
    // so a refused call can leave the record changed.
    EXPECT_FALSE(SetIsaInstSync(&sHw.sInst, 1, 2, INST_FENCE_STALL, 2));
    EXPECT_EQ(s.STALL_MASK, 1u);
    EXPECT_EQ(s.DESCHED_MASK, 2u);
    EXPECT_EQ(s.SETFENCE_TYPE, (uint32_t)ISA_SETFENCE_STALL) << "written before the refusal";
    // The same number 2 is valid for a deschedule fence, whose range goes one further.
    EXPECT_TRUE(SetIsaInstSync(&sHw.sInst, 0, 0, INST_FENCE_DESCHED, 2));
    EXPECT_EQ(s.SETFENCE_TYPE, (uint32_t)ISA_SETFENCE_DESCHED);
    EXPECT_EQ(s.SETFENCE_NUM, 2u);
    EXPECT_FALSE(SetIsaInstSync(&sHw.sInst, 0, 0, INST_FENCE_DESCHED, 3));
    EXPECT_FALSE(SetIsaInstSync(&sHw.sInst, 0, 0, 3, 0)) << "no such fence kind";
    // Without a fence the number is not checked: the 5 is accepted and stored as 0. The masks 3
    // and 7 are the largest that pass, and the next checks rely on them still being there.
    EXPECT_TRUE(SetIsaInstSync(&sHw.sInst, 3, 7, INST_FENCE_NONE, 5));
    EXPECT_EQ(s.SETFENCE_TYPE, (uint32_t)ISA_SETFENCE_NONE);
    EXPECT_EQ(s.SETFENCE_NUM, 0u);

    /* A stall mask of 4 writes nothing; a deschedule mask of 8 writes the
     * stall mask only. */
    EXPECT_FALSE(SetIsaInstSync(&sHw.sInst, 4, 1, INST_FENCE_NONE, 0));
    EXPECT_EQ(s.STALL_MASK, 3u);
    EXPECT_EQ(s.DESCHED_MASK, 7u);
    EXPECT_FALSE(SetIsaInstSync(&sHw.sInst, 2, 8, INST_FENCE_NONE, 0));
    EXPECT_EQ(s.STALL_MASK, 2u);
    EXPECT_EQ(s.DESCHED_MASK, 7u);

    // The control kind has wait masks but takes no fence. Comparing whole records shows that
    // setting the masks touches nothing else, and asking for a stall fence is refused.
    HW_INST sCtrl = Fresh(ISA_CTRL);
    HW_INST sBefore = sCtrl;
    EXPECT_TRUE(SetIsaInstSync(&sCtrl.sInst, 2, 5, INST_FENCE_NONE, 0));
    sBefore.sInst.u.sCTRLInst.STALL_MASK = 2;
    sBefore.sInst.u.sCTRLInst.DESCHED_MASK = 5;
    EXPECT_EQ(memcmp(&sCtrl, &sBefore, sizeof(sCtrl)), 0) << "only the masks change";
    EXPECT_FALSE(SetIsaInstSync(&sCtrl.sInst, 0, 0, INST_FENCE_STALL, 0));

    ISA_INST sBad = Fresh(ISA_FOP).sInst;
    // An unknown kind is refused even when there is nothing to set.
    sBad.uInstType = 16;
    EXPECT_FALSE(SetIsaInstSync(&sBad, 0, 0, INST_FENCE_NONE, 0));
}

TEST(HwInstInit, ClearsTheEntryAndKeepsTheSourceInstruction)
{
    HW_INST sHw;
    // Filling the record with a pattern first means that each zero or null found below was written
    // by the initialiser.
    memset(&sHw, 0x5A, sizeof(sHw));
    // Read after the fill, so it holds the pattern. It is compared as a value and not followed.
    INST *psIn = sHw.psIn;
    InitHwInst(&sHw, ISA_DMA);
    EXPECT_EQ(sHw.uEntryType, (uint32_t)HW_INST_ENTRY_INST);
    EXPECT_EQ(sHw.psNext, nullptr);
    EXPECT_EQ(sHw.psPrev, nullptr);
    EXPECT_EQ(sHw.uLayoutWord, 0u);
    EXPECT_EQ(sHw.uLayoutWord64, 0u);
    EXPECT_EQ(sHw.uMinLength, 0u);
    EXPECT_EQ(sHw.psIn, psIn);
    EXPECT_EQ(sHw.sInst.u.sDMAInst.SETFENCE_TYPE, (uint32_t)ISA_SETFENCE_NONE);
    EXPECT_EQ(sHw.sInst.u.sDMAInst.DATA_REG.eBank, (uint32_t)ISA_REGISTER_BANK_LOCALMEM);
    EXPECT_EQ(sHw.sInst.u.sDMAInst.BL_X.eBank, (uint32_t)ISA_REGISTER_BANK_IMM);
    // Initialising again for another kind needs no clearing in between; the defaults of the new
    // kind replace those of the old one.
    InitHwInst(&sHw, ISA_FOP);
    EXPECT_EQ(sHw.sInst.u.sFOPInst.SETFENCE_TYPE, (uint32_t)ISA_SETFENCE_STALL);
    EXPECT_EQ(sHw.sInst.u.sFOPInst.DST1_REG.eBank, (uint32_t)ISA_REGISTER_BANK_INTERNAL);
}

} // namespace
