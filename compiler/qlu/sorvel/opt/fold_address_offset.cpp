/*
 * Address-offset folding. Front ends form addresses as 64-bit sums whose only use is the base of
 * memory accesses; the hardware adds a 32-bit dynamic offset to the base itself, so the sum can
 * go and its 32-bit term move into the accesses' offsets. Where the term is not a constant the
 * accesses share one 32-bit multiply(-add), which the cache merges with equal arithmetic already
 * in the program; constants are then pushed through the shifts, adds and products feeding it.
 */
#include "opt/fold_address_offset.h"

#include <vector>

#include "backend/backend.h"
#include "backend/loadstore.h"
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "compiler_state.h"
#include "data/prefetch.h"
#include "data/rbtree.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "usedef.h"

/* ------------------------------------------------------------------------------------------ */
/* The cache of equivalent instructions. */

static void AddProgramInstToCache(COMPILER_STATE *psState, INST *psInst, void *pvCache)
{
    if (IsInstReferencingNonSSAData(psState, psInst))
        return;
    INT_INST_CACHE *psCache = (INT_INST_CACHE *)pvCache;
    /* Of equal instructions the first met stands for them all. */
    if (FindInstKind(psState, &psCache->sProgram, psInst, true) == NULL)
        AddInstKind(&psCache->sProgram, psInst);
}

/* The order of instruction trees; two instructions that both have a rank (uUserData) are in the
 * order of their ranks, which were given in that order. */
static int32_t CompareRecorded(void *pvState, const void *pvA, const void *pvB)
{
    const INST_TREE_ELEMENT *psA = (const INST_TREE_ELEMENT *)pvA;
    const INST_TREE_ELEMENT *psB = (const INST_TREE_ELEMENT *)pvB;
    if (psA->uUserData != 0 && psB->uUserData != 0)
        return psA->uUserData == psB->uUserData ? 0 : (psA->uUserData < psB->uUserData ? -1 : 1);
    return CompareInstsForTree((COMPILER_STATE *)pvState, &psA->psInst, &psB->psInst);
}

static void BuildIntInstCache(COMPILER_STATE *psState, INT_INST_CACHE *psCache)
{
    static const uint32_t aeOpcodes[] = {IIMUL32, IIMAD32, IIADD32, IIMOV32};
    psCache->bMade = true;
    psCache->psRecordedOrder =
        RBTree_Create(psState, sizeof(INST_TREE_ELEMENT), CompareRecorded, psState);
    ForEachInstWithOpcodes(psState, sizeof(aeOpcodes) / sizeof(aeOpcodes[0]), aeOpcodes,
                           AddProgramInstToCache, psCache);
}

/* Inserts psInst into the recorded order, ranked when it is greater than or equal to every
 * instruction recorded before. */
static void RecordInOrder(COMPILER_STATE *psState, INT_INST_CACHE *psCache, INST *psInst)
{
    INST_TREE_ELEMENT sElement = {psInst, 0};
    int32_t iCmp = psCache->psGreatestRecorded == NULL
                       ? 1
                       : CompareInstsForTree(psState, &psInst, &psCache->psGreatestRecorded);
    if (iCmp >= 0) {
        if (iCmp > 0)
            psCache->uGreatestRank++;
        sElement.uUserData = psCache->uGreatestRank;
        psCache->psGreatestRecorded = psInst;
    }
    RBTree_Insert(psState, psCache->psRecordedOrder, &sElement);
}

/* The cached instruction of psInst's kind, when it can stand for psInst. */
static INST *FindEquivalent(COMPILER_STATE *psState, INST_KINDS *psKinds, INST *psInst)
{
    INST **ppsOther = FindInstKind(psState, psKinds, psInst, true);
    if (ppsOther == NULL || *ppsOther == psInst)
        return NULL;
    INST *psOther = *ppsOther;
    if (psOther->psBlock == NULL || psInst->psBlock == NULL ||
        psOther->psBlock->psOwner != psInst->psBlock->psOwner)
        return NULL;
    if (psOther->uDestCount == 0 || psOther->asDest[0].uType != QLU_REGTYPE_TEMP)
        return NULL;
    return psOther;
}

