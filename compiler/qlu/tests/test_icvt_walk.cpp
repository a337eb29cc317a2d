/* The conversion walk: functions, blocks and edges for the control flow. */
#include <algorithm>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "cfg_fixture.h"
#include "frontend/icvt.h"
#include "inst_fixture.h"
#include "inst_mem.h"
#include "qlu_intcode.h"
#include "small_stack.h"
#include "uniflex_builder.h"

using namespace uf;

namespace {

/* All instructions of the main function with that opcode. */
std::vector<INST *> AllInsts(COMPILER_STATE *psState, uint32_t eOpcode)
{
    // Blocks are visited in array order and each block's instructions in list order, so the first
    // element is first by block index, which need not be the order of execution. An opcode that
    // does not occur gives an empty vector. Callees are not searched, and the pointers stay owned
    // by the compile state.
    std::vector<INST *> v;
    CFG *psCfg = &psState->psMainFirstFragment->sCfg;
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        for (INST *ps = GetFirstInst(psCfg->apsAllBlocks[uBlock]); ps != nullptr; ps = GetNextInst(ps))
            if (ps->eOpcode == eOpcode)
                v.push_back(ps);
    return v;
}

// One fixture object holds one compile state at a time. SetUp makes the state ready for a
// conversion, Convert runs it and remembers whether it aborted, and TearDown uses that to decide
// how the state is released. A test that converts several programs has to call TearDown and SetUp
// between them.
class WalkTest : public InstTest {
protected:
    void SetUp() override
    {
        InstTest::SetUp();
        // The kind is changed only after the base set-up has made the state, and TearDown puts the
        // set-up's kind back before the state is released.
        f.params.eShaderType = QLU_SHADERTYPE_RESERVED6;
        // The flag must be clear before the walk starts. PrepareIntermediateProgram sets it, and
        // tests check for it afterwards, which would prove nothing if it were still set from here.
        psState->uFlags &= ~QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        psState->uTotalLines = QLU_UNDEF;
    }

    /* Each test converts once; an abort leaves the state to the allocator. */
    UF_ERR Convert(const UfProgram &p)
    {
        // Text from the set-up or an earlier run is dropped, so that a search in printed can only
        // match what this conversion wrote.
        f.alloc.printed.clear();
        UF_ERR eResult = f.Run([&] { ConvertUniflexProgram(p.First(), psState); });
        // The failure is accumulated rather than assigned, so a later success could not hide an
        // earlier abort from TearDown.
        bAborted |= eResult != UF_OK;
        return eResult;
    }

    /* A conversion that succeeded leaves nothing the normal teardown does
     * not free; an aborted one is released as a whole by the compile entry,
     * so its state is left to the allocator here. */
    void TearDown() override
    {
        if (bAborted)
            return;
        /* The set-up made the state of the fixture's own shader kind. */
        f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
        CompileStateTest::TearDown();
        // The count is read after the base teardown, so that frees made while the state is
        // released are covered as well as those of the conversion.
        EXPECT_EQ(f.alloc.badFrees, 0u);
    }

    // SetUp does not reset this. The tests that tear down and set up again inside a loop get there
    // only after asserting UF_OK, so it is still false at that point.
    bool bAborted = false;

    std::string Dump()
    {
        // The buffer starts without storage and the dump supplies it. The text is copied into the
        // string before the storage is freed here; if nothing was written, the pointer is still
        // null and the result is an empty string.
        TEXT_BUFFER sBuffer = {nullptr, 0, 0, 1};
        Do([&] { DumpIntermediateProgram(psState, &sBuffer); });
        std::string s = sBuffer.pszData != nullptr ? sBuffer.pszData : "";
        free(sBuffer.pszData);
        return s;
    }

    /* The first instruction of the main function with that opcode. */
    INST *FindInst(uint32_t eOpcode)
    {
        std::vector<INST *> v = AllInsts(psState, eOpcode);
        // The result is null when the opcode does not occur, so callers assert on it before they
        // read any field.
        return v.empty() ? nullptr : v[0];
    }

    /* Converts a program of one instruction; an abort's line is in printed. */
    UF_ERR ConvertOne(const UNIFLEX_INPUT_INST &sInst)
    {
        UfProgram p;
        p.Main();
        UNIFLEX_INPUT_INST &s = p.Add(sInst.eOpCode);
        // Add has already linked the new instruction into the list and given it a source line.
        // Copying the whole of sInst over it would wipe those three fields and cut the list, so
        // they are saved here and put back after the copy.
        UNIFLEX_INPUT_INST *psNext = s.psNext, *psPrev = s.psPrev;
        uint32_t uLine = s.uSrcLine;
        s = sInst;
        s.psNext = psNext;
        s.psPrev = psPrev;
        s.uSrcLine = uLine;
        p.Add(UFOP_RET);
        return Convert(p);
    }

    /* The function that holds the first call of ps. */
    static FUNC *CallerOf(FUNC *ps)
    {
        // Only the first call site is looked at, so the answer is the sole caller just when the
        // function is called from one place. A function without calls gives null.
        return ps->psCallSiteHead == nullptr ? nullptr : (FUNC *)ps->psCallSiteHead->psBlock->psOwner;
    }

