/*
 * The interleaved half-precision dot product: results against the host on
 * values with denormals, signed zeros, infinities and NaN, the running sums
 * in internal registers 0 and 1, alternating, and the loads of a B in local
 * memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dot/interleaved_dot_f16.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir_fixture.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"

// Builds dot product and multiply-add instructions by hand, runs the pass that expands or rewrites
// them, and checks both the shape of what is left and its arithmetic. A test places instructions
// in a block, calls the pass through Do, counts or walks the result, and may then evaluate psFunc
// on inputs whose expected results the host computes. Build records operands in asSrc and asDest,
// which the checks index, so a second Build discards the first one's records. The accumulator
// fixture derives from this one and adds a loop with its own evaluation.
class InterleavedDotTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            /* The expansion runs after SSA form is left, with register groups kept. */
            psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
    }

    // Undoes SetUp in reverse: the tracking flag is cleared before the group index is destroyed,
    // and the base TearDown comes last because both steps still need psState.
    void TearDown() override
    {
        Do([&] {
            psState->uFlags2 &= ~QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
            DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
        });
        IrTest::TearDown();
    }

    /* The dot instruction with temporary sources (B in local memory when asked) and results. */
    INST *Build(bool bTransposed, bool bBInLocalMemory, bool bIndexed)
    {
        INST *psDot = nullptr;
        Do([&] {
            psDot = AllocInst(psState, nullptr);
            // Eight destinations are the 2 by 4 result C. The 21 sources are the index in 0, the
            // incoming C in 1 to 8, A in 9 to 12 and B in 13 to 20, the numbering that the host
            // model in the first test relies on.
            SetOpcodeAndDestCount(psState, psDot, IDOTF16_M2K4N4_ACCF32, 8);
            SetArgumentCount(psState, psDot, 21);
            psDot->u.psDot_F16->uWord = bTransposed ? 1 : 0;
            if (bIndexed) {
                ARG sIndex = MakeNewUniformTempArg(psState);
                SetSrcFromArg(psState, psDot, 0, &sIndex);
            } else {
                SetSrcUnused(psState, psDot, 0);
            }
            // B in local memory needs eight consecutive temporaries, because one fixed-register
            // entry covers them as a block starting at uFirstB; source 15, for example, becomes
            // uFirstB + 2.
            uint32_t uFirstB = bBInLocalMemory ? GetNextTempRegisters(psState, 8) : 0;
            if (bBInLocalMemory)
                AddFixedRegGroups(
                    psState, AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                                             QLU_REGTYPE_LOCAL_MEM, 0, 8, uFirstB, QLU_UNDEF, 0));
            for (uint32_t uArg = 1; uArg < 21; uArg++) {
                asSrc[uArg] = bBInLocalMemory && uArg >= 13
                                  ? MakeArg(psState, QLU_REGTYPE_TEMP, uFirstB + uArg - 13)
                                  : MakeNewTempArg(psState);
                SetSrcFromArg(psState, psDot, uArg, &asSrc[uArg]);
            }
            for (uint32_t uDest = 0; uDest < 8; uDest++) {
                asDest[uDest] = MakeNewTempArg(psState);
                SetDestFromArg(psState, psDot, uDest, &asDest[uDest]);
            }
            AppendInst(psState, psBlock, psDot);
        });
        return psDot;
    }

    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }

    ARG asSrc[21]{}, asDest[8]{};
};

namespace {

/* Random halves with the special ones mixed in. */
uint32_t RandomHalf(std::mt19937 *psGen)
{
    static const uint32_t auSpecial[] = {0x0000u, 0x8000u, 0x0001u, 0x83FFu, 0x7C00u,
                                         0xFC00u, 0x7E00u, 0x3C00u, 0xBC00u, 0x7BFFu};
    uint32_t u = (*psGen)();
    // The low three bits decide, so about one draw in eight comes from the table, and the bits
    // above them pick the entry: u = 24 gives 24 >> 3 = 3, hence 0x83FF. Other draws use the top
    // sixteen bits, so 0x12345679 gives 0x1234.
    return (u & 7) == 0 ? auSpecial[(u >> 3) % 10] : (u >> 16) & 0xFFFFu;
}

} // namespace

