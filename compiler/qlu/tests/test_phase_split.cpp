/*
 * The split of a multisampled pixel program into a pixel-rate and a
 * sample-rate phase, and its undoing: each instruction lands in the phase
 * its inputs ask for, and a merged program runs the same instructions in the
 * same order.
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "ir/fixedreg.h"
#include "ir_fixture.h"
#include "opt/optpasses.h"

namespace {

/* A special register that holds a per-sample value. */
const uint32_t SAMPLE_SPECIAL_REGISTER = 16u;

// The fixture makes a small pixel program whose rate is steered by one temporary: a move that
// reads sSample, directly or through another register, is per-sample work, and a move of an
// immediate is per-pixel work. A test places its moves, runs SplitSampleRate, then reads the two
// phases back with Insts or through the owner of each instruction's block.
class PhaseSplitTest : public IrTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    /* entry (the test block) -> exit, one main function, asked to run per sample. */
    void SetUp() override
    {
        IrTest::SetUp();
        // The split takes the request from this parameter. ProgramsThatRunAtOneRate changes only
        // this field after SetUp and expects the phase modes in psPS to follow it.
        f.params.eMSAAMode = QLU_MSAA_MODE_SELECTIVE;
        Do([&] {
            psFunc->pchDesc = "MAIN FUNCTION";
            // The main function starts out marked as sample rate. When nothing in it needs that
            // rate, the split marks it PROGRAM_MAIN instead.
            psFunc->eProgram = PROGRAM_MAIN_SAMPLERATE;
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
            // First and last fragment being the same function is the unsplit state. The tests
            // recognise a split by these two pointers differing.
            psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
            // At level 0 a selective program keeps all its own instructions in the sample-rate
            // phase, so separating pixel-rate work needs at least this level.
            psState->uOptimisationLevel = 1;
            PIXELSHADER_STATE *psPS = psState->sShader.psPS;
            psPS->eFirstPhaseMode = psPS->eLastPhaseMode = QLU_MSAA_MODE_SELECTIVE;
        });
        sSample = Temp();
        // Ties the special register to sSample, so that reading the temporary counts as reading
        // the per-sample input. The register type and number are filled in before the definition
        // is recorded, because they say which register is defined.
        Do([&] {
            FIXED_REG *psIn = AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                                          QLU_REGTYPE_SPECIAL_REGISTER, SAMPLE_SPECIAL_REGISTER, 1);
            psIn->uVRegType = QLU_REGTYPE_TEMP;
            psIn->auVRegNum[0] = sSample.uNumber;
            UseDefAddFixedRegDef(psState, psIn, 0);
        });
    }

    // Places a move from sSrc to sDest and returns it for later identity checks. Without psTo it
    // goes behind the instructions already in the test block, so the order of calls is the program
    // order.
    INST *Mov(const ARG &sDest, const ARG &sSrc, CODEBLOCK *psTo = nullptr)
    {
        INST *psInst = Place(IMOV, psTo);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sSrc);
        });
        return psInst;
    }

    ARG Imm(uint32_t uValue) { return MakeRef(QLU_REGTYPE_IMMEDIATE, uValue); }

    static std::vector<INST *> Insts(const CFG *psCfg)
    {
        /* Along the straight line from the entry. */
        std::vector<INST *> apsInsts;
        // The walk ends at the first block that does not have exactly one successor. The exit
        // block has none but is still visited, which is how the phase change placed there is
        // found. A cycle of single-successor blocks would never end.
        for (const CODEBLOCK *psBlock = psCfg->psEntry; psBlock != nullptr;
             psBlock = psBlock->uNumSuccs == 1 ? psBlock->asSuccs[0].psDest : nullptr)
            for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
                apsInsts.push_back(ps);
        return apsInsts;
    }

    ARG sSample{};
};

/*
 * What reads the per-sample input, and what depends on that, runs per sample; the rest runs
 * once per pixel and ends with the phase change. Undone either way, the program is one
 * function again with the instructions in their old order.
 */
