/*
 * Intermediate instructions: their life cycle, their arguments and the
 * per-opcode lists.
 *
 * Every change of a source, destination, old destination or predicate goes
 * through one of the setters here: the slot's old record leaves its chain,
 * the new argument is stored, and the slot's record joins the new register's
 * chain (unless the register already carries a hardware number in the
 * instruction's block, when chains no longer matter).
 */
#include "inst.h"

#include <string.h>

#include "cfg/cfg.h"
#include "dwarf/dbgdata.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/liveset.h"
#include "opt/regpack.h"

namespace {

/* The 32-bit values of the hardware constant registers. */
const uint32_t g_auHardwareConstants[ISA_C_ECOUNT] = {
#include "hardware_constants.inc"
};

bool InSSAForm(const COMPILER_STATE *psState)
{
    return (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0;
}

/* Adds a slot's record to its register's chain unless chains are suspended for it in the block. */
void AddRecordUnlessAssigned(COMPILER_STATE *psState, INST *psInst, const ARG *psArg, USEDEF *psRecord)
{
    if (!IsArgRegisterAssigned(psState, psInst->psBlock, psArg))
        UseDefAddToArgRegister(psState, psArg, psRecord);
    else
        psRecord->psUseDefChain = NULL;
}

/* Whether an instruction's record may keep its node when psToInst's slot takes its reference:
 * only the chain's first, for an instruction no later, or its last, for one no earlier, can. Most
 * moves are neither (a renewed instruction's first record, its definition, moves past its uses),
 * and are told so without a call. */
bool MayKeepNode(const USEDEF_CHAIN *psChain, const USEDEF *psFromRecord, const INST *psToInst)
{
    if (psChain->sTree.psFirst == &psFromRecord->sNode &&
        psToInst->uGlobalId <= psFromRecord->uOwnerNumber)
        return true;
    return psChain->sTree.psLast == &psFromRecord->sNode &&
           psToInst->uGlobalId >= psFromRecord->uOwnerNumber;
}

/*
 * Moves a register reference from one slot's record to another's: the
 * chain trades the old record for the new one.
 */
void ExchangeRecord(COMPILER_STATE *psState, INST *psToInst, const ARG *psArg, USEDEF *psFromRecord,
                    USEDEF *psToRecord)
{
    USEDEF_CHAIN *psChain = psFromRecord->psUseDefChain;
    bool bSuspended = IsArgRegisterAssigned(psState, psToInst->psBlock, psArg);
    if (psChain != NULL && !bSuspended && MayKeepNode(psChain, psFromRecord, psToInst)) {
        UseDefExchangeInChain(psState, psChain, psFromRecord, psToRecord);
    } else if (psChain != NULL) {
        UseDefRemoveFromChain(psState, psChain, psFromRecord);
        if (!bSuspended)
            UseDefAddToChain(psState, psChain, psToRecord);
    } else if (!bSuspended) {
        UseDefAddToArgRegister(psState, psArg, psToRecord);
    }
}

uint32_t ArgGroupedWords(uint32_t uLength)
{
    return (uLength + 31) / 32;
}

/* Keeps sArgGrouped one bit per source: the inline word up to 32 sources, a pool block beyond. */
void ResizeArgGrouped(COMPILER_STATE *psState, SMALL_BIT_VECTOR *psVector, uint32_t uNewLength)
{
    uint32_t uOldLength = psVector->uLength;
    uint32_t uOldWords = ArgGroupedWords(uOldLength);
    uint32_t uNewWords = ArgGroupedWords(uNewLength);
    bool bInline = psVector->puVec == psVector->auSmallVec;

    if (uNewWords <= 1) {
        if (!bInline) {
            psVector->auSmallVec[0] = psVector->puVec[0];
            PoolFree(psState, &psVector->puVec, uOldWords * (uint32_t)sizeof(uint32_t));
            psVector->puVec = psVector->auSmallVec;
        }
    } else if (bInline) {
        QLU_ASSERT(psState, psVector->auSmallVec == psVector->puVec);
        uint32_t *puBlock = (uint32_t *)PoolAlloc(psState, uNewWords * (uint32_t)sizeof(uint32_t));
        memset(puBlock, 0, uNewWords * sizeof(uint32_t));
        puBlock[0] = psVector->auSmallVec[0];
        psVector->puVec = puBlock;
    } else if (uNewWords != uOldWords) {
        psVector->puVec = (uint32_t *)PoolRealloc(psState, psVector->puVec, uOldWords * (uint32_t)sizeof(uint32_t),
                                                  uNewWords * (uint32_t)sizeof(uint32_t));
    }
    for (uint32_t uBit = uOldLength; uBit < uNewLength; uBit++)
        SetBit(psVector->puVec, uBit, false);
    psVector->uLength = uNewLength;
}

/*
 * An instruction's per-argument arrays share one pool block, and so do its
 * per-destination arrays: a walk that reads a slot's argument and its record
 * touches one block (often one or two cache lines) instead of one per array.
 * The records come first; the other arrays follow at offsets set by the
 * count, each a multiple of 8 bytes long but the last, so each stays aligned.
 * A larger count takes a new block (the pool's classes are close enough
 * that no two counts share one), and the chain links into the records follow
 * them. A smaller count keeps a pooled block: the records stay where they
 * are, so no link into them moves (relinking reads the neighbouring records
 * of every kept one, which lie in other instructions), and the other arrays
 * shift down inside it. The block is later freed at the smaller count's size,
 * into a class no larger than its own, which is sound.
 */

/* The element sizes of each block's arrays, in their order in the block. */
const size_t ARG_BLOCK_ARRAYS[] = {sizeof(USEDEF), sizeof(ARG)};
const size_t DEST_BLOCK_ARRAYS[] = {sizeof(USEDEF),   sizeof(ARG),      sizeof(ARG *),
                                    sizeof(USEDEF *), sizeof(QLU_LIST), sizeof(uint8_t)};
enum { DEST_USEDEF, DEST_ARG, DEST_OLD_DEST, DEST_OLD_USEDEF, DEST_DBG_DATA, DEST_LIVE };

template <size_t N> uint32_t BlockBytes(const size_t (&auSizes)[N], uint32_t uCount)
{
    size_t uSlot = 0;
    for (size_t uSize : auSizes)
        uSlot += uSize;
    return uCount * (uint32_t)uSlot;
}

/* Where each array of a block for uCount slots starts (all NULL for no block). */
template <size_t N>
void BlockArrays(uint8_t *pbyBlock, uint32_t uCount, const size_t (&auSizes)[N],
                 uint8_t *(&apbyAt)[N])
{
    size_t uOffset = 0;
    for (size_t uArray = 0; uArray < N; uArray++) {
        apbyAt[uArray] = pbyBlock == NULL ? NULL : pbyBlock + uOffset;
        uOffset += uCount * auSizes[uArray];
    }
}

/* Whether a block for uOldCount slots keeps its place for uNewCount. */
bool BlockShrinksInPlace(uint32_t uOldCount, uint32_t uNewCount, uint32_t uOldBytes)
{
    return uNewCount != 0 && uNewCount < uOldCount && uOldBytes <= POOL_MAX_POOLED_SIZE;
}

/*
 * The block for uNewCount slots, holding the first elements of every array of the old one (NULL
 * for a count of 0): the old block itself when it is kept, else a zeroed new one, the records'
 * chain links moved along, the old block freed.
 */
template <size_t N>
uint8_t *ResizeBlock(COMPILER_STATE *psState, uint8_t *pbyOld, uint32_t uOldCount,
                     uint32_t uNewCount, const size_t (&auSizes)[N])
{
    uint8_t *apbyOld[N];
    BlockArrays(pbyOld, uOldCount, auSizes, apbyOld);
    const uint32_t uOldBytes = BlockBytes(auSizes, uOldCount);
    if (BlockShrinksInPlace(uOldCount, uNewCount, uOldBytes)) {
        /* Each array's new place ends where the next one's starts for the smaller count, at or
         * before where that one starts now: moving them first to last overwrites none unmoved. */
        uint8_t *apbyKept[N];
        BlockArrays(pbyOld, uNewCount, auSizes, apbyKept);
        for (size_t uArray = 1; uArray < N; uArray++)
            memmove(apbyKept[uArray], apbyOld[uArray], uNewCount * auSizes[uArray]);
        return pbyOld;
    }
    uint8_t *pbyNew = NULL;
    if (uNewCount != 0) {
        const uint32_t uNewBytes = BlockBytes(auSizes, uNewCount);
        pbyNew = (uint8_t *)PoolAlloc(psState, uNewBytes);
        memset(pbyNew, 0, uNewBytes);
        RelocateUseDefArray(psState, (USEDEF *)pbyOld, uOldCount, (USEDEF *)pbyNew, uNewCount);
        uint8_t *apbyNew[N];
        BlockArrays(pbyNew, uNewCount, auSizes, apbyNew);
        const uint32_t uCopy = uOldCount < uNewCount ? uOldCount : uNewCount;
        for (size_t uArray = 1; uArray < N && uCopy != 0; uArray++)
            memcpy(apbyNew[uArray], apbyOld[uArray], uCopy * auSizes[uArray]);
    }
    PoolFree(psState, &pbyOld, uOldBytes);
    return pbyNew;
}

/*
 * An old destination's argument and record share one block, the record
 * first (its place never changes while it is linked).
 */
const uint32_t OLD_DEST_BLOCK_BYTES = (uint32_t)(sizeof(USEDEF) + sizeof(ARG));

void AllocOldDestBlock(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx)
{
    uint8_t *pbyBlock = (uint8_t *)PoolAlloc(psState, OLD_DEST_BLOCK_BYTES);
    psInst->apsOldDestUseDef[uDestIdx] = (USEDEF *)pbyBlock;
    psInst->apsOldDest[uDestIdx] = (ARG *)(pbyBlock + sizeof(USEDEF));
}

void FreeOldDestBlock(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx)
{
    QLU_ASSERT(psState, (uint8_t *)psInst->apsOldDest[uDestIdx] ==
                            (uint8_t *)psInst->apsOldDestUseDef[uDestIdx] + sizeof(USEDEF));
    PoolFree(psState, &psInst->apsOldDestUseDef[uDestIdx], OLD_DEST_BLOCK_BYTES);
    psInst->apsOldDest[uDestIdx] = NULL;
}

bool OpcodeIsListed(uint32_t eOpcode)
{
    return eOpcode != IINVALID && eOpcode != INVALID_MAXARG;
}

/* A block of the pool's largest class holds a link to the block before it and then nodes, carved
 * from its start. Each opcode carves from blocks of its own, so that the instructions a walk
 * visits, listed one after another, have their links side by side: instructions given a new
 * opcode, as a pass turns the instructions of one opcode into another's one by one, would
 * otherwise take the nodes the old ones left, spread among the links of everything else. */
} // namespace

struct _OPCODE_NODE_BLOCK {
    struct _OPCODE_NODE_BLOCK *psPrev;
    OPCODE_LIST_NODE asNode[(POOL_MAX_POOLED_SIZE - sizeof(void *)) / sizeof(OPCODE_LIST_NODE)];
};
static_assert(sizeof(OPCODE_NODE_BLOCK) <= POOL_MAX_POOLED_SIZE,
              "a node block is one pooled block");

namespace {

const uint32_t OPCODE_NODES_PER_BLOCK =
    sizeof(OPCODE_NODE_BLOCK::asNode) / sizeof(OPCODE_LIST_NODE);

OPCODE_LIST_NODE *AllocOpcodeNode(COMPILER_STATE *psState, uint32_t eOpcode)
{
    QLU_IR_STATE *psIR = &psState->sIR;
    auto &sStore = psIR->asOpcodeNodes[eOpcode];
    psIR->uOpcodeNodesHeld++;
    OPCODE_LIST_NODE *psNode = sStore.psFree;
    if (psNode != NULL) {
        sStore.psFree = (OPCODE_LIST_NODE *)psNode->sLink.psNext;
        return psNode;
    }
    if (sStore.psBlock == NULL || sStore.uCarved == OPCODE_NODES_PER_BLOCK) {
        OPCODE_NODE_BLOCK *psBlock =
            (OPCODE_NODE_BLOCK *)PoolAlloc(psState, (uint32_t)sizeof(OPCODE_NODE_BLOCK));
        psBlock->psPrev = sStore.psBlock;
        sStore.psBlock = psBlock;
        sStore.uCarved = 0;
    }
    return &sStore.psBlock->asNode[sStore.uCarved++];
}

/* A node goes back to the store of the opcode it is listed under last, whose next instruction
 * follows this one in that list. */
void FreeOpcodeNode(COMPILER_STATE *psState, INST *psInst)
{
    QLU_IR_STATE *psIR = &psState->sIR;
    OPCODE_LIST_NODE *psNode = psInst->psOpcodeNode;
    if (psNode == NULL)
        return;
    psInst->psOpcodeNode = NULL;
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    auto &sStore = psIR->asOpcodeNodes[psInst->eOpcode];
    psNode->sLink.psNext = (SAFE_LIST_ENTRY *)sStore.psFree;
    sStore.psFree = psNode;
    if (--psIR->uOpcodeNodesHeld != 0)
        return;
    for (auto &sEach : psIR->asOpcodeNodes) {
        while (sEach.psBlock != NULL) {
            OPCODE_NODE_BLOCK *psPrev = sEach.psBlock->psPrev;
            PoolFree(psState, (void **)&sEach.psBlock, (uint32_t)sizeof(OPCODE_NODE_BLOCK));
            sEach.psBlock = psPrev;
        }
        sEach.psFree = NULL;
        sEach.uCarved = 0;
    }
}

/* Puts an instruction, unlisted until now, at the end of its opcode's list. */
static void ListInst(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode)
{
    OPCODE_LIST_NODE *psNode = psInst->psOpcodeNode;
    if (psNode == NULL) {
        psNode = AllocOpcodeNode(psState, eOpcode);
        psNode->psInst = psInst;
        psInst->psOpcodeNode = psNode;
    }
    SafeList_Append(&psState->sIR.asOpcodeInstList[eOpcode], &psNode->sLink);
}

/* Takes an instruction off its opcode's list. Its node stays with it for the next ListInst: an
 * instruction given a new opcode keeps its place among the nodes. */
static void UnlistInst(COMPILER_STATE *psState, INST *psInst)
{
    OPCODE_LIST_NODE *psNode = psInst->psOpcodeNode;
    QLU_ASSERT(psState, psNode != NULL && psNode->psInst == psInst);
    SafeList_Remove(&psState->sIR.asOpcodeInstList[psInst->eOpcode], &psNode->sLink);
}

void FreeDestDbgData(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx)
{
    if (psInst->apsDestDbgData != NULL && !ListIsEmpty(&psInst->apsDestDbgData[uDestIdx]))
        FreeSrcDefSet(psState, &psInst->apsDestDbgData[uDestIdx]);
}

bool IsPredicateArgType(uint32_t eType)
{
    return eType == QLU_REGTYPE_PREDICATE || eType == QLU_REGTYPE_HWPREDICATE;
}

/*
 * Whether a slot holding an argument of this type may be on a chain: only these registers have
 * chains (UseDefGetChain). A record joins only the chain of the argument its slot holds, and
 * leaves it before the slot takes another argument, so the record of a slot holding anything
 * else is on none and need not be read to be dropped. Most of a freed load's or store's sources
 * are immediates and unused slots, each record a line of its own.
 */
bool ArgTypeMayBeChained(uint32_t uType)
{
    return uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_PREDICATE ||
           uType == QLU_REGTYPE_REGARRAY || uType == QLU_REGTYPE_WHOLEARRAY;
}

} // namespace

/* ------------------------------------------------------------------------------------------ */
/* Arguments                                                                                  */
/* ------------------------------------------------------------------------------------------ */

void InitArg(ARG *psArg)
{
    psArg->uType = QLU_REGTYPE_DUMMY;
    psArg->uNumber = 0;
    psArg->psRegister = NULL;
    psArg->uArrayOffset = 0;
}

ARG MakeArg(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber)
{
    ARG sArg;
    sArg.uType = uType;
    sArg.uNumber = uNumber;
    sArg.psRegister = GetVRegister(psState, uType, uNumber);
    sArg.uArrayOffset = 0;
    return sArg;
}

void MakeConstArg(COMPILER_STATE *psState, uint32_t uValue, ARG *psArg)
{
    InitArg(psArg);
    uint32_t uConstIdx = FindHardwareConstant(psState, uValue);
    if (uConstIdx != QLU_UNDEF) {
        psArg->uType = QLU_REGTYPE_SPECIAL_CONSTANT;
        psArg->uNumber = uConstIdx;
    } else {
        psArg->uType = QLU_REGTYPE_IMMEDIATE;
        psArg->uNumber = uValue;
    }
}

void MakeSpecialConstArg(COMPILER_STATE *psState, uint32_t uValue, ARG *psArg)
{
    InitArg(psArg);
    psArg->uType = QLU_REGTYPE_SPECIAL_CONSTANT;
    psArg->uNumber = FindHardwareConstant(psState, uValue);
    QLU_ASSERT(psState, psArg->uNumber != QLU_UNDEF);
}

void MakeFixedRegArg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx, ARG *psArg)
{
    InitArg(psArg);
    if (psFixedReg->uRegArrayIdx == QLU_UNDEF) {
        *psArg = MakeArg(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uRegIdx]);
    } else {
        psArg->uType = QLU_REGTYPE_REGARRAY;
        psArg->uNumber = psFixedReg->uRegArrayIdx;
        psArg->uArrayOffset = psFixedReg->uRegArrayOffset + uRegIdx;
        psArg->psRegister = GetVecArrayRegUseDef(psState, psFixedReg->uRegArrayIdx);
    }
}

