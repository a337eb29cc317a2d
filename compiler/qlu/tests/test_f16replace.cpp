/*
 * Building F16 replacement sets: adds, pairings, linked halves and the
 * immediates read as halves.
 */
#include "inst_props.h"
#include "lowp_fixture.h"
#include "opt/f16replace.h"
#include "usedef.h"

namespace {

// Fixture that gives each test an empty replacement set and thin wrappers around the calls that
// fill it. A register is first added, which creates its record; pairing puts two registers into
// the halves of one replacement, and linking makes registers agree on the same half. The wrappers
// return the call's verdict, where false means that the request conflicts with what the set
// already holds or cannot take part.
class F16ReplaceSetTest : public LowpBlockTest {
protected:
    void SetUp() override
    {
        LowpBlockTest::SetUp();
        Do([&] { F16Replace_InitSet(psState, &sSet, nullptr, nullptr); });
    }
    // The set is released before the base class tears down, since the release still works with
    // psState.
    void TearDown() override
    {
        Do([&] { F16Replace_DeinitSet(psState, &sSet); });
        LowpBlockTest::TearDown();
    }
    // With the default element the register joins the set without a fixed half; passing low or
    // high pins it.
    bool AddF32(const ARG &sArg, int32_t uReplaceElement = VF16_ANY_ELEMENT)
    {
        bool bResult = false;
        Do([&] {
            bResult = F16Replace_AddArg(psState, &sSet, &sArg, FLOAT_FMT_F32, F32_ELEMENT_SELECT,
                                        uReplaceElement);
        });
        return bResult;
    }
    // Either pointer may be left null to place one register alone. bSingle asks in addition that
    // the register has no partner.
    bool Pair(const ARG *psLow, const ARG *psHigh, bool bSingle = false)
    {
        bool bResult = false;
        Do([&] {
            bResult = F16Replace_AddRegisterPair(psState, &sSet, psLow, psHigh, FLOAT_FMT_F32,
                                                 F32_ELEMENT_SELECT, FLOAT_FMT_F32,
                                                 F32_ELEMENT_SELECT, bSingle);
        });
        return bResult;
    }
    bool Link(const ARG &sA, const ARG &sB)
    {
        bool bResult = false;
        Do([&] { bResult = VF16_LinkedSet_Link(psState, &sSet, &sA, &sB); });
        return bResult;
    }
    // Looks the record up afresh on each call. Tests use the result without a null check, so the
    // register must have been added first.
    F16_REPLACE_REG *Rec(const ARG &sArg) { return F16Replace_LookupArg(&sSet, &sArg); }
    F16_REPLACE_SET sSet{};
};

TEST_F(F16ReplaceSetTest, AddingArguments)
{
    ARG sTemp = Temp();
    EXPECT_TRUE(AddF32(Imm(F(1.0f))));
    EXPECT_TRUE(AddF32(Reg(QLU_REGTYPE_SPECIAL_CONSTANT, 0)));
    EXPECT_FALSE(AddF32(Reg(QLU_REGTYPE_SHARED, 3)));
    EXPECT_EQ(sSet.sWorkList.psHead, nullptr) << "constants add no records";

    EXPECT_TRUE(AddF32(sTemp));
    F16_REPLACE_REG *psReg = Rec(sTemp);
    ASSERT_NE(psReg, nullptr);
    EXPECT_TRUE(psReg->bInWorkList);
    ASSERT_NE(psReg->psReplace, nullptr);
    EXPECT_EQ(psReg->psReplace->uUsedCount, 1u);
    EXPECT_EQ(psReg->uReplaceElement, VF16_ANY_ELEMENT);
    // No new register has been chosen yet: sReplaceArg holds the dummy type until a later step
    // fills it in.
    EXPECT_EQ(psReg->sReplaceArg.uType, (uint32_t)QLU_REGTYPE_DUMMY);

    /* Again as the same value: the same record; as an F16 half: refused. */
    EXPECT_TRUE(AddF32(sTemp, F16_ELEMENT_HIGH));
    // Adding the register again with a definite half narrows the open choice in the existing
    // record. From then on the half is fixed, and a request for the other one fails.
    EXPECT_EQ(psReg->uReplaceElement, (int32_t)F16_ELEMENT_HIGH);
    EXPECT_FALSE(AddF32(sTemp, F16_ELEMENT_LOW)) << "already fixed to the other half";
    // Starts as true, so the false expected below can only have been written by the call. The
    // register is in the set as an F32 value and cannot also be taken as an F16 half.
    bool bAsHalf = true;
    Do([&] {
        bAsHalf = F16Replace_AddArg(psState, &sSet, &sTemp, FLOAT_FMT_F16, F16_ELEMENT_LOW,
                                    VF16_ANY_ELEMENT);
    });
    EXPECT_FALSE(bAsHalf);
}

TEST_F(F16ReplaceSetTest, PairingRegisters)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp();
    /* Two singles merge into one replacement. */
    EXPECT_TRUE(AddF32(sA));
    EXPECT_TRUE(AddF32(sB));
    // Makes sure that the two start in separate replacements; without this the equality after
    // pairing would prove nothing about merging.
    ASSERT_NE(Rec(sA)->psReplace, Rec(sB)->psReplace);
    EXPECT_TRUE(Pair(&sA, &sB));
    EXPECT_EQ(Rec(sA)->psReplace, Rec(sB)->psReplace);
    EXPECT_EQ(Rec(sA)->psReplace->uUsedCount, 2u);
    EXPECT_EQ(Rec(sA)->uReplaceElement, (int32_t)F16_ELEMENT_LOW);
    EXPECT_EQ(Rec(sB)->uReplaceElement, (int32_t)F16_ELEMENT_HIGH);
    // Walks the whole list to show that the replacement left empty by the merge was taken out, not
    // just abandoned by its registers.
    uint32_t uReplacements = 0;
    for (F16_REPLACEMENT *ps = sSet.sReplacements.psHead; ps != nullptr; ps = ps->sListEntry.psNext)
        uReplacements++;
    EXPECT_EQ(uReplacements, 1u);

