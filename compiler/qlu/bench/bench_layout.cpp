/*
 * Cost of the block layout's encoding: generated programs of 4,000 to
 * 256,000 instructions with a label and a branch every few instructions,
 * short forward and backward branches among branches far enough to grow past
 * the one-word displacement, encoded with EncodeHwInstList (relaxation and
 * placement). Prints nanoseconds per instruction and the growth exponent
 * between neighbouring sizes; a linear cost stays near 1.
 */
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "backend/layout.h"
#include "bench_state.h"

namespace {

const uint32_t CTRL_OP_NOP = 10;
const uint32_t RECORDS_PER_LABEL = 6;

HW_INST *Append(COMPILER_STATE *psState, HW_PROGRAM *psProg, uint32_t uEntryType, uint32_t uOp,
                uint32_t uLabel)
{
    HW_INST *psHw = (HW_INST *)PoolAlloc(psState, sizeof(HW_INST));
    memset(psHw, 0, sizeof(*psHw));
    InitHwInst(psHw, ISA_CTRL);
    psHw->sInst.u.sCTRLInst.OP = uOp;
    psHw->uEntryType = uEntryType;
    psHw->uLabel = uLabel;
    psHw->psPrev = psProg->psTail;
    (psProg->psTail ? psProg->psTail->psNext : psProg->psHead) = psHw;
    psProg->psTail = psHw;
    psProg->uListLength++;
    return psHw;
}

/* Seconds to encode a program of uInsts instructions. */
double EncodeOnce(uint32_t uInsts, std::mt19937 &rng, uint32_t *puWords)
{
    BenchState s;
    COMPILER_STATE *psState = s.psState;
    double dSeconds = -1;
    s.f.Run([&] {
        uint32_t uLabels = uInsts / RECORDS_PER_LABEL + 1;
        LAYOUT_STATE sLayout;
        memset(&sLayout, 0, sizeof(sLayout));
        sLayout.uLabelCount = uLabels;
        sLayout.auLabels = (uint32_t *)PoolAlloc(psState, uLabels * (uint32_t)sizeof(uint32_t));
        memset(sLayout.auLabels, 0xFF, uLabels * sizeof(uint32_t));
        HW_PROGRAM sProg;
        memset(&sProg, 0, sizeof(sProg));
        for (uint32_t u = 0; u < uInsts; u++) {
            if (u % RECORDS_PER_LABEL == 0)
                Append(psState, &sProg, HW_INST_ENTRY_LABEL, 0, u / RECORDS_PER_LABEL);
            if (u % RECORDS_PER_LABEL != 3 || getenv("QLU_BENCH_NO_BRANCHES") != NULL) {
                Append(psState, &sProg, HW_INST_ENTRY_INST, CTRL_OP_NOP, 0);
                continue;
            }
            /* Mostly near labels; one branch in eight reaches 30 labels away and grows. */
            int32_t iHere = (int32_t)(u / RECORDS_PER_LABEL);
            int32_t iReach = rng() % 8 == 0 ? 30 : 2;
            int32_t iTarget = iHere + (int32_t)(rng() % (2 * iReach + 1)) - iReach;
            if (iTarget < 0)
                iTarget = 0;
            if (iTarget >= (int32_t)uLabels)
                iTarget = (int32_t)uLabels - 1;
            Append(psState, &sProg, HW_INST_ENTRY_BRANCH, 0, (uint32_t)iTarget);
        }
        std::vector<uint32_t> auCode(4 * (sProg.uListLength + 1));
        sProg.puCode = auCode.data();
        sProg.uBufferSizeInBytes = (uint32_t)(auCode.size() * 4);
        auto sStart = std::chrono::steady_clock::now();
        EncodeHwInstList(psState, &sLayout, &sProg);
        auto sEnd = std::chrono::steady_clock::now();
        dSeconds = std::chrono::duration<double>(sEnd - sStart).count();
        *puWords = sProg.uCodeSizeInBytes / 4;
        FreeLayoutLabels(psState, &sLayout);
    });
    return dSeconds;
}

} // namespace

int main()
{
    std::mt19937 rng(84);
    printf("%12s %12s %14s %10s\n", "insts", "words", "ns/inst", "exponent");
    double dPrevSeconds = 0;
    uint32_t uPrevInsts = 0;
    for (uint32_t uInsts = 4000; uInsts <= 256000; uInsts *= 2) {
        uint32_t uWords = 0;
        double dBest = 1e30;
        for (int iRun = 0; iRun < 3; iRun++) {
            double d = EncodeOnce(uInsts, rng, &uWords);
            if (d >= 0 && d < dBest)
                dBest = d;
        }
        double dExponent = uPrevInsts == 0 ? 0
                                           : std::log(dBest / dPrevSeconds) /
                                                 std::log((double)uInsts / uPrevInsts);
        printf("%12u %12u %14.1f %10.2f\n", uInsts, uWords, 1e9 * dBest / uInsts, dExponent);
        dPrevSeconds = dBest;
        uPrevInsts = uInsts;
    }
    return 0;
}
