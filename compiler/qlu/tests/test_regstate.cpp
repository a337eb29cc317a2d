/*
 * The register allocator's state: node numbering, colour configurations and
 * pools, colours to hardware registers and back, fixed bindings, and the
 * group helpers. A failing test prints the program and the state's ranges.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "alloc_verifier.h"
#include "data/intfgraph.h"
#include "dwarf/srcdef.h"
#include "inst_alloc.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/movhw.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"
#include "regalloc/regstate.h"
#include "regalloc/spill.h"
#include <algorithm>

namespace {

class RegStateTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1}, {}});
    }

    void TearDown() override
    {
        if (HasFailure() && psRegState != nullptr)
            std::cerr << Ranges();
        Do([&] {
            FreeRegState(psState, &psRegState, true);
            if (bPairComputed)
                for (LIVENESS_INFO &sInfo : asPair)
                    FreeLiveness(psState, &sInfo);
            if (psState->psRegisterGroups != nullptr)
                DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
        });
        LivenessTest::TearDown();
    }

    std::string Ranges() const
    {
        std::ostringstream sOut;
        sOut << "inputs " << psRegState->sInputRegs.uFirst << "+" << psRegState->sInputRegs.uCount
             << " shared " << psRegState->sSharedRegs.uFirst << "+"
             << psRegState->sSharedRegs.uCount << " internal " << psRegState->sInternalRegs.uFirst
             << "+" << psRegState->sInternalRegs.uCount << " slots " << psRegState->sSlotRegs.uFirst
             << " temps " << psRegState->uTempStart << " total " << psRegState->uNrRegisters
             << "\n";
        return sOut.str();
    }

    /* A temporary written by a move of an immediate and read by a second move. */
    /* Uniform, so that slot registers stay among its pools. */
    ARG UniformTemp()
    {
        ARG sArg{};
        Do([&] { sArg = MakeNewUniformTempArg(psState); });
        return sArg;
    }

    /* A register array of uCount new temporaries. */
    uint32_t TempArray(uint32_t uCount)
    {
        uint32_t uArray = 0;
        Do([&] {
            uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, uCount);
            psState->apsVecArrayReg[uArray]->uBaseReg = GetNextTempRegisters(psState, uCount);
        });
        return uArray;
    }
    static ARG ArrayElement(uint32_t uArray, uint32_t uOffset)
    {
        ARG sArg = Reg(QLU_REGTYPE_REGARRAY, uArray);
        sArg.uArrayOffset = uOffset;
        return sArg;
    }

    /* A uniform temporary written and copied by IMOVs. */
    ARG UsedTemp()
    {
        ARG sTemp = UniformTemp(), sCopy{};
        Do([&] { sCopy = MakeNewTempArg(psState); });
        Emit(psBlock, IMOV, sTemp, {Imm(1)});
        Emit(psBlock, IMOV, sCopy, {sTemp});
        return sTemp;
    }

    /* The liveness pair the allocator is handed, computed afresh. */
    LIVENESS_INFO *Pair()
    {
        Do([&] {
            for (LIVENESS_INFO &sInfo : asPair) {
                if (bPairComputed)
                    FreeLiveness(psState, &sInfo);
                sInfo = LIVENESS_INFO{};
                ComputeLiveness(psState, &sInfo, false, false);
            }
        });
        bPairComputed = true;
        return asPair;
    }

    void Init(uint32_t eProgram, bool bFewMerges = false)
    {
        LIVENESS_INFO *psPair = Pair();
        Do([&] { InitRegState(psState, &psRegState, eProgram, psPair, bFewMerges); });
    }

    const REGALLOC_NODE &TempNode(const ARG &sTemp)
    {
        return psRegState->asNodes[psRegState->uTempStart + sTemp.uNumber];
    }
    const COLOUR_CONFIG &Config(uint32_t eType) const { return psRegState->asColourConfig[eType]; }

    REGALLOC_STATE *psRegState = nullptr;
    LIVENESS_INFO asPair[2]{};
    bool bPairComputed = false;
};

TEST_F(RegStateTest, NodeRangesFollowEachOtherInEveryProgramKind)
{
    struct Case {
        uint32_t eProgram;
        uint32_t uCompilerFlags2;
        uint32_t uInputs, uShared, uInternal;
        uint64_t eDefaultMask;
    };
    psState->auInputRegCounts[INPUT_REG_COUNT_USED] = 3;
    f.params.uInRegisterConstantOffset = 4;
    f.params.uInRegisterConstantLimit = 2;
    const Case asCases[] = {
        {PROGRAM_MAIN, 0, 3, 0, 2, 0x1A004001},
        {PROGRAM_MAIN, UF2_NO_INTERNALREGS_ALLOC, 3, 0, 0, 0x1A000001},
        {PROGRAM_SECONDARY, 0, 0, 6, 2, 0x1B804001},
        {PROGRAM_SECONDARY, UF2_NO_INTERNALREGS_ALLOC, 0, 6, 0, 0x1B800001},
        {PROGRAM_LOCAL_MEMORY_UPDATE, 0, 0, 0, 2, 0x1A004001},
    };
    ARG sTemp = UsedTemp();
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message()
                     << "program " << c.eProgram << " flags " << c.uCompilerFlags2);
        psState->uCompilerFlags2 = c.uCompilerFlags2;
        Init(c.eProgram);
        EXPECT_EQ(psRegState->sSharedRegs.uFirst, c.uInputs);
        EXPECT_EQ(psRegState->sInternalRegs.uFirst, c.uInputs + c.uShared);
        EXPECT_EQ(psRegState->sInternalRegs.uCount, c.uInternal);
        EXPECT_EQ(psRegState->sSlotRegs.uFirst, c.uInputs + c.uShared + c.uInternal);
        EXPECT_EQ(psRegState->uTempStart, c.uInputs + c.uShared + c.uInternal + 4);
        EXPECT_EQ(psRegState->uNrRegisters, psRegState->uTempStart + psState->uNumRegisters);
        EXPECT_EQ(psRegState->eDefaultTempPoolFlags, c.eDefaultMask);
        /* Every node maps to its register and back. */
        for (uint32_t uNode = 0; uNode < psRegState->uNrRegisters; uNode++) {
            uint32_t uType = 0, uNumber = 0;
            Do([&] { GetNodeRegister(psRegState, uNode, &uType, &uNumber); });
            uint32_t uBack = QLU_UNDEF;
            Do([&] { uBack = GetNodeForRegister(psRegState, uType, uNumber); });
            EXPECT_EQ(uBack, uNode) << "type " << uType << " number " << uNumber;
        }
        EXPECT_EQ(TempNode(sTemp).ePoolFlags, c.eDefaultMask);
    }
}

TEST_F(RegStateTest, RegistersWithoutNodesAreInternalErrors)
{
    UsedTemp();
    Init(PROGRAM_MAIN);
    ExpectInternalError(
        [&] { GetNodeForRegister(psRegState, QLU_REGTYPE_TEMP, psState->uNumRegisters); },
        "uNumber < psState->uNumRegisters");
    ExpectInternalError([&] { GetNodeForRegister(psRegState, QLU_REGTYPE_COEFFICIENT, 0); },
                        "without allocator nodes");
    /* The main program has no shared-register nodes. */
    ExpectInternalError([&] { GetNodeForRegister(psRegState, QLU_REGTYPE_SHARED, 0); },
                        "uNumber < psRange->uCount");
    ARG sHwTemp = Reg(QLU_REGTYPE_HWTEMP, 0);
    ExpectInternalError([&] { IsRegisterAllocatable(psRegState, &sHwTemp); },
                        "hardware register in an operand");
}

TEST_F(RegStateTest, TempConfigurationFollowsCommonTemporariesAndSampleFactor)
{
    struct Case {
        uint32_t eProgram, uAvail, uCommon, uFactor, uMultiplier;
        uint32_t uMax, uCurrent;
    };
    const Case asCases[] = {
        /* Main program: common temporaries belong to the sample-rate phase only. */
        {PROGRAM_MAIN, 100, 3, 0, 0, 100, 21},
        {PROGRAM_MAIN, 10, 0, 0, 0, 10, 10},
        {PROGRAM_MAIN_SAMPLERATE, 100, 3, 1, 0, 97, 18},
        {PROGRAM_MAIN_SAMPLERATE, 13, 3, 1, 0, 10, 10},
        {PROGRAM_MAIN_SAMPLERATE, 100, 21, 1, 0, 79, 79},
        {PROGRAM_MAIN_SAMPLERATE, 100, 4, 2, 3, 16, 16},
        {PROGRAM_MAIN_SAMPLERATE, 100, 0, 4, FSR_FACTOR_MAXIMUM_REDUCTION, 6, 6},
    };
    UsedTemp();
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "program " << c.eProgram << " avail " << c.uAvail
                                        << " common " << c.uCommon);
        f.params.uNumAvailableTemporaries = c.uAvail;
        f.params.uMSAAFactor = c.uFactor;
        f.params.uFSRFactor = c.uMultiplier;
        psState->sHWRegs.uNumCommonTemporaryRegisters = c.uCommon;
        Init(c.eProgram);
        EXPECT_EQ(Config(COLOUR_TYPE_TEMP).uMaxAvailRegs, c.uMax);
        EXPECT_EQ(Config(COLOUR_TYPE_TEMP).uCurrentAvailRegs, c.uCurrent);
        uint32_t uCommon = c.eProgram == PROGRAM_MAIN_SAMPLERATE ? c.uCommon : 0;
        EXPECT_EQ(Config(COLOUR_TYPE_TEMP).uRegNumOffset, uCommon);
        EXPECT_EQ(Config(COLOUR_TYPE_COMMON_TEMP).uMaxAvailRegs, uCommon);
        EXPECT_EQ(Config(COLOUR_TYPE_TEMP).eRegisterClass, REGISTER_CLASS_TWO_BANKS);
    }
}

TEST_F(RegStateTest, SampleRateBudgetErrors)
{
    UsedTemp();
    f.params.uNumAvailableTemporaries = 100;
    psState->sHWRegs.uNumCommonTemporaryRegisters = 0;
    f.params.uMSAAFactor = 17;
    f.params.uFSRFactor = FSR_FACTOR_MAXIMUM_REDUCTION;
    ExpectInternalError(
        [&] { InitRegState(psState, &psRegState, PROGRAM_MAIN_SAMPLERATE, Pair()); },
        "uFactor <= KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION");
    f.params.uMSAAFactor = 0;
    f.params.uFSRFactor = 0;
    ExpectInternalError(
        [&] { InitRegState(psState, &psRegState, PROGRAM_MAIN_SAMPLERATE, Pair()); }, "uAvail > 0");
    psState->sHWRegs.uNumCommonTemporaryRegisters = 101;
    ExpectInternalError(
        [&] { InitRegState(psState, &psRegState, PROGRAM_MAIN_SAMPLERATE, Pair()); },
        "uCommon <= uAvail");
}

TEST_F(RegStateTest, PoolsOfEachColourType)
{
    f.params.uInRegisterConstantOffset = 4;
    f.params.uInRegisterConstantLimit = 2;
    UsedTemp();
    Init(PROGRAM_SECONDARY);
    auto Pools = [&](uint32_t eType) {
        std::ostringstream sOut;
        const COLOUR_CONFIG &sConfig = Config(eType);
        for (uint32_t uPool = 0; uPool < sConfig.uPoolCount; uPool++) {
            const REG_POOL &sPool = sConfig.psFirstPool[uPool];
            sOut << std::hex << sPool.ePoolFlag << std::dec << ":" << sPool.uFirst << "+"
                 << sPool.uCount << "/" << sPool.uLimit << " ";
        }
        return sOut.str();
    };
    EXPECT_EQ(Pools(COLOUR_TYPE_VERTEX_INPUT), "1:0+128/0 ");
    /* The unbounded shared pool's count wraps below zero and its limit is 0:
     * the colourability estimate never counts on it. */
    EXPECT_EQ(Pools(COLOUR_TYPE_SHARED), "800000:0+512/6 1000000:512+" +
                                             std::to_string(0u - QLU_SHARED_REGISTER_COUNT) +
                                             "/0 ");
    EXPECT_EQ(Pools(COLOUR_TYPE_TEMP), "8000000:0+128/128 10000000:128+128/128 ");
    EXPECT_EQ(Pools(COLOUR_TYPE_INTERNAL), "4000:0+8/2 ");
    EXPECT_EQ(Pools(COLOUR_TYPE_SLOT), "2000000:0+16/4 ");
    EXPECT_EQ(psRegState->uRegPoolCount, 7u);
    /* Each shared register is pinned to its own pool. */
    EXPECT_EQ(psRegState->asNodes[psRegState->sSharedRegs.uFirst + 5].ePoolFlags,
              REG_POOL_FLAG(SHARED_LOW));

    /* Common temporaries push the TEMP pools up; past the first pool it is empty. */
    psState->sHWRegs.uNumCommonTemporaryRegisters = 200;
    f.params.uNumAvailableTemporaries = 254;
    f.params.uMSAAFactor = 1;
    Init(PROGRAM_MAIN_SAMPLERATE);
    EXPECT_EQ(Pools(COLOUR_TYPE_TEMP), "8000000:0+0/0 10000000:200+56/56 ");
    psState->sHWRegs.uNumCommonTemporaryRegisters = 3;
    Init(PROGRAM_MAIN_SAMPLERATE);
    EXPECT_EQ(Pools(COLOUR_TYPE_TEMP), "8000000:3+125/125 10000000:128+128/128 ");
}

TEST_F(RegStateTest, ColoursToHardwareRegistersAndBack)
{
    struct Case {
        uint32_t uRegType, uNumber;
        COLOUR sColour;
        uint64_t ePool;
    };
    psState->sHWRegs.uNumCommonTemporaryRegisters = 4;
    f.params.uMSAAFactor = 1;
    UsedTemp();
    Init(PROGRAM_MAIN_SAMPLERATE);
    const Case asCases[] = {
        {QLU_REGTYPE_VERTEX_INPUT, 5, {COLOUR_TYPE_VERTEX_INPUT, 5}, REG_POOL_FLAG(VERTEX_INPUT)},
        {QLU_REGTYPE_COEFFICIENT, 9, {COLOUR_TYPE_COEFFICIENT, 9}, REG_POOL_FLAG(COEFFICIENT)},
        {QLU_REGTYPE_SHARED, 511, {COLOUR_TYPE_SHARED, 511}, REG_POOL_FLAG(SHARED_LOW)},
        {QLU_REGTYPE_SHARED, 512, {COLOUR_TYPE_SHARED, 512}, REG_POOL_FLAG(SHARED_HIGH)},
        {QLU_REGTYPE_PIXEL_OUTPUT, 1, {COLOUR_TYPE_PIXEL_OUTPUT, 1}, REG_POOL_FLAG(PIXEL_OUTPUT)},
        {QLU_REGTYPE_SPECIAL_REGISTER, 2, {COLOUR_TYPE_SPECIAL, 2}, REG_POOL_FLAG(SPECIAL)},
        {QLU_REGTYPE_OUTPUT, 3, {COLOUR_TYPE_OUTPUT, 3}, REG_POOL_FLAG(OUTPUT)},
        {QLU_REGTYPE_INTERNAL, 7, {COLOUR_TYPE_INTERNAL, 7}, REG_POOL_FLAG(INTERNAL)},
        {QLU_REGTYPE_SLOT, 15, {COLOUR_TYPE_SLOT, 15}, REG_POOL_FLAG(SLOT)},
        {QLU_REGTYPE_HWTEMP, 3, {COLOUR_TYPE_COMMON_TEMP, 3}, REG_POOL_FLAG(COMMON_TEMP)},
        {QLU_REGTYPE_HWTEMP, 4, {COLOUR_TYPE_TEMP, 0}, REG_POOL_FLAG(TEMP_LOW)},
        {QLU_REGTYPE_HWTEMP, 4 + 128, {COLOUR_TYPE_TEMP, 128}, REG_POOL_FLAG(TEMP_HIGH)},
        {QLU_REGTYPE_LOCAL_MEM, 6, {COLOUR_TYPE_LOCAL_MEM, 6}, REG_POOL_FLAG(LOCAL_MEM)},
        {QLU_REGTYPE_EMC, 0, {COLOUR_TYPE_EMC, 0}, REG_POOL_FLAG(EMC)},
        {QLU_REGTYPE_27, 1, {COLOUR_TYPE_TYPE27, 1}, REG_POOL_FLAG(TYPE27)},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "register " << c.uRegType << ":" << c.uNumber);
        COLOUR sColour{};
        uint64_t ePool = 0;
        Do([&] {
            sColour =
                HwRegToColour(psState, &Config(COLOUR_TYPE_COMMON_TEMP), c.uRegType, c.uNumber);
            ePool = GetColourPool(psState, sColour);
        });
        EXPECT_EQ(sColour.eType, c.sColour.eType);
        EXPECT_EQ(sColour.uNum, c.sColour.uNum);
        EXPECT_EQ(ePool, c.ePool);
        /* The configured types map back to the register (the fixed-only ones need no offset). */
        uint32_t uType = 0, uNumber = 0;
        Do([&] { ColourToHwReg(psRegState, sColour, &uType, &uNumber); });
        EXPECT_EQ(uType, c.uRegType);
        EXPECT_EQ(uNumber, c.uNumber);
    }
    ExpectInternalError(
        [&] {
            GetColourPool(psState, {COLOUR_TYPE_TEMP, 256});
        },
        "beyond its type's pools");
    ExpectInternalError(
        [&] {
            GetColourPool(psState, {COLOUR_TYPE_SLOT, 16});
        },
        "beyond its type's pools");
    ExpectInternalError(
        [&] { HwRegToColour(psState, &Config(COLOUR_TYPE_COMMON_TEMP), QLU_REGTYPE_IMMEDIATE, 0); },
        "without a colour type");
    uint32_t uType = 0, uNumber = 0;
    ExpectInternalError(
        [&] {
            ColourToHwReg(psRegState, {COLOUR_TYPE_COMMON_TEMP, 4}, &uType, &uNumber);
        },
        "uMaxAvailRegs");
    ExpectInternalError(
        [&] {
            ColourToHwReg(psRegState, {COLOUR_TYPE_NONE, 0}, &uType, &uNumber);
        },
        "COLOUR_TYPE_COUNT");
}

TEST_F(RegStateTest, UseFlagsAndFixedBindings)
{
    psState->sHWRegs.uNumCommonTemporaryRegisters = 4;
    f.params.uMSAAFactor = 1;
    ARG sUsed = UsedTemp();
    ARG sUnused{}, sFixedTemp{}, sFixedOutput{};
    Do([&] {
        sUnused = MakeNewTempArg(psState);
        sFixedTemp = MakeNewTempArg(psState);
        sFixedOutput = MakeNewTempArg(psState);
        AddTempFixedReg(psState, PROGRAM_MAIN_SAMPLERATE, FIXED_REG_LOCATION_INPUT,
                        QLU_REGTYPE_HWTEMP, 4 + 30, 1, sFixedTemp.uNumber, QLU_UNDEF, 0);
        AddTempFixedReg(psState, PROGRAM_MAIN_SAMPLERATE, FIXED_REG_LOCATION_OUTPUT,
                        QLU_REGTYPE_PIXEL_OUTPUT, 2, 1, sFixedOutput.uNumber, QLU_UNDEF, 0);
    });
    Init(PROGRAM_MAIN_SAMPLERATE);
    /* The test block belongs to the main program, not the sample-rate one. */
    EXPECT_EQ(TempNode(sUsed).auFlags, 0u);
    EXPECT_EQ(TempNode(sUnused).auFlags, NODE_FLAG_NONALLOC);
    EXPECT_EQ(TempNode(sUnused).sColour.eType, (uint32_t)COLOUR_TYPE_NONE);

    EXPECT_EQ(TempNode(sFixedTemp).auFlags, NODE_FLAG_USED);
    EXPECT_EQ(TempNode(sFixedTemp).ePoolFlags, REG_POOL_FLAG(TEMP_LOW));
    EXPECT_EQ(TempNode(sFixedTemp).sColour.eType, (uint32_t)COLOUR_TYPE_NONE);
    EXPECT_EQ(Config(COLOUR_TYPE_TEMP).uCurrentAvailRegs, 31u);

    EXPECT_EQ(TempNode(sFixedOutput).auFlags, NODE_FLAG_USED | NODE_FLAG_NONALLOC);
    EXPECT_EQ(TempNode(sFixedOutput).sColour.eType, (uint32_t)COLOUR_TYPE_PIXEL_OUTPUT);
    EXPECT_EQ(TempNode(sFixedOutput).sColour.uNum, 2u);
    EXPECT_FALSE(IsRegisterAllocatable(psRegState, &sFixedOutput));
    EXPECT_TRUE(IsRegisterAllocatable(psRegState, &sFixedTemp));

    Init(PROGRAM_MAIN);
    EXPECT_EQ(TempNode(sUsed).auFlags, NODE_FLAG_USED);
    EXPECT_EQ(GetArgColour(psRegState, &sUsed).eType, (uint32_t)COLOUR_TYPE_NONE);
}

TEST_F(RegStateTest, FixedTempBeyondTheBudgetIsAnInternalError)
{
    UsedTemp();
    f.params.uNumAvailableTemporaries = 8;
    Do([&] {
        ARG sTemp = MakeNewTempArg(psState);
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_HWTEMP, 8, 1,
                        sTemp.uNumber, QLU_UNDEF, 0);
    });
    LIVENESS_INFO *psPair = Pair();
    ExpectInternalError([&] { InitRegState(psState, &psRegState, PROGRAM_MAIN, psPair); },
                        "sColour.uNum < psTemp->uMaxAvailRegs");
}

TEST_F(RegStateTest, SharedRegistersAreAllocatableOnlyInTheSecondaryBelowItsBudget)
{
    f.params.uInRegisterConstantOffset = 4;
    f.params.uInRegisterConstantLimit = 2;
    UsedTemp();
    ARG sLow = Reg(QLU_REGTYPE_SHARED, 5), sHigh = Reg(QLU_REGTYPE_SHARED, 6);
    Init(PROGRAM_SECONDARY);
    EXPECT_TRUE(IsRegisterAllocatable(psRegState, &sLow));
    EXPECT_FALSE(IsRegisterAllocatable(psRegState, &sHigh));
    Init(PROGRAM_MAIN);
    EXPECT_FALSE(IsRegisterAllocatable(psRegState, &sLow));
}

TEST_F(RegStateTest, RebuildKeepsNodeArraysWhileTheCountHolds)
{
    UsedTemp();
    Init(PROGRAM_MAIN);
    const REGALLOC_NODE *psFirst = psRegState->asNodes;
    Do([&] { psRegState->asNodes[psRegState->uTempStart].auFlags |= NODE_FLAG_SPILL; });
    Init(PROGRAM_MAIN);
    EXPECT_EQ(psRegState->asNodes, psFirst);
    EXPECT_EQ(psRegState->asNodes[psRegState->uTempStart].auFlags & NODE_FLAG_SPILL, 0u);
    Do([&] { MakeNewTempArg(psState); });
    Init(PROGRAM_MAIN);
    EXPECT_EQ(psRegState->uNrRegisters, psRegState->uTempStart + psState->uNumRegisters);
}

TEST_F(RegStateTest, OperandsNarrowTheirRegistersPools)
{
    const uint64_t eDefault = REG_POOL_MASK_DEFAULT_TEMP;
    const uint64_t eNoSlot = eDefault & ~REG_POOL_FLAG(SLOT);
    struct Case {
        const char *pszName;
        uint32_t eReader;
        uint32_t uSrc;
        bool bUniform;
        uint64_t ePools;
    } asCases[] = {
        {"uniform value copied", IMOV, 0, true, eDefault},
        {"varying value copied: no slot register", IMOV, 0, false, eNoSlot},
        {"gradient source: no internal or slot register", IFDSX, 0, true,
         REG_POOL_FLAG(VERTEX_INPUT) | REG_POOL_MASK_TEMP},
        {"narrow source: temporaries below 128 only", IUMUL8, 1, true,
         eDefault & ~REG_POOL_FLAG(TEMP_HIGH)},
        {"wide source of the same opcode", IUMUL8, 0, true, eDefault},
    };
    /* One independent value per case, all in one program. */
    std::vector<ARG> asValues;
    for (const Case &c : asCases) {
        ARG sValue = c.bUniform ? UniformTemp() : Temp();
        ARG sResult = Temp();
        Emit(psBlock, IMOV, sValue, {Imm(1)});
        std::vector<ARG> asSrcs(c.eReader == IUMUL8 ? 2 : 1, Imm(2));
        asSrcs[c.uSrc] = sValue;
        Emit(psBlock, c.eReader, sResult, asSrcs);
        Output(sResult);
        asValues.push_back(sValue);
    }
    Init(PROGRAM_MAIN);
    for (size_t uCase = 0; uCase < asValues.size(); uCase++)
        EXPECT_EQ(TempNode(asValues[uCase]).ePoolFlags, asCases[uCase].ePools)
            << asCases[uCase].pszName;
}

