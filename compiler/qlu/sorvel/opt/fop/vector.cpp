/*
 * The float-operation vectoriser. Two F16 selects of one block (IFOP predicate selects writing
 * one half each) become one select of whole registers when every source of the two can be read
 * as one register holding both halves: the two halves of one register, the packed result of an
 * earlier pair, or two immediates folded into one. A pair grows into a vector through the
 * readers of its results; the largest vector found from each starting select is rewritten.
 *
 * A select that keeps another one's result as the other half of its own (its mask source)
 * pairs with that select first: the two become one select writing the whole register.
 *
 * Two values the selects read, each computed into the low half of a register of its own, are
 * packed into one register where they are made: a later F16 write keeps the earlier value as its
 * other half, two single F16 iterations become one iteration of both coefficient sets, and two
 * PHIs become one PHI of both halves whose arguments are packed as a pair's sources are.
 *
 * Only rewrites whose every step is exact are made: a select pair whose sources carry a
 * modifier, that writes a predicate or a partial result (an old value, or a mask source other
 * than its partner's result), or that would need a result to move from the high to the low
 * half, is left as it is. Merging is optional, so a refused pair costs nothing but the missed
 * packing.
 */
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "dgraph.h"
#include "frontend/icvt.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "opt/f16replace.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/fop/f16pack.h"
#include "opt/fop/vecregs.h"
#include "opt/fopvec.h"
#include "opt/liveset.h"
#include "opt/optpasses.h"
#include "opt/packsimp.h"
#include "opt/pass_services.h"
#include "opt/regpack.h"
#include "pool.h"
#include "usedef.h"

namespace {

/* A partner lies at most this many instructions after the select it pairs with. */
const uint32_t VECTORISE_PARTNER_WINDOW = 50;
/* A vector stops growing at this many pairs: its search and its rewriting cost grows with the
 * square of its size where its pairs depend on one another. */
const size_t VECTORISE_MAX_PAIRS = 64;

const uint32_t F16_LOW_HALF_BYTES = 0x3u;
const uint32_t F16_HIGH_HALF_BYTES = 0xCu;
const uint32_t ALL_BYTES = 0xFu;

/* The merged source slots of a select pair: ALU sources 0 and 2 (source 1 plays no part in a
 * select) and the old value of the result. */
const uint32_t MERGE_SOURCE_FOP_OLDDEST = 3;
const uint32_t MERGE_SLOT_COUNT = 4;
const uint32_t MERGE_SELECT_SLOTS_NEEDED = 3;
const uint32_t s_auSelectSlots[] = {0, 2, MERGE_SOURCE_FOP_OLDDEST};

enum COMBINE_MODE {
    COMBINE_MODE_IMMEDIATE = 0,
    COMBINE_MODE_SAME_REGISTER = 1,
    COMBINE_MODE_SHARED_REGISTER = 2,
    /* Two definitions, the later of which comes to keep the earlier's value as the other half
     * of its own: the low half's definition comes first, or the high half's. */
    COMBINE_MODE_MASK_E0_FIRST = 3,
    COMBINE_MODE_MASK_E1_FIRST = 4,
    COMBINE_MODE_UNUSED = 5,
    /* Two PHI results, which a pair of the two PHIs packs. */
    COMBINE_MODE_MERGE_PHI = 6,
};

/* One instruction's contribution to one merged source. */
struct MERGE_ELEMENT {
    ARG sArg;
    uint32_t eFmt;
    SOURCE_MODIFIER sMod;
    uint32_t uElement;
    bool bLowPrecision;
    bool bUsed;
    /* What defines a temporary's value, when an instruction does. */
    INST *psDefInst;
    uint32_t uDestIdx;
};

struct MERGE_SOURCE {
    bool bFilled;
    MERGE_ELEMENT sE0; /* the low half */
    MERGE_ELEMENT sE1; /* the high half */
    uint32_t eCombineMode;
};

struct MERGE {
    /* A select pair's four slots, or one slot per argument of a PHI pair (uNumSrcs of them; a
     * PHI of more arguments is not paired). Unfilled slots are never read. */
    MERGE_SOURCE asSrcs[MERGE_SLOT_COUNT];
    uint32_t uNumSrcs;
    bool bPhi;
    uint32_t uNumMerged;
    uint32_t uFirstInst_Element; /* the half the first instruction's value takes */
    bool bUseful;
    ARG sFirstDest;
    ARG sSecondDest;
    /* Shared registers this merge reserved in its vector's reservation. */
    uint32_t uSharedReserved;
};

struct VECTOR_PAIR {
    INST *psFirstInst;
    INST *psSecondInst;
    MERGE sMerge;
    /* The second instruction keeps the first one's result as the other half of its own. */
    bool bMaskChain;
    /* Two PHIs whose results a select pair packs: one PHI comes to give both halves. */
    bool bPhiPair;
    bool bMerged;
};

struct VECTOR {
    /* A merge may add a pair of PHIs while its own pair is being merged: a deque keeps the pairs
     * where they are. */
    std::deque<VECTOR_PAIR> asPairs;
    std::unordered_set<const INST *> sMembers; /* the instructions of the pairs */
    SHADD_SET sSHAdd = {0, 0};                 /* shared registers its packs will need */
};

/* Two values of the secondary program packed into the halves of one shared register: each
 * value's register, format and element, the low half's first. */
typedef std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>
    SHARED_PACK_KEY;

/* PHIs whose arguments changed, each once (marked with INST_LOCAL0), to be merged with equal
 * PHIs of their block. */
struct PHI_WORK_LIST {
    std::vector<INST *> apsPhis;
};

/* What lives for the whole vectoriser. */
struct VECTORISE_SHARED {
    VEC_REGS sVecRegs;
    PHI_WORK_LIST sPhis;
    std::map<SHARED_PACK_KEY, ARG> sSharedPacks;
};

struct VECTOR_CTX {
    COMPILER_STATE *psState;
    CODEBLOCK *psVecBlock;
    DEP_STATE *psDepState;
    VEC_REGS *psVecRegs;
    PHI_WORK_LIST *psPhis;
    std::map<SHARED_PACK_KEY, ARG> *psSharedPacks;
    QLU_LIST asCandidates[FOP_CANDIDATE_LIST_COUNT];
    std::vector<INST *> apsRemoved;
};

bool IsMaskMode(uint32_t eMode)
{
    return eMode == COMBINE_MODE_MASK_E0_FIRST || eMode == COMBINE_MODE_MASK_E1_FIRST;
}

/* The definitions of a source merged in a mask mode, the one that comes first first. */
void GetMaskModeDefs(const MERGE_SOURCE *psSrc, INST **ppsFirst, INST **ppsLater)
{
    const bool bE0First = psSrc->eCombineMode == COMBINE_MODE_MASK_E0_FIRST;
    *ppsFirst = bE0First ? psSrc->sE0.psDefInst : psSrc->sE1.psDefInst;
    *ppsLater = bE0First ? psSrc->sE1.psDefInst : psSrc->sE0.psDefInst;
}

bool IsConstantArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE || psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT;
}

const ARG *OldDestOf(const INST *psInst)
{
    return psInst->apsOldDest != NULL ? psInst->apsOldDest[FOP_DST0_DEST_IDX] : NULL;
}

bool IsUnusedDest(const INST *psInst, uint32_t uDest)
{
    return uDest >= psInst->uDestCount || psInst->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST;
}

uint32_t HalfBytes(uint32_t uElement)
{
    return uElement == F16_ELEMENT_HIGH ? F16_HIGH_HALF_BYTES : F16_LOW_HALF_BYTES;
}

/* ---- The dependency graph ---- */

bool IsInGraph(const VECTOR_CTX *psCtx, const INST *psInst)
{
    return psInst->psBlock == psCtx->psVecBlock &&
           psInst->uId < psCtx->psDepState->uBlockInstructionCount &&
           DGraph_InstAt(psCtx->psDepState, psInst->uId) == psInst;
}

bool Depends(const VECTOR_CTX *psCtx, uint32_t uFrom, uint32_t uTo)
{
    return uFrom != uTo && DGraph_IsDependent(psCtx->psDepState, uFrom, uTo);
}

/* Whether a path from uFrom to uTo passes through pairs of the vector joined into one
 * instruction each. The pairs uFrom reaches are found by a walk over the pairs, asking the
 * closure; a vector holds few pairs. */
bool IsPathThroughPairs(const VECTOR_CTX *psCtx, const VECTOR *psVector, uint32_t uFrom,
                        uint32_t uTo)
{
    /* Two definitions merged in a mask mode come to be ordered, one after the other: taken as
     * joined too, which only refuses more. */
    std::vector<std::pair<uint32_t, uint32_t>> asUnits;
    for (const VECTOR_PAIR &sPair : psVector->asPairs) {
        if (IsInGraph(psCtx, sPair.psFirstInst) && IsInGraph(psCtx, sPair.psSecondInst))
            asUnits.emplace_back(sPair.psFirstInst->uId, sPair.psSecondInst->uId);
        for (const MERGE_SOURCE &sSrc : sPair.sMerge.asSrcs) {
            INST *psFirst, *psLater;
            if (!sSrc.bFilled || !IsMaskMode(sSrc.eCombineMode))
                continue;
            GetMaskModeDefs(&sSrc, &psFirst, &psLater);
            if (IsInGraph(psCtx, psFirst) && IsInGraph(psCtx, psLater))
                asUnits.emplace_back(psFirst->uId, psLater->uId);
        }
    }
    const size_t uPairs = asUnits.size();
    auto Ids = [&](size_t uPair, uint32_t *puA, uint32_t *puB) {
        *puA = asUnits[uPair].first;
        *puB = asUnits[uPair].second;
    };
    std::vector<bool> abReached(uPairs, false);
    std::vector<size_t> auStack;
    for (size_t uPair = 0; uPair < uPairs; uPair++) {
        uint32_t uA, uB;
        Ids(uPair, &uA, &uB);
        if (uFrom == uA || uFrom == uB || Depends(psCtx, uFrom, uA) || Depends(psCtx, uFrom, uB)) {
            abReached[uPair] = true;
            auStack.push_back(uPair);
        }
    }
    while (!auStack.empty()) {
        const size_t uPair = auStack.back();
        auStack.pop_back();
        uint32_t uA, uB;
        Ids(uPair, &uA, &uB);
        if (uTo == uA || uTo == uB || Depends(psCtx, uA, uTo) || Depends(psCtx, uB, uTo))
            return true;
        for (size_t uNext = 0; uNext < uPairs; uNext++) {
            if (abReached[uNext])
                continue;
            uint32_t uC, uD;
            Ids(uNext, &uC, &uD);
            if (Depends(psCtx, uA, uC) || Depends(psCtx, uA, uD) || Depends(psCtx, uB, uC) ||
                Depends(psCtx, uB, uD)) {
                abReached[uNext] = true;
                auStack.push_back(uNext);
            }
        }
    }
    return false;
}

/* Whether joining the pairs of the vector (each pair becomes one instruction) puts uTo after
 * uFrom: a path in the graph, or one that passes through joined pairs. */
bool IsIndirectPath(const VECTOR_CTX *psCtx, const VECTOR *psVector, uint32_t uFrom, uint32_t uTo)
{
    return Depends(psCtx, uFrom, uTo) || IsPathThroughPairs(psCtx, psVector, uFrom, uTo);
}

VECTOR_PAIR *AddPair(const VECTOR_CTX *psCtx, VECTOR *psVector, INST *psFirst, INST *psSecond)
{
    QLU_ASSERT(psCtx->psState, psFirst->psBlock == psSecond->psBlock);
    VECTOR_PAIR sPair{};
    sPair.psFirstInst = psFirst;
    sPair.psSecondInst = psSecond;
    psVector->asPairs.push_back(std::move(sPair));
    psVector->sMembers.insert(psFirst);
    psVector->sMembers.insert(psSecond);
    return &psVector->asPairs.back();
}

/* Takes the last pair out again, with the shared registers it reserved. */
void RemoveLastPair(VECTOR *psVector)
{
    const VECTOR_PAIR &sLast = psVector->asPairs.back();
    psVector->sSHAdd.uNewSHCount -= sLast.sMerge.uSharedReserved;
    psVector->sSHAdd.uNewCCResultCount -= sLast.sMerge.uSharedReserved;
    psVector->sMembers.erase(sLast.psFirstInst);
    psVector->sMembers.erase(sLast.psSecondInst);
    psVector->asPairs.pop_back();
}

