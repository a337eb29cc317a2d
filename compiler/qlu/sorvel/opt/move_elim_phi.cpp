/*
 * PHIs of constants: a comparison of such a PHI with a constant that comes
 * out the same for every incoming value is replaced by its known result, and
 * the PHI goes once nothing reads it.
 */
#include <stdint.h>

#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/moveelim.h"
#include "opt/pass_services.h"
#include "opt/simplifiers.h"
#include "pool.h"
#include "usedef.h"

namespace {

/* How a comparison opcode compares and what it writes. */
enum COMPARE_RESULT : uint8_t {
    COMPARE_RESULT_PREDICATE,
    COMPARE_RESULT_MASK,
    COMPARE_RESULT_FLOAT_BOOL,
    COMPARE_RESULT_SELECT,
};

struct COMPARE_KIND {
    uint32_t eOpcode;
    uint8_t bFloat;
    uint8_t uWidth;
    uint8_t bSigned;
    COMPARE_RESULT eResult;
};

/* clang-format off */
const COMPARE_KIND g_asCompareKinds[] = {
    {IFCOMP,       1, 32, 0, COMPARE_RESULT_PREDICATE},
    {IFCOMPBOOL,   1, 32, 0, COMPARE_RESULT_FLOAT_BOOL},
    {IMOVC,        1, 32, 0, COMPARE_RESULT_SELECT},
    {IMOVC_U8,     0, 8,  0, COMPARE_RESULT_SELECT},
    {IMOVC_I8,     0, 8,  1, COMPARE_RESULT_SELECT},
    {IMOVC_U16,    0, 16, 0, COMPARE_RESULT_SELECT},
    {IMOVC_I16,    0, 16, 1, COMPARE_RESULT_SELECT},
    {IMOVC_U32,    0, 32, 0, COMPARE_RESULT_SELECT},
    {IMOVC_I32,    0, 32, 1, COMPARE_RESULT_SELECT},
    {IUCOMP8,      0, 8,  0, COMPARE_RESULT_PREDICATE},
    {IUCOMP16,     0, 16, 0, COMPARE_RESULT_PREDICATE},
    {IUCOMP32,     0, 32, 0, COMPARE_RESULT_PREDICATE},
    {IICOMP8,      0, 8,  1, COMPARE_RESULT_PREDICATE},
    {IICOMP16,     0, 16, 1, COMPARE_RESULT_PREDICATE},
    {IICOMP32,     0, 32, 1, COMPARE_RESULT_PREDICATE},
    {IUCOMPMASK8,  0, 8,  0, COMPARE_RESULT_MASK},
    {IUCOMPMASK16, 0, 16, 0, COMPARE_RESULT_MASK},
    {IUCOMPMASK32, 0, 32, 0, COMPARE_RESULT_MASK},
    {IICOMPMASK8,  0, 8,  1, COMPARE_RESULT_MASK},
    {IICOMPMASK16, 0, 16, 1, COMPARE_RESULT_MASK},
    {IICOMPMASK32, 0, 32, 1, COMPARE_RESULT_MASK},
};
/* clang-format on */

const uint32_t FLOAT_ONE_BITS = 0x3F800000u;
const uint32_t MASK_ALL_ONES = 0xFFFFFFFFu;

const COMPARE_KIND *FindCompareKind(uint32_t eOpcode)
{
    for (const COMPARE_KIND &sKind : g_asCompareKinds) {
        if (sKind.eOpcode == eOpcode)
            return &sKind;
    }
    return NULL;
}

/* One outcome of the comparison with value uValue at source uAt and the constant at the other. */
bool EvaluateWith(COMPILER_STATE *psState, const INST *psCompare, const COMPARE_KIND *psKind,
                  uint32_t uAt, uint32_t uValue, uint32_t uConstant)
{
    uint32_t auOperand[2];
    auOperand[uAt] = uValue;
    auOperand[1 - uAt] = uConstant;
    uint32_t eTest = GetInstTestType(psState, psCompare);
    if (!psKind->bFloat)
        return EvaluateIntegerTest(psState, eTest, psKind->uWidth, psKind->bSigned != 0,
                                   auOperand[0], auOperand[1]);
    float afOperand[2];
    for (uint32_t uArg = 0; uArg < 2; uArg++)
        afOperand[uArg] =
            ApplySourceModifierToConstant(psState, psCompare, uArg, BitsToFloat(auOperand[uArg]));
    return EvaluateFloatTest(psState, eTest, afOperand[0], afOperand[1]);
}

/* Whether the comparison of the PHI (at source uAt) with a constant is decided, and its result. */
bool DecideComparison(COMPILER_STATE *psState, const INST *psPhi, const INST *psCompare,
                      const COMPARE_KIND *psKind, uint32_t uAt, bool *pbResult)
{
    uint32_t uConstant;
    if (!IsImmediateSrc(psState, &psCompare->asArg[1 - uAt], &uConstant))
        return false;
    bool bFirst = true, bResult = false;
    for (uint32_t uArg = 0; uArg < psPhi->uArgumentCount; uArg++) {
        uint32_t uValue = 0;
        IsImmediateSrc(psState, &psPhi->asArg[uArg], &uValue);
        bool bThis = EvaluateWith(psState, psCompare, psKind, uAt, uValue, uConstant);
        if (!bFirst && bThis != bResult)
            return false;
        bResult = bThis;
        bFirst = false;
    }
    *pbResult = bResult;
    return true;
}

/* A move of the comparison's known result takes over its destination. */
INST *ReplaceByKnownResult(COMPILER_STATE *psState, INST *psCompare, const COMPARE_KIND *psKind,
                           bool bResult)
{
    INST *psMove = ReplaceDestWithMove(psState, psCompare, 0, NULL);
    switch (psKind->eResult) {
    case COMPARE_RESULT_PREDICATE:
        SetOpcode(psState, psMove,
                  psMove->asDest[0].uType == QLU_REGTYPE_PREDICATE ? IMOVPRED : IMOV);
        SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, bResult ? 1u : 0u);
        break;
    case COMPARE_RESULT_MASK:
        SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, bResult ? MASK_ALL_ONES : 0u);
        break;
    case COMPARE_RESULT_FLOAT_BOOL:
        SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, bResult ? FLOAT_ONE_BITS : 0u);
        break;
    case COMPARE_RESULT_SELECT: {
        uint32_t uChosen = bResult ? 2 : 3;
        if (HasAnySourceModifier(psState, psCompare, uChosen)) {
            SetOpcode(psState, psMove, IFMOV);
            CopySrcAndModifier(psState, psMove, 0, psCompare, uChosen);
        } else {
            CopySrc(psState, psMove, 0, psCompare, uChosen);
        }
        break;
    }
    }
    return psMove;
}

