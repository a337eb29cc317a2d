/*
 * Instruction dependency graph. Each register (and each resource) keeps the
 * list of its accesses so far and the list of its writes; a new access gets
 * edges from the earlier accesses it conflicts with. A whole write with no
 * caller vetoes supersedes the accesses it was ordered after, so those are
 * dropped from the lists and straight-line code keeps a near-linear number
 * of edges. A caller with vetoes may ask for the same at the writes it names
 * (pfnWholeWriteSupersedes) when it never needs an edge that reaches past
 * them; the vetoed accesses are then dropped as well.
 *
 * An access that may reach any register of its class (an indexed argument
 * outside a register array) or any buffer (a whole-buffer dependency) is
 * kept in its map's wildcard list: it conflicts with every access of the
 * map, and every access conflicts with it.
 *
 * When the caller gives memory accesses a place (an address class and a
 * byte range), two placed accesses of one buffer conflict only when their
 * classes differ or their bytes overlap, whichever of them reads. Each
 * buffer then also keeps its placed accesses by class, sorted by their
 * first byte, so a placed access finds the accesses it conflicts with
 * without visiting the many it provably does not.
 */
#include "dgraph.h"

#include "data/prefetch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_mem.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "regalloc/regalloc.h"

namespace {

/* Register type 7 and 26 have no names of their own but keep dependencies. */
const uint32_t REGTYPE_7 = 7;
/* Memory-dependency kinds: memory buffers by number, kind 5 by index, and kinds that order nothing
 * here. */
const uint32_t MEMDEP_KIND_INDEXED = 5;
const uint32_t MEMDEP_KIND_UNORDERED_A = 1;
const uint32_t MEMDEP_KIND_UNORDERED_B = LDST_BUFFER_TYPE_SAMPLER;
const uint32_t MEMDEP_KIND_UNORDERED_C = 10;

/* An access record's number in its build (DEP_RECORDS), or none: half a pointer, so that a
 * record takes half a cache line. */
const uint32_t DEP_NONE = 0xFFFFFFFFu;
/* Array offsets, the groups of register-array accesses, stay below this. */
const uint32_t DEP_GROUP_LIMIT = 1u << 30;

typedef struct _DEP_ACCESS {
    uint32_t uSeq; /* order of recording, over the whole build */
    uint32_t uVertex;
    uint32_t uLocation;
    uint32_t uGroup : 30;
    uint32_t bWrite : 1;
    uint32_t bWhole : 1;
    uint32_t uPrevAll, uNextAll;
    uint32_t uPrevWrite, uNextWrite;
} DEP_ACCESS;
static_assert(sizeof(DEP_ACCESS) == 32, "four access records to a pool block");

struct DEP_PLACE_INDEX;
struct DEP_LIST_MARKS;

typedef struct _DEP_REG_ACCESSES {
    uint32_t uAllHead = DEP_NONE, uAllTail = DEP_NONE;
    uint32_t uWriteHead = DEP_NONE, uWriteTail = DEP_NONE;
    struct _DEP_REG_ACCESSES *psNextInMap = nullptr;
    uint32_t uPlaces = DEP_NONE; /* a buffer's accesses by place, while places are given */
    uint32_t uMarks = DEP_NONE;  /* while the caller gives edge classes */
} DEP_REG_ACCESSES;
static_assert(sizeof(DEP_REG_ACCESSES) == 32, "four register records to a pool block");

/* By edge class, the last access of a list's first run whose edges to any later access of the
 * class the caller said it has no use for (pfnEdgeImplied), in the list of all accesses and in
 * the list of writes: a new access of the class walks the list from there. */
struct DEP_LIST_MARKS {
    DEP_LIST_MARKS()
    {
        std::fill(std::begin(auAll), std::end(auAll), DEP_NONE);
        std::fill(std::begin(auWrites), std::end(auWrites), DEP_NONE);
    }
    uint32_t auAll[DEP_EDGE_CLASS_COUNT];
    uint32_t auWrites[DEP_EDGE_CLASS_COUNT];
};

typedef struct _DEP_ACCESS_MAP {
    bool bResource;
    SPARSE_ARRAY *psRegs; /* number -> DEP_REG_ACCESSES */
    DEP_REG_ACCESSES *psFirstInMap;
    DEP_REG_ACCESSES sWildcard;
} DEP_ACCESS_MAP;

enum {
    DEP_MAP_TEMP,
    DEP_MAP_VERTEX_INPUT,
    DEP_MAP_TYPE_7,
    DEP_MAP_PREDICATE,
    DEP_MAP_INTERNAL,
    DEP_MAP_SLOT,
    DEP_MAP_PIXEL_OUTPUT,
    DEP_MAP_TYPE_26,
    DEP_MAP_SHARED,
    DEP_MAP_BUFFERS,
    DEP_MAP_INDEXED_RESOURCES,
    DEP_MAP_OTHER_RESOURCES,
    DEP_MAP_COUNT
};

/* Placed accesses by first byte. The nodes come from the build's arena and are never taken out
 * one by one: freed one by one at the end of a long block's build, scattered over the heap as they
 * were, each free read a cold chunk and the allocator then went over them all once more. */
typedef std::pmr::multimap<uint32_t, DEP_ACCESS *> DEP_BY_START;

/* The placed accesses of one address class of a buffer, by first byte. */
struct DEP_PLACE_CLASS {
    explicit DEP_PLACE_CLASS(std::pmr::memory_resource *psNodes) : sAll(psNodes), sWrites(psNodes)
    {
    }
    uint32_t uAddress = 0;
    uint32_t uLongest = 0; /* bytes of the longest access, which bounds a search backwards */
    /* By first byte, made when an access of the class first asks (many classes are only ever
     * searched from others, which walk the lists in block order) and kept up from then on. */
    DEP_BY_START sAll, sWrites;
    bool bAllByStart = false, bWritesByStart = false;
    std::vector<DEP_ACCESS *> apsAll, apsWrites;
};

/* A buffer's accesses split by place: those without one, and the placed ones by class. */
struct DEP_PLACE_INDEX {
    std::vector<DEP_ACCESS *> apsUnplacedAll, apsUnplacedWrites;
    std::unordered_map<uint32_t, size_t> sClassOf;
    std::vector<DEP_PLACE_CLASS> asClasses;
};

/*
 * Records of one build, kept until the build ends, a dropped one taken again
 * first, and known by their number. A block's accesses are a few per
 * instruction and live until the end unless a write drops them: each is
 * written once when fresh, by then out of the caches on a long block, so
 * their size counts. Linked by number, a record takes 32 bytes where
 * pointers took 56. They lie in chunks that double from four records up to
 * a cap: a short block's build takes little, a long one's records lie one
 * after another, and freeing them touches one chunk in thousands of records
 * where a pooled block of four took one write into each, long cold, block.
 */
template <typename T> class DEP_RECORDS {
public:
    explicit DEP_RECORDS(COMPILER_STATE *psStateIn) : psState(psStateIn) {}
    DEP_RECORDS(const DEP_RECORDS &) = delete;
    DEP_RECORDS &operator=(const DEP_RECORDS &) = delete;
    ~DEP_RECORDS()
    {
        for (size_t uChunk = 0; uChunk < apsChunks.size(); uChunk++)
            PoolFree(psState, reinterpret_cast<void **>(&apsChunks[uChunk]),
                     ChunkRecords(uint32_t(uChunk)) * uint32_t(sizeof(T)));
    }
    uint32_t New()
    {
        if (!auDropped.empty()) {
            const uint32_t uRecord = auDropped.back();
            auDropped.pop_back();
            return uRecord;
        }
        QLU_ASSERT(psState, uMade < DEP_NONE - 1);
        const uint32_t uRecord = uMade++;
        uint32_t uChunk, uOffset;
        Locate(uRecord, &uChunk, &uOffset);
        if (uChunk == apsChunks.size())
            apsChunks.push_back(
                static_cast<T *>(PoolAlloc(psState, ChunkRecords(uChunk) * uint32_t(sizeof(T)))));
        return uRecord;
    }
    /* Records stay where they are while the build lasts. */
    T *At(uint32_t uRecord) const
    {
        uint32_t uChunk, uOffset;
        Locate(uRecord, &uChunk, &uOffset);
        return &apsChunks[uChunk][uOffset];
    }
    void Drop(uint32_t uRecord) { auDropped.push_back(uRecord); }

private:
    /* Chunk k holds FIRST << k records up to k = DOUBLINGS, and FIRST << DOUBLINGS after. */
    static constexpr uint32_t FIRST_SHIFT = 2;
    static constexpr uint32_t DOUBLINGS = 9;
    static constexpr uint32_t CAP_SHIFT = FIRST_SHIFT + DOUBLINGS;
    /* The records of the doubling chunks. */
    static constexpr uint32_t DOUBLING_END = ((2u << DOUBLINGS) - 1) << FIRST_SHIFT;
    static uint32_t ChunkRecords(uint32_t uChunk)
    {
        return 1u << (FIRST_SHIFT + std::min(uChunk, DOUBLINGS));
    }
    static void Locate(uint32_t uRecord, uint32_t *puChunk, uint32_t *puOffset)
    {
        if (uRecord < DOUBLING_END) {
            const uint32_t uChunk = 31 - uint32_t(__builtin_clz((uRecord >> FIRST_SHIFT) + 1));
            *puChunk = uChunk;
            *puOffset = uRecord - (((1u << uChunk) - 1) << FIRST_SHIFT);
            return;
        }
        const uint32_t uPast = uRecord - DOUBLING_END;
        *puChunk = DOUBLINGS + 1 + (uPast >> CAP_SHIFT);
        *puOffset = uPast & ((1u << CAP_SHIFT) - 1);
    }
    COMPILER_STATE *psState;
    std::vector<T *> apsChunks;
    uint32_t uMade = 0;
    std::vector<uint32_t> auDropped;
};

struct DEP_BUILD {
    COMPILER_STATE *psState;
    DEP_STATE *psDepState;
    const DEP_CALLBACKS *psCallbacks;
    DEP_ACCESS_MAP asMaps[DEP_MAP_COUNT];
    uint32_t uNumVecArrayRegs;
    DEP_ACCESS_MAP *asRegArrayUsers;
    uint32_t uNextSeq;
    /* By vertex: whether its memory accesses have a place, and the place, which is written and
     * read only where there is one: on a long block of few placed accesses, filling it for every
     * vertex wrote lines nothing reads. */
    std::vector<uint8_t> abPlaced;
    std::unique_ptr<DEP_MEM_PLACE[]> asPlaces;
    /* Where the place indexes' nodes lie: it outlives the indexes. */
    std::pmr::monotonic_buffer_resource sPlaceNodes;
    std::vector<std::unique_ptr<DEP_PLACE_INDEX>> apsPlaceIndexes;
    std::vector<std::unique_ptr<DEP_LIST_MARKS>> apsListMarks;
    /* By vertex: the instruction it last got an edge to, and whether it got one from any. */
    std::vector<uint32_t> auEdgeTo;
    std::vector<uint8_t> abEdgeFrom;
    /* While runs are kept: what reaches the instruction the build is at through the edges it has
     * so far, brought up to date as each edge is made, so that its row and the placed accesses'
     * searches take it as it is instead of going over its edges again. */
    DEP_RUNS asReachedNow;
    /* A placed access's partners before they are ordered; its room serves every access. */
    std::vector<DEP_ACCESS *> apsEarlier;
    DEP_RECORDS<DEP_ACCESS> sAccesses;
    DEP_RECORDS<DEP_REG_ACCESSES> sRegisters;
    explicit DEP_BUILD(COMPILER_STATE *psStateIn) : sAccesses(psStateIn), sRegisters(psStateIn) {}
};

const uint32_t ACCESS_MAP_CHUNK = 48;

INST *InstOfVertex(DEP_STATE *psDepState, uint32_t uVertex)
{
    return static_cast<INST *>(DAGraph_VertexData(psDepState->psGraph, uVertex));
}

bool RunsHold(const DEP_RUNS &asRuns, uint32_t uVertex)
{
    return DGraph_RunHolding(asRuns, uVertex) != nullptr;
}

/* Appends a run that starts at or after every run of asOut, joining it to the last when they
 * meet. */
void AppendRun(DEP_RUNS &asOut, std::pair<uint32_t, uint32_t> sRun)
{
    if (!asOut.empty() && asOut.back().second + 1 >= sRun.first)
        asOut.back().second = std::max(asOut.back().second, sRun.second);
    else
        asOut.push_back(sRun);
}

DEP_RUNS RunsUnion(const DEP_RUNS &asA, const DEP_RUNS &asB)
{
    DEP_RUNS asOut;
    DGraph_RunsUnionInto(asA, asB, &asOut);
    return asOut;
}

/* The union is made in the scratch runs and the two swap, so neither gives its room back. */
void UniteRuns(DEP_REACH *psReach, DEP_RUNS &asInto, const DEP_RUNS &asFrom)
{
    if (asFrom.empty())
        return;
    if (asInto.empty()) {
        asInto.assign(asFrom.begin(), asFrom.end());
        return;
    }
    DGraph_RunsUnionInto(asInto, asFrom, &psReach->asScratch);
    asInto.swap(psReach->asScratch);
}

/* In place: the vertex widens the run it touches, joins two, or is a run of its own. */
void UniteVertex(DEP_RUNS &asInto, uint32_t uVertex)
{
    auto it = std::upper_bound(
        asInto.begin(), asInto.end(), uVertex,
        [](uint32_t u, const std::pair<uint32_t, uint32_t> &sRun) { return u < sRun.first; });
    const bool bAfterPrevious = it != asInto.begin() && uint64_t((it - 1)->second) + 1 >= uVertex;
    const bool bBeforeNext = it != asInto.end() && uint64_t(uVertex) + 1 == it->first;
    if (bAfterPrevious && (it - 1)->second >= uVertex)
        return;
    if (bAfterPrevious && bBeforeNext) {
        (it - 1)->second = it->second;
        asInto.erase(it);
    } else if (bAfterPrevious) {
        (it - 1)->second = uVertex;
    } else if (bBeforeNext) {
        it->first = uVertex;
    } else {
        asInto.insert(it, {uVertex, uVertex});
    }
}

/* Every edge the build makes runs from an earlier instruction into the one it is at, so the
 * mark of the last instruction a vertex got an edge to tells a repeat at once. */
void BuildEdge(DEP_BUILD *psBuild, uint32_t uFrom, uint32_t uTo)
{
    QLU_ASSERT(psBuild->psState, uFrom < uTo);
    if (psBuild->auEdgeTo[uFrom] == uTo)
        return;
    psBuild->auEdgeTo[uFrom] = uTo;
    psBuild->abEdgeFrom[uTo] = 1;
    DAGraph_LinkEdge(psBuild->psState, psBuild->psDepState->psGraph, uFrom, uTo);
    DEP_REACH *psReach = psBuild->psDepState->psReach;
    if (psReach != nullptr && !RunsHold(psBuild->asReachedNow, uFrom)) {
        UniteRuns(psReach, psBuild->asReachedNow, psReach->asAncestors[uFrom]);
        UniteVertex(psBuild->asReachedNow, uFrom);
    }
}

/* The vertices of asA that asB lacks. */
DEP_RUNS RunsMinus(const DEP_RUNS &asA, const DEP_RUNS &asB)
{
    DEP_RUNS asOut;
    auto itB = asB.begin();
    for (std::pair<uint32_t, uint32_t> sRun : asA) {
        uint64_t uFrom = sRun.first;
        while (itB != asB.end() && itB->second < uFrom)
            ++itB;
        for (auto it = itB; it != asB.end() && it->first <= sRun.second; ++it) {
            if (it->first > uFrom)
                asOut.emplace_back(uint32_t(uFrom), it->first - 1);
            uFrom = std::max<uint64_t>(uFrom, uint64_t(it->second) + 1);
        }
        if (uFrom <= sRun.second)
            asOut.emplace_back(uint32_t(uFrom), sRun.second);
    }
    return asOut;
}

void RemoveVertexFromRuns(DEP_RUNS &asRuns, uint32_t uVertex)
{
    if (RunsHold(asRuns, uVertex))
        asRuns = RunsMinus(asRuns, DEP_RUNS{{uVertex, uVertex}});
}

void InitMap(COMPILER_STATE *psState, DEP_ACCESS_MAP *psMap, bool bResource)
{
    psMap->bResource = bResource;
    psMap->psRegs = ArrayCreate(psState, ACCESS_MAP_CHUNK);
    psMap->psFirstInMap = nullptr;
    psMap->sWildcard = DEP_REG_ACCESSES{};
}

DEP_REG_ACCESSES *RegAccesses(DEP_BUILD *psBuild, DEP_ACCESS_MAP *psMap, uint32_t uNumber)
{
    COMPILER_STATE *psState = psBuild->psState;
    DEP_REG_ACCESSES *psRegs =
        static_cast<DEP_REG_ACCESSES *>(ArrayGetPointer(psState, psMap->psRegs, uNumber));
    if (psRegs == nullptr) {
        psRegs = psBuild->sRegisters.At(psBuild->sRegisters.New());
        *psRegs = DEP_REG_ACCESSES{};
        psRegs->psNextInMap = psMap->psFirstInMap;
        psMap->psFirstInMap = psRegs;
        ArraySetPointer(psState, psMap->psRegs, uNumber, psRegs);
    }
    return psRegs;
}

DEP_ACCESS *AccessAt(const DEP_BUILD *psBuild, uint32_t uAccess)
{
    return psBuild->sAccesses.At(uAccess);
}

void UnlinkAll(DEP_BUILD *psBuild, DEP_REG_ACCESSES *psRegs, uint32_t uAccess)
{
    const DEP_ACCESS *psAccess = AccessAt(psBuild, uAccess);
    DEP_LIST_MARKS *psMarks =
        psRegs->uMarks != DEP_NONE ? psBuild->apsListMarks[psRegs->uMarks].get() : nullptr;
    for (uint32_t uClass = 0; psMarks != nullptr && uClass < DEP_EDGE_CLASS_COUNT; uClass++) {
        if (psMarks->auAll[uClass] == uAccess)
            psMarks->auAll[uClass] = psAccess->uPrevAll;
        if (psMarks->auWrites[uClass] == uAccess)
            psMarks->auWrites[uClass] = psAccess->uPrevWrite;
    }
    (psAccess->uPrevAll != DEP_NONE ? AccessAt(psBuild, psAccess->uPrevAll)->uNextAll
                                    : psRegs->uAllHead) = psAccess->uNextAll;
    (psAccess->uNextAll != DEP_NONE ? AccessAt(psBuild, psAccess->uNextAll)->uPrevAll
                                    : psRegs->uAllTail) = psAccess->uPrevAll;
    if (psAccess->bWrite) {
        (psAccess->uPrevWrite != DEP_NONE ? AccessAt(psBuild, psAccess->uPrevWrite)->uNextWrite
                                          : psRegs->uWriteHead) = psAccess->uNextWrite;
        (psAccess->uNextWrite != DEP_NONE ? AccessAt(psBuild, psAccess->uNextWrite)->uPrevWrite
                                          : psRegs->uWriteTail) = psAccess->uPrevWrite;
    }
}

void AppendAccess(DEP_BUILD *psBuild, DEP_REG_ACCESSES *psRegs, uint32_t uAccess)
{
    DEP_ACCESS *psAccess = AccessAt(psBuild, uAccess);
    psAccess->uPrevAll = psRegs->uAllTail;
    psAccess->uNextAll = DEP_NONE;
    (psRegs->uAllTail != DEP_NONE ? AccessAt(psBuild, psRegs->uAllTail)->uNextAll
                                  : psRegs->uAllHead) = uAccess;
    psRegs->uAllTail = uAccess;
    psAccess->uPrevWrite = psAccess->uNextWrite = DEP_NONE;
    if (psAccess->bWrite) {
        psAccess->uPrevWrite = psRegs->uWriteTail;
        (psRegs->uWriteTail != DEP_NONE ? AccessAt(psBuild, psRegs->uWriteTail)->uNextWrite
                                        : psRegs->uWriteHead) = uAccess;
        psRegs->uWriteTail = uAccess;
    }
}

bool IsPlaced(const DEP_BUILD *psBuild, uint32_t uVertex)
{
    return uVertex < psBuild->abPlaced.size() && psBuild->abPlaced[uVertex] != 0;
}

/* Two placed accesses whose bytes cannot meet. */
bool PlacesApart(const DEP_BUILD *psBuild, uint32_t uA, uint32_t uB)
{
    const DEP_MEM_PLACE &sA = psBuild->asPlaces[uA], &sB = psBuild->asPlaces[uB];
    return sA.uAddress == sB.uAddress && (sB.uStart >= sA.uEnd || sA.uStart >= sB.uEnd);
}

/* Whether the caller vetoes the edge from an earlier access to a new one. */
bool EdgeVetoed(DEP_BUILD *psBuild, const DEP_ACCESS_MAP *psMap, const DEP_ACCESS *psEarlier,
                const DEP_ACCESS *psNew)
{
    const DEP_CALLBACKS *psCallbacks = psBuild->psCallbacks;
    if (psCallbacks == nullptr)
        return false;
    PFN_DEP_CHECK pfnCheck;
    if (psMap->bResource && IsPlaced(psBuild, psEarlier->uVertex) &&
        IsPlaced(psBuild, psNew->uVertex))
        return PlacesApart(psBuild, psEarlier->uVertex, psNew->uVertex);
    if (psMap->bResource)
        pfnCheck = psNew->bWrite ? psCallbacks->pfnResourceWrite : nullptr;
    else if (psEarlier->bWrite)
        pfnCheck = psNew->bWrite ? psCallbacks->pfnWriteThenWrite : psCallbacks->pfnWriteThenRead;
    else
        pfnCheck = psCallbacks->pfnReadThenWrite;
    DEP_STATE *psDepState = psBuild->psDepState;
    return pfnCheck != nullptr &&
           pfnCheck(psBuild->psState, psCallbacks->pvUserData,
                    InstOfVertex(psDepState, psEarlier->uVertex), psEarlier->uLocation,
                    InstOfVertex(psDepState, psNew->uVertex), psNew->uLocation);
}

bool EdgeImplied(DEP_BUILD *psBuild, const DEP_ACCESS *psEarlier, const DEP_ACCESS *psNew)
{
    const DEP_CALLBACKS *psCallbacks = psBuild->psCallbacks;
    if (psCallbacks == nullptr || psCallbacks->pfnEdgeImplied == nullptr)
        return false;
    DEP_STATE *psDepState = psBuild->psDepState;
    return psCallbacks->pfnEdgeImplied(psBuild->psState, psCallbacks->pvUserData,
                                       InstOfVertex(psDepState, psEarlier->uVertex),
                                       InstOfVertex(psDepState, psNew->uVertex));
}

/* Which earlier accesses a new access drops from its list once their edges are made. */
enum DEP_DROP {
    DEP_DROP_NONE,
    DEP_DROP_ORDERED, /* those it is ordered after */
    DEP_DROP_ALL,     /* those the caller vetoed too */
};

/* Where the caller gives the new access an edge class and nothing is dropped, the mark of its
 * class in the list it walks; else none. */
uint32_t *ListMark(DEP_BUILD *psBuild, DEP_REG_ACCESSES *psRegs, const DEP_ACCESS *psNew,
                   DEP_DROP eDrop)
{
    const DEP_CALLBACKS *psCallbacks = psBuild->psCallbacks;
    if (eDrop != DEP_DROP_NONE || psCallbacks == nullptr || psCallbacks->pfnEdgeClass == nullptr)
        return nullptr;
    uint32_t uClass = psCallbacks->pfnEdgeClass(psBuild->psState, psCallbacks->pvUserData,
                                                InstOfVertex(psBuild->psDepState, psNew->uVertex));
    if (uClass >= DEP_EDGE_CLASS_COUNT)
        return nullptr;
    if (psRegs->uMarks == DEP_NONE) {
        psRegs->uMarks = static_cast<uint32_t>(psBuild->apsListMarks.size());
        psBuild->apsListMarks.push_back(std::make_unique<DEP_LIST_MARKS>());
    }
    DEP_LIST_MARKS *psMarks = psBuild->apsListMarks[psRegs->uMarks].get();
    return psNew->bWrite ? &psMarks->auAll[uClass] : &psMarks->auWrites[uClass];
}

/* Edges from the earlier accesses of one list that conflict with the new access. */
void AddEdgesFromList(DEP_BUILD *psBuild, const DEP_ACCESS_MAP *psMap, DEP_REG_ACCESSES *psRegs,
                      const DEP_ACCESS *psNew, DEP_DROP eDrop)
{
    uint32_t uEarlier = psNew->bWrite ? psRegs->uAllHead : psRegs->uWriteHead;
    /* The accesses up to the mark need no edge to the new one; the run goes on while the walk
     * finds more such. */
    uint32_t *puMark = ListMark(psBuild, psRegs, psNew, eDrop);
    /* An edge the filter leaves out stays out for the whole class: a resource edge without
     * places, and a register edge into a write. */
    const bool bVetoByClass =
        psBuild->psCallbacks != nullptr &&
        (psMap->bResource ? psBuild->psCallbacks->pfnMemoryPlace == nullptr : psNew->bWrite);
    if (puMark != nullptr && *puMark != DEP_NONE) {
        const DEP_ACCESS *psMark = AccessAt(psBuild, *puMark);
        uEarlier = psNew->bWrite ? psMark->uNextAll : psMark->uNextWrite;
    }
    while (uEarlier != DEP_NONE) {
        const DEP_ACCESS *psEarlier = AccessAt(psBuild, uEarlier);
        const uint32_t uNext = psNew->bWrite ? psEarlier->uNextAll : psEarlier->uNextWrite;
        bool bImplied = false;
        if (psEarlier->uVertex != psNew->uVertex &&
            (psEarlier->bWhole || psNew->bWhole || psEarlier->uGroup == psNew->uGroup)) {
            bool bOrdered = !EdgeVetoed(psBuild, psMap, psEarlier, psNew);
            bImplied = bOrdered ? EdgeImplied(psBuild, psEarlier, psNew) : bVetoByClass;
            if (bOrdered && !bImplied)
                BuildEdge(psBuild, psEarlier->uVertex, psNew->uVertex);
            if (eDrop == DEP_DROP_ALL || (bOrdered && eDrop == DEP_DROP_ORDERED)) {
                UnlinkAll(psBuild, psRegs, uEarlier);
                psBuild->sAccesses.Drop(uEarlier);
            }
        }
        if (puMark != nullptr) {
            if (bImplied)
                *puMark = uEarlier;
            else
                puMark = nullptr;
        }
        uEarlier = uNext;
    }
}

DEP_PLACE_INDEX *PlaceIndexOf(DEP_BUILD *psBuild, DEP_REG_ACCESSES *psRegs)
{
    if (psRegs->uPlaces == DEP_NONE) {
        psRegs->uPlaces = static_cast<uint32_t>(psBuild->apsPlaceIndexes.size());
        psBuild->apsPlaceIndexes.push_back(std::make_unique<DEP_PLACE_INDEX>());
    }
    return psBuild->apsPlaceIndexes[psRegs->uPlaces].get();
}

/* A class's accesses (or writes) by first byte; those of one byte stay in block order. */
const DEP_BY_START &ByStart(const DEP_BUILD *psBuild, DEP_PLACE_CLASS *psClass, bool bAll)
{
    DEP_BY_START &sByStart = bAll ? psClass->sAll : psClass->sWrites;
    bool &bMade = bAll ? psClass->bAllByStart : psClass->bWritesByStart;
    if (!bMade) {
        for (DEP_ACCESS *psAccess : bAll ? psClass->apsAll : psClass->apsWrites)
            sByStart.emplace(psBuild->asPlaces[psAccess->uVertex].uStart, psAccess);
        bMade = true;
    }
    return sByStart;
}

/*
 * The edges a placed access needs from the earlier accesses of one buffer,
 * found by place: the same edges, in the same order, as a walk of the
 * buffer's list that asks about every pair.
 */
void AddEdgesFromPlaces(DEP_BUILD *psBuild, const DEP_ACCESS_MAP *psMap, DEP_REG_ACCESSES *psRegs,
                        const DEP_ACCESS *psNew)
{
    DEP_PLACE_INDEX *psIndex = PlaceIndexOf(psBuild, psRegs);
    const DEP_MEM_PLACE &sPlace = psBuild->asPlaces[psNew->uVertex];
    const DEP_REACH *psReach = psBuild->psDepState->psReach;
    /* With reachability kept, what the new access already reaches needs no edge: the accesses
     * of another class are taken from the latest back, and a run of them the new access reaches
     * through a taken one (each edge widens the runs) is stepped over at once. */
    const DEP_RUNS &asReached = psBuild->asReachedNow;
    auto Take = [&](const DEP_ACCESS *psEarlier) {
        const uint32_t uEarlier = psEarlier->uVertex;
        if (uEarlier != psNew->uVertex && !RunsHold(asReached, uEarlier))
            BuildEdge(psBuild, uEarlier, psNew->uVertex);
    };
    std::vector<DEP_ACCESS *> &apsEarlier = psBuild->apsEarlier;
    apsEarlier.clear();
    for (DEP_ACCESS *psEarlier :
         psNew->bWrite ? psIndex->apsUnplacedAll : psIndex->apsUnplacedWrites)
        if (!EdgeVetoed(psBuild, psMap, psEarlier, psNew))
            apsEarlier.push_back(psEarlier);
    for (DEP_PLACE_CLASS &sClass : psIndex->asClasses) {
        if (sClass.uAddress != sPlace.uAddress) {
            const std::vector<DEP_ACCESS *> &apsClass =
                psNew->bWrite ? sClass.apsAll : sClass.apsWrites;
            if (psReach == nullptr) {
                apsEarlier.insert(apsEarlier.end(), apsClass.begin(), apsClass.end());
                continue;
            }
            size_t uAt = apsClass.size();
            while (uAt > 0) {
                const auto *psRun = DGraph_RunHolding(asReached, apsClass[uAt - 1]->uVertex);
                if (psRun == nullptr) {
                    Take(apsClass[--uAt]);
                    continue;
                }
                /* Recorded in vertex order: skip to the last one before the run. */
                uAt =
                    size_t(std::lower_bound(apsClass.begin(), apsClass.begin() + uAt, psRun->first,
                                            [](const DEP_ACCESS *ps, uint32_t uVertex) {
                                                return ps->uVertex < uVertex;
                                            }) -
                           apsClass.begin());
            }
            continue;
        }
        /* Those whose bytes overlap start less than the longest access before this one's
         * first byte, and before its end. */
        const DEP_BY_START &sByStart = ByStart(psBuild, &sClass, psNew->bWrite);
        uint32_t uFrom = sPlace.uStart >= sClass.uLongest ? sPlace.uStart - sClass.uLongest + 1 : 0;
        for (auto it = sByStart.lower_bound(uFrom); it != sByStart.end() && it->first < sPlace.uEnd;
             ++it)
            if (psBuild->asPlaces[it->second->uVertex].uEnd > sPlace.uStart)
                apsEarlier.push_back(it->second);
    }
    if (psReach != nullptr) {
        std::sort(apsEarlier.begin(), apsEarlier.end(),
                  [](const DEP_ACCESS *psA, const DEP_ACCESS *psB) {
                      return psA->uVertex > psB->uVertex;
                  });
        for (const DEP_ACCESS *psEarlier : apsEarlier)
            Take(psEarlier);
        return;
    }
    std::sort(apsEarlier.begin(), apsEarlier.end(),
              [](const DEP_ACCESS *psA, const DEP_ACCESS *psB) { return psA->uSeq < psB->uSeq; });
    for (const DEP_ACCESS *psEarlier : apsEarlier)
        if (psEarlier->uVertex != psNew->uVertex)
            BuildEdge(psBuild, psEarlier->uVertex, psNew->uVertex);
}

void AddToPlaceIndex(DEP_BUILD *psBuild, DEP_REG_ACCESSES *psRegs, DEP_ACCESS *psAccess)
{
    DEP_PLACE_INDEX *psIndex = PlaceIndexOf(psBuild, psRegs);
    if (!IsPlaced(psBuild, psAccess->uVertex)) {
        psIndex->apsUnplacedAll.push_back(psAccess);
        if (psAccess->bWrite)
            psIndex->apsUnplacedWrites.push_back(psAccess);
        return;
    }
    const DEP_MEM_PLACE &sPlace = psBuild->asPlaces[psAccess->uVertex];
    auto sFound = psIndex->sClassOf.emplace(sPlace.uAddress, psIndex->asClasses.size());
    if (sFound.second) {
        psIndex->asClasses.emplace_back(&psBuild->sPlaceNodes);
        psIndex->asClasses.back().uAddress = sPlace.uAddress;
    }
    DEP_PLACE_CLASS &sClass = psIndex->asClasses[sFound.first->second];
    sClass.uLongest = std::max(sClass.uLongest, sPlace.uEnd - sPlace.uStart);
    if (sClass.bAllByStart)
        sClass.sAll.emplace(sPlace.uStart, psAccess);
    sClass.apsAll.push_back(psAccess);
    if (psAccess->bWrite) {
        if (sClass.bWritesByStart)
            sClass.sWrites.emplace(sPlace.uStart, psAccess);
        sClass.apsWrites.push_back(psAccess);
    }
}

/*
 * Records one access of register uNumber of a map (QLU_UNDEF: any register
 * of the map) and adds the edges it needs.
 */
void DGraph_AddAccess(DEP_BUILD *psBuild, DEP_ACCESS_MAP *psMap, uint32_t uNumber, uint32_t uVertex,
                      uint32_t uLocation, uint32_t uGroup, bool bWrite, bool bWhole)
{
    COMPILER_STATE *psState = psBuild->psState;
    QLU_ASSERT(psState, uGroup < DEP_GROUP_LIMIT);
    const uint32_t uAccess = psBuild->sAccesses.New();
    DEP_ACCESS *psAccess = AccessAt(psBuild, uAccess);
    /* Made whole and then stored, so that the fresh record is only written: put together in
     * place, its bit fields were read first. */
    const DEP_ACCESS sAccess{psBuild->uNextSeq++,
                             uVertex,
                             uLocation,
                             uGroup,
                             bWrite,
                             bWhole,
                             DEP_NONE,
                             DEP_NONE,
                             DEP_NONE,
                             DEP_NONE};
    std::memcpy(static_cast<void *>(psAccess), &sAccess, sizeof(sAccess));

    if (uNumber == QLU_UNDEF) {
        for (DEP_REG_ACCESSES *psRegs = psMap->psFirstInMap; psRegs != nullptr;
             psRegs = psRegs->psNextInMap)
            AddEdgesFromList(psBuild, psMap, psRegs, psAccess, DEP_DROP_NONE);
        AddEdgesFromList(psBuild, psMap, &psMap->sWildcard, psAccess, DEP_DROP_NONE);
        AppendAccess(psBuild, &psMap->sWildcard, uAccess);
        return;
    }
    DEP_REG_ACCESSES *psRegs = RegAccesses(psBuild, psMap, uNumber);
    const DEP_CALLBACKS *psCallbacks = psBuild->psCallbacks;
    const bool bByPlace =
        psMap->bResource && psCallbacks != nullptr && psCallbacks->pfnMemoryPlace != nullptr;
    DEP_DROP eDrop = DEP_DROP_NONE;
    if (bWrite && bWhole && psCallbacks == nullptr)
        eDrop = DEP_DROP_ORDERED;
    else if (bWrite && bWhole && psCallbacks->pfnWholeWriteSupersedes != nullptr &&
             !psMap->bResource && psMap != &psBuild->asMaps[DEP_MAP_PREDICATE] &&
             psCallbacks->pfnWholeWriteSupersedes(psState, psCallbacks->pvUserData,
                                                  InstOfVertex(psBuild->psDepState, uVertex)))
        eDrop = DEP_DROP_ALL;
    if (bByPlace && IsPlaced(psBuild, uVertex))
        AddEdgesFromPlaces(psBuild, psMap, psRegs, psAccess);
    else
        AddEdgesFromList(psBuild, psMap, psRegs, psAccess, eDrop);
    AddEdgesFromList(psBuild, psMap, &psMap->sWildcard, psAccess, DEP_DROP_NONE);
    AppendAccess(psBuild, psRegs, uAccess);
    if (bByPlace)
        AddToPlaceIndex(psBuild, psRegs, psAccess);
}

/* The accesses and register records go with the build's blocks. */
void DGraph_FreeAccessMap(COMPILER_STATE *psState, DEP_ACCESS_MAP *psMap)
{
    ArrayFree(psState, &psMap->psRegs);
}

/* The map of a register type, or none for types that create no dependencies. */
DEP_ACCESS_MAP *MapOfType(DEP_BUILD *psBuild, uint32_t eType)
{
    uint32_t uClass = DGraph_RegisterClassOf(eType);
    return uClass == DEP_CLASS_NONE ? nullptr : &psBuild->asMaps[uClass];
}

void DGraph_RecordArgAccess(DEP_BUILD *psBuild, uint32_t uVertex, const ARG *psArg,
                            uint32_t uLocation, bool bWrite, bool bIndexed)
{
    COMPILER_STATE *psState = psBuild->psState;
    bool bWhole = bIndexed || psArg->uType == QLU_REGTYPE_WHOLEARRAY;

    if (psArg->uType == QLU_REGTYPE_REGARRAY || psArg->uType == QLU_REGTYPE_WHOLEARRAY) {
        QLU_ASSERT(psState, psArg->uNumber < psBuild->uNumVecArrayRegs);
        QLU_ASSERT(psState, psBuild->asRegArrayUsers != NULL);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
        bool bMapped = (psState->uFlags2 & QLU_FLAGS2_VEC_ARRAYS_MAPPED) != 0 &&
                       psArray != nullptr && psArray->uRegType != QLU_REGTYPE_LOCAL_MEM;
        if (!bMapped) {
            DGraph_AddAccess(psBuild, &psBuild->asRegArrayUsers[psArg->uNumber], 0, uVertex,
                             uLocation, bWhole ? 0 : psArg->uArrayOffset, bWrite, bWhole);
            return;
        }
        DEP_ACCESS_MAP *psMap = MapOfType(psBuild, psArray->uRegType);
        if (psMap == nullptr)
            return;
        if (bWhole) {
            for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++)
                DGraph_AddAccess(psBuild, psMap, psArray->uBaseReg + uReg, uVertex, uLocation, 0,
                                 bWrite, true);
        } else {
            QLU_ASSERT(psState, psArg->uType != QLU_REGTYPE_WHOLEARRAY);
            DGraph_AddAccess(psBuild, psMap, psArray->uBaseReg + psArg->uArrayOffset, uVertex,
                             uLocation, 0, bWrite, true);
        }
        return;
    }
    DEP_ACCESS_MAP *psMap = MapOfType(psBuild, psArg->uType);
    if (psMap == nullptr)
        return;
    /* An indexed plain register may reach any register of its class. */
    DGraph_AddAccess(psBuild, psMap, bIndexed ? QLU_UNDEF : psArg->uNumber, uVertex, uLocation, 0,
                     bWrite, true);
}

