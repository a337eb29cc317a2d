/*
 * Memory instructions (source layout, burst lengths, dependencies, access
 * kinds) and instruction properties (pipe, timing, dominance, data type).
 */
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/instemit.h"
#include "ir_fixture.h"

namespace {

// Builds small instructions in the IR test fixture and checks what the memory helpers and the
// property queries report about them. Compiler calls run inside closures given to Do, so results
// come back through captured locals that the expectations then read. Cases that must be refused go
// through ExpectInternalError, which is given the text of the failed condition. Most of the
// answers depend on state stored in the instruction, so tests change a source, a flag or a
// dependency list and ask the same question again. The order of statements within a test therefore
// matters.
class MemInstTest : public IrTest {
protected:
    INST *Memory(uint32_t eOpcode)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = CreateMemoryInst(psState, nullptr, eOpcode);
            AppendInst(psState, psBlock, psInst);
        });
        return psInst;
    }
};

TEST_F(MemInstTest, BurstLengthsSplitIntoXAndY)
{
    // X holds at most 2048 bytes and Y counts repeats of it: 6144 becomes 2048 times 3, while 12
    // fits in X with Y 1. A length of 0 still gives Y 1, so only X shows that nothing is moved.
    struct {
        uint32_t eOpcode, uLength, uX, uY;
    } asCases[] = {
        {ILD, 2048, 2048, 1}, {ILD, 6144, 2048, 3}, {ILD, 0, 0, 1}, {ILD, 12, 12, 1}, {IST, 4096, 2048, 2},
    };
    for (const auto &sCase : asCases) {
        INST *psInst = Memory(sCase.eOpcode);
        Do([&] { SetMemBurstLength(psState, psInst, sCase.uLength); });
        EXPECT_EQ(psInst->u.psLdSt->uBurstLengthInBytes, sCase.uLength);
        EXPECT_EQ(GetMemBurstLengthXImmediate(psInst), sCase.uX) << sCase.uLength;
        EXPECT_EQ(GetMemBurstLengthYImmediate(psInst), sCase.uY) << sCase.uLength;
        EXPECT_EQ(GetMemLoadStoreDataSize(psInst), sCase.uLength);
    }
    INST *psLd = Memory(ILD);
    // 3000 is above the X limit and leaves 952 over when divided by 2048, so no pair of X and Y
    // can express it.
    ExpectInternalError([&] { SetMemBurstLength(psState, psLd, 3000); },
                        "(uBurstLengthInBytes % KVT_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) == 0");
    // This length divides evenly by 2048 and so passes the remainder check, but it would need a Y
    // of 4096, which is refused by the separate check on Y.
    ExpectInternalError([&] { SetMemBurstLength(psState, psLd, 2048 * 4096); }, "uBurstLengthYSrc");
    ExpectInternalError([&] { SetMemBurstLength(psState, Place(IFADD), 4); },
                        "g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_LDST");

    /* The flat load moves a burst too, but keeps no burst sources. */
    INST *psFlat = Memory(ILDFLAT);
    // The length is written straight into the field, and the data size is read back from there,
    // while the X query answers QLU_UNDEF.
    psFlat->u.psLdSt->uBurstLengthInBytes = 16;
    EXPECT_EQ(GetMemLoadStoreDataSize(psFlat), 16u);
    EXPECT_EQ(GetMemBurstLengthXImmediate(psFlat), QLU_UNDEF);
    // The sizes of these two come out as 4 and 8 without any length having been set on them.
    EXPECT_EQ(GetMemLoadStoreDataSize(Place(IMEMATOM)), 4u);
    EXPECT_EQ(GetMemLoadStoreDataSize(Place(IOPCODE_216)), 8u);
}

