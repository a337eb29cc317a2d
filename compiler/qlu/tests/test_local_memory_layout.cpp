/*
 * Compute local memory placed: fixed regions, first fit in the store, the
 * variable-length region after the fixed ones, the overflow into scratch
 * memory, and the accesses of a region in memory evaluated to the address
 * the host computes from the slot, the core and the region's offset.
 */
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "opt/liveness.h"
#include "opt/ssa.h"
#include "qlu_pipeline.h"

using namespace uf;

namespace {

class LocalMemoryLayoutTest : public ConvertTest<QLU_SHADERTYPE_COMPUTE> {
protected:
    /* Regions are given before the compile state is made. */
    virtual std::vector<UNIFLEX_LOCAL_MEMORY_REGION> Regions() const = 0;
    void SetUp() override
    {
        asRegions = Regions();
        f.params.uLocalMemoryCount = (uint32_t)asRegions.size();
        f.params.asLocalMem = asRegions.data();
        f.params.uWorkGroupValueRegion = QLU_UNDEF;
        ConvertTest::SetUp();
    }
    UF_ERR Layout(UfProgram *psProgram = nullptr)
    {
        UfProgram p;
        if (psProgram == nullptr) {
            p.Main();
            p.Add(UFOP_NOP, TD(0, ""));
            p.Add(UFOP_RET);
            psProgram = &p;
        }
        UF_ERR eResult = Convert(*psProgram);
        if (eResult != UF_OK)
            return eResult;
        /* As the pipeline runs it: on SSA form. */
        return f.Run([&] {
            LIVENESS_INFO sLiveness;
            ComputeLiveness(psState, &sLiveness, false, false);
            ConvertToSSA(psState, &sLiveness);
            FreeLiveness(psState, &sLiveness);
            psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
            SetupComputeLocalMemory(psState);
        });
    }
    const LOCAL_MEMORY_REGION_STATE &Region(uint32_t u) const
    {
        return psState->sShader.psCS->asLocalMem[u];
    }
    std::vector<UNIFLEX_LOCAL_MEMORY_REGION> asRegions;
};

#define LAYOUT_CASE(NAME, ...)                                                                     \
    class NAME : public LocalMemoryLayoutTest {                                                    \
    protected:                                                                                     \
        std::vector<UNIFLEX_LOCAL_MEMORY_REGION> Regions() const override                          \
        {                                                                                          \
            return {__VA_ARGS__};                                                                  \
        }                                                                                          \
    }

LAYOUT_CASE(OverlappingFixedRegions, {1, 100, 0, 0, 0}, {2, 10, 50, 0, 0});
TEST_F(OverlappingFixedRegions, AreAnInternalError)
{
    EXPECT_EQ(Layout(), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("GetBit(auFreeLM, uCoeff) == 0"), std::string::npos)
        << f.alloc.printed;
}

LAYOUT_CASE(FixedRegionPastTheStore, {1, 169, 7000, 0, 0}, {2, 4, QLU_UNDEF, 0, 0});
TEST_F(FixedRegionPastTheStore, FailsWithTheLimitMessage)
{
    EXPECT_EQ(Layout(), UF_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED);
    EXPECT_NE(f.alloc.printed.find("Max limit of local mem allowed crossed"), std::string::npos)
        << f.alloc.printed;
}

LAYOUT_CASE(FixedRegionToTheLastWord, {1, 168, 7000, 0, 0}, {2, 4, QLU_UNDEF, 0, 0});
TEST_F(FixedRegionToTheLastWord, FitsAndTheOtherTakesTheFirstFreeWords)
{
    ASSERT_EQ(Layout(), UF_OK) << f.alloc.printed;
    EXPECT_EQ(Region(0).uBase, 7000u);
    EXPECT_EQ(Region(0).uPlacement, (uint32_t)LOCAL_MEMORY_LOCATION_STORE);
    EXPECT_EQ(Region(1).uBase, 0u);
    EXPECT_EQ(Region(1).uPlacement, (uint32_t)LOCAL_MEMORY_LOCATION_STORE);
}

LAYOUT_CASE(VariableRegionAfterFixedOnes, {1, 1000, 0, 0, 0}, {2, QLU_UNDEF, QLU_UNDEF, 0, 0});
TEST_F(VariableRegionAfterFixedOnes, TakesTheRestOfTheStore)
{
    ASSERT_EQ(Layout(), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->sShader.psCS->uCoeffVarRegionStart, 1000u);
    EXPECT_EQ(Region(1).uBase, 1000u);
    EXPECT_EQ(psState->apsVecArrayReg[Region(1).uArrayIdx]->uNumRegs, 7168u - 1000u);
}

/* Two regions of 4000 words: the first fits the store, the second goes to memory at byte 0 of
 * the scratch block. */
LAYOUT_CASE(TwoLargeRegions, {1, 4000, QLU_UNDEF, 0, 0}, {2, 4000, QLU_UNDEF, 0, 0});
TEST_F(TwoLargeRegions, TheSecondGoesToMemory)
{
    ARG asPrivateBase[2] = {Temp(), Temp()};
    psState->psPrivateScratchBase = asPrivateBase;
    ASSERT_EQ(Layout(), UF_OK) << f.alloc.printed;
    EXPECT_EQ(Region(0).uPlacement, (uint32_t)LOCAL_MEMORY_LOCATION_STORE);
    EXPECT_EQ(Region(0).uBase, 0u);
    EXPECT_EQ(Region(1).uPlacement, (uint32_t)LOCAL_MEMORY_LOCATION_MEMORY);
    EXPECT_EQ(Region(1).uBase, 0u);
    EXPECT_EQ(psState->uReservedScratchOffsetInDwords, 4000u * 2 * 488);
    /* The pipeline's check after the placement accepts the freed array of the region in
     * memory. */
    EXPECT_EQ(f.Run([&] { CheckComputeLocalMemory(psState); }), UF_OK) << f.alloc.printed;
}

/* A region that asks for memory: its atomic becomes a memory atomic and its read a load, at
 * the work-group's block of the scratch memory. */
LAYOUT_CASE(RegionAskingForMemory, {1, 100, QLU_UNDEF, 0, 0}, {2, 4000, QLU_UNDEF, 1, 0});
TEST_F(RegionAskingForMemory, ItsAccessesGoToItsScratchBlock)
{
    UfProgram p;
    p.Main();
    UNIFLEX_REGISTER sAtomVar = Src(UFREG_TYPE_LOCAL, 1, "zzzz", UF_REGFORMAT_U32);
    sAtomVar.uArrayTag = 2;
    p.Add(UFOP_ATOM_ADD, TD(1, "x", UF_REGFORMAT_U32), {sAtomVar, TS(2, "xxxx", UF_REGFORMAT_U32)});
    UNIFLEX_REGISTER sRead = Src(UFREG_TYPE_LOCAL, 0, "yyyy", UF_REGFORMAT_U32);
    sRead.uArrayTag = 2;
    p.Add(UFOP_MOV, TD(3, "x", UF_REGFORMAT_U32), {sRead});
    p.Add(UFOP_RET);
    ARG asPrivateBase[2] = {Temp(), Temp()};
    psState->psPrivateScratchBase = asPrivateBase;
    ASSERT_EQ(Layout(&p), UF_OK) << f.alloc.printed;
    EXPECT_EQ(Region(1).uPlacement, (uint32_t)LOCAL_MEMORY_LOCATION_MEMORY);
    EXPECT_EQ(Region(1).uBase, 0u);
    EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_LOCAL_MEMORY_IN_SCRATCH, 0u);
    EXPECT_TRUE(Insts(ILMATOM).empty()) << Dump();
    std::vector<INST *> apsAtom = Insts(IMEMATOM), apsLoad = Insts(ILD);
    ASSERT_EQ(apsAtom.size(), 1u) << Dump();
    ASSERT_EQ(apsLoad.size(), 1u) << Dump();
    EXPECT_EQ(apsAtom[0]->u.psMemAtomic->eOperation, (uint32_t)ATOMIC_OP_ADD);

