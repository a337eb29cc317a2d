/*
 * Load and store lowering: every lowered access, run in the evaluator against a modelled memory,
 * must do what the unlowered access does when the data-transfer unit runs it.
 */
#include <gtest/gtest.h>

#include <map>

#include "backend/backend.h"
#include "backend/loadstore.h"
#include "inst_eval.h"
#include "ir/comparison.h"
#include "ir_fixture.h"

namespace {

// Builds small programs with memory accesses, lowers them and runs the result in an evaluator
// whose memory and temporaries the test fills in. Load and Store append accesses to the fixture's
// block, and Read gives loaded values a use so that the lowering does not drop them. The tests
// cover offset folding, flat addresses, range checks and the splitting of long bursts; the
// range-check tests also run the program before lowering and compare both outcomes. Lowering
// rewrites the program in place, so tests that try several parameters tear the fixture down and
// set it up again to get a fresh program.
class LoadStoreTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            // The evaluator is given the whole function, so the block becomes its entry and leads
            // straight to the exit. Those are the two blocks a program has until lowering adds
            // more.
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
    }

    ARG Imm(uint32_t u) const { return Reg(QLU_REGTYPE_IMMEDIATE, u); }

    /* A load of uWords words into new temporaries (or the array uArray from element 0 on),
     * from (base, offset) with X and Y bursts. */
    INST *Load(const ARG asBase[2], const ARG &sOffset, const ARG &sX, const ARG &sY,
               uint32_t uWords, std::vector<ARG> *pasDests, uint32_t uArray = QLU_UNDEF)
    {
        INST *psLoad = nullptr;
        Do([&] {
            psLoad = CreateMemoryInst(psState, nullptr, ILD);
            SetArgumentCount(psState, psLoad, MEM_FIXED_SOURCE_COUNT);
            // The sources are marked unused before the real ones are filled in; the other way
            // round, this loop would wipe them. Whatever stays unused, such as the stride, is left
            // for the test to set.
            for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
                SetSrcUnused(psState, psLoad, uArg);
            SetSrcFromArg(psState, psLoad, 0, &asBase[0]);
            SetSrcFromArg(psState, psLoad, 1, &asBase[1]);
            SetSrcFromArg(psState, psLoad, MEMLOAD_OFFSET_SOURCE, &sOffset);
            SetSrcFromArg(psState, psLoad, MEMLOAD_BURST_X_SOURCE, &sX);
            SetSrcFromArg(psState, psLoad, MEMLOAD_BURST_Y_SOURCE, &sY);
            uint32_t uX = 0, uY = 0;
            bool bKnown = IsImmediateSrc(psState, &sX, &uX) && IsImmediateSrc(psState, &sY, &uY);
            // The burst length is bytes per row times rows, so 16 by 2 gives 32. It is known only
            // when both are immediates; otherwise it is recorded as undefined.
            psLoad->u.psLdSt->uBurstLengthInBytes = bKnown ? uX * uY : QLU_UNDEF;
            // With an array as the destination, uWords and pasDests play no part, so callers may
            // pass 0 and null.
            if (uArray != QLU_UNDEF) {
                SetLoadDestArray(psState, psLoad, uArray, 0);
            } else {
                SetDestCount(psState, psLoad, uWords);
                for (uint32_t u = 0; u < uWords; u++) {
                    ARG sDest = MakeNewTempArg(psState);
                    SetDestFromArg(psState, psLoad, u, &sDest);
                    // Destinations are handed back in order, so entry n of the list receives word
                    // n of the load.
                    pasDests->push_back(sDest);
                }
            }
            AppendInst(psState, psBlock, psLoad);
        });
        return psLoad;
    }

    /* A store of the array uArray from element 0 on. */
    INST *Store(const ARG asBase[2], const ARG &sOffset, const ARG &sX, const ARG &sY,
                uint32_t uArray)
    {
        INST *psStore = nullptr;
        Do([&] {
            psStore = CreateMemoryInst(psState, nullptr, IST);
            SetArgumentCount(psState, psStore, MEM_FIXED_SOURCE_COUNT);
            for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
                SetSrcUnused(psState, psStore, uArg);
            SetSrcFromArg(psState, psStore, MEMSTORE_BASE_ADDR_SOURCE, &asBase[0]);
            SetSrcFromArg(psState, psStore, MEMSTORE_BASE_ADDR_SOURCE + 1, &asBase[1]);
            SetSrcFromArg(psState, psStore, MEMSTORE_OFFSET_SOURCE, &sOffset);
            SetSrcFromArg(psState, psStore, MEMSTORE_BURST_X_SOURCE, &sX);
            SetSrcFromArg(psState, psStore, MEMSTORE_BURST_Y_SOURCE, &sY);
            // The length is left undefined even when a caller passes immediates, unlike in Load.
            psStore->u.psLdSt->uBurstLengthInBytes = QLU_UNDEF;
            SetStoreSourceArray(psState, psStore, uArray, 0);
            AppendInst(psState, psBlock, psStore);
        });
        return psStore;
    }

    /* Something reads each temporary, so that nothing counts as unread. */
    void Read(const std::vector<ARG> &asArgs)
    {
        // The range-check lowering trims trailing destinations that nothing reads and removes a
        // load with none left, so a test that inspects loaded values needs these copies.
        for (const ARG &s : asArgs) {
            ARG sCopy = Temp();
            PlaceCopy(sCopy, s);
        }
    }

    /* An array of temporaries that the lowering must split by rows or bytes. */
    uint32_t SplitArray(uint32_t uRegs)
    {
        uint32_t uArray = 0;
        Do([&] {
            uArray = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_OUTPUT, 0, QLU_REGTYPE_TEMP, uRegs);
        });
        return uArray;
    }

    // Lists blocks and instructions as raw numbers for failure messages. Streamed after an
    // assertion, it is only built when that assertion fails.
    std::string Dump()
    {
        std::string s;
        // Blocks appear in the order of the function's block array, which need not be the order in
        // which they run.
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++) {
            CODEBLOCK *psB = psFunc->sCfg.apsAllBlocks[uIdx];
            s +=
                "block " + std::to_string(psB->uIdx) + " type " + std::to_string(psB->eType) + "\n";
            for (INST *ps = GetFirstInst(psB); ps != nullptr; ps = GetNextInst(ps)) {
                s += "  " + std::to_string(ps->eOpcode) + " pred " +
                     std::to_string(ps->sPredSrc.uType) + ":" +
                     std::to_string(ps->sPredSrc.uNumber);
                for (uint32_t u = 0; u < ps->uDestCount; u++)
                    s += " d" + std::to_string(ps->asDest[u].uType) + ":" +
                         std::to_string(ps->asDest[u].uNumber);
                for (uint32_t u = 0; u < GetArgumentCount(ps); u++)
                    s += " s" + std::to_string(ps->asArg[u].uType) + ":" +
                         std::to_string(ps->asArg[u].uNumber);
                s += "\n";
            }
        }
        return s;
    }

    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        // All blocks are searched, because lowering may move an access out of the original block
        // or repeat it in new ones.
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
                 ps = GetNextInst(ps))
                uCount += ps->eOpcode == eOpcode;
        return uCount;
    }
};

