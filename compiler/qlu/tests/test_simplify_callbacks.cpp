/*
 * The simplifier callbacks of the local-memory atomic, iteration, packing
 * and 32-to-16-bit unpack instructions: what each rewrites, what it must
 * leave, and, for the unpacks, the program run before and after.
 */
#include "compiler_state.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "ir_fixture.h"
#include "opt/simplifiers.h"

namespace {

// The tests hand single instructions straight to the simplifier callbacks and then look at the
// operands left behind. The class marks the program as being in SSA form before a test places any
// instruction. Each test builds its instructions in the fixture's block with Place, fills in the
// operands inside Do, calls the callback with a null last argument and compares. Callbacks given
// the wrong opcode, or a malformed operand, are expected to end in the internal error whose
// condition is quoted. The unpack test also evaluates the block before and after, so it checks
// values as well as shape.
class SimplifyCallbackTest : public IrTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because psState is used on the next line.
        IrTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    // Only the operand and the operation are filled in; uWord is where the operation is kept, and
    // the tests read the rewritten one back from there.
    INST *LocalAtom(uint32_t eOperation, uint32_t uType, uint32_t uValue)
    {
        INST *psInst = Place(ILMATOM);
        Do([&] { SetSrc(psState, psInst, LMATOM_PARAM_SRCIDX, uType, uValue); });
        psInst->u.psLMAtom->uWord = eOperation;
        return psInst;
    }
};

TEST_F(SimplifyCallbackTest, LocalAtomicsByOneBecomeIncrementsAndDecrements)
{
    // Arithmetic wraps at 32 bits, so x - 0xFFFFFFFF is x + 1 and x + 0xFFFFFFFF is x - 1. A row
    // whose eExpected equals its eOperation must come through unchanged, as with a step of 2 or 0,
    // or a temporary whose value is not known.
    const struct {
        uint32_t eOperation, uType, uValue, eExpected;
    } asCases[] = {
        {ATOMIC_OP_SUB, QLU_REGTYPE_IMMEDIATE, 0xFFFFFFFF, ATOMIC_OP_INC_BARRIER},
        {ATOMIC_OP_ADD, QLU_REGTYPE_IMMEDIATE, 1, ATOMIC_OP_INC_BARRIER},
        {ATOMIC_OP_ADD, QLU_REGTYPE_IMMEDIATE, 0xFFFFFFFF, ATOMIC_OP_DEC},
        {ATOMIC_OP_SUB, QLU_REGTYPE_IMMEDIATE, 1, ATOMIC_OP_DEC},
        /* hardware constant 33 holds 1 */
        {ATOMIC_OP_ADD, QLU_REGTYPE_SPECIAL_CONSTANT, 33, ATOMIC_OP_INC_BARRIER},
        {ATOMIC_OP_ADD, QLU_REGTYPE_IMMEDIATE, 2, ATOMIC_OP_ADD},
        {ATOMIC_OP_SUB, QLU_REGTYPE_IMMEDIATE, 0, ATOMIC_OP_SUB},
        {ATOMIC_OP_XCHG, QLU_REGTYPE_IMMEDIATE, 1, ATOMIC_OP_XCHG},
        {ATOMIC_OP_UMIN, QLU_REGTYPE_IMMEDIATE, 1, ATOMIC_OP_UMIN},
        {ATOMIC_OP_ADD, QLU_REGTYPE_TEMP, 7, ATOMIC_OP_ADD},
    };
    for (const auto &c : asCases) {
        INST *psInst = LocalAtom(c.eOperation, c.uType, c.uValue);
        Do([&] { SimplifyLocalMemAtomic(psState, psInst, nullptr); });
        EXPECT_EQ(psInst->u.psLMAtom->uWord, c.eExpected) << c.eOperation << " " << c.uValue;
        // An increment or decrement implies its step, so the operand must be dropped exactly when
        // the operation was rewritten.
        bool bChanged = c.eExpected != c.eOperation;
        EXPECT_EQ(psInst->asArg[LMATOM_PARAM_SRCIDX].uType == QLU_REGTYPE_UNUSEDSOURCE, bChanged);
    }
    ExpectInternalError([&] { SimplifyLocalMemAtomic(psState, Place(IMOV), nullptr); },
                        "psInst->eOpcode == ILMATOM");
    ExpectInternalError([&] { SimplifyProgPack(psState, Place(IMOV), nullptr); },
                        "psInst->eOpcode == IPROGPACK");
}

