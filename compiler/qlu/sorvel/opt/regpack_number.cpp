/*
 * Shared-register numbering: gives every result of the constant-calculation
 * program and every in-register constant its hardware shared-register
 * number, once per compile, after instruction selection and scheduling.
 *
 * Calculated results are numbered first, whole groups at a time, choosing
 * the group that needs the least padding to reach its alignment. Driver-
 * loaded constants follow, buffer by buffer: the buffers that hold a constant
 * which must come first go first, and inside a buffer the constants that
 * instructions read together are placed in one block of four numbers, which
 * the hardware reads in one go. Instructions whose shared-register operand
 * groups the numbering left split or illegal are repaired with moves.
 */
#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "execpred/execpred.h"
#include "inst.h"
#include "inst_groups.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "usedef.h"
#include "validate/validate.h"

namespace {

// Alignments are kept as log2 values, so the three steps 0, 1 and 2 stand for numbers that are
// multiples of 1, 2 and 4. Four is the strictest alignment a bucket can hold.
const uint32_t kAlignmentCount = 3;
// Lower values are numbered earlier within a buffer set. A new record starts at kLowestPriority
// and can only be moved towards 0.
const uint32_t kPriorityCount = 4;
const uint32_t kLowestPriority = kPriorityCount - 1;
const uint32_t kBlockOfFour = 4;
/* A float-pipe instruction reads at most this many distinct shared values at once. */
const uint32_t kPipelineSourceCount = 4;
/* The sampling sources whose co-use is worth keeping together. */
const uint32_t kSampleCoUseSources[] = {14, 16, 18};

/* Buffer-set states; sets are numbered in ascending state order. */
enum : uint32_t {
    SET_STATE_FIRST = 1,      /* holds a register that must come first */
    SET_STATE_PRI2 = 2,       /* only priority-2 registers */
    SET_STATE_PRI2_AND_3 = 3, /* priority-2 and priority-3 registers */
    SET_STATE_PRI3 = 4,       /* only priority-3 registers */
    SET_STATE_LITERALS = 5,   /* the literal class, when the window is small */
    SET_STATE_DRIVER_LOW = 6, /* the driver class 18, likewise */
    SET_STATE_EMPTY = 7,
};
const uint32_t kLateDriverClass = 18;
/* Below this end of the constants the literal and driver classes go last. */
const uint32_t kSmallWindowEnd = 256;

struct SHARED_REG;

// One edge of the co-use graph. Edges are kept in mirrored pairs: if A lists B, B lists A with the
// same count, which is why entries are dropped through DropCoUseEntry and not from one side.
struct CO_USE {
    SHARED_REG *psPartner;
    uint32_t uCount;
};

// Working record of one driver-loaded constant. There is a record for each member of a register
// group, but only the head of a group is filed, given a priority and chosen; the other members get
// their numbers along with the head.
struct SHARED_REG {
    REGISTER_GROUP *psGroup = nullptr;
    SAPROG_RESULT *psResult = nullptr;
    IN_REGISTER_CONST *psConst = nullptr;
    // Alignment the record is filed under, as log2. Together with uSet and ePriority it selects
    // the bucket, so none of the three may change while bFiled is true.
    uint32_t uAlignmentLog2 = 0;
    // Set to the real length for group heads only. Other members keep 1, so the value means
    // something only when psGroup->psPrev is NULL.
    uint32_t uGroupLength = 1;
    uint32_t ePriority = kLowestPriority;
    std::vector<CO_USE> asCoUse;
    // Number of co-uses ever recorded. It is not lowered when entries are dropped, so the order
    // inside a bucket stays valid while numbering goes on.
    uint32_t uCoUseTotal = 0;
    // Alignment that the co-use of members of this same group asks for, collected on the head. It
    // becomes uAlignmentLog2 only when the group itself names no alignment.
    uint32_t uRequiredAlignLog2 = 0;
    uint32_t uSet = 0;
    bool bFiled = false;
    bool bAssigned = false;
};

// All group heads of one constant buffer class, sorted into buckets by priority and by log2
// alignment. eState and uMaxAlignLog2 decide when the whole set gets its turn among the other
// sets.
struct BUFFER_SET {
    std::vector<SHARED_REG *> aapsBucket[kPriorityCount][kAlignmentCount];
    uint32_t eState = SET_STATE_EMPTY;
    uint32_t uMaxAlignLog2 = 0;
    uint32_t uHeadCount = 0;
    // Becomes true with the first number given out in the set. From then on padding repeats a
    // constant of the set's own buffer instead of using a padding literal.
    bool bNumberedOne = false;
};

// State shared by the steps of one run. Buckets, co-use entries, sByTemp and the register groups
// all hold pointers into asRegs, so that vector must not be resized once it has been filled.
struct NUMBERING {
    COMPILER_STATE *psState;
    std::vector<SHARED_REG> asRegs;
    // Holds driver-loaded constants only, keyed by temporary number. A failed lookup therefore
    // means that the temporary is something else, such as a calculated result.
    std::unordered_map<uint32_t, SHARED_REG *> sByTemp;
    BUFFER_SET asSets[QLU_CONSTBUFFERID_COUNT];
    /* Results still waiting for their number, keyed for removal. */
    std::vector<SAPROG_RESULT *> apsOrigResults;
};

uint32_t ResultTemp(const SAPROG_RESULT *psResult)
{
    // The incoming fixed register wins when both exist. At least one of the two must be set, since
    // the choice is dereferenced without a test.
    const FIXED_REG *psFixed =
        psResult->psInFixedReg != NULL ? psResult->psInFixedReg : psResult->psOutFixedReg;
    return psFixed->auVRegNum[0];
}

void TakeFromOrig(NUMBERING *psNum, SAPROG_RESULT *psResult)
{
    auto it = std::find(psNum->apsOrigResults.begin(), psNum->apsOrigResults.end(), psResult);
    // Taking a result twice, or one that was not in the list at the start, stops here. This is
    // what makes the final check for an empty list prove that each result was numbered exactly
    // once.
    QLU_ASSERT(psNum->psState, it != psNum->apsOrigResults.end());
    psNum->apsOrigResults.erase(it);
}

/* Bucket order: longer group first, then more co-use, then the smaller constant. */
bool SharedRegBefore(const SHARED_REG *psA, const SHARED_REG *psB)
{
    if (psA->uGroupLength != psB->uGroupLength)
        return psA->uGroupLength > psB->uGroupLength;
    if (psA->uCoUseTotal != psB->uCoUseTotal)
        return psA->uCoUseTotal > psB->uCoUseTotal;
    // Without a constant on both sides there is nothing left to compare, so the two count as equal
    // and keep the order in which they were filed.
    if (psA->psConst == nullptr || psB->psConst == nullptr)
        return false;
    return psA->psConst->uNum < psB->psConst->uNum;
}

std::vector<SHARED_REG *> &Bucket(NUMBERING *psNum, const SHARED_REG *psReg)
{
    return psNum->asSets[psReg->uSet].aapsBucket[psReg->ePriority][psReg->uAlignmentLog2];
}

void FileSharedReg(NUMBERING *psNum, SHARED_REG *psReg)
{
    std::vector<SHARED_REG *> &apsBucket = Bucket(psNum, psReg);
    // The bucket must already be sorted by SharedRegBefore for the binary search to work.
    // upper_bound puts a record behind its equals, so ties keep filing order and the result does
    // not depend on addresses.
    auto it = std::upper_bound(apsBucket.begin(), apsBucket.end(), psReg, SharedRegBefore);
    apsBucket.insert(it, psReg);
    psReg->bFiled = true;
}

void RemoveSharedRegFromBucket(NUMBERING *psNum, SHARED_REG *psReg)
{
    // Members that are not group heads are never filed, so the call does nothing for them.
    if (!psReg->bFiled)
        return;
    std::vector<SHARED_REG *> &apsBucket = Bucket(psNum, psReg);
    auto it = std::find(apsBucket.begin(), apsBucket.end(), psReg);
    QLU_ASSERT(psNum->psState, it != apsBucket.end());
    apsBucket.erase(it);
    psReg->bFiled = false;
}

void SetSharedRegPriority(NUMBERING *psNum, SHARED_REG *psReg, uint32_t ePriority,
                          uint32_t uAlignLog2)
{
    COMPILER_STATE *psState = psNum->psState;
    // Has to come before the priority and alignment are changed, because Bucket() finds the old
    // bucket from those very fields.
    RemoveSharedRegFromBucket(psNum, psReg);
    BUFFER_SET *psSet = &psNum->asSets[psReg->uSet];
    // The set's state sums up the priorities seen so far. A set with only priority 3 that gains a
    // priority 2 record becomes the mixed state, while SET_STATE_FIRST is left alone by both of
    // these cases.
    if (ePriority == 2) {
        if (psSet->eState == SET_STATE_PRI3)
            psSet->eState = SET_STATE_PRI2_AND_3;
        else if (psSet->eState == SET_STATE_EMPTY)
            psSet->eState = SET_STATE_PRI2;
    } else if (ePriority == 3) {
        if (psSet->eState == SET_STATE_PRI2)
            psSet->eState = SET_STATE_PRI2_AND_3;
        else if (psSet->eState == SET_STATE_EMPTY)
            psSet->eState = SET_STATE_PRI3;
    } else if (ePriority == 1) {
        // Overrides whatever state the set had, so a single record that must come first pulls its
        // whole buffer to the front.
        psSet->eState = SET_STATE_FIRST;
    }
    psSet->uMaxAlignLog2 = std::max(psSet->uMaxAlignLog2, uAlignLog2);
    // A record may only become more urgent and more strictly aligned. Calls must therefore run
    // from the general rule to the special one, as the scratch constants do after the main loop.
    QLU_ASSERT(psState, psReg->ePriority >= ePriority);
    QLU_ASSERT(psState, psReg->uAlignmentLog2 <= uAlignLog2);
    QLU_ASSERT(psState, uAlignLog2 < kAlignmentCount);
    psReg->ePriority = ePriority;
    psReg->uAlignmentLog2 = uAlignLog2;
    FileSharedReg(psNum, psReg);
}

/* Co-use entries: by count, larger first, then by the partner's register. */
void SortCoUse(SHARED_REG *psReg)
{
    // The tie is broken by the partner's temporary number and not by its address, so the same
    // program gets the same numbering on every run.
    std::stable_sort(psReg->asCoUse.begin(), psReg->asCoUse.end(),
                     [](const CO_USE &sA, const CO_USE &sB) {
                         if (sA.uCount != sB.uCount)
                             return sA.uCount > sB.uCount;
                         return sA.psPartner->psGroup->uRegister < sB.psPartner->psGroup->uRegister;
                     });
}

void AddCoUse(SHARED_REG *psReg, SHARED_REG *psPartner)
{
    // Only psReg's side is counted. The caller visits each pair in both orders, which creates the
    // mirror entry and raises the partner's total.
    psReg->uCoUseTotal++;
    for (CO_USE &sEntry : psReg->asCoUse) {
        if (sEntry.psPartner == psPartner) {
            sEntry.uCount++;
            SortCoUse(psReg);
            return;
        }
    }
    psReg->asCoUse.push_back({psPartner, 1});
    SortCoUse(psReg);
}

/* Drops the entry for psPartner and its mirror. */
void DropCoUseEntry(SHARED_REG *psReg, SHARED_REG *psPartner)
{
    auto fnDrop = [](SHARED_REG *psFrom, SHARED_REG *psTo) {
        psFrom->asCoUse.erase(std::remove_if(psFrom->asCoUse.begin(), psFrom->asCoUse.end(),
                                             [&](const CO_USE &s) { return s.psPartner == psTo; }),
                              psFrom->asCoUse.end());
    };
    // Both directions go together, so neither record can later offer the other as a partner. The
    // co-use totals of the two are left as they were.
    fnDrop(psReg, psPartner);
    fnDrop(psPartner, psReg);
}

void DropAllCoUse(SHARED_REG *psReg)
{
    // Each round removes the front entry, and its mirror, so the loop ends once no other record
    // points at psReg.
    while (!psReg->asCoUse.empty())
        DropCoUseEntry(psReg, psReg->asCoUse.front().psPartner);
}

SHARED_REG *RecordOfTemp(NUMBERING *psNum, uint32_t uTemp)
{
    auto it = psNum->sByTemp.find(uTemp);
    return it != psNum->sByTemp.end() ? it->second : nullptr;
}

SHARED_REG *RecordOfNode(NUMBERING *psNum, const REGISTER_GROUP *psNode)
{
    SHARED_REG *psReg = RecordOfTemp(psNum, psNode->uRegister);
    // For callers that walk a register group: each member of a group with one driver-loaded
    // constant must itself be a driver-loaded constant.
    QLU_ASSERT(psNum->psState, psReg != nullptr);
    return psReg;
}

/* The temporary a source stands for in the constants, if it is one. */
bool SourceTemp(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puTemp)
{
    if (psArg->uType == QLU_REGTYPE_TEMP) {
        *puTemp = psArg->uNumber;
        return true;
    }
    // Besides plain temporaries only arrays over a constant range are followed. An element maps to
    // base plus offset: with uBaseReg 40 and uArrayOffset 3 the temporary is 43. An offset outside
    // the array gives false.
    if (psArg->uType != QLU_REGTYPE_REGARRAY || psArg->uNumber >= psState->uNumVecArrayRegs)
        return false;
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
    if (psArray == NULL || psArray->uRegType != QLU_REGTYPE_TEMP ||
        psArray->eArrayType != ARRAY_TYPE_CONST_RANGE || psArg->uArrayOffset >= psArray->uNumRegs)
        return false;
    *puTemp = psArray->uBaseReg + psArg->uArrayOffset;
    return true;
}

// A source expressed as its group's head and the distance from it. Two sources with the same head
// keep that distance whatever number the head gets, so only the head's alignment matters for them.
struct CO_USE_PAIR {
    SHARED_REG *psHead;
    uint32_t uOffset;
};

void CollectSharedRegCoUse(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvNum)
{
    NUMBERING *psNum = static_cast<NUMBERING *>(pvNum);
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        // Only these two pipes take part in the heuristic. Constants read by other instructions
        // still get numbers, but add no co-use and no alignment wish.
        uint32_t ePipe = g_psInstDesc[psInst->eOpcode].ePipe;
        if (ePipe != INST_PIPE_FLOAT && ePipe != INST_PIPE_SAMPLE)
            continue;
        std::vector<uint32_t> auSources;
        if (ePipe == INST_PIPE_SAMPLE) {
            // A sampling instruction may have fewer arguments than these positions, so each one is
            // checked against the count before it is used.
            for (uint32_t uSrc : kSampleCoUseSources)
                if (uSrc < GetArgumentCount(psInst))
                    auSources.push_back(uSrc);
        } else {
            for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
                auSources.push_back(uSrc);
        }
        std::vector<CO_USE_PAIR> asPairs;
        for (uint32_t uSrc : auSources) {
            uint32_t uTemp;
            if (!SourceTemp(psState, &psInst->asArg[uSrc], &uTemp))
                continue;
            // Null means the source is not a driver-loaded constant and so has no place to choose
            // here.
            SHARED_REG *psReg = RecordOfTemp(psNum, uTemp);
            if (psReg == nullptr)
                continue;
            uint32_t uOffset = 0;
            // Walks back to the head and counts the steps, giving the source's offset inside its
            // group. A single register is its own head with offset 0.
            const REGISTER_GROUP *psNode = psReg->psGroup;
            while (psNode->psPrev != NULL) {
                psNode = psNode->psPrev;
                uOffset++;
                (void)RecordOfNode(psNum, psNode);
            }
            CO_USE_PAIR sPair = {RecordOfNode(psNum, psNode), uOffset};
            bool bSeen = false;
            for (const CO_USE_PAIR &sOld : asPairs)
                bSeen |= sOld.psHead == sPair.psHead && sOld.uOffset == sPair.uOffset;
            /* More values than the pipeline reads at once only add noise to a
             * placement heuristic: the first ones are kept. */
            if (!bSeen && asPairs.size() < kPipelineSourceCount)
                asPairs.push_back(sPair);
        }
        // Visits ordered pairs, so A with B and B with A both occur. For single registers this
        // produces the two mirrored co-use entries, each raised by one per instruction.
        for (size_t uA = 0; uA < asPairs.size(); uA++) {
            for (size_t uB = 0; uB < asPairs.size(); uB++) {
                if (uA == uB)
                    continue;
                const CO_USE_PAIR &sA = asPairs[uA], &sB = asPairs[uB];
                if (sA.psHead == sB.psHead) {
                    // Offsets 2 and 5 fall into different fours (2 / 4 = 0, 5 / 4 = 1), so a head
                    // on a multiple of four cannot bring them together and no alignment is asked
                    // for.
                    if (sA.uOffset / kBlockOfFour != sB.uOffset / kBlockOfFour)
                        continue;
                    uint32_t uDiff = (uint32_t)std::abs((int32_t)(sA.uOffset % kBlockOfFour) -
                                                        (int32_t)(sB.uOffset % kBlockOfFour));
                    // Finds the smallest power of two above the distance. Offsets 0 and 1 differ
                    // by 1 and give log2 1, an even head; offsets 1 and 3 differ by 2 and give
                    // log2 2, a head on a multiple of four. The distance is at most 3, so the
                    // result is at most 2.
                    uint32_t uAlign = 0;
                    while (uDiff >= (1u << uAlign))
                        uAlign++;
                    // Several instructions may ask for different alignments; the strictest is
                    // kept, as it also meets the weaker ones.
                    sA.psHead->uRequiredAlignLog2 = std::max(sA.psHead->uRequiredAlignLog2, uAlign);
                } else if (sA.psHead->uGroupLength == 1 && sB.psHead->uGroupLength == 1 &&
                           sA.psHead->uSet == sB.psHead->uSet) {
                    // Restricted to single registers of one buffer set, because ChooseNext pulls a
                    // partner out on its own and asserts that it belongs to the set being
                    // numbered.
                    AddCoUse(sA.psHead, sB.psHead);
                }
            }
        }
    }
}

