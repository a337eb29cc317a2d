/*
 * Shared-register numbering: calculated results by alignment and padding,
 * buffers in priority order, values read together in one block of four, and
 * operand runs that the numbering left split.
 */
#include <set>
#include <tuple>

#include "frontend/icvt.h"
#include "inst_eval.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir_fixture.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"
#include "validate/validate.h"

namespace {

class SharedNumberingTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
            psState->sConstCalcProg.uInRegisterConstantLimit = 16;
            psState->sConstCalcProg.uSharedRegisterLimit = 16;
        });
    }

    void TearDown() override
    {
        /* The compile's teardown frees the index; the bindings go first, untracked. */
        psState->uFlags2 &= ~QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
        IrTest::TearDown();
    }

    /* uLength calculated results that must be consecutive, aligned to 2^uAlignLog2. */
    std::vector<uint32_t> CalcGroup(uint32_t uLength, uint32_t uAlignLog2)
    {
        std::vector<uint32_t> auTemps;
        Do([&] {
            for (uint32_t uIdx = 0; uIdx < uLength; uIdx++) {
                auTemps.push_back(AddConstCalcResultTemp(psState));
                if (uIdx > 0) {
                    uint32_t uPrev = auTemps[uIdx - 1], uThis = auTemps[uIdx];
                    ASSERT_TRUE(LinkRegisterGroupNodes(
                        psState, uPrev, FindRegisterGroup(psState, uPrev), uThis,
                        FindRegisterGroup(psState, uThis), false, REG_GROUP_PRI_MANDATORY));
                }
            }
            SetGroupAlignment(psState, FindRegisterGroup(psState, auTemps[0]), uAlignLog2);
        });
        return auTemps;
    }

    /* A literal in-register constant's temporary. */
    uint32_t Literal(uint32_t uValue)
    {
        ARG sArg{};
        Do([&] { ASSERT_TRUE(LookupInRegisterConstant(psState, uValue, nullptr, &sArg)); });
        return sArg.uNumber;
    }

    uint32_t BufferWord(uint32_t uBuffer, uint32_t uDword)
    {
        uint32_t uTemp = QLU_UNDEF;
        Do([&] {
            GetOrAddBufferConstant(psState, uDword, INREGISTER_CONST_FORMAT_BUFFER_WORD, uBuffer,
                                   QLU_UNDEF, QLU_UNDEF, 0, &uTemp);
        });
        return uTemp;
    }

    /* The shared register a temporary ended in. */
    uint32_t Number(uint32_t uTemp)
    {
        ARG sArg = Reg(QLU_REGTYPE_TEMP, uTemp);
        HW_REGISTER sHw{};
        Do([&] { sHw = GetHWRegisterType(psState, &sArg); });
        EXPECT_EQ(sHw.eType, (uint32_t)QLU_REGTYPE_SHARED);
        return sHw.uNumber;
    }

    void Run()
    {
        Do([&] { AssignSharedRegisterNumbers(psState); });
        EXPECT_NE(psState->uFlags & QLU_FLAGS_ASSIGNED_SHARED_REGNUMS, 0u);
        EXPECT_EQ(psState->sConstCalcProg.psInRegisterConstSharedRegister, nullptr);
    }

    /* The results' list holds every result once, and the numbers rise along the constants' list. */
    void ExpectListsInNumberOrder(uint32_t uResults)
    {
        uint32_t uCount = 0;
        for (SAPROG_RESULT *psResult = psState->sConstCalcProg.psResultHead; psResult != nullptr;
             psResult = psResult->sListEntry.psNext)
            uCount++;
        EXPECT_EQ(uCount, uResults);
        uint32_t uPrev = 0;
        bool bFirst = true;
        for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
             psConst != nullptr; psConst = psConst->psNext) {
            uint32_t uNumber = psConst->psResult->psOutFixedReg->sPReg.uNumber;
            if (!bFirst) {
                EXPECT_GT(uNumber, uPrev);
            }
            uPrev = uNumber;
            bFirst = false;
        }
    }
};

/* The explicit buffers' layouts: buffer 32's words 5 to 7 packed into an array, buffer 31 read
 * through its base address, both behind a word of buffer 0 so that nothing starts at 0. */
TEST_F(SharedNumberingTest, ExplicitBuffersGetTheirStartAndBaseRegisters)
{
    const uint32_t uPacked = UF_CONSTBUFFERID_EXPLICIT_FIRST + 1;
    const uint32_t uFromMemory = UF_CONSTBUFFERID_EXPLICIT_FIRST;
    BufferWord(0, 0);
    std::vector<uint32_t> auWords, auBase;
    Do([&] {
        CONST_RANGE *psRange = CreateConstRange(psState, CONST_RANGE_KIND_BUFFER, uPacked, 3);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psRange->uRegArrayIdx];
        for (uint32_t u = 0; u < 3; u++) {
            FindArrayConstantReg(psState, 5 + u, INREGISTER_CONST_FORMAT_F32, uPacked,
                                 psArray->uBaseReg + u, psRange);
            auWords.push_back(psArray->uBaseReg + u);
        }
        EXPLICIT_CONST_LAYOUT *psLayout =
            &psState->asExplicitConstLayout[uPacked - UF_CONSTBUFFERID_EXPLICIT_FIRST];
        psLayout->bPacked = 1;
        psLayout->uRegArray = psRange->uRegArrayIdx;
        for (uint32_t uWord = 0; uWord < 2; uWord++) {
            uint32_t uTemp = QLU_UNDEF;
            psState->asConstantBuffer[uFromMemory].apsBaseConst[uWord] =
                GetOrAddBufferConstant(psState, uWord, INREGISTER_CONST_FORMAT_ADDRESS64,
                                       uFromMemory, QLU_UNDEF, QLU_UNDEF, 0, &uTemp);
            auBase.push_back(uTemp);
        }
        psState->asExplicitConstLayout[0].bHasBaseAddress = 1;
        /* What set-up links: the array's elements and the base pair. */
        for (const std::vector<uint32_t> *pauRun : {&auWords, &auBase})
            for (size_t u = 1; u < pauRun->size(); u++) {
                uint32_t uPrev = (*pauRun)[u - 1], uThis = (*pauRun)[u];
                ASSERT_TRUE(LinkRegisterGroupNodes(
                    psState, uPrev, FindOrCreateRegisterGroup(psState, uPrev), uThis,
                    FindOrCreateRegisterGroup(psState, uThis), false, REG_GROUP_PRI_MANDATORY));
            }
    });
    Run();
    const EXPLICIT_CONST_LAYOUT &sPacked =
        psState->asExplicitConstLayout[uPacked - UF_CONSTBUFFERID_EXPLICIT_FIRST];
    EXPECT_EQ(sPacked.uStartOffset, Number(auWords[0]));
    EXPECT_NE(sPacked.uStartOffset, 0u);
    EXPECT_EQ(sPacked.uFirstDword, 5u);
    EXPECT_EQ(sPacked.uCount, 3u);
    EXPECT_EQ(sPacked.bHasBaseAddress, 0u);
    const EXPLICIT_CONST_LAYOUT &sMemory = psState->asExplicitConstLayout[0];
    EXPECT_EQ(sMemory.uCount, 0u);
    EXPECT_EQ(sMemory.bHasBaseAddress, 1u);
    EXPECT_EQ(sMemory.uBaseAddressRegister, Number(auBase[0]));
    EXPECT_EQ(Number(auBase[1]), Number(auBase[0]) + 1);
    /* A buffer the program does not read is placed nowhere. */
    EXPECT_EQ(psState->asExplicitConstLayout[8].uStartOffset, QLU_UNDEF);
    EXPECT_EQ(psState->asExplicitConstLayout[8].uCount, 0u);
}

