/* Address-offset folding: 64-bit base-plus-offset additions feeding only memory accesses give
 * the accesses their base and move the offset into the accesses' dynamic offsets. */
#include <functional>

#include "data/rbtree.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "liveness_fixture.h"
#include "opt/fold_address_offset.h"

namespace {

/* The base pair the additions start from: two shared registers, SSA values with no definition. */
const ARG g_asBase[2] = {MakeRef(QLU_REGTYPE_SHARED, 4), MakeRef(QLU_REGTYPE_SHARED, 5)};

class FoldAddressOffsetTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    /* dest = opcode(sources), without the opcode's further destinations. */
    INST *Op(uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            for (uint32_t uDest = 1; uDest < psInst->uDestCount; uDest++)
                SetDestUnused(psState, psInst, uDest);
        });
        return psInst;
    }

    /* An address instruction: IUADD6432/ISADD6432 of sP, or IUMADD64/ISMADD64 of sP × sN. */
    INST *Addr(uint32_t eOpcode, const ARG &sP, const ARG *psN = nullptr, CODEBLOCK *psTo = nullptr)
    {
        INST *psInst = Place(eOpcode, psTo);
        Do([&] {
            bool bMulAdd = eOpcode == IUMADD64 || eOpcode == ISMADD64;
            SetOpcodeAndDestCount(psState, psInst, eOpcode, 2);
            ARG asDest[2];
            MakeNewTempArgPair(psState, asDest);
            SetDestFromArg(psState, psInst, 0, &asDest[0]);
            SetDestFromArg(psState, psInst, 1, &asDest[1]);
            uint32_t uBase = bMulAdd ? 2 : 0;
            SetSrcFromArg(psState, psInst, uBase, &g_asBase[0]);
            SetSrcFromArg(psState, psInst, uBase + 1, &g_asBase[1]);
            SetSrcFromArg(psState, psInst, bMulAdd ? 0 : 2, &sP);
            if (bMulAdd)
                SetSrcFromArg(psState, psInst, 1, psN);
        });
        return psInst;
    }

    /* A memory atomic (or, with eOpcode, another access) through the address at dynamic offset
     * sOffset. */
    INST *Access(const INST *psAddr, const ARG &sOffset, uint32_t eOpcode = IMEMATOM)
    {
        INST *psInst = eOpcode == IMEMATOM ? Place(IMEMATOM) : PlaceMemory(eOpcode, 0);
        Do([&] {
            if (eOpcode == IMEMATOM || eOpcode == ILD) {
                ARG sDest = MakeNewTempArg(psState);
                SetDestFromArg(psState, psInst, 0, &sDest);
            }
            SetMemBaseAddrArgs(psState, psInst, psAddr->asDest);
            uint32_t uOffset = GetMemOffsetArgIndex(psInst);
            if (uOffset != MEM_NO_ARG)
                SetSrcFromArg(psState, psInst, uOffset, &sOffset);
        });
        return psInst;
    }

    void Fold()
    {
        Do([&] { FoldAddressOffsets(psState); });
    }

    bool InProgram(const INST *psInst)
    {
        for (INST *psAt = GetFirstInst(psBlock); psAt != nullptr; psAt = GetNextInst(psAt))
            if (psAt == psInst)
                return true;
        return false;
    }

    static bool ReadsBase(const INST *psAccess)
    {
        const ARG *asBase = GetMemBaseAddrArgs(psAccess);
        return EqualArgs(&asBase[0], &g_asBase[0]) && EqualArgs(&asBase[1], &g_asBase[1]);
    }

    static bool IsImm(const ARG &sArg, uint32_t uValue)
    {
        return sArg.uType == QLU_REGTYPE_IMMEDIATE && sArg.uNumber == uValue;
    }

    static const ARG &Offset(const INST *psAccess)
    {
        return psAccess->asArg[GetMemOffsetArgIndex(psAccess)];
    }

    /* The instruction that defines the temporary, or none. */
    INST *Def(const ARG &sArg)
    {
        INST *psDef = nullptr;
        Do([&] { psDef = GetRegisterDefInst(psState, sArg.uType, sArg.uNumber, nullptr); });
        return psDef;
    }
};

