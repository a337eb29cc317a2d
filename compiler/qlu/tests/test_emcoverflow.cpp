/*
 * Counter overflow: converted nests deep enough to pass the counter's
 * range get save and restore pairs, and every instance computes what it
 * did with an unbounded counter while its counter stays within the range.
 * The saves and restores expand into plain instructions.
 */
#include <string>
#include <vector>

#include "cfg_fixture.h"
#include "execpred/emcoverflow.h"
#include "execpred/execpred.h"
#include "execpred_eval.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"

namespace {

constexpr uint32_t kInstances = 8;
constexpr uint32_t kHits = 1, kLevels = 2;
constexpr uint32_t kFirstPred = 10;
constexpr uint32_t kFirstCompilerRegister = 5000;

class EMCOverflowTest : public CfgTest {
protected:
    EMC_REG_TABLE asEMCReg;
    FUNC *psFunc = nullptr;
    uint32_t uDepth = 0;
    /* The innermost block discards instead of counting. */
    bool bDiscardBody = false;
    /* The level whose end is left to the level above (none: QLU_UNDEF). */
    uint32_t uFoldedEnd = QLU_UNDEF;

    void SetUp() override
    {
        CfgTest::SetUp();
        InitEMCRegTable(asEMCReg);
        psState->uNumRegisters = kFirstCompilerRegister;
        psState->uNumPredicates = kFirstCompilerRegister;
    }

    void TearDown() override
    {
        Do([&] {
            FreeEMCOverflowTemps(psState);
            if (psFunc != nullptr)
                FreeFunction(psState, psFunc);
        });
        CfgTest::TearDown();
    }

    void Count(CODEBLOCK *psBlock, uint32_t uTemp)
    {
        INST *ps = NewInst(IUADD32);
        SetDest(psState, ps, 0, QLU_REGTYPE_TEMP, uTemp);
        SetSrc(psState, ps, 0, QLU_REGTYPE_TEMP, uTemp);
        SetSrc(psState, ps, 1, QLU_REGTYPE_IMMEDIATE, 1);
        AppendInst(psState, psBlock, ps);
    }

    /* uDepth ifs nested in each other, as the conversion leaves them: each
     * level a block starting the counter on its predicate (adjust uAdjust)
     * that skips to the level's end, which lowers it again and is followed
     * by a block counting the levels the instance ran. */
    void BuildNest(uint32_t uAdjust)
    {
        Do([&] { psFunc = AllocFunction(psState, "MAIN FUNCTION"); });
        FillNest(psFunc, uDepth, uAdjust, nullptr);
    }

    /* With a callee, the innermost block calls it instead of counting. */
    void FillNest(FUNC *psFunc, uint32_t uDepth, uint32_t uAdjust, FUNC *psCallee)
    {
        Do([&] {
            psFunc->eProgram = PROGRAM_MAIN;
            CFG *psCfg = &psFunc->sCfg;
            std::vector<CODEBLOCK *> apsStart(uDepth), apsEnd(uDepth), apsAfter(uDepth);
            for (uint32_t u = 0; u < uDepth; u++) {
                apsStart[u] = AllocateBlock(psState, psCfg);
                apsEnd[u] = AllocateBlock(psState, psCfg);
                apsAfter[u] = AllocateBlock(psState, psCfg);
            }
            CODEBLOCK *psBody = AllocateBlock(psState, psCfg);
            psCfg->psEntry = apsStart[0];
            for (uint32_t u = 0; u < uDepth; u++) {
                ARG sPred = Pred(kFirstPred + u);
                /* folded nests move the counter by more than one level */
                INST *psStart =
                    AppendCndInst(psState, asEMCReg, apsStart[u], ICNDST, &sPred, 0, 0, 1);
                SetSrc(psState, psStart, CND_SRC_ADJUST, QLU_REGTYPE_IMMEDIATE, uAdjust);
                SetBlockExecPredCond(psState, apsStart[u],
                                     u + 1 < uDepth ? apsStart[u + 1] : psBody, apsEnd[u], false);
                INST *psEnd =
                    AppendCndInst(psState, asEMCReg, apsEnd[u], ICNDEND, nullptr, 0, 0, 1);
                /* an end folded into the one above, which closes both */
                SetSrc(psState, psEnd, CNDEND_SRC_ADJUST, QLU_REGTYPE_IMMEDIATE,
                       u + 1 == uFoldedEnd ? 2 * uAdjust : uAdjust);
                if (u == uFoldedEnd)
                    ModifyOpcode(psState, psEnd, ICNDEND_NOEMIT);
                SetBlockUncond(psState, apsEnd[u], apsAfter[u]);
                Count(apsAfter[u], kLevels);
                SetBlockUncond(psState, apsAfter[u], u > 0 ? apsEnd[u - 1] : psCfg->psExit);
            }
            if (bDiscardBody) {
                ARG sPred = Pred(kFirstPred);
                INST *psDiscard =
                    AppendCndInst(psState, asEMCReg, psBody, ICNDSMDISCARD, &sPred, 0, 0, 1);
                SetSrc(psState, psDiscard, CND_SRC_ADJUST, QLU_REGTYPE_IMMEDIATE, QLU_UNDEF);
            } else if (psCallee != nullptr) {
                INST *psCall = NewInst(ICALL);
                SetCallTarget(psState, psCall, psCallee);
                AppendInst(psState, psBody, psCall);
            } else {
                Count(psBody, kHits);
            }
            SetBlockUncond(psState, psBody, apsEnd[uDepth - 1]);
            if (psFunc->pchDesc != nullptr)
                psState->psMainFirstFragment = psFunc;
        });
    }

