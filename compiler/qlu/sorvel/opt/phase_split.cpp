/*
 * The phase split of a multisampled pixel program. What does not depend on
 * per-sample data runs once per pixel in "PIXEL RATE MAIN", which ends with an
 * IPHAS; the rest runs once per sample in "SAMPLE RATE MAIN", whose address an
 * ILOAD_PHAS_OFFSET loads. The split block is the highest block that dominates
 * every per-sample input use and lies outside loops; within it only the
 * instructions that depend on per-sample data stay at sample rate. Called
 * functions and register arrays follow the phase they are used in, and one
 * that both phases touch pulls the split above all its uses.
 *
 * The split stays provisional (QLU_FLAGS2_PHASE_SPLIT) until the allocator
 * accepts it; FinishPhaseSplit merges the phases back when it does not, or
 * when the sample-rate phase only blends.
 */
#include <algorithm>
#include <deque>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "data/dagraph.h"
#include "dgraph.h"
#include "inst.h"
#include "inst_mem.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/optpasses.h"
#include "usedef.h"

namespace {

/* The owning program of a register array that both phases may use. */
const uint32_t ARRAY_PLACEMENT_ANY = 5u;
/* The iteration mode that evaluates at the sample position. */
const uint32_t ITERATION_AT_SAMPLE = 1u;

/* Where something happens in the main function, and the phase it was put in. */
struct PHASE_RANGE {
    // Both ends stay NULL until a first block is added, so a NULL psStart is the test for a range
    // that holds nothing.
    BLOCK_REGION sRegion = {NULL, NULL}; /* psStart dominates, psEnd post-dominates every member */
    // Starts at pixel rate. SettleRangesAgainstSplit may set or clear it as the split moves, and
    // TrySplitBlock may set it.
    bool bSampleRate = false;
};

// FindPhaseSplitPoint sizes the three vectors once, before they are filled. ArrayRefs hands out
// pointers to their elements, so resizing one later would leave those pointers dangling.
struct SPLIT_RANGES {
    std::vector<PHASE_RANGE> asFuncs;     /* by function label */
    std::vector<PHASE_RANGE> asArrays;    /* by register array */
    std::vector<PHASE_RANGE> asIdxArrays; /* by indexable temporary array */
};

// Treats the block as a region of its own and merges it in, so psStart may climb to a common
// dominator and psEnd may descend to a common post-dominator, neither of which has to be a member.
void WidenRange(COMPILER_STATE *psState, PHASE_RANGE *psRange, CODEBLOCK *psBlock)
{
    BLOCK_REGION sBlock = {psBlock, psBlock};
    UnionBlockRegions(psState, &psRange->sRegion, &sBlock);
}

FUNC *BlockFunc(const CODEBLOCK *psBlock)
{
    return psBlock->psOwner->psFunc;
}

// Ranges are indexed by function label. The assertion catches a function whose label was not below
// uMaxLabel when the vector was sized.
PHASE_RANGE *FuncRange(COMPILER_STATE *psState, SPLIT_RANGES *psRanges, const FUNC *psFunc)
{
    QLU_ASSERT(psState, psFunc->uLabel < psRanges->asFuncs.size());
    return &psRanges->asFuncs[psFunc->uLabel];
}

// Climbs the immediate dominators until the loop depth is 0. The result therefore still dominates
// the block passed in, which keeps it a valid split for whatever that block dominated. Needs
// current dominators and loop information.
CODEBLOCK *OutOfLoops(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    while (GetLoopNestingDepth(psState, psBlock) != 0) {
        // A block inside a loop must have a dominator outside it; running off the root of the tree
        // means that the loop information is stale.
        psBlock = psBlock->sDom.psParent;
        QLU_ASSERT(psState, psBlock != NULL);
    }
    return psBlock;
}

/* The split block moved up to dominate a use: in the main function the use's block, elsewhere
 * where the using function is called from. */
CODEBLOCK *ExtendSplitBlockForUse(COMPILER_STATE *psState, FUNC *psMain, CODEBLOCK *psSplit,
                                  CODEBLOCK *psUse, SPLIT_RANGES *psRanges)
{
    FUNC *psFunc = BlockFunc(psUse);
    if (psFunc == psMain)
        return NearestCommonDominator(psState, psSplit, psUse, false);
    // This block dominates every place in the main function from which the use can be reached, so
    // dominating it is enough.
    CODEBLOCK *psCallers = FuncRange(psState, psRanges, psFunc)->sRegion.psStart;
    if (psCallers == NULL)
        return psSplit; /* never called from the main function */
    return NearestCommonDominator(psState, psSplit, psCallers, false);
}

// Charges an access to the main function. An access there adds its own block; one in a called
// function adds the whole region the function is called from, so BuildFunctionRanges has to run
// first. A function that the main function does not reach adds nothing.
void AddArrayAccessToRange(COMPILER_STATE *psState, FUNC *psMain, SPLIT_RANGES *psRanges,
                           PHASE_RANGE *psRange, CODEBLOCK *psAccess)
{
    QLU_ASSERT(psState, psAccess != NULL);
    FUNC *psFunc = BlockFunc(psAccess);
    QLU_ASSERT(psState, psFunc != psState->psSecAttrProg);
    if (psFunc == psMain) {
        WidenRange(psState, psRange, psAccess);
        return;
    }
    const PHASE_RANGE *psCallers = FuncRange(psState, psRanges, psFunc);
    if (psCallers->sRegion.psStart != NULL)
        UnionBlockRegions(psState, &psRange->sRegion, &psCallers->sRegion);
}

// Decides whether a fixed register carries a per-sample value into the program. Any other location
// than an input is rejected first, so a pixel output register counts when it is bound as an input
// and not when it is written.
bool IsSampleRateFixedInput(COMPILER_STATE *psState, const FIXED_REG *psFixedReg)
{
    if (psFixedReg->eLocation != FIXED_REG_LOCATION_INPUT)
        return false;
    if (psFixedReg->sPReg.uType == QLU_REGTYPE_PIXEL_OUTPUT)
        return true;
    if (psFixedReg->sPReg.uType != QLU_REGTYPE_SPECIAL_REGISTER)
        return false;
    QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == 1);
    uint32_t uNum = psFixedReg->sPReg.uNumber;
    // The match is on exact numbers: 24 and 28 qualify, while 25, 26, 27 and 29 fall between the
    // cases and give false.
    return (uNum >= 16 && uNum <= 24) || uNum == 28 || uNum == 30 || uNum == 34 || uNum == 36 ||
           (uNum >= 38 && uNum <= 45) || uNum == 48;
}