TEST_F(PhaseSplitTest, PerSampleWorkGoesToTheSampleRatePhase)
{
    for (uint32_t bUndoPerSample : {0u, 1u}) {
        SCOPED_TRACE(bUndoPerSample ? "merged per sample" : "merged per pixel");
        // The test framework has already run SetUp once, so each pass drops that program first and
        // builds a fresh one. The split and the merge both rewrite the program, and sSample is a
        // new temporary each time.
        TearDown();
        SetUp();
        // B reads sSample and C reads B, so both are per sample. A reads an immediate and D reads
        // A, so both are per pixel. D is placed last on purpose: it has to move ahead of B and C.
        ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp();
        INST *psA = Mov(sA, Imm(1));
        INST *psB = Mov(sB, sSample);
        INST *psC = Mov(sC, sB);
        INST *psD = Mov(sD, sA);
        Do([&] { SplitSampleRate(psState); });

        FUNC *psPixel = psState->psMainFirstFragment, *psSample = psState->psMainLastFragment;
        ASSERT_NE(psPixel, psSample) << Dump();
        EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT, 0u);
        EXPECT_EQ(psPixel->eProgram, PROGRAM_MAIN);
        EXPECT_EQ(psSample->eProgram, PROGRAM_MAIN_SAMPLERATE);
        EXPECT_STREQ(psPixel->pchDesc, "PIXEL RATE MAIN");
        EXPECT_STREQ(psSample->pchDesc, "SAMPLE RATE MAIN");
        // Only the first phase drops to pixel rate; the last one keeps the mode that was asked
        // for.
        EXPECT_EQ(psState->sShader.psPS->eFirstPhaseMode, QLU_MSAA_MODE_PIXEL);
        EXPECT_EQ(psState->sShader.psPS->eLastPhaseMode, QLU_MSAA_MODE_SELECTIVE);

        // Four instructions: the moves A and D, then the offset load and the phase change that the
        // split adds.
        std::vector<INST *> apsPixel = Insts(&psPixel->sCfg);
        ASSERT_EQ(apsPixel.size(), 4u) << Dump();
        EXPECT_EQ(apsPixel[0], psA);
        EXPECT_EQ(apsPixel[1], psD);
        INST *psLoad = apsPixel[2], *psPHAS = apsPixel[3];
        ASSERT_EQ(psLoad->eOpcode, ILOAD_PHAS_OFFSET);
        ASSERT_EQ(psPHAS->eOpcode, IPHAS);
        // The phase change sits in the exit block, while its load sits at the end of the only
        // block leading there. In a predecessor edge, psDest names the predecessor.
        EXPECT_EQ(psPHAS->psBlock, psPixel->sCfg.psExit);
        ASSERT_EQ(psPHAS->psBlock->uNumPreds, 1u);
        EXPECT_EQ(psLoad->psBlock, psPHAS->psBlock->asPreds[0].psDest);
        // The pair is linked in both directions and also by data, since the load's destination is
        // the phase change's first source. Code that moves or removes one has to keep the other in
        // step.
        EXPECT_EQ(psPHAS->u.psPhas->psLoadInst, psLoad);
        EXPECT_EQ(psLoad->u.psLoadPHASOffset->psPHASInst, psPHAS);
        EXPECT_TRUE(EqualArgs(&psLoad->asDest[0], &psPHAS->asArg[0]));
        // The word carries the mode of the phase that follows, so it matches eLastPhaseMode and
        // not eFirstPhaseMode.
        EXPECT_EQ(psPHAS->u.psPhas->uWord, QLU_MSAA_MODE_SELECTIVE);
        EXPECT_EQ(psPHAS->u.psPhas->bFlag, 1u);
        // Pointers are compared, so the instructions must have been moved to the new function, not
        // cloned.
        EXPECT_EQ(Insts(&psSample->sCfg), (std::vector<INST *>{psB, psC})) << Dump();
        // No instruction may come out of the split with this local mark still set.
        for (INST *psInst : {psA, psB, psC, psD})
            EXPECT_FALSE(GetBit(psInst->auFlag, INST_LOCAL0));

        Do([&] { FinishPhaseSplit(psState, bUndoPerSample); });
        EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT, 0u);
        // The pixel-rate function is the one that survives the merge, whichever rate is chosen.
        EXPECT_EQ(psState->psMainFirstFragment, psPixel);
        EXPECT_EQ(psState->psMainLastFragment, psPixel);
        uint32_t eMode = bUndoPerSample ? QLU_MSAA_MODE_SELECTIVE : QLU_MSAA_MODE_PIXEL;
        EXPECT_EQ(psState->sShader.psPS->eFirstPhaseMode, eMode);
        EXPECT_EQ(psState->sShader.psPS->eLastPhaseMode, eMode);
        EXPECT_EQ(psPixel->eProgram, bUndoPerSample ? PROGRAM_MAIN_SAMPLERATE : PROGRAM_MAIN);
        // The merge joins the phases end to end, so D stays ahead of B and C. That is sound
        // because D depends only on A.
        EXPECT_EQ(Insts(&psPixel->sCfg), (std::vector<INST *>{psA, psD, psB, psC})) << Dump();
        // Both helper instructions must also be gone from the per-opcode lists, not merely from
        // their blocks.
        EXPECT_EQ(psState->sIR.asOpcodeInstList[IPHAS].psHead, nullptr);
        EXPECT_EQ(psState->sIR.asOpcodeInstList[ILOAD_PHAS_OFFSET].psHead, nullptr);
    }
}

