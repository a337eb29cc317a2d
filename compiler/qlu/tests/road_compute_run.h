/*
 * Runs a compiled compute program both ways: its Uniflex program with the
 * Uniflex interpreter, one instance after another up to each barrier or
 * subgroup instruction, and its
 * hardware code with the hardware-code interpreter, the instances of a
 * work-group in step,
 * over the same constant buffers and memory, and compares what each leaves
 * in memory word by word. What the driver would load is loaded as the
 * compile parameters and the compiled program's constant map say: the local
 * id x in the first input register, the work-group id in the work-group
 * value region of local memory, constant-buffer words and literals in the
 * shared registers, and the words of the explicit buffers where their layouts
 * place them. The back end's road tests and the front library's road
 * tests share it.
 */
#ifndef QLU_TESTS_ROAD_COMPUTE_RUN_H
#define QLU_TESTS_ROAD_COMPUTE_RUN_H

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qlu.h"
#include "qlu_hw_interp.h"
#include "uniflex_interp.h"

/* What a dispatch reads: work-groups of uGroupSize instances, in rows of uGroupWidth along x
 * (0: one row), the work-groups along x; constant buffers by buffer << 32 | dword (an unset
 * word reads 0), and memory in words by byte address. */
struct ROAD_COMPUTE_DISPATCH {
    uint32_t uGroupSize = 1;
    uint32_t uGroupWidth = 0;
    uint32_t uGroupCount = 1;
    std::map<uint64_t, uint32_t> constants;
    std::map<uint64_t, uint32_t> memory;
    /* The images the program's image-state words name (road_image.h), their texels in memory. */
    std::vector<ROAD_IMAGE> images;
    /* The word the compiled program starts at. */
    size_t uEntryWord = 0;
};

/* How a run went: why the Uniflex interpreter or the hardware-code interpreter could not run
 * the program (empty when it ran), the words the two left differently (empty when they agree
 * or one did not run), and the memory each left. */
struct ROAD_COMPUTE_RUN {
    std::string sUfSkip, sHwSkip;
    std::string sMismatch;
    std::map<uint64_t, uint32_t> ufMemory, hwMemory;
    bool bApproximate = false;
};

/* The special register of an instance's number in its slot, and the instances of a slot. */
const uint32_t ROAD_SPECIAL_REG_LANE = 14, ROAD_SLOT_INSTANCES = 128;

/* Entries the road adds for the explicit buffers' layouts, beside the maps' kinds. */
const uint32_t ROAD_MAP_KIND_EXPLICIT_WORDS = 0x100, ROAD_MAP_KIND_EXPLICIT_BASE = 0x101;

/* One in-register constant of a compiled program: kind, first, second, shared register
 * (counted from the first in-register constant), count, and the buffer whose map holds it. */
inline std::vector<std::vector<uint32_t>> RoadRegisterConstants(const UNIFLEX_HW &sHw)
{
    std::vector<std::vector<uint32_t>> aauEntries;
    for (uint32_t uBuffer = 0; sHw.psConstantTables != nullptr && uBuffer < UF_CONSTBUFFERID_COUNT;
         uBuffer++) {
        const UNIFLEX_CONSTANT_BUFFER_MAP &sMap = sHw.psConstantTables->asBufferMap[uBuffer];
        for (uint32_t u = 0; u < sMap.uNumRegisterConstants; u++) {
            const UNIFLEX_CONSTANT_MAP_ENTRY &e = sMap.psRegisterConstants[u];
            aauEntries.push_back({e.eKind, e.uFirst, e.uSecond, e.uHalfword, e.uLast, uBuffer});
        }
    }
    /* The explicit buffers are placed by their layouts, not by the maps: the words packed from
     * the first dword on in shared registers from the start offset on (a hardware number), or
     * the buffer's base address in two shared registers. */
    for (uint32_t uLayout = 0; uLayout < 9; uLayout++) {
        const UNIFLEX_HW_EXTRA_ENTRY &e = sHw.asExtraEntry[uLayout];
        uint32_t uBuffer = UF_CONSTBUFFERID_EXPLICIT_FIRST + uLayout;
        if (e.uWord3 != 0)
            aauEntries.push_back(
                {ROAD_MAP_KIND_EXPLICIT_WORDS, e.uWord2, uBuffer, e.uWord0, e.uWord3, uBuffer});
        if (e.bFlag != 0)
            aauEntries.push_back({ROAD_MAP_KIND_EXPLICIT_BASE, 0, uBuffer, e.uWord1, 2, uBuffer});
    }
    return aauEntries;
}

