/* The move unit's tables row by row, the conversion immediates it accepts, and which moves may
 * form one burst. */
#include <sstream>

#include "inst_fixture.h"
#include "inst_props.h"
#include "ir_fixture.h"
#include "opt/movhw.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"

namespace {

/* The conversions as the unit's documentation lists them: numbers, destination <- source. */
const char *const kConversions =
    "0,1,2,9: 0<0; 3,4: 24<7; 5: 24<3; 6: 24<37; 7,8: 30<24; 10,11: 7<24; 12,13: 3<24; "
    "14,15: 37<24; 16: 25<0; 17,18: 19<24; 19,20: 29<24; 21,22: 16<24; 23,24: 11<24; "
    "25,26: 6<24; 27,28: 14<24; 29,30: 22<24; 31,32: 36<24; 33,34: 5<24; 35,36: 28<24; "
    "37: 33<24; 38: 4<24; 39: 27<24; 40: 26<24; 41: 35<24; 42: 10<24; 43,44: 15<24; "
    "45,46: 21<24; 47,48: 1<24; 49,50: 13<24; 51,52: 8<24; 53,54: 32<24; 55: 31<24; 56: 34<24; "
    "57: 18<24; 58: 9<24; 59: 12<24; 60: 24<19; 61: 24<29; 62: 24<16; 63: 24<11; 64: 24<6; "
    "65: 24<14; 66,67: 24<22; 68: 6<22; 69: 36<22; 70: 24<36; 71: 24<5; 72,73: 24<28; "
    "74: 24<33; 75: 24<4; 76: 24<27; 77: 24<26; 78: 24<35; 79: 24<10; 80: 24<15; 81: 24<21; "
    "82: 24<1; 83: 24<17; 84,85: 24<13; 86: 13<15; 87: 13<1; 88: 13<32; 89: 24<8; 90: 24<32; "
    "91: 24<31; 92: 24<34; 93: 24<18; 94: 24<9; 95: 24<12";

// Splits the text at ';' into groups, then each group's number list at ','. For "3,4: 24<7" the
// destination is the text between ':' and '<', 24, the source is what follows, 7, and both apply
// to conversions 3 and 4. The blanks after ';' and ':' do no harm because std::stoul skips leading
// white space.
TEST(MovHwTables, ConversionsRowByRow)
{
    std::vector<int> aiSeen(ISA_CONV_FMT_ECOUNT, 0);
    std::stringstream sText(kConversions);
    std::string sGroup;
    while (std::getline(sText, sGroup, ';')) {
        size_t uColon = sGroup.find(':'), uArrow = sGroup.find('<');
        uint32_t uDest = std::stoul(sGroup.substr(uColon + 1, uArrow - uColon - 1));
        uint32_t uSrc = std::stoul(sGroup.substr(uArrow + 1));
        std::stringstream sNumbers(sGroup.substr(0, uColon));
        std::string sNumber;
        while (std::getline(sNumbers, sNumber, ',')) {
            uint32_t uConv = std::stoul(sNumber);
            // Has to be an ASSERT: the number indexes both aiSeen and the conversion table on the
            // next lines, so the test must stop before an out-of-range access.
            ASSERT_LT(uConv, ISA_CONV_FMT_ECOUNT);
            aiSeen[uConv]++;
            EXPECT_EQ(g_asConversion[uConv].eDestFormat, uDest) << uConv;
            EXPECT_EQ(g_asConversion[uConv].eSrcFormat, uSrc) << uConv;
        }
    }
    // A conversion left out of the text would leave a 0 here and one listed twice a 2, so equality
    // with all ones proves that the text covers the table exactly once. The text runs from 0 to
    // 95, so this holds only while ISA_CONV_FMT_ECOUNT is 96.
    EXPECT_EQ(aiSeen, std::vector<int>(ISA_CONV_FMT_ECOUNT, 1));
}

// In the first three groups channels times bits fill one dword: 1 x 32, 2 x 16 and 4 x 8.
// Irregular formats have no single channel width, hence QLU_UNDEF, and the last group has neither
// channels nor width.
TEST(MovHwTables, FormatsRowByRow)
{
    struct {
        std::vector<uint32_t> auFormats;
        uint32_t uChannels;
        bool bIrregular;
        uint32_t uBits;
    } asGroups[] = {
        {{13, 22, 24, 25}, 1, false, 32},
        {{1, 6, 14, 18, 19, 26, 27, 37}, 2, false, 16},
        {{5, 10, 12, 29, 32, 35, 36}, 4, false, 8},
        {{2, 3, 4, 11, 17, 21, 30, 34}, 3, true, QLU_UNDEF},
        {{7, 28}, 2, true, QLU_UNDEF},
        {{15, 16, 31, 33}, 4, true, QLU_UNDEF},
        {{8, 9}, 6, true, QLU_UNDEF},
        {{0, 20, 23}, 0, false, 0},
    };
    uint32_t uCount = 0;
    for (const auto &sGroup : asGroups) {
        for (uint32_t uFormat : sGroup.auFormats) {
            ASSERT_LT(uFormat, MOV_FORMAT_COUNT);
            EXPECT_EQ(g_asFormat[uFormat].uChannelsPerDword, sGroup.uChannels) << uFormat;
            // The comparison with 0 turns the field into a bool, so that any nonzero value counts
            // as irregular.
            EXPECT_EQ(g_asFormat[uFormat].bIrregularFormat != 0, sGroup.bIrregular) << uFormat;
            EXPECT_EQ(g_asFormat[uFormat].uChannelSizeInBits, sGroup.uBits) << uFormat;
            uCount++;
        }
    }
    // The groups hold 4 + 8 + 7 + 8 + 2 + 4 + 2 + 3 = 38 different numbers, 0 to 37. A format
    // added to the table without a row here makes this fail.
    EXPECT_EQ(uCount, MOV_FORMAT_COUNT);
}

// Entries are conversion numbers, and 96, one past the last conversion, marks a combination that
// has none. Where the first two columns differ they still name the same pair of formats, as 85 and
// 84, both 24 <- 13. The last two columns pick another source format: in the first row 90 reads
// format 32 and 95 reads format 12.
TEST(MovHwTables, UnpackChoices)
{
    const uint32_t aauExpected[MOV_UNPACK_FORMAT_COUNT][4] = {
        {90, 90, 95, 95}, {70, 70, 78, 78}, {82, 82, 93, 93}, {64, 64, 76, 76}, {85, 84, 96, 96},
        {67, 66, 96, 96}, {80, 80, 91, 91}, {62, 62, 74, 74}, {5, 5, 96, 96},   {6, 6, 96, 96},
        {0, 0, 96, 96},   {96, 96, 96, 96}, {4, 3, 96, 96},   {73, 72, 96, 96}};
    for (uint32_t uFormat = 0; uFormat < MOV_UNPACK_FORMAT_COUNT; uFormat++)
        for (uint32_t uColumn = 0; uColumn < 4; uColumn++)
            EXPECT_EQ(asUnpackFormats[uFormat][uColumn], aauExpected[uFormat][uColumn])
                << uFormat << "," << uColumn;
}

class MovHwTest : public IrTest {
protected:
    /* A one-register IMOVHW copy (or conversion) of sSrc into sDest. */
    INST *Move(const ARG &sDest, const ARG &sSrc, uint32_t uConversion = ISA_CONV_FMT_COPY_32BITS,
               uint32_t uCount = 1)
    {
        INST *psInst = Place(IMOVHW);
        Do([&] {
            // The operand list has to reach one past MOVHW_DATA_START_ARGINDEX for the single data
            // source. Operand 0 holds the conversion immediate, and the index and unused operands
            // are filled explicitly so that none is left unset.
            SetArgumentCount(psState, psInst, MOVHW_DATA_START_ARGINDEX + 1);
            SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uConversion);
            SetSrcUnused(psState, psInst, MOVHW_INDEX_ARGINDEX);
            SetSrcUnused(psState, psInst, MOVHW_UNUSED_ARGINDEX);
            SetSrcFromArg(psState, psInst, MOVHW_DATA_START_ARGINDEX, &sSrc);
            SetDestFromArg(psState, psInst, 0, &sDest);
            MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
            // uCount changes this field alone; the instruction still gets one source and one
            // destination, whatever the count says.
            psMovHw->uRegCount = uCount;
            psMovHw->eIndexType = MOVHW_INDEX_NONE;
            psMovHw->uCoeffOffset = 0;
            // The conversion is kept twice, here and in operand 0. A test that changes one of them
            // must decide whether the other has to follow.
            psMovHw->eConversion = uConversion;
            psMovHw->uSourceCopySizeInBytes = psMovHw->uDestCopySizeInBytes = 4;
        });
        return psInst;
    }
};