/* The temporaries bound to per-sample inputs of the main program. */
std::vector<uint32_t> SampleRateInputTemps(COMPILER_STATE *psState)
{
    std::vector<uint32_t> auTemps;
    // An input may be recorded under either main program, so both trees are searched.
    for (uint32_t eProgram : {PROGRAM_MAIN, PROGRAM_MAIN_SAMPLERATE})
        ForEachFixedRegInTree(psState->apsProgram[eProgram], [&](FIXED_REG *psFixedReg) {
            if (!IsSampleRateFixedInput(psState, psFixedReg))
                return;
            QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
            QLU_ASSERT(psState, psFixedReg->uRegArrayIdx == QLU_UNDEF);
            // One fixed register can span several consecutive registers. Each has its own
            // temporary and its own use chain, so each is listed separately.
            for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
                auTemps.push_back(psFixedReg->auVRegNum[uReg]);
        });
    return auTemps;
}

/* Where a reference of a register takes place; a PHI reads its source at the end of the
 * predecessor the value comes from. */
CODEBLOCK *RefBlock(COMPILER_STATE *psState, const USEDEF *psRef)
{
    CODEBLOCK *psBlock = NULL;
    switch (UseDefOwnerKind(psRef->eType)) {
    case USEDEF_OWNER_INST: {
        INST *psInst = psRef->u.psInst;
        psBlock = psInst->psBlock;
        // PHI sources run parallel to the predecessors: source 1 is read at the end of asPreds[1],
        // not in the block that holds the PHI. Taking the PHI's own block would place the use too
        // low and let the split land below the real read.
        if (psInst->eOpcode == IPHI && psRef->eType == USE_TYPE_SRC && psBlock != NULL) {
            QLU_ASSERT(psState, psInst->uArgumentCount == psBlock->uNumPreds);
            QLU_ASSERT(psState, psRef->uLocation < psBlock->uNumPreds);
            psBlock = psBlock->asPreds[psRef->uLocation].psDest;
        }
        break;
    }
    case USEDEF_OWNER_BLOCK:
        psBlock = psRef->u.psBlock;
        break;
    case USEDEF_OWNER_FUNC:
        // A function's outputs are read when it ends; its other references count as taking place
        // at its entry.
        psBlock = psRef->eType == USE_TYPE_FUNCOUTPUT ? psRef->u.psFunc->sCfg.psExit
                                                      : psRef->u.psFunc->sCfg.psEntry;
        break;
    default:
        break;
    }
    // An owner of another kind leaves psBlock NULL and stops here. ForEachRef filters out the
    // fixed register references, which have no block.
    QLU_ASSERT(psState, psBlock != NULL);
    return psBlock;
}

// Calls fn for each reference in the register's chain, the definition included, except those owned
// by fixed registers. The next link is read after fn returns, so fn must not remove the reference
// it is given.
template <typename F> void ForEachRef(COMPILER_STATE *psState, uint32_t eType, uint32_t uNum, F fn)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, eType, uNum);
    if (psChain == NULL)
        return;
    for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != NULL; psRef = UseDefChainNext(psRef))
        if (UseDefOwnerKind(psRef->eType) != USEDEF_OWNER_FIXEDREG)
            fn(psRef);
}

/* The indexable temporary array a load or store addresses, or QLU_UNDEF. */
uint32_t GetInstIndexableTempArray(COMPILER_STATE *psState, INST *psInst)
{
    if (g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_LDST)
        return QLU_UNDEF;
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psInst);
    // The array is known only when the access has exactly one possible buffer and that is private
    // scratch; with two candidates the result is QLU_UNDEF.
    if (psDeps == NULL || psDeps->uCount != 1 ||
        psDeps->asBuffers[0].eBufferType != LDST_BUFFER_TYPE_PRIVATE_SCRATCH)
        return QLU_UNDEF;
    return psDeps->asBuffers[0].uIndex;
}

/* The arrays an instruction references, each once per reference: its indexable temporary
 * array, then the register arrays of its sources, destinations and old destinations. */
