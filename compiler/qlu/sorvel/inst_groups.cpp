/*
 * Register runs and index details of instructions, and argument overlap.
 * The per-opcode source runs are listed in table order, because the
 * allocator places them in that order.
 */
#include "inst_groups.h"

#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "usedef.h"

namespace {

/* ILMATOM: the operations without data beyond the address. */
const uint32_t LMATOM_OP_CMPXCHG = 11;
const uint32_t LMATOM_OP_NO_DATA_A = 16;
const uint32_t LMATOM_OP_NO_DATA_B = 17;
const uint32_t LMATOM_OP_NO_DATA_C = 19;
/* Stores: the first data source, and the burst's dynamic offset source. */
const uint32_t STORE_FIRST_DATA_SRC = 12;
const uint32_t LDST_DYNAMIC_OFFSET_SRC = 5;
/* Iteration instructions: sources above this are the iterated data, indexed by source 2. */
const uint32_t ITERATION_LAST_FIXED_SRC = 7;
const uint32_t ITERATION_INDEX_SRC = 2;

// An index at or past the argument count answers false without touching asArg, so callers can
// probe an optional trailing source without checking the count first. A source that is present but
// typed QLU_REGTYPE_UNUSEDSOURCE gives the same answer.
bool SrcUsed(const INST *psInst, uint32_t uSrcIdx)
{
    return uSrcIdx < GetArgumentCount(psInst) &&
           psInst->asArg[uSrcIdx].uType != QLU_REGTYPE_UNUSEDSOURCE;
}

/* Adds a run of arguments below uLimit; a trimmed run loses trailing unused sources first. */
void AddRun(COMPILER_STATE *psState, ARGUMENT_RUNS *psGroups, const INST *psInst, uint32_t uLimit,
            uint32_t uStart, uint32_t uCount, uint32_t uAlignLog2, bool bTrim)
{
    // Only the tail shrinks: an unused source in front of a used one stays in the run, because the
    // used one must keep its distance from the start. Sources 2 and 3 with only 3 used remain a
    // run of two; with only 2 used they become a run of one. Indices past the argument count read
    // as unused and are trimmed as well, which is why the limit is tested after this loop.
    if (bTrim) {
        while (uCount > 0 && !SrcUsed(psInst, uStart + uCount - 1))
            uCount--;
    }
    // A run that is empty, or was trimmed to nothing, leaves no entry, so callers may pass a
    // computed count of 0 without a test of their own.
    if (uCount == 0)
        return;
    QLU_ASSERT(psState, uStart + uCount <= uLimit);
    // asGroups has a fixed capacity, and a new table row that adds runs must stay within it for
    // the largest argument count its opcode can have.
    QLU_ASSERT(psState, psGroups->uCount < QLU_MAXIMUM_REGISTER_GROUP_COUNT);
    psGroups->asGroups[psGroups->uCount++] = ARGUMENT_RUN{uStart, uCount, uAlignLog2};
}

// Binds the fixed arguments of AddRun so that the tables below read as rows of start, count,
// alignment and trim. uLimit is the source count or the destination count, depending on which
// table is being built. Trimming consults the sources in either case, so it is meaningful for
// source tables only.
struct RunTable {
    COMPILER_STATE *psState;
    const INST *psInst;
    ARGUMENT_RUNS *psGroups;
    uint32_t uLimit;
    void operator()(uint32_t uStart, uint32_t uCount, uint32_t uAlignLog2 = 0,
                    bool bTrim = false) const
    {
        AddRun(psState, psGroups, psInst, uLimit, uStart, uCount, uAlignLog2, bTrim);
    }
};

// Accepts one or two. IOPCODE_3 passes its real source count, whereas IPOUTWRITE folds its count
// to 0 or 1 and so only rules out an empty source list.
void CheckDataSrcCount(COMPILER_STATE *psState, uint32_t uDataSrcCount)
{
    QLU_ASSERT(psState, uDataSrcCount == 1 || uDataSrcCount == 2);
}

bool IsLoadWithGroups(uint32_t eOpcode)
{
    return eOpcode == ILD || eOpcode == ILDFLAT || eOpcode == IOPCODE_86 || eOpcode == IOPCODE_88 ||
           eOpcode == IOPCODE_89;
}

bool IsStoreWithGroups(uint32_t eOpcode)
{
    return eOpcode == IST || eOpcode == ISTFLAT || eOpcode == ISTFLATGLOBAL ||
           eOpcode == IOPCODE_94 || eOpcode == IOPCODE_95 || eOpcode == ISTTILED ||
           eOpcode == IST_TEXEL;
}

// The reference covers one unit of 4 bytes, which is exactly one register in the byte positions
// ArgRefsOverlap works with. The null index pointer is what marks it as unindexed; the multiplier
// of 1 then has no effect.
void SetUnindexed(INDEX_DETAILS *psDetails, const ARG *psBaseArg)
{
    *psDetails = INDEX_DETAILS{psBaseArg, nullptr, 4, 1, 1};
}

// Adding one to the index moves the reference by uUnitSize * uMultiplier bytes, and at any index
// value it covers uUnitSize * uUnits bytes. With 4, 2 and 3 it moves in steps of 8 bytes and
// covers 12, so neighbouring index values overlap. Both argument pointers are borrowed from the
// instruction, so the details must not outlive its argument arrays.
void SetIndexed(INDEX_DETAILS *psDetails, const ARG *psBaseArg, const ARG *psDynIndex,
                uint32_t uUnitSize, uint32_t uMultiplier, uint32_t uUnits)
{
    *psDetails = INDEX_DETAILS{psBaseArg, psDynIndex, uUnitSize, uMultiplier, uUnits};
}

// Two unindexed references count as having the same index, while an indexed and an unindexed one
// do not. Otherwise the comparison is of the register named, array offset included, and not of any
// value it holds.
bool SameIndex(const INDEX_DETAILS *psDetails1, const INDEX_DETAILS *psDetails2)
{
    const ARG *psIdx1 = psDetails1->psDynIndex;
    const ARG *psIdx2 = psDetails2->psDynIndex;
    if (psIdx1 == nullptr || psIdx2 == nullptr)
        return psIdx1 == psIdx2;
    return psIdx1->uType == psIdx2->uType && psIdx1->uNumber == psIdx2->uNumber &&
           psIdx1->uArrayOffset == psIdx2->uArrayOffset;
}

// Euclid's method: 12 and 8 go to 8 and 4, then to 4 and 0, giving 4. A zero operand yields the
// other one, so a zero step does not disturb the period in ArgRefsOverlap.
uint64_t Gcd(uint64_t uA, uint64_t uB)
{
    while (uB != 0) {
        uint64_t uT = uA % uB;
        uA = uB;
        uB = uT;
    }
    return uA;
}

// Bytes the reference moves when its index grows by one, widened before the multiplication so that
// the product cannot wrap at 32 bits.
uint64_t IndexStep(const INDEX_DETAILS *psDetails)
{
    return (uint64_t)psDetails->uUnitSizeInBytes * psDetails->uIndexMultiplier;
}

} // namespace

