/*
 * F16 packing: the folds of source moves into IFOPs and the conversion of
 * low-precision byte packs to F16 half writes, run in the evaluator before
 * and after.
 */
#include <cstring>

#include "cfg/dominators.h"
#include "inst_eval.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/vregister.h"
#include "liveness_fixture.h"
#include "opt/f16replace.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/fop/f16pack.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"

namespace {

uint32_t F(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

using Inputs = std::vector<std::pair<ARG, uint32_t>>;

// Fixture for tests that build a short instruction sequence in psBlock, apply one transformation
// and then look at the result. Where values matter, RunFor evaluates the block before and after
// the change and the two results must agree bit for bit; Count and direct looks at operands check
// the new shape. Table-driven tests reuse the block, so each pass of their loops ends with Clear.
class F16PackTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1}, {}});
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
    // Builds a new evaluator for each call, so no register value carries over from an earlier
    // input set. The result is read back by number as a temporary, so sOut must be one; its type
    // is not looked at.
    uint32_t RunFor(const Inputs &asIn, const ARG &sOut)
    {
        InstEvaluator sEval(psState);
        for (const auto &sInput : asIn)
            sEval.Set(sInput.first.uType, sInput.first.uNumber, sInput.second);
        sEval.RunBlock(psBlock);
        return sEval.Temp(sOut.uNumber);
    }
    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }
    // Takes the head again on each turn rather than stepping along the list, since the instruction
    // just handled has been freed and its link can no longer be followed.
    void Clear()
    {
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
};

TEST_F(F16PackTest, SourceMovesFoldIntoTheIFOPSourcesThatTakeThem)
{
    // Bits of uDefMod and uUseMod in the table, so one case can combine modifiers: NEG | ABS on
    // the move turns 2.5 into -2.5, and the sum with 0.25 is then -2.25.
    const uint32_t NEG = 1, ABS = 2, FLR = 4;
    const struct {
        const char *pszName;
        uint32_t eDefOpcode; /* IFMOV, IFSAT01 or IUNPCK (F16F16, component 1) */
        uint32_t uDefMod;
        uint32_t uSlot; /* the FADD's source 0 (slot 0) or source 1 (slot 2) */
        uint32_t uUseMod;
        bool bFolded;
        uint32_t eFormat;
    } asCases[] = {
        {"negated absolute move", IFMOV, NEG | ABS, 0, 0, true, FLOAT_FMT_F32},
        {"move under a negation", IFMOV, ABS, 0, NEG, true, FLOAT_FMT_F32},
        {"floor into slot 2", IFMOV, FLR, 1, 0, true, FLOAT_FMT_F32},
        {"floor refused by slot 0", IFMOV, FLR, 0, 0, false, FLOAT_FMT_F32},
        {"saturation: no slot clamps", IFSAT01, 0, 1, 0, false, FLOAT_FMT_F32},
        {"unpack of a high half", IUNPCK, 0, 0, 0, true, FLOAT_FMT_F16},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        ARG sX = Temp(), sY = Temp(), sT = Temp(), sSum = Temp();
        INST *psDef = Emit(psBlock, sCase.eDefOpcode, sT, {sX});
        INST *psAdd = Emit(psBlock, IFADD, sSum,
                           sCase.uSlot == 0 ? std::vector<ARG>{sT, sY} : std::vector<ARG>{sY, sT});
        Do([&] {
            // The two kinds of definition carry their settings in different places: an unpack has
            // a source format and component, a move has source modifiers. uDefMod is therefore
            // ignored for the unpack case.
            if (sCase.eDefOpcode == IUNPCK) {
                psDef->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_F16F16;
                psDef->u.psUnpck->uComponent = 1;
            } else {
                SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psDef, 0);
                psMod->bNegate = (sCase.uDefMod & NEG) != 0;
                psMod->bAbsolute = (sCase.uDefMod & ABS) != 0;
                psMod->bFlr = (sCase.uDefMod & FLR) != 0;
            }
            // The negation has to go on before the conversion: here uSlot counts the IFADD's own
            // sources, 0 or 1, while in the converted instruction the second source sits in slot
            // 2.
            SetSourceNegate(psState, psAdd, sCase.uSlot, (sCase.uUseMod & NEG) != 0);
            psAdd = ConvertInstToFOP(psState, psAdd);
        });
        std::vector<Inputs> aasIn;
        /* Halves for the unpack: 1.0, -1.5 and 0.5 in the high half. */
        const uint32_t auPacked[] = {0x3C004400u, 0xBE00C200u, 0x38000000u};
        const float afX[] = {2.5f, -1.75f, 0.5f};
        // The low halves of the packed inputs are 4.0, -3.0 and 0, unlike the high ones, so
        // reading the wrong half shows up: the first sum would be 4.25 instead of 1.25. In the
        // floor case -1.75 becomes -2, and the sum is -1.75.
        for (uint32_t uIn = 0; uIn < 3; uIn++)
            aasIn.push_back(
                {{sX, sCase.eDefOpcode == IUNPCK ? auPacked[uIn] : F(afX[uIn])}, {sY, F(0.25f)}});
        // The reference values are taken after the conversion to IFOP, so a difference found later
        // can come only from the fold.
        std::vector<uint32_t> auBefore;
        for (const Inputs &asIn : aasIn)
            auBefore.push_back(RunFor(asIn, sSum));
        Do([&] { FoldFloatSourceMoves(psState, psAdd, nullptr); });
        const uint32_t uSlot = sCase.uSlot == 0 ? 0 : 2;
        // A fold makes the add read sX itself in place of sT. For a refused case both sides must
        // be false, which means that the slot still names something other than sX.
        EXPECT_EQ(EqualArgs(&psAdd->asArg[uSlot], &sX), sCase.bFolded);
        // Once folded, the defining instruction has no reader left and must be gone from the
        // block; a refused one has to stay, because the add still needs its result.
        EXPECT_EQ(Count(sCase.eDefOpcode) == 0, sCase.bFolded);
        // Only a folded source has taken over the format of its definition. For the unpack this is
        // F16, as the add now reads the packed register's half directly.
        if (sCase.bFolded) {
            EXPECT_EQ(psAdd->u.psFOP->asSrcMod[uSlot].sMod.eFmt, sCase.eFormat);
        }
        // Runs for refused cases as well, so declining a fold must not disturb the result either.
        // The comparison is on bits, not within a tolerance.
        for (size_t uIn = 0; uIn < aasIn.size(); uIn++)
            EXPECT_EQ(RunFor(aasIn[uIn], sSum), auBefore[uIn]) << uIn;
        Clear();
    }
}

