/* Block layout: places each program's blocks and gives them their labels. */
#ifndef QLU_BACKEND_LAYOUT_H
#define QLU_BACKEND_LAYOUT_H

#include <stdint.h>

#include "compiler_state.h"

typedef struct _LAYOUT_STATE LAYOUT_STATE;
typedef struct _CODEBLOCK CODEBLOCK;

/* The label of the block's start: its function's label base plus twice the block's index. */
uint32_t GetBlockLabel(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock);

#endif /* QLU_BACKEND_LAYOUT_H */