TEST_F(MemInstTest, SourcePositionsAndRangeCheck)
{
    INST *psLd = Memory(ILD), *psSt = Memory(IST), *psAtom = Place(IMEMATOM);
    // A load's address starts at source 0, a store's at source 2. The store's offset follows at 4
    // because the address takes two sources.
    EXPECT_EQ(GetMemBaseAddrArgIndex(psLd), 0u);
    EXPECT_EQ(GetMemBaseAddrArgIndex(psSt), 2u);
    EXPECT_EQ(GetMemOffsetArgIndex(psSt), 4u);
    EXPECT_EQ(GetMemStoreDataArgIndex(psAtom), 3u);
    // Position queries answer an unsuitable opcode with QLU_UNDEF or a null pointer instead of
    // failing, so a caller has to test the result before indexing with it.
    EXPECT_EQ(GetMemBaseAddrArgIndex(Place(IFADD)), QLU_UNDEF);
    EXPECT_EQ(GetMemBaseAddrArgs(Place(IOPCODE_86)), nullptr);
    EXPECT_EQ(GetMemStartAddrArg(psAtom), nullptr) << "no range-check sources yet";
    // The atomic's range-check sources are optional. Growing the source count to 8 makes them
    // exist, and the start address is then found at source 5.
    Do([&] { SetArgumentCount(psState, psAtom, 8); });
    EXPECT_EQ(GetMemStartAddrArg(psAtom), &psAtom->asArg[5]);

    EXPECT_FALSE(IsMemAccessRangeChecked(psLd));
    ARG asStart[2] = {Reg(QLU_REGTYPE_SHARED, 4), Reg(QLU_REGTYPE_SHARED, 5)};
    ARG sSize = Reg(QLU_REGTYPE_SHARED, 6);
    bool bSet = false;
    Do([&] {
        SetMemStartAddrArgs(psState, psLd, asStart);
        SetMemBufferSizeArg(psState, psLd, &sSize);
        bSet = SetMemRangeCheckImmediate(psState, psLd, 3);
    });
    EXPECT_TRUE(bSet);
    EXPECT_TRUE(IsMemAccessRangeChecked(psLd));
    // The two-part start address occupies sources 8 and 9, so source 9 must hold the second half,
    // shared register 5.
    EXPECT_EQ(psLd->asArg[9].uNumber, 5u);
    EXPECT_EQ(GetMemBufferSizeArg(psLd)->uNumber, 6u);
    EXPECT_EQ(GetMemRangeCheckImmediate(psLd), 3u);
    // The atomic has no place for the immediate, and the setter says so by returning false. Its
    // range-checked state comes from bRangeChecked alone: the eight sources it already has do not
    // make it checked.
    Do([&] { bSet = SetMemRangeCheckImmediate(psState, psAtom, 3); });
    EXPECT_FALSE(bSet);
    EXPECT_FALSE(IsMemAccessRangeChecked(psAtom));
    psAtom->u.psMemAtomic->bRangeChecked = 1;
    EXPECT_TRUE(IsMemAccessRangeChecked(psAtom));
    // Unlike the queries, these setters fail on an opcode without the operand, since there is
    // nowhere to write the value.
    ExpectInternalError([&] { SetMemStartAddrArgs(psState, Place(ILDFLAT), asStart); },
                        "uStartAddrArgIdx != QLU_UNDEF");
    ExpectInternalError([&] { SetMemBurstLengthYImmediate(psState, Place(ILDFLAT), 1); },
                        "(psInst->eOpcode == ILD) || (psInst->eOpcode == IST)");
}

TEST_F(MemInstTest, WholeArrayForms)
{
    uint32_t uArray = 0;
    Do([&] { uArray = AddVecArrayReg(psState, 0, 0, 0, 4); });
    INST *psSt = Memory(IST);
    bool bWhole = false;
    Do([&] {
        SetMemBurstLength(psState, psSt, 16);
        SetStoreSourceArray(psState, psSt, uArray, 0);
        bWhole = IsWholeArrayStore(psState, psSt);
    });
    EXPECT_TRUE(bWhole);
    EXPECT_EQ(GetArgumentCount(psSt), 14u);

    INST *psSt2 = Memory(IST);
    // With 13 sources the store does not have the two data sources the check demands, so the
    // question itself fails rather than answering false. The whole-array store above ended up with
    // 14.
    Do([&] { SetArgumentCount(psState, psSt2, 13); });
    psSt2->u.psLdSt->uBurstLengthInBytes = QLU_UNDEF;
    ExpectInternalError([&] { IsWholeArrayStore(psState, psSt2); }, "(uDataArgCount == 2)");

    INST *psLd = Memory(ILD);
    Do([&] {
        SetMemBurstLength(psState, psLd, 4);
        bWhole = IsWholeArrayLoad(psState, psLd);
    });
    EXPECT_FALSE(bWhole);
    // Naming the array as destination is what turns the answer to true. The four-byte burst length
    // set earlier does not prevent it.
    Do([&] {
        SetLoadDestArray(psState, psLd, uArray, 0);
        bWhole = IsWholeArrayLoad(psState, psLd);
    });
    EXPECT_TRUE(bWhole);
}

