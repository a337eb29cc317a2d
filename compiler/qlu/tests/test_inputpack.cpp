/*
 * Input register packing: vertex inputs packed per group of four, the
 * counts each stage reports, and link bindings losing their unused
 * trailing registers.
 */
#include <sstream>
#include <vector>

#include "case_name.h"
#include "ir/fixedreg.h"
#include "ir_fixture.h"
#include "opt/inputpack.h"

namespace {

// The stage is a template argument that ShaderType() hands to IrTest, so the vertex, compute and
// pixel tests share one way of building input bindings and one dump of the table on failure.
template <uint32_t SHADER_TYPE> class InputPackStageTest : public IrTest {
protected:
    uint32_t ShaderType() const override { return SHADER_TYPE; }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << Layout();
        IrTest::TearDown();
    }

    /* Inputs 0 .. uCount-1 of the table, each with its own temporary and,
     * when asked, a link-out on the same temporary; the inputs in auUsed
     * are read by a move. */
    void MakeInputs(FIXED_REG **apsTable, uint32_t eProgram, uint32_t uCount,
                    const std::vector<uint32_t> &auUsed, FIXED_REG **apsLinkOut = nullptr)
    {
        // Slot uInput gets a binding of one register whose hardware number equals the slot, which
        // is the state PackInputRegisters() expects; BrokenTablesAreInternalErrors shows it
        // rejecting a mismatch.
        Do([&] {
            for (uint32_t uInput = 0; uInput < uCount; uInput++) {
                ARG sTemp = MakeNewTempArg(psState);
                apsTable[uInput] = AddTempFixedReg(psState, eProgram, FIXED_REG_LOCATION_INPUT,
                                                   QLU_REGTYPE_VERTEX_INPUT, uInput, 1,
                                                   sTemp.uNumber, QLU_UNDEF, 0);
                if (apsLinkOut != nullptr)
                    apsLinkOut[uInput] = AddTempFixedReg(
                        psState, eProgram, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_VERTEX_INPUT,
                        uInput, 1, sTemp.uNumber, QLU_UNDEF, 0);
                auTemps.push_back(sTemp.uNumber);
            }
        });
        // auUsed holds positions in auTemps, not input numbers. The two agree for the first call
        // only: after a first table of SHADER_INPUT_SCALAR_COUNT inputs, input 4 of a second table
        // is SHADER_INPUT_SCALAR_COUNT + 4.
        for (uint32_t uInput : auUsed)
            PlaceMov(Temp().uNumber, auTemps[uInput]);
    }

    /* Slot -> hardware input number : temporary, of the main table. */
    std::string Layout() const
    {
        std::ostringstream s;
        for (uint32_t uSlot = 0; uSlot < SHADER_INPUT_SCALAR_COUNT; uSlot++) {
            const FIXED_REG *ps = psState->apsShaderInputFixedReg[uSlot];
            if (ps != nullptr)
                s << uSlot << "->" << ps->sPReg.uNumber << ":t" << ps->auVRegNum[0] << " ";
        }
        return s.str() + "\n";
    }

    // The temporary of each input in the order made, added to by each MakeInputs() call and left
    // alone by packing, so a test can tell which original input ended up in a slot.
    std::vector<uint32_t> auTemps;
};

using VertexInputPackTest = InputPackStageTest<QLU_SHADERTYPE_VERTEX>;

struct VertexPackCase {
    const char *pszName;
    uint32_t uInputCount;
    std::vector<uint32_t> auUsed;
    uint32_t uCompilerFlags;
    uint32_t uCompilerFlags2;
    uint32_t uExpectedCount;
    /* Per group of four: {new first input, components kept}. */
    std::vector<std::pair<uint32_t, uint32_t>> asExpectedRemap;
    /* The inputs whose binding is left, in packed order. */
    std::vector<uint32_t> auExpectedKept;
};

