/*
 * Small services the optimisation passes offer the rest of the back end:
 * single-use and dominance queries, a move that takes over a destination,
 * written-in-range checks, uniformity classes, the live-bit feed of the
 * bit-level dead-code elimination, covered readers of a result and the entry
 * of a loop.
 */
#ifndef QLU_OPT_PASS_SERVICES_H
#define QLU_OPT_PASS_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "data/rbtree.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _USEDEF USEDEF;
typedef struct _USEDEF_CHAIN USEDEF_CHAIN;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;
typedef struct _VREGISTER VREGISTER;

/* Exactly one use besides the definition, of a temporary or predicate. */
bool UseDefGetSingleUse(const USEDEF_CHAIN *psChain, INST **ppsInst, uint32_t *peUseType,
                        uint32_t *puLocation);
/* Whether psInst comes before the use on every path to it. */
bool InstDominatesUse(COMPILER_STATE *psState, const USEDEF *psUse, const INST *psInst);
/* A new IMOV, placed before psInst under its predicate, that writes destination uDestIdx (with
 * its old value) instead of psInst; the caller sets its source. */
INST *ReplaceDestWithMove(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx,
                          WEAK_REF_LIST *psWorkList);
/* Whether psArg's register may be written from psFirst up to, not including, psLast. */
bool IsArgWrittenInRange(COMPILER_STATE *psState, const ARG *psArg, const INST *psFirst,
                         const INST *psLast);

/* Uniformity states, ordered: a register's state only rises. */
#define REGISTER_STATE_UNIFORM 0u
/* The same in every instance within one loop iteration; instances may leave the loop in
 * different iterations. */
#define REGISTER_STATE_LOOP_UNIFORM 1u
/* Differs between instances only in its low 8 bits. */
#define REGISTER_STATE_GTA_ADDRESS_DIVERGENT 2u
#define REGISTER_STATE_DIVERGENT 3u
/* The special register that holds the same value in every instance. */
#define SPECIAL_REGISTER_UNIFORM_NUMBER 31u
uint32_t GetRegisterUniformity(COMPILER_STATE *psState, RBTREE *psTempMap, RBTREE *psPredMap,
                               uint32_t eType, uint32_t uNumber);
void ResetVRegisterStateCallback(COMPILER_STATE *psState, VREGISTER *psRegister, bool bReset,
                                 uint32_t uNumber);
int CompareU32(const void *pvA, const void *pvB);

/* The work list node of the bit-level dead-code elimination. */
typedef struct _BITDCE_WORK_ITEM {
    INST *psInst;
    struct _BITDCE_WORK_ITEM *psPrev;
    struct _BITDCE_WORK_ITEM *psNext;
} BITDCE_WORK_ITEM;

/*
 * Register number to a small value, 0 for a register never set. The passes that keep one look
 * up nearly every register of the program, often several times, so a flat table indexed by the
 * number serves them: a tree's walk from its root misses the cache at every level once the
 * program outgrows it.
 */
template <typename T> class REGISTER_VALUE_TABLE {
public:
    T Get(uint32_t uNumber) const { return uNumber < aValues.size() ? aValues[uNumber] : T(0); }
    void Set(uint32_t uNumber, T value)
    {
        if (uNumber >= aValues.size())
            aValues.resize((size_t)uNumber + 1, T(0));
        aValues[uNumber] = value;
    }
    /* Room for the registers numbered below uCount, so that setting them does not regrow. */
    void Reserve(uint32_t uCount) { aValues.reserve(uCount); }

private:
    std::vector<T> aValues;
};

/* The part of the bit-level dead-code elimination state that live bits feed. */
typedef struct _BITDCE_STATE {
    REGISTER_VALUE_TABLE<uint32_t> sLiveBits; /* temporary number -> live bit mask */
    BITDCE_WORK_ITEM *psWorkListHead;
    BITDCE_WORK_ITEM *psWorkListTail;
    /* With bDefsMapped, temporary number -> its definition when that is of a tracked opcode
     * (absent otherwise), so that adding bits to a temporary does not look its definition up
     * through the register's sparse table and chain: most temporaries an instruction reads are
     * defined by untracked instructions, and each read asked that again. */
    bool bDefsMapped;
    REGISTER_VALUE_TABLE<INST *> sTrackedDefs;
} BITDCE_STATE;

/* Marks more bits of a temporary live and queues its definition when they are new. */
void AddLiveBits(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState, uint32_t uTempNum,
                 uint32_t uLiveBits);
/* Takes every item off the work list, clearing the instructions' membership. */
void FreeBitDCEWorkList(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState);

typedef struct _COVERED_SRC_USER {
    INST *psInst;
    uint32_t uSrcIdx;
    struct _COVERED_SRC_USER *psPrev;
    struct _COVERED_SRC_USER *psNext;
} COVERED_SRC_USER;

typedef struct _COVERED_SRC_USER_LIST {
    COVERED_SRC_USER *psHead;
    COVERED_SRC_USER *psTail;
} COVERED_SRC_USER_LIST;

/* Appends the readers of psInst's destination 0; false when one is not a source read under a
 * predicate that psInst's covers. */
bool CollectCoveredSrcUsers(COMPILER_STATE *psState, COVERED_SRC_USER_LIST *psUserList,
                            INST *psInst);
void FreeCoveredSrcUsers(COMPILER_STATE *psState, COVERED_SRC_USER_LIST *psUserList);

/* The predecessor of a loop header that lies outside the loop, or none. */
CODEBLOCK *GetLoopEntryPredecessor(CODEBLOCK *psHeader);

#endif /* QLU_OPT_PASS_SERVICES_H */