INST *FindOrAddEquivalentInst(COMPILER_STATE *psState, INT_INST_CACHE *psCache, INST *psInst)
{
    if (!psCache->bMade)
        BuildIntInstCache(psState, psCache);

    INST *psEquivalent = FindEquivalent(psState, &psCache->sRecorded, psInst);
    if (psEquivalent == NULL)
        psEquivalent = FindEquivalent(psState, &psCache->sProgram, psInst);
    if (psEquivalent == NULL) {
        /* An equal one that cannot stand for psInst gives way to it. */
        INST **ppsSame = FindInstKind(psState, &psCache->sRecorded, psInst, true);
        if (ppsSame != NULL)
            *ppsSame = psInst;
        else
            AddInstKind(&psCache->sRecorded, psInst);
        RecordInOrder(psState, psCache, psInst);
        return psInst;
    }

    /* Neither the move nor the predicate takes part in the comparison, so the equivalent keeps
     * its kind. */
    MoveInstToDominate(psState, psEquivalent, psInst);
    if (!EqualPredicates(psEquivalent, psInst))
        ClearInstPredicate(psState, psEquivalent);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount && uDest < psEquivalent->uDestCount;
         uDest++) {
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_TEMP)
            continue;
        ARG sFrom = psInst->asDest[uDest];
        ReplaceAllUsesOfTemp(psState, &sFrom, &psEquivalent->asDest[uDest]);
    }
    RemoveAndFreeInst(psState, psInst);
    return psEquivalent;
}

void FreeIntInstCache(COMPILER_STATE *psState, INT_INST_CACHE *psCache)
{
    if (psCache->psRecordedOrder != NULL)
        RBTree_Destroy(psState, psCache->psRecordedOrder);
    *psCache = INT_INST_CACHE{};
}

static void CollectCachedInst(void *pvInsts, void *pvElement)
{
    ((std::vector<INST *> *)pvInsts)->push_back(((INST_TREE_ELEMENT *)pvElement)->psInst);
}

std::vector<INST *> GetIntInstCacheRecordedOrder(const INT_INST_CACHE *psCache)
{
    std::vector<INST *> apsInsts;
    if (psCache->psRecordedOrder != NULL)
        RBTree_ForEach(psCache->psRecordedOrder, CollectCachedInst, &apsInsts);
    return apsInsts;
}

bool IsPlainSSASrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx)
{
    return !HasAnySourceModifier(psState, psInst, uArgIdx) &&
           !IsNonSSAArg(psState, psInst, &psInst->asArg[uArgIdx]);
}

/* ------------------------------------------------------------------------------------------ */
/* Which accesses an addition may be folded into. */

bool PredicateRefinesThroughChain(COMPILER_STATE *psState, const INST *psDefInst,
                                  const INST *psUseInst)
{
    const INST *psLink = psUseInst;
    /* Predicates are SSA values, so the chain ends; the bound only guards malformed input. */
    for (uint32_t uStep = 0; uStep <= psState->uNumPredicates; uStep++) {
        const ARG *psPred = &psLink->sPredSrc;
        if (psPred->uType != QLU_REGTYPE_PREDICATE)
            return false;
        uint32_t uDestIdx = 0;
        INST *psPredDef =
            GetRegisterDefInst(psState, QLU_REGTYPE_PREDICATE, psPred->uNumber, &uDestIdx);
        if (psPredDef == NULL)
            return false;
        QLU_ASSERT(psState, uDestIdx < psPredDef->uDestCount);
        const ARG *psOld = psPredDef->apsOldDest[uDestIdx];
        if (psOld == NULL || psPredDef->sPredSrc.uType != QLU_REGTYPE_PREDICATE ||
            !EqualArgs(psOld, &psPredDef->sPredSrc) || IsPredicateNegate(psPredDef))
            return false;
        if (EqualPredicates(psPredDef, psDefInst))
            return true;
        psLink = psPredDef;
    }
    return false;
}

/* The addition runs wherever the access does. */
static bool AddressCoversAccess(COMPILER_STATE *psState, const INST *psAddr, const INST *psAccess)
{
    return PredicateContains(psState, psAddr, psAccess) ||
           PredicateRefinesThroughChain(psState, psAddr, psAccess);
}

static bool IsAddressOpcode(uint32_t eOpcode)
{
    return eOpcode == IUADD6432 || eOpcode == ISADD6432 || eOpcode == IUMADD64 ||
           eOpcode == ISMADD64;
}