std::vector<PHASE_RANGE *> ArrayRefs(COMPILER_STATE *psState, SPLIT_RANGES *psRanges, INST *psInst)
{
    // The entries point into psRanges, so setting a flag through one changes the shared range. The
    // same range can appear twice when two operands name one array.
    std::vector<PHASE_RANGE *> apsRefs;
    uint32_t uIdxArray = GetInstIndexableTempArray(psState, psInst);
    if (uIdxArray != QLU_UNDEF) {
        QLU_ASSERT(psState, uIdxArray < psRanges->asIdxArrays.size());
        apsRefs.push_back(&psRanges->asIdxArrays[uIdxArray]);
    }
    auto AddArg = [&](const ARG *psArg) {
        if (psArg == NULL || psArg->uType != QLU_REGTYPE_REGARRAY)
            return;
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        // An array that both phases may use puts no limit on the split, so it is left out here as
        // it is in BuildArrayRanges.
        if (psState->apsVecArrayReg[psArg->uNumber]->ePlacement != ARRAY_PLACEMENT_ANY)
            apsRefs.push_back(&psRanges->asArrays[psArg->uNumber]);
    };
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
        AddArg(&psInst->asArg[uArg]);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        AddArg(&psInst->asDest[uDest]);
    // apsOldDest may be absent altogether, and its single entries may be NULL; AddArg skips the
    // latter.
    for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount; uDest++)
        AddArg(psInst->apsOldDest[uDest]);
    return apsRefs;
}

// Tells whether an instruction must run per sample because of an array alone. The answer changes
// as TrySplitBlock turns arrays to sample rate, so it has to be asked again after each change.
bool InstAccessesSampleRateArray(COMPILER_STATE *psState, SPLIT_RANGES *psRanges, INST *psInst)
{
    for (const PHASE_RANGE *psRange : ArrayRefs(psState, psRanges, psInst))
        if (psRange->bSampleRate)
            return true;
    return false;
}

bool IsSampleIteration(const INST *psInst)
{
    // The opcode is tested first because the iteration data belongs to these two opcodes.
    return (psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP) &&
           psInst->u.psIteration->uMode == ITERATION_AT_SAMPLE;
}

bool ReadsDepthOrStencil(const INST *psInst)
{
    return psInst->eOpcode == IISP_READ_DEPTH || psInst->eOpcode == IISP_READ_STENCIL;
}

/* Classifies every range against the split block; a range that straddles it moves the split
 * above the range's start. */
void SettleRangesAgainstSplit(COMPILER_STATE *psState, CODEBLOCK **ppsSplit, bool *pbChanged,
                              std::vector<PHASE_RANGE> *pasRanges)
{
    for (PHASE_RANGE &sRange : *pasRanges) {
        CODEBLOCK *psDom = sRange.sRegion.psStart, *psPostDom = sRange.sRegion.psEnd;
        // Nothing that the main function reaches refers to this entry, so it does not constrain
        // the split and keeps its default flag.
        if (psDom == NULL) {
            QLU_ASSERT(psState, psPostDom == NULL);
            continue;
        }
        // An array confined to the split block keeps its flag here: both phases are still open to
        // it, and TrySplitBlock moves it to sample rate once a per-sample instruction touches it.
        if (psDom == *ppsSplit && psPostDom == *ppsSplit)
            continue;
        // Below the split means sample rate; wholly before it means pixel rate. For blocks A, B, C
        // in a row with the split at B, a range from A to C is neither: B does not dominate A and
        // does not post-dominate C. The split then moves to A, the nearest common dominator, and
        // the caller repeats the pass because ranges visited earlier were judged against B.
        if (Dominates(psState, *ppsSplit, psDom)) {
            sRange.bSampleRate = true;
        } else if (!PostDominated(psState, psPostDom, *ppsSplit)) {
            *ppsSplit =
                OutOfLoops(psState, NearestCommonDominator(psState, *ppsSplit, psDom, false));
            *pbChanged = true;
        } else {
            // Written explicitly, so that the flag reflects the current split and not an earlier
            // round.
            sRange.bSampleRate = false;
        }
    }
}

// Finds for each function the region of the main function from which it is called, directly or
// through other functions. A call inside another function contributes that caller's region, not
// its block, since the blocks belong to different graphs. A function reached only from uncalled
// functions keeps an empty region.
void BuildFunctionRanges(COMPILER_STATE *psState, FUNC *psMain, SPLIT_RANGES *psRanges)
{
    /* Callers come nearer the tail than their callees, so a caller's range is complete before
     * its callees take it over. */
    for (FUNC *psFunc = psState->psFnListTail; psFunc != NULL; psFunc = psFunc->psPrevFunc) {
        // Functions that carry a description get no range here, so their psStart stays NULL.
        if (psFunc->pchDesc != NULL)
            continue;
        PHASE_RANGE *psRange = FuncRange(psState, psRanges, psFunc);
        for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite) {
            CODEBLOCK *psBlock = psCall->psBlock;
            FUNC *psCaller = BlockFunc(psBlock);
            if (psCaller == psMain)
                WidenRange(psState, psRange, psBlock);
            else if (FuncRange(psState, psRanges, psCaller)->sRegion.psStart != NULL)
                UnionBlockRegions(psState, &psRange->sRegion,
                                  &FuncRange(psState, psRanges, psCaller)->sRegion);
        }
    }
}

// Visits the instructions of every function except the secondary attribute program. The successor
// is fetched after fn returns, so fn must leave the instruction linked in its block.
template <typename F> void ForEachInstOfProgram(COMPILER_STATE *psState, F fn)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc == psState->psSecAttrProg)
            continue;
        CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
            for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != NULL;
                 psInst = GetNextInst(psInst))
                fn(psInst);
    }
}

