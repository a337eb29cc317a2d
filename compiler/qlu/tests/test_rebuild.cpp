/*
 * Whole-function execution predication judged by what it computes: each
 * fixture runs on one instance at a time before the conversion and on all
 * instances together after it (tests/execpred_eval.h), and every instance
 * must have taken the same path through the original blocks.
 *
 * Fixtures are tables of successors (cfg_fixture.h). Block i records its
 * visit in a path hash (acc = acc * 31 + i + 1) and a visit count; a block
 * with two successors takes the first while bit (i + visits) of the
 * instance's input is set and it has been visited fewer than four times, so
 * every loop whose exits are second successors ends.
 */
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cfg/cfgpasses.h"
#include "cfg_fixture.h"
#include "execpred/execpred.h"
#include "execpred/rebuild.h"
#include "execpred_eval.h"
#include "execpred_record.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "small_stack.h"

namespace {

constexpr uint32_t kInput = 1, kHash = 2, kShift = 3, kBit = 4, kMask = 5, kScratch = 9;
constexpr uint32_t kFirstCount = 10;
constexpr uint32_t kInstances = 8;
/* Registers the compiler makes start above the fixture's. */
constexpr uint32_t kFirstCompilerRegister = 1000;
/* Shared registers the jump tables may take. */
constexpr uint32_t kConstantLimit = 256;

struct ProgramCase {
    CfgShape sShape;
    /* Blocks holding an instruction whose result depends on other
     * instances: shared nodes then get selectors instead of copies. */
    std::vector<uint32_t> auCrossInstance = {};
    /* Every two-way decision is the same in all instances. */
    bool bStatic = false;
};

class RebuildTest : public CfgTest {
protected:
    EMC_REG_TABLE asEMCReg;
    FUNC *psFunc = nullptr;
    std::vector<CODEBLOCK *> apsBlocks;
    EXECPRED_FUNC sRecord = {};
    std::string sBefore;
    /* Switches on bit * uSwitchStride + uSwitchBase; dense ones are given
     * jump tables as the pipeline would, and the rounds of serial switches
     * are lowered after the conversion as the driver would. */
    bool bJumpTables = false;
    /* The whole program through the driver, as register-allocation
     * preparation runs it, instead of the conversion alone. */
    bool bWholeDriver = false;
    uint32_t uSwitchStride = 10, uSwitchBase = 0;
    /* When given, the case values instead (the switch value still runs
     * over bit * uSwitchStride + uSwitchBase). */
    std::vector<uint32_t> auSwitchValues;

    void SetUp() override
    {
        CfgTest::SetUp();
        InitEMCRegTable(asEMCReg);
        psState->uNumRegisters = kFirstCompilerRegister;
        psState->uNumPredicates = kFirstCompilerRegister;
    }

    void TearDown() override
    {
        Release();
        CfgTest::TearDown();
    }

    void Release()
    {
        Do([&] {
            FreeLoopList(psState, &sRecord.sLoops);
            if (psFunc != nullptr)
                FreeFunction(psState, psFunc);
        });
        psFunc = nullptr;
    }

    void Emit(CODEBLOCK *psBlock, uint32_t eOpcode, uint32_t uDest,
              std::vector<std::pair<uint32_t, uint32_t>> asSrcs, uint32_t eTest = TEST_TYPE_INVALID,
              uint32_t eDestType = QLU_REGTYPE_TEMP)
    {
        INST *psInst = NewInst(eOpcode);
        SetDest(psState, psInst, 0, eDestType, uDest);
        SetArgumentCount(psState, psInst, (uint32_t)asSrcs.size());
        for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
            SetSrc(psState, psInst, uSrc, asSrcs[uSrc].first, asSrcs[uSrc].second);
        if (eTest != TEST_TYPE_INVALID)
            SetInstTestType(psState, psInst, eTest);
        AppendInst(psState, psBlock, psInst);
    }

    static std::pair<uint32_t, uint32_t> T(uint32_t u) { return {QLU_REGTYPE_TEMP, u}; }
    static std::pair<uint32_t, uint32_t> I(uint32_t u) { return {QLU_REGTYPE_IMMEDIATE, u}; }

    void Build(const ProgramCase &sCase, const char *pszDesc)
    {
        Do([&] {
            psFunc = CfgTest::Build(sCase.sShape, &apsBlocks, pszDesc);
            psFunc->eProgram = PROGRAM_MAIN;
            for (uint32_t uBlock = 0; uBlock + 1 < apsBlocks.size(); uBlock++) {
                CODEBLOCK *psBlock = apsBlocks[uBlock];
                uint32_t uCount = kFirstCount + uBlock;
                Emit(psBlock, IUMAD32, kHash, {T(kHash), I(31), I(uBlock + 1)});
                Emit(psBlock, IUADD32, uCount, {T(uCount), I(1)});
                for (uint32_t uCross : sCase.auCrossInstance)
                    if (uCross == uBlock)
                        Emit(psBlock, ISELECT_FIRST_VALID, kScratch, {T(kHash)});
                if (psBlock->uNumSuccs > 2) {
                    /* the fixture switches on 0, 10, 20 ... (by default): two
                     * input bits pick one */
                    BLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
                    for (uint32_t uCase = 0; uCase < psSwitch->uNumCases; uCase++)
                        psSwitch->auCaseValues[uCase] = auSwitchValues.empty()
                                                            ? uCase * uSwitchStride + uSwitchBase
                                                            : auSwitchValues.at(uCase);
                    psBlock->bStatic = sCase.bStatic ? 1 : 0;
                    Emit(psBlock, IUADD32, kShift, {T(uCount), I(uBlock)});
                    Emit(psBlock, ISHR, kBit, {T(kInput), T(kShift)});
                    Emit(psBlock, IAND, kBit, {T(kBit), I(3)});
                    Emit(psBlock, IUMAD32, psSwitch->sSwitchArg.uNumber,
                         {T(kBit), I(uSwitchStride), I(uSwitchBase)});
                }
                if (psBlock->uNumSuccs != 2)
                    continue;
                psBlock->bStatic = sCase.bStatic ? 1 : 0;
                Emit(psBlock, IUADD32, kShift, {T(uCount), I(uBlock)});
                Emit(psBlock, ISHR, kBit, {T(kInput), T(kShift)});
                Emit(psBlock, IAND, kBit, {T(kBit), I(1)});
                Emit(psBlock, IUCOMPMASK32, kMask, {T(uCount), I(4)}, TEST_TYPE_LE);
                Emit(psBlock, IAND, kBit, {T(kBit), T(kMask)});
                Emit(psBlock, IUCOMP32, psBlock->u.sCond.sPredSrc.uNumber, {T(kBit), I(0)},
                     TEST_TYPE_NEQ, QLU_REGTYPE_PREDICATE);
            }
        });
    }

    void Seed(InstEvaluator &sInstance, uint32_t uInput) const
    {
        sInstance.SetTemp(kInput, uInput);
        sInstance.SetTemp(kHash, 0);
        for (uint32_t uBlock = 0; uBlock < apsBlocks.size(); uBlock++)
            sInstance.SetTemp(kFirstCount + uBlock, 0);
    }

