/*
 * Loop collapse and early-return conversion for execution predication, on
 * small graphs written as tables of successors. After every loop is collapsed and the sub-graphs
 * are merged back, the function prints in depth-first order from its entry
 * as "name>succ,succ" per block: "b<i>" is table block i, the others are
 * named by what they hold (st, ef, lt<sense> for the loop frame, cont, brk,
 * ret for jumps, "sel=<k>" for a selector load, "sel?<k>" for a dispatch
 * test) or "-" when empty; "*" marks a conditional branch on the execution
 * predicate.
 */
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "cfg_fixture.h"
#include "execpred/cfa.h"
#include "execpred/execpred.h"
#include "execpred_record.h"

namespace {

class CollapseTest : public CfgTest {
protected:
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    EMC_REG_TABLE asEMCReg;
    EXECPRED_FUNC sRecord = {};
    std::map<const CODEBLOCK *, LOOP_TEST_RESULT> asTests;

    void SetUp() override
    {
        CfgTest::SetUp();
        InitEMCRegTable(asEMCReg);
    }

    void TearDown() override
    {
        Do([&] {
            FreeLoopList(psState, &sRecord.sLoops);
            if (psFunc != nullptr)
                FreeFunction(psState, psFunc);
        });
        CfgTest::TearDown();
    }

    /* Finds the loops, links each to its enclosing one, collapses and
     * frames them innermost first, and merges the bodies back. */
    void Collapse(const CfgShape &sShape, const std::vector<uint32_t> &auStatic = {})
    {
        Do([&] {
            psFunc = Build(sShape, &apsBlocks, "f");
            psFunc->eProgram = PROGRAM_MAIN;
            for (uint32_t uBlock : auStatic)
                apsBlocks[uBlock]->bStatic = 1;
            MakeExecPredRecord(psState, psFunc, &sRecord);
            for (QLU_LIST_ENTRY *psA = sRecord.sLoops.psHead; psA != nullptr; psA = psA->psNext) {
                LOOP_INFO *psLoop = LoopInfoFromEntry(psA);
                LOOP_TEST_RESULT sTest;
                CFG *psSub = CollapseLoopBody(psState, &sRecord, psLoop, &sTest);
                psLoop->bDone = 1;
                FrameLoopBody(psState, asEMCReg, psLoop, psSub, &sTest);
            }
            FlattenSubCFGs(psState, &psFunc->sCfg);
        });
        ExpectBackIndexed(&psFunc->sCfg);
    }

    std::string Name(const CODEBLOCK *psBlock) const
    {
        for (uint32_t uIdx = 0; uIdx < apsBlocks.size(); uIdx++)
            if (apsBlocks[uIdx] == psBlock)
                return "b" + std::to_string(uIdx);
        const INST *psFirst = GetFirstInst(psBlock);
        if (psFirst == nullptr)
            return "-";
        switch (psFirst->eOpcode) {
        case ICNDSTLOOP:
            return "st";
        case ICNDEFLOOP:
            return "ef";
        case ICNDLT:
            return "lt" + std::to_string(psFirst->asArg[CND_SRC_SENSE].uNumber) +
                   (psFirst->asArg[CND_SRC_CONDITION].uType == QLU_REGTYPE_PREDICATE ? "p" : "") +
                   "/" + std::to_string(psFirst->asArg[CND_SRC_ADJUST].uNumber);
        case ICONTINUE:
            return "cont";
        case IBREAK:
            return "brk";
        case IRETURN:
            return "ret";
        case ILOADIMM:
            return "sel=" + std::to_string(psFirst->asArg[0].uNumber);
        case IICOMP32:
            return "sel?" + std::to_string(psFirst->asArg[1].uNumber);
        default:
            return "?";
        }
    }