// Collects where each array is used. Register arrays have use-definition chains to walk; indexable
// temporary arrays are identified through the memory dependencies of loads and stores, hence the
// scan over the instructions. Runs after BuildFunctionRanges, whose regions stand in for accesses
// inside called functions.
void BuildArrayRanges(COMPILER_STATE *psState, FUNC *psMain, SPLIT_RANGES *psRanges)
{
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray == NULL || psArray->ePlacement == ARRAY_PLACEMENT_ANY)
            continue;
        // Other kinds of array are not expected to need a placement at this point.
        QLU_ASSERT(psState, psArray->eArrayType == ARRAY_TYPE_NORMAL ||
                                psArray->eArrayType == ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT);
        ForEachRef(psState, QLU_REGTYPE_REGARRAY, uArray, [&](USEDEF *psRef) {
            AddArrayAccessToRange(psState, psMain, psRanges, &psRanges->asArrays[uArray],
                                  UseDefGetBlock(psRef));
        });
    }
    ForEachInstOfProgram(psState, [&](INST *psInst) {
        uint32_t uIdxArray = GetInstIndexableTempArray(psState, psInst);
        if (uIdxArray == QLU_UNDEF)
            return;
        QLU_ASSERT(psState, uIdxArray < psRanges->asIdxArrays.size());
        AddArrayAccessToRange(psState, psMain, psRanges, &psRanges->asIdxArrays[uIdxArray],
                              psInst->psBlock);
    });
}

/* One attempt at the split block: the instructions that must run per sample, in block order,
 * or false when an array used at pixel rate is met (the split block has then moved up). */
bool TrySplitBlock(COMPILER_STATE *psState, CODEBLOCK **ppsSplit, SPLIT_RANGES *psRanges,
                   const std::vector<uint32_t> &auInputTemps, std::vector<INST *> *papsSample)
{
    // Kept as a copy, because *ppsSplit is overwritten when the attempt fails while the work here
    // still concerns the old block.
    CODEBLOCK *psSplit = *ppsSplit;
    DEP_STATE *psDep = DGraph_Create(psState);
    QLU_ASSERT(psState, psDep != NULL);
    DGraph_Build(psDep, psSplit, NULL, false);
    // An instruction's uId serves as its vertex in the dependency graph, its index in this table
    // and its sort key at the end. A position without an instruction stays NULL, which the loops
    // below allow for.
    std::vector<INST *> apsByPos(psDep->uBlockInstructionCount, NULL);
    for (INST *psInst = GetFirstInst(psSplit); psInst != NULL; psInst = GetNextInst(psInst)) {
        QLU_ASSERT(psState, psInst->uId < apsByPos.size());
        apsByPos[psInst->uId] = psInst;
    }

    // Lets each instruction enter the work list once, which bounds the propagation even when
    // several dependencies lead to the same one.
    std::vector<bool> abQueued(apsByPos.size(), false);
    std::deque<INST *> apsWork;
    auto Queue = [&](INST *psInst) {
        if (abQueued[psInst->uId])
            return;
        abQueued[psInst->uId] = true;
        // The mark outlives a successful attempt: FindPhaseSplitPoint checks and clears it while
        // moving the instructions. A failed attempt clears it below.
        SetBit(psInst->auFlag, INST_LOCAL0, true);
        apsWork.push_back(psInst);
    };
    // First seeds: the instructions of this block that refer to a per-sample input. References in
    // other blocks are skipped, as the split was already chosen to dominate them.
    for (uint32_t uTemp : auInputTemps)
        ForEachRef(psState, QLU_REGTYPE_TEMP, uTemp, [&](USEDEF *psRef) {
            INST *psInst = UseDefGetInst(psRef);
            if (psInst == NULL || psInst->psBlock != psSplit)
                return;
            // A PHI's read counts in the predecessor, so the split would have moved up to dominate
            // that predecessor instead of staying in the PHI's block.
            QLU_ASSERT(psState, psInst->eOpcode != IPHI);
            Queue(psInst);
        });
    // Looks over the whole block, earlier instructions included: once an array runs per sample, a
    // write that precedes the instruction that caused the change has to move as well.
    auto QueueArrayUsers = [&] {
        for (INST *psInst : apsByPos)
            if (psInst != NULL && InstAccessesSampleRateArray(psState, psRanges, psInst))
                Queue(psInst);
    };
    for (INST *psInst : apsByPos) {
        if (psInst == NULL)
            continue;
        bool bCallsSampleRate =
            psInst->eOpcode == ICALL &&
            FuncRange(psState, psRanges, psInst->u.psCall->psTarget)->bSampleRate;
        if (IsSampleIteration(psInst) || ReadsDepthOrStencil(psInst) || bCallsSampleRate ||
            InstAccessesSampleRateArray(psState, psRanges, psInst))
            Queue(psInst);
    }

    bool bDone = true;
    while (!apsWork.empty() && bDone) {
        INST *psInst = apsWork.front();
        apsWork.pop_front();
        QLU_ASSERT(psState, psInst->eOpcode != IPHI);
        // Collected in the order of discovery; the sort at the end restores block order.
        papsSample->push_back(psInst);
        bool bRescan = false;
        for (PHASE_RANGE *psRange : ArrayRefs(psState, psRanges, psInst)) {
            if (psRange->bSampleRate)
                continue;
            // Example: an array written in A and read per sample in split block B has a range that
            // starts at A. Its start differs from the split, so the split goes to the common
            // dominator of A and B, here A itself, and is then lifted out of loops.
            if (psRange->sRegion.psStart != psSplit) {
                /* Written at pixel rate and read here per sample: split above its first use. */
                CODEBLOCK *psAbove =
                    NearestCommonDominator(psState, psSplit, psRange->sRegion.psStart, false);
                QLU_ASSERT(psState, psAbove != NULL);
                *ppsSplit = OutOfLoops(psState, psAbove);
                // Ends both loops. The instructions gathered so far belong to a block that is no
                // longer the split, so they are dropped below.
                bDone = false;
                break;
            }
            // The array's region starts in the split block, so it can change over as a whole
            // without moving the split.
            psRange->bSampleRate = true;
            bRescan = true;
        }
        if (!bDone)
            break;
        if (bRescan)
            QueueArrayUsers();
        // Whatever depends on a per-sample instruction must run after it, and so at sample rate
        // too. Following successors through the queue carries this along whole dependency chains.
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psDep->psGraph, psInst->uId, &sIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter)) {
            QLU_ASSERT(psState, uSucc < apsByPos.size() && apsByPos[uSucc] != NULL);
            Queue(apsByPos[uSucc]);
        }
    }
    DGraph_Free(psState, &psDep);
    // The next attempt works on another block and reuses the same vector, so neither marks nor
    // entries may be left behind. Stale marks would stay set on instructions that are not moved.
    if (!bDone) {
        for (INST *psInst : apsByPos)
            if (psInst != NULL)
                SetBit(psInst->auFlag, INST_LOCAL0, false);
        papsSample->clear();
        return false;
    }
    // Discovery order need not respect dependencies: instructions found as 7, 2, 5 are returned as
    // 2, 5, 7, so appending them one by one keeps definitions ahead of their uses.
    std::sort(papsSample->begin(), papsSample->end(),
              [](const INST *psA, const INST *psB) { return psA->uId < psB->uId; });
    return true;
}