    /* The literals the conversion put in shared registers, which the driver loads (case values a
     * compare cannot take as immediates). */
    void SeedLiteralConstants(InstEvaluator &sInstance) const
    {
        for (const IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
             psConst != nullptr; psConst = psConst->psNext) {
            if (psConst->eFormat != INREGISTER_CONST_FORMAT_STATIC)
                continue;
            ARG sArg;
            InitArgFromConst(psState, psConst, &sArg);
            sInstance.Set(sArg.uType, sArg.uNumber, psConst->uNum);
        }
    }

    /* Finds the loops and converts the function as the driver does. */
    UF_ERR Convert()
    {
        f.alloc.printed.clear();
        return f.Run([&] {
            if (bWholeDriver) {
                psState->psMainFirstFragment = psFunc;
                MarkJumpTables();
                ApplyExecutionPredication(psState);
                return;
            }
            MakeExecPredRecord(psState, psFunc, &sRecord);
            MarkJumpTables();
            ConvertFunctionsToExecPred(psState, asEMCReg, &sRecord, 1);
            RemoveAllNoEmitCndInsts(psState);
            ForEachInstWithOpcode(
                psState, ICNDSETLSWITCH,
                [](COMPILER_STATE *psState, INST *psSetl, void *pvEMCReg) {
                    LowerCndSetlSwitch(psState, static_cast<ARG *>(pvEMCReg), psSetl);
                },
                asEMCReg);
        });
    }

    void MarkJumpTables()
    {
        if (!bJumpTables)
            return;
        /* the state outlives one fixture: each gets the same room */
        psState->sConstCalcProg.uInRegisterConstantLimit =
            psState->sConstCalcProg.uConstSharedRegCount + kConstantLimit;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++) {
            MarkJumpTableSwitch(psState, psFunc->sCfg.apsAllBlocks[uIdx], nullptr);
            ReserveSwitchJumpTable(psState, psFunc->sCfg.apsAllBlocks[uIdx], nullptr);
        }
    }

    /* Control instructions that start a program's counter. */
    uint32_t CountCounterStarts() const
    {
        uint32_t uCount = 0;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
                 ps = GetNextInst(ps))
                uCount += g_psInstDesc[ps->eOpcode].eType == QLU_INST_TYPE_CND &&
                                  ps->u.psCnd->abFlags[CND_FLAG_EMC_INIT] != 0
                              ? 1
                              : 0;
        return uCount;
    }

    uint32_t CountOpcode(uint32_t eOpcode) const
    {
        uint32_t uCount = 0;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
                 ps = GetNextInst(ps))
                uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }

    /* The function block by block: "index: opcodes > successors". */
    std::string Dump() const
    {
        std::ostringstream sOut;
        const CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
            sOut << uIdx << (psBlock == psCfg->psEntry ? " (entry)" : "")
                 << (psBlock == psCfg->psExit ? " (exit)" : "") << ":";
            for (const INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
                sOut << " " << ps->eOpcode;
            sOut << " >";
            for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
                sOut << " " << psBlock->asSuccs[uSucc].psDest->uIdx;
            if (psBlock->eType == CBTYPE_COND &&
                psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_EXECPRED)
                sOut << " (on the mask)";
            sOut << "\n";
        }
        return sOut.str();
    }

    /* Runs the case before and after conversion on each input set (one
     * input per instance) and compares every instance's path and counts. */
    void ExpectSameResults(const ProgramCase &sCase,
                           const std::vector<std::vector<uint32_t>> &aauInputs,
                           const char *pszDesc = "MAIN FUNCTION")
    {
        SCOPED_TRACE(sCase.sShape.pszName);
        Build(sCase, pszDesc);
        sBefore = Dump();
        std::vector<std::vector<InstEvaluator>> aasBefore;
        for (const std::vector<uint32_t> &auInputs : aauInputs) {
            aasBefore.emplace_back();
            for (uint32_t uInput : auInputs) {
                aasBefore.back().emplace_back(psState);
                Seed(aasBefore.back().back(), uInput);
                aasBefore.back().back().Run(psFunc);
            }
        }
        UF_ERR eResult = Convert();
        ASSERT_EQ(eResult, UF_OK) << f.alloc.printed << "\nbefore:\n" << sBefore;
        ExpectBackIndexed(&psFunc->sCfg);
        for (size_t uSet = 0; uSet < aauInputs.size(); uSet++) {
            ExecPredEvaluator sAfter(psState, (uint32_t)aauInputs[uSet].size());
            sAfter.SeedJumpTables(psFunc);
            for (uint32_t u = 0; u < aauInputs[uSet].size(); u++) {
                Seed(sAfter.Instance(u), aauInputs[uSet][u]);
                SeedLiteralConstants(sAfter.Instance(u));
            }
            try {
                sAfter.Run(psFunc);
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what() << "\nbefore:\n" << sBefore << "after:\n" << Dump();
                break;
            }
            bool bSame = true;
            for (uint32_t u = 0; u < aauInputs[uSet].size() && bSame; u++) {
                InstEvaluator &sOld = aasBefore[uSet][u], &sNew = sAfter.Instance(u);
                bSame = sOld.Temp(kHash) == sNew.Temp(kHash) && sAfter.Counter(u) == 0;
                std::string sVisits = "visits per block before/after:";
                for (uint32_t uBlock = 0; uBlock < apsBlocks.size(); uBlock++) {
                    uint32_t uOld = sOld.Temp(kFirstCount + uBlock);
                    uint32_t uNew = sNew.Temp(kFirstCount + uBlock);
                    bSame = bSame && uOld == uNew;
                    sVisits += " " + std::to_string(uOld) + "/" + std::to_string(uNew);
                }
                EXPECT_TRUE(bSame)
                    << "instance " << u << " of input set " << uSet << " (input "
                    << aauInputs[uSet][u] << ", counter " << sAfter.Counter(u) << ")\n"
                    << sVisits << "\nbefore:\n"
                    << sBefore << "after:\n"
                    << Dump();
            }
            if (!bSame)
                break;
        }
        Release();
    }

    /* Input sets: random inputs per instance, and all instances alike. */
    static std::vector<std::vector<uint32_t>> Inputs(uint32_t uSeed)
    {
        std::mt19937 sRandom(uSeed);
        std::vector<std::vector<uint32_t>> aauSets;
        for (uint32_t uSet = 0; uSet < 6; uSet++) {
            std::vector<uint32_t> auSet;
            for (uint32_t u = 0; u < kInstances; u++)
                auSet.push_back(uSet == 5 ? 0x5A5A5A5Au : (uint32_t)sRandom());
            aauSets.push_back(auSet);
        }
        return aauSets;
    }
};

