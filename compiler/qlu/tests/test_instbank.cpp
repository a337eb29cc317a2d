/*
 * Register-bank legality: the bank-set rule, the per-opcode source
 * exceptions and the destination rules.
 */
#include "frontend/icvt.h"
#include "ir/instbank.h"
#include "ir_fixture.h"

namespace {

class BankTest : public IrTest {
protected:
    bool InSet(uint64_t uSet, uint32_t uGroupOffset, uint32_t eType, uint32_t uNumber,
               uint32_t *puMax = nullptr)
    {
        bool bResult = false;
        Do([&] { bResult = IsRegInBankSet(psState, uSet, uGroupOffset, eType, uNumber, puMax); });
        return bResult;
    }
    bool Src(INST *psInst, uint32_t uArg, uint32_t eType, uint32_t uNumber)
    {
        bool bResult = false;
        Do([&] { bResult = CanUseSrc(psState, psInst, uArg, eType, uNumber); });
        return bResult;
    }
    bool Dest(INST *psInst, uint32_t uDest, uint32_t eType, uint32_t uNumber)
    {
        bool bResult = false;
        Do([&] { bResult = CanUseDest(psState, psInst, uDest, eType, eType, uNumber); });
        return bResult;
    }
};

TEST_F(BankTest, HighestBitOfATypeSetsItsLargestNumber)
{
    struct {
        uint64_t uSet;
        uint32_t uGroupOffset, eType, uNumber;
        bool bLegal;
    } asCases[] = {
        {BANK_IMMEDIATE_63 | BANK_IMMEDIATE_255, 0, QLU_REGTYPE_IMMEDIATE, 64, true},
        {BANK_IMMEDIATE_0 | BANK_IMMEDIATE_63, 0, QLU_REGTYPE_IMMEDIATE, 64, false},
        {0x00003F80, 0, QLU_REGTYPE_IMMEDIATE, 0xFFFFFFFF, true},
        /* an immediate of unknown value fits only a slot that takes any value */
        {BANK_IMMEDIATE_28671, 0, QLU_REGTYPE_IMMEDIATE, ANY_REG_NUMBER, false},
        {BANK_SHARED_511, 0, QLU_REGTYPE_SHARED, 600, false},
        {BANK_SHARED_511 | BANK_SHARED, 0, QLU_REGTYPE_SHARED, 600, true},
        {BANK_SHARED_511, 0, QLU_REGTYPE_SHARED, ANY_REG_NUMBER, true},
        {BANK_COEFFICIENT, 0, QLU_REGTYPE_COEFFICIENT, 395, true},
        {BANK_COEFFICIENT, 0, QLU_REGTYPE_COEFFICIENT, 396, false},
        {BANK_SPECIAL_CONSTANT_ZERO, 0, QLU_REGTYPE_SPECIAL_CONSTANT, 1, false},
        {BANK_SPECIAL_CONSTANT_ZERO, 0, QLU_REGTYPE_SPECIAL_CONSTANT, 0, true},
        {BANK_HWTEMP_127, 2, QLU_REGTYPE_HWTEMP, 1, false},
        {BANK_HWTEMP_127, 2, QLU_REGTYPE_HWTEMP, 129, true},
        {BANK_HWTEMP_127, 2, QLU_REGTYPE_HWTEMP, 130, false},
        {BANK_PREDICATE, 0, QLU_REGTYPE_PREDICATE, 1000, true},
        {BANK_ALL & ~BANK_PREDICATE, 0, QLU_REGTYPE_HWPREDICATE, 0, false},
        {BANK_ALL, 0, QLU_REGTYPE_REGARRAY, 0, false},
        {1ull << 17, 0, QLU_REGTYPE_HWTEMP, 0, false},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(InSet(sCase.uSet, sCase.uGroupOffset, sCase.eType, sCase.uNumber), sCase.bLegal)
            << std::hex << sCase.uSet << " type " << std::dec << sCase.eType << " number " << sCase.uNumber;

    uint32_t uMax = 0;
    EXPECT_TRUE(InSet(0x1A804007, 3, QLU_REGTYPE_SHARED, ANY_REG_NUMBER, &uMax));
    EXPECT_EQ(uMax, 514u);
    ExpectInternalError([&] { IsRegInBankSet(psState, BANK_SHARED, 1, QLU_REGTYPE_SHARED, 5, &uMax); },
                        "(uMaxOffset + uGroupOffset) >= uMaxOffset");
}

TEST_F(BankTest, TemporariesNeedABankTheyCanBeAllocatedTo)
{
    EXPECT_TRUE(InSet(BANK_INTERNAL, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER));
    EXPECT_FALSE(InSet(BANK_SHARED_511 | BANK_COEFFICIENT, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER));
    psState->uCompilerFlags2 |= UF2_NO_INTERNALREGS_ALLOC;
    EXPECT_FALSE(InSet(BANK_INTERNAL, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER));
    EXPECT_TRUE(InSet(BANK_INTERNAL | BANK_SLOT, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER));
    ExpectInternalError([&] { IsRegInBankSet(psState, BANK_ALL, 0, QLU_REGTYPE_TEMP, 4, nullptr); },
                        "uHwRegNumber == ANY_REG_NUMBER");
    uint32_t uMax;
    ExpectInternalError([&] { IsRegInBankSet(psState, BANK_ALL, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER, &uMax); },
                        "puMaxHwRegNumber == NULL");
}

TEST_F(BankTest, SourceRulesByOpcode)
{
    INST *psLd = Place(ILD), *psTiled = Place(ISTTILED), *psCnd = Place(ICNDST), *psCndSm = Place(ICNDSM);
    INST *psMov = Place(IMOV), *psRcp = Place(IFRCP), *psBlend = Place(IPSB_BLEND), *psFence = Place(ILFENCE);
    INST *psLoadImm = Place(ILOADIMM), *psAnd = Place(IAND), *psLmAtom = Place(ILMATOM);
    INST *psIdf = Place(IIDF), *psTessW = Place(ITESSW), *psVsOut = Place(IUVSW_WRITE);
    INST *psSmp = Place(ISMPREPLACE), *psUnorm = Place(IUNORM8_TO_F16);
    INST *psMovHw = Place(IMOVHW), *psTexelAddr = Place(ITEXELADDR), *psFop = Place(IFOP);
    INST *psIntHw = Place(IINTHW), *psMemAtom = Place(IMEMATOM), *psComp64 = Place(IUCOMP64_PRED);
    INST *psProgPack = Place(IPROGPACK), *psAsrMlb = Place(IASRMLB),
         *psZeroTest = Place(IOPCODE_230), *psUnpack = Place(IUNORM8_TO_F16);
    INST *psFeedback = Place(IISPFEEDBACK), *psDiscard = Place(IISPCFB);
    INST *psStore = Place(IST), *psTexelStore = Place(IST_TEXEL);
    INST *psIter = Place(IFITERATION), *psIterP = Place(IFITERATIONP);
    struct {
        INST *psInst;
        uint32_t uArg, eType, uNumber;
        bool bLegal;
    } asCases[] = {
        /* the 64-bit address and the range-check quad must be aligned groups */
        {psLd, 0, QLU_REGTYPE_SHARED, 10, true},
        {psLd, 0, QLU_REGTYPE_SHARED, 11, false},
        {psLd, 1, QLU_REGTYPE_SHARED, 11, true},
        {psLd, 8, QLU_REGTYPE_SHARED, 12, true},
        {psLd, 8, QLU_REGTYPE_SHARED, 14, false},
        {psLd, 10, QLU_REGTYPE_SHARED, 14, true},
        /* a full X burst is an immediate the general set does not reach */
        {psLd, 3, QLU_REGTYPE_IMMEDIATE, 2048, true},
        {psLd, 3, QLU_REGTYPE_IMMEDIATE, 2049, false},
        {psLd, 4, QLU_REGTYPE_IMMEDIATE, 2048, false},
        {psLd, 4, QLU_REGTYPE_IMMEDIATE, 2047, true},
        {psLd, 6, QLU_REGTYPE_UNUSEDSOURCE, 0, true},
        {psLd, 6, QLU_REGTYPE_HWTEMP, 0, false},
        /* a store takes its address from shared registers too, a texel store only from
         * temporaries and vertex inputs */
        {psStore, 2, QLU_REGTYPE_SHARED, 10, true},
        {psTexelStore, 2, QLU_REGTYPE_SHARED, 10, false},
        {psTexelStore, 3, QLU_REGTYPE_SHARED, 11, false},
        {psTexelStore, 2, QLU_REGTYPE_SLOT, 0, false},
        {psTexelStore, 2, QLU_REGTYPE_HWTEMP, 10, true},
        {psTexelStore, 3, QLU_REGTYPE_VERTEX_INPUT, 11, true},
        {psTexelStore, 12, QLU_REGTYPE_SHARED, 4, true},
        {psTiled, 0, QLU_REGTYPE_IMMEDIATE, 8, true},
        {psTiled, 0, QLU_REGTYPE_IMMEDIATE, 6, false},
        {psTiled, 1, QLU_REGTYPE_IMMEDIATE, 1, true},
        {psTiled, 1, QLU_REGTYPE_HWTEMP, 1, false},
        {psCnd, 2, QLU_REGTYPE_IMMEDIATE, 1, true},
        {psCnd, 2, QLU_REGTYPE_IMMEDIATE, 2, false},
        {psCnd, 3, QLU_REGTYPE_IMMEDIATE, 7, false},
        {psCndSm, 3, QLU_REGTYPE_IMMEDIATE, 2047, true},
        {psMov, 0, QLU_REGTYPE_SPECIAL_CONSTANT, 127, true},
        {psMov, 0, QLU_REGTYPE_COEFFICIENT, 0, false},
        {psMov, 0, QLU_REGTYPE_UNINITIALIZED, 0, true},
        {psRcp, 0, QLU_REGTYPE_SHARED, 0, false},
        {psRcp, 0, QLU_REGTYPE_SLOT, 15, true},
        /* a program-controlled pack's selector may be in a slot, its values may not */
        {psProgPack, 0, QLU_REGTYPE_SLOT, 15, true},
        {psProgPack, 1, QLU_REGTYPE_SLOT, 15, false},
        /* the bit and integer units' first slot reads no immediate */
        {psAsrMlb, 2, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psAsrMlb, 2, QLU_REGTYPE_HWTEMP, 0, true},
        /* its sign-extension width goes to the bit unit's third slot, which reads no shared
         * register; the value in the second slot may be one */
        {psAsrMlb, 1, QLU_REGTYPE_SHARED, 5, false},
        {psAsrMlb, 1, QLU_REGTYPE_SPECIAL_CONSTANT, 5, true},
        {psAsrMlb, 0, QLU_REGTYPE_SHARED, 5, true},
        /* the integer pipeline's unpack of a colour reads it from a register, never from the
         * pixel output itself */
        {psUnpack, 0, QLU_REGTYPE_PIXEL_OUTPUT, 0, false},
        {psUnpack, 0, QLU_REGTYPE_HWTEMP, 0, true},
        {psZeroTest, 0, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psZeroTest, 0, QLU_REGTYPE_HWTEMP, 0, true},
        /* the blend unit skips the fourth register of each group */
        {psBlend, 2, QLU_REGTYPE_SHARED, 3, false},
        {psBlend, 2, QLU_REGTYPE_SHARED, 4, true},
        {psBlend, 3, QLU_REGTYPE_SHARED, 4, false},
        /* its colour and constant pairs are registers; an immediate must be moved into one */
        {psBlend, 0, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psBlend, 2, QLU_REGTYPE_IMMEDIATE, 0x3C00, false},
        /* the source colour only from temporaries or vertex inputs, which is all the record's
         * blending and writing forms name; the constant colour only from uniform banks */
        {psBlend, 1, QLU_REGTYPE_INTERNAL, 0, false},
        {psBlend, 1, QLU_REGTYPE_HWTEMP, 200, true},
        {psBlend, 0, QLU_REGTYPE_VERTEX_INPUT, 127, true},
        {psBlend, 1, QLU_REGTYPE_SLOT, 3, false},
        {psBlend, 0, QLU_REGTYPE_SHARED, 4, false},
        {psBlend, 3, QLU_REGTYPE_HWTEMP, 0, false},
        {psBlend, 3, QLU_REGTYPE_SLOT, 3, true},
        /* the feedback's stencil or coverage word and its depth take no constants; only the
         * first takes a small immediate; the feedback state goes anywhere */
        {psFeedback, 1, QLU_REGTYPE_IMMEDIATE, 255, true},
        {psFeedback, 1, QLU_REGTYPE_IMMEDIATE, 256, false},
        {psFeedback, 1, QLU_REGTYPE_SLOT, 15, true},
        {psFeedback, 2, QLU_REGTYPE_SPECIAL_CONSTANT, 0, false},
        {psFeedback, 2, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psFeedback, 2, QLU_REGTYPE_INTERNAL, 0, false},
        {psFeedback, 2, QLU_REGTYPE_HWTEMP, 255, true},
        {psDiscard, 2, QLU_REGTYPE_SHARED, 511, true},
        {psDiscard, 3, QLU_REGTYPE_SPECIAL_CONSTANT, 0, true},
        {psFence, 0, QLU_REGTYPE_WHOLEARRAY, 3, true},
        {psFence, 0, QLU_REGTYPE_HWTEMP, 3, false},
        {psLoadImm, 0, QLU_REGTYPE_IMMEDIATE, 0x12345678, true},
        {psLoadImm, 0, QLU_REGTYPE_SHARED, 0, false},
        {psAnd, 1, QLU_REGTYPE_SPECIAL_REGISTER, 63, true},
        /* a local-memory atomic's data and compare values are read from temporaries */
        {psLmAtom, 2, QLU_REGTYPE_HWTEMP, 200, true},
        {psLmAtom, 2, QLU_REGTYPE_UNUSEDSOURCE, 0, true},
        {psLmAtom, 2, QLU_REGTYPE_SHARED, 4, false},
        {psLmAtom, 3, QLU_REGTYPE_HWTEMP, 201, true},
        {psLmAtom, 3, QLU_REGTYPE_IMMEDIATE, 1, false},
        /* a data fence's third source is its immediate field, asked about by the bank fix-up */
        {psIdf, 2, QLU_REGTYPE_IMMEDIATE, 0, true},
        {psIdf, 2, QLU_REGTYPE_HWTEMP, 0, false},
        /* a vertex-stage write's value slot takes registers only, its offset slot small
         * immediates too */
        {psTessW, 0, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psTessW, 0, QLU_REGTYPE_SPECIAL_CONSTANT, 0, false},
        {psTessW, 0, QLU_REGTYPE_HWTEMP, 255, true},
        {psTessW, 0, QLU_REGTYPE_SHARED, 511, true},
        {psTessW, 0, QLU_REGTYPE_SHARED, 512, false},
        {psTessW, 1, QLU_REGTYPE_IMMEDIATE, 255, true},
        {psTessW, 1, QLU_REGTYPE_IMMEDIATE, 256, false},
        {psVsOut, 0, QLU_REGTYPE_IMMEDIATE, 0x3F800000, false},
        {psVsOut, 0, QLU_REGTYPE_SLOT, 15, true},
        /* a vertex-output write's offset is one for every instance: a slot, a shared register
         * or a small immediate, never a per-instance temporary */
        {psVsOut, 1, QLU_REGTYPE_HWTEMP, 0, false},
        {psVsOut, 1, QLU_REGTYPE_SLOT, 3, true},
        {psVsOut, 1, QLU_REGTYPE_SHARED, 511, true},
        {psVsOut, 1, QLU_REGTYPE_IMMEDIATE, 255, true},
        {psTessW, 1, QLU_REGTYPE_HWTEMP, 0, true},
        {psVsOut, 1, QLU_REGTYPE_IMMEDIATE, 4, true},
        /* a programmable pack's selector field takes immediates up to 255 only */
        {psProgPack, 0, QLU_REGTYPE_IMMEDIATE, 255, true},
        {psProgPack, 0, QLU_REGTYPE_IMMEDIATE, 0x32107F3B, false},
        {psProgPack, 0, QLU_REGTYPE_SHARED, 7, true},
        {psProgPack, 0, QLU_REGTYPE_HWTEMP, 7, false},
        {psProgPack, 1, QLU_REGTYPE_HWTEMP, 7, true},
        /* a sample's data are temporaries, its state indices registers, their offsets no
         * shared registers, and its level of detail comes from a slot or a shared register */
        {psSmp, 0, QLU_REGTYPE_HWTEMP, 255, true},
        {psSmp, 1, QLU_REGTYPE_INTERNAL, 0, false},
        {psSmp, 13, QLU_REGTYPE_UNUSEDSOURCE, 0, true},
        {psSmp, 14, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psSmp, 16, QLU_REGTYPE_SHARED, 511, true},
        {psSmp, 16, QLU_REGTYPE_SPECIAL_CONSTANT, 0, false},
        /* the conversion of a byte quadruple reads where the integer unit reads: a target's
         * colour in a pixel-output register is moved into a temporary first */
        {psUnorm, 0, QLU_REGTYPE_PIXEL_OUTPUT, 0, false},
        {psUnorm, 0, QLU_REGTYPE_HWTEMP, 255, true},
        {psUnorm, 0, QLU_REGTYPE_SHARED, 511, true},
        {psSmp, 15, QLU_REGTYPE_IMMEDIATE, 1023, true},
        {psSmp, 17, QLU_REGTYPE_IMMEDIATE, 1024, false},
        {psSmp, 17, QLU_REGTYPE_SHARED, 0, false},
        {psSmp, 18, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psSmp, 18, QLU_REGTYPE_SHARED, 4, true},
        {psSmp, 18, QLU_REGTYPE_HWTEMP, 0, false},
        {psSmp, 18, QLU_REGTYPE_UNUSEDSOURCE, 0, true},
        /* the move unit's data run is read from registers other than the internal ones, its
         * index from a temporary or an immediate, its count as a small immediate */
        {psMovHw, 3, QLU_REGTYPE_IMMEDIATE, 7, false},
        {psMovHw, 3, QLU_REGTYPE_INTERNAL, 0, false},
        {psMovHw, 3, QLU_REGTYPE_LOCAL_MEM, 1023, true},
        {psMovHw, 4, QLU_REGTYPE_SHARED, 0, false},
        {psMovHw, 4, QLU_REGTYPE_SHARED, 512, true},
        {psMovHw, 1, QLU_REGTYPE_IMMEDIATE, 28671, true},
        {psMovHw, 1, QLU_REGTYPE_SHARED, 0, false},
        {psMovHw, 2, QLU_REGTYPE_IMMEDIATE, 63, true},
        {psMovHw, 2, QLU_REGTYPE_IMMEDIATE, 64, false},
        /* the address unit: coordinates in temporaries, the image state's index in a register,
         * only its offset as an immediate */
        {psTexelAddr, 0, QLU_REGTYPE_IMMEDIATE, 3, false},
        {psTexelAddr, 1, QLU_REGTYPE_HWTEMP, 0, false},
        {psTexelAddr, 3, QLU_REGTYPE_HWTEMP, 3, true},
        {psTexelAddr, 4, QLU_REGTYPE_IMMEDIATE, 4, false},
        {psTexelAddr, 4, QLU_REGTYPE_SHARED, 511, true},
        {psTexelAddr, 5, QLU_REGTYPE_IMMEDIATE, 1023, true},
        {psTexelAddr, 5, QLU_REGTYPE_IMMEDIATE, 1024, false},
        {psTexelAddr, 5, QLU_REGTYPE_SHARED, 0, false},
        /* the float unit's third slot reads what its layout holds, no coefficient among it */
        {psFop, 2, QLU_REGTYPE_COEFFICIENT, 0, false},
        {psFop, 2, QLU_REGTYPE_SHARED, 511, true},
        {psFop, 2, QLU_REGTYPE_SPECIAL_CONSTANT, 127, true},
        /* the integer pipeline's slots: the third reads no shared register, the fourth only
         * internal, slot and zero-constant registers */
        {psIntHw, 0, QLU_REGTYPE_SHARED, 511, true},
        {psIntHw, 2, QLU_REGTYPE_SHARED, 4, false},
        {psIntHw, 2, QLU_REGTYPE_HWTEMP, 127, true},
        {psIntHw, 2, QLU_REGTYPE_HWTEMP, 128, false},
        {psIntHw, 3, QLU_REGTYPE_HWTEMP, 0, false},
        {psIntHw, 3, QLU_REGTYPE_SPECIAL_CONSTANT, 0, true},
        {psIntHw, 3, QLU_REGTYPE_UNUSEDSOURCE, 0, true},
        /* a memory atomic's data is read from a register */
        {psMemAtom, 3, QLU_REGTYPE_IMMEDIATE, 1, false},
        {psMemAtom, 3, QLU_REGTYPE_SHARED, 511, true},
        {psMemAtom, 3, QLU_REGTYPE_HWTEMP, 255, true},
        /* and its address and offset where a load reads them: no internal register, the
         * offset an immediate only when it is 0 */
        {psMemAtom, 0, QLU_REGTYPE_INTERNAL, 0, false},
        {psMemAtom, 0, QLU_REGTYPE_HWTEMP, 6, true},
        {psMemAtom, 1, QLU_REGTYPE_INTERNAL, 1, false},
        {psMemAtom, 2, QLU_REGTYPE_INTERNAL, 0, false},
        {psMemAtom, 2, QLU_REGTYPE_IMMEDIATE, 0, true},
        {psMemAtom, 2, QLU_REGTYPE_IMMEDIATE, 4, false},
        /* a 64-bit comparison's high halves go to the integer pipeline's third and fourth
         * slots */
        {psComp64, 0, QLU_REGTYPE_SHARED, 511, true},
        {psComp64, 1, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psComp64, 1, QLU_REGTYPE_SHARED, 4, false},
        {psComp64, 1, QLU_REGTYPE_HWTEMP, 127, true},
        {psComp64, 2, QLU_REGTYPE_IMMEDIATE, 0, false},
        {psComp64, 3, QLU_REGTYPE_HWTEMP, 0, false},
        {psComp64, 3, QLU_REGTYPE_SPECIAL_CONSTANT, 0, true},
        /* the iteration unit's coefficient-set index is a slot: a constant calculation's result
         * in a shared register must be copied there */
        {psIter, FITERATION_INDEX_ARG, QLU_REGTYPE_SHARED, 0, false},
        {psIterP, FITERATION_INDEX_ARG, QLU_REGTYPE_SHARED, 511, false},
        {psIter, FITERATION_INDEX_ARG, QLU_REGTYPE_PREDICATE, 0, false},
        {psIter, FITERATION_INDEX_ARG, QLU_REGTYPE_SLOT, 15, true},
        {psIter, FITERATION_INDEX_ARG, QLU_REGTYPE_UNUSEDSOURCE, 0, true},
        {psIter, FITERATION_COEFF_ARG_START, QLU_REGTYPE_COEFFICIENT, 0, true},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(Src(sCase.psInst, sCase.uArg, sCase.eType, sCase.uNumber), sCase.bLegal)
            << "opcode " << sCase.psInst->eOpcode << " source " << sCase.uArg << " type " << sCase.eType
            << " number " << sCase.uNumber;

    uint32_t uMax = 0;
    Do([&] { CanUseSrcRegister(psState, psLd, 1, QLU_REGTYPE_SHARED, ANY_REG_NUMBER, &uMax); });
    EXPECT_EQ(uMax, 511u) << "the last aligned start from group offset 1";
    Do([&] { CanUseSrcRegister(psState, psBlend, 2, QLU_REGTYPE_SHARED, ANY_REG_NUMBER, &uMax); });
    EXPECT_EQ(uMax, 510u);
    ExpectInternalError([&] { CanUseSrc(psState, psMov, 1, QLU_REGTYPE_HWTEMP, 0); }, "uArg == 0");
    ExpectInternalError([&] { CanUseSrc(psState, Place(INOT), 1, QLU_REGTYPE_HWTEMP, 0); },
                        "psInst->eOpcode != INOT");
    /* An operand the table gives no set names the gap. */
    ExpectInternalError([&] { CanUseSrc(psState, Place(IBROADCAST), 2, QLU_REGTYPE_HWTEMP, 0); },
                        "the bank table has no set for this operand");
}

TEST_F(BankTest, SharedRegistersAreWrittenOnlyByTheSecondaryProgram)
{
    INST *psMain = Place(IELEMMOV);
    EXPECT_FALSE(Dest(psMain, 0, QLU_REGTYPE_SHARED, 4));
    EXPECT_TRUE(Dest(psMain, 0, QLU_REGTYPE_HWTEMP, 4));

    CODEBLOCK *psSecBlock = nullptr;
    Do([&] {
        FUNC *psSecondary = AllocFunction(psState, nullptr);
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psState->psSecAttrProg = psSecondary;
        psSecBlock = AllocateBlock(psState, &psSecondary->sCfg);
    });
    INST *psSec = Place(IELEMMOV, psSecBlock);
    EXPECT_TRUE(Dest(psSec, 0, QLU_REGTYPE_SHARED, 4));
    EXPECT_FALSE(Dest(Place(IMOV, psSecBlock), 0, QLU_REGTYPE_SHARED, 4)) << "not in the move's set";

    f.params.eShaderType = 7;
    EXPECT_TRUE(Dest(psMain, 0, QLU_REGTYPE_SHARED, 4));
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX; /* the shader record the teardown frees */
}

TEST_F(BankTest, DestinationRulesByOpcode)
{
    INST *psPhi = Place(IPHI), *psComp = Place(IICOMP32), *psFence = Place(ILFENCE), *psEmit = Place(IEMIT);
    INST *psMov = Place(IMOV);
    bool bLegal = false;
    Do([&] { bLegal = CanUseDest(psState, psPhi, 0, QLU_REGTYPE_TEMP, QLU_REGTYPE_HWTEMP, 3); });
    EXPECT_TRUE(bLegal);
    Do([&] { bLegal = CanUseDest(psState, psPhi, 0, QLU_REGTYPE_REGARRAY, QLU_REGTYPE_HWTEMP, 3); });
    EXPECT_FALSE(bLegal);
    ExpectInternalError([&] { CanUseDest(psState, psPhi, 1, QLU_REGTYPE_TEMP, QLU_REGTYPE_TEMP, ANY_REG_NUMBER); },
                        "uDestIdx == 0");
    EXPECT_TRUE(Dest(psComp, 0, QLU_REGTYPE_PREDICATE, 5));
    EXPECT_FALSE(Dest(psComp, 0, QLU_REGTYPE_HWTEMP, 5));
    EXPECT_TRUE(Dest(psFence, 0, QLU_REGTYPE_COEFFICIENT, 5));
    EXPECT_TRUE(Dest(psEmit, 0, 7, 5));
    EXPECT_FALSE(Dest(psMov, 0, 7, 5));
    EXPECT_FALSE(Dest(psMov, 0, QLU_REGTYPE_COEFFICIENT, 0));
    EXPECT_TRUE(Dest(psMov, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER));

    /* The texel address: two address registers, then the out-of-bounds predicate. */
    INST *psTexelAddr = Place(ITEXELADDR);
    for (uint32_t uDest : {0u, 1u}) {
        EXPECT_TRUE(Dest(psTexelAddr, uDest, QLU_REGTYPE_TEMP, ANY_REG_NUMBER)) << uDest;
        EXPECT_TRUE(Dest(psTexelAddr, uDest, QLU_REGTYPE_HWTEMP, 3)) << uDest;
        EXPECT_FALSE(Dest(psTexelAddr, uDest, QLU_REGTYPE_PREDICATE, 1)) << uDest;
        EXPECT_FALSE(Dest(psTexelAddr, uDest, QLU_REGTYPE_SHARED, 4)) << uDest;
    }
    EXPECT_TRUE(Dest(psTexelAddr, 2, QLU_REGTYPE_PREDICATE, 1));
    EXPECT_FALSE(Dest(psTexelAddr, 2, QLU_REGTYPE_HWTEMP, 3));

    /* The transcendental unit writes no internal register: its result field holds none. */
    for (uint32_t eOpcode : {IFRCP, IFSQRT, IFSIN, IFCOS, IFATAN_HP}) {
        INST *psTrans = Place(eOpcode);
        EXPECT_FALSE(Dest(psTrans, 0, QLU_REGTYPE_INTERNAL, 0)) << eOpcode;
        EXPECT_FALSE(Dest(psTrans, 0, QLU_REGTYPE_SHARED, 4)) << eOpcode;
        EXPECT_TRUE(Dest(psTrans, 0, QLU_REGTYPE_SLOT, 15)) << eOpcode;
        EXPECT_TRUE(Dest(psTrans, 0, QLU_REGTYPE_HWTEMP, 255)) << eOpcode;
        EXPECT_TRUE(Dest(psTrans, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER)) << eOpcode;
    }

    /* Derivatives and quad exchanges write the float unit's result field: never a pixel output,
     * which only the output writes reach. */
    for (uint32_t eOpcode : {IFDSX, IFDSY_FINE, IQUADXOR1, IQUADXOR2}) {
        INST *psQuad = Place(eOpcode);
        EXPECT_FALSE(Dest(psQuad, 0, QLU_REGTYPE_PIXEL_OUTPUT, 4)) << eOpcode;
        EXPECT_TRUE(Dest(psQuad, 0, QLU_REGTYPE_HWTEMP, 3)) << eOpcode;
        EXPECT_TRUE(Dest(psQuad, 0, QLU_REGTYPE_TEMP, ANY_REG_NUMBER)) << eOpcode;
    }
    EXPECT_TRUE(Dest(Place(IPOUTWRITE), 0, QLU_REGTYPE_PIXEL_OUTPUT, 4));
    /* A depth or stencil read and the bit unit's move write no internal register, local memory
     * or coefficient: the encoder's fields for them have none. */
    for (uint32_t eOpcode : {IISP_READ_DEPTH, IISP_READ_STENCIL}) {
        INST *psRead = Place(eOpcode);
        EXPECT_FALSE(Dest(psRead, 0, QLU_REGTYPE_INTERNAL, 0)) << eOpcode;
        EXPECT_TRUE(Dest(psRead, 0, QLU_REGTYPE_HWTEMP, 12)) << eOpcode;
    }
    INST *psBitMove = Place(IMOV_BIT);
    EXPECT_FALSE(Dest(psBitMove, 0, QLU_REGTYPE_LOCAL_MEM, 0));
    EXPECT_FALSE(Dest(psBitMove, 0, QLU_REGTYPE_COEFFICIENT, 1));
    EXPECT_TRUE(Dest(psBitMove, 0, QLU_REGTYPE_INTERNAL, 1));

    /* The integer pipeline's second result is an internal or slot register, or the register
     * after the first when the two are written as a pair. */
    INST *psIntHw = Place(IINTHW);
    EXPECT_TRUE(Dest(psIntHw, 0, QLU_REGTYPE_HWTEMP, 200));
    EXPECT_FALSE(Dest(psIntHw, 1, QLU_REGTYPE_HWTEMP, 7));
    EXPECT_TRUE(Dest(psIntHw, 1, QLU_REGTYPE_INTERNAL, 1));
    Do([&] { psIntHw->u.psIntHw->bDestPair = 1; });
    EXPECT_TRUE(Dest(psIntHw, 1, QLU_REGTYPE_HWTEMP, 7));
    EXPECT_FALSE(Dest(psIntHw, 1, QLU_REGTYPE_HWTEMP, 0));

    /* So is the byte conversion's; written as a pair, both results are temporaries or vertex
     * inputs, one after the other. */
    INST *psUnorm = Place(IUNORM8_TO_F16);
    EXPECT_TRUE(Dest(psUnorm, 0, QLU_REGTYPE_INTERNAL, 0));
    EXPECT_FALSE(Dest(psUnorm, 0, QLU_REGTYPE_PIXEL_OUTPUT, 0));
    EXPECT_TRUE(Dest(psUnorm, 1, QLU_REGTYPE_SLOT, 3));
    EXPECT_FALSE(Dest(psUnorm, 1, QLU_REGTYPE_HWTEMP, 7));
    Do([&] { psUnorm->u.psUNorm8_To_F16->bGroupDests = 1; });
    EXPECT_FALSE(Dest(psUnorm, 0, QLU_REGTYPE_INTERNAL, 0));
    EXPECT_TRUE(Dest(psUnorm, 0, QLU_REGTYPE_HWTEMP, 6));
    EXPECT_TRUE(Dest(psUnorm, 1, QLU_REGTYPE_HWTEMP, 7));
    EXPECT_FALSE(Dest(psUnorm, 1, QLU_REGTYPE_HWTEMP, 0));
    EXPECT_FALSE(Dest(psUnorm, 1, QLU_REGTYPE_SLOT, 3));
}

TEST_F(BankTest, ValidityOfAnArgumentsRegister)
{
    INST *psMov = Place(IMOV);
    auto Validity = [&](uint32_t eType, uint32_t uNumber) {
        uint32_t uStatus = 99;
        Do([&] {
            SetSrc(psState, psMov, 0, eType, uNumber);
            uStatus = GetArgValidity(psState, psMov, 0, false);
        });
        return uStatus;
    };
    EXPECT_EQ(Validity(QLU_REGTYPE_SHARED, 100), ARG_STATUS_VALID);
    EXPECT_EQ(Validity(QLU_REGTYPE_SHARED, 600), ARG_STATUS_WRONG_NUMBER);
    EXPECT_EQ(Validity(QLU_REGTYPE_COEFFICIENT, 1), ARG_STATUS_INVALID);
    ARG sTemp = Temp();
    EXPECT_EQ(Validity(sTemp.uType, sTemp.uNumber), ARG_STATUS_VALID);

    /* An element of a register array is judged by the array's hardware registers. */
    uint32_t uArray = 0;
    Do([&] {
        uArray = AddVecArrayReg(psState, 9, -1, QLU_REGTYPE_SHARED, 8);
        psState->apsVecArrayReg[uArray]->uBaseReg = 508;
        SetSrcRegArrayElement(psState, psMov, 0, uArray, 2);
    });
    bool bLegal = true;
    Do([&] { bLegal = CanUseSrcArg(psState, psMov, 0, &psMov->asArg[0]); });
    EXPECT_TRUE(bLegal);
    Do([&] {
        SetSrcRegArrayElement(psState, psMov, 0, uArray, 4);
        bLegal = CanUseSrcArg(psState, psMov, 0, &psMov->asArg[0]);
    });
    EXPECT_FALSE(bLegal) << "shared register 512 is beyond the move's reach";
}

} // namespace