    uint32_t FunctionCount()
    {
        // The main function is on this list too, so a program with one callee counts 2.
        uint32_t u = 0;
        for (FUNC *ps = psState->psFnListHead; ps != nullptr; ps = ps->psNextFunc)
            u++;
        return u;
    }
};

// In the dump the exit is block 0 and the entry block 1. The entry tests the condition and goes to
// 2 (then) or 3 (else), both go on to the join 4, and the return leads from there to 0.
TEST_F(WalkTest, IfElseBuildsADiamond)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_IFNZBIT, TD(0, ""), {TS(0, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_ELSE);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    std::string s = Dump();
    EXPECT_NE(s.find("IICOMP32 p0 <- r"), std::string::npos) << s;
    EXPECT_NE(s.find("if p0 -> 2 else 3"), std::string::npos) << s;
    EXPECT_NE(s.find("block 2:\n    -> 4"), std::string::npos) << s;
    EXPECT_NE(s.find("block 3:\n    -> 4"), std::string::npos) << s;
    EXPECT_NE(s.find("block 4:\n    -> 0"), std::string::npos) << s;
}

// The then part leaves for the exit by itself, so the false block 3 is the only way past the
// ENDIF. It takes the code that follows, and no separate join block 4 is needed.
TEST_F(WalkTest, ReturnInTheThenPartContinuesInTheFalseBlock)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_IFNZBIT, TD(0, ""), {TS(0, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_RET);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    std::string s = Dump();
    EXPECT_NE(s.find("block 2:\n    -> 0"), std::string::npos) << s;
    EXPECT_NE(s.find("block 3:\n    -> 0"), std::string::npos) << s;
}

TEST_F(WalkTest, LoopThatAlwaysBreaksFreesItsContinueBlock)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAK);
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    // The four are the exit, the entry, the loop header and the block after the loop. The
    // unconditional break means nothing ever reaches the continue block; if it were kept, the
    // count would be 5.
    EXPECT_EQ(psState->psMainFirstFragment->sCfg.uNumBlocks, 4u) << Dump();
}

// The instruction list ends inside the open loop. The walk has to report that itself, since no
// later instruction can close the construct.
TEST_F(WalkTest, LoopWithoutEndFails)
{
    UfProgram q;
    q.Main();
    q.Add(UFOP_GLSLLOOP);
    q.Add(UFOP_NOP);
    ASSERT_EQ(Convert(q), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("No loop terminator."), std::string::npos);
}

TEST_F(WalkTest, LoopJumpsBackToItsHeader)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKNZBIT, TD(0, ""), {TS(0, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    std::string s = Dump();
    /* entry 1 -> header 2; header breaks to exit 4 or goes on in 5; 5 -> continue 3 -> 2 */
    EXPECT_NE(s.find("block 2:\n    IICOMP32"), std::string::npos) << s;
    EXPECT_NE(s.find("if p0 -> 4 else 5"), std::string::npos) << s;
    EXPECT_NE(s.find("block 3:\n    -> 2"), std::string::npos) << s;
}

// The two cases have no code between them and share block 3. The label 0x10000 is 65536, which a
// 16-bit selector cannot hold, so it is dropped from the switch without an error and only 3 and
// the default remain in the dump.
TEST_F(WalkTest, SwitchCasesAndErrors)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_SWITCH, TD(0, ""), {TS(0, "zzzz", UF_REGFORMAT_I16)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(3)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(0x10000)}); /* beyond a 16-bit selector */
    p.Add(UFOP_BREAK);
    p.Add(UFOP_DEFAULT);
    p.Add(UFOP_BREAK);
    p.Add(UFOP_ENDSWITCH);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    std::string s = Dump();
    EXPECT_NE(s.find("switch 3->3 default->4"), std::string::npos) << s;
}

/* Ifs, if-elses, loops with a tail and switches nested deeper than a
 * walk that took the caller's stack for each level could go on a small
 * stack; each converts, with the blocks its nesting makes. */
TEST_F(WalkTest, ConstructsNestedFarDeeperThanTheStackConvert)
{
    // A stack of 256 KB is 262144 bytes, about 13 for each of the 20000 levels. That is too little
    // for a call frame per level, so a recursive walk would overflow.
    const uint32_t uDepth = 20000;
    const struct {
        const char *pszShape;
        // An if adds its then block and its join; an if-else adds an else block to those. A loop
        // adds header, continue block, exit and the block after the conditional break. A switch
        // adds its case block and the block after it. For the if shape this gives 2 + 2 * 20000 =
        // 40002 blocks.
        uint32_t uBlocksPerLevel; /* beyond the first block and the exit */
    } asCases[] = {{"if", 2}, {"if-else", 3}, {"loop", 4}, {"switch", 2}};
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszShape);
        std::string sShape = c.pszShape;
        UfProgram p;
        p.Main();
        for (uint32_t u = 0; u < uDepth; u++) {
            if (sShape == "if" || sShape == "if-else") {
                p.Add(UFOP_IFNZBIT, TD(0, ""), {TS(0, "x", UF_REGFORMAT_U32)});
            } else if (sShape == "loop") {
                p.Add(UFOP_GLSLLOOP);
                p.Add(UFOP_BREAKNZBIT, TD(0, ""), {TS(0, "x", UF_REGFORMAT_U32)});
            } else {
                p.Add(UFOP_SWITCH, TD(0, ""), {TS(0, "zzzz", UF_REGFORMAT_U32)});
                p.Add(UFOP_CASE, TD(0, ""), {Imm(u % 4)});
            }
        }
        // The levels are closed from the innermost outwards. Each ELSE is placed only here, so the
        // nesting runs through the then parts and the else parts hold nothing.
        for (uint32_t u = 0; u < uDepth; u++) {
            if (sShape == "if-else")
                p.Add(UFOP_ELSE);
            if (sShape == "if" || sShape == "if-else") {
                p.Add(UFOP_ENDIF);
            } else if (sShape == "loop") {
                p.Add(UFOP_GLSLLOOPTAIL);
                p.Add(UFOP_GLSLENDLOOP);
            } else {
                p.Add(UFOP_BREAK);
                p.Add(UFOP_ENDSWITCH);
            }
        }
        p.Add(UFOP_RET);
        // The result starts as an error, so that a conversion that never ran on the small stack
        // cannot pass for a successful one.
        UF_ERR eResult = UF_ERR_INTERNAL;
        RunOnSmallStack(256 * 1024, [&] { eResult = Convert(p); });
        ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
        EXPECT_EQ(psState->psMainFirstFragment->sCfg.uNumBlocks, 2 + c.uBlocksPerLevel * uDepth);
        // A state is converted once, so the next shape needs a fresh one. The last SetUp also
        // leaves a state for the TearDown that the test framework runs after the body.
        TearDown();
        SetUp();
    }
}

