/*
 * The compile pipeline's order and conditions, checked over recording entry
 * points: each entry notes its name (and its pass or program number), and
 * the passes that report a change answer as the case asks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "compiler_state.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir_fixture.h"
#include "qlu_pipeline.h"
#include "test_state.h"

namespace {

// Runs the compile pipeline with every pass replaced by a recorder and compares the recorded calls
// with the order each program should give; further tests cover the register allocation order, the
// strict floating point query and two steps run on real instructions. The pass list is expanded
// twice, once into recorder functions and once into the table handed to RunCompilePipelineWith.
// The recorders can reach only globals, so the call log and the set of passes that report a change
// are shared by the tests, and a test that reads the log clears it before its run. A test first
// calls SetupCompileState, then overrides fields of the state, and only then runs the pipeline.
std::vector<std::string> g_asRun;
// Names of the passes that answer true. Only recorders made by RECORD_CHANGE look here; naming
// another kind of pass has no effect.
std::set<std::string> g_asChanging;

// The three macros match the three pass signatures. The recorders do nothing to the state, so the
// order seen depends on the pipeline's own conditions and on the answers of the changing passes.
#define RECORD_STATE(name)                                                                         \
    void Record##name(COMPILER_STATE *)                                                            \
    {                                                                                              \
        g_asRun.push_back(#name);                                                                  \
    }
// The call is logged whatever the answer, so a pass that reports no change still shows up in the
// run.
#define RECORD_CHANGE(name)                                                                        \
    bool Record##name(COMPILER_STATE *)                                                            \
    {                                                                                              \
        g_asRun.push_back(#name);                                                                  \
        return g_asChanging.count(#name) != 0;                                                     \
    }
// The number becomes part of the name: a call for program 1 is logged as
// "AllocateProgramRegisters(1)", and the expected lists have to spell it that way.
#define RECORD_INDEX(name)                                                                         \
    void Record##name(COMPILER_STATE *, uint32_t uIndex)                                           \
    {                                                                                              \
        g_asRun.push_back(#name "(" + std::to_string(uIndex) + ")");                               \
    }
// The kind column of the list picks one of the macros above by token pasting, so a new kind needs
// a RECORD_ macro of the same name. The macro is defined again for the second include, which
// requires the list to undefine it at its end.
#define QLU_PIPELINE_PASS(name, kind, folder) RECORD_##kind(name)
#include "qlu_pipeline.def"

// The table is filled by position, so the order of the list has to be the order of the structure's
// members.
const COMPILE_PIPELINE_PASSES g_sRecordingPasses = {
#define QLU_PIPELINE_PASS(name, kind, folder) Record##name,
#include "qlu_pipeline.def"
};

// One name to a line, used only to print the whole run when an expectation fails.
std::string Joined(const std::vector<std::string> &asNames)
{
    std::string s;
    for (const std::string &sName : asNames)
        s += sName + "\n";
    return s;
}

/* Position of a pass in the run (the first from uFrom), or -1. */
int Position(const std::vector<std::string> &asRun, const std::string &sName, size_t uFrom = 0)
{
    for (size_t u = uFrom; u < asRun.size(); u++)
        if (asRun[u] == sName)
            return (int)u;
    return -1;
}

// One program and what its run must look like. The expected list is a subsequence: passes it
// doesn't name may run in between, so a new pass does not break a case unless it is listed in
// asNotRun.
struct PipelineCase {
    const char *pszName;
    uint32_t eShaderType;
    uint32_t uOptimisationLevel;
    uint32_t eMSAAMode;
    uint32_t uFlags;
    uint32_t uFlags2;
    // Without entries here, every pass that reports a change answers false, and follow-up passes
    // that depend on a change stay out.
    std::vector<std::string> asChanging;
    std::vector<std::string> asRun; /* in this relative order */
    // Must not appear anywhere in the run, not merely outside the order above.
    std::vector<std::string> asNotRun;
};

