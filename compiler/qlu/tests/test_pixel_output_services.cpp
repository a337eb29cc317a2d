/* Pixel-output services: accesses of a bound register between two program points, whether a
 * pixel-output pair can meet at a point, and the pixel-output reads of a register. */
#include "bit_vector_tree.h"
#include "cfg/dominators.h"
#include "ir/fixedreg.h"
#include "liveness_fixture.h"
#include "opt/pixel_output_services.h"
#include "pool.h"

namespace {

/*
 * The block, with r0 and r1 the binding's registers 0 and 1:
 *   i0: r0 = 1
 *   i1: x = r1
 *   i2: r1 = 2
 *   i3: y = r0
 *   i4: z = 3
 */
class PixelOutputServicesTest : public LivenessTest {
protected:
    // Every test starts from this fresh block, and the base SetUp has to run first because Temp()
    // and Emit() work on the state it prepares.
    void SetUp() override
    {
        LivenessTest::SetUp();
        asReg[0] = Temp();
        asReg[1] = Temp();
        auVRegNum[0] = asReg[0].uNumber;
        auVRegNum[1] = asReg[1].uNumber;
        // The binding maps its own indices 0 and 1 to the temporaries' numbers. It holds a pointer
        // to auVRegNum rather than a copy, so that array has to live as long as sFixedReg.
        sFixedReg.uVRegType = QLU_REGTYPE_TEMP;
        sFixedReg.auVRegNum = auVRegNum;
        sFixedReg.uConsecutiveRegsCount = 2;
        // Emission order is what the tests rely on: apsInst[n] is the instruction called i<n> in
        // the class comment, and moving one changes which accesses fall inside an interval.
        apsInst[0] = Emit(psBlock, IMOV, asReg[0], {Imm(1)});
        apsInst[1] = Emit(psBlock, IMOV, Temp(), {asReg[1]});
        apsInst[2] = Emit(psBlock, IMOV, asReg[1], {Imm(2)});
        apsInst[3] = Emit(psBlock, IMOV, Temp(), {asReg[0]});
        apsInst[4] = Emit(psBlock, IMOV, Temp(), {Imm(3)});
    }

    // Runs the query with both points in psBlock. uReg is an index into the binding, not a
    // temporary's number. A negative iStart or iEnd passes a null instruction, which suits START
    // and END; a MIDDLE point needs an index from 0 to 4.
    bool Between(uint32_t uReg, uint32_t eStart, int iStart, uint32_t eEnd, int iEnd,
                 bool bDefsOnly)
    {
        bool bResult = false;
        // The query runs inside the callable given to Do, so its answer comes out through a
        // captured local.
        Do([&] {
            bResult = IsFixedRegAccessedBetween(
                psState, &sFixedReg, uReg, psBlock, eStart, iStart < 0 ? nullptr : apsInst[iStart],
                psBlock, eEnd, iEnd < 0 ? nullptr : apsInst[iEnd], bDefsOnly);
        });
        return bResult;
    }