bool EqualArgs(const ARG *psArg1, const ARG *psArg2)
{
    return psArg1->uType == psArg2->uType && psArg1->uNumber == psArg2->uNumber &&
           psArg1->uArrayOffset == psArg2->uArrayOffset;
}

int32_t CompareArgs(const ARG *psArg1, const ARG *psArg2)
{
    if (psArg1->uType != psArg2->uType)
        return psArg1->uType < psArg2->uType ? -1 : 1;
    if (psArg1->uNumber != psArg2->uNumber)
        return psArg1->uNumber < psArg2->uNumber ? -1 : 1;
    if (psArg1->uArrayOffset != psArg2->uArrayOffset)
        return psArg1->uArrayOffset < psArg2->uArrayOffset ? -1 : 1;
    return 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Weak references                                                                            */
/* ------------------------------------------------------------------------------------------ */

namespace {

void AppendRef(WEAK_REF_LIST *psList, WEAK_REF *psRef, WEAK_REF_LINK WEAK_REF::*pLink)
{
    IntrusiveListAppend(psList->psHead, psList->psTail, psRef, pLink);
}

void UnlinkRef(WEAK_REF_LIST *psList, WEAK_REF *psRef, WEAK_REF_LINK WEAK_REF::*pLink)
{
    IntrusiveListRemove(psList->psHead, psList->psTail, psRef, pLink);
}

} // namespace

void WeakRefListAddTarget(COMPILER_STATE *psState, WEAK_REF_LIST *psList, uint32_t eType, void *pvTarget,
                          WEAK_REF_LIST *psTargetList)
{
    WEAK_REF *psRef = (WEAK_REF *)PoolAlloc(psState, (uint32_t)sizeof(WEAK_REF));
    memset(psRef, 0, sizeof(*psRef));
    psRef->eType = eType;
    psRef->u.pvTarget = pvTarget;
    psRef->psOwner = psList;
    psRef->psTargetList = psTargetList;
    AppendRef(psList, psRef, &WEAK_REF::sOwnerLink);
    AppendRef(psTargetList, psRef, &WEAK_REF::sTargetLink);
}

void WeakRefListAddInst(COMPILER_STATE *psState, WEAK_REF_LIST *psList, INST *psInst)
{
    WeakRefListAddTarget(psState, psList, WEAK_REF_TYPE_INST, psInst, &psInst->sWeakRefList);
}

bool WeakRefListPop(COMPILER_STATE *psState, WEAK_REF_LIST *psList, INST **ppsInst, CODEBLOCK **ppsBlock)
{
    WEAK_REF *psHead = psList->psHead;
    if (psHead == NULL)
        return false;
    if (psHead->eType == WEAK_REF_TYPE_INST) {
        *ppsInst = psHead->u.psInst;
        if (ppsBlock != NULL)
            *ppsBlock = NULL;
    } else {
        QLU_ASSERT(psState, psHead->eType == WEAK_REF_TYPE_BLOCK);
        *ppsBlock = psHead->u.psBlock;
        if (ppsInst != NULL)
            *ppsInst = NULL;
    }
    UnlinkRef(psList, psHead, &WEAK_REF::sOwnerLink);
    UnlinkRef(psHead->psTargetList, psHead, &WEAK_REF::sTargetLink);
    PoolFree(psState, &psHead, (uint32_t)sizeof(WEAK_REF));
    return true;
}

void WeakRefFreeAllToTarget(COMPILER_STATE *psState, WEAK_REF_LIST *psTargetList)
{
    while (psTargetList->psHead != NULL) {
        WEAK_REF *psRef = psTargetList->psHead;
        UnlinkRef(psTargetList, psRef, &WEAK_REF::sTargetLink);
        UnlinkRef(psRef->psOwner, psRef, &WEAK_REF::sOwnerLink);
        PoolFree(psState, &psRef, (uint32_t)sizeof(WEAK_REF));
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Creation                                                                                   */
/* ------------------------------------------------------------------------------------------ */

namespace {

/* The source position of a new instruction modelled on psModel. */
SOURCE_POSITION NewInstPosition(COMPILER_STATE *psState, const INST *psModel)
{
    SOURCE_POSITION sPosition;
    if ((psState->uFlags & QLU_FLAGS_INTERMEDIATE_CODE_GENERATED) != 0) {
        if (psModel != NULL) {
            sPosition = psModel->sSrcPosition;
        } else {
            memset(&sPosition, 0, sizeof(sPosition));
            sPosition.uLine = QLU_SRCLINE_INTERNAL;
        }
    } else {
        QLU_ASSERT(psState, !IsUndefinedSrcPosition(&psState->sCurSrcPosition));
        QLU_ASSERT(psState, IsInternalSrcPosition(&psState->sCurSrcPosition) ||
                                psState->sCurSrcPosition.uLine < psState->uTotalLines);
        sPosition = psState->sCurSrcPosition;
    }
    return sPosition;
}

} // namespace

INST *AllocInst(COMPILER_STATE *psState, const INST *psModel)
{
    SOURCE_POSITION sPosition = NewInstPosition(psState, psModel);

    INST *psInst = (INST *)PoolAlloc(psState, (uint32_t)sizeof(INST));
    memset(psInst, 0, sizeof(*psInst));
    psInst->eOpcode = IINVALID;
    InitArg(&psInst->sPredSrc);
    UseDefInitRecord(&psInst->sPredSrcUseDef, psInst, USE_TYPE_PREDICATE, 0);
    psInst->sSrcPosition = sPosition;
    psInst->uId = QLU_UNDEF;
    psInst->uGlobalId = psState->sIR.uGlobalInstCount++;
    psInst->sArgGrouped.uLength = 0;
    psInst->sArgGrouped.puVec = psInst->sArgGrouped.auSmallVec;
    return psInst;
}

INST *CreateMoveInst(COMPILER_STATE *psState, const ARG *psDest, const ARG *psSrc, const INST *psModel)
{
    INST *psMove = AllocInst(psState, psModel);
    bool bPredicate = psDest != NULL && psDest->uType == QLU_REGTYPE_PREDICATE;
    SetOpcodeAndDestCount(psState, psMove, bPredicate ? IMOVPRED : IMOV, 1);
    if (psDest != NULL)
        SetDestFromArg(psState, psMove, 0, psDest);
    if (psSrc != NULL)
        SetSrcFromArg(psState, psMove, 0, psSrc);
    return psMove;
}

INST *CreateMoveTakingDest(COMPILER_STATE *psState, const ARG *psSrc, INST *psFrom)
{
    /* The kind of move follows the register it writes: a predicate copied by a plain move would
     * reach the bank fix-up as a predicate read where no slot takes one. A value never written
     * is marked as such, as no predicate move reads one. */
    INST *psMove = AllocInst(psState, psFrom);
    if (psSrc->uType == QLU_REGTYPE_UNINITIALIZED) {
        SetOpcodeAndDestCount(psState, psMove, IUNINIT, 1);
    } else {
        bool bPredicate = psFrom->asDest[0].uType == QLU_REGTYPE_PREDICATE;
        SetOpcodeAndDestCount(psState, psMove, bPredicate ? IMOVPRED : IMOV, 1);
        SetSrcFromArg(psState, psMove, 0, psSrc);
    }
    MoveDest(psState, psMove, 0, psFrom, 0);
    return psMove;
}

INST *DuplicateInst(COMPILER_STATE *psState, INST *psModel)
{
    INST *psInst = AllocInst(psState, psModel);
    CopyInst(psState, psInst, psModel);
    return psInst;
}

INST *DuplicateInstWithDests(COMPILER_STATE *psState, INST *psModel)
{
    INST *psInst = DuplicateInst(psState, psModel);
    for (uint32_t uDest = 0; uDest < psModel->uDestCount; uDest++) {
        SetDestFromArg(psState, psInst, uDest, &psModel->asDest[uDest]);
        CopyDestSrcDefSet(psState, psInst, uDest, psModel, uDest);
    }
    return psInst;
}

/* ------------------------------------------------------------------------------------------ */
/* Opcode                                                                                     */
/* ------------------------------------------------------------------------------------------ */

uint32_t GetDefaultDestCount(uint32_t eOpcode)
{
    switch (eOpcode) {
    case 11:
    case IIDXLOAD:
    case IIDXSTORE:
        return 3;
    case IUDOT8:
    case 83:
    case IADD64:
    case IUADD6432:
    case ISADD6432:
    case IUADD32:
    case IUMUL32:
    case IUMAD32:
    case IIADD32:
    case IIMUL32:
    case IIMAD32:
    case IUMADD64:
    case ISMADD64:
    case 216:
        return 2;
    case 149:
    /* A call's results are its callee's outputs, which SSA construction
     * adds to the callee and to every call together. */
    case ICALL:
        return 0;
    default:
        return 1;
    }
}

void SetOpcodeAndDestCount(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode, uint32_t uDestCount)
{
    QLU_ASSERT(psState, eOpcode < IOPCODE_MAX);
    SetArgumentCount(psState, psInst, g_psInstDesc[eOpcode].uDefaultArgumentCount);
    if (psInst->eOpcode != IINVALID)
        ClearInstParams(psState, psInst);
    psInst->eOpcode = eOpcode;
    SetDestCount(psState, psInst, uDestCount);
    if (eOpcode == INVALID_MAXARG)
        return;
    ListInst(psState, psInst, eOpcode);
    uint32_t eInstType = g_psInstDesc[eOpcode].eType;
    QLU_ASSERT(psState, g_asInstType[eInstType].pfInitInst != NULL);
    g_asInstType[eInstType].pfInitInst(psState, psInst);
}

void SetOpcode(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode)
{
    SetOpcodeAndDestCount(psState, psInst, eOpcode, GetDefaultDestCount(eOpcode));
}

void ModifyOpcode(COMPILER_STATE *psState, INST *psInst, uint32_t eNewOpcode)
{
    QLU_ASSERT(psState, eNewOpcode < IOPCODE_MAX);
    uint32_t uOldCount = GetArgumentCount(psInst);
    uint32_t uNewCount = g_psInstDesc[eNewOpcode].uDefaultArgumentCount;
    SetArgumentCount(psState, psInst, uNewCount);
    for (uint32_t uArg = uOldCount; uArg < uNewCount; uArg++)
        ClearSourceModifier(psState, psInst, uArg);

    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    if (OpcodeIsListed(psInst->eOpcode))
        UnlistInst(psState, psInst);
    if (OpcodeIsListed(eNewOpcode))
        ListInst(psState, psInst, eNewOpcode);
    SetBit(psInst->auFlag, INST_LOWP, false);
    QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].eType == g_psInstDesc[eNewOpcode].eType);
    psInst->eOpcode = eNewOpcode;
}

void ModifyOpcodeKeepFlag(COMPILER_STATE *psState, INST *psInst, uint32_t eNewOpcode)
{
    bool bLowp = GetBit(psInst->auFlag, INST_LOWP);
    ModifyOpcode(psState, psInst, eNewOpcode);
    SetBit(psInst->auFlag, INST_LOWP, bLowp);
}

void ClearInstParams(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    if (OpcodeIsListed(psInst->eOpcode))
        UnlistInst(psState, psInst);
    uint32_t eInstType = g_psInstDesc[psInst->eOpcode].eType;
    QLU_ASSERT(psState, g_asInstType[eInstType].pfClearInst != NULL);
    g_asInstType[eInstType].pfClearInst(psState, psInst);
    /* Whatever the type, the block is gone: the next initialisation starts from none. */
    psInst->u.pvNULL = NULL;
}

/* ------------------------------------------------------------------------------------------ */
/* Sizes                                                                                      */
/* ------------------------------------------------------------------------------------------ */

void SetArgumentCount(COMPILER_STATE *psState, INST *psInst, uint32_t uCount)
{
    uint32_t uOldCount = psInst->uArgumentCount;
    if (uCount == uOldCount)
        return;
    for (uint32_t uArg = uCount; uArg < uOldCount; uArg++) {
        if (ArgTypeMayBeChained(psInst->asArg[uArg].uType))
            UseDefDrop(psState, &psInst->asArgUseDef[uArg]);
    }

    uint8_t *apbyArrays[2];
    BlockArrays(
        ResizeBlock(psState, (uint8_t *)psInst->asArgUseDef, uOldCount, uCount, ARG_BLOCK_ARRAYS),
        uCount, ARG_BLOCK_ARRAYS, apbyArrays);
    psInst->asArgUseDef = (USEDEF *)apbyArrays[0];
    psInst->asArg = (ARG *)apbyArrays[1];
    for (uint32_t uArg = uOldCount; uArg < uCount; uArg++) {
        InitArg(&psInst->asArg[uArg]);
        UseDefInitRecord(&psInst->asArgUseDef[uArg], psInst, USE_TYPE_SRC, uArg);
    }
    ResizeArgGrouped(psState, &psInst->sArgGrouped, uCount);
    psInst->uArgumentCount = uCount;
}

void SetDestCount(COMPILER_STATE *psState, INST *psInst, uint32_t uCount)
{
    uint32_t uOldCount = psInst->uDestCount;
    if (uCount == uOldCount)
        return;
    for (uint32_t uDestIdx = uCount; uDestIdx < uOldCount; uDestIdx++) {
        FreeDestDbgData(psState, psInst, uDestIdx);
        if (psInst->apsOldDestUseDef[uDestIdx] != NULL)
            UseDefDrop(psState, psInst->apsOldDestUseDef[uDestIdx]);
        UseDefDropDef(psState, &psInst->asDestUseDef[uDestIdx]);
        if (psInst->apsOldDest[uDestIdx] != NULL)
            FreeOldDestBlock(psState, psInst, uDestIdx);
        else
            QLU_ASSERT(psState, psInst->apsOldDestUseDef[uDestIdx] == NULL);
    }

    uint8_t *apbyArrays[6];
    BlockArrays(
        ResizeBlock(psState, (uint8_t *)psInst->asDestUseDef, uOldCount, uCount, DEST_BLOCK_ARRAYS),
        uCount, DEST_BLOCK_ARRAYS, apbyArrays);
    psInst->asDestUseDef = (USEDEF *)apbyArrays[DEST_USEDEF];
    psInst->asDest = (ARG *)apbyArrays[DEST_ARG];
    psInst->apsOldDest = (ARG **)apbyArrays[DEST_OLD_DEST];
    psInst->apsOldDestUseDef = (USEDEF **)apbyArrays[DEST_OLD_USEDEF];
    psInst->apsDestDbgData = (QLU_LIST *)apbyArrays[DEST_DBG_DATA];
    psInst->abDestLive = apbyArrays[DEST_LIVE];
    for (uint32_t uDestIdx = uOldCount; uDestIdx < uCount; uDestIdx++) {
        InitArg(&psInst->asDest[uDestIdx]);
        UseDefInitRecord(&psInst->asDestUseDef[uDestIdx], psInst, DEF_TYPE_INST, uDestIdx);
        psInst->apsOldDest[uDestIdx] = NULL;
        psInst->apsOldDestUseDef[uDestIdx] = NULL;
        psInst->abDestLive[uDestIdx] = 1;
        psInst->apsDestDbgData[uDestIdx].psHead = NULL;
        psInst->apsDestDbgData[uDestIdx].psTail = NULL;
    }
    psInst->uDestCount = uCount;
}

void SetStoreSourceArray(COMPILER_STATE *psState, INST *psInst, uint32_t uArrayNum, uint32_t uArrayOffset)
{
    QLU_ASSERT(psState, psInst->eOpcode == IST);
    SetArgumentCount(psState, psInst, 14);
    SetSrcRegArrayElement(psState, psInst, 12, uArrayNum, uArrayOffset);
    SetSrcWholeArray(psState, psInst, 13, uArrayNum);
}

void SetLoadDestArray(COMPILER_STATE *psState, INST *psInst, uint32_t uArrayNum, uint32_t uArrayOffset)
{
    SetDestCount(psState, psInst, 2);
    SetDestRegArrayElement(psState, psInst, 0, uArrayNum, uArrayOffset);
    SetDestWholeArray(psState, psInst, 1, uArrayNum);
}

/* ------------------------------------------------------------------------------------------ */
/* Copies and moves between instructions                                                      */
/* ------------------------------------------------------------------------------------------ */

void CopyInst(COMPILER_STATE *psState, INST *psDest, INST *psSrc)
{
    SetOpcodeAndDestCount(psState, psDest, psSrc->eOpcode, psSrc->uDestCount);
    SetArgumentCount(psState, psDest, GetArgumentCount(psSrc));
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psSrc); uArg++)
        CopySrc(psState, psDest, uArg, psSrc, uArg);
    /* In SSA form a register has one definition: the copy's destinations stay cleared. */
    if (!InSSAForm(psState)) {
        for (uint32_t uDest = 0; uDest < psSrc->uDestCount; uDest++)
            SetDestFromArg(psState, psDest, uDest, &psSrc->asDest[uDest]);
    }
    for (uint32_t uDest = 0; uDest < psSrc->uDestCount; uDest++) {
        SetOldDest(psState, psDest, uDest, psSrc->apsOldDest[uDest]);
        psDest->abDestLive[uDest] = psSrc->abDestLive[uDest];
    }
    memcpy(psDest->sArgGrouped.puVec, psSrc->sArgGrouped.puVec,
           ArgGroupedWords(psSrc->sArgGrouped.uLength) * sizeof(uint32_t));
    psDest->sSetFence = psSrc->sSetFence;
    psDest->uDeschedFenceMask = psSrc->uDeschedFenceMask;
    psDest->uStallFenceMask = psSrc->uStallFenceMask;
    psDest->auFlag[0] = psSrc->auFlag[0];
    CopyInstPredicate(psState, psDest, psSrc);
    CopyInstParams(psState, psDest, psSrc);
}

