/*
 * Tests a compile from outside and from inside. CompileTest goes through the exported functions
 * and looks at the status, the printed line and the allocator's count of live blocks. SetupTest
 * and the tests after it call the internal set-up, teardown and helpers under StateFixture::Run
 * and inspect the state these leave. Throughout, one live block means that just the context
 * remains, so a larger count is a leak.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler_state.h"
#include "test_state.h"

namespace {

/* A compile through the export with a counting context. */
class CompileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context = alloc.CreateContext();
        ASSERT_NE(context, nullptr);
        std::memset(&params, 0, sizeof(params));
        std::memset(&hw, 0, sizeof(hw));
        // These two values get past the parameter checks tested below; a vertex program may leave
        // the multisample mode 0.
        params.uNumAvailableTemporaries = 100;
        params.eShaderType = QLU_SHADERTYPE_VERTEX;
    }
    void TearDown() override
    {
        // The context is a counted block itself, so it has to go before the live set can be
        // expected to be empty.
        QTSUniFlexDestroyContext(context);
        EXPECT_TRUE(alloc.live.empty());
        EXPECT_EQ(alloc.badFrees, 0u);
    }
    uint32_t Compile() { return QTSUniFlexCompileToHw(context, &inst, nullptr, &params, &hw); }
    // Searches everything printed since the text was last cleared, so a test that compiles
    // repeatedly clears it in between.
    bool Printed(const std::string &text) const
    {
        return alloc.printed.find(text) != std::string::npos;
    }

    TestAllocator alloc;
    UNIFLEX_CONTEXT *context = nullptr;
    UNIFLEX_SA_OFFSETS params;
    UNIFLEX_HW hw;
    UNIFLEX_INPUT_INST inst{};
};

TEST_F(CompileTest, NullArgumentsGiveAnErrorCode)
{
    // Without a context there is no allocator to print through, so only the status is checked.
    EXPECT_EQ(QTSUniFlexCompileToHw(nullptr, &inst, nullptr, &params, &hw), UF_ERR_INTERNAL);

    EXPECT_EQ(QTSUniFlexCompileToHw(context, &inst, nullptr, nullptr, &hw), UF_ERR_INTERNAL);
    EXPECT_TRUE(Printed("): UF_ERR_INTERNAL: psState->psSAOffsets ***"));

    alloc.printed.clear();
    EXPECT_EQ(QTSUniFlexCompileToHw(context, &inst, nullptr, &params, nullptr), UF_ERR_INTERNAL);
    EXPECT_TRUE(Printed("): UF_ERR_INTERNAL: psHw != NULL ***"));
    // Both aborted compiles gave back what they had allocated; the context is what is left.
    EXPECT_EQ(alloc.live.size(), 1u);
}

TEST_F(CompileTest, StateAllocationFailureLeavesTheRecordUntouched)
{
    hw.puMainCode = reinterpret_cast<uint8_t *>(0x1234);
    // The count starts at this call: 1 is the compile's first allocation, the state, and not the
    // earlier one for the context.
    alloc.FailAllocation(1);
    EXPECT_EQ(Compile(), UF_ERR_NO_MEMORY);
    // The output record is written only once the state exists, so this failure leaves the caller's
    // old pointer in place.
    EXPECT_EQ(hw.puMainCode, reinterpret_cast<uint8_t *>(0x1234));
    EXPECT_TRUE(alloc.printed.empty());
}

TEST_F(CompileTest, CallerArraysAreNulledNotFreedAndAnAbortLeavesNoBlock)
{
    // The caller need not clear the record: these are never freed.
    hw.puMainCode = reinterpret_cast<uint8_t *>(0x1234);
    hw.psConstantTables = reinterpret_cast<UNIFLEX_CONSTANT_TABLE *>(0x5678);
    hw.uNumConstantTables = 3;
    // One more than the checks allow, so the compile aborts. The record must be cleared before
    // that point, as the pointers are expected to be null even though the compile failed.
    params.uNumAvailableTemporaries = 255;
    EXPECT_EQ(Compile(), UF_ERR_GENERIC);
    EXPECT_EQ(hw.puMainCode, nullptr);
    EXPECT_EQ(hw.psConstantTables, nullptr);
    // The made-up pointers were never allocated here; TearDown's check of badFrees covers an
    // attempt to free them.
    EXPECT_EQ(alloc.live.size(), 1u);
}

