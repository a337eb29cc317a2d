/*
 * Instruction combining: a producer and its single user are offered to the
 * patterns of the producer's opcode, and a pattern that fuses them ends with
 * CombineInstructions, which leaves the first instruction where the second
 * was, writing what the second wrote. The pattern families not part of this
 * build answer "no combination".
 */
#include "opt/iselect.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"

// The target block is always psWhere's, so the move may cross from one block to another; psWhere
// itself must already stand in a block.
void MoveInstBefore(COMPILER_STATE *psState, INST *psInst, INST *psWhere)
{
    // A newly built instruction belongs to no block yet, so there is no list to take it out of and
    // it is only inserted.
    if (psInst->psBlock != NULL)
        RemoveInstFromBlock(psState, psInst->psBlock, psInst);
    InsertInstBefore(psState, psWhere->psBlock, psInst, psWhere);
}

// The pattern must have rewritten psFirstInst's opcode and sources beforehand, since only
// destinations, predicate, place and source position are handled here. psSecondInst is freed at
// the end, so a caller may not touch it afterwards.
void CombineInstructions(COMPILER_STATE *psState, INST *psFirstInst, INST *psSecondInst)
{
    // The count only grows. With one destination on the first and two on the second it becomes
    // two, and both are then overwritten; if the first has more than the second, its surplus
    // destinations stay as they were.
    if (psFirstInst->uDestCount < psSecondInst->uDestCount)
        SetDestCount(psState, psFirstInst, psSecondInst->uDestCount);
    for (uint32_t uDest = 0; uDest < psSecondInst->uDestCount; uDest++)
        SetDestFromInstDest(psState, psFirstInst, uDest, psSecondInst, uDest);
    // This has to run before the copy below, which overwrites the predicate of psFirstInst that is
    // being checked.
    QLU_ASSERT(psState, PredicateContains(psState, psFirstInst, psSecondInst));
    CopyInstPredicate(psState, psFirstInst, psSecondInst);
    // psSecondInst serves as the anchor for the insertion, so it must still be in its block here.
    MoveInstBefore(psState, psFirstInst, psSecondInst);
    psFirstInst->sSrcPosition = psSecondInst->sSrcPosition;
    // Freeing comes last because every step above reads psSecondInst.
    RemoveAndFreeInst(psState, psSecondInst);
}

// QLU_UNDEF is not a usable width, so a caller has to test for it before shifting by the result or
// building a mask from it.
uint32_t GetUNPCKElemBitWidth(COMPILER_STATE *psState, const INST *psUnpackInst)
{
    switch (GetUNPCKSrcFormat(psState, psUnpackInst)) {
    case 0:
    case 1:
        return 8;
    case 2:
    case 3:
    case 9:
        return 16;
    default:
        return QLU_UNDEF;
    }
}

// The mark is the INST_SECONDARY_RESULT flag; the other flags of each instruction keep their
// values. An empty block leaves the loop at once.
static void ClearMarkOfBlock(COMPILER_STATE *, CODEBLOCK *psBlock, void *)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
        SetBit(psInst->auFlag, INST_SECONDARY_RESULT, false);
}

void ClearConstCalcMarksInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    ClearMarkOfBlock(psState, psBlock, NULL);
}

// The four range tests rely on the order of the opcode enumeration: whatever lies between the add
// and the multiply-add of one width and signedness counts as narrow arithmetic, both ends
// included. An opcode inserted into one of these ranges would be sent to the narrow patterns too.
static bool IsNarrowIntArith(uint32_t eOpcode)
{
    return (eOpcode >= IUADD8 && eOpcode <= IUMAD8) || (eOpcode >= IIADD8 && eOpcode <= IIMAD8) ||
           (eOpcode >= IUADD16 && eOpcode <= IUMAD16) || (eOpcode >= IIADD16 && eOpcode <= IIMAD16);
}

