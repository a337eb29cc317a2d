/* Moves that carry an operand between register banks, chosen by the bank. */
#include "ir/instbank.h"
#include "ir_fixture.h"

namespace {

using BankMoveTest = IrTest;

TEST_F(BankMoveTest, SourceMovesByBank)
{
    // All cases share this one user. Moves pile up ahead of it, and each new one must be its
    // direct predecessor.
    INST *psUser = Place(IFADD);
    // The register number matters as well as the bank: shared 200 is still a plain IMOV while
    // shared 600 needs the indexed move, and vertex input 200 already needs it.
    struct {
        uint32_t eType, uNumber, eOpcode;
    } asCases[] = {
        {QLU_REGTYPE_HWTEMP, 3, IMOV},
        {QLU_REGTYPE_PIXEL_OUTPUT, 1, IOPCODE_3},
        {QLU_REGTYPE_UNINITIALIZED, 0, IUNINIT},
        {QLU_REGTYPE_IMMEDIATE, 5, IMOV},
        {QLU_REGTYPE_SHARED, 200, IMOV},
        {QLU_REGTYPE_COEFFICIENT, 1, IMOV_MOVUNIT},
        {QLU_REGTYPE_SPECIAL_REGISTER, 1, IMOV_BIT},
        /* Beyond the move unit's reach in the bank: the indexed move by number. */
        {QLU_REGTYPE_SHARED, 600, IOPCODE_11},
        {QLU_REGTYPE_VERTEX_INPUT, 200, IOPCODE_11},
    };
    for (const auto &sCase : asCases) {
        INST *psMove = nullptr;
        ARG sDest{}, sSrc = Reg(sCase.eType, sCase.uNumber);
        // A fresh temporary for each case keeps the destination check from matching a move left by
        // an earlier one.
        Do([&] {
            sDest = MakeNewTempArg(psState);
            psMove = EmitSrcBankMove(psState, psBlock, psUser, psUser, &sDest, &sSrc);
        });
        ASSERT_NE(psMove, nullptr);
        EXPECT_EQ(psMove->eOpcode, sCase.eOpcode) << sCase.eType;
        EXPECT_EQ(GetNextInst(psMove), psUser);
        EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &sDest));
        // The indexed move has three destinations even for a single value, so the second one and
        // argument 2 must be marked unused.
        if (sCase.eOpcode == IOPCODE_11) {
            ASSERT_EQ(psMove->uDestCount, 3U);
            EXPECT_EQ(psMove->asDest[1].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
            EXPECT_EQ(psMove->asArg[2].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
        }
    }

    // Predicates don't mix with temporaries in either direction: a predicate can't be loaded from
    // one, nor copied into one. Predicate to predicate works and has its own opcode, IMOVPRED.
    ARG sPredDest = Reg(QLU_REGTYPE_PREDICATE, 1), sTemp = Reg(QLU_REGTYPE_HWTEMP, 2);
    ExpectInternalError(
        [&] { EmitSrcBankMove(psState, psBlock, psUser, psUser, &sPredDest, &sTemp); },
        "sHwReg.eType == QLU_REGTYPE_PREDICATE || sHwReg.eType == QLU_REGTYPE_IMMEDIATE");
    ARG sPredSrc = Reg(QLU_REGTYPE_PREDICATE, 1), sTempDest = Reg(QLU_REGTYPE_HWTEMP, 4);
    ExpectInternalError(
        [&] { EmitSrcBankMove(psState, psBlock, psUser, psUser, &sTempDest, &sPredSrc); },
        "sHwReg.eType != QLU_REGTYPE_PREDICATE");
    INST *psPredMove = nullptr;
    Do([&] {
        psPredMove = EmitSrcBankMove(psState, psBlock, psUser, psUser, &sPredDest, &sPredSrc);
    });
    EXPECT_EQ(psPredMove->eOpcode, (uint32_t)IMOVPRED);
}

TEST_F(BankMoveTest, DestinationMovesByBank)
{
    INST *psUser = Place(IFADD);
    ARG sSrc = Reg(QLU_REGTYPE_HWTEMP, 1);
    // Writing differs from reading: shared 7 already needs the indexed store, though shared 200
    // could be read with a plain IMOV. Coefficients switch by number, with 1 going through the
    // move unit and 600 through the store.
    struct {
        uint32_t eType, uNumber, eOpcode;
    } asCases[] = {
        {QLU_REGTYPE_HWTEMP, 3, IMOV},
        {QLU_REGTYPE_PIXEL_OUTPUT, 0, IPOUTWRITE},
        {QLU_REGTYPE_INTERNAL, 1, IMOV},
        /* The bit unit's move writes neither (the encoder has no such bank for it). */
        {QLU_REGTYPE_COEFFICIENT, 1, IMOV_MOVUNIT},
        {QLU_REGTYPE_LOCAL_MEM, 2, ILMWRITE},
        {QLU_REGTYPE_COEFFICIENT, 600, IIDXSTORE},
        {QLU_REGTYPE_SHARED, 7, IIDXSTORE},
    };
    for (const auto &sCase : asCases) {
        INST *psMove = nullptr;
        ARG sDest = Reg(sCase.eType, sCase.uNumber);
        // With nullptr as the instruction to insert before, the move is appended, so it must be
        // the last of the block.
        Do([&] { psMove = EmitDestBankMove(psState, psBlock, psUser, nullptr, &sDest, &sSrc); });
        EXPECT_EQ(psMove->eOpcode, sCase.eOpcode) << sCase.eType;
        EXPECT_EQ(GetLastInst(psBlock), psMove);
        if (sCase.eOpcode == IIDXSTORE) {
            /* Register 0 of the bank, indexed by the register's number. */
            EXPECT_EQ(psMove->asDest[0].uNumber, 0U);
            EXPECT_EQ(psMove->asDest[0].uType, sCase.eType);
        }
    }
    // Vertex inputs can be read by the indexed move, as the test above shows, but the indexed
    // store accepts only the shared and coefficient banks, so a write to one ends in an internal
    // error.
    ARG sVertexInput = Reg(QLU_REGTYPE_VERTEX_INPUT, 200);
    ExpectInternalError(
        [&] { EmitDestBankMove(psState, psBlock, psUser, nullptr, &sVertexInput, &sSrc); },
        "sHwReg.eType == QLU_REGTYPE_SHARED || sHwReg.eType == QLU_REGTYPE_COEFFICIENT");
}

} // namespace