/* A pixel program with n render-target entries. */
void PixelTargets(UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &s, UNIFLEX_MRT_RESOURCE *r,
                  uint32_t n)
{
    // A pixel program has to name a multisample mode, so one is set here to let the render-target
    // checks be the ones that decide.
    p.eShaderType = QLU_SHADERTYPE_PIXEL;
    p.eMSAAMode = QLU_MSAA_MODE_PIXEL;
    s.ui32NumRenderTargets = n;
    // Just the addresses are stored: the setup and its entries must outlive the compile. A null r
    // gives a setup that has a count but no entries.
    s.psMRTResource = r;
    p.psMRTSetup = &s;
}

TEST_F(CompileTest, ParameterChecksEndTheCompileWithTheirLines)
{
    // Many rows come in pairs on either side of a limit. A row with status 0 claims only that its
    // own line is not printed; the compile may still end with another status.
    struct Case {
        const char *what;
        // The lambdas capture nothing and so convert to this plain function pointer. Whatever they
        // set up lives in the arguments, which the loop below owns.
        void (*setup)(UNIFLEX_SA_OFFSETS &, UNIFLEX_RENDER_TARGET_SETUP &,
                      UNIFLEX_MRT_RESOURCE (&)[16]);
        uint32_t status; // 0: the check passes
        // Part of the printed text: it must appear when a status is given and must be absent when
        // the status is 0.
        const char *line;
    } cases[] = {
        {"255 temporaries",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &, UNIFLEX_MRT_RESOURCE(&)[16]) {
             p.uNumAvailableTemporaries = 255;
         },
         UF_ERR_GENERIC, "): UF_ERR_GENERIC: Too many hardware temporary registers. ***"},
        {"254 temporaries",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &, UNIFLEX_MRT_RESOURCE(&)[16]) {
             p.uNumAvailableTemporaries = 254;
         },
         0, "Too many hardware temporary registers."},
        {"16 render targets",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &s, UNIFLEX_MRT_RESOURCE(&r)[16]) {
             // The comparison is strict: 16 entries fail and 15 pass, so the last usable index is
             // 14.
             PixelTargets(p, s, r, 16);
         },
         UF_ERR_INTERNAL,
         "): UF_ERR_INTERNAL: psState->psSAOffsets->psMRTSetup->ui32NumRenderTargets < "
         "UNIFLEX_MAX_OUT_SURFACES ***"},
        {"15 render targets",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &s, UNIFLEX_MRT_RESOURCE(&r)[16]) {
             PixelTargets(p, s, r, 15);
         },
         0, "ui32NumRenderTargets"},
        {"output register 8",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &s, UNIFLEX_MRT_RESOURCE(&r)[16]) {
             PixelTargets(p, s, r, 2);
             p.aeRenderTargetOLCHK[1] = 1;
             r[1].eRenderTargetDest = UF_RT_REGISTERS;
             // A register holds 4 bytes, so the range runs past its start; the start alone, 7,
             // would not show that the last register is checked too.
             r[1].ui32IntermediateSizeInBytes = 8; // two registers: 7 and 8
             r[1].u.sReg.ui32OutputRegNum = 7;
         },
         UF_ERR_INTERNAL, "): UF_ERR_INTERNAL: uReg < KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL ***"},
        {"user-mask overlap on a target",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &s, UNIFLEX_MRT_RESOURCE(&r)[16]) {
             PixelTargets(p, s, r, 1);
             p.aeRenderTargetOLCHK[0] = RENDER_TARGET_OVERLAP_CHECKS_USER_MASK;
             r[0].eRenderTargetDest = UF_RT_REGISTERS;
             r[0].ui32IntermediateSizeInBytes = 4;
         },
         UF_ERR_INTERNAL,
         "): UF_ERR_INTERNAL: psState->psSAOffsets->aeRenderTargetOLCHK[uRT] != "
         "RENDER_TARGET_OVERLAP_CHECKS_USER_MASK ***"},
        {"user-mask overlap on a target in memory",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &s, UNIFLEX_MRT_RESOURCE(&r)[16]) {
             // The same overlap mode as the row above, but a target in memory takes no output
             // registers and is let through.
             PixelTargets(p, s, r, 1);
             p.aeRenderTargetOLCHK[0] = RENDER_TARGET_OVERLAP_CHECKS_USER_MASK;
             r[0].eRenderTargetDest = UF_RT_MEMORY;
             r[0].ui32IntermediateSizeInBytes = 4;
         },
         0, "aeRenderTargetOLCHK"},
        {"user-mask overlap without a setup",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &, UNIFLEX_MRT_RESOURCE(&)[16]) {
             // With no setup there are no targets to go by, and the mode is refused on the output
             // entries themselves, here entry 3.
             p.eShaderType = QLU_SHADERTYPE_PIXEL;
             p.aeRenderTargetOLCHK[3] = RENDER_TARGET_OVERLAP_CHECKS_USER_MASK;
         },
         UF_ERR_INTERNAL,
         "): UF_ERR_INTERNAL: psState->psSAOffsets->aeRenderTargetOLCHK[uOut] != "
         "RENDER_TARGET_OVERLAP_CHECKS_USER_MASK ***"},
        {"a pixel program without a multisample mode",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &, UNIFLEX_MRT_RESOURCE(&)[16]) {
             p.eShaderType = QLU_SHADERTYPE_PIXEL;
         },
         UF_ERR_GENERIC, "): UF_ERR_GENERIC: Unknown multisample mode for a pixel program. ***"},
        {"multisample mode 4",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &, UNIFLEX_MRT_RESOURCE(&)[16]) {
             p.eShaderType = QLU_SHADERTYPE_PIXEL;
             // The first value past the known modes; it gives the same message as leaving the mode
             // 0.
             p.eMSAAMode = 4;
         },
         UF_ERR_GENERIC, "Unknown multisample mode"},
        {"sample rate without a factor",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &, UNIFLEX_MRT_RESOURCE(&)[16]) {
             p.eShaderType = QLU_SHADERTYPE_PIXEL;
             // Modes 2 and 3 run at sample rate. This row leaves the factor 0, and the next one
             // but for its mode differs by giving a factor of 4.
             p.eMSAAMode = 3;
         },
         UF_ERR_GENERIC,
         "): UF_ERR_GENERIC: A sample-rate pixel program needs a sample factor. ***"},
        {"sample rate with a factor",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &, UNIFLEX_MRT_RESOURCE(&)[16]) {
             p.eShaderType = QLU_SHADERTYPE_PIXEL;
             p.eMSAAMode = 2;
             p.uMSAAFactor = 4;
         },
         0, "multisample"},
        {"a vertex program leaves the mode 0",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &, UNIFLEX_MRT_RESOURCE(&)[16]) {
             p.eShaderType = QLU_SHADERTYPE_VERTEX;
         },
         0, "multisample"},
        {"a setup without its entries",
         [](UNIFLEX_SA_OFFSETS &p, UNIFLEX_RENDER_TARGET_SETUP &s, UNIFLEX_MRT_RESOURCE(&)[16]) {
             // One target is announced but the array is null, which must be caught before an entry
             // is read.
             PixelTargets(p, s, nullptr, 1);
         },
         UF_ERR_INTERNAL, "psMRTSetup->psMRTResource != NULL ***"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from zeroed parameters, dropping SetUp's defaults and the previous
        // case's pointers to a setup that no longer exists.
        std::memset(&params, 0, sizeof(params));
        // Declared in the loop body so that both are still alive when Compile reads them through
        // params.
        UNIFLEX_RENDER_TARGET_SETUP setup{};
        UNIFLEX_MRT_RESOURCE resources[16]{};
        c.setup(params, setup, resources);
        alloc.printed.clear();
        uint32_t status = Compile();
        if (c.status != 0) {
            EXPECT_EQ(status, c.status);
            EXPECT_TRUE(Printed(c.line)) << alloc.printed;
        } else {
            EXPECT_FALSE(Printed(c.line)) << alloc.printed;
        }
        // Holds for passing and failing cases alike: an abort must release what the compile had
        // allocated up to then.
        EXPECT_EQ(alloc.live.size(), 1u);
        EXPECT_EQ(alloc.badFrees, 0u);
    }
}

