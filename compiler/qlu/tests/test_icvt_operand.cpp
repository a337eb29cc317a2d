/* Operands of Uniflex instructions, channel by channel, as intermediate arguments. */
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "data/rbtree.h"
#include "frontend/icvt.h"
#include "inst_fixture.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/fixedreg.h"
#include "uniflex_builder.h"

using namespace uf;

namespace {

// Converts single operands of input instructions and checks both the argument returned and the
// instructions emitted on the way. The base fixture prepares four input temporaries, one function
// and one empty block; derived fixtures change the shader type and add local memory regions,
// output streams or pixel link registers. A test usually calls one conversion routine and then
// reads the block back in order, so instructions left by an earlier step count too unless the test
// removes them. Later groups cover output masks, pixel-masked execution, link register binding and
// dot product sources. The constants here are the bit patterns of 1.0, 0.5 and -1.0 as 32-bit
// floats.
const uint32_t ONE = 0x3F800000u, HALF = 0x3F000000u, MINUS_ONE = 0xBF800000u;

// Gives each test a conversion context with a real function and block, so operand routines can be
// called without converting a whole program.
class OperandTest : public InstTest {
protected:
    void SetUp() override
    {
        InstTest::SetUp();
        Do([&] {
            psState->uInputTempRegisterCount = 4;
            psState->uFirstInputTemp = GetNextTempRegister(psState);
            // Four input registers of four channels need 16 temporaries. Channel c of input
            // register r is therefore uFirstInputTemp + 4 * r + c, the formula the tests use for
            // expected numbers.
            psState->uNumRegisters += 16;
            psFunc = AllocFunction(psState, "TEST");
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
        });
        sCtx.psFunc = psFunc;
        sCtx.psBlock = psBlock;
        // No write block exists at the start. Tests look at this pointer afterwards to learn
        // whether a destination asked for one.
        sCtx.psWriteBlock = nullptr;
    }

    void TearDown() override
    {
        // The constant map and its arrays are members of this object, so the state's pointer to
        // them is dropped before the base class takes the state down.
        psState->psStaticConstMap = nullptr;
        InstTest::TearDown();
    }

    // Lists a block's instructions in order, using the fixture's block unless another is given,
    // such as the write block.
    std::vector<INST *> Insts(CODEBLOCK *ps = nullptr)
    {
        std::vector<INST *> v;
        for (INST *psInst = GetFirstInst(ps != nullptr ? ps : psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst))
            v.push_back(psInst);
        return v;
    }

    /* Reads slot s of a source with modifier and negated constants allowed. */
    ARG Read(const UNIFLEX_REGISTER &sSrc, uint32_t uSlot, SOURCE_MODIFIER *psMod)
    {
        ARG sArg{};
        Do([&] { ConvertSourceChannel(psState, psBlock, &sSrc, uSlot, &sArg, true, psMod, true); });
        return sArg;
    }

    // Compares the value behind a hardware constant and not its number, so the tests do not depend
    // on how the constants are numbered.
    bool IsHwConst(const ARG &sArg, uint32_t uValue)
    {
        return sArg.uType == QLU_REGTYPE_SPECIAL_CONSTANT &&
               GetHardwareConstantValue(psState, sArg.uNumber) == uValue;
    }

    // Installs a table of compile-time constants. The value 0xDEAD marks a word as not known: its
    // flag bit stays clear. Four values with the last one 0xDEAD give the flags 0b0111. There is a
    // single flag word, so at most 32 values fit.
    void UseStaticConstants(std::vector<uint32_t> values)
    {
        auValues = values;
        auFlags.assign(1, 0);
        for (uint32_t u = 0; u < values.size(); u++)
            if (values[u] != 0xDEADu)
                auFlags[0] |= 1u << u;
        sMap.uCount = (uint32_t)values.size();
        sMap.puConstStaticFlags = auFlags.data();
        // The map points into the member vectors, which must keep their storage for as long as it
        // is installed.
        sMap.puConstStaticValues = auValues.data();
        psState->psStaticConstMap = &sMap;
    }

