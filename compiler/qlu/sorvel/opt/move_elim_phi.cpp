/*
 * PHIs of constants: a comparison of such a PHI with a constant that comes
 * out the same for every incoming value is replaced by its known result, and
 * the PHI goes once nothing reads it. Half packs: an F32 value packed to F16
 * and only unpacked again is read directly.
 */
#include <stdint.h>

#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/liveset.h"
#include "opt/moveelim.h"
#include "opt/pass_services.h"
#include "opt/simplifiers.h"
#include "pool.h"
#include "uniflex.h"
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
        FinishAsMove(psState, psMove, NULL);
    }
    PoolFree(psState, (void **)&apsDecided, uCapacity * (uint32_t)sizeof(INST *));
    PoolFree(psState, (void **)&abResult, uCapacity);
    if (uCount > 0)
        ProcessUnusedDestWorkList(psState);
}

/* ---- Half packs whose half is only unpacked again ---- */

namespace {

struct PCK_FOLD {
    INST *psPack;
    uint32_t uMask;      /* the bytes the pack writes */
    uint32_t uComponent; /* the unpack component that reads them */
    ARG sFloat;          /* the F32 value packed */
};

/* Whether every reader of psDest (written under psPack's predicate) reads the packed half only
 * through unpacks, or through packs that overwrite it or keep it for readers of the same kind;
 * in apply mode the unpacks of the half become moves of the F32 value. */
bool WalkPackedHalfUses(COMPILER_STATE *psState, const PCK_FOLD *psFold, const ARG *psDest,
                        bool bApply)
{
    INST *psKeeper = NULL;
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, psDest, &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_SRC || !EqualPredicates(psUse->u.psInst, psFold->psPack))
            return false;
        INST *psReader = psUse->u.psInst;
        if (psReader->eOpcode == IPCKF16F32) {
            if (psUse->uLocation != 0)
                return false;
            uint32_t uWritten = GetPCKF16F32DestMask(psState, psReader);
            if ((uWritten & psFold->uMask) == psFold->uMask)
                continue;
            if ((uWritten & psFold->uMask) != 0 || psKeeper != NULL ||
                psReader->asDest[0].uType != QLU_REGTYPE_TEMP)
                return false;
            psKeeper = psReader;
            continue;
        }
        if (psReader->eOpcode != IUNPCK ||
            psReader->u.psUnpck->eSrcFormat != UF_PCK_FORMAT_F16F16 || InstIsPrecise(psReader) ||
            psReader->uArgumentCount != 1)
            return false;
        if (bApply && psReader->u.psUnpck->uComponent == psFold->uComponent) {
            ARG sFloat = psFold->sFloat;
            SetOpcode(psState, psReader, IMOV);
            SetSrcFromArg(psState, psReader, 0, &sFloat);
        }
    }
    /* The one pack that keeps the half passes it on. */
    if (psKeeper != NULL) {
        ARG sKept = psKeeper->asDest[0];
        return WalkPackedHalfUses(psState, psFold, &sKept, bApply);
    }
    return true;
}

} // namespace

void FoldPCKF16F32Unpacks(COMPILER_STATE *psState, INST *psPack)
{
    QLU_ASSERT(psState, psPack->eOpcode == IPCKF16F32);
    if (IsNonSSAArg(psState, psPack, &psPack->asArg[1]) || InstIsPrecise(psPack) ||
        psPack->apsOldDest[0] != NULL)
        return;
    QLU_ASSERT(psState, psPack->uDestCount == 1);
    if (psPack->asDest[0].uType != QLU_REGTYPE_TEMP)
        return;
    PCK_FOLD sFold = {psPack, GetPCKF16F32DestMask(psState, psPack),
                      2 * psPack->u.psPckMask->uDestElem, psPack->asArg[1]};
    ARG sDest = psPack->asDest[0];
    if (!WalkPackedHalfUses(psState, &sFold, &sDest, false))
        return;
    WalkPackedHalfUses(psState, &sFold, &sDest, true);
    if (psPack->asArg[0].uType != QLU_REGTYPE_UNUSEDSOURCE &&
        GetLiveChansInArg(psState, psPack, 0) != 0) {
        SetOpcode(psState, psPack, IMOV);
        SetArgumentCount(psState, psPack, 1);
    } else {
        ClearDestSrcDefSet(psState, psPack, 0);
        RemoveAndFreeInst(psState, psPack);
    }
}