/* Memory words 0x1000.. hold 0x100 + their word index. */
void FillMemory(InstEvaluator *psEval, uint32_t uWords)
{
    // Addresses count bytes and advance by 4 for each word, so word 4 lies at 0x1010 and holds
    // 0x104. A wrong address therefore shows up as a wrong value.
    for (uint32_t u = 0; u < uWords; u++)
        psEval->memory[0x1000 + 4 * u] = 0x100 + u;
}

TEST_F(LoadStoreTest, ImmediateOffsetsFoldUpToTheLimit)
{
    struct Case {
        // An offset folds while its sum with the static offset is at most 2048: 48 + 2000 folds
        // and 49 + 2000 does not. An offset of 0 leaves nothing to fold. Stride and static offset
        // share one source, so with two rows an offset of 64 folds when the stride is 64 as well,
        // but not when it is 128.
        uint32_t uOffset, uRows, uStride;
        bool bStatic;
        uint32_t uStatic;
        bool bFolded;
        uint32_t uSum;
    } asCases[] = {
        {2048, 1, 0, false, 0, true, 2048}, {2049, 1, 0, false, 0, false, 0},
        {0, 1, 0, false, 0, false, 0},      {48, 1, 0, true, 2000, true, 2048},
        {49, 1, 0, true, 2000, false, 0},   {64, 2, 64, false, 0, true, 64},
        {64, 2, 128, false, 0, false, 0},
    };
    for (const Case &c : asCases) {
        std::vector<ARG> asDests;
        ARG asBase[2] = {Temp(), Temp()};
        INST *psLoad = Load(asBase, Imm(c.uOffset), Imm(16), Imm(c.uRows), 4, &asDests);
        bool bFolded = false;
        Do([&] {
            // A stride only means something with more than one row. The static offset below goes
            // into the same source, so no case uses both.
            if (c.uRows > 1)
                SetSrc(psState, psLoad, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE, QLU_REGTYPE_IMMEDIATE,
                       c.uStride);
            if (c.bStatic) {
                SetSrc(psState, psLoad, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE, QLU_REGTYPE_IMMEDIATE,
                       c.uStatic);
                // The flag tells the two uses of the shared source apart: once set, the value is a
                // static offset and not a stride.
                psLoad->u.psLdSt->abFlags[LDST_STATIC_OFFSET_FLAG] = 1;
            }
            bFolded = FoldMemAccessImmediateOffset(psState, psLoad);
        });
        SCOPED_TRACE("offset " + std::to_string(c.uOffset));
        EXPECT_EQ(bFolded, c.bFolded);
        if (c.bFolded) {
            // A fold moves the amount rather than copying it. The dynamic offset has to drop to 0,
            // or it would be added twice.
            EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psLoad->asArg[MEMLOAD_OFFSET_SOURCE], 0));
            EXPECT_TRUE(IsImmediateSrcOfValue(
                psState, &psLoad->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE], c.uSum));
            EXPECT_EQ(psLoad->u.psLdSt->abFlags[LDST_STATIC_OFFSET_FLAG], 1);
        } else {
            // A refused fold must leave the dynamic offset as it was.
            EXPECT_TRUE(
                IsImmediateSrcOfValue(psState, &psLoad->asArg[MEMLOAD_OFFSET_SOURCE], c.uOffset));
        }
    }
}