    FUNC *psFunc = nullptr;
    CODEBLOCK *psBlock = nullptr;
    INPUT_CONV_CONTEXT sCtx{};
    UNIFLEX_STATIC_CONST_MAP sMap{};
    std::vector<uint32_t> auValues, auFlags;
};

// A selector can name a constant in place of a channel. Slot 2 of xyhw is h, which gives the
// immediate 0.5 without touching register 2 and without emitting anything.
TEST_F(OperandTest, ConstantSwizzleSelectorReadsNothing)
{
    SOURCE_MODIFIER sMod;
    ARG sArg = Read(TS(2, "xyhw"), 2, &sMod);
    EXPECT_EQ(sArg.uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(sArg.uNumber, HALF);
    EXPECT_TRUE(Insts().empty());

    ARG sTemp = Read(TS(2, "xyzw"), 3, &sMod);
    EXPECT_EQ(sTemp.uType, (uint32_t)QLU_REGTYPE_TEMP);
    // An ordinary selector yields the channel's own temporary: register 2, channel w is 4 * 2 + 3
    // = 11 past the first.
    EXPECT_EQ(sTemp.uNumber, psState->uFirstInputTemp + 4 * 2 + 3);
}

// The complement is computed as -x + 1 by one add, and the outer negation is left in the modifier
// for whoever reads the result. For x = 0.25 the add gives 0.75 and the reader sees -0.75. A
// caller that ignored the returned modifier would lose the sign.
TEST_F(OperandTest, ComplementOfANegatedSourceIsOneAddAndANegateForTheReader)
{
    SOURCE_MODIFIER sMod;
    ARG sArg = Read(Neg(Mod(TS(1, "xyzw", UF_REGFORMAT_F16), UFREG_SMOD_COMPLEMENT)), 0, &sMod);
    std::vector<INST *> v = Insts();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->eOpcode, (uint32_t)IFADD);
    EXPECT_TRUE(GetSourceModifier(psState, v[0], 0)->bNegate);
    EXPECT_TRUE(IsHwConst(v[0]->asArg[1], ONE));
    // The source format is F16, so the add must be marked low precision.
    EXPECT_TRUE(GetBit(v[0]->auFlag, INST_LOWP));
    EXPECT_TRUE(EqualArgs(&v[0]->asDest[0], &sArg));
    EXPECT_TRUE(sMod.bNegate);
}

TEST_F(OperandTest, UndefinedSourceScaleIsAnInternalError)
{
    ARG sArg;
    UNIFLEX_REGISTER sSrc = Mod(TS(0), 5);
    ExpectInternalError(
        [&] { ConvertSourceChannel(psState, psBlock, &sSrc, 0, &sArg, false, nullptr, false); },
        "a defined source scale");
}

// Constants whose value is known become arguments without a load. Where the caller accepts negated
// constants, -1.0 is returned as the constant 1.0 plus a negate modifier, and a modifier on the
// source is merged into that.
TEST_F(OperandTest, KnownStaticConstantsFold)
{
    UseStaticConstants({MINUS_ONE, 0x12345678u, HALF, 0xDEADu});
    UNIFLEX_REGISTER sConst = Src(UFREG_TYPE_CONST, 0);
    sConst.uArrayTag = UF_CONSTBUFFERID_STATIC_CONSTANTS;

    // The expected argument and modifiers for one source modifier and slot. A second negation
    // cancels the first, and an absolute value drops the sign, leaving 1.0 with only the absolute
    // flag.
    struct Case {
        uint8_t byMod;
        uint32_t uSlot;
        bool bHw;
        uint32_t uValue;
        bool bNegate, bAbsolute;
    } aCases[] = {
        {0, 0, true, ONE, true, false},                    /* -1.0 as 1.0 negated */
        {UFREG_SOURCE_NEGATE, 0, true, ONE, false, false}, /* -(-1.0) */
        {UFREG_SOURCE_ABS, 0, true, ONE, false, true},     /* |-1.0| */
        {0, 1, false, 0x12345678u, false, false},          /* no hardware constant */
        {0, 2, true, HALF, false, false},
    };
    for (const Case &c : aCases) {
        SOURCE_MODIFIER sMod;
        ARG sArg = Read(Mod(sConst, c.byMod), c.uSlot, &sMod);
        // A value with no hardware constant comes back in uNumber as itself, as 0x12345678 does.
        if (c.bHw)
            EXPECT_TRUE(IsHwConst(sArg, c.uValue)) << c.uSlot;
        else
            EXPECT_EQ(sArg.uNumber, c.uValue);
        EXPECT_EQ((bool)sMod.bNegate, c.bNegate) << (int)c.byMod;
        EXPECT_EQ((bool)sMod.bAbsolute, c.bAbsolute) << (int)c.byMod;
    }
    // None of the folded reads may leave an instruction behind, the one with no hardware constant
    // included.
    EXPECT_TRUE(Insts().empty());

    /* Without negated constants the value itself is looked up. */
    ARG sArg;
    Do([&] { ConvertSourceChannel(psState, psBlock, &sConst, 0, &sArg, false, nullptr, false); });
    EXPECT_TRUE(IsHwConst(sArg, MINUS_ONE));
}

// The count is the first number past the valid buffers, so this tests the exact edge of the range
// check.
TEST_F(OperandTest, ConstantBufferNumberIsChecked)
{
    UNIFLEX_REGISTER sConst = Src(UFREG_TYPE_CONST, 0);
    sConst.uArrayTag = UF_CONSTBUFFERID_COUNT;
    ARG sArg;
    ExpectInternalError(
        [&] { ConvertSourceChannel(psState, psBlock, &sConst, 0, &sArg, false, nullptr, false); },
        "uConstBuffNum < UF_CONSTBUFFERID_COUNT");
}

/* The static word offset, the stride and the buffer of a constant load. */
void ExpectLoadConst(COMPILER_STATE *psState, const INST *psInst, uint32_t uBuffer,
                     uint32_t uOffset, uint32_t uStride)
{
    // A failed ASSERT leaves only this helper, so the calling test goes on with its own checks.
    ASSERT_EQ(psInst->eOpcode, (uint32_t)ILOADCONST);
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psInst->asArg[0], uBuffer));
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psInst->asArg[1], uOffset));
    // The offset is held twice, as an argument and in the load's parameters, and the two must
    // agree.
    EXPECT_EQ(psInst->u.psLoadConst->uOffset, uOffset);
    EXPECT_EQ(psInst->u.psLoadConst->uStride, uStride);
    EXPECT_EQ(psInst->u.psLoadConst->eFormat, 0u);
    EXPECT_EQ(psInst->asDest[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
}

TEST_F(OperandTest, ConstantsNotKnownStaticallyAreLoaded)
{
    UNIFLEX_REGISTER sConst = Src(UFREG_TYPE_CONST, 3, "xwzy");
    // Slot 1 of xwzy selects w, so the read is word 4 * 3 + 3 = 15 of buffer 2.
    sConst.uArrayTag = 2;
    SOURCE_MODIFIER sMod;
    ARG sArg = Read(sConst, 1, &sMod);
    std::vector<INST *> v = Insts();
    ASSERT_EQ(v.size(), 1u);
    ExpectLoadConst(psState, v[0], 2, 4 * 3 + 3, QLU_UNDEF);
    EXPECT_TRUE(IsZeroImmediateSrc(psState, &v[0]->asArg[2]));
    EXPECT_TRUE(EqualArgs(&v[0]->asDest[0], &sArg));

    /* An indexed constant keeps its index and the index's stride. */
    f.params.asConstBuffDesc[2].bNoRemap = 1;
    sConst.eRelativeIndex = UFREG_RELATIVEINDEX_A0X;
    Read(sConst, 0, &sMod);
    v = Insts();
    ASSERT_EQ(v.size(), 2u);
    // The stride is in bytes: 16 for a register of four words. Slot 0 selects x, so the static
    // offset is 12, and the index stays in argument 2 as a temporary.
    ExpectLoadConst(psState, v[1], 2, 4 * 3, 16);
    EXPECT_EQ(v[1]->asArg[2].uType, (uint32_t)QLU_REGTYPE_TEMP);

    /* The extra word is kept only for GLSL programs. */
    ARG sBuffer, sIndex, sOut;
    // The same load is made with and without the GLSL flag, and only the former may keep 0x99. The
    // index is a constant 0, so no stride is recorded although 8 is passed.
    for (uint32_t uFlags : {0u, (uint32_t)UF_GLSL}) {
        psState->uCompilerFlags = uFlags;
        Do([&] {
            MakeConstArg(psState, 7, &sBuffer);
            MakeConstArg(psState, 0, &sIndex);
            EmitConstantLoadInst(psState, psBlock, v[0], 5, &sBuffer, &sIndex, 8, &sOut, 0x99);
        });
        // The load was inserted in front of v[0], so it is found by stepping back from there and
        // not at the end of the block.
        INST *psLoad = GetPrevInst(v[0]);
        ExpectLoadConst(psState, psLoad, 7, 5, QLU_UNDEF);
        EXPECT_EQ(psLoad->u.psLoadConst->uBuffer, uFlags != 0 ? 0x99u : 0u);
    }
}

/* A buffer the back end may lay out afresh keeps only the words loads name:
 * an index computed at run time may only move inside a declared range. */
TEST_F(OperandTest, RelativelyIndexedConstantsOfARemappableBufferNeedADeclaredRange)
{
    const uint32_t BUFFER = 2;
    // The word read is 4 * 3 = 12. A range of 12 words from 0 ends at word 11 and does not hold
    // it, while 8 words from 8 cover 8 to 15 and do. The last two rows show the two ways to switch
    // remapping off, after which no range is needed.
    const struct {
        const char *pszName;
        bool bNoRemap;
        uint32_t uFlags;
        UNIFLEX_CONST_RANGE sRange; /* uCount 0: none declared */
        uint32_t uStatus;
    } asCases[] = {
        {"remappable, no range", false, 0, {0, 0}, UF_ERR_INVALID_SRC_REG},
        {"range ends before the word", false, 0, {0, 12}, UF_ERR_INVALID_SRC_REG},
        {"range holds the word", false, 0, {8, 8}, UF_OK},
        {"buffer never remapped", true, 0, {0, 0}, UF_OK},
        {"no buffer remapped", false, UF_NOCONSTREMAP, {0, 0}, UF_OK},
    };
    for (const auto &c : asCases) {
        f.params.asConstBuffDesc[BUFFER].bNoRemap = c.bNoRemap ? 1 : 0;
        psState->uCompilerFlags = c.uFlags;
        CONSTANT_BUFFER *psBuffer = &psState->asConstantBuffer[BUFFER];
        // The buffer borrows the row's own range for one conversion; an absent range is a null
        // pointer together with a count of 0.
        psBuffer->psStaticRanges =
            c.sRange.uCount != 0 ? (UNIFLEX_CONST_RANGE *)&c.sRange : nullptr;
        psBuffer->uStaticRangeCount = c.sRange.uCount != 0 ? 1 : 0;
        UNIFLEX_REGISTER sConst = Src(UFREG_TYPE_CONST, 3);
        sConst.uArrayTag = BUFFER;
        sConst.eRelativeIndex = UFREG_RELATIVEINDEX_A0X;
        SOURCE_MODIFIER sMod;
        ARG sArg{};
        // Printed text accumulates, so it is cleared to keep one case's message from satisfying
        // the next.
        f.alloc.printed.clear();
        EXPECT_EQ(f.Run([&] {
            ConvertSourceChannel(psState, psBlock, &sConst, 0, &sArg, true, &sMod, true);
        }),
                  c.uStatus)
            << c.pszName;
        if (c.uStatus != UF_OK) {
            EXPECT_NE(f.alloc.printed.find("Relatively indexed constant outside every declared "
                                           "range of its buffer."),
                      std::string::npos)
                << c.pszName;
        } else {
            // Earlier cases leave their instructions in the block, so this case's load is the last
            // one.
            INST *psLoad = GetLastInst(psBlock);
            ASSERT_NE(psLoad, nullptr) << c.pszName;
            ExpectLoadConst(psState, psLoad, BUFFER, 4 * 3, 16);
        }
        // The borrowed range is detached again, since the table is local to the test and the state
        // outlives it.
        psBuffer->psStaticRanges = nullptr;
        psBuffer->uStaticRangeCount = 0;
    }
}

/* A constant of a buffer chosen at run time is read through the buffer index,
 * offset from the first buffer of its range: the index is no buffer number. */
TEST_F(OperandTest, ConstantOfABufferChosenAtRunTimeIsReadThroughTheIndex)
{
    for (uint32_t uTag : {0u, 2u}) {
        // The block is emptied first, so the load found later belongs to this tag.
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
        UNIFLEX_INPUT_INST sInst{};
        sInst.eOpCode = UFOP_MOVCB;
        sInst.sDest = TD(0, "y");
        // The destination channel is y and the selector is z throughout, so the word read must be
        // 4 * 1 + 2 = 6 whichever channel is written.
        sInst.asSrc[0] = Src(UFREG_TYPE_CONST, 1, "zzzz");
        sInst.asSrc[0].uArrayTag = uTag;
        sInst.asSrc[1] = Fmt(TS(2), UF_REGFORMAT_U32);
        Do([&] { ConvertMOVCB(psState, &sCtx, &sInst); });
        INST *psLoad = nullptr;
        for (INST *psInst : Insts())
            if (psInst->eOpcode == ILOADCONST)
                psLoad = psInst;
        ASSERT_NE(psLoad, nullptr) << uTag;
        EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psLoad->asArg[1], 4 * 1 + 2)) << uTag;
        const ARG &sBuffer = psLoad->asArg[0];
        EXPECT_EQ(sBuffer.uType, (uint32_t)QLU_REGTYPE_TEMP) << uTag;
        // Tag 0 is the first buffer of its range, so its index needs no adjustment and there is no
        // add to look for.
        if (uTag == 0)
            continue;
        /* Buffer 2 is two past the first of its range. */
        INST *psAdd = GetPrevInst(psLoad);
        ASSERT_EQ(psAdd->eOpcode, (uint32_t)IUADD32);
        EXPECT_TRUE(EqualArgs(&psAdd->asDest[0], &sBuffer));
        EXPECT_EQ(psAdd->asArg[1].uNumber, 2u);
    }

    /* Such a buffer is laid out as the first of its range, which declares
     * no range here for an index to move in. */
    UNIFLEX_INPUT_INST sInst{};
    sInst.eOpCode = UFOP_MOVCB;
    sInst.sDest = TD(0, "x");
    sInst.asSrc[0] = Src(UFREG_TYPE_CONST, 1);
    sInst.asSrc[0].eRelativeIndex = UFREG_RELATIVEINDEX_A0X;
    sInst.asSrc[1] = Fmt(TS(2), UF_REGFORMAT_U32);
    EXPECT_EQ(f.Run([&] { ConvertMOVCB(psState, &sCtx, &sInst); }), UF_ERR_INVALID_SRC_REG);
}

