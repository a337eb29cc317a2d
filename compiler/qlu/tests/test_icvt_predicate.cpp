/* Uniflex predicates as intermediate predicates, and the input-register map. */
#include "frontend/icvt.h"
#include "inst_fixture.h"

namespace {

// Channel c of input predicate n is intermediate predicate 3 + 4 * n + c here. Starting at 3 and
// not 0 makes a forgotten base show up in the expected numbers.
class InputPredicateTest : public InstTest {
protected:
    /* Two Uniflex predicate registers after 3 intermediate predicates. */
    void SetUp() override
    {
        InstTest::SetUp();
        psState->uInputPredicateRegisterCount = 2;
        psState->uInputScratchTemp = 10;
        psState->uFirstInputPredicate = psState->uNumPredicates = 3;
        // Two registers of four channels take eight predicates.
        psState->uNumPredicates += 8;
    }

    // The flag has to be set before the map is created, since creation without it leaves the map
    // pointer null and nothing is recorded.
    void WithMap()
    {
        psState->uCompilerFlags2 |= UF2_ERRORCHECK_UNINITIALISED_TEMPS;
        Do([&] { CreateInputRegisterMap(psState); });
    }

    void TearDown() override
    {
        // The map is freed while the state that holds it still exists. Tests that never made a map
        // pass through here as well.
        Do([&] { FreeInputRegisterMap(psState); });
        InstTest::TearDown();
    }

    // Each register type has its own map, so a temporary and a predicate of the same number don't
    // collide. The result is null for a register that was not recorded; WithMap must have run
    // before.
    const INPUT_REGISTER_MAP_ENTRY *Entry(uint32_t uType, uint32_t uNum)
    {
        return (const INPUT_REGISTER_MAP_ENTRY *)IntermediateRegisterMapGet(
            psState->apsInputRegisterMap[uType], uNum);
    }