/* The block that ends the pixel-rate phase. */
CODEBLOCK *FindPhaseSplitPoint(COMPILER_STATE *psState)
{
    // Finding a split again while a provisional one exists would work on a main function that is
    // already cut in two.
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) == 0);
    QLU_ASSERT(psState, psState->psMainFirstFragment == psState->psMainLastFragment);
    FUNC *psMain = psState->psMainFirstFragment;
    CFG *psCfg = &psMain->sCfg;
    CleanupAllCFGs(psState);
    // Order matters: the clean-up may change the graph, so dominators and loop information are
    // computed after it. OutOfLoops depends on both.
    UpdateDominators(psState, psCfg);
    ComputeLoopInfo(psState, psCfg);

    SPLIT_RANGES sRanges;
    sRanges.asFuncs.resize(psState->uMaxLabel);
    sRanges.asArrays.resize(psState->uNumVecArrayRegs);
    sRanges.asIdxArrays.resize(psState->uIndexableTempArrayCount);
    // Comes before the searches below, which look up the callers' regions for uses outside the
    // main function.
    BuildFunctionRanges(psState, psMain, &sRanges);

    // Starts at the lowest choice and only climbs from there. With no per-sample use and no array
    // in the way it stays at the exit, which leaves as much as possible at pixel rate.
    CODEBLOCK *psSplit = psCfg->psExit;
    std::vector<uint32_t> auInputTemps = SampleRateInputTemps(psState);
    for (uint32_t uTemp : auInputTemps)
        ForEachRef(psState, QLU_REGTYPE_TEMP, uTemp, [&](USEDEF *psRef) {
            psSplit = ExtendSplitBlockForUse(psState, psMain, psSplit, RefBlock(psState, psRef),
                                             &sRanges);
        });
    // Sample-position iterations and depth or stencil reads need no per-sample input register, so
    // the chains walked above would miss them.
    ForEachInstOfProgram(psState, [&](INST *psInst) {
        if (IsSampleIteration(psInst) || ReadsDepthOrStencil(psInst))
            psSplit = ExtendSplitBlockForUse(psState, psMain, psSplit, psInst->psBlock, &sRanges);
    });
    QLU_ASSERT(psState, psSplit != NULL);
    // Inside a loop, the phase change would be reached once per iteration.
    psSplit = OutOfLoops(psState, psSplit);
    BuildArrayRanges(psState, psMain, &sRanges);

    std::vector<INST *> apsSample;
    for (;;) {
        // Moving the split for one range can make another straddle it, so the three kinds are
        // settled again until a full round changes nothing. The loop ends because each move goes
        // to a block higher in the dominator tree.
        for (bool bChanged = true; bChanged;) {
            bChanged = false;
            SettleRangesAgainstSplit(psState, &psSplit, &bChanged, &sRanges.asIdxArrays);
            SettleRangesAgainstSplit(psState, &psSplit, &bChanged, &sRanges.asArrays);
            SettleRangesAgainstSplit(psState, &psSplit, &bChanged, &sRanges.asFuncs);
        }
        // A failed attempt has already raised psSplit, which makes the flags out of date; the
        // outer loop settles the ranges again before retrying.
        if (TrySplitBlock(psState, &psSplit, &sRanges, auInputTemps, &apsSample))
            break;
    }

    /* Everything of the split block goes first; what runs per sample comes back after. */
    CODEBLOCK *psPixelExit = InsertPredecessorBlock(psState, psSplit, INSERT_PRED_MOVE_ALL, NULL);
    // The new block leads to the split block alone. SplitSampleRate relies on this single edge to
    // find the sample-rate entry.
    SetBlockUncond(psState, psPixelExit, psSplit);
    psPixelExit->bUniformPred = 1;
    // Without the flag, a clean-up could join the two blocks again and undo the division just
    // made.
    psPixelExit->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
    // All instructions now sit in psPixelExit, so the chosen ones are taken from there. Appending
    // them in sorted order keeps their relative order in the split block.
    for (INST *psInst : apsSample) {
        QLU_ASSERT(psState, GetBit(psInst->auFlag, INST_LOCAL0));
        SetBit(psInst->auFlag, INST_LOCAL0, false);
        RemoveInstFromBlock(psState, psPixelExit, psInst);
        AppendInst(psState, psSplit, psInst);
    }

    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc == psMain || psFunc->eProgram == PROGRAM_SECONDARY)
            continue;
        // Functions arrive here marked for sample rate, so only those whose range is not flagged
        // need changing.
        QLU_ASSERT(psState, psFunc->eProgram == PROGRAM_MAIN_SAMPLERATE);
        if (!FuncRange(psState, &sRanges, psFunc)->bSampleRate)
            psFunc->eProgram = PROGRAM_MAIN;
    }
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        // Arrays that both phases may use keep their placement; the others follow the phase
        // settled for their range.
        if (psArray != NULL && psArray->ePlacement != ARRAY_PLACEMENT_ANY)
            psArray->ePlacement =
                sRanges.asArrays[uArray].bSampleRate ? PROGRAM_MAIN_SAMPLERATE : PROGRAM_MAIN;
    }
    return psPixelExit;
}