const uint32_t P = UF2_PACK_VERTEX_INPUTS, NE = UF_NOENDFLAG, U = QLU_UNDEF;
// With packing on, a group keeps its components up to the highest one used. For inputs 0, 9 and 10
// of 12, group 0 keeps one at 0, group 1 goes, and group 2 keeps inputs 8 to 10 from 1 on, four in
// all. Without UF_NOENDFLAG an odd count is raised by one, so 3 is reported as 4 and 5 as 6.
const VertexPackCase asVertexPackCases[] = {
    {"unused first group moves the second down", 8, {4, 5}, NE, P, 2, {{U, 0}, {0, 2}}, {4, 5}},
    {"components below the highest used are kept", 8, {2}, NE, P, 3, {{0, 3}, {U, 0}}, {0, 1, 2}},
    {"groups pack back to back", 12, {0, 9, 10}, NE, P, 4, {{0, 1}, {U, 0}, {1, 3}}, {0, 8, 9, 10}},
    {"an odd count is padded without the end flag", 8, {2}, 0, P, 4, {{0, 3}, {U, 0}}, {0, 1, 2}},
    {"without packing only trailing inputs go", 8, {1, 5}, NE, 0, 6, {}, {0, 1, 2, 3, 4, 5}},
    {"a padded count adds an input past the program's", 5, {0, 4}, 0, 0, 6, {}, {0, 1, 2, 3, 4}},
    {"nothing used", 8, {}, NE, P, 0, {{U, 0}, {U, 0}}, {}},
};

class VertexPackTableTest : public VertexInputPackTest,
                            public ::testing::WithParamInterface<VertexPackCase> {};

TEST_P(VertexPackTableTest, PacksGroupsAndCountsInputs)
{
    const VertexPackCase &c = GetParam();
    psState->uCompilerFlags = c.uCompilerFlags;
    psState->uCompilerFlags2 = c.uCompilerFlags2;
    psState->uShaderInputCount = c.uInputCount;
    MakeInputs(psState->apsShaderInputFixedReg, PROGRAM_MAIN, c.uInputCount, c.auUsed);
    Do([&] { PackInputRegisters(psState); });

    const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    EXPECT_EQ(psVS->uPackedInputCount, c.uExpectedCount);
    EXPECT_EQ(psState->auInputRegCounts[INPUT_REG_COUNT_USED], c.uExpectedCount);
    for (size_t uGroup = 0; uGroup < c.asExpectedRemap.size(); uGroup++) {
        EXPECT_EQ(psVS->asInputRemap[uGroup].uNewFirstInput, c.asExpectedRemap[uGroup].first);
        EXPECT_EQ(psVS->asInputRemap[uGroup].uComponentCount, c.asExpectedRemap[uGroup].second);
    }
    // The whole table is walked, so a binding left behind past the kept inputs is caught too. In
    // the case with inputs 0, 9 and 10 used, slot 1 must have register number 1 and the temporary
    // made for input 8.
    for (uint32_t uSlot = 0; uSlot < SHADER_INPUT_SCALAR_COUNT; uSlot++) {
        const FIXED_REG *ps = psState->apsShaderInputFixedReg[uSlot];
        if (uSlot >= c.auExpectedKept.size()) {
            EXPECT_EQ(ps, nullptr) << "slot " << uSlot;
            continue;
        }
        ASSERT_NE(ps, nullptr) << "slot " << uSlot;
        EXPECT_EQ(ps->sPReg.uNumber, uSlot);
        EXPECT_EQ(ps->auVRegNum[0], auTemps[c.auExpectedKept[uSlot]]);
    }
    /* Padding inputs are bound in the main program up to the count. */
    uint32_t uBound = 0;
    // Bindings are counted in the program tree and not in the table, because a padding input shows
    // up only there: the slot check above wants its table entry to be null.
    ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *ps) {
        if (ps->sPReg.uType == QLU_REGTYPE_VERTEX_INPUT)
            uBound++;
    });
    // Padding counts only when it goes past the inputs the program had. Five inputs with a count
    // of 6 give 5 + 1 = 6 bindings; eight inputs cut to three with a count of 4 give 3 + 0, since
    // the extra one lies within the original eight.
    uint32_t uProgramInputs = std::min(c.uInputCount, c.uExpectedCount);
    uint32_t uPadding = c.uExpectedCount > c.uInputCount ? c.uExpectedCount - c.uInputCount : 0;
    EXPECT_EQ(uBound, (c.uCompilerFlags2 & P) != 0 ? (uint32_t)c.auExpectedKept.size() + uPadding
                                                   : uProgramInputs + uPadding);
}

INSTANTIATE_TEST_SUITE_P(Cases, VertexPackTableTest, ::testing::ValuesIn(asVertexPackCases),
                         CaseName());