TEST_F(CompileTest, EveryFailedAllocationIsNoMemoryAndFreesEverything)
{
    // A compile that makes arrays, constant ranges, fixed registers and a shader record.
    UNIFLEX_CONST_RANGE ranges[3] = {{0, 4}, {8, 2}, {20, 1}};
    // The parameters are chosen to make the compile allocate in many different places, since the
    // loop below can only fail allocations that happen.
    params.eShaderType = QLU_SHADERTYPE_COMPUTE;
    params.uLocalMemoryCount = 3;
    params.uIndexableTempArrayCount = 40;
    params.uCompilerFlags = UF_CONSTBUFFER_RANGES_VALID;
    params.asConstBuffDesc[5].uStaticRangeCount = 3;
    params.asConstBuffDesc[5].psStaticRanges = ranges;
    params.uInRegisterConstantOffset = 4; /* shared registers the secondary program passes through */

    // SetUp has already allocated the context, so the difference is what counts the compile's own
    // calls.
    uint64_t baseline = alloc.allocCalls;
    Compile();
    uint64_t calls = alloc.allocCalls - baseline;
    // Guards the loop: with too few allocations it would pass while testing next to nothing.
    ASSERT_GT(calls, 3u);
    // Starts at 2 because the first allocation, the state, has its own test above. Each round
    // fails one step later, so each partly built compile is unwound once.
    for (uint64_t n = 2; n <= calls; n++) {
        SCOPED_TRACE(n);
        alloc.FailAllocation(n, true);
        alloc.printed.clear();
        EXPECT_EQ(Compile(), UF_ERR_NO_MEMORY);
        // Running out of memory is reported by the status alone, unlike the failed checks, which
        // print a line.
        EXPECT_TRUE(alloc.printed.empty());
        EXPECT_EQ(alloc.live.size(), 1u);
        // The injected failure must be lifted before the next round sets its own, and before
        // TearDown destroys the context.
        alloc.StopFailing();
    }
}

