/*
 * Uniformity analysis. The shader core runs many instances of a program
 * together: a value is uniform when every instance computes the same one, and
 * a block is uniformly executed (bUniformPred) when every instance of the task
 * runs it or none does. Registers start uniform and only rise towards
 * divergent: the results of calls, memory atomics and array reads, inputs that
 * differ per instance, and everything computed from them. A branch on a
 * divergent condition makes the blocks up to its post-dominator non-uniformly
 * executed and the PHIs where its paths meet divergent. Values leaving a loop
 * with one exit are first given explicit exit copies (IETA), so that a value
 * the same in every instance within one iteration can be told apart from its
 * value after the loop, which instances may reach in different iterations.
 *
 * The result marks the uniform temporaries' register records and rewrites
 * what depends on it: derivatives of uniform values are zero, samples of
 * uniform coordinates need no gradients, group operations and first-valid
 * selections of uniform values are moves, iterations whose coefficient
 * source differs between instances become plane-equation arithmetic, a level
 * of detail that differs becomes per-instance sample data, and iterations and
 * ISP reads feeding gradients leave divergent flow for the nearest uniformly
 * executed dominator.
 */
#include "opt/uniform.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "data/prefetch.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/optpasses.h"
#include "opt/pass_services.h"
#include "opt/reggroup.h"
#include "texture/qlutexture.h"
#include "usedef.h"

namespace {

/* An IAND that clears the low 8 bits of a value that differs only there makes it uniform. */
const uint32_t GTA_ADDRESS_DIVERGENT_BITS = 0xFFu;
const uint32_t MAX_LIFTED_GRADIENT_SOURCES = 4u;

/* The lifted iterations, one of each value they compute. */
typedef INST_KINDS LIFTED_INSTS;

struct WORK_ITEM {
    uint32_t uType;
    uint32_t uNumber;
};

/*
 * What propagation needs of an instruction that reads an indexed register (or of a block whose
 * branch does): the walk of every instruction notes it, with the registers the instruction
 * writes, so that a state reaching it is passed on from these dense arrays rather than from the
 * instruction's record and its destination block, two lines apart from everything else that
 * propagation reads and, in a large program, out of the caches.
 */
struct USE_OWNER {
    void *pvOwner;
    /* The temporaries and predicates written, at auOwnerDests[uFirstDest] on. */
    uint32_t uFirstDest;
    uint16_t uDestCount;
    uint8_t eKind;
};

enum USE_OWNER_KIND : uint8_t {
    /* Every destination takes the state given (for a predicate use, those with an old
     * destination). */
    OWNER_PLAIN,
    /* The same, except that a loop-uniform value makes the copy divergent. */
    OWNER_LOOP_EXIT_COPY,
    /* A rule of its own reads the instruction: group operations, first-valid selections and
     * broadcasts, texel addresses, masks and calls. */
    OWNER_READ_INST,
    OWNER_BRANCH,
};

/* The block an owner lies in. An instruction's is read from the line its operands are found
 * from: a use outside a loop reads that line anyway when it is given the loop's exit copy, and a
 * use inside was read just before, with the loop. */
CODEBLOCK *OwnerBlock(const USE_OWNER &sOwner)
{
    return sOwner.eKind == OWNER_BRANCH ? static_cast<CODEBLOCK *>(sOwner.pvOwner)
                                        : static_cast<INST *>(sOwner.pvOwner)->psBlock;
}

/* In auOwnerDests: a register key, with this bit when the destination has an old one. */
const uint32_t OWNER_DEST_HAS_OLD_DEST = 1u << 31;

/*
 * One use of a temporary or predicate as propagation reads it: its owner and where it reads. The
 * uses of every register lie side by side in one array, in the order of the register's use-def
 * chain, so that propagating a state reads a run of this array instead of descending the chain's
 * tree through records spread over the program.
 */
struct REGISTER_USE {
    uint32_t uOwner;
    /* The owner's number in the chain's order: the instruction's or the block's global index. */
    uint32_t uOwnerNumber;
    /* The use-def record's type in the top byte, its location below. */
    uint32_t uTypeAndLocation;
};

const uint32_t USE_LOCATION_BITS = 24;
const uint32_t USE_LOCATION_MASK = (1u << USE_LOCATION_BITS) - 1;

/* The order of a use-def chain: instruction uses before block uses, then by owner number, use
 * type and location. */
bool UseBefore(const REGISTER_USE &sA, const REGISTER_USE &sB)
{
    uint32_t eTypeA = sA.uTypeAndLocation >> USE_LOCATION_BITS;
    uint32_t eTypeB = sB.uTypeAndLocation >> USE_LOCATION_BITS;
    uint32_t uKindA = UseDefOwnerKind(eTypeA), uKindB = UseDefOwnerKind(eTypeB);
    if (uKindA != uKindB)
        return uKindA < uKindB;
    if (sA.uOwnerNumber != sB.uOwnerNumber)
        return (int32_t)(sA.uOwnerNumber - sB.uOwnerNumber) < 0;
    return sA.uTypeAndLocation < sB.uTypeAndLocation;
}

class UniformityAnalysis {
public:
    explicit UniformityAnalysis(COMPILER_STATE *psState) : psState(psState)
    {
        sTempStates.Reserve(psState->uNumRegisters);
        sPredStates.Reserve(psState->uNumPredicates);
    }
    UniformityAnalysis(const UniformityAnalysis &) = delete;
    UniformityAnalysis &operator=(const UniformityAnalysis &) = delete;

    void Run();

private:
    COMPILER_STATE *psState;
    /* Register number to state; a register never raised is uniform. */
    REGISTER_VALUE_TABLE<uint8_t> sTempStates, sPredStates;
    std::vector<WORK_ITEM> asWorkList;
    /*
     * Flags read once per raise or branch use, kept dense: by temporary number, and for blocks
     * by their number in the whole compile, so that a look-up reads one byte beside its
     * neighbours rather than a hash bucket and its node.
     */
    REGISTER_VALUE_TABLE<uint8_t> sLoopHeadersWithEtas;
    /* Temporaries that leave a loop with exit copies without one of their own. */
    REGISTER_VALUE_TABLE<uint8_t> sLeavesWithoutCopy;
    REGISTER_VALUE_TABLE<uint8_t> sDivergentBranches;
    /*
     * The uses of each register (predicates first, then temporaries) found by the one walk of
     * every instruction, at auUseStart[key] to auUseEnd[key] of asUses. The walk comes before
     * the loop-exit copies, which find a loop value's uses outside the loop here rather than
     * along its chain; the temporaries the copies write take the keys after the walk's, their
     * uses after the walk's. Without bUsesIndexed (a register numbered beyond the counts) the
     * chains are walked instead.
     */
    bool bUsesIndexed = false;
    /* The register counts when the walk began: the keys are made from them. */
    uint32_t uIndexedTemps = 0, uIndexedPreds = 0;
    /* The temporaries with a key: the walk's and the exit copies' that follow them. */
    uint32_t uKeyedTemps = 0;
    std::vector<uint32_t> auUseStart, auUseEnd;
    /* Filled entry by entry: not cleared first, which would write the array twice. Room is
     * kept after the walk's uses for the exit copies' (uUsesSize of uUsesRoom in use): what is
     * not used is never touched. */
    std::unique_ptr<REGISTER_USE[]> asUses;
    size_t uUsesSize = 0, uUsesRoom = 0;
    /* Instructions that read a value differing per instance without a register to say so,
     * found by the walk and raised once the exit copies are made, in the walk's order. */
    std::vector<INST *> apsPerInstanceReads;
    /* A loop value's records outside the loop and its indexed uses in and outside it, kept
     * from one value to the next. */
    std::vector<USEDEF *> apsOutsideRecords;
    std::vector<REGISTER_USE> asKeptUses, asMovedUses;
    /* Temporaries of the walk's numbers that an iteration writes. The iterations made after the
     * walk write new temporaries, so that a gradient source of the walk's numbers not marked
     * here is no iteration's result, which the lifting then knows without its chain. */
    REGISTER_VALUE_TABLE<uint8_t> sIterationResults;
    /* Whether an exit copy took a definition over, which the index cannot follow. */
    bool bIndexOutdated = false;
    /* The uses found by the walk with their register's key, in the walk's order. */
    std::vector<std::pair<uint32_t, REGISTER_USE>> asFoundUses;
    std::vector<USE_OWNER> asOwners;
    std::vector<uint32_t> auOwnerDests;
    /*
     * By key: the number of records in the register's chain, noted where the walk meets its
     * definition, when the chain holds a definition record; 0 otherwise. Whether the index holds
     * every use is then known from this array, without the register's record.
     */
    std::vector<uint32_t> auChainRecords;
    /* The conditional blocks with a branch hint, in the order of the functions and their
     * blocks, found by the walk of every block: the branches stay as they are until the hints
     * are applied, so that step need not read every block again. */
    std::vector<CODEBLOCK *> apsHintedBranches;
    /* A divergent branch's walk, kept from one branch to the next. */
    std::vector<CODEBLOCK *> apsBranchWalk;
    std::vector<bool> abBranchWalked;

    REGISTER_VALUE_TABLE<uint8_t> *StateMap(uint32_t uType)
    {
        if (uType == QLU_REGTYPE_TEMP)
            return &sTempStates;
        if (uType == QLU_REGTYPE_PREDICATE)
            return &sPredStates;
        return nullptr;
    }

    uint32_t RegisterState(uint32_t uType, uint32_t uNumber)
    {
        const REGISTER_VALUE_TABLE<uint8_t> *psMap = StateMap(uType);
        /* The other register types have fixed states, which need no map. */
        return psMap != nullptr ? psMap->Get(uNumber)
                                : GetRegisterUniformity(psState, nullptr, nullptr, uType, uNumber);
    }

    uint32_t ArgState(const ARG *psArg);
    bool ArgUniform(const ARG *psArg) { return ArgState(psArg) == REGISTER_STATE_UNIFORM; }
    /* A used source that may differ between the instances of one loop round. */
    bool DiffersBetweenInstances(const ARG *psArg)
    {
        return psArg->uType != QLU_REGTYPE_UNUSEDSOURCE &&
               ArgState(psArg) > REGISTER_STATE_LOOP_UNIFORM;
    }

