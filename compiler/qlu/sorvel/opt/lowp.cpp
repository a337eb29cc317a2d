/*
 * Low-precision IMOVC and low-precision uses.
 *
 * An IMOVC marked low precision may only stay so when the values it picks
 * between are already safe at half precision (produced by low-precision
 * arithmetic, comparisons or half-precision samples, or constants a half
 * holds exactly), or when everything that reads its result accepts a half.
 * The second test spreads: a select whose result needs full precision makes
 * the selects feeding it need it too.
 *
 * The low-precision-uses record is the set of temporaries none of whose
 * readers needs full precision; F16 replacement consults it before it
 * shortens a full-precision definition. A copy whose result needs full
 * precision passes the need on to what it copies, through a work list.
 */
#include "opt/lowp.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/packsimp.h"
#include "pool.h"
#include "usedef.h"

namespace {

/* Leaf size of the per-temporary bit set. */
constexpr uint32_t LOWP_SET_LEAF_BITS = 1024u;
/* No excluded source range. */
constexpr uint32_t LOWP_NO_EXCLUSION = UINT32_MAX;

// A temporary only moves forward through these states: NEW to LOWP_WORKLIST to LOWP, and from any
// of these to FULL_WORKLIST and then FULL. The two WORKLIST states mean that the temporary is
// sitting in the queue, so the state also tells whether it may be pushed.
enum LOWP_TEMP_STATE : uint32_t {
    LOWP_TEMP_STATE_NEW = 0,
    LOWP_TEMP_STATE_LOWP_WORKLIST = 1,
    LOWP_TEMP_STATE_LOWP = 2,
    LOWP_TEMP_STATE_FULL_WORKLIST = 3,
    LOWP_TEMP_STATE_FULL = 4,
};

/* The IMOVC pass: temporaries by number, with the queue of those whose state moves on. */
struct LOWP_TEMP_MAP {
    std::unordered_map<uint32_t, uint32_t> sStates;
    std::deque<uint32_t> sWorkList;
};

/* Instructions whose results are safe at half precision, as a set and in the order found. The
 * set is keyed by the instruction itself: instruction ids are only numbered inside the passes
 * that need them. */
struct LOWP_PRODUCERS {
    std::unordered_set<const INST *> sSet;
    std::vector<INST *> apsList;
};

bool IsProducer(COMPILER_STATE *psState, LOWP_PRODUCERS *psProducers, const INST *psInst)
{
    (void)psState;
    return psProducers->sSet.count(psInst) != 0;
}

// The list takes the instruction without looking for it in the set, so a caller that could meet
// the same one twice must ask IsProducer first.
void AddProducer(COMPILER_STATE *psState, LOWP_PRODUCERS *psProducers, INST *psInst)
{
    (void)psState;
    psProducers->sSet.insert(psInst);
    psProducers->apsList.push_back(psInst);
}

// Looking up a temporary not seen before creates its entry as NEW; an existing entry keeps its
// state.
uint32_t &TempState(LOWP_TEMP_MAP *psMap, uint32_t uTemp)
{
    return psMap->sStates.emplace(uTemp, LOWP_TEMP_STATE_NEW).first->second;
}

/* Whether a constant survives a round trip through half precision bit for bit. */
bool IsExactInF16(uint32_t uValue)
{
    // Bits are compared, not float values, so a zero that lost its sign would not match. 1.0
    // passes; 2049.0 needs 12 significant bits where a half has 11, so it fails, as does 0.1.
    return HalfBitsToFloatBits(ConvertF32ToF16Bits(uValue)) == uValue;
}

// MovcLowPrecision uses this to choose which opcodes to visit and SeedProducer to choose how to
// judge them. For these opcodes the INST_LOWP flag decides whether the result counts as a
// producer.
bool IsFloatALUProducerOpcode(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IFMUL:
    case IFADD:
    case IFMAD:
    case IFSAT01:
    case IFMOV:
        return true;
    default: {
        const uint32_t eType = g_psInstDesc[eOpcode].eType;
        return eType == QLU_INST_TYPE_AF32 || eType == QLU_INST_TYPE_SINCOS;
    }
    }
}

