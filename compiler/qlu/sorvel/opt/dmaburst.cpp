/*
 * Memory burst combining: the per-block record of candidate accesses. Two
 * accesses can only be merged, or proven apart, when their addresses share
 * everything but the constant offset, so each candidate keeps its address
 * decomposed and is found again by its instruction's id. The pass merges
 * a block's accesses at neighbouring offsets of one address into bursts.
 */
#include "opt/dmaburst.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "data/prefetch.h"
#include "dgraph.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "opt/fencemem.h"
#include "usedef.h"

namespace {

const uint32_t NO_CANDIDATE = 0xFFFFFFFFu;

} // namespace

void InitMemBurstState(COMPILER_STATE *, MEM_BURST_STATE *psBurst, uint32_t uExpected)
{
    psBurst->asCandidates.clear();
    psBurst->asCandidates.reserve(uExpected);
    psBurst->auByPlace.clear();
}

void FreeMemBurstState(COMPILER_STATE *, MEM_BURST_STATE *psBurst)
{
    std::vector<MEM_BURST_CANDIDATE>().swap(psBurst->asCandidates);
    std::vector<uint32_t>().swap(psBurst->auByPlace);
}

MEM_BURST_CANDIDATE *AddMemBurstCandidate(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst,
                                          const MEM_BURST_CANDIDATE *psCandidate)
{
    const uint32_t uPlace = psCandidate->psInst->uId;
    if (uPlace >= psBurst->auByPlace.size())
        psBurst->auByPlace.resize(uPlace + 1, NO_CANDIDATE);
    QLU_ASSERT(psState, psBurst->auByPlace[uPlace] == NO_CANDIDATE);
    psBurst->auByPlace[uPlace] = (uint32_t)psBurst->asCandidates.size();
    psBurst->asCandidates.push_back(*psCandidate);
    psBurst->asCandidates.back().uInstId = uPlace;
    psBurst->asCandidates.back().eOpcode = psCandidate->psInst->eOpcode;
    return &psBurst->asCandidates.back();
}

MEM_BURST_CANDIDATE *FindMemBurstCandidate(MEM_BURST_STATE *psBurst, const INST *psInst)
{
    if (psInst->uId >= psBurst->auByPlace.size())
        return NULL;
    const uint32_t uIndex = psBurst->auByPlace[psInst->uId];
    if (uIndex == NO_CANDIDATE)
        return NULL;
    MEM_BURST_CANDIDATE *psCand = &psBurst->asCandidates[uIndex];
    /* Another instruction at the place, of a block numbered afresh, has no record. */
    return psCand->psInst == psInst ? psCand : NULL;
}

int32_t CompareMemAddress(const MEM_BURST_CANDIDATE *psA, const MEM_BURST_CANDIDATE *psB)
{
    const ARG *apsA[] = {&psA->asBaseAddr[0], &psA->asBaseAddr[1], &psA->sFactor, &psA->sIndex};
    const ARG *apsB[] = {&psB->asBaseAddr[0], &psB->asBaseAddr[1], &psB->sFactor, &psB->sIndex};
    for (uint32_t uArg = 0; uArg < 4; uArg++) {
        int32_t iCmp = CompareArgs(apsA[uArg], apsB[uArg]);
        if (iCmp != 0)
            return iCmp;
    }
    return 0;
}

namespace {

/* Partners are only looked for this many instructions after a head, which bounds the search. */
const uint32_t BURST_PARTNER_WINDOW = 100;
/* How many records past a window's end the partner search asks for an instruction. */
const size_t PARTNER_FETCH_AHEAD = 8;
/* How far ahead of the frees an absorbed instruction's use records are asked for. */
const size_t GONE_FETCH_AHEAD = 4;
/* The most bytes one access moves. */
const uint32_t BURST_MAX_BYTES = 64;
/* The widest stride between the rows of a strided burst. */
const uint32_t KVT_DMA_MAXIMUM_STRIDE = 2048;

ARG ImmediateArg(uint32_t uValue)
{
    ARG sArg;
    InitArg(&sArg);
    sArg.uType = QLU_REGTYPE_IMMEDIATE;
    sArg.uNumber = uValue;
    return sArg;
}

bool IsImmediate(const ARG *psArg, uint32_t *puValue)
{
    if (psArg->uType != QLU_REGTYPE_IMMEDIATE)
        return false;
    *puValue = psArg->uNumber;
    return true;
}

bool BufferTypeCombinable(uint32_t eBufferType)
{
    switch (eBufferType) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 9:
        return true;
    default:
        return false;
    }
}

/* The 32-bit integer instruction that computes an address term, when it can be looked through. */
INST *AddressTermDef(COMPILER_STATE *psState, INST *psAccess, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return NULL;
    INST *psDef = GetArgDefInstSamePredicate(psState, psAccess, psArg, NULL);
    if (psDef == NULL || g_psInstDesc[psDef->eOpcode].eType != QLU_INST_TYPE_INT32MOD ||
        InstHasAnySourceModifier(psState, psDef) || IsInstReferencingNonSSAData(psState, psDef))
        return NULL;
    return psDef;
}

void SetFactorAndIndex(MEM_BURST_CANDIDATE *psCandidate, INST *psMul)
{
    ADDRESS_PAIR sPair{};
    OrderAddressPair(&sPair, psMul->asArg);
    psCandidate->sFactor = *sPair.psFactor;
    psCandidate->sIndex = *sPair.psIndex;
}

} // namespace