void MoveAllDestsAndPredicate(COMPILER_STATE *psState, INST *psDest, INST *psSrc)
{
    SetDestCount(psState, psDest, psSrc->uDestCount);
    for (uint32_t uDest = 0; uDest < psSrc->uDestCount; uDest++) {
        MoveDest(psState, psDest, uDest, psSrc, uDest);
        MoveOldDest(psState, psDest, uDest, psSrc, uDest);
    }
    CopyInstPredicate(psState, psDest, psSrc);
}

void SetDestFromInstDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, INST *psFrom, uint32_t uFromIdx)
{
    if (uDestIdx >= psInst->uDestCount) {
        uint32_t uOldCount = psInst->uDestCount;
        SetDestCount(psState, psInst, uDestIdx + 1);
        for (uint32_t uDest = uOldCount; uDest < uDestIdx; uDest++) {
            SetDestUnused(psState, psInst, uDest);
            psInst->abDestLive[uDest] = 0;
        }
    }
    MoveDestWithOldDest(psState, psInst, uDestIdx, psFrom, uFromIdx);
    psInst->abDestLive[uDestIdx] = psFrom->abDestLive[uFromIdx];
}

void ExpandOldDestsToMoves(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWeakRefList)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psOldDest = psInst->apsOldDest[uDest];
        if (psOldDest == NULL || EqualArgs(psOldDest, &psInst->asDest[uDest]))
            continue;
        if (GetOldDestLiveBytes(psState, psInst, uDest) == 0)
            continue;
        INST *psMove = AllocInst(psState, psInst);
        SetOpcode(psState, psMove, psInst->asDest[uDest].uType == QLU_REGTYPE_PREDICATE ? IMOVPRED : IMOV);
        InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
        MoveDest(psState, psMove, 0, psInst, uDest);
        MoveOldDestToSrc(psState, psMove, 0, psInst, uDest);
        if (psWeakRefList != NULL)
            WeakRefListAddInst(psState, psWeakRefList, psMove);
    }
}

