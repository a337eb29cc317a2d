/* Virtual registers: creation, flags, hardware-bank masks and register arrays. */
#include "inst_fixture.h"

namespace {

using VRegisterTest = InstTest;

// With the register tables freed, numbering must go on while the lookups find no records.
TEST_F(VRegisterTest, NumbersAreTakenEvenWithoutRecords)
{
    uint32_t uFirst = 0, uSecond = 0;
    Do([&] {
        // From here on the state has nowhere to keep records, so the calls below work on numbers
        // alone.
        FreeVRegisterTables(psState);
        uFirst = GetNextTempRegister(psState);
        uSecond = GetNextTempRegister(psState);
    });
    EXPECT_EQ(uFirst, 9u); /* temporaries below 9 are reserved by the compile */
    EXPECT_EQ(uSecond, uFirst + 1);
    EXPECT_EQ(GetVRegister(psState, QLU_REGTYPE_TEMP, uFirst), nullptr);
    // The argument still gets a number, but its psRegister is null. Asking whether its slot is
    // valid then answers false, whereas copying the flag insists on a record at both ends.
    ARG sArg = MakeNewTempArg(psState);
    EXPECT_EQ(sArg.psRegister, nullptr);
    EXPECT_FALSE(IsRegisterSlotValid(psState, sArg.uNumber));
    ExpectInternalError([&] { CopyRegisterSlotValid(psState, uFirst, uSecond); }, "psToRegister && psFromRegister");
    ExpectInternalError([&] { CreateVRegister(psState, QLU_REGTYPE_SHARED, nullptr); },
                        "eType == QLU_REGTYPE_PREDICATE");
}

TEST_F(VRegisterTest, NewRegisterRecordAndItsFlags)
{
    ARG sT = Temp(), sU = Temp();
    VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, sT.uNumber);
    ASSERT_EQ(psVReg, sT.psRegister);
    // Bits 0, 5 and 9 are clear in a fresh temporary's mask and the other bits up to 28 are set,
    // so a later restriction can't bring those three back.
    EXPECT_EQ(psVReg->sValidHwRegisterMask, 0x1FFFFDDEu);
    EXPECT_EQ(psVReg->uFixedHwRegNum, ANY_REG_NUMBER);
    EXPECT_EQ(psVReg->sUseDefChain.psRegister, psVReg);
    EXPECT_FALSE(IsRegisterSlotValid(psState, sT.uNumber));
    // The flag set through the argument has to reach the shared record, because the copy below
    // finds its source by number. The copy takes the target first: sU receives what sT has.
    SetArgRegisterSlotValid(&sT, true);
    EXPECT_TRUE(IsArgRegisterSlotValid(&sT));
    Do([&] { CopyRegisterSlotValid(psState, sU.uNumber, sT.uNumber); });
    EXPECT_TRUE(IsRegisterSlotValid(psState, sU.uNumber));

    EXPECT_FALSE(IsUniformRegister(&sT));
    ARG sUniform{};
    Do([&] { sUniform = MakeNewUniformTempArg(psState); });
    EXPECT_TRUE(IsUniformRegister(&sUniform));
    // A new uniform temporary starts with its slot valid too, unlike the plain one checked above.
    EXPECT_TRUE(IsArgRegisterSlotValid(&sUniform));
    Do([&] { CopyRegisterUniform(psState, sT.uNumber, sUniform.uNumber); });
    // Only register numbers were passed to the copy, yet sT reports the change, since it refers to
    // the same record.
    EXPECT_TRUE(IsUniformRegister(&sT));
    // The reset has to clear both flags, the slot-valid one set by hand and the uniform one that
    // was copied.
    Do([&] { ResetVRegisterState(psState, QLU_REGTYPE_TEMP, sT.uNumber); });
    EXPECT_FALSE(IsUniformRegister(&sT));
    EXPECT_FALSE(IsArgRegisterSlotValid(&sT));

    const struct {
        uint32_t uType;
        bool bUniform;
    } asModels[] = {{QLU_REGTYPE_SHARED, false}, {QLU_REGTYPE_UNUSEDSOURCE, true}, {QLU_REGTYPE_IMMEDIATE, true},
                    {QLU_REGTYPE_UNINITIALIZED, true}, {QLU_REGTYPE_PREDICATE, false}};
    for (const auto &c : asModels) {
        ARG sModel{}, sNew{};
        // The model has a type but no record, so its uniformity can come only from the type.
        sModel.uType = c.uType;
        Do([&] { MakeNewTempArgSameUniformity(psState, &sModel, &sNew); });
        EXPECT_EQ(IsUniformRegister(&sNew), c.bUniform) << c.uType;
        if (c.uType != QLU_REGTYPE_UNINITIALIZED && c.uType != QLU_REGTYPE_PREDICATE) {
            EXPECT_EQ(IsUniformRegister(&sModel), c.bUniform) << c.uType;
        }
    }
    // A shared register has no record to reset, which the call treats as an internal error.
    ExpectInternalError([&] { ResetVRegisterState(psState, QLU_REGTYPE_SHARED, 1); }, "psVRegister");

