/*
 * Use-def chains.
 *
 * A chain orders its records by owner kind (instruction, block, fixed
 * register, function), then owner number, then record type and location, so
 * that each owner's records sit together and instructions appear in the
 * order they were created.
 */
#include "usedef.h"

#include <string.h>

#include "cfg/cfg_access.h"
#include "dwarf/srcdef.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/liveset.h"
#include "opt/reggroup.h"

static_assert(sizeof(USEDEF_CHAIN) == 64, "a chain's head fills one cache line");

namespace {

// Indexed by record type minus one in UseDefOwnerKind. The order must follow the numbering of the
// record types, and a new type needs both an entry here and a wider range check there.
const uint32_t g_auOwnerKind[12] = {1, 1, 1, 3, 4, 2, 2, 2, 1, 3, 4, 2};

// A NULL node gives a NULL record, so a walk can pass the result of a tree step straight through
// and stop at the end of the chain.
USEDEF *RecordOf(const RBTREE_NODE *psNode)
{
    return psNode != NULL ? QLU_CONTAINER_OF(const_cast<RBTREE_NODE *>(psNode), USEDEF, sNode) : NULL;
}

// A linked instruction record answers from its own copy of the number, so comparing it does not
// touch the instruction. A record in no chain has no valid copy yet and reads the instruction.
// While a record is linked, its copy is what fixes its place, whatever happens to the
// instruction's number.
uint32_t OwnerNumber(COMPILER_STATE *psState, const USEDEF *psRecord)
{
    switch (UseDefOwnerKind(psRecord->eType)) {
    case USEDEF_OWNER_INST:
        return psRecord->psUseDefChain != NULL ? psRecord->uOwnerNumber
                                               : psRecord->u.psInst->uGlobalId;
    case USEDEF_OWNER_BLOCK:
        return GetBlockGlobalIdx(psState, psRecord->u.psBlock);
    case USEDEF_OWNER_FIXEDREG:
        return psRecord->u.psFixedReg->uFixedRegId;
    case USEDEF_OWNER_FUNC:
        return GetFuncLabel(psState, psRecord->u.psFunc);
    default:
        return 0;
    }
}

// Owner kinds decide first, and numbers count only within one kind. Zero means the same owner,
// which the joint iterator relies on to group records from several chains.
int32_t UseDefCompareOwners(COMPILER_STATE *psState, const USEDEF *psA, const USEDEF *psB)
{
    uint32_t uKindA = UseDefOwnerKind(psA->eType);
    uint32_t uKindB = UseDefOwnerKind(psB->eType);
    if (uKindA != uKindB)
        return uKindA < uKindB ? -1 : 1;
    // The unsigned difference read as signed gives the order: 7 against 9 gives -2. This holds
    // while two numbers are less than 2^31 apart.
    return (int32_t)(OwnerNumber(psState, psA) - OwnerNumber(psState, psB));
}

// The tree's comparison callback; pvData is the compiler state that TreeView stored. Type and
// location break ties within one owner, so an instruction that reads a register in two sources has
// two distinct records, ordered by source index.
int32_t UseDefCompareRecords(void *pvData, const RBTREE_NODE *psNodeA, const RBTREE_NODE *psNodeB)
{
    COMPILER_STATE *psState = (COMPILER_STATE *)pvData;
    const USEDEF *psA = RecordOf(psNodeA);
    const USEDEF *psB = RecordOf(psNodeB);
    int32_t iCmp = UseDefCompareOwners(psState, psA, psB);
    if (iCmp != 0)
        return iCmp;
    if (psA->eType != psB->eType)
        return psA->eType < psB->eType ? -1 : 1;
    if (psA->uLocation != psB->uLocation)
        return psA->uLocation < psB->uLocation ? -1 : 1;
    return 0;
}

/* How many records from a chain's end a new record is tried against before a descent. */
const uint32_t LINK_FROM_END_TRIES = 3;

/* The tree services' view of a chain's tree: its root, and the chain order. A change of the root
 * goes back to the chain with EndTreeView. */
RBTREE TreeView(COMPILER_STATE *psState, const USEDEF_CHAIN_TREE *psLinks)
{
    RBTREE sTree;
    sTree.psBase = psLinks->psBase;
    sTree.pfnCompare = UseDefCompareRecords;
    sTree.pvCompareData = psState;
    return sTree;
}

void EndTreeView(USEDEF_CHAIN_TREE *psLinks, const RBTREE *psTree)
{
    psLinks->psBase = psTree->psBase;
}

/*
 * Most records join their chain at or near its end: a new instruction has the
 * largest number so far, and only the few block, fixed-register and function
 * records sort after it. Comparing from the end finds that place in a
 * comparison or two, where a descent from the root reads the owner of every
 * record on its path; the tree comes out the same either way.
 */
void LinkRecord(COMPILER_STATE *psState, USEDEF_CHAIN_TREE *psLinks, USEDEF *psRecord)
{
    RBTREE sTree = TreeView(psState, psLinks);
    RBTREE_NODE *psNode = &psRecord->sNode;
    RBTREE_NODE *psCandidate = psLinks->psLast;
    // Walks back from the last record until one sorts before the new record. With owners 5, 9, 12
    // and a new 10, the first try fails against 12 and the second links the record after 9.
    for (uint32_t uTry = 0; uTry < LINK_FROM_END_TRIES; uTry++) {
        // A NULL candidate means that the chain is empty or that the walk passed its first record.
        // In both cases the new record belongs at the front.
        if (psCandidate == NULL || UseDefCompareRecords(psState, psNode, psCandidate) > 0) {
            RBTree_InsertNodeAfter(&sTree, psNode, psCandidate);
            EndTreeView(psLinks, &sTree);
            /* On the first try the candidate is the last record, or none in an empty chain. */
            if (psCandidate == psLinks->psLast)
                psLinks->psLast = psNode;
            if (psCandidate == NULL)
                psLinks->psFirst = psNode;
            return;
        }
        psCandidate = RBTree_Predecessor(psCandidate);
    }
    /* Below the last records, so not the last; it is the first only when nothing precedes it,
     * which the path the descent just read answers. */
    RBTree_InsertNode(psState, &sTree, psNode);
    EndTreeView(psLinks, &sTree);
    // This happens when three records were tried and all sort after the new one: the tries run out
    // before the walk sees the NULL that marks the front.
    if (RBTree_Predecessor(psNode) == NULL)
        psLinks->psFirst = psNode;
}

/* Takes a record out of its chain's tree; the chain's ends move to the record's neighbours. */
void UnlinkRecord(COMPILER_STATE *psState, USEDEF_CHAIN_TREE *psLinks, USEDEF *psRecord)
{
    RBTREE_NODE *psNode = &psRecord->sNode;
    // The neighbours are looked up while the node is still linked, because its removal would lose
    // them.
    if (psLinks->psFirst == psNode)
        psLinks->psFirst = RBTree_Successor(psNode);
    if (psLinks->psLast == psNode)
        psLinks->psLast = RBTree_Predecessor(psNode);
    RBTREE sTree = TreeView(psState, psLinks);
    RBTree_RemoveNode(psState, &sTree, psNode);
    EndTreeView(psLinks, &sTree);
}

/* Whether psTo, in no chain, sorts where psFrom does, asked only where one comparison answers:
 * psFrom the chain's first record and psTo before it, or its last and psTo after it. A record
 * between the two ends would need its neighbour found and compared, which the moves that leave it
 * (a renewed instruction's, whose new number sorts past every other use) pay for nothing. */
bool SortsInPlaceOf(COMPILER_STATE *psState, const USEDEF_CHAIN_TREE *psLinks, USEDEF *psFrom,
                    const USEDEF *psTo)
{
    const RBTREE_NODE *psNode = &psFrom->sNode;
    // A record inside the chain is turned down without a comparison, and UseDefExchangeInChain
    // then takes the general path.
    if (psLinks->psFirst != psNode && psLinks->psLast != psNode)
        return false;
    /* Two instructions' records order by the owners' numbers alone. */
    int32_t iCmp;
    if (UseDefOwnerKind(psTo->eType) == USEDEF_OWNER_INST &&
        UseDefOwnerKind(psFrom->eType) == USEDEF_OWNER_INST &&
        psTo->u.psInst->uGlobalId != psFrom->uOwnerNumber)
        iCmp = (int32_t)(psTo->u.psInst->uGlobalId - psFrom->uOwnerNumber);
    else
        iCmp = UseDefCompareRecords(psState, &psTo->sNode, psNode);
    // If psFrom is first and psTo sorts before it, psTo also sorts before all the others, so the
    // order survives the swap; the same holds at the other end. In a chain of one record either
    // direction will do. An equal comparison gives false.
    return (iCmp < 0 && psLinks->psFirst == psNode) || (iCmp > 0 && psLinks->psLast == psNode);
}

bool IsTempOrPredicate(uint32_t eType)
{
    return eType == QLU_REGTYPE_TEMP || eType == QLU_REGTYPE_PREDICATE;
}

bool ChainIsTempOrPredicate(const USEDEF_CHAIN *psChain)
{
    return IsTempOrPredicate(psChain->eRegType);
}

bool InSSAForm(const COMPILER_STATE *psState)
{
    return (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0;
}

// Does nothing for a chain that is not queued, so UseDefChainDetachAll can call it without asking
// first.
void UnlinkFromUnusedList(COMPILER_STATE *psState, USEDEF_CHAIN *psChain)
{
    if (UseDefChainIsQueued(psState, psChain))
        IntrusiveListRemove(psState->sIR.psUnusedRegListHead, psState->sIR.psUnusedRegListTail,
                            psChain, &USEDEF_CHAIN::sUnusedRegLink);
}

USEDEF_CHAIN *ArgChain(COMPILER_STATE *psState, const ARG *psArg)
{
    return UseDefGetChain(psState, psArg->uType, psArg->uNumber);
}

FIXED_REG *FixedRegOf(const USEDEF *psRecord)
{
    return psRecord->u.psFixedReg;
}

} // namespace

/* ------------------------------------------------------------------------------------------ */
/* Records and chains                                                                         */
/* ------------------------------------------------------------------------------------------ */

uint32_t UseDefOwnerKind(uint32_t eType)
{
    // A type outside the table gives kind 0, which matches no owner kind in the switches here and
    // so lands in their default cases.
    if (eType < 1 || eType > 12)
        return 0;
    return g_auOwnerKind[eType - 1];
}

// Clearing the record also clears psUseDefChain, which marks it as being in no chain. A linked
// record must be dropped first, or its neighbours in the tree would go on pointing at a node whose
// links are gone.
void UseDefInitRecord(USEDEF *psRecord, void *pvOwner, uint32_t eType, uint32_t uLocation)
{
    memset(psRecord, 0, sizeof(*psRecord));
    psRecord->u.pvData = pvOwner;
    psRecord->eType = eType;
    psRecord->uLocation = uLocation;
}

void UseDefInitChain(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, VREGISTER *psRegister)
{
    memset(psChain, 0, sizeof(*psChain));
    psChain->psRegister = psRegister;
    // A chain without a register gets a type that is neither temporary nor predicate. It is
    // therefore not queued for the unused check and does not get its psDef filled in.
    psChain->eRegType = psRegister != NULL ? psRegister->eType : (uint32_t)QLU_REGTYPE_UNUSEDDEST;
    (void)psState;
}

USEDEF *UseDefChainFirst(const USEDEF_CHAIN *psChain)
{
    return RecordOf(psChain->sTree.psFirst);
}

USEDEF *UseDefChainNext(const USEDEF *psRecord)
{
    return RecordOf(RBTree_Successor(const_cast<RBTREE_NODE *>(&psRecord->sNode)));
}

// The record after the current one is fetched in advance, so the loop body may remove the current
// record or move it to another chain. It must not remove the one after it. A NULL chain gives an
// iterator that is already at its end.
void UseDefIteratorInit(const USEDEF_CHAIN *psChain, USEDEF_ITERATOR *psIter)
{
    psIter->psCurrent = psChain != NULL ? UseDefChainFirst(psChain) : NULL;
    psIter->psNext = psIter->psCurrent != NULL ? UseDefChainNext(psIter->psCurrent) : NULL;
}

void UseDefIteratorNext(USEDEF_ITERATOR *psIter)
{
    psIter->psCurrent = psIter->psNext;
    psIter->psNext = psIter->psCurrent != NULL ? UseDefChainNext(psIter->psCurrent) : NULL;
}

/* ------------------------------------------------------------------------------------------ */
/* Lookup                                                                                     */
/* ------------------------------------------------------------------------------------------ */

USEDEF_CHAIN *UseDefGetChain(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber)
{
    // A chain is handed out only while the use-def information for its kind of register is valid.
    // Register arrays share the temporaries' flag, and other operand types, such as immediates,
    // have no chain. Callers must therefore expect NULL.
    switch (eType) {
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_REGARRAY:
    case QLU_REGTYPE_WHOLEARRAY:
        if ((psState->uFlags2 & QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID) == 0)
            return NULL;
        break;
    case QLU_REGTYPE_PREDICATE:
        if ((psState->uFlags2 & QLU_FLAGS2_PRED_USE_DEF_INFO_VALID) == 0)
            return NULL;
        break;
    default:
        return NULL;
    }
    // An array number past the end yields NULL here, before the register lookup.
    if ((eType == QLU_REGTYPE_REGARRAY || eType == QLU_REGTYPE_WHOLEARRAY) && uNumber >= psState->uNumVecArrayRegs)
        return NULL;
    VREGISTER *psVReg = GetVRegister(psState, eType, uNumber);
    return psVReg != NULL ? &psVReg->sUseDefChain : NULL;
}

USEDEF_CHAIN *UseDefGetChainIfValid(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber)
{
    return UseDefGetChain(psState, eType, uNumber);
}

// Turns a record back into the operand it stands for, so that the operand can be rewritten in
// place. Records of fixed registers and functions have no ARG behind them and abort the compile.
ARG *UseDefGetArg(COMPILER_STATE *psState, USEDEF *psUseDef)
{
    uint32_t uUseLocation = psUseDef->uLocation;
    switch (psUseDef->eType) {
    case USE_TYPE_OLDDEST: {
        INST *psUseInst = psUseDef->u.psInst;
        QLU_ASSERT(psState, uUseLocation < psUseInst->uDestCount);
        // Old destinations are kept as an array of pointers, so the entry itself is returned and
        // not its address.
        return psUseInst->apsOldDest[uUseLocation];
    }
    case USE_TYPE_SRC: {
        INST *psUseInst = psUseDef->u.psInst;
        QLU_ASSERT(psState, uUseLocation < GetArgumentCount(psUseInst));
        return &psUseInst->asArg[uUseLocation];
    }
    case USE_TYPE_PREDICATE:
        QLU_ASSERT(psState, uUseLocation == 0);
        return &psUseDef->u.psInst->sPredSrc;
    case DEF_TYPE_INST: {
        USEDEF *psUse = psUseDef;
        QLU_ASSERT(psState, uUseLocation < psUse->u.psInst->uDestCount);
        return &psUse->u.psInst->asDest[uUseLocation];
    }
    case USE_TYPE_SWITCH:
    case USE_TYPE_COND:
    case USE_TYPE_BRLT:
        // The block finds its own operand, and the flag tells whether the used or the defined one
        // is wanted. The record's location plays no part.
        return GetBlockUseDefArg(psState, psUseDef->u.psBlock, false);
    case DEF_TYPE_BLOCK:
        return GetBlockUseDefArg(psState, psUseDef->u.psBlock, true);
    default:
        AbortCompile(psState, UF_ERR_INTERNAL, NULL, __FILE__, __LINE__);
    }
}

INST *UseDefGetInst(const USEDEF *psUseDef)
{
    switch (psUseDef->eType) {
    case USE_TYPE_OLDDEST:
    case USE_TYPE_SRC:
    case USE_TYPE_PREDICATE:
    case DEF_TYPE_INST:
        return psUseDef->u.psInst;
    default:
        return NULL;
    }
}

// Fixed registers and functions belong to no single block and give NULL.
CODEBLOCK *UseDefGetBlock(const USEDEF *psUseDef)
{
    switch (UseDefOwnerKind(psUseDef->eType)) {
    case USEDEF_OWNER_INST:
        return psUseDef->u.psInst->psBlock;
    case USEDEF_OWNER_BLOCK:
        return psUseDef->u.psBlock;
    default:
        return NULL;
    }
}

// A fixed register names its program itself. Other records are traced to a function, either
// directly or through their block, and the function gives the program.
uint32_t UseDefGetRefProgram(COMPILER_STATE *psState, const USEDEF *psUseDef)
{
    (void)psState;
    const FUNC *psFunc = NULL;
    switch (UseDefOwnerKind(psUseDef->eType)) {
    case USEDEF_OWNER_FIXEDREG:
        return psUseDef->u.psFixedReg->eProgram;
    case USEDEF_OWNER_FUNC:
        psFunc = psUseDef->u.psFunc;
        break;
    default: {
        CODEBLOCK *psBlock = UseDefGetBlock(psUseDef);
        if (psBlock != NULL)
            psFunc = GetBlockFunc(psState, psBlock);
        break;
    }
    }
    // The value 5 is the answer when no function was found, for example for an instruction that is
    // in no block.
    return psFunc != NULL ? GetFuncProgram(psState, psFunc) : 5u;
}

// Definitions count as well as uses, and the walk ends at the first record that belongs to the
// program.
bool UseDefChainUsedInProgram(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain, uint32_t eProgram)
{
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL; psRecord = UseDefChainNext(psRecord)) {
        if (UseDefGetRefProgram(psState, psRecord) == eProgram)
            return true;
    }
    return false;
}

