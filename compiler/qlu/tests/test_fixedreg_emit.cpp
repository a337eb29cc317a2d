/*
 * Fixed registers and instruction builders, checked by the bindings,
 * instructions and use-def chains they leave behind.
 */
#include "inst_mem.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir_fixture.h"
#include "services.h"

namespace {

// Both helpers make their compiler calls inside Do and hand back plain copies, so the tests can
// compare bindings and arguments outside it.
class FixedRegTest : public IrTest {
protected:
    // Keeps the order in which ForAllFixedRegs visits the bindings. Several tests index into the
    // result to check how bindings are sorted, so it must not be reordered here.
    std::vector<FIXED_REG *> AllFixedRegs()
    {
        std::vector<FIXED_REG *> apsRegs;
        Do([&] {
            // The callback captures nothing, so the vector reaches it through pvUser and has to be
            // cast back to exactly the type passed in.
            ForAllFixedRegs(
                psState,
                [](COMPILER_STATE *, FIXED_REG *psFixedReg, void *pvUser) {
                    static_cast<std::vector<FIXED_REG *> *>(pvUser)->push_back(psFixedReg);
                },
                &apsRegs);
        });
        return apsRegs;
    }

    // Returns the virtual register bound to a hardware register. Asking may add a binding, so a
    // call can change what AllFixedRegs returns next.
    ARG Special(uint32_t eType, uint32_t uNumber, uint32_t eProgram, bool bArray = false)
    {
        ARG sArg{};
        Do([&] { GetSpecialRegisterFixedReg(psState, eType, uNumber, eProgram, &sArg, bArray); });
        return sArg;
    }
};

TEST_F(FixedRegTest, SpecialRegistersAreBoundOncePerProgram)
{
    ARG s14 = Special(QLU_REGTYPE_SPECIAL_REGISTER, 14, PROGRAM_MAIN);
    ARG s14Again = Special(QLU_REGTYPE_SPECIAL_REGISTER, 14, PROGRAM_MAIN);
    EXPECT_EQ(s14.uType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_TRUE(EqualArgs(&s14, &s14Again));
    ARG s15 = Special(QLU_REGTYPE_SPECIAL_REGISTER, 15, PROGRAM_MAIN);
    EXPECT_NE(s15.uNumber, s14.uNumber);
    // The program is part of a binding's identity: number 14 in the secondary program gets its own
    // temporary.
    ARG s14Secondary = Special(QLU_REGTYPE_SPECIAL_REGISTER, 14, PROGRAM_SECONDARY);
    EXPECT_NE(s14Secondary.uNumber, s14.uNumber);

    std::vector<FIXED_REG *> apsRegs = AllFixedRegs();
    // Four requests were made, but the repeated one for register 14 added nothing, which leaves
    // three bindings.
    ASSERT_EQ(apsRegs.size(), 3u);
    EXPECT_EQ(apsRegs[0]->sPReg.uNumber, 14u);
    EXPECT_EQ(apsRegs[1]->sPReg.uNumber, 15u);
    EXPECT_EQ(apsRegs[2]->eProgram, PROGRAM_SECONDARY);
    /* The binding defines the temporary. */
    EXPECT_TRUE(ChainIs(s14, {{nullptr, DEF_TYPE_FIXEDREG, 0}}));

    // Register 2 is refused for the main program but accepted below for the secondary one, so the
    // check depends on the program as well as the number.
    ARG sOut{};
    ExpectInternalError(
        [&] { GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, 2, PROGRAM_MAIN, &sOut, false); },
        "IsConstCalcSpecialRegister(uSpecialRegNum)");
    ARG sConstCalc = Special(QLU_REGTYPE_SPECIAL_REGISTER, 2, PROGRAM_SECONDARY);
    EXPECT_EQ(sConstCalc.uType, (uint32_t)QLU_REGTYPE_TEMP);
    ExpectInternalError(
        [&] { GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_HWTEMP, 1, PROGRAM_MAIN, &sOut, false); },
        "eSpecialRegType == QLU_REGTYPE_SPECIAL_REGISTER");

    // With bArray set the result is a register array instead of a temporary, and its uNumber is an
    // index into apsVecArrayReg.
    ARG sArray = Special(QLU_REGTYPE_EMC, 0, PROGRAM_MAIN, true);
    EXPECT_EQ(sArray.uType, (uint32_t)QLU_REGTYPE_REGARRAY);
    EXPECT_EQ(sArray.uArrayOffset, 0u);
    EXPECT_EQ(psState->apsVecArrayReg[sArray.uNumber]->eArrayType, 9u);
}