uint32_t Padding(uint32_t uNext, uint32_t uAlignLog2)
{
    uint32_t uAlign = 1u << uAlignLog2;
    // The outer remainder turns a full step into zero: for alignment 4, number 5 needs (4 - 1) % 4
    // = 3 numbers of padding, and number 8 needs (4 - 0) % 4 = 0.
    return (uAlign - uNext % uAlign) % uAlign;
}

uint32_t NextNumber(COMPILER_STATE *psState)
{
    uint32_t uNext;
    // Asking for zero registers takes nothing and only reports where the next allocation would
    // start.
    AllocSharedHwRegs(psState, 0, NULL, &uNext);
    return uNext;
}

uint32_t GroupLength(const REGISTER_GROUP *psHead)
{
    uint32_t uLength = 0;
    for (const REGISTER_GROUP *psNode = psHead; psNode != NULL; psNode = psNode->psNext)
        uLength++;
    return uLength;
}

void SetResultNumber(COMPILER_STATE *psState, SAPROG_RESULT *psResult, uint32_t uNumber)
{
    // A result can have both an incoming and an outgoing fixed register. Both get the same number,
    // since they stand for one value.
    if (psResult->psInFixedReg != NULL)
        SetFixedRegPReg(psState, psResult->psInFixedReg, QLU_REGTYPE_SHARED, uNumber);
    if (psResult->psOutFixedReg != NULL)
        SetFixedRegPReg(psState, psResult->psOutFixedReg, QLU_REGTYPE_SHARED, uNumber);
}