    void RaiseRegisterState(uint32_t uType, uint32_t uNumber, uint32_t eState);
    void RaiseDestStates(INST *psInst, uint32_t eState);
    void RaiseJoinPhis(CODEBLOCK *psBlock);
    void PropagateRegisterState(USEDEF_CHAIN *psChain, uint32_t eState, bool bMainOnly);
    void PropagateInstUse(INST *psInst, uint32_t eUseType, uint32_t uLocation, uint32_t eState);
    void PropagateIndexedUses(uint32_t uKey, uint32_t eState);
    void RaiseOwnerDests(const USE_OWNER &sOwner, uint32_t eUseType, uint32_t eState);
    /* Whether the register's uses are in the index, once it is built. */
    bool InIndex(uint32_t uType, uint32_t uNumber) const
    {
        return bUsesIndexed && asUses != nullptr &&
               uNumber < (uType == QLU_REGTYPE_TEMP ? uKeyedTemps : uIndexedPreds);
    }
    /* Whether the chain holds its definition and the indexed uses only: a register also read
     * as an old destination, bound to a fixed register or read otherwise is propagated along
     * its chain. */
    bool IndexedUsesComplete(uint32_t uKey)
    {
        return auChainRecords[uKey] != 0 &&
               auChainRecords[uKey] == auUseEnd[uKey] - auUseStart[uKey] + 1;
    }
    bool PropagatedByIndex(uint32_t uType, uint32_t uNumber)
    {
        return InIndex(uType, uNumber) && IndexedUsesComplete(UseKey(uType, uNumber));
    }
    /* Whether a register of this kind and number has a key, once the counts are taken. */
    bool InIndexRange(uint32_t uType, uint32_t uNumber) const
    {
        return (uType == QLU_REGTYPE_TEMP && uNumber < uIndexedTemps) ||
               (uType == QLU_REGTYPE_PREDICATE && uNumber < uIndexedPreds);
    }
    uint32_t UseKey(uint32_t uType, uint32_t uNumber) const
    {
        return uType == QLU_REGTYPE_TEMP ? uIndexedPreds + uNumber : uNumber;
    }
    REGISTER_USE *UsesBegin(uint32_t uKey) { return asUses.get() + auUseStart[uKey]; }
    REGISTER_USE *UsesEnd(uint32_t uKey) { return asUses.get() + auUseEnd[uKey]; }
    void FindUse(const ARG *psArg, uint32_t uOwner, uint32_t uOwnerNumber, uint32_t eUseType,
                 uint32_t uLocation);
    uint32_t AddInstOwner(INST *psInst);
    void NoteChainRecords(const INST *psInst);
    bool FindInstUsesAndReadsPerInstance(INST *psInst);
    void FindBranchUse(CODEBLOCK *psBlock);
    void IndexFoundUses();
    void PropagateBranch(CODEBLOCK *psBranch);
    bool ApplyUniformBranchHint(CODEBLOCK *psBlock);

    void IndexUses();
    USEDEF *IndexedUseRecord(const REGISTER_USE &sUse);
    void IndexExitCopy(uint32_t uKey, const std::vector<REGISTER_USE> &asKept,
                       const std::vector<REGISTER_USE> &asMoved, INST *psEta);
    void KeyNewTemp(const ARG &sTemp, const std::vector<REGISTER_USE> *pasUses);
    void AddLoopExitCopies();
    bool FindSingleLoopExit(CODEBLOCK *psHeader, CODEBLOCK **ppsFrom, uint32_t *puSucc);
    void CopyValuesLeavingLoop(CODEBLOCK *psHeader, CODEBLOCK *psExit);
    void SetInitialStates();
    void Propagate();
    void RecordResults();
    void Rewrite();
    void RemoveLoopExitCopies();

    CODEBLOCK *UniformDominator(CODEBLOCK *psBlock);
    bool SourcesAvailableAt(INST *psInst, CODEBLOCK *psTarget);
    void LiftGradientIterations(INST *psGradient, LIFTED_INSTS *psLifted);
    void LiftISPRead(INST *psRead);
    bool MoveLodToSampleData(INST *psSmp);
    void RunOncePerInstance(INST *psInst);
};

/*
 * A walk of every instruction goes from one instruction's record to the next along the block's
 * list and reads each one's operands: records apart from one another and, in a large program, out
 * of the caches, so that each load would wait for the one before. One step ahead is too late for
 * a load from memory, and a sample's argument array spans several lines; so a cursor runs
 * WALK_ARRAYS_AHEAD instructions ahead, across blocks, and asks for all of that instruction's
 * argument, destination and old-destination arrays, and for both lines of the record after it,
 * whose list link the cursor reads on its next step. Nothing is changed.
 */
const uint32_t WALK_ARRAYS_AHEAD = 4;

class WALK_AHEAD {
public:
    explicit WALK_AHEAD(const CFG *psCfgIn) : psCfg(psCfgIn)
    {
        for (uint32_t uStep = 0; uStep < WALK_ARRAYS_AHEAD; uStep++)
            Step();
    }

    /* Called once per instruction the walk visits, after it has moved past it. */
    void Step()
    {
        if (psAt != nullptr)
            psAt = GetNextInst(psAt);
        while (psAt == nullptr && uNextBlock < psCfg->uNumBlocks) {
            const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uNextBlock++];
            if (uNextBlock < psCfg->uNumBlocks)
                __builtin_prefetch(psCfg->apsAllBlocks[uNextBlock]);
            psAt = GetFirstInst(psBlock);
        }
        if (psAt == nullptr)
            return;
        PrefetchLines(psAt->asArg, GetArgumentCount(psAt) * sizeof(ARG));
        PrefetchLines(psAt->asDest, psAt->uDestCount * sizeof(ARG));
        if (psAt->uDestCount > 0)
            __builtin_prefetch(psAt->apsOldDest);
        const INST *psAfter = GetNextInst(psAt);
        if (psAfter != nullptr)
            PrefetchLines(psAfter, offsetof(INST, apsOldDestUseDef));
    }

private:
    const CFG *psCfg;
    uint32_t uNextBlock = 0;
    INST *psAt = nullptr;
};

bool IsIteration(const INST *psInst)
{
    return psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP;
}

/*
 * The rewrites take their instructions from arrays, each instruction's record, operands and
 * parameters lying apart from the others' and, in a large program, out of the caches. Asked for
 * in two stages, the records GRADIENT_LOOK_AHEAD entries on, then the operand arrays and
 * parameters (whose addresses those records hold) of the entries half as far on, their loads
 * overlap with the work on the entries between instead of each waiting for the last.
 */
const size_t GRADIENT_LOOK_AHEAD = 8;

void PrefetchGradientAhead(const std::vector<INST *> &apsInsts, size_t uIdx)
{
    if (uIdx + GRADIENT_LOOK_AHEAD < apsInsts.size() &&
        apsInsts[uIdx + GRADIENT_LOOK_AHEAD] != nullptr) {
        const INST *psFar = apsInsts[uIdx + GRADIENT_LOOK_AHEAD];
        __builtin_prefetch(&psFar->eOpcode);
        __builtin_prefetch(&psFar->asArg);
        __builtin_prefetch(&psFar->u);
        __builtin_prefetch(&psFar->psBlock);
    }
    if (uIdx + GRADIENT_LOOK_AHEAD / 2 < apsInsts.size() &&
        apsInsts[uIdx + GRADIENT_LOOK_AHEAD / 2] != nullptr) {
        const INST *psNear = apsInsts[uIdx + GRADIENT_LOOK_AHEAD / 2];
        PrefetchLines(psNear->asArg, GetArgumentCount(psNear) * sizeof(ARG));
        __builtin_prefetch(psNear->u.pvNULL);
        if (psNear->psBlock != nullptr)
            __builtin_prefetch(&psNear->psBlock->bUniformPred);
    }
}

std::vector<INST *> InstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode)
{
    std::vector<INST *> apsInsts;
    ForEachInstWithOpcode(
        psState, eOpcode,
        [](COMPILER_STATE *, INST *psInst, void *pvList) {
            static_cast<std::vector<INST *> *>(pvList)->push_back(psInst);
        },
        &apsInsts);
    return apsInsts;
}

/* The derivatives and the samples with implicit gradients, in the order of their opcodes. */
std::vector<INST *> GradientInsts(COMPILER_STATE *psState)
{
    std::vector<INST *> apsGradients;
    for (uint32_t eOpcode = IFDSX; eOpcode <= IQUADXOR3; eOpcode++)
        for (INST *psInst : InstsWithOpcode(psState, eOpcode))
            apsGradients.push_back(psInst);
    for (uint32_t eOpcode : {(uint32_t)ISMP, (uint32_t)ISMPBIAS})
        for (INST *psInst : InstsWithOpcode(psState, eOpcode))
            apsGradients.push_back(psInst);
    return apsGradients;
}

uint32_t UniformityAnalysis::ArgState(const ARG *psArg)
{
    return RegisterState(psArg->uType, psArg->uNumber);
}

void UniformityAnalysis::RaiseRegisterState(uint32_t uType, uint32_t uNumber, uint32_t eState)
{
    REGISTER_VALUE_TABLE<uint8_t> *psMap = StateMap(uType);
    if (eState == REGISTER_STATE_LOOP_UNIFORM && uType == QLU_REGTYPE_TEMP &&
        sLeavesWithoutCopy.Get(uNumber) != 0)
        eState = REGISTER_STATE_DIVERGENT;
    if (psMap == nullptr || psMap->Get(uNumber) >= eState)
        return;
    psMap->Set(uNumber, (uint8_t)eState);
    /* Propagation changes states only, not the chains: what is asked for now is what the item
     * will read. */
    if (PropagatedByIndex(uType, uNumber)) {
        __builtin_prefetch(UsesBegin(UseKey(uType, uNumber)));
    } else {
        USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, uType, uNumber);
        if (psChain != nullptr) {
            __builtin_prefetch(psChain->sTree.psBase);
            __builtin_prefetch(psChain->psDef);
        }
    }
    asWorkList.push_back(WORK_ITEM{uType, uNumber});
}