/* Whether DGraph_RecordArgAccess may record anything for the argument, indexed or not. */
bool ArgMayDepend(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_REGARRAY || psArg->uType == QLU_REGTYPE_WHOLEARRAY ||
           DGraph_RegisterClassOf(psArg->uType) != DEP_CLASS_NONE;
}

void DependOn(DEP_BUILD *psBuild, uint32_t uFrom, uint32_t uTo)
{
    BuildEdge(psBuild, uFrom, uTo);
}

void DependOnRange(DEP_BUILD *psBuild, uint32_t uFirst, uint32_t uVertex)
{
    for (uint32_t uEarlier = uFirst; uEarlier < uVertex; uEarlier++)
        DependOn(psBuild, uEarlier, uVertex);
}

bool ReadsFeedbackSpecialReg(COMPILER_STATE *psState, const ARG *psArg)
{
    uint32_t uReg = GetArgInputRegisterNumber(psState, psArg);
    return uReg >= SPECIAL_REG_FEEDBACK_FIRST && uReg <= SPECIAL_REG_FEEDBACK_LAST;
}

/*
 * Which instructions stay ordered with a feedback instruction. The store's
 * no-ordering flag and the samples' ordering flag are not carried by their
 * parameter blocks yet, so every store stays ordered (it has side effects)
 * and so does every sample: more order than needed, never less.
 */
