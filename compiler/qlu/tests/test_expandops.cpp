/*
 * Operation expansion: each expanded sequence run in the evaluator against
 * the host on values that include denormals, signed zeros, infinities and
 * NaN, and compared bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "inst_srcmod.h"
#include "ir_fixture.h"
#include "validate/validate.h"

namespace {

const uint32_t g_auSpecialFloats[] = {
    0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x40000000u, 0xC0200000u, /* -2.5 */
    0x00000001u, 0x807FFFFFu, 0x00400000u,                                        /* denormals */
    0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00001u,                           /* inf, NaN */
    0x3EFFFFFFu, 0x3F000000u, 0xBF000000u, 0x4B000001u, 0x7F7FFFFFu,
};

/* The seeded values of a test: the special ones, then random bit patterns. */
std::vector<uint32_t> TestFloats(uint32_t uSeed, uint32_t uRandomCount)
{
    std::vector<uint32_t> au(std::begin(g_auSpecialFloats), std::end(g_auSpecialFloats));
    std::mt19937 sGen(uSeed);
    for (uint32_t i = 0; i < uRandomCount; i++)
        au.push_back((uint32_t)sGen());
    return au;
}

bool SameFloatBits(uint32_t uA, uint32_t uB)
{
    return uA == uB || (std::isnan(InstEvaluator::F(uA)) && std::isnan(InstEvaluator::F(uB)));
}

} // namespace

class ExpandOpsTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
    }

    std::string Dump()
    {
        TEXT_BUFFER sBuffer = {nullptr, 0, 0, 1};
        Do([&] { DumpIntermediateProgram(psState, &sBuffer); });
        std::string s = sBuffer.pszData != nullptr ? sBuffer.pszData : "";
        std::free(sBuffer.pszData);
        return s;
    }

    /* An instruction of the opcode with uSrcCount temporary sources and uDestCount temporary
     * destinations (an unused one where abUnusedDest says so). */
    INST *Build(uint32_t eOpcode, uint32_t uSrcCount, uint32_t uDestCount, std::vector<ARG> *pasSrc,
                std::vector<ARG> *pasDest, const bool *abUnusedDest = nullptr)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = AllocInst(psState, nullptr);
            SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
            for (uint32_t u = 0; u < uSrcCount; u++) {
                pasSrc->push_back(MakeNewTempArg(psState));
                SetSrcFromArg(psState, psInst, u, &pasSrc->back());
            }
            for (uint32_t u = 0; u < uDestCount; u++) {
                if (abUnusedDest != nullptr && abUnusedDest[u]) {
                    SetDestUnused(psState, psInst, u);
                    pasDest->push_back(Reg(QLU_REGTYPE_UNUSEDDEST, 0));
                    continue;
                }
                pasDest->push_back(MakeNewTempArg(psState));
                SetDestFromArg(psState, psInst, u, &pasDest->back());
            }
            AppendInst(psState, psBlock, psInst);
        });
        return psInst;
    }

    /* Runs the function with the temporaries set; false with the error text on failure. */
    bool Run(const std::vector<std::pair<ARG, uint32_t>> &asInputs, InstEvaluator *psEval,
             std::string *psError)
    {
        for (const auto &s : asInputs)
            psEval->Set(s.first.uType, s.first.uNumber, s.second);
        try {
            psEval->Run(psFunc);
        } catch (const std::exception &e) {
            *psError = e.what();
            return false;
        }
        return true;
    }

    uint32_t CountOpcode(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        Do([&] {
            OPCODE_INST_ITERATOR sIter;
            for (OpcodeInstIterator_Init(psState, eOpcode, &sIter);
                 OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter))
                if (OpcodeInstIterator_Current(&sIter) != nullptr)
                    uCount++;
            OpcodeInstIterator_Finalise(&sIter);
        });
        return uCount;
    }
};

/* x * (1 / sqrt(x*x + y*y + z*z)) per channel, with the negate of source 1 and channel w used. */
TEST_F(ExpandOpsTest, NormaliseMatchesTheHostBitForBit)
{
    std::vector<ARG> asSrc, asDest;
    INST *psNrm = Build(IFNRM, 4, 4, &asSrc, &asDest);
    Do([&] { SetSourceNegate(psState, psNrm, 1, true); });
    Do([&] { ExpandInstsWithOpcode(psState, IFNRM); });
    ASSERT_EQ(CountOpcode(IFNRM), 0u) << Dump();
    EXPECT_EQ(CountOpcode(IFRSQ), 1u) << Dump();

    const std::vector<uint32_t> au = TestFloats(79, 200);
    for (size_t i = 0; i < au.size(); i++) {
        uint32_t auIn[4] = {au[i], au[(i * 7 + 3) % au.size()], au[(i * 13 + 5) % au.size()],
                            au[(i * 3 + 1) % au.size()]};
        InstEvaluator sEval(psState);
        std::string sError;
        ASSERT_TRUE(Run({{asSrc[0], auIn[0]},
                         {asSrc[1], auIn[1]},
                         {asSrc[2], auIn[2]},
                         {asSrc[3], auIn[3]}},
                        &sEval, &sError))
            << sError << "\n"
            << Dump();
        float af[4] = {InstEvaluator::F(auIn[0]), -InstEvaluator::F(auIn[1]),
                       InstEvaluator::F(auIn[2]), InstEvaluator::F(auIn[3])};
        float fSum = af[0] * af[0];
        fSum = af[1] * af[1] + fSum;
        fSum = af[2] * af[2] + fSum;
        float fRsq = 1.0f / std::sqrt(fSum);
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            EXPECT_TRUE(SameFloatBits(sEval.Temp(asDest[uChan].uNumber),
                                      InstEvaluator::U(af[uChan] * fRsq)))
                << "channel " << uChan << " of inputs " << std::hex << auIn[0] << " " << auIn[1]
                << " " << auIn[2] << "\n"
                << Dump();
    }
}