/* The buffer ranges a GLSL compile lists: buffer 3 of an array of buffers 2 to
 * 5 is read one past the index, and the load keeps the array's first buffer as
 * the static part its index counts from. */
TEST_F(OperandTest, ConstantOfABufferChosenAtRunTimeCountsFromItsArraysFirstBuffer)
{
    // The range is half open, so {2, 6} covers buffers 2 to 5. Buffer 3 is 3 - 2 = 1 past the
    // first, which gives the add of 1 checked at the end.
    static const UNIFLEX_RANGE asArrays[] = {{2, 6}};
    f.params.uConstRangeCount = 1;
    f.params.psConstRanges = asArrays;
    UNIFLEX_INPUT_INST sInst{};
    sInst.eOpCode = UFOP_MOVCB;
    sInst.sDest = TD(0, "x");
    sInst.asSrc[0] = Src(UFREG_TYPE_CONST, 1, "yyyy");
    sInst.asSrc[0].uArrayTag = 3;
    sInst.asSrc[1] = Fmt(TS(2), UF_REGFORMAT_U32);
    Do([&] {
        psState->uCompilerFlags |= UF_GLSL;
        ConvertMOVCB(psState, &sCtx, &sInst);
    });
    INST *psLoad = nullptr;
    for (INST *psInst : Insts())
        if (psInst->eOpcode == ILOADCONST)
            psLoad = psInst;
    ASSERT_NE(psLoad, nullptr);
    EXPECT_EQ(psLoad->u.psLoadConst->uBuffer, 2u);
    // The selector y of constant register 1 is word 4 * 1 + 1 = 5; the choice of buffer does not
    // move it.
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psLoad->asArg[1], 4 * 1 + 1));
    INST *psAdd = GetPrevInst(psLoad);
    ASSERT_EQ(psAdd->eOpcode, (uint32_t)IUADD32);
    EXPECT_TRUE(EqualArgs(&psAdd->asDest[0], &psLoad->asArg[0]));
    EXPECT_EQ(psAdd->asArg[1].uNumber, 1u);
}

/* A known index of a special-buffer load moves the word by index x stride:
 * the load keeps no stride for it, so the word must carry it. */
TEST_F(OperandTest, KnownIndexOfASpecialLoadMovesTheWord)
{
    // The word is counted in 32-bit words but the stride in bytes, so a stride of 8 moves the load
    // by two words per index step. Index 3 gives 1 + 3 * 2 = 7.
    const uint32_t BUFFER = UF_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS, WORD = 1, STRIDE = 8;
    ARG sTemp{};
    Do([&] { sTemp = MakeNewTempArg(psState); });
    const struct {
        const char *pszName;
        ARG sIndex;
        bool bIndexed;
        uint32_t uOffset, uStride;
    } asCases[] = {
        {"none", {}, false, WORD, QLU_UNDEF},
        {"immediate 3", MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 3), true, WORD + 3 * 2, QLU_UNDEF},
        {"immediate 0", MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0), true, WORD, QLU_UNDEF},
        {"temporary", sTemp, true, WORD, STRIDE},
    };
    for (const auto &c : asCases) {
        ARG sOut;
        Do([&] {
            EmitLoadConstant(psState, psBlock, nullptr, BUFFER, WORD,
                             c.bIndexed ? &c.sIndex : nullptr, STRIDE, &sOut);
        });
        INST *psLoad = GetLastInst(psBlock);
        ExpectLoadConst(psState, psLoad, BUFFER, c.uOffset, c.uStride);
        if (c.uStride == QLU_UNDEF)
            EXPECT_TRUE(IsZeroImmediateSrc(psState, &psLoad->asArg[2])) << c.pszName;
        else
            EXPECT_TRUE(EqualArgs(&psLoad->asArg[2], &sTemp)) << c.pszName;
    }
}

// A word of a memory buffer is reached in three steps: two constant loads fetch the halves of the
// buffer's address, then one load or store uses them. With range checking on, a third constant
// load comes between, and the access is marked as checked.
TEST_F(OperandTest, MemoryBufferWordsThroughTheirBaseAddress)
{
    struct Case {
        bool bLoad;
        bool bRangeCheck;
    } aCases[] = {{true, false}, {false, false}, {true, true}};
    for (const Case &c : aCases) {
        // The range check flag changes the instruction count from 3 to 4, so the tests below index
        // from the front for the constants and take the access from the back.
        psState->uCompilerFlags2 = c.bRangeCheck ? (uint32_t)UF2_RANGE_CHECK_SSBOS : 0u;
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
        UNIFLEX_REGISTER sBuf = Src(UFREG_TYPE_MEMORY_BUFFER, 2);
        sBuf.uArrayTag = 3;
        uint32_t uTemp = psState->uFirstInputTemp;
        Do([&] { ConvertMemoryBufferOperand(psState, psBlock, &sBuf, 1, c.bLoad, uTemp); });
        std::vector<INST *> v = Insts();
        ASSERT_EQ(v.size(), c.bRangeCheck ? 4u : 3u);
        /* The base address of buffer tag 3 is words 6 and 7 of the default table. */
        ExpectLoadConst(psState, v[0], 25, 6, QLU_UNDEF);
        ExpectLoadConst(psState, v[1], 25, 7, QLU_UNDEF);
        if (c.bRangeCheck)
            ExpectLoadConst(psState, v[2], 30, 3, QLU_UNDEF);
        INST *psMem = v.back();
        EXPECT_EQ(psMem->eOpcode, (uint32_t)(c.bLoad ? ILD : IST));
        const ARG *psBase = GetMemBaseAddrArgs(psMem);
        EXPECT_TRUE(EqualArgs(&psBase[0], &v[0]->asDest[0]));
        EXPECT_TRUE(EqualArgs(&psBase[1], &v[1]->asDest[0]));
        // The offset is in bytes: register 2, channel 1 is word 9, hence byte 36.
        EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psMem->asArg[GetMemOffsetArgIndex(psMem)],
                                          4 * (4 * 2 + 1)));
        EXPECT_EQ(IsMemAccessRangeChecked(psMem), c.bRangeCheck);
        /* Outside pixel programs every instance stores. */
        EXPECT_EQ(psMem->sPredSrc.uType, (uint32_t)QLU_REGTYPE_DUMMY);
        // The same temporary is the result of a load and the data of a store, so the check looks
        // in a different slot for each direction.
        if (c.bLoad)
            EXPECT_EQ(psMem->asDest[0].uNumber, uTemp);
        else
            EXPECT_EQ(psMem->asArg[GetMemStoreDataArgIndex(psMem)].uNumber, uTemp);
    }
}