    /* The same pair again holds; a third register cannot join it. */
    EXPECT_TRUE(Pair(&sA, &sB));
    // The high half sB already has sA as its partner, and a replacement has room for two registers
    // only.
    EXPECT_FALSE(Pair(&sC, &sB));

    /* One register alone: bSingle accepts it only while it is alone. */
    EXPECT_TRUE(Pair(&sD, nullptr, true));
    EXPECT_TRUE(Pair(&sD, nullptr, true));
    // sA shares its replacement with sB, so it no longer counts as alone. Without bSingle the same
    // request holds, as sA is already in the low half.
    EXPECT_FALSE(Pair(&sA, nullptr, true));
    EXPECT_TRUE(Pair(&sA, nullptr, false));

    /* A non-temporary cannot be paired. */
    ARG sShared = Reg(QLU_REGTYPE_SHARED, 1);
    EXPECT_FALSE(Pair(&sShared, nullptr));

    /* Pairs of a list: (e, f) and g alone. */
    ARG asArgs[] = {Temp(), Temp(), Temp()};
    bool bPairs = false;
    // An odd count leaves the last register without a partner. It still gets a replacement, with a
    // used count of 1.
    Do([&] { bPairs = F16Replace_AddRegisterPairs(psState, &sSet, asArgs, 3, false); });
    EXPECT_TRUE(bPairs);
    EXPECT_EQ(Rec(asArgs[0])->psReplace, Rec(asArgs[1])->psReplace);
    EXPECT_EQ(Rec(asArgs[2])->psReplace->uUsedCount, 1u);
}

