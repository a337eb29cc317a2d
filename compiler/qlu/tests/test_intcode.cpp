/* Rewrites the first half of a compile makes of its own on the intermediate program. */
#include <stdlib.h>

#include <vector>

#include "cfg/cfg.h"
#include "inst_fixture.h"
#include "inst_srcmod.h"
#include "opt/fold_format_conversion.h"
#include "qlu_intcode.h"

namespace {

// Builds straight-line code by hand in one block, runs a rewrite over it and then looks at the
// instructions around the place that should have changed. A test that loops over cases keeps
// appending to the same block, so a later run of the pass also walks the code of the earlier
// cases.
class EarlyRewriteTest : public InstTest {
protected:
    void SetUp() override
    {
        InstTest::SetUp();
        /* The folding runs on the SSA form, where each temporary has one definition. */
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        Do([&] {
            psFunc = AllocFunction(psState, "TEST");
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
        });
    }

    // Appends at the end of psBlock, so the order of calls is the program order that the
    // GetNextInst checks rely on. An empty asSrc leaves the sources for the caller to fill in, as
    // Sample does.
    INST *Append(uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrc)
    {
        INST *psInst = NewInst(eOpcode);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            for (uint32_t u = 0; u < asSrc.size(); u++)
                SetSrcFromArg(psState, psInst, u, &asSrc[u]);
            AppendInst(psState, psBlock, psInst);
        });
        return psInst;
    }

    /* A sample whose address pair is (address, offset) at uAddress. */
    INST *Sample(uint32_t eOpcode, uint32_t uAddress, const ARG &sAddress, uint32_t uOffset)
    {
        // The result goes to a fresh temporary, and of the sources just the address and the
        // immediate offset after it are set, since the fold is judged by that pair alone.
        INST *psSmp = Append(eOpcode, Temp(), {});
        Do([&] {
            SetSrcFromArg(psState, psSmp, uAddress, &sAddress);
            SetSrc(psState, psSmp, uAddress + 1, QLU_REGTYPE_IMMEDIATE, uOffset);
        });
        return psSmp;
    }

    ARG Imm(uint32_t uValue) { return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue); }

    // Hands back the pass's own report of a change. The tests check it against the code, and a
    // second call shows whether the pass has settled.
    bool Fold()
    {
        bool bChanged = false;
        Do([&] { bChanged = FoldSampleAddressOffsets(psState); });
        return bChanged;
    }

    FUNC *psFunc = nullptr;
    CODEBLOCK *psBlock = nullptr;
};

