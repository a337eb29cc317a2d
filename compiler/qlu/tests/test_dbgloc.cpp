/*
 * Where the source variables are in the laid-out code: the locations that
 * variable records give, the expressions of a variable's fields, the moves
 * of the fields as instructions are placed, the agreement of the reaching
 * definitions at a block start, and the finished location attribute.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "convert_fixture.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbgloc.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "pool.h"
#include "qlu.h"

using namespace uf;

namespace {

class DebugLocationTest : public ConvertTest<QLU_SHADERTYPE_VERTEX> {
protected:
    void SetUp() override
    {
        ConvertTest<QLU_SHADERTYPE_VERTEX>::SetUp();
        psState->uCompilerFlags2 |= UF2_ENABLE_DEBUG_TABLES;
        ASSERT_EQ(f.Run([&] { CreateDebugInfoState(psState); }), UF_OK);
    }

    void TearDown() override
    {
        if (!bAborted)
            Do([&] { FreeDebugInfoState(psState); });
        ConvertTest<QLU_SHADERTYPE_VERTEX>::TearDown();
    }

    UF_ERR Describe(const UfProgram &p, UNIFLEX_DIE *psRecords = nullptr)
    {
        psHead = psRecords;
        f.params.psInputDebugInfo = psRecords != nullptr ? &psHead : nullptr;
        UF_ERR eResult = Convert(p);
        if (eResult == UF_OK)
            eResult = f.Run([&] { DescribeProgramForDebugger(psState); });
        bAborted |= eResult != UF_OK;
        return eResult;
    }

    /* A program of one block; its variables are made by the test. */
    void DescribeEmptyProgram()
    {
        UfProgram p;
        p.Main();
        p.Add(UFOP_MOV, TD(0, "x"), {Src(UFREG_TYPE_VSINPUT, 0, "x")});
        p.Add(UFOP_RET);
        ASSERT_EQ(Describe(p), UF_OK) << f.alloc.printed;
        /* The analysis walks predecessor edges, as it does after finalisation. */
        Do([&] { BuildAllPredecessorLists(psState); });
    }

    /* A tracked variable of uFields fields with its layout arrays. */
    SRC_VARIABLE *TrackedVariable(const char *pszName, uint32_t uFields)
    {
        SRC_VARIABLE *psVariable = nullptr;
        Do([&] {
            DEBUG_ENTRIES *psEntries = psState->psDwarfState->psEntries;
            psVariable = NewSrcVariable(
                psState,
                MakeVariableDIE(psEntries, pszName, -1, GetTypeDIE(psEntries, DEBUG_TYPE_F32)),
                uFields);
            TrackSrcVariable(psState->psDwarfState, psVariable);
        });
        return psVariable;
    }

    SRC_DEF *Def(SRC_VARIABLE *psVariable, uint32_t uField)
    {
        SRC_DEF *psDef = nullptr;
        SOURCE_POSITION sPosition = {};
        Do([&] { psDef = NewSrcDef(psState, &sPosition, psVariable, uField); });
        return psDef;
    }

    /* A set of definitions the test owns until it frees it. */
    SRC_DEF_SET Set(std::vector<SRC_DEF *> apsDefs)
    {
        SRC_DEF_SET sSet = {};
        Do([&] {
            for (SRC_DEF *psDef : apsDefs)
                AddSrcDefToSet(psState, &sSet, psDef);
        });
        return sSet;
    }

    static QLU_LOCATION Loc(uint32_t eKind, uint32_t uA = 0, uint32_t uB = 0, uint32_t uC = 0)
    {
        QLU_LOCATION s;
        std::memset(&s, 0, sizeof(s));
        s.eKind = eKind;
        if (eKind == QLU_LOC_CONSTANT)
            s.u.uConstant = uA;
        else if (eKind == QLU_LOC_REGISTER) {
            s.u.sRegister.uType = uA;
            s.u.sRegister.uNumber = uB;
        } else if (eKind == QLU_LOC_VEC_ARRAY_REG) {
            s.u.sArray.uArray = uA;
            s.u.sArray.uStart = uB;
            s.u.sArray.uCount = uC;
        }
        return s;
    }

    static std::string Text(const DWARF_EXPR_OP *psExpr)
    {
        std::string s;
        for (; psExpr != nullptr; psExpr = psExpr->psNext) {
            if (!s.empty())
                s += "; ";
            switch (psExpr->eOp) {
            case DW_OP_regx:
                s += "regx " + std::to_string(psExpr->uOperand1);
                break;
            case DW_OP_piece:
                s += "piece " + std::to_string(psExpr->uOperand1);
                break;
            case DW_OP_constu:
                s += "constu " + std::to_string(psExpr->uOperand1);
                break;
            case DW_OP_stack_value:
                s += "stack_value";
                break;
            default:
                s += "op " + std::to_string(psExpr->eOp);
            }
        }
        return s;
    }

    std::string Expression(const std::vector<QLU_LOCATION> &asLocations)
    {
        std::string s;
        Do([&] {
            DWARF_EXPR_OP *psExpr =
                BuildLocationExpression(psState, asLocations.data(), (uint32_t)asLocations.size());
            s = psExpr == nullptr ? "null" : Text(psExpr);
            DwarfFreeExpr(psState->psDwarfState->psProducer, psExpr);
        });
        return s;
    }

    /* The DW_AT_location of a variable: "expr: ..." or one "[begin, end) ..." per list entry. */
    static std::string LocationAttribute(const SRC_VARIABLE *psVariable)
    {
        const DWARF_ATTR *psAttr =
            DwarfFindAttribute(static_cast<DWARF_DIE *>(psVariable->psDIE), DW_AT_location);
        if (psAttr == nullptr)
            return "none";
        if (psAttr->eForm == DW_FORM_exprloc)
            return "expr: " + Text(psAttr->sValue.psExpr);
        EXPECT_EQ(psAttr->eForm, (uint32_t)DW_FORM_sec_offset);
        std::string s;
        for (const DWARF_LOC_ENTRY *ps =
                 static_cast<const DWARF_LOC_LIST *>(psAttr->sValue.sSecOffset.pvTarget)->psEntries;
             ps != nullptr; ps = ps->psNext)
            s += "[" + std::to_string(ps->uBegin) + ", " + std::to_string(ps->uEnd) + ") " +
                 Text(ps->psExpr) + "\n";
        return s;
    }

    SRC_VARIABLE *VariableNamed(const char *pszName)
    {
        for (SRC_VARIABLE *ps = psState->psDwarfState->psVariableHead; ps != nullptr;
             ps = ps->sListLink.psNext) {
            const DWARF_ATTR *psName =
                DwarfFindAttribute(static_cast<DWARF_DIE *>(ps->psDIE), DW_AT_name);
            if (psName != nullptr &&
                std::strcmp(reinterpret_cast<const char *>(psName->sValue.sBlock.puData),
                            pszName) == 0)
                return ps;
        }
        return nullptr;
    }

    /* The instructions whose definitions of field uField reach the start of a block. */
    std::vector<const INST *> ReachingWriters(const CODEBLOCK *psBlock,
                                              const SRC_VARIABLE *psVariable, uint32_t uField)
    {
        const DEBUG_LOCATIONS *psLoc = psState->psDwarfState->psLocations;
        std::vector<const INST *> apsWriters;
        const uint32_t *puIn;
        const uint32_t uCount = GetBlockInSet(psLoc, psBlock->uGlobalIdx, &puIn);
        for (uint32_t uIn = 0; uIn < uCount; uIn++) {
            const RD_DEF &sDef = psLoc->asDefs[puIn[uIn]];
            if (sDef.psSrcDef != nullptr && sDef.psSrcDef->psVariable == psVariable &&
                sDef.psSrcDef->uField == uField)
                apsWriters.push_back(sDef.psInst);
        }
        return apsWriters;
    }

    UNIFLEX_DIE *psHead = nullptr;
};