/* Steps of the calculated results: whole groups, least padding first. */
void NumberCalculatedResults(NUMBERING *psNum)
{
    COMPILER_STATE *psState = psNum->psState;
    CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    std::unordered_map<uint32_t, SAPROG_RESULT *> sCalcByTemp;
    std::vector<REGISTER_GROUP *> apsCandidates;
    // Loops over a copy of the list, because TakeFromOrig erases from the original inside the loop
    // and would invalidate its iterators.
    for (SAPROG_RESULT *psResult : std::vector<SAPROG_RESULT *>(psNum->apsOrigResults)) {
        // The remaining kinds stay in apsOrigResults for the driver-loaded step, which removes
        // them in turn.
        if (psResult->eType != SAPROG_RESULT_TYPE_CALC)
            continue;
        uint32_t uTemp = psResult->psOutFixedReg->auVRegNum[0];
        QLU_ASSERT(psState, sCalcByTemp.count(uTemp) == 0);
        sCalcByTemp[uTemp] = psResult;
        TakeFromOrig(psNum, psResult);
        REGISTER_GROUP *psNode = FindRegisterGroup(psState, uTemp);
        QLU_ASSERT(psState, psNode != NULL);
        // Only group heads compete for a place; the other members are numbered right behind their
        // head.
        if (psNode->psPrev == NULL)
            apsCandidates.push_back(psNode);
    }
    // The next number moves after each group, so padding is worked out afresh every round. At
    // number 6, groups of log2 alignment 0, 1 and 2 need 0, 0 and 2 numbers; the tie goes to log2
    // 1, since the stricter group is harder to place later.
    while (!apsCandidates.empty()) {
        uint32_t uNext = NextNumber(psState);
        size_t uBest = 0;
        for (size_t uIdx = 1; uIdx < apsCandidates.size(); uIdx++) {
            uint32_t uPad = Padding(uNext, apsCandidates[uIdx]->uSHAlignLog2);
            uint32_t uBestPad = Padding(uNext, apsCandidates[uBest]->uSHAlignLog2);
            if (uPad < uBestPad || (uPad == uBestPad && apsCandidates[uIdx]->uSHAlignLog2 >
                                                            apsCandidates[uBest]->uSHAlignLog2))
                uBest = uIdx;
        }
        REGISTER_GROUP *psHead = apsCandidates[uBest];
        apsCandidates.erase(apsCandidates.begin() + (ptrdiff_t)uBest);
        uint32_t uPad = Padding(uNext, psHead->uSHAlignLog2);
        // Padding is spent only while both limits leave room. Otherwise the group starts at an
        // unaligned number, and RepairSharedRegOperands has to move the operands for instructions
        // that do not accept it.
        if (uPad > 0 && psProg->uConstSharedRegCount + uPad <= psProg->uInRegisterConstantLimit &&
            psProg->uNumInstResults + uPad <= psProg->uSharedRegisterLimit) {
            for (uint32_t uIdx = 0; uIdx < uPad; uIdx++) {
                // Each skipped number is backed by a new result of its own. The new result is
                // expected at the tail of the program's list, which the assert after the numbering
                // confirms.
                uint32_t uTemp = AddConstCalcResultTemp(psState);
                uint32_t uNumber;
                AllocSharedHwRegs(psState, 1, &uNumber, NULL);
                SetResultNumber(psState, psProg->psResultTail, uNumber);
                QLU_ASSERT(psState, ResultTemp(psProg->psResultTail) == uTemp);
            }
            // Holds only if the padding numbers came out one after another from uNext, so that the
            // group really starts on its boundary.
            QLU_ASSERT(psState, Padding(NextNumber(psState), psHead->uSHAlignLog2) == 0);
        }
        uint32_t uFirst;
        // The whole group is taken in one request, which keeps its members in consecutive numbers.
        // Failure is not recoverable here.
        bool bTaken = AllocSharedHwRegs(psState, GroupLength(psHead), &uFirst, NULL);
        QLU_ASSERT(psState, bTaken);
        for (REGISTER_GROUP *psNode = psHead; psNode != NULL; psNode = psNode->psNext) {
            // Each member must be a calculated result too. A group that mixed calculated and
            // driver-loaded values would stop at this assert, as the two kinds are numbered in
            // separate steps.
            auto it = sCalcByTemp.find(psNode->uRegister);
            QLU_ASSERT(psState, it != sCalcByTemp.end());
            SetResultNumber(psState, it->second, uFirst++);
            ReturnConstCalcResult(psState, it->second);
        }
    }
}

