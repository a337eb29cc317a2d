/*
 * Vertex-stage inputs and outputs: input bindings, output packing and
 * registers, and the completion of geometry emits, through small Uniflex
 * programs converted in a compile state of the stage under test.
 */
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "qlu_pipeline.h"

using namespace uf;

namespace {

// Sets bits in an array of 32-bit words and leaves the bits already there: bit 200 becomes bit 8
// of word 6, since 200 = 6 * 32 + 8. The caller must supply an array that reaches the highest bit
// it names.
void SetBits(uint32_t *auMask, std::initializer_list<uint32_t> auBits)
{
    for (uint32_t uBit : auBits)
        auMask[uBit / 32] |= 1u << (uBit % 32);
}

// The base class depends on the template parameter, so its members are not found by plain name
// inside this template; the using declarations name f and psState explicitly.
template <uint32_t SHADER_TYPE> class VertexStageTest : public ConvertTest<SHADER_TYPE> {
protected:
    using InstTest::f;
    using InstTest::psState;

    /* A program that writes channel X of output registers 0 to uCount - 1
     * (scalar outputs 0, 4, ...), then runs aeAfter. */
    static UfProgram WritesOutputs(uint32_t uCount, std::initializer_list<uint32_t> aeAfter = {})
    {
        UfProgram p;
        p.Main();
        // Outputs are numbered by scalar channel, so the step is four: a count of 2 writes outputs
        // 0 and 4, and a count of 0 writes none.
        for (uint32_t uReg = 0; uReg < uCount; uReg++)
            p.Add(UFOP_SWAPX, Dst(UFREG_TYPE_OUTPUT, 4 * uReg, "x"), {TS(0)});
        // These operations carry no operands and follow the writes, so an emit here comes after
        // the output values are in place.
        for (uint32_t eOp : aeAfter)
            p.Add((UFOP)eOp);
        p.Add(UFOP_RET);
        return p;
    }
};

class VertexProgramTest : public VertexStageTest<QLU_SHADERTYPE_VERTEX> {};

class GeometryProgramTest : public VertexStageTest<QLU_SHADERTYPE_GEOMETRY> {};

// One packing case: outputs 0 to 3 share the first kind and outputs 4 to 7 the second.
struct PackingCase {
    uint16_t uKindOfFirstFour;
    uint16_t uKindOfSecondFour;
    // Indexed by the output's own number and holding its packed position: a 4 in entry 0 means
    // that output 0 moves to position 4.
    uint32_t auPacked[8];
};

// The fixture is already a test class, so only the parameter interface is added; TestWithParam
// would bring in a second test base.
class PackingTest : public VertexStageTest<QLU_SHADERTYPE_VERTEX>,
                    public ::testing::WithParamInterface<PackingCase> {};

/* The class order, not the output order, decides the packed order; bits 13
 * and 14, and bit 5 beside bit 6, do not count; a used output whose kind is in
 * no class (no kind given at all) packs after every classed one. */
TEST_P(PackingTest, PacksOutputsClassByClass)
{
    const PackingCase &c = GetParam();
    SetBits(f.params.auUsedOutputMask, {0, 1, 2, 3, 4, 5, 6, 7});
    for (uint32_t u = 0; u < 4; u++) {
        f.params.auOutputKind[u] = c.uKindOfFirstFour;
        f.params.auOutputKind[4 + u] = c.uKindOfSecondFour;
    }
    // Both the kinds and this flag have to be in place before Convert runs, because the remap
    // checked below is filled during conversion.
    psState->uCompilerFlags |= UF_RENAMEVERTEXOUT;
    ASSERT_EQ(Convert(WritesOutputs(2)), UF_OK) << f.alloc.printed;
    for (uint32_t u = 0; u < 8; u++)
        EXPECT_EQ(psState->sShader.psVS->auOutputRemap[u], c.auPacked[u]) << "output " << u;
}

// Stands for "in no array" in the expected tables and is compared with uRegArrayIdx directly.
const uint32_t NONE = QLU_UNDEF;

// The second case swaps the kinds of the first, and the 0x0008 outputs still come first. The third
// is the second with bits 13 and 14 added, so 0x6011 counts as 0x0011 and the result is the same.
// In the last case no output has a class, and the outputs keep their own order.
INSTANTIATE_TEST_SUITE_P(Cases, PackingTest,
                         ::testing::Values(PackingCase{0x0008, 0x0011, {0, 1, 2, 3, 4, 5, 6, 7}},
                                           PackingCase{0x0011, 0x0008, {4, 5, 6, 7, 0, 1, 2, 3}},
                                           PackingCase{
                                               0x6011, 0x0008 | 0x4000, {4, 5, 6, 7, 0, 1, 2, 3}},
                                           PackingCase{0x0061, 0x0200, {0, 1, 2, 3, 4, 5, 6, 7}},
                                           PackingCase{0x0000, 0x0008, {4, 5, 6, 7, 0, 1, 2, 3}},
                                           PackingCase{0x0000, 0x0000, {0, 1, 2, 3, 4, 5, 6, 7}}));

TEST_F(VertexProgramTest, OutputRegistersFollowTheUsedOutputsOrTheHighestOne)
{
    // Only two outputs are used although they lie far apart, so two registers suffice and the gap
    // between 0 and 200 costs nothing.
    SetBits(f.params.auUsedOutputMask, {0, 200});
    ASSERT_EQ(Convert(WritesOutputs(1)), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->sShader.psVS->uVertexShaderOutputRegCount, 2u);
    std::vector<FIXED_REG *> apsOut = this->FixedRegs(FIXED_REG_LOCATION_OUTPUT);
    ASSERT_EQ(apsOut.size(), 1u);
    EXPECT_EQ(apsOut[0]->uConsecutiveRegsCount, 2u);
    /* Output 0 is written into the first output register. */
    std::string s = Dump();
    // The space before the register and the arrow after it delimit the number, so a search for r1
    // cannot match r12.
    EXPECT_NE(s.find(" r" + std::to_string(psState->sShader.psVS->uFirstOutputTemp) + " <- r"),
              std::string::npos)
        << s;
}

TEST_F(VertexProgramTest, UnpackedOutputsGetARegisterUpToTheHighest)
{
    // The same mask as in the packed test above, so the flag alone accounts for the change from 2
    // registers to 201, which is the highest output plus one.
    SetBits(f.params.auUsedOutputMask, {0, 200});
    psState->uCompilerFlags2 |= UF2_UNPACKED_VSOUTPUTS;
    ASSERT_EQ(Convert(WritesOutputs(1)), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->sShader.psVS->uVertexShaderOutputRegCount, 201u);
}

TEST_F(VertexProgramTest, InputRangesBecomeArraysAndTheGapsTemporaries)
{
    // A range runs from its start up to but not including its end, so these are inputs 12 to 15
    // and 4 to 7. They are listed in descending order to show that the order does not matter.
    const UNIFLEX_RANGE asRanges[] = {{12, 16}, {4, 8}};
    f.params.psInputRanges = asRanges;
    f.params.uInputRangeCount = 2;
    /* The highest used input decides the input count. */
    SetBits(f.params.auUsedInputMask, {19});
    psState->uCompilerFlags2 |= UF2_PROCESS_VI_USE_AND_PACK;
    ASSERT_EQ(Convert(WritesOutputs(0)), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->uShaderInputCount, 20u);
    // The 0 and 1 here are labels local to the test, not array indices of the compile state;
    // inputs with the same label must share an array.
    const uint32_t auArrayOf[20] = {NONE, NONE, NONE, NONE, 0, 0, 0,    0,    NONE, NONE,
                                    NONE, NONE, 1,    1,    1, 1, NONE, NONE, NONE, NONE};
    // The real index of each array is learned from its first input and then required of the
    // others, so the test does not depend on how arrays are numbered.
    uint32_t auArrayIdx[2] = {NONE, NONE};
    for (uint32_t uInput = 0; uInput < 20; uInput++) {
        const FIXED_REG *ps = psState->apsShaderInputFixedReg[uInput];
        ASSERT_NE(ps, nullptr) << uInput;
        EXPECT_EQ(ps->sPReg.uType, (uint32_t)QLU_REGTYPE_VERTEX_INPUT);
        EXPECT_EQ(ps->sPReg.uNumber, uInput);
        if (auArrayOf[uInput] == NONE) {
            EXPECT_EQ(ps->uRegArrayIdx, NONE) << uInput;
            continue;
        }
        uint32_t &uArray = auArrayIdx[auArrayOf[uInput]];
        if (uArray == NONE)
            uArray = ps->uRegArrayIdx;
        EXPECT_EQ(ps->uRegArrayIdx, uArray) << uInput;
        // Both ranges start at a multiple of four and are four long, so the remainder is the
        // offset from the start: input 13 is element 1 of its array.
        EXPECT_EQ(ps->uRegArrayOffset, uInput % 4) << uInput;
        EXPECT_EQ(psState->apsVecArrayReg[uArray]->eArrayType, ARRAY_TYPE_VERTEX_INPUT);
    }
    // Without this check, a conversion that put both ranges into one array index could still pass
    // the loop.
    EXPECT_NE(auArrayIdx[0], auArrayIdx[1]);
    EXPECT_EQ(psState->apsShaderInputFixedReg[20], nullptr);
}

/* Overlapping ranges (two arrays sharing registers through their components) make one array,
 * and the inputs reach the end of the last range even when no operand names its registers. */
TEST_F(VertexProgramTest, OverlappingInputRangesBecomeOneArrayUpToTheLastEnd)
{
    // The union of the two ranges is inputs 4 to 14, so offsets count from 4, the lower start,
    // even though that range is listed second.
    const UNIFLEX_RANGE asRanges[] = {{6, 15}, {4, 8}};
    f.params.psInputRanges = asRanges;
    f.params.uInputRangeCount = 2;
    ASSERT_EQ(Convert(WritesOutputs(0)), UF_OK) << f.alloc.printed;
    // The last range ends before 15, yet 16 inputs are expected: input 15 completes the group of
    // four and is bound outside the array.
    EXPECT_EQ(psState->uShaderInputCount, 16u);
    const FIXED_REG *psFirst = psState->apsShaderInputFixedReg[4];
    ASSERT_NE(psFirst, nullptr);
    // This must hold before the loop, or inputs that all lack an array would match each other and
    // pass.
    ASSERT_NE(psFirst->uRegArrayIdx, NONE);
    for (uint32_t uInput = 0; uInput < 16; uInput++) {
        const FIXED_REG *ps = psState->apsShaderInputFixedReg[uInput];
        ASSERT_NE(ps, nullptr) << uInput;
        bool bInArray = uInput >= 4 && uInput < 15;
        EXPECT_EQ(ps->uRegArrayIdx, bInArray ? psFirst->uRegArrayIdx : NONE) << uInput;
        if (bInArray) {
            EXPECT_EQ(ps->uRegArrayOffset, uInput - 4) << uInput;
        }
    }
}

TEST_F(VertexProgramTest, AnInputReadAtAComputedIndexOutsideEveryRangeIsRefused)
{
    UfProgram p;
    p.Main();
    UNIFLEX_REGISTER sRead = Src(UFREG_TYPE_VSINPUT, 1);
    // The input number is now an offset from a value in temporary 0, known only at run time. No
    // input range is declared, so there is no array through which such a read could be indexed.
    sRead.eRelativeIndex = UFREG_RELATIVEINDEX_REGISTER;
    sRead.eIndexRegType = UFREG_TYPE_TEMP;
    sRead.uIndexRegNum = 0;
    sRead.uIndexStride = 4;
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0), {sRead});
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), UF_ERR_INVALID_SRC_REG);
    EXPECT_NE(f.alloc.printed.find("lies in no input range"), std::string::npos) << f.alloc.printed;
}

