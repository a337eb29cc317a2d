/*
 * Small routines that lie with the instruction model but serve other
 * phases: the register allocator's node-set and group-splitting helpers,
 * the internal-register copy pass's source test, the move unit's
 * per-bank-class register limits, and the cursor over the instructions
 * between two instructions that instruction folding walks.
 */
#ifndef QLU_INST_ALLOC_H
#define QLU_INST_ALLOC_H

#include <stdint.h>

typedef struct _INST INST;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _REGALLOC_STATE REGALLOC_STATE;
typedef struct _LIVE_NODE_SET LIVE_NODE_SET;
typedef struct _REGISTER_LIVESET REGISTER_LIVESET;

/* AddLiveRegsToNodeSet: no upper end on the register numbers. */
#define NODE_SET_NO_LIMIT 0xFFFFFFFFu

/*
 * Adds the registers of type eRegType that psLiveSet holds, below uLimit, to
 * the allocator's node set as nodes uFirstNode + number with all channels
 * live. Unless *pbAllNodes is set only nodes that may take a slot register
 * are added; nodes that are not allocated never are.
 */
void AddLiveRegsToNodeSet(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                          const bool *pbAllNodes, LIVE_NODE_SET *psNodeSet,
                          REGISTER_LIVESET *psLiveSet, uint32_t eRegType, uint32_t uFirstNode,
                          uint32_t uLimit);

/*
 * Cut the register group holding uNode and uOtherNode (uOtherNode first) at
 * the first link that is not mandatory between them: SplitGroupAfter looks
 * forward from the member after uOtherNode up to uNode, SplitGroupBefore
 * backward from uNode down to the member after uOtherNode. False when there
 * is no such link.
 */
bool SplitGroupAfter(REGALLOC_STATE *psRegState, uint32_t uNode, uint32_t uOtherNode);
bool SplitGroupBefore(REGALLOC_STATE *psRegState, uint32_t uNode, uint32_t uOtherNode);

/* What MoveUnitMaxInClass answers for a bank class the move unit cannot reach. */
#define MOVE_UNIT_CLASS_REFUSED 0xFFFFFFFFu

/* The register pools an opcode accepts in a source or destination (all pools
 * for opcodes without a rule) and the run of consecutive registers it reads
 * or writes there. */
uint64_t GetSrcHwRegMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx,
                         uint32_t *puRunLength);
uint64_t GetDestHwRegMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx,
                          uint32_t *puRunLength);

/* Whether the source is one the internal-register copy pass must leave alone. */
bool IsIRegCopySpecialSrc(const INST *psInst, uint32_t uSrcIdx);

/* The largest register offset the move unit reaches in a bank class, or MOVE_UNIT_CLASS_REFUSED. */
uint32_t MoveUnitMaxInClass(uint32_t eClass);

/*
 * The instructions strictly between two instructions of one block: backward
 * from the one before psInst1 down to psInst2, or forward from the one after
 * psInst2 up to psInst1. The neighbours are taken when the walk starts and
 * on each step, so the walker may remove the current instruction.
 */
typedef struct _INST_WALK {
    INST *psLimit;
    INST *psNext;
    INST *psPrev;
    INST *psCurrent;
    CODEBLOCK *psBlock;
    uint8_t bBackward;
} INST_WALK;

INST_WALK InstWalkInit(INST *psInst1, INST *psInst2, bool bBackward);

#endif /* QLU_INST_ALLOC_H */
