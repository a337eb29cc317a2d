/*
 * The pixel-output passes: the accumulation-buffer bindings made ready for register allocation
 * (writes of the outputs, copies of inputs read after their register is written, the last-write
 * mark) and the clean-up after instruction selection (output dependencies of writes on the
 * blends that read their register, folded F16 element moves).
 */
#include "cfg/dominators.h"
#include "inst_eval.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "ir_fixture.h"
#include "opt/floathw.h"
#include "opt/optpasses.h"
#include "opt/psb.h"
#include "opt/psb_blend.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "qlu_pipeline.h"

#include <cmath>
#include <random>

namespace {

// Sets up a pixel program of one working block followed by an empty exit block, and gives the
// tests helpers to bind pixel-output registers and place instructions. The derived fixtures below
// build on it.
class PixelOutputPassTest : public IrTest {
protected:
    // The bindings hang on sShader.psPS, which belongs to a pixel shader, so the state has to be
    // created as one.
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    void SetUp() override
    {
        // The base comes first because it provides psState, psFunc and psBlock, which the rest of
        // the set-up changes.
        IrTest::SetUp();
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            /* The passes run on hardware instructions. */
            psState->uFlags |= QLU_FLAGS_HARDWARE_INSTS;
            // psBlock becomes the entry and runs straight on into the exit block. Tests look in
            // psBlock for instructions they placed and in the exit for writes the pass appended.
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
            // One function is both the first and the last fragment of the main program, meaning it
            // is not split into phases; the split tests check whether the last fragment still
            // equals psFunc.
            psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
        });
    }

    /* A binding of uCount temporaries to pixel-output registers from 0. */
    FIXED_REG *Bind(bool bInput, const std::vector<ARG> &asRegs)
    {
        // An input binding defines its temporaries at the shader's start and an output binding
        // uses them at its end, hence the def for one and the use for the other. The pass may
        // replace the numbers in auVRegNum, so tests keep the returned pointer to see what is
        // bound afterwards.
        FIXED_REG *psBinding = nullptr;
        Do([&] {
            psBinding = AddFixedReg(psState, PROGRAM_MAIN,
                                    bInput ? FIXED_REG_LOCATION_INPUT : FIXED_REG_LOCATION_OUTPUT,
                                    QLU_REGTYPE_PIXEL_OUTPUT, 0, (uint32_t)asRegs.size());
            psBinding->uVRegType = QLU_REGTYPE_TEMP;
            // The number is stored before its def or use is recorded, because the record is made
            // from the binding and the index alone.
            for (uint32_t i = 0; i < asRegs.size(); i++) {
                psBinding->auVRegNum[i] = asRegs[i].uNumber;
                if (bInput)
                    UseDefAddFixedRegDef(psState, psBinding, i);
                else
                    UseDefAddFixedRegUse(psState, psBinding, i);
            }
            // The passes are handed just the state and find the bindings through these two
            // pointers. A test that never binds outputs leaves the output one as the set-up had
            // it.
            if (bInput)
                psState->sShader.psPS->psInAccumBufferFixedReg = psBinding;
            else
                psState->sShader.psPS->psOutAccumBufferFixedReg = psBinding;
        });
        return psBinding;
    }

    // Gives a temporary an ordinary definition, one that is not a pixel-output write, so that an
    // output bound to it counts as computed elsewhere.
    INST *PlaceImmMove(const ARG &sDest, uint32_t uValue)
    {
        INST *psInst = Place(IMOV);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uValue);
        });
        return psInst;
    }

    // Writes sSrc to sDest as a pixel output. Whether sDest really is one depends on a binding
    // that names it, which a test may add after the write.
    INST *PlacePOutWrite(const ARG &sDest, const ARG &sSrc)
    {
        INST *psInst = Place(IPOUTWRITE);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sSrc);
        });
        return psInst;
    }

    /* The opcodes of a block, in order. */
    std::vector<uint32_t> Opcodes(CODEBLOCK *psOf)
    {
        // Comparing the whole list checks the order and also that nothing was added or left
        // behind.
        std::vector<uint32_t> aeOpcodes;
        for (INST *psInst = GetFirstInst(psOf); psInst != nullptr; psInst = GetNextInst(psInst))
            aeOpcodes.push_back(psInst->eOpcode);
        return aeOpcodes;
    }
};

/* The program records that it reads the accumulation buffer when a load reads it, when its
 * input registers are read, or when a feedback may discard by the inhibition flag; the record is
 * made with or without an output binding. */
TEST_F(PixelOutputPassTest, ReadsOfTheAccumulationBufferAreRecorded)
{
    // Each case builds one shape. The two loads differ only in the memory dependency attached, and
    // the two feedbacks only in a compiler flag, so a wrong answer points at the condition that
    // was missed.
    enum { NOTHING, LOAD_OTHER, LOAD_BUFFER, INPUT_READ, FEEDBACK, FEEDBACK_INHIBITS };
    const struct {
        const char *pszName;
        int eShape;
        bool bOutputs;
        bool bRead;
    } asCases[] = {
        {"nothing read", NOTHING, true, false},
        {"a load of other memory", LOAD_OTHER, true, false},
        {"a load of the buffer", LOAD_BUFFER, true, true},
        {"a load of the buffer, no output binding", LOAD_BUFFER, false, true},
        {"an input register read", INPUT_READ, true, true},
        {"a feedback", FEEDBACK, true, false},
        {"a feedback that discards by the inhibition", FEEDBACK_INHIBITS, false, true},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        // Flags, bindings and instructions of one case would carry over into the next, so the
        // fixture is taken down and built again on each pass.
        TearDown();
        SetUp();
        ARG sIn = Temp(), sOut = Temp();
        Bind(true, {sIn});
        if (c.eShape == LOAD_OTHER || c.eShape == LOAD_BUFFER) {
            INST *psLoad = PlaceMemory(ILD, 0);
            // The load's opcode says nothing about what it reads; this dependency is what ties it
            // to the accumulation buffer.
            if (c.eShape == LOAD_BUFFER)
                Do([&] { AddInstMemDep(psState, psLoad, LDST_BUFFER_TYPE_ACCUM_BUFFER, 0); });
        }
        // An ordinary move from the bound input is enough to count as a read. In the other cases
        // the input is bound but has no reader, which must not count.
        if (c.eShape == INPUT_READ) {
            INST *psCopy = Place(IMOV);
            Do([&] {
                ARG sCopy = MakeNewTempArg(psState);
                SetDestFromArg(psState, psCopy, 0, &sCopy);
                SetSrcFromArg(psState, psCopy, 0, &sIn);
            });
        }
        if (c.eShape == FEEDBACK || c.eShape == FEEDBACK_INHIBITS)
            Place(IISPFEEDBACK);
        // The same feedback instruction counts as a read with this flag and does not without it.
        if (c.eShape == FEEDBACK_INHIBITS)
            psState->uCompilerFlags2 |= UF2_DISCARD_INHIBIT_FEEDBACK;
        // The output value is defined in every case, even where it is not bound, so the cases
        // without a binding differ from the others in nothing else.
        PlaceImmMove(sOut, 1);
        if (c.bOutputs)
            Bind(false, {sOut});
        Do([&] { CombinePixelOutputWrites(psState); });
        EXPECT_EQ((psState->uFlags & QLU_FLAGS_ACCUM_BUFFER_READ) != 0, c.bRead);
    }
}

// Outputs that ordinary instructions computed are copied to the pixel-output registers by new
// writes in the exit block, in register order. The computing moves stay where they were.
TEST_F(PixelOutputPassTest, OutputsComputedElsewhereAreWrittenAtTheEndAndTheLastIsMarked)
{
    ARG sA = Temp(), sB = Temp();
    PlaceImmMove(sA, 1);
    PlaceImmMove(sB, 2);
    FIXED_REG *psOut = Bind(false, {sA, sB});
    Do([&] { CombinePixelOutputWrites(psState); });

    // The exit was empty before the pass, so its two instructions are the pass's own.
    CODEBLOCK *psExit = psFunc->sCfg.psExit;
    ASSERT_EQ(Opcodes(psExit), (std::vector<uint32_t>{IPOUTWRITE, IPOUTWRITE}));
    INST *psFirst = GetFirstInst(psExit), *psSecond = GetNextInst(psFirst);
    const INST *apsWrites[] = {psFirst, psSecond};
    const ARG asValues[] = {sA, sB};
    for (uint32_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        /* The binding now names the written register, which only the write defines. */
        EXPECT_EQ(apsWrites[i]->asDest[0].uNumber, psOut->auVRegNum[i]);
        // The binding must have moved to a new temporary. If it still named the computed value,
        // the value and the output register would be tied together again.
        EXPECT_NE(psOut->auVRegNum[i], asValues[i].uNumber);
        EXPECT_TRUE(EqualArgs(&apsWrites[i]->asArg[0], &asValues[i]));
    }
    // The mark belongs to one write, the final one in program order.
    EXPECT_FALSE(psFirst->u.psPOutWrite->bLast);
    EXPECT_TRUE(psSecond->u.psPOutWrite->bLast);
    EXPECT_EQ(Opcodes(psBlock), (std::vector<uint32_t>{IMOV, IMOV}));
}

// Neither output needs a new write: one already sits in its register from the start, the other
// gets there by a write of its own. The pass must then leave the bindings alone.
TEST_F(PixelOutputPassTest, PassedThroughAndDirectlyWrittenOutputsStayAsTheyAre)
{
    /* Register 0 passes the input through; register 1 is written by its pixel-output write,
     * which nothing else reads. */
    ARG sIn0 = Temp(), sIn1 = Temp(), sOut1 = Temp(), sValue = Temp();
    Bind(true, {sIn0, sIn1});
    PlaceImmMove(sValue, 3);
    INST *psWrite = PlacePOutWrite(sOut1, sValue);
    // Naming sIn0 in the output binding at the index it has in the input binding is what makes
    // register 0 pass through.
    FIXED_REG *psOut = Bind(false, {sIn0, sOut1});
    Do([&] { CombinePixelOutputWrites(psState); });
    EXPECT_EQ(Opcodes(psBlock), (std::vector<uint32_t>{IMOV, IPOUTWRITE}));
    EXPECT_EQ(Opcodes(psFunc->sCfg.psExit), std::vector<uint32_t>{});
    EXPECT_EQ(psOut->auVRegNum[0], sIn0.uNumber);
    EXPECT_EQ(psOut->auVRegNum[1], sOut1.uNumber);
    // The mark is also set on a write that was there before the pass, not just on writes the pass
    // creates.
    EXPECT_TRUE(psWrite->u.psPOutWrite->bLast);
}

/*
 * With the caller's render targets described, an output that passes its input through is written
 * again at the end from a copy of the input made at the start, when the description asks for it
 * or when another output is computed and fast clears are allowed; otherwise it stays.
 */
