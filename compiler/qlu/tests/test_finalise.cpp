/*
 * Program finalisation on hand-built programs: the branches each block ends in, the end of each
 * kind of program, and what no finalised program keeps (register-array elements, unfrozen
 * graphs).
 */
#include <gtest/gtest.h>

#include <sstream>

#include "backend/backend.h"
#include "backend/finalise.h"
#include "backend/hwfence.h"
#include "ir_fixture.h"
#include "opt/olchk.h"

namespace {

// Finalisation takes a whole program, so the fixture's function is made the main program, as its
// first and last fragment, with psBlock as entry. Tests that loop over cases call TearDown and
// SetUp themselves, which leaves one set-up state for the framework's own TearDown.
class FinaliseTest : public IrTest {
protected:
    void SetUp() override
    {
        // Must come first, since the lines below already use psState, psFunc and psBlock.
        IrTest::SetUp();
        Do([&] {
            psFunc->pchDesc = "main";
            psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
            psFunc->sCfg.psEntry = psBlock;
        });
    }

    CODEBLOCK *Block()
    {
        CODEBLOCK *psNew = nullptr;
        Do([&] { psNew = AllocateBlock(psState, &psFunc->sCfg); });
        return psNew;
    }

    /* psBlock branches on P0 to two blocks that both end the function. */
    void Diamond(CODEBLOCK **ppsS0, CODEBLOCK **ppsS1, uint32_t eGroupOp = SHADER_GROUP_OP_NONE)
    {
        *ppsS0 = Block();
        *ppsS1 = Block();
        Do([&] {
            ARG sP0 = Reg(QLU_REGTYPE_HWPREDICATE, 0);
            SetBlockConditional(psState, psBlock, &sP0, *ppsS0, *ppsS1, false);
            // The group operation lives in the conditional member of the block's union, so it is
            // written only after SetBlockConditional has made the block conditional.
            psBlock->u.sCond.eGroupOp = eGroupOp;
            SetBlockUncond(psState, *ppsS0, psFunc->sCfg.psExit);
            SetBlockUncond(psState, *ppsS1, psFunc->sCfg.psExit);
        });
    }

    /* Puts psNext right after psBlock in the layout order. */
    void Follow(CODEBLOCK *psFirst, CODEBLOCK *psNext)
    {
        Do([&] {
            // The pair ends up at indices 0 and 1. psNext->uIdx has to be read after the first
            // swap, which may have moved psNext: if psNext was at 0 and psFirst at 2, psNext sits
            // at 2 by the time the second swap takes it to 1.
            SwapBlockIndices(psState, psFunc->sCfg.apsAllBlocks, psFirst->uIdx, 0);
            SwapBlockIndices(psState, psFunc->sCfg.apsAllBlocks, psNext->uIdx, 1);
        });
    }

    /* A subroutine that saves its return address in slot 1, computes hardware temporary 3 with
     * the opcode from sSrc (and the immediate 1 as a second source where the opcode has one) and
     * returns through slot 1. Runs inside the compile. */
    FUNC *SavingSubroutine(uint32_t eOpcode, const ARG &sSrc)
    {
        FUNC *psSub = AllocFunction(psState, nullptr);
        psSub->eProgram = PROGRAM_MAIN;
        CODEBLOCK *psBody = AllocateBlock(psState, &psSub->sCfg);
        psSub->sCfg.psEntry = psBody;
        SetBlockUncond(psState, psBody, psSub->sCfg.psExit);
        // The save goes ahead of the work in the entry block, so the return address is in its slot
        // before anything else runs.
        INST *psSave = AllocInst(psState, nullptr);
        SetOpcode(psState, psSave, IPCSAVE);
        SetDest(psState, psSave, 0, QLU_REGTYPE_SLOT, 1);
        AppendInst(psState, psBody, psSave);
        INST *psWork = AllocInst(psState, nullptr);
        SetOpcode(psState, psWork, eOpcode);
        SetDest(psState, psWork, 0, QLU_REGTYPE_HWTEMP, 3);
        SetSrcFromArg(psState, psWork, 0, &sSrc);
        if (psWork->uArgumentCount > 1)
            SetSrc(psState, psWork, 1, QLU_REGTYPE_IMMEDIATE, 1);
        AppendInst(psState, psBody, psWork);
        INST *psRestore = AllocInst(psState, nullptr);
        SetOpcode(psState, psRestore, IPCRESTORE);
        SetSrc(psState, psRestore, 0, QLU_REGTYPE_SLOT, 1);
        // The restore belongs in the exit block rather than the body, because the return is made
        // from the subroutine's exit.
        AppendInst(psState, psSub->sCfg.psExit, psRestore);
        return psSub;
    }