void SetCallTarget(COMPILER_STATE *psState, INST *psCallInst, FUNC *psFunc)
{
    CALL_PARAMS *psCall = psCallInst->u.psCall;
    FUNC *psOldTarget = psCall->psTarget;
    if (psOldTarget != NULL) {
        INST **ppsLink = GetFuncCallSiteList(psState, psOldTarget);
        while (*ppsLink != NULL && *ppsLink != psCallInst)
            ppsLink = &(*ppsLink)->u.psCall->psNextCallSite;
        QLU_ASSERT(psState, *ppsLink == psCallInst);
        *ppsLink = psCall->psNextCallSite;
        psCall->psNextCallSite = NULL;
        psCall->psTarget = NULL;
        bool bEntry = psOldTarget == psState->psMainFirstFragment || psOldTarget == psState->psMainLastFragment ||
                      psOldTarget == psState->psSecAttrProg;
        if (*GetFuncCallSiteList(psState, psOldTarget) == NULL && !bEntry && psOldTarget != psFunc)
            FreeFunction(psState, psOldTarget);
    }
    if (psFunc != NULL) {
        INST **ppsHead = GetFuncCallSiteList(psState, psFunc);
        psCall->psNextCallSite = *ppsHead;
        *ppsHead = psCallInst;
    }
    psCall->psTarget = psFunc;
}

