/* Element moves, packs, unpacks and lane operations: conversions as bit tables, one-instruction
 * fixtures read through the instruction that defines the destination afterwards. */
#include <cmath>
#include <cstring>

#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/insttab.h"
#include "liveness_fixture.h"
#include "opt/arithsimp.h"
#include "opt/packsimp.h"
#include "opt/simplifiers.h"
#include "regalloc/regalloc.h"

namespace {

// Returns the IEEE bit pattern of a float, so F(1.0f) is 0x3F800000. The copy through memcpy
// avoids reading a float object through an integer pointer, which the language leaves undefined.
uint32_t F(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

// Runs each input through all three conversions, since they part ways only where a half cannot
// hold the value exactly. 65520 shows the overflow difference (infinity against the largest finite
// half, 0x7BFF), and 1 + 1.5 x 2^-10 the rounding one (0x3C02 against 0x3C01).
TEST(PackConversion, SingleToHalfPrecision)
{
    /* Bits, then the rounded, converted (saturating) and truncated halves. */
    const struct {
        // Held as raw bits because NaN payloads and exact subnormal boundaries such as 0x7F800001
        // cannot be written reliably as float literals.
        uint32_t uFloat;
        // Saturation applies to finite inputs alone: 1.0e6 converts to 0x7BFF, while an infinite
        // input stays 0x7C00 in all three columns.
        uint32_t uRound, uConvert, uTruncate;
    } asCases[] = {
        {F(1.0f), 0x3C00, 0x3C00, 0x3C00},
        {F(-2.0f), 0xC000, 0xC000, 0xC000},
        {F(0.0f), 0x0000, 0x0000, 0x0000},
        {F(-0.0f), 0x8000, 0x8000, 0x8000},
        {F(65504.0f), 0x7BFF, 0x7BFF, 0x7BFF},
        {F(65519.0f), 0x7BFF, 0x7BFF, 0x7BFF}, /* below the midpoint to infinity */
        {F(65520.0f), 0x7C00, 0x7BFF, 0x7BFF}, /* the midpoint rounds up */
        {F(-65520.0f), 0xFC00, 0xFBFF, 0xFBFF},
        {F(1.0e6f), 0x7C00, 0x7BFF, 0x7BFF},
        {F(1.0009765625f + 0.00048828125f), 0x3C02, 0x3C02, 0x3C01}, /* a tie to even */
        {F(1.0e-8f), 0x0000, 0x0000, 0x0000},
        {F(-1.0e-8f), 0x8000, 0x8000, 0x8000}, /* signed zeros */
        {0x33800000, 0x0001, 0x0001, 0x0001},  /* 2^-24, the smallest half subnormal */
        {0x33000000, 0x0000, 0x0000, 0x0000},  /* 2^-25: a tie, to even */
        {0x33400000, 0x0001, 0x0001, 0x0000},  /* 1.5 * 2^-25 */
        {0x387FF000, 0x0400, 0x0400, 0x03FF},  /* rounds up to the smallest normal half */
        {0x7F800001, 0x7E00, 0x7E00, 0x7E00},  /* a NaN with only mantissa bit 0 stays a NaN */
        {0xFF800001, 0xFE00, 0xFE00, 0xFE00},
        {0x7F802000, 0x7C01, 0x7C01, 0x7C01}, /* the top payload bits are kept */
        {F(-1.0e6f), 0xFC00, 0xFBFF, 0xFBFF}, /* overflow keeps the sign */
        /* exact and rounded values as an independent half conversion gives them */
        {F(0.5f), 0x3800, 0x3800, 0x3800},
        {F(6.1035156e-05f), 0x0400, 0x0400, 0x0400},
        {F(1.00146484375f), 0x3C02, 0x3C02, 0x3C01},
        {F(1.0e-6f), 0x0011, 0x0011, 0x0010}, /* a subnormal half, truncated toward zero */
        {0xFFC00000, 0xFE00, 0xFE00, 0xFE00},
        {0x7F800000, 0x7C00, 0x7C00, 0x7C00},
        {0xFF800000, 0xFC00, 0xFC00, 0xFC00},
    };
    for (const auto &c : asCases) {
        // The stream is switched to hex so that a failure prints the input in the same form as the
        // table rows.
        EXPECT_EQ(RoundF32ToF16Bits(c.uFloat), c.uRound) << std::hex << c.uFloat;
        EXPECT_EQ(ConvertF32ToF16Bits(c.uFloat), c.uConvert) << std::hex << c.uFloat;
        EXPECT_EQ(TruncateF32ToF16Bits(c.uFloat), c.uTruncate) << std::hex << c.uFloat;
    }
}

TEST(PackConversion, FloatToIntegerChannels)
{
    // The arguments are format, channel, scale, rounding mode and value. Scaled by 255, 0.5
    // becomes 127.5, which mode 0 rounds up to 0x80 and mode 1 cuts down to 0x7F.
    EXPECT_EQ(ConvertFloatToPackChannel(UF_PCK_FORMAT_U8888, 0, true, 0, 0.5f), 0x80u);
    EXPECT_EQ(ConvertFloatToPackChannel(UF_PCK_FORMAT_U8888, 0, true, 1, 0.5f), 0x7Fu);
    // Out-of-range values clamp to the channel's range: below zero gives 0 for an unsigned
    // channel.
    EXPECT_EQ(ConvertFloatToPackChannel(UF_PCK_FORMAT_U8888, 0, true, 0, -3.0f), 0u);
    // The signed clamp goes down to -128, the lowest 8-bit integer, not to -127 as a symmetric
    // range would. The result comes back sign-extended to 32 bits rather than masked to the
    // channel.
    EXPECT_EQ(ConvertFloatToPackChannel(UF_PCK_FORMAT_S8888, 0, true, 0, -2.0f), (uint32_t)-128);
    // A tie on a negative value goes away from zero here: -2.5 gives -3, not the even -2.
    EXPECT_EQ(ConvertFloatToPackChannel(UF_PCK_FORMAT_S1616, 1, false, 0, -2.5f), (uint32_t)-3);
    // Channel 3 of this format is only two bits wide, so full scale is 3 where the other channels
    // would reach 1023.
    EXPECT_EQ(ConvertFloatToPackChannel(UF_PCK_FORMAT_U1010102, 3, true, 0, 1.0f), 3u);
    // A NaN has no integer value, so the conversion has to settle on 0 instead of leaving it to an
    // undefined cast.
    EXPECT_EQ(ConvertFloatToPackChannel(UF_PCK_FORMAT_U8888, 0, false, 0, std::nanf("")), 0u);
}

// Fixture for the tests below. They emit instructions into one block, run a single simplifier on
// them and then inspect what defines or reads the value.
class PackSimpTest : public LivenessTest {
protected:
    // Overwrites *psDest with a fresh temporary, so one ARG variable can be reused for several
    // calls without giving a temporary two definitions. The temporary is also passed to Output;
    // tests that expect their instruction to disappear call Emit directly instead.
    INST *Make(uint32_t eOpcode, const std::vector<ARG> &asSrcs, ARG *psDest)
    {
        *psDest = Temp();
        INST *psInst = Emit(psBlock, eOpcode, *psDest, asSrcs);
        Output(*psDest);
        return psInst;
    }
    // Returns what FoldPackingInst reported, true when the instruction became a move. The flag is
    // captured by reference because Do runs the call inside a lambda.
    bool Fold(INST *psInst)
    {
        bool bMove = false;
        Do([&] { bMove = FoldPackingInst(psState, psInst); });
        return bMove;
    }
    void SetUp() override
    {
        LivenessTest::SetUp();
        // Has to follow the base SetUp, as the flag is added to whatever that left in the state.
        // It puts the tests in SSA form, where a temporary has one definition for DefOf to find.
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
};

TEST_F(PackSimpTest, UnpacksOfConstantsTakeTheNamedComponent)
{
    // Two rows read the same word 0x3C000000 through different components, so mixing up the halves
    // would show as 1.0 against 0.0. The signed byte 0x80 scales to -128/127, slightly below -1,
    // and is not clamped. 0x80000000 over 2^32 - 1 rounds to exactly 0.5 as a float.
    const struct {
        uint32_t eFormat, uComponent;
        bool bScale;
        uint32_t uValue, uExpected;
    } asCases[] = {
        {UF_PCK_FORMAT_F16F16, 1, false, 0x3C000000, F(1.0f)}, /* the high half, not the low */
        {UF_PCK_FORMAT_F16F16, 0, false, 0x3C000000, F(0.0f)},
        {UF_PCK_FORMAT_F16F16, 0, false, 0x00000001, 0x33800000}, /* a half denormal */
        {UF_PCK_FORMAT_S8888, 0, true, 0x00000080, F(-128.0f / 127.0f)},
        {UF_PCK_FORMAT_U8888, 2, true, 0x00FF0000, F(1.0f)},
        {UF_PCK_FORMAT_S1616, 1, false, 0xFFFE0000, F(-2.0f)},
        {UF_PCK_FORMAT_U32, 0, true, 0x80000000, F(0.5f)},
    };
    for (const auto &c : asCases) {
        ARG sDest;
        INST *psUnpack = Make(IUNPCK, {Imm(c.uValue)}, &sDest);
        // Format, component and scale are set after emission but before the fold, which needs them
        // to decide which bits of the constant to read and how to convert them.
        Do([&] {
            SetUNPCKSrcFormat(psState, psUnpack, c.eFormat);
            SetUNPCKComponent(psState, psUnpack, c.uComponent);
            SetUNPCKScale(psState, psUnpack, c.bScale);
        });
        EXPECT_TRUE(Fold(psUnpack));
        // Asserted rather than expected: source 0 holds the converted constant only once the
        // instruction is a move, so the next check would otherwise compare the packed word.
        ASSERT_EQ(psUnpack->eOpcode, IMOV);
        EXPECT_EQ(psUnpack->asArg[0].uNumber, c.uExpected)
            << std::hex << c.uValue << " component " << c.uComponent;
    }
}

TEST_F(PackSimpTest, PacksOfConstantsBecomeMovesOfTheirDwords)
{
    // Channels are listed from the lowest bits up. The first row gives 0xFF, 0x80, 0x00 and, for
    // 2.0 clamped to full scale, 0xFF again, which reads as 0xFF0080FF. In the last row -7.9
    // becomes -7, so this 32-bit format truncates although the rounding mode is 0.
    const struct {
        uint32_t eFormat, eRoundMode;
        bool bScale;
        std::vector<float> afChannels;
        uint32_t uExpected;
    } asCases[] = {
        {UF_PCK_FORMAT_U8888, 0, true, {1.0f, 0.5f, 0.0f, 2.0f}, 0xFF0080FF},
        {UF_PCK_FORMAT_F16F16, 1, false, {1.0e6f, 1.0f}, 0x3C007BFF},
        {UF_PCK_FORMAT_F16F16, 0, false, {65520.0f, -2.0f}, 0xC0007C00},
        {UF_PCK_FORMAT_S32, 0, false, {-7.9f}, 0xFFFFFFF9},
    };
    for (const auto &c : asCases) {
        // Built afresh for each case because the number of sources differs: four for U8888, two
        // for F16F16, one for S32.
        std::vector<ARG> asSrcs;
        for (float fChannel : c.afChannels)
            asSrcs.push_back(Imm(F(fChannel)));
        ARG sDest;
        INST *psPack = Make(IPCK, asSrcs, &sDest);
        // The channel count must agree with the number of sources emitted above, hence it is taken
        // from the same vector. The rounding mode picks 0x7BFF for 1.0e6 in mode 1 and 0x7C00 for
        // 65520 in mode 0.
        Do([&] {
            SetPCKToDestFormat(psState, psPack, c.eFormat);
            SetPCKToChanCount(psState, psPack, (uint32_t)c.afChannels.size());
            SetPCKToScale(psState, psPack, c.bScale);
            SetPCKToRoundMode(psState, psPack, c.eRoundMode);
        });
        // The result is ignored on purpose: the test looks up the definition of sDest instead, so
        // it holds whether the pack itself turns into the move or another instruction takes over
        // its destination.
        Fold(psPack);
        INST *psDef = DefOf(sDest);
        ASSERT_NE(psDef, nullptr);
        ASSERT_EQ(psDef->eOpcode, IMOV);
        EXPECT_EQ(psDef->asArg[0].uNumber, c.uExpected) << "format " << c.eFormat;
    }
}

TEST_F(PackSimpTest, ElementMovesAndLaneOperations)
{
    // sX and sY are never given a value, so anything that folds while reading them does so without
    // knowing their contents.
    ARG sDest, sX = Temp(), sY = Temp();
    INST *psBoth = Make(IELEMMOV, {Imm(0x11112222), Imm(0x33334444)}, &sDest);
    // Bytes 2 and 3 come from source 0 and the rest from source 1. From 0x11112222 and 0x33334444
    // that keeps 0x1111 on top and takes 0x4444 below, giving 0x11114444.
    Do([&] {
        psBoth->u.psElemMov->uElemStartInBytes = 2;
        psBoth->u.psElemMov->uElemSizeInBytes = 2;
    });
    EXPECT_TRUE(Fold(psBoth));
    EXPECT_EQ(psBoth->eOpcode, IMOV);
    EXPECT_EQ(psBoth->asArg[0].uNumber, 0x11114444u);

    INST *psCovered = Make(IELEMMOV, {sX, sY}, &sDest);
    // The element is bytes 0 and 1, and the live mask 3 names the same two bytes. Nothing of
    // source 1 is therefore read later, and the instruction reduces to a plain move of sX although
    // neither source is constant.
    Do([&] {
        psCovered->u.psElemMov->uElemStartInBytes = 0;
        psCovered->u.psElemMov->uElemSizeInBytes = 2;
        SetLiveBytesInDest(psState, psCovered, 0, 3);
    });
    EXPECT_TRUE(Fold(psCovered));
    EXPECT_EQ(psCovered->eOpcode, IMOV);
    EXPECT_TRUE(EqualArgs(&psCovered->asArg[0], &sX));

    // Every lane holds the same constant 5, so it does not matter which lane the unknown sY
    // selects.
    INST *psBroadcast = Make(IBROADCAST, {Imm(5), sY}, &sDest);
    EXPECT_TRUE(Fold(psBroadcast));
    EXPECT_EQ(psBroadcast->eOpcode, IMOV);
    // The safe form has a third source as well, so a constant first source alone does not settle
    // the result and the instruction must stay. Later tests rely on this when they need a reader
    // that does not fold away.
    INST *psSafe = Make(IBROADCAST_SAFE, {Imm(5), sY, Imm(6)}, &sDest);
    EXPECT_FALSE(Fold(psSafe));
    EXPECT_EQ(psSafe->eOpcode, IBROADCAST_SAFE);
}

TEST_F(PackSimpTest, HalfPackOfAConstantIntoAnUnreadOtherHalf)
{
    // Source 0 would supply the half that is not written. As it is marked unused, its bits are
    // free and the fold can fill them with zero, which makes the whole register a constant.
    ARG sDest;
    INST *psPack = Make(IPCKF16F32, {Reg(QLU_REGTYPE_UNUSEDSOURCE, 0), Imm(F(65520.0f))}, &sDest);
    psPack->u.psPckMask->uDestElem = 1;
    EXPECT_TRUE(Fold(psPack));
    ASSERT_EQ(psPack->eOpcode, IMOV);
    EXPECT_EQ(psPack->asArg[0].uNumber,
              0x7C000000u); /* 65520 rounds up to infinity, in the high half */
}

TEST_F(PackSimpTest, ElementMoveOfConstantsReachesItsReaders)
{
    // sMoved is deliberately not passed to Output. Its single reader is the addition below, so
    // once the constant has been substituted there nothing keeps the element move alive.
    ARG sMoved = Temp(), sX = Temp();
    INST *psMove = Emit(psBlock, IELEMMOV, sMoved, {Imm(0x11112222), Imm(0x33334444)});
    Do([&] {
        psMove->u.psElemMov->uElemStartInBytes = 2;
        psMove->u.psElemMov->uElemSizeInBytes = 2;
    });
    ARG sSum;
    // The unknown sX stops the addition from being computed outright, so its source 0 remains
    // there to be inspected.
    INST *psUser = Make(IUADD32, {sMoved, sX}, &sSum);
    // Unlike Fold, this entry point also carries the resulting constant into the readers and
    // removes the instruction. No work list is passed here.
    Do([&] { SimplifyElemMov(psState, psMove, nullptr); });
    EXPECT_FALSE(Present(psMove));
    EXPECT_EQ(psUser->asArg[0].uType, QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psUser->asArg[0].uNumber, 0x11114444u);
}

TEST_F(PackSimpTest, ShaderGroupOperationOfAConstant)
{
    // Each vote is taken on the constant 5. The result must be a truth word, so a fold that merely
    // forwarded the source would give 5 and fail in all the rows.
    const struct {
        uint32_t eOp;
        uint32_t uResult;
    } asCases[] = {
        /* The expanded vote's words: all bits set for true, not the value voted on. */
        {SHADER_GROUP_OP_ANY, 0xFFFFFFFFu},
        {SHADER_GROUP_OP_ALL, 0xFFFFFFFFu},
        {SHADER_GROUP_OP_EQUAL, 0xFFFFFFFFu}, /* every lane holds the same value */
        {SHADER_GROUP_OP_NOTEQUAL, 0},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.eOp);
        // New temporaries in each round keep the single-definition rule, since all rows add to the
        // same block.
        ARG sGroup = Temp(), sX = Temp(), sY = Temp(), sRead;
        INST *psGroup = Emit(psBlock, ISHADERGROUP, sGroup, {Imm(5)});
        psGroup->u.psWord->uWord = c.eOp;
        /* A reader that no constant lets simplify further. */
        INST *psUser = Make(IBROADCAST_SAFE, {sGroup, sX, sY}, &sRead);
        Do([&] {
            // The list lives on the stack of this lambda, so the work queued by the simplifier is
            // processed before the lambda returns. Leaving entries behind would strand references
            // to a dead list head.
            WEAK_REF_LIST sList = {NULL, NULL};
            SimplifyShaderGroupOrFeedback(psState, psGroup, &sList);
            ProcessArithSimpWorkList(psState, &sList, false);
        });
        EXPECT_FALSE(Present(psGroup));
        EXPECT_EQ(psUser->asArg[0].uType, QLU_REGTYPE_IMMEDIATE);
        EXPECT_EQ(psUser->asArg[0].uNumber, c.uResult);
    }
    // With a source that is not constant the outcome depends on the lanes, so the operation has to
    // survive unchanged.
    ARG sLaneValue = Temp(), sResult;
    INST *psVarying = Make(ISHADERGROUP, {sLaneValue}, &sResult);
    Do([&] { SimplifyShaderGroupOrFeedback(psState, psVarying, nullptr); });
    EXPECT_EQ(psVarying->eOpcode, ISHADERGROUP);
}

TEST_F(PackSimpTest, CoverageFeedbackThatKeepsEveryPixelGoes)
{
    // A non-zero constant mask keeps the pixel, so the feedback has no effect and can go, provided
    // that the flag is clear and the order register is written back to the element it was read
    // from.
    const struct {
        const char *pszName;
        uint32_t uMask;
        bool bInhibitFlag, bPredicateResult, bOrderElsewhere;
        bool bFolded;
    } asCases[] = {
        {"a non-zero mask", 7, false, false, false, true},
        {"a non-zero mask into a predicate", 1, false, true, false, true},
        {"a zero mask discards", 0, false, false, false, false},
        /* with the flag the sense may be inverted: not folded either way */
        {"a non-zero mask with the flag", 7, true, false, false, false},
        {"a zero mask with the flag", 0, true, false, false, false},
        {"the order register not written back in place", 7, false, false, true, false},
    };
    // One two-element array serves all the rows. Element 0 is the order value read; the
    // destination is element 0 again or, in the last row, element 1.
    uint32_t uOrderArray = 0;
    Do([&] { uOrderArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 2); });
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        // Most rows want no predicate result, which is expressed by an unused destination and not
        // by leaving the destination out.
        ARG sPred = Reg(QLU_REGTYPE_UNUSEDDEST, 0);
        if (c.bPredicateResult)
            Do([&] { sPred = MakeNewPredicateArg(psState); });
        ARG sUnused = Reg(QLU_REGTYPE_UNUSEDSOURCE, 0);
        INST *psFeedback = Emit(psBlock, IISPCFB, sPred, {Imm(c.uMask), sUnused, sUnused, sUnused});
        psFeedback->u.psISPFeedback->bFlag5 = c.bInhibitFlag;
        Do([&] {
            // The count is raised first so that a slot exists for the order register's destination
            // set below.
            SetDestCount(psState, psFeedback, 2);
            SetSrcRegArrayElement(psState, psFeedback, ISPFEEDBACK_CFBORDER_ARGINDEX, uOrderArray,
                                  0);
            // When the destination is element 1, removing the instruction would leave that element
            // without the value copied from element 0. In place, the write can be dropped.
            SetDestRegArrayElement(psState, psFeedback, ISPFEEDBACK_CFBORDER_DESTINDEX, uOrderArray,
                                   c.bOrderElsewhere ? 1 : 0);
            WEAK_REF_LIST sList = {NULL, NULL};
            SimplifyShaderGroupOrFeedback(psState, psFeedback, &sList);
            ProcessArithSimpWorkList(psState, &sList, false);
        });
        if (!c.bFolded) {
            ASSERT_TRUE(Present(psFeedback));
            EXPECT_EQ(psFeedback->eOpcode, IISPCFB);
            continue;
        }
        // A vanished instruction is a full success, because the move that would replace it may
        // itself have been eliminated. Only a survivor needs a closer look.
        if (!Present(psFeedback))
            continue;
        /* the predicate result is the constant true, if move elimination kept it */
        EXPECT_EQ(psFeedback->eOpcode, IMOVPRED);
        EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psFeedback->asArg[0], 1));
    }
}