/* With B in registers the expansion is 32 multiply-adds and no load, computing C = A x B + C_in
 * element by element exactly as the host does, for B transposed or not. Each chain's first
 * multiply-add reads C_in, its last writes C, and the running sums alternate between internal
 * registers 0 and 1. */
TEST_F(InterleavedDotTest, ExpansionMatchesTheHostAndAlternatesInternalRegisters)
{
    for (bool bTransposed : {false, true}) {
        SCOPED_TRACE(bTransposed ? "B transposed" : "B in rows");
        // Each layout gets a block of its own. The previous expansion stays in the old block, and
        // making the new one the entry keeps it out of both the counts and the evaluation.
        Do([&] { psBlock = AllocateBlock(psState, &psFunc->sCfg); });
        Do([&] {
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
        INST *psDot = Build(bTransposed, false, false);
        Do([&] { ExpandInterleavedDotF16(psState, psDot); });
        // Two rows by four columns by four components make 32. The test stops here on a mismatch
        // because the walk below derives row, column and component from an instruction's position.
        ASSERT_EQ(Count(IFOP), 32u) << Dump();
        EXPECT_EQ(Count(IMOVHW), 0u) << Dump();
        EXPECT_EQ(Count(IDOTF16_M2K4N4_ACCF32), 0u) << Dump();

        // Starting at 2, which is neither internal register, lets the first comparison pass.
        uint32_t uIdx = 0, uLastInternal = 2;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps), uIdx++) {
            // The position splits into pass (uIdx / 16), row (uIdx / 8 % 2), component (uIdx / 2 %
            // 4) and column within the pass (uIdx % 2). Position 21 is pass 1, row 0, component 2,
            // column 3, so its sum belongs in internal register 1.
            const uint32_t uK = (uIdx / 2) % 4;
            if (uK == 0) {
                const uint32_t uM = (uIdx / 8) % 2, uN = 2 * (uIdx / 16) + uIdx % 2;
                EXPECT_TRUE(EqualArgs(&ps->asArg[2], &asSrc[1 + 4 * uM + uN])) << uIdx << Dump();
            }
            if (uK == 3) {
                // Position 31 ends the last chain with uM = 1 and uN = 3, which is destination 7.
                // The continue leaves uLastInternal alone, since this result goes to a temporary.
                const uint32_t uPass = uIdx / 16, uM = (uIdx / 8) % 2, uN = 2 * uPass + uIdx % 2;
                EXPECT_TRUE(EqualArgs(&ps->asDest[0], &asDest[4 * uM + uN])) << uIdx << Dump();
                continue;
            }
            HW_REGISTER sHw{};
            Do([&] { sHw = GetHWRegisterType(psState, &ps->asDest[0]); });
            EXPECT_EQ(sHw.eType, (uint32_t)QLU_REGTYPE_INTERNAL) << uIdx << Dump();
            EXPECT_EQ(sHw.uNumber, uIdx % 2) << uIdx << Dump();
            // Two chains are interleaved, so neighbouring sums belong to different columns and
            // would overwrite each other in one shared register.
            EXPECT_NE(sHw.uNumber, uLastInternal) << "consecutive sums share a register";
            uLastInternal = sHw.uNumber;
        }

        std::mt19937 sGen(126);
        for (uint32_t uRound = 0; uRound < 200; uRound++) {
            InstEvaluator sEval(psState);
            uint32_t auIn[21] = {};
            for (uint32_t uArg = 1; uArg < 21; uArg++) {
                // Sources 1 to 8 hold the incoming C as full floats widened from halves; the
                // registers of A and B pack two halves, the even-numbered element in the low
                // sixteen bits.
                auIn[uArg] = uArg < 9 ? InstEvaluator::U(InstEvaluator::Half(RandomHalf(&sGen)))
                                      : RandomHalf(&sGen) | (RandomHalf(&sGen) << 16);
                sEval.SetTemp(asSrc[uArg].uNumber, auIn[uArg]);
            }
            try {
                sEval.Run(psFunc);
            } catch (const std::exception &e) {
                FAIL() << e.what() << "\n" << Dump();
            }
            auto A = [&](uint32_t uM, uint32_t uK) {
                return InstEvaluator::Half((auIn[9 + 2 * uM + uK / 2] >> (16 * (uK % 2))) &
                                           0xFFFFu);
            };
            auto B = [&](uint32_t uK, uint32_t uN) {
                // The layouts differ in which register holds a pair of columns. For uK = 1 and uN
                // = 2, rows give register 3 (source 16) and the transposed form gives register 5
                // (source 18). Transposed, columns 0 and 1 lie in the first four registers, the
                // ones the first pass needs.
                uint32_t uReg = bTransposed ? 4 * (uN / 2) + uK : 2 * uK + uN / 2;
                return InstEvaluator::Half((auIn[13 + uReg] >> (16 * (uN % 2))) & 0xFFFFu);
            };
            for (uint32_t uM = 0; uM < 2; uM++) {
                for (uint32_t uN = 0; uN < 4; uN++) {
                    // The host adds components in the order of the chain, since float addition
                    // rounds and another order could differ in the last bit. A product of two
                    // halves is exact in a float, so fusing the multiply with the add or not gives
                    // the same sum.
                    float fSum = InstEvaluator::F(auIn[1 + 4 * uM + uN]);
                    for (uint32_t uK = 0; uK < 4; uK++)
                        fSum = A(uM, uK) * B(uK, uN) + fSum;
                    uint32_t uGot = sEval.Temp(asDest[4 * uM + uN].uNumber);
                    // Comparing bits tells +0 from -0, which a float comparison would not. NaN
                    // results match whatever their payload.
                    EXPECT_TRUE(uGot == InstEvaluator::U(fSum) ||
                                (std::isnan(fSum) && std::isnan(InstEvaluator::F(uGot))))
                        << "C[" << uM << "][" << uN << "] " << std::hex << uGot << "\n"
                        << Dump();
                }
            }
        }
    }
}