bool IsFeedbackOrderedInst(COMPILER_STATE *psState, const INST *psInst)
{
    uint32_t uFlags = g_psInstDesc[psInst->eOpcode].uFlags;
    if ((uFlags & (DESC_FLAGS_SIDEEFFECTS | DESC_FLAGS_TEXTURESAMPLE)) != 0 ||
        psInst->eOpcode == IISP_READ_STENCIL || psInst->eOpcode == IISP_READ_DEPTH)
        return true;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
        if (ReadsFeedbackSpecialReg(psState, &psInst->asArg[uSrc]))
            return true;
    for (uint32_t uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount; uDest++)
        if (psInst->apsOldDest[uDest] != nullptr &&
            ReadsFeedbackSpecialReg(psState, psInst->apsOldDest[uDest]))
            return true;
    return false;
}

bool IsFeedbackInst(const INST *psInst)
{
    return psInst->eOpcode == IISPFEEDBACK || psInst->eOpcode == IISPCFB;
}

void RecordMemoryAccesses(DEP_BUILD *psBuild, INST *psInst, uint32_t uVertex)
{
    COMPILER_STATE *psState = psBuild->psState;
    const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psInst);
    if (psMemDeps == nullptr || psMemDeps->uCount == 0)
        return;
    const DEP_CALLBACKS *psCallbacks = psBuild->psCallbacks;
    if (psCallbacks != nullptr && psCallbacks->pfnMemoryPlace != nullptr) {
        DEP_MEM_PLACE sPlace{};
        if (psCallbacks->pfnMemoryPlace(psState, psCallbacks->pvUserData, psInst, &sPlace)) {
            QLU_ASSERT(psState, sPlace.uStart < sPlace.uEnd);
            psBuild->abPlaced[uVertex] = 1;
            psBuild->asPlaces[uVertex] = sPlace;
        }
    }
    bool bReads = false, bWrites = false;
    GetInstMemKinds(psState, psInst, &bReads, &bWrites);
    for (uint32_t uDep = 0; uDep < psMemDeps->uCount; uDep++) {
        const MEM_DEP *psDep = &psMemDeps->asBuffers[uDep];
        DEP_ACCESS_MAP *psMap;
        uint32_t uKey;
        if (psDep->eBufferType == LDST_BUFFER_TYPE_MEMORY) {
            /* The whole of every buffer: ordered with every buffer this block touches. */
            psMap = &psBuild->asMaps[DEP_MAP_BUFFERS];
            uKey = psDep->uIndex == MEMDEP_WHOLE_BUFFER ? QLU_UNDEF : psDep->uIndex;
        } else if (psDep->eBufferType == MEMDEP_KIND_INDEXED) {
            psMap = &psBuild->asMaps[DEP_MAP_INDEXED_RESOURCES];
            uKey = psDep->uIndex == MEMDEP_WHOLE_BUFFER ? QLU_UNDEF : psDep->uIndex;
        } else if (psDep->eBufferType == MEMDEP_KIND_UNORDERED_A ||
                   psDep->eBufferType == MEMDEP_KIND_UNORDERED_B ||
                   psDep->eBufferType == MEMDEP_KIND_UNORDERED_C) {
            continue;
        } else {
            psMap = &psBuild->asMaps[DEP_MAP_OTHER_RESOURCES];
            uKey = psDep->eBufferType;
        }
        if (bReads)
            DGraph_AddAccess(psBuild, psMap, uKey, uVertex, DEP_LOCATION_NONE, 0, false, true);
        if (bWrites)
            DGraph_AddAccess(psBuild, psMap, uKey, uVertex, DEP_LOCATION_NONE, 0, true, true);
    }
}

