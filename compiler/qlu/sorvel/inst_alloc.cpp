/* Support routines of allocation, folding and bank moves. */
#include "inst_alloc.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"

bool IsIRegCopySpecialSrc(const INST *psInst, uint32_t uSrcIdx)
{
    switch (psInst->eOpcode) {
    case IOPCODE_11:
    case IIDXLOAD:
    case IIDXSTORE:
        return uSrcIdx == 1;
    case IPCKF16F32:
        return uSrcIdx == 0;
    case IFOP:
        return uSrcIdx == 3;
    default:
        return false;
    }
}

uint32_t MoveUnitMaxInClass(uint32_t eClass)
{
    switch (eClass) {
    case 4: /* hardware temporaries */
        return 255;
    case 5: /* vertex inputs */
        return 127;
    case 6: /* coefficients: three per attribute and two more */
        return 3 * 131 + 2;
    case 7: /* shared */
        return 511;
    case 9: /* local memory */
        return 1023;
    case 11: /* execution-mask counter */
        return 0;
    default: /* hardware constants, special registers and the rest */
        return MOVE_UNIT_CLASS_REFUSED;
    }
}

INST_WALK InstWalkInit(INST *psInst1, INST *psInst2, bool bBackward)
{
    INST_WALK sWalk{};
    sWalk.bBackward = bBackward ? 1 : 0;
    sWalk.psLimit = bBackward ? psInst2 : psInst1;
    sWalk.psCurrent = bBackward ? GetPrevInst(psInst1) : GetNextInst(psInst2);
    if (sWalk.psCurrent != nullptr) {
        sWalk.psNext = GetNextInst(sWalk.psCurrent);
        sWalk.psPrev = GetPrevInst(sWalk.psCurrent);
        sWalk.psBlock = sWalk.psCurrent->psBlock;
    }
    return sWalk;
}
