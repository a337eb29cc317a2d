/*
 * Pixel-blend simplification: one blend per case with constant source
 * colours; the factors afterwards, or the moves the blend became.
 */
#include "frontend/pixel_blend.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/liveset.h"
#include "opt/simplifiers.h"

namespace {

// Builds pixel blends and checks how SimplifyPSBBlend uses what is known of the source colour:
// factors become zero or one, a blend that only passes one side through becomes two moves, and
// unread sources are released. A further test calls GetLiveChansInArg directly for the bytes each
// source needs. Sources 0 and 1 hold the source colour as half floats, two channels each, 2 and 3
// the constant colour, 4 and 5 the destination. The parameters must be filled in after Emit and
// before the pass runs, and may be read afterwards only while the blend is still present.
const uint32_t HALF_ONE = 0x3C00, HALF_HALF = 0x3800, HALF_NEG_ZERO = 0x8000;
const BLEND_FACTOR ZERO = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
// One is written as the complement of zero, 1 - 0, so the factor type alone does not tell zero
// from one; the complement bit must be compared too.
const BLEND_FACTOR ONE = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
const BLEND_FACTOR SRCCOLOUR = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR, 0};
const BLEND_FACTOR SRCALPHA = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
const BLEND_FACTOR INVSRCALPHA = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 1};
// An operation other than 0. Such a blend keeps its instruction even when its factors come down to
// zero and one.
const uint32_t NOT_ADD = 1;

// One row of the factor table. The expected factors are compared only when the blend stays,
// because a blend replaced by moves no longer has parameters to read.
struct BlendCase {
    const char *pszName;
    uint32_t auHalves[4]; /* R, G, B, A */
    uint32_t uChanCount;
    uint32_t ePOutFmt;
    uint32_t eColourOperation;
    BLEND_FACTOR
    asFactors[4]; /* source colour, source alpha, destination colour, destination alpha */
    BLEND_FACTOR asExpected[4];
    // Value 0 means the destinations take sources 0 and 1, the source colour; 4 means sources 4
    // and 5, the old destination.
    uint32_t uMovesFrom; /* first source the destinations take; UNDEF: the blend stays */
};

bool SameFactor(const BLEND_FACTOR &a, const BLEND_FACTOR &b)
{
    // The complement is compared as a truth value, so differing nonzero values count as the same.
    return a.eType == b.eType && (a.bComplement != 0) == (b.bComplement != 0);
}

class BlendSimpTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        // The tests rely on each register having one definition: the half-pack test needs the
        // channel traced back to the pack, and the moves are found through DefOf.
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
};