bool DecomposeMemOffset(COMPILER_STATE *psState, INST *psInst, const ARG *psOffset, bool bNested,
                        MEM_BURST_CANDIDATE *psCandidate)
{
    uint32_t uValue;
    if (IsImmediate(psOffset, &uValue)) {
        psCandidate->sFactor = ImmediateArg(0);
        psCandidate->sIndex = ImmediateArg(0);
        psCandidate->uConstOffset = uValue;
        return true;
    }
    INST *psDef = AddressTermDef(psState, psInst, psOffset);
    if (psDef == NULL)
        return false;
    switch (psDef->eOpcode) {
    case IUADD32:
    case IIADD32: {
        uint32_t uImm = 0;
        uint32_t uOther;
        if (IsImmediate(&psDef->asArg[1], &uImm))
            uOther = 0;
        else if (IsImmediate(&psDef->asArg[0], &uImm))
            uOther = 1;
        else
            return false;
        if (!bNested &&
            DecomposeMemOffset(psState, psDef, &psDef->asArg[uOther], true, psCandidate)) {
            psCandidate->uConstOffset += uImm;
            return true;
        }
        psCandidate->sFactor = ImmediateArg(1);
        psCandidate->sIndex = psDef->asArg[uOther];
        psCandidate->uConstOffset = uImm;
        return true;
    }
    case IUMUL32:
    case IIMUL32:
        SetFactorAndIndex(psCandidate, psDef);
        psCandidate->uConstOffset = 0;
        return true;
    case IUMAD32:
    case IIMAD32:
        if (!IsImmediate(&psDef->asArg[2], &uValue))
            return false;
        SetFactorAndIndex(psCandidate, psDef);
        psCandidate->uConstOffset = uValue;
        return true;
    default:
        return false;
    }
}

