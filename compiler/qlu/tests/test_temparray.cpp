/*
 * Indexable temporary arrays after conversion: placement in registers or
 * scratch memory, the lowering of their accesses and the bounds handling of
 * each form.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "inst_mem.h"
#include "ir/insttab.h"

using namespace uf;

namespace {

/* Tags 3 (8 components), 7 (40), 5 (3) and 9 (10). */
const UNIFLEX_INDEXABLE_TEMP_SIZE g_asArrays[] = {{3, 8}, {7, 40}, {5, 3}, {9, 10}};
// Factor by which a clamped scratch index is expected to be multiplied. The check compares the
// immediate operand itself, so this value has to change together with the lowering.
const uint32_t SCRATCH_INSTANCES = 16384;

// Tests build a program with ConvertMoves, may then change limits on psState, call Lower, and
// inspect the instructions left over. The limits are read by the array passes, so changing them
// between the two calls is early enough.
class TempArrayPassTest : public ConvertTest<QLU_SHADERTYPE_COMPUTE> {
protected:
    void SetUp() override
    {
        // The count has to match the number of entries in g_asArrays. Both are set before the base
        // SetUp, while the settings below go straight into psState and therefore follow it.
        f.params.uIndexableTempArrayCount = 4;
        f.params.psIndexableTempArraySize = g_asArrays;
        ConvertTest::SetUp();
        // psState receives pointers to these arguments, not copies, which is why they are fixture
        // members and not locals of SetUp.
        asScratchBase[0] = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0x1000);
        asScratchBase[1] = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        sPerCoreSize = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0x100000);
        psState->psPrivateScratchBase = asScratchBase;
        psState->psPerCoreScratchAreaSizeInBytes = &sPerCoreSize;
        psState->uCompilerFlags2 |= UF2_ERRORCHECK_UNINITIALISED_TEMPS; /* warnings are printed */
        // Large enough for the arrays of these tests to go to registers. A test that wants scratch
        // memory sets the limit to 0 before it calls Lower.
        psState->uTempArrayRegisterLimit = 100;
    }

    // Builds an operand on an indexable temporary. eKind only picks the direction: UFREG_TYPE_TEMP
    // gives a source, where pszSel is a swizzle, and any other kind gives a destination, where
    // pszSel is a mask. The register type is UFREG_TYPE_INDEXABLETEMP in both cases.
    static UNIFLEX_REGISTER Element(UFREG_TYPE eKind, uint32_t uTag, uint32_t uNum,
                                    const char *pszSel, UFREG_RELATIVEINDEX eIndex)
    {
        UNIFLEX_REGISTER s = eKind == UFREG_TYPE_TEMP ? Src(UFREG_TYPE_INDEXABLETEMP, uNum, pszSel)
                                                      : Dst(UFREG_TYPE_INDEXABLETEMP, uNum, pszSel);
        s.uArrayTag = uTag;
        s.eRelativeIndex = eIndex;
        return s;
    }
    /* A read (r<n> = array element) or write (array element = r0). */
    static UNIFLEX_REGISTER Read(uint32_t uTag, uint32_t uNum, const char *pszSwiz,
                                 UFREG_RELATIVEINDEX eIndex = UFREG_RELATIVEINDEX_NONE)
    {
        return Element(UFREG_TYPE_TEMP, uTag, uNum, pszSwiz, eIndex);
    }
    static UNIFLEX_REGISTER Write(uint32_t uTag, uint32_t uNum, const char *pszMask,
                                  UFREG_RELATIVEINDEX eIndex = UFREG_RELATIVEINDEX_NONE)
    {
        return Element(UFREG_TYPE_INDEXABLETEMP, uTag, uNum, pszMask, eIndex);
    }

    // Converts one MOV for each {destination, source} pair, in the order given, and ends the
    // program with a RET. The arrays are still accessed through ILDARR and ISTARR afterwards;
    // Lower is a separate call so that limits can be set in between.
    UF_ERR
    ConvertMoves(std::initializer_list<std::pair<UNIFLEX_REGISTER, UNIFLEX_REGISTER>> asMoves)
    {
        UfProgram p;
        p.Main();
        for (const auto &sMove : asMoves)
            p.Add(UFOP_MOV, sMove.first, {sMove.second});
        p.Add(UFOP_RET);
        return Convert(p);
    }

    /* The pipeline's array steps up to their lowering. */
    UF_ERR Lower()
    {
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        // Placement runs first because it decides which arrays live in registers; the conversion
        // to memory then deals with the arrays that were not placed.
        return f.Run([&] {
            PlaceTempArraysInRegisters(psState);
            RemoveDeadTempArrayAccesses(psState);
            ConvertTempArraysToMemory(psState);
        });
    }

    /* The instruction that defines temporary uTemp. */
    INST *DefOf(uint32_t uTemp)
    {
        // Searches the blocks of the main function in index order and checks every destination, so
        // a temporary written as a second result is found as well. With several definitions the
        // first one met is returned, with none nullptr.
        CFG *psCfg = &psState->psMainFirstFragment->sCfg;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
            for (INST *ps = GetFirstInst(psCfg->apsAllBlocks[uBlock]); ps != nullptr;
                 ps = GetNextInst(ps))
                for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++)
                    if (ps->asDest[uDest].uType == QLU_REGTYPE_TEMP &&
                        ps->asDest[uDest].uNumber == uTemp)
                        return ps;
        return nullptr;
    }

    ARG asScratchBase[2];
    ARG sPerCoreSize;
};