/* A transposed B in local memory is loaded by one four-register move before each pass, into the
 * slot registers in the slot-register mode; a B in rows in local memory is refused. */
TEST_F(InterleavedDotTest, BInLocalMemoryIsLoadedPerPass)
{
    INST *psDot = Build(true, true, true);
    Do([&] {
        psState->uCompilerFlags |= UF_ONEKERNELPERTASK;
        ExpandInterleavedDotF16(psState, psDot);
    });
    // Each of the two passes needs four of the eight B registers, hence two loads; the number of
    // multiply-adds is the same as with B in registers.
    EXPECT_EQ(Count(IMOVHW), 2u) << Dump();
    EXPECT_EQ(Count(IFOP), 32u) << Dump();
    INST *psLoad = GetFirstInst(psBlock);
    ASSERT_EQ(psLoad->eOpcode, (uint32_t)IMOVHW) << Dump();
    EXPECT_EQ(psLoad->uDestCount, 4u);
    EXPECT_EQ(psLoad->u.psMovHw->eIndexType, 1u);
    HW_REGISTER sHw{};
    // Checking the third destination, not the first, shows that slot numbers follow the position
    // in the load: destination 2 is slot 2.
    Do([&] { sHw = GetHWRegisterType(psState, &psLoad->asDest[2]); });
    EXPECT_EQ(sHw.eType, (uint32_t)QLU_REGTYPE_SLOT);
    EXPECT_EQ(sHw.uNumber, 2u);
    /* the first multiply-add reads the loaded B, not the local-memory register */
    INST *psFirstFop = GetNextInst(psLoad);
    EXPECT_TRUE(EqualArgs(&psFirstFop->asArg[1], &psLoad->asDest[0])) << Dump();

    // The second dot goes behind the expanded one in the same block, after the counts are done. In
    // rows, the columns of the first pass lie in B registers 0, 2, 4 and 6, so four consecutive
    // registers could not supply them.
    INST *psRows = Build(false, true, false);
    ExpectInternalError([&] { ExpandInterleavedDotF16(psState, psRows); }, "isBtrans");
}