// Every bit is set, in contrast to the 0 of the cases that expect no optional pass.
const uint32_t OPT_ON = 0xFFFFFFFFu;
// The mode of the cases that run at sample rate; the split is expected only when this mode and
// UF2_ENABLE_SAMPLE_RATE_SPLIT come together.
const uint32_t MSAA_SAMPLE = 2;

// Rows mostly come in pairs that differ in one condition, such as the sample-rate rows with and
// without the split flag. A name may be listed several times when the pass runs several times:
// ConvertIfsToSelects is expected three times in the first row. There it reports no change and
// EliminateMoves must not run at all; in the row where it does report one, EliminateMoves has to
// follow each of the three.
const PipelineCase g_asCases[] = {
    {"vertex, optimising",
     QLU_SHADERTYPE_VERTEX,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     0,
     0,
     {},
     {"RemoveUnneededOldDests",
      "FoldProjectionIntoSamples",
      "PackConstants",
      "LowerSwitchBlocks",
      "CleanupAllCFGs",
      "SimplifyUnpack32To16Insts",
      "PlaceLoadStores",
      "InlineFunctions(1)",
      "ConvertIfsToSelects",
      "CombineIfTests",
      "FoldHalfRecombination",
      "EliminateCommonSubexpressions",
      "SimplifyArithmetic",
      "LoopInvariantCodeMotion",
      "RemoveRedundantSaturation",
      "PropagateBitConstants",
      "SelectInstructions",
      "RewriteLinearInterpolationInBlocks",
      "ConvertIfsToSelects",
      "FinishSampleInstructions",
      "FinishSwitchBlocks",
      "CleanupAllCFGs",
      "ConvertVertexShaderOutputs",
      "PackInputRegisters",
      "RepeatFarConstantLoads",
      "SetupRegisterGroups",
      "EliminateBlockMoves",
      "ProcessUnusedDestWorkList",
      "CombineLoadStores",
      "FoldAddressOffsets",
      "ExpandIntegerDivides",
      "LowerPrecision",
      "FoldMemAccessImmediateOffsets",
      "UpdateMemoryDependencies",
      "AnalyseUniformity",
      "ComputeLoopInfoForAllFunctions",
      "PlaceAllLoopBranches",
      "ApplyMemAtomErratum",
      "PrepareIterationConstants",
      "SelectInstructionsByOpcode",
      "VectoriseFOP",
      "InlineFunctions(3)",
      "ConvertIntegerInstsToHardware",
      "RunMoveCallbacks",
      "RunMoveEliminationHandlers",
      "ConvertIfsToSelects",
      "ReorderInstructions",
      "PackConstantsIntoSharedRegisters",
      "CheckRegisterArrayConsistency",
      "PrepareForRegisterAllocation",
      "EliminateDeadCode",
      "ComputeProgramLiveness",
      "ComputeLoopInfoForAllFunctions",
      "AllocateProgramRegisters(0)",
      "AllocateProgramRegisters(1)",
      "DropConstCalcResults",
      "FreeProgramLiveness",
      "FormAllMOVHWBursts",
      "OptimiseIterationWCache",
      "FinishBlockLayout",
      "CleanupAllCFGs",
      "FinaliseProgram"},
     {"EliminateMoves", "PreAllocateRegisters", "PlaceISPFeedback", "GeneratePixelOutput",
      "AssignCoefficientRegisters", "MergeIterationsInBlocks", "ClearFinalBarrierReinits",
      "ConvertGeometryShaderOutputs", "InitConstCalcState", "ExpandStrictFPOps",
      "CheckSampleInstructions", "PlaceTempArraysInRegisters"}},
    {"vertex, level 0 runs no optional pass",
     QLU_SHADERTYPE_VERTEX,
     0,
     QLU_MSAA_MODE_PIXEL,
     0,
     0,
     {},
     {"PackConstants", "LoopInvariantCodeMotion", "FinishSwitchBlocks",
      "ConvertVertexShaderOutputs", "ExpandIntegerDivides", "UpdateMemoryDependencies",
      "AllocateProgramRegisters(0)", "FinaliseProgram"},
     {"RemoveUnneededOldDests", "FoldProjectionIntoSamples", "ConvertIfsToSelects",
      "CombineIfTests", "EliminateCommonSubexpressions", "RemoveRedundantSaturation",
      "SelectInstructions", "RewriteLinearInterpolationInBlocks", "FinishSampleInstructions",
      "LowerPrecision", "FoldAddressOffsets", "ReorderInstructions"}},
    {"pixel, optimising, pixel rate never splits",
     QLU_SHADERTYPE_PIXEL,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     0,
     UF2_ENABLE_SAMPLE_RATE_SPLIT,
     {},
     {"CompactPixelShaderInputs", "AnalyseUniformity", "RemoveUnneededFeedback", "PlaceISPFeedback",
      "SelectInstructionsByOpcode", "FinishISPFeedback", "ConvertIfsToSelects",
      "GeneratePixelOutput", "ReorderInstructions", "PackConstantsIntoSharedRegisters",
      "AssignCoefficientRegisters", "CombinePixelOutputWrites", "CheckRegisterArrayConsistency",
      "MergeIterationsInBlocks", "FinaliseProgram"},
     {"SplitSampleRate", "ConvertVertexShaderOutputs"}},
    {"pixel, sample rate with the split asked for",
     QLU_SHADERTYPE_PIXEL,
     OPT_ON,
     MSAA_SAMPLE,
     0,
     UF2_ENABLE_SAMPLE_RATE_SPLIT,
     {},
     {"PlaceISPFeedback", "SplitSampleRate", "SelectInstructionsByOpcode"},
     {}},
    {"pixel, sample rate without the split",
     QLU_SHADERTYPE_PIXEL,
     OPT_ON,
     MSAA_SAMPLE,
     0,
     0,
     {},
     {"PlaceISPFeedback"},
     {"SplitSampleRate"}},
    {"pixel, level 0",
     QLU_SHADERTYPE_PIXEL,
     0,
     QLU_MSAA_MODE_PIXEL,
     0,
     0,
     {},
     {"CompactPixelShaderInputs", "PlaceISPFeedback", "GeneratePixelOutput",
      "AssignCoefficientRegisters"},
     {"MergeIterationsInBlocks", "ReorderInstructions", "ConvertIfsToSelects"}},
    {"compute finishes before finalisation",
     QLU_SHADERTYPE_COMPUTE,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     0,
     0,
     {},
     {"CleanupAllCFGs", "ClearFinalBarrierReinits", "FinaliseProgram"},
     {"ConvertVertexShaderOutputs", "PlaceISPFeedback", "CreateCoeffUpdateProgram"}},
    {"geometry converts its own outputs",
     QLU_SHADERTYPE_GEOMETRY,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     0,
     0,
     {},
     {"FinishSwitchBlocks", "ConvertGeometryShaderOutputs", "PackInputRegisters"},
     {"ConvertVertexShaderOutputs"}},
    {"if-conversion that changes asks for move elimination each time",
     QLU_SHADERTYPE_VERTEX,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     0,
     0,
     {"ConvertIfsToSelects"},
     {"ConvertIfsToSelects", "EliminateMoves", "CombineIfTests", "ConvertIfsToSelects",
      "EliminateMoves", "FinishSampleInstructions", "RunMoveEliminationHandlers",
      "ConvertIfsToSelects", "EliminateMoves", "ReorderInstructions"},
     {}},
    {"common subexpressions that ask for it get move elimination after simplification",
     QLU_SHADERTYPE_VERTEX,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     0,
     0,
     {"EliminateCommonSubexpressions"},
     {"FoldHalfRecombination", "EliminateCommonSubexpressions", "SimplifyArithmetic",
      "EliminateMoves", "LoopInvariantCodeMotion"},
     {}},
    {"no reordering with NO_LATENCY_REORDER, no block selection with STRICT_FPMATH",
     QLU_SHADERTYPE_VERTEX,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     0,
     UF2_NO_LATENCY_REORDER | UF2_STRICT_FPMATH,
     {},
     {},
     {"ReorderInstructions", "RewriteLinearInterpolationInBlocks"}},
    {"constant calculations: marking rounds and extraction",
     QLU_SHADERTYPE_VERTEX,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     UF_GLSL | UF_EXTRACTCONSTANTCALCS,
     0,
     {},
     {"SimplifyArithmetic", "InitConstCalcState", "MarkConstCalcInsts", "DeinitConstCalcState",
      "LoopInvariantCodeMotion", "PropagateBitConstants", "InitConstCalcState",
      "SelectInstructions", "MarkConstCalcInsts", "DeinitConstCalcState",
      "RewriteLinearInterpolationInBlocks", "InlineFunctions(2)", "ExtractConstantCalculations"},
     {}},
    {"GLSL multiply trees are reassociated inside the constant-calculation state",
     QLU_SHADERTYPE_VERTEX,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     UF_GLSL | UF_EXTRACTCONSTANTCALCS,
     1u << 3, /* no early constant-calculation marking */
     {},
     {"SimplifyArithmetic", "InitConstCalcState", "ReassociateMultipliesInBlocks",
      "DeinitConstCalcState", "LoopInvariantCodeMotion"},
     {}},
    {"no reassociation under STRICT_FPMATH",
     QLU_SHADERTYPE_VERTEX,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     UF_GLSL,
     UF2_STRICT_FPMATH,
     {},
     {"FoldHalfRecombination", "EliminateCommonSubexpressions", "LoopInvariantCodeMotion"},
     {"ReassociateMultipliesInBlocks", "RewriteLinearInterpolationInBlocks"}},
    {"constant calculations at level 0: only the release and the extraction",
     QLU_SHADERTYPE_VERTEX,
     0,
     QLU_MSAA_MODE_PIXEL,
     UF_EXTRACTCONSTANTCALCS,
     0,
     {},
     {"LoopInvariantCodeMotion", "DeinitConstCalcState", "InlineFunctions(2)",
      "ExtractConstantCalculations"},
     {"InitConstCalcState", "MarkConstCalcInsts"}},
    {"OpenCL asks for strict floating point and keeps full precision",
     QLU_SHADERTYPE_COMPUTE,
     OPT_ON,
     QLU_MSAA_MODE_PIXEL,
     UF_OPENCL,
     0,
     {"ProgramRequiresStrictFPMath"},
     {"RewriteLinearInterpolationInBlocks", "ProgramRequiresStrictFPMath", "ExpandStrictFPOps"},
     {"LowerPrecision", "FoldAddressOffsets"}},
};

