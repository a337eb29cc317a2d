/*
 * Secondary-program results after allocation: what no program reads and the
 * secondary program no longer writes goes, topmost registers are given back,
 * and what the instructions cannot account for stays.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "ir_fixture.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

/* What a result is in the table of a test: its kind, and who touches its register. */
struct RESULT_ROW {
    const char *pszName;
    // MakeResults tests this only against CALC; a row with another value is created as a
    // driver-loaded constant.
    uint32_t eType;
    // Allocate turns this flag and the two below into moves. With all three false, no move names
    // the row's register.
    bool bReadByMain;
    bool bReadBySecondary;
    bool bWrittenBySecondary;
    // Calculated rows put 0 here, because MakeResults reads the format only on the driver-loaded
    // path.
    uint32_t eFormat; /* of a driver-loaded constant */
    bool bKept;
};

// A test describes its results in a table and passes the same table to MakeResults, Allocate and
// ExpectKept, in that order. The row index ties them together: row i is result i, sits in shared
// register i of the window and, when read, is moved into hardware temporary i.
class DropResultsTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            // Well above the four constants that the largest table here loads.
            psState->sConstCalcProg.uInRegisterConstantLimit = 16;
            psSecondary = AllocFunction(psState, "secondary");
            psSecondary->eProgram = PROGRAM_SECONDARY;
            psState->psSecAttrProg = psSecondary;
            // Reads by the main program are appended to psBlock, so that block has to belong to
            // the main function's graph.
            psFunc->sCfg.psEntry = psBlock;
        });
    }

    /* Results in table order, numbered from the shared-register window's start
     * as shared-register numbering leaves them. */
    std::vector<SAPROG_RESULT *> MakeResults(const std::vector<RESULT_ROW> &asRows,
                                             uint32_t uBuffer = 3)
    {
        std::vector<SAPROG_RESULT *> apsResults;
        Do([&] {
            for (const RESULT_ROW &sRow : asRows) {
                SAPROG_RESULT *psResult;
                if (sRow.eType == SAPROG_RESULT_TYPE_CALC) {
                    // Each calculated row gets a fresh temporary, so no two rows share one.
                    psResult = AddConstCalcResult(psState, Temp().uNumber, SAPROG_RESULT_TYPE_CALC,
                                                  false, QLU_UNDEF, 0);
                } else {
                    // The result is not pushed yet, so the size is the row's own index. Passing it
                    // gives each loaded row a different constant; with equal arguments the
                    // get-or-add call could return an earlier row's constant, and two rows would
                    // then share one result.
                    IN_REGISTER_CONST *psConst =
                        GetOrAddBufferConstant(psState, (uint32_t)apsResults.size(), sRow.eFormat,
                                               uBuffer, QLU_UNDEF, QLU_UNDEF, 0, nullptr);
                    psResult = psConst->psResult;
                }
                apsResults.push_back(psResult);
            }
        });
        return apsResults;
    }

    // Maps a row index to its shared register number. The window need not start at 0: with an
    // offset of 4, row 2 would be register 6.
    uint32_t SharedNumber(uint32_t uIdx) const
    {
        return psState->psSAOffsets->uInRegisterConstantOffset + uIdx;
    }

    /* The state allocation leaves: shared numbers assigned, results bound to their
     * registers, every program's instructions naming hardware registers. */
    void Allocate(const std::vector<SAPROG_RESULT *> &apsResults,
                  const std::vector<RESULT_ROW> &asRows)
    {
        Do([&] {
            for (uint32_t uIdx = 0; uIdx < apsResults.size(); uIdx++) {
                // A result may lack either fixed register, hence the null test on both.
                for (FIXED_REG *psFixedReg :
                     {apsResults[uIdx]->psInFixedReg, apsResults[uIdx]->psOutFixedReg})
                    if (psFixedReg != nullptr) {
                        SetFixedRegPReg(psState, psFixedReg, QLU_REGTYPE_SHARED,
                                        SharedNumber(uIdx));
                        // The virtual type and number are overwritten with the same shared
                        // register as the physical ones, so both views agree with the operands of
                        // the moves below.
                        psFixedReg->uVRegType = QLU_REGTYPE_SHARED;
                        psFixedReg->auVRegNum[0] = SharedNumber(uIdx);
                    }
                ARG sShared = MakeRef(QLU_REGTYPE_SHARED, SharedNumber(uIdx));
                ARG sHwTemp = MakeRef(QLU_REGTYPE_HWTEMP, uIdx);
                if (asRows[uIdx].bReadByMain)
                    Mov(psBlock, sHwTemp, sShared);
                if (asRows[uIdx].bReadBySecondary)
                    Mov(psSecondary->sCfg.psExit, sHwTemp, sShared);
                // Here the shared register is the destination, which makes this a write; in the
                // two moves above it is the source. The immediate is just the row index.
                if (asRows[uIdx].bWrittenBySecondary)
                    Mov(psSecondary->sCfg.psExit, sShared, MakeRef(QLU_REGTYPE_IMMEDIATE, uIdx));
            }
            // Both flags are set only once the registers are bound and the moves exist. A test
            // that skips Allocate leaves them unset, and its results are then expected to stay.
            psState->uFlags |=
                QLU_FLAGS_ASSIGNED_SHARED_REGNUMS | QLU_FLAGS_SECONDARY_HW_REGISTERS_ASSIGNED;
        });
    }

    // Appends one IMOV at the end of psTo. It does not wrap itself in Do, so it has to be called
    // from inside one, as Allocate does.
    void Mov(CODEBLOCK *psTo, const ARG &sDest, const ARG &sSrc)
    {
        INST *psInst = AllocInst(psState, nullptr);
        SetOpcode(psState, psInst, IMOV);
        SetDestFromArg(psState, psInst, 0, &sDest);
        SetSrcFromArg(psState, psInst, 0, &sSrc);
        AppendInst(psState, psTo, psInst);
    }

    // Walks the list from its head and keeps list order. ExpectKept compares position by position,
    // so it also checks that dropping leaves the remaining results in their table order.
    std::vector<const SAPROG_RESULT *> Results() const
    {
        std::vector<const SAPROG_RESULT *> apsResults;
        for (const SAPROG_RESULT *ps = psState->sConstCalcProg.psResultHead; ps != nullptr;
             ps = ps->sListEntry.psNext)
            apsResults.push_back(ps);
        return apsResults;
    }

    /* Runs the step and checks which rows are left. */
    void ExpectKept(const std::vector<SAPROG_RESULT *> &apsResults,
                    const std::vector<RESULT_ROW> &asRows)
    {
        // Read before the step runs, since the expected count afterwards is this value less the
        // loaded rows marked as not kept.
        uint32_t uConstsBefore = psState->sConstCalcProg.uInRegisterConstantCount;
        uint32_t uDroppedConsts = 0;
        std::vector<const SAPROG_RESULT *> apsExpected;
        for (uint32_t uIdx = 0; uIdx < asRows.size(); uIdx++) {
            if (asRows[uIdx].bKept)
                apsExpected.push_back(apsResults[uIdx]);
            else if (asRows[uIdx].eType == SAPROG_RESULT_TYPE_DRIVERLOADED)
                uDroppedConsts++;
        }
        // From here on the pointers of dropped rows may be stale. They are only compared below,
        // never dereferenced.
        Do([&] { DropConstCalcResults(psState); });
        std::vector<const SAPROG_RESULT *> apsLeft = Results();
        // Fatal, because the loop below indexes apsLeft up to the expected size. It leaves only
        // this helper; the calling test carries on.
        ASSERT_EQ(apsLeft.size(), apsExpected.size());
        for (uint32_t uIdx = 0; uIdx < apsExpected.size(); uIdx++)
            EXPECT_EQ(apsLeft[uIdx], apsExpected[uIdx]) << "result " << uIdx << " of those kept";
        for (uint32_t uIdx = 0; uIdx < asRows.size(); uIdx++) {
            if (asRows[uIdx].bKept)
                continue;
            for (const SAPROG_RESULT *psLeft : apsLeft)
                EXPECT_NE(psLeft, apsResults[uIdx]) << asRows[uIdx].pszName << " should go";
        }
        EXPECT_EQ(psState->sConstCalcProg.uNumResults, apsExpected.size());
        /* a dropped driver-loaded result takes its constant with it: the driver loads no more */
        EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, uConstsBefore - uDroppedConsts);
        // A constant still listed without a result would mean that only one half of the pair was
        // removed.
        for (const IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
             psConst != nullptr; psConst = psConst->psNext)
            EXPECT_NE(psConst->psResult, nullptr);
    }

    FUNC *psSecondary = nullptr;
};