namespace {

bool SameMemAccessParams(COMPILER_STATE *psState, const INST *psA, const INST *psB)
{
    const LDST_PARAMS *psPA = psA->u.psLdSt, *psPB = psB->u.psLdSt;
    if (std::memcmp(psPA->abFlags, psPB->abFlags, sizeof(psPA->abFlags)) != 0 ||
        psPA->bFlag5 != psPB->bFlag5 ||
        std::memcmp(&psPA->sDetails, &psPB->sDetails, sizeof(psPA->sDetails)) != 0)
        return false;
    const MEM_DEPS *psDA = GetInstMemDepsConst(psState, psA);
    const MEM_DEPS *psDB = GetInstMemDepsConst(psState, psB);
    return psDA->uCount == 1 && psDB->uCount == 1 &&
           psDA->asBuffers[0].eBufferType == psDB->asBuffers[0].eBufferType &&
           psDA->asBuffers[0].uIndex == psDB->asBuffers[0].uIndex;
}

/* The arguments that may differ between the members of a burst, as bits by argument, for the
 * fixed sources of a load or a store; a store's data, from GetMemStoreDataArgIndex on, may too. */
uint32_t FixedArgsThatMayDiffer(const INST *psInst)
{
    const uint32_t uBase = GetMemBaseAddrArgIndex(psInst);
    return (1u << uBase) | (1u << (uBase + 1)) | (1u << GetMemOffsetArgIndex(psInst)) |
           (1u << GetMemBurstLengthXArgIndex(psInst)) | (1u << GetMemBurstLengthYArgIndex(psInst)) |
           (1u << MEM_RANGE_IMMEDIATE_SOURCE);
}

bool SameOtherArgs(const INST *psA, const INST *psB)
{
    uint32_t uCount = GetArgumentCount(psA);
    uint32_t uCountB = GetArgumentCount(psB);
    if (psA->eOpcode == ILD && uCount != uCountB)
        return false;
    uint32_t uCompared = std::min(uCount, uCountB);
    if (psA->eOpcode == IST)
        uCompared = std::min(uCompared, GetMemStoreDataArgIndex(psA));
    const uint32_t uMayDiffer = FixedArgsThatMayDiffer(psA);
    for (uint32_t uArg = 0; uArg < uCompared; uArg++)
        if ((uArg >= 32 || ((uMayDiffer >> uArg) & 1u) == 0) &&
            !EqualArgs(&psA->asArg[uArg], &psB->asArg[uArg]))
            return false;
    return true;
}

/* Whether two candidates, neither range checked, may share a burst as far as their instructions
 * go: all but their addresses, offsets, lengths, data and source 11 agree. Between candidates of
 * one opcode this is an equivalence: candidates name one buffer each, and a store has all its
 * fixed sources. */
bool AlikeAccesses(COMPILER_STATE *psState, const INST *psA, const INST *psB)
{
    return EqualPredicates(psA, psB) && SameMemAccessParams(psState, psA, psB) &&
           SameOtherArgs(psA, psB);
}

bool HasOldDest(const INST *psInst)
{
    if (psInst->apsOldDest == NULL)
        return false;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (psInst->apsOldDest[uDest] != NULL)
            return true;
    return false;
}

/* Orders the address classes, by their number, by decomposed address alone: the table grows
 * while classes are numbered, so each is found by its number when compared. A candidate's
 * address is looked up as it stands, without joining the table. */
struct AddressBefore {
    typedef void is_transparent;
    const std::vector<MEM_BURST_CANDIDATE> *pasAddresses;
    bool operator()(uint32_t uA, uint32_t uB) const
    {
        return CompareMemAddress(&(*pasAddresses)[uA], &(*pasAddresses)[uB]) < 0;
    }
    bool operator()(const MEM_BURST_CANDIDATE &sA, uint32_t uB) const
    {
        return CompareMemAddress(&sA, &(*pasAddresses)[uB]) < 0;
    }
    bool operator()(uint32_t uA, const MEM_BURST_CANDIDATE &sB) const
    {
        return CompareMemAddress(&(*pasAddresses)[uA], &sB) < 0;
    }
};

/* A member merged into a burst, with the bytes between the burst's end before it and its
 * start. */
typedef std::vector<std::pair<INST *, uint32_t>> MEMBER_LIST;

/*
 * What the pass keeps of a candidate, in block order: a head asks about
 * every candidate of its window, a group is sorted and walked by these, and
 * on a long block the graph's build has pushed them out of the caches by
 * then, so they are small. The address class stands for the four address
 * arguments, which only the table of classes keeps, once for each class.
 */
struct BURST_RECORD {
    INST *psInst;
    uint32_t uPlace; /* the instruction's uId */
    /* The place class of the record's accesses: a number for each decomposed address of the
     * block, equal for two records exactly when CompareMemAddress finds them equal. */
    uint32_t uAddressClass;
    uint32_t uConstOffset; /* bytes */
    uint32_t uDataSize;    /* bytes; a burst's once it is merged */
    /* Alike records (AlikeAccesses) of one opcode and address class no more than a partner
     * window apart have equal numbers, and only those. */
    uint32_t uLikeness;
    uint32_t uSource11; /* its value, when BURST_SOURCE11_IMMEDIATE */
    uint16_t eOpcode;
    uint16_t uFacts; /* BURST_* */
};

/* What a record says of its instruction, so that a walk over a group reads no instruction it
 * does not merge. */
enum : uint16_t {
    BURST_RANGE_CHECKED = 1u << 0,
    BURST_OLD_DEST = 1u << 1,
    /* Rows at a stride: a Y length other than 1 or a stride source. A base may become one. */
    BURST_STRIDED = 1u << 2,
    /* Its destinations (a load) or data sources (a store) are its data size in words. */
    BURST_WHOLE_WORDS = 1u << 3,
    BURST_SOURCE11_IMMEDIATE = 1u << 4,
};

/* A class of alike records that a later record of its opcode and address class may still join:
 * its newest member, which stands for it. */
struct LIKENESS_CLASS {
    uint32_t uNumber;
    uint32_t uLastPlace;
    const INST *psLatest;
};

struct BURST_BLOCK {
    COMPILER_STATE *psState;
    std::vector<BURST_RECORD> asRecords;
    std::vector<uint32_t> auByPlace; /* index into asRecords by uId, or none */
    /* One decomposed address for each class, by its number, and the classes ordered by it. */
    std::vector<MEM_BURST_CANDIDATE> asClassAddresses;
    std::set<uint32_t, AddressBefore> sAddressClasses{AddressBefore{&asClassAddresses}};
    size_t uCandidates = 0; /* instructions that may join a burst, recorded or not */
    uint32_t uReached = 0;  /* the place of the next instruction the graph's build reaches */
    DEP_STATE *psDep;
    /* What reaches what in psDep: kept as runs, since on a block of one buffer's accesses ordered
     * with one another the closure matrix would grow with the square of the block; where the runs
     * fall apart (chains of arithmetic woven together), by searches bounded by a topological
     * order, since every question is about two accesses within the partner window. */
    DEP_REACH sReach;
    DEP_ORDER sOrder;
    /* By address class and opcode: the likeness classes whose newest member is within a partner
     * window of the build's place. Only needed while the records are made. */
    std::vector<std::vector<LIKENESS_CLASS>> aasLikeness;
    uint32_t uLikenessClasses = 0;
    std::vector<uint8_t> abAbsorbed; /* by uId */
    std::vector<INST *> apsGone;
    /* A head's group and a base's members: kept from one to the next, so that a block asks for
     * no memory per head. */
    std::vector<BURST_RECORD *> apsGroup;
    MEMBER_LIST asMerged;
    /* Whether a merge gave the graph an edge from a later instruction to an earlier one: until
     * one does, the block's own order is the order the graph gives. */
    bool bEdgeAgainstOrder = false;
};

/* The instruction's record, or NULL. */
const BURST_RECORD *FindRecord(const BURST_BLOCK *ps, const INST *psInst)
{
    if (psInst->uId >= ps->auByPlace.size() || ps->auByPlace[psInst->uId] == NO_CANDIDATE)
        return NULL;
    const BURST_RECORD *psRecord = &ps->asRecords[ps->auByPlace[psInst->uId]];
    return psRecord->psInst == psInst ? psRecord : NULL;
}

/* MemAccessesIndependent over the block's records: the address classes stand for the
 * addresses. */
bool IndependentAccesses(COMPILER_STATE *psState, void *pvUserData, INST *psEarlier, uint32_t,
                         INST *psLater, uint32_t)
{
    const BURST_BLOCK *ps = static_cast<const BURST_BLOCK *>(pvUserData);
    if (GetMemOrderLevel(psState, psEarlier) != LDST_C11ATOMIC_LEVEL_NONE ||
        GetMemOrderLevel(psState, psLater) != LDST_C11ATOMIC_LEVEL_NONE)
        return false;
    const BURST_RECORD *psA = FindRecord(ps, psEarlier), *psB = FindRecord(ps, psLater);
    if (psA == NULL || psB == NULL || psA->uAddressClass != psB->uAddressClass)
        return false;
    /* The byte ranges [offset, offset + size), in unsigned 32-bit arithmetic. */
    const uint32_t uEndA = psA->uConstOffset + psA->uDataSize;
    const uint32_t uEndB = psB->uConstOffset + psB->uDataSize;
    return psB->uConstOffset >= uEndA || psA->uConstOffset >= uEndB;
}

/*
 * The rule's answer for two candidates, given to the graph builder as
 * places: accesses at one decomposed address are apart when their bytes
 * are. An access with an ordering level, or whose bytes would wrap past the
 * end of the offset range, has no place and keeps the builder's own answer.
 */
bool PlaceOfAccess(COMPILER_STATE *psState, void *pvUserData, INST *psInst, DEP_MEM_PLACE *psPlace)
{
    const BURST_RECORD *psCand = FindRecord(static_cast<const BURST_BLOCK *>(pvUserData), psInst);
    if (psCand == NULL || GetMemOrderLevel(psState, psInst) != LDST_C11ATOMIC_LEVEL_NONE ||
        (uint64_t)psCand->uConstOffset + psCand->uDataSize > UINT32_MAX)
        return false;
    psPlace->uAddress = psCand->uAddressClass;
    psPlace->uStart = psCand->uConstOffset;
    psPlace->uEnd = psCand->uConstOffset + psCand->uDataSize;
    return true;
}

/* Whether uLater must stay after uEarlier. Nothing reaches a vertex without predecessors, and a
 * vertex without successors reaches nothing: on blocks whose loads wait for nothing inside the
 * block most questions end there, without a search over the graph. */
bool Depends(BURST_BLOCK *ps, uint32_t uEarlier, uint32_t uLater)
{
    const DAGRAPH *psGraph = ps->psDep->psGraph;
    if (DAGraph_IncomingEdgeCount(psGraph, uLater) == 0 ||
        DAGraph_OutgoingEdgeCount(psGraph, uEarlier) == 0)
        return false;
    return DGraph_IsDependent(ps->psDep, uEarlier, uLater);
}

/* Merges uGone's vertex into uKeep's, noting whether an edge the merged vertex takes over runs
 * against the block's order: one of uGone's predecessors after uKeep, or one of its successors
 * before it. Every other edge stays as it was. */
void MergeVertices(BURST_BLOCK *ps, uint32_t uKeep, uint32_t uGone)
{
    DAGRAPH *psGraph = ps->psDep->psGraph;
    if (!ps->bEdgeAgainstOrder) {
        DAGRAPH_EDGES_ITERATOR sIter;
        for (DAGraphEdgesIterator_Initialize(&psGraph->asVertices[uGone].sPredecessors, &sIter);
             DAGraphEdgesIterator_Continue(&sIter); DAGraphEdgesIterator_Next(&sIter))
            if (DAGraphEdgesIterator_Current(&sIter) > uKeep)
                ps->bEdgeAgainstOrder = true;
        DAGRAPH_SUCCESSOR_ITERATOR sSuccIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(ps->psState, psGraph, uGone, &sSuccIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sSuccIter))
            if (uSucc < uKeep)
                ps->bEdgeAgainstOrder = true;
    }
    DGraph_MergeInst(ps->psDep, uKeep, uGone);
}