// Takes uses only: a definition reaches the default case and aborts, so callers test UseDefIsUse
// first.
uint32_t UseDefGetLiveChanMask(COMPILER_STATE *psState, USEDEF *psUse)
{
    switch (psUse->eType) {
    case USE_TYPE_OLDDEST:
        return GetOldDestLiveBytes(psState, psUse->u.psInst, psUse->uLocation);
    case USE_TYPE_SRC:
        return GetLiveChansInArg(psState, psUse->u.psInst, psUse->uLocation);
    case USE_TYPE_PREDICATE:
    case USE_TYPE_SWITCH:
    case USE_TYPE_COND:
    case USE_TYPE_BRLT:
        // A predicate or a branch operand has no mask of its own, so all four channels count as
        // read.
        return 0xFu;
    case USE_TYPE_FIXEDREG:
        return GetFixedRegChanMask(FixedRegOf(psUse), psUse->uLocation);
    case USE_TYPE_FUNCOUTPUT: {
        FUNC *psFunc = psUse->u.psFunc;
        QLU_ASSERT(psState, psUse->uLocation < GetFuncInOutCount(psState, psFunc, true));
        return GetFuncInOut(psState, psFunc, true, psUse->uLocation)->uChanMask;
    }
    default:
        AbortCompile(psState, UF_ERR_INTERNAL, NULL, __FILE__, __LINE__);
    }
}