TEST_F(F16ReplaceSetTest, LinkingHalves)
{
    ARG sLow = Temp(), sHigh = Temp(), sA = Temp(), sB = Temp(), sC = Temp();
    EXPECT_TRUE(AddF32(sLow, F16_ELEMENT_LOW));
    EXPECT_TRUE(AddF32(sHigh, F16_ELEMENT_HIGH));
    // Linked registers must end up in the same half, so two that are already fixed to different
    // halves cannot be linked. An immediate or an uninitialised register has no half of its own
    // and puts no limit on the other side.
    EXPECT_FALSE(Link(sLow, sHigh));
    EXPECT_TRUE(Link(sLow, Imm(0)));
    EXPECT_TRUE(Link(sLow, Reg(QLU_REGTYPE_UNINITIALIZED, 0)));

    for (const ARG &s : {sA, sB, sC})
        EXPECT_TRUE(AddF32(s));
    EXPECT_TRUE(Link(sA, sB));
    // sC joins through sB, not through sA. All members point to one shared linked set, which is
    // why sA and sC compare equal next.
    EXPECT_TRUE(Link(sC, sB));
    ASSERT_NE(Rec(sA)->psLinkedElement, nullptr);
    EXPECT_EQ(Rec(sA)->psLinkedElement, Rec(sC)->psLinkedElement);
    /* Fixing one fixes the whole linked set, which goes away. */
    EXPECT_TRUE(AddF32(sB, F16_ELEMENT_HIGH));
    for (const ARG &s : {sA, sB, sC}) {
        EXPECT_EQ(Rec(s)->uReplaceElement, (int32_t)F16_ELEMENT_HIGH);
        EXPECT_EQ(Rec(s)->psLinkedElement, nullptr);
    }
    EXPECT_EQ(sSet.sLinkedSets.psHead, nullptr);
    /* Linking to a fixed register fixes the other. */
    ARG sD = Temp();
    EXPECT_TRUE(AddF32(sD));
    // sLow already has its half, so no linked set is needed: sD simply takes over the low half.
    EXPECT_TRUE(Link(sD, sLow));
    EXPECT_EQ(Rec(sD)->uReplaceElement, (int32_t)F16_ELEMENT_LOW);
}

TEST_F(F16ReplaceSetTest, LinkingTwoSetsMergesThem)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp();
    for (const ARG &s : {sA, sB, sC, sD})
        EXPECT_TRUE(AddF32(s));
    EXPECT_TRUE(Link(sA, sB));
    EXPECT_TRUE(Link(sC, sD));
    EXPECT_NE(Rec(sA)->psLinkedElement, Rec(sC)->psLinkedElement);
    // Links one member of each set, neither of which is the first that was added. The merge must
    // reach the members not named in the call, so sA and sD are the ones compared.
    EXPECT_TRUE(Link(sB, sD));
    EXPECT_EQ(Rec(sA)->psLinkedElement, Rec(sD)->psLinkedElement);
    // The registers are still linked, so the list is not empty, and an equal head and tail means
    // that exactly one set remains.
    EXPECT_EQ(sSet.sLinkedSets.psHead, sSet.sLinkedSets.psTail);
}

TEST_F(F16ReplaceSetTest, ImmediatesReadAsHalves)
{
    // The cases cover the edges of the F16 range. 65504 is the largest finite half and 65519 still
    // rounds down to it; finite values beyond are held at 0x7BFF or 0xFBFF instead of becoming
    // infinite, while a true infinity stays one. At the small end 2^-24 is the smallest denormal
    // and 2^-26 rounds to zero.
    const struct {
        uint32_t uFloat, uHalf;
    } asCases[] = {
        {F(1.0f), 0x3C00},    {F(65504.0f), 0x7BFF}, {F(65519.0f), 0x7BFF},
        {F(1.0e6f), 0x7BFF},  {F(-1.0e6f), 0xFBFF},  {0x33800000, 0x0001}, /* 2^-24 */
        {0x32800000, 0x0000},                                              /* 2^-26 */
        {0xFF800000, 0xFC00},
    };
    for (const auto &c : asCases) {
        uint32_t uHalf = 0;
        bool bImm = false;
        ARG sImm = Imm(c.uFloat);
        Do([&] {
            bImm = F16Replace_GetImmediateF16(psState, &sImm, FLOAT_FMT_F32, F32_ELEMENT_SELECT,
                                              &uHalf);
        });
        EXPECT_TRUE(bImm);
        EXPECT_EQ(uHalf, c.uHalf) << std::hex << c.uFloat;
    }
    ARG sPair = Imm(0x3C004000u), sTemp = Temp();
    uint32_t auHalf[2] = {};
    bool bTemp = true;
    // For an F16 immediate the element picks the half: element 0 of 0x3C004000 is 0x4000, or 2.0,
    // and element 1 is 0x3C00, or 1.0.
    Do([&] {
        for (uint32_t uElement = 0; uElement < 2; uElement++)
            F16Replace_GetImmediateF16(psState, &sPair, FLOAT_FMT_F16, uElement, &auHalf[uElement]);
        uint32_t uIgnored;
        bTemp = F16Replace_GetImmediateF16(psState, &sTemp, FLOAT_FMT_F32, 0, &uIgnored);
    });
    EXPECT_EQ(auHalf[0], 0x4000u);
    EXPECT_EQ(auHalf[1], 0x3C00u);
    EXPECT_FALSE(bTemp);
}