TEST_F(MemInstTest, MemoryDependencyLists)
{
    INST *psLd = Memory(ILD), *psOther = Memory(IST);
    // The pointer stays null if a new load already has dependencies, so the assertion below also
    // proves that the list starts empty. It points into the instruction itself, so later counts
    // are read live.
    const MEM_DEPS *psDeps = psLd->u.psLdSt->sMemDeps.uCount == 0 ? &psLd->u.psLdSt->sMemDeps : nullptr;
    ASSERT_NE(psDeps, nullptr);
    Do([&] {
        // The repeated pair (3, 5) is stored once. The whole-buffer entry of the same type neither
        // absorbs it nor is absorbed by it, which leaves two entries.
        AddInstMemDep(psState, psLd, 3, 5);
        AddInstMemDep(psState, psLd, 3, 5);
        AddInstMemDepWholeBuffer(psState, psLd, 3);
    });
    EXPECT_EQ(psDeps->uCount, 2u);

    Do([&] { AddOrderedAccessMemDeps(psState, psOther); });
    const MEM_DEPS *psOrdered = &psOther->u.psLdSt->sMemDeps;
    ASSERT_EQ(psOrdered->uCount, 3u);
    EXPECT_EQ(psOrdered->asBuffers[0].eBufferType, 3u);
    EXPECT_EQ(psOrdered->asBuffers[1].eBufferType, 6u);
    EXPECT_EQ(psOrdered->asBuffers[2].eBufferType, 7u);
    bool bResult = false;
    Do([&] { bResult = MemDepsHaveBufferType7(psState, psOther); });
    EXPECT_TRUE(bResult);

    Do([&] {
        // The source comes before the destination here. The load's two entries are replaced by the
        // store's three, and resetting the store to the single type 8 afterwards must leave the
        // load's list alone.
        CopyInstMemDeps(psState, psOther, psLd);
        SetInstMemDep(psState, psOther, 8);
    });
    EXPECT_EQ(psDeps->uCount, 3u) << "the copy keeps its own entries";
    ASSERT_EQ(psOrdered->uCount, 1u);
    Do([&] { bResult = MemDepsHaveOtherBufferTypes(psState, psOther); });
    EXPECT_FALSE(bResult);
    // An add has no dependency list, and copying from it counts as copying an empty one, so the
    // load's list is cleared. Adding a dependency to an add fails instead.
    Do([&] { CopyInstMemDeps(psState, Place(IFADD), psLd); });
    EXPECT_EQ(psDeps->uCount, 0u);
    ExpectInternalError([&] { AddInstMemDep(psState, Place(IFADD), 3, 0); }, "psMemDeps != NULL");

    /* lists as (type, index) pairs; overlapping or not */
    struct {
        std::vector<MEM_DEP> as1, as2;
        bool bOverlap;
    } asCases[] = {
        {{{6, 2}}, {{6, MEMDEP_WHOLE_BUFFER}}, true},
        {{{6, 2}}, {{6, 3}}, false},
        {{{6, 2}}, {{7, 2}}, false},
        {{{7, 1}, {6, 2}}, {{6, 2}}, true},
        {{}, {{6, MEMDEP_WHOLE_BUFFER}}, false},
    };
    // Overlap has to be symmetric, so each pair is tried both ways round. The fourth case matches
    // only on the second entry of its first list, which catches a search that stops too early.
    for (auto &sCase : asCases) {
        MEM_DEPS s1 = {(uint32_t)sCase.as1.size(), sCase.as1.data()};
        MEM_DEPS s2 = {(uint32_t)sCase.as2.size(), sCase.as2.data()};
        EXPECT_EQ(DepListsOverlap(&s1, &s2), sCase.bOverlap);
        EXPECT_EQ(DepListsOverlap(&s2, &s1), sCase.bOverlap);
    }
}

