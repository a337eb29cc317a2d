/*
 * Pixel-shader inputs: their creation with coefficient bindings, the
 * dropping of inputs nothing reads, the coefficient assignment of a program
 * without inputs, and the remapping of a register's accesses into an array.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "data/rbtree.h"
#include "frontend/icvt.h"
#include "inst_fixture.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "opt/movhw.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"
#include "usedef.h"
#include "validate/validate.h"

namespace {

// Tests that build inputs straight in the compiler state and inspect the input list, the
// fixed-register bindings and the vector arrays. TrackGroups and DropGroups form a pair: the
// fixture has no TearDown of its own, so a test that creates the register group index ends by
// calling DropGroups.
class PixelInputTest : public InstTest {
protected:
    // The tests reach their inputs through psState->sShader.psPS, so the state has to be that of a
    // pixel shader.
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    /* Register groups kept from here on, as from the pipeline's group set-up. */
    void TrackGroups()
    {
        // The index is created before the flag is raised, so the flag never announces groups while
        // the index pointer is still unset.
        Do([&] {
            psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
        });
    }

    void DropGroups()
    {
        // Mirrors TrackGroups in reverse order: the flag goes down first, so nothing is told to
        // keep groups up to date while the index is being destroyed.
        Do([&] {
            psState->uFlags2 &= ~QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
            DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
        });
    }
};

// An input is identified by its kind and number. Three requests for numbers 5, 6 and 5 therefore
// leave two inputs, and the third call returns the pointer the first one gave.
TEST_F(PixelInputTest, InputsAreCreatedOnceWithThreeConsecutiveTemporaries)
{
    PIXELSHADER_INPUT *psFirst = nullptr, *psAgain = nullptr, *psOther = nullptr;
    Do([&] {
        psFirst = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 5);
        // Input 6 is requested between the two requests for 5, so the repeated lookup has to find
        // an input that is not the one made last.
        psOther = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 6);
        psAgain = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 5);
    });
    EXPECT_EQ(psAgain, psFirst);
    EXPECT_NE(psOther, psFirst);
    EXPECT_EQ(psState->sShader.psPS->uNrPixelShaderInputs, 2u);
    const FIXED_REG *psFixedReg = psFirst->psFixedReg;
    EXPECT_EQ(psFixedReg->sPReg.uType, (uint32_t)QLU_REGTYPE_COEFFICIENT);
    // A new binding knows its register type but not its number. The number stays QLU_UNDEF until
    // AssignCoefficientRegisters lays the inputs out, and so does the input's uCoeffSetIdx checked
    // below.
    EXPECT_EQ(psFixedReg->sPReg.uNumber, QLU_UNDEF);
    ASSERT_EQ(psFixedReg->uConsecutiveRegsCount, COEFFICIENT_SET_SIZE);
    // The three temporaries stand for the A, B and C coefficients of one set, so they must have
    // adjacent numbers. Nothing writes them: the first record of each use-def chain is the binding
    // itself, which acts as their definition.
    for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE; uReg++) {
        EXPECT_EQ(psFixedReg->auVRegNum[uReg], psFixedReg->auVRegNum[0] + uReg);
        USEDEF_CHAIN *psChain =
            UseDefGetChain(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
        ASSERT_NE(psChain, nullptr);
        const USEDEF *psRecord = UseDefChainFirst(psChain);
        ASSERT_NE(psRecord, nullptr);
        EXPECT_EQ(psRecord->eType, (uint32_t)DEF_TYPE_FIXEDREG);
        EXPECT_EQ(psRecord->u.psFixedReg, psFixedReg);
    }
    EXPECT_EQ(psFirst->uCoeffSetIdx, QLU_UNDEF);
    EXPECT_EQ(psFirst->uNumSets, 1u);
}

// Requesting any one point sprite creates the whole array with all its sets. Two requests, for
// sprites 2 and 3, thus give one array and four inputs, and each result is the array element with
// the requested index.
TEST_F(PixelInputTest, PointSpritesAreOneArrayOfFourSets)
{
    PIXELSHADER_INPUT *psSprite = nullptr, *psSprite3 = nullptr;
    Do([&] {
        psSprite = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 2);
        psSprite3 = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 3);
    });
    const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    ASSERT_EQ(psPS->uTCArrayCount, 1u);
    const PIXELSHADER_TC_ARRAY *psTCArray = &psPS->asTCArray[0];
    EXPECT_EQ(psTCArray->uArrayLengthInCoeffSets, POINT_SPRITE_SET_COUNT);
    EXPECT_EQ(psTCArray->apsArrayElements[2], psSprite);
    EXPECT_EQ(psTCArray->apsArrayElements[3], psSprite3);
    EXPECT_EQ(psPS->uNrPixelShaderInputs, 4u);
    // Each set takes COEFFICIENT_SET_SIZE registers of the array, so sprite 2 starts at offset 2 *
    // 3 = 6. Its first temporary is the array's base register plus the same 6, which keeps the two
    // ways of naming a coefficient, by temporary and by array offset, in step.
    uint32_t uBase = psState->apsVecArrayReg[psTCArray->uRegArrayIdx]->uBaseReg;
    EXPECT_EQ(psSprite->psFixedReg->uRegArrayIdx, psTCArray->uRegArrayIdx);
    EXPECT_EQ(psSprite->psFixedReg->uRegArrayOffset, 2 * COEFFICIENT_SET_SIZE);
    EXPECT_EQ(psSprite->psFixedReg->auVRegNum[0], uBase + 2 * COEFFICIENT_SET_SIZE);
    EXPECT_NE(psSprite->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY, 0u);
}

