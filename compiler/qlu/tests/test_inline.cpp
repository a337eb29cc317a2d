/*
 * Function inlining over converted Uniflex programs: each program runs
 * before inlining (a call runs its callee on the same registers) and after
 * it, on random inputs, and every register the inlined program computes
 * must hold what the program with calls left there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "cfg/cfg.h"
#include "cfg/inline.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "ir/insttab.h"
#include "qlu_intcode.h"
#include "road_programs.h"
#include "ssa_program_fixture.h"
#include "test_state.h"
#include "usedef.h"

namespace {

using namespace road;

/* A callee called twice, with branches of its own and a call inside it. */
void NestedCalls(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    // The first call sits under a branch in main and the second does not, so the callee at label 7
    // runs once or twice depending on the input.
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.5f)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
    p.Label(7);
    // Caller and callees share temporary 2, so the first call decides which arm the second one
    // takes. With x = 0.2 and y = -0.5, the first call goes through label 8 and adds 1, giving x =
    // 1.2 and y = 0.5; the second then multiplies, giving 3.6 and 1.5.
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_GE), ImmF(0.0f)});
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(3.0f)});
    p.Add(UFOP_ELSE);
    p.Add(UFOP_CALL, TD(0, ""), {Label(8)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_RET);
    p.Label(8);
    p.Add(UFOP_ADD, TD(2), {TS(2), ImmF(1.0f)});
    p.Add(UFOP_RET);
}

/* One call, inside a loop. */
void CallInLoop(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    // The loop body holds a single call instruction, so CountCalls sees one call however many
    // passes the loop makes.
    CountedLoop(p, 3, [&] { p.Add(UFOP_CALL, TD(0, ""), {Label(9)}); });
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
    p.Label(9);
    // Each pass works on the previous result: from 0, three passes give 2, 3 and 3.5, so a copy
    // that dropped a pass would show in the output.
    p.Add(UFOP_MAD, TD(2), {TS(2), ImmF(0.5f), ImmF(2.0f)});
    p.Add(UFOP_RET);
}

/* A callee with a branch of its own, called twice. */
void BranchyCallee(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
    p.Label(7);
    // The first call's product feeds this test in the second call: x = 0.2 becomes 0.6 and the
    // second call skips the multiply, while x = 0.1 becomes 0.3 and then 0.9.
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.5f)});
    p.Add(UFOP_MUL, TD(2), {TS(2), ImmF(3.0f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_RET);
}

struct INLINE_CASE {
    const char *pszName;
    void (*pfnBody)(UfProgram &p);
    uint32_t eStrategy;
    // Sets UF2_NO_INLINING on top of the strategy. The rows that use it pair it with strategies
    // that inline the same body in other rows, so the flag has to win.
    bool bNoInlining;
    uint32_t uMode;
    // Counts call instructions in the whole program, not calls executed. With all ones the test
    // still requires that the count has not grown.
    uint32_t uCallsLeft; /* all ones: some, not checked */
    bool bSSA;           /* inline in SSA form, as the pipeline does */
};

const INLINE_CASE g_asInlineCases[] = {
    {"TwoCallsStrategy2", road::VertexCallSubroutine, 2, false, 0, 0, false},
    {"TwoCallsStrategy0", road::VertexCallSubroutine, 0, false, 0, 0xFFFFFFFFu, false},
    {"TwoCallsStrategy1", road::VertexCallSubroutine, 1, false, 0, 2, false},
    {"TwoCallsTurnedOff", road::VertexCallSubroutine, 2, true, 0, 2, false},
    {"NestedStrategy2", NestedCalls, 2, false, 0, 0, false},
    {"NestedStrategy0", NestedCalls, 0, false, 0, 0xFFFFFFFFu, false},
    {"NestedStrategy3", NestedCalls, 3, false, 0, 0xFFFFFFFFu, false},
    {"OneCallInLoopStrategy0", CallInLoop, 0, false, 0, 0, false},
    /* The early call does not run for strategy 3: the main pipeline's sets
     * the strategy's parameters itself. */
    {"OneCallInLoopStrategy3Late", CallInLoop, 3, false, 1, 0, false},
    {"OneCallInLoopTurnedOffLate", CallInLoop, 3, true, 3, 1, false},
    /* strategy 3 inlines a small straight-line callee wherever it is
     * called, and never one with branches of its own */
    {"TwoCallsStrategy3Late", road::VertexCallSubroutine, 3, false, 1, 0, false},
    {"BranchyCalleeStrategy3Late", BranchyCallee, 3, false, 1, 2, false},
    /* strategy 2 inlines every call; strategy 1 none */
    {"BranchyCalleeStrategy2", BranchyCallee, 2, false, 0, 0, false},
    {"BranchyCalleeStrategy1", BranchyCallee, 1, false, 0, 2, false},
    {"TwoCallsStrategy2SSA", road::VertexCallSubroutine, 2, false, 0, 0, true},
    {"TwoCallsStrategy0SSA", road::VertexCallSubroutine, 0, false, 0, 0xFFFFFFFFu, true},
    {"OneCallInLoopStrategy0SSA", CallInLoop, 0, false, 0, 0, true},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const INLINE_CASE &sCase, std::ostream *psOut)
{
    *psOut << sCase.pszName;
}

// Walks every block of every function on the list, so calls inside callees count as well as those
// in main. The comparison adds 0 or 1 per instruction.
uint32_t CountCalls(COMPILER_STATE *psState)
{
    uint32_t uCount = 0;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); ps != nullptr;
                 ps = GetNextInst(ps))
                uCount += ps->eOpcode == ICALL;
    return uCount;
}