void UniformityAnalysis::RaiseDestStates(INST *psInst, uint32_t eState)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        RaiseRegisterState(psInst->asDest[uDest].uType, psInst->asDest[uDest].uNumber, eState);
}

/* ---- Phase 1: loop-exit copies ---- */

/*
 * Whether a block heads a loop is read from its successors' records, which lie apart from it and
 * from one another. The walk over the block array asks, in stages, for the record eight blocks
 * on, the edges of the one four on and the successors of the one two on, so that by the time a
 * block is asked about, what it reads is on its way.
 */
void PrefetchSuccessorsAhead(const CFG *psCfg, uint32_t uIdx)
{
    CODEBLOCK *const *apsBlocks = psCfg->apsAllBlocks;
    if (uIdx + 8 < psCfg->uNumBlocks)
        __builtin_prefetch(&apsBlocks[uIdx + 8]->asSuccs);
    if (uIdx + 4 < psCfg->uNumBlocks)
        __builtin_prefetch(apsBlocks[uIdx + 4]->asSuccs);
    if (uIdx + 2 < psCfg->uNumBlocks) {
        const CODEBLOCK *psNear = apsBlocks[uIdx + 2];
        for (uint32_t uSucc = 0; uSucc < psNear->uNumSuccs; uSucc++)
            if (psNear->asSuccs[uSucc].psDest != nullptr)
                __builtin_prefetch(&psNear->asSuccs[uSucc].psDest->psLoopHeader);
    }
}

/* The blocks of the loop, the header first: the dominator-tree children that lie in it. */
std::vector<CODEBLOCK *> LoopBlocks(CODEBLOCK *psHeader)
{
    std::vector<CODEBLOCK *> apsBlocks{psHeader};
    for (size_t uNext = 0; uNext < apsBlocks.size(); uNext++) {
        const DOMTREE_NODE *psNode = &apsBlocks[uNext]->sDom;
        for (uint32_t uChild = 0; uChild < psNode->uNumChildren; uChild++)
            if (InLoop(psNode->apsChildren[uChild], psHeader))
                apsBlocks.push_back(psNode->apsChildren[uChild]);
    }
    return apsBlocks;
}

bool UniformityAnalysis::FindSingleLoopExit(CODEBLOCK *psHeader, CODEBLOCK **ppsFrom,
                                            uint32_t *puSucc)
{
    uint32_t uExits = 0;
    for (CODEBLOCK *psBlock : LoopBlocks(psHeader))
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
            if (!InLoop(psBlock->asSuccs[uSucc].psDest, psHeader)) {
                if (++uExits > 1)
                    return false;
                *ppsFrom = psBlock;
                *puSucc = uSucc;
            }
    return uExits == 1;
}

void UniformityAnalysis::CopyValuesLeavingLoop(CODEBLOCK *psHeader, CODEBLOCK *psExit)
{
    /* The copies go after the exit block's PHIs, which read along its entry edge. */
    INST *psFirstNonPhi = GetFirstInst(psExit);
    while (psFirstNonPhi != nullptr && psFirstNonPhi->eOpcode == IPHI)
        psFirstNonPhi = GetNextInst(psFirstNonPhi);
    for (CODEBLOCK *psBlock : LoopBlocks(psHeader)) {
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                ARG sDest = psInst->asDest[uDest];
                switch (sDest.uType) {
                case QLU_REGTYPE_TEMP:
                case QLU_REGTYPE_PREDICATE:
                    break;
                case QLU_REGTYPE_REGARRAY:
                case QLU_REGTYPE_WHOLEARRAY:
                case QLU_REGTYPE_DUMMY:
                case QLU_REGTYPE_UNUSEDDEST:
                    continue;
                default:
                    QLU_ABORT(psState, UF_ERR_INTERNAL,
                              "unexpected register type for a loop destination");
                }
                std::vector<USEDEF *> &apsOutside = apsOutsideRecords;
                std::vector<REGISTER_USE> &asKept = asKeptUses, &asMoved = asMovedUses;
                apsOutside.clear();
                asKept.clear();
                asMoved.clear();
                /* A register whose chain holds this definition and the indexed uses only
                 * finds them in the index, in the chain's order, with the blocks they lie in. */
                bool bIndexed = PropagatedByIndex(sDest.uType, sDest.uNumber);
                uint32_t uKey = bIndexed ? UseKey(sDest.uType, sDest.uNumber) : 0;
                if (bIndexed) {
                    for (const REGISTER_USE *psUse = UsesBegin(uKey); psUse != UsesEnd(uKey);
                         psUse++) {
                        if (InLoop(OwnerBlock(asOwners[psUse->uOwner]), psHeader)) {
                            asKept.push_back(*psUse);
                        } else {
                            asMoved.push_back(*psUse);
                            apsOutside.push_back(IndexedUseRecord(*psUse));
                        }
                    }
                } else {
                    USEDEF_CHAIN *psChain = UseDefGetChain(psState, sDest.uType, sDest.uNumber);
                    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != nullptr;
                         psRecord = UseDefChainNext(psRecord)) {
                        CODEBLOCK *psAt = UseDefGetBlock(psRecord);
                        if (psAt == nullptr || !InLoop(psAt, psHeader))
                            apsOutside.push_back(psRecord);
                    }
                }
                if (apsOutside.empty())
                    continue;
                /*
                 * A temporary with a place in a register group keeps its uses: the instructions
                 * and bindings that read it there need it at that place, which a copy without
                 * the place would break and which the copy cannot take from the loop's own
                 * uses. Without a copy to tell its value after the loop apart, the value counts
                 * as differing between instances wherever it would be the same within a round.
                 */
                if (HoldsRegisterGroupPlace(psState, &sDest)) {
                    sLeavesWithoutCopy.Set(sDest.uNumber, 1);
                    continue;
                }
                ARG sExitValue = sDest.uType == QLU_REGTYPE_TEMP ? MakeNewTempArg(psState)
                                                                 : MakeNewPredicateArg(psState);
                INST *psEta = AllocInst(psState, psInst);
                SetOpcodeAndDestCount(psState, psEta, IETA, 1);
                SetDestFromArg(psState, psEta, 0, &sExitValue);
                SetSrcFromArg(psState, psEta, 0, &sDest);
                InsertInstBefore(psState, psExit, psEta, psFirstNonPhi);
                for (USEDEF *psRecord : apsOutside) {
                    /* A definition that moves to the copy's register leaves its owner's noted
                     * results wrong: propagation then follows the chains. */
                    if (UseDefIsDef(psRecord))
                        bIndexOutdated = true;
                    UseDefReplaceRegister(psState, psRecord, &sExitValue);
                }
                if (bIndexed) {
                    IndexExitCopy(uKey, asKept, asMoved, psEta);
                } else {
                    /* The chain moved uses the index may hold: it is followed instead. */
                    if (InIndex(sDest.uType, sDest.uNumber))
                        auChainRecords[UseKey(sDest.uType, sDest.uNumber)] = 0;
                    KeyNewTemp(sExitValue, nullptr);
                }
            }
        }
    }
}

/* The record of an indexed use, where its owner keeps it. */
USEDEF *UniformityAnalysis::IndexedUseRecord(const REGISTER_USE &sUse)
{
    void *pvOwner = asOwners[sUse.uOwner].pvOwner;
    uint32_t eUseType = sUse.uTypeAndLocation >> USE_LOCATION_BITS;
    USEDEF *psRecord;
    switch (eUseType) {
    case USE_TYPE_SRC:
        psRecord =
            &static_cast<INST *>(pvOwner)->asArgUseDef[sUse.uTypeAndLocation & USE_LOCATION_MASK];
        break;
    case USE_TYPE_PREDICATE:
        psRecord = &static_cast<INST *>(pvOwner)->sPredSrcUseDef;
        break;
    case USE_TYPE_COND:
        psRecord = &static_cast<CODEBLOCK *>(pvOwner)->u.sCond.sPredSrcUse;
        break;
    default:
        QLU_ASSERT(psState, eUseType == USE_TYPE_SWITCH);
        psRecord = &static_cast<CODEBLOCK *>(pvOwner)->u.sSwitch.sSwitchArgUse;
        break;
    }
    QLU_ASSERT(psState, psRecord->eType == eUseType);
    return psRecord;
}

/*
 * A temporary made for an exit copy takes the next key, with the uses given (the index then
 * holds every use it has) or none (it is propagated along its chain). A predicate has no key
 * to take: the predicates' keys come first.
 */
void UniformityAnalysis::KeyNewTemp(const ARG &sTemp, const std::vector<REGISTER_USE> *pasUses)
{
    if (!bUsesIndexed || sTemp.uType != QLU_REGTYPE_TEMP)
        return;
    while (uKeyedTemps <= sTemp.uNumber) {
        bool bThis = uKeyedTemps == sTemp.uNumber && pasUses != nullptr;
        auUseStart.push_back((uint32_t)uUsesSize);
        if (bThis) {
            if (uUsesSize + pasUses->size() > uUsesRoom) {
                uUsesRoom = (uUsesSize + pasUses->size()) * 2;
                REGISTER_USE *asMore = new REGISTER_USE[uUsesRoom];
                std::copy(asUses.get(), asUses.get() + uUsesSize, asMore);
                asUses.reset(asMore);
            }
            std::copy(pasUses->begin(), pasUses->end(), asUses.get() + uUsesSize);
            uUsesSize += pasUses->size();
        }
        auUseEnd.push_back((uint32_t)uUsesSize);
        /* The copy's definition and the uses. */
        auChainRecords.push_back(bThis ? (uint32_t)pasUses->size() + 1 : 0);
        uKeyedTemps++;
    }
}

/*
 * The index after an exit copy of the register with key uKey: the uses outside the loop
 * (asMoved) now read the copy's temporary, and the register is read by the copy, last of the
 * instructions in its chain's order, instead.
 */
