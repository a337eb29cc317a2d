/*
 * Bit-level dead-code elimination. Dead-code elimination works in bytes; the
 * masks, shifts and packs that front ends emit around narrow values often
 * compute bits nobody reads. A backward dataflow over the SSA definitions
 * finds, for every temporary, the bits that can reach a result: each
 * untracked instruction needs the bytes it reads, and each tracked one
 * narrows what it needs of its sources by the bits of its result that are
 * live. Masks only grow, so each definition is revisited at most once per bit
 * gained. The masks then decide which ANDs, ORs, shifts, half packs and
 * element moves reduce to moves, and which pairs of opposite shifts merge.
 */
#include "opt/bitdce.h"

#include <stddef.h>

#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "data/prefetch.h"
#include "data/smallcontainers.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/bitsimp.h"
#include "opt/liveset.h"
#include "opt/moveelim.h"
#include "opt/pass_services.h"
#include "opt/simplifiers.h"
#include "pool.h"
#include "usedef.h"

namespace {

const uint32_t ALL_BITS = 0xFFFFFFFFu;

/* The low n bits (n up to 32). */
uint32_t LowBits(uint32_t uCount)
{
    return uCount >= 32 ? ALL_BITS : (1u << uCount) - 1;
}

uint32_t ShiftLeft(uint32_t uValue, uint32_t uCount)
{
    return uCount >= 32 ? 0 : uValue << uCount;
}

uint32_t ShiftRight(uint32_t uValue, uint32_t uCount)
{
    return uCount >= 32 ? 0 : uValue >> uCount;
}

/* Bits 0 up to the highest bit of the mask: what the low bits of a sum or product read. */
uint32_t BitsUpToHighest(uint32_t uBits)
{
    if (uBits == 0)
        return 0;
    uint32_t uHighest = 31 - (uint32_t)__builtin_clz(uBits);
    return LowBits(uHighest + 1);
}

/* The full bytes that hold any bit of the mask. */
uint32_t BitsToByteBits(uint32_t uBits)
{
    uint32_t uBytes = 0;
    for (uint32_t uByte = 0; uByte < 4; uByte++) {
        if ((uBits & (0xFFu << (8 * uByte))) != 0)
            uBytes |= 1u << uByte;
    }
    return uBytes;
}

/* The bits of the destination an element move takes from its source 0. */
uint32_t ElemMovBitMask(const INST *psInst)
{
    const ELEMMOV_PARAMS *psElemMov = psInst->u.psElemMov;
    uint32_t uSize = psElemMov->uElemSizeInBytes;
    uint32_t uMask = uSize < 4 ? LowBits(8 * uSize) : ALL_BITS;
    return ShiftLeft(uMask, 8 * psElemMov->uElemStartInBytes);
}

bool GetConstantCount(COMPILER_STATE *psState, const INST *psInst, uint32_t *puCount)
{
    uint32_t uValue;
    if (!IsImmediateSrc(psState, &psInst->asArg[1], &uValue))
        return false;
    *puCount = uValue % 32;
    return true;
}

/* The bits a tracked instruction needs from source uSrc when uLive bits of its result are live. */
uint32_t TrackedSourceBits(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, uint32_t uLive)
{
    switch (psInst->eOpcode) {
    case IELEMMOV: {
        QLU_ASSERT(psState, uSrc <= 1);
        uint32_t uMask = ElemMovBitMask(psInst);
        return uSrc == 0 ? (uLive & uMask) : (uLive & ~uMask);
    }
    case IPCKF16F32:
        QLU_ASSERT(psState, uSrc <= 1);
        if (uSrc == 1)
            return ALL_BITS;
        return ChanMaskToByteMask(BitsToByteBits(uLive) & ~GetPCKF16F32DestMask(psState, psInst));
    case ISHL:
    case ISHR:
    case IASR: {
        uint32_t uCount;
        if (uSrc == 1 || !GetConstantCount(psState, psInst, &uCount))
            return ALL_BITS;
        if (psInst->eOpcode == ISHL)
            return uLive >> uCount;
        uint32_t uBits = uLive << uCount;
        /* The top bits of an arithmetic shift are copies of the sign. */
        if (psInst->eOpcode == IASR && (uLive & ~ShiftRight(ALL_BITS, uCount)) != 0)
            uBits |= 0x80000000u;
        return uBits;
    }
    case IAND: {
        uint32_t uConst;
        if (IsImmediateSrc(psState, &psInst->asArg[1 - uSrc], &uConst))
            return uLive & uConst;
        return uLive;
    }
    case IPHI:
    case IXOR:
    case IOR:
        return uLive;
    case IMOVC:
    case IMOVC_I8:
    case IMOVC_U8:
    case IMOVC_I32:
    case IMOVC_U32:
    case IMOVC_I16:
    case IMOVC_U16:
        if (uSrc == 0 || uSrc == 1)
            return ALL_BITS;
        QLU_ASSERT(psState, uSrc == MOVC_IFRESULT_ARGINDEX || uSrc == MOVC_ELSERESULT_ARGINDEX);
        return uLive;
    case IUADD32:
    case IUMUL32:
    case IIADD32:
    case IIMUL32:
        return BitsUpToHighest(uLive);
    default:
        QLU_ASSERT(psState, !"a tracked opcode without a transfer rule");
        return ALL_BITS;
    }
}

void AddArgLiveBits(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState, const ARG *psArg,
                    uint32_t uBits)
{
    if (psArg->uType == QLU_REGTYPE_TEMP && uBits != 0)
        AddLiveBits(psState, psBitDCEState, psArg->uNumber, uBits);
}

uint32_t GetTempLiveBits(BITDCE_STATE *psBitDCEState, uint32_t uTemp)
{
    return psBitDCEState->sLiveBits.Get(uTemp);
}

void SeedOutputFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *pvBitDCEState)
{
    if (psFixedReg->uVRegType != QLU_REGTYPE_TEMP ||
        psFixedReg->eLocation != FIXED_REG_LOCATION_OUTPUT)
        return;
    BITDCE_STATE *psBitDCEState = (BITDCE_STATE *)pvBitDCEState;
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        uint32_t uChans = UseDefGetLiveChanMask(psState, &psFixedReg->asVRegUseDef[uReg]);
        if (uChans != 0)
            AddLiveBits(psState, psBitDCEState, psFixedReg->auVRegNum[uReg],
                        ChanMaskToByteMask(uChans));
    }
}