uint32_t CountFunctions(COMPILER_STATE *psState)
{
    uint32_t uCount = 0;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
        uCount++;
    return uCount;
}

// Catches a function that has lost all its blocks but is still linked into the list.
bool HasEmptyFunction(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
        if (psFunc->sCfg.uNumBlocks == 0)
            return true;
    return false;
}

class InlineTest : public ::testing::TestWithParam<INLINE_CASE> {};

// The program with calls serves as its own reference: it is converted and run, then inlined in
// place and run again with the same seeds.
TEST_P(InlineTest, InlinedProgramComputesWhatTheCallsDid)
{
    const INLINE_CASE &sCase = GetParam();
    ROAD_PROGRAM sRoad = {sCase.pszName, QLU_SHADERTYPE_VERTEX, sCase.pfnBody, nullptr, 0};
    UfProgram sProgram;
    StateFixture f;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(sRoad, &sProgram, &f.params, &sSetup, asResources);
    // The strategy and the flag go into the parameters before ConvertProgram is handed them;
    // InlineCallSites itself gets just the state and the mode.
    f.params.eInliningMode = sCase.eStrategy;
    if (sCase.bNoInlining)
        f.params.uCompilerFlags2 |= UF2_NO_INLINING;
    COMPILER_STATE *psState = f.state.get();
    FIXED_REG *psOutputs = nullptr;
    ASSERT_EQ(f.Run([&] {
        psOutputs = ConvertProgram(psState, &f.params, sProgram.First());
        if (sCase.bSSA)
            ConvertProgramToSSA(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    std::string sBefore = Dump(psState);
    uint32_t uCallsBefore = CountCalls(psState);
    // A program converted without a call would pass the later checks without testing inlining at
    // all.
    ASSERT_GT(uCallsBefore, 0u) << sBefore;
    ASSERT_NE(psOutputs, nullptr) << sBefore;
    std::vector<REGISTERS> asBefore;
    std::vector<std::vector<uint32_t>> aauOutputsBefore(4);
    // These runs must come before InlineCallSites, which rewrites the program inside psState;
    // afterwards the version with calls can no longer be run. The seed is also the index into both
    // result vectors.
    for (uint32_t uSeed = 0; uSeed < 4; uSeed++)
        asBefore.push_back(RunMain(psState, uSeed, psOutputs, &aauOutputsBefore[uSeed]));

    ASSERT_EQ(f.Run([&] { InlineCallSites(psState, sCase.uMode); }), UF_OK)
        << f.alloc.printed << "\nbefore:\n"
        << sBefore;
    std::string sAfter = Dump(psState);
    uint32_t uCallsAfter = CountCalls(psState);
    if (sCase.uCallsLeft != 0xFFFFFFFFu) {
        EXPECT_EQ(uCallsAfter, sCase.uCallsLeft) << sAfter;
    } else {
        EXPECT_LE(uCallsAfter, uCallsBefore) << sAfter;
    }
    EXPECT_FALSE(HasEmptyFunction(psState)) << sAfter;
    // Once no call is left, the callees must be off the function list too. For NestedCalls that
    // means the functions at both label 7 and label 8.
    if (uCallsAfter == 0) {
        EXPECT_EQ(CountFunctions(psState), 2u) << sAfter; /* main and the update program */
    }

    for (uint32_t uSeed = 0; uSeed < 4; uSeed++) {
        std::vector<uint32_t> auOutputs;
        // The same psOutputs describes the outputs before and after, so the pass has to keep those
        // fixed registers valid. In SSA form these output values are all that is compared.
        REGISTERS sAfterRegs = RunMain(psState, uSeed, psOutputs, &auOutputs);
        EXPECT_EQ(auOutputs, aauOutputsBefore[uSeed]) << "seed " << uSeed << "\nbefore:\n"
                                                      << sBefore << "\nafter:\n"
                                                      << sAfter;
        /* Without SSA form the copies keep the callee's register numbers. */
        if (sCase.bSSA)
            continue;
        // The check runs one way: each register in the inlined run must exist in the reference run
        // with the same value, but a register found just in the reference run is accepted.
        for (const auto &sReg : sAfterRegs) {
            auto it = asBefore[uSeed].find(sReg.first);
            // The fatal form is needed because the next check dereferences the iterator. It also
            // ends the test at once, leaving the remaining seeds unrun.
            ASSERT_TRUE(it != asBefore[uSeed].end()) << sBefore << "\nafter:\n" << sAfter;
            EXPECT_EQ(sReg.second, it->second)
                << "register " << sReg.first.first << ":" << sReg.first.second << ", seed " << uSeed
                << "\nbefore:\n"
                << sBefore << "\nafter:\n"
                << sAfter;
        }
    }
}

// The case name becomes part of the test name, so each pszName must be unique and use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, InlineTest, ::testing::ValuesIn(g_asInlineCases),
                         [](const ::testing::TestParamInfo<INLINE_CASE> &sInfo) {
                             return std::string(sInfo.param.pszName);
                         });

} // namespace
