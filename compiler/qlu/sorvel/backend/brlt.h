/* Services of the counted-loop branch conversion. */
#ifndef QLU_BACKEND_BRLT_H
#define QLU_BACKEND_BRLT_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* Whether temporary uTemp is bound to a shared register that the driver
 * loads with a literal constant; its value goes to *puValue when so. */
bool GetConstInputValue(COMPILER_STATE *psState, uint32_t uTemp, uint32_t *puValue);

#endif /* QLU_BACKEND_BRLT_H */