TEST_F(PixelOutputPassTest, PassedThroughOutputsAreWrittenAgainWhereTheRenderTargetsNeedIt)
{
    // The first two rows differ only in bNoFastClears and have opposite results. The third sets
    // the description's own flag and is rewritten although fast clears are off. In the fourth, the
    // flag counts for nothing because UF2_MRT_SETUP is not set.
    const struct {
        const char *pszName;
        bool bSetup, bSetupFlag, bNoFastClears;
        bool bRewritten;
    } asCases[] = {
        {"another output computed", true, false, false, true},
        {"fast clears not allowed", true, false, true, false},
        {"the description asks for it", true, true, true, true},
        {"no render-target description", false, true, false, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        // The description lives on this pass's stack while f.params holds a plain pointer to it,
        // so the pointer is cleared right after the pass, before sSetup goes out of scope.
        UNIFLEX_RENDER_TARGET_SETUP sSetup{};
        sSetup.bFlag = c.bSetupFlag ? 1 : 0;
        f.params.psMRTSetup = &sSetup;
        psState->uCompilerFlags2 |=
            (c.bSetup ? UF2_MRT_SETUP : 0u) | (c.bNoFastClears ? UF2_NO_FAST_CLEARS : 0u);
        /* Register 0 passes the input through; register 1 is computed. */
        ARG sIn0 = Temp(), sIn1 = Temp(), sValue = Temp();
        Bind(true, {sIn0, sIn1});
        INST *psCompute = PlaceImmMove(sValue, 3);
        // Input 1 is bound but not passed on: output 1 is the computed sValue, the other output
        // that makes the rewrite necessary in the first row.
        FIXED_REG *psOut = Bind(false, {sIn0, sValue});
        Do([&] { CombinePixelOutputWrites(psState); });
        f.params.psMRTSetup = nullptr;

        CODEBLOCK *psExit = psFunc->sCfg.psExit;
        // Left alone means two things: register 0 is still bound to the input itself, and no copy
        // was put in front of the program's first instruction.
        if (!c.bRewritten) {
            EXPECT_EQ(psOut->auVRegNum[0], sIn0.uNumber);
            EXPECT_EQ(GetFirstInst(psBlock), psCompute);
            continue;
        }
        /* The copy opens the program and the write of register 0 closes it. */
        INST *psCopy = GetFirstInst(psBlock);
        // IOPCODE_3 serves as the pixel-output read in these tests. It has to come before
        // everything else, while the register still holds the incoming colour.
        ASSERT_EQ(psCopy->eOpcode, IOPCODE_3);
        EXPECT_EQ(GetNextInst(psCopy), psCompute);
        EXPECT_TRUE(EqualArgs(&psCopy->asArg[0], &sIn0));
        INST *psWrite = nullptr;
        // The exit also holds the write of the computed register 1, so the wanted write is found
        // by the number that register 0 is now bound to.
        for (INST *ps = GetFirstInst(psExit); ps != nullptr; ps = GetNextInst(ps))
            if (ps->eOpcode == IPOUTWRITE && ps->asDest[0].uNumber == psOut->auVRegNum[0])
                psWrite = ps;
        ASSERT_NE(psWrite, nullptr);
        EXPECT_NE(psOut->auVRegNum[0], sIn0.uNumber);
        EXPECT_TRUE(EqualArgs(&psWrite->asArg[0], &psCopy->asDest[0]));
        uint32_t uNumber = 0;
        // The mask must have this single bit: the written temporary may live in a pixel-output
        // register and nowhere else.
        EXPECT_EQ(GetArgRegisterTypeMask(psState, &psWrite->asDest[0], &uNumber),
                  1u << QLU_REGTYPE_PIXEL_OUTPUT);
    }
}

/* An output register nothing defines (the program reads an output it never wrote) has no write
 * to keep apart: it stays bound as it is, the written one gets its write as before. */
TEST_F(PixelOutputPassTest, AnOutputNothingDefinesStaysBound)
{
    ARG sIn0 = Temp(), sIn1 = Temp(), sUndefined = Temp(), sOut1 = Temp(), sValue = Temp();
    Bind(true, {sIn0, sIn1});
    PlaceImmMove(sValue, 3);
    PlacePOutWrite(sOut1, sValue);
    // sUndefined is bound without a definition, while register 1 has a write of its own, so the
    // two bindings can be checked side by side.
    FIXED_REG *psOut = Bind(false, {sUndefined, sOut1});
    Do([&] { CombinePixelOutputWrites(psState); });
    EXPECT_EQ(psOut->auVRegNum[0], sUndefined.uNumber);
    EXPECT_EQ(psOut->auVRegNum[1], sOut1.uNumber);
    // No write is made up for the undefined output, because there is no value to write.
    EXPECT_EQ(Opcodes(psFunc->sCfg.psExit), std::vector<uint32_t>{});
}

// Input and output 0 are the same register, so the write destroys the colour that a later
// instruction still wants. The pass saves the colour by copying it just before the write.
TEST_F(PixelOutputPassTest, AnInputReadAfterItsRegisterIsWrittenIsCopiedBeforeTheWrite)
{
    ARG sIn = Temp(), sOut = Temp(), sValue = Temp(), sLate = Temp();
    FIXED_REG *psIn = Bind(true, {sIn});
    PlaceImmMove(sValue, 3);
    INST *psWrite = PlacePOutWrite(sOut, sValue);
    // This move stands after the write and reads the input; without it there would be nothing to
    // save.
    PlaceCopy(sLate, sIn);
    Bind(false, {sOut});
    Do([&] {
        UpdateDominators(psState, &psFunc->sCfg);
        CombinePixelOutputWrites(psState);
    });
    ASSERT_EQ(Opcodes(psBlock), (std::vector<uint32_t>{IMOV, IOPCODE_3, IPOUTWRITE, IMOV}));
    INST *psCopy = GetPrevInst(psWrite);
    // The copy takes over the old name sIn, so later readers need no change, and the binding gets
    // a new number in its place. The copy goes from the new number to the old one.
    EXPECT_TRUE(EqualArgs(&psCopy->asDest[0], &sIn));
    EXPECT_EQ(psCopy->asArg[0].uNumber, psIn->auVRegNum[0]);
    EXPECT_NE(psIn->auVRegNum[0], sIn.uNumber);
}

// A pixel-output write whose destination no output binding names has no register to write, so it
// turns into a plain move, in place and with its value still available.
TEST_F(PixelOutputPassTest, AWriteOfARegisterThatIsNotAPixelOutputBecomesAMove)
{
    ARG sOut = Temp(), sValue = Temp(), sOther = Temp();
    PlaceImmMove(sValue, 3);
    PlacePOutWrite(sOut, sValue);
    // Only sOut is bound below, which leaves sOther as an ordinary temporary.
    INST *psStray = PlacePOutWrite(sOther, sValue);
    Bind(false, {sOut});
    Do([&] { CombinePixelOutputWrites(psState); });
    EXPECT_EQ(psStray->eOpcode, IMOV);
    EXPECT_EQ(Opcodes(psBlock), (std::vector<uint32_t>{IMOV, IPOUTWRITE, IMOV}));
}

// Joining two writes requires their source values in consecutive registers, which only register
// groups can demand. The test runs once without and once with the group index.
TEST_F(PixelOutputPassTest, WritesOfAPairBecomeOneWriteWhenGroupsCanMakeThemConsecutive)
{
    for (bool bGroups : {false, true}) {
        SCOPED_TRACE(bGroups ? "register groups" : "no register groups");
        TearDown();
        SetUp();
        if (bGroups)
            Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
        // Register 1 is deliberately written before register 0. The joined write must still list
        // them by register number, not by their order in the program.
        ARG sOut0 = Temp(), sOut1 = Temp(), sValue0 = Temp(), sValue1 = Temp();
        PlaceImmMove(sValue1, 1);
        INST *psSecond = PlacePOutWrite(sOut1, sValue1);
        PlaceImmMove(sValue0, 2);
        INST *psFirst = PlacePOutWrite(sOut0, sValue0);
        Bind(false, {sOut0, sOut1});
        Do([&] { CombinePixelOutputWrites(psState); });
        if (!bGroups) {
            EXPECT_EQ(Opcodes(psBlock),
                      (std::vector<uint32_t>{IMOV, IPOUTWRITE, IMOV, IPOUTWRITE}));
            // psFirst writes register 0 but comes last in the block, so it is the one that bears
            // the mark.
            EXPECT_TRUE(psFirst->u.psPOutWrite->bLast);
            continue;
        }
        /* The earlier write, of register 1, moved down to the later one and writes both. */
        ASSERT_EQ(Opcodes(psBlock), (std::vector<uint32_t>{IMOV, IMOV, IPOUTWRITE}));
        INST *psBoth = GetLastInst(psBlock);
        // The instruction that wrote register 1 is kept and widened to two destinations; the other
        // is gone from the block.
        EXPECT_EQ(psBoth, psSecond);
        ASSERT_EQ(psBoth->uDestCount, 2u);
        EXPECT_TRUE(EqualArgs(&psBoth->asDest[0], &sOut0) && EqualArgs(&psBoth->asDest[1], &sOut1));
        EXPECT_TRUE(EqualArgs(&psBoth->asArg[0], &sValue0) &&
                    EqualArgs(&psBoth->asArg[1], &sValue1));
        EXPECT_TRUE(psBoth->u.psPOutWrite->bLast);
        Do([&] {
            // The pass must have recorded the two values as a mandatory group. Without that,
            // register allocation could place them apart and the joined write could not read both.
            EXPECT_TRUE(
                RegistersAreConsecutive(psState, &sValue0, &sValue1, REG_GROUP_PRI_MANDATORY));
            // This fixture's TearDown does not free the index, so it is freed here, before the
            // state it belongs to goes away.
            DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
        });
    }
}

/* A program split at its exit, whose sample-rate part is one block holding other work or
 * nothing. */
class SampleRateSplitTest : public PixelOutputPassTest {
protected:
    // The asserts pin down the starting point: the split made a second function with a single
    // block, so a test can tell a merge from a split that never happened.
    void BuildSplit(bool bOtherWork)
    {
        Bind(false, {Temp()});
        Do([&] { InsertPhaseSplit(psState, psFunc->sCfg.psExit, QLU_MSAA_MODE_SELECTIVE); });
        FUNC *psSampleRate = psState->psMainLastFragment;
        ASSERT_NE(psSampleRate, psFunc);
        ASSERT_EQ(psSampleRate->sCfg.uNumBlocks, 1u);
        // An IUNINIT that defines a temporary does nothing useful when run, yet it is work other
        // than blending and is enough to keep the part.
        if (bOtherWork) {
            ARG sValue = Temp();
            INST *psDef = Place(IUNINIT, psSampleRate->sCfg.psEntry);
            Do([&] { SetDestFromArg(psState, psDef, 0, &sValue); });
        }
    }
};

// With nothing in the sample-rate part beyond blending, the split is undone: the flag is cleared,
// psFunc is the last fragment again, the last phase runs at pixel rate and no IPHAS instruction is
// left.
TEST_F(SampleRateSplitTest, APartThatOnlyBlendsIsSettledAtPixelRate)
{
    BuildSplit(false);
    Do([&] { GeneratePixelOutput(psState); });
    EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT, 0u);
    EXPECT_EQ(psState->psMainLastFragment, psFunc);
    EXPECT_EQ(psState->sShader.psPS->eLastPhaseMode, QLU_MSAA_MODE_PIXEL);
    EXPECT_EQ(psState->sIR.asOpcodeInstList[IPHAS].psHead, nullptr);
}

// The same split with one more instruction in it. Undoing it would run that instruction once per
// pixel, so the flag and the second function have to survive.
TEST_F(SampleRateSplitTest, APartWithOtherWorkStaysSplit)
{
    BuildSplit(true);
    Do([&] { GeneratePixelOutput(psState); });
    EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT, 0u);
    EXPECT_NE(psState->psMainLastFragment, psFunc);
}

