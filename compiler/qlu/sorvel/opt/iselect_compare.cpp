/*
 * Comparison-result folding. A boolean producer (a conditional move of two
 * constants, a comparison mask, a float comparison to 1.0/0.0) whose value
 * is itself compared or selected on decides its users' tests: each user is
 * evaluated with the producer's true and false value, and when that fixes
 * the outcome the user becomes a copy of the producer in the form it needs
 * (a predicate, a mask, a conditional move of the two results) or a move
 * of a constant. Producers with several float users and an integer test
 * instead write one predicate that every user selects by.
 */
#include <vector>

#include "cfg/cfg_access.h"
#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/isel.h"
#include "opt/iselect.h"
#include "usedef.h"

/* The three forms of one comparison data type; IOPCODE_MAX where the type has none. */
typedef struct _COMPARISON_FAMILY {
    uint32_t ePredOpcode;
    uint32_t eMaskOpcode;
    uint32_t eSelectOpcode;
} COMPARISON_FAMILY;

#define COMPARISON_FAMILY_FLOAT 8u
#define COMPARISON_NO_OPCODE IOPCODE_MAX

static const COMPARISON_FAMILY g_asComparisonFamilies[] = {
    {.ePredOpcode = IICOMP8, .eMaskOpcode = IICOMPMASK8, .eSelectOpcode = IMOVC_I8},
    {.ePredOpcode = IUCOMP8, .eMaskOpcode = IUCOMPMASK8, .eSelectOpcode = IMOVC_U8},
    {.ePredOpcode = IICOMP16, .eMaskOpcode = IICOMPMASK16, .eSelectOpcode = IMOVC_I16},
    {.ePredOpcode = IUCOMP16, .eMaskOpcode = IUCOMPMASK16, .eSelectOpcode = IMOVC_U16},
    {.ePredOpcode = IICOMP32, .eMaskOpcode = IICOMPMASK32, .eSelectOpcode = IMOVC_I32},
    {.ePredOpcode = IUCOMP32, .eMaskOpcode = IUCOMPMASK32, .eSelectOpcode = IMOVC_U32},
    {.ePredOpcode = IICOMP64_PRED, .eMaskOpcode = IICOMP64, .eSelectOpcode = COMPARISON_NO_OPCODE},
    {.ePredOpcode = IUCOMP64_PRED, .eMaskOpcode = IUCOMP64, .eSelectOpcode = COMPARISON_NO_OPCODE},
    {.ePredOpcode = IFCOMP, .eMaskOpcode = IFCOMPBOOL, .eSelectOpcode = IMOVC},
};
static_assert(sizeof(g_asComparisonFamilies) / sizeof(g_asComparisonFamilies[0]) ==
                  COMPARISON_FAMILY_FLOAT + 1,
              "the float family is the last row");

#define FLOAT_ONE_AS_BITS 0x3F800000u

/* A boolean producer: its family and the values it gives when its test holds and fails. */
typedef struct _BOOL_PRODUCER {
    INST *psInst;
    uint32_t uFamily;
    ARG asValue[2]; /* [0] test holds, [1] test fails */
} BOOL_PRODUCER;

/* What one user makes of the producer's result. */
#define BOOL_USE_PREDICATE 0u
#define BOOL_USE_VALUE 1u
#define BOOL_USE_CHOICE 2u

typedef struct _BOOL_USE {
    INST *psUser;
    uint32_t eKind;
    bool bConstant;
    /* A predicate user: the constant, or whether it follows the inverted test. */
    bool bConstPredicate;
    bool bInverted;
    TEST_REPLACEMENT sInverted;
    /* A value or choosing user: its result when the producer's test holds and fails. */
    ARG asResult[2];
} BOOL_USE;

static ARG ConstArg(COMPILER_STATE *psState, uint32_t uValue)
{
    ARG sArg;
    MakeConstArg(psState, uValue, &sArg);
    return sArg;
}

static uint32_t StandardTrueValue(uint32_t uFamily)
{
    return uFamily == COMPARISON_FAMILY_FLOAT ? FLOAT_ONE_AS_BITS : 0xFFFFFFFFu;
}