TEST_F(LoadStoreTest, FoldedOffsetsLoadTheSameWords)
{
    std::vector<ARG> asDests;
    ARG asBase[2] = {Temp(), Temp()};
    // An offset of 16 bytes skips four words, so the two destinations must receive words 4 and 5.
    INST *psLoad = Load(asBase, Imm(16), Imm(8), Imm(1), 2, &asDests);
    Read(asDests);
    InstEvaluator sEval(psState);
    FillMemory(&sEval, 16);
    sEval.SetTemp(asBase[0].uNumber, 0x1000);
    sEval.SetTemp(asBase[1].uNumber, 0);
    // Folded before the run, so the evaluator sees only the rewritten form of the load.
    Do([&] { ASSERT_TRUE(FoldMemAccessImmediateOffset(psState, psLoad)); });
    ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
    EXPECT_EQ(sEval.Temp(asDests[0].uNumber), 0x104u);
    EXPECT_EQ(sEval.Temp(asDests[1].uNumber), 0x105u);
}

/* The dynamic offset of a flat address is counted in bytes whether it is an immediate or a
 * register: both forms address the same place. */
TEST_F(LoadStoreTest, FlatAddressesCountTheOffsetInBytesInBothForms)
{
    uint32_t uArray = 0;
    Do([&] {
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_LOCAL_MEM, 16);
        // The array starts at local register 10. The start is fixed here because the expected
        // address depends on it.
        psState->apsVecArrayReg[uArray]->uBaseReg = 10;
    });
    ARG sRuntimeOffset = Temp();
    ARG asImm[2] = {Temp(), Temp()}, asReg[2] = {Temp(), Temp()};
    // The first form carries the offset 12 as an immediate; the second takes it from a temporary
    // that is given the value 12 only when the program runs.
    for (int iForm = 0; iForm < 2; iForm++) {
        INST *psMake = Place(IMKFLATADDR);
        Do([&] {
            SetDestCount(psState, psMake, 2);
            ARG *asDest = iForm == 0 ? asImm : asReg;
            SetDestFromArg(psState, psMake, 0, &asDest[0]);
            SetDestFromArg(psState, psMake, 1, &asDest[1]);
            SetSrc(psState, psMake, MKFLATADRS_ADRSMEMTYPE_SRCIDX, QLU_REGTYPE_IMMEDIATE,
                   ISA_FLAT_ADRS_MEM_TYPE_LOCAL);
            SetSrcRegArrayElement(psState, psMake, MKFLATADRS_ARRAYID_SRCIDX, uArray, 2);
            ARG sOffset = iForm == 0 ? Imm(12) : sRuntimeOffset;
            SetSrcFromArg(psState, psMake, MKFLATADRS_ARRAYOFFSET_SRCIDX, &sOffset);
        });
    }
    // Both instructions are lowered in one pass, and the check after it makes sure that none is
    // left for the evaluator to meet.
    Do([&] { ForEachInstWithOpcode(psState, IMKFLATADDR, LowerMakeFlatAddress, NULL); });
    EXPECT_FALSE(ProgramHasOpcode(psState, IMKFLATADDR));
    InstEvaluator sEval(psState);
    sEval.SetTemp(sRuntimeOffset.uNumber, 12);
    ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
    // Registers count in words and the offset in bytes, so only the register part is scaled: (10 +
    // 2) * 4 + 12 = 60. Scaling the offset as well would give 96. The memory type sits above these
    // bits.
    const uint32_t uExpected = (1u << FLAT_ADRS_MEM_TYPE_SHIFT) | ((10 + 2) * 4 + 12);
    EXPECT_EQ(sEval.Temp(asImm[0].uNumber), uExpected);
    EXPECT_EQ(sEval.Temp(asReg[0].uNumber), uExpected);
    EXPECT_EQ(sEval.Temp(asImm[1].uNumber), sEval.Temp(asReg[1].uNumber));
    // A high word below this constant marks the address as not global, the same comparison that
    // the predicate of a flat access makes.
    EXPECT_LT(sEval.Temp(asImm[1].uNumber), FLAT_ADRS_GLOBAL_HIGH_WORD);
}