    std::string Print() const
    {
        std::ostringstream sOut;
        std::vector<const CODEBLOCK *> apsStack = {psFunc->sCfg.psEntry};
        std::set<const CODEBLOCK *> sSeen;
        while (!apsStack.empty()) {
            const CODEBLOCK *psBlock = apsStack.back();
            apsStack.pop_back();
            if (!sSeen.insert(psBlock).second)
                continue;
            if (psBlock->uNumSuccs == 0)
                continue;
            sOut << (sSeen.size() > 1 ? " " : "") << Name(psBlock)
                 << (psBlock->eType == CBTYPE_COND &&
                             psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_EXECPRED
                         ? "*"
                         : "")
                 << ">";
            for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
                sOut << (uSucc > 0 ? "," : "") << Name(psBlock->asSuccs[uSucc].psDest);
            for (uint32_t uSucc = psBlock->uNumSuccs; uSucc-- > 0;)
                apsStack.push_back(psBlock->asSuccs[uSucc].psDest);
        }
        return sOut.str();
    }
};

struct CollapseCase {
    CfgShape sShape;
    std::vector<uint32_t> auStatic;
    const char *pszExpected;
};

TEST_F(CollapseTest, LoopsBecomeFramedBodiesWithJumpBlocks)
{
    const CollapseCase asCases[] = {
        /* the latch's exit test drives ICNDLT; its break block goes */
        {{"do_while", {{1}, {2}, {1, 3}, {}}},
         {},
         "b0>st st>b1 b1>b2 b2>ef ef>lt0p/2 lt0p/2>b1,- ->b3"},
        {{"do_while_static", {{1}, {2}, {1, 3}, {}}},
         {2},
         "b0>st st>b1 b1>b2 b2>ef ef>lt0p/3 lt0p/3>b1,- ->b3"},
        /* a header test is a break; the test has no condition */
        {{"while", {{1}, {2, 3}, {1}, {}}},
         {},
         "b0>st st>b1 b1>b2,brk b2>ef ef>lt1/3 lt1/3>b1,- ->b3 brk*>b2,-"},
        /* two exit targets: a selector, one load and break per exit, one
         * dispatch test after the loop; the absorbed break path 3 breaks
         * where the other instances go on, at 2 */
        {{"two_exits", {{1}, {2, 3}, {1, 4}, {5}, {5}, {6}, {}}},
         {},
         "b0>st st>b1 b1>b2,b3 b2>ef,sel=1 ef>lt1/3 lt1/3>b1,- ->sel?0 sel?0>b5,b4 b5>b6 b4>b5 "
         "sel=1>brk brk*>ef,- b3>sel=0 sel=0>brk brk*>b2,-"},
        /* a return from the loop stays a jump block for the jump levels */
        {{"return", {{1}, {2, 4}, {1, 3}, {4}, {}}},
         {},
         "b0>st st>b1 b1>b2,ret b2>ef ef>lt0p/2 lt0p/2>b1,- ->b3 b3>b4 ret>b2"},
        /* the inner header leaves both loops: the inner dispatch leads to
         * a step block in the outer loop, which the outer loop breaks from */
        {{"break_two_levels", {{1}, {2}, {3, 5}, {2, 4}, {1, 5}, {6}, {}}},
         {},
         "b0>st st>b1 b1>st st>b2 b2>b3,sel=1 b3>ef,sel=0 ef>lt1/3 lt1/3>b2,- ->sel?0 sel?0>b4,- "
         "b4>ef ef>lt0p/2 lt0p/2>b1,- ->b5 b5>b6 ->brk brk*>ef,- sel=0>brk brk*>ef,- sel=1>brk "
         "brk*>b3,-"},
        /* a return from the inner loop's body: the outer loop forgets that
         * exit, so only the inner loop turns it into a jump */
        {{"return_from_inner", {{1}, {2}, {3}, {4, 7}, {2, 5}, {1, 6}, {7}, {}}},
         {},
         "b0>st st>b1 b1>st st>b2 b2>b3 b3>b4,ret b4>ef ef>lt0p/2 lt0p/2>b2,- ->b5 b5>ef "
         "ef>lt0p/2 lt0p/2>b1,- ->b6 b6>b7 ret>ef"},
    };
    for (const CollapseCase &sCase : asCases) {
        SCOPED_TRACE(sCase.sShape.pszName);
        Collapse(sCase.sShape, sCase.auStatic);
        EXPECT_EQ(Print(), sCase.pszExpected);
        Do([&] {
            FreeLoopList(psState, &sRecord.sLoops);
            FreeFunction(psState, psFunc);
            psFunc = nullptr;
        });
    }
}

/* The conversion runs without a size map entry: no loop blocks here. */
class EarlyReturnTest : public CollapseTest {
protected:
    void Convert(const CfgShape &sShape)
    {
        Do([&] {
            psFunc = Build(sShape, &apsBlocks, "f");
            psFunc->eProgram = PROGRAM_MAIN;
            ConvertEarlyReturns(psState, asEMCReg, &psFunc->sCfg, nullptr);
        });
        ExpectBackIndexed(&psFunc->sCfg);
    }
};

TEST_F(EarlyReturnTest, ReturnsBecomeJumpBlocksIntoTheContinuation)
{
    const CollapseCase asCases[] = {
        /* one return: nothing to do */
        {{"single_return", {{1, 2}, {3}, {3}, {4}, {}}}, {}, "b0>b1,b2 b1>b3 b3>b4 b2>b3"},
        /* if (c) { if (d) return; X; } rest */
        {{"nested_return", {{1, 3}, {4, 2}, {3}, {4}, {}}},
         {},
         "b0>b1,b3 b1>ret,b2 ret>b2 b2>b3 b3>b4"},
        /* block 3 returns on a path that merges with the one from 2: the
         * return is converted at 2 on a copy of 3, then at 0 on 3 itself */
        {{"shared_return", {{1, 2}, {3}, {3, 4}, {5, 4}, {5}, {}}},
         {},
         "b0>b1,b2 b1>b3 b3>ret,b4 ret>b4 b4>b5 b2>-,b4 ->ret,b4 ret>b4"},
    };
    for (const CollapseCase &sCase : asCases) {
        SCOPED_TRACE(sCase.sShape.pszName);
        Convert(sCase.sShape);
        EXPECT_EQ(Print(), sCase.pszExpected);
        Do([&] {
            FreeFunction(psState, psFunc);
            psFunc = nullptr;
        });
    }
}

TEST_F(EarlyReturnTest, ReturnBlocksInFrontOfTheExitAreBypassed)
{
    Do([&] {
        psFunc = Build({"returns", {{1, 3}, {2}, {4}, {4}, {}}}, &apsBlocks, "f");
        for (uint32_t uBlock : {1u, 2u})
            AppendInst(psState, apsBlocks[uBlock], NewInst(IRETURN));
        BypassReturnBlocks(psState, psFunc->sCfg.psExit);
    });
    ExpectBackIndexed(&psFunc->sCfg);
    EXPECT_EQ(Print(), "b0>b4,b3 b3>b4");
    EXPECT_EQ(psFunc->sCfg.uNumBlocks, 3u);
}

} // namespace