class PipelineOrderTest : public ::testing::TestWithParam<PipelineCase> {};

// Checks the log in two ways: asRun by a search that only moves forward, asNotRun by a search of
// the whole log. After that it checks the passes that must run a fixed number of times and the
// flags the pipeline leaves behind.
TEST_P(PipelineOrderTest, RunsItsPassesInOrderUnderTheirConditions)
{
    const PipelineCase &c = GetParam();
    StateFixture f;
    f.params.eShaderType = c.eShaderType;
    f.params.eMSAAMode = c.eMSAAMode;
    f.params.uNumAvailableTemporaries = 100;
    f.params.uCompilerFlags = c.uFlags;
    f.params.uCompilerFlags2 = c.uFlags2;
    // Setup has to succeed before the state is touched; the assignments below override what it put
    // there.
    ASSERT_EQ(f.Run([&] { SetupCompileState(f.state.get(), nullptr, &f.params); }), UF_OK)
        << f.alloc.printed;
    COMPILER_STATE *psState = f.state.get();
    psState->uOptimisationLevel = c.uOptimisationLevel;
    // The same window for every row, so whether ReorderInstructions runs depends on the row's
    // level and flags.
    psState->uReorderWindow = 8;
    /* A program without predicates. */
    psState->uNumPredicates = 0;

    // Entries left by an earlier test would be found first and could satisfy or break the order.
    g_asRun.clear();
    g_asChanging = std::set<std::string>(c.asChanging.begin(), c.asChanging.end());
    ASSERT_EQ(f.Run([&] { RunCompilePipelineWith(psState, &g_sRecordingPasses); }), UF_OK)
        << f.alloc.printed;

    std::string sRun = Joined(g_asRun);
    size_t uFrom = 0;
    // Each search starts just behind the previous match. If the run were A, B, A and the list A,
    // A, the first search finds 0, the second starts at 1 and finds 2; a third A would be reported
    // as missing.
    for (const std::string &sName : c.asRun) {
        int iPos = Position(g_asRun, sName, uFrom);
        // This has to end the test: going on with -1 would make uFrom 0 again and restart the
        // search from the beginning.
        ASSERT_GE(iPos, 0) << sName << " missing or out of order in:\n" << sRun;
        uFrom = (size_t)iPos + 1;
    }
    for (const std::string &sName : c.asNotRun)
        EXPECT_EQ(Position(g_asRun, sName), -1) << sName << " ran in:\n" << sRun;
    /* The block move callback of step 20 is optional; the move bursts of step 36 are not. */
    EXPECT_EQ(std::count(g_asRun.begin(), g_asRun.end(), "EliminateBlockMoves"),
              c.uOptimisationLevel != 0 ? 1 : 0)
        << sRun;
    // Holds at level 0 too, so the count does not depend on the row.
    EXPECT_EQ(std::count(g_asRun.begin(), g_asRun.end(), "FormAllMOVHWBursts"), 1) << sRun;
    // The recorders change no flags, so these bits show that the pipeline does its own bookkeeping
    // around the passes.
    EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_SWITCHES_LOWERED, 0u);
    EXPECT_NE(psState->uFlags & QLU_FLAGS_HARDWARE_INSTS, 0u);
    // The bit must be set for pixel programs and clear for all others, so both directions are
    // checked.
    EXPECT_EQ((psState->uFlags2 & QLU_FLAGS2_FEEDBACK_PLACED) != 0,
              c.eShaderType == QLU_SHADERTYPE_PIXEL);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineOrderTest, ::testing::ValuesIn(g_asCases),
                         [](const ::testing::TestParamInfo<PipelineCase> &info) {
                             // The test framework accepts only letters, digits and underscores in
                             // these names, which rules out pszName with its blanks and commas.
                             // The number is the row's position, so inserting a row renames the
                             // ones after it.
                             return "Case" + std::to_string(info.index);
                         });