    /* The block's branches as "cond:succ", and other instructions by opcode. */
    static std::string Ending(const CODEBLOCK *psB)
    {
        std::ostringstream sOut;
        for (const INST *ps = GetFirstInst(psB); ps != nullptr; ps = GetNextInst(ps)) {
            // The separator is written only once there is output, so an empty block gives an empty
            // string and "6:0 0:1" has no stray blanks.
            if (sOut.tellp() > 0)
                sOut << " ";
            if (ps->eOpcode == IOPCODE_141)
                sOut << ps->u.psTwoWord->auWord[BRANCH_COND_WORD] << ":"
                     << ps->u.psTwoWord->auWord[BRANCH_SUCC_WORD];
            else
                sOut << "op" << ps->eOpcode;
        }
        return sOut.str();
    }
};

TEST_F(FinaliseTest, ConditionalBranchesGoWhereTheLayoutDoesNot)
{
    // A successor that comes next in the layout is normally reached by falling through, which
    // leaves one branch to the other. With neither next, "6:0 0:1" branches to successor 0 on the
    // condition and otherwise always to successor 1. The all-lanes test also needs both branches
    // when successor 0 follows, where the other operations make do with "5:1".
    struct Case {
        int iFollows; /* 0: successor 0, 1: successor 1, -1: neither */
        uint32_t eGroupOp;
        const char *pszExpected;
    } asCases[] = {
        {1, SHADER_GROUP_OP_NONE, "6:0"},      {0, SHADER_GROUP_OP_NONE, "5:1"},
        {-1, SHADER_GROUP_OP_NONE, "6:0 0:1"}, {1, SHADER_GROUP_OP_ANY, "4:0"},
        {0, SHADER_GROUP_OP_ANY, "5:1"},       {1, SHADER_GROUP_OP_ALL, "6:0"},
        {0, SHADER_GROUP_OP_ALL, "6:0 0:1"},
    };
    for (const Case &c : asCases) {
        // Lowering appends branches and Follow reorders the layout, so each case needs a fresh
        // function.
        TearDown();
        SetUp();
        CODEBLOCK *psS0, *psS1;
        Diamond(&psS0, &psS1, c.eGroupOp);
        // For -1 the exit block is put behind psBlock, which keeps both successors away from the
        // next place.
        if (c.iFollows >= 0)
            Follow(psBlock, c.iFollows == 0 ? psS0 : psS1);
        else
            Follow(psBlock, psFunc->sCfg.psExit);
        Do([&] { LowerBlockTerminator(psState, psBlock, nullptr); });
        SCOPED_TRACE("follows " + std::to_string(c.iFollows) + ", group op " +
                     std::to_string(c.eGroupOp));
        EXPECT_EQ(Ending(psBlock), c.pszExpected);
    }
}

TEST_F(FinaliseTest, UnconditionalAndExitBlocks)
{
    CODEBLOCK *psMid = Block(), *psExit = psFunc->sCfg.psExit;
    Do([&] {
        SetBlockUncond(psState, psBlock, psMid);
        SetBlockUncond(psState, psMid, psExit);
    });
    // psBlock and psMid take places 0 and 1, so psBlock falls through and needs no branch.
    Follow(psBlock, psMid);
    Do([&] {
        LowerBlockTerminator(psState, psBlock, nullptr);
        LowerBlockTerminator(psState, psMid, nullptr);
        LowerBlockTerminator(psState, psExit, nullptr);
    });
    EXPECT_EQ(Ending(psBlock), "");
    // Where the exit lands depends on the swaps in Follow, so the expectation is worked out from
    // the indices: nothing if the exit comes next, otherwise an unconditional branch to successor
    // 0.
    EXPECT_EQ(Ending(psMid), psMid->uIdx + 1 == psExit->uIdx ? "" : "0:0");
    // Lowering the terminator adds nothing to the main program's exit; its IEND is checked in the
    // whole-program test below.
    EXPECT_EQ(Ending(psExit), "");

    /* A subroutine returns through its restore slot, which must exist. */
    FUNC *psSub = nullptr;
    Do([&] {
        psSub = AllocFunction(psState, nullptr);
        // One block serves as both entry and exit, which is enough to lower a return.
        psSub->sCfg.psEntry = psSub->sCfg.psExit;
        // Set by hand, since this subroutine has no IPCRESTORE to take the slot from.
        psSub->uPCRestoreReg = 2;
        LowerBlockTerminator(psState, psSub->sCfg.psExit, nullptr);
    });
    const INST *psReturn = GetLastInst(psSub->sCfg.psExit);
    ASSERT_NE(psReturn, nullptr);
    EXPECT_EQ(psReturn->eOpcode, (uint32_t)IOPCODE_144);
    EXPECT_EQ(psReturn->asArg[0].uType, (uint32_t)QLU_REGTYPE_SLOT);
    EXPECT_EQ(psReturn->asArg[0].uNumber, 2u);
    // Valid slots are below this count, so the count itself is the smallest number that must be
    // refused.
    psSub->uPCRestoreReg = KVT_FEATURE_QLU_SLOT_REGS;
    ExpectInternalError([&] { LowerBlockTerminator(psState, psSub->sCfg.psExit, nullptr); },
                        "uPCRestoreReg < KVT_FEATURE_QLU_SLOT_REGS");
}

/* Instructions marked as never emitted have no hardware form: finalisation takes out every one,
 * whatever its opcode, and says when a block is left empty. */
TEST_F(FinaliseTest, InstructionsNeverEmittedAreRemoved)
{
    CODEBLOCK *psMarkersOnly = Block();
    auto Append = [&](CODEBLOCK *psTo, uint32_t eOpcode, bool bNoEmit) {
        INST *psInst = AllocInst(psState, nullptr);
        SetOpcode(psState, psInst, eOpcode);
        // The mark is set separately from the opcode, so the same INOP can be added once to be
        // kept and once to be removed.
        SetBit(psInst->auFlag, INST_NOEMIT, bNoEmit);
        AppendInst(psState, psTo, psInst);
        return psInst;
    };
    INST *psKept = nullptr;
    bool bEmptied = false, bMarkersEmptied = false;
    Do([&] {
        Append(psBlock, ICNDBREAKTARGET, true);
        psKept = Append(psBlock, INOP, false);
        Append(psBlock, INOP, true); /* a keep-alive of register allocation */
        // Not marked, yet expected to go as well: psKept must be the last instruction left.
        Append(psBlock, IPCSAVE, false);
        Append(psMarkersOnly, ICNDEND_NOEMIT, true);
        Append(psMarkersOnly, ISWITCHCASE, true);
        RemoveMarkedInsts(psState, psBlock, &bEmptied);
        RemoveMarkedInsts(psState, psMarkersOnly, &bMarkersEmptied);
    });
    // Being both first and last, psKept is the only instruction remaining, so the block does not
    // count as emptied.
    EXPECT_EQ(GetFirstInst(psBlock), psKept);
    EXPECT_EQ(GetLastInst(psBlock), psKept);
    EXPECT_FALSE(bEmptied);
    EXPECT_EQ(GetFirstInst(psMarkersOnly), nullptr);
    EXPECT_TRUE(bMarkersEmptied);
}

/* Equality over the lanes: all lanes true, or else none, goes to successor 0. */
TEST_F(FinaliseTest, LaneEqualityBecomesAnAllLanesThenAnAnyLaneTest)
{
    for (uint32_t eGroupOp : {SHADER_GROUP_OP_EQUAL, SHADER_GROUP_OP_NOTEQUAL}) {
        TearDown();
        SetUp();
        CODEBLOCK *psS0, *psS1;
        Diamond(&psS0, &psS1, eGroupOp);
        Do([&] { SplitGroupOpCondBlock(psState, psBlock, nullptr); });
        // For inequality the two successors swap roles: lanes that agree go to successor 1 and
        // lanes that differ to successor 0.
        CODEBLOCK *psEqual = eGroupOp == SHADER_GROUP_OP_EQUAL ? psS0 : psS1;
        CODEBLOCK *psDiffer = eGroupOp == SHADER_GROUP_OP_EQUAL ? psS1 : psS0;
        // psBlock keeps the all-lanes test and a new block behind it tests for any lane. With four
        // lanes, 1111 passes the first test and goes to psEqual; 0100 fails it but passes the
        // second and goes to psDiffer; 0000 fails both and goes to psEqual.
        EXPECT_EQ(psBlock->u.sCond.eGroupOp, SHADER_GROUP_OP_ALL);
        EXPECT_EQ(psBlock->asSuccs[0].psDest, psEqual);
        CODEBLOCK *psAny = psBlock->asSuccs[1].psDest;
        ASSERT_EQ(psAny->eType, (uint32_t)CBTYPE_COND);
        EXPECT_EQ(psAny->u.sCond.eGroupOp, SHADER_GROUP_OP_ANY);
        EXPECT_EQ(psAny->asSuccs[0].psDest, psDiffer);
        EXPECT_EQ(psAny->asSuccs[1].psDest, psEqual);
        // The new block has its own condition, so it needs the predicate source as well as the
        // group operation.
        EXPECT_EQ(psAny->u.sCond.sPredSrc.uType, (uint32_t)QLU_REGTYPE_HWPREDICATE);
    }
}

/* Whole programs of each stage, under both fence schemes: each ends as its stage must,
 * every block falls through only to the block after it, every instruction has its fences and no
 * register-array element is left. */
TEST_F(FinaliseTest, ProgramsOfEachStageEndAsTheStageMust)
{
    struct Case {
        uint32_t eShaderType;
        uint32_t eEndOpcode; /* the instruction before IEND, or IEND itself */
    } asCases[] = {
        {QLU_SHADERTYPE_VERTEX, IEMIT},   {QLU_SHADERTYPE_DOMAIN, IEMIT},
        {QLU_SHADERTYPE_GEOMETRY, IEMIT}, {QLU_SHADERTYPE_HULL, ITESSW},
        {QLU_SHADERTYPE_COMPUTE, IEND},
    };
    // Each stage runs twice: uRun / 2 picks the case, and an even uRun means simple fences. Run 5
    // is the geometry stage with full fences.
    for (uint32_t uRun = 0; uRun < 2 * (sizeof(asCases) / sizeof(asCases[0])); uRun++) {
        const Case &c = asCases[uRun / 2];
        const bool bSimple = (uRun % 2) == 0;
        /* The state is made and torn down as a vertex program's; only finalisation sees the
         * stage. */
        f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
        TearDown();
        SetUp();
        f.params.eShaderType = c.eShaderType;
        // The flag goes on the state that SetUp has just made; set any earlier, it would be on the
        // one torn down.
        if (bSimple)
            psState->uCompilerFlags2 |= UF2_SYNCMEMOPS;
        uint32_t uArray = 0;
        Do([&] {
            uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_OUTPUT, 4);
            // The array's four elements start at output 8, so finalisation must turn element 3,
            // written below, into output 8 + 3 = 11.
            psState->apsVecArrayReg[uArray]->uBaseReg = 8;
        });
        CODEBLOCK *psS0, *psS1;
        Diamond(&psS0, &psS1);
        // Both arms get an instruction, so neither is an empty block; only the one in psS0 writes
        // the array.
        INST *psWrite = Place(IUADD32, psS0);
        Place(IUADD32, psS1);
        Do([&] {
            SetDestRegArrayElement(psState, psWrite, 0, uArray, 3);
            SetSrc(psState, psWrite, 0, QLU_REGTYPE_HWTEMP, 1);
            SetSrc(psState, psWrite, 1, QLU_REGTYPE_IMMEDIATE, 1);
            FinaliseProgram(psState);
        });
        SCOPED_TRACE("shader type " + std::to_string(c.eShaderType) +
                     (bSimple ? ", simple fences" : ", full fences"));
        EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_CFG_FROZEN, 0u);
        EXPECT_EQ(psWrite->asDest[0].uType, (uint32_t)QLU_REGTYPE_OUTPUT);
        EXPECT_EQ(psWrite->asDest[0].uNumber, 11u);

