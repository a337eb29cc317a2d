/*
 * LOCALCOPY: copies between registers and compute local memory, one indexed
 * access per 32-bit word, and the refusals of malformed copies.
 */
#include <string>
#include <vector>

#include "convert_fixture.h"

using namespace uf;

namespace {

// Runs one-instruction compute programs through the converter and checks what LOCALCOPY turns
// into. The fixture builds a program from a destination, a source, a count and an offset. One
// table-driven test walks the resulting indexed loads or stores word by word, another expects the
// compile to stop with a given message, and a plain test covers the empty mask. Expected channels
// and element counts live in the tables, so a new format or mask needs a new row and no new test
// body.
class LocalCopyTest : public ConvertTest<QLU_SHADERTYPE_COMPUTE> {
protected:
    /* LOCALCOPY dest <- src0 at byte offset 0 with uCount elements. */
    UF_ERR Copy(UNIFLEX_REGISTER sDest, UNIFLEX_REGISTER sSrc0, UNIFLEX_REGISTER sCount,
                UNIFLEX_REGISTER sOffset = Imm(0), uint32_t uFlags = 0)
    {
        UfProgram p;
        p.Main();
        // The instruction takes the offset as source 1 and the count as source 2, the reverse of
        // the order of this helper's parameters.
        UNIFLEX_INPUT_INST &s = p.Add(UFOP_LOCALCOPY, sDest, {sSrc0, sOffset, sCount});
        s.uFlags = uFlags;
        p.Add(UFOP_RET);
        return Convert(p);
    }

