/*
 * The update program of compute local memory: which words of which regions it
 * zeroes, run through the evaluator, and how the code of a later call, or of
 * an update function the program brought, runs after the new code.
 */
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "inst_eval.h"

using namespace uf;

namespace {

/* Runs the update program: array words are kept here, the rest by the evaluator. */
class UpdateRunner {
public:
    explicit UpdateRunner(COMPILER_STATE *psState) : sEval(psState) {}

    /* The words each array's elements were set to, by array and element. */
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> aWords;
    uint32_t uInstructions = 0;

    void Run(FUNC *psFunc)
    {
        CODEBLOCK *psBlock = psFunc->sCfg.psEntry, *psFrom = nullptr;
        for (uint32_t uSteps = 0; psBlock != nullptr; uSteps++) {
            if (uSteps > 10000)
                throw std::runtime_error("the program does not end");
            for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
                uInstructions++;
                if (ps->eOpcode == IPHI) {
                    uint32_t uPred = 0;
                    while (uPred < psBlock->uNumPreds && psBlock->asPreds[uPred].psDest != psFrom)
                        uPred++;
                    if (uPred == psBlock->uNumPreds)
                        throw std::runtime_error("a PHI reached from no predecessor");
                    sEval.SetTemp(ps->asDest[0].uNumber, Read(ps->asArg[uPred]));
                } else if (ps->eOpcode == IIDXSTORE) {
                    Store(ps->asDest[0], Read(ps->asArg[1]), Read(ps->asArg[0]));
                } else if (ps->eOpcode == IMOV && ps->asDest[0].uType == QLU_REGTYPE_REGARRAY) {
                    Store(ps->asDest[0], 0, Read(ps->asArg[0]));
                } else {
                    sEval.Step(ps);
                }
            }
            psFrom = psBlock;
            if (psBlock->eType == CBTYPE_UNCOND)
                psBlock = psBlock->asSuccs[0].psDest;
            else if (psBlock->eType == CBTYPE_COND)
                psBlock = psBlock->asSuccs[Read(psBlock->u.sCond.sPredSrc) != 0 ? 0 : 1].psDest;
            else
                psBlock = nullptr;
        }
    }

private:
    uint32_t Read(const ARG &sArg)
    {
        return sArg.uType == QLU_REGTYPE_IMMEDIATE ? sArg.uNumber
                                                   : sEval.Get(sArg.uType, sArg.uNumber);
    }
    void Store(const ARG &sElement, uint32_t uIndex, uint32_t uValue)
    {
        if (sElement.uType != QLU_REGTYPE_REGARRAY)
            throw std::runtime_error("a store to something other than an array");
        auto sKey = std::make_pair(sElement.uNumber, sElement.uArrayOffset + uIndex);
        if (aWords.count(sKey) != 0)
            throw std::runtime_error("a word zeroed twice");
        aWords[sKey] = uValue;
    }

    InstEvaluator sEval;
};

/* 40 words: a loop of two rounds of 16, then 8 single moves; 16 words: the loop alone; 15 words:
 * moves alone; a region without the flag is left alone. */
class CoeffUpdateTest : public ConvertTest<QLU_SHADERTYPE_COMPUTE> {
protected:
    void SetUp() override
    {
        asRegions = {{1, 40, QLU_UNDEF, 0, 1},
                     {2, 16, QLU_UNDEF, 0, 1},
                     {3, 15, QLU_UNDEF, 0, 1},
                     {4, 64, QLU_UNDEF, 0, 0}};
        f.params.uLocalMemoryCount = (uint32_t)asRegions.size();
        f.params.asLocalMem = asRegions.data();
        ConvertTest::SetUp();
    }
    UF_ERR ConvertProgram(bool bUpdateFunction = false)
    {
        UfProgram p;
        p.Main();
        p.Add(UFOP_NOP, TD(0, ""));
        p.Add(UFOP_RET);
        if (bUpdateFunction) {
            p.Add(UFOP_LABEL, TD(0, ""), {Label(-3)});
            p.Add(UFOP_MOV, TD(7, "x", UF_REGFORMAT_U32), {Imm(5)});
            p.Add(UFOP_RET);
        }
        return Convert(p);
    }
    /* As the pipeline runs it: after intermediate-code generation. */
    UF_ERR CreateUpdate()
    {
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        return f.Run([&] { CreateCoeffUpdateProgram(psState); });
    }
    uint32_t Array(uint32_t uRegion)
    {
        return psState->sShader.psCS->asLocalMem[uRegion].uArrayIdx;
    }
    /* Every region's words that were zeroed, as counts by array. */
    void ExpectZeroed(const UpdateRunner &r, uint32_t uRegion, uint32_t uWords)
    {
        uint32_t uArray = Array(uRegion), uCount = 0;
        for (const auto &w : r.aWords)
            if (w.first.first == uArray) {
                EXPECT_LT(w.first.second, uWords) << "region " << uRegion;
                EXPECT_EQ(w.second, 0u);
                uCount++;
            }
        EXPECT_EQ(uCount, uWords) << "region " << uRegion << "\n" << Dump();
    }
    std::vector<UNIFLEX_LOCAL_MEMORY_REGION> asRegions;
};

