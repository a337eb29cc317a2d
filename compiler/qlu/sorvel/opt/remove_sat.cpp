/*
 * Saturation removal. A clamp to 0.0..1.0 is an IFMAX with 0.0 and an IFMIN
 * with 1.0. The pass proves for every temporary whether it is known to be
 * non-negative and whether it is known to be at most 1.0, propagating the
 * facts forward through a first-in first-out list until nothing changes,
 * and uses them to turn clamps that cannot change their operand into moves
 * and to decide float comparisons of non-negative values with zero.
 */
#include "opt/remove_sat.h"

#include <vector>

#include "check.h"
#include "compiler_state.h"
#include "data/smallcontainers.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/floathw.h"
#include "opt/simplifiers.h"
#include "usedef.h"

// Each temporary carries a set of fact bits that only ever grows, so the propagation must end.
// RemoveRedundantSaturation first visits the definitions of the temporaries, then drains
// sPropagate, visiting again the instructions that read a result whose facts grew.
// RemoveSatVisitInst derives facts by opcode and rewrites clamps and comparisons on the spot,
// while RemoveSatSetFacts stores the facts and queues the instruction. Clamps turned into moves
// wait in apsMoves until the list is empty.
#define FACT_NON_NEGATIVE 1u
#define FACT_AT_MOST_ONE 2u
#define PCK_FORMAT_U8888 0u
#define PCK_FORMAT_U1616 2u

typedef struct _REMOVE_SAT_STATE {
    /* Per temporary: the FACT_ bits known of its value. */
    std::vector<uint8_t> auFacts;
    INST_WORK_LIST sPropagate;
    std::vector<INST *> apsMoves;
} REMOVE_SAT_STATE;

static bool IsUnpredicated(const INST *psInst)
{
    return psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY;
}

static uint32_t RemoveSatGetFacts(const REMOVE_SAT_STATE *psSat, const ARG *psArg)
{
    // A result of 0 means that nothing is known, not that the value is negative or above 1.0.
    if (psArg->uType != QLU_REGTYPE_TEMP || psArg->uNumber >= psSat->auFacts.size())
        return 0;
    return psSat->auFacts[psArg->uNumber];
}

/* The facts of a source that carries no modifier; nothing is known of one that does. */
static uint32_t GetPlainSrcFacts(COMPILER_STATE *psState, const REMOVE_SAT_STATE *psSat,
                                 const INST *psInst, uint32_t uSrc)
{
    if (HasAnySourceModifier(psState, psInst, uSrc))
        return 0;
    return RemoveSatGetFacts(psSat, &psInst->asArg[uSrc]);
}

static void RemoveSatSetFacts(COMPILER_STATE *psState, REMOVE_SAT_STATE *psSat, INST *psInst,
                              uint32_t uFacts)
{
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    const ARG *psDest = &psInst->asDest[0];
    // A predicated write may not happen and leave another value in the destination, so it proves
    // nothing about the temporary.
    if (psDest->uType != QLU_REGTYPE_TEMP || !IsUnpredicated(psInst))
        return;
    // The table grows before uKnown is bound, since resize can move the storage and leave the
    // reference dangling.
    if (psDest->uNumber >= psSat->auFacts.size())
        psSat->auFacts.resize(psDest->uNumber + 1, 0);
    uint8_t &uKnown = psSat->auFacts[psDest->uNumber];
    // Each temporary gets past this test at most twice, once per fact, which bounds the work even
    // around loops.
    if ((uKnown | uFacts) == uKnown)
        return;
    uKnown |= (uint8_t)uFacts;
    if (!GetBit(psInst->auFlag, INST_LOCAL0))
        AppendToInstWorkList(psState, &psSat->sPropagate, psInst);
}

/* The index of the source that is the float constant fValue, or -1. */
static int32_t FindFloatConstSrc(COMPILER_STATE *psState, const INST *psInst, float fValue)
{
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        float fSrc = 0.0f;
        if (GetImmediateFloatSrcValue(psState, psInst, uSrc, &fSrc) && fSrc == fValue)
            return (int32_t)uSrc;
    }
    return -1;
}

