/* F16 packing around the float-operation phase. */
#ifndef QLU_OPT_FOP_F16PACK_H
#define QLU_OPT_FOP_F16PACK_H

#include "inst.h"

/* IFOP or float function: moves, saturations and unpacks feeding an F32 source are read through
 * the source's format and modifier instead (PFN_INST_CALLBACK). */
void FoldFloatSourceMoves(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* IPCK: a low-precision pack of floats to normalised bytes becomes F16 half writes and one
 * IPCKU8F16 (PFN_INST_CALLBACK). */
void ConvertPCKToPCKF16F32(COMPILER_STATE *psState, INST *psInst, void *pvUnused);

/* Block closure: two F16 results in the low halves of two registers go into one register, the
 * later write keeping the earlier result as its other half (pvChanged: a bool set when it did). */
void PackF16HalvesInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvChanged);

/* Every reader of psReg, each reading its low half as an F16 source, reads the high half. */
void SwitchF16UsesToHigh(COMPILER_STATE *psState, const ARG *psReg);

/* IUNORM8_TO_F16: other conversions of the same register in its block fold into the earliest
 * (PFN_INST_CALLBACK). */
void MergeDuplicateUNORM8ToF16(COMPILER_STATE *psState, INST *psInst, void *pvUnused);

#endif /* QLU_OPT_FOP_F16PACK_H */