/* Temporaries get their hardware numbers in allocation: the passes before it see virtual
 * registers, the iteration merging after it compares the registers' numbers. */
std::vector<bool> g_abNumbered;

// Watches one flag from inside two passes. The table is copied and two of its entries are replaced
// by functions that note whether QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS is set at the moment they
// are called.
TEST(PipelineFlags, TemporaryNumbersCountAsAssignedFromAllocationOn)
{
    StateFixture f;
    f.params.eShaderType = QLU_SHADERTYPE_PIXEL;
    f.params.eMSAAMode = QLU_MSAA_MODE_PIXEL;
    f.params.uNumAvailableTemporaries = 100;
    // The optimisation level stays as setup leaves it. It must not be 0, because the third
    // expected entry comes from MergeIterationsInBlocks, which level 0 skips.
    ASSERT_EQ(f.Run([&] { SetupCompileState(f.state.get(), nullptr, &f.params); }), UF_OK)
        << f.alloc.printed;
    // A copy, so the replaced entries do not leak into tests that use the shared table.
    COMPILE_PIPELINE_PASSES sPasses = g_sRecordingPasses;
    // Table entries are plain function pointers, so the lambda can't capture anything and has to
    // store its result in a global.
    sPasses.pfnAllocateProgramRegisters = [](COMPILER_STATE *psState, uint32_t) {
        g_abNumbered.push_back((psState->uFlags2 & QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) != 0);
    };
    sPasses.pfnMergeIterationsInBlocks = [](COMPILER_STATE *psState) {
        g_abNumbered.push_back((psState->uFlags2 & QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) != 0);
    };
    g_abNumbered.clear();
    ASSERT_EQ(f.Run([&] { RunCompilePipelineWith(f.state.get(), &sPasses); }), UF_OK)
        << f.alloc.printed;
    /* Programs 0 and 1, then the merging. */
    EXPECT_EQ(g_abNumbered, (std::vector<bool>{false, false, true}));
}

