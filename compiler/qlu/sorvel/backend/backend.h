/* Hardware code generation: the last phase of a compile. */
#ifndef QLU_BACKEND_BACKEND_H
#define QLU_BACKEND_BACKEND_H

#include "compiler_state.h"

/* Lays out and encodes the programs into psHw; its result is the compile's. */
UF_ERR GenerateHardwareCode(COMPILER_STATE *psState, UNIFLEX_HW *psHw);

#endif /* QLU_BACKEND_BACKEND_H */