/* Structured control flow: every exit from a loop is a second successor. */
const std::vector<ProgramCase> &StructuredCases()
{
    static const std::vector<ProgramCase> asCases = {
        {{"if_else", {{1, 2}, {3}, {3}, {}}}},
        {{"if_only", {{1, 2}, {2}, {}}}},
        {{"else_only", {{2, 1}, {2}, {}}}},
        {{"nested_ifs", {{1, 4}, {2, 3}, {3}, {4}, {}}}},
        {{"nested_if_else", {{1, 4}, {2, 3}, {5}, {5}, {5}, {6}, {}}}},
        /* block 2 runs when either test passes: copied, or behind a selector */
        {{"or_condition", {{2, 1}, {2, 3}, {3}, {}}}},
        {{"or_condition_shared", {{2, 1}, {2, 3}, {3}, {}}}, {2}},
        {{"early_return", {{1, 3}, {2, 4}, {3}, {4}, {}}}},
        {{"early_return_shared_tail", {{1, 2}, {3}, {3, 4}, {5, 4}, {5}, {}}}},
        {{"do_while", {{1}, {2}, {1, 3}, {}}}},
        {{"while", {{1}, {2, 3}, {1}, {}}}},
        {{"continue", {{1}, {2, 4}, {3, 1}, {1}, {}}}},
        {{"break_and_continue", {{1}, {2, 5}, {3, 5}, {4, 1}, {1}, {6}, {}}}},
        {{"if_in_loop", {{1}, {2, 5}, {3, 4}, {4}, {1}, {6}, {}}}},
        {{"nested_loops", {{1}, {2}, {2, 3}, {1, 4}, {}}}},
        {{"two_exits", {{1}, {2, 3}, {1, 4}, {5}, {5}, {6}, {}}}},
        {{"break_two_levels", {{1}, {2}, {3, 5}, {2, 4}, {1, 5}, {6}, {}}}},
        {{"return_from_loop", {{1}, {2, 4}, {1, 3}, {4}, {}}}},
        {{"return_from_inner", {{1}, {2}, {3}, {4, 7}, {2, 5}, {1, 6}, {7}, {}}}},
        {{"shared_loop", {{2, 1}, {2, 4}, {3}, {2, 4}, {5}, {}}}},
        /* block 3 is shared by the tests at 1 and 2; 2's region joins at
         * 4, before 0's join: one emission after 0 would run 3 after 4 */
        /* 2 and 3 are each shared by the tests at 1 and 4, both below 0:
         * two selector tests follow 0 */
        {{"two_shared_one_dominator", {{1, 4}, {2, 3}, {5}, {5}, {2, 3}, {6}, {}}}, {0}},
        /* switches on values 0, 10, 20 ... to their successors, the last
         * successor the default: chains of tests */
        {{"switch", {{1, 2, 3}, {4}, {4}, {4}, {}}}},
        {{"switch_values_sharing_a_body", {{1, 1, 2}, {2}, {}}}},
        {{"switch_empty_default", {{1, 2, 3}, {3}, {3}, {}}}},
        {{"switch_in_loop_with_break", {{1}, {2, 5}, {3, 4, 1}, {1}, {5}, {6}, {}}}},
        /* loops whose header is a switch: cases that continue, break or
         * test again (every way round passes a test that ends the loop) */
        {{"switch_loop_header", {{1}, {2, 3, 4}, {1, 5}, {5}, {1, 5}, {6}, {}}}},
        {{"switch_loop_header_nested_tests", {{1}, {2, 3, 4}, {1, 4}, {5}, {1, 5}, {6}, {}}}},
        {{"switch_body_shared_with_if", {{1, 2}, {2, 3, 4}, {4}, {4}, {}}}, {0}},
        {{"shared_across_joins", {{1, 2}, {3, 5}, {3, 4}, {4}, {5}, {6}, {}}}, {0}},
    };
    return asCases;
}

TEST_F(RebuildTest, StructuredProgramsComputeWhatTheyDidBefore)
{
    for (const ProgramCase &sCase : StructuredCases()) {
        ExpectSameResults(sCase, Inputs(17));
        if (HasFailure())
            break;
    }
}

/* The switch fixtures of StructuredCases, and a case falling into the next. */
std::vector<ProgramCase> SwitchCases()
{
    std::vector<ProgramCase> asCases;
    for (const ProgramCase &sCase : StructuredCases())
        if (std::string(sCase.sShape.pszName).find("switch") != std::string::npos)
            asCases.push_back(sCase);
    asCases.push_back({{"switch_fall_through", {{1, 2, 3}, {2}, {3}, {}}}});
    asCases.push_back(
        {{"switch_in_loop_with_continue", {{1}, {2, 5}, {3, 1, 4}, {4}, {1}, {6}, {}}}});
    /* the switch runs when either test passes: it is copied */
    asCases.push_back({{"switch_under_or_condition", {{2, 1}, {2, 5}, {3, 4, 5}, {5}, {5}, {}}}});
    /* a loop holding a switch runs when either test passes: the loop body
     * is copied, and the copy's switch needs a table of its own */
    asCases.push_back({{"switch_loop_under_or_condition",
                        {{2, 1}, {2, 8}, {3}, {4}, {5, 6, 7}, {7}, {7}, {3, 8}, {}}}});
    return asCases;
}

TEST_F(RebuildTest, SwitchesWithJumpTablesComputeWhatTheyDidBefore)
{
    /* dense values take serial switches through jump tables (from 0, from
     * 7, consecutive); sparse ones stay chains */
    struct Layout {
        uint32_t uStride, uBase;
        bool bTable;
    } asLayouts[] = {{10, 0, true}, {10, 7, true}, {1, 3, true}, {1000, 0, false}};
    bJumpTables = true;
    for (const Layout &sLayout : asLayouts) {
        uSwitchStride = sLayout.uStride;
        uSwitchBase = sLayout.uBase;
        SCOPED_TRACE("stride " + std::to_string(uSwitchStride) + ", base " +
                     std::to_string(uSwitchBase));
        for (const ProgramCase &sCase : SwitchCases()) {
            ExpectSameResults(sCase, Inputs(41));
            /* the dense layouts really take the table form */
            Build(sCase, "MAIN FUNCTION");
            ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
            EXPECT_EQ(CountOpcode(IIDXLOAD) > 0, sLayout.bTable) << Dump();
            Release();
            ProgramCase sStatic = sCase;
            sStatic.bStatic = true;
            std::vector<std::vector<uint32_t>> aauUniform;
            for (uint32_t uInput : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au, 0x12345678u})
                aauUniform.push_back(std::vector<uint32_t>(kInstances, uInput));
            ExpectSameResults(sStatic, aauUniform);
            /* a static serial switch runs once, as a plain switch */
            Build(sStatic, "MAIN FUNCTION");
            ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
            EXPECT_EQ(CountOpcode(ICNDLPCSWITCH) + CountOpcode(ICNDSTSWITCH), 0u) << Dump();
            Release();
            if (HasFailure())
                return;
        }
    }
}

