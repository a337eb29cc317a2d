/*
 * Cost of encoding hardware records: streams of mixed valid records of every
 * kind, of growing length, each encoded through EncodeHwInst (validation,
 * rules, packing) as the block layout does for every instruction and again on
 * every relaxation round. Prints nanoseconds per instruction and words made.
 */
#include <chrono>
#include <random>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "backend/isa_layout.h"

namespace {

/* A record of the kind that passes the rules as initialised, then a few
 * random field changes that keep it encodable. */
HW_INST RandomRecord(uint32_t uKind, std::mt19937 &rng)
{
    HW_INST sHw;
    memset(&sHw, 0, sizeof(sHw));
    InitHwInst(&sHw, uKind);
    if (IsaInstMustSetFence(uKind))
        SetIsaInstSync(&sHw.sInst, 0, 0, INST_FENCE_DESCHED, 0);
    if (uKind == ISA_PSB_WR || uKind == ISA_PIXOUT) {
        /* Set up to wait on a stall counter they may not set. */
        SetIsaInstSync(&sHw.sInst, 0, 0, INST_FENCE_NONE, 0);
        if (uKind == ISA_PSB_WR)
            sHw.sInst.u.sPSBWRInst.SRC0_REG = {ISA_REGISTER_BANK_TEMP, 0};
    }
    const ISA_KIND_DESC *psKind = IsaKind(uKind);
    for (int iChange = 0; iChange < 12; iChange++) {
        const ISA_FIELD_DESC *psField = IsaKindField(psKind, rng() % psKind->uFieldCount);
        uint8_t *pbField = (uint8_t *)&sHw.sInst + psField->uOffset;
        ISA_INST sSaved = sHw.sInst;
        uint32_t uValue = rng() % (psField->eType == ISA_FIELD_REG ? 64 : 8);
        if (psField->eType == ISA_FIELD_FLAG)
            *pbField = uValue & 1;
        else if (psField->eType == ISA_FIELD_REG || psField->eType == ISA_FIELD_ZPAIR)
            memcpy(pbField + sizeof(uint32_t), &uValue, sizeof(uValue));
        else
            memcpy(pbField, &uValue, sizeof(uValue));
        uint32_t auWords[ISA_MAX_INST_WORDS], uError;
        if (EncodeHwInst(&sHw, auWords, &uError) == ISA_ENCODE_FAILED)
            sHw.sInst = sSaved;
    }
    sHw.uMinLength = rng() % 3;
    return sHw;
}

} // namespace

int main()
{
    std::mt19937 rng(28);
    printf("%10s %8s %14s %12s\n", "records", "rounds", "ns/record", "words");
    for (uint32_t uCount = 1000; uCount <= 1000000; uCount *= 10) {
        std::vector<HW_INST> asRecords;
        asRecords.reserve(uCount);
        for (uint32_t i = 0; i < uCount; i++)
            asRecords.push_back(RandomRecord(rng() % ISA_INST_TYPE_COUNT, rng));
        std::vector<uint32_t> auOut(uCount * ISA_MAX_INST_WORDS);

        uint32_t uRounds = 10000000 / uCount;
        uint64_t uWords = 0, uFailures = 0;
        auto sStart = std::chrono::steady_clock::now();
        for (uint32_t uRound = 0; uRound < uRounds; uRound++) {
            uint32_t *puOut = auOut.data();
            for (const HW_INST &sHw : asRecords) {
                uint32_t uError;
                uint32_t uWritten = EncodeHwInst(&sHw, puOut, &uError);
                if (uWritten == ISA_ENCODE_FAILED) {
                    uFailures++;
                    continue;
                }
                puOut += uWritten;
                uWords += uWritten;
            }
        }
        double dNs =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - sStart)
                .count();
        printf("%10u %8u %14.1f %12llu%s\n", uCount, uRounds, dNs / ((double)uCount * uRounds),
               (unsigned long long)(uWords / uRounds), uFailures ? " (failures!)" : "");
    }
    return 0;
}