// Each row loads two array elements into temporaries and feeds them to a dot product. The fold may
// replace the temporaries by direct array reads only if the elements are adjacent and ascending,
// share one index, are full registers and have not been overwritten meanwhile.
TEST_F(PackSimpTest, DotProductReadsConsecutiveArrayElementsInPlace)
{
    enum Kind { INDEXED, LOCAL_MEMORY };
    const struct {
        const char *pszName;
        Kind eKind;
        uint32_t auOffset[2];
        bool bSameIndex;
        // In bytes: 4 is a whole register and 2 half of one. A half-register load does not yield
        // the element as it stands, so it cannot be read in place.
        uint32_t uCopySize;
        bool bStoreBetween;
        bool bFolded;
    } asCases[] = {
        {"indexed loads of elements 2 and 3", INDEXED, {2, 3}, true, 4, false, true},
        {"local-memory reads of elements 5 and 6", LOCAL_MEMORY, {5, 6}, true, 4, false, true},
        {"elements not consecutive", INDEXED, {2, 4}, true, 4, false, false},
        {"elements in the wrong order", INDEXED, {3, 2}, true, 4, false, false},
        {"two different indices", INDEXED, {2, 3}, false, 4, false, false},
        {"half-register loads", INDEXED, {2, 3}, true, 2, false, false},
        /* the dot product would read the stored value instead of the loaded one */
        {"a store to the array before the dot product", INDEXED, {2, 3}, true, 4, true, false},
    };
    // The candidates are sources 4 and 5 of the dot product. The four before them are the
    // unrelated temporaries that asDotSrcs starts with.
    const uint32_t uStart = 4, uCount = 2;
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t uArray = 0;
        // A new array for each row, because the block keeps growing and the store from one row
        // must not count as a write to the array of another.
        Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 8); });
        ARG sIndex = Temp(), sOtherIndex = Temp();
        std::vector<ARG> asDotSrcs = {Temp(), Temp(), Temp(), Temp()};
        for (uint32_t uSrc = 0; uSrc < uCount; uSrc++) {
            ARG sElem = Reg(QLU_REGTYPE_REGARRAY, uArray);
            sElem.uArrayOffset = c.auOffset[uSrc];
            ARG sLoaded = Temp();
            bool bIndexed = c.eKind == INDEXED;
            // The first load uses sIndex in all rows; only the second can switch to sOtherIndex.
            const ARG &sLoadIndex = uSrc == 0 || c.bSameIndex ? sIndex : sOtherIndex;
            INST *psLoad = bIndexed ? Emit(psBlock, IIDXLOAD, sLoaded, {sElem, sLoadIndex, Imm(0)})
                                    : Emit(psBlock, ILMREAD, sLoaded, {sElem});
            // Only the indexed form gets these parameters; the local-memory read names its element
            // directly and has no index to describe.
            if (bIndexed) {
                psLoad->u.psIdxRW->uCopySizeInBytes = c.uCopySize;
                psLoad->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_NONE;
                psLoad->u.psIdxRW->eTestOperation = ISA_MOV_TST_OP_ECOUNT;
                psLoad->u.psIdxRW->uElementCount = 1;
            }
            asDotSrcs.push_back(sLoaded);
        }
        // The store comes after both loads and before the dot product. Its index is known only at
        // run time, so it may hit either loaded element, and reading the array later could see the
        // new value.
        if (c.bStoreBetween) {
            ARG sElem = Reg(QLU_REGTYPE_REGARRAY, uArray);
            INST *psStore = Emit(psBlock, IIDXSTORE, sElem, {Temp(), sIndex, Imm(0)});
            psStore->u.psIdxRW->uCopySizeInBytes = 4;
        }
        ARG sResult;
        INST *psDot = Make(IDOT_INTRIN, asDotSrcs, &sResult);
        Do([&] { FoldDotSourcesFromArray(psState, psDot, uCount, uStart); });
        for (uint32_t uSrc = 0; uSrc < uCount; uSrc++) {
            // A refused fold must leave both sources as temporaries. An accepted one must name the
            // same array and the original offsets, for example 2 and 3.
            const ARG &sRead = psDot->asArg[uStart + uSrc];
            if (!c.bFolded) {
                EXPECT_EQ(sRead.uType, QLU_REGTYPE_TEMP);
                continue;
            }
            EXPECT_EQ(sRead.uType, QLU_REGTYPE_REGARRAY);
            EXPECT_EQ(sRead.uNumber, uArray);
            EXPECT_EQ(sRead.uArrayOffset, c.auOffset[uSrc]);
        }
        /* indexed elements are indexed by the dot product's source 0 */
        bool bIndexTaken = EqualArgs(&psDot->asArg[0], &sIndex);
        EXPECT_EQ(bIndexTaken, c.bFolded && c.eKind == INDEXED);
    }
}