/* Whether two words agree: bit for bit, or for a float the program computes with an
 * approximated operation (a reciprocal, root, logarithm or exponent) within 4 units in the last
 * place, NaN matching NaN; for a float the program computes in half precision (bHalf), within 4
 * units in the last place of a half, which the hardware may round to at any step or not at all.
 * The sign of a float zero is not kept outside precise arithmetic (a product with the constant 0
 * folds to +0), so the two zeros agree. */
inline bool RoadWordsAgree(uint32_t uHw, uint32_t uUf, bool bFloat, bool bApproximate,
                           bool bHalf = false)
{
    if (uHw == uUf)
        return true;
    if (!bFloat)
        return false;
    if ((uHw & 0x7FFFFFFFu) == 0 && (uUf & 0x7FFFFFFFu) == 0)
        return true;
    float fHw = UfInterpreter::F(uHw), fUf = UfInterpreter::F(uUf);
    if (std::isnan(fHw) || std::isnan(fUf))
        return std::isnan(fHw) && std::isnan(fUf);
    if (bHalf) {
        const float HALF_ULP = 1.0f / 1024.0f, HALF_SMALLEST_NORMAL = 1.0f / 16384.0f;
        return std::fabs(fHw - fUf) <=
               4.0f * HALF_ULP * std::max(std::fabs(fUf), HALF_SMALLEST_NORMAL);
    }
    if (!bApproximate)
        return false;
    auto Ordered = [](uint32_t u) -> int64_t {
        return (u & 0x80000000u) ? -(int64_t)(u & 0x7FFFFFFFu) : (int64_t)u;
    };
    return std::llabs(Ordered(uHw) - Ordered(uUf)) <= 4;
}

/* The value of hardware constant register n, from the table the compiler reads too. */
inline uint32_t RoadHardwareConstant(uint32_t uConst)
{
    static const uint32_t s_auTable[] = {
#include "hardware_constants.inc"
    };
    if (uConst >= sizeof(s_auTable) / sizeof(s_auTable[0]))
        throw std::runtime_error("hardware constant " + std::to_string(uConst));
    return s_auTable[uConst];
}

/* Loads the shared registers the constant map names: literals (kind 1), words of a constant
 * buffer (kind 0: the count of words from dword `first` of buffer `second`) and a buffer's
 * 64-bit address (kind 8: the buffer's entries of that kind in order, low word first, its
 * address being words 0 and 1 of the buffer in the dispatch); another kind is a reason the run
 * cannot go on. */