// Within each case the patterns run from left to right and the first success ends the call. That
// stop is essential: a successful fusion may have freed psNextInst through CombineInstructions, so
// no further pattern may look at the pair. The order of the patterns therefore also decides which
// one wins when several would match.
bool TryCombineInstPair(COMPILER_STATE *psState, ISELECT_PASS_STATE *psPassState, INST *psInst,
                        INST *psNextInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    // One precise instruction of the two is enough to block the add, multiply and multiply-add
    // cases below, as regrouping or fusing float operations can change how the result is rounded.
    // The other cases do not consult this flag here.
    bool bEitherPrecise = InstIsPrecise(psInst) || InstIsPrecise(psNextInst);
    // These opcodes always return from here, so a case added for one of them in the switch below
    // would never be reached.
    if (IsNarrowIntArith(eOpcode))
        return CombineNarrowMultiplyAdd(psState, psInst, psNextInst) ||
               ComboAffineInsts(psState, psInst, psNextInst) ||
               ComboPackMask(psState, psInst, psNextInst);
    switch (eOpcode) {
    case IFMOV:
        return CombineFloorSubtract(psState, psInst, psNextInst);
    case IFADD:
        return !bEitherPrecise && (ComboFAddCancel(psState, psInst, psNextInst) ||
                                   ComboFAddMulToMad(psState, psInst, psNextInst) ||
                                   ComboReassociateConst(psState, psInst, psNextInst));
    case IFCOMP:
    case IUCOMP8:
    case IUCOMP16:
    case IUCOMP32:
    case IICOMP8:
    case IICOMP16:
    case IICOMP32:
        return CombineCompareSelect(psState, psInst, psNextInst);
    case IFMUL:
        // This is the one pattern that is handed the pass state.
        return !bEitherPrecise && (ComboFMulAddToMad(psState, psPassState, psInst, psNextInst) ||
                                   ComboReassociateConst(psState, psInst, psNextInst) ||
                                   ComboFMulNegMove(psState, psInst, psNextInst) ||
                                   ComboMadOperands(psState, psInst, psNextInst) ||
                                   ComboFMulPack(psState, psInst, psNextInst));
    case IFMAD:
        return !bEitherPrecise && (CombineNegatedMad(psState, psInst, psNextInst) ||
                                   ComboFMadAdd(psState, psInst, psNextInst) ||
                                   ComboFAddCancel(psState, psInst, psNextInst) ||
                                   ComboMadOperands(psState, psInst, psNextInst) ||
                                   ComboFMadConstProduct(psState, psInst, psNextInst));
    case IFRSQ:
    case IFSQRT:
        return CombineReciprocalOfRoot(psState, psInst, psNextInst);
    case IFMIN:
    case IFMAX:
        // Dropping a clamp that the pack makes anyway is tried first; otherwise a pair such as
        // max(x, 0.0) followed by min(..., 1.0) may become a single IFSAT01.
        return CombineClampIntoPack(psState, psInst, psNextInst) ||
               CombineClampPairToSaturate(psState, psInst, psNextInst);
    case IFSAT01:
        return CombineSaturateIntoPack(psState, psInst, psNextInst);
    case IFROUND:
        return CombineRoundIntoPack(psState, psInst, psNextInst);
    case ILD:
        return CombineStoreOfLoadedValue(psState, psInst, psNextInst);
    case IUADD32:
    case IIADD32:
    case IUMAD32:
    case IIMAD32:
        return ComboAffineInsts(psState, psInst, psNextInst);
    case IUMUL32:
    case IIMUL32:
        return ComboShlAddToMad(psState, psInst, psNextInst) ||
               CombineMultiplyShiftRight(psState, psInst, psNextInst) ||
               ComboMulAndMask(psState, psInst, psNextInst) ||
               ComboAffineInsts(psState, psInst, psNextInst);
    case IUADD6432:
    case ISADD6432:
        return CombineChainedWideAdd(psState, psInst, psNextInst);
    case ISHL:
        // Two of these patterns find the same mask in different spellings: for x = 5, both (1 <<
        // 5) - 1 and (0xFFFFFFFF << 5) ^ 0xFFFFFFFF give 31, five ones from bit 0.
        return CombineShiftIntoMultiplier(psState, psInst, psNextInst) ||
               ComboShlAddToMad(psState, psInst, psNextInst) ||
               CombineOneShiftedMinusOne(psState, psInst, psNextInst) ||
               ComboOnesShiftXor(psState, psInst, psNextInst) ||
               ComboShlAsr(psState, psInst, psNextInst) ||
               ComboShiftShift(psState, psInst, psNextInst);
    case ISHR:
        return ComboShiftShift(psState, psInst, psNextInst);
    case IASR:
        return CombineSignExtendIntoUnpack(psState, psInst, psNextInst) ||
               ComboShiftShift(psState, psInst, psNextInst);
    case IASR16:
    case IASRMLB:
        // Unlike plain IASR, these two can be sign extensions whose comparison narrows. The
        // constant must survive the extension: 100 fits in a signed byte, while 300 keeps only its
        // low byte, 44, and would compare differently.
        return CombineSignExtendIntoUnpack(psState, psInst, psNextInst) ||
               ComboShiftShift(psState, psInst, psNextInst) ||
               ComboSignExtCompare(psState, psInst, psNextInst);
    case IOPCODE_140:
        return CombineShiftedMask(psState, psInst, psNextInst);
    case IELEMMOV:
        return ComboElemMovUnpack(psState, psInst, psNextInst);
    case IPCKF16F32:
        return ComboPackMask(psState, psInst, psNextInst) ||
               ComboPackShift(psState, psInst, psNextInst) ||
               ComboMaskChains(psState, psInst, psNextInst) ||
               ComboElemMovUnpack(psState, psInst, psNextInst);
    case IAND:
        return CombineMaskIntoUnpack(psState, psInst, psNextInst) ||
               CombineMaskIntoElemMove(psState, psInst, psNextInst) ||
               ComboBitwiseImmediates(psState, psInst, psNextInst) ||
               ComboAndShr(psState, psInst, psNextInst) ||
               ComboAndOrAnd(psState, psInst, psNextInst);
    case IOR:
    case IXOR:
        return ComboBitwiseImmediates(psState, psInst, psNextInst);
    case IMOVC:
    case IMOVC_I8:
    case IMOVC_U8:
    case IMOVC_I16:
    case IMOVC_U16:
    case IMOVC_I32:
    case IMOVC_U32:
        return ComboTestOfSelect(psState, psInst, psNextInst) ||
               ComboSelectConstUse(psState, psInst, psNextInst) ||
               ComboSelectByFloatSign(psState, psInst, psNextInst);
    case IFCOMPBOOL:
        return ComboTestOfSelect(psState, psInst, psNextInst) ||
               ComboSelectConstUse(psState, psInst, psNextInst);
    case IMOVC_PRED:
        return CombineKnownTestSelect(psState, psInst, psNextInst) ||
               ComboSelectConstUse(psState, psInst, psNextInst);
    case IUCOMPMASK8:
    case IICOMPMASK8:
    case IUCOMPMASK16:
    case IICOMPMASK16:
    case IUCOMPMASK32:
    case IICOMPMASK32:
    case IUCOMP64:
    case IICOMP64:
        return ComboTestOfSelect(psState, psInst, psNextInst);
    default:
        /* The iteration's saturation is not part of this build: no combination. */
        return false;
    }
}

