/*
 * The low-precision IMOVC pass and the low-precision-uses record on small
 * blocks in SSA form.
 */
#include "inst_props.h"
#include "lowp_fixture.h"
#include "opt/lowp.h"

namespace {

// Tests how low-precision flags survive on selects and which temporaries a record reports as read
// by half-precision users alone. Tests emit a few instructions in SSA form, giving each its flag,
// and then run MovcLowPrecision to see which IMOVC flags remain, or call LowpRegs to build the
// record, query it and free it within one Do call. Expected answers follow the data flow
// backwards: a full-precision reader makes its source needed in full, and that need passes through
// moves and PHIs. The last test covers removal of instructions that write nothing.
class LowpTest : public LowpBlockTest {
protected:
    /* Builds the record and reports, per temporary asked, whether it is low-precision-used. */
    std::vector<bool> LowpRegs(const std::vector<ARG> &asTemps, const ARG *psLater = nullptr)
    {
        std::vector<bool> abResult;
        Do([&] {
            LOWP_USES *psLowpUses = BuildLowpUses(psState);
            for (const ARG &sTemp : asTemps)
                abResult.push_back(LowpUses_IsLowpReg(psState, psLowpUses, &sTemp));
            // Only whether psLater is null matters; the argument it points to is not read. The
            // temporary is made after the record, so the record has to cope with a register number
            // it was not built for.
            if (psLater != nullptr) {
                ARG sNew = MakeNewTempArg(psState);
                abResult.push_back(LowpUses_IsLowpReg(psState, psLowpUses, &sNew));
            }
            FreeLowpUses(psState, psLowpUses);
        });
        return abResult;
    }
};

TEST_F(LowpTest, AMovcKeepsItsFlagOnlyWhenItsChoiceOrItsReadersAllowAHalf)
{
    struct Case {
        const char *pszName;
        bool bImmediates; /* select 1.0 / 0.5 rather than 0.1 / a low-precision product */
        bool bUserLowp;
        bool bExpectLowp;
    };
    // 1.0 and 0.5 are exact in half precision, so that choice loses nothing whoever reads it. 0.1
    // is not exact, so the flag then depends on the reader. The IMOVC starts with its flag set in
    // each case, which means the pass is judged on clearing it.
    const Case asCases[] = {
        {"exact immediates, full-precision reader", true, false, true},
        {"inexact choice, full-precision reader", false, false, false},
        {"inexact choice, low-precision reader", false, true, true},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        // Fresh temporaries per case keep the instructions left in the block by earlier cases from
        // becoming readers of this one.
        ARG sX = Temp(), sY = Temp(), sProd = Temp(), sSel = Temp(), sOut = Temp();
        Op(IFMUL, sProd, {sX, sY}, true);
        INST *psMovc = sCase.bImmediates
                           ? Op(IMOVC, sSel, {sX, Imm(0), Imm(F(1.0f)), Imm(F(0.5f))}, true)
                           : Op(IMOVC, sSel, {sX, Imm(0), Imm(F(0.1f)), sProd}, true);
        Op(IFADD, sOut, {sSel, sY}, sCase.bUserLowp);
        Do([&] { MovcLowPrecision(psState); });
        EXPECT_EQ(Lowp(psMovc), sCase.bExpectLowp);
    }
}

TEST_F(LowpTest, ASelectFeedingAFullPrecisionSelectLosesItsFlagToo)
{
    ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sOut = Temp();
    INST *psA = Op(IMOVC, sA, {sX, Imm(0), Imm(F(0.1f)), sY}, true);
    // B chooses an inexact 0.3 and has a full-precision reader, so it loses its flag. That turns B
    // into a full-precision reader of A, whose 0.1 is inexact too, so the loss must travel back
    // from reader to source.
    INST *psB = Op(IMOVC, sB, {sX, Imm(0), sA, Imm(F(0.3f))}, true);
    INST *psStore = Op(IFADD, sOut, {sB, sY}, false);
    Do([&] { MovcLowPrecision(psState); });
    EXPECT_FALSE(Lowp(psA));
    EXPECT_FALSE(Lowp(psB));

    /* With a reader that accepts a half, both keep it. */
    Do([&] { SetBit(psStore->auFlag, INST_LOWP, true); });
    // The first run cleared both flags, so they are set again; otherwise the second run would have
    // nothing to keep.
    Do([&] { SetBit(psA->auFlag, INST_LOWP, true); });
    Do([&] { SetBit(psB->auFlag, INST_LOWP, true); });
    Do([&] { MovcLowPrecision(psState); });
    EXPECT_TRUE(Lowp(psA));
    EXPECT_TRUE(Lowp(psB));
}

TEST_F(LowpTest, ASelectOfProducersIsAProducerAndKeepsItsFlag)
{
    /* A comparison result and a select between low-precision products qualify through the
     * growth step, whatever reads them. */
    ARG sX = Temp(), sY = Temp(), sP = Temp(), sQ = Temp(), sA = Temp(), sB = Temp(), sOut = Temp();
    Op(IFMUL, sP, {sX, sY}, true);
    Op(IFADD, sQ, {sX, sY}, true);
    INST *psA = Op(IMOVC, sA, {sX, Imm(0), sP, sQ}, true);
    // B qualifies once A is known to be a low-precision producer, because its other choice, 2.0,
    // is exact. The full-precision add below therefore costs neither select its flag.
    INST *psB = Op(IMOVC, sB, {sY, Imm(0), sA, Imm(F(2.0f))}, true);
    Op(IFADD, sOut, {sB, sY}, false);
    Do([&] { MovcLowPrecision(psState); });
    EXPECT_TRUE(Lowp(psA));
    EXPECT_TRUE(Lowp(psB));
}

TEST_F(LowpTest, TemporariesReadOnlyByHalfPrecisionUsersAreLowpUsed)
{
    ARG sX = Temp(), sY = Temp(), sCopy = Temp(), sCopy2 = Temp(), sA = Temp(), sB = Temp(),
        sOut = Temp(), sZ = Temp(), sLowOnly = Temp(), sLowOut = Temp();
    Op(IFMUL, sA, {sX, sY}, true);
    Op(IMOV, sCopy, {sA}, false);
    Op(IMOV, sCopy2, {sCopy}, false);
    Op(IFADD, sB, {sCopy2, sY}, false); /* needs sCopy2, and through the copies sA */
    Op(IFMUL, sLowOnly, {sZ, sZ}, true);
    Op(IFADD, sLowOut, {sLowOnly, sLowOnly}, true);
    Op(IFMOV, sOut, {sLowOut}, true);
    Output(sOut);
    /* The full-precision add needs sCopy2 and sY, and through the copies sCopy and sA; sOut leaves
     * the program; a temporary made after the record never qualifies. */
    std::vector<bool> ab = LowpRegs({sCopy2, sCopy, sA, sY, sX, sLowOnly, sLowOut, sOut}, &sX);
    // sY also feeds the low-precision multiply, but one full-precision reader is enough to rule it
    // out. sX is read by low-precision instructions alone and qualifies. The ninth value belongs
    // to the temporary made after the record.
    EXPECT_EQ(ab, (std::vector<bool>{false, false, false, false, true, true, true, false, false}));
}

TEST_F(LowpTest, AFullPrecisionNeedCrossesAPhi)
{
    Shape({{1, 2}, {3}, {3}, {}});
    CODEBLOCK *psThen = psFunc->sCfg.apsAllBlocks[1];
    CODEBLOCK *psElse = psFunc->sCfg.apsAllBlocks[2];
    CODEBLOCK *psJoin = psFunc->sCfg.apsAllBlocks[3];
    ARG sX = Temp(), sA = Temp(), sB = Temp(), sPhi = Temp(), sOut = Temp();
    INST *psA = Emit(psThen, IFMUL, sA, {sX, sX});
    INST *psB = Emit(psElse, IFADD, sB, {sX, sX});
    Emit(psJoin, IPHI, sPhi, {sA, sB});
    Emit(psJoin, IFRCP, sOut, {sPhi});
    Do([&] {
        SetBit(psA->auFlag, INST_LOWP, true);
        SetBit(psB->auFlag, INST_LOWP, true);
    });
    // The reciprocal carries no low-precision flag, so it needs sPhi in full, and through the PHI
    // both sA and sB. Their own flags do not change that, but they do let sX qualify, since those
    // two instructions are its readers.
    EXPECT_EQ(LowpRegs({sPhi, sA, sB, sX}), (std::vector<bool>{false, false, false, true}));
}

TEST_F(LowpTest, HalfPrecisionCoordinatesLeaveOnlyTheOtherSamplingSourcesFull)
{
    for (bool bF16Coords : {false, true}) {
        SCOPED_TRACE(bF16Coords);
        ARG sU = Temp(), sV = Temp(), sResult = Temp();
        INST *psSmp = Emit(psBlock, ISMP, sResult, {sU, sV});
        uint32_t uCoords = 0;
        Do([&] {
            psSmp->u.psSmp->bF16Coords = bF16Coords;
            uCoords = GetSmpCoordinateCount(psState, psSmp);
        });
        // The check below reaches one source past the coordinates, so that source has to exist.
        ASSERT_LE(uCoords + 1, psSmp->uArgumentCount);
        std::vector<ARG> asSrcs;
        for (uint32_t uArg = 0; uArg < psSmp->uArgumentCount; uArg++) {
            // A separate temporary in each slot ties every answer to exactly one source.
            asSrcs.push_back(Temp());
            Do([&] { SetSrcFromArg(psState, psSmp, uArg, &asSrcs.back()); });
        }
        std::vector<bool> ab = LowpRegs(asSrcs);
        // The bound is inclusive: with two coordinates, sources 0, 1 and 2 qualify and those from
        // 3 on stay full. Without half-precision coordinates no source qualifies.
        for (uint32_t uArg = 0; uArg < ab.size(); uArg++)
            EXPECT_EQ(ab[uArg], bF16Coords && uArg <= uCoords) << "source " << uArg;
    }
}

TEST_F(LowpTest, BuildingTheRecordInsideAnotherWorkListIsAnInternalError)
{
    ExpectInternalError(
        [&] {
            psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
            BuildLowpUses(psState);
        },
        "WORK_LIST_ACTIVE");
    // The flag was set by hand, so it is cleared by hand before the fixture goes on using the
    // state.
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
}

TEST_F(LowpTest, AnInstructionWritingNothingWithoutSideEffectsIsRemoved)
{
    ARG sX = Temp(), sUnused = Reg(QLU_REGTYPE_UNUSEDDEST, 0), sKept = Temp();
    INST *psDead = Op(IFADD, sUnused, {sX, sX}, false);
    INST *psLive = Op(IFADD, sKept, {sX, sX}, false);
    Do([&] {
        RemoveDeadInstCallback(psState, psDead, nullptr);
        RemoveDeadInstCallback(psState, psLive, nullptr);
    });
    // Nothing reads sKept either, yet psLive must stay: a real destination is enough to keep it.
    // The removal of psDead is shown by the count, without touching that instruction again.
    EXPECT_TRUE(Present(psLive));
    EXPECT_EQ(Insts().size(), 1u);
}

} // namespace