/* The two n-component dot products of IDOT_INTRIN: chains that alternate between internal
 * registers 0 and 1, the same results as the host, and the keep-alives of each finished group of B
 * from the third component on. */
TEST_F(InterleavedDotTest, DotIntrinsicMatchesTheHostForEveryLength)
{
    // Length 1 has a single step and no running sum, 2 has sums but no finished group, 3 is the
    // first with keep-alives, and 5 has two groups.
    for (uint32_t uCount : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE("length " + std::to_string(uCount));
        // Source 0 stays unused, 1 and 2 are the starting sums, the next uCount are A, and the
        // last 2 * uCount are B with the two results' elements side by side. Length 3 gives 12
        // entries: A in 3 to 5 and B in 6 to 11.
        std::vector<ARG> asIn(3 + 3 * uCount);
        ARG asResult[2];
        INST *psDot = nullptr;
        Do([&] {
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
            psDot = AllocInst(psState, nullptr);
            SetOpcodeAndDestCount(psState, psDot, IDOT_INTRIN, 2);
            SetArgumentCount(psState, psDot, 3 + 3 * uCount);
            psDot->u.psDot_Intrin->uWord = uCount;
            SetSrcUnused(psState, psDot, 0);
            for (uint32_t uArg = 1; uArg < asIn.size(); uArg++) {
                asIn[uArg] = MakeNewTempArg(psState);
                SetSrcFromArg(psState, psDot, uArg, &asIn[uArg]);
            }
            for (uint32_t uDest = 0; uDest < 2; uDest++) {
                asResult[uDest] = MakeNewTempArg(psState);
                SetDestFromArg(psState, psDot, uDest, &asResult[uDest]);
            }
            AppendInst(psState, psBlock, psDot);
            ExpandDotIntrinsic(psState, psDot);
        });
        EXPECT_EQ(Count(IFOP), 2 * uCount) << Dump();
        // Four keep-alives belong to each finished group: length 3 gives 4 * (2 / 2) = 4 and
        // length 5 gives 4 * (4 / 2) = 8.
        EXPECT_EQ(Count(IKEEPALIVE), uCount >= 3 ? 4 * ((uCount - 1) / 2) : 0u) << Dump();
        uint32_t uFop = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
            if (ps->eOpcode != IFOP)
                continue;
            // uFop / 2 is the component, and the last component's pair writes the results. For
            // length 3, multiply-adds 0 to 3 use internal registers and 4 and 5 write asResult.
            if (uFop / 2 + 1 < uCount) {
                HW_REGISTER sHw{};
                Do([&] { sHw = GetHWRegisterType(psState, &ps->asDest[0]); });
                EXPECT_EQ(sHw.eType, (uint32_t)QLU_REGTYPE_INTERNAL) << Dump();
                EXPECT_EQ(sHw.uNumber, uFop % 2) << Dump();
            } else {
                EXPECT_TRUE(EqualArgs(&ps->asDest[0], &asResult[uFop % 2])) << Dump();
            }
            uFop++;
        }

        std::mt19937 sGen(uCount);
        const uint32_t auSpecial[] = {0,           0x80000000u, 1,           0x807FFFFFu,
                                      0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x3F800000u};
        for (uint32_t uRound = 0; uRound < 100; uRound++) {
            InstEvaluator sEval(psState);
            // The hook accepts keep-alives and does nothing for them, so they cannot change a
            // value the evaluation computes.
            sEval.fnOther = [](INST *ps) { return ps->eOpcode == IKEEPALIVE; };
            std::vector<float> af(asIn.size());
            for (uint32_t uArg = 1; uArg < asIn.size(); uArg++) {
                uint32_t u = sGen();
                // One draw in sixteen is a special value. The others keep their sign and fraction
                // but get a fixed exponent, so their magnitude is at least 0.5 and below 1:
                // 0xC0490FDB becomes 0xBF490FDB, about -0.785.
                u = (u & 15) == 0 ? auSpecial[(u >> 4) % 8] : (u & 0x807FFFFFu) | 0x3F000000u;
                sEval.SetTemp(asIn[uArg].uNumber, u);
                af[uArg] = InstEvaluator::F(u);
            }
            try {
                sEval.Run(psFunc);
            } catch (const std::exception &e) {
                FAIL() << e.what() << "\n" << Dump();
            }
            for (uint32_t uK = 0; uK < 2; uK++) {
                float fSum = af[1 + uK];
                for (uint32_t uComp = 0; uComp < uCount; uComp++)
                    fSum = af[3 + uComp] * af[3 + uCount + 2 * uComp + uK] + fSum;
                uint32_t uGot = sEval.Temp(asResult[uK].uNumber);
                EXPECT_TRUE(uGot == InstEvaluator::U(fSum) ||
                            (std::isnan(fSum) && std::isnan(InstEvaluator::F(uGot))))
                    << "result " << uK << std::hex << " " << uGot << "\n"
                    << Dump();
            }
        }
    }
}