bool IsStdBoolPair(COMPILER_STATE *psState, const ARG *psPair, uint32_t uFamily)
{
    return IsImmediateSrcOfValue(psState, &psPair[0], StandardTrueValue(uFamily)) &&
           IsZeroImmediateSrc(psState, &psPair[1]);
}

static bool DescribeProducer(COMPILER_STATE *psState, INST *psInst, BOOL_PRODUCER *psProducer)
{
    psProducer->psInst = psInst;
    for (uint32_t uFamily = 0; uFamily <= COMPARISON_FAMILY_FLOAT; uFamily++) {
        const COMPARISON_FAMILY *psFamily = &g_asComparisonFamilies[uFamily];
        psProducer->uFamily = uFamily;
        if (psInst->eOpcode == psFamily->eMaskOpcode) {
            psProducer->asValue[0] = ConstArg(psState, StandardTrueValue(uFamily));
            psProducer->asValue[1] = ConstArg(psState, 0);
            return true;
        }
        if (psInst->eOpcode == psFamily->eSelectOpcode) {
            if (!IsImmediateSrc(psState, &psInst->asArg[2], NULL) ||
                !IsImmediateSrc(psState, &psInst->asArg[3], NULL) ||
                HasAnySourceModifier(psState, psInst, 2) ||
                HasAnySourceModifier(psState, psInst, 3))
                return false;
            psProducer->asValue[0] = psInst->asArg[2];
            psProducer->asValue[1] = psInst->asArg[3];
            return true;
        }
    }
    return false;
}

static bool ReadsRegister(const ARG *psArg, const ARG *psReg)
{
    return psArg->uType == psReg->uType && psArg->uNumber == psReg->uNumber;
}

static bool IsFloatUser(uint32_t eOpcode)
{
    return eOpcode == IFCOMP || eOpcode == IMOVC || eOpcode == IFCOMPBOOL;
}

static bool IsPredicated(const INST *psInst)
{
    return psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY;
}

/* The user's test with the producer's value uValue in the sources that read it. */
static bool EvaluateUserTest(COMPILER_STATE *psState, INST *psUser, const ARG *psResult,
                             uint32_t uValue)
{
    uint32_t auBits[2];
    float afValue[2];
    bool bFloat = IsFloatUser(psUser->eOpcode);
    for (uint32_t uArg = 0; uArg < 2; uArg++) {
        if (ReadsRegister(&psUser->asArg[uArg], psResult)) {
            auBits[uArg] = uValue;
            if (bFloat) {
                float fValue =
                    ApplySourceModifierToConstant(psState, psUser, uArg, BitsToFloat(uValue));
                afValue[uArg] = BitsToFloat(FlushDenormalToZero(FloatToBits(fValue)));
            } else {
                QLU_ASSERT(psState, !HasAnySourceModifier(psState, psUser, uArg));
            }
        } else if (bFloat) {
            GetImmediateFloatSrcValue(psState, psUser, uArg, &afValue[uArg]);
        } else {
            IsImmediateSrc(psState, &psUser->asArg[uArg], &auBits[uArg]);
        }
    }
    uint32_t eTest = GetInstTestType(psState, psUser);
    if (bFloat)
        return EvaluateFloatTest(psState, eTest, afValue[0], afValue[1]);
    bool bSigned = psUser->eOpcode == IICOMP32 || psUser->eOpcode == IICOMPMASK32 ||
                   psUser->eOpcode == IMOVC_I32;
    return EvaluateIntegerTest(psState, eTest, 32, bSigned, auBits[0], auBits[1]);
}