/* A tracked instruction is reached only through the live bits of a temporary it defines; one
 * that writes anything else (a register-array element, an output) is read in ways no mask
 * records, so it needs all of its sources. */
bool WritesUntrackedDest(const INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        uint32_t eType = psInst->asDest[uDest].uType;
        if (eType != QLU_REGTYPE_TEMP && eType != QLU_REGTYPE_UNUSEDDEST)
            return true;
    }
    return false;
}

/* A list walk learns the next instruction only from the current one; asking for the next one's
 * head while the current one is handled lets the two loads overlap instead of following. */
__attribute__((always_inline)) inline void PrefetchNextInList(const OPCODE_INST_ITERATOR *psIter)
{
    if (psIter->sIter.psNextEntry != NULL)
        PrefetchLines(InstOfOpcodeLink(psIter->sIter.psNextEntry), offsetof(INST, abDestLive));
}

/*
 * The instructions of the rewritten ANDs, ORs and shifts, in list order as the seeding walk
 * found them. Until the rewrite, nothing changes an opcode; the rewrite of one opcode's list
 * turns instructions into moves and masks, which only leave lists still to come, except an
 * ISHL that takes its definition's ISHR: it joins the end of the ISHR list, and is noted here
 * in the order it joined. So each list, when its turn comes, is the one taken here less the
 * instructions whose opcode changed since, followed by those that joined it, and need not be
 * walked again through instructions out of the caches. The packs and element moves are few;
 * the simplifier that rewrites packs may change anything, so their lists are walked afresh.
 */
struct REWRITE_LISTS {
    std::vector<INST *> apsAnd, apsOr, apsShl, apsShr;
    std::vector<INST *> apsBecameShr;

    std::vector<INST *> *Taken(uint32_t eOpcode)
    {
        switch (eOpcode) {
        case IAND:
            return &apsAnd;
        case IOR:
            return &apsOr;
        case ISHL:
            return &apsShl;
        case ISHR:
            return &apsShr;
        default:
            return NULL;
        }
    }
};

/*
 * One walk over the tracked opcodes' lists maps, in SSA form (where each temporary has one
 * definition), every temporary a tracked instruction defines to it, notes the tracked
 * instructions that are seeds all the same, in list order, and takes the lists the rewrite
 * will walk. Every instruction is then seeded in the order of the opcodes and their lists, as
 * if each list were walked once, without reading a tracked instruction a second time.
 */
