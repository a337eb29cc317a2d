/* Element switching and element-move chains: readers of a copy read the bytes where they sit,
 * and an insert of an element the value already holds goes. */
#include "inst_props.h"
#include "inst_srcmod.h"
#include "liveness_fixture.h"
#include "opt/switch_element.h"

namespace {

class ElemMovChainTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    /* dest = bytes start..start+size-1 from sElem, the rest from sBase; uLive bytes read later. */
    INST *ElemMov(const ARG &sDest, const ARG &sElem, const ARG &sBase, uint32_t uStart,
                  uint32_t uSize, uint32_t uLive)
    {
        INST *psInst = Emit(psBlock, IELEMMOV, sDest, {sElem, sBase});
        Do([&] {
            psInst->u.psElemMov->uElemStartInBytes = uStart;
            psInst->u.psElemMov->uElemSizeInBytes = uSize;
            SetLiveBytesInDest(psState, psInst, 0, uLive);
        });
        return psInst;
    }
};

TEST_F(ElemMovChainTest, InsertOfAnElementTheChainAlreadyHoldsGoes)
{
    /* Outer move inserts bytes 2..3 of x into inner = insert(y at start/size) into x. */
    struct Case {
        uint32_t uInnerStart, uInnerSize;
        bool bInnerBecomesCopy; /* all its bytes come from x again */
        uint32_t uKeptStart, uKeptSize;
    };
    const Case asCases[] = {
        {0, 2, false, 0, 2}, /* disjoint: the inner move keeps its bytes */
        {1, 2, false, 1, 1}, /* byte 2 overlaps and comes from x again */
        {2, 1, true, 0, 0},  /* wholly inside: the inner move copies x */
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.uInnerStart * 10 + sCase.uInnerSize);
        ARG sX = Temp(), sY = Temp(), sInner = Temp(), sOuter = Temp();
        INST *psInner = ElemMov(sInner, sY, sX, sCase.uInnerStart, sCase.uInnerSize, 0x3);
        INST *psOuter = ElemMov(sOuter, sX, sInner, 2, 2, 0xF);
        INST *psUser = Emit(psBlock, IUADD32, Temp(), {sOuter, sY});
        Do([&] { FoldElemMovChain(psState, psOuter, nullptr); });
        EXPECT_FALSE(Present(psOuter));
        EXPECT_TRUE(EqualArgs(&psUser->asArg[0], &sInner));
        EXPECT_EQ(GetLiveBytesInDest(psState, psInner, 0), 0xFu);
        if (sCase.bInnerBecomesCopy) {
            EXPECT_EQ(psInner->eOpcode, (uint32_t)IMOV);
            EXPECT_TRUE(EqualArgs(&psInner->asArg[0], &sX));
        } else {
            ASSERT_EQ(psInner->eOpcode, (uint32_t)IELEMMOV);
            EXPECT_EQ(psInner->u.psElemMov->uElemStartInBytes, sCase.uKeptStart);
            EXPECT_EQ(psInner->u.psElemMov->uElemSizeInBytes, sCase.uKeptSize);
        }
    }
}

TEST_F(ElemMovChainTest, ChainThatNeverReachesTheElementIsKept)
{
    ARG sX = Temp(), sY = Temp(), sZ = Temp(), sInner = Temp(), sOuter = Temp();
    ElemMov(sInner, sY, sZ, 0, 2, 0x3);
    INST *psOuter = ElemMov(sOuter, sX, sInner, 2, 2, 0xF);
    Emit(psBlock, IUADD32, Temp(), {sOuter, sY});
    Do([&] { FoldElemMovChain(psState, psOuter, nullptr); });
    EXPECT_TRUE(Present(psOuter));
}

class SwitchElementTest : public IrTest {
protected:
    INST *Reader(uint32_t eOpcode, const ARG &sCopy)
    {
        INST *psInst = Place(eOpcode);
        Do([&] {
            ARG sDest = Temp();
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sCopy);
        });
        return psInst;
    }

    INST *Unpack(const ARG &sCopy, uint32_t eFormat)
    {
        INST *psInst = Reader(IUNPCK, sCopy);
        psInst->u.psUnpck->eSrcFormat = eFormat;
        return psInst;
    }
};

TEST_F(SwitchElementTest, ReadersSelectTheBytesWhereTheCopySits)
{
    ARG sCopy = Temp();
    INST *psAlu8 = Reader(IUMOV8, sCopy);
    INST *psUnpack = Unpack(sCopy, UF_PCK_FORMAT_U8888);
    bool bCan = false;
    Do([&] { bCan = CanSwitchElementUses(psState, &sCopy, 2); });
    ASSERT_TRUE(bCan);
    Do([&] { SwitchElementUses(psState, &sCopy, 2); });
    EXPECT_EQ(GetComponentSelect(psState, psAlu8, 0), 2u);
    EXPECT_EQ(psUnpack->u.psUnpck->uComponent, 2u);
}

TEST_F(SwitchElementTest, OffsetsAReaderCannotSelectRefuseTheSwitch)
{
    ARG sWordCopy = Temp(), sPackedCopy = Temp(), sComponentCopy = Temp();
    Reader(IUMOV16, sWordCopy);
    Unpack(sPackedCopy, UF_PCK_FORMAT_U1010102);
    Unpack(sComponentCopy, UF_PCK_FORMAT_U8888)->u.psUnpck->uComponent = 1;
    Do([&] {
        EXPECT_FALSE(CanSwitchElementUses(psState, &sWordCopy, 1)); /* half a word */
        EXPECT_TRUE(CanSwitchElementUses(psState, &sWordCopy, 2));
        EXPECT_FALSE(CanSwitchElementUses(psState, &sPackedCopy, 1)); /* inside channel 0 */
        EXPECT_FALSE(CanSwitchElementUses(psState, &sComponentCopy, 1));
    });
}

} // namespace
