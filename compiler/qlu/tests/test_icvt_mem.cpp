/*
 * Memory conversions: cache-mode fences, flat addresses and the local-memory
 * arrays that memory instructions name so that later passes see their
 * dependencies.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "ir/insttab.h"

using namespace uf;

namespace {

class MemConvertTest : public ConvertTest<QLU_SHADERTYPE_COMPUTE> {
protected:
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

TEST_F(MemConvertTest, CacheModeIsAFenceAndTwoDataFencesWithTheOrder)
{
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
    const uint32_t auSelector[2] = {0, 0x8000};
    for (uint32_t u = 0; u < 2; u++) {
        INST *ps = apsIdf[u];
        EXPECT_EQ(ps->asArg[1].uNumber, auSelector[u]);
        EXPECT_EQ(ps->u.psIdf->sOrdering.eLevel, 2u);
        EXPECT_TRUE(ps->u.psIdf->bFlag && ps->u.psIdf->bFlag2);
    }
    for (INST *ps : {apsFence[0], apsIdf[0], apsIdf[1]}) {
        const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, ps);
        ASSERT_TRUE(psDeps != nullptr && psDeps->uCount == 1) << Dump();
        EXPECT_EQ(psDeps->asBuffers[0].eBufferType, LDST_BUFFER_TYPE_MEMORY);
    }
}

TEST_F(MemConvertTest, GlobalFlatAddressTagsTheHighWord)
{
    ASSERT_EQ(ConvertOne(UFOP_MKFLAT_ADRS_GLOABL, TD(1, "yz", UF_REGFORMAT_U32),
                         {TS(0, "x", UF_REGFORMAT_U32), TS(0, "y", UF_REGFORMAT_U32)}),
              UF_OK)
        << f.alloc.printed;
    InstEvaluator sEval(psState);
    sEval.SetTemp(InputTemp(0, 0), 0x00000012u);
    sEval.SetTemp(InputTemp(0, 1), 0xABCD0000u);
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

/* Regions in the store are named whole after the given arguments; regions in
 * memory are left out. */
TEST_F(MemConvertTest, MemoryInstructionsNameTheLocalMemoryInTheStore)
{
    ASSERT_EQ(ConvertOne(UFOP_NOP, TD(0, ""), {}), UF_OK) << f.alloc.printed;
    ASSERT_NE(psState->sShader.psCS, nullptr);
    COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    LOCAL_MEMORY_REGION_STATE asRegions[3];
    const uint32_t aeLocation[3] = {LOCAL_MEMORY_LOCATION_STORE, LOCAL_MEMORY_LOCATION_MEMORY,
                                    LOCAL_MEMORY_LOCATION_STORE};
    Do([&] {
        for (uint32_t u = 0; u < 3; u++) {
            asRegions[u].uArrayIdx =
                AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, 0, QLU_REGTYPE_TEMP, 4);
            asRegions[u].uBase = 0;
            asRegions[u].uPlacement = aeLocation[u];
        }
    });
    psCS->uLocalMemRegionCount = 3;
    psCS->asLocalMem = asRegions;
    INST *psInst = nullptr;
    psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
    UF_ERR eResult = f.Run([&] {
        psInst = AllocInst(psState, nullptr);
        SetOpcodeAndDestCount(psState, psInst, ILFENCE, 0);
        SetArgumentCount(psState, psInst, 0);
        AddLocalMemoryArrays(psState, psInst, 0, 0);
    });
    psCS->uLocalMemRegionCount = 0;
    psCS->asLocalMem = nullptr;
    ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
    ASSERT_EQ(GetArgumentCount(psInst), 2u);
    ASSERT_EQ(psInst->uDestCount, 2u);
    EXPECT_EQ(psInst->asArg[0].uNumber, asRegions[0].uArrayIdx);
    EXPECT_EQ(psInst->asArg[1].uNumber, asRegions[2].uArrayIdx);
    EXPECT_EQ(psInst->asDest[1].uNumber, asRegions[2].uArrayIdx);
    EXPECT_EQ(psInst->asDest[1].uType, (uint32_t)QLU_REGTYPE_WHOLEARRAY);
    Do([&] { FreeInst(psState, psInst); });
}

} // namespace