struct ConstantFoldCase {
    const char *pszName;
    uint32_t eOpcode;
    uint32_t uTerm;   /* the addition's immediate 32-bit term */
    uint32_t uOffset; /* the access's immediate dynamic offset */
    bool bFolds;
    uint32_t uFolded;
};

TEST_F(FoldAddressOffsetTest, ConstantTermsJoinAnImmediateOffsetWithinTheSignedRange)
{
    const ConstantFoldCase asCases[] = {
        {"unsigned base + 16", IUADD6432, 16, 0, true, 16},
        {"unsigned base + 16 at offset 4", IUADD6432, 16, 4, true, 20},
        {"a total of 2^31 - 2 is the largest taken", IUADD6432, 0x7FFFFFFEu, 0, true, 0x7FFFFFFEu},
        {"a total of 2^31 - 1 is refused", IUADD6432, 0x7FFFFFFFu, 0, false, 0},
        {"a total of -2^31 is taken", IUADD6432, 0, 0x80000000u, true, 0x80000000u},
        {"the unsigned term is zero-extended", IUADD6432, 0xFFFFFFFFu, 0, false, 0},
        {"signed terms are not range checked", ISADD6432, 0x7FFFFFFFu, 1, true, 0x80000000u},
        {"the signed term is sign-extended", ISADD6432, 0xFFFFFFF0u, 32, true, 16},
    };
    for (const ConstantFoldCase &c : asCases) {
        SCOPED_TRACE(c.pszName);
        INST *psAddr = Addr(c.eOpcode, Imm(c.uTerm));
        INST *psAtom = Access(psAddr, Imm(c.uOffset));
        Fold();
        if (HasFailure())
            return;
        EXPECT_EQ(InProgram(psAddr), !c.bFolds);
        EXPECT_EQ(ReadsBase(psAtom), c.bFolds);
        if (c.bFolds) {
            EXPECT_TRUE(IsImm(Offset(psAtom), c.uFolded));
        }
        Do([&] {
            RemoveAndFreeInst(psState, psAtom);
            if (!c.bFolds)
                RemoveAndFreeInst(psState, psAddr);
        });
    }
}

TEST_F(FoldAddressOffsetTest, RegisterTermsFoldOnlyIntoSignedAccessesAtOffsetZero)
{
    ARG sX = Temp();
    Emit(psBlock, IMOV, sX, {Imm(7)});
    INST *psUnsigned = Addr(IUADD6432, sX);
    INST *psUnsignedAtom = Access(psUnsigned, Imm(0));
    INST *psSigned = Addr(ISADD6432, sX);
    INST *psSignedAtom = Access(psSigned, Imm(0));
    Fold();
    EXPECT_TRUE(InProgram(psUnsigned));
    EXPECT_FALSE(ReadsBase(psUnsignedAtom));
    EXPECT_FALSE(InProgram(psSigned));
    EXPECT_TRUE(ReadsBase(psSignedAtom));
    EXPECT_TRUE(EqualArgs(&Offset(psSignedAtom), &sX));
}