// Looks at sources 2 and 3, the values an IMOVC picks between. Each must be a temporary defined by
// a known producer or an exact constant; a temporary without a defining instruction fails. The
// answer can change from false to true as producers are added, so MovcLowPrecision asks again for
// the users of each one.
bool IsMovcLowpSelectable(COMPILER_STATE *psState, LOWP_PRODUCERS *psProducers, const ARG *asArg)
{
    for (uint32_t uArg = 2; uArg <= 3; uArg++) {
        const ARG *psArg = &asArg[uArg];
        if (psArg->uType == QLU_REGTYPE_TEMP) {
            INST *psDef = GetRegisterDefInst(psState, psArg->uType, psArg->uNumber, NULL);
            if (psDef == NULL || !IsProducer(psState, psProducers, psDef))
                return false;
            continue;
        }
        uint32_t uValue;
        if (!IsImmediateSrc(psState, psArg, &uValue) || !IsExactInF16(uValue))
            return false;
    }
    return true;
}

// Judges one instruction of an opcode that MovcLowPrecision visits. An opcode added to that filter
// needs a branch here as well, or the abort at the end of the chain is reached.
void SeedProducer(COMPILER_STATE *psState, INST *psInst, void *pvProducers)
{
    LOWP_PRODUCERS *psProducers = static_cast<LOWP_PRODUCERS *>(pvProducers);
    bool bProducer;
    if (psInst->eOpcode == IFCOMPBOOL)
        bProducer = true;
    else if (psInst->eOpcode == IMOVC)
        bProducer = IsMovcLowpSelectable(psState, psProducers, psInst->asArg);
    else if (IsFloatALUProducerOpcode(psInst->eOpcode))
        bProducer = GetBit(psInst->auFlag, INST_LOWP);
    else if (g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_SMP)
        bProducer = psInst->u.psSmp->bF16Result != 0;
    else if (psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP)
        bProducer = false;
    else
        QLU_ABORT(psState, UF_ERR_INTERNAL, "not a low-precision producer opcode");
    if (bProducer)
        AddProducer(psState, psProducers, psInst);
}

/* Whether temporary uTemp may be half precision; a new one is queued as a candidate. */
bool LowpTemp_AddCandidate(COMPILER_STATE *psState, LOWP_TEMP_MAP *psMap, uint32_t uTemp)
{
    (void)psState;
    uint32_t &eState = TempState(psMap, uTemp);
    // Full precision is final: a temporary that reached it is not taken back as a candidate, and
    // the caller learns that its own value must be full too.
    if (eState == LOWP_TEMP_STATE_FULL_WORKLIST || eState == LOWP_TEMP_STATE_FULL)
        return false;
    if (eState == LOWP_TEMP_STATE_NEW) {
        eState = LOWP_TEMP_STATE_LOWP_WORKLIST;
        psMap->sWorkList.push_back(uTemp);
    }
    return true;
}

void LowpTemp_MarkFull(COMPILER_STATE *psState, LOWP_TEMP_MAP *psMap, uint32_t uTemp)
{
    (void)psState;
    uint32_t &eState = TempState(psMap, uTemp);
    if (eState == LOWP_TEMP_STATE_FULL_WORKLIST || eState == LOWP_TEMP_STATE_FULL)
        return;
    // A temporary in LOWP_WORKLIST is still queued, so changing its state is enough: when popped
    // it is handled as full and its uses are not walked. From NEW or LOWP it is not in the queue
    // and has to be pushed.
    if (eState != LOWP_TEMP_STATE_LOWP_WORKLIST)
        psMap->sWorkList.push_back(uTemp);
    eState = LOWP_TEMP_STATE_FULL_WORKLIST;
}

/* The single destination of an IMOVC the pass looks at. */
const ARG *MovcDest(COMPILER_STATE *psState, const INST *psMovc)
{
    QLU_ASSERT(psState, psMovc->uDestCount == 1);
    return &psMovc->asDest[0];
}