        CFG *psCfg = &psFunc->sCfg;
        const INST *psEnd = GetLastInst(psCfg->psExit);
        ASSERT_NE(psEnd, nullptr);
        // One INOP may stand after IEND, so a single step back is allowed here. Between IEND and
        // the instruction before it, any number of them is skipped.
        if (psEnd->eOpcode == INOP)
            psEnd = GetPrevInst(psEnd);
        ASSERT_NE(psEnd, nullptr);
        EXPECT_EQ(psEnd->eOpcode, (uint32_t)IEND);
        if (c.eEndOpcode != IEND) {
            const INST *psBefore = GetPrevInst(psEnd);
            while (psBefore != nullptr && psBefore->eOpcode == INOP)
                psBefore = GetPrevInst(psBefore);
            ASSERT_NE(psBefore, nullptr);
            EXPECT_EQ(psBefore->eOpcode, c.eEndOpcode);
            if (c.eEndOpcode == IEMIT) {
                // Vertex and domain programs share operation 5, and geometry programs end with 4.
                EXPECT_EQ(psBefore->u.psEmit->eOperation,
                          c.eShaderType == QLU_SHADERTYPE_GEOMETRY ? 4u : 5u);
            } else {
                // Only the hull case gets here, as the compute case has no instruction to check
                // before IEND.
                EXPECT_EQ(psBefore->u.psDepFlag->bFlag, 1);
            }
        }
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            const CODEBLOCK *psB = psCfg->apsAllBlocks[uIdx];
            // The last block has no next one, so an unconditional successor of it can never be a
            // fall-through.
            const CODEBLOCK *psNext =
                uIdx + 1 < psCfg->uNumBlocks ? psCfg->apsAllBlocks[uIdx + 1] : nullptr;
            /* The successors reached without a branch: only the next block. */
            bool bAlwaysBranch = false;
            for (const INST *ps = GetFirstInst(psB); ps != nullptr; ps = GetNextInst(ps)) {
                if (ps->eOpcode == IOPCODE_141 &&
                    ps->u.psTwoWord->auWord[BRANCH_COND_WORD] == BRANCH_COND_ALWAYS)
                    bAlwaysBranch = true;
            }
            // Only unconditional blocks are checked: one whose successor is not next must contain
            // an always-taken branch. Conditional endings are covered case by case above.
            if (psB->eType == CBTYPE_UNCOND && psB->asSuccs[0].psDest != psNext) {
                EXPECT_TRUE(bAlwaysBranch) << "block " << uIdx;
            }
        }
    }
    // Back to vertex, so that the framework's TearDown sees the stage the state was made with.
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
}