/* Set-up through the internal interface, to look at the state it builds. */
class SetupTest : public ::testing::Test {
protected:
    UF_ERR RunSetup()
    {
        // The state keeps a pointer to the fixture's parameters, so a test can change them and run
        // the set-up again.
        f.state->psSAOffsets = &f.params;
        return f.Run([&] { SetupCompileState(f.state.get(), nullptr, &f.params); });
    }
    StateFixture f;
};

TEST_F(SetupTest, InitialValuesAndSharedRegisterBudget)
{
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    // Larger than the shared-register budget: the limit below becomes 0 instead of wrapping round
    // as an unsigned difference, while the next register number still starts at 600.
    f.params.uInRegisterConstantOffset = 600;
    f.params.uInRegisterConstantLimit = 33;
    f.params.uNumAvailableTemporaries = 100;
    // A window of 0 stands for no limit and is turned into the largest value.
    f.params.uReorderWindow = 0;
    f.params.uMaxALUInstsToFlatten = 77;
    f.params.uOptimisationLevel = 0;
    ASSERT_EQ(RunSetup(), UF_OK);
    COMPILER_STATE *s = f.state.get();
    // Register numbers below 9 are taken from the start; RegisterArrays below begins its first
    // array at 9 for the same reason.
    EXPECT_EQ(s->uNumRegisters, 9u);
    EXPECT_EQ(s->uNumPredicates, 1u);
    EXPECT_EQ(s->uTotalLines, 0xFFFFFFFFu);
    EXPECT_EQ(s->sCurSrcPosition.uLine, 0xFFFFFFFFu);
    // 20 of the 100 temporaries are held back; see TemporaryArrayLimit.
    EXPECT_EQ(s->uTempArrayRegisterLimit, 80u);
    EXPECT_EQ(s->sConstCalcProg.uSharedRegisterLimit, 0u);
    EXPECT_EQ(s->sConstCalcProg.uNextSharedRegisterHardwareNum, 600u);
    EXPECT_EQ(s->sConstCalcProg.uInRegisterConstantLimit, 33u);
    EXPECT_EQ(s->uReorderWindow, 0xFFFFFFFFu);
    EXPECT_EQ(s->uMaxALUInstsToFlatten, 77u);
    EXPECT_EQ(s->uOptimisationLevel, 0xFFFFFFFFu); // no level without word 0 bit 14
    ASSERT_NE(s->sShader.psVS, nullptr);
    EXPECT_EQ(s->sShader.psVS->asRegDesc[2].uType, VS_REGISTER_NONE);
    EXPECT_EQ(s->sShader.psVS->auOutputRemap[255], 0xFFFFFFFFu);
    EXPECT_EQ(s->sShader.psVS->auOutputWord[0], 8u);
    EXPECT_EQ(s->sShader.psVS->iFirstOutput, -1);
}