/* Loop bodies of multiply-adds accumulating into one loop-carried value. */
class AccumulatorChainTest : public InterleavedDotTest {
protected:
    /* A self-loop of uMads chained multiply-adds (acc = x * y + acc) and a counter running three
     * times; the results of the members listed are also read after the loop. */
    void BuildLoop(uint32_t uMads, std::vector<uint32_t> auReadAfter)
    {
        Do([&] {
            psBody = AllocateBlock(psState, &psFunc->sCfg);
            CODEBLOCK *psAfter = AllocateBlock(psState, &psFunc->sCfg);
            psFunc->sCfg.psEntry = psBlock;
            sX = MakeNewTempArg(psState);
            sY = MakeNewTempArg(psState);
            sAcc0 = MakeNewTempArg(psState);
            ARG sI0 = MakeNewTempArg(psState), sI = MakeNewTempArg(psState);
            ARG sI1 = MakeNewTempArg(psState), sZero = Reg(QLU_REGTYPE_IMMEDIATE, 0);
            ARG sOne = Reg(QLU_REGTYPE_IMMEDIATE, 1), sThree = Reg(QLU_REGTYPE_IMMEDIATE, 3);
            EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sI0, &sZero);
            SetBlockUncond(psState, psBlock, psBody);
            ARG sAcc = MakeNewTempArg(psState);
            // The PHIs are created before their sources are known, because the value for the back
            // edge is the last multiply-add's result; the sources are filled in once the edges
            // exist.
            INST *psAccPhi = InsertPhiInst(psState, psBody, nullptr, &sAcc);
            INST *psCountPhi = InsertPhiInst(psState, psBody, nullptr, &sI);
            ARG sPrev = sAcc;
            asMembers.clear();
            for (uint32_t u = 0; u < uMads; u++) {
                ARG sNext = MakeNewTempArg(psState);
                INST *psFop = AllocInst(psState, nullptr);
                SetOpcode(psState, psFop, IFOP);
                psFop->u.psFOP->eOp = FOP_OP_FMAD;
                psFop->u.psFOP->eDestFormat = 2;
                const ARG *apsSrc[] = {&sX, &sY, &sPrev};
                for (uint32_t uArg = 0; uArg < 3; uArg++) {
                    SetSrcFromArg(psState, psFop, uArg, apsSrc[uArg]);
                    psFop->u.psFOP->asSrcMod[uArg].sMod.eFmt = 2;
                }
                for (uint32_t uArg = 3; uArg < GetArgumentCount(psFop); uArg++)
                    SetSrcUnused(psState, psFop, uArg);
                SetDestFromArg(psState, psFop, 0, &sNext);
                AppendInst(psState, psBody, psFop);
                asMembers.push_back(sNext);
                sPrev = sNext;
            }
            EmitInst2Src(psState, psBody, nullptr, nullptr, IUADD32, &sI1, &sI, &sOne);
            ARG sLoop;
            // The incremented counter is tested: it is 1, 2 and 3 at the end of the passes, and 3
            // < 3 fails, so the body runs three times.
            EmitTestToNewPredicate(psState, psBody, nullptr, nullptr, &sLoop, IUCOMP32,
                                   TEST_TYPE_LT, &sI1, &sThree);
            SetBlockConditional(psState, psBody, &sLoop, psBody, psAfter, false);
            SetBlockUncond(psState, psAfter, psFunc->sCfg.psExit);
            SetPhiSourceForEdge(psState, psAccPhi, psBlock, 0, &sAcc0);
            SetPhiSourceForEdge(psState, psAccPhi, psBody, 0, &sPrev);
            SetPhiSourceForEdge(psState, psCountPhi, psBlock, 0, &sI0);
            SetPhiSourceForEdge(psState, psCountPhi, psBody, 0, &sI1);
            sResult = sPrev;
            // A move in the following block gives the listed member a reader outside the loop
            // body, which should disqualify it from an internal register.
            for (uint32_t uMember : auReadAfter) {
                sOutside = MakeNewTempArg(psState);
                EmitInst1Src(psState, psAfter, nullptr, nullptr, IMOV, &sOutside,
                             &asMembers[uMember]);
            }
        });
    }

    // Each multiply-add adds 1.5 * -0.25 = -0.375, so eight of them over three passes take 3.0 to
    // 3.0 - 24 * 0.375 = -6.0. A failed run is recorded with ADD_FAILURE because FAIL cannot be
    // used in a function that returns a value; the 0 returned then is a filler.
    uint32_t Eval()
    {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sX.uNumber, InstEvaluator::U(1.5f));
        sEval.SetTemp(sY.uNumber, InstEvaluator::U(-0.25f));
        sEval.SetTemp(sAcc0.uNumber, InstEvaluator::U(3.0f));
        try {
            sEval.Run(psFunc);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
            return 0;
        }
        return sEval.Temp(sResult.uNumber);
    }

    // The list holds instruction pointers, so comparing two lists shows moved, added and replaced
    // instructions, though not operands changed in place.
    std::vector<INST *> BodyOrder()
    {
        std::vector<INST *> apsOrder;
        for (INST *ps = GetFirstInst(psBody); ps != nullptr; ps = GetNextInst(ps))
            apsOrder.push_back(ps);
        return apsOrder;
    }

    CODEBLOCK *psBody = nullptr;
    ARG sX{}, sY{}, sAcc0{}, sResult{}, sOutside{};
    std::vector<ARG> asMembers;
    ARG asPair[2]{};
    bool bPairMade = false;
};