/* Whether uNumber satisfies an alignment. */
bool Aligned(uint32_t uNumber, uint32_t uAlignLog2)
{
    return Padding(uNumber, uAlignLog2) == 0;
}

// Only looks; the caller takes the record out of its bucket. With bLeastCoUse the first record
// with the smallest total wins, otherwise the front, which is the best by bucket order.
SHARED_REG *TakeFirst(std::vector<SHARED_REG *> &apsBucket, bool bLeastCoUse)
{
    if (apsBucket.empty())
        return nullptr;
    SHARED_REG *psBest = apsBucket.front();
    if (bLeastCoUse)
        for (SHARED_REG *psReg : apsBucket)
            if (psReg->uCoUseTotal < psBest->uCoUseTotal)
                psBest = psReg;
    return psBest;
}

/* The next record to number in a set at number uNext, or none. */
SHARED_REG *ChooseNext(NUMBERING *psNum, BUFFER_SET *psSet, uint32_t ePriority, uint32_t uNext,
                       SHARED_REG *const *apsSlots)
{
    COMPILER_STATE *psState = psNum->psState;
    uint32_t uPos = uNext % kBlockOfFour;
    if (uPos == 0) {
        // At the start of a block each alignment up to four is already met, so the strictest
        // records are placed here, where they cost no padding. The test counts down through 2, 1
        // and 0 without the unsigned index wrapping inside the loop.
        for (uint32_t uAlign = kAlignmentCount; uAlign-- > 0;)
            if (SHARED_REG *psReg = TakeFirst(psSet->aapsBucket[ePriority][uAlign], false))
                return psReg;
        return nullptr;
    }
    /* A partner of what this block of four already holds. */
    for (uint32_t uSlot = 0; uSlot < uPos; uSlot++) {
        SHARED_REG *psHolder = apsSlots[uSlot];
        if (psHolder == nullptr)
            continue;
        for (const CO_USE &sEntry : psHolder->asCoUse) {
            SHARED_REG *psPartner = sEntry.psPartner;
            // A partner that would need padding is passed over, since skipping numbers would use
            // up the space in the block that it is meant to share.
            if (psPartner->bAssigned || !Aligned(uNext, psPartner->uAlignmentLog2))
                continue;
            QLU_ASSERT(psState, psPartner->psGroup->psPrev == NULL);
            QLU_ASSERT(psState, &psNum->asSets[psPartner->uSet] == psSet);
            // This changes the list being looped over, so the function must return at once.
            // psPartner was copied out of the entry beforehand. The partner may have a later
            // priority than ePriority; being read together outweighs priority here.
            DropCoUseEntry(psHolder, psPartner);
            return psPartner;
        }
    }
    uint32_t auOrder[kAlignmentCount];
    // An even number inside a block can only be position 2. It suits log2 1 without padding, so
    // those go first, while log2 2 would waste two numbers and comes last. At an odd number only
    // log2 0 fits without padding.
    if (uNext % 2 == 0) {
        auOrder[0] = 1, auOrder[1] = 0, auOrder[2] = 2;
    } else {
        auOrder[0] = 0, auOrder[1] = 1, auOrder[2] = 2;
    }
    // Whatever takes position 3 can have no later neighbour in this block, so the record with the
    // least co-use is spent there and the well-connected ones are kept to open or continue another
    // block.
    bool bLastPosition = uPos == kBlockOfFour - 1;
    for (uint32_t uAlign : auOrder)
        if (SHARED_REG *psReg = TakeFirst(psSet->aapsBucket[ePriority][uAlign], bLastPosition))
            return psReg;
    return nullptr;
}