TEST_F(RegStateTest, AGroupTakesThePoolsEveryMemberAccepts)
{
    /* Only the second member is read by a source that reaches temporaries
     * below 128; the whole group keeps to them. */
    ARG sLow = UniformTemp(), sHigh = UniformTemp(), sOut = Temp();
    Emit(psBlock, IMOV, sLow, {Imm(1)});
    Emit(psBlock, IMOV, sHigh, {Imm(2)});
    Emit(psBlock, IUMUL8, sOut, {sLow, sHigh});
    Output(sOut);
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        RequireConsecutiveRegisters(psState, &sLow, &sHigh, REG_GROUP_PRI_MANDATORY);
    });
    Init(PROGRAM_MAIN);
    const uint64_t eExpected = REG_POOL_MASK_DEFAULT_TEMP & ~REG_POOL_FLAG(TEMP_HIGH);
    EXPECT_EQ(TempNode(sLow).ePoolFlags, eExpected);
    EXPECT_EQ(TempNode(sHigh).ePoolFlags, eExpected);
}

TEST_F(RegStateTest, ArraysKeepToTheirIndexedAccessesAndCopyWhatCannotFollow)
{
    uint32_t uArray = TempArray(4);
    auto Element = [&](uint32_t uOffset) { return ArrayElement(uArray, uOffset); };
    ARG sIndex = UniformTemp(), sLoaded = Temp(), sProduct = Temp(), sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    for (uint32_t uElement = 0; uElement < 4; uElement++)
        Emit(psBlock, IMOV, Element(uElement), {Imm(uElement)});
    Emit(psBlock, IMOV, sIndex, {Imm(1)});
    /* The indexed read reaches input registers and temporaries only. */
    Do([&] {
        ARG sBase = Element(0);
        InsertIDXRWInst(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sLoaded, &sBase, &sIndex);
    });
    /* This source reaches temporaries below 128 only. */
    Emit(psBlock, IUMUL8, sProduct, {Imm(3), Element(1)});
    /* This one reaches internal registers only: the element cannot follow and is copied. */
    INST *psPredMove = Emit(psBlock, IMOVPRED, sPred, {Element(2)});
    Output(sLoaded);
    Output(sProduct);
    Init(PROGRAM_MAIN);

    const uint64_t eArrayPools = REG_POOL_FLAG(VERTEX_INPUT) | REG_POOL_FLAG(TEMP_LOW);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
    for (uint32_t uElement = 0; uElement < 4; uElement++)
        EXPECT_EQ(
            psRegState->asNodes[psRegState->uTempStart + psArray->uBaseReg + uElement].ePoolFlags,
            eArrayPools)
            << "element " << uElement;
    const ARG &sCopy = psPredMove->asArg[0];
    ASSERT_EQ(sCopy.uType, (uint32_t)QLU_REGTYPE_TEMP);
    INST *psCopy = GetPrevInst(psPredMove);
    ASSERT_NE(psCopy, nullptr);
    EXPECT_EQ(psCopy->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(EqualArgs(&psCopy->asDest[0], &sCopy));
    const ARG sElement2 = Element(2);
    EXPECT_TRUE(EqualArgs(&psCopy->asArg[0], &sElement2));
    EXPECT_EQ(TempNode(sCopy).ePoolFlags, REG_POOL_FLAG(INTERNAL));
}

TEST_F(RegStateTest, ConflictingOperandsSplitAValueIntoCopies)
{
    /* A varying value loaded as an immediate (slot registers only), read
     * where only internal registers and where no internal registers reach. */
    ARG sValue = Temp(), sPred{}, sGradient = Temp();
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    INST *psLoad = Emit(psBlock, ILOADIMM, sValue, {Imm(5)});
    INST *psPredMove = Emit(psBlock, IMOVPRED, sPred, {sValue});
    INST *psDerivative = Emit(psBlock, IFDSX, sGradient, {sValue});
    Output(sGradient);
    Init(PROGRAM_MAIN);

    /* load U; IMOV A = U; IMOV B = A; IMOVPRED reads A; IFDSX reads B. */
    std::vector<INST *> apsInsts;
    for (INST *psInst = GetFirstInst(psLoad->psBlock); psInst != nullptr;
         psInst = GetNextInst(psInst))
        apsInsts.push_back(psInst);
    ASSERT_EQ(apsInsts.size(), 5u);
    EXPECT_EQ(apsInsts[0], psLoad);
    EXPECT_EQ(apsInsts[3], psPredMove);
    EXPECT_EQ(apsInsts[4], psDerivative);
    const ARG sU = psLoad->asDest[0], sA = psPredMove->asArg[0], sB = psDerivative->asArg[0];
    for (const INST *psMove : {apsInsts[1], apsInsts[2]})
        EXPECT_EQ(psMove->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(EqualArgs(&apsInsts[1]->asDest[0], &sA) && EqualArgs(&apsInsts[1]->asArg[0], &sU));
    EXPECT_TRUE(EqualArgs(&apsInsts[2]->asDest[0], &sB) && EqualArgs(&apsInsts[2]->asArg[0], &sA));
    EXPECT_TRUE(IsUniformRegister(&sU));

    EXPECT_EQ(TempNode(sU).ePoolFlags, REG_POOL_FLAG(SLOT));
    EXPECT_EQ(TempNode(sA).ePoolFlags, REG_POOL_FLAG(INTERNAL));
    EXPECT_EQ(TempNode(sB).ePoolFlags, REG_POOL_FLAG(VERTEX_INPUT) | REG_POOL_MASK_TEMP);
    /* The original register is left without references and is not allocated. */
    EXPECT_NE(TempNode(sValue).auFlags & NODE_FLAG_NONALLOC, 0u);
}

TEST_F(RegStateTest, GroupRunsAndPoolRestriction)
{
    ARG asTemps[4];
    for (ARG &sTemp : asTemps)
        sTemp = UsedTemp();
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        RequireConsecutiveRegisters(psState, &asTemps[0], &asTemps[1], REG_GROUP_PRI_MANDATORY);
        RequireConsecutiveRegisters(psState, &asTemps[1], &asTemps[2], 1);
    });
    Init(PROGRAM_MAIN);
    uint32_t auNode[4];
    for (uint32_t u = 0; u < 4; u++)
        auNode[u] = psRegState->uTempStart + asTemps[u].uNumber;

    std::vector<uint32_t> auWalk;
    GROUP_NODE_ITERATOR sIter;
    for (uint32_t uNode = GroupNodeIterator_Init(psRegState, auNode[2], &sIter); uNode != QLU_UNDEF;
         uNode = GroupNodeIterator_Next(&sIter))
        auWalk.push_back(uNode);
    EXPECT_EQ(auWalk, (std::vector<uint32_t>{auNode[0], auNode[1], auNode[2]}));
    auWalk.clear();
    for (uint32_t uNode = GroupNodeIterator_Init(psRegState, auNode[3], &sIter); uNode != QLU_UNDEF;
         uNode = GroupNodeIterator_Next(&sIter))
        auWalk.push_back(uNode);
    EXPECT_EQ(auWalk, (std::vector<uint32_t>{auNode[3]}));

    EXPECT_TRUE(AreNodesInSameGroup(psRegState, auNode[0], auNode[2]));
    EXPECT_FALSE(AreNodesInSameGroup(psRegState, auNode[0], auNode[3]));
    EXPECT_FALSE(AreNodesInSameGroup(psRegState, auNode[0], psRegState->sSlotRegs.uFirst));

    /* Only the mandatory run 0-1 loses the pool; 2 hangs on a weak link. */
    Do([&] { RestrictGroupPoolMask(psRegState, auNode[1], REG_POOL_FLAG(SLOT)); });
    EXPECT_EQ(psRegState->asNodes[auNode[0]].ePoolFlags,
              REG_POOL_MASK_DEFAULT_TEMP & ~REG_POOL_FLAG(SLOT));
    EXPECT_EQ(psRegState->asNodes[auNode[1]].ePoolFlags,
              REG_POOL_MASK_DEFAULT_TEMP & ~REG_POOL_FLAG(SLOT));
    EXPECT_EQ(psRegState->asNodes[auNode[2]].ePoolFlags, REG_POOL_MASK_DEFAULT_TEMP);

    /* Removing from and restoring to both graphs. */
    Do([&] { RemoveNodeFromGraphs(psRegState, auNode[3]); });
    EXPECT_TRUE(IsNodeRemovedFromGraphs(psRegState, auNode[3]));
    Do([&] { SetNodeColour(psRegState, auNode[3], {COLOUR_TYPE_TEMP, 7}); });
    EXPECT_FALSE(IsNodeRemovedFromGraphs(psRegState, auNode[3]));
    EXPECT_EQ(GetArgColour(psRegState, &asTemps[3]).uNum, 7u);
}

TEST_F(RegStateTest, LiveNodeSetMergesChannelsAndValues)
{
    LIVE_NODE_SET sSet;
    Do([&] { LiveNodeSet_Init(psState, &sSet, 8); });
    Do([&] {
        LiveNodeSet_Add(psState, &sSet, 3, 0x1, 5);
        LiveNodeSet_Add(psState, &sSet, 6, 0x2, 7);
        LiveNodeSet_Add(psState, &sSet, 3, 0x4, 5);
    });
    EXPECT_EQ(LiveNodeSet_GetChans(&sSet, 3), 0x5u);
    EXPECT_EQ(LiveNodeSet_GetValue(&sSet, 3), 5u);
    Do([&] { LiveNodeSet_Add(psState, &sSet, 3, 0x8, 6); });
    EXPECT_EQ(LiveNodeSet_GetChans(&sSet, 3), 0xDu);
    EXPECT_EQ(LiveNodeSet_GetValue(&sSet, 3), 0u);
    LiveNodeSet_Remove(&sSet, 3);
    EXPECT_FALSE(LiveNodeSet_Contains(&sSet, 3));
    EXPECT_TRUE(LiveNodeSet_Contains(&sSet, 6));
    EXPECT_EQ(sSet.uCount, 1u);
    /* A stale position of a removed node does not make it a member again. */
    Do([&] { LiveNodeSet_Add(psState, &sSet, 1, 0xF, 0); });
    EXPECT_FALSE(LiveNodeSet_Contains(&sSet, 3));
    ExpectInternalError([&] { LiveNodeSet_Add(psState, &sSet, 8, 0xF, 0); },
                        "uNode < psSet->uCapacity");
    Do([&] { LiveNodeSet_Free(psState, &sSet); });
}

TEST_F(RegStateTest, LiveRegistersEnterTheNodeSet)
{
    ARG asTemps[4];
    for (ARG &sTemp : asTemps)
        sTemp = UsedTemp();
    ARG sUnused{};
    Do([&] { sUnused = MakeNewTempArg(psState); });
    Init(PROGRAM_MAIN);
    /* Temporary 1 may not take a slot register. */
    psRegState->asNodes[psRegState->uTempStart + asTemps[1].uNumber].ePoolFlags &=
        ~REG_POOL_FLAG(SLOT);

    REGISTER_LIVESET sLive;
    LIVE_NODE_SET sSet;
    Do([&] {
        LiveSet_Init(psState, &sLive);
        for (const ARG &sTemp : {asTemps[0], asTemps[1], asTemps[3], sUnused})
            LiveSet_SetRegister(psState, &sLive, QLU_REGTYPE_TEMP, sTemp.uNumber, 0);
        LiveSet_SetRegister(psState, &sLive, QLU_REGTYPE_SLOT, 2, 0);
        LiveNodeSet_Init(psState, &sSet, psRegState->uNrRegisters);
    });
    auto Members = [&](bool bAll, uint32_t eType, uint32_t uFirst, uint32_t uLimit) {
        std::set<uint32_t> auNodes;
        Do([&] {
            LiveNodeSet_Clear(&sSet);
            AddLiveRegsToNodeSet(psState, psRegState, &bAll, &sSet, &sLive, eType, uFirst, uLimit);
        });
        for (uint32_t u = 0; u < sSet.uCount; u++) {
            auNodes.insert(sSet.auMembers[u]);
            EXPECT_EQ(LiveNodeSet_GetChans(&sSet, sSet.auMembers[u]), (uint32_t)LIVE_CHANS_ALL);
        }
        return auNodes;
    };
    uint32_t uT = psRegState->uTempStart;
    /* The unused temporary is never allocated, so never added. */
    EXPECT_EQ(Members(true, QLU_REGTYPE_TEMP, uT, NODE_SET_NO_LIMIT),
              (std::set<uint32_t>{uT + asTemps[0].uNumber, uT + asTemps[1].uNumber,
                                  uT + asTemps[3].uNumber}));
    EXPECT_EQ(Members(true, QLU_REGTYPE_TEMP, uT, asTemps[3].uNumber),
              (std::set<uint32_t>{uT + asTemps[0].uNumber, uT + asTemps[1].uNumber}));
    EXPECT_EQ(Members(false, QLU_REGTYPE_TEMP, uT, NODE_SET_NO_LIMIT),
              (std::set<uint32_t>{uT + asTemps[0].uNumber, uT + asTemps[3].uNumber}));
    EXPECT_EQ(Members(false, QLU_REGTYPE_SLOT, psRegState->sSlotRegs.uFirst, NODE_SET_NO_LIMIT),
              (std::set<uint32_t>{psRegState->sSlotRegs.uFirst + 2}));
    /* A node past the state's nodes is an internal error. */
    ExpectInternalError(
        [&] {
            bool bAll = true;
            AddLiveRegsToNodeSet(psState, psRegState, &bAll, &sSet, &sLive, QLU_REGTYPE_SLOT,
                                 psRegState->uNrRegisters - 2, NODE_SET_NO_LIMIT);
        },
        "uNode < psRegState->uNrRegisters");
    Do([&] {
        LiveNodeSet_Free(psState, &sSet);
        LiveSet_Deinit(psState, &sLive);
    });
}

TEST_F(RegStateTest, GroupsAreCutAtTheFirstWeakLinkBetweenTwoNodes)
{
    /* t0 =M= t1 -1- t2 =M= t3 -2- t4, and t5 alone. */
    struct Case {
        bool bAfter;
        uint32_t uNode, uOther;
        bool bCut;
        const char *pszGroups;
    };
    /* A member's priority is that of the link into it; a cut falls before it. */
    const Case asCases[] = {
        {true, 4, 0, true, "0-1 2-3-4 5"},   {true, 2, 1, true, "0-1 2-3-4 5"},
        {true, 1, 0, false, "0-1-2-3-4 5"},  {true, 4, 2, true, "0-1-2-3 4 5"},
        {true, 0, 5, false, "0-1-2-3-4 5"},  {false, 4, 1, true, "0-1-2-3 4 5"},
        {false, 2, 1, true, "0-1 2-3-4 5"},  {false, 3, 0, true, "0-1 2-3-4 5"},
        {false, 3, 2, false, "0-1-2-3-4 5"}, {false, 5, 0, false, "0-1-2-3-4 5"},
    };
    ARG asTemps[6];
    for (ARG &sTemp : asTemps)
        sTemp = UsedTemp();
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << (c.bAfter ? "after" : "before") << " node t" << c.uNode
                                        << " other t" << c.uOther);
        Do([&] {
            if (psState->psRegisterGroups != nullptr)
                DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
            psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            const uint32_t aePri[] = {REG_GROUP_PRI_MANDATORY, 1, REG_GROUP_PRI_MANDATORY, 2};
            for (uint32_t u = 0; u < 4; u++)
                RequireConsecutiveRegisters(psState, &asTemps[u], &asTemps[u + 1], aePri[u]);
            FindOrCreateRegisterGroup(psState, asTemps[5].uNumber);
        });
        Init(PROGRAM_MAIN);
        uint32_t uNode = psRegState->uTempStart + asTemps[c.uNode].uNumber;
        uint32_t uOther = psRegState->uTempStart + asTemps[c.uOther].uNumber;
        bool bCut = false;
        Do([&] {
            bCut = c.bAfter ? SplitGroupAfter(psRegState, uNode, uOther)
                            : SplitGroupBefore(psRegState, uNode, uOther);
        });
        EXPECT_EQ(bCut, c.bCut);
        std::string sGroups;
        for (uint32_t u = 0; u < 6; u++) {
            const REGISTER_GROUP *psMember = FindRegisterGroup(psState, asTemps[u].uNumber);
            if (psMember->psPrev != nullptr)
                continue;
            sGroups += sGroups.empty() ? "" : " ";
            for (const char *pszSep = ""; psMember != nullptr;
                 psMember = psMember->psNext, pszSep = "-")
                sGroups +=
                    pszSep + std::to_string(u + (psMember->uRegister - asTemps[u].uNumber) / 2);
        }
        EXPECT_EQ(sGroups, c.pszGroups);
    }
}

/* The edges among the temporaries, as "a-b" pairs of temporary numbers. */
static std::set<std::pair<uint32_t, uint32_t>>
TempEdges(const REGALLOC_STATE *psRegState, const INTFGRAPH *psGraph, uint32_t uNumTemps)
{
    std::set<std::pair<uint32_t, uint32_t>> asEdges;
    for (uint32_t uA = 0; uA < uNumTemps; uA++)
        for (uint32_t uB = uA + 1; uB < uNumTemps; uB++)
            if (IntfGraph_IsEdge(psGraph, psRegState->uTempStart + uA, psRegState->uTempStart + uB))
                asEdges.insert({uA, uB});
    return asEdges;
}

TEST_F(RegStateTest, MovesAndDeadValuesDoNotInterfere)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp();
    Emit(psBlock, IMOV, sA, {Imm(1)});
    /* b copies a, which dies there: no edge. */
    Emit(psBlock, IMOV, sB, {sA});
    Emit(psBlock, IMOV, sC, {Imm(2)});
    Emit(psBlock, IFADD, sD, {sB, sC});
    Output(sD);
    Init(PROGRAM_MAIN);
    EXPECT_EQ(TempEdges(psRegState, psRegState->psIntfGraph, psState->uNumRegisters),
              (std::set<std::pair<uint32_t, uint32_t>>{{sB.uNumber, sC.uNumber}}));
    EXPECT_EQ(TempNode(sA).uFirstDefOrder, 0);
    EXPECT_EQ(TempNode(sC).uFirstDefOrder, 2);
    for (const ARG &s : {sA, sB, sC})
        EXPECT_EQ(TempNode(s).auFlags, NODE_FLAG_USED);
    /* The output lives in its fixed pixel-output register and is not allocated. */
    EXPECT_EQ(TempNode(sD).auFlags, NODE_FLAG_USED | NODE_FLAG_NONALLOC);
    EXPECT_EQ(TempNode(sD).uFirstDefOrder, -1);
}

TEST_F(RegStateTest, GraphsMatchAReferenceLivenessOnRandomPrograms)
{
    std::mt19937 sRandom(11);
    const uint32_t uTemps = 12;
    std::vector<ARG> asTemps;
    for (uint32_t u = 0; u < uTemps; u++)
        asTemps.push_back(UniformTemp());
    /* Reference: walking backwards, each definition meets what is live after it. */
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> asProgram;
    for (uint32_t uInst = 0; uInst < 40; uInst++) {
        uint32_t uDest = sRandom() % uTemps;
        std::vector<uint32_t> auSrcs;
        if (uInst >= 2)
            for (uint32_t uSrc = 0; uSrc < 1 + sRandom() % 2; uSrc++)
                auSrcs.push_back(asProgram[sRandom() % uInst].first);
        asProgram.push_back({uDest, auSrcs});
        if (auSrcs.empty())
            Emit(psBlock, IMOV, asTemps[uDest], {Imm(uInst)});
        else if (auSrcs.size() == 1)
            Emit(psBlock, IMOV, asTemps[uDest], {asTemps[auSrcs[0]]});
        else
            Emit(psBlock, IFADD, asTemps[uDest], {asTemps[auSrcs[0]], asTemps[auSrcs[1]]});
    }
    Output(asTemps[asProgram.back().first]);
    Output(asTemps[asProgram[20].first]);

    /* The outputs sit in fixed registers outside the graph. */
    const std::set<uint32_t> auOutputs = {asProgram.back().first, asProgram[20].first};
    std::set<uint32_t> auLive = auOutputs;
    std::set<std::pair<uint32_t, uint32_t>> asExpected;
    for (size_t uInst = asProgram.size(); uInst-- > 0;) {
        uint32_t uDest = asProgram[uInst].first;
        const std::vector<uint32_t> &auSrcs = asProgram[uInst].second;
        uint32_t uCopy = auSrcs.size() == 1 ? auSrcs[0] : QLU_UNDEF;
        for (uint32_t uLive : auLive)
            if (uLive != uDest && uLive != uCopy && !auOutputs.count(uLive) &&
                !auOutputs.count(uDest))
                asExpected.insert({std::min(uDest, uLive), std::max(uDest, uLive)});
        auLive.erase(uDest);
        auLive.insert(auSrcs.begin(), auSrcs.end());
    }
    Init(PROGRAM_MAIN);
    auto Number = [&](uint32_t uIdx) { return asTemps[uIdx].uNumber; };
    std::set<std::pair<uint32_t, uint32_t>> asExpectedNumbers;
    for (const auto &sEdge : asExpected)
        asExpectedNumbers.insert({std::min(Number(sEdge.first), Number(sEdge.second)),
                                  std::max(Number(sEdge.first), Number(sEdge.second))});
    EXPECT_EQ(TempEdges(psRegState, psRegState->psIntfGraph, psState->uNumRegisters),
              asExpectedNumbers);
    /* Every temporary is uniform and may take a slot register, so the slot graph agrees. */
    EXPECT_EQ(TempEdges(psRegState, psRegState->psSlotIntfGraph, psState->uNumRegisters),
              asExpectedNumbers);
}

TEST(SpillMetric, SaturatesBelowTheReservedValues)
{
    struct Case {
        uint32_t uCost, uBenefit, uMetric;
    };
    const Case asCases[] = {
        {10, 100, 10000},
        /* 50000 x 100000 does not fit in 32 bits: it must not wrap to a cheap metric. */
        {50000, 1, SPILL_METRIC_NO_BENEFIT - 1},
        {0xFFFFFFFD, 3, SPILL_METRIC_NO_BENEFIT - 1},
        {7, 0, SPILL_METRIC_NO_BENEFIT},
        {SPILL_COST_UNSPILLABLE, 1, SPILL_COST_UNSPILLABLE},
        {0, 5, 0},
    };
    for (const Case &c : asCases)
        EXPECT_EQ(ComputeSpillMetricValue(c.uCost, c.uBenefit), c.uMetric)
            << c.uCost << " / " << c.uBenefit;
    /* Reserved values order: finite < no benefit < unspillable. */
    EXPECT_LT(ComputeSpillMetricValue(0xFFFFFFF0, 1), ComputeSpillMetricValue(1, 0));
}

TEST(SpillMetric, LoopDepthScalingSaturates)
{
    struct Case {
        uint32_t uCost, uDepth, uScaled;
    };
    const Case asCases[] = {
        {5, 0, 5},           {5, 1, 40}, {1, 10, 1u << 30},    {1, 11, 0xFFFFFFFF},
        {4, 10, 0xFFFFFFFF}, {0, 40, 0}, {3, 100, 0xFFFFFFFF},
    };
    for (const Case &c : asCases)
        EXPECT_EQ(ScaleSpillCostByLoopDepth(c.uCost, c.uDepth), c.uScaled)
            << c.uCost << " at depth " << c.uDepth;
}

/* Colours every node and checks the result: no two interfering nodes share a
 * hardware register, every used allocatable temporary is coloured or listed
 * as uncoloured, groups take consecutive registers. */
class ColourTest : public RegStateTest {
protected:
    bool Colour(uint32_t eProgram = PROGRAM_MAIN)
    {
        Init(eProgram);
        bool bRestart = true;
        Do([&] { ColourGraph(psState, psRegState, &bRestart); });
        return bRestart;
    }

    /* The hardware register of a temporary, as "type:number". */
    std::pair<uint32_t, uint32_t> HwReg(uint32_t uTemp)
    {
        uint32_t uType = QLU_UNDEF, uNumber = QLU_UNDEF;
        Do([&] {
            ColourToHwReg(psRegState, psRegState->asNodes[psRegState->uTempStart + uTemp].sColour,
                          &uType, &uNumber);
        });
        return {uType, uNumber};
    }