TEST_F(SharedNumberingTest, CalculatedGroupsGoByAlignmentAndPadding)
{
    /* At an aligned start the group of four goes first, then the pair, then the single. */
    std::vector<uint32_t> auOne = CalcGroup(1, 0), auTwo = CalcGroup(2, 1),
                          auFour = CalcGroup(4, 2);
    Run();
    for (uint32_t uIdx = 0; uIdx < 4; uIdx++)
        EXPECT_EQ(Number(auFour[uIdx]), uIdx);
    EXPECT_EQ(Number(auTwo[0]), 4u);
    EXPECT_EQ(Number(auTwo[1]), 5u);
    EXPECT_EQ(Number(auOne[0]), 6u);
    ExpectListsInNumberOrder(7);
}

TEST_F(SharedNumberingTest, AnAlignedGroupWithoutRoomForPaddingStaysWhereItIs)
{
    psState->sConstCalcProg.uInRegisterConstantLimit = 5;
    psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 1;
    std::vector<uint32_t> auFour = CalcGroup(4, 2);
    Run();
    EXPECT_EQ(Number(auFour[0]), 1u);
    EXPECT_EQ(Number(auFour[3]), 4u);
    EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 4u);
    ExpectListsInNumberOrder(4);
}

/* Buffer words the program needs take numbers whatever the caller's limit; more of them than
 * the limit allows is that limit, reported as such, and exactly as many fit. */
class NeededConstantsTest : public SharedNumberingTest,
                            public ::testing::WithParamInterface<uint32_t> {};

TEST_P(NeededConstantsTest, BeyondTheLimitEndTheCompileWithTheLimit)
{
    const uint32_t uLimit = GetParam();
    psState->sConstCalcProg.uInRegisterConstantLimit = uLimit;
    std::vector<uint32_t> auWords;
    for (uint32_t uDword = 0; uDword < 2; uDword++)
        auWords.push_back(BufferWord(3, uDword));
    f.alloc.printed.clear();
    UF_ERR eResult = f.Run([&] { AssignSharedRegisterNumbers(psState); });
    if (uLimit >= 2) {
        ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
        EXPECT_NE(Number(auWords[0]), Number(auWords[1]));
        return;
    }
    EXPECT_EQ(eResult, UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("in-register constant limit"), std::string::npos)
        << f.alloc.printed;
}

INSTANTIATE_TEST_SUITE_P(Limits, NeededConstantsTest, ::testing::Values(0u, 1u, 2u));

TEST_F(SharedNumberingTest, AnAlignedGroupIsPaddedWhenThereIsRoom)
{
    psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 1;
    std::vector<uint32_t> auFour = CalcGroup(4, 2);
    Run();
    EXPECT_EQ(Number(auFour[0]), 4u);
    EXPECT_EQ(Number(auFour[3]), 7u);
    EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 7u) << "three padding results";
    ExpectListsInNumberOrder(7);
}

TEST_F(SharedNumberingTest, AConstantBoundAtBothEndsIsDroppedWithItsGroupsTracked)
{
    /* The value's temporary is bound by the input and the output of the secondary program; its
     * node names one of them, and freeing the other must not fail. */
    uint32_t uTemp = Literal(0x12345601u);
    Do([&] {
        IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
        ASSERT_NE(psConst, nullptr);
        ASSERT_NE(psConst->psResult->psInFixedReg, nullptr);
        DropInRegisterConstant(psState, psConst);
    });
    EXPECT_EQ(psState->sConstCalcProg.psInRegisterConstHead, nullptr);
    EXPECT_EQ(FindRegisterGroup(psState, uTemp)->psFixedReg, nullptr);
}

/* A literal and a buffer word: classes 18 and 40. With a small window both go after the other
 * buffers, the buffer words first; the per-core scratch size goes before anything; with a large
 * window the classes keep their computed order. */
class BufferOrderTest
    : public SharedNumberingTest,
      public ::testing::WithParamInterface<std::tuple<bool, uint32_t, uint32_t, uint32_t>> {};

TEST_P(BufferOrderTest, BuffersGoInPriorityOrder)
{
    auto [bScratchIsLiteral, uOffset, uLiteralNum, uWordNum] = GetParam();
    /* The window start is a compile parameter: the state's copy is set as a caller would. */
    const_cast<UNIFLEX_SA_OFFSETS *>(psState->psSAOffsets)->uInRegisterConstantOffset = uOffset;
    uint32_t uLiteral = Literal(0x12345601u);
    uint32_t uWord = BufferWord(0, 4);
    ARG sScratch = Reg(QLU_REGTYPE_TEMP, uLiteral);
    if (bScratchIsLiteral)
        psState->psPerCoreScratchAreaSizeInBytes = &sScratch;
    Run();
    psState->psPerCoreScratchAreaSizeInBytes = nullptr;
    EXPECT_EQ(Number(uLiteral), uLiteralNum);
    EXPECT_EQ(Number(uWord), uWordNum);
    ExpectListsInNumberOrder(2);
}

INSTANTIATE_TEST_SUITE_P(Windows, BufferOrderTest,
                         ::testing::Values(std::make_tuple(false, 0u, 1u, 0u),
                                           std::make_tuple(true, 0u, 0u, 1u),
                                           std::make_tuple(false, 300u, 300u, 301u)));