    static UNIFLEX_REGISTER Local(uint32_t uNum, UF_REGFORMAT eFormat, const char *pszSwiz = "xyzw")
    {
        return Src(UFREG_TYPE_LOCAL, uNum, pszSwiz, eFormat);
    }
};

// One copy and the accesses expected of it. The two vectors must have the same length, since the
// test indexes both by access number but checks only the size of auUnits.
struct LocalCopyCase {
    const char *pszName;
    bool bLoad;
    UF_REGFORMAT eFormat;
    const char *pszMask;
    uint32_t uCount;
    std::vector<uint32_t> auRegChannel; /* per access: register channel counted from register 0 */
    std::vector<uint32_t> auUnits;      /* per access: the elements it moves */
};

class LocalCopyCases : public LocalCopyTest, public ::testing::WithParamInterface<LocalCopyCase> {};

// The mask picks only the starting channel; after that the words run on without regard to it. Five
// words into yzw of register 0 take channels 1, 2, 3, 4 and 5, and channel 5 is looked up as
// register 5 / 4 = 1, channel 5 % 4 = 1.
TEST_P(LocalCopyCases, OneIndexedAccessPerWordFromTheFirstChannel)
{
    const LocalCopyCase &c = GetParam();
    UNIFLEX_REGISTER sReg =
        c.bLoad ? Dst(UFREG_TYPE_TEMP, 0, c.pszMask, c.eFormat) : TS(0, "xyzw", c.eFormat);
    UNIFLEX_REGISTER sLocal =
        c.bLoad ? Local(2, c.eFormat) : Dst(UFREG_TYPE_LOCAL, 2, c.pszMask, c.eFormat);
    ASSERT_EQ(c.bLoad ? Copy(sReg, sLocal, Imm(c.uCount)) : Copy(sLocal, sReg, Imm(c.uCount)),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsAccess = Insts(c.bLoad ? IIDXLOAD : IIDXSTORE);
    ASSERT_EQ(apsAccess.size(), c.auUnits.size());
    // Local memory is counted in words, four to a register, so local register 2 starts at word 8.
    // A store also adds the first written channel of its mask, because there the local register is
    // the destination; with mask x that adds 0.
    uint32_t uLocalFirst = c.bLoad ? 4 * 2 : 4 * 2 + (uint32_t)__builtin_ctz(uf::Mask(c.pszMask));
    for (size_t u = 0; u < apsAccess.size(); u++) {
        INST *ps = apsAccess[u];
        EXPECT_EQ(ps->u.psIdxRW->uIndexUnits, c.auUnits[u]) << c.pszName << " access " << u;
        const ARG &sLocalArg = c.bLoad ? ps->asArg[0] : ps->asDest[0];
        EXPECT_EQ(sLocalArg.uType, (uint32_t)QLU_REGTYPE_REGARRAY);
        EXPECT_EQ(sLocalArg.uArrayOffset, uLocalFirst + u) << c.pszName;
        const ARG &sRegArg = c.bLoad ? ps->asDest[0] : ps->asArg[0];
        uint32_t uChannel = c.auRegChannel[u];
        EXPECT_EQ(sRegArg.uNumber, GetInputTempRegNum(psState, uChannel / 4, uChannel % 4))
            << c.pszName << " access " << u;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalCopyCases,
    ::testing::Values(
        LocalCopyCase{"8 bytes", true, UF_REGFORMAT_U8_UN, "xyzw", 8, {0, 1}, {4, 4}},
        LocalCopyCase{"3 words into yzw", true, UF_REGFORMAT_U32, "yzw", 3, {1, 2, 3}, {1, 1, 1}},
        LocalCopyCase{
            "5 words run on", true, UF_REGFORMAT_U32, "yzw", 5, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}},
        LocalCopyCase{"3 halves stored", false, UF_REGFORMAT_I16, "x", 3, {0, 1}, {2, 1}}),
    [](const ::testing::TestParamInfo<LocalCopyCase> &info) {
        // The index serves as the name because gtest allows only letters, digits and underscores
        // there, and the pszName strings contain spaces.
        return "Case" + std::to_string(info.index);
    });

TEST_F(LocalCopyTest, AnEmptyMaskCopiesNothing)
{
    ASSERT_EQ(
        Copy(Dst(UFREG_TYPE_TEMP, 0, "", UF_REGFORMAT_U32), Local(0, UF_REGFORMAT_U32), Imm(4)),
        UF_OK)
        << f.alloc.printed;
    EXPECT_TRUE(Insts(IIDXLOAD).empty());
}

// One malformed copy: each row sets a single flag, so only one rule is broken at a time.
struct RefusalCase {
    const char *pszMessage;
    bool bBothLocal;
    bool bFloatOffset;
    bool bTempCount;
    bool bOrdered;
};

class LocalCopyRefusals : public LocalCopyTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LocalCopyRefusals, EndTheCompileWithTheirMessage)
{
    const RefusalCase &c = GetParam();
    UNIFLEX_REGISTER sDest = c.bBothLocal || c.bOrdered
                                 ? Dst(UFREG_TYPE_LOCAL, 0, "x", UF_REGFORMAT_F32)
                                 : Dst(UFREG_TYPE_TEMP, 0, "x", UF_REGFORMAT_F32);
    UNIFLEX_REGISTER sSrc0 = c.bOrdered ? TS(0) : Local(1, UF_REGFORMAT_F32);
    UNIFLEX_REGISTER sOffset = c.bFloatOffset ? ImmF(0.0f) : Imm(0);
    // The ordered case asks for two elements because its message is about a count other than 1;
    // the other immediate cases use the accepted count.
    UNIFLEX_REGISTER sCount =
        c.bTempCount ? TS(1, "xxxx", UF_REGFORMAT_U32) : Imm(c.bOrdered ? 2 : 1);
    const uint32_t ORDER_LEVEL_1 = 1u << 4, SCOPE_1 = 1u << 9;
    EXPECT_EQ(Copy(sDest, sSrc0, sCount, sOffset, c.bOrdered ? ORDER_LEVEL_1 | SCOPE_1 : 0),
              UF_ERR_GENERIC);
    // The cases share one error code, so the printed text is what shows that the intended check
    // fired.
    EXPECT_NE(f.alloc.printed.find(c.pszMessage), std::string::npos) << f.alloc.printed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalCopyRefusals,
    ::testing::Values(RefusalCase{"either dest or src0 must be UFREG_TYPE_LOCAL, but not both",
                                  true, false, false, false},
                      RefusalCase{"Offset source eFormat must be UF_REGFORMAT_U32/I32", false, true,
                                  false, false},
                      RefusalCase{"Element count source for LOCALCOPYx must be immediate type",
                                  false, false, true, false},
                      RefusalCase{
                          "Element count for a LOCALCOPY with attached memory order must be 1",
                          false, false, false, true}));

} // namespace