    /* Slot 5 of core 2, the private scratch base 0x1_0000_0100. */
    InstEvaluator sEval(psState);
    sEval.SetTemp(asPrivateBase[0].uNumber, 0x100);
    sEval.SetTemp(asPrivateBase[1].uNumber, 0x1);
    ARG sSlot, sCore;
    Do([&] {
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, 56, PROGRAM_MAIN, &sSlot,
                                   false);
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, 9, PROGRAM_SECONDARY,
                                   &sCore, false);
    });
    sEval.Set(sSlot.uType, sSlot.uNumber, 5);
    sEval.Set(sCore.uType, sCore.uNumber, 2);
    CODEBLOCK *psBlock = apsAtom[0]->psBlock;
    for (INST *ps = GetFirstInst(psBlock); ps != apsAtom[0]; ps = GetNextInst(ps))
        if (ps->eOpcode != ILD && ps->eOpcode != IMEMATOM)
            sEval.Step(ps);
    uint64_t uBlockBase = 0x100000100ull + (uint64_t)(5 + 2 * 488) * (4 * 4000);
    uint64_t uAtomAddress = sEval.Temp(apsAtom[0]->asArg[0].uNumber) |
                            (uint64_t)sEval.Temp(apsAtom[0]->asArg[1].uNumber) << 32;
    EXPECT_EQ(uAtomAddress, uBlockBase + 4 * (4 * 1 + 2)) << "register 1, channel z\n" << Dump();
}