TEST_F(RebuildTest, JumpTablesHoldAnEntryPerValueAndOneForTheDefault)
{
    /* the lookup rebases the value to the smallest case and sends values
     * above the range to the last entry */
    struct Case {
        std::vector<uint32_t> auValues;
        uint32_t uBase;
        uint32_t uRange;
        bool bRebased;
    } asCases[] = {
        {{0, 1, 2, 3}, 0, 3, false},
        {{10, 12, 13}, 10, 3, true},
    };
    bJumpTables = true;
    uSwitchStride = 1;
    for (const Case &sCase : asCases) {
        auSwitchValues = sCase.auValues;
        uSwitchBase = sCase.uBase;
        std::vector<std::vector<uint32_t>> aauSuccs(sCase.auValues.size() + 1,
                                                    {(uint32_t)sCase.auValues.size() + 1});
        aauSuccs[0].clear();
        for (uint32_t uSucc = 1; uSucc <= sCase.auValues.size() + 1; uSucc++)
            aauSuccs[0].push_back(uSucc);
        aauSuccs.push_back({});
        ProgramCase sProgram = {{"dense_switch", aauSuccs}};
        ExpectSameResults(sProgram, Inputs(3));

        Build(sProgram, "MAIN FUNCTION");
        ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
        /* The integer unit reads a constant from a built-in constant or a loaded register. */
        auto ValueOf = [&](const INST *psInst, uint32_t uSrc) {
            const ARG &sSrc = psInst->asArg[uSrc];
            if (sSrc.uType == QLU_REGTYPE_IMMEDIATE)
                return sSrc.uNumber;
            if (sSrc.uType == QLU_REGTYPE_SPECIAL_CONSTANT)
                return GetHardwareConstantValue(psState, sSrc.uNumber);
            for (const INST *ps = GetFirstInst(psInst->psBlock); ps != psInst; ps = GetNextInst(ps))
                if (ps->eOpcode == ILOADIMM && ps->asDest[0].uType == sSrc.uType &&
                    ps->asDest[0].uNumber == sSrc.uNumber)
                    return ps->asArg[0].uNumber;
            return QLU_UNDEF;
        };
        const INST *psRangeTest = nullptr, *psRebase = nullptr, *psLoad = nullptr;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
                 ps = GetNextInst(ps)) {
                if (ps->eOpcode == IUCOMP32 && GetInstTestType(psState, ps) == TEST_TYPE_GT)
                    psRangeTest = ps;
                if (ps->eOpcode == IUADD32 && ValueOf(ps, 0) != QLU_UNDEF)
                    psRebase = ps;
                if (ps->eOpcode == IIDXLOAD)
                    psLoad = ps;
            }
        ASSERT_NE(psRangeTest, nullptr) << Dump();
        ASSERT_NE(psLoad, nullptr) << Dump();
        EXPECT_EQ(ValueOf(psRangeTest, 1), sCase.uRange) << Dump();
        ASSERT_EQ(psRebase != nullptr, sCase.bRebased) << Dump();
        if (psRebase != nullptr) {
            /* value + (-base), wrapped */
            EXPECT_EQ(ValueOf(psRebase, 0), 0u - sCase.uBase);
            EXPECT_FALSE(GetSourceModifier(psState, psRebase, 0)->bNegate);
        }
        /* range + 2 entries, reserved in the literal buffer, now jump targets */
        ASSERT_EQ(psLoad->asArg[0].uType, QLU_REGTYPE_REGARRAY);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psLoad->asArg[0].uNumber];
        EXPECT_EQ(psArray->uNumRegs, sCase.uRange + 2);
        uint32_t uEntries = 0;
        for (const IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
             psConst != nullptr; psConst = psConst->psNext) {
            const FIXED_REG *psFixed = psConst->psResult->psOutFixedReg;
            if (psFixed->uRegArrayIdx != psLoad->asArg[0].uNumber)
                continue;
            EXPECT_EQ(psConst->eFormat, INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY);
            EXPECT_EQ(psConst->uSrcBuffer, QLU_CONSTBUFFERID_LITERALS);
            EXPECT_EQ(psFixed->uRegArrayOffset, uEntries);
            uEntries++;
        }
        EXPECT_EQ(uEntries, sCase.uRange + 2);
        Release();
    }
}

TEST_F(RebuildTest, ReservingAJumpTableNeedsRoomForEveryEntry)
{
    /* cases 1 and 2 take 3 entries; without room for them the switch loses
     * its mark and becomes a chain */
    for (uint32_t uRoom : {3u, 2u}) {
        Do([&] {
            psFunc = CfgTest::Build({"switch", {{1, 2, 3}, {3}, {3}, {}}}, &apsBlocks);
            CODEBLOCK *psSwitch = apsBlocks[0];
            psSwitch->u.sSwitch.auCaseValues[0] = 1;
            psSwitch->u.sSwitch.auCaseValues[1] = 2;
            CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
            psProg->uInRegisterConstantLimit = psProg->uConstSharedRegCount + uRoom;
            MarkJumpTableSwitch(psState, psSwitch, nullptr);
            ASSERT_TRUE(psSwitch->u.sSwitch.bExecPred);
            ReserveSwitchJumpTable(psState, psSwitch, nullptr);
            const BLOCK_SWITCH *psRecord = &psSwitch->u.sSwitch;
            EXPECT_EQ(psRecord->bExecPred != 0, uRoom == 3) << uRoom;
            EXPECT_EQ(psRecord->uNumSuccAddrConstRegs, uRoom == 3 ? 3u : 0u);
            EXPECT_EQ(psRecord->sSH.uSwitchConstArrayIdx != QLU_UNDEF, uRoom == 3);
            for (uint32_t uEntry = 0; uEntry < psRecord->uNumSuccAddrConstRegs; uEntry++)
                EXPECT_EQ(psRecord->sSH.apsSuccAddrConstReg[uEntry]->eFormat,
                          INREGISTER_CONST_FORMAT_PADDING);
        });
        Release();
    }
}

TEST_F(RebuildTest, CopiedSerialSwitchTakesATableOfItsOwnOrBecomesAChain)
{
    /* the serial form as the rebuild leaves it: switch 1 sends 3 and 7 to
     * body 2, 5 to body 3 and the rest to body 4; the bodies end in the LPC
     * block 5, which goes round to 1 or on to 6. The copy needs 7 - 3 + 2
     * table entries of its own. */
    const CfgShape sShape = {"serial_switch", {{1}, {2, 3, 2, 4}, {5}, {5}, {5}, {1, 6}, {7}, {}}};
    constexpr uint32_t kBody = 70;
    for (uint32_t uRoom : {6u, 5u}) {
        SCOPED_TRACE("room for " + std::to_string(uRoom));
        CODEBLOCK *psSwitch = nullptr;
        uint32_t uOldTable = 0;
        Do([&] {
            psFunc = CfgTest::Build(sShape, &apsBlocks);
            psFunc->eProgram = PROGRAM_MAIN;
            psSwitch = apsBlocks[1];
            CODEBLOCK *psLpc = apsBlocks[5];
            const uint32_t auValues[] = {3, 5, 7};
            for (uint32_t uCase = 0; uCase < 3; uCase++)
                psSwitch->u.sSwitch.auCaseValues[uCase] = auValues[uCase];
            INST *psSetl =
                AppendCndInst(psState, asEMCReg, psSwitch, ICNDSETLSWITCH, nullptr, 0, 0, 0);
            /* the original's table, which the copy's instruction still names */
            uOldTable = AddVecArrayReg(psState, ARRAY_TYPE_CONST_RANGE, -1, 0, 6);
            SetArgumentCount(psState, psSetl, CNDSETLSWITCH_SRC_COUNT);
            ARG sOld = JumpTableElement(psState, uOldTable, 0);
            SetSrcFromArg(psState, psSetl, CNDSETLSWITCH_SRC_TABLE, &sOld);
            AppendCndInst(psState, asEMCReg, psLpc, ICNDLPCSWITCH, nullptr, 0, 0, 0);
            SetBlockExecPredCond(psState, psLpc, psSwitch, apsBlocks[6], false);
            for (uint32_t uBody : {2u, 3u, 4u})
                Emit(apsBlocks[uBody], IMOV, kBody, {I(uBody)});
            /* during predication shared registers have their numbers */
            psState->uFlags |= QLU_FLAGS_ASSIGNED_SHARED_REGNUMS;
            CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
            psProg->uInRegisterConstantLimit = psProg->uConstSharedRegCount + uRoom;
            FinaliseSerialSwitch(psState, asEMCReg, psSwitch);
        });
        ASSERT_FALSE(HasFailure()) << f.alloc.printed;
        if (uRoom == 6) {
            const BLOCK_SWITCH *psRecord = &psSwitch->u.sSwitch;
            ASSERT_EQ(psSwitch->eType, CBTYPE_SWITCH);
            EXPECT_TRUE(psRecord->bExecPred);
            ASSERT_NE(psRecord->sSH.uSwitchConstArrayIdx, QLU_UNDEF);
            EXPECT_NE(psRecord->sSH.uSwitchConstArrayIdx, uOldTable);
            EXPECT_EQ(psRecord->uNumSuccAddrConstRegs, 6u);
            EXPECT_EQ(psRecord->sSH.apsSuccAddrConstReg[0]->uSrcBuffer, UF_CONSTBUFFERID_QLU_UNDEF);
            const INST *psSetl = GetFirstInst(psSwitch);
            EXPECT_EQ(psSetl->asArg[CNDSETLSWITCH_SRC_TABLE].uNumber,
                      psRecord->sSH.uSwitchConstArrayIdx);
            Release();
            continue;
        }
        EXPECT_EQ(CountOpcode(ICNDSETLSWITCH) + CountOpcode(ICNDLPCSWITCH), 0u) << Dump();
        const uint32_t auInputs[] = {3, 5, 7, 0, 4, 9, 3, 5};
        const uint32_t auExpected[] = {2, 3, 2, 4, 4, 4, 2, 3};
        ExecPredEvaluator sEval(psState, kInstances);
        for (uint32_t u = 0; u < kInstances; u++)
            sEval.Instance(u).SetTemp(50, auInputs[u]);
        ASSERT_NO_THROW(sEval.Run(psFunc)) << Dump();
        for (uint32_t u = 0; u < kInstances; u++) {
            EXPECT_EQ(sEval.Instance(u).Temp(kBody), auExpected[u])
                << "value " << auInputs[u] << "\n"
                << Dump();
            EXPECT_EQ(sEval.Counter(u), 0u);
        }
        Release();
    }
}

