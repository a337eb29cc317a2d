/* Register groups: registers that must be allocated consecutively. */
#ifndef QLU_OPT_REGGROUP_H
#define QLU_OPT_REGGROUP_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _ARG ARG;
typedef struct _FIXED_REG FIXED_REG;
typedef struct _REGISTER_GROUP REGISTER_GROUP;

/* One temporary's place in its group. */
struct _REGISTER_GROUP {
    REGISTER_GROUP *psPrev;
    REGISTER_GROUP *psNext;
    REGISTER_GROUP *psHead;
    uint32_t uSHAlignLog2;
    /* The fixed register the temporary is bound through, and its index there
     * (QLU_UNDEF when unbound). */
    FIXED_REG *psFixedReg;
    uint32_t uFixedRegOffset;
    uint32_t uRegister;
    uint32_t ePriority;
    uint8_t bOperandLink;
    struct {
        REGISTER_GROUP *psPrev;
        REGISTER_GROUP *psNext;
    } sHeadListEntry;
    union {
        void *psCRegMove;
        void *psSharedReg;
    } u;
};

/* The group record of a temporary, or none. */
REGISTER_GROUP *FindRegisterGroup(COMPILER_STATE *psState, uint32_t uTempNum);
/* Moves psFrom's group membership to psTo, which has none. */
void ReplaceRegisterInGroup(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo);

/* Gives the temporaries of a fixed register their group nodes, in order. */
void AddFixedRegGroups(COMPILER_STATE *psState, FIXED_REG *psFixedReg);

/* The hardware register an argument is bound to. */
typedef struct _HW_REGISTER {
    uint32_t eType;
    uint32_t uNumber; /* ANY_REG_NUMBER while not chosen */
    uint8_t bAnyRegNumber;
} HW_REGISTER;

HW_REGISTER GetHWRegisterType(COMPILER_STATE *psState, const ARG *psArg);

#endif /* QLU_OPT_REGGROUP_H */