void SeedUntrackedInsts(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState,
                        REWRITE_LISTS *psLists)
{
    bool bMapDefs = (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0;
    std::vector<INST *> apsTrackedSeeds;
    for (uint32_t eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++) {
        if (!IsBitDCETrackedOpcode(eOpcode))
            continue;
        std::vector<INST *> *papsTaken = psLists->Taken(eOpcode);
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            PrefetchNextInList(&sIter);
            INST *psInst = OpcodeInstIterator_Current(&sIter);
            if (papsTaken != NULL)
                papsTaken->push_back(psInst);
            if (WritesUntrackedDest(psInst))
                apsTrackedSeeds.push_back(psInst);
            for (uint32_t uDest = 0; bMapDefs && uDest < psInst->uDestCount; uDest++) {
                if (psInst->asDest[uDest].uType == QLU_REGTYPE_TEMP)
                    psBitDCEState->sTrackedDefs.Set(psInst->asDest[uDest].uNumber, psInst);
            }
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
    psBitDCEState->bDefsMapped = bMapDefs;

    size_t uNextTrackedSeed = 0;
    for (uint32_t eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++) {
        if (IsBitDCETrackedOpcode(eOpcode)) {
            for (; uNextTrackedSeed < apsTrackedSeeds.size() &&
                   apsTrackedSeeds[uNextTrackedSeed]->eOpcode == eOpcode;
                 uNextTrackedSeed++)
                TransferLiveBits(psState, psBitDCEState, apsTrackedSeeds[uNextTrackedSeed],
                                 ALL_BITS);
            continue;
        }
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            PrefetchNextInList(&sIter);
            TransferLiveBits(psState, psBitDCEState, OpcodeInstIterator_Current(&sIter), ALL_BITS);
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
}

/* The live bits of the instruction's one result; all bits when it has several. A destination
 * left unused (the carry of an addition nobody reads) does not count. */
uint32_t ResultLiveBits(BITDCE_STATE *psBitDCEState, const INST *psInst)
{
    if (psInst->uDestCount == 0 || psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return ALL_BITS;
    for (uint32_t uDest = 1; uDest < psInst->uDestCount; uDest++) {
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            return ALL_BITS;
    }
    return GetTempLiveBits(psBitDCEState, psInst->asDest[0].uNumber);
}

void Propagate(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState)
{
    while (psBitDCEState->psWorkListHead != NULL) {
        BITDCE_WORK_ITEM *psItem = psBitDCEState->psWorkListHead;
        psBitDCEState->psWorkListHead = psItem->psNext;
        if (psBitDCEState->psWorkListHead == NULL)
            psBitDCEState->psWorkListTail = NULL;
        else
            psBitDCEState->psWorkListHead->psPrev = NULL;
        INST *psInst = psItem->psInst;
        PoolFree(psState, (void **)&psItem, sizeof(*psItem));
        QLU_ASSERT(psState, psInst != NULL && GetBit(psInst->auFlag, INST_LOCAL0));
        SetBit(psInst->auFlag, INST_LOCAL0, false);
        TransferLiveBits(psState, psBitDCEState, psInst, ResultLiveBits(psBitDCEState, psInst));
    }
}

/*
 * The rewritten moves, in the order of the rewrites, each marked as the arithmetic work list
 * marks its entries. Nothing the rewrite does frees a queued move (a packing it simplifies may
 * free only itself). A move whose result has no live bit is noted with its destination (the
 * number, and the chain the sweep starts from); once the move may have been freed, the small
 * set of deleted destinations tells whether it was, without the chains out of the caches.
 */
struct DEAD_MOVE {
    INST *psInst;
    USEDEF_CHAIN *psChain;
    uint32_t uTemp;
};
struct QUEUED_MOVES {
    BITDCE_STATE *psBitDCEState;
    /* Whether dead moves may be deleted where they stand rather than eliminated. */
    bool bSweepDead;
    std::vector<INST *> apsMoves;
    /* For each move, its destination when it is dead; QLU_UNDEF when live. */
    std::vector<uint32_t> auDeadTemps;
    std::vector<DEAD_MOVE> asDead;
};

/* Whether no bit of the instruction's results can reach a result. */
bool ResultsDead(BITDCE_STATE *psBitDCEState, const INST *psInst)
{
    if (psInst->uDestCount == 0)
        return false;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        if (psDest->uType != QLU_REGTYPE_TEMP ||
            GetTempLiveBits(psBitDCEState, psDest->uNumber) != 0)
            return false;
    }
    return true;
}

void QueueMove(COMPILER_STATE *psState, QUEUED_MOVES *psQueue, INST *psInst)
{
    if (!MarkForArithSimp(psState, psInst))
        return;
    /* Every rewrite leaves one result; the sweep relies on it to know a queued move by its chain.
     */
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    psQueue->apsMoves.push_back(psInst);
    bool bDead = psQueue->bSweepDead && ResultsDead(psQueue->psBitDCEState, psInst);
    uint32_t uTemp = bDead ? psInst->asDest[0].uNumber : QLU_UNDEF;
    psQueue->auDeadTemps.push_back(uTemp);
    if (bDead)
        psQueue->asDead.push_back({psInst, psInst->asDestUseDef[0].psUseDefChain, uTemp});
}

/* The instruction defining the register of psChain when nothing reads any of its results, no
 * bit of them is live, and deleting it is all its elimination would do: it stands in a block,
 * unpredicated, with no effect beyond its results and no debugging record of them. */
INST *UnreadDeadDef(BITDCE_STATE *psBitDCEState, const USEDEF_CHAIN *psChain)
{
    const USEDEF *psDef = psChain->psDef;
    if (psChain->eRegType != QLU_REGTYPE_TEMP || psDef == NULL || psDef->eType != DEF_TYPE_INST ||
        psChain->uUseDefCount != 1)
        return NULL;
    INST *psInst = psDef->u.psInst;
    if (psInst->psBlock == NULL || psInst->eOpcode == IPHI ||
        psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY || !ResultsDead(psBitDCEState, psInst) ||
        InstHasSideEffects(psInst) || InstKeepsUnusedDests(psInst) || InstHasDestDbgData(psInst))
        return NULL;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_TEMP)
            continue;
        const USEDEF_CHAIN *psDestChain = psInst->asDestUseDef[uDest].psUseDefChain;
        if (psInst->apsOldDest[uDest] != NULL || psDestChain == NULL ||
            psDestChain->uUseDefCount != 1)
            return NULL;
    }
    return psInst;
}

/*
 * Most dead moves are read only by other dead instructions: eliminating each would carry its
 * source into its readers, fold them one by one, and only then find them unread. Deleting a dead
 * move nothing reads, and then each definition that leaves unread, ends in the same program.
 * The moves that stay (read by something that needs none of their bits) keep their turn.
 */
/*
 * Each dead move the sweep takes up leads, chain by chain, to the instructions it deletes, and
 * each step waits for the one before. The moves to come are known: the sweep asks for a move's
 * chain and first lines some turns ahead, for its operand records and the chain of its first
 * source nearer (read from the move asked for before), and for that source's definition next, so
 * that the loads overlap. A move already deleted is not read.
 */
__attribute__((always_inline)) inline void PrefetchSweepAhead(const std::vector<DEAD_MOVE> &asDead,
                                                              const std::vector<uint8_t> &abDeleted,
                                                              size_t uAt)
{
    const size_t INST_AHEAD = 12, RECORDS_AHEAD = 6, CHAIN_AHEAD = 3, DEF_AHEAD = 1;
    if (uAt + INST_AHEAD < asDead.size()) {
        PrefetchLines(asDead[uAt + INST_AHEAD].psInst, offsetof(INST, abDestLive));
        PrefetchLines(asDead[uAt + INST_AHEAD].psChain, sizeof(USEDEF_CHAIN));
    }
    if (uAt + RECORDS_AHEAD < asDead.size() && !abDeleted[asDead[uAt + RECORDS_AHEAD].uTemp]) {
        const INST *psInst = asDead[uAt + RECORDS_AHEAD].psInst;
        PrefetchLines(psInst->asDest, sizeof(ARG));
        PrefetchLines(psInst->asArg, sizeof(ARG));
        PrefetchLines(psInst->asArgUseDef, sizeof(USEDEF));
    }
    if (uAt + CHAIN_AHEAD < asDead.size() && !abDeleted[asDead[uAt + CHAIN_AHEAD].uTemp]) {
        const INST *psInst = asDead[uAt + CHAIN_AHEAD].psInst;
        if (psInst->uArgumentCount > 0)
            PrefetchLines(psInst->asArgUseDef[0].psUseDefChain, sizeof(USEDEF_CHAIN));
    }
    if (uAt + DEF_AHEAD < asDead.size() && !abDeleted[asDead[uAt + DEF_AHEAD].uTemp]) {
        const INST *psInst = asDead[uAt + DEF_AHEAD].psInst;
        const USEDEF_CHAIN *psSrcChain =
            psInst->uArgumentCount > 0 ? psInst->asArgUseDef[0].psUseDefChain : NULL;
        if (psSrcChain != NULL && psSrcChain->psDef != NULL &&
            psSrcChain->psDef->eType == DEF_TYPE_INST)
            PrefetchLines(psSrcChain->psDef->u.psInst, offsetof(INST, abDestLive));
    }
}

void DeleteUnreadDeadMoves(COMPILER_STATE *psState, QUEUED_MOVES *psQueue)
{
    if (psQueue->asDead.empty())
        return;
    std::vector<uint8_t> abDeleted(psState->uNumRegisters, 0);
    std::vector<USEDEF_CHAIN *> apsChains;
    for (size_t uAt = 0; uAt < psQueue->asDead.size(); uAt++) {
        PrefetchSweepAhead(psQueue->asDead, abDeleted, uAt);
        const DEAD_MOVE &sDead = psQueue->asDead[uAt];
        if (abDeleted[sDead.uTemp])
            continue;
        apsChains.push_back(sDead.psChain);
        while (!apsChains.empty()) {
            INST *psInst = UnreadDeadDef(psQueue->psBitDCEState, apsChains.back());
            apsChains.pop_back();
            if (psInst == NULL)
                continue;
            for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
                USEDEF_CHAIN *psSrcChain = psInst->asArgUseDef[uArg].psUseDefChain;
                if (psInst->asArg[uArg].uType == QLU_REGTYPE_TEMP && psSrcChain != NULL)
                    apsChains.push_back(psSrcChain);
            }
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                if (psInst->asDest[uDest].uType == QLU_REGTYPE_TEMP)
                    abDeleted[psInst->asDest[uDest].uNumber] = 1;
            }
            RemoveAndFreeInst(psState, psInst);
        }
    }
    size_t uKept = 0;
    for (size_t uAt = 0; uAt < psQueue->apsMoves.size(); uAt++) {
        uint32_t uTemp = psQueue->auDeadTemps[uAt];
        if (uTemp == QLU_UNDEF || !abDeleted[uTemp])
            psQueue->apsMoves[uKept++] = psQueue->apsMoves[uAt];
    }
    psQueue->apsMoves.resize(uKept);
}