void UniformityAnalysis::IndexExitCopy(uint32_t uKey, const std::vector<REGISTER_USE> &asKept,
                                       const std::vector<REGISTER_USE> &asMoved, INST *psEta)
{
    const ARG &sCopy = psEta->asDest[0];
    if (sCopy.uType != QLU_REGTYPE_TEMP || sCopy.uNumber < uKeyedTemps) {
        auChainRecords[uKey] = 0;
        KeyNewTemp(sCopy, nullptr);
        return;
    }
    KeyNewTemp(sCopy, &asMoved);
    uint32_t uOwner = (uint32_t)asOwners.size();
    asOwners.push_back(USE_OWNER{psEta, (uint32_t)auOwnerDests.size(), 1, OWNER_LOOP_EXIT_COPY});
    auOwnerDests.push_back(UseKey(sCopy.uType, sCopy.uNumber));
    /* At least one use moved: the kept ones and the copy fit where the uses were. */
    REGISTER_USE sCopyUse{uOwner, psEta->uGlobalId, (uint32_t)USE_TYPE_SRC << USE_LOCATION_BITS};
    REGISTER_USE *psFirst = UsesBegin(uKey);
    std::copy(asKept.begin(), asKept.end(), psFirst);
    REGISTER_USE *psLast = psFirst + asKept.size();
    REGISTER_USE *psAt = std::upper_bound(psFirst, psLast, sCopyUse, UseBefore);
    std::copy_backward(psAt, psLast, psLast + 1);
    *psAt = sCopyUse;
    auUseEnd[uKey] = auUseStart[uKey] + (uint32_t)asKept.size() + 1;
    auChainRecords[uKey] = (uint32_t)asKept.size() + 2;
}

void UniformityAnalysis::AddLoopExitCopies()
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        /* The trees are recomputed only where the graph changed since they were made: the
         * same graph gives the same trees. */
        if (psCfg->bDominatorsChanged)
            UpdateDominators(psState, psCfg);
        ComputeLoopInfo(psState, psCfg);
        std::vector<CODEBLOCK *> apsHeaders;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            PrefetchSuccessorsAhead(psCfg, uIdx);
            if (IsLoopHeader(psState, psCfg->apsAllBlocks[uIdx]))
                apsHeaders.push_back(psCfg->apsAllBlocks[uIdx]);
        }
        if (apsHeaders.empty())
            continue;
        /* Innermost first. */
        std::vector<std::pair<uint32_t, CODEBLOCK *>> asByDepth;
        for (CODEBLOCK *psHeader : apsHeaders)
            asByDepth.push_back({GetLoopNestingDepth(psState, psHeader), psHeader});
        std::stable_sort(
            asByDepth.begin(), asByDepth.end(),
            [](const std::pair<uint32_t, CODEBLOCK *> &a,
               const std::pair<uint32_t, CODEBLOCK *> &b) { return a.first > b.first; });
        std::vector<std::pair<CODEBLOCK *, CODEBLOCK *>> asQueued;
        bool bTreesOrdered = true;
        /* At most one split per loop: room for them all at once rather than a copy of the block
         * array for each. */
        ReserveBlockCapacity(psState, psCfg, (uint32_t)asByDepth.size());
        for (const std::pair<uint32_t, CODEBLOCK *> &sEntry : asByDepth) {
            CODEBLOCK *psHeader = sEntry.second;
            if (psHeader->uNumPreds != 2)
                continue;
            CODEBLOCK *psFrom = nullptr;
            uint32_t uSucc = 0;
            if (!FindSingleLoopExit(psHeader, &psFrom, &uSucc))
                continue;
            CODEBLOCK *psExit = psFrom->asSuccs[uSucc].psDest;
            if (psExit->uNumPreds > 1) {
                psExit = SplitEdge(psState, psExit, psFrom->asSuccs[uSucc].uDestIdx);
                /* The walk of every block has been: the new one is marked as it would be. */
                psExit->bUniformPred = 1;
                /* Later loops walk the dominator tree and ask which loop a block is in: the new
                 * block joins the trees and the loops where a recomputation would put it,
                 * without the cost of one per split. */
                if (!AddSplitBlockToDominatorTrees(psState, psExit))
                    bTreesOrdered = false;
                AddSplitBlockToLoops(psExit);
            }
            sLoopHeadersWithEtas.Set(psHeader->uGlobalIdx, 1);
            asQueued.push_back({psHeader, psExit});
        }
        TrimBlockCapacity(psState, psCfg);
        if (asQueued.empty())
            continue;
        /* The loops need no recomputation: each split block joined them where a recomputation
         * would put it, and no other edge changed. Nor do the trees, unless a split left some
         * block's children in an order a recomputation would not give: that order decides the
         * order of the copies below. */
        if (bTreesOrdered)
            psCfg->bDominatorsChanged = 0;
        else if (psCfg->bDominatorsChanged)
            UpdateDominators(psState, psCfg);
        for (const std::pair<CODEBLOCK *, CODEBLOCK *> &sLoop : asQueued)
            CopyValuesLeavingLoop(sLoop.first, sLoop.second);
    }
    if (bIndexOutdated)
        bUsesIndexed = false;
}

/* ---- Phases 2 and 3: states ---- */

void ClearUniformPredBelow(CODEBLOCK *psRoot)
{
    std::vector<CODEBLOCK *> apsStack{psRoot};
    while (!apsStack.empty()) {
        CODEBLOCK *psBlock = apsStack.back();
        apsStack.pop_back();
        psBlock->bUniformPred = 0;
        for (uint32_t uChild = 0; uChild < psBlock->sDom.uNumChildren; uChild++)
            apsStack.push_back(psBlock->sDom.apsChildren[uChild]);
    }
}

/* A use of a register by asOwners[uOwner], kept for the index when the register is a temporary
 * or predicate. */
void UniformityAnalysis::FindUse(const ARG *psArg, uint32_t uOwner, uint32_t uOwnerNumber,
                                 uint32_t eUseType, uint32_t uLocation)
{
    uint32_t uLimit;
    if (psArg->uType == QLU_REGTYPE_TEMP)
        uLimit = uIndexedTemps;
    else if (psArg->uType == QLU_REGTYPE_PREDICATE)
        uLimit = uIndexedPreds;
    else
        return;
    if (psArg->uNumber >= uLimit || uLocation > USE_LOCATION_MASK) {
        bUsesIndexed = false;
        return;
    }
    asFoundUses.push_back(
        {UseKey(psArg->uType, psArg->uNumber),
         REGISTER_USE{uOwner, uOwnerNumber, (eUseType << USE_LOCATION_BITS) | uLocation}});
}

/*
 * The sources and the predicate go into the index; whether the instruction reads a value that
 * differs per instance without a register to say so comes from the same look at its sources.
 * Old destinations are left out of the index: they are few, and finding them would read every
 * instruction's old-destination array, a record of its own; a register one reads is propagated
 * along its chain instead (see IndexedUsesComplete).
 */
bool UniformityAnalysis::FindInstUsesAndReadsPerInstance(INST *psInst)
{
    bool bPerInstance = psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP ||
                        psInst->eOpcode == IISP_READ_STENCIL || psInst->eOpcode == IISP_READ_DEPTH;
    uint32_t uNumber = psInst->uGlobalId;
    const uint32_t NO_OWNER = UINT32_MAX;
    uint32_t uOwner = NO_OWNER;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (psArg->uType == QLU_REGTYPE_TEMP || psArg->uType == QLU_REGTYPE_PREDICATE) {
            if (uOwner == NO_OWNER)
                uOwner = AddInstOwner(psInst);
            FindUse(psArg, uOwner, uNumber, USE_TYPE_SRC, uArg);
        } else if (!bPerInstance) {
            bPerInstance = RegisterState(psArg->uType, psArg->uNumber) != REGISTER_STATE_UNIFORM;
        }
    }
    if (psInst->sPredSrc.uType == QLU_REGTYPE_PREDICATE) {
        if (uOwner == NO_OWNER)
            uOwner = AddInstOwner(psInst);
        FindUse(&psInst->sPredSrc, uOwner, uNumber, USE_TYPE_PREDICATE, 0);
    }
    NoteChainRecords(psInst);
    return bPerInstance;
}

/* The instruction as an owner of uses, with the temporaries and predicates it writes. */
uint32_t UniformityAnalysis::AddInstOwner(INST *psInst)
{
    uint8_t eKind = OWNER_PLAIN;
    switch (psInst->eOpcode) {
    case IETA:
        eKind = OWNER_LOOP_EXIT_COPY;
        break;
    case ITEXELADDR:
    case IAND:
    case ISHADERGROUP:
    case ISELECT_FIRST_VALID:
    case IBROADCAST:
    case IBROADCAST_SAFE:
    case ICALL:
        eKind = OWNER_READ_INST;
        break;
    default:
        break;
    }
    uint32_t uFirst = (uint32_t)auOwnerDests.size();
    if (eKind != OWNER_READ_INST)
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            uint32_t uLimit = psDest->uType == QLU_REGTYPE_TEMP        ? uIndexedTemps
                              : psDest->uType == QLU_REGTYPE_PREDICATE ? uIndexedPreds
                                                                       : 0;
            if (psDest->uNumber >= uLimit) {
                /* Raising any other kind of register does nothing; one numbered beyond the
                 * counts leaves the index unused. */
                if (uLimit != 0)
                    bUsesIndexed = false;
                continue;
            }
            auOwnerDests.push_back(
                UseKey(psDest->uType, psDest->uNumber) |
                (psInst->apsOldDest[uDest] != nullptr ? OWNER_DEST_HAS_OLD_DEST : 0));
        }
    uint32_t uCount = (uint32_t)auOwnerDests.size() - uFirst;
    if (uCount > UINT16_MAX) {
        bUsesIndexed = false;
        uCount = 0;
    }
    asOwners.push_back(USE_OWNER{psInst, uFirst, (uint16_t)uCount, eKind});
    return (uint32_t)asOwners.size() - 1;
}