// No instruction is made here, so neither input has a reader. Compaction must remove both and
// leave the list head null as well as the count at zero.
TEST_F(PixelInputTest, InputsNothingReadsAreDropped)
{
    Do([&] {
        GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 0);
        GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 1);
        CompactPixelShaderInputs(psState);
    });
    EXPECT_EQ(psState->sShader.psPS->uNrPixelShaderInputs, 0u);
    EXPECT_EQ(psState->sShader.psPS->psFirstInput, nullptr);
}

/* Once the registers are grouped, an input that compaction rebuilds still reads as coefficient
 * registers: the source-bank fix-up learns from that that an ALU slot cannot read it. */
TEST_F(PixelInputTest, ARebuiltInputStaysACoefficientInTheRegisterGroups)
{
    PIXELSHADER_INPUT *psInput = nullptr;
    TrackGroups();
    Do([&] {
        psInput = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 0);
        // Enters the input's temporaries in the group index with their binding, before compaction
        // gets the chance to replace that binding.
        AddFixedRegGroups(psState, psInput->psFixedReg);
    });
    // The number is taken before compaction. Afterwards the registers are looked up through uFirst
    // alone, since the rebuilt input need not keep the binding psInput pointed to.
    const uint32_t uFirst = psInput->psFixedReg->auVRegNum[0];
    INST *psRead = NewInst(IMOV);
    // Only coefficient B is read. One read is enough to keep the input, and the loop below checks
    // that A and C, which nothing reads, are still known as coefficients too.
    const ARG sB = MakeRef(QLU_REGTYPE_TEMP, uFirst + 1), sDest = Temp();
    Do([&] {
        SetDestFromArg(psState, psRead, 0, &sDest);
        SetSrcFromArg(psState, psRead, 0, &sB);
        CompactPixelShaderInputs(psState);
    });
    ASSERT_EQ(psState->sShader.psPS->uNrPixelShaderInputs, 1u);
    for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE; uReg++) {
        const ARG sCoeff = MakeRef(QLU_REGTYPE_TEMP, uFirst + uReg);
        HW_REGISTER sHw;
        Do([&] { sHw = GetHWRegisterType(psState, &sCoeff); });
        EXPECT_EQ(sHw.eType, (uint32_t)QLU_REGTYPE_COEFFICIENT) << "register " << uReg;
    }
    // Starts as true, so the expected false can only come from CanUseSrcArg. The source is a
    // temporary by type, and it is refused because its group resolves to a coefficient register.
    bool bMoveReads = true;
    Do([&] { bMoveReads = CanUseSrcArg(psState, psRead, 0, &sB); });
    EXPECT_FALSE(bMoveReads);
    DropGroups();
}

/* An input array found read at constant offsets only once the registers are grouped (its index
 * folded to a constant late) becomes plain inputs whose registers, renamed by then, are grouped
 * as their bindings: they still read as coefficients, and the numbering of the inputs finds
 * each set's first register heading its group. */
TEST_F(PixelInputTest, AnArrayDissolvedAfterGroupingLeavesGroupedInputs)
{
    PIXELSHADER_TC_ARRAY *psTCArray = nullptr;
    TrackGroups();
    Do([&] {
        GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 1);
        psTCArray = &psState->sShader.psPS->asTCArray[0];
    });
    // The set pointers are copied out before the release, so the checks below do not reach through
    // the array once it has been dissolved.
    std::vector<PIXELSHADER_INPUT *> apsSets(psTCArray->apsArrayElements,
                                             psTCArray->apsArrayElements + POINT_SPRITE_SET_COUNT);
    Do([&] { ReleaseDissolvedInputArray(psState, psTCArray); });
    for (const PIXELSHADER_INPUT *psSet : apsSets) {
        const FIXED_REG *psFixedReg = psSet->psFixedReg;
        // Each set is now an input in its own right: its binding no longer names an array, and its
        // registers are found by their own numbers.
        EXPECT_EQ(psFixedReg->uRegArrayIdx, QLU_UNDEF);
        for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE; uReg++) {
            SCOPED_TRACE(uReg);
            const REGISTER_GROUP *psGroup = nullptr;
            HW_REGISTER sHw;
            const ARG sCoeff = MakeRef(QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
            Do([&] {
                psGroup = FindRegisterGroup(psState, sCoeff.uNumber);
                sHw = GetHWRegisterType(psState, &sCoeff);
            });
            ASSERT_NE(psGroup, nullptr);
            // The group must lead back to the binding and give the register's place in it, 0 for
            // A, 1 for B and 2 for C. That link is what lets a plain temporary be reported as a
            // coefficient register.
            EXPECT_EQ(psGroup->psFixedReg, psFixedReg);
            EXPECT_EQ(psGroup->uFixedRegOffset, uReg);
            // Comparing the two conditions tests both directions: register 0 must have no
            // predecessor, and registers 1 and 2 must have one.
            EXPECT_EQ(psGroup->psPrev == nullptr, uReg == 0);
            EXPECT_EQ(sHw.eType, (uint32_t)QLU_REGTYPE_COEFFICIENT);
        }
    }
    DropGroups();
}