// Channel z of global register 1 reads as the immediate 0. Numbers from the register count upward
// are an internal error, and writing a global register is refused with a message of its own.
TEST_F(OperandTest, GlobalRegisters)
{
    UNIFLEX_REGISTER sGlobal = Src(UFREG_TYPE_GLOBAL, 1);
    SOURCE_MODIFIER sMod;
    ARG sOther = Read(sGlobal, 2, &sMod);
    EXPECT_EQ(sOther.uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(sOther.uNumber, 0u);

    UNIFLEX_REGISTER sTooHigh = Src(UFREG_TYPE_GLOBAL, KVT_FEATURE_QLU_NUM_GLOBAL_REGISTERS);
    ARG sArg;
    ExpectInternalError(
        [&] { ConvertSourceChannel(psState, psBlock, &sTooHigh, 0, &sArg, false, nullptr, false); },
        "KVT_FEATURE_QLU_NUM_GLOBAL_REGISTERS");

    UNIFLEX_REGISTER sDest = Dst(UFREG_TYPE_GLOBAL, 0);
    f.alloc.printed.clear();
    EXPECT_EQ(f.Run([&] { ConvertDestChannel(psState, &sCtx, &sDest, 0, &sArg); }),
              UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("Global registers can't be written."), std::string::npos);
}

// The scale and the clamp follow the writing instruction as separate steps. With 1.0 written, the
// multiply gives 0.5, the maximum with 0 keeps it and the minimum with 1 puts 0.5 into the
// destination.
TEST_F(OperandTest, DestinationScaleThenSaturationUnderThePredicate)
{
    UNIFLEX_REGISTER sDest = TD(1, "xyzw");
    // A scale field of 7 stands for a multiplication by one half, as the second operand of the
    // multiply shows below.
    sDest.byMod = (uint8_t)((7 << UFREG_DMOD_SCALE_SHIFT) | UFREG_DMOD_SAT_ZEROONE);
    ARG sPred = Pred();
    ARG sW{};
    INST *psWriter = nullptr;
    Do([&] {
        ConvertDestChannel(psState, &sCtx, &sDest, 2, &sW);
        ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, ONE);
        psWriter = AllocInst(psState, nullptr);
        SetOpcode(psState, psWriter, IFMOV);
        SetDestFromArg(psState, psWriter, 0, &sW);
        SetSrcFromArg(psState, psWriter, 0, &sOne);
        SetInstPredicate(psState, psWriter, &sPred, true);
        AppendInst(psState, psBlock, psWriter);
        // The modifiers are applied once the writer has its predicate and is in the block, because
        // they are appended behind it and take over its predicate.
        ApplyDestModifiers(psState, psBlock, &sW, &sDest, psWriter, 2);
    });
    EXPECT_EQ(sW.uNumber, psState->uFirstInputTemp + 4 + 2);
    // A temporary destination can be written in place, so no write block is opened.
    EXPECT_EQ(sCtx.psWriteBlock, nullptr);
    std::vector<INST *> v = Insts();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[1]->eOpcode, (uint32_t)IFMUL);
    EXPECT_EQ(v[1]->asArg[1].uNumber, HALF);
    EXPECT_EQ(v[2]->eOpcode, (uint32_t)IFMAX);
    EXPECT_TRUE(IsHwConst(v[2]->asArg[1], 0));
    EXPECT_EQ(v[3]->eOpcode, (uint32_t)IFMIN);
    EXPECT_TRUE(EqualArgs(&v[3]->asArg[0], &v[2]->asDest[0]));
    EXPECT_TRUE(IsHwConst(v[3]->asArg[1], ONE));
    for (INST *psInst : {v[1], v[3]})
        EXPECT_TRUE(EqualArgs(&psInst->asDest[0], &sW));
    // Each added step runs under the writer's predicate with the same negation. Without it, a
    // skipped write would still scale and clamp the old value of the register.
    for (INST *psInst : {v[1], v[2], v[3]}) {
        EXPECT_EQ(psInst->sPredSrc.uNumber, sPred.uNumber);
        EXPECT_TRUE(GetBit(psInst->auFlag, INST_PRED_NEG));
    }
}

// A source overlaps the destination if it reads the register itself or uses it as an index. The
// second check has a source in register 2 whose index register is 3, the destination.
TEST_F(OperandTest, OverlapOfDestinationAndSources)
{
    UNIFLEX_INPUT_INST s;
    memset(&s, 0, sizeof(s));
    s.eOpCode = UFOP_ADD;
    s.sDest = TD(3);
    s.asSrc[0] = TS(1);
    s.asSrc[1] = TS(2);
    EXPECT_FALSE(InputInstDestOverlapsSource(&s));
    s.asSrc[1].eRelativeIndex = UFREG_RELATIVEINDEX_REGISTER;
    s.asSrc[1].eIndexRegType = UFREG_TYPE_TEMP;
    s.asSrc[1].uIndexRegNum = 3;
    EXPECT_TRUE(InputInstDestOverlapsSource(&s));
    s.asSrc[1] = TS(3, "wwww");
    EXPECT_TRUE(InputInstDestOverlapsSource(&s));
}

// Strides are in bytes. Without a language flag the register type decides: 16 for a constant
// register, 4 for a control point or local word. In the GLSL and OpenCL rows the register's own
// stride counts: 3 words make 12 bytes.
TEST_F(OperandTest, RelativeIndexStrides)
{
    struct Case {
        UFREG_TYPE eType;
        uint32_t uFlags;
        uint32_t uStride;
    } aCases[] = {
        {UFREG_TYPE_CONST, 0, 16},
        {UFREG_TYPE_CONTROLPOINT, 0, 4},
        {UFREG_TYPE_LOCAL, 0, 4},
        {UFREG_TYPE_CONST, UF_GLSL, 12},
        {UFREG_TYPE_LOCAL, UF_OPENCL, 12},
    };
    for (const Case &c : aCases) {
        psState->uCompilerFlags = c.uFlags;
        UNIFLEX_REGISTER sReg = Src(c.eType, 0);
        sReg.eRelativeIndex = UFREG_RELATIVEINDEX_A0Z;
        sReg.uIndexStride = 3;
        ARG sIndex;
        uint32_t uStride = 0;
        Do([&] { ConvertRelativeIndex(psState, psBlock, &sReg, &sIndex, &uStride); });
        EXPECT_EQ(uStride, c.uStride) << c.eType << " " << c.uFlags;
        EXPECT_EQ(sIndex.uType, (uint32_t)QLU_REGTYPE_TEMP);
        EXPECT_EQ(sIndex.uNumber, 6u);
    }

    /* A stride above one word scales the index once. */
    psState->uCompilerFlags = 0;
    // The constant stride of 16 bytes is four words, so the index is multiplied by 4 in a single
    // 16-bit multiply, whose result is the scaled index.
    UNIFLEX_REGISTER sReg = Src(UFREG_TYPE_CONST, 0);
    sReg.eRelativeIndex = UFREG_RELATIVEINDEX_A0X;
    ARG sScaled;
    Do([&] { GetScaledRelativeIndex(psState, psBlock, &sReg, &sScaled); });
    std::vector<INST *> v = Insts();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->eOpcode, (uint32_t)IUMUL16);
    EXPECT_EQ(v[0]->asArg[1].uNumber, 4u);
    EXPECT_TRUE(EqualArgs(&v[0]->asDest[0], &sScaled));

    // Selector value 5 must stop at the check that mentions A0W and not be taken for an address
    // register channel.
    sReg.eRelativeIndex = (UFREG_RELATIVEINDEX)5;
    ExpectInternalError([&] { GetScaledRelativeIndex(psState, psBlock, &sReg, &sScaled); },
                        "UFREG_RELATIVEINDEX_A0W");
}