// The counterpart of the joined writes: two reads of neighbouring input registers become one
// instruction with two destinations, which must then be consecutive.
TEST_F(PixelOutputPassTest, ReadsOfAnInputPairBecomeOneRead)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    ARG sIn0 = Temp(), sIn1 = Temp(), sRead0 = Temp(), sRead1 = Temp();
    Bind(true, {sIn0, sIn1});
    INST *psFirst = Place(IOPCODE_3);
    INST *psSecond = Place(IOPCODE_3);
    // The read placed first is the one of register 1, so the joined read shows that the order
    // comes from the registers.
    Do([&] {
        SetDestFromArg(psState, psFirst, 0, &sRead1);
        SetSrcFromArg(psState, psFirst, 0, &sIn1);
        SetDestFromArg(psState, psSecond, 0, &sRead0);
        SetSrcFromArg(psState, psSecond, 0, &sIn0);
    });
    /* The outputs pass the inputs through. */
    Bind(false, {sIn0, sIn1});
    Do([&] { CombinePixelOutputWrites(psState); });
    ASSERT_EQ(Opcodes(psBlock), std::vector<uint32_t>{IOPCODE_3});
    INST *psBoth = GetFirstInst(psBlock);
    ASSERT_EQ(psBoth->uDestCount, 2u);
    EXPECT_TRUE(EqualArgs(&psBoth->asDest[0], &sRead0) && EqualArgs(&psBoth->asDest[1], &sRead1));
    EXPECT_TRUE(EqualArgs(&psBoth->asArg[0], &sIn0) && EqualArgs(&psBoth->asArg[1], &sIn1));
    Do([&] {
        // Here the group is made of the destinations, since they are what one instruction fills
        // together.
        EXPECT_TRUE(RegistersAreConsecutive(psState, &sRead0, &sRead1, REG_GROUP_PRI_MANDATORY));
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
}

// The write overwrites a register that the blend still has to read. An extra source on the write
// names the blend's result, which forces the blend to come first when instructions are reordered.
TEST_F(PixelOutputPassTest, AWriteDependsOnTheBlendThatReadsItsRegisterFirst)
{
    /* The blend reads register 1's input and writes register 0; the write writes register 1. */
    ARG sIn0 = Temp(), sIn = Temp(), sBlended = Temp(), sOut = Temp(), sValue = Temp();
    Bind(true, {sIn0, sIn});
    Bind(false, {sBlended, sOut});
    INST *psBlend = Place(IPSB_BLEND);
    Do([&] {
        SetDestFromArg(psState, psBlend, 0, &sBlended);
        // Raising the argument count opens slots up to the dependency's. They are marked unused
        // first, and then the one that matters is filled.
        SetArgumentCount(psState, psBlend, PSB_BLEND_ARG_POUT_OUTDEP + 1);
        for (uint32_t i = 0; i <= PSB_BLEND_ARG_POUT_OUTDEP; i++)
            SetSrcUnused(psState, psBlend, i);
        // sIn is bound to register 1, the register the write below will overwrite, while the
        // blend's own result goes to register 0.
        SetSrcFromArg(psState, psBlend, PSB_BLEND_ARG_POUT, &sIn);
        psBlend->u.psPsbBlend->uChanCount = 2;
    });
    INST *psValue = Place(IUNINIT);
    Do([&] { SetDestFromArg(psState, psValue, 0, &sValue); });
    INST *psWrite = PlacePOutWrite(sOut, sValue);
    Do([&] { GeneratePixelOutput(psState); });
    ASSERT_EQ(GetArgumentCount(psWrite), POUTWRITE_OUTDEP_ARGINDEX + 1);
    EXPECT_TRUE(EqualArgs(&psWrite->asArg[POUTWRITE_OUTDEP_ARGINDEX], &sBlended));
    // A write of two registers has its second value in argument 1. This one writes a single
    // register, so the slot stays unused and the dependency goes in its own slot after it.
    EXPECT_EQ(psWrite->asArg[1].uType, QLU_REGTYPE_UNUSEDSOURCE);
}

/* Blends whose source colour is sSrc, the destination colour read from input register 0. */
class BlendSourceInitTest : public PixelOutputPassTest {
protected:
    void SetUp() override
    {
        PixelOutputPassTest::SetUp();
        sIn = Temp();
        // The second input has no name because no blend reads it. It is there so that inputs and
        // outputs cover the same two registers.
        Bind(true, {sIn, Temp()});
        asOut[0] = Temp();
        asOut[1] = Temp();
        Bind(false, {asOut[0], asOut[1]});
    }

    /* A blend writing output register uOut. */
    INST *PlaceBlend(uint32_t uOut, const ARG &sSrc, uint32_t uChanCount, BLEND_FACTOR sSrcFactor,
                     BLEND_FACTOR sDestFactor)
    {
        // The constant and dependency slots stay unused. Source and destination each use their
        // first slot only, because two F16 channels fit in one register.
        INST *psBlend = Place(IPSB_BLEND);
        Do([&] {
            SetDestFromArg(psState, psBlend, 0, &asOut[uOut]);
            SetArgumentCount(psState, psBlend, PSB_BLEND_ARG_POUT_OUTDEP + 1);
            for (uint32_t i = 0; i <= PSB_BLEND_ARG_POUT_OUTDEP; i++)
                SetSrcUnused(psState, psBlend, i);
            SetSrcFromArg(psState, psBlend, PSB_BLEND_ARG_SRC, &sSrc);
            SetSrcFromArg(psState, psBlend, PSB_BLEND_ARG_POUT, &sIn);
        });
        PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
        psParams->ePOutFmt = FLOAT_FMT_F16;
        psParams->uChanCount = uChanCount;
        psParams->sBlend.sSrcColourFactor = sSrcFactor;
        psParams->sBlend.sDestColourFactor = sDestFactor;
        psParams->sBlend.sSrcAlphaFactor = {8, 0};
        psParams->sBlend.sDestAlphaFactor = {8, 0};
        return psBlend;
    }

    // With IMOV the value is the immediate. With any other opcode uImmediate is ignored; IUNINIT
    // then leaves a value that nothing is known about.
    ARG ValueOf(uint32_t eOpcode, uint32_t uImmediate)
    {
        ARG sValue = Temp();
        INST *psDef = Place(eOpcode);
        Do([&] {
            SetDestFromArg(psState, psDef, 0, &sValue);
            if (eOpcode == IMOV)
                SetSrc(psState, psDef, 0, QLU_REGTYPE_IMMEDIATE, uImmediate);
        });
        return sValue;
    }

    ARG sIn{}, asOut[2]{};
    const BLEND_FACTOR sZero = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
    const BLEND_FACTOR sDestColour = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, 0};
    const BLEND_FACTOR sSrcColour = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR, 0};
};

// A zero factor does not make the source harmless: 0 times infinity or NaN is NaN. An undefined
// source that no factor uses is therefore replaced by a finite one, and a single zero serves both
// blends.
TEST_F(BlendSourceInitTest, UnreadSourceChannelsAreZeroedOnceForBlendsThatShareThem)
{
    /* dest * dest: the source colour is not read, so it is zeroed where both blends can see it. */
    ARG sSrc = ValueOf(IUNINIT, 0);
    INST *psFirst = PlaceBlend(0, sSrc, 2, sZero, sDestColour);
    INST *psSecond = PlaceBlend(1, sSrc, 2, sZero, sDestColour);
    Do([&] {
        // The dominator tree has to be current, because the shared zero must stand where it
        // reaches both blends.
        UpdateDominators(psState, &psFunc->sCfg);
        GeneratePixelOutput(psState);
    });
    ASSERT_EQ(Opcodes(psBlock), (std::vector<uint32_t>{IUNINIT, IMOV, IPSB_BLEND, IPSB_BLEND}));
    // The instruction just before the first blend, hence also before the second.
    INST *psZero = GetPrevInst(psFirst);
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psZero->asArg[0], 0));
    for (INST *psBlend : {psFirst, psSecond}) {
        EXPECT_TRUE(EqualArgs(&psBlend->asArg[PSB_BLEND_ARG_SRC], &psZero->asDest[0]));
        // The mark records that the blend does not depend on its source channels, so their finite
        // value is free to be chosen.
        EXPECT_TRUE(psBlend->u.psPsbBlend->bUnreadSrcChans);
    }
}

// Two reasons to leave a source alone: it is already finite, or the blend really uses it. They
// differ in the mark: the unread constant is marked, the colour that its factor reads is not.
TEST_F(BlendSourceInitTest, SourcesThatAreReadOrFiniteConstantsAreKept)
{
    const struct {
        const char *pszName;
        uint32_t eDefOpcode;
        uint32_t uImmediate;
        BLEND_FACTOR sSrcFactor;
        bool bMarked;
    } asCases[] = {
        /* Two finite halves: 1.0 and 2.0. */
        {"a finite constant", IMOV, 0x40003C00u, sZero, true},
        {"the source colour read by its factor", IUNINIT, 0, sSrcColour, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        ARG sSrc = ValueOf(c.eDefOpcode, c.uImmediate);
        INST *psBlend = PlaceBlend(0, sSrc, 2, c.sSrcFactor, sDestColour);
        // Counted before the pass so that the later check can rule out added instructions. Fewer
        // are accepted, since the constant's own move may be folded away.
        uint32_t uInsts = psBlock->uInstCount;
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            GeneratePixelOutput(psState);
        });
        EXPECT_LE(psBlock->uInstCount, uInsts);
        EXPECT_EQ(psBlend->u.psPsbBlend->bUnreadSrcChans != 0, c.bMarked);
        // A rebuilt source would show up as a pack right in front of the blend.
        EXPECT_NE(GetPrevInst(psBlend)->eOpcode, IPCKF16F32);
    }
}

// The element picks the half for F16. 0x7C003C00 holds 1.0 in its low half and infinity in its
// high half, so the same immediate gives both answers. 0x7E00 and 0x7FC00000 are NaNs.
TEST_F(BlendSourceInitTest, FiniteImmediateElements)
{
    const struct {
        uint32_t uValue;
        uint32_t eFormat;
        uint32_t uElement;
        bool bFinite;
    } asCases[] = {
        {0x3F800000u, FLOAT_FMT_F32, 0, true},  {0x7F800000u, FLOAT_FMT_F32, 0, false},
        {0x7FC00000u, FLOAT_FMT_F32, 0, false}, {0x7C003C00u, FLOAT_FMT_F16, 0, true},
        {0x7C003C00u, FLOAT_FMT_F16, 1, false}, {0x00007E00u, FLOAT_FMT_F16, 0, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.uValue);
        ARG sImm = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, c.uValue);
        EXPECT_EQ(IsFiniteImmediateElement(psState, &sImm, c.eFormat, c.uElement), c.bFinite);
    }
    // A temporary's value is not known here, so it cannot be called finite.
    ARG sTemp = Temp();
    EXPECT_FALSE(IsFiniteImmediateElement(psState, &sTemp, FLOAT_FMT_F32, 0));
}