/* Eight multiply-adds around a loop: the seven whose results only the next member reads run in
 * internal registers 0 and 1, alternating; the last, which the loop's PHI reads, keeps its
 * temporary; the loop computes the same. */
TEST_F(AccumulatorChainTest, LoopCarriedChainAlternatesInternalRegisters)
{
    BuildLoop(8, {});
    const uint32_t uBefore = Eval();
    Do([&] { KeepAccumulatorChainsInInternalRegisters(psState, psBody, asPair, &bPairMade); });
    ASSERT_TRUE(bPairMade) << Dump();
    EXPECT_EQ(Eval(), uBefore) << Dump();
    uint32_t uMember = 0;
    for (INST *ps : BodyOrder()) {
        if (ps->eOpcode != IFOP)
            continue;
        HW_REGISTER sHw{};
        Do([&] { sHw = GetHWRegisterType(psState, &ps->asDest[0]); });
        // uMember counts multiply-adds alone, so the counter's add and test do not shift it.
        // Member 7 must still define sResult, which the PHI and Eval read.
        if (uMember < 7) {
            EXPECT_EQ(sHw.eType, (uint32_t)QLU_REGTYPE_INTERNAL) << uMember << Dump();
            EXPECT_EQ(sHw.uNumber, uMember % 2) << uMember << Dump();
        } else {
            EXPECT_TRUE(EqualArgs(&ps->asDest[0], &sResult)) << Dump();
        }
        uMember++;
    }
}