// Runs four numbers past the end of the table as well, since an unknown number must be refused
// with a plain false and not raise an error.
TEST_F(MovHwTest, DecodeEveryConversionNumber)
{
    ARG sA = Temp();
    INST *psMove = Move(Temp(), sA, 70);
    for (uint32_t uConv = 0; uConv < ISA_CONV_FMT_ECOUNT + 4; uConv++) {
        // Starts out undefined so that a decoder which accepts the number without writing the
        // result is caught by the comparison below.
        uint32_t uDecoded = QLU_UNDEF;
        bool bAccepted = false;
        // The range test comes first so that IsPlainConversion is not asked about a number outside
        // the table.
        bool bPlain = uConv < ISA_CONV_FMT_ECOUNT && IsPlainConversion(psState, uConv);
        /* A non-plain conversion needs the identity selectors of its one element. */
        uint32_t uValue = uConv | (bPlain ? 0 : KVT_QLU_MOV_SWIZZLE_IDENTITY << 16);
        ASSERT_EQ(
            f.Run([&] { bAccepted = DecodeMovConvFormat(psState, psMove, uValue, &uDecoded); }),
            UF_OK);
        EXPECT_EQ(bAccepted, uConv < ISA_CONV_FMT_ECOUNT) << uConv;
        if (bAccepted) {
            EXPECT_EQ(uDecoded, uConv);
        }
    }
    // Preset to the opposite of the expected answer, so the refusal must come from the call
    // itself. The immediate holds the conversion number in its low 16 bits and the selectors from
    // bit 16 up; here the number is 70 and the selector 2.
    bool bAccepted = true;
    /* Selectors that move a component are refused for a conversion. */
    ASSERT_EQ(
        f.Run([&] { bAccepted = DecodeMovConvFormat(psState, psMove, 70 | (2u << 16), nullptr); }),
        UF_OK);
    EXPECT_FALSE(bAccepted);
    /* 49 is plain (13 <- 24): selectors there are a broken immediate. */
    EXPECT_TRUE(IsPlainConversion(psState, 49));
    EXPECT_EQ(f.Run([&] { DecodeMovConvFormat(psState, psMove, 49, nullptr); }), UF_OK);
    // Unlike the refusal of 70 with selector 2, which returns false and lets the compiler go on,
    // selectors on a plain conversion end in an internal error.
    EXPECT_EQ(f.Run([&] { DecodeMovConvFormat(psState, psMove, 49 | (1u << 16), nullptr); }),
              UF_ERR_INTERNAL);
}