/* An unused destination gets no multiply; the reduced-precision mark reaches the final multiplies,
 * and the sum only when some input is not iterated. */
TEST_F(ExpandOpsTest, NormaliseSkipsUnusedChannelsAndPassesTheReducedPrecisionMark)
{
    const bool abUnused[4] = {false, false, false, true};
    std::vector<ARG> asSrc, asDest;
    INST *psNrm = Build(IFNRM, 4, 4, &asSrc, &asDest, abUnused);
    Do([&] {
        SetSrcUnused(psState, psNrm, 3);
        SetBit(psNrm->auFlag, INST_LOWP, true);
        ExpandNormaliseInst(psState, psNrm);
    });
    EXPECT_EQ(CountOpcode(IFMUL), 4u) << Dump(); /* x*x and three channels */
    uint32_t uLowp = 0, uAll = 0;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps), uAll++)
        uLowp += GetBit(ps->auFlag, INST_LOWP) ? 1 : 0;
    EXPECT_EQ(uAll, 7u) << Dump();
    EXPECT_EQ(uLowp, 7u) << Dump();
}

/* pow(x, y) = 2^(y log2 x), except that pow(x, 0) is exactly 1 for every x, NaN and zero too. */
TEST_F(ExpandOpsTest, PowerMatchesTheHostAndIsOneForAZeroExponent)
{
    std::vector<ARG> asSrc, asDest;
    INST *psPow = Build(IFPOW, 2, 1, &asSrc, &asDest);
    Do([&] { SetSourceAbsolute(psState, psPow, 0, true); });
    Do([&] { ExpandInstsWithOpcode(psState, IFPOW); });
    ASSERT_EQ(CountOpcode(IFPOW), 0u) << Dump();

    const std::vector<uint32_t> au = TestFloats(1979, 60);
    for (uint32_t uX : au) {
        for (uint32_t uY : au) {
            InstEvaluator sEval(psState);
            std::string sError;
            ASSERT_TRUE(Run({{asSrc[0], uX}, {asSrc[1], uY}}, &sEval, &sError))
                << sError << "\n"
                << Dump();
            float fX = std::fabs(InstEvaluator::F(uX)), fY = InstEvaluator::F(uY);
            uint32_t uExpected =
                fY == 0.0f ? 0x3F800000u : InstEvaluator::U(std::exp2(fY * std::log2(fX)));
            ASSERT_TRUE(SameFloatBits(sEval.Temp(asDest[0].uNumber), uExpected))
                << std::hex << "x " << uX << " y " << uY << " gave "
                << sEval.Temp(asDest[0].uNumber) << "\n"
                << Dump();
        }
    }
}

/* A predicated power leaves its destination's old value where the predicate is false. */
TEST_F(ExpandOpsTest, PredicatedPowerKeepsTheOldValueOnTheSkippedPath)
{
    std::vector<ARG> asSrc, asDest;
    INST *psPow = Build(IFPOW, 2, 1, &asSrc, &asDest);
    ARG sPred{}, sOld = Temp();
    Do([&] {
        sPred = MakeNewPredicateArg(psState);
        SetInstPredicate(psState, psPow, &sPred, false);
        SetOldDest(psState, psPow, 0, &sOld);
        ExpandInstsWithOpcode(psState, IFPOW);
    });
    for (uint32_t uPred : {0u, 1u}) {
        InstEvaluator sEval(psState);
        std::string sError;
        ASSERT_TRUE(Run({{asSrc[0], 0x40000000u},
                         {asSrc[1], 0x40400000u},
                         {sPred, uPred},
                         {sOld, 0x12345678u}},
                        &sEval, &sError))
            << sError << "\n"
            << Dump();
        EXPECT_EQ(sEval.Temp(asDest[0].uNumber), uPred ? 0x41000000u : 0x12345678u) << Dump();
    }
}