// A colour factor is replaced when the channels it covers are all known to be 1.0 or all zero,
// with -0.0 counting as zero; 0.5 is neither, so a single such channel keeps the factor. With one
// channel only R matters, and G of 0.5 does no harm. The moves appear for F16 output with
// operation 0; the UNORM8 row gets the same kind of factors, one and zero, but keeps its blend.
TEST_F(BlendSimpTest, KnownSourceChannelsRewriteFactors)
{
    const std::vector<BlendCase> asCases = {
        {"white source colour, F16: moves of the source",
         {HALF_ONE, HALF_ONE, HALF_ONE, 0x1234},
         4,
         FLOAT_FMT_F16,
         0,
         {SRCCOLOUR, ONE, ZERO, ZERO},
         {ONE, ONE, ZERO, ZERO},
         0},
        {"source-over with alpha 0: moves of the destination",
         {0x1111, 0x2222, 0x3333, 0},
         4,
         FLOAT_FMT_F16,
         0,
         {SRCALPHA, SRCALPHA, INVSRCALPHA, INVSRCALPHA},
         {ZERO, ZERO, ONE, ONE},
         4},
        {"source-over with alpha -0.0",
         {0x1111, 0x2222, 0x3333, HALF_NEG_ZERO},
         4,
         FLOAT_FMT_F16,
         0,
         {SRCALPHA, SRCALPHA, INVSRCALPHA, INVSRCALPHA},
         {ZERO, ZERO, ONE, ONE},
         4},
        {"source-over with alpha 1, UNORM8: the blend stays",
         {0x1111, 0x2222, 0x3333, HALF_ONE},
         4,
         FLOAT_FMT_UNORM8,
         0,
         {SRCALPHA, SRCALPHA, INVSRCALPHA, INVSRCALPHA},
         {ONE, ONE, ZERO, ZERO},
         QLU_UNDEF},
        {"G of 0.5 is not known",
         {HALF_ONE, HALF_HALF, HALF_ONE, 0x1234},
         4,
         FLOAT_FMT_F16,
         0,
         {SRCCOLOUR, ONE, ZERO, ZERO},
         {SRCCOLOUR, ONE, ZERO, ZERO},
         QLU_UNDEF},
        {"one channel compares R alone",
         {HALF_ONE, HALF_HALF, 0x1234, 0x1234},
         1,
         FLOAT_FMT_F16,
         0,
         {SRCCOLOUR, ONE, ZERO, ZERO},
         {ONE, ONE, ZERO, ZERO},
         0},
        {"not an add: rewritten, kept",
         {0x1111, 0x2222, 0x3333, 0},
         4,
         FLOAT_FMT_F16,
         NOT_ADD,
         {SRCALPHA, SRCALPHA, INVSRCALPHA, INVSRCALPHA},
         {ZERO, ZERO, ONE, ONE},
         QLU_UNDEF},
    };
    for (const BlendCase &c : asCases) {
        // R and B go in the low halves, G and A in the high ones. In the UNORM8 row B is 0x3333
        // and A is 1.0, so source 1 is 0x3C003333. The destination sources are fresh temporaries,
        // so nothing is known of their channels.
        std::vector<ARG> asSrcs = {Imm(c.auHalves[0] | (c.auHalves[1] << 16)),
                                   Imm(c.auHalves[2] | (c.auHalves[3] << 16)),
                                   Imm(0),
                                   Imm(0),
                                   Temp(),
                                   Temp()};
        ARG sFirst = Temp(), sSecond = Temp();
        INST *psBlend = Emit(psBlock, IPSB_BLEND, sFirst, asSrcs);
        PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
        psParams->uMode = PSB_BLEND_MODE_SIMPLE;
        psParams->ePOutFmt = c.ePOutFmt;
        psParams->uChanCount = c.uChanCount;
        psParams->sBlend.eColourOperation = c.eColourOperation;
        // In the order of the table columns. The same pointers write the factors before the pass
        // and read them back after it, which is valid only while the blend exists.
        BLEND_FACTOR *apsFactors[4] = {
            &psParams->sBlend.sSrcColourFactor, &psParams->sBlend.sSrcAlphaFactor,
            &psParams->sBlend.sDestColourFactor, &psParams->sBlend.sDestAlphaFactor};
        for (uint32_t u = 0; u < 4; u++)
            *apsFactors[u] = c.asFactors[u];
        // Emit gives the blend one destination; the second is added here because the result spans
        // two registers, like the source colour.
        Do([&] {
            SetDestCount(psState, psBlend, 2);
            SetDestFromArg(psState, psBlend, 1, &sSecond);
        });
        Output(sFirst);
        Output(sSecond);
        Do([&] { SimplifyPSBBlend(psState, psBlend, nullptr); });
        if (c.uMovesFrom == QLU_UNDEF) {
            // Stops the test if the blend is gone, since the factor pointers lead into its
            // parameters.
            ASSERT_TRUE(Present(psBlend)) << c.pszName;
            for (uint32_t u = 0; u < 4; u++) {
                EXPECT_TRUE(SameFactor(*apsFactors[u], c.asExpected[u]))
                    << c.pszName << " factor " << u;
            }
            continue;
        }
        EXPECT_FALSE(Present(psBlend)) << c.pszName;
        const ARG asDests[2] = {sFirst, sSecond};
        for (uint32_t u = 0; u < 2; u++) {
            // The moves are found by the registers they define: the blend's destinations must keep
            // their numbers, so that later readers see the same registers.
            INST *psMove = DefOf(asDests[u]);
            ASSERT_NE(psMove, nullptr) << c.pszName;
            EXPECT_EQ(psMove->eOpcode, (uint32_t)IMOV) << c.pszName;
            // Destination u takes the source u places on: with 4 in the row, the first destination
            // takes source 4 and the second source 5.
            EXPECT_TRUE(EqualArgs(&psMove->asArg[0], &asSrcs[c.uMovesFrom + u]))
                << c.pszName << " destination " << u;
        }
    }
}

