/*
 * Constant packing on small programs of constant loads: each program is run
 * before and after the pass against the same buffer contents, with the shared
 * registers holding what the driver would load and memory holding each buffer
 * as the pass laid it out. The program is printed when a check fails. The loads
 * packing leaves in memory then meet the pass that repeats them near far readers.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <vector>

#include "case_name.h"
#include "cfg/cfg.h"
#include "inst_eval.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "ir_fixture.h"
#include "opt/constrepeat.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "pool.h"

namespace {

const std::map<uint32_t, const char *> &OpcodeNames()
{
    static const std::map<uint32_t, const char *> sNames = {
#define QLU_OPCODE(name, number, ...) {number, #name},
#include "ir/iopcodes.def"
#undef QLU_OPCODE
    };
    return sNames;
}

/* Where buffer B lives in the memory image. */
uint64_t BufferAddress(uint32_t uBuffer)
{
    return 0x100000000ull + 0x10000ull * uBuffer;
}

uint32_t Word(uint32_t uBuffer, uint32_t uDword)
{
    return 1000 * (uBuffer + 1) + uDword;
}

class ConstPackTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->psMainFirstFragment = psFunc;
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            psFunc->sCfg.psEntry = psBlock;
            psState->sConstCalcProg.uInRegisterConstantLimit = 64;
            psState->sConstCalcProg.uSharedRegisterLimit = 128;
            /* These cases count the shared registers loads take; the scratch
             * constants a spilling compile gets have cases of their own. */
            psState->uCompilerFlags2 |= UF2_NEVER_SPILL;
            for (UNIFLEX_CONST_BUFF_DESC &sDesc : f.params.asConstBuffDesc)
                sDesc.uSizeInDwords = UF_CONST_BUFF_SIZE_UNKNOWN;
        });
    }

    std::string Program() const
    {
        std::ostringstream sText;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            auto sName = OpcodeNames().find(psInst->eOpcode);
            sText << (sName != OpcodeNames().end() ? sName->second : "?");
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                sText << " " << psInst->asDest[uDest].uType << ":" << psInst->asDest[uDest].uNumber;
            sText << " <-";
            for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
                sText << " " << psInst->asArg[uArg].uType << ":" << psInst->asArg[uArg].uNumber
                      << "[" << psInst->asArg[uArg].uArrayOffset << "]";
            sText << "\n";
        }
        return sText.str();
    }

    uint32_t Count(uint32_t eOpcode) const
    {
        uint32_t uCount = 0;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            uCount += psInst->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }

    /* Declares explicit register ranges {start, count} of a buffer. */
    void Ranges(uint32_t uBuffer, std::vector<UNIFLEX_CONST_RANGE> asRanges)
    {
        Do([&] {
            CONSTANT_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
            psBuffer->psStaticRanges = (UNIFLEX_CONST_RANGE *)PoolAlloc(
                psState, (uint32_t)(asRanges.size() * sizeof(UNIFLEX_CONST_RANGE)));
            for (size_t uIdx = 0; uIdx < asRanges.size(); uIdx++)
                psBuffer->psStaticRanges[uIdx] = asRanges[uIdx];
            psBuffer->uStaticRangeCount = (uint32_t)asRanges.size();
        });
    }

    /* A load of dword uStatic of buffer uBuffer, plus the dynamic index x uStride bytes,
     * whose result is a program output; returns the output's number. */
    uint32_t Load(uint32_t uBuffer, uint32_t uStatic, const ARG *psDyn = nullptr,
                  uint32_t uStride = QLU_UNDEF)
    {
        uint32_t uDest = QLU_UNDEF;
        Do([&] {
            ARG sDest = MakeNewTempArg(psState);
            ARG sBuffer = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uBuffer);
            ARG sStatic = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStatic);
            ARG sNone = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
            INST *psLoad = EmitInst3Src(psState, psBlock, nullptr, nullptr, ILOADCONST, &sDest,
                                        &sBuffer, &sStatic, psDyn != nullptr ? psDyn : &sNone);
            psLoad->u.psLoadConst->eFormat = 0;
            psLoad->u.psLoadConst->uStride = uStride;
            psLoad->u.psLoadConst->uBuffer = 0;
            psLoad->u.psLoadConst->uOffset = uStatic;
            uDest = MakeFixedOutput(sDest);
        });
        return uDest;
    }

    uint32_t MakeFixedOutput(const ARG &sTemp)
    {
        FIXED_REG *psOut = AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                       QLU_REGTYPE_OUTPUT, (uint32_t)apsOutputs.size(), 1);
        psOut->uVRegType = QLU_REGTYPE_TEMP;
        psOut->auVRegNum[0] = sTemp.uNumber;
        UseDefAddFixedRegUse(psState, psOut, 0);
        apsOutputs.push_back(psOut);
        return (uint32_t)apsOutputs.size() - 1;
    }

    ARG Index()
    {
        ARG sIndex;
        Do([&] { sIndex = MakeNewTempArg(psState); });
        return sIndex;
    }

    /* What the driver loads into each shared register the pass made. */
    void LoadSharedRegisters(InstEvaluator &sEval)
    {
        for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
             psConst != nullptr; psConst = psConst->psNext) {
            ASSERT_NE(psConst->psResult, nullptr);
            const FIXED_REG *psFixed = psConst->psResult->psInFixedReg;
            ASSERT_NE(psFixed, nullptr);
            uint32_t uValue = 0;
            switch (psConst->eFormat) {
            case INREGISTER_CONST_FORMAT_F32:
                uValue = Word(psConst->uSrcBuffer, psConst->uNum);
                break;
            case INREGISTER_CONST_FORMAT_STATIC:
                uValue = psConst->uNum;
                break;
            case INREGISTER_CONST_FORMAT_ADDRESS64:
                uValue = (uint32_t)(BufferAddress(psConst->uSrcBuffer) >> (32 * psConst->uNum));
                break;
            case INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE:
                uValue = 4 * auSizeInDwords[psConst->uSrcBuffer];
                break;
            default:
                FAIL() << "a constant of format " << psConst->eFormat;
            }
            sEval.SetTemp(psFixed->auVRegNum[0], uValue);
        }
    }

    /* Each buffer in memory as the pass laid it out: remapped buffers hold their
     * used runs back to back, the others their words in place. */
    void LoadMemory(InstEvaluator &sEval)
    {
        for (uint32_t uBuffer = 0; uBuffer < UF_CONSTBUFFERID_COUNT; uBuffer++) {
            const CONST_USED_RANGE_LIST *psUsed =
                &psState->asConstantBuffer[uBuffer].sUsedRangeList;
            uint64_t uAddress = BufferAddress(uBuffer);
            if (psUsed->uCount != 0) {
                for (uint32_t uEntry = 0; uEntry < psUsed->uCount; uEntry++)
                    for (uint32_t uDword = 0; uDword < psUsed->asEntries[uEntry].uCount;
                         uDword++, uAddress += 4)
                        sEval.memory[uAddress] =
                            Word(uBuffer, psUsed->asEntries[uEntry].uStart + uDword);
            } else {
                for (uint32_t uDword = 0; uDword < 256; uDword++)
                    sEval.memory[uAddress + 4 * uDword] = Word(uBuffer, uDword);
            }
        }
    }

    /* Runs the block with the index temporary set; the values of the given outputs. */
    std::vector<uint32_t> Run(const std::vector<uint32_t> &auOutputs, const ARG *psIndex = nullptr,
                              uint32_t uIndex = 0)
    {
        InstEvaluator sEval(psState);
        LoadSharedRegisters(sEval);
        LoadMemory(sEval);
        if (psIndex != nullptr)
            sEval.SetTemp(psIndex->uNumber, uIndex);
        std::vector<uint32_t> auValues;
        try {
            sEval.RunBlock(psBlock);
            for (uint32_t uOutput : auOutputs)
                auValues.push_back(sEval.Temp(apsOutputs[uOutput]->auVRegNum[0]));
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Program();
        }
        return auValues;
    }

    void Pack()
    {
        Do([&] { PackConstants(psState); });
    }

    uint32_t SharedCount() const { return psState->sConstCalcProg.uConstSharedRegCount; }

    uint32_t auSizeInDwords[UF_CONSTBUFFERID_COUNT] = {};
    std::vector<FIXED_REG *> apsOutputs;
};