// Both labels lead to the same place, so the switch would behave the same either way; the repeated
// value alone is enough to refuse the program.
TEST_F(WalkTest, DuplicateCaseFails)
{
    UfProgram d;
    d.Main();
    d.Add(UFOP_SWITCH, TD(0, ""), {TS(0, "xxxx", UF_REGFORMAT_U32)});
    d.Add(UFOP_CASE, TD(0, ""), {Imm(1)});
    d.Add(UFOP_CASE, TD(0, ""), {Imm(1)});
    d.Add(UFOP_ENDSWITCH);
    d.Add(UFOP_RET);
    EXPECT_EQ(Convert(d), UF_ERR_INVALID_PROG_STRUCT);
    EXPECT_NE(f.alloc.printed.find("Duplicate case label"), std::string::npos);
}

TEST_F(WalkTest, CallsConvertEachCalleeOnceAndRecursionFails)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_RET);
    p.Label(7);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    // Main and one callee make 2: the second call reuses the function converted for the first.
    // Both call instructions must still be there, which the two searches below check.
    EXPECT_EQ(FunctionCount(), 2u);
    std::string s = Dump();
    size_t uFirst = s.find("ICALL");
    ASSERT_NE(uFirst, std::string::npos) << s;
    // The search starts one character past the first match, so it can only succeed on a second
    // call.
    EXPECT_NE(s.find("ICALL", uFirst + 1), std::string::npos) << s;
}

/* A chain of calls (main calls 1, each function the next), far deeper than a conversion that
 * took the caller's stack for each function could go; its last function may call the first. */
UfProgram CallChain(int32_t iDepth, bool bBackToStart)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_CALL, TD(0, ""), {Label(1)});
    p.Add(UFOP_RET);
    for (int32_t iLabel = 1; iLabel <= iDepth; iLabel++) {
        p.Label(iLabel);
        // With a depth of 3, function 1 calls 2 and 2 calls 3. Function 3 either only returns or,
        // with bBackToStart, calls 1 and closes the cycle. Main is never part of the cycle.
        if (iLabel < iDepth || bBackToStart)
            p.Add(UFOP_CALLNZBIT, TD(0, ""),
                  {Label(iLabel < iDepth ? iLabel + 1 : 1), TS(0, "x", UF_REGFORMAT_U32)});
        p.Add(UFOP_RET);
    }
    return p;
}

/* On a small stack the chain converts with a function per label... */
TEST_F(WalkTest, CallsChainedFarDeeperThanTheStackConvert)
{
    UfProgram p = CallChain(20000, false);
    UF_ERR eResult = UF_ERR_INTERNAL;
    RunOnSmallStack(256 * 1024, [&] { eResult = Convert(p); });
    ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
    // One function for each of the 20000 labels, and the main function.
    EXPECT_EQ(FunctionCount(), 20001u);
}

/* ...and a call from its end back to its start is still refused. */
TEST_F(WalkTest, ACallBackToTheStartOfADeepChainIsRefused)
{
    // The cycle closes only at the last of 20000 functions, so the check for recursion must still
    // know that function 1 is being converted when the walk is that deep.
    UfProgram p = CallChain(20000, true);
    UF_ERR eResult = UF_ERR_INTERNAL;
    RunOnSmallStack(256 * 1024, [&] { eResult = Convert(p); });
    EXPECT_EQ(eResult, UF_ERR_INVALID_PROG_STRUCT);
    EXPECT_NE(f.alloc.printed.find("Recursive call"), std::string::npos);
}

/* Callees are found by label whatever the order of their definitions; a
 * label placed twice starts its function at the first place. */
TEST_F(WalkTest, CalleesAreFoundByLabelInAnyOrder)
{
    UfProgram p;
    p.Main();
    // Five calls name three different labels, in an order that differs from that of the
    // definitions below, and two of the labels are repeated.
    for (int32_t iLabel : {9, 3, 9, 5, 3})
        p.Add(UFOP_CALL, TD(0, ""), {Label(iLabel)});
    p.Add(UFOP_RET);
    p.Label(5);
    p.Add(UFOP_RET);
    p.Label(9);
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAK);
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_RET);
    p.Label(3);
    p.Add(UFOP_RET);
    p.Label(9);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    EXPECT_EQ(FunctionCount(), 4u);
    // The first place of label 9 holds a loop that always breaks, which makes four blocks. The
    // second place only returns and makes fewer. One function with four blocks therefore shows
    // that the first place was used; the second would give a count of 0.
    uint32_t uLoopFunctions = 0;
    for (FUNC *ps = psState->psFnListHead; ps != nullptr; ps = ps->psNextFunc)
        uLoopFunctions += ps->sCfg.uNumBlocks == 4;
    EXPECT_EQ(uLoopFunctions, 1u) << Dump();
}

/* Label-based flow: one block per label whether it is jumped to before or
 * after it is placed, and a label placed twice fails. */
TEST_F(WalkTest, LabelledBlocksAreOnePerLabel)
{
    // Label 2 is jumped to before it is placed, and labels 1 and 2 are jumped to after. Nothing
    // jumps to label 3, yet its block must be in the graph as well.
    UfProgram p;
    p.Main();
    p.Add(UFOP_JUMP, TD(0, ""), {Label(2)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(1)});
    p.Add(UFOP_RET);
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(2)});
    p.Add(UFOP_JUMP, TD(0, ""), {Label(1)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(3)});
    p.Add(UFOP_JUMP, TD(0, ""), {Label(2)});
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    CFG *psCfg = &psState->psMainFirstFragment->sCfg;
    CODEBLOCK *apsLabelled[4] = {};
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
        // The labels in use are 1 to 3. The bound keeps other values, such as those of blocks
        // without one of these labels, out of the four-entry array. A slot that is already filled
        // means that one label got two blocks.
        if (psBlock->uInputLabel < 4) {
            EXPECT_EQ(apsLabelled[psBlock->uInputLabel], nullptr) << Dump();
            apsLabelled[psBlock->uInputLabel] = psBlock;
        }
    }
    ASSERT_TRUE(apsLabelled[1] != nullptr && apsLabelled[2] != nullptr && apsLabelled[3] != nullptr)
        << Dump();
    // A block with no successor or with several gives null, so the comparisons below fail instead
    // of reading an edge that is not there.
    auto OnlySuccessor = [](CODEBLOCK *psBlock) {
        return psBlock->uNumSuccs == 1 ? psBlock->asSuccs[0].psDest : nullptr;
    };
    EXPECT_EQ(OnlySuccessor(apsLabelled[3]), apsLabelled[2]) << Dump();
    EXPECT_EQ(OnlySuccessor(apsLabelled[2]), apsLabelled[1]) << Dump();
    EXPECT_EQ(OnlySuccessor(apsLabelled[1]), psCfg->psExit) << Dump();
    // The two are the entry block, by its forward jump, and label 3's block, by its backward jump.
    EXPECT_EQ(apsLabelled[2]->uNumPreds, 2u) << Dump();
}

