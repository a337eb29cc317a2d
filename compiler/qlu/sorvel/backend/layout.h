/*
 * Block layout: places each program's blocks, gives them their labels, turns
 * their instructions into hardware words with settled branch displacements,
 * and records where the few instructions that later steps look for ended up.
 */
#ifndef QLU_BACKEND_LAYOUT_H
#define QLU_BACKEND_LAYOUT_H

#include <stdint.h>

#include "backend/hwinst.h"
#include "compiler_state.h"

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;

/*
 * One program being encoded: its buffer, the hardware records of its blocks
 * in layout order, and what the encoding leaves. The main program's functions
 * share one record; the secondary program has its own, with addresses from 0.
 */
typedef struct _HW_PROGRAM {
    uint32_t uBufferSizeInBytes;
    uint32_t *puCode;
    uint32_t uInstCount; /* intermediate instructions placed */
    uint32_t uCodeSizeInBytes;
    HW_INST *psHead;
    HW_INST *psTail;
    uint32_t uListLength;
    uint32_t uEntryOffsetInBytes;
    uint32_t uCoeffUpdateEntryOffsetInBytes;
} HW_PROGRAM;

/* An indirect branch that ends a switch block, and where it was placed. */
typedef struct _LAYOUT_SWITCH_BRANCH {
    CODEBLOCK *psBlock;
    uint32_t uOffsetInBytes;
    struct _LAYOUT_SWITCH_BRANCH *psNext;
} LAYOUT_SWITCH_BRANCH;

/*
 * The layout of one compile. Every block has two labels, its start and its end; a function's
 * labels follow those of the functions before it in the function list.
 */
typedef struct _LAYOUT_STATE {
    uint32_t *auLabelBase; /* per function label (uMaxLabel entries): its first block label */
    HW_PROGRAM *psProg;    /* the program LayoutBlock appends to */
    uint32_t uLabelCount;
    uint32_t uPHASOffsetInBytes; /* QLU_UNDEF until placed, as the two below */
    uint32_t uLoadPHASOffsetInBytes;
    uint32_t uLoadPHASLengthInBytes;
    UNIFLEX_HW *psHw;
    uint32_t uCFBCount;
    LAYOUT_SWITCH_BRANCH *psSwitchHead;
    LAYOUT_SWITCH_BRANCH *psSwitchTail;
    uint32_t *auLabels; /* per label: its address in 32-bit words, QLU_UNDEF until placed */
} LAYOUT_STATE;

/* Gives every block of every function its labels, none placed yet, and clears what the
 * placement records. */
void InitLayoutLabels(COMPILER_STATE *psState, LAYOUT_STATE *psLayout);
void FreeLayoutLabels(COMPILER_STATE *psState, LAYOUT_STATE *psLayout);

/* The label of the block's start: its function's label base plus twice the block's index. */
uint32_t GetBlockLabel(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock);
/* Where the block's start was placed, in bytes from the start of its program's code. */
uint32_t GetBlockAddressInBytes(COMPILER_STATE *psState, LAYOUT_STATE *psLayout,
                                const CODEBLOCK *psBlock);

/* Appends a label record to psProg: a block's start label (psBlock) or an end label (NULL). */
void AppendLabelHwInst(COMPILER_STATE *psState, HW_PROGRAM *psProg, LAYOUT_STATE *psLayout,
                       uint32_t uLabel, CODEBLOCK *psBlock);
/* The per-block step of the walk (pvLayout: the LAYOUT_STATE): the block's start label, a
 * hardware record for each instruction, its end label. */
void LayoutBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvLayout);
/*
 * Encodes psProg's records into its buffer, growing branches until every displacement fits
 * (an encoding never shrinks), places every record, and frees the list. A record that cannot be
 * encoded, a branch without its label and a displacement out of range end the compile.
 */
void EncodeHwInstList(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, HW_PROGRAM *psProg);
/* The placement of one record at uAddress words, uSize words long. */
void PlaceHwInst(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const HW_INST *psHwInst,
                 uint32_t uAddress, uint32_t uSize);

/* Fills the jump tables of the switch blocks whose indirect branches were placed. */
void FillSwitchJumpTables(COMPILER_STATE *psState, LAYOUT_STATE *psLayout);
/* Writes the next phase's address into the load of the phase-change offset. */
void PatchPhaseChange(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, uint32_t *puMainCode);

/* An IBROADCAST_SAFE becomes the slot write of its source 2 and a broadcast after it. */
void LowerBroadcastSafe(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_BACKEND_LAYOUT_H */