/* DWARF numbers of temporaries start at 40000. */
const uint32_t T = QLU_REGTYPE_TEMP;

TEST_F(DebugLocationTest, FieldsBecomePiecesOfOneExpression)
{
    DescribeEmptyProgram();
    const QLU_LOCATION sNone = Loc(QLU_LOC_NONE);
    struct CASE {
        std::vector<QLU_LOCATION> asLocations;
        const char *pszExpected;
    } asCases[] = {
        {{Loc(QLU_LOC_REGISTER, T, 3)}, "regx 40003"},
        {{Loc(QLU_LOC_REGISTER, T, 3), Loc(QLU_LOC_REGISTER, T, 4), Loc(QLU_LOC_REGISTER, T, 5),
          Loc(QLU_LOC_REGISTER, T, 6)},
         "regx 40003; piece 4; regx 40004; piece 4; regx 40005; piece 4; regx 40006; piece 4"},
        {{Loc(QLU_LOC_CONSTANT, 7)}, "constu 7; stack_value"},
        /* Fields without a location are one empty piece; none at all is no expression. */
        {{sNone, sNone, Loc(QLU_LOC_REGISTER, T, 9)}, "piece 8; regx 40009; piece 4"},
        {{sNone, sNone}, "null"},
        /* Registers without DWARF numbers and spilled words are unknown, not wrong. */
        {{Loc(QLU_LOC_REGISTER, QLU_REGTYPE_PREDICATE, 1)}, "null"},
        {{Loc(QLU_LOC_REGISTER, QLU_REGTYPE_MEMORY_WORD, 1), Loc(QLU_LOC_CONSTANT, 0)},
         "piece 4; constu 0; stack_value; piece 4"},
    };
    for (const CASE &sCase : asCases)
        EXPECT_EQ(Expression(sCase.asLocations), sCase.pszExpected);
}

