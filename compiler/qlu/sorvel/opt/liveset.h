/*
 * Sets of live registers, and which bytes of its arguments an instruction
 * reads and which bytes of a destination's old value it keeps.
 */
#ifndef QLU_OPT_LIVESET_H
#define QLU_OPT_LIVESET_H

#include <stdint.h>

#include <vector>

#include "bit_vector_tree.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _FIXED_REG FIXED_REG;

/* Register types a live set tracks, one bit vector each (in this order). */
#define LIVESET_TYPE_COUNT 8u

/* One bit per register number per tracked type; every other type reads as
 * live and is never stored. The words that hold a live bit, sorted by type
 * and number (the type's place in g_aeLivesetTypes first), in one block:
 * uCapacity words, then uCapacity 32-bit keys. */
typedef struct _REGISTER_LIVESET {
    uint64_t *puWords;
    uint32_t uCount;
    uint32_t uCapacity : 24;
    uint32_t uFilledSlots : 8; /* types whose unstored words read as all live */
} REGISTER_LIVESET;

/* The tracked types in the order iterators and dumps visit them. */
extern const uint32_t g_aeLivesetTypes[LIVESET_TYPE_COUNT];

/* Byte masks of the 16-bit half a component select of 0 or 2 picks. */
extern const uint32_t g_auComponentChanMask[4];

/* LiveSet_Combine operations. */
#define LIVESET_OP_INTERSECT 1u
#define LIVESET_OP_UNION 2u
#define LIVESET_OP_DIFFERENCE 3u

/* A live-channel mask: one bit per byte of a 32-bit register. */
#define LIVE_CHANS_ALL 15u

void LiveSet_Init(COMPILER_STATE *psState, REGISTER_LIVESET *psSet);
void LiveSet_InitTypes(COMPILER_STATE *psState, REGISTER_LIVESET *psSet);
void LiveSet_Deinit(COMPILER_STATE *psState, REGISTER_LIVESET *psSet);
void LiveSet_DeinitTypes(COMPILER_STATE *psState, REGISTER_LIVESET *psSet);
REGISTER_LIVESET *LiveSet_Alloc(COMPILER_STATE *psState);
void LiveSet_Free(COMPILER_STATE *psState, REGISTER_LIVESET *psSet);
/* Makes psDest a copy of psSource; nothing when either is NULL. */
void LiveSet_Copy(COMPILER_STATE *psState, const REGISTER_LIVESET *psSource,
                  REGISTER_LIVESET *psDest);
void LiveSet_CopyTypes(COMPILER_STATE *psState, const REGISTER_LIVESET *psSource,
                       REGISTER_LIVESET *psDest);
/* psDest = psDest op psOther (LIVESET_OP_*), type by type. */
void LiveSet_Combine(COMPILER_STATE *psState, REGISTER_LIVESET *psDest,
                     const REGISTER_LIVESET *psOther, uint32_t uOp);
void LiveSet_Union(COMPILER_STATE *psState, REGISTER_LIVESET *psDest,
                   const REGISTER_LIVESET *psOther);
bool LiveSet_Equal(COMPILER_STATE *psState, const REGISTER_LIVESET *psA,
                   const REGISTER_LIVESET *psB);
/* Whether no register is live in both. */
bool LiveSet_IsDisjoint(COMPILER_STATE *psState, const REGISTER_LIVESET *psA,
                        const REGISTER_LIVESET *psB);
/* Empties the set, keeping its storage for what is put in next. */
void LiveSet_Clear(COMPILER_STATE *psState, REGISTER_LIVESET *psSet);
/* Makes every register of a tracked type read as live until it is cleared. */
void LiveSet_FillType(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType);
/* Registers of a tracked type in psBase and not in psSubtract. */
uint32_t LiveSet_CountDifference(COMPILER_STATE *psState, const REGISTER_LIVESET *psBase,
                                 const REGISTER_LIVESET *psSubtract, uint32_t uType);
/* Calls pfnVisit(pvContext, number) for every register of type uType in psBase and not in
 * psSubtract (NULL: none), numbers ascending; the set is read a word at a time, so a register
 * both hold costs nothing. Neither set may change meanwhile. */