/* Predicate numbers start from 0 again once registers are renumbered: a program whose one
 * predicate is number 0 still has it mapped onto the hardware predicate. */
TEST(PipelineFlags, PredicatesAreAllocatedFromTheFirstOne)
{
    // The count decides, not the highest number: with one predicate the highest number is 0, and a
    // test on that would skip the allocation. 0 is the only count without work, and 3 stands for
    // the ordinary case.
    for (uint32_t uNumPredicates : {0u, 1u, 3u}) {
        StateFixture f;
        f.params.eShaderType = QLU_SHADERTYPE_COMPUTE;
        f.params.uNumAvailableTemporaries = 100;
        ASSERT_EQ(f.Run([&] { SetupCompileState(f.state.get(), nullptr, &f.params); }), UF_OK)
            << f.alloc.printed;
        // Set after setup and before the run, since the pipeline reads the count from the state.
        f.state->uNumPredicates = uNumPredicates;
        g_asRun.clear();
        ASSERT_EQ(f.Run([&] { RunCompilePipelineWith(f.state.get(), &g_sRecordingPasses); }), UF_OK)
            << f.alloc.printed;
        EXPECT_EQ(Position(g_asRun, "PreAllocateRegisters") >= 0, uNumPredicates != 0)
            << uNumPredicates << " predicates";
    }
}

} // namespace