// The index register's channel comes from the program: past w it refuses the
// program instead of becoming a swizzle shift by hundreds of bits.
TEST_F(OperandTest, IndexRegisterChannelPastWRefusesTheProgram)
{
    UNIFLEX_REGISTER sReg = Src(UFREG_TYPE_CONST, 0);
    sReg.eRelativeIndex = UFREG_RELATIVEINDEX_REGISTER;
    sReg.eIndexRegType = UFREG_TYPE_TEMP;
    sReg.uIndexRegNum = 2;
    ARG sIndex;
    uint32_t uStride = 0;
    // w is the last channel allowed and must convert without complaint; 4 is the first value past
    // it.
    sReg.byIndexRegChan = UFREG_SWIZ_W;
    Do([&] { ConvertRelativeIndex(psState, psBlock, &sReg, &sIndex, &uStride); });
    for (uint8_t byChan : {4, 200, 255}) {
        sReg.byIndexRegChan = byChan;
        f.alloc.printed.clear();
        EXPECT_EQ(f.Run([&] { ConvertRelativeIndex(psState, psBlock, &sReg, &sIndex, &uStride); }),
                  UF_ERR_INVALID_PROG)
            << (int)byChan;
        EXPECT_NE(f.alloc.printed.find("Index register channel out of range"), std::string::npos);
    }
}

TEST_F(OperandTest, SharedRegistersOnlyInContextSwitchPrograms)
{
    ARG sArg;
    UNIFLEX_REGISTER sShared = Src(UFREG_TYPE_SHARED, 2);
    ExpectInternalError(
        [&] { ConvertSourceChannel(psState, psBlock, &sShared, 1, &sArg, false, nullptr, false); },
        "QLU_SHADERTYPE_CTXSWITCH");
}

// A float add can hold source modifiers itself, so negation is set on its second source and
// nothing is added. An IMOV cannot, so the absolute value is taken by an extra float move into a
// new temporary, which the IMOV then reads.
TEST_F(OperandTest, SourceModifiersGoOnTheInstructionOrThroughAMove)
{
    ARG sA = Temp(), sB = Temp(), sD = Temp();
    INST *psAdd = nullptr, *psMove = nullptr;
    Do([&] {
        psAdd = AllocInst(psState, nullptr);
        SetOpcode(psState, psAdd, IFADD);
        SetDestFromArg(psState, psAdd, 0, &sD);
        SetSrcFromArg(psState, psAdd, 0, &sA);
        SetSrcFromArg(psState, psAdd, 1, &sB);
        SOURCE_MODIFIER asMods[2] = {};
        asMods[1].bNegate = 1;
        ApplySourceModifiers(psState, psBlock, psAdd, asMods, false);
        AppendInst(psState, psBlock, psAdd);

        psMove = AllocInst(psState, nullptr);
        SetOpcode(psState, psMove, IMOV);
        SetDestFromArg(psState, psMove, 0, &sD);
        SetSrcFromArg(psState, psMove, 0, &sA);
        SOURCE_MODIFIER sAbs = {};
        sAbs.bAbsolute = 1;
        // The modifiers are applied before the move is appended, which puts the helper instruction
        // in the block ahead of its reader. The final order is add, float move, move.
        ApplySourceModifiers(psState, psBlock, psMove, &sAbs, true);
        AppendInst(psState, psBlock, psMove);
    });
    std::vector<INST *> v = Insts();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], psAdd);
    EXPECT_TRUE(GetSourceModifier(psState, psAdd, 1)->bNegate);
    EXPECT_FALSE(GetSourceModifier(psState, psAdd, 0)->bNegate);
    EXPECT_EQ(v[1]->eOpcode, (uint32_t)IFMOV);
    EXPECT_TRUE(GetSourceModifier(psState, v[1], 0)->bAbsolute);
    EXPECT_TRUE(GetBit(v[1]->auFlag, INST_LOWP));
    EXPECT_TRUE(EqualArgs(&psMove->asArg[0], &v[1]->asDest[0]));
}

// A signed 16-bit source is copied by a move and then unpacked with sign extension, and the
// unpacked result is what the caller gets. A negated 32-bit source is not accepted by this routine
// and ends in an internal error.
TEST_F(OperandTest, Widening16BitSources)
{
    ARG sArg;
    Do([&] {
        UNIFLEX_REGISTER sSrc = TS(0, "xyzw", UF_REGFORMAT_I16);
        ConvertSourceTo32Bit(psState, psBlock, &sSrc, 1, &sArg);
    });
    std::vector<INST *> v = Insts();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->eOpcode, (uint32_t)IMOV);
    EXPECT_EQ(v[1]->eOpcode, (uint32_t)IUNPCKS32S16);
    EXPECT_TRUE(EqualArgs(&v[1]->asDest[0], &sArg));

    UNIFLEX_REGISTER sNeg = Neg(TS(0, "xyzw", UF_REGFORMAT_U32));
    ExpectInternalError([&] { ConvertSourceTo32Bit(psState, psBlock, &sNeg, 0, &sArg); },
                        "UFREG_SOURCE_NEGATE");
}

TEST_F(OperandTest, IndexedOutputRangesArePlacedAmongTheUsedOutputs)
{
    /* outputs 0-3 and 8-11 used; ranges [4, 8) (unused), [8, 16) and [16, 20) (not accessed) */
    UNIFLEX_RANGE asRanges[3] = {{4, 8}, {8, 16}, {16, 20}};
    f.params.uShaderOutputRangeCount = 3;
    f.params.psShaderOutputRanges = asRanges;
    f.params.auUsedOutputMask[0] = 0x00000F0Fu;
    // Only the first two ranges are marked as accessed, so the third cannot widen the mask or
    // become an indexed range.
    uint8_t abAccessed[3] = {1, 1, 0};
    Do([&] {
        SetupUsedOutputMasks(psState, abAccessed);
        BuildIndexedOutputRanges(psState, abAccessed);
    });
    // The widened mask marks a whole range once any output of it is used. Outputs 8 to 11 pull in
    // 12 to 15, while 4 to 7 stay clear because nothing there is used.
    EXPECT_EQ(psState->auUsedOutputMaskWide[0], 0x0000FF0Fu);
    ASSERT_EQ(psState->uIndexedOutputRangeCount, 1u);
    EXPECT_EQ(psState->asIndexedOutputRanges[0].sRange.uRangeStart, 8u);
    // The packed position counts the used outputs in front of the range. Outputs 0 to 3 come
    // before output 8, so its eight outputs move to [4, 12).
    EXPECT_EQ(psState->asIndexedOutputRanges[0].sPackedRange.uRangeStart, 4u);
    EXPECT_EQ(psState->asIndexedOutputRanges[0].sPackedRange.uRangeEnd, 12u);
}

// Compiles as a geometry program with three of its four streams enabled, so per-stream masks can
// be compared with the merged ones.
class GeometryStreamsTest : public OperandTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_GEOMETRY; }
    void SetUp() override
    {
        /* streams 0-2 enabled; stream 3 is not */
        f.params.abStreamEnabled[0] = f.params.abStreamEnabled[1] = f.params.abStreamEnabled[2] = 1;
        OperandTest::SetUp();
    }
};