    std::vector<uint32_t> Uncoloured() const
    {
        std::vector<uint32_t> auNodes;
        for (uint32_t uNode = psRegState->sUncoloured.uFirst; uNode != QLU_UNDEF;
             uNode = psRegState->asNodes[uNode].uNextNode)
            auNodes.push_back(uNode);
        return auNodes;
    }

    /* A random straight-line program over 16 temporaries, coloured and checked. */
    void ColourRandomProgram(uint32_t uSeed)
    {
        std::mt19937 sRandom(uSeed);
        std::vector<ARG> asTemps;
        for (uint32_t u = 0; u < 16; u++)
            asTemps.push_back(Temp());
        std::vector<uint32_t> auDefined;
        for (uint32_t uInst = 0; uInst < 60; uInst++) {
            uint32_t uDest = sRandom() % asTemps.size();
            if (auDefined.size() < 2)
                Emit(psBlock, IMOV, asTemps[uDest], {Imm(uInst)});
            else
                Emit(psBlock, IFADD, asTemps[uDest],
                     {asTemps[auDefined[sRandom() % auDefined.size()]],
                      asTemps[auDefined[sRandom() % auDefined.size()]]});
            auDefined.push_back(uDest);
        }
        Output(asTemps[auDefined.back()]);
        EXPECT_FALSE(Colour());
        EXPECT_TRUE(Uncoloured().empty());
        Verify();
    }

    /* uCount values defined one after another, all live until a chain of
     * additions sums them into the output. */
    void OutputSumOfLiveValues(uint32_t uCount)
    {
        std::vector<ARG> asTemps;
        for (uint32_t u = 0; u < uCount; u++) {
            asTemps.push_back(Temp());
            Emit(psBlock, IMOV, asTemps.back(), {Imm(u)});
        }
        ARG sSum = asTemps[0];
        for (uint32_t u = 1; u < uCount; u++) {
            ARG sNext = Temp();
            Emit(psBlock, IFADD, sNext, {sSum, asTemps[u]});
            sSum = sNext;
        }
        Output(sSum);
    }

    /* Colours the state as built, counting the neighbours select reads; *puEdges: the entries
     * of both graphs' adjacency lists before colouring. */
    uint64_t ColourCountingSelectReads(uint64_t *puEdges)
    {
        *puEdges = 0;
        for (uint32_t uNode = 0; uNode < psRegState->uNrRegisters; uNode++)
            *puEdges +=
                AdjacencyList_Count(&psRegState->psIntfGraph->asVertices[uNode].sNeighbours) +
                AdjacencyList_Count(&psRegState->psSlotIntfGraph->asVertices[uNode].sNeighbours);
        uint64_t uReads = 0;
        psRegState->puSelectNeighbourReads = &uReads;
        bool bRestart = true;
        Do([&] { ColourGraph(psState, psRegState, &bRestart); });
        psRegState->puSelectNeighbourReads = nullptr;
        return uReads;
    }

    /* Every edge of both graphs joins differently coloured nodes. */
    void Verify()
    {
        for (uint32_t uA = 0; uA < psRegState->uNrRegisters; uA++) {
            const REGALLOC_NODE &sA = psRegState->asNodes[uA];
            if (uA >= psRegState->uTempStart && (sA.auFlags & NODE_FLAG_USED) != 0 &&
                (sA.auFlags & NODE_FLAG_NONALLOC) == 0) {
                EXPECT_TRUE(sA.sColour.eType != COLOUR_TYPE_NONE ||
                            (sA.auFlags & NODE_FLAG_UNCOLOURED) != 0)
                    << "node " << uA;
            }
            for (uint32_t uB = uA + 1; uB < psRegState->uNrRegisters; uB++) {
                const REGALLOC_NODE &sB = psRegState->asNodes[uB];
                if (sA.sColour.eType == COLOUR_TYPE_NONE || sB.sColour.eType == COLOUR_TYPE_NONE)
                    continue;
                if (!IntfGraph_IsEdge(psRegState->psIntfGraph, uA, uB) &&
                    !IntfGraph_IsEdge(psRegState->psSlotIntfGraph, uA, uB))
                    continue;
                uint32_t auA[2], auB[2];
                Do([&] {
                    ColourToHwReg(psRegState, sA.sColour, &auA[0], &auA[1]);
                    ColourToHwReg(psRegState, sB.sColour, &auB[0], &auB[1]);
                });
                EXPECT_FALSE(auA[0] == auB[0] && auA[1] == auB[1])
                    << "nodes " << uA << " and " << uB << " share " << auA[0] << ":" << auA[1];
            }
        }
    }
};

TEST_F(ColourTest, RandomProgramSeed1)
{
    ColourRandomProgram(1);
}
TEST_F(ColourTest, RandomProgramSeed2)
{
    ColourRandomProgram(2);
}
TEST_F(ColourTest, RandomProgramSeed3)
{
    ColourRandomProgram(3);
}

TEST_F(ColourTest, TooFewColoursLeaveNodesUncoloured)
{
    psState->uCompilerFlags2 |= UF2_NEVER_SPILL | UF2_NO_INTERNALREGS_ALLOC;
    f.params.uNumAvailableTemporaries = 2;
    /* Eight values live at once: 4 slot registers and 2 temporaries are not enough. */
    OutputSumOfLiveValues(8);
    Colour();
    EXPECT_FALSE(Uncoloured().empty());
    Verify();
    EXPECT_LE(Config(COLOUR_TYPE_TEMP).uCurrentAvailRegs, 2u);
}

/* A value that finds no colour while avoiding its neighbours' reserved colours is tried again
 * without avoiding them; where no neighbour has a reservation both tries mark the same colours,
 * so the second is not made: each value's neighbours are read once. */
TEST_F(ColourTest, AValueWithoutReservedNeighboursIsChosenForOnce)
{
    psState->uCompilerFlags2 |= UF2_NEVER_SPILL | UF2_NO_INTERNALREGS_ALLOC;
    f.params.uNumAvailableTemporaries = 2;
    OutputSumOfLiveValues(24);
    Init(PROGRAM_MAIN);
    uint64_t uEdges = 0;
    uint64_t uReads = ColourCountingSelectReads(&uEdges);
    EXPECT_GE(Uncoloured().size(), 12u);
    Verify();
    EXPECT_LE(uReads, uEdges) << Uncoloured().size() << " uncoloured";
}

/* A subroutine's saved return address can live only in a slot. Values live across it that a
 * narrow rotate reads, which may sit in a slot or an internal register, and which no spill removes
 * (a spill's own reloads, say), are coloured before it when none of them is certainly colourable:
 * they leave it a slot, even where some of them then find no colour. */
TEST_F(ColourTest, ValuesWithAnotherHomeLeaveASlotToASlotOnlyValue)
{
    std::vector<ARG> asValues;
    for (uint32_t u = 0; u < 6; u++) {
        asValues.push_back(UniformTemp());
        Emit(psBlock, IMOV, asValues.back(), {Imm(u)});
    }
    ARG sReturn = UniformTemp();
    Emit(psBlock, IPCSAVE, sReturn, {});
    ARG sSum{};
    for (uint32_t u = 0; u < asValues.size(); u++) {
        ARG sRotated = UniformTemp();
        Emit(psBlock, IROL8, sRotated, {asValues[u], Imm(1)});
        if (u == 0) {
            sSum = sRotated;
            continue;
        }
        ARG sNext = UniformTemp();
        Emit(psBlock, IIADD32, sNext, {sSum, sRotated});
        sSum = sNext;
    }
    Output(sSum);
    INST *psRestore = Place(IPCRESTORE, psBlock);
    Do([&] {
        SetArgumentCount(psState, psRestore, 1);
        SetSrcFromArg(psState, psRestore, 0, &sReturn);
    });
    Init(PROGRAM_MAIN);
    ASSERT_EQ(TempNode(sReturn).ePoolFlags & REG_POOL_MASK_ALLOCATABLE, REG_POOL_FLAG(SLOT));
    for (uint32_t uNode = psRegState->uTempStart; uNode < psRegState->uNrRegisters; uNode++)
        psRegState->asNodes[uNode].auFlags |= NODE_FLAG_NOSPILL;
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_EQ(TempNode(sReturn).sColour.eType, (uint32_t)COLOUR_TYPE_SLOT);
    /* The two internal registers went to values, and the values left uncoloured are spill work. */
    for (const ARG &sValue : asValues) {
        if (TempNode(sValue).sColour.eType == COLOUR_TYPE_NONE) {
            EXPECT_NE(TempNode(sValue).auFlags & NODE_FLAG_UNCOLOURED, 0u);
        }
    }
    EXPECT_EQ(Config(COLOUR_TYPE_INTERNAL).uCurrentAvailRegs, 2u);
    Verify();
}

/* Simplify takes the first entry in list order that is certainly colourable, and when none is
 * left the spill candidate with the smallest metric (under NEVERSPILL, weight - colourability + 1
 * for a lone node), the earlier in list order on a tie; each push lowers its neighbours' weights.
 * The reference below does exactly that by rescanning everything after every push; colouring
 * keeps both choices in heaps, which must give the same order while pushes keep changing the
 * weights they are ordered by. */
TEST_F(ColourTest, PushOrderIsTheListScansOrder)
{
    psState->uCompilerFlags2 |=
        UF2_NEVER_SPILL | UF2_NO_INTERNALREGS_ALLOC | UF2_NO_BANKCLASH_HANDLING;
    f.params.uNumAvailableTemporaries = 3;
    for (uint32_t uSeed : {1u, 2u, 3u}) {
        SCOPED_TRACE(uSeed);
        if (uSeed != 1) {
            TearDown();
            SetUp();
            psState->uCompilerFlags2 |=
                UF2_NEVER_SPILL | UF2_NO_INTERNALREGS_ALLOC | UF2_NO_BANKCLASH_HANDLING;
            f.params.uNumAvailableTemporaries = 3;
        }
        /* Values made and read in a random order, so that degrees and live ranges differ, and
         * more of them live at once than the temporaries' pools hold. */
        std::mt19937 sRandom(uSeed);
        std::vector<ARG> asLive;
        ARG sSum{};
        bool bHaveSum = false;
        for (uint32_t uStep = 0; uStep < 900; uStep++) {
            if (asLive.size() < 4 || (asLive.size() < 300 && sRandom() % 3 != 0)) {
                asLive.push_back(Temp());
                Emit(psBlock, IMOV, asLive.back(), {Imm(uStep)});
                continue;
            }
            size_t uPick = sRandom() % asLive.size();
            ARG sNext = Temp();
            Emit(psBlock, IFADD, sNext, {bHaveSum ? sSum : asLive[0], asLive[uPick]});
            asLive.erase(asLive.begin() + (long)uPick);
            sSum = sNext;
            bHaveSum = true;
        }
        for (const ARG &sValue : asLive) {
            ARG sNext = Temp();
            Emit(psBlock, IFADD, sNext, {sSum, sValue});
            sSum = sNext;
        }
        Output(sSum);
        Init(PROGRAM_MAIN);
        std::vector<uint32_t> auPushed;
        psRegState->pauPushOrder = &auPushed;
        bool bRestart = false;
        Do([&] { ColourGraph(psState, psRegState, &bRestart); });
        psRegState->pauPushOrder = nullptr;

        /* The reference, over the entries colouring pushed (precoloured ones never are). */
        std::set<uint32_t> sEntries;
        for (uint32_t uPushed : auPushed)
            sEntries.insert(uPushed & ~REGALLOC_PUSHED_AS_SPILL);
        ASSERT_EQ(sEntries.size(), auPushed.size());
        std::map<uint32_t, std::set<uint32_t>> sNeighbours;
        std::map<uint32_t, uint32_t> sWeight, sColourability;
        for (uint32_t uNode : sEntries) {
            const REGALLOC_NODE &sNode = psRegState->asNodes[uNode];
            ASSERT_EQ(GetNodeGroup(psRegState, uNode), nullptr);
            auto Visit = [&](const INTFGRAPH *psGraph, uint64_t eMatch) {
                for (uint32_t uOther = 0; uOther < psRegState->uNrRegisters; uOther++)
                    if (uOther != uNode && IntfGraph_IsEdge(psGraph, uNode, uOther) &&
                        (psRegState->asNodes[uOther].ePoolFlags & eMatch) != 0)
                        sNeighbours[uNode].insert(uOther);
            };
            if ((sNode.ePoolFlags & ~REG_POOL_FLAG(SLOT)) != 0)
                Visit(psRegState->psIntfGraph, sNode.ePoolFlags);
            if ((sNode.ePoolFlags & REG_POOL_FLAG(SLOT)) != 0)
                Visit(psRegState->psSlotIntfGraph, REG_POOL_FLAG(SLOT));
            for (uint32_t uOther : sNeighbours[uNode])
                sWeight[uNode] += (psRegState->asNodes[uOther].auFlags & NODE_FLAG_USED) != 0;
            for (uint32_t uPool = 0; uPool < psRegState->uRegPoolCount; uPool++) {
                const REG_POOL &sPool = psRegState->asRegPool[uPool];
                if ((sPool.ePoolFlag & sNode.ePoolFlags & REG_POOL_MASK_ALLOCATABLE) != 0)
                    sColourability[uNode] += sPool.uLimit;
            }
        }
        std::vector<uint32_t> auList(sEntries.begin(), sEntries.end());
        auto OrderKey = [&](uint32_t uNode) {
            return psRegState->bSingleBlockOrder
                       ? (uint32_t)psRegState->asNodes[uNode].uFirstDefOrder
                       : 0xFFFFFFFFu;
        };
        std::sort(auList.begin(), auList.end(), [&](uint32_t uA, uint32_t uB) {
            if (OrderKey(uA) != OrderKey(uB))
                return OrderKey(uA) > OrderKey(uB);
            if (sNeighbours[uA].size() != sNeighbours[uB].size())
                return sNeighbours[uA].size() > sNeighbours[uB].size();
            return uA < uB;
        });
        std::vector<uint32_t> auExpected;
        uint32_t uSpillChoices = 0;
        while (!auList.empty()) {
            auto itChosen = std::find_if(auList.begin(), auList.end(), [&](uint32_t uNode) {
                return sWeight[uNode] < sColourability[uNode];
            });
            uint32_t uFlag = 0;
            if (itChosen == auList.end()) {
                itChosen =
                    std::min_element(auList.begin(), auList.end(), [&](uint32_t uA, uint32_t uB) {
                        return sWeight[uA] - sColourability[uA] < sWeight[uB] - sColourability[uB];
                    });
                uFlag = REGALLOC_PUSHED_AS_SPILL;
                uSpillChoices++;
            }
            uint32_t uChosen = *itChosen;
            auList.erase(itChosen);
            auExpected.push_back(uChosen | uFlag);
            for (uint32_t uOther : sNeighbours[uChosen])
                if (std::find(auList.begin(), auList.end(), uOther) != auList.end())
                    sWeight[uOther]--;
        }
        /* The program must make simplify block, again and again. */
        EXPECT_GT(uSpillChoices, 5u);
        EXPECT_EQ(auPushed, auExpected);
    }
}

TEST_F(ColourTest, TheTempWindowOpensOnlyWhenEveryColourInItIsTaken)
{
    /* 22 values live at once, only temporaries allowed: the window of 21
     * colours the main program starts with grows by one. */
    OutputSumOfLiveValues(22);
    Init(PROGRAM_MAIN);
    EXPECT_EQ(Config(COLOUR_TYPE_TEMP).uCurrentAvailRegs, 21u);
    for (uint32_t uNode = psRegState->uTempStart; uNode < psRegState->uNrRegisters; uNode++)
        psRegState->asNodes[uNode].ePoolFlags &= REG_POOL_MASK_TEMP;
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_TRUE(Uncoloured().empty());
    Verify();
    EXPECT_EQ(Config(COLOUR_TYPE_TEMP).uCurrentAvailRegs, 22u);
}

/* Temporaries bound to the hardware temporaries listed, all live while a run of uRunLength
 * values is, with uBudget temporaries: the run takes the lowest base whose registers are all
 * free. Each case fails in its own way when a member's neighbours' colours are folded in wrongly:
 * at the member's offset (even bindings: a pair needs an odd base past them), across the word
 * boundary (a pair ending on 64), by bank (all even registers bound: only odd ones remain), or
 * with positions past the last counted (a single base left free, the binding past the last
 * position must not take it away). */
struct BoundNeighboursCase {
    const char *pszName;
    std::vector<uint32_t> auBound;
    uint32_t uRunLength;
    uint32_t uBudget;
    uint32_t uBase;
};

class ColourBoundNeighboursTest : public ColourTest,
                                  public testing::WithParamInterface<BoundNeighboursCase> {};

TEST_P(ColourBoundNeighboursTest, ARunTakesTheLowestBaseClearOfBoundNeighbours)
{
    const BoundNeighboursCase &c = GetParam();
    f.params.uNumAvailableTemporaries = c.uBudget;
    std::vector<ARG> asBound, asRun;
    for (uint32_t uReg : c.auBound) {
        asBound.push_back(Temp());
        Emit(psBlock, IMOV, asBound.back(), {Imm(uReg)});
    }
    for (uint32_t u = 0; u < c.uRunLength; u++) {
        asRun.push_back(Temp());
        Emit(psBlock, IMOV, asRun.back(), {Imm(100 + u)});
    }
    /* Read together, so that the run ends where its sum begins. */
    ARG sSum = Temp();
    if (c.uRunLength == 1)
        Emit(psBlock, IMOV, sSum, {asRun[0]});
    else
        Emit(psBlock, IFADD, sSum, {asRun[0], asRun[1]});
    Output(sSum);
    Do([&] {
        for (uint32_t u = 0; u < asBound.size(); u++)
            AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_HWTEMP,
                            c.auBound[u], 1, asBound[u].uNumber, QLU_UNDEF, 0);
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        for (uint32_t u = 1; u < c.uRunLength; u++)
            RequireConsecutiveRegisters(psState, &asRun[u - 1], &asRun[u], REG_GROUP_PRI_MANDATORY);
    });
    Init(PROGRAM_MAIN);
    for (uint32_t uNode = psRegState->uTempStart; uNode < psRegState->uNrRegisters; uNode++)
        psRegState->asNodes[uNode].ePoolFlags &= REG_POOL_MASK_TEMP;
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_TRUE(Uncoloured().empty()) << Uncoloured().size() << " uncoloured";
    Verify();
    for (uint32_t u = 0; u < c.uRunLength; u++)
        EXPECT_EQ(HwReg(asRun[u].uNumber),
                  std::make_pair((uint32_t)QLU_REGTYPE_HWTEMP, c.uBase + u))
            << "member " << u;
}

std::vector<uint32_t> EveryRegisterUpTo64But63()
{
    std::vector<uint32_t> auRegs;
    for (uint32_t u = 0; u <= 64; u++)
        if (u != 63)
            auRegs.push_back(u);
    return auRegs;
}

INSTANTIATE_TEST_SUITE_P(
    Bound, ColourBoundNeighboursTest,
    testing::Values(BoundNeighboursCase{"Offset", {0, 2, 4, 6}, 2, 16, 7},
                    BoundNeighboursCase{"WordBoundary", EveryRegisterUpTo64But63(), 2, 100, 65},
                    BoundNeighboursCase{"Banks", {0, 2, 4, 6}, 1, 8, 1},
                    BoundNeighboursCase{"LastPosition", {0, 1, 2, 3, 4, 7}, 2, 8, 5}),
    [](const testing::TestParamInfo<BoundNeighboursCase> &sInfo) { return sInfo.param.pszName; });

/* A run of sixteen consecutive registers, all live at once, with eight temporaries to put it in:
 * select pops it a member at a time and each member asks for the whole run's colours, the first
 * avoiding reserved colours and then not. Nothing is coloured between two members, so every
 * answer after the first member's is the same failure; asking again read every member's
 * neighbours once more per member, which in a dense graph of spill code cost minutes. */
TEST_F(ColourTest, AnUncolourableRunIsChosenForOnceNotOncePerMember)
{
    psState->uCompilerFlags2 |= UF2_NO_INTERNALREGS_ALLOC;
    f.params.uNumAvailableTemporaries = 8;
    std::vector<ARG> asRun;
    for (uint32_t u = 0; u < 16; u++) {
        asRun.push_back(Temp());
        Emit(psBlock, IMOV, asRun.back(), {Imm(u)});
    }
    ARG sSum = asRun[0];
    for (uint32_t u = 1; u < asRun.size(); u++) {
        ARG sNext = Temp();
        Emit(psBlock, IFADD, sNext, {sSum, asRun[u]});
        sSum = sNext;
    }
    Output(sSum);
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        for (uint32_t u = 1; u < asRun.size(); u++)
            RequireConsecutiveRegisters(psState, &asRun[u - 1], &asRun[u], REG_GROUP_PRI_MANDATORY);
    });
    Init(PROGRAM_MAIN);
    for (uint32_t uNode = psRegState->uTempStart; uNode < psRegState->uNrRegisters; uNode++)
        psRegState->asNodes[uNode].ePoolFlags &= REG_POOL_MASK_TEMP;
    uint64_t uEdges = 0;
    uint64_t uReads = ColourCountingSelectReads(&uEdges);
    /* The run's first member alone is listed: the others follow it through mandatory links. */
    EXPECT_EQ(Uncoloured(), std::vector<uint32_t>{psRegState->uTempStart + asRun[0].uNumber});
    for (const ARG &sMember : asRun)
        EXPECT_EQ(TempNode(sMember).sColour.eType, (uint32_t)COLOUR_TYPE_NONE);
    /* Two choices for the run (reservations avoided, then not), each reading every member's
     * neighbours, and one for each other value: within four reads of every edge. Asking once
     * per member read the run's edges 32 times. */
    EXPECT_LE(uReads, 4 * uEdges) << uEdges << " edges";
}

TEST_F(ColourTest, FixedTemporariesAndGroupsTakeTheirRegisters)
{
    ARG sFixed = Temp(), sA = Temp(), sB = Temp(), sC = Temp();
    Emit(psBlock, IMOV, sA, {Imm(1)});
    Emit(psBlock, IMOV, sB, {Imm(2)});
    Emit(psBlock, IFADD, sC, {sA, sB});
    Emit(psBlock, IFADD, sFixed, {sC, sA});
    Do([&] {
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_HWTEMP, 5, 1,
                        sFixed.uNumber, QLU_UNDEF, 0);
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        RequireConsecutiveRegisters(psState, &sA, &sB, REG_GROUP_PRI_MANDATORY);
    });
    /* Only temporaries, so that the group's registers can be compared. */
    Init(PROGRAM_MAIN);
    for (const ARG &s : {sA, sB, sC})
        TempNode(s);
    for (uint32_t uNode = psRegState->uTempStart; uNode < psRegState->uNrRegisters; uNode++)
        psRegState->asNodes[uNode].ePoolFlags &= REG_POOL_MASK_TEMP;
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_FALSE(bRestart);
    EXPECT_TRUE(Uncoloured().empty());
    Verify();
    EXPECT_EQ(HwReg(sFixed.uNumber), std::make_pair((uint32_t)QLU_REGTYPE_HWTEMP, 5u));
    EXPECT_GE(psRegState->uNumTempsUsed, 6u);
    std::pair<uint32_t, uint32_t> sRegA = HwReg(sA.uNumber), sRegB = HwReg(sB.uNumber);
    EXPECT_EQ(sRegA.first, (uint32_t)QLU_REGTYPE_HWTEMP);
    EXPECT_EQ(sRegB.first, sRegA.first);
    EXPECT_EQ(sRegB.second, sRegA.second + 1);
}

/* Bound temporaries grouped the way the group set-up groups them: a binding of two registers,
 * and two input bindings whose hardware registers follow each other. Only the head of each group
 * is an entry of the simplify list; the members behind it leave with it. */