TEST_F(SetupTest, ConstantBufferRanges)
{
    UNIFLEX_CONST_RANGE ranges[2] = {{4, 8}, {40, 1}};
    // The three buffers get the same description, yet only 5 takes it over. Buffer 16 stays
    // without ranges, and 24 gets one range of its own, 0 to 15, whether or not the caller's
    // ranges are valid.
    for (uint32_t buffer : {5u, 16u, 24u}) {
        f.params.asConstBuffDesc[buffer].uStaticRangeCount = 2;
        f.params.asConstBuffDesc[buffer].psStaticRanges = ranges;
        // Needs more than 32 bits, so a value cut short on the way would show.
        f.params.asConstBuffDesc[buffer].uBufferValue = 0x123456789ull;
    }
    for (bool callerRanges : {false, true}) {
        SCOPED_TRACE(callerRanges);
        // Without the flag, the count, the pointer and the value are all ignored, although they
        // are filled in.
        f.params.uCompilerFlags = callerRanges ? UF_CONSTBUFFER_RANGES_VALID : 0;
        ASSERT_EQ(RunSetup(), UF_OK);
        const CONSTANT_BUFFER *b = f.state->asConstantBuffer;
        EXPECT_EQ(b[5].uStaticRangeCount, callerRanges ? 2u : 0u);
        EXPECT_EQ(b[5].uBufferValue, callerRanges ? 0x123456789ull : 0u);
        if (callerRanges) {
            EXPECT_NE(b[5].psStaticRanges, ranges); // a copy
            EXPECT_EQ(b[5].psStaticRanges[1].uStart, 40u);
        }
        EXPECT_EQ(b[16].uStaticRangeCount, 0u);
        ASSERT_EQ(b[24].uStaticRangeCount, 1u);
        EXPECT_EQ(b[24].psStaticRanges[0].uStart, 0u);
        EXPECT_EQ(b[24].psStaticRanges[0].uCount, 16u);
    }
}

TEST_F(SetupTest, ContextOverridesApplyAfterTheCallersWordsAreRead)
{
    // UF2_NO_INLINING is in both masks and ends up set: the disable mask is applied first and the
    // enable mask after it. UF2_ENABLE_DEBUG_TABLES comes from the caller and is removed.
    f.context->auDisableFlags[1] = UF2_ENABLE_DEBUG_TABLES | UF2_NO_INLINING;
    f.context->auEnableFlags[1] = UF2_NO_INLINING;
    // The caller leaves this bit clear. Setting it here makes the caller's level 3 count, which
    // shows that the level is read after the overrides.
    f.context->auEnableFlags[0] = UF_OPTIMISATION_LEVEL_VALID;
    f.context->bDisableF16ALU = 1;
    f.context->bDisableFOPVectorisation = 1;
    // A limit in the context wins over the caller's 77.
    f.context->uMaxALUInstsToFlatten = 5;
    f.params.uCompilerFlags2 = UF2_ENABLE_DEBUG_TABLES | UF2_DISCARD_INHIBIT_FEEDBACK;
    f.params.uOptimisationLevel = 3;
    f.params.uMaxALUInstsToFlatten = 77;
    f.params.eShaderType = QLU_SHADERTYPE_PIXEL;
    ASSERT_EQ(RunSetup(), UF_OK);
    COMPILER_STATE *s = f.state.get();
    EXPECT_EQ(s->uCompilerFlags, uint32_t(UF_OPTIMISATION_LEVEL_VALID));
    // One bit from the caller, one from the enable mask, and one made from bDisableF16ALU, which
    // is a separate field and not part of the masks.
    EXPECT_EQ(s->uCompilerFlags2, uint32_t(UF2_DISCARD_INHIBIT_FEEDBACK | UF2_NO_INLINING |
                                           UF2_DISABLE_F16_ALU));
    EXPECT_EQ(s->uCompilerFlags3, uint32_t(UF3_DISABLE_FOP_VECTORISATION));
    EXPECT_EQ(s->uOptimisationLevel, 3u); // follows the overridden word 0
    EXPECT_EQ(s->uMaxALUInstsToFlatten, 5u);
    ASSERT_NE(s->sShader.psPS, nullptr);
    EXPECT_EQ(s->sShader.psPS->bInhibitFeedback, 1);
    EXPECT_EQ(s->sShader.psPS->uOutputRegMask, 0xFFFFFFFFu);
}

