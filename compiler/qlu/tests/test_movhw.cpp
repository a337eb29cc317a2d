/* The move unit's tables row by row, the conversion immediates it accepts, and which moves may
 * form one burst. */
#include <sstream>

#include "inst_fixture.h"
#include "ir_fixture.h"
#include "opt/movhw.h"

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
            ASSERT_LT(uConv, ISA_CONV_FMT_ECOUNT);
            aiSeen[uConv]++;
            EXPECT_EQ(g_asConversion[uConv].eDestFormat, uDest) << uConv;
            EXPECT_EQ(g_asConversion[uConv].eSrcFormat, uSrc) << uConv;
        }
    }
    EXPECT_EQ(aiSeen, std::vector<int>(ISA_CONV_FMT_ECOUNT, 1));
}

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
            EXPECT_EQ(g_asFormat[uFormat].bIrregularFormat != 0, sGroup.bIrregular) << uFormat;
            EXPECT_EQ(g_asFormat[uFormat].uChannelSizeInBits, sGroup.uBits) << uFormat;
            uCount++;
        }
    }
    EXPECT_EQ(uCount, MOV_FORMAT_COUNT);
}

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
            SetArgumentCount(psState, psInst, MOVHW_DATA_START_ARGINDEX + 1);
            SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uConversion);
            SetSrcUnused(psState, psInst, MOVHW_INDEX_ARGINDEX);
            SetSrcUnused(psState, psInst, MOVHW_UNUSED_ARGINDEX);
            SetSrcFromArg(psState, psInst, MOVHW_DATA_START_ARGINDEX, &sSrc);
            SetDestFromArg(psState, psInst, 0, &sDest);
            MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
            psMovHw->uRegCount = uCount;
            psMovHw->eConversion = uConversion;
            psMovHw->uSourceCopySizeInBytes = psMovHw->uDestCopySizeInBytes = 4;
        });
        return psInst;
    }
};

TEST_F(MovHwTest, DecodeEveryConversionNumber)
{
    ARG sA = Temp();
    INST *psMove = Move(Temp(), sA, 70);
    for (uint32_t uConv = 0; uConv < ISA_CONV_FMT_ECOUNT + 4; uConv++) {
        uint32_t uDecoded = QLU_UNDEF;
        bool bAccepted = false;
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
    bool bAccepted = true;
    /* Selectors that move a component are refused for a conversion. */
    ASSERT_EQ(
        f.Run([&] { bAccepted = DecodeMovConvFormat(psState, psMove, 70 | (2u << 16), nullptr); }),
        UF_OK);
    EXPECT_FALSE(bAccepted);
    /* 49 is plain (13 <- 24): selectors there are a broken immediate. */
    EXPECT_TRUE(IsPlainConversion(psState, 49));
    EXPECT_EQ(f.Run([&] { DecodeMovConvFormat(psState, psMove, 49, nullptr); }), UF_OK);
    EXPECT_EQ(f.Run([&] { DecodeMovConvFormat(psState, psMove, 49 | (1u << 16), nullptr); }),
              UF_ERR_INTERNAL);
}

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
    bool bBurstable = false, bNext = false, bSkip = true, bFull = true;
    ASSERT_EQ(f.Run([&] {
        bBurstable = IsMOVHWBurstable(psState, apsMoves[0]);
        bNext = CanCombineMOVHWBurst(psState, apsMoves[0], apsMoves[1]);
        /* A move that reads what the burst writes must wait for it. */
        bSkip = CanCombineMOVHWBurst(psState, apsMoves[0], psReader);
        apsMoves[0]->u.psMovHw->uRegCount = 4;
        bFull = CanCombineMOVHWBurst(psState, apsMoves[0], apsMoves[1]);
    }),
              UF_OK);
    EXPECT_TRUE(bBurstable);
    EXPECT_TRUE(bNext);
    EXPECT_FALSE(bSkip);
    EXPECT_FALSE(bFull) << "a burst holds four";
}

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