// Opcodes without a row leave the count at 0, which ForEachRun takes to mean that every source
// stands alone. For an opcode with a row, sources that fall in no run are simply not listed, so
// the result is not a full cover of the sources.
void GetSrcRegisterGroups(COMPILER_STATE *psState, const INST *psInst, ARGUMENT_RUNS *psGroups)
{
    const uint32_t uArgCount = GetArgumentCount(psInst);
    const RunTable Add{psState, psInst, psGroups, uArgCount};
    psGroups->uCount = 0;

    switch (psInst->eOpcode) {
    case IPOUTWRITE:
        CheckDataSrcCount(psState, uArgCount == 0 ? 0 : 1);
        // The first two sources form the pair, and later ones stand alone. With four sources of
        // which source 1 is unused, the runs are source 0, source 2 and source 3, each of length
        // one.
        Add(0, uArgCount < 2 ? uArgCount : 2, 0, true);
        for (uint32_t uSrc = 2; uSrc < uArgCount; uSrc++)
            Add(uSrc, 1);
        return;
    case IOPCODE_3:
        CheckDataSrcCount(psState, uArgCount);
        Add(0, uArgCount, 0, true);
        return;
    case IIDF:
        Add(0, 2, 1);
        Add(2, 1);
        return;
    case IPCK:
        QLU_ASSERT(psState, GetArgumentCount(psInst) == psInst->u.psPckTo->uChanCount);
        Add(0, psInst->u.psPckTo->uChanCount);
        return;
    case IMOVHW:
        Add(0, 1);
        Add(1, 1);
        if (SrcUsed(psInst, 2))
            Add(2, 1);
        // Keeps the subtraction in the next row from wrapping below zero; with exactly three
        // sources that row adds nothing.
        QLU_ASSERT(psState, uArgCount >= 3);
        Add(3, uArgCount - 3);
        return;
    case IPROGPACK: {
        uint32_t uChanCount = psInst->u.psWord->uWord;
        QLU_ASSERT(psState, GetArgumentCount(psInst) == (PROGPACK_DATA_START_ARG + uChanCount));
        Add(0, 1);
        Add(PROGPACK_DATA_START_ARG, uChanCount);
        return;
    }
    case ISMP:
    case ISMPBIAS:
    case ISMPREPLACE:
    case ISMPGRAD:
        // Source 16 is listed ahead of 15. Sorting these rows by source number would change the
        // order in which the allocator places them.
        Add(0, psInst->u.psSmp->uDataSize);
        Add(14, 1);
        Add(16, 1);
        Add(15, 1);
        Add(17, 1);
        Add(18, 1);
        return;
    case ITEXELADDR:
        Add(0, psInst->u.psPairFlags->auWord[0]);
        Add(4, 1);
        Add(5, 1);
        return;
    case IFITERATION:
    case IFITERATIONP:
        // The iterated data starts right after the last fixed source and takes three sources per
        // repeat: a repeat of 2 gives sources 8 to 13. IFITERATIONP also ties sources 5 to 7
        // together.
        Add(8, 3 * psInst->u.psIteration->uRepeat);
        if (psInst->eOpcode == IFITERATIONP)
            Add(5, 3);
        Add(0, 1);
        Add(1, 1);
        Add(2, 1);
        return;
    case IMEMATOM:
    case IOPCODE_216: {
        bool bCmpXchg = psInst->u.psMemAtomic->eOperation == ATOMIC_OP_CMPXCHG;
        bool bWide = psInst->eOpcode == IOPCODE_216;
        // The data begins at source 3, and the wide opcode doubles it: one source or two for
        // compare-and-exchange in IMEMATOM, two or four in IOPCODE_216. The largest form thus ends
        // at source 4 or 6, and the optional run of three starts just after it, at 5 or 7,
        // whichever operation is used.
        uint32_t uStartAddrSrc = bWide ? 7 : 5;
        Add(0, 2, 1);
        Add(2, 1);
        Add(3, bWide ? (bCmpXchg ? 4 : 2) : (bCmpXchg ? 2 : 1));
        // Once any source exists at this position all three must, since the run is not trimmed and
        // AddRun asserts that it fits the argument count.
        if (uArgCount > uStartAddrSrc)
            Add(uStartAddrSrc, 3, 2);
        return;
    }
    case ILMATOM:
    case ILMATOM_BARRIER: {
        uint32_t uOp = psInst->u.psLMAtom->uWord;
        Add(0, 1);
        Add(1, 1);
        // Source 2 is listed only for operations that carry data; compare-and-exchange takes
        // sources 2 and 3 as one run.
        if (uOp != LMATOM_OP_NO_DATA_A && uOp != LMATOM_OP_NO_DATA_B && uOp != LMATOM_OP_NO_DATA_C)
            Add(2, uOp == LMATOM_OP_CMPXCHG ? 2 : 1);
        return;
    }
    case IPSB_BLEND:
        // Each pair is trimmed separately: it shrinks to one source when its second is unused and
        // vanishes when both are. This also lets the instruction have fewer than six sources.
        Add(0, 2, 0, true);
        Add(2, 2, 2, true);
        Add(4, 2, 0, true);
        return;
    default:
        break;
    }

    if (IsLoadWithGroups(psInst->eOpcode)) {
        // The pair and the run of three are listed ahead of the single sources, so they come first
        // in the placement order.
        Add(0, 2, 1);
        Add(8, 3, 2);
        for (uint32_t uSrc = 2; uSrc <= 7; uSrc++)
            Add(uSrc, 1);
    } else if (IsStoreWithGroups(psInst->eOpcode)) {
        QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_LDST);
        Add(0, 1);
        Add(1, 1);
        Add(7, 1);
        Add(2, 2, 1);
        Add(4, 1);
        Add(5, 1);
        Add(6, 1);
        Add(8, 3, 2);
        // Keeps the two subtractions below from wrapping. A store with exactly 12 sources passes
        // and gets no data run.
        QLU_ASSERT(psState, uArgCount >= STORE_FIRST_DATA_SRC);
        // A whole-array store has exactly two sources after the fixed ones, and they are listed
        // singly because they need not be consecutive registers. For other stores all the data
        // sources form one run.
        if (IsWholeArrayStore(psState, psInst)) {
            uint32_t uRemainingArgumentCount = uArgCount - STORE_FIRST_DATA_SRC;
            QLU_ASSERT(psState, uRemainingArgumentCount == 2);
            Add(12, 1);
            Add(13, 1);
        } else {
            Add(STORE_FIRST_DATA_SRC, uArgCount - STORE_FIRST_DATA_SRC);
        }
    }
}