/* The instruction writing both base words of the access as its destinations 0 and 1. */
static INST *GetBaseDefInst(COMPILER_STATE *psState, const INST *psAccess)
{
    uint32_t uBase = GetMemBaseAddrArgIndex(psAccess);
    if (uBase == MEM_NO_ARG)
        return NULL;
    const ARG *psLow = &psAccess->asArg[uBase];
    const ARG *psHigh = &psAccess->asArg[uBase + 1];
    if (psLow->uType != QLU_REGTYPE_TEMP || psHigh->uType != QLU_REGTYPE_TEMP)
        return NULL;
    uint32_t uLowDest = 0, uHighDest = 0;
    INST *psDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, psLow->uNumber, &uLowDest);
    if (psDef == NULL || uLowDest != 0 ||
        GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, psHigh->uNumber, &uHighDest) != psDef ||
        uHighDest != 1)
        return NULL;
    return psDef;
}

/* ------------------------------------------------------------------------------------------ */
/* Folding one addition. */

/* What the walk over the accesses knows of an instruction, by its global number. */
enum FOLD_MARK : uint8_t {
    FOLD_MARK_SEEDED = 1u << 0,    /* an addition an access found */
    FOLD_MARK_REWRITTEN = 1u << 1, /* an access given the base of a folded addition */
};

/* An access the addition is folded into, and the dynamic offset it had. */
typedef struct _FOLD_USER {
    INST *psAccess;
    ARG sOffset;
} FOLD_USER;

typedef struct _FOLD_ADDR_STATE {
    INST_WORK_LIST sWorkList;
    INT_INST_CACHE sCache;
    bool bRemovedAny;
    /* Instructions made during the pass lie beyond the end and are never marked. */
    std::vector<uint8_t> abMarks;
    /* The users of the addition being folded; one array for every fold, instead of one taken
     * from the heap and given back for each. */
    std::vector<FOLD_USER> asUsers;
} FOLD_ADDR_STATE;

static bool HasFoldMark(const FOLD_ADDR_STATE *psFold, const INST *psInst, uint8_t uMark)
{
    return psInst->uGlobalId < psFold->abMarks.size() &&
           (psFold->abMarks[psInst->uGlobalId] & uMark) != 0;
}

static void SetFoldMark(FOLD_ADDR_STATE *psFold, const INST *psInst, uint8_t uMark)
{
    if (psInst->uGlobalId < psFold->abMarks.size())
        psFold->abMarks[psInst->uGlobalId] |= uMark;
}

static void QueueAddressInst(COMPILER_STATE *psState, FOLD_ADDR_STATE *psFold, INST *psInst)
{
    if (!GetBit(psInst->auFlag, INST_INWORKLIST))
        AppendToInstWorkList(psState, &psFold->sWorkList, psInst);
}

static uint32_t UseDefCount(COMPILER_STATE *psState, const ARG *psDest)
{
    return UseDefGetChain(psState, psDest->uType, psDest->uNumber)->uUseDefCount;
}

/* The shared 32-bit offset P × N (+ the common offset), placed where all users see it. */
static INST *EmitSharedOffset(COMPILER_STATE *psState, FOLD_ADDR_STATE *psFold, INST *psAddr,
                              bool bSigned, const ARG *psP, const ARG *psN, const ARG *psCommon)
{
    bool bAdd = !IsZeroImmediateSrc(psState, psCommon);
    uint32_t eOpcode = bSigned ? (bAdd ? IIMAD32 : IIMUL32) : (bAdd ? IUMAD32 : IUMUL32);
    INST *psNew = AllocInst(psState, psAddr);
    SetOpcodeAndDestCount(psState, psNew, eOpcode, 1);
    ARG sDest = MakeNewTempArg(psState);
    SetDestFromArg(psState, psNew, 0, &sDest);
    SetSrcFromArg(psState, psNew, 0, psP);
    SetSrcFromArg(psState, psNew, 1, psN);
    if (bAdd)
        SetSrcFromArg(psState, psNew, 2, psCommon);
    CopyInstPredicate(psState, psNew, psAddr);

    INST *psCommonDef = NULL;
    if (psCommon->uType == QLU_REGTYPE_TEMP)
        psCommonDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, psCommon->uNumber, NULL);
    if (psCommonDef == NULL || InstDominates(psState, psCommonDef, psAddr))
        InsertInstBefore(psState, psAddr->psBlock, psNew, psAddr);
    else
        InsertInstAfter(psState, psCommonDef->psBlock, psNew, psCommonDef);
    return FindOrAddEquivalentInst(psState, &psFold->sCache, psNew);
}