TEST_F(SimplifyCallbackTest, ConstantCoefficientSetsMoveIntoTheArrayOffsets)
{
    uint32_t uArray = 0;
    Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 30); });
    // Source 2 selects the coefficient set; sources 8 to 10 read the array at offsets 10, 11 and
    // 12.
    auto Iteration = [&](uint32_t eOpcode, uint32_t uSetType, uint32_t uSet) {
        INST *psInst = Place(eOpcode);
        Do([&] {
            SetSrc(psState, psInst, 2, uSetType, uSet);
            for (uint32_t uCoeff = 0; uCoeff < 3; uCoeff++) {
                SetSrc(psState, psInst, 8 + uCoeff, QLU_REGTYPE_REGARRAY, uArray);
                psInst->asArg[8 + uCoeff].uArrayOffset = 10 + uCoeff;
            }
        });
        return psInst;
    };
    for (uint32_t eOpcode : {IFITERATION, IFITERATIONP}) {
        INST *psInst = Iteration(eOpcode, QLU_REGTYPE_IMMEDIATE, 2);
        Do([&] { SimplifyIterationCoeffSet(psState, psInst, nullptr); });
        // A set spans three array entries, so set 2 adds 2 * 3 = 6 and the offsets become 16, 17
        // and 18.
        for (uint32_t uCoeff = 0; uCoeff < 3; uCoeff++)
            EXPECT_EQ(psInst->asArg[8 + uCoeff].uArrayOffset, 16 + uCoeff);
        EXPECT_EQ(psInst->asArg[2].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    }
    // A set number held in a register is unknown at compile time, so the offsets and source 2 must
    // both stay.
    INST *psDynamic = Iteration(IFITERATION, QLU_REGTYPE_TEMP, 5);
    Do([&] { SimplifyIterationCoeffSet(psState, psDynamic, nullptr); });
    EXPECT_EQ(psDynamic->asArg[8].uArrayOffset, 10u);
    EXPECT_EQ(psDynamic->asArg[2].uType, (uint32_t)QLU_REGTYPE_TEMP);

    INST *psBroken = Iteration(IFITERATION, QLU_REGTYPE_IMMEDIATE, 1);
    Do([&] { SetSrc(psState, psBroken, 9, QLU_REGTYPE_TEMP, 3); });
    ExpectInternalError([&] { SimplifyIterationCoeffSet(psState, psBroken, nullptr); },
                        "psCoeffSrc->uType == QLU_REGTYPE_REGARRAY");
    // Source 8 is valid and comes before the bad source 9. A callback that checked while it
    // rewrote would already have moved it to 13.
    EXPECT_EQ(psBroken->asArg[8].uArrayOffset, 10u) << "changed before its checks";
    ExpectInternalError([&] { SimplifyIterationCoeffSet(psState, Place(IMOV), nullptr); },
                        "psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP");
}

/* An unpack of sSrc into a temporary read by a user of eUserOpcode; the block run before and after
 * the callback gives the same value in the bits the user's result keeps. */
TEST_F(SimplifyCallbackTest, UnpacksBecomeMovesWhenTheExtensionIsNotRead)
{
    // uKeptBits masks the results before they are compared. uSrcValue counts only for immediates:
    // the low half of 0x18000 is 0x8000, which extends to 0xFFFF8000 signed and 0x8000 unsigned,
    // so a move of the extended constant can replace either unpack.
    const struct {
        const char *pszName;
        uint32_t eUnpack, uSrcType, uSrcValue, eUser, uKeptBits;
        bool bBecomesMove;
    } asCases[] = {
        {"signed immediate", IUNPCKS32S16, QLU_REGTYPE_IMMEDIATE, 0x18000, IUADD32, ~0u, true},
        {"unsigned immediate", IUNPCKU32U16, QLU_REGTYPE_IMMEDIATE, 0x18000, IUADD32, ~0u, true},
        {"signed register read as 16 bits", IUNPCKS32S16, QLU_REGTYPE_TEMP, 0, IUADD16, 0xFFFF,
         true},
        {"signed register read as 32 bits", IUNPCKS32S16, QLU_REGTYPE_TEMP, 0, IUADD32, ~0u, false},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        // The block is emptied for each case, since both the evaluation and the search for a
        // remaining unpack cover all of it.
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
        ARG sIn = Temp(), sMid = Temp(), sOut = Temp();
        INST *psUnpack = Place(c.eUnpack);
        INST *psUser = Place(c.eUser);
        // The user's read of sMid has to be in place before the callback runs, because the
        // register cases differ only in how that user reads the value.
        Do([&] {
            SetDestFromArg(psState, psUnpack, 0, &sMid);
            if (c.uSrcType == QLU_REGTYPE_TEMP)
                SetSrcFromArg(psState, psUnpack, 0, &sIn);
            else
                SetSrc(psState, psUnpack, 0, c.uSrcType, c.uSrcValue);
            SetDestCount(psState, psUser, 1);
            SetDestFromArg(psState, psUser, 0, &sOut);
            SetSrcFromArg(psState, psUser, 0, &sMid);
            SetSrc(psState, psUser, 1, QLU_REGTYPE_IMMEDIATE, 3);
        });
        auto Run = [&] {
            InstEvaluator sEval(psState);
            // Bit 15 and a higher bit are both set, so a wrong move shows. The unpack gives
            // 0xFFFFABCD and a plain move 0x2ABCD; after adding 3 both end in 0xABD0, but the full
            // 32 bits differ.
            sEval.SetTemp(sIn.uNumber, 0x2ABCD);
            Do([&] { sEval.RunBlock(psBlock); });
            return sEval.Temp(sOut.uNumber) & c.uKeptBits;
        };
        uint32_t uBefore = Run();
        Do([&] { SimplifyUnpack32To16(psState, psUnpack, nullptr); });
        EXPECT_EQ(Run(), uBefore);
        // Searching the block by opcode works whether the unpack is changed in place or replaced
        // by another instruction.
        bool bUnpackLeft = false;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            bUnpackLeft |= ps->eOpcode == c.eUnpack;
        EXPECT_EQ(bUnpackLeft, !c.bBecomesMove);
    }
}

} // namespace