// By the second placement the jump in between has already ended label 1's block. Starting it again
// would overwrite that ending, and the check on the block's type stops the compile first.
TEST_F(WalkTest, ALabelPlacedTwiceFails)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(1)});
    p.Add(UFOP_JUMP, TD(0, ""), {Label(1)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(1)});
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("CBTYPE_UNDEFINED"), std::string::npos) << f.alloc.printed;
}

// A label may be placed after the jump to it, so label 4 cannot be refused when the branch is
// read, only once no more code can place it.
TEST_F(WalkTest, ABranchToALabelNeverPlacedFails)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_BRANCH, TD(0, ""), {TS(0, "x", UF_REGFORMAT_U32), Label(3), Label(4)});
    p.Add(UFOP_BLOCK, TD(0, ""), {Label(3)});
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), UF_ERR_INVALID_PROG_STRUCT);
    EXPECT_NE(f.alloc.printed.find("Jump to undefined label"), std::string::npos)
        << f.alloc.printed;
}

// Label -1 marks the start of the main function. It can be looked up as a callee but does not name
// a block, so the message differs from the one for a label that was never placed.
TEST_F(WalkTest, AJumpToTheMainLabelFails)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_JUMP, TD(0, ""), {Label(-1)});
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), UF_ERR_INVALID_PROG_STRUCT);
    EXPECT_NE(f.alloc.printed.find("Invalid block label"), std::string::npos) << f.alloc.printed;
}

// The cycle goes through two functions, 7 to 8 and back to 7, so comparing a callee with its
// direct caller would not find it.
TEST_F(WalkTest, RecursionFails)
{
    UfProgram r;
    r.Main();
    r.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    r.Add(UFOP_RET);
    r.Label(7);
    r.Add(UFOP_CALL, TD(0, ""), {Label(8)});
    r.Add(UFOP_RET);
    r.Label(8);
    r.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    r.Add(UFOP_RET);
    EXPECT_EQ(Convert(r), UF_ERR_INVALID_PROG_STRUCT);
}

// Main is entered without a call instruction, so it has to be marked as being converted just as a
// callee is, or this cycle would be missed.
TEST_F(WalkTest, ACallBackIntoTheMainFunctionIsRecursion)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_RET);
    p.Label(7);
    p.Add(UFOP_CALL, TD(0, ""), {Label(-1)});
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), UF_ERR_INVALID_PROG_STRUCT);
    EXPECT_NE(f.alloc.printed.find("Recursive call"), std::string::npos) << f.alloc.printed;
}

// The program has no main label. The main function is looked up by label as a callee is, so its
// absence gives the message of a call to an unknown label.
TEST_F(WalkTest, MissingLabelsAndInvalidPredicateSwizzles)
{
    UfProgram p;
    p.Label(3);
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), UF_ERR_INVALID_PROG_STRUCT);
    EXPECT_NE(f.alloc.printed.find("Call to undefined label"), std::string::npos);
}

TEST_F(WalkTest, InvalidPredicateSwizzleFails)
{
    UfProgram q;
    q.Main();
    q.Add(UFOP_NOP, PD(0, "x"));
    // The swizzle names two different channels, while the IF needs a single predicate channel for
    // its condition.
    q.Add(UFOP_IFP, TD(0, ""), {PS(0, "xyxy")});
    q.Add(UFOP_ENDIF);
    q.Add(UFOP_RET);
    EXPECT_EQ(Convert(q), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("{IF/BREAK/CALL}P with invalid swizzle."), std::string::npos);
}

// The swizzle yyyy maps the written channel X to Y, so the source is channel 1 of r2 while the
// destination is channel 0 of r1.
TEST_F(WalkTest, LaneSwapReadsAndWritesChannelX)
{
    ASSERT_EQ(ConvertOne(Inst(UFOP_SWAPY, TD(1, "x"), {TS(2, "yyyy")})), UF_OK) << f.alloc.printed;
    INST *psSwap = FindInst(75);
    ASSERT_NE(psSwap, nullptr) << Dump();
    EXPECT_EQ(psSwap->asDest[0].uNumber, GetInputTempRegNum(psState, 1, 0));
    EXPECT_EQ(psSwap->asArg[0].uNumber, GetInputTempRegNum(psState, 2, 1));
}

// The conversion succeeds and simply emits no fence, so the opcode is accepted here rather than
// reported as an error.
TEST_F(WalkTest, FencesOutsideComputePrograms)
{
    ASSERT_EQ(ConvertOne(Inst(UFOP_FENCE_L, TD(0, ""), {})), UF_OK) << f.alloc.printed;
    EXPECT_EQ(FindInst(ILFENCE), nullptr);
}

TEST_F(WalkTest, MemoryFenceCarriesOrderAndDependencies)
{
    UNIFLEX_INPUT_INST s = Inst(UFOP_FENCE, TD(0, ""), {});
    s.uFlags = (1u << 21) | (1u << (4 + 4)) | (1u << (9 + 4)); /* level 5, scope 5 */
    ASSERT_EQ(ConvertOne(s), UF_OK) << f.alloc.printed;
    INST *psFence = FindInst(97);
    ASSERT_NE(psFence, nullptr) << Dump();
    EXPECT_EQ(GetMemOrdering(psState, psFence)->eLevel, 5u);
    // The level is kept as the flags give it, but the scope is translated: scope 5 in the
    // instruction flags becomes 2 in the memory ordering.
    EXPECT_EQ(GetMemOrdering(psState, psFence)->eScope, 2u);
}

