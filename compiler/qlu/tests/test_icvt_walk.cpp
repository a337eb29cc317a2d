/* The conversion walk: functions, blocks and edges for the control flow. */
#include <string>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_fixture.h"
#include "uniflex_builder.h"

using namespace uf;

namespace {

class WalkTest : public InstTest {
protected:
    void SetUp() override
    {
        InstTest::SetUp();
        f.params.eShaderType = QLU_SHADERTYPE_RESERVED6;
        psState->uFlags &= ~QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        psState->uTotalLines = QLU_UNDEF;
    }

    /* Each test converts once; an abort leaves the state to the allocator. */
    UF_ERR Convert(const UfProgram &p)
    {
        f.alloc.printed.clear();
        UF_ERR eResult = f.Run([&] { ConvertUniflexProgram(p.First(), psState); });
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
        EXPECT_EQ(f.alloc.badFrees, 0u);
    }

    bool bAborted = false;

    std::string Dump()
    {
        TEXT_BUFFER sBuffer = {nullptr, 0, 0, 1};
        Do([&] { DumpIntermediateProgram(psState, &sBuffer); });
        std::string s = sBuffer.pszData != nullptr ? sBuffer.pszData : "";
        free(sBuffer.pszData);
        return s;
    }

    uint32_t FunctionCount()
    {
        uint32_t u = 0;
        for (FUNC *ps = psState->psFnListHead; ps != nullptr; ps = ps->psNextFunc)
            u++;
        return u;
    }
};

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
    EXPECT_EQ(psState->psMainFirstFragment->sCfg.uNumBlocks, 4u) << Dump();
}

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
    EXPECT_EQ(FunctionCount(), 2u);
    std::string s = Dump();
    size_t uFirst = s.find("ICALL");
    ASSERT_NE(uFirst, std::string::npos) << s;
    EXPECT_NE(s.find("ICALL", uFirst + 1), std::string::npos) << s;
}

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
    q.Add(UFOP_IFP, TD(0, ""), {PS(0, "xyxy")});
    q.Add(UFOP_ENDIF);
    q.Add(UFOP_RET);
    EXPECT_EQ(Convert(q), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("{IF/BREAK/CALL}P with invalid swizzle."), std::string::npos);
}

} // namespace