TEST_F(BlendSimpTest, HalfPackKeepsAKnownHalf)
{
    /* B comes from the constant half a pack of A keeps; a pack writing B leaves it unknown. */
    for (uint32_t uWrittenHalf : {1u, 0u}) {
        ARG sPacked = Temp(), sOut = Temp();
        // Source 0 is the register whose other half is kept, with 1.0 in its low half; source 1 is
        // the unknown value written to the chosen half. Writing half 1 leaves B at 1.0, writing
        // half 0 replaces B with the unknown.
        INST *psPack = Emit(psBlock, IPCKF16F32, sPacked, {Imm(HALF_ONE), Temp()});
        psPack->u.psPckMask->uDestElem = uWrittenHalf;
        // R and G are both 1.0 in source 0, so B alone decides whether the source colour factor
        // becomes one.
        INST *psBlend = Emit(psBlock, IPSB_BLEND, sOut,
                             {Imm(HALF_ONE | (HALF_ONE << 16)), sPacked, Imm(0), Imm(0), Temp()});
        PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
        psParams->uMode = PSB_BLEND_MODE_SIMPLE;
        // Three channels leave out A, the high half of the packed register, which is unknown when
        // the pack writes half 1.
        psParams->uChanCount = 3;
        psParams->ePOutFmt = FLOAT_FMT_UNORM8;
        psParams->sBlend.sSrcColourFactor = SRCCOLOUR;
        // Adding the whole destination means the result is no plain copy of the source, so the
        // blend remains and its factor can be read.
        psParams->sBlend.sDestColourFactor = ONE;
        Output(sOut);
        Do([&] { SimplifyPSBBlend(psState, psBlend, nullptr); });
        const BLEND_FACTOR &sExpected = uWrittenHalf == 1 ? ONE : SRCCOLOUR;
        EXPECT_TRUE(SameFactor(psParams->sBlend.sSrcColourFactor, sExpected))
            << "pack writes half " << uWrittenHalf;
    }
}

// The masks have one bit per byte. A half-float channel takes two bytes: in source 1, B is 3 and A
// is 12. A UNORM8 destination packs its channels into source 4, one byte each, so RGB is 7 and
// RGBA 15. The saturated alpha factor uses source alpha (12 in source 1) and destination alpha
// (bit 8 in source 4), which makes 7 into 15.
TEST_F(BlendSimpTest, SourcesReadAreThoseTheFactorsNeed)
{
    const BLEND_FACTOR CONSTCOLOUR = {QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR, 0};
    const BLEND_FACTOR CONSTALPHA = {QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA, 0};
    const BLEND_FACTOR SRCALPHASAT = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT, 0};
    // A minimum does not scale its inputs by the factors, so the destination is read even with a
    // factor of zero.
    const uint32_t MIN_OPERATION = 3;
    const struct {
        const char *pszName;
        uint32_t uChanCount, ePOutFmt, eColourOperation;
        // Goes into bFlag. In its row the source factors are zero, yet source 0 is still expected
        // to be read in full.
        bool bAlwaysRead;
        BLEND_FACTOR asFactors[4]; /* source colour, source alpha, dest colour, dest alpha */
        uint32_t auLive[6];        /* bytes read of sources 0 to 5 */
    } asCases[] = {
        {"source-over into F16",
         4,
         FLOAT_FMT_F16,
         0,
         false,
         {SRCALPHA, SRCALPHA, INVSRCALPHA, INVSRCALPHA},
         {15, 15, 0, 0, 15, 15}},
        {"source-over into UNORM8, alpha replaced",
         4,
         FLOAT_FMT_UNORM8,
         0,
         false,
         {SRCALPHA, ONE, INVSRCALPHA, ZERO},
         {15, 15, 0, 0, 7, 0}},
        {"three channels of the source alone",
         3,
         FLOAT_FMT_UNORM8,
         0,
         false,
         {ONE, ZERO, ZERO, ZERO},
         {15, 3, 0, 0, 0, 0}},
        {"a minimum reads the UNORM8 destination whatever its factor",
         3,
         FLOAT_FMT_UNORM8,
         MIN_OPERATION,
         false,
         {ONE, ZERO, ZERO, ZERO},
         {15, 3, 0, 0, 7, 0}},
        {"constant colour and alpha factors",
         4,
         FLOAT_FMT_UNORM8,
         0,
         false,
         {CONSTCOLOUR, CONSTALPHA, ZERO, ZERO},
         {15, 15, 15, 15, 0, 0}},
        {"a saturated alpha factor reads both alphas",
         3,
         FLOAT_FMT_UNORM8,
         0,
         false,
         {ZERO, ZERO, SRCALPHASAT, ZERO},
         {0, 12, 0, 0, 15, 0}},
        {"the always-read flag keeps the source",
         2,
         FLOAT_FMT_UNORM8,
         0,
         true,
         {ZERO, ZERO, ONE, ZERO},
         {15, 0, 0, 0, 3, 0}},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<ARG> asSrcs;
        // Six blend inputs and a seventh source, all unknown temporaries, so the masks depend on
        // the parameters alone.
        for (uint32_t u = 0; u < 7; u++)
            asSrcs.push_back(Temp());
        INST *psBlend = Emit(psBlock, IPSB_BLEND, Temp(), asSrcs);
        PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
        psParams->uMode = PSB_BLEND_MODE_SIMPLE;
        psParams->ePOutFmt = c.ePOutFmt;
        psParams->uChanCount = c.uChanCount;
        psParams->bFlag = c.bAlwaysRead;
        psParams->sBlend.eColourOperation = c.eColourOperation;
        psParams->sBlend.eAlphaOperation = c.eColourOperation;
        psParams->sBlend.sSrcColourFactor = c.asFactors[0];
        psParams->sBlend.sSrcAlphaFactor = c.asFactors[1];
        psParams->sBlend.sDestColourFactor = c.asFactors[2];
        psParams->sBlend.sDestAlphaFactor = c.asFactors[3];
        for (uint32_t uArg = 0; uArg < 6; uArg++) {
            uint32_t uLive = 0;
            Do([&] { uLive = GetLiveChansInArg(psState, psBlend, uArg); });
            EXPECT_EQ(uLive, c.auLive[uArg]) << "source " << uArg;
        }
        // Source 6 is outside the colour rules: all four bytes are expected to be read whatever
        // the factors are.
        uint32_t uWhole = 0;
        Do([&] { uWhole = GetLiveChansInArg(psState, psBlend, 6); });
        EXPECT_EQ(uWhole, 15u);
    }
}