TEST_F(SetupTest, PixelOutputMaskLosesTheCheckedRegisters)
{
    UNIFLEX_MRT_RESOURCE resources[2]{};
    UNIFLEX_RENDER_TARGET_SETUP setup{};
    setup.ui32NumRenderTargets = 2;
    setup.psMRTResource = resources;
    resources[0].eRenderTargetDest = UF_RT_REGISTERS;
    // Sizes round up to whole 4-byte registers, so 5 bytes take registers 1 and 2.
    resources[0].ui32IntermediateSizeInBytes = 5; // two registers
    resources[0].u.sReg.ui32OutputRegNum = 1;
    resources[1].eRenderTargetDest = UF_RT_REGISTERS;
    resources[1].ui32IntermediateSizeInBytes = 4;
    resources[1].u.sReg.ui32OutputRegNum = 6;
    f.params.eShaderType = QLU_SHADERTYPE_PIXEL;
    f.params.psMRTSetup = &setup;
    f.params.aeRenderTargetOLCHK[0] = 1; // target 1 is not checked
    ASSERT_EQ(RunSetup(), UF_OK);
    // Bits 1 and 2 are gone: 2 + 4 = 6. Register 6 of target 1 keeps its bit because that target
    // has no overlap check.
    EXPECT_EQ(f.state->sShader.psPS->uOutputRegMask, ~0x6u);
}

TEST_F(SetupTest, GlslPreciseOutputs)
{
    f.params.uCompilerFlags = UF_GLSL;
    f.params.auUsedOutputMask[3] = 0x10;
    // The masks share bit 4: 0x10 & 0x30 = 0x10, so a precise output is really written.
    f.params.auPreciseOutputMask[3] = 0x30;
    ASSERT_EQ(RunSetup(), UF_OK);
    EXPECT_EQ(f.state->bPreciseOutputsUsed, 1);
}

TEST_F(SetupTest, ShaderTypeRecords)
{
    // For the types with arrays = 1 the set-up itself adds a register array; arrayType and
    // arrayRegs are what it must hold.
    struct Case {
        uint32_t type;
        uint32_t arrays;
        uint32_t arrayType, arrayRegs;
    } cases[] = {{QLU_SHADERTYPE_RESERVED6, 1, 2, 396}, {QLU_SHADERTYPE_CTXSWITCH, 1, 3, 5120},
                 {QLU_SHADERTYPE_HULL, 0, 0, 0},         {QLU_SHADERTYPE_DOMAIN, 0, 0, 0}};
    for (const Case &c : cases) {
        // Its own state for each type, as uNumVecArrayRegs is compared as a total.
        StateFixture g;
        g.params.eShaderType = c.type;
        ASSERT_EQ(g.Run([&] { SetupCompileState(g.state.get(), nullptr, &g.params); }), UF_OK);
        COMPILER_STATE *s = g.state.get();
        EXPECT_EQ(s->uNumVecArrayRegs, c.arrays);
        if (c.arrays != 0) {
            // The array is reached through the index kept in the shader record, so this also
            // checks that the record points at the right entry.
            const VEC_ARRAY_REG *a = s->apsVecArrayReg[s->sShader.psArrayShader->uRegArrayIdx];
            EXPECT_EQ(a->uRegType, c.arrayType);
            EXPECT_EQ(a->uNumRegs, c.arrayRegs);
            EXPECT_EQ(a->iInitialValue, -1);
            EXPECT_EQ(a->eArrayType, 9u);
        }
        if (c.type == QLU_SHADERTYPE_HULL) {
            EXPECT_NE(s->sShader.psTess, nullptr);
        }
        if (c.type == QLU_SHADERTYPE_DOMAIN) {
            // A domain program keeps its tessellation record inside the vertex record, where a
            // hull program has it directly in sShader.
            EXPECT_NE(s->sShader.psVS->psTess, nullptr);
        }
    }
}