// The widths follow from the format table. Conversion 60 is 24 <- 19, 32 bits from 16, so 4 and 2
// bytes; 33 is 5 <- 24, so 1 and 4. Conversion 3 reads the irregular format 7, whose width stays
// QLU_UNDEF instead of being divided by 8, and 16 reads format 0, which has no channels and gives
// 0.
TEST_F(MovHwTest, PlainConversionsAndChannelWidths)
{
    struct {
        uint32_t uConv;
        bool bPlain;
        uint32_t uDestBytes, uSrcBytes;
    } asCases[] = {
        {ISA_CONV_FMT_COPY_16BITS, true, 0, 0},
        {49, true, 4, 4},
        {60, false, 4, 2},
        {3, false, 4, QLU_UNDEF},
        {16, false, 4, 0},
        {33, false, 1, 4},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.uConv);
        EXPECT_EQ(IsPlainConversion(psState, sCase.uConv), sCase.bPlain);
        // The last argument picks the side: true asks for the destination's channel width, false
        // for the source's.
        EXPECT_EQ(GetConversionChannelBytes(psState, sCase.uConv, true), sCase.uDestBytes);
        EXPECT_EQ(GetConversionChannelBytes(psState, sCase.uConv, false), sCase.uSrcBytes);
    }
}

TEST_F(MovHwTest, ConsecutiveCopiesFormBurstsOfAtMostFour)
{
    std::vector<ARG> asSrc, asDest;
    std::vector<INST *> apsMoves;
    for (uint32_t uIdx = 0; uIdx < 5; uIdx++) {
        asSrc.push_back(Temp());
        asDest.push_back(Temp());
    }
    for (uint32_t uIdx = 0; uIdx < 5; uIdx++)
        apsMoves.push_back(Move(asDest[uIdx], asSrc[uIdx]));
    INST *psReader = Move(Temp(), asDest[0]);
    // Each flag starts as the opposite of what is expected below, so an answer that is never
    // written cannot pass.
    bool bBurstable = false, bNext = false, bSkip = true, bFull = true;
    ASSERT_EQ(f.Run([&] {
        bBurstable = IsMOVHWBurstable(psState, apsMoves[0]);
        bNext = CanCombineMOVHWBurst(psState, apsMoves[0], apsMoves[1]);
        /* A move that reads what the burst writes must wait for it. */
        bSkip = CanCombineMOVHWBurst(psState, apsMoves[0], psReader);
        // The same pair was accepted a moment ago with a count of 1. Only the count changes, so
        // the refusal that follows can come from nothing but the limit.
        apsMoves[0]->u.psMovHw->uRegCount = 4;
        bFull = CanCombineMOVHWBurst(psState, apsMoves[0], apsMoves[1]);
    }),
              UF_OK);
    EXPECT_TRUE(bBurstable);
    EXPECT_TRUE(bNext);
    EXPECT_FALSE(bSkip);
    EXPECT_FALSE(bFull) << "a burst holds four";

    /* A conversion read from a register (selectors the immediate field cannot hold) stands
     * alone. */
    ASSERT_EQ(f.Run([&] {
        // Only operand 0 changes; eConversion still names the 32-bit copy. The answer therefore
        // has to depend on where operand 0 lives and not just on the recorded conversion.
        SetSrc(psState, apsMoves[2], 0, QLU_REGTYPE_SHARED, 3);
        bBurstable = IsMOVHWBurstable(psState, apsMoves[2]);
    }),
              UF_OK);
    EXPECT_FALSE(bBurstable);
}