// With uMinCount 1 any listed run qualifies; with 2 only sources tied to a neighbour do. An opcode
// without a row answers false even for 1, because nothing is listed for it.
bool SrcInRegisterGroup(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc,
                        uint32_t uMinCount)
{
    ARGUMENT_RUNS sRuns;
    GetSrcRegisterGroups(psState, psInst, &sRuns);
    for (uint32_t uRun = 0; uRun < sRuns.uCount; uRun++) {
        const ARGUMENT_RUN *psRun = &sRuns.asGroups[uRun];
        if (psRun->uCount >= uMinCount && uSrc >= psRun->uStart &&
            uSrc < psRun->uStart + psRun->uCount)
            return true;
    }
    return false;
}

// The first matching rule decides, so the special shapes must stay ahead of the descriptor-flag
// rule at the end, which would join all destinations into one run. As with the sources, a count of
// 0 means that no destination is tied to another.
void GetDestRegisterGroups(COMPILER_STATE *psState, const INST *psInst, ARGUMENT_RUNS *psGroups)
{
    const uint32_t uDestCount = psInst->uDestCount;
    const RunTable Add{psState, psInst, psGroups, uDestCount};
    const uint32_t eOpcode = psInst->eOpcode;
    psGroups->uCount = 0;

    if (eOpcode == ITEXELADDR) {
        Add(0, 2);
        Add(2, 1);
    } else if (IsWholeArrayLoad(psState, psInst)) {
        QLU_ASSERT(psState, psInst->uDestCount == 2);
        Add(0, 1);
        Add(1, 1);
    } else if (eOpcode == IINTHW && psInst->u.psIntHw->bDestPair) {
        Add(0, 2);
        for (uint32_t uDest = 1; uDest < uDestCount; uDest++)
            Add(uDest, 1);
    } else if (eOpcode == IPSB_BLEND) {
        QLU_ASSERT(psState, psInst->uDestCount >= 1);
        // An unused destination 1 cuts the first run to destination 0 and is itself left unlisted.
        // With three destinations and the second unused, the runs are 0 alone and 2 alone; with
        // all three used they are 0 to 1, and 2.
        uint32_t uFirst = uDestCount >= 2 && psInst->asDest[1].uType == QLU_REGTYPE_UNUSEDDEST
                              ? 1
                              : (uDestCount < 2 ? uDestCount : 2);
        Add(0, uFirst);
        if (uDestCount > 2)
            Add(2, uDestCount - 2);
    } else if (eOpcode == IUNORM8_TO_F16 && psInst->u.psUNorm8_To_F16->bGroupDests) {
        QLU_ASSERT(psState, psInst->uDestCount == 2);
        Add(0, 2);
    } else if (eOpcode == IPOUTWRITE || eOpcode == IOPCODE_3) {
        QLU_ASSERT(psState, psInst->uDestCount == 1 || psInst->uDestCount == 2);
        Add(0, uDestCount);
    } else if (uDestCount > 0 && ((g_psInstDesc[eOpcode].uFlags &
                                   (DESC_FLAGS_TEXTURESAMPLE | DESC_FLAGS_MULTIREGDEST)) != 0 ||
                                  eOpcode == IFITERATION || eOpcode == IFITERATIONP)) {
        Add(0, uDestCount);
    }
}