/* Source 11's value for the order of a group, -1 when it is not an immediate. */
int64_t Source11Key(const BURST_RECORD *psRecord)
{
    return (psRecord->uFacts & BURST_SOURCE11_IMMEDIATE) != 0 ? (int64_t)psRecord->uSource11 : -1;
}

/* CompareBurstOrder over what the records keep. */
bool SortsBefore(const BURST_RECORD *psA, const BURST_RECORD *psB)
{
    if (psA->uConstOffset != psB->uConstOffset)
        return psA->uConstOffset < psB->uConstOffset;
    if (Source11Key(psA) != Source11Key(psB))
        return Source11Key(psA) < Source11Key(psB);
    return psA->uPlace < psB->uPlace;
}

/*
 * Appends each member's data to the base's in turn, each uGap bytes after the
 * end before it; a 4-byte gap becomes a load destination that nothing reads.
 * The base's arrays grow once for the whole burst: grown by each member, every
 * growth moved all the base's use records again.
 */
void AppendMembersData(COMPILER_STATE *psState, INST *psBase, const MEMBER_LIST &asMembers)
{
    if (psBase->eOpcode == ILD) {
        uint32_t uAt = psBase->uDestCount, uTotal = uAt;
        for (const auto &sMember : asMembers)
            uTotal += sMember.second / 4 + sMember.first->uDestCount;
        SetDestCount(psState, psBase, uTotal);
        for (const auto &sMember : asMembers) {
            for (uint32_t uWord = 0; uWord < sMember.second / 4; uWord++) {
                ARG sFiller = MakeNewTempArg(psState);
                SetDestFromArg(psState, psBase, uAt++, &sFiller);
            }
            for (uint32_t uDest = 0; uDest < sMember.first->uDestCount; uDest++)
                SetDestFromInstDest(psState, psBase, uAt++, sMember.first, uDest);
        }
        return;
    }
    uint32_t uAt = GetArgumentCount(psBase), uTotal = uAt;
    for (const auto &sMember : asMembers) {
        QLU_ASSERT(psState, sMember.second == 0);
        uTotal += GetArgumentCount(sMember.first) - GetMemStoreDataArgIndex(sMember.first);
    }
    SetArgumentCount(psState, psBase, uTotal);
    for (const auto &sMember : asMembers) {
        INST *psMember = sMember.first;
        for (uint32_t uData = GetMemStoreDataArgIndex(psMember); uData < GetArgumentCount(psMember);
             uData++)
            SetSrcFromArg(psState, psBase, uAt++, &psMember->asArg[uData]);
    }
}

uint32_t DataWords(const INST *psInst)
{
    return psInst->eOpcode == ILD ? psInst->uDestCount
                                  : GetArgumentCount(psInst) - GetMemStoreDataArgIndex(psInst);
}

bool HasStrideSource(const INST *psInst)
{
    return psInst->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE].uType != QLU_REGTYPE_UNUSEDSOURCE;
}

/* An access that an earlier group made a strided burst moves rows, not one run of bytes. */
bool IsStrided(const INST *psInst)
{
    return GetMemBurstLengthYImmediate(psInst) != 1 || HasStrideSource(psInst);
}

/* Whether a record's data is whole words, each a register of its own. */
bool InWholeWords(const BURST_RECORD *psRecord)
{
    return (psRecord->uDataSize % 4) == 0 && (psRecord->uFacts & BURST_WHOLE_WORDS) != 0;
}