// Joins the channels read by each use: masks 0x3 and 0x8 give 0xB. The walk stops once all four
// bits are set, since no further use can add anything.
uint32_t UseDefChainGetLiveChanMask(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain)
{
    uint32_t uMask = 0;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL && uMask != 0xFu; psUse = UseDefChainNext(psUse)) {
        if (!UseDefIsUse(psUse))
            continue;
        // A use by a fixed register of the secondary program does not keep channels alive.
        // UseReadsAChannel makes the same exception, and the two must agree, or a register could
        // have live channels but no live use.
        if (psUse->eType == USE_TYPE_FIXEDREG && FixedRegOf(psUse)->eProgram == PROGRAM_SECONDARY)
            continue;
        uMask |= UseDefGetLiveChanMask(psState, psUse);
    }
    return uMask;
}

namespace {

bool UseReadsAChannel(COMPILER_STATE *psState, USEDEF *psUse)
{
    if (!UseDefIsUse(psUse))
        return false;
    if (psUse->eType == USE_TYPE_FIXEDREG && FixedRegOf(psUse)->eProgram == PROGRAM_SECONDARY)
        return false;
    return UseDefGetLiveChanMask(psState, psUse) != 0;
}

} // namespace

bool UseDefChainHasLiveUse(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain)
{
    /* The definition alone: nothing reads the register, and its records need not be visited. */
    if (psChain->psDef != NULL && psChain->uUseDefCount == 1)
        return false;
    /* Any reading use answers, so the record at the root is asked before the walk down to the
     * first: it is usually a use, and the records on the way are cold. */
    USEDEF *psRoot = RecordOf(psChain->sTree.psBase);
    if (psRoot != NULL && UseReadsAChannel(psState, psRoot))
        return true;
    // The root has already been asked, so the walk passes over it.
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse != psRoot && UseReadsAChannel(psState, psUse))
            return true;
    }
    return false;
}

/* ------------------------------------------------------------------------------------------ */
/* Adding and dropping                                                                        */
/* ------------------------------------------------------------------------------------------ */

void UseDefAddToChain(COMPILER_STATE *psState, USEDEF_CHAIN *psUseDefToAddTo, USEDEF *psUseToAdd)
{
    // In SSA form a temporary or predicate has one definition, and psDef gives direct access to
    // it. Outside SSA form psDef is left alone, and definitions have to be found by walking the
    // chain.
    if (InSSAForm(psState) && UseDefIsDef(psUseToAdd) && ChainIsTempOrPredicate(psUseDefToAddTo)) {
        // When a definition is replaced, the old one must leave the chain before the new one joins
        // it.
        QLU_ASSERT(psState, psUseDefToAddTo->psDef == NULL);
        psUseDefToAddTo->psDef = psUseToAdd;
    }
    QLU_ASSERT(psState, psUseToAdd->psUseDefChain == NULL);
    // The number is copied before psUseDefChain is set, because from then on OwnerNumber reads the
    // copy. LinkRecord below already compares by it, so a stale copy would put the record in the
    // wrong place.
    if (UseDefOwnerKind(psUseToAdd->eType) == USEDEF_OWNER_INST)
        psUseToAdd->uOwnerNumber = psUseToAdd->u.psInst->uGlobalId;
    psUseToAdd->psUseDefChain = psUseDefToAddTo;
    LinkRecord(psState, &psUseDefToAddTo->sTree, psUseToAdd);
    psUseDefToAddTo->uUseDefCount++;
}

// If the register has no chain, the record is marked as unlinked. UseDefDrop and UseDefDropDef
// then do nothing for it, so callers need not remember whether it was linked.
void UseDefAddToRegister(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber, USEDEF *psRecord)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, eType, uNumber);
    if (psChain != NULL)
        UseDefAddToChain(psState, psChain, psRecord);
    else
        psRecord->psUseDefChain = NULL;
}

void UseDefAddToArgRegister(COMPILER_STATE *psState, const ARG *psArg, USEDEF *psRecord)
{
    UseDefAddToRegister(psState, psArg->uType, psArg->uNumber, psRecord);
}

// Takes the record out and nothing more: the chain is not queued for the unused check. UseDefDrop
// and UseDefDropDef add what has to follow.
void UseDefRemoveFromChain(COMPILER_STATE *psState, USEDEF_CHAIN *psUseDef, USEDEF *psUse)
{
    QLU_ASSERT(psState, psUse->psUseDefChain == psUseDef);
    QLU_ASSERT(psState, psUseDef->uUseDefCount > 0);
    if (psUseDef->psDef == psUse)
        psUseDef->psDef = NULL;
    UnlinkRecord(psState, &psUseDef->sTree, psUse);
    psUse->psUseDefChain = NULL;
    psUseDef->uUseDefCount--;
}

/*
 * A slot's reference that moves to another slot often stays where it sorted: an absorbed load's
 * destination moves to the load that absorbs it, which precedes every use. Taking over the node
 * then writes the parent's and the children's links only, where removing it rebalances through
 * its sibling's and their children's records and adding the new one again along its path, each
 * in another instruction that a long program has pushed out of the caches.
 */
void UseDefExchangeInChain(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, USEDEF *psFrom,
                           USEDEF *psTo)
{
    QLU_ASSERT(psState, psFrom->psUseDefChain == psChain);
    QLU_ASSERT(psState, psTo->psUseDefChain == NULL);
    // The general path removes first and adds second. If both records are definitions in SSA form,
    // the other order would trip the check on psDef in UseDefAddToChain.
    if (!SortsInPlaceOf(psState, &psChain->sTree, psFrom, psTo)) {
        UseDefRemoveFromChain(psState, psChain, psFrom);
        UseDefAddToChain(psState, psChain, psTo);
        return;
    }
    // From here on the swap repeats by hand what removal and addition do: psDef, the owner number,
    // the ends of the chain and both back pointers. A change to UseDefAddToChain or
    // UseDefRemoveFromChain has to be made here too. The count stays, as one record replaces
    // another.
    if (psChain->psDef == psFrom)
        psChain->psDef = NULL;
    if (InSSAForm(psState) && UseDefIsDef(psTo) && ChainIsTempOrPredicate(psChain)) {
        QLU_ASSERT(psState, psChain->psDef == NULL);
        psChain->psDef = psTo;
    }
    if (UseDefOwnerKind(psTo->eType) == USEDEF_OWNER_INST)
        psTo->uOwnerNumber = psTo->u.psInst->uGlobalId;
    USEDEF_CHAIN_TREE *psLinks = &psChain->sTree;
    RBTREE sTree = TreeView(psState, psLinks);
    RBTree_ReplaceNode(&sTree, &psFrom->sNode, &psTo->sNode);
    EndTreeView(psLinks, &sTree);
    // In a chain of one record both tests hold, and both ends move to the new node.
    if (psLinks->psFirst == &psFrom->sNode)
        psLinks->psFirst = &psTo->sNode;
    if (psLinks->psLast == &psFrom->sNode)
        psLinks->psLast = &psTo->sNode;
    psTo->psUseDefChain = psChain;
    psFrom->psUseDefChain = NULL;
}

// Meant for uses: the one that goes may have been the last, so the chain is queued for a later
// look. A record in no chain is ignored.
void UseDefDrop(COMPILER_STATE *psState, USEDEF *psRecord)
{
    USEDEF_CHAIN *psChain = psRecord->psUseDefChain;
    if (psChain == NULL)
        return;
    UseDefRemoveFromChain(psState, psChain, psRecord);
    UseDefQueueUnusedCheck(psState, psChain);
}