bool PriorityEmpty(const BUFFER_SET *psSet, uint32_t ePriority)
{
    for (uint32_t uAlign = 0; uAlign < kAlignmentCount; uAlign++)
        if (!psSet->aapsBucket[ePriority][uAlign].empty())
            return false;
    return true;
}

void EmptySlots(SHARED_REG **apsSlots)
{
    for (uint32_t uSlot = 0; uSlot < kBlockOfFour; uSlot++) {
        // Dropping the co-use also removes the mirrored entries, so records still waiting no
        // longer count on a block that has been closed.
        if (apsSlots[uSlot] != nullptr)
            DropAllCoUse(apsSlots[uSlot]);
        apsSlots[uSlot] = nullptr;
    }
}

void NumberBufferSet(NUMBERING *psNum, BUFFER_SET *psSet)
{
    COMPILER_STATE *psState = psNum->psState;
    CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    // Slot n holds the record at position n of the current block of four. The slots start empty
    // for each set, so partners are never looked for across two buffers.
    SHARED_REG *apsSlots[kBlockOfFour] = {};
    for (uint32_t ePriority = 0; ePriority < kPriorityCount; ePriority++) {
        // Each round takes one record out of its bucket, so the loop ends. A partner pulled
        // forward may come from a later priority, which then has fewer records left when its turn
        // arrives.
        while (!PriorityEmpty(psSet, ePriority)) {
            uint32_t uNext = NextNumber(psState);
            SHARED_REG *psReg = ChooseNext(psNum, psSet, ePriority, uNext, apsSlots);
            // At least one bucket of this priority is filled, and ChooseNext tries each alignment
            // before giving up, so it must find something.
            QLU_ASSERT(psState, psReg != nullptr);
            RemoveSharedRegFromBucket(psNum, psReg);

            uint32_t uPad = Padding(uNext, psReg->uAlignmentLog2);
            // If the constants' limit has no room for the padding, the group is placed where it
            // falls, and the repair step deals with operands that turn out illegal.
            if (uPad > 0 &&
                psProg->uConstSharedRegCount + uPad <= psProg->uInRegisterConstantLimit) {
                for (uint32_t uIdx = 0; uIdx < uPad; uIdx++) {
                    // Once the set has a number, the filler repeats the constant about to be
                    // placed, so it names the same buffer. Before that, a padding literal is used
                    // instead.
                    if (psSet->bNumberedOne)
                        GetOrAddBufferConstant(psState, psReg->psConst->uNum,
                                               psReg->psConst->eFormat, psReg->psConst->uSrcBuffer,
                                               QLU_UNDEF, QLU_UNDEF, 0, NULL);
                    else
                        GetOrAddBufferConstant(psState, QLU_UNDEF, INREGISTER_CONST_FORMAT_PADDING,
                                               QLU_CONSTBUFFERID_LITERALS, QLU_UNDEF, QLU_UNDEF, 0,
                                               NULL);
                }
            }

            QLU_ASSERT(psState, psReg->psGroup->psPrev == NULL);
            uint32_t uFirst;
            bool bTaken = AllocSharedHwRegs(psState, psReg->uGroupLength, &uFirst, NULL);
            QLU_ASSERT(psState, bTaken);
            // Numbers run along the group from head to tail. The constant and the result are
            // handed back to the compiler's lists in the same order, so those lists end up in
            // order of number.
            for (REGISTER_GROUP *psNode = psReg->psGroup; psNode != NULL; psNode = psNode->psNext) {
                SHARED_REG *psMember = RecordOfNode(psNum, psNode);
                uint32_t uNumber = uFirst++;
                ReturnInRegisterConst(psState, psMember->psConst);
                TakeFromOrig(psNum, psMember->psResult);
                ReturnConstCalcResult(psState, psMember->psResult);
                SetResultNumber(psState, psMember->psResult, uNumber);
                psMember->bAssigned = true;
                psSet->bNumberedOne = true;
                // Position 3 completes the block. psMember is not stored in a slot at this
                // position, so its co-use has to be dropped separately from that of the slots.
                if (uNumber % kBlockOfFour == kBlockOfFour - 1) {
                    EmptySlots(apsSlots);
                    DropAllCoUse(psMember);
                } else {
                    apsSlots[uNumber % kBlockOfFour] = psMember;
                }
            }
        }
    }
    // The last block may be only partly filled; its co-use is cleared as well, before another set
    // starts.
    EmptySlots(apsSlots);
}

/* Instructions that read or write a register, by the global index of their block. */
struct COLLECTED {
    std::vector<INST *> apsInsts;
};

void CollectRegisterUseInsts(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, COLLECTED *psList)
{
    if (psChain == NULL)
        return;
    for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != NULL; psRef = UseDefChainNext(psRef)) {
        bool bSource = psRef->eType == USE_TYPE_SRC;
        bool bDest = psRef->eType == DEF_TYPE_INST;
        if (!bSource && !bDest)
            continue;
        INST *psInst = UseDefGetInst(psRef);
        // INST_LOCAL0 marks instructions that are already in the list, so one that touches several
        // numbered registers is repaired once. The flag must be clear on entry and is cleared
        // again in the repair loop.
        if (psInst == NULL || GetBit(psInst->auFlag, INST_LOCAL0))
            continue;
        SetBit(psInst->auFlag, INST_LOCAL0, true);
        psList->apsInsts.push_back(psInst);
    }
    (void)psState;
}

void CollectRuns(COMPILER_STATE *, const INST *, bool, const ARGUMENT_RUN *psRun, void *pvRuns)
{
    static_cast<std::vector<ARGUMENT_RUN> *>(pvRuns)->push_back(*psRun);
}

/* Whether a run of operands already sits in consecutive shared registers its slot accepts. */
bool SharedRunIsLegal(COMPILER_STATE *psState, INST *psInst, bool bDest, const ARGUMENT_RUN *psRun,
                      HW_REGISTER sFirst)
{
    const ARG *asArgs = bDest ? psInst->asDest : psInst->asArg;
    bool bAccepted = bDest ? CanUseDestArg(psState, psInst, psRun->uStart, &asArgs[psRun->uStart])
                           : CanUseSrcArg(psState, psInst, psRun->uStart, &asArgs[psRun->uStart]);
    if (!bAccepted)
        return false;
    for (uint32_t uIdx = 1; uIdx < psRun->uCount; uIdx++) {
        HW_REGISTER sReg = GetHWRegisterType(psState, &asArgs[psRun->uStart + uIdx]);
        if (sReg.eType != QLU_REGTYPE_SHARED || sReg.uNumber != sFirst.uNumber + uIdx)
            return false;
    }
    return true;
}