TEST_F(F16ReplaceSetTest, SourceReplacements)
{
    ARG sTwo = Imm(F(2.0f)), sOut{}, sTemp = Temp(), sOther = Temp(), sNew = Temp();
    int32_t iElement = 0;
    bool bResult = false;
    /* An F32 immediate only when allowed; duplicated into both halves. */
    Do([&] {
        bResult = F16Replace_GetSrcReplacement(psState, &sSet, &sTwo, FLOAT_FMT_F32, 0, false, true,
                                               0, &sOut, &iElement);
    });
    EXPECT_FALSE(bResult);
    Do([&] {
        bResult = F16Replace_GetSrcReplacement(psState, &sSet, &sTwo, FLOAT_FMT_F32, 0, true, true,
                                               0, &sOut, &iElement);
    });
    EXPECT_TRUE(bResult);
    EXPECT_EQ(sOut.uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    // 2.0 is 0x4000 as a half. Duplicated, it fills both halves, so the reader may use either one
    // and the element comes back as VF16_ANY_ELEMENT.
    EXPECT_EQ(sOut.uNumber, 0x40004000u);
    EXPECT_EQ(iElement, VF16_ANY_ELEMENT);
    // Without duplication the half goes only where it was asked for. The high element gives
    // 0x40000000, and the returned element names that half.
    Do([&] {
        bResult = F16Replace_GetSrcReplacement(psState, &sSet, &sTwo, FLOAT_FMT_F32, 0, true, false,
                                               F16_ELEMENT_HIGH, &sOut, &iElement);
    });
    EXPECT_EQ(sOut.uNumber, 0x40000000u);
    EXPECT_EQ(iElement, (int32_t)F16_ELEMENT_HIGH);

    /* A temporary of the set gives its new register and half; one outside gives nothing. */
    EXPECT_TRUE(AddF32(sTemp, F16_ELEMENT_LOW));
    // Fills in the new register by hand, as pinning the half alone does not choose one.
    Rec(sTemp)->sReplaceArg = sNew;
    Do([&] {
        bResult = F16Replace_GetSrcReplacement(psState, &sSet, &sTemp, FLOAT_FMT_F32, 0, false,
                                               false, 0, &sOut, &iElement);
    });
    EXPECT_TRUE(bResult);
    EXPECT_EQ(sOut.uNumber, sNew.uNumber);
    EXPECT_EQ(iElement, (int32_t)F16_ELEMENT_LOW);
    // sOther was never added to the set, so there is nothing to replace it with and the call
    // reports failure.
    Do([&] {
        bResult = F16Replace_GetSrcReplacement(psState, &sSet, &sOther, FLOAT_FMT_F32, 0, false,
                                               false, 0, &sOut, &iElement);
    });
    EXPECT_FALSE(bResult);
}

TEST_F(F16ReplaceSetTest, LookingUpAndReplacingSources)
{
    ARG sMember = Temp(), sOutside = Temp(), sNew = Temp(), sDest = Temp();
    EXPECT_TRUE(AddF32(sMember, F16_ELEMENT_HIGH));
    Rec(sMember)->sReplaceArg = sNew;

    ARG sOut = Temp();
    int32_t iElement = 0;
    const struct {
        ARG sArg;
        bool bFound;
    } asCases[] = {{Imm(F(1.0f)), false}, {sOutside, false}, {sMember, true}};
    for (const auto &c : asCases) {
        // Reset before each lookup, so the -1 expected on a miss must come from the call itself.
        iElement = 0;
        EXPECT_EQ(F16Replace_LookupArg(&sSet, &c.sArg, &sOut, &iElement), c.bFound);
        EXPECT_EQ(iElement, c.bFound ? (int32_t)F16_ELEMENT_HIGH : -1);
    }
    // The member is the last case in the table, so sOut still holds the replacement from that
    // successful lookup.
    EXPECT_EQ(sOut.uNumber, sNew.uNumber);
    EXPECT_TRUE(F16Replace_LookupArg(&sSet, &sMember, nullptr, nullptr)) << "outputs optional";

    INST *psAdd = Op(IFADD, sDest, {sOutside, sMember}, true);
    bool abReplaced[2] = {};
    int32_t aiElement[2] = {};
    // Source 0 lies outside the set and must stay as it was, with -1 as its element. Source 1 is
    // rewritten in place to sNew, and the half to read is handed back for the caller to apply.
    Do([&] {
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
            abReplaced[uSrc] = F16Replace_ReplaceSrc(psState, &sSet, psAdd, uSrc, &aiElement[uSrc]);
    });
    EXPECT_FALSE(abReplaced[0]);
    EXPECT_EQ(aiElement[0], -1);
    EXPECT_EQ(psAdd->asArg[0].uNumber, sOutside.uNumber);
    EXPECT_TRUE(abReplaced[1]);
    EXPECT_EQ(aiElement[1], (int32_t)F16_ELEMENT_HIGH);
    EXPECT_EQ(psAdd->asArg[1].uNumber, sNew.uNumber);
}

TEST_F(F16ReplaceSetTest, TheOtherHalfOfARegister)
{
    ARG sA = Temp(), sB = Temp(), sAlone = Temp();
    EXPECT_TRUE(Pair(&sA, &sB));
    EXPECT_TRUE(AddF32(sAlone));
    F16_REPLACE_REG *psOther = nullptr;
    bool bFound = false;
    // The search works from both ends of a pair: starting from sA it gives sB, and starting from
    // sB it gives sA.
    Do([&] { bFound = F16Replace_GetOtherReg(psState, Rec(sA), &psOther); });
    EXPECT_TRUE(bFound);
    EXPECT_EQ(psOther, Rec(sB));
    Do([&] { bFound = F16Replace_GetOtherReg(psState, Rec(sB), &psOther); });
    EXPECT_EQ(psOther, Rec(sA));
    Do([&] { bFound = F16Replace_GetOtherReg(psState, Rec(sAlone), &psOther); });
    EXPECT_FALSE(bFound);

    /* A register paired with itself is a broken set. */
    F16_REPLACEMENT *psReplace = Rec(sA)->psReplace;
    // Breaks the pair on purpose by letting sA stand in both entries. The entry is put back
    // afterwards, because TearDown still has to release the set.
    psReplace->apsSourceRegs[1] = Rec(sA);
    ExpectInternalError([&] { F16Replace_GetOtherReg(psState, Rec(sA), &psOther); },
                        "psOtherReg != psReg");
    psReplace->apsSourceRegs[1] = Rec(sB);
}

TEST_F(F16ReplaceSetTest, RetiringAnInstructionLeavesItWithoutOperands)
{
    ARG sA = Temp(), sB = Temp(), sOld = Temp(), sDest = Temp();
    INST *psAdd = Op(IFADD, sDest, {sA, sB}, true);
    Do([&] {
        // Gives the add an old destination first, so that retiring has one to drop as well as the
        // destination and the sources.
        SetOldDest(psState, psAdd, 0, &sOld);
        F16Replace_RetireInst(psState, psAdd);
    });
    EXPECT_EQ(psAdd->asDest[0].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
    // Either form is accepted: the array of old destinations may be gone, or it may remain with an
    // empty entry.
    EXPECT_TRUE(psAdd->apsOldDest == nullptr || psAdd->apsOldDest[0] == nullptr);
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psAdd); uSrc++)
        EXPECT_EQ(psAdd->asArg[uSrc].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE) << uSrc;
    // Clearing the operands must also update the use-def data. A use left behind would make sA
    // look as if it were still read.
    const USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, sA.uNumber);
    EXPECT_TRUE(psChain == nullptr || psChain->uUseDefCount == 0) << "no longer read";

    // Retiring is defined for a single destination; raising the count to two has to trip the
    // internal check.
    INST *psTwo = Op(IFADD, Temp(), {sA, sB}, true);
    Do([&] { SetDestCount(psState, psTwo, 2); });
    ExpectInternalError([&] { F16Replace_RetireInst(psState, psTwo); }, "psInst->uDestCount == 1");
}