TEST_F(GeometryStreamsTest, EveryStreamsOutputsAreMergedAndCounted)
{
    UNIFLEX_RANGE asRanges[1] = {{4, 8}};
    f.params.uShaderOutputRangeCount = 1;
    f.params.psShaderOutputRanges = asRanges;
    f.params.auUsedOutputMask[0] = 0x00000001u;          /* stream 0: output 0 */
    // The per-stream masks start at stream 1, so index 0 here belongs to stream 1, and stream 0
    // uses the plain output mask.
    f.params.auStreamUsedOutputMask[0][0] = 0x00000030u; /* stream 1: 4 and 5, in the range */
    f.params.auStreamUsedOutputMask[1][1] = 0x00000001u; /* stream 2: output 32 */
    f.params.auStreamUsedOutputMask[2][0] = 0x00001000u; /* stream 3: 12 */
    uint8_t abAccessed[1] = {1};
    Do([&] {
        SetupUsedOutputMasks(psState, abAccessed);
        BuildIndexedOutputRanges(psState, abAccessed);
    });
    // Merging takes the masks of every stream, the disabled one included: 0x1, 0x30 and 0x1000
    // give 0x1031. Widening then replaces 0x30 by the whole range 0xF0, which makes 0x10F1.
    EXPECT_EQ(psState->auUsedOutputMask[0], 0x00001031u);
    EXPECT_EQ(psState->auUsedOutputMask[1], 0x00000001u);
    EXPECT_EQ(psState->auUsedOutputMaskWide[0], 0x000010F1u);
    EXPECT_EQ(psState->auUsedOutputMaskWide[1], 0x00000001u);
    const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    ASSERT_NE(psVS, nullptr);
    // Unlike the input masks, this table is indexed by the stream number itself.
    EXPECT_EQ(psVS->aauStreamUsedOutputMask[1][0], 0x000000F0u);
    // Counts are taken after widening, so stream 1 has four outputs although it uses two. Stream 3
    // has an output in its mask but is not enabled, and its count is 0.
    const uint32_t auCounts[UF_GS_MAX_STREAM_COUNT] = {1, 4, 1, 0};
    for (uint32_t u = 0; u < UF_GS_MAX_STREAM_COUNT; u++)
        EXPECT_EQ(psVS->auStreamUsedOutputCount[u], auCounts[u]) << u;
    /* The range only stream 1 writes is still an indexed range, after output 0. */
    ASSERT_EQ(psState->uIndexedOutputRangeCount, 1u);
    EXPECT_EQ(psState->asIndexedOutputRanges[0].sPackedRange.uRangeStart, 1u);
}

// Adds two local memory regions, tagged 5 with 64 words and 9 with 32 words. The tags differ from
// the positions, so a lookup that mixed the two up would fail.
class LocalMemoryTest : public OperandTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_COMPUTE; }
    void SetUp() override
    {
        asRegions[0] = {5, 64, QLU_UNDEF, 0, 0};
        asRegions[1] = {9, 32, QLU_UNDEF, 0, 0};
        f.params.uLocalMemoryCount = 2;
        f.params.asLocalMem = asRegions;
        OperandTest::SetUp();
        // The arrays are created after the base set-up because they are recorded in the compute
        // state that exists only from then on.
        Do([&] { CreateLocalMemoryArrays(psState); });
    }
    // The parameters keep a pointer to this array, so it is a member and lasts as long as the
    // test.
    UNIFLEX_LOCAL_MEMORY_REGION asRegions[2];
};

// A fixed register is read straight from the array: register 1, channel z of the region is element
// 4 * 1 + 2 = 6. With a relative index the static part is folded into the index by an add, and the
// indexed load itself starts from element 0.
TEST_F(LocalMemoryTest, RegionsByTagReadDirectlyOrByIndex)
{
    ASSERT_EQ(psState->sShader.psCS->uLocalMemRegionCount, 2u);
    uint32_t uArray = psState->sShader.psCS->asLocalMem[1].uArrayIdx;
    EXPECT_EQ(psState->apsVecArrayReg[uArray]->uNumRegs, 32u);

    UNIFLEX_REGISTER sLocal = Src(UFREG_TYPE_LOCAL, 1);
    sLocal.uArrayTag = 9;
    SOURCE_MODIFIER sMod;
    ARG sValue = Read(sLocal, 2, &sMod);
    std::vector<INST *> v = Insts();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->eOpcode, (uint32_t)ILMREAD);
    EXPECT_EQ(v[0]->asArg[0].uType, (uint32_t)QLU_REGTYPE_REGARRAY);
    EXPECT_EQ(v[0]->asArg[0].uNumber, uArray);
    EXPECT_EQ(v[0]->asArg[0].uArrayOffset, 6u);
    EXPECT_TRUE(EqualArgs(&v[0]->asDest[0], &sValue));

    sLocal.eRelativeIndex = UFREG_RELATIVEINDEX_A0Y;
    Read(sLocal, 0, &sMod);
    v = Insts();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1]->eOpcode, (uint32_t)IUADD16); /* element 4 + A0.y, a stride of one word */
    EXPECT_EQ(v[1]->asArg[0].uNumber, 4u);
    EXPECT_EQ(v[1]->asArg[1].uNumber, 5u);
    EXPECT_EQ(v[2]->eOpcode, (uint32_t)IIDXLOAD);
    EXPECT_EQ(v[2]->asArg[0].uArrayOffset, 0u);
    EXPECT_TRUE(EqualArgs(&v[2]->asArg[1], &v[1]->asDest[0]));

    UNIFLEX_REGISTER sUnknown = Src(UFREG_TYPE_LOCAL, 0);
    // No region has the tag 7, so the search runs off the end of the list and trips its check.
    sUnknown.uArrayTag = 7;
    ARG sArg;
    ExpectInternalError(
        [&] { ConvertSourceChannel(psState, psBlock, &sUnknown, 0, &sArg, false, nullptr, false); },
        "uRegion < psState->psSAOffsets->uLocalMemoryCount");
}

// Reading and writing are bounded alike but report different errors, one for a source and one for
// a destination register.
TEST_F(LocalMemoryTest, RegistersBeyondTheRegionAreRefused)
{
    /* Region 9 holds 32 words: register 7's last channel is its last word. */
    UNIFLEX_REGISTER sLast = Src(UFREG_TYPE_LOCAL, 7);
    sLast.uArrayTag = 9;
    ARG sArg;
    EXPECT_EQ(f.Run([&] {
        ConvertSourceChannel(psState, psBlock, &sLast, 3, &sArg, false, nullptr, false);
    }),
              UF_OK);
    /* A number whose word count wraps at 32 bits is beyond it too. */
    for (uint32_t uNum : {8u, 0x40000001u}) {
        SCOPED_TRACE(uNum);
        UNIFLEX_REGISTER sBeyond = Src(UFREG_TYPE_LOCAL, uNum);
        sBeyond.uArrayTag = 9;
        EXPECT_EQ(f.Run([&] {
            ConvertSourceChannel(psState, psBlock, &sBeyond, 0, &sArg, false, nullptr, false);
        }),
                  UF_ERR_INVALID_SRC_REG);
        UNIFLEX_REGISTER sDest = Dst(UFREG_TYPE_LOCAL, uNum, "xyzw");
        sDest.uArrayTag = 9;
        EXPECT_EQ(f.Run([&] { ConvertDestChannel(psState, &sCtx, &sDest, 0, &sArg); }),
                  UF_ERR_INVALID_DST_REG);
    }
}

// The computing instruction gets a temporary to write, and the move from it into local memory
// waits in a separate write block. The current block must stay empty, as the store has to come
// after the instruction that produces the value.
TEST_F(LocalMemoryTest, StoresGoToTheWriteBlock)
{
    UNIFLEX_REGISTER sDest = Dst(UFREG_TYPE_LOCAL, 0, "xyzw");
    sDest.uArrayTag = 5;
    ARG sArg;
    Do([&] { ConvertDestChannel(psState, &sCtx, &sDest, 3, &sArg); });
    ASSERT_NE(sCtx.psWriteBlock, nullptr);
    EXPECT_TRUE(Insts().empty());
    std::vector<INST *> v = Insts(sCtx.psWriteBlock);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->eOpcode, (uint32_t)ILMWRITE);
    EXPECT_EQ(v[0]->asDest[0].uArrayOffset, 3u);
    EXPECT_TRUE(EqualArgs(&v[0]->asArg[0], &sArg));
}

// Compiles as a context switch program, the type that the shared register conversion insists on.
class SharedRegisterTest : public OperandTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_CTXSWITCH; }
};