static void FoldAddressInst(COMPILER_STATE *psState, FOLD_ADDR_STATE *psFold, INST *psAddr)
{
    if (!IsAddressOpcode(psAddr->eOpcode) || InstHasAnySourceModifier(psState, psAddr) ||
        IsInstReferencingNonSSAData(psState, psAddr) || psAddr->uDestCount != 2 ||
        psAddr->asDest[0].uType != QLU_REGTYPE_TEMP ||
        psAddr->asDest[1].uType != QLU_REGTYPE_TEMP ||
        UseDefCount(psState, &psAddr->asDest[0]) != UseDefCount(psState, &psAddr->asDest[1]))
        return;

    bool bSigned = psAddr->eOpcode == ISADD6432 || psAddr->eOpcode == ISMADD64;
    bool bMulAdd = psAddr->eOpcode == IUMADD64 || psAddr->eOpcode == ISMADD64;
    uint32_t uBase = bMulAdd ? 2u : 0u;
    ARG sP = psAddr->asArg[bMulAdd ? 0 : 2];
    ARG sN = bMulAdd ? psAddr->asArg[1] : MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);

    uint64_t uP = 0, uN = 0;
    bool bPKnown = GetImmediateIntSrcValue(psState, psAddr, bMulAdd ? 0 : 2, bSigned, 32, &uP);
    bool bNKnown = !bMulAdd || GetImmediateIntSrcValue(psState, psAddr, 1, bSigned, 32, &uN);
    if (!bMulAdd)
        uN = 1;
    bool bKKnown = bPKnown && bNKnown;
    /* Both factors are extended to 64 bits as the opcode says; the product of two 32-bit values
     * fits either way. */
    int64_t iK = bSigned ? (int64_t)uP * (int64_t)uN : (int64_t)(uP * uN);
    bool bNIsOne = IsImmediateSrcOfValue(psState, &sN, 1);

    /* Every use of the low word must be the first base word of an access that also reads the
     * high word as its second; equal record counts then leave the high word no other use. */
    std::vector<FOLD_USER> &asUsers = psFold->asUsers;
    asUsers.clear();
    const ARG *psCommon = NULL;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, psAddr->asDest[0].uNumber);
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL;
         psRecord = UseDefChainNext(psRecord)) {
        if (UseDefIsDef(psRecord))
            continue;
        if (psRecord->eType != USE_TYPE_SRC)
            return;
        INST *psAccess = psRecord->u.psInst;
        uint32_t uAccessBase = GetMemBaseAddrArgIndex(psAccess);
        uint32_t uOffsetArg = GetMemOffsetArgIndex(psAccess);
        if (uAccessBase == MEM_NO_ARG || uOffsetArg == MEM_NO_ARG ||
            psRecord->uLocation != uAccessBase ||
            !EqualArgs(&psAccess->asArg[uAccessBase + 1], &psAddr->asDest[1]) ||
            !AddressCoversAccess(psState, psAddr, psAccess))
            return;
        const ARG *psOffset = &psAccess->asArg[uOffsetArg];
        uint32_t uOffset = 0;
        bool bOffsetImmediate = IsImmediateSrc(psState, psOffset, &uOffset);
        if (!bSigned) {
            if (!bKKnown || !bOffsetImmediate)
                return;
            int64_t iTotal = iK + (int64_t)(int32_t)uOffset;
            if (iTotal < INT32_MIN || iTotal > (int64_t)INT32_MAX - 1)
                return;
        } else if (!(bKKnown && bOffsetImmediate) &&
                   !(uOffset == 0 && bOffsetImmediate && bNIsOne)) {
            /* The offsets of such users join the shared product, so they must agree. */
            if (psCommon == NULL)
                psCommon = psOffset;
            else if (!EqualArgs(psCommon, psOffset))
                return;
        }
        asUsers.push_back({psAccess, *psOffset});
    }
    if (asUsers.empty())
        return;
    for (const FOLD_USER &sUser : asUsers)
        SetFoldMark(psFold, sUser.psAccess, FOLD_MARK_REWRITTEN);

    ARG sShared;
    bool bShared = false;
    if (psCommon != NULL) {
        ARG sCommon = *psCommon;
        INST *psShared = EmitSharedOffset(psState, psFold, psAddr, bSigned, &sP, &sN, &sCommon);
        sShared = psShared->asDest[0];
        bShared = true;
    }

    ARG asBase[2] = {psAddr->asArg[uBase], psAddr->asArg[uBase + 1]};
    for (const FOLD_USER &sUser : asUsers) {
        INST *psAccess = sUser.psAccess;
        SetMemBaseAddrArgs(psState, psAccess, asBase);
        uint32_t uOffsetArg = GetMemOffsetArgIndex(psAccess);
        uint32_t uOffset = 0;
        bool bOffsetImmediate = IsImmediateSrc(psState, &sUser.sOffset, &uOffset);
        bool bNewImmediate = false;
        if (bKKnown && bOffsetImmediate) {
            ARG sNew =
                MakeArg(psState, QLU_REGTYPE_IMMEDIATE, (uint32_t)((int64_t)(int32_t)uOffset + iK));
            SetSrcFromArg(psState, psAccess, uOffsetArg, &sNew);
            bNewImmediate = true;
        } else if (bOffsetImmediate && uOffset == 0 && bNIsOne) {
            SetSrcFromArg(psState, psAccess, uOffsetArg, &sP);
            bNewImmediate = IsImmediateOrSpecialConstArg(&sP);
        } else {
            QLU_ASSERT(psState, bShared);
            SetSrcFromArg(psState, psAccess, uOffsetArg, &sShared);
        }
        /* Only an immediate offset can move into the access's static offset. */
        if (bNewImmediate && (psAccess->eOpcode == ILD || psAccess->eOpcode == IST))
            (void)FoldMemAccessImmediateOffset(psState, psAccess);
    }

    if (asBase[0].uType == QLU_REGTYPE_TEMP && asBase[1].uType == QLU_REGTYPE_TEMP) {
        INST *psBaseDef = GetArgPairDefInst(psState, psAddr, uBase);
        if (psBaseDef != NULL)
            QueueAddressInst(psState, psFold, psBaseDef);
    }
    /* The free drops the addition's debug entries with its destinations. */
    RemoveAndFreeInst(psState, psAddr);
    psFold->bRemovedAny = true;
}