inline std::string RoadLoadRegisterConstants(const std::vector<std::vector<uint32_t>> &aauEntries,
                                             const std::map<uint64_t, uint32_t> &sConstants,
                                             uint32_t uFirstShared,
                                             std::map<uint32_t, uint32_t> *psShared)
{
    const uint32_t MAP_KIND_BUFFER_WORDS = 0, MAP_KIND_LITERAL = 1, MAP_KIND_ADDRESS64 = 8;
    std::map<uint32_t, uint32_t> sAddressWords;
    for (const std::vector<uint32_t> &e : aauEntries) {
        uint32_t uShared = uFirstShared + e[3];
        if (e[0] == ROAD_MAP_KIND_EXPLICIT_WORDS) {
            for (uint32_t u = 0; u < e[4]; u++) {
                auto it = sConstants.find((uint64_t)e[2] << 32 | (e[1] + u));
                (*psShared)[e[3] + u] = it == sConstants.end() ? 0 : it->second;
            }
            continue;
        }
        if (e[0] == ROAD_MAP_KIND_EXPLICIT_BASE)
            return "constant buffer " + std::to_string(e[2]) + " from memory";
        if (e[0] == MAP_KIND_LITERAL) {
            (*psShared)[uShared] = e[1];
            continue;
        }
        if (e[0] == MAP_KIND_ADDRESS64) {
            uint32_t uWord = sAddressWords[e[5]]++;
            if (uWord > 1)
                return "a third word of the address of constant buffer " + std::to_string(e[5]);
            auto it = sConstants.find((uint64_t)e[5] << 32 | uWord);
            (*psShared)[uShared] = it == sConstants.end() ? 0 : it->second;
            continue;
        }
        if (e[0] != MAP_KIND_BUFFER_WORDS)
            return "an in-register constant of kind " + std::to_string(e[0]) + " (buffer " +
                   std::to_string(e[5]) + ")";
        for (uint32_t u = 0; u < e[4]; u++) {
            auto it = sConstants.find((uint64_t)e[2] << 32 | (e[1] + u));
            (*psShared)[uShared + u] = it == sConstants.end() ? 0 : it->second;
        }
    }
    return "";
}

/* The words the two memories hold differently, one a line. */
inline std::string RoadMemoryDifferences(const std::map<uint64_t, uint32_t> &sUf,
                                         const std::map<uint64_t, uint32_t> &sHw, bool bApproximate)
{
    std::map<uint64_t, std::pair<const uint32_t *, const uint32_t *>> sBoth;
    for (const auto &sWord : sUf)
        sBoth[sWord.first].first = &sWord.second;
    for (const auto &sWord : sHw)
        sBoth[sWord.first].second = &sWord.second;
    std::string sText;
    for (const auto &sWord : sBoth) {
        const uint32_t *puUf = sWord.second.first, *puHw = sWord.second.second;
        if (puUf != nullptr && puHw != nullptr && RoadWordsAgree(*puHw, *puUf, true, bApproximate))
            continue;
        char ac[112];
        std::snprintf(ac, sizeof(ac), "  memory at 0x%llx: hw %s uniflex %s\n",
                      (unsigned long long)sWord.first,
                      puHw != nullptr ? std::to_string(*puHw).c_str() : "-",
                      puUf != nullptr ? std::to_string(*puUf).c_str() : "-");
        sText += ac;
    }
    return sText;
}

/* The driver's local-id inputs of an instance: x in input 0, y in the low and z (0 here) in the
 * high 16 bits of input 1. */
inline void RoadLocalIdInputs(const ROAD_COMPUTE_DISPATCH &sDispatch, uint32_t uInst,
                              std::map<uint32_t, uint32_t> *psInputs)
{
    uint32_t uWidth = sDispatch.uGroupWidth != 0 ? sDispatch.uGroupWidth : sDispatch.uGroupSize;
    (*psInputs)[0] = uInst % uWidth;
    (*psInputs)[1] = uInst / uWidth;
}

/* An explicit constant buffer the Uniflex program reads that no layout of the compiled
 * program places, or ~0u. */