// The answer comes from the formats of the conversion, not from the registers, which are fresh
// temporaries in both moves. Conversion 49 is 13 <- 24, and the format table gives both one 32-bit
// channel per dword.
TEST_F(MovHwTest, ConversionDecidesWhetherDestinationsMayOverlapSources)
{
    INST *psCopy = Move(Temp(), Temp(), ISA_CONV_FMT_COPY_32BITS);
    INST *psWiden = Move(Temp(), Temp(), 49);
    bool bCopy = true, bWiden = false;
    ASSERT_EQ(f.Run([&] {
        bCopy = MovHwDestsMayOverlapSources(psState, psCopy);
        bWiden = MovHwDestsMayOverlapSources(psState, psWiden);
    }),
              UF_OK);
    EXPECT_FALSE(bCopy) << "formats without channels";
    EXPECT_TRUE(bWiden) << "one channel per dword on both sides";
}

} // namespace

namespace {

class MovHwConvertTest : public MovHwTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, because the flag and the register group index
        // both go into psState.
        MovHwTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    }
    void TearDown() override
    {
        // Runs in the reverse order of SetUp: the index is destroyed while psState still exists,
        // and only then is the base fixture torn down.
        Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
        MovHwTest::TearDown();
    }

    INST *Unpack(const ARG &sDest, const ARG &sSrc, uint32_t eFormat, uint32_t uComponent,
                 bool bScale = false)
    {
        INST *psInst = Place(IUNPCK);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sSrc);
            SetUNPCKSrcFormat(psState, psInst, eFormat);
            SetUNPCKComponent(psState, psInst, uComponent);
            SetUNPCKScale(psState, psInst, bScale);
        });
        return psInst;
    }
    INST *IndexedLoad(const ARG &sDest, const ARG &sData, const ARG &sIndex, uint32_t uCopySize,
                      uint32_t eIdxOperation = ISA_MOV_IDX_OP_NONE)
    {
        INST *psRead = Place(IIDXLOAD);
        Do([&] {
            // The load is given three destinations, of which only the first is used. The
            // conversion to IMOVHW has to drop the other two, which the indexed move test checks
            // through uDestCount.
            SetOpcodeAndDestCount(psState, psRead, IIDXLOAD, 3);
            SetDestFromArg(psState, psRead, 0, &sDest);
            SetDestUnused(psState, psRead, 1);
            SetDestUnused(psState, psRead, 2);
            SetSrcFromArg(psState, psRead, 0, &sData);
            SetSrcFromArg(psState, psRead, 1, &sIndex);
            SetSrcUnused(psState, psRead, 2);
            psRead->u.psIdxRW->uCopySizeInBytes = uCopySize;
            psRead->u.psIdxRW->uElementCount = 1;
            psRead->u.psIdxRW->eIdxOperation = eIdxOperation;
            // The end value of the enumeration stands for "no test"; a load that also tests its
            // result is not what these tests build.
            psRead->u.psIdxRW->eTestOperation = ISA_MOV_TST_OP_ECOUNT;
        });
        return psRead;
    }
    ARG Element(uint32_t uArray, uint32_t uOffset)
    {
        // The register number selects the array and uArrayOffset the place inside it, so two
        // elements of one array differ only in the offset.
        ARG sArg = Reg(QLU_REGTYPE_REGARRAY, uArray);
        sArg.uArrayOffset = uOffset;
        return sArg;
    }
    // Takes a snapshot in program order. It holds the instruction pointers themselves, so tests
    // can tell which instruction survived a pass, but it must be taken again after each pass.
    std::vector<INST *> Block()
    {
        std::vector<INST *> apsInsts;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            apsInsts.push_back(psInst);
        return apsInsts;
    }
};