// No move reads an input here, so only the link-outs can keep one. A link-out that passes on its
// own input's temporary does not count as a use; the changed one of input 6 does.
TEST_F(VertexInputPackTest, LinkOutsMoveWithTheirInputsAndCountAsUses)
{
    psState->uCompilerFlags = UF_NOENDFLAG;
    psState->uCompilerFlags2 = UF2_PACK_VERTEX_INPUTS;
    psState->uShaderInputCount = 8;
    FIXED_REG **apsOut = psState->apsShaderInputLinkOut;
    MakeInputs(psState->apsShaderInputFixedReg, PROGRAM_MAIN, 8, {}, apsOut);
    /* Input 6 is never read but is replaced before it is handed on: its
     * link-out reads another temporary, which keeps the input. */
    ARG sNew = Temp();
    Do([&] {
        // The use is dropped while the old temporary is still in place and added again after the
        // change, so that the use-def chains of both temporaries stay right.
        UseDefDropFixedRegUse(psState, apsOut[6], 0);
        apsOut[6]->auVRegNum[0] = sNew.uNumber;
        UseDefAddFixedRegUse(psState, apsOut[6], 0);
    });
    INST *psWrite = Place(IMOV);
    Do([&] {
        SetDest(psState, psWrite, 0, QLU_REGTYPE_TEMP, sNew.uNumber);
        SetSrc(psState, psWrite, 0, QLU_REGTYPE_IMMEDIATE, 1);
    });
    Do([&] { PackInputRegisters(psState); });
    // Input 6 is component 2 of group 1, so inputs 4, 5 and 6 stay and group 0 goes: three inputs,
    // moved from slots 4 to 6 down to 0 to 2 in both tables.
    EXPECT_EQ(psState->sShader.psVS->uPackedInputCount, 3u);
    for (uint32_t uSlot = 0; uSlot < 3; uSlot++) {
        ASSERT_NE(apsOut[uSlot], nullptr);
        EXPECT_EQ(apsOut[uSlot]->sPReg.uNumber, uSlot);
        EXPECT_EQ(psState->apsShaderInputFixedReg[uSlot]->auVRegNum[0], auTemps[4 + uSlot]);
    }
    for (uint32_t uSlot = 3; uSlot < 8; uSlot++)
        EXPECT_EQ(apsOut[uSlot], nullptr);
}

TEST_F(VertexInputPackTest, AllInputsUsedPackToTheLimit)
{
    psState->uCompilerFlags2 = UF2_PACK_VERTEX_INPUTS;
    psState->uShaderInputCount = SHADER_INPUT_SCALAR_COUNT;
    std::vector<uint32_t> auAll;
    for (uint32_t u = 0; u < SHADER_INPUT_SCALAR_COUNT; u++)
        auAll.push_back(u);
    MakeInputs(psState->apsShaderInputFixedReg, PROGRAM_MAIN, SHADER_INPUT_SCALAR_COUNT, auAll);
    Do([&] { PackInputRegisters(psState); });
    EXPECT_EQ(psState->auInputRegCounts[INPUT_REG_COUNT_USED], SHADER_INPUT_SCALAR_COUNT);
    // Full groups stay where they were, so the last one still starts at its old input, 124, and
    // the even count needs no padding past the end of the table.
    EXPECT_EQ(psState->sShader.psVS->asInputRemap[VERTEX_INPUT_GROUP_COUNT - 1].uNewFirstInput,
              124u);
}

TEST_F(VertexInputPackTest, DriverMaskDecidesWhatIsKept)
{
    psState->uCompilerFlags = UF_NOENDFLAG;
    psState->uCompilerFlags2 = UF2_PROCESS_VI_USE_AND_PACK;
    // Bit 5 is component 1 of group 1. Components 0 and 1 of that group are kept, which gives a
    // count of 2 starting at 0, whatever the program itself reads.
    f.params.auUsedInputMask[0] = 1u << 5;
    psState->uShaderInputCount = 8;
    MakeInputs(psState->apsShaderInputFixedReg, PROGRAM_MAIN, 8, {0});
    Do([&] { PackInputRegisters(psState); });
    /* The program's read of input 0 does not count: the driver feeds group 1 only. */
    EXPECT_EQ(psState->sShader.psVS->asInputRemap[0].uComponentCount, 0u);
    EXPECT_EQ(psState->sShader.psVS->asInputRemap[1].uNewFirstInput, 0u);
    EXPECT_EQ(psState->sShader.psVS->auUsedInputMask[0], 1u << 5);
    EXPECT_EQ(psState->auInputRegCounts[INPUT_REG_COUNT_USED], 2u);
}