/* Contiguous bursts over one sorted group of whole-dword accesses. */
void CombineContiguous(BURST_BLOCK *ps, std::vector<BURST_RECORD *> &apsGroup)
{
    COMPILER_STATE *psState = ps->psState;
    for (size_t uBase = 0; uBase < apsGroup.size(); uBase++) {
        BURST_RECORD *psBase = apsGroup[uBase];
        INST *psBaseInst = psBase->psInst;
        if (ps->abAbsorbed[psBase->uPlace])
            continue;
        if (IsInstReferencingNonSSAData(psState, psBaseInst))
            return;
        /* A base that ends inside a dword would need its bytes merged by element switching or
         * masked packs; such accesses are left as they are. */
        if (!InWholeWords(psBase) || (psBase->uFacts & BURST_STRIDED) != 0)
            continue;
        uint32_t uEnd = psBase->uConstOffset + psBase->uDataSize;
        /* The members' data joins the base's once the burst is complete: nothing below reads
         * the base's arrays. */
        MEMBER_LIST &asMerged = ps->asMerged;
        asMerged.clear();
        for (size_t uNext = uBase + 1; uNext < apsGroup.size(); uNext++) {
            BURST_RECORD *psMember = apsGroup[uNext];
            if (ps->abAbsorbed[psMember->uPlace] || psMember->uConstOffset < uEnd)
                continue;
            uint32_t uGap = psMember->uConstOffset - uEnd;
            uint32_t uTotal = psMember->uConstOffset + psMember->uDataSize - psBase->uConstOffset;
            if ((uGap % 4) != 0)
                continue;
            if (uGap > 4 || uTotal > BURST_MAX_BYTES)
                break;
            if (psBaseInst->eOpcode == IST && uGap != 0)
                break;
            if (!InWholeWords(psMember) ||
                (psMember->uFacts & (BURST_OLD_DEST | BURST_STRIDED)) != 0)
                continue;
            /* The merged access must not come before anything the member waited for, nor after
             * anything that waits for the base. */
            if (Depends(ps, psBase->uPlace, psMember->uPlace) ||
                Depends(ps, psMember->uPlace, psBase->uPlace))
                continue;
            INST *psMemberInst = psMember->psInst;
            QLU_ASSERT(psState, psMemberInst->eOpcode == psBaseInst->eOpcode);
            QLU_ASSERT(psState, psBaseInst->eOpcode == ILD || uGap == 0);
            asMerged.emplace_back(psMemberInst, uGap);
            MergeVertices(ps, psBase->uPlace, psMember->uPlace);
            ps->abAbsorbed[psMember->uPlace] = 1;
            ps->apsGone.push_back(psMemberInst);
            uEnd = psMember->uConstOffset + psMember->uDataSize;
            if (uTotal == BURST_MAX_BYTES)
                break;
        }
        if (!asMerged.empty()) {
            AppendMembersData(psState, psBaseInst, asMerged);
            uint32_t uTotal = uEnd - psBase->uConstOffset;
            QLU_ASSERT(psState, DataWords(psBaseInst) * 4 == uTotal);
            SetMemBurstLength(psState, psBaseInst, uTotal);
            psBase->uDataSize = uTotal;
        }
    }
}

/* Strided bursts over one sorted group: rows of equal length at one constant stride. */
void CombineStrided(BURST_BLOCK *ps, std::vector<BURST_RECORD *> &apsGroup)
{
    COMPILER_STATE *psState = ps->psState;
    for (size_t uBase = 0; uBase < apsGroup.size(); uBase++) {
        BURST_RECORD *psBase = apsGroup[uBase];
        INST *psBaseInst = psBase->psInst;
        const uint32_t uRow = psBase->uDataSize;
        if (ps->abAbsorbed[psBase->uPlace] || (psBase->uFacts & BURST_STRIDED) != 0 || uRow > 31 ||
            !InWholeWords(psBase) || IsInstReferencingNonSSAData(psState, psBaseInst))
            continue;
        uint32_t uRows = 1, uStride = 0, uLastOffset = psBase->uConstOffset;
        MEMBER_LIST &asMerged = ps->asMerged;
        asMerged.clear();
        for (size_t uNext = uBase + 1; uNext < apsGroup.size(); uNext++) {
            BURST_RECORD *psMember = apsGroup[uNext];
            if (ps->abAbsorbed[psMember->uPlace] || psMember->uDataSize != uRow ||
                !InWholeWords(psMember) ||
                (psMember->uFacts & (BURST_OLD_DEST | BURST_STRIDED)) != 0)
                continue;
            uint32_t uGap = psMember->uConstOffset - uLastOffset;
            if (uGap < 4 || uGap > KVT_DMA_MAXIMUM_STRIDE || (uStride != 0 && uGap != uStride))
                break;
            if ((uRows + 1) * uRow > BURST_MAX_BYTES)
                break;
            if (Depends(ps, psBase->uPlace, psMember->uPlace) ||
                Depends(ps, psMember->uPlace, psBase->uPlace))
                break;
            INST *psMemberInst = psMember->psInst;
            QLU_ASSERT(psState, psMemberInst->eOpcode == psBaseInst->eOpcode);
            asMerged.emplace_back(psMemberInst, 0);
            MergeVertices(ps, psBase->uPlace, psMember->uPlace);
            ps->abAbsorbed[psMember->uPlace] = 1;
            ps->apsGone.push_back(psMemberInst);
            uStride = uGap;
            uLastOffset = psMember->uConstOffset;
            uRows++;
        }
        if (uRows == 1)
            continue;
        AppendMembersData(psState, psBaseInst, asMerged);
        QLU_ASSERT(psState, DataWords(psBaseInst) * 4 == uRows * uRow);
        ARG sStride = ImmediateArg(uStride);
        SetSrcFromArg(psState, psBaseInst, MEM_STRIDE_OR_STATIC_OFFSET_SOURCE, &sStride);
        SetMemBurstLengthYImmediate(psState, psBaseInst, uRows);
        psBaseInst->u.psLdSt->uBurstLengthInBytes = uRow * uRows;
        psBase->uDataSize = uRow * uRows;
        /* Its stride source now differs from every record that has none, and a group of strided
         * records merges nothing: it is alike no other record. */
        psBase->uFacts |= BURST_STRIDED;
        psBase->uLikeness = ps->uLikenessClasses++;
    }
}

/* Whether the record uMember can share a burst with the record uHead. */
bool GroupMember(BURST_BLOCK *ps, size_t uHead, size_t uMember)
{
    /* The records answer all but the dependency question, which reads the graph's few runs or
     * its search from the head: a window's candidates are turned away without reading their
     * instructions, which on a long block the build has pushed out of the caches, and those
     * that join are read once, by their merge. */
    const BURST_RECORD &sHead = ps->asRecords[uHead], &sMember = ps->asRecords[uMember];
    return sMember.uPlace - sHead.uPlace <= BURST_PARTNER_WINDOW &&
           sMember.eOpcode == sHead.eOpcode && sMember.uAddressClass == sHead.uAddressClass &&
           sMember.uLikeness == sHead.uLikeness && (sMember.uFacts & BURST_RANGE_CHECKED) == 0 &&
           !Depends(ps, sHead.uPlace, sMember.uPlace);
}