/* ---- Vector register groups as the vector sees them ---- */

/* The half the vector's pairs already give psArg's group; -1 when none. */
int32_t GetArgForcedElement(const VECTOR_CTX *psCtx, const VECTOR *psVector, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return -1;
    for (const VECTOR_PAIR &sPair : psVector->asPairs) {
        const uint32_t uFirst = sPair.sMerge.uFirstInst_Element;
        if (IsSameVectorGroup(psCtx->psState, psCtx->psVecRegs, &sPair.sMerge.sFirstDest, psArg))
            return (int32_t)uFirst;
        if (IsSameVectorGroup(psCtx->psState, psCtx->psVecRegs, &sPair.sMerge.sSecondDest, psArg))
            return (int32_t)(1 - uFirst);
        /* The two values a mask mode packs stay in the halves it gives them. */
        for (const MERGE_SOURCE &sSrc : sPair.sMerge.asSrcs) {
            if (!sSrc.bFilled || !IsMaskMode(sSrc.eCombineMode))
                continue;
            if (IsSameVectorGroup(psCtx->psState, psCtx->psVecRegs, &sSrc.sE0.sArg, psArg))
                return F16_ELEMENT_LOW;
            if (IsSameVectorGroup(psCtx->psState, psCtx->psVecRegs, &sSrc.sE1.sArg, psArg))
                return F16_ELEMENT_HIGH;
        }
    }
    return -1;
}

/* Whether moving psArg's group to the high half only meets forms the move knows: every
 * member defined in its low half by an IFOP or a PHI, and read by element-selecting sources
 * of the low half. */
bool GroupCanMoveHigh(const VECTOR_CTX *psCtx, const ARG *psArg)
{
    COMPILER_STATE *psState = psCtx->psState;
    const VEC_REGS *psVecRegs = psCtx->psVecRegs;
    if (psArg->uType != QLU_REGTYPE_TEMP || !CanChangeElement(psVecRegs, psArg->uNumber))
        return false;
    const VEC_REG *psHead = psVecRegs->asRegisters[psArg->uNumber].psHead;
    std::vector<uint32_t> auMembers{(uint32_t)(psHead - psVecRegs->asRegisters)};
    for (QLU_LIST_ENTRY *psEntry = psHead->sMembers.psHead; psEntry != NULL;
         psEntry = psEntry->psNext)
        auMembers.push_back(
            (uint32_t)(QLU_CONTAINER_OF(psEntry, VEC_REG, sMemberEntry) - psVecRegs->asRegisters));
    for (uint32_t uTemp : auMembers) {
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp), &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            const USEDEF *psUse = sIter.psCurrent;
            const INST *psInst = psUse->u.psInst;
            if (psUse->eType == USE_TYPE_SRC) {
                if (psInst->eOpcode == IPHI)
                    continue;
                if (psInst->eOpcode != IFOP || psUse->uLocation >= FOP_ALU_SOURCE_COUNT ||
                    psInst->u.psFOP->asSrcMod[psUse->uLocation].uElement != F16_ELEMENT_LOW)
                    return false;
            } else if (psUse->eType == DEF_TYPE_INST) {
                if (psUse->uLocation != 0)
                    return false;
                if (psInst->eOpcode == IFOP) {
                    if (psInst->u.psFOP->uDestElement != F16_ELEMENT_LOW)
                        return false;
                } else if (psInst->eOpcode == IPHI) {
                    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
                        const uint32_t eType = psInst->asArg[uArg].uType;
                        if (!IsConstantArg(&psInst->asArg[uArg]) && eType != QLU_REGTYPE_TEMP &&
                            eType != QLU_REGTYPE_UNINITIALIZED)
                            return false;
                    }
                } else {
                    return false;
                }
                const ARG *psOld = psInst->apsOldDest != NULL ? psInst->apsOldDest[0] : NULL;
                if (psOld != NULL && psOld->uType != QLU_REGTYPE_TEMP && !IsConstantArg(psOld))
                    return false;
            } else if (psUse->eType != USE_TYPE_OLDDEST) {
                return false;
            }
        }
    }
    return true;
}

/* Recorded elements of the group just moved high read the high half. */
void MarkPendingSourcesHigh(const VECTOR_CTX *psCtx, const ARG *psArg, VECTOR *psVector)
{
    for (VECTOR_PAIR &sPair : psVector->asPairs)
        for (MERGE_SOURCE &sSrc : sPair.sMerge.asSrcs) {
            if (!sSrc.bFilled)
                continue;
            for (MERGE_ELEMENT *psElem : {&sSrc.sE0, &sSrc.sE1})
                if (psElem->sArg.uType == QLU_REGTYPE_TEMP &&
                    IsSameVectorGroup(psCtx->psState, psCtx->psVecRegs, &psElem->sArg, psArg))
                    psElem->uElement = F16_ELEMENT_HIGH;
        }
}

/* ---- Merging the sources of a pair ---- */

bool IsInVector(const VECTOR *psVector, const INST *psInst);

void InitSourceElement(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, MERGE_ELEMENT *psElem)
{
    std::memset(psElem, 0, sizeof(*psElem));
    psElem->bLowPrecision = GetBit(psInst->auFlag, INST_LOWP);
    if (uSrc == MERGE_SOURCE_FOP_OLDDEST) {
        /* Pairs are only formed from selects without an old value (see AreSelectsCompatible). */
        InitArg(&psElem->sArg);
        psElem->sArg.uType = QLU_REGTYPE_UNUSEDSOURCE;
        psElem->eFmt = FLOAT_FMT_F16;
        psElem->uElement = psInst->u.psFOP->uDestElement;
        return;
    }
    const FOP_SOURCE *psSrc = &psInst->u.psFOP->asSrcMod[uSrc];
    psElem->sArg = psInst->asArg[uSrc];
    psElem->eFmt = psSrc->sMod.eFmt;
    psElem->sMod = psSrc->sMod.sMod;
    psElem->uElement = psSrc->uElement;
    if (psElem->sArg.uType == QLU_REGTYPE_TEMP)
        psElem->psDefInst = GetArgDefInst(psState, &psElem->sArg, &psElem->uDestIdx);
}

bool HasModifier(const MERGE_ELEMENT *psElem)
{
    return IsSourceModifierUsed(&psElem->sMod);
}

/* The half an immediate element gives its select: the value it reads, modifiers applied, as F16.
 * Only exact halves qualify, unless the select may compute at half precision. */
bool GetF16ImmediateHalf(COMPILER_STATE *psState, const MERGE_ELEMENT *psElem, uint32_t *puHalf)
{
    uint32_t uValue;
    if (!IsImmediateSrc(psState, &psElem->sArg, &uValue))
        return false;
    uint32_t uBits = uValue;
    if (psElem->eFmt == FLOAT_FMT_F16) {
        if (psElem->uElement > F16_ELEMENT_HIGH)
            return false;
        const uint32_t uHalf = (uValue >> (16 * psElem->uElement)) & 0xFFFFu;
        if (!HasModifier(psElem)) {
            *puHalf = uHalf;
            return true;
        }
        uBits = HalfBitsToFloatBits(uHalf);
    } else if (psElem->eFmt != FLOAT_FMT_F32) {
        return false; /* an immediate read as bytes: not merged */
    }
    if (HasModifier(psElem)) {
        float fValue;
        std::memcpy(&fValue, &uBits, sizeof(fValue));
        fValue = ApplyFloatSourceModifiers(&psElem->sMod, fValue);
        std::memcpy(&uBits, &fValue, sizeof(uBits));
    }
    *puHalf = ConvertF32ToF16Bits(uBits);
    return psElem->bLowPrecision || HalfBitsToFloatBits(*puHalf) == uBits;
}

/* The slot of a select pair's old value (a PHI pair's slots are all arguments). */
bool IsOldDestSlot(const MERGE *psMerge, uint32_t uSlot)
{
    return !psMerge->bPhi && uSlot == MERGE_SOURCE_FOP_OLDDEST;
}

/* Places the two elements in the slot, E0 being the low half. */
void MergeAddSource(COMPILER_STATE *psState, MERGE *psMerge, uint32_t uSlot,
                    const MERGE_ELEMENT &sE0, const MERGE_ELEMENT &sE1, uint32_t eMode)
{
    MERGE_SOURCE *psSrc = &psMerge->asSrcs[uSlot];
    QLU_ASSERT(psState, !psSrc->bFilled && (eMode == COMBINE_MODE_IMMEDIATE || !HasModifier(&sE1)));
    psSrc->bFilled = true;
    psSrc->sE0 = sE0;
    psSrc->sE1 = sE1;
    psSrc->eCombineMode = eMode;
    if (!IsOldDestSlot(psMerge, uSlot) && eMode != COMBINE_MODE_UNUSED)
        psMerge->bUseful = true;
    psMerge->uNumMerged++;
}

typedef bool (*PFN_COMBINER)(const VECTOR_CTX *psCtx, VECTOR *psVector, MERGE *psMerge,
                             uint32_t uSlot, MERGE_ELEMENT *psFirst, MERGE_ELEMENT *psSecond);

/* The low and the high half of one register. (Its group never moves: a group moves only when
 * all its reads are of the low half.) */
bool CombineSameRegisterHalves(const VECTOR_CTX *psCtx, VECTOR *, MERGE *psMerge, uint32_t uSlot,
                               MERGE_ELEMENT *psFirst, MERGE_ELEMENT *psSecond)
{
    if (psFirst->eFmt != FLOAT_FMT_F16 || psSecond->eFmt != FLOAT_FMT_F16 || HasModifier(psFirst) ||
        HasModifier(psSecond) || !EqualArgs(&psFirst->sArg, &psSecond->sArg) ||
        psFirst->uElement == psSecond->uElement || psFirst->uElement > F16_ELEMENT_HIGH ||
        psSecond->uElement > F16_ELEMENT_HIGH)
        return false;
    if (psFirst->uElement != psMerge->uFirstInst_Element)
        return false;
    const bool bFirstLow = psFirst->uElement == F16_ELEMENT_LOW;
    MergeAddSource(psCtx->psState, psMerge, uSlot, bFirstLow ? *psFirst : *psSecond,
                   bFirstLow ? *psSecond : *psFirst, COMBINE_MODE_SAME_REGISTER);
    return true;
}

/* The two results of an earlier pair of the vector, which that pair packs into one register. */
bool CombineExistingPairResult(const VECTOR_CTX *psCtx, VECTOR *psVector, MERGE *psMerge,
                               uint32_t uSlot, MERGE_ELEMENT *psFirst, MERGE_ELEMENT *psSecond)
{
    if (psFirst->eFmt != FLOAT_FMT_F16 || psSecond->eFmt != FLOAT_FMT_F16 ||
        psFirst->sArg.uType != QLU_REGTYPE_TEMP || psSecond->sArg.uType != QLU_REGTYPE_TEMP)
        return false;
    for (const VECTOR_PAIR &sPair : psVector->asPairs) {
        const MERGE *psEarlier = &sPair.sMerge;
        uint32_t uElement;
        if (EqualArgs(&psEarlier->sFirstDest, &psFirst->sArg) &&
            EqualArgs(&psEarlier->sSecondDest, &psSecond->sArg))
            uElement = psEarlier->uFirstInst_Element;
        else if (EqualArgs(&psEarlier->sFirstDest, &psSecond->sArg) &&
                 EqualArgs(&psEarlier->sSecondDest, &psFirst->sArg))
            uElement = 1 - psEarlier->uFirstInst_Element;
        else
            continue;
        if (uElement != psMerge->uFirstInst_Element)
            return false;
        const bool bFirstLow = uElement == F16_ELEMENT_LOW;
        MergeAddSource(psCtx->psState, psMerge, uSlot, bFirstLow ? *psFirst : *psSecond,
                       bFirstLow ? *psSecond : *psFirst, COMBINE_MODE_SAME_REGISTER);
        return true;
    }
    return false;
}

/* Two old values that neither instruction has. */
bool CombineUnusedSources(const VECTOR_CTX *psCtx, VECTOR *, MERGE *psMerge, uint32_t uSlot,
                          MERGE_ELEMENT *psFirst, MERGE_ELEMENT *psSecond)
{
    if (!IsOldDestSlot(psMerge, uSlot) || psFirst->sArg.uType != QLU_REGTYPE_UNUSEDSOURCE ||
        psSecond->sArg.uType != QLU_REGTYPE_UNUSEDSOURCE)
        return false;
    MergeAddSource(psCtx->psState, psMerge, uSlot, *psFirst, *psSecond, COMBINE_MODE_UNUSED);
    return true;
}