/* A field follows the destinations that define it; a register overwritten by a destination that
 * does not define the field takes its location away from the end of that instruction. */
TEST_F(DebugLocationTest, FieldsMoveWithTheirDefinitionsAndLeaveOverwrittenRegisters)
{
    DescribeEmptyProgram();
    SRC_VARIABLE *psV = TrackedVariable("v", 1);
    SRC_VARIABLE *psW = TrackedVariable("w", 2);
    Do([&] { PrepareLayoutDebugLocations(psState); });
    SRC_DEF_SET sV = Set({Def(psV, 0)}), sW0 = Set({Def(psW, 0)}), sW1 = Set({Def(psW, 1)});
    SRC_DEF_SET sNothing = {};
    Do([&] {
        LayoutDestDefs(psState, 4, T, 5, &sV);
        LayoutDestDefs(psState, 4, T, 6, &sW0);
        LayoutDestDefs(psState, 8, T, 5, &sNothing); /* v's register overwritten */
        LayoutDestDefs(psState, 12, T, 7, &sV);
        LayoutDestDefs(psState, 12, T, 8, &sW1);
        FreeSrcDefSet(psState, &sV);
        FreeSrcDefSet(psState, &sW0);
        FreeSrcDefSet(psState, &sW1);
        FinishDebugLocations(psState, 16);
    });
    EXPECT_EQ(LocationAttribute(psV), "[4, 8) regx 40005\n[12, 16) regx 40007\n");
    EXPECT_EQ(LocationAttribute(psW), "[4, 12) regx 40006; piece 4; piece 4\n"
                                      "[12, 16) regx 40006; piece 4; regx 40008; piece 4\n");
    EXPECT_EQ(psV->asCurrentLocation, nullptr);
}

/* Ranges that meet with equal expressions are one entry, and one entry over the whole program
 * is an expression rather than a list. */