namespace {

// The rates of the first and last phase, two conditions, and the expected program numbers joined
// by commas. In these strings 0 is the pixel-rate part, 1 the secondary program, 2 the sample-rate
// part and 3 the update program.
struct AllocationOrderCase {
    uint32_t eFirstPhaseMode;
    uint32_t eLastPhaseMode;
    bool bLinkIn;
    bool bUpdateProgram;
    const char *pszOrder;
};

class AllocationOrderTest : public ::testing::TestWithParam<AllocationOrderCase> {};

/* A split pixel program allocates its fragments by their rates; the update
 * program, when there is one, comes before the secondary program, which
 * always comes last. */
TEST_P(AllocationOrderTest, FollowsTheFragmentRates)
{
    const AllocationOrderCase &c = GetParam();
    StateFixture f;
    f.params.eShaderType = QLU_SHADERTYPE_PIXEL;
    f.params.eMSAAMode = QLU_MSAA_MODE_PIXEL;
    f.params.uNumAvailableTemporaries = 100;
    // Both branches are cast to one type, because the flag is an enumerator and the field an
    // unsigned number.
    f.params.uCompilerFlags2 = c.bLinkIn ? (uint32_t)UF2_SAMPLE_RATE_LINK_IN : 0u;
    ASSERT_EQ(f.Run([&] { SetupCompileState(f.state.get(), nullptr, &f.params); }), UF_OK);
    COMPILER_STATE *psState = f.state.get();
    /* Only the identity of the fragments matters to the order. */
    FUNC *apsFragments[3] = {};
    // The real pointers are kept so that they can be put back before the fixture is destroyed.
    FUNC *psFirst = psState->psMainFirstFragment, *psLast = psState->psMainLastFragment;
    FUNC *psUpdate = psState->psCoeffUpdateProg;
    // Different rates mean two fragments. With equal rates the first and last fragment must be the
    // same pointer, which is how an unsplit program looks.
    bool bSplit = c.eFirstPhaseMode != c.eLastPhaseMode;
    // These are addresses of array slots dressed up as functions. They may be compared with each
    // other or with null but never followed.
    psState->psMainFirstFragment = (FUNC *)&apsFragments[0];
    psState->psMainLastFragment = (FUNC *)&apsFragments[bSplit ? 1 : 0];
    psState->psCoeffUpdateProg = c.bUpdateProgram ? (FUNC *)&apsFragments[2] : nullptr;
    psState->sShader.psPS->eFirstPhaseMode = c.eFirstPhaseMode;
    psState->sShader.psPS->eLastPhaseMode = c.eLastPhaseMode;

    uint32_t aeProgram[PROGRAM_MAX];
    uint32_t uCount = 0;
    // A value that can't be mistaken for the result: the check for 0 below passes only if the call
    // really writes the field.
    psState->sHWRegs.uNumCommonTemporaryRegisters = 7;
    ASSERT_EQ(f.Run([&] { uCount = GetAllocationOrder(psState, false, aeProgram); }), UF_OK);
    std::string sOrder;
    // Turns the first uCount entries into text such as "2,0,1"; entries beyond uCount are not
    // written and must not be read.
    for (uint32_t u = 0; u < uCount; u++)
        sOrder += (u != 0 ? "," : "") + std::to_string(aeProgram[u]);
    EXPECT_EQ(sOrder, c.pszOrder);
    /* Without common temporaries assigned before, the phases share none. */
    EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 0u);