/*
 * Takes the instructions absorbed since uFrom out of the block and frees them,
 * while the group that absorbed them has them in the caches: nothing reads
 * them again (the graph knows them by number, the search skips absorbed
 * records). Their use records, which freeing drops one by one, are asked for
 * a few ahead.
 */
void FreeAbsorbed(BURST_BLOCK *ps, CODEBLOCK *psBlock, size_t uFrom)
{
    const std::vector<INST *> &apsGone = ps->apsGone;
    for (size_t uGone = uFrom; uGone < apsGone.size(); uGone++) {
        if (uGone + GONE_FETCH_AHEAD < apsGone.size()) {
            const INST *psAhead = apsGone[uGone + GONE_FETCH_AHEAD];
            PrefetchLines(psAhead->asArgUseDef, psAhead->uArgumentCount * sizeof(USEDEF));
            PrefetchLines(psAhead->asDestUseDef, psAhead->uDestCount * sizeof(USEDEF));
        }
        RemoveInstFromBlock(ps->psState, psBlock, apsGone[uGone]);
        FreeInst(ps->psState, apsGone[uGone]);
    }
}

/*
 * The order the graph allows, the available instruction with the lowest uId
 * first, as taking and removing the graph's first available instruction
 * until none is left would: the order depends only on what waits for what.
 * Counting each vertex's unplaced predecessors in a dense array reads every
 * successor list once, in program order near enough, where removing
 * vertices one by one would also edit every successor's predecessor list
 * and the graph's sets, all scattered over a graph that on a long block has
 * left the caches.
 */
std::vector<INST *> OrderByGraph(BURST_BLOCK *ps)
{
    COMPILER_STATE *psState = ps->psState;
    DAGRAPH *psGraph = ps->psDep->psGraph;
    const uint32_t uCount = psGraph->uVertexCount;
    std::vector<uint32_t> auWaiting(uCount);
    /* Available vertices, lowest uId on top: in a block laid out in order almost every vertex
     * becomes available just before it is taken, so the heap stays small. */
    std::vector<uint32_t> auAvailable;
    for (uint32_t uVertex = 0; uVertex < uCount; uVertex++) {
        auWaiting[uVertex] = DAGraph_IncomingEdgeCount(psGraph, uVertex);
        if (auWaiting[uVertex] == 0)
            auAvailable.push_back(uVertex);
    }
    /* Vertex numbers rise: already a heap with the lowest on top. */
    std::vector<INST *> apsOrder;
    apsOrder.reserve(uCount - ps->apsGone.size());
    while (!auAvailable.empty()) {
        std::pop_heap(auAvailable.begin(), auAvailable.end(), std::greater<uint32_t>());
        const uint32_t uVertex = auAvailable.back();
        auAvailable.pop_back();
        apsOrder.push_back(static_cast<INST *>(DAGraph_VertexData(psGraph, uVertex)));
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psGraph, uVertex, &sIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter)) {
            QLU_ASSERT(psState,
                       auWaiting[uSucc] != 0 && auWaiting[uSucc] != DAGRAPH_REMOVED_VERTEX);
            if (--auWaiting[uSucc] == 0) {
                auAvailable.push_back(uSucc);
                std::push_heap(auAvailable.begin(), auAvailable.end(), std::greater<uint32_t>());
            }
        }
    }
    return apsOrder;
}

/*
 * Lays the block out again in the order the graph allows; the absorbed
 * instructions have left it. While every edge runs forward in the block, an
 * instruction is available once all before it are placed and is then the
 * lowest available one, so the block keeps its order: no walk of the graph
 * or the block.
 */
void RelayBlock(BURST_BLOCK *ps, CODEBLOCK *psBlock)
{
    COMPILER_STATE *psState = ps->psState;
    const DAGRAPH *psGraph = ps->psDep->psGraph;
    const uint32_t uCount = psGraph->uVertexCount;
    const bool bInOrder = !ps->bEdgeAgainstOrder;
    const bool bRefill = BlockIsCallOrSpecial(psState, psBlock);
    std::vector<INST *> apsOrder;
    if (!bInOrder) {
        apsOrder = OrderByGraph(ps);
    } else if (bRefill) {
        apsOrder.reserve(uCount - ps->apsGone.size());
        for (uint32_t uVertex = 0; uVertex < uCount; uVertex++)
            if (!ps->abAbsorbed[uVertex])
                apsOrder.push_back(static_cast<INST *>(DAGraph_VertexData(psGraph, uVertex)));
    }
    QLU_ASSERT(psState, (bInOrder && !bRefill) || apsOrder.size() == uCount - ps->apsGone.size());

    if (bRefill) {
        /* Such a block takes nothing after its own instruction: it is emptied and filled again. */
        RemoveAllInstsFromBlock(psState, psBlock);
        for (INST *psInst : apsOrder)
            AppendInst(psState, psBlock, psInst);
    } else {
        /*
         * Only what the merges moved changes place: most instructions keep theirs, and a block
         * emptied and filled again would touch every one. The emptying's mark on the graph is
         * kept, so that the graph's clean-up runs as it did.
         */
        if (!bInOrder) {
            INST *psAt = GetFirstInst(psBlock);
            for (INST *psInst : apsOrder) {
                if (psInst == psAt) {
                    psAt = GetNextInst(psAt);
                    continue;
                }
                RemoveInstFromBlock(psState, psBlock, psInst);
                InsertInstBefore(psState, psBlock, psInst, psAt);
            }
            QLU_ASSERT(psState, psAt == NULL);
        }
        if (psBlock->psOwner != NULL)
            psBlock->psOwner->bBlockEmptied = 1;
    }
}

} // namespace