/* A hardware move of one coefficient reads the whole set it lies in. Read through an index it may
 * reach the array's other sets, so the set stays named as array elements, which the register
 * allocator knows as an indexed read of the array; without an index the set's own temporaries
 * are named. */
TEST_F(PixelInputTest, AnIndexedCoefficientMoveNamesItsSetThroughTheArray)
{
    PIXELSHADER_INPUT *psSprite = nullptr;
    TrackGroups();
    Do([&] {
        psSprite = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 2);
        const PIXELSHADER_TC_ARRAY *psTCArray = &psState->sShader.psPS->asTCArray[0];
        // The request for sprite 2 made every set of the array, so the groups are added for all of
        // them and not just for the requested one. An indexed read may land in any set.
        for (uint32_t uSet = 0; uSet < psTCArray->uArrayLengthInCoeffSets; uSet++)
            AddFixedRegGroups(psState, psTCArray->apsArrayElements[uSet]->psFixedReg);
    });
    const uint32_t uArray = psSprite->psFixedReg->uRegArrayIdx;
    // With three coefficients to a set this is 2 * 3 + 1 = 7, deliberately not the start of a set,
    // so the conversion has to work back to where the set begins.
    const uint32_t uB = 2 * COEFFICIENT_SET_SIZE + 1; /* coefficient B of the third set */
    for (bool bIndexed : {true, false}) {
        SCOPED_TRACE(bIndexed ? "indexed" : "unindexed");
        const ARG sCoeff = MakeRef(QLU_REGTYPE_REGARRAY, uArray, uB), sDest = Temp();
        // The unused source stands for a load without an index. Apart from this argument the two
        // passes build the same load, so the difference in the result comes from the index alone.
        const ARG sIndex = bIndexed ? Temp() : MakeRef(QLU_REGTYPE_UNUSEDSOURCE, 0);
        INST *psRead = nullptr;
        Do([&] {
            // Each pass builds its load in a new function and block, so the second pass does not
            // meet the instruction converted in the first.
            CODEBLOCK *psBlock = AllocateBlock(psState, &AllocFunction(psState, "TEST")->sCfg);
            psRead = InsertIDXRWInst(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sCoeff,
                                     &sIndex);
            psRead->u.psIdxRW->uCopySizeInBytes = LONG_SIZE;
            psRead->u.psIdxRW->bTwelveBytes = 1;
            ConvertToMOVHW(psState, psRead, nullptr);
        });
        ASSERT_EQ(psRead->eOpcode, (uint32_t)IMOVHW);
        // Array offset 7 splits into a set starting at 6 and a place of 1 within it. The move
        // records the place here and names the whole set in its data arguments.
        EXPECT_EQ(psRead->u.psMovHw->uCoeffOffset, 1u);
        ASSERT_EQ(GetArgumentCount(psRead), MOVHW_DATA_START_ARGINDEX + COEFFICIENT_SET_SIZE);
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
            const ARG &sData = psRead->asArg[MOVHW_DATA_START_ARGINDEX + uPart];
            if (bIndexed) {
                EXPECT_EQ(sData.uType, (uint32_t)QLU_REGTYPE_REGARRAY) << uPart;
                EXPECT_EQ(sData.uNumber, uArray);
                // The data arguments run over the whole set, uB - 1 + uPart, which is 6, 7 and 8,
                // although the load asked only for 7.
                EXPECT_EQ(sData.uArrayOffset, uB - 1 + uPart);
            } else {
                // Without an index the set is known for certain, so its parts are the temporaries
                // of sprite 2's own binding, in A, B, C order.
                EXPECT_EQ(sData.uType, (uint32_t)QLU_REGTYPE_TEMP) << uPart;
                EXPECT_EQ(sData.uNumber, psSprite->psFixedReg->auVRegNum[uPart]);
            }
        }
    }
    DropGroups();
}

/* Inputs are numbered in the order their register groups chain them, which
 * need not be the order they were made in: the program's bindings stay
 * ordered by their numbers, so each is found again when it is freed. */