TEST_F(SharedNumberingTest, ValuesReadTogetherShareABlockOfFour)
{
    uint32_t auTemps[5];
    for (uint32_t uIdx = 0; uIdx < 5; uIdx++)
        auTemps[uIdx] = Literal(0x12345600u + 0x10 * uIdx);
    ASSERT_EQ(g_psInstDesc[IFADD].ePipe, (uint32_t)INST_PIPE_FLOAT);
    INST *psAdd = Place(IFADD);
    Do([&] {
        SetDest(psState, psAdd, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
        SetSrc(psState, psAdd, 0, QLU_REGTYPE_TEMP, auTemps[0]);
        SetSrc(psState, psAdd, 1, QLU_REGTYPE_TEMP, auTemps[4]);
    });
    Run();
    EXPECT_EQ(Number(auTemps[0]), 0u);
    EXPECT_EQ(Number(auTemps[4]), 1u) << "the partner follows in the same block of four";
    EXPECT_EQ(Number(auTemps[1]), 2u);
    EXPECT_EQ(Number(auTemps[2]), 3u);
    EXPECT_EQ(Number(auTemps[3]), 4u);
}

TEST_F(SharedNumberingTest, SplitOperandRunsAreCopiedIntoGroupedTemporaries)
{
    /* Four literals numbered 0 to 3, read as a vector in and out of order. */
    uint32_t auTemps[4];
    for (uint32_t uIdx = 0; uIdx < 4; uIdx++)
        auTemps[uIdx] = Literal(0x12345600u + 0x10 * uIdx);
    const uint32_t auInOrder[] = {0, 1, 2, 3}, auSwapped[] = {0, 1, 3, 2};
    INST *apsPacks[2];
    for (uint32_t uCase = 0; uCase < 2; uCase++) {
        const uint32_t *auOrder = uCase == 0 ? auInOrder : auSwapped;
        apsPacks[uCase] = Place(IPCK);
        Do([&] {
            apsPacks[uCase]->u.psPckTo->uChanCount = 4;
            SetArgumentCount(psState, apsPacks[uCase], 4);
            SetDest(psState, apsPacks[uCase], 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
            for (uint32_t uSrc = 0; uSrc < 4; uSrc++)
                SetSrc(psState, apsPacks[uCase], uSrc, QLU_REGTYPE_TEMP, auTemps[auOrder[uSrc]]);
        });
    }
    Run();
    for (uint32_t uIdx = 0; uIdx < 4; uIdx++)
        ASSERT_EQ(Number(auTemps[uIdx]), uIdx);

    bool bSharedReadable = false;
    Do([&] { bSharedReadable = CanUseSrc(psState, apsPacks[0], 0, QLU_REGTYPE_SHARED, 0); });
    for (uint32_t uCase = 0; uCase < 2; uCase++) {
        INST *psPack = apsPacks[uCase];
        bool bMoved = uCase == 1 || !bSharedReadable;
        uint32_t uMoves = 0;
        for (INST *psPrev = GetPrevInst(psPack); psPrev != nullptr && psPrev->eOpcode != IPCK;
             psPrev = GetPrevInst(psPrev))
            uMoves++;
        EXPECT_EQ(uMoves, bMoved ? 4u : 0u) << uCase;
        if (!bMoved)
            continue;
        /* The copies form one group in source order. */
        REGISTER_GROUP *psNode = nullptr;
        Do([&] { psNode = FindRegisterGroup(psState, psPack->asArg[0].uNumber); });
        ASSERT_NE(psNode, nullptr);
        for (uint32_t uSrc = 1; uSrc < 4; uSrc++) {
            ASSERT_NE(psNode->psNext, nullptr);
            psNode = psNode->psNext;
            EXPECT_EQ(psNode->uRegister, psPack->asArg[uSrc].uNumber);
        }
    }
}

/* Bindings the numbering is asked to check again: four temporaries bound to shared registers 8, 9,
 * 11 and 12 and read as one vector get grouped copies; the same shape not filed is not looked at.
 */
TEST_F(SharedNumberingTest, PendingBindingsHaveTheirSplitReadersCopied)
{
    const uint32_t auNumbers[] = {8, 9, 11, 12};
    INST *apsPacks[2];
    for (uint32_t uCase = 0; uCase < 2; uCase++) {
        bool bPending = uCase == 0;
        apsPacks[uCase] = Place(IPCK);
        Do([&] {
            INST *psPack = apsPacks[uCase];
            psPack->u.psPckTo->uChanCount = 4;
            SetArgumentCount(psState, psPack, 4);
            SetDest(psState, psPack, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
            for (uint32_t uSrc = 0; uSrc < 4; uSrc++) {
                uint32_t uTemp = GetNextTempRegister(psState);
                FIXED_REG *psBinding = AddTempFixedReg(
                    psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_SHARED,
                    auNumbers[uSrc] + 16 * uCase, 1, uTemp, QLU_UNDEF, QLU_UNDEF);
                if (FindRegisterGroup(psState, uTemp) == nullptr)
                    AddFixedRegGroups(psState, psBinding);
                if (bPending)
                    AddPendingFixedReg(psState, psBinding);
                SetSrc(psState, psPack, uSrc, QLU_REGTYPE_TEMP, uTemp);
            }
        });
    }
    Run();
    EXPECT_EQ(psState->psPendingFixedRegHead, nullptr);
    for (uint32_t uCase = 0; uCase < 2; uCase++) {
        INST *psPack = apsPacks[uCase];
        uint32_t uMoves = 0;
        for (INST *psPrev = GetPrevInst(psPack); psPrev != nullptr && psPrev->eOpcode != IPCK;
             psPrev = GetPrevInst(psPrev))
            uMoves++;
        EXPECT_EQ(uMoves, uCase == 0 ? 4u : 0u) << uCase;
    }
    REGISTER_GROUP *psNode = FindRegisterGroup(psState, apsPacks[0]->asArg[0].uNumber);
    ASSERT_NE(psNode, nullptr);
    for (uint32_t uSrc = 1; uSrc < 4; uSrc++) {
        ASSERT_NE(psNode->psNext, nullptr);
        psNode = psNode->psNext;
        EXPECT_EQ(psNode->uRegister, apsPacks[0]->asArg[uSrc].uNumber);
    }
}

} // namespace

namespace {

/* The group set-up over a program's arrays and bindings. */
class GroupSetupTest : public IrTest {
protected:
    void TearDown() override
    {
        psState->uFlags2 &= ~QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
        IrTest::TearDown();
    }

    uint32_t GroupLength(uint32_t uTemp)
    {
        const REGISTER_GROUP *psNode = FindRegisterGroup(psState, uTemp);
        if (psNode == nullptr)
            return 0;
        uint32_t uLength = 0;
        for (const REGISTER_GROUP *psWalk = psNode->psHead; psWalk != nullptr;
             psWalk = psWalk->psNext)
            uLength++;
        return uLength;
    }

    /* Every source legal in its slot by the bank tables, and every run of two or more sources one
     * group in order: temporaries linked, shared registers consecutive and aligned, array elements
     * consecutive where a run reads an array. */
    void ExpectRunsGroupedAndLegal()
    {
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
                if (psInst->asArg[uSrc].uType == QLU_REGTYPE_UNUSEDSOURCE)
                    continue;
                bool bLegal = false;
                Do([&] { bLegal = CanUseSrcArg(psState, psInst, uSrc, &psInst->asArg[uSrc]); });
                EXPECT_TRUE(bLegal) << "source " << uSrc << "\n" << Dump();
            }
            ARGUMENT_RUNS sRuns{};
            Do([&] { GetSrcRegisterGroups(psState, psInst, &sRuns); });
            for (uint32_t uRun = 0; uRun < sRuns.uCount; uRun++) {
                const ARGUMENT_RUN &sRun = sRuns.asGroups[uRun];
                for (uint32_t u = sRun.uStart; u + 1 < sRun.uStart + sRun.uCount; u++) {
                    const ARG &sThis = psInst->asArg[u], &sNext = psInst->asArg[u + 1];
                    HW_REGISTER sHwThis{}, sHwNext{};
                    Do([&] {
                        sHwThis = GetHWRegisterType(psState, &sThis);
                        sHwNext = GetHWRegisterType(psState, &sNext);
                    });
                    if (sThis.uType == QLU_REGTYPE_REGARRAY) {
                        EXPECT_EQ(sNext.uNumber, sThis.uNumber);
                        EXPECT_EQ(sNext.uArrayOffset, sThis.uArrayOffset + 1);
                    } else if (sHwThis.eType == QLU_REGTYPE_SHARED && !sHwThis.bAnyRegNumber) {
                        EXPECT_EQ(sHwNext.uNumber, sHwThis.uNumber + 1) << Dump();
                        if (u == sRun.uStart) {
                            EXPECT_EQ(sHwThis.uNumber % (1u << sRun.uSHAlignLog2), 0u);
                        }
                    } else {
                        ASSERT_EQ(sThis.uType, (uint32_t)QLU_REGTYPE_TEMP) << Dump();
                        const REGISTER_GROUP *psNode = FindRegisterGroup(psState, sThis.uNumber);
                        ASSERT_NE(psNode, nullptr) << Dump();
                        ASSERT_NE(psNode->psNext, nullptr) << Dump();
                        EXPECT_EQ(psNode->psNext->uRegister, sNext.uNumber) << Dump();
                    }
                }
            }
        }
    }
};

/* An explicit buffer read through its base address: the driver loads the address as one pair,
 * whatever reads its halves. */
TEST_F(GroupSetupTest, AnExplicitBuffersBaseAddressBecomesAPair)
{
    uint32_t auBase[2] = {QLU_UNDEF, QLU_UNDEF};
    Do([&] {
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            psState->asConstantBuffer[UF_CONSTBUFFERID_EXPLICIT_FIRST].apsBaseConst[uWord] =
                GetOrAddBufferConstant(psState, uWord, INREGISTER_CONST_FORMAT_ADDRESS64,
                                       UF_CONSTBUFFERID_EXPLICIT_FIRST, QLU_UNDEF, QLU_UNDEF, 0,
                                       &auBase[uWord]);
        psState->asExplicitConstLayout[0].bHasBaseAddress = 1;
        psState->psMainLastFragment = psFunc;
        SetupRegisterGroups(psState);
    });
    EXPECT_EQ(GroupLength(auBase[0]), 2u);
    ASSERT_NE(FindRegisterGroup(psState, auBase[1]), nullptr);
    ASSERT_NE(FindRegisterGroup(psState, auBase[1])->psPrev, nullptr);
    EXPECT_EQ(FindRegisterGroup(psState, auBase[1])->psPrev->uRegister, auBase[0]);
}

TEST_F(GroupSetupTest, ArraysAndBindingsBecomeGroups)
{
    uint32_t uArrayBase = 0, uRepeated = 0, uIn0 = 0, uIn1 = 0;
    FIXED_REG *psOut = nullptr;
    Do([&] {
        uint32_t uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 8);
        uArrayBase = psState->apsVecArrayReg[uArray]->uBaseReg;
        /* Two input bindings whose hardware registers follow each other. */
        uIn0 = GetNextTempRegisters(psState, 2);
        uIn1 = GetNextTempRegisters(psState, 1);
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_VERTEX_INPUT,
                        0, 2, uIn0, QLU_UNDEF, QLU_UNDEF);
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_VERTEX_INPUT,
                        2, 1, uIn1, QLU_UNDEF, QLU_UNDEF);
        /* An output binding that names one temporary twice. */
        uRepeated = GetNextTempRegister(psState);
        psOut =
            AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_HWTEMP, 0, 2);
        psOut->uVRegType = QLU_REGTYPE_TEMP;
        for (uint32_t uReg = 0; uReg < 2; uReg++) {
            psOut->auVRegNum[uReg] = uRepeated;
            UseDefAddFixedRegUse(psState, psOut, uReg);
        }
        psState->psMainLastFragment = psFunc;
        SetupRegisterGroups(psState);
    });
    EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED, 0u);
    EXPECT_EQ(GroupLength(uArrayBase), 8u);
    EXPECT_EQ(GroupLength(uIn0), 3u) << "neighbouring inputs form one group";
    EXPECT_EQ(FindRegisterGroup(psState, uIn1)->psPrev->uRegister, uIn0 + 1);
    /* The second use of the repeated temporary reads a copy made at the end of the program. */
    EXPECT_EQ(psOut->auVRegNum[0], uRepeated);
    ASSERT_NE(psOut->auVRegNum[1], uRepeated);
    INST *psCopy = GetLastInst(psFunc->sCfg.psExit);
    ASSERT_NE(psCopy, nullptr);
    EXPECT_EQ(psCopy->eOpcode, (uint32_t)IMOV);
    EXPECT_EQ(psCopy->asDest[0].uNumber, psOut->auVRegNum[1]);
    EXPECT_EQ(psCopy->asArg[0].uNumber, uRepeated);
    EXPECT_EQ(GroupLength(uRepeated), 2u);
}