bool CombineImmediateSources(const VECTOR_CTX *psCtx, VECTOR *, MERGE *psMerge, uint32_t uSlot,
                             MERGE_ELEMENT *psFirst, MERGE_ELEMENT *psSecond)
{
    uint32_t uHalf;
    if (!GetF16ImmediateHalf(psCtx->psState, psFirst, &uHalf) ||
        !GetF16ImmediateHalf(psCtx->psState, psSecond, &uHalf))
        return false;
    const bool bFirstLow = psMerge->uFirstInst_Element == F16_ELEMENT_LOW;
    MergeAddSource(psCtx->psState, psMerge, uSlot, bFirstLow ? *psFirst : *psSecond,
                   bFirstLow ? *psSecond : *psFirst, COMBINE_MODE_IMMEDIATE);
    return true;
}

/* Where the secondary program can pack two of its values: before its entry block's first
 * instruction when both are loaded for it, else after the later of their definitions in that
 * block. False when a value is computed anywhere else. */
bool FindSharedPackPoint(COMPILER_STATE *psState, const MERGE_ELEMENT *psA,
                         const MERGE_ELEMENT *psB, CODEBLOCK **ppsBlock, INST **ppsBefore)
{
    FUNC *psSecondary = psState->psSecAttrProg;
    if (psSecondary == NULL || psSecondary->sCfg.psEntry == NULL)
        return false;
    CODEBLOCK *psEntry = psSecondary->sCfg.psEntry;
    INST *psLatest = NULL;
    for (const MERGE_ELEMENT *psElem : {psA, psB}) {
        if (psElem->sArg.uType != QLU_REGTYPE_TEMP)
            return false;
        const USEDEF *psDef =
            UseDefChainDefinition(UseDefGetChain(psState, QLU_REGTYPE_TEMP, psElem->sArg.uNumber));
        if (psDef == NULL)
            return false;
        if (psDef->eType == DEF_TYPE_FIXEDREG) {
            if (psDef->u.psFixedReg->eProgram != PROGRAM_SECONDARY)
                return false;
            continue;
        }
        if (psDef->eType != DEF_TYPE_INST || psDef->u.psInst->psBlock != psEntry)
            return false;
        if (psLatest == NULL || InstDominates(psState, psLatest, psDef->u.psInst))
            psLatest = psDef->u.psInst;
    }
    *ppsBlock = psEntry;
    *ppsBefore = psLatest != NULL ? GetNextInst(psLatest) : GetFirstInst(psEntry);
    return true;
}

SHARED_PACK_KEY SharedPackKey(const MERGE_ELEMENT *psLow, const MERGE_ELEMENT *psHigh)
{
    return SHARED_PACK_KEY(psLow->sArg.uType, psLow->sArg.uNumber, psHigh->sArg.uType,
                           psHigh->sArg.uNumber, psLow->eFmt, psHigh->eFmt, psLow->uElement,
                           psHigh->uElement);
}

/* A value of the secondary program that a half can hold: an F16 half, or an F32 value where the
 * select may compute at half precision. */
bool IsSecondaryProgramCandidate(COMPILER_STATE *psState, const MERGE_ELEMENT *psElem)
{
    return IsSecondaryProgramArg(psState, &psElem->sArg) &&
           (psElem->eFmt == FLOAT_FMT_F16 ||
            (psElem->eFmt == FLOAT_FMT_F32 && psElem->bLowPrecision));
}

/* Two values of the secondary program, packed there into a new shared register that the select
 * reads whole. A pack made for an earlier pair serves again; a new one must fit in the shared
 * registers left. */
bool CombineIntoSharedRegister(const VECTOR_CTX *psCtx, VECTOR *psVector, MERGE *psMerge,
                               uint32_t uSlot, MERGE_ELEMENT *psFirst, MERGE_ELEMENT *psSecond)
{
    COMPILER_STATE *psState = psCtx->psState;
    if ((psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0 ||
        GetBlockFunc(psState, psCtx->psVecBlock) == psState->psSecAttrProg ||
        !IsSecondaryProgramCandidate(psState, psFirst) ||
        !IsSecondaryProgramCandidate(psState, psSecond) || HasModifier(psFirst) ||
        HasModifier(psSecond) ||
        (psFirst->eFmt == FLOAT_FMT_F16 && psFirst->uElement > F16_ELEMENT_HIGH) ||
        (psSecond->eFmt == FLOAT_FMT_F16 && psSecond->uElement > F16_ELEMENT_HIGH))
        return false;
    CODEBLOCK *psBlock;
    INST *psBefore;
    if (!FindSharedPackPoint(psState, psFirst, psSecond, &psBlock, &psBefore))
        return false;
    const bool bFirstLow = psMerge->uFirstInst_Element == F16_ELEMENT_LOW;
    const MERGE_ELEMENT *psLow = bFirstLow ? psFirst : psSecond;
    const MERGE_ELEMENT *psHigh = bFirstLow ? psSecond : psFirst;
    if (psCtx->psSharedPacks->count(SharedPackKey(psLow, psHigh)) == 0) {
        if (!SHAdd_CanAdd(psState, &psVector->sSHAdd))
            return false;
        SHAdd_Add(psState, &psVector->sSHAdd);
        psMerge->uSharedReserved++;
    }
    MergeAddSource(psState, psMerge, uSlot, *psLow, *psHigh, COMBINE_MODE_SHARED_REGISTER);
    return true;
}

/* An F16 result that can come to keep another value as its other half: an unpredicated IFOP
 * writing only the low half of its register, keeping nothing yet, whose result no reader takes as
 * the half it keeps. */
bool DefAcceptsMask(COMPILER_STATE *psState, const INST *psDef, uint32_t uDestIdx)
{
    if (psDef->eOpcode != IFOP || uDestIdx != FOP_DST0_DEST_IDX || F16Replace_IsPredicated(psDef) ||
        OldDestOf(psDef) != NULL ||
        psDef->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE)
        return false;
    const FOP_PARAMS *psParams = psDef->u.psFOP;
    if (psParams->eDestFormat != FLOAT_FMT_F16 || psParams->uDestElement != F16_ELEMENT_LOW ||
        GetLiveBytesInDest(psState, psDef, FOP_DST0_DEST_IDX) != F16_LOW_HALF_BYTES)
        return false;
    const ARG *psDest = &psDef->asDest[FOP_DST0_DEST_IDX];
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psDest->uType, psDest->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType == USE_TYPE_OLDDEST)
            return false;
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        const uint32_t eType = F16Replace_InstType(psUse->u.psInst);
        if ((psUse->u.psInst->eOpcode == IFOP && psUse->uLocation == FOP_MASKDEST_SOURCE_IDX) ||
            ((eType == QLU_INST_TYPE_AF32 || eType == QLU_INST_TYPE_SINCOS) &&
             psUse->uLocation == 1))
            return false;
    }
    return true;
}

/* Whether every use of R that psInst dominates could read psInst's result instead: it reads
 * none of the bytes uBytes, is not a fixed-register, output or old-value use, and is no source
 * inside a range of registers read as one unit, which another register would break. The uses are
 * given when asked for. */
bool OldDestUsesAreSafe(COMPILER_STATE *psState, const ARG *psR, const INST *psInst,
                        uint32_t uBytes, std::vector<USEDEF *> *papsUses)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psR->uType, psR->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        const bool bInstUse =
            psUse->eType >= USE_TYPE_FIRSTINSTUSE && psUse->eType <= USE_TYPE_LASTINSTUSE;
        if (bInstUse && (psUse->u.psInst == psInst || psUse->u.psInst->psBlock == NULL))
            continue;
        if (!InstDominatesUse(psState, psUse, psInst))
            continue;
        if (psUse->eType != USE_TYPE_SRC ||
            SrcInRegisterGroup(psState, psUse->u.psInst, psUse->uLocation, 2) ||
            (GetLiveChansInArg(psState, psUse->u.psInst, psUse->uLocation) & uBytes) != 0)
            return false;
        if (papsUses != NULL)
            papsUses->push_back(psUse);
    }
    return true;
}

bool HasIndirectPathFromSuccessors(const VECTOR_CTX *psCtx, const INST *psFrom, const INST *psTo);

bool IsSelect(const INST *psInst)
{
    return psInst->eOpcode == IFOP && psInst->u.psFOP->eOp == FOP_OP_MOVC_PRED;
}

/* Whether an earlier merge of the vector reads the value of psArg as a half that the merge of
 * (psE0, psE1) would contradict, or a pair of the vector writes it. */
bool ConflictsWithVector(const VECTOR_CTX *psCtx, const VECTOR *psVector, const MERGE *psMerge,
                         const MERGE_ELEMENT *psE0, const MERGE_ELEMENT *psE1)
{
    COMPILER_STATE *psState = psCtx->psState;
    const int32_t iForced0 = GetArgForcedElement(psCtx, psVector, &psE0->sArg);
    const int32_t iForced1 = GetArgForcedElement(psCtx, psVector, &psE1->sArg);
    if ((iForced0 >= 0 && iForced0 != F16_ELEMENT_LOW) ||
        (iForced1 >= 0 && iForced1 != F16_ELEMENT_HIGH))
        return true;
    for (const VECTOR_PAIR &sPair : psVector->asPairs) {
        const MERGE *psOther = &sPair.sMerge;
        for (const ARG *psArg : {&psE0->sArg, &psE1->sArg})
            if (psOther != psMerge &&
                (EqualArgs(&psOther->sFirstDest, psArg) || EqualArgs(&psOther->sSecondDest, psArg)))
                return true;
        for (const MERGE_SOURCE &sSrc : psOther->asSrcs) {
            if (!sSrc.bFilled || EqualArgs(&sSrc.sE0.sArg, &sSrc.sE1.sArg))
                continue;
            const bool b0 = EqualArgs(&sSrc.sE0.sArg, &psE0->sArg);
            const bool b1 = EqualArgs(&sSrc.sE1.sArg, &psE1->sArg);
            if (b0 != b1 || EqualArgs(&sSrc.sE0.sArg, &psE1->sArg) ||
                EqualArgs(&sSrc.sE1.sArg, &psE0->sArg))
                return true;
        }
    }
    (void)psState;
    return false;
}

/* An iteration the vectoriser may join with another into one iteration of both coefficient sets:
 * a single F16 iteration (the shape iteration pairing joins, see PairF16Iterations) whose result
 * keeps nothing. */
bool IsPairableIteration(COMPILER_STATE *psState, const INST *psDef, uint32_t uDestIdx)
{
    return uDestIdx == 0 && IsSingleF16Iteration(psState, psDef) && OldDestOf(psDef) == NULL;
}

/* Whether every reader of psArg reads its low half as an F16 ALU source of an IFOP, which can
 * read the high half instead. */
bool ReadersTakeLowHalfOnly(COMPILER_STATE *psState, const ARG *psArg)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psArg->uType, psArg->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        const INST *psInst = psUse->eType == USE_TYPE_SRC ? psUse->u.psInst : NULL;
        if (psInst == NULL || psInst->eOpcode != IFOP || psUse->uLocation >= FOP_ALU_SOURCE_COUNT ||
            psInst->u.psFOP->asSrcMod[psUse->uLocation].sMod.eFmt != FLOAT_FMT_F16 ||
            psInst->u.psFOP->asSrcMod[psUse->uLocation].uElement != F16_ELEMENT_LOW)
            return false;
    }
    return true;
}

/* Two single F16 iterations of one block, each read in its low half, that can become one
 * iteration of both sets writing E0's value low and E1's high: their coefficients suit one
 * iteration and E1's readers can read the high half. In the vector's block the joined iteration
 * stands where the earlier stood, so it must read nothing the later one's own readers compute;
 * in an earlier block the earlier iteration moves beside the later, where the fold allows. */