/* The chain records of the registers the instruction defines, while its destinations are at
 * hand: the walk reads them in program order instead of propagation reading them one raise at a
 * time. */
void UniformityAnalysis::NoteChainRecords(const INST *psInst)
{
    bool bIteration = IsIteration(psInst);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (bIteration && psDest->uType == QLU_REGTYPE_TEMP)
            sIterationResults.Set(psDest->uNumber, 1);
        if (!InIndexRange(psDest->uType, psDest->uNumber))
            continue;
        const USEDEF_CHAIN *psChain =
            UseDefGetChainIfValid(psState, psDest->uType, psDest->uNumber);
        /* Only the definition the chain holds notes its count: the exit copies then know the
         * register's one definition is this instruction's. */
        if (psChain == nullptr || psChain->psDef == nullptr)
            auChainRecords[UseKey(psDest->uType, psDest->uNumber)] = 0;
        else if (psChain->psDef == &psInst->asDestUseDef[uDest])
            auChainRecords[UseKey(psDest->uType, psDest->uNumber)] = psChain->uUseDefCount;
    }
}

void UniformityAnalysis::FindBranchUse(CODEBLOCK *psBlock)
{
    if (psBlock->eType == CBTYPE_COND && psBlock->u.sCond.uBranchHint != BRANCH_HINT_NONE)
        apsHintedBranches.push_back(psBlock);
    const ARG *psCondition;
    uint32_t eUseType;
    if (psBlock->eType == CBTYPE_COND || psBlock->eType == CBTYPE_EXECPRED_COND) {
        psCondition = &psBlock->u.sCond.sPredSrc;
        eUseType = USE_TYPE_COND;
    } else if (psBlock->eType == CBTYPE_SWITCH) {
        psCondition = &psBlock->u.sSwitch.sSwitchArg;
        eUseType = USE_TYPE_SWITCH;
    } else {
        return;
    }
    if (psCondition->uType != QLU_REGTYPE_TEMP && psCondition->uType != QLU_REGTYPE_PREDICATE)
        return;
    asOwners.push_back(USE_OWNER{psBlock, 0, 0, OWNER_BRANCH});
    FindUse(psCondition, (uint32_t)asOwners.size() - 1, psBlock->uGlobalIdx, eUseType,
            USE_LOCATION_MASK);
}

/*
 * The found uses grouped by register, each group in its chain's order: instruction uses before
 * block uses, then by owner number, use type and location. The walk finds them in block order,
 * which the chains do not keep, so a group out of order is sorted; most hold one or two uses.
 */
void UniformityAnalysis::IndexFoundUses()
{
    if (!bUsesIndexed) {
        asFoundUses.clear();
        asFoundUses.shrink_to_fit();
        asOwners.clear();
        asOwners.shrink_to_fit();
        auOwnerDests.clear();
        auOwnerDests.shrink_to_fit();
        return;
    }
    uint32_t uKeys = uIndexedTemps + uIndexedPreds;
    /* The exit copies' keys and uses follow the walk's: about one a loop, and a loop has blocks
     * of its own. */
    size_t uMoreKeys = psState->uGlobalBlockCount;
    auUseStart.reserve(uKeys + uMoreKeys);
    auUseEnd.reserve(uKeys + uMoreKeys);
    auUseStart.assign((size_t)uKeys, 0);
    for (const std::pair<uint32_t, REGISTER_USE> &sFound : asFoundUses)
        if (sFound.first + 1 < uKeys)
            auUseStart[sFound.first + 1]++;
    for (uint32_t uKey = 1; uKey < uKeys; uKey++)
        auUseStart[uKey] += auUseStart[uKey - 1];
    /* Each group is filled from its start, and its cursor ends at the group's end. */
    auUseEnd.assign(auUseStart.begin(), auUseStart.end());
    uUsesSize = asFoundUses.size();
    uUsesRoom = uUsesSize + uMoreKeys * 2;
    asUses.reset(new REGISTER_USE[uUsesRoom]);
    for (const std::pair<uint32_t, REGISTER_USE> &sFound : asFoundUses)
        asUses[auUseEnd[sFound.first]++] = sFound.second;
    asFoundUses.clear();
    asFoundUses.shrink_to_fit();
    for (uint32_t uKey = 0; uKey < uKeys; uKey++) {
        REGISTER_USE *psFirst = UsesBegin(uKey), *psLast = UsesEnd(uKey);
        if (psLast - psFirst > 1 && !std::is_sorted(psFirst, psLast, UseBefore))
            std::stable_sort(psFirst, psLast, UseBefore);
    }
}

/*
 * The one walk of every instruction, before the loop-exit copies. It also finds the values that
 * differ per instance without a register to say so: iterations and ISP reads depend on the
 * pixel, and an instruction may read an input, coefficient or special register directly rather
 * than through a bound temporary. Were these left uniform, every sample of iterated coordinates
 * would lose its gradients. The same walk of the blocks marks them all uniformly executed:
 * nothing reads the mark before the branches propagate.
 */
void UniformityAnalysis::IndexUses()
{
    bUsesIndexed = true;
    uIndexedTemps = uKeyedTemps = psState->uNumRegisters;
    uIndexedPreds = psState->uNumPredicates;
    /* Room for a few uses an instruction: only what is written is touched. The owners are
     * instructions and branches, and the exit copies, about one a loop, follow them. */
    size_t uOwners = (size_t)psState->sIR.uGlobalInstCount + psState->uGlobalBlockCount;
    asFoundUses.reserve((size_t)psState->sIR.uGlobalInstCount * 3);
    asOwners.reserve(uOwners);
    auOwnerDests.reserve(uOwners);
    auChainRecords.reserve((size_t)uIndexedTemps + uIndexedPreds + psState->uGlobalBlockCount);
    auChainRecords.assign((size_t)uIndexedTemps + uIndexedPreds, 0);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
        WALK_AHEAD sAhead(&psFunc->sCfg);
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uIdx];
            psBlock->bUniformPred = 1;
            FindBranchUse(psBlock);
            for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
                 psInst = GetNextInst(psInst)) {
                sAhead.Step();
                if (FindInstUsesAndReadsPerInstance(psInst))
                    apsPerInstanceReads.push_back(psInst);
            }
        }
    }
}

void UniformityAnalysis::SetInitialStates()
{
    for (uint32_t eOpcode :
         {(uint32_t)ICALL, (uint32_t)IMEMATOM, (uint32_t)ILDARR, (uint32_t)ILMATOM})
        for (INST *psInst : InstsWithOpcode(psState, eOpcode))
            RaiseDestStates(psInst, REGISTER_STATE_DIVERGENT);
    for (INST *psInst : apsPerInstanceReads)
        RaiseDestStates(psInst, REGISTER_STATE_DIVERGENT);
    apsPerInstanceReads.clear();
    apsPerInstanceReads.shrink_to_fit();

    ForAllFixedRegs(
        psState,
        [](COMPILER_STATE *, FIXED_REG *psFixedReg, void *pvThis) {
            UniformityAnalysis *psThis = static_cast<UniformityAnalysis *>(pvThis);
            if ((psFixedReg->uVRegType != QLU_REGTYPE_TEMP &&
                 psFixedReg->uVRegType != QLU_REGTYPE_PREDICATE) ||
                psFixedReg->eLocation != FIXED_REG_LOCATION_INPUT ||
                psFixedReg->uRegArrayIdx != QLU_UNDEF)
                return;
            for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
                psThis->RaiseRegisterState(psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg],
                                           psThis->RegisterState(psFixedReg->sPReg.uType,
                                                                 psFixedReg->sPReg.uNumber + uReg));
        },
        this);

    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray == nullptr || psArray->uRegType == QLU_REGTYPE_SPECIAL_CONSTANT ||
            psArray->uRegType == QLU_REGTYPE_SPECIAL_REGISTER)
            continue;
        bool bOutputArray =
            psArray->uRegType == QLU_REGTYPE_OUTPUT || psArray->uRegType == QLU_REGTYPE_INTERNAL;
        if (bOutputArray && (psState->uCompilerFlags & UF_ONEKERNELPERTASK) != 0)
            continue;
        PropagateRegisterState(&psArray->sVRegister.sUseDefChain, REGISTER_STATE_DIVERGENT,
                               bOutputArray);
    }

    if (psState->psPreFeedbackBlock != nullptr) {
        CODEBLOCK *psPre = psState->psPreFeedbackBlock;
        QLU_ASSERT(psState, psPre->uNumSuccs == 1);
        ClearUniformPredBelow(psPre->asSuccs[0].psDest);
    }
}

/*
 * The PHIs of psBlock's successors, where instances that a divergent branch sent different ways
 * may meet again. Every successor counts, not only those the branch dominates from above: a join
 * that other paths also reach, and a loop header reached along its back edge, merge values the
 * instances no longer share just the same. A header whose loop has exit copies only becomes
 * loop-uniform: within one iteration the instances still agree.
 */
void UniformityAnalysis::RaiseJoinPhis(CODEBLOCK *psBlock)
{
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        CODEBLOCK *psJoin = psBlock->asSuccs[uSucc].psDest;
        uint32_t eState = sLoopHeadersWithEtas.Get(psJoin->uGlobalIdx) != 0
                              ? REGISTER_STATE_LOOP_UNIFORM
                              : REGISTER_STATE_DIVERGENT;
        for (INST *psInst = GetFirstInst(psJoin); psInst != nullptr && psInst->eOpcode == IPHI;
             psInst = GetNextInst(psInst))
            RaiseDestStates(psInst, eState);
    }
}