TEST_F(RebuildTest, WholeDriverProgramsComputeWhatTheyDidBefore)
{
    bWholeDriver = true;
    bJumpTables = true;
    for (const ProgramCase &sCase : StructuredCases()) {
        ExpectSameResults(sCase, Inputs(23));
        if (HasFailure())
            return;
    }
    for (const ProgramCase &sCase : SwitchCases()) {
        ProgramCase sStatic = sCase;
        sStatic.bStatic = true;
        std::vector<std::vector<uint32_t>> aauUniform;
        for (uint32_t uInput : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au, 0x12345678u})
            aauUniform.push_back(std::vector<uint32_t>(kInstances, uInput));
        ExpectSameResults(sStatic, aauUniform);
        if (HasFailure())
            return;
    }
}

/* Ifs nested uDepth deep, each level with work after its inner if: block
 * i tests into i + 1 or skips to its join, which runs and falls to the
 * join of the level above. */
ProgramCase DeepNest(uint32_t uDepth)
{
    ProgramCase sCase{{"deep_nest", {}}};
    auto Join = [&](uint32_t uLevel) { return uDepth + 1 + (uDepth - 1 - uLevel); };
    for (uint32_t u = 0; u < uDepth; u++)
        sCase.sShape.aauSuccs.push_back({u + 1, Join(u)});
    sCase.sShape.aauSuccs.push_back({Join(uDepth - 1)}); /* the innermost body */
    for (uint32_t u = uDepth; u-- > 0;)
        sCase.sShape.aauSuccs.push_back({u > 0 ? Join(u - 1) : 2 * uDepth + 1});
    sCase.sShape.aauSuccs.push_back({});
    return sCase;
}

/* uDepth nested ifs around a loop whose body holds uInner more: the
 * counter passes its range inside the loop or at it, by the depth. */
ProgramCase DeepNestAroundLoop(uint32_t uDepth, uint32_t uInner)
{
    ProgramCase sCase{{"deep_nest_around_loop", {}}};
    uint32_t uHeader = uDepth, uFirstInner = uDepth + 1, uBody = uFirstInner + uInner;
    uint32_t uFirstInnerJoin = uBody + 1, uLatch = uFirstInnerJoin + uInner;
    uint32_t uFirstJoin = uLatch + 1, uExit = uFirstJoin + uDepth;
    auto Join = [&](uint32_t uLevel) { return uFirstJoin + (uDepth - 1 - uLevel); };
    auto InnerJoin = [&](uint32_t uLevel) { return uFirstInnerJoin + (uInner - 1 - uLevel); };
    for (uint32_t u = 0; u < uDepth; u++)
        sCase.sShape.aauSuccs.push_back({u + 1, Join(u)});
    sCase.sShape.aauSuccs.push_back({uFirstInner}); /* the loop header */
    for (uint32_t u = 0; u < uInner; u++)
        sCase.sShape.aauSuccs.push_back(
            {u + 1 < uInner ? uFirstInner + u + 1 : uBody, InnerJoin(u)});
    sCase.sShape.aauSuccs.push_back({InnerJoin(uInner - 1)}); /* the body */
    for (uint32_t u = uInner; u-- > 0;)
        sCase.sShape.aauSuccs.push_back({u > 0 ? InnerJoin(u - 1) : uLatch});
    sCase.sShape.aauSuccs.push_back({uHeader, Join(uDepth - 1)}); /* the latch */
    for (uint32_t u = uDepth; u-- > 0;)
        sCase.sShape.aauSuccs.push_back({u > 0 ? Join(u - 1) : uExit});
    sCase.sShape.aauSuccs.push_back({});
    return sCase;
}

int32_t CompareCfgPointers(void *, const void *pvA, const void *pvB)
{
    uintptr_t uA = (uintptr_t) * (const CFG *const *)pvA,
              uB = (uintptr_t) * (const CFG *const *)pvB;
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

/* The rebuild descends the region graph without taking the caller's stack
 * per level: ifs nested far deeper than a small stack would hold one call
 * per region and node for each become one if region each. */
TEST_F(RebuildTest, IfsNestedFarDeeperThanTheStackAreRebuilt)
{
    const uint32_t uDepth = 5000;
    psState->uNumRegisters = psState->uNumPredicates = kFirstCompilerRegister + 4 * uDepth;
    Build(DeepNest(uDepth), "MAIN FUNCTION");
    UF_ERR eResult = UF_ERR_INTERNAL;
    RunOnSmallStack(256 * 1024, [&] {
        eResult = f.Run([&] {
            RBTREE *psSizeMap =
                RBTree_Create(psState, sizeof(CFG_SIZE_ENTRY), CompareCfgPointers, nullptr);
            RebuildCFGFromCDG(psState, asEMCReg, &psFunc->sCfg, EXECPRED_DUP_MODE_FUNCTION,
                              psSizeMap);
            RBTree_Destroy(psState, psSizeMap);
        });
    });
    ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
    EXPECT_EQ(CountOpcode(ICNDST), uDepth);
    EXPECT_EQ(CountOpcode(ICNDEND), uDepth);
    ExpectBackIndexed(&psFunc->sCfg);
}

/* The whole conversion of such a nest, with the staticness and level walks
 * over its regions, takes no stack per level either; a nest whose decisions
 * all instances share keeps no counter moves. */
TEST_F(RebuildTest, ConversionOfIfsNestedFarDeeperThanTheStackWalksEveryLevel)
{
    const uint32_t uDepth = 5000;
    for (bool bStatic : {false, true}) {
        SCOPED_TRACE(bStatic ? "static" : "varying");
        psState->uNumRegisters = psState->uNumPredicates = kFirstCompilerRegister + 4 * uDepth;
        ProgramCase sCase = DeepNest(uDepth);
        sCase.bStatic = bStatic;
        Build(sCase, "MAIN FUNCTION");
        UF_ERR eResult = UF_ERR_INTERNAL;
        RunOnSmallStack(256 * 1024, [&] { eResult = Convert(); });
        ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
        uint32_t uEmitted = 0;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++) {
            INST *psFirst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]);
            uEmitted += psFirst != nullptr && psFirst->eOpcode == ICNDST &&
                                !GetBit(psFirst->auFlag, INST_NOEMIT)
                            ? 1
                            : 0;
        }
        EXPECT_EQ(uEmitted, bStatic ? 0 : uDepth);
        Release();
    }
}

