/*
 * Constants of index arithmetic moved into the users' offsets and strides:
 * small programs of the index computation and its users.
 */
#include "liveness_fixture.h"
#include "opt/constdist.h"

namespace {

// Emits an index computation and the loads that read it, then calls DistributeConstantAddend or
// DistributeMultiplierIntoStride directly on the arithmetic instruction. A rewrite shows in two
// places that must change together: the load's static offset, element or stride takes in the
// constant, and its index source names the value from before the arithmetic. Where the constant
// cannot be moved, both must stay as they were. The users have to be emitted before the call,
// since it is they that get rewritten.
class ConstDistTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        Shape({{1}, {}});
    }

    /* dest = ILDARR[index] with the given stride at static offset 10. */
    INST *LoadArray(const ARG &sIndex, uint32_t uStride)
    {
        ARG sDest = Temp();
        INST *psLoad = Emit(psBlock, ILDARR, sDest, {sIndex});
        // A start other than 0 tells adding from overwriting: an addend of 3 at stride 1 must give
        // 13, not 3.
        psLoad->u.psLdStArray->uStaticOffset = 10;
        psLoad->u.psLdStArray->uRelativeStrideInComponents = uStride;
        Output(sDest);
        return psLoad;
    }
};

struct AddendCase {
    const char *pszName;
    uint32_t eOpcode;
    std::vector<uint32_t>
        auConsts; /* immediate sources; a multiply-add's first is its second factor, a temporary */
    uint32_t uStride;
    // The addend is scaled by the stride before it is added: 10 + 3 * 1 = 13, and 10 + 8 * 2 = 26
    // for the multiply-add.
    uint32_t uExpectedOffset;   /* 10 when nothing is distributed */
    // QLU_UNDEF means the load must read x itself. For the addend of 0 this is the only visible
    // change, as the offset stays 10.
    uint32_t eExpectedIndexDef; /* opcode defining the load's index afterwards */
};

TEST_F(ConstDistTest, AddendMovesIntoArrayStaticOffset)
{
    const std::vector<AddendCase> asCases = {
        {"x + 3", IUADD32, {3}, 1, 13, QLU_UNDEF},
        {"x + 0 still redirects", IUADD32, {0}, 4, 10, QLU_UNDEF},
        {"signed x + (-1) is left", IIADD32, {0xFFFFFFFFu}, 1, 10, IIADD32},
        {"x * y + 8, stride 2", IUMAD32, {0, 8}, 2, 26, IUMUL32},
    };
    for (const AddendCase &c : asCases) {
        ARG sX = Temp(), sT = Temp();
        std::vector<ARG> asSrcs = {sX};
        if (c.eOpcode == IUMAD32)
            asSrcs.push_back(Temp());
        // A multiply-add skips entry 0, whose place the temporary pushed above has taken, so {0,
        // 8} gives the sources x, y, 8.
        for (size_t u = c.eOpcode == IUMAD32 ? 1 : 0; u < c.auConsts.size(); u++)
            asSrcs.push_back(Imm(c.auConsts[u]));
        INST *psAdd = Emit(psBlock, c.eOpcode, sT, asSrcs);
        INST *psLoad = LoadArray(sT, c.uStride);
        Do([&] { DistributeConstantAddend(psState, psAdd); });
        EXPECT_EQ(psLoad->u.psLdStArray->uStaticOffset, c.uExpectedOffset) << c.pszName;
        if (c.eExpectedIndexDef == QLU_UNDEF) {
            EXPECT_TRUE(EqualArgs(&psLoad->asArg[0], &sX)) << c.pszName;
        } else {
            // Once its addend has moved, the multiply-add leaves a plain product for the load to
            // index with; the signed add that is left alone still defines the index.
            INST *psDef = DefOf(psLoad->asArg[0]);
            ASSERT_NE(psDef, nullptr) << c.pszName;
            EXPECT_EQ(psDef->eOpcode, c.eExpectedIndexDef) << c.pszName;
        }
    }
}

// The array offset counts whole 32-bit registers while the addend counts elements of uCopySize
// bytes. Two 16-bit elements move the offset by 2 * 2 / 4 = 1, but three would move it by one and
// a half, so that use is left. A narrow offset holds at most 255: 250 + 5 fits, 250 + 6 needs
// bWide.
struct IdxCase {
    const char *pszName;
    uint32_t uCopySize;
    uint32_t bWide;
    uint32_t uFirstElement;
    uint32_t uAddend;
    uint32_t uExpectedElement; /* uFirstElement when the use is left */
};