TEST_F(ConstPackTest, StaticLoadsShareOneConstantAndReadTheirWords)
{
    uint32_t uA = Load(2, 5), uB = Load(2, 5), uC = Load(2, 7), uD = Load(3, 0, nullptr);
    Pack();
    EXPECT_EQ(Count(ILOADCONST), 0u) << Program();
    EXPECT_EQ(Count(ILD), 0u) << Program();
    EXPECT_EQ(SharedCount(), 3u) << "one constant for both loads of 2.5; the bases are dropped";
    EXPECT_EQ(Run({uA, uB, uC, uD}),
              (std::vector<uint32_t>{Word(2, 5), Word(2, 5), Word(2, 7), Word(3, 0)}))
        << Program();
    EXPECT_EQ(psState->asConstantBuffer[2].apsBaseConst[0], nullptr);
}

/* Loads of words that agree in their buffer or in their static offset but not in both: each word
 * is one constant, read by all its loads and by no other. */
struct SHARED_WORD_CASE {
    const char *pszName;
    std::vector<std::pair<uint32_t, uint32_t>> asLoads; /* buffer, static dword */
    uint32_t uWords;
};

const SHARED_WORD_CASE g_asSharedWordCases[] = {
    {"one offset in two buffers, each read twice", {{2, 5}, {3, 5}, {2, 5}, {3, 5}}, 2},
    {"one offset in three buffers, the first read again last", {{1, 0}, {2, 0}, {3, 0}, {1, 0}}, 3},
    {"words read again after others", {{2, 7}, {2, 3}, {2, 7}, {2, 3}, {2, 1}}, 3},
    /* 196613 is 0x30005: a key of the buffer ORed above a 16-bit offset would take 1.196613
     * for 3.5 */
    {"an offset past 16 bits and a small one of another buffer",
     {{1, 196613}, {3, 5}, {1, 196613}},
     2},
};