/* Whether the use accepts a half, queueing the IMOVC results it flows into. */
bool UseAcceptsLowp(COMPILER_STATE *psState, LOWP_TEMP_MAP *psMap, const USEDEF *psUse)
{
    // The chain also holds the definition, which reads nothing and so cannot object. Any entry
    // that is neither a definition nor a plain source counts as needing full precision.
    if (UseDefIsDef(psUse))
        return true;
    if (psUse->eType != USE_TYPE_SRC)
        return false;
    INST *psUser = UseDefGetInst(psUse);
    const bool bLowp = GetBit(psUser->auFlag, INST_LOWP);
    // Source 1 of this opcode takes a half whatever the flag says; its other sources need
    // INST_LOWP like those of any other instruction.
    if (psUser->eOpcode == IPCKF16F32)
        return psUse->uLocation == 1 || bLowp;
    if (!bLowp)
        return false;
    // Whether a select accepts a half depends on its own readers, which may not have been examined
    // yet. The answer is yes for now, with the result queued; if that turns out full,
    // ProcessTempWorkList comes back through sources 2 and 3 and corrects it.
    if (psUser->eOpcode == IMOVC && (psUse->uLocation == 2 || psUse->uLocation == 3)) {
        const ARG *psDest = MovcDest(psState, psUser);
        return psDest->uType == QLU_REGTYPE_TEMP &&
               LowpTemp_AddCandidate(psState, psMap, psDest->uNumber);
    }
    return true;
}

// Runs until no state changes. Say r5 selects r1 or r2, r9 selects r5 or r6, both low precision,
// and a full-precision add reads r9. r5 is popped and becomes LOWP, then r9 fails on the add and
// is queued again. Popped as full, r9 marks r5 and r6, and r5 in turn marks r1 and r2. A temporary
// enters the queue at most twice, once as a candidate and once as full, so the loop ends.
void ProcessTempWorkList(COMPILER_STATE *psState, LOWP_TEMP_MAP *psMap)
{
    while (!psMap->sWorkList.empty()) {
        const uint32_t uTemp = psMap->sWorkList.front();
        psMap->sWorkList.pop_front();
        uint32_t &eState = TempState(psMap, uTemp);
        if (eState == LOWP_TEMP_STATE_FULL_WORKLIST) {
            eState = LOWP_TEMP_STATE_FULL;
            INST *psDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, uTemp, NULL);
            // Only a select hands the need on. Its sources are marked even if they were never
            // candidates, which does no harm because only the flags of collected candidates are
            // changed later.
            if (psDef != NULL && psDef->eOpcode == IMOVC) {
                for (uint32_t uArg = 2; uArg <= 3; uArg++) {
                    if (psDef->asArg[uArg].uType == QLU_REGTYPE_TEMP)
                        LowpTemp_MarkFull(psState, psMap, psDef->asArg[uArg].uNumber);
                }
            }
            continue;
        }
        QLU_ASSERT(psState, eState == LOWP_TEMP_STATE_LOWP_WORKLIST);
        // The state must leave LOWP_WORKLIST before the uses are walked. Otherwise
        // LowpTemp_MarkFull below would take the temporary for one still queued, skip the push,
        // and its sources would never be told.
        eState = LOWP_TEMP_STATE_LOWP;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp);
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL;
             UseDefIteratorNext(&sIter)) {
            if (!UseAcceptsLowp(psState, psMap, sIter.psCurrent)) {
                LowpTemp_MarkFull(psState, psMap, uTemp);
                break;
            }
        }
    }
}

/* ---------------------------------------------------------------------------------------- */
/* Low-precision uses. */

struct LOWP_USES_CONTEXT {
    LOWP_USES *psLowpUses;
    INST_WORK_LIST sWorkList;
};

