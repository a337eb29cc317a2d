/*
 * Control-flow graphs built from small tables of successors, inside a
 * compile state whose intermediate code counts as generated (predecessor
 * arrays exist), with the checks the graph tests share.
 */
#ifndef QLU_TEST_CFG_FIXTURE_H
#define QLU_TEST_CFG_FIXTURE_H

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "compile_state_fixture.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

/* A graph as a table: block i lists its successors by table index. The
 * first block is the entry, the last the exit; a block listed with no
 * successors other than the exit is a no-return block. */
struct CfgShape {
    const char *pszName;
    std::vector<std::vector<uint32_t>> aauSuccs;
};

/* The shapes most graph tests run on. */
inline const std::vector<CfgShape> &StandardShapes()
{
    static const std::vector<CfgShape> asShapes = {
        {"straight", {{1}, {2}, {}}},
        {"diamond", {{1, 2}, {3}, {3}, {}}},
        /* 1 is the loop header, 2 its body, which breaks out to 3 or loops */
        {"loop_with_break", {{1}, {2, 4}, {3, 1}, {1}, {}}},
        /* the entry jumps into both blocks of a two-block cycle */
        {"irreducible_pair", {{1, 2}, {2, 3}, {1, 3}, {}}},
        {"switch", {{1, 2, 3}, {4}, {4}, {4}, {}}},
        {"self_loop", {{1}, {1, 2}, {}}},
        /* a conditional whose two edges meet in one block */
        {"same_target", {{1, 1}, {2}, {}}},
        {"nested_loops", {{1}, {2}, {3, 2}, {1, 4}, {}}},
    };
    return asShapes;
}

/* A random graph of 3 to 10 blocks: block i falls to i + 1 and, often, also
 * jumps anywhere but the entry (itself included), in either order; so every
 * block is reachable and reaches the exit, and loops, nests and irreducible
 * regions all occur. */
inline CfgShape RandomShape(uint32_t uSeed)
{
    std::mt19937 sRandom(uSeed);
    uint32_t uCount = 3 + sRandom() % 8;
    CfgShape sShape{"random", {}};
    for (uint32_t uBlock = 0; uBlock + 1 < uCount; uBlock++) {
        std::vector<uint32_t> auSuccs = {uBlock + 1};
        if (sRandom() % 10 < 6) {
            uint32_t uOther = 1 + sRandom() % (uCount - 1);
            if (uOther != uBlock + 1)
                auSuccs.insert(sRandom() % 2 == 0 ? auSuccs.begin() : auSuccs.end(), uOther);
        }
        sShape.aauSuccs.push_back(auSuccs);
    }
    sShape.aauSuccs.push_back({});
    return sShape;
}

/* The seeds the random-graph tests run on. */
inline std::vector<uint32_t> RandomShapeSeeds()
{
    std::vector<uint32_t> auSeeds;
    for (uint32_t uSeed = 1; uSeed <= 300; uSeed++)
        auSeeds.push_back(uSeed * 7919u);
    return auSeeds;
}

/* Blocks reachable from psFrom along successor (or predecessor) edges,
 * never entering psAvoid. */
inline std::set<const CODEBLOCK *> ReachableBlocks(const CODEBLOCK *psFrom, const CODEBLOCK *psAvoid,
                                             bool bSuccessors)
{
    std::set<const CODEBLOCK *> sSeen;
    std::vector<const CODEBLOCK *> apsStack;
    if (psFrom != psAvoid)
        apsStack.push_back(psFrom);
    while (!apsStack.empty()) {
        const CODEBLOCK *psBlock = apsStack.back();
        apsStack.pop_back();
        if (!sSeen.insert(psBlock).second)
            continue;
        uint32_t uCount = bSuccessors ? psBlock->uNumSuccs : psBlock->uNumPreds;
        for (uint32_t uEdge = 0; uEdge < uCount; uEdge++) {
            const CODEBLOCK *psNext =
                bSuccessors ? psBlock->asSuccs[uEdge].psDest : psBlock->asPreds[uEdge].psDest;
            if (psNext != psAvoid)
                apsStack.push_back(psNext);
        }
    }
    return sSeen;
}

/* Every edge points back at its matching entry, in both directions. */
inline void ExpectCfgBackIndexed(const CFG *psCfg)
{
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
        ASSERT_EQ(psBlock->uIdx, uIdx);
        ASSERT_EQ(psBlock->psOwner, psCfg);
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            const CODEBLOCK_EDGE &sEdge = psBlock->asSuccs[uSucc];
            ASSERT_LT(sEdge.uDestIdx, sEdge.psDest->uNumPreds);
            EXPECT_EQ(sEdge.psDest->asPreds[sEdge.uDestIdx].psDest, psBlock);
            EXPECT_EQ(sEdge.psDest->asPreds[sEdge.uDestIdx].uDestIdx, uSucc);
        }
        for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
            const CODEBLOCK_EDGE &sEdge = psBlock->asPreds[uPred];
            ASSERT_LT(sEdge.uDestIdx, sEdge.psDest->uNumSuccs);
            EXPECT_EQ(sEdge.psDest->asSuccs[sEdge.uDestIdx].psDest, psBlock);
            EXPECT_EQ(sEdge.psDest->asSuccs[sEdge.uDestIdx].uDestIdx, uPred);
        }
    }
}

