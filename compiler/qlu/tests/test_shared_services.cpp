/* The small services other passes share: indexed register accesses as built, the sample-rate
 * list, access ranges and the reads of one instruction as a live set. */
#include "ir_fixture.h"
#include "opt/liveset.h"
#include "regalloc/regalloc.h"

#include <set>

namespace {

// Calls four helpers directly and checks the structures they build: indexed load and store
// instructions, the doubly linked sample-rate list, access range arrays, and the live set of what
// one instruction reads. Calls into the compiler go through Do. The live-set test gathers its
// results with Inputs, which fills the fixture's set and copies it into an ordered std::set, so
// that iteration order does not matter. The fixture owns that set and releases it in TearDown,
// while the list and range tests free their own pool memory.
class SharedServicesTest : public IrTest {
protected:
    void TearDown() override
    {
        // A test that never called Inputs has an uninitialised sSet, which must not be passed to
        // LiveSet_Deinit.
        if (bSetMade)
            Do([&] { LiveSet_Deinit(psState, &sSet); });
        IrTest::TearDown();
    }

    /* The registers AddInstInputsToLiveSet adds for psInst, as (type, number). */
    std::set<std::pair<uint32_t, uint32_t>> Inputs(const INST *psInst)
    {
        std::set<std::pair<uint32_t, uint32_t>> asRegs;
        Do([&] {
            // A second call in one test starts from a fresh set; otherwise registers added for the
            // earlier call would show up in the new result.
            if (bSetMade)
                LiveSet_Deinit(psState, &sSet);
            LiveSet_Init(psState, &sSet);
            bSetMade = true;
            AddInstInputsToLiveSet(psState, psInst, &sSet);
            LIVESET_ITERATOR sIter;
            for (LiveSetIterator_Init(psState, &sSet, &sIter); LiveSetIterator_Continue(&sIter);
                 LiveSetIterator_Next(&sIter))
                asRegs.emplace(LiveSetIterator_CurrentType(&sIter),
                               LiveSetIterator_CurrentNumber(&sIter));
        });
        return asRegs;
    }

    // Has no initialiser, so its contents mean something only once bSetMade is true.
    REGISTER_LIVESET sSet;
    bool bSetMade = false;
};

TEST_F(SharedServicesTest, AnIndexedAccessBuiltWithoutOperandsLeavesThemForTheCaller)
{
    INST *psFirst = Place(IFADD);
    INST *psLoad = nullptr, *psStore = nullptr;
    ARG sValue = Temp();
    Do([&] {
        // The load names no instruction to precede and goes to the end of the block; the store
        // names psFirst and lands in front of it. The resulting order is store, add, load.
        psLoad = InsertIDXRWInst(psState, psBlock, nullptr, nullptr, IIDXLOAD, nullptr, nullptr,
                                 nullptr);
        psStore = InsertIDXRWInst(psState, psBlock, nullptr, psFirst, IIDXSTORE, nullptr, &sValue,
                                  nullptr);
    });
    EXPECT_EQ(GetLastInst(psBlock), psLoad) << "without an instruction to precede: the end";
    EXPECT_EQ(GetFirstInst(psBlock), psStore);
    // Operands passed as null become dummies that the caller can fill in later, while the slots
    // checked below for the extra destinations and the index modifier are marked unused instead.
    EXPECT_EQ(psLoad->asDest[0].uType, QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psLoad->asArg[0].uType, QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psLoad->asArg[IDXRW_INDEX_ADDR_ARGINDEX].uType, QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psLoad->asDest[1].uType, QLU_REGTYPE_UNUSEDDEST);
    EXPECT_EQ(psLoad->asDest[2].uType, QLU_REGTYPE_UNUSEDDEST);
    EXPECT_EQ(psLoad->asArg[IDXRW_INDEX_MOD_ARGINDEX].uType, QLU_REGTYPE_UNUSEDSOURCE);
    EXPECT_EQ(psLoad->u.psIdxRW->uCopySizeInBytes, 4u);
    // A store has its value as source 0, so the operand that was supplied appears there rather
    // than as a dummy.
    EXPECT_EQ(psStore->asArg[0].uNumber, sValue.uNumber);
    EXPECT_EQ(psStore->u.psIdxRW->eIdxOperation, ISA_MOV_IDX_OP_NONE);
    EXPECT_EQ(psStore->u.psIdxRW->eTestOperation, ISA_MOV_TST_OP_ECOUNT);
}

TEST_F(SharedServicesTest, TheSampleRateListKeepsOrderAndMarksEachInstruction)
{
    INST *psA = Place(IFADD), *psB = Place(IFMUL);
    // Two null pointers are the empty list; the first append has to set both.
    SAMPLE_RATE_LIST sList = {nullptr, nullptr};
    Do([&] { AppendSampleRateInst(psState, &sList, psA); });
    ASSERT_NE(sList.psHead, nullptr);
    EXPECT_EQ(sList.psHead, sList.psTail) << "the first entry is head and tail";
    EXPECT_EQ(sList.psHead->psPrev, nullptr);
    Do([&] { AppendSampleRateInst(psState, &sList, psB); });
    EXPECT_EQ(sList.psHead->psInst, psA);
    EXPECT_EQ(sList.psTail->psInst, psB);
    EXPECT_EQ(sList.psHead->psNext, sList.psTail);
    EXPECT_EQ(sList.psTail->psPrev, sList.psHead);
    EXPECT_EQ(sList.psTail->psNext, nullptr);
    // Appending also sets a flag on the instruction, so membership can be tested without walking
    // the list.
    EXPECT_TRUE(GetBit(psA->auFlag, INST_SAMPLERATE) && GetBit(psB->auFlag, INST_SAMPLERATE));
    Do([&] {
        for (SAMPLE_RATE_ENTRY *psEntry = sList.psHead, *psNext; psEntry != nullptr;
             psEntry = psNext) {
            // The link is read before the entry is freed, because the entry's memory may not be
            // touched afterwards.
            psNext = psEntry->psNext;
            PoolFree(psState, &psEntry, sizeof(SAMPLE_RATE_ENTRY));
        }
    });
}

TEST_F(SharedServicesTest, AccessRangesStartEmpty)
{
    ACCESS_RANGES sRanges;
    const uint32_t uCount = 5;
    Do([&] { AllocAccessRanges(psState, uCount, &sRanges); });
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        EXPECT_EQ(sRanges.asRange[uIdx].psDom, nullptr);
        EXPECT_EQ(sRanges.asRange[uIdx].psPostDom, nullptr);
        EXPECT_EQ(sRanges.abFlags[uIdx], 0);
    }
    Do([&] {
        // The pool is told the size of each block it takes back: 5 whole ACCESS_RANGE records
        // here, and 5 single bytes for the flags.
        PoolFree(psState, &sRanges.asRange, uCount * (uint32_t)sizeof(ACCESS_RANGE));
        PoolFree(psState, &sRanges.abFlags, uCount);
    });
}