TEST_F(PackSimpTest, LoadWithAConstantByteOffsetNamesLaterRegisters)
{
    // Twelve zero sources give the load a full set of operands; source 5 is the byte offset this
    // test is about.
    std::vector<ARG> asSrcs(12, Imm(0));
    asSrcs[5] = Imm(9);
    ARG sFirst = Temp(), sSecond = Temp();
    INST *psLoad = Emit(psBlock, ILD, sFirst, asSrcs);
    Do([&] {
        SetDestCount(psState, psLoad, 2);
        SetDestFromArg(psState, psLoad, 1, &sSecond);
        // Eight bytes fill two 4-byte registers, which matches the two destinations set just
        // above.
        psLoad->u.psLdSt->uBurstLengthInBytes = 8;
        SimplifyMemAccess(psState, psLoad, nullptr);
    });
    // The offset 9 splits into 2 x 4 + 1. The two whole registers move into the destination
    // numbers, for both destinations alike, and the remaining byte stays as the offset.
    EXPECT_EQ(psLoad->asDest[0].uNumber, sFirst.uNumber + 2);
    EXPECT_EQ(psLoad->asDest[1].uNumber, sSecond.uNumber + 2);
    EXPECT_EQ(psLoad->asArg[5].uType, QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psLoad->asArg[5].uNumber, 1u);
}