void EliminateNewMove(COMPILER_STATE *psState, INST *psMove)
{
    switch (psMove->eOpcode) {
    case IMOVPRED:
        TryEliminateMOVP(psState, psMove, NULL);
        break;
    case IFMOV:
        TryEliminateFMOV(psState, psMove, NULL);
        break;
    default:
        EliminateMove(psState, psMove, NULL);
        break;
    }
}

} // namespace

void TryFoldPHIOfConstants(COMPILER_STATE *psState, INST *psPhi)
{
    QLU_ASSERT(psState, psPhi->eOpcode == IPHI);
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psPhi, &uPredNum, &bNegate);
    QLU_ASSERT(psState, uPredNum == QLU_UNDEF);
    if (psPhi->asDest[0].uType != QLU_REGTYPE_TEMP)
        return;
    for (uint32_t uArg = 0; uArg < psPhi->uArgumentCount; uArg++) {
        if (!IsImmediateSrc(psState, &psPhi->asArg[uArg], NULL))
            return;
    }
    /* The readers that are decided, collected first: replacing them changes the chain. */
    uint32_t uCount = 0, uCapacity = 0;
    INST **apsDecided = NULL;
    bool *abResult = NULL;
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, &psPhi->asDest[0], &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType != USE_TYPE_SRC || psUse->uLocation > 1)
            continue;
        INST *psCompare = psUse->u.psInst;
        const COMPARE_KIND *psKind = FindCompareKind(psCompare->eOpcode);
        bool bResult = false;
        if (psKind == NULL || (uCount > 0 && apsDecided[uCount - 1] == psCompare) ||
            !DecideComparison(psState, psPhi, psCompare, psKind, psUse->uLocation, &bResult))
            continue;
        if (uCount == uCapacity) {
            uint32_t uNew = uCapacity * 2 + 4;
            apsDecided =
                (INST **)PoolRealloc(psState, apsDecided, uCapacity * (uint32_t)sizeof(INST *),
                                     uNew * (uint32_t)sizeof(INST *));
            abResult = (bool *)PoolRealloc(psState, abResult, uCapacity, uNew);
            uCapacity = uNew;
        }
        apsDecided[uCount] = psCompare;
        abResult[uCount++] = bResult;
    }
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        INST *psCompare = apsDecided[uIdx];
        INST *psMove = ReplaceByKnownResult(psState, psCompare, FindCompareKind(psCompare->eOpcode),
                                            abResult[uIdx]);
        RemoveAndFreeInst(psState, psCompare);
        EliminateNewMove(psState, psMove);
    }
    PoolFree(psState, (void **)&apsDecided, uCapacity * (uint32_t)sizeof(INST *));
    PoolFree(psState, (void **)&abResult, uCapacity);
    if (uCount > 0)
        ProcessUnusedDestWorkList(psState);
}
