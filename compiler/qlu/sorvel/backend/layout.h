/* Block layout: places each program's blocks and gives them their labels. */
#ifndef QLU_BACKEND_LAYOUT_H
#define QLU_BACKEND_LAYOUT_H

#include <stdint.h>

#include "compiler_state.h"

typedef struct _CODEBLOCK CODEBLOCK;

/*
 * The layout of one compile. Every block has two labels, its start and its end; a function's
 * labels follow those of the functions before it in the function list. The placing of blocks
 * and the settling of branches add their fields here when they land.
 */
typedef struct _LAYOUT_STATE {
    uint32_t *auLabelBase; /* per function label (uMaxLabel entries): its first block label */
    uint32_t uLabelCount;
    uint32_t *auLabels; /* per label: its address in 32-bit words, QLU_UNDEF until placed */
} LAYOUT_STATE;

/* Gives every block of every function its labels, none placed yet. */
void InitLayoutLabels(COMPILER_STATE *psState, LAYOUT_STATE *psLayout);
void FreeLayoutLabels(COMPILER_STATE *psState, LAYOUT_STATE *psLayout);

/* The label of the block's start: its function's label base plus twice the block's index. */
uint32_t GetBlockLabel(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock);
/* Where the block's start was placed, in bytes from the start of its program's code. */
uint32_t GetBlockAddressInBytes(COMPILER_STATE *psState, LAYOUT_STATE *psLayout,
                                const CODEBLOCK *psBlock);

#endif /* QLU_BACKEND_LAYOUT_H */