TEST_F(FixedRegTest, ARunAnswersForEachOfItsRegisters)
{
    FIXED_REG *psRun = nullptr;
    ARG asTemps[4] = {Temp(), Temp(), Temp(), Temp()};
    Do([&] {
        // One binding covers shared registers 8 to 11. AddFixedReg leaves the virtual side to the
        // caller: the type, each number, and a use-def definition for each register must be filled
        // in by hand.
        psRun = AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_SHARED, 8, 4);
        psRun->uVRegType = QLU_REGTYPE_TEMP;
        for (uint32_t uReg = 0; uReg < 4; uReg++) {
            psRun->auVRegNum[uReg] = asTemps[uReg].uNumber;
            UseDefAddFixedRegDef(psState, psRun, uReg);
        }
    });
    // Register 10 falls inside the run, and 10 - 8 = 2 selects the third temporary. No binding is
    // added for it.
    ARG s10 = Special(QLU_REGTYPE_SHARED, 10, PROGRAM_MAIN);
    EXPECT_TRUE(EqualArgs(&s10, &asTemps[2]));
    EXPECT_EQ(AllFixedRegs().size(), 1u);
    // Register 12 is one past the end of the run (8 + 4), so it gets a binding of its own and not
    // the last temporary.
    ARG s12 = Special(QLU_REGTYPE_SHARED, 12, PROGRAM_MAIN);
    EXPECT_FALSE(EqualArgs(&s12, &asTemps[3]));
    EXPECT_EQ(AllFixedRegs().size(), 2u);

    /* Moving the run re-sorts it behind the new binding. */
    Do([&] { SetFixedRegPReg(psState, psRun, QLU_REGTYPE_SHARED, 20); });
    // The run now starts at 20 and the single binding sits at 12, so the run comes second although
    // it was created first.
    std::vector<FIXED_REG *> apsRegs = AllFixedRegs();
    ASSERT_EQ(apsRegs.size(), 2u);
    EXPECT_EQ(apsRegs[1], psRun);

    // Truncating to the current length changes nothing.
    Do([&] { TruncateFixedReg(psState, psRun, 4); });
    EXPECT_EQ(psRun->uConsecutiveRegsCount, 4u);
    // Dropping registers 2 and 3 must also remove the definitions of their temporaries, while
    // those that stay keep their original index in the chain.
    Do([&] { TruncateFixedReg(psState, psRun, 2); });
    EXPECT_EQ(psRun->uConsecutiveRegsCount, 2u);
    EXPECT_TRUE(Chain(asTemps[3]).empty());
    EXPECT_TRUE(ChainIs(asTemps[1], {{nullptr, DEF_TYPE_FIXEDREG, 1}}));
    // Length 0 is accepted and removes the remaining definitions. psRun is not read again after
    // this call.
    Do([&] { TruncateFixedReg(psState, psRun, 0); });
    EXPECT_TRUE(Chain(asTemps[0]).empty());
    EXPECT_TRUE(Chain(asTemps[1]).empty());

    ExpectInternalError(
        [&] { AddFixedReg(psState, PROGRAM_MAIN, 3, QLU_REGTYPE_SHARED, 0, 1); },
        "eLocation == FIXED_REG_LOCATION_INPUT");
}

