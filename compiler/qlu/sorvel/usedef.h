/*
 * Use-def chains: for every temporary, predicate and register array, the
 * ordered set of places that define or read it. The records live inside
 * their owners (instructions, blocks, fixed-register bindings, functions);
 * a chain links them in a red-black tree ordered by owner.
 */
#ifndef QLU_USEDEF_H
#define QLU_USEDEF_H

#include <stdint.h>

#include "data/rbtree.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _FUNC FUNC;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _FIXED_REG FIXED_REG;
typedef struct _VREGISTER VREGISTER;
typedef struct _SOURCE_POSITION SOURCE_POSITION;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

typedef enum _USEDEF_TYPE {
    USEDEF_TYPE_UNDEF = 0,
    USE_TYPE_OLDDEST = 1,
    USE_TYPE_SRC = 2,
    USE_TYPE_PREDICATE = 3,
    USE_TYPE_FIXEDREG = 4,
    USE_TYPE_FUNCOUTPUT = 5,
    USE_TYPE_SWITCH = 6,
    USE_TYPE_COND = 7,
    USE_TYPE_BRLT = 8,
    DEF_TYPE_INST = 9,
    DEF_TYPE_FIXEDREG = 10,
    DEF_TYPE_FUNCINPUT = 11,
    DEF_TYPE_BLOCK = 12,
} USEDEF_TYPE;

#define USE_TYPE_FIRST USE_TYPE_OLDDEST
#define USE_TYPE_LAST USE_TYPE_BRLT
#define USE_TYPE_FIRSTINSTUSE USE_TYPE_OLDDEST
#define USE_TYPE_LASTINSTUSE USE_TYPE_PREDICATE
#define DEF_TYPE_FIRST DEF_TYPE_INST
#define DEF_TYPE_LAST DEF_TYPE_BLOCK

/* Owner kinds, in chain order. */
#define USEDEF_OWNER_INST 1u
#define USEDEF_OWNER_BLOCK 2u
#define USEDEF_OWNER_FIXEDREG 3u
#define USEDEF_OWNER_FUNC 4u

/* uFlags2 bits that govern the chains. */
#define QLU_FLAGS2_REGISTER_GROUPS_TRACKED 0x00000004u
#define QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID 0x00000100u
#define QLU_FLAGS2_PRED_USE_DEF_INFO_VALID 0x00000200u
#define QLU_FLAGS2_NO_UNUSED_REG_QUEUEING 0x00000400u
/* Temporaries have their hardware register numbers. */
#define QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS 0x00000800u
#define QLU_FLAGS2_HW_REGISTERS_ASSIGNED 0x00001000u
#define QLU_FLAGS2_ASSIGNED_PREDICATE_REGNUMS 0x00002000u
/* uFlags bit: the secondary program's registers carry hardware numbers. */
#define QLU_FLAGS_SECONDARY_HW_REGISTERS_ASSIGNED 0x00200000u

typedef struct _USEDEF_CHAIN USEDEF_CHAIN;

typedef struct _USEDEF {
    union {
        INST *psInst;
        CODEBLOCK *psBlock;
        FIXED_REG *psFixedReg;
        FUNC *psFunc;
        void *pvData;
    } u;
    uint32_t eType;
    uint32_t uLocation;
    RBTREE_NODE sNode;
    USEDEF_CHAIN *psUseDefChain;
    /* While the record is in a chain and its owner is an instruction: the owner's number, which
     * orders the chain. Kept here so that ordering a new record against its neighbours reads
     * only their records, not their owners, which lie elsewhere in memory; an instruction's
     * number never changes. */
    uint32_t uOwnerNumber;
} USEDEF;

typedef struct _UNUSED_REG_LINK {
    USEDEF_CHAIN *psPrev;
    USEDEF_CHAIN *psNext;
} UNUSED_REG_LINK;

/* A chain's records as a red-black tree (the tree services' nodes; the order is the chain's,
 * given by usedef.cpp, so no chain carries a compare function), with its first and last records
 * kept: most records join at the end, and most walks start at the front, and reaching either
 * through the tree reads one record per level, each in another owner. */
typedef struct _USEDEF_CHAIN_TREE {
    RBTREE_NODE *psFirst;
    RBTREE_NODE *psLast;
    RBTREE_NODE *psBase;
} USEDEF_CHAIN_TREE;

/* The fields nearly every query and change reads come first: a register record is not on a line
 * boundary, so a chain's head often spans two lines, and these then share the first. */
struct _USEDEF_CHAIN {
    USEDEF *psDef;
    uint32_t uUseDefCount;
    /* The register's type, kept beside the count: nearly every change to a chain asks whether it
     * is a temporary's or a predicate's, and the register's own type field lies on another cache
     * line than the chain's head. A register's type never changes. */
    uint32_t eRegType;
    USEDEF_CHAIN_TREE sTree;
    VREGISTER *psRegister;
    UNUSED_REG_LINK sUnusedRegLink;
};