TEST_F(DebugLocationTest, EqualNeighbouringRangesJoinAndOneRangeIsAnExpression)
{
    DescribeEmptyProgram();
    SRC_VARIABLE *psV = TrackedVariable("v", 1);
    SRC_VARIABLE *psW = TrackedVariable("w", 1);
    SRC_VARIABLE *psConstant = nullptr;
    Do([&] {
        DEBUG_ENTRIES *psEntries = psState->psDwarfState->psEntries;
        psConstant = NewSrcVariable(
            psState, MakeVariableDIE(psEntries, "k", -1, GetTypeDIE(psEntries, DEBUG_TYPE_F32)), 1);
        psConstant->asEntryLocation[0] = Loc(QLU_LOC_CONSTANT, 42);
        PrepareLayoutDebugLocations(psState);
        const QLU_LOCATION sT5 = Loc(QLU_LOC_REGISTER, T, 5), sNone = Loc(QLU_LOC_NONE);
        UpdateCurrentLocation(psState, psV, 0, &sT5, 0);
        UpdateCurrentLocation(psState, psW, 0, &sT5, 4);
        UpdateCurrentLocation(psState, psW, 0, &sNone, 8);
        UpdateCurrentLocation(psState, psW, 0, &sT5, 8);
        FinishVariableLocations(psState, 20);
    });
    EXPECT_EQ(LocationAttribute(psV), "expr: regx 40005");
    EXPECT_EQ(LocationAttribute(psW), "[4, 20) regx 40005\n");
    EXPECT_EQ(LocationAttribute(psConstant), "expr: constu 42; stack_value");
}

/* At a block start a field is where every definition reaching the block puts it: two
 * definitions in different registers leave it nowhere, in the same register keep it there. */
TEST_F(DebugLocationTest, ABlockStartKeepsOnlyTheRegisterTheReachingDefinitionsAgreeOn)
{
    DescribeEmptyProgram();
    SRC_VARIABLE *psAgree = TrackedVariable("agree", 1);
    SRC_VARIABLE *psDiffer = TrackedVariable("differ", 1);
    Do([&] { PrepareLayoutDebugLocations(psState); });
    DEBUG_LOCATIONS *psLoc = psState->psDwarfState->psLocations;
    std::vector<RD_DEF> asDefs = {
        {RD_DEF_TYPE_INST_DEST, nullptr, 0, Def(psAgree, 0), T, 5},
        {RD_DEF_TYPE_INST_DEST, nullptr, 0, Def(psAgree, 0), T, 5},
        {RD_DEF_TYPE_INST_DEST, nullptr, 0, Def(psDiffer, 0), T, 6},
        {RD_DEF_TYPE_INST_DEST, nullptr, 0, Def(psDiffer, 0), T, 7},
    };
    CODEBLOCK *psBlock = psState->psMainFirstFragment->sCfg.psEntry;
    /* The four definitions all reach the block. */
    Do([&] {
        if (psLoc->asDefs != nullptr)
            PoolFreeUnsized(psState, &psLoc->asDefs);
        if (psLoc->auInSetStart != nullptr)
            PoolFreeUnsized(psState, &psLoc->auInSetStart);
        if (psLoc->auInSetDefs != nullptr)
            PoolFreeUnsized(psState, &psLoc->auInSetDefs);
        psLoc->uNumDefs = (uint32_t)asDefs.size();
        psLoc->asDefs =
            static_cast<RD_DEF *>(PoolAlloc(psState, psLoc->uNumDefs * (uint32_t)sizeof(RD_DEF)));
        std::memcpy(psLoc->asDefs, asDefs.data(), asDefs.size() * sizeof(RD_DEF));
        psLoc->uNumInSets = psState->uGlobalBlockCount;
        psLoc->auInSetStart = static_cast<uint32_t *>(
            PoolAlloc(psState, (psLoc->uNumInSets + 1) * (uint32_t)sizeof(uint32_t)));
        for (uint32_t uBlock = 0; uBlock <= psLoc->uNumInSets; uBlock++)
            psLoc->auInSetStart[uBlock] = uBlock > psBlock->uGlobalIdx ? 4 : 0;
        psLoc->auInSetDefs = static_cast<uint32_t *>(PoolAlloc(psState, 4 * sizeof(uint32_t)));
        for (uint32_t uDef = 0; uDef < 4; uDef++)
            psLoc->auInSetDefs[uDef] = uDef;
    });
    Do([&] { LayoutBlockStart(psState, psBlock, 0); });
    EXPECT_EQ(psAgree->asCurrentLocation[0].eKind, (uint32_t)QLU_LOC_REGISTER);
    EXPECT_EQ(psAgree->asCurrentLocation[0].u.sRegister.uNumber, 5u);
    EXPECT_EQ(psDiffer->asCurrentLocation[0].eKind, (uint32_t)QLU_LOC_NONE);
    /* The agreed field is held by its register: overwriting the register takes it away. */
    SRC_DEF_SET sNothing = {};
    Do([&] {
        LayoutDestDefs(psState, 8, T, 5, &sNothing);
        CloseCurrentFDE(psState, psState->psMainFirstFragment, 12);
    });
    EXPECT_EQ(psAgree->asCurrentLocation[0].eKind, (uint32_t)QLU_LOC_NONE);
}