TEST_F(PixelInputTest, CoefficientsNumberedAgainstTheirCreationOrderStayFindable)
{
    PIXELSHADER_INPUT *psEarly = nullptr, *psLate = nullptr;
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        // Besides group tracking this raises the SSA flag, which TrackGroups does not, so the
        // index is set up by hand here. DropGroups still undoes the tracking part at the end.
        psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED | QLU_FLAGS2_SSA_FORM;
        psEarly = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 0);
        psLate = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 1);
        AddFixedRegGroups(psState, psEarly->psFixedReg);
        AddFixedRegGroups(psState, psLate->psFixedReg);
        /* The later input's last register comes before the earlier input's
         * first. */
        const FIXED_REG *psA = psLate->psFixedReg, *psB = psEarly->psFixedReg;
        // Joins the last register of the later input to the first register of the earlier one. The
        // chain then reads late A, B, C, early A, B, C, the reverse of the creation order.
        REGISTER_GROUP *psTail =
            FindRegisterGroup(psState, psA->auVRegNum[COEFFICIENT_SET_SIZE - 1]);
        REGISTER_GROUP *psHead = FindRegisterGroup(psState, psB->auVRegNum[0]);
        LinkMandatoryNodes(psState, psTail, psHead);
        AssignCoefficientRegisters(psState);
    });
    // Numbers follow the chain: the later input takes 0 to 2 and the earlier one starts at 3.
    EXPECT_EQ(psLate->psFixedReg->sPReg.uNumber, 0u);
    EXPECT_EQ(psEarly->psFixedReg->sPReg.uNumber, COEFFICIENT_SET_SIZE);
    std::vector<uint32_t> auNumbers;
    // Collects the coefficient numbers in the order the tree walk meets them. Bindings of other
    // register types may share the program's tree and are skipped.
    ForEachFixedRegInTree(psState->apsProgram[psLate->psFixedReg->eProgram],
                          [&](FIXED_REG *psFixedReg) {
                              if (psFixedReg->sPReg.uType == QLU_REGTYPE_COEFFICIENT)
                                  auNumbers.push_back(psFixedReg->sPReg.uNumber);
                          });
    EXPECT_TRUE(std::is_sorted(auNumbers.begin(), auNumbers.end()));
    // The lookup descends by comparing keys, so a binding renumbered without being moved to its
    // new place in the tree would be missed, even though a full walk would still meet it.
    for (FIXED_REG *psFixedReg : {psEarly->psFixedReg, psLate->psFixedReg})
        EXPECT_NE(RBTree_Find(psState->apsProgram[psFixedReg->eProgram], &psFixedReg), nullptr);
    DropGroups();
}

// Assignment adds a coefficient array even when there is nothing to put in it. The new array is
// appended, so its index is the old array count; it holds no registers, and the flag marking the
// assignment as done is raised all the same.
TEST_F(PixelInputTest, AProgramWithoutInputsGetsAnEmptyCoefficientArray)
{
    uint32_t uArraysBefore = psState->uNumVecArrayRegs;
    Do([&] { AssignCoefficientRegisters(psState); });
    EXPECT_EQ(psState->sShader.psPS->uCoeffRegs, 0u);
    ASSERT_EQ(psState->uNumVecArrayRegs, uArraysBefore + 1);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArraysBefore];
    EXPECT_EQ(psArray->uRegType, (uint32_t)QLU_REGTYPE_COEFFICIENT);
    EXPECT_EQ(psArray->uNumRegs, 0u);
    EXPECT_NE(psState->uFlags & QLU_FLAGS_COEFFICIENTS_ASSIGNED, 0u);
}