/* A subroutine keeps its return address in the slots its save and restore name; the markers
 * go and its exit returns through the restore slot. A switch ends in its indirect branch. */
TEST_F(FinaliseTest, SubroutinesAndSwitchesEndInJumpsThroughSlots)
{
    psState->uCompilerFlags2 |= UF2_SYNCMEMOPS;
    // With this flag the program gets no IEND, which the last check of the test confirms.
    psState->uCompilerFlags |= UF_NOENDFLAG;
    FUNC *psSub = nullptr;
    CODEBLOCK *apsCases[2] = {Block(), Block()};
    Do([&] {
        // Nothing calls this subroutine, but finalisation must still lower its save, restore and
        // return.
        psSub = SavingSubroutine(IUADD32, Reg(QLU_REGTYPE_HWTEMP, 4));

        ARG sSlot = Reg(QLU_REGTYPE_SLOT, 2);
        // Both tables come from the compiler's pool, not the stack, so they outlive the lambda if
        // the block keeps pointers to them.
        uint32_t *auValues = (uint32_t *)PoolAlloc(psState, sizeof(uint32_t));
        uint32_t *auSuccs = (uint32_t *)PoolAlloc(psState, sizeof(uint32_t));
        // The switch has a single listed value: 7 leads to successor 1, which is apsCases[1].
        auValues[0] = 7;
        auSuccs[0] = 1;
        SetBlockSwitch(psState, psBlock, 2, apsCases, &sSlot, 0, false, 0, 1, auValues, auSuccs);
        for (CODEBLOCK *psCase : apsCases) {
            SetBlockUncond(psState, psCase, psFunc->sCfg.psExit);
            INST *psCaseWork = AllocInst(psState, nullptr);
            SetOpcode(psState, psCaseWork, IUADD32);
            // The block index serves as register number, so the two cases write different
            // temporaries.
            SetDest(psState, psCaseWork, 0, QLU_REGTYPE_HWTEMP, psCase->uIdx);
            SetSrc(psState, psCaseWork, 0, QLU_REGTYPE_HWTEMP, 4);
            SetSrc(psState, psCaseWork, 1, QLU_REGTYPE_IMMEDIATE, 1);
            AppendInst(psState, psCase, psCaseWork);
        }
        FinaliseProgram(psState);
    });
    // The subroutine uses slot 1 and the switch slot 2, so a mix-up between return address and
    // switch target would show in the slot numbers below.
    EXPECT_EQ(psSub->uPCSaveReg, 1u);
    EXPECT_EQ(psSub->uPCRestoreReg, 1u);
    EXPECT_FALSE(ProgramHasOpcode(psState, IPCSAVE));
    EXPECT_FALSE(ProgramHasOpcode(psState, IPCRESTORE));
    const INST *psReturn = GetLastInst(psSub->sCfg.psExit);
    ASSERT_NE(psReturn, nullptr);
    EXPECT_EQ(psReturn->eOpcode, (uint32_t)IOPCODE_144);
    EXPECT_EQ(psReturn->asArg[0].uNumber, 1u);
    const INST *psJump = GetLastInst(psBlock);
    ASSERT_NE(psJump, nullptr);
    // The switch jumps through the slot given to SetBlockSwitch, with an opcode other than the
    // subroutine's return.
    EXPECT_EQ(psJump->eOpcode, (uint32_t)IOPCODE_145);
    EXPECT_EQ(psJump->asArg[0].uType, (uint32_t)QLU_REGTYPE_SLOT);
    EXPECT_EQ(psJump->asArg[0].uNumber, 2u);
    EXPECT_FALSE(ProgramHasOpcode(psState, IEND));
}