// A copy into anything but a temporary does not count, so LowpUses_InstCallback treats it as an
// ordinary reader.
bool IsDataCopy(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst->eOpcode != IMOV && psInst->eOpcode != IPHI && psInst->eOpcode != IMOV_BIT)
        return false;
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    return psInst->asDest[0].uType == QLU_REGTYPE_TEMP;
}

// Clears the temporary's bit, then follows the old destination values: an instruction that keeps
// part of an old value passes the need on to the temporary holding it. The loop stops at the first
// bit already clear, so a circular chain ends too.
void LowpUses_MarkFullPrecision(COMPILER_STATE *psState, LOWP_USES_CONTEXT *psContext,
                                uint32_t uTemp)
{
    BIT_VECTOR_TREE *psLowpRegs = &psContext->psLowpUses->sLowpRegs;
    while (VectorGet(psState, psLowpRegs, uTemp) != 0) {
        BitVectorTree_SetBit(psState, psLowpRegs, uTemp, 0);
        uint32_t uDestIdx;
        INST *psDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, uTemp, &uDestIdx);
        if (psDef == NULL)
            return;
        // The copy's sources are marked later, when BuildLowpUses drains the list, which avoids
        // recursing through long runs of copies. INST_INWORKLIST keeps an instruction from being
        // linked twice.
        if (IsDataCopy(psState, psDef) && !GetBit(psDef->auFlag, INST_INWORKLIST))
            AppendToInstWorkList(psState, &psContext->sWorkList, psDef);
        const ARG *psOld = psDef->apsOldDest != NULL ? psDef->apsOldDest[uDestIdx] : NULL;
        if (psOld == NULL || psOld->uType != QLU_REGTYPE_TEMP)
            return;
        uTemp = psOld->uNumber;
    }
}

void MarkIfTemp(COMPILER_STATE *psState, LOWP_USES_CONTEXT *psContext, const ARG *psArg)
{
    if (psArg != NULL && psArg->uType == QLU_REGTYPE_TEMP)
        LowpUses_MarkFullPrecision(psState, psContext, psArg->uNumber);
}

// The excluded range includes both ends: 0 to 2 skips sources 0, 1 and 2. With LOWP_NO_EXCLUSION
// for both bounds, every source index is below the first bound, so all sources are marked.
void LowpUses_MarkInstSources(COMPILER_STATE *psState, LOWP_USES_CONTEXT *psContext,
                              const INST *psInst, uint32_t uFirstExcluded, uint32_t uLastExcluded)
{
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
        if (uArg < uFirstExcluded || uArg > uLastExcluded)
            MarkIfTemp(psState, psContext, &psInst->asArg[uArg]);
    }
    if (uLastExcluded == LOWP_NO_EXCLUSION)
        return;
    for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount; uDest++)
        MarkIfTemp(psState, psContext, psInst->apsOldDest[uDest]);
    MarkIfTemp(psState, psContext, &psInst->sPredSrc);
}

void LowpUses_InstCallback(COMPILER_STATE *psState, INST *psInst, void *pvContext)
{
    LOWP_USES_CONTEXT *psContext = static_cast<LOWP_USES_CONTEXT *>(pvContext);
    const uint32_t eType = g_psInstDesc[psInst->eOpcode].eType;
    // A copy needs full precision only if its result does, which is not known yet; it is queued
    // once its destination is marked.
    if (IsDataCopy(psState, psInst) || eType == QLU_INST_TYPE_PCKMASK)
        return;
    if (psInst->eOpcode == IPCK) {
        const PCKTO_PARAMS *psPck = psInst->u.psPckTo;
        if (psPck->eDestFormat == UF_PCK_FORMAT_F16F16 ||
            (psPck->eDestFormat == UF_PCK_FORMAT_U8888 && psPck->bScale))
            return;
    }
    // For samples the coordinate format decides, not INST_LOWP, so this branch returns before the
    // flag test below.
    if (eType == QLU_INST_TYPE_SMP) {
        if (psInst->u.psSmp->bF16Coords)
            LowpUses_MarkInstSources(psState, psContext, psInst, 0,
                                     GetSmpCoordinateCount(psState, psInst));
        else
            LowpUses_MarkInstSources(psState, psContext, psInst, LOWP_NO_EXCLUSION,
                                     LOWP_NO_EXCLUSION);
        return;
    }
    if (!GetBit(psInst->auFlag, INST_LOWP))
        LowpUses_MarkInstSources(psState, psContext, psInst, LOWP_NO_EXCLUSION, LOWP_NO_EXCLUSION);
}

} // namespace