TEST_F(ColourTest, BoundTemporariesBehindTheHeadOfTheirGroupLeaveWithIt)
{
    ARG sIn0 = Temp(), sIn1 = Temp(), sSum = Temp(), sOut0 = Temp(), sOut1 = Temp();
    ASSERT_EQ(sOut1.uNumber, sOut0.uNumber + 1);
    Emit(psBlock, IFADD, sSum, {sIn0, sIn1});
    Emit(psBlock, IMOV, sOut0, {sSum});
    Emit(psBlock, IMOV, sOut1, {sIn0});
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        FIXED_REG *psIn0 = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                                           QLU_REGTYPE_HWTEMP, 6, 1, sIn0.uNumber, QLU_UNDEF, 0);
        FIXED_REG *psIn1 = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                                           QLU_REGTYPE_HWTEMP, 7, 1, sIn1.uNumber, QLU_UNDEF, 0);
        FIXED_REG *psOut = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                           QLU_REGTYPE_HWTEMP, 2, 2, sOut0.uNumber, QLU_UNDEF, 0);
        MakeFixedRegGroups(psState, psIn0, nullptr);
        MakeFixedRegGroups(psState, psIn1, psIn0);
        MakeFixedRegGroups(psState, psOut, nullptr);
    });
    for (const ARG *psMember : {&sIn1, &sOut1}) {
        const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psMember->uNumber);
        ASSERT_NE(psGroup, nullptr);
        ASSERT_NE(psGroup->psPrev, nullptr);
    }
    EXPECT_FALSE(Colour());
    EXPECT_TRUE(Uncoloured().empty());
    Verify();
    const uint32_t eHwTemp = QLU_REGTYPE_HWTEMP;
    EXPECT_EQ(HwReg(sIn0.uNumber), std::make_pair(eHwTemp, 6u));
    EXPECT_EQ(HwReg(sIn1.uNumber), std::make_pair(eHwTemp, 7u));
    EXPECT_EQ(HwReg(sOut0.uNumber), std::make_pair(eHwTemp, 2u));
    EXPECT_EQ(HwReg(sOut1.uNumber), std::make_pair(eHwTemp, 3u));
    EXPECT_NE(HwReg(sSum.uNumber).second, QLU_UNDEF);
}

/* A binding of several registers makes its temporaries one group; only the first is an entry of
 * the simplify list, the others still leave the graphs and the stack's count. */
TEST_F(ColourTest, EveryTemporaryOfAGroupedBindingTakesItsRegister)
{
    ARG sX = Temp(), sY = Temp(), sZ = Temp(), sW = Temp();
    Emit(psBlock, IMOV, sX, {Imm(1)});
    Emit(psBlock, IMOV, sY, {Imm(2)});
    Emit(psBlock, IMOV, sZ, {Imm(3)});
    Emit(psBlock, IFADD, sW, {sX, sY});
    Do([&] {
        /* The output takes x, then z, then w: the group runs in the binding's order. */
        FIXED_REG *psOut =
            AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_HWTEMP, 4, 3);
        psOut->uVRegType = QLU_REGTYPE_TEMP;
        const uint32_t auTemps[] = {sX.uNumber, sZ.uNumber, sW.uNumber};
        for (uint32_t uReg = 0; uReg < 3; uReg++) {
            psOut->auVRegNum[uReg] = auTemps[uReg];
            UseDefAddFixedRegUse(psState, psOut, uReg);
        }
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        AddFixedRegGroups(psState, psOut);
    });
    Init(PROGRAM_MAIN);
    for (uint32_t uNode = psRegState->uTempStart; uNode < psRegState->uNrRegisters; uNode++)
        psRegState->asNodes[uNode].ePoolFlags &= REG_POOL_MASK_TEMP;
    bool bRestart = true;
    ASSERT_EQ(f.Run([&] { ColourGraph(psState, psRegState, &bRestart); }), UF_OK)
        << f.alloc.printed;
    EXPECT_TRUE(Uncoloured().empty());
    Verify();
    EXPECT_EQ(HwReg(sX.uNumber), std::make_pair((uint32_t)QLU_REGTYPE_HWTEMP, 4u));
    EXPECT_EQ(HwReg(sZ.uNumber), std::make_pair((uint32_t)QLU_REGTYPE_HWTEMP, 5u));
    EXPECT_EQ(HwReg(sW.uNumber), std::make_pair((uint32_t)QLU_REGTYPE_HWTEMP, 6u));
    EXPECT_NE(HwReg(sY.uNumber).second, 4u);
}

/* Rewrites the program onto hardware registers after colouring. */
class WriteBackTest : public ColourTest {
protected:
    void WriteBack()
    {
        Do([&] {
            ForEachBlockInSubProgram(psState, nullptr, RewriteBlockRegisters, psRegState,
                                     PROGRAM_MAIN);
            FinishFixedRegisters(psState, psRegState, PROGRAM_MAIN);
        });
    }
    /* Every operand left in the program is a hardware register or an immediate. */
    void ExpectNoTemporaries(const CODEBLOCK *psAt)
    {
        for (INST *psInst = GetFirstInst(psAt); psInst != nullptr; psInst = GetNextInst(psInst)) {
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                EXPECT_NE(psInst->asDest[uDest].uType, (uint32_t)QLU_REGTYPE_TEMP);
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
                EXPECT_NE(psInst->asArg[uArg].uType, (uint32_t)QLU_REGTYPE_TEMP);
        }
    }
    void OnlyTempPools()
    {
        for (uint32_t uNode = psRegState->uTempStart; uNode < psRegState->uNrRegisters; uNode++)
            psRegState->asNodes[uNode].ePoolFlags &= REG_POOL_MASK_TEMP;
    }
};

TEST_F(WriteBackTest, SelfMovesDisappearAndCountsCoverEveryRegister)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sOut = Temp();
    INST *psFirst = Emit(psBlock, IMOV, sA, {Imm(1)});
    /* a dies at the copy, so b may take its register. */
    Emit(psBlock, IMOV, sB, {sA});
    Emit(psBlock, IMOV, sC, {Imm(2)});
    Emit(psBlock, IFADD, sOut, {sB, sC});
    Do([&] {
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_HWTEMP, 7, 1,
                        sOut.uNumber, QLU_UNDEF, 0);
    });
    Init(PROGRAM_MAIN);
    OnlyTempPools();
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    ASSERT_TRUE(Uncoloured().empty());
    ASSERT_EQ(HwReg(sA.uNumber), HwReg(sB.uNumber));
    std::pair<uint32_t, uint32_t> sRegC = HwReg(sC.uNumber);
    psRegState->uNumTempsUsed = 0;
    WriteBack();
    /* Liveness cleaned the graph up, so the program is found through its first instruction. */
    ExpectNoTemporaries(psFirst->psBlock);
    /* The copy became a self-move and is gone. */
    EXPECT_EQ(psFirst->psBlock->uInstCount, 3u);
    EXPECT_EQ(psRegState->uNumTempsUsed, std::max(sRegC.second, 7u) + 1);
    const FIXED_REG *psOutput = nullptr;
    Do([&] {
        RBTREE_ITERATOR sIter;
        RBTree_IteratorInitialize(psState->apsProgram[PROGRAM_MAIN], &sIter);
        psOutput = *static_cast<FIXED_REG **>(RBTree_NodeElement(RBTree_IteratorCurrent(&sIter)));
    });
    EXPECT_EQ(psOutput->uVRegType, (uint32_t)QLU_REGTYPE_HWTEMP);
    EXPECT_EQ(psOutput->auVRegNum[0], 7u);
}

TEST_F(WriteBackTest, PredicatedWritesKeepTheirRegister)
{
    ARG sA = Temp(), sB = Temp();
    ARG sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sPred, {Imm(1)});
    Emit(psBlock, IMOV, sA, {Imm(1)});
    INST *psWrite = Emit(psBlock, IFADD, sB, {sA, sA});
    Do([&] { SetInstPredicate(psState, psWrite, &sPred, false); });
    Output(sB);
    Output(sA);
    Init(PROGRAM_MAIN);
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    ASSERT_TRUE(Uncoloured().empty());
    WriteBack();
    ASSERT_NE(psWrite->apsOldDest, nullptr);
    ASSERT_NE(psWrite->apsOldDest[0], nullptr);
    EXPECT_TRUE(EqualArgs(psWrite->apsOldDest[0], &psWrite->asDest[0]));
}

/* Merging stores of nothing defined leaves a burst whose data are all undefined: the data stay
 * one run of consecutive registers, as the store reads them. */
TEST_F(WriteBackTest, UndefinedBurstDataStayOneRunOfRegisters)
{
    const uint32_t uWords = 6;
    ARG sLow = Temp(), sHigh = Temp();
    Emit(psBlock, IMOV, sLow, {Imm(0x1000)});
    Emit(psBlock, IMOV, sHigh, {Imm(0)});
    std::vector<ARG> asSrcs(MEM_FIXED_SOURCE_COUNT + uWords, Reg(QLU_REGTYPE_UNINITIALIZED, 0));
    for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
        asSrcs[uArg] = Reg(QLU_REGTYPE_UNUSEDSOURCE, 0);
    asSrcs[MEMSTORE_BURST_X_SOURCE] = Imm(4 * uWords);
    asSrcs[MEMSTORE_BURST_Y_SOURCE] = Imm(1);
    asSrcs[MEMSTORE_BASE_ADDR_SOURCE] = sLow;
    asSrcs[MEMSTORE_BASE_ADDR_SOURCE + 1] = sHigh;
    asSrcs[MEMSTORE_OFFSET_SOURCE] = Imm(0);
    INST *psStore = Emit(psBlock, IST, Reg(QLU_REGTYPE_UNUSEDDEST, 0), asSrcs);
    psStore->u.psLdSt->uBurstLengthInBytes = 4 * uWords;
    Init(PROGRAM_MAIN);
    OnlyTempPools();
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    ASSERT_TRUE(Uncoloured().empty());
    WriteBack();
    const ARG &sFirst = psStore->asArg[MEM_FIXED_SOURCE_COUNT];
    for (uint32_t uWord = 0; uWord < uWords; uWord++) {
        const ARG &sData = psStore->asArg[MEM_FIXED_SOURCE_COUNT + uWord];
        EXPECT_EQ(sData.uType, sFirst.uType) << "word " << uWord;
        EXPECT_EQ(sData.uNumber, sFirst.uNumber + uWord) << "word " << uWord;
        bool bLegal = false;
        Do([&] {
            bLegal = CanUseSrcArg(psState, psStore, MEM_FIXED_SOURCE_COUNT + uWord, &sData);
        });
        EXPECT_TRUE(bLegal) << "word " << uWord;
    }
}

TEST_F(WriteBackTest, HardwareRegisterQueries)
{
    ARG sA = Temp(), sB = Temp(), sOut = Temp();
    Emit(psBlock, IMOV, sA, {Imm(1)});
    Emit(psBlock, IMOV, sB, {Imm(2)});
    Emit(psBlock, IFADD, sOut, {sA, sB});
    Output(sOut);
    Init(PROGRAM_MAIN);
    OnlyTempPools();
    psRegState->asNodes[psRegState->uTempStart + sB.uNumber].ePoolFlags =
        REG_POOL_FLAG(TEMP_LOW) | REG_POOL_FLAG(SLOT);
    uint32_t uNumber = 0;
    EXPECT_EQ(GetArgHwReg(psRegState, &sA, &uNumber), (uint32_t)QLU_REGTYPE_UNDEF);
    EXPECT_EQ(uNumber, QLU_UNDEF);
    uint32_t uNodeA = psRegState->uTempStart + sA.uNumber;
    EXPECT_EQ(CountNeighboursWithinPools(psRegState, uNodeA, REG_POOL_MASK_TEMP), 0u);
    EXPECT_EQ(
        CountNeighboursWithinPools(psRegState, uNodeA, REG_POOL_MASK_TEMP | REG_POOL_FLAG(SLOT)),
        1u);
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_EQ(GetArgHwReg(psRegState, &sA, &uNumber), (uint32_t)QLU_REGTYPE_HWTEMP);
    EXPECT_EQ(uNumber, HwReg(sA.uNumber).second);
    ARG sImm = Imm(3), sHw{};
    EXPECT_FALSE(MapTempToHwReg(psRegState, sImm.uType, sImm.uNumber, false, &sHw));
}

class CoalesceTest : public WriteBackTest {
protected:
    std::vector<ARG> Temps(uint32_t uCount)
    {
        std::vector<ARG> asTemps;
        for (uint32_t u = 0; u < uCount; u++)
            asTemps.push_back(Temp());
        return asTemps;
    }
    /* The registers must take consecutive hardware registers, in order. */
    void MandatoryGroup(const std::vector<ARG> &asMembers)
    {
        Do([&] {
            if (psState->psRegisterGroups == nullptr)
                psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            for (size_t u = 0; u + 1 < asMembers.size(); u++)
                RequireConsecutiveRegisters(psState, &asMembers[u], &asMembers[u + 1],
                                            REG_GROUP_PRI_MANDATORY);
        });
    }
    bool Coalesce()
    {
        bool bChanged = false;
        Do([&] { bChanged = CoalesceProgramRegisters(psState, psRegState); });
        return bChanged;
    }
    /* Rebuilt, the program has nothing left to coalesce and colours soundly. */
    void ExpectSettledAndColoured()
    {
        Init(PROGRAM_MAIN);
        EXPECT_FALSE(Coalesce());
        bool bRestart = true;
        Do([&] { ColourGraph(psState, psRegState, &bRestart); });
        EXPECT_TRUE(Uncoloured().empty());
        Verify();
    }
    uint32_t UsedTemps() const
    {
        uint32_t uUsed = 0;
        for (uint32_t uNode = psRegState->uTempStart; uNode < psRegState->uNrRegisters; uNode++)
            if ((psRegState->asNodes[uNode].auFlags & (NODE_FLAG_USED | NODE_FLAG_NONALLOC)) ==
                NODE_FLAG_USED)
                uUsed++;
        return uUsed;
    }
};

TEST_F(CoalesceTest, ACopyOfADyingValueDisappears)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sOut = Temp();
    INST *psFirst = Emit(psBlock, IMOV, sA, {Imm(1)});
    Emit(psBlock, IMOV, sB, {sA});
    Emit(psBlock, IMOV, sC, {Imm(2)});
    INST *psUse = Emit(psBlock, IFADD, sOut, {sB, sC});
    Output(sOut);
    Init(PROGRAM_MAIN);
    uint32_t uUsedBefore = UsedTemps();
    EXPECT_TRUE(Coalesce());
    /* b merged into a: the sum reads a, and the copy is gone. */
    EXPECT_EQ(psFirst->psBlock->uInstCount, 3u);
    EXPECT_EQ(psUse->asArg[0].uNumber, sA.uNumber);
    Init(PROGRAM_MAIN);
    EXPECT_FALSE(Coalesce());
    EXPECT_EQ(UsedTemps(), uUsedBefore - 1);
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_TRUE(Uncoloured().empty());
    Verify();
}

/* A register that took over another's live sets in one merge and is then merged away itself in
 * the same round: the sets it took over go on with it. At the join, coalesced first, a = s merges
 * a into s, which takes the sets where a arrives from the arm; in the arm, a = w has become
 * s = w and merges s into w, which must then be live wherever a was. */
TEST_F(CoalesceTest, ASurvivorMergedAwayLaterHandsOnTheLiveSetsItTookOver)
{
    /* 0 branches to 1 or 2 and 1 goes on to 2; the join ends the function. */
    Shape({{1, 2}, {2}, {3}, {}});
    CODEBLOCK *psArm = apsBlocks[1], *psJoin = apsBlocks[2];
    ARG sW = Temp(), sA = Temp(), sB = Temp(), sS = Temp(), sOut = Temp();
    Emit(psArm, IMOV, sW, {Imm(7)});
    Emit(psArm, IMOV, sA, {sW});
    INST *psRead = Emit(psJoin, IFADD, sB, {sA, Imm(2)});
    Emit(psJoin, IMOV, sS, {Imm(5)});
    Emit(psJoin, IMOV, sA, {sS});
    Emit(psJoin, IFADD, sOut, {sA, sB});
    Output(sOut);
    Init(PROGRAM_MAIN);
    EXPECT_TRUE(Coalesce());
    /* The arm's value reaches the join's read as w. */
    EXPECT_EQ(psRead->asArg[0].uNumber, sW.uNumber);
    for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++) {
        SCOPED_TRACE(uPass);
        LIVENESS_INFO *psLiveness = &psRegState->psLiveness[uPass];
        for (const REGISTER_LIVESET *psSet :
             {LookupBlockLiveSet(psState, psLiveness, psArm, BLOCK_LIVE_OUT),
              LookupBlockLiveSet(psState, psLiveness, psRead->psBlock, BLOCK_LIVE_IN)}) {
            EXPECT_TRUE(LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_TEMP, sW.uNumber, 0));
            for (const ARG &sGone : {sA, sS})
                EXPECT_FALSE(
                    LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_TEMP, sGone.uNumber, 0))
                    << "temporary " << sGone.uNumber;
        }
    }
    ExpectSettledAndColoured();
}

TEST_F(CoalesceTest, MovesThatMustStay)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp(), sE = Temp(), sF = Temp(), sOut = Temp();
    ARG sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sPred, {Imm(1)});
    Emit(psBlock, IMOV, sA, {Imm(1)});
    /* b changes while a is still live: the two interfere. */
    Emit(psBlock, IMOV, sB, {sA});
    Emit(psBlock, IFADD, sB, {sB, sB});
    /* A predicated copy keeps b's old value where it does not run. */
    INST *psPredicated = Emit(psBlock, IMOV, sC, {sB});
    Do([&] { SetInstPredicate(psState, psPredicated, &sPred, false); });
    Emit(psBlock, IMOV, sD, {Imm(3)});
    /* d and e are members of one group joined by a mandatory link. */
    Emit(psBlock, IMOV, sE, {sD});
    Emit(psBlock, IFADD, sF, {sA, sC});
    Emit(psBlock, IFADD, sOut, {sF, sE});
    Output(sOut);
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        RequireConsecutiveRegisters(psState, &sD, &sE, REG_GROUP_PRI_MANDATORY);
    });
    Init(PROGRAM_MAIN);
    uint32_t uInsts = psPredicated->psBlock->uInstCount;
    EXPECT_FALSE(Coalesce());
    EXPECT_EQ(psPredicated->psBlock->uInstCount, uInsts);
}

/* The allocation's own coalescing of a main program builds graphs that keep no partner words and
 * bits only for long lists: their first merge must give every edge its bit, or an edge known
 * only by a list would let a copy that must stay merge. Built either way, the program must come
 * out alike: a copy of a dying value (a into b) merges, one whose source changes while the copy
 * is live (c into d) stays, and the rebuilt program has nothing left to merge. */
class GraphKindCoalesceTest : public CoalesceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GraphKindCoalesceTest, CopiesMergeAlikeOnEitherKindOfGraph)
{
    const bool bFewMerges = GetParam();
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp(), sE = Temp(), sOut = Temp();
    Emit(psBlock, IMOV, sA, {Imm(1)});
    Emit(psBlock, IMOV, sB, {sA});
    Emit(psBlock, IMOV, sC, {Imm(2)});
    INST *psKept = Emit(psBlock, IMOV, sD, {sC});
    Emit(psBlock, IFADD, sC, {sC, sB});
    INST *psSum = Emit(psBlock, IFADD, sE, {sB, sD});
    Emit(psBlock, IFADD, sOut, {sE, sC});
    Output(sOut);
    Init(PROGRAM_MAIN, bFewMerges);
    uint32_t uInsts = psSum->psBlock->uInstCount;
    EXPECT_TRUE(Coalesce());
    EXPECT_EQ(psSum->asArg[0].uNumber, sA.uNumber);
    EXPECT_EQ(psSum->asArg[1].uNumber, sD.uNumber);
    EXPECT_EQ(psSum->psBlock->uInstCount, uInsts - 1);
    EXPECT_EQ(psKept->asArg[0].uNumber, sC.uNumber);
    Init(PROGRAM_MAIN, bFewMerges);
    EXPECT_FALSE(Coalesce());
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_TRUE(Uncoloured().empty());
    Verify();
}

INSTANTIATE_TEST_SUITE_P(ManyOrFewMerges, GraphKindCoalesceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &sInfo) {
                             return sInfo.param ? "FewMerges" : "ManyMerges";
                         });

TEST_F(CoalesceTest, ArrayElementsKeepTheirPlaceAndTakeTheCopiedValue)
{
    uint32_t uArray = TempArray(4);
    auto Element = [&](uint32_t uOffset) { return ArrayElement(uArray, uOffset); };
    ARG sIn = Temp(), sOut = Temp(), sBound = Temp(), sSum = Temp();
    for (uint32_t uElement = 0; uElement < 4; uElement++)
        Emit(psBlock, IMOV, Element(uElement), {Imm(uElement)});
    /* A value copied into an element is written there directly. */
    INST *psCompute = Emit(psBlock, IFADD, sIn, {Element(0), Imm(1)});
    Emit(psBlock, IMOV, Element(1), {sIn});
    /* A copy out of an element is read from it directly. */
    Emit(psBlock, IMOV, sOut, {Element(2)});
    INST *psRead = Emit(psBlock, IFADD, sSum, {sOut, Element(1)});
    /* Two elements, or an element and a bound register, stay apart. */
    INST *psBetween = Emit(psBlock, IMOV, Element(3), {Element(2)});
    INST *psToBound = Emit(psBlock, IMOV, sBound, {Element(3)});
    Do([&] {
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_HWTEMP, 5, 1,
                        sBound.uNumber, QLU_UNDEF, 0);
    });
    Output(sSum);
    Init(PROGRAM_MAIN);
    EXPECT_TRUE(Coalesce());
    const ARG sElement1 = Element(1), sElement2 = Element(2);
    EXPECT_TRUE(EqualArgs(&psCompute->asDest[0], &sElement1));
    EXPECT_TRUE(EqualArgs(&psRead->asArg[0], &sElement2));
    EXPECT_EQ(GetNextInst(psCompute), psRead);
    EXPECT_EQ(GetNextInst(psRead), psBetween);
    EXPECT_EQ(GetNextInst(psBetween), psToBound);
    ExpectSettledAndColoured();
}

TEST_F(CoalesceTest, AGroupCopiedMemberByMemberMergesIntoTheGroupItCopies)
{
    std::vector<ARG> asFrom = Temps(3), asTo = Temps(2);
    ARG sSum = Temp(), sOut = Temp();
    for (uint32_t u = 0; u < 3; u++)
        Emit(psBlock, IMOV, asFrom[u], {Imm(u)});
    /* The copies of members 1 and 2 form a group of their own. */
    INST *psCopy1 = Emit(psBlock, IMOV, asTo[0], {asFrom[1]});
    Emit(psBlock, IMOV, asTo[1], {asFrom[2]});
    INST *psSum = Emit(psBlock, IFADD, sSum, {asTo[0], asTo[1]});
    Emit(psBlock, IFADD, sOut, {sSum, asFrom[0]});
    Output(sOut);
    MandatoryGroup(asFrom);
    MandatoryGroup(asTo);
    Init(PROGRAM_MAIN);
    CODEBLOCK *psAt = psCopy1->psBlock;
    EXPECT_TRUE(Coalesce());
    /* Both copies read what they now are: the sum reads members 1 and 2. */
    EXPECT_EQ(psSum->asArg[0].uNumber, asFrom[1].uNumber);
    EXPECT_EQ(psSum->asArg[1].uNumber, asFrom[2].uNumber);
    EXPECT_LT(psAt->uInstCount, 7u);
    /* The copied group is taken apart; the surviving one keeps its three members. */
    EXPECT_EQ(FindRegisterGroup(psState, asTo[0].uNumber)->psNext, nullptr);
    EXPECT_EQ(FindRegisterGroup(psState, asFrom[0].uNumber)->psNext->psNext->uRegister,
              asFrom[2].uNumber);
    Init(PROGRAM_MAIN);
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_TRUE(Uncoloured().empty());
    Verify();
}

TEST_F(CoalesceTest, AGroupReachingPastTheOtherJoinsItAtBothEnds)
{
    std::vector<ARG> asF = Temps(2), asT = Temps(4);
    ARG sPartial = Temp(), sSum1 = Temp(), sSum2 = Temp(), sSum3 = Temp(), sOut = Temp();
    Emit(psBlock, IMOV, asF[0], {Imm(0)});
    Emit(psBlock, IMOV, asF[1], {Imm(1)});
    Emit(psBlock, IFADD, sPartial, {asF[1], asF[1]});
    /* t1 copies f0, which dies there: t1 joins f0, so t lies over f one
     * place earlier and reaches past it at both ends. */
    Emit(psBlock, IMOV, asT[1], {asF[0]});
    Emit(psBlock, IMOV, asT[0], {Imm(2)});
    INST *psT2 = Emit(psBlock, IMOV, asT[2], {Imm(3)});
    Emit(psBlock, IMOV, asT[3], {Imm(4)});
    Emit(psBlock, IFADD, sSum1, {asT[0], asT[1]});
    Emit(psBlock, IFADD, sSum2, {asT[2], asT[3]});
    Emit(psBlock, IFADD, sSum3, {sSum1, sSum2});
    Emit(psBlock, IFADD, sOut, {sSum3, sPartial});
    Output(sOut);
    MandatoryGroup(asF);
    MandatoryGroup(asT);
    Init(PROGRAM_MAIN);
    EXPECT_TRUE(Coalesce());
    /* t2 lay over f1, which was dead by then: it became f1. */
    EXPECT_EQ(psT2->asDest[0].uNumber, asF[1].uNumber);
    std::vector<uint32_t> auGroup;
    for (const REGISTER_GROUP *ps = FindRegisterGroup(psState, asF[0].uNumber)->psHead;
         ps != nullptr; ps = ps->psNext)
        auGroup.push_back(ps->uRegister);
    EXPECT_EQ(auGroup, (std::vector<uint32_t>{asT[0].uNumber, asF[0].uNumber, asF[1].uNumber,
                                              asT[3].uNumber}));
    EXPECT_EQ(FindRegisterGroup(psState, asT[0].uNumber)->ePriority, REG_GROUP_PRI_MANDATORY);
    Init(PROGRAM_MAIN);
    bool bRestart = true;
    Do([&] { ColourGraph(psState, psRegState, &bRestart); });
    EXPECT_TRUE(Uncoloured().empty());
    Verify();
    /* The merged group still takes consecutive registers. */
    for (size_t u = 0; u + 1 < auGroup.size(); u++) {
        EXPECT_EQ(HwReg(auGroup[u]).first, HwReg(auGroup[u + 1]).first);
        EXPECT_EQ(HwReg(auGroup[u]).second + 1, HwReg(auGroup[u + 1]).second) << "member " << u;
    }
}