bool IsOrderingPointOpcode(uint32_t eOpcode)
{
    return eOpcode == IMUTEX_LOCK || eOpcode == IMUTEX_RELEASE || eOpcode == IOPCODE_24 ||
           (g_psInstDesc[eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0;
}

const uint32_t NO_PLACE_VERTEX = 0xFFFFFFFFu;

/* Every edge of a freshly built graph goes to a later vertex, so the block order is the first
 * topological order. */
void InitOrder(DEP_ORDER *psOrder, uint32_t uCount)
{
    psOrder->auPlace.resize(uCount);
    psOrder->auAtPlace.resize(uCount);
    for (uint32_t uVertex = 0; uVertex < uCount; uVertex++)
        psOrder->auPlace[uVertex] = psOrder->auAtPlace[uVertex] = uVertex;
    psOrder->auMark.assign(uCount, 0);
    psOrder->uSearch = 0;
    psOrder->uSource = NO_PLACE_VERTEX;
    psOrder->uWork = 0;
    if (psOrder->uWorkBudget == 0)
        psOrder->uWorkBudget = std::max<size_t>(size_t(1) << 22, size_t(1024) * uCount);
}

/* The searches cost more than the matrix would have: it answers from now on. */
void OrderGivesWayToMatrix(DEP_STATE *psDepState)
{
    DAGraph_ComputeConnectedMatrix(psDepState->psState, psDepState->psGraph);
    psDepState->psOrder = nullptr;
}

/* Marks what uSource reaches at places up to uHorizon. Places rise along every edge, so a path
 * to a vertex passes only places before that vertex's. */
void SearchFrom(DEP_STATE *psDepState, uint32_t uSource, uint32_t uHorizon)
{
    DEP_ORDER *psOrder = psDepState->psOrder;
    DAGRAPH *psGraph = psDepState->psGraph;
    if (++psOrder->uSearch == 0) {
        std::fill(psOrder->auMark.begin(), psOrder->auMark.end(), 0);
        psOrder->uSearch = 1;
    }
    psOrder->uSource = uSource;
    psOrder->uHorizon = uHorizon;
    psOrder->auStack.assign(1, uSource);
    while (!psOrder->auStack.empty()) {
        const uint32_t uVertex = psOrder->auStack.back();
        psOrder->auStack.pop_back();
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psDepState->psState, psGraph, uVertex, &sIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter)) {
            psOrder->uWork++;
            if (psOrder->auPlace[uSucc] > uHorizon || psOrder->auMark[uSucc] == psOrder->uSearch)
                continue;
            psOrder->auMark[uSucc] = psOrder->uSearch;
            psOrder->auStack.push_back(uSucc);
        }
    }
}

