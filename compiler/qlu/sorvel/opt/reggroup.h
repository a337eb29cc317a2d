/* Register groups: registers that must be allocated consecutively. */
#ifndef QLU_OPT_REGGROUP_H
#define QLU_OPT_REGGROUP_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _ARG ARG;
typedef struct _REGISTER_GROUP REGISTER_GROUP;

/* The group record of a temporary, or none. */
REGISTER_GROUP *FindRegisterGroup(COMPILER_STATE *psState, uint32_t uTempNum);
/* Moves psFrom's group membership to psTo, which has none. */
void ReplaceRegisterInGroup(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo);

#endif /* QLU_OPT_REGGROUP_H */