TEST_F(WalkTest, MemoryOrderWithTwoLevelsFails)
{
    UNIFLEX_INPUT_INST s = Inst(UFOP_FENCE, TD(0, ""), {});
    // Bits 4 and 5 select levels 1 and 2. Only one level may be given, so the second one finds the
    // level already set and the assertion stops the compile.
    s.uFlags = (1u << 21) | (1u << 4) | (1u << 5);
    EXPECT_EQ(ConvertOne(s), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("eLevel == LDST_C11ATOMIC_LEVEL_NONE"), std::string::npos);
}

TEST_F(WalkTest, InterleavedDotSourcesRunOnFromTheSwizzleBase)
{
    // Only the first letter of zwww matters: the source starts at channel z of r1 and runs on
    // through consecutive channels, across the end of the register. Counted in channels, r1.z is 1
    // * 4 + 2 = 6, so the three channels are 6, 7 and 8, which are r1.z, r1.w and r2.x.
    UNIFLEX_INPUT_INST s =
        Inst(UFOP_INTERLEAVED_DOT, TD(0, "xy"), {TS(1, "zwww"), TS(2), TS(3), Imm(3)});
    ASSERT_EQ(ConvertOne(s), UF_OK) << f.alloc.printed;
    INST *psDot = FindInst(IDOT_INTRIN);
    ASSERT_NE(psDot, nullptr) << Dump();
    // The twelve are one unused slot, two channels of the third source, three of the first and six
    // of the second.
    ASSERT_EQ(psDot->uArgumentCount, 12u);
    ASSERT_EQ(psDot->uDestCount, 2u);
    EXPECT_EQ(psDot->u.psDot_Intrin->uWord, 3u);
    EXPECT_EQ(psDot->asArg[0].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    /* source 2's X and Y, then z, w of r1 and x of r2, then six channels of r2 on */
    uint32_t auExpected[] = {GetInputTempRegNum(psState, 3, 0), GetInputTempRegNum(psState, 3, 1),
                             GetInputTempRegNum(psState, 1, 2), GetInputTempRegNum(psState, 1, 3),
                             GetInputTempRegNum(psState, 2, 0), GetInputTempRegNum(psState, 2, 0),
                             GetInputTempRegNum(psState, 2, 1), GetInputTempRegNum(psState, 2, 2),
                             GetInputTempRegNum(psState, 2, 3), GetInputTempRegNum(psState, 3, 0),
                             GetInputTempRegNum(psState, 3, 1)};
    // The table starts at argument 1, because argument 0 is the unused slot and has no register to
    // compare.
    for (uint32_t u = 0; u < 11; u++)
        EXPECT_EQ(psDot->asArg[u + 1].uNumber, auExpected[u]) << u;
    EXPECT_EQ(psDot->asDest[1].uNumber, GetInputTempRegNum(psState, 0, 1));
}

TEST_F(WalkTest, CalleesComeBeforeCallersAndUncalledFunctionsGo)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_RET);
    p.Label(7);
    p.Add(UFOP_CALL, TD(0, ""), {Label(8)});
    p.Add(UFOP_RET);
    p.Label(8);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    // The orphan has an entry block but no call site. Four functions go into
    // PrepareIntermediateProgram and three come out, with the main function last.
    Do([&] {
        FUNC *psOrphan = AllocFunction(psState, nullptr);
        psOrphan->sCfg.psEntry = AllocateBlock(psState, &psOrphan->sCfg);
        PrepareIntermediateProgram(psState);
    });
    ASSERT_EQ(FunctionCount(), 3u) << Dump();
    EXPECT_EQ(psState->psFnListTail, psState->psMainFirstFragment);
    /* label 8's function is called from label 7's, which main calls */
    FUNC *psFirst = psState->psFnListHead;
    FUNC *psSecond = psFirst->psNextFunc;
    EXPECT_EQ(CallerOf(psFirst), psSecond);
    EXPECT_EQ(CallerOf(psSecond), psState->psMainFirstFragment);
    EXPECT_NE(psState->uFlags & QLU_FLAGS_INTERMEDIATE_CODE_GENERATED, 0u);
}