TEST_F(PackSimpTest, LoadOfAStaticConstantBecomesItsValue)
{
    // One bit per channel says whether its value is known; bit 6 is the only one set. Channel 7
    // has an entry in the value table too, but without its flag that entry must not be used.
    uint32_t auFlags[1] = {1u << 6};
    uint32_t auValues[8] = {0, 0, 0, 0, 0, 0, 0x1234, 0};
    UNIFLEX_STATIC_CONST_MAP sMap{};
    sMap.uCount = 8;
    sMap.puConstStaticFlags = auFlags;
    sMap.puConstStaticValues = auValues;
    // The state now points at objects on this test's stack, which is why the pointer is reset
    // before the test ends.
    psState->psStaticConstMap = &sMap;
    /* Channel 2 + 1 x 16/4 = 6: constant register 1, component 2. */
    ARG sLoaded = Temp(), sX = Temp(), sY = Temp(), sRead;
    INST *psKnown = Emit(psBlock, ILOADCONST, sLoaded, {Imm(18), Imm(2), Imm(1)});
    psKnown->u.psLoadConst->uStride = 16;
    INST *psUser = Make(IBROADCAST_SAFE, {sLoaded, sX, sY}, &sRead);
    ARG sUnknown;
    // Channel 3 + 1 x 16/4 = 7 is not flagged as known, so this load has to stay even though it
    // goes through the same map.
    INST *psOther = Make(ILOADCONST, {Imm(18), Imm(3), Imm(1)}, &sUnknown);
    psOther->u.psLoadConst->uStride = 16;
    Do([&] {
        WEAK_REF_LIST sList = {NULL, NULL};
        SimplifyMemAccess(psState, psKnown, &sList);
        SimplifyMemAccess(psState, psOther, &sList);
        ProcessArithSimpWorkList(psState, &sList, false);
    });
    psState->psStaticConstMap = nullptr;
    EXPECT_FALSE(Present(psKnown));
    EXPECT_EQ(psUser->asArg[0].uType, QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psUser->asArg[0].uNumber, 0x1234u);
    EXPECT_EQ(psOther->eOpcode, ILOADCONST);
}

} // namespace

