/*
 * Vector register groups of the float-operation vectoriser: temporaries that
 * must sit in the same F16 half (joined through old values or PHI arguments)
 * form a group, and a group whose every member is read and written only by
 * element-selecting forms may still move from the low to the high half.
 */
#ifndef QLU_OPT_FOP_VECREGS_H
#define QLU_OPT_FOP_VECREGS_H

#include <stdint.h>

#include "data/smallcontainers.h"
#include "inst.h"

typedef struct _VEC_REG VEC_REG;
struct _VEC_REG {
    VEC_REG *psHead; /* a head points to itself */
    /* On a head: the group may still change the half it occupies. */
    bool bHasElementSelect;
    /* On a head: a member's use or definition pins its layout. */
    bool bFixedElement;
    QLU_LIST sMembers;           /* on a head: the other entries of the group */
    QLU_LIST_ENTRY sMemberEntry; /* in the head's sMembers */
};

typedef struct _VEC_REGS {
    uint32_t uNumRegisters; /* temporaries when the table was built; later ones are in no group */
    VEC_REG *asRegisters;
} VEC_REGS;

void BuildVecRegs(COMPILER_STATE *psState, VEC_REGS *psVecRegs);
void FreeVecRegs(COMPILER_STATE *psState, VEC_REGS *psVecRegs);
/* Makes every entry of the group headed by psSource a member of psDest's group. */
void VecRegsMergeGroups(COMPILER_STATE *psState, VEC_REG *psDest, VEC_REG *psSource);
bool CanChangeElement(const VEC_REGS *psVecRegs, uint32_t uTemp);
void VecRegsFixElement(COMPILER_STATE *psState, VEC_REGS *psVecRegs, const ARG *psArg);
bool IsSameVectorGroup(COMPILER_STATE *psState, const VEC_REGS *psVecRegs, const ARG *psArg1,
                       const ARG *psArg2);

/* Whether every use and the definition of temporary uTemp let its half change. */
bool RegisterCanChangeElement(COMPILER_STATE *psState, uint32_t uTemp);
bool UseCanChangeElement(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc);
bool AllUsesCanChangeElement(COMPILER_STATE *psState, const ARG *psArg);

/* A source reading the low half of an F16 register (an IFOP ALU source or a function's source 0)
 * reads the high half instead. */
void SwitchSourceToHighHalf(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc);
/* Moves every member of psArg's group from the low to the high half and fixes the group. */
void MoveGroupToHighElement(COMPILER_STATE *psState, VEC_REGS *psVecRegs, const ARG *psArg);
void MoveRegisterToHighElement(COMPILER_STATE *psState, VEC_REGS *psVecRegs, VEC_REG *psEntry);

#endif /* QLU_OPT_FOP_VECREGS_H */