bool IterationsCanPair(const VECTOR_CTX *psCtx, const VECTOR *psVector, const MERGE_ELEMENT *psE0,
                       const MERGE_ELEMENT *psE1, const MERGE_ELEMENT *psF,
                       const MERGE_ELEMENT *psL)
{
    COMPILER_STATE *psState = psCtx->psState;
    INST *psFirstDef = psF->psDefInst, *psLaterDef = psL->psDefInst;
    if (psFirstDef->psBlock != psLaterDef->psBlock ||
        psE0->sArg.uNumber >= psCtx->psVecRegs->uNumRegisters ||
        psE1->sArg.uNumber >= psCtx->psVecRegs->uNumRegisters ||
        !TryGroupIterationPair(psState, psE0->psDefInst, psE1->psDefInst) ||
        !ReadersTakeLowHalfOnly(psState, &psE1->sArg) ||
        !UseDefCanReplaceRegister(psState, &psF->sArg, &psL->sArg))
        return false;
    if (IsInGraph(psCtx, psFirstDef) && IsInGraph(psCtx, psLaterDef))
        return !HasIndirectPathFromSuccessors(psCtx, psFirstDef, psLaterDef) &&
               !IsPathThroughPairs(psCtx, psVector, psFirstDef->uId, psLaterDef->uId);
    return !IsInGraph(psCtx, psFirstDef) && !IsInGraph(psCtx, psLaterDef) &&
           GetFoldPosition(psState, psFirstDef, psLaterDef).eType != CFG_POINT_TYPE_NONE;
}

/*
 * Two PHI results of the vector's block, each giving only its low half: a pair of the two PHIs
 * (E0's first) comes to give both halves from E0's PHI, which the select then reads whole. The
 * pair is added to the vector, unless it holds it already, and its arguments are merged before
 * the vector takes the pair that needs it. E1's group moves to the high half when the PHIs are
 * paired, so it must be free to, and E1's readers must be able to read E0's register.
 */
bool CombinePhiResults(const VECTOR_CTX *psCtx, VECTOR *psVector, MERGE *psMerge, uint32_t uSlot,
                       MERGE_ELEMENT *psE0, MERGE_ELEMENT *psE1)
{
    COMPILER_STATE *psState = psCtx->psState;
    INST *psPhi0 = psE0->psDefInst, *psPhi1 = psE1->psDefInst;
    if (psE0->uDestIdx != 0 || psE1->uDestIdx != 0 || psPhi0->psBlock != psPhi1->psBlock ||
        IsInGraph(psCtx, psPhi0) != IsInGraph(psCtx, psPhi1) ||
        GetArgumentCount(psPhi0) != GetArgumentCount(psPhi1) ||
        GetArgumentCount(psPhi0) > MERGE_SLOT_COUNT ||
        (GetLiveBytesInDest(psState, psPhi0, 0) & ~F16_LOW_HALF_BYTES) != 0 ||
        (GetLiveBytesInDest(psState, psPhi1, 0) & ~F16_LOW_HALF_BYTES) != 0 ||
        !GroupCanMoveHigh(psCtx, &psE1->sArg) ||
        !UseDefCanReplaceRegister(psState, &psE1->sArg, &psE0->sArg))
        return false;
    bool bPaired = false;
    for (const VECTOR_PAIR &sPair : psVector->asPairs) {
        const bool bHolds0 = sPair.psFirstInst == psPhi0 || sPair.psSecondInst == psPhi0;
        const bool bHolds1 = sPair.psFirstInst == psPhi1 || sPair.psSecondInst == psPhi1;
        if (!bHolds0 && !bHolds1)
            continue;
        if (!sPair.bPhiPair || sPair.psFirstInst != psPhi0 || sPair.psSecondInst != psPhi1)
            return false;
        bPaired = true;
    }
    if (!bPaired) {
        VECTOR_PAIR *psPair = AddPair(psCtx, psVector, psPhi0, psPhi1);
        psPair->bPhiPair = true;
        psPair->sMerge.bPhi = true;
        psPair->sMerge.uNumSrcs = GetArgumentCount(psPhi0);
        psPair->sMerge.uFirstInst_Element = F16_ELEMENT_LOW;
        psPair->sMerge.sFirstDest = psPhi0->asDest[0];
        psPair->sMerge.sSecondDest = psPhi1->asDest[0];
    }
    MergeAddSource(psState, psMerge, uSlot, *psE0, *psE1, COMBINE_MODE_MERGE_PHI);
    return true;
}

/*
 * Two F16 values computed in the low halves of two registers: the later definition comes to keep
 * the earlier value as the other half of its own register, which the select then reads whole.
 * The value taking the high half has its register's group moved there when the pair is applied.
 */
bool CombineDefinitions(const VECTOR_CTX *psCtx, VECTOR *psVector, MERGE *psMerge, uint32_t uSlot,
                        MERGE_ELEMENT *psFirst, MERGE_ELEMENT *psSecond)
{
    COMPILER_STATE *psState = psCtx->psState;
    if (IsOldDestSlot(psMerge, uSlot) || psFirst->eFmt != FLOAT_FMT_F16 ||
        psSecond->eFmt != FLOAT_FMT_F16 || psFirst->sArg.uType != QLU_REGTYPE_TEMP ||
        psSecond->sArg.uType != QLU_REGTYPE_TEMP || HasModifier(psFirst) || HasModifier(psSecond) ||
        EqualArgs(&psFirst->sArg, &psSecond->sArg))
        return false;
    INST *psDef1 = psFirst->psDefInst, *psDef2 = psSecond->psDefInst;
    if (psDef1 == NULL || psDef2 == NULL || psDef1 == psDef2 ||
        GetBlockFunc(psState, psDef1->psBlock) != GetBlockFunc(psState, psDef2->psBlock))
        return false;
    const bool bPhis = psDef1->eOpcode == IPHI && psDef2->eOpcode == IPHI;
    if (!bPhis && (IsInVector(psVector, psDef1) || IsInVector(psVector, psDef2)))
        return false;
    const VEC_REGS *psVecRegs = psCtx->psVecRegs;
    if (IsSameVectorGroup(psState, psVecRegs, &psFirst->sArg, &psSecond->sArg) ||
        IsSameVectorGroup(psState, psVecRegs, &psFirst->sArg, &psMerge->sSecondDest) ||
        IsSameVectorGroup(psState, psVecRegs, &psSecond->sArg, &psMerge->sFirstDest))
        return false;

    /* Which definition comes first. */
    bool bFirstIsEarlier;
    if (IsInGraph(psCtx, psDef1) && IsInGraph(psCtx, psDef2)) {
        const bool bPath12 = IsIndirectPath(psCtx, psVector, psDef1->uId, psDef2->uId);
        const bool bPath21 = IsIndirectPath(psCtx, psVector, psDef2->uId, psDef1->uId);
        if (bPath12 && bPath21)
            return false;
        bFirstIsEarlier = bPath12 || (!bPath21 && psDef1->uId < psDef2->uId);
    } else {
        QLU_ASSERT(psState, InstDominates(psState, psDef1, psDef2) ||
                                InstDominates(psState, psDef2, psDef1));
        bFirstIsEarlier = InstDominates(psState, psDef1, psDef2);
    }
    MERGE_ELEMENT *psF = bFirstIsEarlier ? psFirst : psSecond;
    MERGE_ELEMENT *psL = bFirstIsEarlier ? psSecond : psFirst;

    /* The later definition keeps the earlier value as the other half of its own already: its
     * register is read whole. */
    INST *psLaterDef = psL->psDefInst;
    if (psLaterDef->eOpcode == IFOP &&
        psLaterDef->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE) {
        const FOP_PARAMS *psParams = psLaterDef->u.psFOP;
        if (psF != psFirst || psL->uDestIdx != FOP_DST0_DEST_IDX ||
            !EqualArgs(&psLaterDef->asArg[FOP_MASKDEST_SOURCE_IDX], &psF->sArg) ||
            F16Replace_IsPredicated(psLaterDef) || psParams->eDestFormat != FLOAT_FMT_F16 ||
            psParams->uDestElement != psL->uElement || psF->uElement > F16_ELEMENT_HIGH ||
            psF->uElement != 1 - psL->uElement || psF->uElement != psMerge->uFirstInst_Element)
            return false;
        MERGE_ELEMENT *psE0 = psF->uElement == F16_ELEMENT_LOW ? psF : psL;
        MERGE_ELEMENT *psE1 = psE0 == psF ? psL : psF;
        if (ConflictsWithVector(psCtx, psVector, psMerge, psE0, psE1))
            return false;
        MergeAddSource(psState, psMerge, uSlot, *psE0, *psE1,
                       psE0 == psF ? COMBINE_MODE_MASK_E0_FIRST : COMBINE_MODE_MASK_E1_FIRST);
        return true;
    }

    /* Both values in the low half now; the one taking the high half must be free to move. Values
     * that selects compute are left to pair as selects: packing through them would join chains of
     * selects pair by pair, each join merging graph vertices that every later one depends on. */
    if ((IsSelect(psDef1) || IsSelect(psDef2)) || psFirst->uElement != F16_ELEMENT_LOW ||
        psSecond->uElement != F16_ELEMENT_LOW)
        return false;
    const bool bFirstLow = psMerge->uFirstInst_Element == F16_ELEMENT_LOW;
    MERGE_ELEMENT *psE0 = bFirstLow ? psFirst : psSecond;
    MERGE_ELEMENT *psE1 = bFirstLow ? psSecond : psFirst;
    if (bPhis) {
        if (ConflictsWithVector(psCtx, psVector, psMerge, psE0, psE1))
            return false;
        return CombinePhiResults(psCtx, psVector, psMerge, uSlot, psE0, psE1);
    }
    if (IsPairableIteration(psState, psDef1, psFirst->uDestIdx) &&
        IsPairableIteration(psState, psDef2, psSecond->uDestIdx)) {
        if (!IterationsCanPair(psCtx, psVector, psE0, psE1, psF, psL))
            return false;
    } else {
        if (!GroupCanMoveHigh(psCtx, &psE1->sArg))
            return false;
        /* The later readers of the earlier value come to read the later register (see
         * FoldOldDestChain), whose high half the pair gives. */
        if (!DefAcceptsMask(psState, psL->psDefInst, psL->uDestIdx) ||
            !UseDefCanReplaceRegister(psState, &psF->sArg, &psL->sArg) ||
            !OldDestUsesAreSafe(psState, &psF->sArg, psL->psDefInst, F16_HIGH_HALF_BYTES, NULL))
            return false;
    }
    if (ConflictsWithVector(psCtx, psVector, psMerge, psE0, psE1))
        return false;
    MergeAddSource(psState, psMerge, uSlot, *psE0, *psE1,
                   psE0 == psF ? COMBINE_MODE_MASK_E0_FIRST : COMBINE_MODE_MASK_E1_FIRST);
    return true;
}

/* Whether every slot of the select pair could be merged; the merge is recorded in the pair. */
bool TryMergeFOPPair(const VECTOR_CTX *psCtx, VECTOR *psVector, VECTOR_PAIR *psPair)
{
    MERGE *psMerge = &psPair->sMerge;
    MERGE_ELEMENT asFirst[MERGE_SLOT_COUNT], asSecond[MERGE_SLOT_COUNT];
    for (uint32_t uSrc = 0; uSrc < MERGE_SLOT_COUNT; uSrc++) {
        InitSourceElement(psCtx->psState, psPair->psFirstInst, uSrc, &asFirst[uSrc]);
        InitSourceElement(psCtx->psState, psPair->psSecondInst, uSrc, &asSecond[uSrc]);
    }
    /* A modifier of a register's half would apply to the whole register once the select moves
     * whole registers; an immediate's modifiers are folded into its value instead. */
    for (uint32_t uSlot : s_auSelectSlots)
        for (const MERGE_ELEMENT *psElem : {&asFirst[uSlot], &asSecond[uSlot]})
            if (HasModifier(psElem) && !IsConstantArg(&psElem->sArg))
                return false;
    static const PFN_COMBINER s_apfnCombiners[] = {
        CombineSameRegisterHalves, CombineExistingPairResult, CombineUnusedSources,
        CombineDefinitions,        CombineImmediateSources,   CombineIntoSharedRegister,
    };
    for (PFN_COMBINER pfnCombiner : s_apfnCombiners)
        for (uint32_t uSlot : s_auSelectSlots) {
            if (psMerge->asSrcs[uSlot].bFilled)
                continue;
            pfnCombiner(psCtx, psVector, psMerge, uSlot, &asFirst[uSlot], &asSecond[uSlot]);
        }
    return psMerge->uNumMerged == MERGE_SELECT_SLOTS_NEEDED && psMerge->bUseful;
}