/* With members read after the loop too few are left for a chain: the block keeps its order and
 * its temporaries. */
TEST_F(AccumulatorChainTest, ChainTooShortAfterOutsideReadsKeepsTheBlock)
{
    // Members 0 to 4 have readers after the loop and member 7 is read by the PHI, which leaves 5
    // and 6 as the members read by their successor alone.
    BuildLoop(8, {0, 1, 2, 3, 4});
    const uint32_t uBefore = Eval();
    const std::vector<INST *> apsBefore = BodyOrder();
    Do([&] { KeepAccumulatorChainsInInternalRegisters(psState, psBody, asPair, &bPairMade); });
    EXPECT_FALSE(bPairMade) << Dump();
    EXPECT_EQ(BodyOrder(), apsBefore) << Dump();
    EXPECT_EQ(Eval(), uBefore) << Dump();
}

/* The simplifier reads a transposed B straight from the register array it was loaded from, in the
 * slot-register mode only. */
TEST_F(InterleavedDotTest, TransposedBLoadedFromAnArrayIsReadInPlaceInSlotMode)
{
    const struct {
        bool bSlotMode, bTransposed, bFolded;
    } asRows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    /* The simplifier runs while the program is in SSA form. */
    Do([&] { psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; });
    for (const auto &sRow : asRows) {
        SCOPED_TRACE(std::string(sRow.bSlotMode ? "slot mode" : "no slot mode") +
                     (sRow.bTransposed ? ", transposed" : ", in rows"));
        Do([&] {
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
        uint32_t uArray = 0;
        std::vector<ARG> asLoaded;
        Do([&] {
            uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 8);
            for (uint32_t uElem = 0; uElem < 8; uElem++) {
                asLoaded.push_back(MakeNewTempArg(psState));
                INST *psLoad = AllocInst(psState, nullptr);
                SetOpcode(psState, psLoad, ILMREAD);
                SetDestFromArg(psState, psLoad, 0, &asLoaded.back());
                SetSrcRegArrayElement(psState, psLoad, 0, uArray, uElem);
                AppendInst(psState, psBlock, psLoad);
            }
        });
        INST *psDot = Build(sRow.bTransposed, false, false);
        Do([&] {
            // The B temporaries made by Build are replaced by the loaded ones, so from here
            // asSrc[13] to asSrc[20] no longer describe the dot.
            for (uint32_t uElem = 0; uElem < 8; uElem++)
                SetSrcFromArg(psState, psDot, 13 + uElem, &asLoaded[uElem]);
            // The flag is cleared as well as set because the first row leaves it on and the second
            // row needs it off.
            if (sRow.bSlotMode)
                psState->uCompilerFlags |= UF_ONEKERNELPERTASK;
            else
                psState->uCompilerFlags &= ~UF_ONEKERNELPERTASK;
            FoldInterleavedDotSources(psState, psDot);
        });
        for (uint32_t uElem = 0; uElem < 8; uElem++) {
            const ARG *psB = &psDot->asArg[13 + uElem];
            // A folded source names the array and the element's offset within it, bypassing the
            // loaded temporary; an unfolded source must still be that very temporary.
            if (sRow.bFolded) {
                EXPECT_EQ(psB->uType, (uint32_t)QLU_REGTYPE_REGARRAY) << uElem << Dump();
                EXPECT_EQ(psB->uNumber, uArray);
                EXPECT_EQ(psB->uArrayOffset, uElem);
            } else {
                EXPECT_TRUE(EqualArgs(psB, &asLoaded[uElem])) << uElem << Dump();
            }
        }
    }
}