    // From here on the state holds real functions again, so whatever runs when f goes out of scope
    // does not meet the slot addresses.
    psState->psMainFirstFragment = psFirst;
    psState->psMainLastFragment = psLast;
    psState->psCoeffUpdateProg = psUpdate;
}

// Has to differ from QLU_MSAA_MODE_PIXEL, or the mixed rows would describe unsplit programs.
const uint32_t SAMPLE_RATE = 2;

// For {pixel, sample, true, true} the order is the sample-rate part 2, the pixel-rate part 0, the
// update program 3 and the secondary program 1. Without an update program the 3 simply drops out
// and the rest keeps its order.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationOrderTest,
    ::testing::Values(
        AllocationOrderCase{QLU_MSAA_MODE_PIXEL, QLU_MSAA_MODE_PIXEL, false, false, "0,1"},
        AllocationOrderCase{QLU_MSAA_MODE_PIXEL, QLU_MSAA_MODE_PIXEL, false, true, "0,3,1"},
        /* The sample-rate part comes first whether or not it links in. */
        AllocationOrderCase{QLU_MSAA_MODE_PIXEL, SAMPLE_RATE, false, false, "2,0,1"},
        AllocationOrderCase{QLU_MSAA_MODE_PIXEL, SAMPLE_RATE, true, true, "2,0,3,1"},
        AllocationOrderCase{SAMPLE_RATE, QLU_MSAA_MODE_PIXEL, false, false, "1"},
        /* A whole program at sample rate lives in the sample-rate program. */
        AllocationOrderCase{SAMPLE_RATE, SAMPLE_RATE, false, false, "2,1"}));

/* A program starting at sample rate shares its link registers with the
 * pixel-rate part, rounded up to whole granules; common temporaries given out
 * before allocation stay. */
TEST(AllocationOrder, CommonTemporariesOfTheLinkRegisters)
{
    // Calls GetAllocationOrder three times on one state, changing one condition each time. The
    // order itself is ignored; only the number of common temporaries is checked.
    StateFixture f;
    f.params.eShaderType = QLU_SHADERTYPE_PIXEL;
    f.params.eMSAAMode = SAMPLE_RATE;
    f.params.uNumAvailableTemporaries = 100;
    ASSERT_EQ(f.Run([&] { SetupCompileState(f.state.get(), nullptr, &f.params); }), UF_OK);
    COMPILER_STATE *psState = f.state.get();
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    psPS->eFirstPhaseMode = psPS->eLastPhaseMode = SAMPLE_RATE;
    FIXED_REG sLink{};
    // Five is deliberately not a whole number of granules: a result of 8 shows the rounding, where
    // a plain copy would give 5.
    sLink.uConsecutiveRegsCount = 5;
    // sLink lives on the stack, so the state's own pointer is kept and put back at the end.
    FIXED_REG *psSaved = psPS->psLinkInputs;
    psPS->psLinkInputs = &sLink;
    uint32_t aeProgram[PROGRAM_MAX];
    ASSERT_EQ(f.Run([&] { GetAllocationOrder(psState, false, aeProgram); }), UF_OK);
    EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 8u);
    // Differs from the 8 of the first call. With true as the second argument the count must stay
    // 12, so it is neither computed again nor cleared.
    psState->sHWRegs.uNumCommonTemporaryRegisters = 12;
    ASSERT_EQ(f.Run([&] { GetAllocationOrder(psState, true, aeProgram); }), UF_OK);
    EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 12u);
    // When the link-in flag is set the link registers are not shared, so the count has to fall
    // from 12 to 0 even though sLink still has five registers.
    psState->uCompilerFlags2 |= UF2_SAMPLE_RATE_LINK_IN;
    ASSERT_EQ(f.Run([&] { GetAllocationOrder(psState, false, aeProgram); }), UF_OK);
    EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 0u);
    psPS->psLinkInputs = psSaved;
}