/* In a compute program a flat load runs as a global load where its address is global and as
 * its local copy elsewhere; a load that bypasses the caches waits for a barrier first. */
TEST_F(FinaliseTest, ComputeFlatLoadsSplitIntoGlobalAndLocalForms)
{
    // Changed only after SetUp, so the state is still made as a vertex program's, as in the stage
    // test above.
    f.params.eShaderType = QLU_SHADERTYPE_COMPUTE;
    psState->uCompilerFlags2 |= UF2_SYNCMEMOPS;
    psState->uCompilerFlags |= UF_NOENDFLAG;
    INST *psFlat = PlaceMemory(ILDFLAT, 0);
    Do([&] {
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        SetArgumentCount(psState, psFlat, MEM_FIXED_SOURCE_COUNT);
        // The whole fixed source list is marked unused before single sources are filled in, so
        // none is left unset. The order matters: run later, this loop would wipe the sources set
        // below.
        for (uint32_t uArg = 0; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
            SetSrcUnused(psState, psFlat, uArg);
        SetSrc(psState, psFlat, 0, QLU_REGTYPE_HWTEMP, 0);
        SetSrc(psState, psFlat, 1, QLU_REGTYPE_HWTEMP, 1);
        SetSrc(psState, psFlat, MEMLOAD_OFFSET_SOURCE, QLU_REGTYPE_IMMEDIATE, 0);
        SetSrc(psState, psFlat, MEMLOAD_BURST_X_SOURCE, QLU_REGTYPE_IMMEDIATE, 16);
        SetSrc(psState, psFlat, MEMLOAD_BURST_Y_SOURCE, QLU_REGTYPE_IMMEDIATE, 1);
        // Predicate 0 tells whether the address is global, and so picks which of the two loads
        // runs.
        SetSrc(psState, psFlat, MEM_FLAT_PREDICATE_SOURCE, QLU_REGTYPE_HWPREDICATE, 0);
        SetDestCount(psState, psFlat, 4);
        for (uint32_t u = 0; u < 4; u++)
            SetDest(psState, psFlat, u, QLU_REGTYPE_HWTEMP, 8 + u);
        // This mode makes the load bypass the caches, which is what calls for the barrier checked
        // at the end.
        SetMemAccessMode(psState, psFlat, 3);
        FinaliseProgram(psState);
    });
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    uint32_t uPred;
    bool bNegate;
    // The original instruction stays as the global load and runs where predicate 0 is true.
    GetInstPredicate(psFlat, &uPred, &bNegate);
    EXPECT_EQ(uPred, 0u);
    EXPECT_FALSE(bNegate);
    // INOPs may have been put between the two loads, so the search steps over them.
    const INST *psLocal = GetNextInst(psFlat);
    while (psLocal != nullptr && psLocal->eOpcode == INOP)
        psLocal = GetNextInst(psLocal);
    ASSERT_NE(psLocal, nullptr);
    EXPECT_EQ(psLocal->eOpcode, (uint32_t)IOPCODE_86);
    EXPECT_EQ(psLocal->u.psLdSt->uWord, 4u);
    GetInstPredicate(psLocal, &uPred, &bNegate);
    EXPECT_EQ(uPred, 0u);
    // The copy has the same predicate but negated, so for a given lane exactly one of the two
    // loads takes effect.
    EXPECT_TRUE(bNegate);
    // The barrier must come before the first of the pair, so the search goes back from psFlat.
    const INST *psBarrier = GetPrevInst(psFlat);
    while (psBarrier != nullptr && psBarrier->eOpcode == INOP)
        psBarrier = GetPrevInst(psBarrier);
    ASSERT_NE(psBarrier, nullptr);
    EXPECT_EQ(psBarrier->eOpcode, (uint32_t)IFENCE);
}

class PixelFinaliseTest : public FinaliseTest {
protected:
    // The stage comes from this override, so the test below need not switch f.params and restore
    // it.
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }
};