/* Walk of one chain in order; the next record is taken before the current one is used. */
typedef struct _USEDEF_ITERATOR {
    USEDEF *psCurrent;
    USEDEF *psNext;
} USEDEF_ITERATOR;

/* Record helpers. */
void UseDefInitRecord(USEDEF *psRecord, void *pvOwner, uint32_t eType, uint32_t uLocation);
void UseDefInitChain(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, VREGISTER *psRegister);
uint32_t UseDefOwnerKind(uint32_t eType);
inline bool UseDefIsDef(const USEDEF *psUseDef)
{
    return psUseDef->eType >= DEF_TYPE_FIRST && psUseDef->eType <= DEF_TYPE_LAST;
}
inline bool UseDefIsUse(const USEDEF *psUseDef)
{
    return psUseDef->eType >= USE_TYPE_FIRST && psUseDef->eType <= USE_TYPE_LAST;
}
USEDEF *UseDefChainFirst(const USEDEF_CHAIN *psChain);
USEDEF *UseDefChainNext(const USEDEF *psRecord);
void UseDefIteratorInit(const USEDEF_CHAIN *psChain, USEDEF_ITERATOR *psIter);
void UseDefIteratorNext(USEDEF_ITERATOR *psIter);

/* Lookup. */
USEDEF_CHAIN *UseDefGetChain(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber);
USEDEF_CHAIN *UseDefGetChainIfValid(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber);
ARG *UseDefGetArg(COMPILER_STATE *psState, USEDEF *psUseDef);
INST *UseDefGetInst(const USEDEF *psUseDef);
CODEBLOCK *UseDefGetBlock(const USEDEF *psUseDef);
uint32_t UseDefGetRefProgram(COMPILER_STATE *psState, const USEDEF *psUseDef);
bool UseDefChainUsedInProgram(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain, uint32_t eProgram);
uint32_t UseDefGetLiveChanMask(COMPILER_STATE *psState, USEDEF *psUse);
uint32_t UseDefChainGetLiveChanMask(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain);
/* Whether UseDefChainGetLiveChanMask would be non-zero, stopping at the first use that reads. */
bool UseDefChainHasLiveUse(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain);

/* Adding and dropping. */
void UseDefAddToChain(COMPILER_STATE *psState, USEDEF_CHAIN *psUseDefToAddTo, USEDEF *psUseToAdd);
void UseDefAddToRegister(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber, USEDEF *psRecord);
void UseDefAddToArgRegister(COMPILER_STATE *psState, const ARG *psArg, USEDEF *psRecord);
void UseDefRemoveFromChain(COMPILER_STATE *psState, USEDEF_CHAIN *psUseDef, USEDEF *psUse);
/* psTo, in no chain, takes psFrom's place in psChain: as removing psFrom and adding psTo would,
 * but where psFrom is the chain's first record and psTo sorts before it, or its last and psTo
 * sorts after it, psTo takes psFrom's node as it is. */
void UseDefExchangeInChain(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, USEDEF *psFrom,
                           USEDEF *psTo);
void UseDefDrop(COMPILER_STATE *psState, USEDEF *psRecord);
void UseDefDropDef(COMPILER_STATE *psState, USEDEF *psRecord);
void UseDefQueueUnusedCheck(COMPILER_STATE *psState, USEDEF_CHAIN *psChain);
void UseDefChainDetachAll(COMPILER_STATE *psState, USEDEF_CHAIN *psUseDef);
bool UseDefChainIsQueued(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain);
/* Takes the chain at the head of the unused-register list off it; none when empty. */
USEDEF_CHAIN *UseDefPopUnusedChain(COMPILER_STATE *psState);
bool IsArgRegisterAssigned(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg);

void UseDefAddFixedRegDef(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx);
void UseDefAddFixedRegUse(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx);
void UseDefDropFixedRegDef(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx);
void UseDefDropFixedRegUse(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uRegIdx);

void DropFuncInputUseDef(COMPILER_STATE *psState, FUNC *psFunc, uint32_t uInputIdx);
void MoveFuncInput(COMPILER_STATE *psState, FUNC *psFunc, uint32_t uToIdx, uint32_t uFromIdx);

USEDEF *ReallocUseDefArray(COMPILER_STATE *psState, USEDEF *psOldArray, uint32_t uOldCount, uint32_t uNewCount);
/* Copies the first min(uOldCount, uNewCount) records of psOldArray into psNewArray, which the
 * caller owns and which must not overlap it, and points every chain link to a copied record at
 * its copy. Records past uNewCount must have left their chains. The old memory is the caller's. */
void RelocateUseDefArray(COMPILER_STATE *psState, USEDEF *psOldArray, uint32_t uOldCount,
                         USEDEF *psNewArray, uint32_t uNewCount);
void UseDefDiscardAll(COMPILER_STATE *psState, uint32_t eType);