TEST_F(LoadStoreTest, FlatAccessesLearnWhichMemoryTheyAddress)
{
    ARG asBase[2] = {Temp(), Temp()};
    INST *psLoad = PlaceMemory(ILDFLAT, 0);
    Do([&] {
        SetArgumentCount(psState, psLoad, MEM_FIXED_SOURCE_COUNT);
        SetSrcFromArg(psState, psLoad, 0, &asBase[0]);
        SetSrcFromArg(psState, psLoad, 1, &asBase[1]);
        for (uint32_t uArg = 2; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
            SetSrcUnused(psState, psLoad, uArg);
        AddFlatAddressPredicate(psState, psLoad, NULL);
    });
    // This refers to an argument inside the load itself, so it dangles once the load is freed. The
    // copy has to be taken before the removal.
    const ARG &sPred = psLoad->asArg[MEM_FLAT_PREDICATE_SOURCE];
    ASSERT_EQ(sPred.uType, (uint32_t)QLU_REGTYPE_PREDICATE);
    /* The evaluator does not run flat loads: the test stands alone. */
    ARG sKept = sPred;
    Do([&] { RemoveAndFreeInst(psState, psLoad); });
    for (uint32_t uHigh : {0x10000u, 0x1FFFFu, 0x20000u, 0x20005u}) {
        InstEvaluator sEval(psState);
        // Only the high word gets a value: the predicate must depend on it alone, true from the
        // global constant upwards and false below it.
        sEval.SetTemp(asBase[1].uNumber, uHigh);
        ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
        EXPECT_EQ(sEval.Pred(sKept.uNumber), uHigh >= FLAT_ADRS_GLOBAL_HIGH_WORD);
    }
}

TEST_F(LoadStoreTest, UnreadTrailingLoadDestinationsAreDropped)
{
    ARG asBase[2] = {Temp(), Temp()};
    std::vector<ARG> asHalf, asNone;
    INST *psHalf = Load(asBase, Imm(0), Imm(16), Imm(1), 4, &asHalf);
    // Words 2 and 3 of the first load stay unread, and the second load gets no reader for any of
    // its words.
    Read({asHalf[0], asHalf[1]});
    Load(asBase, Imm(0), Imm(16), Imm(1), 4, &asNone);
    Do([&] { LowerMemRangeChecks(psState); });
    // The load without readers is gone entirely, so the one that remains is psHalf.
    EXPECT_EQ(Count(ILD), 1u) << Dump();
    EXPECT_EQ(psHalf->uDestCount, 2u);
    // Two remaining words make 8 bytes. The burst source and the recorded length describe the same
    // access and must shrink together with the destinations.
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psHalf->asArg[MEMLOAD_BURST_X_SOURCE], 8));
    EXPECT_EQ(psHalf->u.psLdSt->uBurstLengthInBytes, 8u);
    InstEvaluator sEval(psState);
    FillMemory(&sEval, 2);
    sEval.SetTemp(asBase[0].uNumber, 0x1000);
    sEval.SetTemp(asBase[1].uNumber, 0);
    ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
    EXPECT_EQ(sEval.Temp(asHalf[1].uNumber), 0x101u);
}

