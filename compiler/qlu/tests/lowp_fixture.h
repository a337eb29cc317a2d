/*
 * One SSA block of arithmetic whose instructions may be flagged INST_LOWP:
 * for the passes that decide where half precision is acceptable.
 */
#ifndef QLU_TESTS_LOWP_FIXTURE_H
#define QLU_TESTS_LOWP_FIXTURE_H

#include <cstring>
#include <vector>

#include "ir/comparison.h"
#include "liveness_fixture.h"

class LowpBlockTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1}, {}});
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
    static uint32_t F(float fValue)
    {
        uint32_t uBits;
        std::memcpy(&uBits, &fValue, sizeof(uBits));
        return uBits;
    }
    static bool Lowp(const INST *psInst) { return GetBit(psInst->auFlag, INST_LOWP); }
    /* eOpcode at the end of the block, with INST_LOWP as bLowp (and a test type when not 0). */
    INST *Op(uint32_t eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs, bool bLowp,
             uint32_t eTestType = 0)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            if (eTestType != 0)
                SetInstTestType(psState, psInst, eTestType);
            SetBit(psInst->auFlag, INST_LOWP, bLowp);
        });
        return psInst;
    }
};

#endif /* QLU_TESTS_LOWP_FIXTURE_H */