/*
 * The seeds are the additions the accesses find, in the order of the walk over the accesses,
 * each taken once; the additions their folding finds follow them. Each seed is folded as soon
 * as the walk finds it, while its accesses are still in the caches, instead of in a second walk
 * over them all; the folds come in the same order and see the same program, so they do the
 * same:
 * - an access given a folded addition's base is passed over: it found that addition, which
 *   was taken already;
 * - an addition found by an earlier fold and waiting to follow the seeds takes its place
 *   among them when an access finds it, as it would have been taken at that place.
 */
static void SeedFromAccess(COMPILER_STATE *psState, INST *psAccess, void *pvFold)
{
    FOLD_ADDR_STATE *psFold = (FOLD_ADDR_STATE *)pvFold;
    if (HasFoldMark(psFold, psAccess, FOLD_MARK_REWRITTEN))
        return;
    INST *psAddr = GetBaseDefInst(psState, psAccess);
    if (psAddr == NULL || HasFoldMark(psFold, psAddr, FOLD_MARK_SEEDED) ||
        !AddressCoversAccess(psState, psAddr, psAccess))
        return;
    SetFoldMark(psFold, psAddr, FOLD_MARK_SEEDED);
    if (GetBit(psAddr->auFlag, INST_INWORKLIST)) {
        IntrusiveListRemove(psFold->sWorkList.psHead, psFold->sWorkList.psTail, psAddr,
                            &INST::sWorkListLink);
        SetBit(psAddr->auFlag, INST_INWORKLIST, false);
    }
    FoldAddressInst(psState, psFold, psAddr);
}