class PointSpriteSetupTest : public GroupSetupTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    std::vector<const PIXELSHADER_INPUT *> PointSpriteSets()
    {
        std::vector<const PIXELSHADER_INPUT *> apsSets(POINT_SPRITE_SET_COUNT, nullptr);
        for (const PIXELSHADER_INPUT *psInput = psState->sShader.psPS->psFirstInput;
             psInput != nullptr; psInput = psInput->psNext)
            if (psInput->eKind == PIXELSHADER_INPUT_KIND_POINT_SPRITE)
                apsSets[psInput->uVarying] = psInput;
        return apsSets;
    }
};

class PointSpriteSetsTest : public PointSpriteSetupTest,
                            public ::testing::WithParamInterface<bool> {};

/* The coordinates of components 0 and 2 alone: component 1 gets its set, and the three sets, read
 * apart or as the input array, are one group in component order. */
TEST_P(PointSpriteSetsTest, BecomeOneGroupWithoutGaps)
{
    const bool bArray = GetParam();
    Do([&] {
        psState->psMainLastFragment = psFunc;
        if (bArray) {
            GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 2);
        } else {
            AddPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 2, QLU_UNDEF);
            AddPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 0, QLU_UNDEF);
        }
        SetupRegisterGroups(psState);
    });
    std::vector<const PIXELSHADER_INPUT *> apsSets = PointSpriteSets();
    uint32_t uSets = bArray ? POINT_SPRITE_SET_COUNT : 3;
    for (uint32_t uComp = 0; uComp < POINT_SPRITE_SET_COUNT; uComp++)
        ASSERT_EQ(apsSets[uComp] != nullptr, uComp < uSets) << uComp;
    const REGISTER_GROUP *psNode = FindRegisterGroup(psState, apsSets[0]->psFixedReg->auVRegNum[0]);
    ASSERT_NE(psNode, nullptr);
    EXPECT_EQ(psNode->psPrev, nullptr);
    for (uint32_t uComp = 0; uComp < uSets; uComp++)
        for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE; uReg++) {
            ASSERT_NE(psNode, nullptr) << uComp << " " << uReg;
            EXPECT_EQ(psNode->uRegister, apsSets[uComp]->psFixedReg->auVRegNum[uReg]);
            EXPECT_EQ(psNode->psFixedReg, apsSets[uComp]->psFixedReg);
            psNode = psNode->psNext;
        }
    EXPECT_EQ(psNode, nullptr);
}