/* A computed index into scratch memory is clamped to the last element it can
 * reach before it is scaled, so no instance reaches another's slots. */
TEST_F(TempArrayPassTest, ScratchIndexIsClampedIntoItsArray)
{
    // The read is component 0 * 4 + 1 = 1 of array 7 and the write is component 2 * 4 + 3 = 11.
    // Each uses its own address channel, so the two clamps can be told apart.
    ASSERT_EQ(ConvertMoves({{TD(2, "x"), Read(7, 0, "yyyy", UFREG_RELATIVEINDEX_A0X)},
                            {Write(7, 2, "w", UFREG_RELATIVEINDEX_A0Y), TS(0, "x")}}),
              UF_OK)
        << f.alloc.printed;
    // No register budget, so the array has to go to scratch memory.
    psState->uTempArrayRegisterLimit = 0;
    ASSERT_EQ(Lower(), UF_OK) << f.alloc.printed << Dump();
    EXPECT_TRUE(Insts(ILDARR).empty() && Insts(ISTARR).empty()) << Dump();

    /* Element 1 + 4i of 40 reaches i = 9; element 11 + 4i reaches i = 7. */
    std::vector<INST *> apsMin = Insts(IUMIN32);
    ASSERT_EQ(apsMin.size(), 2u) << Dump();
    // Highest index i with first + 4i <= 39: (39 - 1) / 4 = 9 and (39 - 11) / 4 = 7, both rounded
    // down. One step more would reach 41 and 43, past the 40 components.
    const uint32_t auMaxIndex[2] = {9, 7};
    std::vector<INST *> apsMul = Insts(IUMUL32);
    ASSERT_EQ(apsMul.size(), 2u) << Dump();
    for (uint32_t u = 0; u < 2; u++) {
        EXPECT_EQ(apsMin[u]->asArg[1].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
        EXPECT_EQ(apsMin[u]->asArg[1].uNumber, auMaxIndex[u]) << Dump();
        EXPECT_EQ(apsMin[u]->asArg[0].uNumber, 4u + u) << "the address register channel";
        // The multiply has to read the result of the minimum. Scaling the raw address register
        // would bypass the clamp.
        EXPECT_EQ(apsMul[u]->asArg[0].uNumber, apsMin[u]->asDest[0].uNumber) << Dump();
        EXPECT_EQ(apsMul[u]->asArg[1].uNumber, SCRATCH_INSTANCES);
    }
    std::vector<INST *> apsLoad = Insts(ILD), apsStore = Insts(IST);
    ASSERT_EQ(apsLoad.size(), 1u) << Dump();
    ASSERT_EQ(apsStore.size(), 1u) << Dump();
    // The load must name the one array it can touch. Index 1 is the position of tag 7 in
    // g_asArrays, not the tag, and the same position selects the entry in apsTempVecArray.
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, apsLoad[0]);
    ASSERT_NE(psDeps, nullptr);
    ASSERT_EQ(psDeps->uCount, 1u);
    EXPECT_EQ(psDeps->asBuffers[0].eBufferType, 2u);
    EXPECT_EQ(psDeps->asBuffers[0].uIndex, 1u);
    EXPECT_EQ(psState->apsTempVecArray[1]->uBlockSizeInDwords, 4u);
    // Just the 40 dwords of array 7: the other three arrays are declared but not accessed, and
    // take no scratch space.
    EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, 40u);
}

