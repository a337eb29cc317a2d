/*
 * Memory atomics: the instruction sequence emitted for each operation and
 * width, stated as text beside the case and printed whole on a mismatch.
 */
#include <map>
#include <string>
#include <vector>

#include "case_name.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir_fixture.h"

namespace {

// One row holds the inputs of Emit() and the text BlockText() must print afterwards. The flags
// choose which optional operands are passed: without bDest the destination pointer is null and the
// old value lands in a fresh temporary, printed as t, and bRangeCheck adds the start pair and the
// size together.
struct AtomicCase {
    const char *pszName;
    uint32_t eOperation;
    bool b64Bit;
    bool bDest;
    bool bCompare;
    bool bAddress2;
    bool bRangeCheck;
    const char *pszExpected;
};

/* The caller's registers: address a0 a1, third address source o, data d0 d1,
 * compare c0 c1, destination r0 r1, range start s0 s1 and size n; new
 * temporaries print as t. */
const AtomicCase g_asCases[] = {
    {"add32", ATOMIC_OP_ADD, false, true, false, false, false,
     "IMEMATOM op=1 r0 <- a0, a1, #0, d0, _ deps=6:all order=2/3 details=1\n"},
    {"umin32 at an offset", ATOMIC_OP_UMIN, false, true, false, true, false,
     "IMEMATOM op=4 r0 <- a0, a1, o, d0, _ deps=6:all order=2/3 details=1\n"},
    {"xor32 without result", ATOMIC_OP_XOR, false, false, false, false, false,
     "IMEMATOM op=10 t <- a0, a1, #0, d0, _ deps=6:all order=2/3 details=1\n"},
    {"cmpxchg32", ATOMIC_OP_CMPXCHG, false, true, true, false, false,
     "IMEMATOM op=11 r0 <- a0, a1, #0, d0, c0 deps=6:all order=2/3 details=1\n"},
    {"sub returning the new value", ATOMIC_OP_SUB_PRE, false, true, false, false, false,
     "IMEMATOM op=2 t <- a0, a1, #0, d0, _ deps=6:all order=2/3 details=1\n"
     "IUADD32 r0 <- t, -d0\n"},
    {"sub returning the new value, unread", ATOMIC_OP_SUB_PRE, false, false, false, false, false,
     "IMEMATOM op=2 t <- a0, a1, #0, d0, _ deps=6:all order=2/3 details=1\n"},
    {"range-checked add32", ATOMIC_OP_ADD, false, true, false, false, true,
     "IMEMATOM op=1 r0 <- a0, a1, #0, d0, _, s0, s1, n deps=6:all order=2/3 details=1 checked\n"},
    {"add64", ATOMIC_OP_ADD, true, true, false, false, false,
     "IOPCODE_216 op=1 r0, r1 <- a0, a1, #0, d0, d1, _, _ deps=6:all order=2/3 details=1\n"},
    {"xchg64 without result", ATOMIC_OP_XCHG, true, false, false, false, false,
     "IOPCODE_216 op=3 t, t <- a0, a1, #0, d0, d1, _, _ deps=6:all order=2/3 details=1\n"},
    {"cmpxchg64", ATOMIC_OP_CMPXCHG, true, true, true, false, false,
     "IOPCODE_216 op=11 r0, r1 <- a0, a1, #0, d0, d1, c0, c1 deps=6:all order=2/3 details=1\n"},
    {"range-checked cmpxchg64", ATOMIC_OP_CMPXCHG, true, true, true, true, true,
     "IOPCODE_216 op=11 r0, r1 <- a0, a1, o, d0, d1, c0, c1, s0, s1, n deps=6:all order=2/3 "
     "details=1 checked\n"},
};

class MemAtomicTest : public IrTest, public ::testing::WithParamInterface<AtomicCase> {
protected:
    // The named registers are allocated before the atomic is emitted, so a temporary that the
    // emission creates has a number missing from asName and prints as t.
    void SetUp() override
    {
        IrTest::SetUp();
        for (const char *pszName :
             {"a0", "a1", "o", "d0", "d1", "c0", "c1", "r0", "r1", "s0", "s1", "n"}) {
            ARG sArg = Temp();
            asReg[pszName] = sArg;
            // Keyed by the number alone, which is enough because ArgText() looks names up only for
            // operands of type QLU_REGTYPE_TEMP.
            asName[sArg.uNumber] = pszName;
        }
    }