// Works in three steps: find the producers, queue the results of the remaining low-precision
// selects, then settle them from their readers. It only ever clears INST_LOWP on an IMOVC and
// never sets it.
void MovcLowPrecision(COMPILER_STATE *psState)
{
    LOWP_PRODUCERS sProducers;
    for (uint32_t eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++) {
        const uint32_t eType = g_psInstDesc[eOpcode].eType;
        if (eOpcode == IFCOMPBOOL || eOpcode == IMOVC || IsFloatALUProducerOpcode(eOpcode) ||
            eType == QLU_INST_TYPE_SMP || eOpcode == IFITERATION || eOpcode == IFITERATIONP)
            ForEachInstWithOpcode(psState, eOpcode, SeedProducer, &sProducers);
    }

    /* A select between producers is a producer too; the list grows as it is walked. */
    for (size_t uNext = 0; uNext < sProducers.apsList.size(); uNext++) {
        // The list is read by index because AddProducer may move its storage during the walk. A
        // select whose other source is not a producer yet is skipped here and tried again when
        // that source's definition has its turn.
        INST *psProducer = sProducers.apsList[uNext];
        for (uint32_t uDest = 0; uDest < psProducer->uDestCount; uDest++) {
            const ARG *psDest = &psProducer->asDest[uDest];
            if (psDest->uType != QLU_REGTYPE_TEMP)
                continue;
            USEDEF_ITERATOR sIter;
            for (RegUseDefIterator_Init(psState, psDest, &sIter); sIter.psCurrent != NULL;
                 UseDefIteratorNext(&sIter)) {
                const USEDEF *psUse = sIter.psCurrent;
                if (psUse->eType != USE_TYPE_SRC ||
                    (psUse->uLocation != 2 && psUse->uLocation != 3))
                    continue;
                INST *psUser = UseDefGetInst(psUse);
                if (psUser->eOpcode == IMOVC && !IsProducer(psState, &sProducers, psUser) &&
                    IsMovcLowpSelectable(psState, &sProducers, psUser->asArg))
                    AddProducer(psState, &sProducers, psUser);
            }
        }
    }

    LOWP_TEMP_MAP sMap;
    std::vector<INST *> apsCandidates;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IMOVC, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psMovc = OpcodeInstIterator_Current(&sIter);
        if (!GetBit(psMovc->auFlag, INST_LOWP) || IsProducer(psState, &sProducers, psMovc))
            continue;
        const ARG *psDest = MovcDest(psState, psMovc);
        if (psDest->uType != QLU_REGTYPE_TEMP) {
            // Without a temporary as destination there is no use chain to follow here, so full
            // precision is assumed at once.
            SetBit(psMovc->auFlag, INST_LOWP, false);
            continue;
        }
        LowpTemp_AddCandidate(psState, &sMap, psDest->uNumber);
        apsCandidates.push_back(psMovc);
    }
    OpcodeInstIterator_Finalise(&sIter);

    ProcessTempWorkList(psState, &sMap);

    for (INST *psMovc : apsCandidates) {
        QLU_ASSERT(psState, psMovc->eOpcode == IMOVC);
        const ARG *psDest = MovcDest(psState, psMovc);
        QLU_ASSERT(psState, psDest->uType == QLU_REGTYPE_TEMP);
        auto sFound = sMap.sStates.find(psDest->uNumber);
        QLU_ASSERT(psState, sFound != sMap.sStates.end());
        // With the queue empty, each candidate's result is either LOWP or FULL, which the
        // assertion below relies on.
        if (sFound->second == LOWP_TEMP_STATE_FULL)
            SetBit(psMovc->auFlag, INST_LOWP, false);
        else
            QLU_ASSERT(psState, sFound->second == LOWP_TEMP_STATE_LOWP);
    }
}