// Only reads psInst; ApplyTestReplacement makes the change. The fields of psReplacement may
// already be written when the answer is false, so they count only after true.
bool GetInvertedTest(COMPILER_STATE *psState, const INST *psInst, TEST_REPLACEMENT *psReplacement)
{
    uint32_t eType = g_psInstDesc[psInst->eOpcode].eType;
    if (eType != QLU_INST_TYPE_INTCOMPARE && eType != QLU_INST_TYPE_FLTCOMPARE)
        return false;
    uint32_t eTest = GetInstTestType(psState, psInst);
    psReplacement->eTestType = InvertTestType(psState, eTest);
    psReplacement->bSwapSources = false;
    psReplacement->bNegateSources = false;
    // The plain inverse is exact for integers, which are totally ordered, and for equality even
    // with a NaN: NaN == x is false and NaN != x is true. Ordered float tests differ, since NaN >
    // 1.0 and NaN <= 1.0 are both false.
    if (eType == QLU_INST_TYPE_INTCOMPARE || !InstRequiresPreciseMath(psState, psInst) ||
        eTest == TEST_TYPE_EQ || eTest == TEST_TYPE_NEQ)
        return true;
    /* With NaNs kept, "not (a > b)" is no ordered comparison: against a constant that is no
     * NaN, the maximum and minimum tests give it. */
    float fValue;
    // A value unequal to itself is a NaN. Only source 1 is examined, so a constant in source 0
    // does not help.
    if (!GetImmediateFloatSrcValue(psState, psInst, 1, &fValue) || fValue != fValue)
        return false;
    switch (eTest) {
    case TEST_TYPE_GT:
        psReplacement->eTestType = TEST_TYPE_MAX;
        psReplacement->bNegateSources = true;
        return true;
    case TEST_TYPE_GE:
        psReplacement->eTestType = TEST_TYPE_MIN;
        psReplacement->bSwapSources = true;
        return true;
    case TEST_TYPE_LT:
        psReplacement->eTestType = TEST_TYPE_MAX;
        psReplacement->bSwapSources = true;
        return true;
    case TEST_TYPE_LE:
        psReplacement->eTestType = TEST_TYPE_MIN;
        psReplacement->bNegateSources = true;
        return true;
    // The maximum and minimum tests end here as well, so a precise comparison once rewritten to
    // one of them cannot be inverted again.
    default:
        return false;
    }
}

// Changes psInst in place and expects a replacement that GetInvertedTest filled for this same
// instruction in its present state. That function never asks for both the exchange and the
// negation.
void ApplyTestReplacement(COMPILER_STATE *psState, const TEST_REPLACEMENT *psReplacement,
                          INST *psInst)
{
    SetInstTestType(psState, psInst, psReplacement->eTestType);
    if (psReplacement->bSwapSources)
        SwapInstSources(psState, psInst, 0, 1);
    // Both sources are negated together because that mirrors their order: 3 > 2 corresponds to -3
    // < -2.
    if (psReplacement->bNegateSources) {
        InvertSourceNegate(psState, psInst, 0);
        InvertSourceNegate(psState, psInst, 1);
    }
}