/* ------------------------------------------------------------------------------------------ */
/* Renewal in place                                                                           */
/* ------------------------------------------------------------------------------------------ */

/*
 * A pass that replaces an instruction by a new one of another opcode, moving the old one's
 * operands over and freeing it, reads the old record's neighbours in its block and writes a whole
 * new record, in a large program both out of the caches. Renewal reaches the same state in the
 * old record: the old slots are handed to a shell on the stack, the instruction takes its new
 * opcode and fresh slots as a new one would, the kept arguments move over from the shell, and
 * the shell's remaining slots are freed in the order freeing the instruction would free them, so
 * that the registers queued for the unused-register check and their order stay as they were.
 */
void RenewInstInPlace(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode, uint32_t uDestCount,
                      const uint32_t *auArgFrom, const uint32_t *auDestFrom)
{
    QLU_ASSERT(psState, eOpcode < IOPCODE_MAX && OpcodeIsListed(eOpcode));
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX && OpcodeIsListed(psInst->eOpcode));
    /* Phis and calls are also kept in lists of their block. */
    for (uint32_t eEach : {psInst->eOpcode, eOpcode})
        QLU_ASSERT(psState, eEach != IPHI && eEach != ICALL);
    QLU_ASSERT(psState, !GetBit(psInst->auFlag, INST_IN_UNUSED_DEST_LIST) &&
                            !GetBit(psInst->auFlag, INST_IN_CONVERT_LIST));

    INST sOld;
    memset(&sOld, 0, sizeof(sOld));
    sOld.uArgumentCount = psInst->uArgumentCount;
    sOld.asArg = psInst->asArg;
    sOld.asArgUseDef = psInst->asArgUseDef;
    sOld.sArgGrouped = psInst->sArgGrouped;
    if (psInst->sArgGrouped.puVec == psInst->sArgGrouped.auSmallVec)
        sOld.sArgGrouped.puVec = sOld.sArgGrouped.auSmallVec;
    sOld.uDestCount = psInst->uDestCount;
    sOld.asDest = psInst->asDest;
    sOld.asDestUseDef = psInst->asDestUseDef;
    sOld.apsOldDest = psInst->apsOldDest;
    sOld.apsOldDestUseDef = psInst->apsOldDestUseDef;
    sOld.apsDestDbgData = psInst->apsDestDbgData;
    sOld.abDestLive = psInst->abDestLive;

    /* What a new instruction has that no slot carries. Its number orders its records. */
    WeakRefFreeAllToTarget(psState, &psInst->sWeakRefList);
    psInst->sSrcPosition = NewInstPosition(psState, psInst);
    psInst->uId = QLU_UNDEF;
    psInst->uGlobalId = psState->sIR.uGlobalInstCount++;
    bool bPredNegate = GetBit(psInst->auFlag, INST_PRED_NEG);
    psInst->auFlag[0] = 0;
    SetBit(psInst->auFlag, INST_PRED_NEG, bPredNegate);
    memset(&psInst->sSetFence, 0, sizeof(psInst->sSetFence));
    psInst->uDeschedFenceMask = 0;
    psInst->uStallFenceMask = 0;
    psInst->sWorkListLink.psPrev = NULL;
    psInst->sWorkListLink.psNext = NULL;
    psInst->uArgumentCount = 0;
    psInst->asArg = NULL;
    psInst->asArgUseDef = NULL;
    psInst->sArgGrouped.uLength = 0;
    psInst->sArgGrouped.puVec = psInst->sArgGrouped.auSmallVec;
    psInst->uDestCount = 0;
    psInst->asDest = NULL;
    psInst->asDestUseDef = NULL;
    psInst->apsOldDest = NULL;
    psInst->apsOldDestUseDef = NULL;
    psInst->apsDestDbgData = NULL;
    psInst->abDestLive = NULL;

    SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        if (auArgFrom[uArg] != QLU_UNDEF)
            MoveSrc(psState, psInst, uArg, &sOld, auArgFrom[uArg]);
    for (uint32_t uDest = 0; uDest < uDestCount; uDest++)
        if (auDestFrom[uDest] != QLU_UNDEF)
            SetDestFromInstDest(psState, psInst, uDest, &sOld, auDestFrom[uDest]);

    /* The shell is freed as FreeInst frees: sources, predicate, destinations. The predicate
     * record re-sorts under the new number; a new instruction would have added its own and
     * the old one's dropped record queued the register. */
    SetArgumentCount(psState, &sOld, 0);
    USEDEF *psPredRecord = &psInst->sPredSrcUseDef;
    USEDEF_CHAIN *psPredChain = psPredRecord->psUseDefChain;
    if (psPredChain != NULL)
        UseDefRemoveFromChain(psState, psPredChain, psPredRecord);
    UseDefAddToArgRegister(psState, &psInst->sPredSrc, psPredRecord);
    if (psPredChain != NULL)
        UseDefQueueUnusedCheck(psState, psPredChain);
    SetDestCount(psState, &sOld, 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Destruction                                                                                */
/* ------------------------------------------------------------------------------------------ */

void FreeInst(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst != NULL);
    QLU_ASSERT(psState, psInst->psBlock == NULL);
    WeakRefFreeAllToTarget(psState, &psInst->sWeakRefList);
    SetArgumentCount(psState, psInst, 0);
    ClearInstPredicate(psState, psInst);
    /* An instruction that never had an opcode has no parameters to clear. */
    if (psInst->eOpcode != IINVALID)
        ClearInstParams(psState, psInst);
    SetDestCount(psState, psInst, 0);
    FreeOpcodeNode(psState, psInst);
    PoolFree(psState, &psInst, (uint32_t)sizeof(INST));
}

void RemoveAndFreeInst(COMPILER_STATE *psState, INST *psInst)
{
    RemoveInstFromBlock(psState, psInst->psBlock, psInst);
    FreeInst(psState, psInst);
}

bool InstHasDestDbgData(const INST *psInst)
{
    for (uint32_t uDest = 0; psInst->apsDestDbgData != NULL && uDest < psInst->uDestCount; uDest++) {
        if (!ListIsEmpty(&psInst->apsDestDbgData[uDest]))
            return true;
    }
    return false;
}

namespace {

struct INST_LIST {
    INST *psHead;
    INST *psTail;
};

void InstListAppend(INST_LIST *psList, INST *psInst)
{
    IntrusiveListAppend(psList->psHead, psList->psTail, psInst, &INST::sWorkListLink);
}

INST *InstListPop(INST_LIST *psList)
{
    INST *psInst = psList->psHead;
    if (psInst != NULL)
        IntrusiveListRemove(psList->psHead, psList->psTail, psInst, &INST::sWorkListLink);
    return psInst;
}

void QueueArgChain(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg == NULL)
        return;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    if (psChain != NULL)
        UseDefQueueUnusedCheck(psState, psChain);
}

bool HasLiveUsedDest(const INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST && psInst->abDestLive[uDest])
            return true;
    }
    return false;
}

/*
 * The queue leads through registers in no order that memory keeps, each of them cold: while one
 * is asked about, the root record of the next (whose chain the turn before asked for) and the
 * chain after that are fetched. Inlined: as a call of its own it has no effect the compiler keeps.
 */
__attribute__((always_inline)) inline void PrefetchQueuedChains(const COMPILER_STATE *psState)
{
    const USEDEF_CHAIN *psNext = psState->sIR.psUnusedRegListHead;
    if (psNext == NULL)
        return;
    if (psNext->sTree.psBase != NULL)
        __builtin_prefetch(psNext->sTree.psBase);
    const USEDEF_CHAIN *psAfter = psNext->sUnusedRegLink.psNext;
    if (psAfter != NULL) {
        __builtin_prefetch(&psAfter->psDef);
        __builtin_prefetch(&psAfter->sUnusedRegLink);
    }
}

} // namespace