TEST_F(PixelInputTest, RemappedRegisterIsReadAndWrittenAsTheArrayElement)
{
    ARG sT = Temp(), sOther = Temp();
    INST *psDef = NewInst(IMOV);
    INST *psUse = NewInst(IMOV);
    uint32_t uArray = 0;
    Do([&] {
        SetDestFromArg(psState, psDef, 0, &sT);
        SetSrcFromArg(psState, psDef, 0, &sOther);
        SetDestFromArg(psState, psUse, 0, &sOther);
        SetSrcFromArg(psState, psUse, 0, &sT);
        // The array has 12 registers, so the element 7 used for the remapping lies inside it.
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_COEFFICIENTS, 0, QLU_REGTYPE_COEFFICIENT, 12);
        RemapChainToRegArray(psState, UseDefGetChain(psState, QLU_REGTYPE_TEMP, sT.uNumber), uArray,
                             7);
    });
    // A remapping has to reach both ends of the chain: the destination that writes the register
    // and the source that reads it. Missing either would separate the value from its reader.
    for (const ARG *psArg : {&psDef->asDest[0], &psUse->asArg[0]}) {
        EXPECT_EQ(psArg->uType, (uint32_t)QLU_REGTYPE_REGARRAY);
        EXPECT_EQ(psArg->uNumber, uArray);
        EXPECT_EQ(psArg->uArrayOffset, 7u);
    }
    /* The other register is untouched. */
    EXPECT_EQ(psUse->asDest[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
    // A register without a use-def chain has no accesses to rewrite, so a null chain must be
    // accepted.
    Do([&] { RemapChainToRegArray(psState, nullptr, uArray, 0); });
}

TEST_F(PixelInputTest, AnIterationReadsTheInputOfItsFirstCoefficients)
{
    PIXELSHADER_INPUT *psPlain = nullptr;
    PIXELSHADER_TC_ARRAY *psTCArray = nullptr;
    Do([&] {
        psPlain = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 1);
        // Makes an array of three sets, so offsets 0 to 8 are inside it and 9 is the first one
        // past it.
        psTCArray = AddPixelShaderInputArray(psState, PIXELSHADER_INPUT_KIND_VARYING, 4, 3);
    });
    INST *psInst = NewInst(IFITERATION);
    const ARG sOwnTemp = Temp();
    // The input is found from the first coefficient alone. A temporary leads to it through its
    // defining binding; an array reference is divided by the set size, so offset 2 * 3 + 1 = 7
    // gives set 2, while offset 9 gives set 3 and fails the length check. A temporary not defined
    // by a binding, or any other register type, is an internal error.
    struct {
        ARG sFirstCoeff;
        const PIXELSHADER_INPUT *psInput; /* null: an internal error naming sCheck */
        const char *pszCheck;
    } asCases[] = {
        {MakeRef(QLU_REGTYPE_TEMP, psPlain->psFixedReg->auVRegNum[0]), psPlain, nullptr},
        {MakeRef(QLU_REGTYPE_REGARRAY, psTCArray->uRegArrayIdx), psTCArray->apsArrayElements[0],
         nullptr},
        /* inside the third set */
        {MakeRef(QLU_REGTYPE_REGARRAY, psTCArray->uRegArrayIdx, 2 * COEFFICIENT_SET_SIZE + 1),
         psTCArray->apsArrayElements[2], nullptr},
        /* past the array */
        {MakeRef(QLU_REGTYPE_REGARRAY, psTCArray->uRegArrayIdx, 3 * COEFFICIENT_SET_SIZE), nullptr,
         "uSet < psTCArray->uArrayLengthInCoeffSets"},
        {sOwnTemp, nullptr, "psDef != NULL && psDef->eType == DEF_TYPE_FIXEDREG"},
        {MakeRef(QLU_REGTYPE_HWTEMP, 3), nullptr, "psFirstCoeff->uType == QLU_REGTYPE_REGARRAY"},
    };
    for (const auto &sCase : asCases) {
        // One instruction serves all the cases; only its first coefficient argument is replaced
        // each time.
        Do([&] { SetSrcFromArg(psState, psInst, FITERATION_COEFF_ARG_START, &sCase.sFirstCoeff); });
        if (sCase.psInput != nullptr) {
            const PIXELSHADER_INPUT *psGot = nullptr;
            Do([&] { psGot = GetIterationInput(psState, psInst); });
            EXPECT_EQ(psGot, sCase.psInput)
                << "register " << sCase.sFirstCoeff.uType << ":" << sCase.sFirstCoeff.uNumber;
        } else {
            ExpectInternalError([&] { GetIterationInput(psState, psInst); }, sCase.pszCheck);
        }
    }
}

} // namespace

namespace {

/*
 * Iterations expanded into plane-equation arithmetic, evaluated: the
 * expanded block is run over float values given to the coefficient
 * temporaries and to the temporaries bound to the position registers.
 */
class IterationExpansionTest : public InstTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    void SetUp() override
    {
        InstTest::SetUp();
        // Iteration() appends to psBlock and Run() walks it, so both need the block in place
        // before the test body starts.
        Do([&] {
            psFunc = AllocFunction(psState, "TEST");
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
        });
    }