// The instruction is rewritten in place, so psUnpack stays valid. The unsigned 8888 and signed
// 8888 unpacks use different conversions; the signed one is 70, so component 3 gives the immediate
// 70 + 3 * 65536 = 196678.
TEST_F(MovHwConvertTest, UnpackBecomesAConversionWithItsSelectorInTheLowBitsOfTheCopy)
{
    ARG sSrc = Temp(), sDest = Temp();
    INST *psUnpack = Unpack(sDest, sSrc, UF_PCK_FORMAT_S8888, 3);
    ASSERT_EQ(f.Run([&] { ConvertToMOVHW(psState, psUnpack, nullptr); }), UF_OK);
    ASSERT_EQ(psUnpack->eOpcode, IMOVHW);
    EXPECT_EQ(psUnpack->asArg[0].uNumber, 70u | (3u << 16));
    EXPECT_EQ(psUnpack->u.psMovHw->eConversion, 70u);
    EXPECT_EQ(psUnpack->u.psMovHw->uSwizzle, 3u) << "selectors in the low bits";
    EXPECT_EQ(psUnpack->u.psMovHw->uRegCount, 1u);
    EXPECT_TRUE(EqualArgs(&psUnpack->asArg[MOVHW_DATA_START_ARGINDEX], &sSrc));
    EXPECT_EQ(psUnpack->asArg[MOVHW_INDEX_ARGINDEX].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
}

// Both cases reach a 96 in the table of unpack choices or have no row of their own; either way the
// conversion must stop with an internal error and not emit a wrong move.
TEST_F(MovHwConvertTest, UnpacksWithoutAConversionAreRefused)
{
    struct {
        uint32_t eFormat;
        bool bScale;
    } asCases[] = {{UF_PCK_FORMAT_COVMASK, false}, {UF_PCK_FORMAT_F16F16, true}};
    for (const auto &sCase : asCases) {
        INST *psUnpack = Unpack(Temp(), Temp(), sCase.eFormat, 0, sCase.bScale);
        EXPECT_EQ(f.Run([&] { ConvertToMOVHW(psState, psUnpack, nullptr); }), UF_ERR_INTERNAL)
            << sCase.eFormat;
    }
}

TEST_F(MovHwConvertTest, TwoComponentsOfOneRegisterPackIntoOneMove)
{
    /* Component 2 into the second of two consecutive registers, component 0 into the first. */
    ARG sSrc = Temp(), sLow = Temp(), sHigh = Temp();
    // The two destinations must be tied together before the pass runs, as one move writes a run of
    // consecutive registers and the merge relies on sLow coming directly before sHigh.
    Do([&] { RequireConsecutiveRegisters(psState, &sLow, &sHigh, REG_GROUP_PRI_MANDATORY); });
    // The unpack for the higher register is placed first on purpose: the merged move must order
    // its destinations and selectors by register, not by program order.
    INST *psSecond = Unpack(sHigh, sSrc, UF_PCK_FORMAT_U8888, 2);
    INST *psFirst = Unpack(sLow, sSrc, UF_PCK_FORMAT_U8888, 0);
    ASSERT_EQ(f.Run([&] { RunMoveCallbacks(psState); }), UF_OK);
    std::vector<INST *> apsBlock = Block();
    ASSERT_EQ(apsBlock.size(), 1u);
    INST *psMove = apsBlock[0];
    // Which of the two instructions is kept is left open; the test only needs one of them to be
    // reused for the merged move.
    EXPECT_TRUE(psMove == psSecond || psMove == psFirst);
    ASSERT_EQ(psMove->eOpcode, IMOVHW);
    EXPECT_EQ(psMove->u.psMovHw->uRegCount, 2u);
    // Each register takes four bits of selector, the first register the lowest. Component 0 for
    // sLow and 2 for sHigh give 0x20, which moves up by 16 bits in the immediate.
    EXPECT_EQ(psMove->asArg[0].uNumber, 90u | (0x20u << 16)) << "selectors 0 then 2";
    EXPECT_EQ(psMove->u.psMovHw->uSwizzle, 0x20u) << "the same selectors, in the low bits";
    ASSERT_EQ(psMove->uDestCount, 2u);
    EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &sLow));
    EXPECT_TRUE(EqualArgs(&psMove->asDest[1], &sHigh));
}

