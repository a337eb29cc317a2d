/*
 * Memory conversions: cache-mode fences, flat addresses and the local-memory
 * arrays that memory instructions name so that later passes see their
 * dependencies.
 */
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "convert_fixture.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "ir/insttab.h"

using namespace uf;

namespace {

// Converts short compute programs that touch memory and inspects the resulting fences, loads,
// stores and dependency records. Most tests pass one instruction through ConvertOne, collect the
// converted instructions by opcode and compare their arguments with the temporaries that InputTemp
// reports for an input register and channel. The flat address test executes the result instead,
// and the local memory test installs hand-made regions in the shader state and calls the naming
// routine directly. The refusal tests check both the status and the printed text.
class MemConvertTest : public ConvertTest<QLU_SHADERTYPE_COMPUTE> {
protected:
    // Wraps a single instruction in a main program that ends in RET, so whatever Insts finds
    // afterwards comes from converting that instruction and the return.
    UF_ERR ConvertOne(UFOP eOp, UNIFLEX_REGISTER sDest,
                      std::initializer_list<UNIFLEX_REGISTER> asSrcs, uint32_t uFlags = 0)
    {
        UfProgram p;
        p.Main();
        p.Add(eOp, sDest, asSrcs).uFlags = uFlags;
        p.Add(UFOP_RET);
        return Convert(p);
    }
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        Do([&] { uNum = GetInputTempRegNum(psState, uReg, uChan); });
        return uNum;
    }
};

// One input instruction becomes three: a fence and two data fences, and each must carry the
// ordering taken from the flag word. The destination has an empty mask, since the operation yields
// no value.
TEST_F(MemConvertTest, CacheModeIsAFenceAndTwoDataFencesWithTheOrder)
{
    // The level and the scope each occupy one bit of the flag word, placed by value: level 2 is
    // bit 5 here, and scope 5 is bit 13. The checks below expect the plain numbers 2 and 5 back.
    const uint32_t LEVEL_2 = 1u << 5, SCOPE_5 = 1u << 13, FLAG_A = 1u << 27;
    ASSERT_EQ(ConvertOne(UFOP_CACHE_MOD, TD(0, ""), {}, LEVEL_2 | SCOPE_5 | FLAG_A), UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsFence = Insts(IFENCE), apsIdf = Insts(IIDF);
    ASSERT_EQ(apsFence.size(), 1u) << Dump();
    ASSERT_EQ(apsIdf.size(), 2u) << Dump();
    const MEMBARRIER_PARAMS *psFence = apsFence[0]->u.psMemBarrier;
    EXPECT_EQ(psFence->sOrdering.eLevel, 2u);
    EXPECT_EQ(psFence->sOrdering.eScope, 5u);
    EXPECT_EQ(psFence->abFlags[0], 1u);
    EXPECT_EQ(psFence->abFlags[1], 0u);
    EXPECT_EQ(psFence->uWord, 2u) << "the widest scope has its own class";
    // The two data fences differ in argument 1 alone among the properties checked here, and their
    // order matters: the one with 0 comes first, the one with 0x8000 second.
    const uint32_t auSelector[2] = {0, 0x8000};
    for (uint32_t u = 0; u < 2; u++) {
        INST *ps = apsIdf[u];
        EXPECT_EQ(ps->asArg[1].uNumber, auSelector[u]);
        EXPECT_EQ(ps->u.psIdf->sOrdering.eLevel, 2u);
        EXPECT_TRUE(ps->u.psIdf->bFlag && ps->u.psIdf->bFlag2);
    }
    // All three instructions must name exactly one buffer, the general memory one. The null test
    // comes first in the condition, so a missing record fails the assertion and is not
    // dereferenced.
    for (INST *ps : {apsFence[0], apsIdf[0], apsIdf[1]}) {
        const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, ps);
        ASSERT_TRUE(psDeps != nullptr && psDeps->uCount == 1) << Dump();
        EXPECT_EQ(psDeps->asBuffers[0].eBufferType, LDST_BUFFER_TYPE_MEMORY);
    }
}