TEST_F(BlendSimpTest, UnreadSourcesAreReleasedInPairs)
{
    /* Only the first source colour register is read: the constant colour and the second
     * register go, the first stays. */
    INST *psBlend =
        Emit(psBlock, IPSB_BLEND, Temp(), {Temp(), Temp(), Temp(), Temp(), Temp(), Temp()});
    PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
    psParams->uMode = PSB_BLEND_MODE_SIMPLE;
    psParams->ePOutFmt = FLOAT_FMT_UNORM8;
    psParams->uChanCount = 2;
    psParams->sBlend.sSrcColourFactor = ONE;
    // The table test keeps the blend for a nonzero operation and for UNORM8 output; both hold
    // here, so the sources can be inspected after the pass.
    psParams->sBlend.eColourOperation = NOT_ADD;
    Output(psBlend->asDest[0]);
    Do([&] { SimplifyPSBBlend(psState, psBlend, nullptr); });
    ASSERT_TRUE(Present(psBlend));
    // Two channels are R and G, both in source 0. Source 1 holds only B and A, and nothing reads
    // the constant colour or the destination.
    const uint32_t auExpected[6] = {QLU_REGTYPE_TEMP,         QLU_REGTYPE_UNUSEDSOURCE,
                                    QLU_REGTYPE_UNUSEDSOURCE, QLU_REGTYPE_UNUSEDSOURCE,
                                    QLU_REGTYPE_UNUSEDSOURCE, QLU_REGTYPE_UNUSEDSOURCE};
    for (uint32_t uArg = 0; uArg < 6; uArg++)
        EXPECT_EQ(psBlend->asArg[uArg].uType, auExpected[uArg]) << "source " << uArg;
}

// The channel count is not assigned here, unlike in the other tests, and the destination factor
// refers to the source colour.
TEST_F(BlendSimpTest, NoChannelsWithASourceColourFactorIsAnInternalError)
{
    INST *psBlend = Emit(psBlock, IPSB_BLEND, Temp(), {Imm(0), Imm(0), Imm(0), Imm(0), Temp()});
    psBlend->u.psPsbBlend->uMode = PSB_BLEND_MODE_SIMPLE;
    psBlend->u.psPsbBlend->sBlend.sDestColourFactor = SRCCOLOUR;
    // The expected text is the condition of the failing check itself, so rewording that condition
    // in the simplifier means changing it here too.
    ExpectInternalError([&] { SimplifyPSBBlend(psState, psBlend, nullptr); },
                        "fSubstValue == 0.0f");
}

} // namespace