// Two F16 instructions that assemble one register from halves: a product in the high half of X,
// and a move that puts half of Y beside it.
class F16ElementMoveTest : public PixelOutputPassTest {
protected:
    /* X.e1 = a * b, then M = FMOV of Y.e0 into element 0 merged with X. */
    void Build(uint32_t uLiveBytesOfX, bool bBound)
    {
        sX = Temp();
        sY = Temp();
        sM = Temp();
        ARG sA = Temp(), sB = Temp();
        psMul = Place(IFOP);
        psMove = Place(IFOP);
        Do([&] {
            // The slots are cleared first. In particular the product has no merge source, so it
            // leaves the low half of X without a defined value.
            for (INST *psInst : {psMul, psMove})
                for (uint32_t i = 0; i < GetArgumentCount(psInst); i++)
                    SetSrcUnused(psState, psInst, i);
            SetDestFromArg(psState, psMul, 0, &sX);
            SetSrcFromArg(psState, psMul, 0, &sA);
            SetSrcFromArg(psState, psMul, 1, &sB);
            FOP_PARAMS *psP = psMul->u.psFOP;
            psP->eOp = FOP_OP_FMUL;
            psP->eDestFormat = FLOAT_FMT_F16;
            psP->uDestElement = 1;
            for (uint32_t i = 0; i < 2; i++)
                psP->asSrcMod[i].sMod.eFmt = FLOAT_FMT_F16;
            // One bit per byte of the destination. 0xC means that bytes 2 and 3, the product's
            // half, are read later; 0xF would mean that the low half is read too.
            SetLiveBytesInDest(psState, psMul, 0, uLiveBytesOfX);

            SetDestFromArg(psState, psMove, 0, &sM);
            SetSrcFromArg(psState, psMove, 2, &sY);
            // The merge source supplies the half that the instruction does not write, so M is Y's
            // low half with X's high half.
            SetSrcFromArg(psState, psMove, FOP_MASKDEST_SOURCE_IDX, &sX);
            FOP_PARAMS *psQ = psMove->u.psFOP;
            psQ->eOp = FOP_OP_FMOV;
            psQ->eDestFormat = FLOAT_FMT_F16;
            psQ->uDestElement = 0;
            psQ->asSrcMod[2].sMod.eFmt = FLOAT_FMT_F16;
            psQ->asSrcMod[2].uElement = 0;
        });
        // The bound temporary has nothing to do with X, Y or M. What counts for the pass is
        // whether the shader has a pixel-output binding.
        if (bBound)
            Bind(false, {Temp()});
    }

    ARG sX{}, sY{}, sM{};
    INST *psMul = nullptr, *psMove = nullptr;
};

// Both orders give the same register. If the product merges with Y, X already holds Y's low half
// and the product, and the second instruction shrinks to a plain move of X.
TEST_F(F16ElementMoveTest, TheOtherHalfIsWrittenStraightIntoTheMovedRegister)
{
    Build(0xC, true);
    Do([&] { GeneratePixelOutput(psState); });
    EXPECT_EQ(psMove->eOpcode, IMOV);
    EXPECT_TRUE(EqualArgs(&psMove->asArg[0], &sX));
    EXPECT_TRUE(EqualArgs(&psMul->asArg[FOP_MASKDEST_SOURCE_IDX], &sY));
    // All four bytes of X are read after the change, up from the two upper ones, and the mask has
    // to follow or the low half could be treated as dead.
    EXPECT_EQ(GetLiveBytesInDest(psState, psMul, 0), 0xFu);
}

// If the low half of X has another reader, merging Y into it would change what that reader sees.
// Without an output binding the pass leaves the pair as well.
TEST_F(F16ElementMoveTest, NothingIsFoldedWhenTheOtherHalfIsReadOrThereIsNoOutput)
{
    const struct {
        const char *pszName;
        uint32_t uLiveBytesOfX;
        bool bBound;
    } asCases[] = {
        {"both halves of X read", 0xF, true},
        {"no pixel-output binding", 0xC, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        Build(c.uLiveBytesOfX, c.bBound);
        Do([&] { GeneratePixelOutput(psState); });
        // Unchanged in both places: the move still merges with X, and the product still has no
        // merge source.
        EXPECT_EQ(psMove->eOpcode, IFOP);
        EXPECT_TRUE(EqualArgs(&psMove->asArg[FOP_MASKDEST_SOURCE_IDX], &sX));
        EXPECT_EQ(psMul->asArg[FOP_MASKDEST_SOURCE_IDX].uType, QLU_REGTYPE_UNUSEDSOURCE);
    }
}

/*
 * Blends computed in F16 arithmetic: the two channels of output register 0 are computed from the
 * source colour (S), an alpha value (A, its high half) and the destination colour the register
 * held at shader start (D), and written by the second channel's instruction or by a write.
 */
class ArithmeticBlendTest : public PixelOutputPassTest {
protected:
    // An operand for Fop with its modifiers: which format it is read in, which half, and whether
    // it is negated.
    struct SRC {
        ARG sArg;
        uint32_t eFmt;
        uint32_t uElement;
        bool bNegate;
    };
    static SRC Half(const ARG &sArg, uint32_t uElement, bool bNegate = false)
    {
        return {sArg, FLOAT_FMT_F16, uElement, bNegate};
    }
    // Immediates are passed as the bits of a 32-bit float and read as F32, although the
    // instruction's result is F16.
    SRC Imm(float f, bool bNegate = false)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return {Reg(QLU_REGTYPE_IMMEDIATE, u), FLOAT_FMT_F32, 0, bNegate};
    }
    // Fills a source position the operation does not use. Positions matter: FADD adds sources 0
    // and 2, FMUL multiplies 0 and 1, and FMAD computes 0 times 1 plus 2.
    SRC None() { return {Reg(QLU_REGTYPE_UNUSEDSOURCE, 0), FLOAT_FMT_F32, 0, false}; }

    void SetUp() override
    {
        // sIn, sSrc and sAlpha get no defining instruction in the block; the evaluator loads them.
        // bTwoRegisters is read here, so a derived fixture must set it before calling this.
        PixelOutputPassTest::SetUp();
        sIn = Temp();
        sOut = Temp();
        sSrc = Temp();
        sAlpha = Temp();
        if (bTwoRegisters) {
            sIn1 = Temp();
            sOut1 = Temp();
            Bind(true, {sIn, sIn1});
            psOutBinding = Bind(false, {sOut, sOut1});
        } else {
            Bind(true, {sIn});
            psOutBinding = Bind(false, {sOut});
        }
        /* The blend's source pairs become register groups; constants go to shared registers. */
        Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
        psState->sConstCalcProg.uInRegisterConstantLimit = 8;
        psState->sConstCalcProg.uSharedRegisterLimit = 8;
    }

    // The index is freed while psState still exists, so before the base's TearDown. Both checks
    // are needed because the state or the index may be missing when this runs.
    void TearDown() override
    {
        if (psState != nullptr && psState->psRegisterGroups != nullptr)
            Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
        PixelOutputPassTest::TearDown();
    }

    /* An F16 IFOP writing element uElement of sDest, the other element from psMerge. */
    INST *Fop(uint32_t eOp, const ARG &sDest, uint32_t uElement, const SRC &s0, const SRC &s1,
              const SRC &s2, const ARG *psMerge = nullptr, bool bSaturate = false,
              bool bLowp = true)
    {
        INST *psInst = Place(IFOP);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            FOP_PARAMS *p = psInst->u.psFOP;
            p->eOp = eOp;
            p->eDestFormat = FLOAT_FMT_F16;
            p->uDestElement = uElement;
            p->bSaturate = bSaturate ? 1 : 0;
            // Operands are copied slot by slot along with format, half and negation. The merge and
            // predicate slots lie outside this loop and are marked unused after it.
            const SRC *apsSrc[] = {&s0, &s1, &s2};
            for (uint32_t i = 0; i < FOP_ALU_SOURCE_COUNT; i++) {
                SetSrcFromArg(psState, psInst, i, &apsSrc[i]->sArg);
                p->asSrcMod[i].sMod.eFmt = apsSrc[i]->eFmt;
                p->asSrcMod[i].uElement = apsSrc[i]->uElement;
                p->asSrcMod[i].sMod.sMod.bNegate = apsSrc[i]->bNegate ? 1 : 0;
            }
            SetSrcUnused(psState, psInst, FOP_MASKDEST_SOURCE_IDX);
            SetSrcUnused(psState, psInst, FOP_PREDICATE_SOURCE_IDX);
            if (psMerge != nullptr)
                SetSrcFromArg(psState, psInst, FOP_MASKDEST_SOURCE_IDX, psMerge);
            // The low-precision mark permits the pass to fold the instruction into a blend. A test
            // clears it to get arithmetic that must be left as it is.
            SetBit(psInst->auFlag, INST_LOWP, bLowp);
        });
        return psInst;
    }

    /* Channel e of the blend, written into element e of sDest. */
    using CHANNEL = std::function<INST *(uint32_t uElement, const ARG &sDest, const ARG *psMerge)>;

    /* Both channels, the second writing the output (or a value an IPOUTWRITE writes). */
    void Build(const CHANNEL &fnChannel, bool bWrite)
    {
        // Channel 0 goes into a temporary and channel 1 merges it with its own half, so the second
        // instruction yields the complete register. With bWrite that result is a temporary again
        // and a separate write puts it in the output.
        ARG sLow = Temp();
        fnChannel(0, sLow, nullptr);
        ARG sPacked = bWrite ? Temp() : sOut;
        fnChannel(1, sPacked, &sLow);
        if (bWrite)
            PlacePOutWrite(sOut, sPacked);
    }

    /* The output register for given source, alpha and destination colours. */
    uint32_t Evaluate(uint32_t uSrc, uint32_t uAlpha, uint32_t uDest)
    {
        // A new evaluator for each run, so no register content carries over from the run before.
        // The same call works before and after the pass, since it simply runs whatever the block
        // holds.
        InstEvaluator sEval(psState);
        sEval.SetTemp(sIn.uNumber, uDest);
        sEval.SetTemp(sSrc.uNumber, uSrc);
        sEval.SetTemp(sAlpha.uNumber, uAlpha);
        /* The constants the driver loads. */
        for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
             psConst != nullptr; psConst = psConst->psNext) {
            ARG sConst;
            // The pass may have moved an immediate into a shared register. The entry gives the
            // register through InitArgFromConst and the value in uNum, so the register is loaded
            // as a driver would do it.
            InitArgFromConst(psState, psConst, &sConst);
            sEval.Set(sConst.uType, sConst.uNumber, psConst->uNum);
        }
        UseBlendUnit(sEval);
        sEval.RunBlock(psBlock);
        return sEval.Temp(sOut.uNumber);
    }

    /* The blend unit: products of F16 values, the result rounded to F16 or to a UNORM8 byte. */
    static uint64_t BlendUnit(InstEvaluator &sEval, INST *psBlend)
    {
        // Models one blend instruction so that its result can be compared with the arithmetic it
        // replaced. The 64-bit result holds up to four F16 channels, or four bytes.
        const PSB_BLEND_PARAMS *p = psBlend->u.psPsbBlend;
        auto Chan = [&](uint32_t uFirstArg, uint32_t uChan) {
            if (uFirstArg == PSB_BLEND_ARG_POUT && p->ePOutFmt == FLOAT_FMT_UNORM8 &&
                psBlend->asArg[uFirstArg].uType != QLU_REGTYPE_UNUSEDSOURCE)
                return (float)((sEval.Temp(psBlend->asArg[uFirstArg].uNumber) >> (8 * uChan)) &
                               0xFFu) /
                       255.0f;
            // Two channels per register: channel 3 is the high half of the second argument in its
            // group. A UNORM8 destination is the exception above, with four bytes in one register.
            const ARG &sArg = psBlend->asArg[uFirstArg + uChan / 2];
            if (sArg.uType == QLU_REGTYPE_UNUSEDSOURCE)
                return 0.0f;
            uint32_t u = sArg.uType == QLU_REGTYPE_IMMEDIATE ? sArg.uNumber
                                                             : sEval.Get(sArg.uType, sArg.uNumber);
            return InstEvaluator::Half((u >> (16 * (uChan % 2))) & 0xFFFFu);
        };
        auto Factor = [&](const BLEND_FACTOR &f, uint32_t uChan) {
            /* Types 1 to 6: the source, destination and constant colour, each per channel
             * and as its alpha. */
            const uint32_t auArg[] = {PSB_BLEND_ARG_SRC, PSB_BLEND_ARG_POUT, PSB_BLEND_ARG_CONST};
            float v = 0.0f;
            if (f.eType >= QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR &&
                f.eType <= QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA) {
                // Type 4, for example, gives (4 - 1) / 2 = 1, the destination, and an odd
                // remainder, its alpha. Type 0 skips this and stays 0, so its complement is 1.
                uint32_t uKind = (f.eType - 1) / 2;
                bool bAlphaOfKind = ((f.eType - 1) % 2) != 0;
                v = Chan(auArg[uKind], bAlphaOfKind ? 3 : uChan);
            }
            return f.bComplement ? 1.0f - v : v;
        };
        uint64_t uResult = 0;
        for (uint32_t uChan = 0; uChan < p->uChanCount; uChan++) {
            // Channel 3 uses the alpha equation. A two-channel blend never gets there, so its
            // alpha factors have no effect on the result.
            const bool bAlpha = uChan == 3;
            const PIXEL_BLEND &b = p->sBlend;
            float fS = Chan(PSB_BLEND_ARG_SRC, uChan) *
                       Factor(bAlpha ? b.sSrcAlphaFactor : b.sSrcColourFactor, uChan);
            float fD = Chan(PSB_BLEND_ARG_POUT, uChan) *
                       Factor(bAlpha ? b.sDestAlphaFactor : b.sDestColourFactor, uChan);
            float r = 0.0f;
            switch (bAlpha ? b.eAlphaOperation : b.eColourOperation) {
            case QLU_ALPHA_BLEND_OPERATION_ADD:
                r = fS + fD;
                break;
            case QLU_ALPHA_BLEND_OPERATION_SUB:
                r = fS - fD;
                break;
            case QLU_ALPHA_BLEND_OPERATION_RSUB:
                r = fD - fS;
                break;
            case QLU_ALPHA_BLEND_OPERATION_MIN:
                r = std::fmin(fS, fD);
                break;
            case QLU_ALPHA_BLEND_OPERATION_MAX:
                r = std::fmax(fS, fD);
                break;
            }
            // The blend's own saturation, applied before the conversion to the output format.
            if (p->bFlag)
                r = std::fmin(std::fmax(r, 0.0f), 1.0f);
            // Bytes can hold nothing outside 0 to 1, so this format clamps with or without the
            // flag and rounds to the nearest of 255 steps.
            if (p->ePOutFmt == FLOAT_FMT_UNORM8)
                uResult |= (uint64_t)std::lround(std::fmin(std::fmax(r, 0.0f), 1.0f) * 255.0f)
                           << (8 * uChan);
            else
                uResult |= (uint64_t)InstEvaluator::NearestHalf(r) << (16 * uChan);
        }
        return uResult;
    }

    /* The evaluator runs pixel-output writes and reads as copies and blends on the model. */
    static void UseBlendUnit(InstEvaluator &sEval)
    {
        // The hook returns true for instructions it has carried out and false for the rest. The
        // lambda keeps a reference to the evaluator it is stored in, so that evaluator must not be
        // copied or moved afterwards.
        sEval.fnOther = [&sEval](INST *psInst) {
            if (psInst->eOpcode == IPOUTWRITE || psInst->eOpcode == IOPCODE_3)
                sEval.SetTemp(psInst->asDest[0].uNumber, sEval.Temp(psInst->asArg[0].uNumber));
            else if (psInst->eOpcode == IPSB_BLEND)
                WriteBlend(sEval, psInst);
            else
                return false;
            return true;
        };
    }

    static void WriteBlend(InstEvaluator &sEval, INST *psBlend)
    {
        // The first destination takes the low 32 bits and a second one the high 32, which is how a
        // joined blend writes two output registers.
        uint64_t uResult = BlendUnit(sEval, psBlend);
        for (uint32_t uDest = 0; uDest < psBlend->uDestCount; uDest++)
            sEval.SetTemp(psBlend->asDest[uDest].uNumber, (uint32_t)(uResult >> (32 * uDest)));
    }

    /* The blend that now writes the output, or none. */
    INST *Blend()
    {
        // Looks in the working block alone and returns the first match; with a single output
        // register there is one blend to find.
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            if (psInst->eOpcode == IPSB_BLEND)
                return psInst;
        return nullptr;
    }

    /* Collects register 0 into a fresh record; a collected blend must saturate both
     * channels. */
    bool CollectSaturating()
    {
        // A zeroed record is not yet an empty one: the destination arguments must say unused and
        // the channel operations unknown before collecting starts.
        PSB_BLEND_INFO sBlend;
        std::memset(&sBlend, 0, sizeof(sBlend));
        sBlend.asPOut[0] = sBlend.asPOut[1] = Reg(QLU_REGTYPE_UNUSEDSOURCE, 0);
        for (PSB_BLEND_CHAN &sChan : sBlend.asChan)
            sChan.eOp = PSB_BLEND_OP_UNKNOWN;
        bool bCollected = false;
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            bCollected = CollectPixelOutputBlend(psState, &sBlend, psOutBinding, 0);
        });
        // The contents matter only when the collection succeeded. Both channels must then carry
        // the clamp, because the unit saturates a whole blend or none of it.
        if (bCollected) {
            EXPECT_TRUE(sBlend.bSaturate);
            EXPECT_TRUE(sBlend.asChan[0].bSaturate);
            EXPECT_TRUE(sBlend.asChan[1].bSaturate);
            EXPECT_EQ(sBlend.uChanCount, 2u);
        }
        return bCollected;
    }

    ARG sIn{}, sOut{}, sSrc{}, sAlpha{};
    /* A second output register, read as sIn1 and written as sOut1. */
    bool bTwoRegisters = false;
    ARG sIn1{}, sOut1{};
    FIXED_REG *psOutBinding = nullptr;
};