// Source 0 is the high word and source 1 the low word, while the destination gets the low word
// first. With 0x12 and 0xABCD0000 as input, y receives 0xABCD0000 unchanged and z receives
// 0x00020012, the high word with bit 17 set as its tag.
TEST_F(MemConvertTest, GlobalFlatAddressTagsTheHighWord)
{
    ASSERT_EQ(ConvertOne(UFOP_MKFLAT_ADRS_GLOABL, TD(1, "yz", UF_REGFORMAT_U32),
                         {TS(0, "x", UF_REGFORMAT_U32), TS(0, "y", UF_REGFORMAT_U32)}),
              UF_OK)
        << f.alloc.printed;
    // Running the converted code checks the value that comes out, so the test does not depend on
    // which instructions the converter picks.
    InstEvaluator sEval(psState);
    sEval.SetTemp(InputTemp(0, 0), 0x00000012u);
    sEval.SetTemp(InputTemp(0, 1), 0xABCD0000u);
    // An exception from the evaluator is turned into an ordinary failure, so the report includes
    // the converted program.
    try {
        sEval.Run(psState->psMainFirstFragment);
        EXPECT_EQ(sEval.Temp(InputTemp(1, 1)), 0xABCD0000u) << Dump();
        EXPECT_EQ(sEval.Temp(InputTemp(1, 2)), 0x00020012u) << Dump();
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what() << "\n" << Dump();
    }
}

TEST_F(MemConvertTest, LocalFlatAddressOfAnotherSpaceIsAnInternalError)
{
    EXPECT_EQ(ConvertOne(UFOP_MKFLAT_ADRS, TD(1, "xy", UF_REGFORMAT_U32),
                         {Imm(UNIFLEX_ADDRESS_SPACE_LOCAL + 1), Imm(0), TS(0, "x")}),
              UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("UNIFLEX_ADDRESS_SPACE_LOCAL"), std::string::npos)
        << f.alloc.printed;
}

/* Regions in the store, and regions not yet placed (the conversion runs before the
 * placement), are named whole after the given arguments; regions in memory are left
 * out; any other placement is an internal error. */
struct LocalMemArraysCase {
    // One placement per region, in region order; the length of this list is the number of regions
    // the test creates.
    std::vector<uint32_t> aeLocation;
    UF_ERR eResult;
    std::vector<uint32_t> auNamed; /* indices of the regions named, in order */
};

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it the case would be shown as raw bytes.
void PrintTo(const LocalMemArraysCase &sCase, std::ostream *psOut)
{
    for (uint32_t eLocation : sCase.aeLocation)
        *psOut << eLocation << " ";
}

class LocalMemArraysTest : public MemConvertTest,
                           public ::testing::WithParamInterface<LocalMemArraysCase> {};