/* The instruction becomes IMOV of its source uSrc. */
void BecomeMoveOfSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    if (uSrc != 0)
        MoveSrc(psState, psInst, 0, psInst, uSrc);
    SetOpcode(psState, psInst, IMOV);
}

/* An AND or OR with a constant whose effect lies wholly in dead or wholly in live bits. */
bool FoldBitwiseWithConstant(COMPILER_STATE *psState, INST *psInst, uint32_t uLive)
{
    uint32_t uConst;
    int32_t iConstSrc = FindFirstImmediateSrc(psState, psInst, &uConst);
    if (iConstSrc < 0 || uLive == ALL_BITS)
        return false;
    uint32_t uOtherSrc = iConstSrc == 0 ? 1 : 0;
    bool bKeepsOther, bConstant;
    uint32_t uValue;
    if (psInst->eOpcode == IAND) {
        bKeepsOther = (uLive & ~uConst) == 0;
        bConstant = (uLive & uConst) == 0;
        uValue = 0;
    } else {
        bKeepsOther = (uLive & uConst) == 0;
        bConstant = (uLive & ~uConst) == 0;
        uValue = uConst;
    }
    if (bKeepsOther)
        BecomeMoveOfSrc(psState, psInst, uOtherSrc);
    else if (bConstant)
        BecomeMoveOfImmediate(psState, psInst, uValue);
    return bKeepsOther || bConstant;
}