// Shared registers are plain elements of one array, four to a register: register 2, channel y is
// element 9 and register 1, channel w is element 7. No read or write instruction is needed to
// reach them.
TEST_F(SharedRegisterTest, ElementsOfTheSharedArray)
{
    uint32_t uArray = psState->sShader.psArrayShader->uRegArrayIdx;
    SOURCE_MODIFIER sMod;
    ARG sArg = Read(Src(UFREG_TYPE_SHARED, 2), 1, &sMod);
    EXPECT_EQ(sArg.uType, (uint32_t)QLU_REGTYPE_REGARRAY);
    EXPECT_EQ(sArg.uNumber, uArray);
    EXPECT_EQ(sArg.uArrayOffset, 9u);

    /* Written directly by the computing instruction; the write block only
     * opens for the instruction's stores. */
    UNIFLEX_REGISTER sDest = Dst(UFREG_TYPE_SHARED, 1, "xyzw");
    ARG sWritten;
    Do([&] { ConvertDestChannel(psState, &sCtx, &sDest, 3, &sWritten); });
    EXPECT_EQ(sWritten.uArrayOffset, 7u);
    EXPECT_NE(sCtx.psWriteBlock, nullptr);
    EXPECT_TRUE(Insts().empty());
}

class PixelMaskTest : public OperandTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    /* A converter whose only instruction is a memory atomic into temporary 1. */
    static void AtomicConverter(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                const UNIFLEX_INPUT_INST *)
    {
        // The converter ignores the input instruction and appends one atomic to whatever block the
        // context holds, which lets the test see where the wrapper has directed it.
        INST *psInst = AllocInst(psState, nullptr);
        SetOpcode(psState, psInst, IMEMATOM);
        ARG sDest = MakeArg(psState, QLU_REGTYPE_TEMP, GetInputTempRegNum(psState, 1, 0));
        SetDestFromArg(psState, psInst, 0, &sDest);
        AppendInst(psState, psCtx->psBlock, psInst);
    }
};

// The wrapper splits the current block. The start block ends in a compare that picks either the
// run block with the converter's code or the skip block, and both continue in a new block, which
// becomes the context's current one.
TEST_F(PixelMaskTest, ConverterRunsOnlyWhereThePixelMaskIsSet)
{
    UNIFLEX_INPUT_INST sInst;
    memset(&sInst, 0, sizeof(sInst));
    // The conversion moves sCtx.psBlock on to the joining block, so the block it started from is
    // remembered here.
    CODEBLOCK *psStart = psBlock;
    Do([&] { ConvertPixelMasked(psState, AtomicConverter, &sCtx, &sInst); });
    ASSERT_EQ(psStart->eType, (uint32_t)CBTYPE_COND);
    CODEBLOCK *psRun = psStart->asSuccs[0].psDest, *psSkip = psStart->asSuccs[1].psDest;
    std::vector<INST *> vRun = Insts(psRun), vSkip = Insts(psSkip);
    ASSERT_EQ(vRun.size(), 1u);
    EXPECT_EQ(vRun[0]->eOpcode, (uint32_t)IMEMATOM);
    /* a skipped atomic still gives its result a value */
    ASSERT_EQ(vSkip.size(), 1u);
    EXPECT_EQ(vSkip[0]->eOpcode, (uint32_t)IMOV);
    // The skip path writes 0 to the same temporary as the atomic; otherwise the result would be
    // undefined where the mask is clear.
    EXPECT_TRUE(EqualArgs(&vSkip[0]->asDest[0], &vRun[0]->asDest[0]));
    EXPECT_EQ(vSkip[0]->asArg[0].uNumber, 0u);
    ASSERT_EQ(psRun->uNumSuccs, 1u);
    EXPECT_EQ(psRun->asSuccs[0].psDest, sCtx.psBlock);
    EXPECT_EQ(psSkip->asSuccs[0].psDest, sCtx.psBlock);
    std::vector<INST *> vStart = Insts(psStart);
    ASSERT_FALSE(vStart.empty());
    EXPECT_EQ(vStart.back()->eOpcode, (uint32_t)IICOMP32);
}

} // namespace

// Checks which link registers of a pixel program are bound to hardware temporaries. In these tests
// the inputs are bound unless the first-phase flag is set, and the outputs are bound only with the
// no-end flag, so the two can occur together, alone or not at all.
class LinkBindingTest : public OperandTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    /* Two link registers from temporary uBase, and the compile's flags and rate. */
    void Prepare(uint32_t eMSAAMode, uint32_t uFlags, uint32_t uFlags2)
    {
        ASSERT_EQ(psState->psSAOffsets, &f.params);
        f.params.eMSAAMode = eMSAAMode;
        psState->uCompilerFlags = uFlags;
        psState->uCompilerFlags2 = uFlags2;
        psState->uInputLinkInOutRegisterCount = 2;
        Do([&] {
            // One call takes the first temporary and the addition takes seven more, giving eight
            // consecutive numbers for two registers of four channels.
            uBase = GetNextTempRegister(psState);
            psState->uNumRegisters += 7;
        });
        psState->sShader.psPS->uPSLinkVRegStartNum = uBase;
    }

    /* Each channel's temporary, and its record on the temporary's chain. */
    void ExpectBinding(const FIXED_REG *psFixedReg, uint32_t eProgram, uint32_t eRecordType)
    {
        // A failed assertion here ends only the helper. It does keep the loop from indexing
        // records beyond the expected eight.
        ASSERT_NE(psFixedReg, nullptr);
        EXPECT_EQ(psFixedReg->eProgram, eProgram);
        EXPECT_EQ(psFixedReg->sPReg.uType, (uint32_t)QLU_REGTYPE_HWTEMP);
        ASSERT_EQ(psFixedReg->uConsecutiveRegsCount, 8u);
        EXPECT_EQ(psFixedReg->uVRegType, (uint32_t)QLU_REGTYPE_TEMP);
        for (uint32_t u = 0; u < 8; u++) {
            EXPECT_EQ(psFixedReg->auVRegNum[u], uBase + u);
            EXPECT_EQ(psFixedReg->asVRegUseDef[u].eType, eRecordType);
            // The binding must share the chain that the temporary itself has, so that a search
            // through the temporary's uses and definitions also meets the fixed register.
            EXPECT_EQ(psFixedReg->asVRegUseDef[u].psUseDefChain,
                      UseDefGetChain(psState, QLU_REGTYPE_TEMP, uBase + u));
        }
    }

    /* Link outputs indexed through a link array; returns the array. */
    uint32_t IndexLinkOutputs()
    {
        // Marks link outputs as indexed and creates the array that goes with them. It must be
        // called before the binding, which decides what becomes of the array.
        psState->uInputConvFlags |= INPUT_CONV_FLAG_INDEXED_LINK_OUTPUTS;
        uint32_t uArray = 0;
        Do([&] {
            uArray = AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT, 0,
                                    QLU_REGTYPE_TEMP, 8);
        });
        psState->sShader.psPS->uPSLinkRegArrayIdx = uArray;
        return uArray;
    }

    uint32_t uBase = 0;
};

// A main phase that ends the program has link inputs but no link outputs. Inputs are recorded as
// definitions, because their values exist before the first instruction.
TEST_F(LinkBindingTest, BindingsByPhaseAndEndFlag)
{
    Prepare(QLU_MSAA_MODE_PIXEL, 0, UF2_ERRORCHECK_UNWRITTEN_OUTPUTS);
    Do([&] {
        CreateInputRegisterMap(psState);
        BindPixelLinkRegisters(psState);
    });
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    /* Channel y of link register 1 is the sixth temporary from the base. */
    const INPUT_REGISTER_MAP_ENTRY *psEntry = (const INPUT_REGISTER_MAP_ENTRY *)
        IntermediateRegisterMapGet(psState->apsInputRegisterMap[QLU_REGTYPE_TEMP], uBase + 5);
    ASSERT_NE(psEntry, nullptr);
    EXPECT_EQ(psEntry->sInputRegister.eType, UFREG_TYPE_LINK_OUT);
    EXPECT_EQ(psEntry->sInputRegister.uNum, 1u);
    EXPECT_EQ(psEntry->uChan, 1u);
    Do([&] { FreeInputRegisterMap(psState); });
    EXPECT_EQ(psFunc->eProgram, (uint32_t)PROGRAM_MAIN);
    EXPECT_EQ(psPS->eFirstPhaseMode, (uint32_t)QLU_MSAA_MODE_PIXEL);
    EXPECT_EQ(psPS->eLastPhaseMode, (uint32_t)QLU_MSAA_MODE_PIXEL);
    ExpectBinding(psPS->psLinkInputs, PROGRAM_MAIN, DEF_TYPE_FIXEDREG);
    EXPECT_EQ(psPS->psLinkOutputs, nullptr);
}

