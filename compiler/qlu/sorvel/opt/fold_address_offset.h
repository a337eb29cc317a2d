/* Folding 64-bit address additions into the dynamic offsets of the memory instructions that use
 * them, and the small instruction cache that shares the 32-bit arithmetic it creates. */
#ifndef QLU_OPT_FOLD_ADDRESS_OFFSET_H
#define QLU_OPT_FOLD_ADDRESS_OFFSET_H

#include <stdint.h>

#include <vector>

#include "ir/comparison.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _RBTREE RBTREE;

/* Instructions made equivalent to one another: those recorded so far, and the plain 32-bit
 * integer arithmetic of the program (made on first use). Start from {}. */
typedef struct _INT_INST_CACHE {
    /*
     * Both sets are searched by a hash of the opcode and the sources, one instruction of each
     * kind kept: an ordered tree would compare each search with about log n instructions lying
     * anywhere in memory. The recorded ones are also kept in an ordered tree, only inserted into,
     * whose walk gives the order the last step visits them in, so its shape counts, not only its
     * order (a sort at the end would compare them all afresh, out of the cache). Most come
     * greater than every one before, since each reads registers made later: such a one is
     * ranked one above the greatest and compares with the other ranked ones by rank alone, which
     * decides as the instructions would, without reading them; the others compare as
     * instructions.
     */
    bool bMade;
    INST_KINDS sRecorded;
    INST_KINDS sProgram;
    RBTREE *psRecordedOrder;
    INST *psGreatestRecorded;
    uint64_t uGreatestRank;
} INT_INST_CACHE;

/* psInst, or the equivalent instruction already cached: that one is moved to dominate psInst,
 * takes over its uses, and psInst is freed. */
INST *FindOrAddEquivalentInst(COMPILER_STATE *psState, INT_INST_CACHE *psCache, INST *psInst);
void FreeIntInstCache(COMPILER_STATE *psState, INT_INST_CACHE *psCache);
/* The instructions recorded in the cache, in the order the walk of its tree visits them. */
std::vector<INST *> GetIntInstCacheRecordedOrder(const INT_INST_CACHE *psCache);

/* The source has no modifier and is an SSA value. */
bool IsPlainSSASrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx);

/* Whether psUseInst's predicate is a chain of unnegated partial writes, each keeping its own
 * predicate's value, that reaches an instruction predicated as psDefInst is: psUseInst then runs
 * only where psDefInst does. */
bool PredicateRefinesThroughChain(COMPILER_STATE *psState, const INST *psDefInst,
                                  const INST *psUseInst);

/* Gives the loads, stores and atomics that address through a 64-bit base-plus-offset addition the
 * addition's base, and its offset as their dynamic offset; the addition goes. */
void FoldAddressOffsets(COMPILER_STATE *psState);

#endif /* QLU_OPT_FOLD_ADDRESS_OFFSET_H */