/* Classifies one user of the producer's result; false when it cannot be folded. */
static bool EvaluateBoolUse(COMPILER_STATE *psState, const BOOL_PRODUCER *psProducer, INST *psUser,
                            BOOL_USE *psUse)
{
    INST *psInst = psProducer->psInst;
    const ARG *psResult = &psInst->asDest[0];
    psUse->psUser = psUser;
    switch (psUser->eOpcode) {
    case IFCOMP:
    case IUCOMP32:
    case IICOMP32:
        psUse->eKind = BOOL_USE_PREDICATE;
        break;
    case IUCOMPMASK32:
    case IICOMPMASK32:
    case IFCOMPBOOL:
        psUse->eKind = BOOL_USE_VALUE;
        break;
    case IMOVC:
    case IMOVC_I32:
    case IMOVC_U32:
        psUse->eKind = BOOL_USE_CHOICE;
        /* A chosen value is copied without its modifier, so it may have none. */
        if ((psUser->eOpcode == IMOVC && ReadsRegister(&psUser->asArg[2], psResult)) ||
            HasAnySourceModifier(psState, psUser, 2) || HasAnySourceModifier(psState, psUser, 3))
            return false;
        break;
    default:
        return false;
    }
    if (!PredicateContains(psState, psInst, psUser))
        return false;
    if (psProducer->uFamily == COMPARISON_FAMILY_FLOAT && psUse->eKind != BOOL_USE_PREDICATE &&
        !IsFloatUser(psUser->eOpcode) && IsPredicated(psUser))
        return false;
    /* The user's old value would survive only in its own instruction. */
    if (psUser->apsOldDest != NULL && psUser->apsOldDest[0] != NULL)
        return false;
    bool bReads = false;
    for (uint32_t uArg = 0; uArg < 2; uArg++) {
        if (ReadsRegister(&psUser->asArg[uArg], psResult))
            bReads = true;
        else if (!IsImmediateSrc(psState, &psUser->asArg[uArg], NULL))
            return false;
    }
    if (!bReads)
        return false;

    uint32_t auValue[2];
    IsImmediateSrc(psState, &psProducer->asValue[0], &auValue[0]);
    IsImmediateSrc(psState, &psProducer->asValue[1], &auValue[1]);
    bool abOutcome[2];
    for (uint32_t uCase = 0; uCase < 2; uCase++)
        abOutcome[uCase] = EvaluateUserTest(psState, psUser, psResult, auValue[uCase]);

    if (psUse->eKind == BOOL_USE_PREDICATE) {
        psUse->bConstant = abOutcome[0] == abOutcome[1];
        psUse->bConstPredicate = abOutcome[0];
        psUse->bInverted = !psUse->bConstant && !abOutcome[0];
        /* An inverted predicate needs a test that gives it: a negated predicate move would
         * have to take over the user's predicate readers. */
        return !psUse->bInverted || GetInvertedTest(psState, psInst, &psUse->sInverted);
    }
    for (uint32_t uCase = 0; uCase < 2; uCase++) {
        if (psUse->eKind == BOOL_USE_VALUE) {
            uint32_t uTrue = psUser->eOpcode == IFCOMPBOOL ? FLOAT_ONE_AS_BITS : 0xFFFFFFFFu;
            psUse->asResult[uCase] = ConstArg(psState, abOutcome[uCase] ? uTrue : 0);
        } else {
            const ARG *psChosen = &psUser->asArg[abOutcome[uCase] ? 2 : 3];
            psUse->asResult[uCase] =
                ReadsRegister(psChosen, psResult) ? psProducer->asValue[uCase] : *psChosen;
        }
    }
    psUse->bConstant = CompareArgs(&psUse->asResult[0], &psUse->asResult[1]) == 0;
    return true;
}

/* Whether psUse needs the family's conditional move. */
static bool NeedsSelect(COMPILER_STATE *psState, const BOOL_PRODUCER *psProducer,
                        const BOOL_USE *psUse)
{
    return psUse->eKind != BOOL_USE_PREDICATE && !psUse->bConstant &&
           !IsStdBoolPair(psState, psUse->asResult, psProducer->uFamily);
}

/* A copy of the producer made a move of the user's constant result. */
static void ShapeConstant(COMPILER_STATE *psState, INST *psCopy, const BOOL_USE *psUse)
{
    if (psUse->eKind == BOOL_USE_PREDICATE) {
        SetOpcode(psState, psCopy, IMOVPRED);
        SetSrc(psState, psCopy, 0, QLU_REGTYPE_IMMEDIATE, psUse->bConstPredicate ? 1 : 0);
    } else {
        SetOpcode(psState, psCopy, IMOV);
        SetSrcFromArg(psState, psCopy, 0, &psUse->asResult[0]);
    }
}

