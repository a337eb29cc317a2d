/*
 * CFG points: positions in the program at the start of a block, where an
 * instruction reads or writes, or at the end of a block.
 */
#include "cfg/dominators.h"

/* -1, 0 or 1 for two points of one block in program order. */
static int32_t ComparePointsInBlock(COMPILER_STATE *psState, const CFG_POINT *psA,
                                    const CFG_POINT *psB)
{
    // The kinds are ordered by their enum values, so those must rise in program order: start,
    // middle, end.
    if (psA->eType != psB->eType)
        return psA->eType < psB->eType ? -1 : 1;
    // A block has a single start and a single end, so two points of the same outer kind are equal.
    if (psA->eType != CFG_POINT_TYPE_MIDDLE)
        return 0;

    const CODEBLOCK *psBlock = psA->psBlock;
    QLU_ASSERT(psState, psA->psInst->psBlock == psBlock && psB->psInst->psBlock == psBlock);
    if (psA->psInst != psB->psInst) {
        // Positions count from uBaseOrder in unsigned arithmetic. With a base of 10, position 12
        // gives 2, while position 5 wraps to a huge value and so sorts after it.
        uint64_t uBase = psBlock->sInstList.uBaseOrder;
        return (psA->psInst->sBlockListLink.uPosition - uBase) <
                       (psB->psInst->sBlockListLink.uPosition - uBase)
                   ? -1
                   : 1;
    }
    // A read and a write by one instruction are separate points, told apart by the sub-position
    // alone.
    if (psA->uSubPos != psB->uSubPos)
        return psA->uSubPos < psB->uSubPos ? -1 : 1;
    return 0;
}

static void CheckPointType(COMPILER_STATE *psState, const CFG_POINT *psPoint)
{
    QLU_ASSERT(psState, psPoint->eType == CFG_POINT_TYPE_START ||
                            psPoint->eType == CFG_POINT_TYPE_MIDDLE ||
                            psPoint->eType == CFG_POINT_TYPE_END);
}

// Finds the latest point that dominates both inputs or, with bPostDom, the earliest one that
// post-dominates both. Points in one block are compared directly; otherwise the block-level
// dominator tree decides.
void NearestCommonDominatingPoint(COMPILER_STATE *psState, CFG_POINT *psOut, const CFG_POINT *psA,
                                  const CFG_POINT *psB, bool bPostDom)
{
    CheckPointType(psState, psA);
    CheckPointType(psState, psB);

    if (psA->psBlock == psB->psBlock) {
        int32_t iOrder = ComparePointsInBlock(psState, psA, psB);
        if (bPostDom)
            *psOut = iOrder > 0 ? *psA : *psB;
        else
            *psOut = iOrder <= 0 ? *psA : *psB;
        return;
    }

    CODEBLOCK *psCommon = NearestCommonDominator(psState, psA->psBlock, psB->psBlock, bPostDom);
    // When one block dominates the other, its own point is the answer. The end of that block would
    // be wrong, since it can lie after the point and then does not dominate it.
    if (psCommon != NULL && psCommon == psA->psBlock) {
        *psOut = *psA;
    } else if (psCommon != NULL && psCommon == psB->psBlock) {
        *psOut = *psB;
    } else {
        // Without a common block, psBlock becomes NULL while eType is still set, so psBlock is
        // what tells that no point exists.
        psOut->psBlock = psCommon;
        psOut->eType = bPostDom ? CFG_POINT_TYPE_START : CFG_POINT_TYPE_END;
        psOut->psInst = NULL;
        psOut->uSubPos = 0;
    }
}

// A dominates B exactly when their nearest common dominating point is A itself. Equal points
// therefore dominate each other.
bool CFGPointDominates(COMPILER_STATE *psState, const CFG_POINT *psA, const CFG_POINT *psB)
{
    CFG_POINT sCommon;
    NearestCommonDominatingPoint(psState, &sCommon, psA, psB, false);
    if (sCommon.psBlock != psA->psBlock || sCommon.eType != psA->eType)
        return false;
    // Only middle points carry a meaningful instruction and sub-position; for a start or an end,
    // block and kind settle it.
    return psA->eType != CFG_POINT_TYPE_MIDDLE ||
           (sCommon.psInst == psA->psInst && sCommon.uSubPos == psA->uSubPos);
}

static void SetPoint(CFG_POINT *psOut, CODEBLOCK *psBlock, uint32_t eType, INST *psInst,
                     uint32_t uSubPos)
{
    psOut->psBlock = psBlock;
    psOut->eType = eType;
    psOut->psInst = psInst;
    psOut->uSubPos = uSubPos;
}

