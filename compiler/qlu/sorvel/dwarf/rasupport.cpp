/*
 * Register-allocation support: bank-mask narrowing and widening for runs of
 * consecutive registers, live-set updates applied block by block, and the
 * sort orders of use-def records, blocks and register records.
 *
 * A bank group is a run of pools of one register kind whose numbers follow
 * each other (the two hardware-temporary pools, the two shared pools); a run
 * of registers may cross from one pool of a group into the next, never into
 * another group.
 */
#include "dwarf/rasupport.h"

#include <initializer_list>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "data/smallcontainers.h"
#include "inst.h"
#include "opt/livemaint.h"
#include "opt/liveness.h"
#include "usedef.h"

namespace {

/* The bank groups, in the order the masks are visited. */
const uint64_t g_auBankGroups[] = {
    0x18000000ull, /* hardware temporaries, low and high */
    0x2000000ull,  /* slot registers */
    0x4000ull,     /* internal registers */
    0x1800000ull,  /* shared registers, low and unbounded */
    0x1ull,        /* vertex inputs */
};

/* The last register number of each bank (0 for banks without registers). */
uint32_t BankLimit(uint32_t uBit)
{
    switch (uBit) {
    case 0:
    case 2:
    case 27:
        return 127;
    case 3:
        return 395;
    case 8:
    case 26:
        return 63;
    case 9:
    case 28:
    case 31:
        return 255;
    case 10:
    case 15:
        return 1023;
    case 11:
        return 2047;
    case 12:
        return 28671;
    case 13:
    case 24:
        return 0xFFFFFFFFu;
    case 14:
        return 7;
    case 21:
        return 31;
    case 23:
        return 511;
    case 25:
        return 15;
    case 34:
        return 1;
    case 35:
        return 2;
    case 36:
        return 4;
    case 37:
    case 38:
        return 5;
    case 39:
        return 6;
    default:
        return 0;
    }
}

uint32_t HighestBit(uint64_t uMask)
{
    return 63u - (uint32_t)__builtin_clzll(uMask);
}

uint64_t BitsBelow(uint32_t uBit)
{
    return (1ull << uBit) - 1;
}

} // namespace

uint64_t NarrowBankMask(uint64_t uMask, uint32_t uCount)
{
    for (uint64_t uGroup : g_auBankGroups) {
        uint64_t uPresent = uMask & uGroup;
        if (uPresent == 0)
            continue;
        uint32_t uTop = HighestBit(uPresent);
        if (BankLimit(uTop) < uCount) {
            uMask &= ~uGroup;
            continue;
        }
        /* The run must start at or below uLastStart to end in the top bank. */
        uint32_t uLastStart = BankLimit(uTop) - uCount;
        for (uint32_t uBit = uTop; uBit > 0 && (uPresent & BitsBelow(uBit)) != 0; uBit--) {
            if (uLastStart >= BankLimit(uBit - 1) + 1)
                break;
            uMask &= ~(1ull << uBit);
        }
    }
    return uMask;
}

uint64_t WidenBankMask(uint64_t uMask, uint32_t uCount)
{
    for (uint64_t uGroup : g_auBankGroups) {
        uint64_t uPresent = uMask & uGroup;
        if (uPresent == 0 || uPresent == uGroup)
            continue;
        uint32_t uLeft = uCount;
        while (HighestBit(uPresent) < HighestBit(uGroup)) {
            uint32_t uNext = HighestBit(uPresent) + 1;
            uPresent |= 1ull << uNext;
            uMask |= 1ull << uNext;
            uint32_t uBankSize = BankLimit(uNext) - BankLimit(uNext - 1);
            if (uLeft <= uBankSize)
                break;
            uLeft -= uBankSize;
        }
    }
    return uMask;
}

uint32_t GetRenamedBlockLiveSets(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                 CODEBLOCK *psBlock, REGISTER_LIVESET *apsSets[2])
{
    uint32_t uCount = 0;
    apsSets[uCount++] = LookupBlockLiveSet(psState, psLiveness, psBlock, BLOCK_LIVE_OUT);
    /* The second fragment of a split main program starts with what the first
     * hands over; its live-in set names the registers of the hand-over. */
    bool bSecondFragmentEntry = psState->psMainFirstFragment != psState->psMainLastFragment &&
                                psState->psMainLastFragment != nullptr &&
                                psState->psMainLastFragment->sCfg.psEntry == psBlock;
    if (!bSecondFragmentEntry)
        apsSets[uCount++] = LookupBlockLiveSet(psState, psLiveness, psBlock, BLOCK_LIVE_IN);
    return uCount;
}