TEST_F(FoldAddressOffsetTest, SignedAccessesWithOneRegisterOffsetShareOneMultiplyAdd)
{
    ARG sI = Temp(), sY = Temp();
    Emit(psBlock, IMOV, sI, {Imm(3)});
    Emit(psBlock, IMOV, sY, {Imm(5)});
    ARG sFour = Imm(4);
    INST *psAddr = Addr(ISMADD64, sI, &sFour);
    INST *psFirst = Access(psAddr, sY);
    INST *psSecond = Access(psAddr, sY);
    Fold();
    ASSERT_FALSE(HasFailure());
    EXPECT_FALSE(InProgram(psAddr));
    ASSERT_TRUE(ReadsBase(psFirst) && ReadsBase(psSecond));
    const ARG &sShared = Offset(psFirst);
    EXPECT_TRUE(EqualArgs(&sShared, &Offset(psSecond)));
    INST *psMad = Def(sShared);
    ASSERT_NE(psMad, nullptr);
    EXPECT_EQ(psMad->eOpcode, IIMAD32);
    EXPECT_TRUE(EqualArgs(&psMad->asArg[0], &sI));
    EXPECT_TRUE(EqualArgs(&psMad->asArg[1], &sFour));
    EXPECT_TRUE(EqualArgs(&psMad->asArg[2], &sY));
}

TEST_F(FoldAddressOffsetTest, AdditionsWithOtherUsersOrDisagreeingOffsetsStay)
{
    ARG sI = Temp(), sY = Temp(), sZ = Temp();
    Emit(psBlock, IMOV, sI, {Imm(3)});
    Emit(psBlock, IMOV, sY, {Imm(5)});
    Emit(psBlock, IMOV, sZ, {Imm(6)});
    ARG sFour = Imm(4);

    /* Two different register offsets cannot share one product. */
    INST *psDisagree = Addr(ISMADD64, sI, &sFour);
    Access(psDisagree, sY);
    Access(psDisagree, sZ);
    /* The tiled store has no dynamic offset to take the term. */
    INST *psTiled = Addr(IUADD6432, Imm(16));
    Access(psTiled, Imm(0));
    Access(psTiled, Imm(0), ISTTILED);
    /* The low word is also read by arithmetic. */
    INST *psRead = Addr(IUADD6432, Imm(16));
    Access(psRead, Imm(0));
    Emit(psBlock, IMOV, Temp(), {psRead->asDest[0]});
    /* The access reads the pair the other way round. */
    INST *psSwapped = Addr(IUADD6432, Imm(16));
    INST *psSwappedAtom = Access(psSwapped, Imm(0));
    Do([&] {
        ARG asSwapped[2] = {psSwapped->asDest[1], psSwapped->asDest[0]};
        SetMemBaseAddrArgs(psState, psSwappedAtom, asSwapped);
    });

    Fold();
    for (INST *psAddr : {psDisagree, psTiled, psRead, psSwapped})
        EXPECT_TRUE(InProgram(psAddr)) << psAddr->eOpcode;
}

TEST_F(FoldAddressOffsetTest, AnAccessUnderAnotherPredicateKeepsItsAddition)
{
    ARG sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sPred, {Imm(1)});
    INST *psAddr = Addr(IUADD6432, Imm(16));
    Do([&] { SetInstPredicate(psState, psAddr, &sPred, false); });
    INST *psAtom = Access(psAddr, Imm(0));
    Fold();
    EXPECT_TRUE(InProgram(psAddr));
    EXPECT_FALSE(ReadsBase(psAtom));
}