inline uint32_t RoadUnmappedConstantBuffer(const UNIFLEX_INPUT_INST *psProgram,
                                           const std::vector<std::vector<uint32_t>> &aauEntries)
{
    for (const UNIFLEX_INPUT_INST *psInst = psProgram; psInst != nullptr; psInst = psInst->psNext)
        for (const UNIFLEX_REGISTER &sSrc : psInst->asSrc) {
            if (sSrc.eType != UFREG_TYPE_CONST ||
                sSrc.uArrayTag < UF_CONSTBUFFERID_EXPLICIT_FIRST ||
                sSrc.uArrayTag > UF_CONSTBUFFERID_EXPLICIT_LAST)
                continue;
            bool bPlaced = false;
            for (const std::vector<uint32_t> &e : aauEntries)
                bPlaced |=
                    (e[0] == ROAD_MAP_KIND_EXPLICIT_WORDS || e[0] == ROAD_MAP_KIND_EXPLICIT_BASE) &&
                    e[5] == sSrc.uArrayTag;
            if (!bPlaced)
                return sSrc.uArrayTag;
        }
    return ~0u;
}

/* Where a work-group's instances meet at subgroup instructions. An instance arrives with its
 * value and waits while every other one runs up to its own wait or end (the turns of
 * RoadRunUniflexWorkGroup); the first of them to run again takes the values of every instance
 * then waiting at the same instruction, for each of those, so the instances that reach an
 * instruction together (those that took the same branches) meet there, and an instance that
 * reaches it again in a loop meets the others' next values. Used with the turns' lock held. */
class RoadSubgroupMeeting {
public:
    explicit RoadSubgroupMeeting(uint32_t uCount) : asWaiting(uCount) {}

    void Arrive(uint32_t uInst, uint32_t uLane, const UNIFLEX_INPUT_INST *psAt,
                const std::array<uint32_t, 4> &auValue)
    {
        asWaiting[uInst] = {psAt, uLane, auValue, false, {}};
    }

    UfInterpreter::SUBGROUP_VALUES Leave(uint32_t uInst)
    {
        WAITING &sMine = asWaiting[uInst];
        if (!sMine.bMet) {
            UfInterpreter::SUBGROUP_VALUES sMet;
            for (const WAITING &s : asWaiting)
                if (s.psAt == sMine.psAt && !s.bMet)
                    sMet[s.uLane] = s.auValue;
            for (WAITING &s : asWaiting)
                if (s.psAt == sMine.psAt && !s.bMet) {
                    s.bMet = true;
                    s.sMet = sMet;
                }
        }
        UfInterpreter::SUBGROUP_VALUES sMet = std::move(sMine.sMet);
        sMine = WAITING();
        return sMet;
    }

private:
    struct WAITING {
        const UNIFLEX_INPUT_INST *psAt = nullptr;
        uint32_t uLane = 0;
        std::array<uint32_t, 4> auValue = {};
        bool bMet = false;
        UfInterpreter::SUBGROUP_VALUES sMet;
    };
    std::vector<WAITING> asWaiting;
};

/* Runs instances of a Uniflex program as their barriers and subgroup instructions ask: each
 * instance on a thread of its own, one running at a time, in instance order, until it waits at a
 * barrier, meets the others at a subgroup instruction (RoadSubgroupMeeting, by its lane) or ends;
 * then the next runs. So every instance reaches a barrier (or its end) before any goes past it,
 * and a program without either runs one instance after another. Returns why each instance could
 * not run, empty where it ran. */