/* A loop around a switch and a call, and a callee with a loop of its own. */
void LoopSwitchAndCall(UfProgram &p)
{
    // The program is shaped to give blocks several predecessors: the loop header is entered twice,
    // the conditional continue adds a second way to the end of the loop, and case 2 runs straight
    // into the default.
    p.Main();
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKNZBIT, TD(0, ""), {TS(0, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_SWITCH, TD(0, ""), {TS(1, "xxxx", UF_REGFORMAT_U32)});
    p.Add(UFOP_CASE, TD(0, ""), {Imm(1)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_BREAK);
    p.Add(UFOP_CASE, TD(0, ""), {Imm(2)});
    p.Add(UFOP_DEFAULT);
    p.Add(UFOP_BREAK);
    p.Add(UFOP_ENDSWITCH);
    p.Add(UFOP_CONTINUENZBIT, TD(0, ""), {TS(2, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_RET);
    p.Label(7);
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKNZBIT, TD(0, ""), {TS(3, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_RET);
}

/* Once the code is declared generated every block has its predecessor
 * array, in block order, indexed both ways; the clean-up that follows relies
 * on them. */
TEST_F(WalkTest, PredecessorArraysAreBuiltWhenTheCodeIsDeclaredGenerated)
{
    UfProgram p;
    LoopSwitchAndCall(p);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    // The conversion keeps the predecessor counts but builds no arrays, so they must all still be
    // null before the code is prepared.
    for (FUNC *ps = psState->psFnListHead; ps != nullptr; ps = ps->psNextFunc)
        for (uint32_t u = 0; u < ps->sCfg.uNumBlocks; u++)
            EXPECT_EQ(ps->sCfg.apsAllBlocks[u]->asPreds, nullptr);

    Do([&] { PrepareIntermediateProgram(psState); });
    EXPECT_NE(psState->uFlags & QLU_FLAGS_INTERMEDIATE_CODE_GENERATED, 0u);
    for (FUNC *ps = psState->psFnListHead; ps != nullptr; ps = ps->psNextFunc) {
        CFG *psCfg = &ps->sCfg;
        ExpectCfgBackIndexed(psCfg);
        for (uint32_t u = 0; u < psCfg->uNumBlocks; u++) {
            const CODEBLOCK *psBlock = psCfg->apsAllBlocks[u];
            // Each entry is compared with the one before it, so blocks with fewer than two
            // predecessors have nothing to check.
            for (uint32_t uPred = 1; uPred < psBlock->uNumPreds; uPred++) {
                const CODEBLOCK_EDGE &sEarlier = psBlock->asPreds[uPred - 1];
                const CODEBLOCK_EDGE &sLater = psBlock->asPreds[uPred];
                // In a predecessor entry psDest is the block the edge comes from. Entries are
                // ordered by that block's index, and several edges from one block by their
                // position in it. The order is strict, so the same edge listed twice would fail
                // too.
                EXPECT_TRUE(
                    sEarlier.psDest->uIdx < sLater.psDest->uIdx ||
                    (sEarlier.psDest == sLater.psDest && sEarlier.uDestIdx < sLater.uDestIdx))
                    << "block " << u << " predecessor " << uPred << "\n"
                    << Dump();
            }
        }
    }

    // The clean-up changes the graph, so the links between successors and predecessors must agree
    // again afterwards.
    Do([&] { CleanupAllCFGs(psState); });
    for (FUNC *ps = psState->psFnListHead; ps != nullptr; ps = ps->psNextFunc)
        ExpectCfgBackIndexed(&ps->sCfg);
}

/* A count that disagrees with the edges is a fault of the code that built
 * the program, caught before any array is trusted. */
TEST_F(WalkTest, PredecessorCountsThatDisagreeWithTheEdgesAreInternalErrors)
{
    // The header really has two predecessors, so the count becomes 3 or 1. A count that is too
    // high and one that is too low are caught by different assertions, and each case names the
    // text of its own.
    struct Case {
        int iAdjust;
        const char *pszLine;
    } asCases[] = {
        {+1, "psBlock->uNumPreds == sBuild.auExpected[psBlock->uGlobalIdx]"},
        {-1, "uPredIdx < *puExpected"},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.iAdjust);
        // Each case aborts its compile, and an aborted state cannot be used again, so every case
        // gets a state of its own. The fixture's own state is not converted here and is torn down
        // in the normal way.
        StateFixture g;
        g.params.eShaderType = QLU_SHADERTYPE_VERTEX;
        g.params.uNumAvailableTemporaries = 100;
        COMPILER_STATE *s = g.state.get();
        UfProgram p;
        LoopSwitchAndCall(p);
        ASSERT_EQ(g.Run([&] {
            SetupCompileState(s, nullptr, &g.params);
            SetupProgramStructures(s);
            ConvertUniflexProgram(p.First(), s);
        }),
                  UF_OK)
            << g.alloc.printed;
        /* the loop header: entered from before the loop and from its continue block */
        CFG *psCfg = &s->psMainFirstFragment->sCfg;
        // The search stops at the first block in array order with two predecessors. Later blocks
        // may have two as well, but they are not looked at.
        CODEBLOCK *psHeader = nullptr;
        for (uint32_t u = 0; u < psCfg->uNumBlocks && psHeader == nullptr; u++)
            if (psCfg->apsAllBlocks[u]->uNumPreds == 2)
                psHeader = psCfg->apsAllBlocks[u];
        ASSERT_NE(psHeader, nullptr);
        // Only the count changes and the edges stay as they are. Adding -1 to the unsigned count
        // wraps round to one less.
        psHeader->uNumPreds += c.iAdjust;
        EXPECT_EQ(g.Run([&] { PrepareIntermediateProgram(s); }), UF_ERR_INTERNAL);
        EXPECT_NE(g.alloc.printed.find(c.pszLine), std::string::npos) << g.alloc.printed;
    }
}

TEST_F(WalkTest, CallDepthIsTheLongestChainOfCallsBelow)
{
    /* main calls 8 directly and through 7: its depth comes from the longer way */
    UfProgram p;
    p.Main();
    p.Add(UFOP_CALL, TD(0, ""), {Label(8)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(7)});
    p.Add(UFOP_RET);
    p.Label(7);
    p.Add(UFOP_CALL, TD(0, ""), {Label(8)});
    p.Add(UFOP_RET);
    p.Label(8);
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    // Callees are placed before their callers, so the list runs label 8, label 7, main.
    Do([&] { OrderFunctionsByCalls(psState); });
    ASSERT_EQ(FunctionCount(), 3u) << Dump();
    FUNC *psLeaf = psState->psFnListHead;
    FUNC *psMiddle = psLeaf->psNextFunc;
    EXPECT_EQ(psLeaf->uCallDepth, 0u);
    EXPECT_EQ(psMiddle->uCallDepth, 1u);
    EXPECT_EQ(psState->psFnListTail, psState->psMainFirstFragment);
    // The leaf has depth 0 and label 7's function 1. Main takes the larger of its callees' depths
    // and adds one, 1 + 1 = 2; the direct call to the leaf alone would give 1.
    EXPECT_EQ(psState->psMainFirstFragment->uCallDepth, 2u);
}

TEST_F(WalkTest, AnUpdateProgramNeedsItsProgramSlotFree)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_RET);
    p.Label(-3);
    p.Add(UFOP_RET);
    /* A slot already taken would be overwritten and its blocks lost. */
    RBTREE *psTaken = (RBTREE *)&p;
    psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] = psTaken;
    EXPECT_EQ(Convert(p), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] == NULL"), std::string::npos)
        << f.alloc.printed;
    EXPECT_EQ(psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE], psTaken);
    // The slot holds the address of a local variable, so it is emptied before that variable goes
    // out of scope.
    psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] = nullptr;
}