/* Arrays stepped by less than a vec4 are interleaved dword by dword and
 * start on a four-dword boundary. */
TEST_F(TempArrayPassTest, ScratchLayoutFollowsTheStride)
{
    psState->uCompilerFlags |= UF_GLSL;
    UNIFLEX_REGISTER sStrided = Read(9, 0, "xxxx", UFREG_RELATIVEINDEX_A0X);
    // One index step moves two components, not a whole vec4, so this access can reach components
    // 0, 2, 4, 6 and 8 of array 9.
    sStrided.uIndexStride = 2;
    ASSERT_EQ(ConvertMoves({{TD(2, "x"), Read(5, 0, "zzzz")}, {TD(3, "x"), sStrided}}), UF_OK)
        << f.alloc.printed;
    psState->uTempArrayRegisterLimit = 0;
    ASSERT_EQ(Lower(), UF_OK) << f.alloc.printed << Dump();
    // Positions 2 and 3 in g_asArrays hold tags 5 and 9.
    const TEMP_VEC_ARRAY *psSmall = psState->apsTempVecArray[2];
    const TEMP_VEC_ARRAY *psStrided = psState->apsTempVecArray[3];
    ASSERT_NE(psSmall, nullptr);
    ASSERT_NE(psStrided, nullptr);
    EXPECT_EQ(psSmall->uBlockSizeInDwords, 4u);
    EXPECT_EQ(psSmall->uScratchOffset, 0u);
    EXPECT_EQ(psStrided->uBlockSizeInDwords, 1u);
    // Array 5 fills dwords 0 to 2, and rounding 3 up to a multiple of four puts the next array at
    // 4. Its 10 dwords would end at 14, which is rounded up to the total of 16.
    EXPECT_EQ(psStrided->uScratchOffset, 4u);
    EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, 16u);
    /* Element 0 + 2i of 10 reaches i = 4. */
    std::vector<INST *> apsMin = Insts(IUMIN32);
    // One clamp for two reads: the constant index into array 5 needs none.
    ASSERT_EQ(apsMin.size(), 1u) << Dump();
    EXPECT_EQ(apsMin[0]->asArg[1].uNumber, 4u);
}

// Array 7 has 40 components, registers 0 to 9. Reading register 10 lands on component 40, one past
// the end; that is a warning and not an error, so Lower still returns UF_OK.
TEST_F(TempArrayPassTest, ConstantIndexBeyondARegisterArrayWarnsAndUsesElementZero)
{
    ASSERT_EQ(ConvertMoves({{Write(7, 0, "x"), TS(0, "x")}, {TD(2, "x"), Read(7, 10, "xxxx")}}),
              UF_OK)
        << f.alloc.printed;
    ASSERT_EQ(Lower(), UF_OK) << f.alloc.printed << Dump();
    // The offset in the message counts components, 10 * 4 + 0 = 40, and the array number is the
    // position in g_asArrays, not tag 7.
    EXPECT_NE(f.alloc.printed.find("array out-of-bounds access (at offset 40) for array 1, "
                                   "setting offset to 0"),
              std::string::npos)
        << f.alloc.printed;
    const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[1];
    ASSERT_TRUE(psArray != nullptr && psArray->bInRegs);
    std::vector<INST *> apsMove = Insts(IMOV);
    uint32_t uElementReads = 0;
    // Only sources are examined, so the store to element 0 is not counted. The single read left
    // must name the array's own register array at offset 0.
    for (INST *ps : apsMove)
        if (ps->asArg[0].uType == QLU_REGTYPE_REGARRAY) {
            EXPECT_EQ(ps->asArg[0].uNumber, psArray->uRegArray);
            EXPECT_EQ(ps->asArg[0].uArrayOffset, 0u) << Dump();
            uElementReads++;
        }
    EXPECT_EQ(uElementReads, 1u) << Dump();
}