    /* Emits the case's atomic with memory-atomic modifiers of order 2, scope 3, inside
     * the compile. */
    CODEBLOCK *Emit(const AtomicCase &c)
    {
        // These values come back in the expected text: the buffer type and whole-buffer index as
        // "deps=6:all", the 2 and 3 as "order=2/3" and the final 1 as "details=1".
        ATOMIC_MODS sMods = {LDST_BUFFER_TYPE_MEMORY, MEMDEP_WHOLE_BUFFER, 2, 3, 1};
        // Both halves of each pair are filled in at either width. A 32-bit case must ignore the
        // second data, compare and destination register: add32 prints d0 where add64 prints d0,
        // d1. The address uses both halves in both widths.
        ARG asAddress[2] = {asReg["a0"], asReg["a1"]};
        ARG asData[2] = {asReg["d0"], asReg["d1"]};
        ARG asCompare[2] = {asReg["c0"], asReg["c1"]};
        ARG asDest[2] = {asReg["r0"], asReg["r1"]};
        ARG asStart[2] = {asReg["s0"], asReg["s1"]};
        // An absent operand is passed as null rather than as an unused register, so the emitter
        // itself has to supply the "#0" offset and the "_" placeholders seen in the expected text.
        return EmitMemAtomicInst(
            psState, psBlock, nullptr, c.eOperation, &sMods, c.bDest ? asDest : nullptr, asAddress,
            c.bAddress2 ? &asReg["o"] : nullptr, c.bCompare ? asCompare : nullptr, asData,
            c.bRangeCheck, c.b64Bit, c.bRangeCheck ? asStart : nullptr,
            c.bRangeCheck ? &asReg["n"] : nullptr);
    }

    // Destinations are passed with uArg set to QLU_UNDEF, which skips the modifier lookup; sources
    // pass their index so that a negation can be found.
    std::string ArgText(const INST *psInst, uint32_t uArg, const ARG &sArg)
    {
        switch (sArg.uType) {
        case QLU_REGTYPE_IMMEDIATE:
            return "#" + std::to_string(sArg.uNumber);
        case QLU_REGTYPE_UNUSEDSOURCE:
            return "_";
        case QLU_REGTYPE_TEMP: {
            const SOURCE_MODIFIER *psMod =
                uArg != QLU_UNDEF ? GetSourceModifier(psState, psInst, uArg) : nullptr;
            // Negation is the one modifier shown, as in "IUADD32 r0 <- t, -d0", where subtracting
            // d0 again turns the returned old value into the new one.
            std::string sSign = psMod != nullptr && psMod->bNegate ? "-" : "";
            auto it = asName.find(sArg.uNumber);
            return sSign + (it != asName.end() ? it->second : "t");
        }
        default:
            // An unexpected operand type still prints, with its number, so it shows up in the text
            // comparison.
            return "?" + std::to_string(sArg.uType);
        }
    }