inline std::vector<std::string> RoadRunUniflexTogether(const UNIFLEX_INPUT_INST *psProgram,
                                                       std::vector<UfInterpreter> *pasUf)
{
    std::vector<UfInterpreter> &asUf = *pasUf;
    const uint32_t uCount = (uint32_t)asUf.size();
    std::vector<std::string> asFailure(uCount);
    std::vector<bool> abDone(uCount, false);
    std::mutex sLock;
    /* One for each instance, so that passing the turn wakes only the instance that takes it. */
    std::vector<std::condition_variable> asTurnTaken(uCount);
    uint32_t uTurn = 0;
    /* Both with the lock held: the next instance after uFrom that has not ended runs (uFrom
     * itself when it is the last), and uInst waits for its turn. */
    auto PassTurn = [&](uint32_t uFrom) {
        for (uint32_t u = 1; u <= uCount; u++)
            if (!abDone[(uFrom + u) % uCount]) {
                uTurn = (uFrom + u) % uCount;
                asTurnTaken[uTurn].notify_one();
                break;
            }
    };
    auto WaitTurn = [&](std::unique_lock<std::mutex> &sHeld, uint32_t uInst) {
        asTurnTaken[uInst].wait(sHeld, [&] { return uTurn == uInst; });
    };
    RoadSubgroupMeeting sMeeting(uCount);
    for (uint32_t uInst = 0; uInst < uCount; uInst++) {
        asUf[uInst].fnBarrier = [&, uInst] {
            std::unique_lock<std::mutex> sHeld(sLock);
            PassTurn(uInst);
            WaitTurn(sHeld, uInst);
        };
        asUf[uInst].fnSubgroup = [&, uInst](const UNIFLEX_INPUT_INST *psAt,
                                            const std::array<uint32_t, 4> &auMine) {
            std::unique_lock<std::mutex> sHeld(sLock);
            sMeeting.Arrive(uInst, asUf[uInst].uLane, psAt, auMine);
            PassTurn(uInst);
            WaitTurn(sHeld, uInst);
            return sMeeting.Leave(uInst);
        };
    }
    std::vector<std::thread> asThreads;
    for (uint32_t uInst = 0; uInst < uCount; uInst++)
        asThreads.emplace_back([&, uInst] {
            {
                std::unique_lock<std::mutex> sHeld(sLock);
                WaitTurn(sHeld, uInst);
            }
            try {
                asUf[uInst].Run(psProgram);
            } catch (const std::exception &e) {
                asFailure[uInst] = e.what();
            }
            std::unique_lock<std::mutex> sHeld(sLock);
            abDone[uInst] = true;
            PassTurn(uInst);
        });
    for (std::thread &sThread : asThreads)
        sThread.join();
    /* The runners' callbacks hold this run's locals. */
    for (UfInterpreter &sUf : asUf) {
        sUf.fnBarrier = nullptr;
        sUf.fnSubgroup = nullptr;
    }
    return asFailure;
}

/* Runs one work-group's instances of a Uniflex program (RoadRunUniflexTogether). Returns why an
 * instance could not run (the first such), empty when every one ran. */
inline std::string RoadRunUniflexWorkGroup(const UNIFLEX_INPUT_INST *psProgram,
                                           const ROAD_COMPUTE_DISPATCH &sDispatch,
                                           UfInterpreter::MEMORY *psMemory, bool *pbApproximate)
{
    const uint32_t uCount = sDispatch.uGroupSize;
    std::vector<UfInterpreter> asUf(uCount);
    for (uint32_t uInst = 0; uInst < uCount; uInst++) {
        asUf[uInst].psMemory = psMemory;
        asUf[uInst].psImages = &sDispatch.images;
        RoadLocalIdInputs(sDispatch, uInst, &asUf[uInst].vertexInputs);
        asUf[uInst].uLane = uInst % ROAD_SLOT_INSTANCES;
    }
    std::vector<std::string> asFailure = RoadRunUniflexTogether(psProgram, &asUf);
    for (uint32_t uInst = 0; uInst < uCount; uInst++) {
        *pbApproximate |= asUf[uInst].bApproximate;
        if (!asFailure[uInst].empty())
            return asFailure[uInst];
    }
    return "";
}

/* What a driver loads from the compiled program's record into the dispatch: the values known at
 * compile time, in the buffer the static-constant map describes. */
inline void RoadLoadStaticConstants(const UNIFLEX_STATIC_CONST_MAP &sKnown,
                                    ROAD_COMPUTE_DISPATCH *psDispatch)
{
    for (uint32_t u = 0; u < sKnown.uCount && sKnown.puConstStaticFlags != nullptr; u++)
        if ((sKnown.puConstStaticFlags[u / 32] >> (u % 32)) & 1)
            psDispatch->constants[(uint64_t)UF_CONSTBUFFERID_STATIC_CONSTANTS << 32 | u] =
                sKnown.puConstStaticValues[u];
}