TEST_F(RebuildTest, WholeDriverWrapsLoopsPastTheCounterRange)
{
    bWholeDriver = true;
    psState->uNumRegisters = psState->uNumPredicates = 3 * kFirstCompilerRegister + 10000;
    std::vector<std::vector<uint32_t>> aauInputs = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu, 0xFFFF0FFFu, 0, 0xFFFFFFFFu, 5}};
    for (uint32_t uDepth : {2030u, 2034u, 2036u, 2040u}) {
        SCOPED_TRACE("depth " + std::to_string(uDepth));
        ExpectSameResults(DeepNestAroundLoop(uDepth, 24), aauInputs);
        Build(DeepNestAroundLoop(uDepth, 24), "MAIN FUNCTION");
        ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
        EXPECT_GT(CountOpcode(IRESETEMC), 0u);
        EXPECT_EQ(CountOpcode(IRESETEMC), CountOpcode(IRESTOREEMC));
        Release();
        if (HasFailure())
            return;
    }
}

TEST_F(RebuildTest, WholeDriverWrapsNestsPastTheCounterRange)
{
    bWholeDriver = true;
    /* the fixture's visit counts take a register per block */
    psState->uNumRegisters = psState->uNumPredicates = 3 * kFirstCompilerRegister + 10000;
    /* every instance takes the first successor while its input bit is set
     * (bits repeat every 32 levels), so some go deep and some stop early */
    std::vector<std::vector<uint32_t>> aauInputs = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu, 0xFFFF0FFFu, 0, 0xFFFFFFFFu, 5}};
    ExpectSameResults(DeepNest(2100), aauInputs);
    Build(DeepNest(2100), "MAIN FUNCTION");
    ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
    EXPECT_GT(CountOpcode(IRESETEMC), 0u);
    EXPECT_EQ(CountOpcode(IRESETEMC), CountOpcode(IRESTOREEMC));
    Release();
}

/* The search for where the counter passes its range follows the nest one
 * branch inside another; far deeper than a small stack holds one call per
 * level, it still finds every place to wrap. */
TEST_F(RebuildTest, WholeDriverWrapsNestsFarDeeperThanTheStack)
{
    bWholeDriver = true;
    const uint32_t uDepth = 5000;
    psState->uNumRegisters = psState->uNumPredicates = 3 * kFirstCompilerRegister + 4 * uDepth;
    Build(DeepNest(uDepth), "MAIN FUNCTION");
    UF_ERR eResult = UF_ERR_INTERNAL;
    RunOnSmallStack(256 * 1024, [&] { eResult = Convert(); });
    ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
    EXPECT_GT(CountOpcode(IRESETEMC), 1u);
    EXPECT_EQ(CountOpcode(IRESETEMC), CountOpcode(IRESTOREEMC));
}

/* A return from inside eight ifs leaves more levels than one counter
 * move covers; the if around it is saved and restored, so that the return
 * reaches the restore, which hands it the levels left. */
TEST_F(RebuildTest, WholeDriverWrapsReturnsDeeperThanOneCounterMove)
{
    bWholeDriver = true;
    const uint32_t uDepth = 8, uExit = 2 * uDepth + 1;
    CfgShape sShape{"deep_return", {}};
    /* if i: on to i + 1, else to the end of if i; each end to the one outside it */
    for (uint32_t u = 0; u < uDepth; u++)
        sShape.aauSuccs.push_back({u + 1, 2 * uDepth - u});
    sShape.aauSuccs.push_back({uDepth + 1, uExit});
    for (uint32_t u = uDepth + 1; u < uExit; u++)
        sShape.aauSuccs.push_back({u + 1});
    sShape.aauSuccs.push_back({});
    ExpectSameResults({sShape}, {{0xFFFFFFFFu, 0x1FFu, 0xFFu, 0x7Fu, 0x17Fu, 0, 0x3Fu, 0x1FEu}});
    Build({sShape}, "MAIN FUNCTION");
    ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
    EXPECT_GT(CountOpcode(IRESETEMC), 0u) << Dump();
    Release();
}

/* A jump out of more levels than the counter holds cannot park its instances at all: a return
 * from inside ifs nested past that, or a break from inside such ifs in a loop, ends the compile
 * with the nesting error, not an internal one. */
TEST_F(RebuildTest, AJumpOutOfMoreLevelsThanTheCounterHoldsIsRefused)
{
    bWholeDriver = true;
    const uint32_t uDepth = 2100;
    for (bool bBreak : {false, true}) {
        SCOPED_TRACE(bBreak ? "break" : "return");
        psState->uNumRegisters = psState->uNumPredicates = 3 * kFirstCompilerRegister + 4 * uDepth;
        /* (loop header), ifs 0 .. depth - 1, the jump, the ends of the ifs, (latch), exit */
        CfgShape sShape{"deep_jump", {}};
        uint32_t uFirst = bBreak ? 1 : 0, uJump = uFirst + uDepth, uExit = uJump + uDepth + 1;
        uint32_t uLatch = bBreak ? uExit : QLU_UNDEF;
        if (bBreak) {
            uExit++;
            sShape.aauSuccs.push_back({uFirst});
        }
        for (uint32_t u = 0; u < uDepth; u++)
            sShape.aauSuccs.push_back({uFirst + u + 1, uJump + uDepth - u});
        sShape.aauSuccs.push_back({uExit, uJump + 1});
        for (uint32_t u = 0; u < uDepth; u++)
            sShape.aauSuccs.push_back({u + 1 < uDepth ? uJump + u + 2 : (bBreak ? uLatch : uExit)});
        if (bBreak)
            sShape.aauSuccs.push_back({0, uExit});
        sShape.aauSuccs.push_back({});
        Build({sShape}, "MAIN FUNCTION");
        EXPECT_EQ(Convert(), UF_ERR_GENERIC) << f.alloc.printed;
        EXPECT_NE(f.alloc.printed.find("too deep for the execution mask counter"),
                  std::string::npos)
            << f.alloc.printed;
        Release();
    }
}