    ARG asPair[2];
    Do([&] { MakeNewTempArgPair(psState, asPair); });
    // The numbers of a pair must be consecutive.
    EXPECT_EQ(asPair[1].uNumber, asPair[0].uNumber + 1);
    ARG sP = Pred();
    EXPECT_EQ(sP.uType, (uint32_t)QLU_REGTYPE_PREDICATE);
    // While this flag is set, looking up a predicate gives null even though its record was made;
    // clearing it afterwards restores the state.
    psState->uFlags2 |= QLU_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
    EXPECT_EQ(GetVRegister(psState, QLU_REGTYPE_PREDICATE, sP.uNumber), nullptr);
    psState->uFlags2 &= ~QLU_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
}

TEST_F(VRegisterTest, RestrictingTheBankMaskNeverEmptiesIt)
{
    ARG sT = Temp();
    VREGISTER *psVReg = nullptr;
    // The new mask is the intersection with the old one. Bit 0 was already clear in a fresh
    // temporary, so only the shared bit is left.
    Do([&] { psVReg = RestrictValidHwRegMask(psState, &sT, (1u << QLU_REGTYPE_SHARED) | 1u); });
    EXPECT_EQ(psVReg->sValidHwRegisterMask, 1u << QLU_REGTYPE_SHARED);
    // Only the shared bit remains, so intersecting with the hardware temporaries would leave no
    // bank at all, which is an internal error.
    ExpectInternalError([&] { RestrictValidHwRegMask(psState, &sT, 1u << QLU_REGTYPE_HWTEMP); },
                        "!IsEmptyValidHwRegMask(psVReg->sValidHwRegisterMask)");
    ARG sP = Pred();
    ExpectInternalError([&] { RestrictValidHwRegMask(psState, &sP, 1); }, "psReg->uType == QLU_REGTYPE_TEMP");
}

TEST_F(VRegisterTest, RegisterTypeMasksOfArrays)
{
    uint32_t uShared = 0, uTemps = 0;
    Do([&] {
        uShared = AddVecArrayReg(psState, 9, -1, QLU_REGTYPE_SHARED, 16);
        // An element's number is the base plus its offset: 10 + 3 = 13 for the element below.
        psState->apsVecArrayReg[uShared]->uBaseReg = 10;
        uTemps = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, 0, 4);
    });
    ARG sElem{};
    sElem.uType = QLU_REGTYPE_REGARRAY;
    sElem.uNumber = uShared;
    sElem.uArrayOffset = 3;
    uint32_t uNumber = 0;
    EXPECT_EQ(GetArgRegisterTypeMask(psState, &sElem, &uNumber), 1u << QLU_REGTYPE_SHARED);
    EXPECT_EQ(uNumber, 13u);

    // A whole array reports its own index as the number, with no element offset added.
    ARG sWhole{};
    sWhole.uType = QLU_REGTYPE_WHOLEARRAY;
    sWhole.uNumber = uTemps;
    EXPECT_EQ(GetArgRegisterTypeMask(psState, &sWhole, &uNumber), 1u << QLU_REGTYPE_WHOLEARRAY);
    EXPECT_EQ(uNumber, uTemps);

    /* An element of an array of temporaries has the array's own mask and binding. */
    VREGISTER *psArrayReg = GetVecArrayRegUseDef(psState, uTemps);
    psArrayReg->sValidHwRegisterMask = 1u << QLU_REGTYPE_HWTEMP;
    // A fixed register on the array places its elements too: element 2 lies at 20 + 2 = 22.
    psArrayReg->uFixedHwRegNum = 20;
    sElem.uNumber = uTemps;
    sElem.uArrayOffset = 2;
    EXPECT_EQ(GetArgRegisterTypeMask(psState, &sElem, &uNumber), 1u << QLU_REGTYPE_HWTEMP);
    EXPECT_EQ(uNumber, 22u);
    EXPECT_EQ(GetVRegister(psState, QLU_REGTYPE_WHOLEARRAY, uTemps), psArrayReg);
    EXPECT_EQ(psArrayReg->eType, (uint32_t)QLU_REGTYPE_REGARRAY);

    ARG sShared{};
    sShared.uType = QLU_REGTYPE_SHARED;
    sShared.uNumber = 5;
    EXPECT_EQ(GetArgRegisterTypeMask(psState, &sShared, &uNumber), 1u << QLU_REGTYPE_SHARED);
    EXPECT_EQ(uNumber, 5u);
    EXPECT_FALSE(IsUniformRegister(&sShared));

    // Index 7 lies beyond the arrays added above, so both lookups must stop at their range check.
    sElem.uNumber = 7;
    ExpectInternalError([&] { GetArgRegisterTypeMask(psState, &sElem, nullptr); },
                        "psArg->uNumber < psState->uNumVecArrayRegs");
    ExpectInternalError([&] { GetVecArrayRegUseDef(psState, 7); }, "uNumber < psState->uNumVecArrayRegs");

    /* Freeing an array drops whatever still refers to it from its chain. */
    INST *psInst = NewInst(IMOV);
    Do([&] {
        // This puts source 0 on the array's chain. Freeing the array must clear the link, or the
        // instruction would keep a pointer into a freed record.
        SetSrcRegArrayElement(psState, psInst, 0, uTemps, 1);
        FreeVecArrayReg(psState, uTemps);
    });
    EXPECT_EQ(psInst->asArgUseDef[0].psUseDefChain, nullptr);
    FreeAll();
}

} // namespace