/* A call passes on what reaches it and its callee leaves, for that call alone: after the second
 * of two calls of a function that leaves r2 alone, only the write of r2.x before that call
 * reaches; the callee's body starts with what reaches either call. */
TEST_F(DebugLocationTest, EachCallPassesOnWhatReachesItThroughItsCallee)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(1)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(3)});
    p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(2)});
    p.Add(UFOP_CALL, TD(0, ""), {Label(3)});
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "xy"), {TS(2, "xx")});
    p.Add(UFOP_RET);
    p.Label(3);
    p.Add(UFOP_MOV, TD(3, "x", UF_REGFORMAT_U32), {Imm(3)});
    p.Add(UFOP_RET);
    ASSERT_EQ(Describe(p), UF_OK) << f.alloc.printed;
    Do([&] {
        DescribeVariablesForDebugger(psState);
        BuildAllPredecessorLists(psState);
        PrepareLayoutDebugLocations(psState);
    });
    SRC_VARIABLE *psR2 = VariableNamed("r2");
    ASSERT_NE(psR2, nullptr);
    FUNC *psCallee = nullptr;
    for (FUNC *ps = psState->psFnListHead; ps != nullptr; ps = ps->psNextFunc)
        if (ps != psState->psMainFirstFragment && ps->psCallSiteHead != nullptr)
            psCallee = ps;
    ASSERT_NE(psCallee, nullptr) << Dump();
    /* The blocks after the calls, in program order, and the writes of r2.x. */
    CFG *psCfg = &psState->psMainFirstFragment->sCfg;
    std::vector<const CODEBLOCK *> apsAfterCalls;
    for (CODEBLOCK *psBlock = psCfg->psEntry; psBlock != nullptr && psBlock->uNumSuccs == 1;
         psBlock = psBlock->asSuccs[0].psDest)
        if (IsCall(psState, psBlock, nullptr))
            apsAfterCalls.push_back(psBlock->asSuccs[0].psDest);
    ASSERT_EQ(apsAfterCalls.size(), 2u) << Dump();
    const std::vector<const INST *> apsFirst = ReachingWriters(apsAfterCalls[0], psR2, 0);
    const std::vector<const INST *> apsSecond = ReachingWriters(apsAfterCalls[1], psR2, 0);
    ASSERT_EQ(apsFirst.size(), 1u) << Dump();
    ASSERT_EQ(apsSecond.size(), 1u) << Dump();
    EXPECT_NE(apsFirst[0], apsSecond[0]);
    EXPECT_EQ(apsSecond[0]->psBlock, apsAfterCalls[0]);
    EXPECT_EQ(ReachingWriters(psCallee->sCfg.psEntry, psR2, 0).size(), 2u) << Dump();
}

/* The last writes of r2.x on the two sides of an if reach the join, and only there; they name the
 * same register, so the join keeps the field in it, while the sides start without it. */