TEST(CompileTeardown, ReturnsEverythingTheSetupMadeForEveryShaderType)
{
    UNIFLEX_CONST_RANGE ranges[1] = {{0, 4}};
    for (uint32_t type = 0; type <= 8; type++) {
        SCOPED_TRACE(type);
        StateFixture f;
        f.params.eShaderType = type;
        f.params.uLocalMemoryCount = 2;
        f.params.uIndexableTempArrayCount = 3;
        f.params.uCompilerFlags = UF_CONSTBUFFER_RANGES_VALID;
        f.params.asConstBuffDesc[7].uStaticRangeCount = 1;
        f.params.asConstBuffDesc[7].psStaticRanges = ranges;
        COMPILER_STATE *s = f.state.get();
        ASSERT_EQ(f.Run([&] {
                      // Set-up, the extra array and teardown share one Run, as in a real compile.
                      // The added array makes sure teardown frees by what the state holds and not
                      // by what the set-up made.
                      SetupCompileState(s, nullptr, &f.params);
                      AddVecArrayReg(s, 0, 0, 0, 300); // a record and a table of its own
                      TeardownCompileState(s);
                  }),
                  UF_OK)
            << f.alloc.printed;
        EXPECT_EQ(s->psAllocationListHead, nullptr);
        // Teardown also closes the way back for aborts: an AbortCompile on this state from here on
        // would end the process.
        EXPECT_EQ(s->bExceptionReturnValid, 0);
        EXPECT_EQ(f.alloc.live.size(), 1u); // the context
    }
}

TEST(CompileTeardown, LeftoverBlocksAndActiveWorkListsAreInternalErrors)
{
    StateFixture f;
    COMPILER_STATE *s = f.state.get();
    ASSERT_EQ(f.Run([&] { SetupCompileState(s, nullptr, &f.params); }), UF_OK);
    // The block stays on the state's allocation list, which teardown requires to be empty when it
    // has freed what it knows of.
    ASSERT_EQ(f.Run([&] { PoolAlloc(s, 1000); }), UF_OK); // never freed
    EXPECT_EQ(f.Run([&] { TeardownCompileState(s); }), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find(": UF_ERR_INTERNAL: psState->psAllocationListHead == NULL ***"),
              std::string::npos);

    // A second state, since the first teardown was cut short by its abort.
    StateFixture g;
    ASSERT_EQ(g.Run([&] { SetupCompileState(g.state.get(), nullptr, &g.params); }), UF_OK);
    g.state->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    EXPECT_EQ(g.Run([&] { TeardownCompileState(g.state.get()); }), UF_ERR_INTERNAL);
    EXPECT_NE(g.alloc.printed.find("(psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0"),
              std::string::npos);
}

TEST(CompileHelpers, TemporaryArrayLimit)
{
    // 20 registers are held back from 21 to 200, and 26 at 254. At 20 or fewer the result is 0 and
    // must not wrap below it.
    struct Case {
        uint32_t available, limit;
    } cases[] = {{100, 80}, {254, 228}, {20, 0}, {21, 1}, {0, 0}, {200, 180}};
    for (const Case &c : cases)
        EXPECT_EQ(ComputeTempArrayRegisterLimit(c.available), c.limit) << c.available;
}