TEST_F(F16ReplaceSetTest, MarkingADestinationFullyLive)
{
    /* sEarly's half is kept, or not, by the later definition of sLate. */
    ARG sEarly = Temp(), sLate = Temp(), sSrc = Temp();
    INST *psEarly = Op(IMOV, sEarly, {sSrc}, true);
    INST *psLate = Op(IMOV, sLate, {sSrc}, true);
    EXPECT_TRUE(AddF32(sEarly));
    EXPECT_TRUE(AddF32(sLate));
    F16_REPLACE_REG *psEarlyReg = Rec(sEarly);
    const struct {
        const char *pszName;
        bool bFullWrite, bInChain, bLaterPartial;
        uint32_t uLiveBytes;
    } asCases[] = {
        {"a full write", true, false, false, 0xFu},
        {"no chain", false, false, false, 0x3u},
        {"a later full write", false, true, false, 0x3u},
        {"a later partial write", false, true, true, 0xFu},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        // Sets the old destination, the chain link and the live bytes anew for each case, so
        // nothing a previous case did to them affects the next result.
        Do([&] {
            SetOldDest(psState, psLate, 0, c.bLaterPartial ? &sEarly : nullptr);
            // The register defined later is reached through psPrev of the earlier one. Its
            // definition matters because an old destination of sEarly means that it keeps bytes
            // from the earlier result, so all four bytes must stay live and 0x3 grows to 0xF.
            psEarlyReg->sMaskChainListEntry.psPrev = c.bInChain ? Rec(sLate) : nullptr;
            SetLiveBytesInDest(psState, psEarly, 0, 0x3u);
            F16Replace_MarkDestFullyLive(psState, psEarly, psEarlyReg, c.bFullWrite);
        });
        uint32_t uLive = 0;
        Do([&] { uLive = GetLiveBytesInDest(psState, psEarly, 0); });
        EXPECT_EQ(uLive, c.uLiveBytes);
    }
    // A destination without a record has no chain to follow. If it is not a full write either, the
    // live bytes stay at 0x3.
    Do([&] {
        SetLiveBytesInDest(psState, psEarly, 0, 0x3u);
        F16Replace_MarkDestFullyLive(psState, psEarly, nullptr, false);
    });
    uint32_t uLive = 0;
    Do([&] { uLive = GetLiveBytesInDest(psState, psEarly, 0); });
    EXPECT_EQ(uLive, 0x3u) << "no record";

    /* A later member must be defined by an instruction. */
    Rec(sLate)->psDefInst = nullptr;
    // Relies on the last table case, which leaves sLate linked behind sEarly. Without that link
    // the call would not get as far as looking at the later definition.
    ExpectInternalError([&] { F16Replace_MarkDestFullyLive(psState, psEarly, psEarlyReg, false); },
                        "psNextDef != NULL");
    Rec(sLate)->psDefInst = psLate;
    // The definition is restored first, otherwise the earlier check would fire again. Index 1 is
    // then out of range, since the IMOV has a single destination.
    Rec(sLate)->uDefDestIdx = 1;
    ExpectInternalError([&] { F16Replace_MarkDestFullyLive(psState, psEarly, psEarlyReg, false); },
                        "psNextReg->uDefDestIdx < psNextDef->uDestCount");
    // Puts the record and the chain back in order before TearDown releases the set.
    Rec(sLate)->uDefDestIdx = 0;
    psEarlyReg->sMaskChainListEntry.psPrev = nullptr;
}

} // namespace