bool OrderReaches(DEP_STATE *psDepState, uint32_t uA, uint32_t uB)
{
    DEP_ORDER *psOrder = psDepState->psOrder;
    const uint32_t uPlaceA = psOrder->auPlace[uA], uPlaceB = psOrder->auPlace[uB];
    if (uPlaceA >= uPlaceB)
        return false;
    if (psOrder->uSource != uA || uPlaceB > psOrder->uHorizon) {
        const uint64_t uFar = uint64_t(uPlaceA) + psOrder->uSpan;
        SearchFrom(psDepState, uA,
                   uint32_t(std::min<uint64_t>(std::max<uint64_t>(uFar, uPlaceB),
                                               psOrder->auAtPlace.size() - 1)));
    }
    const bool bReaches = psOrder->auMark[uB] == psOrder->uSearch;
    if (psOrder->uWork > psOrder->uWorkBudget)
        OrderGivesWayToMatrix(psDepState);
    return bReaches;
}

/*
 * Keeps the order topological after uGone merged into uKeep. Between the two
 * places, the vertices the merged one now waits for move before it (what
 * reaches them reaches it, so it lies there too) and the rest stay after it,
 * each group in its old order; nothing the merged vertex waits for is
 * reached from it, since the two were not ordered one after the other by
 * any third instruction. uGone's place is left empty.
 */
void MergeOrder(DEP_STATE *psDepState, uint32_t uKeep, uint32_t uGone)
{
    DEP_ORDER *psOrder = psDepState->psOrder;
    DAGRAPH *psGraph = psDepState->psGraph;
    psOrder->uSource = NO_PLACE_VERTEX;
    const uint32_t uFirst = std::min(psOrder->auPlace[uKeep], psOrder->auPlace[uGone]);
    const uint32_t uLast = std::max(psOrder->auPlace[uKeep], psOrder->auPlace[uGone]);
    if (++psOrder->uSearch == 0) {
        std::fill(psOrder->auMark.begin(), psOrder->auMark.end(), 0);
        psOrder->uSearch = 1;
    }
    psOrder->auStack.assign(1, uKeep);
    while (!psOrder->auStack.empty()) {
        const uint32_t uVertex = psOrder->auStack.back();
        psOrder->auStack.pop_back();
        DAGRAPH_EDGES_ITERATOR sIter;
        for (DAGraphEdgesIterator_Initialize(&psGraph->asVertices[uVertex].sPredecessors, &sIter);
             DAGraphEdgesIterator_Continue(&sIter); DAGraphEdgesIterator_Next(&sIter)) {
            const uint32_t uPred = DAGraphEdgesIterator_Current(&sIter);
            psOrder->uWork++;
            if (psOrder->auPlace[uPred] <= uFirst || psOrder->auMark[uPred] == psOrder->uSearch)
                continue;
            QLU_ASSERT(psDepState->psState, psOrder->auPlace[uPred] < uLast);
            psOrder->auMark[uPred] = psOrder->uSearch;
            psOrder->auStack.push_back(uPred);
        }
    }
    std::vector<uint32_t> auBefore, auAfter;
    for (uint32_t uPlace = uFirst + 1; uPlace < uLast; uPlace++) {
        const uint32_t uVertex = psOrder->auAtPlace[uPlace];
        if (uVertex == NO_PLACE_VERTEX)
            continue;
        (psOrder->auMark[uVertex] == psOrder->uSearch ? auBefore : auAfter).push_back(uVertex);
    }
    uint32_t uPlace = uFirst;
    auto Put = [&](uint32_t uVertex) {
        psOrder->auAtPlace[uPlace] = uVertex;
        psOrder->auPlace[uVertex] = uPlace++;
    };
    for (uint32_t uVertex : auBefore)
        Put(uVertex);
    Put(uKeep);
    for (uint32_t uVertex : auAfter)
        Put(uVertex);
    while (uPlace <= uLast)
        psOrder->auAtPlace[uPlace++] = NO_PLACE_VERTEX;
    psOrder->auPlace[uGone] = NO_PLACE_VERTEX;
}

} // namespace

void DGraph_RunsUnionInto(const DEP_RUNS &asA, const DEP_RUNS &asB, DEP_RUNS *pasOut)
{
    DEP_RUNS &asOut = *pasOut;
    asOut.clear();
    asOut.reserve(asA.size() + asB.size());
    auto itA = asA.begin(), itB = asB.begin();
    while (itA != asA.end() || itB != asB.end())
        if (itB == asB.end() || (itA != asA.end() && itA->first < itB->first))
            AppendRun(asOut, *itA++);
        else
            AppendRun(asOut, *itB++);
}

const std::pair<uint32_t, uint32_t> *DGraph_RunHolding(const DEP_RUNS &asRuns, uint32_t uVertex)
{
    auto it = std::upper_bound(
        asRuns.begin(), asRuns.end(), uVertex,
        [](uint32_t u, const std::pair<uint32_t, uint32_t> &sRun) { return u < sRun.first; });
    if (it == asRuns.begin() || (it - 1)->second < uVertex)
        return nullptr;
    return &*(it - 1);
}

uint32_t DGraph_RegisterClassOf(uint32_t eType)
{
    switch (eType) {
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_HWTEMP:
        return DEP_MAP_TEMP;
    case QLU_REGTYPE_VERTEX_INPUT:
        return DEP_MAP_VERTEX_INPUT;
    case REGTYPE_7:
        return DEP_MAP_TYPE_7;
    case QLU_REGTYPE_PREDICATE:
    case QLU_REGTYPE_HWPREDICATE:
        return DEP_MAP_PREDICATE;
    case QLU_REGTYPE_INTERNAL:
        return DEP_MAP_INTERNAL;
    case QLU_REGTYPE_SLOT:
        return DEP_MAP_SLOT;
    case QLU_REGTYPE_PIXEL_OUTPUT:
        return DEP_MAP_PIXEL_OUTPUT;
    case QLU_REGTYPE_WCACHE:
        return DEP_MAP_TYPE_26;
    case QLU_REGTYPE_SHARED:
        return DEP_MAP_SHARED;
    default:
        return DEP_CLASS_NONE;
    }
}

bool DGraph_OrdersLaterInsts(const INST *psInst)
{
    if (IsOrderingPointOpcode(psInst->eOpcode))
        return true;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (psInst->asDest[uDest].uType == QLU_REGTYPE_EMC)
            return true;
    return false;
}

DEP_STATE *DGraph_Create(COMPILER_STATE *psState)
{
    DEP_STATE *psDepState = static_cast<DEP_STATE *>(PoolAlloc(psState, sizeof(DEP_STATE)));
    psDepState->psState = psState;
    psDepState->uBlockInstructionCount = 0;
    psDepState->uRemovedInstructionCount = 0;
    psDepState->apsInstructions = nullptr;
    psDepState->psGraph = nullptr;
    psDepState->bCheckSmpDependency = 0;
    psDepState->pbSmpDependency = nullptr;
    psDepState->psReach = nullptr;
    psDepState->psOrder = nullptr;
    return psDepState;
}

