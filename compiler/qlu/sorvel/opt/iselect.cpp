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
#include "instsupport.h"
#include "ir/insttab.h"

void MoveInstBefore(COMPILER_STATE *psState, INST *psInst, INST *psWhere)
{
    if (psInst->psBlock != NULL)
        RemoveInstFromBlock(psState, psInst->psBlock, psInst);
    InsertInstBefore(psState, psWhere->psBlock, psInst, psWhere);
}

void CombineInstructions(COMPILER_STATE *psState, INST *psFirstInst, INST *psSecondInst)
{
    if (psFirstInst->uDestCount < psSecondInst->uDestCount)
        SetDestCount(psState, psFirstInst, psSecondInst->uDestCount);
    for (uint32_t uDest = 0; uDest < psSecondInst->uDestCount; uDest++)
        SetDestFromInstDest(psState, psFirstInst, uDest, psSecondInst, uDest);
    QLU_ASSERT(psState, PredicateContains(psState, psFirstInst, psSecondInst));
    CopyInstPredicate(psState, psFirstInst, psSecondInst);
    MoveInstBefore(psState, psFirstInst, psSecondInst);
    psFirstInst->sSrcPosition = psSecondInst->sSrcPosition;
    RemoveAndFreeInst(psState, psSecondInst);
}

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

static void ClearMarkOfBlock(COMPILER_STATE *, CODEBLOCK *psBlock, void *)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
        SetBit(psInst->auFlag, INST_SECONDARY_RESULT, false);
}

void ClearConstCalcMarksInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    ClearMarkOfBlock(psState, psBlock, NULL);
}

static bool IsNarrowIntArith(uint32_t eOpcode)
{
    return (eOpcode >= IUADD8 && eOpcode <= IUMAD8) || (eOpcode >= IIADD8 && eOpcode <= IIMAD8) ||
           (eOpcode >= IUADD16 && eOpcode <= IUMAD16) || (eOpcode >= IIADD16 && eOpcode <= IIMAD16);
}

bool TryCombineInstPair(COMPILER_STATE *psState, ISELECT_PASS_STATE *, INST *psInst,
                        INST *psNextInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    if (IsNarrowIntArith(eOpcode))
        return ComboAffineInsts(psState, psInst, psNextInst);
    switch (eOpcode) {
    case IUADD32:
    case IIADD32:
    case IUMAD32:
    case IIMAD32:
        return ComboAffineInsts(psState, psInst, psNextInst);
    case IUMUL32:
    case IIMUL32:
        return ComboShlAddToMad(psState, psInst, psNextInst) ||
               ComboMulAndMask(psState, psInst, psNextInst) ||
               ComboAffineInsts(psState, psInst, psNextInst);
    case ISHL:
        return ComboShlAddToMad(psState, psInst, psNextInst);
    default:
        /* The floating-point, comparison, bit-mask and small patterns are not part of this
         * build: no combination. */
        return false;
    }
}