/* Moves a function to the tail of the function list, after the callers. */
void MoveFunctionToTail(COMPILER_STATE *psState, FUNC *psFunc)
{
    // Besides saving work, this guarantees a next function below, which is dereferenced without a
    // test.
    if (psState->psFnListTail == psFunc)
        return;
    if (psFunc->psPrevFunc != NULL)
        psFunc->psPrevFunc->psNextFunc = psFunc->psNextFunc;
    else
        psState->psFnListHead = psFunc->psNextFunc;
    psFunc->psNextFunc->psPrevFunc = psFunc->psPrevFunc;
    // The old tail is linked in both directions before psFnListTail is replaced; changing the tail
    // first would link the function to itself.
    psFunc->psPrevFunc = psState->psFnListTail;
    psFunc->psNextFunc = NULL;
    psState->psFnListTail->psNextFunc = psFunc;
    psState->psFnListTail = psFunc;
}

// Switches one program's functions over to another and leaves the rest, such as the secondary
// program, as they are.
void SetFunctionsOfProgram(COMPILER_STATE *psState, uint32_t eFrom, uint32_t eTo)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        if (psFunc->eProgram == eFrom)
            psFunc->eProgram = eTo;
}

} // namespace

// Returns the IPHAS of a pixel-rate exit block after checking that it is alone there and that it
// and its offset load refer to each other. The load is optional, so callers must allow for a NULL
// psLoadInst.
INST *GetPhaseChangeInst(COMPILER_STATE *psState, const CODEBLOCK *psPixelExit)
{
    INST *psPHAS = GetFirstInst(psPixelExit);
    QLU_ASSERT(psState, psPHAS != NULL && psPHAS->eOpcode == IPHAS);
    QLU_ASSERT(psState, GetNextInst(psPHAS) == NULL);
    const INST *psLoad = psPHAS->u.psPhas->psLoadInst;
    if (psLoad != NULL) {
        QLU_ASSERT(psState, psLoad->eOpcode == ILOAD_PHAS_OFFSET);
        QLU_ASSERT(psState, psLoad->u.psLoadPHASOffset->psPHASInst == psPHAS);
        // The load may be in another block than the IPHAS, but has to be in the same function.
        QLU_ASSERT(psState,
                   psLoad->psBlock != NULL && psLoad->psBlock->psOwner == psPixelExit->psOwner);
    }
    return psPHAS;
}