void DGraph_Build(DEP_STATE *psDepState, CODEBLOCK *psBlock, const DEP_CALLBACKS *psCallbacks,
                  bool bOrderAllWithFeedback)
{
    QLU_ASSERT(psDepState->psState, psBlock != NULL);
    /* One walk of the block's list numbers the instructions and keeps them in order: on a long
     * block the instructions have left the caches by the time a second walk comes back to them,
     * and each walk costs a miss or two per instruction. */
    std::vector<INST *> apsInsts;
    apsInsts.reserve(psBlock->uInstCount);
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
        psInst->uId = static_cast<uint32_t>(apsInsts.size());
        apsInsts.push_back(psInst);
    }
    DGraph_BuildInOrder(psDepState, psBlock, apsInsts.data(),
                        static_cast<uint32_t>(apsInsts.size()), psCallbacks, bOrderAllWithFeedback);
}

/* How far ahead of the build's walk an instruction is asked for, and its operands (which only the
 * instruction locates) half as far. */
const uint32_t BUILD_FETCH_AHEAD = 16;

void DGraph_BuildInOrder(DEP_STATE *psDepState, CODEBLOCK *psBlock, INST *const *apsInsts,
                         uint32_t uCount, const DEP_CALLBACKS *psCallbacks,
                         bool bOrderAllWithFeedback, PFN_DEP_REACHED pfnReached)
{
    COMPILER_STATE *psState = psDepState->psState;
    QLU_ASSERT(psState, psBlock != NULL && uCount == psBlock->uInstCount);
    QLU_ASSERT(psState, psDepState->psGraph == nullptr && psDepState->apsInstructions == nullptr);
    DAGRAPH *psGraph = DAGraph_Create(psState, uCount);
    psDepState->psGraph = psGraph;
    psDepState->uBlockInstructionCount = uCount;
    psDepState->apsInstructions = static_cast<INST **>(
        PoolAlloc(psState, std::max<uint32_t>(uCount, 1) * static_cast<uint32_t>(sizeof(INST *))));
    psDepState->uRemovedInstructionCount = 0;

    DEP_BUILD sBuild(psState);
    DEP_BUILD *psBuild = &sBuild;
    sBuild.psState = psState;
    sBuild.psDepState = psDepState;
    sBuild.psCallbacks = psCallbacks;
    for (uint32_t uMap = 0; uMap < DEP_MAP_COUNT; uMap++)
        InitMap(psState, &sBuild.asMaps[uMap], uMap >= DEP_MAP_BUFFERS);
    sBuild.uNumVecArrayRegs = psState->uNumVecArrayRegs;
    sBuild.uNextSeq = 0;
    sBuild.auEdgeTo.assign(uCount, QLU_UNDEF);
    sBuild.abEdgeFrom.assign(uCount, 0);
    if (psCallbacks != nullptr && psCallbacks->pfnMemoryPlace != nullptr) {
        sBuild.abPlaced.assign(uCount, 0);
        sBuild.asPlaces.reset(new DEP_MEM_PLACE[uCount]);
    }
    sBuild.asRegArrayUsers = static_cast<DEP_ACCESS_MAP *>(PoolAlloc(
        psState, sBuild.uNumVecArrayRegs * static_cast<uint32_t>(sizeof(DEP_ACCESS_MAP))));
    for (uint32_t uArray = 0; uArray < sBuild.uNumVecArrayRegs; uArray++)
        InitMap(psState, &sBuild.asRegArrayUsers[uArray], false);

    const uint32_t NO_VERTEX = QLU_UNDEF;
    uint32_t uOrderingPoint = NO_VERTEX;
    uint32_t uLastPredDest = QLU_UNDEF;
    uint32_t uLastFeedback = NO_VERTEX;
    DEP_REACH *psReach = psDepState->psReach;
    /* Runs that fall apart (instructions of independent chains interleaved) would cost more than
     * the matrix: past a budget the build drops them and makes the matrix instead. The edges it
     * left out are implied by others, so the matrix is the same. The budget grows with the rows
     * made so far: where the runs fall apart their count grows with the square of the rows, and
     * a budget of the whole block's size let a long block make a few thousand rows, each a
     * merge of ever longer lists, only to drop them. */
    size_t uRuns = 0, uRows = 0;
    bool bRunsDropped = false;
    /* A row is kept at its size: the runs it was made in keep their room for the next. */
    auto KeepRuns = [&](DEP_RUNS &asRow, DEP_RUNS &asMade) {
        DEP_RUNS asRuns(asMade.begin(), asMade.end());
        asMade.clear();
        uRuns += asRuns.size();
        uRows++;
        if (uRuns <= std::max<size_t>(4096, size_t(16) * std::min<size_t>(uRows, uCount))) {
            asRow = std::move(asRuns);
            return;
        }
        psReach->asAncestors.clear();
        psReach->asDescendants.clear();
        sBuild.asReachedNow.clear();
        psDepState->psReach = psReach = nullptr;
        bRunsDropped = true;
    };
    /* A row is made as its vertex is reached: where the runs are dropped early most would never
     * be written. */
    if (psReach != nullptr) {
        psReach->asAncestors.clear();
        psReach->asAncestors.reserve(uCount);
        psReach->asDescendants.clear();
    }
    /* Given no array, the build walks the block's list itself, its scout a fetch distance ahead
     * filling the graph's array: a walk of its own before the build read every instruction's
     * first line once more, and on a long block each of its steps waited for a miss that the
     * build's work now covers. */
    const bool bScouting = apsInsts == nullptr;
    INST *psScout = bScouting ? GetFirstInst(psBlock) : nullptr;
    uint32_t uScouted = 0;
    if (bScouting)
        apsInsts = psDepState->apsInstructions;
    for (uint32_t uInst = 0; uInst < uCount; uInst++) {
        for (; bScouting && uScouted < std::min(uInst + BUILD_FETCH_AHEAD + 1, uCount);
             uScouted++) {
            QLU_ASSERT(psState, psScout != nullptr);
            psDepState->apsInstructions[uScouted] = psScout;
            psScout = GetNextInst(psScout);
        }
        /* The walk follows an array, so what it reads next can be asked for before it is needed:
         * on a long block the instructions have left the caches since they were numbered. */
        if (uInst + BUILD_FETCH_AHEAD < uCount)
            PrefetchLines(apsInsts[uInst + BUILD_FETCH_AHEAD], sizeof(INST));
        if (uInst + BUILD_FETCH_AHEAD / 2 < uCount) {
            const INST *psAhead = apsInsts[uInst + BUILD_FETCH_AHEAD / 2];
            PrefetchLines(psAhead->asArg, psAhead->uArgumentCount * sizeof(ARG));
            PrefetchLines(psAhead->asDest, psAhead->uDestCount * sizeof(ARG));
            if (psAhead->apsOldDest != nullptr)
                PrefetchLines(psAhead->apsOldDest, psAhead->uDestCount * sizeof(ARG *));
        }
        INST *psInst = apsInsts[uInst];
        if (pfnReached != nullptr)
            pfnReached(psState, psCallbacks != nullptr ? psCallbacks->pvUserData : nullptr, psInst);
        QLU_ASSERT(psState, psInst->uId == uInst);
        /* A vertex is made when its instruction is reached, since its edges all come while it is
         * (each from an earlier vertex): made all at once first, a long block's vertices would
         * have left the caches by the time they get their edges. */
        const uint32_t uVertex = DAGraph_AddVertexOutsideSets(psState, psGraph, psInst);
        QLU_ASSERT(psState, uVertex == uInst);
        psDepState->apsInstructions[uInst] = psInst;
        /* Every edge into the previous instruction is in place now. */
        if (psReach != nullptr && uInst > 0)
            KeepRuns(psReach->asAncestors[uInst - 1], sBuild.asReachedNow);
        if (psReach != nullptr)
            psReach->asAncestors.emplace_back();
        const uint32_t eOpcode = psInst->eOpcode;
        const INST_DESC *psDesc = &g_psInstDesc[eOpcode];

        if (uLastFeedback != NO_VERTEX &&
            (bOrderAllWithFeedback || IsFeedbackOrderedInst(psState, psInst)))
            DependOn(psBuild, uLastFeedback, uInst);
        if (IsFeedbackInst(psInst)) {
            for (uint32_t uEarlier = 0; uEarlier < uInst; uEarlier++) {
                INST *psEarlier = InstOfVertex(psDepState, uEarlier);
                if (bOrderAllWithFeedback || IsFeedbackOrderedInst(psState, psEarlier))
                    DependOn(psBuild, uEarlier, uInst);
            }
            uLastFeedback = uInst;
        }

        if (eOpcode == IEND || eOpcode == IPHAS || (psDesc->uFlags & DESC_FLAGS_CALL_FAMILY) != 0) {
            DependOnRange(psBuild, 0, uInst);
            continue;
        }
        if (uOrderingPoint != NO_VERTEX)
            DependOn(psBuild, uOrderingPoint, uInst);
        if (IsOrderingPointOpcode(eOpcode)) {
            DependOnRange(psBuild, uOrderingPoint == NO_VERTEX ? 0 : uOrderingPoint + 1, uInst);
            uOrderingPoint = uInst;
        }
        if (eOpcode == IOPCODE_218) {
            for (uint32_t uEarlier = 0; uEarlier < uInst; uEarlier++)
                if ((g_psInstDesc[InstOfVertex(psDepState, uEarlier)->eOpcode].uFlags &
                     DESC_FLAGS_MEMSTORE) != 0)
                    DependOn(psBuild, uEarlier, uInst);
            continue;
        }

        /* Most of a memory access's sources are immediates: whether they are indexed is asked
         * only of those whose accesses are kept. */
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
            if (ArgMayDepend(&psInst->asArg[uSrc]))
                DGraph_RecordArgAccess(psBuild, uInst, &psInst->asArg[uSrc], uSrc, false,
                                       IsSrcIndexed(psState, psInst, uSrc));
        DGraph_RecordArgAccess(psBuild, uInst, &psInst->sPredSrc, DEP_LOCATION_NONE, false, false);
        for (uint32_t uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount;
             uDest++)
            if (psInst->apsOldDest[uDest] != nullptr)
                DGraph_RecordArgAccess(psBuild, uInst, psInst->apsOldDest[uDest], DEP_LOCATION_NONE,
                                       false, false);
        if (psInst->uDestCount > 0)
            QLU_ASSERT(psState, psInst->asDest);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            DGraph_RecordArgAccess(psBuild, uInst, psDest, uDest, true,
                                   IsDestIndexed(psState, psInst, uDest));
            if (psDest->uType == QLU_REGTYPE_PREDICATE) {
                if (uLastPredDest != QLU_UNDEF) {
                    /* Predicate writes keep the previous predicate's readers before them. */
                    DEP_ACCESS_MAP *psPredMap = &psBuild->asMaps[DEP_MAP_PREDICATE];
                    DEP_REG_ACCESSES *psRegs = RegAccesses(psBuild, psPredMap, uLastPredDest);
                    const DEP_ACCESS sWrite{0,    uInst,    uDest,    0,        true,
                                            true, DEP_NONE, DEP_NONE, DEP_NONE, DEP_NONE};
                    for (uint32_t uRead = psRegs->uAllHead; uRead != DEP_NONE;
                         uRead = AccessAt(psBuild, uRead)->uNextAll) {
                        const DEP_ACCESS *psRead = AccessAt(psBuild, uRead);
                        if (!psRead->bWrite && psRead->uVertex != uInst &&
                            !EdgeVetoed(psBuild, psPredMap, psRead, &sWrite))
                            DependOn(psBuild, psRead->uVertex, uInst);
                    }
                }
                uLastPredDest = psDest->uNumber;
            } else if (psDest->uType == QLU_REGTYPE_EMC) {
                uOrderingPoint = uInst;
            }
        }
        RecordMemoryAccesses(psBuild, psInst, uInst);
    }
    QLU_ASSERT(psState, psScout == nullptr);
    /* The marks of the build, which stay in the caches, tell the few edge-free vertices: the
     * vertices themselves are not read again. */
    std::vector<uint32_t> auEdgeFree;
    for (uint32_t uVertex = 0; uVertex < uCount; uVertex++)
        if (sBuild.auEdgeTo[uVertex] == QLU_UNDEF || sBuild.abEdgeFrom[uVertex] == 0)
            auEdgeFree.push_back(uVertex);
    DAGraph_EnterEdgeFreeSetsOf(psState, psGraph, auEdgeFree.data(),
                                static_cast<uint32_t>(auEdgeFree.size()));
    if (psReach != nullptr && uCount > 0)
        KeepRuns(psReach->asAncestors[uCount - 1], sBuild.asReachedNow);
    if (psReach != nullptr)
        psReach->asDescendants.assign(uCount, DEP_RUNS{});
    /* Every edge goes to a later instruction, so the descendants come from the end. */
    DEP_RUNS asBelow;
    for (uint32_t uVertex = uCount; psReach != nullptr && uVertex-- > 0;) {
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psGraph, uVertex, &sIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter)) {
            QLU_ASSERT(psState, uSucc > uVertex);
            if (RunsHold(asBelow, uSucc))
                continue;
            UniteRuns(psReach, asBelow, psReach->asDescendants[uSucc]);
            UniteVertex(asBelow, uSucc);
        }
        KeepRuns(psReach->asDescendants[uVertex], asBelow);
    }
    if (psReach != nullptr)
        psDepState->psOrder = nullptr; /* the runs answer */
    else if (psDepState->psOrder != nullptr)
        InitOrder(psDepState->psOrder, uCount);
    else if (bRunsDropped)
        DAGraph_ComputeConnectedMatrix(psState, psGraph);

    for (uint32_t uMap = 0; uMap < DEP_MAP_COUNT; uMap++)
        DGraph_FreeAccessMap(psState, &sBuild.asMaps[uMap]);
    for (uint32_t uArray = 0; uArray < sBuild.uNumVecArrayRegs; uArray++)
        DGraph_FreeAccessMap(psState, &sBuild.asRegArrayUsers[uArray]);
    PoolFree(psState, &sBuild.asRegArrayUsers,
             sBuild.uNumVecArrayRegs * static_cast<uint32_t>(sizeof(DEP_ACCESS_MAP)));
}

