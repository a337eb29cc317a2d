/*
 * Fence and memory-access services: which samples keep their wait flag,
 * the range-check value list, and the order of an address multiply's
 * factors.
 */
#include "opt/fencemem.h"

#include "backend/hwfence.h"
#include "inst_mem.h"
#include "ir_fixture.h"
#include "opt/dmaburst.h"

namespace {

// A test works on psBlock, which the fixture may point at a new block or even at another
// function's block. Instructions of an earlier case then stay out of the way of the next one.
class FenceMemTest : public IrTest {
protected:
    // The wait flag starts set, so a test only sees whether the pass clears it. The fence is
    // stored as a kind and a slot number, while waiters name slots by bits.
    INST *Sample(CODEBLOCK *psTo, uint32_t eKind, uint32_t uSlot)
    {
        INST *psInst = Place(ISMP, psTo);
        psInst->u.psSmp->bFenceWait = 1;
        psInst->sSetFence.eKind = eKind;
        psInst->sSetFence.uNum = uSlot;
        return psInst;
    }
    // Bit n of a mask stands for slot n, so a wait on slot 3 is 1u << 3 = 8. The waiter is a plain
    // IMOV, since another sample in its place would bring in the second-sample rule tested below.
    INST *Waiter(uint32_t uStallMask, uint32_t uDeschedMask)
    {
        INST *psInst = Place(IMOV);
        psInst->uStallFenceMask = uStallMask;
        psInst->uDeschedFenceMask = uDeschedMask;
        return psInst;
    }
    // The pass is given psBlock alone, so psBlock has to point at the block under test before this
    // runs.
    void Clear()
    {
        Do([&] { ClearSampleFenceWaits(psState, psBlock); });
    }
    /* A fresh block for the next case. */
    void NextBlock()
    {
        Do([&] { psBlock = AllocateBlock(psState, &psFunc->sCfg); });
    }
};

TEST_F(FenceMemTest, SamplesKeepTheirWaitUnlessALaterInstructionWaits)
{
    // A flag is cleared only if the mask matching the fence's kind has the slot's bit. A stall
    // fence on slot 3 is cleared by stall mask 8, but kept with stall mask 4, or with 8 in the
    // deschedule mask. bKeeps is the expected result for the first sample.
    struct {
        const char *pszWhat;
        uint32_t eKind, uSlot, uStall, uDesched;
        bool bNoLatency, bSecondSample, bKeeps;
    } asCases[] = {
        {"a later stall on its slot", INST_FENCE_STALL, 3, 1u << 3, 0, false, false, false},
        {"a later stall on another slot", INST_FENCE_STALL, 3, 1u << 2, 0, false, false, true},
        {"a deschedule wait on a stall fence", INST_FENCE_STALL, 3, 0, 1u << 3, false, false, true},
        {"a later deschedule wait on its slot", INST_FENCE_DESCHED, 1, 0, 1u << 1, false, false,
         false},
        {"a second sample in between", INST_FENCE_STALL, 3, 1u << 3, 0, false, true, true},
        {"a sample without latency", INST_FENCE_STALL, 3, 1u << 3, 0, true, false, true},
        {"no fence", INST_FENCE_NONE, 3, 1u << 3, 0, false, false, true},
        {"nothing waits in its block", INST_FENCE_STALL, 3, 0, 0, false, false, true},
    };
    for (const auto &sCase : asCases) {
        NextBlock();
        INST *psSample = Sample(psBlock, sCase.eKind, sCase.uSlot);
        SetBit(psSample->auFlag, INST_NO_LATENCY, sCase.bNoLatency);
        // This sample's fence is on slot 0, which no case waits on. Its mere presence makes the
        // first sample keep its flag, even though the waiter names slot 3.
        if (sCase.bSecondSample)
            Sample(psBlock, INST_FENCE_STALL, 0);
        // Placed last, because the table is about waits that come after the sample. With both
        // masks 0 it is just an instruction that waits for nothing.
        Waiter(sCase.uStall, sCase.uDesched);
        Clear();
        EXPECT_EQ(psSample->u.psSmp->bFenceWait != 0, sCase.bKeeps) << sCase.pszWhat;
    }

    /* A sample whose own deschedule mask holds its slot is cleared at once. */
    NextBlock();
    INST *psSelf = Sample(psBlock, INST_FENCE_DESCHED, 2);
    // Slot 2 gives mask 4. No waiter follows, so the sample's own mask is all that can clear the
    // flag.
    psSelf->uDeschedFenceMask = 1u << 2;
    Clear();
    EXPECT_EQ(psSelf->u.psSmp->bFenceWait, 0);
}

TEST_F(FenceMemTest, SecondaryProgramSamplesNeverWait)
{
    FUNC *psSecondary = nullptr;
    Do([&] {
        psSecondary = AllocFunction(psState, "SECONDARY UPDATE");
        // The function is marked as secondary and also hung on the state as psSecAttrProg, so both
        // ways of recognising the program agree.
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psState->psSecAttrProg = psSecondary;
        psBlock = AllocateBlock(psState, &psSecondary->sCfg);
    });
    // In the main program both samples would keep their flags: nothing waits on slot 1, and the
    // second has no fence. Cleared flags here therefore come from the kind of program.
    INST *apsSamples[] = {Sample(psBlock, INST_FENCE_STALL, 1),
                          Sample(psBlock, INST_FENCE_NONE, 0)};
    Clear();
    for (INST *psSample : apsSamples)
        EXPECT_EQ(psSample->u.psSmp->bFenceWait, 0);
}

TEST_F(FenceMemTest, RangeCheckValuesAreDistinctAndAtMostFour)
{
    RANGE_CHECK_VALUES sValues{};
    std::vector<uint32_t> auReturned;
    // The second 5 adds no entry, and 13 is the fifth distinct value, so it finds the list full.
    // Both calls still return the load's value, so a returned value does not prove that it was
    // stored.
    for (uint32_t uValue : {5u, 5u, 7u, 9u, 11u, 13u}) {
        INST *psLoad = Place(ILD);
        Do([&] { SetSrc(psState, psLoad, 11, QLU_REGTYPE_IMMEDIATE, uValue); });
        auReturned.push_back(AddRangeCheckValue(&sValues, psLoad));
    }
    EXPECT_EQ(auReturned, (std::vector<uint32_t>{5, 5, 7, 9, 11, 13}));
    ASSERT_EQ(sValues.uCount, 4u);
    EXPECT_EQ(std::vector<uint32_t>(sValues.auValues, sValues.auValues + 4),
              (std::vector<uint32_t>{5, 7, 9, 11}));

    /* a register, or an instruction that is no load or store, has no value */
    INST *psRegister = Place(ILD);
    Do([&] { SetSrc(psState, psRegister, 11, QLU_REGTYPE_TEMP, Temp().uNumber); });
    EXPECT_EQ(AddRangeCheckValue(&sValues, psRegister), LDST_NO_RANGE_CHECK);
    EXPECT_EQ(AddRangeCheckValue(&sValues, Place(IMOV)), LDST_NO_RANGE_CHECK);
    EXPECT_EQ(sValues.uCount, 4u);
}

TEST_F(FenceMemTest, AddressPairIgnoresTheMultiplysSourceOrder)
{
    for (bool bSwapped : {false, true}) {
        // The sources are {7, 3} and then {3, 7}. Either way temporary 7 must come out as the
        // factor and 3 as the index.
        ARG asSrcs[2] = {Reg(QLU_REGTYPE_TEMP, bSwapped ? 3 : 7),
                         Reg(QLU_REGTYPE_TEMP, bSwapped ? 7 : 3)};
        ADDRESS_PAIR sPair{};
        OrderAddressPair(&sPair, asSrcs);
        EXPECT_EQ(sPair.psFactor->uNumber, 7u);
        EXPECT_EQ(sPair.psIndex->uNumber, 3u);
    }
}

/* Two loads are apart only when their decomposed addresses are equal and
 * their byte ranges do not overlap; an atomic access is never apart from
 * another. */
TEST_F(FenceMemTest, MemoryAccessesAreIndependentOnlyWhenTheirBytesAreApart)
{
    // A range runs from its offset up to, but not including, offset plus size. Bytes 0 to 3 and 4
    // to 11 touch without overlapping, so they are apart; 0 to 7 and 4 to 7 overlap.
    struct {
        const char *pszWhat;
        uint32_t uOffsetA, uSizeA, uOffsetB, uSizeB;
        bool bSameBase, bCandidateB, bAtomicA, bAtomicB, bIndependent;
    } asCases[] = {
        {"B just after A", 0, 4, 4, 8, true, true, false, false, true},
        {"B inside A", 0, 8, 4, 4, true, true, false, false, false},
        {"A just after B", 8, 4, 0, 8, true, true, false, false, true},
        {"the same bytes", 4, 4, 4, 4, true, true, false, false, false},
        {"another base", 0, 4, 4, 4, false, true, false, false, false},
        {"B not a candidate", 0, 4, 4, 4, true, false, false, false, false},
        {"B atomic and overlapping", 0, 8, 4, 4, true, true, false, true, false},
        {"B atomic, bytes apart", 0, 4, 4, 4, true, true, false, true, false},
        {"A atomic, bytes apart", 0, 4, 4, 4, true, true, true, false, false},
    };
    ARG sBaseLow = Temp(), sBaseHigh = Temp(), sOtherLow = Temp();
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszWhat);
        INST *psA = PlaceMemory(ILD, 0);
        INST *psB = PlaceMemory(ILD, 0);
        // Starts as the opposite of the expected answer, so a case cannot pass unless the query
        // really assigns it.
        bool bIndependent = !sCase.bIndependent;
        Do([&] {
            if (sCase.bAtomicA)
                GetMemOrdering(psState, psA)->eLevel = LDST_C11ATOMIC_LEVEL_NONE + 1;
            if (sCase.bAtomicB)
                GetMemOrdering(psState, psB)->eLevel = LDST_C11ATOMIC_LEVEL_NONE + 1;
            /* Records are found by the instructions' places in the block. */
            psA->uId = 0;
            psB->uId = 1;
            MEM_BURST_STATE sBurst{};
            InitMemBurstState(psState, &sBurst);
            MEM_BURST_CANDIDATE sCand{};
            sCand.asBaseAddr[0] = sBaseLow;
            sCand.asBaseAddr[1] = sBaseHigh;
            // Factor and index are the same immediate 0 for both accesses, so only the base
            // decides whether the decomposed addresses are equal.
            sCand.sFactor = Reg(QLU_REGTYPE_IMMEDIATE, 0);
            sCand.sIndex = Reg(QLU_REGTYPE_IMMEDIATE, 0);
            sCand.psInst = psA;
            sCand.uConstOffset = sCase.uOffsetA;
            sCand.uDataSize = sCase.uSizeA;
            AddMemBurstCandidate(psState, &sBurst, &sCand);
            // Without a record for B nothing is known of its address, so the answer must be
            // dependent, although bytes 0 to 3 and 4 to 7 are apart.
            if (sCase.bCandidateB) {
                // Only the low half of the base changes; the high half, factor and index carry
                // over from A. One differing part is enough to make the addresses unequal.
                if (!sCase.bSameBase)
                    sCand.asBaseAddr[0] = sOtherLow;
                sCand.psInst = psB;
                sCand.uConstOffset = sCase.uOffsetB;
                sCand.uDataSize = sCase.uSizeB;
                AddMemBurstCandidate(psState, &sBurst, &sCand);
            }
            bIndependent = MemAccessesIndependent(psState, &sBurst, psA, 0, psB);
            FreeMemBurstState(psState, &sBurst);
        });
        EXPECT_EQ(bIndependent, sCase.bIndependent);
    }
}

} // namespace