TEST_F(DebugLocationTest, DefinitionsOfBothSidesOfAnIfReachTheJoin)
{
    /* Then with the last write of the first side defining nothing: it still kills. */
    for (bool bPureKill : {false, true}) {
        SCOPED_TRACE(bPureKill ? "the last write defines nothing" : "every write defines r2.x");
        if (bPureKill) {
            TearDown();
            SetUp();
        }
        UfProgram p;
        p.Main();
        p.Add(UFOP_IFNZBIT, TD(0, ""), {Src(UFREG_TYPE_VSINPUT, 0, "x", UF_REGFORMAT_U32)});
        p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(1)});
        p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(3)}); /* kills the first */
        p.Add(UFOP_ELSE);
        p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(2)});
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 0, "x"), {TS(2, "x")});
        p.Add(UFOP_RET);
        ASSERT_EQ(Describe(p), UF_OK) << f.alloc.printed;
        Do([&] {
            DescribeVariablesForDebugger(psState);
            BuildAllPredecessorLists(psState);
        });
        SRC_VARIABLE *psR2 = VariableNamed("r2");
        ASSERT_NE(psR2, nullptr);
        CFG *psCfg = &psState->psMainFirstFragment->sCfg;
        CODEBLOCK *psJoin = nullptr;
        std::vector<CODEBLOCK *> apsSides;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
            if (psBlock->uNumPreds == 2)
                psJoin = psBlock;
            else if (psBlock->uNumPreds == 1 && psBlock->asPreds[0].psDest == psCfg->psEntry)
                apsSides.push_back(psBlock);
        }
        ASSERT_NE(psJoin, nullptr) << Dump();
        ASSERT_EQ(apsSides.size(), 2u) << Dump();
        /* The writes of r2.x in a block, in order. */
        auto Writes = [&](const CODEBLOCK *psBlock) {
            std::vector<std::pair<INST *, uint32_t>> asWrites;
            for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
                 psInst = GetNextInst(psInst))
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                    for (QLU_LIST_ENTRY *ps = psInst->apsDestDbgData[uDest].psHead; ps != nullptr;
                         ps = ps->psNext)
                        if (SetEntryDef(ps)->psVariable == psR2)
                            asWrites.push_back({psInst, uDest});
            return asWrites;
        };
        if (Writes(apsSides[0]).size() < 2)
            std::swap(apsSides[0], apsSides[1]);
        ASSERT_EQ(Writes(apsSides[0]).size(), 2u) << Dump();
        if (bPureKill) {
            /* The first side's last write keeps its register but no longer defines r2.x. */
            const std::pair<INST *, uint32_t> sLast = Writes(apsSides[0]).back();
            Do([&] { ClearDestSrcDefSet(psState, sLast.first, sLast.second); });
        }
        Do([&] { PrepareLayoutDebugLocations(psState); });
        DEBUG_LOCATIONS *psLoc = psState->psDwarfState->psLocations;
        /* The definitions of r2.x that reach each block, and the registers they write. */
        auto Reaching = [&](const CODEBLOCK *psBlock) {
            std::set<uint32_t> sRegisters;
            const uint32_t *puIn;
            const uint32_t uCount = GetBlockInSet(psLoc, psBlock->uGlobalIdx, &puIn);
            uint32_t uFound = 0;
            for (uint32_t uIn = 0; uIn < uCount; uIn++) {
                const RD_DEF &sDef = psLoc->asDefs[puIn[uIn]];
                if (sDef.psSrcDef != nullptr && sDef.psSrcDef->psVariable == psR2 &&
                    sDef.psSrcDef->uField == 0) {
                    uFound++;
                    sRegisters.insert(sDef.uRegNumber);
                }
            }
            return std::make_pair(uFound, sRegisters.size());
        };
        EXPECT_EQ(Reaching(psJoin), std::make_pair(bPureKill ? 1u : 2u, (size_t)1)) << Dump();
        for (CODEBLOCK *psSide : apsSides)
            EXPECT_EQ(Reaching(psSide).first, 0u) << Dump();
        Do([&] { LayoutBlockStart(psState, apsSides[0], 0); });
        EXPECT_EQ(psR2->asCurrentLocation[0].eKind, (uint32_t)QLU_LOC_NONE);
        Do([&] { LayoutBlockStart(psState, psJoin, 8); });
        /* Every definition that reaches the join puts r2.x in the same register; a path on
         * which none reaches does not count against it. */
        EXPECT_EQ(psR2->asCurrentLocation[0].eKind, (uint32_t)QLU_LOC_REGISTER);
        Do([&] { CloseLastFDE(psState, 12); });
    }
}

