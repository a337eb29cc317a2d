/* Repeating memory loads of constants near their far readers. */
#ifndef QLU_OPT_CONSTREPEAT_H
#define QLU_OPT_CONSTREPEAT_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* Readers further than this many instructions from the previous reader of a constant's
 * memory load read a load of their own. */
const uint32_t CONST_REPEAT_WINDOW = 64;

/* Gives each reader of a constant-buffer memory load that lies more than CONST_REPEAT_WINDOW
 * instructions after the previous reader in its block a copy of the load just before it;
 * true when it made one. */
bool RepeatFarConstantLoads(COMPILER_STATE *psState);

#endif /* QLU_OPT_CONSTREPEAT_H */