TEST_P(LocalMemArraysTest, MemoryInstructionsNameTheLocalMemoryNotInMemory)
{
    const LocalMemArraysCase &sCase = GetParam();
    // A NOP is converted only to obtain a compute shader state; the regions are then put into that
    // state by hand.
    ASSERT_EQ(ConvertOne(UFOP_NOP, TD(0, ""), {}), UF_OK) << f.alloc.printed;
    ASSERT_NE(psState->sShader.psCS, nullptr);
    COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    // The shader state is given a bare pointer into this vector, so the vector must not be resized
    // while the pointer is installed.
    std::vector<LOCAL_MEMORY_REGION_STATE> asRegions(sCase.aeLocation.size());
    Do([&] {
        for (uint32_t u = 0; u < asRegions.size(); u++) {
            // Each region gets an array of its own, so the array numbers compared at the end
            // identify the region as well as the order.
            asRegions[u].uArrayIdx =
                AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, 0, QLU_REGTYPE_TEMP, 4);
            asRegions[u].uBase = 0;
            asRegions[u].uPlacement = sCase.aeLocation[u];
        }
    });
    psCS->uLocalMemRegionCount = (uint32_t)asRegions.size();
    psCS->asLocalMem = asRegions.data();
    INST *psInst = nullptr;
    psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
    UF_ERR eResult = f.Run([&] {
        psInst = AllocInst(psState, nullptr);
        // The instruction starts without arguments or destinations, so the counts checked later
        // are those of the named regions alone.
        SetOpcodeAndDestCount(psState, psInst, ILFENCE, 0);
        SetArgumentCount(psState, psInst, 0);
        AddLocalMemoryArrays(psState, psInst, 0, 0);
    });
    // The region pointer is taken back before the assertions, because a failed ASSERT returns at
    // once and destroys the vector. Leaving the pointer in place would have the shader state refer
    // to freed memory during teardown.
    psCS->uLocalMemRegionCount = 0;
    psCS->asLocalMem = nullptr;
    ASSERT_EQ(eResult, sCase.eResult) << f.alloc.printed;
    // A refused case has no finished argument list to compare, so it ends after its message is
    // checked.
    if (sCase.eResult != UF_OK) {
        EXPECT_NE(f.alloc.printed.find("LOCAL_MEMORY_LOCATION_MEMORY"), std::string::npos)
            << f.alloc.printed;
        return;
    }
    ASSERT_EQ(GetArgumentCount(psInst), (uint32_t)sCase.auNamed.size());
    ASSERT_EQ(psInst->uDestCount, (uint32_t)sCase.auNamed.size());
    // A named region appears both as argument u and as destination u, so the instruction counts as
    // reading and writing it. For placements store, memory, store the named indices are 0 and 2:
    // region 1 is skipped and leaves no gap in the argument list.
    for (uint32_t u = 0; u < sCase.auNamed.size(); u++) {
        EXPECT_EQ(psInst->asArg[u].uNumber, asRegions[sCase.auNamed[u]].uArrayIdx) << u;
        EXPECT_EQ(psInst->asDest[u].uNumber, asRegions[sCase.auNamed[u]].uArrayIdx) << u;
        EXPECT_EQ(psInst->asDest[u].uType, (uint32_t)QLU_REGTYPE_WHOLEARRAY) << u;
    }
    // The instruction was allocated but not appended to a block, so the test releases it itself.
    Do([&] { FreeInst(psState, psInst); });
}

INSTANTIATE_TEST_SUITE_P(
    Placements, LocalMemArraysTest,
    ::testing::Values(
        LocalMemArraysCase{{LOCAL_MEMORY_LOCATION_STORE, LOCAL_MEMORY_LOCATION_MEMORY,
                            LOCAL_MEMORY_LOCATION_STORE},
                           UF_OK,
                           {0, 2}},
        LocalMemArraysCase{
            {LOCAL_MEMORY_LOCATION_UNASSIGNED, LOCAL_MEMORY_LOCATION_UNASSIGNED}, UF_OK, {0, 1}},
        LocalMemArraysCase{
            {LOCAL_MEMORY_LOCATION_MEMORY, LOCAL_MEMORY_LOCATION_UNASSIGNED}, UF_OK, {1}},
        LocalMemArraysCase{
            {LOCAL_MEMORY_LOCATION_STORE, LOCAL_MEMORY_LOCATION_MEMORY + 1}, UF_ERR_INTERNAL, {}}));

/*
 * Block transfers. Sources: address high and low words, burst X (bytes),
 * count Y, row stride, then the address space (loads) or the local data
 * (stores).
 */
const uint32_t DMA_STRIDE_SOURCE = MEM_STRIDE_OR_STATIC_OFFSET_SOURCE;

UNIFLEX_REGISTER LocalReg(uint32_t uNum, const char *pszSwiz = "xyzw")
{
    return Src(UFREG_TYPE_LOCAL, uNum, pszSwiz);
}

/* Words of X x Y bytes fill the destination channels from the first
 * written one on, into the following registers. */