TEST_F(F16PackTest, LowPrecisionBytePackBecomesHalfWritesAndOneHalfToBytePack)
{
    for (uint32_t uChannels : {4u, 3u}) {
        SCOPED_TRACE(uChannels);
        ARG sR = Temp(), sG = Temp(), sB = Temp(), sPacked = Temp(), sOut = Temp();
        std::vector<ARG> asChannels = {sR, Imm(F(0.5f)), sB, sG};
        // With three channels this drops sG from the end of the list. sG still gets an input value
        // below, which then has no reader.
        asChannels.resize(uChannels);
        INST *psPack = Emit(psBlock, IPCK, sPacked, asChannels);
        Do([&] {
            psPack->u.psPckTo->eDestFormat = UF_PCK_FORMAT_U8888;
            psPack->u.psPckTo->uChanCount = uChannels;
            psPack->u.psPckTo->bScale = 1;
            psPack->u.psPckTo->eRoundMode = 0;
            SetBit(psPack->auFlag, INST_LOWP, true);
        });
        /* The reader uses exactly the packed bytes. */
        Emit(psBlock, IAND, sOut, {sPacked, Imm(uChannels == 4 ? 0xFFFFFFFFu : 0xFFFFFFu)});
        std::vector<Inputs> aasIn;
        // These values, like the 0.5 used for the other channels, are exact in F16, so passing
        // through halves adds no rounding and the bytes can be compared exactly. The 2.0 lies
        // above the 0 to 1 range and checks that out-of-range input gives the same byte on both
        // routes.
        for (float fR : {0.0f, 0.25f, 1.0f})
            for (float fB : {0.75f, 2.0f})
                aasIn.push_back({{sR, F(fR)}, {sG, F(0.5f)}, {sB, F(fB)}});
        std::vector<uint32_t> auBefore;
        for (const Inputs &asIn : aasIn)
            auBefore.push_back(RunFor(asIn, sOut));
        Do([&] { ConvertPCKToPCKF16F32(psState, psPack, nullptr); });
        EXPECT_EQ(Count(IPCK), 0u);
        // Both halves registers feed a single byte pack, so one IPCKU8F16 replaces the one IPCK
        // whatever the channel count.
        EXPECT_EQ(Count(IPCKU8F16), 1u);
        /* The immediate channel pairs with a register channel, so each pair needs writes. */
        EXPECT_EQ(Count(IPCKF16F32), uChannels == 4 ? 3u : 2u);
        // Compares sOut rather than sPacked. For three channels the mask 0xFFFFFF keeps the fourth
        // byte, which the pack does not define, out of the comparison.
        for (size_t uIn = 0; uIn < aasIn.size(); uIn++)
            EXPECT_EQ(RunFor(aasIn[uIn], sOut), auBefore[uIn]) << uIn;
        Clear();
    }
}

