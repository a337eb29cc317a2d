/*
 * Bit-level constant propagation: random programs run on random inputs
 * confirm every bit the analysis calls constant, and the rewrites are run
 * before and after on the evaluator.
 */
#include <random>

#include "inst_eval.h"
#include "inst_props.h"
#include "ir/comparison.h"
#include "opt/bitcp.h"
#include "opt/optpasses.h"
#include "ssa_block_fixture.h"

namespace {

// Checks the bit-constant analysis and the rewrites built on it by running small programs in
// psBlock. The first test calls ComputeBitValues directly and holds its claims against
// InstEvaluator runs on random inputs. The others run PropagateBitConstants and look at the
// instructions that remain, and two of them also compare the computed values from before and
// after. Those values have to be taken before the pass, since it changes the block in place.
class BitCpTest : public SsaBlockTest {
protected:
    uint32_t CountOpcode(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode;
        return uCount;
    }

    // The fixed seed gives the same programs and inputs on each run. An added or removed draw
    // changes everything generated after it.
    std::mt19937 rng{122};
};

TEST_F(BitCpTest, EveryBitClaimedConstantIsConstant)
{
    const uint32_t aeOps[] = {ISHL, ISHR, IAND, IOR, IMOVC_U32};
    uint32_t uKnownBits = 0;
    for (uint32_t uProgram = 0; uProgram < 40; uProgram++) {
        Clear();
        std::vector<ARG> asValues;
        std::vector<ARG> asInputs;
        for (uint32_t uIn = 0; uIn < 3; uIn++) {
            asInputs.push_back(Temp());
            asValues.push_back(asInputs.back());
        }
        std::vector<ARG> asDefined;
        // Gives a constant mask about one time in three, otherwise an input or an earlier result.
        // The inputs are wholly unknown to the analysis, so known bits can arise only from these
        // masks and from the constant shifts.
        auto Pick = [&]() -> ARG {
            if (rng() % 3 == 0) {
                uint32_t auMasks[] = {0xFF, 0xFFFF0000u, 0x0F0F0F0Fu, 1u, (uint32_t)rng()};
                return Imm(auMasks[rng() % 5]);
            }
            return asValues[rng() % asValues.size()];
        };
        for (uint32_t uInst = 0; uInst < 12; uInst++) {
            uint32_t eOp = aeOps[rng() % 5];
            ARG sDest = Temp();
            if (eOp == ISHL || eOp == ISHR) {
                // Shift amounts run from 0 to 39, so some exceed the register width and the
                // analysis must agree with the evaluator there as well.
                Op(eOp, sDest, {asValues[rng() % asValues.size()], Imm(rng() % 40)});
            } else if (eOp == IMOVC_U32) {
                INST *psSel = Op(eOp, sDest, {Pick(), Pick(), Pick(), Pick()});
                Do([&] { SetInstTestType(psState, psSel, TEST_TYPE_LT); });
            } else {
                Op(eOp, sDest, {asValues[rng() % asValues.size()], Pick()});
            }
            // Added only after the instruction is built, so sources refer to earlier values and
            // the program has no cycles.
            asValues.push_back(sDest);
            asDefined.push_back(sDest);
        }
        BCP_STATE sBCP;
        // One analysis serves all eight runs below: a bit called constant must hold for any input.
        Do([&] { ComputeBitValues(psState, &sBCP); });
        for (uint32_t uRun = 0; uRun < 8; uRun++) {
            InstEvaluator sEval(psState);
            for (const ARG &sIn : asInputs)
                sEval.SetTemp(sIn.uNumber, (uint32_t)rng());
            Do([&] { sEval.RunBlock(psBlock); });
            for (const ARG &sDef : asDefined) {
                uint32_t uActual = sEval.Temp(sDef.uNumber);
                const REG_BIT_VALUES &sBits = sBCP.asRegs[sDef.uNumber];
                for (uint32_t uBit = 0; uBit < 32; uBit++) {
                    uint32_t eBit = sBits.aeBits[uBit];
                    EXPECT_NE(eBit, BIT_VALUE_TOP) << "program " << uProgram;
                    // Bits that are neither zero nor one are claimed to be nothing in particular,
                    // so there is nothing to compare.
                    if (eBit == BIT_VALUE_ZERO || eBit == BIT_VALUE_ONE) {
                        // Counts in the first run only, or each known bit would be counted eight
                        // times.
                        uKnownBits += uRun == 0;
                        EXPECT_EQ((uActual >> uBit) & 1u, eBit == BIT_VALUE_ONE ? 1u : 0u)
                            << "program " << uProgram << " register " << sDef.uNumber << " bit "
                            << uBit;
                    }
                }
            }
        }
        Do([&] { FreeBitValues(psState, &sBCP); });
    }
    // An analysis that claimed nothing would pass the checks above. There are 40 * 12 * 32 = 15360
    // defined bits, of which more than 1000 must be known.
    EXPECT_GT(uKnownBits, 1000u) << "the analysis found almost nothing";
}

TEST_F(BitCpTest, MasksOfZeroBitsAndUnpacksOfZeroComponentsGo)
{
    /* (x >> 16) & 0xFFFF, the mask first: a move of the shifted value. */
    ARG sX = Temp(), sHigh = Temp(), sMasked = Temp(), sOut = Temp();
    Op(ISHR, sHigh, {sX, Imm(16)});
    Op(IAND, sMasked, {Imm(0xFFFF), sHigh});
    /* component 1 of U8888 of a value whose bits 8-15 are clear */
    ARG sLowAndHigh = Temp(), sByte1 = Temp();
    Op(IAND, sLowAndHigh, {sX, Imm(0xFFFF00FF)});
    INST *psUnpack = Op(IUNPCK, sByte1, {sLowAndHigh});
    Do([&] {
        SetUNPCKSrcFormat(psState, psUnpack, UF_PCK_FORMAT_U8888);
        SetUNPCKComponent(psState, psUnpack, 1);
    });
    Op(IOR, sOut, {sMasked, sByte1});
    Output(sOut);
    /* move elimination renames the output: read what the last instruction writes */
    auto Last = [&] { return GetLastInst(psBlock)->asDest[0]; };
    // For 0x89ABCDEF the shift gives 0x89AB, which the 0xFFFF mask leaves as it is. The other mask
    // gives 0x89AB00EF, whose byte 1 is 0, so the OR yields 0x89AB.
    uint32_t uBefore = Run({{sX, 0x89ABCDEF}}, Last());
    Do([&] { PropagateBitConstants(psState); });
    EXPECT_EQ(Run({{sX, 0x89ABCDEF}}, Last()), uBefore);
    EXPECT_EQ(CountOpcode(IUNPCK), 0u);
    /* the second mask fed only the unpack, and went with it */
    EXPECT_EQ(CountOpcode(IAND), 0u);
    // The shift does the real work and has to survive.
    EXPECT_EQ(CountOpcode(ISHR), 1u);
}

TEST_F(BitCpTest, UnpacksOfNarrowValuesAreNarrowed)
{
    ARG sF = Temp(), sPacked = Temp(), sMask = Temp(), sWide = Temp(), sHalf = Temp(),
        sHigh = Temp(), sKeep = Temp();
    INST *psPack = Op(IPCK, sPacked, {sF});
    Do([&] {
        SetPCKToDestFormat(psState, psPack, UF_PCK_FORMAT_U8888);
        SetPCKToChanCount(psState, psPack, 1);
    });
    auto Unpack = [&](const ARG &sDest, const ARG &sSrc, uint32_t eFormat, uint32_t uComponent) {
        INST *psInst = Op(IUNPCK, sDest, {sSrc});
        Do([&] {
            SetUNPCKSrcFormat(psState, psInst, eFormat);
            SetUNPCKComponent(psState, psInst, uComponent);
            // Set on all four unpacks, so the checks can tell a narrowed one, where the flag is
            // cleared, from one left alone, where it stays.
            SetUNPCKRoundToZero(psState, psInst, true);
        });
        return psInst;
    };
    // One channel packed to U8888 fits in the low byte, so component 0 can be read as U8888
    // instead of S32.
    INST *psWide = Unpack(sWide, sPacked, UF_PCK_FORMAT_S32, 0);
    /* bits 8-15 clear, 16-31 varying */
    Op(IAND, sMask, {sF, Imm(0xFFFF00FF)});
    INST *psHalf = Unpack(sHalf, sMask, UF_PCK_FORMAT_U1616, 0);
    /* component 1 reads bits 16-31: what is known of bits 0-15 says nothing of it */
    INST *psHigh = Unpack(sHigh, sMask, UF_PCK_FORMAT_U1616, 1);
    /* a 16-bit value whose bit 15 may be set stays */
    INST *psKeep = Unpack(sKeep, sF, UF_PCK_FORMAT_U1616, 0);
    for (const ARG &sResult : {sWide, sHalf, sHigh, sKeep})
        Output(sResult);
    std::vector<std::pair<ARG, uint32_t>> asIn = {{sF, InstEvaluator::U(200.0f)}};
    uint32_t auBefore[] = {Run(asIn, sWide), Run(asIn, sHalf), Run(asIn, sHigh)};
    Do([&] { PropagateBitConstants(psState); });
    EXPECT_EQ(GetUNPCKSrcFormat(psState, psWide), (uint32_t)UF_PCK_FORMAT_U8888);
    EXPECT_FALSE(GetUNPCKRoundToZero(psState, psWide));
    EXPECT_EQ(GetUNPCKSrcFormat(psState, psHalf), (uint32_t)UF_PCK_FORMAT_U8888);
    EXPECT_EQ(GetUNPCKSrcFormat(psState, psHigh), (uint32_t)UF_PCK_FORMAT_U1616);
    EXPECT_EQ(GetUNPCKSrcFormat(psState, psKeep), (uint32_t)UF_PCK_FORMAT_U1616);
    EXPECT_TRUE(GetUNPCKRoundToZero(psState, psKeep));
    uint32_t auAfter[] = {Run(asIn, sWide), Run(asIn, sHalf), Run(asIn, sHigh)};
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(auAfter[i], auBefore[i]) << i;
}

/* Values defined only through a cycle of PHIs keep unknown bits: a mask of them stays. */
TEST_F(BitCpTest, UnknownBitsAreNotKnownZero)
{
    ARG sA = Temp(), sB = Temp(), sOut = Temp();
    Op(IPHI, sA, {sB});
    Op(IPHI, sB, {sA});
    INST *psAnd = Op(IAND, sOut, {sA, Imm(0xFF)});
    /* Read, so that the pass keeps it. */
    Output(sOut);
    Do([&] { PropagateBitConstants(psState); });
    // If the unresolved bits of sA were taken for zero, the mask would seem to clear nothing and
    // the AND would be folded away.
    EXPECT_EQ(psAnd->eOpcode, IAND);
}

TEST_F(BitCpTest, ProgramsWithoutMasksAreLeftAlone)
{
    ARG sX = Temp(), sHigh = Temp(), sOut = Temp();
    // The shift by 24 clears bits 8 to 31, so component 2, bits 16 to 23, is known to be zero. The
    // unpack could fold as in the earlier test, yet it stays because the program has no IAND.
    Op(ISHR, sHigh, {sX, Imm(24)});
    INST *psUnpack = Op(IUNPCK, sOut, {sHigh});
    Do([&] {
        SetUNPCKSrcFormat(psState, psUnpack, UF_PCK_FORMAT_U8888);
        SetUNPCKComponent(psState, psUnpack, 2);
    });
    Do([&] { PropagateBitConstants(psState); });
    EXPECT_EQ(psUnpack->eOpcode, IUNPCK);
}

} // namespace