namespace {

// One row for an array access with a constant index. The index counts in units of uCopySize bytes
// from the array element the instruction names, not in registers.
struct IndexedCase {
    const char *pszName;
    uint32_t eOpcode;
    uint32_t uCopySize;
    uint32_t uElementCount;
    uint32_t uIndex;
    uint32_t eExpected; /* the defining opcode of the accessed value afterwards */
    // Element and component describe where the access lands: the register within the array and the
    // byte within that register.
    uint32_t uExpectedElement;
    uint32_t uExpectedComponent;
};

TEST_F(PackSimpTest, ConstantIndicesResolveToStaticRegisters)
{
    // The array operand starts at element 2. A 32-bit index 3 gives element 5. A 16-bit index 3 is
    // byte 6, hence one register and 2 bytes on: element 3, component 2. An 8-bit index 5 is byte
    // 5: element 3, component 1.
    const std::vector<IndexedCase> asCases = {
        {"32-bit load", IIDXLOAD, LONG_SIZE, 1, 3, IMOV, 5, 0},
        {"16-bit load inside a register", IIDXLOAD, 2, 1, 3, IUMOV16, 3, 2},
        {"8-bit load", IIDXLOAD, 1, 1, 5, IUMOV8, 3, 1},
        {"two elements stay indexed", IIDXLOAD, LONG_SIZE, 2, 3, IIDXLOAD, 2, 0},
        {"32-bit store", IIDXSTORE, LONG_SIZE, 1, 1, IMOV, 3, 0},
        {"16-bit store stays indexed", IIDXSTORE, 2, 1, 1, IIDXSTORE, 2, 0},
    };
    uint32_t uArray = 0;
    Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 8); });
    ARG sElem = Reg(QLU_REGTYPE_REGARRAY, uArray);
    sElem.uArrayOffset = 2;
    for (const IndexedCase &c : asCases) {
        bool bLoad = c.eOpcode == IIDXLOAD;
        ARG sValue = Temp();
        // A load and a store take the same operands with the roles swapped: the array element is
        // source 0 of a load but the destination of a store.
        INST *psInst = Emit(psBlock, c.eOpcode, bLoad ? sValue : sElem,
                            {bLoad ? sElem : sValue, Imm(c.uIndex)});
        psInst->u.psIdxRW->uCopySizeInBytes = c.uCopySize;
        psInst->u.psIdxRW->uElementCount = c.uElementCount;
        if (bLoad)
            Output(sValue);
        Do([&] { SimplifyMemAccess(psState, psInst, nullptr); });
        if (!bLoad && c.eExpected != c.eOpcode) {
            /* the move that replaces the store is move elimination's from here on */
            EXPECT_FALSE(Present(psInst)) << c.pszName;
            // The store was the last instruction emitted, so if it had merely been put back or
            // cloned it would show up at the end of the block.
            EXPECT_NE(GetLastInst(psBlock)->eOpcode, (uint32_t)IIDXSTORE) << c.pszName;
            continue;
        }
        // A folded load may be represented by a different instruction, so it is found through its
        // value. A store that remains is still the emitted instruction itself.
        INST *psAccess = bLoad ? DefOf(sValue) : psInst;
        ASSERT_NE(psAccess, nullptr) << c.pszName;
        EXPECT_EQ(psAccess->eOpcode, c.eExpected) << c.pszName;
        const ARG &sIndexed = bLoad ? psAccess->asArg[0] : psAccess->asDest[0];
        EXPECT_EQ(sIndexed.uArrayOffset, c.uExpectedElement) << c.pszName;
        // Only the moves with a resolved index have a byte component to check; an access that is
        // still indexed just keeps its starting element 2.
        if (c.eExpected != c.eOpcode) {
            EXPECT_EQ(GetComponentSelect(psState, psAccess, 0), c.uExpectedComponent) << c.pszName;
        }
    }
}

