/* Shift, bitwise, bit-field, bit-scan, comparison and conditional-move simplifiers: one-instruction
 * fixtures, the result read as the opcode and source 0. */
#include "ir/comparison.h"
#include "ir_fixture.h"
#include "opt/bitsimp.h"

namespace {

// Folds one instruction at a time and checks what it became. RunCases takes a table row, has Make
// place the instruction, passes it to FoldBitwiseFamilyInst and reads the same instruction again,
// so the fold must work in place. A row that keeps its opcode marks the limit of a fold. The last
// test instead asks ChooseBitwiseSourceSlot where an operand would go in a partly filled IBFI.
struct BitCase {
    const char *pszName;
    uint32_t eOpcode;
    std::vector<ARG> asSrcs;
    uint32_t eTestType; /* for comparisons and conditional moves */
    uint32_t eExpectedOpcode;
    ARG sExpectedSrc0;
};

class BitSimpTest : public IrTest {
protected:
    // The destination is temporary 90, apart from the 80 and 81 used as sources, so no row reads
    // the register it writes. The test type reaches only instructions described as integer or
    // float compares; the 0 in the shift and logic rows is ignored.
    INST *Make(uint32_t eOpcode, const std::vector<ARG> &asSrcs, uint32_t eTestType)
    {
        INST *psInst = Place(eOpcode);
        Do([&] {
            SetArgumentCount(psState, psInst, (uint32_t)asSrcs.size());
            SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, 90);
            for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
                SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
            uint32_t eType = g_psInstDesc[eOpcode].eType;
            if (eType == QLU_INST_TYPE_INTCOMPARE || eType == QLU_INST_TYPE_FLTCOMPARE)
                SetInstTestType(psState, psInst, eTestType);
        });
        return psInst;
    }

    void RunCases(const std::vector<BitCase> &asCases)
    {
        for (const BitCase &c : asCases) {
            INST *psInst = Make(c.eOpcode, c.asSrcs, c.eTestType);
            Do([&] { FoldBitwiseFamilyInst(psState, psInst); });
            EXPECT_EQ(psInst->eOpcode, c.eExpectedOpcode) << c.pszName;
            // Source 0 is compared only once the opcode matches, so a wrong opcode gives one
            // failure, and asArg[0] is not read on an instruction without sources.
            if (psInst->eOpcode == c.eExpectedOpcode && GetArgumentCount(psInst) > 0) {
                EXPECT_TRUE(EqualArgs(&psInst->asArg[0], &c.sExpectedSrc0))
                    << c.pszName << ": source 0 is " << psInst->asArg[0].uType << ":" << std::hex
                    << psInst->asArg[0].uNumber;
            }
        }
    }

    static ARG Imm(uint32_t uValue) { return Reg(QLU_REGTYPE_IMMEDIATE, uValue); }
    // Make defines neither register, so a fold can use that two sources are the same register, but
    // no known value.
    ARG sX = Reg(QLU_REGTYPE_TEMP, 80), sY = Reg(QLU_REGTYPE_TEMP, 81);
    // The AND and OR rows both take this operand as 0: x & 0 is 0, and 0 | x is x.
    ARG sUninit = Reg(QLU_REGTYPE_UNINITIALIZED, 0);
};