// The constant part of the access and the computed part stay separate: register 0 channel Z
// becomes array offset 2, and the address register times 4 becomes the index operand.
TEST_F(TempArrayPassTest, ComputedIndexIntoRegistersIsAnIndexedCopyByTheStride)
{
    ASSERT_EQ(ConvertMoves({{Write(3, 1, "y"), TS(0, "x")},
                            {TD(2, "x"), Read(3, 0, "zzzz", UFREG_RELATIVEINDEX_A0X)}}),
              UF_OK)
        << f.alloc.printed;
    ASSERT_EQ(Lower(), UF_OK) << f.alloc.printed << Dump();
    std::vector<INST *> apsLoad = Insts(IIDXLOAD);
    ASSERT_EQ(apsLoad.size(), 1u) << Dump();
    EXPECT_EQ(apsLoad[0]->u.psIdxRW->uIndexAlignment, 4u);
    EXPECT_EQ(apsLoad[0]->asArg[0].uArrayOffset, 2u);
    // The index operand is traced back to its definition, which has to be the multiplication by
    // the vec4 stride of 4.
    INST *psScale = DefOf(apsLoad[0]->asArg[1].uNumber);
    ASSERT_NE(psScale, nullptr) << Dump();
    EXPECT_EQ(psScale->eOpcode, (uint32_t)IUMUL32) << Dump();
    EXPECT_EQ(psScale->asArg[1].uNumber, 4u);
    EXPECT_TRUE(Insts(IUMIN32).empty()) << "register arrays keep their own rule\n" << Dump();
}

/* In SSA form a register has one definition: the copy that replaces a load
 * from an array in registers takes the loaded value over from the load, at a
 * constant index and at a computed one. */
TEST_F(TempArrayPassTest, LoadsFromRegisterArraysKeepOneDefinitionInSSAForm)
{
    // Set before the conversion, so that the code is both built and lowered under the
    // one-definition rule.
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    ASSERT_EQ(ConvertMoves({{Write(3, 1, "y"), TS(0, "x")},
                            {TD(2, "x"), Read(3, 0, "yyyy")},
                            {TD(3, "x"), Read(3, 0, "yyyy", UFREG_RELATIVEINDEX_A0X)}}),
              UF_OK)
        << f.alloc.printed;
    ASSERT_EQ(Lower(), UF_OK) << f.alloc.printed << Dump();
    EXPECT_TRUE(Insts(ILDARR).empty()) << Dump();
    // Only the computed read needs an indexed load; the one at constant component 5 is replaced
    // without one.
    EXPECT_EQ(Insts(IIDXLOAD).size(), 1u) << Dump();
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
}

/* Arrays never read are dropped with their stores, but only when arrays may
 * go to registers at all. */