TEST_F(CoeffUpdateTest, ZeroesEveryWordOfTheFlaggedRegions)
{
    ASSERT_EQ(ConvertProgram(), UF_OK) << f.alloc.printed;
    ASSERT_EQ(CreateUpdate(), UF_OK) << f.alloc.printed;
    FUNC *psProg = psState->psCoeffUpdateProg;
    ASSERT_NE(psProg, nullptr);
    EXPECT_EQ(psProg->eProgram, (uint32_t)PROGRAM_LOCAL_MEMORY_UPDATE);
    EXPECT_STREQ(psProg->pchDesc, "COEFF_UPDATE");
    UpdateRunner r(psState);
    try {
        r.Run(psProg);
    } catch (const std::exception &e) {
        FAIL() << e.what() << "\n" << Dump();
    }
    ExpectZeroed(r, 0, 40);
    ExpectZeroed(r, 1, 16);
    ExpectZeroed(r, 2, 15);
    ExpectZeroed(r, 3, 0);
    uint32_t uStores = 0, uMoves = 0;
    for (uint32_t uBlock = 0; uBlock < psProg->sCfg.uNumBlocks; uBlock++)
        for (INST *ps = GetFirstInst(psProg->sCfg.apsAllBlocks[uBlock]); ps != nullptr;
             ps = GetNextInst(ps)) {
            uStores += ps->eOpcode == IIDXSTORE;
            uMoves += ps->eOpcode == IMOV && ps->asDest[0].uType == QLU_REGTYPE_REGARRAY;
        }
    EXPECT_EQ(uStores, 32u) << "two loops of 16 stores";
    EXPECT_EQ(uMoves, 8u + 15u);
}

/* A second call puts its code in front of the first call's. */
TEST_F(CoeffUpdateTest, ASecondCallRunsFirst)
{
    ASSERT_EQ(ConvertProgram(), UF_OK) << f.alloc.printed;
    ASSERT_EQ(CreateUpdate(), UF_OK) << f.alloc.printed;
    FUNC *psProg = psState->psCoeffUpdateProg;
    CODEBLOCK *psFirstCallEntry = psProg->sCfg.psEntry;
    ASSERT_EQ(CreateUpdate(), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->psCoeffUpdateProg, psProg);
    ASSERT_NE(psProg->sCfg.psEntry, psFirstCallEntry);
    /* The first call's code is entered once, from the end of the second call's. */
    ASSERT_EQ(psFirstCallEntry->uNumPreds, 1u) << Dump();
    CODEBLOCK *psFrom = psFirstCallEntry->asPreds[0].psDest;
    EXPECT_EQ(psFrom->eType, (uint32_t)CBTYPE_UNCOND);
    uint32_t uMoves = 0;
    for (INST *ps = GetFirstInst(psFrom); ps != nullptr; ps = GetNextInst(ps))
        uMoves += ps->eOpcode == IMOV;
    EXPECT_EQ(uMoves, 15u) << "the second call's last region\n" << Dump();
}

/* An update function of the input program (label -3) is the update program: the zeroing runs
 * first and its own code after, where an internal error used to end the compile. */
TEST_F(CoeffUpdateTest, AnUpdateFunctionOfTheProgramIsTheProgram)
{
    ASSERT_EQ(ConvertProgram(true), UF_OK) << f.alloc.printed;
    FUNC *psConverted = psState->psCoeffUpdateProg;
    ASSERT_NE(psConverted, nullptr);
    ASSERT_EQ(CreateUpdate(), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->psCoeffUpdateProg, psConverted);
    UpdateRunner r(psState);
    try {
        r.Run(psConverted);
    } catch (const std::exception &e) {
        FAIL() << e.what() << "\n" << Dump();
    }
    ExpectZeroed(r, 0, 40);
    uint32_t uTemp = 0;
    Do([&] { uTemp = GetInputTempRegNum(psState, 7, 0); });
    bool bMoveSeen = false;
    for (uint32_t uBlock = 0; uBlock < psConverted->sCfg.uNumBlocks; uBlock++)
        for (INST *ps = GetFirstInst(psConverted->sCfg.apsAllBlocks[uBlock]); ps != nullptr;
             ps = GetNextInst(ps))
            bMoveSeen |= ps->eOpcode == IMOV && ps->asDest[0].uNumber == uTemp &&
                         ps->asDest[0].uType == QLU_REGTYPE_TEMP;
    EXPECT_TRUE(bMoveSeen) << "the function's own code stays\n" << Dump();
}

} // namespace
