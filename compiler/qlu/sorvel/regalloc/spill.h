/*
 * Spilling: what colouring asks of it before it runs, and the spill step the
 * allocation driver takes for a node left uncoloured.
 */
#ifndef QLU_REGALLOC_SPILL_H
#define QLU_REGALLOC_SPILL_H

#include <stdint.h>

#include <utility>
#include <vector>

typedef struct _REGALLOC_STATE REGALLOC_STATE;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _QLU_LIST QLU_LIST;
typedef QLU_LIST SRC_DEF_SET; /* dwarf/srcdef.h */

/* Whether the node's value may be stored to memory and reloaded (bSplit:
 * split into ranges instead). */
bool IsNodeSpillable(REGALLOC_STATE *psRegState, uint32_t uNode, bool bSplit);
/* Whether the node's value is cheaper to compute again than to reload. */
bool IsRematerialisable(REGALLOC_STATE *psRegState, uint32_t uNode);

/* Frees the node's register for colouring: its value is computed again at
 * each use, kept in scratch memory, or (bSplit) split into a long range in a
 * temporary and short copies where only restricted registers serve. Every
 * node it handles moves from the uncoloured list to the spilled list and
 * carries NODE_FLAG_SPILL. True when the program changed. */
bool SpillNode(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uNode, bool bSplit);

/* Splits a value (or the group from psGroup on) into a long range in new
 * temporaries and short copies at the references that cannot use a
 * temporary register; true when something changed. Given pasLong, each
 * member and its long range go there and the live sets are the caller's to
 * rename. */
typedef struct _REGISTER_GROUP REGISTER_GROUP;
bool SplitNodeLiveRange(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                        REGISTER_GROUP *psGroup, uint32_t uTemp,
                        std::vector<std::pair<uint32_t, uint32_t>> *pasLong = nullptr);
/* A split whose long range goes to memory at once: for a round in which the temporaries are
 * full as well, where a long range in a temporary would push other values out of theirs. */
bool SplitNodeLiveRangeToMemory(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                                uint32_t uNode);

/* Scratch layouts of a spilled register array: dwords per 16-byte block of
 * every instance, or one dword of every instance after another. */
#define SPILL_LAYOUT_BLOCK 4u
#define SPILL_LAYOUT_DWORD 1u
/* Takes uCount dwords of the per-instance scratch area for a register array
 * in the layout and returns the first one's address. */
uint32_t AllocateArraySpillArea(COMPILER_STATE *psState, uint32_t uCount, uint32_t eLayout);

typedef struct _ARG ARG;
typedef struct _INST INST;

/* A temporary for spill code: it keeps uModelTemp's uniformity and slot
 * validity, and is never spilled itself. */
ARG NewSpillTemp(REGALLOC_STATE *psRegState, uint32_t uModelTemp);
/* The node moves from the uncoloured list to the spilled list and carries NODE_FLAG_SPILL
 * (having it already is an internal error). */
void MarkSpilled(REGALLOC_STATE *psRegState, uint32_t uNode);

/* regalloc/spillcode.cpp */
/* Stores and reloads the members that have a scratch address (auAddress,
 * QLU_UNDEF for one computed again) around every reference. */
void SpillGroupReferences(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uCount,
                          const uint32_t *auTemps, const uint32_t *auAddress);
/* The temporary, and when it stands in no register group, the other values left uncoloured in
 * this round that share a run of consecutive registers with it at one of its instructions. */
std::vector<uint32_t> UncolouredRunMembers(REGALLOC_STATE *psRegState, uint32_t uTemp);
/* Moves a whole register array of temporaries to scratch memory: every
 * reference reads or writes a fresh temporary loaded before it or stored
 * after it, and indexed reads and writes of the array become moves. */
void SpillRegisterArray(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uArray);

/* Spreads the need for the instance-offset temporary of block-layout spill
 * code over the blocks that reach its users. */
void SolveSpillLiveness(COMPILER_STATE *psState, REGALLOC_STATE *psRegState);

/* Loads (bLoad) the uCount temporaries from, or stores them to, the scratch
 * dwords from uAddress on, before psBefore (the block's end when NULL); with
 * psIndex the access is indexed and uArrayOffset is the array offset it adds.
 * A store takes psOwner's predicate, and each dword it writes the source-variable
 * definitions of apsStoreDbgData's entry for it (the array and its entries may be NULL). */
void EmitSpillLoadOrStore(REGALLOC_STATE *psRegState, CODEBLOCK *psBlock, INST *psBefore,
                          const INST *psOwner, uint32_t uCount, const ARG *asTemps,
                          const SRC_DEF_SET *const *apsStoreDbgData, bool bLoad, uint32_t uAddress,
                          uint32_t uArrayOffset, const ARG *psIndex, bool bDwordLayout);
/* The instance's byte offset into the scratch area into *psOut, computed
 * before psBefore; returns the last instruction of the calculation. */
INST *EmitInstanceOffsetCalc(REGALLOC_STATE *psRegState, CODEBLOCK *psBlock, INST *psBefore,
                             uint32_t uBytesPerInstance, ARG *psOut);
/* Makes the instruction read only what the hardware can in each place (an
 * integer ALU operation first becomes an integer hardware instruction);
 * returns the instruction as it ends up. */
INST *LegaliseInstSources(REGALLOC_STATE *psRegState, INST *psInst);
/* Source uSrc, an immediate, in a form the instruction reads there. */
void ReplaceImmediateSource(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst,
                            uint32_t uSrc);
/* *psOut = a new uniform temporary loaded with uValue before psBefore. */
void EmitImmediateLoad(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                       const INST *psModel, INST *psBefore, uint32_t uValue, ARG *psOut);

/* The temporaries of a round's spilled nodes, ascending, with their state. */
typedef struct _SPILLED_TEMPS {
    REGALLOC_STATE *psRegState;
    std::vector<uint32_t> auTemps;
} SPILLED_TEMPS;
void CollectSpilledTemps(REGALLOC_STATE *psRegState, SPILLED_TEMPS *psSpilled);
/* Per-block callback (pvSpilled is a SPILLED_TEMPS): the spilled temporaries
 * leave the block's live-out sets in both of the state's liveness results. */
void RemoveSpilledTempsFromLiveSets(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvSpilled);

#endif /* QLU_REGALLOC_SPILL_H */