namespace {

// Reports the listed runs in table order or, when there are none, each argument as a run of one
// without alignment. When runs are listed, arguments outside them are not reported. The run passed
// to the callback lives on this stack frame, so a callback that wants to keep it must copy it.
void ForEachRun(COMPILER_STATE *psState, const INST *psInst, bool bDest,
                PFN_ARGUMENT_RUN pfCallback, void *pvUserData)
{
    ARGUMENT_RUNS sGroups;
    if (bDest)
        GetDestRegisterGroups(psState, psInst, &sGroups);
    else
        GetSrcRegisterGroups(psState, psInst, &sGroups);
    if (sGroups.uCount > 0) {
        for (uint32_t uGroup = 0; uGroup < sGroups.uCount; uGroup++)
            pfCallback(psState, psInst, bDest, &sGroups.asGroups[uGroup], pvUserData);
        return;
    }
    uint32_t uCount = bDest ? psInst->uDestCount : GetArgumentCount(psInst);
    for (uint32_t uArg = 0; uArg < uCount; uArg++) {
        ARGUMENT_RUN sSingle{uArg, 1, 0};
        pfCallback(psState, psInst, bDest, &sSingle, pvUserData);
    }
}

} // namespace

void ForEachDestRegisterGroup(COMPILER_STATE *psState, const INST *psInst,
                              PFN_ARGUMENT_RUN pfCallback, void *pvUserData)
{
    ForEachRun(psState, psInst, true, pfCallback, pvUserData);
}