/* A predicate written as partial writes that keep their own predicate's value refines it. */
TEST_F(FoldAddressOffsetTest, PredicateChainsOfUnnegatedPartialWritesRefine)
{
    ARG sP0{}, sP1{}, sP2{};
    Do([&] {
        sP0 = MakeNewPredicateArg(psState);
        sP1 = MakeNewPredicateArg(psState);
        sP2 = MakeNewPredicateArg(psState);
    });
    Emit(psBlock, IMOVPRED, sP0, {Imm(1)});
    INST *psDef = Emit(psBlock, IMOV, Temp(), {Imm(1)});
    Do([&] { SetInstPredicate(psState, psDef, &sP0, false); });
    /* p1 = p0 ? test : p0 */
    INST *psRefine = Emit(psBlock, IMOVPRED, sP1, {Imm(0)});
    Do([&] {
        SetInstPredicate(psState, psRefine, &sP0, false);
        SetOldDest(psState, psRefine, 0, &sP0);
    });
    INST *psUse = Emit(psBlock, IMOV, Temp(), {Imm(2)});
    Do([&] { SetInstPredicate(psState, psUse, &sP1, false); });
    /* p2 is a whole write: nothing is known of it. */
    Emit(psBlock, IMOVPRED, sP2, {Imm(0)});
    INST *psOther = Emit(psBlock, IMOV, Temp(), {Imm(3)});
    Do([&] { SetInstPredicate(psState, psOther, &sP2, false); });

    Do([&] {
        EXPECT_TRUE(PredicateRefinesThroughChain(psState, psDef, psUse));
        EXPECT_FALSE(PredicateRefinesThroughChain(psState, psDef, psOther));
        EXPECT_FALSE(PredicateRefinesThroughChain(psState, psDef, psDef));
        /* Negating the refining write breaks the chain. */
        SetInstPredicate(psState, psRefine, &sP0, true);
        EXPECT_FALSE(PredicateRefinesThroughChain(psState, psDef, psUse));
    });
}

TEST_F(FoldAddressOffsetTest, ConstantsFoldThroughTheSharedProduct)
{
    /* i·4 with i = j << 2 becomes j·16; with i = k + 3 it becomes k·4 + 12. */
    struct Case {
        const char *pszName;
        uint32_t eOpcode;
        uint32_t uConstant;
        uint32_t eExpected;
        uint32_t uFactor;
        uint32_t uAddend;
    } asCases[] = {
        {"shift", ISHL, 2, IIMUL32, 16, 0},
        {"addition", IIADD32, 3, IIMAD32, 4, 12},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        ARG sJ = Temp(), sI = Temp();
        Emit(psBlock, IMOV, sJ, {Imm(9)});
        Op(c.eOpcode, sI, {sJ, Imm(c.uConstant)});
        ARG sFour = Imm(4);
        INST *psAddr = Addr(ISMADD64, sI, &sFour);
        /* Two users at offset 0 share i·4. */
        INST *psFirst = Access(psAddr, Imm(0));
        Access(psAddr, Imm(0));
        Fold();
        ASSERT_FALSE(HasFailure());
        INST *psProduct = Def(Offset(psFirst));
        ASSERT_NE(psProduct, nullptr);
        EXPECT_EQ(psProduct->eOpcode, c.eExpected);
        EXPECT_TRUE(EqualArgs(&psProduct->asArg[0], &sJ));
        EXPECT_TRUE(IsImm(psProduct->asArg[1], c.uFactor));
        if (c.eExpected == IIMAD32) {
            EXPECT_TRUE(IsImm(psProduct->asArg[2], c.uAddend));
        }
    }
}

TEST_F(FoldAddressOffsetTest, TheSharedProductReusesEqualArithmeticOfTheProgram)
{
    ARG sI = Temp(), sY = Temp(), sEarlier = Temp();
    Emit(psBlock, IMOV, sI, {Imm(3)});
    Emit(psBlock, IMOV, sY, {Imm(5)});
    ARG sFour = Imm(4);
    INST *psEarlier = Op(IIMAD32, sEarlier, {sI, sFour, sY});
    Output(sEarlier);
    INST *psAddr = Addr(ISMADD64, sI, &sFour);
    INST *psFirst = Access(psAddr, sY);
    INST *psSecond = Access(psAddr, sY);
    Fold();
    EXPECT_TRUE(EqualArgs(&Offset(psFirst), &sEarlier));
    EXPECT_TRUE(EqualArgs(&Offset(psSecond), &sEarlier));
    EXPECT_TRUE(InProgram(psEarlier));
    uint32_t uMads = 0;
    for (INST *psAt = GetFirstInst(psBlock); psAt != nullptr; psAt = GetNextInst(psAt))
        uMads += psAt->eOpcode == IIMAD32;
    EXPECT_EQ(uMads, 1u);
}