/*
 * In a large program each access the walk reaches is out of the caches, and so are the records
 * apart from it that the seed reads: its operands, their use-def records, the chain of its base
 * and the addition defining it, each learnt from the one before. The walk asks for the
 * instruction some places ahead, and for the records of nearer ones as their instruction comes
 * in, so that those loads overlap instead of following one another. The entries ahead are
 * found again from the iterator at every step, as the seed before may have changed the list, so
 * only entries still listed are read; what is asked for is never read on that account alone.
 */
static const uint32_t SEED_INST_AHEAD = 8;
static const uint32_t SEED_RECORDS_AHEAD = 4;
static const uint32_t SEED_CHAIN_AHEAD = 2;

static void PrefetchAccessAhead(SAFE_LIST_ENTRY *psNext)
{
    for (uint32_t uAhead = 1; psNext != NULL && uAhead <= SEED_INST_AHEAD;
         uAhead++, psNext = psNext->psNext) {
        const INST *psAhead = InstOfOpcodeLink(psNext);
        if (uAhead == SEED_INST_AHEAD) {
            PrefetchLines(psAhead, sizeof(INST));
            __builtin_prefetch(psNext->psNext);
        } else if (uAhead == SEED_RECORDS_AHEAD) {
            PrefetchLines(psAhead->asArg, psAhead->uArgumentCount * sizeof(ARG));
            PrefetchLines(psAhead->asArgUseDef, psAhead->uArgumentCount * sizeof(USEDEF));
        } else if (uAhead == SEED_CHAIN_AHEAD) {
            uint32_t uBase = GetMemBaseAddrArgIndex(psAhead);
            if (uBase != MEM_NO_ARG && uBase < psAhead->uArgumentCount)
                PrefetchLines(psAhead->asArgUseDef[uBase].psUseDefChain, sizeof(USEDEF_CHAIN));
        }
    }
}

static void SeedFromAccessesAhead(COMPILER_STATE *psState, uint32_t eOpcode,
                                  FOLD_ADDR_STATE *psFold)
{
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        PrefetchAccessAhead(sIter.sIter.psNextEntry);
        if (psInst != NULL)
            SeedFromAccess(psState, psInst, psFold);
    }
    OpcodeInstIterator_Finalise(&sIter);
}

/* ------------------------------------------------------------------------------------------ */
/* Constants through the new arithmetic. */

static bool IsIntMultiply(uint32_t eOpcode)
{
    return eOpcode == IUMUL32 || eOpcode == IIMUL32;
}

static bool IsIntMultiplyAdd(uint32_t eOpcode)
{
    return eOpcode == IUMAD32 || eOpcode == IIMAD32;
}