TEST_F(FixedRegTest, ValidByteMasksAndWalksThatFree)
{
    FIXED_REG sReg{};
    // The mask holds four bits per register, so eight registers fill a word. Register 9 lies in
    // word 1 at bits 4 to 7, and 0xA0 shifted right by 4 gives 0xA; register 8 is the low nibble,
    // 0.
    uint32_t auMask[2] = {0xFFFFFFFF, 0x000000A0};
    // With no mask array attached, all four channels count as valid.
    EXPECT_EQ(GetFixedRegChanMask(&sReg, 9), 0xFu);
    sReg.auValidByteMask = auMask;
    EXPECT_EQ(GetFixedRegChanMask(&sReg, 9), 0xAu);
    EXPECT_EQ(GetFixedRegChanMask(&sReg, 8), 0x0u);

    // Odd values of uReg go to the main program and even ones to the sample rate program, so the
    // walk has to cross from one program's bindings to the other's.
    for (uint32_t uReg = 0; uReg < 6; uReg++)
        Special(QLU_REGTYPE_SPECIAL_REGISTER, 20 + uReg, uReg % 2 ? PROGRAM_MAIN : PROGRAM_MAIN_SAMPLERATE);
    uint32_t uVisits = 0;
    struct Walk {
        uint32_t *puVisits;
    } sWalk = {&uVisits};
    // The callback frees the binding it was just given. The walk therefore cannot read that entry
    // after the callback returns; a count of six shows that none was skipped or visited twice.
    Do([&] {
        ForAllFixedRegs(
            psState,
            [](COMPILER_STATE *psS, FIXED_REG *psFixedReg, void *pvUser) {
                (*static_cast<Walk *>(pvUser)->puVisits)++;
                FreeFixedReg(psS, psFixedReg);
            },
            &sWalk);
    });
    EXPECT_EQ(uVisits, 6u);
    EXPECT_TRUE(AllFixedRegs().empty());
}

TEST_F(FixedRegTest, InstanceConditionRegister)
{
    ARG sArg{};
    Do([&] { GetMainSpecialRegisterArg(psState, &sArg); });
    ASSERT_EQ(AllFixedRegs().size(), 1u);
    EXPECT_EQ(AllFixedRegs()[0]->sPReg.uNumber, 49u);
    f.params.eMSAAMode = 3;
    psState->uCompilerFlags |= UF_MSAA_RT;
    // The same call now picks register 48 instead of 49. That is a different register, so a second
    // binding appears, and its lower number sorts it ahead of the first. sArg now names the new
    // temporary.
    Do([&] { GetMainSpecialRegisterArg(psState, &sArg); });
    ASSERT_EQ(AllFixedRegs().size(), 2u);
    EXPECT_EQ(AllFixedRegs()[0]->sPReg.uNumber, 48u);
    EXPECT_EQ(AllFixedRegs()[0]->auVRegNum[0], sArg.uNumber);
}

TEST_F(FixedRegTest, SecondaryProgramPassesSharedRegistersThrough)
{
    // Three shared registers give six bindings, an input and an output for each.
    Do([&] { SetupSecondaryUpdateFunction(psState, 3); });
    ASSERT_NE(psState->psSecAttrProg, nullptr);
    EXPECT_EQ(psState->psSecAttrProg->eProgram, PROGRAM_SECONDARY);
    std::vector<FIXED_REG *> apsRegs = AllFixedRegs();
    ASSERT_EQ(apsRegs.size(), 6u);
    /* inputs first, then outputs, each by register number */
    for (uint32_t uReg = 0; uReg < 3; uReg++) {
        const FIXED_REG *psIn = apsRegs[uReg], *psOut = apsRegs[3 + uReg];
        EXPECT_EQ(psIn->eLocation, FIXED_REG_LOCATION_INPUT);
        EXPECT_EQ(psOut->eLocation, FIXED_REG_LOCATION_OUTPUT);
        EXPECT_EQ(psIn->sPReg.uType, (uint32_t)QLU_REGTYPE_SHARED);
        EXPECT_EQ(psIn->sPReg.uNumber, uReg);
        EXPECT_EQ(psOut->sPReg.uNumber, uReg);
        EXPECT_EQ(psIn->eProgram, PROGRAM_SECONDARY);
        ARG sTemp = Reg(QLU_REGTYPE_TEMP, psIn->auVRegNum[0]);
        // Input and output share one temporary, which is what carries the value through without
        // any instruction: the input binding defines it and the output binding uses it.
        EXPECT_EQ(psOut->auVRegNum[0], sTemp.uNumber);
        std::vector<Record> asChain = Chain(sTemp);
        ASSERT_EQ(asChain.size(), 2u);
        // Adding the two types accepts the use and the definition in either order.
        EXPECT_EQ(asChain[0].eType + asChain[1].eType, (uint32_t)(USE_TYPE_FIXEDREG + DEF_TYPE_FIXEDREG));
    }
}

class EmitTest : public IrTest {
protected:
    // Returns a snapshot, so a caller can remove instructions from the block while looping over
    // the result.
    std::vector<INST *> BlockInsts()
    {
        std::vector<INST *> apsInsts;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            apsInsts.push_back(psInst);
        return apsInsts;
    }
    ARG Imm(uint32_t uValue) { return Reg(QLU_REGTYPE_IMMEDIATE, uValue); }
};