/* Of equal arithmetic of the program the first met is reused; one with the same opcode and
 * sources that keeps an old value where its predicate fails is other arithmetic. */
TEST_F(FoldAddressOffsetTest, TheFirstEqualArithmeticIsReusedAndAPartialWriteIsNot)
{
    ARG sI = Temp(), sY = Temp(), sOld = Temp(), sPartial = Temp(), sFirst = Temp(),
        sSecond = Temp(), sP{};
    Do([&] { sP = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sP, {Imm(1)});
    Emit(psBlock, IMOV, sI, {Imm(3)});
    Emit(psBlock, IMOV, sY, {Imm(5)});
    Emit(psBlock, IMOV, sOld, {Imm(7)});
    ARG sFour = Imm(4);
    INST *psPartial = Op(IIMAD32, sPartial, {sI, sFour, sY});
    Do([&] {
        SetInstPredicate(psState, psPartial, &sP, false);
        SetOldDest(psState, psPartial, 0, &sOld);
    });
    INST *psFirst = Op(IIMAD32, sFirst, {sI, sFour, sY});
    INST *psSecond = Op(IIMAD32, sSecond, {sI, sFour, sY});
    for (const ARG &sValue : {sPartial, sFirst, sSecond})
        Output(sValue);
    INST *psAddr = Addr(ISMADD64, sI, &sFour);
    INST *psAccess = Access(psAddr, sY);
    INST *psAgain = Access(psAddr, sY);
    Fold();
    EXPECT_TRUE(EqualArgs(&Offset(psAccess), &sFirst));
    EXPECT_TRUE(EqualArgs(&Offset(psAgain), &sFirst));
    for (INST *psKept : {psPartial, psFirst, psSecond})
        EXPECT_TRUE(InProgram(psKept));
}

/* The addresses the program's accesses reach, in program order, for the inputs j and y. */
std::vector<uint64_t> AccessAddresses(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG &sJ,
                                      const ARG &sY, uint32_t uJ, uint32_t uY)
{
    InstEvaluator sEval(psState);
    std::vector<uint64_t> auAddresses;
    sEval.Set(g_asBase[0].uType, g_asBase[0].uNumber, 0x00001000u);
    sEval.Set(g_asBase[1].uType, g_asBase[1].uNumber, 0x1u);
    sEval.SetTemp(sJ.uNumber, uJ);
    sEval.SetTemp(sY.uNumber, uY);
    sEval.fnOther = [&](INST *psInst) {
        if (psInst->eOpcode != IMEMATOM)
            return false;
        const ARG *asBase = GetMemBaseAddrArgs(psInst);
        uint64_t uBase = sEval.Get(asBase[0].uType, asBase[0].uNumber) |
                         (uint64_t)sEval.Get(asBase[1].uType, asBase[1].uNumber) << 32;
        const ARG *psOffset = &psInst->asArg[GetMemOffsetArgIndex(psInst)];
        uint32_t uOffset = psOffset->uType == QLU_REGTYPE_IMMEDIATE
                               ? psOffset->uNumber
                               : sEval.Get(psOffset->uType, psOffset->uNumber);
        auAddresses.push_back(uBase + (uint64_t)(int64_t)(int32_t)uOffset);
        return true;
    };
    sEval.RunBlock(psBlock);
    return auAddresses;
}

TEST_F(FoldAddressOffsetTest, AccessesReachTheSameAddressesAfterFolding)
{
    struct Case {
        const char *pszName;
        /* Builds the accesses from the inputs j and y. */
        std::function<void(const ARG &, const ARG &)> fnBuild;
    };
    const ARG sFour = Imm(4);
    const Case asCases[] = {
        {"signed base + j at offset 0",
         [&](const ARG &sJ, const ARG &) {
             INST *psAddr = Addr(ISADD6432, sJ);
             Access(psAddr, Imm(0));
             Access(psAddr, Imm(0));
         }},
        {"unsigned base + 16 at offsets 4 and -8",
         [&](const ARG &, const ARG &) {
             INST *psAddr = Addr(IUADD6432, Imm(16));
             Access(psAddr, Imm(4));
             Access(psAddr, Imm(0xFFFFFFF8u));
         }},
        {"signed (j << 2) * 4 at offset y",
         [&](const ARG &sJ, const ARG &sY) {
             ARG sI = Temp();
             Op(ISHL, sI, {sJ, Imm(2)});
             INST *psAddr = Addr(ISMADD64, sI, &sFour);
             Access(psAddr, sY);
             Access(psAddr, sY);
         }},
        {"signed (j + 3) * 4 at offset 0",
         [&](const ARG &sJ, const ARG &) {
             ARG sI = Temp();
             Op(IIADD32, sI, {sJ, Imm(3)});
             INST *psAddr = Addr(ISMADD64, sI, &sFour);
             Access(psAddr, Imm(0));
             Access(psAddr, Imm(0));
         }},
        {"signed (j * 3 + 5) * 4 at offset 0",
         [&](const ARG &sJ, const ARG &) {
             ARG sI = Temp();
             Op(IIMAD32, sI, {sJ, Imm(3), Imm(5)});
             INST *psAddr = Addr(ISMADD64, sI, &sFour);
             Access(psAddr, Imm(0));
             Access(psAddr, Imm(0));
         }},
    };
    const uint32_t auJ[] = {0, 5, 0x7FFFu, 0xFFFFFFFFu};
    const uint32_t auY[] = {0, 12, 0xFFFFFFF0u};
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
        ARG sJ = Temp(), sY = Temp();
        c.fnBuild(sJ, sY);
        std::vector<std::vector<uint64_t>> aauBefore;
        for (uint32_t uJ : auJ)
            for (uint32_t uY : auY)
                aauBefore.push_back(AccessAddresses(psState, psBlock, sJ, sY, uJ, uY));
        Fold();
        ASSERT_FALSE(HasFailure());
        for (INST *psAt = GetFirstInst(psBlock); psAt != nullptr; psAt = GetNextInst(psAt))
            EXPECT_TRUE(psAt->eOpcode != ISADD6432 && psAt->eOpcode != IUADD6432 &&
                        psAt->eOpcode != ISMADD64);
        size_t uRun = 0;
        for (uint32_t uJ : auJ)
            for (uint32_t uY : auY)
                EXPECT_EQ(AccessAddresses(psState, psBlock, sJ, sY, uJ, uY), aauBefore[uRun++])
                    << "j " << uJ << " y " << uY;
    }
}

