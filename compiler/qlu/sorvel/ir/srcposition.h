/* Source positions of instructions. */
#ifndef QLU_IR_SRCPOSITION_H
#define QLU_IR_SRCPOSITION_H

#include "compiler_state.h"

#define QLU_SRCLINE_UNDEFINED 0xFFFFFFFFu
#define QLU_SRCLINE_INTERNAL 0xFFFFFFFEu

inline bool IsUndefinedSrcPosition(const SOURCE_POSITION *psPosition)
{
    return psPosition->uLine == QLU_SRCLINE_UNDEFINED;
}

inline bool IsInternalSrcPosition(const SOURCE_POSITION *psPosition)
{
    return psPosition->uLine == QLU_SRCLINE_INTERNAL;
}

/* How often each function of the state's function list runs; QLU_UNDEF: not computed. */
typedef struct _FUNC_CALL_COUNTS {
    uint32_t uFuncCount;
    uint32_t *puCallCounts;
} FUNC_CALL_COUNTS;

/* The state of the per-line cost walk: call counts (none: every function once) and the per-line
 * totals, uTotalLines + 1 entries, the last for instructions without a line. */
typedef struct _SOURCE_LINE_COSTS {
    const FUNC_CALL_COUNTS *psCallCounts;
    uint32_t *puLineCosts;
} SOURCE_LINE_COSTS;

/* The block visitor of the control-flow walk (pvVisitorState: SOURCE_LINE_COSTS) that adds each
 * instruction's cycles, times its function's call count, to its line's total. */
void AccumulateSourceLineCosts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvVisitorState);

#endif /* QLU_IR_SRCPOSITION_H */
