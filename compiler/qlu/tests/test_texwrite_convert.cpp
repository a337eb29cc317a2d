/*
 * The programmable pack (PROGPACK) and the refusals of malformed image
 * stores. The store's address comes from the texture conversion, so the
 * stores themselves are checked where that conversion is.
 */
#include <string>
#include <vector>

#include "case_name.h"
#include "convert_fixture.h"

using namespace uf;

namespace {

// Wraps a single instruction and a RET in a new pixel shader program, converts it, and leaves the
// result to be judged by the returned error, the instructions left behind or the text the
// allocator captured. The refusal suite below reuses ConvertOne through inheritance.
class TexWriteTest : public ConvertTest<QLU_SHADERTYPE_PIXEL> {
protected:
    UF_ERR ConvertOne(UFOP eOp, UNIFLEX_REGISTER sDest,
                      std::initializer_list<UNIFLEX_REGISTER> asSrcs,
                      uint32_t uPredicate = UF_PRED_NONE)
    {
        UfProgram p;
        p.Main();
        p.Add(eOp, sDest, asSrcs, uPredicate);
        p.Add(UFOP_RET);
        return Convert(p);
    }
    // The number comes back through the captured variable, so 0 is returned if the call inside Do
    // never completes.
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        Do([&] { uNum = GetInputTempRegNum(psState, uReg, uChan); });
        return uNum;
    }
};

/* One IPROGPACK: the selector first, then the channels up to the highest written one. */
TEST_F(TexWriteTest, ProgPackPacksUpToTheHighestWrittenChannel)
{
    ASSERT_EQ(ConvertOne(UFOP_PROGPACK, TD(0, "xz", UF_REGFORMAT_U32),
                         {TS(1, "xyzw", UF_REGFORMAT_F32), TS(2, "yyyy", UF_REGFORMAT_U32)}),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsPack = Insts(IPROGPACK);
    ASSERT_EQ(apsPack.size(), 1u) << Dump();
    INST *ps = apsPack[0];
    // The mask "xz" has z, channel 2, as its highest, so three channels are packed, the unwritten
    // y included. That gives three destinations, a word count of 3 and 1 + 3 arguments.
    EXPECT_EQ(ps->uDestCount, 3u);
    ASSERT_EQ(GetArgumentCount(ps), 4u);
    EXPECT_EQ(ps->u.psWord->uWord, 3u);
    // The swizzle "yyyy" makes channel x read y, hence channel 1 of register 2.
    EXPECT_EQ(ps->asArg[0].uNumber, InputTemp(2, 1)) << "the selector, channel x of source 1";
    for (uint32_t uChan = 0; uChan < 3; uChan++)
        EXPECT_EQ(ps->asArg[1 + uChan].uNumber, InputTemp(1, uChan));
}

struct RefusalCase {
    const char *pszName;
    UNIFLEX_REGISTER sMode;
    uint32_t uPredicate;
    const char *pszMessage;
};

class TexWriteRefusals : public TexWriteTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TexWriteRefusals, EndTheCompileWithTheirMessage)
{
    const RefusalCase &c = GetParam();
    // MODE is the seventh source. Mode and predicate alone vary between cases, so a refusal can be
    // traced to one of them.
    EXPECT_EQ(ConvertOne(
                  UFOP_TEXWRITE, TD(0, ""),
                  {TS(1), TS(2), Imm(0), Src(UFREG_TYPE_CONST, 0), Imm(0), Imm(0), c.sMode, Imm(2)},
                  c.uPredicate),
              UF_ERR_GENERIC);
    // A substring search, so text printed around the message does not matter.
    EXPECT_NE(f.alloc.printed.find(c.pszMessage), std::string::npos) << f.alloc.printed;
}

INSTANTIATE_TEST_SUITE_P(Cases, TexWriteRefusals,
                         ::testing::Values(RefusalCase{"predicated", Imm(0), PredXYZW(0),
                                                       "TEXWRITE cannot be predicated"},
                                           RefusalCase{"mode in a register", TS(3), UF_PRED_NONE,
                                                       "TEXWRITE MODE source must be immediate"},
                                           RefusalCase{"mode 4", Imm(4), UF_PRED_NONE,
                                                       "Invalid TEXWRITE MODE source"}),
                         CaseName());

} // namespace