/* Whether x is an AND with a constant that clears every bit of uBits. */
bool BitsKnownZero(COMPILER_STATE *psState, INST *psUser, const ARG *psX, uint32_t uBits)
{
    INST *psDef = GetArgDefInstSamePredicate(psState, psUser, psX, NULL);
    if (psDef == NULL || psDef->eOpcode != IAND)
        return false;
    uint32_t uConst;
    return FindFirstImmediateSrc(psState, psDef, &uConst) >= 0 && (uConst & uBits) == 0;
}

/* A shift by c of an opposite shift by e: one shift by the difference, or a mask when the counts
 * are equal and the bits the pair drops are live. */
void MergeOppositeShifts(COMPILER_STATE *psState, INST *psInst, uint32_t uCount, uint32_t uLive,
                         QUEUED_MOVES *psQueue, REWRITE_LISTS *psLists)
{
    INST *psDef;
    uint32_t uDefDest;
    for (INST *psFrom = psInst;; psFrom = psDef) {
        psDef = GetSrcSingleUseDefInstSamePredicate(psState, psFrom, 0, &uDefDest);
        if (psDef == NULL)
            return;
        if (psDef->eOpcode != IMOV)
            break;
        QLU_ASSERT(psState, uDefDest == 0);
    }
    uint32_t eOpposite = psInst->eOpcode == ISHL ? ISHR : ISHL;
    if (psDef->eOpcode != eOpposite)
        return;
    QLU_ASSERT(psState, uDefDest == 0);
    uint32_t uDefCount;
    if (!GetConstantCount(psState, psDef, &uDefCount))
        return;

    const uint32_t c = uCount, e = uDefCount;
    const bool bDefIsShr = psDef->eOpcode == ISHR;
    uint32_t uLost, uWhere;
    if (c < e) {
        if (bDefIsShr) {
            uLost = ShiftLeft(LowBits(c), e - c);
            uWhere = LowBits(c);
        } else {
            uLost = ShiftLeft(LowBits(c), 32 - e);
            uWhere = ShiftLeft(LowBits(c), 32 - c);
        }
    } else {
        uLost = bDefIsShr ? LowBits(e) : ShiftLeft(LowBits(e), 32 - e);
        uWhere = psInst->eOpcode == ISHL ? ShiftLeft(uLost, c - e) : ShiftRight(uLost, c - e);
    }

    if ((uLive & uWhere) != 0 && !BitsKnownZero(psState, psDef, &psDef->asArg[0], uLost)) {
        if (c != e)
            return;
        BecomeMoveOfSrc(psState, psDef, 0);
        QueueMove(psState, psQueue, psDef);
        SetOpcode(psState, psInst, IAND);
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, ~uLost);
        return;
    }
    uint32_t eDefOpcode = psDef->eOpcode;
    BecomeMoveOfSrc(psState, psDef, 0);
    QueueMove(psState, psQueue, psDef);
    if (c == e) {
        SetOpcode(psState, psInst, IMOV);
        QueueMove(psState, psQueue, psInst);
    } else if (e < c) {
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, c - e);
    } else {
        ModifyOpcode(psState, psInst, eDefOpcode);
        if (eDefOpcode == ISHR)
            psLists->apsBecameShr.push_back(psInst);
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, e - c);
    }
}