TEST_F(PackSimpTest, IndexUpdateByZeroBecomesACopyOfTheIndex)
{
    ARG sValue = Temp(), sIndex = Temp(), sUpdated = Temp();
    // The third source is the amount by which the index is changed, here 0, so the updated index
    // in the second destination always equals sIndex.
    INST *psLoad = Emit(psBlock, IIDXLOAD, sValue, {Temp(), sIndex, Imm(0)});
    Do([&] {
        SetDestCount(psState, psLoad, 2);
        SetDestFromArg(psState, psLoad, 1, &sUpdated);
    });
    psLoad->u.psIdxRW->eIdxOperation = 1;
    // Both results go to Output, so the load and the copy are each still there to be examined.
    Output(sValue);
    Output(sUpdated);
    Do([&] { SimplifyMemAccess(psState, psLoad, nullptr); });
    INST *psCopy = DefOf(sUpdated);
    ASSERT_NE(psCopy, nullptr);
    EXPECT_EQ(psCopy->eOpcode, IMOV);
    EXPECT_TRUE(EqualArgs(&psCopy->asArg[0], &sIndex));
    // With the copy in place the load must stop updating the index itself; otherwise sUpdated
    // would be defined twice. Its operation is cleared and the amount becomes an unused source.
    EXPECT_EQ(psLoad->u.psIdxRW->eIdxOperation, 0u);
    EXPECT_EQ(psLoad->asArg[IDXRW_INDEX_MOD_ARGINDEX].uType, QLU_REGTYPE_UNUSEDSOURCE);
}

} // namespace