/* Whether every argument of the PHI pair could be merged: the two PHIs' values for one
 * predecessor, each in the low half its PHI gives, become one value holding both halves. */
bool TryMergePHIPair(const VECTOR_CTX *psCtx, VECTOR *psVector, VECTOR_PAIR *psPair)
{
    COMPILER_STATE *psState = psCtx->psState;
    MERGE *psMerge = &psPair->sMerge;
    QLU_ASSERT(psState, psPair->psFirstInst->eOpcode == IPHI &&
                            psPair->psSecondInst->eOpcode == IPHI &&
                            psMerge->uFirstInst_Element == F16_ELEMENT_LOW);
    static const PFN_COMBINER s_apfnCombiners[] = {
        CombineSameRegisterHalves, CombineExistingPairResult, CombineDefinitions,
        CombineImmediateSources,   CombineIntoSharedRegister,
    };
    for (uint32_t uArg = 0; uArg < psMerge->uNumSrcs; uArg++) {
        MERGE_ELEMENT asElems[2];
        for (uint32_t uInst = 0; uInst < 2; uInst++) {
            INST *psPhi = uInst == 0 ? psPair->psFirstInst : psPair->psSecondInst;
            MERGE_ELEMENT *psElem = &asElems[uInst];
            std::memset(psElem, 0, sizeof(*psElem));
            psElem->sArg = psPhi->asArg[uArg];
            psElem->eFmt = FLOAT_FMT_F16;
            psElem->uElement = F16_ELEMENT_LOW;
            psElem->bLowPrecision = GetBit(psPhi->auFlag, INST_LOWP);
            if (psElem->sArg.uType == QLU_REGTYPE_TEMP)
                psElem->psDefInst = GetArgDefInst(psState, &psElem->sArg, &psElem->uDestIdx);
        }
        bool bPlaced = false;
        for (PFN_COMBINER pfnCombiner : s_apfnCombiners)
            if (pfnCombiner(psCtx, psVector, psMerge, uArg, &asElems[0], &asElems[1])) {
                bPlaced = true;
                break;
            }
        if (!bPlaced)
            return false;
    }
    return true;
}

/* Merges the pairs added to the vector from uFirst on (a select pair, and the PHI pairs its
 * merges added); when one does not merge, every one of them is taken out again. */
bool MergeNewPairs(const VECTOR_CTX *psCtx, VECTOR *psVector, size_t uFirst)
{
    for (size_t uPair = uFirst; uPair < psVector->asPairs.size(); uPair++) {
        VECTOR_PAIR *psPair = &psVector->asPairs[uPair];
        const bool bMerged = psPair->bPhiPair ? TryMergePHIPair(psCtx, psVector, psPair)
                                              : TryMergeFOPPair(psCtx, psVector, psPair);
        if (!bMerged) {
            while (psVector->asPairs.size() > uFirst)
                RemoveLastPair(psVector);
            return false;
        }
        psPair->bMerged = true;
    }
    return true;
}

/* Replaces psOld by psNew in the merged sources of the pairs still to be rewritten. */
void UpdatePendingMergeArgs(COMPILER_STATE *psState, VECTOR *psVector, size_t uFrom,
                            const ARG *psOld, const ARG *psNew)
{
    for (size_t uPair = uFrom; uPair < psVector->asPairs.size(); uPair++)
        for (MERGE_SOURCE &sSrc : psVector->asPairs[uPair].sMerge.asSrcs) {
            if (!sSrc.bFilled)
                continue;
            bool bChanged = false;
            for (MERGE_ELEMENT *psElem : {&sSrc.sE0, &sSrc.sE1})
                if (EqualArgs(&psElem->sArg, psOld)) {
                    psElem->sArg = *psNew;
                    bChanged = true;
                }
            if (bChanged && EqualArgs(&sSrc.sE0.sArg, &sSrc.sE1.sArg)) {
                QLU_ASSERT(psState, sSrc.eCombineMode == COMBINE_MODE_SAME_REGISTER ||
                                        sSrc.eCombineMode == COMBINE_MODE_MERGE_PHI ||
                                        IsMaskMode(sSrc.eCombineMode));
                sSrc.eCombineMode = COMBINE_MODE_SAME_REGISTER;
            }
        }
}

/* ---- Equal PHIs ---- */

void AddPHIUsesToWorkList(COMPILER_STATE *psState, PHI_WORK_LIST *psList, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psArg->uType, psArg->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType != USE_TYPE_SRC || psUse->u.psInst->eOpcode != IPHI ||
            GetBit(psUse->u.psInst->auFlag, INST_LOCAL0))
            continue;
        SetBit(psUse->u.psInst->auFlag, INST_LOCAL0, true);
        psList->apsPhis.push_back(psUse->u.psInst);
    }
}

void TakeOffPhiWorkList(PHI_WORK_LIST *psList, INST *psPhi)
{
    auto itPhi = std::find(psList->apsPhis.begin(), psList->apsPhis.end(), psPhi);
    if (itPhi != psList->apsPhis.end()) {
        SetBit(psPhi->auFlag, INST_LOCAL0, false);
        psList->apsPhis.erase(itPhi);
    }
}

/* The bits of a 32-bit value that a live-byte mask covers. */
uint32_t BytesToBits(uint32_t uBytes)
{
    uint32_t uBits = 0;
    for (uint32_t uByte = 0; uByte < 4; uByte++)
        if ((uBytes & (1u << uByte)) != 0)
            uBits |= 0xFFu << (8 * uByte);
    return uBits;
}

/* Whether Q computes what P computes in the bytes either keeps: equal arguments, or constants
 * where the two keep different bytes. */
bool PhisAreEquivalent(COMPILER_STATE *psState, const INST *psP, const INST *psQ, uint32_t uP,
                       uint32_t uQ)
{
    QLU_ASSERT(psState, GetArgumentCount(psP) == GetArgumentCount(psQ));
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psP); uArg++) {
        if (EqualArgs(&psP->asArg[uArg], &psQ->asArg[uArg]))
            continue;
        if (!IsConstantArg(&psP->asArg[uArg]) || !IsConstantArg(&psQ->asArg[uArg]) ||
            (uP & uQ) != 0 || uP == 0 || uQ == 0)
            return false;
    }
    return true;
}

/* Q's readers read P, which takes Q's constants in the bytes Q keeps; Q is freed. */
void MergePhiInto(COMPILER_STATE *psState, PHI_WORK_LIST *psList, INST *psP, INST *psQ)
{
    const uint32_t uP = GetLiveBytesInDest(psState, psP, 0);
    const uint32_t uQ = GetLiveBytesInDest(psState, psQ, 0);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psP); uArg++) {
        if (EqualArgs(&psP->asArg[uArg], &psQ->asArg[uArg]))
            continue;
        uint32_t uPValue, uQValue;
        QLU_ASSERT(psState, IsImmediateSrc(psState, &psP->asArg[uArg], &uPValue) &&
                                IsImmediateSrc(psState, &psQ->asArg[uArg], &uQValue));
        const ARG sCombined = MakeArg(psState, QLU_REGTYPE_IMMEDIATE,
                                      (uPValue & BytesToBits(uP)) | (uQValue & BytesToBits(uQ)));
        SetSrcFromArg(psState, psP, uArg, &sCombined);
    }
    const ARG sQDest = psQ->asDest[0];
    const ARG sPDest = psP->asDest[0];
    QLU_ASSERT(psState, sQDest.uType == QLU_REGTYPE_TEMP && sPDest.uType == QLU_REGTYPE_TEMP);
    AddPHIUsesToWorkList(psState, psList, &sQDest);
    ReplaceAllUsesOfTemp(psState, &sQDest, &sPDest);
    TakeOffPhiWorkList(psList, psQ);
    RemoveAndFreeInst(psState, psQ);
    SetLiveBytesInDest(psState, psP, 0, uP | uQ);
}

void MergeEquivalentPHIs(COMPILER_STATE *psState, PHI_WORK_LIST *psList)
{
    while (!psList->apsPhis.empty()) {
        INST *psP = psList->apsPhis.back();
        psList->apsPhis.pop_back();
        QLU_ASSERT(psState, GetBit(psP->auFlag, INST_LOCAL0));
        SetBit(psP->auFlag, INST_LOCAL0, false);
        if (IsUnusedDest(psP, 0))
            continue;
        const ARG *psReg = NULL;
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psP) && psReg == NULL; uArg++)
            if (psP->asArg[uArg].uType == QLU_REGTYPE_TEMP)
                psReg = &psP->asArg[uArg];
        if (psReg == NULL)
            continue;
        const ARG sReg = *psReg;
        std::vector<INST *> apsOthers;
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, sReg.uType, sReg.uNumber), &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            INST *psQ = sIter.psCurrent->eType == USE_TYPE_SRC ? sIter.psCurrent->u.psInst : NULL;
            if (psQ != NULL && psQ != psP && psQ->eOpcode == IPHI && psQ->psBlock == psP->psBlock &&
                std::find(apsOthers.begin(), apsOthers.end(), psQ) == apsOthers.end())
                apsOthers.push_back(psQ);
        }
        for (INST *psQ : apsOthers) {
            if (IsUnusedDest(psQ, 0) ||
                !UseDefCanReplaceRegister(psState, &psQ->asDest[0], &psP->asDest[0]) ||
                !PhisAreEquivalent(psState, psP, psQ, GetLiveBytesInDest(psState, psP, 0),
                                   GetLiveBytesInDest(psState, psQ, 0)))
                continue;
            MergePhiInto(psState, psList, psP, psQ);
        }
    }
}

/* ---- Pair search ---- */

/* Whether the readers of psKept other than psReader (none: every reader) read only the bytes
 * uWritten, and psReader reads it only as its mask source. */
bool OtherReadsAllowMaskChain(COMPILER_STATE *psState, const ARG *psKept, const INST *psReader,
                              uint32_t uWritten)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psKept->uType, psKept->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_SRC)
            return false;
        if (psUse->u.psInst == psReader) {
            if (psUse->uLocation != FOP_MASKDEST_SOURCE_IDX)
                return false;
        } else if ((GetLiveChansInArg(psState, psUse->u.psInst, psUse->uLocation) & ~uWritten) !=
                   0) {
            return false;
        }
    }
    return true;
}

/* Whether psInst's destination 0 is read only in the half it writes. */
bool ReadersReadOnlyWrittenHalf(COMPILER_STATE *psState, const INST *psInst)
{
    return OtherReadsAllowMaskChain(
        psState, &psInst->asDest[FOP_DST0_DEST_IDX], NULL,
        FOP_GetFormatByteMask(psState, FLOAT_FMT_F16, psInst->u.psFOP->uDestElement));
}

/* The forms this vectoriser rewrites: a select writing one half of a temporary, with neither a
 * predicate result, a test, nor a partial result. */
bool IsPairableSelect(const INST *psInst)
{
    const FOP_PARAMS *psParams = psInst->u.psFOP;
    return IsVectorisableSelect(psInst) && IsVectorisableFOP(psInst) &&
           psInst->asDest[FOP_DST0_DEST_IDX].uType == QLU_REGTYPE_TEMP &&
           IsUnusedDest(psInst, FOP_PREDICATE_DEST_IDX) && psParams->eTestOp0 == FOP_TEST_UNUSED &&
           !psParams->bSaturate && psParams->eDestFormat == FLOAT_FMT_F16 &&
           psParams->uDestElement <= F16_ELEMENT_HIGH &&
           psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType == QLU_REGTYPE_UNUSEDSOURCE &&
           OldDestOf(psInst) == NULL;
}

bool AreSelectsCompatible(COMPILER_STATE *psState, const INST *psFirst, const INST *psSecond)
{
    const FOP_PARAMS *psF = psFirst->u.psFOP, *psS = psSecond->u.psFOP;
    return psFirst->psBlock == psSecond->psBlock && psF->eOp == psS->eOp &&
           EqualArgs(&psFirst->asArg[FOP_PREDICATE_SOURCE_IDX],
                     &psSecond->asArg[FOP_PREDICATE_SOURCE_IDX]) &&
           EqualPredicates(psFirst, psSecond) &&
           GetArgumentCount(psFirst) == GetArgumentCount(psSecond) &&
           !IsInstReferencingNonSSAData(psState, psFirst) &&
           !IsInstReferencingNonSSAData(psState, psSecond);
}

bool IsInVector(const VECTOR *psVector, const INST *psInst)
{
    return psVector->sMembers.count(psInst) != 0;
}