/* Whether the strict expansion has work: only the five denormal-sensitive
 * float opcodes count, and each only when it must be exact. */
struct StrictFPCase {
    const char *pszName;
    uint32_t eOpcode;
    // Whether the instruction itself is marked exact. bStrictFlag asks for the same through the
    // whole compile, so an unmarked instruction can count as well.
    bool bPrecise;
    bool bStrictFlag;
    bool bExpected;
};

// Combines the instruction fixture with parameters; IrTest is already a test class, so only the
// parameter interface is added.
class StrictFPMathTest : public IrTest, public ::testing::WithParamInterface<StrictFPCase> {};

TEST_P(StrictFPMathTest, AsksOnlyForExactDenormSensitiveOps)
{
    const StrictFPCase &c = GetParam();
    if (c.bStrictFlag)
        psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
    /* An exact operation of another kind never decides it. */
    INST *psOther = Place(IFADD);
    // Present in every row, so a query that looked only at the exact mark and not at the opcode
    // would answer true for the first row, which expects false.
    Do([&] { SetInstPreciseFlags(psState, psOther, true, false); });
    // IINVALID means that the row adds no second instruction.
    if (c.eOpcode != IINVALID) {
        INST *psInst = Place(c.eOpcode);
        Do([&] { SetInstPreciseFlags(psState, psInst, c.bPrecise, false); });
    }
    // Starts as the opposite of the expected answer, so the check can't pass if the query never
    // assigns it.
    bool bStrict = !c.bExpected;
    Do([&] { bStrict = ProgramRequiresStrictFPMath(psState); });
    EXPECT_EQ(bStrict, c.bExpected) << c.pszName;
}

// The rows separate the two conditions: an inexact minimum without the flag is not enough, an
// exact maximum is, and an unmarked conditional move becomes enough through the compile flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictFPMathTest,
    ::testing::Values(StrictFPCase{"nothing sensitive", IINVALID, false, false, false},
                      StrictFPCase{"inexact minimum", IFMIN, false, false, false},
                      StrictFPCase{"exact maximum", IFMAX, true, false, true},
                      StrictFPCase{"exact boolean compare", IFCOMPBOOL, true, false, true},
                      StrictFPCase{"conditional move, strict compile", IMOVC, false, true, true}),
    CaseName());

/* The two steps whose rules would corrupt or change nothing keep the program:
 * a sine stays a sine, and a load keeps the dependencies it was made with. */
TEST_F(IrTest, SinesAndMemoryDependenciesSurviveTheirSteps)
{
    INST *psSine = Place(IFSIN);
    INST *psLoad = Place(ILD);
    // Gives the load exactly one dependency before the steps run, so there is something to lose or
    // to duplicate.
    Do([&] { AddInstMemDepWholeBuffer(psState, psLoad, 6); });
    Do([&] {
        // Both steps run over the whole program, so each also meets the instruction that the other
        // one is tested with.
        ExpandComparisonInsts(psState);
        UpdateMemoryDependencies(psState);
    });
    EXPECT_EQ(psSine->eOpcode, IFSIN);
    // The opcode alone would not show a removal; the instruction must also still be in its block.
    EXPECT_EQ(psSine->psBlock, psBlock);
    const MEM_DEPS *psDeps = nullptr;
    Do([&] { psDeps = GetInstMemDepsConst(psState, psLoad); });
    ASSERT_NE(psDeps, nullptr);
    // Exactly one: the update has neither dropped the dependency nor added it a second time.
    EXPECT_EQ(psDeps->uCount, 1u);
}

} // namespace
