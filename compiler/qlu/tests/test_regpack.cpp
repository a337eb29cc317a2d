/*
 * Hardware constants against a linear scan of the table, and the
 * in-register constants, results and reservations.
 */
#include <random>

#include "backend/brlt.h"
#include "compile_state_fixture.h"
#include "inst.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"

namespace {

// Checks the hardware constant search and the bookkeeping of in-register constants, run against a
// real compile state. SetUp builds the register tables, the group index and two limits of 8, and
// the tests then work on the counters in sConstCalcProg, so each expected count depends on the
// calls made before it in the same test. Most of the work runs inside f.Run, whose result must be
// UF_OK. The table search is judged by Scan, a plain loop that gives the expected index and byte
// select.
class RegPackTest : public CompileStateTest {
protected:
    void SetUp() override
    {
        CompileStateTest::SetUp();
        ASSERT_EQ(f.Run([&] {
            CreateVRegisterTables(psState);
            psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID;
            psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            // ReservationsCountAgainstTheLimits relies on this 8: its loop of reservations must
            // stop after exactly that many.
            psState->sConstCalcProg.uInRegisterConstantLimit = 8;
            psState->sConstCalcProg.uSharedRegisterLimit = 8;
        }),
                  UF_OK);
    }

    /* The reference search: every entry, every allowed byte select. */
    uint32_t Scan(uint32_t uValue, uint32_t uMask, uint32_t uStep, uint32_t *puSelect)
    {
        // Entries are the outer loop and selects the inner one, so the answer is the lowest
        // matching index and, within it, the lowest select. The search under test must settle ties
        // the same way.
        for (uint32_t uIdx = 0; uIdx < ISA_C_ECOUNT; uIdx++) {
            uint32_t uConst = GetHardwareConstantValue(psState, uIdx);
            // uStep must not be 0, or an entry that does not match would loop forever. Step 1
            // tries selects 0 to 3, step 2 tries 0 and 2, step 3 tries 0 and 3, and step 4 tries 0
            // alone.
            for (uint32_t uSelect = 0; uSelect < 4; uSelect += uStep) {
                // The shift brings zeros in from the top, and the mask drops differences outside
                // the wanted bits. With 0x40003C00, select 2 and mask 0xFFFF, the shifted value is
                // 0x4000.
                if ((((uConst >> (8 * uSelect)) ^ uValue) & uMask) == 0) {
                    *puSelect = uSelect;
                    return uIdx;
                }
            }
        }
        // A miss leaves *puSelect untouched, so callers may read it only after a match.
        return QLU_UNDEF;
    }
};

TEST_F(RegPackTest, HardwareConstantSearchMatchesALinearScan)
{
    EXPECT_EQ(FindHardwareConstant(psState, 0x3F800000u), 1u);
    EXPECT_EQ(FindHardwareConstant(psState, 0), 0u);
    EXPECT_EQ(FindHardwareConstant(psState, 0x12345678u), QLU_UNDEF);
    EXPECT_EQ(FindHardwareConstantF32(psState, -1.0f), 58u);
    // 9 is no valid select, so the check for 0 below shows that the search wrote its result.
    uint32_t uSelect = 9;
    EXPECT_EQ(FindHardwareConstantEx(psState, 0x3C00, 0xFFFF, ISA_C_ECOUNT, 2, &uSelect), 2u);
    EXPECT_EQ(uSelect, 0u);
    // The same entry 2 answers again: its low half is 0x3C00 and its high half 0x4000, which lies
    // two bytes up.
    EXPECT_EQ(FindHardwareConstantEx(psState, 0x4000, 0xFFFF, ISA_C_ECOUNT, 2, &uSelect), 2u);
    EXPECT_EQ(uSelect, 2u);

    /* Values from the table's bytes and halves, and random ones, at every step. */
    std::mt19937 sRandom(5);
    for (uint32_t uTry = 0; uTry < 2000; uTry++) {
        uint32_t uConst = GetHardwareConstantValue(psState, sRandom() % ISA_C_ECOUNT);
        uint32_t uStep = 1 + sRandom() % 4;
        const uint32_t auMasks[] = {0xFFu, 0xFFFFu, 0xFFFFFFFFu};
        uint32_t uMask = auMasks[sRandom() % 3];
        // Even tries take a table value shifted by 0 to 3 bytes, odd tries any 32-bit number. Even
        // a table value may be missed, for instance one shifted by a byte when the step is 2. Bits
        // above a narrow mask are left in, so the search has to ignore them.
        uint32_t uValue = uTry % 2 == 0 ? (uConst >> (8 * (sRandom() % 4))) : (uint32_t)sRandom();
        uint32_t uWant = 0, uGot = 0;
        uint32_t uExpected = Scan(uValue, uMask, uStep, &uWant);
        ASSERT_EQ(FindHardwareConstantEx(psState, uValue, uMask, ISA_C_ECOUNT, uStep, &uGot),
                  uExpected)
            << std::hex << uValue << " mask " << uMask << " step " << uStep;
        if (uExpected != QLU_UNDEF) {
            EXPECT_EQ(uGot, uWant);
            EXPECT_LE(uGot, 3u);
        }
    }
}

TEST_F(RegPackTest, RunsOfInRegisterConstantsAreFoundAgain)
{
    const uint32_t auRun[] = {0x3F800000u, 0x40000000u}; /* 1.0, 2.0 */
    const uint32_t auReversed[] = {0x40000000u, 0x3F800000u};
    ASSERT_EQ(f.Run([&] {
        ARG asArgs[2];
        ASSERT_TRUE(LookupInRegisterConstants(psState, auRun, 2, NULL, NULL, asArgs));
        // Linking the two registers in this order makes them a run that the next lookup of 1.0,
        // 2.0 can return.
        MakeRegisterGroupFromArgs(psState, asArgs, 2, REG_GROUP_PRI_MANDATORY, 0);
        EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 2u);

        ARG asAgain[2];
        ASSERT_TRUE(LookupInRegisterConstants(psState, auRun, 2, NULL, NULL, asAgain));
        EXPECT_EQ(asAgain[0].uNumber, asArgs[0].uNumber);
        EXPECT_EQ(asAgain[1].uNumber, asArgs[1].uNumber);
        EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 2u) << "nothing new";

        ARG asNew[2];
        // The linked pair holds 1.0 before 2.0 and cannot serve the opposite order, so both values
        // get a second register and the count goes from 2 to 4.
        ASSERT_TRUE(LookupInRegisterConstants(psState, auReversed, 2, NULL, NULL, asNew));
        EXPECT_NE(asNew[0].uNumber, asArgs[1].uNumber);
        EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 4u);

        /* One value: the first constant that holds it. */
        ARG sOne;
        // 1.0 now sits in two registers, asArgs[0] and asNew[1]; the earlier one must be returned.
        ASSERT_TRUE(LookupInRegisterConstant(psState, 0x3F800000u, NULL, &sOne));
        EXPECT_EQ(sOne.uNumber, asArgs[0].uNumber);
    }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(RegPackTest, LiteralConstantsAreKnownThroughTheirRegister)
{
    ASSERT_EQ(f.Run([&] {
        ARG sOne;
        ASSERT_TRUE(LookupInRegisterConstant(psState, 0x3F800000u, NULL, &sOne));
        uint32_t uValue = 0;
        EXPECT_TRUE(GetConstInputValue(psState, sOne.uNumber, &uValue));
        EXPECT_EQ(uValue, 0x3F800000u);

        /* A buffer word is only known when the program runs. */
        uint32_t uWordTemp = QLU_UNDEF;
        GetOrAddBufferConstant(psState, 4, INREGISTER_CONST_FORMAT_BUFFER_WORD, 0, QLU_UNDEF,
                               QLU_UNDEF, 0, &uWordTemp);
        ASSERT_NE(uWordTemp, QLU_UNDEF);
        EXPECT_FALSE(GetConstInputValue(psState, uWordTemp, &uValue));

        ARG sPlain = MakeNewTempArg(psState);
        // An ordinary temporary has no constant behind it. The failed queries must leave uValue
        // alone, so it still holds the 1.0 read first.
        EXPECT_FALSE(GetConstInputValue(psState, sPlain.uNumber, &uValue));
        EXPECT_EQ(uValue, 0x3F800000u);
    }),
              UF_OK)
        << f.alloc.printed;
}

/* A jump table is reserved while shared registers are numbered, after the
 * groups were set up: its entries, elements of a range, are bound in the
 * range's group as the set-up binds the others. A group whose member is bound
 * and whose head is not would stop the colourer. */
TEST_F(RegPackTest, RangeElementsMadeOnceGroupsAreSetUpAreBound)
{
    ASSERT_EQ(f.Run([&] {
        const uint32_t uEntries = 3;
        CONST_RANGE *psTable = CreateConstRange(psState, CONST_RANGE_KIND_LITERALS,
                                                QLU_CONSTBUFFERID_SCRATCH, uEntries);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psTable->uRegArrayIdx];
        for (uint32_t u = 0; u < uEntries; u++) {
            // The range's elements are consecutive temporaries starting at the array's base
            // register.
            uint32_t uTemp = psArray->uBaseReg + u;
            IN_REGISTER_CONST *psConst =
                FindArrayConstantReg(psState, 0, INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY,
                                     QLU_CONSTBUFFERID_SCRATCH, uTemp, psTable);
            const REGISTER_GROUP *psNode = FindRegisterGroup(psState, uTemp);
            ASSERT_NE(psNode, nullptr);
            EXPECT_EQ(psNode->psFixedReg, psConst->psResult->psOutFixedReg);
            ASSERT_NE(psNode->psHead, nullptr);
            // Checked after each element rather than once at the end, so a member bound ahead of
            // its head shows at the step that causes it.
            EXPECT_NE(psNode->psHead->psFixedReg, nullptr);
        }
    }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(RegPackTest, FullWindowRefusesNewValues)
{
    ASSERT_EQ(f.Run([&] {
        // Setting the count to the limit fills the window without making eight constants.
        psState->sConstCalcProg.uConstSharedRegCount =
            psState->sConstCalcProg.uInRegisterConstantLimit;
        uint32_t uValue = 0x12345678u;
        EXPECT_FALSE(LookupInRegisterConstants(psState, &uValue, 1, NULL, NULL, NULL));
        ARG sArg;
        EXPECT_FALSE(LookupInRegisterConstant(psState, uValue, NULL, &sArg));
        // No registers stand behind the count set by hand, so it returns to 0 before the test
        // ends.
        psState->sConstCalcProg.uConstSharedRegCount = 0;
    }),
              UF_OK);
}

TEST_F(RegPackTest, ReservationsCountAgainstTheLimits)
{
    ASSERT_EQ(f.Run([&] {
        SHADD_SET sSet = {0, 0};
        uint32_t uAdded = 0;
        // The loop ends only because reservations count towards the limit, although no register
        // has been made yet.
        while (SHAdd_CanAdd(psState, &sSet)) {
            SHAdd_Add(psState, &sSet);
            uAdded++;
        }
        EXPECT_EQ(uAdded, 8u);
        ARG sTemp;
        // One reservation becomes a real result: 1 made and 7 still reserved add up to 8, so there
        // is still no room.
        SHAdd_NewSharedTemp(psState, &sSet, &sTemp);
        EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 1u);
        EXPECT_FALSE(SHAdd_CanAdd(psState, &sSet)) << "the new result still counts";
        // Each new temporary uses up one reservation, so seven more passes bring the register
        // count to 8.
        while (sSet.uNewSHCount > 0) {
            ARG sMore;
            SHAdd_NewSharedTemp(psState, &sSet, &sMore);
        }
        EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 8u);
    }),
              UF_OK)
        << f.alloc.printed;
    // Taking a temporary without a reservation must stop at the internal check.
    SHADD_SET sEmpty = {0, 0};
    ARG sArg;
    ExpectInternalError([&] { SHAdd_NewSharedTemp(psState, &sEmpty, &sArg); }, "uNewSHCount > 0");
}

TEST_F(RegPackTest, DroppingResultsAfterNumbering)
{
    ASSERT_EQ(f.Run([&] {
        // With numbering marked as done, a new constant takes the next shared register at once,
        // and a drop has to deal with registers already given out.
        psState->uFlags |= QLU_FLAGS_ASSIGNED_SHARED_REGNUMS;
        uint32_t uRegA, uRegB;
        IN_REGISTER_CONST *psA =
            GetOrAddBufferConstant(psState, 7, INREGISTER_CONST_FORMAT_STATIC,
                                   UF_CONSTBUFFERID_STATIC, QLU_UNDEF, QLU_UNDEF, 0, &uRegA);
        IN_REGISTER_CONST *psB =
            GetOrAddBufferConstant(psState, 9, INREGISTER_CONST_FORMAT_STATIC,
                                   UF_CONSTBUFFERID_STATIC, QLU_UNDEF, QLU_UNDEF, 0, &uRegB);
        EXPECT_NE(uRegA, uRegB);
        EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 2u);
        /* Not the topmost: its register stays counted. */
        DropInRegisterConstant(psState, psA);
        EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 2u);
        /* The topmost goes back. */
        DropInRegisterConstant(psState, psB);
        // Only the second register is returned. The one freed earlier below it stays counted, so 2
        // becomes 1 and not 0, even though no constants or results remain.
        EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 1u);
        EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 0u);
        EXPECT_EQ(psState->sConstCalcProg.uNumResults, 0u);
    }),
              UF_OK)
        << f.alloc.printed;
}

} // namespace