TEST_F(VertexProgramTest, AnInputRangePastTheInputsIsRefused)
{
    // The range starts at 124 and its last input is 128, so it is the upper end that breaks the
    // limit.
    const UNIFLEX_RANGE sRange = {124, 129};
    f.params.psInputRanges = &sRange;
    f.params.uInputRangeCount = 1;
    EXPECT_EQ(Convert(WritesOutputs(0)), UF_ERR_INVALID_PROG_STRUCT);
    EXPECT_NE(f.alloc.printed.find("An input range lies outside the shader inputs."),
              std::string::npos)
        << f.alloc.printed;
}

/* Before allocation the pipeline checks that fixed registers tied to an
 * array bind the array's own elements; a binding moved off its element is
 * caught, naming the condition. */
TEST_F(VertexProgramTest, ArrayBindingsMustNameTheirOwnElements)
{
    const UNIFLEX_RANGE asRanges[] = {{4, 12}};
    f.params.psInputRanges = asRanges;
    f.params.uInputRangeCount = 1;
    SetBits(f.params.auUsedInputMask, {11});
    psState->uCompilerFlags2 |= UF2_PROCESS_VI_USE_AND_PACK;
    ASSERT_EQ(Convert(WritesOutputs(1)), UF_OK) << f.alloc.printed;
    // The untouched state has to pass first, so that the later failure can come only from the
    // changed binding.
    EXPECT_EQ(f.Run([&] { CheckRegisterArrayConsistency(psState); }), UF_OK) << f.alloc.printed;

    // Input 9 is element 5 of the array that starts at input 4, so its register must be the
    // array's base plus 5.
    FIXED_REG *psBound = psState->apsShaderInputFixedReg[9];
    ASSERT_NE(psBound, nullptr);
    ASSERT_NE(psBound->uRegArrayIdx, NONE);
    psBound->auVRegNum[0]++;
    EXPECT_EQ(f.Run([&] { CheckRegisterArrayConsistency(psState); }), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("auVRegNum[uLocation] == uOldBase + uArrayOffset"),
              std::string::npos)
        << f.alloc.printed;
    // Puts the number back so the state is consistent again when the test ends. The checks above
    // are EXPECTs, which do not stop the test, so this line is reached even if they fail.
    psBound->auVRegNum[0]--;
}

