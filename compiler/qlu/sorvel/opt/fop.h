/* The floating-point operation instruction IFOP. */
#ifndef QLU_OPT_FOP_H
#define QLU_OPT_FOP_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Replaces a float instruction by the equivalent IFOP in the same place, frees
 * the replaced one and returns the new instruction. */
INST *ConvertInstToFOP(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_OPT_FOP_H */