TEST_F(EarlyRewriteTest, SampleOffsetAddedImmediateMovesIntoTheOffset)
{
    // One sum feeding one sample. The address pair stands at a different source index from opcode
    // to opcode, and ISMP is tried with it at 14 and at 16, so the fold has to look at more than
    // one address position.
    struct Case {
        uint32_t eDefOpcode;
        uint32_t uImmSrc; /* where the immediate stands among the sources */
        uint32_t eSmpOpcode, uAddress;
        uint32_t eRestOpcode;
        bool bHardwareConstant = false; /* -1 as a known hardware constant, else -8 */
        bool bPredicatedSample = false; /* the sum is made everywhere, the sample under a predicate */
    } aCases[] = {
        {IIADD32, 1, ISMP, 14, IIMOV32},       {IUADD32, 0, ISMPGRAD, 16, IUMOV32},
        {IUMAD32, 2, ISMPBIAS, 14, IUMUL32},   {IIMAD32, 2, ITEXELADDR, 4, IIMUL32},
        {IIADD32, 1, ISMP, 14, IIMOV32, true}, {IUADD32, 1, ISMP, 16, IUMOV32, false, true},
    };
    for (const Case &c : aCases) {
        ARG sX = Temp(), sY = Temp(), sAddr = Temp();
        // Starts as x, y, y and is cut to two sources for an add. The immediate then replaces one
        // of them: source 0 leaves y as the survivor of an add, source 1 leaves x, and source 2 of
        // a multiply-add leaves the product x * y.
        std::vector<ARG> asSrc = {sX, sY, sY};
        asSrc.resize(c.eDefOpcode == IUMAD32 || c.eDefOpcode == IIMAD32 ? 3 : 2);
        asSrc[c.uImmSrc] = Imm(0xFFFFFFF8u);
        if (c.bHardwareConstant)
            Do([&] { MakeSpecialConstArg(psState, 0xFFFFFFFFu, &asSrc[c.uImmSrc]); });
        INST *psDef = Append(c.eDefOpcode, sAddr, asSrc);
        // The negate goes on a source that survives the fold, source 1 when the immediate is
        // source 0 and source 0 otherwise, to show that the modifier is carried over to the new
        // instruction.
        Do([&] { SetSourceNegate(psState, psDef, c.uImmSrc == 0 ? 1 : 0, true); });
        INST *psSmp = Sample(c.eSmpOpcode, c.uAddress, sAddr, 20);
        if (c.bPredicatedSample) {
            ARG sPred = Pred();
            Do([&] { SetInstPredicate(psState, psSmp, &sPred, true); });
        }

        EXPECT_TRUE(Fold()) << c.eDefOpcode;
        // The remaining sum is expected directly behind the old one. If the sample itself came
        // next nothing was inserted, and the checks below would be reading the wrong instruction,
        // hence the ASSERT.
        INST *psRest = GetNextInst(psDef);
        ASSERT_NE(psRest, psSmp);
        apsInsts.push_back(psRest);
        EXPECT_EQ(psRest->eOpcode, c.eRestOpcode);
        // Taking the immediate out costs one source: an add of two becomes a move of one, a
        // multiply-add of three becomes a multiply of two.
        EXPECT_EQ(GetArgumentCount(psRest), (uint32_t)asSrc.size() - 1);
        /* The first source that is not the immediate, with its modifier. */
        EXPECT_TRUE(EqualArgs(&psRest->asArg[0], c.uImmSrc == 0 ? &sY : &sX));
        EXPECT_TRUE(GetSourceNegate(psState, psRest, 0));
        EXPECT_TRUE(EqualArgs(&psSmp->asArg[c.uAddress], &psRest->asDest[0]));
        EXPECT_EQ(psSmp->asArg[c.uAddress + 1].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
        // The offset starts at 20 and the immediate is added modulo 2^32: 20 + 0xFFFFFFF8 gives
        // 12, and 20 + 0xFFFFFFFF gives 19.
        EXPECT_EQ(psSmp->asArg[c.uAddress + 1].uNumber, c.bHardwareConstant ? 19u : 12u);
        /* The original add stays for its other readers. */
        EXPECT_TRUE(EqualArgs(&psDef->asDest[0], &sAddr));
        ExpectChainsExact();
        EXPECT_FALSE(Fold()) << "nothing left to fold";
    }
}

// Every case breaks one condition of the fold and keeps the rest. The block still holds the
// earlier cases, so each Fold call also confirms that those are still refused.
TEST_F(EarlyRewriteTest, SampleOffsetLeftAloneWhereTheSumIsNotPlain)
{
    enum { OFFSET_NOT_IMMEDIATE, PREDICATED_SUM, SATURATED, IMMEDIATE_FACTOR, NEGATED_IMMEDIATE };
    for (int eCase : {OFFSET_NOT_IMMEDIATE, PREDICATED_SUM, SATURATED, IMMEDIATE_FACTOR,
                      NEGATED_IMMEDIATE}) {
        ARG sX = Temp(), sAddr = Temp();
        // For IMMEDIATE_FACTOR the sum is x * 4 + x: the immediate is a factor and not an addend,
        // so there is no constant part to move into the offset.
        INST *psDef = eCase == IMMEDIATE_FACTOR
                          ? Append(IUMAD32, sAddr, {sX, Imm(4), sX})
                          : Append(IUADD32, sAddr, {sX, Imm(4)});
        INST *psSmp = Sample(ISMP, 14, sAddr, 20);
        Do([&] {
            if (eCase == OFFSET_NOT_IMMEDIATE)
                SetSrcFromArg(psState, psSmp, 15, &sX);
            if (eCase == PREDICATED_SUM) {
                /* The sum is not computed everywhere the sample runs. */
                ARG sPred = Pred();
                SetInstPredicate(psState, psDef, &sPred, false);
            }
            if (eCase == SATURATED)
                SetIntInstSaturate(psState, psDef);
            if (eCase == NEGATED_IMMEDIATE)
                SetSourceNegate(psState, psDef, 1, true);
        });
        EXPECT_FALSE(Fold()) << eCase;
        EXPECT_TRUE(EqualArgs(&psSmp->asArg[14], &sAddr)) << eCase;
        // The sample still directly follows the sum, which shows that a refused fold leaves no
        // half-built instruction between them.
        EXPECT_EQ(GetNextInst(psDef), psSmp) << eCase;
    }
}

} // namespace

