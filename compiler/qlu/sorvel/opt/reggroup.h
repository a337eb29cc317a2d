/* Register groups: registers that must be allocated consecutively. */
#ifndef QLU_OPT_REGGROUP_H
#define QLU_OPT_REGGROUP_H

#include <stdint.h>

#include "data/rbtree.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _ARG ARG;
typedef struct _FIXED_REG FIXED_REG;
typedef struct _REGISTER_GROUP REGISTER_GROUP;
typedef struct _INST INST;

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

/* Priorities of the link from a node to its successor. The allocator may
 * break links below REG_GROUP_PRI_MANDATORY. */
#define REG_GROUP_PRI_NONE 0u
#define REG_GROUP_PRI_MANDATORY 3u

/* uFlags: hardware numbers of shared registers are assigned. */
#define QLU_FLAGS_ASSIGNED_SHARED_REGNUMS 0x00000020u
/* uFlags2: temporaries have their final (packed) numbers. */
#define QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS 0x00000800u

/* The per-compile group index (psState->psRegisterGroups). */
typedef struct _REGISTER_GROUPS {
    RBTREE *psNodeTree; /* temporary number -> REGISTER_GROUP */
    REGISTER_GROUP *psHeadListHead;
    REGISTER_GROUP *psHeadListTail;
} REGISTER_GROUPS;

/* A new, empty index. */
REGISTER_GROUPS *CreateRegisterGroupIndex(COMPILER_STATE *psState);
/* Frees the index and every node in it. */
void DestroyRegisterGroupIndex(COMPILER_STATE *psState, REGISTER_GROUPS **ppsGroups);

/* The group record of a temporary, or none. */
REGISTER_GROUP *FindRegisterGroup(COMPILER_STATE *psState, uint32_t uTempNum);
REGISTER_GROUP *FindOrCreateRegisterGroup(COMPILER_STATE *psState, uint32_t uTempNum);

/* Makes register uSecond follow register uFirst (nodes may be NULL when not
 * created yet); false, with nothing changed, when the link is not allowed. */
bool LinkRegisterGroupNodes(COMPILER_STATE *psState, uint32_t uFirst, REGISTER_GROUP *psFirst,
                            uint32_t uSecond, REGISTER_GROUP *psSecond, bool bOperandLink,
                            uint32_t ePriority);
/* Cuts the link after psNode; the nodes after it form a group of their own. */
void SplitRegisterGroup(COMPILER_STATE *psState, REGISTER_GROUP *psNode);
void SetGroupAlignment(COMPILER_STATE *psState, REGISTER_GROUP *psNode, uint32_t uAlignLog2);
void MakeRegisterGroupFromArgs(COMPILER_STATE *psState, const ARG *asArgs, uint32_t uCount,
                               uint32_t ePriority, uint32_t uSHAlignLog2);
void RequireConsecutiveRegisters(COMPILER_STATE *psState, const ARG *psFirst, const ARG *psSecond,
                                 uint32_t ePriority);
bool RegistersAreConsecutive(COMPILER_STATE *psState, const ARG *psFirst, const ARG *psSecond,
                             uint32_t ePriority);
/* Moves psFrom's group membership to psTo, which has none. */
void ReplaceRegisterInGroup(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo);
/* Whether, while groups are tracked, the temporary holds a place in a group: it is linked to
 * another register or bound to a fixed register. */
bool HoldsRegisterGroupPlace(COMPILER_STATE *psState, const ARG *psArg);
/* Whether every use of psFrom may be handed to psTo as far as register groups go: while they are
 * tracked, a temporary holding a place in a group hands it over, which a replacement with a
 * group node of its own cannot take. */
bool CanTakeRegisterGroupPlace(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo);
/* Moves the link after psNode to run from psNewFirst to psNewSecond. */
void RelinkGroupNode(COMPILER_STATE *psState, REGISTER_GROUP *psNode, REGISTER_GROUP *psNewFirst,
                     REGISTER_GROUP *psNewSecond);
/* Files psNode under uNewNumber in another index. */
void RenumberGroupNode(COMPILER_STATE *psState, REGISTER_GROUPS *psNewGroups,
                       REGISTER_GROUP *psNode, uint32_t uNewNumber);

/* Register-type masks of grouped registers. */
void SetGroupHwRegMask(COMPILER_STATE *psState, REGISTER_GROUP *psNode, uint32_t uMask);
uint32_t GetArgsHwRegMask(COMPILER_STATE *psState, uint32_t uCount, const ARG *asArgs,
                          uint32_t *puFirstHwNumOut);
void RestrictOperandHwRegMask(COMPILER_STATE *psState, INST *psInst, bool bDest, uint32_t uFirst,
                              uint32_t uCount);

/* Gives the temporaries of a fixed register their group nodes, in order. */
void AddFixedRegGroups(COMPILER_STATE *psState, FIXED_REG *psFixedReg);
/* Links psNode after psPrev (nothing when psPrev is NULL); the link must be allowed. */
void LinkMandatoryNodes(COMPILER_STATE *psState, REGISTER_GROUP *psPrev, REGISTER_GROUP *psNode);

/* The hardware register an argument is bound to. */
typedef struct _HW_REGISTER {
    uint32_t eType;
    uint32_t uNumber; /* ANY_REG_NUMBER while not chosen */
    uint8_t bAnyRegNumber;
} HW_REGISTER;

HW_REGISTER GetHWRegisterType(COMPILER_STATE *psState, const ARG *psArg);

/* Whether uCount arguments from psFirst may be the operand group at uIndex. */
bool CanUseArgGroupInSlot(COMPILER_STATE *psState, INST *psInst, bool bDest, uint32_t uIndex,
                          uint32_t uCount, const ARG *psFirst);
/* Whether the instruction's own run of register-array elements at uIndex
 * may be used as it is. */
bool CanUseArrayRangeInSlot(COMPILER_STATE *psState, INST *psInst, uint32_t uIndex, uint32_t uCount,
                            bool bSource);

#endif /* QLU_OPT_REGGROUP_H */
