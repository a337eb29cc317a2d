/*
 * Bit-level constant propagation: which bits of each temporary are known
 * zero, known one or varying, and the rewrites those facts allow.
 */
#ifndef QLU_OPT_BITCP_H
#define QLU_OPT_BITCP_H

#include <stdint.h>

typedef struct _ARG ARG;
typedef struct _COMPILER_STATE COMPILER_STATE;

/* What is known of one bit. */
#define BIT_VALUE_TOP 0u /* not computed yet: the optimistic start */
#define BIT_VALUE_ZERO 1u
#define BIT_VALUE_ONE 2u
#define BIT_VALUE_VARYING 3u

typedef struct _REG_BIT_VALUES {
    uint32_t aeBits[32]; /* index 0 the least significant bit */
} REG_BIT_VALUES;

typedef struct _BCP_STATE {
    uint32_t uNumRegisters; /* the temporaries when the pass starts */
    REG_BIT_VALUES *asRegs;
} BCP_STATE;

/* The 32 bit values of an argument: a temporary's entry, an immediate's or hardware constant's
 * bits, all varying for any other register. */
void GetArgBitValues(COMPILER_STATE *psState, const BCP_STATE *psBCPState, const ARG *psArg,
                     REG_BIT_VALUES *psOut);

/* The facts for every temporary of the program, and their release. */
void ComputeBitValues(COMPILER_STATE *psState, BCP_STATE *psBCPState);
void FreeBitValues(COMPILER_STATE *psState, BCP_STATE *psBCPState);

/* The pass (declared with the other passes in opt/optpasses.h): PropagateBitConstants. */

#endif /* QLU_OPT_BITCP_H */