bool IsBurstCandidate(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->eOpcode != ILD && psInst->eOpcode != IST)
        return false;
    uint32_t uX = GetMemBurstLengthXArgIndex(psInst), uY = GetMemBurstLengthYArgIndex(psInst);
    uint32_t uValue;
    if (uY >= GetArgumentCount(psInst) || !IsImmediate(&psInst->asArg[uY], &uValue) ||
        uValue != 1 || uX >= GetArgumentCount(psInst) || !IsImmediate(&psInst->asArg[uX], &uValue))
        return false;
    if (psInst->eOpcode == ILD ? IsWholeArrayLoad(psState, psInst)
                               : IsWholeArrayStore(psState, psInst))
        return false;
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psInst);
    if (psDeps == NULL || psDeps->uCount == 0) {
        QLU_ASSERT(psState, psInst->eOpcode != IST);
        return false;
    }
    return psDeps->uCount == 1 && BufferTypeCombinable(psDeps->asBuffers[0].eBufferType);
}

namespace {

int32_t CompareBurstOrder(uint32_t uOffsetA, const INST *psA, uint32_t uOffsetB, const INST *psB)
{
    if (uOffsetA != uOffsetB)
        return uOffsetA < uOffsetB ? -1 : 1;
    int64_t iA =
        psA->asArg[11].uType == QLU_REGTYPE_IMMEDIATE ? (int64_t)psA->asArg[11].uNumber : -1;
    int64_t iB =
        psB->asArg[11].uType == QLU_REGTYPE_IMMEDIATE ? (int64_t)psB->asArg[11].uNumber : -1;
    if (iA != iB)
        return iA < iB ? -1 : 1;
    return psA->uId < psB->uId ? -1 : psA->uId > psB->uId ? 1 : 0;
}

} // namespace

int32_t CompareBurstCandidates(const MEM_BURST_CANDIDATE *psA, const MEM_BURST_CANDIDATE *psB)
{
    return CompareBurstOrder(psA->uConstOffset, psA->psInst, psB->uConstOffset, psB->psInst);
}

namespace {

/*
 * The likeness number of a candidate at uPlace of address class uClass. Only records of one
 * opcode and address class within a partner window are ever asked whether they are alike, so a
 * candidate is compared with one member of each class of its own that has had a member within
 * that window, the newest, whose instruction the build has just read: a class whose newest member
 * is further back can take no partner of the candidate or of any later record. A range-checked
 * candidate joins no burst and no class.
 */
uint32_t LikenessOf(BURST_BLOCK *ps, const INST *psInst, uint32_t uClass, uint32_t uPlace,
                    uint16_t uFacts)
{
    if ((uFacts & BURST_RANGE_CHECKED) != 0)
        return ps->uLikenessClasses++;
    const size_t uSlot = 2 * (size_t)uClass + (psInst->eOpcode == IST ? 1 : 0);
    if (uSlot >= ps->aasLikeness.size())
        ps->aasLikeness.resize(uSlot + 1);
    std::vector<LIKENESS_CLASS> &asOpen = ps->aasLikeness[uSlot];
    asOpen.erase(std::remove_if(asOpen.begin(), asOpen.end(),
                                [&](const LIKENESS_CLASS &sClass) {
                                    return uPlace - sClass.uLastPlace > BURST_PARTNER_WINDOW;
                                }),
                 asOpen.end());
    for (LIKENESS_CLASS &sClass : asOpen) {
        if (AlikeAccesses(ps->psState, sClass.psLatest, psInst)) {
            sClass.uLastPlace = uPlace;
            sClass.psLatest = psInst;
            return sClass.uNumber;
        }
    }
    asOpen.push_back(LIKENESS_CLASS{ps->uLikenessClasses, uPlace, psInst});
    return ps->uLikenessClasses++;
}

/*
 * Numbers every instruction by its place as the graph's build reaches it, and records a candidate
 * before the build asks about its accesses, while the build has its arguments in the caches; with
 * it a number for its decomposed address, the place class of its accesses (in block order, as the
 * records are made). The number is written here rather than by the walk that lists the block: on
 * a long block that walk would bring in a second line of every instruction only to have it leave
 * the caches again before the build reads it.
 */
void RecordCandidate(COMPILER_STATE *psState, void *pvBlock, INST *psInst)
{
    BURST_BLOCK *ps = static_cast<BURST_BLOCK *>(pvBlock);
    psInst->uId = ps->uReached++;
    if (!IsBurstCandidate(psState, psInst))
        return;
    ps->uCandidates++;
    MEM_BURST_CANDIDATE sCand{};
    sCand.psInst = psInst;
    sCand.uDataSize = GetMemLoadStoreDataSize(psInst);
    uint32_t uBase = GetMemBaseAddrArgIndex(psInst), uOffset = GetMemOffsetArgIndex(psInst);
    QLU_ASSERT(psState, sCand.uDataSize != 0 && uBase + 1 < GetArgumentCount(psInst) &&
                            uOffset < GetArgumentCount(psInst));
    sCand.asBaseAddr[0] = psInst->asArg[uBase];
    sCand.asBaseAddr[1] = psInst->asArg[uBase + 1];
    /* An offset that cannot be expressed keeps the access out of every burst. */
    if (!DecomposeMemOffset(psState, psInst, &psInst->asArg[uOffset], false, &sCand))
        return;
    /* An address not seen before joins the table as a new class. */
    uint32_t uClass;
    const auto itFound = ps->sAddressClasses.lower_bound(sCand);
    if (itFound != ps->sAddressClasses.end() &&
        CompareMemAddress(&sCand, &ps->asClassAddresses[*itFound]) == 0) {
        uClass = *itFound;
    } else {
        uClass = (uint32_t)ps->asClassAddresses.size();
        ps->asClassAddresses.push_back(sCand);
        ps->sAddressClasses.insert(itFound, uClass);
    }
    const uint32_t uPlace = psInst->uId;
    QLU_ASSERT(psState, uPlace < ps->auByPlace.size() && ps->auByPlace[uPlace] == NO_CANDIDATE);
    uint16_t uFacts = 0;
    if (IsMemAccessRangeChecked(psInst))
        uFacts |= BURST_RANGE_CHECKED;
    if (HasOldDest(psInst))
        uFacts |= BURST_OLD_DEST;
    if (IsStrided(psInst))
        uFacts |= BURST_STRIDED;
    if (DataWords(psInst) * 4 == sCand.uDataSize)
        uFacts |= BURST_WHOLE_WORDS;
    uint32_t uSource11 = 0;
    if (IsImmediate(&psInst->asArg[11], &uSource11))
        uFacts |= BURST_SOURCE11_IMMEDIATE;
    const uint32_t uLikeness = LikenessOf(ps, psInst, uClass, uPlace, uFacts);
    ps->auByPlace[uPlace] = (uint32_t)ps->asRecords.size();
    ps->asRecords.push_back(BURST_RECORD{psInst, uPlace, uClass, sCand.uConstOffset,
                                         sCand.uDataSize, uLikeness, uSource11,
                                         (uint16_t)psInst->eOpcode, uFacts});
}

} // namespace