class ConstPackSharedWordTest : public ConstPackTest,
                                public ::testing::WithParamInterface<SHARED_WORD_CASE> {};

TEST_P(ConstPackSharedWordTest, EachWordIsOneConstantReadOnlyByItsLoads)
{
    const SHARED_WORD_CASE &sCase = GetParam();
    std::vector<uint32_t> auOutputs, auExpected;
    for (const auto &sLoad : sCase.asLoads) {
        auOutputs.push_back(Load(sLoad.first, sLoad.second));
        auExpected.push_back(Word(sLoad.first, sLoad.second));
    }
    Pack();
    EXPECT_EQ(Count(ILD), 0u) << Program();
    EXPECT_EQ(SharedCount(), sCase.uWords) << Program();
    EXPECT_EQ(Run(auOutputs), auExpected) << Program();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstPackSharedWordTest, ::testing::ValuesIn(g_asSharedWordCases),
                         CaseName());

/* Spill code made during allocation addresses the scratch area through three
 * constants, which must have their shared registers before numbering. */
struct SCRATCH_CASE {
    const char *pszName;
    bool bNeverSpill;
    uint32_t uScratchDwords, uLimit;
    bool bMade;
};

const SCRATCH_CASE g_asScratchCases[] = {
    {"may spill", false, 0, 64, true},
    {"never spills", true, 0, 64, false},
    {"never spills but has arrays in scratch", true, 8, 64, true},
    {"no room under the limit", false, 0, 2, false},
};

class ConstPackScratchTest : public ConstPackTest,
                             public ::testing::WithParamInterface<SCRATCH_CASE> {};

TEST_P(ConstPackScratchTest, ScratchConstantsAreMadeWhenTheCompileMaySpill)
{
    const SCRATCH_CASE &c = GetParam();
    Do([&] {
        if (!c.bNeverSpill)
            psState->uCompilerFlags2 &= ~UF2_NEVER_SPILL;
        psState->uPrivateScratchAreaSizeInDwords = c.uScratchDwords;
        psState->sConstCalcProg.uInRegisterConstantLimit = c.uLimit;
    });
    Pack();
    if (!c.bMade) {
        EXPECT_EQ(psState->psPrivateScratchBase, nullptr);
        EXPECT_EQ(psState->psPerCoreScratchAreaSizeInBytes, nullptr);
        EXPECT_EQ(SharedCount(), 0u);
        return;
    }
    ASSERT_NE(psState->psPrivateScratchBase, nullptr);
    ASSERT_EQ(psState->psPerCoreScratchAreaSizeInBytes, &psState->psPrivateScratchBase[2]);
    EXPECT_EQ(SharedCount(), 3u);
    /* Each argument names the temporary of the constant the driver loads. */
    const uint32_t auNum[] = {SCRATCH_CONST_PRIVATE_BASE_LOW, SCRATCH_CONST_PRIVATE_BASE_HIGH,
                              SCRATCH_CONST_PRIVATE_PER_CORE_SIZE};
    const uint32_t aeFormat[] = {INREGISTER_CONST_FORMAT_SCRATCH_BASE,
                                 INREGISTER_CONST_FORMAT_SCRATCH_BASE,
                                 INREGISTER_CONST_FORMAT_SCRATCH_SIZE};
    const IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
    for (uint32_t u = 0; u < 3; u++, psConst = psConst->psNext) {
        ASSERT_NE(psConst, nullptr);
        EXPECT_EQ(psConst->uSrcBuffer, QLU_CONSTBUFFERID_SCRATCH);
        EXPECT_EQ(psConst->uNum, auNum[u]);
        EXPECT_EQ(psConst->eFormat, aeFormat[u]);
        const ARG &sArg = psState->psPrivateScratchBase[u];
        EXPECT_EQ(sArg.uType, (uint32_t)QLU_REGTYPE_TEMP);
        EXPECT_EQ(sArg.uNumber, psConst->psResult->psInFixedReg->auVRegNum[0]);
    }
    EXPECT_EQ(psConst, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstPackScratchTest, ::testing::ValuesIn(g_asScratchCases),
                         CaseName());

TEST_F(ConstPackTest, KnownIndexFoldsAndPastTheEndReadsZero)
{
    f.params.asConstBuffDesc[4].uSizeInDwords = 16;
    ARG sThree;
    Do([&] { sThree = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 3); });
    uint32_t uFolded = Load(4, 1, &sThree, 16);
    uint32_t uPast = Load(4, 16);
    uint32_t uLast = Load(4, 15);
    Pack();
    EXPECT_EQ(Run({uFolded, uPast, uLast}), (std::vector<uint32_t>{Word(4, 13), 0, Word(4, 15)}))
        << Program();
}