void RewriteShift(COMPILER_STATE *psState, INST *psInst, uint32_t uLive, QUEUED_MOVES *psQueue,
                  REWRITE_LISTS *psLists)
{
    uint32_t uCount;
    if (!GetConstantCount(psState, psInst, &uCount))
        return;
    if (uLive != ALL_BITS) {
        bool bDead;
        if (psInst->eOpcode == ISHL) {
            /* The low c bits of the result are zero. */
            bDead = uLive == 0 || 31 - (uint32_t)__builtin_clz(uLive) < uCount;
        } else if (uLive == 0) {
            bDead = uCount > 0;
        } else {
            uint32_t uLowest = (uint32_t)__builtin_ctz(uLive);
            bDead = 32 - uLowest < uCount;
        }
        if (bDead) {
            BecomeMoveOfImmediate(psState, psInst, 0);
            QueueMove(psState, psQueue, psInst);
            return;
        }
    }
    MergeOppositeShifts(psState, psInst, uCount, uLive, psQueue, psLists);
}

void RewritePCKF16F32(COMPILER_STATE *psState, INST *psInst, uint32_t uLive)
{
    if (uLive == ALL_BITS)
        return;
    uint32_t uLiveBytes = BitsToByteBits(uLive);
    uint32_t uExistingLiveBytesInDest = GetLiveBytesInDest(psState, psInst, 0);
    uint32_t uLiveBytesInDest = uLiveBytes;
    QLU_ASSERT(psState, (uExistingLiveBytesInDest & uLiveBytesInDest) == uLiveBytesInDest);
    if (uExistingLiveBytesInDest == uLiveBytesInDest)
        return;
    SetLiveBytesInDest(psState, psInst, 0, uLiveBytesInDest);
    SimplifyPacking(psState, psInst, NULL);
}