/*
 * Additions fold in the order the accesses find them, the additions a fold finds after them;
 * the order shows in the numbers of the shared offsets each fold makes. M's base is D's
 * result: folding M (found first) gives M's accesses D's result as base and finds D, which
 * must still fold where its own access finds it, after M4 and before M3, not where M's
 * accesses, read again, would find it, nor after all the others.
 */
TEST_F(FoldAddressOffsetTest, AdditionsFoldInTheOrderTheAccessesFindThem)
{
    ARG sI = Temp(), sJ = Temp(), sK = Temp(), sL = Temp(), sY = Temp();
    for (const ARG &sValue : {sI, sJ, sK, sL, sY})
        Emit(psBlock, IMOV, sValue, {Imm(sValue.uNumber)});
    ARG sFour = Imm(4);
    INST *psD = Addr(ISADD6432, Imm(16));
    INST *psM = Addr(ISMADD64, sJ, &sFour);
    Do([&] {
        SetSrcFromArg(psState, psM, 2, &psD->asDest[0]);
        SetSrcFromArg(psState, psM, 3, &psD->asDest[1]);
    });
    INST *psM4 = Addr(ISMADD64, sK, &sFour);
    INST *psM3 = Addr(ISMADD64, sL, &sFour);
    INST *psFirstOfM = Access(psM, sY);
    Access(psM, sY);
    INST *psOfM4 = Access(psM4, sY);
    INST *psOfD = Access(psD, Imm(0));
    INST *psOfM3 = Access(psM3, sY);
    Fold();
    ASSERT_FALSE(HasFailure());
    for (const INST *psAccess : {psFirstOfM, psOfM4, psOfD, psOfM3})
        EXPECT_TRUE(ReadsBase(psAccess));
    /* D's shared offset, 16 + M's, is made after M4's and before M3's. */
    const ARG &sOfD = Offset(psFirstOfM), &sOfM4 = Offset(psOfM4), &sOfM3 = Offset(psOfM3);
    ASSERT_EQ(sOfD.uType, QLU_REGTYPE_TEMP);
    ASSERT_EQ(sOfM4.uType, QLU_REGTYPE_TEMP);
    ASSERT_EQ(sOfM3.uType, QLU_REGTYPE_TEMP);
    EXPECT_LT(sOfM4.uNumber, sOfD.uNumber);
    EXPECT_LT(sOfD.uNumber, sOfM3.uNumber);
    EXPECT_TRUE(IsImm(Offset(psOfD), 16));
}