TEST_F(EmitTest, LoadOffsetsFoldOrAreComputedBeforeTheLoad)
{
    ARG asAddr[2] = {Temp(), Temp()};
    ARG sDyn = Temp();
    // Multiplied by itself modulo 2^32, 0xFFFFFFFF gives 1, so a wrapped product would look like a
    // valid offset of 1. The last table row guards against that.
    ARG sImm3 = Imm(3), sImmMax = Imm(0xFFFFFFFF);
    /* static, static signedness, dynamic (none, immediate 3 or a register), scale, dynamic
     * signedness; then the offset's immediate value, or the opcode that computes it */
    enum { NONE, IMM3, REG, IMM_MAX };
    struct {
        // The offset is static + dynamic * scale. The first row folds to 8 + 3 * 4 = 20, and the
        // second keeps 0xFFFFFFFC, which is -4 when signed.
        uint32_t uStatic, eStaticSigned, eDyn, uScale, eDynSigned;
        // uFoldedOffset is compared only when eComputeOpcode is 0 and the dynamic part is not a
        // register. In the other rows its 0 is a filler.
        uint32_t uFoldedOffset, eComputeOpcode;
        // Expected where a nonzero static offset meets a signed or non-negative register. The same
        // sum with both parts unsigned prints nothing.
        bool bWarning;
    } asCases[] = {
        {8, QLU_SIGNEDNESS_UNSIGNED, IMM3, 4, QLU_SIGNEDNESS_UNSIGNED, 20, 0, false},
        {0xFFFFFFFC, QLU_SIGNEDNESS_SIGNED, NONE, 1, QLU_SIGNEDNESS_UNKNOWN, 0xFFFFFFFC, 0, false},
        {0xFFFFFFFF, QLU_SIGNEDNESS_UNSIGNED, NONE, 1, QLU_SIGNEDNESS_UNKNOWN, 0, IUADD32, false},
        {0, QLU_SIGNEDNESS_UNSIGNED, REG, 1, QLU_SIGNEDNESS_UNSIGNED, 0, 0, false},
        {0, QLU_SIGNEDNESS_UNSIGNED, REG, 4, QLU_SIGNEDNESS_SIGNED, 0, IUMUL32, false},
        {8, QLU_SIGNEDNESS_UNSIGNED, REG, 4, QLU_SIGNEDNESS_SIGNED, 0, IUMAD32, true},
        {8, QLU_SIGNEDNESS_SIGNED, REG, 4, QLU_SIGNEDNESS_SIGNED, 0, IIMAD32, true},
        {8, QLU_SIGNEDNESS_UNSIGNED, REG, 1, QLU_SIGNEDNESS_UNSIGNED, 0, IUADD32, false},
        {8, QLU_SIGNEDNESS_NON_NEGATIVE, REG, 1, QLU_SIGNEDNESS_NON_NEGATIVE, 0, IUADD32, true},
        /* a product of two large values does not wrap into a small offset */
        {0, QLU_SIGNEDNESS_UNSIGNED, IMM_MAX, 0xFFFFFFFF, QLU_SIGNEDNESS_UNSIGNED, 0, IUMUL32, false},
    };
    psState->uCompilerFlags |= UF_ENABLE_SOURCE_LINE_COSTS; /* warnings are printed */
    for (const auto &sCase : asCases) {
        // Each case needs an empty block, because the checks below count its instructions and
        // expect the load to be the only user of sDyn.
        for (INST *psInst : BlockInsts())
            Do([&] { RemoveAndFreeInst(psState, psInst); });
        // Without this, a warning from an earlier row would still be found.
        f.alloc.printed.clear();
        // Indexed by eDyn, so the order must match the enum above.
        const ARG *apsDyn[] = {nullptr, &sImm3, &sDyn, &sImmMax};
        const ARG *psDyn = apsDyn[sCase.eDyn];
        INST *psLd = nullptr;
        Do([&] {
            // Two registers of 4 bytes each are loaded, hence two destinations and a data size of
            // 8 below.
            psLd = EmitLoadStoreInst(psState, psBlock, nullptr, nullptr, true, false, 2, 4, asAddr,
                                     sCase.uStatic, sCase.eStaticSigned, psDyn, sCase.uScale,
                                     sCase.eDynSigned);
        });
        std::vector<INST *> apsInsts = BlockInsts();
        ASSERT_EQ(apsInsts.back(), psLd);
        EXPECT_EQ(psLd->eOpcode, (uint32_t)ILD);
        EXPECT_EQ(psLd->uDestCount, 2u);
        EXPECT_EQ(GetMemLoadStoreDataSize(psLd), 8u);
        EXPECT_EQ(psLd->asArg[1].uNumber, asAddr[1].uNumber);
        // A load takes the address pair in sources 0 and 1 and the offset in source 2.
        const ARG &sOffset = psLd->asArg[2];
        EXPECT_EQ(f.alloc.printed.find("Possible overflow") != std::string::npos, sCase.bWarning)
            << sCase.eComputeOpcode;
        if (sCase.eComputeOpcode != 0) {
            ASSERT_EQ(apsInsts.size(), 2u);
            INST *psCompute = apsInsts[0];
            EXPECT_EQ(psCompute->eOpcode, sCase.eComputeOpcode);
            EXPECT_TRUE(ChainIs(sOffset, {{psCompute, DEF_TYPE_INST, 0}, {psLd, USE_TYPE_SRC, 2}}));
        } else if (sCase.eDyn == REG) {
            // A register with scale 1 and no static part is used directly, without an instruction
            // to compute it.
            ASSERT_EQ(apsInsts.size(), 1u);
            EXPECT_TRUE(EqualArgs(&sOffset, &sDyn));
            EXPECT_TRUE(ChainIs(sDyn, {{psLd, USE_TYPE_SRC, 2}}));
        } else {
            ASSERT_EQ(apsInsts.size(), 1u);
            EXPECT_EQ(sOffset.uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
            EXPECT_EQ(sOffset.uNumber, sCase.uFoldedOffset);
        }
    }
}

TEST_F(EmitTest, StoresAndFlatAccesses)
{
    ARG asAddr[2] = {Temp(), Temp()};
    INST *psSt = nullptr;
    Do([&] {
        // Three registers of 4 bytes make a burst of 12. A store has its address in sources 2 and
        // 3 and its offset in source 4, two places later than in a load.
        psSt = EmitLoadStoreInst(psState, psBlock, nullptr, nullptr, false, false, 3, 4, asAddr, 16,
                                 QLU_SIGNEDNESS_UNSIGNED, nullptr, 1, QLU_SIGNEDNESS_UNKNOWN);
    });
    EXPECT_EQ(psSt->eOpcode, (uint32_t)IST);
    EXPECT_EQ(psSt->uDestCount, 0u);
    EXPECT_EQ(GetArgumentCount(psSt), 15u);
    EXPECT_EQ(GetMemBurstLengthXImmediate(psSt), 12u);
    EXPECT_EQ(psSt->asArg[4].uNumber, 16u);
    EXPECT_EQ(psSt->asArg[5].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    EXPECT_TRUE(ChainIs(asAddr[0], {{psSt, USE_TYPE_SRC, 2}}));
    EXPECT_FALSE(IsMemAccessRangeChecked(psSt));

    INST *psFlat = nullptr;
    Do([&] {
        // The fourth argument is the insertion point: passing psSt puts the flat load in front of
        // the store. A flat load still has an offset source, which must be zero.
        psFlat = EmitLoadStoreInst(psState, psBlock, nullptr, psSt, true, true, 1, 4, asAddr, 0,
                                   QLU_SIGNEDNESS_UNKNOWN, nullptr, 0, QLU_SIGNEDNESS_UNKNOWN);
    });
    EXPECT_EQ(psFlat->eOpcode, (uint32_t)ILDFLAT);
    EXPECT_EQ(GetNextInst(psFlat), psSt);
    EXPECT_TRUE(IsZeroImmediateSrc(psState, &psFlat->asArg[2]));
    ExpectInternalError(
        [&] {
            EmitLoadStoreInst(psState, psBlock, nullptr, nullptr, true, true, 1, 4, asAddr, 4,
                              QLU_SIGNEDNESS_UNSIGNED, nullptr, 0, QLU_SIGNEDNESS_UNKNOWN);
        },
        "uStaticOffsetInBytes == 0");
    // Signedness may stay unknown only while there is no static offset; 4 needs one.
    ExpectInternalError(
        [&] {
            EmitLoadStoreInst(psState, psBlock, nullptr, nullptr, true, false, 1, 4, asAddr, 4,
                              QLU_SIGNEDNESS_UNKNOWN, nullptr, 0, QLU_SIGNEDNESS_UNKNOWN);
        },
        "eStaticOffsetSigned != QLU_SIGNEDNESS_UNKNOWN");
    ExpectInternalError([&] { CreateMemoryInst(psState, nullptr, IFADD); }, "(eOpcode == IST)");
}

TEST_F(EmitTest, CommonForms)
{
    ARG sA = Temp(), sB = Temp(), sDest = Temp();
    INST *psMad = nullptr;
    // The missing middle source becomes an unused slot and does not shift the last one, which
    // stays in source 2.
    Do([&] { psMad = EmitInst3Src(psState, psBlock, nullptr, nullptr, IFMAD, &sDest, &sA, nullptr, &sB); });
    EXPECT_EQ(psMad->asArg[1].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    EXPECT_TRUE(ChainIs(sDest, {{psMad, DEF_TYPE_INST, 0}}));
    EXPECT_TRUE(ChainIs(sB, {{psMad, USE_TYPE_SRC, 2}}));
    // IFADD does not have three sources by default, so the three-source builder refuses it.
    ExpectInternalError([&] { EmitInst3Src(psState, psBlock, nullptr, nullptr, IFADD, &sDest, &sA, &sA, &sA); },
                        "g_psInstDesc[eOpcode].uDefaultArgumentCount == 3");

    INST *psAdd = nullptr;
    // Here a missing source or destination becomes a dummy register, unlike the unused source that
    // EmitInst3Src leaves.
    Do([&] { psAdd = EmitInst2Src(psState, psBlock, nullptr, nullptr, IFADD, nullptr, &sA, nullptr); });
    EXPECT_EQ(psAdd->asArg[1].uType, (uint32_t)QLU_REGTYPE_DUMMY);
    EXPECT_EQ(psAdd->asDest[0].uType, (uint32_t)QLU_REGTYPE_DUMMY);

    ARG sHigh = Temp();
    INST *psMulHigh = nullptr;
    // The multiply has two destinations. The high half is the second, so the first is marked
    // unused.
    Do([&] { psMulHigh = EmitMulHighInst(psState, psBlock, nullptr, nullptr, true, &sHigh, &sA, &sB); });
    EXPECT_EQ(psMulHigh->eOpcode, (uint32_t)IIMUL32);
    EXPECT_EQ(psMulHigh->asDest[0].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
    EXPECT_TRUE(ChainIs(sHigh, {{psMulHigh, DEF_TYPE_INST, 1}}));

    ARG sPred{};
    INST *psComp = nullptr;
    Do([&] {
        psComp = EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, &sPred, IICOMP32, TEST_TYPE_LT,
                                        &sA, &sB);
    });
    EXPECT_EQ(sPred.uType, (uint32_t)QLU_REGTYPE_PREDICATE);
    EXPECT_EQ(psComp->u.psIntCompare->eTestType, (uint32_t)TEST_TYPE_LT);
    EXPECT_TRUE(ChainIs(sPred, {{psComp, DEF_TYPE_INST, 0}}));

    INST *psMovc = nullptr;
    Do([&] {
        // Only three sources are passed for four slots. The builder fills slot 1 with special
        // constant 0, and the null source ends up in slot 3.
        psMovc = EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC_I32, &sDest, &sA, &sB, nullptr,
                              TEST_TYPE_EQ);
    });
    EXPECT_EQ(psMovc->asArg[1].uType, (uint32_t)QLU_REGTYPE_SPECIAL_CONSTANT);
    EXPECT_EQ(psMovc->asArg[1].uNumber, 0u);
    EXPECT_EQ(psMovc->asArg[3].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    EXPECT_EQ(psMovc->u.psIntCompare->eTestType, (uint32_t)TEST_TYPE_EQ);

    ARG asPair[2] = {Temp(), Temp()}, asSum[2] = {Temp(), Temp()};
    INST *psAdd64 = nullptr;
    Do([&] { psAdd64 = InsertADD6432Inst(psState, psBlock, psMad, asSum, &sA, asPair, false); });
    EXPECT_EQ(psAdd64->eOpcode, (uint32_t)IUADD6432);
    EXPECT_EQ(GetNextInst(psAdd64), psMad);
    EXPECT_TRUE(ChainIs(asPair[1], {{psAdd64, USE_TYPE_SRC, 1}}));
    // sA is already read by earlier instructions, so the test looks for one record instead of
    // comparing the whole chain. The 32-bit operand is source 2, after the pair.
    std::vector<Record> asUsesOfA = Chain(sA);
    EXPECT_NE(std::find(asUsesOfA.begin(), asUsesOfA.end(), Record{psAdd64, USE_TYPE_SRC, 2}), asUsesOfA.end());
    EXPECT_TRUE(ChainIs(asSum[1], {{psAdd64, DEF_TYPE_INST, 1}}));

    ARG sPhiDest = Temp();
    INST *psPhi = nullptr;
    // Even without an insertion point a phi goes to the front of the block.
    Do([&] { psPhi = InsertPhiInst(psState, psBlock, nullptr, &sPhiDest); });
    EXPECT_EQ(GetFirstInst(psBlock), psPhi);
    EXPECT_EQ(GetArgumentCount(psPhi), 0u);
}

TEST_F(EmitTest, PhiSourcesFollowThePredecessorOrder)
{
    CODEBLOCK *apsPreds[4] = {};
    Do([&] {
        // The predecessors are linked before the phi is inserted, which then has one source for
        // each of the four edges.
        for (CODEBLOCK *&psPred : apsPreds) {
            psPred = AllocateBlock(psState, &psFunc->sCfg);
            SetBlockUncond(psState, psPred, psBlock);
        }
    });
    ARG sDest = Temp(), sFirst = Temp(), sLast = Temp();
    INST *psPhi = nullptr;
    Do([&] {
        psPhi = InsertPhiInst(psState, psBlock, nullptr, &sDest);
        // The slot comes from the edge, not from the order of the calls: filling the first and
        // last predecessors leaves slots 1 and 2 uninitialized.
        SetPhiSourceForEdge(psState, psPhi, apsPreds[0], 0, &sFirst);
        SetPhiSourceForEdge(psState, psPhi, apsPreds[3], 0, &sLast);
    });
    ASSERT_EQ(GetArgumentCount(psPhi), 4u);
    EXPECT_TRUE(EqualArgs(&psPhi->asArg[0], &sFirst));
    EXPECT_EQ(psPhi->asArg[1].uType, (uint32_t)QLU_REGTYPE_UNINITIALIZED);
    EXPECT_EQ(psPhi->asArg[2].uType, (uint32_t)QLU_REGTYPE_UNINITIALIZED);
    EXPECT_TRUE(ChainIs(sLast, {{psPhi, USE_TYPE_SRC, 3}}));
    // An unconditional block has one successor, so edge 1 is out of range. psBlock has none, so
    // even edge 0 fails the same check below.
    ExpectInternalError([&] { SetPhiSourceForEdge(psState, psPhi, apsPreds[1], 1, &sFirst); },
                        "uEdgeNum < psEdgeSrc->uNumSuccs");
    ExpectInternalError([&] { SetPhiSourceForEdge(psState, psPhi, psBlock, 0, &sFirst); },
                        "uEdgeNum < psEdgeSrc->uNumSuccs");
}

TEST_F(EmitTest, ConstantsGoWhereTheSlotTakesThem)
{
    INST *psLd = nullptr;
    Do([&] {
        psLd = CreateMemoryInst(psState, nullptr, ILD);
        AppendInst(psState, psBlock, psLd);
        // This slot of a memory instruction takes the value as a plain immediate, unchanged.
        SetSrcImmediateValue(psState, psLd, 11, 0x12345678);
    });
    EXPECT_EQ(psLd->asArg[11].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psLd->asArg[11].uNumber, 0x12345678u);

    /* The ALU reads no immediates but the hardware constant holding 1.0. */
    INST *psAdd = Place(IFADD);
    // 0x3F800000 is the single-precision bit pattern of 1.0. The source becomes special constant
    // number 1, so uNumber no longer holds the value that was passed in.
    Do([&] { SetSrcImmediateValue(psState, psAdd, 1, 0x3F800000); });
    EXPECT_EQ(psAdd->asArg[1].uType, (uint32_t)QLU_REGTYPE_SPECIAL_CONSTANT);
    EXPECT_EQ(psAdd->asArg[1].uNumber, 1u);
}

} // namespace