TEST_F(MemInstTest, ReadsAndWrites)
{
    auto Kinds = [&](INST *psInst) {
        // Both start as true, so a false in the result must have been written by the query.
        bool bReads = true, bWrites = true;
        Do([&] { GetInstMemKinds(psState, psInst, &bReads, &bWrites); });
        return std::make_pair(bReads, bWrites);
    };
    INST *psMovHw = Place(IMOVHW);
    ARG sLocal0 = Reg(QLU_REGTYPE_LOCAL_MEM, 0), sLocal1 = Reg(QLU_REGTYPE_LOCAL_MEM, 1);
    // For this move the kinds follow from the operands: local memory as destination makes it a
    // write, and as source 3 a read. Putting a temporary in source 3 removes only the read.
    Do([&] {
        SetDestFromArg(psState, psMovHw, 0, &sLocal0);
        SetSrcFromArg(psState, psMovHw, 3, &sLocal1);
    });
    EXPECT_EQ(Kinds(psMovHw), std::make_pair(true, true));
    Do([&] { SetSrc(psState, psMovHw, 3, QLU_REGTYPE_HWTEMP, 1); });
    EXPECT_EQ(Kinds(psMovHw), std::make_pair(false, true));

    INST *psLd = Memory(ILD);
    psLd->u.psLdSt->sDetails.eLevel = 1;
    psLd->u.psLdSt->sDetails.eScope = 1;
    EXPECT_EQ(Kinds(psLd), std::make_pair(true, false));
    // Raising the level from 1 to 2 is enough to make a plain load count as a write too, so the
    // opcode alone does not tell the access kind.
    psLd->u.psLdSt->sDetails.eLevel = 2;
    EXPECT_EQ(Kinds(psLd), std::make_pair(true, true));
    EXPECT_EQ(Kinds(Memory(IST)), std::make_pair(false, true));
    EXPECT_EQ(Kinds(Place(IST_TEXEL)), std::make_pair(false, true));
    EXPECT_EQ(Kinds(Place(IMEMATOM)), std::make_pair(true, true));
    EXPECT_EQ(Kinds(Place(ISMP)), std::make_pair(true, false));
    bool bReads, bWrites;
    ExpectInternalError([&] { GetInstMemKinds(psState, Place(IFADD), &bReads, &bWrites); },
                        "psInst->eOpcode == IIDXLOAD");

    uint32_t uMode = 9;
    Do([&] {
        SetMemAccessMode(psState, psLd, 2);
        uMode = GetMemAccessMode(psState, psLd);
    });
    EXPECT_EQ(uMode, 2u);
    // For an instruction that does not access memory the order level is simply 0, whereas asking
    // for its full ordering is an internal error.
    EXPECT_EQ(GetMemOrderLevel(psState, Place(IFADD)), 0u);
    EXPECT_EQ(f.Run([&] { GetMemOrdering(psState, Place(IFADD)); }), UF_ERR_INTERNAL);
}

class InstPropsTest : public IrTest {};