void FixSharedRegGroup(COMPILER_STATE *psState, INST *psInst, bool bDest, const ARGUMENT_RUN *psRun)
{
    const ARG *asArgs = bDest ? psInst->asDest : psInst->asArg;
    HW_REGISTER sFirst = GetHWRegisterType(psState, &asArgs[psRun->uStart]);
    if (sFirst.eType != QLU_REGTYPE_SHARED)
        return;
    QLU_ASSERT(psState, !sFirst.bAnyRegNumber);
    // A lone source has no neighbour to be split from and is left alone. A lone destination goes
    // on to the check.
    if (!bDest && psRun->uCount == 1)
        return;
    if (SharedRunIsLegal(psState, psInst, bDest, psRun, sFirst))
        return;
    // The replacements are kept together so that they can be tied into one register group at the
    // end. The loop runs over the whole run, including operands that were already in place,
    // because the new group has to be consecutive as a whole.
    std::vector<ARG> asNew(psRun->uCount);
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        uint32_t uArg = psRun->uStart + uIdx;
        asNew[uIdx] = MakeNewUniformTempArg(psState);
        if (bDest) {
            QLU_ASSERT(psState, !IsDestIndexed(psState, psInst, uArg));
            /* The instruction gives up the old register before the move defines it: a register
             * has one definition. */
            ARG sOld = psInst->asDest[uArg];
            // The operand was copied into sOld first, since this call overwrites it. The move back
            // to the shared register goes between the instruction and the one that follows.
            SetDestFromArg(psState, psInst, uArg, &asNew[uIdx]);
            EmitDestBankMove(psState, psInst->psBlock, psInst, GetNextInst(psInst), &sOld,
                             &asNew[uIdx]);
        } else {
            QLU_ASSERT(psState, !IsSrcIndexed(psState, psInst, uArg));
            ARG sOld = psInst->asArg[uArg];
            // The move is placed before the instruction, so the new temporary is defined by the
            // time it is read.
            EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &asNew[uIdx], &sOld);
            SetSrcFromArg(psState, psInst, uArg, &asNew[uIdx]);
        }
    }
    // Makes the new temporaries a mandatory group with the run's own alignment. Without it they
    // could again be placed apart and the moves would have gained nothing.
    MakeRegisterGroupFromArgs(psState, asNew.data(), psRun->uCount, REG_GROUP_PRI_MANDATORY,
                              psRun->uSHAlignLog2);
}

/* Step 12: every instruction that reads or writes a numbered register. */
void RepairSharedRegOperands(COMPILER_STATE *psState)
{
    CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    // All instructions are gathered before any operand is changed, so no use-def chain is edited
    // while it is being walked.
    COLLECTED sList;
    for (SAPROG_RESULT *psResult = psProg->psResultHead; psResult != NULL;
         psResult = psResult->sListEntry.psNext) {
        // Members of a range are read through the range's array, so their users are found by the
        // array loop below.
        if (psResult->bPartOfRange)
            continue;
        CollectRegisterUseInsts(
            psState, UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, ResultTemp(psResult)),
            &sList);
    }
    for (CONST_RANGE *psRange = psState->psConstRangeHead; psRange != NULL;
         psRange = psRange->sListEntry.psNext) {
        if (psRange->uRegArrayIdx == QLU_UNDEF ||
            psRange->uRegArrayIdx >= psState->uNumVecArrayRegs)
            continue;
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psRange->uRegArrayIdx];
        if (psArray != NULL)
            CollectRegisterUseInsts(
                psState,
                UseDefGetChainIfValid(psState, QLU_REGTYPE_REGARRAY, psRange->uRegArrayIdx),
                &sList);
    }
    /* An explicit buffer's packed words are an array of the constants' registers. */
    for (uint32_t uLayout = 0; uLayout < EXPLICIT_CONST_LAYOUT_COUNT; uLayout++) {
        const EXPLICIT_CONST_LAYOUT *psLayout = &psState->asExplicitConstLayout[uLayout];
        if (!psLayout->bPacked || psLayout->uRegArray == QLU_UNDEF)
            continue;
        QLU_ASSERT(psState, psLayout->uRegArray < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psLayout->uRegArray];
        QLU_ASSERT(psState, psArray != NULL && psArray->uRegType == QLU_REGTYPE_TEMP &&
                                psArray->uNumRegs > 0 &&
                                (psArray->eArrayType == ARRAY_TYPE_CONST_RANGE ||
                                 psArray->eArrayType == ARRAY_TYPE_EXPLICIT_SECATTR));
        CollectRegisterUseInsts(
            psState, UseDefGetChainIfValid(psState, QLU_REGTYPE_REGARRAY, psLayout->uRegArray),
            &sList);
    }
    // Empties the list for good and frees each entry. AddPendingFixedReg refuses new entries once
    // numbers are assigned, so none can arrive after this point and be missed.
    while (psState->psPendingFixedRegHead != NULL) {
        PENDING_FIXED_REG *psEntry = psState->psPendingFixedRegHead;
        psState->psPendingFixedRegHead = psEntry->psNext;
        const FIXED_REG *psFixedReg = psEntry->psFixedReg;
        QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP &&
                                psFixedReg->uConsecutiveRegsCount == 1 &&
                                psFixedReg->uRegArrayIdx == QLU_UNDEF);
        CollectRegisterUseInsts(
            psState, UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[0]),
            &sList);
        PoolFree(psState, &psEntry, (uint32_t)sizeof(*psEntry));
    }
    // Brings the instructions of one block together, in the order of the blocks' global index.
    // Those in the same block keep the order in which they were collected.
    std::stable_sort(sList.apsInsts.begin(), sList.apsInsts.end(),
                     [](const INST *psA, const INST *psB) {
                         return psA->psBlock->uGlobalIdx < psB->psBlock->uGlobalIdx;
                     });
    for (INST *psInst : sList.apsInsts) {
        // Gives the shared flag back, so later users of INST_LOCAL0 find it clear.
        SetBit(psInst->auFlag, INST_LOCAL0, false);
        if (psInst->eOpcode == IIDXLOAD ||
            (psInst->eOpcode == IMOVHW && psInst->u.psMovHw->eIndexType == MOVHW_INDEX_SRC))
            FixInstBanks(psState, psInst);
        // The runs are copied out first, because repairing one rewrites the instruction's
        // operands, which must not happen while the groups are still being enumerated.
        std::vector<ARGUMENT_RUN> asRuns;
        ForEachSrcRegisterGroup(psState, psInst, CollectRuns, &asRuns);
        for (const ARGUMENT_RUN &sRun : asRuns)
            FixSharedRegGroup(psState, psInst, false, &sRun);
        asRuns.clear();
        ForEachDestRegisterGroup(psState, psInst, CollectRuns, &asRuns);
        for (const ARGUMENT_RUN &sRun : asRuns)
            FixSharedRegGroup(psState, psInst, true, &sRun);
    }
}