/* A dispatch whose work-groups each sum their inputs: the float inputs from uInputs on, and the
 * memory expected after it, with group g's sum (added in input order) at uSums + 4g. */
inline void RoadGroupSums(uint64_t uInputs, uint64_t uSums, float (*pfnInput)(uint32_t),
                          ROAD_COMPUTE_DISPATCH *psDispatch,
                          std::map<uint64_t, uint32_t> *psExpected)
{
    for (uint32_t i = 0; i < psDispatch->uGroupCount * psDispatch->uGroupSize; i++)
        psDispatch->memory[uInputs + 4 * i] = UfInterpreter::U(pfnInput(i));
    *psExpected = psDispatch->memory;
    for (uint32_t g = 0; g < psDispatch->uGroupCount; g++) {
        float fSum = 0.0f;
        for (uint32_t i = 0; i < psDispatch->uGroupSize; i++)
            fSum += pfnInput(g * psDispatch->uGroupSize + i);
        (*psExpected)[uSums + 4 * g] = UfInterpreter::U(fSum);
    }
}

/* A compiled program's code as words. */
inline std::vector<uint32_t> RoadCodeWords(const uint8_t *puCode, uint32_t uBytes)
{
    std::vector<uint32_t> auCode(uBytes / 4);
    if (!auCode.empty())
        std::memcpy(auCode.data(), puCode, 4 * auCode.size());
    return auCode;
}

/* Runs every work-group of the dispatch both ways; the hardware code after the secondary
 * program (when there is one), which computes shared registers from the constants once for the
 * dispatch, as a driver runs it. */
