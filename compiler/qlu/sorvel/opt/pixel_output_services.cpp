/*
 * Services of the pixel-output combining. Two accesses of the two registers of a pixel-output
 * pair can become one instruction at a single point only when nothing between each access and
 * that point touches the register it handles.
 */
#include "opt/pixel_output_services.h"

#include "bit_vector_tree.h"
#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "pool.h"
#include "usedef.h"

/* Whether an instruction of the start point's block lies after the start point. */
static bool IsAfterStart(COMPILER_STATE *psState, uint32_t eStartType, const INST *psStartInst,
                         const INST *psInst)
{
    // The start instruction is read only for a middle point, so callers may pass NULL with the
    // other two types. Nothing in a block comes after its end, so an end point gives an empty
    // range.
    switch (eStartType) {
    case CFG_POINT_TYPE_START:
        return true;
    case CFG_POINT_TYPE_MIDDLE:
        return InstIsBefore(psState, psStartInst, psInst);
    case CFG_POINT_TYPE_END:
        return false;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "unknown program point type");
    }
}

// Mirror of the start test: a block's start has nothing before it, its end has everything before
// it, and only a middle point consults the end instruction.
static bool IsBeforeEnd(COMPILER_STATE *psState, uint32_t eEndType, const INST *psEndInst,
                        const INST *psInst)
{
    switch (eEndType) {
    case CFG_POINT_TYPE_START:
        return false;
    case CFG_POINT_TYPE_MIDDLE:
        return InstIsBefore(psState, psInst, psEndInst);
    case CFG_POINT_TYPE_END:
        return true;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "unknown program point type");
    }
}

bool IsFixedRegAccessedBetween(COMPILER_STATE *psState, const FIXED_REG *psFixedReg,
                               uint32_t uRegIndex, CODEBLOCK *psStartBlock, uint32_t eStartType,
                               INST *psStartInst, CODEBLOCK *psEndBlock, uint32_t eEndType,
                               INST *psEndInst, bool bDefsOnly)
{
    // A missing binding or an index past its registers leaves no register to conflict with, so the
    // answer is false even when the points lie in different blocks.
    if (psFixedReg == NULL || uRegIndex >= psFixedReg->uConsecutiveRegsCount)
        return false;
    /* Nothing is known of the paths between two blocks. */
    if (psStartBlock != psEndBlock)
        return true;
    USEDEF_CHAIN *psChain =
        UseDefGetChain(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uRegIndex]);
    if (psChain == NULL || psChain->uUseDefCount == 0)
        return false;
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL;
         psRecord = UseDefChainNext(psRecord)) {
        // This filter comes before the read of u.psInst, which is used only for records of
        // instruction definitions and instruction sources.
        bool bAccess = psRecord->eType == DEF_TYPE_INST ||
                       (!bDefsOnly && psRecord->eType >= USE_TYPE_FIRSTINSTUSE &&
                        psRecord->eType <= USE_TYPE_LASTINSTUSE);
        if (!bAccess)
            continue;
        const INST *psInst = psRecord->u.psInst;
        // The chain also records accesses in other blocks, and ordering against the two points
        // only makes sense inside their common block.
        if (psInst->psBlock != psStartBlock)
            continue;
        // Both ends are exclusive: between middle points at instructions 2 and 6, an access at 4
        // counts, while those at 2 and 6 do not.
        if (IsAfterStart(psState, eStartType, psStartInst, psInst) &&
            IsBeforeEnd(psState, eEndType, psEndInst, psInst))
            return true;
    }
    return false;
}

bool IsPOutPairBlocked(COMPILER_STATE *psState, const FIXED_REG *psFixedReg, uint32_t uPairBase,
                       const POUT_INST_PAIR *psPair, CODEBLOCK *psPointBlock, uint32_t ePointType,
                       INST *psPointInst, bool bDefsOnly)
{
    /* The first instruction moves down to the point. */
    INST *psFirst = psPair->psFirstInst;
    // The range opens behind the first instruction, so its own access does not block it. A point
    // in another block blocks the pair at once.
    if (IsFixedRegAccessedBetween(psState, psFixedReg, uPairBase + psPair->uFirstRegOffset,
                                  psFirst->psBlock, CFG_POINT_TYPE_MIDDLE, psFirst, psPointBlock,
                                  ePointType, psPointInst, bDefsOnly))
        return true;

    /* The second moves up to it: from one instruction before the point, so that the point's own
     * instruction counts. */
    INST *psLastInst = psPointInst;
    // For an end point the caller's instruction is ignored and the block's last one takes its
    // place, so the block must not be empty.
    if (ePointType == CFG_POINT_TYPE_END) {
        psLastInst = GetLastInst(psPointBlock);
        QLU_ASSERT(psState, psLastInst != NULL);
    } else {
        QLU_ASSERT(psState, ePointType == CFG_POINT_TYPE_MIDDLE);
    }
    INST *psBefore = GetPrevInst(psLastInst);
    // When the point's instruction leads its block there is no predecessor to start from; the
    // block start then covers it, and the NULL psBefore is not read.
    uint32_t eStartType = psBefore != NULL ? CFG_POINT_TYPE_MIDDLE : CFG_POINT_TYPE_START;
    INST *psSecond = psPair->psSecondInst;
    // With the first instruction at 2, the point at 5 and the second at 8, the check above covers
    // 3 and 4, and this one covers 5, 6 and 7.
    return IsFixedRegAccessedBetween(psState, psFixedReg, uPairBase + psPair->uSecondRegOffset,
                                     psPointBlock, eStartType, psBefore, psSecond->psBlock,
                                     CFG_POINT_TYPE_MIDDLE, psSecond, bDefsOnly);
}

void GetPOutReadInsts(COMPILER_STATE *psState, const USEDEF_CHAIN *psUseDefChain,
                      POUT_INST_LIST *psList)
{
    // The chain's full record count is an upper bound on the reads, so the loop needs no bounds
    // check. It stays in uMaxCount because freeing needs the allocated size, not uCount.
    psList->uMaxCount = psUseDefChain->uUseDefCount;
    psList->uCount = 0;
    psList->apsInst = (INST **)PoolAlloc(psState, sizeof(INST *) * psList->uMaxCount);
    for (USEDEF *psRecord = UseDefChainFirst(psUseDefChain); psRecord != NULL;
         psRecord = UseDefChainNext(psRecord)) {
        /* Opcode 3 reads a pixel-output register. */
        if (psRecord->eType != USE_TYPE_SRC || psRecord->u.psInst->eOpcode != IOPCODE_3)
            continue;
        INST *psUseInst = psRecord->u.psInst;
        QLU_ASSERT(psState, psRecord->uLocation == 0);
        QLU_ASSERT(psState, GetArgumentCount(psUseInst) == 1);
        QLU_ASSERT(psState, psUseInst->uDestCount == 1);
        psList->apsInst[psList->uCount++] = psUseInst;
    }
}

BIT_VECTOR_TREE *BitVectorTree_Create(COMPILER_STATE *psState)
{
    BIT_VECTOR_TREE *psTree = (BIT_VECTOR_TREE *)PoolAlloc(psState, sizeof(BIT_VECTOR_TREE));
    BitVectorTree_Init(psTree, 1024, 0);
    return psTree;
}
