/*
 * A binding of virtual registers to a run of consecutive hardware registers
 * at an edge of a program: an input binding defines each bound register, an
 * output binding uses it.
 */
#ifndef QLU_IR_FIXEDREG_H
#define QLU_IR_FIXEDREG_H

#include <stdint.h>

#include "inst.h"

#define FIXED_REG_LOCATION_INPUT 0u
#define FIXED_REG_LOCATION_OUTPUT 1u
#define FIXED_REG_LOCATION_SAMPLE_RATE_INPUT 2u

struct _FIXED_REG {
    uint32_t uVRegType;
    uint32_t *auVRegNum;
    USEDEF *asVRegUseDef;
    ARG sPReg;
    uint32_t eLocation;
    uint32_t eProgram;
    uint32_t uConsecutiveRegsCount;
    uint32_t uRegArrayIdx;
    uint32_t uRegArrayOffset;
    RBTREE_NODE sTreeLink;
    uint32_t uFixedRegId;
    /* Four valid-byte bits per register, eight registers a word; none: every byte valid. */
    uint32_t *auValidByteMask;
};

inline uint32_t GetFixedRegChanMask(const FIXED_REG *psFixedReg, uint32_t uReg)
{
    if (psFixedReg->auValidByteMask == NULL)
        return 0xFu;
    return (psFixedReg->auValidByteMask[uReg / 8] >> (4 * (uReg % 8))) & 0xFu;
}

#endif /* QLU_IR_FIXEDREG_H */