    ARG asReg[2];
    uint32_t auVRegNum[2] = {};
    FIXED_REG sFixedReg = {};
    INST *apsInst[5] = {};
};

const uint32_t START = CFG_POINT_TYPE_START, MIDDLE = CFG_POINT_TYPE_MIDDLE,
               END = CFG_POINT_TYPE_END;

TEST_F(PixelOutputServicesTest, AccessesStrictlyBetweenTwoPointsOfOneBlock)
{
    // Both ends are exclusive. From the block start to i2 the interval holds i0 and i1: the read
    // of r1 in i1 gives true, while with bDefsOnly the answer is false, since the write in i2 is
    // the end itself. Extending the end to the block end takes in i2 and turns the bDefsOnly
    // answer to true. Index 2 is the first one past a binding of two registers.
    struct Case {
        const char *pszName;
        uint32_t uReg, eStart;
        int iStart;
        uint32_t eEnd;
        int iEnd;
        bool bDefsOnly, bExpected;
    } asCases[] = {
        {"a read after the start", 0, MIDDLE, 0, END, -1, false, true},
        {"reads do not count for definitions only", 0, MIDDLE, 0, END, -1, true, false},
        {"the start instruction itself does not count", 0, MIDDLE, 0, MIDDLE, 3, false, false},
        {"nothing before the first read", 1, START, -1, MIDDLE, 1, false, false},
        {"the end instruction itself does not count", 1, START, -1, MIDDLE, 2, false, true},
        {"a read before the end", 1, START, -1, MIDDLE, 2, true, false},
        {"a write anywhere in the block", 1, START, -1, END, -1, true, true},
        {"nothing lies after the block end", 0, END, -1, END, -1, false, false},
        {"nothing lies before the block start", 0, START, -1, START, -1, false, false},
        {"a register beyond the binding", 2, START, -1, END, -1, false, false},
    };
    for (const Case &c : asCases)
        EXPECT_EQ(Between(c.uReg, c.eStart, c.iStart, c.eEnd, c.iEnd, c.bDefsOnly), c.bExpected)
            << c.pszName;
}

TEST_F(PixelOutputServicesTest, PointsInTwoBlocksAlwaysCountAsAccessed)
{
    CODEBLOCK *psOther = nullptr;
    Do([&] { psOther = AllocateBlock(psState, &psFunc->sCfg); });
    Do([&] {
        // Points in different blocks give true without any edge having been added between the
        // blocks here.
        EXPECT_TRUE(IsFixedRegAccessedBetween(psState, &sFixedReg, 0, psBlock, START, nullptr,
                                              psOther, END, nullptr, true));
        // The points are the same as above, but a null binding has no registers to access, so the
        // answer is false even across blocks.
        EXPECT_FALSE(IsFixedRegAccessedBetween(psState, nullptr, 0, psBlock, START, nullptr,
                                               psOther, END, nullptr, true));
    });
}

TEST_F(PixelOutputServicesTest, APointTypeOutsideTheThreeIsAnInternalError)
{
    // 7 is none of START, MIDDLE and END. Both points are in psBlock, so the answer for differing
    // blocks cannot hide the bad type.
    ExpectInternalError(
        [&] {
            IsFixedRegAccessedBetween(psState, &sFixedReg, 0, psBlock, 7, nullptr, psBlock, END,
                                      nullptr, false);
        },
        "point type");
}

TEST_F(PixelOutputServicesTest, APairIsBlockedByAccessesEachInstructionWouldCross)
{
    /* i0 handles register 0 and moves down; i4 handles register 1 and moves up. */
    POUT_INST_PAIR sPair = {apsInst[0], 0, apsInst[4], 1};
    // The first instruction is checked from i0 down to the point, the second from the point down
    // to i4. At i2 the strict interval up to i4 holds just i3, which reads r0, so the true result
    // comes from counting i2's own write of r1. At i3 that write is already behind the point, and
    // neither register is written on the way. At the block end, i0 would have to pass i3's read of
    // r0, which matters only while bDefsOnly is false.
    struct Case {
        const char *pszName;
        uint32_t ePoint;
        int iPoint;
        bool bDefsOnly, bExpected;
    } asCases[] = {
        {"the second would cross the write of its register", MIDDLE, 2, false, true},
        {"the second meets the first after that write", MIDDLE, 3, true, false},
        {"the first would cross a read of its register", END, -1, false, true},
        {"reads do not block a pair of reads", END, -1, true, false},
        {"the point's own instruction counts for the second", MIDDLE, 1, true, true},
    };
    for (const Case &c : asCases) {
        bool bBlocked = false;
        Do([&] {
            bBlocked = IsPOutPairBlocked(psState, &sFixedReg, 0, &sPair, psBlock, c.ePoint,
                                         c.iPoint < 0 ? nullptr : apsInst[c.iPoint], c.bDefsOnly);
        });
        EXPECT_EQ(bBlocked, c.bExpected) << c.pszName;
    }
}

TEST_F(PixelOutputServicesTest, BlockStartPointsAndEmptyBlocksAreInternalErrors)
{
    POUT_INST_PAIR sPair = {apsInst[0], 0, apsInst[4], 1};
    // A pair cannot meet at a block start, although the plain interval query accepts START as a
    // point.
    ExpectInternalError(
        [&] { IsPOutPairBlocked(psState, &sFixedReg, 0, &sPair, psBlock, START, nullptr, false); },
        "CFG_POINT_TYPE_MIDDLE");
    CODEBLOCK *psEmpty = nullptr;
    Do([&] { psEmpty = AllocateBlock(psState, &psFunc->sCfg); });
    /* The first test ends at once: the blocks differ, so the pair counts as blocked. */
    Do([&] {
        EXPECT_TRUE(IsPOutPairBlocked(psState, &sFixedReg, 0, &sPair, psEmpty, END, nullptr, true));
    });
}

TEST_F(PixelOutputServicesTest, PixelOutputReadsOfARegisterInChainOrder)
{
    // These follow i4 in the block. Only the first two should be collected: i3 also reads r0 but
    // is an IMOV, and the third IOPCODE_3 reads r1, which has a different use-def chain.
    INST *psRead0 = Emit(psBlock, IOPCODE_3, Temp(), {asReg[0]});
    INST *psRead1 = Emit(psBlock, IOPCODE_3, Temp(), {asReg[0]});
    Emit(psBlock, IOPCODE_3, Temp(), {asReg[1]});
    Do([&] {
        POUT_INST_LIST sList = {};
        GetPOutReadInsts(psState, UseDefGetChain(psState, QLU_REGTYPE_TEMP, asReg[0].uNumber),
                         &sList);
        // A wrong count leaves the lambda here, before the entries are indexed.
        ASSERT_EQ(sList.uCount, 2u);
        EXPECT_EQ(sList.uMaxCount, 4u); /* the definition, the move and the two reads */
        EXPECT_EQ(sList.apsInst[0], psRead0);
        EXPECT_EQ(sList.apsInst[1], psRead1);
        // The caller owns the array and frees it by its capacity, not by the number of entries
        // found: four pointers here, though two are filled.
        PoolFree(psState, &sList.apsInst, sList.uMaxCount * (uint32_t)sizeof(INST *));
    });
}

TEST_F(PixelOutputServicesTest, APooledBitVectorStartsEmpty)
{
    Do([&] {
        BIT_VECTOR_TREE *psTree = BitVectorTree_Create(psState);
        BIT_VECTOR_TREE *psOther = BitVectorTree_Create(psState);
        EXPECT_TRUE(BitVectorTree_Equal(psState, psTree, psOther));
        // Setting one bit far from zero in just one tree must make the two unequal, which shows
        // that the earlier equality was not trivially true.
        BitVectorTree_SetBit(psState, psTree, 2000, 1);
        EXPECT_FALSE(BitVectorTree_Equal(psState, psTree, psOther));
        // Contents are cleared first, while the tree pointers are still valid; PoolFree is then
        // given the size of the tree structure alone.
        BitVectorTree_Clear(psState, psTree);
        BitVectorTree_Clear(psState, psOther);
        PoolFree(psState, &psTree, (uint32_t)sizeof(BIT_VECTOR_TREE));
        PoolFree(psState, &psOther, (uint32_t)sizeof(BIT_VECTOR_TREE));
    });
}

} // namespace