/* A range-checked load: with a uniform buffer the hardware checks; with a buffer start only
 * known per instance the check becomes predicates, and the load gives 0 outside the buffer. */
TEST_F(LoadStoreTest, RangeChecksBecomeExplicitUnlessTheBufferIsUniform)
{
    for (bool bUniform : {true, false}) {
        // The buffer covers 0x1004 up to 0x1014, while addresses start from 0x1000. Offset 0 falls
        // just before it. Offset 12 loads the 8 bytes from 0x100C, ending exactly at its end. The
        // last offset lands outside whether it is taken as a large positive number or as -16.
        for (uint32_t uOffset : {0u, 8u, 12u, 0xFFFFFFF0u}) {
            // The test framework has already run SetUp once, so each round tears down first. The
            // set-up of the last round is matched by the framework's own teardown.
            TearDown();
            SetUp();
            std::vector<ARG> asDests;
            ARG asBase[2] = {Temp(), Temp()}, asStart[2] = {Temp(), Temp()}, sSize = Temp();
            ARG sOffset = Temp();
            INST *psLoad = Load(asBase, sOffset, Imm(8), Imm(1), 2, &asDests);
            Read(asDests);
            Do([&] {
                SetMemStartAddrArgs(psState, psLoad, asStart);
                SetMemBufferSizeArg(psState, psLoad, &sSize);
                // Start and size all have to be uniform for the hardware check to stay; in the
                // other rounds none of them is marked.
                if (bUniform)
                    for (const ARG &s : {asStart[0], asStart[1], sSize})
                        SetRegisterUniform(psState, s.uType, s.uNumber);
            });
            // Runs the program as it stands at the time of the call, with the same inputs and a
            // new evaluator each time, so nothing carries over from the first run to the second.
            auto Run = [&](std::map<uint32_t, uint32_t> *psOut) {
                InstEvaluator sEval(psState);
                FillMemory(&sEval, 8);
                sEval.SetTemp(asBase[0].uNumber, 0x1000);
                sEval.SetTemp(asBase[1].uNumber, 0);
                sEval.SetTemp(asStart[0].uNumber, 0x1004);
                sEval.SetTemp(asStart[1].uNumber, 0);
                sEval.SetTemp(sSize.uNumber, 16);
                sEval.SetTemp(sOffset.uNumber, uOffset);
                ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
                for (const ARG &s : asDests)
                    (*psOut)[s.uNumber] = sEval.Temp(s.uNumber);
            };
            std::map<uint32_t, uint32_t> sBefore, sAfter;
            // The reference run has to come before the lowering, since the unlowered program no
            // longer exists afterwards.
            Run(&sBefore);
            Do([&] { LowerMemRangeChecks(psState); });
            SCOPED_TRACE((bUniform ? "uniform, offset " : "per instance, offset ") +
                         std::to_string(uOffset));
            // Looks at the form of the result as well as its behaviour: a uniform buffer keeps the
            // check on the instruction, and otherwise the check must be gone from it.
            EXPECT_EQ(IsMemAccessRangeChecked(psLoad), bUniform) << Dump();
            Run(&sAfter);
            EXPECT_EQ(sBefore, sAfter);
            /* Only offsets 8 and 12 lie inside [0x1004, 0x1014). */
            bool bInside = uOffset == 8 || uOffset == 12;
            // Offset 8 reads word 2, which holds 0x102. Only the first word is compared with a
            // fixed value; the second is covered by the comparison of the two runs.
            EXPECT_EQ(sAfter[asDests[0].uNumber], bInside ? 0x100 + uOffset / 4 : 0u);
        }
    }
}

/* A range-checked atomic on a buffer whose start is known only per instance: it runs only
 * inside the buffer and returns 0 elsewhere, as the hardware's own check would. */