TEST_F(CoalesceTest, AGroupMayNotGrowPastABoundGroup)
{
    std::vector<ARG> asF = Temps(2), asT = Temps(3);
    ARG sSum = Temp(), sOut = Temp();
    INST *psCopy = Emit(psBlock, IMOV, asT[0], {asF[1]});
    Emit(psBlock, IMOV, asT[1], {Imm(2)});
    Emit(psBlock, IMOV, asT[2], {Imm(3)});
    Emit(psBlock, IFADD, sSum, {asT[0], asT[1]});
    Emit(psBlock, IFADD, sOut, {sSum, asT[2]});
    Output(sOut);
    Do([&] {
        /* f is bound to two hardware registers: nothing can join it after f1. */
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_HWTEMP, 6, 2,
                        asF[0].uNumber, QLU_UNDEF, 0);
    });
    MandatoryGroup(asF);
    MandatoryGroup(asT);
    Init(PROGRAM_MAIN);
    CODEBLOCK *psAt = psCopy->psBlock;
    uint32_t uInsts = psAt->uInstCount;
    EXPECT_FALSE(Coalesce());
    EXPECT_EQ(psAt->uInstCount, uInsts);
}

TEST_F(CoalesceTest, WeakGroupLinksAreCutAndFixedSidesSurvive)
{
    ARG sA = Temp(), sB = Temp(), sFixed = Temp(), sX = Temp(), sOut = Temp();
    Emit(psBlock, IMOV, sA, {Imm(1)});
    /* a and b share a weak link; the copy cuts it and merges them. */
    INST *psCopy = Emit(psBlock, IMOV, sB, {sA});
    Emit(psBlock, IMOV, sX, {Imm(2)});
    Emit(psBlock, IMOV, sFixed, {sX});
    INST *psSum = Emit(psBlock, IFADD, sOut, {sB, sB});
    Do([&] {
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_HWTEMP, 3, 1,
                        sFixed.uNumber, QLU_UNDEF, 0);
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        RequireConsecutiveRegisters(psState, &sA, &sB, 1);
    });
    Output(sOut);
    Init(PROGRAM_MAIN);
    CODEBLOCK *psAt = psCopy->psBlock;
    EXPECT_TRUE(Coalesce());
    EXPECT_EQ(FindRegisterGroup(psState, sA.uNumber)->psNext, nullptr);
    /* The copy into the bound register keeps the bound register: x merged into it. */
    EXPECT_EQ(psAt->uInstCount, 3u);
    EXPECT_EQ(GetFirstInst(psAt)->asDest[0].uNumber, sA.uNumber);
    EXPECT_EQ(GetNextInst(GetFirstInst(psAt))->asDest[0].uNumber, sFixed.uNumber);
    EXPECT_EQ(psSum->asArg[0].uNumber, sA.uNumber);
}

/*
 * Two registers that share one hardware register byte by byte: t2's low
 * half is written while t1's high half is still to be read, then t1 takes a
 * copy of t2. Merging the two makes the write of t2 a write into the
 * register that holds t1's high half.
 */
enum class Preserve { Free, OfTheOther, OfAThird };
struct PartialCase {
    const char *pszName;
    uint32_t eLowWriteFmt; /* of t2's write */
    Preserve ePreserve;    /* what that write's source 3 names */
    bool bSumReadsT2;      /* else t2 is read whole, by the copy only */
    bool bMerged;
};
const PartialCase asPartialCases[] = {
    {"FreePreserveSource", FLOAT_FMT_F16, Preserve::Free, true, true},
    /* t1 alone is partly used, and its half still needs keeping. */
    {"OnlyOneSidePartlyUsed", FLOAT_FMT_F16, Preserve::Free, false, true},
    {"PreserveSourceAlreadyKeepsTheOther", FLOAT_FMT_F16, Preserve::OfTheOther, true, true},
    /* Its preserve source would have to name t1 and a third register at once. */
    {"PreserveSourceKeepsAThirdRegister", FLOAT_FMT_F16, Preserve::OfAThird, true, false},
    /* A full write overwrites t1's live half: the two interfere. */
    {"FullWrite", FLOAT_FMT_F32, Preserve::Free, true, false},
};

void PrintTo(const PartialCase &sCase, std::ostream *psOut)
{
    *psOut << sCase.pszName;
}

class PartialCoalesceTest : public CoalesceTest, public testing::WithParamInterface<PartialCase> {
protected:
    /* dest = op(s0, s2) of the float unit, writing uWritten of its destination. */
    INST *FloatOp(uint32_t eOp, const ARG &sDest, uint32_t eDestFmt, uint32_t uDestElement,
                  const ARG &sS0, const ARG &sS2, uint32_t uSrcElement0, uint32_t uSrcElement2)
    {
        ARG sUnused = Reg(QLU_REGTYPE_UNUSEDSOURCE, 0);
        INST *psInst = Emit(psBlock, IFOP, sDest, {sS0, sUnused, sS2, sUnused, sUnused});
        Do([&] {
            SetDestCount(psState, psInst, 3);
            SetDestUnused(psState, psInst, FOP_MASK_DEST_IDX);
            SetDestUnused(psState, psInst, FOP_PREDICATE_DEST_IDX);
        });
        FOP_PARAMS *psParams = psInst->u.psFOP;
        psParams->eOp = eOp;
        psParams->eDestFormat = eDestFmt;
        psParams->uDestElement = uDestElement;
        psParams->auLiveBytesInDest[FOP_DST0_DEST_IDX] =
            eDestFmt == FLOAT_FMT_F16 ? 0x3u << (2 * uDestElement) : LIVE_CHANS_ALL;
        psParams->asSrcMod[0].sMod.eFmt = FLOAT_FMT_F16;
        psParams->asSrcMod[0].uElement = uSrcElement0;
        psParams->asSrcMod[2].sMod.eFmt = FLOAT_FMT_F16;
        psParams->asSrcMod[2].uElement = uSrcElement2;
        return psInst;
    }
};

TEST_P(PartialCoalesceTest, AHalfWriteKeepsTheOtherHalfThroughItsPreserveSource)
{
    const PartialCase &c = GetParam();
    ARG sT1 = Temp(), sT2 = Temp(), sT3 = Temp(), sT4 = Temp(), sThird = Temp();
    Emit(psBlock, IMOV, sThird, {Imm(7)});
    FloatOp(FOP_OP_FMOV, sT1, FLOAT_FMT_F16, 1, Imm(1), Imm(1), 0, 0);
    INST *psLow = FloatOp(FOP_OP_FMOV, sT2, c.eLowWriteFmt, 0, Imm(2), Imm(2), 0, 0);
    if (c.ePreserve != Preserve::Free)
        Do([&] {
            SetSrcFromArg(psState, psLow, FOP_MASKDEST_SOURCE_IDX,
                          c.ePreserve == Preserve::OfTheOther ? &sT1 : &sThird);
        });
    INST *psSum =
        FloatOp(FOP_OP_FADD, sT3, FLOAT_FMT_F32, 0, c.bSumReadsT2 ? sT2 : Imm(3), sT1, 0, 1);
    INST *psCopy = Emit(psBlock, IMOV, sT1, {sT2});
    INST *psLast = FloatOp(FOP_OP_FADD, sT4, FLOAT_FMT_F32, 0, sT1, sT3, 0, 0);
    Output(sT4);
    Output(sThird);
    Init(PROGRAM_MAIN);
    CODEBLOCK *psAt = psCopy->psBlock;
    uint32_t uInsts = psAt->uInstCount;
    EXPECT_NE(TempNode(sT1).auFlags & NODE_FLAG_PARTIALUSE, 0u);
    EXPECT_EQ((TempNode(sT2).auFlags & NODE_FLAG_PARTIALUSE) != 0, c.bSumReadsT2);
    EXPECT_EQ(Coalesce(), c.bMerged);
    if (!c.bMerged) {
        EXPECT_EQ(psAt->uInstCount, uInsts);
        EXPECT_EQ(GetNextInst(psSum), psCopy);
        return;
    }
    /* t1 merged into t2: the copy is gone, the half write keeps its own
     * register's other half and all of it is now live. */
    EXPECT_EQ(psAt->uInstCount, uInsts - 1);
    EXPECT_EQ(GetNextInst(psSum), psLast);
    const ARG sMerged = sT2;
    EXPECT_TRUE(EqualArgs(&psLow->asDest[0], &sMerged));
    EXPECT_TRUE(EqualArgs(&psLow->asArg[FOP_MASKDEST_SOURCE_IDX], &sMerged));
    EXPECT_EQ(psLow->u.psFOP->auLiveBytesInDest[FOP_DST0_DEST_IDX], LIVE_CHANS_ALL);
    EXPECT_TRUE(EqualArgs(&psSum->asArg[2], &sMerged));
    if (c.bSumReadsT2) {
        EXPECT_TRUE(EqualArgs(&psSum->asArg[0], &sMerged));
    }
    EXPECT_TRUE(EqualArgs(&psLast->asArg[0], &sMerged));
    ExpectSettledAndColoured();
}
INSTANTIATE_TEST_SUITE_P(Writes, PartialCoalesceTest, testing::ValuesIn(asPartialCases),
                         [](const testing::TestParamInfo<PartialCase> &sInfo) {
                             return std::string(sInfo.param.pszName);
                         });

} // namespace

namespace {

/* Runs the whole allocation driver on the fixture's program and checks the
 * result by running the program before and after: every output must keep its
 * value, so a register shared by two live values, a lost copy or a wrongly
 * rematerialised value shows as a wrong result. */
class DriverTest : public CoalesceTest {
protected:
    void SetUp() override
    {
        CoalesceTest::SetUp();
        /* Group moves and internal-register copies write second destinations
         * of float and integer hardware instructions; these programs need
         * neither. */
        psState->uOptimisationLevel = 0;
        psState->uCompilerFlags2 |= UF2_NO_INTERNALREGS_ALLOC;
        /* Every colouring the driver finishes is checked before it is written back. */
        psState->pfnCheckColouring = alloc_verifier::VerifyColouring;
    }

    /* The value of every output binding after running the main program. */
    std::vector<uint32_t> Outputs()
    {
        InstEvaluator sEval(psState);
        sEval.bWriteHardwareRegisters = true;
        /* The phase instruction changes no register. */
        sEval.fnOther = [](INST *psInst) { return psInst->eOpcode == IPHAS; };
        SetScratchRegisters(&sEval);
        sEval.Run(psFunc);
        alloc_verifier::ExpectScratchInArea(sEval.memory,
                                            SCRATCH_BASE + (uint64_t)CORE * PER_CORE_BYTES +
                                                psState->uReservedScratchOffsetInDwords * 4u,
                                            INSTANCE_SLOT,
                                            psState->uPrivateScratchAreaSizeInDwords);
        std::vector<uint32_t> auValues;
        ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *psFixedReg) {
            if (psFixedReg->eLocation != FIXED_REG_LOCATION_OUTPUT)
                return;
            for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
                auValues.push_back(sEval.Get(psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg]));
        });
        return auValues;
    }

    /* Allocates PROGRAM_MAIN; the outputs must not change. */
    UF_ERR Allocate(uint32_t uMaxIterations = REGALLOC_MAX_ITERATIONS)
    {
        std::vector<uint32_t> auBefore = Outputs();
        LIVENESS_INFO *psPair = Pair();
        f.alloc.printed.clear();
        UF_ERR eResult = f.Run(
            [&] { AllocateProgramRegistersWith(psState, PROGRAM_MAIN, psPair, uMaxIterations); });
        if (eResult == UF_OK) {
            EXPECT_EQ(Outputs(), auBefore);
            ExpectNoTemporaries(psFunc->sCfg.psEntry);
        }
        return eResult;
    }

    /* The sum of the values, in their order and computed in psAt (the fixture's block when
     * none), is the program's output. */
    void OutputSum(const std::vector<ARG> &asValues, CODEBLOCK *psAt = nullptr)
    {
        ARG sSum = asValues[0];
        for (size_t u = 1; u < asValues.size(); u++) {
            ARG sNext = Temp();
            Emit(psAt != nullptr ? psAt : psBlock, IFADD, sNext, {sSum, asValues[u]});
            sSum = sNext;
        }
        Output(sSum);
    }

    /* uCount values, each defined by a move of an immediate and all live at
     * once, summed in an order drawn from the seed. */
    void SumOfRematerialisableValues(uint32_t uCount, uint32_t uSeed)
    {
        std::mt19937 sRandom(uSeed);
        std::vector<ARG> asValues;
        for (uint32_t u = 0; u < uCount; u++) {
            asValues.push_back(Temp());
            Emit(psBlock, IMOV, asValues.back(), {Imm(InstEvaluator::U((float)(sRandom() % 64)))});
        }
        std::shuffle(asValues.begin(), asValues.end(), sRandom);
        OutputSum(asValues);
    }

    /* A fresh program with a scratch area and uTemps temporaries. */
    void RestartWithScratch(uint32_t uTemps)
    {
        TearDown();
        SetUp();
        ScratchArea();
        f.params.uNumAvailableTemporaries = uTemps;
    }

    /* uCount sums of an input that cannot be computed again where they are read, made in the
     * fixture's block and shuffled: they go to scratch memory when they do not fit. */
    std::vector<ARG> ValuesOfAnInput(uint32_t uCount, std::mt19937 *psRandom)
    {
        ARG sInput = Temp();
        Emit(psBlock, IMOV, sInput, {Reg(QLU_REGTYPE_SHARED, 42)});
        std::vector<ARG> asValues;
        for (uint32_t u = 0; u < uCount; u++) {
            asValues.push_back(Temp());
            Emit(psBlock, IFADD, asValues.back(),
                 {sInput, Imm(InstEvaluator::U((float)((*psRandom)() % 64)))});
        }
        std::shuffle(asValues.begin(), asValues.end(), *psRandom);
        return asValues;
    }

    /* A load or store of four dwords of scratch memory at the address sOffset holds, appended
     * to the fixture's block. */
    void ScratchAccess(uint32_t eOpcode, const std::vector<ARG> &asData, const ARG &sOffset)
    {
        Do([&] {
            INST *psMem = CreateMemoryInst(psState, nullptr, eOpcode);
            bool bLoad = eOpcode == ILD;
            if (bLoad) {
                SetDestCount(psState, psMem, 4);
                SetArgumentCount(psState, psMem, MEM_FIXED_SOURCE_COUNT);
                for (uint32_t u = 0; u < 4; u++)
                    SetDestFromArg(psState, psMem, u, &asData[u]);
            } else {
                SetArgumentCount(psState, psMem, MEM_FIXED_SOURCE_COUNT + 4);
                for (uint32_t u = 0; u < 4; u++)
                    SetSrcFromArg(psState, psMem, MEMSTORE_SOURCE_INDEX + u, &asData[u]);
            }
            for (uint32_t u = MEM_INDEX_SOURCE; u < MEM_FIXED_SOURCE_COUNT; u++)
                SetSrcUnused(psState, psMem, u);
            SetMemBurstLength(psState, psMem, 16);
            uint32_t uBase = bLoad ? MEMLOAD_BASE_ADDR_SOURCE : MEMSTORE_BASE_ADDR_SOURCE;
            SetSrcFromArg(psState, psMem, uBase, &asScratchBase[0]);
            SetSrcFromArg(psState, psMem, uBase + 1, &asScratchBase[1]);
            SetSrcFromArg(psState, psMem, bLoad ? MEMLOAD_OFFSET_SOURCE : MEMSTORE_OFFSET_SOURCE,
                          &sOffset);
            AddInstMemDepWholeBuffer(psState, psMem, LDST_BUFFER_TYPE_PRIVATE_SCRATCH);
            InsertInstBefore(psState, psBlock, psMem, nullptr);
        });
    }

    /* The instance's slot and core, and the scratch base and per-core size, in the
     * registers spill code reads. */
    static constexpr uint32_t SCRATCH_BASE = 0x100000, PER_CORE_BYTES = 0x800000;
    static constexpr uint32_t INSTANCE_SLOT = 5, CORE = 1;
    void ScratchArea()
    {
        asScratchBase[0] = Reg(QLU_REGTYPE_SHARED, 40);
        asScratchBase[1] = Reg(QLU_REGTYPE_SHARED, 41);
        sPerCoreBytes = Reg(QLU_REGTYPE_SHARED, 42);
        psState->psPrivateScratchBase = asScratchBase;
        psState->psPerCoreScratchAreaSizeInBytes = &sPerCoreBytes;
        /* Spill code groups the registers its accesses read together. */
        if (psState->psRegisterGroups == nullptr)
            Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    }
    static void SetScratchRegisters(InstEvaluator *psEval)
    {
        psEval->Set(QLU_REGTYPE_SHARED, 40, SCRATCH_BASE);
        psEval->Set(QLU_REGTYPE_SHARED, 41, 0);
        psEval->Set(QLU_REGTYPE_SHARED, 42, PER_CORE_BYTES);
        psEval->Set(QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_SCRATCH_INSTANCE,
                    0x4000 | INSTANCE_SLOT);
        psEval->Set(QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_CORE_INDEX, CORE);
        psEval->Set(QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_CORE_INDEX_VERTEX_STAGES, CORE);
    }
    /* The byte address of scratch dword t of this instance in the block layout. */
    static uint64_t BlockLayoutAddress(uint32_t t)
    {
        return SCRATCH_BASE + (uint64_t)CORE * PER_CORE_BYTES + INSTANCE_SLOT * 16u +
               ((t % 4) + (t / 4) * 65536u) * 4u;
    }
    ARG asScratchBase[2]{};
    ARG sPerCoreBytes{};

    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
             psInst = GetNextInst(psInst))
            uCount += psInst->eOpcode == eOpcode;
        return uCount;
    }
};

/* Inside allocation two moves become one float move writing two registers; its second result
 * field names only internal registers, so that is where the allocator must put the second
 * destination (the outputs are checked before and after). */
TEST_F(DriverTest, TwoMovesMadeOneWriteTheirSecondResultToAnInternalRegister)
{
    psState->uOptimisationLevel = 1;
    psState->uCompilerFlags2 &= ~UF2_NO_INTERNALREGS_ALLOC;
    ARG sA = Temp(), sB = Temp(), sX = Temp(), sY = Temp(), sSum = Temp(), sAll = Temp();
    Emit(psBlock, IMOV, sA, {Imm(InstEvaluator::U(1.5f))});
    Emit(psBlock, IMOV, sB, {Imm(InstEvaluator::U(-2.0f))});
    Emit(psBlock, IMOV, sX, {sA});
    Emit(psBlock, IMOV, sY, {sB});
    Emit(psBlock, IFADD, sSum, {sX, sY});
    Emit(psBlock, IFMAD, sAll, {sSum, sA, sB});
    Output(sAll);
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
    uint32_t uPairs = 0;
    for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
         psInst = GetNextInst(psInst)) {
        if (psInst->eOpcode != IFOP || psInst->uDestCount < 2)
            continue;
        uPairs++;
        EXPECT_EQ(psInst->asDest[1].uType, (uint32_t)QLU_REGTYPE_INTERNAL);
        EXPECT_NE(psInst->asDest[0].uType, (uint32_t)QLU_REGTYPE_INTERNAL);
    }
    EXPECT_NE(uPairs, 0u);
}

TEST_F(DriverTest, AProgramThatFitsIsColouredAtOnceAndCounted)
{
    SumOfRematerialisableValues(4, 1);
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
    EXPECT_EQ(Count(IMOV), 4u);
    EXPECT_GT(psState->sHWRegs.uTemporaryRegisterCount, 0u);
    EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_HW_REGISTERS_ASSIGNED, 0u);
    EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, 0u);
}

/* More values live than registers: the ones defined from immediates are
 * computed again at their readers, with no scratch memory taken. */
TEST_F(DriverTest, ValuesOfImmediatesAreRecomputedAtTheirReaders)
{
    for (uint32_t uSeed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(uSeed);
        TearDown();
        SetUp();
        f.params.uNumAvailableTemporaries = 3;
        psState->uCompilerFlags2 |= UF2_NEVER_SPILL;
        SumOfRematerialisableValues(12, uSeed);
        ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
        EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, 0u);
        /* Each value is now read right after its (re)definition. */
        EXPECT_LE(psState->sHWRegs.uTemporaryRegisterCount, 3u);
    }
}

/* Values in mandatory groups go together, from the group's base, and the
 * copies at the readers keep the program's results. */
TEST_F(DriverTest, GroupedValuesAreSpilledFromTheirBase)
{
    f.params.uNumAvailableTemporaries = 3;
    psState->uCompilerFlags2 |= UF2_NEVER_SPILL;
    std::vector<ARG> asValues;
    for (uint32_t u = 0; u < 12; u++) {
        asValues.push_back(Temp());
        Emit(psBlock, IMOV, asValues.back(), {Imm(InstEvaluator::U((float)u))});
    }
    for (uint32_t u = 0; u + 2 < asValues.size(); u += 3)
        MandatoryGroup({asValues[u], asValues[u + 1], asValues[u + 2]});
    ARG sSum = asValues.back();
    for (uint32_t u = asValues.size() - 1; u-- > 0;) {
        ARG sNext = Temp();
        Emit(psBlock, IFADD, sNext, {sSum, asValues[u]});
        sSum = sNext;
    }
    Output(sSum);
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
    /* Each value now reaches its reader straight from its own copy. */
    uint32_t uMovesInARow = 0, uLongest = 0;
    for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
         psInst = GetNextInst(psInst)) {
        uMovesInARow = psInst->eOpcode == IMOV ? uMovesInARow + 1 : 0;
        uLongest = std::max(uLongest, uMovesInARow);
    }
    EXPECT_LT(uLongest, 12u);
}

/* Under NEVERSPILL a program whose values are all computed from other
 * temporaries cannot shed pressure: the compile fails with the user error. */
TEST_F(DriverTest, NeverSpillFailsWithTheUserError)
{
    f.params.uNumAvailableTemporaries = 2;
    psState->uCompilerFlags2 |= UF2_NEVER_SPILL;
    ARG sBase = Temp();
    Emit(psBlock, IMOV, sBase, {Imm(InstEvaluator::U(1.0f))});
    std::vector<ARG> asValues;
    for (uint32_t u = 0; u < 10; u++) {
        asValues.push_back(Temp());
        Emit(psBlock, IFADD, asValues.back(), {sBase, Imm(InstEvaluator::U((float)u))});
    }
    OutputSum(asValues);
    EXPECT_EQ(Allocate(), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("Spilling"), std::string::npos) << f.alloc.printed;
}

/* A program that needs more rounds than allowed ends the compile with a
 * readable error instead of looping. */
TEST_F(DriverTest, TheRoundsAreBounded)
{
    f.params.uNumAvailableTemporaries = 3;
    psState->uCompilerFlags2 |= UF2_NEVER_SPILL;
    SumOfRematerialisableValues(12, 7);
    EXPECT_EQ(Allocate(1), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("did not settle"), std::string::npos) << f.alloc.printed;
}

/* The first colouring's uncoloured values are spilled from that colouring: a rebuild and a
 * second attempt before any spill code would repeat it exactly. This program settles after two
 * spill rounds, so three colourings, which a bound of three rounds allows. */