void RewriteElemMov(COMPILER_STATE *psState, INST *psInst, uint32_t uLive)
{
    if (uLive == ALL_BITS)
        return;
    uint32_t uMask = ElemMovBitMask(psInst);
    if ((uLive & uMask) == 0)
        BecomeMoveOfSrc(psState, psInst, 1);
    else if ((uLive & ~uMask) == 0)
        BecomeMoveOfSrc(psState, psInst, 0);
}

void RewriteInst(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState, INST *psInst,
                 QUEUED_MOVES *psQueue, REWRITE_LISTS *psLists)
{
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    if (psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return;
    uint32_t uLive = GetTempLiveBits(psBitDCEState, psInst->asDest[0].uNumber);
    switch (psInst->eOpcode) {
    case IAND:
    case IOR:
        if (FoldBitwiseWithConstant(psState, psInst, uLive))
            QueueMove(psState, psQueue, psInst);
        break;
    case ISHL:
    case ISHR:
        RewriteShift(psState, psInst, uLive, psQueue, psLists);
        break;
    case IPCKF16F32:
        RewritePCKF16F32(psState, psInst, uLive);
        break;
    case IELEMMOV:
        RewriteElemMov(psState, psInst, uLive);
        break;
    default:
        break;
    }
}

/*
 * In a large program the instructions a list holds, their operand records and the chains of
 * the registers they read lie apart and out of the caches, and each visit would wait for its
 * loads in turn. With the list in an array, the walk asks for an instruction some visits
 * ahead, for the records of a nearer one (read from the instruction asked for before), and
 * for the chain of the register the next one reads first (from its operands), so that their
 * loads overlap. What is visited, and in what order, stays the list's.
 */
__attribute__((always_inline)) inline void PrefetchRewriteAhead(const std::vector<INST *> &apsInsts,
                                                                size_t uAt)
{
    const size_t INST_AHEAD = 12, RECORDS_AHEAD = 6, CHAIN_AHEAD = 2;
    if (uAt + INST_AHEAD < apsInsts.size())
        PrefetchLines(apsInsts[uAt + INST_AHEAD], offsetof(INST, abDestLive));
    if (uAt + RECORDS_AHEAD < apsInsts.size()) {
        const INST *psInst = apsInsts[uAt + RECORDS_AHEAD];
        PrefetchLines(psInst->asDest, sizeof(ARG));
        PrefetchLines(psInst->asArg, 2 * sizeof(ARG));
        PrefetchLines(psInst->asArgUseDef, 2 * sizeof(USEDEF));
    }
    if (uAt + CHAIN_AHEAD < apsInsts.size()) {
        const INST *psInst = apsInsts[uAt + CHAIN_AHEAD];
        if (psInst->uArgumentCount > 0)
            PrefetchLines(psInst->asArg[0].psRegister, sizeof(USEDEF_CHAIN));
    }
}

} // namespace

bool IsBitDCETrackedOpcode(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IELEMMOV:
    case IPHI:
    case IPCKF16F32:
    case ISHL:
    case ISHR:
    case IASR:
    case IAND:
    case IXOR:
    case IOR:
    case IMOVC:
    case IMOVC_I8:
    case IMOVC_U8:
    case IMOVC_I32:
    case IMOVC_U32:
    case IMOVC_I16:
    case IMOVC_U16:
    case IUADD32:
    case IUMUL32:
    case IIADD32:
    case IIMUL32:
        return true;
    default:
        return false;
    }
}