/* Whether psInst defines a value that a merge of the vector packs in a mask mode. */
bool IsMaskModeDef(const VECTOR *psVector, const INST *psInst)
{
    for (const VECTOR_PAIR &sPair : psVector->asPairs)
        for (const MERGE_SOURCE &sSrc : sPair.sMerge.asSrcs)
            if (sSrc.bFilled && IsMaskMode(sSrc.eCombineMode) &&
                (sSrc.sE0.psDefInst == psInst || sSrc.sE1.psDefInst == psInst))
                return true;
    return false;
}

/* Adds (psFirst, psSecond) to the vector when their sources merge; the readers of the two
 * results become candidates for growing it. */
bool TryAddPair(VECTOR_CTX *psCtx, VECTOR *psVector, INST *psFirst, INST *psSecond, int32_t iForced)
{
    COMPILER_STATE *psState = psCtx->psState;
    QLU_ASSERT(psState, IsInGraph(psCtx, psFirst));
    if (!IsInGraph(psCtx, psSecond) || psSecond == psFirst)
        return false;
    const uint32_t uDistance =
        psFirst->uId > psSecond->uId ? psFirst->uId - psSecond->uId : psSecond->uId - psFirst->uId;
    if (uDistance >= VECTORISE_PARTNER_WINDOW || psSecond->eOpcode != IFOP ||
        !IsPairableSelect(psFirst) || !IsPairableSelect(psSecond) ||
        IsInVector(psVector, psSecond) || IsMaskModeDef(psVector, psFirst) ||
        IsMaskModeDef(psVector, psSecond))
        return false;
    if (IsIndirectPath(psCtx, psVector, psFirst->uId, psSecond->uId) ||
        IsIndirectPath(psCtx, psVector, psSecond->uId, psFirst->uId))
        return false;
    if (!AreSelectsCompatible(psState, psFirst, psSecond))
        return false;

    const ARG *psD1 = &psFirst->asDest[FOP_DST0_DEST_IDX];
    const ARG *psD2 = &psSecond->asDest[FOP_DST0_DEST_IDX];
    if (IsSameVectorGroup(psState, psCtx->psVecRegs, psD1, psD2))
        return false;
    const uint32_t u = psFirst->u.psFOP->uDestElement, t = psSecond->u.psFOP->uDestElement;
    const int32_t iForced1 = GetArgForcedElement(psCtx, psVector, psD1);
    const int32_t iForced2 = GetArgForcedElement(psCtx, psVector, psD2);
    int32_t x = iForced;
    if (iForced1 >= 0) {
        if (x >= 0 && x != iForced1)
            return false;
        x = iForced1;
    }
    if (iForced2 >= 0) {
        if (x >= 0 && x != 1 - iForced2)
            return false;
        x = 1 - iForced2;
    }
    if ((GetLiveBytesInDest(psState, psSecond, FOP_DST0_DEST_IDX) & ~HalfBytes(t)) != 0 ||
        (GetLiveBytesInDest(psState, psFirst, FOP_DST0_DEST_IDX) & ~HalfBytes(u)) != 0)
        return false;
    const bool bFirstCanMove = GroupCanMoveHigh(psCtx, psD1);
    const bool bSecondCanMove = GroupCanMoveHigh(psCtx, psD2);
    uint32_t v;
    if (x >= 0)
        v = (uint32_t)x;
    else if (u != t)
        v = u;
    else if (bSecondCanMove)
        v = F16_ELEMENT_LOW;
    else if (bFirstCanMove)
        v = F16_ELEMENT_HIGH;
    else
        return false;
    /* Results only move from the low to the high half: the instruction taking the low half
     * must write it already, and the one taking the high half must write it or be able to
     * move there (an earlier pair of the vector may move its group first). */
    INST *psLow = v == F16_ELEMENT_LOW ? psFirst : psSecond;
    INST *psHigh = v == F16_ELEMENT_LOW ? psSecond : psFirst;
    if (psLow->u.psFOP->uDestElement != F16_ELEMENT_LOW)
        return false;
    if (psHigh->u.psFOP->uDestElement != F16_ELEMENT_HIGH &&
        !GroupCanMoveHigh(psCtx, &psHigh->asDest[FOP_DST0_DEST_IDX]))
        return false;
    /* Readers of the result that moves into the packed register must be able to read it. */
    if (!UseDefCanReplaceRegister(psState, &psHigh->asDest[FOP_DST0_DEST_IDX],
                                  &psLow->asDest[FOP_DST0_DEST_IDX]) ||
        !ReadersReadOnlyWrittenHalf(psState, psLow) || !ReadersReadOnlyWrittenHalf(psState, psHigh))
        return false;

    /* The pair joins the vector in place and is taken out again when its sources do not merge
     * (copying the vector for every try would cost its whole size each time). */
    const size_t uFirstNew = psVector->asPairs.size();
    VECTOR_PAIR *psPair = AddPair(psCtx, psVector, psFirst, psSecond);
    psPair->sMerge.uFirstInst_Element = v;
    psPair->sMerge.sFirstDest = *psD1;
    psPair->sMerge.sSecondDest = *psD2;
    if (!MergeNewPairs(psCtx, psVector, uFirstNew))
        return false;
    QueueFopUsersOfArg(psState, psCtx->psVecBlock, psCtx->asCandidates,
                       &psLow->asDest[FOP_DST0_DEST_IDX], true, false);
    QueueFopUsersOfArg(psState, psCtx->psVecBlock, psCtx->asCandidates,
                       &psHigh->asDest[FOP_DST0_DEST_IDX], false, true);
    return true;
}

/* Whether some instruction other than the two lies on a dependency path from psFrom to psTo:
 * joining the two into one would then make a cycle. */
bool HasIndirectPathFromSuccessors(const VECTOR_CTX *psCtx, const INST *psFrom, const INST *psTo)
{
    for (const INST *psBetween = GetNextInst(psFrom); psBetween != NULL && psBetween != psTo;
         psBetween = GetNextInst(psBetween))
        if (IsInGraph(psCtx, psBetween) && Depends(psCtx, psFrom->uId, psBetween->uId) &&
            Depends(psCtx, psBetween->uId, psTo->uId))
            return true;
    return false;
}

/* The selects that keep another select's result as their other half: a pairable select but for
 * the mask source, which is that result. */
bool IsMaskChainReader(const INST *psReader, const ARG *psKept)
{
    const FOP_PARAMS *psParams = psReader->u.psFOP;
    return psReader->eOpcode == IFOP && IsVectorisableSelect(psReader) &&
           IsVectorisableFOP(psReader) &&
           psReader->asDest[FOP_DST0_DEST_IDX].uType == QLU_REGTYPE_TEMP &&
           IsUnusedDest(psReader, FOP_PREDICATE_DEST_IDX) &&
           psParams->eTestOp0 == FOP_TEST_UNUSED && !psParams->bSaturate &&
           psParams->eDestFormat == FLOAT_FMT_F16 && psParams->uDestElement <= F16_ELEMENT_HIGH &&
           EqualArgs(&psReader->asArg[FOP_MASKDEST_SOURCE_IDX], psKept) &&
           OldDestOf(psReader) == NULL;
}

/* Pairs psInst with a select of the block that keeps psInst's result as the other half of its
 * own, the two halves then written by one select of whole registers. In a growing vector the two
 * are joined like its other pairs: neither may be a value the vector packs through its
 * definition, and no path between them may pass through the vector's pairs. */
bool TryMaskChainPair(VECTOR_CTX *psCtx, VECTOR *psVector, INST *psInst)
{
    COMPILER_STATE *psState = psCtx->psState;
    if (!IsPairableSelect(psInst) || IsMaskModeDef(psVector, psInst))
        return false;
    const ARG sKept = psInst->asDest[FOP_DST0_DEST_IDX];
    const uint32_t uWritten = GetFOPALUBytesWritten(psState, psInst);
    std::vector<INST *> apsReaders;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, sKept.uType, sKept.uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter))
        if (sIter.psCurrent->eType == USE_TYPE_SRC &&
            sIter.psCurrent->uLocation == FOP_MASKDEST_SOURCE_IDX)
            apsReaders.push_back(sIter.psCurrent->u.psInst);
    for (INST *psReader : apsReaders) {
        if (psReader == psInst || !IsMaskChainReader(psReader, &sKept) ||
            !IsInGraph(psCtx, psReader) || IsInVector(psVector, psReader) ||
            IsMaskModeDef(psVector, psReader) ||
            HasIndirectPathFromSuccessors(psCtx, psInst, psReader) ||
            IsPathThroughPairs(psCtx, psVector, psInst->uId, psReader->uId) ||
            !OtherReadsAllowMaskChain(psState, &sKept, psReader, uWritten) ||
            !AreSelectsCompatible(psState, psInst, psReader))
            continue;
        const ARG *psReaderDest = &psReader->asDest[FOP_DST0_DEST_IDX];
        /* The halves stay where they are: the reader writes the other one already. */
        if (psReader->u.psFOP->uDestElement != 1 - psInst->u.psFOP->uDestElement ||
            IsSameVectorGroup(psState, psCtx->psVecRegs, &sKept, psReaderDest) ||
            !UseDefCanReplaceRegister(psState, &sKept, psReaderDest))
            continue;
        const size_t uFirstNew = psVector->asPairs.size();
        VECTOR_PAIR *psPair = AddPair(psCtx, psVector, psInst, psReader);
        psPair->bMaskChain = true;
        psPair->sMerge.uFirstInst_Element = psInst->u.psFOP->uDestElement;
        psPair->sMerge.sFirstDest = sKept;
        psPair->sMerge.sSecondDest = *psReaderDest;
        if (MergeNewPairs(psCtx, psVector, uFirstNew))
            return true;
    }
    return false;
}

void DropCandidate(VECTOR_CTX *psCtx, uint32_t uList, QLU_LIST_ENTRY *psEntry)
{
    FOP_CANDIDATE *psCandidate = QLU_CONTAINER_OF(psEntry, FOP_CANDIDATE, sEntry);
    ListRemove(&psCtx->asCandidates[uList], psEntry);
    SetBit(psCandidate->psInst->auFlag,
           uList == 0 ? INST_IN_FOP_CANDIDATES0 : INST_IN_FOP_CANDIDATES1, false);
    PoolFree(psCtx->psState, &psCandidate, (uint32_t)sizeof(FOP_CANDIDATE));
}

/* Grows the vector through the candidates its pairs' readers gave. */
void GrowVector(VECTOR_CTX *psCtx, VECTOR *psVector)
{
    for (QLU_LIST_ENTRY *psEntry = psCtx->asCandidates[0].psHead;
         psEntry != NULL && psVector->asPairs.size() < VECTORISE_MAX_PAIRS;
         psEntry = psEntry->psNext) {
        INST *psK = QLU_CONTAINER_OF(psEntry, FOP_CANDIDATE, sEntry)->psInst;
        if (IsInVector(psVector, psK) || !IsInGraph(psCtx, psK) ||
            TryMaskChainPair(psCtx, psVector, psK))
            continue;
        for (QLU_LIST_ENTRY *psOther = psCtx->asCandidates[1].psHead; psOther != NULL;) {
            QLU_LIST_ENTRY *psNextOther = psOther->psNext;
            INST *psM = QLU_CONTAINER_OF(psOther, FOP_CANDIDATE, sEntry)->psInst;
            if (IsInVector(psVector, psM)) {
                /* Paired already: it never pairs again in this vector. */
                DropCandidate(psCtx, 1, psOther);
            } else if (psK->uId < psM->uId && TryAddPair(psCtx, psVector, psK, psM, -1)) {
                break;
            }
            psOther = psNextOther;
        }
    }
}

void EmptyCandidateLists(VECTOR_CTX *psCtx)
{
    FreeFopCandidateList(psCtx->psState, psCtx->asCandidates, false);
    FreeFopCandidateList(psCtx->psState, psCtx->asCandidates, true);
}

/* ---- Applying pairs ---- */

/*
 * Two iterations become one of both coefficient sets, E0's value in the low half and E1's in the
 * high half, whose readers are switched there. The joined iteration stands where the earlier one
 * stood (in an earlier block, beside the later one) and writes the later one's register, which
 * every reader of either value reads.
 */