void ProcessUnusedDestWorkList(COMPILER_STATE *psState)
{
    for (;;) {
        INST_LIST sDeletionList = {NULL, NULL};
        USEDEF_CHAIN *psChain;

        while ((psChain = UseDefPopUnusedChain(psState)) != NULL) {
            PrefetchQueuedChains(psState);
            /* Most queued registers are still read. Asking that first, and only until one use
             * reads, spares those the cold definition and its instruction, and a register
             * without a single definition the walk of its whole chain to find none. */
            if (UseDefChainHasLiveUse(psState, psChain))
                continue;
            USEDEF *psDef = UseDefChainDefinition(psChain);
            if (psDef == NULL || psDef->eType != DEF_TYPE_INST)
                continue;
            INST *psInst = psDef->u.psInst;
            uint32_t uDest = psDef->uLocation;
            if (!psInst->abDestLive[uDest])
                continue;
            if (!GetBit(psInst->auFlag, INST_IN_UNUSED_DEST_LIST)) {
                SetBit(psInst->auFlag, INST_IN_UNUSED_DEST_LIST, true);
                InstListAppend(&sDeletionList, psInst);
            }
            psInst->abDestLive[uDest] = 0;
            if (!InstKeepsUnusedDests(psInst)) {
                FreeDestDbgData(psState, psInst, uDest);
                SetDestUnused(psState, psInst, uDest);
                SetOldDest(psState, psInst, uDest, NULL);
            }
        }
        if (sDeletionList.psHead == NULL)
            return;

        INST *psInst;
        while ((psInst = InstListPop(&sDeletionList)) != NULL) {
            SetBit(psInst->auFlag, INST_IN_UNUSED_DEST_LIST, false);
            if (InstHasSideEffects(psInst))
                continue;
            if (HasLiveUsedDest(psInst)) {
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                    QueueArgChain(psState, psInst->apsOldDest[uDest]);
                for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
                    QueueArgChain(psState, &psInst->asArg[uArg]);
                continue;
            }
            if (psInst->psBlock != NULL)
                RemoveInstFromBlock(psState, psInst->psBlock, psInst);
            if (InstHasDestDbgData(psInst)) {
                bool bMove = psInst->eOpcode == IMOV && psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY &&
                             psInst->uDestCount > 0 && !ListIsEmpty(&psInst->apsDestDbgData[0]);
                if (bMove)
                    PropagateSrcDefSetToSourceDef(psState, psInst);
                else
                    ClearInstSrcDefSets(psState, psInst);
            }
            FreeInst(psState, psInst);
        }
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Per-opcode lists                                                                           */
/* ------------------------------------------------------------------------------------------ */

void SetupInstructionState(COMPILER_STATE *psState)
{
    memset(psState->sIR.asOpcodeInstList, 0, sizeof(psState->sIR.asOpcodeInstList));
    memset(psState->sIR.asOpcodeNodes, 0, sizeof(psState->sIR.asOpcodeNodes));
    psState->sIR.uOpcodeNodesHeld = 0;
    psState->sIR.uGlobalInstCount = 0;
    psState->sIR.psTemporaryVRegs = NULL;
    psState->sIR.psPredicateVRegs = NULL;
    psState->sIR.psUnusedRegListHead = NULL;
    psState->sIR.psUnusedRegListTail = NULL;
}

void FreeUnplacedInsts(COMPILER_STATE *psState)
{
    /* Chains are going away with the registers: no dropped use needs queueing. */
    psState->uFlags2 |= QLU_FLAGS2_NO_UNUSED_REG_QUEUEING;
    for (SAFE_LIST &sList : psState->sIR.asOpcodeInstList) {
        while (sList.psHead != NULL)
            FreeInst(psState, InstOfOpcodeLink(sList.psHead));
    }
}

void OpcodeInstIterator_Init(COMPILER_STATE *psState, uint32_t eOpType, OPCODE_INST_ITERATOR *psIter)
{
    QLU_ASSERT(psState, eOpType < IOPCODE_MAX);
    SafeListIterator_Initialize(&psState->sIR.asOpcodeInstList[eOpType], &psIter->sIter);
}

bool OpcodeInstIterator_Continue(const OPCODE_INST_ITERATOR *psIter)
{
    return SafeListIterator_Continue(&psIter->sIter);
}

INST *OpcodeInstIterator_Current(const OPCODE_INST_ITERATOR *psIter)
{
    return InstOfOpcodeLink(SafeListIterator_Current(&psIter->sIter));
}

void OpcodeInstIterator_Next(OPCODE_INST_ITERATOR *psIter)
{
    SafeListIterator_Next(&psIter->sIter);
}

void OpcodeInstIterator_Finalise(OPCODE_INST_ITERATOR *psIter)
{
    SafeListIterator_Finalise(&psIter->sIter);
}

bool ProgramHasOpcode(COMPILER_STATE *psState, uint32_t eOpcode)
{
    QLU_ASSERT(psState, eOpcode < IOPCODE_MAX);
    return !SafeList_IsEmpty(&psState->sIR.asOpcodeInstList[eOpcode]);
}

void ForEachInstWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode, PFN_INST_CALLBACK pfnCallback, void *pvData)
{
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        if (psInst != NULL)
            pfnCallback(psState, psInst, pvData);
    }
    OpcodeInstIterator_Finalise(&sIter);
}

void ForEachInstWithOpcodes(COMPILER_STATE *psState, uint32_t uCount, const uint32_t *peOpcodes,
                            PFN_INST_CALLBACK pfnCallback, void *pvData)
{
    for (uint32_t i = 0; i < uCount; i++)
        ForEachInstWithOpcode(psState, peOpcodes[i], pfnCallback, pvData);
}

/* ------------------------------------------------------------------------------------------ */
/* Destinations                                                                               */
/* ------------------------------------------------------------------------------------------ */

void ClearDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx)
{
    QLU_ASSERT(psState, uDestIdx < psInst->uDestCount);
    UseDefDropDef(psState, &psInst->asDestUseDef[uDestIdx]);
    InitArg(&psInst->asDest[uDestIdx]);
}

void SetDestFromArg(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, const ARG *psArg)
{
    QLU_ASSERT(psState, psInst != NULL);
    ARG sArg = *psArg;
    ClearDest(psState, psInst, uDestIdx);
    psInst->asDest[uDestIdx] = sArg;
    AddRecordUnlessAssigned(psState, psInst, &sArg, &psInst->asDestUseDef[uDestIdx]);
}

void SetDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, uint32_t uType, uint32_t uNumber)
{
    ARG sArg = MakeArg(psState, uType, uNumber);
    SetDestFromArg(psState, psInst, uDestIdx, &sArg);
}

void SetDestUnused(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx)
{
    ClearDest(psState, psInst, uDestIdx);
    psInst->asDest[uDestIdx].uType = QLU_REGTYPE_UNUSEDDEST;
}

void SetDestRegArrayElement(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, uint32_t uArrayNum,
                            uint32_t uArrayOffset)
{
    ClearDest(psState, psInst, uDestIdx);
    ARG *psDest = &psInst->asDest[uDestIdx];
    psDest->uType = QLU_REGTYPE_REGARRAY;
    psDest->uNumber = uArrayNum;
    psDest->psRegister = GetVecArrayRegUseDef(psState, uArrayNum);
    psDest->uArrayOffset = uArrayOffset;
    AddRecordUnlessAssigned(psState, psInst, psDest, &psInst->asDestUseDef[uDestIdx]);
}

void SetDestWholeArray(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, uint32_t uArrayNum)
{
    ClearDest(psState, psInst, uDestIdx);
    ARG *psDest = &psInst->asDest[uDestIdx];
    psDest->uType = QLU_REGTYPE_WHOLEARRAY;
    psDest->uNumber = uArrayNum;
    AddRecordUnlessAssigned(psState, psInst, psDest, &psInst->asDestUseDef[uDestIdx]);
}

void MoveDest(COMPILER_STATE *psState, INST *psMoveToInst, uint32_t uMoveToIdx, INST *psMoveFromInst,
              uint32_t uMoveFromIdx)
{
    if (psMoveToInst == psMoveFromInst && uMoveToIdx == uMoveFromIdx)
        return;
    QLU_ASSERT(psState, psMoveToInst != NULL);
    QLU_ASSERT(psState, uMoveToIdx < psMoveToInst->uDestCount);
    QLU_ASSERT(psState, psMoveFromInst != NULL);
    QLU_ASSERT(psState, uMoveFromIdx < psMoveFromInst->uDestCount);

    UseDefDropDef(psState, &psMoveToInst->asDestUseDef[uMoveToIdx]);
    ARG sArg = psMoveFromInst->asDest[uMoveFromIdx];
    psMoveToInst->asDest[uMoveToIdx] = sArg;
    InitArg(&psMoveFromInst->asDest[uMoveFromIdx]);

    FreeDestDbgData(psState, psMoveToInst, uMoveToIdx);
    psMoveToInst->apsDestDbgData[uMoveToIdx] = psMoveFromInst->apsDestDbgData[uMoveFromIdx];
    psMoveFromInst->apsDestDbgData[uMoveFromIdx].psHead = NULL;
    psMoveFromInst->apsDestDbgData[uMoveFromIdx].psTail = NULL;

    USEDEF *psFromDef = &psMoveFromInst->asDestUseDef[uMoveFromIdx];
    USEDEF_CHAIN *psUseDef = psFromDef->psUseDefChain;
    if (psUseDef != NULL && InSSAForm(psState) &&
        (psUseDef->eRegType == QLU_REGTYPE_TEMP || psUseDef->eRegType == QLU_REGTYPE_PREDICATE))
        QLU_ASSERT(psState, psFromDef == psUseDef->psDef);
    ExchangeRecord(psState, psMoveToInst, &sArg, psFromDef, &psMoveToInst->asDestUseDef[uMoveToIdx]);
}