// The count is taken modulo 32, so a shift by 32 shifts by 0. IASR16 sign-extends the low half
// first: 0x8000 becomes 0xFFFF8000, and one step right gives 0xFFFFC000. For the same reason a
// 16-bit shift of x by 0 is no plain move and must stay.
TEST_F(BitSimpTest, ShiftsAndBitwiseLogic)
{
    RunCases({
        {"1 << 32 (five bits of the count)", ISHL, {Imm(1), Imm(32)}, 0, IMOV, Imm(1)},
        {"x << 32", ISHL, {sX, Imm(32)}, 0, IMOV, sX},
        {"0x80000000 >> 4", ISHR, {Imm(0x80000000), Imm(4)}, 0, IMOV, Imm(0x08000000)},
        {"0x80000000 asr 4", IASR, {Imm(0x80000000), Imm(4)}, 0, IMOV, Imm(0xF8000000)},
        {"0x8000 asr16 1", IASR16, {Imm(0x8000), Imm(1)}, 0, IMOV, Imm(0xFFFFC000)},
        {"0x7F asr8 0", IASR8, {Imm(0x7F), Imm(0)}, 0, IMOV, Imm(0x7F)},
        {"x asr16 0 still sign-extends", IASR16, {sX, Imm(0)}, 0, IASR16, sX},
        {"0 << x", ISHL, {Imm(0), sX}, 0, IMOV, Imm(0)},
        {"5 << x", ISHL, {Imm(5), sX}, 0, ISHL, Imm(5)},
        {"6 & 3", IAND, {Imm(6), Imm(3)}, 0, IMOV, Imm(2)},
        {"x & uninitialised", IAND, {sX, sUninit}, 0, IMOV, Imm(0)},
        {"uninitialised | x", IOR, {sUninit, sX}, 0, IMOV, sX},
        {"x | ~0", IOR, {sX, Imm(0xFFFFFFFF)}, 0, IMOV, Imm(0xFFFFFFFF)},
        {"~0 & x", IAND, {Imm(0xFFFFFFFF), sX}, 0, IMOV, sX},
        {"x ^ ~0", IXOR, {sX, Imm(0xFFFFFFFF)}, 0, IXOR, sX},
        {"x ^ x", IXOR, {sX, sX}, 0, IMOV, Imm(0)},
        {"x & x", IAND, {sX, sX}, 0, IMOV, sX},
        {"~5", INOT, {Imm(5)}, 0, IMOV, Imm(0xFFFFFFFA)},
    });
}

// Extract sources are width, offset and value. Width 8 at offset 24 ends at bit 31, so a right
// shift alone isolates the field; at offset 8 higher bits would remain, so the extract stays.
// ILASTSETBIT counts from bit 0 (0x00F00000 gives 23), the FROM_MSB form from bit 31 (1 gives 31).
// For negative input the signed scan looks for the highest clear bit: 0xFFFFFF00 gives 7.
TEST_F(BitSimpTest, BitFieldsAndScans)
{
    RunCases({
        {"extract 8 at 24", IUBFE, {Imm(8), Imm(24), sX}, 0, ISHR, sX},
        {"signed extract 8 at 24", IIBFE, {Imm(8), Imm(24), sX}, 0, IASR, sX},
        {"extract 8 at 8", IUBFE, {Imm(8), Imm(8), sX}, 0, IUBFE, Imm(8)},
        {"extract 32 at 0", IUBFE, {Imm(32), Imm(0), sX}, 0, IMOV, sX},
        {"extract width 0", IUBFE, {Imm(0), sY, sX}, 0, IMOV, Imm(0)},
        {"extract of 0", IIBFE, {sY, sY, Imm(0)}, 0, IMOV, Imm(0)},
        {"four-source with 0", IBFI, {Imm(0), sX, sX, sY}, 0, IMOV, Imm(0)},
        {"scan 135 of 1", ILASTSETBIT_FROM_MSB, {Imm(1)}, 0, IMOV, Imm(31)},
        {"scan 138 of 1", ILASTSETBIT, {Imm(1)}, 0, IMOV, Imm(0)},
        {"scan 138 of 0x00F00000", ILASTSETBIT, {Imm(0x00F00000)}, 0, IMOV, Imm(23)},
        {"scan 135 of 0", ILASTSETBIT_FROM_MSB, {Imm(0)}, 0, IMOV, Imm(0xFFFFFFFF)},
        {"scan 136 of 0", ILASTSETBIT_S, {Imm(0)}, 0, IMOV, Imm(0xFFFFFFFF)},
        {"scan 138 of 0", ILASTSETBIT, {Imm(0)}, 0, IMOV, Imm(0xFFFFFFFF)},
        {"scan 136 of -1", ILASTSETBIT_S, {Imm(0xFFFFFFFF)}, 0, IMOV, Imm(0)},
        {"scan 136 of -256", ILASTSETBIT_S, {Imm(0xFFFFFF00)}, 0, IMOV, Imm(7)},
    });
}