void UniformityAnalysis::PropagateBranch(CODEBLOCK *psBranch)
{
    /* A hinted branch is taken as its hint says, whatever its condition. */
    if (psBranch->eType == CBTYPE_COND && psBranch->u.sCond.uBranchHint != BRANCH_HINT_NONE)
        return;
    if (sDivergentBranches.Get(psBranch->uGlobalIdx) != 0)
        return;
    sDivergentBranches.Set(psBranch->uGlobalIdx, 1);
    RaiseJoinPhis(psBranch);
    /* The walk stays in the branch's function, whose blocks keep their numbers while states
     * propagate: walked blocks are flags by number, cleared again after the walk. */
    std::vector<CODEBLOCK *> &apsWalk = apsBranchWalk;
    std::vector<bool> &abWalked = abBranchWalked;
    if (abWalked.size() < psBranch->psOwner->uNumBlocks)
        abWalked.resize(psBranch->psOwner->uNumBlocks, false);
    apsWalk.assign(1, psBranch);
    for (size_t uNext = 0; uNext < apsWalk.size(); uNext++) {
        CODEBLOCK *psReached = apsWalk[uNext];
        CODEBLOCK *psPostDom = psReached->sPostDom.psParent;
        for (uint32_t uSucc = 0; uSucc < psReached->uNumSuccs; uSucc++) {
            for (CODEBLOCK *psS = psReached->asSuccs[uSucc].psDest;
                 psS != nullptr && psS != psPostDom; psS = psS->sPostDom.psParent) {
                if (abWalked[psS->uIdx])
                    break;
                abWalked[psS->uIdx] = true;
                psS->bUniformPred = 0;
                RaiseJoinPhis(psS);
                apsWalk.push_back(psS);
            }
        }
    }
    for (const CODEBLOCK *psWalked : apsWalk)
        abWalked[psWalked->uIdx] = false;
}

void UniformityAnalysis::PropagateInstUse(INST *psInst, uint32_t eUseType, uint32_t uLocation,
                                          uint32_t eState)
{
    if (eState == REGISTER_STATE_LOOP_UNIFORM && psInst->eOpcode == IETA) {
        RaiseDestStates(psInst, REGISTER_STATE_DIVERGENT);
        return;
    }
    if (psInst->eOpcode == ITEXELADDR) {
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            uint32_t eDestState = eState;
            if (uDest == 1 && ArgUniform(&psInst->asArg[4]) && ArgUniform(&psInst->asArg[5]))
                eDestState = REGISTER_STATE_GTA_ADDRESS_DIVERGENT;
            RaiseRegisterState(psInst->asDest[uDest].uType, psInst->asDest[uDest].uNumber,
                               eDestState);
        }
        return;
    }
    uint32_t eGiven = eState;
    if (eState == REGISTER_STATE_GTA_ADDRESS_DIVERGENT) {
        eGiven = REGISTER_STATE_DIVERGENT;
        uint32_t uMask;
        if (psInst->eOpcode == IAND && eUseType == USE_TYPE_SRC && uLocation < 2 &&
            IsImmediateSrc(psState, &psInst->asArg[1 - uLocation], &uMask) &&
            (uMask & GTA_ADDRESS_DIVERGENT_BITS) == 0)
            eGiven = REGISTER_STATE_UNIFORM;
    }
    if (eUseType == USE_TYPE_SRC &&
        (psInst->eOpcode == ISHADERGROUP || psInst->eOpcode == ISELECT_FIRST_VALID ||
         psInst->eOpcode == IBROADCAST || psInst->eOpcode == IBROADCAST_SAFE))
        return;
    if (eUseType == USE_TYPE_PREDICATE) {
        QLU_ASSERT(psState, psInst->eOpcode != ICALL);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            if (psInst->apsOldDest[uDest] != nullptr)
                RaiseRegisterState(psInst->asDest[uDest].uType, psInst->asDest[uDest].uNumber,
                                   eGiven);
        return;
    }
    RaiseDestStates(psInst, eGiven);
    if (psInst->eOpcode == ICALL) {
        FUNC *psCallee = psInst->u.psCall->psTarget;
        uint32_t uArgCount = GetArgumentCount(psInst);
        QLU_ASSERT(psState, psCallee->sIn.uCount == uArgCount);
        for (uint32_t uArg = 0; uArg < uArgCount; uArg++)
            RaiseRegisterState(psCallee->sIn.asArray[uArg].uType,
                               psCallee->sIn.asArray[uArg].uNumber, eGiven);
    }
}

void UniformityAnalysis::PropagateRegisterState(USEDEF_CHAIN *psChain, uint32_t eState,
                                                bool bMainOnly)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != nullptr;
         UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        /* The iterator holds the next record already: ask for the instruction it names, whose
         * opcode and results the next step reads, while this one is worked on. */
        const INST *psNextUser = sIter.psNext != nullptr ? sIter.psNext->u.psInst : nullptr;
        if (psNextUser != nullptr) {
            __builtin_prefetch(&psNextUser->eOpcode);
            __builtin_prefetch(&psNextUser->asDest);
        }
        if (UseDefIsDef(psUse))
            continue;
        if (bMainOnly && UseDefGetRefProgram(psState, psUse) != PROGRAM_MAIN)
            continue;
        switch (psUse->eType) {
        case USE_TYPE_SRC:
        case USE_TYPE_OLDDEST:
        case USE_TYPE_PREDICATE:
            PropagateInstUse(psUse->u.psInst, psUse->eType, psUse->uLocation, eState);
            break;
        case USE_TYPE_COND:
        case USE_TYPE_SWITCH:
            PropagateBranch(psUse->u.psBlock);
            break;
        default:
            break;
        }
    }
}

/* The rules of PropagateRegisterState over a register's uses from the index, in chain order. */
void UniformityAnalysis::PropagateIndexedUses(uint32_t uKey, uint32_t eState)
{
    const REGISTER_USE *psEnd = UsesEnd(uKey);
    for (const REGISTER_USE *psUse = UsesBegin(uKey); psUse != psEnd; psUse++) {
        /* The next owner is read next: ask for it now. */
        if (psUse + 1 != psEnd)
            __builtin_prefetch(&asOwners[psUse[1].uOwner]);
        const USE_OWNER &sOwner = asOwners[psUse->uOwner];
        uint32_t eUseType = psUse->uTypeAndLocation >> USE_LOCATION_BITS;
        if (eUseType == USE_TYPE_COND || eUseType == USE_TYPE_SWITCH)
            PropagateBranch(static_cast<CODEBLOCK *>(sOwner.pvOwner));
        else if (sOwner.eKind == OWNER_READ_INST)
            PropagateInstUse(static_cast<INST *>(sOwner.pvOwner), eUseType,
                             psUse->uTypeAndLocation & USE_LOCATION_MASK, eState);
        else
            RaiseOwnerDests(sOwner, eUseType, eState);
    }
}

/* PropagateInstUse's rules for an owner of the plain kinds, from the destinations noted. */
void UniformityAnalysis::RaiseOwnerDests(const USE_OWNER &sOwner, uint32_t eUseType,
                                         uint32_t eState)
{
    uint32_t eGiven =
        eState == REGISTER_STATE_GTA_ADDRESS_DIVERGENT ? REGISTER_STATE_DIVERGENT : eState;
    bool bOldDestsOnly = eUseType == USE_TYPE_PREDICATE;
    if (sOwner.eKind == OWNER_LOOP_EXIT_COPY && eState == REGISTER_STATE_LOOP_UNIFORM) {
        eGiven = REGISTER_STATE_DIVERGENT;
        bOldDestsOnly = false;
    }
    const uint32_t *puDest = auOwnerDests.data() + sOwner.uFirstDest;
    for (uint32_t uDest = 0; uDest < sOwner.uDestCount; uDest++) {
        if (bOldDestsOnly && (puDest[uDest] & OWNER_DEST_HAS_OLD_DEST) == 0)
            continue;
        uint32_t uKey = puDest[uDest] & ~OWNER_DEST_HAS_OLD_DEST;
        if (uKey < uIndexedPreds)
            RaiseRegisterState(QLU_REGTYPE_PREDICATE, uKey, eGiven);
        else
            RaiseRegisterState(QLU_REGTYPE_TEMP, uKey - uIndexedPreds, eGiven);
    }
}

void UniformityAnalysis::Propagate()
{
    while (!asWorkList.empty()) {
        WORK_ITEM sItem = asWorkList.back();
        asWorkList.pop_back();
        QLU_ASSERT(psState,
                   sItem.uType == QLU_REGTYPE_TEMP || sItem.uType == QLU_REGTYPE_PREDICATE);
        uint32_t eState = RegisterState(sItem.uType, sItem.uNumber);
        QLU_ASSERT(psState,
                   eState >= REGISTER_STATE_LOOP_UNIFORM && eState <= REGISTER_STATE_DIVERGENT);
        if (PropagatedByIndex(sItem.uType, sItem.uNumber)) {
            PropagateIndexedUses(UseKey(sItem.uType, sItem.uNumber), eState);
            continue;
        }
        USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, sItem.uType, sItem.uNumber);
        if (psChain != nullptr)
            PropagateRegisterState(psChain, eState, false);
    }
}

/* ---- Phase 4: results ---- */

void UniformityAnalysis::RecordResults()
{
    /* Callers come after their callees in the list: walk it backwards, so that a call from a
     * non-uniform block reaches the functions that function calls. */
    for (FUNC *psFunc = psState->psFnListTail; psFunc != nullptr; psFunc = psFunc->psPrevFunc) {
        bool bDivergentCall = false;
        for (INST *psCall = psFunc->psCallSiteHead; psCall != nullptr;
             psCall = psCall->u.psCall->psNextCallSite)
            if (psCall->psBlock != nullptr && psCall->psBlock->bUniformPred == 0)
                bDivergentCall = true;
        if (bDivergentCall)
            for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
                psFunc->sCfg.apsAllBlocks[uIdx]->bUniformPred = 0;
    }
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
        VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp);
        if (psVReg == nullptr)
            continue;
        /* Marked uniform with a valid slot, then reset unless uniform: both flags follow the
         * state, set from the record already found. */
        bool bUniform = RegisterState(QLU_REGTYPE_TEMP, uTemp) == REGISTER_STATE_UNIFORM;
        ARG sTemp = {QLU_REGTYPE_TEMP, uTemp, psVReg, 0};
        psVReg->bUniform = bUniform ? 1 : 0;
        SetArgRegisterSlotValid(&sTemp, bUniform);
    }
}

/* ---- Phase 5: rewrites ---- */