TEST_F(SharedServicesTest, AnInstructionReadsItsPredicateSourcesOldValuesAndIndexedArrays)
{
    ARG sA = Temp(), sB = Temp(), sDest = Temp(), sOld = Temp();
    INST *psAdd = Place(IFADD);
    ARG sPred;
    Do([&] {
        SetDestFromArg(psState, psAdd, 0, &sDest);
        SetSrcFromArg(psState, psAdd, 0, &sA);
        SetSrcFromArg(psState, psAdd, 1, &sB);
    });
    using Regs = std::set<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(Inputs(psAdd), (Regs{{QLU_REGTYPE_TEMP, sA.uNumber}, {QLU_REGTYPE_TEMP, sB.uNumber}}))
        << "sources only, never the destination";

    Do([&] {
        // The same add gains a predicate and an old destination value, so the second call must
        // return the two sources plus two more registers.
        sPred = MakeNewPredicateArg(psState);
        SetInstPredicate(psState, psAdd, &sPred, false);
        SetOldDest(psState, psAdd, 0, &sOld);
    });
    EXPECT_EQ(Inputs(psAdd), (Regs{{QLU_REGTYPE_TEMP, sA.uNumber},
                                   {QLU_REGTYPE_TEMP, sB.uNumber},
                                   {QLU_REGTYPE_TEMP, sOld.uNumber},
                                   {QLU_REGTYPE_PREDICATE, sPred.uNumber}}))
        << "a predicated partial write also reads its predicate and the old value";

    /* An indexed read of a register array may reach every register of it. */
    uint32_t uArray = 0;
    INST *psLoad = nullptr;
    ARG sIndex = Temp(), sLoaded = Temp();
    Do([&] {
        // Makes an array of 3 registers and then sets its base to 70, which gives the expected set
        // fixed numbers: 70, 71 and 72.
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 3);
        psState->apsVecArrayReg[uArray]->uBaseReg = 70;
        ARG sBase = Reg(QLU_REGTYPE_REGARRAY, uArray);
        psLoad = InsertIDXRWInst(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sLoaded, &sBase,
                                 &sIndex);
    });
    // The index is a read of its own beside the array's registers; the loaded temporary is a
    // destination and stays out.
    EXPECT_EQ(Inputs(psLoad), (Regs{{QLU_REGTYPE_TEMP, 70},
                                    {QLU_REGTYPE_TEMP, 71},
                                    {QLU_REGTYPE_TEMP, 72},
                                    {QLU_REGTYPE_TEMP, sIndex.uNumber}}));
}

} // namespace