TEST_F(LoadStoreTest, RangeCheckedAtomicsRunOnlyInsideTheBuffer)
{
    // With 12 bytes from 0x1004, the buffer ends at 0x1010. Offsets 4 and 12 are its first and
    // last words; 0 and 16 are the words directly before and behind it.
    for (uint32_t uOffset : {0u, 4u, 12u, 16u}) {
        TearDown();
        SetUp();
        ARG asBase[2] = {Temp(), Temp()}, asStart[2] = {Temp(), Temp()}, sSize = Temp();
        ARG sOffset = Temp(), sResult = Temp();
        INST *psAtom = Place(IMEMATOM);
        Do([&] {
            SetArgumentCount(psState, psAtom, 8);
            SetDestFromArg(psState, psAtom, 0, &sResult);
            SetSrcFromArg(psState, psAtom, 0, &asBase[0]);
            SetSrcFromArg(psState, psAtom, 1, &asBase[1]);
            SetSrcFromArg(psState, psAtom, 2, &sOffset);
            SetSrc(psState, psAtom, 3, QLU_REGTYPE_IMMEDIATE, 5);
            SetSrcUnused(psState, psAtom, 4);
            SetMemStartAddrArgs(psState, psAtom, asStart);
            SetMemBufferSizeArg(psState, psAtom, &sSize);
            psAtom->u.psMemAtomic->eOperation = ATOMIC_OP_ADD;
            // The flag is set by hand here, in addition to the start and size arguments that the
            // load test made do with.
            psAtom->u.psMemAtomic->bRangeChecked = 1;
        });
        Read({sResult});
        // An atomic changes memory as well as returning a value, so each run hands back both.
        auto Run = [&](std::map<uint64_t, uint32_t> *psMemory, uint32_t *puResult) {
            InstEvaluator sEval(psState);
            FillMemory(&sEval, 8);
            sEval.SetTemp(asBase[0].uNumber, 0x1000);
            sEval.SetTemp(asBase[1].uNumber, 0);
            sEval.SetTemp(asStart[0].uNumber, 0x1004);
            sEval.SetTemp(asStart[1].uNumber, 0);
            sEval.SetTemp(sSize.uNumber, 12);
            sEval.SetTemp(sOffset.uNumber, uOffset);
            ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
            *psMemory = sEval.memory;
            *puResult = sEval.Temp(sResult.uNumber);
        };
        std::map<uint64_t, uint32_t> sBefore, sAfter;
        uint32_t uBefore = 0, uAfter = 0;
        Run(&sBefore, &uBefore);
        Do([&] { LowerMemRangeChecks(psState); });
        SCOPED_TRACE("offset " + std::to_string(uOffset));
        EXPECT_FALSE(IsMemAccessRangeChecked(psAtom)) << Dump();
        Run(&sAfter, &uAfter);
        // The whole memory is compared, which catches an addition carried out outside the buffer
        // even when the returned value is right.
        EXPECT_EQ(sBefore, sAfter);
        EXPECT_EQ(uBefore, uAfter);
        bool bInside = uOffset == 4 || uOffset == 12;
        // The atomic returns the value from before the addition: at offset 4 the result is 0x101,
        // while memory then holds 0x106.
        EXPECT_EQ(uAfter, bInside ? 0x100 + uOffset / 4 : 0u);
    }
}

/* Accesses longer than the hardware's bursts, split behind a test that keeps short ones whole,
 * do what the unsplit access does. */