ARG WriteIterationPairSource(VECTOR_CTX *psCtx, VECTOR *psVector, size_t uPair, uint32_t uSlot)
{
    COMPILER_STATE *psState = psCtx->psState;
    MERGE_SOURCE *psSrc = &psVector->asPairs[uPair].sMerge.asSrcs[uSlot];
    const ARG sHighArg = psSrc->sE1.sArg;
    if (psSrc->sE1.uElement == F16_ELEMENT_LOW) {
        SwitchF16UsesToHigh(psState, &sHighArg);
        MarkPendingSourcesHigh(psCtx, &sHighArg, psVector);
    }
    QLU_ASSERT(psState, psSrc->sE1.uElement == F16_ELEMENT_HIGH);
    VecRegsFixElement(psState, psCtx->psVecRegs, &sHighArg);

    const bool bE0First = psSrc->eCombineMode == COMBINE_MODE_MASK_E0_FIRST;
    const ARG sEarlier = bE0First ? psSrc->sE0.sArg : psSrc->sE1.sArg;
    const ARG sLater = bE0First ? psSrc->sE1.sArg : psSrc->sE0.sArg;
    INST *psFirstDef, *psLaterDef;
    GetMaskModeDefs(psSrc, &psFirstDef, &psLaterDef);
    const bool bInVectorBlock = IsInGraph(psCtx, psFirstDef);
    QLU_ASSERT(psState, IsInGraph(psCtx, psLaterDef) == bInVectorBlock &&
                            psFirstDef->uDestCount == 1 &&
                            EqualArgs(&psFirstDef->asDest[0], &sEarlier));
    if (!bInVectorBlock) {
        const CFG_POINT sPoint = GetFoldPosition(psState, psFirstDef, psLaterDef);
        QLU_ASSERT(psState, sPoint.eType != CFG_POINT_TYPE_NONE);
        MoveInstToPoint(psState, psFirstDef, &sPoint);
    }
    CombineLowHighIterations(psState, psFirstDef, psSrc->sE0.psDefInst, psSrc->sE1.psDefInst);
    if (bInVectorBlock) {
        DGraph_MergeInst(psCtx->psDepState, psFirstDef->uId, psLaterDef->uId);
        SetDestUnused(psState, psLaterDef, 0);
        psCtx->apsRemoved.push_back(psLaterDef);
    } else {
        RemoveAndFreeInst(psState, psLaterDef);
    }
    SetDestFromArg(psState, psFirstDef, 0, &sLater);
    ReplaceAllUsesOfTemp(psState, &sEarlier, &sLater);
    UpdatePendingMergeArgs(psState, psVector, uPair, &sEarlier, &sLater);
    return sLater;
}

/*
 * The value taking the high half moves there with its group; the later definition then keeps the
 * earlier value as its other half, and comes after it in the dependency graph. The packed value
 * is the later definition's register, which the merges still to be written read instead of the
 * earlier one's.
 */
ARG WriteMaskModeSource(VECTOR_CTX *psCtx, VECTOR *psVector, size_t uPair, uint32_t uSlot)
{
    COMPILER_STATE *psState = psCtx->psState;
    MERGE_SOURCE *psSrc = &psVector->asPairs[uPair].sMerge.asSrcs[uSlot];
    QLU_ASSERT(psState, psSrc->sE0.uElement == F16_ELEMENT_LOW);
    VecRegsFixElement(psState, psCtx->psVecRegs, &psSrc->sE0.sArg);
    const ARG sHighArg = psSrc->sE1.sArg;
    INST *psFirstDef, *psLaterDef;
    GetMaskModeDefs(psSrc, &psFirstDef, &psLaterDef);
    if (IsPairableIteration(psState, psFirstDef, 0) && IsPairableIteration(psState, psLaterDef, 0))
        return WriteIterationPairSource(psCtx, psVector, uPair, uSlot);
    if (psSrc->sE1.uElement == F16_ELEMENT_LOW) {
        MoveGroupToHighElement(psState, psCtx->psVecRegs, &sHighArg);
        MarkPendingSourcesHigh(psCtx, &sHighArg, psVector);
        const INST *psHighDef = psSrc->sE1.psDefInst;
        QLU_ASSERT(psState, psHighDef->eOpcode == IFOP &&
                                psHighDef->u.psFOP->uDestElement == F16_ELEMENT_HIGH &&
                                GetLiveBytesInDest(psState, psHighDef, FOP_DST0_DEST_IDX) ==
                                    F16_HIGH_HALF_BYTES);
    }
    QLU_ASSERT(psState, psSrc->sE1.uElement == F16_ELEMENT_HIGH);
    VecRegsFixElement(psState, psCtx->psVecRegs, &sHighArg);

    const bool bE0First = psSrc->eCombineMode == COMBINE_MODE_MASK_E0_FIRST;
    const ARG sEarlier = bE0First ? psSrc->sE0.sArg : psSrc->sE1.sArg;
    const ARG sLater = bE0First ? psSrc->sE1.sArg : psSrc->sE0.sArg;
    const ARG *psKept = &psLaterDef->asArg[FOP_MASKDEST_SOURCE_IDX];
    if (psKept->uType == QLU_REGTYPE_UNUSEDSOURCE) {
        QLU_ASSERT(psState, psLaterDef->eOpcode == IFOP &&
                                psLaterDef->u.psFOP->eDestFormat == FLOAT_FMT_F16);
        SetSrcFromArg(psState, psLaterDef, FOP_MASKDEST_SOURCE_IDX, &sEarlier);
        SetLiveBytesInDest(psState, psLaterDef, FOP_DST0_DEST_IDX, ALL_BYTES);
    } else {
        QLU_ASSERT(psState, EqualArgs(psKept, &sEarlier));
        SetLiveBytesInDest(psState, psLaterDef, FOP_DST0_DEST_IDX, ALL_BYTES);
    }
    if (IsInGraph(psCtx, psFirstDef) && IsInGraph(psCtx, psLaterDef) &&
        !Depends(psCtx, psFirstDef->uId, psLaterDef->uId))
        DGraph_AddDependency(psCtx->psDepState, psFirstDef->uId, psLaterDef->uId);
    UpdatePendingMergeArgs(psState, psVector, uPair, &sEarlier, &sLater);
    return sLater;
}

void WriteMergedSource(VECTOR_CTX *psCtx, VECTOR *psVector, size_t uPair, uint32_t uSlot,
                       INST *psE0)
{
    COMPILER_STATE *psState = psCtx->psState;
    const MERGE_SOURCE *psSrc = &psVector->asPairs[uPair].sMerge.asSrcs[uSlot];
    const MERGE_ELEMENT *psA = &psSrc->sE0, *psB = &psSrc->sE1;
    QLU_ASSERT(psState, psSrc->bFilled);
    ARG sArg;
    switch (psSrc->eCombineMode) {
    case COMBINE_MODE_IMMEDIATE: {
        uint32_t uLow, uHigh;
        QLU_ASSERT(psState, GetF16ImmediateHalf(psState, psA, &uLow) || psA->bLowPrecision);
        QLU_ASSERT(psState, GetF16ImmediateHalf(psState, psB, &uHigh) || psB->bLowPrecision);
        sArg = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, (uHigh << 16) | uLow);
        break;
    }
    case COMBINE_MODE_SAME_REGISTER:
        QLU_ASSERT(psState, EqualArgs(&psA->sArg, &psB->sArg) && psA->eFmt == FLOAT_FMT_F16 &&
                                psB->eFmt == FLOAT_FMT_F16 && psA->uElement == F16_ELEMENT_LOW &&
                                psB->uElement == F16_ELEMENT_HIGH);
        sArg = psA->sArg;
        break;
    case COMBINE_MODE_UNUSED:
        QLU_ASSERT(psState, psA->sArg.uType == QLU_REGTYPE_UNUSEDSOURCE &&
                                psB->sArg.uType == QLU_REGTYPE_UNUSEDSOURCE);
        sArg = psA->sArg;
        break;
    case COMBINE_MODE_SHARED_REGISTER: {
        const SHARED_PACK_KEY sKey = SharedPackKey(psA, psB);
        auto itPack = psCtx->psSharedPacks->find(sKey);
        if (itPack == psCtx->psSharedPacks->end()) {
            CODEBLOCK *psBlock;
            INST *psBefore;
            QLU_ASSERT(psState, FindSharedPackPoint(psState, psA, psB, &psBlock, &psBefore));
            SHAdd_NewSharedTemp(psState, &psVector->sSHAdd, &sArg);
            const FOP_F16_ELEMENT sLow = {psA->sArg, psA->eFmt, psA->uElement};
            const FOP_F16_ELEMENT sHigh = {psB->sArg, psB->eFmt, psB->uElement};
            EmitFOPF16PairMoves(psState, NULL, psBlock, NULL, psBefore, &sArg, &sLow, &sHigh);
            itPack = psCtx->psSharedPacks->emplace(sKey, sArg).first;
        }
        sArg = itPack->second;
        break;
    }
    case COMBINE_MODE_MASK_E0_FIRST:
    case COMBINE_MODE_MASK_E1_FIRST:
        sArg = WriteMaskModeSource(psCtx, psVector, uPair, uSlot);
        break;
    case COMBINE_MODE_MERGE_PHI:
        /* The pair of the two PHIs, applied after this one, gives both halves from a's PHI. */
        QLU_ASSERT(psState, psA->uElement == F16_ELEMENT_LOW && psA->psDefInst->eOpcode == IPHI &&
                                psB->psDefInst->eOpcode == IPHI &&
                                psA->psDefInst->psBlock == psB->psDefInst->psBlock);
        VecRegsFixElement(psState, psCtx->psVecRegs, &psA->sArg);
        sArg = psA->sArg;
        break;
    default:
        QLU_ASSERT(psState, false);
        return;
    }
    if (psVector->asPairs[uPair].bPhiPair) {
        QLU_ASSERT(psState, psE0->eOpcode == IPHI && !HasModifier(psA) && !HasModifier(psB));
        SetSrcFromArg(psState, psE0, uSlot, &sArg);
        return;
    }
    if (uSlot == MERGE_SOURCE_FOP_OLDDEST) {
        QLU_ASSERT(psState, sArg.uType == QLU_REGTYPE_UNUSEDSOURCE && OldDestOf(psE0) == NULL);
        return;
    }
    QLU_ASSERT(psState, psSrc->eCombineMode == COMBINE_MODE_IMMEDIATE ||
                            (!HasModifier(psA) && !HasModifier(psB)));
    SetSrcFromArg(psState, psE0, uSlot, &sArg);
    /* A select moves whole registers: the packed source is read as one 32-bit value. */
    FOP_SOURCE *psMod = &psE0->u.psFOP->asSrcMod[uSlot];
    psMod->sMod.eFmt = FLOAT_FMT_F32;
    InitSourceModifier(&psMod->sMod.sMod);
    psMod->uElement = 0;
}

/* Rewrites psKeep into the select of whole registers that the pair's merged sources give, and
 * lets every reader of psGone's result read psKeep's, which holds it in the same half. */
void PackPairInto(VECTOR_CTX *psCtx, VECTOR *psVector, size_t uPair, INST *psKeep, INST *psGone)
{
    COMPILER_STATE *psState = psCtx->psState;
    const ARG sKeepDest = psKeep->asDest[FOP_DST0_DEST_IDX];
    const ARG sGoneDest = psGone->asDest[FOP_DST0_DEST_IDX];
    /* Source 1 plays no part in a select. */
    SetSrcUnused(psState, psKeep, 1);
    psKeep->u.psFOP->asSrcMod[1].sMod.eFmt = FLOAT_FMT_F32;
    InitSourceModifier(&psKeep->u.psFOP->asSrcMod[1].sMod.sMod);
    psKeep->u.psFOP->asSrcMod[1].uElement = 0;
    for (uint32_t uSlot : s_auSelectSlots)
        WriteMergedSource(psCtx, psVector, uPair, uSlot, psKeep);

    FOP_PARAMS *psParams = psKeep->u.psFOP;
    psParams->eDestFormat = FLOAT_FMT_F32;
    psParams->uDestElement = 0;
    SetLiveBytesInDest(psState, psKeep, FOP_DST0_DEST_IDX, ALL_BYTES);
    AddPHIUsesToWorkList(psState, psCtx->psPhis, &sGoneDest);
    ReplaceAllUsesOfTemp(psState, &sGoneDest, &sKeepDest);
    UpdatePendingMergeArgs(psState, psVector, uPair + 1, &sGoneDest, &sKeepDest);
    VecRegsFixElement(psState, psCtx->psVecRegs, &sKeepDest);
    SetDestUnused(psState, psGone, FOP_DST0_DEST_IDX);
    psCtx->apsRemoved.push_back(psGone);
}