TEST_F(RebuildTest, WholeDriverStartsTheCounterOnceAndMarksTheProgram)
{
    bWholeDriver = true;
    for (const ProgramCase &sCase : StructuredCases()) {
        SCOPED_TRACE(sCase.sShape.pszName);
        Build(sCase, "MAIN FUNCTION");
        ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
        EXPECT_NE(psState->uFlags & QLU_FLAGS_EXECPRED, 0u);
        EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_INSERTED_PCSAVERESTORE, 0u);
        /* a counter that is read starts once: cleared at the entry, or
         * by the first control instruction every instance meets */
        EXPECT_EQ(CountOpcode(ICLEAREMC) + CountCounterStarts(), 1u) << Dump();
        EXPECT_EQ(CountOpcode(ISWITCHCASE), 0u) << Dump();
        EXPECT_EQ(CountOpcode(IPCSAVE), 0u) << Dump();
        Release();
        /* a subroutine saves and restores its return address once */
        Build(sCase, nullptr);
        ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
        EXPECT_EQ(CountOpcode(IPCSAVE), 1u) << Dump();
        EXPECT_EQ(CountOpcode(IPCRESTORE), 1u) << Dump();
        EXPECT_EQ(GetFirstInst(psFunc->sCfg.psEntry)->eOpcode, (uint32_t)IPCSAVE) << Dump();
        EXPECT_EQ(GetLastInst(psFunc->sCfg.psExit)->eOpcode, (uint32_t)IPCRESTORE) << Dump();
        Release();
        if (HasFailure())
            return;
    }
}

TEST_F(RebuildTest, SubroutinesComputeWhatTheyDidBefore)
{
    /* a subroutine that returns early is wrapped in a one-pass loop */
    for (const ProgramCase &sCase : StructuredCases()) {
        ExpectSameResults(sCase, Inputs(29), nullptr);
        if (HasFailure())
            break;
    }
}

TEST_F(RebuildTest, NodeUnderThreeBranchesIsCopiedOrEmittedOnceBehindASelector)
{
    /* block 3 runs when any of the tests at 0, 1 and 2 passes */
    const CfgShape sShape = {"three_ways", {{3, 1}, {3, 2}, {3, 4}, {4}, {5}, {}}};
    struct Case {
        std::vector<uint32_t> auCrossInstance;
        uint32_t uCopies, uSelectorSets, uSelectorResets;
    } asCases[] = {{{}, 3, 0, 0}, {{0}, 1, 3, 1}};
    for (const Case &sCase : asCases) {
        ExpectSameResults({sShape, sCase.auCrossInstance}, Inputs(5));
        Build({sShape, sCase.auCrossInstance}, "MAIN FUNCTION");
        ASSERT_EQ(Convert(), UF_OK) << f.alloc.printed;
        uint32_t uCopies = 0, uSets = 0, uResets = 0;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
                 ps = GetNextInst(ps)) {
                uCopies += ps->eOpcode == IUMAD32 && ps->asArg[2].uNumber == 3 + 1 ? 1 : 0;
                if (ps->eOpcode == ILOADIMM)
                    (ps->asArg[0].uNumber == 1 ? uSets : uResets)++;
            }
        EXPECT_EQ(uCopies, sCase.uCopies) << Dump();
        EXPECT_EQ(uSets, sCase.uSelectorSets) << Dump();
        EXPECT_EQ(uResets, sCase.uSelectorResets) << Dump();
        Release();
    }
}

TEST_F(RebuildTest, DenseSwitchesAreMarkedForAJumpTable)
{
    struct Case {
        std::vector<uint32_t> auValues;
        uint64_t uTableSize;
        bool bMarked;
    } asCases[] = {
        {{1, 2, 3}, 4, true},
        {{0, 1000}, 1002, false},
        {{7}, 2, true},
        /* about ten entries per case is the limit: 3 cases take 40 */
        {{0, 20, 38}, 40, true},
        {{0, 20, 39}, 41, false},
        /* the range is counted in 64 bits */
        {{0, 0xFFFFFFFFu}, 0x100000001ull, false},
    };
    for (const Case &sCase : asCases) {
        uint32_t uCases = (uint32_t)sCase.auValues.size();
        Do([&] {
            psFunc = AllocFunction(psState, nullptr);
            CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
            psFunc->sCfg.psEntry = psBlock;
            std::vector<CODEBLOCK *> apsSuccs(uCases + 1, psFunc->sCfg.psExit);
            uint32_t *auValues = (uint32_t *)PoolAlloc(psState, uCases * 4);
            uint32_t *auSuccIdx = (uint32_t *)PoolAlloc(psState, uCases * 4);
            for (uint32_t uCase = 0; uCase < uCases; uCase++) {
                auValues[uCase] = sCase.auValues[uCase];
                auSuccIdx[uCase] = uCase;
            }
            ARG sValue;
            InitArg(&sValue);
            sValue.uType = QLU_REGTYPE_TEMP;
            sValue.uNumber = 50;
            SetBlockSwitch(psState, psBlock, uCases + 1, apsSuccs.data(), &sValue, 0, false, uCases,
                           uCases, auValues, auSuccIdx);
            EXPECT_EQ(GetSwitchTableSize(&psBlock->u.sSwitch), sCase.uTableSize);
            MarkJumpTableSwitch(psState, psBlock, nullptr);
            EXPECT_EQ(psBlock->u.sSwitch.bExecPred != 0, sCase.bMarked) << sCase.uTableSize;
        });
        Release();
    }
}

TEST_F(RebuildTest, SwitchesChoosingConstantsBecomeTableLookups)
{
    /* case 10 -> block 1, case 12 -> block 2, default -> the join 3 straight;
     * the join's PHI takes 100, 200 and 7 on those paths */
    const CfgShape sShape = {"constant_switch", {{1, 2, 3}, {3}, {3}, {}}};
    enum Spoil { kNone, kBodyInstruction, kRegisterArgument, kNoRoom };
    for (Spoil eSpoil : {kNone, kBodyInstruction, kRegisterArgument, kNoRoom}) {
        SCOPED_TRACE("spoiled by " + std::to_string(eSpoil));
        INST *psPhi = nullptr;
        bool bChanged = false;
        Do([&] {
            psFunc = CfgTest::Build(sShape, &apsBlocks);
            CODEBLOCK *psSwitch = apsBlocks[0], *psJoin = apsBlocks[3];
            psSwitch->u.sSwitch.auCaseValues[0] = 10;
            psSwitch->u.sSwitch.auCaseValues[1] = 12;
            psPhi = AddPhi(psJoin, std::vector<uint32_t>(psJoin->uNumPreds, 0));
            for (uint32_t uPred = 0; uPred < psJoin->uNumPreds; uPred++) {
                const CODEBLOCK *psPred = psJoin->asPreds[uPred].psDest;
                uint32_t uValue = psPred == apsBlocks[1] ? 100 : psPred == apsBlocks[2] ? 200 : 7;
                SetSrc(psState, psPhi, uPred, QLU_REGTYPE_IMMEDIATE, uValue);
            }
            if (eSpoil == kBodyInstruction)
                Emit(apsBlocks[2], IMOV, 60, {I(1)});
            if (eSpoil == kRegisterArgument)
                SetSrc(psState, psPhi, 0, QLU_REGTYPE_TEMP, 61);
            CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
            /* four entries per table: 10, 11, 12 and the default */
            psProg->uInRegisterConstantLimit =
                psProg->uConstSharedRegCount + (eSpoil == kNoRoom ? 3 : 4);
            ConvertSwitchToTableLookup(psState, psSwitch, &bChanged);
        });
        EXPECT_EQ(bChanged, eSpoil == kNone);
        if (!bChanged) {
            EXPECT_EQ(apsBlocks[0]->eType, CBTYPE_SWITCH);
            Release();
            continue;
        }
        ASSERT_EQ(apsBlocks[0]->eType, CBTYPE_UNCOND);
        /* every path from the switch now brings the loaded value */
        for (uint32_t uArg = 0; uArg < psPhi->uArgumentCount; uArg++)
            ASSERT_TRUE(EqualArgs(&psPhi->asArg[uArg], &psPhi->asArg[0]));
        struct Lookup {
            uint32_t uValue, uExpected;
        } asLookups[] = {{10, 100}, {11, 7}, {12, 200}, {9, 7}, {13, 7}, {0xFFFFFFFFu, 7}};
        for (const Lookup &sLookup : asLookups) {
            InstEvaluator sEval(psState);
            sEval.SetTemp(50, sLookup.uValue);
            for (const CONST_RANGE *psRange = psState->psConstRangeHead; psRange != nullptr;
                 psRange = psRange->sListEntry.psNext) {
                uint32_t uReg = psState->apsVecArrayReg[psRange->uRegArrayIdx]->uBaseReg;
                for (const SAPROG_RESULT *psResult = psRange->psResultHead; psResult != nullptr;
                     psResult = psResult->sRangeEntry.psNext)
                    sEval.SetTemp(uReg++, psResult->psDriverConst->uNum);
            }
            ASSERT_NO_THROW(sEval.RunBlock(apsBlocks[0]));
            EXPECT_EQ(sEval.Temp(psPhi->asArg[0].uNumber), sLookup.uExpected) << sLookup.uValue;
        }
        Release();
    }
}