/* Register grouping runs between packing and shared-register numbering and must still tell the
 * driver's constants from the secondary program's results: the two are numbered apart, so a
 * group must not join them (an address whose low word became a calculated result while its
 * high word stayed a buffer word). */
TEST_F(ConstPackTest, GroupsAfterPackingKeepDriverLoadedAndCalculatedResultsApart)
{
    Load(2, 5);
    Load(2, 6);
    Pack();
    std::vector<uint32_t> auConst;
    for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
         psConst != nullptr; psConst = psConst->psNext)
        auConst.push_back(psConst->psResult->psOutFixedReg->auVRegNum[0]);
    ASSERT_EQ(auConst.size(), 2u) << Program();
    uint32_t uCalc = 0;
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
             psConst != nullptr; psConst = psConst->psNext)
            AddFixedRegGroups(psState, psConst->psResult->psOutFixedReg);
        uCalc = AddConstCalcResultTemp(psState);
    });
    auto Consecutive = [&](uint32_t uA, uint32_t uB) {
        ARG sA, sB;
        InitArg(&sA);
        InitArg(&sB);
        sA.uType = sB.uType = QLU_REGTYPE_TEMP;
        sA.uNumber = uA;
        sB.uNumber = uB;
        bool bConsecutive = false;
        Do([&] { bConsecutive = RegistersAreConsecutive(psState, &sA, &sB, 1); });
        return bConsecutive;
    };
    EXPECT_TRUE(Consecutive(auConst[0], auConst[1])) << "two words of one buffer";
    EXPECT_FALSE(Consecutive(uCalc, auConst[1])) << "a calculated result, then a buffer word";
    EXPECT_FALSE(Consecutive(auConst[0], uCalc)) << "a buffer word, then a calculated result";
}

TEST_F(ConstPackTest, OverBudgetLoadsReadTheRemappedBufferFromMemory)
{
    Do([&] { psState->sConstCalcProg.uInRegisterConstantLimit = 3; });
    /* two uses of word 9 come first; word 4 and word 6 do not fit */
    uint32_t uA = Load(1, 4), uB = Load(1, 9), uC = Load(1, 9), uD = Load(1, 6);
    Pack();
    EXPECT_EQ(Count(ILD), 2u) << Program();
    EXPECT_LE(SharedCount(), 3u);
    EXPECT_EQ(Run({uA, uB, uC, uD}),
              (std::vector<uint32_t>{Word(1, 4), Word(1, 9), Word(1, 9), Word(1, 6)}))
        << Program();
}

TEST_F(ConstPackTest, NeverSpillRefusesAMemoryLoad)
{
    Do([&] {
        psState->sConstCalcProg.uInRegisterConstantLimit = 0;
        psState->uCompilerFlags2 |= UF2_NEVER_SPILL_CONSTANT_BUFFERS;
    });
    Load(1, 4);
    f.alloc.printed.clear();
    EXPECT_EQ(f.Run([&] { PackConstants(psState); }), UF_ERR_INVALID_PROG);
    EXPECT_NE(f.alloc.printed.find("This program isn't allowed to load constants from memory"),
              std::string::npos)
        << f.alloc.printed;
}

/* Each explicit buffer's loads are rewritten in turn: those of the first buffer are gone by the
 * time the second one's are looked for. */