void NumberDriverLoadedConstants(NUMBERING *psNum)
{
    COMPILER_STATE *psState = psNum->psState;
    CONST_CALC_PROG *psProg = &psState->sConstCalcProg;

    uint32_t uCount = 0;
    for (SAPROG_RESULT *psResult = psProg->psDriverLoadedHead; psResult != NULL;
         psResult = psResult->sDriverLoadedEntry.psNext)
        uCount++;
    // Sized once, after counting. The loop that follows hands out pointers to the elements, and
    // any later growth of the vector would leave them dangling.
    psNum->asRegs.resize(uCount);
    uint32_t uIdx = 0;
    for (SAPROG_RESULT *psResult = psProg->psDriverLoadedHead; psResult != NULL;
         psResult = psResult->sDriverLoadedEntry.psNext, uIdx++) {
        SHARED_REG *psReg = &psNum->asRegs[uIdx];
        uint32_t uTemp = ResultTemp(psResult);
        psReg->psGroup = FindRegisterGroup(psState, uTemp);
        QLU_ASSERT(psState, psReg->psGroup != NULL);
        QLU_ASSERT(psState, psResult->psDriverConst != NULL);
        // Links the group node to its record for the duration of the numbering. The link is
        // cleared at the end, because the records go away with the caller's local NUMBERING.
        psReg->psGroup->u.psSharedReg = psReg;
        psReg->psResult = psResult;
        psReg->psConst = psResult->psDriverConst;
        psReg->uSet = GetConstBufferClass(psState, psReg->psConst);
        QLU_ASSERT(psState, psNum->sByTemp.count(uTemp) == 0);
        psNum->sByTemp[uTemp] = psReg;
    }
    /* Group lengths first: the co-use counts only single registers. */
    for (SHARED_REG &sReg : psNum->asRegs)
        if (sReg.psGroup->psPrev == NULL)
            sReg.uGroupLength = GroupLength(sReg.psGroup);
    // Needs sByTemp, the sets and the group lengths in place, and must finish before anything is
    // filed, since the bucket order depends on the co-use totals.
    ForEachBlockInProgram(psState, NULL, CollectSharedRegCoUse, true, psNum);

    for (SHARED_REG &sReg : psNum->asRegs) {
        // The rest of a group follows its head, so only heads are filed and counted.
        if (sReg.psGroup->psPrev != NULL)
            continue;
        BUFFER_SET *psSet = &psNum->asSets[sReg.uSet];
        psSet->uHeadCount++;
        FileSharedReg(psNum, &sReg);
        // A group that names its own alignment keeps it, cut to log2 2, the strictest bucket.
        // Otherwise the alignment found from co-use is used. Constants outside a range get
        // priority 2, while unaligned ranges wait at priority 3.
        if (sReg.psGroup->uSHAlignLog2 > 0) {
            SetSharedRegPriority(psNum, &sReg, 2, std::min(sReg.psGroup->uSHAlignLog2, 2u));
        } else if (sReg.psResult->psRange == NULL) {
            SetSharedRegPriority(psNum, &sReg, 2, std::min(sReg.uRequiredAlignLog2, 2u));
        } else {
            CONST_RANGE *psRange = sReg.psResult->psRange;
            // The head of the range must also be the head of the register group; otherwise
            // numbering the group would not keep the range's array elements in order.
            QLU_ASSERT(psState, psRange->psResultHead == sReg.psResult);
            QLU_ASSERT(psState, psRange->uRegArrayIdx < psState->uNumVecArrayRegs &&
                                    psState->apsVecArrayReg[psRange->uRegArrayIdx] != NULL);
            SetSharedRegPriority(psNum, &sReg, 3, std::min(sReg.uRequiredAlignLog2, 2u));
        }
    }
    /* The scratch constants are read before anything else is set up: the
     * base pair (its first half heads an even-aligned group) and the per-core size. */
    const ARG *asScratchBase = psState->psPrivateScratchBase;
    if (asScratchBase != NULL && asScratchBase[0].uType == QLU_REGTYPE_TEMP) {
        SHARED_REG *psReg = RecordOfTemp(psNum, asScratchBase[0].uNumber);
        // bFiled is true only for a group head that has no number yet. A base that sits inside
        // another group is left to its head and is not raised.
        if (psReg != nullptr && psReg->bFiled)
            SetSharedRegPriority(psNum, psReg, 1, 1);
    }
    const ARG *psScratchSize = psState->psPerCoreScratchAreaSizeInBytes;
    if (psScratchSize != NULL && psScratchSize->uType == QLU_REGTYPE_TEMP) {
        SHARED_REG *psReg = RecordOfTemp(psNum, psScratchSize->uNumber);
        if (psReg != nullptr && psReg->bFiled)
            SetSharedRegPriority(psNum, psReg, 1, psReg->uAlignmentLog2);
    }

    // Takes the constants out of the compiler's list; NumberBufferSet puts them back one at a time
    // as they are numbered, which sets the list's new order.
    TakeInRegisterConstList(psState);
    QLU_ASSERT(psState, !psState->bUndefConstsBufferInUse);
    psState->uFlags |= QLU_FLAGS_ASSIGNED_SHARED_REGNUMS;
    // The sum is made in 64 bits so that it cannot wrap. An offset of 200 with 50 constants ends
    // at 250 and counts as small, while 57 constants end at 257 and do not.
    if ((uint64_t)psState->psSAOffsets->uInRegisterConstantOffset +
            psProg->uInRegisterConstantCount <=
        kSmallWindowEnd) {
        /* A set that holds a register which must come first stays first. */
        BUFFER_SET *psLiterals = &psNum->asSets[QLU_CONSTBUFFERID_LITERALS];
        BUFFER_SET *psDriver = &psNum->asSets[kLateDriverClass];
        if (psLiterals->uHeadCount != 0 && psLiterals->eState != SET_STATE_FIRST)
            psLiterals->eState = SET_STATE_LITERALS;
        if (psDriver->eState != SET_STATE_FIRST)
            psDriver->eState = SET_STATE_DRIVER_LOW;
    }

    uint32_t auOrder[QLU_CONSTBUFFERID_COUNT];
    for (uint32_t uSet = 0; uSet < QLU_CONSTBUFFERID_COUNT; uSet++)
        auOrder[uSet] = uSet;
    // Within one state the set with the strictest alignment goes first. Remaining ties fall back
    // to the buffer index, since the array starts in ascending order and the sort is stable.
    std::stable_sort(auOrder, auOrder + QLU_CONSTBUFFERID_COUNT, [&](uint32_t uA, uint32_t uB) {
        const BUFFER_SET &sA = psNum->asSets[uA], &sB = psNum->asSets[uB];
        if (sA.eState != sB.eState)
            return sA.eState < sB.eState;
        return sA.uMaxAlignLog2 > sB.uMaxAlignLog2;
    });
    for (uint32_t uSet : auOrder)
        if (psNum->asSets[uSet].uHeadCount != 0)
            NumberBufferSet(psNum, &psNum->asSets[uSet]);
    // The calculated results left in the first step and the driver-loaded ones just now, so
    // anything still here belongs to neither and would have stayed without a number.
    QLU_ASSERT(psState, psNum->apsOrigResults.empty());
    for (SHARED_REG &sReg : psNum->asRegs)
        sReg.psGroup->u.psSharedReg = NULL;
}

