/*
 * Routines the register allocator and its pre-allocation and fix-up steps
 * call: narrowing and widening a register-bank mask for a run of registers,
 * two live-set updates over blocks, and three sort orders.
 */
#ifndef QLU_DWARF_RASUPPORT_H
#define QLU_DWARF_RASUPPORT_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _LIVENESS_INFO LIVENESS_INFO;
typedef struct _ARG ARG;
typedef struct _REGISTER_LIVESET REGISTER_LIVESET;

/* The banks a run of uCount registers may start in: a bank is dropped when
 * no start in it leaves room for the run below the group's top bank. */
uint64_t NarrowBankMask(uint64_t uMask, uint32_t uCount);
/* The banks a run of uCount registers starting in the mask may reach. */
uint64_t WidenBankMask(uint64_t uMask, uint32_t uCount);

/* Closure of RenameInBlockLiveSets. */
typedef struct _RENAME_LIVE_CONTEXT {
    LIVENESS_INFO *psLiveness;
    const ARG *psOld;
    const ARG *psNew;
} RENAME_LIVE_CONTEXT;
void RenameInBlockLiveSets(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext);
/* The live sets of the block that a rename changes, into apsSets; returns how many. */
uint32_t GetRenamedBlockLiveSets(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                 CODEBLOCK *psBlock, REGISTER_LIVESET *apsSets[2]);

/* Closure of MarkLiveInBlock: both liveness records and the register. */
typedef struct _MARK_LIVE_CONTEXT {
    LIVENESS_INFO *apsLiveness[2];
    uint32_t uType;
    uint32_t uNumber;
    uint32_t uArrayOffset;
} MARK_LIVE_CONTEXT;
void MarkLiveInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext);

/* qsort orders. */
/* Of USEDEF pointers of instruction records: block, later instruction
 * first, instruction definitions first, kind, location. */
int CompareUseDefsByPosition(const void *pvA, const void *pvB);

/* The block order of allocation: deeper loops first, then blocks the
 * allocator prefers, then fewer weighted references, then fewer others. */
typedef struct _BLOCK_ALLOC_ORDER {
    uint32_t uLoopDepth;
    CODEBLOCK *psBlock;
    uint8_t bPreferred;
    uint32_t auCounts[3]; /* the first two are summed */
} BLOCK_ALLOC_ORDER;
int CompareBlocksForAllocation(const void *pvA, const void *pvB);

/* The order of the allocator's register records (through pointers): two
 * keys ascending, two descending, then the record's index, so that no two
 * records compare equal. */
typedef struct _REGISTER_SORT_NODE {
    uint32_t uIndex;
    uint32_t uFirstKey;  /* ascending */
    uint32_t uSecondKey; /* ascending */
    uint32_t uThirdKey;  /* descending */
    uint32_t uFourthKey; /* descending */
} REGISTER_SORT_NODE;
int CompareRegisterNodes(const void *pvA, const void *pvB);

#endif /* QLU_DWARF_RASUPPORT_H */