/* The nearest dominator run by all instances or none; the main program's entry when the
 * function's own entry is not. */
CODEBLOCK *UniformityAnalysis::UniformDominator(CODEBLOCK *psBlock)
{
    for (CODEBLOCK *psWalk = psBlock; psWalk != nullptr; psWalk = psWalk->sDom.psParent)
        if (psWalk->bUniformPred != 0)
            return psWalk;
    return psState->psMainFirstFragment->sCfg.psEntry;
}

/* Whether every register the instruction reads is defined where psTarget can read it. */
bool UniformityAnalysis::SourcesAvailableAt(INST *psInst, CODEBLOCK *psTarget)
{
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (psArg->uType != QLU_REGTYPE_TEMP && psArg->uType != QLU_REGTYPE_PREDICATE)
            continue;
        INST *psDef = GetArgUniqueDefInst(psState, psArg);
        /* Inputs and fixed registers are defined on entry. */
        if (psDef == nullptr)
            continue;
        if (psDef->psBlock == nullptr || psDef->psBlock->psOwner != psTarget->psOwner ||
            psDef->psBlock == psTarget || !Dominates(psState, psDef->psBlock, psTarget))
            return false;
    }
    return true;
}

void UniformityAnalysis::LiftGradientIterations(INST *psGradient, LIFTED_INSTS *psLifted)
{
    uint32_t uFirst, uCount;
    GetGradientSourceRange(psState, psGradient, &uFirst, &uCount);
    QLU_ASSERT(psState, uCount <= MAX_LIFTED_GRADIENT_SOURCES);
    std::vector<INST *> apsToLift;
    for (uint32_t uSrc = uFirst; uSrc < uFirst + uCount; uSrc++) {
        const ARG *psSrc = &psGradient->asArg[uSrc];
        INST *psIter = nullptr;
        if (psSrc->uType == QLU_REGTYPE_TEMP &&
            (psSrc->uNumber >= uIndexedTemps || sIterationResults.Get(psSrc->uNumber) != 0)) {
            /*
             * The chain's definition record, when there is one, is a definition the chain
             * holds: when it names an instruction other than an iteration, the only
             * definition (if there is just one) is no iteration, and the chain, which may hold
             * every use of a widely read value, need not be walked to find that out.
             */
            INST *psDef = GetArgDefInst(psState, psSrc, nullptr);
            if (psDef == nullptr || IsIteration(psDef))
                psIter = GetArgUniqueDefInst(psState, psSrc);
        }
        if (psIter == nullptr || !IsIteration(psIter))
            break;
        if (psIter->asArg[FITERATION_WCOEFF_ARG_START].uType != QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        QLU_ASSERT(psState, psIter->uDestCount == 1);
        uint32_t uPred;
        bool bNegate;
        GetInstPredicate(psIter, &uPred, &bNegate);
        if ((uPred != QLU_UNDEF && psIter->apsOldDest[0] != nullptr) ||
            psIter->psBlock->bUniformPred != 0)
            continue;
        if (std::find(apsToLift.begin(), apsToLift.end(), psIter) == apsToLift.end())
            apsToLift.push_back(psIter);
    }
    for (INST *psIter : apsToLift) {
        CODEBLOCK *psTarget = UniformDominator(psIter->psBlock);
        if (!SourcesAvailableAt(psIter, psTarget))
            continue;
        ClearInstPredicate(psState, psIter);
        INST **ppsEqual = FindInstKind(psState, psLifted, psIter, false);
        if (ppsEqual == nullptr) {
            RemoveInstFromBlock(psState, psIter->psBlock, psIter);
            AppendInst(psState, psTarget, psIter);
            AddInstKind(psLifted, psIter);
            continue;
        }
        INST *psEarlier = *ppsEqual;
        QLU_ASSERT(psState, psEarlier != psIter);
        CODEBLOCK *psCommon = NearestCommonDominator(psState, psEarlier->psBlock, psTarget, false);
        QLU_ASSERT(psState, psCommon != nullptr && psCommon->bUniformPred != 0);
        if (psCommon != psEarlier->psBlock) {
            RemoveInstFromBlock(psState, psEarlier->psBlock, psEarlier);
            AppendInst(psState, psCommon, psEarlier);
        }
        ReplaceAllUsesOfTemp(psState, &psIter->asDest[0], &psEarlier->asDest[0]);
        RemoveAndFreeInst(psState, psIter);
    }
}

void UniformityAnalysis::LiftISPRead(INST *psRead)
{
    QLU_ASSERT(psState, psRead->uDestCount == 1);
    CODEBLOCK *psTarget = UniformDominator(psRead->psBlock);
    if (!SourcesAvailableAt(psRead, psTarget))
        return;
    if (psRead->apsOldDest[0] != nullptr) {
        ARG sRead = MakeNewTempArg(psState);
        INST *psMove = AllocInst(psState, psRead);
        SetOpcode(psState, psMove, IMOV);
        InsertInstAfter(psState, psRead->psBlock, psMove, psRead);
        MoveDestWithOldDest(psState, psMove, 0, psRead, 0);
        CopyInstPredicate(psState, psMove, psRead);
        SetSrcFromArg(psState, psMove, 0, &sRead);
        SetDestFromArg(psState, psRead, 0, &sRead);
    }
    ClearInstPredicate(psState, psRead);
    RemoveInstFromBlock(psState, psRead->psBlock, psRead);
    AppendInst(psState, psTarget, psRead);
}

/* A level of detail that differs between instances travels as per-instance sample data. */
bool UniformityAnalysis::MoveLodToSampleData(INST *psSmp)
{
    if (psSmp->asArg[SMP_LOD_ARGINDEX].uType == QLU_REGTYPE_UNUSEDSOURCE ||
        ArgUniform(&psSmp->asArg[SMP_LOD_ARGINDEX]))
        return false;
    SMP_PARAMS *psParams = psSmp->u.psSmp;
    uint32_t uLodArg = GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_LOD);
    QLU_ASSERT(psState, psParams->uDataSize < SMP_MAX_DATA_ARGS && uLodArg <= psParams->uDataSize);
    for (uint32_t uArg = psParams->uDataSize; uArg > uLodArg; uArg--)
        MoveSrc(psState, psSmp, SMP_DATA_ARG_START + uArg, psSmp, SMP_DATA_ARG_START + uArg - 1);
    MoveSrc(psState, psSmp, SMP_DATA_ARG_START + uLodArg, psSmp, SMP_LOD_ARGINDEX);
    psParams->uDataSize++;
    SetSrcUnused(psState, psSmp, SMP_LOD_ARGINDEX);
    return true;
}

/* A new uniform temporary written by the instruction, copied into its old destination. */
void WriteUniformTempThenCopy(COMPILER_STATE *psState, INST *psInst)
{
    ARG sUniform = MakeNewUniformTempArg(psState);
    INST *psMove = AllocInst(psState, psInst);
    SetOpcode(psState, psMove, IMOV);
    InsertInstAfter(psState, psInst->psBlock, psMove, psInst);
    MoveDestWithOldDest(psState, psMove, 0, psInst, 0);
    CopyInstPredicate(psState, psMove, psInst);
    SetSrcFromArg(psState, psMove, 0, &sUniform);
    SetDestFromArg(psState, psInst, 0, &sUniform);
}

void UniformityAnalysis::RunOncePerInstance(INST *psInst)
{
    bool bPack = psInst->eOpcode == IPROGPACK;
    QLU_ASSERT(psState, !bPack || (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0);
    PER_INSTANCE_LOOP sLoop;
    CreatePerInstanceLoop(psState, psInst, &sLoop);
    uint32_t uOperand = bPack ? 0 : 1;
    ARG sUniform = MakeNewUniformTempArg(psState);
    ARG sOperand = psInst->asArg[uOperand];
    INST *psCopy = AllocInst(psState, psInst);
    SetOpcode(psState, psCopy, IMOVUNIFORM);
    SetDestFromArg(psState, psCopy, 0, &sUniform);
    SetSrcFromArg(psState, psCopy, 0, &sOperand);
    InsertInstBefore(psState, sLoop.psBody, psCopy, psInst);
    SetSrcFromArg(psState, psInst, uOperand, &sUniform);
    if (!bPack)
        return;
    /* Each result goes round the loop: undefined before the first round, taken from the body in
     * the round it ran, kept from the header in the others. */
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        ARG sResult = psInst->asDest[uDest];
        if (sResult.uType != QLU_REGTYPE_TEMP)
            continue;
        ARG sUndefined = MakeNewTempArg(psState), sRound = MakeNewTempArg(psState);
        ARG sWritten = MakeNewTempArg(psState);
        EmitInst0Src(psState, sLoop.psPreLoop, psInst, NULL, IUNINIT, &sUndefined);
        SetDestFromArg(psState, psInst, uDest, &sWritten);
        INST *psCarried = InsertPhiInst(psState, sLoop.psHeader, psInst, &sRound);
        SetArgumentCount(psState, psCarried, 2);
        SetPhiSourceForEdge(psState, psCarried, sLoop.psPreLoop, 0, &sUndefined);
        SetPhiSourceForEdge(psState, psCarried, sLoop.psLatch, 0, &sResult);
        INST *psMerged = InsertPhiInst(psState, sLoop.psLatch, psInst, &sResult);
        SetArgumentCount(psState, psMerged, 2);
        SetPhiSourceForEdge(psState, psMerged, sLoop.psHeader, 1, &sRound);
        SetPhiSourceForEdge(psState, psMerged, sLoop.psBody, 0, &sWritten);
    }
}

/* A hinted branch on a uniform condition: a leaning hint has nothing left to say, and one that
 * names the side a uniform condition takes makes the branch go there always. Whether the block
 * lost a successor. */