// Each shape is written as F16 arithmetic and run on eight random colours. After the pass it must
// be a single blend with the expected equation, and the same colours must give the same results.
TEST_F(ArithmeticBlendTest, BlendShapesBecomeTheBlendUnitsWithTheSameColours)
{
    using BF = BLEND_FACTOR;
    const BF sZero = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0},
             sOne = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    const BF sSrcAlpha = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
    const BF sInvSrcAlpha = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 1};
    const BF sSrcColour = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR, 0};
    enum { OVER, OVER_READ, ADDITIVE, MULTIPLY, MAXIMUM, MINIMUM, INTERPOLATE, SUBTRACT, CONSTANT };
    const BF sConstColour = {QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR, 0};
    const struct {
        const char *pszName;
        int eShape;
        bool bSaturate;
        bool bWrite;
        uint32_t eOp;
        BF sSrcFactor, sDestFactor;
    } asCases[] = {
        {"source over destination", OVER, false, false, QLU_ALPHA_BLEND_OPERATION_ADD, sSrcAlpha,
         sInvSrcAlpha},
        {"source over destination, saturated", OVER, true, false, QLU_ALPHA_BLEND_OPERATION_ADD,
         sSrcAlpha, sInvSrcAlpha},
        {"source over destination, through a write", OVER, false, true,
         QLU_ALPHA_BLEND_OPERATION_ADD, sSrcAlpha, sInvSrcAlpha},
        {"source over destination, read by a pixel-output read", OVER_READ, false, false,
         QLU_ALPHA_BLEND_OPERATION_ADD, sSrcAlpha, sInvSrcAlpha},
        {"additive", ADDITIVE, false, false, QLU_ALPHA_BLEND_OPERATION_ADD, sOne, sOne},
        /* The destination value stands in the destination product: S x D is 0 x S + S x D. */
        {"multiplicative", MULTIPLY, false, false, QLU_ALPHA_BLEND_OPERATION_ADD, sZero,
         sSrcColour},
        {"maximum", MAXIMUM, false, false, QLU_ALPHA_BLEND_OPERATION_MAX, sOne, sOne},
        {"minimum", MINIMUM, false, true, QLU_ALPHA_BLEND_OPERATION_MIN, sOne, sOne},
        /* a x (S - D) + D is a x S + (1 - a) x D. */
        {"interpolation", INTERPOLATE, false, false, QLU_ALPHA_BLEND_OPERATION_ADD, sSrcAlpha,
         sInvSrcAlpha},
        {"destination less source", SUBTRACT, false, false, QLU_ALPHA_BLEND_OPERATION_RSUB, sOne,
         sOne},
        /* The factors are immediates: the constant colour, read from a shared register. */
        {"constant factors", CONSTANT, false, false, QLU_ALPHA_BLEND_OPERATION_ADD, sConstColour,
         sConstColour},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        // The blend reads source alpha as channel 3, the high half of the second source register.
        // sAlpha holds A in that half, so it can serve as that register.
        const SRC sA = Half(sAlpha, 1);
        ARG sDestValue = sIn;
        // The destination is read through an instruction of its own here; the finished blend must
        // still name the input sIn, not this copy.
        if (c.eShape == OVER_READ) {
            sDestValue = Temp();
            INST *psRead = Place(IOPCODE_3);
            Do([&] {
                SetDestFromArg(psState, psRead, 0, &sDestValue);
                SetSrcFromArg(psState, psRead, 0, &sIn);
            });
        }
        Build(
            [&](uint32_t e, const ARG &sDest, const ARG *psMerge) {
                const SRC sS = Half(sSrc, e), sD = Half(sDestValue, e);
                switch (c.eShape) {
                case OVER:
                case OVER_READ: {
                    ARG sInv = Temp(), sDest1 = Temp();
                    // Three steps: 1 - A, then D x (1 - A), then S x A plus that product. The pass
                    // has to trace the inverse back to A to find a complemented source alpha.
                    Fop(FOP_OP_FADD, sInv, e, Imm(1.0f), None(), Half(sAlpha, 1, true));
                    Fop(FOP_OP_FMUL, sDest1, e, sD, Half(sInv, e), None());
                    return Fop(FOP_OP_FMAD, sDest, e, sS, sA, Half(sDest1, e), psMerge,
                               c.bSaturate);
                }
                case ADDITIVE:
                    return Fop(FOP_OP_FADD, sDest, e, sS, None(), sD, psMerge);
                case MULTIPLY:
                    return Fop(FOP_OP_FMUL, sDest, e, sS, sD, None(), psMerge);
                case MAXIMUM:
                case MINIMUM: {
                    // A conditional select with a maximum or minimum test stands for the
                    // comparison of S and D; neither value is weighted, hence the factors ONE.
                    INST *psSel = Fop(FOP_OP_MOVC, sDest, e, sS, None(), sD, psMerge);
                    psSel->u.psFOP->eTestOp0 = c.eShape == MAXIMUM ? FOP_TEST_MAX : FOP_TEST_MIN;
                    psSel->u.psFOP->eMovc = FOP_MOVC_SELECT;
                    return psSel;
                }
                case INTERPOLATE: {
                    ARG sDiff = Temp();
                    // The negated destination goes into the difference, so D appears twice in the
                    // formula. The two uses have to be combined into the one factor 1 - A.
                    Fop(FOP_OP_FADD, sDiff, e, sS, None(), Half(sIn, e, true));
                    return Fop(FOP_OP_FMAD, sDest, e, sA, Half(sDiff, e), sD, psMerge);
                }
                case CONSTANT: {
                    ARG sDest1 = Temp();
                    // Both terms use the immediate 0.25. The unit takes no immediate factor, so
                    // the constant has to reach it as the constant colour.
                    Fop(FOP_OP_FMUL, sDest1, e, sD, Imm(0.25f), None());
                    return Fop(FOP_OP_FMAD, sDest, e, Imm(0.25f), sS, Half(sDest1, e), psMerge);
                }
                default:
                    return Fop(FOP_OP_FADD, sDest, e, Half(sSrc, e, true), None(), sD, psMerge);
                }
            },
            c.bWrite);
        // A fixed seed gives the same colours on each run, so a failure can be repeated.
        std::mt19937 sRandom(7);
        std::uniform_real_distribution<float> sColour(0.0f, 1.0f);
        auto Pair = [&] {
            return InstEvaluator::NearestHalf(sColour(sRandom)) |
                   (InstEvaluator::NearestHalf(sColour(sRandom)) << 16);
        };
        uint32_t auSrc[8], auAlpha[8], auDest[8], auBefore[8];
        for (uint32_t i = 0; i < 8; i++) {
            auSrc[i] = Pair();
            auAlpha[i] = Pair();
            auDest[i] = Pair();
            // The reference is taken now because the pass rewrites the block, after which the
            // original arithmetic cannot be run any more.
            auBefore[i] = Evaluate(auSrc[i], auAlpha[i], auDest[i]);
        }
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            GeneratePixelOutput(psState);
        });
        INST *psBlend = Blend();
        ASSERT_NE(psBlend, nullptr) << Dump();
        const PSB_BLEND_PARAMS *p = psBlend->u.psPsbBlend;
        EXPECT_EQ(p->sBlend.eColourOperation, c.eOp);
        EXPECT_EQ(p->sBlend.sSrcColourFactor.eType, c.sSrcFactor.eType);
        EXPECT_EQ(p->sBlend.sSrcColourFactor.bComplement, c.sSrcFactor.bComplement);
        EXPECT_EQ(p->sBlend.sDestColourFactor.eType, c.sDestFactor.eType);
        EXPECT_EQ(p->sBlend.sDestColourFactor.bComplement, c.sDestFactor.bComplement);
        EXPECT_EQ(p->uChanCount, 2u);
        EXPECT_EQ(p->ePOutFmt, FLOAT_FMT_F16);
        EXPECT_EQ(p->bFlag != 0, c.bSaturate);
        // The blend has to write the output and read the input directly, with no temporary between
        // them.
        EXPECT_TRUE(EqualArgs(&psBlend->asDest[0], &sOut));
        EXPECT_TRUE(EqualArgs(&psBlend->asArg[PSB_BLEND_ARG_POUT], &sIn));
        // This also covers the cases built with a separate write: the blend takes the write's
        // place.
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            EXPECT_NE(psInst->eOpcode, IPOUTWRITE);
        for (uint32_t i = 0; i < 8; i++) {
            uint32_t uAfter = Evaluate(auSrc[i], auAlpha[i], auDest[i]);
            // The halves are compared as numbers, not bits. F16 values between 1 and 2 lie 1/1024
            // apart, so the tolerance is two such steps.
            for (uint32_t uHalf = 0; uHalf < 2; uHalf++) {
                float fBefore = InstEvaluator::Half((auBefore[i] >> (16 * uHalf)) & 0xFFFFu);
                float fAfter = InstEvaluator::Half((uAfter >> (16 * uHalf)) & 0xFFFFu);
                /* The program rounds each step to F16, the blend unit only its result. */
                EXPECT_NEAR(fAfter, fBefore, 2.0f / 1024.0f) << i << " half " << uHalf;
            }
        }
    }
}

