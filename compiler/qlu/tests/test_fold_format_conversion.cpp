/* Format-conversion folding: each program is run on a table of inputs before and after the
 * folding, and the packed results must agree on every byte that is read. */
#include <cstring>

#include "inst_eval.h"
#include "inst_props.h"
#include "liveness_fixture.h"
#include "opt/fold_format_conversion.h"
#include "opt/packsimp.h"

namespace {

// Each test builds a small block per table row, runs it on several register values, applies one
// folding pass, checks the resulting instruction and runs the block again. The baseline runs have
// to come before the pass, because the pass edits the same block.
class FormatFoldTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        // The flag is ORed in after the base SetUp, so the other bits of uFlags2 stay as that left
        // them.
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    INST *Unpack(const ARG &sDest, const ARG &sSrc, uint32_t eFormat, uint32_t uComponent)
    {
        INST *psUnpack = Emit(psBlock, IUNPCK, sDest, {sSrc});
        psUnpack->u.psUnpck->eSrcFormat = eFormat;
        psUnpack->u.psUnpck->uComponent = uComponent;
        return psUnpack;
    }

    /* The next case starts from an empty block. */
    void ClearBlock()
    {
        // The first instruction is fetched anew on each turn because the one just removed has been
        // freed. Instruction pointers a case still holds must not be used after this.
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }

    /* The value of sResult after running the block with these temporaries set. */
    uint32_t Run(const std::vector<std::pair<ARG, uint32_t>> &asInputs, const ARG &sResult)
    {
        // A new evaluator per run keeps values from an earlier run out of this one. Inputs are set
        // by number alone, so they must be temporaries.
        InstEvaluator sEval(psState);
        for (const auto &sInput : asInputs)
            sEval.SetTemp(sInput.first.uNumber, sInput.second);
        uint32_t uResult = 0;
        // An evaluator exception becomes a non-fatal failure and the run returns 0, so the
        // remaining checks of the case still execute.
        try {
            sEval.RunBlock(psBlock);
            uResult = sEval.Temp(sResult.uNumber);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        return uResult;
    }
};

TEST_F(FormatFoldTest, HalfUnpackedAndPackedBackMovesInPlace)
{
    enum Expect { ELEMENT_MOVE, MOVE, UNCHANGED };
    const struct {
        const char *pszName;
        uint32_t uComponent, uDestElem;
        // The last two rows differ from the first by one flag each, which shows that either a
        // second reader of the unpacked value or a precise pack is enough to stop the fold.
        bool bOtherHalfRead, bUnpackReadElsewhere, bPrecisePack;
        Expect eExpect;
    } asCases[] = {
        {"high half back into the high half", 1, 1, true, false, false, ELEMENT_MOVE},
        {"low half back, the other half unread", 0, 0, false, false, false, MOVE},
        {"high half into the low half", 1, 0, true, false, false, UNCHANGED},
        {"the single-precision value read elsewhere", 1, 1, true, true, false, UNCHANGED},
        {"a precise pack", 1, 1, true, false, true, UNCHANGED},
    };
    // These halves are finite, so widening to single precision and narrowing back is exact: 0xC000
    // is -2.0, 0x7BFF is 65504, the largest finite half, and 0x8000 is -0.0, whose sign must
    // survive.
    const uint32_t auHalves[] = {0xC0003C01, 0x35557BFF, 0xBC008000};
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        ARG sHalves = Temp(), sKept = Temp(), sSingle = Temp(), sPacked = Temp();
        INST *psUnpack = Unpack(sSingle, sHalves, UF_PCK_FORMAT_F16F16, c.uComponent);
        // Source 0 supplies the half the pack leaves alone; source 1 is narrowed into the half
        // chosen by uDestElem.
        INST *psPack = Emit(psBlock, IPCKF16F32, sPacked, {sKept, sSingle});
        psPack->u.psPckMask->uDestElem = c.uDestElem;
        // A half covers two bytes of the mask: element 0 gives 0x3 and element 1 gives 0xC.
        uint32_t uWritten = 3u << (2 * c.uDestElem);
        uint32_t uLive = c.bOtherHalfRead ? 15u : uWritten;
        Do([&] { SetLiveBytesInDest(psState, psPack, 0, uLive); });
        SetBit(psPack->auFlag, INST_PRECISE, c.bPrecisePack);
        Output(sPacked);
        if (c.bUnpackReadElsewhere) {
            ARG sSum = Temp();
            Emit(psBlock, IFADD, sSum, {sSingle, sSingle});
            Output(sSum);
        }
        std::vector<uint32_t> auBefore;
        for (uint32_t uHalves : auHalves)
            auBefore.push_back(Run({{sHalves, uHalves}, {sKept, 0x12345678}}, sPacked));

        bool bChanged = false;
        Do([&] { bChanged = MergePackConversionChains(psState); });
        EXPECT_EQ(bChanged, c.eExpect != UNCHANGED);
        INST *psNow = DefOf(sPacked);
        // The pack is expected to be rewritten in place, so psPack stays valid for the checks
        // below whichever form it takes.
        ASSERT_EQ(psNow, psPack);
        switch (c.eExpect) {
        case ELEMENT_MOVE:
            EXPECT_FALSE(Present(psUnpack));
            ASSERT_EQ(psPack->eOpcode, IELEMMOV);
            EXPECT_EQ(psPack->u.psElemMov->uElemStartInBytes, 2 * c.uDestElem);
            EXPECT_EQ(psPack->u.psElemMov->uElemSizeInBytes, 2u);
            // The sources trade places: the register with the moved half is now source 0 and the
            // kept value, source 0 of the pack, is source 1.
            EXPECT_TRUE(EqualArgs(&psPack->asArg[0], &sHalves));
            EXPECT_TRUE(EqualArgs(&psPack->asArg[1], &sKept));
            break;
        case MOVE:
            EXPECT_FALSE(Present(psUnpack));
            ASSERT_EQ(psPack->eOpcode, IMOV);
            // A plain move also copies the other half of sHalves instead of the one in sKept,
            // which is acceptable only because that half is not live here.
            EXPECT_TRUE(EqualArgs(&psPack->asArg[0], &sHalves));
            break;
        case UNCHANGED:
            EXPECT_TRUE(Present(psUnpack));
            EXPECT_EQ(psPack->eOpcode, IPCKF16F32);
            break;
        }
        // Unread bytes may differ. For the plain move, 0xC0003C01 gives 0x12343C01 before and
        // 0xC0003C01 after, which agree in the live low half.
        uint32_t uLiveBits = ByteMaskToBits(uLive);
        for (size_t u = 0; u < auBefore.size(); u++) {
            uint32_t uAfter = Run({{sHalves, auHalves[u]}, {sKept, 0x12345678}}, sPacked);
            EXPECT_EQ(uAfter & uLiveBits, auBefore[u] & uLiveBits) << std::hex << auHalves[u];
        }
        ClearBlock();
    }
}