class CfgTest : public CompileStateTest {
protected:
    void SetUp() override
    {
        CompileStateTest::SetUp();
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
    }

    /* Makes the register tables, so that uses and definitions go on chains. */
    void TrackUseDefChains()
    {
        ASSERT_EQ(f.Run([&] {
            CreateVRegisterTables(psState);
            psState->uFlags2 |=
                QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID;
        }),
                  UF_OK);
    }

    static ARG Pred(uint32_t uNumber)
    {
        ARG sArg;
        InitArg(&sArg);
        sArg.uType = QLU_REGTYPE_PREDICATE;
        sArg.uNumber = uNumber;
        return sArg;
    }

    /* Gives block i the terminator for its successors; the exit keeps its own. */
    void SetTerminator(CODEBLOCK *psBlock, const std::vector<CODEBLOCK *> &apsSuccs, uint32_t uPred)
    {
        if (apsSuccs.size() == 1) {
            SetBlockUncond(psState, psBlock, apsSuccs[0]);
        } else if (apsSuccs.size() == 2) {
            ARG sPred = Pred(uPred);
            SetBlockConditional(psState, psBlock, &sPred, apsSuccs[0], apsSuccs[1], false);
        } else if (apsSuccs.empty()) {
            psBlock->eType = CBTYPE_NORETURN;
        } else {
            uint32_t uCases = (uint32_t)apsSuccs.size() - 1;
            uint32_t *auValues = (uint32_t *)PoolAlloc(psState, uCases * 4);
            uint32_t *auSuccIdx = (uint32_t *)PoolAlloc(psState, uCases * 4);
            for (uint32_t uCase = 0; uCase < uCases; uCase++) {
                auValues[uCase] = 10 * uCase;
                auSuccIdx[uCase] = uCase;
            }
            ARG sArg;
            InitArg(&sArg);
            sArg.uType = QLU_REGTYPE_TEMP;
            sArg.uNumber = 50;
            SetBlockSwitch(psState, psBlock, (uint32_t)apsSuccs.size(), apsSuccs.data(), &sArg, 0, false,
                           uCases, uCases, auValues, auSuccIdx);
        }
    }

    /* A function with the shape's blocks; apsBlocks[i] is table entry i. */
    FUNC *Build(const CfgShape &sShape, std::vector<CODEBLOCK *> *papsBlocks, const char *pszName = nullptr)
    {
        FUNC *psFunc = AllocFunction(psState, pszName);
        size_t uCount = sShape.aauSuccs.size();
        std::vector<CODEBLOCK *> &apsBlocks = *papsBlocks;
        apsBlocks.assign(uCount, nullptr);
        apsBlocks[uCount - 1] = psFunc->sCfg.psExit;
        for (size_t uBlock = 0; uBlock + 1 < uCount; uBlock++)
            apsBlocks[uBlock] = AllocateBlock(psState, &psFunc->sCfg);
        psFunc->sCfg.psEntry = apsBlocks[0];
        for (size_t uBlock = 0; uBlock + 1 < uCount; uBlock++) {
            std::vector<CODEBLOCK *> apsSuccs;
            for (uint32_t uSucc : sShape.aauSuccs[uBlock])
                apsSuccs.push_back(apsBlocks[uSucc]);
            SetTerminator(apsBlocks[uBlock], apsSuccs, (uint32_t)uBlock + 1);
        }
        return psFunc;
    }

    static void ExpectBackIndexed(const CFG *psCfg) { ExpectCfgBackIndexed(psCfg); }

    INST *NewInst(uint32_t eOpcode)
    {
        INST *psInst = AllocInst(psState, nullptr);
        SetOpcode(psState, psInst, eOpcode);
        return psInst;
    }

    /* A PHI of temporaries, one argument per predecessor of the block. */
    INST *AddPhi(CODEBLOCK *psBlock, const std::vector<uint32_t> &auTemps)
    {
        INST *psPhi = NewInst(IPHI);
        SetArgumentCount(psState, psPhi, (uint32_t)auTemps.size());
        for (uint32_t uArg = 0; uArg < auTemps.size(); uArg++)
            SetSrc(psState, psPhi, uArg, QLU_REGTYPE_TEMP, auTemps[uArg]);
        AppendInst(psState, psBlock, psPhi);
        return psPhi;
    }

    static std::vector<uint32_t> ArgNumbers(const INST *psInst)
    {
        std::vector<uint32_t> auNumbers;
        for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
            auNumbers.push_back(psInst->asArg[uArg].uNumber);
        return auNumbers;
    }

    /* The last instruction of the function with the opcode, or none. */
    static INST *FindInst(const FUNC *psFunc, uint32_t eOpcode)
    {
        INST *psFound = nullptr;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
                 ps = GetNextInst(ps))
                if (ps->eOpcode == eOpcode)
                    psFound = ps;
        return psFound;
    }

    static std::set<const CODEBLOCK *> Reachable(const CODEBLOCK *psFrom, const CODEBLOCK *psAvoid,
                                                 bool bSuccessors)
    {
        return ReachableBlocks(psFrom, psAvoid, bSuccessors);
    }
};

#endif /* QLU_TEST_CFG_FIXTURE_H */