bool UniformityAnalysis::ApplyUniformBranchHint(CODEBLOCK *psBlock)
{
    if (psBlock->eType != CBTYPE_COND || !ArgUniform(&psBlock->u.sCond.sPredSrc))
        return false;
    switch (psBlock->u.sCond.uBranchHint) {
    case BRANCH_HINT_FIRST:
    case BRANCH_HINT_SECOND:
        psBlock->u.sCond.uBranchHint = BRANCH_HINT_NONE;
        return false;
    case BRANCH_HINT_UNIFORM_FIRST:
        ReduceToUnconditional(psState, psBlock, 0, nullptr);
        return true;
    case BRANCH_HINT_UNIFORM_SECOND:
        ReduceToUnconditional(psState, psBlock, 1, nullptr);
        return true;
    default:
        return false;
    }
}

void UniformityAnalysis::Rewrite()
{
    /* Gradients of values every instance shares are zero. */
    std::vector<INST *> apsGradients = GradientInsts(psState);
    for (size_t uIdx = 0; uIdx < apsGradients.size(); uIdx++) {
        PrefetchGradientAhead(apsGradients, uIdx);
        INST *&psInst = apsGradients[uIdx];
        uint32_t uFirst, uCount;
        GetGradientSourceRange(psState, psInst, &uFirst, &uCount);
        bool bUniform = true;
        for (uint32_t uSrc = uFirst; uSrc < uFirst + uCount; uSrc++)
            bUniform = bUniform && ArgUniform(&psInst->asArg[uSrc]);
        if (!bUniform)
            continue;
        if (psInst->eOpcode == ISMP || psInst->eOpcode == ISMPBIAS) {
            ModifyOpcode(psState, psInst, ISMPREPLACE);
            SetSrc(psState, psInst, SMP_LOD_ARGINDEX, QLU_REGTYPE_IMMEDIATE, 0);
        } else if (psInst->eOpcode >= IQUADXOR1) {
            ARG sSrc = psInst->asArg[0];
            SetOpcode(psState, psInst, IMOV);
            SetSrcFromArg(psState, psInst, 0, &sSrc);
        } else {
            BecomeMoveOfImmediate(psState, psInst, 0);
        }
        psInst = nullptr;
    }

    for (INST *psInst : InstsWithOpcode(psState, ISHADERGROUP))
        if (ArgUniform(&psInst->asArg[0])) {
            ReplaceShaderGroupByMove(psState, psInst);
            /* The truth a select computes for the move is as uniform as the value voted on. */
            if (psInst->asArg[0].uType == QLU_REGTYPE_TEMP)
                SetArgUniform(&psInst->asArg[0]);
        }

    bool bSettled = false;
    for (CODEBLOCK *psBranch : apsHintedBranches)
        bSettled |= ApplyUniformBranchHint(psBranch);
    if (bSettled) {
        ProcessUnusedDestWorkList(psState);
        /* A branch made unconditional no longer reads its condition, and what only the
         * condition read has gone with it, gradients too: the lifting below takes the
         * gradients that are left. Those folded above have left the gradient opcodes, and the
         * others keep their order in their opcodes' lists. */
        apsGradients = GradientInsts(psState);
    }

    bool bChanged = false;
    for (INST *psInst : InstsWithOpcode(psState, ISELECT_FIRST_VALID))
        if (ArgUniform(&psInst->asArg[0])) {
            ARG sSrc = psInst->asArg[0];
            SetOpcode(psState, psInst, IMOV);
            SetSrcFromArg(psState, psInst, 0, &sSrc);
            bChanged = true;
        }

    for (uint32_t eOpcode : {(uint32_t)IFITERATION, (uint32_t)IFITERATIONP})
        for (INST *psIter : InstsWithOpcode(psState, eOpcode)) {
            const ARG *psW = &psIter->asArg[FITERATION_WCOEFF_ARG_START];
            QLU_ASSERT(psState, eOpcode != IFITERATIONP || psW->uType != QLU_REGTYPE_NOINDEX);
            /* The unit reads its coefficient set by one index for the whole task, so a set
             * chosen per instance is read by indexed loads and evaluated by arithmetic, as a
             * per-instance W is. An index the same only within a loop round is expanded too:
             * it is not marked uniform, and the unit reads the index from a slot, which holds
             * uniform registers only. */
            const ARG *psIndex = &psIter->asArg[FITERATION_INDEX_ARG];
            if (DiffersBetweenInstances(psW) || DiffersBetweenInstances(psIndex) ||
                (psIndex->uType == QLU_REGTYPE_TEMP && !ArgUniform(psIndex))) {
                ExpandIterationToPlaneEquation(psState, psIter, false);
                bChanged = true;
            }
        }

    for (uint32_t eOpcode : {(uint32_t)ISMPBIAS, (uint32_t)ISMPREPLACE})
        for (INST *psSmp : InstsWithOpcode(psState, eOpcode))
            MoveLodToSampleData(psSmp);

    LIFTED_INSTS sLifted = {};
    for (size_t uIdx = 0; uIdx < apsGradients.size(); uIdx++) {
        PrefetchGradientAhead(apsGradients, uIdx);
        INST *psInst = apsGradients[uIdx];
        if (psInst != nullptr && psInst->psBlock != nullptr && psInst->psBlock->bUniformPred == 0)
            LiftGradientIterations(psInst, &sLifted);
    }

    for (uint32_t eOpcode : {(uint32_t)IISP_READ_STENCIL, (uint32_t)IISP_READ_DEPTH})
        for (INST *psRead : InstsWithOpcode(psState, eOpcode))
            if (psRead->psBlock->bUniformPred == 0)
                LiftISPRead(psRead);

    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY)
        for (INST *psEmit : InstsWithOpcode(psState, IEMIT)) {
            uint32_t eOperation = psEmit->u.psEmit->eOperation;
            QLU_ASSERT(psState, eOperation == EMIT_OPERATION_EMIT ||
                                    eOperation == EMIT_OPERATION_EMIT_THEN_CUT ||
                                    eOperation == EMIT_OPERATION_CUT);
            if (psEmit->psBlock->bUniformPred == 0)
                psState->uFlags |= QLU_FLAGS_NONUNIFORM_EMIT;
        }

    /* Vertex-output writes at a per-instance offset and program packs of a per-instance value
     * run once for each instance in turn, each round with the one instance's value. */
    std::vector<INST *> apsPerInstance;
    for (INST *psWrite : InstsWithOpcode(psState, IUVSW_WRITE))
        if (!ArgUniform(&psWrite->asArg[1]))
            apsPerInstance.push_back(psWrite);
    for (INST *psPack : InstsWithOpcode(psState, IPROGPACK))
        if (!ArgUniform(&psPack->asArg[0]))
            apsPerInstance.push_back(psPack);
    for (INST *psInst : apsPerInstance)
        RunOncePerInstance(psInst);
    if (!apsPerInstance.empty())
        for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
            UpdateDominators(psState, &psFunc->sCfg);

    if (bChanged && psState->uOptimisationLevel != 0) {
        EliminateCommonSubexpressions(psState);
        SimplifyArithmetic(psState);
    }

    for (uint32_t eOpcode : {(uint32_t)IFITERATION, (uint32_t)IFITERATIONP})
        for (INST *psIter : InstsWithOpcode(psState, eOpcode)) {
            ARG sW = psIter->asArg[FITERATION_WCOEFF_ARG_START];
            if (sW.uType == QLU_REGTYPE_UNUSEDSOURCE ||
                (sW.uType == QLU_REGTYPE_TEMP && ArgUniform(&sW)))
                continue;
            ARG sUniform = MakeNewUniformTempArg(psState);
            INST *psCopy = AllocInst(psState, psIter);
            SetOpcode(psState, psCopy, IMOVUNIFORM);
            SetDestFromArg(psState, psCopy, 0, &sUniform);
            SetSrcFromArg(psState, psCopy, 0, &sW);
            InsertInstBefore(psState, psIter->psBlock, psCopy, psIter);
            SetSrcFromArg(psState, psIter, FITERATION_WCOEFF_ARG_START, &sUniform);
        }

    for (uint32_t eOpcode :
         {(uint32_t)ISELECT_FIRST_VALID, (uint32_t)IBROADCAST, (uint32_t)IBROADCAST_SAFE})
        for (INST *psInst : InstsWithOpcode(psState, eOpcode))
            if (psInst->asDest[0].uType != QLU_REGTYPE_TEMP || !ArgUniform(&psInst->asDest[0]))
                WriteUniformTempThenCopy(psState, psInst);
}

void UniformityAnalysis::RemoveLoopExitCopies()
{
    for (INST *psEta : InstsWithOpcode(psState, IETA)) {
        QLU_ASSERT(psState, psEta->uDestCount == 1 && GetArgumentCount(psEta) == 1);
        ARG sDest = psEta->asDest[0], sSrc = psEta->asArg[0];
        if ((sDest.uType == QLU_REGTYPE_REGARRAY && sSrc.uType == QLU_REGTYPE_TEMP) ||
            !CanTakeRegisterGroupPlace(psState, &sDest, &sSrc)) {
            /* The simplification this analysis runs may have let the copy write an array element
             * directly (a move out of it renamed into it), or both sides may hold places in
             * register groups: the copy stays, as a plain move. */
            INST *psCopy = CreateMoveTakingDest(psState, &sSrc, psEta);
            InsertInstBefore(psState, psEta->psBlock, psCopy, psEta);
            RemoveAndFreeInst(psState, psEta);
            continue;
        }
        QLU_ASSERT(psState,
                   sDest.uType == QLU_REGTYPE_TEMP || sDest.uType == QLU_REGTYPE_PREDICATE);
        ReplaceAllUsesOfRegister(psState, &sDest, &sSrc, nullptr, nullptr);
        RemoveAndFreeInst(psState, psEta);
    }
    CleanupAllCFGs(psState);
}

} // namespace
namespace {
void UniformityAnalysis::Run()
{
    IndexUses();
    IndexFoundUses();
    AddLoopExitCopies();
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
        if (psFunc->sCfg.bDominatorsChanged)
            UpdateDominators(psState, &psFunc->sCfg);
    SetInitialStates();
    Propagate();
    RecordResults();
    Rewrite();
    RemoveLoopExitCopies();
}

} // namespace

void AnalyseUniformity(COMPILER_STATE *psState)
{
    UniformityAnalysis sAnalysis(psState);
    sAnalysis.Run();
}