TEST_F(MemConvertTest, TwoDimensionalLoadFillsRegistersWordByWord)
{
    // Two rows of 8 bytes make 16 bytes, or four words. The yzw mask takes the first three into
    // register 1, and the fourth continues in x of register 2, although the mask does not include
    // x.
    ASSERT_EQ(ConvertOne(UFOP_2DLOAD, TD(1, "yzw", UF_REGFORMAT_U32),
                         {TS(0, "x"), TS(0, "y"), Imm(8), Imm(2), TS(0, "z"), Imm(0)}),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsLoad = Insts(ILD);
    ASSERT_EQ(apsLoad.size(), 1u) << Dump();
    INST *psLoad = apsLoad[0];
    const uint32_t auDest[4] = {InputTemp(1, 1), InputTemp(1, 2), InputTemp(1, 3), InputTemp(2, 0)};
    ASSERT_EQ(psLoad->uDestCount, 4u) << Dump();
    for (uint32_t u = 0; u < 4; u++)
        EXPECT_EQ(psLoad->asDest[u].uNumber, auDest[u]) << u;
    EXPECT_EQ(psLoad->u.psLdSt->uBurstLengthInBytes, 16u);
    EXPECT_EQ(GetMemBurstLengthXImmediate(psLoad), 8u);
    EXPECT_EQ(GetMemBurstLengthYImmediate(psLoad), 2u);
    const ARG *asAddr = GetMemBaseAddrArgs(psLoad);
    EXPECT_EQ(asAddr[0].uNumber, InputTemp(0, 1)) << "the low word is source 1";
    EXPECT_EQ(asAddr[1].uNumber, InputTemp(0, 0));
    // The stride was given as z of temporary 0, so its slot holds that channel's temporary; a
    // constant stride would be held as an immediate.
    EXPECT_EQ(psLoad->asArg[DMA_STRIDE_SOURCE].uNumber, InputTemp(0, 2));
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psLoad);
    ASSERT_TRUE(psDeps != nullptr && psDeps->uCount == 1) << Dump();
    EXPECT_EQ(psDeps->asBuffers[0].eBufferType, LDST_BUFFER_TYPE_MEMORY);
}

/* A load's or a store's address is its high word in source 0 and its low word in source 1, as
 * the front library's writer gives them and as a memory atomic's is; the instruction's pair
 * holds the low word first. */
TEST_F(MemConvertTest, AddressPairHoldsTheLowWordFirst)
{
    const UNIFLEX_REGISTER sHigh = TS(0, "xxxx", UF_REGFORMAT_U32),
                           sLow = TS(0, "yyyy", UF_REGFORMAT_U32);
    // The load and the store agree on sources 0, 1 and 3 and differ in the third and fifth, so the
    // same address check can run over both. In the store the fifth source is a temporary.
    const struct {
        UFOP eOp;
        UNIFLEX_REGISTER sDest, sThird, sFifth;
        uint32_t eOpcode;
    } asCases[] = {
        {UFOP_MEMLD, TD(4, "x"), Imm(0), Imm(1), ILD},
        {UFOP_MEMST, TD(0, ""), Imm(1), TS(4, "xxxx"), IST},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.eOpcode);
        // The fixture is torn down and set up again by hand, because gtest does so only once per
        // test; the second conversion then starts from a fresh state and the access count stays
        // exact.
        TearDown();
        SetUp();
        ASSERT_EQ(ConvertOne(c.eOp, c.sDest, {sHigh, sLow, c.sThird, Imm(0), c.sFifth}), UF_OK)
            << f.alloc.printed;
        std::vector<INST *> apsAccess = Insts(c.eOpcode);
        ASSERT_EQ(apsAccess.size(), 1u) << Dump();
        const ARG *asAddr = GetMemBaseAddrArgs(apsAccess[0]);
        EXPECT_EQ(asAddr[0].uNumber, InputTemp(0, 1)) << "the low word is source 1";
        EXPECT_EQ(asAddr[1].uNumber, InputTemp(0, 0));
        /* Nothing is added to the pair. */
        EXPECT_TRUE(
            IsZeroImmediateSrc(psState, &apsAccess[0]->asArg[GetMemOffsetArgIndex(apsAccess[0])]))
            << Dump();
    }
}