// Narrow compares look at the low bits only: 0x1FF equals 0xFF in eight bits, and 0x80 is -128
// signed but 128 unsigned. Conditional moves compare sources 0 and 1 and take source 2 if the test
// holds, else source 3; 0x10002 is 2 in sixteen bits, so 2 < 1 picks source 3.
TEST_F(BitSimpTest, ComparisonsAndConditionalMoves)
{
    RunCases({
        {"mask8 0x1FF == 0xFF",
         IUCOMPMASK8,
         {Imm(0x1FF), Imm(0xFF)},
         TEST_TYPE_EQ,
         IMOV,
         Imm(0xFFFFFFFF)},
        {"signed8 0x80 < 1", IICOMPMASK8, {Imm(0x80), Imm(1)}, TEST_TYPE_LT, IMOV, Imm(0xFFFFFFFF)},
        {"unsigned8 0x80 < 1", IUCOMPMASK8, {Imm(0x80), Imm(1)}, TEST_TYPE_LT, IMOV, Imm(0)},
        {"x < x", IICOMP32, {sX, sX}, TEST_TYPE_LT, IMOVPRED, Imm(0)},
        {"x <= x", IUCOMP16, {sX, sX}, TEST_TYPE_LE, IMOVPRED, Imm(1)},
        {"x < y", IICOMP32, {sX, sY}, TEST_TYPE_LT, IICOMP32, sX},
        {"movc equal results", IMOVC, {sX, sY, sY, sY}, TEST_TYPE_LT, IMOV, sY},
        {"movc equal constants", IMOVC_U32, {sX, sY, Imm(4), Imm(4)}, TEST_TYPE_LT, IMOV, Imm(4)},
        {"movc 2 < 3", IMOVC_I32, {Imm(2), Imm(3), sX, sY}, TEST_TYPE_LT, IMOV, sX},
        {"movc16 0x10002 < 1", IMOVC_U16, {Imm(0x10002), Imm(1), sX, sY}, TEST_TYPE_LT, IMOV, sY},
        {"movc x < y", IMOVC_I32, {sX, sY, Imm(1), Imm(2)}, TEST_TYPE_LT, IMOVC_I32, sX},
        {"movc_pred 1", IMOVC_PRED, {Imm(1), sX, sY}, 0, IMOV, sX},
        {"movc_pred 0", IMOVC_PRED, {Imm(0), sX, sY}, 0, IMOV, sY},
        {"movc_pred equal", IMOVC_PRED, {Reg(QLU_REGTYPE_PREDICATE, 2), sX, sX}, 0, IMOV, sX},
    });
}

TEST_F(BitSimpTest, BitwiseSourceSlots)
{
    auto Slot = [&](std::vector<ARG> asSlots, const ARG &sArg) {
        INST *psInst = Make(IBFI, asSlots, 0);
        // Starts at a value no expectation uses, so a slot that was not assigned cannot pass.
        int32_t iSlot = -2;
        Do([&] { iSlot = ChooseBitwiseSourceSlot(psState, psInst, &sArg); });
        return iSlot;
    };
    const ARG sFree = Reg(QLU_REGTYPE_UNUSEDSOURCE, 0);
    EXPECT_EQ(Slot({sFree, sX, sFree, sFree}, sX), 1); /* already there */
    EXPECT_EQ(Slot({sFree, sFree, sFree, sFree}, Imm(0x12345)), 1);
    // With slot 1 held by another operand, the constant falls back to slot 0.
    EXPECT_EQ(Slot({sFree, sY, sFree, sFree}, Imm(0x12345)), 0);
    // A register prefers slot 2 where a constant prefers slot 1; the next case shows it falling
    // back to 1 when slot 2 is held.
    EXPECT_EQ(Slot({sFree, sFree, sFree, sFree}, sY), 2);
    EXPECT_EQ(Slot({sFree, sFree, sX, sFree}, sY), 1);
}

} // namespace