void ForEachSrcRegisterGroup(COMPILER_STATE *psState, const INST *psInst,
                             PFN_ARGUMENT_RUN pfCallback, void *pvUserData)
{
    ForEachRun(psState, psInst, false, pfCallback, pvUserData);
}

// Each branch pairs an opcode's indexable sources with the source holding the index, and a source
// that matches no branch is a plain one-register reference. The index source itself is also
// reported as plain. Callers such as ArgRefsOverlap depend on the unit size, multiplier and count
// giving the real step and extent in bytes.
void GetSrcIndexDetails(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx,
                        INDEX_DETAILS *psDetails)
{
    QLU_ASSERT(psState, uSrcIdx < GetArgumentCount(psInst));
    const ARG *psBaseArg = &psInst->asArg[uSrcIdx];
    const ARG *asArg = psInst->asArg;
    const uint32_t eOpcode = psInst->eOpcode;

    if (eOpcode == IIDXLOAD && uSrcIdx == 0 && SrcUsed(psInst, 1)) {
        SetIndexed(psDetails, psBaseArg, &asArg[1], GetIdxRWCopySize(psState, psInst),
                   psInst->u.psIdxRW->uIndexAlignment, psInst->u.psIdxRW->uIndexUnits);
    } else if ((eOpcode == ILMATOM || eOpcode == ILMATOM_BARRIER) && uSrcIdx == 0 &&
               !psInst->u.psLMAtom->bReinitBarrier && SrcUsed(psInst, 1)) {
        SetIndexed(psDetails, psBaseArg, &asArg[1], 4, 1, 1);
    } else if (eOpcode == IST && uSrcIdx >= STORE_FIRST_DATA_SRC &&
               SrcUsed(psInst, LDST_DYNAMIC_OFFSET_SRC)) {
        // The offset counts single bytes, so the step is 1 and the extent is the whole burst
        // length, for whichever data source is asked about.
        SetIndexed(psDetails, psBaseArg, &asArg[LDST_DYNAMIC_OFFSET_SRC], 1, 1,
                   psInst->u.psLdSt->uBurstLengthInBytes);
    } else if (eOpcode == IMOVHW && uSrcIdx >= 3 &&
               psInst->u.psMovHw->eIndexType == MOVHW_INDEX_SRC) {
        SetIndexed(psDetails, psBaseArg, &asArg[1], psInst->u.psMovHw->uIndexedCopySizeInBytes,
                   psInst->u.psMovHw->uIndexAlignment, 1);
    } else if (eOpcode == IDOT_INTRIN && SrcUsed(psInst, 0) &&
               uSrcIdx >= psInst->u.psDot_Intrin->uWord + 3) {
        // With uWord 4 the indexed sources start at 7, and each is taken to cover 8 units of 4
        // bytes, 32 bytes in all.
        SetIndexed(psDetails, psBaseArg, &asArg[0], 4, 1, 2 * psInst->u.psDot_Intrin->uWord);
    } else if (g_psInstDesc[eOpcode].eType == QLU_INST_TYPE_ITERATION &&
               uSrcIdx > ITERATION_LAST_FIXED_SRC && SrcUsed(psInst, ITERATION_INDEX_SRC)) {
        SetIndexed(psDetails, psBaseArg, &asArg[ITERATION_INDEX_SRC], 4, 1,
                   psInst->u.psIteration->uRepeat);
    } else {
        SetUnindexed(psDetails, psBaseArg);
    }
}