/* The producer's form within its family that gives the user's result. */
static void ShapeFamilyForm(COMPILER_STATE *psState, INST *psCopy, uint32_t uFamily,
                            const BOOL_USE *psUse)
{
    const COMPARISON_FAMILY *psFamily = &g_asComparisonFamilies[uFamily];
    uint32_t eTest = GetInstTestType(psState, psCopy);
    ARG asResult[2] = {psUse->asResult[0], psUse->asResult[1]};
    TEST_REPLACEMENT sInverted;
    bool bInvert = psUse->eKind == BOOL_USE_PREDICATE && psUse->bInverted;
    if (bInvert) {
        sInverted = psUse->sInverted;
    } else if (psUse->eKind != BOOL_USE_PREDICATE && !IsStdBoolPair(psState, asResult, uFamily)) {
        /* Swapped standard values are the standard values of the inverted test, when a plain
         * test gives it. */
        ARG asSwapped[2] = {asResult[1], asResult[0]};
        if (IsStdBoolPair(psState, asSwapped, uFamily) &&
            GetInvertedTest(psState, psCopy, &sInverted) && !sInverted.bSwapSources &&
            !sInverted.bNegateSources) {
            bInvert = true;
            asResult[0] = asSwapped[0];
            asResult[1] = asSwapped[1];
        }
    }
    if (psUse->eKind == BOOL_USE_PREDICATE) {
        ModifyOpcodeKeepFlag(psState, psCopy, psFamily->ePredOpcode);
    } else if (IsStdBoolPair(psState, asResult, uFamily)) {
        ModifyOpcodeKeepFlag(psState, psCopy, psFamily->eMaskOpcode);
    } else {
        QLU_ASSERT(psState, psFamily->eSelectOpcode != COMPARISON_NO_OPCODE);
        ModifyOpcodeKeepFlag(psState, psCopy, psFamily->eSelectOpcode);
        SetSrcFromArg(psState, psCopy, 2, &asResult[0]);
        SetSrcFromArg(psState, psCopy, 3, &asResult[1]);
    }
    SetInstTestType(psState, psCopy, eTest);
    if (bInvert)
        ApplyTestReplacement(psState, &sInverted, psCopy);
}

/* The width an IASR16 or IASRMLB sign-extends from without shifting: 16, 8, or 0. */
static uint32_t GetSignExtensionWidth(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IASR16 || psInst->eOpcode == IASRMLB);
    if (psInst->eOpcode == IASR16)
        return IsZeroImmediateSrc(psState, &psInst->asArg[1]) ? 16 : 0;
    return IsImmediateSrcOfValue(psState, &psInst->asArg[1], 7) &&
                   IsZeroImmediateSrc(psState, &psInst->asArg[2])
               ? 8
               : 0;
}