TEST_F(WalkTest, AConversionStartsWithoutAPhaseSplitAsked)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_RET);
    // The flag is set by hand as if left over from earlier, and the conversion has to clear it.
    psState->uFlags2 |= QLU_FLAGS2_PHASE_SPLIT;
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT, 0u);
}

TEST_F(WalkTest, PredicatedWritesKeepTheirOldValue)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_NOP, PD(0, "x"));
    p.Add(UFOP_SWAPX, TD(1, "x"), {TS(2)}, PredChan(0, 0));
    // The same opcode without a predicate serves for comparison: it always writes, so it must not
    // carry an old value.
    p.Add(UFOP_SWAPX, TD(3, "x"), {TS(2)});
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    // The old values are checked only after this step, not straight after the conversion.
    Do([&] { SettleProgramShape(psState); });
    INST *psPredicated = FindInst(74);
    ASSERT_NE(psPredicated, nullptr);
    INST *psPlain = GetNextInst(psPredicated);
    ASSERT_NE(psPlain, nullptr);
    ASSERT_NE(psPredicated->apsOldDest[0], nullptr);
    // When the predicate is false the register keeps what it held, so the old value must name the
    // same register as the destination.
    EXPECT_TRUE(EqualArgs(psPredicated->apsOldDest[0], &psPredicated->asDest[0]));
    EXPECT_EQ(psPlain->apsOldDest[0], nullptr);
}

// A block that jumps to the entry is added by hand. GiveEntryBlocksNoPredecessors must then put a
// new, empty way in front of the old entry and leave that block's edge where it was.
TEST_F(WalkTest, AnEntryBlockWithPredecessorsGetsANewEntry)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    CODEBLOCK *psOldEntry = nullptr, *psLoop = nullptr;
    Do([&] {
        FUNC *psFunc = psState->psMainFirstFragment;
        psOldEntry = psFunc->sCfg.psEntry;
        psLoop = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockUncond(psState, psLoop, psOldEntry);
        GiveEntryBlocksNoPredecessors(psState);
    });
    CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
    ASSERT_NE(psEntry, psOldEntry);
    EXPECT_EQ(psEntry->uNumPreds, 0u);
    ASSERT_EQ(psEntry->uNumSuccs, 1u);
    EXPECT_EQ(psEntry->asSuccs[0].psDest, psOldEntry);
    // The two are the added block and the new entry.
    EXPECT_EQ(psOldEntry->uNumPreds, 2u);
}

TEST_F(WalkTest, MemoryLoadsAreCutIntoBurstsOf64Bytes)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_MEMLD, TD(1, "xyzw"),
          {TS(0, "xyzw", UF_REGFORMAT_U32), TS(0), Imm(2), Imm(0), Imm(20)});
    p.Add(UFOP_MEMLD, TD(7, "yz", UF_REGFORMAT_F16),
          {TS(0, "xyzw", UF_REGFORMAT_U32), TS(0), Imm(0), Imm(0), Imm(3)});
    p.Add(UFOP_SWAPX, TD(8, "x"), {TS(6)});
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    std::vector<INST *> v = AllInsts(psState, ILD);
    // The 20-word load is 80 bytes and is cut into 64 + 16, and the short load stays whole, which
    // makes 3.
    ASSERT_EQ(v.size(), 3u) << Dump();
    EXPECT_EQ(v[0]->uDestCount, 16u);
    EXPECT_EQ(v[0]->u.psLdSt->uBurstLengthInBytes, 64u);
    // Destinations run on through consecutive registers from r1.x. Word 15 is 3 * 4 + 3, so it
    // lies three registers on in channel w, r4.w, and the second burst starts with word 16 at
    // r5.x.
    EXPECT_EQ(v[0]->asDest[15].uNumber, GetInputTempRegNum(psState, 4, 3));
    EXPECT_EQ(v[1]->uDestCount, 4u);
    EXPECT_EQ(v[1]->u.psLdSt->uBurstLengthInBytes, 16u);
    EXPECT_EQ(v[1]->asDest[0].uNumber, GetInputTempRegNum(psState, 5, 0));
    EXPECT_EQ(v[1]->asDest[3].uNumber, GetInputTempRegNum(psState, 5, 3));
    /* 3 half-precision elements: 6 bytes in 2 words, from the first written channel */
    EXPECT_EQ(v[2]->uDestCount, 2u);
    EXPECT_EQ(v[2]->u.psLdSt->uBurstLengthInBytes, 6u);
    EXPECT_EQ(v[2]->asDest[0].uNumber, GetInputTempRegNum(psState, 7, 1));
}

TEST_F(WalkTest, LoadAttributesFromTheInstructionFlags)
{
    struct Case {
        uint32_t uFlags;
        uint32_t eLevel, ePolicy, eAccessMode;
        bool bOrdered;
    } aCases[] = {
        {0, 0, 0, 0, false},
        {(1u << 15) | (1u << 16), 0, 2, 0, false},      /* the lowest policy bit wins */
        {(1u << 0) | (1u << 2), 0, 0, 3, false},        /* the highest access qualifier wins */
        {(1u << (4 + 1)) | (1u << (9 + 0)), 2, 0, 0, true}, /* level 2, scope 1 */
    };
    for (const Case &c : aCases) {
        UNIFLEX_INPUT_INST sLoad =
            Inst(UFOP_FLAT_MEMLD, TD(1, "x"), {TS(0, "xxxx"), TS(0, "yyyy"), Imm(1)});
        sLoad.uFlags = c.uFlags;
        ASSERT_EQ(ConvertOne(sLoad), UF_OK) << f.alloc.printed;
        std::vector<INST *> v = AllInsts(psState, ILDFLAT);
        ASSERT_EQ(v.size(), 1u);
        const MEM_ACCESS_DETAILS *psDetails = &v[0]->u.psLdSt->sDetails;
        EXPECT_EQ(psDetails->eLevel, c.eLevel) << c.uFlags;
        EXPECT_EQ(psDetails->ePersistence, c.ePolicy) << c.uFlags;
        EXPECT_EQ(psDetails->eAccessMode, c.eAccessMode) << c.uFlags;
        /* local memory and memory always; an ordered access every buffer class */
        const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, v[0]);
        std::vector<uint32_t> aeTypes;
        for (uint32_t u = 0; u < psDeps->uCount; u++)
            aeTypes.push_back(psDeps->asBuffers[u].eBufferType);
        // Types 3 and 6 must be present in every case and type 7 only in the last one, so the
        // first three cases also show that an unordered load does not depend on it. The search
        // ignores the order of the list.
        for (uint32_t eType : {3u, 6u, 7u}) {
            bool bFound = std::find(aeTypes.begin(), aeTypes.end(), eType) != aeTypes.end();
            EXPECT_EQ(bFound, eType != 7 || c.bOrdered) << c.uFlags << " type " << eType;
        }
        TearDown();
        SetUp();
    }
}