/* A store out of local memory names its first word in the index slot and
 * depends on buffer 2 alone. */
TEST_F(MemConvertTest, LocalStoreNamesItsFirstWord)
{
    // Register 3 with selector z is word 4 * 3 + 2 = 14 of local memory. The selector only says
    // where the transfer starts; its length comes from 16 bytes in each of 4 rows.
    ASSERT_EQ(ConvertOne(UFOP_2DSTORE, TD(0, ""),
                         {TS(0, "x"), TS(0, "y"), Imm(16), Imm(4), Imm(64), LocalReg(3, "zzzz")}),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsStore = Insts(IST);
    ASSERT_EQ(apsStore.size(), 1u) << Dump();
    INST *psStore = apsStore[0];
    // The exact argument count is asserted first because the checks below index fixed slots.
    ASSERT_EQ(GetArgumentCount(psStore), 14u);
    EXPECT_EQ(psStore->asArg[MEM_INDEX_SOURCE].uType, (uint32_t)QLU_REGTYPE_REGARRAY);
    EXPECT_EQ(psStore->asArg[MEM_INDEX_SOURCE].uArrayOffset, 4 * 3 + 2u);
    EXPECT_TRUE(IsZeroImmediateSrc(psState, &psStore->asArg[MEMSTORE_OFFSET_SOURCE]));
    EXPECT_EQ(GetMemBurstLengthXImmediate(psStore), 16u);
    EXPECT_EQ(GetMemBurstLengthYImmediate(psStore), 4u);
    // The stride is an immediate here, so uNumber is the value 64 itself and not a register
    // number.
    EXPECT_EQ(psStore->asArg[DMA_STRIDE_SOURCE].uNumber, 64u);
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psStore);
    ASSERT_TRUE(psDeps != nullptr && psDeps->uCount == 1) << Dump();
    EXPECT_EQ(psDeps->asBuffers[0].eBufferType, 2u);
    EXPECT_EQ(psDeps->asBuffers[0].uIndex, MEMDEP_WHOLE_BUFFER);
}

// The byte count is rounded up to whole words: 10 bytes need 3. The destination mask y gives only
// the starting point, so the words land at offsets 5, 6 and 7, that is y, z and w of local
// register 1.
TEST_F(MemConvertTest, ContextSwitchLoadOfAKnownSizeWritesEachWord)
{
    ASSERT_EQ(
        ConvertOne(UFOP_CSLOAD, Dst(UFREG_TYPE_LOCAL, 1, "y"), {TS(0, "x"), TS(0, "y"), Imm(10)}),
        UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsLoad = Insts(ILD);
    ASSERT_EQ(apsLoad.size(), 1u) << Dump();
    ASSERT_EQ(apsLoad[0]->uDestCount, 3u) << "ten bytes are three words";
    for (uint32_t u = 0; u < 3; u++)
        EXPECT_EQ(apsLoad[0]->asDest[u].uArrayOffset, 4 * 1 + 1 + u);
}

// A transfer that must be refused, with the status and a piece of the printed text that tell which
// check stopped it. Several rows share a status, so the text is the part that separates them.
struct RefusedTransfer {
    const char *pszName;
    UFOP eOp;
    UNIFLEX_REGISTER sDest;
    std::vector<UNIFLEX_REGISTER> asSrc;
    UF_ERR eError;
    const char *pszText;
};

class RefusedTransferTest : public MemConvertTest,
                            public ::testing::WithParamInterface<RefusedTransfer> {};

TEST_P(RefusedTransferTest, StopsWithItsError)
{
    const RefusedTransfer &c = GetParam();
    UfProgram p;
    p.Main();
    // The instruction is added without sources and then filled from the vector, because ConvertOne
    // accepts only an initializer list and a table row cannot supply one.
    UNIFLEX_INPUT_INST &sInst = p.Add(c.eOp, c.sDest, {});
    for (uint32_t u = 0; u < c.asSrc.size(); u++)
        sInst.asSrc[u] = c.asSrc[u];
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), c.eError);
    EXPECT_NE(f.alloc.printed.find(c.pszText), std::string::npos) << f.alloc.printed;
}