// Dropping a definition does not queue the chain. In SSA form, once no record is left,
// UseDefChainDetachAll also takes the chain off the unused list, so a register with neither
// definition nor uses is not looked at again. If uses remain, they stay linked and wait for a new
// definition.
void UseDefDropDef(COMPILER_STATE *psState, USEDEF *psRecord)
{
    USEDEF_CHAIN *psChain = psRecord->psUseDefChain;
    if (psChain == NULL)
        return;
    UseDefRemoveFromChain(psState, psChain, psRecord);
    if (InSSAForm(psState) && ChainIsTempOrPredicate(psChain) && psChain->uUseDefCount == 0)
        UseDefChainDetachAll(psState, psChain);
}

// The links alone do not answer the question: the sole member of the list has neither a previous
// nor a next chain, so the head and the tail are compared as well.
bool UseDefChainIsQueued(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain)
{
    return psChain->sUnusedRegLink.psPrev != NULL || psChain->sUnusedRegLink.psNext != NULL ||
           psState->sIR.psUnusedRegListHead == psChain ||
           psState->sIR.psUnusedRegListTail == psChain;
}

// A chain enters the list at most once, because linking it a second time would corrupt the list.
// Chains of arrays and of no register are left out, and a flag can switch the queueing off
// altogether.
void UseDefQueueUnusedCheck(COMPILER_STATE *psState, USEDEF_CHAIN *psChain)
{
    if ((psState->uFlags2 & QLU_FLAGS2_NO_UNUSED_REG_QUEUEING) != 0)
        return;
    if (!ChainIsTempOrPredicate(psChain) || UseDefChainIsQueued(psState, psChain))
        return;
    IntrusiveListAppend(psState->sIR.psUnusedRegListHead, psState->sIR.psUnusedRegListTail, psChain,
                        &USEDEF_CHAIN::sUnusedRegLink);
}

// Takes chains from the head, while new ones are appended at the tail, so they come out in the
// order they were queued. NULL means the list is empty.
USEDEF_CHAIN *UseDefPopUnusedChain(COMPILER_STATE *psState)
{
    USEDEF_CHAIN *psChain = psState->sIR.psUnusedRegListHead;
    if (psChain != NULL)
        UnlinkFromUnusedList(psState, psChain);
    return psChain;
}

// Empties the chain in one pass. The records are not removed from the tree one at a time, which
// saves the rebalancing; the tree is given up as a whole by clearing its three pointers. The nodes
// keep their old links, so a NULL psUseDefChain is what tells that a record is free.
void UseDefChainDetachAll(COMPILER_STATE *psState, USEDEF_CHAIN *psUseDef)
{
    UnlinkFromUnusedList(psState, psUseDef);
    USEDEF *psRecord = UseDefChainFirst(psUseDef);
    while (psRecord != NULL) {
        USEDEF *psNext = UseDefChainNext(psRecord);
        QLU_ASSERT(psState, psUseDef->uUseDefCount > 0);
        psRecord->psUseDefChain = NULL;
        psUseDef->uUseDefCount--;
        psRecord = psNext;
    }
    // The count and the tree must agree: a remainder here means that a record was linked or
    // unlinked without being counted.
    QLU_ASSERT(psState, psUseDef->uUseDefCount == 0);
    psUseDef->sTree.psBase = NULL;
    psUseDef->sTree.psFirst = NULL;
    psUseDef->sTree.psLast = NULL;
    psUseDef->psDef = NULL;
}

bool IsArgRegisterAssigned(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg)
{
    if (psBlock == NULL)
        return false;
    switch (psArg->uType) {
    case QLU_REGTYPE_INTERNAL:
    case QLU_REGTYPE_SLOT:
    case QLU_REGTYPE_REGARRAY:
        return false;
    case QLU_REGTYPE_PREDICATE:
        if ((psState->uFlags2 & QLU_FLAGS2_ASSIGNED_PREDICATE_REGNUMS) != 0)
            return false;
        break;
    default:
        break;
    }
    // The secondary program has its own flag, so registers may be assigned in one program and
    // still be virtual in the other.
    if (psState->psSecAttrProg != NULL && GetBlockFunc(psState, psBlock) == psState->psSecAttrProg)
        return (psState->uFlags & QLU_FLAGS_SECONDARY_HW_REGISTERS_ASSIGNED) != 0;
    return (psState->uFlags2 & QLU_FLAGS2_HW_REGISTERS_ASSIGNED) != 0;
}

/* ---- Fixed registers ---- */

namespace {

// A fixed register's records have their type set beforehand, and it must match the direction the
// caller asks for. Any expected type other than the definition is checked as a use.
void FixedRegRecordCheck(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx, uint32_t eExpected)
{
    QLU_ASSERT(psState, uRegIdx < psFixedReg->uConsecutiveRegsCount);
    if (eExpected == DEF_TYPE_FIXEDREG)
        QLU_ASSERT(psState, psFixedReg->asVRegUseDef[uRegIdx].eType == DEF_TYPE_FIXEDREG);
    else
        QLU_ASSERT(psState, psFixedReg->asVRegUseDef[uRegIdx].eType == USE_TYPE_FIXEDREG);
}

void AddFixedRegRecord(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx, uint32_t eExpected)
{
    FixedRegRecordCheck(psState, psFixedReg, uRegIdx, eExpected);
    USEDEF *psRecord = &psFixedReg->asVRegUseDef[uRegIdx];
    // Without an array offset, each consecutive register has a virtual register and a chain of its
    // own. With one, the records of all of them go into the single chain of the array.
    if (psFixedReg->uRegArrayOffset == QLU_UNDEF)
        UseDefAddToRegister(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uRegIdx], psRecord);
    else
        UseDefAddToRegister(psState, QLU_REGTYPE_REGARRAY, psFixedReg->uRegArrayIdx, psRecord);
}

} // namespace

void UseDefAddFixedRegDef(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx)
{
    AddFixedRegRecord(psState, psFixedReg, uRegIdx, DEF_TYPE_FIXEDREG);
}

void UseDefAddFixedRegUse(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx)
{
    AddFixedRegRecord(psState, psFixedReg, uRegIdx, USE_TYPE_FIXEDREG);
}

// Goes through UseDefDropDef, so losing the definition does not queue the register for the unused
// check. Its counterpart for uses goes through UseDefDrop, which does.
void UseDefDropFixedRegDef(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx)
{
    FixedRegRecordCheck(psState, psFixedReg, uRegIdx, DEF_TYPE_FIXEDREG);
    UseDefDropDef(psState, &psFixedReg->asVRegUseDef[uRegIdx]);
}

void UseDefDropFixedRegUse(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx)
{
    FixedRegRecordCheck(psState, psFixedReg, uRegIdx, USE_TYPE_FIXEDREG);
    UseDefDrop(psState, &psFixedReg->asVRegUseDef[uRegIdx]);
}

/* ---- Functions ---- */

void DropFuncInputUseDef(COMPILER_STATE *psState, FUNC *psFunc, uint32_t uInputIdx)
{
    // A function's input defines its register, hence the drop meant for definitions. The flag
    // false selects the inputs; true would select the outputs.
    UseDefDropDef(psState, GetFuncInOutUseDef(psState, psFunc, false, uInputIdx));
    if (!ListIsEmpty(&GetFuncInOut(psState, psFunc, false, uInputIdx)->sDbgVars))
        FreeSrcDefSet(psState, &GetFuncInOut(psState, psFunc, false, uInputIdx)->sDbgVars);
}

// Moves an input to another slot and keeps its register's chain correct. The record at uToIdx must
// be in no chain, which UseDefAddToChain checks, so an input that was there has to be dropped
// first.
void MoveFuncInput(COMPILER_STATE *psState, FUNC *psFunc, uint32_t uToIdx, uint32_t uFromIdx)
{
    if (uToIdx == uFromIdx)
        return;
    QLU_ASSERT(psState, uFromIdx < GetFuncInOutCount(psState, psFunc, false));
    FUNC_INOUT_ENTRY *psFrom = GetFuncInOut(psState, psFunc, false, uFromIdx);
    USEDEF_CHAIN *psUseDef = UseDefGetChain(psState, psFrom->uType, psFrom->uNumber);
    QLU_ASSERT(psState, psUseDef != NULL);
    // The old record leaves before the new one joins, since in SSA form the chain accepts one
    // definition at a time. The register is looked up from the source entry before
    // MoveFuncInputEntry shifts the entry itself.
    UseDefRemoveFromChain(psState, psUseDef, GetFuncInOutUseDef(psState, psFunc, false, uFromIdx));
    UseDefAddToChain(psState, psUseDef, GetFuncInOutUseDef(psState, psFunc, false, uToIdx));
    MoveFuncInputEntry(psState, psFunc, uToIdx, uFromIdx);
}

/* ---- Record arrays ---- */