TEST_F(LoadStoreTest, LongStoresAreSplitIntoRowsOfBytes)
{
    for (uint32_t uLength : {8u, 2048u, 2052u, 4096u, 5000u & ~3u, 8192u}) {
        TearDown();
        SetUp();
        // More than the longest store needs: 8192 bytes are 2048 words, so no length runs past the
        // end of the array.
        const uint32_t uWords = 2100;
        uint32_t uArray = SplitArray(uWords);
        ARG asBase[2] = {Temp(), Temp()}, sX = Temp();
        // The length comes from a register, so the lowering cannot tell short stores from long
        // ones and has to produce code that decides at run time.
        Store(asBase, Imm(0), sX, Imm(1), uArray);
        Do([&] { LegaliseMemBursts(psState); });
        // Extra blocks show that the store really was split; otherwise the checks below would pass
        // on an untouched program.
        ASSERT_GT(psFunc->sCfg.uNumBlocks, 3u) << Dump();
        InstEvaluator sEval(psState);
        // Each array register gets a value of its own, so a word stored twice, skipped or put in
        // the wrong place is noticed.
        for (uint32_t u = 0; u < uWords; u++)
            sEval.SetTemp(psState->apsVecArrayReg[uArray]->uBaseReg + u, 0x5000 + u);
        sEval.SetTemp(asBase[0].uNumber, 0x1000);
        sEval.SetTemp(asBase[1].uNumber, 0);
        sEval.SetTemp(sX.uNumber, uLength);
        SCOPED_TRACE("length " + std::to_string(uLength));
        ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
        // Memory starts empty, so its size counts the words written. A row that ran past the
        // requested length would make it larger.
        ASSERT_EQ(sEval.memory.size(), uLength / 4);
        for (uint32_t u = 0; u < uLength / 4; u++)
            ASSERT_EQ(sEval.memory[0x1000 + 4 * u], 0x5000 + u) << u;
    }
}

TEST_F(LoadStoreTest, RowsApartAreLoadedOneByOneOrInALoop)
{
    // Four rows are unrolled into separate loads, while nine go through a loop. The load count at
    // the end tells the two apart.
    for (uint32_t uRows : {4u, 9u}) {
        TearDown();
        SetUp();
        uint32_t uArray = SplitArray(4 * uRows);
        ARG asBase[2] = {Temp(), Temp()}, sStride = Temp();
        INST *psLoad = Load(asBase, Imm(0), Imm(16), Imm(uRows), 0, nullptr, uArray);
        Do([&] { SetSrcFromArg(psState, psLoad, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE, &sStride); });
        // The program is lowered once, in the pass with stride 32, and the same code then runs
        // again with 4096. It must therefore handle both strides at run time.
        for (uint32_t uStride : {32u, 4096u}) {
            InstEvaluator sEval(psState);
            // Each memory word holds its own index, and the range reaches past the last row even
            // at a stride of 1024 words.
            for (uint32_t u = 0; u < uRows * 1024 + 4; u++)
                sEval.memory[0x1000 + 4 * u] = u;
            sEval.SetTemp(asBase[0].uNumber, 0x1000);
            sEval.SetTemp(asBase[1].uNumber, 0);
            sEval.SetTemp(sStride.uNumber, uStride);
            if (uStride == 32u)
                Do([&] { LegaliseMemBursts(psState); });
            SCOPED_TRACE("rows " + std::to_string(uRows) + " stride " + std::to_string(uStride));
            ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
            // Rows lie apart in memory but close together in the array. At stride 32, word 2 of
            // row 3 is array element 14 and must hold 3 * 8 + 2 = 26; at stride 4096 it must hold
            // 3074.
            for (uint32_t uRow = 0; uRow < uRows; uRow++)
                for (uint32_t uWord = 0; uWord < 4; uWord++)
                    EXPECT_EQ(
                        sEval.Temp(psState->apsVecArrayReg[uArray]->uBaseReg + 4 * uRow + uWord),
                        uRow * uStride / 4 + uWord);
        }
        // One load of all rows stays for strides that allow it. Beside it are four loads of one
        // row each, or the single load in the loop body.
        EXPECT_EQ(Count(ILD), uRows == 4 ? 5u : 2u) << Dump();
    }
}

TEST_F(LoadStoreTest, AccessesWithinTheLimitsStayWhole)
{
    std::vector<ARG> asDests;
    ARG asBase[2] = {Temp(), Temp()};
    Load(asBase, Imm(0), Imm(4096), Imm(1), 0, nullptr, SplitArray(1024));
    // Sizes and stride are immediates in both loads, so whether they fit is known while lowering
    // and no test at run time is needed.
    INST *psRows = Load(asBase, Imm(0), Imm(16), Imm(2048), 0, nullptr, SplitArray(4));
    Do([&] {
        SetSrc(psState, psRows, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE, QLU_REGTYPE_IMMEDIATE, 2048);
        LegaliseMemBursts(psState);
    });
    // Still only the entry and exit blocks, so no branch was added around either load. The count
    // below shows that neither was repeated.
    EXPECT_EQ(psFunc->sCfg.uNumBlocks, 2u) << Dump();
    EXPECT_EQ(Count(ILD), 2u);
}

} // namespace
