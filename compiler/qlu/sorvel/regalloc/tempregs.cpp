/*
 * Runs of consecutive new temporaries, for the conversions and passes that
 * address a group of registers by its first number.
 */
#include "regalloc/regalloc.h"

#include "ir/vregister.h"

uint32_t GetNextTempRegisters(COMPILER_STATE *psState, uint32_t uCount)
{
    QLU_ASSERT(psState, uCount > 0);
    uint32_t uFirst = GetNextTempRegister(psState);
    for (uint32_t uReg = 1; uReg < uCount; uReg++) {
        uint32_t uNext = GetNextTempRegister(psState);
        QLU_ASSERT(psState, uNext == uFirst + uReg);
    }
    return uFirst;
}