// Each shape misses one condition for a blend, and the pass must leave the block's opcodes exactly
// as they were.
TEST_F(ArithmeticBlendTest, ShapesTheBlendUnitCannotRunStayArithmetic)
{
    enum { FULL_PRECISION, MIXED_OPERATIONS, NO_DESTINATION, MIXED_SATURATION, PREDICATED };
    const struct {
        const char *pszName;
        int eShape;
    } asCases[] = {
        {"arithmetic at full precision", FULL_PRECISION},
        {"an addition beside a subtraction", MIXED_OPERATIONS},
        {"a value that never reads the destination", NO_DESTINATION},
        {"one channel saturated, the other not", MIXED_SATURATION},
        {"a predicated write", PREDICATED},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        Build(
            [&](uint32_t e, const ARG &sDest, const ARG *psMerge) {
                const SRC sS = Half(sSrc, e), sD = Half(sIn, e);
                switch (c.eShape) {
                case FULL_PRECISION:
                    // The same formula with the low-precision mark cleared: the unit works in F16
                    // and would lose precision the program asked to keep.
                    return Fop(FOP_OP_FMAD, sDest, e, sS, Half(sAlpha, 1), sD, psMerge, false,
                               false);
                case MIXED_OPERATIONS:
                    // D is negated in channel 1 only, so the channels need an addition and a
                    // subtraction, while the blend has one operation for both.
                    return Fop(FOP_OP_FADD, sDest, e, sS, None(), Half(sIn, e, e == 1), psMerge);
                case NO_DESTINATION:
                    return Fop(FOP_OP_FMUL, sDest, e, sS, Half(sAlpha, 1), None(), psMerge);
                case MIXED_SATURATION:
                    // Channel 0 clamps and channel 1 does not; the blend's single saturation flag
                    // cannot express that.
                    return Fop(FOP_OP_FADD, sDest, e, sS, None(), sD, psMerge, e == 0);
                default:
                    return Fop(FOP_OP_FADD, sDest, e, sS, None(), sD, psMerge);
                }
            },
            c.eShape == PREDICATED);
        if (c.eShape == PREDICATED) {
            // The predicate goes on the last instruction, which is the separate write; that is why
            // this shape is built with one.
            INST *psWrite = GetLastInst(psBlock);
            ARG sPred = Reg(QLU_REGTYPE_PREDICATE, 0);
            Do([&] { SetInstPredicate(psState, psWrite, &sPred, false); });
        }
        std::vector<uint32_t> aeBefore = Opcodes(psBlock);
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            GeneratePixelOutput(psState);
        });
        EXPECT_EQ(Blend(), nullptr) << Dump();
        EXPECT_EQ(Opcodes(psBlock), aeBefore);
    }
}

// Constants that are already in shared registers as F32 cannot be read by the blend, which wants
// F16 halves. The packing is moved to the secondary program, so that it does not run again with
// the main one.
TEST_F(ArithmeticBlendTest, ConstantFactorsOfF32ValuesArePackedByTheSecondaryProgram)
{
    /* K x S + K x D with K F32 shared registers, their halves packed at the end of the secondary
     * program into a result the blend reads: one K per channel is the constant colour, one K
     * for both its alpha, whose pair then gets a new shared register before it. */
    const struct {
        const char *pszName;
        bool bAlpha;
        uint32_t eFactor;
    } asCases[] = {
        {"a constant colour", false, QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR},
        {"a constant alpha", true, QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        FUNC *psSecondary = nullptr;
        // The flag allows calculations to be moved out, and the function gives them a place to go.
        Do([&] {
            psState->uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
            psSecondary = AllocFunction(psState, "secondary");
            psSecondary->eProgram = PROGRAM_SECONDARY;
            psState->psSecAttrProg = psSecondary;
        });
        // The secondary program's exit block, which receives the packing instructions. Before the
        // pass it has none of them.
        CODEBLOCK *psSecondaryBlock = psSecondary->sCfg.psExit;
        ASSERT_NE(psSecondaryBlock, nullptr);
        const ARG asK[2] = {Reg(QLU_REGTYPE_SHARED, 4), Reg(QLU_REGTYPE_SHARED, 5)};
        Build(
            [&](uint32_t e, const ARG &sDest, const ARG *psMerge) {
                // For the alpha case both channels read shared register 4; for the colour case
                // channel 0 reads 4 and channel 1 reads 5.
                const SRC sK = {asK[c.bAlpha ? 0 : e], FLOAT_FMT_F32, 0, false};
                ARG sDest1 = Temp();
                Fop(FOP_OP_FMUL, sDest1, e, Half(sIn, e), sK, None());
                return Fop(FOP_OP_FMAD, sDest, e, sK, Half(sSrc, e), Half(sDest1, e), psMerge);
            },
            false);
        // Runs the secondary block first, because the blend reads what it computes. Shared
        // registers 4 and 5 are loaded with 0.25 and 0.75 as 32-bit floats.
        auto Run = [&](uint32_t uSrc, uint32_t uDest) {
            InstEvaluator sEval(psState);
            sEval.Set(QLU_REGTYPE_SHARED, 4, InstEvaluator::U(0.25f));
            sEval.Set(QLU_REGTYPE_SHARED, 5, InstEvaluator::U(0.75f));
            sEval.SetTemp(sSrc.uNumber, uSrc);
            sEval.SetTemp(sIn.uNumber, uDest);
            UseBlendUnit(sEval);
            sEval.RunBlock(psSecondaryBlock);
            sEval.RunBlock(psBlock);
            return sEval.Temp(sOut.uNumber);
        };
        // The values are picked so that F16 holds the results exactly. In the colour case the
        // first pair gives 0.25 x 0.5 + 0.25 x 1.0 = 0.375 and 0.75 x 1.0 + 0.75 x 0.5 = 1.125, so
        // the results can be compared for equality.
        const uint32_t auSrc[] = {0x3C003800u, 0x34003A00u}, auDest[] = {0x38003C00u, 0x3B003000u};
        uint32_t auBefore[2];
        for (uint32_t i = 0; i < 2; i++)
            auBefore[i] = Run(auSrc[i], auDest[i]);
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            GeneratePixelOutput(psState);
        });
        INST *psBlend = Blend();
        ASSERT_NE(psBlend, nullptr) << Dump();
        const PIXEL_BLEND &b = psBlend->u.psPsbBlend->sBlend;
        EXPECT_EQ(b.sSrcColourFactor.eType, c.eFactor);
        EXPECT_EQ(b.sDestColourFactor.eType, c.eFactor);
        // Constant alpha is channel 3, in the second register of the constant pair; a constant
        // colour for two channels is in the first.
        const ARG &sPacked = psBlend->asArg[PSB_BLEND_ARG_CONST + (c.bAlpha ? 1 : 0)];
        ASSERT_EQ(sPacked.uType, (uint32_t)QLU_REGTYPE_TEMP);
        uint32_t uDestIdx;
        INST *psDef = GetArgDefInst(psState, &sPacked, &uDestIdx);
        ASSERT_NE(psDef, nullptr);
        // The packed value must be computed in the secondary program, not merely be read from
        // there.
        EXPECT_EQ(psDef->psBlock, psSecondaryBlock);
        /* The packed results, and the shared register before an alpha's pair. */
        EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, c.bAlpha ? 2u : 1u);
        // The first register of the pair has to be a real temporary in the alpha case too, even
        // though the factor reads only the second, since the two must be consecutive.
        EXPECT_EQ(psBlend->asArg[PSB_BLEND_ARG_CONST].uType, (uint32_t)QLU_REGTYPE_TEMP);
        for (uint32_t i = 0; i < 2; i++)
            EXPECT_EQ(Run(auSrc[i], auDest[i]), auBefore[i]) << i;
    }
}

