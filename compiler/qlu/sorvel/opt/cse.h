/* Common-subexpression elimination. */
#ifndef QLU_OPT_CSE_H
#define QLU_OPT_CSE_H

#include <stdint.h>

typedef struct _ARG ARG;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Every use of the register (not its definition) names the replacement; a
 * secondary-program output of it drops its constant-calculation result. */
void ReplaceRegisterUses(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber,
                         const ARG *psReplacement);
/* The readers of the removed instruction's destinations read the retained
 * instruction's, which takes over those it leaves unused. */
void ReplaceInstDests(COMPILER_STATE *psState, INST *psInstToRemove, INST *psInstToRetain);
/* Whether one instruction may stand for the other: same predicate and block,
 * no saturation, equal old destinations, SSA data only. */
bool InstsMergeCompatible(COMPILER_STATE *psState, const INST *psInstA, const INST *psInstB);
/* The order of the available-instruction table; 0 when either may stand for the other. */
int32_t CompareInstsForCSE(COMPILER_STATE *psState, const INST *psInstA, const INST *psInstB);
bool EqualSrcAndModifier(COMPILER_STATE *psState, const INST *psInstA, uint32_t uSrcA,
                         const INST *psInstB, uint32_t uSrcB);

/* 32-bit adds and multiply-adds that recompute the low half of a 64-bit one
 * read its low destination instead. */
void MergeWideArithmeticLowHalves(COMPILER_STATE *psState);
/* 64-bit adds of an earlier 64-bit add's operands plus a constant that provably does not wrap
 * the 32-bit operand add the constant to the earlier result instead. */
void ReuseWideAddsWithConstantOffsets(COMPILER_STATE *psState);

/* Queues psInst on an instruction work list (dwarf/srcdef.h) unless it is on that list or on
 * the boolean conversion's list already (INST_LOCAL0 or INST_IN_CONVERT_LIST set). */
typedef struct _INST_WORK_LIST INST_WORK_LIST;
void AppendInstToWorkList(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList, INST *psInst);

#endif /* QLU_OPT_CSE_H */