// Destinations are indexed through a source of the same instruction, so the index argument comes
// from asArg while the base comes from asDest.
void GetDestIndexDetails(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx,
                         INDEX_DETAILS *psDetails)
{
    QLU_ASSERT(psState, uDestIdx < psInst->uDestCount);
    const ARG *psBaseArg = &psInst->asDest[uDestIdx];
    const ARG *asArg = psInst->asArg;
    const uint32_t eOpcode = psInst->eOpcode;

    if (eOpcode == IIDXSTORE && uDestIdx == 0 && SrcUsed(psInst, 1)) {
        SetIndexed(psDetails, psBaseArg, &asArg[1], GetIdxRWCopySize(psState, psInst),
                   psInst->u.psIdxRW->uIndexAlignment, psInst->u.psIdxRW->uIndexUnits);
    } else if ((eOpcode == ILMATOM || eOpcode == ILMATOM_BARRIER) && uDestIdx == 0 &&
               !psInst->u.psLMAtom->bReinitBarrier && SrcUsed(psInst, 1)) {
        // Matches the rule for source 0 of the same opcodes, so the location read and the location
        // written are described alike. With bReinitBarrier set neither one is treated as indexed.
        SetIndexed(psDetails, psBaseArg, &asArg[1], 4, 1, 1);
    } else if (eOpcode == IMOVHW && psInst->u.psMovHw->eIndexType == MOVHW_INDEX_DST &&
               SrcUsed(psInst, 1)) {
        SetIndexed(psDetails, psBaseArg, &asArg[1], psInst->u.psMovHw->uIndexedCopySizeInBytes,
                   psInst->u.psMovHw->uIndexAlignment, 1);
    } else if (eOpcode == ILD && SrcUsed(psInst, LDST_DYNAMIC_OFFSET_SRC) &&
               (!IsWholeArrayLoad(psState, psInst) || uDestIdx == 0)) {
        SetIndexed(psDetails, psBaseArg, &asArg[LDST_DYNAMIC_OFFSET_SRC], 1, 1,
                   psInst->u.psLdSt->uBurstLengthInBytes);
    } else {
        SetUnindexed(psDetails, psBaseArg);
    }
}