TEST_F(GeometryProgramTest, EmitsSendTheUsedOutputsAndChainTheEmitState)
{
    // The mask differs from what the program writes, outputs 0 and 4: output 4 is written but not
    // sent, while output 6 is sent without being written.
    SetBits(f.params.auUsedOutputMask, {0, 1, 2, 3, 6});
    ASSERT_EQ(Convert(WritesOutputs(2, {UFOP_EMIT, UFOP_CUT})), UF_OK) << f.alloc.printed;
    const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    // The highest used output, 6, plus one: the unused outputs 4 and 5 still take up registers
    // here.
    EXPECT_EQ(psVS->uVertexShaderOutputRegCount, 7u);
    std::vector<INST *> apsEmits;
    CFG *psCfg = &psState->psMainFirstFragment->sCfg;
    // The program has no branches, so the walk is expected to meet the emit before the cut, which
    // the indexing below relies on.
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        for (INST *ps = GetFirstInst(psCfg->apsAllBlocks[uBlock]); ps != nullptr;
             ps = GetNextInst(ps))
            if (ps->eOpcode == IEMIT)
                apsEmits.push_back(ps);
    ASSERT_EQ(apsEmits.size(), 2u) << Dump();
    INST *psEmit = apsEmits[0], *psCut = apsEmits[1];
    // One argument for the emit state, then one for each of the five used outputs.
    ASSERT_EQ(GetArgumentCount(psEmit), 6u) << Dump();
    const uint32_t auOutput[5] = {0, 1, 2, 3, 6};
    for (uint32_t u = 0; u < 5; u++) {
        EXPECT_EQ(psEmit->asArg[1 + u].uType, (uint32_t)QLU_REGTYPE_TEMP);
        EXPECT_EQ(psEmit->asArg[1 + u].uNumber, psVS->uFirstOutputTemp + auOutput[u]) << u;
    }
    // A cut sends no vertex, so it has the emit state as its sole argument.
    EXPECT_EQ(GetArgumentCount(psCut), 1u);
    /* Each emit reads and writes the one emit state. */
    EXPECT_EQ(psEmit->asDest[0].uNumber, psEmit->asArg[0].uNumber);
    // The cut reads the state that the emit wrote, and this dependency is what keeps the two in
    // order.
    EXPECT_EQ(psCut->asArg[0].uNumber, psEmit->asDest[0].uNumber);
    // Both operations become IEMIT, so the operation value is what tells them apart.
    EXPECT_EQ(GetEmitOperation(psState, psCut), 2u);
    /* The geometry register 0 is bound as an input. */
    bool bBound = false;
    for (FIXED_REG *ps : this->FixedRegs(FIXED_REG_LOCATION_INPUT))
        bBound |= ps->sPReg.uType == QLU_REGTYPE_VERTEX_INPUT && ps->sPReg.uNumber == 0 &&
                  ps->auVRegNum[0] == psVS->auGeometryRegTemp[0];
    EXPECT_TRUE(bBound);
}