void RenameInBlockLiveSets(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
    const RENAME_LIVE_CONTEXT *psContext = static_cast<const RENAME_LIVE_CONTEXT *>(pvContext);
    REGISTER_LIVESET *apsSets[2];
    uint32_t uCount = GetRenamedBlockLiveSets(psState, psContext->psLiveness, psBlock, apsSets);
    for (uint32_t uSet = 0; uSet < uCount; uSet++)
        RenameRegisterInLiveSet(psState, psContext->psLiveness, apsSets[uSet], psContext->psOld,
                                psContext->psNew);
}

void MarkLiveInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
    const MARK_LIVE_CONTEXT *psContext = static_cast<const MARK_LIVE_CONTEXT *>(pvContext);
    for (LIVENESS_INFO *psLiveness : psContext->apsLiveness)
        for (uint32_t uWhich : {BLOCK_LIVE_IN, BLOCK_LIVE_OUT})
            LiveSet_SetRegister(psState, LookupBlockLiveSet(psState, psLiveness, psBlock, uWhich),
                                psContext->uType, psContext->uNumber, psContext->uArrayOffset);
}

template <typename T> static int CompareAscending(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareUseDefsByPosition(const void *pvA, const void *pvB)
{
    const USEDEF *psA = *static_cast<const USEDEF *const *>(pvA);
    const USEDEF *psB = *static_cast<const USEDEF *const *>(pvB);
    const INST *psInstA = UseDefGetInst(psA);
    const INST *psInstB = UseDefGetInst(psB);
    if (int iOrder = CompareAscending(psInstA->psBlock->uGlobalIdx, psInstB->psBlock->uGlobalIdx))
        return iOrder;
    /* Order numbers run round a circle from the block's base; later instructions first. */
    if (int iOrder =
            GetListEntryOrder(psInstA->psBlock->sInstList.uBaseOrder,
                              psInstB->sBlockListLink.uPosition, psInstA->sBlockListLink.uPosition))
        return iOrder;
    bool bDefA = psA->eType == DEF_TYPE_INST, bDefB = psB->eType == DEF_TYPE_INST;
    if (bDefA != bDefB)
        return bDefA ? -1 : 1;
    if (int iOrder = CompareAscending(psA->eType, psB->eType))
        return iOrder;
    return CompareAscending(psA->uLocation, psB->uLocation);
}

int CompareBlocksForAllocation(const void *pvA, const void *pvB)
{
    const BLOCK_ALLOC_ORDER *psA = static_cast<const BLOCK_ALLOC_ORDER *>(pvA);
    const BLOCK_ALLOC_ORDER *psB = static_cast<const BLOCK_ALLOC_ORDER *>(pvB);
    if (int iOrder = CompareAscending(psB->uLoopDepth, psA->uLoopDepth))
        return iOrder;
    if (psA->bPreferred != psB->bPreferred)
        return psA->bPreferred ? -1 : 1;
    /* Summed in 64 bits, so that large counts do not wrap into small ones. */
    uint64_t uSumA = (uint64_t)psA->auCounts[0] + psA->auCounts[1];
    uint64_t uSumB = (uint64_t)psB->auCounts[0] + psB->auCounts[1];
    if (int iOrder = CompareAscending(uSumA, uSumB))
        return iOrder;
    return CompareAscending(psA->auCounts[2], psB->auCounts[2]);
}

int CompareRegisterNodes(const void *pvA, const void *pvB)
{
    const REGISTER_SORT_NODE *psA = *static_cast<const REGISTER_SORT_NODE *const *>(pvA);
    const REGISTER_SORT_NODE *psB = *static_cast<const REGISTER_SORT_NODE *const *>(pvB);
    if (int iOrder = CompareAscending(psA->uFirstKey, psB->uFirstKey))
        return iOrder;
    if (int iOrder = CompareAscending(psA->uSecondKey, psB->uSecondKey))
        return iOrder;
    if (int iOrder = CompareAscending(psB->uThirdKey, psA->uThirdKey))
        return iOrder;
    if (int iOrder = CompareAscending(psB->uFourthKey, psA->uFourthKey))
        return iOrder;
    return CompareAscending(psA->uIndex, psB->uIndex);
}
