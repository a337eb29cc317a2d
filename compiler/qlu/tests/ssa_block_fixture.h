/*
 * One block of SSA code built from terse operations and run on the
 * evaluator: for passes whose result is checked by running the block before
 * and after them.
 */
#ifndef QLU_TESTS_SSA_BLOCK_FIXTURE_H
#define QLU_TESTS_SSA_BLOCK_FIXTURE_H

#include <utility>
#include <vector>

#include "inst_eval.h"
#include "liveness_fixture.h"

class SsaBlockTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    /* eOpcode writing sDest from the arguments, at the end of the block. */
    INST *Op(uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *psInst = Place(eOpcode);
        Do([&] {
            SetDestCount(psState, psInst, 1);
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetArgumentCount(psState, psInst, (uint32_t)asSrcs.size());
            for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
                SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
        });
        return psInst;
    }
    static ARG Imm(uint32_t uValue) { return Reg(QLU_REGTYPE_IMMEDIATE, uValue); }

    /* Empties the block for the next case. */
    void Clear()
    {
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }

    /* Passed on to the evaluator of Run. */
    bool bClearNarrowAluHighElements = false;

    /* Runs the block with the temporaries of asInputs set and returns the value of sOut. */
    uint32_t Run(const std::vector<std::pair<ARG, uint32_t>> &asInputs, const ARG &sOut)
    {
        InstEvaluator sEval(psState);
        sEval.bClearNarrowAluHighElements = bClearNarrowAluHighElements;
        for (const auto &sIn : asInputs)
            sEval.SetTemp(sIn.first.uNumber, sIn.second);
        Do([&] { sEval.RunBlock(psBlock); });
        return sEval.Get(sOut.uType, sOut.uNumber);
    }
};

#endif /* QLU_TESTS_SSA_BLOCK_FIXTURE_H */