/* Input vertices are read from the geometry input array: element c + offset
 * for channel c, indexed by the vertex's first dword (vertex x stride + the
 * input base of geometry register 0), or by a byte address divided by 4. */
TEST_F(GeometryProgramTest, VertexInputsAreReadFromTheVertexBase)
{
    UfProgram p;
    p.Main();
    const UNIFLEX_REGISTER sVertex = TS(1, "x", UF_REGFORMAT_U32);
    // The constant offset needs no instruction: it is folded into the element number, giving
    // elements 5 to 8 for x to w.
    p.Add(UFOP_MOVVI, TD(0, "xyzw"), {sVertex, Imm(5)});
    // An offset in a register cannot be folded, so it is added to the vertex base and the elements
    // stay 0 and 1.
    p.Add(UFOP_MOVVI, TD(2, "xy"), {sVertex, TS(3, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_LOADVI, TD(4, "y"), {TS(5, "x"), TS(6, "x")});
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    // The lookup runs inside Do, so its result comes back through the captured variable.
    auto InputTemp = [&](uint32_t uReg) {
        uint32_t uNum = 0;
        Do([&] { uNum = GetInputTempRegNum(psState, uReg, 0); });
        return uNum;
    };
    std::vector<INST *> apsBase = Insts(IUMAD16), apsLoad = Insts(IIDXLOAD);
    std::vector<INST *> apsAdd = Insts(IIADD16), apsShift = Insts(ISHR);
    // One multiply-add for each of the two vertex-indexed reads; the byte-addressed one needs
    // none. The seven loads are one per written channel, 4 + 2 + 1.
    ASSERT_EQ(apsBase.size(), 2u) << Dump();
    ASSERT_EQ(apsLoad.size(), 7u) << Dump();
    ASSERT_EQ(apsAdd.size(), 1u) << Dump();
    ASSERT_EQ(apsShift.size(), 1u) << Dump();
    std::vector<INST *> apsStride = Insts(ILOADCONST);
    ASSERT_EQ(apsStride.size(), 2u) << Dump();
    for (uint32_t u = 0; u < 2; u++) {
        // This 5 is unrelated to the constant offset 5 of the first read: the second read, which
        // has no such offset, loads its stride from the same place.
        EXPECT_EQ(apsStride[u]->u.psLoadConst->uOffset, 5u) << "the vertex stride";
        EXPECT_EQ(apsBase[u]->asArg[0].uNumber, InputTemp(1));
        EXPECT_EQ(apsBase[u]->asArg[1].uNumber, apsStride[u]->asDest[0].uNumber);
        EXPECT_EQ(apsBase[u]->asArg[2].uNumber, psVS->auGeometryRegTemp[0]);
    }
    EXPECT_EQ(apsAdd[0]->asArg[0].uNumber, apsBase[1]->asDest[0].uNumber);
    EXPECT_EQ(apsAdd[0]->asArg[1].uNumber, InputTemp(3));
    EXPECT_EQ(apsShift[0]->asArg[0].uNumber, InputTemp(5));
    // A shift right by 2 divides the byte address by 4, turning it into a dword index.
    EXPECT_EQ(apsShift[0]->asArg[1].uNumber, 2u);
    // Listed in program order, one entry per load, each with the instruction whose result must
    // index it.
    const struct {
        uint32_t uElement;
        const INST *psIndex;
    } asExpected[] = {{5, apsBase[0]}, {6, apsBase[0]}, {7, apsBase[0]}, {8, apsBase[0]},
                      {0, apsAdd[0]},  {1, apsAdd[0]},  {1, apsShift[0]}};
    for (uint32_t u = 0; u < 7; u++) {
        const INST *psLoad = apsLoad[u];
        EXPECT_EQ(psLoad->asArg[0].uNumber, psVS->uGSInputArrayIdx) << u;
        EXPECT_EQ(psLoad->asArg[0].uArrayOffset, asExpected[u].uElement) << u;
        EXPECT_EQ(psLoad->asArg[1].uNumber, asExpected[u].psIndex->asDest[0].uNumber) << u;
    }
}

/* A constant offset that reads past the 128 input elements is refused. */
TEST_F(GeometryProgramTest, VertexInputOffsetBeyondTheArrayIsRefused)
{
    UfProgram p;
    p.Main();
    // Channel x reads element 126, which exists, but z reads 126 + 2 = 128, one past the last
    // element, 127. The channel therefore has to be counted in the limit check, not just the
    // offset.
    p.Add(UFOP_MOVVI, TD(0, "xz"), {TS(1, "x", UF_REGFORMAT_U32), Imm(126)});
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), UF_ERR_INVALID_SRC_REG);
    EXPECT_NE(f.alloc.printed.find("beyond the input vertices"), std::string::npos)
        << f.alloc.printed;
}

