/* Hardware constants and in-register constants. */
#ifndef QLU_OPT_REGPACK_H
#define QLU_OPT_REGPACK_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* The hardware constant register (0 to 127) holding a 32-bit value, or 0xFFFFFFFF when none does. */
uint32_t FindHardwareConstant(COMPILER_STATE *psState, uint32_t uValue);

typedef struct _ARG ARG;
/* Whether a shared register holds (or can be made to hold) the value; its
 * hardware number and an argument naming it go to the outputs given. */
bool LookupInRegisterConstant(COMPILER_STATE *psState, uint32_t uValue, uint32_t *puRegNum,
                              ARG *psArgOut);

#endif /* QLU_OPT_REGPACK_H */