/* X = M × K (+ A) where M = m × c + a becomes m × (c·K) (+ A + a·K). */
static void FoldConstantsIntoProduct(COMPILER_STATE *psState, INST *psInst)
{
    if (!IsIntMultiply(psInst->eOpcode) && !IsIntMultiplyAdd(psInst->eOpcode))
        return;
    if (psInst->uDestCount > 1 && psInst->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST)
        return;
    uint32_t uK = 0, uImmArg = 0;
    if (IsImmediateSrc(psState, &psInst->asArg[0], &uK))
        uImmArg = 0;
    else if (IsImmediateSrc(psState, &psInst->asArg[1], &uK))
        uImmArg = 1;
    else
        return;
    uint32_t uOther = 1 - uImmArg;
    const ARG *psOther = &psInst->asArg[uOther];
    if (HasAnySourceModifier(psState, psInst, uOther) || psOther->uType != QLU_REGTYPE_TEMP)
        return;
    uint32_t uDefDest = 0;
    INST *psDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, psOther->uNumber, &uDefDest);
    if (psDef == NULL || uDefDest != 0 || !PredicateContains(psState, psDef, psInst) ||
        IsInstReferencingNonSSAData(psState, psDef) || InstHasAnySourceModifier(psState, psDef))
        return;

    ARG sMultiplicand;
    uint32_t uC = 1;
    const ARG *psAddend = NULL;
    switch (psDef->eOpcode) {
    case ISHL: {
        uint32_t uShift = 0;
        if (!IsImmediateSrc(psState, &psDef->asArg[1], &uShift))
            return;
        sMultiplicand = psDef->asArg[0];
        uC = 1u << (uShift % 32);
        break;
    }
    case IUADD32:
    case IIADD32: {
        uint32_t uConst = IsImmediateOrSpecialConstArg(&psDef->asArg[0]) ? 0 : 1;
        if (!IsImmediateOrSpecialConstArg(&psDef->asArg[uConst]))
            return;
        psAddend = &psDef->asArg[uConst];
        sMultiplicand = psDef->asArg[1 - uConst];
        break;
    }
    case IUMUL32:
    case IIMUL32:
    case IUMAD32:
    case IIMAD32: {
        uint32_t uFactor = 0;
        if (IsImmediateSrc(psState, &psDef->asArg[0], &uC))
            uFactor = 0;
        else if (IsImmediateSrc(psState, &psDef->asArg[1], &uC))
            uFactor = 1;
        else
            return;
        sMultiplicand = psDef->asArg[1 - uFactor];
        if (IsIntMultiplyAdd(psDef->eOpcode))
            psAddend = &psDef->asArg[2];
        break;
    }
    default:
        return;
    }

    uint32_t uA = 0;
    if (psAddend != NULL && !IsImmediateSrc(psState, psAddend, &uA))
        return;
    uint32_t uInstAddend = 0;
    if (uA != 0 && IsIntMultiplyAdd(psInst->eOpcode) &&
        !IsImmediateSrc(psState, &psInst->asArg[2], &uInstAddend))
        return;

    if (uA != 0) {
        if (IsIntMultiply(psInst->eOpcode)) {
            const INTEGER_DATA_TYPE *psType = GetInstIntegerDataType(psState, psInst);
            QLU_ASSERT(psState, psType != NULL && psType->aeArithOpcodes[2] == psInst->eOpcode);
            ModifyOpcode(psState, psInst, psType->aeArithOpcodes[3]);
        }
        ARG sAddend = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uInstAddend + uA * uK);
        SetSrcFromArg(psState, psInst, 2, &sAddend);
    }
    if (uC != 1) {
        ARG sFactor = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uC * uK);
        SetSrcFromArg(psState, psInst, uImmArg, &sFactor);
    }
    SetSrcFromArg(psState, psInst, uOther, &sMultiplicand);
}

static void FoldConstantsThroughCache(COMPILER_STATE *psState, INT_INST_CACHE *psCache)
{
    if (!psCache->bMade)
        return;
    /* The rewrites change the instructions' tree keys, so the order is taken first. */
    std::vector<INST *> apsInsts = GetIntInstCacheRecordedOrder(psCache);
    WEAK_REF_LIST sSimplify = {NULL, NULL};
    /* The order is the tree's, scattered through the program: each instruction is asked for some
     * places ahead, its sources nearer, as the walk over the accesses does. */
    for (size_t uInst = 0; uInst < apsInsts.size(); uInst++) {
        if (uInst + SEED_INST_AHEAD < apsInsts.size())
            PrefetchLines(apsInsts[uInst + SEED_INST_AHEAD], sizeof(INST));
        if (uInst + SEED_RECORDS_AHEAD < apsInsts.size()) {
            const INST *psAhead = apsInsts[uInst + SEED_RECORDS_AHEAD];
            PrefetchLines(psAhead->asArg, psAhead->uArgumentCount * sizeof(ARG));
        }
        INST *psInst = apsInsts[uInst];
        FoldConstantsIntoProduct(psState, psInst);
        AddToArithSimpWorkList(psState, &sSimplify, psInst);
    }
    ProcessArithSimpWorkList(psState, &sSimplify, false);
}

void FoldAddressOffsets(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;

    FOLD_ADDR_STATE sFold = {};
    sFold.abMarks.assign(psState->sIR.uGlobalInstCount, 0);
    for (uint32_t eOpcode : {ILD, IST, ISTTILED, IMEMATOM})
        SeedFromAccessesAhead(psState, eOpcode, &sFold);

    while (sFold.sWorkList.psHead != NULL) {
        FoldAddressInst(psState, &sFold, PopFromInstWorkList(psState, &sFold.sWorkList));
    }

    if (sFold.bRemovedAny)
        FoldConstantsThroughCache(psState, &sFold.sCache);
    FreeIntInstCache(psState, &sFold.sCache);
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
}