/* The shared register a numbered driver-loaded constant is loaded into. */
uint32_t ConstHwNumber(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst)
{
    QLU_ASSERT(psState, psConst->psResult != NULL);
    const FIXED_REG *psFixedReg = psConst->psResult->psInFixedReg != NULL
                                      ? psConst->psResult->psInFixedReg
                                      : psConst->psResult->psOutFixedReg;
    // Valid only after numbering: before that the fixed register has no shared register to report.
    QLU_ASSERT(psState, psFixedReg != NULL && psFixedReg->sPReg.uType == QLU_REGTYPE_SHARED);
    return psFixedReg->sPReg.uNumber;
}

/*
 * What the driver needs to load each explicit buffer: its packed words lie in
 * consecutive shared registers, dword for register, and a buffer read from
 * memory has the two halves of its base address side by side.
 */
void PlaceExplicitConstants(COMPILER_STATE *psState)
{
    for (uint32_t uLayout = 0; uLayout < EXPLICIT_CONST_LAYOUT_COUNT; uLayout++) {
        EXPLICIT_CONST_LAYOUT *psLayout = &psState->asExplicitConstLayout[uLayout];
        const CONSTANT_BUFFER *psBuffer =
            &psState->asConstantBuffer[UF_CONSTBUFFERID_EXPLICIT_FIRST + uLayout];
        // Defaults for a buffer with nothing in registers. They stay in force when the array is
        // gone or no base address is left.
        psLayout->uStartOffset = QLU_UNDEF;
        psLayout->uBaseAddressRegister = QLU_UNDEF;
        psLayout->uCount = 0;
        /* The array is dropped with its range when no read of the buffer is left. */
        const VEC_ARRAY_REG *psArray =
            psLayout->bPacked && psLayout->uRegArray < psState->uNumVecArrayRegs
                ? psState->apsVecArrayReg[psLayout->uRegArray]
                : NULL;
        const CONST_RANGE *psRange = psArray != NULL ? psArray->psConstRange : NULL;
        const IN_REGISTER_CONST *psFirst = NULL;
        for (const SAPROG_RESULT *psResult = psRange != NULL ? psRange->psResultHead : NULL;
             psResult != NULL; psResult = psResult->sRangeEntry.psNext) {
            const IN_REGISTER_CONST *psConst = psResult->psDriverConst;
            QLU_ASSERT(psState, psConst != NULL);
            uint32_t uHwNum = ConstHwNumber(psState, psConst);
            // The first constant sets the origin for both checks below. If it is dword 8 in
            // register 20, the next must be dword 9 in register 21, after which uCount is 2.
            if (psFirst == NULL) {
                psFirst = psConst;
                psLayout->uStartOffset = uHwNum;
                psLayout->uFirstDword = psConst->uNum;
            }
            QLU_ASSERT(psState, uHwNum == psLayout->uStartOffset + psLayout->uCount);
            QLU_ASSERT(psState, psConst->uNum - psFirst->uNum == uHwNum - psLayout->uStartOffset);
            psLayout->uCount++;
        }
        /* Addresses no read is left to use are dropped after packing. */
        if (psBuffer->apsBaseConst[0] == NULL && psBuffer->apsBaseConst[1] == NULL)
            psLayout->bHasBaseAddress = 0;
        // Only the low half's number is recorded. The high half is then found at the next
        // register, which is why the assert insists on the two being neighbours.
        if (psLayout->bHasBaseAddress) {
            const IN_REGISTER_CONST *psLow = psBuffer->apsBaseConst[0];
            const IN_REGISTER_CONST *psHigh = psBuffer->apsBaseConst[1];
            QLU_ASSERT(psState, psLow != NULL && psHigh != NULL);
            uint32_t uLow = ConstHwNumber(psState, psLow);
            QLU_ASSERT(psState, ConstHwNumber(psState, psHigh) == uLow + 1);
            psLayout->uBaseAddressRegister = uLow;
        } else {
            QLU_ASSERT(psState, psBuffer->apsBaseConst[1] == NULL || psLayout->bPacked);
        }
    }
}

} // namespace

// Calculated results take the lower numbers and driver-loaded constants follow. The repair step
// needs every number to be final, and the explicit buffers are described last from the finished
// numbers.
void AssignSharedRegisterNumbers(COMPILER_STATE *psState)
{
    CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    ForEachBlockInProgram(psState, NULL, ReserveSwitchJumpTable, true, NULL);

    /* The pass keeps its own temporary -> result map for the driver-loaded values. */
    bool bOwnMap = psProg->psInRegisterConstSharedRegister == NULL;
    if (bOwnMap) {
        psProg->psInRegisterConstSharedRegister = IntermediateRegisterMapCreate(psState);
        for (SAPROG_RESULT *psResult = psProg->psDriverLoadedHead; psResult != NULL;
             psResult = psResult->sDriverLoadedEntry.psNext)
            IntermediateRegisterMapSet(psState, psProg->psInRegisterConstSharedRegister,
                                       ResultTemp(psResult), psResult);
    }

    NUMBERING sNum;
    sNum.psState = psState;
    // The detached list is copied into a vector before numbering starts, because handing a result
    // back relinks it and would break a walk along sListEntry.
    for (SAPROG_RESULT *psResult = TakeConstCalcResultList(psState); psResult != NULL;
         psResult = psResult->sListEntry.psNext)
        sNum.apsOrigResults.push_back(psResult);

    NumberCalculatedResults(&sNum);
    NumberDriverLoadedConstants(&sNum);
    RepairSharedRegOperands(psState);

    // The map is destroyed whether it was built here or already existed on entry, and the pointer
    // is cleared so that nothing reaches it afterwards.
    RBTree_Destroy(psState, psProg->psInRegisterConstSharedRegister);
    psProg->psInRegisterConstSharedRegister = NULL;
    PlaceExplicitConstants(psState);
}

void AddPendingFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg)
{
    // RepairSharedRegOperands empties the list only once, so an entry added after numbering would
    // never be looked at.
    QLU_ASSERT(psState, (psState->uFlags & QLU_FLAGS_ASSIGNED_SHARED_REGNUMS) == 0);
    PENDING_FIXED_REG *psEntry = (PENDING_FIXED_REG *)PoolAlloc(psState, sizeof(PENDING_FIXED_REG));
    psEntry->psFixedReg = psFixedReg;
    psEntry->psNext = psState->psPendingFixedRegHead;
    psState->psPendingFixedRegHead = psEntry;
}

void PackConstantsIntoSharedRegisters(COMPILER_STATE *psState)
{
    FixConstantSourcesInProgram(psState);
    AssignSharedRegisterNumbers(psState);
    // Runs last, so it sees the final shared register numbers as well as the moves that the repair
    // step added.
    FixSourceBanksInProgram(psState);
}