// The first phase receives no link inputs, and with the no-end flag its outputs are bound and
// recorded as uses, which keeps the values needed at the end of the program.
TEST_F(LinkBindingTest, SampleRateProgramsGetTheirOwnProgram)
{
    Prepare(2, UF_NOENDFLAG, UF2_FIRST_PHASE);
    Do([&] { BindPixelLinkRegisters(psState); });
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    EXPECT_EQ(psFunc->eProgram, (uint32_t)PROGRAM_MAIN_SAMPLERATE);
    EXPECT_NE(psState->apsProgram[PROGRAM_MAIN_SAMPLERATE], nullptr);
    EXPECT_EQ(psPS->psLinkInputs, nullptr);
    ExpectBinding(psPS->psLinkOutputs, PROGRAM_MAIN_SAMPLERATE, USE_TYPE_FIXEDREG);

    /* The sample-rate program is made once. */
    ExpectInternalError([&] { BindPixelLinkRegisters(psState); },
                        "psState->apsProgram[PROGRAM_MAIN_SAMPLERATE] == NULL");
}

// With neither inputs nor outputs bound, the array loses its link kind and its type falls back to
// 0.
TEST_F(LinkBindingTest, UnboundIndexedLinkArrayBecomesOrdinary)
{
    Prepare(QLU_MSAA_MODE_PIXEL, 0, UF2_FIRST_PHASE);
    uint32_t uArray = IndexLinkOutputs();
    Do([&] { BindPixelLinkRegisters(psState); });
    EXPECT_EQ(psState->sShader.psPS->psLinkInputs, nullptr);
    EXPECT_EQ(psState->sShader.psPS->psLinkOutputs, nullptr);
    EXPECT_EQ(psState->apsVecArrayReg[uArray]->eArrayType, 0u);
}

// With both bindings present, each one refers to the same array from offset 0, and the array keeps
// its link kind.
TEST_F(LinkBindingTest, BoundIndexedLinkArrayKeepsItsKindAndTiesTheBinding)
{
    Prepare(QLU_MSAA_MODE_PIXEL, UF_NOENDFLAG, 0);
    uint32_t uArray = IndexLinkOutputs();
    Do([&] { BindPixelLinkRegisters(psState); });
    for (FIXED_REG *psFixedReg :
         {psState->sShader.psPS->psLinkInputs, psState->sShader.psPS->psLinkOutputs}) {
        ASSERT_NE(psFixedReg, nullptr);
        EXPECT_EQ(psFixedReg->uRegArrayIdx, uArray);
        EXPECT_EQ(psFixedReg->uRegArrayOffset, 0u);
    }
    EXPECT_EQ(psState->apsVecArrayReg[uArray]->eArrayType,
              (uint32_t)ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT);
}

// In a pixel program a load may run for every instance, but a store needs a predicate. The loop
// tests both with the same operand so that only the direction differs.
TEST_F(PixelMaskTest, MemoryBufferStoresOnlyWhereTheInstanceConditionHolds)
{
    for (bool bLoad : {true, false}) {
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
        UNIFLEX_REGISTER sBuf = Src(UFREG_TYPE_MEMORY_BUFFER_COHERENT, 0);
        uint32_t uTemp = psState->uFirstInputTemp;
        Do([&] { ConvertMemoryBufferOperand(psState, psBlock, &sBuf, 0, bLoad, uTemp); });
        INST *psMem = GetLastInst(psBlock);
        ASSERT_EQ(psMem->eOpcode, (uint32_t)(bLoad ? ILD : IST));
        EXPECT_EQ(GetMemAccessMode(psState, psMem), 1u) << "coherent";
        if (bLoad) {
            // The load has no predicate, and the remaining checks are about the store alone.
            EXPECT_EQ(psMem->sPredSrc.uType, (uint32_t)QLU_REGTYPE_DUMMY);
            continue;
        }
        /* The store's predicate is the condition compared with 0 just before it. */
        INST *psTest = GetPrevInst(psMem);
        ASSERT_EQ(psMem->sPredSrc.uType, (uint32_t)QLU_REGTYPE_PREDICATE);
        // The predicate is used as it is, so the store runs where the comparison just before it
        // holds. That comparison is between the main special register and 0.
        EXPECT_FALSE(GetBit(psMem->auFlag, INST_PRED_NEG));
        ASSERT_EQ(psTest->uDestCount, 1u);
        EXPECT_TRUE(EqualArgs(&psTest->asDest[0], &psMem->sPredSrc));
        ARG sCondition;
        Do([&] { GetMainSpecialRegisterArg(psState, &sCondition); });
        EXPECT_TRUE(EqualArgs(&psTest->asArg[0], &sCondition));
        EXPECT_TRUE(IsZeroImmediateSrc(psState, &psTest->asArg[1]));
    }
}

namespace {

/* Dot sources run from each source's X selector on through the following
 * registers; modifiers come out as integer moves. */
TEST_F(OperandTest, DotSourcesTakeConsecutiveChannelsAcrossRegisters)
{
    // Only the first selector of a source counts. From z of register 1, three channels are z, w
    // and then x of register 2, whatever the other selectors say.
    UNIFLEX_INPUT_INST sInput;
    std::memset(&sInput, 0, sizeof(sInput));
    sInput.asSrc[1] = TS(1, "zxxx", UF_REGFORMAT_U32);
    sInput.asSrc[2] = Neg(TS(0, "wxyz", UF_REGFORMAT_I32));
    INST *psInst = nullptr;
    Do([&] {
        psInst = AllocInst(psState, nullptr);
        SetOpcode(psState, psInst, IUDOT8);
        // Seven arguments leave room for argument 0, which this call does not fill, and for two
        // sources of three channels each, in 1 to 3 and 4 to 6.
        SetArgumentCount(psState, psInst, 7);
        SetDotSourcesFromChannels(psState, psBlock, &sInput, psInst, 1, 1, 2, 3);
    });
    auto Input = [&](uint32_t uReg, uint32_t uChan) {
        return psState->uFirstInputTemp + 4 * uReg + uChan;
    };
    const uint32_t auPlain[3] = {Input(1, 2), Input(1, 3), Input(2, 0)};
    for (uint32_t u = 0; u < 3; u++) {
        EXPECT_EQ(psInst->asArg[1 + u].uType, (uint32_t)QLU_REGTYPE_TEMP);
        EXPECT_EQ(psInst->asArg[1 + u].uNumber, auPlain[u]) << "argument " << 1 + u;
    }
    /* The negated source: W of register 0, then X and Y of register 1. */
    const uint32_t auNegated[3] = {Input(0, 3), Input(1, 0), Input(1, 1)};
    std::vector<INST *> v = Insts();
    ASSERT_EQ(v.size(), 3u);
    for (uint32_t u = 0; u < 3; u++) {
        EXPECT_EQ(v[u]->eOpcode, (uint32_t)IIMOV32);
        EXPECT_TRUE(GetSourceModifier(psState, v[u], 0)->bNegate);
        EXPECT_EQ(v[u]->asArg[0].uNumber, auNegated[u]);
        EXPECT_TRUE(EqualArgs(&v[u]->asDest[0], &psInst->asArg[4 + u])) << "argument " << 4 + u;
    }

    // The first selector is now the constant h. It has no following channel to run on to, so the
    // conversion must stop.
    sInput.asSrc[1] = TS(1, "hxyz", UF_REGFORMAT_U32);
    ExpectInternalError(
        [&] { SetDotSourcesFromChannels(psState, psBlock, &sInput, psInst, 1, 0, 1, 3); },
        "uBaseChan <= UFREG_SWIZ_W");
    // The dot instruction was not appended to the block, so it is released by hand.
    Do([&] { FreeInst(psState, psInst); });
}

} // namespace