    /* Instance u's predicates hold down to its own depth. */
    void Seed(ExecPredEvaluator &sEval, const std::vector<uint32_t> &auStop)
    {
        for (uint32_t u = 0; u < auStop.size(); u++) {
            InstEvaluator &sInstance = sEval.Instance(u);
            sInstance.SetTemp(kHits, 0);
            sInstance.SetTemp(kLevels, 0);
            for (uint32_t uLevel = 0; uLevel < uDepth; uLevel++)
                sInstance.Set(QLU_REGTYPE_PREDICATE, kFirstPred + uLevel, uLevel != auStop[u]);
        }
    }

    uint32_t CountOpcode(uint32_t eOpcode) const
    {
        uint32_t uCount = 0;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
                 ps = GetNextInst(ps))
                uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }
};

TEST_F(EMCOverflowTest, DeepNestsAreWrappedAndComputeWhatTheyDid)
{
    struct NEST {
        uint32_t uDepth, uAdjust;
        bool bWrapped;
    } asNests[] = {
        {30, 6, false},  /* 180 levels: nothing to do */
        {345, 6, true},  /* 2070 levels */
        {700, 6, true},  /* needs several pairs */
        {2100, 1, true}, /* one level at a time */
    };
    for (const NEST &sNest : asNests) {
        SCOPED_TRACE("depth " + std::to_string(sNest.uDepth));
        uDepth = sNest.uDepth;
        BuildNest(sNest.uAdjust);
        const std::vector<uint32_t> auStop = {
            uDepth, 0, 3, uDepth / 2, uDepth - 1, 339, 341, uDepth / 3,
        };
        ASSERT_EQ(auStop.size(), kInstances);
        ExecPredEvaluator sBefore(psState, kInstances);
        Seed(sBefore, auStop);
        sBefore.Run(psFunc);
        ASSERT_EQ(sBefore.MaxCounter() > EMC_ABSOLUTE_LIMIT, sNest.bWrapped);

        ASSERT_EQ(f.Run([&] {
            FixEMCOverflow(psState, PROGRAM_MAIN, &asEMCReg[PROGRAM_MAIN]);
            AssignEMCOverflowTempRegisters(psState);
        }),
                  UF_OK)
            << f.alloc.printed;
        EXPECT_EQ(CountOpcode(IRESETEMC) > 0, sNest.bWrapped);
        EXPECT_EQ(CountOpcode(IRESETEMC), CountOpcode(IRESTOREEMC));
        /* four reserved temporaries and one saved count per pair, only
         * when something was wrapped */
        EXPECT_EQ(psState->uNumEMCOverflowTemps,
                  sNest.bWrapped ? QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT + CountOpcode(IRESETEMC)
                                 : 0u);
        ExecPredEvaluator sAfter(psState, kInstances);
        Seed(sAfter, auStop);
        sAfter.Run(psFunc);
        EXPECT_LE(sAfter.MaxCounter(), EMC_ABSOLUTE_LIMIT);
        for (uint32_t u = 0; u < kInstances; u++) {
            EXPECT_EQ(sAfter.Instance(u).Temp(kHits), sBefore.Instance(u).Temp(kHits))
                << "instance " << u;
            EXPECT_EQ(sAfter.Instance(u).Temp(kLevels), sBefore.Instance(u).Temp(kLevels))
                << "instance " << u;
            EXPECT_EQ(sAfter.Counter(u), 0u) << "instance " << u;
        }
        Do([&] {
            FreeEMCOverflowTemps(psState);
            FreeFunction(psState, psFunc);
        });
        psFunc = nullptr;
        if (HasFailure())
            return;
    }
}