// The fold applies when the channels of one register return to their own positions as one run of
// bytes: the constants become a packed value and the register's bytes are moved over it.
TEST_F(FormatFoldTest, PackOfConstantsBesideARegistersChannels)
{
    enum Expect { ELEMENT_MOVE, CONSTANT, UNCHANGED };
    // The markers share a list with float bit patterns, so no row may use 0x100 or 0x200 as a
    // constant.
    const uint32_t R = 0x100; /* a channel unpacked from the register: its own component */
    const uint32_t O = 0x200; /* a channel unpacked from another register */
    const struct {
        const char *pszName;
        uint32_t eFormat;
        std::vector<uint32_t> auChannels; /* R, O, or the bits of a constant float */
        bool bScale;
        Expect eExpect;
        uint32_t uStart, uSize; /* of the element move */
    } asCases[] = {
        {"two channels, then two constants",
         UF_PCK_FORMAT_U8888,
         {R, R, 0x40E00000 /* 7.0 */, 0x43480000 /* 200.0 */},
         false,
         ELEMENT_MOVE,
         0,
         2},
        {"a constant between the channels",
         UF_PCK_FORMAT_U8888,
         {0x3F800000, R, R, 0x437F0000 /* 255.0 */},
         false,
         ELEMENT_MOVE,
         1,
         2},
        {"a negative constant below a signed channel",
         UF_PCK_FORMAT_S1616,
         {0xC0400000 /* -3.0 */, R},
         false,
         ELEMENT_MOVE,
         2,
         2},
        {"a clamped constant",
         UF_PCK_FORMAT_S8888,
         {R, R, R, 0x43480000 /* 200.0 */},
         false,
         ELEMENT_MOVE,
         0,
         3},
        {"constants only",
         UF_PCK_FORMAT_U8888,
         {0x3F800000, 0, 0x40000000, 0},
         false,
         CONSTANT,
         0,
         0},
        /* neither the channels nor the constants are one run of bytes */
        {"channels and constants interleaved",
         UF_PCK_FORMAT_U8888,
         {R, 0, R, 0},
         false,
         UNCHANGED,
         0,
         0},
        {"a scaled pack", UF_PCK_FORMAT_U8888, {R, R, 0, 0}, true, UNCHANGED, 0, 0},
        {"channels of two registers", UF_PCK_FORMAT_U8888, {R, O, 0, 0}, false, UNCHANGED, 0, 0},
        {"half-precision channels", UF_PCK_FORMAT_F16F16, {R, 0x3F800000}, false, UNCHANGED, 0, 0},
    };
    // Bytes and halves with the top bit set are included, so a channel treated with the wrong
    // signedness would show up in the packed result.
    const uint32_t auRegister[] = {0x80FF3F01, 0x12345678, 0xFFFF8000};
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        ARG sRegister = Temp(), sOther = Temp(), sPacked = Temp();
        std::vector<ARG> asSrcs;
        for (uint32_t uChan = 0; uChan < c.auChannels.size(); uChan++) {
            uint32_t uChannel = c.auChannels[uChan];
            if (uChannel != R && uChannel != O) {
                asSrcs.push_back(Imm(uChannel));
                continue;
            }
            ARG sUnpacked = Temp();
            // The component equals the channel's position in the pack, and the pack uses the same
            // format, so an unscaled channel goes back to the bytes it came from.
            Unpack(sUnpacked, uChannel == R ? sRegister : sOther, c.eFormat, uChan);
            asSrcs.push_back(sUnpacked);
        }
        INST *psPack = Emit(psBlock, IPCK, sPacked, asSrcs);
        psPack->u.psPckTo->eDestFormat = c.eFormat;
        psPack->u.psPckTo->uChanCount = (uint32_t)asSrcs.size();
        psPack->u.psPckTo->bScale = c.bScale;
        Output(sPacked);
        std::vector<uint32_t> auBefore;
        for (uint32_t uValue : auRegister)
            auBefore.push_back(Run({{sRegister, uValue}, {sOther, 0x55555555}}, sPacked));

        bool bChanged = false;
        Do([&] { bChanged = FoldConstantPacks(psState); });
        EXPECT_EQ(bChanged, c.eExpect != UNCHANGED);
        // The result is looked up through its register because the pack may have been replaced by
        // another instruction; just the unchanged rows require the same pointer.
        INST *psNow = DefOf(sPacked);
        ASSERT_NE(psNow, nullptr);
        switch (c.eExpect) {
        case ELEMENT_MOVE:
            ASSERT_EQ(psNow->eOpcode, IELEMMOV);
            // The start and size are in bytes. A constant followed by two 8-bit channels gives
            // start 1 and size 2; a 16-bit channel in second place gives start 2 and size 2.
            EXPECT_EQ(psNow->u.psElemMov->uElemStartInBytes, c.uStart);
            EXPECT_EQ(psNow->u.psElemMov->uElemSizeInBytes, c.uSize);
            break;
        case CONSTANT:
            // With no register channel left the whole result is one immediate: 1.0, 0, 2.0, 0
            // packs to 0x00020001.
            EXPECT_EQ(psNow->eOpcode, IMOV);
            EXPECT_EQ(psNow->asArg[0].uType, QLU_REGTYPE_IMMEDIATE);
            break;
        case UNCHANGED:
            EXPECT_EQ(psNow, psPack);
            EXPECT_EQ(psNow->eOpcode, IPCK);
            break;
        }
        // The whole register is compared here, without a live mask, so the constant bytes must
        // match as well. For 0x80FF3F01 the first row gives 0xC8073F01 both times.
        for (size_t u = 0; u < auBefore.size(); u++)
            EXPECT_EQ(Run({{sRegister, auRegister[u]}, {sOther, 0x55555555}}, sPacked), auBefore[u])
                << std::hex << auRegister[u];
        ClearBlock();
    }
}

} // namespace