INST *DGraph_GetFirstAvailableInst(DEP_STATE *psDepState)
{
    uint32_t uFirst = DAGraphSet_Next(&psDepState->psGraph->sNoPredecessors, DAGRAPH_NO_VERTEX);
    if (uFirst == DAGRAPH_NO_VERTEX)
        return nullptr;
    return InstOfVertex(psDepState, uFirst);
}

void DGraph_AvailableIterator_Initialize(DEP_STATE *psDepState, DEP_AVAILABLE_ITERATOR *psIter,
                                         bool bRestricted, bool bFromFront)
{
    psIter->psDepState = psDepState;
    DAGraph_AvailableIterator_Initialize(psDepState->psGraph, &psIter->sIter);
    psIter->bRestricted = bRestricted ? 1 : 0;
    psIter->bFromFront = bFromFront ? 1 : 0;
    psIter->bPass = 0;
}

bool DGraph_AvailableIterator_Continue(const DEP_AVAILABLE_ITERATOR *psIter)
{
    if (!DAGraph_AvailableIterator_Continue(&psIter->sIter))
        return false;
    if (!psIter->bRestricted || psIter->bPass)
        return true;
    const DEP_STATE *psDepState = psIter->psDepState;
    uint32_t uId = DAGraph_IteratorGetVertex(&psIter->sIter);
    uint32_t uPosition = psIter->bFromFront ? psDepState->uRemovedInstructionCount
                                            : psDepState->uBlockInstructionCount -
                                                  psDepState->uRemovedInstructionCount - 1;
    uint32_t uDistance = uId > uPosition ? uId - uPosition : uPosition - uId;
    return uDistance <= psDepState->psState->uReorderWindow;
}

void DGraph_AvailableIterator_Next(DEP_AVAILABLE_ITERATOR *psIter)
{
    DAGraph_AvailableIterator_Next(&psIter->sIter);
    psIter->bPass = 0;
}

INST *DGraph_AvailableIterator_Current(const DEP_AVAILABLE_ITERATOR *psIter)
{
    return static_cast<INST *>(DAGraph_IteratorGetInst(&psIter->sIter));
}

namespace {

/* Detaches every edge of a vertex and clears it; its instruction leaves the state. */
void DetachAndRemoveVertex(COMPILER_STATE *psState, DEP_STATE *psDepState, uint32_t uVertex)
{
    DAGRAPH *psGraph = psDepState->psGraph;
    QLU_ASSERT(psState, psGraph->asVertices);
    DAGraph_UnlinkEdgesOf(psState, psGraph, uVertex, true, nullptr, nullptr);
    DAGraph_UnlinkEdgesOf(psState, psGraph, uVertex, false, nullptr, nullptr);
    DAGraph_RemoveVertex(psState, psGraph, uVertex);
    psDepState->uRemovedInstructionCount++;
    psDepState->apsInstructions[uVertex] = nullptr;
}

/* A merge in progress: the edges of the vertex that goes are given to the one that stays. */
struct MERGE_EDGES {
    COMPILER_STATE *psState;
    DAGRAPH *psGraph;
    uint32_t uKeep;
};

void GiveSuccessor(void *pvMerge, uint32_t uChild)
{
    MERGE_EDGES *psMerge = static_cast<MERGE_EDGES *>(pvMerge);
    if (uChild != psMerge->uKeep &&
        !DAGraph_IsEdge(psMerge->psState, psMerge->psGraph, psMerge->uKeep, uChild))
        DAGraph_AddEdge(psMerge->psState, psMerge->psGraph, psMerge->uKeep, uChild);
}

void GivePredecessor(void *pvMerge, uint32_t uParent)
{
    MERGE_EDGES *psMerge = static_cast<MERGE_EDGES *>(pvMerge);
    if (uParent != psMerge->uKeep &&
        !DAGraph_IsEdge(psMerge->psState, psMerge->psGraph, uParent, psMerge->uKeep))
        DAGraph_AddEdge(psMerge->psState, psMerge->psGraph, uParent, psMerge->uKeep);
}

/* Brings the closure up to date after uGone's edges moved to uKeep: the merged vertex depends on
 * what either did, and so does everything after it; nothing depends on uGone any more. Only the
 * rows of the merged vertex's descendants change, so a merge costs what they hold rather than a
 * new closure of the whole block. The descendants are those of uKeep and of uGone before the
 * merge: found by following successors while that walks fewer edges than the graph has
 * vertices, else as the rows that hold either (on densely ordered blocks following edges would
 * cost the square of the block per merge). */
void MergeClosureRows(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uKeep, uint32_t uGone)
{
    DAGRAPH_CLOSURE *psClosure = psGraph->psConnectedMatrix;
    QLU_ASSERT(psState, !psClosure->bPartial);
    DAGRAPH_CLOSURE_ROW sMerged = {nullptr, 0, 0};
    for (uint32_t uRow : {uKeep, uGone})
        DAGraphClosureRow_Or(psState, &sMerged, DAGraphClosure_Row(psClosure, uRow));
    const uint32_t uKeepColumn = DAGraphClosure_ColumnOf(psClosure, uKeep);
    DAGraphClosureRow_Set(psState, &sMerged, uKeepColumn, false);
    DAGraphClosureRow_Set(psState, &sMerged, DAGraphClosure_ColumnOf(psClosure, uGone), false);
    DAGraphClosure_ClearRow(psState, psClosure, uGone);
    DAGraphClosure_ClearRow(psState, psClosure, uKeep);
    DAGraphClosure_OrRow(psState, psClosure, uKeep, &sMerged);
    DAGraphClosureRow_Set(psState, &sMerged, uKeepColumn, true);

    std::vector<uint32_t> auStack{uKeep};
    std::unordered_set<uint32_t> sSeen{uKeep};
    uint32_t uEdgesLeft = psGraph->uVertexCount;
    while (!auStack.empty() && uEdgesLeft > 0) {
        const uint32_t uVertex = auStack.back();
        auStack.pop_back();
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psGraph, uVertex, &sIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter)) {
            uEdgesLeft -= uEdgesLeft > 0 ? 1 : 0;
            if (!sSeen.insert(uSucc).second)
                continue;
            DAGraphClosure_OrRow(psState, psClosure, uSucc, &sMerged);
            DAGraphClosure_Set(psState, psClosure, uSucc, uGone, false);
            auStack.push_back(uSucc);
        }
    }
    /* A row the walk already reached holds uKeep now, so taking it again changes nothing. */
    if (!auStack.empty())
        for (uint32_t uVertex = 0; uVertex < psGraph->uVertexCount; uVertex++)
            if (uVertex != uKeep && (DAGraphClosure_Test(psClosure, uVertex, uKeep) ||
                                     DAGraphClosure_Test(psClosure, uVertex, uGone))) {
                DAGraphClosure_OrRow(psState, psClosure, uVertex, &sMerged);
                DAGraphClosure_Set(psState, psClosure, uVertex, uGone, false);
            }
    DAGraphClosureRow_Free(psState, &sMerged);
}

bool IsRemoved(const DAGRAPH *psGraph, uint32_t uVertex)
{
    return DAGraph_IncomingEdgeCount(psGraph, uVertex) == DAGRAPH_REMOVED_VERTEX;
}