bool IsSrcIndexed(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx)
{
    INDEX_DETAILS sDetails;
    GetSrcIndexDetails(psState, psInst, uSrcIdx, &sDetails);
    return sDetails.psDynIndex != nullptr;
}

bool IsDestIndexed(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx)
{
    INDEX_DETAILS sDetails;
    GetDestIndexDetails(psState, psInst, uDestIdx, &sDetails);
    return sDetails.psDynIndex != nullptr;
}

// uLocation is the argument's index for sources, destinations and old destinations. Old
// destinations and all other kinds of record, such as predicates, count as unindexed, which agrees
// with how InstReferencesDestsOf describes them.
bool IsUseDefIndexed(COMPILER_STATE *psState, const USEDEF *psUseDef)
{
    const INST *psInst = psUseDef->u.psInst;
    switch (psUseDef->eType) {
    case USE_TYPE_SRC:
        return IsSrcIndexed(psState, psInst, psUseDef->uLocation);
    case DEF_TYPE_INST:
        return IsDestIndexed(psState, psInst, psUseDef->uLocation);
    case USE_TYPE_OLDDEST: {
        uint32_t uDestIdx = psUseDef->uLocation;
        QLU_ASSERT(psState, uDestIdx < psInst->uDestCount);
        return false;
    }
    default:
        return false;
    }
}

// Tells whether two references can touch the same register for some index values; when that cannot
// be ruled out the answer is true. It works in bytes at 4 per register: first the register files,
// then the ranges at index 0, then the ranges modulo the index steps.
bool ArgRefsOverlap(COMPILER_STATE *psState, const INDEX_DETAILS *psDetails1,
                    const INDEX_DETAILS *psDetails2)
{
    (void)psState;
    const ARG *psArg1 = psDetails1->psBaseArg;
    const ARG *psArg2 = psDetails2->psBaseArg;
    auto IsArray = [](uint32_t uType) {
        return uType == QLU_REGTYPE_REGARRAY || uType == QLU_REGTYPE_WHOLEARRAY;
    };

    // A whole-array reference covers every element, so against the same array the offsets and
    // indices do not matter. Against any other register type it falls through to the type test and
    // is disjoint.
    if ((psArg1->uType == QLU_REGTYPE_WHOLEARRAY && IsArray(psArg2->uType)) ||
        (psArg2->uType == QLU_REGTYPE_WHOLEARRAY && IsArray(psArg1->uType)))
        return psArg1->uNumber == psArg2->uNumber;
    if (psArg1->uType != psArg2->uType)
        return false;

    /*
     * One index value moves both references alike only when it moves them by
     * the same step; with different steps the ranges can meet for some index
     * value even when they are apart at index 0, so the period test decides.
     */
    bool bSameIndex =
        SameIndex(psDetails1, psDetails2) &&
        (psDetails1->psDynIndex == nullptr || IndexStep(psDetails1) == IndexStep(psDetails2));
    uint64_t uPos1, uPos2;
    if (psArg1->uType == QLU_REGTYPE_REGARRAY) {
        if (psArg1->uNumber != psArg2->uNumber)
            return false;
        // Elements of one array are compared by offset, so offset 3 is byte 12. For other types
        // the register number plays the same part.
        uPos1 = 4ull * psArg1->uArrayOffset;
        uPos2 = 4ull * psArg2->uArrayOffset;
    } else {
        uPos1 = 4ull * psArg1->uNumber;
        uPos2 = 4ull * psArg2->uNumber;
    }
    uint64_t uExtent1 = (uint64_t)psDetails1->uUnitSizeInBytes * psDetails1->uUnitCount;
    uint64_t uExtent2 = (uint64_t)psDetails2->uUnitSizeInBytes * psDetails2->uUnitCount;
    // The ranges are half open, so touching ends do not meet: 8 bytes at 0 and 4 bytes at 8 are
    // disjoint because 8 < 8 fails.
    bool bRangesIntersect = uPos1 < uPos2 + uExtent2 && uPos2 < uPos1 + uExtent1;
    if (bSameIndex && !bRangesIntersect)
        return false;

    // With independent indices the distance between the references can change by any combination
    // of the two steps, hence by multiples of their greatest common divisor. Steps of 8 and 12
    // give a period of 4, so only positions modulo 4 can keep them apart.
    uint64_t uPeriod;
    if (psDetails1->psDynIndex != nullptr) {
        uPeriod = IndexStep(psDetails1);
        if (psDetails2->psDynIndex != nullptr && IndexStep(psDetails2) != 0)
            uPeriod = Gcd(uPeriod, IndexStep(psDetails2));
    } else if (psDetails2->psDynIndex != nullptr) {
        uPeriod = IndexStep(psDetails2);
    } else {
        // Both are unindexed here and the disjoint case has already returned, so the ranges are
        // known to meet.
        return true;
    }
    // A period of 1 lets the references land on any byte relative to each other, as with byte
    // offsets of bursts. A period of 0 must stop here too, since the remainders below would divide
    // by it.
    if (uPeriod <= 1)
        return true;

    uint64_t uRes1 = uPos1 % uPeriod, uRes2 = uPos2 % uPeriod;
    uint64_t uEnd1 = uRes1 + uExtent1, uEnd2 = uRes2 + uExtent2;
    // Residues decide only while both ranges end within one period. With period 16, 4 bytes at 4
    // and 4 bytes at 24 have residues 4 and 8 and never meet. A range that runs past the period
    // wraps round to its start, which this comparison does not model, so overlap is assumed.
    if (uPeriod >= (uEnd1 > uEnd2 ? uEnd1 : uEnd2))
        return uRes1 < uEnd2 && uRes2 < uEnd1;
    return true;
}