namespace {

// Unpacks a register channel by channel and packs the channels again. This is a copy only if
// format, component order, source register and channel count all agree and nothing is scaled or
// predicated; the cases after the first two each upset one of these.
TEST_F(EarlyRewriteTest, PackOfTheUnpackedChannelsOfOneRegisterIsAMove)
{
    enum { PLAIN, SIXTEEN_BIT, SCALED, COMPONENTS_SWAPPED, TWO_REGISTERS, HALF_FLOATS,
           PREDICATED_UNPACK, TOO_FEW_CHANNELS };
    for (int eCase : {PLAIN, SIXTEEN_BIT, SCALED, COMPONENTS_SWAPPED, TWO_REGISTERS, HALF_FLOATS,
                      PREDICATED_UNPACK, TOO_FEW_CHANNELS}) {
        uint32_t eFormat = eCase == SIXTEEN_BIT   ? UF_PCK_FORMAT_S1616
                           : eCase == HALF_FLOATS ? UF_PCK_FORMAT_F16F16
                                                  : UF_PCK_FORMAT_U8888;
        uint32_t uChanCount = eFormat == UF_PCK_FORMAT_U8888 ? 4 : 2;
        if (eCase == TOO_FEW_CHANNELS)
            uChanCount = 2;
        ARG sPacked = Temp(), sOther = Temp(), sResult = Temp();
        std::vector<ARG> asChannels;
        for (uint32_t u = 0; u < uChanCount; u++) {
            ARG sChan = Temp();
            bool bOther = eCase == TWO_REGISTERS && u == 1;
            INST *psUnpack = Append(IUNPCK, sChan, {bOther ? sOther : sPacked});
            psUnpack->u.psUnpck->eSrcFormat = eFormat;
            // Swapped components run backwards, 3, 2, 1, 0 for four channels, so the pack would
            // reverse the bytes rather than copy them.
            psUnpack->u.psUnpck->uComponent = eCase == COMPONENTS_SWAPPED ? uChanCount - 1 - u : u;
            if (eCase == PREDICATED_UNPACK && u == 0) {
                ARG sPred = Pred();
                Do([&] { SetInstPredicate(psState, psUnpack, &sPred, false); });
            }
            asChannels.push_back(sChan);
        }
        INST *psPack = NewInst(IPCK);
        Do([&] {
            SetArgumentCount(psState, psPack, uChanCount);
            for (uint32_t u = 0; u < uChanCount; u++)
                SetSrcFromArg(psState, psPack, u, &asChannels[u]);
            SetDestFromArg(psState, psPack, 0, &sResult);
            AppendInst(psState, psBlock, psPack);
        });
        psPack->u.psPckTo->eDestFormat = eFormat;
        psPack->u.psPckTo->uChanCount = uChanCount;
        psPack->u.psPckTo->bScale = eCase == SCALED;

        bool bFolds = eCase == PLAIN || eCase == SIXTEEN_BIT;
        bool bChanged = false;
        Do([&] { bChanged = FoldRepackedRegisters(psState); });
        EXPECT_EQ(bChanged, bFolds) << eCase;
        // The pack was appended last, so the block now ends either in the untouched pack or in the
        // move that took its place.
        INST *psLast = GetLastInst(psBlock);
        if (bFolds) {
            Forget(psPack);
            apsInsts.push_back(psLast);
            EXPECT_EQ(psLast->eOpcode, (uint32_t)IMOV);
            EXPECT_TRUE(EqualArgs(&psLast->asArg[0], &sPacked));
            EXPECT_TRUE(EqualArgs(&psLast->asDest[0], &sResult));
            ExpectChainsExact();
        } else {
            EXPECT_EQ(psLast, psPack) << eCase;
        }
    }
}

} // namespace

// Tries the tag values 0 to 0xFF, so a tag wrongly accepted is caught as well as one wrongly
// refused.
TEST(DebugAndInliningOrder, ScopeTagsAreThoseThatOwnCode)
{
    const uint32_t auScopes[] = {0x0B, 0x11, 0x1D, 0x1E, 0x22, 0x25, 0x2E, 0x32, 0x3C};
    uint32_t uFound = 0;
    for (uint32_t uTag = 0; uTag < 0x100; uTag++) {
        bool bExpected = false;
        for (uint32_t uScope : auScopes)
            bExpected |= uScope == uTag;
        EXPECT_EQ(IsDwarfScopeTag(uTag), bExpected) << uTag;
        uFound += IsDwarfScopeTag(uTag) ? 1 : 0;
    }
    EXPECT_EQ(uFound, 9u);
}

// The count is the first field of the record, so the comparator can be given a record by qsort and
// a bare uint32_t further down. Counts with the top bit set must sort as large: 0xFFFFFFFF,
// 0x80000000, 7, 1, 0.
TEST(DebugAndInliningOrder, LargerCallCountsComeFirst)
{
    struct Counted {
        uint32_t uCount;
        uint32_t uWhich;
    } asRecords[] = {{1, 0}, {0xFFFFFFFFu, 1}, {0, 2}, {7, 3}, {0x80000000u, 4}};
    qsort(asRecords, 5, sizeof(Counted), CompareCallCounts);
    const uint32_t auOrder[] = {1, 4, 3, 0, 2};
    for (uint32_t u = 0; u < 5; u++)
        EXPECT_EQ(asRecords[u].uWhich, auOrder[u]) << u;
    /* A difference beyond the range of an int still orders the right way. */
    uint32_t uHuge = 0xFFFFFFFFu, uOne = 1;
    // Subtracting the counts would give 1 - 0xFFFFFFFF = 2 modulo 2^32, a positive result that
    // puts the larger count last.
    EXPECT_EQ(CompareCallCounts(&uHuge, &uOne), -1);
    EXPECT_EQ(CompareCallCounts(&uOne, &uHuge), 1);
    EXPECT_EQ(CompareCallCounts(&uOne, &uOne), 0);
}
