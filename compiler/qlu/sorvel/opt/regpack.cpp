/*
 * Hardware constant registers.
 */
#include "opt/regpack.h"

#include "inst.h"

uint32_t FindHardwareConstant(COMPILER_STATE *psState, uint32_t uValue)
{
    for (uint32_t uConstIdx = 0; uConstIdx < ISA_C_ECOUNT; uConstIdx++)
        if (GetHardwareConstantValue(psState, uConstIdx) == uValue)
            return uConstIdx;
    return QLU_UNDEF;
}