INSTANTIATE_TEST_SUITE_P(ReadApartOrAsAnArray, PointSpriteSetsTest, ::testing::Bool());

/* Coefficient sets through the passes that place operands: a varying's set read as its bound
 * temporaries, a point-sprite set read as elements of the input array, and one read as the
 * temporaries of a set of its own. Each ends one group in order, legal in its slot. */
TEST_F(PointSpriteSetupTest, CoefficientSetsEndGroupedAndLegal)
{
    const PIXELSHADER_INPUT *psVarying = nullptr;
    const PIXELSHADER_INPUT *psOwnSet = nullptr;
    uint32_t uSpriteArray = QLU_UNDEF;
    Do([&] {
        psState->psMainLastFragment = psFunc;
        psState->sConstCalcProg.uInRegisterConstantLimit = 16;
        psState->sConstCalcProg.uSharedRegisterLimit = 16;
        psVarying = AddPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 0, QLU_UNDEF);
        psOwnSet = AddPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 1, QLU_UNDEF);
        const PIXELSHADER_INPUT *psSprite =
            GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 1);
        uSpriteArray = psSprite->psFixedReg->uRegArrayIdx;
    });
    ASSERT_NE(uSpriteArray, QLU_UNDEF);
    auto fnIteration = [&](const std::vector<ARG> &asCoeffs) {
        INST *psItr = Place(IFITERATION);
        Do([&] {
            SetArgumentCount(psState, psItr, FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE);
            for (uint32_t uSrc = 0; uSrc < FITERATION_COEFF_ARG_START; uSrc++)
                SetSrc(psState, psItr, uSrc, QLU_REGTYPE_UNUSEDSOURCE, 0);
            for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
                SetSrcFromArg(psState, psItr, FITERATION_COEFF_ARG_START + uPart, &asCoeffs[uPart]);
            SetDest(psState, psItr, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
            psItr->u.psIteration->uRepeat = 1;
            psItr->u.psIteration->uIndexAlignment = QLU_UNDEF;
        });
    };
    for (const PIXELSHADER_INPUT *psInput : {psVarying, psOwnSet}) {
        std::vector<ARG> asCoeffs;
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
            asCoeffs.push_back(Reg(QLU_REGTYPE_TEMP, psInput->psFixedReg->auVRegNum[uPart]));
        fnIteration(asCoeffs);
    }
    std::vector<ARG> asElements;
    for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
        ARG sElement = Reg(QLU_REGTYPE_REGARRAY, uSpriteArray);
        sElement.uArrayOffset = COEFFICIENT_SET_SIZE + uPart;
        asElements.push_back(sElement);
    }
    fnIteration(asElements);
    Do([&] {
        SetupRegisterGroups(psState);
        AssignSharedRegisterNumbers(psState);
        FixConstantSourcesInProgram(psState);
        FixSourceBanksInProgram(psState);
    });
    ExpectRunsGroupedAndLegal();
    uint32_t uIterations = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
        uIterations += psInst->eOpcode == IFITERATION;
    EXPECT_EQ(uIterations, 3u) << Dump();
}

TEST_F(PointSpriteSetupTest, TwoSetsOfOneComponentAreAnInternalError)
{
    Do([&] {
        psState->psMainLastFragment = psFunc;
        AddPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 1, QLU_UNDEF);
        AddPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 1, QLU_UNDEF);
    });
    ExpectInternalError([&] { SetupRegisterGroups(psState); }, "apsSets");
}