static void MakeClampAMove(COMPILER_STATE *psState, REMOVE_SAT_STATE *psSat, INST *psInst,
                           uint32_t uKeep)
{
    // The kept operand must reach slot 0, modifiers included, before the argument count drops to 1
    // and slot 1 is lost.
    if (uKeep != 0)
        CopySrcAndModifier(psState, psInst, 0, psInst, uKeep);
    SetOpcode(psState, psInst, IFMOV);
    SetArgumentCount(psState, psInst, 1);
    psSat->apsMoves.push_back(psInst);
}

static void VisitComparison(COMPILER_STATE *psState, REMOVE_SAT_STATE *psSat, INST *psInst)
{
    uint32_t eTest = GetInstTestType(psState, psInst);
    // Knowing that x is non-negative does not settle whether it equals zero, so equality tests
    // stay.
    if (psInst->uDestCount != 1 || eTest == TEST_TYPE_EQ || eTest == TEST_TYPE_NEQ)
        return;
    int32_t iZero = FindFloatConstSrc(psState, psInst, 0.0f);
    if (iZero < 0)
        return;
    uint32_t uX = 1 - (uint32_t)iZero;
    if (GetSourceNegate(psState, psInst, uX) ||
        (RemoveSatGetFacts(psSat, &psInst->asArg[uX]) & FACT_NON_NEGATIVE) == 0)
        return;
    int32_t iResult = -1;
    // With x non-negative, 0 <= x and x >= 0 hold, while 0 > x and x < 0 fail. The tests 0 < x and
    // x <= 0 still depend on x being zero, so iResult stays -1 and the comparison is kept.
    if ((iZero == 0 && eTest == TEST_TYPE_LE) || (iZero == 1 && eTest == TEST_TYPE_GE))
        iResult = 1;
    else if ((iZero == 0 && eTest == TEST_TYPE_GT) || (iZero == 1 && eTest == TEST_TYPE_LT))
        iResult = 0;
    if (iResult < 0)
        return;
    SetOpcode(psState, psInst, IMOVPRED);
    SetArgumentCount(psState, psInst, 1);
    SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, (uint32_t)iResult);
}

static uint32_t GetReciprocalFacts(COMPILER_STATE *psState, REMOVE_SAT_STATE *psSat, INST *psInst)
{
    if (GetAF32Params(psState, psInst)->auFormat[1] != FLOAT_FMT_F32 ||
        HasAnySourceModifier(psState, psInst, 0))
        return 0;
    // The facts come from the operand of the IFRSQ, not from its result: for x = 0.25 the IFRSQ
    // gives 2.0, which is above 1.0, but its reciprocal is 0.5.
    INST *psRsq = GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[0], NULL);
    if (psRsq == NULL || psRsq->eOpcode != IFRSQ ||
        GetAF32Params(psState, psRsq)->auFormat[1] != FLOAT_FMT_F32)
        return 0;
    uint32_t uBoth = FACT_NON_NEGATIVE | FACT_AT_MOST_ONE;
    /* 1 / rsq(x) is sqrt(x), within 0..1 when x is. */
    return GetPlainSrcFacts(psState, psSat, psRsq, 0) == uBoth ? uBoth : 0;
}