TEST_F(RebuildTest, PipelineSwitchWalksReachEverySwitchOfTheProgram)
{
    /* one switch that only chooses constants for its join, and one dense
     * switch with code in a case, in two functions */
    const CfgShape sConstant = {"constant_switch", {{1, 2, 3}, {3}, {3}, {}}};
    const CfgShape sDense = {"dense_switch", {{1, 2, 3}, {3}, {3}, {}}};
    std::vector<CODEBLOCK *> apsDense;
    Do([&] {
        psFunc = CfgTest::Build(sConstant, &apsBlocks);
        INST *psPhi = AddPhi(apsBlocks[3], std::vector<uint32_t>(apsBlocks[3]->uNumPreds, 0));
        for (uint32_t uPred = 0; uPred < apsBlocks[3]->uNumPreds; uPred++)
            SetSrc(psState, psPhi, uPred, QLU_REGTYPE_IMMEDIATE, 5 + uPred);
        CfgTest::Build(sDense, &apsDense);
        Emit(apsDense[1], IMOV, 60, {I(1)});
        CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
        psProg->uInRegisterConstantLimit = psProg->uConstSharedRegCount + 64;
        LowerSwitchBlocks(psState);
        FinishSwitchBlocks(psState);
    });
    EXPECT_EQ(apsBlocks[0]->eType, CBTYPE_UNCOND);
    ASSERT_EQ(apsDense[0]->eType, CBTYPE_SWITCH);
    EXPECT_NE(apsDense[0]->u.sSwitch.bExecPred, 0);
    Release();
}

TEST_F(RebuildTest, CaseTestsCompareAtTheValuesWidth)
{
    /* a 16-bit value is compared on its 16 bits; a later value sets the
     * predicate only where no earlier one did */
    struct Case {
        uint32_t eFormat, uValue;
        bool bMatch;
    } asCases[] = {
        {UF_REGFORMAT_I32, 3, true},           {UF_REGFORMAT_I32, 9, true},
        {UF_REGFORMAT_I32, 4, false},          {UF_REGFORMAT_I32, 0x10003, false},
        {UF_REGFORMAT_U16, 0x10003, true},     {UF_REGFORMAT_I16, 9, true},
        {UF_REGFORMAT_I16, 0xFFFF0004, false},
    };
    const uint32_t auValues[] = {3, 9};
    for (const Case &sCase : asCases) {
        Do([&] {
            psFunc = AllocFunction(psState, nullptr);
            ARG sValue, sPred;
            InitArg(&sValue);
            sValue.uType = QLU_REGTYPE_TEMP;
            sValue.uNumber = 50;
            CODEBLOCK *psTest =
                BuildCaseTestBlock(psState, 2, auValues, &sPred, &sValue, sCase.eFormat,
                                   &psFunc->sCfg, psFunc->sCfg.psExit, nullptr);
            InstEvaluator sEval(psState);
            sEval.SetTemp(50, sCase.uValue);
            sEval.Set(QLU_REGTYPE_PREDICATE, sPred.uNumber, 0);
            sEval.RunBlock(psTest);
            EXPECT_EQ(sEval.Pred(sPred.uNumber), sCase.bMatch)
                << sCase.eFormat << " " << sCase.uValue;
            SetBlockUncond(psState, psTest, psFunc->sCfg.psExit);
        });
        Release();
    }
}

TEST_F(RebuildTest, StaticDecisionsComputeWhatTheyDidBefore)
{
    /* all instances alike, so static branches and jumps may be real ones */
    std::vector<std::vector<uint32_t>> aauUniform;
    for (uint32_t uInput : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au, 0x12345678u, 0x0F0F00F0u})
        aauUniform.push_back(std::vector<uint32_t>(kInstances, uInput));
    for (ProgramCase sCase : StructuredCases()) {
        sCase.bStatic = true;
        ExpectSameResults(sCase, aauUniform);
        if (HasFailure())
            break;
    }
}

/* Random acyclic graphs: block i falls to i + 1 and may also jump ahead,
 * to the exit among others (an early return). */
CfgShape RandomAcyclicShape(uint32_t uSeed)
{
    std::mt19937 sRandom(uSeed);
    uint32_t uCount = 4 + sRandom() % 9;
    CfgShape sShape{"random_acyclic", {}};
    for (uint32_t uBlock = 0; uBlock + 1 < uCount; uBlock++) {
        std::vector<uint32_t> auSuccs = {uBlock + 1};
        if (uBlock + 2 < uCount && sRandom() % 10 < 6) {
            uint32_t uOther = uBlock + 2 + sRandom() % (uCount - uBlock - 2);
            auSuccs.insert(sRandom() % 2 == 0 ? auSuccs.begin() : auSuccs.end(), uOther);
        }
        sShape.aauSuccs.push_back(auSuccs);
    }
    sShape.aauSuccs.push_back({});
    return sShape;
}

/* Through the whole driver: returns from deeper than one counter move
 * reaches are wrapped in a save and restore. */
TEST_F(RebuildTest, RandomAcyclicGraphsCopiedOrSharedComputeWhatTheyDidBefore)
{
    bWholeDriver = true;
    for (uint32_t uSeed = 1; uSeed <= 150; uSeed++) {
        CfgShape sShape = RandomAcyclicShape(uSeed * 7919u);
        SCOPED_TRACE("seed " + std::to_string(uSeed));
        ExpectSameResults({sShape}, Inputs(uSeed));
        ExpectSameResults({sShape, {0}}, Inputs(uSeed));
        if (HasFailure())
            break;
    }
}

} // namespace
