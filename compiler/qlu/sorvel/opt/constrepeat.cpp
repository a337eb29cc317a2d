/*
 * Repeated constant loads.
 *
 * Constant packing leaves the words that miss the shared registers as memory
 * loads, and common-subexpression elimination keeps one load per word: a
 * program that reads a word again far from its first reader holds the value
 * in a register all the way between. With a few thousand such words live at
 * once the allocator's interference graph grows to tens of millions of edges
 * and the values end in scratch, each a store and a reload. A constant buffer
 * does not change while the program runs and its address is in shared
 * registers, so the load costs no more to repeat than a reload: a reader
 * further than a window from the previous reader reads a copy of the load
 * placed just before it, and the register is free in between.
 *
 * The distance to a reader in another block counts the instructions after
 * the load's last reader in its own block and those before the reader in
 * its block, which every path between them passes. No copy goes into a loop
 * the load is outside of, where it would load at every iteration. The pass
 * runs after the last merging of equal loads and before burst forming,
 * which joins the copies of neighbouring words as it joins the first loads.
 */
#include "opt/constrepeat.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/regpack.h"
#include "usedef.h"

namespace {

using BASE_ADDRESS = std::array<ARG, 2>;

/* A load that may be repeated, and the instructions after its last reader in its block. */
struct REPEATABLE_LOAD {
    INST *psLoad;
    uint32_t uTail;
};

/* A load the readers of one block read, through its own register or a copy's. */
struct HELD_LOAD {
    INST *psLoad;
    ARG sValue;         /* what the next near reader reads */
    uint32_t uLastRead; /* the place of the latest reader, or of the load */
    bool bMayRepeat;    /* a copy may stand in the block */
};

struct REPEAT_STATE {
    std::vector<BASE_ADDRESS> asBases;
    /* By the register of the load. */
    std::unordered_map<uint32_t, REPEATABLE_LOAD> sLoads;
    std::vector<INST *> apsLoads; /* in the order they were found */
    bool bChanged = false;
};

/* The base addresses of the constant buffers, as the loads packing made name them. */
std::vector<BASE_ADDRESS> ConstantBufferBases(COMPILER_STATE *psState)
{
    std::vector<BASE_ADDRESS> asBases;
    for (const CONSTANT_BUFFER &sBuffer : psState->asConstantBuffer) {
        const IN_REGISTER_CONST *const *apsBase = sBuffer.apsBaseConst;
        if (apsBase[0] == NULL || apsBase[1] == NULL || apsBase[0]->psResult == NULL ||
            apsBase[1]->psResult == NULL)
            continue;
        BASE_ADDRESS asBase;
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            InitArgFromConst(psState, apsBase[uWord], &asBase[uWord]);
        asBases.push_back(asBase);
    }
    return asBases;
}

/* A source with one value all through the program: an immediate, or a register the driver
 * or the secondary program fills before the program starts. */
bool HoldsEverywhere(COMPILER_STATE *psState, const ARG *psArg)
{
    switch (psArg->uType) {
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_UNUSEDSOURCE:
    case QLU_REGTYPE_SPECIAL_CONSTANT:
        return true;
    case QLU_REGTYPE_TEMP:
        return FindConstCalcResult(psState, psArg->uNumber, NULL);
    default:
        return false;
    }
}

/* An unpredicated whole-register load of a constant buffer whose every source holds
 * everywhere: a copy anywhere it dominates reads the same value. */
bool IsRepeatableLoad(COMPILER_STATE *psState, const REPEAT_STATE *ps, const INST *psInst)
{
    if (psInst->eOpcode != ILD || psInst->uDestCount != 1 ||
        psInst->asDest[0].uType != QLU_REGTYPE_TEMP || psInst->apsOldDest[0] != NULL ||
        psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return false;
    const ARG *psBase = &psInst->asArg[MEMLOAD_BASE_ADDR_SOURCE];
    if (std::none_of(ps->asBases.begin(), ps->asBases.end(), [&](const BASE_ADDRESS &asBase) {
            return EqualArgs(&psBase[0], &asBase[0]) && EqualArgs(&psBase[1], &asBase[1]);
        }))
        return false;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        if (uArg != MEMLOAD_BASE_ADDR_SOURCE && uArg != MEMLOAD_BASE_ADDR_SOURCE + 1 &&
            !HoldsEverywhere(psState, &psInst->asArg[uArg]))
            return false;
    return true;
}

/* Calls fnRead with every register the instruction reads as a source or an old destination,
 * and a setter that makes it read another. A PHI reads on its incoming edges, where nothing
 * can stand before it, and is left out. */
template <typename FnRead> void ForEachRead(COMPILER_STATE *psState, INST *psInst, FnRead fnRead)
{
    if (psInst->eOpcode == IPHI)
        return;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        if (psInst->asArg[uArg].uType == QLU_REGTYPE_TEMP)
            fnRead(&psInst->asArg[uArg],
                   [&](const ARG *psTo) { SetSrcFromArg(psState, psInst, uArg, psTo); });
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psOld = psInst->apsOldDest[uDest];
        if (psOld != NULL && psOld->uType == QLU_REGTYPE_TEMP)
            fnRead(psOld, [&](const ARG *psTo) { SetOldDest(psState, psInst, uDest, psTo); });
    }
}

/* Records the block's repeatable loads with the instructions after their last reader. */
void FindLoads(COMPILER_STATE *psState, CODEBLOCK *psBlock, REPEAT_STATE *ps)
{
    std::unordered_map<uint32_t, uint32_t> sLastRead;
    uint32_t uPlace = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;
         psInst = GetNextInst(psInst), uPlace++) {
        if (!sLastRead.empty())
            ForEachRead(psState, psInst, [&](const ARG *psArg, const auto &) {
                auto it = sLastRead.find(psArg->uNumber);
                if (it != sLastRead.end())
                    it->second = uPlace;
            });
        if (IsRepeatableLoad(psState, ps, psInst)) {
            sLastRead[psInst->asDest[0].uNumber] = uPlace;
            ps->sLoads[psInst->asDest[0].uNumber] = REPEATABLE_LOAD{psInst, 0};
            ps->apsLoads.push_back(psInst);
        }
    }
    for (const auto &sEntry : sLastRead)
        ps->sLoads[sEntry.first].uTail = uPlace - sEntry.second;
}