/* The split block must lie outside loops: a per-sample read in a loop splits before it. */
TEST_F(PhaseSplitTest, APerSampleReadInALoopSplitsBeforeTheLoop)
{
    CODEBLOCK *psHeader = nullptr, *psExit = psFunc->sCfg.psExit;
    ARG sA = Temp(), sB = Temp();
    INST *psA = Mov(sA, Imm(1));
    // The header branches back to itself or on to the exit, and its predicate comes from an
    // immediate. The move of sSample added below is therefore the only per-sample work in the
    // loop.
    Do([&] {
        psHeader = AllocateBlock(psState, &psFunc->sCfg);
        ARG sPred = MakeNewPredicateArg(psState);
        INST *psTest = AllocInst(psState, nullptr);
        SetOpcode(psState, psTest, IMOVPRED);
        SetDestFromArg(psState, psTest, 0, &sPred);
        ARG sOne = MakeRef(QLU_REGTYPE_IMMEDIATE, 1);
        SetSrcFromArg(psState, psTest, 0, &sOne);
        AppendInst(psState, psHeader, psTest);
        SetBlockUncond(psState, psBlock, psHeader);
        SetBlockConditional(psState, psHeader, &sPred, psHeader, psExit, false);
    });
    INST *psB = Mov(sB, sSample, psHeader);
    Do([&] { SplitSampleRate(psState); });
    FUNC *psPixel = psState->psMainFirstFragment, *psSample = psState->psMainLastFragment;
    ASSERT_NE(psPixel, psSample) << Dump();
    EXPECT_EQ(psA->psBlock->psOwner, &psPixel->sCfg) << Dump();
    EXPECT_EQ(psB->psBlock->psOwner, &psSample->sCfg) << Dump();
    // The loop block itself changes owner; the instruction is not pulled out into another block.
    EXPECT_EQ(psB->psBlock, psHeader);
}

/* An array written at pixel rate and written again per sample would be used by both phases:
 * the split moves above its first use, and the array belongs to the sample-rate phase. */
TEST_F(PhaseSplitTest, AnArrayUsedPerSampleTakesItsEarlierUsesAlong)
{
    CODEBLOCK *psLater = nullptr;
    uint32_t uArray = 0;
    // The two array writes go into separate blocks, so the split has to move back across a block
    // boundary to reach the first one.
    Do([&] {
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, 0, 2);
        psLater = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockUncond(psState, psBlock, psLater);
        SetBlockUncond(psState, psLater, psFunc->sCfg.psExit);
    });
    ASSERT_EQ(psState->apsVecArrayReg[uArray]->ePlacement, PROGRAM_MAIN_SAMPLERATE);
    INST *psPixel = Mov(Temp(), Imm(3));
    // This write takes only an immediate and would be pixel-rate work by its inputs. Sharing the
    // array with the later write pulls it along, even though the two touch different elements.
    INST *psFirst = Mov(MakeRef(QLU_REGTYPE_REGARRAY, uArray, 0), Imm(1));
    INST *psSampleWrite = Mov(MakeRef(QLU_REGTYPE_REGARRAY, uArray, 1), sSample, psLater);
    Do([&] { SplitSampleRate(psState); });
    FUNC *psSample = psState->psMainLastFragment;
    ASSERT_NE(psState->psMainFirstFragment, psSample) << Dump();
    EXPECT_EQ(psPixel->psBlock->psOwner, &psState->psMainFirstFragment->sCfg) << Dump();
    EXPECT_EQ(psFirst->psBlock->psOwner, &psSample->sCfg) << Dump();
    EXPECT_EQ(psSampleWrite->psBlock->psOwner, &psSample->sCfg) << Dump();
    EXPECT_EQ(psState->apsVecArrayReg[uArray]->ePlacement, PROGRAM_MAIN_SAMPLERATE);
}