bool ComboSignExtCompare(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t uWidth = GetSignExtensionWidth(psState, psInst);
    if (uWidth == 0 || (psNextInst->eOpcode != IMOVC_I32 && psNextInst->eOpcode != IICOMP32) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    uint32_t uConst;
    int32_t iConstSrc = FindFirstImmediateSrc(psState, psNextInst, &uConst);
    if (psNextInst->eOpcode == IICOMP32)
        QLU_ASSERT(psState, iConstSrc < 0 || iConstSrc <= 1);
    if (iConstSrc != 0 && iConstSrc != 1)
        return false;
    uint32_t uUseSrc = 1 - (uint32_t)iConstSrc;
    if (!IsSingleUseInSrc(psState, psNextInst, uUseSrc, &psInst->asDest[0]) ||
        HasAnySourceModifier(psState, psNextInst, 0) ||
        HasAnySourceModifier(psState, psNextInst, 1))
        return false;
    /* The narrow comparison sign-extends the constant as well. */
    uint32_t uShift = 32 - uWidth;
    if ((uint32_t)((int32_t)(uConst << uShift) >> uShift) != uConst)
        return false;
    ARG sValue = psInst->asArg[0];
    CopyInst(psState, psInst, psNextInst);
    ModifyOpcodeKeepFlag(psState, psInst,
                         psNextInst->eOpcode == IICOMP32 ? (uWidth == 8 ? IICOMP8 : IICOMP16)
                                                         : (uWidth == 8 ? IMOVC_I8 : IMOVC_I16));
    SetSrcFromArg(psState, psInst, uUseSrc, &sValue);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* The arms of a select of two constants: its sources chosen when its test holds and fails. */
static bool GetConstantArms(COMPILER_STATE *psState, const INST *psInst, uint32_t *puArms)
{
    if (psInst->eOpcode == IFCOMPBOOL) {
        puArms[0] = 2;
        puArms[1] = 3;
        return true;
    }
    BOOL_PRODUCER sProducer;
    if (psInst->eOpcode == IMOVC_PRED) {
        puArms[0] = 1;
        puArms[1] = 2;
    } else if (DescribeProducer(psState, const_cast<INST *>(psInst), &sProducer) &&
               g_asComparisonFamilies[sProducer.uFamily].eSelectOpcode == psInst->eOpcode) {
        puArms[0] = 2;
        puArms[1] = 3;
    } else {
        return false;
    }
    for (uint32_t uArm = 0; uArm < 2; uArm++)
        if (!IsImmediateSrc(psState, &psInst->asArg[puArms[uArm]], NULL) ||
            HasAnySourceModifier(psState, psInst, puArms[uArm]))
            return false;
    return true;
}

bool ComboSelectConstUse(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t auArm[2];
    const INST_DESC *psDesc = &g_psInstDesc[psNextInst->eOpcode];
    if (IsPredicated(psInst) || !GetConstantArms(psState, psInst, auArm) ||
        psNextInst->uDestCount != 1 || psNextInst->asDest[0].uType != QLU_REGTYPE_TEMP ||
        (psNextInst->apsOldDest != NULL && psNextInst->apsOldDest[0] != NULL) ||
        psDesc->pfSimplify == NULL || (psDesc->uFlags & DESC_FLAGS_NO_FOLD_INTO_USER) != 0)
        return false;
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    if (iUse < 0)
        return false;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psNextInst); uArg++) {
        const ARG *psArg = &psNextInst->asArg[uArg];
        if (uArg != (uint32_t)iUse && !IsImmediateOrSpecialConstArg(psArg) &&
            psArg->uType != QLU_REGTYPE_UNUSEDSOURCE)
            return false;
    }

    if (psInst->eOpcode == IFCOMPBOOL) {
        ModifyOpcodeKeepFlag(psState, psInst, IMOVC);
        SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, FLOAT_ONE_AS_BITS);
        SetSrc(psState, psInst, 3, QLU_REGTYPE_IMMEDIATE, 0);
    }
    /* The user computed once for each arm, before the select. */
    WEAK_REF_LIST sWorkList = {};
    ARG asTemp[2];
    for (uint32_t uArm = 0; uArm < 2; uArm++) {
        INST *psCopy = DuplicateInst(psState, psNextInst);
        ClearInstPredicate(psState, psCopy);
        asTemp[uArm] = MakeNewTempArg(psState);
        SetDestFromArg(psState, psCopy, 0, &asTemp[uArm]);
        SetOldDest(psState, psCopy, 0, NULL);
        SetSrcFromArg(psState, psCopy, (uint32_t)iUse, &psInst->asArg[auArm[uArm]]);
        InsertInstBefore(psState, psInst->psBlock, psCopy, psInst);
        SetSrcFromArg(psState, psInst, auArm[uArm], &asTemp[uArm]);
        psDesc->pfSimplify(psState, psCopy, &sWorkList);
    }
    /* Nothing on the work list is simplified here: the select is on it, and freeing the
     * select would pull it from under the caller, which goes on with it. */
    INST *psQueued;
    CODEBLOCK *psQueuedBlock;
    while (WeakRefListPop(psState, &sWorkList, &psQueued, &psQueuedBlock)) {
    }
    /* A copy that folded to a move of a constant hands the constant to its arm and goes. */
    for (uint32_t uArm = 0; uArm < 2; uArm++) {
        INST *psDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, asTemp[uArm].uNumber, NULL);
        if (psDef != NULL && psDef->eOpcode == IMOV && !IsPredicated(psDef) &&
            IsImmediateOrSpecialConstArg(&psDef->asArg[0]) &&
            EqualArgs(&psInst->asArg[auArm[uArm]], &asTemp[uArm])) {
            ARG sValue = psDef->asArg[0];
            SetSrcFromArg(psState, psInst, auArm[uArm], &sValue);
            RemoveAndFreeInst(psState, psDef);
        }
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

