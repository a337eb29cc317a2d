/* The floating-point operation instruction IFOP. */
#ifndef QLU_OPT_FOP_H
#define QLU_OPT_FOP_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Replaces a float instruction by the equivalent IFOP in the same place, frees
 * the replaced one and returns the new instruction. */
INST *ConvertInstToFOP(COMPILER_STATE *psState, INST *psInst);
/* The bytes of an IFOP source that the operation reads. */
uint32_t GetFOPLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg);

/* The bytes of destination 0 that the IFOP's ALU writes. */
uint32_t GetFOPALUBytesWritten(COMPILER_STATE *psState, const INST *psInst);

/* Whether an IFOP writes its ALU result (destination 0), its mask result (destination 1) or a
 * predicate (destination 2). Another instruction type is an internal error. */
bool FOP_WritesALUDest(COMPILER_STATE *psState, const INST *psInst);
bool FOP_WritesMaskDest(COMPILER_STATE *psState, const INST *psInst);
bool FOP_WritesPredicate(COMPILER_STATE *psState, const INST *psInst);

#endif /* QLU_OPT_FOP_H */