/* Without per-sample work, or without pixel-rate work when every sample is shaded, no phase
 * change is made; without optimisation a selective request still changes phase first thing. */
TEST_F(PhaseSplitTest, ProgramsThatRunAtOneRate)
{
    const struct {
        const char *pszName;
        bool bSampleRead;
        bool bPixelWork;
        uint32_t eMode;
        uint32_t uOptimisationLevel;
        bool bSplit;
        uint32_t eFirstMode, eLastMode;
    } asCases[] = {
        {"nothing per sample", false, true, QLU_MSAA_MODE_SELECTIVE, 1, false, QLU_MSAA_MODE_PIXEL,
         QLU_MSAA_MODE_PIXEL},
        {"everything per sample", true, false, QLU_MSAA_MODE_FULL, 1, false, QLU_MSAA_MODE_FULL,
         QLU_MSAA_MODE_FULL},
        {"selective without optimisation", true, true, QLU_MSAA_MODE_SELECTIVE, 0, true,
         QLU_MSAA_MODE_PIXEL, QLU_MSAA_MODE_SELECTIVE},
        {"full without optimisation", true, true, QLU_MSAA_MODE_FULL, 0, false, QLU_MSAA_MODE_FULL,
         QLU_MSAA_MODE_FULL},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        // Set after SetUp, which would otherwise put the selective mode back.
        f.params.eMSAAMode = c.eMode;
        psState->uOptimisationLevel = c.uOptimisationLevel;
        std::vector<INST *> apsAll;
        if (c.bPixelWork)
            apsAll.push_back(Mov(Temp(), Imm(1)));
        if (c.bSampleRead)
            apsAll.push_back(Mov(Temp(), sSample));
        Do([&] { SplitSampleRate(psState); });
        PIXELSHADER_STATE *psPS = psState->sShader.psPS;
        EXPECT_EQ(psPS->eFirstPhaseMode, c.eFirstMode);
        EXPECT_EQ(psPS->eLastPhaseMode, c.eLastMode);
        EXPECT_EQ((psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) != 0, c.bSplit);
        EXPECT_EQ(psState->psMainFirstFragment != psState->psMainLastFragment, c.bSplit);
        if (!c.bSplit) {
            // An unsplit program still has to be marked with its one rate: PROGRAM_MAIN in pixel
            // mode, PROGRAM_MAIN_SAMPLERATE in full mode.
            EXPECT_EQ(psFunc->eProgram,
                      c.eLastMode == QLU_MSAA_MODE_PIXEL ? PROGRAM_MAIN : PROGRAM_MAIN_SAMPLERATE);
            EXPECT_EQ(Insts(&psFunc->sCfg), apsAll) << Dump();
            continue;
        }
        /* The phase change is all the pixel-rate phase holds. */
        std::vector<INST *> apsPixel = Insts(&psState->psMainFirstFragment->sCfg);
        // Two instructions, the offset load and the phase change. Even the move of an immediate is
        // left to the sample-rate phase here.
        ASSERT_EQ(apsPixel.size(), 2u) << Dump();
        EXPECT_EQ(apsPixel[1]->eOpcode, IPHAS);
        EXPECT_EQ(Insts(&psState->psMainLastFragment->sCfg), apsAll) << Dump();
    }
}

TEST_F(PhaseSplitTest, MergingBackChecksTheModes)
{
    Mov(Temp(), sSample);
    Do([&] { SplitSampleRate(psState); });
    ASSERT_NE(psState->psMainFirstFragment, psState->psMainLastFragment) << Dump();
    // Spoils a valid split: a per-sample merge is asked for while the last phase claims pixel
    // rate, and the merge must stop on that contradiction.
    psState->sShader.psPS->eLastPhaseMode = QLU_MSAA_MODE_PIXEL;
    ExpectInternalError([&] { FinishPhaseSplit(psState, 1); }, "eLastPhaseMode");
}

} // namespace