TEST_F(InstPropsTest, PipesAndTiming)
{
    INST *psLd = Place(ILD);
    uint32_t uPipe = 0;
    Do([&] {
        // The pipe of a load depends on its dependency list: one entry gives pipe 7, and a second
        // index of the same buffer type moves it to 5. A pipe obtained earlier is stale once
        // dependencies are added.
        AddInstMemDep(psState, psLd, 1, 0);
        uPipe = GetInstPipe(psState, psLd);
    });
    EXPECT_EQ(uPipe, 7u);
    Do([&] {
        AddInstMemDep(psState, psLd, 1, 1);
        uPipe = GetInstPipe(psState, psLd);
    });
    EXPECT_EQ(uPipe, 5u);

    INST *psBarrier = Place(IFENCE);
    Do([&] { uPipe = GetInstPipe(psState, psBarrier); });
    EXPECT_EQ(uPipe, 8u);
    // This flag alone moves the barrier from pipe 8 to pipe 9.
    psBarrier->u.psMemBarrier->abFlags[1] = 1;
    Do([&] { uPipe = GetInstPipe(psState, psBarrier); });
    EXPECT_EQ(uPipe, 9u);

    INST *psCos = Place(IFCOS);
    uint32_t uLatency = 0, uIssue = 0;
    Do([&] { GetInstLatency(psState, psCos, &uLatency, &uIssue, &uPipe); });
    EXPECT_EQ(uLatency, 64u);
    EXPECT_EQ(uPipe, 12u);
    Do([&] {
        // The flag and the slot destination are set together, and the combination lowers the
        // latency from 64 to 56 and changes the pipe from 12 to 13.
        SetSinCosFlag(psState, psCos, true);
        SetDest(psState, psCos, 0, QLU_REGTYPE_SLOT, 0);
        GetInstLatency(psState, psCos, &uLatency, &uIssue, &uPipe);
    });
    EXPECT_EQ(uLatency, 56u);
    EXPECT_EQ(uPipe, 13u);

    uint32_t uCycles = 0;
    Do([&] { uCycles = GetInstCycleCount(psState, Place(IFPOW)); });
    EXPECT_EQ(uCycles, 33u);
    Do([&] { uCycles = GetInstCycleCount(psState, Place(INOP)); });
    EXPECT_EQ(uCycles, 0u);

    INST *psIter = Place(IFITERATIONP);
    psIter->u.psIteration->uRepeat = 2;
    psIter->u.psIteration->uMode = 2;
    Do([&] { uCycles = GetInstCycleCount(psState, psIter); });
    EXPECT_EQ(uCycles, 12u);

    INST *psMovHw = Place(IMOVHW);
    bool bDelayed = true;
    Do([&] {
        // An immediate source 0 together with index type 0 gives a move whose result is not
        // delayed. bDelayed starts as true so that the false has to come from the query.
        SetSrc(psState, psMovHw, 0, QLU_REGTYPE_IMMEDIATE, 0);
        psMovHw->u.psMovHw->eIndexType = 0;
        bDelayed = InstHasDelayedResult(psState, psMovHw);
    });
    EXPECT_FALSE(bDelayed);
    Do([&] { bDelayed = InstHasDelayedResult(psState, Place(ISMP)); });
    EXPECT_TRUE(bDelayed);
}

TEST_F(InstPropsTest, DominanceInABlockAndAcrossPrograms)
{
    INST *psFirst = Place(IFMOV), *psSecond = Place(IFMOV);
    bool bDom = false;
    Do([&] { bDom = InstDominates(psState, psFirst, psSecond); });
    EXPECT_TRUE(bDom);
    Do([&] { bDom = InstDominates(psState, psSecond, psFirst); });
    EXPECT_FALSE(bDom);
    // The argument order differs in meaning from InstDominates: here the second instruction is the
    // one that post-dominates the first.
    Do([&] { bDom = InstPostDominates(psState, psFirst, psSecond); });
    EXPECT_TRUE(bDom);

    CODEBLOCK *psSecBlock = nullptr;
    // No control flow joins the two functions. The secondary program's instructions still count as
    // dominating those of the main program, never the reverse, and eProgram is what marks the
    // function as secondary.
    Do([&] {
        FUNC *psSecondary = AllocFunction(psState, nullptr);
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psSecBlock = AllocateBlock(psState, &psSecondary->sCfg);
    });
    INST *psSec = Place(IFMOV, psSecBlock);
    Do([&] { bDom = InstDominates(psState, psSec, psFirst); });
    EXPECT_TRUE(bDom);
    Do([&] { bDom = InstDominates(psState, psFirst, psSec); });
    EXPECT_FALSE(bDom);

    /* Moving an instruction before one it must dominate. */
    Do([&] { MoveInstToDominate(psState, psSecond, psFirst); });
    Do([&] { bDom = InstDominates(psState, psSecond, psFirst); });
    EXPECT_TRUE(bDom);
}