/* A load of 200 bytes into an array in memory: loads of bytes 0-135 and 136-199, each followed
 * by a store of its words to the array's words in the scratch block. */
TEST_F(RegionAskingForMemory, ALoadIntoItIsCutAt136Bytes)
{
    UfProgram p;
    p.Main();
    UNIFLEX_REGISTER sLocal = Dst(UFREG_TYPE_LOCAL, 1, "y", UF_REGFORMAT_U32);
    sLocal.uArrayTag = 2;
    p.Add(UFOP_2DLOAD, sLocal,
          {TS(0, "xxxx", UF_REGFORMAT_U32), TS(0, "yyyy", UF_REGFORMAT_U32), Imm(200), Imm(1),
           Imm(0), Imm(0)});
    p.Add(UFOP_RET);
    ARG asPrivateBase[2] = {Temp(), Temp()};
    psState->psPrivateScratchBase = asPrivateBase;
    ASSERT_EQ(Layout(&p), UF_OK) << f.alloc.printed;
    std::vector<INST *> apsLoad = Insts(ILD), apsStore = Insts(IST);
    ASSERT_EQ(apsLoad.size(), 2u) << Dump();
    ASSERT_EQ(apsStore.size(), 2u) << Dump();
    const uint32_t auBytes[2] = {136, 64};
    for (uint32_t u = 0; u < 2; u++) {
        EXPECT_EQ(apsLoad[u]->u.psLdSt->uBurstLengthInBytes, auBytes[u]) << Dump();
        EXPECT_EQ(apsLoad[u]->uDestCount, auBytes[u] / 4);
        EXPECT_EQ(GetArgumentCount(apsStore[u]), MEMSTORE_SOURCE_INDEX + auBytes[u] / 4);
        /* The store writes what its load read. */
        EXPECT_TRUE(EqualArgs(&apsStore[u]->asArg[MEMSTORE_SOURCE_INDEX], &apsLoad[u]->asDest[0]));
    }
}

/* A zeroed region that goes to memory: the update program moves in front of the main program,
 * and its zeroing becomes stores to the scratch block. */
LAYOUT_CASE(ZeroedRegionInMemory, {1, 20, QLU_UNDEF, 1, 1});
TEST_F(ZeroedRegionInMemory, TheUpdateProgramRunsAtTheStartOfTheMainProgram)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_NOP, TD(0, ""));
    p.Add(UFOP_RET);
    ARG asPrivateBase[2] = {Temp(), Temp()};
    psState->psPrivateScratchBase = asPrivateBase;
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    ASSERT_EQ(f.Run([&] {
        LIVENESS_INFO sLiveness;
        ComputeLiveness(psState, &sLiveness, false, false);
        ConvertToSSA(psState, &sLiveness);
        FreeLiveness(psState, &sLiveness);
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        CreateCoeffUpdateProgram(psState);
        SetupComputeLocalMemory(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(psState->psCoeffUpdateProg, nullptr);
    EXPECT_TRUE(Insts(IIDXSTORE).empty()) << Dump();
    /* 16 words by the loop, 4 by single moves: one scratch store each. */
    EXPECT_EQ(Insts(IST).size(), 20u) << Dump();
}

/* The work-group values the program reads get the store words of their fixed region. */
class WorkGroupValues : public LocalMemoryLayoutTest {
protected:
    std::vector<UNIFLEX_LOCAL_MEMORY_REGION> Regions() const override
    {
        return {{7, 8, 100, 0, 0}, {8, 4, QLU_UNDEF, 0, 0}};
    }
    void SetUp() override
    {
        f.params.auWorkGroupValueOffset[0] = 0;
        f.params.auWorkGroupValueOffset[1] = 1;
        f.params.auWorkGroupValueOffset[2] = 2;
        LocalMemoryLayoutTest::SetUp();
        f.params.uWorkGroupValueRegion = 7;
    }
};

TEST_F(WorkGroupValues, OnlyTheComponentsReadGetTheirWords)
{
    UfProgram p;
    p.Main();
    UNIFLEX_REGISTER sY = Src(UFREG_TYPE_LOCAL, 0, "yyyy", UF_REGFORMAT_U32);
    sY.uArrayTag = 7;
    p.Add(UFOP_MOV, TD(1, "x", UF_REGFORMAT_U32), {sY});
    p.Add(UFOP_RET);
    ASSERT_EQ(Layout(&p), UF_OK) << f.alloc.printed;
    const uint32_t *auWord = psState->sShader.psCS->auWorkGroupValueWord;
    EXPECT_EQ(auWord[0], QLU_UNDEF);
    EXPECT_EQ(auWord[1], 101u);
    EXPECT_EQ(auWord[2], QLU_UNDEF);
}

} // namespace