TEST_F(VertexInputPackTest, BrokenTablesAreInternalErrors)
{
    psState->uShaderInputCount = 4;
    MakeInputs(psState->apsShaderInputFixedReg, PROGRAM_MAIN, 4, {0});
    FIXED_REG **apsIn = psState->apsShaderInputFixedReg;
    ExpectInternalError([&] { MoveVertexInput(psState, apsIn, 1, 2); },
                        "apsLinkTable[uNew] == NULL");
    ExpectInternalError([&] { MoveVertexInput(psState, apsIn, 1, SHADER_INPUT_SCALAR_COUNT); },
                        "uNew < SHADER_INPUT_SCALAR_COUNT");
    // Slot 3 now holds register number 7, which breaks the rule that a slot and its hardware
    // number agree when packing starts.
    Do([&] { SetFixedRegPReg(psState, apsIn[3], QLU_REGTYPE_VERTEX_INPUT, 7); });
    ExpectInternalError([&] { PackInputRegisters(psState); }, "psIn->sPReg.uNumber == uInput");
}

using ComputeInputPackTest = InputPackStageTest<QLU_SHADERTYPE_COMPUTE>;

TEST_F(ComputeInputPackTest, MainAndUpdateProgramsShareTheEvenCount)
{
    FIXED_REG **apsMain = psState->apsShaderInputFixedReg;
    FIXED_REG **apsUpdate = apsMain + SHADER_INPUT_SCALAR_COUNT;
    MakeInputs(apsMain, PROGRAM_MAIN, SHADER_INPUT_SCALAR_COUNT, {1});
    MakeInputs(apsUpdate, PROGRAM_LOCAL_MEMORY_UPDATE, SHADER_INPUT_SCALAR_COUNT,
               {SHADER_INPUT_SCALAR_COUNT + 4});
    Do([&] { PackInputRegisters(psState); });
    // The main program needs 2 inputs (highest used 1) and the update program 5 (highest used 4).
    // The larger is rounded up to even, and both programs get 6.
    EXPECT_EQ(psState->sShader.psCS->uInputCount, 6u);
    EXPECT_EQ(psState->auInputRegCounts[INPUT_REG_COUNT_USED], 6u);
    EXPECT_EQ(psState->sShader.psCS->auUsedInputMask[0], 1u << 1);
    /* Each table keeps its own used inputs only. */
    EXPECT_NE(apsMain[1], nullptr);
    EXPECT_EQ(apsMain[2], nullptr);
    EXPECT_NE(apsUpdate[4], nullptr);
    EXPECT_EQ(apsUpdate[5], nullptr);
}

struct FixedCountCase {
    uint32_t eShaderType;
    uint32_t uFlags2;
    uint32_t auExpected[INPUT_REG_COUNT_MAX];
};

// The stage changes with the case, so the state is set up and torn down in the test body instead
// of by IrTest.
class FixedCountTest : public ::testing::TestWithParam<FixedCountCase> {};