// The caller owns the result and gives it back through FreeLowpUses. Every temporary starts as
// having low-precision uses only, and bits are only cleared from then on.
LOWP_USES *BuildLowpUses(COMPILER_STATE *psState)
{
    LOWP_USES *psLowpUses = static_cast<LOWP_USES *>(PoolAlloc(psState, sizeof(LOWP_USES)));
    psLowpUses->uNumRegisters = psState->uNumRegisters;
    BitVectorTree_Init(&psLowpUses->sLowpRegs, LOWP_SET_LEAF_BITS, 1);

    // Work list links and INST_INWORKLIST are stored in the instructions themselves, so two such
    // lists must not be in use at once; this flag guards against it.
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    LOWP_USES_CONTEXT sContext = {psLowpUses, {NULL, NULL}};

    /* What the program hands out must be exact. */
    ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *psFixedReg) {
        if (psFixedReg->uVRegType != QLU_REGTYPE_TEMP)
            return;
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
            LowpUses_MarkFullPrecision(psState, &sContext, psFixedReg->auVRegNum[uReg]);
    });
    ForEachInstInProgram(psState, LowpUses_InstCallback, &sContext);

    // For r2 copied from r1 with a full-precision reader of r2, that reader cleared r2 and queued
    // the copy; here r1 is cleared, and if another copy defines r1, it joins the list.
    while (sContext.sWorkList.psHead != NULL) {
        INST *psCopy = sContext.sWorkList.psHead;
        IntrusiveListRemove(sContext.sWorkList.psHead, sContext.sWorkList.psTail, psCopy,
                            &INST::sWorkListLink);
        QLU_ASSERT(psState, GetBit(psCopy->auFlag, INST_INWORKLIST));
        SetBit(psCopy->auFlag, INST_INWORKLIST, false);
        QLU_ASSERT(psState, IsDataCopy(psState, psCopy));
        QLU_ASSERT(psState,
                   VectorGet(psState, &psLowpUses->sLowpRegs, psCopy->asDest[0].uNumber) == 0);
        LowpUses_MarkInstSources(psState, &sContext, psCopy, LOWP_NO_EXCLUSION, LOWP_NO_EXCLUSION);
    }

    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) != 0);
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    return psLowpUses;
}

void FreeLowpUses(COMPILER_STATE *psState, LOWP_USES *psLowpUses)
{
    if (psLowpUses == NULL)
        return;
    // The tree's storage has to go before the record that contains it. PoolFree is given the
    // address of the local parameter, so the caller's own pointer is left unchanged and must not
    // be used again.
    BitVectorTree_Clear(psState, &psLowpUses->sLowpRegs);
    PoolFree(psState, reinterpret_cast<void **>(&psLowpUses), sizeof(LOWP_USES));
}

bool LowpUses_IsLowpReg(COMPILER_STATE *psState, const LOWP_USES *psLowpUses, const ARG *psArg)
{
    // The range check makes a temporary numbered at or above the register count taken at build
    // time answer false, as nothing was recorded about its readers.
    return psArg->uType == QLU_REGTYPE_TEMP && psArg->uNumber < psLowpUses->uNumRegisters &&
           VectorGet(psState, const_cast<BIT_VECTOR_TREE *>(&psLowpUses->sLowpRegs),
                     psArg->uNumber) != 0;
}

// Deletes an instruction without side effects once all its destinations are unused; one with no
// destinations qualifies as well. The instruction is freed here, so the walk that calls this must
// not touch it afterwards.
void RemoveDeadInstCallback(COMPILER_STATE *psState, INST *psInst, void *pvUnused)
{
    (void)pvUnused;
    if (InstHasSideEffects(psInst))
        return;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            return;
    }
    RemoveAndFreeInst(psState, psInst);
}