    void Record(UFREG_TYPE eType, uint32_t uNum, uint32_t uChan, uint32_t uTemp, bool bWritten)
    {
        Do([&] { RecordRegisterDebugMapping(psState, eType, uNum, uChan, QLU_REGTYPE_TEMP, uTemp, bWritten); });
    }
};

TEST_F(InputPredicateTest, PredicateWordsBecomePerChannelPredicates)
{
    // A predicate word joins a channel mode, a register number and a negate flag. The XYZW mode
    // follows the channel asked for, so register 1 at channel 2 is 3 + 4 + 2 = 9. A single-channel
    // mode ignores it: W of register 0 is 3 + 3 = 6 even at channel 1.
    struct Case {
        uint32_t uWord, uChan;
        uint32_t uType, uNumber;
        bool bNegate;
    } asCases[] = {
        {UF_PRED_NONE, 2, QLU_REGTYPE_DUMMY, 0, false},
        {(UF_PRED_XYZW << UF_PRED_COMP_SHIFT) | 1, 2, QLU_REGTYPE_PREDICATE, 3 + 4 + 2, false},
        {(UF_PRED_W << UF_PRED_COMP_SHIFT) | 0 | UF_PRED_NEGFLAG, 1, QLU_REGTYPE_PREDICATE, 3 + 3, true},
        {(UF_PRED_X << UF_PRED_COMP_SHIFT) | 1, 3, QLU_REGTYPE_PREDICATE, 3 + 4, false},
    };
    for (const Case &c : asCases) {
        ARG sArg;
        // Starts as the opposite of the expected value, so a call that never sets it fails.
        bool bNegate = !c.bNegate;
        Do([&] { GetInputPredicateArg(psState, c.uWord, c.uChan, &sArg, &bNegate); });
        EXPECT_EQ(sArg.uType, c.uType) << c.uWord;
        if (c.uType == QLU_REGTYPE_PREDICATE) {
            EXPECT_EQ(sArg.uNumber, c.uNumber) << c.uWord;
            /* The bare decoding names the same predicate. */
            uint32_t uPred = 0;
            bool bDecodedNegate = !c.bNegate;
            Do([&] { DecodeInputPredicate(psState, &uPred, &bDecodedNegate, c.uWord, c.uChan); });
            EXPECT_EQ(uPred, c.uNumber) << c.uWord;
            EXPECT_EQ(bDecodedNegate, c.bNegate) << c.uWord;
        }
        EXPECT_EQ(bNegate, c.bNegate);
    }
    /* Without a channel mode the decoding still names the register, at channel X. */
    uint32_t uPred = 0;
    bool bDecodedNegate = false;
    Do([&] { DecodeInputPredicate(psState, &uPred, &bDecodedNegate, 1 | UF_PRED_NEGFLAG, 3); });
    EXPECT_EQ(uPred, 3u + 4);
    EXPECT_TRUE(bDecodedNegate);

    INST *psInst = NewInst(IMOV);
    Do([&] { SetInstPredicateFromInput(psState, psInst, (UF_PRED_XYZW << UF_PRED_COMP_SHIFT) | 1, 1); });
    EXPECT_EQ(psInst->sPredSrc.uNumber, 3u + 4 + 1);
    // With two registers declared, 2 is the first number out of range.
    ExpectInternalError([&] { GetPredicateRegisterNumber(psState, 2, 0); },
                        "uInputRegisterNumber < psState->uInputPredicateRegisterCount");
}

TEST_F(InputPredicateTest, WithoutTheFlagsNothingIsRecorded)
{
    Do([&] { CreateInputRegisterMap(psState); });
    EXPECT_EQ(psState->apsInputRegisterMap, nullptr);
    // There is no map to look into afterwards; the call only has to return without touching one.
    Record(UFREG_TYPE_TEMP, 5, 2, 40, true);
}

TEST_F(InputPredicateTest, ReadThenWrittenLeavesOneWrittenEntry)
{
    WithMap();
    Record(UFREG_TYPE_TEMP, 5, 2, 40, false);
    EXPECT_EQ(Entry(QLU_REGTYPE_TEMP, 40)->bWritten, 0);
    // The write updates the entry the read made, and the register and channel recorded first must
    // survive it.
    Record(UFREG_TYPE_TEMP, 5, 2, 40, true);
    const INPUT_REGISTER_MAP_ENTRY *psEntry = Entry(QLU_REGTYPE_TEMP, 40);
    EXPECT_EQ(psEntry->bWritten, 1);
    EXPECT_EQ(psEntry->sInputRegister.uNum, 5u);
    EXPECT_EQ(psEntry->uChan, 2u);
    /* Channels past W move on to the next register. */
    Record(UFREG_TYPE_VARYING, 1, 6, 41, false);
    // Channel 6 is one register of four plus 2, so varying 1 becomes varying 2, channel 2.
    EXPECT_EQ(Entry(QLU_REGTYPE_TEMP, 41)->sInputRegister.uNum, 2u);
    EXPECT_EQ(Entry(QLU_REGTYPE_TEMP, 41)->uChan, 2u);
    /* Predicates get their entries from the number service. */
    Do([&] { GetPredicateRegisterNumber(psState, 1, 3); });
    // Register 1, channel 3 is predicate 3 + 4 * 1 + 3.
    EXPECT_EQ(Entry(QLU_REGTYPE_PREDICATE, 3 + 7)->sInputRegister.eType, UFREG_TYPE_PREDICATE);
}

// Outputs are matched by the sum of number and channel: 4 + 1 and 5 + 0 are both scalar 5, so the
// second record is accepted and its split replaces the first. Output 6 at channel 0 is scalar 6
// and conflicts with the entry.
TEST_F(InputPredicateTest, AnOutputIsOneScalarWhicheverWayItIsSplit)
{
    WithMap();
    Record(UFREG_TYPE_OUTPUT, 4, 1, 50, false);
    Record(UFREG_TYPE_OUTPUT, 5, 0, 50, true);
    const INPUT_REGISTER_MAP_ENTRY *psEntry = Entry(QLU_REGTYPE_TEMP, 50);
    EXPECT_EQ(psEntry->bWritten, 1);
    EXPECT_EQ(psEntry->sInputRegister.uNum, 5u);
    EXPECT_EQ(psEntry->uChan, 0u);
    ExpectInternalError([&] { RecordRegisterDebugMapping(psState, UFREG_TYPE_OUTPUT, 6, 0, QLU_REGTYPE_TEMP, 50, true); },
                        "(psMapEntry->sInputRegister.uNum + psMapEntry->uChan)");
}

TEST_F(InputPredicateTest, WhatIsNeverRecordedAndWhatConflicts)
{
    WithMap();
    // 10 is the value SetUp gave uInputScratchTemp.
    Record(UFREG_TYPE_TEMP, 10, 0, 60, true);   /* the expansion's own temporary */
    Record(UFREG_TYPE_CONST, 0, 0, 61, false);   /* constants */
    Record(UFREG_TYPE_LINK_IN, 2, 0, 8, false);  /* temporary 8 */
    EXPECT_EQ(Entry(QLU_REGTYPE_TEMP, 60), nullptr);
    EXPECT_EQ(Entry(QLU_REGTYPE_TEMP, 61), nullptr);
    EXPECT_EQ(Entry(QLU_REGTYPE_TEMP, 8), nullptr);

    Record(UFREG_TYPE_LINK_IN, 2, 1, 62, false);
    Record(UFREG_TYPE_LINK_OUT, 2, 1, 62, true); /* either link kind stands for the other */
    EXPECT_EQ(Entry(QLU_REGTYPE_TEMP, 62)->bWritten, 1);
    // The register number and channel agree with the entry, so only the type can cause this error.
    ExpectInternalError([&] { RecordRegisterDebugMapping(psState, UFREG_TYPE_VARYING, 2, 1, QLU_REGTYPE_TEMP, 62, true); },
                        "psMapEntry->sInputRegister.eType == sInputRegister.eType");
    ExpectInternalError([&] { RecordRegisterDebugMapping(psState, UFREG_TYPE_TEMP, 0, 0, QLU_REGTYPE_TEMP, QLU_UNDEF, true); },
                        "uIntermediateRegNum != QLU_UNDEF");
}

} // namespace