// The source colour exists as two F32 sums, but the blend wants both as halves of one register. As
// nothing else reads them, the sums can produce the halves directly and no conversion is needed.
TEST_F(ArithmeticBlendTest, SourceValuesComputedAtFullPrecisionAreComputedInHalvesInstead)
{
    /* S_e = X_e + Y_e in F32, read only by the blend's F16 arithmetic S_e x A + D_e: the
     * additions write the halves of the blend's source register themselves. */
    ARG sX = Temp(), sY = Temp(), asS[2] = {Temp(), Temp()};
    INST *apsAdd[2];
    for (uint32_t e = 0; e < 2; e++) {
        apsAdd[e] = Place(IFOP);
        Do([&] {
            SetDestFromArg(psState, apsAdd[e], 0, &asS[e]);
            FOP_PARAMS *p = apsAdd[e]->u.psFOP;
            p->eOp = FOP_OP_FADD;
            p->eDestFormat = FLOAT_FMT_F32;
            p->uDestElement = 0;
            // The loop reaches up to the predicate's slot, so the unused middle source and the
            // merge source are covered as well.
            for (uint32_t i = 0; i <= FOP_PREDICATE_SOURCE_IDX; i++)
                SetSrcUnused(psState, apsAdd[e], i);
            SetSrcFromArg(psState, apsAdd[e], 0, &sX);
            SetSrcFromArg(psState, apsAdd[e], 2, &sY);
            // An addition uses sources 0 and 2, hence the step of two. Both are half e of their
            // register, while the result is a full F32.
            for (uint32_t i = 0; i <= 2; i += 2) {
                p->asSrcMod[i].sMod.eFmt = FLOAT_FMT_F16;
                p->asSrcMod[i].uElement = e;
            }
        });
    }
    Build(
        [&](uint32_t e, const ARG &sDest, const ARG *psMerge) {
            const SRC sS = {asS[e], FLOAT_FMT_F32, 0, false};
            return Fop(FOP_OP_FMAD, sDest, e, sS, Half(sAlpha, 1), Half(sIn, e), psMerge);
        },
        false);
    // Like Evaluate, but with the inputs of the additions in place of the source colour, which is
    // now computed in the block.
    auto Run = [&](uint32_t uX, uint32_t uY, uint32_t uA, uint32_t uDest) {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sX.uNumber, uX);
        sEval.SetTemp(sY.uNumber, uY);
        sEval.SetTemp(sAlpha.uNumber, uA);
        sEval.SetTemp(sIn.uNumber, uDest);
        UseBlendUnit(sEval);
        sEval.RunBlock(psBlock);
        return sEval.Temp(sOut.uNumber);
    };
    // Exact in F16 again. In the first set, channel 0 is (0.125 + 0.25) x 0.5 + 0.5 = 0.6875 and
    // channel 1 is (0.25 + 0.375) x 0.5 + 0.75 = 1.0625.
    const uint32_t auIn[][4] = {{0x34003000u, 0x36003400u, 0x38000000u, 0x3A003800u},
                                {0x30002C00u, 0x2C003000u, 0x3C000000u, 0x38003400u}};
    uint32_t auBefore[2];
    for (uint32_t i = 0; i < 2; i++)
        auBefore[i] = Run(auIn[i][0], auIn[i][1], auIn[i][2], auIn[i][3]);
    Do([&] {
        UpdateDominators(psState, &psFunc->sCfg);
        GeneratePixelOutput(psState);
    });
    INST *psBlend = Blend();
    ASSERT_NE(psBlend, nullptr) << Dump();
    /* No moves: the additions write the source register's halves. */
    EXPECT_EQ(Opcodes(psBlock), (std::vector<uint32_t>{IFOP, IFOP, IPSB_BLEND})) << Dump();
    uint32_t uDestIdx;
    // The second addition defines the source register; it keeps the half that the first addition
    // wrote by merging it.
    EXPECT_EQ(GetArgDefInst(psState, &psBlend->asArg[PSB_BLEND_ARG_SRC], &uDestIdx),
              GetPrevInst(psBlend));
    for (uint32_t i = 0; i < 2; i++)
        EXPECT_EQ(Run(auIn[i][0], auIn[i][1], auIn[i][2], auIn[i][3]), auBefore[i]) << i;
}

// Saturation covers the whole blend, so a channel that did not ask for it may join only if
// clamping cannot change its value.
TEST_F(ArithmeticBlendTest, ASaturatedBlendTakesAConstantChannelOnlyWithinTheUnitRange)
{
    /* Channel 0 saturates; channel 1 is a product of two immediates that does not. */
    const struct {
        // The products are 0.5 x 3.0 = 1.5, which clamping would turn into 1, and 0.5 x 1.5 =
        // 0.75, which it leaves alone.
        float fA, fB;
        bool bCollected;
    } asCases[] = {{0.5f, 3.0f, false}, {0.5f, 1.5f, true}};
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.fB);
        TearDown();
        SetUp();
        ARG sLow = Temp();
        Fop(FOP_OP_FADD, sLow, 0, Half(sSrc, 0), None(), Half(sIn, 0), nullptr, true);
        // No saturation on this channel, and no destination colour in it either: both sources are
        // immediates.
        Fop(FOP_OP_FMUL, sOut, 1, Imm(c.fA), Imm(c.fB), None(), &sLow);
        EXPECT_EQ(CollectSaturating(), c.bCollected);
    }
}

// An unsaturated channel may also join when its value was clamped earlier, by the instruction that
// computed it. The pass has to look back to that instruction to find out.
TEST_F(ArithmeticBlendTest, ASaturatedBlendTakesACopyOfAValueClampedWhereItWasComputed)
{
    /* Channel 1 saturates; channel 0 copies a full-precision result, which the unit cannot
     * fold, clamped or not, written directly or kept as the other half of a later write. */
    const struct {
        const char *pszName;
        bool bClamped, bThroughMerge, bCollected;
    } asCases[] = {
        {"clamped", true, false, true},
        {"not clamped", false, false, false},
        {"clamped, kept by a write of the other half", true, true, true},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        ARG sLow = Temp();
        // The last argument clears the low-precision mark, so the product stays outside the blend
        // and is just copied in. The clamp on it is what the cases vary.
        Fop(FOP_OP_FMUL, sLow, 0, Half(sSrc, 0), Half(sSrc, 1), None(), nullptr, c.bClamped, false);
        if (c.bThroughMerge) {
            ARG sKept = Temp();
            // This instruction writes half 1 and keeps half 0 from the product. Its own lack of a
            // clamp must not count, since channel 0 does not come from it.
            Fop(FOP_OP_FMUL, sKept, 1, Half(sSrc, 1), Half(sSrc, 1), None(), &sLow, false, false);
            sLow = sKept;
        }
        // The saturated channel. Half 1 of the merged register is overwritten here, so only half 0
        // of sLow reaches the output.
        Fop(FOP_OP_FADD, sOut, 1, Half(sSrc, 1), None(), Half(sIn, 1), &sLow, true);
        EXPECT_EQ(CollectSaturating(), c.bCollected);
    }
}

/* Evaluates the test block before and after the pass on random colours and compares each
 * byte (UNORM8) of the output. */
class UNORM8BlendTest : public ArithmeticBlendTest {
protected:
    INST *Pack(const ARG &sDest, const ARG &sLow, const ARG &sHigh)
    {
        // Turns two F16 pairs into four bytes, sLow supplying the first two channels and sHigh the
        // last two.
        INST *psPack = Place(IPCKU8F16);
        Do([&] {
            SetDestFromArg(psState, psPack, 0, &sDest);
            SetSrcFromArg(psState, psPack, 0, &sLow);
            SetSrcFromArg(psState, psPack, 1, &sHigh);
        });
        return psPack;
    }
    INST *Logic(uint32_t eOpcode, const ARG &sDest, const ARG &sA, const ARG &sB)
    {
        INST *psInst = Place(eOpcode);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sA);
            SetSrcFromArg(psState, psInst, 1, &sB);
        });
        return psInst;
    }
    /* Runs the pass and checks that the output bytes are what they were, within rounding. */
    void RunPassKeepingColours(const ARG &sSrcHigh)
    {
        // Seeded, so the eight samples are the same on each run. The destination is four random
        // bytes, as the output register is UNORM8 here.
        std::mt19937 sRandom(11);
        std::uniform_int_distribution<uint32_t> sByte(0, 255);
        std::uniform_real_distribution<float> sColour(0.0f, 1.0f);
        auto Pair = [&] {
            return InstEvaluator::NearestHalf(sColour(sRandom)) |
                   (InstEvaluator::NearestHalf(sColour(sRandom)) << 16);
        };
        // Inputs are stored together with the result from before the pass, so the second run can
        // use exactly the same ones.
        struct SAMPLE {
            uint32_t uSrc, uHigh, uAlpha, uDest, uBefore;
        };
        std::vector<SAMPLE> asSamples(8);
        auto Run = [&](SAMPLE &s) {
            InstEvaluator sEval(psState);
            sEval.SetTemp(sIn.uNumber, s.uDest);
            sEval.SetTemp(sSrc.uNumber, s.uSrc);
            // Channels 2 and 3 of the source are in a second register, which belongs to the test
            // and is therefore passed in.
            sEval.SetTemp(sSrcHigh.uNumber, s.uHigh);
            sEval.SetTemp(sAlpha.uNumber, s.uAlpha);
            UseBlendUnit(sEval);
            sEval.RunBlock(psBlock);
            return sEval.Temp(sOut.uNumber);
        };
        for (SAMPLE &s : asSamples) {
            s = {Pair(), Pair(), Pair(),
                 sByte(sRandom) | (sByte(sRandom) << 8) | (sByte(sRandom) << 16) |
                     (sByte(sRandom) << 24),
                 0};
            s.uBefore = Run(s);
        }
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            GeneratePixelOutput(psState);
        });
        for (SAMPLE &s : asSamples) {
            uint32_t uAfter = Run(s);
            // Compared byte by byte: a difference of one step in one channel must not be hidden
            // by, or counted as, a carry into the next.
            for (uint32_t uByte = 0; uByte < 4; uByte++)
                EXPECT_NEAR((int)((uAfter >> (8 * uByte)) & 0xFF),
                            (int)((s.uBefore >> (8 * uByte)) & 0xFF), 1)
                    << "byte " << uByte << "\n"
                    << Dump();
        }
    }
};

