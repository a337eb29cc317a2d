/*
 * 64-bit multiply, subtract and comparison on register pairs, built from the 32-bit
 * instructions and the 64-bit add of the shader core.
 */
#include "frontend/int64emit.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

void EmitMul64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG asDest[2],
               const ARG asA[2], const ARG asB[2])
{
    /* a x b mod 2^64 = a0 b0 + 2^32 (a0 b1 + a1 b0): the cross products only need their low
     * words, added onto the high word of a0 b0. */
    ARG sCarry = MakeNewTempArg(psState), sPartial = MakeNewTempArg(psState);
    INST *psMul =
        EmitInst2Src(psState, psBlock, NULL, psBefore, IUMUL32, &asDest[0], &asA[0], &asB[0]);
    SetDestCount(psState, psMul, 2);
    SetDestFromArg(psState, psMul, 1, &sCarry);
    EmitInst3Src(psState, psBlock, NULL, psBefore, IUMAD32, &sPartial, &asA[0], &asB[1], &sCarry);
    EmitInst3Src(psState, psBlock, NULL, psBefore, IUMAD32, &asDest[1], &asA[1], &asB[0],
                 &sPartial);
}

void EmitSub64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG asDest[2],
               const ARG asA[2], const ARG asB[2])
{
    const ARG asSrc[4] = {asA[0], asA[1], asB[0], asB[1]};
    SOURCE_MODIFIER asMod[4] = {};
    asMod[2].bNegate = 1;
    INST *psSub = EmitInt64ArithInst(psState, psBlock, IADD64, asDest, asSrc, 4, asMod);
    if (psBefore != NULL) {
        RemoveInstFromBlock(psState, psBlock, psSub);
        InsertInstBefore(psState, psBlock, psSub, psBefore);
    }
}

void EmitCompare64Mask(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                       const ARG *psDest, const ARG asA[2], const ARG asB[2], uint32_t eTestType,
                       bool bSigned)
{
    /* Equal high words leave the answer to the low words (always unsigned); otherwise the high
     * words decide, strictly. */
    uint32_t eStrict;
    switch (eTestType) {
    case TEST_TYPE_GT:
    case TEST_TYPE_GE:
        eStrict = TEST_TYPE_GT;
        break;
    case TEST_TYPE_LT:
    case TEST_TYPE_LE:
        eStrict = TEST_TYPE_LT;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an ordered 64-bit comparison");
    }
    ARG sLow = MakeNewTempArg(psState), sHigh = MakeNewTempArg(psState);
    INST *psLow =
        EmitInst2Src(psState, psBlock, NULL, psBefore, IUCOMPMASK32, &sLow, &asA[0], &asB[0]);
    SetInstTestType(psState, psLow, eTestType);
    INST *psHigh = EmitInst2Src(psState, psBlock, NULL, psBefore,
                                bSigned ? IICOMPMASK32 : IUCOMPMASK32, &sHigh, &asA[1], &asB[1]);
    SetInstTestType(psState, psHigh, eStrict);
    INST *psSelect = EmitInst4Src(psState, psBlock, NULL, psBefore, IMOVC_U32, psDest, &asA[1],
                                  &asB[1], &sLow, &sHigh);
    SetInstTestType(psState, psSelect, TEST_TYPE_EQ);
}