    /* An iteration of one set (A, B, C); perspective-correct with a W plane. */
    INST *Iteration(bool bPerspective, uint32_t uMode)
    {
        INST *psIter = NewInst(bPerspective ? IFITERATIONP : IFITERATION);
        Forget(psIter);
        Do([&] {
            // The count is the same with or without a W plane. The W arguments lie below
            // FITERATION_COEFF_ARG_START, among those the next loop marks unused, and a
            // perspective iteration then overwrites them.
            SetArgumentCount(psState, psIter, FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE);
            psIter->u.psIteration->uRepeat = 1;
            psIter->u.psIteration->uMode = uMode;
            psIter->u.psIteration->uIndexAlignment = QLU_UNDEF;
            for (uint32_t uArg = 0; uArg < FITERATION_COEFF_ARG_START; uArg++)
                SetSrcUnused(psState, psIter, uArg);
            for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
                asCoeff[uPart] = MakeNewTempArg(psState);
                SetSrcFromArg(psState, psIter, FITERATION_COEFF_ARG_START + uPart, &asCoeff[uPart]);
                if (bPerspective) {
                    asWCoeff[uPart] = MakeNewTempArg(psState);
                    SetSrcFromArg(psState, psIter, FITERATION_WCOEFF_ARG_START + uPart,
                                  &asWCoeff[uPart]);
                }
            }
            sResult = MakeNewTempArg(psState);
            SetDestFromArg(psState, psIter, 0, &sResult);
            AppendInst(psState, psBlock, psIter);
        });
        return psIter;
    }

    /* The temporary bound to a special register. */
    uint32_t SpecialTemp(uint32_t uNumber)
    {
        // The callback takes its context through a void pointer, so the wanted number and the
        // result travel in this struct instead of in lambda captures. The result stays QLU_UNDEF
        // when no binding has that special register, which is the case until something has bound
        // it.
        struct Find {
            uint32_t uNumber, uTemp;
        } s = {uNumber, QLU_UNDEF};
        ForAllFixedRegs(
            psState,
            [](COMPILER_STATE *, FIXED_REG *ps, void *pv) {
                Find *p = static_cast<Find *>(pv);
                if (ps->sPReg.uType == QLU_REGTYPE_SPECIAL_REGISTER &&
                    ps->sPReg.uNumber == p->uNumber)
                    p->uTemp = ps->auVRegNum[0];
            },
            &s);
        return s.uTemp;
    }

    /* Runs the block; an iteration left in it evaluates its plane at (fX, fY). */
    void Run(float fX, float fY)
    {
        // A small interpreter that goes through the block once in order. Values are keyed by
        // register number alone, whatever the register type, and reading a register that was never
        // given a value throws from map::at instead of yielding zero.
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
            auto V = [&](uint32_t uArg) { return aValue.at(ps->asArg[uArg].uNumber); };
            float fResult;
            switch (ps->eOpcode) {
            case IFMAD:
                fResult = V(0) * V(1) + V(2);
                break;
            case IFMUL:
                fResult = V(0) * V(1);
                break;
            case IFRCP:
                fResult = 1.0f / V(0);
                break;
            case IMOV:
            // Only source 0 carries the position. The forced sample count in source 1 is not
            // evaluated here; the test checks that argument separately.
            case IMOVSPECIAL2:
                fResult = V(0);
                break;
            case IFITERATION:
                fResult = V(FITERATION_COEFF_ARG_START) * fX +
                          V(FITERATION_COEFF_ARG_START + 1) * fY +
                          V(FITERATION_COEFF_ARG_START + 2);
                break;
            default:
                // An opcode outside this list fails the test, so an expansion that starts to emit
                // another instruction needs a case added above.
                FAIL() << "opcode " << ps->eOpcode;
            }
            aValue[ps->asDest[0].uNumber] = fResult;
        }
    }

    FUNC *psFunc = nullptr;
    CODEBLOCK *psBlock = nullptr;
    // Each call of Iteration() overwrites these, so they describe the latest iteration only. A
    // test with two iterations reads the registers from the instructions' arguments.
    ARG asCoeff[3], asWCoeff[3], sResult;
    std::map<uint32_t, float> aValue;
};

// One expansion and what it must leave behind. uXReg and uYReg are the special registers expected
// to supply the position for the mode, and uIterationsLeft is the number of iterations still in
// the block afterwards.
struct ExpansionCase {
    bool bPerspective;
    bool bWByArithmetic;
    uint32_t uMode;
    uint32_t uXReg, uYReg;
    uint32_t uIterationsLeft;
    /* The position comes from the TIR sample-position moves, read with the forced sample count. */
    bool bTIR;
};

class IterationExpansionCases : public IterationExpansionTest,
                                public ::testing::WithParamInterface<ExpansionCase> {};