TEST_F(ConstDistTest, AddendMovesIndexedArrayElementWhereTheEncodingHoldsIt)
{
    const std::vector<IdxCase> asCases = {
        {"32-bit elements", LONG_SIZE, 0, 0, 3, 3},
        {"16-bit elements, half a register", 2, 0, 0, 3, 0},
        {"16-bit elements, whole register", 2, 0, 0, 2, 1},
        {"narrow offset at its limit", LONG_SIZE, 0, 250, 5, 255},
        {"narrow offset past its limit", LONG_SIZE, 0, 250, 6, 250},
        {"wide offset past 255", LONG_SIZE, 1, 250, 6, 256},
    };
    uint32_t uArray = 0;
    // With 300 registers, elements 255 and 256 both lie inside the array, so only the encoding
    // limits the offset.
    Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 300); });
    for (const IdxCase &c : asCases) {
        ARG sX = Temp(), sT = Temp(), sValue = Temp();
        ARG sElem = Reg(QLU_REGTYPE_REGARRAY, uArray);
        sElem.uArrayOffset = c.uFirstElement;
        INST *psAdd = Emit(psBlock, IUADD32, sT, {sX, Imm(c.uAddend)});
        INST *psLoad = Emit(psBlock, IIDXLOAD, sValue, {sElem, sT});
        psLoad->u.psIdxRW->uCopySizeInBytes = c.uCopySize;
        psLoad->u.psIdxRW->bWideArrayOffset = c.bWide;
        Output(sValue);
        Do([&] { DistributeConstantAddend(psState, psAdd); });
        EXPECT_EQ(psLoad->asArg[0].uArrayOffset, c.uExpectedElement) << c.pszName;
        // An unchanged element is taken to mean the use was left, so a case with an addend of 0
        // would expect the wrong index here.
        const ARG &sExpectedIndex = c.uExpectedElement == c.uFirstElement ? sT : sX;
        EXPECT_TRUE(EqualArgs(&psLoad->asArg[1], &sExpectedIndex)) << c.pszName;
    }
}

TEST_F(ConstDistTest, MultiplierMovesIntoLoadConstStride)
{
    ARG sX = Temp(), sT = Temp(), sSum = Temp(), sValue = Temp();
    INST *psMul = Emit(psBlock, IUMUL32, sT, {sX, Imm(4)});
    INST *psLoad = Emit(psBlock, ILOADCONST, sValue, {Imm(0), Imm(2), sT});
    psLoad->u.psLoadConst->uStride = 16;
    // This second reader of the product has no stride to take the multiplier, so it must go on
    // reading sT while the load's stride becomes 16 * 4 = 64.
    INST *psAdd = Emit(psBlock, IUADD32, sSum, {sT, Imm(1)});
    Output(sValue);
    Output(sSum);
    Do([&] { DistributeMultiplierIntoStride(psState, psMul); });
    EXPECT_EQ(psLoad->u.psLoadConst->uStride, 64u);
    EXPECT_TRUE(EqualArgs(&psLoad->asArg[2], &sX));
    EXPECT_TRUE(EqualArgs(&psAdd->asArg[0], &sT));
}

TEST_F(ConstDistTest, AddendMovesIntoLoadConstStaticOffset)
{
    ARG sX = Temp(), sT = Temp(), sValue = Temp();
    // The constant comes first here, unlike in the other addend tests, so the pass has to find it
    // in either source.
    INST *psAdd = Emit(psBlock, IUADD32, sT, {Imm(3), sX});
    INST *psLoad = Emit(psBlock, ILOADCONST, sValue, {Imm(0), Imm(2), sT});
    psLoad->u.psLoadConst->uStride = 16;
    psLoad->u.psLoadConst->uOffset = 2;
    Output(sValue);
    Do([&] { DistributeConstantAddend(psState, psAdd); });
    uint32_t uStatic = 0;
    EXPECT_TRUE(IsImmediateSrc(psState, &psLoad->asArg[1], &uStatic));
    // The stride is in bytes and the offset in dwords, so the addend adds 3 * 16 / 4 = 12 to the 2
    // already there, giving 14. The immediate source and uOffset both hold the offset and must
    // agree.
    EXPECT_EQ(uStatic, 2u + 3u * 16u / 4u);
    EXPECT_EQ(psLoad->u.psLoadConst->uOffset, uStatic);
    EXPECT_TRUE(EqualArgs(&psLoad->asArg[2], &sX));
}

TEST_F(ConstDistTest, PredicatesTheRewriteCannotCoverLeaveTheIndex)
{
    ARG sX = Temp(), sT = Temp(), sU = Temp(), sPred, sOtherPred;
    Do([&] {
        sPred = MakeNewPredicateArg(psState);
        sOtherPred = MakeNewPredicateArg(psState);
    });
    // The add will run under sPred but its load runs regardless. Where sPred is false, sT is not x
    // + 3, so reading x at offset 13 could fetch another element.
    INST *psAdd = Emit(psBlock, IUADD32, sT, {sX, Imm(3)});
    INST *psAddLoad = LoadArray(sT, 1);
    // Here both instructions are predicated, but on different predicates: the load running does
    // not show that the multiply ran. A rewrite would have made the stride 4.
    INST *psMul = Emit(psBlock, IUMUL32, sU, {sX, Imm(4)});
    INST *psMulLoad = LoadArray(sU, 1);
    Do([&] {
        SetInstPredicate(psState, psAdd, &sPred, false);
        SetInstPredicate(psState, psMul, &sOtherPred, false);
        SetInstPredicate(psState, psMulLoad, &sPred, false);
        DistributeConstantAddend(psState, psAdd);
        DistributeMultiplierIntoStride(psState, psMul);
    });
    EXPECT_EQ(psAddLoad->u.psLdStArray->uStaticOffset, 10u);
    EXPECT_TRUE(EqualArgs(&psAddLoad->asArg[0], &sT));
    EXPECT_EQ(psMulLoad->u.psLdStArray->uRelativeStrideInComponents, 1u);
    EXPECT_TRUE(EqualArgs(&psMulLoad->asArg[0], &sU));
}

} // namespace