TEST_F(GroupSetupTest, SecondaryValuesInAVectorBecomeSharedRegisters)
{
    /* A pack reads a value the secondary program computes and a constant: both are computed
     * there into new shared registers, which form the vector's group. */
    FUNC *psSecondary = nullptr;
    ARG sCalc{};
    Do([&] {
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
        psState->uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
        psState->sConstCalcProg.uInRegisterConstantLimit = 8;
        psState->sConstCalcProg.uSharedRegisterLimit = 8;
        psSecondary = AllocFunction(psState, nullptr);
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psState->psSecAttrProg = psSecondary;
        CODEBLOCK *psSecBlock = AllocateBlock(psState, &psSecondary->sCfg);
        sCalc = MakeNewTempArg(psState);
        ARG sImm = Reg(QLU_REGTYPE_IMMEDIATE, 3);
        EmitInst1Src(psState, psSecBlock, nullptr, nullptr, IMOV, &sCalc, &sImm);
    });
    INST *psPack = Place(IPCK);
    Do([&] {
        psPack->u.psPckTo->uChanCount = 2;
        SetArgumentCount(psState, psPack, 2);
        SetDest(psState, psPack, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
        SetSrcFromArg(psState, psPack, 0, &sCalc);
        SetSrc(psState, psPack, 1, QLU_REGTYPE_IMMEDIATE, 0x12345678u);
        ASSERT_TRUE(IsSecondaryProgramArg(psState, &sCalc));
        GroupBlockOperands(psState, psBlock, nullptr);
    });
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    ASSERT_EQ(psPack->asArg[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
    ASSERT_EQ(psPack->asArg[1].uType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_NE(psPack->asArg[0].uNumber, sCalc.uNumber);
    const REGISTER_GROUP *psFirst = FindRegisterGroup(psState, psPack->asArg[0].uNumber);
    ASSERT_NE(psFirst, nullptr);
    ASSERT_NE(psFirst->psNext, nullptr);
    EXPECT_EQ(psFirst->psNext->uRegister, psPack->asArg[1].uNumber);
    ASSERT_NE(psSecondary->sCfg.psExit, nullptr);
    INST *psLast = GetLastInst(psSecondary->sCfg.psExit);
    ASSERT_NE(psLast, nullptr);
    EXPECT_EQ(psLast->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(EqualArgs(&psLast->asDest[0], &psPack->asArg[1]));
    EXPECT_EQ(psLast->asArg[0].uNumber, 0x12345678u);
    EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 2u);
}

/* Operand shapes through the passes that place operands, then one checker: four distinct
 * temporaries, one temporary four times, four constants, four elements of an array, a temporary
 * with a constant as a pair, four temporaries bound to consecutive inputs read in order and
 * reversed, two words of a constant buffer read out of order, an explicit buffer's packed words
 * read in order and reversed, another explicit buffer's base address read as a pair in order and
 * reversed, and a single constant source. After
 * group set-up, shared-register numbering and both source-bank passes every run of two or more
 * sources is one group in order (temporaries linked, shared registers consecutive and aligned,
 * array elements consecutive where a run reads an array), every source is legal in its slot by the
 * bank tables, no two in-register constants share a register, and the values are what they were. */
TEST_F(GroupSetupTest, EveryOperandShapeEndsGroupedAndLegal)
{
    ARG asTemps[4];
    uint32_t uArray = 0, uInputs = 0, auWords[2] = {QLU_UNDEF, QLU_UNDEF};
    uint32_t uPackedArray = QLU_UNDEF, auBase[2] = {QLU_UNDEF, QLU_UNDEF};
    std::vector<INST *> apsReaders;
    Do([&] {
        psState->sConstCalcProg.uInRegisterConstantLimit = 16;
        psState->sConstCalcProg.uSharedRegisterLimit = 16;
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 8);
        /* Four temporaries bound to consecutive input registers. */
        uInputs = GetNextTempRegisters(psState, 4);
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_VERTEX_INPUT,
                        0, 4, uInputs, QLU_UNDEF, QLU_UNDEF);
        /* Two words of a constant buffer the driver loads. */
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            GetOrAddBufferConstant(psState, 4 + uWord, INREGISTER_CONST_FORMAT_BUFFER_WORD, 0,
                                   QLU_UNDEF, QLU_UNDEF, 0, &auWords[uWord]);
        /* An explicit buffer's words 5 to 7 packed into an array, and another explicit buffer
         * read through its base address. */
        const uint32_t uPacked = UF_CONSTBUFFERID_EXPLICIT_FIRST + 1;
        CONST_RANGE *psRange = CreateConstRange(psState, CONST_RANGE_KIND_BUFFER, uPacked, 3);
        uPackedArray = psRange->uRegArrayIdx;
        for (uint32_t u = 0; u < 3; u++)
            FindArrayConstantReg(psState, 5 + u, INREGISTER_CONST_FORMAT_F32, uPacked,
                                 psState->apsVecArrayReg[uPackedArray]->uBaseReg + u, psRange);
        EXPLICIT_CONST_LAYOUT *psLayout =
            &psState->asExplicitConstLayout[uPacked - UF_CONSTBUFFERID_EXPLICIT_FIRST];
        psLayout->bPacked = 1;
        psLayout->uRegArray = uPackedArray;
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            psState->asConstantBuffer[UF_CONSTBUFFERID_EXPLICIT_FIRST].apsBaseConst[uWord] =
                GetOrAddBufferConstant(psState, uWord, INREGISTER_CONST_FORMAT_ADDRESS64,
                                       UF_CONSTBUFFERID_EXPLICIT_FIRST, QLU_UNDEF, QLU_UNDEF, 0,
                                       &auBase[uWord]);
        psState->asExplicitConstLayout[0].bHasBaseAddress = 1;
    });
    for (uint32_t u = 0; u < 4; u++) {
        asTemps[u] = Temp();
        PlaceCopy(asTemps[u], Reg(QLU_REGTYPE_IMMEDIATE, 0x3E000000u + (u << 21)));
    }
    auto fnPack = [&](std::vector<ARG> asSrcs) {
        INST *psPack = Place(IPCK);
        Do([&] {
            psPack->u.psPckTo->uChanCount = (uint32_t)asSrcs.size();
            psPack->u.psPckTo->eDestFormat = UF_PCK_FORMAT_U8888;
            SetArgumentCount(psState, psPack, (uint32_t)asSrcs.size());
            SetDest(psState, psPack, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
            for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
                SetSrcFromArg(psState, psPack, uSrc, &asSrcs[uSrc]);
        });
        apsReaders.push_back(psPack);
    };
    auto fnImm = [](uint32_t uValue) { return Reg(QLU_REGTYPE_IMMEDIATE, uValue); };
    auto fnElement = [&](uint32_t uOffset) {
        ARG sElement = Reg(QLU_REGTYPE_REGARRAY, uArray);
        sElement.uArrayOffset = uOffset;
        return sElement;
    };
    fnPack({asTemps[0], asTemps[1], asTemps[2], asTemps[3]});
    fnPack({asTemps[1], asTemps[1], asTemps[1], asTemps[1]});
    fnPack({fnImm(0x3E000000u), fnImm(0x3E800000u), fnImm(0x3F000000u), fnImm(0x3F400000u)});
    fnPack({fnElement(2), fnElement(3), fnElement(4), fnElement(5)});
    fnPack({asTemps[2], fnImm(0x3EC00000u)});
    auto fnTemp = [](uint32_t uTemp) { return Reg(QLU_REGTYPE_TEMP, uTemp); };
    fnPack({fnTemp(uInputs), fnTemp(uInputs + 1), fnTemp(uInputs + 2), fnTemp(uInputs + 3)});
    fnPack({fnTemp(uInputs + 3), fnTemp(uInputs + 2), fnTemp(uInputs + 1), fnTemp(uInputs)});
    fnPack({fnTemp(auWords[1]), fnTemp(auWords[0])});
    auto fnPackedWord = [&](uint32_t uOffset) {
        ARG sWord = Reg(QLU_REGTYPE_REGARRAY, uPackedArray);
        sWord.uArrayOffset = uOffset;
        return sWord;
    };
    fnPack({fnPackedWord(0), fnPackedWord(1), fnPackedWord(2)});
    fnPack({fnPackedWord(2), fnPackedWord(1)});
    fnPack({fnTemp(auBase[0]), fnTemp(auBase[1])});
    fnPack({fnTemp(auBase[1]), fnTemp(auBase[0])});
    INST *psAdd = Place(IFADD);
    Do([&] {
        SetDest(psState, psAdd, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
        SetSrcFromArg(psState, psAdd, 0, &asTemps[3]);
        SetSrc(psState, psAdd, 1, QLU_REGTYPE_IMMEDIATE, 0x12345678u);
    });
    apsReaders.push_back(psAdd);

    /* The driver loads the literals into their shared registers. */
    auto fnResults = [&]() {
        InstEvaluator sEval(psState);
        for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
             psConst != nullptr; psConst = psConst->psNext) {
            const FIXED_REG *psOut = psConst->psResult->psOutFixedReg;
            sEval.SetTemp(psOut->auVRegNum[0], psConst->uNum);
            sEval.Set(QLU_REGTYPE_SHARED, psOut->sPReg.uNumber, psConst->uNum);
        }
        /* The array's elements come from outside the block. */
        for (uint32_t u = 0; u < 8; u++)
            sEval.SetTemp(psState->apsVecArrayReg[uArray]->uBaseReg + u, 0x3F000000u + (u << 20));
        for (uint32_t u = 0; u < 4; u++)
            sEval.SetTemp(uInputs + u, 0x3E800000u + (u << 21));
        Do([&] { sEval.RunBlock(psBlock); });
        std::vector<uint32_t> au;
        for (INST *psReader : apsReaders)
            au.push_back(sEval.Temp(psReader->asDest[0].uNumber));
        return au;
    };
    std::vector<uint32_t> auBefore = fnResults();
    Do([&] {
        psState->psMainLastFragment = psFunc;
        SetupRegisterGroups(psState);
        AssignSharedRegisterNumbers(psState);
        FixConstantSourcesInProgram(psState);
        FixSourceBanksInProgram(psState);
    });
    EXPECT_EQ(fnResults(), auBefore) << Dump();

    ExpectRunsGroupedAndLegal();
    std::set<uint32_t> auNumbers;
    for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
         psConst != nullptr; psConst = psConst->psNext)
        EXPECT_TRUE(auNumbers.insert(psConst->psResult->psOutFixedReg->sPReg.uNumber).second);
    EXPECT_FALSE(auNumbers.empty());
}

/* Two packs of one block reading the same values as a group: the second reads the first's
 * copies while the values are unchanged, and makes its own once one of them is written. */
TEST_F(GroupSetupTest, CopiesOfAGroupAreReadAgainUntilAValueChanges)
{
    for (bool bRedefined : {false, true}) {
        SCOPED_TRACE(bRedefined ? "redefined" : "unchanged");
        ARG sA = Temp(), sB = Temp();
        CODEBLOCK *psCase = nullptr;
        Do([&] {
            if (psState->psRegisterGroups == nullptr)
                psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
            psCase = AllocateBlock(psState, &psFunc->sCfg);
        });
        INST *apsPacks[2] = {};
        for (uint32_t uPack = 0; uPack < 2; uPack++) {
            if (uPack == 1 && bRedefined) {
                INST *psWrite = Place(IMOV, psCase);
                Do([&] {
                    SetDestFromArg(psState, psWrite, 0, &sB);
                    SetSrc(psState, psWrite, 0, QLU_REGTYPE_IMMEDIATE, 7);
                });
            }
            apsPacks[uPack] = Place(IPCK, psCase);
            Do([&] {
                INST *psPack = apsPacks[uPack];
                psPack->u.psPckTo->uChanCount = 4;
                SetArgumentCount(psState, psPack, 4);
                SetDest(psState, psPack, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
                const ARG *apsSrc[4] = {&sA, &sA, &sB, &sB};
                for (uint32_t uSrc = 0; uSrc < 4; uSrc++)
                    SetSrcFromArg(psState, psPack, uSrc, apsSrc[uSrc]);
            });
        }
        Do([&] { GroupBlockOperands(psState, psCase, nullptr); });
        uint32_t uMoves = 0;
        for (INST *psPrev = GetPrevInst(apsPacks[1]); psPrev != apsPacks[0];
             psPrev = GetPrevInst(psPrev))
            uMoves += psPrev->eOpcode == IMOV && psPrev->asArg[0].uType == QLU_REGTYPE_TEMP;
        bool bSame = true;
        for (uint32_t uSrc = 0; uSrc < 4; uSrc++)
            bSame &= EqualArgs(&apsPacks[0]->asArg[uSrc], &apsPacks[1]->asArg[uSrc]);
        EXPECT_EQ(bSame, !bRedefined) << Dump();
        EXPECT_EQ(uMoves == 0, !bRedefined) << Dump();
        /* Whatever it reads, the second pack's sources are one group in order. */
        const REGISTER_GROUP *psNode = FindRegisterGroup(psState, apsPacks[1]->asArg[0].uNumber);
        ASSERT_NE(psNode, nullptr);
        for (uint32_t uSrc = 1; uSrc < 4; uSrc++) {
            psNode = psNode->psNext;
            ASSERT_NE(psNode, nullptr) << Dump();
            EXPECT_EQ(psNode->uRegister, apsPacks[1]->asArg[uSrc].uNumber) << Dump();
        }
    }
}

/* Where a blend's registers and constant colour let it stay one instruction for the blend
 * unit; a blend that cannot is written as arithmetic. */
struct BlendGroupCase {
    const char *pszName;
    int aiDest[2]; /* pixel-output register written at each position, -1: none */
    int aiRead[2]; /* pixel-output register read as the destination colour, -1: none */
    uint32_t uChanCount;
    bool bConst;        /* the blend reads a constant colour */
    bool bUniformConst; /* ... from uniform registers */
    bool bKept;
};

class BlendGroupTest : public GroupSetupTest, public ::testing::WithParamInterface<BlendGroupCase> {
protected:
    const uint32_t kRegs = 3;
    uint32_t uOutBase = 0, uInBase = 0;

    void Bind()
    {
        Do([&] {
            psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
            uOutBase = GetNextTempRegisters(psState, kRegs);
            uInBase = GetNextTempRegisters(psState, kRegs);
            FIXED_REG *psOut =
                AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                QLU_REGTYPE_PIXEL_OUTPUT, 0, kRegs, uOutBase, QLU_UNDEF, 0);
            FIXED_REG *psIn =
                AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                                QLU_REGTYPE_PIXEL_OUTPUT, 0, kRegs, uInBase, QLU_UNDEF, 0);
            MakeFixedRegGroups(psState, psOut, nullptr);
            MakeFixedRegGroups(psState, psIn, nullptr);
        });
    }

    INST *PlaceBlend(const BlendGroupCase &c, uint32_t uMode)
    {
        INST *psBlend = Place(IPSB_BLEND);
        Do([&] {
            uint32_t uDests = c.aiDest[1] >= 0 ? 2 : 1;
            SetDestCount(psState, psBlend, uDests);
            SetArgumentCount(psState, psBlend, 6);
            for (uint32_t u = 0; u < uDests; u++)
                SetDest(psState, psBlend, u, QLU_REGTYPE_TEMP, uOutBase + (uint32_t)c.aiDest[u]);
            for (uint32_t u = 0; u < 2; u++) {
                ARG sSrc = MakeNewTempArg(psState);
                SetSrcFromArg(psState, psBlend, u, &sSrc);
                ARG sConst =
                    c.bUniformConst ? MakeNewUniformTempArg(psState) : MakeNewTempArg(psState);
                if (c.bConst)
                    SetSrcFromArg(psState, psBlend, 2 + u, &sConst);
                else
                    SetSrcUnused(psState, psBlend, 2 + u);
                if (c.aiRead[u] >= 0)
                    SetSrc(psState, psBlend, 4 + u, QLU_REGTYPE_TEMP,
                           uInBase + (uint32_t)c.aiRead[u]);
                else
                    SetSrcUnused(psState, psBlend, 4 + u);
            }
            PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
            psParams->uMode = uMode;
            /* Four channels in one register are bytes, two a register halves. */
            psParams->ePOutFmt = c.uChanCount > 2 && uDests == 1 ? 3u : 1u;
            psParams->sBlend.uBlendMode = UNIFLEX_PIXEL_BLEND_MODE_HARDWARE;
            psParams->sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
            psParams->sBlend.sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 1};
            psParams->sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
            psParams->uChanCount = c.uChanCount;
        });
        return psBlend;
    }

    size_t CountOpcode(uint32_t eOpcode)
    {
        size_t uCount = 0;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            uCount += psInst->eOpcode == eOpcode;
        return uCount;
    }
};