TEST_F(InstPropsTest, IntegerDataTypes)
{
    // Indices run in unsigned and signed pairs by width: 0 and 1 for 8 bits, 2 and 3 for 16, 4 and
    // 5 for 32. The value 7 means no integer type and lies beyond the type table, so looking up
    // the record for such an opcode fails, as the last check shows.
    struct {
        uint32_t eOpcode, eDataType;
    } asCases[] = {
        {IFADD, 7},   {ISHADERGROUP, 7}, {IUADD8, 0},    {IIMAD8, 1},       {IUADD16, 2},
        {IIMAX16, 3}, {IMOVC_U32, 4},    {IMOVC_I32, 5}, {IUCOMPMASK16, 2}, {IICOMP32, 5},
        {IUDIV32, 4}, {IIDIV16, 3},      {IUDOT8, 7},    {ITESSW, 7},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(GetInstIntegerDataTypeIndex(Place(sCase.eOpcode)), sCase.eDataType) << sCase.eOpcode;
    const INTEGER_DATA_TYPE *psType = nullptr;
    Do([&] { psType = GetInstIntegerDataType(psState, Place(IIADD16)); });
    EXPECT_EQ(psType->uBitWidth, 16u);
    // The 16-bit minimum, -32768, is kept sign-extended to 32 bits. The other signedness, 2, is
    // the index of the unsigned 16-bit type.
    EXPECT_EQ(psType->auMinSignedValue[0], 0xFFFF8000u);
    EXPECT_EQ(psType->eOtherSignedness, 2u);
    ExpectInternalError([&] { GetInstIntegerDataType(psState, Place(IFADD)); },
                        "eDataType < ARRAY_SIZE(g_asIntegerDataType)");
}

TEST_F(InstPropsTest, ParameterDerivedValues)
{
    uint32_t uMask = 0;
    // The mask has one bit per byte, so 15 means that all four bytes are live. A shift refuses a
    // narrower mask, while a move accepts 3, its low two bytes.
    Do([&] { uMask = GetLiveBytesInDest(psState, Place(ISHL), 0); });
    EXPECT_EQ(uMask, 15u);
    EXPECT_EQ(f.Run([&] { SetLiveBytesInDest(psState, Place(ISHL), 0, 3); }), UF_ERR_INTERNAL);
    INST *psMov = Place(IMOV);
    Do([&] {
        SetLiveBytesInDest(psState, psMov, 0, 3);
        uMask = GetLiveBytesInDest(psState, psMov, 0);
    });
    EXPECT_EQ(uMask, 3u);

    INST *psPack = Place(IPCKF16F32);
    // Each element is two bytes wide, so element 1 covers bytes 2 and 3, which is mask 0xC.
    psPack->u.psPckMask->uDestElem = 1;
    Do([&] { uMask = GetPCKF16F32DestMask(psState, psPack); });
    EXPECT_EQ(uMask, 0xCu);
    INST *psElemMov = Place(IELEMMOV);
    // Two bytes starting at byte 1 are bytes 1 and 2: 3 shifted left by 1 gives 6.
    psElemMov->u.psElemMov->uElemStartInBytes = 1;
    psElemMov->u.psElemMov->uElemSizeInBytes = 2;
    Do([&] { uMask = GetElemMovByteMask(psState, psElemMov); });
    EXPECT_EQ(uMask, 6u);

    ExpectInternalError([&] { GetUNPCKComponent(psState, Place(IPCK)); },
                        "g_psInstDesc[(psInst)->eOpcode].eType == (QLU_INST_TYPE_UNPCK)");

    INST *psSmp = Place(ISMP);
    // The array index counts as one more source after the two coordinates, which makes three
    // sources starting at 0.
    psSmp->u.psSmp->uCoordCount = 2;
    psSmp->u.psSmp->bArrayIndex = 1;
    uint32_t uFirst = 9, uCount = 0;
    Do([&] { GetGradientSourceRange(psState, psSmp, &uFirst, &uCount); });
    EXPECT_EQ(uFirst, 0u);
    EXPECT_EQ(uCount, 3u);

    INST *psAdd = Place(IFADD);
    // Setting only the second flag is enough for the instruction to count as precise. It also
    // raises a bit in the compiler state.
    Do([&] { SetInstPreciseFlags(psState, psAdd, false, true); });
    EXPECT_TRUE(InstIsPrecise(psAdd));
    EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_PRECISE2_INSTS, 0u);
    // A new add does not inherit the precision set on the earlier one. Strict math applies to it
    // only once the compile-wide flag is on.
    EXPECT_FALSE(InstRequiresStrictFPMath(psState, Place(IFADD)));
    psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
    EXPECT_TRUE(InstRequiresStrictFPMath(psState, Place(IFADD)));
}

} // namespace