TEST_F(EMCOverflowTest, SavesAndRestoresExpandIntoPlainInstructions)
{
    uDepth = 345;
    BuildNest(6);
    ASSERT_EQ(f.Run([&] { FixEMCOverflow(psState, PROGRAM_MAIN, &asEMCReg[PROGRAM_MAIN]); }), UF_OK)
        << f.alloc.printed;
    ASSERT_EQ(CountOpcode(IRESETEMC), 1u);
    ASSERT_EQ(f.Run([&] {
        ForEachInstWithOpcode(psState, IRESETEMC, ExpandResetEMC, nullptr);
        ForEachInstWithOpcode(psState, IRESTOREEMC, ExpandRestoreEMC, nullptr);
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(CountOpcode(IRESETEMC) + CountOpcode(IRESTOREEMC), 0u);
    /* a save reads the counter once and writes it once; a restore too */
    EXPECT_EQ(CountOpcode(IMOVFROMEMC), 2u);
    EXPECT_EQ(CountOpcode(IMOVTOEMC), 2u);
    EXPECT_EQ(CountOpcode(ICLEAREMC), 2u);
    /* The restore borrows slot register 0 and predicate 0 and gives them back before the counter
     * turns instances off: written after it, they would be left as borrowed where no instance
     * runs on. The expansions' instructions follow each other in the blocks' order. */
    bool bRestored = false;
    for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
        for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
             ps = GetNextInst(ps)) {
            bRestored = ps->eOpcode == IMOVTOEMC || (bRestored && ps->eOpcode != ICLEAREMC);
            for (uint32_t uDest = 0; bRestored && uDest < ps->uDestCount; uDest++) {
                uint32_t eType = ps->asDest[uDest].uType;
                EXPECT_TRUE(eType != QLU_REGTYPE_SLOT && eType != QLU_REGTYPE_HWPREDICATE)
                    << "a write of type " << eType << " after the counter's restore";
            }
        }
}

/* A subroutine entered from a caller already near the limit, whose own
 * nest passes it, has no region of its own that a save could start before
 * the limit: the compile ends with a clear error instead of letting the
 * counter wrap. */
TEST_F(EMCOverflowTest, NestPastTheLimitWithNoRegionToWrapEndsTheCompile)
{
    /* the caller is the older function, as the conversion makes them */
    FUNC *psCallee = nullptr;
    Do([&] {
        psFunc = AllocFunction(psState, "MAIN FUNCTION");
        psCallee = AllocFunction(psState, nullptr);
    });
    FillNest(psCallee, 3, 6, nullptr);
    /* 340 levels of 6: 2040 at the call, within the range but past the
     * point where the caller itself would be wrapped */
    FillNest(psFunc, 340, 6, psCallee);
    UF_ERR eResult = f.Run([&] { FixEMCOverflow(psState, PROGRAM_MAIN, &asEMCReg[PROGRAM_MAIN]); });
    EXPECT_EQ(eResult, UF_ERR_GENERIC) << f.alloc.printed;
    EXPECT_NE(f.alloc.printed.find("too deep for the execution mask counter"), std::string::npos)
        << f.alloc.printed;
    Do([&] {
        FreeEMCOverflowTemps(psState);
        FreeFunction(psState, psFunc);
        FreeFunction(psState, psCallee);
    });
    psFunc = nullptr;
}

/* A discard disables its instances above every count its block may be
 * entered with. */
TEST_F(EMCOverflowTest, DiscardsTakeTheirBlocksBoundAsAdjust)
{
    bDiscardBody = true;
    struct CASE {
        uint32_t uDepth;
        UF_ERR eResult;
        uint32_t uAdjust;
    } asCases[] = {{10, UF_OK, 15}, {2041, UF_OK, 2046}, {2042, UF_ERR_INTERNAL, 0}};
    for (const CASE &sCase : asCases) {
        SCOPED_TRACE("depth " + std::to_string(sCase.uDepth));
        uDepth = sCase.uDepth;
        BuildNest(1);
        EXPECT_EQ(f.Run([&] { FixEMCOverflow(psState, PROGRAM_MAIN, &asEMCReg[PROGRAM_MAIN]); }),
                  sCase.eResult)
            << f.alloc.printed;
        if (sCase.eResult == UF_OK) {
            INST *psDiscard = FindInst(psFunc, ICNDSMDISCARD);
            ASSERT_NE(psDiscard, nullptr);
            EXPECT_EQ(psDiscard->asArg[CND_SRC_ADJUST].uNumber, sCase.uAdjust);
            /* nothing to wrap: the reserved temporaries went again */
            EXPECT_EQ(psState->uNumEMCOverflowTemps, 0u);
        }
        Do([&] {
            FreeEMCOverflowTemps(psState);
            FreeFunction(psState, psFunc);
        });
        psFunc = nullptr;
    }
}

/* The hardware temporary a temporary is pinned to, or none. */
uint32_t PinnedHardwareTemp(COMPILER_STATE *psState, const ARG *psTemp)
{
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psTemp->uType, psTemp->uNumber);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != nullptr;
         UseDefIteratorNext(&sIter))
        if (sIter.psCurrent->eType == DEF_TYPE_FIXEDREG &&
            sIter.psCurrent->u.psFixedReg->sPReg.uType == QLU_REGTYPE_HWTEMP)
            return sIter.psCurrent->u.psFixedReg->sPReg.uNumber;
    return QLU_UNDEF;
}