static void RemoveSatVisitInst(COMPILER_STATE *psState, REMOVE_SAT_STATE *psSat, INST *psInst)
{
    switch (psInst->eOpcode) {
    case IFCOMP:
        VisitComparison(psState, psSat, psInst);
        return;
    case IFMUL: {
        uint32_t uA = GetPlainSrcFacts(psState, psSat, psInst, 0);
        uint32_t uB = GetPlainSrcFacts(psState, psSat, psInst, 1);
        uint32_t uFacts = 0;
        if ((uA & uB & FACT_NON_NEGATIVE) != 0) {
            uFacts |= FACT_NON_NEGATIVE;
            /* Only a product of non-negative factors at most 1.0 stays at most 1.0:
             * (-2) * (-2) is 4. */
            if ((uA & uB & FACT_AT_MOST_ONE) != 0)
                uFacts |= FACT_AT_MOST_ONE;
        }
        RemoveSatSetFacts(psState, psSat, psInst, uFacts);
        return;
    }
    case IFRCP:
        RemoveSatSetFacts(psState, psSat, psInst, GetReciprocalFacts(psState, psSat, psInst));
        return;
    case IFMAX:
    case IFMIN: {
        bool bMax = psInst->eOpcode == IFMAX;
        int32_t iConst = FindFloatConstSrc(psState, psInst, bMax ? 0.0f : 1.0f);
        if (iConst < 0)
            return;
        uint32_t uV = 1 - (uint32_t)iConst;
        uint32_t uVFacts = GetPlainSrcFacts(psState, psSat, psInst, uV);
        uint32_t uClamp = bMax ? FACT_NON_NEGATIVE : FACT_AT_MOST_ONE;
        // The result keeps what was known of the operand and gains the bound of the clamp. For an
        // unknown x, max(x, 0.0) is only non-negative, and min of that with 1.0 then has both
        // facts.
        RemoveSatSetFacts(psState, psSat, psInst, uVFacts | uClamp);
        // The test uses the operand's facts, because those of the result include the clamp's bound
        // in any case. The facts have to be stored in this visit, as later visits ignore an IFMOV.
        if (IsUnpredicated(psInst) && (uVFacts & uClamp) != 0)
            MakeClampAMove(psState, psSat, psInst, uV);
        return;
    }
    case IUNPCK: {
        uint32_t eFormat = GetUNPCKSrcFormat(psState, psInst);
        // An unscaled 8-bit value such as 200 is above 1.0, so the format alone proves nothing
        // here.
        bool bNormalised = GetUNPCKScale(psState, psInst) &&
                           (eFormat == PCK_FORMAT_U8888 || eFormat == PCK_FORMAT_U1616);
        RemoveSatSetFacts(psState, psSat, psInst,
                          bNormalised ? FACT_NON_NEGATIVE | FACT_AT_MOST_ONE : 0);
        return;
    }
    default:
        return;
    }
}

void RemoveRedundantSaturation(COMPILER_STATE *psState)
{
    REMOVE_SAT_STATE sSat = {};
    sSat.auFacts.assign(psState->uNumRegisters, 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    // This pass starts from temporaries only. A comparison that writes another register type is
    // reached below, through the uses of its operand once that gains a fact.
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
        INST *psDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, uTemp, NULL);
        if (psDef != NULL)
            RemoveSatVisitInst(psState, &sSat, psDef);
    }
    while (sSat.sPropagate.psHead != NULL) {
        INST *psInst = PopFromInstWorkList(psState, &sSat.sPropagate);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            if (psDest->uType != QLU_REGTYPE_TEMP)
                continue;
            USEDEF_CHAIN *psChain = UseDefGetChain(psState, psDest->uType, psDest->uNumber);
            // The users are gathered first because a visit can rewrite their sources and so change
            // the chain during the walk. An instruction that reads the temporary twice is listed
            // twice.
            std::vector<INST *> apsUsers;
            for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
                 psUse = UseDefChainNext(psUse))
                if (psUse->eType == USE_TYPE_SRC)
                    apsUsers.push_back(psUse->u.psInst);
            for (INST *psUser : apsUsers)
                RemoveSatVisitInst(psState, &sSat, psUser);
        }
    }
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    // Elimination waits until here because removing a move earlier could leave sPropagate or
    // apsUsers pointing at an instruction that is gone.
    for (INST *psMove : sSat.apsMoves) {
        if (psMove->eOpcode == IFMOV)
            TryEliminateFMOV(psState, psMove, NULL);
        else
            QLU_ASSERT(psState, false);
    }
}
