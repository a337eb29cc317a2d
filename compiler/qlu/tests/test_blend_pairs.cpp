/* Source pairs of pixel-shader blends: which registers may join a pair, and the merge itself. */
#include "ir_fixture.h"
#include "opt/psb.h"

namespace {

using BlendPairTest = IrTest;

/* Hardware temporaries 4, 5, 6 and 7; 0 leaves the register unused. */
ARG Hw(uint32_t uNumber)
{
    return MakeRef(uNumber == 0 ? QLU_REGTYPE_UNUSEDSOURCE : QLU_REGTYPE_HWTEMP, uNumber);
}

TEST_F(BlendPairTest, RegistersJoinEmptyOrEqualSlotsAndStayConsecutive)
{
    const uint32_t uBase = 2; /* the constant-colour pair */
    struct Case {
        uint32_t auSlots[2], auRegs[2], uStart;
        bool bCan;
        uint32_t auResult[2];
    };
    const Case asCases[] = {
        {{0, 0}, {4, 5}, 0, true, {4, 5}}, /* an empty pair takes both */
        {{0, 0}, {4, 6}, 0, false, {}},    /* not consecutive */
        {{0, 0}, {5, 0}, 1, true, {0, 5}}, /* the odd half: the second slot */
        {{4, 0}, {5, 0}, 1, true, {4, 5}}, /* completes the pair */
        {{4, 0}, {6, 0}, 1, false, {}},    /* completes it with a register that cannot follow */
        {{4, 5}, {4, 0}, 0, true, {4, 5}}, /* already there */
        {{4, 5}, {0, 5}, 0, true, {4, 5}}, /* unused registers leave their slot */
        {{4, 5}, {7, 0}, 0, false, {}},    /* a slot holding another register */
        {{0, 0}, {5, 6}, 1, false, {}},    /* the second register would fall past the pair */
    };
    for (const Case &sCase : asCases) {
        INST *psInst = Place(IPSB_BLEND);
        ARG asRegs[2] = {Hw(sCase.auRegs[0]), Hw(sCase.auRegs[1])};
        Do([&] {
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
                SetSrcFromArg(psState, psInst, uArg, &asRegs[0]);
            for (uint32_t uSlot = 0; uSlot < 2; uSlot++) {
                ARG sSlot = Hw(sCase.auSlots[uSlot]);
                SetSrcFromArg(psState, psInst, uBase + uSlot, &sSlot);
            }
            EXPECT_EQ(CanMergeBlendSourcePair(psState, psInst->asArg, uBase, asRegs, sCase.uStart),
                      sCase.bCan)
                << sCase.auSlots[0] << "," << sCase.auSlots[1] << " <- " << sCase.auRegs[0] << ","
                << sCase.auRegs[1] << " at " << sCase.uStart;
        });
        if (!sCase.bCan)
            continue;
        Do([&] {
            MergeBlendSourcePair(psState, psInst, uBase, asRegs, sCase.uStart);
            for (uint32_t uSlot = 0; uSlot < 2; uSlot++) {
                ARG sExpected = Hw(sCase.auResult[uSlot]);
                EXPECT_TRUE(EqualArgs(&psInst->asArg[uBase + uSlot], &sExpected))
                    << "slot " << uSlot << " of case " << sCase.auSlots[0] << ","
                    << sCase.auSlots[1] << " <- " << sCase.auRegs[0] << "," << sCase.auRegs[1];
            }
        });
    }
}

TEST_F(BlendPairTest, CopiesCountAsTheSameValueAndConflictsStopTheMerge)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; /* definitions are recorded on the chains */
    ARG sValue = Temp(), sCopy = Temp(), sPredCopy = Temp(), sUnused = Hw(0);
    const ARG sPred = Reg(QLU_REGTYPE_PREDICATE, 1);
    PlaceCopy(sCopy, sValue);
    PlaceCopy(sPredCopy, sValue, &sPred);
    INST *psBlend = Place(IPSB_BLEND);
    Do([&] {
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psBlend); uArg++)
            SetSrcFromArg(psState, psBlend, uArg, &sUnused);
        SetSrcFromArg(psState, psBlend, 0, &sValue);

        const ARG asCopy[2] = {sCopy, sUnused}, asPredCopy[2] = {sPredCopy, sUnused};
        EXPECT_TRUE(CanMergeBlendSourcePair(psState, psBlend->asArg, 0, asCopy, 0));
        EXPECT_FALSE(CanMergeBlendSourcePair(psState, psBlend->asArg, 0, asPredCopy, 0));
        /* The slot keeps the value the copy was made from. */
        MergeBlendSourcePair(psState, psBlend, 0, asCopy, 0);
        EXPECT_TRUE(EqualArgs(&psBlend->asArg[0], &sValue));
    });

    const ARG asPredCopy[2] = {sPredCopy, sUnused};
    ExpectInternalError([&] { MergeBlendSourcePair(psState, psBlend, 0, asPredCopy, 0); },
                        "psReg->uType == QLU_REGTYPE_UNUSEDSOURCE || "
                        "EqualBlendSources(psState, psPrevReg, psReg)");
    const ARG asPastEnd[2] = {Hw(4), Hw(5)};
    ExpectInternalError([&] { MergeBlendSourcePair(psState, psBlend, 2, asPastEnd, 1); },
                        "uSlot < BLEND_PAIR_SLOTS");
}

} // namespace