USEDEF *ReallocUseDefArray(COMPILER_STATE *psState, USEDEF *psOldArray, uint32_t uOldCount, uint32_t uNewCount)
{
    /* A count that keeps the block's size class keeps the block: the records stay where they are,
     * so no tree link into them moves (relinking reaches the neighbouring records of every kept
     * one, which lie in other instructions). */
    if (psOldArray != NULL && PoolBlockServes(uOldCount * (uint32_t)sizeof(USEDEF),
                                              uNewCount * (uint32_t)sizeof(USEDEF))) {
        // The added records are cleared, so they start out in no chain, just as those in a newly
        // allocated array do.
        if (uNewCount > uOldCount)
            memset(&psOldArray[uOldCount], 0, (uNewCount - uOldCount) * sizeof(USEDEF));
        return psOldArray;
    }
    USEDEF *psNewArray = NULL;
    // A new count of zero leaves the result NULL, and the old block is still given back below.
    if (uNewCount != 0) {
        psNewArray = (USEDEF *)PoolAlloc(psState, uNewCount * (uint32_t)sizeof(USEDEF));
        memset(psNewArray, 0, uNewCount * sizeof(USEDEF));
    }
    // The relocation has to come before the free, because it reads the old records and their
    // links. When the array shrinks, the records past uNewCount must already be out of their
    // chains: nothing here unlinks them, and their storage goes away.
    RelocateUseDefArray(psState, psOldArray, uOldCount, psNewArray, uNewCount);
    PoolFree(psState, &psOldArray, uOldCount * (uint32_t)sizeof(USEDEF));
    return psNewArray;
}

// Moves linked records to new storage without taking them out of their trees. The order of the
// records does not change, so no comparison or rebalancing is needed. It is enough to redirect
// each pointer that led to an old node: from the chain, from tree neighbours outside the array,
// and between the moved records themselves.
void RelocateUseDefArray(COMPILER_STATE *psState, USEDEF *psOldArray, uint32_t uOldCount,
                         USEDEF *psNewArray, uint32_t uNewCount)
{
    uint32_t uCopy = uOldCount < uNewCount ? uOldCount : uNewCount;
    const uint8_t *pbyOldStart = (const uint8_t *)psOldArray;
    const uint8_t *pbyOldEnd = pbyOldStart + uOldCount * sizeof(USEDEF);
    // The byte copy carries over owner, type, location, owner number, chain and tree node. The
    // links in the copies still point to old addresses until the loop below corrects them.
    if (uCopy != 0)
        memcpy(psNewArray, psOldArray, uCopy * sizeof(USEDEF));

    /* A tree link into the old array moves to the same record in the new one. */
    auto Moved = [&](RBTREE_NODE *psNode) -> RBTREE_NODE * {
        const uint8_t *pbyNode = (const uint8_t *)psNode;
        if (psNode == NULL || pbyNode < pbyOldStart || pbyNode >= pbyOldEnd)
            return psNode;
        // The byte offset is kept, so a link to the third old record becomes a link to the third
        // new one. A link to a record beyond uCopy would land past the new array, which is another
        // reason why such records must be unlinked beforehand.
        return (RBTREE_NODE *)((uint8_t *)psNewArray + (pbyNode - pbyOldStart));
    };
    auto InArray = [&](const RBTREE_NODE *psNode) {
        const uint8_t *pbyNode = (const uint8_t *)psNode;
        return pbyNode >= pbyOldStart && pbyNode < pbyOldEnd;
    };

    for (uint32_t i = 0; i < uCopy; i++) {
        USEDEF *psOld = &psOldArray[i];
        USEDEF *psNew = &psNewArray[i];
        USEDEF_CHAIN *psChain = psOld->psUseDefChain;
        // An unlinked record has nothing pointing at it through a chain, so the copy alone is
        // enough.
        if (psChain == NULL)
            continue;
        USEDEF_CHAIN_TREE *psTree = &psChain->sTree;
        RBTREE_NODE *psOldNode = &psOld->sNode;
        RBTREE_NODE *psNewNode = &psNew->sNode;

        if (psChain->psDef == psOld)
            psChain->psDef = psNew;
        if (psTree->psFirst == psOldNode)
            psTree->psFirst = psNewNode;
        if (psTree->psLast == psOldNode)
            psTree->psLast = psNewNode;
        // A node without a parent is the root, and there the pointer to redirect is the chain's
        // own.
        if (psOldNode->psParent == NULL) {
            QLU_ASSERT(psState, psTree->psBase == psOldNode);
            psTree->psBase = psNewNode;
        } else if (!InArray(psOldNode->psParent)) {
            if (psOldNode->psParent->psLeft == psOldNode) {
                psOldNode->psParent->psLeft = psNewNode;
            } else {
                QLU_ASSERT(psState, psOld->sNode.psParent->psRight == &psOld->sNode);
                psOldNode->psParent->psRight = psNewNode;
            }
        }
        if (psOldNode->psLeft != NULL) {
            // The loop writes to the new array and to nodes outside the old one, so the old
            // records keep their original links throughout. The checks therefore hold in whatever
            // order the records are handled.
            QLU_ASSERT(psState, psOld->sNode.psLeft->psParent == &psOld->sNode);
            if (!InArray(psOldNode->psLeft))
                psOldNode->psLeft->psParent = psNewNode;
        }
        if (psOldNode->psRight != NULL) {
            QLU_ASSERT(psState, psOld->sNode.psRight->psParent == &psOld->sNode);
            if (!InArray(psOldNode->psRight))
                psOldNode->psRight->psParent = psNewNode;
        }
        // The copy's own three links are set last, from the untouched old node. Neighbours in the
        // array are translated to their new addresses and the others are kept.
        psNewNode->psParent = Moved(psOldNode->psParent);
        psNewNode->psLeft = Moved(psOldNode->psLeft);
        psNewNode->psRight = Moved(psOldNode->psRight);
    }
}

// Empties the chains of all registers of one kind and then marks that information as invalid, so
// UseDefGetChain stops handing them out. For register arrays no flag changes. They depend on the
// temporaries' flag, so discarding the temporaries' information hides the arrays' chains as well.
void UseDefDiscardAll(COMPILER_STATE *psState, uint32_t eType)
{
    uint32_t uCount;
    switch (eType) {
    case QLU_REGTYPE_TEMP:
        QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID) != 0);
        uCount = psState->uNumRegisters;
        break;
    case QLU_REGTYPE_PREDICATE:
        QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_PRED_USE_DEF_INFO_VALID) != 0);
        uCount = psState->uNumPredicates;
        break;
    case QLU_REGTYPE_REGARRAY:
        uCount = psState->uNumVecArrayRegs;
        break;
    default:
        AbortCompile(psState, UF_ERR_INTERNAL, NULL, __FILE__, __LINE__);
    }
    for (uint32_t uNumber = 0; uNumber < uCount; uNumber++) {
        VREGISTER *psVReg = GetVRegister(psState, eType, uNumber);
        // Some numbers may have no register behind them and are passed over.
        if (psVReg != NULL)
            UseDefChainDetachAll(psState, &psVReg->sUseDefChain);
    }
    if (eType == QLU_REGTYPE_TEMP)
        psState->uFlags2 &= ~QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID;
    else if (eType == QLU_REGTYPE_PREDICATE)
        psState->uFlags2 &= ~QLU_FLAGS2_PRED_USE_DEF_INFO_VALID;
}

/* ------------------------------------------------------------------------------------------ */
/* Queries                                                                                    */
/* ------------------------------------------------------------------------------------------ */

bool UseDefGetOnlyUse(const USEDEF_CHAIN *psChain, void **ppvOwner, uint32_t *peType, uint32_t *puLocation)
{
    USEDEF *psOnlyUse = NULL;
    uint32_t uOtherDefs = 0;
    if (psChain == NULL)
        return false;
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL; psRecord = UseDefChainNext(psRecord)) {
        // The recorded definition does not count as a use. Apart from it one more definition is
        // tolerated, which covers registers outside SSA form, where psDef is not set; a second one
        // makes the answer false.
        if (psRecord == psChain->psDef)
            continue;
        if (UseDefIsDef(psRecord)) {
            if (++uOtherDefs > 1)
                return false;
            continue;
        }
        // Counts records and not instructions: an instruction that reads the register in two
        // sources has two uses and fails this test. UseDefGetOnlyUserInst is the query that
        // accepts it.
        if (psOnlyUse != NULL)
            return false;
        psOnlyUse = psRecord;
    }
    // A register that is defined but not read gives false too. The outputs are written on success
    // alone.
    if (psOnlyUse == NULL)
        return false;
    *ppvOwner = psOnlyUse->u.pvData;
    *peType = psOnlyUse->eType;
    *puLocation = psOnlyUse->uLocation;
    return true;
}

INST *GetOnlyInstUse(COMPILER_STATE *psState, const ARG *psArg, uint32_t *peType, uint32_t *puLocation)
{
    void *pvOwner;
    uint32_t eType = 0, uLocation = 0;
    if (!IsTempOrPredicate(psArg->uType))
        return NULL;
    if (!UseDefGetOnlyUse(ArgChain(psState, psArg), &pvOwner, &eType, &uLocation))
        return NULL;
    // The test relies on the instruction use types being numbered without a gap between these two
    // limits. It is also what makes the cast of the owner to INST correct.
    if (eType < USE_TYPE_FIRSTINSTUSE || eType > USE_TYPE_LASTINSTUSE)
        return NULL;
    if (peType != NULL)
        *peType = eType;
    if (puLocation != NULL)
        *puLocation = uLocation;
    return (INST *)pvOwner;
}

