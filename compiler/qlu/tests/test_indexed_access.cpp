/* Indexed accesses rewritten to reach their registers through the index, and the bank repair of
 * one instruction's operands. */
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir_fixture.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"

namespace {

class IndexedAccessTest : public IrTest {
protected:
    /* An indexed load of psArray into a new temporary (or a store of a new temporary into it) with
     * an index of uUnitBytes-byte units. */
    INST *PlaceIndexed(uint32_t eOpcode, const ARG &sArray, const ARG *psIndex,
                       uint32_t uUnitBytes = 16)
    {
        INST *psInst = nullptr;
        Do([&] {
            ARG sTemp = MakeNewTempArg(psState);
            bool bLoad = eOpcode == IIDXLOAD;
            psInst = InsertIDXRWInst(psState, psBlock, nullptr, nullptr, eOpcode,
                                     bLoad ? &sTemp : &sArray, bLoad ? &sArray : &sTemp, psIndex);
            if (psIndex == nullptr)
                SetSrcUnused(psState, psInst, 1);
            psInst->u.psIdxRW->uCopySizeInBytes = 4;
            psInst->u.psIdxRW->uIndexAlignment = uUnitBytes / 4;
        });
        return psInst;
    }

    /* A hardware move writing shared registers uFirst and uFirst + 1, unindexed, with 16-byte
     * index units. */
    INST *PlaceMovHwToShared(uint32_t uFirst, uint32_t eIndexType)
    {
        INST *psMovHw = Place(IMOVHW);
        Do([&] {
            SetDestCount(psState, psMovHw, 2);
            SetDest(psState, psMovHw, 0, QLU_REGTYPE_SHARED, uFirst);
            SetDest(psState, psMovHw, 1, QLU_REGTYPE_SHARED, uFirst + 1);
            SetSrcUnused(psState, psMovHw, 1);
            psMovHw->u.psMovHw->eIndexType = eIndexType;
            psMovHw->u.psMovHw->uIndexAlignment = 1;
            psMovHw->u.psMovHw->uIndexedCopySizeInBytes = 16;
        });
        return psMovHw;
    }

    /* The value an index source holds: its immediate, or the immediate its load reads when the
     * slot could not take the immediate. */
    uint32_t IndexValue(const ARG &sIndex)
    {
        if (sIndex.uType == QLU_REGTYPE_IMMEDIATE)
            return sIndex.uNumber;
        INST *psLoad = nullptr;
        Do([&] { psLoad = GetArgDefInst(psState, &sIndex, nullptr); });
        EXPECT_NE(psLoad, nullptr) << sIndex.uType << " " << sIndex.uNumber;
        return psLoad == nullptr ? QLU_UNDEF : psLoad->asArg[0].uNumber;
    }

    uint32_t InstCount()
    {
        uint32_t uCount = 0;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            uCount++;
        return uCount;
    }
};

TEST_F(IndexedAccessTest, OffsetJoinsTheIndexInIndexUnits)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; /* definitions are recorded on the chains */
    /* Shared register 600 lies beyond what the load reaches by number: register 0 of the bank,
     * indexed 2400 bytes on, is 75 units of 32 bytes. */
    struct {
        uint32_t eIndexType; /* QLU_REGTYPE_UNUSEDSOURCE, _IMMEDIATE or _TEMP */
        uint32_t uIndexValue;
        uint32_t uExpectedImmediate;
    } asCases[] = {
        {QLU_REGTYPE_UNUSEDSOURCE, 0, 75},
        {QLU_REGTYPE_IMMEDIATE, 2, 77},
        {QLU_REGTYPE_TEMP, 30, 0},
    };
    for (const auto &sCase : asCases) {
        ARG sIndex = Reg(sCase.eIndexType, sCase.uIndexValue);
        INST *psLoad =
            PlaceIndexed(IIDXLOAD, Reg(QLU_REGTYPE_SHARED, 600),
                         sCase.eIndexType == QLU_REGTYPE_UNUSEDSOURCE ? nullptr : &sIndex, 32);
        Do([&] { LegaliseIndexedAccess(psState, psLoad); });
        EXPECT_EQ(psLoad->asArg[0].uType, (uint32_t)QLU_REGTYPE_SHARED);
        EXPECT_EQ(psLoad->asArg[0].uNumber, 0U);
        const ARG &sNewIndex = psLoad->asArg[1];
        if (sCase.eIndexType != QLU_REGTYPE_TEMP) {
            EXPECT_EQ(IndexValue(sNewIndex), sCase.uExpectedImmediate) << sCase.eIndexType;
            continue;
        }
        /* A register index gets the offset added by an instruction in front. */
        INST *psAdd = GetPrevInst(psLoad);
        ASSERT_NE(psAdd, nullptr);
        EXPECT_EQ(psAdd->eOpcode, (uint32_t)IUADD16);
        EXPECT_TRUE(EqualArgs(&psAdd->asArg[0], &sIndex));
        EXPECT_EQ(IndexValue(psAdd->asArg[1]), 75U);
        EXPECT_TRUE(EqualArgs(&sNewIndex, &psAdd->asDest[0]));
    }