// A packed colour written unchanged is a blend with the factors ONE and ZERO, so the unit can do
// the packing. The test also checks two shapes where this is not allowed.
TEST_F(UNORM8BlendTest, PacksWrittenToAnOutputBecomePassThroughBlends)
{
    enum { WRITE, PACK_WRITES, READ_ELSEWHERE, KEEP_ALPHA, OTHER_MASK };
    const struct {
        const char *pszName;
        int eShape;
        bool bBlend;
    } asCases[] = {
        {"a write of the pack", WRITE, true},
        {"the pack writing the output itself", PACK_WRITES, true},
        {"a pack also read elsewhere", READ_ELSEWHERE, false},
        {"colour bytes merged with the destination's alpha", KEEP_ALPHA, true},
        {"a merge of other bytes", OTHER_MASK, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        ARG sHigh = Temp(), sPacked = Temp();
        // The pack's destination is the bound output itself, so there is no separate write to
        // replace.
        if (c.eShape == PACK_WRITES) {
            Pack(sOut, sSrc, sHigh);
        } else if (c.eShape == KEEP_ALPHA || c.eShape == OTHER_MASK) {
            ARG sColour = Temp(), sAlphaByte = Temp();
            Pack(sPacked, sSrc, sHigh);
            // The first mask keeps bytes 0 to 2 of the new colour and takes byte 3, the alpha,
            // from the destination. The second mixes bytes 0 and 2 with the destination's 1 and 3,
            // which a blend cannot do because the three colour channels share one factor.
            uint32_t uColourMask = c.eShape == KEEP_ALPHA ? 0x00FFFFFFu : 0x00FF00FFu;
            Logic(IAND, sColour, sPacked, Reg(QLU_REGTYPE_IMMEDIATE, uColourMask));
            Logic(IAND, sAlphaByte, sIn, Reg(QLU_REGTYPE_IMMEDIATE, ~uColourMask));
            Logic(IOR, sOut, sColour, sAlphaByte);
        } else {
            Pack(sPacked, sSrc, sHigh);
            // With a second reader the packed value is needed in a temporary anyway, so the pack
            // stays.
            if (c.eShape == READ_ELSEWHERE)
                PlaceCopy(Temp(), sPacked);
            PlacePOutWrite(sOut, sPacked);
        }
        // The colours are compared in all the shapes, including those that must not become a
        // blend.
        RunPassKeepingColours(sHigh);
        INST *psBlend = Blend();
        ASSERT_EQ(psBlend != nullptr, c.bBlend) << Dump();
        if (psBlend == nullptr)
            continue;
        const PSB_BLEND_PARAMS *p = psBlend->u.psPsbBlend;
        EXPECT_EQ(p->ePOutFmt, FLOAT_FMT_UNORM8);
        EXPECT_EQ(p->uChanCount, 4u);
        bool bKeepsAlpha = c.eShape == KEEP_ALPHA;
        EXPECT_TRUE(EqualArgs(&psBlend->asArg[PSB_BLEND_ARG_SRC], &sSrc));
        /* A kept alpha leaves the source's alpha unread: it is given a finite value. */
        if (!bKeepsAlpha) {
            EXPECT_TRUE(EqualArgs(&psBlend->asArg[PSB_BLEND_ARG_SRC + 1], &sHigh));
        }
        // A kept alpha has the destination factor ONE, which is the ZERO type complemented;
        // otherwise the factor is plain ZERO.
        EXPECT_EQ(p->sBlend.sDestAlphaFactor.bComplement != 0, bKeepsAlpha);
        // Merely passing the source through reads no destination, so that argument must be unused.
        // Keeping the alpha does read it.
        EXPECT_EQ(psBlend->asArg[PSB_BLEND_ARG_POUT].uType,
                  bKeepsAlpha ? (uint32_t)QLU_REGTYPE_TEMP : (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    }
}

// Unpacking, arithmetic on four channels and packing collapse into one blend, as the unit does the
// conversions to and from bytes itself.
TEST_F(UNORM8BlendTest, SourceOverDestinationBecomesOneBlendOfTheUnit)
{
    /* Four channels of S x A + D x (1 - A), A the source's alpha, D unpacked from the
     * destination's bytes. */
    ARG asDest[2] = {Temp(), Temp()}, sHigh = Temp(), asHalves[2] = {Temp(), Temp()};
    INST *psUnpack = Place(IUNORM8_TO_F16);
    Do([&] {
        // One source becomes two destinations of two halves each, so the destination count is
        // raised before the second is set.
        SetOpcodeAndDestCount(psState, psUnpack, IUNORM8_TO_F16, 2);
        SetDestFromArg(psState, psUnpack, 0, &asDest[0]);
        SetDestFromArg(psState, psUnpack, 1, &asDest[1]);
        SetSrcFromArg(psState, psUnpack, 0, &sIn);
    });
    for (uint32_t uReg = 0; uReg < 2; uReg++) {
        ARG sLow = Temp();
        for (uint32_t e = 0; e < 2; e++) {
            // Output pair 0 is computed from sSrc and pair 1 from sHigh, but both use the same
            // alpha: the high half of sHigh, which is channel 3.
            const ARG &sS = uReg == 0 ? sSrc : sHigh;
            ARG sInv = Temp(), sDest = Temp();
            Fop(FOP_OP_FADD, sInv, e, Imm(1.0f), None(), Half(sHigh, 1, true));
            Fop(FOP_OP_FMUL, sDest, e, Half(asDest[uReg], e), Half(sInv, e), None());
            // Element 0 goes into a temporary and element 1 merges it, so asHalves[uReg] ends up
            // with both channels.
            Fop(FOP_OP_FMAD, e == 0 ? sLow : asHalves[uReg], e, Half(sS, e), Half(sHigh, 1),
                Half(sDest, e), e == 0 ? nullptr : &sLow);
        }
    }
    Pack(sOut, asHalves[0], asHalves[1]);
    RunPassKeepingColours(sHigh);
    INST *psBlend = Blend();
    ASSERT_NE(psBlend, nullptr) << Dump();
    const PIXEL_BLEND &b = psBlend->u.psPsbBlend->sBlend;
    EXPECT_EQ(psBlend->u.psPsbBlend->ePOutFmt, FLOAT_FMT_UNORM8);
    // Colour and alpha end up with the same factors, since the formula was the same for the four
    // channels.
    for (const BLEND_FACTOR &f : {b.sSrcColourFactor, b.sSrcAlphaFactor})
        EXPECT_EQ(f.eType, (uint32_t)QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA);
    for (const BLEND_FACTOR &f : {b.sDestColourFactor, b.sDestAlphaFactor}) {
        EXPECT_EQ(f.eType, (uint32_t)QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA);
        EXPECT_TRUE(f.bComplement);
    }
    EXPECT_TRUE(EqualArgs(&psBlend->asArg[PSB_BLEND_ARG_POUT], &sIn));
    // The blend reads the destination's bytes directly, which leaves the unpacking without a
    // reader; it has to be gone.
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
        EXPECT_NE(psInst->eOpcode, IUNORM8_TO_F16);
}

/* An odd output register's blend and the even register's blend before it. */
class NeighbourBlendTest : public ArithmeticBlendTest {
protected:
    // The flag is read by the base's SetUp, so it must be set first, or one register would be
    // bound and sIn1 and sOut1 would stay empty.
    void SetUp() override
    {
        bTwoRegisters = true;
        ArithmeticBlendTest::SetUp();
    }
};

// One blend can write two output registers if both follow the same equation. Register 0 starts as
// a finished blend and register 1 as arithmetic, so the pass has to convert the second and then
// decide whether to join them.
TEST_F(NeighbourBlendTest, TheOddRegistersBlendJoinsTheEvenRegistersWhereTheyAgree)
{
    const struct {
        const char *pszName;
        bool bSaturateEven;
        bool bJoined;
    } asCases[] = {
        {"the same equation", false, true},
        /* The two cannot clamp differently in one instruction. */
        {"a different saturation", true, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        /* Register 0: S + D, already a blend of the unit. */
        INST *psEven = Place(IPSB_BLEND);
        // A blend built by hand in the form a two-channel blend has: all slots unused at first,
        // then source and destination, and an alpha equation marked as absent.
        Do([&] {
            SetDestFromArg(psState, psEven, 0, &sOut);
            SetArgumentCount(psState, psEven, PSB_BLEND_ARG_POUT_OUTDEP + 1);
            for (uint32_t i = 0; i <= PSB_BLEND_ARG_POUT_OUTDEP; i++)
                SetSrcUnused(psState, psEven, i);
            SetSrcFromArg(psState, psEven, PSB_BLEND_ARG_SRC, &sSrc);
            SetSrcFromArg(psState, psEven, PSB_BLEND_ARG_POUT, &sIn);
            PSB_BLEND_PARAMS *p = psEven->u.psPsbBlend;
            p->ePOutFmt = FLOAT_FMT_F16;
            p->uChanCount = 2;
            p->bFlag = c.bSaturateEven ? 1 : 0;
            p->sBlend.sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
            p->sBlend.sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
            p->sBlend.sSrcAlphaFactor = {PSB_BLEND_FACTOR_NONE, 0};
            p->sBlend.sDestAlphaFactor = {PSB_BLEND_FACTOR_NONE, 0};
            p->sBlend.eAlphaOperation = PSB_BLEND_OP_ABSENT;
        });
        /* Register 1: S' + D' in arithmetic, S' held in sAlpha. */
        ARG sLow = Temp();
        // sIn1 and sOut1 belong to register 1, so this arithmetic reads no register that the first
        // blend writes.
        Fop(FOP_OP_FADD, sLow, 0, Half(sAlpha, 0), None(), Half(sIn1, 0));
        Fop(FOP_OP_FADD, sOut1, 1, Half(sAlpha, 1), None(), Half(sIn1, 1), &sLow);
        std::mt19937 sRandom(5);
        std::uniform_real_distribution<float> sColour(0.0f, 1.0f);
        auto Pair = [&] {
            return InstEvaluator::NearestHalf(sColour(sRandom)) |
                   (InstEvaluator::NearestHalf(sColour(sRandom)) << 16);
        };
        // Returns both output registers, because joining must not disturb the even one either.
        auto Run = [&](const uint32_t auIn[4]) {
            InstEvaluator sEval(psState);
            sEval.SetTemp(sSrc.uNumber, auIn[0]);
            sEval.SetTemp(sAlpha.uNumber, auIn[1]);
            sEval.SetTemp(sIn.uNumber, auIn[2]);
            sEval.SetTemp(sIn1.uNumber, auIn[3]);
            UseBlendUnit(sEval);
            sEval.RunBlock(psBlock);
            return std::make_pair(sEval.Temp(sOut.uNumber), sEval.Temp(sOut1.uNumber));
        };
        uint32_t aauIn[6][4];
        std::pair<uint32_t, uint32_t> asBefore[6];
        for (uint32_t i = 0; i < 6; i++) {
            for (uint32_t &u : aauIn[i])
                u = Pair();
            // The reference results, taken while register 1 is still arithmetic.
            asBefore[i] = Run(aauIn[i]);
        }
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            GeneratePixelOutput(psState);
        });
        uint32_t uBlends = 0;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            uBlends += psInst->eOpcode == IPSB_BLEND ? 1 : 0;
        // Without the join, register 1 still becomes a blend, but a separate one: the count is
        // two, not one.
        EXPECT_EQ(uBlends, c.bJoined ? 1u : 2u) << Dump();
        if (c.bJoined) {
            // The even register's instruction survives and grows a second destination.
            ASSERT_EQ(psEven->uDestCount, 2u);
            EXPECT_TRUE(EqualArgs(&psEven->asDest[1], &sOut1));
            const PSB_BLEND_PARAMS *p = psEven->u.psPsbBlend;
            EXPECT_EQ(p->uChanCount, 4u);
            // As channels 2 and 3 are now in use and channel 3 follows the alpha equation, the
            // absent alpha parts must have been filled in with the same sum.
            EXPECT_EQ(p->sBlend.eAlphaOperation, (uint32_t)QLU_ALPHA_BLEND_OPERATION_ADD);
            EXPECT_TRUE(p->sBlend.sSrcAlphaFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO &&
                        p->sBlend.sSrcAlphaFactor.bComplement);
            // The second register of each pair holds what the odd blend read.
            EXPECT_TRUE(EqualArgs(&psEven->asArg[PSB_BLEND_ARG_SRC + 1], &sAlpha));
            EXPECT_TRUE(EqualArgs(&psEven->asArg[PSB_BLEND_ARG_POUT + 1], &sIn1));
        }
        for (uint32_t i = 0; i < 6; i++) {
            std::pair<uint32_t, uint32_t> sAfter = Run(aauIn[i]);
            // Register 0 was a blend all along, so its bits must be identical; register 1 changed
            // from arithmetic to the unit and may differ by rounding.
            EXPECT_EQ(sAfter.first, asBefore[i].first) << i;
            for (uint32_t uHalf = 0; uHalf < 2; uHalf++)
                EXPECT_NEAR(InstEvaluator::Half((sAfter.second >> (16 * uHalf)) & 0xFFFFu),
                            InstEvaluator::Half((asBefore[i].second >> (16 * uHalf)) & 0xFFFFu),
                            2.0f / 1024.0f)
                    << i;
        }
    }
}

} // namespace