// Finds the block whose conditional branch is the sole reader. A switch does not qualify, nor does
// a register read anywhere else.
CODEBLOCK *GetSingleBranchUseBlock(COMPILER_STATE *psState, const ARG *psArg)
{
    void *pvOwner;
    uint32_t eType = 0, uUseLocation = 0;
    if (!IsTempOrPredicate(psArg->uType))
        return NULL;
    if (!UseDefGetOnlyUse(ArgChain(psState, psArg), &pvOwner, &eType, &uUseLocation) || eType != USE_TYPE_COND)
        return NULL;
    QLU_ASSERT(psState, uUseLocation == QLU_UNDEF);
    return (CODEBLOCK *)pvOwner;
}

// Falls back to a walk when psDef is not set, as outside SSA form. Two definitions give NULL, just
// as none does. The result may be a definition of any type, not just an instruction's.
USEDEF *UseDefChainDefinition(const USEDEF_CHAIN *psChain)
{
    if (psChain->psDef != NULL)
        return psChain->psDef;
    USEDEF *psDef = NULL;
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL;
         psRecord = UseDefChainNext(psRecord)) {
        if (!UseDefIsDef(psRecord))
            continue;
        if (psDef != NULL)
            return NULL;
        psDef = psRecord;
    }
    return psDef;
}

// Walks the whole chain and does not consult psDef, so it also works outside SSA form. A sole
// definition that comes from a block, fixed register or function input gives NULL.
USEDEF *UseDefGetUniqueInstDef(const USEDEF_CHAIN *psChain)
{
    USEDEF *psDef = NULL;
    if (psChain == NULL)
        return NULL;
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL; psRecord = UseDefChainNext(psRecord)) {
        if (!UseDefIsDef(psRecord))
            continue;
        if (psDef != NULL)
            return NULL;
        psDef = psRecord;
    }
    return psDef != NULL && psDef->eType == DEF_TYPE_INST ? psDef : NULL;
}

INST *GetArgUniqueDefInst(COMPILER_STATE *psState, const ARG *psArg)
{
    USEDEF *psDef = UseDefGetUniqueInstDef(ArgChain(psState, psArg));
    if (psDef == NULL)
        return NULL;
    QLU_ASSERT(psState, psDef->eType == DEF_TYPE_INST);
    return psDef->u.psInst;
}

namespace {

// Looks at psDef alone, so it costs no walk but finds nothing outside SSA form. puDestIdx may be
// NULL and is written only if an instruction is found.
INST *ChainDefInst(const USEDEF_CHAIN *psChain, uint32_t *puDestIdx)
{
    if (psChain == NULL || psChain->psDef == NULL || psChain->psDef->eType != DEF_TYPE_INST)
        return NULL;
    if (puDestIdx != NULL)
        *puDestIdx = psChain->psDef->uLocation;
    return psChain->psDef->u.psInst;
}

} // namespace

INST *GetArgDefInst(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puDestIdx)
{
    return ChainDefInst(ArgChain(psState, psArg), puDestIdx);
}

// The definition is passed first and the reader second, and the test is not symmetric. puDestIdx
// is filled in before the predicates are compared, so it can change even when the result is NULL.
INST *GetArgDefInstSamePredicate(COMPILER_STATE *psState, INST *psInst, const ARG *psArg, uint32_t *puDestIdx)
{
    INST *psDefInst = GetArgDefInst(psState, psArg, puDestIdx);
    if (psDefInst == NULL || !PredicateContains(psState, psDefInst, psInst))
        return NULL;
    return psDefInst;
}

bool RegisterHasUses(COMPILER_STATE *psState, const ARG *psArg)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psArg->uType, psArg->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter))
        if (sIter.psCurrent->eType != DEF_TYPE_INST)
            return true;
    return false;
}

INST *GetRegisterDefInst(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber, uint32_t *puDestIdx)
{
    return ChainDefInst(UseDefGetChain(psState, eType, uNumber), puDestIdx);
}

// Gives NULL outside SSA form and for sources that are not registers with a single definition,
// such as immediates. Callers can therefore ask about any valid source index.
INST *GetSrcDefInst(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t *puDestIdx)
{
    QLU_ASSERT(psState, uSrcIdx < GetArgumentCount(psInst));
    const ARG *psSrc = &psInst->asArg[uSrcIdx];
    if (!InSSAForm(psState) || !IsTempOrPredicate(psSrc->uType))
        return NULL;
    return GetArgDefInst(psState, psSrc, puDestIdx);
}

// Gives the index of the source in psInst that is the register's sole use, or -1. A sole use as
// predicate or old destination also gives -1.
int32_t GetSingleUseSrcIdxInInst(COMPILER_STATE *psState, INST *psInst, const ARG *psDest)
{
    uint32_t eType = 0, uLocation = 0;
    INST *psUser = GetOnlyInstUse(psState, psDest, &eType, &uLocation);
    if (psUser != psInst || eType != USE_TYPE_SRC)
        return -1;
    return (int32_t)uLocation;
}

bool IsSingleUseInSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, const ARG *psDest)
{
    return GetSingleUseSrcIdxInInst(psState, psInst, psDest) == (int32_t)uSrcIdx;
}

// Finds the instruction that feeds a source, provided its result is read there and nowhere else.
// Such an instruction can be merged into psInst without another reader losing its value.
INST *GetSrcSingleUseDefInst(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t *puDestIdx)
{
    // A local index is needed even when the caller passes no puDestIdx, because the destination
    // must be known to check its uses.
    uint32_t uDestIdx;
    INST *psDefInst = GetSrcDefInst(psState, psInst, uSrcIdx, &uDestIdx);
    if (psDefInst == NULL || !IsSingleUseInSrc(psState, psInst, uSrcIdx, &psDefInst->asDest[uDestIdx]))
        return NULL;
    if (puDestIdx != NULL)
        *puDestIdx = uDestIdx;
    return psDefInst;
}

INST *GetSrcSingleUseDefInstSamePredicate(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx,
                                          uint32_t *puDestIdx)
{
    INST *psDefInst = GetSrcSingleUseDefInst(psState, psInst, uSrcIdx, puDestIdx);
    if (psDefInst == NULL || !PredicateContains(psState, psDefInst, psInst))
        return NULL;
    return psDefInst;
}

// Looks forward from a result to its sole reader, where GetSrcSingleUseDefInst looks backward from
// a source. The reader must take the value as a plain source.
INST *GetSingleUseSrcInst(COMPILER_STATE *psState, const ARG *psDest, uint32_t *puSrcIdx)
{
    uint32_t eType = 0, uLocation = 0;
    INST *psUser = GetOnlyInstUse(psState, psDest, &eType, &uLocation);
    if (psUser == NULL || eType != USE_TYPE_SRC)
        return NULL;
    if (puSrcIdx != NULL)
        *puSrcIdx = uLocation;
    return psUser;
}

// Here psInst is the instruction that produces psDest, so it again comes first in the predicate
// test. As in the other variants, puSrcIdx may have been written although the result is NULL.
INST *GetSingleUseSrcInstSamePredicate(COMPILER_STATE *psState, INST *psInst, const ARG *psDest, uint32_t *puSrcIdx)
{
    INST *psUser = GetSingleUseSrcInst(psState, psDest, puSrcIdx);
    if (psUser == NULL || !PredicateContains(psState, psInst, psUser))
        return NULL;
    return psUser;
}

// Accepts several uses as long as they belong to one instruction, and reports them as bit masks.
// An instruction that reads the register in sources 0 and 2 gives a source mask of 0x5.
INST *UseDefGetOnlyUserInst(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber, uint32_t *puSrcMask,
                            uint32_t *puOldDestMask)
{
    if (!IsTempOrPredicate(eType))
        return NULL;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, eType, uNumber);
    if (psChain == NULL)
        return NULL;
    INST *psUser = NULL;
    uint32_t uSrcMask = 0, uOldDestMask = 0;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse == psChain->psDef) {
            QLU_ASSERT(psState, UseDefIsDef(psUse));
            continue;
        }
        // Each record besides psDef must be a use, so this query is meant for registers in SSA
        // form.
        QLU_ASSERT(psState, UseDefIsUse(psUse));
        // Uses other than sources and old destinations have no bit in the masks, and locations
        // from 32 up do not fit into them. One such use makes the whole query fail, so the masks
        // are complete whenever they are returned.
        if ((psUse->eType != USE_TYPE_SRC && psUse->eType != USE_TYPE_OLDDEST) || psUse->uLocation >= 32)
            return NULL;
        if (psUser != NULL && psUser != psUse->u.psInst)
            return NULL;
        psUser = psUse->u.psInst;
        if (psUse->eType == USE_TYPE_SRC)
            uSrcMask |= 1u << psUse->uLocation;
        else
            uOldDestMask |= 1u << psUse->uLocation;
    }
    if (psUser == NULL)
        return NULL;
    if (puSrcMask != NULL)
        *puSrcMask = uSrcMask;
    if (puOldDestMask != NULL)
        *puOldDestMask = uOldDestMask;
    return psUser;
}