inline ROAD_COMPUTE_RUN RunRoadComputeProgram(
    const UNIFLEX_INPUT_INST *psProgram, const UNIFLEX_SA_OFFSETS &sParams,
    const std::vector<uint32_t> &auCode, const std::vector<std::vector<uint32_t>> &aauConstants,
    const ROAD_COMPUTE_DISPATCH &sDispatch, const std::vector<uint32_t> &auSecondaryCode = {})
{
    ROAD_COMPUTE_RUN sRun;
    /* Where the driver writes the work-group id: the region the parameters name, at its fixed
     * first word. */
    uint32_t uGroupTag = ~0u, uGroupWord = ~0u;
    for (uint32_t u = 0; u < sParams.uLocalMemoryCount; u++)
        if (sParams.uWorkGroupValueRegion != ~0u &&
            sParams.asLocalMem[u].uTag == sParams.uWorkGroupValueRegion) {
            uGroupTag = sParams.uWorkGroupValueRegion;
            uGroupWord = sParams.asLocalMem[u].uFixedCoeff;
        }
    auto GroupValue = [](uint32_t uGroup, uint32_t uComp) { return uComp == 0 ? uGroup : 0; };

    UfInterpreter::MEMORY sUfMemory;
    sUfMemory.constants = sDispatch.constants;
    sUfMemory.words = sDispatch.memory;
    for (uint32_t uGroup = 0; uGroup < sDispatch.uGroupCount && sRun.sUfSkip.empty(); uGroup++) {
        sUfMemory.local.clear();
        for (uint32_t uComp = 0; uComp < 3 && uGroupTag != ~0u; uComp++)
            sUfMemory.local[(uint64_t)uGroupTag << 32 | sParams.auWorkGroupValueOffset[uComp]] =
                GroupValue(uGroup, uComp);
        std::string sFailure =
            RoadRunUniflexWorkGroup(psProgram, sDispatch, &sUfMemory, &sRun.bApproximate);
        if (!sFailure.empty())
            sRun.sUfSkip = "the Uniflex interpreter cannot run it: " + sFailure;
    }
    sRun.ufMemory = sUfMemory.words;

    std::map<uint32_t, uint32_t> sShared;
    uint32_t uUnmapped = RoadUnmappedConstantBuffer(psProgram, aauConstants);
    /* The road images' state words lie in the driver's table (RoadImageFill). */
    std::map<uint64_t, uint32_t> sConstants = sDispatch.constants;
    const uint64_t uTable = (uint64_t)ROAD_IMAGE_STATE_TABLE_BUFFER << 32;
    if (!sDispatch.images.empty() && sConstants.count(uTable) == 0) {
        sConstants[uTable] = (uint32_t)ROAD_IMAGE_STATE_TABLE;
        sConstants[uTable | 1] = (uint32_t)(ROAD_IMAGE_STATE_TABLE >> 32);
    }
    std::string sReason = RoadLoadRegisterConstants(aauConstants, sConstants,
                                                    sParams.uInRegisterConstantOffset, &sShared);
    if (uUnmapped != ~0u)
        sRun.sHwSkip = "the compiled program does not say where constant buffer " +
                       std::to_string(uUnmapped) + " is loaded";
    else if (!sReason.empty())
        sRun.sHwSkip = "the hardware code reads " + sReason;
    else if (uGroupTag != ~0u && uGroupWord == ~0u)
        sRun.sHwSkip = "the work-group values have no fixed place in local memory";
    sRun.hwMemory = sDispatch.memory;
    if (sRun.sHwSkip.empty() && !auSecondaryCode.empty()) {
        HwInterpreter sSecondary(1);
        sSecondary.fnHardwareConstant = RoadHardwareConstant;
        sSecondary.shared = sShared;
        sSecondary.bWritesShared = true;
        /* A load whose address is uniform may move there: it reads the dispatch's buffers. */
        sSecondary.psMemory = &sRun.hwMemory;
        try {
            sSecondary.Run(auSecondaryCode);
            sShared = sSecondary.shared;
        } catch (const std::exception &e) {
            sRun.sHwSkip =
                std::string("the hardware-code interpreter cannot run the secondary program: ") +
                e.what();
        }
    }
    for (uint32_t uGroup = 0; uGroup < sDispatch.uGroupCount && sRun.sHwSkip.empty(); uGroup++) {
        std::map<uint32_t, uint32_t> sHwLocal;
        for (uint32_t uComp = 0; uComp < 3 && uGroupTag != ~0u; uComp++)
            sHwLocal[uGroupWord + sParams.auWorkGroupValueOffset[uComp]] =
                GroupValue(uGroup, uComp);
        HwInterpreter sHw(sDispatch.uGroupSize);
        sHw.fnHardwareConstant = RoadHardwareConstant;
        sHw.shared = sShared;
        sHw.psMemory = &sRun.hwMemory;
        sHw.psImages = &sDispatch.images;
        sHw.psLocalMemory = &sHwLocal;
        sHw.uEntryWord = sDispatch.uEntryWord;
        for (uint32_t uInst = 0; uInst < sDispatch.uGroupSize; uInst++) {
            RoadLocalIdInputs(sDispatch, uInst, &sHw.instances[uInst].vertexInputs);
            /* The instance's number in its slot: a work-group's instances fill one slot. */
            sHw.instances[uInst].specials[ROAD_SPECIAL_REG_LANE] = uInst % ROAD_SLOT_INSTANCES;
        }
        try {
            sHw.Run(auCode);
        } catch (const std::exception &e) {
            sRun.sHwSkip = std::string("the hardware-code interpreter cannot run it: ") + e.what();
        }
    }
    if (sRun.sUfSkip.empty() && sRun.sHwSkip.empty())
        sRun.sMismatch = RoadMemoryDifferences(sRun.ufMemory, sRun.hwMemory, sRun.bApproximate);
    return sRun;
}

#endif /* QLU_TESTS_ROAD_COMPUTE_RUN_H */
