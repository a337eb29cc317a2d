/*
 * The dependencies of the coverage-feedback instructions of a pixel program:
 * every instruction whose result reaches a feedback, through its sources,
 * its predicate or an old value it keeps, and through the conditions of the
 * blocks it lies in (the control-dependence graph of its function), with the
 * calls that pass a function its inputs. A feedback source that nothing in
 * that slice defines reads a register no instruction ever writes; it is
 * given the value such a register holds, the immediate 0, so that later
 * passes see a constant instead of an undefined read.
 */
#include <map>
#include <set>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "compiler_state.h"
#include "execpred/cdg.h"
#include "inst.h"
#include "ir/opcodes.h"
#include "opt/gradslice.h"
#include "qlu_intcode.h"
#include "usedef.h"

namespace {

/* What an undefined register reads. */
const uint32_t kUndefinedRegisterValue = 0;

class FeedbackSlice {
public:
    explicit FeedbackSlice(COMPILER_STATE *psState) : m_psState(psState)
    {
        QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
        psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    }
    ~FeedbackSlice()
    {
        /* Runs on an abort too: the graphs come from the pool, the marks
         * from the instructions that are still queued. */
        for (INST *psInst : m_sSlice.apsWorkList)
            SetBit(psInst->auFlag, INST_IN_WORK_LIST, false);
        for (INST *psInst : m_apsCollected)
            SetBit(psInst->auFlag, INST_IN_WORK_LIST, false);
        for (auto &sEntry : m_sGraphs)
            FreeControlDependenceGraph(m_psState, sEntry.second);
        m_psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    }

    void AddInstReads(INST *psInst)
    {
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
            Mark(&psInst->asArg[uArg]);
        Mark(&psInst->sPredSrc);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            if (psInst->apsOldDest[uDest] != NULL)
                Mark(psInst->apsOldDest[uDest]);
        ReachBlock(psInst->psBlock);
    }

    void Drain()
    {
        while (!m_sSlice.apsWorkList.empty()) {
            INST *psWorkInst = m_sSlice.apsWorkList.back();
            m_sSlice.apsWorkList.pop_back();
            QLU_ASSERT(m_psState, GetBit(psWorkInst->auFlag, INST_IN_WORK_LIST) == 1);
            /* Still flagged while collected: it is queued once. */
            m_apsCollected.push_back(psWorkInst);
            AddInstReads(psWorkInst);
        }
    }

private:
    void Mark(const ARG *psArg)
    {
        MarkArgDefForGradientSlice(m_psState, &m_sSlice, psArg->uType, psArg->uNumber);
    }

    /* The conditions that decide whether a block runs, and transitively
     * those that decide whether the deciding blocks run. */
    void ReachBlock(CODEBLOCK *psBlock)
    {
        std::vector<CODEBLOCK *> apsBlocks{psBlock};
        while (!apsBlocks.empty()) {
            CODEBLOCK *psNext = apsBlocks.back();
            apsBlocks.pop_back();
            if (!m_sReached.insert(psNext).second)
                continue;
            CDG_ITERATOR sIter;
            CDGIterator_Init(m_psState, Graph(psNext->psOwner), psNext, &sIter);
            for (CDGIterator_Next(&sIter); sIter.psResult != NULL; CDGIterator_Next(&sIter)) {
                MarkBlockConditionForGradientSlice(m_psState, &m_sSlice, sIter.psResult->psBranch);
                apsBlocks.push_back(sIter.psResult->psBranch);
            }
        }
    }

    CONTROL_DEPENDENCE_GRAPH *Graph(CFG *psCfg)
    {
        auto sFound = m_sGraphs.find(psCfg);
        if (sFound != m_sGraphs.end())
            return sFound->second;
        QLU_ASSERT(m_psState, psCfg->psFunc != NULL);
        UpdateDominators(m_psState, psCfg);
        CONTROL_DEPENDENCE_GRAPH *psGraph = CreateControlDependenceGraph(m_psState, psCfg->psFunc);
        m_sGraphs[psCfg] = psGraph;
        return psGraph;
    }

    COMPILER_STATE *m_psState;
    GRADIENT_SLICE m_sSlice;
    std::vector<INST *> m_apsCollected;
    std::set<CODEBLOCK *> m_sReached;
    std::map<CFG *, CONTROL_DEPENDENCE_GRAPH *> m_sGraphs;
};

void CollectFeedbackDependencies(COMPILER_STATE *, INST *psInst, void *pvSlice)
{
    static_cast<FeedbackSlice *>(pvSlice)->AddInstReads(psInst);
}

/* A source register that nothing defines is read undefined. */
void ReplaceUndefinedSources(COMPILER_STATE *psState, INST *psInst, void *)
{
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (psArg->uType != QLU_REGTYPE_TEMP && psArg->uType != QLU_REGTYPE_PREDICATE)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
        QLU_ASSERT(psState, psChain != NULL);
        if (psChain->psDef == NULL)
            SetSrc(psState, psInst, uArg, QLU_REGTYPE_IMMEDIATE, kUndefinedRegisterValue);
    }
}

} // namespace

void KeepFeedbackDependencies(COMPILER_STATE *psState)
{
    {
        FeedbackSlice sSlice(psState);
        ForEachInstWithOpcode(psState, IISPCFB, CollectFeedbackDependencies, &sSlice);
        sSlice.Drain();
    }
    ForEachInstWithOpcode(psState, IISPCFB, ReplaceUndefinedSources, NULL);
}