// Maps a use or a definition to the point where it takes effect, so that both can be compared by
// CFGPointDominates or used for insertion.
void GetUseCFGPoint(COMPILER_STATE *psState, const USEDEF *psUseDef, CFG_POINT *psOut)
{
    switch (psUseDef->eType) {
    case USE_TYPE_SRC:
    case USE_TYPE_OLDDEST:
    case USE_TYPE_PREDICATE: {
        INST *psInst = psUseDef->u.psInst;
        if (psInst->eOpcode == IPHI) {
            /* A PHI reads each argument at the end of its predecessor. */
            CODEBLOCK *psBlock = psInst->psBlock;
            QLU_ASSERT(psState, psUseDef->eType == USE_TYPE_SRC);
            // For a PHI, uLocation is both the argument number and the predecessor index: argument
            // 1 is read at the end of asPreds[1].
            QLU_ASSERT(psState, psBlock != NULL && psUseDef->uLocation < psBlock->uNumPreds);
            SetPoint(psOut, psBlock->asPreds[psUseDef->uLocation].psDest, CFG_POINT_TYPE_END, NULL, 0);
        } else {
            // Predicates and old destinations are read together with the sources, before the
            // instruction writes its results.
            SetPoint(psOut, psInst->psBlock, CFG_POINT_TYPE_MIDDLE, psInst, CFG_POINT_SUBPOS_SOURCES);
        }
        break;
    }
    case USE_TYPE_FIXEDREG:
        QLU_ASSERT(psState, psState->psMainLastFragment != NULL);
        // Fixed registers used as outputs are read once the whole main program is done, hence the
        // end of its last fragment's exit.
        SetPoint(psOut, psState->psMainLastFragment->sCfg.psExit, CFG_POINT_TYPE_END, NULL, 0);
        break;
    case USE_TYPE_SWITCH:
    case USE_TYPE_COND:
        // Branch conditions and switch selectors belong to the block, not to an instruction, and
        // are read after its last one.
        SetPoint(psOut, psUseDef->u.psBlock, CFG_POINT_TYPE_END, NULL, 0);
        break;
    case DEF_TYPE_INST:
        SetPoint(psOut, psUseDef->u.psInst->psBlock, CFG_POINT_TYPE_MIDDLE, psUseDef->u.psInst,
                 CFG_POINT_SUBPOS_RESULTS);
        break;
    case DEF_TYPE_FIXEDREG:
        QLU_ASSERT(psState, psState->psMainLastFragment != NULL);
        // A fixed register holds its value before the first instruction runs.
        SetPoint(psOut, psState->psMainLastFragment->sCfg.psEntry, CFG_POINT_TYPE_START, NULL, 0);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Unexpected use or definition kind");
    }
}

/* Inserts at a point: at a middle point before the instruction, or after
 * it with bAfter. */
static void InsertInstNearCFGPoint(COMPILER_STATE *psState, const CFG_POINT *psPoint, INST *psInst,
                                   bool bAfter)
{
    switch (psPoint->eType) {
    case CFG_POINT_TYPE_START:
        // Each insertion at a start goes in front of the earlier ones, so several instructions
        // inserted there one by one end up in reverse order.
        PrependInst(psState, psPoint->psBlock, psInst);
        break;
    case CFG_POINT_TYPE_MIDDLE:
        if (bAfter)
            InsertInstAfter(psState, psPoint->psBlock, psInst, psPoint->psInst);
        else
            InsertInstBefore(psState, psPoint->psBlock, psInst, psPoint->psInst);
        break;
    case CFG_POINT_TYPE_END:
        AppendInst(psState, psPoint->psBlock, psInst);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Unexpected CFG point kind");
    }
}

// The sub-position is ignored: even a point at the results of an instruction inserts before it.
// InsertInstAfterCFGPoint is the variant for code that needs those results.
void InsertInstAtCFGPoint(COMPILER_STATE *psState, const CFG_POINT *psPoint, INST *psInst)
{
    InsertInstNearCFGPoint(psState, psPoint, psInst, false);
}

void InsertInstAfterCFGPoint(COMPILER_STATE *psState, const CFG_POINT *psPoint, INST *psInst)
{
    InsertInstNearCFGPoint(psState, psPoint, psInst, true);
}

// Expresses a point as a block and the instruction to insert before. NULL stands for the end of
// the block, which is also what the start of an empty block yields.
void GetCFGPointBlockAndInst(COMPILER_STATE *psState, const CFG_POINT *psPoint,
                             CODEBLOCK **ppsBlock, INST **ppsInst)
{
    *ppsBlock = psPoint->psBlock;
    switch (psPoint->eType) {
    case CFG_POINT_TYPE_START:
        *ppsInst = GetFirstInst(psPoint->psBlock);
        break;
    case CFG_POINT_TYPE_MIDDLE:
        *ppsInst = psPoint->psInst;
        break;
    case CFG_POINT_TYPE_END:
        *ppsInst = NULL;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Unexpected CFG point kind");
    }
}