void MoveDestWithOldDest(COMPILER_STATE *psState, INST *psTo, uint32_t uToIdx, INST *psFrom, uint32_t uFromIdx)
{
    MoveDest(psState, psTo, uToIdx, psFrom, uFromIdx);
    MoveOldDest(psState, psTo, uToIdx, psFrom, uFromIdx);
}

/* ------------------------------------------------------------------------------------------ */
/* Old destinations                                                                           */
/* ------------------------------------------------------------------------------------------ */

void SetOldDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, const ARG *psArg)
{
    QLU_ASSERT(psState, psInst != NULL && uDestIdx < psInst->uDestCount);
    ARG sArg;
    if (psArg != NULL)
        sArg = *psArg;
    if (psInst->apsOldDest[uDestIdx] != NULL) {
        UseDefDrop(psState, psInst->apsOldDestUseDef[uDestIdx]);
        FreeOldDestBlock(psState, psInst, uDestIdx);
    } else {
        QLU_ASSERT(psState, psInst->apsOldDestUseDef[uDestIdx] == NULL);
    }
    if (psArg == NULL)
        return;
    AllocOldDestBlock(psState, psInst, uDestIdx);
    ARG *psOldDest = psInst->apsOldDest[uDestIdx];
    *psOldDest = sArg;
    USEDEF *psRecord = psInst->apsOldDestUseDef[uDestIdx];
    UseDefInitRecord(psRecord, psInst, USE_TYPE_OLDDEST, uDestIdx);
    AddRecordUnlessAssigned(psState, psInst, psOldDest, psRecord);
}

void MoveOldDest(COMPILER_STATE *psState, INST *psTo, uint32_t uToIdx, INST *psFrom, uint32_t uFromIdx)
{
    if (psTo == psFrom && uToIdx == uFromIdx)
        return;
    SetOldDest(psState, psTo, uToIdx, psFrom->apsOldDest[uFromIdx]);
    SetOldDest(psState, psFrom, uFromIdx, NULL);
}

void MoveOldDestToSrc(COMPILER_STATE *psState, INST *psMoveToInst, uint32_t uMoveToIdx, INST *psMoveFromInst,
                      uint32_t uMoveFromIdx)
{
    QLU_ASSERT(psState, uMoveToIdx < GetArgumentCount(psMoveToInst));
    QLU_ASSERT(psState, uMoveFromIdx < psMoveFromInst->uDestCount);
    ARG *psMoveFrom = psMoveFromInst->apsOldDest[uMoveFromIdx];
    QLU_ASSERT(psState, psMoveFrom != NULL);

    UseDefDrop(psState, &psMoveToInst->asArgUseDef[uMoveToIdx]);
    ARG sArg = *psMoveFrom;
    psMoveToInst->asArg[uMoveToIdx] = sArg;
    InitArg(psMoveFrom);
    ExchangeRecord(psState, psMoveToInst, &sArg, psMoveFromInst->apsOldDestUseDef[uMoveFromIdx],
                   &psMoveToInst->asArgUseDef[uMoveToIdx]);
}

/* ------------------------------------------------------------------------------------------ */
/* Sources                                                                                    */
/* ------------------------------------------------------------------------------------------ */

void SetSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uType, uint32_t uNumber)
{
    QLU_ASSERT(psState, uSrcIdx < GetArgumentCount(psInst));
    UseDefDrop(psState, &psInst->asArgUseDef[uSrcIdx]);
    psInst->asArg[uSrcIdx] = MakeArg(psState, uType, uNumber);
    AddRecordUnlessAssigned(psState, psInst, &psInst->asArg[uSrcIdx], &psInst->asArgUseDef[uSrcIdx]);
}

void SetSrcFromArg(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, const ARG *psArg)
{
    QLU_ASSERT(psState, uSrcIdx < GetArgumentCount(psInst));
    if (psArg == &psInst->asArg[uSrcIdx])
        return;
    ARG sArg = *psArg;
    if (sArg.uType == QLU_REGTYPE_REGARRAY)
        SetSrcRegArrayElement(psState, psInst, uSrcIdx, sArg.uNumber, sArg.uArrayOffset);
    else if (sArg.uType == QLU_REGTYPE_WHOLEARRAY)
        SetSrcWholeArray(psState, psInst, uSrcIdx, sArg.uNumber);
    else
        SetSrc(psState, psInst, uSrcIdx, sArg.uType, sArg.uNumber);
}

namespace {

void SetSrcArrayArg(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, const ARG *psArg)
{
    QLU_ASSERT(psState, uSrcIdx < GetArgumentCount(psInst));
    UseDefDrop(psState, &psInst->asArgUseDef[uSrcIdx]);
    psInst->asArg[uSrcIdx] = *psArg;
    UseDefAddToArgRegister(psState, psArg, &psInst->asArgUseDef[uSrcIdx]);
}

} // namespace

void SetSrcRegArrayElement(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uArrayNum,
                           uint32_t uArrayOffset)
{
    ARG sArg;
    sArg.uType = QLU_REGTYPE_REGARRAY;
    sArg.uNumber = uArrayNum;
    sArg.psRegister = GetVecArrayRegUseDef(psState, uArrayNum);
    sArg.uArrayOffset = uArrayOffset;
    SetSrcArrayArg(psState, psInst, uSrcIdx, &sArg);
}

void SetSrcWholeArray(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uArrayNum)
{
    ARG sArg;
    InitArg(&sArg);
    sArg.uType = QLU_REGTYPE_WHOLEARRAY;
    sArg.uNumber = uArrayNum;
    SetSrcArrayArg(psState, psInst, uSrcIdx, &sArg);
}

void SetSrcUnused(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx)
{
    SetSrc(psState, psInst, uSrcIdx, QLU_REGTYPE_UNUSEDSOURCE, 0);
}

void SetSrcSpecialConst(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uValue)
{
    ARG sArg;
    MakeSpecialConstArg(psState, uValue, &sArg);
    SetSrcFromArg(psState, psInst, uSrcIdx, &sArg);
}

void SetSrcSpecialConstFloat(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, float fValue)
{
    uint32_t uValue;
    memcpy(&uValue, &fValue, sizeof(uValue));
    SetSrcSpecialConst(psState, psInst, uSrcIdx, uValue);
}

void ChangeImmediateSrcValue(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t uValue)
{
    QLU_ASSERT(psState, uSrcIdx < GetArgumentCount(psInst));
    ARG sSrc = psInst->asArg[uSrcIdx];
    QLU_ASSERT(psState, sSrc.uType == QLU_REGTYPE_IMMEDIATE);
    psInst->asArg[uSrcIdx].uNumber = uValue;
}

void CopySrc(COMPILER_STATE *psState, INST *psCopyToInst, uint32_t uCopyToIdx, INST *psCopyFromInst,
             uint32_t uCopyFromIdx)
{
    QLU_ASSERT(psState, uCopyToIdx < GetArgumentCount(psCopyToInst));
    QLU_ASSERT(psState, uCopyFromIdx < GetArgumentCount(psCopyFromInst));
    if (psCopyToInst == psCopyFromInst && uCopyToIdx == uCopyFromIdx)
        return;
    UseDefDrop(psState, &psCopyToInst->asArgUseDef[uCopyToIdx]);
    psCopyToInst->asArg[uCopyToIdx] = psCopyFromInst->asArg[uCopyFromIdx];
    AddRecordUnlessAssigned(psState, psCopyToInst, &psCopyToInst->asArg[uCopyToIdx],
                            &psCopyToInst->asArgUseDef[uCopyToIdx]);
}

void MoveSrc(COMPILER_STATE *psState, INST *psMoveToInst, uint32_t uMoveToIdx, INST *psMoveFromInst,
             uint32_t uMoveFromIdx)
{
    if (psMoveToInst == psMoveFromInst && uMoveToIdx == uMoveFromIdx)
        return;
    QLU_ASSERT(psState, psMoveToInst != NULL);
    QLU_ASSERT(psState, uMoveToIdx < GetArgumentCount(psMoveToInst));
    QLU_ASSERT(psState, psMoveFromInst != NULL);
    QLU_ASSERT(psState, uMoveFromIdx < GetArgumentCount(psMoveFromInst));

    UseDefDrop(psState, &psMoveToInst->asArgUseDef[uMoveToIdx]);
    ARG sArg = psMoveFromInst->asArg[uMoveFromIdx];
    psMoveToInst->asArg[uMoveToIdx] = sArg;
    InitArg(&psMoveFromInst->asArg[uMoveFromIdx]);
    ExchangeRecord(psState, psMoveToInst, &sArg, &psMoveFromInst->asArgUseDef[uMoveFromIdx],
                   &psMoveToInst->asArgUseDef[uMoveToIdx]);
}