const UNIFLEX_REGISTER DMA_HI = TS(0, "x"), DMA_LO = TS(0, "y");

// Each row breaks one rule. A row of 6 bytes is not a whole number of 4-byte words; 2048 bytes by
// 2048 rows is 4194304 bytes, or 1048576 words, far over the limit of 256; and local register
// 0x1000000 starts at word 0x4000000, outside its region. The rows about shared registers rely on
// this fixture compiling a compute program and not a context switch one. CaseName supplies the
// test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTransferTest,
    ::testing::Values(RefusedTransfer{"shared outside context switch",
                                      UFOP_2DLOAD,
                                      Dst(UFREG_TYPE_SHARED, 0, "x"),
                                      {DMA_HI, DMA_LO, Imm(4), Imm(1), Imm(0), Imm(0)},
                                      UF_ERR_INVALID_PROG,
                                      "Only context switch programs can write to shared registers"},
                      RefusedTransfer{"half destination",
                                      UFOP_2DLOAD,
                                      TD(1, "x", UF_REGFORMAT_F16),
                                      {DMA_HI, DMA_LO, Imm(4), Imm(1), Imm(0), Imm(0)},
                                      UF_ERR_INVALID_PROG,
                                      "only 32 bit destination types are accepted 2d dma"},
                      RefusedTransfer{"output destination",
                                      UFOP_2DLOAD,
                                      Dst(UFREG_TYPE_OUTPUT, 0, "x"),
                                      {DMA_HI, DMA_LO, Imm(4), Imm(1), Imm(0), Imm(0)},
                                      UF_ERR_INVALID_DST_REG,
                                      "Invalid destination register type for a 2DLOAD instruction"},
                      RefusedTransfer{"row of part words",
                                      UFOP_2DLOAD,
                                      TD(1, "x"),
                                      {DMA_HI, DMA_LO, Imm(6), Imm(1), Imm(0), Imm(0)},
                                      UF_ERR_INTERNAL,
                                      "psXBurstLength->uNumber % LONG_SIZE == 0"},
                      RefusedTransfer{"four million words",
                                      UFOP_2DLOAD,
                                      TD(1, "x"),
                                      {DMA_HI, DMA_LO, Imm(2048), Imm(2048), Imm(0), Imm(0)},
                                      UF_ERR_INVALID_PROG,
                                      "between 1 and 256 words"},
                      RefusedTransfer{"store from a temporary",
                                      UFOP_2DSTORE,
                                      TD(0, ""),
                                      {DMA_HI, DMA_LO, Imm(4), Imm(1), Imm(0), TS(2)},
                                      UF_ERR_GENERIC,
                                      "Invalid source register type for a 2DSTORE instruction"},
                      RefusedTransfer{
                          "context switch from a temporary",
                          UFOP_CSSTORE,
                          TD(0, ""),
                          {DMA_HI, DMA_LO, Imm(4), TS(2)},
                          UF_ERR_GENERIC,
                          "Invalid source register type for a CSLOAD or CSSTORE instruction"},
                      RefusedTransfer{"shared registers of a compute program",
                                      UFOP_CSSTORE,
                                      TD(0, ""),
                                      {DMA_HI, DMA_LO, Imm(4), Src(UFREG_TYPE_SHARED, 0)},
                                      UF_ERR_INTERNAL,
                                      "QLU_SHADERTYPE_CTXSWITCH"},
                      RefusedTransfer{"local word past the region",
                                      UFOP_CSLOAD,
                                      Dst(UFREG_TYPE_LOCAL, 0x1000000, "x"),
                                      {DMA_HI, DMA_LO, Imm(4)},
                                      UF_ERR_INVALID_PROG,
                                      "beyond its region"}),
    CaseName());

} // namespace