bool InstDestOverlapsArgRef(COMPILER_STATE *psState, const INST *psInst,
                            const INDEX_DETAILS *psDetails)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        INDEX_DETAILS sDestDetails;
        GetDestIndexDetails(psState, psInst, uDest, &sDestDetails);
        if (ArgRefsOverlap(psState, &sDestDetails, psDetails))
            return true;
    }
    return false;
}

// Covers the three ways an instruction can read a register: its sources, the old destinations that
// supply prior contents, and its predicate. bSkipOldDests leaves out only the second. Index
// registers need no separate step because they are themselves sources.
bool InstReferencesDestsOf(COMPILER_STATE *psState, const INST *psDefInst, const INST *psUseInst,
                           bool bSkipOldDests)
{
    INDEX_DETAILS sDetails;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psUseInst); uSrc++) {
        GetSrcIndexDetails(psState, psUseInst, uSrc, &sDetails);
        if (InstDestOverlapsArgRef(psState, psDefInst, &sDetails))
            return true;
    }
    if (!bSkipOldDests && psUseInst->apsOldDest != nullptr) {
        for (uint32_t uDest = 0; uDest < psUseInst->uDestCount; uDest++) {
            // The array of old destinations may be absent altogether, and an entry is null for a
            // destination without one.
            if (psUseInst->apsOldDest[uDest] == nullptr)
                continue;
            SetUnindexed(&sDetails, psUseInst->apsOldDest[uDest]);
            if (InstDestOverlapsArgRef(psState, psDefInst, &sDetails))
                return true;
        }
    }
    uint32_t uPredNum;
    bool bPredNegate;
    GetInstPredicate(psUseInst, &uPredNum, &bPredNegate);
    // QLU_UNDEF means the instruction is unpredicated, and sPredSrc is then not looked at. The
    // negation does not matter, since either sense reads the register.
    if (uPredNum != QLU_UNDEF) {
        SetUnindexed(&sDetails, &psUseInst->sPredSrc);
        if (InstDestOverlapsArgRef(psState, psDefInst, &sDetails))
            return true;
    }
    return false;
}