bool IsImmediate0Or1F32(COMPILER_STATE *psState, const ARG *psArg)
{
    uint32_t uBits;
    return IsImmediateSrc(psState, psArg, &uBits) && (uBits == 0 || uBits == FLOAT_ONE_AS_BITS);
}

bool ComboSelectByFloatSign(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    /* 0.0 * y is 0.0 only for a finite y of the right sign: no fold where special values or
     * signed zeros count. */
    if (psInst->eOpcode != IMOVC || IsPredicated(psInst) ||
        InstRequiresPreciseMath(psState, psInst) || psNextInst->eOpcode != IFMUL ||
        InstRequiresPreciseMath(psState, psNextInst) ||
        !IsImmediate0Or1F32(psState, &psInst->asArg[2]) ||
        !IsImmediate0Or1F32(psState, &psInst->asArg[3]) ||
        HasAnySourceModifier(psState, psInst, 2) || HasAnySourceModifier(psState, psInst, 3))
        return false;
    uint32_t uMask = GetOnlyUserSrcMask(psState, psNextInst, &psInst->asDest[0]);
    if (uMask == 0 || (uMask & ~3u) != 0)
        return false;
    /* The reads of the choice may only be negated: the arms take no modifier. */
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psNextInst, uSrc);
        QLU_ASSERT(psState, psMod != NULL);
        if ((uMask & (1u << uSrc)) != 0 &&
            (psMod->bAbsolute || psMod->bFlr || psMod->bClamp || psMod->uComponent != 0))
            return false;
    }
    bool bOneNegated =
        GetSourceNegate(psState, psNextInst, 0) != GetSourceNegate(psState, psNextInst, 1);
    ARG sOne;
    if (uMask == 3) {
        /* c * c is c for c in {0, 1} */
        sOne.uType = QLU_REGTYPE_IMMEDIATE;
        sOne.uNumber = bOneNegated ? FLOAT_ONE_AS_BITS | 0x80000000u : FLOAT_ONE_AS_BITS;
        sOne.uArrayOffset = 0;
    } else {
        uint32_t uY = uMask == 1 ? 1 : 0;
        sOne = psNextInst->asArg[uY];
        float fY;
        if (GetImmediateFloatSrcValue(psState, psNextInst, uY, &fY)) {
            sOne.uType = QLU_REGTYPE_IMMEDIATE;
            sOne.uNumber = FloatToBits(bOneNegated ? -fY : fY);
            sOne.uArrayOffset = 0;
        } else if (bOneNegated || HasAnySourceModifier(psState, psNextInst, uY)) {
            return false;
        }
    }
    for (uint32_t uArm = 2; uArm < 4; uArm++)
        if (IsImmediateSrcOfValue(psState, &psInst->asArg[uArm], FLOAT_ONE_AS_BITS))
            SetSrcFromArg(psState, psInst, uArm, &sOne);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* A producer whose one result register its users may be decided on. */
static bool DescribeFoldableProducer(COMPILER_STATE *psState, INST *psInst,
                                     BOOL_PRODUCER *psProducer)
{
    return psInst->uDestCount == 1 && psInst->asDest[0].uType == QLU_REGTYPE_TEMP &&
           (psInst->apsOldDest == NULL || psInst->apsOldDest[0] == NULL) &&
           !IsNonSSAArg(psState, psInst, &psInst->asDest[0]) &&
           DescribeProducer(psState, psInst, psProducer);
}