const uint32_t CALC = SAPROG_RESULT_TYPE_CALC;
const uint32_t LOADED = SAPROG_RESULT_TYPE_DRIVERLOADED;
const uint32_t WORD = INREGISTER_CONST_FORMAT_BUFFER_WORD;

TEST_F(DropResultsTest, UnreadResultsGoAndTheTopmostRegistersComeBack)
{
    const std::vector<RESULT_ROW> asRows = {
        {"calculated, read by the main program", CALC, true, false, true, 0, true},
        {"calculated, still written by the secondary program", CALC, false, false, true, 0, true},
        {"loaded, read by the secondary program", LOADED, false, true, false, WORD, true},
        {"loaded, read by nobody", LOADED, false, false, false, WORD, false},
        {"calculated, neither written nor read", CALC, false, false, false, 0, false},
    };
    std::vector<SAPROG_RESULT *> apsResults = MakeResults(asRows);
    Allocate(apsResults, asRows);
    // Fixes the starting point: five rows, one register each. Rows 3 and 4 then go, the highest
    // kept row is 2, and the count must fall to 3.
    ASSERT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 5u);
    ExpectKept(apsResults, asRows);
    EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 3u)
        << "both topmost registers are given back";
}

TEST_F(DropResultsTest, AResultBelowTheTopKeepsItsRegisterCounted)
{
    // Two of the three rows go, yet row 2 still occupies the third register of the window, so the
    // count has to stay at 3 rather than drop to 1.
    const std::vector<RESULT_ROW> asRows = {
        {"loaded, read by nobody", LOADED, false, false, false, WORD, false},
        {"calculated, neither written nor read", CALC, false, false, false, 0, false},
        {"loaded, read by the main program", LOADED, true, false, false, WORD, true},
    };
    std::vector<SAPROG_RESULT *> apsResults = MakeResults(asRows);
    Allocate(apsResults, asRows);
    ExpectKept(apsResults, asRows);
    EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 3u)
        << "registers under a kept one stay where numbering put them";
}