void SwapArgsBetweenInsts(COMPILER_STATE *psState, INST *psInst1, uint32_t uSrc1Idx, INST *psInst2,
                          uint32_t uSrc2Idx)
{
    QLU_ASSERT(psState, uSrc1Idx < GetArgumentCount(psInst1));
    QLU_ASSERT(psState, uSrc2Idx < GetArgumentCount(psInst2));
    ARG sFirst = psInst1->asArg[uSrc1Idx];
    SetSrcFromArg(psState, psInst1, uSrc1Idx, &psInst2->asArg[uSrc2Idx]);
    SetSrcFromArg(psState, psInst2, uSrc2Idx, &sFirst);
}

/* ------------------------------------------------------------------------------------------ */
/* Immediates and constants                                                                   */
/* ------------------------------------------------------------------------------------------ */

uint32_t GetHardwareConstantValue(COMPILER_STATE *psState, uint32_t uConstIdx)
{
    QLU_ASSERT(psState, uConstIdx < ISA_C_ECOUNT);
    return g_auHardwareConstants[uConstIdx];
}

bool IsImmediateOrSpecialConstArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE || psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT;
}

bool IsImmediateSrc(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puValue)
{
    uint32_t uValue;
    if (psArg->uType == QLU_REGTYPE_IMMEDIATE)
        uValue = psArg->uNumber;
    else if (psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT)
        uValue = GetHardwareConstantValue(psState, psArg->uNumber);
    else
        return false;
    if (puValue != NULL)
        *puValue = uValue;
    return true;
}

bool IsImmediateSrcOfValue(COMPILER_STATE *psState, const ARG *psArg, uint32_t uValue)
{
    uint32_t uActual;
    return IsImmediateSrc(psState, psArg, &uActual) && uActual == uValue;
}

bool IsZeroImmediateSrc(COMPILER_STATE *psState, const ARG *psArg)
{
    return IsImmediateSrcOfValue(psState, psArg, 0);
}

int32_t FindFirstImmediateSrc(COMPILER_STATE *psState, INST *psInst, uint32_t *puValue)
{
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        if (IsImmediateSrc(psState, &psInst->asArg[uArg], puValue))
            return (int32_t)uArg;
    }
    return -1;
}

bool GetIntegerImmediateSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint64_t *puValue)
{
    const INTEGER_DATA_TYPE *psType = GetInstIntegerDataType(psState, psInst);
    return GetImmediateIntSrcValue(psState, psInst, uSrcIdx, psType->bSigned != 0,
                                   psType->uBitWidth, puValue);
}

int32_t FindIntegerImmediateSrc(COMPILER_STATE *psState, INST *psInst, uint64_t *puValue)
{
    GetInstIntegerDataType(psState, psInst);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        if (GetIntegerImmediateSrc(psState, psInst, uArg, puValue))
            return (int32_t)uArg;
    }
    return -1;
}

int32_t FindIntegerImmediateSrc0Or1(COMPILER_STATE *psState, INST *psInst, uint64_t *puValue)
{
    GetInstIntegerDataType(psState, psInst);
    for (uint32_t uArg = 0; uArg < 2 && uArg < GetArgumentCount(psInst); uArg++) {
        if (GetIntegerImmediateSrc(psState, psInst, uArg, puValue))
            return (int32_t)uArg;
    }
    return -1;
}

/* ------------------------------------------------------------------------------------------ */
/* Predicates                                                                                 */
/* ------------------------------------------------------------------------------------------ */

void SetInstPredicate(COMPILER_STATE *psState, INST *psInst, const ARG *psPred, bool bNegate)
{
    QLU_ASSERT(psState, psInst != NULL);
    ARG sPred;
    if (psPred != NULL)
        sPred = *psPred;
    /* Only this routine gives an instruction a predicate, and it drops the old record before
     * setting none, so without one the record is on no chain: its line need not be read (nearly
     * every freed instruction comes here). */
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        UseDefDrop(psState, &psInst->sPredSrcUseDef);
    if (psPred == NULL) {
        InitArg(&psInst->sPredSrc);
        return;
    }
    SetBit(psInst->auFlag, INST_PRED_NEG, bNegate);
    psInst->sPredSrc = sPred;
    UseDefAddToArgRegister(psState, &psInst->sPredSrc, &psInst->sPredSrcUseDef);
}

void ClearInstPredicate(COMPILER_STATE *psState, INST *psInst)
{
    SetInstPredicate(psState, psInst, NULL, false);
}

void CopyInstPredicate(COMPILER_STATE *psState, INST *psDest, const INST *psSrc)
{
    SetInstPredicate(psState, psDest, &psSrc->sPredSrc, GetBit(psSrc->auFlag, INST_PRED_NEG));
}

bool IsPredicateNegate(const INST *psInst)
{
    return IsPredicateArgType(psInst->sPredSrc.uType) && GetBit(psInst->auFlag, INST_PRED_NEG);
}

void GetInstPredicate(const INST *psInst, uint32_t *puPredNum, bool *pbNegate)
{
    if (IsPredicateArgType(psInst->sPredSrc.uType)) {
        *puPredNum = psInst->sPredSrc.uNumber;
        *pbNegate = GetBit(psInst->auFlag, INST_PRED_NEG);
    } else {
        *puPredNum = QLU_UNDEF;
        *pbNegate = false;
    }
}

int32_t ComparePredicates(const INST *psInst1, const INST *psInst2)
{
    uint32_t uPred1, uPred2;
    bool bNeg1, bNeg2;
    GetInstPredicate(psInst1, &uPred1, &bNeg1);
    GetInstPredicate(psInst2, &uPred2, &bNeg2);
    if (uPred1 != uPred2)
        return (int32_t)uPred1 - (int32_t)uPred2;
    return (int32_t)bNeg1 - (int32_t)bNeg2;
}

bool EqualPredicates(const INST *psInst1, const INST *psInst2)
{
    return ComparePredicates(psInst1, psInst2) == 0;
}

bool PredicatesComplementary(const INST *psInst1, const INST *psInst2)
{
    uint32_t uPred1, uPred2;
    bool bNeg1, bNeg2;
    GetInstPredicate(psInst1, &uPred1, &bNeg1);
    GetInstPredicate(psInst2, &uPred2, &bNeg2);
    return uPred1 != QLU_UNDEF && uPred1 == uPred2 && bNeg1 != bNeg2;
}

bool DestHasUseOutsidePredicate(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx)
{
    QLU_ASSERT(psState, uDestIdx < psInst->uDestCount);
    const ARG *psDest = &psInst->asDest[uDestIdx];
    if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
        return false;
    if (psDest->uType != QLU_REGTYPE_TEMP)
        return true;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psDest->uType, psDest->uNumber);
    if (psChain == NULL)
        return true;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        switch (psUse->eType) {
        case DEF_TYPE_INST:
            QLU_ASSERT(psState, psUse->u.psInst == psInst);
            break;
        case USE_TYPE_SRC:
        case USE_TYPE_PREDICATE:
            if (ComparePredicates(psUse->u.psInst, psInst) != 0)
                return true;
            break;
        case USE_TYPE_OLDDEST:
            if (!PredicatesComplementary(psUse->u.psInst, psInst))
                return true;
            break;
        default:
            return true;
        }
    }
    return false;
}

/* ------------------------------------------------------------------------------------------ */
/* Source modifiers and properties the life cycle relies on                                   */
/* ------------------------------------------------------------------------------------------ */

void ClearSourceModifier(COMPILER_STATE *psState, INST *psInst, uint32_t uArgIdx)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    SOURCE_MODIFIER *psMod = NULL;
    switch (g_psInstDesc[psInst->eOpcode].eType) {
    case QLU_INST_TYPE_MODIFIER:
    case QLU_INST_TYPE_INT32MOD:
        QLU_ASSERT(psState, uArgIdx < ARRAY_SIZE(psInst->u.psModifier->asSrcMod));
        psMod = &psInst->u.psModifier->asSrcMod[uArgIdx];
        break;
    case QLU_INST_TYPE_INT8ALU:
    case QLU_INST_TYPE_INT16ALU:
        QLU_ASSERT(psState, uArgIdx < ARRAY_SIZE(psInst->u.psInt816->asSrcMod));
        psMod = &psInst->u.psInt816->asSrcMod[uArgIdx];
        break;
    case QLU_INST_TYPE_SINCOS:
        QLU_ASSERT(psState, uArgIdx == 0);
        psMod = &psInst->u.psSinCos->sAF32.sSrcMod;
        break;
    case QLU_INST_TYPE_AF32:
        QLU_ASSERT(psState, uArgIdx == 0);
        psMod = &psInst->u.psAF32->sSrcMod;
        break;
    default:
        return;
    }
    memset(psMod, 0, sizeof(*psMod));
}

bool InstHasSideEffects(const INST *psInst)
{
    return psInst->eOpcode == ICALL || (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0;
}

bool InstKeepsUnusedDests(const INST *psInst)
{
    if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_KEEP_UNUSED_DESTS) != 0)
        return true;
    switch (psInst->eOpcode) {
    case IINTHW:
        return psInst->u.psIntHw->bDestPair != 0;
    case IUNORM8_TO_F16:
        return psInst->u.psUNorm8_To_F16->bGroupDests != 0;
    case 216:
        return psInst->abDestLive[0] != 0 || psInst->abDestLive[1] != 0;
    default:
        return false;
    }
}