// Cuts the main function at psSplit: the blocks it dominates move to a new function, and a new
// block holding the IPHAS becomes the exit of what remains. psSplit must dominate the exit of the
// main function, since that exit moves along with it. The caller must not have split already.
void InsertPhaseSplit(COMPILER_STATE *psState, CODEBLOCK *psSplit, uint32_t eMode)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) == 0);
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    QLU_ASSERT(psState, psState->psMainFirstFragment == psState->psMainLastFragment);
    FUNC *psMain = psState->psMainFirstFragment;
    QLU_ASSERT(psState, psSplit->psOwner == &psMain->sCfg);
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    psPS->eFirstPhaseMode = QLU_MSAA_MODE_PIXEL;
    psPS->eLastPhaseMode = eMode;

    // One temporary joins the pair: the offset load writes it and the IPHAS reads it.
    ARG sOffset = MakeNewUniformTempArg(psState);
    INST *psPHAS = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psPHAS, IPHAS, 0);
    SetArgumentCount(psState, psPHAS, 1);
    SetSrcFromArg(psState, psPHAS, 0, &sOffset);
    psPHAS->u.psPhas->uWord = eMode;
    psPHAS->u.psPhas->bFlag = (psState->uCompilerFlags & UF_NOENDFLAG) != 0 ? 0 : 1;

    FUNC *psSampleRate = AllocFunction(psState, "SAMPLE RATE MAIN");
    psSampleRate->eProgram = PROGRAM_MAIN_SAMPLERATE;
    psSampleRate->sCfg.psEntry->bUniformPred = psSplit->bUniformPred;
    // From here first and last fragment differ, which is how the rest of the compiler state tells
    // a split main program from a whole one.
    psState->psMainLastFragment = psSampleRate;
    psMain->pchDesc = "PIXEL RATE MAIN";
    psMain->eProgram = PROGRAM_MAIN;

    CFG *psCfg = &psMain->sCfg;
    // The set of blocks to move comes from the dominator tree, so a stale tree would move the
    // wrong ones.
    if (psCfg->bDominatorsChanged)
        UpdateDominators(psState, psCfg);
    /* The blocks the split block dominates are the sample-rate phase. */
    std::vector<CODEBLOCK *> apsSampleBlocks;
    // The blocks are listed before any is moved, because detaching them while iterating would
    // change the graph under the walk.
    DOMTREE_ITERATOR sIter;
    for (DomTreeIterator_Init(psState, psSplit, NULL, false, &sIter); sIter.psCurrent != NULL;
         DomTreeIterator_Next(&sIter))
        apsSampleBlocks.push_back(sIter.psCurrent);
    DomTreeIterator_Finish(&sIter);

    // PHIs go to the new block together with the incoming edges, since psSplit is about to become
    // the entry of another function.
    CODEBLOCK *psPHASBlock = InsertPredecessorBlock(psState, psSplit, INSERT_PRED_MOVE_PHIS, NULL);
    psPHASBlock->bUniformPred = 1;
    AppendInst(psState, psPHASBlock, psPHAS);
    /* The phase change keeps a block of its own: clean-up may not pull the code before it in. */
    if (psPHASBlock->uNumPreds == 1)
        psPHASBlock->asPreds[0].psDest->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;

    CFG *psSampleCfg = &psSampleRate->sCfg;
    // Both exits are saved now: the new function's own exit stays its exit, while the old one
    // moves over as an ordinary block and is pointed at it below.
    CODEBLOCK *psSampleExit = psSampleCfg->psExit;
    CODEBLOCK *psOldExit = psCfg->psExit;
    for (CODEBLOCK *psBlock : apsSampleBlocks) {
        DetachBlockFromCFG(psState, psBlock, psCfg);
        AttachBlockToCFG(psState, psBlock, psSampleCfg);
    }
    // Holds only when the old exit was among the moved blocks. Detaching it cleared the main
    // graph's exit, which is set again below.
    QLU_ASSERT(psState, psCfg->psExit == NULL && psOldExit->psOwner == psSampleCfg);
    psSampleCfg->psEntry = psSplit;
    SetBlockUncond(psState, psOldExit, psSampleExit);
    // The edge into psSplit is not needed any more: the pixel-rate function ends here, and the
    // IPHAS carries control to the other phase.
    SetCFGExit(psState, psPHASBlock);
    MoveFunctionToTail(psState, psSampleRate);

    INST *psLoad = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psLoad, ILOAD_PHAS_OFFSET, 1);
    SetDestFromArg(psState, psLoad, 0, &sOffset);
    InsertInstBefore(psState, psPHASBlock, psLoad, psPHAS);
    QLU_ASSERT(psState, g_psInstDesc[psLoad->eOpcode].eType == QLU_INST_TYPE_LOADPHASOFFSET);
    QLU_ASSERT(psState, g_psInstDesc[psPHAS->eOpcode].eType == QLU_INST_TYPE_PHAS);
    // The links go both ways, and GetPhaseChangeInst asserts that they agree, so neither may be
    // changed alone.
    psLoad->u.psLoadPHASOffset->psPHASInst = psPHAS;
    psPHAS->u.psPhas->psLoadInst = psLoad;

    // FinishPhaseSplit requires this flag and clears it; while it is set, a second split is
    // refused.
    psState->uFlags2 |= QLU_FLAGS2_PHASE_SPLIT;
    CleanupAllCFGs(psState);
}

/* The pipeline's name for the split: one routine. */
void SplitSampleRate(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psMainFirstFragment == psState->psMainLastFragment);
    FUNC *psMain = psState->psMainFirstFragment;
    CFG *psCfg = &psMain->sCfg;
    CODEBLOCK *psPixelExit;
    // With optimisation off no search is made: an empty block is put before the old entry, so the
    // whole program falls in the sample-rate phase.
    if (psState->uOptimisationLevel != 0) {
        psPixelExit = FindPhaseSplitPoint(psState);
    } else {
        psPixelExit = AllocateBlock(psState, psCfg);
        psPixelExit->bUniformPred = 1;
        // The edge to the old entry is made before psEntry is replaced; afterwards the block would
        // lead to itself.
        SetBlockUncond(psState, psPixelExit, psCfg->psEntry);
        psCfg->psEntry = psPixelExit;
        psCfg->bStructureChanged = psCfg->bDominatorsChanged = 1;
    }
    QLU_ASSERT(psState, psPixelExit->eType == CBTYPE_UNCOND && psPixelExit->uNumSuccs == 1);
    CODEBLOCK *psSampleEntry = psPixelExit->asSuccs[0].psDest;

    uint32_t eMode = psState->psSAOffsets->eMSAAMode;
    INST *psFeedback = GetISPFeedbackInst(psState);
    // The position of the feedback instruction matters for the mode, and the dominator test below
    // needs a current tree, hence the clean-up and update first.
    if (psFeedback != NULL) {
        CleanupAllCFGs(psState);
        if (psCfg->bDominatorsChanged)
            UpdateDominators(psState, psCfg);
        // A selective mode is raised to full when the feedback instruction itself lies in the
        // sample-rate phase.
        if (eMode == QLU_MSAA_MODE_SELECTIVE &&
            Dominates(psState, psSampleEntry, psFeedback->psBlock))
            eMode = QLU_MSAA_MODE_FULL;
    }
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    /* The clean-up may have merged the exit block away: look again. */
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    // Example: a program of one block without per-sample uses splits at its exit. Every
    // instruction moves to the new predecessor, the exit is left empty, and the whole program runs
    // at pixel rate.
    bool bSampleRateEmpty = psSampleEntry == psCfg->psExit && GetFirstInst(psSampleEntry) == NULL;
    if (bSampleRateEmpty) {
        psPS->eFirstPhaseMode = psPS->eLastPhaseMode = QLU_MSAA_MODE_PIXEL;
        psMain->eProgram = PROGRAM_MAIN;
        SetFunctionsOfProgram(psState, PROGRAM_MAIN_SAMPLERATE, PROGRAM_MAIN);
        // There is no phase boundary left to protect, so the blocks may merge again.
        psPixelExit->uFlags &= ~QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
        return;
    }
    // Being the entry matters as well as being empty: an empty exit block with blocks before it
    // still ends a phase that has work to do.
    bool bPixelRateEmpty = psPixelExit == psCfg->psEntry && GetFirstInst(psPixelExit) == NULL;
    // Selective mode gets its split even when the pixel-rate phase is empty; another mode needs
    // pixel-rate work to justify one.
    if (eMode == QLU_MSAA_MODE_SELECTIVE || !bPixelRateEmpty) {
        InsertPhaseSplit(psState, psSampleEntry, eMode);
        return;
    }
    // Nothing runs at pixel rate, so one phase in eMode is enough and every main function is moved
    // to sample rate.
    psPS->eFirstPhaseMode = psPS->eLastPhaseMode = eMode;
    psMain->eProgram = PROGRAM_MAIN_SAMPLERATE;
    SetFunctionsOfProgram(psState, PROGRAM_MAIN, PROGRAM_MAIN_SAMPLERATE);
    psPixelExit->uFlags &= ~QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
}