void LiveSet_ForEachInDifference(COMPILER_STATE *psState, const REGISTER_LIVESET *psBase,
                                 const REGISTER_LIVESET *psSubtract, uint32_t uType,
                                 void (*pfnVisit)(void *pvContext, uint32_t uNumber),
                                 void *pvContext);
/* pabBits[i] = whether register i of type uType is in the set (as LiveSet_CheckRegisterBit
 * answers), for every i below uCount, read a word at a time. */
void LiveSet_ReadTypeBits(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet, uint32_t uType,
                          uint32_t uCount, std::vector<bool> *pabBits);
/* LiveSet_ClearRegister of every register of type uType in auNumbers (ascending), with the
 * registers of words the set does not store passed over a word at a time. */
void LiveSet_ClearSortedRegisters(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                                  const std::vector<uint32_t> &auNumbers);
/* True when the register's bit is set or it has no bit. */
bool LiveSet_CheckRegisterBit(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet,
                              uint32_t uType, uint32_t uNumber, uint32_t uArrayOffset);
/* As LiveSet_CheckRegisterBit, but an unused destination is never live. */
bool LiveSet_CheckRegister(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet, uint32_t uType,
                           uint32_t uNumber, uint32_t uArrayOffset);
void LiveSet_SetRegister(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                         uint32_t uNumber, uint32_t uArrayOffset);
void LiveSet_ClearRegister(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                           uint32_t uNumber, uint32_t uArrayOffset);
/* When temporary uFrom is live: it is not any more, uTo is, *pbToWasLive says whether uTo
 * already was, and the answer is true. Otherwise the set is left alone. */
bool LiveSet_MoveLiveTemp(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uFrom,
                          uint32_t uTo, bool *pbToWasLive);
void LiveSet_SetArg(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, const ARG *psArg);
void LiveSet_ClearRegisterList(COMPILER_STATE *psState, const FIXED_REG *psFixedReg,
                               REGISTER_LIVESET *psSet);
/* With bIndexed the argument may reach any register of its array. */
void LiveSet_SetArgOrArray(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, const ARG *psArg,
                           bool bIndexed);
bool LiveSet_IsArgOrArrayLive(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet,
                              const ARG *psArg, bool bIndexed);

/* Walks the registers of a set: tracked types in g_aeLivesetTypes order,
 * numbers ascending. Valid while the set is not modified. */
typedef struct _LIVESET_ITERATOR {
    COMPILER_STATE *psState;
    REGISTER_LIVESET *psSet;
    uint32_t uTypeIndex; /* LIVESET_TYPE_COUNT when finished */
    uint32_t uNumber;
    uint32_t uWordBase;  /* the number of bit 0 of the word being read */
    uint32_t uPos, uEnd; /* the word being read, and where the walk stops */
    uint64_t uRest;      /* its bits not yet visited */
} LIVESET_ITERATOR;

void LiveSetIterator_Init(COMPILER_STATE *psState, REGISTER_LIVESET *psSet,
                          LIVESET_ITERATOR *psIter);
/* The same walk over the registers of one tracked type only. */
void LiveSetIterator_InitType(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                              LIVESET_ITERATOR *psIter);
bool LiveSetIterator_Continue(const LIVESET_ITERATOR *psIter);
void LiveSetIterator_Next(LIVESET_ITERATOR *psIter);
uint32_t LiveSetIterator_CurrentType(const LIVESET_ITERATOR *psIter);
uint32_t LiveSetIterator_CurrentNumber(const LIVESET_ITERATOR *psIter);

uint32_t GetLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc);
/* The channels of a source register that the instruction reads; empty when none. */
uint32_t GetSourceChanMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx);
uint32_t GetOldDestLiveBytes(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx);

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _LIVENESS_INFO LIVENESS_INFO;

/* The block's live-in and live-out sets in a liveness result (made when
 * bCreate is set and they are missing). */
void GetBlockLiveInOut(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, CODEBLOCK *psBlock,
                       bool bCreate, REGISTER_LIVESET **ppsLiveIn, REGISTER_LIVESET **ppsLiveOut);

#endif /* QLU_OPT_LIVESET_H */