/* Calls pfnEach for each vertex of the runs that is still in the graph, uKeep excepted. */
template <typename F>
void ForEachLiveVertex(const DAGRAPH *psGraph, const DEP_RUNS &asRuns, uint32_t uKeep, F pfnEach)
{
    for (std::pair<uint32_t, uint32_t> sRun : asRuns)
        for (uint64_t uVertex = sRun.first; uVertex <= sRun.second; uVertex++)
            if (uVertex != uKeep && !IsRemoved(psGraph, uint32_t(uVertex)))
                pfnEach(uint32_t(uVertex));
}

/*
 * The kept runs after uGone merged into uKeep: a vertex reaches another now
 * when it did before or reaches either merged vertex that the other is
 * reached from. Only the rows of vertices related to one of the two and not
 * to the other change, which on the usual merge of two accesses with the
 * same neighbours is none. Vertices that left the graph stay in the runs of
 * others (nothing asks about them, and the runs stay whole).
 */
void MergeReachRuns(DEP_STATE *psDepState, uint32_t uKeep, uint32_t uGone)
{
    DEP_REACH *psReach = psDepState->psReach;
    const DAGRAPH *psGraph = psDepState->psGraph;
    DEP_RUNS asAboveKeep = std::move(psReach->asAncestors[uKeep]);
    DEP_RUNS asAboveGone = std::move(psReach->asAncestors[uGone]);
    DEP_RUNS asBelowKeep = std::move(psReach->asDescendants[uKeep]);
    DEP_RUNS asBelowGone = std::move(psReach->asDescendants[uGone]);
    psReach->asAncestors[uGone].clear();
    psReach->asDescendants[uGone].clear();
    ForEachLiveVertex(psGraph, RunsMinus(asBelowKeep, asBelowGone), uKeep, [&](uint32_t u) {
        UniteRuns(psReach, psReach->asAncestors[u], asAboveGone);
    });
    ForEachLiveVertex(psGraph, RunsMinus(asAboveKeep, asAboveGone), uKeep, [&](uint32_t u) {
        UniteRuns(psReach, psReach->asDescendants[u], asBelowGone);
    });
    /* What only uGone was related to takes uKeep's relations and uKeep itself: on the usual
     * merge there is nothing such, and the copy with uKeep would be made for nothing. */
    auto JoinOnlyGone = [&](const DEP_RUNS &asOnlyGone, const DEP_RUNS &asKept,
                            std::vector<DEP_RUNS> &asRows) {
        if (asOnlyGone.empty())
            return;
        DEP_RUNS asWithKeep = asKept;
        UniteVertex(asWithKeep, uKeep);
        ForEachLiveVertex(psGraph, asOnlyGone, uKeep,
                          [&](uint32_t u) { UniteRuns(psReach, asRows[u], asWithKeep); });
    };
    JoinOnlyGone(RunsMinus(asBelowGone, asBelowKeep), asAboveKeep, psReach->asAncestors);
    JoinOnlyGone(RunsMinus(asAboveGone, asAboveKeep), asBelowKeep, psReach->asDescendants);
    DEP_RUNS &asAbove = psReach->asAncestors[uKeep];
    DEP_RUNS &asBelow = psReach->asDescendants[uKeep];
    asAbove = RunsUnion(asAboveKeep, asAboveGone);
    asBelow = RunsUnion(asBelowKeep, asBelowGone);
    RemoveVertexFromRuns(asAbove, uKeep);
    RemoveVertexFromRuns(asBelow, uKeep);
}

} // namespace

void DGraph_RemoveInst(COMPILER_STATE *psState, DEP_STATE *psDepState, INST *psInst)
{
    DGraph_RemoveVertex(psState, psDepState, psInst->uId);
}

void DGraph_RemoveVertex(COMPILER_STATE *psState, DEP_STATE *psDepState, uint32_t uVertex)
{
    QLU_ASSERT(psState, psDepState != NULL);
    DAGRAPH *psGraph = psDepState->psGraph;
    QLU_ASSERT(psState, uVertex < psGraph->uVertexCount);
    bool bInner = DAGraph_IncomingEdgeCount(psGraph, uVertex) > 0 &&
                  DAGraph_OutgoingEdgeCount(psGraph, uVertex) > 0;
    /* A vertex between others carries paths the kept runs would go on holding. */
    QLU_ASSERT(psState, psDepState->psReach == nullptr || !bInner);
    DetachAndRemoveVertex(psState, psDepState, uVertex);
    if (psDepState->psOrder != nullptr) {
        /* The searches walk the graph as it is now, so only the last one's marks go stale. */
        psDepState->psOrder->uSource = NO_PLACE_VERTEX;
        psDepState->psOrder->auAtPlace[psDepState->psOrder->auPlace[uVertex]] = NO_PLACE_VERTEX;
    }
    if (psGraph->psConnectedMatrix != nullptr && bInner) {
        /* A closure of some rows is its caller's to remake; this one would number them anew. */
        QLU_ASSERT(psState, !psGraph->psConnectedMatrix->bPartial);
        DAGraph_ComputeConnectedMatrix(psState, psGraph);
    }
}

void DGraph_MergeInst(DEP_STATE *psDepState, uint32_t uKeep, uint32_t uGone)
{
    COMPILER_STATE *psState = psDepState->psState;
    DAGRAPH *psGraph = psDepState->psGraph;
    uint32_t uSrcVertex = uKeep, uDestVertex = uGone;
    QLU_ASSERT(psState, uSrcVertex < psGraph->uVertexCount);
    QLU_ASSERT(psState, uDestVertex < psGraph->uVertexCount);
    DAGRAPH_CLOSURE *psClosure = psGraph->psConnectedMatrix;
    if ((psClosure != nullptr || psDepState->psReach != nullptr ||
         psDepState->psOrder != nullptr) &&
        DGraph_IsDependent(psDepState, uDestVertex, uSrcVertex)) {
        /* The kept instruction may depend on the one it absorbs only through the edge between
         * them, which the merge drops; a path through a third would become a cycle. */
        QLU_ASSERT(psState, DAGraph_IsEdge(psState, psGraph, uGone, uKeep));
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psGraph, uGone, &sIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter))
            QLU_ASSERT(psState, uSucc == uKeep || !DGraph_IsDependent(psDepState, uSucc, uKeep));
    }

    MERGE_EDGES sMerge = {psState, psGraph, uKeep};
    DAGraph_UnlinkEdgesOf(psState, psGraph, uGone, true, GiveSuccessor, &sMerge);
    DAGraph_UnlinkEdgesOf(psState, psGraph, uGone, false, GivePredecessor, &sMerge);
    DetachAndRemoveVertex(psState, psDepState, uGone);
    if (psDepState->psReach != nullptr)
        MergeReachRuns(psDepState, uKeep, uGone);
    else if (psDepState->psOrder != nullptr)
        MergeOrder(psDepState, uKeep, uGone);
    else if (psGraph->psConnectedMatrix != nullptr) /* the order may have given way above */
        MergeClosureRows(psState, psGraph, uKeep, uGone);
}

bool DGraph_IsDependent(DEP_STATE *psDepState, uint32_t uA, uint32_t uB)
{
    if (psDepState->psReach != nullptr)
        return uA != uB && RunsHold(psDepState->psReach->asAncestors[uB], uA);
    if (psDepState->psOrder != nullptr)
        return OrderReaches(psDepState, uA, uB);
    return DAGraph_IsConnected(psDepState->psState, psDepState->psGraph, uA, uB);
}

void DGraph_AddDependency(DEP_STATE *psDepState, uint32_t uEarlier, uint32_t uLater)
{
    DAGraph_AddEdge(psDepState->psState, psDepState->psGraph, uEarlier, uLater);
    if (DEP_ORDER *psOrder = psDepState->psOrder) {
        psOrder->uSource = NO_PLACE_VERTEX;
        /* An edge against the order would need the places between its ends laid out again. */
        if (psOrder->auPlace[uEarlier] > psOrder->auPlace[uLater])
            OrderGivesWayToMatrix(psDepState);
        return;
    }
    DEP_REACH *psReach = psDepState->psReach;
    if (psReach == nullptr || RunsHold(psReach->asAncestors[uLater], uEarlier))
        return;
    /* Whatever reaches uEarlier now reaches whatever uLater reaches. */
    DEP_RUNS asAbove = psReach->asAncestors[uEarlier], asBelow = psReach->asDescendants[uLater];
    UniteVertex(asAbove, uEarlier);
    UniteVertex(asBelow, uLater);
    ForEachLiveVertex(psDepState->psGraph, asBelow, QLU_UNDEF,
                      [&](uint32_t u) { UniteRuns(psReach, psReach->asAncestors[u], asAbove); });
    ForEachLiveVertex(psDepState->psGraph, asAbove, QLU_UNDEF,
                      [&](uint32_t u) { UniteRuns(psReach, psReach->asDescendants[u], asBelow); });
}

void DGraph_Free(COMPILER_STATE *psState, DEP_STATE **ppsDepState)
{
    if (ppsDepState == nullptr || *ppsDepState == nullptr)
        return;
    DEP_STATE *psDGraph = *ppsDepState;
    if (psDGraph->apsInstructions != nullptr)
        PoolFree(psState, &psDGraph->apsInstructions,
                 std::max<uint32_t>(psDGraph->uBlockInstructionCount, 1) *
                     static_cast<uint32_t>(sizeof(INST *)));
    DAGraph_Free(psState, &psDGraph->psGraph);
    if (psDGraph->pbSmpDependency != nullptr) {
        QLU_ASSERT(psState, psDGraph->bCheckSmpDependency);
        PoolFree(psState, &psDGraph->pbSmpDependency, psDGraph->uBlockInstructionCount);
    }
    PoolFree(psState, ppsDepState, sizeof(DEP_STATE));
}

void DGraph_RelayBlockWithout(COMPILER_STATE *psState, DEP_STATE *psDepState, CODEBLOCK *psBlock,
                              INST *const *apsMerged, uint32_t uMergedCount)
{
    for (uint32_t uGone = 0; uGone < uMergedCount; uGone++)
        RemoveInstFromBlock(psState, psBlock, apsMerged[uGone]);
    const uint32_t uLeft = psDepState->uBlockInstructionCount - uMergedCount;
    RemoveAllInstsFromBlock(psState, psBlock);
    for (uint32_t uStep = 0; uStep < uLeft; uStep++) {
        INST *psNext = DGraph_GetFirstAvailableInst(psDepState);
        QLU_ASSERT(psState, psNext != NULL);
        DGraph_RemoveInst(psState, psDepState, psNext);
        AppendInst(psState, psBlock, psNext);
    }
    for (uint32_t uGone = 0; uGone < uMergedCount; uGone++)
        FreeInst(psState, apsMerged[uGone]);
}