// Undoes InsertPhaseSplit by joining both functions into the first. bSampleRate chooses the rate
// of the result: nonzero runs everything per sample in the mode of the last phase, zero runs
// everything per pixel.
void FinishPhaseSplit(COMPILER_STATE *psState, uint32_t bSampleRate)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) != 0);
    psState->uFlags2 &= ~QLU_FLAGS2_PHASE_SPLIT;
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    if (bSampleRate != 0) {
        QLU_ASSERT(psState, psPS->eLastPhaseMode == QLU_MSAA_MODE_SELECTIVE ||
                                psPS->eLastPhaseMode == QLU_MSAA_MODE_FULL);
        // The last phase already holds the wanted sample mode, so the first takes it over and both
        // agree.
        psPS->eFirstPhaseMode = psPS->eLastPhaseMode;
        SetFunctionsOfProgram(psState, PROGRAM_MAIN, PROGRAM_MAIN_SAMPLERATE);
    } else {
        // InsertPhaseSplit set the first phase to pixel mode, so only the last one has to change.
        QLU_ASSERT(psState, psPS->eFirstPhaseMode == QLU_MSAA_MODE_PIXEL);
        psPS->eLastPhaseMode = QLU_MSAA_MODE_PIXEL;
        SetFunctionsOfProgram(psState, PROGRAM_MAIN_SAMPLERATE, PROGRAM_MAIN);
    }

    FUNC *psPixelRate = psState->psMainFirstFragment;
    FUNC *psSampleRate = psState->psMainLastFragment;
    QLU_ASSERT(psState, psPixelRate != psSampleRate);
    CODEBLOCK *psPixelExit = psPixelRate->sCfg.psExit;
    /* The phase change has the exit to itself; its offset load sits in a block before it. */
    INST *psPHAS = GetPhaseChangeInst(psState, psPixelExit);
    // Fetched before the IPHAS is freed, as that instruction holds the link to it.
    INST *psLoad = psPHAS->u.psPhas->psLoadInst;
    if (psLoad != NULL) {
        /* Freeing the load unlinks the pair. */
        RemoveAndFreeInst(psState, psLoad);
    }
    RemoveAndFreeInst(psState, psPHAS);

    CFG *psFrom = &psSampleRate->sCfg;
    CFG *psTo = &psPixelRate->sCfg;
    // Saved before the loop, because detaching the exit block clears psExit in the graph it
    // leaves.
    CODEBLOCK *psSampleEntry = psFrom->psEntry;
    CODEBLOCK *psSampleExit = psFrom->psExit;
    // Takes the last block each time and relies on the detach to lower uNumBlocks, so no index
    // goes stale while the list shrinks.
    while (psFrom->uNumBlocks > 0) {
        CODEBLOCK *psBlock = psFrom->apsAllBlocks[psFrom->uNumBlocks - 1];
        DetachBlockFromCFG(psState, psBlock, psFrom);
        AttachBlockToCFG(psState, psBlock, psTo);
    }
    psFrom->psEntry = NULL;
    // With the IPHAS gone, the former pixel-rate exit flows straight into the first sample-rate
    // block, restoring a single graph.
    SetBlockUncond(psState, psPixelExit, psSampleEntry);
    // The former exit now has a successor, so it is dropped before the exit of the sample-rate
    // part takes its place.
    psTo->psExit = NULL;
    SetCFGExit(psState, psSampleExit);
    /* Only the pre-feedback block keeps refusing to merge. */
    for (uint32_t uPred = 0; uPred < psPixelExit->uNumPreds; uPred++) {
        CODEBLOCK *psPred = psPixelExit->asPreds[uPred].psDest;
        if (psPred != psState->psPreFeedbackBlock)
            psPred->uFlags &= ~QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
    }
    psPixelRate->eProgram = bSampleRate != 0 ? PROGRAM_MAIN_SAMPLERATE : PROGRAM_MAIN;
    // First and last fragment are equal again, which the split routines take as the sign of an
    // unsplit program. Done before the emptied function is freed, so the state keeps no pointer to
    // it.
    psState->psMainLastFragment = psPixelRate;
    QLU_ASSERT(psState, FreeFunction(psState, psSampleRate));
}