/* Queries. */
bool UseDefGetOnlyUse(const USEDEF_CHAIN *psChain, void **ppvOwner, uint32_t *peType, uint32_t *puLocation);
INST *GetOnlyInstUse(COMPILER_STATE *psState, const ARG *psArg, uint32_t *peType, uint32_t *puLocation);
CODEBLOCK *GetSingleBranchUseBlock(COMPILER_STATE *psState, const ARG *psArg);
/* The register's definition: SSA's, or the chain's only one; none when it
 * has several. */
USEDEF *UseDefChainDefinition(const USEDEF_CHAIN *psChain);
USEDEF *UseDefGetUniqueInstDef(const USEDEF_CHAIN *psChain);
INST *GetArgUniqueDefInst(COMPILER_STATE *psState, const ARG *psArg);
INST *GetArgDefInst(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puDestIdx);
INST *GetArgDefInstSamePredicate(COMPILER_STATE *psState, INST *psInst, const ARG *psArg, uint32_t *puDestIdx);
INST *GetRegisterDefInst(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber, uint32_t *puDestIdx);
INST *GetSrcDefInst(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t *puDestIdx);
int32_t GetSingleUseSrcIdxInInst(COMPILER_STATE *psState, INST *psInst, const ARG *psDest);
bool IsSingleUseInSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, const ARG *psDest);
INST *GetSrcSingleUseDefInst(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx, uint32_t *puDestIdx);
INST *GetSrcSingleUseDefInstSamePredicate(COMPILER_STATE *psState, INST *psInst, uint32_t uSrcIdx,
                                          uint32_t *puDestIdx);
INST *GetSingleUseSrcInst(COMPILER_STATE *psState, const ARG *psDest, uint32_t *puSrcIdx);
INST *GetSingleUseSrcInstSamePredicate(COMPILER_STATE *psState, INST *psInst, const ARG *psDest, uint32_t *puSrcIdx);
INST *UseDefGetOnlyUserInst(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber, uint32_t *puSrcMask,
                            uint32_t *puOldDestMask);
uint32_t GetOnlyUserSrcMask(COMPILER_STATE *psState, INST *psInst, const ARG *psArg);
INST *GetOnlyInstUsingPredicate(COMPILER_STATE *psState, const ARG *psArg);
/* Whether anything but its definitions refers to the register of psArg. */
bool RegisterHasUses(COMPILER_STATE *psState, const ARG *psArg);
void RegUseDefIterator_Init(COMPILER_STATE *psState, const ARG *psArg, USEDEF_ITERATOR *psIter);

/* Replacing. */
bool UseDefCanReplaceRegister(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo);
void UseDefReplaceRegister(COMPILER_STATE *psState, USEDEF *psRecord, const ARG *psReplacement);
void UseDefChainReplaceAll(COMPILER_STATE *psState, const SOURCE_POSITION *psSrcPosition, USEDEF_CHAIN *psChain,
                           const ARG *psReplacement, WEAK_REF_LIST *psWorkList);
/* The register group place and the hardware register mask of psDest pass to psReplacement,
 * whose uses are about to stand for psDest's. */
void TransferRegisterGroupPlace(COMPILER_STATE *psState, const ARG *psDest,
                                const ARG *psReplacement);
void ReplaceAllUsesOfRegister(COMPILER_STATE *psState, const ARG *psDest, const ARG *psReplacement,
                              const SOURCE_POSITION *psSrcPosition, WEAK_REF_LIST *psWorkList);
void ReplaceAllUsesOfTemp(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psReplacement);

/* Joint iteration over several chains, owner by owner. */
typedef struct _PARALLEL_USEDEF_CURSOR {
    USEDEF *psCurrent;
    USEDEF *psNext;
} PARALLEL_USEDEF_CURSOR;

typedef struct _PARALLEL_USEDEF_ITERATOR {
    COMPILER_STATE *psState;
    uint32_t uCount;
    PARALLEL_USEDEF_CURSOR *asCursor;
    uint32_t uOwnerKind;
    void *pvOwner;
    bool bContinue;
} PARALLEL_USEDEF_ITERATOR;

PARALLEL_USEDEF_ITERATOR *ParallelUseDefIterator_Create(COMPILER_STATE *psState, uint32_t uCount,
                                                         USEDEF_CHAIN **apsChains);
bool ParallelUseDefIterator_Continue(const PARALLEL_USEDEF_ITERATOR *psIter);
bool ParallelUseDefIterator_IsAtOwner(const PARALLEL_USEDEF_ITERATOR *psIter, uint32_t uChain);
USEDEF *ParallelUseDefIterator_GetUseDef(const PARALLEL_USEDEF_ITERATOR *psIter, uint32_t uChain);
void ParallelUseDefIterator_AdvanceChain(PARALLEL_USEDEF_ITERATOR *psIter, uint32_t uChain);
void ParallelUseDefIterator_Next(PARALLEL_USEDEF_ITERATOR *psIter);
void ParallelUseDefIterator_Free(COMPILER_STATE *psState, PARALLEL_USEDEF_ITERATOR *psIter);

#endif /* QLU_USEDEF_H */
