/*
 * Where half precision is acceptable, decided in SSA form before float
 * operations are formed and values are packed into 16-bit halves: the
 * low-precision IMOVC pass and the record of temporaries all of whose uses
 * accept a half.
 */
#ifndef QLU_OPT_LOWP_H
#define QLU_OPT_LOWP_H

#include "bit_vector_tree.h"
#include "opt/optpasses.h"

struct _LOWP_USES {
    /* The number of temporaries when the record was made: later ones never qualify. */
    uint32_t uNumRegisters;
    /* Bit n set: every use of temporary n accepts a half. */
    BIT_VECTOR_TREE sLowpRegs;
};

/* Clears INST_LOWP on the IMOVCs whose choice or result needs full precision. */
void MovcLowPrecision(COMPILER_STATE *psState);
/* The low-precision uses of the program as it is now, for the float-operation phase's lifetime. */
LOWP_USES *BuildLowpUses(COMPILER_STATE *psState);
void FreeLowpUses(COMPILER_STATE *psState, LOWP_USES *psLowpUses);
/* Whether psArg is a temporary every use of which accepts half precision. */
bool LowpUses_IsLowpReg(COMPILER_STATE *psState, const LOWP_USES *psLowpUses, const ARG *psArg);
/* Removes psInst when it has no side effects and writes nothing. */
void RemoveDeadInstCallback(COMPILER_STATE *psState, INST *psInst, void *pvUnused);

#endif /* QLU_OPT_LOWP_H */