    /* One line per instruction of the test block. */
    std::string BlockText()
    {
        // An opcode outside this table is printed as its number, so a stray instruction makes the
        // text differ instead of being passed over.
        static const std::map<uint32_t, const char *> asOpcode = {{IMEMATOM, "IMEMATOM"},
                                                                  {IOPCODE_216, "IOPCODE_216"},
                                                                  {IIDF, "IIDF"},
                                                                  {IUADD32, "IUADD32"}};
        std::string s;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            auto it = asOpcode.find(psInst->eOpcode);
            s += it != asOpcode.end() ? it->second : std::to_string(psInst->eOpcode);
            // psMemAtomic is read only for the two atomic opcodes, here and for the details below;
            // a following IUADD32 has neither part in its line.
            if (psInst->eOpcode == IMEMATOM || psInst->eOpcode == IOPCODE_216)
                s += " op=" + std::to_string(psInst->u.psMemAtomic->eOperation);
            for (uint32_t u = 0; u < psInst->uDestCount; u++)
                s += (u == 0 ? " " : ", ") + ArgText(psInst, QLU_UNDEF, psInst->asDest[u]);
            for (uint32_t u = 0; u < psInst->uArgumentCount; u++)
                s += (u == 0 ? " <- " : ", ") + ArgText(psInst, u, psInst->asArg[u]);
            // An instruction without dependencies, such as the IUADD32, prints neither deps nor
            // order. The ordering is dereferenced without a null test of its own, so this branch
            // relies on dependencies and ordering being present together.
            const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psInst);
            if (psDeps != nullptr) {
                s += " deps=";
                for (uint32_t u = 0; u < psDeps->uCount; u++) {
                    const MEM_DEP &sDep = psDeps->asBuffers[u];
                    s += (u == 0 ? "" : ",") + std::to_string(sDep.eBufferType) + ":" +
                         (sDep.uIndex == MEMDEP_WHOLE_BUFFER ? "all" : std::to_string(sDep.uIndex));
                }
                const MEM_ORDERING *psOrder = GetMemOrderingConst(psState, psInst);
                s += " order=" + std::to_string(psOrder->eLevel) + "/" +
                     std::to_string(psOrder->eScope);
            }
            if (psInst->eOpcode == IMEMATOM || psInst->eOpcode == IOPCODE_216) {
                s += " details=" + std::to_string(psInst->u.psMemAtomic->bFlag);
                if (psInst->u.psMemAtomic->bRangeChecked)
                    s += " checked";
            }
            s += "\n";
        }
        return s;
    }

    // asReg finds an operand by its printed name and asName goes back from register number to
    // name; SetUp() fills both in step.
    std::map<std::string, ARG> asReg;
    std::map<uint32_t, std::string> asName;
};

TEST_P(MemAtomicTest, EmitsTheSequenceOfItsOperationAndWidth)
{
    const AtomicCase &c = GetParam();
    // Getting the same block back shows that the sequence was appended without moving on to
    // another block.
    Do([&] { EXPECT_EQ(Emit(c), psBlock); });
    std::string sText = BlockText();
    EXPECT_EQ(sText, c.pszExpected) << sText;

    /* The memory-instruction services find the range check where it was put. */
    INST *psAtom = GetFirstInst(psBlock);
    EXPECT_EQ(IsMemAccessRangeChecked(psAtom), c.bRangeCheck);
    /* The new value is computed from the old one the atomic returned. */
    if (INST *psNext = GetNextInst(psAtom)) {
        // The text prints each new temporary as t, so two different ones would look alike there;
        // comparing type and number proves that the addition reads the atomic's own result.
        EXPECT_EQ(psNext->asArg[0].uType, psAtom->asDest[0].uType);
        EXPECT_EQ(psNext->asArg[0].uNumber, psAtom->asDest[0].uNumber);
    }
    if (c.bRangeCheck) {
        // The pointer is asserted first because the next line dereferences it.
        ASSERT_NE(GetMemBufferSizeArg(psAtom), nullptr);
        EXPECT_EQ(GetMemBufferSizeArg(psAtom)->uNumber, asReg["n"].uNumber);
        EXPECT_EQ(GetMemStartAddrArg(psAtom)->uNumber, asReg["s0"].uNumber);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, MemAtomicTest, ::testing::ValuesIn(g_asCases), CaseName());

using MemAtomicErrorTest = MemAtomicTest;

// The rows are handed straight to Emit(), since GetParam() belongs to TEST_P and this is a TEST_F
// on the same fixture.
TEST_F(MemAtomicErrorTest, RefusesAFormItCannotEmit)
{
    const struct {
        AtomicCase sCase;
        // The condition that the emitter is expected to report as failed for this row.
        const char *pszCheck;
    } asErrors[] = {
        {{"cmpxchg32 without a compare value", ATOMIC_OP_CMPXCHG, false, true, false, false, false,
          ""},
         "psCompare != NULL"},
        {{"sub returning the new value, 64-bit", ATOMIC_OP_SUB_PRE, true, true, false, false, false,
          ""},
         "b64Bit == ZUL_FALSE"},
    };
    for (const auto &e : asErrors) {
        SCOPED_TRACE(e.sCase.pszName);
        ExpectInternalError([&] { Emit(e.sCase); }, e.pszCheck);
        // A refusal must come before anything is added to the block; this also means that the
        // second row starts from an empty block.
        EXPECT_EQ(GetFirstInst(psBlock), nullptr);
    }
}

} // namespace