bool ComboTestOfSelect(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    BOOL_PRODUCER sProducer;
    BOOL_USE sUse = {};
    if (!DescribeFoldableProducer(psState, psInst, &sProducer) ||
        GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]) < 0 ||
        !EvaluateBoolUse(psState, &sProducer, psNextInst, &sUse))
        return false;
    if (sUse.bConstant)
        ShapeConstant(psState, psInst, &sUse);
    else if (NeedsSelect(psState, &sProducer, &sUse) &&
             g_asComparisonFamilies[sProducer.uFamily].eSelectOpcode == COMPARISON_NO_OPCODE)
        return false;
    else
        ShapeFamilyForm(psState, psInst, sProducer.uFamily, &sUse);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

void FoldBooleanUses(COMPILER_STATE *psState, ISELECT_PASS_STATE *, INST *psInst)
{
    BOOL_PRODUCER sProducer;
    if (!DescribeFoldableProducer(psState, psInst, &sProducer))
        return;

    /* Every use must be a source of a user that can be decided. */
    std::vector<BOOL_USE> asUses;
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, &psInst->asDest[0], &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psRecord = sIter.psCurrent;
        if (UseDefIsDef(psRecord))
            continue;
        if (psRecord->eType != USE_TYPE_SRC)
            return;
        INST *psUser = UseDefGetInst(psRecord);
        if (!asUses.empty() && asUses.back().psUser == psUser)
            continue;
        BOOL_USE sUse = {};
        if (!EvaluateBoolUse(psState, &sProducer, psUser, &sUse))
            return;
        if (NeedsSelect(psState, &sProducer, &sUse) &&
            g_asComparisonFamilies[sProducer.uFamily].eSelectOpcode == COMPARISON_NO_OPCODE)
            return;
        /* A copy of the producer reads its sources where the user is. */
        if (IsSourceWrittenBeforeUser(psState, psInst, psUser))
            return;
        asUses.push_back(sUse);
    }
    if (asUses.empty())
        return;

    /* Constants first. */
    std::vector<const BOOL_USE *> apsRemaining;
    uint32_t uFloatUsers = 0;
    for (const BOOL_USE &sUse : asUses) {
        if (sUse.bConstant) {
            INST *psCopy = DuplicateInst(psState, psInst);
            ShapeConstant(psState, psCopy, &sUse);
            CombineInstructions(psState, psCopy, sUse.psUser);
            continue;
        }
        apsRemaining.push_back(&sUse);
        if (IsFloatUser(sUse.psUser->eOpcode))
            uFloatUsers++;
    }

    if (uFloatUsers < 2 || sProducer.uFamily == COMPARISON_FAMILY_FLOAT) {
        for (const BOOL_USE *psUse : apsRemaining) {
            INST *psCopy = DuplicateInst(psState, psInst);
            ShapeFamilyForm(psState, psCopy, sProducer.uFamily, psUse);
            CombineInstructions(psState, psCopy, psUse->psUser);
        }
        return;
    }

    /* Several float users of an integer test: the test writes one predicate they select by. */
    for (const BOOL_USE *psUse : apsRemaining) {
        if (psUse->eKind == BOOL_USE_PREDICATE || IsPredicated(psUse->psUser) ||
            psUse->psUser->psBlock != psInst->psBlock)
            return;
    }
    ARG sPredicate = MakeNewPredicateArg(psState);
    ModifyOpcodeKeepFlag(psState, psInst, g_asComparisonFamilies[sProducer.uFamily].ePredOpcode);
    SetDestFromArg(psState, psInst, 0, &sPredicate);
    for (const BOOL_USE *psUse : apsRemaining) {
        INST *psUser = psUse->psUser;
        SetOpcode(psState, psUser, IMOVC_PRED);
        SetSrcFromArg(psState, psUser, 0, &sPredicate);
        SetSrcFromArg(psState, psUser, 1, &psUse->asResult[0]);
        SetSrcFromArg(psState, psUser, 2, &psUse->asResult[1]);
    }
}