TEST_F(TempArrayPassTest, WriteOnlyArraysAreDroppedWhenRegistersAreOffered)
{
    for (uint32_t uBudget : {0u, 100u}) {
        SCOPED_TRACE(uBudget);
        // The test framework runs SetUp once for the whole test, but each budget needs an
        // untouched state. The current one is torn down first, including the one made before the
        // first round.
        TearDown();
        SetUp();
        ASSERT_EQ(ConvertMoves({{Write(3, 0, "x"), TS(0, "x")}}), UF_OK) << f.alloc.printed;
        // Replaces the 100 that SetUp has just stored, and so has to come after it.
        psState->uTempArrayRegisterLimit = uBudget;
        ASSERT_EQ(Lower(), UF_OK) << f.alloc.printed << Dump();
        // With budget 0 the array survives and its store becomes one IST. With 100 both the array
        // entry and the store are gone. No ISTARR remains in either case.
        EXPECT_EQ(psState->apsTempVecArray[0] == nullptr, uBudget != 0);
        EXPECT_EQ(Insts(IST).size(), uBudget == 0 ? 1u : 0u) << Dump();
        EXPECT_TRUE(Insts(ISTARR).empty()) << Dump();
    }
}

/* An array filled with constants once each and read with a computed index
 * becomes a range of constants; positions never written read 0. */
TEST_F(TempArrayPassTest, ConstantFilledArraysBecomeConstantRanges)
{
    // auStoreRegs holds the array register each of the two stores writes. {0, 1} fills positions 0
    // and 5 once each; {1, 1} writes position 5 twice, which rules the replacement out.
    struct Case {
        uint32_t auStoreRegs[2];
        bool bReplaced;
    };
    /* Register 0 X is position 0; register 1 Y is position 5. */
    const Case asCases[] = {{{0, 1}, true}, {{1, 1}, false}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.bReplaced);
        TearDown();
        SetUp();
        psState->sConstCalcProg.uInRegisterConstantLimit = 64;
        // After the two stores come a read with a computed index and a constant read of register 1
        // channel Z, position 6, which neither store writes.
        ASSERT_EQ(ConvertMoves(
                      {{Write(3, c.auStoreRegs[0], c.auStoreRegs[0] == 0 ? "x" : "y"), TS(0, "x")},
                       {Write(3, c.auStoreRegs[1], "y"), TS(0, "x")},
                       {TD(2, "x"), Read(3, 0, "xxxx", UFREG_RELATIVEINDEX_A0X)},
                       {TD(3, "x"), Read(3, 1, "zzzz")}}),
                  UF_OK)
            << f.alloc.printed;
        // The converted stores take their value from r0, so constants are patched in as source 1.
        // Starting at 11 keeps both values different from the 0 that an unwritten position must
        // read.
        uint32_t uValue = 11;
        for (INST *ps : Insts(ISTARR))
            Do([&] { SetSrc(psState, ps, 1, QLU_REGTYPE_IMMEDIATE, uValue++); });
        // Only the replacement pass runs here, not Lower, so in the refused case the original
        // ISTARR and ILDARR must still be present.
        ASSERT_EQ(f.Run([&] {
            psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
            ReplaceConstTempArrays(psState);
        }),
                  UF_OK)
            << f.alloc.printed << Dump();
        EXPECT_EQ(psState->apsTempVecArray[0] == nullptr, c.bReplaced);
        EXPECT_EQ(Insts(ISTARR).empty(), c.bReplaced) << Dump();
        EXPECT_EQ(Insts(ILDARR).empty(), c.bReplaced) << Dump();
        if (!c.bReplaced)
            continue;
        // The computed read becomes an indexed load whose source is a register array of the
        // constant-range type.
        std::vector<INST *> apsLoad = Insts(IIDXLOAD);
        ASSERT_EQ(apsLoad.size(), 1u) << Dump();
        const ARG &sElement = apsLoad[0]->asArg[0];
        ASSERT_EQ(sElement.uType, (uint32_t)QLU_REGTYPE_REGARRAY);
        EXPECT_EQ(psState->apsVecArrayReg[sElement.uNumber]->eArrayType,
                  (uint32_t)ARRAY_TYPE_CONST_RANGE);
        // Position 6 has no stored value, so its read must turn into a move of the immediate 0.
        bool bZeroRead = false;
        for (INST *ps : Insts(IMOV))
            bZeroRead |= ps->asArg[0].uType == QLU_REGTYPE_IMMEDIATE && ps->asArg[0].uNumber == 0;
        EXPECT_TRUE(bZeroRead) << Dump();
    }
}

} // namespace