    /* A store into shared register 12 (which the main program cannot write by number) with index
     * unit 16 bytes adds 3 to the index. */
    INST *psStore = PlaceIndexed(IIDXSTORE, Reg(QLU_REGTYPE_SHARED, 12), nullptr);
    Do([&] { LegaliseIndexedAccess(psState, psStore); });
    EXPECT_EQ(psStore->asDest[0].uType, (uint32_t)QLU_REGTYPE_SHARED);
    EXPECT_EQ(psStore->asDest[0].uNumber, 0U);
    EXPECT_EQ(IndexValue(psStore->asArg[1]), 3U);
}

TEST_F(IndexedAccessTest, PartUnitOffsetsGoThroughATemporary)
{
    /* 601 x 4 bytes is no whole number of 16-byte units: the value is moved into a temporary. */
    INST *psLoad = PlaceIndexed(IIDXLOAD, Reg(QLU_REGTYPE_SHARED, 601), nullptr);
    Do([&] { LegaliseIndexedAccess(psState, psLoad); });
    INST *psMove = GetPrevInst(psLoad);
    ASSERT_NE(psMove, nullptr);
    EXPECT_EQ(psMove->asArg[0].uNumber, 601U);
    EXPECT_EQ(psLoad->asArg[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_TRUE(EqualArgs(&psLoad->asArg[0], &psMove->asDest[0]));
    EXPECT_EQ(psLoad->asArg[1].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);

    /* A store writes a temporary and copies it out after itself. */
    INST *psStore = PlaceIndexed(IIDXSTORE, Reg(QLU_REGTYPE_SHARED, 13), nullptr);
    Do([&] { LegaliseIndexedAccess(psState, psStore); });
    INST *psCopy = GetNextInst(psStore);
    ASSERT_NE(psCopy, nullptr);
    EXPECT_EQ(psStore->asDest[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_TRUE(EqualArgs(&psCopy->asArg[0], &psStore->asDest[0]));

    /* Through a temporary only a single, unindexed register can go. */
    ARG sIndex = Reg(QLU_REGTYPE_TEMP, 31);
    INST *psIndexed = PlaceIndexed(IIDXLOAD, Reg(QLU_REGTYPE_SHARED, 601), &sIndex);
    ExpectInternalError([&] { LegaliseIndexedAccess(psState, psIndexed); },
                        "psInst->asArg[uIndexArg].uType == QLU_REGTYPE_UNUSEDSOURCE");
    INST *psMovHw = PlaceMovHwToShared(13, MOVHW_INDEX_DST);
    ExpectInternalError([&] { LegaliseIndexedAccess(psState, psMovHw); }, "uArrayArgCount == 1");
}

TEST_F(IndexedAccessTest, RunsMoveTogetherAndLegalAccessesStay)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; /* definitions are recorded on the chains */
    INST *psMovHw = PlaceMovHwToShared(12, MOVHW_INDEX_NONE);
    Do([&] { LegaliseIndexedAccess(psState, psMovHw); });
    EXPECT_EQ(psMovHw->asDest[0].uNumber, 0U);
    EXPECT_EQ(psMovHw->asDest[1].uNumber, 1U);
    EXPECT_EQ(IndexValue(psMovHw->asArg[1]), 3U);
    EXPECT_EQ(psMovHw->u.psMovHw->eIndexType, MOVHW_INDEX_DST);

    /* The local-memory atomic's word is destination 0 and source 0 alike. */
    INST *psAtom = Place(ILMATOM);
    Do([&] {
        SetDest(psState, psAtom, 0, QLU_REGTYPE_HWTEMP, 8);
        SetSrc(psState, psAtom, 0, QLU_REGTYPE_HWTEMP, 8);
        SetSrcUnused(psState, psAtom, 1);
        LegaliseIndexedAccess(psState, psAtom);
    });
    EXPECT_EQ(psAtom->asDest[0].uNumber, 0U);
    EXPECT_TRUE(EqualArgs(&psAtom->asDest[0], &psAtom->asArg[0]));
    EXPECT_EQ(IndexValue(psAtom->asArg[1]), 8U); /* 32 bytes in 4-byte units */
    Do([&] {
        SetDest(psState, psAtom, 0, QLU_REGTYPE_HWTEMP, 9);
        SetSrc(psState, psAtom, 0, QLU_REGTYPE_HWTEMP, 10);
    });
    ExpectInternalError(
        [&] { LegaliseIndexedAccess(psState, psAtom); },
        "EqualArgs(&psInst->asDest[LMATOM_DESTLM_DESTIDX], &psInst->asArg[LMATOM_SRCLM_SRCIDX])");

    /* A store whose data registers are legal, and an opcode without an indexed run, stay. */
    INST *psStoreMem = Place(IST);
    INST *psAdd = Place(IFADD);
    ARG sData = Temp();
    Do([&] {
        SetSrcFromArg(psState, psStoreMem, MEMSTORE_SOURCE_INDEX, &sData);
        SetDest(psState, psAdd, 0, QLU_REGTYPE_SHARED, 600);
    });
    uint32_t uBefore = InstCount();
    Do([&] {
        LegaliseIndexedAccess(psState, psStoreMem);
        LegaliseIndexedAccess(psState, psAdd);
    });
    EXPECT_EQ(InstCount(), uBefore);
    EXPECT_TRUE(EqualArgs(&psStoreMem->asArg[MEMSTORE_SOURCE_INDEX], &sData));
    EXPECT_EQ(psAdd->asDest[0].uNumber, 600U);
}

TEST_F(IndexedAccessTest, FixInstBanksMovesDestinationsItsSlotCannotWrite)
{
    INST *psAdd = Place(IFADD);
    INST *psLegal = Place(IFADD);
    ARG sShared = Reg(QLU_REGTYPE_SHARED, 5), sTemp = Temp();
    Do([&] {
        SetDestFromArg(psState, psAdd, 0, &sShared);
        SetDestFromArg(psState, psLegal, 0, &sTemp);
        FixInstBanks(psState, psAdd);
        FixInstBanks(psState, psLegal);
    });
    EXPECT_EQ(psAdd->asDest[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
    INST *psCopy = GetNextInst(psAdd);
    ASSERT_NE(psCopy, psLegal);
    EXPECT_TRUE(EqualArgs(&psCopy->asArg[0], &psAdd->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psCopy->asDest[0], &sShared) || psCopy->eOpcode == IIDXSTORE);
    EXPECT_TRUE(EqualArgs(&psLegal->asDest[0], &sTemp));
    EXPECT_EQ(GetNextInst(psCopy), psLegal);
}

/* An unindexed burst move into temporaries bound to the pixel outputs has no register number to
 * index from: it writes new temporaries, still consecutive, which pixel-output writes copy out. */
TEST_F(IndexedAccessTest, FixInstBanksMovesABurstIntoBoundTemporariesThroughNewOnes)
{
    const uint32_t uFirst = 200;
    INST *psMovHw = Place(IMOVHW);
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
        FIXED_REG *psOut = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                           QLU_REGTYPE_PIXEL_OUTPUT, 0, 2, uFirst, QLU_UNDEF, 0);
        AddFixedRegGroups(psState, psOut);
        SetDestCount(psState, psMovHw, 2);
        SetArgumentCount(psState, psMovHw, 5);
        for (uint32_t u = 0; u < 2; u++) {
            SetDest(psState, psMovHw, u, QLU_REGTYPE_TEMP, uFirst + u);
            SetSrc(psState, psMovHw, 3 + u, QLU_REGTYPE_HWTEMP, 4 + u);
        }
        SetSrcImmediateValueKeepOpcode(psState, psMovHw, 0, 0);
        SetSrcUnused(psState, psMovHw, 1);
        SetSrcUnused(psState, psMovHw, 2);
        psMovHw->u.psMovHw->eIndexType = MOVHW_INDEX_NONE;
        FixInstBanks(psState, psMovHw);
    });
    EXPECT_EQ(psMovHw->u.psMovHw->eIndexType, MOVHW_INDEX_NONE);
    REGISTER_GROUP *psNode = nullptr;
    Do([&] { psNode = FindRegisterGroup(psState, psMovHw->asDest[0].uNumber); });
    ASSERT_NE(psNode, nullptr);
    ASSERT_NE(psNode->psNext, nullptr);
    EXPECT_EQ(psNode->psNext->uRegister, psMovHw->asDest[1].uNumber);
    for (uint32_t u = 0; u < 2; u++) {
        EXPECT_NE(psMovHw->asDest[u].uNumber, uFirst + u);
        INST *psWrite = nullptr;
        for (INST *psInst = GetNextInst(psMovHw); psInst != nullptr; psInst = GetNextInst(psInst))
            if (psInst->asDest[0].uType == QLU_REGTYPE_TEMP &&
                psInst->asDest[0].uNumber == uFirst + u)
                psWrite = psInst;
        ASSERT_NE(psWrite, nullptr) << u;
        EXPECT_EQ(psWrite->eOpcode, (uint32_t)IPOUTWRITE);
        EXPECT_TRUE(EqualArgs(&psWrite->asArg[0], &psMovHw->asDest[u]));
    }
    Do([&] {
        psState->uFlags2 &= ~QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
}

TEST_F(IndexedAccessTest, FixInstBanksMovesAddressSourcesItsSlotCannotRead)
{
    /* The load's 64-bit base address lies in coefficient registers, its offset in a shared
     * register: both halves travel together into a new pair, the offset into a temporary. */
    INST *psLoad = nullptr;
    ARG sDest = Temp();
    Do([&] {
        psLoad = CreateMemoryInst(psState, nullptr, ILD);
        AppendInst(psState, psBlock, psLoad);
        SetMemBurstLength(psState, psLoad, 4);
        SetDestFromArg(psState, psLoad, 0, &sDest);
        SetSrc(psState, psLoad, MEMLOAD_BASE_ADDR_SOURCE, QLU_REGTYPE_COEFFICIENT, 2);
        SetSrc(psState, psLoad, MEMLOAD_BASE_ADDR_SOURCE + 1, QLU_REGTYPE_COEFFICIENT, 3);
        SetSrc(psState, psLoad, MEMLOAD_OFFSET_SOURCE, QLU_REGTYPE_SHARED, 7);
        FixInstBanks(psState, psLoad);
    });
    struct {
        uint32_t uArg, eOldType, uOldNumber;
    } asMoved[] = {
        {MEMLOAD_BASE_ADDR_SOURCE, QLU_REGTYPE_COEFFICIENT, 2},
        {MEMLOAD_BASE_ADDR_SOURCE + 1, QLU_REGTYPE_COEFFICIENT, 3},
        {MEMLOAD_OFFSET_SOURCE, QLU_REGTYPE_SHARED, 7},
    };
    for (const auto &sCase : asMoved) {
        const ARG &sArg = psLoad->asArg[sCase.uArg];
        ASSERT_EQ(sArg.uType, (uint32_t)QLU_REGTYPE_TEMP) << sCase.uArg;
        INST *psMove = nullptr;
        for (INST *psInst = GetFirstInst(psBlock); psInst != psLoad; psInst = GetNextInst(psInst))
            if (EqualArgs(&psInst->asDest[0], &sArg))
                psMove = psInst;
        ASSERT_NE(psMove, nullptr) << sCase.uArg;
        EXPECT_EQ(psMove->asArg[0].uType, sCase.eOldType);
        EXPECT_EQ(psMove->asArg[0].uNumber, sCase.uOldNumber);
    }
    EXPECT_EQ(psLoad->asArg[MEMLOAD_BASE_ADDR_SOURCE + 1].uNumber,
              psLoad->asArg[MEMLOAD_BASE_ADDR_SOURCE].uNumber + 1);
    EXPECT_TRUE(EqualArgs(&psLoad->asDest[0], &sDest));
    EXPECT_EQ(GetNextInst(psLoad), nullptr);
}

} // namespace