TEST_F(DriverTest, TheFirstColouringsLeftoversAreSpilledAtOnce)
{
    /* No moves, so that coalescing takes no round of its own. */
    ScratchArea();
    f.params.uNumAvailableTemporaries = 4;
    std::vector<ARG> asValues;
    for (uint32_t u = 0; u < 10; u++) {
        asValues.push_back(Temp());
        Emit(psBlock, IFADD, asValues.back(),
             {Reg(QLU_REGTYPE_SHARED, 42), Imm(InstEvaluator::U((float)(u * 7 % 10)))});
    }
    std::reverse(asValues.begin(), asValues.end());
    OutputSum(asValues);
    ASSERT_EQ(Allocate(3), UF_OK) << f.alloc.printed;
    EXPECT_GT(psState->uPrivateScratchAreaSizeInDwords, 0u);
    EXPECT_LE(psState->sHWRegs.uTemporaryRegisterCount, 4u);
}

TEST_F(DriverTest, ArraysArePlacedOnlyWhenTheirFirstRegisterIsUsed)
{
    uint32_t uUsed = TempArray(2), uUnused = TempArray(2);
    const VEC_ARRAY_REG *psUsed = psState->apsVecArrayReg[uUsed];
    const VEC_ARRAY_REG *psUnused = psState->apsVecArrayReg[uUnused];
    ARG sA = Reg(QLU_REGTYPE_TEMP, psUsed->uBaseReg),
        sB = Reg(QLU_REGTYPE_TEMP, psUsed->uBaseReg + 1);
    ARG sC = Reg(QLU_REGTYPE_TEMP, psUnused->uBaseReg + 1), sSum = Temp();
    Emit(psBlock, IMOV, sA, {Imm(InstEvaluator::U(1.0f))});
    Emit(psBlock, IMOV, sB, {Imm(InstEvaluator::U(2.0f))});
    Emit(psBlock, IMOV, sC, {Imm(InstEvaluator::U(3.0f))});
    ARG sPartial = Temp();
    Emit(psBlock, IFADD, sPartial, {sA, sB});
    Emit(psBlock, IFADD, sSum, {sPartial, sC});
    Output(sSum);
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
    EXPECT_NE(psUsed->uRegType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_NE(psUsed->uRegType, (uint32_t)QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psUnused->uRegType, (uint32_t)QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psUnused->uBaseReg, QLU_UNDEF);
    if (psUsed->uRegType == QLU_REGTYPE_HWTEMP) {
        EXPECT_GE(psState->sHWRegs.uTemporaryRegisterCount, psUsed->uBaseReg + 2);
    }
}

/* Splitting moves a value to a long range in a new temporary, with a short
 * copy at the output binding; the program still computes the same and
 * colours. The long range is an ordinary value a later round may spill to
 * memory (held back, thousands of split values in a long program filled the
 * temporaries with ranges nothing could free); the short copy is spill
 * code's own. */
TEST_F(DriverTest, SplittingKeepsTheProgramsResults)
{
    ARG sA = Temp(), sB = Temp(), sSum = Temp();
    Emit(psBlock, IMOV, sA, {Imm(InstEvaluator::U(1.5f))});
    Emit(psBlock, IMOV, sB, {Imm(InstEvaluator::U(2.0f))});
    Emit(psBlock, IFADD, sSum, {sA, sB});
    Emit(psBlock, IFADD, sA, {sA, sSum});
    Output(sA);
    Output(sSum);
    std::vector<uint32_t> auBefore = Outputs();
    Init(PROGRAM_MAIN);
    bool bChanged = false;
    Do([&] { bChanged = SplitNodeLiveRange(psState, psRegState, nullptr, sA.uNumber); });
    EXPECT_TRUE(bChanged);
    EXPECT_EQ(Outputs(), auBefore);
    const USEDEF_CHAIN *psChain = nullptr;
    Do([&] { psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, sA.uNumber); });
    EXPECT_TRUE(psChain == nullptr || UseDefChainFirst(psChain) == nullptr);
    /* The last add writes the long range; the copy after it is the output's short one. */
    const INST *psLastAdd = nullptr;
    for (const INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
         psInst = GetNextInst(psInst))
        if (psInst->eOpcode == IFADD)
            psLastAdd = psInst;
    ASSERT_NE(psLastAdd, nullptr);
    uint32_t uLong = psLastAdd->asDest[0].uNumber;
    EXPECT_NE(uLong, sA.uNumber);
    std::vector<uint32_t> auShort;
    for (const INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
         psInst = GetNextInst(psInst))
        if (psInst->eOpcode == IMOV && psInst->asArg[0].uType == QLU_REGTYPE_TEMP &&
            psInst->asArg[0].uNumber == uLong)
            auShort.push_back(psInst->asDest[0].uNumber);
    bool bLongSpillable = false;
    std::vector<bool> abShortSpillable;
    Init(PROGRAM_MAIN);
    Do([&] {
        bLongSpillable = IsNodeSpillable(psRegState, psRegState->uTempStart + uLong, false);
        for (uint32_t uShort : auShort)
            abShortSpillable.push_back(
                IsNodeSpillable(psRegState, psRegState->uTempStart + uShort, false));
    });
    EXPECT_TRUE(bLongSpillable);
    EXPECT_EQ(abShortSpillable, std::vector<bool>(auShort.size(), false));
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
}

/* When the temporaries are full too, a split's long range goes to memory at once: the value
 * then lives in no temporary between its copies, every copy reloads it or stores it, the
 * program still computes the same, no block's live-out set names the gone range, and the
 * program colours. */
TEST_F(DriverTest, SplittingToMemoryLeavesNoLongRangeInATemporary)
{
    ScratchArea();
    ARG sA = Temp(), sB = Temp(), sSum = Temp();
    Emit(psBlock, IMOV, sA, {Imm(InstEvaluator::U(1.5f))});
    Emit(psBlock, IMOV, sB, {Imm(InstEvaluator::U(2.0f))});
    Emit(psBlock, IFADD, sSum, {sA, sB});
    Emit(psBlock, IFADD, sA, {sA, sSum});
    Output(sA);
    Output(sSum);
    std::vector<uint32_t> auBefore = Outputs();
    uint32_t uTempsBefore = 0;
    Init(PROGRAM_MAIN);
    bool bChanged = false;
    Do([&] {
        uTempsBefore = psState->uNumRegisters;
        bChanged =
            SplitNodeLiveRangeToMemory(psState, psRegState, psRegState->uTempStart + sA.uNumber);
    });
    EXPECT_TRUE(bChanged);
    EXPECT_EQ(Outputs(), auBefore);
    EXPECT_GE(Count(ILD), 1u);
    EXPECT_GE(Count(IST), 1u);
    /* Every temporary made here is spill code's own: none is a long range a later round could
     * give a temporary, and none is live out of a block. */
    std::vector<uint32_t> auMade;
    bool bAnyLiveOut = false;
    Do([&] {
        for (uint32_t uTemp = uTempsBefore; uTemp < psState->uNumRegisters; uTemp++) {
            const USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
            if (psChain == nullptr || UseDefChainFirst(psChain) == nullptr)
                continue;
            auMade.push_back(uTemp);
            for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++) {
                BLOCK_LIVE_INOUT *psLive =
                    FindBlockLiveInOut(&psRegState->psLiveness[uPass], psFunc->sCfg.psEntry);
                if (psLive != nullptr && LiveSet_CheckRegisterBit(psState, &psLive->sLiveOut,
                                                                  QLU_REGTYPE_TEMP, uTemp, 0))
                    bAnyLiveOut = true;
            }
        }
    });
    EXPECT_FALSE(auMade.empty());
    EXPECT_FALSE(bAnyLiveOut);
    std::vector<bool> abSpillable;
    Init(PROGRAM_MAIN);
    Do([&] {
        for (uint32_t uTemp : auMade)
            abSpillable.push_back(
                IsNodeSpillable(psRegState, psRegState->uTempStart + uTemp, false));
    });
    EXPECT_EQ(abSpillable, std::vector<bool>(auMade.size(), false));
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
}

/* A value that cannot live in temporaries but is a move of an immediate is computed again
 * right before each reader, whichever split the spill step asks for: a long range would take a
 * temporary (or, split to memory, store a constant and load it back) for nothing. */
TEST_F(DriverTest, ASplitValueComputedFromAnImmediateIsRecomputedAtEachReader)
{
    for (bool bToMemory : {false, true}) {
        SCOPED_TRACE(bToMemory ? "split to memory" : "split");
        RestartWithScratch(8);
        ARG sConst = Temp(), sX = Temp(), sY = Temp(), sZ = Temp();
        Emit(psBlock, IMOV, sConst, {Imm(InstEvaluator::U(0.75f))});
        Emit(psBlock, IMOV, sX, {Reg(QLU_REGTYPE_SHARED, 42)});
        Emit(psBlock, IFADD, sY, {sX, sConst});
        Emit(psBlock, IFMUL, sZ, {sY, sConst});
        Output(sZ);
        std::vector<uint32_t> auBefore = Outputs();
        Init(PROGRAM_MAIN);
        bool bChanged = false;
        Do([&] {
            uint32_t uNode = psRegState->uTempStart + sConst.uNumber;
            bChanged = bToMemory ? SplitNodeLiveRangeToMemory(psState, psRegState, uNode)
                                 : SpillNode(psState, psRegState, uNode, true);
        });
        EXPECT_TRUE(bChanged);
        EXPECT_EQ(Outputs(), auBefore);
        EXPECT_EQ(Count(ILD) + Count(IST), 0u);
        /* One move of the immediate per reader, and no copy between temporaries. */
        uint32_t uImmediateMoves = 0, uTempMoves = 0;
        for (const INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            if (psInst->eOpcode != IMOV)
                continue;
            uImmediateMoves += psInst->asArg[0].uType == QLU_REGTYPE_IMMEDIATE;
            uTempMoves += psInst->asArg[0].uType == QLU_REGTYPE_TEMP;
        }
        EXPECT_EQ(uImmediateMoves, 2u);
        EXPECT_EQ(uTempMoves, 0u);
        ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
    }
}

/* A program whose operand pools keep changing (here a secondary-program
 * result bound to a shared register that its IMOV cannot write, so each
 * repair copy conflicts again) ends the compile with a readable error
 * instead of rebuilding the state for ever. */
TEST_F(DriverTest, OperandPoolsThatNeverSettleEndTheCompile)
{
    f.params.uInRegisterConstantOffset = 0;
    f.params.uInRegisterConstantLimit = 8;
    FUNC *psSecondary = nullptr;
    CODEBLOCK *psSecBlock = nullptr;
    ARG sResult = Temp(), sOut = Temp();
    Do([&] {
        psSecondary = AllocFunction(psState, nullptr);
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psSecBlock = AllocateBlock(psState, &psSecondary->sCfg);
        psSecondary->sCfg.psEntry = psSecBlock;
        SetBlockUncond(psState, psSecBlock, psSecondary->sCfg.psExit);
        psState->psSecAttrProg = psSecondary;
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
    });
    Emit(psSecBlock, IMOV, sResult, {Imm(InstEvaluator::U(3.0f))});
    Do([&] {
        AddTempFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_SHARED,
                        5, 1, sResult.uNumber, QLU_UNDEF, 0);
    });
    Emit(psBlock, IFADD, sOut, {sResult, Imm(InstEvaluator::U(1.0f))});
    Output(sOut);
    LIVENESS_INFO *psPair = Pair();
    f.alloc.printed.clear();
    EXPECT_EQ(f.Run([&] {
        AllocateProgramRegistersWith(psState, PROGRAM_SECONDARY, psPair, REGALLOC_MAX_ITERATIONS);
    }),
              UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("did not settle"), std::string::npos) << f.alloc.printed;
}

/* A hardware value only the secondary program binds (the core's index, from which scratch
 * addresses start) is read by the main program where the hardware keeps it: it is no result
 * handed over in a shared register. */
TEST_F(DriverTest, MainProgramReadsASecondaryProgramsSpecialRegisterInPlace)
{
    ARG sCore{}, sOut = Temp();
    Do([&] {
        FUNC *psSecondary = AllocFunction(psState, nullptr);
        psSecondary->eProgram = PROGRAM_SECONDARY;
        CODEBLOCK *psSecBlock = AllocateBlock(psState, &psSecondary->sCfg);
        psSecondary->sCfg.psEntry = psSecBlock;
        SetBlockUncond(psState, psSecBlock, psSecondary->sCfg.psExit);
        psState->psSecAttrProg = psSecondary;
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER,
                                   SPECIAL_REG_CORE_INDEX_VERTEX_STAGES, PROGRAM_SECONDARY, &sCore,
                                   false);
    });
    INST *psRead = Emit(psBlock, IMOV, sOut, {sCore});
    Output(sOut);
    LIVENESS_INFO *psPair = Pair();
    ASSERT_EQ(f.Run([&] {
        AllocateProgramRegistersWith(psState, PROGRAM_MAIN, psPair, REGALLOC_MAX_ITERATIONS);
        AllocateProgramRegistersWith(psState, PROGRAM_SECONDARY, psPair, REGALLOC_MAX_ITERATIONS);
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(psRead->asArg[0].uType, (uint32_t)QLU_REGTYPE_SPECIAL_REGISTER);
    EXPECT_EQ(psRead->asArg[0].uNumber, SPECIAL_REG_CORE_INDEX_VERTEX_STAGES);
    EXPECT_EQ(Outputs(), std::vector<uint32_t>{CORE});
}

/* Which values may be spilled, and which are computed again. */
TEST_F(DriverTest, SpillableAndRematerialisableValues)
{
    ARG sImm = Temp(), sSum = Temp(), sPredicated = Temp(), sTwice = Temp(), sSpecial = Temp();
    ARG sAllocator = Temp(), sNoSpill = Temp(), sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sPred, {Imm(1)});
    Emit(psBlock, IMOV, sImm, {Imm(1)});
    Emit(psBlock, IFADD, sSum, {sImm, Imm(2)});
    INST *psPredicated = Emit(psBlock, IMOV, sPredicated, {Imm(3)});
    Do([&] { SetInstPredicate(psState, psPredicated, &sPred, false); });
    Emit(psBlock, IMOV, sTwice, {Imm(4)});
    Emit(psBlock, IMOV, sTwice, {Imm(5)});
    Emit(psBlock, IMOV, sSpecial, {Reg(QLU_REGTYPE_SPECIAL_CONSTANT, 0)});
    Emit(psBlock, IMOV, sAllocator, {Imm(6)});
    Emit(psBlock, IMOV, sNoSpill, {Imm(7)});
    for (const ARG &s : {sImm, sSum, sPredicated, sTwice, sSpecial, sAllocator, sNoSpill})
        Output(s);
    MandatoryGroup({sImm, sSum});
    Init(PROGRAM_MAIN);
    auto Node = [&](const ARG &s) { return psRegState->uTempStart + s.uNumber; };
    Do([&] { BitVectorTree_SetBit(psState, &psRegState->sAllocatorTemps, sAllocator.uNumber, 1); });
    psRegState->asNodes[Node(sNoSpill)].auFlags |= NODE_FLAG_NOSPILL;
    struct {
        const char *pszName;
        ARG sTemp;
        bool bRemat, bSpillable, bSpillableNeverSpill;
    } asCases[] = {
        /* The group's second member is computed from a temporary. */
        {"move of an immediate heading a group", sImm, true, true, false},
        {"sum of a temporary", sSum, false, true, false},
        {"predicated move", sPredicated, false, true, false},
        {"two definitions", sTwice, false, true, false},
        {"move of a special constant", sSpecial, true, true, true},
        {"spill code's own temporary", sAllocator, true, false, false},
        {"NOSPILL", sNoSpill, true, false, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        bool bRemat = false, bSpillable = false, bNever = false, bSplit = false;
        Do([&] {
            bRemat = IsRematerialisable(psRegState, Node(c.sTemp));
            bSpillable = IsNodeSpillable(psRegState, Node(c.sTemp), false);
            psState->uCompilerFlags2 |= UF2_NEVER_SPILL;
            bNever = IsNodeSpillable(psRegState, Node(c.sTemp), false);
            /* Splitting is not a memory spill: NEVERSPILL allows it. */
            bSplit = IsNodeSpillable(psRegState, Node(c.sTemp), true);
            psState->uCompilerFlags2 &= ~UF2_NEVER_SPILL;
        });
        EXPECT_EQ(bRemat, c.bRemat);
        EXPECT_EQ(bSpillable, c.bSpillable);
        EXPECT_EQ(bNever, c.bSpillableNeverSpill);
        EXPECT_EQ(bSplit, c.bSpillable);
    }
}

/* A dword-layout array starts on a block boundary and takes whole blocks, so
 * that nothing placed after it shares its last block. */
TEST_F(DriverTest, ArraySpillAreasDoNotOverlap)
{
    struct {
        uint32_t uSize, uCount, eLayout, uAddress, uNewSize;
    } asCases[] = {
        {5, 3, SPILL_LAYOUT_DWORD, 8, 12}, {5, 3, SPILL_LAYOUT_BLOCK, 5, 8},
        {8, 4, SPILL_LAYOUT_DWORD, 8, 12}, {6, 7, SPILL_LAYOUT_DWORD, 8, 16},
        {0, 1, SPILL_LAYOUT_DWORD, 0, 4},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(std::to_string(c.uSize) + "+" + std::to_string(c.uCount));
        psState->uPrivateScratchAreaSizeInDwords = c.uSize;
        uint32_t uAddress = QLU_UNDEF;
        Do([&] { uAddress = AllocateArraySpillArea(psState, c.uCount, c.eLayout); });
        EXPECT_EQ(uAddress, c.uAddress);
        EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, c.uNewSize);
        EXPECT_LE(uAddress + c.uCount, psState->uPrivateScratchAreaSizeInDwords);
    }
    psState->uPrivateScratchAreaSizeInDwords = 0;
}

bool SameReg(const ARG &sArg, uint32_t eType, uint32_t uNumber)
{
    return sArg.uType == eType && sArg.uNumber == uNumber;
}

/* After allocation only neighbours pair, and only where one of them writes a register that a
 * second destination can take; the instruction made writes what the two moves wrote. */
TEST_F(DriverTest, GroupMovesAfterAllocationPairNeighboursWhoseRegistersFit)
{
    const uint32_t T = QLU_REGTYPE_HWTEMP, I = QLU_REGTYPE_INTERNAL, S = QLU_REGTYPE_SLOT;
    struct Move {
        uint32_t eOpcode, eType, uNumber;
        uint32_t uSrc; /* a hardware temporary */
    };
    struct Case {
        const char *pszName;
        Move sFirst, sSecond;
        uint32_t eMerged; /* IMOV: the moves stay */
        uint32_t eD0Type, uD0, eD1Type, uD1;
        bool bDestPair;
    } asCases[] = {
        {"both internal", {IMOV, I, 0, 10}, {IMOV, I, 1, 11}, IMOV, 0, 0, 0, 0, false},
        {"neither internal", {IMOV, T, 3, 10}, {IMOV, T, 4, 11}, IMOV, 0, 0, 0, 0, false},
        {"second internal", {IMOV, T, 3, 10}, {IMOV, I, 0, 11}, IFOP, T, 3, I, 0, false},
        {"first internal", {IMOV, I, 0, 10}, {IMOV, T, 3, 11}, IFOP, T, 3, I, 0, false},
        {"second copies the first", {IMOV, T, 3, 10}, {IMOV, I, 0, 3}, IFOP, T, 3, I, 0, false},
        {"bit moves into neighbours",
         {IMOV_BIT, T, 5, 10},
         {IMOV_BIT, T, 4, 11},
         IINTHW,
         T,
         4,
         T,
         5,
         true},
        {"bit move into a slot", {IMOV_BIT, S, 0, 10}, {IMOV, T, 3, 11}, IINTHW, T, 3, S, 0, false},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        psState->uOptimisationLevel = 1;
        Emit(psBlock, c.sFirst.eOpcode, Reg(c.sFirst.eType, c.sFirst.uNumber),
             {Reg(T, c.sFirst.uSrc)});
        Emit(psBlock, c.sSecond.eOpcode, Reg(c.sSecond.eType, c.sSecond.uNumber),
             {Reg(T, c.sSecond.uSrc)});
        GROUP_MOVES_CONTEXT sContext = {nullptr, 0, 0};
        Do([&] { CombineBlockMoves(psState, psBlock, &sContext); });
        EXPECT_EQ(sContext.bChanged, 0u);
        INST *psFirst = GetFirstInst(psBlock);
        ASSERT_NE(psFirst, nullptr);
        if (c.eMerged == IMOV) {
            EXPECT_EQ(Count(IMOV) + Count(IMOV_BIT), 2u);
            continue;
        }
        ASSERT_EQ(GetNextInst(psFirst), nullptr);
        ASSERT_EQ(psFirst->eOpcode, c.eMerged);
        ASSERT_EQ(psFirst->uDestCount, 2u);
        EXPECT_TRUE(SameReg(psFirst->asDest[0], c.eD0Type, c.uD0));
        EXPECT_TRUE(SameReg(psFirst->asDest[1], c.eD1Type, c.uD1));
        if (c.eMerged == IINTHW) {
            EXPECT_EQ(psFirst->u.psIntHw->bDestPair != 0, c.bDestPair);
            continue;
        }
        InstEvaluator sEval(psState);
        sEval.bWriteHardwareRegisters = true;
        sEval.Set(T, 10, InstEvaluator::U(1.5f));
        sEval.Set(T, 11, InstEvaluator::U(-2.0f));
        sEval.Run(psFunc);
        auto Expected = [&](const Move &sMove) {
            return sMove.uSrc == 10 || sMove.uSrc == 3 ? InstEvaluator::U(1.5f)
                                                       : InstEvaluator::U(-2.0f);
        };
        EXPECT_EQ(sEval.Get(c.sFirst.eType, c.sFirst.uNumber), Expected(c.sFirst));
        EXPECT_EQ(sEval.Get(c.sSecond.eType, c.sSecond.uNumber), Expected(c.sSecond));
    }
}

/* After allocation a float operation writes a neighbouring move's internal register as its
 * second destination, copying the source it already reads or its own result; once that
 * destination is taken, and across an instruction in between, moves stay. */
TEST_F(DriverTest, GroupMovesAfterAllocationFoldAMoveIntoAFloatOperation)
{
    const uint32_t T = QLU_REGTYPE_HWTEMP, I = QLU_REGTYPE_INTERNAL;
    struct Case {
        const char *pszName;
        uint32_t uMovedSrc; /* r11 (read by the multiply) or its result r5 */
        uint32_t eMaskMode;
    } asCases[] = {
        {"a source it reads", 11, 1},
        {"its result", 5, FOP_MASK_FROM_ALU_RESULT},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        psState->uOptimisationLevel = 1;
        INST *psApart = Emit(psBlock, IMOV, Reg(T, 3), {Reg(T, 10)});
        INST *psMul = Emit(psBlock, IFMUL, Reg(T, 5), {Reg(T, 10), Reg(T, 11)});
        Emit(psBlock, IMOV, Reg(I, 0), {Reg(T, c.uMovedSrc)});
        INST *psTaken = Emit(psBlock, IMOV, Reg(I, 1), {Reg(T, 11)});
        Do([&] { ConvertInstToFOP(psState, psMul); });
        GROUP_MOVES_CONTEXT sContext = {nullptr, 0, 0};
        Do([&] { CombineBlockMoves(psState, psBlock, &sContext); });
        EXPECT_EQ(Count(IMOV), 2u);
        EXPECT_TRUE(Present(psApart));
        EXPECT_TRUE(Present(psTaken));
        ASSERT_EQ(Count(IFOP), 1u);
        INST *psFOP = GetNextInst(psApart);
        ASSERT_EQ(psFOP->eOpcode, (uint32_t)IFOP);
        ASSERT_GE(psFOP->uDestCount, 2u);
        EXPECT_TRUE(SameReg(psFOP->asDest[1], I, 0));
        EXPECT_EQ(psFOP->u.psFOP->eMaskMode, c.eMaskMode);
        InstEvaluator sEval(psState);
        sEval.bWriteHardwareRegisters = true;
        sEval.Set(T, 10, InstEvaluator::U(1.5f));
        sEval.Set(T, 11, InstEvaluator::U(-2.0f));
        sEval.Run(psFunc);
        EXPECT_EQ(sEval.Get(T, 3), InstEvaluator::U(1.5f));
        EXPECT_EQ(sEval.Get(T, 5), InstEvaluator::U(-3.0f));
        EXPECT_EQ(sEval.Get(I, 0), InstEvaluator::U(c.uMovedSrc == 5 ? -3.0f : -2.0f));
        EXPECT_EQ(sEval.Get(I, 1), InstEvaluator::U(-2.0f));
    }
}

/* The whole driver with group moves: copies of values read later pair with an earlier move or
 * operation inside allocation, and the program's results stay. */
TEST_F(DriverTest, GroupMovesInsideAllocationKeepTheResults)
{
    for (uint32_t uSeed : {1u, 2u, 3u}) {
        SCOPED_TRACE(uSeed);
        TearDown();
        SetUp();
        psState->uOptimisationLevel = 1;
        psState->uCompilerFlags2 &= ~UF2_NO_INTERNALREGS_ALLOC;
        std::mt19937 sRandom(uSeed);
        std::vector<ARG> asValues;
        for (uint32_t u = 0; u < 6; u++) {
            ARG sValue = Temp();
            Emit(psBlock, IMOV, sValue, {Imm(InstEvaluator::U((float)(sRandom() % 16)))});
            ARG sCopy = Temp();
            Emit(psBlock, IMOV, sCopy, {sValue});
            ARG sProduct = Temp();
            Emit(psBlock, IFMUL, sProduct, {sValue, sCopy});
            asValues.push_back(sProduct);
            asValues.push_back(sCopy);
        }
        OutputSum(asValues);
        ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
        uint32_t uTwoDest = 0;
        for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
             psInst = GetNextInst(psInst))
            uTwoDest +=
                psInst->uDestCount >= 2 && psInst->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST;
        EXPECT_GT(uTwoDest, 0u);
    }
}