TEST_P(IterationExpansionCases, ComputesThePlaneAtThePositionOfItsMode)
{
    const ExpansionCase &c = GetParam();
    INST *psIter = Iteration(c.bPerspective, c.uMode);
    const uint32_t uForcedCountArg = 1;
    if (c.bTIR) {
        psState->uCompilerFlags |= UF_ITERATION_TIR;
        // The count has to be in place before the expansion, which copies it to the moves it
        // creates.
        Do([&] { SetSrc(psState, psIter, uForcedCountArg, QLU_REGTYPE_SHARED, 0); });
    }
    Do([&] { ExpandIterationToPlaneEquation(psState, psIter, c.bWByArithmetic); });
    // The position has an x and a y, each read by its own move, so two are expected with the TIR
    // flag and none without it. Both must carry the forced count.
    uint32_t uTIRMoves = 0;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
        if (ps->eOpcode != IMOVSPECIAL2)
            continue;
        uTIRMoves++;
        EXPECT_EQ(ps->asArg[uForcedCountArg].uType, QLU_REGTYPE_SHARED);
        EXPECT_EQ(ps->asArg[uForcedCountArg].uNumber, 0u);
    }
    EXPECT_EQ(uTIRMoves, c.bTIR ? 2u : 0u);
    // The plane gives 0.5 * 3.5 + 4 * -2 + 1.25 = -5 and the W plane 0.25 * 3.5 + 0.5 * -2 + 2 =
    // 1.875, so the perspective result is about -2.667. Swapping x and y would give 14.25 for the
    // first plane, so a mix-up shows.
    const float fX = 3.5f, fY = -2.0f, fA = 0.5f, fB = 4.0f, fC = 1.25f, fWA = 0.25f, fWB = 0.5f,
                fWC = 2.0f;
    aValue[asCoeff[0].uNumber] = fA;
    aValue[asCoeff[1].uNumber] = fB;
    aValue[asCoeff[2].uNumber] = fC;
    /* only a perspective iteration has W coefficients; the others' are never made */
    if (c.bPerspective) {
        aValue[asWCoeff[0].uNumber] = fWA;
        aValue[asWCoeff[1].uNumber] = fWB;
        aValue[asWCoeff[2].uNumber] = fWC;
    }
    // The position temporaries can only be looked up after the expansion, which is what binds them
    // to the special registers.
    ASSERT_NE(SpecialTemp(c.uXReg), QLU_UNDEF);
    aValue[SpecialTemp(c.uXReg)] = fX;
    aValue[SpecialTemp(c.uYReg)] = fY;
    Run(fX, fY);
    float fExpected = fA * fX + fB * fY + fC;
    if (c.bPerspective)
        fExpected /= fWA * fX + fWB * fY + fWC;
    // Compared with a tolerance because the block multiplies by a reciprocal where the expected
    // value is divided, and the two may round differently.
    EXPECT_FLOAT_EQ(aValue.at(sResult.uNumber), fExpected);
    uint32_t uIterations = 0;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
        uIterations += ps->eOpcode == IFITERATION || ps->eOpcode == IFITERATIONP;
    EXPECT_EQ(uIterations, c.uIterationsLeft);
}

TEST_F(IterationExpansionTest, AppendingRefusesMoreThanSixteenSetsAndAnOddF16First)
{
    INST *psFirst = Iteration(false, 0);
    INST *psSecond = Iteration(false, 0);
    bool bAppend = true;
    // Sixteen sets plus the second iteration's one make seventeen, one over the limit.
    psFirst->u.psIteration->uRepeat = 16;
    Do([&] { bAppend = CanAppendIteration(psState, psFirst, psSecond); });
    EXPECT_FALSE(bAppend);
    // Three sets are well below the limit, so this refusal comes from the odd count of an F16
    // iteration.
    psFirst->u.psIteration->uRepeat = 3;
    psFirst->u.psIteration->bF16Dest = 1;
    psSecond->u.psIteration->bF16Dest = 1;
    Do([&] { bAppend = CanAppendIteration(psState, psFirst, psSecond); });
    EXPECT_FALSE(bAppend);
    /* Different modes never join. */
    psFirst->u.psIteration->uRepeat = 2;
    psSecond->u.psIteration->uMode = ITERATION_MODE_SAMPLE;
    Do([&] { bAppend = CanAppendIteration(psState, psFirst, psSecond); });
    EXPECT_FALSE(bAppend);
    // Only the count was changed above, never the arguments, so it is put back to the one set the
    // instruction really holds.
    psFirst->u.psIteration->uRepeat = 1;
}

// The last two rows differ only in how W is obtained. By arithmetic no iteration remains;
// otherwise W is still iterated, which leaves one in the block. The two centroid rows show that
// the TIR moves read a different pair of special registers from the plain expansion.
INSTANTIATE_TEST_SUITE_P(
    Cases, IterationExpansionCases,
    ::testing::Values(ExpansionCase{false, false, 0, 33, 35, 0, false},
                      ExpansionCase{false, false, ITERATION_MODE_SAMPLE, 34, 36, 0, false},
                      ExpansionCase{false, false, ITERATION_MODE_CENTROID, 52, 53, 0, false},
                      ExpansionCase{true, true, ITERATION_MODE_CENTROID, 54, 55, 0, true},
                      ExpansionCase{true, true, 0, 33, 35, 0, false},
                      ExpansionCase{true, false, 0, 33, 35, 1, false}));

/* Two single F16 iterations joined either way round: the low set comes first
 * and the high set second, and the registers of the two sets are then
 * required adjacent, so no other register can come between them. */
class CombineLowHighTest : public IterationExpansionTest,
                           public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        IterationExpansionTest::SetUp();
        // Pairing records adjacency in the register groups, so the index must exist before the
        // test body. It is destroyed ahead of the base TearDown, while the compiler state is still
        // there.
        Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    }
    void TearDown() override
    {
        Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
        IterationExpansionTest::TearDown();
    }
};