TEST_F(F16PackTest, TwoLowHalvesLiveTogetherShareOneRegister)
{
    for (bool bEarlierFixed : {false, true}) {
        SCOPED_TRACE(bEarlierFixed);
        ARG sA = Temp(), sB = Temp(), sR = Temp(), sD = Temp(), sX = Temp(), sY = Temp();
        // Appends a move that writes the low half of sDest from the chosen half of sSrc. Both
        // results thus start out in low halves, and one of them has to change halves before they
        // can share a register.
        auto HalfMove = [&](const ARG &sDest, const ARG &sSrc, uint32_t uSrcElement) {
            INST *psMove = nullptr;
            Do([&] {
                psMove = CreateFOPMove(psState, nullptr, &sDest, F16_ELEMENT_LOW, &sSrc,
                                       FLOAT_FMT_F16, uSrcElement);
                // Marks just the two low bytes as live. The upper half of the result is then free
                // to take the other value.
                SetLiveBytesInDest(psState, psMove, 0, 0x3u);
                AppendInst(psState, psBlock, psMove);
            });
            return psMove;
        };
        INST *psEarlier = HalfMove(sR, sA, F16_ELEMENT_LOW);
        INST *psLater = HalfMove(sD, sB, F16_ELEMENT_HIGH);
        HalfMove(sY, sD, F16_ELEMENT_LOW);
        INST *psReader = HalfMove(sX, sR, F16_ELEMENT_LOW);
        if (bEarlierFixed) /* a whole-register reader pins the earlier result's half */
            Emit(psBlock, IMOV, Temp(), {sR});
        // The moves pick 0x4400 from the low half of sA and 0xC200 from the high half of sB. The
        // halves not picked, 0x1234 and 0x5678, differ from both, so a read from the wrong half
        // cannot pass unnoticed.
        const Inputs asIn = {{sA, 0x12344400u}, {sB, 0xC2005678u}};
        // Only the low halves of sX and sY are written by their moves, so the upper bits are
        // masked off before comparing.
        const uint32_t uX = RunFor(asIn, sX) & 0xFFFFu, uY = RunFor(asIn, sY) & 0xFFFFu;
        bool bChanged = false;
        Do([&] { PackF16HalvesInBlock(psState, psBlock, &bChanged); });
        if (bEarlierFixed) {
            /* The whole-register read of the earlier result stays before the later write's
             * other readers, so the later one moves. */
            EXPECT_TRUE(bChanged);
            EXPECT_EQ(psLater->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
        } else {
            EXPECT_TRUE(bChanged);
            EXPECT_EQ(psEarlier->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
        }
        // The later write now keeps the rest of sR, so sD ends up with both values. When the
        // earlier result moved up, sD is 0x4400C200; when it was fixed low, sD is 0xC2004400.
        EXPECT_TRUE(EqualArgs(&psLater->asArg[FOP_MASKDEST_SOURCE_IDX], &sR));
        // The reader of the earlier value switches from sR to sD, since the later write carries
        // that value along in its other half.
        EXPECT_TRUE(EqualArgs(&psReader->asArg[2], &sD));
        EXPECT_EQ(RunFor(asIn, sX) & 0xFFFFu, uX);
        EXPECT_EQ(RunFor(asIn, sY) & 0xFFFFu, uY);
        Clear();
    }
}

TEST_F(F16PackTest, DuplicateByteToHalfConversionsMergeIntoTheEarliest)
{
    ARG sBytes = Temp(), sA0 = Temp(), sB0 = Temp(), sB1 = Temp();
    // Emits a conversion with two destination slots. Without psDest1 the second slot is marked
    // unused explicitly, which leaves it open for the merge to fill.
    auto Convert = [&](const ARG &sDest0, const ARG *psDest1) {
        INST *psConv = Emit(psBlock, IUNORM8_TO_F16, sDest0, {sBytes});
        Do([&] {
            SetDestCount(psState, psConv, 2);
            if (psDest1 != nullptr)
                SetDestFromArg(psState, psConv, 1, psDest1);
            else
                SetDestUnused(psState, psConv, 1);
        });
        return psConv;
    };
    INST *psFirst = Convert(sA0, nullptr);
    INST *psReader0 = Emit(psBlock, IMOV, Temp(), {sA0});
    Convert(sB0, &sB1);
    INST *psReaderB0 = Emit(psBlock, IMOV, Temp(), {sB0});
    INST *psReaderB1 = Emit(psBlock, IMOV, Temp(), {sB1});
    Do([&] {
        // Dominance is brought up to date first, so the merge works on data that matches the
        // current graph.
        UpdateDominators(psState, &psFunc->sCfg);
        ForEachInstWithOpcode(psState, IUNORM8_TO_F16, MergeDuplicateUNORM8ToF16, nullptr);
    });
    EXPECT_EQ(Count(IUNORM8_TO_F16), 1u);
    /* The earlier one keeps its result and takes the later one's unused slot. */
    EXPECT_TRUE(EqualArgs(&psFirst->asDest[0], &sA0));
    EXPECT_TRUE(EqualArgs(&psFirst->asDest[1], &sB1));
    EXPECT_TRUE(EqualArgs(&psReader0->asArg[0], &sA0));
    // Slot 0 of the surviving conversion already holds sA0, so the reader of sB0 is redirected to
    // it. sB1 moves into the free slot unchanged, and its reader keeps its operand.
    EXPECT_TRUE(EqualArgs(&psReaderB0->asArg[0], &sA0));
    EXPECT_TRUE(EqualArgs(&psReaderB1->asArg[0], &sB1));
}

TEST_F(F16PackTest, ByteToHalfResultsAreGroupedThroughTheirCopies)
{
    const struct {
        const char *pszName;
        bool bSecondUsed;
        bool bOrdinaryBanks; /* neither result may go to an internal register or a slot */
        bool bFirstInGroup;  /* the first result already follows another register */
        bool bGrouped;
    } asCases[] = {
        {"copied results in ordinary banks", true, true, false, true},
        {"second result unused", false, true, false, false},
        {"a result that may use an internal register", true, false, false, false},
        {"a result already in a group is grouped itself", true, true, true, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        // Each case gets its own group index and drops it at the end. Links made for one case
        // would otherwise still be there when the next one looks for groups.
        Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
        const ARG sBytes = Temp(), sLow = Temp(), sHigh = Temp(), sLowCopy = Temp(),
                  sHighCopy = Temp(), sBefore = Temp();
        INST *psConv = Emit(psBlock, IUNORM8_TO_F16, sLow, {sBytes});
        Do([&] {
            SetDestCount(psState, psConv, 2);
            if (sCase.bSecondUsed)
                SetDestFromArg(psState, psConv, 1, &sHigh);
            else
                SetDestUnused(psState, psConv, 1);
        });
        Emit(psBlock, IMOV, sLowCopy, {sLow});
        if (sCase.bSecondUsed)
            Emit(psBlock, IMOV, sHighCopy, {sHigh});
        Do([&] {
            // Clears the bits of the internal and slot banks and leaves the rest allowed. The
            // other branch leaves all banks open, which is the case where grouping has to be
            // refused.
            const uint32_t uBanks = sCase.bOrdinaryBanks
                                        ? ~((1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT))
                                        : ~0u;
            for (const ARG &sArg : {sLow, sHigh, sLowCopy, sHighCopy})
                RestrictValidHwRegMask(psState, &sArg, uBanks);
            // Puts sLow directly behind sBefore in a group before the pass runs. The pass then has
            // to extend that group through sLow itself instead of going through its copy.
            if (sCase.bFirstInGroup)
                RequireConsecutiveRegisters(psState, &sBefore, &sLow, REG_GROUP_PRI_MANDATORY);
            GroupUNORM8ToF16Dests(psState, psConv, nullptr);
        });
        EXPECT_EQ(psConv->u.psUNorm8_To_F16->bGroupDests != 0, sCase.bGrouped);
        // The first member to inspect depends on the case: sLow if it was grouped beforehand, else
        // the copy. The second is sHighCopy in both, because sHigh starts without a group.
        const ARG &sFirst = sCase.bFirstInGroup ? sLow : sLowCopy;
        const REGISTER_GROUP *psFirst = FindRegisterGroup(psState, sFirst.uNumber);
        if (sCase.bGrouped) {
            ASSERT_NE(psFirst, nullptr);
            EXPECT_EQ(psFirst->psNext, FindRegisterGroup(psState, sHighCopy.uNumber));
        } else {
            // Not grouped can show in two ways: the register has no node at all, or it has one
            // that nothing follows.
            EXPECT_TRUE(psFirst == nullptr || psFirst->psNext == nullptr);
        }
        Clear();
        Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
    }
}

} // namespace

TEST_F(F16PackTest, SampleCoordinatesCopiedByMovesArePackedInPairs)
{
    const struct {
        const char *pszName;
        uint32_t uCoords;
        bool bF16Coords;
        bool bCopied; /* every coordinate comes from an IMOV */
        bool bPacked;
    } asCases[] = {
        {"three copied coordinates", 3, true, true, true},
        {"two copied coordinates", 2, true, true, true},
        {"no coordinates", 0, true, true, true},
        {"a coordinate not copied", 3, true, false, false},
        {"F32 coordinates asked for", 3, false, true, false},
    };
    // The F32 inputs and, in the next table, the same numbers as F16: 1.5 is 0x3E00, -2.0 is
    // 0xC000 and 0.25 is 0x3400. All three are exact, so the halves can be compared directly.
    const uint32_t auValue[] = {F(1.5f), F(-2.0f), F(0.25f)};
    const uint32_t auHalf[] = {0x3E00u, 0xC000u, 0x3400u};
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        std::vector<ARG> asSrcs, asValues;
        Inputs asIn;
        for (uint32_t uCoord = 0; uCoord < sCase.uCoords; uCoord++) {
            ARG sValue = Temp(), sCopy = Temp();
            asValues.push_back(sValue);
            asIn.push_back({sValue, auValue[uCoord]});
            // When bCopied is false only coordinate 1 goes in without a move. A single uncopied
            // coordinate is enough to block packing of the whole sample.
            if (sCase.bCopied || uCoord != 1)
                Emit(psBlock, IMOV, sCopy, {sValue});
            else
                sCopy = sValue;
            asSrcs.push_back(sCopy);
        }
        const ARG sLod = Temp();
        asSrcs.push_back(sLod);
        INST *psSmp = Emit(psBlock, ISMP, Temp(), asSrcs);
        Do([&] {
            psSmp->u.psSmp->uCoordCount = sCase.uCoords;
            psSmp->u.psSmp->uDataSize = sCase.uCoords + 1;
            psSmp->u.psSmp->bF16Coords = sCase.bF16Coords;
            PackSampleCoordinatesF16(psState);
        });
        // Rounds up, so three coordinates need two registers and two need one. With none there are
        // zero pairs; the sample is still marked as packed and sLod stays at index 0.
        const uint32_t uPairs = (sCase.uCoords + 1) / 2;
        EXPECT_EQ(psSmp->u.psSmp->bPackedCoords != 0, sCase.bPacked);
        // A refused sample must be left whole: no conversion instructions remain in the block and
        // each source is still the one it was built with.
        if (!sCase.bPacked) {
            EXPECT_EQ(Count(IFOP), 0u);
            for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
                EXPECT_TRUE(EqualArgs(&psSmp->asArg[uSrc], &asSrcs[uSrc])) << uSrc;
            Clear();
            continue;
        }
        /* The data after the coordinates moves down behind the pairs. */
        EXPECT_EQ(psSmp->u.psSmp->uDataSize, uPairs + 1);
        EXPECT_TRUE(EqualArgs(&psSmp->asArg[uPairs], &sLod));
        // The slots vacated by the shift must be marked unused. With three coordinates sLod moves
        // from index 3 to index 2, and index 3 is left empty.
        for (uint32_t uSrc = uPairs + 1; uSrc < asSrcs.size(); uSrc++)
            EXPECT_EQ(psSmp->asArg[uSrc].uType, QLU_REGTYPE_UNUSEDSOURCE) << uSrc;
        // The pair registers are copied out because the sample is removed before evaluation, so
        // that RunFor runs just the instructions that fill the pairs.
        std::vector<ARG> asPairs(psSmp->asArg, psSmp->asArg + uPairs);
        for (const ARG &sPair : asPairs)
            EXPECT_EQ(sPair.uType, QLU_REGTYPE_TEMP);
        /* Each pair holds its coordinates' halves: the first low, the second high. */
        Do([&] { RemoveAndFreeInst(psState, psSmp); });
        for (uint32_t uPair = 0; uPair < uPairs; uPair++) {
            const uint32_t uBits = RunFor(asIn, asPairs[uPair]);
            EXPECT_EQ(uBits & 0xFFFFu, auHalf[2 * uPair]) << uPair;
            // An odd count leaves the last pair's high half without a coordinate, so it is not
            // checked. For three coordinates the first pair is 0xC0003E00 and the second has
            // 0x3400 in its low half.
            if (2 * uPair + 1 < sCase.uCoords) {
                EXPECT_EQ(uBits >> 16, auHalf[2 * uPair + 1]) << uPair;
            }
        }
        Clear();
    }
}

TEST_F(F16PackTest, PackedCoordinatesTakeTheGroupThatTheDataAfterThemFollows)
{
    // The index is created before the flag that says groups are tracked, and the end of the test
    // goes the opposite way. The flag is thus never set without an index behind it.
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
    });
    std::vector<ARG> asSrcs = {Temp(), Temp(), Temp(), Temp()};
    INST *psSmp = Emit(psBlock, ISMP, Temp(), asSrcs);
    const ARG asPairs[] = {Temp(), Temp()};
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 3;
        psSmp->u.psSmp->uDataSize = 4;
        MakeRegisterGroupFromArgs(psState, asSrcs.data(), 4, REG_GROUP_PRI_MANDATORY, 0);
        F16Replace_PackSmpCoordinates(psState, psSmp, asPairs);
    });
    auto Node = [&](const ARG &sArg) { return FindRegisterGroup(psState, sArg.uNumber); };
    ASSERT_NE(Node(asPairs[0]), nullptr);
    // The mandatory group of the four sources was 0, 1, 2, 3. After packing, the two pairs take
    // the place of the first three members and lead on to source 3, while source 2 no longer has a
    // successor.
    EXPECT_EQ(Node(asPairs[0])->psNext, Node(asPairs[1]));
    EXPECT_EQ(Node(asPairs[1])->psNext, Node(asSrcs[3]));
    EXPECT_EQ(Node(asSrcs[2])->psNext, nullptr);
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[2], &asSrcs[3]));
    // Two pairs and one remaining value make three data registers, down from four.
    EXPECT_EQ(psSmp->u.psSmp->uDataSize, 3u);
    Do([&] {
        psState->uFlags2 &= ~QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
}