/* A copy pairs with an earlier move or float operation only after the copied value is written:
 * paired with one before, it would read the value too early. The block's order numbers pass the
 * top of their range after its first instruction, so the later instructions have smaller numbers
 * than the first. The value changes after the copy, so the copy stays. */
TEST_F(DriverTest, GroupMovesInsideAllocationKeepTheOrderWhereTheBlocksNumbersWrap)
{
    psState->uOptimisationLevel = 1;
    psState->uCompilerFlags2 &= ~UF2_NO_INTERNALREGS_ALLOC;
    ARG sA = Temp(), sB = Temp(), sSum = Temp(), sValue = Temp(), sCopy = Temp(), sBoth = Temp();
    INST *psFirst = Emit(psBlock, IMOV, sA, {Imm(InstEvaluator::U(1.5f))});
    INST *psAdd = Emit(psBlock, IFADD, sSum, {sA, Imm(InstEvaluator::U(3.0f))});
    Do([&] { ConvertInstToFOP(psState, psAdd); });
    Emit(psBlock, ILOADIMM, sB, {Imm(InstEvaluator::U(4.0f))});
    Emit(psBlock, IFADD, sValue, {sB, Imm(InstEvaluator::U(2.0f))});
    INST *psCopy = Emit(psBlock, IMOV, sCopy, {sValue});
    Emit(psBlock, IFADD, sValue, {sValue, Imm(InstEvaluator::U(1.0f))});
    Emit(psBlock, IFADD, sBoth, {sCopy, sValue});
    Output(sSum);
    Output(sBoth);
    /* Liveness tidies the graph first; the instructions are placed again in the block they end
     * up in, counting from a base that makes their numbers wrap. */
    Pair();
    CODEBLOCK *psAt = psFirst->psBlock;
    Do([&] {
        std::vector<INST *> apsInsts;
        while (INST *psInst = GetFirstInst(psAt)) {
            RemoveInstFromBlock(psState, psAt, psInst);
            apsInsts.push_back(psInst);
        }
        psAt->sInstList.uBaseOrder = (UINT64_C(1) << 63) - (UINT64_C(1) << 61);
        for (INST *psInst : apsInsts)
            AppendInst(psState, psAt, psInst);
    });
    ASSERT_GT(psFirst->sBlockListLink.uPosition, psCopy->sBlockListLink.uPosition);
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
}

/* Runs of spilled dwords go to memory one access per 16-byte block of the
 * layout, at the addresses the layout gives, and come back unchanged. */
TEST_F(DriverTest, SpillRunsSplitAtTheBlocksOfTheScratchLayout)
{
    /* A dword beyond the area is an internal error. */
    ScratchArea();
    ARG sValue = Temp();
    Emit(psBlock, IMOV, sValue, {Imm(1)});
    psState->uPrivateScratchAreaSizeInDwords = 4;
    Init(PROGRAM_MAIN);
    ExpectInternalError(
        [&] {
            EmitSpillLoadOrStore(psRegState, psFunc->sCfg.psEntry, nullptr, nullptr, 1, &sValue,
                                 nullptr, false, 4, 0, nullptr, false);
        },
        "uPrivateScratchAreaSizeInDwords");

    struct {
        uint32_t uAddress, uCount;
        std::vector<uint32_t> auAccessLengths;
    } asCases[] = {
        {5, 3, {3}},       /* dwords 5 to 7 lie in one block */
        {2, 6, {2, 4}},    /* 2-3, then 4-7 */
        {0, 4, {4}},       /* one whole block */
        {3, 7, {1, 4, 2}}, /* 3, 4-7, 8-9 */
        {9, 1, {1}},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(std::to_string(c.uAddress) + "+" + std::to_string(c.uCount));
        TearDown();
        SetUp();
        ScratchArea();
        std::vector<ARG> asValues, asLoaded;
        for (uint32_t u = 0; u < c.uCount; u++) {
            asValues.push_back(Temp());
            asLoaded.push_back(Temp());
            Emit(psBlock, IMOV, asValues.back(), {Imm(100 + u)});
        }
        for (const ARG &s : asLoaded)
            Output(s);
        psState->uPrivateScratchAreaSizeInDwords = c.uAddress + c.uCount;
        Init(PROGRAM_MAIN);
        /* The liveness cleaned the graph up into one block. */
        CODEBLOCK *psAt = psFunc->sCfg.psEntry;
        Do([&] {
            EmitSpillLoadOrStore(psRegState, psAt, nullptr, nullptr, c.uCount, asValues.data(),
                                 nullptr, false, c.uAddress, 0, nullptr, false);
            EmitSpillLoadOrStore(psRegState, psAt, nullptr, nullptr, c.uCount, asLoaded.data(),
                                 nullptr, true, c.uAddress, 0, nullptr, false);
        });
        std::vector<uint32_t> auLoads, auStores;
        for (INST *psInst = GetFirstInst(psAt); psInst != nullptr; psInst = GetNextInst(psInst)) {
            if (psInst->eOpcode == ILD)
                auLoads.push_back(psInst->uDestCount);
            if (psInst->eOpcode == IST)
                auStores.push_back(GetArgumentCount(psInst) - MEM_FIXED_SOURCE_COUNT);
        }
        EXPECT_EQ(auLoads, c.auAccessLengths);
        EXPECT_EQ(auStores, c.auAccessLengths);
        /* The instance offset is computed once, at the start of the program. */
        EXPECT_EQ(psRegState->psInstanceOffsetCalcEnd->psBlock, psAt);
        EXPECT_EQ(Count(IAND), 1u);
        InstEvaluator sEval(psState);
        SetScratchRegisters(&sEval);
        sEval.Run(psFunc);
        std::map<uint64_t, uint32_t> sExpected;
        for (uint32_t u = 0; u < c.uCount; u++) {
            sExpected[BlockLayoutAddress(c.uAddress + u)] = 100 + u;
            EXPECT_EQ(sEval.Temp(asLoaded[u].uNumber), 100 + u);
        }
        EXPECT_EQ(sEval.memory, sExpected);
    }
}

/* A register array moved to scratch memory keeps its values: its elements,
 * written as the temporaries they are and read as array elements or
 * temporaries, go through the block layout, and with an indexed write and
 * read through the dword layout, whether the indexed accesses are still
 * indexed reads and writes or already hardware moves, and whether an index
 * step is one register or two. */
TEST_F(DriverTest, ArraysInScratchMemoryKeepTheirValues)
{
    enum { STATIC, INDEXED, MOVED };
    const struct {
        const char *pszName;
        int eKind;
        uint32_t uStep; /* registers per index step */
        bool bUpdate;   /* the read also adds 2 to its index register */
    } asCases[] = {
        {"static", STATIC, 1, false},
        {"indexed", INDEXED, 1, false},
        {"indexed, two registers a step", INDEXED, 2, false},
        {"indexed, the read updating its index", INDEXED, 1, true},
        {"hardware moves", MOVED, 1, false},
        {"hardware moves, two registers a step", MOVED, 2, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        ScratchArea();
        const uint32_t uCount = 8;
        uint32_t uArray = TempArray(uCount);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        for (uint32_t u = 0; u < uCount; u++)
            Emit(psBlock, IMOV, Reg(QLU_REGTYPE_TEMP, psArray->uBaseReg + u),
                 {Imm(InstEvaluator::U((float)(u + 1)))});
        ARG sIndex = Temp(), sRead = Temp(), sSum = Temp();
        Emit(psBlock, IMOV, sIndex, {Imm(3)});
        ARG sFirst = ArrayElement(uArray, 1);
        if (c.eKind != STATIC) {
            /* Element 1 + 3 steps is written through the index, then read through it. */
            ARG sValue = Temp();
            Emit(psBlock, IMOV, sValue, {Imm(InstEvaluator::U(40.0f))});
            Do([&] {
                for (uint32_t eOpcode : {IIDXSTORE, IIDXLOAD}) {
                    INST *psAccess = eOpcode == IIDXSTORE
                                         ? InsertIDXRWInst(psState, psBlock, nullptr, nullptr,
                                                           IIDXSTORE, &sFirst, &sValue, &sIndex)
                                         : InsertIDXRWInst(psState, psBlock, nullptr, nullptr,
                                                           IIDXLOAD, &sRead, &sFirst, &sIndex);
                    if (c.uStep != 1)
                        SetIdxRWIndexScale(psState, psAccess, c.uStep);
                    if (c.eKind == MOVED)
                        ConvertToMOVHW(psState, psAccess, nullptr);
                    if (c.bUpdate && eOpcode == IIDXLOAD) {
                        psAccess->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_ADD;
                        SetDestFromArg(psState, psAccess, 1, &sIndex);
                        SetSrc(psState, psAccess, IDXRW_INDEX_MOD_ARGINDEX, QLU_REGTYPE_IMMEDIATE,
                               2);
                    }
                }
            });
        } else {
            Emit(psBlock, IFADD, sRead, {ArrayElement(uArray, 2), ArrayElement(uArray, 3)});
        }
        Emit(psBlock, IFADD, sSum,
             {ArrayElement(uArray, 0), Reg(QLU_REGTYPE_TEMP, psArray->uBaseReg + 7)});
        Output(sRead);
        Output(sSum);
        if (c.bUpdate)
            Output(sIndex);
        std::vector<uint32_t> auBefore = Outputs();
        if (c.bUpdate) {
            ASSERT_EQ(auBefore[2], 5u) << "the read leaves its index advanced";
        }
        Init(PROGRAM_MAIN);
        Do([&] { SpillRegisterArray(psState, psRegState, uArray); });
        EXPECT_EQ(Outputs(), auBefore);
        if (c.eKind != STATIC) {
            /* The element the index reaches holds the written value, as before. */
            EXPECT_EQ(auBefore[0], InstEvaluator::U(40.0f));
            EXPECT_EQ(Count(IMOVHW) + Count(IIDXLOAD) + Count(IIDXSTORE), 0u);
        }
        EXPECT_EQ(psArray->uSpillLayout,
                  c.eKind != STATIC ? SPILL_LAYOUT_DWORD : SPILL_LAYOUT_BLOCK);
        EXPECT_LE(psArray->uSpillAddress + uCount, psState->uPrivateScratchAreaSizeInDwords);
        const USEDEF_CHAIN *psChain = &psArray->sVRegister.sUseDefChain;
        EXPECT_EQ(UseDefChainFirst(psChain), nullptr);
        for (uint32_t u = 0; u < uCount; u++)
            EXPECT_NE(TempNode(Reg(QLU_REGTYPE_TEMP, psArray->uBaseReg + u)).auFlags &
                          NODE_FLAG_SPILL,
                      0u);
        /* What is left allocates with the program's results unchanged. */
        ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
    }
}

/* The copy a spill makes of a register takes the register's slot rule; an array element with no
 * record of its own gives none, and its copy takes no slot. */
TEST_F(DriverTest, SpillTempsTakeTheSlotRuleOfTheirModel)
{
    ARG sModel = Temp();
    Do([&] { SetArgRegisterSlotValid(&sModel, true); });
    Init(PROGRAM_MAIN);
    ARG sCopy{}, sLoose{};
    ASSERT_EQ(f.Run([&] {
        sCopy = NewSpillTemp(psRegState, sModel.uNumber);
        sLoose = NewSpillTemp(psRegState, psState->uNumRegisters + 4096);
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_TRUE(IsArgRegisterSlotValid(&sCopy));
    EXPECT_FALSE(IsArgRegisterSlotValid(&sLoose));
}

/* A hardware move that converts keeps its instruction, without the index, between the
 * access of the scratch copy and the temporaries; a move indexed within a register is an
 * internal error, not a wrong address. */
TEST_F(DriverTest, SpilledHardwareMovesThatAreNotPlainCopies)
{
    for (bool bPartStep : {true, false}) {
        SCOPED_TRACE(bPartStep ? "half-register step" : "conversion");
        if (!bPartStep) {
            TearDown();
            SetUp();
        }
        ScratchArea();
        uint32_t uArray = TempArray(4);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        for (uint32_t u = 0; u < 4; u++)
            Emit(psBlock, IMOV, Reg(QLU_REGTYPE_TEMP, psArray->uBaseReg + u), {Imm(u)});
        ARG sIndex = Temp(), sRead = Temp();
        Emit(psBlock, IMOV, sIndex, {Imm(1)});
        ARG sFirst = ArrayElement(uArray, 0);
        INST *psMove = nullptr;
        Do([&] {
            psMove = InsertIDXRWInst(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sRead, &sFirst,
                                     &sIndex);
            ConvertToMOVHW(psState, psMove, nullptr);
            if (bPartStep)
                psMove->u.psMovHw->uIndexedCopySizeInBytes = 2;
            else
                SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, ISA_CONV_FMT_COPY_16BITS);
        });
        Output(sRead);
        Init(PROGRAM_MAIN);
        if (bPartStep) {
            ExpectInternalError([&] { SpillRegisterArray(psState, psRegState, uArray); },
                                "steps of part of a register");
            continue;
        }
        Do([&] { SpillRegisterArray(psState, psRegState, uArray); });
        ASSERT_EQ(Count(IMOVHW), 1u);
        EXPECT_EQ(psMove->u.psMovHw->eIndexType, MOVHW_INDEX_NONE);
        EXPECT_EQ(psMove->asArg[MOVHW_INDEX_ARGINDEX].uType, QLU_REGTYPE_UNUSEDSOURCE);
        const ARG &sData = psMove->asArg[MOVHW_DATA_START_ARGINDEX];
        EXPECT_EQ(sData.uType, QLU_REGTYPE_TEMP);
        /* Its data comes from an indexed scratch load just before it. */
        INST *psLoad = GetPrevInst(psMove);
        ASSERT_NE(psLoad, nullptr);
        EXPECT_EQ(psLoad->eOpcode, ILD);
        EXPECT_TRUE(psLoad->asDest[0].uType == sData.uType &&
                    psLoad->asDest[0].uNumber == sData.uNumber);
    }
}

/* With debug tables on, the source-variable definitions a spilled value's instruction made go
 * with the value to memory: each dword a store writes carries its member's set, and the
 * instruction keeps its own. A member defined without one leaves its dword's set empty. */
class SpillDebugTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        sDebug = DEBUG_STATE{};
        sVariable = SRC_VARIABLE{};
        sVariable.uNumFields = 2;
        psState->psDwarfState = &sDebug;
    }
    /* The state's own records are the test's: the compile's teardown frees what is left
     * without it, as after a compile's debug state has gone. */
    void TearDown() override
    {
        psState->psDwarfState = nullptr;
        DriverTest::TearDown();
    }
    DEBUG_STATE sDebug{};
    SRC_VARIABLE sVariable{};
};

TEST_F(SpillDebugTest, StoresCarryTheDefinitionsOfWhatTheyStore)
{
    ScratchArea();
    /* A pair grouped for one instruction, defined one member at a time, and a lone value. */
    ARG asPair[2] = {Temp(), Temp()};
    ARG sLone = Temp(), sSum = Temp(), sOut = Temp();
    INST *psFirst = Emit(psBlock, IMOV, asPair[0], {Imm(InstEvaluator::U(1.0f))});
    INST *psSecond = Emit(psBlock, IMOV, asPair[1], {Imm(InstEvaluator::U(2.0f))});
    Emit(psBlock, IMOV, sLone, {Imm(InstEvaluator::U(4.0f))});
    Emit(psBlock, IFADD, sSum, {asPair[0], asPair[1]});
    Emit(psBlock, IFADD, sOut, {sSum, sLone});
    Output(sOut);
    SRC_DEF *apsDefs[2] = {};
    SOURCE_POSITION sPosition = {};
    Do([&] {
        MakeRegisterGroupFromArgs(psState, asPair, 2, REG_GROUP_PRI_MANDATORY, 0);
        for (uint32_t u = 0; u < 2; u++) {
            apsDefs[u] = NewSrcDef(psState, &sPosition, &sVariable, u);
            AddSrcDefToSet(psState, &(u == 0 ? psFirst : psSecond)->apsDestDbgData[0], apsDefs[u]);
        }
    });
    psState->uPrivateScratchAreaSizeInDwords = 3;
    Init(PROGRAM_MAIN);
    const uint32_t auTemps[3] = {asPair[0].uNumber, asPair[1].uNumber, sLone.uNumber};
    const uint32_t auAddress[3] = {0, 1, 2};
    Do([&] {
        SpillGroupReferences(psState, psRegState, 2, auTemps, auAddress);
        SpillGroupReferences(psState, psRegState, 1, &auTemps[2], &auAddress[2]);
    });
    /* The definitions each store's dwords carry, in store order. */
    std::vector<std::vector<std::vector<const SRC_DEF *>>> asStored;
    for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
         psInst = GetNextInst(psInst)) {
        if (psInst->eOpcode != IST)
            continue;
        SRC_DEF_SET *asSets = nullptr;
        uint32_t uFirstWord = 0;
        uint32_t uWords = GetLdStWordSets(psInst->u.psLdSt, &asSets, &uFirstWord);
        std::vector<std::vector<const SRC_DEF *>> asWords(uWords);
        for (uint32_t u = 0; u < uWords; u++)
            for (QLU_LIST_ENTRY *psLink = asSets[u].psHead; psLink != nullptr;
                 psLink = psLink->psNext)
                asWords[u].push_back(QLU_CONTAINER_OF(psLink, SRC_DEF_SET_ENTRY, sLink)->psSrcDef);
        asStored.push_back(asWords);
    }
    using WORDS = std::vector<std::vector<const SRC_DEF *>>;
    EXPECT_EQ(asStored, (std::vector<WORDS>{WORDS{{apsDefs[0]}}, WORDS{{apsDefs[1]}}, WORDS{}}));
    EXPECT_FALSE(ListIsEmpty(&psFirst->apsDestDbgData[0]));
    EXPECT_FALSE(ListIsEmpty(&psSecond->apsDestDbgData[0]));
}

/* Spilling a value a store reads rewrites the store's data, a run of consecutive registers, as a
 * mandatory group with the reload in it; the state built before that knew no group there. When
 * another value of the same run is spilled later in the same pass it must not be cut out of that
 * run on its own (which stopped the compile with an internal error): it waits for the next
 * round's state, which holds the run. */
TEST_F(DriverTest, ValuesOfOneStoresRunSpilledInOnePass)
{
    ScratchArea();
    f.params.uNumAvailableTemporaries = 8;
    /* Scratch dwords 0 to 3 are the program's own; spills go above them. */
    psState->uPrivateScratchAreaSizeInDwords = 4;
    std::mt19937 sRandom(5);
    std::vector<ARG> asStored = ValuesOfAnInput(4, &sRandom);
    std::vector<ARG> asOthers = ValuesOfAnInput(24, &sRandom);
    ARG sOffset = Temp();
    Emit(psBlock, IMOV, sOffset, {Imm((uint32_t)(BlockLayoutAddress(0) - SCRATCH_BASE))});
    /* The stored values are made first and live across all the others. */
    OutputSum(asOthers);
    ScratchAccess(IST, asStored, sOffset);
    std::vector<ARG> asLoaded{Temp(), Temp(), Temp(), Temp()};
    ScratchAccess(ILD, asLoaded, sOffset);
    asLoaded.insert(asLoaded.begin(), asStored.begin(), asStored.end());
    OutputSum(asLoaded);
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
}

/* A load's four results, held in no group when the state was built, left uncoloured (all of
 * them, or two): spilling one rewrites the load's results as a mandatory group, which joins the
 * others to it, so that no later spill of this pass may take them out of it. The uncoloured ones
 * go to memory with it, stored after the load by one access; left for the next round, a program
 * of many such loads paid a whole rebuild and colouring of its largest graph for them. A result
 * that found a register keeps it. */
TEST_F(DriverTest, UncolouredResultsOfOneLoadGoToMemoryTogether)
{
    for (uint32_t uUncoloured : {4u, 2u}) {
        SCOPED_TRACE(uUncoloured);
        RestartWithScratch(8);
        psState->uPrivateScratchAreaSizeInDwords = 4;
        std::mt19937 sRandom(5);
        ARG sOffset = Temp();
        Emit(psBlock, IMOV, sOffset, {Imm((uint32_t)(BlockLayoutAddress(0) - SCRATCH_BASE))});
        ScratchAccess(IST, ValuesOfAnInput(4, &sRandom), sOffset);
        std::vector<ARG> asLoaded{Temp(), Temp(), Temp(), Temp()};
        ScratchAccess(ILD, asLoaded, sOffset);
        INST *psLoad = GetLastInst(psBlock);
        OutputSum(asLoaded);
        std::vector<uint32_t> auBefore = Outputs();
        Init(PROGRAM_MAIN);
        std::vector<bool> abSpilled;
        Do([&] {
            for (uint32_t u = 0; u < uUncoloured; u++) {
                uint32_t uNode = psRegState->uTempStart + asLoaded[u].uNumber;
                ASSERT_EQ(GetNodeGroup(psRegState, uNode), nullptr);
                psRegState->asNodes[uNode].auFlags |= NODE_FLAG_UNCOLOURED;
                NodeList_Append(psRegState, &psRegState->sUncoloured, uNode);
            }
            SpillNode(psState, psRegState, psRegState->uTempStart + asLoaded[0].uNumber, false);
            for (const ARG &sLoaded : asLoaded)
                abSpilled.push_back(
                    (psRegState->asNodes[psRegState->uTempStart + sLoaded.uNumber].auFlags &
                     NODE_FLAG_SPILL) != 0);
        });
        std::vector<bool> abExpected(4, false);
        std::fill(abExpected.begin(), abExpected.begin() + uUncoloured, true);
        EXPECT_EQ(abSpilled, abExpected);
        EXPECT_EQ(psRegState->sUncoloured.uFirst, QLU_UNDEF);
        std::vector<uint32_t> auStored;
        for (INST *psInst = GetNextInst(psLoad); psInst != nullptr && psInst->eOpcode != IFADD;
             psInst = GetNextInst(psInst))
            if (psInst->eOpcode == IST)
                auStored.push_back(GetArgumentCount(psInst) - MEMSTORE_SOURCE_INDEX);
        EXPECT_EQ(auStored, std::vector<uint32_t>{uUncoloured});
        EXPECT_EQ(Outputs(), auBefore);
    }
}

/* A store whose data run takes two values of a load's mandatory group after two values of its
 * own: once one of its own is spilled the run is remade as a group, which the load's group
 * refuses (it stopped the compile with an internal error). The store reads copies instead. */
TEST_F(DriverTest, AStoresRunMeetingAnotherGroupIsRemadeFromCopies)
{
    ScratchArea();
    f.params.uNumAvailableTemporaries = 8;
    psState->uPrivateScratchAreaSizeInDwords = 4;
    std::mt19937 sRandom(5);
    std::vector<ARG> asOwn = ValuesOfAnInput(2, &sRandom);
    std::vector<ARG> asOthers = ValuesOfAnInput(24, &sRandom);
    ARG sOffset = Temp();
    Emit(psBlock, IMOV, sOffset, {Imm((uint32_t)(BlockLayoutAddress(0) - SCRATCH_BASE))});
    ScratchAccess(IST, {asOthers.begin(), asOthers.begin() + 4}, sOffset);
    std::vector<ARG> asLoaded{Temp(), Temp(), Temp(), Temp()};
    ScratchAccess(ILD, asLoaded, sOffset);
    Do([&] { MakeRegisterGroupFromArgs(psState, asLoaded.data(), 4, REG_GROUP_PRI_MANDATORY, 0); });
    OutputSum(asOthers);
    ScratchAccess(IST, {asOwn[0], asOwn[1], asLoaded[1], asLoaded[2]}, sOffset);
    asOwn.insert(asOwn.end(), asLoaded.begin(), asLoaded.end());
    OutputSum(asOwn);
    ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
}

