/* Folding 64-bit address additions into the dynamic offsets of the memory instructions that use
 * them, and the small instruction cache that shares the 32-bit arithmetic it creates. */
#ifndef QLU_OPT_FOLD_ADDRESS_OFFSET_H
#define QLU_OPT_FOLD_ADDRESS_OFFSET_H

#include <stdint.h>

#include <unordered_map>
#include <vector>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Instructions made equivalent to one another: those recorded so far, and the plain 32-bit
 * integer arithmetic of the program (made on first use). Start from {}. */
typedef struct _INT_INST_CACHE {
    /*
     * Both sets are searched by a hash of the opcode and the sources, each bucket holding one
     * instruction of each kind in the order they came. An ordered tree would compare each search
     * with about log n instructions lying anywhere in memory; the order the recorded ones are
     * visited in at the end is made once, by sorting them.
     */
    bool bMade;
    std::unordered_map<uint64_t, std::vector<INST *>> sRecorded;
    std::unordered_map<uint64_t, std::vector<INST *>> sProgram;
} INT_INST_CACHE;

/* psInst, or the equivalent instruction already cached: that one is moved to dominate psInst,
 * takes over its uses, and psInst is freed. */
INST *FindOrAddEquivalentInst(COMPILER_STATE *psState, INT_INST_CACHE *psCache, INST *psInst);
void FreeIntInstCache(COMPILER_STATE *psState, INT_INST_CACHE *psCache);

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