uint32_t GetOnlyUserSrcMask(COMPILER_STATE *psState, INST *psInst, const ARG *psArg)
{
    uint32_t uSrcMask, uOldDestMask;
    INST *psUser = UseDefGetOnlyUserInst(psState, psArg->uType, psArg->uNumber, &uSrcMask, &uOldDestMask);
    // The user is compared first, because the masks are not set when no single user was found. The
    // failure value has all bits set, so a caller must test for it before it looks at single bits.
    if (psUser != psInst || uOldDestMask != 0)
        return 0xFFFFFFFFu;
    return uSrcMask;
}

// Finds the one instruction that the register guards, either as its predicate or through an old
// destination. A use of another kind, or a second instruction, gives NULL, and so does a register
// without uses.
INST *GetOnlyInstUsingPredicate(COMPILER_STATE *psState, const ARG *psArg)
{
    USEDEF_CHAIN *psUseDefChain = ArgChain(psState, psArg);
    QLU_ASSERT(psState, psUseDefChain != NULL);
    INST *psUser = NULL;
    for (USEDEF *psUse = UseDefChainFirst(psUseDefChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_PREDICATE && psUse->eType != USE_TYPE_OLDDEST)
            return NULL;
        if (psUser != NULL && psUser != psUse->u.psInst)
            return NULL;
        psUser = psUse->u.psInst;
    }
    return psUser;
}

void RegUseDefIterator_Init(COMPILER_STATE *psState, const ARG *psArg, USEDEF_ITERATOR *psIter)
{
    UseDefIteratorInit(ArgChain(psState, psArg), psIter);
}

/* ------------------------------------------------------------------------------------------ */
/* Replacing                                                                                  */
/* ------------------------------------------------------------------------------------------ */

bool UseDefCanReplaceRegister(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo)
{
    // Answers whether the register can be replaced, without changing anything. The rules depend on
    // what the replacement is and on which kinds of use the chain holds.
    if (psFrom->uType == QLU_REGTYPE_REGARRAY)
        return false;
    QLU_ASSERT(psState, psFrom->uType == QLU_REGTYPE_TEMP || psFrom->uType == QLU_REGTYPE_PREDICATE);

    USEDEF_CHAIN *psChain = ArgChain(psState, psFrom);
    if (psFrom->uType == QLU_REGTYPE_TEMP) {
        if (psTo->uType == QLU_REGTYPE_TEMP) {
            // While no groups are tracked, one temporary is as good as another.
            if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) == 0)
                return true;
            if ((GetArgRegisterTypeMask(psState, psFrom, NULL) & GetArgRegisterTypeMask(psState, psTo, NULL)) == 0)
                return false;
            // A temporary has one place in a group, and the replacement takes over the place of
            // the register it replaces. If both already have one, the two places cannot be merged.
            return FindRegisterGroup(psState, psTo->uNumber) == NULL ||
                   FindRegisterGroup(psState, psFrom->uNumber) == NULL;
        }
        if (psTo->uType == QLU_REGTYPE_REGARRAY)
            return false;
        // What remains are replacements that are no temporary, such as constants. A fixed register
        // outside the secondary program and a function output both need a real register, so one
        // such use rules the replacement out.
        if (psChain != NULL) {
            for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
                if (psUse->eType == USE_TYPE_FIXEDREG && FixedRegOf(psUse)->eProgram != PROGRAM_SECONDARY)
                    return false;
                if (psUse->eType == USE_TYPE_FUNCOUTPUT)
                    return false;
            }
        }
        return true;
    }

    QLU_ASSERT(psState, psTo->uType == QLU_REGTYPE_PREDICATE || psTo->uType == QLU_REGTYPE_IMMEDIATE);
    if (psTo->uType == QLU_REGTYPE_PREDICATE)
        return true;
    if (psChain != NULL) {
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
            // An instruction's predicate has to be a register. Other uses, such as a source or a
            // branch condition, can take the immediate.
            if (psUse->eType == USE_TYPE_PREDICATE)
                return false;
        }
    }
    return true;
}

// Points one reference at another register in two steps: it rewrites the operand in its owner,
// then moves the record to the chain of the new register. The old chain is queued for the unused
// check, as this may have been its last use.
void UseDefReplaceRegister(COMPILER_STATE *psState, USEDEF *psRecord, const ARG *psReplacement)
{
    USEDEF *psUseToReplace = psRecord;
    switch (psRecord->eType) {
    case USE_TYPE_OLDDEST:
    case USE_TYPE_SRC:
    case USE_TYPE_PREDICATE:
    case USE_TYPE_SWITCH:
    case USE_TYPE_COND:
    case USE_TYPE_BRLT:
    case DEF_TYPE_INST:
    case DEF_TYPE_BLOCK: {
        ARG *psArg = UseDefGetArg(psState, psRecord);
        // Just the fields that name the register are copied. Whatever else the operand carries is
        // kept.
        psArg->uType = psReplacement->uType;
        psArg->uNumber = psReplacement->uNumber;
        psArg->psRegister = psReplacement->psRegister;
        psArg->uArrayOffset = psReplacement->uArrayOffset;
        break;
    }
    case USE_TYPE_FIXEDREG:
    case DEF_TYPE_FIXEDREG: {
        FIXED_REG *psFixedReg = FixedRegOf(psRecord);
        uint32_t uRegIdx = psRecord->uLocation;
        // A fixed register stores one type for all its registers, so a single replacement can
        // change a number but not the type.
        QLU_ASSERT(psState, psReplacement->uType == psFixedReg->uVRegType);
        QLU_ASSERT(psState, uRegIdx < psFixedReg->uConsecutiveRegsCount);
        // Checks that the record and the fixed register agree on the old number. A record in an
        // array's chain is exempt, because that chain carries the array's number.
        QLU_ASSERT(psState, psUseToReplace->psUseDefChain == NULL ||
                                psUseToReplace->psUseDefChain->psRegister->eType == QLU_REGTYPE_REGARRAY ||
                                psFixedReg->auVRegNum[uRegIdx] == psUseToReplace->psUseDefChain->psRegister->uNumber);
        psFixedReg->auVRegNum[uRegIdx] = psReplacement->uNumber;
        break;
    }
    case USE_TYPE_FUNCOUTPUT: {
        QLU_ASSERT(psState, psReplacement->uType == QLU_REGTYPE_SPECIAL_CONSTANT ||
                                psReplacement->uType == QLU_REGTYPE_SHARED ||
                                psReplacement->uType == QLU_REGTYPE_TEMP ||
                                psReplacement->uType == QLU_REGTYPE_PREDICATE ||
                                psReplacement->uType == QLU_REGTYPE_REGARRAY);
        QLU_ASSERT(psState, psRecord->uLocation < GetFuncInOutCount(psState, psRecord->u.psFunc, true));
        FUNC_INOUT_ENTRY *psOut = GetFuncInOut(psState, psRecord->u.psFunc, true, psRecord->uLocation);
        SetFuncInOutRegister(psOut, psReplacement);
        break;
    }
    case DEF_TYPE_FUNCINPUT: {
        // An input is written on entry to the function, so the list is shorter than the one for
        // outputs: a constant could not receive the value.
        QLU_ASSERT(psState, psReplacement->uType == QLU_REGTYPE_TEMP ||
                                psReplacement->uType == QLU_REGTYPE_PREDICATE ||
                                psReplacement->uType == QLU_REGTYPE_REGARRAY);
        QLU_ASSERT(psState, psRecord->uLocation < GetFuncInOutCount(psState, psRecord->u.psFunc, false));
        FUNC_INOUT_ENTRY *psIn = GetFuncInOut(psState, psRecord->u.psFunc, false, psRecord->uLocation);
        SetFuncInOutRegister(psIn, psReplacement);
        break;
    }
    default:
        AbortCompile(psState, UF_ERR_INTERNAL, NULL, __FILE__, __LINE__);
    }

    // The drop works from the record's own chain pointer, so it finds the old chain although the
    // operand already names the new register.
    UseDefDrop(psState, psRecord);
    USEDEF_CHAIN *psNewChain = UseDefGetChainIfValid(psState, psReplacement->uType, psReplacement->uNumber);
    // An immediate or constant has no chain, and the record is then left unlinked. If the record
    // is a definition in SSA form, the new chain must not have one yet.
    if (psNewChain != NULL)
        UseDefAddToChain(psState, psNewChain, psRecord);
    else
        psRecord->psUseDefChain = NULL;
}