TEST_F(GeometryProgramTest, StreamOfAnEmitMustBeAnImmediateStream)
{
    UfProgram p;
    p.Main();
    // The stream is given in a temporary, whose value is unknown at compile time, so the check on
    // the operand's type stops the conversion.
    p.Add(UFOP_EMIT_STREAM, TD(0, ""), {TS(0)});
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("psStream->eType == UFREG_TYPE_IMMEDIATE"), std::string::npos)
        << f.alloc.printed;
}

/* A vertex program that emits or cuts is refused with the caller's error, not carried on to an
 * internal check in the bank fix-up. */
TEST_F(VertexProgramTest, EmitsAndCutsAreRefused)
{
    // The geometry tests convert the same kind of program without error, so it is the stage that
    // makes the difference here.
    EXPECT_EQ(Convert(WritesOutputs(1, {UFOP_CUT})), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("Vertices are emitted and cut only in a geometry program."),
              std::string::npos)
        << f.alloc.printed;
}

TEST_F(GeometryProgramTest, StreamOfAnEmitIsBelowTheStreamCount)
{
    UfProgram q;
    q.Main();
    // The operand is an immediate and so meets the rule on its type; only its value, 4, is out of
    // range. Using a cut here shows that the stream check covers cuts as well as emits.
    q.Add(UFOP_CUT_STREAM, TD(0, ""), {Imm(4)});
    q.Add(UFOP_RET);
    EXPECT_EQ(Convert(q), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("psStream->uNum < UF_GS_MAX_STREAM_COUNT"), std::string::npos)
        << f.alloc.printed;
}