TEST_P(CombineLowHighTest, LowSetFirstHighSetSecond)
{
    // The parameter picks which of the two instructions receives the joined result. The order of
    // the sets must be the same either way.
    bool bIntoHigh = GetParam();
    INST *psLow = Iteration(false, 0);
    INST *psHigh = Iteration(false, 0);
    std::vector<uint32_t> auExpected;
    // The six registers are noted before joining, low A, B, C and then high A, B, C, because
    // joining rewrites the arguments of one of these instructions.
    for (INST *ps : {psLow, psHigh})
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
            auExpected.push_back(ps->asArg[FITERATION_COEFF_ARG_START + uPart].uNumber);
    bool bGroupable = false;
    Do([&] { bGroupable = TryGroupIterationPair(psState, psLow, psHigh); });
    EXPECT_TRUE(bGroupable);

    INST *psDest = bIntoHigh ? psHigh : psLow;
    Do([&] { CombineLowHighIterations(psState, psDest, psLow, psHigh); });
    ASSERT_EQ(psDest->u.psIteration->uRepeat, 2u);
    ASSERT_EQ(GetArgumentCount(psDest), FITERATION_COEFF_ARG_START + 2 * COEFFICIENT_SET_SIZE);
    std::vector<uint32_t> auCoeffs;
    for (uint32_t uArg = 0; uArg < 2 * COEFFICIENT_SET_SIZE; uArg++) {
        const ARG &sArg = psDest->asArg[FITERATION_COEFF_ARG_START + uArg];
        EXPECT_EQ(sArg.uType, QLU_REGTYPE_TEMP);
        auCoeffs.push_back(sArg.uNumber);
    }
    EXPECT_EQ(auCoeffs, auExpected);

    /* Now linked: a third set cannot take the high set's place after the low one. */
    INST *psThird = Iteration(false, 0);
    // Asks whether the third set's A could directly follow the low set's C, at argument offset 2.
    // That place is already taken by the high set's A, so the answer must be no; bGroupable was
    // true until here.
    Do([&] {
        bGroupable = RegistersAreConsecutive(
            psState, &psDest->asArg[FITERATION_COEFF_ARG_START + 2],
            &psThird->asArg[FITERATION_COEFF_ARG_START], REGISTER_GROUP_PRIORITY_ITERATION);
    });
    EXPECT_FALSE(bGroupable);
}

INSTANTIATE_TEST_SUITE_P(Cases, CombineLowHighTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &sInfo) {
                             return std::string(sInfo.param ? "IntoHigh" : "IntoLow");
                         });

/* Iterations of different sample modes never pair. */
TEST_F(IterationExpansionTest, IncompatibleF16IterationsDoNotGroup)
{
    INST *psLow = Iteration(false, 0);
    INST *psHigh = Iteration(false, ITERATION_MODE_SAMPLE);
    // Starts as true so that the refusal has to come from the call.
    bool bGroupable = true;
    Do([&] { bGroupable = TryGroupIterationPair(psState, psLow, psHigh); });
    EXPECT_FALSE(bGroupable);
}

} // namespace

/* An iteration of plane coefficients stays; one whose set (or, perspective-correct, whose W set)
 * is held in other registers becomes plane-equation arithmetic. */
TEST_F(IterationExpansionTest, OnlyIterationsOfNonCoefficientValuesAreExpanded)
{
    // The iterations are built on temporaries, and a row with bCoeffs or bWCoeffs set replaces
    // them with coefficient registers. In the last row the main set is in coefficients and the W
    // set alone forces the expansion.
    const struct {
        const char *pszName;
        bool bPerspective, bCoeffs, bWCoeffs, bExpanded;
    } asRows[] = {{"coefficients", false, true, true, false},
                  {"temporaries", false, false, true, true},
                  {"perspective, coefficients", true, true, true, false},
                  {"perspective, W plane in temporaries", true, true, false, true}};
    for (const auto &sRow : asRows) {
        SCOPED_TRACE(sRow.pszName);
        INST *psIter = Iteration(sRow.bPerspective, 0);
        Do([&] {
            for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
                if (sRow.bCoeffs)
                    SetSrc(psState, psIter, FITERATION_COEFF_ARG_START + uPart,
                           QLU_REGTYPE_COEFFICIENT, uPart);
                // The W set takes registers 3 to 5, next to the main set's 0 to 2, so the two
                // planes do not overlap.
                if (sRow.bPerspective && sRow.bWCoeffs)
                    SetSrc(psState, psIter, FITERATION_WCOEFF_ARG_START + uPart,
                           QLU_REGTYPE_COEFFICIENT, 3 + uPart);
            }
            // IsCoefficientSrc is checked on the main set only, so it is true in the last row as
            // well, although that iteration is expanded.
            bool bAllCoefficient = true;
            for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
                bAllCoefficient &=
                    IsCoefficientSrc(psState, psIter, FITERATION_COEFF_ARG_START + uPart);
            EXPECT_EQ(bAllCoefficient, sRow.bCoeffs);
            ExpandNonCoefficientIteration(psState, psIter);
        });
        // The iteration is searched for by address and never dereferenced, because an expanded one
        // has left the block and may no longer exist.
        bool bLeft = false;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            bLeft |= ps == psIter;
        EXPECT_EQ(bLeft, !sRow.bExpanded);
        // All rows share the fixture's one block, so it is emptied before the next row appends its
        // iteration.
        Do([&] { DeleteBlockInsts(psState, psBlock); });
    }
}