/* A pixel program waits for overlapping work before a call whose subroutine reads a pixel output,
 * and waits only for the kind the subroutine needs. */
TEST_F(PixelFinaliseTest, ACallWaitsForWhatItsSubroutineReads)
{
    psState->uCompilerFlags2 |= UF2_SYNCMEMOPS;
    psState->uCompilerFlags |= UF_NOENDFLAG;
    FUNC *psSub = nullptr;
    Do([&] {
        // The pixel output is read only inside the subroutine. The main program reads none, so a
        // wait found there can only be due to the call.
        psSub = SavingSubroutine(IMOV, Reg(QLU_REGTYPE_PIXEL_OUTPUT, 1));
        INST *psCall = AllocInst(psState, nullptr);
        // The call has no destinations and no sources, so nothing on the instruction itself shows
        // the read; it has to be found through the call's target.
        SetOpcodeAndDestCount(psState, psCall, ICALL, 0);
        SetArgumentCount(psState, psCall, 0);
        SetCallTarget(psState, psCall, psSub);
        AppendInst(psState, psBlock, psCall);
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        FinaliseProgram(psState);
    });
    std::vector<std::pair<bool, bool>> asWaits; /* {ISP, PS} of each wait in the main program */
    // Only the main function's blocks are searched, so a wait placed inside the subroutine would
    // not count.
    for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
        for (const INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
             ps = GetNextInst(ps))
            if (ps->eOpcode == IOLCHK)
                asWaits.push_back({ps->u.psPairFlags->abFlags[WAIT_ISP_FLAG] != 0,
                                   ps->u.psPairFlags->abFlags[WAIT_PS_FLAG] != 0});
    // Comparing the whole list checks the number of waits too: exactly one, with the PS flag set
    // and the ISP flag clear.
    EXPECT_EQ(asWaits, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_FALSE(ProgramHasOpcode(psState, IPCSAVE));
}

} // namespace