// Moves the records of a chain to the replacement and leaves behind the definition held in psDef.
// Outside SSA form psDef is empty, and definitions move along with the uses.
void UseDefChainReplaceAll(COMPILER_STATE *psState, const SOURCE_POSITION *psSrcPosition, USEDEF_CHAIN *psChain,
                           const ARG *psReplacement, WEAK_REF_LIST *psWorkList)
{
    const VREGISTER *psReg = psChain->psRegister;
    // With the same register on both sides, each record would be taken out and put back into the
    // chain being walked.
    if (psReplacement->uType == psReg->eType && psReplacement->uNumber == psReg->uNumber)
        return;

    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psRecord = sIter.psCurrent;
        if (psRecord == psChain->psDef)
            continue;
        INST *psInst = UseDefGetInst(psRecord);
        if (psInst != NULL) {
            // An instruction made by the compiler takes over the given source position, provided
            // that is a defined one. Instructions with a position of their own keep it.
            if (psInst->sSrcPosition.uLine == QLU_SRCLINE_INTERNAL && psSrcPosition != NULL &&
                psSrcPosition->uLine != QLU_SRCLINE_UNDEFINED)
                psInst->sSrcPosition = *psSrcPosition;
            // The instruction's operands change, which may open up further simplification, so it
            // is put on the caller's list.
            if (psWorkList != NULL)
                AddToArithSimpWorkList(psState, psWorkList, psInst);
        }
        UseDefReplaceRegister(psState, psRecord, psReplacement);
    }
}

void TransferRegisterGroupPlace(COMPILER_STATE *psState, const ARG *psDest,
                                const ARG *psReplacement)
{
    /* Groups exist only while they are being tracked, and hold temporaries only: a predicate
     * shares its number with some temporary whose place must stay where it is. */
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) == 0 ||
        psDest->uType != QLU_REGTYPE_TEMP)
        return;
    ReplaceRegisterInGroup(psState, psDest, psReplacement);
    // The replacement now has to suit the users of both registers, so it may go only into hardware
    // registers that both masks allow. A replacement that is no temporary has no such mask.
    if (psReplacement->uType == QLU_REGTYPE_TEMP) {
        VREGISTER *psIn1Reg = GetVRegister(psState, QLU_REGTYPE_TEMP, psDest->uNumber);
        VREGISTER *psIn2Reg = GetVRegister(psState, QLU_REGTYPE_TEMP, psReplacement->uNumber);
        VREGISTER *psOutReg = psIn2Reg;
        QLU_ASSERT(psState, psIn1Reg && psIn2Reg && psOutReg);
        psOutReg->sValidHwRegisterMask =
            psIn1Reg->sValidHwRegisterMask & psIn2Reg->sValidHwRegisterMask;
    }
}

// The group place is handed over before the uses move. Whether the replacement is allowed is not
// asked here; UseDefCanReplaceRegister answers that.
void ReplaceAllUsesOfRegister(COMPILER_STATE *psState, const ARG *psDest, const ARG *psReplacement,
                              const SOURCE_POSITION *psSrcPosition, WEAK_REF_LIST *psWorkList)
{
    TransferRegisterGroupPlace(psState, psDest, psReplacement);
    QLU_ASSERT(psState, psDest->uType == QLU_REGTYPE_TEMP || psDest->uType == QLU_REGTYPE_PREDICATE);
    // The chain is taken from the register directly, so the flags that UseDefGetChain tests are
    // not consulted here.
    VREGISTER *psDestVReg = GetVRegister(psState, psDest->uType, psDest->uNumber);
    QLU_ASSERT(psState, psDestVReg != NULL);
    UseDefChainReplaceAll(psState, psSrcPosition, &psDestVReg->sUseDefChain, psReplacement, psWorkList);
}

void ReplaceAllUsesOfTemp(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psReplacement)
{
    QLU_ASSERT(psState, psFrom->uType == QLU_REGTYPE_TEMP);
    ReplaceAllUsesOfRegister(psState, psFrom, psReplacement, NULL, NULL);
}

/* ------------------------------------------------------------------------------------------ */
/* Joint iteration                                                                            */
/* ------------------------------------------------------------------------------------------ */

namespace {

// One step of a merge over several ordered chains: the lowest owner among the cursors is visited
// next. With owners 4 and 9 in one chain and 4 and 7 in another, the visits are 4, 7, 9. It
// depends on each chain being sorted by owner first. When all cursors have run out, bContinue
// becomes false.
void SelectOwner(PARALLEL_USEDEF_ITERATOR *psIter)
{
    const USEDEF *psLowest = NULL;
    for (uint32_t i = 0; i < psIter->uCount; i++) {
        const USEDEF *psCurrent = psIter->asCursor[i].psCurrent;
        if (psCurrent != NULL && (psLowest == NULL || UseDefCompareOwners(psIter->psState, psCurrent, psLowest) < 0))
            psLowest = psCurrent;
    }
    psIter->bContinue = psLowest != NULL;
    psIter->uOwnerKind = psLowest != NULL ? UseDefOwnerKind(psLowest->eType) : 0;
    psIter->pvOwner = psLowest != NULL ? psLowest->u.pvData : NULL;
}

void AdvanceCursor(PARALLEL_USEDEF_CURSOR *psCursor)
{
    // The following record was fetched earlier, so the cursor can move on even after the caller
    // has unlinked the current record.
    psCursor->psCurrent = psCursor->psNext;
    psCursor->psNext = psCursor->psCurrent != NULL ? UseDefChainNext(psCursor->psCurrent) : NULL;
}

} // namespace

// Prepares a walk over several registers' chains that stops once per owner. Entries of apsChains
// may be NULL and then take no part. The chain array is not kept, and the iterator must be given
// back with ParallelUseDefIterator_Free.
PARALLEL_USEDEF_ITERATOR *ParallelUseDefIterator_Create(COMPILER_STATE *psState, uint32_t uCount,
                                                         USEDEF_CHAIN **apsChains)
{
    PARALLEL_USEDEF_ITERATOR *psIter =
        (PARALLEL_USEDEF_ITERATOR *)PoolAlloc(psState, (uint32_t)sizeof(PARALLEL_USEDEF_ITERATOR));
    psIter->psState = psState;
    psIter->uCount = uCount;
    psIter->asCursor = (PARALLEL_USEDEF_CURSOR *)PoolAlloc(psState, uCount * (uint32_t)sizeof(PARALLEL_USEDEF_CURSOR));
    for (uint32_t i = 0; i < uCount; i++) {
        USEDEF *psFirst = apsChains[i] != NULL ? UseDefChainFirst(apsChains[i]) : NULL;
        psIter->asCursor[i].psCurrent = psFirst;
        psIter->asCursor[i].psNext = psFirst != NULL ? UseDefChainNext(psFirst) : NULL;
    }
    SelectOwner(psIter);
    return psIter;
}

bool ParallelUseDefIterator_Continue(const PARALLEL_USEDEF_ITERATOR *psIter)
{
    return psIter->bContinue;
}

// Tells whether the given chain has a record for the owner being visited. This reads the cursor's
// record again, so a record unlinked during the visit must keep its type and owner until the
// cursor has moved past it.
bool ParallelUseDefIterator_IsAtOwner(const PARALLEL_USEDEF_ITERATOR *psIter, uint32_t uChain)
{
    const USEDEF *psCurrent = psIter->asCursor[uChain].psCurrent;
    return psIter->bContinue && psCurrent != NULL && UseDefOwnerKind(psCurrent->eType) == psIter->uOwnerKind &&
           psCurrent->u.pvData == psIter->pvOwner;
}

USEDEF *ParallelUseDefIterator_GetUseDef(const PARALLEL_USEDEF_ITERATOR *psIter, uint32_t uChain)
{
    return ParallelUseDefIterator_IsAtOwner(psIter, uChain) ? psIter->asCursor[uChain].psCurrent : NULL;
}

// An owner can have several records in one chain, for instance two sources. Callers get them all
// by alternating ParallelUseDefIterator_GetUseDef with this call until the former gives NULL.
void ParallelUseDefIterator_AdvanceChain(PARALLEL_USEDEF_ITERATOR *psIter, uint32_t uChain)
{
    AdvanceCursor(&psIter->asCursor[uChain]);
}

void ParallelUseDefIterator_Next(PARALLEL_USEDEF_ITERATOR *psIter)
{
    for (uint32_t i = 0; i < psIter->uCount; i++) {
        // Passes over whatever records of the current owner the caller did not visit, so the same
        // owner is not selected again.
        while (ParallelUseDefIterator_IsAtOwner(psIter, i))
            AdvanceCursor(&psIter->asCursor[i]);
    }
    SelectOwner(psIter);
}

void ParallelUseDefIterator_Free(COMPILER_STATE *psState, PARALLEL_USEDEF_ITERATOR *psIter)
{
    // The cursors go first, because their pointer and count are stored in the iterator itself.
    PoolFree(psState, &psIter->asCursor, psIter->uCount * (uint32_t)sizeof(PARALLEL_USEDEF_CURSOR));
    PoolFree(psState, &psIter, (uint32_t)sizeof(PARALLEL_USEDEF_ITERATOR));
}