TEST_F(GeometryProgramTest, EmitSendsAnOutputWhoseKindIsInNoClassLast)
{
    SetBits(f.params.auUsedOutputMask, {0, 1});
    f.params.auOutputKind[0] = 0x6000; /* nothing left once bits 13 and 14 are cleared */
    f.params.auOutputKind[1] = 0x0008;
    psState->uCompilerFlags |= UF_RENAMEVERTEXOUT;
    // Nothing is written before the emit, since the remap depends on the used mask and the kinds
    // alone.
    ASSERT_EQ(Convert(WritesOutputs(0, {UFOP_EMIT})), UF_OK) << f.alloc.printed;
    // Output 1 has a class and takes position 0, which pushes output 0 to position 1 despite its
    // lower number.
    EXPECT_EQ(psState->sShader.psVS->auOutputRemap[0], 1u);
    EXPECT_EQ(psState->sShader.psVS->auOutputRemap[1], 0u);
}

TEST_F(GeometryProgramTest, RedirectedOutputsAreRefused)
{
    psState->uCompilerFlags |= UF_REDIRECTVSOUTPUTS;
    EXPECT_EQ(Convert(WritesOutputs(1)), UF_ERR_INTERNAL);
    // The printed condition names the domain stage, which ties the failure to the stage check
    // rather than to some other internal error.
    EXPECT_NE(f.alloc.printed.find("QLU_SHADERTYPE_DOMAIN"), std::string::npos) << f.alloc.printed;
}

} // namespace