TEST_F(ConstPackTest, LoadsOfSeveralExplicitBuffersAreEachRewritten)
{
    const uint32_t uFirst = UF_CONSTBUFFERID_EXPLICIT_FIRST, uSecond = uFirst + 1;
    uint32_t uA = Load(uFirst, 2), uB = Load(uSecond, 3), uC = Load(uFirst, 4);
    Pack();
    EXPECT_EQ(Count(ILOADCONST), 0u) << Program();
    EXPECT_EQ(Run({uA, uB, uC}),
              (std::vector<uint32_t>{Word(uFirst, 2), Word(uSecond, 3), Word(uFirst, 4)}))
        << Program();
    /* Each buffer's layout names the array its words from the first read on went to. */
    const uint32_t auFirstDword[] = {2, 3};
    for (uint32_t uLayout = 0; uLayout < 2; uLayout++) {
        const EXPLICIT_CONST_LAYOUT &sLayout = psState->asExplicitConstLayout[uLayout];
        ASSERT_EQ(sLayout.bPacked, 1u) << "layout " << uLayout;
        EXPECT_EQ(sLayout.uFirstDword, auFirstDword[uLayout]);
        EXPECT_EQ(sLayout.bHasBaseAddress, 0u);
        ASSERT_LT(sLayout.uRegArray, psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[sLayout.uRegArray];
        ASSERT_NE(psArray, nullptr);
        EXPECT_EQ(psArray->uNumRegs, uLayout == 0 ? 3u : 1u);
    }
    EXPECT_EQ(psState->asExplicitConstLayout[2].bPacked, 0u);
}

/* Buffers 2 to 5 are an array of blocks that a run-time index selects among;
 * buffer 2 is also read on its own, at the same word. */
TEST_F(ConstPackTest, ABufferOfARunTimeSelectedArrayIsAlsoReadOnItsOwn)
{
    static const UNIFLEX_RANGE asArrays[] = {{2, 6}};
    f.params.uConstRangeCount = 1;
    f.params.psConstRanges = asArrays;
    for (uint32_t uBuffer = 2; uBuffer < 6; uBuffer++)
        Ranges(uBuffer, {{0, 8}});
    ARG sSelect = Index();
    uint32_t uSelected = QLU_UNDEF;
    Do([&] {
        psState->uCompilerFlags |= UF_GLSL;
        ARG sDest = MakeNewTempArg(psState);
        ARG sStatic = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
        ARG sNone = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        INST *psLoad = EmitInst3Src(psState, psBlock, nullptr, nullptr, ILOADCONST, &sDest,
                                    &sSelect, &sStatic, &sNone);
        psLoad->u.psLoadConst->eFormat = 0;
        psLoad->u.psLoadConst->uStride = QLU_UNDEF;
        psLoad->u.psLoadConst->uBuffer = 2; /* the array's first buffer */
        psLoad->u.psLoadConst->uOffset = 1;
        uSelected = MakeFixedOutput(sDest);
    });
    uint32_t uOwn = Load(2, 1);
    Pack();
    EXPECT_EQ(Count(ILOADCONST), 0u) << Program();
    for (uint32_t uIndex = 0; uIndex < 4; uIndex++)
        EXPECT_EQ(Run({uSelected, uOwn}, &sSelect, uIndex),
                  (std::vector<uint32_t>{Word(2 + uIndex, 1), Word(2, 1)}))
            << "index " << uIndex << "\n"
            << Program();
}

/* A dynamically indexed range of buffer 5 (registers 8 to 15), read at every index. */
struct INDEXED_CASE {
    const char *pszName;
    uint32_t uFlags;
    uint32_t uFlags3;
    uint32_t uSizeInDwords; /* UF_CONST_BUFF_SIZE_UNKNOWN: from the size constant */
    uint32_t uDriverSize;   /* the size the driver loads, in dwords */
};

class ConstPackIndexedTest : public ConstPackTest,
                             public ::testing::WithParamInterface<INDEXED_CASE> {};

const INDEXED_CASE g_asIndexedCases[] = {
    {"unchecked", 0, 0, UF_CONST_BUFF_SIZE_UNKNOWN, 0},
    {"clamped to the static size", UF_ENABLERANGECHECK, 0, 12, 0},
    {"zero past the static size", UF_ENABLERANGECHECK, UF3_RANGE_CHECK_OOB_IS_ZERO, 12, 0},
    {"clamped to the driver's size", UF_ENABLERANGECHECK, 0, UF_CONST_BUFF_SIZE_UNKNOWN, 11},
    {"zero past the driver's size", UF_ENABLERANGECHECK, UF3_RANGE_CHECK_OOB_IS_ZERO,
     UF_CONST_BUFF_SIZE_UNKNOWN, 11},
    {"buffer smaller than the range", UF_ENABLERANGECHECK, 0, UF_CONST_BUFF_SIZE_UNKNOWN, 4},
};

TEST_P(ConstPackIndexedTest, ReadsOfAPackedRangeStayInTheBuffer)
{
    const INDEXED_CASE &sCase = GetParam();
    {
        Ranges(5, {{8, 8}});
        Do([&] {
            psState->uCompilerFlags = sCase.uFlags;
            psState->uCompilerFlags3 = sCase.uFlags3;
        });
        f.params.asConstBuffDesc[5].uSizeInDwords = sCase.uSizeInDwords;
        auSizeInDwords[5] = sCase.uDriverSize;
        ARG sIndex = Index();
        uint32_t uValue = Load(5, 9, &sIndex, 4);
        Pack();
        EXPECT_EQ(Count(ILD), 0u) << Program();
        uint32_t uSize = sCase.uSizeInDwords != UF_CONST_BUFF_SIZE_UNKNOWN ? sCase.uSizeInDwords
                                                                           : sCase.uDriverSize;
        bool bChecked = sCase.uFlags != 0;
        bool bZero = sCase.uFlags3 != 0;
        for (uint32_t uIndex : {0u, 2u, 3u, 6u, 7u, 100u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
            /* the element read: the index plus the load's own offset, in 32 bits */
            uint32_t uElement = uIndex + 1;
            if (!bChecked && uElement > 7)
                continue; /* unchecked reads past the range are the program's own fault */
            uint32_t uValid = 8;
            if (bChecked)
                uValid = uSize > 8 ? std::min<uint32_t>(8, uSize - 8) : 0;
            uint32_t uExpected;
            if (uElement < uValid)
                uExpected = Word(5, 8 + uElement);
            else if (bZero)
                uExpected = 0;
            else
                uExpected = Word(5, 8 + (uValid != 0 ? uValid - 1 : 0));
            std::vector<uint32_t> auGot = Run({uValue}, &sIndex, uIndex);
            ASSERT_EQ(auGot.size(), 1u);
            EXPECT_EQ(auGot[0], uExpected) << "index " << uIndex << "\n" << Program();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstPackIndexedTest, ::testing::ValuesIn(g_asIndexedCases),
                         [](const ::testing::TestParamInfo<INDEXED_CASE> &sInfo) {
                             std::string sName;
                             for (const char *pc = sInfo.param.pszName; *pc != 0; pc++)
                                 if (std::isalnum((unsigned char)*pc))
                                     sName += *pc;
                             return sName;
                         });

class ConstPackSparseTest : public ConstPackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConstPackSparseTest, NoRemapRangeStaysInMemoryOnlyWhenCalculationsAreExtracted)
{
    bool bExtract = GetParam();
    {
        f.params.asConstBuffDesc[6].bNoRemap = 1;
        Ranges(6, {{0, 64}});
        Do([&] {
            psState->sConstCalcProg.uInRegisterConstantLimit = 80;
            psState->uCompilerFlags = bExtract ? (uint32_t)UF_EXTRACTCONSTANTCALCS : 0u;
        });
        std::vector<uint32_t> auDests;
        for (uint32_t uDword : {1u, 10u, 20u, 30u, 63u})
            auDests.push_back(Load(6, uDword));
        Pack();
        EXPECT_EQ(Count(ILD), bExtract ? 5u : 0u) << Program();
        EXPECT_EQ(Run(auDests), (std::vector<uint32_t>{Word(6, 1), Word(6, 10), Word(6, 20),
                                                       Word(6, 30), Word(6, 63)}))
            << Program();
    }
}

INSTANTIATE_TEST_SUITE_P(Extracting, ConstPackSparseTest, ::testing::Bool());

/*
 * Repeated loads: packing has room for the buffer's address alone, so each word is a memory
 * load, and the readers come after fillers that set the distance from one reader to the next.
 */
class ConstRepeatTest : public ConstPackTest {
protected:
    void SetUp() override
    {
        ConstPackTest::SetUp();
        Do([&] { psState->sConstCalcProg.uInRegisterConstantLimit = 2; });
    }

    /* A load of the word that only the readers read. */
    ARG Value(uint32_t uBuffer, uint32_t uStatic)
    {
        ARG sDest;
        Do([&] {
            sDest = MakeNewTempArg(psState);
            ARG sBuffer = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uBuffer);
            ARG sStatic = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStatic);
            ARG sNone = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
            INST *psLoad = EmitInst3Src(psState, psBlock, nullptr, nullptr, ILOADCONST, &sDest,
                                        &sBuffer, &sStatic, &sNone);
            psLoad->u.psLoadConst->eFormat = 0;
            psLoad->u.psLoadConst->uStride = QLU_UNDEF;
            psLoad->u.psLoadConst->uBuffer = 0;
            psLoad->u.psLoadConst->uOffset = uStatic;
        });
        return sDest;
    }

    /* uCount instructions that read no load. */
    void Fill(uint32_t uCount, CODEBLOCK *psTo = nullptr)
    {
        Do([&] {
            for (uint32_t u = 0; u < uCount; u++) {
                ARG sDest = MakeNewTempArg(psState);
                ARG sValue = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, u);
                EmitInst1Src(psState, psTo != nullptr ? psTo : psBlock, nullptr, nullptr, IMOV,
                             &sDest, &sValue);
            }
        });
    }

    /* value + 1, or value + value, as a program output. */
    INST *Read(const ARG &sValue, bool bTwice = false, CODEBLOCK *psTo = nullptr)
    {
        INST *psRead = nullptr;
        Do([&] {
            ARG sDest = MakeNewTempArg(psState);
            ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
            psRead = EmitInst2Src(psState, psTo != nullptr ? psTo : psBlock, nullptr, nullptr,
                                  IIADD32, &sDest, &sValue, bTwice ? &sValue : &sOne);
            MakeFixedOutput(sDest);
        });
        return psRead;
    }

    std::vector<uint32_t> Outputs(const std::vector<CODEBLOCK *> &apsBlocks)
    {
        InstEvaluator sEval(psState);
        LoadSharedRegisters(sEval);
        LoadMemory(sEval);
        std::vector<uint32_t> auValues;
        try {
            for (CODEBLOCK *psEach : apsBlocks)
                sEval.RunBlock(psEach);
            for (const FIXED_REG *psOut : apsOutputs)
                auValues.push_back(sEval.Temp(psOut->auVRegNum[0]));
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
        return auValues;
    }

    /* Packs, repeats, and checks that the outputs did not change; whether loads were made. */
    bool PackAndRepeat(const std::vector<CODEBLOCK *> &apsBlocks = {})
    {
        std::vector<CODEBLOCK *> apsRun = apsBlocks;
        if (apsRun.empty())
            apsRun.push_back(psBlock);
        Pack();
        std::vector<uint32_t> auBefore = Outputs(apsRun);
        bool bChanged = false;
        Do([&] { bChanged = RepeatFarConstantLoads(psState); });
        EXPECT_EQ(Outputs(apsRun), auBefore) << Dump();
        return bChanged;
    }

    /* The instruction that writes the register psRead's first source names. */
    static const INST *Source(const INST *psRead)
    {
        for (const INST *psInst = GetFirstInst(psRead->psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst))
            if (psInst->uDestCount != 0 && EqualArgs(&psInst->asDest[0], &psRead->asArg[0]))
                return psInst;
        return nullptr;
    }
};

/* Readers after gaps of fillers: the load each reads, as 0 for the first and n for the n-th
 * repeat. */
struct REPEAT_CASE {
    const char *pszName;
    std::vector<uint32_t> auGaps; /* fillers before each reader */
    std::vector<uint32_t> auLoad; /* the load each reader reads */
};

const REPEAT_CASE g_asRepeatCases[] = {
    {"a reader at the window's edge shares", {CONST_REPEAT_WINDOW - 1}, {0}},
    {"a reader past the window has its own", {0, CONST_REPEAT_WINDOW}, {0, 1}},
    {"near readers in a chain share although the chain is long",
     {10, CONST_REPEAT_WINDOW - 1, CONST_REPEAT_WINDOW - 1, CONST_REPEAT_WINDOW - 1},
     {0, 0, 0, 0}},
    {"readers near a far one share its repeat",
     {0, CONST_REPEAT_WINDOW, 3, 2 * CONST_REPEAT_WINDOW, 0},
     {0, 1, 1, 2, 2}},
};

class ConstRepeatCaseTest : public ConstRepeatTest,
                            public ::testing::WithParamInterface<REPEAT_CASE> {};

TEST_P(ConstRepeatCaseTest, EachReaderReadsTheNearestLoad)
{
    const REPEAT_CASE &sCase = GetParam();
    ARG sValue = Value(1, 4);
    std::vector<INST *> apsReads;
    for (uint32_t uGap : sCase.auGaps) {
        Fill(uGap);
        apsReads.push_back(Read(sValue));
    }
    const bool bRepeats = sCase.auLoad.back() != 0;
    EXPECT_EQ(PackAndRepeat(), bRepeats);
    ASSERT_EQ(Count(ILD), 1u + sCase.auLoad.back()) << Dump();
    std::vector<const INST *> apsLoads;
    for (size_t u = 0; u < apsReads.size(); u++) {
        const INST *psLoad = Source(apsReads[u]);
        ASSERT_NE(psLoad, nullptr) << "reader " << u << "\n" << Dump();
        EXPECT_EQ(psLoad->eOpcode, (uint32_t)ILD) << "reader " << u << "\n" << Dump();
        if (sCase.auLoad[u] == apsLoads.size()) {
            apsLoads.push_back(psLoad);
            /* A repeat stands right before its first reader. */
            if (sCase.auLoad[u] != 0) {
                EXPECT_EQ(GetNextInst(psLoad), apsReads[u]) << "reader " << u << "\n" << Dump();
            }
        }
        ASSERT_LT(sCase.auLoad[u], apsLoads.size());
        EXPECT_EQ(psLoad, apsLoads[sCase.auLoad[u]]) << "reader " << u << "\n" << Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstRepeatCaseTest, ::testing::ValuesIn(g_asRepeatCases),
                         CaseName());

/* The first reader far from the load takes a repeat, and the load, read no more, goes; a
 * reader naming the value twice reads one repeat. */
TEST_F(ConstRepeatTest, AFarFirstReaderLeavesTheLoadUnread)
{
    ARG sValue = Value(1, 4);
    Fill(CONST_REPEAT_WINDOW + 5);
    INST *psRead = Read(sValue, true);
    EXPECT_TRUE(PackAndRepeat());
    EXPECT_EQ(Count(ILD), 1u) << Dump();
    const INST *psLoad = Source(psRead);
    ASSERT_NE(psLoad, nullptr) << Dump();
    EXPECT_EQ(GetNextInst(psLoad), psRead) << Dump();
    EXPECT_TRUE(EqualArgs(&psRead->asArg[0], &psRead->asArg[1])) << Dump();
}

/* A reader in another block: the distance counts the load's block after its last reader and
 * the reader's block before it; a loop the load lies outside of takes no copy, which would load
 * at every turn. */
struct CROSS_BLOCK_CASE {
    const char *pszName;
    uint32_t uTail; /* fillers after the load in its block */
    uint32_t uHead; /* fillers before the reader in its block */
    bool bLoop;     /* the reader's block loops on itself */
    bool bRepeats;
};

const CROSS_BLOCK_CASE g_asCrossBlockCases[] = {
    {"a far reader in the next block has its own", CONST_REPEAT_WINDOW + 5, 0, false, true},
    {"a reader near both ends shares", 2, 3, false, false},
    {"both ends count, just within", CONST_REPEAT_WINDOW / 2, CONST_REPEAT_WINDOW / 2 - 2, false,
     false},
    {"both ends count, just past", CONST_REPEAT_WINDOW / 2, CONST_REPEAT_WINDOW / 2 + 1, false,
     true},
    {"a far reader in a loop the load is outside of keeps the load", CONST_REPEAT_WINDOW + 5, 0,
     true, false},
};

class ConstRepeatCrossBlockTest : public ConstRepeatTest,
                                  public ::testing::WithParamInterface<CROSS_BLOCK_CASE> {};

TEST_P(ConstRepeatCrossBlockTest, AReaderInAnotherBlockCountsBothBlocks)
{
    const CROSS_BLOCK_CASE &sCase = GetParam();
    CODEBLOCK *psNext = nullptr;
    Do([&] {
        psNext = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockUncond(psState, psBlock, psNext);
        if (sCase.bLoop) {
            ARG sPred = MakeNewPredicateArg(psState);
            SetBlockConditional(psState, psNext, &sPred, psNext, psFunc->sCfg.psExit, false);
        } else {
            SetBlockUncond(psState, psNext, psFunc->sCfg.psExit);
        }
    });
    ARG sValue = Value(1, 4);
    Fill(sCase.uTail);
    Fill(sCase.uHead, psNext);
    INST *psRead = Read(sValue, false, psNext);
    EXPECT_EQ(PackAndRepeat({psBlock, psNext}), sCase.bRepeats) << Dump();
    EXPECT_EQ(Count(ILD), sCase.bRepeats ? 0u : 1u) << "the load's block\n" << Dump();
    const INST *psLoad = Source(psRead);
    EXPECT_EQ(psLoad != nullptr && GetNextInst(psLoad) == psRead, sCase.bRepeats) << Dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstRepeatCrossBlockTest, ::testing::ValuesIn(g_asCrossBlockCases),
                         CaseName());

/* Loads whose value may differ at the reader stay alone: one under a predicate, and one of
 * memory that is not a constant buffer (a store may have changed it). */
TEST_F(ConstRepeatTest, OnlyUnpredicatedConstantBufferLoadsRepeat)
{
    ARG sValue = Value(1, 4);
    Pack();
    INST *psLoad = GetFirstInst(psBlock);
    while (psLoad != nullptr && psLoad->eOpcode != ILD)
        psLoad = GetNextInst(psLoad);
    ASSERT_NE(psLoad, nullptr) << Dump();
    ARG sAddress[2] = {Temp(), Temp()};
    INST *psOther = nullptr;
    ARG sOtherValue = Temp();
    Do([&] {
        psOther = DuplicateInst(psState, psLoad);
        SetDestFromArg(psState, psOther, 0, &sOtherValue);
        SetMemBaseAddrArgs(psState, psOther, sAddress);
        AppendInst(psState, psBlock, psOther);
        ARG sPred = MakeNewPredicateArg(psState);
        SetInstPredicate(psState, psLoad, &sPred, false);
    });
    Fill(CONST_REPEAT_WINDOW + 5);
    Read(sValue);
    Read(sOtherValue);
    bool bChanged = true;
    Do([&] { bChanged = RepeatFarConstantLoads(psState); });
    EXPECT_FALSE(bChanged) << Dump();
    EXPECT_EQ(Count(ILD), 2u) << Dump();
}

} // namespace