class EMCOverflowPixelTest : public EMCOverflowTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }
};

/* The reserved temporaries and then the saved count take consecutive
 * hardware temporaries, after a pixel program's input link registers. */
void ExpectPinnedFrom(COMPILER_STATE *psState, const INST *psReset, uint32_t uFirst)
{
    ASSERT_NE(psReset, nullptr);
    for (uint32_t uTemp = 0; uTemp < QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT; uTemp++)
        EXPECT_EQ(PinnedHardwareTemp(psState, &psReset->asArg[2 + uTemp]), uFirst + uTemp);
    EXPECT_EQ(PinnedHardwareTemp(psState, &psReset->asDest[1]),
              uFirst + QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT);
}

TEST_F(EMCOverflowTest, OverflowTemporariesArePinnedFromTheFirstHardwareTemporary)
{
    TrackUseDefChains();
    uDepth = 345;
    BuildNest(6);
    ASSERT_EQ(f.Run([&] {
        FixEMCOverflow(psState, PROGRAM_MAIN, &asEMCReg[PROGRAM_MAIN]);
        AssignEMCOverflowTempRegisters(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    ExpectPinnedFrom(psState, FindInst(psFunc, IRESETEMC), 0);
}

TEST_F(EMCOverflowPixelTest, OverflowTemporariesArePinnedAfterTheInputLinkRegisters)
{
    TrackUseDefChains();
    psState->uInputLinkInOutRegisterCount = 3;
    uDepth = 345;
    BuildNest(6);
    ASSERT_EQ(f.Run([&] {
        FixEMCOverflow(psState, PROGRAM_MAIN, &asEMCReg[PROGRAM_MAIN]);
        AssignEMCOverflowTempRegisters(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    ExpectPinnedFrom(psState, FindInst(psFunc, IRESETEMC), 12);
}

/* The offending level's end is folded into the end above it, so it has
 * no region of its own: the enclosing conditional is wrapped. */
TEST_F(EMCOverflowTest, LevelWithAFoldedEndWrapsTheEnclosingConditional)
{
    uDepth = 345;
    uFoldedEnd = 339; /* 339 levels of 6 reach 2034: level 339 passes 2036 */
    BuildNest(6);
    const std::vector<uint32_t> auStop = {uDepth, 0, 3, 338, 339, 340, 344, 100};
    ExecPredEvaluator sBefore(psState, kInstances);
    Seed(sBefore, auStop);
    sBefore.Run(psFunc);
    ASSERT_EQ(f.Run([&] { FixEMCOverflow(psState, PROGRAM_MAIN, &asEMCReg[PROGRAM_MAIN]); }), UF_OK)
        << f.alloc.printed;
    INST *psReset = FindInst(psFunc, IRESETEMC);
    ASSERT_NE(psReset, nullptr);
    /* the save sits right before level 338's start */
    ASSERT_EQ(psReset->psBlock->uNumSuccs, 1u);
    INST *psStart = GetFirstInst(psReset->psBlock->asSuccs[0].psDest);
    ASSERT_NE(psStart, nullptr);
    EXPECT_EQ(psStart->eOpcode, (uint32_t)ICNDST);
    EXPECT_EQ(psStart->asArg[CND_SRC_CONDITION].uNumber, kFirstPred + 338);
    ExecPredEvaluator sAfter(psState, kInstances);
    Seed(sAfter, auStop);
    sAfter.Run(psFunc);
    EXPECT_LE(sAfter.MaxCounter(), EMC_ABSOLUTE_LIMIT);
    for (uint32_t u = 0; u < kInstances; u++) {
        EXPECT_EQ(sAfter.Instance(u).Temp(kHits), sBefore.Instance(u).Temp(kHits));
        EXPECT_EQ(sAfter.Instance(u).Temp(kLevels), sBefore.Instance(u).Temp(kLevels));
    }
}

} // namespace
