/*
 * Late fix-ups of the intermediate program for what the hardware cannot do:
 * operation expansion, denormal flushing and the erratum workarounds.
 */
#ifndef QLU_VALIDATE_VALIDATE_H
#define QLU_VALIDATE_VALIDATE_H

#include <stdint.h>

#include "inst.h"

/* Each replaces the instruction by its expansion. */
void ExpandNormaliseInst(COMPILER_STATE *psState, INST *psInst);
void ExpandPowInst(COMPILER_STATE *psState, INST *psInst);

/* Every instruction of the opcode (IFNRM or IFPOW) replaced by its expansion, before the
 * optimisation passes see the program. */
void ExpandInstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode);

#endif /* QLU_VALIDATE_VALIDATE_H */