/* The walk over the accesses reads ahead of the one it folds for: a run longer than it reads
 * ahead, in the lists of two kinds of access, still folds every addition, each into its own
 * access. */
TEST_F(FoldAddressOffsetTest, EveryAdditionOfARunLongerThanTheReadAheadFolds)
{
    const uint32_t uCount = 40;
    std::vector<INST *> apsAddrs, apsAccesses;
    for (uint32_t uAddr = 0; uAddr < uCount; uAddr++) {
        apsAddrs.push_back(Addr(ISADD6432, Imm(4 * uAddr)));
        apsAccesses.push_back(Access(apsAddrs.back(), Imm(0), uAddr % 3 == 0 ? ILD : IMEMATOM));
    }
    Fold();
    ASSERT_FALSE(HasFailure());
    for (uint32_t uAddr = 0; uAddr < uCount; uAddr++) {
        SCOPED_TRACE(uAddr);
        EXPECT_FALSE(InProgram(apsAddrs[uAddr]));
        const INST *psAccess = apsAccesses[uAddr];
        EXPECT_TRUE(ReadsBase(psAccess));
        /* A load may hand its immediate offset on to its static offset. */
        ASSERT_EQ(Offset(psAccess).uType, QLU_REGTYPE_IMMEDIATE);
        uint32_t uTotal = Offset(psAccess).uNumber;
        if (psAccess->eOpcode == ILD && psAccess->u.psLdSt->abFlags[LDST_STATIC_OFFSET_FLAG] != 0)
            uTotal += psAccess->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE].uNumber;
        EXPECT_EQ(uTotal, 4 * uAddr);
    }
}

void CollectTreeInst(void *pvInsts, void *pvElement)
{
    ((std::vector<INST *> *)pvInsts)->push_back(((INST_TREE_ELEMENT *)pvElement)->psInst);
}

/*
 * The last step visits the recorded arithmetic in the order of the walk of an instruction tree
 * that each was inserted into in turn (the walk depends on the tree's shape, not only on the
 * order). Each case records products x_i · f, some greater than all before and some not, and
 * reads the order back. A product written to an output cannot stand for an equal one, which
 * then takes its place.
 */