TEST_F(DropResultsTest, ConstantsThatAskToBeKeptStay)
{
    // No row is read or written, so the format alone separates them. The last row is the control
    // that shows dropping is active.
    const std::vector<RESULT_ROW> asRows = {
        {"loaded, kept by its result's format", LOADED, false, false, false,
         INREGISTER_CONST_FORMAT_KEEP_RESULT, true},
        {"loaded, kept by its format", LOADED, false, false, false, INREGISTER_CONST_FORMAT_KEEP,
         true},
        {"loaded padding", LOADED, false, false, false, INREGISTER_CONST_FORMAT_PADDING, true},
        {"loaded, read by nobody", LOADED, false, false, false, WORD, false},
    };
    std::vector<SAPROG_RESULT *> apsResults = MakeResults(asRows);
    Allocate(apsResults, asRows);
    ExpectKept(apsResults, asRows);
}

TEST_F(DropResultsTest, ResultsAnIndexedAccessMayReachStay)
{
    const std::vector<RESULT_ROW> asRows = {
        {"loaded, below the indexed base", LOADED, false, false, false, WORD, false},
        {"loaded, at the indexed base", LOADED, false, false, false, WORD, true},
        {"calculated, above the indexed base", CALC, false, false, false, 0, true},
    };
    std::vector<SAPROG_RESULT *> apsResults = MakeResults(asRows);
    Allocate(apsResults, asRows);
    Do([&] {
        // Temporaries 8 and 9 lie clear of 0 to 2, the ones Allocate could use for three rows.
        ARG sDest = MakeRef(QLU_REGTYPE_HWTEMP, 9);
        // The base is row 1's register and the index is known only at run time, so the load may
        // reach row 1 or anything above it. Row 2 therefore stays although no instruction names
        // it, while row 0 lies below the base and can go.
        ARG sBase = MakeRef(QLU_REGTYPE_SHARED, SharedNumber(1));
        ARG sIndex = MakeRef(QLU_REGTYPE_HWTEMP, 8);
        InsertIDXRWInst(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sBase, &sIndex);
    });
    ExpectKept(apsResults, asRows);
}

TEST_F(DropResultsTest, NothingGoesBeforeTheSecondaryProgramHasItsRegisters)
{
    // The same two kinds of row are dropped in the first test. Here Allocate is not called, so
    // neither assignment flag is set and both must survive.
    const std::vector<RESULT_ROW> asRows = {
        {"loaded, read by nobody", LOADED, false, false, false, WORD, true},
        {"calculated, neither written nor read", CALC, false, false, false, 0, true},
    };
    std::vector<SAPROG_RESULT *> apsResults = MakeResults(asRows);
    ExpectKept(apsResults, asRows);
}

class DropResultsComputeTest : public DropResultsTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_COMPUTE; }
};

TEST_F(DropResultsComputeTest, TheSizeOfAVariableScratchBlockStays)
{
    const std::vector<RESULT_ROW> asRows = {
        {"the scratch block's size", LOADED, false, false, false,
         INREGISTER_CONST_FORMAT_SCRATCH_SIZE, true},
    };
    // Stops the test before psCS is dereferenced below.
    ASSERT_NE(psState->sShader.psCS, nullptr);
    std::vector<SAPROG_RESULT *> apsResults = MakeResults(asRows, QLU_CONSTBUFFERID_SCRATCH);
    Allocate(apsResults, asRows);
    psState->sShader.psCS->bSpillBufferIsVariableLength = 1;
    ExpectKept(apsResults, asRows);

    /* a fixed-size block has its size in the instructions: the constant is like any other */
    const std::vector<RESULT_ROW> asFixed = {
        {"the scratch block's size", LOADED, false, false, false,
         INREGISTER_CONST_FORMAT_SCRATCH_SIZE, false},
    };
    psState->sShader.psCS->bSpillBufferIsVariableLength = 0;
    // Runs on the same state and the same result, which relies on the first pass having kept it.
    // Only the variable-length flag differs between the passes, so that flag alone decides the
    // outcome.
    ExpectKept(apsResults, asFixed);
}

} // namespace