/* Placed instructions widen their scope's ranges, joining neighbours; the function's frame entry
 * covers it from its first block to where the next function or the program ends. */
TEST_F(DebugLocationTest, PlacedInstructionsGiveTheirScopeRangesAndTheFunctionItsFrame)
{
    DescribeEmptyProgram();
    Do([&] { PrepareLayoutDebugLocations(psState); });
    CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
    INST *psInst = GetFirstInst(psEntry);
    ASSERT_NE(psInst, nullptr);
    Do([&] {
        LayoutBlockStart(psState, psEntry, 0);
        for (uint32_t uAddress : {0u, 4u, 16u, 8u})
            LayoutInstDebugInfo(psState, psInst, uAddress, 4);
        CloseLastFDE(psState, 20);
    });
    DWARF_DIE *psScope = psState->psDwarfState->psLocations->psCurrentScope;
    ASSERT_NE(psScope, nullptr);
    const DWARF_ATTR *psRanges = DwarfFindAttribute(psScope, DW_AT_ranges);
    ASSERT_NE(psRanges, nullptr);
    std::string sRanges;
    for (const DWARF_LOC_ENTRY *ps =
             static_cast<const DWARF_LOC_LIST *>(psRanges->sValue.sSecOffset.pvTarget)->psEntries;
         ps != nullptr; ps = ps->psNext)
        sRanges += "[" + std::to_string(ps->uBegin) + ", " + std::to_string(ps->uEnd) + ") ";
    EXPECT_EQ(sRanges, "[0, 12) [16, 20) ");
    const DWARF_FDE *psFDE = psState->psDwarfState->psFrameGroup->psFDEs;
    ASSERT_NE(psFDE, nullptr);
    EXPECT_EQ(psFDE->uInitialLocation, 0u);
    EXPECT_EQ(psFDE->uAddressRange, 20u);
    EXPECT_EQ(psState->psDwarfState->psLocations->psCurrentFDE, nullptr);
}

/* The base of an indexed variable is a location record until the image is written; then it is
 * an expression, or nothing when the base has nowhere to be. */
TEST_F(DebugLocationTest, ABaseRecordBecomesAnExpressionOrGoes)
{
    DescribeEmptyProgram();
    std::vector<std::string> asResults;
    for (const QLU_LOCATION &sBase : {Loc(QLU_LOC_REGISTER, T, 3), Loc(QLU_LOC_NONE)})
        Do([&] {
            DWARF_PRODUCER *psProducer = psState->psDwarfState->psProducer;
            DWARF_DIE *psDIE = DwarfNewDIE(psProducer, DW_TAG_variable);
            uint8_t *puData = static_cast<uint8_t *>(DwarfAlloc(psProducer, sizeof(sBase)));
            std::memcpy(puData, &sBase, sizeof(sBase));
            DwarfAddAttribute(psDIE, DwarfNewAttribute(psProducer, DW_AT_ZUL_base, DW_FORM_block,
                                                       sizeof(sBase), puData));
            ResolveBaseAttribute(psState, psDIE);
            const DWARF_ATTR *psAttr = DwarfFindAttribute(psDIE, DW_AT_ZUL_base);
            asResults.push_back(psAttr == nullptr                  ? "none"
                                : psAttr->eForm == DW_FORM_exprloc ? Text(psAttr->sValue.psExpr)
                                                                   : "a block");
            DwarfFreeDIE(psProducer, psDIE);
        });
    EXPECT_EQ(asResults, (std::vector<std::string>{"regx 40003", "none"}));
}

} // namespace