TEST_F(FoldAddressOffsetTest, RecordedArithmeticIsVisitedInTheWalkOfAnInstructionTree)
{
    struct Product {
        uint32_t uX;
        uint32_t uFactor;
        bool bToOutput;
    };
    struct Case {
        const char *pszName;
        std::vector<Product> asRecorded;
    } asCases[] = {
        {"rising",
         {{0, 4, false},
          {1, 4, false},
          {1, 8, false},
          {2, 4, false},
          {3, 4, false},
          {4, 4, false},
          {5, 4, false},
          {6, 4, false}}},
        {"one below the greatest",
         {{0, 4, false},
          {1, 4, false},
          {3, 4, false},
          {2, 4, false},
          {4, 4, false},
          {5, 4, false},
          {6, 4, false}}},
        {"falling", {{6, 4, false}, {5, 4, false}, {4, 8, false}, {4, 4, false}, {0, 4, false}}},
        {"below, then above all",
         {{3, 4, false},
          {4, 4, false},
          {0, 4, false},
          {1, 4, false},
          {5, 4, false},
          {6, 4, false},
          {2, 4, false}}},
        {"equal to the greatest",
         {{0, 4, false}, {1, 4, false}, {2, 4, true}, {2, 4, false}, {3, 4, false}}},
        {"equal to an earlier one",
         {{0, 4, false}, {1, 4, true}, {2, 4, false}, {1, 4, false}, {3, 4, false}}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<ARG> asX;
        for (uint32_t uX = 0; uX < 7; uX++) {
            asX.push_back(Temp());
            Emit(psBlock, IMOV, asX.back(), {Imm(uX)});
        }
        INT_INST_CACHE sCache{};
        RBTREE *psExpected = nullptr;
        Do([&] { psExpected = CreateInstTree(psState); });
        for (const Product &sProduct : c.asRecorded) {
            ARG sDest = sProduct.bToOutput ? MakeRef(QLU_REGTYPE_OUTPUT, 0) : Temp();
            INST *psProduct = Op(IIMUL32, sDest, {asX[sProduct.uX], Imm(sProduct.uFactor)});
            Do([&] {
                EXPECT_EQ(FindOrAddEquivalentInst(psState, &sCache, psProduct), psProduct);
                INST_TREE_ELEMENT sElement = {psProduct, 0};
                RBTree_Insert(psState, psExpected, &sElement);
            });
        }
        std::vector<INST *> apsExpected;
        RBTree_ForEach(psExpected, CollectTreeInst, &apsExpected);
        EXPECT_EQ(GetIntInstCacheRecordedOrder(&sCache), apsExpected);
        Do([&] {
            RBTree_Destroy(psState, psExpected);
            FreeIntInstCache(psState, &sCache);
        });
    }
}

TEST_F(FoldAddressOffsetTest, PlainSSASources)
{
    ARG sX = Temp();
    INST *psInst = Emit(psBlock, IIADD32, Temp(), {sX, Imm(1)});
    Do([&] {
        EXPECT_TRUE(IsPlainSSASrc(psState, psInst, 0));
        EXPECT_TRUE(IsPlainSSASrc(psState, psInst, 1));
    });
}

/* A load takes the addition's base and its immediate as the dynamic offset; late lowering's
 * rule then decides whether the offset moves into the static offset. */
TEST_F(FoldAddressOffsetTest, LoadsHandTheirImmediateOffsetOnToTheStaticOffset)
{
    INST *psAddr = Addr(IUADD6432, Imm(16));
    ARG sLow = psAddr->asArg[0], sHigh = psAddr->asArg[1];
    INST *psLoad = Access(psAddr, Imm(0), ILD);
    Do([&] { FoldAddressOffsets(psState); });
    EXPECT_TRUE(EqualArgs(&psLoad->asArg[0], &sLow));
    EXPECT_TRUE(EqualArgs(&psLoad->asArg[1], &sHigh));
    const bool bStatic = psLoad->u.psLdSt->abFlags[0] != 0;
    EXPECT_EQ(bStatic ? psLoad->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE].uNumber
                      : psLoad->asArg[2].uNumber,
              16u);
}

TEST_F(FoldAddressOffsetTest, TheWorkListMustBeFree)
{
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    ExpectInternalError([&] { FoldAddressOffsets(psState); }, "");
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
}

} // namespace