void TransferLiveBits(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState, INST *psInst,
                      uint32_t uLiveBits)
{
    bool bTracked = IsBitDCETrackedOpcode(psInst->eOpcode);
    for (uint32_t uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++) {
        const ARG *psArg = &psInst->asArg[uSrc];
        if (psArg->uType != QLU_REGTYPE_TEMP)
            continue;
        uint32_t uBits = bTracked ? TrackedSourceBits(psState, psInst, uSrc, uLiveBits)
                                  : ChanMaskToByteMask(GetLiveChansInArg(psState, psInst, uSrc));
        AddArgLiveBits(psState, psBitDCEState, psArg, uBits);
    }
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->apsOldDest[uDest] != NULL)
            AddArgLiveBits(psState, psBitDCEState, psInst->apsOldDest[uDest], uLiveBits);
    }
    AddArgLiveBits(psState, psBitDCEState, &psInst->sPredSrc, uLiveBits);
}

void MarkSwitchSelectorLive(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvBitDCEState)
{
    if (psBlock->eType != CBTYPE_SWITCH)
        return;
    AddArgLiveBits(psState, (BITDCE_STATE *)pvBitDCEState, &psBlock->u.sSwitch.sSwitchArg,
                   ALL_BITS);
}

void EliminateDeadBits(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    BITDCE_STATE sBitDCEState = {};
    sBitDCEState.sLiveBits.Reserve(psState->uNumRegisters);
    sBitDCEState.sTrackedDefs.Reserve(psState->uNumRegisters);

    REWRITE_LISTS sLists;
    SeedUntrackedInsts(psState, &sBitDCEState, &sLists);
    ForEachBlockInProgram(psState, NULL, MarkSwitchSelectorLive, false, &sBitDCEState);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (uint32_t uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
            const FUNC_INOUT_ENTRY *psEntry = &psFunc->sOut.asArray[uOut];
            if (psEntry->uType == QLU_REGTYPE_TEMP)
                AddLiveBits(psState, &sBitDCEState, psEntry->uNumber, ALL_BITS);
        }
    }
    ForAllFixedRegs(psState, SeedOutputFixedReg, &sBitDCEState);

    Propagate(psState, &sBitDCEState);

    QUEUED_MOVES sQueue;
    sQueue.psBitDCEState = &sBitDCEState;
    /* Deleting in place is what eliminating would come to only where each register has one
     * definition and no register group holds a place for the deleted ones. */
    sQueue.bSweepDead = (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0 &&
                        (psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) == 0;
    /* Nearly every taken instruction of a dead chain becomes a move: sized once, the queue is not
     * copied into fresh memory as it grows. */
    size_t uTaken =
        sLists.apsAnd.size() + sLists.apsOr.size() + sLists.apsShl.size() + sLists.apsShr.size();
    sQueue.apsMoves.reserve(uTaken);
    sQueue.auDeadTemps.reserve(uTaken);
    if (sQueue.bSweepDead)
        sQueue.asDead.reserve(uTaken);
    static const uint32_t aeRewritten[] = {IAND, IOR, ISHL, ISHR, IPCKF16F32, IELEMMOV};
    std::vector<INST *> apsWalked;
    for (uint32_t eOpcode : aeRewritten) {
        /* A rewrite may change the opcode of a later instruction; take each list as it is now
         * and pass over what has left it since. */
        std::vector<INST *> *papsInsts = sLists.Taken(eOpcode);
        if (papsInsts == NULL) {
            apsWalked.clear();
            OPCODE_INST_ITERATOR sIter;
            for (OpcodeInstIterator_Init(psState, eOpcode, &sIter);
                 OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter))
                apsWalked.push_back(OpcodeInstIterator_Current(&sIter));
            OpcodeInstIterator_Finalise(&sIter);
            papsInsts = &apsWalked;
        } else if (eOpcode == ISHR) {
            papsInsts->insert(papsInsts->end(), sLists.apsBecameShr.begin(),
                              sLists.apsBecameShr.end());
        }
        const std::vector<INST *> &apsInsts = *papsInsts;
        for (size_t uAt = 0; uAt < apsInsts.size(); uAt++) {
            PrefetchRewriteAhead(apsInsts, uAt);
            if (apsInsts[uAt]->eOpcode == eOpcode)
                RewriteInst(psState, &sBitDCEState, apsInsts[uAt], &sQueue, &sLists);
        }
        papsInsts->clear();
        papsInsts->shrink_to_fit();
    }

    DeleteUnreadDeadMoves(psState, &sQueue);
    EliminateQueuedMovesAndSimplify(psState, sQueue.apsMoves.data(), sQueue.apsMoves.size());
    CleanupAllCFGs(psState);
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) != 0);
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    FreeBitDCEWorkList(psState, &sBitDCEState);
}