/* Whether a copy of a load in psHome may stand in psBlock: not in a loop psHome is outside of. */
bool MayRepeatIn(COMPILER_STATE *psState, const CODEBLOCK *psHome, const CODEBLOCK *psBlock)
{
    if (psBlock->psOwner != psHome->psOwner)
        return false;
    const CODEBLOCK *psLoop = IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
    return psLoop == NULL || InLoop(psHome, psLoop);
}

/* The register a reader uDistance instructions after the previous one reads in place of the
 * held load's: a fresh copy of the load, just before the reader, when it is too far. */
const ARG *ValueFor(COMPILER_STATE *psState, REPEAT_STATE *ps, HELD_LOAD *psHeld, INST *psInst,
                    uint32_t uPlace, uint32_t uDistance)
{
    if (uDistance > CONST_REPEAT_WINDOW && psHeld->bMayRepeat) {
        INST *psCopy = DuplicateInst(psState, psHeld->psLoad);
        MakeNewTempArgSameUniformity(psState, &psHeld->psLoad->asDest[0], &psHeld->sValue);
        SetDestFromArg(psState, psCopy, 0, &psHeld->sValue);
        psCopy->sSrcPosition = psInst->sSrcPosition;
        InsertInstBefore(psState, psInst->psBlock, psCopy, psInst);
        ps->bChanged = true;
    }
    psHeld->uLastRead = uPlace;
    return &psHeld->sValue;
}

void RepeatInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, REPEAT_STATE *ps)
{
    /* By the register of the load: the readers of the block name it until they are met. */
    std::unordered_map<uint32_t, HELD_LOAD> sHeld;
    uint32_t uPlace = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;
         psInst = GetNextInst(psInst), uPlace++) {
        ForEachRead(psState, psInst, [&](const ARG *psArg, const auto &fnSet) {
            uint32_t uDistance;
            auto itHeld = sHeld.find(psArg->uNumber);
            if (itHeld != sHeld.end()) {
                uDistance = uPlace - itHeld->second.uLastRead;
            } else {
                /* The first reader here of a load of another block. */
                auto itLoad = ps->sLoads.find(psArg->uNumber);
                if (itLoad == ps->sLoads.end())
                    return;
                INST *psLoad = itLoad->second.psLoad;
                itHeld = sHeld
                             .emplace(psArg->uNumber,
                                      HELD_LOAD{psLoad, *psArg, uPlace,
                                                MayRepeatIn(psState, psLoad->psBlock, psBlock)})
                             .first;
                uDistance = itLoad->second.uTail + uPlace;
            }
            const ARG *psValue = ValueFor(psState, ps, &itHeld->second, psInst, uPlace, uDistance);
            if (!EqualArgs(psValue, psArg))
                fnSet(psValue);
        });
        if (IsRepeatableLoad(psState, ps, psInst))
            sHeld[psInst->asDest[0].uNumber] = HELD_LOAD{psInst, psInst->asDest[0], uPlace, true};
    }
}

} // namespace

bool RepeatFarConstantLoads(COMPILER_STATE *psState)
{
    REPEAT_STATE sState;
    sState.asBases = ConstantBufferBases(psState);
    if (sState.asBases.empty())
        return false;
    std::vector<CODEBLOCK *> apsBlocks;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        UpdateDominators(psState, psCfg);
        ComputeLoopInfo(psState, psCfg);
        apsBlocks.insert(apsBlocks.end(), psCfg->apsAllBlocks,
                         psCfg->apsAllBlocks + psCfg->uNumBlocks);
    }
    for (CODEBLOCK *psBlock : apsBlocks)
        FindLoads(psState, psBlock, &sState);
    if (sState.sLoads.empty())
        return false;
    for (CODEBLOCK *psBlock : apsBlocks)
        RepeatInBlock(psState, psBlock, &sState);
    /* A load every reader of which got a copy is read no more. */
    for (INST *psLoad : sState.apsLoads)
        if (!RegisterHasUses(psState, &psLoad->asDest[0]))
            RemoveAndFreeInst(psState, psLoad);
    return sState.bChanged;
}