/* The same refusal met directly, on either side of an instruction: the run goes to copies
 * grouped in order (read from the old registers before it, written back after it), and the
 * group that held a member keeps it. */
TEST_F(DriverTest, ARunThatCannotBeLinkedAsItIsMovesToGroupedCopies)
{
    ScratchArea();
    ARG sOffset = Temp();
    Emit(psBlock, IMOV, sOffset, {Imm(0u)});
    for (uint32_t eOpcode : {ILD, IST}) {
        SCOPED_TRACE(eOpcode == ILD ? "destinations" : "sources");
        bool bLoad = eOpcode == ILD;
        std::vector<ARG> asRun{Temp(), Temp(), Temp(), Temp()};
        ARG asOther[2] = {Temp(), asRun[2]};
        if (!bLoad)
            for (const ARG &sArg : asRun)
                Emit(psBlock, IMOV, sArg, {Imm(1u)});
        ScratchAccess(eOpcode, asRun, sOffset);
        INST *psMem = GetLastInst(psBlock);
        Do([&] {
            MakeRegisterGroupFromArgs(psState, asOther, 2, REG_GROUP_PRI_MANDATORY, 0);
            uint32_t uFirst = bLoad ? 0 : MEMSTORE_SOURCE_INDEX;
            std::vector<bool> abDests(psMem->uDestCount, false);
            std::vector<bool> abSrcs(GetArgumentCount(psMem), false);
            (bLoad ? abDests : abSrcs)[uFirst] = true;
            RegroupInstArgs(psState, psMem, abDests, abSrcs);
            const ARG *asNow = bLoad ? psMem->asDest : &psMem->asArg[uFirst];
            for (uint32_t u = 0; u < 4; u++) {
                EXPECT_NE(asNow[u].uNumber, asRun[u].uNumber);
                const INST *psCopy = bLoad ? GetNextInst(psMem) : GetPrevInst(psMem);
                bool bFound = false;
                for (; psCopy != nullptr && psCopy->eOpcode == IMOV;
                     psCopy = bLoad ? GetNextInst(psCopy) : GetPrevInst(psCopy))
                    bFound |= bLoad ? psCopy->asDest[0].uNumber == asRun[u].uNumber &&
                                          psCopy->asArg[0].uNumber == asNow[u].uNumber
                                    : psCopy->asDest[0].uNumber == asNow[u].uNumber &&
                                          psCopy->asArg[0].uNumber == asRun[u].uNumber;
                EXPECT_TRUE(bFound) << u;
                if (u > 0) {
                    EXPECT_EQ(FindRegisterGroup(psState, asNow[u - 1].uNumber)->psNext,
                              FindRegisterGroup(psState, asNow[u].uNumber));
                }
            }
            EXPECT_EQ(FindRegisterGroup(psState, asOther[0].uNumber)->psNext,
                      FindRegisterGroup(psState, asOther[1].uNumber));
        });
    }
}

/* More live values than temporaries, none of them computed from constants
 * only: they go to scratch memory and come back, and the program computes
 * the same, over straight-line code and across a branch. */
TEST_F(DriverTest, ValuesThatDoNotFitGoToScratchMemoryAndBack)
{
    for (uint32_t uSeed : {1u, 2u, 3u, 4u}) {
        for (bool bBranch : {false, true}) {
            SCOPED_TRACE(std::to_string(uSeed) + (bBranch ? " branch" : ""));
            RestartWithScratch(4);
            std::mt19937 sRandom(uSeed);
            CODEBLOCK *psLast = psBlock;
            if (bBranch) {
                /* Values made in the first block are read after a second one. */
                Do([&] {
                    psLast = AllocateBlock(psState, &psFunc->sCfg);
                    SetBlockUncond(psState, psLast, psFunc->sCfg.psExit);
                    SetBlockUncond(psState, psBlock, psLast);
                });
            }
            std::vector<ARG> asValues = ValuesOfAnInput(10, &sRandom);
            OutputSum(asValues, psLast);
            ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
            EXPECT_GT(psState->uPrivateScratchAreaSizeInDwords, 0u);
            std::pair<uint32_t, uint32_t> sAccesses{0, 0};
            Do([&] {
                ForEachInstInProgram(
                    psState,
                    [](COMPILER_STATE *, INST *psInst, void *pv) {
                        auto *ps = static_cast<std::pair<uint32_t, uint32_t> *>(pv);
                        ps->first += psInst->eOpcode == ILD;
                        ps->second += psInst->eOpcode == IST;
                    },
                    &sAccesses);
            });
            EXPECT_GT(sAccesses.first, 0u);
            EXPECT_GT(sAccesses.second, 0u);
            EXPECT_LE(psState->sHWRegs.uTemporaryRegisterCount, 4u);
        }
    }
}

/* A program whose first block holds only an instruction that keeps its block to itself (here
 * the phase instruction): the instance's scratch offset, which spill code computes at the start
 * of the first block, goes into a new block in front of it, the program's entry now, with the
 * live sets that block needs. The outputs are checked before and after, and the verifier checks
 * the colouring. */
TEST_F(DriverTest, SpillCodeBeforeABlockOfItsOwnGoesIntoANewBlock)
{
    for (uint32_t uSeed : {1u, 2u}) {
        SCOPED_TRACE(uSeed);
        RestartWithScratch(4);
        std::mt19937 sRandom(uSeed);
        CODEBLOCK *psOwn = nullptr;
        Do([&] {
            psOwn = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_PHIS, nullptr);
            SetBlockUncond(psState, psOwn, psBlock);
        });
        ASSERT_EQ(psFunc->sCfg.psEntry, psOwn);
        INST *psPhase = Place(IPHAS, psOwn);
        std::vector<ARG> asValues = ValuesOfAnInput(10, &sRandom);
        OutputSum(asValues);
        ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
        EXPECT_GT(psState->uPrivateScratchAreaSizeInDwords, 0u);
        ASSERT_EQ(psPhase->psBlock->uInstCount, 1u);
        CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
        ASSERT_NE(psEntry, psPhase->psBlock);
        ASSERT_EQ(psEntry->uNumSuccs, 1u);
        EXPECT_EQ(psEntry->asSuccs[0].psDest, psPhase->psBlock);
        uint32_t uSpecialReads = 0;
        for (INST *psInst = GetFirstInst(psEntry); psInst != nullptr; psInst = GetNextInst(psInst))
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
                uSpecialReads += psInst->asArg[uArg].uType == QLU_REGTYPE_SPECIAL_REGISTER;
        EXPECT_GT(uSpecialReads, 0u);
    }
}

/* Values spilled before a call and reloaded after it, while the callee keeps temporaries of its
 * own busy: the instance's scratch offset, computed once at the start, must survive the call,
 * or the reloads after it read another instance's words. */
TEST_F(DriverTest, TheScratchOffsetLivesAcrossACall)
{
    for (uint32_t uSeed : {1u, 2u, 3u}) {
        SCOPED_TRACE(uSeed);
        RestartWithScratch(4);
        std::mt19937 sRandom(uSeed);
        CODEBLOCK *psCallBlock = nullptr, *psLast = nullptr;
        Do([&] {
            psCallBlock = AllocateBlock(psState, &psFunc->sCfg);
            psLast = AllocateBlock(psState, &psFunc->sCfg);
            SetBlockUncond(psState, psLast, psFunc->sCfg.psExit);
            SetBlockUncond(psState, psCallBlock, psLast);
            SetBlockUncond(psState, psBlock, psCallBlock);
        });
        std::vector<INST *> apsCalls;
        FUNC *psCallee = Subroutine({psCallBlock}, &apsCalls);
        CODEBLOCK *psBody = psCallee->sCfg.psEntry;
        std::vector<ARG> asValues = ValuesOfAnInput(10, &sRandom);
        /* The callee's own values, each held while the next is made, end in one the caller reads.
         */
        ARG sCallee = Temp();
        Emit(psBody, IMOV, sCallee, {Reg(QLU_REGTYPE_SHARED, 42)});
        for (uint32_t u = 0; u < 6; u++) {
            ARG sA = Temp(), sB = Temp(), sNext = Temp();
            Emit(psBody, IFADD, sA, {sCallee, Imm(InstEvaluator::U((float)(u + 1)))});
            Emit(psBody, IFMUL, sB, {sA, sCallee});
            Emit(psBody, IFADD, sNext, {sA, sB});
            sCallee = sNext;
        }
        asValues.push_back(sCallee);
        OutputSum(asValues, psLast);
        ASSERT_EQ(Allocate(), UF_OK) << f.alloc.printed;
        EXPECT_GT(psState->uPrivateScratchAreaSizeInDwords, 0u);
    }
}

} // namespace

namespace {

/* A pixel shader split at the phase boundary: the pixel-rate function (the
 * fixture's) ends in an exit block that starts with IPHAS, and a sample-rate
 * function follows it. Running both before and after the assignment must
 * give the same outputs. */
class CommonTempTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        Do([&] {
            psSampleRate = AllocFunction(psState, nullptr);
            psSampleRate->eProgram = PROGRAM_MAIN_SAMPLERATE;
            psSRBlock = AllocateBlock(psState, &psSampleRate->sCfg);
            psSampleRate->sCfg.psEntry = psSRBlock;
            SetBlockUncond(psState, psSRBlock, psSampleRate->sCfg.psExit);
            psState->psMainLastFragment = psSampleRate;
            /* The pass pins its values through register groups. */
            psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        });
        Place(IPHAS, psFunc->sCfg.psExit);
    }

    std::vector<uint32_t> RunBothPhases()
    {
        InstEvaluator sEval(psState);
        sEval.fnOther = [](INST *psInst) { return psInst->eOpcode == IPHAS; };
        sEval.bWriteHardwareRegisters = true;
        sEval.Run(psFunc);
        sEval.Run(psSampleRate);
        std::vector<uint32_t> auValues;
        ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *psFixedReg) {
            if (psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT)
                auValues.push_back(sEval.Get(psFixedReg->uVRegType, psFixedReg->auVRegNum[0]));
        });
        return auValues;
    }

    bool Assign()
    {
        std::vector<uint32_t> auBefore = RunBothPhases();
        LIVENESS_INFO *psPair = Pair();
        bool bAssigned = false;
        Do([&] { bAssigned = AssignCommonTemporaries(psState, psPair); });
        EXPECT_EQ(RunBothPhases(), auBefore);
        return bAssigned;
    }

    /* The temporaries the sample-rate input binding pins, in order. */
    std::vector<uint32_t> Pinned()
    {
        std::vector<uint32_t> auTemps;
        ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *psFixedReg) {
            if (psFixedReg->eLocation != FIXED_REG_LOCATION_SAMPLE_RATE_INPUT)
                return;
            EXPECT_EQ(psFixedReg->sPReg.uType, (uint32_t)QLU_REGTYPE_HWTEMP);
            EXPECT_EQ(psFixedReg->sPReg.uNumber, 0u);
            for (uint32_t u = 0; u < psFixedReg->uConsecutiveRegsCount; u++)
                auTemps.push_back(psFixedReg->auVRegNum[u]);
            auTemps.push_back(QLU_UNDEF); /* marks that the binding exists */
        });
        return auTemps;
    }

    /* Values defined in the pixel-rate phase, summed in the sample-rate one. */
    std::vector<ARG> CrossingValues(uint32_t uCount)
    {
        std::vector<ARG> asValues;
        for (uint32_t u = 0; u < uCount; u++) {
            asValues.push_back(Temp());
            Emit(psBlock, IMOV, asValues.back(), {Imm(InstEvaluator::U((float)(u + 1)))});
        }
        return asValues;
    }
    void SumInSampleRate(const std::vector<ARG> &asValues) { OutputSum(asValues, psSRBlock); }

    FUNC *psSampleRate = nullptr;
    CODEBLOCK *psSRBlock = nullptr;
};

TEST_F(CommonTempTest, PhasesSharingNothingGetAnEmptyBinding)
{
    ARG sValue = Temp();
    Emit(psSRBlock, IMOV, sValue, {Imm(InstEvaluator::U(2.0f))});
    Output(sValue);
    ASSERT_TRUE(Assign());
    EXPECT_EQ(Pinned(), std::vector<uint32_t>{QLU_UNDEF});
    EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 0u);
    EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_COMMON_TEMPS_ASSIGNED, 0u);
}

TEST_F(CommonTempTest, ThreeCrossingValuesTakeThreeCommonTemporariesStoredAsFour)
{
    std::vector<ARG> asValues = CrossingValues(3);
    SumInSampleRate(asValues);
    ASSERT_TRUE(Assign());
    std::vector<uint32_t> auPinned = Pinned();
    ASSERT_EQ(auPinned.size(), 4u);
    std::set<uint32_t> sPinned(auPinned.begin(), auPinned.begin() + 3);
    EXPECT_EQ(sPinned,
              (std::set<uint32_t>{asValues[0].uNumber, asValues[1].uNumber, asValues[2].uNumber}));
    EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 4u);
}

/* After the assignment both phases are allocated, sample rate first; the
 * crossing values sit in the common temporaries both see. */
TEST_F(CommonTempTest, BothPhasesAllocateAroundTheCommonTemporaries)
{
    f.params.uMSAAFactor = 1;
    std::vector<ARG> asValues = CrossingValues(3);
    SumInSampleRate(asValues);
    std::vector<uint32_t> auBefore = RunBothPhases();
    ASSERT_TRUE(Assign());
    for (uint32_t eProgram : {PROGRAM_MAIN_SAMPLERATE, PROGRAM_MAIN}) {
        LIVENESS_INFO *psPair = Pair();
        ASSERT_EQ(f.Run([&] {
            AllocateProgramRegistersWith(psState, eProgram, psPair, REGALLOC_MAX_ITERATIONS);
        }),
                  UF_OK)
            << f.alloc.printed;
    }
    EXPECT_EQ(RunBothPhases(), auBefore);
    EXPECT_GE(psState->sHWRegs.uSampleRateTemporaryRegisterCount, 4u);
}

TEST_F(CommonTempTest, AGroupTakesConsecutiveCommonTemporariesInOrder)
{
    std::vector<ARG> asSingle = CrossingValues(1);
    std::vector<ARG> asGroup = CrossingValues(4);
    MandatoryGroup(asGroup);
    std::vector<ARG> asAll = asGroup;
    asAll.push_back(asSingle[0]);
    SumInSampleRate(asAll);
    ASSERT_TRUE(Assign());
    std::vector<uint32_t> auPinned = Pinned();
    ASSERT_EQ(auPinned.size(), 6u);
    auto it = std::find(auPinned.begin(), auPinned.end(), asGroup[0].uNumber);
    ASSERT_NE(it, auPinned.end());
    ASSERT_LE(it + 4, auPinned.end());
    for (uint32_t u = 0; u < 4; u++)
        EXPECT_EQ(it[u], asGroup[u].uNumber);
    EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 8u);
}

/* The sample-rate phase overwrites a crossing value: it works on a copy made
 * at its entry, and the common temporary keeps the pixel-rate value. */
TEST_F(CommonTempTest, AValueTheSampleRatePhaseWritesIsCopiedAtItsEntry)
{
    std::vector<ARG> asValues = CrossingValues(2);
    INST *psWrite = Emit(psSRBlock, IFADD, asValues[0], {asValues[0], asValues[1]});
    SumInSampleRate(asValues);
    ASSERT_TRUE(Assign());
    std::vector<uint32_t> auPinned = Pinned();
    EXPECT_NE(std::find(auPinned.begin(), auPinned.end(), asValues[0].uNumber), auPinned.end());
    /* Liveness cleaned the graph up: the block is found through its code. */
    INST *psCopy = GetFirstInst(psWrite->psBlock);
    ASSERT_EQ(psCopy->eOpcode, (uint32_t)IMOV);
    EXPECT_EQ(psCopy->asArg[0].uNumber, asValues[0].uNumber);
    for (INST *psInst = GetNextInst(psCopy); psInst != nullptr; psInst = GetNextInst(psInst)) {
        EXPECT_NE(psInst->asDest[0].uNumber, asValues[0].uNumber);
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
            EXPECT_NE(psInst->asArg[uArg].uNumber, asValues[0].uNumber);
    }
}

TEST_F(CommonTempTest, AnArrayTheSampleRatePhaseWritesEndsTheSplit)
{
    uint32_t uArray = TempArray(2);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
    ARG sA = Reg(QLU_REGTYPE_TEMP, psArray->uBaseReg);
    ARG sB = Reg(QLU_REGTYPE_TEMP, psArray->uBaseReg + 1);
    MandatoryGroup({sA, sB});
    Emit(psBlock, IMOV, sA, {Imm(InstEvaluator::U(1.0f))});
    Emit(psBlock, IMOV, sB, {Imm(InstEvaluator::U(2.0f))});
    Emit(psSRBlock, IMOV, ArrayElement(uArray, 1), {Imm(InstEvaluator::U(3.0f))});
    SumInSampleRate({sA, sB});
    EXPECT_FALSE(Assign());
    EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 0u);
}

} // namespace

/* ---- Internal register copies ---- */

class IRegCopyTest : public RegStateTest {
protected:
    /* The exit block, which liveness's clean-up of the graph keeps whole. */
    void SetUp() override
    {
        RegStateTest::SetUp();
        psBlock = psFunc->sCfg.psExit;
    }

    /* An IFOP computing sDest from the two sources, read and written in F32. */
    INST *Fop(uint32_t eOpcode, const ARG &sDest, const ARG &sA, const ARG &sB)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, {sA, sB});
        Do([&] { psInst = ConvertInstToFOP(psState, psInst); });
        psInst->u.psFOP->eDestFormat = FLOAT_FMT_F32;
        psInst->u.psFOP->uDestElement = 0;
        return psInst;
    }

    /* Every temporary in a register of its own, then the copies of the block. */
    bool Copy(uint32_t uNumIRegs = 2)
    {
        Init(PROGRAM_MAIN);
        for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
            ARG sTemp = Reg(QLU_REGTYPE_TEMP, uTemp);
            if (IsRegisterAllocatable(psRegState, &sTemp))
                psRegState->asNodes[GetArgNode(psRegState, &sTemp)].sColour = {COLOUR_TYPE_TEMP,
                                                                               uTemp};
        }
        IREG_COPY_CONTEXT sContext = {psRegState, uNumIRegs, 0};
        Do([&] { InsertIRegCopies(psState, psBlock, &sContext); });
        return sContext.bChanged != 0;
    }

    void EmptyBlock()
    {
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }

    static bool IsIReg(const ARG &sArg, uint32_t uNum)
    {
        return sArg.uType == QLU_REGTYPE_INTERNAL && sArg.uNumber == uNum;
    }
};

TEST_F(IRegCopyTest, LaterReadsTakeAValueFromTheInternalRegisterAnEarlierFOPWrites)
{
    enum { kComputed, kOtherHalf, kPredicatedProducer, kNoInternalRegisters };
    const struct {
        const char *pszName;
        int eShape;
        int iCopier;      /* the instruction that writes the copy: -1 none */
        uint32_t eMode;   /* what it copies */
        uint32_t uServed; /* later reads served */
    } asCases[] = {
        {"two reads of a computed value", kComputed, 0, FOP_MASK_FROM_ALU_RESULT, 2},
        {"an F16 value read in its other half", kOtherHalf, 0, FOP_MASK_FROM_ALU_RESULT, 1},
        {"a predicated producer serves no unpredicated reader", kPredicatedProducer, 1, 2, 1},
        {"no internal register to spare", kNoInternalRegisters, -1, 0, 0},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EmptyBlock();
        ARG sA = UniformTemp(), sB = UniformTemp(), sC = UniformTemp(), sD = UniformTemp();
        ARG sT = UniformTemp(), sR1 = UniformTemp(), sR2 = UniformTemp();
        Output(sR1);
        Output(sR2);
        for (const ARG &sIn : {sA, sB, sC, sD})
            Emit(psBlock, IMOV, sIn, {Imm(0x3F800000u)});
        /* an add reads its second operand where an internal register may serve it */
        INST *apsFops[3] = {Fop(IFADD, sT, sA, sB), Fop(IFADD, sR1, sC, sT),
                            Fop(IFADD, sR2, sD, sT)};
        if (sCase.eShape == kOtherHalf) {
            apsFops[0]->u.psFOP->eDestFormat = FLOAT_FMT_F16;
            apsFops[0]->u.psFOP->uDestElement = 0;
            /* the first reader reads the other half: it neither is served nor serves */
            for (uint32_t uReader = 1; uReader <= 2; uReader++) {
                apsFops[uReader]->u.psFOP->asSrcMod[2].sMod.eFmt = FLOAT_FMT_F16;
                apsFops[uReader]->u.psFOP->asSrcMod[2].uElement = uReader == 1 ? 1 : 0;
            }
        }
        if (sCase.eShape == kPredicatedProducer) {
            ARG sPred{};
            Do([&] {
                sPred = MakeNewPredicateArg(psState);
                SetInstPredicate(psState, apsFops[0], &sPred, false);
            });
        }
        bool bChanged = Copy(sCase.eShape == kNoInternalRegisters ? 0 : 2);
        EXPECT_EQ(bChanged, sCase.iCopier >= 0);
        for (int iFop = 0; iFop < 3; iFop++) {
            INST *ps = apsFops[iFop];
            bool bCopier = iFop == sCase.iCopier;
            EXPECT_EQ(ps->uDestCount >= 2 && IsIReg(ps->asDest[1], 0), bCopier) << iFop;
            if (bCopier) {
                EXPECT_EQ(ps->u.psFOP->eMaskMode, sCase.eMode);
            }
        }
        uint32_t uServed = 0;
        for (INST *ps : {apsFops[1], apsFops[2]})
            uServed += IsIReg(ps->asArg[2], 0) ? 1 : 0;
        EXPECT_EQ(uServed, sCase.uServed);
        Do([&] { FreeRegState(psState, &psRegState, true); });
    }
}

TEST_F(IRegCopyTest, OfCandidatesEquallyGoodTheFirstInUseDefOrderCopiesUnlessAPredicateChanges)
{
    enum { kLaterIdPlacedFirst, kPredicateWrittenBetween };
    const struct {
        const char *pszName;
        int eShape;
        int iCopier; /* by order of creation */
    } asCases[] = {
        /* use-def records run by instruction id, not by place in the block */
        {"the older of two equal readers, though placed second", kLaterIdPlacedFirst, 0},
        {"a predicate written after the older reader rules it out", kPredicateWrittenBetween, 1},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EmptyBlock();
        ARG sB = UniformTemp(), sC = UniformTemp(), sD = UniformTemp(), sT = UniformTemp();
        ARG sX = UniformTemp(), sY = UniformTemp(), sR = UniformTemp();
        for (const ARG &sOut : {sX, sY, sR})
            Output(sOut);
        for (const ARG &sIn : {sB, sC, sD, sT})
            Emit(psBlock, IMOV, sIn, {Imm(0x3F800000u)});
        /* both earlier adds read sT where no internal register can serve it, so each can
         * serve only the last add, and they score alike */
        INST *apsFops[3] = {Fop(IFADD, sY, sT, sC), nullptr, nullptr};
        ARG sPred{}, sOtherPred{};
        if (sCase.eShape == kPredicateWrittenBetween)
            Do([&] {
                sPred = MakeNewPredicateArg(psState);
                sOtherPred = MakeNewPredicateArg(psState);
                Emit(psBlock, IMOVPRED, sOtherPred, {Imm(1)});
            });
        apsFops[1] = Fop(IFADD, sX, sT, sB);
        apsFops[2] = Fop(IFADD, sR, sD, sT);
        if (sCase.eShape == kLaterIdPlacedFirst)
            Do([&] {
                RemoveInstFromBlock(psState, psBlock, apsFops[1]);
                InsertInstBefore(psState, psBlock, apsFops[1], apsFops[0]);
            });
        if (sCase.eShape == kPredicateWrittenBetween)
            Do([&] {
                for (INST *ps : apsFops)
                    SetInstPredicate(psState, ps, &sPred, false);
            });
        EXPECT_TRUE(Copy());
        for (int iFop = 0; iFop < 2; iFop++) {
            INST *ps = apsFops[iFop];
            EXPECT_EQ(ps->uDestCount >= 2 && IsIReg(ps->asDest[1], 0), iFop == sCase.iCopier)
                << iFop;
        }
        EXPECT_TRUE(IsIReg(apsFops[2]->asArg[2], 0));
        Do([&] { FreeRegState(psState, &psRegState, true); });
    }
}