TEST_F(MovHwConvertTest, IndexedReadsWithoutATestBecomeIndexedMoves)
{
    struct {
        uint32_t uCopySize, eConversion, eIdxOperation;
    } asCases[] = {{4, ISA_CONV_FMT_COPY_32BITS, ISA_MOV_IDX_OP_NONE},
                   {2, ISA_CONV_FMT_COPY_16BITS, ISA_MOV_IDX_OP_NONE},
                   {4, 0, ISA_MOV_IDX_OP_NONE + 1}};
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.uCopySize);
        ARG sIndex = Temp(), sData = Temp(), sDest = Temp();
        INST *psRead = IndexedLoad(sDest, sData, sIndex, sCase.uCopySize, sCase.eIdxOperation);
        ASSERT_EQ(f.Run([&] { ConvertToMOVHW(psState, psRead, nullptr); }), UF_OK);
        // An index operation is no error: the conversion returns normally and leaves the load as
        // it was, so the checks on the move's operands must be skipped. The eConversion of this
        // case is never looked at.
        if (sCase.eIdxOperation != ISA_MOV_IDX_OP_NONE) {
            EXPECT_EQ(psRead->eOpcode, IIDXLOAD) << "a read with an index operation stays";
            continue;
        }
        ASSERT_EQ(psRead->eOpcode, IMOVHW);
        EXPECT_EQ(psRead->asArg[0].uNumber, sCase.eConversion);
        EXPECT_EQ(psRead->u.psMovHw->eIndexType, MOVHW_INDEX_SRC);
        EXPECT_EQ(psRead->u.psMovHw->uSourceCopySizeInBytes, sCase.uCopySize);
        EXPECT_TRUE(EqualArgs(&psRead->asArg[MOVHW_INDEX_ARGINDEX], &sIndex));
        EXPECT_TRUE(EqualArgs(&psRead->asArg[MOVHW_DATA_START_ARGINDEX], &sData));
        EXPECT_EQ(psRead->uDestCount, 1u);
    }
}

TEST_F(MovHwConvertTest, ACopyOfAConversionTakesItOver)
{
    ARG sSrc = Temp(), sMid = Temp(), sDest = Temp();
    INST *psConvert = Move(sMid, sSrc, 70);
    // Only the immediate gets the selector; uSwizzle of this move is not touched. The 1 expected
    // in the copy's uSwizzle below must therefore have been taken from the immediate.
    psConvert->asArg[0].uNumber = 70u | (1u << 16);
    INST *psCopy = Move(sDest, sMid);
    ASSERT_EQ(f.Run([&] { FoldMOVHWIntoMOVHW(psState, psCopy, nullptr); }), UF_OK);
    std::vector<INST *> apsBlock = Block();
    // The copy was the only reader of sMid, so once it reads sSrc directly the first move is dead
    // and has to be gone from the block.
    ASSERT_EQ(apsBlock, (std::vector<INST *>{psCopy}));
    EXPECT_EQ(psCopy->asArg[0].uNumber, 70u | (1u << 16));
    EXPECT_EQ(psCopy->u.psMovHw->uSwizzle, 1u);
    EXPECT_TRUE(EqualArgs(&psCopy->asArg[MOVHW_DATA_START_ARGINDEX], &sSrc));
}