void ApplyPair(VECTOR_CTX *psCtx, VECTOR *psVector, size_t uPair)
{
    COMPILER_STATE *psState = psCtx->psState;
    const VECTOR_PAIR &sPair = psVector->asPairs[uPair];
    const bool bFirstHigh = sPair.sMerge.uFirstInst_Element == F16_ELEMENT_HIGH;
    INST *psE0 = bFirstHigh ? sPair.psSecondInst : sPair.psFirstInst;
    INST *psE1 = bFirstHigh ? sPair.psFirstInst : sPair.psSecondInst;
    QLU_ASSERT(psState, psE0->eOpcode == IFOP && psE1->eOpcode == IFOP &&
                            psE0->u.psFOP->eOp == psE1->u.psFOP->eOp);
    DGraph_MergeInst(psCtx->psDepState, psE0->uId, psE1->uId);

    const ARG sE1Dest = psE1->asDest[FOP_DST0_DEST_IDX];
    QLU_ASSERT(psState, psE0->u.psFOP->uDestElement == F16_ELEMENT_LOW);
    QLU_ASSERT(psState, sE1Dest.uType == QLU_REGTYPE_TEMP);
    if (psE1->u.psFOP->uDestElement != F16_ELEMENT_HIGH) {
        MoveGroupToHighElement(psState, psCtx->psVecRegs, &sE1Dest);
        MarkPendingSourcesHigh(psCtx, &sE1Dest, psVector);
    }
    QLU_ASSERT(psState, psE1->u.psFOP->uDestElement == F16_ELEMENT_HIGH &&
                            psE1->u.psFOP->eDestFormat == FLOAT_FMT_F16 &&
                            psE0->u.psFOP->eDestFormat == FLOAT_FMT_F16);
    PackPairInto(psCtx, psVector, uPair, psE0, psE1);
}

/*
 * A mask-chain pair: the later select keeps the earlier one's result as the other half of its
 * own. The packed select stands where the later one stood, writing its register whole, and the
 * earlier result's readers read that register, in the same half.
 */
void ApplyMaskChainPair(VECTOR_CTX *psCtx, VECTOR *psVector, size_t uPair)
{
    COMPILER_STATE *psState = psCtx->psState;
    const VECTOR_PAIR &sPair = psVector->asPairs[uPair];
    INST *psEarlier = sPair.psFirstInst, *psLater = sPair.psSecondInst;
    QLU_ASSERT(psState,
               psEarlier->eOpcode == IFOP && psLater->eOpcode == IFOP &&
                   psEarlier->u.psFOP->uDestElement == 1 - psLater->u.psFOP->uDestElement &&
                   psEarlier->u.psFOP->eDestFormat == FLOAT_FMT_F16 &&
                   psLater->u.psFOP->eDestFormat == FLOAT_FMT_F16);
    DGraph_MergeInst(psCtx->psDepState, psLater->uId, psEarlier->uId);
    /* The packed select writes both halves: nothing is kept. */
    SetSrcUnused(psState, psLater, FOP_MASKDEST_SOURCE_IDX);
    PackPairInto(psCtx, psVector, uPair, psLater, psEarlier);
}

/*
 * A PHI pair: E1's group moves to the high half, E0's PHI takes the merged arguments and gives
 * both halves, and E1's readers read it. E1 reads nothing more and goes with the block's other
 * removed instructions, or at once when the PHIs lie in an earlier block.
 */
void ApplyPhiPair(VECTOR_CTX *psCtx, VECTOR *psVector, size_t uPair)
{
    COMPILER_STATE *psState = psCtx->psState;
    const VECTOR_PAIR &sPair = psVector->asPairs[uPair];
    INST *psE0 = sPair.psFirstInst, *psE1 = sPair.psSecondInst;
    const bool bInVectorBlock = IsInGraph(psCtx, psE0);
    QLU_ASSERT(psState, psE0->eOpcode == IPHI && psE1->eOpcode == IPHI &&
                            psE0->psBlock == psE1->psBlock &&
                            IsInGraph(psCtx, psE1) == bInVectorBlock &&
                            sPair.sMerge.uFirstInst_Element == F16_ELEMENT_LOW);
    const ARG sE0Dest = psE0->asDest[0], sE1Dest = psE1->asDest[0];
    QLU_ASSERT(psState, sE0Dest.uType == QLU_REGTYPE_TEMP && sE1Dest.uType == QLU_REGTYPE_TEMP &&
                            (GetLiveBytesInDest(psState, psE0, 0) & ~F16_LOW_HALF_BYTES) == 0);
    if ((GetLiveBytesInDest(psState, psE1, 0) & F16_LOW_HALF_BYTES) != 0) {
        MoveGroupToHighElement(psState, psCtx->psVecRegs, &sE1Dest);
        MarkPendingSourcesHigh(psCtx, &sE1Dest, psVector);
    }
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psE0); uArg++)
        WriteMergedSource(psCtx, psVector, uPair, uArg, psE0);
    SetLiveBytesInDest(psState, psE0, 0, ALL_BYTES);
    AddPHIUsesToWorkList(psState, psCtx->psPhis, &sE1Dest);
    ReplaceAllUsesOfTemp(psState, &sE1Dest, &sE0Dest);
    UpdatePendingMergeArgs(psState, psVector, uPair + 1, &sE1Dest, &sE0Dest);
    VecRegsFixElement(psState, psCtx->psVecRegs, &sE0Dest);
    TakeOffPhiWorkList(psCtx->psPhis, psE1);
    if (!bInVectorBlock) {
        /* A block the vector's block comes after: no graph holds the PHI. */
        RemoveAndFreeInst(psState, psE1);
        return;
    }
    DGraph_MergeInst(psCtx->psDepState, psE0->uId, psE1->uId);
    SetDestUnused(psState, psE1, 0);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psE1); uArg++)
        SetSrcUnused(psState, psE1, uArg);
    psCtx->apsRemoved.push_back(psE1);
}

void ApplyVector(VECTOR_CTX *psCtx, VECTOR *psVector)
{
    for (size_t uPair = 0; uPair < psVector->asPairs.size(); uPair++) {
        if (psVector->asPairs[uPair].bPhiPair)
            ApplyPhiPair(psCtx, psVector, uPair);
        else if (psVector->asPairs[uPair].bMaskChain)
            ApplyMaskChainPair(psCtx, psVector, uPair);
        else
            ApplyPair(psCtx, psVector, uPair);
    }
}

/* ---- The walk ---- */

/* The largest vector that starts with psInst and one of the selects after it, or none. */
bool FindBestVector(VECTOR_CTX *psCtx, INST *psInst, VECTOR *psBest)
{
    COMPILER_STATE *psState = psCtx->psState;
    bool bFound = false;
    for (INST *psPartner = GetNextInst(psInst); psPartner != NULL;
         psPartner = GetNextInst(psPartner)) {
        QLU_ASSERT(psState, psPartner->uId > psInst->uId);
        if (psPartner->uId - psInst->uId > VECTORISE_PARTNER_WINDOW)
            break;
        VECTOR sVector;
        if (TryAddPair(psCtx, &sVector, psInst, psPartner, -1))
            GrowVector(psCtx, &sVector);
        EmptyCandidateLists(psCtx);
        if (!sVector.asPairs.empty() &&
            (!bFound || sVector.asPairs.size() > psBest->asPairs.size())) {
            *psBest = std::move(sVector);
            bFound = true;
        }
    }
    return bFound;
}

void VectoriseBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvShared)
{
    if (GetFirstInst(psBlock) == NULL)
        return;
    VECTORISE_SHARED *psShared = static_cast<VECTORISE_SHARED *>(pvShared);
    VECTOR_CTX sCtx;
    sCtx.psState = psState;
    sCtx.psVecBlock = psBlock;
    sCtx.psVecRegs = &psShared->sVecRegs;
    sCtx.psPhis = &psShared->sPhis;
    sCtx.psSharedPacks = &psShared->sSharedPacks;
    for (QLU_LIST &sList : sCtx.asCandidates)
        sList = {NULL, NULL};
    sCtx.psDepState = DGraph_Create(psState);
    QLU_ASSERT(psState, sCtx.psDepState != NULL);
    DGraph_Build(sCtx.psDepState, psBlock, NULL, false);
    ComputeDependencyClosure(sCtx.psDepState);
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;

    for (uint32_t uPass = 0; uPass < 2; uPass++) {
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;) {
            INST *psNext = GetNextInst(psInst);
            if (psInst->eOpcode == IFOP && IsInGraph(&sCtx, psInst) && IsPairableSelect(psInst)) {
                VECTOR sChain;
                VECTOR sBest;
                if (TryMaskChainPair(&sCtx, &sChain, psInst))
                    ApplyVector(&sCtx, &sChain);
                else if (FindBestVector(&sCtx, psInst, &sBest))
                    ApplyVector(&sCtx, &sBest);
            }
            psInst = psNext;
        }
    }

    if (!sCtx.apsRemoved.empty()) {
        /* The packed selects stand where the dependency graph allows: the block is laid out
         * again in its order. */
        DGraph_RelayBlockWithout(psState, sCtx.psDepState, psBlock, sCtx.apsRemoved.data(),
                                 (uint32_t)sCtx.apsRemoved.size());
    }
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) != 0);
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    DGraph_Free(psState, &sCtx.psDepState);
}

/* ---- Old-value chains ---- */

/* An F16 write that keeps the other half of R (its mask source) holds R's bytes outside the half
 * it writes, so every later reader of only those bytes may read the write's result instead and
 * R dies there. A predicated write keeps R's bytes only when its old value is R too. */
void FoldOldDestChain(COMPILER_STATE *psState, INST *psInst, void *pvPhis)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFOP);
    const FOP_PARAMS *psParams = psInst->u.psFOP;
    if (psParams->eDestFormat != FLOAT_FMT_F16 || psParams->uDestElement > F16_ELEMENT_HIGH)
        return;
    QLU_ASSERT(psState, psInst->uDestCount > FOP_DST0_DEST_IDX);
    const ARG sResult = psInst->asDest[FOP_DST0_DEST_IDX];
    const ARG sOld = psInst->asArg[FOP_MASKDEST_SOURCE_IDX];
    if (sResult.uType != QLU_REGTYPE_TEMP || sOld.uType != QLU_REGTYPE_TEMP)
        return;
    const ARG *psPredOld = OldDestOf(psInst);
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY &&
        (psPredOld == NULL || !EqualArgs(psPredOld, &sOld)))
        return;
    std::vector<USEDEF *> apsUses;
    if (!OldDestUsesAreSafe(psState, &sOld, psInst, GetFOPALUBytesWritten(psState, psInst),
                            &apsUses))
        return;
    AddPHIUsesToWorkList(psState, static_cast<PHI_WORK_LIST *>(pvPhis), &sOld);
    for (USEDEF *psUse : apsUses)
        UseDefReplaceRegister(psState, psUse, &sResult);
}

} // namespace

void VectoriseProgram(COMPILER_STATE *psState)
{
    VECTORISE_SHARED sShared;
    BuildVecRegs(psState, &sShared.sVecRegs);
    /* Blocks in dominator-tree order, so that a block's pairs settle the halves of the groups
     * the blocks it dominates then find. */
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        if (psCfg->psEntry == NULL)
            continue;
        if (psCfg->bDominatorsChanged)
            UpdateDominators(psState, psCfg);
        std::vector<CODEBLOCK *> apsStack{psCfg->psEntry};
        while (!apsStack.empty()) {
            CODEBLOCK *psBlock = apsStack.back();
            apsStack.pop_back();
            VectoriseBlock(psState, psBlock, &sShared);
            for (uint32_t uChild = psBlock->sDom.uNumChildren; uChild > 0; uChild--)
                apsStack.push_back(psBlock->sDom.apsChildren[uChild - 1]);
        }
    }
    /* The PHIs that pairs or old-value chains made read one register are merged once, after
     * every block (none of them is then in a block's dependency graph). */
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    ForEachInstWithOpcode(psState, IFOP, FoldOldDestChain, &sShared.sPhis);
    MergeEquivalentPHIs(psState, &sShared.sPhis);
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    FreeVecRegs(psState, &sShared.sVecRegs);
}