TEST(CompileHelpers, VertexGeneratorsAndStaticConstants)
{
    StateFixture f;
    // Types 1, 2 and 5 produce vertices; the loop also makes sure that none of the other types is
    // taken for one.
    for (uint32_t type = 0; type < 8; type++) {
        f.params.eShaderType = type;
        EXPECT_EQ(IsVertexGeneratorShader(f.state.get()), type == 1 || type == 2 || type == 5)
            << type;
    }

    // Entries are numbered by vector and component, four to a vector: vector 5, component 2 is 5 *
    // 4 + 2 = 22. Bit 22 marks the entry as known, and values[22] holds it.
    uint32_t known[1] = {1u << 22};
    uint32_t values[23] = {};
    values[22] = 0x3F800000;
    UNIFLEX_STATIC_CONST_MAP map = {23, known, values};
    f.state->psStaticConstMap = &map;
    // The count of 23 is the smallest that includes entry 22; lowering it to 22 below makes the
    // same lookup fail though its bit is still set.
    uint32_t value = 0;
    EXPECT_TRUE(GetStaticConstantValue(f.state.get(), 5, 2, &value));
    EXPECT_EQ(value, 0x3F800000u);
    EXPECT_FALSE(GetStaticConstantValue(f.state.get(), 5, 1, &value)); // bit clear
    map.uCount = 22;
    EXPECT_FALSE(GetStaticConstantValue(f.state.get(), 5, 2, &value));
    // 0x40000000 * 4 is 2^32, which is 0 in 32 bits, so the index must not be mistaken for entry
    // 0.
    EXPECT_FALSE(GetStaticConstantValue(f.state.get(), 0x40000000u, 0, &value));
}

TEST(CompileHelpers, RegisterArrays)
{
    StateFixture f;
    COMPILER_STATE *s = f.state.get();
    // The full set-up is not run here, so the pool and the first free register number are provided
    // by hand.
    ASSERT_EQ(f.Run([&] { CreatePool(s); }), UF_OK);
    s->uNumRegisters = 9;
    f.params.eShaderType = QLU_SHADERTYPE_PIXEL;
    // Adding an array reads the program type and the mode from the parameters, so they must be set
    // first.
    f.params.eMSAAMode = 2;

    uint32_t inTemps = 0, fixed = 0, constRange = 0;
    ASSERT_EQ(f.Run([&] {
                  inTemps = AddVecArrayReg(s, 0, 7, 0, 4);
                  fixed = AddVecArrayReg(s, 12, 0, 3, 8);
                  constRange = AddVecArrayReg(s, 5, 0, 3, 2);
              }),
              UF_OK);
    EXPECT_EQ(s->uNumVecArrayRegs, 3u);
    EXPECT_EQ(s->apsVecArrayReg[inTemps]->uBaseReg, 9u);
    // 9 + 4 = 13: the first array alone took register numbers, and the other two left the counter
    // as it was.
    EXPECT_EQ(s->uNumRegisters, 13u);
    EXPECT_EQ(s->apsVecArrayReg[inTemps]->ePlacement, 2u); // sample-rate pixel program
    EXPECT_EQ(s->apsVecArrayReg[fixed]->uBaseReg, 0u);
    EXPECT_EQ(s->apsVecArrayReg[fixed]->ePlacement, 2u);
    EXPECT_EQ(s->apsVecArrayReg[constRange]->ePlacement, 5u);
    EXPECT_EQ(s->apsVecArrayReg[constRange]->bConstantKind, 1);
    EXPECT_EQ(s->apsVecArrayReg[inTemps]->auUnassigned[1], 0xFFFFFFFFu);

    // The mode counts at the moment of adding: the new array gets placement 0.
    f.params.eMSAAMode = QLU_MSAA_MODE_PIXEL;
    uint32_t perPixel = 0;
    ASSERT_EQ(f.Run([&] { perPixel = AddVecArrayReg(s, 0, 0, 3, 1); }), UF_OK);
    EXPECT_EQ(s->apsVecArrayReg[perPixel]->ePlacement, 0u);

    EXPECT_EQ(f.Run([&] { AddVecArrayReg(s, 0, 0, 0, 0); }), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("uNumRegs > 0"), std::string::npos);
    ASSERT_EQ(f.Run([&] { FreeVecArrayReg(s, fixed); }), UF_OK);
    // Freeing empties the slot and does not close the gap, so indices held for the other arrays
    // stay valid.
    EXPECT_EQ(s->apsVecArrayReg[fixed], nullptr);
    EXPECT_EQ(f.Run([&] { FreeVecArrayReg(s, 99); }), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("uArrayIdx < psState->uNumVecArrayRegs"), std::string::npos);
}

} // namespace