void CombineMemoryBursts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    BURST_BLOCK s;
    s.psState = psState;
    /*
     * The graph's build walks the block, numbers every instruction by its place in the block (the
     * uId the graph gives it and by which the records are found) and records the candidates as it
     * reaches them: a walk of its own would read every access's arguments, and the build read
     * them again once a long block had left the caches. Only loads and stores may be candidates:
     * a block with fewer than two is left alone here, which a walk finds out as soon as it meets
     * the second, and one with fewer than two candidates once the build has found them.
     */
    size_t uAccesses = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL && uAccesses < 2;
         psInst = GetNextInst(psInst))
        if (psInst->eOpcode == ILD || psInst->eOpcode == IST)
            uAccesses++;
    if (uAccesses < 2)
        return;
    const uint32_t uCount = psBlock->uInstCount;
    /* The records, their keys and the table by place are made at their full size once, where
     * grown as the build found candidates they were copied again and again; room for a record
     * of every instruction is only written where there are candidates. */
    s.asRecords.reserve(uCount);
    s.auByPlace.assign(uCount, NO_CANDIDATE);
    DEP_CALLBACKS sRule = {&s,   NULL, NULL, NULL, IndependentAccesses, PlaceOfAccess,
                           NULL, NULL, NULL};
    s.psDep = DGraph_Create(psState);
    s.psDep->psReach = &s.sReach;
    s.psDep->psOrder = &s.sOrder;
    s.sOrder.uSpan = 2 * BURST_PARTNER_WINDOW;
    DGraph_BuildInOrder(s.psDep, psBlock, NULL, uCount, &sRule, false, RecordCandidate);
    /* The classes' newest members may be merged and freed from here on. */
    std::vector<std::vector<LIKENESS_CLASS>>().swap(s.aasLikeness);
    const size_t uCandidates = s.uCandidates;
    if (uCandidates < 2) {
        DGraph_Free(psState, &s.psDep);
        return;
    }
    const size_t uRecords = s.asRecords.size();
    QLU_ASSERT(psState, uRecords <= uCandidates);
    s.abAbsorbed.assign(s.psDep->uBlockInstructionCount, 0);

    /*
     * The records are in block order, so a head's window ends at most a few records past the one
     * before's: the instructions entering it were last read by the graph's build and, on a long
     * block, have left the caches since. The search reads only the records, but the merges read
     * what joins: a few records ahead of the window's end each instruction is asked for, and
     * nearer a load's destinations and their records, which only the instruction locates.
     */
    size_t uWindowEnd = 0, uFetched = 0, uFetchedOperands = 0;
    auto FetchAhead = [&]() {
        for (; uFetched < std::min(uRecords, uWindowEnd + PARTNER_FETCH_AHEAD); uFetched++)
            PrefetchLines(s.asRecords[uFetched].psInst, sizeof(INST));
        for (; uFetchedOperands < std::min(uRecords, uWindowEnd + PARTNER_FETCH_AHEAD / 2);
             uFetchedOperands++) {
            /* An absorbed instruction is freed. */
            if (s.abAbsorbed[s.asRecords[uFetchedOperands].uPlace])
                continue;
            /* What a merge moves of a load: its destinations and their records. */
            const INST *psAhead = s.asRecords[uFetchedOperands].psInst;
            PrefetchLines(psAhead->asDestUseDef, psAhead->uDestCount * sizeof(USEDEF));
            PrefetchLines(psAhead->asDest, psAhead->uDestCount * sizeof(ARG));
        }
    };
    std::vector<BURST_RECORD *> &apsGroup = s.apsGroup;
    for (size_t uHead = 0; uHead < uRecords; uHead++) {
        FetchAhead();
        const BURST_RECORD &sHead = s.asRecords[uHead];
        if (s.abAbsorbed[sHead.uPlace] || (sHead.uFacts & BURST_RANGE_CHECKED) != 0)
            continue;
        apsGroup.assign(1, &s.asRecords[uHead]);
        size_t uNext = uHead + 1;
        for (; uNext < uRecords; uNext++) {
            const BURST_RECORD &sMember = s.asRecords[uNext];
            if (sMember.uPlace - sHead.uPlace > BURST_PARTNER_WINDOW)
                break;
            if (!s.abAbsorbed[sMember.uPlace] && GroupMember(&s, uHead, uNext))
                apsGroup.push_back(&s.asRecords[uNext]);
        }
        uWindowEnd = std::max(uWindowEnd, uNext);
        QLU_ASSERT(psState, apsGroup.size() <= uCandidates);
        if (apsGroup.size() < 2)
            continue;
        std::sort(apsGroup.begin(), apsGroup.end(), SortsBefore);
        const size_t uGoneBefore = s.apsGone.size();
        CombineContiguous(&s, apsGroup);
        CombineStrided(&s, apsGroup);
        FreeAbsorbed(&s, psBlock, uGoneBefore);
    }

    if (!s.apsGone.empty())
        RelayBlock(&s, psBlock);
    DGraph_Free(psState, &s.psDep);
}

void CombineLoadStores(COMPILER_STATE *psState)
{
    ForEachBlockInProgram(psState, NULL, CombineMemoryBursts, false, NULL);
}
