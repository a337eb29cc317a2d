/* The move unit's class limits, the internal-register copy sources, and the walk between two
 * instructions. */
#include "inst_alloc.h"
#include "ir/instbank.h"
#include "ir_fixture.h"

namespace {

using InstAllocTest = IrTest;

// The expected values are inclusive maxima. The table checks the limits directly, then the operand
// checks probe numbers on both sides of some of them, so the two must change together.
TEST_F(InstAllocTest, MoveUnitClassLimits)
{
    struct {
        uint32_t eClass, uMax;
    } asCases[] = {
        {4, 255},
        {5, 127},
        {6, 395},
        {7, 511},
        {8, MOVE_UNIT_CLASS_REFUSED},
        {9, 1023},
        {10, MOVE_UNIT_CLASS_REFUSED},
        {11, 0},
        {12, MOVE_UNIT_CLASS_REFUSED},
        {3, MOVE_UNIT_CLASS_REFUSED},
        {0, MOVE_UNIT_CLASS_REFUSED},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(MoveUnitMaxInClass(sCase.eClass), sCase.uMax) << sCase.eClass;

    /* The move unit's bank checks stop at its class limits. */
    INST *psMove = Place(IMOV_MOVUNIT);
    INST *psRead = Place(ILMREAD);
    Do([&] {
        uint32_t uMax = 0;
        // The limit comes back through uMax, so 395 is both an accepted number and the reported
        // maximum. The next number, 396, is refused.
        EXPECT_TRUE(CanUseSrcRegister(psState, psMove, 0, QLU_REGTYPE_COEFFICIENT, 395, &uMax));
        EXPECT_EQ(uMax, 395U);
        EXPECT_FALSE(CanUseSrc(psState, psMove, 0, QLU_REGTYPE_COEFFICIENT, 396));
        EXPECT_TRUE(CanUseSrc(psState, psMove, 0, QLU_REGTYPE_SHARED, 511));
        EXPECT_FALSE(CanUseSrc(psState, psMove, 0, QLU_REGTYPE_SHARED, 512));
        EXPECT_FALSE(CanUseSrc(psState, psMove, 0, QLU_REGTYPE_SPECIAL_CONSTANT, 1));
        // Source 0 of ILMREAD takes local memory up to 1023, the figure the table gives for class
        // 9.
        EXPECT_TRUE(CanUseSrc(psState, psRead, 0, QLU_REGTYPE_LOCAL_MEM, 1023));
        EXPECT_FALSE(CanUseSrc(psState, psRead, 0, QLU_REGTYPE_LOCAL_MEM, 1024));
        EXPECT_TRUE(CanUseSrc(psState, psMove, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER));
    });
}

TEST_F(InstAllocTest, IRegCopySpecialSources)
{
    // Opcode and source position decide together: source 1 of IIDXLOAD is special while its source
    // 0 is not.
    struct {
        uint32_t eOpcode, uSrc;
        bool bSpecial;
    } asCases[] = {
        {IOPCODE_11, 1, true}, {IIDXLOAD, 1, true},   {IIDXSTORE, 1, true},
        {IIDXLOAD, 0, false},  {IPCKF16F32, 0, true}, {IPCKF16F32, 1, false},
        {IFOP, 3, true},       {IFOP, 1, false},      {IMOV, 0, false},
    };
    for (const auto &sCase : asCases) {
        INST *psInst = Place(sCase.eOpcode);
        EXPECT_EQ(IsIRegCopySpecialSrc(psInst, sCase.uSrc), sCase.bSpecial)
            << sCase.eOpcode << "/" << sCase.uSrc;
    }
}

TEST_F(InstAllocTest, WalkBetweenTwoInstructions)
{
    INST *apsInsts[4];
    // The loop variable is a reference to the pointer, so each placed move lands in the array. The
    // expectations below need array order to match block order.
    for (INST *&psInst : apsInsts)
        psInst = Place(IMOV);

    // A backward walk starts just before its first argument, at index 2 here. psPrev and psNext
    // are neighbours in block order, not in walk direction: 1 and 3.
    INST_WALK sBack = InstWalkInit(apsInsts[3], apsInsts[0], true);
    EXPECT_EQ(sBack.psCurrent, apsInsts[2]);
    EXPECT_EQ(sBack.psPrev, apsInsts[1]);
    EXPECT_EQ(sBack.psNext, apsInsts[3]);
    EXPECT_EQ(sBack.psLimit, apsInsts[0]);
    EXPECT_EQ(sBack.psBlock, psBlock);

    // The arguments keep their order, later instruction first, but their roles swap. The walk
    // starts after index 0, and index 3 becomes the limit.
    INST_WALK sFwd = InstWalkInit(apsInsts[3], apsInsts[0], false);
    EXPECT_EQ(sFwd.psCurrent, apsInsts[1]);
    EXPECT_EQ(sFwd.psLimit, apsInsts[3]);
    EXPECT_EQ(sFwd.bBackward, 0);

    /* Backward from the first instruction of its block: nothing to walk. */
    INST_WALK sEmpty = InstWalkInit(apsInsts[0], apsInsts[0], true);
    EXPECT_EQ(sEmpty.psCurrent, nullptr);
    EXPECT_EQ(sEmpty.psPrev, nullptr);
    EXPECT_EQ(sEmpty.psNext, nullptr);
    // An empty walk has no block either, so code must test psCurrent before it reads psBlock.
    EXPECT_EQ(sEmpty.psBlock, nullptr);
}

} // namespace