// Sixteen words are 64 bytes, which just fit one load, so nothing is cut and all sixteen
// destinations belong to a single instruction. The two address words come from r0.x and r0.y.
TEST_F(WalkTest, FlatLoadOfSixteenWords)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_FLAT_MEMLD, TD(1, "xyzw"), {TS(0, "xxxx"), TS(0, "yyyy"), Imm(16)});
    p.Add(UFOP_SWAPX, TD(8, "x"), {TS(4)});
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    std::vector<INST *> v = AllInsts(psState, ILDFLAT);
    ASSERT_EQ(v.size(), 1u) << Dump();
    EXPECT_EQ(v[0]->uDestCount, 16u);
    EXPECT_EQ(v[0]->asArg[0].uNumber, GetInputTempRegNum(psState, 0, 0));
    EXPECT_EQ(v[0]->asArg[1].uNumber, GetInputTempRegNum(psState, 0, 1));
}

// pszText is only a part of the printed message, so the text around it may change without breaking
// a case.
struct ErrorCase {
    UNIFLEX_INPUT_INST sInst;
    UF_ERR eResult;
    const char *pszText;
};

ErrorCase WalkErrorCase(int iCase)
{
    // Cases 0 to 3 start from this address instruction and spoil one thing each: the predicate,
    // the width of the destination, the kind of the second destination, and the width of the
    // second destination.
    UNIFLEX_INPUT_INST sAddr =
        Inst(UFOP_TEXELADDR, TD(0, "xy"), {TS(1), TS(1), TS(1), TS(1), TS(1)});
    switch (iCase) {
    case 0:
        sAddr.uPredicate = PredChan(0, 0);
        return {sAddr, UF_ERR_GENERIC, "TEXELADDR cannot be predicated"};
    case 1:
        sAddr.sDest = TD(0, "x");
        return {sAddr, UF_ERR_GENERIC, "unused or have 2 components"};
    case 2:
        sAddr.sDest2 = TD(2, "x");
        return {sAddr, UF_ERR_GENERIC, "single-component predicate"};
    case 3:
        sAddr.sDest2 = PD(0, "xy");
        return {sAddr, UF_ERR_GENERIC, "single-component predicate"};
    case 4:
        // With an empty write mask there is no highest written channel, and the assertion refuses
        // the instruction before that value is used.
        return {Inst(UFOP_PROGPACK, TD(0, ""), {TS(1), TS(2)}), UF_ERR_INTERNAL,
                "iMaxWriteChan >= 0"};
    case 5: {
        UNIFLEX_INPUT_INST sDot =
            Inst(UFOP_DOTF16_M2K4N4_ACCF32, TD(0), {TS(1), TS(1), TS(1), TS(1), TS(1), TS(1)});
        // The last source is a register, while the mode has to be known at compile time and so
        // must be an immediate.
        sDot.sDest2 = TD(2);
        return {sDot, UF_ERR_INTERNAL, "psModeSrc->eType == UFREG_TYPE_IMMEDIATE"};
    }
    case 6:
        // The run of channels starts at the first swizzle letter, and the constant 0 is not a
        // channel from x to w that a run could start at.
        return {Inst(UFOP_INTERLEAVED_DOT, TD(0, "xy"), {TS(1, "0000"), TS(2), TS(3), Imm(1)}),
                UF_ERR_INTERNAL, "uBaseChan <= UFREG_SWIZ_W"};
    case 7:
        // The limit for a store is strict: a count of 16 is refused here, although a flat load of
        // 16 words converts.
        return {Inst(UFOP_FLAT_MEMST, TD(0, ""), {TS(0), TS(0), Imm(16), TS(1)}), UF_ERR_INTERNAL,
                "uBurstSize < MAX_LOAD_BURST_SIZE"};
    case 8:
        // The fourth source selects the address space; the loads that convert pass 0 there, and 4
        // is outside the known ones.
        return {Inst(UFOP_MEMLD, TD(1, "x"), {TS(0), TS(0), Imm(0), Imm(4), Imm(1)}),
                UF_ERR_INVALID_SRC_REG, "Undefined address space"};
    // Index 9, the last one the suite runs, lands here. A new case needs its own label above and a
    // larger upper bound in the instantiation, or it will not run.
    default:
        return {Inst(UFOP_ADD, TD(0, "x", UF_REGFORMAT_F64), {TS(1), TS(2)}), UF_ERR_INTERNAL,
                "a format with a converter"};
    }
}

// WalkTest already derives from the framework's Test class, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class WalkErrorTest : public WalkTest, public ::testing::WithParamInterface<int> {};

TEST_P(WalkErrorTest, EndsTheCompile)
{
    ErrorCase c = WalkErrorCase(GetParam());
    // A failed result check does not end the test, so the printed message is compared and shown as
    // well.
    EXPECT_EQ(ConvertOne(c.sInst), c.eResult) << c.pszText;
    EXPECT_NE(f.alloc.printed.find(c.pszText), std::string::npos) << f.alloc.printed;
}

// The upper bound of Range is exclusive, so the indices are 0 to 9.
INSTANTIATE_TEST_SUITE_P(WalkConversions, WalkErrorTest, ::testing::Range(0, 10));

} // namespace