TEST_P(FixedCountTest, StagesWithHardwareInputsReportFixedCounts)
{
    const FixedCountCase &c = GetParam();
    StateFixture f;
    f.params.eShaderType = c.eShaderType;
    f.params.uNumAvailableTemporaries = 100;
    COMPILER_STATE *psState = f.state.get();
    ASSERT_EQ(f.Run([&] { SetupCompileState(psState, nullptr, &f.params); }), UF_OK);
    // A value no case expects is put in first, so a count that PackInputRegisters() fails to write
    // shows up, including those that must be 0.
    for (uint32_t &uCount : psState->auInputRegCounts)
        uCount = 99;
    psState->uFlags2 |= c.uFlags2;
    ASSERT_EQ(f.Run([&] { PackInputRegisters(psState); }), UF_OK) << f.alloc.printed;
    for (uint32_t u = 0; u < INPUT_REG_COUNT_MAX; u++)
        EXPECT_EQ(psState->auInputRegCounts[u], c.auExpected[u]) << "count " << u;
    EXPECT_EQ(f.Run([&] { TeardownCompileState(psState); }), UF_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FixedCountTest,
    ::testing::Values(FixedCountCase{QLU_SHADERTYPE_GEOMETRY, 0, {0, 1, 0, 0}},
                      FixedCountCase{
                          QLU_SHADERTYPE_GEOMETRY, QLU_FLAGS2_GS_SECOND_INPUT_REG, {0, 2, 0, 0}},
                      FixedCountCase{QLU_SHADERTYPE_HULL, 0, {0, 1, 0, 0}},
                      FixedCountCase{QLU_SHADERTYPE_DOMAIN, 0, {0, 4, 0, 0}},
                      FixedCountCase{QLU_SHADERTYPE_RESERVED6, 0, {0, 0, 0, 0}}));

using PixelInputPackTest = InputPackStageTest<QLU_SHADERTYPE_PIXEL>;

TEST_F(PixelInputPackTest, LinkInputsMarkUsedChannelsAndLoseUnreadTail)
{
    psState->uInputLinkInOutRegisterCount = 2;
    // The binding below covers eight temporaries by first number, so the other seven are made
    // straight after it to get the numbers that follow.
    const uint32_t uFirst = Temp().uNumber;
    for (uint32_t u = 1; u < 8; u++)
        Temp();
    Do([&] {
        psState->sShader.psPS->psLinkInputs =
            AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                            QLU_REGTYPE_VERTEX_INPUT, 0, 8, uFirst, QLU_UNDEF, 0);
    });
    PlaceMov(Temp().uNumber, uFirst + 1);
    PlaceMov(Temp().uNumber, uFirst + 4);
    Do([&] { PackInputRegisters(psState); });
    const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    // The reads of registers 1 and 4 set bits 1 and 4. The binding is cut after the highest one
    // read, 4 + 1 = 5, so the unread registers 0, 2 and 3 stay, while auLinkRegCount keeps the
    // full 8.
    EXPECT_EQ(psPS->aauLinkChanUsed[0][0], (1u << 1) | (1u << 4));
    EXPECT_EQ(psPS->auLinkRegCount[0], 8u);
    EXPECT_EQ(psPS->psLinkInputs->uConsecutiveRegsCount, 5u);
    const uint32_t auExpected[INPUT_REG_COUNT_MAX] = {0, 0, 0, 4};
    for (uint32_t u = 0; u < INPUT_REG_COUNT_MAX; u++)
        EXPECT_EQ(psState->auInputRegCounts[u], auExpected[u]);
}

TEST_F(PixelInputPackTest, PairedLinksKeepPassThroughsAndDropUnwrittenOutputs)
{
    ARG sShared{}, sWritten{}, sUnwritten{};
    FIXED_REG *psIn = nullptr, *psOut = nullptr;
    Do([&] {
        sShared = MakeNewTempArg(psState);
        sWritten = MakeNewTempArg(psState);
        sUnwritten = MakeNewTempArg(psState);
        psIn = AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                           QLU_REGTYPE_PIXEL_OUTPUT, 0, 3);
        psOut = AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                            QLU_REGTYPE_PIXEL_OUTPUT, 0, 3);
        psIn->uVRegType = psOut->uVRegType = QLU_REGTYPE_TEMP;
        /* Register 0 is handed through, 1 is written by the program, 2 never. */
        const uint32_t auIn[] = {sShared.uNumber, Temp().uNumber, Temp().uNumber};
        const uint32_t auOut[] = {sShared.uNumber, sWritten.uNumber, sUnwritten.uNumber};
        for (uint32_t u = 0; u < 3; u++) {
            psIn->auVRegNum[u] = auIn[u];
            // AddFixedReg() is given no temporaries, so the test fills them in by hand. Type and
            // number have to be set before the record is added, as they choose the chain it joins.
            UseDefAddFixedRegDef(psState, psIn, u);
            psOut->auVRegNum[u] = auOut[u];
            UseDefAddFixedRegUse(psState, psOut, u);
        }
        psState->sShader.psPS->psInAccumBufferFixedReg = psIn;
        psState->sShader.psPS->psOutAccumBufferFixedReg = psOut;
    });
    INST *psWrite = Place(IMOV);
    Do([&] {
        SetDest(psState, psWrite, 0, QLU_REGTYPE_TEMP, sWritten.uNumber);
        SetSrc(psState, psWrite, 0, QLU_REGTYPE_IMMEDIATE, 1);
    });
    Do([&] { PackInputRegisters(psState); });
    // Output 2 is last and has no writer, so it is cut; output 1 has the move as its writer and
    // ends the cut, which leaves 2.
    EXPECT_EQ(psOut->uConsecutiveRegsCount, 2u);
    /* The input is cut only where the output does not read its register. */
    EXPECT_EQ(psIn->uConsecutiveRegsCount, 3u);
}

} // namespace