TEST_P(BlendGroupTest, StaysOneInstructionOnlyWhereTheBlendUnitCanRunIt)
{
    const BlendGroupCase &c = GetParam();
    Bind();
    INST *psBlend = PlaceBlend(c, PSB_BLEND_MODE_SIMPLE);
    Do([&] { GroupBlockOperands(psState, psBlock, nullptr); });
    ASSERT_EQ(CountOpcode(IPSB_BLEND), c.bKept ? 1u : 0u) << Dump();
    if (c.bKept) {
        /* The source colour pair is one group. */
        const REGISTER_GROUP *psFirst = FindRegisterGroup(psState, psBlend->asArg[0].uNumber);
        ASSERT_NE(psFirst, nullptr);
        ASSERT_NE(psFirst->psNext, nullptr);
        EXPECT_EQ(psFirst->psNext->uRegister, psBlend->asArg[1].uNumber);
        return;
    }
    /* The arithmetic writes what the blend wrote. */
    for (int iDest : c.aiDest) {
        if (iDest < 0)
            continue;
        bool bWritten = false;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                bWritten |= psInst->asDest[uDest].uType == QLU_REGTYPE_TEMP &&
                            psInst->asDest[uDest].uNumber == uOutBase + (uint32_t)iDest;
        EXPECT_TRUE(bWritten) << iDest << "\n" << Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlendGroupTest,
    ::testing::Values(
        BlendGroupCase{"pair_read_and_written", {0, 1}, {0, 1}, 4, false, false, true},
        BlendGroupCase{
            "odd_first_register_four_channels", {1, -1}, {1, -1}, 4, false, false, false},
        BlendGroupCase{"odd_first_register_two_channels", {1, -1}, {1, -1}, 2, false, false, true},
        BlendGroupCase{"reads_another_register", {0, -1}, {1, -1}, 2, false, false, false},
        BlendGroupCase{"registers_not_consecutive", {0, 2}, {0, 2}, 4, false, false, false},
        BlendGroupCase{"nothing_read", {0, 1}, {-1, -1}, 4, false, false, true},
        BlendGroupCase{"uniform_constant_colour", {0, 1}, {0, 1}, 4, true, true, true},
        BlendGroupCase{"per_instance_constant_colour", {0, 1}, {0, 1}, 4, true, false, false}),
    [](const ::testing::TestParamInfo<BlendGroupCase> &s) { return std::string(s.param.pszName); });

TEST_F(BlendGroupTest, ABlendOfAnotherModeCannotBeExpanded)
{
    Bind();
    const BlendGroupCase c{"", {0, -1}, {1, -1}, 2, false, false, false};
    PlaceBlend(c, 2);
    ExpectInternalError([&] { GroupBlockOperands(psState, psBlock, nullptr); },
                        "a blend to expand of mode 1 or 3");
}

/* A constant colour whose second register only is read still names a first one: beside a value
 * the secondary program computes, a new shared register. */
TEST_F(BlendGroupTest, AConstantPairGetsTheRegisterBeforeItsSecond)
{
    Bind();
    const BlendGroupCase c{"", {0, 1}, {0, 1}, 4, true, true, true};
    ARG sCalc{};
    Do([&] {
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        psState->sConstCalcProg.uInRegisterConstantLimit = 8;
        psState->sConstCalcProg.uSharedRegisterLimit = 8;
        FUNC *psSecondary = AllocFunction(psState, nullptr);
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psState->psSecAttrProg = psSecondary;
        CODEBLOCK *psSecBlock = AllocateBlock(psState, &psSecondary->sCfg);
        /* A result of the secondary program, handed over in a shared register. */
        sCalc = Reg(QLU_REGTYPE_TEMP, AddConstCalcResultTemp(psState));
        ARG sImm = Reg(QLU_REGTYPE_IMMEDIATE, 0x3C003C00u);
        EmitInst1Src(psState, psSecBlock, nullptr, nullptr, IMOV, &sCalc, &sImm);
    });
    INST *psCalcBlend = PlaceBlend(c, PSB_BLEND_MODE_SIMPLE);
    Do([&] {
        SetSrcUnused(psState, psCalcBlend, 2);
        SetSrcFromArg(psState, psCalcBlend, 3, &sCalc);
        GroupBlockOperands(psState, psBlock, nullptr);
    });
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    ASSERT_EQ(CountOpcode(IPSB_BLEND), 1u) << Dump();
    const ARG *psFirst = &psCalcBlend->asArg[2];
    ASSERT_EQ(psFirst->uType, (uint32_t)QLU_REGTYPE_TEMP) << Dump();
    EXPECT_NE(psFirst->uNumber, sCalc.uNumber);
    const REGISTER_GROUP *psNode = FindRegisterGroup(psState, psFirst->uNumber);
    ASSERT_NE(psNode, nullptr);
    ASSERT_NE(psNode->psNext, nullptr);
    EXPECT_EQ(psNode->psNext->uRegister, sCalc.uNumber);
    /* The new register is one of the secondary program's results: bound to a shared register. */
    ASSERT_NE(psNode->psFixedReg, nullptr);
    EXPECT_EQ(psNode->psFixedReg->sPReg.uType, (uint32_t)QLU_REGTYPE_SHARED);
}

} // namespace
