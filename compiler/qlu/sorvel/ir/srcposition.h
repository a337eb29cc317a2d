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

#endif /* QLU_IR_SRCPOSITION_H */