// The fifth copy would fit the pattern too, but a burst ends at four registers, so it stays behind
// as a move of its own with a count of 1.
TEST_F(MovHwConvertTest, FiveCopiesOfConsecutiveRegistersFormABurstOfFourAndOne)
{
    std::vector<ARG> asSrc, asDest;
    for (uint32_t uIdx = 0; uIdx < 5; uIdx++) {
        asSrc.push_back(Temp());
        asDest.push_back(Temp());
    }
    for (uint32_t uIdx = 0; uIdx < 5; uIdx++)
        Move(asDest[uIdx], asSrc[uIdx]);
    ASSERT_EQ(f.Run([&] { FormMOVHWBursts(psState, psBlock, nullptr); }), UF_OK) << f.alloc.printed;
    std::vector<INST *> apsBlock = Block();
    ASSERT_EQ(apsBlock.size(), 2u);
    INST *psBurst = apsBlock[0];
    EXPECT_EQ(psBurst->u.psMovHw->uRegCount, 4u);
    ASSERT_EQ(psBurst->uDestCount, 4u);
    ASSERT_EQ(psBurst->uArgumentCount, MOVHW_DATA_START_ARGINDEX + 4);
    for (uint32_t uIdx = 0; uIdx < 4; uIdx++) {
        EXPECT_TRUE(EqualArgs(&psBurst->asDest[uIdx], &asDest[uIdx])) << uIdx;
        EXPECT_TRUE(EqualArgs(&psBurst->asArg[MOVHW_DATA_START_ARGINDEX + uIdx], &asSrc[uIdx]))
            << uIdx;
    }
    bool bLinked = false;
    Do([&] {
        // The test itself never asks for neighbouring registers. The pass must record the
        // mandatory link when it forms the burst, or register allocation could place the
        // destinations apart.
        bLinked = RegistersAreConsecutive(psState, &asDest[0], &asDest[1], REG_GROUP_PRI_MANDATORY);
    });
    EXPECT_TRUE(bLinked);
    EXPECT_EQ(apsBlock[1]->u.psMovHw->uRegCount, 1u);
    EXPECT_TRUE(EqualArgs(&apsBlock[1]->asDest[0], &asDest[4]));
}

/* A 16-bit read of element k and one of element k + 1 of the same array become one read of two
 * elements; 32-bit reads stay apart. */
class CombineIndexedLoadsTest : public MovHwConvertTest,
                                public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CombineIndexedLoadsTest, NeighbouringSubDwordReadsMerge)
{
    uint32_t uSize = GetParam();
    uint32_t uArray = 0;
    Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 4); });
    ARG sFirst = Temp(), sSecond = Temp();
    // Both loads name the same array offset, 1, and differ only in the immediate index, 0 and 1.
    // The pass has to find the neighbours through the index.
    INST *psFirst = IndexedLoad(sFirst, Element(uArray, 1), Reg(QLU_REGTYPE_IMMEDIATE, 0), uSize);
    INST *psSecond = IndexedLoad(sSecond, Element(uArray, 1), Reg(QLU_REGTYPE_IMMEDIATE, 1), uSize);
    ASSERT_EQ(f.Run([&] { CombineIndexedLoads(psState, psBlock, nullptr); }), UF_OK)
        << f.alloc.printed;
    if (uSize == 4) {
        EXPECT_EQ(Block(), (std::vector<INST *>{psFirst, psSecond}));
        return;
    }
    // The earlier load is the one that stays, and its element count grows from 1 to 2 to cover
    // what the removed load read.
    EXPECT_EQ(Block(), (std::vector<INST *>{psFirst}));
    EXPECT_EQ(psFirst->u.psIdxRW->uElementCount, 2u);
}

// One size for each branch of the test: 2 bytes must merge, 4 bytes must leave both loads in place
// and in order.
INSTANTIATE_TEST_SUITE_P(CopySize, CombineIndexedLoadsTest, ::testing::Values(2u, 4u));

} // namespace
